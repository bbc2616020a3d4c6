#include "mcp_core/tools/fs_read_tools.h"
#include "mcp_core/tools/tool_arguments.h"

#include "tests/mcp_core/tools/tool_fixtures.h"

#include <gtest/gtest.h>

using agent_test::CodingWorkspace;
using agent_test::isToolText;
using agent_test::run;
using mcp_core::Json;
using mcp_core::ToolArgumentError;

namespace {

QByteArray numberedLines(int count) {
    QByteArray out;
    for (int i = 1; i <= count; ++i) out += "line " + QByteArray::number(i) + "\n";
    return out;
}

// A small project tree with the folders fs_find must skip.
void writeProject(const CodingWorkspace& w) {
    w.write("App.csproj", "<Project/>");
    w.write("src/a.cs", "class A {}");
    w.write("src/x/b.cs", "class B {}");
    w.write("abc", "");
    w.write("ac", "");
    w.write("README.md", "# readme");
    w.write("docs/tasks.md", "- [ ] task");
    w.write("node_modules/pkg/index.cs", "");
    w.write(".git/config.cs", "");
    w.write("build", "a file named build");
    w.write("lib/obj/gen.cs", "");
    w.write(".dart_tool/cache.cs", "");
}

} // namespace

TEST(Agent_FsFind, PatternsMatchNamesOrRelativePathsAndSkipIgnoredFolders) {
    CodingWorkspace w;
    writeProject(w);
    mcp_core::FsFindTool tool(w.ws);

    struct Row {
        Json args;
        QString text;
    };
    const Row rows[] = {
        {{{"pattern", "*.CSPROJ"}}, "Found 1 matches:\n  App.csproj"},
        {{{"pattern", "src/*.cs"}}, "Found 2 matches:\n  src/a.cs\n  src/x/b.cs"},
        {{{"pattern", "src\\*.cs"}}, "Found 2 matches:\n  src/a.cs\n  src/x/b.cs"},
        {{{"pattern", "*.cs"}}, "Found 2 matches:\n  src/a.cs\n  src/x/b.cs"},
        {{{"pattern", "a?c"}}, "Found 1 matches:\n  abc"},
        {{{"pattern", "  README*  "}}, "Found 1 matches:\n  README.md"},
        {{{"pattern", "src"}}, "Found 1 matches:\n  src/"},
        {{{"pattern", "docs/tasks.md"}}, "Found 1 matches:\n  docs/tasks.md"},
        {{{"pattern", "a.c"}}, "No files or directories matching \"a.c\" found."}, // "." is no wildcard
        {{{"pattern", "build"}}, "No files or directories matching \"build\" found."},
        {{{"pattern", "src\\*.java"}}, "No files or directories matching \"src\\*.java\" found."},
        {{{"pattern", "*.cs"}, {"directory", "src/x"}}, "Found 1 matches:\n  src/x/b.cs"},
        {{{"pattern", "*.cs"}, {"maxResults", 0}}, "Found 1 matches:\n  src/a.cs"},
        {{{"pattern", "*"}, {"maxResults", 3}}, "Found 3 matches:\n  App.csproj\n  README.md\n  abc"},
        {{{"pattern", ""}, {"directory", "lib"}}, "No files or directories matching \"\" found."},
        {{{"pattern", nullptr}},
         "Found 11 matches:\n  App.csproj\n  README.md\n  abc\n  ac\n  docs/\n  docs/tasks.md\n  lib/\n  src/\n"
         "  src/a.cs\n  src/x/\n  src/x/b.cs"},
    };
    for (const auto& row : rows) EXPECT_TRUE(isToolText(run(tool, row.args), row.text, false)) << row.args.dump();
}

TEST(Agent_FsFind, ErrorsAndLinks) {
    CodingWorkspace w;
    w.write("src/a.cs", "");
    w.link(w.ws, "src/loop"); // a cycle: the walk must not enter links
    mcp_core::FsFindTool tool(w.ws);

    EXPECT_TRUE(isToolText(run(tool, {{"pattern", "*"}}), "Found 3 matches:\n  src/\n  src/a.cs\n  src/loop", false));
    EXPECT_TRUE(isToolText(run(tool, {{"pattern", "*"}, {"directory", "nope"}}),
                           "Directory does not exist: " + w.ws + "/nope", true));
    EXPECT_TRUE(isToolText(run(tool, {{"pattern", "*"}, {"directory", "src/a.cs"}}),
                           "Directory does not exist: " + w.ws + "/src/a.cs", true));

    const Json wrongKinds[] = {{{"pattern", 5}},
                               {{"pattern", "*"}, {"directory", true}},
                               {{"pattern", "*"}, {"maxResults", 2.5}},
                               {{"pattern", "*"}, {"maxResults", "3"}}};
    for (const auto& args : wrongKinds) EXPECT_THROW(run(tool, args), ToolArgumentError) << args.dump();
}

