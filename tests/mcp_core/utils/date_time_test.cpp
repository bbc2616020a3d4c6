#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/text_utils.h"
#include "mcp_core/utils/uuid.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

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
