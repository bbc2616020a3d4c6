/*
 * Offers six Google Calendar tools over the v3 REST API and turns its answers into small JSON
 * results. initialize settles a default bearer token; executeTool then picks an operation by name,
 * which resolves a token, checks the ids it needs, builds the URL and body and hands them to
 * _send. _send answers with a map holding either "data" or an error; the operations return an
 * error unchanged and build their own result otherwise. The state they share is _accessToken, set
 * by initialize and replaced by _send after a successful refresh, so later calls start with the
 * newer token.
 */
#include "norbrel/mcp/servers/google_calendar_mcp_server.h"

#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/lenient_read.h"
#include "norbrel/mcp/servers/google_api.h"
#include "norbrel/services/delivery/loaded_settings.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/utils/output_conventions.h"

#include <variant>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;
namespace json = mcp_core::json;

namespace {

using Json = mcp_core::Json;

const QString kTag = u"[Calendar MCP] "_s;

Json errorMap(const QString& message) { return output::errorResult(message); }

// Each operation returns this before it builds a URL, so no request leaves without a token.
Json noTokenError() {
    return errorMap(
        u"No OAuth access token available. Authorize Google in Data Sources settings and ensure the calendar "
        "scope is included."_s);
}

// Gives null both for a missing key and for a value that is not an object, so a result keeps the
// same keys whatever the API left out.
Json valueOrNull(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? Json(nullptr) : *it;
}

Json property(const char* type, const char* description, Json defaultValue = nullptr) {
    Json p = {{"type", type}, {"description", description}};
    // Null stands for "no default", so the schema gets the key just when a value was passed, such
    // as 25 for maxResults.
    if (!defaultValue.is_null()) p["default"] = std::move(defaultValue);
    return p;
}

// Without a list the "required" key is left out, as for list_events; an empty array still writes
// "required": [], as initParamSchema does.
Json objectSchema(Json properties, std::optional<Json> required = std::nullopt) {
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    if (required) schema["required"] = std::move(*required);
    return schema;
}

Json tokenProperty() { return property("string", "Optional token override."); }

// The "start" or "end" of an event: its dateTime, else its date.
Json eventTime(const Json& event, const char* key) {
    const Json* time = json::find(event, key);
    if (!time) return nullptr;
    json::requireObject(*time, std::string("event ") + key);
    // A timed event carries dateTime and an all-day one carries date: {"date": "2026-02-24"}
    // yields "2026-02-24". With neither, the result is null.
    if (const Json* dateTime = json::find(*time, "dateTime")) return *dateTime;
    return valueOrNull(*time, "date");
}

// Accepts just the JSON boolean true. The text "true" or the number 1 counts as false, which makes
// create and update treat the event as timed.
bool isTrue(const Json& arguments, const char* key) {
    const Json* v = json::find(arguments, key);
    return v && v->is_boolean() && v->get<bool>();
}

QString nonEmptyTextOr(const Json& arguments, const char* key, const QString& fallback) {
    const std::optional<QString> text = json::optionalText(arguments, key);
    return text && !text->isEmpty() ? *text : fallback;
}

// What the model gave as an event id, untrimmed; an error map when it can
// not stand as a path segment.
std::variant<QByteArray, Json> eventIdSegment(const Json& arguments) {
    // An absent id becomes empty text and gets its own message below; "." and ".." pass that test
    // and are turned down by pathSegment.
    const QString id = json::optionalText(arguments, "eventId").value_or(QString());
    if (id.isEmpty()) return errorMap(u"Parameter \"eventId\" is required."_s);
    const std::optional<QByteArray> segment = google::pathSegment(id);
    if (!segment) return errorMap(u"Invalid eventId."_s);
    return *segment;
}

std::optional<QByteArray> calendarIdSegment(const Json& arguments) {
    // Unlike an event id, this one is trimmed, and a blank or absent value means the main
    // calendar. What remains for nullopt is "." and "..", which the operations report as an
    // invalid calendarId.
    QString id = mcp_core::trimWhitespace(json::optionalText(arguments, "calendarId").value_or(QString()));
    if (id.isEmpty()) id = u"primary"_s;
    return google::pathSegment(id);
}

// Expects a segment that is already encoded, since apiUrl appends the path without encoding it.
// "primary" gives /calendar/v3/calendars/primary/events; operations on a single event add a slash
// and the event's segment.
QByteArray eventsPath(const QByteArray& calendar) { return "/calendar/v3/calendars/" + calendar + "/events"; }

} // namespace

