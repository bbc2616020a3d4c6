// The coding tools server on a real temporary folder, reached the way a run
// reaches it (registry, adapter, tool manager), and its workspace rule.
#include "norbrel/mcp/servers/coding_tools_mcp_server.h"

#include "norbrel/mcp/internal_mcp_client_adapter.h"
#include "norbrel/mcp/multi_mcp_manager.h"
#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "tests/norbrel/mcp/hub_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

using hub_test::FreshRegistry;
using hub_test::Json;
using hub_test::textOf;
using norbrel::CodingToolsMcpServer;
using test_support::await;

namespace {

// Changes the process's working folder for a scope.
class WorkingFolder {
public:
    // The old folder is read before the switch, because `_old` is initialised ahead of the
    // constructor body. The working folder belongs to the whole process, so code on other threads
    // would see the change too.
    explicit WorkingFolder(const QString& folder) : _old(QDir::currentPath()) { QDir::setCurrent(folder); }
    // Runs on early returns and exceptions as well, so a failed ASSERT in the scope does not leave
    // later tests in a temporary folder or at the root.
    ~WorkingFolder() { QDir::setCurrent(_old); }

private:
    QString _old;
};

} // namespace

TEST(Hub_CodingTools, WritesReadsAndRunsBashInItsWorkspaceThroughTheManager) {
    QTemporaryDir workspace;
    FreshRegistry registry;
    auto server = registry->create("coding_tools");
    ASSERT_TRUE(server);
    // The spaces around the path must be trimmed by the server: the file written below is looked
    // up under the bare path, and a padded one would put it elsewhere.
    await(server->initialize(Json{{"workspace", "  " + workspace.path().toStdString() + " "}}));
    auto adapter = std::make_shared<norbrel::InternalMcpClientAdapter>(server);
    await(adapter->connect());
    norbrel::MultiMCPManager manager;
    manager.registerClient({"internal_coding_tools", adapter, server->displayName()});
    // The same ten tools are listed by name in DescribesItself, so adding or removing a tool
    // changes both tests.
    EXPECT_EQ(manager.allAvailableTools()->size(), 10u);

    // The folder notes does not exist yet, so this call also shows that the write makes missing
    // parent folders.
    const auto written = await(manager.callTool("fs_write_file", Json{{"path", "notes/a.txt"}, {"content", "hello"}}));
    EXPECT_FALSE(written.isError()) << textOf(written).toStdString();
    // Read straight from disk, so a write and a read that were wrong in the same way could not
    // hide each other.
    QFile file(workspace.filePath("notes/a.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "hello");

    const auto read = await(manager.callTool("fs_read_file", Json{{"path", "notes/a.txt"}}));
    EXPECT_FALSE(read.isError());
    EXPECT_TRUE(textOf(read).contains("hello")) << textOf(read).toStdString();

    // The single quotes stop the outer shell from expanding anything. Bash itself sets
    // BASH_VERSINFO, so a number after the word bash shows that the inner command ran there, and
    // the 42 is sent to stderr to test the second section.
    const auto ran = await(manager.callTool(
        "terminal_exec", Json{{"command", "pwd; bash -c 'echo \"bash ${BASH_VERSINFO[0]}\"; echo $((6 * 7)) >&2'"}}));
    EXPECT_FALSE(ran.isError()) << textOf(ran).toStdString();
    const QString output = textOf(ran);
    // The canonical path is compared because pwd may print the resolved folder when the temporary
    // directory lies behind a link.
    EXPECT_TRUE(output.contains(QFileInfo(workspace.path()).canonicalFilePath())) << output.toStdString();
    // The dot does not match a line break, so exactly one line, the one from pwd, may stand
    // between the heading and the bash line.
    EXPECT_TRUE(output.contains(QRegularExpression("STDOUT:\\n.*\\nbash [0-9]+"))) << output.toStdString();
    EXPECT_TRUE(output.contains("STDERR:\n42")) << output.toStdString();

    // A path that climbs out of the workspace comes back as an error result; it does not throw
    // through the manager.
    const auto outside = await(manager.callTool("fs_read_file", Json{{"path", "../../etc/passwd"}}));
    EXPECT_TRUE(outside.isError());

    adapter->dispose();
}

TEST(Hub_CodingTools, AnswersWithResultMaps) {
    QTemporaryDir workspace;
    CodingToolsMcpServer server;
    await(server.initialize(Json{{"workspace", workspace.path().toStdString()}}));

    const Json unknown = await(server.executeTool("fs_teleport", Json::object()));
    // Whole maps are compared, so the answer for an unknown tool may not carry the requestStop key
    // that a tool that ran does.
    EXPECT_EQ(unknown,
              Json::parse(R"({"isError":true,"content":[{"type":"text","text":"Unknown coding tool: fs_teleport"}]})"));

    const Json listed = await(server.executeTool("fs_list_dir", Json::object()));
    EXPECT_EQ(listed["isError"], false);
    EXPECT_EQ(listed["requestStop"], false);
    // Alphabetical order would put content first; these two checks hold the server to the order in
    // which it writes its keys.
    EXPECT_EQ(listed.begin().key(), "isError");
    EXPECT_EQ((++listed.begin()).key(), "requestStop");
    ASSERT_TRUE(listed["content"].is_array());
    for (const auto& item : listed["content"]) {
        EXPECT_EQ(item["type"], "text");
        EXPECT_LE(item.size(), 2u); // type and text only
    }
    // The metadata key is optional, but an empty one must be left out.
    if (listed.contains("metadata")) {
        EXPECT_FALSE(listed["metadata"].empty());
    }

    // A number where a string belongs raises an error inside the tool. The server turns it into an
    // error result with a fixed prefix, so the caller gets a map.
    const Json badArgument = await(server.executeTool("fs_read_file", Json{{"path", 5}}));
    EXPECT_EQ(badArgument["isError"], true);
    EXPECT_TRUE(QString::fromStdString(badArgument["content"][0]["text"].get<std::string>())
                    .startsWith("Tool execution failed: "))
        << badArgument.dump();
}

TEST(Hub_CodingTools, ABlankWorkspaceIsTheWorkingFolderButNeverTheRoot) {
    test_support::TempHome home;
    QTemporaryDir project;
    {
        WorkingFolder cwd(project.path());
        CodingToolsMcpServer server;
        // The workspace is already known before initialize. It is compared with
        // QDir::currentPath() and not with project.path(), as the two may differ when the
        // temporary path contains a link.
        EXPECT_EQ(server.workspace(), QDir::currentPath());
        await(server.initialize(Json{{"workspace", "   "}}));
        EXPECT_EQ(server.workspace(), QDir::currentPath());
        EXPECT_EQ(server.defaultInitParams(), Json({{"workspace", QDir::currentPath().toStdString()}}));
    }
    {
        // The switch must come before the server is made, since the fallback is expected straight
        // after construction.
        WorkingFolder cwd("/");
        const QString fallback = home.file("norbrel-workspace");
        CodingToolsMcpServer server;
        EXPECT_EQ(server.workspace(), fallback);
        EXPECT_EQ(server.defaultInitParams(), Json({{"workspace", fallback.toStdString()}}));
        EXPECT_FALSE(QFileInfo::exists(fallback)); // nothing is made before a tool runs

        const Json written = await(server.executeTool("fs_write_file", Json{{"path", "x.txt"}, {"content", "y"}}));
        EXPECT_EQ(written["isError"], false) << written.dump();
        EXPECT_TRUE(QFileInfo::exists(fallback + "/x.txt"));
        // The mask covers the six group and other bits and the result must be empty: mode 0700
        // passes, while 0755 would leave read and execute bits standing.
        EXPECT_EQ(QFileInfo(fallback).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup |
                                                       QFile::WriteOther | QFile::ExeGroup | QFile::ExeOther),
                  QFileDevice::Permissions());

        // A workspace given as such is used as given.
        await(server.initialize(Json{{"workspace", "/"}}));
        EXPECT_EQ(server.workspace(), "/");
    }
}

TEST(Hub_CodingTools, DescribesItself) {
    CodingToolsMcpServer server;
    EXPECT_EQ(server.type(), "coding_tools");
    EXPECT_EQ(
        server.initParamSchema(),
        Json::parse(R"({"workspace":{"type":"string","description":"Root working directory for the coding tools"}})"));
    // The text inside the brackets differs between machines, so just the parts before and after it
    // are checked.
    EXPECT_TRUE(server.defaultSystemPrompt().contains("\nHOST OS: linux ("));
    EXPECT_TRUE(server.defaultSystemPrompt().endsWith("). Terminal commands execute in standard POSIX shell."));
    QStringList names;
    for (const auto& tool : server.tools()) names << tool.name;
    EXPECT_EQ(names, (QStringList{"fs_find", "fs_list_dir", "fs_read_file", "fs_write_file", "fs_replace_text",
                                  "fs_create_dir", "fs_move", "fs_delete", "terminal_exec", "fetch_web"}));
}
