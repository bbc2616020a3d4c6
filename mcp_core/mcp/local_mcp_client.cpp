#include "mcp_core/mcp/local_mcp_client.h"

#include "mcp_core/agents/async_wait.h"
#include "mcp_core/mcp/child_process.h"
#include "mcp_core/mcp/local_mcp_exception.h"
#include "mcp_core/mcp/local_mcp_runtime.h"
#include "mcp_core/utils/error_text.h"

#include <QCoroProcess>
#include <QCoroSignal>
#include <QFileInfo>
#include <QObject>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <coroutine>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace mcp_core {

namespace detail {

// One request waiting for its answer, the process's exit or its time limit,
// whichever comes first. An answer read from the pipe resumes the waiting
// coroutine once the read that brought it has been handled; an exit or a time
// limit resumes it from the event loop, never inside the signal of the
// process or the timer, which the resumed caller may delete.
class PendingRpc : public QObject {
    Q_OBJECT
public:
    PendingRpc(int id, QString method, std::chrono::steady_clock::time_point deadline)
        : id(id), method(std::move(method)), deadline(deadline) {}

    // False when it was settled before.
    bool settle(std::optional<Json> value, std::exception_ptr error) {
        if (settled) return false;
        settled = true;
        answer = std::move(value);
        failure = std::move(error);
        return true;
    }
    void settleLater(std::exception_ptr error) {
        if (!settle(std::nullopt, std::move(error))) return;
        QMetaObject::invokeMethod(
            this, [this] { wake(); }, Qt::QueuedConnection);
    }
    // Resumes the waiting coroutine, which may end this object's life.
    void wake() {
        if (auto waiting = std::exchange(waiter, {})) waiting.resume();
    }

    struct Awaiter {
        PendingRpc* rpc;
        bool await_ready() const noexcept { return rpc->settled; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { rpc->waiter = handle; }
        void await_resume() const noexcept {}
    };

    const int id;
    const QString method;
    const std::chrono::steady_clock::time_point deadline;
    bool settled = false;
    std::optional<Json> answer;
    std::exception_ptr failure;
    std::coroutine_handle<> waiter;
};

} // namespace detail

struct LocalMCPClient::Pipes {
    int input = -1;      // our end of the child's standard input
    int output = -1;     // our end of the child's standard output
    int childInput = -1; // the child's ends, closed here once it runs
    int childOutput = -1;
    QSocketNotifier* readable = nullptr;
    QSocketNotifier* writable = nullptr;
    QByteArray unwritten; // what the pipe did not take yet, sent before anything newer
    // Bytes read and not yet handled: at most an incomplete last line
    // between reads. The lines are parsed where they lie.
    QByteArray buffer;
    qsizetype filled = 0;

    bool open() {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return false;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return false;
        }
        childInput = in[0];
        input = in[1];
        output = out[0];
        childOutput = out[1];
        // Only our ends: the child's keep blocking reads and writes.
        ::fcntl(input, F_SETFL, ::fcntl(input, F_GETFL) | O_NONBLOCK);
        ::fcntl(output, F_SETFL, ::fcntl(output, F_GETFL) | O_NONBLOCK);
        return true;
    }
    void closeChildEnds() {
        if (childInput >= 0) ::close(std::exchange(childInput, -1));
        if (childOutput >= 0) ::close(std::exchange(childOutput, -1));
    }
    ~Pipes() {
        // Deleted later: the owner may be going away inside a notifier's own
        // signal. Disabled now, so nothing watches the descriptors closed here.
        for (QSocketNotifier* notifier : {readable, writable}) {
            if (!notifier) continue;
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
        closeChildEnds();
        if (input >= 0) ::close(input);
        if (output >= 0) ::close(output);
    }
};

namespace {

using detail::PendingRpc;

std::exception_ptr plainError(const QString& message) {
    return std::make_exception_ptr(std::runtime_error(message.toStdString()));
}

QString jsonText(const Json& value) { return QString::fromStdString(value.dump()); }

// A JSON-RPC error member's part as the user reads it: a text as it is, a
// missing part as null, anything else as its JSON text.
QString errorPart(const Json& error, const char* key) {
    const Json* part = error.is_object() ? json::find(error, key) : nullptr;
    if (!part || part->is_null()) return u"null"_s;
    if (part->is_string()) return QString::fromStdString(part->get<std::string>());
    return jsonText(*part);
}

// Of the base only the logging is used.
MCPClientOptions loggingOnly(McpLogCallback logCallback) {
    MCPClientOptions options;
    options.logCallback = std::move(logCallback);
    return options;
}

// The request number a numeric id names; a string id names none.
std::optional<int> requestNumber(const Json& id) {
    if (id.is_number_integer()) {
        const long long n = id.get<long long>();
        if (n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max()) return static_cast<int>(n);
        return std::nullopt;
    }
    if (id.is_number_float()) {
        const double d = id.get<double>();
        const int n = static_cast<int>(d);
        if (d >= std::numeric_limits<int>::min() && d <= std::numeric_limits<int>::max() && n == d) return n;
    }
    return std::nullopt;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A write to a server that has closed its input fails with EPIPE instead of
// ending the program (QProcess ignores the signal too, once it has started one).
void ignoreBrokenPipes() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current = {};
        if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) ::signal(SIGPIPE, SIG_IGN);
    });
}