QString GoogleCalendarMcpServer::type() const { return u"google_calendar"_s; }
QString GoogleCalendarMcpServer::displayName() const { return u"Google Calendar"_s; }
QString GoogleCalendarMcpServer::description() const {
    return u"Read and write Google Calendar events. Supports listing calendars, searching/listing events, "
           "creating, updating and deleting events."_s;
}
QString GoogleCalendarMcpServer::iconName() const { return u"calendar_today"_s; }

mcp_core::Json GoogleCalendarMcpServer::initParamSchema() const {
    Json properties = Json::object();
    properties["accessToken"] = property("string", "OAuth2 bearer token for Google Calendar API.");
    return objectSchema(std::move(properties), Json::array());
}

// The empty token counts as absent in initialize, so with these defaults the token comes from the
// data-source settings unless one is already held.
mcp_core::Json GoogleCalendarMcpServer::defaultInitParams() const { return Json{{"accessToken", ""}}; }

// The tool and argument names in this text have to stay in step with tools() and with the keys the
// operations read, because the model calls by them.
QString GoogleCalendarMcpServer::defaultSystemPrompt() const {
    return u"Google Calendar tools: use list_calendars to see all calendars, list_events (calendarId, timeMin, "
           "timeMax, q, maxResults) to fetch events, create_event (calendarId, summary, start, end, description, "
           "location) to add events, update_event to modify, delete_event to remove. Times must be ISO 8601 with "
           "timezone offset (e.g. 2026-02-24T10:00:00+01:00). For all-day events use allDay:true and pass dates as "
           "YYYY-MM-DD."_s;
}

