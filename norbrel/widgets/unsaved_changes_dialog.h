#pragma once
// The question before an editor with unsaved changes is left: "Save"
// (Enter), "Discard" or "Keep editing". Esc and a tap outside keep editing,
// so nothing is lost by a stray key.

#include "mcp_ui_core/widgets/unsaved_choice.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"

#include <QCoroTask>

#include <functional>

class QLabel;
class QPushButton;

namespace norbrel {

using UnsavedChoice = mcp_ui_core::UnsavedChoice;

class UnsavedChangesDialog : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    explicit UnsavedChangesDialog(QWidget* parent = nullptr);

    // Asks over `context`'s window.
    static QCoro::Task<UnsavedChoice> ask(QWidget* context);
    // Leaving an editor dialog: it closes at once when nothing was edited;
    // otherwise Save runs `save`, Discard closes it, Keep editing stays.
    // `asking`, the editor's own flag, keeps a second leave from asking twice.
    static QCoro::Task<void> leaveEditor(AdaptiveDialogFrame* editor, bool& asking, bool edited,
                                         std::function<void()> save);

    QPushButton* saveButton() const { return _save; }
    QPushButton* discardButton() const { return _discard; }
    QPushButton* keepEditingButton() const { return _keep; }

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void relabel();

    QLabel* _title = nullptr;
    QLabel* _text = nullptr;
    QPushButton* _save = nullptr;
    QPushButton* _discard = nullptr;
    QPushButton* _keep = nullptr;
};

} // namespace norbrel
