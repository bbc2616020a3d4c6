/*
 * Shows short notices one at a time at the foot of a window. The static show() finds or creates
 * the window's single bar and queues the message there; an idle bar shows it at once. showNext()
 * fills, styles and places the bar, then starts a timer. The timer, the close button and the
 * action all end in dismiss(), which moves on to the next queued message, so the queue drains by
 * itself.
 */
#include "norbrel/widgets/snack_bar.h"

#include "mcp_ui_core/utils/text_contrast.h"
#include "norbrel/l10n/l.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/platform/launcher.h"
#include "norbrel/utils/app_logger.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

#include <algorithm>
#include <chrono>

namespace norbrel {

namespace {

// The launcher lies below the kit and cannot name it; every program that has
// snack bars shows the launcher's failures as one, the red kind.
[[maybe_unused]] const bool kLauncherReportsHere = [] {
    // Runs once while the program's statics are initialised; the returned value only gives the
    // constant something to hold.
    Launcher::setFailureReport(
        [](QWidget* context, const QString& text) { SnackBar::show(context, text, SnackKind::error); });
    return true;
}();
// of() finds the window's bar by this name, and the style sheet in showNext() repeats it as a
// literal, so the two must change together.
constexpr const char* kObjectName = "snackBar";
constexpr int kMargin = 16;
constexpr int kMaxWidth = 640;
} // namespace

QColor SnackBar::background(SnackKind kind) {
    switch (kind) {
    case SnackKind::success: return QColor::fromRgba(0xFF4CAF50u);
    case SnackKind::error: return QColor::fromRgba(0xFFEF5350u);
    case SnackKind::warning: return QColor::fromRgba(0xFFFFA726u);
    case SnackKind::neutral: break;
    }
    return QColor::fromRgba(0xFF323232u);
}

SnackBar& SnackBar::of(QWidget* widget) {
    // The widget is dereferenced here, so callers must pass a live one.
    QWidget* window = widget->window();
    if (auto* existing = window->findChild<SnackBar*>(QString::fromLatin1(kObjectName), Qt::FindDirectChildrenOnly))
        return *existing;
    // The window owns the new bar through the parent link, and later calls find it by name.
    return *new SnackBar(window);
}

void SnackBar::show(QWidget* widget, const QString& text, SnackKind kind, SnackDuration duration, QColor color) {
    of(widget).enqueue(Message{text, kind, duration, color});
}

SnackBar::SnackBar(QWidget* window) : QFrame(window) {
    setObjectName(QString::fromLatin1(kObjectName));
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 10, 8, 10);
    layout->setSpacing(8);
    _icon = new QLabel(this);
    _icon->setFixedSize(20, 20);
    _icon->hide();
    layout->addWidget(_icon, 0, Qt::AlignVCenter);
    _label = new QLabel(this);
    _label->setWordWrap(true);
    // Markup inside a message, such as an error quoting HTML, is shown literally instead of being
    // rendered.
    _label->setTextFormat(Qt::PlainText);
    _label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    _label->setCursor(Qt::IBeamCursor);
    layout->addWidget(_label, 1);
    _action = new QToolButton(this);
    _action->setObjectName(QStringLiteral("snackAction"));
    _action->setAutoRaise(true);
    _action->setCursor(Qt::PointingHandCursor);
    _action->hide();
    connect(_action, &QToolButton::clicked, this, &SnackBar::triggerAction);
    layout->addWidget(_action, 0, Qt::AlignVCenter);
    _close = new QToolButton(this);
    _close->setText(QStringLiteral("✕"));
    _close->setAutoRaise(true);
    _close->setCursor(Qt::PointingHandCursor);
    _close->setAccessibleName(QStringLiteral("Dismiss"));
    connect(_close, &QToolButton::clicked, this, &SnackBar::dismiss);
    layout->addWidget(_close, 0, Qt::AlignTop);
    // Lets eventFilter() see the window's resizes and move a visible bar along.
    window->installEventFilter(this);
    hide();
}

void SnackBar::enqueue(Message message) {
    _queue.push_back(std::move(message));
    if (!_showing) showNext();
}

