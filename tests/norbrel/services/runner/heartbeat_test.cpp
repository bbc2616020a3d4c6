// The heartbeat's due rules under a fixed time, and whole ticks against a real
// task store in a temporary home with a fake runner and fake index servers.
#include "norbrel/services/runner/heartbeat.h"

#include "mcp_core/utils/clock.h"
#include "norbrel/database/task_database_service.h"
#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/platform/secure_storage.h"
#include "norbrel/services/runner/scheduler_log_service.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "tests/norbrel/database/storage_fixtures.h"
#include "tests/support/log_capture.h"
#include "tests/support/process_wide_services.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>

using namespace std::chrono_literals;
using mcp_core::Clock;
using mcp_core::DateTime;
using mcp_core::Json;
using mcp_core::ManualClock;
using norbrel::DataSourcesSettingsService;
using norbrel::HeartbeatContext;
using norbrel::PreferencesStore;
using norbrel::SchedulerEventType;
using norbrel::SchedulerLogService;
using norbrel::TaskDatabaseService;
using norbrel::TaskRunResult;
using norbrel_api::Agent;
using norbrel_api::Edge;
using norbrel_api::ExecutionPlan;
using norbrel_api::TaskChainConfig;
using norbrel_api::TaskExecution;
using norbrel_api::WorkflowTask;
using test_support::await;

namespace {

DateTime at(int h, int mi, int s = 0) { return *DateTime::fromFields(2026, 1, 5, h, mi, s); }

struct TaskShape {
    QString id;
    QString cron = QStringLiteral("*/15 * * * *");
    std::optional<DateTime> lastRun;
    std::optional<DateTime> nextRun;
    bool enabled = true;
    bool subtask = false;
    std::vector<Agent> agents;
    std::vector<Edge> edges;
};

WorkflowTask makeTask(const TaskShape& shape) {
    WorkflowTask::Options o;
    o.enabled = shape.enabled;
    TaskExecution::Options e;
    e.lastRun = shape.lastRun;
    e.nextRun = shape.nextRun;
    o.execution = TaskExecution(e);
    if (shape.subtask) o.chainConfig = TaskChainConfig(TaskChainConfig::Options{true, {}, {}, {}});
    o.agents = shape.agents;
    o.edges = shape.edges;
    return WorkflowTask(shape.id, QStringLiteral("Task ") + shape.id, QStringLiteral("Do it"),
                        ExecutionPlan(shape.cron), o);
}

Agent makeAgent(const QString& id, std::optional<QString> cron, std::optional<DateTime> lastRun = std::nullopt) {
    Agent::Options o;
    if (cron) o.executionPlan = ExecutionPlan(*cron);
    o.lastRun = lastRun;
    return Agent(id, QStringLiteral("Agent ") + id, QStringLiteral("Work"), o);
}

QString text(const std::optional<DateTime>& t) { return t ? t->toLocal().toIso8601() : QStringLiteral("none"); }

} // namespace

// ---- the due rules ----

