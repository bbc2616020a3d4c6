#include "norbrel/services/scripts/stdio_mcp_client.h"

#include "mcp_core/mcp/mcp_client.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"
#include "norbrel/utils/app_logger.h"

#include <QCoroSignal>
#include <QObject>
#include <QProcess>
#include <QStringDecoder>
#include <QTimer>

#include <signal.h>

#include <stdexcept>

using namespace Qt::Literals::StringLiterals;
using mcp_core::Json;

namespace norbrel {

// One wait of a request or a flush: settled once, by its event or by its
// timer. The waiting coroutine is resumed from the event loop, never from
// inside the handler that settled it.
class StdioMcpClient::Waiter : public QObject {
    Q_OBJECT
public:
    Waiter() { timer.setSingleShot(true); }

    void settle(std::optional<Json> value, bool expired) {
        if (settled) return;
        settled = true;
        timer.stop();
        reply = std::move(value);
        timedOut = expired;
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT done(); }, Qt::QueuedConnection);
    }

    QTimer timer;
    bool settled = false;
    bool timedOut = false;
    std::optional<Json> reply;
    // Ends a request at once when the child exits before it is answered.
    void disconnect() {
        if (settled) return;
        lost = true;
        settle(std::nullopt, false);
    }
    bool lost = false;

Q_SIGNALS:
    void done();
};

namespace {

const QString kTag = u"[StdioMCP] "_s;
constexpr const char* kNotConnected = "stdio is not connected";
// Log lines quote at most this much of a line the client could not read.
constexpr qsizetype kLoggedLineMax = 10000;

QString loggedLine(const QString& text) {
    return text.size() <= kLoggedLineMax ? text : text.left(kLoggedLineMax) + u"..."_s;
}

// Numeric equality: 3 and 3.0 answer request 3, "3" does not.
bool answers(const Json& message, int id) {
    const auto found = message.find("id");
    if (found == message.end()) return false;
    if (found->is_number_integer()) return found->get<long long>() == id;
    if (found->is_number_float()) return found->get<double>() == static_cast<double>(id);
    return false;
}

QString wholeSeconds(std::chrono::milliseconds limit) {
    return QString::number(std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

} // namespace

std::shared_ptr<StdioMcpClient> StdioMcpClient::create(std::unique_ptr<QProcess> process, StdioMcpClientLimits limits) {
    std::shared_ptr<StdioMcpClient> client(new StdioMcpClient(std::move(process), limits));
    client->start();
    return client;
}

StdioMcpClient::StdioMcpClient(std::unique_ptr<QProcess> process, StdioMcpClientLimits limits)
    : _process(std::move(process)), _limits(limits) {
    if (!_process) throw std::invalid_argument("StdioMcpClient needs a started process");
    _pid = _process->processId();
}

StdioMcpClient::~StdioMcpClient() {
    QObject::disconnect(_process.get(), nullptr, nullptr, nullptr);
    mcp_core::signalProcessGroup(_pid, SIGKILL);
    if (_process->state() == QProcess::NotRunning) return;
    // The killed leader is reaped by its QProcess once the event loop hears of
    // its end; nothing waits for that here, and the object goes after it.
    QProcess* process = _process.release();
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
}

void StdioMcpClient::start() {
    _reading = true;
    QProcess* process = _process.get();
    QObject::connect(process, &QProcess::readyReadStandardOutput, process, [this] { onStdout(); });
    QObject::connect(process, &QProcess::readyReadStandardError, process, [this] { onStderr(); });
    QObject::connect(process, &QProcess::finished, process, [this] { onFinished(); });
    QObject::connect(process, &QProcess::errorOccurred, process, [this](QProcess::ProcessError error) {
        if (error == QProcess::ReadError && _reading) log.info(kTag + u"stdout error: "_s + _process->errorString());
    });
    // What the child wrote before the client existed is waiting in the pipes.
    onStdout();
    onStderr();
    if (process->state() == QProcess::NotRunning) onFinished();
}

StdioMcpClient::ListenerId StdioMcpClient::listen(Listener listener) {
    if (_disposed) return 0;
    const ListenerId id = _nextListener++;
    _listeners.emplace(id, std::move(listener));
    return id;
}

void StdioMcpClient::unlisten(ListenerId id) { _listeners.erase(id); }

void StdioMcpClient::onStdout() {
    const QByteArray bytes = _process->readAllStandardOutput();
    if (_reading && !bytes.isEmpty()) feed(bytes);
}

void StdioMcpClient::onStderr() {
    const QByteArray bytes = _process->readAllStandardError();
    if (bytes.isEmpty()) return;
    log.info(kTag + u"stderr: "_s + QString::fromUtf8(bytes).trimmed());
}

void StdioMcpClient::onFinished() {
    onStdout();
    onStderr();
    // The last line may have come without its end.
    if (_reading && !_partial.isEmpty() && !_skippingLine) handleLine(std::exchange(_partial, QByteArray()));
    _partial.clear();
    _skippingLine = false;
    // No answer can come any more: what still waits fails now, not at its limit.
    if (_disposed) return;
    const auto pending = std::exchange(_pending, {});
    for (const auto& weak : pending)
        if (const auto waiter = weak.lock()) waiter->disconnect();
}

void StdioMcpClient::feed(const QByteArray& bytes) {
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size() && _reading; ++i) {
        const char c = bytes.at(i);
        if (c != '\n' && c != '\r') continue;
        // "\r\n" leaves an empty line between its two characters, which the handler ignores.
        if (_skippingLine) {
            _skippingLine = false;
            _partial.clear();
        } else {
            QByteArray line = std::exchange(_partial, QByteArray());
            line += bytes.mid(start, i - start);
            handleLine(line);
        }
        start = i + 1;
    }
    if (!_reading || start >= bytes.size()) return;
    if (_skippingLine) return;
    _partial += bytes.mid(start);
    if (_partial.size() > _limits.maxLineBytes) {
        log.info(kTag + u"Dropped a stdout line longer than "_s + QString::number(_limits.maxLineBytes) +
                 u" bytes without its end"_s);
        _partial.clear();
        _skippingLine = true;
    }
}

void StdioMcpClient::handleLine(const QByteArray& line) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(line);
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return;
    // One bad byte costs its line only; reading goes on.
    if (decoder.hasError()) {
        log.info(kTag + u"Unparseable line: "_s + loggedLine(trimmed));
        return;
    }
    std::optional<Json> parsed = mcp_core::json::tryParse(trimmed.toStdString());
    if (!parsed || !parsed->is_object()) {
        log.info(kTag + u"Unparseable line: "_s + loggedLine(trimmed));
        return;
    }
    broadcast(*parsed);
}

