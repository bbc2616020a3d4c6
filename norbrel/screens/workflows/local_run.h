#pragma once
// The run dialog's own run of a task in local mode: agent after agent on the
// interactive task context, each step's conversation mirrored into the live
// log, routing along the agent's edges, then the output bundle, the
// deliveries, the run record and the chained task.
//
// The routing follows the background runner's rule, so a task routes the
// same however it was started: any "stop" edge ends the run as a success;
// otherwise the first edge whose condition holds picks the next agent. After
// 50 agent runs the run ends with the success flag the last step left.
//
// A hung model never locks the dialog: each turn has the background runner's
// limit, and cancel() stops the request in flight; a cancelled run records a
// failure and writes no bundle and delivers nothing.
//
// The visual builder runs the same loop with its own profile (Options::builder):
// no run record, chain or SFTP upload; each agent's own delivery after its
// step; a node-state callback; the builder's texts. A cancel there still
// writes the bundle (the messages and the last answer) and delivers it as a
// failure. A one-agent task whose agent delivered its own output sends no
// second task delivery.
//
// Ownership: held in a std::shared_ptr; run() keeps its owner alive until it
// ends, so the dialog may go away meanwhile (the sink then drops entries).
// Everything runs on the UI thread.

#include "mcp_core/utils/date_time.h"
#include "norbrel/screens/workflows/run_log.h"
#include "norbrel/screens/workflows/run_output_bundle.h"
#include "norbrel_api/models/workflow_task.h"

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mcp_core {
class Wakeup;
}

namespace norbrel {

class ChatService;
class LLMService;

class LocalRun : public std::enable_shared_from_this<LocalRun> {
public:
    static constexpr int kMaxAgentRuns = 50;

    struct BuilderProfile {
        // (agent id, "running" | "success" | "error")
        std::function<void(const QString& agentId, const QString& state)> nodeState;
    };

    struct Options {
        std::chrono::milliseconds turnLimit{360000};
        std::chrono::milliseconds onDeviceTurnLimit{720000};
        std::optional<BuilderProfile> builder;
    };

    LocalRun(norbrel_api::WorkflowTask task, RunLogSink sink, Options options);
    LocalRun(norbrel_api::WorkflowTask task, RunLogSink sink) : LocalRun(std::move(task), std::move(sink), Options{}) {}

    // The whole run; its success. Never throws.
    QCoro::Task<bool> run();
    // Stops the run: the request in flight is aborted, nothing further starts.
    void cancel();
    bool isCancelled() const { return _cancelled; }
    bool isRunning() const { return _running; }

    // The steps of the last run (tests).
    const std::vector<RunStepRecord>& steps() const { return _steps; }

    // The prompt with the previous answer put in for its placeholders; a
    // prompt of several steps keeps the tool placeholders for its steps.
    static QString fillPlaceholders(QString prompt, const QString& previous);
    // The step's answer from its conversation.
    static QString answerOf(const std::vector<norbrel_api::ChatMessage>& messages, const norbrel_api::Agent& agent);
    // The live-log entry of a message the conversation added, or none.
    struct MirrorEntry {
        QString kind, text;
        std::optional<QString> details;
    };
    static std::optional<MirrorEntry> mirrorOf(const norbrel_api::ChatMessage& message);

private:
    QCoro::Task<bool> _runSteps();
    QCoro::Task<bool> _runForBuilder();
    QCoro::Task<void> _deliver(const QString& output, bool success, std::vector<EmailAttachmentPayload> attachments,
                               std::optional<QString> error, bool withSftp);
    QCoro::Task<void> _deliverStep(const norbrel_api::Agent& agent,
                                   const std::vector<norbrel_api::ChatMessage>& messages,
                                   std::shared_ptr<LLMService> llm, const QString& answer, bool success,
                                   mcp_core::DateTime startedAt);
    void _node(const QString& agentId, const char* state) const;
    bool isBuilder() const { return _options.builder.has_value(); }
    QCoro::Task<void> _record(bool success, std::optional<QString> error, std::optional<QString> result,
                              bool withStatistics);
    void _stopMirror();

    norbrel_api::WorkflowTask _task;
    RunLogSink _sink;
    Options _options;
    bool _cancelled = false;
    bool _providerFailed = false; // a model turn of the failed step ended in an error
    bool _running = false;
    std::shared_ptr<ChatService> _chat;      // the conversation of the step under way
    std::shared_ptr<mcp_core::Wakeup> _turn; // wakes the wait for the turn under way
    int _mirrorId = 0;
    int _saveDialogId = 0;
    std::vector<RunStepRecord> _steps;
    bool _stepDelivered = false; // an agent's own delivery ran (builder)
    std::int64_t _tokens = 0, _toolCalls = 0, _messages = 0, _sentChars = 0;
    double _sessionCostUsd = 0, _lastRequestCostUsd = 0;
    mcp_core::DateTime _startedAt; // the run's start, on the program's clock
};

} // namespace norbrel
