#include "norbrel/services/scripts/py_tool_runtime_service.h"

#include "mcp_core/agents/async_wait.h"
#include "mcp_core/mcp/child_output.h"
#include "mcp_core/mcp/child_process.h"
#include "norbrel/services/scripts/script_child.h"
#include "norbrel/services/storage/py_tool_library_service.h"
#include "norbrel/utils/app_logger.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

#include <signal.h>

namespace norbrel {

namespace {

using mcp_core::Json;
using Clock = std::chrono::steady_clock;

const QString kPythonDownloadUrl = QStringLiteral("https://www.python.org/downloads/");

QString quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

QString secondsText(std::chrono::seconds s) { return QString::number(s.count()); }

// The folder of a tool that may be run; the reason as a PyToolError otherwise.
QString runnableToolDir(const PyToolDefinition& tool) {
    try {
        return PyToolLibraryService::toolDir(tool.id());
    } catch (const std::exception& e) {
        throw PyToolError(mcp_core::messageOf(e));
    }
}

// Reads the tool's standard output up to the first line that is not blank.
class ReplyReader {
public:
    enum class State { waiting, reply, failed };

    // Takes what arrived; a complete non-blank line ends the wait.
    void take(const QByteArray& bytes) {
        if (_state != State::waiting) return;
        _buffer += bytes;
        scan();
    }

    // The stream has ended: a last line without its line feed still counts.
    void end() {
        if (_state != State::waiting) return;
        if (!_buffer.isEmpty()) {
            accept(_buffer);
            _buffer.clear();
        }
        if (_state == State::waiting) fail(QStringLiteral("standard output ended without a reply line"));
    }

    State state() const { return _state; }
    const QString& reply() const { return _reply; }
    const QString& error() const { return _error; }

private:
    void scan() {
        qsizetype from = 0;
        while (_state == State::waiting) {
            const qsizetype lf = _buffer.indexOf('\n', from);
            if (lf < 0) break;
            accept(_buffer.mid(from, lf - from));
            from = lf + 1;
        }
        _buffer.remove(0, from);
        if (_state == State::waiting && _buffer.size() > PyToolRuntimeService::kMaxReplyLineBytes)
            fail(QStringLiteral("reply line exceeds 16 MB"));
    }

    void accept(QByteArray line) {
        if (line.endsWith('\r')) line.chop(1);
        QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
        const QString text = decoder(line);
        if (decoder.hasError()) {
            fail(QStringLiteral("the reply is not valid UTF-8"));
            return;
        }
        if (text.trimmed().isEmpty()) return;
        _reply = text;
        _state = State::reply;
    }

    void fail(QString error) {
        _error = std::move(error);
        _state = State::failed;
    }

