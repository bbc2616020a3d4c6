// The schedule picker: what a given text opens as, what Save returns, and
// that every text it writes is one the scheduler reads, firing where the
// picker's description says (on the injected clock).
#include "mcp_core/utils/clock.h"
#include "norbrel/l10n/l.h"
#include "norbrel/services/runner/cron_schedule.h"
#include "norbrel/widgets/schedule_picker_dialog.h"
#include "tests/norbrel/widgets/ui_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/screenshot.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <optional>

using namespace norbrel;
using mcp_core::DateTime;
using State = norbrel::_SchedulePickerDialogState;

namespace {

// Tests the schedule picker by the cron text it shows, builds and hands back. A table opens
// dialogs on given texts and compares the category, both labels and the built text. A second table
// fills bare State objects, builds the text, asks the scheduler for the next fire time and opens
// the text again. The remaining tests click through a shown dialog, awaiting its answer in a
// coroutine, and read the hints in German. The expected times hang on the fixture's clock standing
// still.
class Ui_Schedule : public ui_test::UiFixture {};

struct OpenCase {
    const char* name;
    const char* cron;
    std::optional<const char*> category; // given by the host
    bool allowMinutes;
    // The category selected right after construction. It can differ from the one the text
    // suggests, as when minutes are not offered.
    const char* opensAs;
    // Checked twice: against the label the user sees and against what _buildCron() returns, so the
    // two cannot drift apart.
    const char* saves;
    const char* hint;
};

// The clock stands at Thursday 2026-03-05 09:07:03 (UiFixture).
TEST_F(Ui_Schedule, TextsOpenWhereTheyWereLeftAndSaveAsShown) {
    // Opening can change a text to the nearest one the controls can show. A step of 2 minutes
    // becomes 5, "* * * * *" becomes a step of 15, and a quarter-hour text without minutes on
    // offer falls to "0 * * * *". Days come out sorted and spelled out, so 1-5 gives 1,2,3,4,5. An
    // empty or four-field text opens as daily 08:00. The two custom rows lose only their outer
    // blanks and have no hint.
    const OpenCase cases[] = {
        {"every 15 minutes", "*/15 * * * *", std::nullopt, true, "minutes", "*/15 * * * *", "Every 15 minutes"},
        {"every 15 minutes without minutes offered", "*/15 * * * *", std::nullopt, false, "hourly", "0 * * * *",
         "Hourly"},
        {"every minute", "* * * * *", std::nullopt, true, "minutes", "*/15 * * * *", "Every 15 minutes"},
        {"a step below 5", "*/2 * * * *", std::nullopt, true, "minutes", "*/5 * * * *", "Every 5 minutes"},
        {"every 3 hours", "0 */3 * * *", std::nullopt, true, "hourly", "0 */3 * * *", "Every 3 hours"},
        {"hourly at minute 30", "30 * * * *", std::nullopt, true, "hourly", "30 * * * *", "Hourly"},
        {"weekdays as a range", "0 9 * * 1-5", std::nullopt, true, "weekly", "0 9 * * 1,2,3,4,5",
         "Weekly Mon, Tue, Wed, Thu, Fri 09:00"},
        {"Sunday before Monday", "0 8 * * 1,0", std::nullopt, true, "weekly", "0 8 * * 0,1", "Weekly Sun, Mon 08:00"},
        {"an unlisted minute is kept", "7 6 * * *", std::nullopt, true, "daily", "7 6 * * *", "Daily 06:07"},
        {"day 31 is kept", "0 8 31 * *", std::nullopt, true, "monthly", "0 8 31 * *", "Monthly 31. 08:00"},
        {"four fields", "0 8 * *", std::nullopt, true, "daily", "0 8 * * *", "Daily 08:00"},
        {"empty", "", std::nullopt, true, "daily", "0 8 * * *", "Daily 08:00"},
        {"the host's category", "30 7 * * *", "daily", false, "daily", "30 7 * * *", "Daily 07:30"},
        // A shape the scheduler does not read is kept, never rewritten.
        {"office hours every 15 minutes", "*/15 9-17 * * 1-5", std::nullopt, true, "custom", "*/15 9-17 * * 1-5", ""},
        {"a list of hours", " 0 9,17 * * * ", std::nullopt, false, "custom", "0 9,17 * * *", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<QString> category;
        if (c.category) category = QString::fromLatin1(*c.category);
        SchedulePickerDialog dialog(QString::fromLatin1(c.cron), category, c.allowMinutes);
        EXPECT_EQ(dialog.state()._selectedCategory, QString::fromLatin1(c.opensAs));
        EXPECT_EQ(dialog.cronLabel()->text(), QString::fromLatin1(c.saves));
        EXPECT_EQ(dialog.hintLabel()->text(), QString::fromUtf8(c.hint));
        const QString saved = dialog.state()._buildCron();
        EXPECT_EQ(saved, QString::fromLatin1(c.saves));
        // A custom text is exempt, because it is handed back as it came even when the scheduler
        // does not know its shape.
        EXPECT_TRUE(isKnownCronShape(saved) || dialog.state()._selectedCategory == QLatin1String("custom"));
    }
}

// What the dialog writes fires where its description says.
TEST_F(Ui_Schedule, EveryTextThePickerWritesFiresWhereItsHintSays) {
    // Kept for the comparison at the end: the expected times hold only if the clock does not move
    // while the table runs.
    const DateTime now = clock->now(); // Thursday 2026-03-05 09:07:03
    const auto at = [](int d, int h, int m) { return *DateTime::fromFields(2026, 3, d, h, m); };
    struct Case {
        const char* category;
        // Sets just the fields the case is about; the others keep the defaults of State. That is
        // why the weekly rows, which set no time, expect 08:00.
        std::function<void(State&)> set;
        const char* cron;
        DateTime next;
    };
    // The times follow from 09:07:03 on Thursday the 5th. Minute 5 of this hour has passed, so the
    // hourly case fires at 10:05, while 09:30 is still to come today. Hours divisible by 4 give
    // 12:00. Day 4 is Thursday itself, but 08:00 is over, so the run falls on the 12th. The 1st
    // has passed too and moves to April.
    const Case cases[] = {
        {"minutes", [](State& s) { s._minutesInterval = 15; }, "*/15 * * * *", at(5, 9, 15)},
        {"minutes", [](State& s) { s._minutesInterval = 60; }, "*/60 * * * *", at(5, 10, 0)},
        {"hourly", [](State& s) { s._hourlyMinute = 5; }, "5 * * * *", at(5, 10, 5)},
        {"hourly",
         [](State& s) {
             s._hourlyInterval = 4;
             s._hourlyMinute = 0;
         },
         "0 */4 * * *", at(5, 12, 0)},
        {"daily",
         [](State& s) {
             s._dailyHour = 9;
             s._dailyMinute = 30;
         },
         "30 9 * * *", at(5, 9, 30)},
        {"weekly",
         [](State& s) {
             s._weeklyDays = {0, 6};
         },
         "0 8 * * 0,6", at(7, 8, 0)},
        {"weekly", [](State& s) { s._weeklyDays = {4}; }, "0 8 * * 4", at(12, 8, 0)},
        {"monthly", [](State& s) { s._monthlyDay = 1; }, "0 8 1 * *", *DateTime::fromFields(2026, 4, 1, 8, 0)},
        {"monthly",
         [](State& s) {
             s._monthlyDay = 31;
             s._monthlyHour = 23;
             s._monthlyMinute = 55;
         },
         "55 23 31 * *", at(31, 23, 55)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cron);
        State s;
        s._selectedCategory = QString::fromLatin1(c.category);
        c.set(s);
        const QString cron = s._buildCron();
        EXPECT_EQ(cron, QString::fromLatin1(c.cron));
        EXPECT_TRUE(isKnownCronShape(cron));
        // The call gets no start time; it counts from the installed clock. Comparing ISO texts
        // makes a failure print readable times.
        EXPECT_EQ(nextCronFire(cron).toIso8601(), c.next.toIso8601());
        // Opening the written text again shows the same choice.
        const State again = State::start(cron, std::nullopt, true);
        // Writing and reading have to be inverse for these texts, or opening a task and saving it
        // untouched would change its schedule.
        EXPECT_EQ(again._buildCron(), cron);
        EXPECT_EQ(again._buildHint(L::of()), s._buildHint(L::of()));
    }
    EXPECT_EQ(clock->now().toIso8601(), now.toIso8601());
}

TEST_F(Ui_Schedule, ControlsChangeTheTextAndSaveAnswersIt) {
    window(QSize(1000, 800));
    std::optional<QMap<QString, QString>> answer;
    bool finished = false;
    // The coroutine outlives this statement, but the lambda object does not, so the locals come in
    // as parameters and not as captures. The references stay good because the test waits for
    // finished before it returns. The task runs at once up to its first suspension, so the dialog
    // is already open on the next statement.
    [](QWidget* context, std::optional<QMap<QString, QString>>& answer, bool& finished) -> QCoro::Task<void> {
        auto showing = SchedulePickerDialog::show(context, QStringLiteral("0 9 * * 1-5"), std::nullopt, true);
        answer = co_await showing;
        finished = true;
    }(_window.get(), answer, finished);
    auto* dialog = qobject_cast<SchedulePickerDialog*>(topDialog());
    ASSERT_NE(dialog, nullptr);

    // Deselecting days down to the last one: the last stays.
    for (int day : {1, 2, 3, 4, 5}) dialog->findChild<QToolButton*>(QStringLiteral("dayChip%1").arg(day))->click();
    EXPECT_EQ(dialog->cronLabel()->text(), QStringLiteral("0 9 * * 5"));
    QToolButton* sunday = dialog->findChild<QToolButton*>(QStringLiteral("dayChip0"));
    sunday->click();
    EXPECT_EQ(dialog->hintLabel()->text(), QStringLiteral("Weekly Sun, Fri 09:00"));

    // Switching the category keeps each one's values.
    click(dialog->findChild<QPushButton*>(QStringLiteral("category_minutes")));
    dialog = qobject_cast<SchedulePickerDialog*>(topDialog());
    auto* slider = dialog->findChild<QSlider*>(QStringLiteral("minutesSlider"));
    ASSERT_NE(slider, nullptr);
    // The slider counts steps of five minutes, not minutes: position 6 is 30.
    slider->setValue(6);
    EXPECT_EQ(dialog->cronLabel()->text(), QStringLiteral("*/30 * * * *"));
    EXPECT_EQ(dialog->hintLabel()->text(), QStringLiteral("Every 30 minutes"));
    click(dialog->findChild<QPushButton*>(QStringLiteral("category_weekly")));
    EXPECT_EQ(dialog->cronLabel()->text(), QStringLiteral("0 9 * * 0,5"));
    // The minute list: picking 45.
    auto* minutes = dialog->findChild<QComboBox*>(QStringLiteral("minuteList"));
    ASSERT_NE(minutes, nullptr);
    minutes->setFocus();
    // End jumps to the last entry of the list, which is minute 55.
    QTest::keyClick(minutes, Qt::Key_End);
    EXPECT_EQ(dialog->cronLabel()->text(), QStringLiteral("55 9 * * 0,5"));

    test_support::Screenshot::save(_window.get(), QStringLiteral("schedule_picker"), QSize(1000, 800));
    click(dialog->saveButton());
    // The click closes the dialog, but the answer is there only once the waiting coroutine has
    // resumed.
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->value(QStringLiteral("cron")), QStringLiteral("55 9 * * 0,5"));
    EXPECT_EQ(answer->value(QStringLiteral("hint")), QStringLiteral("Weekly Sun, Fri 09:55"));
}

TEST_F(Ui_Schedule, EscAndCloseAnswerNothing) {
    window(QSize(1000, 800));
    for (const bool byEsc : {true, false}) {
        SCOPED_TRACE(byEsc ? "Esc" : "close button");
        // Starts out holding an empty map, so that finding no value afterwards proves the dialog
        // answered with nothing, and not that the variable was left alone.
        std::optional<QMap<QString, QString>> answer{QMap<QString, QString>{}};
        bool finished = false;
        [](QWidget* context, std::optional<QMap<QString, QString>>& answer, bool& finished) -> QCoro::Task<void> {
            auto showing = SchedulePickerDialog::show(context, QStringLiteral("0 8 * * *"), std::nullopt, true);
            answer = co_await showing;
            finished = true;
        }(_window.get(), answer, finished);
        auto* dialog = qobject_cast<SchedulePickerDialog*>(topDialog());
        ASSERT_NE(dialog, nullptr);
        // Changes the schedule first: closing has to drop a real change, not just an untouched
        // dialog.
        click(dialog->findChild<QPushButton*>(QStringLiteral("category_hourly")));
        if (byEsc) key(dialog, Qt::Key_Escape);
        else click(dialog->findChild<QWidget*>(QStringLiteral("scheduleClose")));
        ASSERT_TRUE(waitUntil([&] { return finished; }));
        EXPECT_FALSE(answer.has_value());
    }
}

TEST_F(Ui_Schedule, GermanTexts) {
    // The language has to be set before the dialogs are built, as their labels are read straight
    // after construction.
    setLanguage(QStringLiteral("de"));
    SchedulePickerDialog dialog(QStringLiteral("0 9 * * 0,1"), std::nullopt, true);
    EXPECT_EQ(dialog.hintLabel()->text(), QStringLiteral("Wöchentlich So, Mo 09:00"));
    SchedulePickerDialog hours(QStringLiteral("0 */2 * * *"), std::nullopt, true);
    EXPECT_EQ(hours.hintLabel()->text(), QStringLiteral("Alle 2 Stunden"));
}

} // namespace
