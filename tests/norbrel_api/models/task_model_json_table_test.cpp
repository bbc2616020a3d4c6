// Reading and writing of the task model's smaller records, checked as tables:
// what a minimal object reads as (defaults and null as absent), and which
// values make the whole read fail.

#include "norbrel_api/models/execution_plan.h"
#include "norbrel_api/models/internal_mcp_entry.h"
#include "norbrel_api/models/mcp_tool_config.h"
#include "norbrel_api/models/task_execution.h"
#include "norbrel_api/models/task_llm_config.h"
#include "norbrel_api/models/task_notification.h"
#include "norbrel_api/models/task_providers.h"

#include "tests/norbrel_api/models/records_fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace norbrel_api;
using mcp_core::Json;
using mcp_core::JsonReadError;
using records_test::compact;
using records_test::J;

namespace {

// Read with the record's reader, then write again.
using ReadWrite = std::function<Json(const Json&)>;

// Works for a type that has a static fromJson and a toJson whose results fit Json. Wrapping the
// pair in one function type lets unrelated records share a single map. Nothing is caught here, so
// a failed read reaches the caller as the exception that fromJson threw.
template <class T>
ReadWrite rw() {
    return [](const Json& j) { return T::fromJson(j).toJson(); };
}

// Connects the record names used in the tables below with their readers. A record must be entered
// here before a table row can name it, and the spelling must match exactly.
const std::map<std::string, ReadWrite>& readers() {
    // Built on the first call and kept until the program ends, so the reference handed out stays
    // valid.
    static const std::map<std::string, ReadWrite> m = {
        {"TaskLlmConfig", rw<TaskLlmConfig>()},
        {"InternalMcpEntry", rw<InternalMcpEntry>()},
        {"McpToolConfig", rw<McpToolConfig>()},
        {"ExecutionPlan", rw<ExecutionPlan>()},
        {"TaskProviders", rw<TaskProviders>()},
        {"WebSearchConfig", rw<WebSearchConfig>()},
        {"EmailProviderConfig", rw<EmailProviderConfig>()},
        {"TaskNotification", rw<TaskNotification>()},
        {"EmailNotification", rw<EmailNotification>()},
        {"DownloadNotification", rw<DownloadNotification>()},
        {"UploadNotification", rw<UploadNotification>()},
        {"UploadTarget", rw<UploadTarget>()},
        {"SftpTarget", rw<SftpTarget>()},
        {"PushNotification", rw<PushNotification>()},
        {"SlackNotification", rw<SlackNotification>()},
        {"WhatsAppNotification", rw<WhatsAppNotification>()},
        {"SftpOutputConfig", rw<SftpOutputConfig>()},
        {"TaskRunRecord", rw<TaskRunRecord>()},
        {"TaskExecution", rw<TaskExecution>()},
    };
    // The map is const, so callers look names up with at(). An unknown name throws
    // std::out_of_range instead of adding an empty entry.
    return m;
}

// One row of the defaults table. The pointers refer to string literals, which live as long as the
// program, so copying a row is cheap and needs no ownership.
struct DefaultCase {
    // Key into readers(), not a type name that the compiler could check. A misspelling shows only
    // when the row is run.
    const char* record;
    const char* input;
    // The expected text may be spread over several lines for reading, because it goes through
    // compact() before it is compared. The order of its keys must still be that of the real
    // output.
    const char* written;
};

} // namespace

