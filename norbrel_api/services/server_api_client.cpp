/*
 * Talks to the task server over HTTP: each public call builds a Request, awaits _send and decodes
 * the answer. The _sendFor helpers differ in what they expect back (an object, a list, nothing, or
 * an object that may be missing) and turn a bad status into ApiException, while _sendUnchecked
 * leaves the status out of account. A Request takes its own copy of the key and cancel token, so
 * the steps after an await work from it and not from the client. Calls whose body may hold stored
 * secrets must run _requireSecretsMayGo before they send.
 */
#include "norbrel_api/services/server_api_client.h"

#include "mcp_core/utils/address_class.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/http_client.h"
#include "mcp_core/utils/logging.h"
#include "norbrel_api/models/secret_fields.h"

#include <atomic>
#include <cmath>
#include <stdexcept>

namespace norbrel_api {

namespace {

using Json = mcp_core::Json;
using JsonList = std::vector<Json>;
using mcp_core::HttpError;
using mcp_core::HttpErrorKind;
using mcp_core::JsonReadError;
using mcp_core::toQ;

const mcp_core::logging::FilteredLog kLog{};

// Read by _send on whichever thread sends, hence atomic. At 1.0 the time-outs are used as given.
std::atomic<double> gTimeoutScale{1.0};

// One HTTP client per thread, so its connection pool is reused. It is left to
// the process's end on purpose: requests still in flight hold its manager, and
// a manager must not die after the application object.
mcp_core::HttpClient& httpClient() {
    static thread_local mcp_core::HttpClient* client = new mcp_core::HttpClient();
    return *client;
}

// The empty check is needed: replacing an empty text would put the mask between all characters of
// the message.
QString redact(QString text, const QString& secret) {
    if (!secret.isEmpty()) text.replace(secret, QStringLiteral("***"));
    return text;
}

// A parse failure is raised as HttpError, so callers see one error family for unusable answers. An
// empty body fails here too, which is why calls that expect no content must not decode.
Json decodeBody(const QByteArray& body) {
    try {
        return Json::parse(body.constBegin(), body.constEnd());
    } catch (const nlohmann::json::exception& e) {
        throw HttpError::format(QStringLiteral("the answer is not valid JSON: ") + mcp_core::messageOf(e));
    }
}

Json decodeObject(const QByteArray& body) {
    Json v = decodeBody(body);
    // Valid JSON of another kind, such as [], is a JsonReadError and not an HttpError.
    if (!v.is_object())
        throw JsonReadError("type error: expected a JSON object as the answer, found " + mcp_core::json::kindName(v));
    return v;
}

// Member `key` of an answer object as a list of objects; absent or null gives an empty list.
JsonList objectEntries(const Json& obj, const char* key, bool strict) {
    // For {"tools":[{"id":"a"},3]} the loose form returns one entry and drops the 3, while the
    // strict form throws and returns nothing.
    JsonList out;
    const Json* list = mcp_core::json::optionalList(obj, key);
    if (!list) return out;
    for (const Json& el : *list) {
        if (el.is_object()) out.push_back(el);
        else if (strict)
            throw JsonReadError(std::string("type error: an entry of \"") + key + "\" is " +
                                mcp_core::json::kindName(el) + ", not an object");
    }
    return out;
}

// For answers whose top level is itself the list; one entry of another kind rejects the whole
// answer.
JsonList strictObjectList(const Json& list, const char* what) {
    JsonList out;
    for (const Json& el : list) {
        if (!el.is_object())
            throw JsonReadError(std::string("type error: an entry of ") + what + " is " + mcp_core::json::kindName(el) +
                                ", not an object");
        out.push_back(el);
    }
    return out;
}

// An empty filter text counts as no filter, so the key is left out instead of being sent empty.
std::optional<QString> given(const std::optional<QString>& v) {
    if (v && !v->isEmpty()) return v;
    return std::nullopt;
}

// Bodies and queries are built outside the coroutines: GCC 12 mishandles
// brace-initialiser lists inside coroutine bodies.
class Obj {
public:
    // Returns the object itself so calls can be chained. Adding the same key twice keeps the later
    // value.
    Obj& add(const char* key, Json value) {
        _j[key] = std::move(value);
        return *this;
    }
    // The reference points into the object, which is often a temporary in a chain such as
    // obj().add(...).json(). Use it within the same expression or copy it into a Json.
    const Json& json() const { return _j; }

private:
    Json _j = Json::object();
};
Obj obj() { return Obj(); }
Json txt(const QString& s) { return mcp_core::json::text(s); }

using QueryItems = std::vector<std::pair<QString, QString>>;
QueryItems query1(const QString& key, const QString& value) {
    QueryItems q;
    q.emplace_back(key, value);
    return q;
}

} // namespace

// ---------------------------------------------------------------------------
// Transport

ServerApiClient::ServerApiClient(QString baseUrl, std::optional<QString> apiKey)
    : _baseUrl(std::move(baseUrl)), _apiKey(std::move(apiKey)) {
    // An empty key becomes no key, so the rest of the class sees a single "not set" state.
    if (_apiKey && _apiKey->isEmpty()) _apiKey.reset();
}

// Zero, negative and NaN factors all fail the comparison and put the normal time-outs back. The
// factor is global and affects clients that already exist.
void ServerApiClient::setTimeoutScaleForTests(double factor) { gTimeoutScale = factor > 0 ? factor : 1.0; }

QUrl ServerApiClient::_url(const QString& encodedPath, const QString& encodedQuery) const {
    // Trailing spaces go before trailing slashes, since a space at the end would hide the slash
    // from the second loop. The path then brings its own leading slash.
    QString base = _baseUrl;
    while (!base.isEmpty() && base.back().isSpace()) base.chop(1);
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    QString full = base + encodedPath;
    if (!encodedQuery.isEmpty()) full += QLatin1Char('?') + encodedQuery;
    // Path and query must arrive percent-encoded, from _segment and _query; nothing is escaped
    // here.
    return QUrl(full, QUrl::TolerantMode);
}

std::vector<std::pair<QByteArray, QByteArray>> ServerApiClient::_headers() const {
    std::vector<std::pair<QByteArray, QByteArray>> h{{"Content-Type", "application/json"},
                                                     {"Accept", "application/json"}};
    // Without a key the header is left out entirely instead of being sent with an empty token.
    if (_apiKey && !_apiKey->isEmpty()) h.emplace_back("Authorization", "Bearer " + _apiKey->toUtf8());
    return h;
}

// Picks the most telling message. A 404 with {"error":"Task not found"} gives that text, an
// "error" object gives its JSON text, and a 502 with an HTML page gives "HTTP 502".
void ServerApiClient::_checkStatus(const Answer& answer, const QString& secret) {
    if (answer.status >= 200 && answer.status <= 299) return;
    QString message = QStringLiteral("HTTP ") + QString::number(answer.status);
    // Parsed with exceptions switched off, because an error page is often not JSON and a parse
    // error would hide the status.
    const Json parsed = Json::parse(answer.body.constBegin(), answer.body.constEnd(), nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object()) {
        auto it = parsed.find("error");
        // A null "error" keeps the plain status text.
        if (it != parsed.end() && !it->is_null())
            message = it->is_string() ? toQ(it->get<std::string>()) : mcp_core::json::dump(*it);
    }
    // Masking comes last so that it covers whichever message was chosen.
    throw ApiException(answer.status, redact(message, secret));
}

// Answers no whenever the address is unclear. A base such as "myserver:8080" parses with
// "myserver" as its scheme and no host, so it is refused until a scheme is written in front.
bool ServerApiClient::secretsMayGoTo(const QString& baseUrl) {
    const QUrl url(baseUrl.trimmed());
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    // Plain http is accepted only when the host is this computer.
    return scheme == QLatin1String("http") && mcp_core::isLoopbackHost(url.host());
}

void ServerApiClient::_requireSecretsMayGo(const Json& body) const {
    // A body without secrets passes whatever the address is; the address counts only once a secret
    // is found.
    if (!holdsStoredSecret(body) || secretsMayGoTo(_baseUrl)) return;
    kLog.warning(QStringLiteral("[ServerApi] Refused to send stored secrets to a task server over plain http"));
    // Thrown before anything is sent, so this method has to be called ahead of _send. The log line
    // above names neither the address nor the secret.
    throw SecretsRefusedError(_baseUrl);
}

QString ServerApiClient::_segment(const QString& id) {
    // "." and ".." would be read as path steps (percent-encoding cannot help:
    // "%2E" is the same character to URL parsers), so they are no identifiers.
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String(".."))
        throw std::invalid_argument(
            "[ServerApiClient] an identifier in a request path must not be empty, \".\" or \"..\"");
    // A slash is encoded too, so "a/b c" becomes "a%2Fb%20c" and stays one path step. The
    // characters in the second argument are kept as written.
    return QString::fromLatin1(QUrl::toPercentEncoding(id, "!~*'()"));
}