void StdioMcpClient::broadcast(const Json& message) {
    // A listener may remove itself or others; each is looked up as it comes.
    std::vector<ListenerId> ids;
    ids.reserve(_listeners.size());
    for (const auto& entry : _listeners) ids.push_back(entry.first);
    for (const ListenerId id : ids) {
        const auto found = _listeners.find(id);
        if (found == _listeners.end()) continue;
        const Listener listener = found->second;
        listener(message);
    }
}

void StdioMcpClient::write(const QByteArray& line) {
    if (_process->state() != QProcess::Running) throw std::runtime_error(kNotConnected);
    // One write per line, so concurrent requests never interleave.
    if (_process->write(line) != line.size())
        throw std::runtime_error(("Cannot write to the MCP server: " + _process->errorString()).toStdString());
}

Json StdioMcpClient::initializeParams() {
    Json params = Json::object();
    params["protocolVersion"] = "2024-11-05";
    params["capabilities"] = Json::object();
    Json clientInfo = Json::object();
    clientInfo["name"] = "Norbrel";
    clientInfo["version"] = "1.0";
    params["clientInfo"] = std::move(clientInfo);
    return params;
}

const QStringList& StdioMcpClient::acceptedProtocolVersions() {
    // The revisions the agent library's clients speak; the requests of this
    // client mean the same in each of them.
    static const QStringList versions = [] {
        QStringList out;
        for (const QString& v : mcp_core::MCPClient::supportedProtocolVersions()) out << v;
        return out;
    }();
    return versions;
}

QCoro::Task<Json> StdioMcpClient::request(QString method, std::optional<Json> params,
                                          std::chrono::milliseconds timeout) {
    auto keep = shared_from_this();
    const int id = _nextId++;
    Json message = Json::object();
    message["jsonrpc"] = "2.0";
    message["id"] = id;
    message["method"] = method.toStdString();
    if (params) message["params"] = std::move(*params);
    QByteArray line = QByteArray::fromStdString(message.dump());
    line.append('\n');

    // In place before the line goes out, so a fast reply is not missed.
    auto waiter = std::make_shared<Waiter>();
    const ListenerId listener = listen([waiter, id](const Json& incoming) {
        if (answers(incoming, id)) waiter->settle(incoming, false);
    });
    QObject::connect(&waiter->timer, &QTimer::timeout, waiter.get(),
                     [raw = waiter.get()] { raw->settle(std::nullopt, true); });
    waiter->timer.start(timeout);
    try {
        write(line);
    } catch (...) {
        unlisten(listener);
        throw;
    }
    std::erase_if(_pending, [](const std::weak_ptr<Waiter>& w) { return w.expired(); });
    _pending.push_back(waiter);
    if (!waiter->settled) co_await qCoro(waiter.get(), &Waiter::done);
    unlisten(listener);
    if (waiter->lost) throw std::runtime_error(kNotConnected);
    if (waiter->timedOut)
        throw mcp_core::NamedError(
            "TimeoutException",
            (u"MCP request \""_s + method + u"\" timed out after "_s + wholeSeconds(timeout) + u"s"_s).toStdString());
    co_return std::move(*waiter->reply);
}

QCoro::Task<void> StdioMcpClient::notify() {
    auto keep = shared_from_this();
    write(QByteArrayLiteral(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                            "\n"));
    if (_process->bytesToWrite() == 0) co_return;
    auto waiter = std::make_shared<Waiter>();
    QProcess* process = _process.get();
    QObject::connect(process, &QProcess::bytesWritten, waiter.get(), [process, raw = waiter.get()] {
        if (process->bytesToWrite() == 0) raw->settle(std::nullopt, false);
    });
    QObject::connect(process, &QProcess::finished, waiter.get(),
                     [raw = waiter.get()] { raw->settle(std::nullopt, false); });
    QObject::connect(&waiter->timer, &QTimer::timeout, waiter.get(),
                     [raw = waiter.get()] { raw->settle(std::nullopt, true); });
    waiter->timer.start(_limits.flushTimeout);
    if (!waiter->settled) co_await qCoro(waiter.get(), &Waiter::done);
    if (waiter->timedOut) throw std::runtime_error("Cannot write to the MCP server: its input is not being read");
}

QCoro::Task<void> StdioMcpClient::dispose() {
    if (_disposed) co_return;
    auto keep = shared_from_this();
    _disposed = true;
    _reading = false;
    _listeners.clear();
    // SIGTERM to the child alone would leave what npx or uvx started running.
    co_await mcp_core::endProcessGroup(*_process, _pid, _limits.killGrace);
}

} // namespace norbrel

#include "stdio_mcp_client.moc"
