/*
 * Shows dialogs as child widgets of a scrim layer inside the window instead of as separate
 * top-level windows. present() notes the focus and the owning page, then hands the frame to the
 * window's DialogLayer, which sizes it, shows it and places it again whenever the window resizes.
 * Input reaches done() through buttons, Esc or a press on the scrim; done() completes the shared
 * result, emits finished(), returns the focus, hides the frame and schedules its deletion. The
 * layer counts dialogs that are not hidden, so a frame has to hide before the layer's visibility
 * is updated.
 */
#include "norbrel/widgets/adaptive_dialog_frame.h"

#include "norbrel/utils/app_logger.h"
#include "norbrel/widgets/navigator.h"

#include <QAbstractButton>
#include <QApplication>
#include <QChildEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace norbrel {

namespace {
// The first name is how DialogLayer::of() finds an existing layer. The others are dynamic property
// keys; the return context and the opener are stored as QPointer, so a widget destroyed meanwhile
// reads back as null.
constexpr const char* kLayerName = "dialogLayer";
constexpr const char* kReturnContext = "returnFocusContext";
constexpr const char* kDialogOwner = "ownsItsDialogs";
constexpr const char* kOpenedBy = "dialogOpenedBy";
} // namespace

AdaptiveDialogFrame::AdaptiveDialogFrame(DialogOptions options, QWidget* parent) : QFrame(parent), _options(options) {
    setObjectName(QStringLiteral("dialogFrame"));
    setFocusPolicy(Qt::NoFocus);
    _body = new QVBoxLayout(this);
    _body->setContentsMargins(24, 20, 24, 16);
    _body->setSpacing(12);
    restyle();
}

// A frame destroyed without done(), for example together with its window, still releases an exec()
// that is waiting.
AdaptiveDialogFrame::~AdaptiveDialogFrame() { _result.complete(); }

bool AdaptiveDialogFrame::fillsWindow(QSize window, const DialogOptions& options) {
    // Either dimension is enough, and the comparison is strict: with the default options a window
    // 599 wide is filled and one 600 wide is not. A threshold of 0 switches that dimension off.
    return window.width() < options.fillBelowWidth || window.height() < options.fillBelowHeight;
}

// The preferred width is ignored; width comes from the options and the window. With default
// options, a 1000x800 window and a preferred height of 300, the inset area is 952x752 at (24, 24),
// so the result is 560x300 at (220, 250). Percentages are taken of the whole window, and the
// results are then held within the inset area.
QRect AdaptiveDialogFrame::geometryFor(QSize window, QSize preferred, const DialogOptions& options) {
    if (fillsWindow(window, options)) return QRect(QPoint(0, 0), window);
    const QRect area = QRect(QPoint(0, 0), window).marginsRemoved(options.insets);
    int width = std::min(options.maxWidth > 0 ? options.maxWidth : area.width(), area.width());
    if (options.widthPercent > 0) width = std::min(width, window.width() * options.widthPercent / 100);
    int height = options.heightPercent > 0 ? window.height() * options.heightPercent / 100 : preferred.height();
    if (options.maxHeight > 0) height = std::min(height, options.maxHeight);
    height = std::max(0, std::min(height, area.height()));
    width = std::max(0, width);
    const int x = area.left() + (area.width() - width) / 2;
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. In an area 752 high
    // starting at 24, bottom() is 775, so a dialog 300 high starts at 476 and ends on row 775.
    const int y = options.bottomAnchored ? area.bottom() + 1 - height : area.top() + (area.height() - height) / 2;
    return QRect(x, y, width, height);
}

void AdaptiveDialogFrame::relayout(QSize window) {
    const bool filling = fillsWindow(window, _options);
    // Restyling and logging happen on a change of shape. Because _filling starts false, a dialog
    // that first appears floating logs no "framed" line.
    if (filling != _filling) {
        _filling = filling;
        restyle();
        // A flow driven from outside photographs the new shape only once it is there.
        log.debug(
            (filling ? QStringLiteral("[UI] Dialog fills the window: ") : QStringLiteral("[UI] Dialog framed: ")) +
            (objectName().isEmpty() ? QString::fromLatin1(metaObject()->className()) : objectName()));
    }
    int width = std::min(_options.maxWidth > 0 ? _options.maxWidth : window.width(), window.width());
    if (_options.widthPercent > 0) width = std::min(width, window.width() * _options.widthPercent / 100);
    QSize preferred = sizeHint();
    // Wrapped content gets taller as it gets narrower, so its height is asked for at a bounded
    // width rather than taken from sizeHint().
    if (hasHeightForWidth()) preferred.setHeight(heightForWidth(width));
    setGeometry(geometryFor(window, preferred, _options));
}

