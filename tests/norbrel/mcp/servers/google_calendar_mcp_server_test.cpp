// The Calendar server against the loopback Google fake and its token
// endpoint: what each request carries (path, query in order, body), the event
// summaries, the time normaliser, the error maps, the one refresh and repeat
// on 401, and ids kept inside their path segment.
#include "norbrel/mcp/servers/google_calendar_mcp_server.h"

#include "mcp_core/utils/date_time.h"
#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "tests/norbrel/mcp/servers/google_account_fixture.h"
#include "tests/norbrel/support/settings_fixtures.h"
#include "tests/support/fake_google_apis.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

namespace {

using mcp_core::Json;
using norbrel::GoogleCalendarMcpServer;
using test_support::await;
using test_support::FakeGoogleApis;
using test_support::FakeResponse;
using test_support::ScopedEnv;

// Returns the member names in iteration order, so a comparison with a vector checks which keys are
// there and how they are ordered. The expected lists are not alphabetical, so Json has to keep
// insertion order.
std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
}

// Each test gets its own fake, and both URL variables point at it. The base class runs its own
// preparation before this one stores an account and tokens.
class Files_Calendar : public norbrel_test::CleanKeyringTest {
protected:
    void SetUp() override {
        CleanKeyringTest::SetUp();
        google_test::saveGmailAccount();
        auto& settings = norbrel::DataSourcesSettingsService::instance();
        // The stored token is "stored", not the "good" that server() passes, so a test can tell
        // which of the two a server took. An expiry an hour ahead keeps initialize() from
        // refreshing it.
        await(settings.saveGmailOAuthTokens(
            "stored", {.refreshToken = QString("rt"), .expiresAt = mcp_core::DateTime::now().addSecs(3600)}));
        // "good" is the one token registered here. A test that starts with another token gets a
        // 401 and so exercises the refresh.
        google.acceptAccessToken("good");
    }

    // Passing the token explicitly bypasses the stored one. Tests of the refresh pass a token the
    // fake does not know, such as "tok-old".
    std::unique_ptr<GoogleCalendarMcpServer> server(const char* token = "good") {
        auto s = std::make_unique<GoogleCalendarMcpServer>();
        await(s->initialize(Json{{"accessToken", token}}));
        return s;
    }

    // Waits for the tool and returns its result map. Exceptions raised by the tool come out of
    // here too, which the EXPECT_THROW checks on wrongly typed arguments depend on.
    static Json call(GoogleCalendarMcpServer& s, const char* tool, Json arguments = Json::object()) {
        return await(s.executeTool(QString::fromLatin1(tool), std::move(arguments)));
    }

    // The newest request the fake recorded. Token exchanges are recorded in the same list, so
    // after a refresh this is the repeated call and not the refused one.
    test_support::RecordedRequest last() { return google.server().lastRequest(); }

    // Must stay declared before the two variables below: their initialisers read its URLs, and
    // members are built in declaration order. Destruction runs in reverse, so the variables are
    // let go while the fake still exists.
    FakeGoogleApis google;
    ScopedEnv apis{"NORBREL_GOOGLE_APIS_URL", google.baseUrl()};
    ScopedEnv tokenUrl{"NORBREL_GOOGLE_TOKEN_URL", google.tokenUrl()};
};

// A written offset is applied: 10:00+01:00 gives 09:00Z, and 10:00:00,5 -0130 gives 11:30:00.500Z.
// Without an offset the text is local time, so midnight on 24 February becomes 23:00Z on the 23rd
// and noon in July becomes 10:00Z. Nothing in the body sets the zone, so these rows need the
// process to run in it.
TEST(Files_CalendarTime, TimesBecomeUtcInstantsAndUnreadableOnesGetAZoneOnlyWhenNoneIsWritten) {
    // Run under TZ=Europe/Berlin: UTC+1 in winter, UTC+2 in summer.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"2026-02-24T10:00:00+01:00", "2026-02-24T09:00:00.000Z"},
        {"2026-02-24T00:00:00", "2026-02-23T23:00:00.000Z"}, // local midnight
        {"2026-07-01 12:00", "2026-07-01T10:00:00.000Z"},
        {"20260224T101500Z", "2026-02-24T10:15:00.000Z"},
        {"2026-02-24T10:00:00.123456z", "2026-02-24T10:00:00.123456Z"},
        {"2026-02-24T10:00:00,5 -0130", "2026-02-24T11:30:00.500Z"},
        {"2026-02-24", "2026-02-23T23:00:00.000Z"},
        {"2026-02-24 morning", "2026-02-24 morningZ"},
        {"2026-02-24 10h+01", "2026-02-24 10h+01"},
        {"2026-02-24 at 9 Zulu", "2026-02-24 at 9 Zulu"},
        {"soon", "soonZ"},
        {"", ""},
    };
    // Text that cannot be read as a time is passed on: "soon" gains a Z, while "10h+01" and "9
    // Zulu" already carry a zone mark and stay as they are. Empty text stays empty. Fractions come
    // out with three digits unless the input has more, as in .123456.
    for (const auto& [given, sent] : cases)
        EXPECT_EQ(GoogleCalendarMcpServer::_normalizeRfc3339(QString::fromLatin1(given)), QString::fromLatin1(sent))
            << given;
}

