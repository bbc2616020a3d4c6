/*
 * Drives the stdio client against real child processes: a Python fixture whose flags make it
 * misbehave, small shell fakes, a server installed from a wheel, and two reference servers run by
 * node. Most tests connect, call tools and disconnect, then look at the client's state, its log
 * and the process group left behind. Each works in a temporary home, set up before a client is
 * made, because server folders are derived from it. Runtime options and environment variables
 * belong to the whole process, so tests that change them put them back.
 */
#include "mcp_core/mcp/local_mcp_client.h"
#include "mcp_core/mcp/local_mcp_exception.h"
#include "mcp_core/mcp/local_mcp_runtime.h"
#include "mcp_core/utils/error_text.h"

#include "tests/mcp_core/mcp/mcp_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/fixture_wheel.h"
#include "tests/support/process_gone.h"
#include "tests/support/temp_home.h"

#include <QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <QUuid>

#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <optional>

using mcp_core::Json;
using mcp_core::LocalMCPClient;
using mcp_core::LocalMCPClientTimings;
using mcp_core::LocalMcpRuntime;
using mcp_core::McpServerConfig;
using test_support::await;
using test_support::ScopedEnv;
using test_support::TempHome;

namespace {

// The path is built from the source folder given at compile time, so the tests do not depend on
// the directory they are started in.
const QString kFixture = QStringLiteral(NORBREL_SOURCE_DIR "/tests/fixtures/mcp/stdio_mcp_server.py");

// Collects what a client reports. An error is kept in both lists, so a search in lines finds it as
// well, and the number of errors can be counted on its own.
struct Log {
    QStringList lines;
    QStringList errors;
    // The callback holds a pointer to this object, so a log has to outlive the client that writes
    // to it. The tests declare the log before the client for that reason.
    mcp_core::McpLogCallback callback() {
        return [this](const QString& message, bool isError) {
            lines << message;
            if (isError) errors << message;
        };
    }
    bool hasError(const QString& fragment) const {
        for (const QString& line : errors)
            if (line.contains(fragment)) return true;
        return false;
    }
};

// The Python command is filled in only when the given fields name no other way to launch. In that
// case the flags are not used, and a test has to pass its arguments through the fields. The path
// is quoted because the source folder may contain blanks.
McpServerConfig fixtureServer(const QString& flags = {}, McpServerConfig::Fields f = {}) {
    f.id = f.id.isEmpty() ? QStringLiteral("fixture") : f.id;
    f.name = QStringLiteral("Fixture server");
    f.isLocal = true;
    if (!f.localCommand && !f.localInstallMethod && !f.customLaunchCommand)
        f.customLaunchCommand = QStringLiteral("python3 \"") + kFixture + QStringLiteral("\" ") + flags;
    return McpServerConfig(std::move(f));
}

std::shared_ptr<LocalMCPClient> makeClient(const McpServerConfig& config, Log& log,
                                           LocalMCPClientTimings timings = {}) {
    return std::make_shared<LocalMCPClient>(config, log.callback(), timings);
}

// Signal 0 delivers nothing and only asks whether the group exists; the negative number addresses
// the group instead of one process. Only ESRCH means it is gone, since a refusal for lack of
// rights would also return an error while the group is alive.
bool groupGone(qint64 pgid) { return ::kill(-static_cast<pid_t>(pgid), 0) != 0 && errno == ESRCH; }

bool processGone(qint64 pid) {
    // A reaped process has no /proc entry; a zombie still counts as ended.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return true;
    return status.readAll().contains("State:\tZ");
}

// Waits while the event loop goes on turning, so processes, pipes and other coroutines make
// progress. A plain sleep would stop them all. The wait is passed as a parameter and not captured,
// because a parameter is kept in the coroutine's own frame.
void spin(int ms) {
    await([](int wait) -> QCoro::Task<void> {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(wait);
        co_await timer;
    }(ms));
}

// The condition is tested before the first wait, so one that already holds returns at once.
// Otherwise it is asked about every 20 ms until the limit has passed, and the caller has to check
// the result.
bool waitUntil(const std::function<bool()>& condition, int ms = 30000) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > ms) return false;
        spin(20);
    }
    return true;
}

QString textOf(const mcp_core::MCPToolResult& result) { return result.text(); }

} // namespace

TEST(Mcp_LocalMCPClient, ConnectsListsCallsAndDisconnects) {
    TempHome home;
    Log log;
    auto client = makeClient(fixtureServer(), log);
    await(client->connect());
    ASSERT_TRUE(client->isConnected());
    QStringList names;
    for (const auto& tool : client->availableTools()) names << tool.name();
    EXPECT_EQ(names, QStringList({"echo", "add", "env", "args", "fail", "plain", "spawn"}));
    EXPECT_EQ(client->availableTools()[0].description(), std::optional<QString>("Echoes a message"));
    EXPECT_TRUE(log.lines.contains("Connecting to local MCP server: Fixture server"));
    EXPECT_TRUE(log.lines.contains("Connected successfully via Stdio. Tools registered: 7"));

    // Failures of a tool are results and not exceptions: the server's error code and message
    // become the text, and the error flag is set. That lets one loop check good and bad calls
    // alike.
    struct Case {
        const char* tool;
        Json arguments;
        QString text;
        bool isError;
    } cases[] = {
        {"echo", Json{{"message", "hello wörld"}}, "Echo: hello wörld", false},
        {"add", Json{{"a", 2}, {"b", 40}}, "42", false},
        {"plain", Json::object(), "{\"value\":42}", false}, // a result without content: its JSON text
        {"fail", Json::object(), "Error (-32001): tool failed", true},
        {"nope", Json::object(), "Error (-32602): Unknown tool: nope", true},
    };
    for (const auto& c : cases) {
        const auto result = await(client->callTool(c.tool, c.arguments));
        EXPECT_EQ(textOf(result), c.text) << c.tool;
        EXPECT_EQ(result.isError(), c.isError) << c.tool;
        EXPECT_FALSE(result.requestStop());
    }
    EXPECT_TRUE(log.lines.contains("Calling local tool: echo"));

    // The server leads its own process group, so its process id is also the group's id. It has to
    // be read now, because the client forgets it on disconnect.
    const qint64 pgid = client->processId().value();
    await(client->disconnect());
    EXPECT_FALSE(client->isConnected());
    EXPECT_TRUE(client->availableTools().empty());
    EXPECT_EQ(client->processId(), std::nullopt);
    // Checked without waiting: when disconnect has ended, the server must already have been
    // collected, not merely been sent a signal.
    EXPECT_TRUE(groupGone(pgid));
    EXPECT_TRUE(log.lines.contains("Disconnected local server: Fixture server"));

    // After a disconnect a call finds no process; a new connect works again.
    const auto after = await(client->callTool("echo", Json{{"message", "x"}}));
    EXPECT_TRUE(after.isError());
    EXPECT_EQ(textOf(after), QString("Error: Exception: Process not running"));
    await(client->connect());
    EXPECT_EQ(textOf(await(client->callTool("echo", Json{{"message", "again"}}))), QString("Echo: again"));
    await(client->disconnect());
}

