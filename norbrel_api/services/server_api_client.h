#pragma once
// The client of the task server's REST API (/api/v1/ and /health).
//
// A client is a small immutable value (base URL and optional Bearer key) and
// holds no connection or state: every operation is one self-contained HTTP
// request, so any number of clients for one server may exist at once.
//
// Every operation is a coroutine that yields the decoded result or raises:
// ApiException for a status outside 200..299 (unless the operation turns it
// into a value); the HTTP layer's mcp_core::HttpError, unchanged, when no answer
// arrived (kind Timeout with "TimeoutException after <n>s", ConnectionRefused,
// ConnectionClosed, HostLookup, Tls, Network, Protocol); HttpError of kind
// Format when a success body is not JSON; mcp_core::JsonReadError when it is
// JSON of the wrong shape. Nothing is retried. A time-out aborts the request,
// and so does the cancel token of a client made by cancelledBy() (HttpError
// of kind Cancelled): the connection is closed at once, whatever the limit.
//
// Arguments are taken by value and the client copies what it needs before the
// first suspension, so neither the client nor the arguments have to outlive
// the call.
//
// Identifiers, names and file paths that go into a request path are always
// percent-encoded as one path segment, so a value from outside can never
// change the path; an empty identifier, "." and ".." are refused before any
// request (std::invalid_argument).

#include "mcp_core/utils/cancel_token.h"
#include "mcp_core/utils/json_fwd.h"
#include "norbrel_api/models/workflow_task.h"
#include "norbrel_api/services/api_exception.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace norbrel_api {

// The optional members of a skill build request.
struct ServerBuildSkillsOptions {
    bool clearBeforeBuild = false;
    bool clearCustom = false;
    std::optional<QString> mcpType;
    std::optional<QString> toolName;
};

class ServerApiClient {
public:
    using Json = mcp_core::Json;
    using JsonList = std::vector<Json>;
    using Timeout = std::chrono::milliseconds;

    static constexpr Timeout kDefaultTimeout{30000};
    static constexpr Timeout kPingTimeout{5000};
    static constexpr Timeout kAuthorizationTimeout{15000};

    // An empty key counts as absent.
    explicit ServerApiClient(QString baseUrl, std::optional<QString> apiKey = std::nullopt);

    const QString& baseUrl() const { return _baseUrl; }
    // Stored secrets go to a task server only over https, or over http to a
    // loopback address (this computer). Every operation below whose body holds
    // one (norbrel_api::holdsStoredSecret: a task, script, settings object,
    // tool server's start parameters or registry server's environment with a
    // key, password or token in it) checks it first and raises
    // SecretsRefusedError without any request; a body that holds none goes
    // over plain http as well.
    static bool secretsMayGoTo(const QString& baseUrl);
    bool secretsMayBeSent() const { return secretsMayGoTo(_baseUrl); }
    const std::optional<QString>& apiKey() const { return _apiKey; }
    // The same client, whose every request ends when `cancel` is cancelled:
    // one in flight is aborted, later ones fail before they are sent.
    ServerApiClient cancelledBy(mcp_core::CancelToken cancel) const;

    // --- Probes: never fail, they log and give false. ---
    QCoro::Task<bool> ping() const;
    QCoro::Task<bool> validateAuthorization(Timeout timeout = kAuthorizationTimeout) const;

    // --- Tasks and runs. ---
    // In server order; one entry the task model cannot read fails the whole call.
    QCoro::Task<std::vector<WorkflowTask>> getAllTasks() const;
    // Absent for 404.
    QCoro::Task<std::optional<WorkflowTask>> getTask(QString id, Timeout timeout = kDefaultTimeout) const;
    // Sends the task transport form: PUT to the task's path, a 404 there turns into a POST.
    QCoro::Task<void> saveTask(WorkflowTask task) const;

    // The same reads as plain task objects, normalised but not built into records.
    QCoro::Task<JsonList> getAllTaskObjects() const;
    QCoro::Task<std::optional<Json>> getTaskObject(QString id, Timeout timeout = kDefaultTimeout) const;
    // saveTask for a transport form built elsewhere; its `id` names the task.
    QCoro::Task<void> saveTaskTransportJson(Json transport) const;
    QCoro::Task<void> deleteTask(QString id) const;
    QCoro::Task<void> toggleTask(QString id, bool enabled) const;
    // The run id, empty when the answer carries none.
    QCoro::Task<QString> runTask(QString id) const;
    // True only when `running` is the JSON value true; false for 404.
    QCoro::Task<bool> getTaskRunStatus(QString id) const;
    QCoro::Task<void> cancelTask(QString id, Timeout timeout = kDefaultTimeout) const;
    // Absent for 404.
    QCoro::Task<std::optional<Json>> getTaskOutput(QString id) const;
    QCoro::Task<std::optional<Json>> getTaskExecutionLogs(QString id, Timeout timeout) const;
    QCoro::Task<std::optional<Json>> getTaskOutputFiles(QString id, Timeout timeout = kDefaultTimeout) const;
    // The raw bytes. 404: ApiException(404, "File not found: <path>"); 400: ApiException(400, "Invalid filename").
    QCoro::Task<QByteArray> downloadTaskOutputFile(QString taskId, QString runFolder, QString filePath) const;