// Every tool offers an accessToken, which _resolveToken prefers to the stored one. executeTool
// passes arguments on without checking them against these schemas, so each operation applies its
// own defaults and checks.
std::vector<McpToolDescriptor> GoogleCalendarMcpServer::tools() const {
    const char* calendarMain = "Calendar ID. Use \"primary\" for the main calendar.";

    Json listCalendars = Json::object();
    listCalendars["accessToken"] = tokenProperty();

    Json listEvents = Json::object();
    listEvents["calendarId"] = property("string", calendarMain, "primary");
    listEvents["q"] = property("string", "Free-text search query.");
    listEvents["timeMin"] = property("string",
                                     "Lower bound for event start time. ISO 8601 with Z suffix (e.g. "
                                     "2026-02-24T00:00:00Z). The server normalizes missing timezone.");
    listEvents["timeMax"] = property("string",
                                     "Upper bound for event start time. ISO 8601 with Z suffix (e.g. "
                                     "2026-02-25T00:00:00Z). The server normalizes missing timezone.");
    listEvents["maxResults"] = property("integer", "Max events to return (default: 25, max: 250).", 25);
    // Written out because property() has no place for an enum; the attendees array further down is
    // written out for its "items" in the same way.
    listEvents["orderBy"] = {{"type", "string"},
                             {"enum", Json::array({"startTime", "updated"})},
                             {"description", "Order results by startTime or updated. Default: startTime."}};
    listEvents["accessToken"] = tokenProperty();

    Json getEvent = Json::object();
    getEvent["calendarId"] = property("string", "Calendar ID.", "primary");
    getEvent["eventId"] = property("string", "Google Calendar event ID.");
    getEvent["accessToken"] = tokenProperty();

    Json createEvent = Json::object();
    createEvent["calendarId"] = property("string", calendarMain, "primary");
    createEvent["summary"] = property("string", "Event title / summary.");
    createEvent["description"] = property("string", "Event description.");
    createEvent["location"] = property("string", "Event location.");
    createEvent["start"] =
        property("string", "Start time ISO 8601 (e.g. 2026-02-24T10:00:00+01:00). For all-day: YYYY-MM-DD.");
    createEvent["end"] =
        property("string", "End time ISO 8601 (e.g. 2026-02-24T11:00:00+01:00). For all-day: YYYY-MM-DD.");
    createEvent["allDay"] = property("boolean", "Set true for all-day events; start/end should then be YYYY-MM-DD.");
    createEvent["attendees"] = {
        {"type", "array"}, {"items", {{"type", "string"}}}, {"description", "List of attendee email addresses."}};
    createEvent["accessToken"] = tokenProperty();

    Json updateEvent = Json::object();
    updateEvent["calendarId"] = property("string", "Calendar ID.", "primary");
    updateEvent["eventId"] = property("string", "ID of the event to update.");
    updateEvent["summary"] = property("string", "New event title.");
    updateEvent["description"] = property("string", "New description.");
    updateEvent["location"] = property("string", "New location.");
    updateEvent["start"] = property("string", "New start time ISO 8601.");
    updateEvent["end"] = property("string", "New end time ISO 8601.");
    updateEvent["allDay"] = property("boolean", "Set true for all-day; start/end should then be YYYY-MM-DD.");
    updateEvent["accessToken"] = tokenProperty();

    Json deleteEvent = Json::object();
    deleteEvent["calendarId"] = property("string", "Calendar ID.", "primary");
    deleteEvent["eventId"] = property("string", "ID of the event to delete.");
    deleteEvent["accessToken"] = tokenProperty();

    // Each name must also stand in the table of executeTool, or a call ends in the unknown-tool
    // result. The order matters too, as the loop below marks tools by index.
    std::vector<McpToolDescriptor> list = {
        {u"list_calendars"_s, u"List all Google calendars accessible to the user."_s,
         objectSchema(std::move(listCalendars))},
        {u"list_events"_s,
         u"List or search events on a calendar. Use timeMin/timeMax (ISO 8601 with Z suffix, e.g. "
         "2026-02-24T21:00:00Z) to filter by date range. Use q for free-text search. The server automatically "
         "normalizes timezone and precision."_s,
         objectSchema(std::move(listEvents))},
        {u"get_event"_s, u"Get a single calendar event by ID."_s,
         objectSchema(std::move(getEvent), Json::array({"eventId"}))},
        {u"create_event"_s, u"Create a new Google Calendar event."_s,
         objectSchema(std::move(createEvent), Json::array({"summary", "start", "end"}))},
        {u"update_event"_s, u"Update (patch) an existing Google Calendar event. Only supplied fields are changed."_s,
         objectSchema(std::move(updateEvent), Json::array({"eventId"}))},
        {u"delete_event"_s, u"Delete a Google Calendar event permanently."_s,
         objectSchema(std::move(deleteEvent), Json::array({"eventId"}))},
    };
    // Indexes 3, 4 and 5 are create_event, update_event and delete_event; the three reading tools
    // before them keep the descriptor's default level. Another reading tool belongs in front of
    // create_event, with the 3 raised to 4, or it would be marked as writing.
    for (size_t i = 3; i < list.size(); ++i) list[i].riskLevel = mcp_core::ToolRiskLevel::write;
    return list;
}

// A non-blank token in params wins; failing that, one already held stays, and the settings are
// asked just when there is neither. Ending without a token is no error here: a tool call then has
// to bring its own or gets noTokenError.
QCoro::Task<void> GoogleCalendarMcpServer::initialize(Json params) {
    if (const Json* token = json::find(params, "accessToken"); token && token->is_string()) {
        const QString trimmed = mcp_core::trimWhitespace(json::asText(*token));
        if (!trimmed.isEmpty()) _accessToken = trimmed;
    }
    if (!_accessToken || _accessToken->isEmpty()) {
        auto loading = loadedDataSourcesSettings();
        const std::shared_ptr<DataSourcesSettingsService> settings = co_await loading;
        // Refreshing now spares the first tool call a 401 round trip when the stored token is
        // known to have expired, and it is the way to get one when none is stored.
        if (settings->isGmailAccessTokenExpired() || mcp_core::trimWhitespace(settings->gmailAccessToken()).isEmpty()) {
            auto refreshing = settings->refreshGmailAccessToken();
            // The result is not inspected; the token is read again below instead. If the refresh
            // brought nothing but an old token is still stored, that one is taken, and a 401 in
            // _send leads to another refresh.
            co_await refreshing;
        }
        const QString stored = mcp_core::trimWhitespace(settings->gmailAccessToken());
        if (!stored.isEmpty()) _accessToken = stored;
    }
    const bool present = _accessToken && !_accessToken->isEmpty();
    // Logs whether there is a token, not its value.
    log.info(kTag + u"Initialized (token: "_s + (present ? u"present"_s : u"missing"_s) + u')');
}

