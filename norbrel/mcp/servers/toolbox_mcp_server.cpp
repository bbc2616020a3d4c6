/*
 * Serves small utility tools that take and return JSON. executeTool matches the tool name, passes
 * the arguments to one private method and returns that method's object; several expected failures,
 * such as an unknown name or an empty city, come back under the key "error". The time tools share
 * nowIn for the clock reading and fall back to the mode stored by initialize, while the location
 * and geocoding tools suspend on a service and work on local copies across the wait. The
 * descriptor list offered to the model is separate from the dispatch, so names, defaults and
 * limits have to agree in both places.
 */
#include "norbrel/mcp/servers/toolbox_mcp_server.h"

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/lenient_read.h"
#include "norbrel/mcp/servers/open_meteo.h"
#include "norbrel/services/settings/location_service.h"
#include "norbrel/utils/app_logger.h"

#include <QDateTime>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;
namespace json = mcp_core::json;
using mcp_core::Json;

namespace {

Json errorMap(const QString& text) { return Json{{"error", json::text(text)}}; }

Json stringProperty(const char* description) { return Json{{"type", "string"}, {"description", description}}; }

// The "required" key is written even when no argument is mandatory, as an empty array, so every
// schema built here has the same three keys.
Json objectSchema(Json properties, Json required = Json::array()) {
    return Json{{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
}

McpToolDescriptor descriptor(const QString& name, const QString& description, Json schema) {
    McpToolDescriptor d;
    d.name = name;
    d.description = description;
    d.inputSchema = std::move(schema);
    return d;
}

// The enum guides the model only; _resolveTimezoneMode still accepts other text and turns it into
// "local".
Json modeProperty(const char* description) {
    Json p = stringProperty(description);
    p["enum"] = Json::array({"local", "utc"});
    return p;
}

// The instant of a call in its mode, with its offset from UTC.
struct Now {
    mcp_core::DateTime at;
    std::chrono::minutes offset{0};
    QString zoneName;
};

// Reads the clock once, so the instant, the offset and the zone name in the result belong to the
// same moment.
Now nowIn(const QString& mode) {
    const mcp_core::DateTime local = mcp_core::Clock::instance().now().toLocal();
    if (mode == u"utc"_s) return {local.toUtc(), std::chrono::minutes(0), u"UTC"_s};
    // The offset is looked up for this very instant, which matters around a daylight-saving
    // change. A zone two hours ahead reports 7200 seconds, which become 120 minutes.
    const QDateTime q = QDateTime::fromMSecsSinceEpoch(local.millisSinceEpoch());
    // Whole minutes, truncated toward zero.
    return {local, std::chrono::minutes(q.offsetFromUtc() / 60), q.timeZoneAbbreviation()};
}

// The number of a non-finite result, which JSON cannot carry.
QString nonFiniteText(double v) {
    // NaN has to be tested first: every comparison with it is false, so the next line would call
    // it "-Infinity".
    if (std::isnan(v)) return u"NaN"_s;
    return v > 0 ? u"Infinity"_s : u"-Infinity"_s;
}

Json finiteOrNull(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// `value` rounded to `decimals` places the way fixed-point formatting of its
// exact binary value rounds: to the nearer text, a tie away from zero
// (0.125 -> "0.13", 2.5 -> "3"), then read back.
double roundTo(double value, int decimals) {
    // Infinity and NaN are written without a decimal point, so the digit positions used below
    // would not exist for them.
    if (!std::isfinite(value)) return value;
    // Every double's exact expansion ends within 1074 decimals.
    static constexpr int kExact = 1100;
    // The largest double has 309 digits before the point; with the point and 1100 decimals that
    // makes 1410 characters, so the buffer cannot run out and the error code of to_chars needs no
    // check.
    std::string text(2000, '\0');
    const auto res =
        std::to_chars(text.data(), text.data() + text.size(), std::fabs(value), std::chars_format::fixed, kExact);
    text.resize(static_cast<std::size_t>(res.ptr - text.data()));
    const std::size_t point = text.find('.');
    // The first dropped digit decides alone, because the expansion is exact. 2.675 is stored as
    // 2.67499..., so at two decimals the digit looked at is 4 and the result is 2.67. This needs
    // decimals to be between 0 and 1099.
    const bool up = text[point + 1 + static_cast<std::size_t>(decimals)] >= '5';
    // With no decimals the point goes as well, leaving only the whole part.
    text.resize(decimals == 0 ? point : point + 1 + static_cast<std::size_t>(decimals));
    if (up) {
        // Adds one to the last kept digit and carries leftwards, stepping over the point. 9.996 at
        // two decimals is cut to "9.99"; all three nines turn to 0, the start is reached, and the
        // inserted 1 gives "10.00".
        std::size_t i = text.size();
        for (;;) {
            if (i == 0) {
                text.insert(text.begin(), '1');
                break;
            }
            --i;
            if (text[i] == '.') continue;
            if (text[i] != '9') {
                ++text[i];
                break;
            }
            text[i] = '0';
        }
    }
    const double magnitude = std::strtod(text.c_str(), nullptr);
    // Rounding was done on the absolute value, so ties move away from zero on both sides: -2.5 at
    // no decimals becomes -3.
    return value < 0 ? -magnitude : magnitude;
}

} // namespace

ToolboxMcpServer::ToolboxMcpServer() : ToolboxMcpServer(Options{}) {}

ToolboxMcpServer::ToolboxMcpServer(Options options)
    : _options(options), _locationService(std::make_shared<LocationService>()) {}

ToolboxMcpServer::~ToolboxMcpServer() = default;

QString ToolboxMcpServer::type() const { return u"toolbox"_s; }
QString ToolboxMcpServer::displayName() const { return u"Toolbox"_s; }
QString ToolboxMcpServer::description() const {
    return u"Always-available utility tools for current time, timezone info, current location, and city geocoding."_s;
}
QString ToolboxMcpServer::iconName() const { return u"build"_s; }

Json ToolboxMcpServer::initParamSchema() const {
    Json properties = Json::object();
    properties["timezone"] =
        Json{{"type", "string"}, {"description", "Default timezone mode: \"local\" or \"utc\"."}, {"default", "local"}};
    return objectSchema(std::move(properties));
}

Json ToolboxMcpServer::defaultInitParams() const { return Json{{"timezone", "local"}}; }

QString ToolboxMcpServer::defaultSystemPrompt() const {
    return u"Utility tools: use get_current_time for timestamps, get_timezone_info for timezone details, "
           "get_current_location for device/manual coordinates, geocode_city to resolve city names to coordinates. "
           "For arithmetic on LITERAL NUMBERS (sums, averages, percentages, multiplications) use the calculate or "
           "sum_numbers tool — never compute numbers in your head. Only use calculate when the expression contains "
           "actual numeric values, not variable names or identifiers."_s;
}

// The static is built on the first call, which C++ guarantees happens once even with concurrent
// callers. Each caller receives a copy, so changing it does not alter the shared list.
std::vector<McpToolDescriptor> ToolboxMcpServer::tools() const {
    // The same for every server; every workflow step starts one.
    static const std::vector<McpToolDescriptor> list = buildTools();
    return list;
}

// Each name listed here needs a matching branch in executeTool, otherwise a call to it is answered
// with "Unknown tool".
std::vector<McpToolDescriptor> ToolboxMcpServer::buildTools() {
    std::vector<McpToolDescriptor> list;
    list.push_back(descriptor(
        u"get_current_time"_s,
        u"Get current date/time with ISO timestamp, unix epoch, timezone name, and UTC offset."_s,
        objectSchema(Json{{"timezone", modeProperty("Optional timezone mode override: \"local\" or \"utc\".")}})));
    list.push_back(descriptor(u"get_timezone_info"_s, u"Get timezone details for local time or UTC."_s,
                              objectSchema(Json{{"timezone", modeProperty("Timezone mode: \"local\" or \"utc\".")}})));
    list.push_back(descriptor(u"get_current_location"_s,
                              u"Get current/manual location from app location service when available."_s,
                              objectSchema(Json::object())));

    // The default of 5 and the range 1 to 10 are repeated in _geocodeCity, which applies them;
    // change both together.
    Json geocode = Json::object();
    geocode["city"] = stringProperty("City name (e.g. \"Berlin\", \"New York\").");
    geocode["count"] = Json{{"type", "integer"}, {"description", "Max results (1-10). Default: 5."}, {"default", 5}};
    list.push_back(descriptor(u"geocode_city"_s, u"Resolve a city name to coordinates and timezone metadata."_s,
                              objectSchema(std::move(geocode), Json::array({"city"}))));

    list.push_back(descriptor(
        u"calculate"_s,
        u"Evaluate a mathematical expression containing LITERAL NUMBERS and return the exact result. Use this "
        "whenever you need to add, subtract, multiply, divide, compute averages, percentages, or any other arithmetic "
        "— do NOT compute in your head. IMPORTANT: Only pass expressions with actual numeric values (e.g. \"1234 + "
        "5678\"). Do NOT use this tool if any part of the expression is a variable name, identifier, script name, or "
        "word (e.g. \"cpu_usage\", \"total\", \"value\") — those are NOT math expressions. Supported "
        "operators/functions: +  -  *  /  %  ^  sqrt()  abs()  round()  floor()  ceil()  log()  sin()  cos()  tan()  "
        "pi  e. Example: \"(1234 + 5678) * 0.001\" or \"sqrt(144)\" or \"sum([10, 20, 30])\"."_s,
        objectSchema(Json{{"expression", stringProperty("Mathematical expression to evaluate, e.g. \"1234 + 5678\" or "
                                                        "\"(100 - 42) / 100 * 2000\".")}},
                     Json::array({"expression"}))));

    Json sum = Json::object();
    sum["numbers"] =
        Json{{"type", "array"}, {"items", {{"type", "number"}}}, {"description", "List of numeric values to sum."}};
    sum["labels"] = Json{{"type", "array"},
                         {"items", {{"type", "string"}}},
                         {"description", "Optional labels for each number (for the breakdown in the result)."}};
    // The default of 4 is applied again in _sumNumbers, which also limits the value to 0 through
    // 10.
    sum["round_decimals"] = Json{
        {"type", "integer"}, {"description", "Number of decimal places in the result (default: 4)."}, {"default", 4}};
    list.push_back(descriptor(u"sum_numbers"_s,
                              u"Sum a list of numbers and optionally compute the average. Use this to total up token "
                              "counts, costs, or any list of values extracted from emails or documents."_s,
                              objectSchema(std::move(sum), Json::array({"numbers"}))));
    return list;
}

QCoro::Task<void> ToolboxMcpServer::initialize(Json params) {
    const QString mode = mcp_core::trimWhitespace(json::textOr(params, "timezone")).toLower();
    // Only two values can be stored: " UTC " becomes "utc" after trimming and lower-casing, and
    // any other text becomes "local".
    _timezoneMode = mode == u"utc"_s ? u"utc"_s : u"local"_s;
    co_return;
}

// The time and arithmetic tools finish without suspending. The location and geocoding tools are
// kept as named tasks in this coroutine's frame while they are awaited.
QCoro::Task<Json> ToolboxMcpServer::executeTool(QString toolName, Json arguments) {
    if (toolName == u"get_current_time"_s) co_return _getCurrentTime(arguments);
    if (toolName == u"get_timezone_info"_s) co_return _getTimezoneInfo(arguments);
    if (toolName == u"get_current_location"_s) {
        auto locating = _getCurrentLocation();
        co_return co_await locating;
    }
    if (toolName == u"geocode_city"_s) {
        auto geocoding = _geocodeCity(std::move(arguments));
        co_return co_await geocoding;
    }
    if (toolName == u"calculate"_s) co_return _calculate(arguments);
    if (toolName == u"sum_numbers"_s) co_return _sumNumbers(arguments);
    co_return errorMap(u"Unknown tool: "_s + toolName);
}

QString ToolboxMcpServer::_resolveTimezoneMode(const std::optional<QString>& requested) const {
    // The server's mode is used only when the call names none. With a server set to "utc", a call
    // asking for "Europe/Berlin" therefore gets "local", not "utc".
    const QString mode = mcp_core::trimWhitespace(requested.value_or(_timezoneMode)).toLower();
    return mode == u"utc"_s ? u"utc"_s : u"local"_s;
}

QString ToolboxMcpServer::_formatOffset(std::chrono::minutes offset) {
    const qlonglong total = offset.count();
    // The sign is split off first so that neither division yields a negative part. An offset of
    // -210 gives magnitude 210, then 3 and 30, hence "-03:30".
    const qlonglong magnitude = total < 0 ? -total : total;
    return (total < 0 ? u"-"_s : u"+"_s) +
           u"%1:%2"_s.arg(magnitude / 60, 2, 10, QChar(u'0')).arg(magnitude % 60, 2, 10, QChar(u'0'));
}

Json ToolboxMcpServer::_getCurrentTime(const Json& arguments) const {
    const QString mode = _resolveTimezoneMode(json::optionalText(arguments, "timezone"));
    const Now now = nowIn(mode);
    const QString iso = now.at.toIso8601();
    // The date is the text before the "T" and the time is all that follows it, including a zone
    // suffix if the ISO text has one.
    const qsizetype t = iso.indexOf(u'T');
    Json out = Json::object();
    out["timezoneMode"] = json::text(mode);
    out["iso8601"] = json::text(iso);
    // The epoch value does not depend on the mode; only the texts and the offset differ between
    // "local" and "utc".
    out["epochMs"] = now.at.millisSinceEpoch();
    out["timezoneName"] = json::text(now.zoneName);
    out["offsetMinutes"] = static_cast<std::int64_t>(now.offset.count());
    out["offsetText"] = json::text(_formatOffset(now.offset));
    out["date"] = json::text(iso.left(t));
    out["time"] = json::text(iso.mid(t + 1));
    return out;
}

Json ToolboxMcpServer::_getTimezoneInfo(const Json& arguments) const {
    const QString mode = _resolveTimezoneMode(json::optionalText(arguments, "timezone"));
    const Now now = nowIn(mode);
    Json out = Json::object();
    out["timezoneMode"] = json::text(mode);
    out["timezoneName"] = json::text(now.zoneName);
    out["offsetMinutes"] = static_cast<std::int64_t>(now.offset.count());
    out["offsetText"] = json::text(_formatOffset(now.offset));
    out["nowIso8601"] = json::text(now.at.toIso8601());
    out["supportedModes"] = Json::array({"local", "utc"});
    return out;
}

QCoro::Task<Json> ToolboxMcpServer::_getCurrentLocation() {
    // Held across the waits: the server may be dropped while the call runs.
    const std::shared_ptr<LocationService> location = _locationService;
    auto locating = location->getCurrentLocation();
    const std::optional<GeoPosition> position = co_await locating;
    auto describing = location->getLocationString();
    const std::optional<QString> text = co_await describing;
    Json out = Json::object();
    // Either a position or a non-empty description is enough, so "available" can be true while
    // both coordinates are null.
    out["available"] = position.has_value() || (text && !text->isEmpty());
    out["locationText"] = json::optText(text);
    // Null marks a missing coordinate, since 0 would read as a real place.
    out["latitude"] = position ? Json(position->latitude) : Json(nullptr);
    out["longitude"] = position ? Json(position->longitude) : Json(nullptr);
    co_return out;
}

QCoro::Task<Json> ToolboxMcpServer::_geocodeCity(Json arguments) {
    // Arguments of the wrong type are raised to the caller.
    const QString city = mcp_core::trimWhitespace(json::textOr(arguments, "city"));
    const std::int64_t requested = json::integerOr(arguments, "count", 5);
    if (city.isEmpty()) co_return errorMap(u"Parameter \"city\" is required."_s);
    // The clamp runs in 64 bits before the narrowing, so 5000000000 becomes 10 instead of being
    // cut to an unrelated int, and -3 becomes 1.
    const int count = static_cast<int>(std::clamp<std::int64_t>(requested, 1, 10));
    try {
        // The request runs on a local copy of the client, and nothing after the wait reads a
        // member.
        mcp_core::HttpClient http = _http;
        auto sending = http.send(open_meteo::geocodingRequest(city, count, _options.requestTimeout));
        const mcp_core::HttpResponse response = co_await sending;
        if (response.status != 200)
            co_return errorMap(u"Geocoding API returned status "_s + QString::number(response.status));
        Json results = open_meteo::geocodingResults(open_meteo::jsonObjectBody(response));
        Json out = Json::object();
        out["query"] = json::text(city);
        // This is the number of places found, not the number asked for, and it must be read before
        // the next line moves the results away.
        out["count"] = results.size();
        out["results"] = std::move(results);
        co_return out;
    } catch (const std::exception& e) {
        co_return errorMap(u"Geocoding failed: "_s + mcp_core::errorText(e));
    }
}

// Only std::invalid_argument from the evaluator becomes an error answer; other exceptions pass on
// to the caller.
Json ToolboxMcpServer::_calculate(const Json& arguments) const {
    const QString expression = mcp_core::trimWhitespace(json::textOr(arguments, "expression"));
    if (expression.isEmpty()) return errorMap(u"expression is required"_s);
    double result = 0;
    try {
        result = _evalExpr(expression);
    } catch (const std::invalid_argument& e) {
        return errorMap(u"Cannot evaluate \""_s + expression + u"\": Invalid argument(s): "_s + mcp_core::messageOf(e));
    }
    QString text;
    if (!std::isfinite(result)) text = nonFiniteText(result);
    else if (std::fmod(result, 1.0) == 0 && std::fabs(result) < 1e21) text = QString::number(result, 'f', 0);
    else text = open_meteo::numberText(result);
    Json out = Json::object();
    out["expression"] = json::text(expression);
    // For a non-finite result this is null, and only "resultText" says whether it was NaN or an
    // infinity.
    out["result"] = finiteOrNull(result);
    out["resultText"] = json::text(text);
    return out;
}

Json ToolboxMcpServer::_sumNumbers(const Json& arguments) const {
    // All three arguments are read before the check for a missing list, so a problem raised while
    // reading one of them comes before the "required" error.
    const Json* numbersArg = json::optionalList(arguments, "numbers");
    const Json* labelsArg = json::optionalList(arguments, "labels");
    const std::int64_t decimalsArg = json::integerOr(arguments, "round_decimals", 4);
    if (!numbersArg) return errorMap(u"\"numbers\" is required"_s);
    std::vector<double> numbers;
    for (const Json& n : *numbersArg) numbers.push_back(json::asReal(n, "numbers element"));
    // Returning here keeps the average from dividing by zero and the minimum and maximum from
    // being read out of an empty list. This answer has no "min" or "max" key.
    if (numbers.empty()) return Json{{"sum", 0.0}, {"count", 0}, {"average", nullptr}, {"breakdown", Json::array()}};

    std::optional<QStringList> labels;
    if (labelsArg) {
        labels.emplace();
        for (const Json& l : *labelsArg) labels->push_back(json::textForm(l));
    }
    // Besides limiting the output, this meets the precondition of roundTo: 25 becomes 10 and -1
    // becomes 0.
    const int decimals = static_cast<int>(std::clamp<std::int64_t>(decimalsArg, 0, 10));

    double sum = 0.0;
    for (double n : numbers) sum += n;
    // Taken from the unrounded sum, so rounding the sum does not shift the average.
    const double average = sum / static_cast<double>(numbers.size());

    Json breakdown = Json::array();
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        Json entry = Json::object();
        // The lists may differ in length. With three numbers and two labels the third entry has
        // only a value; surplus labels are ignored.
        if (labels && i < static_cast<std::size_t>(labels->size()))
            entry["label"] = json::text(labels->at(static_cast<qsizetype>(i)));
        entry["value"] = numbers[i];
        breakdown.push_back(std::move(entry));
    }
    Json out = Json::object();
    // Rounding comes last, so 0.1 + 0.2 is reported as 0.3. A sum that overflows to infinity
    // becomes null.
    out["sum"] = finiteOrNull(roundTo(sum, decimals));
    out["count"] = numbers.size();
    out["average"] = finiteOrNull(roundTo(average, decimals));
    // Minimum and maximum are given as received, without rounding.
    out["min"] = *std::min_element(numbers.begin(), numbers.end());
    out["max"] = *std::max_element(numbers.begin(), numbers.end());
    out["breakdown"] = std::move(breakdown);
    return out;
}

} // namespace norbrel
