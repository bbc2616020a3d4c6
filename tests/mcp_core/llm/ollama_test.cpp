// The Ollama path: the message conversion, the one-shot and streamed chat
// against the scripted server, headers, endpoints and limits.
#include "tests/mcp_core/llm/llm_fixtures.h"

#include "tests/support/fake_llm_provider.h"

#include <gtest/gtest.h>

using namespace llm_test;
using test_support::Chunking;
using test_support::FakeLlmProvider;
using test_support::FakeResponse;
namespace ollama = test_support::ollama;

namespace {

// The one-message conversation for the tests that look at transport and replies. In the golden
// request below it turns into the single user entry after the system prompt.
const std::vector<ChatMessage> kHello = {msg(ChatRole::user, "hello")};

// One row of the table: messages and systemPrompt go into the builder, expected is the JSON array
// it must give. The rows use the raw-string delimiter J because text such as (empty result)
// followed by a quote would end a plain raw string early.
struct OllamaCase {
    const char* name;
    std::vector<ChatMessage> messages;
    std::optional<QString> systemPrompt;
    const char* expected;
};

// Both sides are compared as dumped JSON, so the line breaks and indents inside the expected
// strings do not count, while the order of the messages does.
TEST(Llm_OllamaMessages, Table) {
    const QByteArray png("PNG");
    // The same bytes come in twice, as attachment a and as the first image part, and must leave
    // one entry, UE5H. The second part is given as base64 text and passes through as it stands.
    // Attachment b is plain text and adds nothing to images.
    const ChatMessage imageTwice(
        "u", "see", ChatRole::user, DateTime::fromMillisSinceEpoch(0), MessageType::text, std::nullopt, std::nullopt,
        std::nullopt,
        std::vector<MessageAttachment>{MessageAttachment("a", "p", {}, png, "IMAGE/png"),
                                       MessageAttachment("b", "t", {}, QByteArray("x"), "text/plain")},
        std::vector<ChatContentPart>{ImagePart(png), ImagePart(std::nullopt, QString("QUJD"))});
    // Results carry no id in this format, so only their place ties them to a call. In the first
    // row one declared call is followed by two results, and the second still needs no assistant
    // message of its own. In the second row nothing was declared, so one assistant message is made
    // up for the whole run of results, with one call each: lookup from the result's own tool name,
    // tool where it has none. That row also drops an empty system message and a blank system
    // prompt.
    const OllamaCase cases[] = {
        {"a tool run after a declared call adds no assistant",
         {msg(ChatRole::user, "q"), toolCallMsg("c1", "search", Json{{"q", "x"}}), toolResultMsg("c1", "found"),
          toolResultMsg("c2", "")},
         QString("SP"),
         R"J([{"role":"system","content":"SP"},{"role":"user","content":"q"},
             {"role":"assistant","content":"","tool_calls":[{"function":{"name":"search","arguments":{"q":"x"}}}]},
             {"role":"tool","content":"found"},{"role":"tool","content":"(empty result)"}])J"},
        {"a result straight after a user message gets an assistant first",
         {msg(ChatRole::system, ""), msg(ChatRole::user, "q"), toolResultMsg("t", "r", QString("lookup")),
          toolResultMsg("u", "s")},
         QString("  "),
         R"J([{"role":"user","content":"q"},
             {"role":"assistant","content":"","tool_calls":[{"function":{"name":"lookup","arguments":{}}},{"function":{"name":"tool","arguments":{}}}]},
             {"role":"tool","content":"r"},{"role":"tool","content":"s"}])J"},
        {"an assistant without calls does not declare the results",
         {msg(ChatRole::user, "q"), msg(ChatRole::assistant, "thinking"), toolResultMsg("t", "r")},
         std::nullopt,
         R"J([{"role":"user","content":"q"},{"role":"assistant","content":"thinking"},
             {"role":"assistant","content":"","tool_calls":[{"function":{"name":"tool","arguments":{}}}]},
             {"role":"tool","content":"r"}])J"},
        {"consecutive assistant texts joined by one line break",
         {msg(ChatRole::system, "rules"), msg(ChatRole::user, ""), msg(ChatRole::assistant, "one"),
          msg(ChatRole::assistant, ""), msg(ChatRole::assistant, "two")},
         std::nullopt,
         R"J([{"role":"system","content":"rules"},{"role":"user","content":""},{"role":"assistant","content":"one\ntwo"}])J"},
        {"one image from a part and an attachment is sent once",
         {imageTwice},
         std::nullopt,
         R"J([{"role":"user","content":"see","images":["UE5H","QUJD"]}])J"},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the row's name tells which one
    // failed.
    for (const auto& c : cases)
        EXPECT_EQ(LLMService::_buildOllamaChatMessages(c.messages, c.systemPrompt).dump(),
                  Json::parse(c.expected).dump())
            << c.name;
}

