#include "norbrel/widgets/navigator.h"

#include "norbrel/utils/app_logger.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>

namespace norbrel {

namespace {

// Esc while a popup is open (a drop-down, a menu, a completer) is the
// popup's: accepting the override keeps every Esc shortcut of the window
// behind it quiet, and the key then goes to the popup, which closes. Popups
// coming and going are logged, for a flow driven from outside.
class PopupWatch : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide: {
            auto* popup = qobject_cast<QWidget*>(watched);
            if (popup && popup->isWindow() && popup->windowType() == Qt::Popup)
                log.debug((event->type() == QEvent::Show ? QStringLiteral("[UI] Popup shown: ")
                                                         : QStringLiteral("[UI] Popup closed: ")) +
                          QString::fromLatin1(popup->metaObject()->className()));
            return false;
        }
        case QEvent::ShortcutOverride: {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() != Qt::Key_Escape || !QApplication::activePopupWidget()) return false;
            key->accept();
            return true;
        }
        default: return false;
        }
    }
};

void installPopupWatch() {
    static QPointer<QObject> filter;
    if (filter || !qApp) return;
    filter = new PopupWatch(qApp);
    qApp->installEventFilter(filter);
}

// A page's main list: its rows (or cards) are what the keyboard starts on.
bool isList(const QWidget* w) {
    return qobject_cast<const QAbstractItemView*>(w) || qobject_cast<const QGraphicsView*>(w);
}

// A field to type into. Drop-downs and spin boxes are left out: an arrow key
// meant for the page would change their value.
bool isTextInput(const QWidget* w) {
    if (const auto* line = qobject_cast<const QLineEdit*>(w)) return !line->isReadOnly();
    if (const auto* text = qobject_cast<const QPlainTextEdit*>(w)) return !text->isReadOnly();
    if (const auto* text = qobject_cast<const QTextEdit*>(w)) return !text->isReadOnly();
    return false;
}

// The focus is busy where a page change must not take it from: a dialog over
// the window, or another window.
bool focusBusyOutside(const QWidget* pane) {
    const QWidget* focus = QApplication::focusWidget();
    if (!focus || !focus->isVisible() || pane->isAncestorOf(focus)) return false;
    if (focus->window() != pane->window()) return true;
    for (const QWidget* w = focus; w; w = w->parentWidget())
        if (qobject_cast<const AdaptiveDialogFrame*>(w)) return true;
    return false;
}

} // namespace

Navigator::Navigator(QWidget* parent) : QStackedWidget(parent) {
    setObjectName(QStringLiteral("navigator"));
    installPopupWatch();
}

Navigator::~Navigator() {
    for (auto& [page, result] : _results) result.complete();
}

Navigator* Navigator::of(const QWidget* widget) {
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto* navigator = qobject_cast<Navigator*>(w)) return navigator;
    return nullptr;
}

namespace {
// The name a page goes by in the log: its object name, else its class.
QString nameOf(const QObject* o) {
    return o->objectName().isEmpty() ? QString::fromLatin1(o->metaObject()->className()) : o->objectName();
}
} // namespace

void Navigator::announce() {
    // Where the user is, for the log: a flow driven from outside waits on it.
    if (QWidget* page = currentWidget()) log.debug(QStringLiteral("[UI] Page shown: ") + nameOf(page));
}

QWidget* Navigator::focusTarget(QWidget* page) {
    if (!page) return nullptr;
    if (QWidget* proxy = page->focusProxy()) {
        while (proxy->focusProxy()) proxy = proxy->focusProxy();
        return proxy;
    }
    // A page that holds a pane of its own (the home's sidebar layout) hands
    // the keyboard on to the page that pane shows.
    for (Navigator* inner : page->findChildren<Navigator*>())
        if (inner->isVisibleTo(page) && inner->currentWidget()) return focusTarget(inner->currentWidget());
    // In Tab order, the first list, else the first field that takes the keyboard.
    for (const auto wanted : {isList, isTextInput}) {
        for (QWidget* w = page->nextInFocusChain(); w && w != page; w = w->nextInFocusChain()) {
            if (!page->isAncestorOf(w) || !(w->focusPolicy() & Qt::TabFocus) || w->focusProxy()) continue;
            if (w->isEnabled() && w->isVisibleTo(page) && wanted(w)) return w;
        }
    }
    return page;
}

void Navigator::focusPage(QWidget* page) {
    if (QWidget* target = focusTarget(page)) target->setFocus(Qt::OtherFocusReason);
}

void Navigator::enter(QWidget* page) {
    if (!page || !isVisible() || focusBusyOutside(this)) return;
    focusPage(page);
}