TEST(Runner_Heartbeat, TaskSlotsFollowTheWindowTheStoredRunsAndTheSchedule) {
    const struct {
        const char* what;
        TaskShape task;
        DateTime now;
        int interval;
        std::optional<DateTime> slot;
    } cases[] = {
        {"every 15 min, window from 09:47", {"a"}, at(10, 7), 10, at(10, 0)},
        {"a run after the slot is recorded", {"a", "*/15 * * * *", at(10, 0, 5)}, at(10, 7), 10, std::nullopt},
        {"a run before the slot", {"a", "*/15 * * * *", at(9, 45)}, at(10, 7), 10, at(10, 0)},
        {"daily 09:00, the window starts after it", {"d", "0 9 * * *"}, at(9, 25), 10, std::nullopt},
        {"daily 09:00 inside the window", {"d", "0 9 * * *"}, at(9, 15), 10, at(9, 0)},
        {"a stored next run within a minute wins",
         {"n", "*/15 * * * *", {}, at(10, 0, 40)},
         at(10, 0, 50),
         5,
         at(10, 0, 40)},
        {"... and is due only from then on", {"n", "*/15 * * * *", {}, at(10, 0, 40)}, at(10, 0, 30), 5, std::nullopt},
        {"a stored next run two minutes off is ignored",
         {"n", "*/15 * * * *", {}, at(10, 2)},
         at(10, 7),
         10,
         at(10, 0)},
        {"a stored next run before the window is ignored",
         {"n", "*/1 * * * *", {}, at(9, 46, 30)},
         at(10, 7),
         10,
         at(9, 47)},
        {"a schedule that cannot be evaluated", {"z", "*/0 * * * *"}, at(10, 7), 10, std::nullopt},
        {"@manual is never due", {"m", "@manual"}, at(10, 7), 10, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(norbrel::_computeDueScheduledTime(makeTask(c.task), c.now, c.interval)), text(c.slot)) << c.what;

    // An agent's own schedule, run times and the absence of a plan.
    EXPECT_EQ(text(norbrel::_computeExecutorDueScheduledTime(makeAgent("x", "*/15 * * * *"), at(10, 7), 10)),
              text(at(10, 0)));
    EXPECT_EQ(text(norbrel::_computeExecutorDueScheduledTime(makeAgent("x", "*/15 * * * *", at(10, 1)), at(10, 7), 10)),
              "none");
    EXPECT_EQ(text(norbrel::_computeExecutorDueScheduledTime(makeAgent("x", std::nullopt), at(10, 7), 10)), "none");
}

TEST(Runner_Heartbeat, IntervalForegroundStampAndTransientErrors) {
    test_support::resetProcessWideServices();
    test_support::TempHome home;
    auto clock = std::make_shared<ManualClock>(at(10, 0));
    Clock::setInstance(clock);
    PreferencesStore::setInstance(std::make_shared<PreferencesStore>(home.file("prefs.json")));
    auto prefs = PreferencesStore::instance();
    const QString intervalKey = QStringLiteral("app_pref_background_check_interval");

    EXPECT_EQ(await(norbrel::_resolveHeartbeatInterval()), 10);
    for (const auto& [stored, expected] : std::map<int, int>{{5, 5}, {7, 10}, {15, 15}, {0, 10}}) {
        await(prefs->setInt(intervalKey, stored));
        EXPECT_EQ(await(norbrel::_resolveHeartbeatInterval()), expected) << stored;
    }
    await(prefs->setString(intervalKey, QStringLiteral("15")));
    EXPECT_EQ(await(norbrel::_resolveHeartbeatInterval()), 10);

    const QString stampKey = QStringLiteral("app_is_foreground");
    EXPECT_FALSE(await(norbrel::_isAppActive()));
    await(prefs->setInt(stampKey, at(10, 0).millisSinceEpoch() - 40000));
    EXPECT_TRUE(await(norbrel::_isAppActive()));
    await(prefs->setInt(stampKey, at(10, 0).millisSinceEpoch() - 41000));
    EXPECT_FALSE(await(norbrel::_isAppActive()));

    const struct {
        std::optional<QString> message;
        bool transient;
    } errors[] = {
        {QStringLiteral("SocketException: Connection refused (127.0.0.1:1)"), true},
        {QStringLiteral("run failed: CONNECTION REFUSED"), true},
        {QStringLiteral("TimeoutException after 10s: the model"), true},
        {QStringLiteral("SocketException: Failed host lookup: 'x.example'"), true},
        {QStringLiteral("Network is unreachable"), true},
        {QStringLiteral("API error 401: invalid key"), false},
        {std::nullopt, false},
    };
    for (const auto& e : errors)
        EXPECT_EQ(norbrel::_isTransientError(e.message), e.transient) << e.message.value_or("none").toStdString();
    test_support::resetProcessWideServices();
}

TEST(Runner_Heartbeat, OnlyTheFirstAgentWithoutAnIncomingEdgeHasASchedule) {
    const WorkflowTask task = makeTask(
        {"t",
         "",
         {},
         {},
         true,
         false,
         {makeAgent("a1", "0 9 * * *"), makeAgent("a2", "0 9 * * *")},
         {Edge(QStringLiteral("e"), QStringLiteral("a2"), {}, QStringLiteral("always"), {}, QStringLiteral("a1"))}});
    EXPECT_TRUE(norbrel::_isExecutorCalledByPrevious(task, task.agents()[0])); // an edge leads to it
    EXPECT_TRUE(norbrel::_isExecutorCalledByPrevious(task, task.agents()[1])); // not the first
    const WorkflowTask plain = makeTask({"p", "", {}, {}, true, false, {makeAgent("a1", "0 9 * * *")}});
    EXPECT_FALSE(norbrel::_isExecutorCalledByPrevious(plain, plain.agents()[0]));
}

// ---- whole ticks ----

namespace {

// A built-in index server that records what the tick does with it.
class RecordingIndexServer : public norbrel::InternalMcpServer {
public:
    RecordingIndexServer(QString type, std::shared_ptr<QStringList> calls) : _type(std::move(type)), _calls(calls) {}
    QString type() const override { return _type; }
    QString displayName() const override { return _type; }
    QString description() const override { return {}; }
    QString iconName() const override { return {}; }
    std::vector<norbrel::McpToolDescriptor> tools() const override { return {}; }
    QCoro::Task<void> initialize(Json params) override {
        *_calls << _type + QStringLiteral(" initialize ") + QString::fromStdString(params.dump());
        co_return;
    }
    QCoro::Task<Json> executeTool(QString name, Json) override {
        *_calls << _type + QStringLiteral(" call ") + name;
        co_return Json{{"success", true}};
    }
    QCoro::Task<void> dispose() override {
        *_calls << _type + QStringLiteral(" dispose");
        co_return;
    }

private:
    QString _type;
    std::shared_ptr<QStringList> _calls;
};

class Runner_HeartbeatTick : public storage_test::StorageFixture {
protected:
    struct Run {
        QString id;
        std::optional<QString> start;
    };

    void SetUp() override {
        StorageFixture::SetUp();
        test_support::resetProcessWideServices();
        Clock::setInstance(clock);
        PreferencesStore::setInstance(std::make_shared<PreferencesStore>(home->file("prefs.json")));
        // No keyring: settings fall back to their copy in the preferences.
        norbrel::SecureStorage::setInstance(
            norbrel::SecureStorage::forBusAddress("unix:path=" + home->file("no-bus-here")));
        context.run = [this](WorkflowTask t, std::optional<QString> start) -> QCoro::Task<TaskRunResult> {
            runs.push_back({t.id(), start});
            TaskRunResult result;
            if (!failures.empty()) {
                result.message = failures.front();
                failures.erase(failures.begin());
            } else {
                result.success = true;
            }
            // Awaited calls start from named tasks: g++ 12 destroys the
            // temporaries of an awaited full-expression twice.
            if (onRun) {
                QCoro::Task<void> during = onRun(t);
                co_await during;
            }
            co_return result;
        };
        context.wait = [this](std::chrono::milliseconds d) -> QCoro::Task<void> {
            waits.push_back(d);
            co_return;
        };
        context.createServer = [this](const QString& type) -> norbrel::InternalMcpServerPtr {
            return std::make_shared<RecordingIndexServer>(type, serverCalls);
        };
    }
    void TearDown() override {
        test_support::resetProcessWideServices();
        StorageFixture::TearDown();
    }

    TaskDatabaseService& store() { return TaskDatabaseService::instance(); }
    void save(const TaskShape& shape) { await(store().saveTask(makeTask(shape))); }
    WorkflowTask stored(const QString& id) { return *await(store().getTask(id)); }
    void tick() { await(norbrel::_runDueTasks(QStringLiteral("[Heartbeat]"), context)); }
    std::vector<norbrel::SchedulerLogEntry> journal() { return await(SchedulerLogService::instance().readAll()); }
    std::vector<QString> details(SchedulerEventType type) {
        std::vector<QString> out;
        for (const auto& e : journal())
            if (e.event == type) out.push_back(e.taskId + QLatin1Char(':') + e.detail.value_or(QString()));
        return out;
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(at(10, 7));
    test_support::LogCapture logs;
    HeartbeatContext context;
    std::vector<Run> runs;
    std::vector<QString> failures;                               // the texts the next runs fail with
    std::function<QCoro::Task<void>(const WorkflowTask&)> onRun; // what happens during a run
    std::vector<std::chrono::milliseconds> waits;
    std::shared_ptr<QStringList> serverCalls = std::make_shared<QStringList>();
};

} // namespace

TEST_F(Runner_HeartbeatTick, ANothingDueTickStillWritesItsAlarm) {
    save({"later", "0 18 * * *"});
    save({"chain", "*/15 * * * *", {}, {}, true, true});
    tick();
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(details(SchedulerEventType::alarm), std::vector<QString>{"__heartbeat__:0 due"});
    EXPECT_EQ(journal().front().taskName, "Heartbeat");
    EXPECT_TRUE(logs.contains(QStringLiteral("[Heartbeat] 0/1 enabled non-subtask(s) due (interval=10m)")));
}

TEST_F(Runner_HeartbeatTick, DueTasksArePreMarkedRunAndTheirTimesKept) {
    save({"a", "*/15 * * * *", at(9, 45)});
    // No schedule of its own; its first agent has one, its second is never served.
    save({"b", "", {}, {}, true, false, {makeAgent("b1", "0 10 * * *"), makeAgent("b2", "*/5 * * * *")}});
    save({"off", "*/15 * * * *", {}, {}, false});
    // While "a" runs, its record must already carry the mark.
    std::optional<DateTime> lastRunSeenDuringRun;
    onRun = [&](const WorkflowTask& t) -> QCoro::Task<void> {
        if (t.id() != "a") co_return;
        auto reading = store().getTask(QStringLiteral("a")); // named: see the note in the fake runner
        const std::optional<WorkflowTask> now = co_await reading;
        lastRunSeenDuringRun = now->execution().lastRun();
    };
    tick();

    // Entries follow the store's order; compare them by task.
    std::map<QString, std::optional<QString>> started;
    for (const auto& r : runs) started[r.id] = r.start;
    EXPECT_EQ(runs.size(), 2u);
    EXPECT_EQ(started, (std::map<QString, std::optional<QString>>{{"a", std::nullopt}, {"b", QStringLiteral("b1")}}));
    EXPECT_EQ(text(lastRunSeenDuringRun), text(at(10, 7)));
    const auto alarms = details(SchedulerEventType::alarm);
    ASSERT_EQ(alarms.size(), 1u);
    ASSERT_TRUE(alarms[0].startsWith("__heartbeat__:2 due: "));
    QStringList items = alarms[0].mid(QStringLiteral("__heartbeat__:2 due: ").size()).split(QStringLiteral(" | "));
    items.sort();
    EXPECT_EQ(items, (QStringList{"Task a(slot=10:00,last=09:45)", "Task b[b1](slot=10:00,last=?)"}));
    const WorkflowTask a = stored("a");
    EXPECT_EQ(text(a.execution().lastRun()), text(at(10, 7))); // the later of slot and now
    EXPECT_EQ(text(a.execution().nextRun()), text(at(10, 15)));
    EXPECT_EQ(text(stored("b").agents()[0].lastRun()), text(at(10, 7)));
    EXPECT_EQ(stored("b").agents()[1].lastRun(), std::nullopt);
    EXPECT_TRUE(logs.contains(QStringLiteral(
        "[Heartbeat] Pre-marked lastRun=2026-01-05 10:07:00.000 for \"Task a\" (startExecutorId=null)")));

    // The next tick finds the slots handled.
    runs.clear();
    tick();
    EXPECT_TRUE(runs.empty());
}

TEST_F(Runner_HeartbeatTick, ChangesBetweenThePassesAreHonoured) {
    save({"gone", "*/15 * * * *"});
    save({"ran", "*/15 * * * *"});
    save({"late", "*/15 * * * *"});
    save({"fine", "*/15 * * * *"});
    // After collecting: one is disabled and one records a run of its slot, as
    // another writer could.
    context.afterCollecting = [this]() -> QCoro::Task<void> {
        auto disabling = store().toggleTask(QStringLiteral("gone"), false);
        co_await disabling;
        auto reading = store().getTask(QStringLiteral("ran"));
        const std::optional<WorkflowTask> ran = co_await reading;
        TaskExecution::Options e = ran->execution().options();
        e.lastRun = at(10, 1);
        auto recording = store().updateExecution(QStringLiteral("ran"), TaskExecution(e));
        co_await recording;
    };
    // While the first entry runs, "late" (already pre-marked) is disabled.
    onRun = [this](const WorkflowTask& t) -> QCoro::Task<void> {
        if (t.id() != "fine") co_return;
        auto disabling = store().toggleTask(QStringLiteral("late"), false);
        co_await disabling;
    };
    tick();

    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].id, "fine");
    auto skipped = details(SchedulerEventType::skipped);
    std::sort(skipped.begin(), skipped.end());
    EXPECT_EQ(skipped, (std::vector<QString>{"gone:disabled-before-run", "late:disabled-before-execute",
                                             "ran:not-due-latest-state"}));
    EXPECT_EQ(text(stored("late").execution().lastRun()), text(at(10, 7))); // it was pre-marked
    EXPECT_EQ(text(stored("ran").execution().lastRun()), text(at(10, 1)));
    EXPECT_EQ(stored("gone").execution().lastRun(), std::nullopt);
}

