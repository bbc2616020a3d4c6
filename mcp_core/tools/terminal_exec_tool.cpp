#include "mcp_core/tools/terminal_exec_tool.h"

#include "mcp_core/mcp/child_output.h"
#include "mcp_core/mcp/child_process.h"
#include "mcp_core/tools/tool_arguments.h"

#include <QCoroProcess>
#include <QCoroSignal>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <climits>

#include <signal.h>
#include <unistd.h>

namespace mcp_core {

namespace {

// Ends the child's whole process group if the call is left while it still
// runs, also when the call itself is dropped mid-way.
struct GroupGuard {
    QProcess& process;
    ~GroupGuard() { killGroup(); }
    void killGroup() {
        const qint64 pid = process.processId();
        if (pid > 0 && process.state() != QProcess::NotRunning) ::kill(-static_cast<pid_t>(pid), SIGKILL);
    }
};

} // namespace

QString TerminalExecTool::name() const { return QStringLiteral("terminal_exec"); }

QString TerminalExecTool::description() const {
    return QStringLiteral(
        "Execute a command line command in the terminal inside the workspace directory (e.g., \"dotnet --version\", "
        "\"dotnet build\", \"git status\", \"npm test\"). Running on linux (POSIX /bin/sh). Returns stdout and "
        "stderr.");
}

Json TerminalExecTool::inputSchema() const {
    Json props = Json::object();
    props["command"] = tool_schema::property("string", QStringLiteral("The terminal command string to execute."));
    props["timeoutSeconds"] =
        tool_schema::property("integer", QStringLiteral("Maximum execution time in seconds. Defaults to 60 seconds."));
    return tool_schema::object(std::move(props), {QStringLiteral("command")});
}

QCoro::Task<MCPToolResult> TerminalExecTool::execute(Json arguments) {
    const QString command = tool_args::textOr(arguments, "command").trimmed();
    const std::int64_t timeoutSeconds = tool_args::integerOr(arguments, "timeoutSeconds", 60);
    if (command.isEmpty()) co_return MCPToolResult::error(QStringLiteral("Command cannot be empty."));
    const QString folder = normalizedWorkspace();

    QProcess process;
    process.setProgram(QStringLiteral("/bin/sh"));
    process.setArguments({QStringLiteral("-c"), command});
    process.setWorkingDirectory(folder);
    // A command that reads its input sees the end at once instead of waiting.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    CappedOutput out(outputCapBytes);
    CappedOutput err(outputCapBytes);
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
                     [&] { out.append(process.readAllStandardOutput()); });
    QObject::connect(&process, &QProcess::readyReadStandardError, &process,
                     [&] { err.append(process.readAllStandardError()); });
    GroupGuard guard{process};

    // Starting ends in Running or, when the program could not be started
    // (a missing working folder, for one), in NotRunning.
    co_await startProcess(process, QIODevice::ReadOnly);
    if (process.state() == QProcess::NotRunning && process.error() == QProcess::FailedToStart)
        co_return MCPToolResult::error(QStringLiteral("Failed to run command \"") + command + QStringLiteral("\": ") +
                                       QStringLiteral("Exception: ") + process.errorString());

    const auto limit = std::chrono::milliseconds(std::clamp<std::int64_t>(timeoutSeconds, 0, INT_MAX / 1000) * 1000);
    if (process.state() != QProcess::NotRunning) co_await qCoro(process).waitForFinished(limit);
    const bool finished = process.state() == QProcess::NotRunning;

    qint64 exitCode = -1;
    QString stdoutText;
    QString stderrText;
    if (finished) {
        out.append(process.readAllStandardOutput());
        err.append(process.readAllStandardError());
        // A command ended by a signal reports the negated signal number.
        exitCode = process.exitStatus() == QProcess::CrashExit ? -process.exitCode() : process.exitCode();
        stdoutText = out.text();
        stderrText = err.text();
    } else {
        guard.killGroup();
        // Only reaps the killed shell; SIGKILL cannot be ignored.
        co_await qCoro(process).waitForFinished(std::chrono::milliseconds(5000));
        stderrText =
            QStringLiteral("Command timed out after ") + QString::number(timeoutSeconds) + QStringLiteral(" seconds.");
    }

    QString text = QStringLiteral("Exit Code: ") + QString::number(exitCode) + QLatin1Char('\n');
    if (const QString o = stdoutText.trimmed(); !o.isEmpty())
        text += QStringLiteral("STDOUT:\n") + o + QLatin1Char('\n');
    if (const QString e = stderrText.trimmed(); !e.isEmpty())
        text += QStringLiteral("STDERR:\n") + e + QLatin1Char('\n');
    text = text.trimmed();
    co_return exitCode == 0 ? MCPToolResult::text(text) : MCPToolResult::error(text);
}

} // namespace mcp_core