// Keys and values are encoded separately, so a value "a&b" becomes "a%26b" and cannot start a new
// parameter. No items give an empty text, and _url then adds no question mark.
QString ServerApiClient::_query(const std::vector<std::pair<QString, QString>>& items) {
    QStringList parts;
    for (const auto& [k, v] : items)
        parts << QString::fromLatin1(QUrl::toPercentEncoding(k) + '=' + QUrl::toPercentEncoding(v));
    return parts.join(QLatin1Char('&'));
}

// Leaves the body unset; the overload that takes Json builds on this one.
ServerApiClient::Request ServerApiClient::_request(QByteArray method, const QString& encodedPath, Timeout timeout,
                                                   const QString& encodedQuery) const {
    Request r;
    r.method = std::move(method);
    r.url = _url(encodedPath, encodedQuery);
    r.headers = _headers();
    r.timeout = timeout;
    // Travels with the request so that error texts can be masked after the await. Without a key it
    // is empty and redact does nothing.
    r.secret = _apiKey.value_or(QString());
    r.cancel = _cancel;
    return r;
}

// The token reaches only requests built from the returned copy; calls on the original are not
// cancelled by it.
ServerApiClient ServerApiClient::cancelledBy(mcp_core::CancelToken cancel) const {
    ServerApiClient copy = *this;
    copy._cancel = std::move(cancel);
    return copy;
}

