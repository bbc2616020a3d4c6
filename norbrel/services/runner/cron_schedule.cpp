#include "norbrel/services/runner/cron_schedule.h"

namespace norbrel {

CronError::CronError(const QString& message) : std::runtime_error(message.toStdString()) {}

mcp_core::DateTime nextCronFire(const QString& cron, std::optional<mcp_core::DateTime>) {
    throw CronError(QStringLiteral("Cron schedules cannot be evaluated yet: ") + cron);
}

} // namespace norbrel