TEST(Mcp_LocalMCPClient, SendsTheHandshakeAndRequestsAsLines) {
    TempHome home;
    Log log;
    // The fixture writes down each line it receives. The path is quoted inside the flags, since
    // they go through the splitting of a command line.
    const QString record = home.file("received.jsonl");
    auto client = makeClient(fixtureServer("--record \"" + record + "\""), log);
    await(client->connect());
    await(client->callTool("echo", Json{{"message", "m"}}));
    await(client->disconnect());

    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = file.readAll().split('\n');
    // The text ends with a line break, so splitting leaves an empty piece at the end, which would
    // spoil the count.
    lines.removeAll(QByteArray());
    // Three requests numbered 1, 2 and 3, and between the first two a notification, which has no
    // id because no answer is expected. The order is fixed: the server must be told that the
    // handshake is over before it is asked for its tools.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0].toStdString(),
              R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05",)"
              R"("capabilities":{},"clientInfo":{"name":"mcp-core-stdio-client","version":"1.0.0"}}})");
    EXPECT_EQ(lines[1].toStdString(), R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})");
    EXPECT_EQ(lines[2].toStdString(), R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
    EXPECT_EQ(lines[3].toStdString(),
              R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo","arguments":{"message":"m"}}})");
}

TEST(Mcp_LocalMCPClient, SkipsBannersNotificationsAndSplitLines) {
    TempHome home;
    Log log;
    auto client = makeClient(fixtureServer("--banner --notify --split-writes"), log);
    await(client->connect());
    EXPECT_TRUE(client->isConnected());
    EXPECT_TRUE(log.hasError("Unparseable stdio line: Starting test server v1.0"));
    EXPECT_TRUE(log.hasError("Unparseable stdio line: {not json either"));

    // Several calls at once: each gets its own answer.
    auto first = client->callTool("echo", Json{{"message", "one"}});
    auto second = client->callTool("add", Json{{"a", 1}, {"b", 2}});
    auto third = client->callTool("echo", Json{{"message", "three"}});
    EXPECT_EQ(textOf(await(std::move(third))), QString("Echo: three"));
    EXPECT_EQ(textOf(await(std::move(first))), QString("Echo: one"));
    EXPECT_EQ(textOf(await(std::move(second))), QString("3"));
    // Split writes never reach the parser as halves.
    EXPECT_EQ(log.errors.filter("Unparseable").size(), 2);
    await(client->disconnect());
}

TEST(Mcp_LocalMCPClient, ConnectFailures) {
    TempHome home;
    // Only the case whose outcome is the time-out itself gets a short limit: a
    // server that exits must be seen exiting however slowly it starts.
    struct Case {
        const char* label;
        QString flags;
        std::chrono::milliseconds handshake;
        QString error;
    } cases[] = {
        {"exit during the handshake", "--exit-on-init 3", std::chrono::milliseconds(60000),
         "LocalMcpException: Local MCP process exited with code 3 before responding to \"initialize\""},
        {"answers with text ids", "--string-ids", std::chrono::milliseconds(800),
         "TimeoutException: Local MCP request \"initialize\" timed out after 60s"},
    };
    for (const auto& c : cases) {
        Log log;
        LocalMCPClientTimings timings;
        timings.handshake = c.handshake;
        auto client = makeClient(fixtureServer(c.flags), log, timings);
        QString caught;
        try {
            await(client->connect());
        } catch (const std::exception& e) {
            caught = mcp_core::errorText(e);
        }
        EXPECT_EQ(caught, c.error) << c.label;
        // A failed connect must leave nothing half done: no connected state and no process id, and
        // the log names the same error as the exception.
        EXPECT_FALSE(client->isConnected()) << c.label;
        EXPECT_EQ(client->processId(), std::nullopt) << c.label;
        EXPECT_TRUE(log.hasError("Failed to connect: " + c.error)) << c.label;
    }

    Log log;
    McpServerConfig::Fields f;
    // This program cannot be started at all, so the failure comes from the launch and not from the
    // handshake.
    f.customLaunchCommand = "/nonexistent/server --flag";
    auto missing = makeClient(fixtureServer({}, f), log);
    EXPECT_THROW(await(missing->connect()), std::exception);
    EXPECT_TRUE(log.hasError("Failed to connect: Exception: Failed to start /nonexistent/server"));

    McpServerConfig::Fields unsafe;
    // The id becomes the name of a folder under the server root. With "../" in it the folder would
    // land one level higher, so the connect has to fail before a directory is made, which the last
    // check confirms.
    unsafe.id = "../escape";
    auto escaping = makeClient(fixtureServer({}, unsafe), log);
    EXPECT_THROW(await(escaping->connect()), mcp_core::LocalMcpException);
    EXPECT_FALSE(QFileInfo::exists(home.path() + "/.mcp_playground/escape"));
}

