// A run killed in the middle: a helper process (this test program started
// again) runs a task whose second step the scripted provider holds, and the
// test kills it there. The store and the journal keep what was written before,
// the registry server the run started dies with it, and the next run in a new
// process records normally.
#include "norbrel/services/runner/task_runner_service.h"

#include "mcp_core/utils/error_text.h"
#include "norbrel/database/duck_db_service.h"
#include "tests/norbrel/services/runner/run_fixtures.h"
#include "tests/support/process_gone.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTest>
#include <QUuid>

#include <cstdio>
#include <cstdlib>

using namespace std::chrono_literals;
using run_test::agent;
using run_test::edge;
using run_test::reply;
using run_test::RunRig;
using test_support::await;

namespace {

constexpr const char* kModeVariable = "NORBREL_RUN_HELPER";

void say(const QString& line) {
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// The helper: runs the stored task against the provider at the given address
// and says how it ended. Started by RunHelper below, never as a test.
class RunHelperMode : public ::testing::Environment {
public:
    void SetUp() override {
        const char* mode = std::getenv(kModeVariable);
        if (!mode) return;
        int rc = 3;
        try {
            const QStringList args = QString::fromUtf8(mode).split(QChar('\x1f'));
            norbrel::LlmSettingsService::instance().applyRemoteState(
                run_test::Json{{"provider", "openai_compatible"},
                               {"model", "qwen2.5"},
                               {"api_key", "lk"},
                               {"base_url", args.at(1).toStdString()},
                               {"enable_2nd_stage_tool_filtering", false},
                               {"inject_tool_calling_rules", false}});
            run_test::registerEverything(args.at(2));
            const auto task = await(norbrel::TaskDatabaseService::instance().getTask(args.at(0)));
            if (!task) throw std::runtime_error("no such task");
            say(QStringLiteral("running"));
            norbrel::TaskRunnerService::Options o;
            o.hostLookup = nullptr;
            o.serverInitLimit = 120s;
            norbrel::TaskRunnerService runner(o);
            const auto result = await(runner.run(*task));
            await(norbrel::DuckDbService::instance().close());
            say(QStringLiteral("done ") + (result.success ? QStringLiteral("ok") : *result.message));
            rc = 0;
        } catch (const std::exception& e) {
            say(QStringLiteral("error ") + mcp_core::messageOf(e));
        }
        std::_Exit(rc);
    }
};

[[maybe_unused]] ::testing::Environment* const helperMode = ::testing::AddGlobalTestEnvironment(new RunHelperMode);

class RunHelper {
public:
    RunHelper(const QString& taskId, const QString& baseUrl, const QString& tag) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kModeVariable, QStringList{taskId, baseUrl, tag}.join(QChar('\x1f')));
        _p.setProcessEnvironment(env);
        _p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // One cheap test is selected: the helper takes over before it runs.
        _p.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=Runner_Conditions.TheVerdictCascade*"});
    }
    ~RunHelper() {
        if (_p.state() != QProcess::NotRunning) {
            _p.kill();
            _p.waitForFinished(30000);
        }
    }
    // The event loop keeps running meanwhile (the scripted provider lives in it).
    bool waitForLine(const QString& prefix, int ms = 180000) {
        return QTest::qWaitFor(
                   [&] {
                       _out += _p.readAllStandardOutput();
                       for (const QByteArray& l : _out.split('\n'))
                           if (QString::fromUtf8(l).startsWith(prefix)) return true;
                       return _p.state() == QProcess::NotRunning;
                   },
                   ms) &&
               _out.contains(prefix.toUtf8());
    }
    QString output() const { return QString::fromUtf8(_out); }
    void kill() {
        _p.kill();
        _p.waitForFinished(30000);
    }

private:
    QProcess _p;
    QByteArray _out;
};

class Runner_RunCrash : public ::testing::Test {
protected:
    RunRig rig;
};

} // namespace

TEST_F(Runner_RunCrash, AKilledRunLeavesTheStoredTaskWholeAndNoServerBehind) {
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
    norbrel_api::Agent::Options withServer;
    withServer.internalMcps = {
        norbrel_api::InternalMcpEntry(QStringLiteral("e1"), QStringLiteral("gh_mcp_everything"))};
    const auto t =
        run_test::task("crash", {agent("A", "do A"), agent("B", "do B", withServer)}, {edge("A", "always", "", "B")});
    rig.store(t);
    await(norbrel::DuckDbService::instance().close()); // the helper opens the file
    rig.provider.enqueue(reply("a"));
    rig.provider.enqueueHang(); // B answers never, with its server up

    {
        RunHelper helper("crash", rig.provider.url("/v1"), tag);
        ASSERT_TRUE(helper.waitForLine("running")) << helper.output().toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig.provider.requestCount() == 2; }, 180000))
            << helper.output().toStdString();
        ASSERT_FALSE(test_support::processesWithEnv("NORBREL_TEST_TAG", tag).isEmpty()) << "the server is not up";
        helper.kill();
    }
    EXPECT_TRUE(test_support::waitForTaggedProcessesGone("NORBREL_TEST_TAG", tag, 5s)) << "the server outlived the run";

    const auto stored = rig.stored("crash");
    ASSERT_TRUE(stored) << "the task did not read back";
    EXPECT_EQ(stored->agents().size(), 2u);
    EXPECT_TRUE(stored->execution().history().empty());
    EXPECT_EQ(stored->execution().runCount(), 0);
    EXPECT_EQ(rig.journal("crash"), QStringList({"started"}));

    await(norbrel::DuckDbService::instance().close());
    rig.provider.enqueue(reply("a again"));
    rig.provider.enqueue(reply("b at last"));
    {
        RunHelper helper("crash", rig.provider.url("/v1"), tag);
        ASSERT_TRUE(helper.waitForLine("done")) << helper.output().toStdString();
        EXPECT_TRUE(helper.output().contains("done ok")) << helper.output().toStdString();
    }
    const auto after = rig.stored("crash");
    ASSERT_TRUE(after);
    ASSERT_EQ(after->execution().history().size(), 1u);
    EXPECT_EQ(after->execution().history().front().result(), "b at last");
    const QStringList journal = rig.journal("crash");
    ASSERT_EQ(journal.size(), 3);
    EXPECT_TRUE(journal[2].startsWith("completed: ")) << journal.join('|').toStdString();
    EXPECT_TRUE(test_support::waitForTaggedProcessesGone("NORBREL_TEST_TAG", tag, 5s));
}