constexpr qsizetype kReadChunk = 64 * 1024;

// A request's line: the bytes the object {"jsonrpc", "id", "method", "params"}
// dumps to and a newline. Only the parameters go through the serializer; the
// object itself is never built (a request is sent for every tool call).
std::string requestLine(int id, const QString& method, const std::optional<Json>& params) {
    std::string line = R"({"jsonrpc":"2.0","id":)";
    line += std::to_string(id);
    line += R"(,"method":)";
    line += Json(method.toStdString()).dump();
    if (params) {
        line += R"(,"params":)";
        line += params->dump();
    }
    line += "}\n";
    return line;
}

QString exitedText(int exitCode, const QString& method) {
    return u"Local MCP process exited with code "_s + QString::number(exitCode) + u" before responding to \""_s +
           method + u"\""_s;
}

} // namespace

LocalMCPClient::LocalMCPClient(McpServerConfig config, McpLogCallback logCallback, LocalMCPClientTimings timings)
    : MCPClient(config.url(), loggingOnly(std::move(logCallback))), _config(std::move(config)), _timings(timings) {}

LocalMCPClient::~LocalMCPClient() {
    for (auto& [id, pending] : _pending) pending->settleLater(plainError(u"Local MCP client destroyed"_s));
    _pending.clear();
    _pipes.reset();
    if (_process) {
        QObject::disconnect(_process, nullptr, nullptr, nullptr);
        const qint64 pid = _process->processId();
        signalProcessGroup(pid, SIGKILL);
        _process->waitForFinished(1000); // reaps the killed leader
        delete _process;
        signalProcessGroup(pid, SIGKILL);
    }
}

std::shared_ptr<LocalMCPClient> LocalMCPClient::self() {
    return std::static_pointer_cast<LocalMCPClient>(weak_from_this().lock());
}

std::optional<qint64> LocalMCPClient::processId() const {
    if (!_process || _process->processId() <= 0) return std::nullopt;
    return _process->processId();
}

QStringList LocalMCPClient::_parseCommand(const QString& command) {
    QStringList parts = LocalMcpRuntime::_splitArgs(command);
    if (parts.isEmpty()) parts.append(command);
    return parts;
}

