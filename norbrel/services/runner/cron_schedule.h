#pragma once
// When a schedule fires next: the five-field cron subset of task and agent
// schedules, in the machine's local time.
//
// Only the shapes the schedule picker writes are understood (every N minutes,
// hourly at a minute, every N hours, daily, weekly on chosen days, monthly on
// one day); every other text fires one day after the start time, so there is
// always a next fire time. The month field is never looked at.

#include "mcp_core/utils/date_time.h"

#include <QString>

#include <optional>
#include <set>
#include <stdexcept>

namespace norbrel {

class CronError : public std::runtime_error {
public:
    explicit CronError(const QString& message);
};

// The first fire time of `cron` strictly after `from` (the Clock's now when
// not given), as local time. Daily, weekly and monthly shapes count calendar
// days, so a wall time stays the same across a change of daylight-saving
// time; a wall time that does not exist that day fires at the first minute
// after it that does. Throws CronError for a step of zero or less.
mcp_core::DateTime nextCronFire(const QString& cron, std::optional<mcp_core::DateTime> from = std::nullopt);

// The days of a day-of-week field, 0 (Sunday) to 6: a list of numbers and
// ranges "a-b", each reduced modulo 7 (so 7 is Sunday too); items of any other
// form are ignored.
std::set<int> _parseDowSet(const QString& field);

// Whether `cron` has one of the shapes nextCronFire reads (it answers any
// other text with the one-day fallback), with a step of 1 or more where the
// shape has one. Fields after the fifth are ignored, as nextCronFire does.
bool isKnownCronShape(const QString& cron);

// A schedule that means "run only by hand": empty or "@manual" (any case)
// after trimming. The schedulers arm nothing for it.
bool isUnscheduledCron(const QString& cron);

} // namespace norbrel
