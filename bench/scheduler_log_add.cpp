// Adding one entry to a scheduler log of 5,000 entries (its line appended to
// the journal file and flushed to disk, on the journal's thread), next to
// writing the journal's bytes with the preferences store's atomic file write,
// which is what rewriting the whole log once per entry would cost.
#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/json_read.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/services/runner/scheduler_log_service.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

namespace {

constexpr int kEntries = 5000;

struct Setup {
    QTemporaryDir dir;
    std::shared_ptr<mcp_core::ManualClock> clock = std::make_shared<mcp_core::ManualClock>();
    QString file;
    QString journal;
    QByteArray seeded; // the journal of 5,000 entries
    Setup() {
        file = dir.filePath(QStringLiteral("preferences.json"));
        mcp_core::Clock::setInstance(clock);
        norbrel::PreferencesStore::setInstance(std::make_shared<norbrel::PreferencesStore>(file));
        // Entries a few seconds apart, oldest first as the journal holds them:
        // all stay within the 48 hours.
        QByteArray lines;
        for (int n = kEntries; n >= 1; --n) {
            norbrel::SchedulerLogEntry e{clock->now().addSecs(-3LL * n), QStringLiteral("task-%1").arg(n % 40),
                                         QStringLiteral("Task %1").arg(n % 40), norbrel::SchedulerEventType::completed,
                                         QStringLiteral("%1ms").arg(n)};
            lines += QByteArray::fromStdString(mcp_core::json::dump(e.toJson()).toStdString()) + '\n';
        }
        journal = norbrel::SchedulerLogService::journalPath(*norbrel::PreferencesStore::instance());
        seeded = lines;
        const QString error = norbrel::PreferencesStore::writeFileAtomically(journal, lines);
        if (!error.isEmpty()) qFatal("%s", qPrintable(error));
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

// Each added entry makes the log one longer; a run adds a few dozen to 5,000.
void BM_SchedulerLogAddEntry5000(benchmark::State& state) {
    setup();
    auto& log = norbrel::SchedulerLogService::instance();
    for (auto _ : state) {
        QCoro::waitFor(log.addEntry(norbrel::SchedulerEventType::fired, QStringLiteral("task-1"),
                                    QStringLiteral("Task 1"), QStringLiteral("foreground-timer")));
    }
    state.counters["stored_bytes"] = double(QFileInfo(setup().journal).size());
}
BENCHMARK(BM_SchedulerLogAddEntry5000)->Unit(benchmark::kMillisecond);

void BM_AtomicWriteOfTheSameBytes(benchmark::State& state) {
    auto& s = setup();
    // The 5,000 entries as the log held them before the first entry was added.
    const QByteArray& bytes = s.seeded;
    const QString target = s.dir.filePath(QStringLiteral("baseline.json"));
    for (auto _ : state) {
        const QString error = norbrel::PreferencesStore::writeFileAtomically(target, bytes);
        if (!error.isEmpty()) state.SkipWithError(error.toStdString().c_str());
    }
    state.counters["stored_bytes"] = double(bytes.size());
}
BENCHMARK(BM_AtomicWriteOfTheSameBytes)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    norbrel::PreferencesStore::resetInstance();
    mcp_core::Clock::resetInstance();
    return 0;
}