// Covers the defaults, then every optional argument, then blank ones. The queries are compared as
// whole strings, so the order of the parameters is part of what is checked.
TEST_F(Files_Calendar, ListEventsSendsItsQueryInOrderAndSummarisesEachEvent) {
    // This event holds the awkward cases together: a null description, a start with both dateTime
    // and date, an end with a date alone, and an attendee without an email.
    google.addCalendarEvent("primary", {{"id", "e1"},
                                        {"summary", "Standup"},
                                        {"description", nullptr},
                                        {"location", "Room 1"},
                                        {"start", {{"dateTime", "2026-02-24T09:00:00Z"}, {"date", "2026-02-24"}}},
                                        {"end", {{"date", "2026-02-25"}}},
                                        {"status", "confirmed"},
                                        {"htmlLink", "https://calendar.example/e1"},
                                        {"organizer", {{"email", "boss@example.org"}}},
                                        {"attendees", Json::array({{{"email", "a@x"}}, {{"self", true}}})}});
    // The sparse counterpart: its start is an object with neither dateTime nor date in it.
    google.addCalendarEvent("primary", {{"id", "e2"}, {"start", Json::object()}});
    auto s = server();
    const Json result = call(*s, "list_events");
    EXPECT_EQ(last().path, "/calendar/v3/calendars/primary/events");
    // With no arguments the count falls back to 25 and the order to startTime, while q, timeMin
    // and timeMax are left out rather than sent empty.
    EXPECT_EQ(last().query, "singleEvents=true&maxResults=25&orderBy=startTime");
    EXPECT_EQ(last().header("Accept"), "application/json");
    EXPECT_EQ(last().header("Authorization"), "Bearer good");
    EXPECT_EQ(result.at("count"), 2);
    const Json& full = result.at("events").at(0);
    // The null description is dropped from the summary, while the location, which has a value, is
    // kept.
    EXPECT_EQ(keys(full), (std::vector<std::string>{"id", "summary", "location", "start", "end", "status", "htmlLink",
                                                    "organizer", "attendees"}));
    // When an event has both forms, dateTime wins over date. The end below has a date alone, so
    // that is used.
    EXPECT_EQ(full.at("start"), "2026-02-24T09:00:00Z");
    EXPECT_EQ(full.at("end"), "2026-02-25");
    EXPECT_EQ(full.at("organizer"), "boss@example.org");
    // An attendee without an email becomes null instead of being skipped, so the list keeps one
    // entry per attendee.
    EXPECT_EQ(full.at("attendees"), Json::array({"a@x", nullptr}));
    // Two kinds of missing field: summary, start, end, status and htmlLink are present as null,
    // while description, location, organizer and attendees are left out of the map.
    EXPECT_EQ(result.at("events").at(1), (Json{{"id", "e2"},
                                               {"summary", nullptr},
                                               {"start", nullptr},
                                               {"end", nullptr},
                                               {"status", nullptr},
                                               {"htmlLink", nullptr}}));

    // The blanks around the calendar id are trimmed, the empty timeMax is dropped, and 1000 goes
    // out as asked.
    call(*s, "list_events",
         Json{{"calendarId", " team cal@example.org "},
              {"q", "lunch + team"},
              {"timeMin", "2026-02-24T00:00:00"},
              {"timeMax", ""},
              {"maxResults", 1000},
              {"orderBy", "updated"}});
    // Path and query are encoded differently: the blank inside the id is %20 here, whereas a blank
    // in q becomes a plus sign below.
    EXPECT_EQ(last().path, "/calendar/v3/calendars/team%20cal%40example.org/events");
    // The time goes out as given on this tool; a blank is "+", a plus "%2B".
    EXPECT_EQ(last().query,
              "singleEvents=true&maxResults=1000&orderBy=updated&q=lunch+%2B+team&timeMin=2026-02-24T00%3A00%3A00");
    // An id made of blanks counts as absent and falls back to "primary", and an empty q is not
    // sent.
    call(*s, "list_events", Json{{"calendarId", "   "}, {"q", ""}});
    EXPECT_EQ(last().path, "/calendar/v3/calendars/primary/events");
    EXPECT_EQ(last().query, "singleEvents=true&maxResults=25&orderBy=startTime");
}

