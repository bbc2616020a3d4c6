// Reading 1,000 and 10,000 stored tasks through the task store (query on the
// database worker, JSON decoding, decrypting the secret values, building the
// records, all off the awaiting thread), next to the raw DuckDB C API query of
// the same rows and to the service's bare query, so the ratios can be read off
// one run; and the list's read of the same rows as summaries.
#include "norbrel/database/duck_db_service.h"
#include "norbrel/database/task_database_service.h"
#include "task_samples.h"

#include <benchmark/benchmark.h>
#include <duckdb.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QTemporaryDir>

#include <map>
#include <string>

namespace {

QTemporaryDir& root() {
    static QTemporaryDir dir;
    return dir;
}

// One store folder per task count, made once, cleanly closed; the service is
// left pointing at it.
QString useStore(int tasks) {
    static std::map<int, QString> made;
    auto& db = norbrel::DuckDbService::instance();
    QCoro::waitFor(db.close());
    QString home = root().path() + QStringLiteral("/store-%1").arg(tasks);
    mcp_core::paths::setApplicationSupportOverride(home);
    if (!made.count(tasks)) {
        QDir().mkpath(home);
        QCoro::waitFor(db.init());
        for (int first = 0; first < tasks; first += 1000)
            bench_support::fillTaskStore(first, std::min(1000, tasks - first));
        QCoro::waitFor(db.close());
        made[tasks] = home;
    }
    return home + QStringLiteral("/wistrel/wistrel.duckdb");
}

void BM_RawDuckDbQuery(benchmark::State& state) {
    const QString file = useStore(int(state.range(0)));
    duckdb_database db;
    duckdb_connection con;
    if (duckdb_open(file.toUtf8().constData(), &db) != DuckDBSuccess) {
        state.SkipWithError("open failed");
        return;
    }
    duckdb_connect(db, &con);
    size_t rows = 0;
    for (auto _ : state) {
        duckdb_result res;
        duckdb_query(con, "SELECT data FROM tasks ORDER BY updated_at DESC", &res);
        std::vector<std::string> out;
        out.reserve(size_t(state.range(0)));
        while (duckdb_data_chunk chunk = duckdb_fetch_chunk(res)) {
            const idx_t n = duckdb_data_chunk_get_size(chunk);
            auto* data = static_cast<duckdb_string_t*>(duckdb_vector_get_data(duckdb_data_chunk_get_vector(chunk, 0)));
            for (idx_t i = 0; i < n; ++i)
                out.emplace_back(duckdb_string_t_data(&data[i]), duckdb_string_t_length(data[i]));
            duckdb_destroy_data_chunk(&chunk);
        }
        duckdb_destroy_result(&res);
        rows = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["rows"] = double(rows);
    duckdb_disconnect(&con);
    duckdb_close(&db);
}
BENCHMARK(BM_RawDuckDbQuery)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ServiceQuery(benchmark::State& state) {
    useStore(int(state.range(0)));
    auto& db = norbrel::DuckDbService::instance();
    QCoro::waitFor(db.init()); // opening is not what is measured
    size_t rows = 0;
    for (auto _ : state) {
        auto result = QCoro::waitFor(db.query(QStringLiteral("SELECT data FROM tasks ORDER BY updated_at DESC")));
        rows = result.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["rows"] = double(rows);
    QCoro::waitFor(db.close());
}
BENCHMARK(BM_ServiceQuery)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_StoreGetAllTasks(benchmark::State& state) {
    useStore(int(state.range(0)));
    auto& store = norbrel::TaskDatabaseService::instance();
    QCoro::waitFor(norbrel::DuckDbService::instance().init());
    size_t tasks = 0;
    for (auto _ : state) {
        auto all = QCoro::waitFor(store.getAllTasks());
        tasks = all.size();
        benchmark::DoNotOptimize(all);
    }
    state.counters["tasks"] = double(tasks);
    QCoro::waitFor(norbrel::DuckDbService::instance().close());
}
BENCHMARK(BM_StoreGetAllTasks)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// What the task list reads: each row as its summary, no secret decrypted.
void BM_StoreGetTaskSummaries(benchmark::State& state) {
    useStore(int(state.range(0)));
    auto& store = norbrel::TaskDatabaseService::instance();
    QCoro::waitFor(norbrel::DuckDbService::instance().init());
    size_t tasks = 0;
    for (auto _ : state) {
        auto all = QCoro::waitFor(store.getTaskSummaries());
        tasks = all.size();
        benchmark::DoNotOptimize(all);
    }
    state.counters["tasks"] = double(tasks);
    QCoro::waitFor(norbrel::DuckDbService::instance().close());
}
BENCHMARK(BM_StoreGetTaskSummaries)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// A whole read that keeps nothing for the next, as the screens' exports and pickers make it.
void BM_StoreGetAllTasksOnce(benchmark::State& state) {
    useStore(int(state.range(0)));
    auto& store = norbrel::TaskDatabaseService::instance();
    QCoro::waitFor(norbrel::DuckDbService::instance().init());
    size_t tasks = 0;
    for (auto _ : state) {
        auto all = QCoro::waitFor(store.getAllTasks(norbrel::TaskDatabaseService::KeepDecoded::no));
        tasks = all.size();
        benchmark::DoNotOptimize(all);
    }
    state.counters["tasks"] = double(tasks);
    QCoro::waitFor(norbrel::DuckDbService::instance().close());
}
BENCHMARK(BM_StoreGetAllTasksOnce)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bench_support::useBenchHome(root().path());
    norbrel::installCredentialCipherHooks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
