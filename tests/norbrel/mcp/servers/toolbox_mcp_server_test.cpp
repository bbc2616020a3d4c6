// The toolbox server: the calculator's whole grammar and its refusals, the
// time tools on a fixed clock under TZ=Europe/Berlin, the sum tool's rounding,
// the stored location, and the city look-up against a loopback Open-Meteo.
#include "norbrel/mcp/servers/toolbox_mcp_server.h"

#include "mcp_core/utils/clock.h"
#include "norbrel/config/service_endpoints.h"
#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "tests/norbrel/support/settings_fixtures.h"
#include "tests/support/error_of.h"
#include "tests/support/loopback_http_server.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <variant>

namespace {

using mcp_core::DateTime;
using mcp_core::Json;
using norbrel::ToolboxMcpServer;
using test_support::await;
using test_support::FakeResponse;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;
using test_support::ScopedEnv;

// Returns the message of the error that the expression raises, so a refusal can be compared as
// text.
std::string evalError(const QString& expression) {
    return test_support::errorOf([&] { ToolboxMcpServer::_evalExpr(expression); });
}

} // namespace

TEST(Web_Calculator, EvaluatesArithmeticAndRefusesEverythingElse) {
    // Positions in the messages count in the prepared text, after constants are replaced and
    // blanks removed, not in what was typed. In "pilot" the "pi" becomes the 17 characters of
    // 3.141592653589793, so "lot" is reported at position 17.
    struct Case {
        const char* expression;
        std::variant<double, const char*> expected; // a value, or the error message
    };
    // Several results follow from the order of the steps. "2 pi" becomes "2 3.14..." and then,
    // without the blank, the number 23.14... A power takes one exponent, so the second "^" of
    // "2^3^2" is left over at position 3. A bracket still open at the end counts as closed, which
    // makes "(1 + 2" equal 3. Multiplication needs its sign: "(1+2)(3+4)" stops at the second
    // bracket.
    const Case cases[] = {
        {"2 + 3 * 4", 14.0},
        {"(2 + 3) * 4", 20.0},
        {"10 - 4 - 3", 3.0},
        {"2 * 3 % 4", 2.0},
        {"-7 % 3", 2.0}, // Euclidean: never negative
        {"7 % -3", 1.0},
        {"-2^2", 4.0}, // the sign binds to the primary
        {"-(2^2)", -4.0},
        {"2^-1", 0.5},
        {"2^3^2", "Unexpected token at position 3: \"^2\""},
        {"(1 + 2", 3.0},
        {"sqrt(16", 4.0},
        {"round(2.5)", 3.0},
        {"round(-2.5)", -3.0},
        {"floor(-1.5)", -2.0},
        {"ceil(1.2) + abs(-3)", 5.0},
        {"2 pi", 23.141592653589793}, // the blank goes only after pi became digits
        {"2*pi", 6.283185307179586},
        {"e", 2.718281828459045},
        {"sum([1, 2, 3]) / 3", 2.0},
        {"sum([])", "Unexpected token at position 0: \"sum([])\""},
        {"x + 1", "Unsupported identifier in expression"},
        {"cpu_usage * 2", "Unsupported identifier in expression"},
        {"2 $ 3", "Unsupported characters in expression"},
        {"pilot", "Unexpected token at position 17: \"lot\""},
        {"2e5", "Unexpected token at position 1: \"e5\""},
        {".5", "Unexpected token at position 0: \".5\""},
        {"1,5", "Unexpected token at position 1: \",5\""},
        {"(1+2)(3+4)", "Unexpected token at position 5: \"(3+4)\""},
        {"--2", "Unexpected token at position 1: \"-2\""},
        {"1\t+ 2", "Unexpected token at position 1: \"\t+2\""}, // only blanks are removed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        if (const double* value = std::get_if<double>(&c.expected)) {
            double got = 0;
            // The variable is declared outside the macro so that it can be used afterwards. An
            // unexpected refusal ends the test here, with the expression shown by the trace.
            ASSERT_NO_THROW(got = ToolboxMcpServer::_evalExpr(QString::fromUtf8(c.expression)));
            EXPECT_DOUBLE_EQ(got, *value);
        } else {
            EXPECT_EQ(evalError(QString::fromUtf8(c.expression)), std::get<const char*>(c.expected));
        }
    }
}