TEST(Mcp_LocalMCPClient, CallFailuresBecomeErrorResults) {
    TempHome home;
    Log log;
    // This client has not been connected. The call still returns an error result, so callers need
    // no separate check for a missing process.
    auto idle = makeClient(fixtureServer(), log);
    const auto never = await(idle->callTool("echo", Json::object()));
    EXPECT_TRUE(never.isError());
    EXPECT_TRUE(textOf(never).startsWith("Error: "));
    EXPECT_TRUE(textOf(never).contains("Process not running"));
    EXPECT_TRUE(log.hasError("Local tool call failed: Exception: Process not running"));

    Log noCode;
    // An error object without a code is still shown to the user, with "null" in the place of the
    // number.
    auto client = makeClient(fixtureServer("--error-no-code"), noCode);
    await(client->connect());
    EXPECT_EQ(textOf(await(client->callTool("fail", Json::object()))), QString("Error (null): no code here"));
    await(client->disconnect());

    Log slow;
    LocalMCPClientTimings timings;
    timings.request = std::chrono::milliseconds(400); // the call only; the handshake keeps its own limit
    auto silent = makeClient(fixtureServer("--silent-call"), slow, timings);
    await(silent->connect());
    // The handshake succeeds under its own limit, and only the call runs into the 400 ms. The
    // expected text does not follow the limit set here, so changing the timing needs no change to
    // it.
    const auto timedOut = await(silent->callTool("echo", Json::object()));
    EXPECT_TRUE(timedOut.isError());
    EXPECT_EQ(textOf(timedOut),
              QString("Error: TimeoutException: Local MCP request \"tools/call\" timed out after 60s"));
    // The server is still there for the next call's attempt.
    EXPECT_TRUE(silent->isConnected());
    await(silent->disconnect());
}

// Lines far larger than a pipe holds: the request leaves in pieces as the
// server reads, behind the one before it, and the answer is put together
// from many reads.
TEST(Mcp_LocalMCPClient, LinesLargerThanThePipeGoWholeAndInOrder) {
    TempHome home;
    Log log;
    auto client = makeClient(fixtureServer(), log);
    await(client->connect());
    // Three MiB are many times what a Linux pipe takes by default, 64 KiB, so neither the request
    // nor the answer can pass in one write or one read.
    const std::string big(3 * 1024 * 1024, 'x');
    const std::string small = "after the big one";
    auto first = client->callTool("echo", Json{{"message", big}});
    auto second = client->callTool("echo", Json{{"message", small}});
    // The small request was sent second but is awaited first. Had its bytes been written in
    // between the pieces of the big one, both lines would be broken and neither call would be
    // answered.
    EXPECT_EQ(textOf(await(std::move(second))), QString::fromStdString("Echo: " + small));
    const QString echoed = textOf(await(std::move(first)));
    // The prefix "Echo: " adds six characters: 3145728 + 6 = 3145734.
    EXPECT_EQ(echoed.size(), static_cast<qsizetype>(big.size() + 6));
    // The comparison is wrapped in a plain truth check, because a failed EXPECT_EQ would print
    // both texts of three million characters.
    EXPECT_TRUE(echoed == QString::fromStdString("Echo: " + big));
    EXPECT_TRUE(log.errors.isEmpty()) << log.errors.join('\n').left(500).toStdString();
    await(client->disconnect());
}

// One time limit serves every pending request: the first to expire must not
// leave a later one waiting for ever, nor end it early.
TEST(Mcp_LocalMCPClient, EachPendingCallEndsAtItsOwnLimit) {
    TempHome home;
    Log log;
    LocalMCPClientTimings timings;
    // With this limit the first call starts at about 0 ms and must end at 600 or later. The second
    // starts at about 300 and must end at about 900. The gap of 300 ms is what tells its own limit
    // from the first one's.
    timings.request = std::chrono::milliseconds(600);
    auto client = makeClient(fixtureServer("--silent-call"), log, timings);
    await(client->connect());
    QElapsedTimer clock;
    clock.start();
    auto early = client->callTool("echo", Json::object());
    spin(300);
    // The clock is read just before the call starts, so the time measured from here cannot come
    // out shorter than the limit the call really had.
    const qint64 laterStart = clock.elapsed();
    auto later = client->callTool("echo", Json::object());
    const auto earlyResult = await(std::move(early));
    const qint64 earlyEnd = clock.elapsed();
    const auto laterResult = await(std::move(later));
    const qint64 laterEnd = clock.elapsed();
    for (const auto* result : {&earlyResult, &laterResult})
        EXPECT_EQ(textOf(*result),
                  QString("Error: TimeoutException: Local MCP request \"tools/call\" timed out after 60s"));
    EXPECT_GE(earlyEnd, 600);
    EXPECT_GE(laterEnd - laterStart, 600); // its full limit, though the first one's ended before
    // A generous upper bound. It does not measure accuracy, but catches a second call whose timer
    // was not set again after the first one expired.
    EXPECT_LT(laterEnd, 10000);
    await(client->disconnect());
}

TEST(Mcp_LocalMCPClient, PendingCallEndsWhenTheServerIsStopped) {
    TempHome home;
    Log log;
    auto client = makeClient(fixtureServer("--silent-call"), log);
    await(client->connect());
    QElapsedTimer clock;
    clock.start();
    // The fixture does not answer this call, and the request has the default limit. Only the stop
    // of the server can end it early, which the text of the result and the bound of ten seconds
    // both show.
    auto pending = client->callTool("echo", Json::object());
    auto stopping = client->disconnect();
    const auto result = await(std::move(pending));
    await(std::move(stopping));
    EXPECT_TRUE(result.isError());
    EXPECT_TRUE(textOf(result).contains("before responding to \"tools/call\"")) << textOf(result).toStdString();
    EXPECT_LT(clock.elapsed(), 10000);
}

