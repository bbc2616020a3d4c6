// What the task list shows, without a widget: search, the "Scheduled only"
// filter, sorting, chained tasks under their master, and the texts of rows
// and cards.
#include "norbrel/screens/workflows/task_list_rows.h"

#include "norbrel/l10n/l.h"
#include "tests/norbrel/screens/workflows/workflow_fixtures.h"

#include <gtest/gtest.h>

using namespace norbrel;
using namespace workflow_test;
using norbrel_api::TaskExecution;
using norbrel_api::TaskRunRecord;

namespace {

// Keeps the order of the list, so a comparison checks both which tasks passed the filter and how
// they were sorted. The pointers refer to the caller's summaries, which must still exist.
QStringList names(const std::vector<const norbrel_api::TaskSummary*>& tasks) {
    QStringList out;
    for (const auto* t : tasks) out << t->name();
    return out;
}

// "name@depth<master" per row.
QStringList shape(const std::vector<TaskRowEntry>& rows) {
    QStringList out;
    // A root has no master, so its text ends after the depth, as in "A@0"; a chained row names its
    // direct master, as in "B@1<A".
    for (const auto& r : rows)
        out << r.task->name() + QLatin1Char('@') + QString::number(r.depth) +
                   (r.masterTask ? QLatin1Char('<') + r.masterTask->name() : QString());
    return out;
}

class Ui_TaskRows : public ::testing::Test {
protected:
    // The active locale is global, and most expected texts here are English. Setting it back to
    // German afterwards also covers the tests that switch language halfway.
    void SetUp() override { L::setActiveLocale(QStringLiteral("en")); }
    void TearDown() override { L::setActiveLocale(QStringLiteral("de")); }
};

} // namespace

TEST_F(Ui_TaskRows, SearchMatchesEveryTextWithoutCaseAndScheduledOnlyKeepsChainedSubtasks) {
    // "mail" is found once in a tag, once in a prompt and once in a description, each time in a
    // different spelling; Delta has it nowhere. The other tasks are for the schedule filter.
    const std::vector<norbrel_api::TaskSummary> all = {
        makeTask({.id = "1", .name = "Alpha", .tags = {"Email"}}),
        makeTask({.id = "2", .name = "Beta", .prompt = "Send the MAILbox digest"}),
        makeTask({.id = "3", .name = "Gamma", .description = "weekly mailing"}),
        makeTask({.id = "4", .name = "Delta"}),
        // A scheduled master that the search hides, its subtask, and a disabled scheduled task.
        makeTask({.id = "m", .name = "Morning", .cron = "0 8 * * *", .onMatch = "s"}),
        makeTask({.id = "s", .name = "Sub report", .isSubtask = true}),
        makeTask({.id = "off", .name = "Off report", .cron = "0 9 * * *", .enabled = false}),
        makeTask({.id = "man", .name = "Manual report", .cron = " @manual "}),
        makeTask({.id = "blank", .name = "Blank report", .cron = "   "}),
    };
    TaskListFilter f;
    f.searchQuery = "mail";
    EXPECT_EQ(names(task_rows::_filterAndSort(all, f)), (QStringList{"Alpha", "Beta", "Gamma"}));

    // Four names contain "report". Off falls out because it is disabled, Manual and Blank because
    // their cron is no schedule once trimmed, and Sub stays because Morning points to it by
    // onMatch. So masters must be looked up in the full list, not in the search result.
    f.searchQuery = "report";
    f.scheduledOnly = true;
    EXPECT_EQ(names(task_rows::_filterAndSort(all, f)), QStringList{"Sub report"})
        << "a subtask of an enabled scheduled master stays even when the search hides the master";
    // Without the search the master itself comes back, next to its subtask.
    f.searchQuery.clear();
    EXPECT_EQ(names(task_rows::_filterAndSort(all, f)), (QStringList{"Morning", "Sub report"}));

    // The cron text is trimmed and compared with "@manual" without case; an empty text counts as
    // not scheduled too.
    for (const QString& cron : {QString(" @manual "), QString(""), QString("   "), QString("@MANUAL")})
        EXPECT_FALSE(task_rows::_isScheduledTask(makeTask({.id = "x", .name = "x", .cron = cron})))
            << cron.toStdString();
    EXPECT_TRUE(task_rows::_isScheduledTask(makeTask({.id = "x", .name = "x", .cron = "*/5 * * * *"})));
}