void SnackBar::dismiss() {
    // A timer left running after a click on the close button would cut the next message short.
    _timer.cancel();
    // A flow waits for it before it clicks where the snack lay.
    if (_showing) log.debug(QStringLiteral("[UI] Snack gone: ") + _current.text);
    // Cleared before showNext(), which returns early on an empty queue; left true, it would make
    // enqueue() hold back every later message.
    _showing = false;
    hide();
    showNext();
}

QString SnackBar::currentText() const { return _showing ? _current.text : QString(); }

void SnackBar::triggerAction() {
    if (!_showing || _current.actionLabel.isEmpty()) return;
    // Copied out first because dismiss() may replace _current with the next message. The action
    // runs last, so a notice it raises joins the queue in order.
    std::function<void()> action = _current.action;
    dismiss();
    if (action) action();
}

void SnackBar::showNext() {
    if (_queue.empty()) return;
    _current = std::move(_queue.front());
    _queue.pop_front();
    // A failure often ends in a service's English error; it is shown in the interface language.
    if (_current.kind == SnackKind::error || _current.kind == SnackKind::warning)
        _current.text = shownError(L::of(this), _current.text);
    _showing = true;
    // What the user was told, for the log: a flow driven from outside reads it there.
    log.debug(QStringLiteral("[UI] Snack: ") + _current.text);
    _label->setText(_current.text);
    _icon->setVisible(!_current.icon.isNull());
    if (!_current.icon.isNull()) _icon->setPixmap(_current.icon.pixmap(20, 20));
    _action->setVisible(!_current.actionLabel.isEmpty());
    _action->setText(_current.actionLabel);
    const QColor bg = currentBackground();
    // The light green, red and orange fills do not carry white text; a dark ink reads on them.
    const QColor ink = mcp_ui_core::readableOn(bg);
    const QColor actionColor = _current.actionColor.isValid() ? _current.actionColor : ink;
    // The snackAction rule is more specific than the plain QToolButton rule, so the action takes
    // its own colour while the close button keeps the ink.
    setStyleSheet(QStringLiteral("QFrame#snackBar { background: %1; border-radius: 8px; }"
                                 "QFrame#snackBar QLabel { color: %3; background: transparent; }"
                                 "QFrame#snackBar QToolButton { color: %3; background: transparent; border: none; "
                                 "padding: 2px 6px; }"
                                 "QFrame#snackBar QToolButton#snackAction { color: %2; font-weight: 700; }")
                      .arg(bg.name(), actionColor.name(), ink.name()));
    // Placed only after text, icon, action and style are set, since the height is measured from
    // them.
    place();
    QFrame::show();
    raise();
    // The enum's numeric value counts seconds: a value of 4 gives 4000 ms.
    const std::chrono::milliseconds shown(1000 * static_cast<int>(_current.duration));
    _timer = mcp_core::Clock::instance().startTimer(shown, [this] { dismiss(); });
}

void SnackBar::place() {
    QWidget* window = parentWidget();
    if (!window) return;
    // A window 500 wide gives 500 - 32 = 468, one 1000 wide is capped at 640, and the width never
    // drops below 120.
    const int width = std::min(kMaxWidth, std::max(120, window->width() - 2 * kMargin));
    const int height =
        std::max(44, layout()->heightForWidth(width) > 0 ? layout()->heightForWidth(width) : sizeHint().height());
    // A bar at the window's foot that marks itself (the prompt with Send and
    // Stop) keeps its buttons: the notice sits above it instead of over them.
    int bottom = window->height() - kMargin;
    for (const QWidget* bar : window->findChildren<QWidget*>()) {
        if (!bar->property("snackBarKeepsClear").toBool() || !bar->isVisibleTo(window)) continue;
        const int top = bar->mapTo(window, QPoint(0, 0)).y();
        // A bar too near the top to leave room above it is ignored; among the others the highest
        // wins. In a window 800 high with a bar at y 700, bottom goes from 784 to 692, so a 44 px
        // notice spans 648 to 692.
        if (top > height + kMargin) bottom = std::min(bottom, top - kMargin / 2);
    }
    setGeometry((window->width() - width) / 2, bottom - height, width, height);
}

bool SnackBar::eventFilter(QObject* watched, QEvent* event) {
    // The event is only observed, never consumed, so the window still handles its own resize.
    if (watched == parentWidget() && event->type() == QEvent::Resize && _showing) place();
    return QFrame::eventFilter(watched, event);
}

} // namespace norbrel
