#pragma once
// The schedule of a task, or of an agent that runs on its own schedule.

#include "mcp_core/utils/json_fwd.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace norbrel_api {

struct ExecutionPlanOptions {
    std::optional<QString> timezone;     // carried, not interpreted
    std::optional<QString> scheduleHint; // the readable text beside the cron text
    bool retryOnFailure = false;
    std::int64_t maxRetries = 3;
    std::int64_t retryDelayMinutes = 15;
    bool executeImmediately = false;

    bool operator==(const ExecutionPlanOptions&) const = default;
};

class ExecutionPlan {
public:
    using Options = ExecutionPlanOptions;

    // A five-field cron text; "@manual" or an empty text: started only by hand.
    explicit ExecutionPlan(QString cronExpression, Options options = {});

    const QString& cronExpression() const { return _cron; }
    const std::optional<QString>& timezone() const { return _o.timezone; }
    const std::optional<QString>& scheduleHint() const { return _o.scheduleHint; }
    bool retryOnFailure() const { return _o.retryOnFailure; }
    std::int64_t maxRetries() const { return _o.maxRetries; }
    std::int64_t retryDelayMinutes() const { return _o.retryDelayMinutes; }
    bool executeImmediately() const { return _o.executeImmediately; }
    const Options& options() const { return _o; }

    // The nominal minutes between two fires; never more than the real
    // spacing of the forms the schedule picker writes. 1440 for anything unknown.
    std::int64_t intervalMinutes() const { return intervalMinutesOf(_cron); }
    static std::int64_t intervalMinutesOf(const QString& cronExpression);

    mcp_core::Json toJson() const;
    // Throws mcp_core::JsonReadError.
    static ExecutionPlan fromJson(const mcp_core::Json& json);

    bool operator==(const ExecutionPlan&) const = default;

private:
    QString _cron;
    Options _o;
};

} // namespace norbrel_api