QCoro::Task<mcp_core::Json> GoogleCalendarMcpServer::executeTool(QString toolName, Json arguments) {
    using Operation = QCoro::Task<Json> (GoogleCalendarMcpServer::*)(Json);
    // The comparison below is exact and case-sensitive, so "List_Events" does not find
    // list_events. A new tool needs a row here as well as a descriptor in tools().
    static const std::pair<const char*, Operation> operations[] = {
        {"list_calendars", &GoogleCalendarMcpServer::_listCalendars},
        {"list_events", &GoogleCalendarMcpServer::_listEvents},
        {"get_event", &GoogleCalendarMcpServer::_getEvent},
        {"create_event", &GoogleCalendarMcpServer::_createEvent},
        {"update_event", &GoogleCalendarMcpServer::_updateEvent},
        {"delete_event", &GoogleCalendarMcpServer::_deleteEvent},
    };
    for (const auto& [name, operation] : operations) {
        if (toolName != QLatin1String(name)) continue;
        // The move can stand inside the loop because a match returns right after it, so arguments
        // is given away at most once.
        auto running = (this->*operation)(std::move(arguments));
        co_return co_await running;
    }
    co_return output::unknownToolResult(toolName);
}

// The order of choice is the call's own accessToken, then the stored one, then nothing. An
// override made of blanks is trimmed to empty text and so falls through to the stored token.
std::optional<QString> GoogleCalendarMcpServer::_resolveToken(const Json& arguments) const {
    if (const Json* token = json::find(arguments, "accessToken"); token && token->is_string()) {
        const QString trimmed = mcp_core::trimWhitespace(json::asText(*token));
        if (!trimmed.isEmpty()) return trimmed;
    }
    if (_accessToken && !_accessToken->isEmpty()) return _accessToken;
    return std::nullopt;
}

QCoro::Task<mcp_core::Json> GoogleCalendarMcpServer::_send(QByteArray method, QUrl url, QString token,
                                                           std::optional<Json> body) {
    // Whatever is thrown while sending or reading the answer becomes an error map in the catch
    // below, so callers need a single test for "error". What they throw themselves while reshaping
    // the data lies outside this try.
    try {
        mcp_core::HttpRequest request;
        request.method = method;
        request.url = url;
        request.withTimeout(kRequestTimeout);
        if (method == "GET") request.withHeader("Accept", "application/json");
        // The GET and DELETE operations pass nullopt and so send neither a body nor a
        // Content-Type.
        if (body) {
            request.withHeader("Content-Type", "application/json");
            request.body = json::dump(*body).toUtf8();
        }
        auto sending = google::sendWithOneRefresh(_http, std::move(request), std::move(token));
        const google::Exchange exchange = co_await sending;
        // A refresh is attempted just after a 401, so this means the token was refused and no new
        // one could be had. The map returned here takes the place of the API's own 401 message and
        // has no statusCode.
        if (exchange.refresh.attempted && !exchange.refresh.success)
            co_return errorMap(u"Calendar token expired and refresh failed: "_s + exchange.refresh.error);
        // Keeps the new token for later calls; those relying on the stored token would otherwise
        // start with the old one and might need a refresh each time.
        if (exchange.refresh.success) _accessToken = exchange.refresh.accessToken;

        const mcp_core::HttpResponse& response = exchange.response;
        // A 204 has no content, so the success map is built before the body is looked at.
        if (method == "DELETE" && response.status == 204) co_return Json{{"data", Json::object()}};
        // An empty body counts as {}, so a success still has a data object, and a failure without
        // a body falls back to the reason phrase.
        Json parsed = Json::object();
        if (!response.body.isEmpty()) {
            parsed = response.json();
            // This lands in the catch below: a body that is a JSON array is reported as "Calendar
            // request failed" without a statusCode, whatever the status was.
            if (!parsed.is_object()) throw mcp_core::HttpError::format(u"The answer is not a JSON object"_s);
        }
        if (response.isSuccess()) co_return Json{{"data", std::move(parsed)}};
        // The reason phrase is the default text, and the API's error.message replaces it when
        // present. A 404 with {"error": {"message": "Not Found"}} gives "Calendar API 404: Not
        // Found" and statusCode 404.
        QString message = QString::fromUtf8(response.reason);
        if (const Json* error = json::find(parsed, "error")) {
            if (!error->is_object()) throw mcp_core::HttpError::format(u"The answer's \"error\" is not an object"_s);
            if (const Json* text = json::find(*error, "message")) message = json::textForm(*text);
        }
        Json failure = errorMap(u"Calendar API "_s + QString::number(response.status) + u": "_s + message);
        failure["statusCode"] = response.status;
        co_return failure;
    } catch (...) {
        const QString error = mcp_core::errorText(std::current_exception());
        log.warning(kTag + QString::fromLatin1(method) + u" error: "_s + error);
        co_return errorMap(u"Calendar request failed: "_s + error);
    }
}