TEST_F(Runner_HeartbeatTick, AConnectionRefusedRunIsRetriedOnceAfterTheWaitAnApiErrorNot) {
    save({"net", "*/15 * * * *"});
    save({"api", "*/15 * * * *"});
    failures = {QStringLiteral("SocketException: Connection Refused (127.0.0.1:9)"),
                QStringLiteral("SocketException: Connection refused (127.0.0.1:9)"),
                QStringLiteral("API error 400: bad request")};
    tick();
    // The first run refuses the connection whichever task it is (the store's
    // order), is retried once and refused again; the other fails with an API error.
    std::vector<QString> order;
    for (const auto& r : runs) order.push_back(r.id);
    ASSERT_EQ(order.size(), 3u);
    const auto netRuns = std::count(order.begin(), order.end(), QStringLiteral("net"));
    const auto apiRuns = std::count(order.begin(), order.end(), QStringLiteral("api"));
    if (order[0] == "net") {
        EXPECT_EQ(netRuns, 2); // refused, retried once (refused again: no second retry)
        EXPECT_EQ(apiRuns, 1); // the API error is not retried
    } else {
        EXPECT_EQ(apiRuns, 2);
        EXPECT_EQ(netRuns, 1);
    }
    EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{30s});
    EXPECT_TRUE(logs.contains(QStringLiteral("failed with transient error, retrying in 30 s...")));
}

