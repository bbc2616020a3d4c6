/*
 * Turns a list of task summaries into the ordered rows and the texts that the table and the cards
 * show. The list is first filtered and sorted into pointers, then walked along the chains, so that
 * a target follows the task that starts it. Nothing is copied from the tasks on the way: rows and
 * index point into the caller's list, which has to outlive them. The remaining functions are
 * stateless and derive a label, a colour or a yes/no from one task or row.
 */
#include "norbrel/screens/workflows/task_list_rows.h"

#include "norbrel/l10n/l.h"
#include "norbrel/services/runner/cron_schedule.h"

#include <QSet>

#include <algorithm>
#include <functional>

namespace norbrel::task_rows {

// Whether the task is enabled does not count here; callers that need a schedule that really runs
// check enabled() as well.
bool _isScheduledTask(const TaskSummary& task) { return !isUnscheduledCron(task.cronExpression()); }

namespace {

// The query must already be in lower case, since just the task's side is lowered: "Report" matches
// "rep", but no text would match "Rep".
bool matchesSearch(const TaskSummary& task, const QString& query) {
    const auto has = [&](const QString& text) { return text.toLower().contains(query); };
    if (has(task.name())) return true;
    if (task.description() && has(*task.description())) return true;
    if (has(task.prompt())) return true;
    return std::any_of(task.tags().begin(), task.tags().end(), has);
}

} // namespace

std::vector<const TaskSummary*> _filterAndSort(const std::vector<TaskSummary>& all, const TaskListFilter& filter) {
    // Subtasks that an enabled scheduled task of the whole list starts stay
    // under "Scheduled only", even when the search hides that task.
    QSet<QString> chainedFromScheduled;
    if (filter.scheduledOnly) {
        for (const auto& t : all) {
            // Direct targets of enabled scheduled tasks are collected, not the targets of those
            // targets.
            if (!t.enabled() || !_isScheduledTask(t) || !t.chainConfig()) continue;
            if (const auto& id = t.chainConfig()->onMatchTaskId()) chainedFromScheduled.insert(*id);
            if (const auto& id = t.chainConfig()->onNoMatchTaskId()) chainedFromScheduled.insert(*id);
        }
    }
    std::vector<const TaskSummary*> kept;
    kept.reserve(all.size());
    for (const auto& t : all) {
        // The two filters add up: a chained subtask still has to match the search itself.
        if (!filter.searchQuery.isEmpty() && !matchesSearch(t, filter.searchQuery)) continue;
        if (filter.scheduledOnly) {
            const bool scheduled = _isScheduledTask(t) && t.enabled();
            const bool chained =
                t.chainConfig() && t.chainConfig()->isSubtask() && chainedFromScheduled.contains(t.id());
            if (!scheduled && !chained) continue;
        }
        kept.push_back(&t);
    }
    if (filter.sortColumn == 1) {
        // The descending order swaps the operands instead of negating the result. Equal times thus
        // compare as false both ways, as the sort requires, and keep their list order in either
        // direction.
        std::stable_sort(kept.begin(), kept.end(), [&](const TaskSummary* a, const TaskSummary* b) {
            const auto x = a->updatedAt().microsSinceEpoch(), y = b->updatedAt().microsSinceEpoch();
            return filter.sortAscending ? x < y : y < x;
        });
        return kept;
    }
    // Lower-case names once per task, not once per comparison.
    std::vector<std::pair<QString, const TaskSummary*>> keyed;
    keyed.reserve(kept.size());
    for (const TaskSummary* t : kept) keyed.emplace_back(t->name().toLower(), t);
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
        const int c = a.first.compare(b.first);
        return filter.sortAscending ? c < 0 : c > 0;
    });
    for (std::size_t i = 0; i < keyed.size(); ++i) kept[i] = keyed[i].second;
    return kept;
}

// When an id occurs twice the first task wins, so the index agrees with the sort order.
TasksById indexById(const std::vector<const TaskSummary*>& tasks) {
    TasksById byId;
    byId.reserve(static_cast<qsizetype>(tasks.size()));
    for (const TaskSummary* t : tasks)
        if (!byId.contains(t->id())) byId.insert(t->id(), t);
    return byId;
}