// A synchronisation and a dialog may both connect one client at once: they
// share one start of the server and one outcome.
TEST(Mcp_LocalMCPClient, TwoConnectsAtOnceShareOneServerProcess) {
    TempHome home;
    Log log;
    auto client = makeClient(fixtureServer(), log);
    auto first = client->connect();
    auto second = client->connect();
    // The second connect is awaited first. When it ends the client must already be connected, so
    // it cannot simply return because another connect is under way.
    await(std::move(second));
    EXPECT_TRUE(client->isConnected());
    await(std::move(first));
    // One line in the log stands for one start of the server. Two starts would also leave a
    // process that the client no longer knows of.
    EXPECT_EQ(log.lines.count("Connecting to local MCP server: Fixture server"), 1);
    EXPECT_EQ(textOf(await(client->callTool("echo", Json{{"message", "once"}}))), QString("Echo: once"));
    await(client->disconnect());

    // A server that fails fails both callers.
    LocalMCPClientTimings timings;
    auto failing = makeClient(fixtureServer("--exit-on-init 3"), log, timings);
    auto a = failing->connect();
    auto b = failing->connect();
    // The shared start fails once, and both callers have to receive the failure. Neither may hang
    // or end as if it had succeeded.
    EXPECT_THROW(await(std::move(b)), std::exception);
    EXPECT_THROW(await(std::move(a)), std::exception);
    EXPECT_FALSE(failing->isConnected());
    EXPECT_EQ(failing->processId(), std::nullopt);
}

// What a server needs before its process can start (the version of an npx
// package, the venv of a pip server) may hang on the network. A connect that
// waits for the one doing it ends with its own Cancel and leaves it be; the
// Cancel of the one doing it ends the step, its children with it, and
// starts no server.
TEST(Mcp_LocalMCPClient, CancelEndsTheStepsBeforeTheProcessAndTheirChildren) {
    struct Case {
        const char* what;
        const char* method;
        const char* package;
        const char* hangingTool; // the fake that hangs, on PATH
        const char* script;      // its body; $MARK says it is under way
    };
    // Each fake answers what comes before the step under test and hangs in that step. The false
    // python3 reports a good version and blocks on its next command; npm blocks on "view". The
    // sleep runs as a child of the shell, so ending the shell alone would leave it behind, and the
    // test would find it.
    const std::vector<Case> cases = {
        {"the npm version look-up", "npx", "slow-server", "npm",
         "case \"$1\" in view) touch \"$MARK\"; sleep 300 & wait;; esac"},
        {"the venv's creation", "pip", "mcp_slow", "python3",
         "case \"$1\" in --version) echo 'Python 3.11.4';; *) touch \"$MARK\"; sleep 300 & wait;; esac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempHome home;
        LocalMcpRuntime::options().loginShells.clear();
        const QString bin = home.path() + "/bin";
        QDir().mkpath(bin);
        // Makes an executable shell script in the folder that comes first on PATH. The file is
        // closed before it is run, since Linux refuses to execute a file that is still open for
        // writing.
        const auto write = [&](const QString& name, const QString& body) {
            QFile file(bin + "/" + name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(("#!/bin/sh\n" + body + "\n").toUtf8());
            file.close();
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        };
        write("node", "echo v20.1.0");
        write(c.hangingTool, c.script);
        // The script creates this file just before it hangs, so waiting for it replaces a guess
        // about how long the earlier steps take.
        const QString mark = home.path() + "/under-way";
        // A fresh tag for each case lets the search find exactly the processes of this run, even
        // if others with the same names are on the machine.
        const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
        ScopedEnv path("PATH", bin + ":/usr/bin:/bin");
        ScopedEnv marker("MARK", mark);
        ScopedEnv tagged("NORBREL_TEST_RUN", tag); // inherited by the fake and its sleep

        McpServerConfig::Fields f;
        f.id = "slow";
        f.name = "Slow";
        f.isLocal = true;
        f.localInstallMethod = QString(c.method);
        f.localPackage = QString(c.package);
        Log log;
        auto client = makeClient(McpServerConfig(f), log);

        mcp_core::CancelToken firstCancel;
        const auto first = mcp_test::track(client->connect(firstCancel));
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(mark); }));
        mcp_core::CancelToken secondCancel;
        // The step is known to hang by now, so this connect joins the one that is doing the work
        // and does not begin its own.
        const auto second = mcp_test::track(client->connect(secondCancel));

        QElapsedTimer clock;
        clock.start();
        // Cancelling the one that only waits must end it alone. The first connect is still open
        // afterwards, and the tagged processes are still alive.
        secondCancel.cancel();
        ASSERT_TRUE(waitUntil([&] { return second->done; }, 5000));
        EXPECT_LT(clock.elapsed(), 1000);
        EXPECT_TRUE(second->cancelled()) << second->failure().toStdString();
        EXPECT_FALSE(first->done) << "the connect it waited for goes on";
        EXPECT_FALSE(test_support::processesWithEnv("NORBREL_TEST_RUN", tag).isEmpty());

        clock.restart();
        // Now the connect that does the work is cancelled. It has to end within a second although
        // the sleep would last 300, and the shell and its sleep must both be gone soon after.
        firstCancel.cancel();
        ASSERT_TRUE(waitUntil([&] { return first->done; }, 5000));
        EXPECT_LT(clock.elapsed(), 1000);
        EXPECT_TRUE(first->cancelled()) << first->failure().toStdString();
        EXPECT_TRUE(test_support::waitForTaggedProcessesGone("NORBREL_TEST_RUN", tag, std::chrono::seconds(5)));
        EXPECT_EQ(client->processId(), std::nullopt) << "no server was started";
        EXPECT_FALSE(client->isConnected());
        LocalMcpRuntime::resetOptions();
    }
}