    // --- Synchronised libraries: callers always send the whole library. ---
    QCoro::Task<JsonList> getJsTools() const;
    QCoro::Task<Json> syncJsTools(JsonList tools) const;
    QCoro::Task<JsonList> getPyTools() const;
    QCoro::Task<Json> syncPyTools(JsonList tools) const;
    QCoro::Task<JsonList> getShellScripts() const;
    QCoro::Task<Json> syncShellScripts(JsonList scripts) const;
    // Each task object is normalised before it is sent.
    QCoro::Task<Json> syncTasks(JsonList tasks) const;

    // --- Scheduler log. ---
    QCoro::Task<Json> getSchedulerLog(Timeout timeout = kDefaultTimeout) const;

    // --- Skills: per-tool usage hints (FunctionHint JSON). ---
    using BuildSkillsOptions = ServerBuildSkillsOptions;
    QCoro::Task<JsonList> getAllSkills() const;
    QCoro::Task<void> saveSkill(Json hint) const;
    QCoro::Task<void> deleteSkill(QString id) const;
    QCoro::Task<Json> buildServerSkills(bool addMissingOnly, BuildSkillsOptions options = {}) const;
    QCoro::Task<Json> getServerSkillsBuildStatus() const;

    // --- Skill definitions (SkillDef JSON). ---
    // The answer itself when it is a list; any other JSON answer gives an empty list.
    QCoro::Task<JsonList> getAllSkillDefs() const;
    // Absent when the answer is not an object (a 404 raises).
    QCoro::Task<std::optional<Json>> getSkillDef(QString id) const;
    // PUT to the skill's path when it has a text `id`, POST to the collection when it has none;
    // an `id` of another kind fails before any request.
    QCoro::Task<void> saveSkillDef(Json skill) const;
    QCoro::Task<void> deleteSkillDef(QString id) const;

    // --- Sub-agent definitions (SubAgentDefinition JSON, identified by `key`). ---
    QCoro::Task<JsonList> getAllSubagents() const;
    QCoro::Task<void> saveSubagent(Json definition) const;
    QCoro::Task<void> deleteSubagent(QString key) const;
    // The whole part of `added`; 0 when absent.
    QCoro::Task<std::int64_t> seedSampleSubagents() const;

    // --- Python tools run on the server: no status check, the server's own result object comes back. ---
    QCoro::Task<Json> runPyTool(QString id, Json args) const;
    QCoro::Task<Json> initPyTool(QString id) const;

    // --- Tool servers running on the server. ---
    QCoro::Task<Json> startMcpServer(QString id, std::optional<Json> initParams = std::nullopt) const;
    QCoro::Task<void> stopMcpServer(QString id) const;
    // MCPTool JSON entries.
    QCoro::Task<JsonList> getMcpServerTools(QString id) const;
    // An MCP tool result in its JSON form.
    QCoro::Task<Json> callMcpServerTool(QString id, QString toolName, Json arguments) const;

    // --- Tool-server registry on the server. ---
    QCoro::Task<JsonList> listRegistryServers() const;
    // GithubMcpServerDefinition JSON; no status check.
    QCoro::Task<Json> installRegistryServer(Json definition) const;
    QCoro::Task<Json> updateRegistryServer(QString id, std::optional<Json> envVars = std::nullopt,
                                           std::optional<bool> isActive = std::nullopt) const;
    QCoro::Task<void> removeRegistryServer(QString id) const;
    QCoro::Task<Json> testRegistryServer(QString id) const;

    // --- Settings. ---
    QCoro::Task<Json> getLlmSettings(Timeout timeout = kDefaultTimeout) const;
    QCoro::Task<void> putLlmSettings(Json settings) const;
    QCoro::Task<Json> getDataSourcesSettings(Timeout timeout = kDefaultTimeout) const;
    QCoro::Task<void> putDataSourcesSettings(Json settings) const;
    QCoro::Task<Json> getExternalToolsSettings(Timeout timeout = kDefaultTimeout) const;
    // Callers send the members they change.
    QCoro::Task<void> putExternalToolsSettings(Json settings) const;

    // --- Document index on the server. ---
    QCoro::Task<Json> startDocumentIndex(QString fileTypes, QString rootPaths) const;
    QCoro::Task<void> stopDocumentIndex() const;
    QCoro::Task<Json> getDocumentIndexStatus() const;
    QCoro::Task<Json> listDocumentIndexEntries(std::optional<QString> fileType, int limit) const;
    QCoro::Task<Json> getDocumentIndexEntry(QString filePath) const;
    QCoro::Task<Json> searchDocumentIndex(std::optional<QString> fileType, int limit, QString query,
                                          QString searchMode) const;
    QCoro::Task<Json> purgeStaleDocumentIndex() const;