TEST(Web_Calculator, ArithmeticNeverFailsAndDeepNestingIsRefused) {
    // Dividing by zero follows floating-point rules: 1/0 is infinite, and a remainder by zero or
    // the root of a negative number is NaN. None of these counts as an error.
    EXPECT_TRUE(std::isinf(ToolboxMcpServer::_evalExpr("1/0")));
    EXPECT_TRUE(std::isnan(ToolboxMcpServer::_evalExpr("5 % 0")));
    EXPECT_TRUE(std::isnan(ToolboxMcpServer::_evalExpr("sqrt(-1)")));
    EXPECT_EQ(ToolboxMcpServer::_evalExpr("log(0)"), -INFINITY);

    // A model's run of brackets must not run the parser off the stack.
    EXPECT_EQ(evalError(QString(10000, u'(')), "Expression is nested too deeply");
    // Nested function calls count towards the same limit: each bracket becomes "sqrt(", giving
    // 5000 calls inside one another.
    EXPECT_EQ(evalError(QString(5000, u'(').replace(QStringLiteral("("), QStringLiteral("sqrt("))),
              "Expression is nested too deeply");
    // Sixty-four levels are the deepest that is accepted.
    EXPECT_EQ(ToolboxMcpServer::_evalExpr(QString(64, u'(') + QStringLiteral("7") + QString(64, u')')), 7.0);
    // One level more is refused. The missing closing brackets are not the reason, since an
    // unclosed bracket is otherwise accepted.
    EXPECT_EQ(evalError(QString(65, u'(') + QStringLiteral("7")), "Expression is nested too deeply");
}

namespace {

// Points the toolbox at a geocoding service on loopback, whose answer depends on the city asked
// for. The names "Nowhere", "Down" and "Latin" select the special answers; any other name gets the
// one entry for Munich.
class Web_Toolbox : public norbrel_test::CleanKeyringTest {
protected:
    void SetUp() override {
        CleanKeyringTest::SetUp();
        geocoding.route("GET", "/v1/search", [this](const RecordedRequest& r) {
            // The service's way of saying that nothing was found: a successful answer without
            // "results".
            if (r.queryValue("name") == "Nowhere") return FakeResponse::json(Json{{"generationtime_ms", 0.2}});
            if (r.queryValue("name") == "Down") return FakeResponse::text("busy", 503);
            if (r.queryValue("name") == "Latin") {
                // The byte FC is "ü" in ISO-8859-1 and invalid on its own in UTF-8, so the name is
                // read correctly only if the charset of the header is respected.
                FakeResponse latin = FakeResponse::text(QByteArray("{\"results\":[{\"name\":\"M\xFCnchen\"}]}"), 200,
                                                        "application/json; charset=iso-8859-1");
                return latin;
            }
            return FakeResponse::json(Json{{"results", Json::array({munich})}});
        });
    }

    // Waits for the answer; an exception from the tool reaches the test, which the
    // EXPECT_ANY_THROW checks depend on.
    Json call(const QString& tool, Json arguments = Json::object()) {
        return await(server.executeTool(tool, std::move(arguments)));
    }

    // Replaces the clock instance shared by the whole process, so the servers need not be given a
    // clock of their own.
    void fixClock(const DateTime& at) { mcp_core::Clock::setInstance(std::make_shared<mcp_core::ManualClock>(at)); }

    // As the service sends it: with fields the tool leaves out, without "admin1".
    const Json munich =
        Json{{"id", 2867714},      {"name", "München"},        {"latitude", 48.13743},        {"longitude", 11.57549},
             {"elevation", 524.0}, {"country", "Deutschland"}, {"timezone", "Europe/Berlin"}, {"population", 1260391}};
    // Declared before `geocodingRoot`, whose initialiser asks it for its address; members are set
    // up in the order of their declaration.
    LoopbackHttpServer geocoding;
    ScopedEnv geocodingRoot{norbrel::ServiceEndpoints::kOpenMeteoGeocodingEnv, geocoding.baseUrl()};
    ToolboxMcpServer server;
};

} // namespace

