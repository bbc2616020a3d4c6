// The cron subset in local time (the tests run in Europe/Berlin).
#include "norbrel/services/runner/cron_schedule.h"

#include "mcp_core/utils/error_text.h"

#include <gtest/gtest.h>

#include <QString>

#include <set>

using mcp_core::DateTime;
using norbrel::CronError;
using norbrel::nextCronFire;

namespace {

DateTime local(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0) {
    return *DateTime::fromFields(y, mo, d, h, mi, s, ms * 1000);
}

QString text(const DateTime& t) { return t.toLocal().toIso8601(); }

struct FireCase {
    const char* cron;
    DateTime from;
    DateTime expected;
};

// 2026-01-05 is a Monday.
const FireCase kShapes[] = {
    {"*/15 * * * *", local(2026, 1, 5, 10, 15, 0, 0), local(2026, 1, 5, 10, 30)},
    {"*/15 * * * *", local(2026, 1, 5, 10, 14, 59, 999), local(2026, 1, 5, 10, 15)},
    {"*/15 * * * *", local(2026, 1, 5, 10, 7, 30), local(2026, 1, 5, 10, 15)},
    {"15 * * * *", local(2026, 1, 5, 10, 15), local(2026, 1, 5, 11, 15)},
    {"15 * * * *", local(2026, 1, 5, 10, 14, 59), local(2026, 1, 5, 10, 15)},
    {"0 */5 * * *", local(2026, 1, 5, 22, 10), local(2026, 1, 6, 1, 0)},
    {"0 */4 * * *", local(2026, 1, 5, 22, 10), local(2026, 1, 6, 0, 0)},
    {"0 9 * * 7", local(2026, 1, 5, 8, 0), local(2026, 1, 11, 9, 0)},
    {"0 9 * * 0", local(2026, 1, 5, 8, 0), local(2026, 1, 11, 9, 0)},
    {"0 9 * * 5-7", local(2026, 1, 5, 8, 0), local(2026, 1, 9, 9, 0)},
    {"0 9 * * 5-7", local(2026, 1, 10, 10, 0), local(2026, 1, 11, 9, 0)},
    {"0 9 * * 5-3", local(2026, 1, 5, 10, 0), local(2026, 1, 6, 9, 0)},
    {"0 9 * * x", local(2026, 1, 5, 8, 0), local(2026, 1, 5, 9, 0)},
    {"0 9 * * */2", local(2026, 1, 5, 10, 0), local(2026, 1, 6, 9, 0)},
    {"0 9 * * 1", local(2026, 1, 5, 8, 0), local(2026, 1, 5, 9, 0)},
    {"0 9 * * 1", local(2026, 1, 5, 9, 0), local(2026, 1, 12, 9, 0)},
    {"0 9 31 * *", local(2026, 4, 10, 12, 0), local(2026, 5, 1, 9, 0)},
    {"0 9 1 6 *", local(2026, 1, 5, 12, 0), local(2026, 2, 1, 9, 0)},
    {"0 9 15 * *", local(2026, 12, 20, 12, 0), local(2027, 1, 15, 9, 0)},
    {"0 9 1 * 1", local(2026, 1, 5, 10, 0), local(2026, 1, 6, 9, 0)},
    {"30 7 * * *", local(2026, 1, 5, 7, 30), local(2026, 1, 6, 7, 30)},
    {"30 7 * * * extra", local(2026, 1, 5, 7, 0), local(2026, 1, 5, 7, 30)},
    {"  30   7 * * *  ", local(2026, 1, 5, 7, 0), local(2026, 1, 5, 7, 30)},
    // Out-of-range values are normalised, not rejected.
    {"0 25 * * *", local(2026, 1, 5, 12, 0), local(2026, 1, 6, 1, 0)},
    // The one-day fall-back.
    {"", local(2026, 1, 5, 10, 7, 30), local(2026, 1, 6, 10, 7, 30)},
    {"@manual", local(2026, 1, 5, 10, 7, 30), local(2026, 1, 6, 10, 7, 30)},
    {"* * * * *", local(2026, 1, 5, 10, 7, 30), local(2026, 1, 6, 10, 7, 30)},
    {"0 9 * *", local(2026, 1, 5, 10, 7), local(2026, 1, 6, 10, 7)},
    {"*/5 9 * * *", local(2026, 1, 5, 10, 7), local(2026, 1, 6, 10, 7)},
    {"0 9,17 * * *", local(2026, 1, 5, 10, 7), local(2026, 1, 6, 10, 7)},
};

// Berlin changes to summer time on 2026-03-29 (02:00 -> 03:00) and back on
// 2026-10-25 (03:00 -> 02:00).
const FireCase kDaylightSaving[] = {
    {"30 7 * * *", local(2026, 3, 28, 8, 0), local(2026, 3, 29, 7, 30)},
    {"30 7 * * *", local(2026, 10, 24, 8, 0), local(2026, 10, 25, 7, 30)},
    {"30 7 * * 1-5", local(2026, 3, 27, 8, 0), local(2026, 3, 30, 7, 30)},
    {"30 7 * * 1-5", local(2026, 10, 23, 8, 0), local(2026, 10, 26, 7, 30)},
    // 02:30 does not exist on the spring day: the first minute after it that does.
    {"30 2 * * *", local(2026, 3, 28, 3, 0), local(2026, 3, 29, 3, 0)},
    {"30 2 * * 0", local(2026, 3, 23, 3, 0), local(2026, 3, 29, 3, 0)},
    {"30 2 29 * *", local(2026, 3, 1, 3, 0), local(2026, 3, 29, 3, 0)},
    {"0 9 29 * *", local(2026, 3, 1, 3, 0), local(2026, 3, 29, 9, 0)},
};

} // namespace