    // --- Website index on the server. ---
    QCoro::Task<Json> startWebsiteIndex(int maxPages, QString urls) const;
    QCoro::Task<void> stopWebsiteIndex() const;
    QCoro::Task<Json> getWebsiteIndexStatus() const;
    QCoro::Task<Json> listWebsiteIndexPages(std::optional<QString> domain, int limit) const;
    QCoro::Task<Json> getWebsiteIndexPage(QString url) const;
    QCoro::Task<Json> searchWebsiteIndex(std::optional<QString> domain, int limit, QString query,
                                         QString searchMode) const;
    QCoro::Task<Json> purgeStaleWebsiteIndex() const;

    // --- On-device models hosted by the server. ---
    QCoro::Task<JsonList> listServerModelFiles() const;
    QCoro::Task<void> deleteServerModelFile(QString fileName) const;
    QCoro::Task<JsonList> getServerCustomModels() const;
    QCoro::Task<void> saveServerCustomModels(JsonList models) const;
    QCoro::Task<Json> startServerModelDownload(QString displayName, QString fileName,
                                               std::optional<std::int64_t> sizeBytes, QString url) const;
    QCoro::Task<Json> getServerModelDownloadJob(QString jobId) const;
    QCoro::Task<Json> cancelServerModelDownload(QString jobId) const;
    QCoro::Task<Json> getServerGpuCapabilities() const;
    QCoro::Task<Json> getServerLoadedModel() const;
    QCoro::Task<Json> loadServerModel(QString fileName, int gpuLayers) const;
    QCoro::Task<Json> unloadServerModel() const;

    // --- Task JSON forms. ---
    // The stored form (WorkflowTask::toJson) with every built-in tool server entry, on the
    // task and on each agent, written with its parameters as held in memory (not through
    // the encrypt hook), and the agent list written under both `agents` and `executors`.
    static Json _taskTransportJson(const WorkflowTask& task);
    // {id, mcp_type, label, init_params (plain), system_prompt (only when set), enabled}
    static Json _internalMcpTransportJson(const InternalMcpEntry& entry);
    // A copy whose `agents` is the `executors` list when that is a non-empty list; else unchanged.
    static Json _normalizeTaskTransportJson(const Json& task);

    // Time-outs are multiplied by this factor (1 by default), so tests can watch
    // an 8 s and a 300 s time-out apart without waiting for them. Texts and logs
    // keep naming the nominal seconds.
    static void setTimeoutScaleForTests(double factor);

    // --- Transport; public so the server-mode helpers can share them. ---
    struct Answer {
        int status = 0;
        QByteArray body;
    };
    // Base URL without trailing white space and slashes, followed by `encodedPath`
    // (which begins with "/") and, when not empty, "?" and `encodedQuery`.
    QUrl _url(const QString& encodedPath, const QString& encodedQuery = {}) const;
    // Content-Type and Accept "application/json", plus "Authorization: Bearer <key>" when a key is set.
    std::vector<std::pair<QByteArray, QByteArray>> _headers() const;
    // Raises ApiException unless the status is 200..299; `secret` is blanked out of the message.
    static void _checkStatus(const Answer& answer, const QString& secret = {});

    // One identifier as one percent-encoded path segment (every character but
    // letters, digits and - _ . ! ~ * ' ( ) is encoded). Throws
    // std::invalid_argument for "", "." and "..".
    static QString _segment(const QString& id);
    // Raises SecretsRefusedError when `body` holds a stored secret and
    // secretsMayBeSent() is false.
    void _requireSecretsMayGo(const Json& body) const;
    // "key=value" pairs joined by "&", each part percent-encoded.
    static QString _query(const std::vector<std::pair<QString, QString>>& items);

private:
    // Everything one request needs, taken from the client before it is sent.
    struct Request {
        QByteArray method;
        QUrl url;
        std::vector<std::pair<QByteArray, QByteArray>> headers;
        std::optional<QByteArray> body;
        Timeout timeout = kDefaultTimeout;
        QString secret; // the key, kept out of every error text
        mcp_core::CancelToken cancel;
    };
    Request _request(QByteArray method, const QString& encodedPath, Timeout timeout = kDefaultTimeout,
                     const QString& encodedQuery = {}) const;
    Request _request(QByteArray method, const QString& encodedPath, const Json& body,
                     Timeout timeout = kDefaultTimeout) const;

    static QCoro::Task<Answer> _send(Request request);
    static QCoro::Task<Json> _sendForObject(Request request);
    static QCoro::Task<JsonList> _sendForList(Request request, const char* member);
    static QCoro::Task<void> _sendForNothing(Request request);
    // A 404 gives an empty result.
    static QCoro::Task<std::optional<Json>> _sendForObjectOr404(Request request);
    // The body decoded as an object whatever the status.
    static QCoro::Task<Json> _sendUnchecked(Request request);

    QString _baseUrl;
    std::optional<QString> _apiKey;
    mcp_core::CancelToken _cancel;
};

} // namespace norbrel_api
