#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/text_utils.h"
#include "mcp_core/utils/uuid.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>

using mcp_core::DateTime;

namespace {

TEST(Foundation_DateTime, WritesLocalWithoutZoneAndUtcWithZ) {
    auto local = DateTime::fromFields(2025, 1, 2, 3, 4, 5, 123000, false);
    ASSERT_TRUE(local);
    EXPECT_EQ(local->toIso8601(), "2025-01-02T03:04:05.123");
    auto utc = DateTime::fromFields(2025, 1, 2, 3, 4, 5, 123456, true);
    ASSERT_TRUE(utc);
    EXPECT_EQ(utc->toIso8601(), "2025-01-02T03:04:05.123456Z");
    // Berlin is one hour ahead in winter.
    EXPECT_EQ(utc->toLocal().toIso8601(), "2025-01-02T04:04:05.123456");
}

TEST(Foundation_DateTime, RoundTripKeepsZoneAndMicroseconds) {
    const DateTime values[] = {
        *DateTime::fromFields(2024, 7, 15, 23, 59, 59, 999999, false),
        *DateTime::fromFields(2024, 7, 15, 23, 59, 59, 1, true),
        DateTime::now(),
        DateTime::nowUtc(),
        *DateTime::fromFields(1969, 12, 31, 23, 59, 59, 500, true),
    };
    for (const auto& v : values) {
        SCOPED_TRACE(v.toIso8601().toStdString());
        auto back = DateTime::parse(v.toIso8601());
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, v);
        EXPECT_EQ(back->isUtc(), v.isUtc());
    }
}

TEST(Foundation_DateTime, LenientReader) {
    struct Case {
        const char* text;
        const char* iso; // nullptr: must not parse
    };
    const Case cases[] = {
        {"2025-01-02 03:04:05", "2025-01-02T03:04:05.000"},
        {"2025-01-02T03:04:05.123456+02:00", "2025-01-02T01:04:05.123456Z"},
        {"2025-01-02", "2025-01-02T00:00:00.000"},
        {"2025-01-02T03:04", "2025-01-02T03:04:00.000"},
        {"2025-01-02T03:04:05z", "2025-01-02T03:04:05.000Z"},
        {"2025-01-02T03:04:05,5-0130", "2025-01-02T04:34:05.500Z"},
        {"20250102T030405", "2025-01-02T03:04:05.000"},
        {"2025-01-02T03:04:05.1234567", "2025-01-02T03:04:05.123456"},
        {"not a date", nullptr},
        {"2025-13-02", nullptr},
        {"2025-01-02T25:00", nullptr},
        {"", nullptr},
        {"2025-01-02T03:04:05Zjunk", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto v = DateTime::parse(QString::fromUtf8(c.text));
        if (!c.iso) {
            EXPECT_FALSE(v.has_value());
            continue;
        }
        ASSERT_TRUE(v);
        EXPECT_EQ(v->toIso8601(), QString::fromUtf8(c.iso));
    }
}

// The value holds microseconds since the epoch in 64 bits; the lenient reader
// takes six-digit years, most of which lie beyond that. The ends of the range
// read and write back exactly, anything past them is no date at all.
TEST(Foundation_DateTime, FarDatesReadUpToTheEndsOfTheRangeAndNoFurther) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    const QString largest = DateTime::fromMicrosSinceEpoch(kMax, true).toIso8601();
    // Years before 1 are numbered as Qt numbers them, with no year 0.
    const QString smallest = DateTime::fromMicrosSinceEpoch(kMin, true).toIso8601();
    EXPECT_EQ(largest, "+294247-01-10T04:00:54.775807Z");
    EXPECT_EQ(smallest, "-290309-12-21T19:59:05.224192Z");

    struct Case {
        const char* text;
        std::optional<std::int64_t> micros; // nullopt: not a date
    };
    const Case cases[] = {
        {"+294247-01-10T04:00:54.775807Z", kMax},
        {"-290309-12-21T19:59:05.224192Z", kMin},
        {"+294247-01-10T04:00:54.775808Z", std::nullopt},
        {"-290309-12-21T19:59:05.224191Z", std::nullopt},
        {"294247-01-10T05:00:00Z", std::nullopt},
        // An offset that moves the instant past an end.
        {"+294247-01-10T04:00:54.775807-00:01", std::nullopt},
        {"-290309-12-21T19:59:05.224192+00:01", std::nullopt},
        {"555511-11-10", std::nullopt},
        {"5555111110", std::nullopt},
        {"-555511-01-01T00:00:00Z", std::nullopt},
        {"999999-12-31T23:59:59.999999", std::nullopt},
        {"+100000-01-01T00:00:00Z", std::int64_t{3093527980800} * 1000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto v = DateTime::parse(QString::fromUtf8(c.text));
        ASSERT_EQ(v.has_value(), c.micros.has_value());
        if (!v) continue;
        EXPECT_EQ(v->microsSinceEpoch(), *c.micros);
        EXPECT_EQ(DateTime::parse(v->toIso8601()), v);
    }

    // The ends as local values: written with Berlin's offset, read back to the same instant.
    for (const std::int64_t us : {kMax, kMin}) {
        const DateTime local = DateTime::fromMicrosSinceEpoch(us, false);
        SCOPED_TRACE(local.toIso8601().toStdString());
        EXPECT_EQ(DateTime::parse(local.toIso8601()), local);
    }
    EXPECT_FALSE(DateTime::fromFields(294248, 1, 1, 0, 0, 0, 0, true));
    EXPECT_FALSE(DateTime::fromFields(555511, 11, 10));
}

TEST(Foundation_DateTime, ConversionsCheckTheRange) {
    constexpr std::int64_t kMaxMillis = std::numeric_limits<std::int64_t>::max() / 1000;
    constexpr std::int64_t kMinMillis = std::numeric_limits<std::int64_t>::min() / 1000;
    EXPECT_EQ(DateTime::fromMillisSinceEpoch(kMaxMillis, true).millisSinceEpoch(), kMaxMillis);
    EXPECT_EQ(DateTime::fromMillisSinceEpoch(kMinMillis, true).millisSinceEpoch(), kMinMillis);
    EXPECT_THROW(DateTime::fromMillisSinceEpoch(kMaxMillis + 1), std::out_of_range);
    EXPECT_THROW(DateTime::fromMillisSinceEpoch(kMinMillis - 1), std::out_of_range);

    const QDateTime near(QDate(294000, 1, 1), QTime(0, 0), Qt::UTC);
    EXPECT_EQ(DateTime::fromQDateTime(near).toQDateTime(), near);
    EXPECT_THROW(DateTime::fromQDateTime(QDateTime(QDate(555511, 11, 10), QTime(0, 0), Qt::UTC)), std::out_of_range);
}

TEST(Foundation_Text, TruncateAtHundredCodeUnits) {
    const QString hundred(100, QLatin1Char('a'));
    EXPECT_EQ(mcp_core::truncate(hundred), hundred);
    const QString longer = hundred + QLatin1Char('b');
    EXPECT_EQ(mcp_core::truncate(longer), hundred + "...");
    EXPECT_EQ(mcp_core::truncate(longer).size(), 103);
}

TEST(Foundation_Text, UuidIsLowerCaseVersion4) {
    static const QRegularExpression re(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\z"));
    const QString a = mcp_core::newUuidV4();
    EXPECT_TRUE(re.match(a).hasMatch()) << a.toStdString();
    EXPECT_NE(a, mcp_core::newUuidV4());
}

} // namespace
