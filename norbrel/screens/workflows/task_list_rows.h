#pragma once
// What the task list shows, worked out without a widget: which tasks pass the
// search and the filter, their order, chained tasks placed under the task that
// starts them, and the texts and colours of a row or a card (dates, costs,
// the status chip, the toggle's tooltip).
//
// Row entries point into the list they were made from; they are valid as long
// as that list is neither changed nor destroyed.

#include "mcp_core/utils/date_time.h"
#include "norbrel_api/models/task_summary.h"

#include <QColor>
#include <QHash>
#include <QString>

#include <optional>
#include <vector>

namespace norbrel {

class L;

struct TaskListFilter {
    QString searchQuery; // in lower case; empty: no search
    int sortColumn = 0;  // 0 name, 1 update time
    bool sortAscending = true;
    bool scheduledOnly = false;
};

struct TaskRowEntry {
    int depth = 0;
    const norbrel_api::TaskSummary* masterTask = nullptr; // none at the top of a chain
    const norbrel_api::TaskSummary* task = nullptr;
};

struct StatusChipLook {
    QString text;
    QColor color;
};

namespace task_rows {

using norbrel_api::TaskSummary;
using TasksById = QHash<QString, const TaskSummary*>;

// A trimmed schedule that is neither empty nor "@manual".
bool _isScheduledTask(const TaskSummary& task);

// The tasks that pass the search and the filter, sorted.
std::vector<const TaskSummary*> _filterAndSort(const std::vector<TaskSummary>& all, const TaskListFilter& filter);

// Every task once, each chain's targets right after it (on-match first),
// depth first; ids of tasks not in the list are ignored.
std::vector<TaskRowEntry> _buildOrderedTaskRows(const std::vector<const TaskSummary*>& sorted);

TasksById indexById(const std::vector<const TaskSummary*>& tasks);

// In the table a row with a master, or with the subtask flag, is a subtask;
// a card only with a master.
bool isTableSubtask(const TaskRowEntry& entry);
bool isCardSubtask(const TaskRowEntry& entry);
// Not a subtask, and its chain names a next task (present or not).
bool isMaster(const TaskSummary& task, bool subtask);
// The names of the chain's targets present in the list, " / " between them;
// empty when neither is there.
QString targetNames(const TaskSummary& task, const TasksById& byId);

// "—" for none, four decimals above 0 and below 0.01, else two.
QString _formatUsdCompact(std::optional<double> amount);
// Local time, "05.03.2025 07:09".
QString formatDate(const mcp_core::DateTime& time);
// The prompt shown in place of agent chips: its first 80 characters and
// "..." when it is longer.
QString promptPreview(const QString& prompt);
// "Last: $x · Total: $y" from the newest run record; none without costs.
std::optional<QString> costLine(const TaskSummary& task, const L& l);
StatusChipLook _statusChipLook(const TaskSummary& task, const L& l);
// The card's enable toggle: "Disable"/"Enable", then " · " and the schedule,
// or " · Manuell".
QString toggleTooltip(const TaskSummary& task, const L& l);

} // namespace task_rows
} // namespace norbrel
