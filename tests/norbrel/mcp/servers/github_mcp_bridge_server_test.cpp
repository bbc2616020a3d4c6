// The registry-server bridge over real children started by the registry
// runtime's launch: the scripted stdio server (python3) for the handshake,
// tool-list and result rules, and the installed reference servers
// (server-everything, server-filesystem) for round trips and the end of the
// whole process group. Each server is "installed" as a pip server whose
// environment's interpreter is a small script starting the real program.
#include "norbrel/mcp/servers/github_mcp_bridge_server.h"

#include "mcp_core/utils/error_text.h"
#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "norbrel/services/scripts/github_mcp_runtime_service.h"
#include "tests/support/coro.h"
#include "tests/support/log_capture.h"
#include "tests/support/process_gone.h"
#include "tests/support/server_everything.h"
#include "tests/support/temp_home.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <signal.h>

namespace {

using mcp_core::Json;
using norbrel::GithubMcpBridgeServer;
using norbrel::GithubMcpRuntimeService;
using norbrel_api::GithubMcpServerDefinition;
using test_support::await;
using namespace std::chrono_literals;

const QString kScripted = QStringLiteral(NORBREL_SOURCE_DIR "/tests/fixtures/mcp/stdio_mcp_server.py");
const QString kModules = QStringLiteral(NORBREL_SOURCE_DIR "/third_party/mcp-node/node_modules/@modelcontextprotocol");

// The id and the name stay distinguishable: for id "s1" the name is "srv-s1", which the bridge
// puts in its log tag and its "not initialized" text, while its type is built from the id, as in
// "gh_mcp_db1". Nothing is written to disk here; install() below adds the interpreter that a start
// needs.
GithubMcpServerDefinition pipServer(const QString& id, const QString& category = "other",
                                    norbrel_api::EnvVarList env = {}) {
    GithubMcpServerDefinition::Options o;
    o.installType = "pip";
    o.entryPoint = "server";
    o.category = category;
    o.description = "Server " + id + " for tests";
    o.envVars = std::move(env);
    return GithubMcpServerDefinition(id, "srv-" + id, "Server " + id, "server-" + id, mcp_core::DateTime::now(), o);
}

// Within single quotes /bin/sh expands nothing, so the one character to treat is the quote itself:
// it is closed, escaped and opened again, and it's becomes 'it'\''s'. The copy is there because
// QString::replace changes the string it is called on.
QString quoted(const QString& word) { return "'" + QString(word).replace("'", "'\\''") + "'"; }

// The failure text of a call, or "(no failure)".
QString failureOf(GithubMcpBridgeServer& bridge, const QString& tool, const Json& arguments = Json::object()) {
    // A call that succeeds falls through to the placeholder text, so an EXPECT_EQ on the message
    // then shows "(no failure)" instead of passing unnoticed.
    try {
        await(bridge.executeTool(tool, arguments));
    } catch (const std::exception& e) {
        return mcp_core::errorText(e);
    }
    return "(no failure)";
}

// A negative pid makes kill address the whole process group, and signal 0 delivers nothing but
// still reports whether a target exists. The wait polls for up to 10 s and processes events
// meanwhile. The id must be above 1: 0 would ask about the test's own group and -1 about nearly
// every process, which is why the caller asserts it first.
bool groupGone(qint64 pgid) {
    return QTest::qWaitFor([pgid] { return ::kill(-static_cast<pid_t>(pgid), 0) != 0; }, 10000);
}

// gtest builds a new fixture for each test, so each has its own home directory and its own tag.
// Bridges are locals of the test bodies and therefore end before the home they were installed in.
class Hub_GithubMcpBridge : public ::testing::Test {
protected:
    // The server `id` is a pip install whose interpreter runs `program` with `arguments`.
    GithubMcpServerDefinition install(const QString& id, const QString& program, const QStringList& arguments,
                                      const QString& category = "other") {
        // The path is asked of the runtime service itself, so the script lies where the launch of
        // a pip server looks for its interpreter.
        const QString python = GithubMcpRuntimeService::venvPython(GithubMcpRuntimeService::serverDir(id));
        QDir().mkpath(QFileInfo(python).path());
        // exec replaces the shell by the program, so no extra sh stays between the bridge and the
        // server and the process id remains the same. The script passes none of its own parameters
        // on, so whatever the launch hands to the interpreter is dropped. The program goes in
        // unquoted and must be a plain word such as node, found through PATH.
        QStringList words{"exec", program};
        for (const QString& a : arguments) words << quoted(a);
        QFile file(python);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(("#!/bin/sh\n" + words.join(' ') + "\n").toUtf8());
        // Closing comes before any start: it flushes the text, and Linux refuses to execute a file
        // that is still open for writing.
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The tag travels in the child's environment and is inherited by what the child starts, so
        // the processes of one test can be found later even outside their group.
        return pipServer(id, category, {{"NORBREL_TEST_TAG", tag}});
    }
    GithubMcpServerDefinition scripted(const QString& id, const QStringList& flags) {
        return install(id, "python3", QStringList{kScripted} + flags);
    }
    // Node's start is not what these tests measure.
    static Json slowStart() { return Json{{"timeoutSeconds", 120}}; }