TEST(Agent_FsListDir, ListsTypesSizesAndLimits) {
    CodingWorkspace w;
    w.write("a.txt", "hello");
    w.write("sub/b.txt", "abc");
    w.mkdir("sub/deeper");
    w.mkdir("empty");
    w.link(w.at("a.txt"), "link");
    mcp_core::FsListDirTool tool(w.ws);

    struct Row {
        Json args;
        QString text;
        bool isError;
    };
    const Row rows[] = {
        {Json::object(),
         "Directory listing for \".\" (4 items):\n[FILE] a.txt (5 bytes)\n[DIR]  empty/\n[OTHER] link\n[DIR]  sub/",
         false},
        {{{"path", ""}},
         "Directory listing for \"\" (4 items):\n[FILE] a.txt (5 bytes)\n[DIR]  empty/\n[OTHER] link\n[DIR]  sub/",
         false},
        {{{"path", " sub "}},
         "Directory listing for \"sub\" (2 items):\n[FILE] sub/b.txt (3 bytes)\n[DIR]  sub/deeper/",
         false},
        {{{"recursive", true}},
         "Directory listing for \".\" (6 items):\n[FILE] a.txt (5 bytes)\n[DIR]  empty/\n[OTHER] link\n[DIR]  sub/\n"
         "[FILE] sub/b.txt (3 bytes)\n[DIR]  sub/deeper/",
         false},
        {{{"recursive", true}, {"maxResults", 0}},
         "Directory listing for \".\" (1 items):\n[FILE] a.txt (5 bytes)",
         false},
        {{{"path", "empty"}}, "Directory \"empty\" is empty.", false},
        {{{"path", "nope"}}, "Directory not found: nope", true},
        {{{"path", "a.txt"}}, "Directory not found: a.txt", true},
    };
    for (const auto& row : rows) EXPECT_TRUE(isToolText(run(tool, row.args), row.text, row.isError)) << row.args.dump();

    EXPECT_THROW(run(tool, {{"recursive", "yes"}}), ToolArgumentError);
    EXPECT_THROW(run(tool, {{"path", 1}}), ToolArgumentError);
}

TEST(Agent_FsReadFile, WindowsOverALargeFile) {
    CodingWorkspace w;
    w.write("big.txt", numberedLines(1000));
    mcp_core::FsReadFileTool tool(w.ws);

    const QString hint =
        "[... Truncated: showing lines 1-800 of 1000 lines. Use startLine=801 and endLine=1000 to view more ...]";
    struct Row {
        Json args;
        int first;
        int last;
        QString hint;
    };
    const Row rows[] = {
        {Json::object(), 1, 800, hint},
        {{{"startLine", 801}}, 801, 1000, ""},
        {{{"startLine", 1}, {"endLine", 801}}, 1, 801, ""},
        {{{"startLine", 1}, {"endLine", 900}}, 1, 800, hint},
        {{{"startLine", 0}}, 1, 800, hint},
        {{{"startLine", -5}, {"endLine", 3}}, 1, 3, ""},
        {{{"startLine", 5000}}, 1000, 1000, ""},
        {{{"startLine", 10}, {"endLine", 5}}, 10, 10, ""},
        {{{"endLine", 2000}}, 1, 800, hint},
        {{{"startLine", 150}, {"endLine", nullptr}},
         150,
         949,
         "[... Truncated: showing lines 150-949 of 1000 lines. Use startLine=950 and endLine=1000 to view more ...]"},
    };
    for (const auto& row : rows) {
        Json args = row.args;
        args["path"] = "big.txt";
        const auto result = run(tool, args);
        ASSERT_FALSE(result.isError()) << row.args.dump();
        const QString text = result.text();
        const QStringList lines = text.split('\n');
        ASSERT_TRUE(text.endsWith('\n'));
        EXPECT_EQ(lines.first(), QString("File: big.txt (%1-%2 of 1000 lines):").arg(row.first).arg(row.last))
            << row.args.dump();
        const int shown = row.last - row.first + 1;
        EXPECT_EQ(lines.at(1), QString("%1: line %2").arg(row.first, 4).arg(row.first));
        EXPECT_EQ(lines.at(shown), QString("%1: line %2").arg(row.last, 4).arg(row.last));
        if (row.hint.isEmpty()) {
            EXPECT_EQ(lines.size(), shown + 2) << row.args.dump(); // header, lines, and "" after the last break
        } else {
            ASSERT_EQ(lines.size(), shown + 4) << row.args.dump();
            EXPECT_EQ(lines.at(shown + 1), "");
            EXPECT_EQ(lines.at(shown + 2), row.hint);
        }
    }
}

