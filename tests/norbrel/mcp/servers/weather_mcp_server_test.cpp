// The weather server against a loopback Open-Meteo (forecast and geocoding):
// where the place comes from, the exact forecast queries, the location check,
// the descriptions of the weather codes, the city look-up, the PDF branch and
// its label, and the request time limit.
#include "norbrel/mcp/servers/weather_mcp_server.h"

#include "norbrel/config/service_endpoints.h"
#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "tests/norbrel/support/settings_fixtures.h"
#include "tests/support/loopback_http_server.h"

#include <gtest/gtest.h>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>

#include <memory>
#include <optional>

namespace {

using mcp_core::Json;
using norbrel::WeatherMcpServer;
using test_support::await;
using test_support::FakeResponse;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;
using test_support::ScopedEnv;
using namespace std::chrono_literals;

// The tests compare whole query strings against this list, so the order of the fields and the
// unescaped commas are part of what is checked.
const std::string kCurrent =
    "temperature_2m,relative_humidity_2m,apparent_temperature,is_day,precipitation,rain,showers,snowfall,"
    "weather_code,cloud_cover,pressure_msl,surface_pressure,wind_speed_10m,wind_direction_10m,wind_gusts_10m";
// Unlike the current list, this one has precipitation_probability and leaves out is_day and the
// two pressures.
const std::string kHourly =
    "temperature_2m,relative_humidity_2m,apparent_temperature,precipitation_probability,precipitation,rain,showers,"
    "snowfall,weather_code,cloud_cover,wind_speed_10m,wind_direction_10m,wind_gusts_10m";
const std::string kDaily =
    "weather_code,temperature_2m_max,temperature_2m_min,apparent_temperature_max,apparent_temperature_min,sunrise,"
    "sunset,uv_index_max,precipitation_sum,rain_sum,showers_sum,snowfall_sum,precipitation_hours,"
    "precipitation_probability_max,wind_speed_10m_max,wind_gusts_10m_max,wind_direction_10m_dominant";

// Holds two loopback servers and points the server under test at them through environment
// variables. The handlers read the fixture's state when a request arrives, so a test can alter the
// body between two calls.
class Web_Weather : public norbrel_test::CleanKeyringTest {
protected:
    void SetUp() override {
        // The base set-up comes first, then the routes. WhereThePlaceComesFrom runs this again for
        // each case, which registers the same routes once more.
        CleanKeyringTest::SetUp();
        // Like the real service: its own grid point, and an error body for a horizon it does not serve.
        forecast.route("GET", "/v1/forecast", [this](const RecordedRequest& r) {
            // Queries without forecast_hours, as sent for current and daily weather, count as 0
            // here and pass. An hourly request for 500 takes the error branch.
            if (r.queryValue("forecast_hours").toInt() > 384)
                return FakeResponse::json(
                    Json{{"error", true}, {"reason", "Parameter 'forecast_hours' must be between 0 and 384"}}, 400);
            // Works on a copy, so the stored body never carries coordinates. The fixed grid point
            // differs from the places asked for, which lets a test tell a label made from the
            // configuration (48.2082, 16.3738) from one made from the answer (48.2, 16.375).
            Json body = answer;
            body["latitude"] = 48.2;
            body["longitude"] = 16.375;
            return FakeResponse::json(body);
        });
        geocoding.route("GET", "/v1/search", [](const RecordedRequest& r) {
            // The name picks the outcome: "Down" is an HTTP failure, "Nowhere" a success without a
            // "results" key, and "Atlantis" a hit without a country. Any other name finds Vienna,
            // including " Wien" with its leading blank.
            const QString name = r.queryValue("name");
            if (name == "Down") return FakeResponse::text("busy", 503);
            if (name == "Nowhere") return FakeResponse::json(Json{{"generationtime_ms", 0.1}});
            if (name == "Atlantis")
                return FakeResponse::json(
                    Json{{"results", {{{"name", "Atlantis"}, {"latitude", 31.5}, {"longitude", -24.25}}}}});
            // Carries an id as well, which CityLookUp expects to be missing from the tool's
            // result.
            return FakeResponse::json(Json{{"results",
                                            {{{"id", 2761369},
                                              {"name", "Vienna"},
                                              {"latitude", 48.20849},
                                              {"longitude", 16.37208},
                                              {"country", "Austria"},
                                              {"admin1", "Vienna"},
                                              {"timezone", "Europe/Vienna"},
                                              {"population", 1691468}}}}});
        });
    }

