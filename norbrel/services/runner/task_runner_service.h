#pragma once
// The task runner: one workflow run, agent step after agent step. This header
// holds what prepares one step: its model (on-device load, gateway set-up,
// small-model and image decisions, DNS warm-up of the model's host), its
// remote tool servers and its system prompt.
//
// A run owns one gateway and one tool manager for all its steps; the routines
// here reconfigure the gateway and fill the manager for each step and own
// neither. Everything runs on the UI thread's event loop.

#include "norbrel/services/delivery/email_attachment_payload.h"
#include "norbrel/services/llm/on_device_usage.h"
#include "norbrel/services/runner/executor_output.h"
#include "norbrel_api/models/agent.h"
#include "norbrel_api/models/task_notification.h"
#include "norbrel_api/models/workflow_task.h"

#include "mcp_core/utils/json_fwd.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mcp_core {
class DelegateTaskTool;
}

namespace norbrel {

class LLMService;
class LocationService;
class MultiMCPManager;
class SshConnection;

// The outcome of one workflow run.
struct TaskRunResult {
    bool success = false;
    QString output;                 // the text of the last step
    std::optional<QString> message; // why it failed; none on success

    bool operator==(const TaskRunResult&) const = default;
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
        // ---- the run ----
        // How long one step's conversation may take (the on-device model gets
        // the longer limit), a sub-agent's, and the model's judgement of an
        // edge or chain condition. Each really stops the work it bounds.
        std::chrono::milliseconds stepLimit{360000};
        std::chrono::milliseconds onDeviceStepLimit{720000};
        std::chrono::milliseconds onDeviceLoadLimit{180000};
        std::chrono::milliseconds subAgentLimit{300000};
        std::chrono::milliseconds conditionLimit{120000};
        // A built-in server's initialisation (the two indexing servers get the
        // long one) and the connection of its adapter.
        std::chrono::milliseconds serverInitLimit{10000};
        std::chrono::milliseconds indexingServerInitLimit{600000};
        std::chrono::milliseconds serverConnectLimit{5000};
        // How many chained runs led to this one; a chain stops at kMaxChainDepth.
        int chainDepth = 0;
    };

    static constexpr int kMaxSteps = 50;
    static constexpr int kMaxChainDepth = 10;

    TaskRunnerService();
    explicit TaskRunnerService(Options options);

    static HostLookup systemHostLookup();

    // ---- the run ----

    // Runs the task agent by agent, from `startExecutorId` (or the first
    // agent) on, records the run and delivers its output. A failing step is
    // reported in the result, never thrown.
    QCoro::Task<TaskRunResult> run(WorkflowTask task, std::optional<QString> startExecutorId = std::nullopt);

    // The text a user is shown for a failed step's output: the output itself,
    // or for a JSON error object the message inside it.
    static QString _extractCleanMessage(const QString& text);
    // A step output that counts as a failure: empty, "AI Error..." or a JSON
    // object carrying an error or status code.
    static bool _isFailedOutput(const QString& output);

    // ---- built-in servers and delegation of a step ----

    // Connects the toolbox (unless the agent switched it off) and every other
    // enabled built-in server of the agent, each initialised and connected
    // within its limit, and registers their adapters in `manager`. A server
    // that fails or misses a limit is disposed and left out. Never throws.
    QCoro::Task<void> _connectInternalMcps(std::shared_ptr<MultiMCPManager> manager, Agent agent);
    // The delegate_task tool of the agent: a sub-agent (or a clone) runs the
    // sub-task in a conversation of its own over the step's tools, without
    // delegate_task itself and, when the model names tools, only those.
    std::shared_ptr<mcp_core::DelegateTaskTool> _createDelegateTaskTool(Agent agent,
                                                                        std::shared_ptr<LocationService> location,
                                                                        std::shared_ptr<MultiMCPManager> manager);

    // ---- chains ----

    // Starts the task's chained task after a successful run (its condition
    // judged by the task's model), at most kMaxChainDepth links deep. Writes
    // what happened to the scheduler log; never throws.
    QCoro::Task<void> runChainIfConfigured(WorkflowTask task, TaskRunResult result);
    // Whether the model finds `condition` met by `output`. Never throws.
    QCoro::Task<bool> _evaluateChainCondition(QString condition, WorkflowTask task, QString output);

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
    // The same within `limit`, one limit on the Clock from now for the whole
    // load, the wait for another model to be free included. Past it the run
    // fails "still in use" when that is what it waited for, else with a
    // time-out; a load still under way is cancelled, and when it finishes all
    // the same the model is unloaded again unless someone else uses it.
    QCoro::Task<void> _ensureEmbeddedModelLoadedWithin(WorkflowTask task, Agent agent, std::chrono::milliseconds limit);
    // The shared state of an on-device load the run may stop waiting for.
    struct OnDeviceLoad;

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

    // ---- delivery of a run's output files ----
    // The files of a run or of one agent step go, in this order, to the disk
    // folder, SFTP, e-mail, Slack, WhatsApp and the desktop notification; each
    // channel is guarded on its own, so a failing one is logged and the next
    // still runs. Neither delivery ever throws; both return the paths written
    // to the disk folder (empty when none).