// Fields an entry lacks come back as null, except primary, which becomes false so that it stays a
// boolean.
TEST_F(Files_Calendar, CalendarsAreListedWithPrimaryFalseWhenTheEntrySaysNothing) {
    google.addCalendar({{"id", "me@example.org"}, {"summary", "Me"}, {"primary", true}, {"accessRole", "owner"}});
    google.addCalendar({{"id", "holidays"}, {"backgroundColor", "#fff"}, {"extra", 1}});
    auto s = server();
    // Comparing the whole map also shows that "extra" is not copied into the result.
    EXPECT_EQ(call(*s, "list_calendars"), (Json{{"calendars", Json::array({{{"id", "me@example.org"},
                                                                            {"summary", "Me"},
                                                                            {"primary", true},
                                                                            {"accessRole", "owner"},
                                                                            {"backgroundColor", nullptr}},
                                                                           {{"id", "holidays"},
                                                                            {"summary", nullptr},
                                                                            {"primary", false},
                                                                            {"accessRole", nullptr},
                                                                            {"backgroundColor", "#fff"}}})},
                                                {"count", 2}}));
    EXPECT_EQ(last().path, "/calendar/v3/users/me/calendarList");
}

// The steps build on each other: the first create makes event-1, the update patches it, and the
// last check reads it back from the fake.
TEST_F(Files_Calendar, CreateSendsUtcTimesAndLeavesAnEmptyDescriptionOutWhileUpdateSendsIt) {
    auto s = server();
    // Start and end carry +01:00, so 10:00 and 10:30 must go out as 09:00Z and 09:30Z.
    const Json created = call(*s, "create_event",
                              Json{{"summary", "Standup"},
                                   {"description", ""},
                                   {"location", "Room 1"},
                                   {"start", "2026-02-24T10:00:00+01:00"},
                                   {"end", "2026-02-24T10:30:00+01:00"},
                                   {"attendees", Json::array({"a@x", "b@x"})}});
    EXPECT_EQ(last().method, "POST");
    EXPECT_EQ(last().path, "/calendar/v3/calendars/primary/events");
    EXPECT_EQ(last().header("Content-Type"), "application/json");
    // The body is compared as text, so member order counts. The empty description is missing, and
    // each attendee address is wrapped in an object with an email member.
    EXPECT_EQ(last().body,
              R"({"summary":"Standup","location":"Room 1","start":{"dateTime":"2026-02-24T09:00:00.000Z"},)"
              R"("end":{"dateTime":"2026-02-24T09:30:00.000Z"},)"
              R"("attendees":[{"email":"a@x"},{"email":"b@x"}]})");
    EXPECT_EQ(created.at("success"), true);
    // The fake gives the new event this id, and the update further down addresses it.
    EXPECT_EQ(created.at("event").at("id"), "event-1");
    EXPECT_EQ(created.at("event").at("start"), "2026-02-24T09:00:00.000Z");
    // The summary turns the attendee objects back into the plain addresses that were passed in.
    EXPECT_EQ(created.at("event").at("attendees"), Json::array({"a@x", "b@x"}));

    // All-day only for the boolean true: a text "true" gives local midnight instants.
    call(*s, "create_event", Json{{"start", "2026-02-24"}, {"end", "2026-02-25"}, {"allDay", true}});
    // An all-day event sends the dates untouched under "date", with no conversion to UTC. The
    // summary that was not given goes out as empty text.
    EXPECT_EQ(last().body, R"({"summary":"","start":{"date":"2026-02-24"},"end":{"date":"2026-02-25"}})");
    call(*s, "create_event",
         Json{{"summary", "x"}, {"start", "2026-02-24"}, {"end", "2026-02-25"}, {"allDay", "true"}});
    // Local midnight on the 24th is 23:00Z on the 23rd, and the end shifts by the same hour.
    EXPECT_EQ(last().body, R"({"summary":"x","start":{"dateTime":"2026-02-23T23:00:00.000Z"},)"
                           R"("end":{"dateTime":"2026-02-24T23:00:00.000Z"}})");

    // An update sends just the fields it was given. Here the empty description is a real value
    // that overwrites the old one, unlike in a create.
    const Json updated = call(*s, "update_event",
                              Json{{"eventId", "event-1"},
                                   {"description", ""},
                                   {"end", "2026-02-24T11:00:00Z"},
                                   {"attendees", Json::array({"ignored@x"})}});
    EXPECT_EQ(last().method, "PATCH");
    EXPECT_EQ(last().path, "/calendar/v3/calendars/primary/events/event-1");
    // The attendees argument has no effect on an update, so it does not appear in the patch.
    EXPECT_EQ(last().body, R"({"description":"","end":{"dateTime":"2026-02-24T11:00:00.000Z"}})");
    EXPECT_EQ(updated.at("event").at("description"), "");
    EXPECT_EQ(updated.at("event").at("end"), "2026-02-24T11:00:00.000Z");
    // The event still has the two attendees from its creation, which confirms on the fake's side
    // that the patch left them alone.
    EXPECT_EQ(google.calendarEvent("primary", "event-1").at("attendees").size(), 2u);
}