QCoro::Task<LocalMCPClient::LaunchCommand> LocalMCPClient::_launchCommand(QString serverDir, QStringList launchArgs,
                                                                          CancelToken cancel) {
    auto keep = self();
    // A step that was cancelled gives "nothing found"; that is no answer to act on.
    const auto stopIfCancelled = [&cancel] {
        if (cancel.isCancelled()) throw HttpError::cancelled();
    };
    const McpServerConfig config = _config;
    const QString method = config.localInstallMethod().value_or(QString());
    const QString package = LocalMcpRuntime::packageOf(config).trimmed();
    const auto checkPackage = [&package] {
        if (package.startsWith(u'-')) throw LocalMcpException(u"Invalid package name \""_s + package + u"\"."_s);
    };

    if (config.customLaunchCommand() && !config.customLaunchCommand()->trimmed().isEmpty()) {
        QStringList parts = _parseCommand(*config.customLaunchCommand());
        const QString program = parts.takeFirst();
        co_return LaunchCommand{program, parts + launchArgs};
    }

    if (method == u"uvx"_s) {
        const std::optional<QString> uvx = co_await LocalMcpRuntime::detectUv(cancel);
        stopIfCancelled();
        if (!uvx) throw LocalMcpException(u"uvx not found on PATH. Please install uv and restart the app."_s);
        checkPackage();
        // uvx keeps the environment it built for an unversioned package and
        // reuses it; a version named in the configuration is passed through.
        const QString packageArg = LocalMcpRuntime::pinnedPackage(config).value_or(package);
        co_return LaunchCommand{*uvx, QStringList{packageArg} + launchArgs};
    }

    if (method == u"npm"_s || method == u"npx"_s) {
        const std::optional<QString> node = co_await LocalMcpRuntime::detectNode(cancel);
        stopIfCancelled();
        if (!node) throw LocalMcpException(u"Node.js (18+) not found. Please install Node.js and restart the app."_s);
        checkPackage();
        std::optional<QString> packageArg = LocalMcpRuntime::pinnedPackage(config);
        if (!packageArg) packageArg = co_await LocalMcpRuntime::pinNpmPackage(config, *node, cancel);
        stopIfCancelled();
        if (!packageArg) {
            _log(u"Could not resolve a version for "_s + package + u"; starting it as named"_s, true);
            packageArg = package;
        }
        const std::optional<QString> script = LocalMcpRuntime::findNpxCli(*node);
        if (script && QFileInfo::exists(*script))
            co_return LaunchCommand{*node, QStringList{*script, u"-y"_s, *packageArg} + launchArgs};
        co_return LaunchCommand{LocalMcpRuntime::siblingTool(*node, u"npx"_s),
                                QStringList{u"-y"_s, *packageArg} + launchArgs};
    }

    if (method != u"pip"_s && config.localCommand() && !config.localCommand()->trimmed().isEmpty()) {
        QStringList parts = _parseCommand(*config.localCommand());
        const QString program = parts.takeFirst();
        co_return LaunchCommand{program, parts + launchArgs};
    }

    const QString python = LocalMcpRuntime::pythonVenvExe(serverDir);
    const QString script = config.localPackage().value_or(QString()).trimmed();
    const bool runsScript = script.toLower().endsWith(u".py"_s) || script.contains(u".py"_s);
    const QString module = runsScript ? QString() : (script.isEmpty() ? config.name() : script);
    if (!runsScript && script.startsWith(u'-'))
        throw LocalMcpException(u"Invalid package name \""_s + script + u"\"."_s);
    // An interpreter alone is no installed environment: a venv creation or
    // pip install that was cut leaves one without the server's packages.
    auto checking = LocalMcpRuntime::isVenvComplete(serverDir, module, cancel);
    const bool complete = co_await std::move(checking);
    stopIfCancelled();
    if (!complete) {
        if (QFileInfo::exists(python)) {
            _log(u"Virtual environment is incomplete. Removing it and initializing .venv again..."_s);
            auto removing = LocalMcpRuntime::removeVenv(serverDir);
            const bool removed = co_await std::move(removing);
            if (!removed)
                throw LocalMcpException(u"Virtual environment initialization failed: the incomplete .venv in "_s +
                                        serverDir + u" could not be removed."_s);
        } else {
            _log(u"Virtual environment executable is missing. Initializing .venv..."_s);
        }
        auto installing = LocalMcpRuntime::install(config, LocalInstallProgressCallback(), cancel);
        const std::optional<QString> failure = co_await std::move(installing);
        stopIfCancelled();
        if (failure) throw LocalMcpException(u"Virtual environment initialization failed: "_s + *failure);
        if (!QFileInfo::exists(python))
            throw LocalMcpException(u"Virtual environment executable is still missing after installation."_s);
    }
    if (runsScript) co_return LaunchCommand{python, QStringList{script} + launchArgs};
    co_return LaunchCommand{python, QStringList{u"-m"_s, module} + launchArgs};
}