TEST(Mcp_LocalMCPClient, DisconnectEndsTheWholeProcessGroup) {
    TempHome home;
    Log log;
    LocalMCPClientTimings timings;
    // The server ignores the polite request to end, so the client waits this long and then has to
    // use force. A short wait keeps the whole disconnect under the three seconds allowed below.
    timings.exitWait = std::chrono::milliseconds(300);
    // A server that ignores SIGTERM and has a child of its own.
    auto client = makeClient(fixtureServer("--ignore-term"), log, timings);
    await(client->connect());
    const qint64 pgid = client->processId().value();
    // The tool starts a child of the server and answers with its process id as text.
    const qint64 grandchild = textOf(await(client->callTool("spawn", Json::object()))).toLongLong();
    ASSERT_GT(grandchild, 1);
    // Shows that the child really runs, otherwise the check after the disconnect would prove
    // nothing.
    EXPECT_FALSE(processGone(grandchild));

    QElapsedTimer clock;
    clock.start();
    await(client->disconnect());
    EXPECT_LT(clock.elapsed(), 3000);
    // The client is not the parent of this process and cannot collect it, so its end may be seen a
    // little later. A dead process that is not yet collected also keeps its group in existence,
    // hence the second wait.
    EXPECT_TRUE(waitUntil([&] { return processGone(grandchild); }));
    EXPECT_TRUE(waitUntil([&] { return groupGone(pgid); }));
}

TEST(Mcp_LocalMCPClient, DisposeEndsTheServerWithoutWaiting) {
    TempHome home;
    Log log;
    auto client = makeClient(fixtureServer(), log);
    await(client->connect());
    const qint64 pgid = client->processId().value();
    // Nothing is awaited here: the client counts as disconnected at once, and the end of the
    // processes follows while the event loop turns.
    client->dispose();
    EXPECT_FALSE(client->isConnected());
    EXPECT_TRUE(waitUntil([&] { return groupGone(pgid); }));
    // Disposing is final. After a disconnect a client can connect again, but a disposed one
    // refuses.
    EXPECT_THROW(await(client->connect()), std::exception);
}

TEST(Mcp_LocalMCPClient, LaunchesACommandWithArgumentsEnvironmentAndFolder) {
    TempHome home;
    Log log;
    McpServerConfig::Fields f;
    f.id = "with-args";
    f.localCommand = kFixture; // runs by its first line, no blank in the command
    // For a local server the url field holds the launch arguments. Quotes keep a name with a blank
    // together, {{TOKEN}} is replaced from the variables below, and {{MISSING}}, which has no
    // value, disappears instead of reaching the server as an empty or literal argument.
    f.url = "--record \"" + home.file("my rec.jsonl") + "\" \"My Files\" {{TOKEN}} {{MISSING}}";
    f.localEnvVars = mcp_core::EnvVarList{{"TOKEN", "--token=abc"}, {"SERVER_SECRET", "s3cret"}};
    auto client = makeClient(fixtureServer({}, f), log);
    await(client->connect());
    const Json seen = mcp_core::json::parse(textOf(await(client->callTool("args", Json::object()))));
    EXPECT_EQ(seen["args"],
              Json::array({"--record", home.file("my rec.jsonl").toStdString(), "My Files", "--token=abc"}));
    // The server runs in a folder named after its id under the server root, so relative paths of
    // different servers do not meet.
    EXPECT_EQ(QString::fromStdString(seen["cwd"].get<std::string>()), LocalMcpRuntime::serverRootDir() + "/with-args");
    EXPECT_EQ(textOf(await(client->callTool("env", Json{{"name", "SERVER_SECRET"}}))), QString("s3cret"));
    EXPECT_TRUE(QFileInfo::exists(home.file("my rec.jsonl")));
    await(client->disconnect());
}

TEST(Mcp_LocalMCPClient, ChoosesTheLaunchCommandByMethod) {
    TempHome home;
    Log log;
    const QString dir = LocalMcpRuntime::serverDir("py");
    const QString python = LocalMcpRuntime::pythonVenvExe(dir);
    // An installed environment: its interpreter and the mark its install left last.
    for (const QString& path : {python, LocalMcpRuntime::venvReadyMarker(dir)}) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    using Launch = LocalMCPClient::LaunchCommand;
    // A custom command that is not blank comes first, whatever the method is. Then the method
    // decides, even over a plain command. A pip package ending in .py is run as a script and any
    // other name as a module with "-m"; without a package the server's name is taken. The extra
    // argument "--x" stands last in each result.
    struct Case {
        const char* label;
        std::optional<QString> method;
        std::optional<QString> package;
        std::optional<QString> command;
        std::optional<QString> custom;
        Launch expected;
    } cases[] = {
        {"pip script", "pip", "server.py", std::nullopt, std::nullopt, {python, {"server.py", "--x"}}},
        {"pip module", "pip", "mcp_fetch", std::nullopt, std::nullopt, {python, {"-m", "mcp_fetch", "--x"}}},
        {"pip without package uses the name",
         "pip",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {python, {"-m", "Py Server", "--x"}}},
        {"pip ignores a command", "pip", "app.py", "my-server", std::nullopt, {python, {"app.py", "--x"}}},
        {"plain command",
         std::nullopt,
         std::nullopt,
         "\"/opt/my tools/server\" --stdio",
         std::nullopt,
         {"/opt/my tools/server", {"--stdio", "--x"}}},
        {"custom command with a quoted path",
         "npx",
         "pkg",
         std::nullopt,
         "'/opt/a b/run' serve",
         {"/opt/a b/run", {"serve", "--x"}}},
        {"blank custom command: the method decides", "pip", "s.py", std::nullopt, "   ", {python, {"s.py", "--x"}}},
    };
    for (const auto& c : cases) {
        McpServerConfig::Fields f;
        f.id = "py";
        f.name = "Py Server";
        f.localInstallMethod = c.method;
        f.localPackage = c.package;
        f.localCommand = c.command;
        f.customLaunchCommand = c.custom;
        auto client = std::make_shared<LocalMCPClient>(McpServerConfig(f));
        EXPECT_EQ(await(client->_launchCommand(dir, {"--x"})), c.expected) << c.label;
    }

    // A blank command is not split into an empty list but comes back as one piece, so there is a
    // first element to use as the program.
    EXPECT_EQ(LocalMCPClient::_parseCommand("  "), QStringList({"  "}));
    EXPECT_EQ(LocalMCPClient::_parseCommand("node 'my dir/x.js'"), QStringList({"node", "my dir/x.js"}));
}