TEST_F(Web_Toolbox, TimeAndZoneOnAFixedClock) {
    struct Case {
        const char* what;
        DateTime at;
        // Without a value initialize() is not called at all, which covers a server used with its
        // defaults.
        std::optional<const char*> serverMode; // initialize's "timezone"
        Json arguments;
        Json time; // the expected get_current_time answer
    };
    // The fields are local time in Berlin. In winter that is one hour ahead of UTC, so 09:00 here
    // must read 08:00 in the utc cases, with the same epochMs.
    const DateTime winter = *DateTime::fromFields(2026, 1, 5, 9, 0, 0, 0);
    // A summer date checks the two-hour offset and the name CEST. The 123456 microseconds appear
    // as six digits, while a time without them shows three.
    const DateTime summer = *DateTime::fromFields(2026, 7, 1, 14, 30, 15, 123456);
    const std::int64_t winterMs = winter.millisSinceEpoch();
    const std::int64_t summerMs = summer.millisSinceEpoch();
    // The call's argument comes before the server's mode, and the last case shows that an empty
    // argument still counts as given: the server is set to utc, yet the answer is local. Blanks
    // around the word and its case are ignored in both places.
    const std::vector<Case> cases = {
        {"local winter",
         winter,
         {},
         Json::object(),
         {{"timezoneMode", "local"},
          {"iso8601", "2026-01-05T09:00:00.000"},
          {"epochMs", winterMs},
          {"timezoneName", "CET"},
          {"offsetMinutes", 60},
          {"offsetText", "+01:00"},
          {"date", "2026-01-05"},
          {"time", "09:00:00.000"}}},
        {"local summer with microseconds",
         summer,
         {"local"},
         {{"timezone", "Europe/Berlin"}}, // anything but utc is local
         {{"timezoneMode", "local"},
          {"iso8601", "2026-07-01T14:30:15.123456"},
          {"epochMs", summerMs},
          {"timezoneName", "CEST"},
          {"offsetMinutes", 120},
          {"offsetText", "+02:00"},
          {"date", "2026-07-01"},
          {"time", "14:30:15.123456"}}},
        {"utc by argument, blank and case ignored",
         winter,
         {},
         {{"timezone", "UTC "}},
         {{"timezoneMode", "utc"},
          {"iso8601", "2026-01-05T08:00:00.000Z"},
          {"epochMs", winterMs},
          {"timezoneName", "UTC"},
          {"offsetMinutes", 0},
          {"offsetText", "+00:00"},
          {"date", "2026-01-05"},
          {"time", "08:00:00.000Z"}}},
        {"utc from the server's mode",
         winter,
         {" Utc"},
         Json::object(),
         {{"timezoneMode", "utc"},
          {"iso8601", "2026-01-05T08:00:00.000Z"},
          {"epochMs", winterMs},
          {"timezoneName", "UTC"},
          {"offsetMinutes", 0},
          {"offsetText", "+00:00"},
          {"date", "2026-01-05"},
          {"time", "08:00:00.000Z"}}},
        {"an empty argument is present and local",
         winter,
         {"utc"},
         {{"timezone", ""}},
         {{"timezoneMode", "local"},
          {"iso8601", "2026-01-05T09:00:00.000"},
          {"epochMs", winterMs},
          {"timezoneName", "CET"},
          {"offsetMinutes", 60},
          {"offsetText", "+01:00"},
          {"date", "2026-01-05"},
          {"time", "09:00:00.000"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixClock(c.at);
        // A new server for each case keeps the mode set by one from reaching the next.
        ToolboxMcpServer fresh;
        if (c.serverMode) await(fresh.initialize(Json{{"timezone", *c.serverMode}}));
        EXPECT_EQ(await(fresh.executeTool("get_current_time", c.arguments)), c.time);
        const Json info = await(fresh.executeTool("get_timezone_info", c.arguments));
        // Both tools have to agree on the zone, so the expected values are taken from the expected
        // time answer; only the name of the time field differs.
        EXPECT_EQ(info, (Json{{"timezoneMode", c.time["timezoneMode"]},
                              {"timezoneName", c.time["timezoneName"]},
                              {"offsetMinutes", c.time["offsetMinutes"]},
                              {"offsetText", c.time["offsetText"]},
                              {"nowIso8601", c.time["iso8601"]},
                              {"supportedModes", {"local", "utc"}}}));
    }

    using std::chrono::minutes;
    // The sign belongs to the whole offset: -210 minutes are 3 hours and 30 minutes behind,
    // written "-03:30", with no second minus before the minutes.
    EXPECT_EQ(ToolboxMcpServer::_formatOffset(minutes(-210)), "-03:30");
    EXPECT_EQ(ToolboxMcpServer::_formatOffset(minutes(345)), "+05:45");
    EXPECT_EQ(ToolboxMcpServer::_formatOffset(minutes(0)), "+00:00");

    // A mode of another type fails the call, not the answer.
    EXPECT_ANY_THROW(call("get_current_time", Json{{"timezone", 1}}));
    // The same holds for the server's own setting: a boolean is rejected when it is initialised,
    // not at a later call.
    EXPECT_ANY_THROW(await(server.initialize(Json{{"timezone", true}})));
}

TEST_F(Web_Toolbox, CalculateAnswers) {
    struct Case {
        const char* expression;
        Json answer;
    };
    // The expression is returned without its outer blanks. In the text a whole number loses its
    // decimals, so 12.0 reads "12", while the number itself stays a double. A refused expression
    // gives just an error that quotes it.
    const Case cases[] = {
        {"(1234 + 5678) * 0.001",
         {{"expression", "(1234 + 5678) * 0.001"}, {"result", 6.912}, {"resultText", "6.912"}}},
        {"  sqrt(144) ", {{"expression", "sqrt(144)"}, {"result", 12.0}, {"resultText", "12"}}},
        {"sum([10, 20, 30])", {{"expression", "sum([10, 20, 30])"}, {"result", 60.0}, {"resultText", "60"}}},
        {"2*pi", {{"expression", "2*pi"}, {"result", 6.283185307179586}, {"resultText", "6.283185307179586"}}},
        {"-7/2", {{"expression", "-7/2"}, {"result", -3.5}, {"resultText", "-3.5"}}},
        // JSON has no infinities: the number is null, the text names it.
        {"1/0", {{"expression", "1/0"}, {"result", nullptr}, {"resultText", "Infinity"}}},
        {"-1/0", {{"expression", "-1/0"}, {"result", nullptr}, {"resultText", "-Infinity"}}},
        {"0/0", {{"expression", "0/0"}, {"result", nullptr}, {"resultText", "NaN"}}},
        {"x+1", {{"error", "Cannot evaluate \"x+1\": Invalid argument(s): Unsupported identifier in expression"}}},
        {"   ", {{"error", "expression is required"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        const Json answer = call("calculate", Json{{"expression", c.expression}});
        EXPECT_EQ(answer, c.answer);
        // What reaches the model is valid JSON text.
        EXPECT_TRUE(Json::accept(answer.dump()));
    }
    // A missing expression gets the same answer as one made of blanks.
    EXPECT_EQ(call("calculate"), (Json{{"error", "expression is required"}}));
    // The error quotes the expression in full, all 10000 brackets of it, without cutting it short.
    EXPECT_EQ(
        call("calculate", Json{{"expression", QString(10000, u'(').toStdString()}})["error"],
        "Cannot evaluate \"" + std::string(10000, '(') + "\": Invalid argument(s): Expression is nested too deeply");
}

TEST_F(Web_Toolbox, SumNumbers) {
    struct Case {
        const char* what;
        Json arguments;
        Json answer;
    };
    // Rounding applies to the sum and the average alone: 0.125 with two decimals gives 0.13 for
    // both, while min, max and the breakdown keep 0.125. The number of decimals is held between 0
    // and 10, so -1 acts as 0 and 20 as 10, which turns 0.1 + 0.2 into a plain 0.3. Labels belong
    // to the numbers by position, and numbers beyond the last label have none. An empty list has
    // no min or max.
    const std::vector<Case> cases = {
        {"two decimals, one label",
         {{"numbers", {1, 2, 2}}, {"labels", {"a"}}, {"round_decimals", 2}},
         {{"sum", 5.0},
          {"count", 3},
          {"average", 1.67},
          {"min", 1.0},
          {"max", 2.0},
          {"breakdown", {{{"label", "a"}, {"value", 1.0}}, {{"value", 2.0}}, {{"value", 2.0}}}}}},
        {"twenty decimals round to ten",
         {{"numbers", {0.1, 0.2}}, {"round_decimals", 20}},
         {{"sum", 0.3},
          {"count", 2},
          {"average", 0.15},
          {"min", 0.1},
          {"max", 0.2},
          {"breakdown", {{{"value", 0.1}}, {{"value", 0.2}}}}}},
        {"minus one rounds to whole numbers, labels as text",
         {{"numbers", {1, 2.5, 2}}, {"labels", {7, "b"}}, {"round_decimals", -1}},
         {{"sum", 6.0},
          {"count", 3},
          {"average", 2.0},
          {"min", 1.0},
          {"max", 2.5},
          {"breakdown", {{{"label", "7"}, {"value", 1.0}}, {{"label", "b"}, {"value", 2.5}}, {{"value", 2.0}}}}}},
        {"the default of four decimals",
         {{"numbers", {1, 1, 2}}},
         {{"sum", 4.0},
          {"count", 3},
          {"average", 1.3333},
          {"min", 1.0},
          {"max", 2.0},
          {"breakdown", {{{"value", 1.0}}, {{"value", 1.0}}, {{"value", 2.0}}}}}},
        {"a tie rounds away from zero",
         {{"numbers", {0.125}}, {"round_decimals", 2}},
         {{"sum", 0.13},
          {"count", 1},
          {"average", 0.13},
          {"min", 0.125},
          {"max", 0.125},
          {"breakdown", {{{"value", 0.125}}}}}},
        {"a negative tie",
         {{"numbers", {-2.5}}, {"round_decimals", 0}},
         {{"sum", -3.0},
          {"count", 1},
          {"average", -3.0},
          {"min", -2.5},
          {"max", -2.5},
          {"breakdown", {{{"value", -2.5}}}}}},
        {"an empty list",
         {{"numbers", Json::array()}},
         {{"sum", 0.0}, {"count", 0}, {"average", nullptr}, {"breakdown", Json::array()}}},
        {"an overflowing sum is null",
         {{"numbers", {1e308, 1e308}}},
         {{"sum", nullptr},
          {"count", 2},
          {"average", nullptr},
          {"min", 1e308},
          {"max", 1e308},
          {"breakdown", {{{"value", 1e308}}, {{"value", 1e308}}}}}},
        {"no numbers", Json::object(), {{"error", "\"numbers\" is required"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(call("sum_numbers", c.arguments), c.answer);
    }
    // Nothing is converted: a number written as a string, a single number in place of the list,
    // and decimals given as 2.0 all end the call with an exception.
    EXPECT_ANY_THROW(call("sum_numbers", Json{{"numbers", {1, "2"}}}));
    EXPECT_ANY_THROW(call("sum_numbers", Json{{"numbers", 3}}));
    EXPECT_ANY_THROW(call("sum_numbers", Json{{"numbers", {1}}, {"round_decimals", 2.0}}));
}

TEST_F(Web_Toolbox, GeocodeCity) {
    // The blanks around the city are removed before it is sent and echoed, and a count of 0 is
    // raised to 1.
    const Json first = call("geocode_city", Json{{"city", " München "}, {"count", 0}});
    // The exact query, in its order; the name as a URI component.
    EXPECT_EQ(geocoding.lastRequest().target, "/v1/search?name=M%C3%BCnchen&count=1&language=en&format=json");
    // The answer holds a fixed set of fields. "admin1" is missing from the service's entry and
    // becomes null, while "id" and "elevation" are left out.
    EXPECT_EQ(first, (Json{{"query", "München"},
                           {"count", 1},
                           {"results",
                            {{{"name", "München"},
                              {"country", "Deutschland"},
                              {"admin1", nullptr},
                              {"latitude", 48.13743},
                              {"longitude", 11.57549},
                              {"timezone", "Europe/Berlin"},
                              {"population", 1260391}}}}}));

    // A blank is sent as %20 and a slash as %2F, so the name cannot be taken for more of the
    // address. The count of 25 is lowered to 10.
    call("geocode_city", Json{{"city", "New York/Queens"}, {"count", 25}});
    EXPECT_EQ(geocoding.lastRequest().query, "name=New%20York%2FQueens&count=10&language=en&format=json");
    call("geocode_city", Json{{"city", "Rom"}});
    // Without a count, five results are asked for.
    EXPECT_EQ(geocoding.lastRequest().queryValue("count"), "5");

    // An answer without "results" is an empty list, not an error.
    EXPECT_EQ(call("geocode_city", Json{{"city", "Nowhere"}}),
              (Json{{"query", "Nowhere"}, {"count", 0}, {"results", Json::array()}}));
    EXPECT_EQ(call("geocode_city", Json{{"city", "Latin"}})["results"][0]["name"], "München");
    EXPECT_EQ(call("geocode_city", Json{{"city", "Down"}}), (Json{{"error", "Geocoding API returned status 503"}}));

    // The count of requests shows that a blank city is refused before anything is sent.
    const int before = geocoding.requestCount();
    EXPECT_EQ(call("geocode_city", Json{{"city", "  "}}), (Json{{"error", "Parameter \"city\" is required."}}));
    EXPECT_EQ(geocoding.requestCount(), before);
    EXPECT_ANY_THROW(call("geocode_city", Json{{"city", "Rom"}, {"count", "3"}}));

    // Replaces the address for the rest of this test. The server already exists at this point, so
    // the call below can only fail if the address is read anew for the call. Nothing is expected
    // to listen on port 1.
    ScopedEnv nobody{norbrel::ServiceEndpoints::kOpenMeteoGeocodingEnv, "http://127.0.0.1:1"};
    const QString failed = QString::fromStdString(call("geocode_city", Json{{"city", "Rom"}})["error"]);
    EXPECT_TRUE(failed.startsWith("Geocoding failed: ")) << failed.toStdString();
}

TEST_F(Web_Toolbox, GeocodeGivesUpAfterItsTimeLimit) {
    // Takes the place of the route from SetUp() with one that accepts the request and never
    // answers.
    geocoding.route("GET", "/v1/search", [](const RecordedRequest&) {
        FakeResponse hung;
        hung.noResponse = true;
        return hung;
    });
    // The limit is an option of the server; 300 ms keep the test short.
    ToolboxMcpServer quick(ToolboxMcpServer::Options{std::chrono::milliseconds(300)});
    const QString failed =
        QString::fromStdString(await(quick.executeTool("geocode_city", Json{{"city", "Rom"}}))["error"]);
    // The error names the time-out, which tells it from a connection that was refused.
    EXPECT_TRUE(failed.startsWith("Geocoding failed: TimeoutException")) << failed.toStdString();
}

TEST_F(Web_Toolbox, CurrentLocationAndTheRest) {
    // This desktop's position source gives no fix.
    EXPECT_EQ(call("get_current_location"),
              (Json{{"available", false}, {"locationText", nullptr}, {"latitude", nullptr}, {"longitude", nullptr}}));
    await(norbrel::DataSourcesSettingsService::instance().saveLocation(48.13743, 11.5754949));
    // The text rounds to five decimals, so 11.5754949 reads 11.57549, while the separate numbers
    // keep the stored precision.
    EXPECT_EQ(call("get_current_location"), (Json{{"available", true},
                                                  {"locationText", "48.13743, 11.57549"},
                                                  {"latitude", 48.13743},
                                                  {"longitude", 11.5754949}}));

    // A name the server does not know is answered with an error and raises nothing.
    EXPECT_EQ(call("get_weather"), (Json{{"error", "Unknown tool: get_weather"}}));

    const auto made = norbrel::InternalMcpRegistry::instance().create("toolbox");
    // Stops the test if the registry returns nothing or a server of another type, before `made` is
    // used below.
    ASSERT_TRUE(std::dynamic_pointer_cast<ToolboxMcpServer>(made));
    QStringList names;
    for (const auto& tool : made->tools()) names << tool.name;
    // The order is compared as well as the names, and the next check depends on it.
    EXPECT_EQ(names, (QStringList{"get_current_time", "get_timezone_info", "get_current_location", "geocode_city",
                                  "calculate", "sum_numbers"}));
    // Index 4 is "calculate" in the list above; its description has to name the operators it
    // accepts.
    EXPECT_TRUE(made->tools()[4].description.contains("+  -  *  /  %  ^  sqrt()"));
}