QCoro::Task<void> LocalMCPClient::connect(CancelToken cancel) {
    auto keep = self();
    if (_localDisposed) throw std::runtime_error("Local MCP client disposed");
    if (cancel.isCancelled()) throw HttpError::cancelled();
    if (_connecting) {
        // Another caller is starting this server (a synchronisation while a
        // dialog asks for its tools): a second process would replace the
        // first under its feet and fail both, so this call shares its
        // outcome. Its own cancel ends only this wait.
        if (!_connectEnded) _connectEnded = std::make_unique<Wakeup>();
        Wakeup* ended = _connectEnded.get();
        const auto wakeOnCancel = cancel.onCancel([ended] { ended->post(); });
        while (_connecting && !cancel.isCancelled() && !_localDisposed) {
            auto waiting = waitForWakeup(ended, std::chrono::milliseconds(-1));
            co_await std::move(waiting);
        }
        if (_localDisposed) throw std::runtime_error("Local MCP client disposed");
        if (cancel.isCancelled()) {
            _log(u"Connect cancelled while another one was starting the server"_s);
            throw HttpError::cancelled();
        }
        if (!_connected)
            throw std::runtime_error("Failed to connect to local MCP server " + _config.name().toStdString());
        co_return;
    }
    _connecting = true;
    _connectSteps = CancelToken();
    CancelToken steps = _connectSteps;
    const auto cancelOwnSteps = cancel.onCancel([steps]() mutable { steps.cancel(); });
    // Once the process runs, a cancel ends it: the request waiting for its answer fails with its exit.
    const auto endProcess = steps.onCancel([this] {
        if (!_process) return;
        [](std::shared_ptr<LocalMCPClient> client) -> QCoro::Task<void> {
            auto stopping = client->stopProcess();
            co_await std::move(stopping);
        }(self());
    });
    const auto endGate = [this] {
        _connecting = false;
        _connectSteps = CancelToken();
        if (_connectEnded) _connectEnded->post();
    };
    _log(u"Connecting to local MCP server: "_s + _config.name());
    std::exception_ptr failure;
    try {
        const QString dir = LocalMcpRuntime::serverDir(_config.id());
        const QStringList launchArgs = LocalMcpRuntime::buildLaunchArgs(_config);
        const QProcessEnvironment env = LocalMcpRuntime::augmentedEnv(_config.localEnvVars());
        const LaunchCommand command = co_await _launchCommand(dir, launchArgs, steps);
        if (steps.isCancelled()) throw HttpError::cancelled();

        auto pipes = std::make_unique<Pipes>();
        if (!pipes->open()) throw std::runtime_error("stdio is not connected");
        auto* process = new QProcess();
        useOwnProcessGroup(*process, ChildStdio{pipes->childInput, pipes->childOutput});
        process->setStandardInputFile(QProcess::nullDevice());
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setProgram(command.program);
        process->setArguments(command.arguments);
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(dir);
        _process = process;
        _pipes = std::move(pipes);
        _exitCode.reset();
        QObject::connect(process, &QProcess::finished, process, [this](int code, QProcess::ExitStatus status) {
            onProcessFinished(code, status == QProcess::CrashExit);
        });
        startReading();
        const bool started = co_await startProcess(*process, QIODevice::ReadWrite, steps);
        if (_pipes) _pipes->closeChildEnds();
        if (steps.isCancelled()) throw HttpError::cancelled();
        if (!started) {
            const QString why = process->errorString();
            throw std::runtime_error((u"Failed to start "_s + command.program + u": "_s + why).toStdString());
        }
        if (_process != process || !_pipes) throw std::runtime_error("stdio is not connected");

        Json initParams = Json::object();
        initParams["protocolVersion"] = kProtocolVersion;
        initParams["capabilities"] = Json::object();
        Json clientInfo = Json::object();
        clientInfo["name"] = kClientName;
        clientInfo["version"] = "1.0.0";
        initParams["clientInfo"] = clientInfo;
        const Json init = co_await _sendRpcRequest(u"initialize"_s, initParams, _timings.handshake);
        if (const Json* error = json::find(init, "error")) _log(u"initialize error: "_s + jsonText(*error), true);

        Json initialized = Json::object();
        initialized["jsonrpc"] = "2.0";
        initialized["method"] = "notifications/initialized";
        initialized["params"] = Json::object();
        writeLine(initialized);

        const Json listed = co_await _sendRpcRequest(u"tools/list"_s, std::nullopt, _timings.handshake);
        const Json* result = json::find(listed, "result");
        const Json* tools = result && result->is_object() ? json::find(*result, "tools") : nullptr;
        if (tools && tools->is_array()) {
            std::vector<MCPTool> loaded;
            for (const Json& item : *tools) loaded.push_back(MCPTool::fromJson(item));
            _tools = std::move(loaded);
        }
        _connected = true;
        _log(u"Connected successfully via Stdio. Tools registered: "_s + QString::number(_tools.size()));
    } catch (...) {
        failure = std::current_exception();
    }
    // A cancelled step ends in whatever its process's end looks like (an exit
    // before the answer, nothing found): the caller learns it was the cancel.
    if (failure && steps.isCancelled()) failure = std::make_exception_ptr(HttpError::cancelled());
    if (failure) {
        _log(u"Failed to connect: "_s + errorText(failure), true);
        _connected = false;
        co_await stopProcess();
        endGate();
        std::rethrow_exception(failure);
    }
    endGate();
}

