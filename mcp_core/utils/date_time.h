#pragma once
// A point in time with microsecond precision that remembers whether it is
// meant as local time or as UTC; the ISO-8601 texts of every stored record
// are written and read through it.

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace mcp_core {

class DateTime {
public:
    DateTime() = default; // the epoch, local

    static DateTime now(); // local
    static DateTime nowUtc();
    // Every instant whose microseconds since the epoch fit in 64 bits, roughly the
    // years -290308 to 294247; nothing outside that range is ever computed.
    static DateTime fromMicrosSinceEpoch(std::int64_t us, bool utc = false);
    // Throws std::out_of_range for milliseconds whose microseconds do not fit.
    static DateTime fromMillisSinceEpoch(std::int64_t ms, bool utc = false);
    // Calendar fields in local time or in UTC; nullopt for an invalid date or
    // time and for one outside the range above.
    static std::optional<DateTime> fromFields(int year, int month, int day, int hour = 0, int minute = 0,
                                              int second = 0, int microsecond = 0, bool utc = false);
    // Throws std::out_of_range for a QDateTime outside the range above.
    static DateTime fromQDateTime(const QDateTime& dt);

    // The lenient ISO-8601 reader: a date ("2025-01-02" or "20250102"), optionally a time
    // after "T" or a blank, an optional fraction and an optional "Z" or numeric offset.
    // A zone in the text gives a UTC value, none a local value. A date outside
    // the range above is not a date: nullopt, like any other unreadable text.
    static std::optional<DateTime> parse(const QString& text);

    // "YYYY-MM-DDTHH:MM:SS.mmm", three more digits when the microseconds are not
    // zero, "Z" for a UTC value.
    QString toIso8601() const;

    std::int64_t microsSinceEpoch() const { return _us; }
    std::int64_t millisSinceEpoch() const;
    bool isUtc() const { return _utc; }
    DateTime toUtc() const { return {_us, true}; }
    DateTime toLocal() const { return {_us, false}; }
    DateTime addMicros(std::int64_t us) const { return {_us + us, _utc}; }
    DateTime addMillis(std::int64_t ms) const { return {_us + ms * 1000, _utc}; }
    DateTime addSecs(std::int64_t s) const { return {_us + s * 1000000, _utc}; }
    QDateTime toQDateTime() const; // millisecond precision

    struct Fields {
        int year, month, day, hour, minute, second, millisecond, microsecond, weekday; // weekday 1 = Monday
    };
    Fields fields() const; // in the zone the value holds

    // Same instant and same zone flag.
    bool operator==(const DateTime& o) const { return _us == o._us && _utc == o._utc; }
    bool operator!=(const DateTime& o) const { return !(*this == o); }
    bool isBefore(const DateTime& o) const { return _us < o._us; }
    bool isAfter(const DateTime& o) const { return _us > o._us; }
    bool isAtSameMomentAs(const DateTime& o) const { return _us == o._us; }

private:
    DateTime(std::int64_t us, bool utc) : _us(us), _utc(utc) {}
    std::int64_t _us = 0;
    bool _utc = false;
};

} // namespace mcp_core