ServerApiClient::Request ServerApiClient::_request(QByteArray method, const QString& encodedPath, const Json& body,
                                                   Timeout timeout) const {
    Request r = _request(std::move(method), encodedPath, timeout);
    // Bytes that are not valid UTF-8 are replaced during writing, where the default setting would
    // throw. The text is final here, so the caller's Json need not outlive this call.
    r.body = QByteArray::fromStdString(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return r;
}

// Takes the request by value so it lives in the coroutine across the wait. It returns an Answer
// for any status; judging the status is left to the callers.
QCoro::Task<ServerApiClient::Answer> ServerApiClient::_send(Request request) {
    mcp_core::HttpRequest http;
    http.method = request.method;
    http.url = request.url;
    http.headers = request.headers;
    http.body = request.body.value_or(QByteArray());
    // With a factor of 0.01 a limit of 5000 ms becomes 50 ms. Very small factors would round to
    // zero, so the result is held at 1 ms or more.
    http.timeout = std::chrono::milliseconds(
        std::max<long long>(1, std::llround(static_cast<double>(request.timeout.count()) * gTimeoutScale.load())));
    try {
        mcp_core::HttpResponse response = co_await httpClient().send(std::move(http), request.cancel);
        co_return Answer{response.status, std::move(response.body)};
    } catch (const HttpError& e) {
        // A scaled time-out still names the operation's own limit.
        if (e.kind() != HttpErrorKind::Timeout || gTimeoutScale.load() == 1.0) throw;
    }
    // Reached only after a scaled wait ran out: the 50 ms wait from a 5000 ms limit is reported as
    // 5000 ms. With a factor of 1.0 the original error was already passed on above.
    throw HttpError::timeout(request.timeout, request.url);
}

QCoro::Task<Json> ServerApiClient::_sendForObject(Request request) {
    // Copied out first because the next line moves the request away. The other helpers repeat this
    // for the same reason.
    const QString secret = request.secret;
    Answer a = co_await _send(std::move(request));
    // The status is checked before decoding, so an error page raises ApiException and not a JSON
    // error.
    _checkStatus(a, secret);
    co_return decodeObject(a.body);
}

QCoro::Task<JsonList> ServerApiClient::_sendForList(Request request, const char* member) {
    const QString secret = request.secret;
    Answer a = co_await _send(std::move(request));
    _checkStatus(a, secret);
    // Uses the loose form: entries that are not objects are dropped without an error. Callers that
    // must notice them use objectEntries with strict set.
    co_return objectEntries(decodeObject(a.body), member, false);
}

// Does not look at the body of a successful answer, so an empty 204 is fine here where
// _sendForObject would fail.
QCoro::Task<void> ServerApiClient::_sendForNothing(Request request) {
    const QString secret = request.secret;
    Answer a = co_await _send(std::move(request));
    _checkStatus(a, secret);
}

QCoro::Task<std::optional<Json>> ServerApiClient::_sendForObjectOr404(Request request) {
    const QString secret = request.secret;
    Answer a = co_await _send(std::move(request));
    // Has to come before _checkStatus, which would throw for 404. Other failing statuses still
    // throw.
    if (a.status == 404) co_return std::nullopt;
    _checkStatus(a, secret);
    co_return decodeObject(a.body);
}

// A 500 whose body is a JSON object is returned like a success, so the caller has to read the
// outcome from the object. A body that is not JSON still throws.
QCoro::Task<Json> ServerApiClient::_sendUnchecked(Request request) {
    Answer a = co_await _send(std::move(request));
    co_return decodeObject(a.body);
}

// ---------------------------------------------------------------------------
// Probes

QCoro::Task<bool> ServerApiClient::ping() const {
    try {
        // Goes straight to _send, so a bad status does not throw. Only 200 itself counts; a 204
        // gives false.
        Answer a = co_await _send(_request("GET", QStringLiteral("/health"), kPingTimeout));
        co_return a.status == 200;
    } catch (const std::exception& e) {
        kLog.warning(QStringLiteral("[ServerApiClient] ping timeout after 5s: ") + mcp_core::errorText(e));
    }
    co_return false;
}

QCoro::Task<bool> ServerApiClient::validateAuthorization(Timeout timeout) const {
    try {
        // The settings answer is used only as a probe and dropped. True therefore needs a 2xx
        // status and a body that is a JSON object.
        co_await getLlmSettings(timeout);
        co_return true;
    } catch (const ApiException& e) {
        const QString detail = QString::number(e.statusCode()) + QLatin1Char(' ') + e.message();
        // The split changes only the log line; the result is false either way. The ApiException
        // handler must stay ahead of the general one, or it would never be reached.
        if (e.statusCode() == 401 || e.statusCode() == 403)
            kLog.warning(QStringLiteral("[ServerApiClient] authorization denied: ") + detail);
        else kLog.warning(QStringLiteral("[ServerApiClient] authorization check API error: ") + detail);
    } catch (const std::exception& e) {
        kLog.warning(QStringLiteral("[ServerApiClient] authorization check timeout/network error after ") +
                     QString::number(timeout.count() / 1000) + QStringLiteral("s: ") + mcp_core::errorText(e));
    }
    co_return false;
}

// ---------------------------------------------------------------------------
// Tasks and runs

namespace {
const QString kTasks = QStringLiteral("/api/v1/tasks");
// Only the id is encoded. The tail is appended as it stands, so id "a b" with "/run" gives
// "/api/v1/tasks/a%20b/run".
QString taskPath(const QString& id, const char* tail = "") {
    return kTasks + QLatin1Char('/') + ServerApiClient::_segment(id) + QLatin1String(tail);
}
} // namespace

// Copies a filled "executors" list over "agents". WorkflowTask::fromJson takes "agents" whenever
// the key holds a list, even an empty one, so {"agents":[],"executors":[x]} would otherwise load
// without x.
Json ServerApiClient::_normalizeTaskTransportJson(const Json& task) {
    if (!task.is_object()) return task;
    auto it = task.find("executors");
    // An empty or mistyped "executors" changes nothing, so it cannot wipe out a good "agents"
    // list.
    if (it == task.end() || !it->is_array() || it->empty()) return task;
    Json copy = task;
    copy["agents"] = *it;
    return copy;
}

Json ServerApiClient::_internalMcpTransportJson(const InternalMcpEntry& entry) { return entry.toPlainJson(); }

Json ServerApiClient::_taskTransportJson(const WorkflowTask& task) {
    // The plain form rebuilds internal_mcps of the task and of every agent with
    // _internalMcpTransportJson's keys; everything else is toJson as it stands.
    Json j = task.toJson(ParamsForm::Plain);
    // Sends the same list under both names, so a reader of either key finds it and
    // _normalizeTaskTransportJson changes nothing on the way back.
    if (j.contains("agents") && j["agents"].is_array()) j["executors"] = j["agents"];
    return j;
}

QCoro::Task<std::vector<WorkflowTask>> ServerApiClient::getAllTasks() const {
    const JsonList objects = co_await getAllTaskObjects();
    std::vector<WorkflowTask> tasks;
    tasks.reserve(objects.size());
    // One task that cannot be read throws and fails the whole list. getAllTaskObjects returns the
    // raw objects without that step.
    for (const Json& o : objects) tasks.push_back(WorkflowTask::fromJson(o));
    co_return tasks;
}

QCoro::Task<std::optional<WorkflowTask>> ServerApiClient::getTask(QString id, Timeout timeout) const {
    const std::optional<Json> object = co_await getTaskObject(std::move(id), timeout);
    // Empty means the server answered 404; a task that exists but cannot be read throws instead.
    if (!object) co_return std::nullopt;
    co_return WorkflowTask::fromJson(*object);
}

QCoro::Task<void> ServerApiClient::saveTask(WorkflowTask task) const {
    // Conversion finishes before the call starts, so an error while writing the task to JSON means
    // no request was made.
    co_await saveTaskTransportJson(_taskTransportJson(task));
}

QCoro::Task<JsonList> ServerApiClient::getAllTaskObjects() const {
    JsonList tasks = co_await _sendForList(_request("GET", kTasks), "tasks");
    // Applied to each entry, so callers of the raw form see the same "agents" list as callers of
    // getAllTasks.
    for (Json& t : tasks) t = _normalizeTaskTransportJson(t);
    co_return tasks;
}

QCoro::Task<std::optional<Json>> ServerApiClient::getTaskObject(QString id, Timeout timeout) const {
    std::optional<Json> task = co_await _sendForObjectOr404(_request("GET", taskPath(id), timeout));
    // Runs only for a found task; a 404 stays empty.
    if (task) task = _normalizeTaskTransportJson(*task);
    co_return task;
}

QCoro::Task<void> ServerApiClient::saveTaskTransportJson(Json transport) const {
    // A task may carry its model key, its tool servers' parameters, remote servers' keys and delivery
    // passwords in plain text; one that carries none goes over plain http as well.
    _requireSecretsMayGo(transport);
    // A transport object without an id throws here, before any request is built, since the id is
    // needed for the update path.
    const QString id = mcp_core::json::requiredText(transport, "id");
    // Both requests are built before the first one goes out; the body is the same bytes.
    Request update = _request("PUT", taskPath(id), transport);
    Request create = _request("POST", kTasks, transport);
    // Both requests hold the same key, so one copy serves to mask whichever answer comes last.
    const QString secret = update.secret;
    Answer a = co_await _send(std::move(update));
    // Update first, create only on 404. PUT 404 followed by POST 201 is a success; PUT 500 throws
    // without trying POST. The status checked below is that of the last request sent.
    if (a.status == 404) a = co_await _send(std::move(create));
    _checkStatus(a, secret);
}

QCoro::Task<void> ServerApiClient::deleteTask(QString id) const {
    co_await _sendForNothing(_request("DELETE", taskPath(id)));
}

QCoro::Task<void> ServerApiClient::toggleTask(QString id, bool enabled) const {
    // Sends just {"enabled":true} or {"enabled":false}, not the whole task.
    co_await _sendForNothing(_request("PUT", taskPath(id), obj().add("enabled", enabled).json()));
}

QCoro::Task<QString> ServerApiClient::runTask(QString id) const {
    Json answer = co_await _sendForObject(_request("POST", taskPath(id, "/run")));
    // An empty result means the server accepted the run but named no run id; a refused run throws
    // instead.
    co_return mcp_core::json::optionalText(answer, "run_id").value_or(QString());
}

QCoro::Task<bool> ServerApiClient::getTaskRunStatus(QString id) const {
    Request r = _request("GET", taskPath(id, "/run-status"), Timeout(10000));
    std::optional<Json> answer = co_await _sendForObjectOr404(std::move(r));
    // An unknown task counts as not running. So does an answer whose "running" is missing or not a
    // real boolean, such as 1, while other failing statuses throw.
    if (!answer) co_return false;
    auto it = answer->find("running");
    co_return it != answer->end() && it->is_boolean() && it->get<bool>();
}

QCoro::Task<void> ServerApiClient::cancelTask(QString id, Timeout timeout) const {
    co_await _sendForNothing(_request("POST", taskPath(id, "/cancel"), timeout));
}

QCoro::Task<std::optional<Json>> ServerApiClient::getTaskOutput(QString id) const {
    Request r = _request("GET", taskPath(id, "/output"), Timeout(15000));
    // Returns the server's object unread; empty stands for 404 only.
    co_return co_await _sendForObjectOr404(std::move(r));
}

QCoro::Task<std::optional<Json>> ServerApiClient::getTaskExecutionLogs(QString id, Timeout timeout) const {
    co_return co_await _sendForObjectOr404(_request("GET", taskPath(id, "/execution-logs"), timeout));
}

QCoro::Task<std::optional<Json>> ServerApiClient::getTaskOutputFiles(QString id, Timeout timeout) const {
    co_return co_await _sendForObjectOr404(_request("GET", taskPath(id, "/output-files"), timeout));
}

QCoro::Task<QByteArray> ServerApiClient::downloadTaskOutputFile(QString taskId, QString runFolder,
                                                                QString filePath) const {
    // Folder and file are each encoded as one path step, so "sub/a.txt" is sent as "sub%2Fa.txt".
    // An empty name or ".." throws before anything is sent.
    Request r =
        _request("GET", taskPath(taskId, "/output/") + _segment(runFolder) + QLatin1Char('/') + _segment(filePath));
    const QString secret = r.secret;
    Answer a = co_await _send(std::move(r));
    // These two statuses get fixed texts and must be tested before _checkStatus, which would use
    // the server's wording.
    if (a.status == 404) throw ApiException(404, QStringLiteral("File not found: ") + filePath);
    if (a.status == 400) throw ApiException(400, QStringLiteral("Invalid filename"));
    _checkStatus(a, secret);
    // The bytes are handed over as received, without JSON decoding.
    co_return a.body;
}

// ---------------------------------------------------------------------------
// Synchronised libraries

QCoro::Task<JsonList> ServerApiClient::getJsTools() const {
    co_return co_await _sendForList(_request("GET", QStringLiteral("/api/v1/sync/js_tools")), "tools");
}

QCoro::Task<Json> ServerApiClient::syncJsTools(JsonList tools) const {
    // The list is wrapped as one JSON array so that a single check covers all its entries, and it
    // comes before the request is built. The other sync calls keep the same order.
    _requireSecretsMayGo(Json(tools));
    // Allows 60 seconds, since the whole library travels in one request.
    Request r = _request("POST", QStringLiteral("/api/v1/sync/js_tools"), obj().add("tools", Json(tools)).json(),
                         Timeout(60000));
    co_return co_await _sendForObject(std::move(r));
}

QCoro::Task<JsonList> ServerApiClient::getPyTools() const {
    co_return co_await _sendForList(_request("GET", QStringLiteral("/api/v1/sync/py_tools")), "tools");
}

QCoro::Task<Json> ServerApiClient::syncPyTools(JsonList tools) const {
    _requireSecretsMayGo(Json(tools));
    Request r = _request("POST", QStringLiteral("/api/v1/sync/py_tools"), obj().add("tools", Json(tools)).json(),
                         Timeout(60000));
    // The server's report object is passed on unread. A 2xx answer without a JSON object counts as
    // a failure here.
    co_return co_await _sendForObject(std::move(r));
}

QCoro::Task<JsonList> ServerApiClient::getShellScripts() const {
    co_return co_await _sendForList(_request("GET", QStringLiteral("/api/v1/sync/ssh_scripts")), "scripts");
}

QCoro::Task<Json> ServerApiClient::syncShellScripts(JsonList scripts) const {
    // A script may carry its SSH password in plain text.
    _requireSecretsMayGo(Json(scripts));
    Request r = _request("POST", QStringLiteral("/api/v1/sync/ssh_scripts"), obj().add("scripts", Json(scripts)).json(),
                         Timeout(60000));
    co_return co_await _sendForObject(std::move(r));
}

QCoro::Task<Json> ServerApiClient::syncTasks(JsonList tasks) const {
    // Checked on the list as given. Normalising below only repeats content already in a task, so
    // it brings in nothing unchecked.
    _requireSecretsMayGo(Json(tasks));
    Json list = Json::array();
    // Each task gets the same repair as on reading, so the server also finds a filled "executors"
    // list under "agents".
    for (const Json& t : tasks) list.push_back(_normalizeTaskTransportJson(t));
    Request r = _request("POST", QStringLiteral("/api/v1/sync/tasks"), obj().add("tasks", list).json(), Timeout(60000));
    co_return co_await _sendForObject(std::move(r));
}

// ---------------------------------------------------------------------------
// Scheduler log

namespace {
// Gives "limit=100&offset=0", the first page only; later entries are not fetched by this client.
QString limitOffsetQuery() {
    QueryItems q = query1("limit", "100");
    q.emplace_back("offset", "0");
    return ServerApiClient::_query(q);
}
} // namespace

QCoro::Task<Json> ServerApiClient::getSchedulerLog(Timeout timeout) const {
    co_return co_await _sendForObject(
        _request("GET", QStringLiteral("/api/v1/scheduler/log"), timeout, limitOffsetQuery()));
}

// ---------------------------------------------------------------------------
// Skills: usage hints

QCoro::Task<JsonList> ServerApiClient::getAllSkills() const {
    co_return co_await _sendForList(_request("GET", QStringLiteral("/api/v1/skills")), "skills");
}

QCoro::Task<void> ServerApiClient::saveSkill(Json hint) const {
    // The path carries no id, so the hint itself has to say which entry it is.
    co_await _sendForNothing(_request("PUT", QStringLiteral("/api/v1/skills"), hint));
}

QCoro::Task<void> ServerApiClient::deleteSkill(QString id) const {
    co_await _sendForNothing(_request("DELETE", QStringLiteral("/api/v1/skills/") + _segment(id)));
}

QCoro::Task<Json> ServerApiClient::buildServerSkills(bool addMissingOnly, BuildSkillsOptions options) const {
    // The three flags are sent even when false, while the two filters below appear only when set.
    // An empty filter text is sent as it is here, unlike the index calls, which drop it.
    Json body = obj()
                    .add("add_missing_only", addMissingOnly)
                    .add("clear_before_build", options.clearBeforeBuild)
                    .add("clear_custom", options.clearCustom)
                    .json();
    if (options.toolName) body["tool_name"] = mcp_core::json::text(*options.toolName);
    if (options.mcpType) body["mcp_type"] = mcp_core::json::text(*options.mcpType);
    co_return co_await _sendForObject(_request("POST", QStringLiteral("/api/v1/skills/build"), body));
}

QCoro::Task<Json> ServerApiClient::getServerSkillsBuildStatus() const {
    // Uses a short limit of 8 seconds, as this only asks for the state of a build.
    Request r = _request("GET", QStringLiteral("/api/v1/skills/build/status"), Timeout(8000));
    co_return co_await _sendForObject(std::move(r));
}

// ---------------------------------------------------------------------------
// Skill definitions

QCoro::Task<JsonList> ServerApiClient::getAllSkillDefs() const {
    // This answer is a bare array and not an object with a list member, so the steps of
    // _sendForList are written out here.
    Request r = _request("GET", QStringLiteral("/api/v1/skill-defs"));
    const QString secret = r.secret;
    Answer a = co_await _send(std::move(r));
    _checkStatus(a, secret);
    Json v = decodeBody(a.body);
    // A body of another kind reads as no definitions, but inside an array an entry that is not an
    // object throws.
    if (!v.is_array()) co_return JsonList{};
    co_return strictObjectList(v, "the skill definitions");
}

QCoro::Task<std::optional<Json>> ServerApiClient::getSkillDef(QString id) const {
    Request r = _request("GET", QStringLiteral("/api/v1/skill-defs/") + _segment(id));
    const QString secret = r.secret;
    Answer a = co_await _send(std::move(r));
    _checkStatus(a, secret);
    Json v = decodeBody(a.body);
    // Empty means a successful answer that was not an object, such as null. A 404 throws
    // ApiException here, unlike in getTaskObject.
    if (!v.is_object()) co_return std::nullopt;
    co_return v;
}

QCoro::Task<void> ServerApiClient::saveSkillDef(Json skill) const {
    // The kind is checked first because the id is looked up in the object next.
    mcp_core::json::requireObject(skill, "skill definition");
    const std::optional<QString> id = mcp_core::json::optionalText(skill, "id"); // another kind throws here
    // A definition with an id updates that entry by PUT; one without an id is created by POST.
    // There is no fallback from one to the other, unlike in saving a task.
    Request r = id ? _request("PUT", QStringLiteral("/api/v1/skill-defs/") + _segment(*id), skill)
                   : _request("POST", QStringLiteral("/api/v1/skill-defs"), skill);
    co_await _sendForNothing(std::move(r));
}

QCoro::Task<void> ServerApiClient::deleteSkillDef(QString id) const {
    co_await _sendForNothing(_request("DELETE", QStringLiteral("/api/v1/skill-defs/") + _segment(id)));
}

// ---------------------------------------------------------------------------
// Sub-agent definitions

QCoro::Task<JsonList> ServerApiClient::getAllSubagents() const {
    co_return co_await _sendForList(_request("GET", QStringLiteral("/api/v1/subagents")), "subagents");
}

QCoro::Task<void> ServerApiClient::saveSubagent(Json definition) const {
    co_await _sendForNothing(_request("POST", QStringLiteral("/api/v1/subagents"), definition));
}

QCoro::Task<void> ServerApiClient::deleteSubagent(QString key) const {
    co_await _sendForNothing(_request("DELETE", QStringLiteral("/api/v1/subagents/") + _segment(key)));
}

QCoro::Task<std::int64_t> ServerApiClient::seedSampleSubagents() const {
    Json answer = co_await _sendForObject(_request("POST", QStringLiteral("/api/v1/subagents/sample")));
    const Json* added = mcp_core::json::find(answer, "added");
    // No "added" member counts as nothing added.
    if (!added) co_return 0;
    if (added->is_number_integer()) co_return mcp_core::json::asInteger(*added, "added");
    // Accepts a count sent as a real number and cuts the fraction: 3.0 gives 3 and 3.7 also gives
    // 3.
    co_return static_cast<std::int64_t>(std::trunc(mcp_core::json::asReal(*added, "added")));
}

// ---------------------------------------------------------------------------
// Python tools on the server

QCoro::Task<Json> ServerApiClient::runPyTool(QString id, Json args) const {
    // The server is given 60 seconds for the tool and the client waits 70, which leaves ten
    // seconds for the answer to arrive. Raise both together.
    Request r = _request("POST", QStringLiteral("/api/v1/py_tools/") + _segment(id) + "/run",
                         obj().add("args", args).add("timeoutSeconds", 60).json(), Timeout(70000));
    // The status is not checked, so a failed run comes back as the server's own object and the
    // caller must look inside it.
    co_return co_await _sendUnchecked(std::move(r));
}

QCoro::Task<Json> ServerApiClient::initPyTool(QString id) const {
    // Waits up to six minutes, much longer than a run, and also returns the object whatever the
    // status is.
    Request r = _request("POST", QStringLiteral("/api/v1/py_tools/") + _segment(id) + "/init", Timeout(360000));
    co_return co_await _sendUnchecked(std::move(r));
}

// ---------------------------------------------------------------------------
// Tool servers on the server

namespace {
// Encodes only the id; a caller that puts another name into the tail has to encode it first, as
// callMcpServerTool does.
QString mcpServerPath(const QString& id, const QString& tail) {
    return QStringLiteral("/api/v1/mcp/servers/") + ServerApiClient::_segment(id) + tail;
}
} // namespace

QCoro::Task<Json> ServerApiClient::startMcpServer(QString id, std::optional<Json> initParams) const {
    // The request always carries an object, {} when there are no parameters to pass. Parameters of
    // another kind are treated as not given.
    Json body = Json::object();
    if (initParams && initParams->is_object() && !initParams->empty()) {
        // Needed only on this branch, because otherwise the body is empty.
        _requireSecretsMayGo(*initParams);
        body["initParams"] = *initParams;
    }
    co_return co_await _sendForObject(_request("POST", mcpServerPath(id, "/start"), body));
}

QCoro::Task<void> ServerApiClient::stopMcpServer(QString id) const {
    co_await _sendForNothing(_request("POST", mcpServerPath(id, "/stop")));
}

QCoro::Task<JsonList> ServerApiClient::getMcpServerTools(QString id) const {
    co_return co_await _sendForList(_request("GET", mcpServerPath(id, "/tools")), "tools");
}

QCoro::Task<Json> ServerApiClient::callMcpServerTool(QString id, QString toolName, Json arguments) const {
    // The tool name goes through _segment as well, so "a/b" stays one step between "/tools/" and
    // "/call". The wait is 90 seconds.
    Request r = _request("POST", mcpServerPath(id, "/tools/" + _segment(toolName) + "/call"),
                         obj().add("arguments", arguments).json(), Timeout(90000));
    co_return co_await _sendForObject(std::move(r));
}

// ---------------------------------------------------------------------------
// Tool-server registry

namespace {
const QString kRegistry = QStringLiteral("/api/v1/mcp/registry");
}

QCoro::Task<JsonList> ServerApiClient::listRegistryServers() const {
    Json answer = co_await _sendForObject(_request("GET", kRegistry));
    // Strict on purpose of the last argument: an entry that is not an object throws, where
    // _sendForList would drop it and return a shorter list.
    co_return objectEntries(answer, "servers", true);
}

QCoro::Task<Json> ServerApiClient::installRegistryServer(Json definition) const {
    // Checks the whole definition before the request is built and before the long wait of up to
    // six minutes.
    _requireSecretsMayGo(definition);
    Request r = _request("POST", kRegistry, definition, Timeout(360000));
    // Because the status is not checked, an install that failed with a JSON object is returned and
    // not thrown.
    co_return co_await _sendUnchecked(std::move(r));
}

QCoro::Task<Json> ServerApiClient::updateRegistryServer(QString id, std::optional<Json> envVars,
                                                        std::optional<bool> isActive) const {
    // Only the given fields are sent, so an unset one is not mentioned to the server. With neither
    // set the body is {}.
    Json body = Json::object();
    if (envVars) body["env_vars"] = *envVars;
    if (isActive) body["is_active"] = *isActive;
    // Runs after the body is filled; any earlier it would look at an empty object and let the
    // variables through.
    _requireSecretsMayGo(body);
    co_return co_await _sendForObject(_request("PUT", kRegistry + QLatin1Char('/') + _segment(id), body));
}

QCoro::Task<void> ServerApiClient::removeRegistryServer(QString id) const {
    co_await _sendForNothing(_request("DELETE", kRegistry + QLatin1Char('/') + _segment(id)));
}

QCoro::Task<Json> ServerApiClient::testRegistryServer(QString id) const {
    Request r = _request("POST", kRegistry + QLatin1Char('/') + _segment(id) + "/test", Timeout(60000));
    co_return co_await _sendForObject(std::move(r));
}

// ---------------------------------------------------------------------------
// Settings

QCoro::Task<Json> ServerApiClient::getLlmSettings(Timeout timeout) const {
    // validateAuthorization relies on this call throwing for any status outside 2xx, so that
    // behaviour must stay.
    co_return co_await _sendForObject(_request("GET", QStringLiteral("/api/v1/settings/llm"), timeout));
}

QCoro::Task<void> ServerApiClient::putLlmSettings(Json settings) const {
    // Must stay ahead of the send, like in the other two settings writers; a refusal throws and
    // leaves the server's settings untouched.
    _requireSecretsMayGo(settings);
    co_await _sendForNothing(_request("PUT", QStringLiteral("/api/v1/settings/llm"), settings));
}

QCoro::Task<Json> ServerApiClient::getDataSourcesSettings(Timeout timeout) const {
    co_return co_await _sendForObject(_request("GET", QStringLiteral("/api/v1/settings/data-sources"), timeout));
}

QCoro::Task<void> ServerApiClient::putDataSourcesSettings(Json settings) const {
    _requireSecretsMayGo(settings);
    co_await _sendForNothing(_request("PUT", QStringLiteral("/api/v1/settings/data-sources"), settings));
}

QCoro::Task<Json> ServerApiClient::getExternalToolsSettings(Timeout timeout) const {
    co_return co_await _sendForObject(_request("GET", QStringLiteral("/api/v1/settings/external-tools"), timeout));
}

QCoro::Task<void> ServerApiClient::putExternalToolsSettings(Json settings) const {
    // The catalogue's source and address hold no secret; the server list and the catalogue key may.
    _requireSecretsMayGo(settings);
    co_await _sendForNothing(_request("PUT", QStringLiteral("/api/v1/settings/external-tools"), settings));
}

// ---------------------------------------------------------------------------
// Document index

namespace {
const QString kDocIndex = QStringLiteral("/api/v1/index/document");
const QString kWebIndex = QStringLiteral("/api/v1/index/website");

// Shared by both index searches, which differ in the name of the filter key: "file_type" for
// documents and "domain" for websites.
Json searchBody(const QString& query, const char* filterKey, const std::optional<QString>& filter, int limit,
                const QString& searchMode) {
    Json body = obj().add("query", txt(query)).json();
    // Without a filter the key is missing, and the body holds just query, limit and search_mode.
    if (auto f = given(filter)) body[filterKey] = mcp_core::json::text(*f);
    body["limit"] = limit;
    body["search_mode"] = mcp_core::json::text(searchMode);
    return body;
}
} // namespace

QCoro::Task<Json> ServerApiClient::startDocumentIndex(QString fileTypes, QString rootPaths) const {
    // Both parameters are plain texts and the file types come first in the signature, so swapped
    // arguments would still compile.
    co_return co_await _sendForObject(
        _request("POST", kDocIndex + "/start",
                 obj().add("root_paths", txt(rootPaths)).add("file_types", txt(fileTypes)).json()));
}

QCoro::Task<void> ServerApiClient::stopDocumentIndex() const {
    // Sent without a body; _send then passes empty bytes.
    co_await _sendForNothing(_request("POST", kDocIndex + "/stop"));
}

QCoro::Task<Json> ServerApiClient::getDocumentIndexStatus() const {
    co_return co_await _sendForObject(_request("GET", kDocIndex + "/status"));
}

QCoro::Task<Json> ServerApiClient::listDocumentIndexEntries(std::optional<QString> fileType, int limit) const {
    QueryItems q = query1("limit", QString::number(limit));
    // An unset or empty type leaves the query at its limit alone, for example "limit=50".
    if (auto f = given(fileType)) q.emplace_back("file_type", *f);
    co_return co_await _sendForObject(_request("GET", kDocIndex + "/list", kDefaultTimeout, _query(q)));
}

QCoro::Task<Json> ServerApiClient::getDocumentIndexEntry(QString filePath) const {
    // The file path travels as a query value and not as a path step, so its slashes need no place
    // in the URL path.
    co_return co_await _sendForObject(
        _request("GET", kDocIndex + "/entry", kDefaultTimeout, _query(query1("file_path", filePath))));
}

QCoro::Task<Json> ServerApiClient::searchDocumentIndex(std::optional<QString> fileType, int limit, QString query,
                                                       QString searchMode) const {
    co_return co_await _sendForObject(
        _request("POST", kDocIndex + "/search", searchBody(query, "file_type", fileType, limit, searchMode)));
}

QCoro::Task<Json> ServerApiClient::purgeStaleDocumentIndex() const {
    co_return co_await _sendForObject(_request("POST", kDocIndex + "/purge-stale"));
}

// ---------------------------------------------------------------------------
// Website index

QCoro::Task<Json> ServerApiClient::startWebsiteIndex(int maxPages, QString urls) const {
    // The addresses go as one text exactly as given; nothing here splits or checks them.
    co_return co_await _sendForObject(
        _request("POST", kWebIndex + "/start", obj().add("urls", txt(urls)).add("max_pages", maxPages).json()));
}

QCoro::Task<void> ServerApiClient::stopWebsiteIndex() const {
    co_await _sendForNothing(_request("POST", kWebIndex + "/stop"));
}

QCoro::Task<Json> ServerApiClient::getWebsiteIndexStatus() const {
    // Waits up to five minutes, far longer than the document index status, which uses the default
    // limit.
    Request r = _request("GET", kWebIndex + "/status", Timeout(300000));
    co_return co_await _sendForObject(std::move(r));
}

QCoro::Task<Json> ServerApiClient::listWebsiteIndexPages(std::optional<QString> domain, int limit) const {
    QueryItems q = query1("limit", QString::number(limit));
    // Works like the file type filter above: with limit 20 and domain "a.b" the query is
    // "limit=20&domain=a.b".
    if (auto d = given(domain)) q.emplace_back("domain", *d);
    co_return co_await _sendForObject(_request("GET", kWebIndex + "/pages", kDefaultTimeout, _query(q)));
}

QCoro::Task<Json> ServerApiClient::getWebsiteIndexPage(QString url) const {
    // The page address is itself encoded as a query value, so its own "?" and "&" do not mix with
    // those of this request.
    co_return co_await _sendForObject(
        _request("GET", kWebIndex + "/page", kDefaultTimeout, _query(query1("url", url))));
}

QCoro::Task<Json> ServerApiClient::searchWebsiteIndex(std::optional<QString> domain, int limit, QString query,
                                                      QString searchMode) const {
    co_return co_await _sendForObject(
        _request("POST", kWebIndex + "/search", searchBody(query, "domain", domain, limit, searchMode)));
}

QCoro::Task<Json> ServerApiClient::purgeStaleWebsiteIndex() const {
    co_return co_await _sendForObject(_request("POST", kWebIndex + "/purge-stale"));
}

// ---------------------------------------------------------------------------
// On-device models on the server

namespace {
const QString kModels = QStringLiteral("/api/v1/models");
}

QCoro::Task<JsonList> ServerApiClient::listServerModelFiles() const {
    co_return co_await _sendForList(_request("GET", kModels + "/files"), "files");
}

QCoro::Task<void> ServerApiClient::deleteServerModelFile(QString fileName) const {
    // The file name is one encoded path step, so a name with a slash cannot reach into another
    // path.
    co_await _sendForNothing(_request("DELETE", kModels + "/files/" + _segment(fileName)));
}

QCoro::Task<JsonList> ServerApiClient::getServerCustomModels() const {
    co_return co_await _sendForList(_request("GET", kModels + "/custom"), "models");
}

QCoro::Task<void> ServerApiClient::saveServerCustomModels(JsonList models) const {
    // Sends the list in one body; an empty list goes out as {"models":[]}.
    Request r = _request("POST", kModels + "/custom", obj().add("models", Json(models)).json());
    co_await _sendForNothing(std::move(r));
}

QCoro::Task<Json> ServerApiClient::startServerModelDownload(QString displayName, QString fileName,
                                                            std::optional<std::int64_t> sizeBytes, QString url) const {
    Json body = obj().add("url", txt(url)).add("filename", txt(fileName)).json();
    // The name and size are optional extras: an empty name is left out, and so is a size that is
    // unset, zero or negative.
    if (!displayName.isEmpty()) body["display_name"] = mcp_core::json::text(displayName);
    if (sizeBytes && *sizeBytes > 0) body["size_bytes"] = *sizeBytes;
    co_return co_await _sendForObject(_request("POST", kModels + "/downloads", body));
}

QCoro::Task<Json> ServerApiClient::getServerModelDownloadJob(QString jobId) const {
    co_return co_await _sendForObject(_request("GET", kModels + "/downloads/" + _segment(jobId)));
}

QCoro::Task<Json> ServerApiClient::cancelServerModelDownload(QString jobId) const {
    // Works on the job id, not the file name, and returns the server's object for that job.
    co_return co_await _sendForObject(_request("POST", kModels + "/downloads/" + _segment(jobId) + "/cancel"));
}

QCoro::Task<Json> ServerApiClient::getServerGpuCapabilities() const {
    co_return co_await _sendForObject(_request("GET", kModels + "/gpu"));
}

QCoro::Task<Json> ServerApiClient::getServerLoadedModel() const {
    co_return co_await _sendForObject(_request("GET", kModels + "/loaded"));
}

QCoro::Task<Json> ServerApiClient::loadServerModel(QString fileName, int gpuLayers) const {
    // The key "gpuLayers" is camel case while most bodies here use snake case. Keys are part of
    // what the server reads, so they must not be changed for the sake of style.
    co_return co_await _sendForObject(
        _request("POST", kModels + "/load", obj().add("filename", txt(fileName)).add("gpuLayers", gpuLayers).json()));
}

QCoro::Task<Json> ServerApiClient::unloadServerModel() const {
    co_return co_await _sendForObject(_request("POST", kModels + "/unload"));
}

} // namespace norbrel_api
