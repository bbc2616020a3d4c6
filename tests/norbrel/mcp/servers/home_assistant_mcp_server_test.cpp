// The Home Assistant server against a loopback Home Assistant: where the
// connection and its token come from, the entity list with its filters and
// its 300 s cache on a manual clock, service calls with their read-back, the
// state, trigger and history requests, and the error maps.
#include "norbrel/mcp/servers/home_assistant_mcp_server.h"

#include "mcp_core/utils/clock.h"
#include "norbrel/mcp/internal_server_local_tool.h"
#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "tests/norbrel/support/settings_fixtures.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>

namespace {

using mcp_core::Json;
using norbrel::HomeAssistantMcpServer;
using test_support::await;
using test_support::FakeResponse;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;
using namespace std::chrono_literals;

// connected() hands this over as haToken, and the service test expects it back in the
// Authorization header after "Bearer ".
const char* const kToken = "ha-token-7c1e9b";

// Builds one element of the /api/states array. The entity without an attributes object is written
// out by hand in the fixture, because this helper always adds one.
Json entity(const char* id, const char* state, Json attributes = Json::object()) {
    return Json{{"entity_id", id}, {"state", state}, {"attributes", std::move(attributes)}, {"last_changed", "t0"}};
}

// The route handlers capture this and read the members below at request time, so a test changes
// what Home Assistant answers by assigning a member, without registering a route again.
class Web_HomeAssistant : public norbrel_test::CleanKeyringTest {
protected:
    // Runs more than once in the connection test, which calls TearDown() and SetUp() per row. The
    // loopback server is a member and outlives that, so its base URL stays the same while the
    // routes are registered again.
    void SetUp() override {
        CleanKeyringTest::SetUp();
        // Installed before a test creates its server, since cache age and the start of the history
        // period are both measured on this clock.
        clock = std::make_shared<mcp_core::ManualClock>();
        mcp_core::Clock::setInstance(clock);
        // A change to entities or statesFail shows in a list answer only after the server's cached
        // list has expired or been dropped.
        ha.route("GET", "/api/states", [this](const RecordedRequest&) {
            if (statesFail) return FakeResponse::text("boom", 500);
            return FakeResponse::json(entities);
        });
        // The context field is there to be left out: the state test compares the whole answer,
        // which has no such key. The state follows bedroomState, so a read after turn_on differs
        // from one before it.
        ha.route("GET", "/api/states/light.bedroom", [this](const RecordedRequest&) {
            return FakeResponse::json(Json{{"entity_id", "light.bedroom"},
                                           {"state", bedroomState.load() ? "on" : "off"},
                                           {"attributes", {{"brightness", 200}}},
                                           {"last_changed", "2026-01-05T07:00:00+00:00"},
                                           {"last_updated", "2026-01-05T07:30:00+00:00"},
                                           {"context", {{"id", "c1"}}}});
        });
        // Only the GET hangs. A turn_on for light.slow is answered by the light route below, so a
        // timeout there must come from the read-back.
        ha.route("GET", "/api/states/light.slow", [](const RecordedRequest&) {
            FakeResponse hung;
            hung.noResponse = true;
            return hung;
        });
        // The body is longer than the 400 characters an error detail keeps, so this route also
        // shows the cut.
        ha.route("GET", "/api/states/lock.front",
                 [](const RecordedRequest&) { return FakeResponse::text(QByteArray(1000, 'x'), 401); });
        // Answers turn_on for whichever light the body names, and flips bedroomState even when
        // that is not light.bedroom.
        ha.route("POST", "/api/services/light/turn_on", [this](const RecordedRequest&) {
            bedroomState = true;
            return FakeResponse::json(Json::array());
        });
        ha.route("POST", "/api/services/light/explode",
                 [](const RecordedRequest&) { return FakeResponse::text("Service not found.", 400); });
        ha.route("POST", "/api/services/automation/trigger",
                 [](const RecordedRequest&) { return FakeResponse::json(Json::array()); });
        // Catches what has no fixed route: other services, history paths, whose start time is part
        // of the path, and unknown entities, which get a 404 with a body that the error detail
        // repeats.
        ha.setFallback([this](const RecordedRequest& r) {
            if (r.method == "POST" && r.path.startsWith("/api/services/")) return FakeResponse::json(Json::array());
            if (r.path.startsWith("/api/history/period/")) return FakeResponse::json(history);
            return FakeResponse::text("{\"message\": \"Entity not found.\"}", 404);
        });
    }

