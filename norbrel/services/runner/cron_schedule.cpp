#include "norbrel/services/runner/cron_schedule.h"

#include "mcp_core/utils/clock.h"

#include <QDate>
#include <QRegularExpression>
#include <QStringList>

#include <cstdint>

namespace norbrel {

using mcp_core::DateTime;

CronError::CronError(const QString& message) : std::runtime_error(message.toStdString()) {}

namespace {

constexpr std::int64_t kDaySecs = 24 * 3600;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
std::int64_t floorMod(std::int64_t a, std::int64_t b) { return a - floorDiv(a, b) * b; }

bool isStar(const QString& field) { return field == QLatin1String("*"); }

// A whole decimal number with an optional sign; nothing for any other text
// (and for one too large for an int).
std::optional<int> integerOf(const QString& text) {
    static const QRegularExpression number(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    if (!number.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok) return std::nullopt;
    return value;
}

// "*/N": N, or 1 when it is missing or unreadable; nothing for a field that is no step.
std::optional<int> stepOf(const QString& field) {
    if (!field.startsWith(QLatin1String("*/"))) return std::nullopt;
    return integerOf(field.mid(2)).value_or(1);
}

int checkedStep(int step, const QString& cron) {
    if (step <= 0) throw CronError(QStringLiteral("Invalid step in cron expression: ") + cron);
    return step;
}

// The local time of `minuteOfDay` on `date`. A wall time that does not exist
// (skipped by a change to daylight-saving time) gives the first minute after
// it that does.
std::optional<DateTime> wallTime(const QDate& date, int minuteOfDay) {
    for (int k = 0; k < 24 * 60; ++k) {
        const int total = minuteOfDay + k;
        const QDate day = date.addDays(total / 1440);
        const int hour = (total % 1440) / 60, minute = total % 60;
        if (!day.isValid()) return std::nullopt;
        const auto candidate = DateTime::fromFields(day.year(), day.month(), day.day(), hour, minute);
        if (!candidate) continue;
        const auto sameWallTime = [&](const DateTime& t) {
            const auto f = t.fields();
            return f.year == day.year() && f.month == day.month() && f.day == day.day() && f.hour == hour &&
                   f.minute == minute;
        };
        if (!sameWallTime(*candidate)) continue;
        // A wall time that happens twice (the hour repeated when summer time
        // ends) is the first of the two, whichever the system's conversion chose.
        const DateTime earlier = candidate->addSecs(-3600);
        return sameWallTime(earlier) ? earlier : *candidate;
    }
    return std::nullopt;
}

// A local date-time from fields that may overflow, normalised as calendar
// arithmetic: hour 24 is the next day, day 31 of a 30-day month the 1st of
// the next, day 0 the last of the previous, month 13 January of the next year.
std::optional<DateTime> buildLocal(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                                   std::int64_t minute) {
    const std::int64_t k = month - 1;
    year += floorDiv(k, 12);
    month = floorMod(k, 12) + 1;
    const std::int64_t total = hour * 60 + minute;
    const std::int64_t extraDays = floorDiv(total, 1440);
    if (year < -9999 || year > 9999) return std::nullopt;
    const QDate first(static_cast<int>(year), static_cast<int>(month), 1);
    if (!first.isValid()) return std::nullopt;
    const QDate date = first.addDays(day - 1 + extraDays);
    if (!date.isValid()) return std::nullopt;
    return wallTime(date, static_cast<int>(floorMod(total, 1440)));
}

// `days` calendar days after `at`'s local date, at `at`'s wall time.
std::optional<DateTime> addCalendarDays(const DateTime& at, int days, int hour, int minute) {
    const auto f = at.fields();
    return buildLocal(f.year, f.month, std::int64_t(f.day) + days, hour, minute);
}

bool laterThan(const std::optional<DateTime>& candidate, const DateTime& from) {
    return candidate && candidate->isAfter(from);
}

} // namespace

std::set<int> _parseDowSet(const QString& field) {
    std::set<int> days;
    const auto add = [&](std::int64_t value) { days.insert(static_cast<int>(floorMod(value, 7))); };
    for (const QString& raw : field.split(QLatin1Char(','))) {
        const QString item = raw.trimmed();
        if (item.isEmpty()) continue;
        if (!item.contains(QLatin1Char('-'))) {
            if (auto v = integerOf(item)) add(*v);
            continue;
        }
        const QStringList parts = item.split(QLatin1Char('-'));
        if (parts.size() != 2) continue;
        const auto a = integerOf(parts[0]), b = integerOf(parts[1]);
        if (!a || !b) continue;
        // A range covers at most one week of distinct days.
        const std::int64_t last = std::min<std::int64_t>(*b, std::int64_t(*a) + 6);
        for (std::int64_t v = *a; v <= last; ++v) add(v);
    }
    return days;
}

bool isUnscheduledCron(const QString& cron) {
    const QString text = cron.trimmed();
    return text.isEmpty() || text.compare(QLatin1String("@manual"), Qt::CaseInsensitive) == 0;
}

namespace {

// The shape of a text as the rules below read it; which rule fires, with its numbers.
struct CronShape {
    enum Kind { everyNMinutes, hourlyAt, everyNHours, weekly, monthly, daily } kind = daily;
    int step = 1;
    int minute = 0;
    int hour = 0;
    int dayOfMonth = 1;
    std::set<int> days;
};

// Nothing for a text that takes the one-day fallback. A step of zero or less
// is read as written; the caller decides what it means.
std::optional<CronShape> readShape(const QString& text) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList fields = text.trimmed().split(blanks, Qt::SkipEmptyParts);
    if (fields.size() < 5) return std::nullopt;
    const QString &m = fields[0], &h = fields[1], &dom = fields[2], &dow = fields[4];
    CronShape shape;
    if (auto n = stepOf(m); n && isStar(h) && isStar(dom) && isStar(dow)) {
        shape.kind = CronShape::everyNMinutes;
        shape.step = *n;
        return shape;
    }
    const auto minute = integerOf(m);
    if (!minute) return std::nullopt;
    shape.minute = *minute;
    if (isStar(h) && isStar(dom) && isStar(dow)) {
        shape.kind = CronShape::hourlyAt;
        return shape;
    }
    if (auto n = stepOf(h); n && isStar(dom) && isStar(dow)) {
        shape.kind = CronShape::everyNHours;
        shape.step = *n;
        return shape;
    }
    const auto hour = integerOf(h);
    if (!hour) return std::nullopt;
    shape.hour = *hour;
    if (isStar(dom) && !isStar(dow) && !dow.contains(QLatin1Char('/'))) {
        shape.days = _parseDowSet(dow);
        if (!shape.days.empty()) {
            shape.kind = CronShape::weekly;
            return shape;
        }
    }
    if (!isStar(dom) && isStar(dow)) {
        if (const auto day = integerOf(dom)) {
            shape.kind = CronShape::monthly;
            shape.dayOfMonth = *day;
            return shape;
        }
    }
    // Also every combination the rules above did not take.
    shape.kind = CronShape::daily;
    return shape;
}

bool usesStep(const CronShape& shape) {
    return shape.kind == CronShape::everyNMinutes || shape.kind == CronShape::everyNHours;
}

} // namespace

bool isKnownCronShape(const QString& cron) {
    const auto shape = readShape(cron);
    return shape && (!usesStep(*shape) || shape->step > 0);
}

DateTime nextCronFire(const QString& cron, std::optional<DateTime> fromArg) {
    const DateTime from = (fromArg ? *fromArg : mcp_core::Clock::instance().now()).toLocal();
    const DateTime fallback = from.addSecs(kDaySecs);
    const QString text = cron.trimmed();
    const auto shape = readShape(text);
    if (!shape) return fallback;
    if (usesStep(*shape)) checkedStep(shape->step, text);
    const auto f = from.fields();

    switch (shape->kind) {
    case CronShape::everyNMinutes: {
        // On a grid counted from the epoch.
        const std::int64_t step = shape->step;
        const std::int64_t minutes = floorDiv(from.millisSinceEpoch(), 60000);
        return DateTime::fromMillisSinceEpoch((floorDiv(minutes, step) + 1) * step * 60000);
    }
    case CronShape::hourlyAt: {
        const auto candidate = buildLocal(f.year, f.month, f.day, f.hour, shape->minute);
        if (!candidate) return fallback;
        return candidate->isAfter(from) ? *candidate : candidate->addSecs(3600);
    }
    case CronShape::everyNHours: {
        // Hours counted from `from`'s midnight.
        for (int i = 0; i < 48; ++i) {
            const auto candidate = buildLocal(f.year, f.month, f.day, std::int64_t(f.hour) + i, shape->minute);
            if (!laterThan(candidate, from)) continue;
            if ((f.hour + i) % shape->step == 0) return *candidate;
        }
        return fallback;
    }
    case CronShape::weekly:
        for (int i = 0; i < 14; ++i) {
            const auto candidate = addCalendarDays(from, i, shape->hour, shape->minute);
            if (laterThan(candidate, from) && shape->days.count(candidate->fields().weekday % 7)) return *candidate;
        }
        break;
    case CronShape::monthly:
        for (int i = 0; i <= 12; ++i) {
            const std::int64_t k = std::int64_t(f.month) + i - 1;
            const auto candidate = buildLocal(f.year + floorDiv(k, 12), floorMod(k, 12) + 1, shape->dayOfMonth,
                                              shape->hour, shape->minute);
            if (laterThan(candidate, from)) return *candidate;
        }
        return fallback;
    case CronShape::daily: break;
    }

    const auto today = addCalendarDays(from, 0, shape->hour, shape->minute);
    if (laterThan(today, from)) return *today;
    const auto tomorrow = addCalendarDays(from, 1, shape->hour, shape->minute);
    return laterThan(tomorrow, from) ? *tomorrow : fallback;
}

} // namespace norbrel