void AdaptiveDialogFrame::restyle() { update(); }

void AdaptiveDialogFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette p = palette();
    const qreal r = _filling ? 0 : _options.radius;
    // The half-pixel inset puts the centre of the 1-pixel pen in the middle of the edge pixels, so
    // the antialiased border stays sharp and is not clipped.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    if (_options.bottomAnchored && r > 0) {
        // Only the top corners round; the bottom edge lies on the window's.
        path.moveTo(area.left(), area.bottom());
        path.lineTo(area.left(), area.top() + r);
        path.quadTo(area.topLeft(), QPointF(area.left() + r, area.top()));
        path.lineTo(area.right() - r, area.top());
        path.quadTo(area.topRight(), QPointF(area.right(), area.top() + r));
        path.lineTo(area.right(), area.bottom());
        path.closeSubpath();
    } else {
        path.addRoundedRect(area, r, r);
    }
    QColor border = p.color(QPalette::WindowText);
    border.setAlphaF(0.12f);
    painter.setPen(_filling ? QPen(Qt::NoPen) : QPen(border, 1));
    painter.setBrush(p.color(QPalette::Window));
    painter.drawPath(path);
}

bool AdaptiveDialogFrame::event(QEvent* event) {
    const bool handled = QFrame::event(event);
    // Content that grows or shrinks (a list arriving) gets its new height.
    if (event->type() == QEvent::LayoutRequest && parentWidget() && !_result.isDone()) relayout(parentWidget()->size());
    return handled;
}

void AdaptiveDialogFrame::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) restyle();
    QFrame::changeEvent(event);
}

QCoro::Task<QVariant> AdaptiveDialogFrame::exec(QWidget* context, AdaptiveDialogFrame* dialog) {
    // The result is copied out before the dialog is shown, since the frame may already be deleted
    // when the coroutine resumes. Nothing after present() touches `dialog`.
    AwaitableResult result = dialog->_result;
    present(context, dialog);
    auto wait = result.wait();
    QVariant value = co_await wait;
    co_return value;
}

void AdaptiveDialogFrame::present(QWidget* context, AdaptiveDialogFrame* dialog) {
    // This has to be read before the layer shows the dialog, because showEvent() moves the focus
    // into it.
    dialog->_returnFocus = QApplication::focusWidget();
    // Where the keyboard goes back to when that widget is gone by then (a bar rebuilt meanwhile).
    dialog->setProperty(kReturnContext, QVariant::fromValue(QPointer<QObject>(context)));
    // The owning page: the nearest marked ancestor, or the owner of the dialog it was opened from.
    QObject* owner = nullptr;
    // The walk starts at `context` itself and ends at the first marked page or dialog frame. If
    // page P opens dialog A and a button in A opens dialog B, the walk from that button stops at A
    // and takes over A's owner, so B belongs to P as well.
    for (QWidget* w = context; w; w = w->parentWidget()) {
        if (w->property(kDialogOwner).toBool()) {
            owner = w;
            break;
        }
        if (auto* frame = qobject_cast<AdaptiveDialogFrame*>(w)) {
            owner = frame->property(kOpenedBy).value<QPointer<QObject>>().data();
            break;
        }
    }
    if (owner) dialog->setProperty(kOpenedBy, QVariant::fromValue(QPointer<QObject>(owner)));
    DialogLayer::of(context).add(dialog);
}

void AdaptiveDialogFrame::markDialogOwner(QWidget* page) { page->setProperty(kDialogOwner, true); }

