// The Gemini path against a fake Google AI server: key checks, the probe and
// its fall-backs, schema and conversation conversion, the request as sent
// (golden bodies), the overload retry, the stream at byte cuts, and the
// recovery from "UNEXPECTED_TOOL_CALL".
#include "tests/norbrel/services/llm/provider_fixtures.h"

#include "norbrel/platform/secure_storage.h"
#include "norbrel/services/llm/gemini_path.h"

#include "tests/support/error_of.h"
#include "tests/support/keyring_session.h"

#include <gtest/gtest.h>

using namespace llm_test;
using namespace std::chrono_literals;
using norbrel::GeminiPath;
using norbrel::LLMProvider;
using test_support::await;
using test_support::Chunking;
using test_support::errorOf;
using test_support::FakeLlmProvider;
using test_support::FakeResponse;
namespace gemini = test_support::gemini;

namespace {

const QString kKey = "AIzaTestKey123";

// A Google AI answer with this finish reason and nothing else.
FakeResponse finishedWith(const std::string& reason) {
    gemini::Reply reply;
    reply.finishReason = reason;
    return gemini::response(reply);
}

class Llm_GeminiConfiguration : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(test_support::KeyringSession::ensure()); }
    void TearDown() override { GeminiPath::setProbeTimeoutForTesting(std::nullopt); }

    GatewayEnvironment env;
    FakeLlmProvider fake{gemini::generatePath("gemini-9-pro")};
    ProviderScope scope{fake.baseUrl()};
    std::shared_ptr<TestGateway> gw = std::make_shared<TestGateway>();

    std::string initialize(const QString& key, const QString& model = "gemini-9-pro") {
        return errorOf([&] { await(gw->initializeGemini(key, model)); });
    }
};

class Llm_GeminiPath : public ::testing::Test {
protected:
    GatewayEnvironment env;
    FakeLlmProvider fake{gemini::generatePath("gemini-test")};
    ProviderScope scope{fake.baseUrl()};
    std::shared_ptr<TestGateway> gw = std::make_shared<TestGateway>();
    std::shared_ptr<GeminiPath> path = std::make_shared<GeminiPath>(kKey, fake.baseUrl());

    void SetUp() override { gw->installProviderPath(LLMProvider::gemini, path, "gemini-test"); }

    LLMResponse turn(std::vector<ChatMessage> messages, std::optional<std::vector<MCPTool>> tools = std::nullopt,
                     norbrel::StreamChunkCallback stream = {}, bool force = false) {
        LlmTurn t;
        t.messages = std::move(messages);
        t.tools = std::move(tools);
        t.onStreamChunk = std::move(stream);
        t.forceNoToolCalls = force;
        return await(path->generate(*gw, std::move(t)));
    }
};

} // namespace

// ---- configuration ----

TEST_F(Llm_GeminiConfiguration, KeysAreCheckedBeforeAnythingIsSent) {
    EXPECT_EQ(initialize("   "), "API key is empty. Please provide a valid Gemini API key from Google AI Studio.");
    EXPECT_EQ(initialize("sk-not-google"), "Invalid API key format. Gemini API keys should start with \"AIza\".");
    EXPECT_EQ(fake.requestCount(), 0);
    EXPECT_EQ(gw->provider(), LLMProvider::none);
}

TEST_F(Llm_GeminiConfiguration, EmptyProbeFallsBackAndTheFallBackIsStored) {
    fake.enqueue(gemini::response({""}));
    fake.enqueue(gemini::generatePath("gemini-3.8-flash"), gemini::errorResponse(404, "not found", "NOT_FOUND"));
    fake.enqueue(gemini::generatePath("gemini-3.8-flash-lite"), gemini::response({"Hello!"}));

    EXPECT_EQ(initialize(kKey), "(no error)");
    EXPECT_EQ(gw->provider(), LLMProvider::gemini);
    EXPECT_EQ(gw->model(), "gemini-3.8-flash-lite");
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.header("x-goog-api-key"), kKey.toUtf8());
        EXPECT_TRUE(r.query.isEmpty()) << "the key never travels in the address: " << r.target.toStdString();
        EXPECT_EQ(r.body.toStdString(), R"({"contents":[{"role":"user","parts":[{"text":"Hi"}]}]})");
    }
    auto store = norbrel::PreferencesStore::instance();
    EXPECT_TRUE(waitUntil([&] { return store->getString("llm_model") == QString("gemini-3.8-flash-lite"); }));
    EXPECT_EQ(store->getString("llm_provider"), QString("gemini"));
    EXPECT_TRUE(waitUntil([&] { return await(norbrel::SecureStorage::instance()->read("gemini_api_key")) == kKey; }));

    // The installed client answers turns with the fall-back model.
    fake.enqueue(gemini::generatePath("gemini-3.8-flash-lite"), gemini::response({"turn answer"}));
    EXPECT_EQ(await(gw->generateChatCompletion({user("hi")})).content(), "turn answer");
}

