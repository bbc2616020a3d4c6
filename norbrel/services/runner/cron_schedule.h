#pragma once
// When a schedule fires next: the five-field cron subset of task and agent
// schedules, in the machine's local time.
//
// Declared here for its callers; the scheduler fills in the cron rules. Until
// then every text is one that cannot be evaluated.

#include "mcp_core/utils/date_time.h"

#include <QString>

#include <optional>
#include <stdexcept>

namespace norbrel {

class CronError : public std::runtime_error {
public:
    explicit CronError(const QString& message);
};

// The first fire time of `cron` after `from` (now when not given). Throws
// CronError for a text it cannot read.
mcp_core::DateTime nextCronFire(const QString& cron, std::optional<mcp_core::DateTime> from = std::nullopt);

} // namespace norbrel