TEST_F(Ui_TaskRows, SortsByNameOrUpdateTimeInEitherDirection) {
    // Only the hour differs, so the update times order the tasks as 9 beta, 10 Gamma, 11 Alpha.
    const auto at = [](int h) { return *mcp_core::DateTime::fromFields(2026, 3, 5, h, 0); };
    const std::vector<norbrel_api::TaskSummary> all = {
        makeTask({.id = "1", .name = "beta", .updatedAt = at(9)}),
        makeTask({.id = "2", .name = "Alpha", .updatedAt = at(11)}),
        makeTask({.id = "3", .name = "Gamma", .updatedAt = at(10)}),
    };
    // Column 0 sorts by name, column 1 by update time. The lower-case "beta" shows that case is
    // ignored: by character code it would come after "Gamma".
    const struct {
        int column;
        bool ascending;
        QStringList order;
    } cases[] = {
        {0, true, {"Alpha", "beta", "Gamma"}},
        {0, false, {"Gamma", "beta", "Alpha"}},
        {1, true, {"beta", "Gamma", "Alpha"}},
        {1, false, {"Alpha", "Gamma", "beta"}},
    };
    for (const auto& c : cases) {
        // A new filter for each case, with no search, so all three tasks remain and only the order
        // can differ.
        TaskListFilter f;
        f.sortColumn = c.column;
        f.sortAscending = c.ascending;
        EXPECT_EQ(names(task_rows::_filterAndSort(all, f)), c.order) << c.column << c.ascending;
    }
}

TEST_F(Ui_TaskRows, ChainsFollowTheirMasterOnceEach) {
    // Filters first and builds the rows from what is left, so a chain can only hang under a master
    // that is still visible. The result is plain text and keeps no pointers into the task list.
    const auto order = [](const std::vector<norbrel_api::TaskSummary>& all, bool ascending = true, QString query = {}) {
        TaskListFilter f;
        f.sortAscending = ascending;
        f.searchQuery = query;
        return shape(task_rows::_buildOrderedTaskRows(task_rows::_filterAndSort(all, f)));
    };
    // A→B (match) / C (no match), sorted descending.
    const std::vector<norbrel_api::TaskSummary> abc = {
        makeTask({.id = "a", .name = "A", .onMatch = "b", .onNoMatch = "c"}),
        makeTask({.id = "b", .name = "B"}),
        makeTask({.id = "c", .name = "C"}),
    };
    // Sorting gives C, B, A, yet A comes first: B and C are targets of a visible task and so not
    // roots. Under a master the order is match, then no match, whatever the sort direction.
    EXPECT_EQ(order(abc, false), (QStringList{"A@0", "B@1<A", "C@1<A"}));
    // A↔B: a cycle of targets only, entered at the first in sort order.
    const std::vector<norbrel_api::TaskSummary> cycle = {
        makeTask({.id = "a", .name = "A", .onMatch = "b"}),
        makeTask({.id = "b", .name = "B", .onMatch = "a"}),
    };
    // Each task is the other's target, so neither is a natural root. A is taken as the first in
    // sort order, B follows, and B's link back to A adds no second row.
    EXPECT_EQ(order(cycle), (QStringList{"A@0", "B@1<A"}));
    // Missing ids are ignored; a hidden master leaves its target a root.
    const std::vector<norbrel_api::TaskSummary> missing = {
        makeTask({.id = "a", .name = "A", .onMatch = "gone", .onNoMatch = "b"}),
        makeTask({.id = "b", .name = "B"}),
        makeTask({.id = "z", .name = "Z", .onMatch = "nowhere"}),
    };
    EXPECT_EQ(order(missing), (QStringList{"A@0", "B@1<A", "Z@0"}));
    // The search removes A, so nothing claims B any more and it moves up to depth 0.
    EXPECT_EQ(order(missing, true, "b"), QStringList{"B@0"});
    // Depth first: the match branch's own chain before the no-match branch.
    const std::vector<norbrel_api::TaskSummary> deep = {
        makeTask({.id = "a", .name = "A", .onMatch = "b", .onNoMatch = "c"}),
        makeTask({.id = "b", .name = "B", .onMatch = "d"}),
        makeTask({.id = "c", .name = "C"}),
        makeTask({.id = "d", .name = "D"}),
    };
    // A leads to B, and B's own target D comes before A's second target C. D names B as its
    // master, not the root A, and its depth is 2.
    EXPECT_EQ(order(deep), (QStringList{"A@0", "B@1<A", "D@2<B", "C@1<A"}));
}

