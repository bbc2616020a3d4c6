#include "norbrel/mcp/servers/github_mcp_bridge_server.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"
#include "norbrel/services/scripts/github_mcp_runtime_service.h"
#include "norbrel/services/scripts/stdio_mcp_client.h"
#include "norbrel/utils/app_logger.h"

#include <QProcess>

#include <algorithm>
#include <utility>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;
namespace json = mcp_core::json;
using mcp_core::Json;

namespace {

Json emptyObjectSchema() { return Json{{"type", "object"}, {"properties", Json::object()}}; }

// One entry of a tools/list answer; none for an entry that is no usable tool.
std::optional<McpToolDescriptor> descriptorOf(const Json& item, QString& why) {
    const Json* name = json::find(item, "name");
    if (!name || !name->is_string()) {
        why = u"a tool without a name text: "_s + json::dump(item).left(200);
        return std::nullopt;
    }
    McpToolDescriptor tool;
    tool.name = mcp_core::toQ(name->get<std::string>());
    const Json* description = json::find(item, "description");
    if (description && description->is_string()) tool.description = mcp_core::toQ(description->get<std::string>());
    const Json* schema = json::find(item, "inputSchema");
    if (!schema) {
        tool.inputSchema = emptyObjectSchema();
    } else if (schema->is_object()) {
        tool.inputSchema = *schema;
    } else {
        why = u"tool \""_s + tool.name + u"\" has an input schema that is no object"_s;
        return std::nullopt;
    }
    return tool;
}

} // namespace

GithubMcpBridgeServer::GithubMcpBridgeServer(norbrel_api::GithubMcpServerDefinition definition, int timeoutSeconds)
    : _definition(std::move(definition)), _timeoutSeconds(timeoutSeconds) {}

GithubMcpBridgeServer::~GithubMcpBridgeServer() = default; // an undisposed client kills its group when it goes

QString GithubMcpBridgeServer::type() const { return u"gh_mcp_"_s + _definition.id(); }
QString GithubMcpBridgeServer::displayName() const { return _definition.displayName(); }
QString GithubMcpBridgeServer::description() const { return _definition.description(); }
QString GithubMcpBridgeServer::iconName() const { return _iconForCategory(_definition.category()); }

QString GithubMcpBridgeServer::_iconForCategory(const QString& category) {
    if (category == u"files"_s) return u"folder_open"_s;
    if (category == u"databases"_s) return u"storage"_s;
    if (category == u"web"_s) return u"language"_s;
    if (category == u"productivity"_s) return u"work"_s;
    return u"extension"_s;
}

Json GithubMcpBridgeServer::initParamSchema() const {
    Json timeout = Json::object();
    timeout["type"] = "integer";
    timeout["description"] = "Per-call timeout in seconds.";
    timeout["default"] = kDefaultTimeoutSeconds;
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = Json{{"timeoutSeconds", std::move(timeout)}};
    schema["required"] = Json::array();
    return schema;
}

Json GithubMcpBridgeServer::defaultInitParams() const { return Json{{"timeoutSeconds", kDefaultTimeoutSeconds}}; }

QString GithubMcpBridgeServer::defaultSystemPrompt() const {
    return u"You have access to the \""_s + _definition.displayName() +
           u"\" MCP server. Call tools/list first if you are unsure which tools are available. Follow each tool's "
           "input schema precisely."_s;
}

qint64 GithubMcpBridgeServer::processId() const { return _client ? _client->processId() : 0; }

QString GithubMcpBridgeServer::prefixed(const QString& message) const {
    return u"[GhMcpBridge:"_s + _definition.name() + u"] "_s + message;
}

std::chrono::milliseconds GithubMcpBridgeServer::limit() const { return std::chrono::seconds(_timeoutSeconds); }