// Goes from a successful deletion to the two error shapes: an API error carries a statusCode, a
// reply that cannot be used carries an error text alone.
TEST_F(Files_Calendar, DeleteAndTheApiErrorsComeBackAsTheirMaps) {
    google.addCalendarEvent("primary", {{"id", "e1"}});
    auto s = server();
    EXPECT_EQ(call(*s, "delete_event", Json{{"eventId", "e1"}}),
              (Json{{"success", true}, {"message", "Event e1 deleted."}}));
    EXPECT_EQ(last().method, "DELETE");
    EXPECT_TRUE(last().body.isEmpty());
    EXPECT_TRUE(google.calendarEvent("primary", "e1").is_null());
    // The event is already gone, so repeating the call yields the 404 as an ordinary error map and
    // not a second success.
    EXPECT_EQ(call(*s, "delete_event", Json{{"eventId", "e1"}}),
              (Json{{"error", "Calendar API 404: Not Found"}, {"statusCode", 404}}));

    // Event e9 is not stored in the fake. The replies are queued for exactly this path, so it must
    // match what get_event requests.
    const QByteArray path = "/calendar/v3/calendars/primary/events/e9";
    struct Case {
        FakeResponse answer;
        Json expected;
    };
    // The message inside the error object is used when there is one. Without it, or with an empty
    // body, the standard phrase for the status stands in, such as Forbidden for 403.
    const std::vector<Case> cases = {
        {FakeResponse::json(Json{{"error", {{"code", 500}}}}, 500),
         {{"error", "Calendar API 500: Internal Server Error"}, {"statusCode", 500}}},
        {FakeResponse::text({}, 403), {{"error", "Calendar API 403: Forbidden"}, {"statusCode", 403}}},
        {FakeResponse::json(Json{{"error", {{"message", "Rate Limit Exceeded"}}}}, 403),
         {{"error", "Calendar API 403: Rate Limit Exceeded"}, {"statusCode", 403}}},
    };
    // One reply is queued for one call, so each expected map belongs to its own answer.
    for (const Case& c : cases) {
        google.server().enqueue("GET", path, c.answer);
        EXPECT_EQ(call(*s, "get_event", Json{{"eventId", "e9"}}), c.expected) << c.expected.dump();
    }
    // A body that is no JSON, no object, or whose "error" is no object is a failed request.
    for (FakeResponse answer : {FakeResponse::text("<html>", 502), FakeResponse::json(Json::array({1}), 200),
                                FakeResponse::json(Json{{"error", "quota"}}, 429)}) {
        google.server().enqueue("GET", path, answer);
        // A fresh capture in each round, so a log line from the round before cannot satisfy the
        // check at the end.
        test_support::LogCapture logs;
        const Json result = call(*s, "get_event", Json{{"eventId", "e9"}});
        // There is no statusCode here, although two of the replies have the statuses 502 and 429.
        // The array reply fails too, in spite of its status 200.
        EXPECT_EQ(keys(result), std::vector<std::string>{"error"});
        EXPECT_TRUE(result.at("error").get<std::string>().starts_with("Calendar request failed: FormatException"))
            << result.dump();
        EXPECT_TRUE(logs.contains("[Calendar MCP] GET error: FormatException"));
    }
}