// The list can still hold an answered dialog that is hidden but not yet deleted; calling done() on
// it has no effect.
QList<AdaptiveDialogFrame*> AdaptiveDialogFrame::dialogsOpenedBy(const QWidget* page) {
    QList<AdaptiveDialogFrame*> out;
    const QWidget* window = page->window();
    auto* layer = window->findChild<DialogLayer*>(QString(), Qt::FindDirectChildrenOnly);
    if (!layer) return out;
    for (AdaptiveDialogFrame* d : layer->findChildren<AdaptiveDialogFrame*>(QString(), Qt::FindDirectChildrenOnly))
        if (d->property(kOpenedBy).value<QPointer<QObject>>().data() == page) out << d;
    return out;
}

void AdaptiveDialogFrame::done(QVariant value) {
    // The first answer wins. A second click, or an Esc during closing, ends here and neither emits
    // finished() again nor schedules another deletion.
    if (_result.isDone()) return;
    log.debug(QStringLiteral("[UI] Dialog closed: ") +
              (objectName().isEmpty() ? QString::fromLatin1(metaObject()->className()) : objectName()));
    _result.complete(value);
    Q_EMIT finished(value);
    // The focus goes back before the dialog hides: left to Qt, it would go on
    // to the window's next widget (the sidebar, which a focus opens over the page).
    QWidget* back = _returnFocus && _returnFocus->isVisible() ? _returnFocus.data() : nullptr;
    if (!back) {
        auto* context = qobject_cast<QWidget*>(property(kReturnContext).value<QPointer<QObject>>().data());
        // A context inside this dialog is refused, as it is about to disappear with it.
        if (context && context->isVisible() && !isAncestorOf(context)) back = context;
    }
    if (!back && window()) {
        // The page that opened it has gone meanwhile (it saved and closed):
        // the keyboard goes to the page the window shows now.
        for (Navigator* pane : window()->findChildren<Navigator*>())
            if (pane->isVisible() && !Navigator::of(pane) && pane->currentWidget()) {
                back = Navigator::focusTarget(pane->currentWidget());
                break;
            }
    }
    // Focus held outside the dialog is left alone until the hide. The second setFocus() below
    // covers that case, and also a focus that moved while the frame was hiding.
    if (back && isAncestorOf(QApplication::focusWidget())) back->setFocus(Qt::OtherFocusReason);
    hide();
    if (auto* layer = qobject_cast<DialogLayer*>(parentWidget())) layer->updateVisibility();
    if (back) back->setFocus(Qt::OtherFocusReason);
    // Deletion is deferred because done() is often reached from the click of a button that this
    // frame owns.
    deleteLater();
}

void AdaptiveDialogFrame::setDefaultButton(QAbstractButton* button) { _defaultButton = button; }
void AdaptiveDialogFrame::setCancelButton(QAbstractButton* button) { _cancelButton = button; }
QAbstractButton* AdaptiveDialogFrame::defaultButton() const { return _defaultButton; }
QAbstractButton* AdaptiveDialogFrame::cancelButton() const { return _cancelButton; }

void AdaptiveDialogFrame::dismissByBarrier() {
    if (_options.barrierDismissible) done();
}

void AdaptiveDialogFrame::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    // Content that has already taken the focus keeps it. Otherwise the first control that accepts
    // Tab gets it, and a text field found that way stays focused because the cast below yields
    // null.
    if (!isAncestorOf(QApplication::focusWidget())) {
        focusNextPrevChild(true);
        // No field to start in: the focus starts on the primary action, so
        // Enter accepts rather than pressing the first button of the row.
        auto* first = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
        if (first && _defaultButton && first != _defaultButton && _defaultButton->isEnabled() &&
            _defaultButton->isVisibleTo(this))
            _defaultButton->setFocus(Qt::OtherFocusReason);
    }
}

void AdaptiveDialogFrame::keyPressEvent(QKeyEvent* event) {
    const auto pressable = [this](QAbstractButton* b) { return b && b->isEnabled() && b->isVisibleTo(this); };
    // A usable cancel button is clicked even when the barrier may not dismiss the dialog. Esc is
    // accepted in either case, so it does not travel on to the parent widgets.
    if (event->key() == Qt::Key_Escape) {
        if (pressable(_cancelButton)) _cancelButton->click();
        else dismissByBarrier();
        event->accept();
        return;
    }
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The keypad's Enter carries KeypadModifier, which is masked out here; Ctrl+Enter or
    // Shift+Enter falls through to the base class.
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (pressable(_defaultButton)) {
            _defaultButton->click();
            event->accept();
            return;
        }
    }
    QFrame::keyPressEvent(event);
}