QCoro::Task<void> GithubMcpBridgeServer::initialize(Json params) {
    // Only a failed start fails the bridge: a limit that is no positive integer counts as absent.
    const Json* timeout = params.is_object() ? json::find(params, "timeoutSeconds") : nullptr;
    _timeoutSeconds = timeout && timeout->is_number_integer() && timeout->get<std::int64_t>() > 0
                          ? static_cast<int>(std::min<std::int64_t>(timeout->get<std::int64_t>(), 24 * 3600))
                          : kDefaultTimeoutSeconds;

    // A second initialize starts over with a process of its own.
    if (auto previous = std::exchange(_client, nullptr)) {
        _initialized = false;
        co_await previous->dispose();
    }

    log.info(prefixed(u"Launching process…"_s));
    auto launching = GithubMcpRuntimeService::instance().launch(_definition);
    std::unique_ptr<QProcess> process = co_await std::move(launching);
    const auto client = StdioMcpClient::create(std::move(process));
    _client = client;

    try {
        // Named tasks: g++ 12 destroys temporaries of an awaited expression twice.
        auto handshake = client->request(u"initialize"_s, StdioMcpClient::initializeParams(), limit());
        const Json answer = co_await std::move(handshake);
        if (const Json* error = json::find(answer, "error"))
            log.info(prefixed(u"initialize error: "_s + json::dump(*error)));
        auto notified = client->notify();
        co_await std::move(notified);
    } catch (const std::exception& e) {
        log.info(prefixed(u"initialize handshake failed: "_s + mcp_core::errorText(e)));
    }
    if (_client != client) co_return; // disposed meanwhile

    co_await _refreshTools();
    if (_client != client) co_return;
    _initialized = true;
    log.info(prefixed(u"Ready with "_s + QString::number(_tools.size()) + u" tools"_s));
}

QCoro::Task<void> GithubMcpBridgeServer::_refreshTools() {
    const auto client = _client;
    std::vector<McpToolDescriptor> tools;
    try {
        if (!client) throw std::runtime_error("stdio is not connected");
        auto listing = client->request(u"tools/list"_s, std::nullopt, limit());
        const Json answer = co_await std::move(listing);
        const Json* result = json::find(answer, "result");
        const Json* listed = result && result->is_object() ? json::find(*result, "tools") : nullptr;
        if (listed && !listed->is_array()) throw std::runtime_error("\"tools\" is not a list");
        if (listed) {
            for (const Json& item : *listed) {
                if (!item.is_object()) continue;
                QString why;
                // One bad entry costs itself only.
                if (auto tool = descriptorOf(item, why)) tools.push_back(std::move(*tool));
                else log.info(prefixed(u"tools/list: skipped "_s + why));
            }
        }
    } catch (const std::exception& e) {
        log.info(prefixed(u"tools/list failed: "_s + mcp_core::errorText(e)));
        tools.clear();
    }
    if (_client == client) _tools = std::move(tools);
}

QCoro::Task<Json> GithubMcpBridgeServer::executeTool(QString toolName, Json arguments) {
    const auto client = _client;
    if (!_initialized || !client)
        throw mcp_core::NamedError("Bad state",
                                   (u"GithubMcpBridgeServer not initialized: "_s + _definition.name()).toStdString());
    log.info(prefixed(u"tools/call "_s + toolName));

    Json params = Json::object();
    params["name"] = mcp_core::toStd(toolName);
    params["arguments"] = arguments.is_null() ? Json::object() : std::move(arguments);
    auto calling = client->request(u"tools/call"_s, std::move(params), limit());
    const Json answer = co_await std::move(calling);

    if (const Json* error = json::find(answer, "error")) {
        const Json* code = error->is_object() ? json::find(*error, "code") : nullptr;
        const Json* message = error->is_object() ? json::find(*error, "message") : nullptr;
        auto textOf = [](const Json* v) {
            if (!v || v->is_null()) return u"null"_s;
            return v->is_string() ? mcp_core::toQ(v->get<std::string>()) : json::dump(*v);
        };
        throw GhMcpRuntimeError(u"Tool \""_s + toolName + u"\" error ("_s + textOf(code) + u"): "_s + textOf(message));
    }

    const Json* found = json::find(answer, "result");
    const Json result = found && found->is_object() ? *found : Json::object();
    const Json* content = json::find(result, "content");
    if (content && content->is_array() && !content->empty()) {
        Json map = Json::object();
        map["content"] = *content;
        const Json* isError = json::find(result, "isError");
        if (isError && isError->is_boolean() && isError->get<bool>()) map["isError"] = true;
        co_return map;
    }
    if (result.empty()) co_return Json{{"result", "done"}};
    co_return result;
}

QCoro::Task<void> GithubMcpBridgeServer::dispose() {
    const auto client = std::exchange(_client, nullptr);
    _initialized = false;
    if (client) co_await client->dispose();
    log.info(prefixed(u"Disposed"_s));
}

} // namespace norbrel