// Follows the server's token through four cases: refreshed, replaced after a refused per-call
// token, refused again after a refresh, and not refreshable at all.
TEST_F(Files_Calendar, A401IsRefreshedOnceAndTheNewTokenKept_AFailedRefreshSaysWhy) {
    // "rt" is the refresh token SetUp stored, and this makes the fake exchange it for "tok-fresh".
    google.addRefreshToken("rt", "tok-fresh");
    google.addCalendarEvent("primary", {{"id", "e1"}, {"summary", "Standup"}});
    test_support::LogCapture logs;
    auto s = server("tok-old");
    EXPECT_EQ(call(*s, "get_event", Json{{"eventId", "e1"}}).at("summary"), "Standup");
    // One tool call costs three requests: the refused one, the token exchange and the repeat. The
    // size is asserted because the lines below index into the list.
    const auto requests = google.server().requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-old");
    EXPECT_EQ(requests[1].path, "/token");
    EXPECT_EQ(requests[2].header("Authorization"), "Bearer tok-fresh");
    EXPECT_EQ(s->accessToken(), QString("tok-fresh"));
    // The next call starts with the refreshed token, so the number of token exchanges stays at
    // one.
    call(*s, "list_calendars");
    EXPECT_EQ(last().header("Authorization"), "Bearer tok-fresh");
    EXPECT_EQ(google.tokenRequests().size(), 1u);

    // A per-call token that is refused is refreshed too, and the server keeps the new one.
    google.addRefreshToken("rt", "tok-fresher");
    // The token in the arguments takes precedence over the server's own "tok-fresh", which would
    // have been accepted. Its 401 is what sets off the second exchange.
    call(*s, "list_calendars", Json{{"accessToken", "tok-wrong"}});
    EXPECT_EQ(s->accessToken(), QString("tok-fresher"));

    // A refreshed token that is refused again: the second answer is the result.
    google.addRefreshToken("rt", "tok-refused", 3599, false);
    // The exchange succeeds but the fake refuses the token it handed out. The repeat's 401 is then
    // mapped like any other API error instead of starting another refresh.
    EXPECT_EQ(
        call(*s, "list_calendars", Json{{"accessToken", "tok-wrong"}}),
        (Json{{"error", "Calendar API 401: Request had invalid authentication credentials."}, {"statusCode", 401}}));

    // This second fake has no refresh token registered, so the exchange itself fails. The two
    // variables below override the fixture's until the end of the test.
    FakeGoogleApis unknownGrant;
    unknownGrant.acceptAccessToken("good");
    ScopedEnv root{"NORBREL_GOOGLE_APIS_URL", unknownGrant.baseUrl()};
    ScopedEnv tokens{"NORBREL_GOOGLE_TOKEN_URL", unknownGrant.tokenUrl()};
    auto other = server("tok-old");
    // A failed exchange has a text of its own with the token endpoint's reason in it, and no
    // statusCode.
    EXPECT_EQ(call(*other, "list_calendars"),
              (Json{{"error", "Calendar token expired and refresh failed: Token has been expired or revoked."}}));
    // Without a new token the request is not repeated.
    EXPECT_EQ(unknownGrant.calendarRequests().size(), 1u);
    // The access tokens that took part in the refreshes begin with "tok-", so this one prefix
    // shows whether one of them reached the log.
    for (const QString& line : logs.lines()) EXPECT_FALSE(line.contains("tok-")) << line.toStdString();
}

