#include "norbrel/widgets/screen_registry.h"

#include <memory>

namespace norbrel {

namespace {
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

QWidget* ScreenRegistry::create(const QString& name, const ScreenArgs& args, QWidget* parent) const {
    const auto it = _factories.find(name);
    if (it == _factories.end() || !it->second) return nullptr;
    return it->second(args, parent);
}

} // namespace norbrel