TEST(Agent_FsReadFile, SmallFilesEncodingsAndErrors) {
    CodingWorkspace w;
    w.write("s.txt", "a\r\n\r\nc");
    w.write("empty.txt", "");
    w.write("latin.txt",
            "Gr\xfc\xdf"
            "e\n");
    w.write("wide.txt", numberedLines(10001));
    w.mkdir("sub");
    mcp_core::FsReadFileTool tool(w.ws);

    struct Row {
        Json args;
        QString text;
        bool isError;
    };
    const Row rows[] = {
        {{{"path", "s.txt"}}, "File: s.txt (1-3 of 3 lines):\n   1: a\n   2: \n   3: c\n", false},
        {{{"path", "./s.txt"}, {"startLine", 2}}, "File: ./s.txt (2-3 of 3 lines):\n   2: \n   3: c\n", false},
        {{{"path", "latin.txt"}}, QString::fromUtf8("File: latin.txt (1-1 of 1 lines):\n   1: Grüße\n"), false},
        {{{"path", "wide.txt"}, {"startLine", 10000}},
         "File: wide.txt (10000-10001 of 10001 lines):\n10000: line 10000\n10001: line 10001\n",
         false},
        {{{"path", "empty.txt"}, {"startLine", 4}}, "File \"empty.txt\" is empty (0 lines).", false},
        {{{"path", "nope.txt"}}, "File does not exist: nope.txt", true},
        {{{"path", "sub"}}, "File does not exist: sub", true},
        {{{"path", " s.txt"}}, "File does not exist:  s.txt", true}, // not trimmed
        {{{"path", "s.txt"}, {"startLine", "2"}},
         "Error reading s.txt: Exception: Argument \"startLine\": expected integer, found text",
         true},
        {{{"path", "s.txt"}, {"endLine", 2.0}},
         "Error reading s.txt: Exception: Argument \"endLine\": expected integer, found real",
         true},
    };
    for (const auto& row : rows) EXPECT_TRUE(isToolText(run(tool, row.args), row.text, row.isError)) << row.args.dump();

    // The path is read before the guarded part, so its wrong kind is raised.
    EXPECT_THROW(run(tool, {{"path", 3}}), ToolArgumentError);
}

TEST(Agent_FsFind, PatternsKeepCharactersBeyondTheBasicPlane) {
    // Such a character is two UTF-16 code units; escaping them one by one would
    // break the pair and leave a pattern that matches nothing.
    struct Row {
        QString pattern;
        QString name;
        bool matches;
    };
    const Row rows[] = {
        {QString::fromUtf8("*\xF0\x9F\x98\x80*"), QString::fromUtf8("notes-\xF0\x9F\x98\x80.md"), true},
        {QString::fromUtf8("\xF0\x9F\x98\x80?.md"),
         QString::fromUtf8("\xF0\x9F\x98\x80"
                           "a.md"),
         true},
        {QString::fromUtf8("\xF0\x9F\x98\x80.md"), QString::fromUtf8("\xF0\x9F\x98\x81.md"), false},
        {QStringLiteral("(a)+[b].md"), QStringLiteral("(a)+[b].md"), true},
    };
    for (const auto& row : rows) {
        const auto regex = mcp_core::FsFindTool::_patternToRegex(row.pattern);
        ASSERT_TRUE(regex && regex->isValid()) << row.pattern.toStdString();
        EXPECT_EQ(regex->match(row.name).hasMatch(), row.matches) << row.pattern.toStdString();
    }

    CodingWorkspace w;
    w.write(QString::fromUtf8("docs/notes-\xF0\x9F\x98\x80.md"), "x");
    mcp_core::FsFindTool tool(w.ws);
    EXPECT_TRUE(isToolText(run(tool, {{"pattern", "*\xF0\x9F\x98\x80*"}}),
                           QString::fromUtf8("Found 1 matches:\n  docs/notes-\xF0\x9F\x98\x80.md"), false));
}
