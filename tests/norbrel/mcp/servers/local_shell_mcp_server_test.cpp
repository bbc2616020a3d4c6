// The local shell server with the real /bin/bash: commands and their
// time-out (the child's whole process group ends), home-folder paths,
// listings with links, reads, and library scripts by name or inside a command.

#include "norbrel/mcp/servers/local_shell_mcp_server.h"
#include "norbrel/services/storage/local_script_libraries.h"
#include "tests/support/coro.h"
#include "tests/support/process_gone.h"
#include "tests/support/temp_home.h"
#include "tests/support/ui_stall_meter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <chrono>

namespace {

using mcp_core::Json;
using norbrel::LocalShellMcpServer;
using test_support::await;
using namespace std::chrono_literals;

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

class Hub_LocalShell : public ::testing::Test {
protected:
    Json call(const QString& tool, const Json& arguments = Json::object()) {
        return await(server.executeTool(tool, arguments));
    }
    void addScript(const QString& name, const QString& content) {
        await(norbrel::LocalShellScriptService::instance().addScript(norbrel::NewScript{content, {}, name, {}, {}}));
    }

    test_support::TempHome home;
    LocalShellMcpServer server;
};

TEST_F(Hub_LocalShell, RunsBashCommands) {
    EXPECT_EQ(call("execute_local_command", {{"command", " echo hi "}}),
              (Json{{"command", "echo hi"}, {"exitCode", 0}, {"stdout", "hi\n"}, {"stderr", ""}, {"success", true}}));
    const Json failed = call("execute_local_command", {{"command", "echo no >&2; exit 5"}});
    EXPECT_EQ(failed["exitCode"], 5);
    EXPECT_EQ(failed["stderr"], "no\n");
    EXPECT_EQ(call("execute_local_command", {{"command", " \t "}}), (Json{{"error", "command is empty"}}));
    EXPECT_EQ(call("reboot"), (Json{{"error", "Unknown tool: reboot"}}));
}

TEST_F(Hub_LocalShell, ATimeOutReturnsOnTimeAndEndsTheWholeGroup) {
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
    test_support::ScopedEnv marker("NORBREL_TEST_GROUP", tag);
    QElapsedTimer timer;
    timer.start();
    const Json r =
        call("execute_local_command", {{"command", "sleep 30 & sleep 30; echo never"}, {"timeoutSeconds", 1}});
    // Far below the 30 s the command would take; the bound also covers bash's
    // start on a loaded machine.
    EXPECT_LT(timer.elapsed(), 15000);
    EXPECT_EQ(r, (Json{{"error", "execute_local_command failed: Exception: Command timed out after 1s"},
                       {"command", "sleep 30 & sleep 30; echo never"}}));
    EXPECT_TRUE(test_support::waitForTaggedProcessesGone("NORBREL_TEST_GROUP", tag, 10s));
}

TEST_F(Hub_LocalShell, DisposeEndsWhatIsRunningAndRefusesLaterCalls) {
    addScript("nap", "sleep 600 &\nsleep 600\n");
    struct Case {
        const char* why;
        const char* tool;
        Json arguments;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"a command",
         "execute_local_command",
         {{"command", "sleep 600 & sleep 600"}, {"timeoutSeconds", 300}},
         "execute_local_command failed: Exception: Command cancelled"},
        {"a library script",
         "run_local_script",
         {{"scriptName", "nap"}, {"timeoutSeconds", 86400}},
         "Local script execution failed: Exception: Script cancelled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        LocalShellMcpServer own;
        await(own.initialize(Json::object()));
        const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
        test_support::ScopedEnv marker("NORBREL_TEST_GROUP", tag);
        auto running = own.executeTool(QString::fromUtf8(c.tool), c.arguments);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return test_support::processesWithEnv("NORBREL_TEST_GROUP", tag).size() >= 2; }, 30000));
        await(own.dispose());
        const Json result = await(std::move(running));
        EXPECT_EQ(result.value("error", ""), c.error) << result.dump();
        EXPECT_TRUE(test_support::waitForTaggedProcessesGone("NORBREL_TEST_GROUP", tag, 10s));
        EXPECT_EQ(await(own.executeTool("execute_local_command", {{"command", "echo hi"}})),
                  (Json{{"error", "The local shell server has been disposed"}}));
    }
}

