#pragma once
// A minimal JSON-RPC 2.0 client over a started registry server: requests go
// to the child's standard input, one JSON object per line, and every object
// the child prints on its standard output, one per line, is handed to all
// current listeners (replies and the server's own messages alike; nothing is
// kept for later listeners). A request waits for the first object whose "id"
// is numerically its own, or for its time limit.
//
// Ownership: the client owns the process from construction on and ends its
// whole process group in dispose (SIGTERM, then SIGKILL after the kill
// grace), or at once (SIGKILL) when it is destroyed undisposed; neither waits
// on the caller's thread (a destroyed client's process object is released once
// its end has been reaped). It is made by
// create() and lives in a std::shared_ptr; each operation keeps it alive until
// it completes, so a request still waiting after dispose ends safely by its
// own time limit. UI thread only.

#include "mcp_core/mcp/child_process.h"
#include "mcp_core/utils/json_fwd.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QProcess;

namespace norbrel {

struct StdioMcpClientLimits {
    // A line longer than this without its end is dropped (and what follows
    // up to its end), so a child cannot make the client hold without bound.
    qint64 maxLineBytes = 64LL * 1024 * 1024;
    std::chrono::milliseconds killGrace = mcp_core::kChildKillGrace;
    // How long notify waits for its line to reach the child.
    std::chrono::milliseconds flushTimeout{15000};
};

class StdioMcpClient : public std::enable_shared_from_this<StdioMcpClient> {
public:
    using Listener = std::function<void(const mcp_core::Json&)>;
    using ListenerId = quint64;

    // `process` has been started with piped standard streams, in a process
    // group of its own (mcp_core::useOwnProcessGroup).
    static std::shared_ptr<StdioMcpClient> create(std::unique_ptr<QProcess> process, StdioMcpClientLimits limits = {});
    ~StdioMcpClient();
    StdioMcpClient(const StdioMcpClient&) = delete;
    StdioMcpClient& operator=(const StdioMcpClient&) = delete;

    // Every parsed stdout object goes to each listener in place when it
    // arrives. After dispose the channel is closed: listen returns 0 and
    // nothing is delivered.
    ListenerId listen(Listener listener);
    void unlisten(ListenerId id);

    // Sends one request and completes with the whole reply object (an error
    // reply too). Throws mcp_core::NamedError "TimeoutException" when no
    // reply comes within `timeout`, and a plain error "stdio is not
    // connected" when the line cannot be written or the child exits before it
    // answers. `params` absent: the request has no "params" member.
    QCoro::Task<mcp_core::Json> request(QString method, std::optional<mcp_core::Json> params,
                                        std::chrono::milliseconds timeout);
    // Sends "notifications/initialized" and waits until it has reached the child.
    QCoro::Task<void> notify();
    // Only the first call acts: closes the channel and ends the process group.
    // Requests still waiting end by their own time limit.
    QCoro::Task<void> dispose();

    bool isDisposed() const { return _disposed; }
    // The child's pid, which is also its process group's id.
    qint64 processId() const { return _pid; }

    // The parameters of the "initialize" request this client sends.
    static mcp_core::Json initializeParams();
    // The protocol revisions a server may answer "initialize" with.
    static const QStringList& acceptedProtocolVersions();

    class Waiter;

private:
    StdioMcpClient(std::unique_ptr<QProcess> process, StdioMcpClientLimits limits);
    void start();
    void onStdout();
    void onStderr();
    void onFinished();
    void feed(const QByteArray& bytes);
    void handleLine(const QByteArray& line);
    void broadcast(const mcp_core::Json& message);
    void write(const QByteArray& line);

    std::unique_ptr<QProcess> _process;
    StdioMcpClientLimits _limits;
    qint64 _pid = 0;
    int _nextId = 1;
    bool _disposed = false;
    bool _reading = false; // the stdout subscription
    QByteArray _partial;   // the start of a line whose end has not come yet
    bool _skippingLine = false;
    ListenerId _nextListener = 1;
    std::map<ListenerId, Listener> _listeners;
    std::vector<std::weak_ptr<Waiter>> _pending; // requests written and not yet answered
};

} // namespace norbrel
