#pragma once
// Stores the playground's present set-up as a workflow preset: the prompt to
// keep (the host's pending prompt, else the last prompt sent) split into
// steps, the system prompt, the enabled tools, the session's own model, the
// active skill and the chat mode. It shows what will be stored, asks for a
// name and a description, and creates a new preset or overwrites the loaded
// one, through the controller's saveWorkflow.
//
// The dialog holds a reference to the controller, which outlives it; it does
// not listen to it.

#include "mcp_ui_core/models/playground_workflow.h"

#include <QCoroTask>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

namespace mcp_ui_core {

class PlaygroundController;

// What a save keeps of the conversation.
struct WorkflowPromptInfo {
    bool fromPendingPrompt = false;
    int omittedTurns = 0;
    QList<mcp_core::SubPromptStep> steps;
};

class WorkflowSaveDialog : public QWidget {
    Q_OBJECT
public:
    WorkflowSaveDialog(PlaygroundController& controller, std::optional<QString> pendingPrompt, bool fullWindow,
                       QWidget* parent = nullptr);

    // Shows the dialog over `context`'s window; the preset saved, or none.
    static QCoro::Task<std::optional<PlaygroundWorkflow>> show(QWidget* context, PlaygroundController& controller,
                                                               std::optional<QString> pendingPrompt = std::nullopt);

    static WorkflowPromptInfo gatherPromptInfo(PlaygroundController& controller,
                                               const std::optional<QString>& pendingPrompt);
    // The preset a save writes; `overwritten` is the loaded preset when the save overwrites it.
    static PlaygroundWorkflow buildWorkflow(PlaygroundController& controller, const WorkflowPromptInfo& info,
                                            const QString& name, const QString& description,
                                            const std::optional<PlaygroundWorkflow>& overwritten,
                                            const mcp_core::DateTime& now);

    QLineEdit* nameField() const { return _name; }
    QPlainTextEdit* descriptionField() const { return _description; }
    QPushButton* saveButton() const { return _save; }
    bool saveAsCopy() const { return _saveAsCopy; }
    void setSaveAsCopy(bool copy);
    QString errorText() const { return _errorText; }
    bool isEdited() const;

    QCoro::Task<void> save();
    // The cross, Cancel and Esc: asks first when the name or the description was edited.
    QCoro::Task<void> requestClose();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void setError(const QString& text);
    void refreshPreview();
    void refreshSaveButton();
    void finish(std::optional<PlaygroundWorkflow> result);

    PlaygroundController& _controller;
    std::optional<QString> _pending;
    bool _fullWindow = false;
    bool _saveAsCopy = true;
    std::optional<PlaygroundWorkflow> _loaded;
    bool _saving = false;
    bool _closing = false;
    bool _asking = false;
    QString _errorText;
    QString _initialName, _initialDescription;
    std::shared_ptr<std::optional<PlaygroundWorkflow>> _result = std::make_shared<std::optional<PlaygroundWorkflow>>();

    QLabel* _error = nullptr;
    QLineEdit* _name = nullptr;
    QPlainTextEdit* _description = nullptr;
    QRadioButton* _overwrite = nullptr;
    QRadioButton* _copy = nullptr;
    QVBoxLayout* _preview = nullptr;
    QPushButton* _save = nullptr;
};

} // namespace mcp_ui_core
