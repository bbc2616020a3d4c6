#pragma once
// The task runner: one workflow run, agent step after agent step. This header
// holds what prepares one step: its model (on-device load, gateway set-up,
// small-model and image decisions, DNS warm-up of the model's host), its
// remote tool servers and its system prompt.
//
// A run owns one gateway and one tool manager for all its steps; the routines
// here reconfigure the gateway and fill the manager for each step and own
// neither. Everything runs on the UI thread's event loop.

#include "norbrel_api/models/agent.h"
#include "norbrel_api/models/workflow_task.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace norbrel {

class LLMService;
class MultiMCPManager;

// The outcome of one workflow run.
struct TaskRunResult {
    bool success = false;
    QString output;                 // the text of the last step
    std::optional<QString> message; // why it failed; none on success
};

class TaskRunnerService {
public:
    using Agent = norbrel_api::Agent;
    using WorkflowTask = norbrel_api::WorkflowTask;

    // Looks a host name up; true when it gave at least one address. The DNS
    // warm-up bounds each lookup itself.
    using HostLookup = std::function<QCoro::Task<bool>(QString host)>;

    struct Options {
        // The system resolver by default; none switches the warm-up off (tests).
        HostLookup hostLookup = systemHostLookup();
        // How long one remote tool server may take to connect.
        std::chrono::milliseconds mcpConnectLimit{15000};
    };

    TaskRunnerService();
    explicit TaskRunnerService(Options options);

    static HostLookup systemHostLookup();

    // ---- the run ----

    // Runs the task agent by agent, from `startExecutorId` (or the first
    // agent) on, records the run and delivers its output. A failing step is
    // reported in the result, never thrown.
    QCoro::Task<TaskRunResult> run(WorkflowTask task, std::optional<QString> startExecutorId = std::nullopt);

    // ---- model of a step ----

    // Sets the run's gateway up for the step from the agent's model record,
    // else the task's, taken whole: an empty provider word takes LLM 1, "llm2"
    // (any case) LLM 2. "none", or a word that resolves to nothing, keeps what
    // an earlier step configured. An unknown provider word, or a set-up that
    // fails, leaves the gateway unconfigured, so the step fails as having no
    // model instead of running on one nobody chose. Never throws.
    QCoro::Task<void> _configureLlm(std::shared_ptr<LLMService> llm, WorkflowTask task,
                                    std::optional<Agent> executor = std::nullopt);
    // Forwards to LLMService::initializeFromParams; its errors reach the caller.
    QCoro::Task<void> configureLlmFromParams(std::optional<QString> apiKey, std::optional<QString> baseUrl,
                                             std::shared_ptr<LLMService> llm, QString model, QString providerWord,
                                             bool useNativeToolCall = true);
    // A small model by its name: "phi", "tiny", "nano", ":mini", "-mini", or a
    // first size tag of at most 14 billion parameters ("llama3.1:8b").
    static bool _isSmallModelByName(const QString& name);

    // Makes sure the on-device model a step uses is loaded and ready; nothing
    // when the step uses another provider. Throws std::runtime_error with the
    // text the run fails with.
    QCoro::Task<void> _ensureEmbeddedModelLoaded(WorkflowTask task, Agent agent);

    // Waits, within a bound, until `host` resolves: up to 8 lookups of at most
    // 3 s each, 3 s apart on the Clock. Never throws; nothing when lookups are off.
    QCoro::Task<void> _warmDns(QString host);

    // ---- tool servers of a step ----

    // Connects the agent's remote MCP servers, in list order, and registers
    // each one that connected in `manager` ("capability://" entries are passed
    // over). A server that fails or misses the connect limit is disposed and
    // left out; the step goes on. Repeated ids get "_2", "_3", ... Never throws.
    QCoro::Task<void> _connectExternalMcps(std::shared_ptr<MultiMCPManager> manager, Agent agent);

    // ---- system prompt of a step ----

    // The step's system prompt: the agent's (or task's) instructions, its
    // skill, the toolbox hint, the capability lines of its built-in servers,
    // the user's location, the output formatting line, the usage hints of the
    // tools of the task and of this agent, and the tool-calling rules.
    // `simplified` is the gateway's small-model mode. Never fails.
    QCoro::Task<QString> _buildSystemPrompt(WorkflowTask task, Agent agent, bool simplified);

private:
    Options _options;
};

// The host the DNS warm-up resolves for the gateway: the host of the base URL
// the gateway talks to (its own, or its provider's public one), or none when
// that host is local, an IP address or cannot be read.
std::optional<QString> _getLlmHostname(const LLMService& llm);
// An IP address, or a loopback, private or local host.
bool _isLocalhostOrIp(const QString& host);

// The task's own model record names the on-device provider, or it has none
// (or an empty word) and LLM 1 is the on-device provider. Reads only loaded
// settings; agents are not looked at.
bool taskUsesEmbeddedLlm(const norbrel_api::WorkflowTask& task);

// What the schedulers call to run a task: one run on a new runner. Tests put a
// fake in its place.
using TaskRunFunction =
    std::function<QCoro::Task<TaskRunResult>(norbrel_api::WorkflowTask task, std::optional<QString> startExecutorId)>;
QCoro::Task<TaskRunResult> runOnNewRunner(norbrel_api::WorkflowTask task, std::optional<QString> startExecutorId);

// True in a background process, which never loads an on-device model.
bool isBackgroundRunnerContext();
// Set once by the background bootstrap before it runs a task (tests reset it).
void setBackgroundRunnerContext(bool value);

} // namespace norbrel