TEST_F(Hub_LocalShell, ExpandsHomeListsLinksAndReadsFiles) {
    writeFile(home.file("docs/a.txt"), "0123456789");
    QDir().mkpath(home.file("target"));
    QFile(home.file("target")).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::link(home.file("target"), home.file("docs/linked"));
    QDir().mkpath(home.file("docs/sub"));

    const Json listing = call("list_local_directory", {{"path", "~/docs"}});
    ASSERT_FALSE(listing.contains("error")) << listing.dump();
    EXPECT_EQ(listing["path"], home.file("docs").toStdString());
    ASSERT_EQ(listing["count"], 3);
    EXPECT_EQ(listing["entries"][0]["name"], "sub");
    EXPECT_EQ(listing["entries"][1]["name"], "a.txt");
    const Json& link = listing["entries"][2];
    EXPECT_EQ(link["name"], "linked");
    EXPECT_EQ(link["isLink"], true);
    EXPECT_EQ(link["isDirectory"], false);
    EXPECT_EQ(link["permissions"], "rwx------"); // of the target

    EXPECT_EQ(call("list_local_directory", {{"path", "~"}})["path"], home.path().toStdString());
    EXPECT_EQ(call("list_local_directory", {{"path", "~/missing"}}),
              (Json{{"error", "Directory not found: ~/missing"}}));

    EXPECT_EQ(call("read_local_file", {{"path", "~/docs/a.txt"}, {"maxBytes", 10}}),
              (Json{{"path", home.file("docs/a.txt").toStdString()},
                    {"content", "0123456789"},
                    {"bytes", 10},
                    {"truncated", true}}));
    EXPECT_EQ(call("read_local_file", {{"path", "~/docs/a.txt"}, {"maxBytes", 0}})["truncated"], false);
    EXPECT_EQ(call("read_local_file", {{"path", "~/docs"}}), (Json{{"error", "File not found: ~/docs"}}));
}

TEST_F(Hub_LocalShell, ALargeReadAndAListingOfTenThousandEntriesLeaveTheCallersLoopTurning) {
    QByteArray text;
    text.reserve(LocalShellMcpServer::readCapBytes);
    for (int i = 0; text.size() < LocalShellMcpServer::readCapBytes; ++i)
        text += "line " + QByteArray::number(i) + "\n";
    text.truncate(LocalShellMcpServer::readCapBytes);
    writeFile(home.file("big.txt"), text);
    QDir().mkpath(home.file("many"));
    for (int i = 0; i < 10000; ++i) {
        QFile file(home.file(QStringLiteral("many/f%1").arg(i, 5, 10, QLatin1Char('0'))));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    test_support::UiStallMeter meter;
    meter.start();
    const Json read = call("read_local_file", {{"path", "~/big.txt"}, {"maxBytes", 0}});
    meter.stop();
    EXPECT_LT(meter.longestStall(), 100ms);
    EXPECT_EQ(read["bytes"], LocalShellMcpServer::readCapBytes);
    EXPECT_EQ(read["truncated"], false);
    EXPECT_TRUE(read["content"] == text.toStdString());

    meter.start();
    const Json listing = call("list_local_directory", {{"path", "~/many"}});
    meter.stop();
    EXPECT_LT(meter.longestStall(), 100ms);
    ASSERT_EQ(listing["count"], 10000);
    EXPECT_EQ(listing["entries"][0]["name"], "f00000");
    EXPECT_EQ(listing["entries"][9999]["name"], "f09999");
    EXPECT_EQ(listing["entries"][9999]["size"], 0);
    EXPECT_EQ(listing["entries"][9999]["isFile"], true);
}

TEST_F(Hub_LocalShell, RunsLibraryScriptsByNameOrFromACommand) {
    addScript("cleanup", "echo \"cleaning $1\"");
    addScript("daily", "echo daily \"$@\"");
    await(server.initialize(Json::object()));

    const Json viaCommand = call("execute_local_command", {{"command", "sh ./cleanup.sh 3"}});
    EXPECT_EQ(viaCommand.value("stdout", ""), "cleaning 3\n") << viaCommand.dump();
    EXPECT_EQ(viaCommand.value("argsUsed", ""), "3");

    EXPECT_EQ(call("run_local_script", {{"scriptName", "DAILY"}, {"args", 15}}).value("stdout", ""), "daily 15\n");
    EXPECT_EQ(call("run_local_script", {{"scriptName", " DAILY"}}),
              (Json{{"error", "Script not found: \" DAILY\""}, {"availableScripts", {"cleanup", "daily"}}}));
    // A time-out below one second means the default.
    EXPECT_EQ(call("run_local_script", {{"scriptName", "daily"}, {"timeoutSeconds", 0}}).value("stdout", ""),
              "daily\n");

    const Json list = call("list_local_scripts");
    EXPECT_EQ(list["count"], 2);
    EXPECT_EQ(list["scripts"][0]["name"], "cleanup");
    EXPECT_EQ(list["scripts"][0]["lines"], 1);
}

} // namespace
