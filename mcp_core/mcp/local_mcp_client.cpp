#include "mcp_core/mcp/local_mcp_client.h"

#include "mcp_core/mcp/child_process.h"
#include "mcp_core/mcp/local_mcp_exception.h"
#include "mcp_core/mcp/local_mcp_runtime.h"
#include "mcp_core/utils/error_text.h"

#include <QCoroProcess>
#include <QCoroSignal>
#include <QFileInfo>
#include <QObject>
#include <QProcess>
#include <QTimer>

#include <signal.h>

#include <stdexcept>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace mcp_core {

namespace detail {

// One request waiting for its answer, the process's exit or its time limit,
// whichever comes first. The waiting coroutine is resumed from the event loop,
// never from inside the handler that settled it.
class PendingRpc : public QObject {
    Q_OBJECT
public:
    PendingRpc(int id, QString method) : id(id), method(std::move(method)) { timer.setSingleShot(true); }

    void settle(std::optional<Json> value, std::exception_ptr error) {
        if (settled) return;
        settled = true;
        timer.stop();
        answer = std::move(value);
        failure = std::move(error);
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT done(); }, Qt::QueuedConnection);
    }

    const int id;
    const QString method;
    QTimer timer;
    bool settled = false;
    std::optional<Json> answer;
    std::exception_ptr failure;

Q_SIGNALS:
    void done();
};

} // namespace detail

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

bool idMatches(const Json& id, int number) {
    if (id.is_number_integer()) return id.get<long long>() == number;
    if (id.is_number_float()) return id.get<double>() == static_cast<double>(number);
    return false;
}

QString exitedText(int exitCode, const QString& method) {
    return u"Local MCP process exited with code "_s + QString::number(exitCode) + u" before responding to \""_s +
           method + u"\""_s;
}

} // namespace

LocalMCPClient::LocalMCPClient(McpServerConfig config, McpLogCallback logCallback, LocalMCPClientTimings timings)
    : MCPClient(config.url(), loggingOnly(std::move(logCallback))), _config(std::move(config)), _timings(timings) {}

