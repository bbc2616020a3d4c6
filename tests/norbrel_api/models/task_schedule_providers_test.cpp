// Task schedule and the services a task brings along.

#include "norbrel_api/models/execution_plan.h"
#include "norbrel_api/models/task_providers.h"

#include "tests/norbrel_api/models/records_fixtures.h"

#include <gtest/gtest.h>

using namespace norbrel_api;
using mcp_core::Json;
using mcp_core::JsonReadError;
using records_test::compact;
using records_test::J;

TEST(Records_ExecutionPlan, IntervalMinutesNeverExceedsTheRealSpacing) {
    const std::pair<const char*, std::int64_t> cases[] = {
        // the fixed forms
        {"*/15 * * * *", 15},
        {"*/0 * * * *", 1440},
        {"*/x * * * *", 1440},
        {"* * * * *", 1},
        {"0 * * * *", 60},
        {"0 */3 * * *", 180},
        {"0 */0 * * *", 1440},
        {"0 9 * * 1", 10080},
        {"0 */2 * * 1", 10080}, // the weekly form does not look at the hour
        {"0 8 1 * *", 43800},
        {"30 8 * * *", 1440},
        {"@manual", 1440},
        {"", 1440},
        {"0 8 * *", 1440},
        {"   */5    *  *   *  *   ", 5},
        {"0 8 * * * 2030", 1440}, // only five fields count
        {"0 8 1 6 *", 1440},
        // the picker's forms with another minute, several days, several hours
        {"15 * * * *", 60},
        {"45 */4 * * *", 240},
        {"0 9 * * 1,3,5", 1440},
        {"0 9 * * 1-5", 1440},
        {"30 9 * * 1,3", 1440},
        {"0 8 1,15 * *", 1440},
        {"0 8 1-7 * *", 1440},
        {"0 8 */2 * *", 1440},
        {"0 8,20 * * *", 60},
        {"30 9-17 * * *", 60},
        {"0 8-18/2 * * *", 1440},
    };
    for (const auto& [cron, minutes] : cases) {
        SCOPED_TRACE(std::string("cron \"") + cron + "\"");
        EXPECT_EQ(ExecutionPlan(cron).intervalMinutes(), minutes);
    }
}

TEST(Records_ExecutionPlan, GoldenForm) {
    const char* golden = R"({"cron_expression":"0 8 * * 1","timezone":"Europe/Berlin",
        "schedule_hint":"Mondays at 08:00","retry_on_failure":true,"max_retries":5,
        "retry_delay_minutes":30,"execute_immediately":true})";
    const ExecutionPlan built("0 8 * * 1", {.timezone = "Europe/Berlin",
                                            .scheduleHint = "Mondays at 08:00",
                                            .retryOnFailure = true,
                                            .maxRetries = 5,
                                            .retryDelayMinutes = 30,
                                            .executeImmediately = true});
    EXPECT_EQ(built.toJson().dump(), compact(golden));
    EXPECT_EQ(ExecutionPlan::fromJson(J(golden)), built);
}

TEST(Records_TaskProviders, GoldenFormWithEveryProvider) {
    const char* golden = R"({
        "email":{"type":"google","url":"https://mail.example",
                 "auth_data":{"client_id":"c","access_token":"at","email":"me@example.org"}},
        "web_search":{"type":"serper","api_key":"sk","search_engine_id":"cx","max_results":8},
        "custom":{"zeta":1,"alpha":{"b":2}}})";
    const TaskProviders built(
        {.email = EmailProviderConfig(
             "google", EmailAuthData(J(R"({"client_id":"c","access_token":"at","email":"me@example.org"})")),
             {.url = "https://mail.example"}),
         .webSearch = WebSearchConfig("serper", {.apiKey = "sk", .searchEngineId = "cx", .maxResults = 8}),
         .custom = J(R"({"zeta":1,"alpha":{"b":2}})")});
    EXPECT_EQ(built.toJson().dump(), compact(golden));
    EXPECT_EQ(TaskProviders::fromJson(J(golden)), built);
}

TEST(Records_TaskProviders, HasAnyProvider) {
    const std::pair<const char*, bool> cases[] = {
        {"{}", false},
        {R"({"custom":{}})", false},
        {R"({"custom":{"x":1}})", true},
        {R"({"web_search":{"type":"duckduckgo"}})", true},
        {R"({"email":{"type":"google","auth_data":{}}})", true},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(TaskProviders::fromJson(J(input)).hasAnyProvider(), expected);
    }
}

TEST(Records_EmailAuthData, Getters) {
    const EmailAuthData full(J(R"({"email":"me@example.org","access_token":"at","refresh_token":"rt",
                                   "expires_at":"2025-06-01T12:00:00.000Z"})"));
    EXPECT_EQ(full.email(), "me@example.org");
    EXPECT_EQ(full.accessToken(), "at");
    EXPECT_EQ(full.refreshToken(), "rt");
    ASSERT_TRUE(full.expiresAt());
    EXPECT_EQ(full.expiresAt()->toIso8601(), "2025-06-01T12:00:00.000Z");

    const EmailAuthData empty;
    EXPECT_FALSE(empty.email());
    EXPECT_FALSE(empty.expiresAt());
    EXPECT_FALSE(EmailAuthData(J(R"({"expires_at":"soon"})")).expiresAt());
    EXPECT_FALSE(EmailAuthData(J(R"({"expires_at":null})")).expiresAt());

    // A wrong kind shows when the getter is used, not when the task is read.
    const EmailAuthData odd(J(R"({"email":5,"access_token":true,"refresh_token":[],"expires_at":1})"));
    EXPECT_THROW(odd.email(), JsonReadError);
    EXPECT_THROW(odd.accessToken(), JsonReadError);
    EXPECT_THROW(odd.refreshToken(), JsonReadError);
    EXPECT_THROW(odd.expiresAt(), JsonReadError);
}
