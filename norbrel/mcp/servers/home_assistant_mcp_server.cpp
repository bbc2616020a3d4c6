/*
 * Turns tool calls into requests to the REST API of one Home Assistant installation and answers
 * with JSON maps, an error map standing in for most failures. `initialize` settles the base URL
 * and token that the requests use, so it has to run before `executeTool`, which refuses calls
 * while either is empty and otherwise hands the arguments to one handler per tool. The handlers go
 * through `_get` and `_post`, and pass answers of an unwanted status to `_handleError`. The entity
 * list is cached between calls; `initialize` and a control call both invalidate it.
 */
#include "norbrel/mcp/servers/home_assistant_mcp_server.h"

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/lenient_read.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel/utils/app_logger.h"

#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;
namespace json = mcp_core::json;
using mcp_core::HttpResponse;
using mcp_core::Json;

namespace {

const QString kTag = u"[HA MCP] "_s;
// 300 seconds in microseconds, the unit of `microsSinceEpoch()` that the cache age is computed in.
constexpr std::int64_t kCacheMicros = 300LL * 1000 * 1000;

// The shape of a failed call: a map with the single key "error". The tool handlers return it in
// place of a result, so a caller tells failure from success by that key.
Json errorMap(const QString& text) { return Json{{"error", json::text(text)}}; }

QString trim(const QString& s) { return mcp_core::trimWhitespace(s); }

QString withoutTrailingSlashes(QString url) {
    while (url.endsWith(u'/')) url.chop(1);
    return url;
}

// Two base URLs name one installation: equal once trailing "/" are gone, the
// host compared without case (QUrl lower-cases it).
bool sameInstallation(const QString& a, const QString& b) {
    // An empty URL matches nothing, not even another empty one, so a missing setting can't count
    // as the same installation.
    if (a.isEmpty() || b.isEmpty()) return false;
    const QUrl ua(withoutTrailingSlashes(a));
    const QUrl ub(withoutTrailingSlashes(b));
    return ua.isValid() && ua.adjusted(QUrl::StripTrailingSlash) == ub.adjusted(QUrl::StripTrailingSlash);
}

// One path segment or query value: a well-formed id passes unchanged.
QString encoded(const QString& piece) { return QString::fromLatin1(QUrl::toPercentEncoding(piece)); }

// A value that would make a path segment walk up or stay put.
bool isDotSegment(const QString& piece) { return piece == u"."_s || piece == u".."_s; }

// A text-valued field, lower-cased; "" when absent or not text.
QString lowerText(const Json* v) { return v && v->is_string() ? json::asText(*v).toLower() : QString(); }

// Gives JSON null for a missing key and also when `obj` is no object, so result maps keep the same
// keys whatever the answer contained.
Json fieldOrNull(const Json& obj, const char* key) {
    const Json* v = obj.is_object() ? json::find(obj, key) : nullptr;
    return v ? *v : Json(nullptr);
}

Json stringProperty(const char* description) { return Json{{"type", "string"}, {"description", description}}; }

// Builds the schema envelope shared by the tools. `properties` must be a JSON object and
// `required` a JSON array, since both are placed in the schema as given.
McpToolDescriptor descriptor(const QString& name, const QString& description, Json properties, Json required) {
    McpToolDescriptor d;
    d.name = name;
    d.description = description;
    d.inputSchema = Json{{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
    return d;
}

// The entity id of a call, trimmed; nullopt when it is missing, empty or only dots.
std::optional<QString> entityIdOf(const Json& arguments) {
    // Trimmed before the tests, so " .. " is refused like "..". Percent-encoding leaves dots as
    // they are, which is why `encoded` alone would not stop such an id from changing the request
    // path.
    const QString id = trim(json::textOr(arguments, "entity_id"));
    if (id.isEmpty() || isDotSegment(id)) return std::nullopt;
    return id;
}

// Answers both a missing id and one made of a dot segment, as `entityIdOf` reports the two alike.
Json entityIdRequired() { return errorMap(u"entity_id is required."_s); }

} // namespace

HomeAssistantMcpServer::HomeAssistantMcpServer() : HomeAssistantMcpServer(Options{}) {}

// The options supply the timeout of each request and the pause before a changed state is read
// back.
HomeAssistantMcpServer::HomeAssistantMcpServer(Options options) : _options(options) {}

QString HomeAssistantMcpServer::type() const { return u"home_assistant"_s; }
QString HomeAssistantMcpServer::displayName() const { return u"Home Assistant"_s; }
QString HomeAssistantMcpServer::description() const {
    return u"Control smart home devices via a local Home Assistant instance. Read states, switch devices, adjust "
           "lights, thermostats, covers and trigger automations — all via the HA REST API."_s;
}
QString HomeAssistantMcpServer::iconName() const { return u"home"_s; }

// The two keys are the ones `initialize` reads; renaming one here means renaming it there and in
// `defaultInitParams`.
Json HomeAssistantMcpServer::initParamSchema() const {
    Json properties = Json::object();
    properties["haBaseUrl"] = stringProperty(
        "Base URL of your Home Assistant instance, e.g. \"http://homeassistant.local:8123\" or "
        "\"https://example.ui.nabu.casa\".");
    properties["haToken"] = Json{{"type", "string"},
                                 {"description",
                                  "Long-lived access token. Create one in HA → Profile → Long-Lived "
                                  "Access Tokens."},
                                 {"sensitive", true}};
    // Both are listed as required, yet `initialize` accepts empty values and tries to fill them
    // from the data-source settings.
    return Json{{"type", "object"}, {"properties", std::move(properties)}, {"required", {"haBaseUrl", "haToken"}}};
}

// Empty texts are what makes `initialize` fall back to the stored settings.
Json HomeAssistantMcpServer::defaultInitParams() const { return Json{{"haBaseUrl", ""}, {"haToken", ""}}; }

// Names the tools and the `serviceData` argument literally, so a change in `tools()` has to be
// carried over into this text.
QString HomeAssistantMcpServer::defaultSystemPrompt() const {
    static const QStringList lines = {
        u"Home Assistant tools allow you to control smart home devices, read sensor states and trigger automations."_s,
        u"USAGE RULES:"_s,
        u"1. Always call list_ha_entities first if you do not know the entity_id of    a device. Filter by domain (light, switch, climate, cover, etc.)."_s,
        u"2. To turn something on/off use control_ha_entity with service \"turn_on\" or    \"turn_off\". For lights you can also pass brightness (0–255) or    color_temp via serviceData."_s,
        u"3. For CLIMATE / THERMOSTAT entities use these domain-specific services:"_s,
        u"   - set_hvac_mode: serviceData {hvac_mode: \"heat\"|\"cool\"|\"heat_cool\"|\"auto\"|\"off\"}"_s,
        u"   - set_temperature CRITICAL RULES:"_s,
        u"     • ALWAYS call get_ha_entity_state first to read the current HVAC mode."_s,
        u"     • If current state is \"heat_cool\": you MUST use        {target_temp_high: <n>, target_temp_low: <n>}.        Using {temperature: <n>} alone in heat_cool mode will ALWAYS fail with HTTP 500."_s,
        u"     • If current state is \"heat\" or \"cool\": use {temperature: <n>}."_s,
        u"   - set_fan_mode: serviceData {fan_mode: \"on\"|\"auto\"}"_s,
        u"   - set_preset_mode: serviceData {preset_mode: \"away\"|\"home\"|\"sleep\"|\"eco\"}"_s,
        u"4. To read a single state use get_ha_entity_state."_s,
        u"5. To trigger an automation use trigger_ha_automation."_s,
        u"6. Always confirm the action you took and the new state to the user."_s,
        u"7. Never expose the access token in your responses."_s,
        u"8. NOTE: Home Assistant's public demo (demo.home-assistant.io) and local demo set-ups have virtual entities that may reject some service calls with HTTP 500. That is a limitation of the demo, not a configuration error."_s};
    return lines.join(u'\n');
}

// The names given here must match the comparisons in `executeTool` exactly; a name known only here
// would be answered with "Unknown tool".
std::vector<McpToolDescriptor> HomeAssistantMcpServer::tools() const {
    std::vector<McpToolDescriptor> list;

    Json listProperties = Json::object();
    listProperties["domain"] = stringProperty("Optional domain filter, e.g. \"light\" or \"switch\".");
    listProperties["area"] = stringProperty("Optional area/room name filter (case-insensitive).");
    listProperties["search"] = stringProperty("Optional free-text search in entity id or friendly name.");
    listProperties["limit"] =
        Json{{"type", "integer"}, {"default", 50}, {"description", "Max number of results (default 50)."}};
    // The empty `required` array lets the tool be called without arguments, which lists the first
    // 50 entities.
    list.push_back(descriptor(u"list_ha_entities"_s,
                              u"List Home Assistant entities. Optionally filter by domain (light, switch, sensor, "
                              "climate, cover, automation, script, media_player, fan, lock, alarm_control_panel)."_s,
                              std::move(listProperties), Json::array()));

    list.push_back(descriptor(u"get_ha_entity_state"_s,
                              u"Get the current state and attributes of a single Home Assistant entity."_s,
                              Json{{"entity_id", stringProperty("Full entity id, e.g. \"light.living_room\".")}},
                              Json::array({"entity_id"})));

    Json controlProperties = Json::object();
    controlProperties["entity_id"] = stringProperty("Entity id, e.g. \"light.bedroom\".");
    controlProperties["service"] =
        stringProperty("Service name without domain, e.g. \"turn_on\", \"turn_off\", \"toggle\".");
    controlProperties["serviceData"] =
        Json{{"type", "object"},
             {"description",
              "Optional extra service data, e.g. {\"brightness\": 200} or {\"temperature\": 21} for climate."}};
    // Kept in a named variable, unlike the other descriptors, because its risk level is changed
    // before it is moved into the list.
    McpToolDescriptor control = descriptor(
        u"control_ha_entity"_s,
        u"Call a Home Assistant service to control a device. Common services: turn_on, turn_off, toggle. For lights: "
        "pass brightness (0-255) or rgb_color in serviceData. For climate/thermostats: use set_hvac_mode "
        "(serviceData: {hvac_mode: \"heat\"|\"cool\"|\"heat_cool\"|\"off\"}). For set_temperature: FIRST check "
        "entity state — if mode is \"heat_cool\" use {target_temp_high: <n>, target_temp_low: <n>}; if mode is "
        "\"heat\" or \"cool\" use {temperature: <n>}. Using {temperature} in heat_cool mode causes HTTP 500. "
        "set_preset_mode (serviceData: {preset_mode: \"away\"|\"home\"|\"sleep\"}). The service domain is derived "
        "automatically from entity_id."_s,
        std::move(controlProperties), Json::array({"entity_id", "service"}));
    // It switches real devices: the playground asks before it runs.
    control.riskLevel = mcp_core::ToolRiskLevel::write;
    list.push_back(std::move(control));

    list.push_back(
        descriptor(u"trigger_ha_automation"_s, u"Trigger a Home Assistant automation by entity_id."_s,
                   Json{{"entity_id", stringProperty("Automation entity id, e.g. \"automation.morning_routine\".")}},
                   Json::array({"entity_id"})));

    Json historyProperties = Json::object();
    historyProperties["entity_id"] = Json{{"type", "string"}};
    // The default and the maximum repeat the values `_getHistory` applies; the limits are enforced
    // there, not by this schema.
    historyProperties["hours"] = Json{{"type", "integer"},
                                      {"default", 6},
                                      {"description", "How many hours of history to retrieve (default 6, max 72)."}};
    list.push_back(descriptor(u"get_ha_history"_s, u"Get state history for an entity over the past N hours."_s,
                              std::move(historyProperties), Json::array({"entity_id"})));
    return list;
}

// Given parameters win over stored ones, and the settings are consulted only when the URL or the
// token is missing. May be called again: it replaces both values and drops the cached entities.
QCoro::Task<void> HomeAssistantMcpServer::initialize(Json params) {
    QString baseUrl = withoutTrailingSlashes(trim(json::textOr(params, "haBaseUrl")));
    QString token = trim(json::textOr(params, "haToken"));
    if (baseUrl.isEmpty() || token.isEmpty()) {
        // Held across the wait: a reset of the process-wide service must not pull it away.
        const std::shared_ptr<DataSourcesSettingsService> settings =
            DataSourcesSettingsService::instance().shared_from_this();
        // The stored values are read only after the load has finished, so an early start does not
        // mistake unloaded settings for empty ones.
        if (!settings->isLoaded()) {
            auto loading = settings->load();
            co_await loading;
        }
        // With no parameters, the stored URL is adopted first, so the comparison below succeeds
        // and the stored token follows. With only a different URL given, the token stays empty and
        // `executeTool` answers that the server is not configured.
        const QString storedUrl = withoutTrailingSlashes(trim(settings->haBaseUrl()));
        if (baseUrl.isEmpty()) baseUrl = storedUrl;
        // The stored token belongs to the stored installation and goes nowhere else.
        if (token.isEmpty() && sameInstallation(baseUrl, storedUrl)) token = trim(settings->haToken());
    }
    _baseUrl = baseUrl;
    _token = token;
    // Cached entities belong to the previous installation or token and must not be listed under
    // the new one.
    _entityCache.clear();
    _cacheTime.reset();
    // The log tells only whether a token is present, not its value.
    log.debug(kTag + u"Initialized baseUrl="_s + _baseUrl + u", token "_s +
              (_token.isEmpty() ? u"missing"_s : u"set"_s));
}

QCoro::Task<Json> HomeAssistantMcpServer::executeTool(QString toolName, Json arguments) {
    // Checked before the tool name, so even an unknown tool gets the configuration message while
    // the URL or token is missing.
    if (_baseUrl.isEmpty() || _token.isEmpty())
        co_return errorMap(u"Home Assistant not configured. Please set haBaseUrl and haToken."_s);
    if (toolName == u"list_ha_entities"_s) {
        // Moving `arguments` is fine in each branch, because a branch that is entered always
        // returns.
        auto running = _listEntities(std::move(arguments));
        co_return co_await running;
    }
    if (toolName == u"get_ha_entity_state"_s) {
        auto running = _getEntityState(std::move(arguments));
        co_return co_await running;
    }
    if (toolName == u"control_ha_entity"_s) {
        auto running = _controlEntity(std::move(arguments));
        co_return co_await running;
    }
    if (toolName == u"trigger_ha_automation"_s) {
        auto running = _triggerAutomation(std::move(arguments));
        co_return co_await running;
    }
    if (toolName == u"get_ha_history"_s) {
        auto running = _getHistory(std::move(arguments));
        co_return co_await running;
    }
    co_return errorMap(u"Unknown tool: "_s + toolName);
}

// Built anew for each request from the current `_token`, so a later `initialize` takes effect
// without further steps.
mcp_core::HttpHeaders HomeAssistantMcpServer::_headers() const {
    return {{"Authorization", "Bearer " + _token.toUtf8()}, {"Content-Type", "application/json"}};
}

// `path` must start with "/" and have its variable parts already encoded, since it is joined to
// the base URL as text. The status is not examined here: an HTTP error comes back as an ordinary
// response for the caller to judge.
QCoro::Task<HttpResponse> HomeAssistantMcpServer::_get(QString path) {
    mcp_core::HttpRequest request = mcp_core::HttpRequest::get(QUrl(_baseUrl + path));
    request.headers = _headers();
    request.timeout = _options.requestTimeout;
    // The request is sent through a copy living in the coroutine frame, so the wait does not run
    // on the member `_http` itself.
    mcp_core::HttpClient http = _http;
    auto sending = http.send(std::move(request));
    co_return co_await sending;
}

// The POST counterpart of `_get`, with the same rules for `path` and status; `body` is serialised
// before anything is sent.
QCoro::Task<HttpResponse> HomeAssistantMcpServer::_post(QString path, Json body) {
    mcp_core::HttpRequest request;
    request.method = "POST";
    request.url = QUrl(_baseUrl + path);
    request.headers = _headers();
    request.body = QByteArray::fromStdString(body.dump());
    request.timeout = _options.requestTimeout;
    mcp_core::HttpClient http = _http;
    auto sending = http.send(std::move(request));
    co_return co_await sending;
}

// Expects a response whose status the caller has already rejected. The map carries "detail" beside
// "error", so the server's own explanation reaches the model.
Json HomeAssistantMcpServer::_handleError(const HttpResponse& response, const QString& context) const {
    const QString body = QString::fromUtf8(response.body);
    const QString status = QString::number(response.status);
    log.debug(kTag + context + u" → HTTP "_s + status + u": "_s + body.left(200));
    Json out = Json::object();
    out["error"] = json::text(u"HA API error ("_s + context + u"): HTTP "_s + status);
    // Cut to keep a long error page out of the conversation: a body of 1000 characters yields its
    // first 400 plus "…", one of exactly 400 is passed whole.
    out["detail"] = json::text(body.size() <= 400 ? body : body.left(400) + u"…"_s);
    return out;
}

// Serves the cached list or fetches a new one. Failures are raised rather than returned as an
// error map; `_listEntities` converts them.
QCoro::Task<std::vector<Json>> HomeAssistantMcpServer::_fetchAllEntities() {
    const mcp_core::DateTime now = mcp_core::Clock::instance().now();
    // An age of 299 s still uses the cache, 300 s does not. An empty list is never served from
    // here, so an installation that reported no entities is asked again on the next call.
    if (_cacheTime && !_entityCache.empty() && now.microsSinceEpoch() - _cacheTime->microsSinceEpoch() < kCacheMicros) {
        // A named copy: co_return of the member itself would move the cache away.
        std::vector<Json> cached = _entityCache;
        co_return cached;
    }
    auto getting = _get(u"/api/states"_s);
    const HttpResponse response = co_await getting;
    if (response.status != 200)
        throw std::runtime_error((u"HA /api/states → HTTP "_s + QString::number(response.status)).toStdString());
    const Json body = response.json();
    if (!body.is_array()) throw mcp_core::HttpError::format(u"The state list is not a JSON list"_s);
    // Collected in a local list first: a malformed entity raises before the cache is touched,
    // leaving the earlier content and its time unchanged.
    std::vector<Json> entities;
    for (const Json& entity : body) {
        if (!entity.is_object()) throw mcp_core::HttpError::format(u"An entity of the state list is no object"_s);
        entities.push_back(entity);
    }
    _entityCache = entities;
    // Read again after the wait, so the age counts from the arrival of the answer rather than from
    // the start of the request.
    _cacheTime = mcp_core::Clock::instance().now();
    co_return entities;
}

// Filters locally over the full entity list. The filters combine with "and", and one that is
// absent lets everything through.
QCoro::Task<Json> HomeAssistantMcpServer::_listEntities(Json arguments) {
    try {
        // Lower-cases the filter, as the entity texts below are lower-cased too; that makes the
        // comparisons ignore case. Nullopt means that no filter was given.
        const auto filter = [&](const char* key) -> std::optional<QString> {
            const std::optional<QString> v = json::optionalText(arguments, key);
            if (!v) return std::nullopt;
            return trim(*v).toLower();
        };
        const std::optional<QString> domain = filter("domain");
        const std::optional<QString> area = filter("area");
        const std::optional<QString> search = filter("search");
        // Out-of-range values are pulled in, not refused: 0 becomes 1 and 1000 becomes 500.
        const std::int64_t limit = std::clamp<std::int64_t>(json::integerOr(arguments, "limit", 50), 1, 500);

        auto fetching = _fetchAllEntities();
        const std::vector<Json> entities = co_await fetching;
        Json matches = Json::array();
        for (const Json& entity : entities) {
            // Counts matches, not entities examined, so filtered-out entities do not use up the
            // limit. The reported count therefore stops at the limit and is not the total number
            // of matches.
            if (static_cast<std::int64_t>(matches.size()) >= limit) break;
            const Json* idValue = json::find(entity, "entity_id");
            const QString id = idValue && idValue->is_string() ? json::asText(*idValue) : QString();
            const QString lowerId = id.toLower();
            const Json* attributes = json::find(entity, "attributes");
            const Json* friendlyValue =
                attributes && attributes->is_object() ? json::find(*attributes, "friendly_name") : nullptr;
            // Used for comparing only; the result below carries the friendly name in its original
            // spelling.
            const QString friendly = lowerText(friendlyValue);
            const QString areaAttr =
                lowerText(attributes && attributes->is_object() ? json::find(*attributes, "area") : nullptr);
            // The added dot makes the whole domain match: "light" accepts "light.kitchen" but not
            // "lighting.kitchen".
            if (domain && !lowerId.startsWith(*domain + u'.')) continue;
            // A room often appears only in the friendly name, so "kitchen" also finds "Kitchen
            // Lamp" when there is no area attribute.
            if (area && !areaAttr.contains(*area) && !friendly.contains(*area)) continue;
            if (search && !lowerId.contains(*search) && !friendly.contains(*search)) continue;
            Json out = Json::object();
            out["entity_id"] = idValue ? *idValue : Json(nullptr);
            out["state"] = fieldOrNull(entity, "state");
            out["friendly_name"] = friendlyValue ? *friendlyValue : Json(nullptr);
            // The part before the first dot: "light.kitchen" gives "light". An id without a dot is
            // returned whole.
            out["domain"] = json::text(id.section(u'.', 0, 0));
            matches.push_back(std::move(out));
        }
        Json result = Json::object();
        // The size must be taken before the next line moves `matches` away.
        result["count"] = matches.size();
        result["entities"] = std::move(matches);
        co_return result;
    } catch (const std::exception& e) {
        co_return errorMap(mcp_core::errorText(e));
    }
}

QCoro::Task<Json> HomeAssistantMcpServer::_getEntityState(Json arguments) {
    const std::optional<QString> id = entityIdOf(arguments);
    if (!id) co_return entityIdRequired();
    try {
        auto getting = _get(u"/api/states/"_s + encoded(*id));
        const HttpResponse response = co_await getting;
        if (response.status != 200) co_return _handleError(response, u"get_state("_s + *id + u")"_s);
        const Json body = response.json();
        Json out = Json::object();
        // A field the answer lacks becomes null, so a successful result has all five keys.
        for (const char* key : {"entity_id", "state", "attributes", "last_changed", "last_updated"})
            out[key] = fieldOrNull(body, key);
        co_return out;
    } catch (const std::exception& e) {
        co_return errorMap(mcp_core::errorText(e));
    }
}

// Calls the service, waits briefly, then reads the entity back so the model can report the
// resulting state.
QCoro::Task<Json> HomeAssistantMcpServer::_controlEntity(Json arguments) {
    const std::optional<QString> id = entityIdOf(arguments);
    const QString service = trim(json::textOr(arguments, "service"));
    if (!id) co_return entityIdRequired();
    if (service.isEmpty() || isDotSegment(service)) co_return errorMap(u"service is required."_s);
    // The service path needs a domain. Without a dot, `section` would return the whole id, and
    // "bedroom" would be taken for a domain.
    if (!id->contains(u'.')) co_return errorMap(u"entity_id must be in the form \"domain.name\"."_s);
    const QString domain = id->section(u'.', 0, 0);

    // Service data is merged at the top level, beside the id: {"brightness": 200} for
    // "light.bedroom" gives {"entity_id": "light.bedroom", "brightness": 200}. A `serviceData`
    // that is no object is ignored.
    Json body = Json{{"entity_id", json::text(*id)}};
    if (const Json* data = json::find(arguments, "serviceData"); data && data->is_object())
        for (const auto& [key, value] : data->items()) body[key] = value;

    try {
        _cacheTime.reset(); // the next list is fetched fresh
        // For "light.bedroom" and "turn_on" the path is "/api/services/light/turn_on".
        auto posting = _post(u"/api/services/"_s + encoded(domain) + u'/' + encoded(service), std::move(body));
        const HttpResponse response = co_await posting;
        if (!response.isSuccess()) co_return _handleError(response, u"control("_s + *id + u", "_s + service + u")"_s);

        // A device may need a moment to report its change; reading at once could return the state
        // from before the call.
        auto settling = mcp_core::sleepFor(_options.readBackDelay);
        co_await settling;
        auto reading = _get(u"/api/states/"_s + encoded(*id));
        const HttpResponse state = co_await reading;
        // Stays "unknown" when the read-back is answered with anything but 200. The call is still
        // reported as successful, since the service request itself was accepted.
        Json newState = "unknown";
        if (state.status == 200) newState = fieldOrNull(state.json(), "state");
        Json out = Json::object();
        out["success"] = true;
        out["entity_id"] = json::text(*id);
        out["service"] = json::text(service);
        out["newState"] = std::move(newState);
        co_return out;
    } catch (const std::exception& e) {
        co_return errorMap(mcp_core::errorText(e));
    }
}

// The service path is fixed and the id travels in the JSON body, so it needs no percent-encoding.
// Success means that Home Assistant accepted the trigger; nothing is read back.
QCoro::Task<Json> HomeAssistantMcpServer::_triggerAutomation(Json arguments) {
    const std::optional<QString> id = entityIdOf(arguments);
    if (!id) co_return entityIdRequired();
    try {
        auto posting = _post(u"/api/services/automation/trigger"_s, Json{{"entity_id", json::text(*id)}});
        const HttpResponse response = co_await posting;
        if (!response.isSuccess()) co_return _handleError(response, u"trigger_automation("_s + *id + u")"_s);
        co_return Json{{"success", true}, {"entity_id", json::text(*id)}};
    } catch (const std::exception& e) {
        co_return errorMap(mcp_core::errorText(e));
    }
}

// Arguments are read before the `try`, so an exception raised while reading them reaches the
// caller instead of becoming an error map.
QCoro::Task<Json> HomeAssistantMcpServer::_getHistory(Json arguments) {
    const std::optional<QString> id = entityIdOf(arguments);
    const std::int64_t hours = std::clamp<std::int64_t>(json::integerOr(arguments, "hours", 6), 1, 72);
    if (!id) co_return entityIdRequired();
    try {
        // With the default of 6 hours the start lies 21600 s before now; a request for 100 hours
        // was already reduced to 72.
        const QString start = mcp_core::Clock::instance().nowUtc().addSecs(-hours * 3600).toIso8601();
        auto getting = _get(u"/api/history/period/"_s + start + u"?filter_entity_id="_s + encoded(*id) +
                            u"&minimal_response=true"_s);
        const HttpResponse response = co_await getting;
        if (response.status != 200) co_return _handleError(response, u"history("_s + *id + u")"_s);
        const Json body = response.json();
        if (!body.is_array()) throw mcp_core::HttpError::format(u"The history is not a JSON list"_s);
        Json history = Json::array();
        // The answer is a list with one inner list per entity. Only one entity is asked for, so
        // the first inner list is its history. An empty outer list is no error and yields a count
        // of 0.
        if (!body.empty()) {
            const Json& first = body.front();
            if (!first.is_array()) throw mcp_core::HttpError::format(u"The history is not a list of lists"_s);
            // Each entry is reduced to its state and the time of the change, which keeps the
            // result small; a missing field becomes null.
            for (const Json& entry : first)
                history.push_back(
                    Json{{"state", fieldOrNull(entry, "state")}, {"last_changed", fieldOrNull(entry, "last_changed")}});
        }
        Json out = Json::object();
        out["entity_id"] = json::text(*id);
        // Reports the hours after clamping, so the caller sees the value actually used.
        out["hours"] = hours;
        out["count"] = history.size();
        out["history"] = std::move(history);
        co_return out;
    } catch (const std::exception& e) {
        co_return errorMap(mcp_core::errorText(e));
    }
}

} // namespace norbrel