    test_support::TempHome home;
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
};

} // namespace

TEST_F(Hub_GithubMcpBridge, DescribesTheInstalledServer) {
    struct Case {
        const char* category;
        const char* icon;
    };
    // The last row shows that the category is matched with its case: "Files" gets the fallback
    // icon of "other", not the one of "files".
    for (const Case& c : std::vector<Case>{{"files", "folder_open"},
                                           {"databases", "storage"},
                                           {"web", "language"},
                                           {"productivity", "work"},
                                           {"other", "extension"},
                                           {"Files", "extension"}}) {
        EXPECT_EQ(GithubMcpBridgeServer(pipServer("d", c.category)).iconName(), c.icon) << c.category;
    }
    // This bridge is never initialized, so what follows is derived from the definition alone. The
    // schema and the defaults are compared as dumped text, which makes the order of their keys
    // part of the check.
    GithubMcpBridgeServer bridge(pipServer("db1", "databases"));
    EXPECT_EQ(bridge.type(), "gh_mcp_db1");
    EXPECT_EQ(bridge.displayName(), "Server db1");
    EXPECT_EQ(bridge.description(), "Server db1 for tests");
    EXPECT_EQ(bridge.initParamSchema().dump(),
              R"({"type":"object","properties":{"timeoutSeconds":{"type":"integer","description":"Per-call timeout in )"
              R"(seconds.","default":60}},"required":[]})");
    EXPECT_EQ(bridge.defaultInitParams().dump(), R"({"timeoutSeconds":60})");
    EXPECT_EQ(bridge.defaultSystemPrompt(),
              "You have access to the \"Server db1\" MCP server. Call tools/list first if you are unsure which tools "
              "are available. Follow each tool's input schema precisely.");
    EXPECT_TRUE(bridge.tools().empty());
    EXPECT_EQ(failureOf(bridge, "anything"), "Bad state: GithubMcpBridgeServer not initialized: srv-db1");

    // The registry's factory for an active installed server makes this bridge, with 60 s per call.
    norbrel::InternalMcpRegistry::instance().registerGithubMcpServers({pipServer("db1", "databases")});
    const auto made = norbrel::InternalMcpRegistry::instance().create("gh_mcp_db1");
    // The factory hands out the general server type; the cast proves which class is behind it, and
    // the assertion stops the test before a null pointer is used.
    const auto* made_bridge = dynamic_cast<GithubMcpBridgeServer*>(made.get());
    ASSERT_NE(made_bridge, nullptr);
    EXPECT_EQ(made_bridge->timeoutSeconds(), 60);
    EXPECT_EQ(made->iconName(), "storage");
}