TEST_F(Runner_HeartbeatTick, RemoteServerModeTouchesNothing) {
    save({"a", "*/15 * * * *"});
    await(PreferencesStore::instance()->setString(QStringLiteral("server_mode"), QStringLiteral("remote")));
    tick();
    EXPECT_TRUE(runs.empty());
    EXPECT_TRUE(journal().empty());
    EXPECT_TRUE(
        logs.contains(QStringLiteral("[Heartbeat] App is in remote server mode — skipping local task scheduler run.")));
}

// The task server keeps its own index: a due local job in server mode
// creates no server and records no "indexed now".
TEST_F(Runner_HeartbeatTick, DueIndexJobsInServerModeIndexAndRecordNothing) {
    auto& settings = DataSourcesSettingsService::instance();
    norbrel::DocumentIndexOptions o;
    o.cron = QStringLiteral("0 10 * * *");
    await(settings.saveDocumentIndex(QStringLiteral("/data/docs"), o));
    await(settings.saveWebsiteIndex(QStringLiteral("0 10 * * *"), 20, QStringLiteral("https://a.example")));
    await(PreferencesStore::instance()->setString(QStringLiteral("server_mode"), QStringLiteral("remote")));
    await(norbrel::_runDueIndexJobs(at(10, 7), 15, context));
    EXPECT_TRUE(serverCalls->isEmpty()) << serverCalls->join('\n').toStdString();
    EXPECT_FALSE(settings.documentIndexLastIndexedAt());
    EXPECT_FALSE(settings.websiteIndexLastIndexedAt());
}

