#pragma once
// Which screens this build has. A screen's owner registers a factory under the
// screen's name; the home screen and the pages that lead to a screen ask here,
// so a screen that is not built yet leaves its control disabled (with
// kNotAvailable as its tooltip) instead of the caller knowing every screen.
//
// One process-wide registry. Factories are called on the UI thread; the widget
// they return belongs to `parent`.

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <map>

namespace norbrel {

class AppScope;

namespace screens {
inline constexpr const char* kPlaygroundScreen = "PlaygroundScreen";
inline constexpr const char* kWorkflowListScreen = "WorkflowListScreen";
inline constexpr const char* kStartupWizardScreen = "StartupWizardScreen"; // options: "initialStep" (int)
inline constexpr const char* kServerSettingsScreen = "ServerSettingsScreen";
inline constexpr const char* kVisualBuilderScreen = "VisualBuilderScreen"; // options: "taskId" (text)
// options: "autoRebuild" (bool), "filter" (text, the initial search)
inline constexpr const char* kFunctionHintsScreen = "FunctionHintsScreen";
// The settings page's destinations. Each reads its settings service itself
// (the process-wide instance) and the server client through the scope.
inline constexpr const char* kDataSourcesSettingsScreen = "DataSourcesSettingsScreen";
inline constexpr const char* kExternalToolsSettingsScreen = "ExternalToolsSettingsScreen";
inline constexpr const char* kSettingsVaultScreen = "SettingsVaultScreen";
inline constexpr const char* kGithubMcpRegistryScreen = "GithubMcpRegistryScreen";
inline constexpr const char* kScriptLibraryScreen = "ScriptLibraryScreen";
inline constexpr const char* kJsToolLibraryScreen = "JsToolLibraryScreen";
inline constexpr const char* kPyToolLibraryScreen = "PyToolLibraryScreen";
inline constexpr const char* kLocalShellToolLibraryScreen = "LocalShellToolLibraryScreen";
inline constexpr const char* kPowershellToolLibraryScreen = "PowershellToolLibraryScreen";
// The script library screens take the option "onInsertPrompt" (an
// InsertPromptCallback): their editor hands it the trimmed name of the
// script or tool to call from the task's prompt.
inline constexpr const char* kSkillsListScreen = "SkillsListScreen";
// A sheet, not a page: its factory returns an AdaptiveDialogFrame.
// options: "title" (text), "tools" (text: the JSON array of tool maps, in order)
inline constexpr const char* kToolListExportSheet = "ToolListExportSheet";
} // namespace screens

using InsertPromptCallback = std::function<void(const QString& name)>;

// What a screen is made with. `scope` may be null in widget tests.
struct ScreenArgs {
    AppScope* scope = nullptr;
    QVariantMap options;
};

class ScreenRegistry {
public:
    using Factory = std::function<QWidget*(const ScreenArgs& args, QWidget* parent)>;

    static constexpr const char* kNotAvailable = "Not available in this version";

    static ScreenRegistry& instance();
    static void resetInstance(); // tests: no screen registered

    // A later registration under the same name replaces the earlier one.
    void registerScreen(const QString& name, Factory factory);
    void unregisterScreen(const QString& name);
    bool contains(const QString& name) const;
    // Every registered name, sorted.
    QStringList names() const;
    // The new screen, or nullptr when none is registered under `name`.
    QWidget* create(const QString& name, const ScreenArgs& args, QWidget* parent) const;

private:
    std::map<QString, Factory> _factories;
};

// Opens the screen registered under `name` from the page `context` and waits
// until it closes: a factory's AdaptiveDialogFrame goes over the window, any
// other widget is pushed onto the navigator `context` lies in. The screen's
// answer; an invalid value when nothing is registered or there is no
// navigator to push onto.
QCoro::Task<QVariant> openRegisteredScreen(QWidget* context, QString name, ScreenArgs args);

} // namespace norbrel

Q_DECLARE_METATYPE(norbrel::InsertPromptCallback)