QCoro::Task<mcp_core::Json> GoogleCalendarMcpServer::_listCalendars(Json arguments) {
    const std::optional<QString> token = _resolveToken(arguments);
    if (!token) co_return noTokenError();
    auto sending = _send("GET", google::apiUrl("/calendar/v3/users/me/calendarList"), *token, std::nullopt);
    const Json answer = co_await sending;
    // The error map goes back untouched, which keeps the statusCode that _send adds when the API
    // refused the request.
    if (json::has(answer, "error")) co_return answer;
    Json calendars = Json::array();
    if (const Json* items = json::optionalList(answer["data"], "items")) {
        for (const Json& item : *items) {
            json::requireObject(item, "calendar list entry");
            Json entry = Json::object();
            entry["id"] = valueOrNull(item, "id");
            entry["summary"] = valueOrNull(item, "summary");
            const Json primary = valueOrNull(item, "primary");
            // An entry without the "primary" flag is reported as false rather than null, so the
            // caller finds a plain yes or no.
            entry["primary"] = primary.is_null() ? Json(false) : primary;
            entry["accessRole"] = valueOrNull(item, "accessRole");
            entry["backgroundColor"] = valueOrNull(item, "backgroundColor");
            calendars.push_back(std::move(entry));
        }
    }
    // Counted before the list is moved into the result, after which its size would no longer tell.
    // It is the number of entries in this one answer, and 0 when the answer has no items.
    const auto count = static_cast<std::int64_t>(calendars.size());
    co_return Json{{"calendars", std::move(calendars)}, {"count", count}};
}

QCoro::Task<mcp_core::Json> GoogleCalendarMcpServer::_listEvents(Json arguments) {
    const std::optional<QString> token = _resolveToken(arguments);
    if (!token) co_return noTokenError();
    const std::optional<QByteArray> calendar = calendarIdSegment(arguments);
    if (!calendar) co_return errorMap(u"Invalid calendarId."_s);
    // singleEvents makes Google return the instances of a recurring event one by one, and it
    // accepts orderBy=startTime just in that mode. As startTime is the default order below, the
    // two settings belong together.
    google::Query query{{u"singleEvents"_s, u"true"_s},
                        {u"maxResults"_s, QString::number(json::integerOr(arguments, "maxResults", 25))}};
    const Json* orderBy = json::find(arguments, "orderBy");
    // An absent, empty or non-text value falls back to startTime; other text goes to the API as
    // given.
    const bool ordered = orderBy && orderBy->is_string() && !json::asText(*orderBy).isEmpty();
    query.emplace_back(u"orderBy"_s, ordered ? json::asText(*orderBy) : u"startTime"_s);
    // Empty filters are left out rather than sent as empty parameters. apiUrl encodes the values,
    // so the plus of an offset survives: 2026-02-24T00:00:00+01:00 goes out as
    // 2026-02-24T00%3A00%3A00%2B01%3A00.
    for (const char* key : {"q", "timeMin", "timeMax"}) {
        const std::optional<QString> value = json::optionalText(arguments, key);
        if (value && !value->isEmpty()) query.emplace_back(QString::fromLatin1(key), *value);
    }
    auto sending = _send("GET", google::apiUrl(eventsPath(*calendar), query), *token, std::nullopt);
    const Json answer = co_await sending;
    if (json::has(answer, "error")) co_return answer;
    Json events = Json::array();
    if (const Json* items = json::optionalList(answer["data"], "items"))
        for (const Json& item : *items) events.push_back(_summariseEvent(item));
    const auto count = static_cast<std::int64_t>(events.size());
    co_return Json{{"events", std::move(events)}, {"count", count}};
}

