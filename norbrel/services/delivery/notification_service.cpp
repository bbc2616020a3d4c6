#include "norbrel/services/delivery/notification_service.h"

#include "norbrel/utils/app_logger.h"

#include <memory>

namespace norbrel {

namespace {
std::unique_ptr<NotificationService>& slot() {
    static std::unique_ptr<NotificationService> service;
    return service;
}
} // namespace

NotificationService& NotificationService::instance() {
    if (!slot()) slot() = std::make_unique<NotificationService>();
    return *slot();
}

void NotificationService::resetInstance() { slot().reset(); }

QCoro::Task<void> NotificationService::initialize() {
    _initialized = true;
    co_return;
}

QCoro::Task<void> NotificationService::showTaskResult(QString body, bool success, QString title) {
    Q_UNUSED(success);
    log.info(QStringLiteral("[NotificationService] skipped (unsupported platform)  \u2014 ") + title +
             QStringLiteral(": ") + body);
    co_return;
}

} // namespace norbrel
