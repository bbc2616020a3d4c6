#include "norbrel/widgets/navigator.h"

#include "norbrel/utils/app_logger.h"

#include <QKeyEvent>
#include <QPointer>

namespace norbrel {

Navigator::Navigator(QWidget* parent) : QStackedWidget(parent) { setObjectName(QStringLiteral("navigator")); }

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
    Q_EMIT pagesChanged();
    announce();
}

QCoro::Task<QVariant> Navigator::push(QWidget* page) {
    AwaitableResult result;
    _results[page] = result;
    addWidget(page);
    setCurrentWidget(page);
    page->setFocus();
    Q_EMIT pagesChanged();
    announce();
    auto wait = result.wait();
    QVariant value = co_await wait;
    co_return value;
}

void Navigator::pushPage(QWidget* page) {
    addWidget(page);
    setCurrentWidget(page);
    Q_EMIT pagesChanged();
    announce();
}

void Navigator::pop(QVariant result) {
    if (!canPop()) return;
    QWidget* top = widget(count() - 1);
    removeWidget(top);
    setCurrentWidget(widget(count() - 1));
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
        if (!co_await navigator->mayLeave()) co_return false;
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
