#include "norbrel/services/conversation/chat_tool_arguments.h"

#include "tests/norbrel/services/conversation/conversation_fixtures.h"
#include "tests/support/log_capture.h"

#include "mcp_core/utils/clock.h"

#include <gtest/gtest.h>

using namespace norbrel;
using namespace conversation_fixtures;

namespace {

ToolArgumentContext userSaid(const QString& text) { return {text, std::nullopt, nullptr}; }

// The rewriting gives Gmail's own relative terms and calendar months, so its
// result must not move with today's date: the clock stands on New Year's Eve.
TEST(Conversation_ToolArguments, GmailQueriesInEnglishAndGerman) {
    mcp_core::Clock::setInstance(
        std::make_shared<mcp_core::ManualClock>(mcp_core::DateTime::fromFields(2025, 12, 31, 23, 30, 0, 0, false)));
    const std::shared_ptr<void> restore(nullptr, [](void*) { mcp_core::Clock::resetInstance(); });
    struct Case {
        const char* q;
        const char* rewritten;
    };
    const Case cases[] = {
        {"after:yesterday before:today from:shop", "from:shop newer_than:2d older_than:1d"},
        {"  AFTER:TODAY ", "newer_than:1d"},
        {"before:today   is:unread", "older_than:1d is:unread"},
        {"after:yesterday before:yesterday", "newer_than:2d older_than:2d"},
        {"after:todays", "after:todays"},
        {"invoice december 2023", "invoice after:2023/12/01 before:2024/01/01"},
        {"im März 2024", "after:2024/03/01 before:2024/04/01"},
        {"Rechnungen im MÄRZ 2024 von bank", "Rechnungen after:2024/03/01 before:2024/04/01 von bank"},
        {"mai 2025 oder Dezember 2025", "after:2025/05/01 before:2025/06/01 oder after:2025/12/01 before:2026/01/01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.q);
        const Json args = {{"q", c.q}, {"includeBody", true}};
        const auto out = ChatToolArguments::_normalizeToolArguments(QStringLiteral("search_gmail"), args, {});
        EXPECT_EQ(out.arguments["q"], c.rewritten);
        EXPECT_EQ(out.changed, QString::fromUtf8(c.rewritten) != QString::fromUtf8(c.q));
        EXPECT_EQ(out.arguments["includeBody"], true);
    }
}

TEST(Conversation_ToolArguments, GmailIncludeBodyFollowsTheUsersWords) {
    const Json args = {{"q", "from:shop"}};
    const auto summarize = ChatToolArguments::_normalizeToolArguments(
        QStringLiteral("search_gmail"), args, userSaid(QStringLiteral("Summarize my newest mails")));
    EXPECT_TRUE(summarize.changed);
    EXPECT_EQ(summarize.arguments.dump(), R"({"q":"from:shop","includeBody":true})");
    const auto german = ChatToolArguments::_normalizeToolArguments(QStringLiteral("search_gmail"), args,
                                                                   userSaid(QStringLiteral("Was ENTHÄLT die Mail?")));
    EXPECT_TRUE(german.changed);

    const auto list = ChatToolArguments::_normalizeToolArguments(QStringLiteral("search_gmail"), args,
                                                                 userSaid(QStringLiteral("List my newest mails")));
    EXPECT_FALSE(list.changed);
    EXPECT_EQ(list.arguments, args);
    // Other tools and blank queries are never touched.
    EXPECT_FALSE(ChatToolArguments::_normalizeToolArguments(QStringLiteral("search_imap"), {{"q", "after:today"}},
                                                            userSaid(QStringLiteral("read them")))
                     .changed);
    EXPECT_FALSE(ChatToolArguments::_normalizeToolArguments(QStringLiteral("search_gmail"), {{"q", "  "}},
                                                            userSaid(QStringLiteral("read them")))
                     .changed);
}

TEST(Conversation_ToolArguments, PythonAliasesOnlyForSchemaNames) {
    const auto tool = toolWithSchema(QStringLiteral("send"),
                                     R"({"properties":{"from":{"type":"string"},"class_":{"type":"string"}}})");
    const auto remapped = ChatToolArguments::_remapPythonKeywordAliases(
        json(R"({"from":"old","from_":"a@b.c","class_":"x","to_":"y"})"), tool);
    EXPECT_TRUE(remapped.changed);
    EXPECT_EQ(remapped.arguments.dump(), R"({"from":"a@b.c","class_":"x","to_":"y"})");

    const Json untouched = json(R"({"class_":"x"})");
    EXPECT_FALSE(ChatToolArguments::_remapPythonKeywordAliases(untouched, tool).changed);
    EXPECT_FALSE(
        ChatToolArguments::_remapPythonKeywordAliases(json(R"({"from_":"a"})"), MCPTool(QStringLiteral("send")))
            .changed);
}

TEST(Conversation_ToolArguments, CoercionToSchemaTypes) {
    struct Case {
        const char* schema;
        const char* value;
        const char* coerced;
    };
    const Case cases[] = {
        {R"({"type":"integer"})", R"("5")", "5"},
        {R"({"type":"integer"})", "5.0", "5"},
        {R"({"type":"integer"})", R"("5.0")", R"("5.0")"},
        {R"({"type":"integer"})", R"(" 0x1f ")", "31"},
        {R"({"type":"integer"})", "5.5", "5.5"},
        {R"({"type":["null","integer"]})", R"("-7")", "-7"},
        {R"({"type":"number"})", R"("2.50")", "2.5"},
        {R"({"type":"number"})", R"("12")", "12"},
        {R"({"type":"number"})", R"("abc")", R"("abc")"},
        {R"({"type":"boolean"})", R"(" Yes ")", "true"},
        {R"({"type":"boolean"})", "0", "false"},
        {R"({"type":"boolean"})", "1.0", "true"},
        {R"({"type":"boolean"})", R"("maybe")", R"("maybe")"},
        {R"({"type":"array"})", R"("a, b; c")", R"(["a","b","c"])"},
        {R"({"type":"array"})", R"("abc")", R"(["abc"])"},
        {R"({"type":"array"})", R"("abc,")", R"(["abc,"])"},
        {R"({"type":"array"})", R"("")", "[]"},
        {R"({"type":"array"})", R"("[1,2]")", "[1,2]"},
        {R"({"type":"array"})", R"("[red, green]")", R"(["[red","green]"])"},
        {R"({"type":"array","items":{"type":"integer"}})", R"(["1","2"])", "[1,2]"},
        {R"({"type":"array"})", "7", "7"},
        {R"({"type":"string"})", "42", R"("42")"},
        {R"({"type":"string"})", "true", R"("true")"},
        {R"({"type":"string"})", "3.0", R"("3.0")"},
        {R"({"type":"object","properties":{"n":{"type":"integer"}}})", R"("{\"n\": \"4\", \"m\": \"4\"}")",
         R"({"n":4,"m":"4"})"},
        {R"({"type":"object"})", R"("not an object")", R"("not an object")"},
        {R"({"items":{"type":"boolean"}})", R"("yes|no")", "[true,false]"},
        {R"({"description":"no type"})", R"("5")", R"("5")"},
        {R"({"type":"integer"})", "null", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.schema) + " <- " + c.value);
        const auto tool = MCPTool(QStringLiteral("t"), std::nullopt,
                                  Json{{"type", "object"}, {"properties", {{"v", json(c.schema)}}}});
        const Json args = {{"v", json(c.value)}, {"other", "5"}};
        const auto out = ChatToolArguments::_coerceToolArgumentsToSchema(QStringLiteral("t"), args, tool);
        EXPECT_EQ(out.arguments["v"].dump(), c.coerced);
        EXPECT_EQ(out.arguments["other"], "5");
        // An unchanged map comes back as it was and says so; 5.0 to 5 is a change.
        EXPECT_EQ(out.changed, std::string(c.coerced) != json(c.value).dump());
    }
}

TEST(Conversation_ToolArguments, RepairsTakeOnlyWhatIsThere) {
    const std::vector<norbrel_api::ChatMessage> messages = {
        toolMessage(QStringLiteral(R"({"hourly": {"time": ["a", "b", "c"], "temperature_2m": [1, 2.5, 3]}})")),
        message(norbrel_api::ChatRole::assistant, QStringLiteral("Here is the forecast.")),
    };
    ToolArgumentContext context{QStringLiteral("  chart the temperatures  "), std::nullopt, &messages};

    const auto chart = ChatToolArguments::_repairMissingRequiredToolArgs(
        QStringLiteral("matplotlib_statistical_summary"), json(R"({"data": [], "title": "T"})"), context);
    EXPECT_TRUE(chart.changed);
    EXPECT_EQ(chart.arguments.dump(), R"({"data":[1.0,2.5,3.0],"title":"T"})");
    EXPECT_FALSE(ChatToolArguments::_repairMissingRequiredToolArgs(QStringLiteral("matplotlib_statistical_summary"),
                                                                   json(R"({"data": [4]})"), context)
                     .changed);

    const auto search = ChatToolArguments::_repairMissingRequiredToolArgs(QStringLiteral("web_search"),
                                                                          json(R"({"query": " "})"), context);
    EXPECT_EQ(search.arguments["query"], "chart the temperatures");
    context.lastUserText.clear();
    context.lastWebSearchQuery = QStringLiteral(" earlier query ");
    EXPECT_EQ(ChatToolArguments::_repairMissingRequiredToolArgs(QStringLiteral("web_search"), json("{}"), context)
                  .arguments["query"],
              "earlier query");

    // Nothing to take from: the call goes on unchanged for validation to report.
    const ToolArgumentContext empty{};
    EXPECT_FALSE(
        ChatToolArguments::_repairMissingRequiredToolArgs(QStringLiteral("web_search"), json("{}"), empty).changed);
    EXPECT_FALSE(ChatToolArguments::_repairMissingRequiredToolArgs(QStringLiteral("matplotlib_statistical_summary"),
                                                                   json("{}"), empty)
                     .changed);
}

const char* kSearchSchema = R"({
  "type": "object",
  "properties": {
    "query": {"type": "string"},
    "filter": {"type": "object", "properties": {"limit": {"type": "integer"}, "sort": {"enum": ["asc", "desc"]}}},
    "items": {"type": "array", "items": {"type": "number"}},
    "mode": {"type": "string", "enum": ["fast", "deep"]},
    "level": {"enum": [1, 2]}
  },
  "required": ["query", "mode"]
})";

