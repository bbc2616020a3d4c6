#include "norbrel/widgets/navigator.h"

#include "norbrel/utils/app_logger.h"

#include <QKeyEvent>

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
    top->deleteLater();
    Q_EMIT pagesChanged();
    announce();
}

void Navigator::setMenuHandler(std::function<void()> handler) { _menuHandler = std::move(handler); }

void Navigator::triggerMenu() const {
    if (_menuHandler) _menuHandler();
}

void Navigator::keyPressEvent(QKeyEvent* event) {
    // Alt+Left and the Back key go back, as in a browser; never past the first page.
    if ((event->key() == Qt::Key_Left && event->modifiers() == Qt::AltModifier) || event->key() == Qt::Key_Back) {
        pop();
        event->accept();
        return;
    }
    QStackedWidget::keyPressEvent(event);
}

} // namespace norbrel