// GoogleTest builds a new fixture for each test, so no queued reply or recorded request carries
// over. A reply has to be queued before the call that consumes it.
class Llm_OllamaTurn : public ::testing::Test {
protected:
    FakeLlmProvider fake{"/api/chat"};
    // The $ref in the first schema tells the two request paths apart: the one-shot call sends it
    // unchanged, the stream replaces it. The second tool has neither description nor schema and
    // must go out with an empty description and an empty object schema.
    const std::vector<MCPTool> tools = {
        MCPTool("get", QString("Get"), Json::parse(R"({"type":"object","properties":{"id":{"$ref":"#/Id"}}})")),
        MCPTool("bare")};
};

// The whole body is compared as text, which pins the order of the fields as well as their values.
// A new or moved request field therefore has to be changed here too.
TEST_F(Llm_OllamaTurn, OneShotGoldenRequestAndAnswer) {
    ollama::Reply reply;
    reply.content = "Hallo";
    reply.toolCalls = {{"get", Json{{"id", 3}}}};
    fake.enqueue(ollama::response(reply));
    // The model name is left empty and is sent as an empty string, with no default put in. The
    // base URL already ends in /api/, yet the path must come out as /api/chat.
    const LlmConfig c = withFields(config(LlmProvider::ollama, fake.baseUrl() + "/api/", ""), [](LlmConfig::Fields& f) {
        f.apiKey = "  secret  ";
        // These four values must all show up under options. The temperature of 0.2 in the expected
        // body is not set here; it comes with the config the lambda modifies.
        f.seed = 1;
        f.topK = 40;
        f.topP = 0.9;
        f.repeatPenalty = 1.1;
    });
    const LLMResponse r = test_support::await(LLMService::generate(c, kHello, tools, QString("SP")));
    const auto req = fake.lastRequest();
    EXPECT_EQ(req.path, "/api/chat");
    EXPECT_EQ(req.header("Authorization"), "Bearer secret");
    EXPECT_EQ(
        req.body.toStdString(),
        R"({"model":"","messages":[{"role":"system","content":"SP"},{"role":"user","content":"hello"}],"tools":[)"
        R"({"type":"function","function":{"name":"get","description":"Get","parameters":{"type":"object","properties":{"id":{"$ref":"#/Id"}}}}},)"
        R"({"type":"function","function":{"name":"bare","description":"","parameters":{"type":"object","properties":{}}}}],)"
        R"("stream":false,"options":{"seed":1,"temperature":0.2,"top_k":40,"top_p":0.9,"repeat_penalty":1.1}})");
    EXPECT_EQ(r.content(), "Hallo");
    EXPECT_FALSE(r.usage());
    // ASSERT stops the test here, because the next lines index the first call.
    ASSERT_EQ(r.toolCalls().size(), 1u);
    EXPECT_EQ(r.toolCalls()[0].arguments(), Json({{"id", 3}}));
    // The queued call has a name and arguments but no id, so one is made from the tool name and a
    // UUID. The UUID differs on each run and is masked before comparing.
    EXPECT_EQ(maskUuids(r.toolCalls()[0].id().toStdString()), "call_get_<uuid>");
    // The key as stored is part of the cache key; only the header is trimmed.
    EXPECT_TRUE(LLMService::_clientCacheKeys().contains("ollama_  secret  _" + fake.baseUrl() + "/api/_600"));
}

TEST_F(Llm_OllamaTurn, EveryBaseUrlFormReachesTheChatPath) {
    for (QString base : {fake.baseUrl(), fake.baseUrl() + "/", fake.baseUrl() + "/api", fake.baseUrl() + "/api//"}) {
        // The reply has no content and its call has no name. Both must be read as empty strings
        // and must not fail the turn.
        fake.enqueue(
            FakeResponse::json(Json::parse(R"({"message":{"tool_calls":[{"function":{"arguments":{"a":1}}}]}})")));
        const LlmConfig c = withFields(config(LlmProvider::ollama, base, "llama3"), [](LlmConfig::Fields& f) {
            // An empty key means no Authorization header at all, and a token limit of 0 means
            // num_predict is left out, not sent as 0.
            f.apiKey = "";
            f.maxTokens = 0;
        });
        const LLMResponse r = test_support::await(LLMService::generate(c, kHello, {}));
        const auto req = fake.lastRequest();
        EXPECT_EQ(req.path, "/api/chat") << base.toStdString();
        EXPECT_TRUE(req.header("Authorization").isEmpty());
        EXPECT_FALSE(req.json()["options"].contains("num_predict"));
        EXPECT_FALSE(req.json().contains("tools"));
        EXPECT_EQ(r.content(), "");
        ASSERT_EQ(r.toolCalls().size(), 1u);
        EXPECT_EQ(r.toolCalls()[0].name(), "");
        // With an empty tool name the made-up id keeps both separators, hence the two underscores
        // in a row.
        EXPECT_EQ(maskUuids(r.toolCalls()[0].id().toStdString()), "call__<uuid>");
    }
    // A blank base URL falls back to the local default, with /api already appended.
    EXPECT_EQ(LLMService::_ollamaBaseUrl(config(LlmProvider::ollama, " ")), "http://127.0.0.1:11434/api");
}

// One byte per piece cuts both the JSON lines and the characters: ü takes two bytes in UTF-8 and
// the globe four. The text only survives if bytes are gathered into whole lines before they are
// decoded.
TEST_F(Llm_OllamaTurn, StreamAssemblesLinesCutAnywhere) {
    ollama::Reply reply;
    reply.content = "Grüße, 🌍!";
    reply.toolCalls = {{"get", Json{{"id", "ä"}}}, {"bare", Json::object()}};
    fake.enqueue(ollama::streamResponse(ollama::streamLines(reply, 2), Chunking::bytes(1)));
    const LlmConfig c = withFields(config(LlmProvider::ollama, fake.baseUrl(), "llama3"),
                                   [](LlmConfig::Fields& f) { f.maxTokens = 64; });
    const auto got = collectNow(LLMService::generateStream(c, kHello, "", tools));
    ASSERT_FALSE(got.error) << got.error->toStdString();
    EXPECT_EQ(got.fragments(), "Grüße, 🌍!");
    // More than three events show that the text was passed on piece by piece and not held back
    // until the end.
    EXPECT_GT(got.chunks.size(), 3u);
    EXPECT_EQ(got.doneCount(), 1);
    // The reference points into got, which has to stay alive for the checks below.
    const LLMResponse& r = *got.last().response();
    EXPECT_EQ(r.content(), "Grüße, 🌍!");
    ASSERT_EQ(r.toolCalls().size(), 2u);
    EXPECT_EQ(r.toolCalls()[0].arguments(), Json({{"id", "ä"}}));
    EXPECT_EQ(r.toolCalls()[1].name(), "bare");
    const Json sent = fake.lastJson();
    EXPECT_EQ(sent["stream"], true);
    EXPECT_EQ(sent["options"]["num_predict"], 64);
    // The property that was a $ref in the fixture's schema arrives as a plain object type.
    EXPECT_EQ(sent["tools"][0]["function"]["parameters"].dump(),
              R"({"type":"object","properties":{"id":{"type":"object"}}})")
        << "the stream sends sanitised schemas";
}

TEST_F(Llm_OllamaTurn, FailuresReachTheCaller) {
    // The last argument is the time limit in seconds, which the hung one-shot call below reports
    // as 1s.
    const LlmConfig c = config(LlmProvider::ollama, fake.baseUrl(), "llama3", 1);
    fake.enqueue(ollama::errorResponse(404, "model \"llama3\" not found"));
    const auto missing = failureOf(LLMService::generate(c, kHello, {}));
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->startsWith("HttpException: HTTP 404")) << missing->toStdString();

    // An error line after some text ends the stream with that error and no last event.
    std::vector<QByteArray> lines = ollama::streamLines({"partial"}, 0, false);
    lines.push_back("{\"error\":\"out of memory\"}\n");
    fake.enqueue(ollama::streamResponse(lines));
    // The text received before the error stays in the result, but no closing event follows. The
    // OpenAI-style stream differs: there a failure after text ends with a last event that carries
    // the partial answer.
    const auto failed = collectNow(LLMService::generateStream(c, kHello, "", {}));
    EXPECT_EQ(failed.fragments(), "partial");
    EXPECT_EQ(failed.doneCount(), 0);
    ASSERT_TRUE(failed.error);
    EXPECT_TRUE(failed.error->contains("out of memory"));

    // A hung server ends with the time-out, one-shot and streamed alike.
    fake.enqueueHang();
    const auto hung = failureOf(LLMService::generate(c, kHello, {}));
    ASSERT_TRUE(hung);
    EXPECT_TRUE(hung->startsWith("TimeoutException after 1s")) << hung->toStdString();

    // The idle limit is a static shared by the whole process, so it is put back by hand. No ASSERT
    // stands between the change and the restore, since a failing one would return early and leave
    // 300 ms to later tests.
    const auto savedIdle = LLMService::streamIdleTimeout;
    LLMService::streamIdleTimeout = std::chrono::milliseconds(300);
    fake.enqueueHang();
    // This config does not ask for the 1 second limit used above; the wait for the first line is
    // meant to end through the 300 ms idle limit.
    const auto hungStream =
        collectNow(LLMService::generateStream(config(LlmProvider::ollama, fake.baseUrl(), "llama3"), kHello, "", {}));
    LLMService::streamIdleTimeout = savedIdle;
    ASSERT_TRUE(hungStream.error);
    EXPECT_TRUE(hungStream.error->startsWith("TimeoutException")) << hungStream.error->toStdString();
    EXPECT_TRUE(hungStream.chunks.empty());
}

} // namespace