void LocalMCPClient::startReading() {
    _readingOutput = true;
    ignoreBrokenPipes();
    QObject::connect(_process, &QProcess::readyReadStandardError, _process, [this] { onStderrReady(); });
    Pipes& pipes = *_pipes;
    pipes.readable = new QSocketNotifier(pipes.output, QSocketNotifier::Read);
    QObject::connect(pipes.readable, &QSocketNotifier::activated, pipes.readable, [this] { onStdoutReady(); });
    pipes.writable = new QSocketNotifier(pipes.input, QSocketNotifier::Write);
    pipes.writable->setEnabled(false);
    QObject::connect(pipes.writable, &QSocketNotifier::activated, pipes.writable, [this] { onStdinWritable(); });
}

void LocalMCPClient::onStdoutReady(bool drain) {
    if (!_pipes || !_readingOutput) return;
    // The answers read here resume their callers once this read is handled
    // and nothing of it is left to do; the caller may end this client.
    std::vector<std::shared_ptr<PendingRpc>> answered;
    {
        const auto keep = self();
        Pipes& pipes = *_pipes;
        bool more = true;
        while (more && _readingOutput) {
            if (pipes.buffer.size() - pipes.filled < kReadChunk) pipes.buffer.resize(pipes.filled + kReadChunk);
            const ssize_t n = ::read(pipes.output, pipes.buffer.data() + pipes.filled,
                                     static_cast<size_t>(pipes.buffer.size() - pipes.filled));
            if (n <= 0) {
                const int error = n < 0 ? errno : 0;
                if (error == EINTR) continue;
                if (error == EAGAIN) break;
                if (error != 0) _log(u"stdout error: "_s + QString::fromLocal8Bit(::strerror(error)), true);
                // The end of the stream (or its failure): nothing more will come.
                if (pipes.readable) pipes.readable->setEnabled(false);
                break;
            }
            const qsizetype before = pipes.filled;
            pipes.filled += n;
            // Lines end at a newline; only the new bytes can hold the first one.
            const char* data = pipes.buffer.constData();
            const char* lineStart = data;
            const char* scan = data + before;
            const char* end = data + pipes.filled;
            while (_readingOutput) {
                const char* newline = static_cast<const char*>(std::memchr(scan, '\n', end - scan));
                if (!newline) break;
                handleLine(lineStart, newline, &answered);
                lineStart = scan = newline + 1;
            }
            if (!_pipes) break;
            const qsizetype rest = end - lineStart;
            if (rest > 0 && lineStart != data) std::memmove(pipes.buffer.data(), lineStart, static_cast<size_t>(rest));
            pipes.filled = rest;
            more = drain;
        }
    }
    for (const auto& pending : answered) {
        // From the process's exit signal the callers resume on a later turn:
        // one may end this client and delete the process inside its own signal.
        if (drain)
            QMetaObject::invokeMethod(
                pending.get(), [raw = pending.get()] { raw->wake(); }, Qt::QueuedConnection);
        else pending->wake();
    }
}

void LocalMCPClient::onStdinWritable() {
    if (!_pipes) return;
    Pipes& pipes = *_pipes;
    qsizetype sent = 0;
    while (sent < pipes.unwritten.size()) {
        const ssize_t n = ::write(pipes.input, pipes.unwritten.constData() + sent,
                                  static_cast<size_t>(pipes.unwritten.size() - sent));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) break;
        if (n < 0) { // the server closed its input: its exit settles what waits
            sent = pipes.unwritten.size();
            break;
        }
        sent += n;
    }
    pipes.unwritten.remove(0, sent);
    if (pipes.unwritten.isEmpty()) pipes.writable->setEnabled(false);
}

