#pragma once
// The system-prompt section at the top of an agent's Prompts: the user's
// part and the block of tool hints the editor builds for the agent's tools,
// with the chips that open the preview and the prompt wizard.
//
// The hints follow the user's typing after a quiet 250 ms, and any other
// change (step tools, model, skill, tool choice) at once; a refresh that a
// newer one overtook drops its answer (the generation counter). Both parts
// are joined into the agent's system prompt on every change, so the state's
// write-back stores them.
//
// Ownership: a child of the editor's Prompts content; it borrows the state
// and the prompt controller, which outlive it.

#include "norbrel/models/function_hint.h"
#include "norbrel/screens/workflow_edit/task_edit_state.h"
#include "norbrel_api/services/server_api_client.h"

#include <QCoroTask>
#include <QMap>
#include <QPointer>
#include <QStringList>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QTimer;
class QToolButton;

namespace mcp_ui_core {
class TextController;
}

namespace norbrel {

class LLMService;

// What the section reads of the application.
struct SystemPromptEnvironment {
    // The tool names the Tools tab found by discovery, by URL or registry id.
    std::function<QMap<QString, QStringList>()> discovered;
    // The enabled hints of these tools (the local store, or the task server's list).
    std::function<QCoro::Task<std::vector<FunctionHint>>(QStringList names)> readHints;
    // The small-model flag of the model settings.
    std::function<bool()> settingsSlm;
    // The model that writes a prompt for the agent; null when there is none.
    std::function<QCoro::Task<std::shared_ptr<LLMService>>(AgentLlmFields)> promptModel;
    // Opens the function hints screen with automatic rebuild; empty when that
    // screen is not in this build.
    std::function<void(QWidget* context)> openHintsScreen;
    // The tool names the workflow prompt's steps enable, none for all; empty:
    // the task editor's reading of the step markers.
    std::function<std::optional<QSet<QString>>(const QString& prompt)> enabledToolNames;
    // Whether the editor that holds the section is shown (its page is up),
    // whichever of its sections is open; empty: the section's window is.
    std::function<bool()> editorShown;

    static SystemPromptEnvironment fromServices();
    // The enabled hints of `names`: the task server's list through `client`,
    // else the local store.
    static QCoro::Task<std::vector<FunctionHint>> readHintsFrom(std::optional<norbrel_api::ServerApiClient> client,
                                                                QStringList names);
};

class SystemPromptSection : public QWidget {
    Q_OBJECT
public:
    static constexpr int kQuietMs = 250;

    SystemPromptSection(TaskEditState& state, mcp_ui_core::TextController* prompt, SystemPromptEnvironment environment,
                        QWidget* parent = nullptr);
    ~SystemPromptSection() override;

    // Shows the agent on screen's stored text split into its two parts.
    void load();
    QString combined() const;
    QString userText() const;
    QString hintsText() const;
    void setParts(const QString& user, const QString& hints);

    // Refreshes the hints after the quiet time; a newer call restarts it.
    void scheduleRefresh();
    // Refreshes the hints now; completes when this refresh has ended. Only a
    // refresh that may warn offers to make the hints some tools lack.
    QCoro::Task<void> refreshHints(bool mayWarn = true);
    bool isEffectiveSlm() const;
    // The tool names of the agent on screen, in the order they are hinted.
    QStringList collectToolNames() const;
    int generation() const { return _generation; }
    int refreshCount() const { return _refreshes; }
    // Refreshes that have ended (written or dropped their answer).
    int finishedRefreshCount() const { return _finishedRefreshes; }

    // The generation of the user part from the chosen tools; refreshes the
    // hints at its end (unless the option is off).
    QCoro::Task<void> autoGenerateFromTools(bool optionOn);
    QString toolsTopic() const;

    // The preview and the prompt wizard for the user part.
    QCoro::Task<void> showPreview();
    QCoro::Task<void> showWizard();

    QPlainTextEdit* userField() const { return _user; }
    QPlainTextEdit* hintsField() const { return _hints; }
    QToolButton* previewChip() const { return _previewChip; }
    QToolButton* wizardChip() const { return _wizardChip; }
    QToolButton* clearButton() const { return _clear; }

Q_SIGNALS:
    // A user's edit of either part.
    void edited();

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();
    // The id of the agent the fields hold now; empty with none.
    QString agentOnScreen() const;
    void store();
    void setHints(const QString& text);
    QCoro::Task<void> warnMissing(QStringList names);
    bool editorShown() const;

    TaskEditState& _state;
    QPointer<mcp_ui_core::TextController> _prompt;
    SystemPromptEnvironment _env;
    QLabel* _title = nullptr;
    QToolButton* _previewChip = nullptr;
    QToolButton* _wizardChip = nullptr;
    QPlainTextEdit* _user = nullptr;
    QLabel* _hintsTitle = nullptr;
    QToolButton* _clear = nullptr;
    QPlainTextEdit* _hints = nullptr;
    QTimer* _quiet = nullptr;
    bool _loading = false;
    int _generation = 0;
    int _refreshes = 0;
    int _finishedRefreshes = 0;
    int _autoRuns = 0;
    bool _missingWarningShown = false;
};

} // namespace norbrel
