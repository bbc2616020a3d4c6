// Tool-calling rules, system prompt lookup, the simplified prompt, schema
// cleaning and the overload retry.
#include "tests/norbrel/services/llm/gateway_fixtures.h"

#include "mcp_core/utils/http_error.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace llm_test;
using mcp_core::Json;
using norbrel::LLMService;
using norbrel_api::MessageType;
using test_support::await;

namespace {

// Checks how the service shapes what it sends to a model and how it reacts when the provider is
// overloaded. The first group calls static functions with fixed input and compares whole strings
// or messages, so wording and line breaks count as part of the result. The retry group runs a real
// service instance around a scripted operation that fails a set number of times. There the waits
// are recorded instead of slept, which lets the tests check both their number and their lengths.
const QString kRules = LLMService::toolCallingRulesText();

} // namespace

// Compared as a whole because the text goes into system prompts. Its heading line also matters to
// the code: a system message that already holds that heading is left alone, as the next test
// shows.
TEST(Llm_PromptShaping, RulesTextIsExact) {
    EXPECT_EQ(
        kRules,
        "### Tool Calling Rules:\n"
        "1. When you have sufficient data from tool calls to satisfy the user's request, provide the final answer "
        "directly to the user.\n"
        "2. Once the final markdown answer is presented, STOP execution immediately. Do NOT call any further "
        "tools, do NOT plan extra steps, and do NOT simulate new user requests.");
}

// The inputs cover a blank system message, a padded one, one that already carries the heading, and
// three messages of other roles. The blank one becomes the rules alone, with no leading empty
// lines.
TEST(Llm_PromptShaping, RulesAreAddedToSystemMessagesOnly) {
    const auto tools = std::vector<MCPTool>{tool("search")};
    const std::vector<ChatMessage> in = {
        systemMessage("   "),
        systemMessage("  You help.  ").withAvailableTools(tools).withActionType("internal_system_prompt"),
        systemMessage("Own rules\n### Tool Calling Rules:\nnone"),
        user("   "),
        message(ChatRole::tool, "Called tool: x"),
        message(ChatRole::assistant, ""),
    };
    const auto out = LLMService::_ensureToolCallingRulesInMessages(in);
    ASSERT_EQ(out.size(), in.size());
    EXPECT_EQ(out[0].content(), kRules);
    // The content is trimmed first, then one empty line separates it from the rules.
    EXPECT_EQ(out[1].content(), "You help.\n\n" + kRules);
    EXPECT_EQ(out[1].availableTools(), tools);
    EXPECT_EQ(out[1].actionType(), "internal_system_prompt");
    // The message is rebuilt with new content, so its tools, action type and id must be carried
    // over, or later lookups by id would miss it.
    EXPECT_EQ(out[1].id(), in[1].id());
    EXPECT_EQ(out[1].type(), MessageType::text);
    // From index 2 on nothing may change, including the blank user message and the empty assistant
    // message.
    for (std::size_t i = 2; i < in.size(); ++i) EXPECT_EQ(out[i], in[i]) << i;
    // The second pass finds the heading that the first pass added, so the rules are not stacked
    // when a conversation goes through twice.
    EXPECT_EQ(LLMService::_ensureToolCallingRulesInMessages(out), out) << "applying twice changes nothing more";
}

// With several system messages the earliest wins and they are not joined. Without one the result
// is nullopt, not an empty string.
TEST(Llm_PromptShaping, SystemPromptIsTheFirstSystemMessage) {
    EXPECT_EQ(LLMService::_extractSystemMessage({user("hi"), systemMessage("first"), systemMessage("second")}),
              "first");
    EXPECT_EQ(LLMService::_extractSystemMessage({user("hi")}), std::nullopt);
}

