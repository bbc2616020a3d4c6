// Arming 1,000 enabled tasks (next fire time, generation, the one clock
// timer they share, and the log lines), next to 1,000 bare next-fire
// computations of the same schedules, so the share of the scheduler's own
// bookkeeping can be read off.
#include "mcp_core/utils/clock.h"
#include "norbrel/services/runner/cron_schedule.h"
#include "norbrel/services/runner/scheduler_service.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoroTask>

#include <memory>
#include <vector>

namespace {

constexpr int kTasks = 1000;

// The shapes the schedule picker writes, in turn.
const char* const kSchedules[] = {"*/15 * * * *", "20 * * * *", "0 */4 * * *", "30 7 * * *",
                                  "0 8 * * 1-5",  "0 9 1 * *",  "45 18 * * 6", "*/5 * * * *"};

std::vector<norbrel_api::WorkflowTask> tasks() {
    std::vector<norbrel_api::WorkflowTask> out;
    for (int n = 0; n < kTasks; ++n)
        out.emplace_back(QStringLiteral("task-%1").arg(n), QStringLiteral("Task %1").arg(n), QStringLiteral("Do it"),
                         norbrel_api::ExecutionPlan(QString::fromLatin1(kSchedules[n % 8])));
    return out;
}

void BM_SyncAllTasks1000(benchmark::State& state) {
    auto clock = std::make_shared<mcp_core::ManualClock>();
    mcp_core::Clock::setInstance(clock);
    const auto list = norbrel_api::summariesOf(tasks());
    auto scheduler = norbrel::createSchedulerService();
    for (auto _ : state) QCoro::waitFor(scheduler->syncAllTasks(list));
    int armed = 0;
    for (const auto& t : list) armed += scheduler->isArmed(t.id()) ? 1 : 0;
    state.counters["armed"] = armed;
    // The armed tasks wait under one clock timer.
    state.counters["clock_timers"] = double(clock->pendingTimers());
    scheduler.reset();
    mcp_core::Clock::resetInstance();
}
BENCHMARK(BM_SyncAllTasks1000)->Unit(benchmark::kMillisecond);

void BM_NextCronFire1000(benchmark::State& state) {
    const auto list = tasks();
    const auto from = mcp_core::ManualClock().now();
    for (auto _ : state)
        for (const auto& t : list)
            benchmark::DoNotOptimize(norbrel::nextCronFire(t.executionPlan().cronExpression(), from));
}
BENCHMARK(BM_NextCronFire1000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
