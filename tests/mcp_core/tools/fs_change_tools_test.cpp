#include "mcp_core/tools/fs_change_tools.h"
#include "mcp_core/tools/tool_arguments.h"

#include "tests/mcp_core/tools/tool_fixtures.h"

#include <gtest/gtest.h>

#include <QDir>

using agent_test::CodingWorkspace;
using agent_test::isToolText;
using agent_test::run;
using mcp_core::Json;
using mcp_core::ToolArgumentError;

namespace {

QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

// Checks a result's shape; an expected text ending in "..." is compared by its start only
// (the rest is the system's wording of the failure).
::testing::AssertionResult answers(const mcp_core::MCPToolResult& r, const QString& expected, bool isError) {
    if (!expected.endsWith("...")) return isToolText(r, expected, isError);
    const QString start = expected.chopped(3);
    if (!r.text().startsWith(start)) return ::testing::AssertionFailure() << "text " << r.text().toStdString();
    return isToolText(r, r.text(), isError);
}

} // namespace

TEST(Agent_FsWriteFile, WritesUtf8CreatesFoldersAndCountsLines) {
    CodingWorkspace w;
    w.write("old.txt", "a much longer old content");
    w.mkdir("folder");
    mcp_core::FsWriteFileTool tool(w.ws);

    struct Row {
        QString path;
        QString content;
        QString text;
        bool isError;
        QByteArray bytes; // the file afterwards
    };
    const Row rows[] = {
        {"a/b/c.txt", "x", "Successfully wrote 1 lines to a/b/c.txt.", false, "x"},
        {"two.txt", "x\n", "Successfully wrote 2 lines to two.txt.", false, "x\n"},
        {"empty.txt", "", "Successfully wrote 1 lines to empty.txt.", false, ""},
        {"old.txt", QString::fromUtf8("Grüße\r\nz"), "Successfully wrote 2 lines to old.txt.", false,
         "Gr\xc3\xbc\xc3\x9f"
         "e\r\nz"},
        {"folder", "x", "Error writing to folder: Exception: ...", true, "<missing>"},
        {"old.txt/inner", "x", "Error writing to old.txt/inner: Exception: ...", true, "<missing>"},
    };
    for (const auto& row : rows) {
        const auto result = run(tool, {{"path", row.path.toStdString()}, {"content", row.content.toStdString()}});
        EXPECT_TRUE(answers(result, row.text, row.isError)) << row.path.toStdString();
        EXPECT_EQ(w.read(row.path), row.bytes) << row.path.toStdString();
    }
    // Nothing but the files themselves is left behind.
    EXPECT_EQ(entriesOf(w.ws), (QStringList{"a", "empty.txt", "folder", "old.txt", "two.txt"}));

    // Writing through a link inside the workspace updates the file it names.
    w.link(w.at("two.txt"), "alias.txt");
    EXPECT_TRUE(isToolText(run(tool, {{"path", "alias.txt"}, {"content", "via link"}}),
                           "Successfully wrote 1 lines to alias.txt.", false));
    EXPECT_EQ(w.read("two.txt"), "via link");
    EXPECT_TRUE(QFileInfo(w.at("alias.txt")).isSymLink());

    EXPECT_THROW(run(tool, {{"path", "x.txt"}, {"content", 12}}), ToolArgumentError);
}

TEST(Agent_FsReplaceText, ReplacesOneOccurrenceKeepingEncodingAndLineEnds) {
    CodingWorkspace w;
    mcp_core::FsReplaceTextTool tool(w.ws);
    const QString ok = "Successfully replaced target text block in f.txt (1 substitution applied).";

    struct Row {
        QByteArray before;
        QString search;
        QString replace;
        QString text;
        bool isError;
        QByteArray after;
    };
    const Row rows[] = {
        {"a\nb\nc\n", "b", "B", ok, false, "a\nB\nc\n"},
        // A search written with LF finds a CRLF file; the file stays CRLF throughout.
        {"one\r\ntwo\r\nthree\r\n", "one\ntwo", "1\n2\n2b", ok, false, "1\r\n2\r\n2b\r\nthree\r\n"},
        {"one\r\ntwo\r\n", "two\r\n", "zwei\r\n", ok, false, "one\r\nzwei\r\n"},
        // Mixed endings: every line outside the edit keeps its own.
        {"lf\nwin\r\nlf2\n", "win", "w1\nw2", ok, false, "lf\nw1\r\nw2\r\nlf2\n"},
        {"lf\nwin\r\nlf2\n", "lf2", "x\ny", ok, false, "lf\nwin\r\nx\ny\n"},
        // Latin-1 stays Latin-1.
        {"Gr\xfc\xdf"
         "e\n",
         QString::fromUtf8("Grüße"), QString::fromUtf8("Maß"), ok, false, "Ma\xdf\n"},
        {"caf\xe9", "caf", QString::fromUtf8("€"),
         "Error editing file f.txt: Exception: the replacement has characters that the file's Latin-1 encoding "
         "cannot hold",
         true, "caf\xe9"},
        {"x = 1\ny = 1\n", "= 1", "= 2",
         "Search text occurred 2 times in f.txt. Please provide a more unique code snippet with surrounding context "
         "lines.",
         true, "x = 1\ny = 1\n"},
        {"aaa", "aa", "b", ok, false, "ba"}, // occurrences do not overlap
        {"abc", "", "x",
         "Search text occurred 4 times in f.txt. Please provide a more unique code snippet with surrounding context "
         "lines.",
         true, "abc"},
        {"", "", "new", ok, false, "new"},
        {"abc", "abd", "x",
         "Target search text not found in f.txt. Verify whitespace and line numbers using fs_read_file.", true, "abc"},
        {"\xef\xbb\xbfkey=1\n", "1", "2", ok, false, "\xef\xbb\xbfkey=2\n"},
    };
    for (const auto& row : rows) {
        w.write("f.txt", row.before);
        const auto result = run(
            tool, {{"path", "f.txt"}, {"search", row.search.toStdString()}, {"replace", row.replace.toStdString()}});
        EXPECT_TRUE(isToolText(result, row.text, row.isError)) << row.before.toStdString();
        EXPECT_EQ(w.read("f.txt"), row.after) << row.before.toStdString();
    }

    EXPECT_TRUE(isToolText(run(tool, {{"path", "nope.txt"}, {"search", "a"}, {"replace", "b"}}),
                           "File does not exist: nope.txt", true));
    EXPECT_THROW(run(tool, {{"path", "f.txt"}, {"search", 1}, {"replace", "b"}}), ToolArgumentError);
    EXPECT_EQ(entriesOf(w.ws), QStringList{"f.txt"});
}