TEST(Llm_PromptShaping, SimplifiedPrompt) {
    const QString head = "You are a helpful AI assistant for Ostrel agricultural data platform.\n";
    const std::vector<ChatMessage> transcript = {systemMessage("ignored"), user("Weather?"),
                                                 message(ChatRole::assistant, "Sunny."),
                                                 message(ChatRole::tool, "left out")};
    // System and tool messages are dropped and the rest become role-prefixed lines. A missing tool
    // list and an empty one must give the same text, without a tools heading.
    EXPECT_EQ(LLMService::_buildSimplifiedPrompt(transcript, std::nullopt),
              head + "\nUser: Weather?\nAssistant: Sunny.\n");
    EXPECT_EQ(LLMService::_buildSimplifiedPrompt(transcript, std::vector<MCPTool>{}),
              head + "\nUser: Weather?\nAssistant: Sunny.\n");

    // The schema has two awkward entries: "raw" is not a map and "units" has no type. Both must
    // still be listed, with string as the fallback type. The second tool has neither description
    // nor schema, so it gets the placeholder text and no parameter section.
    const std::vector<MCPTool> tools = {
        MCPTool("get_weather", QString("Forecast"),
                Json::parse(R"({"type":"object","properties":{"city":{"type":"string"},"days":{"type":"integer"},
                    "raw":"not a map","units":{"description":"no type"}},"required":["city"]})")),
        MCPTool("ping"),
    };
    EXPECT_EQ(LLMService::_buildSimplifiedPrompt({user("Go")}, tools),
              head +
                  "\nAvailable tools with their required parameters:\n"
                  "\n## get_weather\nDescription: Forecast\nParameters:\n"
                  "  - city (string) [REQUIRED]\n"
                  "  - days (integer) [OPTIONAL]\n"
                  "  - raw (string) [OPTIONAL]\n"
                  "  - units (string) [OPTIONAL]\n"
                  "\n## ping\nDescription: No description\n"
                  "\nIMPORTANT: Use EXACT parameter names from the schema above!\n"
                  "genai.Tool call format:\n"
                  "```json\n"
                  R"({"tool_call": {"name": "tool_name", "arguments": {"exact_param_name": "value"}}})"
                  "\n```\n"
                  "\nUser: Go\n");
}

// Each row pairs a raw tool schema with its reduced form. A missing schema, an empty type list and
// an absent type all end as string.
TEST(Llm_PromptShaping, SchemaCleaning) {
    struct Case {
        std::optional<const char*> in;
        const char* out;
    };
    // A type list gives its non-null entry, so ["integer","null"] becomes "integer". Which limits
    // survive depends on the type: on the string property "q", maxLength 5 stays while minimum 1
    // goes. The last row shows that cleaning reaches nested properties and array items, drops a
    // property whose schema is null, and keeps one that is plain true.
    const std::vector<Case> cases = {
        {std::nullopt, R"({"type":"string"})"},
        {R"({"type":["integer","null"],"minimum":0})", R"({"type":"integer"})"},
        {R"({"type":"string","enum":["a","b"]})", R"({"type":"string"})"},
        {R"({"type":[]})", R"({"type":"string"})"},
        {R"({"description":"free text"})", R"({"description":"free text","type":"string"})"},
        {R"({"type":"string","default":"x","examples":["y"],"pattern":"^a","format":"email","title":"T"})",
         R"({"type":"string","format":"email","title":"T"})"},
        {R"({"type":"number","anyOf":[{"type":"string"}],"oneOf":[{"type":"integer"}],"description":null})",
         R"({"type":"number","oneOf":[{"type":"integer"}]})"},
        // An object that takes anything stays an object.
        {R"({"type":"object","properties":{}})", R"({"type":"object","properties":{}})"},
        {R"({"type":"object","additionalProperties":true})", R"({"type":"object"})"},
        {R"({"type":"object","properties":{"q":{"type":["string","null"],"maxLength":5,"minimum":1},
            "gone":null,"flag":true,"tags":{"type":"array","items":{"type":"string","enum":["x"]},"minItems":1}},
            "required":["q"]})",
         R"({"type":"object","properties":{"q":{"type":"string","maxLength":5},"flag":true,
            "tags":{"type":"array","items":{"type":"string"}}},"required":["q"]})"},
    };
    for (const auto& c : cases) {
        const std::optional<Json> in = c.in ? std::optional<Json>(Json::parse(*c.in)) : std::nullopt;
        // The expected text is parsed and dumped too, so spaces and line breaks in the raw
        // literals do not affect the comparison.
        EXPECT_EQ(norbrel::_sanitizeToolSchema(in).dump(), Json::parse(c.out).dump()) << c.in.value_or("(none)");
    }
}

// ---- overload retry ----

class Llm_OverloadRetry : public ::testing::Test {
protected:
    // Swaps the real wait for one that records the duration and returns at once. Without it the
    // longest case would sleep for thirty seconds.
    void SetUp() override {
        LLMService::setRetryWaitForTesting([this](std::chrono::milliseconds d) -> QCoro::Task<void> {
            waits.push_back(d);
            co_return;
        });
    }
    // The installed wait captures this fixture, so it has to be removed before the fixture is
    // destroyed.
    void TearDown() override { LLMService::setRetryWaitForTesting({}); }