    // Waits for the tool's coroutine to finish. Exceptions come out of here too, which the
    // EXPECT_ANY_THROW checks rely on; other failures arrive as an object with an "error" key.
    static Json call(WeatherMcpServer& server, const QString& tool, Json arguments = Json::object()) {
        return await(server.executeTool(tool, std::move(arguments)));
    }

    // Saves through the shared settings instance, not through a server, so a WeatherMcpServer that
    // already exists can pick up the change on its next call.
    void storeLocation(double lat, double lng) {
        await(norbrel::DataSourcesSettingsService::instance().saveLocation(lat, lng));
    }

    std::string lastForecastQuery() const { return forecast.lastRequest().query.toStdString(); }

    // One body serves all three kinds of forecast, whatever the query asks for. Code 4 is not in
    // the description table, so the current block and the second hour yield "Unknown (4)", while
    // 61 and 95 have real texts.
    Json answer = Json{{"timezone", "Europe/Vienna"},
                       {"current", {{"time", "2026-01-05T09:00"}, {"temperature_2m", 3.1}, {"weather_code", 4}}},
                       {"hourly", {{"time", {"2026-01-05T09:00", "2026-01-05T10:00"}}, {"weather_code", {61, 4}}}},
                       {"daily", {{"time", {"2026-01-05"}}, {"weather_code", {95}}}}};
    // Must stay above the two ScopedEnv members: members are initialised in order of declaration,
    // and those read baseUrl() of these servers. Destruction runs the other way, so the variables
    // are restored before the servers go.
    LoopbackHttpServer forecast, geocoding;
    ScopedEnv forecastRoot{norbrel::ServiceEndpoints::kOpenMeteoForecastEnv, forecast.baseUrl()};
    ScopedEnv geocodingRoot{norbrel::ServiceEndpoints::kOpenMeteoGeocodingEnv, geocoding.baseUrl()};
};

} // namespace

