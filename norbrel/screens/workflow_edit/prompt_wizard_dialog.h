#pragma once
// The prompt wizard: a short topic in, a system prompt or a task prompt out,
// written by one model call and shown for review before "Apply" hands it to
// the opener. The call runs in the dialog's AsyncAction: its Cancel ends the
// request itself, Enter starts nothing while a call is under way, and a
// failure shows under the result field, which keeps its text. Without any
// model a fixed text stands in.
//
// Ownership: the frame deletes itself once closed; a call still under way
// is cancelled then.

#include "mcp_core/utils/cancel_token.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace mcp_ui_core {
class AsyncAction;
}

namespace norbrel {

class LLMService;

struct PromptWizardOptions {
    QString currentText;
    bool systemPrompt = true;
    // Called with the result field's text when the user applies it.
    std::function<void(const QString&)> apply;
    // The model to ask; null from it (or no function): the fixed text.
    std::function<QCoro::Task<std::shared_ptr<LLMService>>()> model;
};

class PromptWizardDialog : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    static constexpr int kMaxTokens = 150;

    explicit PromptWizardDialog(PromptWizardOptions options, QWidget* parent = nullptr);
    ~PromptWizardDialog() override;

    // Opens the wizard over `context`'s window and waits until it closes.
    static QCoro::Task<void> show(QWidget* context, PromptWizardOptions options);

    // Starts a generation for the topic; false when it is blank or one runs.
    bool generate();
    bool isBusy() const;

    QLineEdit* topicField() const { return _topic; }
    QToolButton* generateButton() const { return _generate; }
    QPushButton* stopButton() const { return _stop; }
    QPlainTextEdit* resultField() const { return _result; }
    QLabel* errorLabel() const { return _error; }
    QPushButton* applyButton() const { return _apply; }
    QPushButton* closeButton() const { return _close; }

private:
    QCoro::Task<void> run(QString topic, mcp_core::CancelToken cancel);

    PromptWizardOptions _options;
    QLineEdit* _topic = nullptr;
    QToolButton* _generate = nullptr;
    QPushButton* _stop = nullptr;
    QPlainTextEdit* _result = nullptr;
    QLabel* _error = nullptr;
    QPushButton* _apply = nullptr;
    QPushButton* _close = nullptr;
    mcp_ui_core::AsyncAction* _action = nullptr;
};

// The preview of both parts of a system prompt, side by side with room to
// edit; "Apply to prompt" answers the two texts.
class SystemPromptPreviewDialog : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    SystemPromptPreviewDialog(const QString& user, const QString& hints, QWidget* parent = nullptr);

    // The pair (user, hints) when applied; none otherwise.
    static QCoro::Task<std::optional<std::pair<QString, QString>>> ask(QWidget* context, QString user, QString hints);

    bool isMaximized() const { return _maximized; }
    void setMaximized(bool on);

    QPlainTextEdit* userField() const { return _user; }
    QPlainTextEdit* hintsField() const { return _hints; }
    QToolButton* maximizeButton() const { return _maximize; }
    QToolButton* clearButton() const { return _clear; }
    QPushButton* applyButton() const { return _apply; }
    QPushButton* closeButton() const { return _close; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void follow();

    QPlainTextEdit* _user = nullptr;
    QPlainTextEdit* _hints = nullptr;
    QToolButton* _maximize = nullptr;
    QToolButton* _clear = nullptr;
    QPushButton* _apply = nullptr;
    QPushButton* _close = nullptr;
    bool _maximized = false;
};

} // namespace norbrel