void LocalMCPClient::onStderrReady() {
    if (!_process) return;
    const QByteArray chunk = _process->readAllStandardError();
    if (!_readingOutput || chunk.isEmpty()) return;
    _log(u"stderr: "_s + QString::fromUtf8(chunk).trimmed(), true);
}

void LocalMCPClient::_onStdoutLine(const QString& line) {
    const QByteArray bytes = line.toUtf8();
    handleLine(bytes.constData(), bytes.constData() + bytes.size(), nullptr);
}

void LocalMCPClient::handleLine(const char* begin, const char* end,
                                std::vector<std::shared_ptr<PendingRpc>>* answered) {
    while (begin < end && isSpace(*begin)) ++begin;
    while (end > begin && isSpace(end[-1])) --end;
    if (begin == end) return;
    Json parsed = Json::parse(begin, end, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        _log(u"Unparseable stdio line: "_s + QString::fromUtf8(begin, end - begin).trimmed(), true);
        return;
    }
    dispatch(std::move(parsed), answered);
}

void LocalMCPClient::dispatch(Json&& message, std::vector<std::shared_ptr<PendingRpc>>* answered) {
    // Notifications and requests of the server match no pending id and are dropped.
    const Json* id = json::find(message, "id");
    if (!id) return;
    const std::optional<int> number = requestNumber(*id);
    if (!number) return;
    const auto it = _pending.find(*number);
    if (it == _pending.end()) return;
    std::shared_ptr<PendingRpc> pending = std::move(it->second);
    _pending.erase(it);
    // The answer is moved to its caller, not copied: a copy is a second allocation of every node.
    if (!pending->settle(std::move(message), nullptr)) return;
    if (answered) answered->push_back(std::move(pending));
    else
        QMetaObject::invokeMethod(
            pending.get(), [raw = pending.get()] { raw->wake(); }, Qt::QueuedConnection);
}

void LocalMCPClient::onProcessFinished(int exitCode, bool crashed) {
    const auto keep = self();
    // Whatever is still in the pipe, and a last answer without its newline.
    onStdoutReady(true);
    if (_readingOutput && _pipes && _pipes->filled > 0) {
        const char* data = _pipes->buffer.constData();
        const qsizetype size = std::exchange(_pipes->filled, 0);
        std::vector<std::shared_ptr<PendingRpc>> answered;
        handleLine(data, data + size, &answered);
        for (const auto& pending : answered)
            QMetaObject::invokeMethod(
                pending.get(), [raw = pending.get()] { raw->wake(); }, Qt::QueuedConnection);
    }
    onStderrReady();
    // A server ended by a signal reads as the negative signal number.
    const int code = crashed ? -exitCode : exitCode;
    _exitCode = code;
    auto pending = std::exchange(_pending, {});
    for (auto& [id, request] : pending)
        request->settleLater(std::make_exception_ptr(LocalMcpException(exitedText(code, request->method))));
}

void LocalMCPClient::writeLine(const Json& message) {
    std::string bytes = message.dump();
    bytes.push_back('\n');
    writeLine(bytes);
}

void LocalMCPClient::writeLine(const std::string& line) {
    if (!_pipes || !_process) throw std::runtime_error("stdio is not connected");
    writeBytes(line.data(), static_cast<qsizetype>(line.size()));
}

void LocalMCPClient::writeBytes(const char* data, qsizetype size) {
    Pipes& pipes = *_pipes;
    // Behind bytes still waiting, so lines keep the order of the calls.
    qsizetype sent = 0;
    while (pipes.unwritten.isEmpty() && sent < size) {
        const ssize_t n = ::write(pipes.input, data + sent, static_cast<size_t>(size - sent));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) break;
        if (n < 0) return; // the server closed its input: its exit settles what waits
        sent += n;
    }
    if (sent == size) return;
    pipes.unwritten.append(data + sent, size - sent);
    pipes.writable->setEnabled(true);
}

void LocalMCPClient::armDeadline(Clock::time_point deadline) {
    if (!_deadlineTimer) {
        _deadlineTimer = std::make_unique<QTimer>();
        _deadlineTimer->setSingleShot(true);
        _deadlineTimer->setTimerType(Qt::PreciseTimer);
        QObject::connect(_deadlineTimer.get(), &QTimer::timeout, _deadlineTimer.get(), [this] { onDeadline(); });
    }
    if (_deadlineTimer->isActive() && _armedFor <= deadline) return;
    _armedFor = deadline;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    _deadlineTimer->start(std::max(wait, std::chrono::milliseconds(0)));
}

