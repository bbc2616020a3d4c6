// The function hints screen showing 2,000 hints (grouped by server, laid out
// and the first screenful drawn) and then following a filter typed key by
// key, next to a bare QListView over a QStringListModel of the same texts
// filtered by a QSortFilterProxyModel: the least any list of these texts
// must pay.
#include "widget_bench_main.h"
#include "norbrel/models/function_hint.h"
#include "norbrel/screens/function_hints/function_hints_screen.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QSortFilterProxyModel>
#include <QStringListModel>

#include <vector>

namespace {

constexpr int kHints = 2000;
const char* const kTyped = "web_se";

std::vector<norbrel::FunctionHint> hints() {
    std::vector<norbrel::FunctionHint> out;
    out.reserve(kHints);
    const char* keys[] = {"web_search", "weather", "gmail", "ssh", "ext_https_tools_example_com_mcp"};
    for (int i = 0; i < kHints; ++i) {
        const QString key = QString::fromLatin1(keys[i % 5]);
        out.push_back(norbrel::FunctionHint::create({QStringLiteral("tool_%1").arg(i), key,
                                                     QStringLiteral("Full hint of tool %1").arg(i),
                                                     QStringLiteral("Use tool %1 when the task asks for it.").arg(i)}));
    }
    return out;
}

void BM_HintsScreenShow2000(benchmark::State& state) {
    const auto list = hints();
    norbrel::FunctionHintsScreen screen(nullptr);
    screen.resize(1000, 800);
    screen.show();
    QApplication::processEvents();
    for (auto _ : state) {
        // From an empty screen each time, so every pass shows a new list.
        state.PauseTiming();
        screen.showHints({});
        QApplication::processEvents();
        state.ResumeTiming();
        screen.showHints(list);
        while (screen.isLoading()) QApplication::processEvents();
        // The layout and the paint the new list asked for.
        QApplication::processEvents();
    }
    state.SetItemsProcessed(state.iterations() * kHints);
}
BENCHMARK(BM_HintsScreenShow2000)->Unit(benchmark::kMillisecond);

void BM_HintsScreenFilterTyping(benchmark::State& state) {
    norbrel::FunctionHintsScreen screen(nullptr);
    screen.resize(1000, 800);
    screen.show();
    screen.showHints(hints());
    while (screen.isLoading()) QApplication::processEvents();
    for (auto _ : state) {
        QString typed;
        for (const char* c = kTyped; *c; ++c) {
            typed += QLatin1Char(*c);
            screen.searchField()->setText(typed);
            QApplication::processEvents();
        }
        screen.searchField()->clear();
        QApplication::processEvents();
    }
    state.SetItemsProcessed(state.iterations() * kHints);
}
BENCHMARK(BM_HintsScreenFilterTyping)->Unit(benchmark::kMillisecond);

// Baseline: the same texts in a bare list view with a proxy filter.
void BM_BareStringListFilterTyping(benchmark::State& state) {
    QStringList texts;
    for (const auto& h : hints())
        texts << h.mcpType() + QLatin1Char(' ') + h.toolName() + QLatin1Char('\n') + h.skillTextSlm();
    QStringListModel model(texts);
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
    QListView view;
    view.setModel(&proxy);
    view.resize(1000, 800);
    view.show();
    QApplication::processEvents();
    for (auto _ : state) {
        QString typed;
        for (const char* c = kTyped; *c; ++c) {
            typed += QLatin1Char(*c);
            proxy.setFilterFixedString(typed);
            QApplication::processEvents();
        }
        proxy.setFilterFixedString(QString());
        QApplication::processEvents();
    }
    state.SetItemsProcessed(state.iterations() * kHints);
}
BENCHMARK(BM_BareStringListFilterTyping)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return bench_support::runWidgetBenchmarks(argc, argv); }
