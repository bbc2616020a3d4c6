// Opening the store (DuckDbService::init: open, tables, migration check) with
// 1,000 and 10,000 stored tasks, beside opening an empty store in the same
// run; and with a log left by a process that died without closing the file:
// the first open replays and checkpoints it, so the next one is a clean open
// again. The migration's full scan (a file without the migration level) is
// measured too, as the cost every open paid before.
#include "task_samples.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <map>
#include <memory>

namespace {

QTemporaryDir& root() {
    static QTemporaryDir dir;
    return dir;
}

// One store folder per task count, made once and cleanly closed.
QString storeHome(int tasks) {
    static std::map<int, QString> made;
    if (auto it = made.find(tasks); it != made.end()) return it->second;
    const QString home = root().path() + QStringLiteral("/store-%1").arg(tasks);
    QDir().mkpath(home);
    mcp_core::paths::setApplicationSupportOverride(home);
    auto& db = norbrel::DuckDbService::instance();
    QCoro::waitFor(db.init());
    for (int first = 0; first < tasks; first += 1000)
        bench_support::fillTaskStore(first, std::min(1000, tasks - first));
    QCoro::waitFor(db.close());
    made[tasks] = home;
    return home;
}

QString dbFile(const QString& home) { return home + QStringLiteral("/wistrel/wistrel.duckdb"); }

void openStore(benchmark::State& state, const QString& home, const std::function<void()>& before = {}) {
    mcp_core::paths::setApplicationSupportOverride(home);
    auto& db = norbrel::DuckDbService::instance();
    for (auto _ : state) {
        if (before) {
            state.PauseTiming();
            before();
            state.ResumeTiming();
        }
        QCoro::waitFor(db.init());
        state.PauseTiming();
        QCoro::waitFor(db.close());
        state.ResumeTiming();
    }
}

void BM_OpenEmptyStore(benchmark::State& state) { openStore(state, storeHome(0)); }
BENCHMARK(BM_OpenEmptyStore)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_OpenStore(benchmark::State& state) { openStore(state, storeHome(int(state.range(0)))); }
BENCHMARK(BM_OpenStore)->Arg(1000)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

// A file of an earlier version: no migration level, so the migration reads and
// decodes every row.
void BM_OpenStoreWithMigrationScan(benchmark::State& state) {
    const QString home = storeHome(int(state.range(0)));
    auto forgetLevel = [] {
        auto db = norbrel::DbConnection::open(mcp_core::paths::applicationSupportDir() +
                                              QStringLiteral("/wistrel/wistrel.duckdb"));
        db->execute(QStringLiteral("DELETE FROM _sys_meta"));
    };
    openStore(state, home, forgetLevel);
}
BENCHMARK(BM_OpenStoreWithMigrationScan)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

// A copy of the 1,000-task store whose last writer rewrote every task and died
// before checkpointing: each iteration opens a fresh copy of that file and log.
void BM_OpenStoreAfterKilledWriter(benchmark::State& state) {
    const QString clean = storeHome(1000);
    const QString left = root().path() + QStringLiteral("/killed-template");
    if (!QFileInfo::exists(dbFile(left) + QStringLiteral(".wal"))) {
        QDir().mkpath(left + QStringLiteral("/wistrel"));
        QFile::copy(dbFile(clean), dbFile(left));
        auto db = norbrel::DbConnection::open(dbFile(left));
        db->execute(QStringLiteral("PRAGMA disable_checkpoint_on_shutdown"));
        db->execute(QStringLiteral("SET wal_autocheckpoint = '1GB'"));
        db->execute(QStringLiteral("UPDATE tasks SET data = CAST(data::VARCHAR AS JSON), updated_at = updated_at"));
    }
    const QString home = root().path() + QStringLiteral("/killed");
    QDir().mkpath(home + QStringLiteral("/wistrel"));
    qint64 logBytes = 0;
    auto freshCopy = [&] {
        for (const QString& suffix : {QString(), QStringLiteral(".wal")}) {
            QFile::remove(dbFile(home) + suffix);
            QFile::copy(dbFile(left) + suffix, dbFile(home) + suffix);
        }
        logBytes = QFileInfo(dbFile(home) + QStringLiteral(".wal")).size();
    };
    openStore(state, home, freshCopy);
    state.counters["log_bytes"] = double(logBytes);
}
BENCHMARK(BM_OpenStoreAfterKilledWriter)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bench_support::useBenchHome(root().path());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