    QByteArray _buffer;
    State _state = State::waiting;
    QString _reply;
    QString _error;
};

// Runs one set-up child in the tool folder; the step's error text, or nothing.
QCoro::Task<std::optional<QString>> runStep(QString program, QStringList arguments, QString folder,
                                            std::chrono::seconds limit, QString failedText, QString threwText,
                                            mcp_core::CancelToken cancel) {
    mcp_core::ProcessRunOptions options;
    options.workingDirectory = folder;
    options.timeout = limit;
    options.cancel = cancel;
    auto running = mcp_core::runProcess(program, arguments, options);
    const mcp_core::ProcessRunResult run = co_await std::move(running);
    if (run.cancelled) co_return QString::fromUtf8(PyToolRuntimeService::kCancelledSetUp);
    if (!run.started) co_return threwText + run.errorText;
    if (run.timedOut)
        co_return failedText + QLatin1Char('\n') + QStringLiteral("timed out after ") + secondsText(limit) +
            QStringLiteral(" s");
    if (run.crashed || run.exitCode != 0)
        co_return failedText + QLatin1Char('\n') + QString::fromUtf8(run.standardError);
    co_return std::nullopt;
}

bool hasRequirements(const QString& requirements) {
    if (requirements.trimmed().isEmpty()) return false;
    for (const QString& line : requirements.split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        if (!t.isEmpty() && !t.startsWith(QLatin1Char('#'))) return true;
    }
    return false;
}

} // namespace

QString toString(PyInitStep step) {
    switch (step) {
    case PyInitStep::creatingVenv: return QStringLiteral("PyInitStep.creatingVenv");
    case PyInitStep::installingDeps: return QStringLiteral("PyInitStep.installingDeps");
    case PyInitStep::done: return QStringLiteral("PyInitStep.done");
    case PyInitStep::failed: break;
    }
    return QStringLiteral("PyInitStep.failed");
}

PyToolRuntimeService& PyToolRuntimeService::instance() {
    static PyToolRuntimeService service;
    return service;
}

const QStringList& PyToolRuntimeService::pythonCandidates() {
    static const QStringList candidates{
        QStringLiteral("python3"),
        QStringLiteral("python"),
        QStringLiteral("/usr/local/bin/python3"),
        QStringLiteral("/opt/homebrew/bin/python3"),
        QStringLiteral("/usr/bin/python3"),
        QStringLiteral("/usr/local/opt/python@3.14/libexec/bin/python"),
        QStringLiteral("/Library/Frameworks/Python.framework/Versions/Current/bin/python3")};
    return candidates;
}

QCoro::Task<std::optional<QString>> PyToolRuntimeService::detectSystemPython(mcp_core::CancelToken cancel) const {
    for (const QString& candidate : pythonCandidates()) {
        if (cancel.isCancelled()) co_return std::nullopt;
        mcp_core::ProcessRunOptions options;
        // A candidate that hangs must not stop the search.
        options.timeout = kProbeTimeout;
        options.cancel = cancel;
        auto probe = mcp_core::runProcess(candidate, QStringList{QStringLiteral("--version")}, options);
        const mcp_core::ProcessRunResult run = co_await std::move(probe);
        if (!run.succeeded()) continue;
        QString version = QString::fromUtf8(run.standardOutput).trimmed();
        if (version.isEmpty()) version = QString::fromUtf8(run.standardError).trimmed();
        if (!version.toLower().contains(QLatin1String("python 3"))) continue;
        log.info(QStringLiteral("[PyRuntime] Detected system Python: ") + candidate + QStringLiteral(" → ") + version);
        co_return candidate;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> PyToolRuntimeService::initTool(PyToolDefinition tool, Progress progress,
                                                                   mcp_core::CancelToken cancel) const {
    const auto report = [&](PyInitStep step, const QString& message) {
        if (progress) progress({step, message});
    };
    const auto fail = [&](const QString& error) {
        report(PyInitStep::failed, error);
        return std::optional<QString>(error);
    };

    QString folder;
    try {
        folder = PyToolLibraryService::toolDir(tool.id());
    } catch (const std::exception& e) {
        co_return fail(mcp_core::messageOf(e));
    }

    const std::optional<QString> python = co_await detectSystemPython(cancel);
    if (cancel.isCancelled()) co_return fail(QString::fromUtf8(kCancelledSetUp));
    if (!python)
        co_return fail(QStringLiteral("Python 3 was not found on the system PATH.\nPlease install Python 3 from ") +
                       kPythonDownloadUrl + QStringLiteral(" and make sure it is in PATH."));

    report(PyInitStep::creatingVenv, QStringLiteral("Creating virtual environment…"));
    auto venv =
        runStep(*python, {QStringLiteral("-m"), QStringLiteral("venv"), QStringLiteral(".venv")}, folder, kVenvTimeout,
                QStringLiteral("venv creation failed:"), QStringLiteral("venv creation threw: "), cancel);
    const auto venvError = co_await std::move(venv);
    if (venvError) co_return fail(*venvError);

    if (hasRequirements(tool.requirements())) {
        report(PyInitStep::installingDeps, QStringLiteral("Installing dependencies from requirements.txt…"));
        const QDir dir(folder);
        auto pip = runStep(
            dir.filePath(QStringLiteral(".venv/bin/pip")),
            {QStringLiteral("install"), QStringLiteral("-r"), dir.filePath(QStringLiteral("requirements.txt"))}, folder,
            kPipTimeout, QStringLiteral("pip install failed:"), QStringLiteral("pip install threw: "), cancel);
        const auto pipError = co_await std::move(pip);
        if (pipError) co_return fail(*pipError);
    }

    if (cancel.isCancelled()) co_return fail(QString::fromUtf8(kCancelledSetUp));
    try {
        auto marking = PyToolLibraryService::instance().setVenvReady(tool.id());
        co_await std::move(marking);
    } catch (const std::exception& e) {
        co_return fail(mcp_core::errorText(e));
    }
    report(PyInitStep::done, QStringLiteral("Python tool ready."));
    log.info(QStringLiteral("[PyRuntime] initTool done: ") + tool.id());
    co_return std::nullopt;
}

QString PyToolRuntimeService::_pythonExe(const QString& toolDir) {
    const QString venvPython = QDir(toolDir).filePath(QStringLiteral(".venv/bin/python"));
    return QFileInfo::exists(venvPython) ? venvPython : QStringLiteral("python3");
}

QByteArray PyToolRuntimeService::requestLine(const QString& toolName, const Json& args) {
    Json request = Json::object();
    request["tool"] = toolName.toStdString();
    request["args"] = args;
    return QByteArray::fromStdString(request.dump());
}

Json PyToolRuntimeService::decodeReply(const QString& toolName, const QString& line) {
    Json reply;
    try {
        reply = mcp_core::json::parse(line);
    } catch (const std::exception&) {
        throw PyToolError(QStringLiteral("Invalid JSON response from ") + quoted(toolName) + QStringLiteral(": ") +
                          line);
    }
    if (!reply.is_object()) reply = Json{{"success", true}, {"result", reply}};
    const Json* success = mcp_core::json::find(reply, "success");
    if (success && !success->is_boolean())
        throw PyToolError(QStringLiteral("Invalid JSON response from ") + quoted(toolName) + QStringLiteral(": ") +
                          line);
    if (success && success->get<bool>()) {
        const Json* result = mcp_core::json::find(reply, "result");
        if (result && result->is_object()) return *result;
        return Json{{"output", result ? *result : Json()}};
    }
    const Json* error = mcp_core::json::find(reply, "error");
    QString text = QStringLiteral("Unknown error");
    if (error && error->is_string()) text = mcp_core::toQ(error->get<std::string>());
    else if (error && !error->is_null()) text = QString::fromStdString(error->dump());
    throw PyToolError(QStringLiteral("Tool ") + quoted(toolName) + QStringLiteral(" returned error: ") + text);
}

QCoro::Task<Json> PyToolRuntimeService::execute(PyToolDefinition tool, Json args, std::chrono::milliseconds timeout,
                                                mcp_core::CancelToken cancel) const {
    ScriptRunHooks hooks;
    hooks.cancel = std::move(cancel);
    return execute(std::move(tool), std::move(args), timeout, std::move(hooks));
}

QCoro::Task<Json> PyToolRuntimeService::execute(PyToolDefinition tool, Json args, std::chrono::milliseconds timeout,
                                                ScriptRunHooks hooks) const {
    const mcp_core::CancelToken cancel = hooks.cancel;
    ScriptOutputRelay relay(hooks, kStderrTailBytes * 16);
    const QString name = tool.name();
    const QString folder = runnableToolDir(tool);
    const QString mainPy = QDir(folder).filePath(QStringLiteral("main.py"));
    if (!QFileInfo::exists(mainPy)) throw PyToolError(QStringLiteral("main.py not found for tool ") + quoted(name));
    const QString python = _pythonExe(folder);
    log.info(QStringLiteral("[PyRuntime] Launching: ") + python + QLatin1Char(' ') + mainPy +
             QStringLiteral("  args=") + QString::fromStdString(args.dump()));

    ScriptChild child;
    QProcess& process = child.process();
    process.setProgram(python);
    process.setArguments({mainPy});
    process.setWorkingDirectory(folder);

    mcp_core::Wakeup wakeup;
    ReplyReader reader;
    mcp_core::OutputTail stderrTail(kStderrTailBytes);
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [&] {
        reader.take(process.readAllStandardOutput());
        wakeup.post();
    });
    QObject::connect(&process, &QProcess::readyReadStandardError, &process, [&] {
        const QByteArray chunk = process.readAllStandardError();
        stderrTail.append(chunk);
        relay.bytes(ScriptRunHooks::Stream::standardError, chunk);
        log.info(QStringLiteral("[PyRuntime][") + name + QStringLiteral("] stderr: ") + QString::fromUtf8(chunk));
    });
    QObject::connect(&process, &QProcess::finished, &process, [&] {
        reader.take(process.readAllStandardOutput());
        reader.end();
        wakeup.post();
    });

    const bool started = co_await child.start();
    if (!started) throw PyToolError(QStringLiteral("Failed to start Python process: ") + process.errorString());
    // A cancel asks the group to end at once; the waits below then stop.
    const qint64 pid = process.processId();
    const auto cancelled = cancel.onCancel([&wakeup, pid] {
        mcp_core::signalProcessGroup(pid, SIGTERM);
        wakeup.post();
    });

    const auto deadline = Clock::now() + timeout;
    // The channel closes once the request is written. Waiting for that here
    // would outlast a cancel or the tool's end, which no "written" follows;
    // the wait below ends on either.
    process.write(requestLine(name, args) + '\n');
    process.closeWriteChannel();

    bool timedOut = false;
    while (reader.state() == ReplyReader::State::waiting && !cancel.isCancelled()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        co_await mcp_core::waitForWakeup(&wakeup, left);
    }

    const bool answered = reader.state() != ReplyReader::State::waiting;
    // The tool gets no chance to print more; its error output is complete once the group is gone.
    co_await child.endGroup();
    const QByteArray lastErr = process.readAllStandardError();
    stderrTail.append(lastErr);
    relay.bytes(ScriptRunHooks::Stream::standardError, lastErr);
    const QString stderrText = QString::fromUtf8(stderrTail.bytes()).trimmed();

    if (cancel.isCancelled() && !answered)
        throw PyToolError(QStringLiteral("Tool ") + quoted(name) + QStringLiteral(" was cancelled"));
    if (timedOut) {
        if (!stderrText.isEmpty())
            log.info(QStringLiteral("[PyRuntime][") + name + QStringLiteral("] stderr on timeout:\n") + stderrText);
        throw PyToolError(QStringLiteral("Tool ") + quoted(name) + QStringLiteral(" timed out after ") +
                          QString::number(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) +
                          QStringLiteral("s"));
    }
    if (reader.state() == ReplyReader::State::failed) {
        if (!stderrText.isEmpty())
            log.info(QStringLiteral("[PyRuntime][") + name + QStringLiteral("] stderr on error:\n") + stderrText);
        log.info(QStringLiteral("[PyRuntime][") + name + QStringLiteral("] stdout read error: ") + reader.error());
        QString message = QStringLiteral("Error reading output from ") + quoted(name) + QStringLiteral(": ") +
                          reader.error() + QLatin1Char('\n');
        if (!stderrText.isEmpty()) message += QStringLiteral("stderr: ") + stderrText;
        throw PyToolError(message);
    }
    co_return decodeReply(name, reader.reply());
}

} // namespace norbrel
