#include "mcp_core/tools/terminal_exec_tool.h"
#include "mcp_core/tools/tool_arguments.h"

#include "tests/mcp_core/tools/tool_fixtures.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

using agent_test::CodingWorkspace;
using agent_test::isToolText;
using agent_test::run;
using mcp_core::Json;

namespace {

// Gone, or a zombie that nothing runs any more.
bool processGone(qint64 pid) {
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && close + 2 < line.size() && (line.at(close + 2) == 'Z' || line.at(close + 2) == 'X');
}

bool becomesGone(qint64 pid) {
    for (int i = 0; i < 100; ++i) {
        if (processGone(pid)) return true;
        QThread::msleep(20);
    }
    return false;
}

} // namespace

TEST(Agent_TerminalExec, ReportsExitCodeAndBothStreams) {
    CodingWorkspace w;
    w.write("data.txt", "from the workspace\n");
    mcp_core::TerminalExecTool tool(w.ws);

    struct Row {
        const char* command;
        QString text;
        bool isError;
    };
    const Row rows[] = {
        {"true", "Exit Code: 0", false},
        {"  cat data.txt  ", "Exit Code: 0\nSTDOUT:\nfrom the workspace", false},
        {"echo '  padded  '; echo '   ' >&2", "Exit Code: 0\nSTDOUT:\npadded", false},
        {"echo out; echo err >&2; exit 2", "Exit Code: 2\nSTDOUT:\nout\nSTDERR:\nerr", true},
        {"echo oops >&2; exit 3", "Exit Code: 3\nSTDERR:\noops", true},
        // Input is closed, so a command that reads it ends at once.
        {"cat; echo done", "Exit Code: 0\nSTDOUT:\ndone", false},
        {"kill -9 $$", "Exit Code: -9", true},
        {"printf 'a|b' | tr '|' '\\n'", "Exit Code: 0\nSTDOUT:\na\nb", false},
    };
    for (const auto& row : rows)
        EXPECT_TRUE(isToolText(run(tool, {{"command", row.command}}), row.text, row.isError)) << row.command;

    // The workspace is the working folder.
    const QString canonical = QFileInfo(w.ws).canonicalFilePath();
    EXPECT_TRUE(isToolText(run(tool, {{"command", "pwd -P"}}), "Exit Code: 0\nSTDOUT:\n" + canonical, false));

    EXPECT_TRUE(isToolText(run(tool, {{"command", " \n "}}), "Command cannot be empty.", true));
    EXPECT_TRUE(isToolText(run(tool, Json::object()), "Command cannot be empty.", true));
    EXPECT_THROW(run(tool, {{"command", "true"}, {"timeoutSeconds", "5"}}), mcp_core::ToolArgumentError);
    EXPECT_THROW(run(tool, {{"command", "true"}, {"timeoutSeconds", 1.5}}), mcp_core::ToolArgumentError);
    EXPECT_THROW(run(tool, {{"command", 7}}), mcp_core::ToolArgumentError);
}

TEST(Agent_TerminalExec, TimeOutEndsTheWholeProcessGroup) {
    CodingWorkspace w;
    mcp_core::TerminalExecTool tool(w.ws);

    QElapsedTimer clock;
    clock.start();
    const auto result = run(tool, {{"command", "sleep 60 & echo $! > bg.pid; echo $$ > sh.pid; echo started; sleep 60"},
                                   {"timeoutSeconds", 1}});
    const qint64 elapsed = clock.elapsed();

    EXPECT_TRUE(isToolText(result, "Exit Code: -1\nSTDERR:\nCommand timed out after 1 seconds.", true));
    EXPECT_GE(elapsed, 800);
    EXPECT_LT(elapsed, 30000); // ended by the limit, long before the command's own end

    const qint64 shell = w.read("sh.pid").trimmed().toLongLong();
    const qint64 background = w.read("bg.pid").trimmed().toLongLong();
    ASSERT_GT(shell, 0);
    ASSERT_GT(background, 0);
    EXPECT_TRUE(becomesGone(shell));
    EXPECT_TRUE(becomesGone(background));
}

TEST(Agent_TerminalExec, StartFailureAndOutputCap) {
    CodingWorkspace w;
    mcp_core::TerminalExecTool missing(w.ws + "/not-there");
    const auto failed = run(missing, {{"command", "true"}});
    EXPECT_TRUE(failed.isError());
    EXPECT_TRUE(failed.text().startsWith("Failed to run command \"true\": Exception: ")) << failed.text().toStdString();

    // Output past the cap is drained and dropped, so the command still ends normally.
    mcp_core::TerminalExecTool tool(w.ws);
    const auto big = run(tool, {{"command", "head -c 11534336 /dev/zero | tr '\\0' x"}});
    EXPECT_FALSE(big.isError());
    const QString text = big.text();
    EXPECT_TRUE(text.startsWith("Exit Code: 0\nSTDOUT:\nxxxx"));
    EXPECT_TRUE(text.endsWith("[... output cut off after 10485760 bytes; 1048576 more bytes dropped ...]"))
        << text.right(120).toStdString();
    EXPECT_LT(text.size(), 10485760 + 200);
}