QCoro::Task<mcp_core::Json> GoogleCalendarMcpServer::_getEvent(Json arguments) {
    // The checks run from token to calendar to event id, and the first that fails returns before a
    // request is sent. Update and delete keep the same order.
    const std::optional<QString> token = _resolveToken(arguments);
    if (!token) co_return noTokenError();
    const std::optional<QByteArray> calendar = calendarIdSegment(arguments);
    if (!calendar) co_return errorMap(u"Invalid calendarId."_s);
    const auto event = eventIdSegment(arguments);
    if (const Json* error = std::get_if<Json>(&event)) co_return *error;
    // The error alternative has returned above, so the variant surely holds the segment here and
    // std::get cannot throw.
    const QUrl url = google::apiUrl(eventsPath(*calendar) + '/' + std::get<QByteArray>(event));
    auto sending = _send("GET", url, *token, std::nullopt);
    const Json answer = co_await sending;
    if (json::has(answer, "error")) co_return answer;
    co_return _summariseEvent(answer["data"]);
}

QCoro::Task<mcp_core::Json> GoogleCalendarMcpServer::_createEvent(Json arguments) {
    const std::optional<QString> token = _resolveToken(arguments);
    if (!token) co_return noTokenError();
    const std::optional<QByteArray> calendar = calendarIdSegment(arguments);
    if (!calendar) co_return errorMap(u"Invalid calendarId."_s);
    const bool allDay = isTrue(arguments, "allDay");
    Json body = Json::object();
    // The title keeps the JSON type it came with, and an absent one is sent as empty text.
    // Description and location, in contrast, are left out when empty.
    const Json* summary = json::find(arguments, "summary");
    body["summary"] = summary ? *summary : Json("");
    for (const char* key : {"description", "location"}) {
        const QString value = nonEmptyTextOr(arguments, key, {});
        if (!value.isEmpty()) body[key] = json::text(value);
    }
    for (const char* key : {"start", "end"}) {
        if (allDay) {
            const Json* date = json::find(arguments, key);
            // Dates go out as given, without normalization. Google treats the end date as
            // exclusive, so an event lasting just 2026-02-24 has the end 2026-02-25.
            body[key] = {{"date", date ? *date : Json(nullptr)}};
        } else {
            const QString given = json::optionalText(arguments, key).value_or(QString());
            // A missing time arrives as empty text, which _normalizeRfc3339 hands back unchanged.
            body[key] = {{"dateTime", json::text(_normalizeRfc3339(given))}};
        }
    }
    // Each plain address is wrapped in an object, so ["x"] is sent as [{"email": "x"}]. A value
    // that is not an array is ignored, while an empty array is sent as an empty list.
    if (const Json* attendees = json::find(arguments, "attendees"); attendees && attendees->is_array()) {
        Json list = Json::array();
        for (const Json& address : *attendees) list.push_back({{"email", address}});
        body["attendees"] = std::move(list);
    }
    auto sending = _send("POST", google::apiUrl(eventsPath(*calendar)), *token, std::move(body));
    const Json answer = co_await sending;
    if (json::has(answer, "error")) co_return answer;
    co_return Json{{"success", true}, {"event", _summariseEvent(answer["data"])}};
}

QCoro::Task<mcp_core::Json> GoogleCalendarMcpServer::_updateEvent(Json arguments) {
    const std::optional<QString> token = _resolveToken(arguments);
    if (!token) co_return noTokenError();
    const std::optional<QByteArray> calendar = calendarIdSegment(arguments);
    if (!calendar) co_return errorMap(u"Invalid calendarId."_s);
    const auto event = eventIdSegment(arguments);
    if (const Json* error = std::get_if<Json>(&event)) co_return *error;
    const bool allDay = isTrue(arguments, "allDay");
    Json body = Json::object();
    // Unlike create, this sends empty text too, so a description of "" clears the field. An absent
    // key stays out of the body, and PATCH leaves that field as it was.
    for (const char* key : {"summary", "description", "location"})
        if (const Json* value = json::find(arguments, key)) body[key] = *value;
    for (const char* key : {"start", "end"}) {
        // allDay shapes just the times that were supplied; given alone it adds nothing to the
        // body. A call with just the end 2026-02-24T11:00:00+01:00 patches the end to 10:00 UTC
        // and does not mention the start.
        const Json* value = json::find(arguments, key);
        if (!value) continue;
        if (allDay) body[key] = {{"date", *value}};
        else body[key] = {{"dateTime", json::text(_normalizeRfc3339(json::asText(*value, key)))}};
    }
    const QUrl url = google::apiUrl(eventsPath(*calendar) + '/' + std::get<QByteArray>(event));
    auto sending = _send("PATCH", url, *token, std::move(body));
    const Json answer = co_await sending;
    if (json::has(answer, "error")) co_return answer;
    co_return Json{{"success", true}, {"event", _summariseEvent(answer["data"])}};
}