TEST(Mcp_LocalMCPClient, UvxServerWithoutUvFailsWithItsLaunchText) {
    TempHome home;
    LocalMcpRuntime::options().loginShells.clear();
    ScopedEnv path("PATH", QString("/nonexistent"));
    // An emptied PATH does not hide these two places, so on a machine that has uvx there the
    // expected failure cannot be produced.
    if (QFileInfo::exists("/usr/local/bin/uvx") || QFileInfo::exists("/usr/bin/uvx")) {
        // Skipping leaves the test at once, so the options have to be put back before it.
        LocalMcpRuntime::resetOptions();
        GTEST_SKIP() << "uv installed";
    }
    McpServerConfig::Fields f;
    f.id = "uv";
    f.name = "Uv Server";
    f.localInstallMethod = "uvx";
    f.localPackage = "mcp-server-fetch";
    Log log;
    auto client = makeClient(McpServerConfig(f), log);
    QString caught;
    try {
        // Only this type of exception is caught. A failure of another type would end the test as
        // an error, so the type is checked along with the text.
        await(client->connect());
    } catch (const mcp_core::LocalMcpException& e) {
        caught = mcp_core::errorText(e);
    }
    LocalMcpRuntime::resetOptions();
    EXPECT_EQ(caught, QString("LocalMcpException: uvx not found on PATH. Please install uv and restart the app."));
    EXPECT_TRUE(log.hasError("Failed to connect: " + caught));
    EXPECT_FALSE(client->isConnected());
}

