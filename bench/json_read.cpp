// Reading a record-sized object through the strict readers, next to reading
// the same keys straight from nlohmann.
#include "mcp_core/utils/json_read.h"

#include <benchmark/benchmark.h>

using mcp_core::Json;

static Json sample() {
    return Json::parse(R"({"id":"a1","name":"Task","enabled":true,"retries":3,"tags":["x","y","z"]})");
}

static void BM_StrictReaders(benchmark::State& state) {
    Json o = sample();
    for (auto _ : state) {
        auto id = mcp_core::json::requiredText(o, "id");
        auto name = mcp_core::json::requiredText(o, "name");
        bool en = mcp_core::json::boolOr(o, "enabled", true);
        auto n = mcp_core::json::integerOr(o, "retries", 0);
        auto tags = mcp_core::json::textListOr(o, "tags");
        benchmark::DoNotOptimize(id);
        benchmark::DoNotOptimize(name);
        benchmark::DoNotOptimize(en);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(tags);
    }
}
BENCHMARK(BM_StrictReaders);

static void BM_RawNlohmann(benchmark::State& state) {
    Json o = sample();
    for (auto _ : state) {
        auto id = o.at("id").get<std::string>();
        auto name = o.at("name").get<std::string>();
        bool en = o.value("enabled", true);
        auto n = o.value("retries", 0);
        auto tags = o.at("tags").get<std::vector<std::string>>();
        benchmark::DoNotOptimize(id);
        benchmark::DoNotOptimize(name);
        benchmark::DoNotOptimize(en);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(tags);
    }
}
BENCHMARK(BM_RawNlohmann);

BENCHMARK_MAIN();