TEST_F(Runner_HeartbeatTick, DueIndexJobsRunTheirServerAndDisposeIt) {
    auto& settings = DataSourcesSettingsService::instance();
    norbrel::DocumentIndexOptions o;
    o.fileTypes = QStringLiteral("pdf,md");
    o.cron = QStringLiteral("0 10 * * *");
    await(settings.saveDocumentIndex(QStringLiteral("/data/docs"), o));
    await(settings.saveWebsiteIndex(QStringLiteral("0 10 * * *"), 20, QString())); // no URLs: nothing, silently
    tick();
    EXPECT_EQ(
        *serverCalls,
        (QStringList{R"(document initialize {"rootPath":"/data/docs","fileTypes":"pdf,md","indexingStrategy":"now"})",
                     QStringLiteral("document call reindex"), QStringLiteral("document dispose")}));
    EXPECT_EQ(text(settings.documentIndexLastIndexedAt()), text(at(10, 7)));
    EXPECT_FALSE(logs.contains(QStringLiteral("Website index")));

    // Indexed: not due again in the same window. A website list makes the website job run.
    serverCalls->clear();
    await(settings.saveWebsiteIndex(QStringLiteral("0 10 * * *"), 20, QStringLiteral("https://a.example")));
    tick();
    EXPECT_EQ(
        *serverCalls,
        (QStringList{
            R"(website_search initialize {"websiteUrls":"https://a.example","maxPages":20,"indexingStrategy":"now"})",
            QStringLiteral("website_search dispose")}));
    EXPECT_EQ(text(settings.websiteIndexLastIndexedAt()), text(at(10, 7)));
}