// Tab and Shift+Tab go round the dialog's own controls only.
bool AdaptiveDialogFrame::focusNextPrevChild(bool next) {
    QWidget* start = QApplication::focusWidget();
    // With the focus elsewhere, or nowhere, the search starts at the frame itself.
    if (!isAncestorOf(start)) start = this;
    QWidget* w = start;
    // Qt's focus chain runs through the whole window, so widgets outside the dialog are stepped
    // over until the walk is back at its start. The guard bounds the loop should it never get back
    // there.
    for (int guard = 0; guard < 10000; ++guard) {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        if (!w || w == start) break;
        if (isAncestorOf(w) && w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return false;
}

// ---- the layer ----

DialogLayer::DialogLayer(QWidget* window) : QWidget(window) {
    setObjectName(QString::fromLatin1(kLayerName));
    // The layer is not in any layout, so watching the window's events is how it learns of a new
    // size.
    window->installEventFilter(this);
    hide();
}

// Creates the layer on first use and leaves it owned by the window. `widget` must not be null.
DialogLayer& DialogLayer::of(QWidget* widget) {
    QWidget* window = widget->window();
    if (auto* layer = window->findChild<DialogLayer*>(QString::fromLatin1(kLayerName), Qt::FindDirectChildrenOnly))
        return *layer;
    return *new DialogLayer(window);
}

QList<AdaptiveDialogFrame*> DialogLayer::dialogs() const {
    QList<AdaptiveDialogFrame*> list;
    // isHidden() looks at the dialog's own state, so a dialog counts even while the layer around
    // it is not visible yet; isVisible() would miss it.
    for (QObject* child : children())
        if (auto* d = qobject_cast<AdaptiveDialogFrame*>(child); d && !d->isHidden()) list.append(d);
    return list;
}

AdaptiveDialogFrame* DialogLayer::topDialog() const {
    const auto list = dialogs();
    // raise() moves a widget to the end of its parent's child list, so the last entry is the one
    // drawn on top.
    return list.isEmpty() ? nullptr : list.last();
}

void DialogLayer::add(AdaptiveDialogFrame* dialog) {
    dialog->setParent(this);
    relayout();
    updateVisibility();
    dialog->show();
    dialog->raise();
    log.debug(QStringLiteral("[UI] Dialog shown: ") + (dialog->objectName().isEmpty()
                                                           ? QString::fromLatin1(dialog->metaObject()->className())
                                                           : dialog->objectName()));
}

void DialogLayer::relayout() {
    // The layer takes its new size first, because size() is what the dialogs are then placed in.
    setGeometry(QRect(QPoint(0, 0), parentWidget()->size()));
    for (AdaptiveDialogFrame* d : dialogs()) d->relayout(size());
}

void DialogLayer::updateVisibility() {
    const bool any = !dialogs().isEmpty();
    if (any) {
        raise();
        show();
        if (AdaptiveDialogFrame* top = topDialog()) top->raise();
    } else {
        // An empty layer left showing would keep the page dark and go on taking its mouse presses.
        hide();
    }
    update();
}

bool DialogLayer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) relayout();
    if (watched == parentWidget() && event->type() == QEvent::LayoutRequest) relayout();
    return QWidget::eventFilter(watched, event);
}

void DialogLayer::childEvent(QChildEvent* event) {
    QWidget::childEvent(event);
    if (event->type() == QEvent::ChildRemoved) {
        // Answered dialogs hide before they go; the next frame settles the rest.
        QMetaObject::invokeMethod(
            this, [this] { updateVisibility(); }, Qt::QueuedConnection);
    }
}

void DialogLayer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 138)); // black at 54 %
}

void DialogLayer::mousePressEvent(QMouseEvent* event) {
    // A press that the dialog's widgets ignore travels up to the layer too, so its position is
    // checked. With stacked dialogs, a press on a lower one counts as outside the top one and can
    // dismiss just that top one.
    if (AdaptiveDialogFrame* top = topDialog(); top && !top->geometry().contains(event->position().toPoint()))
        top->dismissByBarrier();
    event->accept();
}

} // namespace norbrel