void LocalMCPClient::onDeadline() {
    const Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> next;
    for (auto it = _pending.begin(); it != _pending.end();) {
        const std::shared_ptr<PendingRpc>& pending = it->second;
        if (pending->deadline > now) {
            next = next ? std::min(*next, pending->deadline) : pending->deadline;
            ++it;
            continue;
        }
        pending->settleLater(std::make_exception_ptr(
            NamedError("TimeoutException",
                       (u"Local MCP request \""_s + pending->method + u"\" timed out after 60s"_s).toStdString())));
        it = _pending.erase(it);
    }
    if (next) armDeadline(*next);
}

QCoro::Task<Json> LocalMCPClient::_sendRpcRequest(QString method, std::optional<Json> params,
                                                  std::chrono::milliseconds limit) {
    auto keep = self();
    if (!_process) throw std::runtime_error("Process not running");
    const int id = _nextId++;

    auto pending = std::make_shared<PendingRpc>(id, method, Clock::now() + limit);
    if (_exitCode) {
        pending->settle(std::nullopt, std::make_exception_ptr(LocalMcpException(exitedText(*_exitCode, method))));
    } else {
        // Listening before the line is written: a fast answer is not missed.
        _pending.emplace(id, pending);
        armDeadline(pending->deadline);
        try {
            writeLine(requestLine(id, method, params));
        } catch (...) {
            _pending.erase(id);
            pending->settle(std::nullopt, std::current_exception());
        }
    }
    if (!pending->settled) {
        PendingRpc::Awaiter answered{pending.get()};
        co_await answered;
    }
    if (pending->failure) std::rethrow_exception(pending->failure);
    co_return std::move(*pending->answer);
}

QCoro::Task<MCPToolResult> LocalMCPClient::callTool(QString name, Json arguments) {
    auto keep = self();
    _log(u"Calling local tool: "_s + name);
    Json params = Json::object();
    params["name"] = name.toStdString();
    params["arguments"] = std::move(arguments);
    std::exception_ptr failure;
    try {
        const Json answer = co_await _sendRpcRequest(u"tools/call"_s, std::move(params), _timings.request);
        if (const Json* error = json::find(answer, "error")) {
            co_return MCPToolResult::error(u"Error ("_s + errorPart(*error, "code") + u"): "_s +
                                           errorPart(*error, "message"));
        }
        const Json* found = json::find(answer, "result");
        static const Json kNoResult = Json::object();
        const Json& result = found ? *found : kNoResult;
        const Json* content = result.is_object() ? json::find(result, "content") : nullptr;
        if (content && content->is_array()) co_return MCPToolResult::fromJson(result);
        co_return MCPToolResult::text(jsonText(result));
    } catch (...) {
        failure = std::current_exception();
    }
    const QString text = errorText(failure);
    _log(u"Local tool call failed: "_s + text, true);
    co_return MCPToolResult::error(u"Error: "_s + text);
}

QCoro::Task<void> LocalMCPClient::stopProcess() {
    _readingOutput = false;
    QProcess* process = _process;
    if (!process) co_return;
    const qint64 pid = process->processId();
    if (process->state() != QProcess::NotRunning) {
        signalProcessGroup(pid, SIGTERM);
        co_await qCoro(*process).waitForFinished(static_cast<int>(_timings.exitWait.count()));
    }
    // Whatever is left of the group, the leader included, does not get a second chance.
    signalProcessGroup(pid, SIGKILL);
    if (process->state() != QProcess::NotRunning) co_await qCoro(*process).waitForFinished(1000);
    if (_process == process) {
        _process = nullptr;
        _pipes.reset();
    }
    // Requests still waiting learn of the exit through the process's own signal.
    process->deleteLater();
}

QCoro::Task<void> LocalMCPClient::disconnect() {
    auto keep = self();
    _connected = false;
    co_await stopProcess();
    _tools.clear();
    _log(u"Disconnected local server: "_s + _config.name());
}

void LocalMCPClient::abortConnect() {
    // The running step ends with its process group, or the server's process.
    if (_connecting) _connectSteps.cancel();
}

void LocalMCPClient::dispose() {
    _localDisposed = true;
    disconnect();
    MCPClient::dispose();
}

} // namespace mcp_core

#include "local_mcp_client.moc"
