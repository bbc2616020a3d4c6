#pragma once
// The prompt test: the agent on screen runs its prompt once on the
// application's interactive task context, and the dialog shows the
// conversation as it grows. Nothing is stored; the one-agent task exists only
// for the test. The context is held only while the dialog is open: Esc and
// "Close" stop the reply under way and end the context.
//
// Ownership: the frame deletes itself once closed; it borrows the notifier,
// which outlives it.

#include "norbrel/providers/active_task_provider.h"
#include "norbrel/screens/workflow_edit/task_edit_state.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "norbrel_api/models/chat_message.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace norbrel {

class ChatService;

struct PromptTest {
    norbrel_api::WorkflowTask task;
    TaskLlmOverrides overrides;
};

// Whether the agent's model (as last written back) can answer: in server
// mode always; else its provider, or the first model's, is set and not
// "none" and has a model.
bool promptTestModelValid(const norbrel_api::Agent& agent, const LlmSet& llm1, bool serverMode);
// Writes the agent on screen back and builds the test task and overrides.
PromptTest buildPromptTest(TaskEditState& state, std::optional<QString> skillText = std::nullopt);

class PromptTestDialog : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    PromptTestDialog(PromptTest test, ActiveTaskNotifier& context, QWidget* parent = nullptr);
    ~PromptTestDialog() override;

    // Validates, builds and shows the test over `editor`, and waits until it closes.
    static QCoro::Task<void> run(QWidget* editor, TaskEditState& state, bool serverMode,
                                 std::optional<QString> skillText = std::nullopt);

    bool isRunning() const { return _running; }
    bool isFinished() const { return _finished; }
    const std::optional<QString>& error() const { return _error; }
    QString status() const;
    const std::vector<norbrel_api::ChatMessage>& messages() const { return _messages; }

    QLabel* statusLabel() const { return _status; }
    QLabel* doneMark() const { return _doneMark; }
    QPushButton* closeButton() const { return _close; }
    // The tiles of the messages, in order.
    QList<QWidget*> tiles() const;

Q_SIGNALS:
    void statusChanged(const QString& status);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<void> startTest();
    void setStatus(const QString& text);
    // Ends the test: with `error` (after `prefix`) in the error state, else as a success.
    void finish(const QString& prefix, const std::optional<QString>& error);
    void showMessages();
    QWidget* buildTile(const norbrel_api::ChatMessage& message);
    void closeTest();
    void unsubscribe();

    PromptTest _test;
    ActiveTaskNotifier& _context;
    std::shared_ptr<ChatService> _chat;
    int _messageSubscription = 0;
    int _errorSubscription = 0;
    std::vector<norbrel_api::ChatMessage> _messages;
    std::vector<norbrel_api::ChatMessage> _shownMessages; // what the tiles show, tile by tile
    bool _started = false;
    bool _running = false;
    bool _finished = false;
    std::optional<QString> _error;

    QProgressBar* _spinner = nullptr;
    QLabel* _doneMark = nullptr;
    QLabel* _status = nullptr;
    QScrollArea* _scroll = nullptr;
    QWidget* _list = nullptr;
    QVBoxLayout* _listLayout = nullptr;
    QWidget* _waiting = nullptr;
    QPushButton* _close = nullptr;
};

} // namespace norbrel
