#pragma once
// Which screens this build has. A screen's owner registers a factory under the
// screen's name; the home screen and the pages that lead to a screen ask here,
// so a screen that is not built yet leaves its control disabled (with
// kNotAvailable as its tooltip) instead of the caller knowing every screen.
//
// One process-wide registry. Factories are called on the UI thread; the widget
// they return belongs to `parent`.

#include <QString>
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
inline constexpr const char* kFunctionHintsScreen = "FunctionHintsScreen"; // options: "autoRebuild" (bool)
} // namespace screens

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
    // The new screen, or nullptr when none is registered under `name`.
    QWidget* create(const QString& name, const ScreenArgs& args, QWidget* parent) const;

private:
    std::map<QString, Factory> _factories;
};

} // namespace norbrel