// Each row is a full pass: parse the input, read the record, write it again, compare the text. An
// ExecutionPlan given only a cron expression must therefore come back with max_retries 3,
// retry_delay_minutes 15 and both flags false. A default changed in a record has to be changed in
// its row too.
TEST(Records_TaskModelJson, MinimalObjectsReadAsTheDefaultsAndWriteEveryKey) {
    // Two records leave out keys that are unset instead of writing null: InternalMcpEntry has no
    // system_prompt in its row, and TaskRunRecord ends after output_file_paths. The TaskRunRecord
    // timestamp has no Z in the input or the output, so this row doesn't depend on the time zone
    // of the machine.
    const DefaultCase cases[] = {
        {"TaskLlmConfig", R"({"provider":"openai","model":"gpt-4o"})",
         R"({"provider":"openai","base_url":null,"api_key":null,"model":"gpt-4o","temperature":0.7,
             "max_tokens":0,"extra_params":{}})"},
        {"InternalMcpEntry", R"({"id":"e1","mcp_type":"ssh"})",
         R"({"id":"e1","mcp_type":"ssh","label":null,"init_params":{},"enabled":true})"},
        {"McpToolConfig", R"({"server_url":"https://tools.example"})",
         R"({"server_url":"https://tools.example","name":null,"description":null,"is_online":null,
             "mcp_endpoint":"/mcp","specification_url":null,"catalog_page_url":null,"api_key":null,
             "api_password":null,"enabled_tools":null,"discovered_tools":[],"discovered_prompts":[],
             "discovered_resources":[],"discovered_tool_schemas":[]})"},
        {"ExecutionPlan", R"({"cron_expression":"0 8 * * *"})",
         R"({"cron_expression":"0 8 * * *","timezone":null,"schedule_hint":null,"retry_on_failure":false,
             "max_retries":3,"retry_delay_minutes":15,"execute_immediately":false})"},
        {"TaskProviders", "{}", R"({"email":null,"web_search":null,"custom":{}})"},
        {"WebSearchConfig", R"({"type":"serper"})",
         R"({"type":"serper","api_key":null,"search_engine_id":null,"max_results":5})"},
        {"EmailProviderConfig", R"({"type":"google","auth_data":{}})",
         R"({"type":"google","url":null,"auth_data":{}})"},
        {"TaskNotification", "{}",
         R"({"email":null,"download":null,"upload":null,"push":null,"slack":null,"whats_app":null,
             "sftp_output":null,"add_execution_log":false,"zip_output_files":false})"},
        {"EmailNotification", R"({"recipients":["a@example.org"]})",
         R"({"provider":null,"recipients":["a@example.org"],"subject":null,"with_attachment":true,
             "send_condition":"always"})"},
        {"DownloadNotification", "{}", R"({"download_path":null,"file_name_pattern":null})"},
        {"UploadNotification", "{}", R"({"google_drive":null,"one_drive":null,"sftp":null})"},
        {"UploadTarget", "{}", R"({"api_key":null,"folder_id":null,"folder_path":null})"},
        {"SftpTarget", R"({"url":"sftp.example","user":"bob"})",
         R"({"url":"sftp.example","port":22,"user":"bob","password":null,"private_key":null,"remote_path":"/"})"},
        {"PushNotification", "{}", R"({"enabled":true,"title":null,"condition":"always"})"},
        {"SlackNotification", "{}", R"({"send_condition":"always","override_channel":null,"with_attachment":true})"},
        {"WhatsAppNotification", "{}",
         R"({"send_condition":"always","override_recipient":null,"with_attachment":true})"},
        {"SftpOutputConfig", "{}",
         R"({"use_configured_ssh_server":true,"host":"","port":22,"username":"","password":null,
             "private_key":null,"remote_path":"/","notify_by_email":false,"notify_email_address":"",
             "notify_email_subject":"","notify_email_body":""})"},
        {"TaskRunRecord", R"({"timestamp":"2025-03-01T10:00:00.000","success":true})",
         R"({"timestamp":"2025-03-01T10:00:00.000","success":true,"result":null,"error":null,
             "duration_ms":null,"output_file_paths":[]})"},
        {"TaskExecution", "{}",
         R"({"last_run":null,"next_run":null,"last_result":null,"last_error":null,"run_count":0,
             "consecutive_failures":0,"is_running":false,"history":[]})"},
        // JSON null counts as absent, also where the default is not the null of the written form.
        {"SlackNotification", R"({"send_condition":null,"override_channel":null,"with_attachment":null})",
         R"({"send_condition":"always","override_channel":null,"with_attachment":true})"},
        {"TaskLlmConfig",
         R"({"provider":"ollama","model":"m","temperature":null,"max_tokens":null,"extra_params":null})",
         R"({"provider":"ollama","base_url":null,"api_key":null,"model":"m","temperature":0.7,
             "max_tokens":0,"extra_params":{}})"},
        {"TaskNotification", R"({"email":null,"slack":{},"add_execution_log":null})",
         R"({"email":null,"download":null,"upload":null,"push":null,
             "slack":{"send_condition":"always","override_channel":null,"with_attachment":true},
             "whats_app":null,"sftp_output":null,"add_execution_log":false,"zip_output_files":false})"},
        {"McpToolConfig", R"({"server_url":"u","mcp_endpoint":null,"enabled_tools":null,"discovered_tools":null})",
         R"({"server_url":"u","name":null,"description":null,"is_online":null,
             "mcp_endpoint":"/mcp","specification_url":null,"catalog_page_url":null,"api_key":null,
             "api_password":null,"enabled_tools":null,"discovered_tools":[],"discovered_prompts":[],
             "discovered_resources":[],"discovered_tool_schemas":[]})"},
    };
    // The same record may appear in more than one row, first with a minimal object and later with
    // explicit nulls. The rows don't affect each other, as each one builds its record anew.
    for (const auto& c : cases) {
        // Adds the record and its input to a failure message. Without it a failure would point
        // only at the shared line below, not at the row. A mismatch doesn't stop the loop, so the
        // remaining rows are still checked.
        SCOPED_TRACE(std::string(c.record) + " " + c.input);
        // Comparing text catches what a comparison of values can miss, such as keys in another
        // order or a whole number written as a real.
        EXPECT_EQ(readers().at(c.record)(J(c.input)).dump(), compact(c.written));
    }
}

