// The builder's view of a server-mode run against the loopback task server
// on a manual clock: live lines mark the agents they name, the outcome
// settles the last one, and the server-side cancel reaches the server while
// the polling goes on (the builder also stops following: its own tests).
#include "norbrel/screens/workflows/remote_run.h"

#include "mcp_core/utils/clock.h"
#include "tests/norbrel/screens/visual_builder/builder_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/fake_task_server.h"
#include "tests/support/spin.h"
#include "tests/support/temp_home.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using norbrel::RemoteRun;
using Json = nlohmann::ordered_json;

bool pumpUntil(const std::function<bool()>& done, int ms = 30000) { return test_support::spinUntil(done, ms); }

// Drives one RemoteRun by hand: setState() changes what the server reports, poll() moves the clock
// so that the run reads it, and marks and outcome collect what the run tells back.
class Ui_VisualBuilderRemote : public ::testing::Test {
protected:
    void SetUp() override {
        clock = std::make_shared<mcp_core::ManualClock>(*mcp_core::DateTime::fromFields(2026, 3, 2, 8, 30));
        // Installed before start() creates the run, whose waits then show up as pending timers on
        // this clock.
        mcp_core::Clock::setInstance(clock);
        server.putTask(builderTask.toJson());
    }
    void start() {
        norbrel::RunLogSink sink;
        run = std::make_shared<RemoteRun>(builderTask, norbrel_api::ServerApiClient(server.baseUrl(), QString()), sink);
        // The callbacks hold their own shared pointers, so they stay valid without reaching into
        // the fixture.
        auto seen = marks;
        run->setNodeObserver([seen](const QString& id, const QString& state) { seen->push_back(id + "=" + state); });
        auto done = outcome;
        auto task = run->run();
        QCoro::connect(std::move(task), &context, [done](bool ok) { *done = ok; });
        ASSERT_TRUE(waitForPoll());
    }
    bool waitForPoll() {
        // A pending timer means the run is waiting for the clock. Advancing it earlier could miss
        // a timer that is not yet set.
        return pumpUntil([&] { return outcome->has_value() || clock->pendingTimers() > 0; });
    }
    void poll() {
        clock->advance(3s);
        ASSERT_TRUE(waitForPoll());
    }
    void setState(bool running, Json liveLogs, Json history = Json::array()) {
        server.editState([&](Json& st) {
            st["runs"]["t1"]["running"] = running;
            // This replaces the logs as a whole, so a later call must repeat the earlier live
            // lines to keep them.
            st["execution_logs"]["t1"] = Json{{"live_logs", liveLogs}, {"execution_history", history}};
        });
    }

    norbrel_api::WorkflowTask builderTask =
        builder_test::task({builder_test::agent(QStringLiteral("a")), builder_test::agent(QStringLiteral("b")),
                            builder_test::agent(QStringLiteral("c"))});
    test_support::TempHome home;
    test_support::FakeTaskServer server;
    std::shared_ptr<mcp_core::ManualClock> clock;
    QObject context;
    std::shared_ptr<RemoteRun> run;
    std::shared_ptr<QStringList> marks = std::make_shared<QStringList>();
    // Empty while the run goes on, then true or false for its result.
    std::shared_ptr<std::optional<bool>> outcome = std::make_shared<std::optional<bool>>();
};

TEST(Ui_VisualBuilderRemoteLines, TheAgentALiveLineNames) {
    const auto t =
        builder_test::task({builder_test::agent(QStringLiteral("a")), builder_test::agent(QStringLiteral("b"))});
    // The name "A" counts in brackets or in double quotes and gives the id "a"; the bare word in
    // the last case names no agent.
    EXPECT_EQ(RemoteRun::agentNamedBy(t, "[08:30:01] [A] Sending prompt"), std::optional<QString>("a"));
    EXPECT_EQ(RemoteRun::agentNamedBy(t, "[08:30:01] Executing step \"B\" now"), std::optional<QString>("b"));
    EXPECT_EQ(RemoteRun::agentNamedBy(t, "[08:30:01] A said something"), std::nullopt);
}

TEST_F(Ui_VisualBuilderRemote, LiveLinesMarkNodesAndCancelReachesTheServer) {
    start();
    setState(true, Json::array({"[08:30:01] [A] Sending prompt to AI…"}));
    poll();
    EXPECT_EQ(*marks, (QStringList{"a=running"}));
    setState(true, Json::array({"[08:30:01] [A] Sending prompt to AI…", "[08:30:04] Executing step \"B\""}));
    poll();
    // The line for A is served a second time but adds no second "a=running". The line naming B
    // settles A as success first.
    EXPECT_EQ(*marks, (QStringList{"a=running", "a=success", "b=running"}));

    // The server-side cancel goes to the server; the run is followed on.
    const auto error = test_support::await(run->cancelOnServer());
    EXPECT_FALSE(error.has_value());
    bool sent = false;
    for (const auto& r : server.http().requests())
        if (r.method == "POST" && r.path.endsWith("/tasks/t1/cancel")) sent = true;
    EXPECT_TRUE(sent);
    // The cancel alone does not settle the run; the server still reports it as running.
    EXPECT_FALSE(outcome->has_value());

    // The server ends the run: the node running last takes the outcome.
    {
        norbrel_api::TaskExecution::Options e;
        e.lastRun = mcp_core::DateTime::fromFields(2026, 3, 2, 8, 30, 5)->toUtc();
        norbrel_api::WorkflowTask::Changes c;
        c.execution = norbrel_api::TaskExecution(e);
        // The task gets its last run time before the state turns to not running, so a poll that
        // sees the end finds both.
        server.putTask(builderTask.copyWith(c).toJson());
    }
    setState(false, Json::array(), Json::array({Json{{"timestamp", "2026-03-02T07:30:05Z"}, {"success", false}}}));
    clock->advance(3s);
    // Unlike poll(), this does not accept a new pending timer, just the outcome itself.
    ASSERT_TRUE(pumpUntil([&] { return outcome->has_value(); }));
    EXPECT_FALSE(**outcome);
    // B was the last one running, so the failed history entry turns it to error.
    EXPECT_EQ(marks->back(), "b=error");
}

} // namespace
