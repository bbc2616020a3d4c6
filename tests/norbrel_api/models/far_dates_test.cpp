// A year beyond what a date-time holds, as a careless editor or another
// program may write it, reaches every record with a date field: strict
// fields fail the read with their own message, lenient ones take their
// default, and nothing is computed from the year (the sanitizers watch).
#include "mcp_core/models/chat_message.h"
#include "norbrel_api/models/task_execution.h"
#include "norbrel_api/models/workflow_task.h"

#include "tests/norbrel_api/models/records_fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using mcp_core::DateTime;
using mcp_core::Json;
using mcp_core::JsonReadError;
using records_test::J;

namespace {

std::string readError(const std::function<void()>& read) {
    try {
        read();
    } catch (const JsonReadError& e) {
        return e.what();
    }
    return "(read)";
}

TEST(Records_FarDates, AYearBeyondTheRangeGivesTheFieldsErrorOrDefault) {
    for (const char* year : {"555511-11-10", "5555111110", "-555511-01-01T00:00:00Z"}) {
        SCOPED_TRACE(year);
        // A chat message's time is lenient: it becomes the time of the read.
        const DateTime before = DateTime::now();
        const auto message = mcp_core::ChatMessage::fromJson(Json{{"id", "1"}, {"timestamp", year}});
        EXPECT_FALSE(message.timestamp().isBefore(before));
        EXPECT_FALSE(message.timestamp().isAfter(DateTime::now()));

        Json task = J(R"({"id":"t1","name":"Task","execution_plan":{"cron_expression":"@manual"},
                          "created_at":"2025-01-01T10:00:00.000","updated_at":"2025-01-01T10:00:00.000"})");
        task["updated_at"] = year;
        EXPECT_EQ(readError([&] { norbrel_api::WorkflowTask::fromJson(task); }),
                  std::string("\"updated_at\": not an ISO-8601 date-time: ") + year);

        const Json run{{"timestamp", year}, {"success", true}};
        EXPECT_EQ(readError([&] { norbrel_api::TaskRunRecord::fromJson(run); }),
                  std::string("\"timestamp\": not an ISO-8601 date-time: ") + year);
    }
    // The largest instant still reads, in every one of them.
    const char* largest = "+294247-01-10T04:00:54.775807Z";
    EXPECT_EQ(
        mcp_core::ChatMessage::fromJson(Json{{"id", "1"}, {"timestamp", largest}}).timestamp().toUtc().toIso8601(),
        largest);
    const auto run = norbrel_api::TaskRunRecord::fromJson(Json{{"timestamp", largest}, {"success", true}});
    EXPECT_EQ(run.timestamp().toUtc().toIso8601(), largest);
}

} // namespace
