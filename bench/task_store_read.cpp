// Reading 1,000 stored tasks through the task store (query on the database
// worker, JSON decoding, decrypting the secret values, building the records),
// next to the raw DuckDB C API query of the same rows and to the service's
// bare query, so the ratios can be read off one run.
#include "norbrel/database/duck_db_service.h"
#include "norbrel/database/task_database_service.h"
#include "norbrel/services/settings/credential_cipher.h"
#include "task_samples.h"

#include <benchmark/benchmark.h>
#include <duckdb.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>
#include <string>

namespace {

constexpr int kTasks = 1000;

struct Setup {
    QTemporaryDir home;
    QString file;
    Setup() {
        ::setenv("HOME", home.path().toUtf8().constData(), 1);
        ::setenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8().constData(), 1);
        // No keyring here: the cipher takes its key file, so secrets are really encrypted.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/norbrel-bench-bus", 1);
        QCoro::waitFor(norbrel::CredentialCipher::instance().init());
        auto& store = norbrel::TaskDatabaseService::instance();
        for (int n = 0; n < kTasks; ++n) QCoro::waitFor(store.saveTask(bench_support::sampleTask(n)));
        file = *norbrel::DuckDbService::instance().duckDbPath();
        QCoro::waitFor(norbrel::DuckDbService::instance().close());
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

void BM_RawDuckDbQuery1000(benchmark::State& state) {
    duckdb_database db;
    duckdb_connection con;
    if (duckdb_open(setup().file.toUtf8().constData(), &db) != DuckDBSuccess) {
        state.SkipWithError("open failed");
        return;
    }
    duckdb_connect(db, &con);
    size_t rows = 0;
    for (auto _ : state) {
        duckdb_result res;
        duckdb_query(con, "SELECT data FROM tasks ORDER BY updated_at DESC", &res);
        std::vector<std::string> out;
        out.reserve(kTasks);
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
BENCHMARK(BM_RawDuckDbQuery1000)->Unit(benchmark::kMillisecond);

void BM_ServiceQuery1000(benchmark::State& state) {
    setup();
    auto& db = norbrel::DuckDbService::instance();
    QCoro::waitFor(db.init()); // opening (and its migration pass) is not what is measured
    size_t rows = 0;
    for (auto _ : state) {
        auto result = QCoro::waitFor(db.query(QStringLiteral("SELECT data FROM tasks ORDER BY updated_at DESC")));
        rows = result.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["rows"] = double(rows);
    QCoro::waitFor(db.close());
}
BENCHMARK(BM_ServiceQuery1000)->Unit(benchmark::kMillisecond);

void BM_StoreGetAllTasks1000(benchmark::State& state) {
    setup();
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
BENCHMARK(BM_StoreGetAllTasks1000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
