#pragma once
// The question before a step that changes something: a title, a text, and
// "Cancel" beside the confirming button (filled, or red for a destructive
// step). Esc, "Cancel" and a tap outside all answer false; Enter confirms
// a step that is not destructive.

#include "mcp_ui_core/widgets/relabel.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"

#include <QCoroTask>
#include <QString>

class QPushButton;

class QToolButton;

namespace norbrel {

// Each text is fixed or a lookup; lookups follow a language change while the
// question is open.
struct ConfirmOptions {
    mcp_ui_core::ShownText title;
    mcp_ui_core::ShownText text;
    mcp_ui_core::ShownText confirmLabel;
    mcp_ui_core::ShownText cancelLabel; // empty: "Cancel" in the active language
    bool destructive = false;
    bool barrierDismissible = true;
};

class ConfirmDialog : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    explicit ConfirmDialog(const ConfirmOptions& options, QWidget* parent = nullptr);

    // Asks over `context`'s window; true only after the confirming button.
    static QCoro::Task<bool> ask(QWidget* context, ConfirmOptions options);

    QPushButton* confirmButton() const { return _confirm; }
    QPushButton* cancelButton() const { return _cancel; }

private:
    QPushButton* _confirm = nullptr;
    QPushButton* _cancel = nullptr;
};

// A push button as every dialog and page uses it: reachable with Tab, pressed
// by Enter as well as Space. `variant`: "" (filled), "outlined", "text", "danger".
QPushButton* makeButton(const QString& text, QWidget* parent, const QString& variant = QString());
// The cross a dialog filling a narrow window shows in place of its icon; the
// caller says what closing means.
QToolButton* makeCloseButton(QWidget* parent, int pixelSize = 20);

struct AnswerButtons {
    QPushButton* cancel = nullptr;
    QPushButton* action = nullptr;
};

// Ends `dialog`'s body with its two answers at the bottom right: a text-style
// cancel button named "cancelButton", then the action button named
// `actionName` in `actionVariant`. Connecting them is the dialog's. Esc
// presses the cancel button; Enter the action, unless it is "danger".
AnswerButtons addAnswerRow(AdaptiveDialogFrame* dialog, const QString& cancelText, const QString& actionText,
                           const QString& actionName, const QString& actionVariant = QString());

} // namespace norbrel
