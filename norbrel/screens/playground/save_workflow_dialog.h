#pragma once
// The name-and-prompt form the Assistant page asks before it stores the chat
// set-up as a workflow task. It only collects and checks the two texts; the
// page builds and stores the task. Below 700 logical pixels it fills the
// window (a bar with a close cross and "Save"); from 700 on it is a dialog of
// at most 480 pixels with "Cancel" and a save button that names where the
// task goes.

#include "norbrel/widgets/adaptive_dialog_frame.h"

#include <QCoroTask>
#include <QString>

#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace norbrel {

struct SavedWorkflowText {
    QString name;   // trimmed, not empty
    QString prompt; // trimmed, not empty
};

class SaveWorkflowDialog : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    SaveWorkflowDialog(const QString& initialName, const QString& initialPrompt, bool fullPage, bool server,
                       QWidget* parent = nullptr);

    // Shows the form over `context`'s window; the texts, or none when cancelled.
    static QCoro::Task<std::optional<SavedWorkflowText>> ask(QWidget* context, QString initialName,
                                                             QString initialPrompt, bool fullPage, bool server);

    QLineEdit* nameField() const { return _name; }
    QPlainTextEdit* promptField() const { return _prompt; }
    QLabel* nameError() const { return _nameError; }
    QLabel* promptError() const { return _promptError; }
    QPushButton* saveButton() const { return _save; }
    QPushButton* cancelButton() const { return _cancelButton; }
    bool isFullPage() const { return _fullPage; }

    // Checks both texts at once; closes with them when both are there.
    void _validateAndClose();
    void _cancel();

protected:
    void showEvent(QShowEvent* event) override;

private:
    static DialogOptions optionsFor(bool fullPage);
    void setError(QLabel* label, const QString& text);

    bool _fullPage = false;
    bool _promptEmpty = false;
    QLineEdit* _name = nullptr;
    QPlainTextEdit* _prompt = nullptr;
    QLabel* _nameError = nullptr;
    QLabel* _promptError = nullptr;
    QPushButton* _save = nullptr;
    QPushButton* _cancelButton = nullptr;
};

} // namespace norbrel