TEST_F(Llm_GeminiConfiguration, NoFallBackAnswersWithText) {
    fake.enqueue(gemini::response({""}));
    for (const char* m : norbrel::kGeminiFallbackModels) fake.enqueue(gemini::generatePath(m), gemini::response({""}));
    EXPECT_EQ(initialize(kKey), "No working Gemini model found. Please check your API key and try again.");
    EXPECT_EQ(fake.requestCount(), 4);
    EXPECT_EQ(gw->provider(), LLMProvider::none);
}

TEST_F(Llm_GeminiConfiguration, ProbeFailuresNameTheirCauseAndTryNoFallBack) {
    GeminiPath::setProbeTimeoutForTesting(300ms);
    const std::string validationHead =
        "Model \"gemini-9-pro\" validation failed.\nThe model may not exist yet or is not available with your API "
        "key.\nError: ";
    const std::string validationTail =
        "\n\nPlease try one of these models:\n• gemini-3.8-flash\n• gemini-3.8-pro\n• gemini-3.1-flash";
    struct Case {
        const char* label;
        std::function<void()> script;
        std::string head;     // the message begins with this
        std::string contains; // and holds this
        int requests;
    };
    const std::vector<Case> cases = {
        {"invalid key",
         [&] {
             fake.enqueue(gemini::errorResponse(400, "API key not valid. Reason: API_KEY_INVALID", "INVALID_ARGUMENT"));
         },
         "Invalid API key. Please check your Gemini API key and try again.", "", 1},
        {"permission denied", [&] { fake.enqueue(gemini::errorResponse(403, "denied", "PERMISSION_DENIED")); },
         "Invalid API key. Please check your Gemini API key and try again.", "", 1},
        {"quota",
         [&] {
             fake.enqueueRepeated(gemini::errorResponse(429, "Quota exceeded for metric", "RESOURCE_EXHAUSTED"), 4);
         },
         "Rate limit exceeded. Free tier has 250 requests/minute.\nIf you have Google One AI Premium, make sure you're "
         "using the premium API key.\nMonitor usage at: https://",
         "", 4},
        {"time-out", [&] { fake.enqueueHang(); }, validationHead, "TimeoutException", 1},
        {"unknown model",
         [&] { fake.enqueue(gemini::errorResponse(404, "models/gemini-9-pro is not found", "NOT_FOUND")); },
         validationHead + "HttpException: HTTP 404", validationTail, 1},
    };
    for (const auto& c : cases) {
        const int before = fake.requestCount();
        c.script();
        const std::string error = initialize(kKey);
        EXPECT_EQ(error.rfind(c.head, 0), 0u) << c.label << ": " << error;
        EXPECT_NE(error.find(c.contains), std::string::npos) << c.label << ": " << error;
        EXPECT_EQ(error.find(kKey.toStdString()), std::string::npos) << c.label << ": the key leaked";
        EXPECT_TRUE(fake.waitForRequests(before + c.requests, 2000));
        EXPECT_EQ(fake.requestCount(), before + c.requests) << c.label << ": no fall-back model is tried";
        EXPECT_EQ(gw->provider(), LLMProvider::none) << c.label;
    }
}

// ---- conversion ----