// Runs in two passes over one visited set. With A starting B on a match and C otherwise, the rows
// are A at depth 0, then B and C at depth 1, wherever B and C stand in the sort order. A target
// whose starting task was filtered out counts as a root.
std::vector<TaskRowEntry> _buildOrderedTaskRows(const std::vector<const TaskSummary*>& sorted) {
    const TasksById byId = indexById(sorted);
    QSet<QString> targets;
    for (const TaskSummary* t : sorted) {
        if (!t->chainConfig()) continue;
        for (const auto& id : {t->chainConfig()->onMatchTaskId(), t->chainConfig()->onNoMatchTaskId()})
            if (id && byId.contains(*id)) targets.insert(*id);
    }
    std::vector<TaskRowEntry> rows;
    rows.reserve(sorted.size());
    QSet<QString> visited;
    // Iterative depth-first walk, so a long chain cannot exhaust the stack.
    const auto addWithChain = [&](const TaskSummary* root) {
        std::vector<TaskRowEntry> stack{{0, nullptr, root}};
        while (!stack.empty()) {
            // Taken by value, because the pop destroys the element.
            const TaskRowEntry entry = stack.back();
            stack.pop_back();
            // A task with two starting tasks stays under the one reached first, and a chain that
            // loops back ends here.
            if (visited.contains(entry.task->id())) continue;
            visited.insert(entry.task->id());
            rows.push_back(entry);
            const auto& chain = entry.task->chainConfig();
            if (!chain) continue;
            // Pushed in reverse, so the on-match branch comes out first.
            for (const auto& id : {chain->onNoMatchTaskId(), chain->onMatchTaskId()})
                if (id && byId.contains(*id)) stack.push_back({entry.depth + 1, entry.task, byId.value(*id)});
        }
    };
    for (const TaskSummary* t : sorted)
        if (!targets.contains(t->id())) addWithChain(t);
    // In a loop such as A to B to A both are targets, so the first pass reaches neither; the one
    // sorted first becomes the root here.
    for (const TaskSummary* t : sorted)
        if (!visited.contains(t->id())) addWithChain(t);
    return rows;
}

bool isTableSubtask(const TaskRowEntry& entry) {
    return entry.masterTask || (entry.task->chainConfig() && entry.task->chainConfig()->isSubtask());
}

bool isCardSubtask(const TaskRowEntry& entry) { return entry.masterTask != nullptr; }

bool isMaster(const TaskSummary& task, bool subtask) {
    if (subtask || !task.chainConfig()) return false;
    return task.chainConfig()->onMatchTaskId() || task.chainConfig()->onNoMatchTaskId();
}

// The index holds the tasks that passed the filter, so a target hidden by the search is left out
// of the line.
QString targetNames(const TaskSummary& task, const TasksById& byId) {
    if (!task.chainConfig()) return {};
    QStringList names;
    for (const auto& id : {task.chainConfig()->onMatchTaskId(), task.chainConfig()->onNoMatchTaskId()})
        if (id && byId.contains(*id)) names << byId.value(*id)->name();
    return names.join(QStringLiteral(" / "));
}

// Examples: 0.0042 gives "$0.0042", 0 gives "$0.00" and 1.5 gives "$1.50".
QString _formatUsdCompact(std::optional<double> amount) {
    if (!amount) return QStringLiteral("—");
    const double v = *amount;
    return QLatin1Char('$') + QString::number(v, 'f', v > 0 && v < 0.01 ? 4 : 2);
}

QString formatDate(const mcp_core::DateTime& time) {
    const auto f = time.toLocal().fields();
    const auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    return two(f.day) + QLatin1Char('.') + two(f.month) + QLatin1Char('.') + QString::number(f.year) +
           QLatin1Char(' ') + two(f.hour) + QLatin1Char(':') + two(f.minute);
}

// A prompt of exactly 80 characters stays whole; one of 81 becomes 83 with the dots.
QString promptPreview(const QString& prompt) {
    return prompt.size() > 80 ? prompt.left(80) + QStringLiteral("...") : prompt;
}

// One known cost is enough for the line; the other then shows as a dash.
std::optional<QString> costLine(const TaskSummary& task, const L& l) {
    const auto& e = task.runState();
    if (!e.newestRequestCostUsd && !e.newestSessionCostUsd) return std::nullopt;
    return l.wfLastCost() + QStringLiteral(": ") + _formatUsdCompact(e.newestRequestCostUsd) + QStringLiteral(" · ") +
           l.wfTotal() + QStringLiteral(": ") + _formatUsdCompact(e.newestSessionCostUsd);
}

// The order of the checks decides: a running task shows as running even after failures, and an
// error without a consecutive failure falls through to pending or OK by the run count.
StatusChipLook _statusChipLook(const TaskSummary& task, const L& l) {
    const auto& e = task.runState();
    if (e.isRunning) return {L::of().wfRunning(), QColor::fromRgba(0xFF0277BDu)};
    if (e.hasLastError && e.consecutiveFailures >= 1) return {l.wfFailed(), QColor::fromRgba(0xFFEF5350u)};
    if (e.runCount < 1) return {l.wfPending(), QColor::fromRgba(0xFFFFA726u)};
    return {L::of().wfOk(), QColor::fromRgba(0xFF4CAF50u)};
}

// The verb names what a click will do, not the present state.
QString toggleTooltip(const TaskSummary& task, const L& l) {
    const QString verb = task.enabled() ? l.wfDisable() : l.wfEnable();
    if (_isScheduledTask(task)) return verb + QStringLiteral(" · ") + task.cronExpression();
    return verb + L::of().wfManualSuffix();
}

} // namespace norbrel::task_rows