void Navigator::setRootPage(QWidget* page) {
    while (count() > 0) {
        QWidget* old = widget(count() - 1);
        removeWidget(old);
        if (auto it = _results.find(old); it != _results.end()) {
            it->second.complete();
            _results.erase(it);
        }
        _guards.erase(old);
        old->deleteLater();
    }
    addWidget(page);
    setCurrentWidget(page);
    enter(page);
    Q_EMIT pagesChanged();
    announce();
}

QCoro::Task<QVariant> Navigator::push(QWidget* page) {
    AwaitableResult result;
    _results[page] = result;
    addWidget(page);
    setCurrentWidget(page);
    enter(page);
    Q_EMIT pagesChanged();
    announce();
    auto wait = result.wait();
    QVariant value = co_await wait;
    co_return value;
}

void Navigator::pushPage(QWidget* page) {
    addWidget(page);
    setCurrentWidget(page);
    enter(page);
    Q_EMIT pagesChanged();
    announce();
}

void Navigator::pop(QVariant result) {
    if (!canPop()) return;
    QWidget* top = widget(count() - 1);
    QWidget* below = widget(count() - 2);
    // The page below is shown, and takes the keyboard, before the top one
    // goes: a focus set free by hiding the top page would pass on to the next
    // widget of the window, which lies beside the pane (the sidebar's pin).
    setCurrentWidget(below);
    enter(below);
    removeWidget(top);
    if (auto it = _results.find(top); it != _results.end()) {
        it->second.complete(std::move(result));
        _results.erase(it);
    }
    _guards.erase(top);
    top->deleteLater();
    Q_EMIT pagesChanged();
    announce();
}

QCoro::Task<void> Navigator::requestPop(QVariant result) {
    if (!canPop()) co_return;
    QPointer<Navigator> self(this);
    QPointer<QWidget> page = topPage();
    const auto guard = _guards.find(page.data());
    if (guard != _guards.end()) {
        if (_asking) co_return;
        _asking = true;
        const LeaveGuard ask = guard->second;
        const bool leave = co_await ask();
        if (!self) co_return;
        _asking = false;
        // Saving may have closed the page itself already.
        if (!leave || !page || topPage() != page) co_return;
    }
    pop(std::move(result));
}

void Navigator::setLeaveGuard(QWidget* page, LeaveGuard guard) {
    if (!page) return;
    if (guard) _guards[page] = std::move(guard);
    else _guards.erase(page);
}

QCoro::Task<bool> Navigator::mayLeave() {
    if (_guards.empty()) co_return true;
    if (_asking) co_return false;
    QPointer<Navigator> self(this);
    _asking = true;
    bool leave = true;
    for (int i = count() - 1; i > 0 && leave; --i) {
        QPointer<QWidget> page = widget(i);
        const auto guard = _guards.find(page.data());
        if (guard == _guards.end()) continue;
        const LeaveGuard ask = guard->second;
        leave = co_await ask();
        if (!self) co_return false;
        // A page that saved may have closed itself; the loop goes on below it.
        i = std::min(i, count());
    }
    _asking = false;
    co_return leave;
}

bool Navigator::guardsWindow(QWidget* window) {
    if (!window) return false;
    for (Navigator* navigator : window->findChildren<Navigator*>())
        if (navigator->hasLeaveGuard()) return true;
    return false;
}

QCoro::Task<bool> Navigator::mayCloseWindow(QWidget* window) {
    if (!window) co_return true;
    QList<QPointer<Navigator>> navigators;
    for (Navigator* navigator : window->findChildren<Navigator*>()) navigators << navigator;
    for (const QPointer<Navigator>& navigator : navigators) {
        if (!navigator) continue;
        const bool mayLeave = co_await navigator->mayLeave();
        if (!mayLeave) co_return false;
    }
    co_return true;
}

void Navigator::setMenuHandler(std::function<void()> handler) { _menuHandler = std::move(handler); }

void Navigator::triggerMenu() const {
    if (_menuHandler) _menuHandler();
}

void Navigator::keyPressEvent(QKeyEvent* event) {
    // Alt+Left and the Back key go back, as in a browser, and Esc leaves a
    // pushed page; never past the first page, and each asks the page's guard.
    const bool escape = event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && canPop();
    if ((event->key() == Qt::Key_Left && event->modifiers() == Qt::AltModifier) || event->key() == Qt::Key_Back ||
        escape) {
        requestPop();
        event->accept();
        return;
    }
    QStackedWidget::keyPressEvent(event);
}

} // namespace norbrel