    // The end of a run: every step's HTML answer, the files its tools
    // returned, the combined output log and, when asked for, the execution
    // log (each set optionally in one ZIP), with the task's delivery settings.
    QCoro::Task<QStringList> _deliverCombinedOutput(std::vector<ExecutorOutput> outputs,
                                                    norbrel_api::TaskNotification settings, TaskRunResult result,
                                                    WorkflowTask task);
    // One agent step, with the agent's own delivery settings: its execution
    // log, its output (Markdown or HTML) and its tools' files. `llm` names the
    // provider and model in the log when the task's model record does not.
    QCoro::Task<QStringList> deliverExecutorOutput(std::vector<norbrel_api::ChatMessage> messages, Agent agent,
                                                   std::shared_ptr<LLMService> llm, TaskRunResult result,
                                                   mcp_core::DateTime startedAt, WorkflowTask task);

    // The HTML of an answer: a fenced html block's inside, a whole html
    // document, or the whole answer when it holds a common block element;
    // none for anything else.
    static std::optional<QString> _extractHtmlFromOutput(const QString& output);
    static QString _buildCombinedOutputLog(const WorkflowTask& task, const std::vector<ExecutorOutput>& outputs);
    static QString _buildCombinedExecutionLog(const WorkflowTask& task, const std::vector<ExecutorOutput>& outputs);
    static QString _pad(int value);
    // The files the newest tool message that returned any carries (base64
    // JSON file results, binary content items); never fails.
    static std::vector<EmailAttachmentPayload> _extractEmailAttachments(
        const std::vector<norbrel_api::ChatMessage>& messages);
    using AddFile = std::function<void(const QString& fileName, const QString& mimeType, const QString& base64)>;
    static void _tryAddFromJsonMap(const mcp_core::Json& map, const AddFile& add);
    static QString _extensionForMime(const QString& mimeType);
    // Writes the files into a new run folder below `baseFolder` (or the
    // default output folder, then the application's output folder when it is
    // blank); the written paths. Throws the file-system error.
    QCoro::Task<QStringList> _saveToDiskOutputFolder(std::vector<EmailAttachmentPayload> files, QString baseFolder,
                                                     WorkflowTask task);
    static bool _shouldSendPush(const QString& condition, bool success);
    // The execution log of one agent step; empty on any error.
    static QString _buildRawOutput(const LLMService& llm, const std::vector<norbrel_api::ChatMessage>& messages,
                                   const mcp_core::DateTime& startedAt, const WorkflowTask& task);
    static QString _prettyPrintIfJson(const QString& text);
    static std::optional<QString> _extractHtmlFileName(const QString& text);

    // ---- SFTP upload of output files ----
    // Uploads the files into <remote path>/<task folder>/<YYYYMMDDHHMM> on the
    // task's SFTP server (or the configured SSH server), then journals it and
    // sends the notification mail when asked. Throws on failure.
    QCoro::Task<void> uploadToSftp(std::vector<EmailAttachmentPayload> attachments,
                                   norbrel_api::SftpOutputConfig config, WorkflowTask task);
    // Creates every folder on `path`, from the server's root down; refusals
    // (an existing folder, most often) are ignored.
    static QCoro::Task<void> _sftpMkdirRecursive(std::shared_ptr<SshConnection> sftp, QString path);
    // The upload folder's name for a task: NFC, lower case, umlauts and accents
    // of the table transliterated, blanks as "_", everything else outside
    // a-z, 0-9, "_" and "-" dropped, "_" runs collapsed and trimmed; "task"
    // when nothing is left.
    static QString _sftpFolderName(const QString& taskName);

private:
    QCoro::Task<void> ensureOnDevice(WorkflowTask task, Agent agent, std::shared_ptr<OnDeviceLoad> watch);

    // The run, with the output a chain hands to the first step's placeholders.
    QCoro::Task<TaskRunResult> _runWith(WorkflowTask task, std::optional<QString> startExecutorId,
                                        QString previousOutput);

    Options _options;
    // The provider set-up _configureLlm last gave a gateway. A step whose
    // model and settings resolve to the same one keeps it instead of setting
    // the provider up again (a new client, the stored key written once more,
    // for some providers a model probe over the network).
    // Held by the set-up's coroutine too, so a runner that goes away while it
    // waits (a temporary one, for a condition) is never written to.
    struct GatewaySetUp;
    struct SetUpMemory {
        std::shared_ptr<GatewaySetUp> last;
    };
    std::shared_ptr<SetUpMemory> _setUps = std::make_shared<SetUpMemory>();
    // The name the run holds its on-device model under (never `this`: a load
    // the run stopped waiting for ends after the runner may have gone).
    std::shared_ptr<OnDeviceUser> _onDeviceUser = std::make_shared<OnDeviceUser>();
};

// Whether a routing edge holds for a step's output: comparisons of text or
// numbers, or the model's judgement in a conversation of its own (within
// `limit`; the conversation is stopped when it passes). Never throws.
QCoro::Task<bool> evaluateCondition(std::shared_ptr<LLMService> llm, std::shared_ptr<LocationService> location,
                                    std::shared_ptr<MultiMCPManager> manager, QString op, QString output, QString value,
                                    std::chrono::milliseconds limit = std::chrono::seconds(120));
// The model's verdict on a condition from its answer: "RESULT: TRUE/FALSE",
// a JSON "result", the last line, the first whole word true or false.
bool conditionVerdictOf(const QString& answer);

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