TEST(Llm_GeminiSchema, ConversionTable) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {R"({"type":"object","description":"args","properties":{"q":{"type":"string","enum":["a","b"],"format":"x"},
             "n":{"type":"integer","enum":[1,2],"minimum":0},"bad":"text","list":{"type":"array","items":{"type":"number"}}},
             "required":["q","gone"],"additionalProperties":false})",
         R"({"type":"OBJECT","description":"args","properties":{"q":{"type":"STRING","enum":["a","b"]},
             "n":{"type":"INTEGER"},"list":{"type":"ARRAY","items":{"type":"NUMBER"}}},"required":["q","gone"]})"},
        {R"({"type":"object","properties":{"a":1,"b":[true]}})", R"({"type":"OBJECT"})"},
        {R"({"type":"OBJECT","properties":{}})", R"({"type":"OBJECT"})"},
        {R"({"type":"array","items":"no"})", R"({"type":"ARRAY"})"},
        {R"({"type":"Boolean","default":true,"description":"flag"})", R"({"type":"BOOLEAN","description":"flag"})"},
        {R"({"description":"free","enum":["x"]})", R"({"type":"STRING","description":"free","enum":["x"]})"},
        {R"({"type":"null"})", R"({"type":"STRING"})"},
        {R"({"type":["integer","null"],"description":7})", R"({"type":"INTEGER"})"},
    };
    for (const auto& [schema, expected] : cases) {
        const auto converted = GeminiPath::_mcpSchemaToGemini(Json::parse(schema));
        ASSERT_TRUE(converted.has_value()) << schema;
        EXPECT_EQ(converted->dump(), Json::parse(expected).dump()) << schema;
    }
    EXPECT_FALSE(GeminiPath::_mcpSchemaToGemini(std::nullopt).has_value());
    EXPECT_EQ(norbrel::_safePropsMap(Json()).dump(), "{}");
    EXPECT_EQ(norbrel::_safePropsMap(Json{{"a", 1}}).dump(), R"({"a":1})");
}

TEST(Llm_GeminiFinishReason, MappingTable) {
    const std::vector<std::pair<std::optional<QString>, QString>> cases = {
        {QString("STOP"), "stop"},
        {QString("MAX_TOKENS"), "length"},
        {QString("SAFETY"), "content_filter"},
        {QString("SPII"), "content_filter"},
        {QString("RECITATION"), "content_filter"},
        {QString("MALFORMED_FUNCTION_CALL"), "malformed_function_call"},
        {QString("OTHER"), "stop"},
        {std::nullopt, "stop"},
    };
    for (const auto& [given, word] : cases) EXPECT_EQ(GeminiPath::_mapGeminiFinishReason(given), word);
}

// ---- turns ----