TEST_F(Web_Weather, WhereThePlaceComesFrom) {
    struct Case {
        const char* what;
        // Empty means that the case saves no location before the server is built.
        std::optional<std::pair<double, double>> stored;
        // An empty list leaves the server without any initialize call, which is different from one
        // call with an empty object.
        std::vector<Json> inits; // initialize calls, in order
        std::string coordinates; // the forecast query's first two keys
        std::string location;    // "_location" of the answer
        int lookups;             // geocoding requests
    };
    // The label follows the source of the place: "your location" for the stored one, the numbers
    // for typed coordinates, name and country for a city. A missing country leaves the trailing ",
    // ". In the last case the request uses the stored 1.5 and 2.5, but with no configured label
    // "_location" is built from the answer's grid point.
    const std::vector<Case> cases = {
        {"current, stored",
         {{52.52, 13.405}},
         {{{"location", "current"}}},
         "latitude=52.52&longitude=13.405",
         "your location",
         0},
        {"absent means current",
         {{52.52, 13.405}},
         {Json::object()},
         "latitude=52.52&longitude=13.405",
         "your location",
         0},
        {"coordinates",
         {},
         {{{"location", "48.2082,16.3738"}}},
         "latitude=48.2082&longitude=16.3738",
         "Lat 48.2082, Lng 16.3738",
         0},
        {"coordinates with blanks and signs",
         {},
         {{{"location", "-33.8688 ,  -151.2093"}}},
         "latitude=-33.8688&longitude=-151.2093",
         "Lat -33.8688, Lng -151.2093",
         0},
        {"whole numbers keep .0",
         {},
         {{{"location", "48,16"}}},
         "latitude=48.0&longitude=16.0",
         "Lat 48.0, Lng 16.0",
         0},
        {"a city", {}, {{{"location", "Vienna"}}}, "latitude=48.20849&longitude=16.37208", "Vienna, Austria", 1},
        {"a city without country", {}, {{{"location", "Atlantis"}}}, "latitude=31.5&longitude=-24.25", "Atlantis, ", 1},
        {"failed look-ups keep the earlier place",
         {},
         {{{"location", "48,16"}}, {{"location", "Nowhere"}}, {{"location", "Down"}}},
         "latitude=48.0&longitude=16.0",
         "Lat 48.0, Lng 16.0",
         2},
        {"no place, no stored location: the call reads it later",
         {{1.5, 2.5}},
         {},
         "latitude=1.5&longitude=2.5",
         "Lat 48.2, Lng 16.375",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Gives each case a fresh fixture state, so a location saved by one does not carry into
        // the next. Tearing down first keeps the calls paired with the SetUp and TearDown that
        // gtest itself runs around the body.
        TearDown();
        SetUp();
        // The loopback servers are members and live through all cases, so their records have to be
        // emptied for the look-up count to belong to one case.
        geocoding.clearRequests();
        forecast.clearRequests();
        if (c.stored) storeLocation(c.stored->first, c.stored->second);
        WeatherMcpServer server;
        // Each call is awaited before the next, since the case with failed look-ups depends on
        // "48,16" being in place before "Nowhere" and "Down" are tried. Those two make the 2
        // requests; the coordinates need none.
        for (const Json& params : c.inits) await(server.initialize(params));
        const Json current = call(server, "get_current_weather");
        // An assertion here ends the whole test, not just this case, because the checks below
        // would read a query that may not have been sent.
        ASSERT_FALSE(current.contains("error")) << current.dump();
        // Compares only the leading coordinates; the rest of the query is covered by
        // TheForecastQueriesAndWhatComesBack.
        EXPECT_EQ(lastForecastQuery().substr(0, c.coordinates.size()), c.coordinates);
        EXPECT_EQ(current["_location"], c.location);
        EXPECT_EQ(geocoding.requestCount(), c.lookups);
    }
}

TEST_F(Web_Weather, NoLocationIsRefusedBeforeAnyRequest) {
    WeatherMcpServer server;
    // Asking for the current place with nothing stored does not fail yet. The error appears when a
    // forecast is requested.
    await(server.initialize(Json{{"location", "current"}}));
    EXPECT_EQ(call(server, "get_current_weather"),
              (Json{{"error", "No location configured. Provide latitude/longitude or initialize with a city name."}}));
    EXPECT_EQ(call(server, "get_hourly_forecast"), (Json{{"error", "No location configured."}}));
    // An explicit 0 and 0 together count as no coordinates, whether written as an integer or as a
    // floating-point number.
    EXPECT_EQ(call(server, "get_daily_forecast", Json{{"latitude", 0}, {"longitude", 0.0}}),
              (Json{{"error", "No location configured."}}));
    EXPECT_EQ(forecast.requestCount(), 0);

    // Latitude 0 alone is a place; call coordinates win for that call only.
    EXPECT_FALSE(call(server, "get_daily_forecast", Json{{"latitude", 0}, {"longitude", 5}}).contains("error"));
    // The 29 characters reach into the next key, so the "da" of "daily" proves that the longitude
    // ends after "5.0".
    EXPECT_EQ(lastForecastQuery().substr(0, 29), "latitude=0.0&longitude=5.0&da");
    // Saved after initialize, yet the next call uses it without another one. It also shows that
    // the 0 and 5 passed before were not kept.
    storeLocation(47.5, 19.0);
    EXPECT_FALSE(call(server, "get_current_weather").contains("error"));
    EXPECT_EQ(lastForecastQuery().substr(0, 27), "latitude=47.5&longitude=19.");

    // Arguments of the wrong JSON type throw instead of returning an error object: text for a
    // latitude, 24.0 for a whole number of hours, and a number for the location.
    EXPECT_ANY_THROW(call(server, "get_current_weather", Json{{"latitude", "48.2"}}));
    EXPECT_ANY_THROW(call(server, "get_hourly_forecast", Json{{"hours", 24.0}}));
    EXPECT_ANY_THROW(await(server.initialize(Json{{"location", 48.2}})));
}

TEST_F(Web_Weather, TheForecastQueriesAndWhatComesBack) {
    WeatherMcpServer server;
    await(server.initialize(Json{{"location", "48.2082,16.3738"}, {"timezone", "Europe/Berlin"}}));
    // Both numbers keep all their digits, and the coordinates lead every query for this place.
    const std::string at = "latitude=48.2082&longitude=16.3738&";

    const Json current = call(server, "get_current_weather");
    // Compares the complete query, so an added, missing or reordered key fails. The slash in the
    // time zone stays unescaped.
    EXPECT_EQ(lastForecastQuery(), at + "current=" + kCurrent + "&timezone=Europe/Berlin");
    EXPECT_EQ(current["current"]["weather_description"], "Unknown (4)");
    EXPECT_EQ(current["current"]["temperature_2m"], 3.1) << "everything else passes through";
    // The request asked for Europe/Berlin; the zone in the answer is left as the service sent it.
    EXPECT_EQ(current["timezone"], "Europe/Vienna");

    const Json hourly = call(server, "get_hourly_forecast");
    // Without an "hours" argument the tool asks for 24.
    EXPECT_EQ(lastForecastQuery(), at + "hourly=" + kHourly + "&forecast_hours=24&timezone=Europe/Berlin");
    // One description per code, in the same order: 61 gives "Slight rain" and 4 gives "Unknown
    // (4)".
    EXPECT_EQ(hourly["hourly"]["weather_description"], (Json{"Slight rain", "Unknown (4)"}));
    EXPECT_EQ(hourly["_location"], "Lat 48.2082, Lng 16.3738");

    // Other coordinates are not named after the configured place.
    EXPECT_EQ(call(server, "get_current_weather", Json{{"latitude", 1.5}, {"longitude", 2}})["_location"],
              "Lat 48.2, Lng 16.375");
    // A latitude alone is completed with the configured longitude. The pair equals the configured
    // place, so its label is kept.
    EXPECT_EQ(call(server, "get_daily_forecast", Json{{"latitude", 48.2082}})["_location"], "Lat 48.2082, Lng 16.3738");

    const Json daily = call(server, "get_daily_forecast", Json{{"days", 20}});
    EXPECT_EQ(lastForecastQuery(), at + "daily=" + kDaily + "&forecast_days=20&timezone=Europe/Berlin");
    EXPECT_EQ(daily["daily"]["weather_description"], (Json{"Thunderstorm"}));

    // Not clamped here: the service's own error comes back whole.
    EXPECT_EQ(call(server, "get_hourly_forecast", Json{{"hours", 500}}),
              (Json{{"error",
                     "API returned status 400: {\"error\":true,\"reason\":\"Parameter 'forecast_hours' must "
                     "be between 0 and 384\"}"}}));
    // Shows that 500 really went out, so the status 400 above came from the service and not from a
    // check in the tool.
    EXPECT_EQ(forecast.lastRequest().queryValue("forecast_hours"), "500");

    // A configured time zone cannot add query keys.
    await(server.initialize(Json{{"location", "48.2082,16.3738"}, {"timezone", "auto&forecast_days=1"}}));
    call(server, "get_current_weather");
    // The ampersand and the equals sign arrive as %26 and %3D, so the text stays the value of one
    // key.
    EXPECT_EQ(lastForecastQuery(), at + "current=" + kCurrent + "&timezone=auto%26forecast_days%3D1");
    // A new initialize without a time zone falls back to "auto" rather than keeping the previous
    // value.
    await(server.initialize(Json{{"location", "48.2082,16.3738"}}));
    call(server, "get_current_weather");
    EXPECT_EQ(forecast.lastRequest().queryValue("timezone"), "auto");

    // Takes effect on the next request, because the handler copies this body each time. A
    // fractional code makes the call return an error object with the prefix of its tool; it does
    // not throw.
    answer["current"]["weather_code"] = 3.5;
    EXPECT_TRUE(
        QString::fromStdString(call(server, "get_current_weather")["error"]).startsWith("current_weather failed: "));
    answer["hourly"]["weather_code"] = "61";
    // The current block still holds 3.5 here, but the hourly tool handles its own block and
    // succeeds.
    EXPECT_EQ(call(server, "get_hourly_forecast")["hourly"].contains("weather_description"), false)
        << "a code list of another shape is left alone";
}

TEST_F(Web_Weather, TheCodeTable) {
    // The last two entries stand for codes outside the table, one in a gap and one negative; the
    // number itself appears in the text.
    const std::pair<int, const char*> codes[] = {{0, "Clear sky"},
                                                 {1, "Mainly clear"},
                                                 {2, "Partly cloudy"},
                                                 {3, "Overcast"},
                                                 {45, "Fog"},
                                                 {48, "Depositing rime fog"},
                                                 {51, "Light drizzle"},
                                                 {53, "Moderate drizzle"},
                                                 {55, "Dense drizzle"},
                                                 {56, "Light freezing drizzle"},
                                                 {57, "Dense freezing drizzle"},
                                                 {61, "Slight rain"},
                                                 {63, "Moderate rain"},
                                                 {65, "Heavy rain"},
                                                 {66, "Light freezing rain"},
                                                 {67, "Heavy freezing rain"},
                                                 {71, "Slight snowfall"},
                                                 {73, "Moderate snowfall"},
                                                 {75, "Heavy snowfall"},
                                                 {77, "Snow grains"},
                                                 {80, "Slight rain showers"},
                                                 {81, "Moderate rain showers"},
                                                 {82, "Violent rain showers"},
                                                 {85, "Slight snow showers"},
                                                 {86, "Heavy snow showers"},
                                                 {95, "Thunderstorm"},
                                                 {96, "Thunderstorm with slight hail"},
                                                 {99, "Thunderstorm with heavy hail"},
                                                 {4, "Unknown (4)"},
                                                 {-1, "Unknown (-1)"}};
    for (const auto& [code, text] : codes) EXPECT_EQ(WeatherMcpServer::_wmoCodeToDescription(code), text) << code;
}

TEST_F(Web_Weather, CityLookUp) {
    WeatherMcpServer server;
    const Json vienna = call(server, "geocode_weather_city", Json{{"city", " Wien"}});
    EXPECT_EQ(geocoding.lastRequest().query, "name=%20Wien&count=5&language=en&format=json") << "not trimmed";
    // The query is echoed with its blank, and each hit is reduced to these seven fields.
    EXPECT_EQ(vienna, (Json{{"query", " Wien"},
                            {"results",
                             {{{"name", "Vienna"},
                               {"country", "Austria"},
                               {"admin1", "Vienna"},
                               {"latitude", 48.20849},
                               {"longitude", 16.37208},
                               {"timezone", "Europe/Vienna"},
                               {"population", 1691468}}}}}));
    // A second name for the same tool, which gives the same result.
    EXPECT_EQ(call(server, "geocode_city", Json{{"city", " Wien"}}), vienna);
    // An answer without "results" is an empty list, not an error.
    EXPECT_EQ(call(server, "geocode_city", Json{{"city", "Nowhere"}}),
              (Json{{"query", "Nowhere"}, {"results", Json::array()}}));
    EXPECT_EQ(call(server, "geocode_weather_city", Json{{"city", "Down"}}),
              (Json{{"error", "Geocoding API returned status 503"}}));
    EXPECT_EQ(call(server, "geocode_weather_city"), (Json{{"error", "City name is required"}}));
    // The server was never initialised, and the successful look-ups above have not given it a
    // latitude.
    EXPECT_FALSE(server.latitude()) << "the look-up tool leaves the server's place alone";
    EXPECT_EQ(call(server, "get_rain"), (Json{{"error", "Unknown tool: get_rain"}}));
}

TEST_F(Web_Weather, ThePdfReportAndItsLabel) {
    struct Built {
        QString label;
        int hours;
        Json forecast;
    };
    std::vector<Built> built;
    const Json file = {{"success", true}, {"fileName", "weather.pdf"}, {"mimeType", "application/pdf"}};
    WeatherMcpServer::Options options;
    // Stands in for the real report and records what it was given. The vector is captured by
    // reference, so it is declared before the options and the servers that use them.
    options.reportBuilder = [&built, file](QString label, int hours, Json forecastAnswer) -> QCoro::Task<Json> {
        built.push_back({label, hours, forecastAnswer});
        co_return file;
    };

    struct Case {
        const char* what;
        std::optional<Json> init;
        Json arguments;
        QString label;
    };
    // The first case shows that the output type is trimmed and its case ignored. Coordinates of
    // the call give their own label unless they match the configured place: latitude 48.20849
    // alone borrows the configured longitude and stays "Vienna, Austria".
    const std::vector<Case> cases = {
        {"the configured place",
         Json{{"location", "Vienna"}},
         {{"outputType", " PDF "}, {"hours", 12}},
         "Vienna, Austria"},
        {"own coordinates elsewhere",
         Json{{"location", "Vienna"}},
         {{"outputType", "pdf"}, {"latitude", 1.5}, {"longitude", 2}},
         "Lat 1.5, Lng 2.0"},
        {"own coordinates of the configured place",
         Json{{"location", "Vienna"}},
         {{"outputType", "pdf"}, {"latitude", 48.20849}},
         "Vienna, Austria"},
        {"no configured place", std::nullopt, {{"outputType", "pdf"}}, "Unknown location"},
        {"own coordinates and no configured place",
         std::nullopt,
         {{"outputType", "pdf"}, {"latitude", 10}, {"longitude", 20}},
         "Lat 10.0, Lng 20.0"},
    };
    // Gives the case with neither configured place nor own coordinates something to fetch. The
    // label still reads "Unknown location", since a stored location found at call time does not
    // name the report.
    storeLocation(47.5, 19.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        built.clear();
        WeatherMcpServer server(options);
        if (c.init) await(server.initialize(*c.init));
        // The builder's result is handed back unchanged as the answer of the tool.
        EXPECT_EQ(call(server, "get_hourly_forecast", c.arguments), file);
        ASSERT_EQ(built.size(), 1u);
        EXPECT_EQ(built[0].label, c.label);
        EXPECT_EQ(built[0].hours, c.arguments.value("hours", 24));
        // The descriptions are already added when the report receives the forecast.
        EXPECT_EQ(built[0].forecast["hourly"]["weather_description"], (Json{"Slight rain", "Unknown (4)"}));
    }

    // Text output and a failed fetch never reach the report.
    built.clear();
    WeatherMcpServer server(options);
    EXPECT_TRUE(call(server, "get_hourly_forecast", Json{{"outputType", "text"}}).contains("hourly"));
    // 500 hours makes the loopback service answer 400, so the error is returned in place of a PDF.
    EXPECT_TRUE(call(server, "get_hourly_forecast", Json{{"outputType", "pdf"}, {"hours", 500}}).contains("error"));
    EXPECT_TRUE(built.empty());
}

TEST_F(Web_Weather, ASilentServiceIsCutOff) {
    // Replaces the route from SetUp, so the forecast request connects but never gets a reply.
    forecast.route("GET", "/v1/forecast", [](const RecordedRequest&) {
        FakeResponse hung;
        hung.noResponse = true;
        return hung;
    });
    WeatherMcpServer::Options options;
    // Short, so that the test ends quickly; the limit comes from the options.
    options.requestTimeout = 300ms;
    WeatherMcpServer server(options);
    await(server.initialize(Json{{"location", "48,16"}}));
    const QString error = QString::fromStdString(call(server, "get_daily_forecast")["error"]);
    // The timeout is reported as an ordinary error object, with the tool's prefix and the name of
    // the exception.
    EXPECT_TRUE(error.startsWith("daily_forecast failed: TimeoutException")) << error.toStdString();

    const auto made = norbrel::InternalMcpRegistry::instance().create("weather");
    // The registry returns a general server pointer; the cast proves the concrete type and gives
    // access to timezone().
    const auto weather = std::dynamic_pointer_cast<WeatherMcpServer>(made);
    ASSERT_TRUE(weather);
    EXPECT_EQ(weather->timezone(), "auto");
    QStringList names;
    for (const auto& tool : made->tools()) names << tool.name;
    // Compares the order as well. The list holds geocode_weather_city but not geocode_city,
    // although executeTool answers to both.
    EXPECT_EQ(names, (QStringList{"get_current_weather", "get_hourly_forecast", "get_daily_forecast",
                                  "geocode_weather_city"}));
}

TEST_F(Web_Weather, TheRealReportNamesThePlaceOfItsData) {
    // The fixture's hourly block has only times and codes. This one supplies three rows of each
    // series, and no report builder is set below, so the real one runs.
    answer["hourly"] = Json{{"time", {"2026-01-05T09:00", "2026-01-05T10:00", "2026-01-05T11:00"}},
                            {"temperature_2m", {3.1, 4.0, 4.4}},
                            {"apparent_temperature", {1.0, 2.0, 2.5}},
                            {"wind_speed_10m", {10.0, 12.5, 9.0}},
                            {"wind_gusts_10m", {20.0, 25.0, 18.0}},
                            {"relative_humidity_2m", {80, 75, 70}},
                            {"precipitation_probability", {10, 20, 0}},
                            {"precipitation", {0.0, 0.2, 0.0}},
                            {"weather_code", {3, 61, 2}}};
    WeatherMcpServer server;
    await(server.initialize(Json{{"location", "Vienna"}}));
    const auto pdfText = [](const Json& file) {
        const QByteArray pdf = QByteArray::fromBase64(QByteArray::fromStdString(file["content"].get<std::string>()));
        // The reported size is that of the decoded PDF, not of the longer Base64 text.
        EXPECT_EQ(file["size"], pdf.size());
        // Poppler wants a pointer to a modifiable vector of its own byte type, hence the copy. The
        // document and pages it returns belong to the caller.
        poppler::byte_array bytes(pdf.begin(), pdf.end());
        std::unique_ptr<poppler::document> doc(poppler::document::load_from_data(&bytes));
        // An unreadable PDF gives an empty text, so the checks for a location line fail instead of
        // dereferencing null.
        if (!doc) return QString();
        QString text;
        for (int i = 0; i < doc->pages(); ++i) {
            std::unique_ptr<poppler::page> page(doc->create_page(i));
            const auto utf8 = page->text().to_utf8();
            // The bytes carry no terminating zero, so the length has to be passed.
            text += QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
        }
        return text;
    };

    const Json configured = call(server, "get_hourly_forecast", Json{{"outputType", "pdf"}, {"hours", 3}});
    // The message is cut to 300 characters because the answer contains the whole PDF as Base64.
    ASSERT_EQ(configured["mimeType"], "application/pdf") << configured.dump().substr(0, 300);
    // The file name takes the hours asked for and the label in lower case, with runs of other
    // characters turned into one underscore: "Vienna, Austria" becomes "vienna_austria". What
    // follows is not checked.
    EXPECT_TRUE(QString::fromStdString(configured["fileName"]).startsWith("weather_forecast_3h_vienna_austria_"));
    EXPECT_TRUE(pdfText(configured).contains("Location: Vienna, Austria"));

    const Json elsewhere =
        call(server, "get_hourly_forecast", Json{{"outputType", "pdf"}, {"latitude", 1.5}, {"longitude", 2}});
    ASSERT_EQ(elsewhere["mimeType"], "application/pdf");
    // No hours were given, so the name says 24h although the answer has three rows. The points in
    // "Lat 1.5, Lng 2.0" become underscores too.
    EXPECT_TRUE(QString::fromStdString(elsewhere["fileName"]).startsWith("weather_forecast_24h_lat_1_5_lng_2_0_"));
    const QString text = pdfText(elsewhere);
    EXPECT_TRUE(text.contains("Location: Lat 1.5, Lng 2.0")) << text.toStdString();
    // Has meaning only together with the check above, since an empty text would pass it as well.
    EXPECT_FALSE(text.contains("Vienna"));
}
