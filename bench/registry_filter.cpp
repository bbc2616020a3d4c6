// Typing a ten-letter search into the tool server library's curated list over
// 5,000 entries: per key the filter (category, install type and the trimmed,
// case-blind search over name, description and package, with the installed
// definitions put in) and a reset of a list model with the result, next to a
// plain std::copy_if with a case-blind substring test over the same entries
// in the same run. The counter slowest_key_ms is the slowest single key.
#include "norbrel/screens/tool_registry/registry_model.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringListModel>

#include <algorithm>

namespace {

using norbrel::tool_registry::Definition;

constexpr int kEntries = 5000;
const QString kQuery = QStringLiteral("filesystem");

std::vector<Definition> catalogue() {
    static const char* const words[] = {"filesystem", "postgres", "puppeteer", "github", "slack", "weather", "memory"};
    static const char* const categories[] = {"files", "databases", "web", "productivity", "other"};
    static const char* const types[] = {"npm", "uvx", "pip"};
    std::vector<Definition> out;
    out.reserve(kEntries);
    for (int i = 0; i < kEntries; ++i) {
        norbrel_api::GithubMcpServerDefinitionOptions o;
        o.category = QLatin1String(categories[i % 5]);
        o.installType = QLatin1String(types[i % 3]);
        o.description =
            QStringLiteral("An MCP server for %1 tasks, number %2").arg(QLatin1String(words[(i + 3) % 7])).arg(i);
        const QString name = QStringLiteral("%1-server-%2").arg(QLatin1String(words[i % 7])).arg(i);
        out.emplace_back(QStringLiteral("id-%1").arg(i), name, name.toUpper(), QStringLiteral("mcp-") + name,
                         mcp_core::DateTime::fromMillisSinceEpoch(i), o);
    }
    return out;
}

norbrel::tool_registry::InstalledMaps installed(const std::vector<Definition>& all) {
    norbrel::tool_registry::InstalledMaps maps;
    for (std::size_t i = 0; i < all.size(); i += 50) maps.put(all[i]);
    return maps;
}

template <class PerKey>
double typeQuery(PerKey&& perKey) {
    double slowest = 0;
    for (int n = 1; n <= kQuery.size(); ++n) {
        QElapsedTimer t;
        t.start();
        perKey(kQuery.left(n));
        slowest = std::max(slowest, static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    return slowest;
}

void BM_LibraryFilterTenKeys5000(benchmark::State& state) {
    const std::vector<Definition> all = catalogue();
    const auto maps = installed(all);
    QStringListModel model;
    double slowest = 0;
    for (auto _ : state) {
        slowest = std::max(slowest, typeQuery([&](const QString& text) {
                               norbrel::tool_registry::CuratedFilter filter;
                               filter.search = text;
                               const auto shown = norbrel::tool_registry::filterCurated(all, maps, filter);
                               QStringList names;
                               names.reserve(static_cast<qsizetype>(shown.size()));
                               for (const Definition& d : shown) names << d.displayName();
                               model.setStringList(names);
                               benchmark::DoNotOptimize(model.rowCount());
                           }));
    }
    state.counters["slowest_key_ms"] = slowest;
}
BENCHMARK(BM_LibraryFilterTenKeys5000)->Unit(benchmark::kMillisecond);

// Baseline: the same entries through std::copy_if with a case-blind test of the display name only.
void BM_PlainCopyIfTenKeys5000(benchmark::State& state) {
    const std::vector<Definition> all = catalogue();
    double slowest = 0;
    for (auto _ : state) {
        slowest = std::max(
            slowest, typeQuery([&](const QString& text) {
                std::vector<Definition> shown;
                std::copy_if(all.begin(), all.end(), std::back_inserter(shown),
                             [&](const Definition& d) { return d.displayName().contains(text, Qt::CaseInsensitive); });
                benchmark::DoNotOptimize(shown.size());
            }));
    }
    state.counters["slowest_key_ms"] = slowest;
}
BENCHMARK(BM_PlainCopyIfTenKeys5000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