    // Fails with the errors in turn, then answers 7.
    int run(std::vector<std::exception_ptr> failures) {
        auto service = std::make_shared<LLMService>();
        std::size_t next = 0;
        // The operation captures locals by reference. That works because await returns only once
        // the task has its result or its error, while those locals still exist.
        return await(service->_generateWithRetry<int>([&]() -> QCoro::Task<int> {
            // Counted before the throw, so failed attempts are included.
            ++calls;
            if (next < failures.size()) std::rethrow_exception(failures[next++]);
            co_return 7;
        }));
    }
    // The copies share one exception object, which is enough because the tests only rethrow and
    // read it.
    static std::vector<std::exception_ptr> times(int n, std::exception_ptr e) { return std::vector(n, e); }

    std::vector<std::chrono::milliseconds> waits;
    int calls = 0;
};

TEST_F(Llm_OverloadRetry, FourOverloadsThenSuccessWaitThirtySeconds) {
    using namespace std::chrono_literals;
    EXPECT_EQ(run(times(4, std::make_exception_ptr(mcp_core::HttpError::fromStatus(503, "busy")))), 7);
    EXPECT_EQ(calls, 5);
    // The wait grows by three seconds with each failure: 3 + 6 + 9 + 12 = 30.
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{3s, 6s, 9s, 12s}));
}

TEST_F(Llm_OverloadRetry, FifthOverloadGivesUp) {
    try {
        // Five failures use up the attempts. There is no wait after the last one, hence four waits
        // for five calls, and the provider's own "slow down" is replaced by the message for the
        // user.
        run(times(5, std::make_exception_ptr(mcp_core::HttpError::fromStatus(429, "slow down"))));
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(),
                     "Gemini API is overloaded. Already retried 5 times automatically. Please wait a few "
                     "minutes and try again.");
    }
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(waits.size(), 4u);
}

TEST_F(Llm_OverloadRetry, OnlyTheProvidersStatusOrCodeCounts) {
    struct Case {
        std::exception_ptr error;
        bool retried;
        const char* label;
    };
    // The retried rows are recognized by HTTP status or by a code field in the error body, even
    // under status 400. The other rows put the same words and numbers into free text, where they
    // must not count.
    const std::vector<Case> cases = {
        {std::make_exception_ptr(mcp_core::HttpError::fromStatus(503, "")), true, "503"},
        {std::make_exception_ptr(mcp_core::HttpError::fromStatus(529, "")), true, "529 overloaded"},
        {std::make_exception_ptr(mcp_core::HttpError::fromStatus(
             400, R"({"error":{"code":400,"message":"x","status":"RESOURCE_EXHAUSTED"}})")),
         true, "Gemini status word"},
        {std::make_exception_ptr(
             mcp_core::HttpError::fromStatus(400, R"({"type":"error","error":{"type":"overloaded_error"}})")),
         true, "Anthropic error type"},
        {std::make_exception_ptr(
             mcp_core::HttpError::fromStatus(400, R"({"error":{"code":"insufficient_quota","message":"x"}})")),
         true, "OpenAI error code"},
        {std::make_exception_ptr(norbrel::LlmProviderError("Gemini said no", 0, "RATE_LIMIT_EXCEEDED")), true,
         "provider error code"},
        {std::make_exception_ptr(mcp_core::HttpError::fromStatus(401, "invalid key")), false, "401"},
        {std::make_exception_ptr(mcp_core::HttpError::fromStatus(
             400, R"({"error":{"code":400,"message":"quota 429 503 overloaded","status":"INVALID_ARGUMENT"}})")),
         false, "markers only in the message text"},
        {std::make_exception_ptr(std::runtime_error("HTTP 503: too many requests")), false, "plain text error"},
        {std::make_exception_ptr(mcp_core::HttpError::timeout(std::chrono::seconds(10), QUrl("http://h:1"))), false,
         "time-out"},
    };
    for (const auto& c : cases) {
        // The rows share one fixture, so the counters start afresh for each.
        calls = 0;
        waits.clear();
        std::string failure;
        try {
            run({c.error});
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // Each row fails once. A retried error reaches the answer on the second call, any other
        // ends the run after the first.
        EXPECT_EQ(calls, c.retried ? 2 : 1) << c.label;
        if (!c.retried) {
            // Raised at once and unchanged.
            try {
                // Rethrowing is the way to read the text inside an exception_ptr.
                std::rethrow_exception(c.error);
            } catch (const std::exception& original) {
                EXPECT_EQ(failure, original.what()) << c.label;
            }
        }
    }
}