TEST(Runner_Cron, RecognisedShapesAndTheFallBack) {
    for (const auto& c : kShapes)
        EXPECT_EQ(text(nextCronFire(QString::fromLatin1(c.cron), c.from)), text(c.expected))
            << c.cron << " from " << text(c.from).toStdString();
}

TEST(Runner_Cron, WallTimesHoldAcrossDaylightSavingChanges) {
    for (const auto& c : kDaylightSaving) {
        const DateTime next = nextCronFire(QString::fromLatin1(c.cron), c.from);
        EXPECT_EQ(text(next), text(c.expected)) << c.cron << " from " << text(c.from).toStdString();
        EXPECT_TRUE(next.isAfter(c.from)) << c.cron;
    }
    // Seven daily fires from before the spring change to after the autumn
    // one: always 07:30, one per day, none twice.
    for (const DateTime start : {local(2026, 3, 26, 8, 0), local(2026, 10, 22, 8, 0)}) {
        DateTime at = start;
        for (int i = 1; i <= 7; ++i) {
            at = nextCronFire(QStringLiteral("30 7 * * *"), at);
            const auto f = at.fields();
            EXPECT_EQ(text(at), text(local(f.year, f.month, f.day, 7, 30)));
            EXPECT_EQ(QDate(f.year, f.month, f.day), start.toQDateTime().date().addDays(i));
        }
    }
    // The 02:30 that happens twice on the autumn day fires once.
    const DateTime first = nextCronFire(QStringLiteral("30 2 * * *"), local(2026, 10, 25, 1, 0));
    EXPECT_EQ(first.fields().hour, 2);
    EXPECT_EQ(text(nextCronFire(QStringLiteral("30 2 * * *"), first)), text(local(2026, 10, 26, 2, 30)));
}

