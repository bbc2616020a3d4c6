// Gemini and Anthropic turns and streams against the scripted provider.
#include "tests/mcp_core/llm/llm_fixtures.h"

#include "tests/support/fake_llm_provider.h"

#include <gtest/gtest.h>

using namespace llm_test;
using test_support::Chunking;
using test_support::FakeLlmProvider;
using test_support::FakeResponse;
namespace gemini = test_support::gemini;
namespace anthropic = test_support::anthropic;

namespace {

// Runs LLMService::generate and generateStream for Gemini and Anthropic against a fake server that
// replays queued responses, then checks both the request it recorded and the answer that was
// parsed. A response has to be queued before the turn that consumes it, and queued responses are
// used in order. Golden tests compare the whole body as one string, so key order and the merging
// of messages are part of what they fix. Stream tests cut the response into single bytes to prove
// that parsing does not depend on where a network read ends. The fixtures hold consent for the
// length of a test, because both providers refuse to send without it.
const std::vector<ChatMessage> kHello = {msg(ChatRole::user, "hello")};

// Builds a user message whose images are attachments with the ids "1", "2" and so on, in the order
// given. The mime type is passed on as written, so a caller can use upper case to test how the
// gateway normalises it.
ChatMessage userWithImages(const QString& text, std::vector<std::pair<QByteArray, QString>> images) {
    std::vector<MessageAttachment> attachments;
    int n = 0;
    for (auto& [bytes, mime] : images) attachments.emplace_back(QString::number(++n), "f", QString(), bytes, mime);
    return ChatMessage("u", text, ChatRole::user, DateTime::fromMillisSinceEpoch(0), MessageType::text, std::nullopt,
                       std::nullopt, std::nullopt, attachments);
}

// The fake answers on the path of gemini-2.5-flash while the tests pass a blank model, so a turn
// that gets its answer also shows the fallback to that model. Members are destroyed in reverse
// order: the fake goes first, and the consent slot is restored after it.
class Llm_GeminiTurn : public ::testing::Test {
protected:
    ConsentGiven consent;
    FakeLlmProvider fake{gemini::generatePath("gemini-2.5-flash")};
};

// One turn with most kinds of message in it. The request is compared byte for byte, then the
// answer is taken apart.
TEST_F(Llm_GeminiTurn, GoldenRequestAndAnswer) {
    gemini::Reply reply;
    reply.text = "Found it.";
    reply.functionCalls = {{"search", Json{{"q", "x"}}}, {"open", Json::object()}};
    fake.enqueue(gemini::response(reply));

    // The order matters, because a result without a name takes it from an earlier call. r1 gets
    // "search" from c1, r2 finds no further call and becomes "tool", and r3 is "tool" as well. The
    // empty user message adds no entry, so r1, r2 and r3 end up in one function entry. The call c4
    // has no name and goes out as "tool" without args, while its result keeps the name it carries
    // itself.
    const std::vector<ChatMessage> conversation = {
        msg(ChatRole::system, "house rules"),
        userWithImages("look", {{"PNG", "IMAGE/PNG"}, {"GIF", "image/gif"}}),
        msg(ChatRole::assistant, "let me check"),
        toolCallMsg("c1", "search", Json{{"q", "x"}}),
        toolResultMsg("c1", "r1"),
        toolResultMsg("c2", "r2"),
        msg(ChatRole::user, ""), // sends nothing, but the pending names are gone
        toolResultMsg("c3", "r3"),
        ChatMessage("c4", "", ChatRole::assistant, DateTime::fromMillisSinceEpoch(0), MessageType::toolCall),
        toolResultMsg("c4", "r4", QString("named")),
    };
    // The base URL already ends in /v1beta/ and the model is a single space; the path checked
    // below must come out without a doubled version or an empty model. Temperature is not set
    // here, so the 0.2 in the expected body is the default of the configuration.
    const LlmConfig c =
        withFields(config(LlmProvider::gemini, fake.baseUrl() + "/v1beta/", " "), [](LlmConfig::Fields& f) {
            f.topK = 5;
            f.topP = 0.5;
        });
    // The schema is rewritten on its way out: type names become upper case and the enum is
    // dropped, while required is kept.
    const std::vector<MCPTool> tools = {MCPTool(
        "search", QString("Search"),
        Json::parse(R"({"type":"object","properties":{"q":{"type":"string","enum":["x"]}},"required":["q"]})"))};
    const LLMResponse r = test_support::await(LLMService::generate(c, conversation, tools, QString("Be brief.")));

    const auto req = fake.lastRequest();
    EXPECT_EQ(req.path, gemini::generatePath("gemini-2.5-flash"));
    EXPECT_EQ(req.header("x-goog-api-key"), "sk-test");
    EXPECT_FALSE(req.target.contains("sk-test")) << "the key never travels in the URL";
    // "UE5H" is the base64 form of the bytes PNG. IMAGE/PNG is sent in lower case, and the GIF is
    // replaced by a text note at its own position, so the model learns that something was left
    // out. The assistant text and the call after it share one model entry. The system prompt comes
    // before the system message of the conversation, with a blank line between them.
    EXPECT_EQ(
        req.body.toStdString(),
        R"({"contents":[)"
        R"({"role":"user","parts":[{"text":"look"},{"inlineData":{"mimeType":"image/png","data":"UE5H"}},)"
        R"({"text":"[Image left out: image/gif is not supported by Gemini]"}]},)"
        R"({"role":"model","parts":[{"text":"let me check"},{"functionCall":{"name":"search","args":{"q":"x"}}}]},)"
        R"({"role":"function","parts":[{"functionResponse":{"name":"search","response":{"content":"r1"}}},)"
        R"({"functionResponse":{"name":"tool","response":{"content":"r2"}}},)"
        R"({"functionResponse":{"name":"tool","response":{"content":"r3"}}}]},)"
        R"({"role":"model","parts":[{"functionCall":{"name":"tool"}}]},)"
        R"({"role":"function","parts":[{"functionResponse":{"name":"named","response":{"content":"r4"}}}]}],)"
        R"("tools":[{"functionDeclarations":[{"name":"search","description":"Search","parameters":)"
        R"({"type":"OBJECT","properties":{"q":{"type":"STRING"}},"required":["q"]}}]}],)"
        R"("systemInstruction":{"parts":[{"text":"Be brief.\n\nhouse rules"}]},)"
        R"("generationConfig":{"candidateCount":1,"temperature":0.2,"topP":0.5,"topK":5}})");

    EXPECT_EQ(r.content(), "Found it.");
    EXPECT_FALSE(r.usage());
    ASSERT_EQ(r.toolCalls().size(), 2u);
    EXPECT_EQ(r.toolCalls()[0].name(), "search");
    EXPECT_EQ(r.toolCalls()[0].arguments(), Json({{"q", "x"}}));
    // The id is made up by the gateway from the function name and a UUID. It differs on every run,
    // so the UUID is masked before the comparison, and the next check makes sure two calls do not
    // share an id.
    EXPECT_EQ(maskUuids(r.toolCalls()[0].id().toStdString()), "call_search_<uuid>");
    EXPECT_NE(r.toolCalls()[0].id(), r.toolCalls()[1].id());
}

// The first answer is a blocked prompt without candidates, which gives empty text and not an
// error. In the second the part marked as thought is skipped and the text of both candidates is
// joined, "A" and "B" to "AB".
TEST_F(Llm_GeminiTurn, AnswersWithoutTextAndThoughts) {
    fake.enqueue(FakeResponse::json(Json::parse(R"({"promptFeedback":{"blockReason":"SAFETY"}})")));
    fake.enqueue(FakeResponse::json(Json::parse(
        R"({"candidates":[{"content":{"parts":[{"text":"hmm","thought":true},{"text":"A"}]}},{"content":{"parts":[{"text":"B"}]}}]})")));
    const LlmConfig c = config(LlmProvider::gemini, fake.baseUrl(), "");
    EXPECT_EQ(test_support::await(LLMService::generate(c, kHello, {})).content(), "");
    const LLMResponse r = test_support::await(LLMService::generate(c, kHello, {}));
    EXPECT_EQ(r.content(), "AB");
    // With neither a system prompt nor a system message the key is left out altogether, not sent
    // empty.
    EXPECT_FALSE(fake.lastJson().contains("systemInstruction"));
}

// Covers an HTTP error, a tool schema that cannot be converted and a server that does not answer.
// All of them must surface as an error of the turn.
TEST_F(Llm_GeminiTurn, FailuresReachTheCaller) {
    fake.enqueue(gemini::errorResponse(400, "API key not valid", "INVALID_ARGUMENT"));
    const LlmConfig c = config(LlmProvider::gemini, fake.baseUrl(), "");
    const auto err = failureOf(LLMService::generate(c, kHello, {}));
    ASSERT_TRUE(err);
    EXPECT_TRUE(err->startsWith("HttpException: HTTP 400")) << err->toStdString();
    EXPECT_TRUE(err->contains("API key not valid"));

    // The required entry is a string where a list of names belongs. The one-shot turn and the
    // stream must both fail on it, and the request count stays at 1, the request that was answered
    // with 400. That also shows the 400 was not retried.
    const MCPTool bad("t", std::nullopt, Json::parse(R"({"type":"object","required":"q"})"));
    EXPECT_TRUE(failureOf(LLMService::generate(c, kHello, {bad})));
    EXPECT_TRUE(collectNow(LLMService::generateStream(c, kHello, "", {bad})).error);
    EXPECT_EQ(fake.requestCount(), 1) << "a rejected schema sends nothing";

    fake.enqueueHang();
    // The last argument of config sets the timeout to 1 second in place of 600, so the hanging
    // request ends quickly.
    const auto timedOut =
        failureOf(LLMService::generate(config(LlmProvider::gemini, fake.baseUrl(), "", 1), kHello, {}));
    ASSERT_TRUE(timedOut);
    EXPECT_TRUE(timedOut->startsWith("TimeoutException after 1s")) << timedOut->toStdString();
}

// Gemini sends whole function calls inside an event, so each functionCall part becomes a call of
// its own and nothing is pieced together across events.
TEST_F(Llm_GeminiTurn, StreamCompletesEachCallPerChunk) {
    std::vector<QByteArray> events;
    // Frames are written by hand with CRLF line ends, so the parser has to find the blank line
    // between events in that form too.
    auto event = [](const char* json) { return "data: " + QByteArray(json) + "\r\n\r\n"; };
    events.push_back(event(R"({"candidates":[{"content":{"parts":[{"text":"planning","thought":true}]}}]})"));
    events.push_back(event(R"({"candidates":[{"content":{"parts":[{"text":"Grü"}]}}]})"));
    // Two calls with the same name in one event must stay two calls with different ids. The second
    // has no args and must read as an empty object. The text beside them still comes out as a
    // fragment.
    events.push_back(event(
        R"({"candidates":[{"content":{"parts":[{"text":"ße"},{"functionCall":{"name":"a","args":{"k":1}}},{"functionCall":{"name":"a"}}]}}]})"));
    events.push_back(
        event(R"({"candidates":[{"content":{"parts":[{"text":" again"}]}}],"usageMetadata":{"totalTokenCount":9}})"));
    // The path is named here because the fixture's default path belongs to the one-shot request.
    // Single-byte pieces split the two bytes of "ü" and "ß", which breaks any decoder that
    // converts each read to text by itself.
    fake.enqueue(gemini::streamPath("gemini-2.5-flash"), gemini::streamResponse(events, Chunking::bytes(1)));

    const auto got =
        collectNow(LLMService::generateStream(config(LlmProvider::gemini, fake.baseUrl(), ""), kHello, "", {}));
    ASSERT_FALSE(got.error) << got.error->toStdString();
    // Four events go in and four chunks come out, but not one for one: the thought gives none,
    // three events give text, and the closing chunk carries the complete response.
    ASSERT_EQ(got.chunks.size(), 4u);
    EXPECT_EQ(got.chunks[0].content(), "Grü");
    EXPECT_EQ(got.chunks[1].content(), "ße");
    EXPECT_EQ(got.chunks[2].content(), " again");
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(got.chunks[i].response());
    const LLMResponse& r = *got.last().response();
    EXPECT_EQ(r.content(), "Grüße again");
    // The last event did carry usageMetadata, yet the response reports no usage for this provider.
    EXPECT_FALSE(r.usage());
    ASSERT_EQ(r.toolCalls().size(), 2u);
    EXPECT_EQ(r.toolCalls()[0].arguments(), Json({{"k", 1}}));
    EXPECT_EQ(r.toolCalls()[1].arguments(), Json::object());
    EXPECT_NE(r.toolCalls()[0].id(), r.toolCalls()[1].id());
    EXPECT_EQ(fake.lastRequest().queryValue("alt"), "sse");

    // A stream without any chunk gives only the last event.
    fake.enqueue(gemini::streamPath("gemini-2.5-flash"), gemini::streamResponse({}, Chunking::whole()));
    const auto empty =
        collectNow(LLMService::generateStream(config(LlmProvider::gemini, fake.baseUrl(), ""), kHello, "", {}));
    ASSERT_EQ(empty.chunks.size(), 1u);
    EXPECT_EQ(empty.last().response()->content(), "");
    EXPECT_TRUE(empty.last().response()->toolCalls().empty());
}

// The path is the same for every model here, so one default path serves both one-shot and streamed
// turns. As in the Gemini fixture, the consent slot outlives the fake.
class Llm_AnthropicTurn : public ::testing::Test {
protected:
    ConsentGiven consent;
    FakeLlmProvider fake{"/v1/messages"};
};

TEST_F(Llm_AnthropicTurn, GoldenRequestAndAnswer) {
    // The text is split around a tool_use block and follows a thinking block. The answer must join
    // "Do" and "ne" to "Done" and leave the thinking out.
    fake.enqueue(FakeResponse::json(Json::parse(
        R"({"content":[{"type":"thinking","thinking":"..."},{"type":"text","text":"Do"},{"type":"tool_use","id":"tu1","name":"f","input":{"a":1}},{"type":"text","text":"ne"}],
            "usage":{"input_tokens":3,"output_tokens":4}})")));
    // Two calls, a1 and a2, wait for their results. The result zz matches neither id and is sent
    // under a1, the empty one goes to a2, and extra finds no waiting call and keeps its own id.
    const std::vector<ChatMessage> conversation = {
        msg(ChatRole::system, "house rules"),
        userWithImages("look", {{"PNG", "IMAGE/PNG"}, {"BMP", "image/bmp"}, {"JPG", "image/jpg"}}),
        msg(ChatRole::assistant, "checking"),
        toolCallMsg("a1", "f", Json{{"x", 1}}),
        ChatMessage("a2", "", ChatRole::assistant, DateTime::fromMillisSinceEpoch(0), MessageType::toolCall),
        toolResultMsg("zz", "r1"),
        toolResultMsg("a2", ""),
        toolResultMsg("extra", "r3"),
    };
    // The base URL already contains /v1, and the request path must not repeat it. No token limit
    // is set, yet the body has to carry max_tokens, which falls back to 4096.
    const LlmConfig c = withFields(config(LlmProvider::claude, fake.baseUrl() + "/v1", ""), [](LlmConfig::Fields& f) {
        f.topP = 0.8;
        f.topK = 4;
    });
    // Neither tool brings a complete schema. The missing type becomes "object", the $ref is
    // replaced by a plain object, and g, which has no schema at all, gets an empty one and an
    // empty description.
    const std::vector<MCPTool> tools = {
        MCPTool("f", QString("Does f"), Json::parse(R"({"properties":{"when":{"$ref":"#/Date"}}})")), MCPTool("g")};
    const LLMResponse r = test_support::await(LLMService::generate(c, conversation, tools, QString("SP")));

    const auto req = fake.lastRequest();
    EXPECT_EQ(req.path, "/v1/messages");
    EXPECT_EQ(req.header("x-api-key"), "sk-test");
    EXPECT_EQ(req.header("anthropic-version"), "2023-06-01");
    // image/jpg is sent as image/jpeg, and the BMP becomes a text note in its place. Text and
    // calls of the assistant share one message, and the three results share one user message. An
    // empty result is sent as "(empty result)". That line uses the delimiter J because its text
    // contains a closing parenthesis followed by a quote, which would end a plain raw string.
    EXPECT_EQ(
        req.body.toStdString(),
        R"({"model":"claude-3-5-sonnet-latest","messages":[)"
        R"({"role":"user","content":[{"type":"text","text":"look"},)"
        R"({"type":"image","source":{"type":"base64","data":"UE5H","media_type":"image/png"}},)"
        R"({"type":"text","text":"[Image left out: image/bmp is not supported by Anthropic]"},)"
        R"({"type":"image","source":{"type":"base64","data":"SlBH","media_type":"image/jpeg"}}]},)"
        R"({"role":"assistant","content":[{"type":"text","text":"checking"},)"
        R"({"type":"tool_use","id":"a1","name":"f","input":{"x":1}},{"type":"tool_use","id":"a2","name":"","input":{}}]},)"
        R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"a1","content":[{"type":"text","text":"r1"}]},)"
        R"J({"type":"tool_result","tool_use_id":"a2","content":[{"type":"text","text":"(empty result)"}]},)J"
        R"({"type":"tool_result","tool_use_id":"extra","content":[{"type":"text","text":"r3"}]}]}],)"
        R"("max_tokens":4096,"system":"SP\n\nhouse rules","temperature":0.2,"tools":[)"
        R"({"name":"f","description":"Does f","input_schema":{"type":"object","properties":{"when":{"type":"object"}}}},)"
        R"({"name":"g","description":"","input_schema":{"type":"object","properties":{}}}],"top_p":0.8,"top_k":4})");

    EXPECT_EQ(r.content(), "Done");
    // The answer carried token counts, but they are not passed on for this provider.
    EXPECT_FALSE(r.usage());
    ASSERT_EQ(r.toolCalls().size(), 1u);
    EXPECT_EQ(r.toolCalls()[0], LLMToolCall("tu1", "f", Json{{"a", 1}}));
}

// A schema that cannot be converted must stop the turn before any request goes out, in both the
// one-shot and the streamed form. The count of 0 after the loop covers all four attempts.
TEST_F(Llm_AnthropicTurn, SchemaItCannotTakeFailsBeforeSending) {
    const LlmConfig c = config(LlmProvider::claude, fake.baseUrl(), "");
    for (const char* schema : {R"({"type":["object","null"]})", R"({"type":"object","required":{"a":1}})"}) {
        const MCPTool bad("t", std::nullopt, Json::parse(schema));
        EXPECT_TRUE(failureOf(LLMService::generate(c, kHello, {bad}))) << schema;
        EXPECT_TRUE(collectNow(LLMService::generateStream(c, kHello, "", {bad})).error) << schema;
    }
    EXPECT_EQ(fake.requestCount(), 0);
    // Without native tool calls no schema is looked at.
    const LlmConfig plain = withFields(c, [](LlmConfig::Fields& f) { f.useNativeToolCall = false; });
    fake.enqueue(anthropic::messageResponse({"ok"}));
    EXPECT_EQ(test_support::await(
                  LLMService::generate(plain, kHello, {MCPTool("t", std::nullopt, Json::parse(R"({"type":[1]})"))}))
                  .content(),
              "ok");
}

// Tool arguments arrive as pieces of JSON text that belong to a block index, and the pieces of
// different blocks may be mixed. The text is collected per index and parsed once it is complete.
TEST_F(Llm_AnthropicTurn, StreamBuildsCallsByBlockIndex) {
    using anthropic::event;
    auto delta = [](int index, Json d) {
        return event("content_block_delta",
                     {{"type", "content_block_delta"}, {"index", index}, {"delta", std::move(d)}});
    };
    // The start event carries an empty input; the arguments follow in input_json_delta events with
    // the same index.
    auto toolStart = [](int index, const char* id, const char* name) {
        return event(
            "content_block_start",
            {{"type", "content_block_start"},
             {"index", index},
             {"content_block", {{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", Json::object()}}}});
    };
    // Block 2 starts before block 1, so t2 comes first in the answer. Block 1 receives {"a": and
    // then "ü"}, which join to valid JSON. Block 2 stops after {"b" and therefore ends with empty
    // arguments. The delta for index 7 has no started block and adds no call, and block 3 has an
    // empty name.
    const std::vector<QByteArray> events = {
        event("message_start", {{"type", "message_start"}, {"message", {{"usage", {{"input_tokens", 5}}}}}}),
        event("content_block_start",
              {{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}}),
        delta(0, {{"type", "text_delta"}, {"text", "Mö"}}),
        delta(0, {{"type", "text_delta"}, {"text", "ment"}}),
        toolStart(2, "t2", "second"),
        toolStart(1, "t1", "first"),
        delta(1, {{"type", "input_json_delta"}, {"partial_json", "{\"a\":"}}),
        delta(2, {{"type", "input_json_delta"}, {"partial_json", "{\"b\""}}),
        delta(1, {{"type", "input_json_delta"}, {"partial_json", "\"ü\"}"}}),
        delta(7, {{"type", "input_json_delta"}, {"partial_json", "{}"}}),
        toolStart(3, "t3", ""),
        event("message_delta",
              {{"type", "message_delta"}, {"delta", {{"stop_reason", "tool_use"}}}, {"usage", {{"output_tokens", 9}}}}),
        event("message_stop", {{"type", "message_stop"}}),
    };
    fake.enqueue(anthropic::streamResponse(events, Chunking::bytes(1)));
    const auto got =
        collectNow(LLMService::generateStream(config(LlmProvider::claude, fake.baseUrl(), ""), kHello, "", {}));
    ASSERT_FALSE(got.error) << got.error->toStdString();
    // Two text fragments and the closing chunk; the tool events give no chunk of their own.
    ASSERT_EQ(got.chunks.size(), 3u);
    EXPECT_EQ(got.fragments(), "Möment");
    const LLMResponse& r = *got.last().response();
    EXPECT_EQ(r.content(), "Möment");
    EXPECT_FALSE(r.usage());
    ASSERT_EQ(r.toolCalls().size(), 2u) << "the unnamed block is dropped";
    EXPECT_EQ(r.toolCalls()[0], LLMToolCall("t2", "second", Json::object()))
        << "first-seen order; broken JSON gives {}";
    EXPECT_EQ(r.toolCalls()[1], LLMToolCall("t1", "first", Json{{"a", "ü"}}));
    const Json sent = fake.lastJson();
    EXPECT_EQ(sent["max_tokens"], 4096);
    // The stream flag must be the last key of the body, which can be checked because Json keeps
    // the order of insertion.
    EXPECT_EQ(std::prev(sent.end()).key(), "stream");
    EXPECT_EQ(sent["stream"], true);
}

// First a stream that the provider breaks off with an error event after some text, then one that
// the caller drops early.
TEST_F(Llm_AnthropicTurn, StreamErrorsAndCancel) {
    const std::vector<QByteArray> failing = {
        anthropic::event(
            "content_block_delta",
            {{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", "par"}}}}),
        anthropic::event("error",
                         {{"type", "error"}, {"error", {{"type", "overloaded_error"}, {"message", "Overloaded"}}}}),
    };
    fake.enqueue(anthropic::streamResponse(failing));
    const LlmConfig c = config(LlmProvider::claude, fake.baseUrl(), "");
    const auto got = collectNow(LLMService::generateStream(c, kHello, "", {}));
    EXPECT_EQ(got.doneCount(), 0) << "a failed stream has no last event";
    ASSERT_TRUE(got.error);
    EXPECT_TRUE(got.error->contains("overloaded_error")) << got.error->toStdString();

    anthropic::Reply reply;
    reply.text = "one two";
    FakeResponse slow = anthropic::streamResponse(anthropic::streamEvents(reply, 4));
    // Pieces from index 4 on are held back by 1500 ms each, so the response is still under way
    // when the caller stops reading.
    for (size_t i = 4; i < slow.pieces.size(); ++i) slow.pieces[i].delayMs = 1500;
    fake.enqueue(slow);
    // Read before the second stream starts, so that connections closed earlier are not counted.
    const int closedBefore = fake.server().closedConnections();
    // Stopping after one chunk destroys the stream, and this must close the connection. The wait
    // of 1000 ms is shorter than one delay of 1500 ms, so a close at the normal end of the
    // response would come too late to pass.
    const auto first = collectNow(LLMService::generateStream(c, kHello, "", {}), 1);
    ASSERT_EQ(first.chunks.size(), 1u);
    EXPECT_FALSE(first.chunks[0].isDone());
    EXPECT_TRUE(fake.server().waitForClosedConnections(closedBefore + 1, 1000));
}

} // namespace