TEST_F(Ui_TaskRows, RolesAndTargetNamesOfRowsAndCards) {
    const std::vector<norbrel_api::TaskSummary> all = {
        makeTask({.id = "m", .name = "Master", .onMatch = "gone", .onNoMatch = "t"}),
        makeTask({.id = "t", .name = "Target"}),
        makeTask({.id = "lone", .name = "Lonely", .isSubtask = true}),
        makeTask({.id = "orphan", .name = "Orphan", .onMatch = "nobody"}),
    };
    const auto sorted = task_rows::_filterAndSort(all, {});
    const auto rows = task_rows::_buildOrderedTaskRows(sorted);
    const auto byId = task_rows::indexById(sorted);
    // A name that is not found gives a default entry with no task to look at, so only names from
    // the list above may be passed.
    const auto rowOf = [&](const QString& name) {
        for (const auto& r : rows)
            if (r.task->name() == name) return r;
        return TaskRowEntry{};
    };
    // The match target "gone" is not in the index and is left out; only the no-match target is
    // named.
    EXPECT_EQ(task_rows::targetNames(*rowOf("Master").task, byId), "Target");
    EXPECT_TRUE(task_rows::isMaster(*rowOf("Orphan").task, false)) << "a chain to missing tasks still makes a master";
    // An empty text, although the task still counts as a master: the role comes from the stored
    // links, the names from the tasks that exist.
    EXPECT_EQ(task_rows::targetNames(*rowOf("Orphan").task, byId), "");
    // The subtask flag without a master: a subtask row, an ordinary card.
    EXPECT_TRUE(task_rows::isTableSubtask(rowOf("Lonely")));
    EXPECT_FALSE(task_rows::isCardSubtask(rowOf("Lonely")));
    // Target does not carry the subtask flag; here it is the master found while building the rows
    // that makes it a subtask in both views.
    EXPECT_TRUE(task_rows::isTableSubtask(rowOf("Target")));
    EXPECT_TRUE(task_rows::isCardSubtask(rowOf("Target")));
}

