/*
 * Stores a cron text with its retry settings and estimates how often it fires. The text is kept as
 * given and not checked on reading; the estimate matches its fields against a few known shapes and
 * falls back to a day.
 */
#include "norbrel_api/models/execution_plan.h"

#include "norbrel_api/models/json_support.h"

#include <QRegularExpression>

namespace norbrel_api {

namespace json = mcp_core::json;
using mcp_core::Json;

namespace {

bool isStar(const QString& f) { return f == QLatin1String("*"); }

bool isNumber(const QString& f) {
    if (f.isEmpty()) return false;
    for (QChar c : f)
        if (c < '0' || c > '9') return false;
    return true;
}

// "*/N" with an integer N > 0; nullopt otherwise.
std::optional<std::int64_t> stepOf(const QString& f) {
    if (!f.startsWith(QLatin1String("*/"))) return std::nullopt;
    const QString n = f.mid(2);
    // At most nine digits are accepted, so the conversion cannot overflow, nor can the later
    // multiplication by 60.
    if (!isNumber(n) || n.size() > 9) return std::nullopt;
    const std::int64_t v = n.toLongLong();
    if (v <= 0) return std::nullopt;
    return v;
}

// Several values: a list ("1,3,5") or a range ("1-5").
bool isListOrRange(const QString& f) { return f.contains(QLatin1Char(',')) || f.contains(QLatin1Char('-')); }

// A list or range of plain numbers only ("8,12,18", "9-17").
bool isNumericListOrRange(const QString& f) {
    if (!isListOrRange(f)) return false;
    for (QChar c : f)
        if (!(c.isDigit() || c == ',' || c == '-')) return false;
    return true;
}

} // namespace

ExecutionPlan::ExecutionPlan(QString cronExpression, Options options)
    : _cron(std::move(cronExpression)), _o(std::move(options)) {}

std::int64_t ExecutionPlan::intervalMinutesOf(const QString& cronExpression) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList fields = cronExpression.trimmed().split(blanks, Qt::SkipEmptyParts);
    // Covers an empty text and "@manual", which have fewer than five fields. Fields after the
    // fifth are ignored.
    if (fields.size() < 5) return 1440;
    const QString &m = fields[0], &h = fields[1], &dom = fields[2], &mon = fields[3], &dow = fields[4];

    if (auto n = stepOf(m); n && isStar(h) && isStar(dom) && isStar(mon) && isStar(dow)) return *n;
    if (isStar(m) && isStar(h) && isStar(dom) && isStar(mon) && isStar(dow)) return 1;
    // The schedule picker writes the hourly forms with the chosen minute, so any
    // plain minute counts, not only 0.
    if (isNumber(m) && isStar(h) && isStar(dom) && isStar(mon) && isStar(dow)) return 60;
    if (auto n = stepOf(h); isNumber(m) && n && isStar(dom) && isStar(mon) && isStar(dow)) return 60 * *n;
    // "0 9 * * 1" gives 10080, seven days of 1440 minutes; "0 9 * * 1-5" gives 1440.
    if (m == QLatin1String("0") && isStar(dom) && isStar(mon) && !isStar(dow) && !dow.contains(QLatin1Char('/')))
        return isListOrRange(dow) ? 1440 : 10080; // several days a week fire at least daily
    // 43800 is an average month, 365 * 1440 / 12. Several days or a step in the month may be
    // adjacent, hence the daily value.
    if (m == QLatin1String("0") && !isStar(dom) && isStar(mon) && isStar(dow))
        return (isListOrRange(dom) || dom.contains(QLatin1Char('/'))) ? 1440 : 43800;
    if (isNumber(m) && isStar(dom) && isStar(mon) && isStar(dow)) {
        if (isNumber(h)) return 1440;
        // Listed hours may be neighbours, as in "0 9-17 * * *", so the shortest gap of one hour is
        // used even for "0 8,12,18 * * *".
        if (isNumericListOrRange(h)) return 60; // several hours a day
    }
    // Other shapes end here, for instance "30 9 * * 1", because the weekly case above takes minute
    // 0 only.
    return 1440;
}

Json ExecutionPlan::toJson() const {
    Json j = Json::object();
    j["cron_expression"] = json::text(_cron);
    j["timezone"] = json::optText(_o.timezone);
    j["schedule_hint"] = json::optText(_o.scheduleHint);
    j["retry_on_failure"] = _o.retryOnFailure;
    j["max_retries"] = _o.maxRetries;
    j["retry_delay_minutes"] = _o.retryDelayMinutes;
    j["execute_immediately"] = _o.executeImmediately;
    return j;
}

ExecutionPlan ExecutionPlan::fromJson(const Json& j) {
    detail::requireRecord(j, "execution_plan");
    // The only required key; the fallbacks below repeat the defaults of ExecutionPlanOptions and
    // must change together with them.
    QString cron = json::requiredText(j, "cron_expression");
    Options o;
    o.timezone = json::optionalText(j, "timezone");
    o.scheduleHint = json::optionalText(j, "schedule_hint");
    o.retryOnFailure = json::boolOr(j, "retry_on_failure", false);
    o.maxRetries = json::integerOr(j, "max_retries", 3);
    o.retryDelayMinutes = json::integerOr(j, "retry_delay_minutes", 15);
    o.executeImmediately = json::boolOr(j, "execute_immediately", false);
    return ExecutionPlan(std::move(cron), std::move(o));
}

} // namespace norbrel_api
