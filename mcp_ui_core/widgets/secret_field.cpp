/*
 * Keeps a secret in the host's text controller while the editor shows only what was typed in this
 * session. Text flows both ways: typing and clearing write to the controller, and a change from
 * outside becomes the new stored value and discards the typing. The remembered stored value lets
 * erased typing be undone, and the change state tells the host what a save should do. One refresh
 * derives echo mode, placeholder and buttons from all this.
 */
#include "mcp_ui_core/widgets/secret_field.h"

#include "mcp_ui_core/mcp_localizations.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

namespace mcp_ui_core {

namespace {

QString l10n(const char* key) { return McpPlaygroundLocalizations::of().get(QString::fromLatin1(key)); }

constexpr int kShownTail = 4;
// Below eight characters the four shown would be more than half of the secret: of seven, only
// three would stay hidden.
constexpr int kShortestWithTail = 8;

} // namespace

QString SecretField::savedPlaceholder(const QString& stored) {
    const QString saved = l10n("secretSaved");
    if (stored.size() < kShortestWithTail) return saved;
    return saved + stored.right(kShownTail);
}

SecretField::SecretField(TextController* controller, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("secretField"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    _edit = new QLineEdit;
    _edit->setObjectName(QStringLiteral("secretEdit"));
    _edit->setEchoMode(QLineEdit::Password);
    // Dragging a selection and the context menu's Copy and Cut would carry typed text out; the
    // event filter covers only the keyboard.
    _edit->setDragEnabled(false);
    _edit->setContextMenuPolicy(Qt::NoContextMenu);
    _edit->installEventFilter(this);
    row->addWidget(_edit, 1);
    _show = new QToolButton;
    _show->setObjectName(QStringLiteral("secretShow"));
    _show->setCheckable(true);
    row->addWidget(_show);
    _clear = new QToolButton;
    _clear->setObjectName(QStringLiteral("secretClear"));
    row->addWidget(_clear);
    setFocusProxy(_edit);

    connect(_edit, &QLineEdit::textEdited, this, &SecretField::onTyped);
    connect(_show, &QToolButton::toggled, this, [this](bool on) {
        if (_revealed == on) return;
        _revealed = on;
        refresh();
        Q_EMIT revealedChanged(on);
    });
    connect(_clear, &QToolButton::clicked, this, &SecretField::onClear);
    relabel();
    setController(controller);
}

void SecretField::setController(TextController* controller) {
    // Given the same controller again, a kept connection would answer each change twice.
    if (_listening) disconnect(_listening);
    _controller = controller;
    if (_controller)
        _listening = connect(_controller, &TextController::changed, this, &SecretField::onControllerChanged);
    takeStoredValue();
}

void SecretField::setPlaceholderText(const QString& text) {
    _hostPlaceholder = text;
    refresh();
}

// Whatever the host wrote is a stored value: typing so far no longer applies.
void SecretField::takeStoredValue() {
    _stored = _controller ? _controller->text() : QString();
    _change = Change::keep;
    _cleared = false;
    // clear() does not raise textEdited, so emptying the editor here is not taken for the user
    // erasing.
    _edit->clear();
    _show->setChecked(false);
    refresh();
}

void SecretField::resumeTyped(bool revealed) {
    const QString text = _controller ? _controller->text() : QString();
    _stored.clear();
    _cleared = false;
    _change = text.isEmpty() ? Change::keep : Change::replace;
    _edit->setText(text);
    refresh();
    _show->setChecked(revealed && !text.isEmpty());
}

void SecretField::onControllerChanged() {
    // The field's own writes come back as change signals; taking them for the host's would wipe
    // the editor at each keystroke. A host that writes exactly the typed text back changes nothing
    // either.
    if (_writing || !_controller) return;
    if (_change == Change::replace && _controller->text() == _edit->text()) return;
    takeStoredValue();
}

void SecretField::writeController(const QString& text) {
    if (!_controller) return;
    _writing = true;
    _controller->setText(text);
    _writing = false;
}

// Example: with "old-key-7731" stored, typing "a" puts "a" in the controller; erasing it writes
// "old-key-7731" back and reports keep. After Clear, the same two steps end with an empty
// controller and remove.
void SecretField::onTyped(const QString& text) {
    if (!text.isEmpty()) {
        _change = Change::replace;
        writeController(text);
    } else if (_change == Change::replace) {
        // Typing erased again: back to what the field was given, unless it was cleared.
        _change = _cleared ? Change::remove : Change::keep;
        writeController(_cleared ? QString() : _stored);
    }
    refresh();
    Q_EMIT changed(_change);
}

void SecretField::onClear() {
    _edit->clear();
    _show->setChecked(false);
    _stored.clear();
    _cleared = true;
    _change = Change::remove;
    writeController(QString());
    refresh();
    Q_EMIT changed(_change);
}

void SecretField::refresh() {
    const bool typed = !_edit->text().isEmpty();
    _edit->setEchoMode(_revealed && typed ? QLineEdit::Normal : QLineEdit::Password);
    _edit->setPlaceholderText(_stored.isEmpty() ? _hostPlaceholder : savedPlaceholder(_stored));
    _show->setEnabled(typed);
    // Unchecking runs the toggle handler, which refreshes once more from inside; that inner call
    // finds the button unchecked and goes no deeper.
    if (!typed && _show->isChecked()) _show->setChecked(false);
    _show->setText(_show->isChecked() ? l10n("secretHide") : l10n("secretShow"));
    _clear->setVisible(!_stored.isEmpty() || typed);
}

void SecretField::relabel() {
    _clear->setText(l10n("clear"));
    _clear->setToolTip(l10n("secretClearTooltip"));
    refresh();
}

void SecretField::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) relabel();
    QWidget::changeEvent(event);
}

// Copy and cut are refused even for typed text shown in the clear, so no
// secret ever reaches the clipboard from here.
bool SecretField::eventFilter(QObject* watched, QEvent* event) {
    // Accepting the ShortcutOverride keeps a window shortcut on the same keys from firing; the key
    // press that then follows is swallowed here too.
    if (watched == _edit && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Cut)) {
            event->accept();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace mcp_ui_core
