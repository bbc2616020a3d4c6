// 10,000 entries appended one by one to the run dialog's shown log (each one
// a row insert, the keep-the-newest-in-sight scroll and the layout of the
// view), next to the same texts appended to a bare QStringListModel shown in
// a plain QListView, the least a shown list must do: rows of one height and
// one scroll to the newest row per turn of the event loop.
#include "widget_bench_main.h"
#include "norbrel/widgets/log_view.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListView>
#include <QStringListModel>

namespace {

constexpr int kEntries = 10000;

QString textOf(int n) {
    return n % 50 == 0 ? QStringLiteral("[Writer] Sending prompt to AI: step %1\nwith a second line").arg(n)
                       : QStringLiteral("[Writer] Tool get_weather({\"city\":\"Bonn\"}) → %1 degrees").arg(n % 30);
}

void BM_LogViewAppend10000(benchmark::State& state) {
    const auto at = *mcp_core::DateTime::fromFields(2026, 3, 5, 9, 7, 3);
    for (auto _ : state) {
        norbrel::LogView view;
        view.resize(640, 480);
        view.show();
        for (int n = 0; n < kEntries; ++n) {
            view.append({n % 7 == 0 ? norbrel::LogKind::tool : norbrel::LogKind::info, at, textOf(n),
                         n % 7 == 0 ? std::optional<QString>(QStringLiteral("full result %1").arg(n)) : std::nullopt});
            if (n % 100 == 0) QApplication::processEvents();
        }
        QApplication::processEvents();
        benchmark::DoNotOptimize(view.model().rowCount());
    }
}
BENCHMARK(BM_LogViewAppend10000)->Unit(benchmark::kMillisecond);

// Baseline: the same texts into a QStringListModel behind a QListView. Rows of
// one height need no per-row layout, and scrolling once per event-loop turn
// (not after every row, which lays out the whole list each time) is all a
// viewer of the newest row can see.
void BM_StringListModelAppend10000(benchmark::State& state) {
    for (auto _ : state) {
        QStringListModel model;
        QListView view;
        view.setUniformItemSizes(true);
        view.setModel(&model);
        view.resize(640, 480);
        view.show();
        for (int n = 0; n < kEntries; ++n) {
            const int row = model.rowCount();
            model.insertRows(row, 1);
            model.setData(model.index(row), textOf(n));
            if (n % 100 == 0) {
                view.scrollToBottom();
                QApplication::processEvents();
            }
        }
        view.scrollToBottom();
        QApplication::processEvents();
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK(BM_StringListModelAppend10000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return bench_support::runWidgetBenchmarks(argc, argv); }