TEST_F(Llm_GeminiPath, GoldenRequestOfAToolConversation) {
    gw->setTemperatureField(0.7);
    gw->applySessionLimits(1000, std::nullopt, std::nullopt);
    const auto found = toolMessage("call-1", "search", R"({"q":"rain"})", "wet");
    const auto anonymous = toolMessage("", "search", R"({})", "dry");
    const auto unnamed = message(ChatRole::tool, "Arguments: {not json}", "call-2")
                             .withToolResult(MCPToolResult({MCPContent::textBlock("?")}));
    const auto withFiles = user("Look").withAttachments(std::vector<MessageAttachment>{
        MessageAttachment("p", norbrel_api::AttachmentType::document, std::nullopt, "r.pdf", 3, "application/pdf",
                          QByteArray("%PD")),
        MessageAttachment("w", norbrel_api::AttachmentType::document, std::nullopt, "w.docx", 2,
                          "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                          QByteArray("PK"))});
    fake.enqueue(gemini::response({"ok"}));

    turn({systemMessage("First rules."), withFiles, assistant("Calling tools to search..."), found, anonymous, unnamed,
          systemMessage("Second rules."), assistant("It is wet.")},
         std::vector<MCPTool>{
             toolWithSchema("search", Json::parse(R"({"type":"object","properties":{"q":{"type":"string"}}})"),
                            QString("Web search")),
             toolWithSchema("now", std::nullopt)});

    const auto request = fake.lastRequest();
    EXPECT_EQ(request.path, "/v1beta/models/gemini-test:generateContent");
    EXPECT_TRUE(request.query.isEmpty());
    EXPECT_EQ(request.header("x-goog-api-key"), kKey.toUtf8());
    const auto result = [](const ChatMessage& m) {
        return Json(norbrel::LLMService::_truncateLargeToolResults(m).trimmed().toStdString());
    };
    Json expected = Json::parse(R"({
      "contents": [
        {"role": "user", "parts": [{"text": "Look"}, {"inlineData": {"mimeType": "application/pdf", "data": "JVBE"}},
          {"text": "\n[Note: Attached file \"w.docx\" (application/vnd.openxmlformats-officedocument.wordprocessingml.document) cannot be processed directly.]"}]},
        {"role": "model", "parts": [{"functionCall": {"name": "search", "args": {"q": "rain"}}}]},
        {"role": "function", "parts": [{"functionResponse": {"name": "search", "response": {"content": null}}}]},
        {"role": "user", "parts": [{"text": null}]},
        {"role": "model", "parts": [{"functionCall": {"name": "unknown_tool", "args": {}}}]},
        {"role": "function", "parts": [{"functionResponse": {"name": "unknown_tool", "response": {"content": null}}}]},
        {"role": "model", "parts": [{"text": "It is wet."}]}
      ],
      "tools": [{"functionDeclarations": [
        {"name": "search", "description": "Web search", "parameters": {"type": "OBJECT", "properties": {"q": {"type": "STRING"}}}},
        {"name": "now", "description": "No description"}]}],
      "safetySettings": [
        {"category": "HARM_CATEGORY_HARASSMENT", "threshold": "BLOCK_MEDIUM_AND_ABOVE"},
        {"category": "HARM_CATEGORY_HATE_SPEECH", "threshold": "BLOCK_MEDIUM_AND_ABOVE"},
        {"category": "HARM_CATEGORY_SEXUALLY_EXPLICIT", "threshold": "BLOCK_MEDIUM_AND_ABOVE"},
        {"category": "HARM_CATEGORY_DANGEROUS_CONTENT", "threshold": "BLOCK_MEDIUM_AND_ABOVE"}],
      "systemInstruction": {"parts": [{"text": "First rules."}]},
      "generationConfig": {"maxOutputTokens": 1000, "temperature": 0.7, "topP": 0.95, "topK": 40}
    })");
    expected["contents"][2]["parts"][0]["functionResponse"]["response"]["content"] = result(found);
    expected["contents"][3]["parts"][0]["text"] = "Tool result:\n" + result(anonymous).get<std::string>();
    expected["contents"][5]["parts"][0]["functionResponse"]["response"]["content"] = result(unnamed);
    EXPECT_EQ(request.body.toStdString(), expected.dump());
}

TEST_F(Llm_GeminiPath, ForcedNoToolsAndNoLimit) {
    fake.enqueue(gemini::response({"plain"}));
    turn({systemMessage("   "), user("hi")}, std::vector<MCPTool>{tool("search")}, {}, /*force=*/true);
    const Json body = fake.lastJson();
    EXPECT_FALSE(body.contains("tools"));
    EXPECT_EQ(body["toolConfig"].dump(), R"({"functionCallingConfig":{"mode":"NONE"}})");
    EXPECT_FALSE(body.contains("systemInstruction")) << "a blank system message sends none";
    EXPECT_EQ(body["generationConfig"].dump(), R"({"temperature":0.2,"topP":0.95,"topK":40})");

    fake.enqueue(gemini::response({"plain"}));
    turn({user("hi")}, std::vector<MCPTool>{});
    EXPECT_FALSE(fake.lastJson().contains("tools"));
    EXPECT_FALSE(fake.lastJson().contains("toolConfig"));
}

TEST_F(Llm_GeminiPath, WholeAnswerCallsUsageAndFinishReason) {
    gemini::Reply reply;
    reply.text = "Checking.";
    reply.functionCalls = {{"search", Json{{"q", "x"}}}, {"search", Json{{"q", "x"}}}, {"now", Json()}};
    reply.finishReason = "MAX_TOKENS";
    reply.promptTokens = 12;
    reply.candidateTokens = 5;
    fake.enqueue(gemini::response(reply));
    const auto r = turn({user("hi")}, std::vector<MCPTool>{tool("search"), tool("now")});
    EXPECT_EQ(r.content(), "Checking.");
    EXPECT_EQ(r.usage(), LLMUsage(12, 5, 17));
    EXPECT_EQ(r.finishReason(), "length");
    ASSERT_EQ(r.toolCalls().size(), 3u);
    QSet<QString> ids;
    for (const auto& c : r.toolCalls()) {
        ASSERT_TRUE(c.id().has_value());
        EXPECT_TRUE(c.id()->startsWith("gemini-" + c.name() + "-")) << c.id()->toStdString();
        ids.insert(*c.id());
    }
    EXPECT_EQ(ids.size(), 3) << "ids are unique within the turn even within one millisecond";
    EXPECT_EQ(r.toolCalls()[2].arguments(), Json::object());

    // Text calls only when no native call came, and only for offered tools.
    fake.enqueue(gemini::response({"<tool_call>{\"name\":\"now\",\"arguments\":{}}</tool_call>"}));
    EXPECT_EQ(turn({user("hi")}, std::vector<MCPTool>{tool("now")}).toolCalls().size(), 1u);
    fake.enqueue(gemini::response({"<tool_call>{\"name\":\"now\",\"arguments\":{}}</tool_call>"}));
    EXPECT_TRUE(turn({user("hi")}, std::vector<MCPTool>{tool("now")}, {}, /*force=*/true).toolCalls().empty());
}

TEST_F(Llm_GeminiPath, OverloadIsRetriedByTheClientAndThenByTheGateway) {
    // The client tries four times (three retries); the gateway waits 3 s and starts it again.
    fake.enqueueRepeated(gemini::errorResponse(503, "The model is overloaded.", "UNAVAILABLE"), 4);
    fake.enqueue(gemini::response({"at last"}));
    EXPECT_EQ(turn({user("hi")}).content(), "at last");
    EXPECT_EQ(fake.requestCount(), 5);
    EXPECT_EQ(scope.overloadWaits, (std::vector<std::chrono::milliseconds>{3000ms}));
    EXPECT_EQ(scope.clientWaits.size(), 3u);

    scope.overloadWaits.clear();
    fake.enqueueRepeated(gemini::errorResponse(429, "Resource has been exhausted", "RESOURCE_EXHAUSTED"), 20);
    const std::string error = errorOf([&] { turn({user("hi")}); });
    EXPECT_EQ(error,
              "Gemini generation failed: Exception: Gemini API is overloaded. Already retried 5 times automatically. "
              "Please wait a few minutes and try again.");
    EXPECT_EQ(scope.overloadWaits, (std::vector<std::chrono::milliseconds>{3000ms, 6000ms, 9000ms, 12000ms}));

    fake.enqueue(gemini::errorResponse(400, "Invalid JSON payload", "INVALID_ARGUMENT"));
    const std::string bad = errorOf([&] { turn({user("hi")}); });
    EXPECT_EQ(bad.rfind("Gemini generation failed: HttpException: HTTP 400", 0), 0u) << bad;
}

TEST_F(Llm_GeminiPath, StreamAtAnyCutReportsNoUsage) {
    gemini::Reply reply;
    reply.text = "Schöne Grüße 🌦 aus Köln";
    reply.functionCalls = {{"search", Json{{"q", "a"}}}, {"search", Json{{"q", "a"}}}};
    reply.finishReason = "MAX_TOKENS";
    reply.promptTokens = 9;
    for (int cut : {1, 9, 500}) {
        fake.enqueue(gemini::streamPath("gemini-test"),
                     gemini::streamResponse(gemini::streamEvents(reply, 4), Chunking::bytes(cut)));
        QStringList pieces;
        const auto r = turn({user("hi")}, std::vector<MCPTool>{tool("search")}, [&](const QString& t) { pieces << t; });
        EXPECT_EQ(fake.lastRequest().path, "/v1beta/models/gemini-test:streamGenerateContent");
        EXPECT_EQ(fake.lastRequest().query, "alt=sse");
        EXPECT_EQ(r.content(), QString::fromStdString(reply.text)) << cut;
        EXPECT_EQ(pieces.join(""), r.content()) << cut;
        EXPECT_GT(pieces.size(), 1) << cut;
        ASSERT_EQ(r.toolCalls().size(), 2u) << cut;
        EXPECT_NE(r.toolCalls()[0].id(), r.toolCalls()[1].id()) << cut;
        EXPECT_EQ(r.usage(), LLMUsage::zero()) << cut;
        EXPECT_EQ(r.finishReason(), "stop") << "even when the stream ends on MAX_TOKENS";
    }
    auto dropped = gemini::streamResponse(gemini::streamEvents({"never finished text"}, 3));
    dropped.pieces.push_back({"data: {\"candidates\": [", 0});
    dropped.dropConnection = true;
    fake.enqueue(gemini::streamPath("gemini-test"), dropped);
    const std::string error = errorOf([&] { turn({user("hi")}, std::nullopt, [](const QString&) {}); });
    EXPECT_EQ(error.rfind("Gemini generation failed: ", 0), 0u) << error;
}

TEST_F(Llm_GeminiPath, UnexpectedToolCallIsRecoveredWithOnePlainPrompt) {
    const std::vector<MCPTool> tools{toolWithSchema(
        "search", Json::parse(R"({"type":"object","properties":{"q":{"type":"string"}},"required":["q"]})"),
        QString("Web search"))};
    const std::vector<ChatMessage> conversation{systemMessage("sys"), user("Find rain"), assistant("Sure")};
    const QString fixed =
        "I encountered a compatibility issue with the tool call system. This is a known problem with the current "
        "Google AI SDK version. Please try your request again - it may work on the second attempt.";

    // The recovery answers with a text call to an offered tool.
    fake.enqueue(finishedWith("UNEXPECTED_TOOL_CALL"));
    gemini::Reply recovered;
    recovered.text = "<tool_call>{\"name\": \"search\", \"arguments\": {\"q\": \"rain\"}}</tool_call>";
    recovered.promptTokens = 30;
    recovered.candidateTokens = 4;
    fake.enqueue(gemini::response(recovered));
    auto r = turn(conversation, tools);
    EXPECT_EQ(r.content().toStdString(), recovered.text);
    ASSERT_EQ(r.toolCalls().size(), 1u);
    EXPECT_EQ(r.toolCalls()[0].arguments(), Json({{"q", "rain"}}));
    EXPECT_EQ(r.usage(), LLMUsage(30, 4, 34));
    const Json plain = {
        {"contents",
         Json::array(
             {Json{{"role", "user"},
                   {"parts", Json::array({Json{{"text", norbrel::LLMService::_buildSimplifiedPrompt(conversation, tools)
                                                            .toStdString()}}})}}})}};
    EXPECT_EQ(fake.lastBody().toStdString(), plain.dump())
        << "a plain prompt: no tools, no configuration, no system instruction, no safety settings";

    // An empty recovery answer gives the fixed text; so does the streamed form.
    fake.enqueue(finishedWith("UNEXPECTED_TOOL_CALL"));
    fake.enqueue(gemini::response({""}));
    r = turn(conversation, tools);
    EXPECT_EQ(r.content(), fixed);
    EXPECT_TRUE(r.toolCalls().empty());
    EXPECT_EQ(r.usage(), LLMUsage::zero());
    EXPECT_EQ(r.finishReason(), "stop");

    gemini::Reply unexpected;
    unexpected.finishReason = "UNEXPECTED_TOOL_CALL";
    fake.enqueue(gemini::streamPath("gemini-test"), gemini::streamResponse(gemini::streamEvents(unexpected)));
    fake.enqueue(gemini::response({""}));
    EXPECT_EQ(turn(conversation, tools, [](const QString&) {}).content(), fixed);

    // A recovery call that fails is the turn's failure, never the fixed text.
    fake.enqueue(finishedWith("UNEXPECTED_TOOL_CALL"));
    fake.enqueue(gemini::errorResponse(400, "bad", "INVALID_ARGUMENT"));
    const std::string error = errorOf([&] { turn(conversation, tools); });
    EXPECT_EQ(error.rfind("Gemini generation failed: HttpException: HTTP 400", 0), 0u) << error;
}
