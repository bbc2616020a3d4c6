#include "mcp_core/utils/date_time.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <chrono>
#include <stdexcept>
#include <string>

namespace mcp_core {

namespace {
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}
std::int64_t floorMod(std::int64_t a, std::int64_t b) {
    // Not a - floorDiv(a, b) * b: that product leaves the range at its lower end.
    std::int64_t r = a % b;
    if (r != 0 && ((r < 0) != (b < 0))) r += b;
    return r;
}

// The microseconds of `ms` milliseconds and `subMs` (0..999) more, or nullopt
// when they do not fit: a far date is refused instead of wrapping around.
std::optional<std::int64_t> microsOf(std::int64_t ms, int subMs) {
    std::int64_t us = 0;
    // Near the lower end the product alone can leave the range that the sum is in.
    if (ms < 0 && subMs > 0) {
        if (__builtin_mul_overflow(ms + 1, 1000, &us) || __builtin_add_overflow(us, subMs - 1000, &us))
            return std::nullopt;
        return us;
    }
    if (__builtin_mul_overflow(ms, 1000, &us) || __builtin_add_overflow(us, subMs, &us)) return std::nullopt;
    return us;
}

std::int64_t microsOrThrow(std::int64_t ms, const char* what) {
    if (auto us = microsOf(ms, 0)) return *us;
    throw std::out_of_range(std::string(what) + ": outside the range of microseconds since the epoch");
}

QString pad(int v, int width) { return QString::number(v).rightJustified(width, QLatin1Char('0')); }
QString yearText(int y) {
    if (y >= 0 && y <= 9999) return pad(y, 4);
    return (y < 0 ? QStringLiteral("-") : QStringLiteral("+")) + pad(std::abs(y), 6);
}
} // namespace

DateTime DateTime::now() {
    using namespace std::chrono;
    auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return {static_cast<std::int64_t>(us), false};
}
DateTime DateTime::nowUtc() { return now().toUtc(); }

DateTime DateTime::fromMicrosSinceEpoch(std::int64_t us, bool utc) { return {us, utc}; }
DateTime DateTime::fromMillisSinceEpoch(std::int64_t ms, bool utc) {
    return {microsOrThrow(ms, "DateTime::fromMillisSinceEpoch"), utc};
}

std::optional<DateTime> DateTime::fromFields(int year, int month, int day, int hour, int minute, int second,
                                             int microsecond, bool utc) {
    QDate d(year, month, day);
    if (!d.isValid() || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
        microsecond < 0 || microsecond > 999999)
        return std::nullopt;
    QDateTime qdt(d, QTime(hour, minute, second, microsecond / 1000), utc ? Qt::UTC : Qt::LocalTime);
    if (!qdt.isValid()) return std::nullopt;
    const auto us = microsOf(qdt.toMSecsSinceEpoch(), microsecond % 1000);
    if (!us) return std::nullopt;
    return DateTime(*us, utc);
}

DateTime DateTime::fromQDateTime(const QDateTime& dt) {
    return {microsOrThrow(dt.toMSecsSinceEpoch(), "DateTime::fromQDateTime"), dt.timeSpec() == Qt::UTC};
}

std::int64_t DateTime::millisSinceEpoch() const { return floorDiv(_us, 1000); }

QDateTime DateTime::toQDateTime() const {
    return QDateTime::fromMSecsSinceEpoch(millisSinceEpoch(), _utc ? Qt::UTC : Qt::LocalTime);
}

DateTime::Fields DateTime::fields() const {
    QDateTime q = toQDateTime();
    QDate d = q.date();
    QTime t = q.time();
    int us = static_cast<int>(floorMod(_us, 1000));
    return {d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec(), us, d.dayOfWeek()};
}

QString DateTime::toIso8601() const {
    Fields f = fields();
    QString s = yearText(f.year) + QLatin1Char('-') + pad(f.month, 2) + QLatin1Char('-') + pad(f.day, 2) +
                QLatin1Char('T') + pad(f.hour, 2) + QLatin1Char(':') + pad(f.minute, 2) + QLatin1Char(':') +
                pad(f.second, 2) + QLatin1Char('.') + pad(f.millisecond, 3);
    if (f.microsecond != 0) s += pad(f.microsecond, 3);
    if (_utc) s += QLatin1Char('Z');
    return s;
}

std::optional<DateTime> DateTime::parse(const QString& text) {
    static const QRegularExpression re(QStringLiteral(
        R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[ T](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?\z)"));
    auto m = re.match(text);
    if (!m.hasMatch()) return std::nullopt;
    auto num = [&](int i) { return m.captured(i).isEmpty() ? 0 : m.captured(i).toInt(); };
    int year = m.captured(1).toInt();
    int month = num(2), day = num(3), hour = num(4), minute = num(5), second = num(6);
    int micro = 0;
    if (!m.captured(7).isEmpty()) {
        // Digits past the sixth are beyond what the value holds.
        QString frac = m.captured(7).left(6).leftJustified(6, QLatin1Char('0'));
        micro = frac.toInt();
    }
    const bool zoned = !m.captured(8).isEmpty();
    auto base = fromFields(year, month, day, hour, minute, second, micro, zoned);
    if (!base) return std::nullopt;
    if (!zoned) return base;
    if (!m.captured(9).isEmpty()) {
        int offMin = num(10) * 60 + num(11);
        if (num(10) > 23 || num(11) > 59) return std::nullopt;
        std::int64_t sign = m.captured(9) == QLatin1String("-") ? -1 : 1;
        // A local clock ahead of UTC means the instant is earlier.
        std::int64_t us = 0;
        if (__builtin_sub_overflow(base->_us, sign * offMin * 60LL * 1000000LL, &us)) return std::nullopt;
        return DateTime(us, true);
    }
    return base;
}

} // namespace mcp_core
