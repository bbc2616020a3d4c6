// The stdio client against the small scripted server (python3) started as a
// real child in its own process group: the wire format, replies out of order,
// what a reply must carry to answer, lines it cannot read, and ending the group.
#include "norbrel/services/scripts/stdio_mcp_client.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"
#include "tests/norbrel/services/scripts/registry_server_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/log_capture.h"
#include "tests/support/ui_stall_meter.h"

#include <QProcess>
#include <QTest>

#include <signal.h>

using namespace std::chrono_literals;
using mcp_core::Json;
using norbrel::StdioMcpClient;
using test_support::await;
using test_support::LogCapture;

namespace {

const QString kFixture = QStringLiteral(NORBREL_SOURCE_DIR "/tests/fixtures/mcp/stdio_mcp_server.py");

// True once no process of the group led by `pgid` is left (the leader is reaped by its QProcess).
bool groupGone(qint64 pgid) {
    // Signal 0 delivers nothing and only asks whether the group has a member; the negative pid
    // addresses the group instead of one process. A leader that has ended but is not yet reaped
    // still counts, so the wait must keep the event loop running for QProcess to collect it, here
    // for at most 10 seconds.
    return QTest::qWaitFor([pgid] { return ::kill(-static_cast<pid_t>(pgid), 0) != 0; }, 10000);
}

class Scripts_StdioMcpClient : public ::testing::Test {
protected:
    // The group has to be set up before the program starts, because the group checks below rely on
    // the child's pid being its group id as well. The started process is handed over to the
    // client, which owns it from then on. EXPECT is used since ASSERT cannot leave a function that
    // returns a value.
    std::shared_ptr<StdioMcpClient> start(const QStringList& switches, norbrel::StdioMcpClientLimits limits = {}) {
        auto process = std::make_unique<QProcess>();
        mcp_core::useOwnProcessGroup(*process);
        process->setProgram("python3");
        process->setArguments(QStringList{kFixture} + switches);
        EXPECT_TRUE(await(mcp_core::startProcess(*process))) << process->errorString().toStdString();
        return StdioMcpClient::create(std::move(process), limits);
    }

    // Builds the params of a tools/call: call("echo", "one") gives
    // {"name":"echo","arguments":{"message":"one"}}.
    static Json call(const QString& tool, const QString& message) {
        Json params = Json::object();
        params["name"] = tool.toStdString();
        params["arguments"] = Json::object({{"message", message.toStdString()}});
        return params;
    }

    // at() throws on a missing key, so an error reply without a result fails the test here instead
    // of passing as an empty text.
    static QString textOf(const Json& reply) {
        return QString::fromStdString(reply.at("result").at("content").at(0).at("text").get<std::string>());
    }

    test_support::TempHome home;
};

} // namespace

