#pragma once
// The agent library's client for a local MCP server that runs as a child
// process: JSON-RPC 2.0 messages go to the process's standard input and come
// back on its standard output, one JSON object per line. The command that
// starts the server comes from its configuration (a custom command, uvx, npx
// or npm, a plain command, or a Python virtual environment).
//
// The child runs in a process group of its own; disconnecting ends the whole
// group, so a server started through npx leaves nothing behind.
//
// Like the HTTP client, the object must be owned by a std::shared_ptr while
// any of its operations runs.

#include "mcp_core/mcp/mcp_client.h"
#include "mcp_core/models/mcp_server_config.h"

#include <QByteArray>
#include <QObject>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QProcess;
class QSocketNotifier;
class QTimer;

namespace mcp_core {

namespace detail {
class PendingRpc;
}

struct LocalMCPClientTimings {
    std::chrono::milliseconds handshake{60000}; // "initialize" and the first tool list of connect()
    std::chrono::milliseconds request{60000};   // any later request and its answer
    std::chrono::milliseconds exitWait{3000};   // a stopped server's grace time before SIGKILL
};

class LocalMCPClient : public MCPClient {
public:
    // Sent as clientInfo "name" in the handshake.
    static constexpr const char* kClientName = "mcp-core-stdio-client";
    // Offered in the handshake over standard input and output.
    static constexpr const char* kProtocolVersion = "2024-11-05";

    explicit LocalMCPClient(McpServerConfig config, McpLogCallback logCallback = {},
                            LocalMCPClientTimings timings = {});
    ~LocalMCPClient() override;

    // Starts the server, performs the handshake and loads the tool list; on a
    // failure the process is ended and the error is raised. Asked for while
    // another connect starts the server, it shares that one's outcome.
    // `cancel` ends this call alone: its own wait at once, or its own steps
    // (the look-ups and the install before the process, each ended with its
    // process group, then the process itself); a cancelled connect fails with
    // HttpError::cancelled() and starts nothing after it.
    QCoro::Task<void> connect(CancelToken cancel = {}) override;
    // Never fails: every failure becomes an error result.
    QCoro::Task<MCPToolResult> callTool(QString name, Json arguments) override;
    // Ends the process group and empties the tool list.
    QCoro::Task<void> disconnect() override;
    // Starts `disconnect` without waiting; no callback runs afterwards.
    void dispose() override;
    // Ends the connect under way, whoever asked for it, at whichever step it
    // is; it then fails.
    void abortConnect() override;

    bool isConnected() const override { return _connected; }
    std::vector<MCPTool> availableTools() const override { return _tools; }

    const McpServerConfig& config() const { return _config; }
    // The running server's process id (its group id too); none when not started.
    std::optional<qint64> processId() const;

    // The executable and arguments that start the server.
    struct LaunchCommand {
        QString program;
        QStringList arguments;
        bool operator==(const LaunchCommand&) const = default;
    };
    // Chooses the command for a server living in `serverDir` (which holds the
    // virtual environment of a Python server), installing that environment
    // when it is missing. Throws LocalMcpException, or HttpError::cancelled()
    // once `cancel` is cancelled.
    QCoro::Task<LaunchCommand> _launchCommand(QString serverDir, QStringList launchArgs, CancelToken cancel = {});

    // Splits a command line like the launch arguments; a text that yields
    // nothing is returned whole as the only element.
    static QStringList _parseCommand(const QString& command);

    // Sends one request and returns the whole answer object. Throws when there
    // is no process, when it exits first or when the answer takes too long.
    QCoro::Task<Json> _sendRpcRequest(QString method, std::optional<Json> params, std::chrono::milliseconds limit);
    // One line of the server's standard output.
    void _onStdoutLine(const QString& line);

private:
    using Clock = std::chrono::steady_clock;
    struct Pipes;
    void startReading();
    // Reads what one readiness of standard output holds; with `drain` (at the
    // process's exit) all of it, and the answers resume their callers later.
    void onStdoutReady(bool drain = false);
    void onStderrReady();
    void onProcessFinished(int exitCode, bool crashed);
    // One line of output as bytes, parsed where it lies; an answer it settles
    // is added to `answered`.
    void handleLine(const char* begin, const char* end, std::vector<std::shared_ptr<detail::PendingRpc>>* answered);
    void dispatch(Json&& message, std::vector<std::shared_ptr<detail::PendingRpc>>* answered);
    void writeLine(const Json& message);
    void writeLine(const std::string& line); // with its newline
    void writeBytes(const char* data, qsizetype size);
    void onStdinWritable();
    void armDeadline(Clock::time_point deadline);
    void onDeadline();
    QCoro::Task<void> stopProcess();
    std::shared_ptr<LocalMCPClient> self();

    McpServerConfig _config;
    LocalMCPClientTimings _timings;
    QProcess* _process = nullptr;
    // Standard input and output are pipes of our own, read and written on
    // their file descriptors: one read per readiness, and a request leaves
    // when it is written, not on a later turn of the event loop.
    std::unique_ptr<Pipes> _pipes;
    bool _readingOutput = false;
    std::optional<int> _exitCode; // set once the current process has exited
    // One time limit for every pending request, set to the earliest deadline;
    // an answer leaves it alone, so a request and its answer start no timer.
    std::unique_ptr<QTimer> _deadlineTimer;
    Clock::time_point _armedFor{};
    bool _connected = false;
    bool _localDisposed = false;
    // Set while a connect runs; connects asked for meanwhile wait for it.
    bool _connecting = false;
    std::unique_ptr<Wakeup> _connectEnded; // posted when that connect ends
    CancelToken _connectSteps;             // the running connect's: its caller's cancel and abortConnect
    int _nextId = 1;
    std::vector<MCPTool> _tools;
    std::map<int, std::shared_ptr<detail::PendingRpc>> _pending;
};

} // namespace mcp_core