LocalMCPClient::~LocalMCPClient() {
    for (auto& [id, pending] : _pending) pending->settle(std::nullopt, plainError(u"Local MCP client destroyed"_s));
    _pending.clear();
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

QCoro::Task<LocalMCPClient::LaunchCommand> LocalMCPClient::_launchCommand(QString serverDir, QStringList launchArgs) {
    auto keep = self();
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
        const std::optional<QString> uvx = co_await LocalMcpRuntime::detectUv();
        if (!uvx) throw LocalMcpException(u"uvx not found on PATH. Please install uv and restart the app."_s);
        checkPackage();
        // uvx keeps the environment it built for an unversioned package and
        // reuses it; a version named in the configuration is passed through.
        const QString packageArg = LocalMcpRuntime::pinnedPackage(config).value_or(package);
        co_return LaunchCommand{*uvx, QStringList{packageArg} + launchArgs};
    }

    if (method == u"npm"_s || method == u"npx"_s) {
        const std::optional<QString> node = co_await LocalMcpRuntime::detectNode();
        if (!node) throw LocalMcpException(u"Node.js (18+) not found. Please install Node.js and restart the app."_s);
        checkPackage();
        std::optional<QString> packageArg = LocalMcpRuntime::pinnedPackage(config);
        if (!packageArg) packageArg = co_await LocalMcpRuntime::pinNpmPackage(config, *node);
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
    if (!QFileInfo::exists(python)) {
        _log(u"Virtual environment executable is missing. Initializing .venv..."_s);
        const std::optional<QString> failure = co_await LocalMcpRuntime::install(config);
        if (failure) throw LocalMcpException(u"Virtual environment initialization failed: "_s + *failure);
        if (!QFileInfo::exists(python))
            throw LocalMcpException(u"Virtual environment executable is still missing after installation."_s);
    }
    const QString script = config.localPackage().value_or(QString()).trimmed();
    if (script.toLower().endsWith(u".py"_s) || script.contains(u".py"_s))
        co_return LaunchCommand{python, QStringList{script} + launchArgs};
    if (script.startsWith(u'-')) throw LocalMcpException(u"Invalid package name \""_s + script + u"\"."_s);
    const QString module = script.isEmpty() ? config.name() : script;
    co_return LaunchCommand{python, QStringList{u"-m"_s, module} + launchArgs};
}

QCoro::Task<void> LocalMCPClient::connect() {
    auto keep = self();
    if (_localDisposed) throw std::runtime_error("Local MCP client disposed");
    if (_connectGate) {
        // Another caller is starting this server (a synchronisation while a
        // dialog asks for its tools): a second process would replace the
        // first under its feet and fail both, so this call shares its outcome.
        const std::shared_ptr<QObject> gate = _connectGate;
        co_await qCoro(gate.get(), &QObject::objectNameChanged);
        if (!_connected)
            throw std::runtime_error("Failed to connect to local MCP server " + _config.name().toStdString());
        co_return;
    }
    _connectGate = std::make_shared<QObject>();
    const auto endGate = [this] {
        if (auto gate = std::exchange(_connectGate, nullptr)) gate->setObjectName(QStringLiteral("ended"));
    };
    _log(u"Connecting to local MCP server: "_s + _config.name());
    std::exception_ptr failure;
    try {
        const QString dir = LocalMcpRuntime::serverDir(_config.id());
        const QStringList launchArgs = LocalMcpRuntime::buildLaunchArgs(_config);
        const QProcessEnvironment env = LocalMcpRuntime::augmentedEnv(_config.localEnvVars());
        const LaunchCommand command = co_await _launchCommand(dir, launchArgs);

        auto* process = new QProcess();
        useOwnProcessGroup(*process);
        process->setProgram(command.program);
        process->setArguments(command.arguments);
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(dir);
        _process = process;
        _exitCode.reset();
        _stdoutBuffer.clear();
        QObject::connect(process, &QProcess::finished, process, [this](int code, QProcess::ExitStatus status) {
            onProcessFinished(code, status == QProcess::CrashExit);
        });
        startReading();
        const bool started = co_await startProcess(*process);
        if (!started) {
            const QString why = process->errorString();
            throw std::runtime_error((u"Failed to start "_s + command.program + u": "_s + why).toStdString());
        }
        if (_process != process || !process->isWritable()) throw std::runtime_error("stdio is not connected");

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
    QObject::connect(_process, &QProcess::readyReadStandardOutput, _process, [this] { onStdoutReady(); });
    QObject::connect(_process, &QProcess::readyReadStandardError, _process, [this] { onStderrReady(); });
}

void LocalMCPClient::onStdoutReady() {
    if (!_process) return;
    const QByteArray chunk = _process->readAllStandardOutput();
    if (!_readingOutput) return;
    _stdoutBuffer.append(chunk);
    qsizetype newline;
    while (_readingOutput && (newline = _stdoutBuffer.indexOf('\n')) >= 0) {
        const QByteArray line = _stdoutBuffer.left(newline);
        _stdoutBuffer.remove(0, newline + 1);
        _onStdoutLine(QString::fromUtf8(line));
    }
}

void LocalMCPClient::onStderrReady() {
    if (!_process) return;
    const QByteArray chunk = _process->readAllStandardError();
    if (!_readingOutput || chunk.isEmpty()) return;
    _log(u"stderr: "_s + QString::fromUtf8(chunk).trimmed(), true);
}

void LocalMCPClient::_onStdoutLine(const QString& line) {
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty()) return;
    const std::optional<Json> parsed = json::tryParse(trimmed.toStdString());
    if (!parsed || !parsed->is_object()) {
        _log(u"Unparseable stdio line: "_s + trimmed, true);
        return;
    }
    dispatch(*parsed);
}

void LocalMCPClient::dispatch(const Json& message) {
    // Notifications and requests of the server match no pending id and are dropped.
    const Json* id = json::find(message, "id");
    if (!id) return;
    for (auto it = _pending.begin(); it != _pending.end(); ++it) {
        if (!idMatches(*id, it->first)) continue;
        std::shared_ptr<PendingRpc> pending = it->second;
        _pending.erase(it);
        pending->settle(message, nullptr);
        return;
    }
}

void LocalMCPClient::onProcessFinished(int exitCode, bool crashed) {
    // A last answer may have come without its newline.
    onStdoutReady();
    if (_readingOutput && !_stdoutBuffer.isEmpty()) {
        const QByteArray rest = std::exchange(_stdoutBuffer, QByteArray());
        _onStdoutLine(QString::fromUtf8(rest));
    }
    onStderrReady();
    // A server ended by a signal reads as the negative signal number.
    const int code = crashed ? -exitCode : exitCode;
    _exitCode = code;
    auto pending = std::exchange(_pending, {});
    for (auto& [id, request] : pending)
        request->settle(std::nullopt, std::make_exception_ptr(LocalMcpException(exitedText(code, request->method))));
}

void LocalMCPClient::writeLine(const Json& message) {
    if (!_process || !_process->isWritable()) throw std::runtime_error("stdio is not connected");
    QByteArray bytes = QByteArray::fromStdString(message.dump());
    bytes.append('\n');
    _process->write(bytes);
}

QCoro::Task<Json> LocalMCPClient::_sendRpcRequest(QString method, std::optional<Json> params,
                                                  std::chrono::milliseconds limit) {
    auto keep = self();
    if (!_process) throw std::runtime_error("Process not running");
    const int id = _nextId++;
    Json message = Json::object();
    message["jsonrpc"] = "2.0";
    message["id"] = id;
    message["method"] = method.toStdString();
    if (params) message["params"] = *params;

    auto pending = std::make_shared<PendingRpc>(id, method);
    if (_exitCode) {
        pending->settle(std::nullopt, std::make_exception_ptr(LocalMcpException(exitedText(*_exitCode, method))));
    } else {
        _pending.emplace(id, pending);
        PendingRpc* raw = pending.get();
        QObject::connect(&pending->timer, &QTimer::timeout, raw, [this, raw] {
            _pending.erase(raw->id);
            raw->settle(std::nullopt,
                        std::make_exception_ptr(NamedError(
                            "TimeoutException",
                            (u"Local MCP request \""_s + raw->method + u"\" timed out after 60s"_s).toStdString())));
        });
        pending->timer.start(limit);
        try {
            writeLine(message);
        } catch (...) {
            _pending.erase(id);
            pending->settle(std::nullopt, std::current_exception());
        }
    }
    if (!pending->settled) co_await qCoro(pending.get(), &PendingRpc::done);
    if (pending->failure) std::rethrow_exception(pending->failure);
    co_return *pending->answer;
}

QCoro::Task<MCPToolResult> LocalMCPClient::callTool(QString name, Json arguments) {
    auto keep = self();
    _log(u"Calling local tool: "_s + name);
    Json params = Json::object();
    params["name"] = name.toStdString();
    params["arguments"] = arguments;
    std::exception_ptr failure;
    try {
        const Json answer = co_await _sendRpcRequest(u"tools/call"_s, params, _timings.request);
        if (const Json* error = json::find(answer, "error")) {
            co_return MCPToolResult::error(u"Error ("_s + errorPart(*error, "code") + u"): "_s +
                                           errorPart(*error, "message"));
        }
        const Json* found = json::find(answer, "result");
        const Json result = found ? *found : Json::object();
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
    if (_process == process) _process = nullptr;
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
    auto keep = self();
    if (!keep || !_connectGate || !_process) return;
    // The handshake's pending request fails as the process ends.
    [](std::shared_ptr<LocalMCPClient> client) -> QCoro::Task<void> {
        auto stopping = client->stopProcess();
        co_await std::move(stopping);
    }(std::move(keep));
}

void LocalMCPClient::dispose() {
    _localDisposed = true;
    disconnect();
    MCPClient::dispose();
}

} // namespace mcp_core

#include "local_mcp_client.moc"