TEST_F(Hub_GithubMcpBridge, AnInitializeErrorStillNotifiesListsAndCallsWithTheResultRules) {
    const QString recorded = home.file("received.jsonl");
    GithubMcpBridgeServer bridge(scripted("s1", {"--init-error", "--record", recorded}));
    // Capturing must begin before initialize, because the error line checked below is logged
    // during it.
    test_support::LogCapture logs;
    await(bridge.initialize(slowStart()));
    ASSERT_TRUE(bridge.isInitialized());
    EXPECT_EQ(bridge.timeoutSeconds(), 120);

    QFile file(recorded);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList methods;
    // The record holds one JSON message a line; splitting after the final newline leaves an empty
    // piece, which would not parse and is skipped.
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.trimmed().isEmpty()) methods << QString::fromStdString(Json::parse(line.toStdString())["method"]);
    // The whole list is compared, so the order counts too: the notification and the listing must
    // follow even though initialize was answered with an error.
    EXPECT_EQ(methods, QStringList({"initialize", "notifications/initialized", "tools/list"}));
    EXPECT_TRUE(logs.contains("[GhMcpBridge:srv-s1] initialize error: "));

    const auto tools = bridge.tools();
    // The indexes 0 to 2 are read next, hence an assertion; the script may offer more tools than
    // these.
    ASSERT_GE(tools.size(), 3u);
    EXPECT_EQ(tools[0].name, "echo");
    EXPECT_EQ(tools[0].description, "Echoes a message");
    EXPECT_EQ(tools[1].inputSchema.dump(), R"({"type":"object"})") << "a schema is kept as the server gave it";
    EXPECT_EQ(tools[2].name, "env");
    EXPECT_EQ(tools[2].description, "");
    EXPECT_EQ(tools[2].inputSchema.dump(), R"({"type":"object","properties":{}})");

    struct Case {
        const char* tool;
        const char* result;
    };
    // A result with "isError" true is returned as data like the others, flag included, and does
    // not throw. What does throw is an error answer of the protocol, as the "fail" tool shows
    // after the loop, with the code -32001 kept in the text.
    for (const Case& c : std::vector<Case>{
             {"echo", R"({"content":[{"type":"text","text":"Echo: hi"}]})"},
             {"flagged", R"({"content":[{"type":"text","text":"went wrong"}],"isError":true})"},
             {"empty_content", R"({"content":[],"isError":false})"},
             {"empty", R"({"result":"done"})"},
             {"plain", R"({"value":42})"},
         }) {
        EXPECT_EQ(await(bridge.executeTool(c.tool, Json{{"message", "hi"}})).dump(), c.result) << c.tool;
    }
    EXPECT_EQ(failureOf(bridge, "fail"), "GhMcpRuntimeError: Tool \"fail\" error (-32001): tool failed");
    await(bridge.dispose());
}

// The count in the "Ready" line is taken after the skipping, so one bad entry neither fails
// initialize nor is counted as a tool.
TEST_F(Hub_GithubMcpBridge, AMalformedToolItemIsSkippedAndTheRestKept) {
    GithubMcpBridgeServer bridge(scripted("s2", {"--bad-tools"}));
    test_support::LogCapture logs;
    await(bridge.initialize(slowStart()));
    ASSERT_EQ(bridge.tools().size(), 1u);
    EXPECT_EQ(bridge.tools()[0].name, "good");
    EXPECT_TRUE(logs.contains("[GhMcpBridge:srv-s2] tools/list: skipped a tool without a name text"));
    EXPECT_TRUE(logs.contains("[GhMcpBridge:srv-s2] Ready with 1 tools"));
    await(bridge.dispose());
}

