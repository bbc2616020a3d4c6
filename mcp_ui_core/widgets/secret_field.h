#pragma once
// One field for a stored secret (an API key, a password, a token), on the
// host's text controller. What the controller held when the field was given
// it, or what the host writes into it later, is the stored value: it is never
// drawn, copied or dragged; the empty field's placeholder names it only by its
// last four characters ("Saved ••••7731"; plain "Saved ••••" for a value
// shorter than eight). What the user types replaces it in the controller;
// "Show" reveals only that typed text; "Clear" empties the controller and
// marks the stored value for removal. Left untouched, the controller keeps
// the stored value, so a host that saves the controller's text keeps it.
//
// The host owns the controller; the field only listens and writes text. UI thread only.

#include "mcp_ui_core/widgets/text_controller.h"

#include <QPointer>
#include <QWidget>

class QLineEdit;
class QToolButton;

namespace mcp_ui_core {

class SecretField : public QWidget {
    Q_OBJECT
public:
    // What the host should do with its stored value when it saves.
    enum class Change {
        keep,    // untouched (or the typing erased again): the stored value stays
        replace, // the controller holds what the user typed
        remove,  // "Clear" was pressed and nothing typed since
    };

    explicit SecretField(TextController* controller, QWidget* parent = nullptr);

    // Moves the field to another controller, whose text becomes the stored
    // value; given the same controller again (after a save), its text does.
    void setController(TextController* controller);
    TextController* controller() const { return _controller; }

    Change change() const { return _change; }
    bool hasStoredValue() const { return !_stored.isEmpty(); }

    // Shown while there is neither a stored value nor typed text.
    void setPlaceholderText(const QString& text);
    // The one-line editor, for a label's buddy and for focus.
    QLineEdit* editor() const { return _edit; }

    // For a host that redraws its form: the controller's text counts as typed
    // in this session (so "Show" can show it again), shown in the clear when
    // `revealed`. The stored value it replaced is not known to this field.
    void resumeTyped(bool revealed);
    bool isRevealed() const { return _revealed; }

    // The placeholder naming a stored value: "Saved ••••" and its last four
    // characters, only "Saved ••••" below eight characters.
    static QString savedPlaceholder(const QString& stored);

Q_SIGNALS:
    // The user typed, erased or pressed "Clear".
    void changed(SecretField::Change change);
    // "Show" or "Hide" was pressed, or the shown text went (erased, or a stored value came).
    void revealedChanged(bool revealed);

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onTyped(const QString& text);
    void onControllerChanged();
    void onClear();
    void takeStoredValue();
    void relabel();
    void refresh();
    void writeController(const QString& text);

    QPointer<TextController> _controller;
    QMetaObject::Connection _listening;
    QLineEdit* _edit = nullptr;
    QToolButton* _show = nullptr;
    QToolButton* _clear = nullptr;
    QString _stored;
    QString _hostPlaceholder;
    Change _change = Change::keep;
    bool _revealed = false;
    bool _cleared = false;
    bool _writing = false;
};

} // namespace mcp_ui_core
