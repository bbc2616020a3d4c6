#pragma once
// The run dialog's run of a task in server mode: the server runs it; this
// starts the run, polls the server every 3 s (on the program's Clock) for at
// most 2700 s, mirrors the server's live log lines as they appear, and at the
// end shows the server's summary of the run and its outcome. The server
// records, writes and delivers; nothing is written here.
//
// Last-run times are compared as instants. When the wait ends without a
// finish, only a newest history entry with a readable time stamp no earlier
// than 60 s before the start counts as the run having finished.
//
// The visual builder follows the same run with a node observer: a live line
// that names an agent marks it running and the one running before it done;
// at the end the running one takes the run's outcome. Its cancel asks the
// server to stop the run (waiting at most kCancelTimeout for the answer) and
// stops following it: a poll's wait ends at once, so a leave during a run
// waits only for the request under way, never for the server's run.
//
// Ownership: held in a std::shared_ptr; run() keeps its owner alive.

#include "norbrel/screens/workflows/run_log.h"
#include "norbrel_api/models/workflow_task.h"
#include "norbrel_api/services/server_api_client.h"

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace norbrel {

class RemoteRun : public std::enable_shared_from_this<RemoteRun> {
public:
    static constexpr std::chrono::milliseconds kPollInterval{3000};
    static constexpr std::chrono::milliseconds kWaitLimit{2700000};
    static constexpr std::chrono::milliseconds kCancelTimeout{3000};

    RemoteRun(norbrel_api::WorkflowTask task, norbrel_api::ServerApiClient client, RunLogSink sink);

    // The whole run; its success. Never throws.
    QCoro::Task<bool> run();
    // Stops following the run (the server's run goes on); a poll's wait ends now.
    void cancel();
    bool isCancelled() const { return _cancelled; }

    // (agent id, "running" | "success" | "error"), for every node change.
    using NodeObserver = std::function<void(const QString& agentId, const QString& state)>;
    void setNodeObserver(NodeObserver observer) { _nodes = std::move(observer); }
    // Asks the server to stop the run; the error's text when that failed.
    // Called at once after cancel(), the run no longer says the server's run
    // goes on: what the server answers is told instead.
    QCoro::Task<std::optional<QString>> cancelOnServer();
    // The agent a live line names: its text after the first "]" begins with
    // "[name]", or the line says "Executing step \"name\"". First agent wins.
    static std::optional<QString> agentNamedBy(const norbrel_api::WorkflowTask& task, const QString& line);

    struct MirrorEntry {
        QString kind, text;
        std::optional<QString> details;
    };
    // The entry of one live-log line of the server.
    static MirrorEntry mirrorOf(const QString& line);

private:
    QCoro::Task<bool> _run();

    norbrel_api::WorkflowTask _task;
    norbrel_api::ServerApiClient _client;
    RunLogSink _sink;
    bool _cancelled = false;
    bool _serverAsked = false;
    // Ends the poll's wait under way early (cancel()).
    std::function<void()> _wake;
    NodeObserver _nodes;
    QString _runningNode;
    void _addRemoteLog(const QString& line);
    void _endNode(bool success);
};

} // namespace norbrel
