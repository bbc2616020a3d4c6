// What the task list does with 1,000 tasks on every change: search and
// filter, sort by name, place chained tasks under their master, and reset the
// list's model, next to filling a QStandardItemModel with the 1,000 sorted
// names in the same run, the least any list view must do.
#include "widget_bench_main.h"
#include "norbrel/screens/workflows/task_list_rows.h"
#include "norbrel/screens/workflows/task_list_views.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QStandardItemModel>

#include <vector>

namespace {

constexpr int kTasks = 1000;

// Every tenth task starts a chain of two; a third are scheduled; tags vary.
std::vector<norbrel_api::WorkflowTask> tasks() {
    std::vector<norbrel_api::WorkflowTask> out;
    out.reserve(kTasks);
    for (int n = 0; n < kTasks; ++n) {
        norbrel_api::WorkflowTask::Options o;
        o.description = QStringLiteral("Collects the reports of department %1").arg(n % 37);
        o.tags = {QStringLiteral("team-%1").arg(n % 11), n % 5 == 0 ? QStringLiteral("Email") : QStringLiteral("Web")};
        if (n % 10 == 0 && n + 2 < kTasks) {
            norbrel_api::TaskChainConfig::Options c;
            c.onMatchTaskId = QStringLiteral("task-%1").arg(n + 1);
            c.onNoMatchTaskId = QStringLiteral("task-%1").arg(n + 2);
            o.chainConfig = norbrel_api::TaskChainConfig(c);
        }
        out.emplace_back(
            QStringLiteral("task-%1").arg(n), QStringLiteral("Workflow %1").arg((n * 7919) % kTasks),
            QStringLiteral("Summarise the news about topic %1 and mail it").arg(n),
            norbrel_api::ExecutionPlan(n % 3 == 0 ? QStringLiteral("0 8 * * *") : QStringLiteral("@manual")),
            std::move(o));
    }
    return out;
}

void BM_FilterAndSort1000(benchmark::State& state) {
    const auto list = norbrel_api::summariesOf(tasks());
    norbrel::TaskListFilter filter;
    filter.searchQuery = QStringLiteral("mail");
    for (auto _ : state) benchmark::DoNotOptimize(norbrel::task_rows::_filterAndSort(list, filter));
}
BENCHMARK(BM_FilterAndSort1000)->Unit(benchmark::kMicrosecond);

void BM_ChainOrdering1000(benchmark::State& state) {
    const auto list = norbrel_api::summariesOf(tasks());
    const auto sorted = norbrel::task_rows::_filterAndSort(list, {});
    for (auto _ : state) benchmark::DoNotOptimize(norbrel::task_rows::_buildOrderedTaskRows(sorted));
}
BENCHMARK(BM_ChainOrdering1000)->Unit(benchmark::kMicrosecond);

// The whole of a list change: the model takes the list, filters, sorts, orders.
void BM_ModelReset1000(benchmark::State& state) {
    const auto list = norbrel_api::summariesOf(tasks());
    norbrel::TaskListModel model;
    for (auto _ : state) {
        model.setTasks(std::vector<norbrel_api::TaskSummary>(list));
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK(BM_ModelReset1000)->Unit(benchmark::kMicrosecond);

// Baseline: 1,000 names, already sorted, into a standard item model.
void BM_StandardItemModel1000(benchmark::State& state) {
    const auto list = tasks();
    QStringList names;
    for (const auto& t : list) names << t.name();
    names.sort(Qt::CaseInsensitive);
    for (auto _ : state) {
        QStandardItemModel model;
        for (const QString& name : names) model.appendRow(new QStandardItem(name));
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK(BM_StandardItemModel1000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) { return bench_support::runWidgetBenchmarks(argc, argv); }