TEST(Mcp_LocalMCPClient, NpxServersRunThroughNodeWithTheirPinnedPackage) {
    TempHome home;
    LocalMcpRuntime::options().loginShells.clear();
    McpServerConfig::Fields f;
    f.id = "npx";
    f.localInstallMethod = "npx";
    // The version is part of the package name and is handed on unchanged in the arguments expected
    // below.
    f.localPackage = "some-server@1.0.0";
    auto client = std::make_shared<LocalMCPClient>(McpServerConfig(f));

    // A node found by its bare name has no folder: the npx beside it is "npx".
    const QString bin = home.path() + "/bin";
    QDir().mkpath(bin);
    {
        QFile node(bin + "/node");
        ASSERT_TRUE(node.open(QIODevice::WriteOnly));
        node.write("#!/bin/sh\necho v20.1.0\n");
        node.close();
        node.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    {
        // The changed PATH lasts only for this block, so the part after it cannot find the fake
        // node again.
        ScopedEnv path("PATH", bin);
        EXPECT_EQ(await(client->_launchCommand("/srv", {"--x"})),
                  (LocalMCPClient::LaunchCommand{"npx", {"-y", "some-server@1.0.0", "--x"}}));
    }
    // The machine's own node, found in a fixed folder: npm's npx script runs under it.
    ScopedEnv path("PATH", QString("/nonexistent"));
    const auto launch = await(client->_launchCommand("/srv", {}));
    LocalMcpRuntime::resetOptions();
    ASSERT_TRUE(launch.program.endsWith("/node")) << launch.program.toStdString();
    const auto script = LocalMcpRuntime::findNpxCli(launch.program);
    // Whether npm's script exists depends on how node was installed on this machine. If it does,
    // node runs it as its first argument. If not, the npx in the same folder as node is started
    // directly. Either way the package follows "-y".
    if (script) {
        EXPECT_EQ(launch.arguments, QStringList({*script, "-y", "some-server@1.0.0"}));
    } else
        EXPECT_EQ(launch, (LocalMCPClient::LaunchCommand{LocalMcpRuntime::siblingTool(launch.program, "npx"),
                                                         {"-y", "some-server@1.0.0"}}));
}

TEST(Mcp_LocalMCPClient, PipServerWithAReadyVenvRunsItsScript) {
    TempHome home;
    Log log;
    const QString dir = LocalMcpRuntime::serverDir("venv-server");
    // Leaving pip out makes this quick. It also shows that a package given as a script file needs
    // no installed module: the environment has no mark of a finished install, yet the connect must
    // use it as it is.
    ASSERT_EQ(QProcess::execute("python3", {"-m", "venv", "--without-pip", dir + "/.venv"}), 0);
    McpServerConfig::Fields f;
    f.id = "venv-server";
    f.localInstallMethod = "pip";
    f.localPackage = kFixture;
    f.url = "--banner";
    auto client = makeClient(fixtureServer({}, f), log);
    await(client->connect());
    const Json seen = mcp_core::json::parse(textOf(await(client->callTool("args", Json::object()))));
    EXPECT_EQ(seen["args"], Json::array({"--banner"}));
    EXPECT_FALSE(log.lines.contains("Virtual environment executable is missing. Initializing .venv..."));
    await(client->disconnect());
}

// A pip server's environment counts as installed only once its install ended.
// The server comes from a wheel made here, found by pip without an index.
class Mcp_LocalVenv : public ::testing::Test {
protected:
    void SetUp() override {
        // The home comes first, since the wheel folder lies in it and the server's folder is asked
        // for only after it exists.
        home = std::make_unique<TempHome>();
        wheels = home->path() + "/wheels";
        QDir().mkpath(wheels);
        ASSERT_EQ(QProcess::execute("python3", {"-c", test_support::kWheelMaker, wheels}), 0);
        // pip reads these variables by itself, so the install started by the client takes the
        // wheel from the local folder and does not reach for the network.
        noIndex.emplace("PIP_NO_INDEX", QString("1"));
        links.emplace("PIP_FIND_LINKS", wheels);
        noVersionCheck.emplace("PIP_DISABLE_PIP_VERSION_CHECK", QString("1"));
        dir = LocalMcpRuntime::serverDir("py");
    }
    // Each call makes a new client for the same server and the same log. What a second connect
    // knows about the first can then come only from the files on disk.
    std::shared_ptr<LocalMCPClient> client() {
        McpServerConfig::Fields f;
        f.id = "py";
        f.name = "Wheel server";
        f.isLocal = true;
        f.localInstallMethod = "pip";
        f.localPackage = "norbrel_fixture";
        return makeClient(McpServerConfig(f), log);
    }
    // The server's venv as `python3 -m venv` makes it without pip (quick); with
    // the fixture's module put straight into it when `withModule`.
    void makeVenv(bool withModule) {
        ASSERT_EQ(QProcess::execute("python3", {"-m", "venv", "--without-pip", dir + "/.venv"}), 0);
        if (!withModule) return;
        // A wheel is a zip archive, so unpacking it into the library folder is enough to import
        // the module. The venv's own interpreter runs this, because sysconfig then names the
        // folder of the venv and not that of the system.
        ASSERT_EQ(QProcess::execute(LocalMcpRuntime::pythonVenvExe(dir),
                                    {"-c",
                                     "import sys, sysconfig, zipfile; "
                                     "zipfile.ZipFile(sys.argv[1]).extractall(sysconfig.get_paths()['purelib'])",
                                     wheels + "/norbrel_fixture-1.0-py3-none-any.whl"}),
                  0);
    }
    // Connects, lists the wheel's tool and disconnects.
    void connectsWithTheWheelsTool(const std::shared_ptr<LocalMCPClient>& c) {
        await(c->connect());
        ASSERT_EQ(c->availableTools().size(), 1u) << log.lines.join("\n").toStdString();
        EXPECT_EQ(c->availableTools()[0].name(), QString("fixture_tool"));
        await(c->disconnect());
        // After a good connect the environment must be marked as ready and no longer as pending,
        // whether it was installed now or taken over from before.
        EXPECT_TRUE(QFileInfo::exists(LocalMcpRuntime::venvReadyMarker(dir)));
        EXPECT_FALSE(QFileInfo::exists(LocalMcpRuntime::venvPendingMarker(dir)));
    }
    // Tells from the log whether the last connect made an environment, either from nothing or in
    // place of an incomplete one. Tests clear the lines before the connect they ask about, or an
    // older message would answer.
    bool installed() const {
        return log.lines.contains("Virtual environment executable is missing. Initializing .venv...") ||
               log.lines.contains("Virtual environment is incomplete. Removing it and initializing .venv again...");
    }

    std::unique_ptr<TempHome> home;
    std::optional<ScopedEnv> noIndex, links, noVersionCheck;
    QString wheels;
    QString dir;
    Log log;
};

// Cut while `python3 -m venv` is still at work (its interpreter is there, its
// pip not yet), the environment would look installed to the next connect.
TEST_F(Mcp_LocalVenv, AVenvCreationCutMidwayIsRemovedAndTheNextConnectInstallsAgain) {
    auto first = client();
    mcp_core::CancelToken cancel;
    const auto connecting = mcp_test::track(first->connect(cancel));
    // The interpreter appears before pip does, and the cut has to fall between the two. The next
    // check confirms that it was not too late; otherwise the test would prove nothing about a
    // half-made environment.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(LocalMcpRuntime::pythonVenvExe(dir)); }, 60000));
    ASSERT_FALSE(QFileInfo::exists(LocalMcpRuntime::_pipExe(dir))) << "the cut comes after the venv's creation";
    cancel.cancel();
    ASSERT_TRUE(waitUntil([&] { return connecting->done; }, 10000));
    EXPECT_TRUE(connecting->cancelled()) << connecting->failure().toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir + "/.venv")) << "the cut step removed what it had made";

    log.lines.clear();
    // An assertion that fails inside the helper leaves only the helper. The macro passes the stop
    // on to the test itself.
    ASSERT_NO_FATAL_FAILURE(connectsWithTheWheelsTool(client()));
    EXPECT_TRUE(installed());
}