TEST_F(Hub_GithubMcpBridge, AChildThatExitsDuringACallFailsItAtOnceAndDisposeEndsTheBridge) {
    GithubMcpBridgeServer bridge(scripted("s3", {"--exit-on-call"}));
    // The limit of 600 s is far above the 300 s allowed below, so a call that waited for its
    // timeout could not pass, while a slow machine still has ample room.
    await(bridge.initialize(Json{{"timeoutSeconds", 600}}));
    ASSERT_TRUE(bridge.isInitialized());
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(failureOf(bridge, "echo"), "Exception: stdio is not connected");
    EXPECT_LT(clock.elapsed(), 300000) << "the call ended with the child, not at its limit";

    await(bridge.dispose());
    // Disposing changes the state and with it the message: the same call that reported a lost
    // connection while the bridge was initialized now reports that it is not initialized, and the
    // process id is back at 0.
    EXPECT_FALSE(bridge.isInitialized());
    EXPECT_EQ(bridge.processId(), 0);
    EXPECT_EQ(failureOf(bridge, "echo"), "Bad state: GithubMcpBridgeServer not initialized: srv-s3");
}

TEST_F(Hub_GithubMcpBridge, AServerThatCannotBeStartedFailsInitialize) {
    GithubMcpServerDefinition::Options o;
    o.installType = "uvx";
    GithubMcpBridgeServer bridge(GithubMcpServerDefinition("bad", "bad", "Bad", "-x", mcp_core::DateTime::now(), o));
    // A failed start surfaces as an exception from initialize and leaves the bridge uninitialized,
    // so a later call gets the same "Bad state" text as on a bridge that was never started.
    EXPECT_THROW(await(bridge.initialize(Json::object())), norbrel::GhMcpRuntimeError);
    EXPECT_FALSE(bridge.isInitialized());
    EXPECT_EQ(failureOf(bridge, "echo"), "Bad state: GithubMcpBridgeServer not initialized: bad");
}

TEST_F(Hub_GithubMcpBridge, TheReferenceServersRoundTripAndLeaveNoProcessBehind) {
    const QString everythingEntry = test_support::ServerEverything::entryScript();
    const QString filesystemEntry = kModules + "/server-filesystem/dist/index.js";
    ASSERT_TRUE(QFileInfo::exists(everythingEntry)) << "scripts/deps installs server-everything";
    ASSERT_TRUE(QFileInfo::exists(filesystemEntry)) << "scripts/deps installs server-filesystem";
    const QString shared = home.file("shared");
    QDir().mkpath(shared);
    {
        // The inner scope closes the file, so its text is on disk before the filesystem server is
        // asked for it.
        QFile note(shared + "/note.txt");
        ASSERT_TRUE(note.open(QIODevice::WriteOnly));
        note.write("hello from the bridge");
    }

    // "stdio" selects the transport of server-everything; the filesystem server instead takes the
    // directory it may serve, here the one holding the note.
    GithubMcpBridgeServer everything(install("everything", "node", {everythingEntry, "stdio"}));
    GithubMcpBridgeServer filesystem(install("filesystem", "node", {filesystemEntry, shared}, "files"));
    await(everything.initialize(slowStart()));
    await(filesystem.initialize(slowStart()));
    // The ids are kept now because dispose resets processId to 0, and the checks at the end still
    // need them.
    const qint64 everythingGroup = everything.processId();
    const qint64 filesystemGroup = filesystem.processId();
    ASSERT_GT(everythingGroup, 1);
    ASSERT_GT(filesystemGroup, 1);

    QStringList names;
    for (const auto& t : everything.tools()) names << t.name;
    EXPECT_TRUE(names.contains("echo")) << names.join(',').toStdString();
    EXPECT_EQ(await(everything.executeTool("echo", Json{{"message", "round trip"}}))["content"][0]["text"],
              "Echo: round trip");

    const Json read =
        await(filesystem.executeTool("read_text_file", Json{{"path", (shared + "/note.txt").toStdString()}}));
    EXPECT_EQ(read["content"][0]["text"], "hello from the bridge") << read.dump();
    EXPECT_FALSE(read.contains("isError"));

    await(everything.dispose());
    await(filesystem.dispose());
    // Two different checks: the first asks for the process groups, the second searches by the
    // environment tag and so also finds a descendant that has moved to another group.
    EXPECT_TRUE(groupGone(everythingGroup));
    EXPECT_TRUE(groupGone(filesystemGroup));
    EXPECT_TRUE(test_support::waitForTaggedProcessesGone("NORBREL_TEST_TAG", tag, 10s));
}
