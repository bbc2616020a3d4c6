/*
 * Maps screen names to factories and opens a screen by name. openRegisteredScreen builds the
 * widget through the registry first, and the widget's type then picks the route: a dialog frame
 * runs over the window, any other widget goes onto the navigator. Either way the coroutine is
 * suspended until the answer comes back.
 */
#include "norbrel/widgets/screen_registry.h"

#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "norbrel/widgets/navigator.h"

#include <QPointer>

#include <memory>

namespace norbrel {

namespace {
// Built on first use, so a registration made during static initialisation finds the slot ready.
std::unique_ptr<ScreenRegistry>& slot() {
    static std::unique_ptr<ScreenRegistry> registry;
    return registry;
}
} // namespace

ScreenRegistry& ScreenRegistry::instance() {
    if (!slot()) slot() = std::make_unique<ScreenRegistry>();
    return *slot();
}

void ScreenRegistry::resetInstance() { slot().reset(); }

void ScreenRegistry::registerScreen(const QString& name, Factory factory) { _factories[name] = std::move(factory); }

void ScreenRegistry::unregisterScreen(const QString& name) { _factories.erase(name); }

bool ScreenRegistry::contains(const QString& name) const { return _factories.count(name) > 0; }

QStringList ScreenRegistry::names() const {
    QStringList out;
    for (const auto& [name, factory] : _factories) out << name;
    return out;
}

QWidget* ScreenRegistry::create(const QString& name, const ScreenArgs& args, QWidget* parent) const {
    const auto it = _factories.find(name);
    // An empty factory also yields nullptr, though contains() and names() still report its name.
    if (it == _factories.end() || !it->second) return nullptr;
    return it->second(args, parent);
}

QCoro::Task<QVariant> openRegisteredScreen(QWidget* context, QString name, ScreenArgs args) {
    if (!context) co_return QVariant();
    Navigator* navigator = Navigator::of(context);
    // Without a navigator the window is the parent, so a dialog can still open.
    QWidget* parent = navigator ? static_cast<QWidget*>(navigator) : context->window();
    QWidget* made = ScreenRegistry::instance().create(name, args, parent);
    if (!made) co_return QVariant();
    if (auto* dialog = qobject_cast<AdaptiveDialogFrame*>(made)) {
        auto asking = AdaptiveDialogFrame::exec(context, dialog);
        const QVariant answer = co_await asking;
        co_return answer;
    }
    if (!navigator) {
        // Nothing will show or close this page now, so it is deleted here.
        delete made;
        co_return QVariant();
    }
    auto pushing = navigator->push(made);
    const QVariant answer = co_await pushing;
    co_return answer;
}

} // namespace norbrel
