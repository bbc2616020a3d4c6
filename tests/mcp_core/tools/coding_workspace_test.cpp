#include "mcp_core/tools/coding_tools.h"
#include "mcp_core/tools/fs_read_tools.h"

#include "tests/mcp_core/tools/tool_fixtures.h"

#include <gtest/gtest.h>

#include <QDir>

using agent_test::CodingWorkspace;
using agent_test::isToolText;
using agent_test::run;
using mcp_core::BaseCodingTool;
using mcp_core::CodingTools;
using mcp_core::Json;
using mcp_core::ToolRiskLevel;

namespace {

std::shared_ptr<BaseCodingTool> codingTool(const mcp_core::McpLocalToolList& tools, const char* name) {
    return std::dynamic_pointer_cast<BaseCodingTool>(mcp_core::findLocalTool(tools, name));
}

QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

TEST(Agent_CodingTools, CreateAllBuildsTheTenToolsInOrderOnOneWorkspace) {
    const auto tools = CodingTools::createAll("/some/where");
    struct Row {
        const char* name;
        ToolRiskLevel risk;
        QStringList required;
    };
    const Row rows[] = {
        {"fs_find", ToolRiskLevel::read, {"pattern"}},
        {"fs_list_dir", ToolRiskLevel::read, {}},
        {"fs_read_file", ToolRiskLevel::read, {"path"}},
        {"fs_write_file", ToolRiskLevel::write, {"path", "content"}},
        {"fs_replace_text", ToolRiskLevel::write, {"path", "search", "replace"}},
        {"fs_create_dir", ToolRiskLevel::write, {"path"}},
        {"fs_move", ToolRiskLevel::write, {"sourcePath", "destinationPath"}},
        {"fs_delete", ToolRiskLevel::write, {"path"}},
        {"terminal_exec", ToolRiskLevel::execute, {"command"}},
        {"fetch_web", ToolRiskLevel::network, {"url"}},
    };
    ASSERT_EQ(tools.size(), std::size(rows));
    for (size_t i = 0; i < tools.size(); ++i) {
        const auto& row = rows[i];
        const auto coding = std::dynamic_pointer_cast<BaseCodingTool>(tools[i]);
        ASSERT_TRUE(coding) << row.name;
        EXPECT_EQ(coding->name(), QString(row.name));
        EXPECT_EQ(coding->workspace(), QString("/some/where"));
        EXPECT_EQ(coding->riskLevel(), row.risk) << row.name;

        const Json schema = coding->inputSchema();
        EXPECT_EQ(schema.at("type"), "object");
        for (const auto& [key, prop] : schema.at("properties").items()) {
            EXPECT_TRUE(prop.contains("type") && prop.contains("description")) << row.name << "." << key;
        }
        if (row.required.isEmpty()) {
            EXPECT_FALSE(schema.contains("required")) << row.name;
        } else {
            EXPECT_EQ(schema.at("required"), mcp_core::json::textList(row.required)) << row.name;
        }
    }

    // The owner re-points every coding tool and leaves other tools alone.
    auto mixed = tools;
    mixed.push_back(nullptr);
    EXPECT_EQ(CodingTools::setWorkspace(mixed, "/else"), 10);
    for (const auto& tool : tools) EXPECT_EQ(std::dynamic_pointer_cast<BaseCodingTool>(tool)->workspace(), "/else");
}

TEST(Agent_CodingTools, ResolvePathStaysInsideTheWorkspace) {
    CodingWorkspace w;
    w.mkdir("sub");
    w.link(w.at("sub"), "inlink");
    w.link(w.outside, "esc");
    w.link(w.outside + "/missing.txt", "dangling");
    QDir().mkpath(w.temp.path() + "/wsx");
    mcp_core::FsReadFileTool tool(w.ws);

    struct Row {
        QString path;
        QString resolved; // empty: refused
    };
    const Row rows[] = {
        {"", w.ws},
        {".", w.ws},
        {"sub/..", w.ws},
        {"a/../b.txt", w.ws + "/b.txt"},
        {"./x//y/", w.ws + "/x/y"},
        {"sub/../sub/f.txt", w.ws + "/sub/f.txt"},
        {"../ws/f.txt", w.ws + "/f.txt"},
        {w.ws + "/sub/f.txt", w.ws + "/sub/f.txt"},
        {"inlink/f.txt", w.ws + "/inlink/f.txt"}, // a link that stays inside
        {"not/there/yet.txt", w.ws + "/not/there/yet.txt"},
        {"..", ""},
        {"../x", ""},
        {"../wsx/a", ""}, // a sibling whose name starts with the workspace's
        {"sub/../../outside", ""},
        {w.outside + "/f.txt", ""},
        {"/", ""},
        {"esc", ""},
        {"esc/f.txt", ""},
        {"esc/new/deeper.txt", ""},
        {"dangling", ""},
        {"dangling/x", ""},
    };
    for (const auto& row : rows) {
        const auto resolved = tool.resolvePath(row.path);
        if (row.resolved.isEmpty()) {
            EXPECT_FALSE(resolved) << row.path.toStdString() << " -> " << resolved.value_or("").toStdString();
        } else EXPECT_EQ(resolved.value_or("<refused>"), row.resolved) << row.path.toStdString();
    }

    // A workspace reached through a link of its own still works, and its
    // links to the outside are still caught.
    const QString viaLink = w.temp.path() + "/wslink";
    ASSERT_TRUE(QFile::link(w.ws, viaLink));
    tool.setWorkspace(viaLink);
    EXPECT_EQ(tool.resolvePath("sub/f.txt").value_or("<refused>"), viaLink + "/sub/f.txt");
    EXPECT_FALSE(tool.resolvePath("esc/f.txt"));
    EXPECT_FALSE(tool.resolvePath(w.ws + "/../outside"));
}

TEST(Agent_CodingTools, EveryToolRefusesPathsOutsideAndTouchesNothing) {
    CodingWorkspace w;
    QFile secret(w.outside + "/secret.txt");
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("a secret");
    secret.close();
    w.write("in.txt", "inside a");
    w.link(w.outside, "esc");
    w.link(w.outside + "/secret.txt", "secretlink");
    w.link(w.outside + "/planted.txt", "dangling");
    const auto tools = CodingTools::createAll(w.ws);

    const QString outsidePaths[] = {
        "../outside/secret.txt", w.outside + "/secret.txt", "esc/secret.txt", "secretlink", "dangling", "../outside"};
    for (const QString& p : outsidePaths) {
        const std::pair<const char*, Json> calls[] = {
            {"fs_find", {{"pattern", "*"}, {"directory", p.toStdString()}}},
            {"fs_list_dir", {{"path", p.toStdString()}}},
            {"fs_read_file", {{"path", p.toStdString()}}},
            {"fs_write_file", {{"path", p.toStdString()}, {"content", "x"}}},
            {"fs_replace_text", {{"path", p.toStdString()}, {"search", "a"}, {"replace", "b"}}},
            {"fs_create_dir", {{"path", p.toStdString() + "/new"}}},
            {"fs_move", {{"sourcePath", p.toStdString()}, {"destinationPath", "moved"}}},
            {"fs_move", {{"sourcePath", "in.txt"}, {"destinationPath", p.toStdString()}, {"overwrite", true}}},
            {"fs_delete", {{"path", p.toStdString()}, {"recursive", true}}},
        };
        for (const auto& [name, args] : calls) {
            const auto result = run(*codingTool(tools, name), args);
            QString shown = p;
            if (QString(name) == "fs_create_dir") shown += "/new";
            EXPECT_TRUE(isToolText(result, "Access denied: path \"" + shown + "\" is outside the workspace.", true))
                << name << " " << p.toStdString();
        }
    }
    EXPECT_EQ(entriesOf(w.outside), QStringList{"secret.txt"});
    EXPECT_EQ(w.read(w.outside + "/secret.txt"), "a secret");
    EXPECT_EQ(w.read("in.txt"), "inside a");
    EXPECT_FALSE(w.exists("moved"));
}

TEST(Agent_CodingTools, ReadingFallsBackToLatin1AndSplitsLines) {
    CodingWorkspace w;
    struct Decode {
        QByteArray bytes;
        QString text;
        mcp_core::FileTextEncoding encoding;
    };
    const Decode decodes[] = {
        {"plain", "plain", mcp_core::FileTextEncoding::utf8},
        {"caf\xc3\xa9", QString::fromUtf8("caf\xc3\xa9"), mcp_core::FileTextEncoding::utf8},
        {"\xef\xbb\xbfx", QString(QChar(0xFEFF)) + "x", mcp_core::FileTextEncoding::utf8}, // the mark stays
        {"caf\xe9", QString::fromLatin1("caf\xe9"), mcp_core::FileTextEncoding::latin1},
        {"ok\xc3", QString::fromLatin1("ok\xc3"), mcp_core::FileTextEncoding::latin1},             // cut sequence
        {"\xed\xa0\x80", QString::fromLatin1("\xed\xa0\x80"), mcp_core::FileTextEncoding::latin1}, // a surrogate
        {"", "", mcp_core::FileTextEncoding::utf8},
    };
    for (const auto& d : decodes) {
        w.write("f.txt", d.bytes);
        const auto read = BaseCodingTool::readFileText(w.at("f.txt"));
        EXPECT_EQ(read.text, d.text) << d.bytes.toHex().toStdString();
        EXPECT_EQ(read.encoding, d.encoding) << d.bytes.toHex().toStdString();
    }
    EXPECT_THROW(BaseCodingTool::readFileText(w.at("missing.txt")), std::runtime_error);

    const std::pair<QString, QStringList> splits[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"\n", {""}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\r\nb\rc\nd\r", {"a", "b", "c", "d"}},
        {"a\r\r\nb", {"a", "", "b"}},
    };
    for (const auto& [text, lines] : splits) EXPECT_EQ(BaseCodingTool::splitLines(text), lines) << text.toStdString();
}