    // The base URL is given with a trailing slash, so the exact request targets checked later also
    // show that no double slash comes out. The server is returned only once initialize() has
    // finished.
    std::unique_ptr<HomeAssistantMcpServer> connected(HomeAssistantMcpServer::Options options = {}) {
        auto server = std::make_unique<HomeAssistantMcpServer>(options);
        await(server->initialize(Json{{"haBaseUrl", (ha.baseUrl() + "/").toStdString()}, {"haToken", kToken}}));
        return server;
    }

    // Waits for the answer. An exception from the tool comes out of here too, which the
    // EXPECT_ANY_THROW checks depend on.
    static Json call(HomeAssistantMcpServer& server, const QString& tool, Json arguments = Json::object()) {
        return await(server.executeTool(tool, std::move(arguments)));
    }

    // Matches the path exactly, so reads of a single entity under /api/states/ do not count as
    // list fetches.
    int stateListRequests() const {
        int n = 0;
        for (const auto& r : ha.requests()) n += r.path == "/api/states" ? 1 : 0;
        return n;
    }

    // Shared with mcp_core::Clock, so advancing it here moves the time the server sees.
    std::shared_ptr<mcp_core::ManualClock> clock;
    LoopbackHttpServer ha;
    // The gaps matter to the filter cases: light.kitchen has no area but a friendly name
    // containing one, and sensor.outdoor_temp has no attributes at all. Order matters as well,
    // since a limit of 1 must return light.bedroom.
    Json entities =
        Json::array({entity("light.bedroom", "off", {{"friendly_name", "Bedroom Lamp"}, {"area", "Upstairs"}}),
                     entity("light.kitchen", "on", {{"friendly_name", "Kitchen Ceiling"}}),
                     entity("switch.garden_pump", "off", {{"friendly_name", "Garden Pump"}, {"area", "Outside"}}),
                     Json{{"entity_id", "sensor.outdoor_temp"}, {"state", "3.5"}},
                     entity("climate.living", "heat", {{"friendly_name", "Living Room Thermostat"}})});
    // Home Assistant's nested shape: an outer array holding one array of states per entity. The
    // empty outer array stands for no recorded history.
    Json history = Json::array();
    std::atomic<bool> statesFail{false};
    std::atomic<bool> bedroomState{false};
};

} // namespace