TEST_F(Files_Calendar, InitialiseTakesTheStoredTokenWhenGivenNoneAndAnEmptyOneAfterTheRefreshFails) {
    test_support::LogCapture logs;
    auto fromSettings = std::make_unique<GoogleCalendarMcpServer>();
    // A token of blanks counts as none, so the stored one is used.
    await(fromSettings->initialize(Json{{"accessToken", "  "}}));
    EXPECT_EQ(fromSettings->accessToken(), QString("stored"));
    EXPECT_TRUE(google.tokenRequests().empty()); // not expired: no refresh
    EXPECT_TRUE(logs.contains("[Calendar MCP] Initialized (token: present)"));

    // With the stored tokens gone there is nothing to fall back on. initialize() still completes,
    // and the missing token shows up when a tool is called.
    await(norbrel::DataSourcesSettingsService::instance().clearGmailOAuthTokens());
    auto without = std::make_unique<GoogleCalendarMcpServer>();
    await(without->initialize(Json::object()));
    EXPECT_FALSE(without->accessToken());
    EXPECT_TRUE(logs.contains("[Calendar MCP] Initialized (token: missing)"));
    // The token comes first: no other argument is looked at.
    EXPECT_EQ(call(*without, "get_event", Json{{"calendarId", ".."}}),
              (Json{{"error",
                     "No OAuth access token available. Authorize Google in Data Sources settings and ensure the "
                     "calendar scope is included."}}));
    // Holds for the whole test: neither the two initialisations nor the refused call sent a
    // request.
    EXPECT_EQ(google.server().requestCount(), 0);

    const auto made = norbrel::InternalMcpRegistry::instance().create("google_calendar");
    // Borrowed from "made", which owns the server and has to outlive this pointer. The cast also
    // proves that the registry name yields this class.
    auto* calendar = dynamic_cast<GoogleCalendarMcpServer*>(made.get());
    ASSERT_TRUE(calendar);
    // The registry hands out a server on which initialize() has not been called, so it holds no
    // token yet.
    EXPECT_FALSE(calendar->accessToken());
    std::vector<QString> names;
    for (const auto& tool : calendar->tools()) names.push_back(tool.name);
    EXPECT_EQ(names, (std::vector<QString>{"list_calendars", "list_events", "get_event", "create_event", "update_event",
                                           "delete_event"}));
}

// The values "." and ".." have a special meaning as path segments, so they are refused. Other
// characters, slashes included, are encoded instead.
TEST_F(Files_Calendar, IdsThatWouldLeaveTheirSegmentAreRefusedBeforeAnyRequest) {
    auto s = server();
    struct Case {
        const char* tool;
        Json arguments;
        const char* error;
    };
    // Ids are trimmed before they are checked, so " .. " is refused as well. The create_event row
    // has neither start nor end, yet the calendar id is what gets reported.
    const std::vector<Case> cases = {
        {"get_event", Json::object(), "Parameter \"eventId\" is required."},
        {"update_event", Json{{"eventId", ""}, {"summary", "x"}}, "Parameter \"eventId\" is required."},
        {"delete_event", Json{{"eventId", ".."}}, "Invalid eventId."},
        {"delete_event", Json{{"eventId", "."}}, "Invalid eventId."},
        {"delete_event", Json{{"calendarId", " .. "}, {"eventId", "e1"}}, "Invalid calendarId."},
        {"list_events", Json{{"calendarId", "."}}, "Invalid calendarId."},
        {"create_event", Json{{"calendarId", ".."}, {"summary", "x"}}, "Invalid calendarId."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(call(*s, c.tool, c.arguments), (Json{{"error", c.error}})) << c.tool << c.arguments.dump();
    EXPECT_EQ(google.server().requestCount(), 0);

    // Slashes and ".." inside a longer id are allowed, because encoding turns each slash into %2F
    // and the id stays one segment. The blank accessToken falls back to the server's own token.
    google.addCalendarEvent("a/b", {{"id", "x/../y"}});
    call(*s, "delete_event", Json{{"calendarId", "a/b"}, {"eventId", "x/../y"}, {"accessToken", "   "}});
    EXPECT_EQ(last().path, "/calendar/v3/calendars/a%2Fb/events/x%2F..%2Fy");
    EXPECT_EQ(last().header("Authorization"), "Bearer good");
    // The fake found the event under its decoded ids, so the encoding loses nothing.
    EXPECT_TRUE(google.calendarEvent("a/b", "x/../y").is_null());

    // Tool names are matched with their letter case.
    EXPECT_EQ(call(*s, "List_Events"), (Json{{"error", "Unknown tool: List_Events"}}));
    // An argument of the wrong JSON type throws instead of producing an error map, so callers have
    // to handle both.
    EXPECT_THROW(call(*s, "list_events", Json{{"maxResults", "5"}}), mcp_core::JsonReadError);
    EXPECT_THROW(call(*s, "list_events", Json{{"calendarId", 5}}), mcp_core::JsonReadError);
    EXPECT_THROW(call(*s, "update_event", Json{{"eventId", "e"}, {"start", 5}}), mcp_core::JsonReadError);
}

} // namespace
