#include "norbrel/providers/active_task_provider.h"

#include <memory>

namespace norbrel {

namespace {
std::unique_ptr<ActiveTaskNotifier>& slot() {
    static std::unique_ptr<ActiveTaskNotifier> notifier;
    return notifier;
}
} // namespace

ActiveTaskNotifier& ActiveTaskNotifier::instance() {
    if (!slot()) slot() = std::make_unique<ActiveTaskNotifier>();
    return *slot();
}

void ActiveTaskNotifier::resetInstance() { slot().reset(); }

void ActiveTaskNotifier::clearTask() {
    _hasTask = false;
    Q_EMIT changed();
}

} // namespace norbrel