TEST(Agent_FsCreateDir, CreatesNestedFoldersOnce) {
    CodingWorkspace w;
    w.write("f.txt", "file");
    mcp_core::FsCreateDirTool tool(w.ws);
    struct Row {
        Json args;
        QString text;
        bool isError;
    };
    const Row rows[] = {
        {{{"path", " src/Core/Models "}}, "Successfully created directory: src/Core/Models", false},
        {{{"path", "src/Core"}}, "Directory already exists: src/Core", false},
        {{{"path", "."}}, "Directory already exists: .", false},
        {{{"path", "f.txt"}}, "Failed to create directory \"f.txt\": Exception: ...", true},
        {{{"path", "f.txt/sub"}}, "Failed to create directory \"f.txt/sub\": Exception: ...", true},
        {{{"path", "  "}}, "Path parameter cannot be empty.", true},
        {Json::object(), "Path parameter cannot be empty.", true},
    };
    for (const auto& row : rows) EXPECT_TRUE(answers(run(tool, row.args), row.text, row.isError)) << row.args.dump();
    EXPECT_TRUE(QFileInfo(w.at("src/Core/Models")).isDir());
    EXPECT_EQ(w.read("f.txt"), "file");
}

TEST(Agent_FsMove, MovesFilesAndFoldersAndGuardsTheDestination) {
    CodingWorkspace w;
    mcp_core::FsMoveTool tool(w.ws);
    const auto move = [&](const char* from, const char* to, bool overwrite = false) {
        return run(tool, {{"sourcePath", from}, {"destinationPath", to}, {"overwrite", overwrite}});
    };

    w.write("a.txt", "A");
    w.write("b.txt", "B");
    EXPECT_TRUE(isToolText(move("a.txt", "b.txt"),
                           "Destination file already exists: b.txt (set overwrite=true to replace).", true));
    EXPECT_EQ(w.read("a.txt"), "A");
    EXPECT_EQ(w.read("b.txt"), "B");

    EXPECT_TRUE(
        isToolText(move(" a.txt ", "b.txt", true), "Successfully moved file from \"a.txt\" to \"b.txt\".", false));
    EXPECT_FALSE(w.exists("a.txt"));
    EXPECT_EQ(w.read("b.txt"), "A");

    EXPECT_TRUE(
        isToolText(move("b.txt", "x/y/c.txt"), "Successfully moved file from \"b.txt\" to \"x/y/c.txt\".", false));
    EXPECT_EQ(w.read("x/y/c.txt"), "A");

    w.write("d1/one.txt", "1");
    w.write("d2/old.txt", "old");
    EXPECT_TRUE(isToolText(move("d1", "d2"), "Destination directory already exists: d2", true));
    EXPECT_TRUE(isToolText(move("d1", "d2", true), "Successfully moved directory from \"d1\" to \"d2\".", false));
    EXPECT_EQ(entriesOf(w.at("d2")), QStringList{"one.txt"});
    EXPECT_FALSE(w.exists("d1"));
    EXPECT_TRUE(
        isToolText(move("d2", "deep/er/d3"), "Successfully moved directory from \"d2\" to \"deep/er/d3\".", false));
    EXPECT_EQ(w.read("deep/er/d3/one.txt"), "1");

    // Nothing set aside is left over after the replacing moves.
    EXPECT_EQ(entriesOf(w.ws), (QStringList{"deep", "x"}));

    struct Row {
        Json args;
        QString text;
    };
    const Row refusals[] = {
        {{{"sourcePath", "nope"}, {"destinationPath", "z"}}, "Source path not found: nope"},
        {{{"sourcePath", " "}, {"destinationPath", "z"}}, "Both sourcePath and destinationPath are required."},
        {{{"sourcePath", "x"}}, "Both sourcePath and destinationPath are required."},
    };
    for (const auto& row : refusals) EXPECT_TRUE(isToolText(run(tool, row.args), row.text, true)) << row.args.dump();
    EXPECT_THROW(run(tool, {{"sourcePath", "x"}, {"destinationPath", "y"}, {"overwrite", "true"}}), ToolArgumentError);
}