TEST_F(Scripts_StdioMcpClient, WritesRequestsAndTheNotificationInTheirWireFormat) {
    const QString recorded = home.file("received.jsonl");
    auto client = start({"--record", recorded});
    const Json init = await(client->request("initialize", StdioMcpClient::initializeParams(), 60s));
    EXPECT_EQ(init.at("result").at("protocolVersion"), "2024-11-05");
    await(client->notify());
    const Json listed = await(client->request("tools/list", std::nullopt, 60s));
    // The notification between the two requests takes no id, so the second request is number 2.
    EXPECT_EQ(listed.at("id"), 2);
    await(client->dispose());

    const QList<QByteArray> lines = registry_test::readAll(recorded).split('\n');
    // split leaves an empty piece after a final newline, so at least three is asked for, not
    // exactly three. The comparisons are byte for byte: key order, missing spaces and the absent
    // params of tools/list all count.
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05",)"
                        R"("capabilities":{},"clientInfo":{"name":"Norbrel","version":"1.0"}}})");
    EXPECT_EQ(lines[1], R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    EXPECT_EQ(lines[2], R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
}

TEST_F(Scripts_StdioMcpClient, ConcurrentRequestsAreAnsweredWhenTheSecondReplyComesFirst) {
    auto client = start({"--reverse-pairs", "--chatter"});
    // Reply ids in order of arrival. The listener holds a reference to this vector, so it is
    // removed before the test returns.
    std::vector<int> order;
    const auto listener = client->listen([&order](const Json& message) {
        if (message.contains("id")) order.push_back(message.at("id").get<int>());
    });
    LogCapture logs;
    auto ask = [&client](QString message) -> QCoro::Task<QString> {
        const Json reply = co_await client->request("tools/call", call("echo", message), 60s);
        co_return textOf(reply);
    };
    // A QCoro task runs at once up to its first suspension, so both requests are under way before
    // the first is awaited. Awaiting ask("one") before calling ask("two") would never give the
    // server a pair to turn round.
    auto both = [&]() -> QCoro::Task<QStringList> {
        auto first = ask("one");
        auto second = ask("two");
        const QString a = co_await std::move(first);
        const QString b = co_await std::move(second);
        co_return QStringList{a, b};
    };
    EXPECT_EQ(await(both()), QStringList({"Echo: one", "Echo: two"}));
    EXPECT_EQ(order, (std::vector<int>{2, 1})) << "the server answered the second request first";
    // Log text between replies is logged and dropped, and reading goes on.
    EXPECT_TRUE(logs.contains("[StdioMCP] Unparseable line: server log: handling request 2"));
    client->unlisten(listener);
    await(client->dispose());
}

TEST_F(Scripts_StdioMcpClient, ReplyThatCarriesItsIdAsTextAnswersNothing) {
    auto client = start({"--string-ids"});
    try {
        await(client->request("tools/list", std::nullopt, 300ms));
        FAIL() << "a reply with the id \"1\" answered request 1";
    } catch (const mcp_core::NamedError& e) {
        // The limit is printed in whole seconds, rounded down: 300ms reads as 0s, and 1500ms below
        // as 1s.
        EXPECT_EQ(mcp_core::errorText(e), "TimeoutException: MCP request \"tools/list\" timed out after 0s");
    }
    // The client stays usable, and ids are never reused.
    try {
        await(client->request("initialize", StdioMcpClient::initializeParams(), 1500ms));
        FAIL();
    } catch (const mcp_core::NamedError& e) {
        EXPECT_EQ(mcp_core::messageOf(e), "MCP request \"initialize\" timed out after 1s");
    }
    await(client->dispose());
}

TEST_F(Scripts_StdioMcpClient, LinesItCannotReadAreDroppedAndReadingGoesOn) {
    struct Case {
        const char* name;
        QStringList switches;
        QString logged;
    };
    const std::vector<Case> cases{
        {"not UTF-8", {"--bad-utf8"}, "[StdioMCP] Unparseable line: {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":\""},
        {"longer than the limit", {"--junk-line", "300000"}, "[StdioMCP] Dropped a stdout line longer than 1000 bytes"},
        {"text before any JSON", {"--banner"}, "[StdioMCP] Unparseable line: {not json either"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture logs;
        norbrel::StdioMcpClientLimits limits;
        // The low limit lets the 300000 byte line be refused while an echo reply still fits.
        limits.maxLineBytes = 1000;
        auto client = start(c.switches, limits);
        // A good answer on the same connection is the proof that the bad line cost nothing but
        // itself.
        const Json reply = await(client->request("tools/call", call("echo", "after"), 60s));
        EXPECT_EQ(textOf(reply), "Echo: after");
        EXPECT_TRUE(logs.contains(c.logged)) << logs.lines().join('\n').left(2000).toStdString();
        await(client->dispose());
    }
}

TEST_F(Scripts_StdioMcpClient, DisposeEndsTheWholeGroupOnceAndWaitingRequestsEndByTheirLimit) {
    auto client = start({"--silent-call", "--ignore-term"});
    const qint64 pgid = client->processId();
    // A grandchild in the group that the server started.
    auto spawnClient = start({});
    const Json spawned = await(spawnClient->request("tools/call", call("spawn", ""), 60s));
    const qint64 grandchild = textOf(spawned).toLongLong();
    // toLongLong gives 0 for text that is no number, and kill with pid 0 would address the test's
    // own group; the check keeps such a value away from the probe at the end.
    ASSERT_GT(grandchild, 1);
    const qint64 spawnGroup = spawnClient->processId();

    // A request still waiting when dispose comes ends by its own limit.
    auto waiting = [&client]() -> QCoro::Task<QString> {
        try {
            co_await client->request("tools/call", call("echo", "never"), 4500ms);
        } catch (const std::exception& e) {
            co_return mcp_core::messageOf(e);
        }
        co_return QString();
    };
    // Creating the task already sends the request, so it must stand before dispose. The outcome is
    // awaited last and has to be the time-out text, with 4500ms cut to 4s, since closing does not
    // itself fail a waiting request.
    auto outcome = waiting();
    await(client->dispose());
    EXPECT_TRUE(client->isDisposed());
    EXPECT_TRUE(groupGone(pgid)) << "a server that ignores SIGTERM is killed after the grace";
    // A handle of 0 means the listener was not registered.
    EXPECT_EQ(client->listen([](const Json&) {}), 0u) << "the channel is closed";
    await(client->dispose()); // a second dispose does nothing
    EXPECT_EQ(await(std::move(outcome)), "MCP request \"tools/call\" timed out after 4s");

    await(spawnClient->dispose());
    EXPECT_TRUE(groupGone(spawnGroup));
    EXPECT_NE(::kill(static_cast<pid_t>(grandchild), 0), 0) << "the grandchild went with its group";
}

TEST_F(Scripts_StdioMcpClient, EndingAServerThatIgnoresSigtermNeverStallsTheCallersLoop) {
    test_support::UiStallMeter meter;
    auto disposed = start({"--ignore-term"});
    const qint64 disposedGroup = disposed->processId();
    meter.start();
    await(disposed->dispose()); // the whole kill grace passes here
    meter.stop();
    EXPECT_LT(meter.longestStall(), 100ms);
    EXPECT_TRUE(groupGone(disposedGroup));

    auto dropped = start({"--ignore-term"});
    const qint64 droppedGroup = dropped->processId();
    meter.start();
    // groupGone runs the event loop while it polls, so the meter, stopped only after it, covers
    // both the destructor and the ending of the group that follows. The group id is read
    // beforehand because the pointer is empty from here on.
    dropped.reset(); // destroyed undisposed
    EXPECT_TRUE(groupGone(droppedGroup));
    meter.stop();
    EXPECT_LT(meter.longestStall(), 100ms);
}

TEST_F(Scripts_StdioMcpClient, ARequestToAServerThatHasExitedFailsAtOnce) {
    auto client = start({"--exit-on-init", "3"});
    // The child exits instead of answering: the request fails then, not at its far limit.
    try {
        // The 600s limit is far beyond what the test should take, so that only the child's exit
        // can end the request early.
        await(client->request("initialize", StdioMcpClient::initializeParams(), 600s));
        FAIL() << "a request outlived the process that was to answer it";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(mcp_core::messageOf(e), "stdio is not connected");
    }
    // The group must be gone before the second request, so that this one meets a process already
    // ended rather than one that is ending.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ::kill(-static_cast<pid_t>(client->processId()), 0) != 0; }, 10000));
    try {
        await(client->request("tools/list", std::nullopt, 60s));
        FAIL() << "the line was written to a process that has ended";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(mcp_core::messageOf(e), "stdio is not connected");
    }
    await(client->dispose());
}