QCoro::Task<mcp_core::Json> GoogleCalendarMcpServer::_deleteEvent(Json arguments) {
    const std::optional<QString> token = _resolveToken(arguments);
    if (!token) co_return noTokenError();
    const std::optional<QByteArray> calendar = calendarIdSegment(arguments);
    if (!calendar) co_return errorMap(u"Invalid calendarId."_s);
    const auto event = eventIdSegment(arguments);
    if (const Json* error = std::get_if<Json>(&event)) co_return *error;
    const QByteArray id = std::get<QByteArray>(event);
    auto sending = _send("DELETE", google::apiUrl(eventsPath(*calendar) + '/' + id), *token, std::nullopt);
    // The answer matters just for its error; a 204 arrives as an empty data object, so the result
    // is built from the id that was asked for.
    const Json answer = co_await sending;
    if (json::has(answer, "error")) co_return answer;
    co_return Json{{"success", true},
                   {"message", (u"Event "_s + QString::fromLatin1(id) + u" deleted."_s).toStdString()}};
}

// Shared by list, get, create and update, so an event looks the same from each of them. Id,
// summary, start, end, status and htmlLink are set even when null; the other keys appear just when
// the event has them.
mcp_core::Json GoogleCalendarMcpServer::_summariseEvent(const Json& event) {
    json::requireObject(event, "event");
    Json summary = Json::object();
    summary["id"] = valueOrNull(event, "id");
    summary["summary"] = valueOrNull(event, "summary");
    if (const Json* description = json::find(event, "description")) summary["description"] = *description;
    if (const Json* location = json::find(event, "location")) summary["location"] = *location;
    summary["start"] = eventTime(event, "start");
    summary["end"] = eventTime(event, "end");
    summary["status"] = valueOrNull(event, "status");
    summary["htmlLink"] = valueOrNull(event, "htmlLink");
    if (const Json* organizer = json::find(event, "organizer")) {
        json::requireObject(*organizer, "event organizer");
        // Flattened to the email alone, so "organizer" is null when the object is there but holds
        // no email.
        summary["organizer"] = valueOrNull(*organizer, "email");
    }
    if (const Json* attendees = json::optionalList(event, "attendees")) {
        Json emails = Json::array();
        for (const Json& attendee : *attendees) {
            json::requireObject(attendee, "event attendee");
            // An attendee without an email adds a null, which keeps the list as long as the
            // event's own.
            emails.push_back(valueOrNull(attendee, "email"));
        }
        summary["attendees"] = std::move(emails);
    }
    return summary;
}

// Brings the times of create and update to UTC where the text can be parsed:
// 2026-02-24T10:00:00+01:00 becomes 09:00 UTC on the same day. Other text is kept, at most with a
// "Z" added, so this step rejects nothing and leaves the verdict to the API.
QString GoogleCalendarMcpServer::_normalizeRfc3339(const QString& text) {
    if (text.isEmpty()) return text;
    if (const std::optional<mcp_core::DateTime> parsed = mcp_core::DateTime::parse(text))
        return parsed->toUtc().toIso8601();
    // Skips the ten characters of YYYY-MM-DD, whose hyphens would otherwise pass for the sign of
    // an offset. Text of ten characters or fewer leaves nothing to search, so it gets a "Z" below.
    const QString rest = text.size() > 10 ? text.mid(10) : QString();
    if (rest.contains(u'Z')) return text;
    // Reached just for text the parser refused: a plus or minus after the date counts as an offset
    // and stays, and without one the time is declared to be UTC.
    if (!rest.contains(u'+') && !rest.contains(u'-')) return text + u'Z';
    return text;
}

} // namespace norbrel