TEST(Agent_FsMove, AFailedOverwriteKeepsTheOldDestination) {
    CodingWorkspace w;
    mcp_core::FsMoveTool tool(w.ws);

    // A folder cannot be renamed into its own subfolder: the rename fails after
    // the destination was set aside, and the destination must come back.
    w.write("proj/keep/data.txt", "precious");
    w.write("proj/main.c", "int main;");
    const auto intoItself = run(tool, {{"sourcePath", "proj"}, {"destinationPath", "proj/keep"}, {"overwrite", true}});
    EXPECT_TRUE(answers(intoItself, "Failed to move \"proj\" to \"proj/keep\": Exception: ...", true));
    EXPECT_EQ(w.read("proj/keep/data.txt"), "precious");
    EXPECT_EQ(entriesOf(w.at("proj")), (QStringList{"keep", "main.c"}));

    // Source and destination naming one file (here through "." and a link).
    w.write("same.txt", "only copy");
    w.link(w.at("same.txt"), "alias.txt");
    for (const char* destination : {"./same.txt", "alias.txt"}) {
        const auto result =
            run(tool, {{"sourcePath", "same.txt"}, {"destinationPath", destination}, {"overwrite", true}});
        EXPECT_TRUE(
            answers(result, "Failed to move \"same.txt\" to \"" + QString(destination) + "\": Exception: ...", true))
            << destination;
        EXPECT_EQ(w.read("same.txt"), "only copy") << destination;
    }
    EXPECT_TRUE(answers(run(tool, {{"sourcePath", "proj"}, {"destinationPath", "proj/"}, {"overwrite", true}}),
                        "Failed to move \"proj\" to \"proj/\": Exception: ...", true));
    EXPECT_EQ(entriesOf(w.ws), (QStringList{"alias.txt", "proj", "same.txt"}));
}

TEST(Agent_FsDelete, DeletesInsideButNeverTheWorkspace) {
    CodingWorkspace w;
    w.write("f.txt", "x");
    w.mkdir("empty");
    w.write("full/a/b.txt", "b");
    w.write("kept/inner.txt", "i");
    w.link(w.at("kept"), "kept_link");
    mcp_core::FsDeleteTool tool(w.ws);

    struct Row {
        Json args;
        QString text;
        bool isError;
    };
    const Row rows[] = {
        {{{"path", "."}}, "Refusing to delete the workspace root directory.", true},
        {{{"path", w.ws.toStdString()}, {"recursive", true}}, "Refusing to delete the workspace root directory.", true},
        {{{"path", "full/.."}, {"recursive", true}}, "Refusing to delete the workspace root directory.", true},
        {{{"path", ""}}, "Path parameter cannot be empty.", true},
        {{{"path", "full"}}, "Failed to delete \"full\": Exception: ...", true},
        {{{"path", "nope"}}, "Path does not exist: nope", true},
        {{{"path", " f.txt "}}, "Successfully deleted file: f.txt", false},
        {{{"path", "empty"}}, "Successfully deleted directory: empty", false},
        {{{"path", "full"}, {"recursive", true}}, "Successfully deleted directory: full", false},
        // A link goes as the link; what it names stays.
        {{{"path", "kept_link"}, {"recursive", true}}, "Successfully deleted file: kept_link", false},
    };
    for (const auto& row : rows) {
        if (row.args.at("path") == "full" && !row.isError) {
            EXPECT_EQ(w.read("full/a/b.txt"), "b");
        }
        EXPECT_TRUE(answers(run(tool, row.args), row.text, row.isError)) << row.args.dump();
    }
    EXPECT_EQ(entriesOf(w.ws), QStringList{"kept"});
    EXPECT_EQ(w.read("kept/inner.txt"), "i");
    EXPECT_THROW(run(tool, {{"path", "kept"}, {"recursive", 1}}), ToolArgumentError);
}

TEST(Agent_FsReplaceText, AnEditKeepsTheFilePermissions) {
    CodingWorkspace w;
    w.write("run.sh", "#!/bin/sh\necho old\n");
    const auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser |
                      QFileDevice::WriteUser | QFileDevice::ExeUser;
    ASSERT_TRUE(QFile::setPermissions(w.at("run.sh"), mode));
    mcp_core::FsReplaceTextTool tool(w.ws);
    EXPECT_FALSE(run(tool, {{"path", "run.sh"}, {"search", "old"}, {"replace", "new"}}).isError());
    EXPECT_EQ(w.read("run.sh"), "#!/bin/sh\necho new\n");
    EXPECT_EQ(QFile::permissions(w.at("run.sh")), mode);
}
