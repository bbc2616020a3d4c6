/*
 * Answers weather questions with data from Open-Meteo. initialize turns the configured location
 * into coordinates and a label, and the forecast tools use these unless a call brings its own.
 * Each forecast tool picks the coordinates, builds a URL through _forecastUrl and hands it to
 * _fetchWeatherData, which adds readable weather descriptions and a "_location" label to the
 * service's JSON. The hourly tool can pass that JSON on to a report builder for a PDF. Failed
 * requests come back as an object with an "error" key, whereas a failed lookup during initialize
 * is only logged.
 */
#include "norbrel/mcp/servers/weather_mcp_server.h"

#include "mcp_core/utils/ecma_regex.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/lenient_read.h"
#include "norbrel/config/service_endpoints.h"
#include "norbrel/mcp/servers/open_meteo.h"
#include "norbrel/services/delivery/weather_forecast_report_service.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel/utils/app_logger.h"

#include <QRegularExpression>

#include <algorithm>
#include <climits>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;
namespace json = mcp_core::json;
using mcp_core::Json;

namespace {

const QString kTag = u"[Weather MCP] "_s;

// These lists are pasted into the query as they stand. "weather_code" has to remain in all three,
// because _addWeatherDescriptions derives its texts from it and skips a block without it.
const char* const kCurrentVariables =
    "temperature_2m,relative_humidity_2m,apparent_temperature,is_day,precipitation,rain,showers,snowfall,"
    "weather_code,cloud_cover,pressure_msl,surface_pressure,wind_speed_10m,wind_direction_10m,wind_gusts_10m";
const char* const kHourlyVariables =
    "temperature_2m,relative_humidity_2m,apparent_temperature,precipitation_probability,precipitation,rain,showers,"
    "snowfall,weather_code,cloud_cover,wind_speed_10m,wind_direction_10m,wind_gusts_10m";
const char* const kDailyVariables =
    "weather_code,temperature_2m_max,temperature_2m_min,apparent_temperature_max,apparent_temperature_min,sunrise,"
    "sunset,uv_index_max,precipitation_sum,rain_sum,showers_sum,snowfall_sum,precipitation_hours,"
    "precipitation_probability_max,wind_speed_10m_max,wind_gusts_10m_max,wind_direction_10m_dominant";

// _getHourlyForecast looks for this "error" key to tell a failed fetch from a forecast, so the key
// must not change on one side only.
Json errorMap(const QString& text) { return Json{{"error", json::text(text)}}; }

QString coordinatesLabel(const QString& lat, const QString& lng) { return u"Lat "_s + lat + u", Lng "_s + lng; }

// A number of an answer in its shortest form; anything else as its JSON text.
QString answerNumber(const Json& answer, const char* key) {
    const Json* v = json::find(answer, key);
    // A missing key yields the word "null" in the label instead of failing an otherwise usable
    // answer.
    if (!v) return u"null"_s;
    return v->is_number() ? open_meteo::numberText(v->get<double>()) : json::textForm(*v);
}

Json numberProperty(const char* description) { return Json{{"type", "number"}, {"description", description}}; }

McpToolDescriptor descriptor(const QString& name, const QString& description, Json properties,
                             Json required = Json::array()) {
    McpToolDescriptor d;
    d.name = name;
    d.description = description;
    d.inputSchema = Json{{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
    return d;
}

} // namespace

WeatherMcpServer::WeatherMcpServer() : WeatherMcpServer(Options{}) {}

// The report service is held by shared pointer so that a running PDF call can keep its own
// reference to it.
WeatherMcpServer::WeatherMcpServer(Options options)
    : _options(std::move(options)), _reportService(std::make_shared<WeatherForecastReportService>()) {}

WeatherMcpServer::~WeatherMcpServer() = default;

QString WeatherMcpServer::type() const { return u"weather"_s; }
QString WeatherMcpServer::displayName() const { return u"Weather"_s; }
QString WeatherMcpServer::description() const {
    return u"Fetch weather forecasts using Open-Meteo (free, no API key). Provides current conditions, hourly and "
           "daily forecasts."_s;
}
QString WeatherMcpServer::iconName() const { return u"cloud"_s; }

// "location" is listed as required, yet initialize still works without it and then behaves as for
// "current".
Json WeatherMcpServer::initParamSchema() const {
    Json properties = Json::object();
    properties["location"] = Json{{"type", "string"},
                                  {"description",
                                   "City name (e.g. \"Vienna\") or coordinates \"lat,lng\" (e.g. "
                                   "\"48.2082,16.3738\"). Use \"current\" for device GPS location."},
                                  {"default", "current"}};
    properties["timezone"] =
        Json{{"type", "string"},
             {"description", "IANA timezone (e.g. \"Europe/Berlin\"). Use \"auto\" for automatic detection."},
             {"default", "auto"}};
    return Json{{"type", "object"}, {"properties", std::move(properties)}, {"required", {"location"}}};
}

Json WeatherMcpServer::defaultInitParams() const { return Json{{"location", "current"}, {"timezone", "auto"}}; }

QString WeatherMcpServer::defaultSystemPrompt() const {
    return u"Weather tools: answer with current conditions, hourly forecast, or daily forecast as needed. Include "
           "temperature, wind speed, and precipitation probability. When a city is provided, geocode it first. Use "
           "concise output with units (°C, km/h, %)."_s;
}

std::vector<McpToolDescriptor> WeatherMcpServer::tools() const {
    std::vector<McpToolDescriptor> list;
    list.push_back(
        descriptor(u"get_current_weather"_s,
                   u"Get current weather conditions including temperature, wind, humidity, and weather description."_s,
                   Json{{"latitude", numberProperty("Latitude (optional, uses configured location if omitted)")},
                        {"longitude", numberProperty("Longitude (optional, uses configured location if omitted)")}}));

    // The hour and day limits are stated in the descriptions for the model; the handlers put the
    // requested number into the query as it came.
    Json hourly = Json::object();
    hourly["hours"] = Json{
        {"type", "integer"}, {"description", "Number of hours to forecast (default: 24, max: 168)"}, {"default", 24}};
    hourly["outputType"] =
        Json{{"type", "string"},
             {"description", "Output format: text (default) or pdf (returns downloadable PDF report as base64 file)."},
             {"enum", {"text", "pdf"}},
             {"default", "text"}};
    hourly["latitude"] = numberProperty("Latitude (optional)");
    hourly["longitude"] = numberProperty("Longitude (optional)");
    list.push_back(descriptor(u"get_hourly_forecast"_s,
                              u"Get hourly weather forecast for the next 24-168 hours. Includes temperature, "
                              "precipitation, wind speed, and weather code."_s,
                              std::move(hourly)));

    Json daily = Json::object();
    daily["days"] =
        Json{{"type", "integer"}, {"description", "Number of days to forecast (default: 7, max: 16)"}, {"default", 7}};
    daily["latitude"] = numberProperty("Latitude (optional)");
    daily["longitude"] = numberProperty("Longitude (optional)");
    list.push_back(descriptor(u"get_daily_forecast"_s,
                              u"Get daily weather forecast for the next 1-16 days. Includes high/low temperatures, "
                              "precipitation sum, sunrise/sunset."_s,
                              std::move(daily)));

    // The name differs from the toolbox server's geocode_city, which keeps the two apart when both
    // are offered; executeTool accepts either name.
    list.push_back(descriptor(
        u"geocode_weather_city"_s,
        u"Look up the coordinates (latitude, longitude) for a city name. Useful for finding coordinates to pass to "
        "other weather tools."_s,
        Json{{"city", {{"type", "string"}, {"description", "City name to look up (e.g. \"Vienna\", \"New York\")"}}}},
        Json::array({"city"})));
    return list;
}

// Accepts three forms of location, tried in this order: the word "current", a "lat,lng" pair, and
// otherwise a city name to look up. When no position results, the coordinates stay as they were
// and _getLat and _getLng can still turn to the settings.
QCoro::Task<void> WeatherMcpServer::initialize(Json params) {
    const QString location = json::optionalText(params, "location").value_or(u"current"_s);
    _timezone = json::optionalText(params, "timezone").value_or(u"auto"_s);
    log.debug(kTag + u"Initializing location="_s + location + u", timezone="_s + _timezone);

    if (location == u"current"_s) {
        const DataSourcesSettingsService& settings = DataSourcesSettingsService::instance();
        // Both coordinates are needed; a single one is not copied, so the stored pair is never
        // half filled from here.
        if (settings.locationLat() && settings.locationLng()) {
            _latitude = settings.locationLat();
            _longitude = settings.locationLng();
            _locationLabel = u"your location"_s;
        }
        co_return;
    }

    // Anchored at both ends, so only a bare pair matches. "48.2082, 16.3738" is captured as
    // 48.2082 and 16.3738, while "Paris, 75" does not match and is looked up as a city. The
    // pattern is compiled once and shared by all servers.
    static const QRegularExpression coordinates = mcp_core::ecma::regex(uR"(^(-?\d+\.?\d*)\s*,\s*(-?\d+\.?\d*)$)"_s);
    const QRegularExpressionMatch m = mcp_core::ecma::firstMatch(coordinates, location, u"weather location");
    if (m.hasMatch()) {
        _latitude = m.captured(1).toDouble();
        _longitude = m.captured(2).toDouble();
        // The label is made from the parsed numbers, not the typed text, and reads "Lat 48.2082,
        // Lng 16.3738" for that pair.
        _locationLabel = coordinatesLabel(open_meteo::numberText(*_latitude), open_meteo::numberText(*_longitude));
        co_return;
    }

    auto looking = _geocodeCity(location);
    co_await looking;
}

// Looks up the configured city and stores the first match. It reports failure only in the log, so
// the server still starts. Members are written after the wait, so the server has to outlive this
// task.
QCoro::Task<void> WeatherMcpServer::_geocodeCity(QString city) {
    try {
        mcp_core::HttpClient http = _http;
        auto sending = http.send(open_meteo::geocodingRequest(city, 1, _options.requestTimeout));
        const mcp_core::HttpResponse response = co_await sending;
        if (response.status != 200) {
            log.debug(kTag + u"Geocoding "_s + city + u" answered status "_s + QString::number(response.status));
            co_return;
        }
        const Json answer = open_meteo::jsonObjectBody(response);
        const Json* results = json::optionalList(answer, "results");
        if (!results || results->empty()) {
            log.debug(kTag + u"Geocoding found no place for "_s + city);
            co_return;
        }
        const Json& first = results->front();
        // Both numbers are read into locals before any member changes. If the longitude is missing
        // and the read throws, the previous position stays whole.
        const double lat = json::requiredReal(first, "latitude");
        const double lng = json::requiredReal(first, "longitude");
        // Name and country are optional: an absent one leaves its part of the label empty and does
        // not reject the coordinates. With both, the label reads like "Vienna, Austria".
        const Json* name = json::find(first, "name");
        const Json* country = json::find(first, "country");
        _latitude = lat;
        _longitude = lng;
        _locationLabel =
            (name ? json::textForm(*name) : QString()) + u", "_s + (country ? json::textForm(*country) : QString());
        log.debug(kTag + u"Geocoded "_s + city + u" to "_s + *_locationLabel);
    } catch (const std::exception& e) {
        log.debug(kTag + u"Geocoding "_s + city + u" failed: "_s + mcp_core::errorText(e));
    }
}

// The order is the call's own value, then the one found by initialize, then the saved setting,
// then 0.0. The setting is read on each such call, so a location saved after startup is picked up
// if initialize stored none.
double WeatherMcpServer::_getLat(const Json& arguments) const {
    if (const auto v = json::optionalReal(arguments, "latitude")) return *v;
    if (_latitude) return *_latitude;
    return DataSourcesSettingsService::instance().locationLat().value_or(0.0);
}

// Chosen independently of the latitude. With 48.2 and 16.37 configured, a call giving only
// longitude 10 asks for 48.2 and 10.
double WeatherMcpServer::_getLng(const Json& arguments) const {
    if (const auto v = json::optionalReal(arguments, "longitude")) return *v;
    if (_longitude) return *_longitude;
    return DataSourcesSettingsService::instance().locationLng().value_or(0.0);
}

// Only the time zone is encoded here; part is inserted unchanged and must already be valid query
// text, such as "daily=...&forecast_days=7".
QString WeatherMcpServer::_forecastUrl(double lat, double lng, const QString& part) const {
    // The time zone is encoded so a configured value cannot add query keys; "/" stays readable.
    return ServiceEndpoints::openMeteoForecast() + u"/v1/forecast?latitude="_s + open_meteo::numberText(lat) +
           u"&longitude="_s + open_meteo::numberText(lng) + u'&' + part + u"&timezone="_s +
           open_meteo::uriComponent(_timezone, "/");
}

// The arguments are moved into the chosen handler, whose own copy lasts through its waits. Errors
// raised while a handler reads its arguments are not turned into an error object here.
QCoro::Task<Json> WeatherMcpServer::executeTool(QString toolName, Json arguments) {
    if (toolName == u"get_current_weather"_s) {
        auto running = _getCurrentWeather(std::move(arguments));
        co_return co_await running;
    }
    if (toolName == u"get_hourly_forecast"_s) {
        auto running = _getHourlyForecast(std::move(arguments));
        co_return co_await running;
    }
    if (toolName == u"get_daily_forecast"_s) {
        auto running = _getDailyForecast(std::move(arguments));
        co_return co_await running;
    }
    if (toolName == u"geocode_weather_city"_s || toolName == u"geocode_city"_s) {
        auto running = _geocodeCityTool(std::move(arguments));
        co_return co_await running;
    }
    co_return errorMap(u"Unknown tool: "_s + toolName);
}

QCoro::Task<Json> WeatherMcpServer::_getCurrentWeather(Json arguments) {
    const double lat = _getLat(arguments);
    const double lng = _getLng(arguments);
    // Two zeros stand for "nothing configured", as that is what the fallbacks return. A single
    // zero passes, so places on the equator or the prime meridian work, but the exact point 0, 0
    // gets this error too.
    if (lat == 0 && lng == 0)
        co_return errorMap(u"No location configured. Provide latitude/longitude or initialize with a city name."_s);
    auto fetching = _fetchWeatherData(_forecastUrl(lat, lng, u"current="_s + QLatin1String(kCurrentVariables)),
                                      u"current_weather"_s, _isOtherPlace(arguments, lat, lng));
    co_return co_await fetching;
}

QCoro::Task<Json> WeatherMcpServer::_getHourlyForecast(Json arguments) {
    const std::int64_t hours = json::integerOr(arguments, "hours", 24);
    // Only "pdf", in any letter case and with surrounding spaces, selects the report; every other
    // text gives the plain JSON answer.
    const QString outputType = mcp_core::trimWhitespace(json::textOr(arguments, "outputType", u"text"_s)).toLower();
    const double lat = _getLat(arguments);
    const double lng = _getLng(arguments);
    if (lat == 0 && lng == 0) co_return errorMap(u"No location configured."_s);

    const QString part =
        u"hourly="_s + QLatin1String(kHourlyVariables) + u"&forecast_hours="_s + QString::number(hours);
    // Decided once and used twice, for the label inside the answer and for the title of the
    // report, so the two cannot disagree.
    const bool otherPlace = _isOtherPlace(arguments, lat, lng);
    auto fetching = _fetchWeatherData(_forecastUrl(lat, lng, part), u"hourly_forecast"_s, otherPlace);
    Json result = co_await fetching;
    // A failed fetch is returned as it is even when a PDF was asked for, so the builder receives
    // only forecasts.
    if (outputType != u"pdf"_s || result.contains("error")) co_return result;

    // A report of other coordinates than the configured place must not carry its name.
    const QString label = otherPlace ? coordinatesLabel(open_meteo::numberText(lat), open_meteo::numberText(lng))
                                     : _locationLabel.value_or(u"Unknown location"_s);
    // The builders take an int. Clamping turns 3000000000 into 2147483647 where a bare cast would
    // give an unrelated number; the query above has already used the full value.
    const int reportHours = static_cast<int>(std::clamp<std::int64_t>(hours, INT_MIN, INT_MAX));
    // A builder supplied in the options takes the place of the report service. The forecast is
    // moved into whichever of the two runs, so result must not be read afterwards.
    if (_options.reportBuilder) {
        auto building = _options.reportBuilder(label, reportHours, std::move(result));
        co_return co_await building;
    }
    // The local reference keeps the service alive until the PDF is done, even if the server lets
    // go of its own.
    const std::shared_ptr<WeatherForecastReportService> report = _reportService;
    auto building = report->buildHourlyForecastPdf(label, reportHours, std::move(result));
    co_return co_await building;
}

// Follows the same steps as the hourly forecast, without the report: a missing "days" counts as 7
// and the fetched JSON is returned directly.
QCoro::Task<Json> WeatherMcpServer::_getDailyForecast(Json arguments) {
    const std::int64_t days = json::integerOr(arguments, "days", 7);
    const double lat = _getLat(arguments);
    const double lng = _getLng(arguments);
    if (lat == 0 && lng == 0) co_return errorMap(u"No location configured."_s);
    const QString part = u"daily="_s + QLatin1String(kDailyVariables) + u"&forecast_days="_s + QString::number(days);
    auto fetching =
        _fetchWeatherData(_forecastUrl(lat, lng, part), u"daily_forecast"_s, _isOtherPlace(arguments, lat, lng));
    co_return co_await fetching;
}

bool WeatherMcpServer::_isOtherPlace(const Json& arguments, double lat, double lng) const {
    const bool own = json::find(arguments, "latitude") || json::find(arguments, "longitude");
    return own && (!_latitude || !_longitude || *_latitude != lat || *_longitude != lng);
}

// Shared last step of the forecast tools. The texts are taken by value because they are needed
// again after the wait, and _locationLabel is read then too, so the server must still exist.
QCoro::Task<Json> WeatherMcpServer::_fetchWeatherData(QString url, QString label, bool otherPlace) {
    log.debug(kTag + u"Fetching "_s + label + u": "_s + url);
    try {
        // Strict mode makes a malformed URL invalid, where the tolerant mode would try to repair
        // it and might request something else.
        mcp_core::HttpRequest request = mcp_core::HttpRequest::get(QUrl(url, QUrl::StrictMode));
        request.timeout = _options.requestTimeout;
        mcp_core::HttpClient http = _http;
        auto sending = http.send(std::move(request));
        const mcp_core::HttpResponse response = co_await sending;
        if (response.status != 200) {
            log.debug(kTag + label + u" answered status "_s + QString::number(response.status));
            // The body is passed along because it can hold the service's reason for refusing, for
            // example a parameter out of range.
            co_return errorMap(u"API returned status "_s + QString::number(response.status) + u": "_s +
                               QString::fromUtf8(response.body));
        }
        Json answer = open_meteo::jsonObjectBody(response);
        _addWeatherDescriptions(answer);
        // Uses the coordinates in the answer, not those requested, since Open-Meteo reports the
        // grid point its data belongs to.
        const QString ownCoordinates =
            coordinatesLabel(answerNumber(answer, "latitude"), answerNumber(answer, "longitude"));
        // The stored name is used only for the stored place; a call for other coordinates is
        // labelled with the coordinates themselves.
        answer["_location"] = json::text(_locationLabel && !otherPlace ? *_locationLabel : ownCoordinates);
        log.debug(kTag + label + u" succeeded"_s);
        co_return answer;
    } catch (const std::exception& e) {
        log.debug(kTag + label + u" failed: "_s + mcp_core::errorText(e));
        // The label names the failed step, as in "daily_forecast failed: ...", so the model can
        // tell which request went wrong.
        co_return errorMap(label + u" failed: "_s + mcp_core::errorText(e));
    }
}

void WeatherMcpServer::_addWeatherDescriptions(Json& answer) {
    // The key is checked before indexing, because operator[] on a non-const JSON object would add
    // an empty "current" to a forecast that has none.
    if (Json* current = answer.contains("current") ? &answer["current"] : nullptr; current && current->is_object()) {
        if (const Json* code = json::find(*current, "weather_code"))
            (*current)["weather_description"] =
                json::text(_wmoCodeToDescription(json::asInteger(*code, "current.weather_code")));
    }
    for (const char* series : {"hourly", "daily"}) {
        if (!answer.contains(series) || !answer[series].is_object()) continue;
        Json& block = answer[series];
        const Json* codes = json::find(block, "weather_code");
        if (!codes || !codes->is_array()) continue;
        // Holds one text per code in the same order, so a given index means the same hour or day
        // in both arrays: codes 0 and 61 give "Clear sky" and "Slight rain".
        Json descriptions = Json::array();
        for (const Json& code : *codes)
            descriptions.push_back(json::text(_wmoCodeToDescription(json::asInteger(code, "weather_code element"))));
        // Added only after the loop, since codes points into this block and a new key could
        // invalidate it.
        block["weather_description"] = std::move(descriptions);
    }
}

// Unlike _geocodeCity this leaves the configured place alone: it returns the matches, asking for
// up to 5, so the model can choose one and pass its coordinates to another tool.
QCoro::Task<Json> WeatherMcpServer::_geocodeCityTool(Json arguments) {
    const QString city = json::textOr(arguments, "city");
    if (city.isEmpty()) co_return errorMap(u"City name is required"_s);
    try {
        mcp_core::HttpClient http = _http;
        auto sending = http.send(open_meteo::geocodingRequest(city, 5, _options.requestTimeout));
        const mcp_core::HttpResponse response = co_await sending;
        if (response.status != 200)
            co_return errorMap(u"Geocoding API returned status "_s + QString::number(response.status));
        Json out = Json::object();
        out["query"] = json::text(city);
        out["results"] = open_meteo::geocodingResults(open_meteo::jsonObjectBody(response));
        co_return out;
    } catch (const std::exception& e) {
        co_return errorMap(u"Geocoding failed: "_s + mcp_core::errorText(e));
    }
}

// Maps the WMO weather codes used by Open-Meteo to English texts. The numbering has gaps, so codes
// between the listed ones are not rounded to a neighbour.
QString WeatherMcpServer::_wmoCodeToDescription(std::int64_t code) {
    switch (code) {
    case 0: return u"Clear sky"_s;
    case 1: return u"Mainly clear"_s;
    case 2: return u"Partly cloudy"_s;
    case 3: return u"Overcast"_s;
    case 45: return u"Fog"_s;
    case 48: return u"Depositing rime fog"_s;
    case 51: return u"Light drizzle"_s;
    case 53: return u"Moderate drizzle"_s;
    case 55: return u"Dense drizzle"_s;
    case 56: return u"Light freezing drizzle"_s;
    case 57: return u"Dense freezing drizzle"_s;
    case 61: return u"Slight rain"_s;
    case 63: return u"Moderate rain"_s;
    case 65: return u"Heavy rain"_s;
    case 66: return u"Light freezing rain"_s;
    case 67: return u"Heavy freezing rain"_s;
    case 71: return u"Slight snowfall"_s;
    case 73: return u"Moderate snowfall"_s;
    case 75: return u"Heavy snowfall"_s;
    case 77: return u"Snow grains"_s;
    case 80: return u"Slight rain showers"_s;
    case 81: return u"Moderate rain showers"_s;
    case 82: return u"Violent rain showers"_s;
    case 85: return u"Slight snow showers"_s;
    case 86: return u"Heavy snow showers"_s;
    case 95: return u"Thunderstorm"_s;
    case 96: return u"Thunderstorm with slight hail"_s;
    case 99: return u"Thunderstorm with heavy hail"_s;
    // An unlisted code keeps its number in the text, so 42 gives "Unknown (42)" and the forecast
    // is still delivered.
    default: return u"Unknown ("_s + QString::number(code) + u")"_s;
    }
}

} // namespace norbrel