TEST_F(Web_HomeAssistant, TheStoredTokenGoesOnlyToTheStoredInstallation) {
    // Taken before the loop and still valid in each row, because resetting the fixture does not
    // replace the loopback server.
    const QString stored = ha.baseUrl();
    struct Case {
        const char* what;
        std::optional<std::pair<QString, QString>> settings; // stored base URL and token
        QString baseUrl, token;                              // the task's parameters
        QString usedUrl;                                     // empty: not configured
        QString usedToken;
    };
    const std::vector<Case> cases = {
        {"both given, trailing slashes dropped", {}, stored + "//", " t-task ", stored, "t-task"},
        {"nothing given: the settings' connection", {{stored + "/", "t-stored"}}, "", "", stored, "t-stored"},
        {"the settings' own URL with its token",
         {{"http://Ha.Example:8123/", "t-stored"}},
         "http://ha.example:8123",
         "",
         "http://ha.example:8123",
         "t-stored"},
        {"another URL never gets the stored token", {{stored, "t-stored"}}, "http://203.0.113.9:8123", "", "", ""},
        {"a task token with the stored URL", {{stored, "t-stored"}}, "", "t-task", stored, "t-task"},
        {"nothing anywhere", {}, "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Gives each row a clean keyring. Without it the last row would find the connection saved
        // by the row before. The calls stay balanced: this one closes the previous SetUp(), and
        // gtest's own TearDown() closes the last.
        TearDown();
        SetUp();
        // The recorded requests survive the fixture reset, and the counts below are per row.
        ha.clearRequests();
        if (c.settings)
            await(norbrel::DataSourcesSettingsService::instance().saveHomeAssistant(c.settings->first,
                                                                                    c.settings->second));
        norbrel::DataSourcesSettingsService::resetInstance(); // read back from the keyring
        // Starts after the settings are saved, so it covers the server's initialize() and the tool
        // call.
        test_support::LogCapture logs;
        HomeAssistantMcpServer server;
        await(server.initialize(Json{{"haBaseUrl", c.baseUrl.toStdString()}, {"haToken", c.token.toStdString()}}));
        const Json answer = call(server, "get_ha_entity_state", Json{{"entity_id", "light.bedroom"}});
        if (c.usedUrl.isEmpty()) {
            // For the foreign URL this answer is the real evidence: a request sent to that address
            // would not show up in the loopback server's count.
            EXPECT_EQ(answer, (Json{{"error", "Home Assistant not configured. Please set haBaseUrl and haToken."}}));
            EXPECT_EQ(ha.requestCount(), 0);
            continue;
        }
        EXPECT_EQ(server.baseUrl(), c.usedUrl);
        // The ha.example row ends at the URL check, because its request cannot reach the loopback
        // server.
        if (c.usedUrl == stored) {
            ASSERT_EQ(ha.requestCount(), 1);
            EXPECT_EQ(ha.lastRequest().header("Authorization"), "Bearer " + c.usedToken.toUtf8());
            EXPECT_EQ(ha.lastRequest().header("Content-Type"), "application/json");
            EXPECT_EQ(answer["state"], "off");
        }
        for (const QString& line : logs.lines()) {
            EXPECT_FALSE(line.contains(c.usedToken)) << line.toStdString();
            // Checked separately because the two tokens can differ: with a task token and the
            // stored URL, t-task is used while t-stored must stay out of the log as well.
            if (c.settings) {
                EXPECT_FALSE(line.contains(c.settings->second)) << line.toStdString();
            }
        }
    }
}

TEST_F(Web_HomeAssistant, ListsFiltersAndCachesEntities) {
    const auto server = connected();
    const auto ids = [](const Json& answer) {
        std::vector<std::string> out;
        for (const Json& e : answer["entities"]) out.push_back(e["entity_id"]);
        return out;
    };
    struct Case {
        Json arguments;
        std::vector<std::string> ids;
    };
    // The domain is trimmed and lower-cased, and an empty one still filters, whereas an empty area
    // or search counts as absent. Search looks at the id and the friendly name, and filters
    // combine with "and". Limits below 1 become 1 and apply after filtering: climate.living is
    // last in the list, yet limit -5 with domain climate still finds it.
    const std::vector<Case> cases = {
        {Json::object(),
         {"light.bedroom", "light.kitchen", "switch.garden_pump", "sensor.outdoor_temp", "climate.living"}},
        {{{"domain", " LIGHT "}}, {"light.bedroom", "light.kitchen"}},
        {{{"domain", ""}}, {}}, // no id begins with "."
        {{{"area", ""}, {"search", ""}},
         {"light.bedroom", "light.kitchen", "switch.garden_pump", "sensor.outdoor_temp", "climate.living"}},
        {{{"area", "upstairs"}}, {"light.bedroom"}},
        {{{"area", "KITCHEN"}}, {"light.kitchen"}}, // the friendly name, without an area attribute
        {{{"search", "pump"}}, {"switch.garden_pump"}},
        {{{"search", "sensor."}}, {"sensor.outdoor_temp"}},
        {{{"domain", "light"}, {"search", "ceiling"}}, {"light.kitchen"}},
        {{{"limit", 0}}, {"light.bedroom"}},
        {{{"limit", -5}, {"domain", "climate"}}, {"climate.living"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.dump());
        const Json answer = call(*server, "list_ha_entities", c.arguments);
        EXPECT_EQ(ids(answer), c.ids);
        // Counts the entities returned, not those that matched: limit 0 gives 1 although five
        // match.
        EXPECT_EQ(answer["count"], c.ids.size());
    }
    // A missing friendly name is reported as null, not left out, and the domain is the part of the
    // id before the dot.
    EXPECT_EQ(call(*server, "list_ha_entities", Json{{"search", "outdoor"}}),
              (Json{{"count", 1},
                    {"entities",
                     {{{"entity_id", "sensor.outdoor_temp"},
                       {"state", "3.5"},
                       {"friendly_name", nullptr},
                       {"domain", "sensor"}}}}}));
    // An argument of the wrong type is an answer here, not a failure of the call.
    EXPECT_TRUE(call(*server, "list_ha_entities", Json{{"limit", "5"}}).contains("error"));
    EXPECT_EQ(stateListRequests(), 1) << "one fetch serves every list within 300 s";

    // Together with the next step this pins the boundary: at 299 s the list is still served from
    // the cache, at exactly 300 s it is fetched again.
    clock->advance(299s);
    call(*server, "list_ha_entities");
    EXPECT_EQ(stateListRequests(), 1);
    clock->advance(1s);
    call(*server, "list_ha_entities");
    EXPECT_EQ(stateListRequests(), 2);

    // A service call drops the cache; a trigger and reads leave it.
    call(*server, "trigger_ha_automation", Json{{"entity_id", "automation.morning"}});
    call(*server, "get_ha_entity_state", Json{{"entity_id", "light.bedroom"}});
    call(*server, "list_ha_entities");
    EXPECT_EQ(stateListRequests(), 2);
    // The clock has not moved since the second fetch, so only the dropped cache can explain a
    // third.
    call(*server, "control_ha_entity", Json{{"entity_id", "switch.garden_pump"}, {"service", "toggle"}});
    call(*server, "list_ha_entities");
    EXPECT_EQ(stateListRequests(), 3);

    // The cached list has to be stale here, or it would answer and the failing route would never
    // be asked.
    statesFail = true;
    clock->advance(301s);
    EXPECT_EQ(call(*server, "list_ha_entities"), (Json{{"error", "Exception: HA /api/states → HTTP 500"}}));

    // At most 500, whatever the limit asks.
    statesFail = false;
    // 600 entities exceed both the cap and the default, so limit 1000 yields 500 and no limit
    // yields 50.
    Json many = Json::array();
    for (int i = 0; i < 600; ++i) many.push_back(entity(("sensor.n" + std::to_string(i)).c_str(), "1"));
    entities = many;
    clock->advance(301s);
    EXPECT_EQ(call(*server, "list_ha_entities", Json{{"limit", 1000}})["count"], 500);
    EXPECT_EQ(call(*server, "list_ha_entities")["count"], 50);
}

TEST_F(Web_HomeAssistant, ServiceCallsAndTheirReadBack) {
    const auto server = connected();
    // The id is trimmed, its domain becomes the service path, and the serviceData keys are merged
    // into the body beside entity_id. The new state "on" can only come from a read made after the
    // POST, since bedroomState starts as off.
    EXPECT_EQ(
        call(*server, "control_ha_entity",
             Json{{"entity_id", " light.bedroom "}, {"service", "turn_on"}, {"serviceData", {{"brightness", 200}}}}),
        (Json{{"success", true}, {"entity_id", "light.bedroom"}, {"service", "turn_on"}, {"newState", "on"}}));
    // Exactly two requests, in this order: the service call, then the read-back.
    const auto requests = ha.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/services/light/turn_on");
    EXPECT_EQ(requests[0].json(), (Json{{"entity_id", "light.bedroom"}, {"brightness", 200}}));
    EXPECT_EQ(requests[0].header("Authorization"), QByteArray("Bearer ") + kToken);
    EXPECT_EQ(requests[1].target, "/api/states/light.bedroom");

    // Path pieces are encoded, so a slash cannot reach another endpoint; a
    // serviceData that is no object is ignored.
    ha.clearRequests();
    // The domain ends at the first dot, so this id still goes to light. The body carries the id
    // unencoded; only the path is escaped. A read-back answered with an error status leaves
    // success true and the new state "unknown".
    EXPECT_EQ(call(*server, "control_ha_entity",
                   Json{{"entity_id", "light.a/../b"}, {"service", "turn_on/../x"}, {"serviceData", "bright"}}),
              (Json{{"success", true},
                    {"entity_id", "light.a/../b"},
                    {"service", "turn_on/../x"},
                    {"newState", "unknown"}})); // the read-back answered 404
    ASSERT_EQ(ha.requestCount(), 2);
    EXPECT_EQ(ha.requests()[0].target, "/api/services/light/turn_on%2F..%2Fx");
    EXPECT_EQ(ha.requests()[0].json(), (Json{{"entity_id", "light.a/../b"}}));
    EXPECT_EQ(ha.requests()[1].target, "/api/states/light.a%2F..%2Fb");

    // When the service call itself is refused, the answer is an error naming the entity and
    // service, with the response body as detail.
    EXPECT_EQ(call(*server, "control_ha_entity", Json{{"entity_id", "light.bedroom"}, {"service", "explode"}}),
              (Json{{"error", "HA API error (control(light.bedroom, explode)): HTTP 400"},
                    {"detail", "Service not found."}}));

    // Refused before any request.
    ha.clearRequests();
    struct Refusal {
        Json arguments;
        const char* error;
    };
    // Encoding leaves dots alone, as the targets above show, so a value of only "." or ".." would
    // remain a path segment of its own and is treated as missing. An id without a dot has no
    // domain to build the service path from.
    const Refusal refusals[] = {
        {{{"service", "turn_on"}}, "entity_id is required."},
        {{{"entity_id", "  "}}, "entity_id is required."}, // the entity id is reported first
        {{{"entity_id", ".."}, {"service", "turn_on"}}, "entity_id is required."},
        {{{"entity_id", "light.bedroom"}}, "service is required."},
        {{{"entity_id", "light.bedroom"}, {"service", ".."}}, "service is required."},
        {{{"entity_id", "light.bedroom"}, {"service", "."}}, "service is required."},
        {{{"entity_id", "bedroom"}, {"service", "turn_on"}}, "entity_id must be in the form \"domain.name\"."},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.arguments.dump());
        EXPECT_EQ(call(*server, "control_ha_entity", r.arguments), (Json{{"error", r.error}}));
    }
    EXPECT_EQ(ha.requestCount(), 0);
    // A wrongly typed id throws here, unlike the wrongly typed limit of list_ha_entities, which
    // becomes an error answer.
    EXPECT_ANY_THROW(call(*server, "control_ha_entity", Json{{"entity_id", 7}, {"service", "turn_on"}}));

    // The read-back is bounded by the request limit too.
    const auto quick = connected({.requestTimeout = 300ms, .readBackDelay = 0ms});
    const Json late = call(*quick, "control_ha_entity", Json{{"entity_id", "light.slow"}, {"service", "turn_on"}});
    ASSERT_TRUE(late.contains("error")) << late.dump();
    // A read-back that times out turns the whole answer into an error, whereas one answered with
    // 404 only made the state "unknown".
    EXPECT_TRUE(QString::fromStdString(late["error"]).startsWith("TimeoutException")) << late.dump();
}

TEST_F(Web_HomeAssistant, StateTriggerAndHistory) {
    const auto server = connected();
    // Compared as a whole, so a field passed through by accident, such as context, fails the test.
    EXPECT_EQ(call(*server, "get_ha_entity_state", Json{{"entity_id", "light.bedroom"}}),
              (Json{{"entity_id", "light.bedroom"},
                    {"state", "off"},
                    {"attributes", {{"brightness", 200}}},
                    {"last_changed", "2026-01-05T07:00:00+00:00"},
                    {"last_updated", "2026-01-05T07:30:00+00:00"}}));
    EXPECT_EQ(call(*server, "get_ha_entity_state", Json{{"entity_id", "sensor.gone"}}),
              (Json{{"error", "HA API error (get_state(sensor.gone)): HTTP 404"},
                    {"detail", "{\"message\": \"Entity not found.\"}"}}));
    const Json rejected = call(*server, "get_ha_entity_state", Json{{"entity_id", "lock.front"}});
    EXPECT_EQ(rejected["error"], "HA API error (get_state(lock.front)): HTTP 401");
    // 1000 characters are cut to the first 400, with one ellipsis character added.
    EXPECT_EQ(QString::fromStdString(rejected["detail"]), QString(400, u'x') + QStringLiteral("…"));

    ha.clearRequests();
    // The entity's domain is not checked: a script id is accepted and posted to the automation
    // service unchanged.
    EXPECT_EQ(call(*server, "trigger_ha_automation", Json{{"entity_id", "script.anything"}}),
              (Json{{"success", true}, {"entity_id", "script.anything"}}));
    EXPECT_EQ(ha.lastRequest().target, "/api/services/automation/trigger");
    EXPECT_EQ(ha.lastRequest().json(), (Json{{"entity_id", "script.anything"}}));

    // The manual clock stands at 2026-01-05 09:00 local, 08:00 UTC.
    history = Json::array({Json::array({Json{{"state", "3.5"}, {"last_changed", "a"}, {"attributes", Json::object()}},
                                        Json{{"state", "4.0"}, {"last_changed", "b"}}})});
    // Hours are capped at 72, and the answer reports the capped value: 08:00 UTC on 5 January less
    // 72 hours is 08:00 on 2 January, as in the target below. The outer array is unwrapped, and
    // each entry keeps only state and last_changed.
    EXPECT_EQ(
        call(*server, "get_ha_history", Json{{"entity_id", "sensor.outdoor_temp"}, {"hours", 100}}),
        (Json{{"entity_id", "sensor.outdoor_temp"},
              {"hours", 72},
              {"count", 2},
              {"history", {{{"state", "3.5"}, {"last_changed", "a"}}, {{"state", "4.0"}, {"last_changed", "b"}}}}}));
    EXPECT_EQ(
        ha.lastRequest().target,
        "/api/history/period/2026-01-02T08:00:00.000Z?filter_entity_id=sensor.outdoor_temp&minimal_response=true");
    history = Json::array();
    // Zero hours are raised to 1, so the period starts at 07:00 UTC. An empty outer array is a
    // valid answer with count 0.
    EXPECT_EQ(call(*server, "get_ha_history", Json{{"entity_id", "sensor.outdoor_temp"}, {"hours", 0}}),
              (Json{{"entity_id", "sensor.outdoor_temp"}, {"hours", 1}, {"count", 0}, {"history", Json::array()}}));
    EXPECT_EQ(ha.lastRequest().path, "/api/history/period/2026-01-05T07:00:00.000Z");
    // Without hours the period is 6 hours, from 02:00 to 08:00 UTC.
    call(*server, "get_ha_history", Json{{"entity_id", "sensor.outdoor_temp"}});
    EXPECT_EQ(ha.lastRequest().path, "/api/history/period/2026-01-05T02:00:00.000Z");

    for (const char* tool : {"get_ha_entity_state", "trigger_ha_automation", "get_ha_history"}) {
        SCOPED_TRACE(tool);
        EXPECT_EQ(call(*server, tool, Json{{"entity_id", " "}}), (Json{{"error", "entity_id is required."}}));
    }
    EXPECT_EQ(call(*server, "get_ha_entity_state", Json{{"entity_id", ".."}}),
              (Json{{"error", "entity_id is required."}}));
    // An unknown tool name comes back as an error answer and does not throw.
    EXPECT_EQ(call(*server, "set_scene"), (Json{{"error", "Unknown tool: set_scene"}}));
    // Hours given as a string throw, like the numeric entity id above.
    EXPECT_ANY_THROW(call(*server, "get_ha_history", Json{{"entity_id", "sensor.outdoor_temp"}, {"hours", "6"}}));
}

TEST_F(Web_HomeAssistant, TheRegistryServerAndItsRiskLevels) {
    const auto made = norbrel::InternalMcpRegistry::instance().create("home_assistant");
    ASSERT_TRUE(std::dynamic_pointer_cast<HomeAssistantMcpServer>(made));
    // The playground asks before a call that switches a device.
    for (const auto& tool : norbrel::InternalServerLocalTool::adaptServer(made)) {
        SCOPED_TRACE(tool->name().toStdString());
        // Decided by name, so a tool added later is expected to be read unless this line is
        // changed with it.
        EXPECT_EQ(tool->riskLevel(),
                  tool->name() == "control_ha_entity" ? mcp_core::ToolRiskLevel::write : mcp_core::ToolRiskLevel::read);
    }
    // Marks the token parameter as sensitive in the schema that the server publishes.
    EXPECT_EQ(made->initParamSchema()["properties"]["haToken"]["sensitive"], true);
    const QStringList prompt = made->defaultSystemPrompt().split(u'\n');
    ASSERT_EQ(prompt.size(), 17);
    // The run of four spaces is part of the expected text, so tidying the prompt's whitespace
    // breaks this check.
    EXPECT_TRUE(prompt[2].contains("entity_id of    a device"));
    EXPECT_TRUE(prompt[16].startsWith("8. NOTE: "));
}