TEST_F(Ui_TaskRows, StatusChipTakesTheFirstMatch) {
    const WorkflowTask t = makeTask({.id = "1", .name = "T"});
    // The cases overlap on purpose, which fixes the order of the checks. Running wins over
    // failures; a failure counts only while consecutiveFailures is above 0, so an old lastError
    // alone still gives "OK"; with no run yet the chip is "Pending", even with an error text.
    const struct {
        TaskExecution::Options e;
        QString text;
        QRgb color;
    } cases[] = {
        {{.lastError = "x", .runCount = 3, .consecutiveFailures = 2, .isRunning = true}, "RUNNING", 0xFF0277BD},
        {{.lastError = "x", .runCount = 3, .consecutiveFailures = 1}, "Failed", 0xFFEF5350},
        {{.lastError = "x", .runCount = 3, .consecutiveFailures = 0}, "OK", 0xFF4CAF50},
        {{.lastError = "x", .runCount = 0, .consecutiveFailures = 0}, "Pending", 0xFFFFA726},
        {{.runCount = 0}, "Pending", 0xFFFFA726},
    };
    for (const auto& c : cases) {
        const auto look = task_rows::_statusChipLook(withExecution(t, c.e), L::of());
        EXPECT_EQ(look.text, c.text);
        // The comparison includes the alpha byte, so the colour must also be fully opaque.
        EXPECT_EQ(look.color.rgba(), c.color) << c.text.toStdString();
    }
    L::setActiveLocale("de");
    // The second case again: the text is looked up in the locale active at the time of the call.
    EXPECT_EQ(task_rows::_statusChipLook(withExecution(t, cases[1].e), L::of()).text, "Fehlgeschlagen");
}

TEST_F(Ui_TaskRows, CostsPromptsDatesAndTooltips) {
    // Positive amounts below one cent get four decimals, so 0.004 does not shrink to "$0.00". From
    // 0.01 on there are two, and zero and negative amounts also get two. The dash means that no
    // amount is known.
    const struct {
        std::optional<double> amount;
        QString text;
    } costs[] = {{0.004, "$0.0040"},  {0.01, "$0.01"},  {0.0, "$0.00"},
                 {std::nullopt, "—"}, {-1.5, "$-1.50"}, {12.5, "$12.50"}};
    for (const auto& c : costs) EXPECT_EQ(task_rows::_formatUsdCompact(c.amount), c.text);

    // The limit is 80 characters: exactly 80 stay whole, while 81 are cut to the first 80 plus
    // three dots.
    const QString p80(80, QLatin1Char('x'));
    EXPECT_EQ(task_rows::promptPreview(p80), p80);
    EXPECT_EQ(task_rows::promptPreview(p80 + "y"), p80 + "...");

    // TZ=Europe/Berlin: a UTC time is shown in local time, summer and winter.
    EXPECT_EQ(task_rows::formatDate(*mcp_core::DateTime::parse("2025-03-05T06:09:00Z")), "05.03.2025 07:09");
    EXPECT_EQ(task_rows::formatDate(*mcp_core::DateTime::parse("2025-07-01T22:30:00Z")), "02.07.2025 00:30");

    // Only the total cost: the dash for the last request.
    TaskRunRecord::Options run;
    run.sessionCostUsd = 0.25;
    const WorkflowTask costed = withExecution(makeTask({.id = "1", .name = "T"}),
                                              {.history = {TaskRunRecord(mcp_core::DateTime::now(), true, run)}});
    EXPECT_EQ(task_rows::costLine(costed, L::of()), QString("Last: — · Total: $0.25"));
    // With no recorded cost there is no line at all, rather than one made of two dashes.
    EXPECT_FALSE(task_rows::costLine(makeTask({.id = "1", .name = "T"}), L::of()));

    // The first word is what a click would do, not the present state: a disabled task offers
    // "Enable". After it comes the cron text, or "Manuell" for a task without a schedule, in both
    // languages.
    EXPECT_EQ(task_rows::toggleTooltip(makeTask({.id = "1", .name = "T", .enabled = false}), L::of()),
              "Enable · Manuell");
    EXPECT_EQ(task_rows::toggleTooltip(makeTask({.id = "1", .name = "T", .cron = "0 8 * * *"}), L::of()),
              "Disable · 0 8 * * *");
    L::setActiveLocale("de");
    EXPECT_EQ(task_rows::toggleTooltip(makeTask({.id = "1", .name = "T", .enabled = false}), L::of()),
              "Aktivieren · Manuell");
    EXPECT_EQ(task_rows::costLine(costed, L::of()), QString("Zuletzt: — · Gesamt: $0.25"));
}