std::string failureText(const char* what, const char* why, const char* fix) {
    return std::string("[RECOVERABLE]\n### Tool Call Validation Failure\n- **What failed**: ") + what +
           "\n- **Why it failed**: " + why + "\n- **How to fix it**: " + fix + "\n";
}

TEST(Conversation_ToolArguments, ValidationOrderAndTexts) {
    const auto tool = toolWithSchema(QStringLiteral("search"), kSearchSchema);
    struct Case {
        const char* arguments;
        std::string error; // empty: accepted
    };
    const Case cases[] = {
        {R"({"query": 5, "bogus": 1, "other": 2})",
         failureText(
             R"(Invalid parameter names used for tool "search")",
             R"(The parameter(s) "bogus", "other" do not exist in the tool's schema.)",
             R"(Remove these invalid parameters and only use parameters defined in the schema: "query", "filter", "items", "mode", "level".)")},
        {R"({"query": 5})", failureText(R"(Missing required parameters for tool "search")",
                                        R"(The following required parameter(s) were not supplied: "mode".)",
                                        "Add the missing required parameters with valid values to your request and try "
                                        "again.")},
        {R"({"query": "q", "mode": null, "filter": {"limit": 2.0}})",
         failureText(R"(Type validation failed for parameter "filter.limit")",
                     R"(Expected an integer, but got number (value: "2.0"))",
                     R"(Convert the value of "filter.limit" to a whole number integer (e.g. 42) and try again.)")},
        {R"({"query": "q", "mode": "fast", "items": [1, 2.5, "3"]})",
         failureText(R"(Type validation failed for parameter "items[2]")",
                     R"(Expected a number/float, but got string (value: "3"))",
                     R"(Provide a valid numeric value for "items[2]" (e.g. 3.14) and try again.)")},
        {R"({"query": ["a", {"b": 1}], "mode": "fast"})",
         failureText(R"(Type validation failed for parameter "query")",
                     R"(Expected a string, but got array (value: "[a, {b: 1}]"))",
                     R"(Provide a valid text string (e.g. "example") for "query" and try again.)")},
        {R"({"query": "q", "mode": "slow"})",
         failureText(R"(Constraint validation failed for parameter "mode")",
                     R"(Received value "slow" which is not in the allowed list of options.)",
                     R"(Choose one of the following valid options for "mode": fast, deep)")},
        {R"({"query": "q", "mode": "fast", "filter": {"sort": "up"}})",
         failureText(R"(Constraint validation failed for parameter "filter.sort")",
                     R"(Received value "up" which is not in the allowed list of options.)",
                     R"(Choose one of the following valid options for "filter.sort": asc, desc)")},
        {R"({"query": "q", "mode": "deep", "level": 2.0, "filter": {"limit": null, "sort": null}})", ""},
        {R"({"query": null, "mode": "fast", "items": []})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const auto error =
            ChatToolArguments::_validateToolParameters(QStringLiteral("search"), json(c.arguments), tool, true);
        if (c.error.empty()) {
            EXPECT_FALSE(error.has_value()) << error->toStdString();
        } else {
            ASSERT_TRUE(error.has_value());
            EXPECT_EQ(error->toStdString(), c.error);
        }
    }
    const auto unrecoverable =
        ChatToolArguments::_validateToolParameters(QStringLiteral("search"), json(R"({"query": "q"})"), tool, false);
    ASSERT_TRUE(unrecoverable.has_value());
    EXPECT_TRUE(unrecoverable->startsWith(QStringLiteral("[UNRECOVERABLE]\n### Tool Call Validation Failure\n")));
}

TEST(Conversation_ToolArguments, MalformedSchemaAcceptsTheCallAndLogs) {
    test_support::LogCapture log;
    for (const char* schema : {R"({"properties": ["query"]})", R"({"properties": {"q": {}}, "required": "q"})",
                               R"({"properties": {"q": {}}, "required": [1]})"}) {
        SCOPED_TRACE(schema);
        log.clear();
        EXPECT_FALSE(ChatToolArguments::_validateToolParameters(QStringLiteral("odd"), json("{}"),
                                                                toolWithSchema(QStringLiteral("odd"), schema), true)
                         .has_value());
        EXPECT_TRUE(log.contains(QStringLiteral("Error validating parameters for odd: Exception: ")));
    }
    // No schema, or one without properties, accepts anything without a word.
    EXPECT_FALSE(ChatToolArguments::_validateToolParameters(QStringLiteral("t"), json(R"({"x":1})"),
                                                            MCPTool(QStringLiteral("t")), true)
                     .has_value());
}

TEST(Conversation_ToolArguments, DisplayFormsAndKinds) {
    struct Case {
        const char* value;
        const char* shown;
        const char* kind;
    };
    const Case cases[] = {
        {"3.0", "3.0", "number"},
        {"0.1", "0.1", "number"},
        {"1e-7", "1e-7", "number"},
        {"-12", "-12", "integer"},
        {"true", "true", "boolean"},
        {R"("t")", "t", "string"},
        {R"([1, "a", [null]])", "[1, a, [null]]", "array"},
        {R"({"a": {"b": 2.5}})", "{a: {b: 2.5}}", "object"},
        {"null", "null", "Null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(ChatToolArguments::_displayForm(json(c.value)), QString::fromUtf8(c.shown));
        EXPECT_EQ(ChatToolArguments::_describeValueType(json(c.value)), QString::fromUtf8(c.kind));
    }
    EXPECT_EQ(ChatToolArguments::_primarySchemaType(json(R"({"type": ["null", "", "integer"]})")),
              QStringLiteral("integer"));
    EXPECT_EQ(ChatToolArguments::_primarySchemaType(json(R"({"properties": {}})")), QStringLiteral("object"));
    EXPECT_EQ(ChatToolArguments::_primarySchemaType(json(R"({"items": {}})")), QStringLiteral("array"));
    EXPECT_FALSE(ChatToolArguments::_primarySchemaType(json(R"({"type": ["null"]})")).has_value());
}

} // namespace