// Reading is all or nothing: a bad value is not replaced by its default, even for an optional key.
// Only an absent key or null gives the default. A max_tokens of "1000" is refused, while leaving
// it out reads as 0.
TEST(Records_TaskModelJson, AWrongKindOrAMissingRequiredKeyFailsTheWholeRead) {
    // The rows cover a root of the wrong kind, a missing required key, and a wrong kind at some
    // depth. Integer fields refuse reals even when the value is whole, as with 1000.0 or 3.0.
    // Flags refuse both the text "true" and the number 1. Times must be text that parses, so
    // "yesterday" and a plain number both fail. In a list a single bad element is enough, as in
    // ["a",1].
    const std::pair<const char*, const char*> cases[] = {
        {"TaskLlmConfig", "[]"},
        {"TaskLlmConfig", R"({"model":"m"})"},
        {"TaskLlmConfig", R"({"provider":"openai"})"},
        {"TaskLlmConfig", R"({"provider":"openai","model":"m","max_tokens":1000.0})"},
        {"TaskLlmConfig", R"({"provider":"openai","model":"m","max_tokens":"1000"})"},
        {"TaskLlmConfig", R"({"provider":"openai","model":"m","temperature":"0.7"})"},
        {"TaskLlmConfig", R"({"provider":"openai","model":"m","extra_params":[]})"},
        {"TaskLlmConfig", R"({"provider":1,"model":"m"})"},
        {"InternalMcpEntry", R"({"mcp_type":"ssh"})"},
        {"InternalMcpEntry", R"({"id":"e1"})"},
        {"InternalMcpEntry", R"({"id":"e1","mcp_type":"ssh","enabled":"true"})"},
        {"InternalMcpEntry", R"({"id":"e1","mcp_type":"ssh","init_params":[]})"},
        {"InternalMcpEntry", R"({"id":"e1","mcp_type":"ssh","label":5})"},
        {"McpToolConfig", R"({"name":"x"})"},
        {"McpToolConfig", R"({"server_url":"u","enabled_tools":{"a":1}})"},
        {"McpToolConfig", R"({"server_url":"u","discovered_tools":["a",1]})"},
        {"McpToolConfig", R"({"server_url":"u","discovered_tool_schemas":["search"]})"},
        {"McpToolConfig", R"({"server_url":"u","is_online":"yes"})"},
        {"ExecutionPlan", R"({"max_retries":3})"},
        {"ExecutionPlan", R"({"cron_expression":"0 8 * * *","max_retries":"3"})"},
        {"ExecutionPlan", R"({"cron_expression":"0 8 * * *","max_retries":3.0})"},
        {"ExecutionPlan", R"({"cron_expression":"0 8 * * *","retry_delay_minutes":15.5})"},
        {"ExecutionPlan", R"({"cron_expression":"0 8 * * *","retry_on_failure":"false"})"},
        {"TaskProviders", R"({"custom":[]})"},
        {"TaskProviders", R"({"email":"google"})"},
        {"TaskProviders", R"({"email":{"type":"google"}})"},
        {"TaskProviders", R"({"email":{"type":"google","auth_data":[]}})"},
        {"TaskProviders", R"({"web_search":{"max_results":5}})"},
        {"TaskProviders", R"({"web_search":{"type":"serper","max_results":5.0}})"},
        {"TaskNotification", R"({"email":{"subject":"x"}})"},
        {"TaskNotification", R"({"email":{"recipients":"a@example.org"}})"},
        {"TaskNotification", R"({"email":{"recipients":["a@example.org",7]}})"},
        {"TaskNotification", R"({"sftp_output":{"port":"22"}})"},
        {"TaskNotification", R"({"upload":{"sftp":{"url":"h"}}})"},
        {"TaskNotification", R"({"upload":{"sftp":{"url":"h","user":"u","port":"22"}}})"},
        {"TaskNotification", R"({"upload":{"google_drive":[]}})"},
        {"TaskNotification", R"({"slack":{"with_attachment":"true"}})"},
        {"TaskNotification", R"({"push":[]})"},
        {"TaskNotification", R"({"add_execution_log":1})"},
        {"TaskRunRecord", R"({"success":true})"},
        {"TaskRunRecord", R"({"timestamp":"2025-03-01T10:00:00.000"})"},
        {"TaskRunRecord", R"({"timestamp":"2025-03-01T10:00:00.000","success":"true"})"},
        {"TaskRunRecord", R"({"timestamp":"yesterday","success":true})"},
        {"TaskRunRecord", R"({"timestamp":"2025-03-01T10:00:00.000","success":true,"duration_ms":12.0})"},
        {"TaskRunRecord", R"({"timestamp":"2025-03-01T10:00:00.000","success":true,"tokens_used":"5"})"},
        {"TaskRunRecord", R"({"timestamp":"2025-03-01T10:00:00.000","success":true,"output_file_paths":[1]})"},
        {"TaskExecution", R"({"run_count":3.0})"},
        {"TaskExecution", R"({"consecutive_failures":"1"})"},
        {"TaskExecution", R"({"last_run":"not a date"})"},
        {"TaskExecution", R"({"next_run":1735689600000})"},
        {"TaskExecution", R"({"history":{}})"},
        {"TaskExecution", R"({"history":[{"success":true}]})"},
        {"TaskExecution", R"({"history":["2025-03-01"]})"},
        {"TaskExecution", R"({"is_running":"false"})"},
    };
    // Rows that name an outer record check that a fault inside a nested one is passed up. For
    // {"upload":{"sftp":{"url":"h"}}} the missing user of the SFTP target must fail the read of
    // the whole TaskNotification, not just leave sftp empty.
    for (const auto& [record, input] : cases) {
        // The first operand is made a std::string because two C string pointers can't be joined
        // with +.
        SCOPED_TRACE(std::string(record) + " " + input);
        // The type of the exception matters: anything other than JsonReadError counts as a
        // failure. A misspelled record name, which throws std::out_of_range from at(), thus can't
        // pass for a refused input. The lookup, the parse and the write all run inside the macro
        // too, so keep every row valid JSON; otherwise it would not test the reader.
        EXPECT_THROW(readers().at(record)(J(input)), JsonReadError);
    }
}