TEST(Runner_Cron, EveryNMinutesFollowsTheEpochGrid) {
    // Multiples of 45 minutes since the epoch: the local minutes of
    // consecutive fires move on (00:15, 01:00, 01:45 on this day).
    DateTime at = local(2026, 1, 5, 0, 0);
    QStringList times;
    for (int i = 0; i < 3; ++i) {
        const DateTime next = nextCronFire(QStringLiteral("*/45 * * * *"), at);
        EXPECT_EQ(next.millisSinceEpoch() % (45 * 60000), 0);
        EXPECT_TRUE(next.isAfter(at));
        times << next.toQDateTime().toString(QStringLiteral("HH:mm"));
        at = next;
    }
    EXPECT_EQ(times.join(QLatin1Char(' ')), QStringLiteral("00:15 01:00 01:45"));
}

TEST(Runner_Cron, StepsOfZeroOrLessAreErrors) {
    for (const char* cron : {"*/0 * * * *", "*/-5 * * * *", "0 */0 * * *", "0 */-2 * * *"}) {
        try {
            nextCronFire(QString::fromLatin1(cron), local(2026, 1, 5, 10, 0));
            ADD_FAILURE() << cron << " gave a fire time";
        } catch (const CronError& e) {
            EXPECT_EQ(mcp_core::messageOf(e), QStringLiteral("Invalid step in cron expression: ") + cron);
        }
    }
    // A step that cannot be read counts as 1.
    EXPECT_EQ(text(nextCronFire(QStringLiteral("*/x * * * *"), local(2026, 1, 5, 10, 0, 30))),
              text(local(2026, 1, 5, 10, 1)));
}

TEST(Runner_Cron, DayOfWeekLists) {
    const struct {
        const char* field;
        std::set<int> days;
    } cases[] = {
        {"7", {0}},
        {"0", {0}},
        {"5-7", {5, 6, 0}},
        {"5-3", {}},
        {"x", {}},
        {"-1", {}},
        {"1-2-3", {}},
        {"1, 2,,x,3-4", {1, 2, 3, 4}},
        {"0-13", {0, 1, 2, 3, 4, 5, 6}},
        {"+8", {1}},
        {"1-a", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(norbrel::_parseDowSet(QString::fromLatin1(c.field)), c.days) << c.field;
}

// The one check of the shapes the scheduler reads: every text nextCronFire
// answers by a rule passes, every text it answers with the one-day
// fall-back (or refuses) does not.
TEST(Runner_Cron, KnownShapesAreTheOnesTheRulesRead) {
    const struct {
        const char* cron;
        bool known;
    } cases[] = {
        {"*/15 * * * *", true},
        {"*/x * * * *", true}, // an unreadable step counts as 1
        {"15 * * * *", true},
        {"0 */4 * * *", true},
        {"0 */100 * * *", true},
        {"0 9 * * 1-5", true},
        {"0 9 * * 0,7", true},
        {"0 9 * * 5-3", true}, // an empty day set is read as daily
        {"0 9 * * */2", true},
        {"0 9 31 * *", true},
        {"0 9 1 6 *", true},
        {"0 9 1 * 1", true},
        {"30 7 * * *", true},
        {"0 25 * * *", true},
        {"30 7 * * * extra", true},
        {"  30   7 * * *  ", true},
        {"*/15 9-17 * * 1-5", false},
        {"0 8 * *", false},
        {"x", false},
        {"", false},
        {"@manual", false},
        {"* * * * *", false},
        {"*/5 9 * * *", false},
        {"0 9,17 * * *", false},
        {"*/0 * * * *", false},
        {"*/-5 * * * *", false},
        {"0 */0 * * *", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cron);
        EXPECT_EQ(norbrel::isKnownCronShape(QString::fromLatin1(c.cron)), c.known);
    }
    // Every recognised case of the shape table is known.
    for (const auto& c : kShapes) {
        const QString cron = QString::fromLatin1(c.cron);
        const bool fallBack = nextCronFire(cron, c.from).millisSinceEpoch() - c.from.millisSinceEpoch() == 86400000;
        if (!fallBack) {
            EXPECT_TRUE(norbrel::isKnownCronShape(cron)) << c.cron;
        }
    }
}