// What a connect finds in the folder: a venv left by an install that never
// ended (the program was killed), and venvs made before installs were marked,
// which count when the module the server runs is in them.
TEST_F(Mcp_LocalVenv, AConnectInstallsAgainOverAnUnfinishedVenvAndKeepsAWholeOlderOne) {
    const struct {
        const char* what;
        bool pending;
        bool withModule;
        bool installsAgain;
    } cases[] = {
        {"an install that never ended", true, true, true},
        {"from before the marks, without its module", false, false, true},
        {"from before the marks, with its module", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one server folder, so the environment and marks of the case before have
        // to go first.
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        ASSERT_NO_FATAL_FAILURE(makeVenv(c.withModule));
        if (c.pending) {
            // Opening the file for writing creates it, and its mere existence is the mark.
            QFile pending(LocalMcpRuntime::venvPendingMarker(dir));
            ASSERT_TRUE(pending.open(QIODevice::WriteOnly));
        }
        log.lines.clear();
        ASSERT_NO_FATAL_FAILURE(connectsWithTheWheelsTool(client()));
        EXPECT_EQ(installed(), c.installsAgain) << log.lines.join("\n").toStdString();
        // The environments prepared here have no pip, so a pip found afterwards can only come from
        // a new install. This checks the disk independently of the log messages.
        EXPECT_EQ(QFileInfo::exists(LocalMcpRuntime::_pipExe(dir)), c.installsAgain)
            << "a venv made again has its pip; the kept one stays as it was";
    }
}

TEST(Mcp_LocalMCPClient, TalksToTheReferenceServerOverStdio) {
    const QString entry = QStringLiteral(
        NORBREL_SOURCE_DIR "/third_party/mcp-node/node_modules/@modelcontextprotocol/server-everything/dist/index.js");
    // A missing server counts as a failure and not as a skip, so the test cannot drop out of a run
    // unnoticed.
    if (!QFileInfo::exists(entry))
        GTEST_FAIL() << "server-everything is not installed (scripts/deps): " << entry.toStdString();
    TempHome home;
    Log log;
    McpServerConfig::Fields f;
    f.id = "everything";
    f.name = "Everything";
    f.isLocal = true;
    f.customLaunchCommand = "node \"" + entry + "\" stdio";
    auto client = std::make_shared<LocalMCPClient>(McpServerConfig(f), log.callback());
    await(client->connect());
    ASSERT_TRUE(client->isConnected());
    QStringList names;
    for (const auto& tool : client->availableTools()) names << tool.name();
    EXPECT_TRUE(names.contains("echo")) << names.join(",").toStdString();

    const auto echoed = await(client->callTool("echo", Json{{"message", "über stdio"}}));
    EXPECT_FALSE(echoed.isError());
    EXPECT_EQ(textOf(echoed), QString("Echo: über stdio"));

    const qint64 pgid = client->processId().value();
    await(client->disconnect());
    EXPECT_TRUE(waitUntil([&] { return groupGone(pgid); }));
}

TEST(Mcp_LocalMCPClient, ReferenceFilesystemServerReadsOnlyInsideItsAllowedFolder) {
    const QString entry = QStringLiteral(
        NORBREL_SOURCE_DIR "/third_party/mcp-node/node_modules/@modelcontextprotocol/server-filesystem/dist/index.js");
    if (!QFileInfo::exists(entry))
        GTEST_FAIL() << "server-filesystem is not installed (scripts/deps): " << entry.toStdString();
    TempHome home;
    // The blank in the folder name shows whether the folder reaches the server
    // as one argument.
    const QString allowed = QFileInfo(home.path()).canonicalFilePath() + "/shared files";
    ASSERT_TRUE(QDir().mkpath(allowed));
    const QByteArray inside = "first line\nzweite Zeile: äöü\n";
    const QByteArray secret = "not for the server\n";
    {
        QFile file(allowed + "/notes.txt");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(inside);
        QFile other(home.path() + "/secret.txt");
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write(secret);
    }

    // The folder given inside a custom command, and as the launch-argument text
    // of a plain command.
    struct Launch {
        const char* label;
        McpServerConfig::Fields fields;
    };
    std::vector<Launch> launches;
    {
        McpServerConfig::Fields f;
        f.id = "filesystem";
        f.name = "Filesystem";
        f.isLocal = true;
        f.customLaunchCommand = "node \"" + entry + "\" \"" + allowed + "\"";
        launches.push_back({"custom command", f});
        // The custom command has to be removed, as it would go before the plain one. The first
        // entry keeps its own, since the list holds a copy of the fields.
        f.customLaunchCommand.reset();
        f.localCommand = "node";
        f.url = "\"" + entry + "\" \"" + allowed + "\"";
        launches.push_back({"launch arguments", f});
    }

    for (const auto& launch : launches) {
        SCOPED_TRACE(launch.label);
        Log log;
        auto client = std::make_shared<LocalMCPClient>(McpServerConfig(launch.fields), log.callback());
        await(client->connect());
        ASSERT_TRUE(client->isConnected());
        QStringList names;
        for (const auto& tool : client->availableTools()) names << tool.name();
        for (const char* expected : {"read_text_file", "list_allowed_directories", "write_file"})
            EXPECT_TRUE(names.contains(expected)) << expected << " in " << names.join(",").toStdString();

        const auto dirs = await(client->callTool("list_allowed_directories", Json::object()));
        EXPECT_FALSE(dirs.isError());
        EXPECT_TRUE(textOf(dirs).contains(allowed)) << textOf(dirs).toStdString();

        const auto read =
            await(client->callTool("read_text_file", Json{{"path", (allowed + "/notes.txt").toStdString()}}));
        EXPECT_FALSE(read.isError()) << textOf(read).toStdString();
        EXPECT_EQ(textOf(read), QString::fromUtf8(inside));

        // The second path begins with the text of the allowed folder and leaves it through "..". A
        // check that only compared beginnings would let it pass.
        const QString outside[] = {
            home.path() + "/secret.txt",
            allowed + "/../secret.txt",
        };
        for (const QString& path : outside) {
            const auto denied = await(client->callTool("read_text_file", Json{{"path", path.toStdString()}}));
            EXPECT_TRUE(denied.isError()) << path.toStdString();
            EXPECT_TRUE(textOf(denied).contains("Access denied")) << textOf(denied).toStdString();
            // The secret is compared without its line break, so a message that quotes only the
            // text of the line would be noticed too.
            EXPECT_FALSE(textOf(denied).contains(QString::fromUtf8(secret).trimmed())) << textOf(denied).toStdString();
        }
        // A refused read leaves the server and the session working.
        EXPECT_TRUE(client->isConnected());
        EXPECT_EQ(
            textOf(await(client->callTool("read_text_file", Json{{"path", (allowed + "/notes.txt").toStdString()}}))),
            QString::fromUtf8(inside));

        const qint64 pgid = client->processId().value();
        await(client->disconnect());
        EXPECT_FALSE(client->isConnected());
        // Checked for each way of launching, so neither node nor a child of it stays behind when
        // the next server starts.
        EXPECT_TRUE(waitUntil([&] { return groupGone(pgid); }));
    }
}
