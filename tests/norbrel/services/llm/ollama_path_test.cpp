// The Ollama path against a fake Ollama server: address cleaning, the
// connection test and saved values of the configuration, the chat request as
// sent, NDJSON answers cut anywhere with and without a done event, native and
// text tool calls, and failures.
#include "tests/norbrel/services/llm/provider_fixtures.h"

#include "norbrel/platform/secure_storage.h"
#include "norbrel/services/llm/ollama_path.h"

#include "tests/support/error_of.h"
#include "tests/support/keyring_session.h"

#include <gtest/gtest.h>

using namespace llm_test;
using norbrel::LLMProvider;
using norbrel::OllamaPath;
using test_support::await;
using test_support::Chunking;
using test_support::errorOf;
using test_support::FakeLlmProvider;
using test_support::FakeResponse;
namespace ollama = test_support::ollama;

namespace {

FakeResponse tagsResponse() {
    return FakeResponse::json(
        Json{{"models", Json::array({Json{{"name", "llama3.1:latest"}}, Json{{"name", "qwen3:8b"}}})}});
}

class Llm_OllamaPath : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(test_support::KeyringSession::ensure()); }

    GatewayEnvironment env;
    FakeLlmProvider fake{"/api/chat"};
    ProviderScope scope;
    std::shared_ptr<TestGateway> gw = std::make_shared<TestGateway>();

    // A gateway configured against the fake the way the application does it.
    void configure(bool native = true, std::optional<QString> key = std::nullopt, const QString& model = "qwen3:8b") {
        fake.enqueue("/api/tags", tagsResponse());
        await(gw->initializeOllama(fake.baseUrl() + "/api", model, key, native));
    }

    LLMResponse turn(std::vector<ChatMessage> messages, std::optional<std::vector<MCPTool>> tools = std::nullopt,
                     norbrel::StreamChunkCallback stream = {}, std::optional<std::int64_t> maxTokens = std::nullopt) {
        norbrel::ChatCompletionOptions options;
        options.availableTools = std::move(tools);
        options.onStreamChunk = std::move(stream);
        options.maxTokens = maxTokens;
        options.temperature = 0.4;
        return await(gw->generateChatCompletion(std::move(messages), options));
    }
};

} // namespace

TEST(Llm_OllamaAddress, CleaningTable) {
    const std::vector<std::pair<QString, QString>> cases = {
        {"http://gpu-box:11434/api/", "http://gpu-box:11434"},
        {"http://gpu-box:11434/api", "http://gpu-box:11434"},
        {"http://gpu-box:11434", "http://gpu-box:11434"},
        {"  http://gpu-box:11434//  ", "http://gpu-box:11434"},
        {"http://gpu-box:11434/api///", "http://gpu-box:11434"},
        {"https://host/ollama/api", "https://host/ollama"},
        {"http://gpu-box:11434/API", "http://gpu-box:11434/API"},
        {"", "http://127.0.0.1:11434"},
        {"   ", "http://127.0.0.1:11434"},
        {"/api/", "http://127.0.0.1:11434"},
    };
    for (const auto& [given, cleaned] : cases)
        EXPECT_EQ(OllamaPath::cleanBaseUrl(given), cleaned) << given.toStdString();
}

TEST_F(Llm_OllamaPath, ConfigurationTestsTheConnectionAndSavesWhatTheCallerPassed) {
    auto store = norbrel::PreferencesStore::instance();
    await(store->setBool("llm_hide_think_blocks", false));
    await(norbrel::SecureStorage::instance()->write("ollama_api_key", "old-key"));

    configure(/*native=*/true, QString(""));
    EXPECT_EQ(gw->provider(), LLMProvider::ollama);
    EXPECT_EQ(gw->model(), "qwen3:8b");
    EXPECT_FALSE(gw->hideThinkBlocks()) << "the stored display flag is read";
    const auto tags = fake.lastRequest();
    EXPECT_EQ(tags.method, "GET");
    EXPECT_EQ(tags.path, "/api/tags");
    EXPECT_TRUE(tags.header("Authorization").isEmpty()) << "no Bearer without a key";
    EXPECT_TRUE(waitUntil([&] { return store->getString("ollama_model") == QString("qwen3:8b"); }));
    EXPECT_EQ(store->getString("ollama_url"), fake.baseUrl() + "/api") << "the address as the caller passed it";
    EXPECT_TRUE(waitUntil([&] { return !await(norbrel::SecureStorage::instance()->read("ollama_api_key")); }))
        << "an empty key removes the stored one";
    EXPECT_EQ(store->getString("llm_provider"), QString("ollama"));

    fake.enqueue(ollama::streamResponse(ollama::streamLines({"hi"})));
    turn({user("hello")});
    EXPECT_EQ(fake.lastRequest().path, "/api/chat");
    EXPECT_TRUE(fake.lastRequest().header("Authorization").isEmpty());

    configure(/*native=*/true, QString("secret-token"));
    EXPECT_EQ(fake.lastRequest().header("Authorization"), "Bearer secret-token");
    fake.enqueue(ollama::streamResponse(ollama::streamLines({"hi"})));
    turn({user("hello")});
    EXPECT_EQ(fake.lastRequest().header("Authorization"), "Bearer secret-token");
}

TEST_F(Llm_OllamaPath, UnreachableServerFailsTheConfigurationAndKeepsTheChoice) {
    fake.enqueue("/api/tags", FakeResponse::json(Json{{"error", "not found"}}, 404));
    const std::string error =
        errorOf([&] { await(gw->initializeOllama(fake.baseUrl(), "llama3.1:latest", std::nullopt, false)); });
    EXPECT_NE(error.find("HTTP 404"), std::string::npos) << error;
    EXPECT_EQ(gw->provider(), LLMProvider::none);
    EXPECT_FALSE(gw->useNativeToolCall()) << "the switch is taken over first";
    EXPECT_NE(gw->providerPath(LLMProvider::ollama), nullptr) << "the new client replaced the old one at once";
    EXPECT_FALSE(norbrel::PreferencesStore::instance()->getString("ollama_url").has_value());
}

TEST_F(Llm_OllamaPath, GoldenChatRequest) {
    configure();
    const auto first = toolMessage("call_1", "read_file", R"({"path":"a.txt"})", "alpha");
    const auto second = message(ChatRole::tool, "Called tool: list_dir", " call_2 ")
                            .withToolResult(MCPToolResult({MCPContent::textBlock("b.txt")}));
    fake.enqueue(ollama::streamResponse(ollama::streamLines({"done"})));
    turn({systemMessage("Be brief."), user("Read a.txt"), assistant("Calling tools to read..."), first, second,
          assistant("Calling additional tools..."), assistant("Here it is.")},
         std::vector<MCPTool>{
             toolWithSchema("read_file",
                            Json::parse(R"({"type":"object","properties":{"path":{"type":"string","default":"x"}},
                                            "required":["path"],"additionalProperties":false})"),
                            QString("Reads a file")),
             toolWithSchema("list_dir", std::nullopt),
             toolWithSchema("tags", Json::parse(R"({"type":"array","items":{"type":"string","minLength":1}})"))},
         {}, 256);

    const QString r1 = norbrel::LLMService::_truncateLargeToolResults(first).trimmed();
    const QString r2 = norbrel::LLMService::_truncateLargeToolResults(second).trimmed();
    Json expected = Json::parse(R"({
      "model": "qwen3:8b",
      "messages": [
        {"role": "system", "content": "@system@"},
        {"role": "user", "content": "Read a.txt"},
        {"role": "assistant", "content": "", "tool_calls": [
          {"function": {"name": "read_file", "arguments": {"path": "a.txt"}}},
          {"function": {"name": "list_dir", "arguments": {}}}]},
        {"role": "tool", "content": "@t1@"},
        {"role": "tool", "content": "@t2@"},
        {"role": "assistant", "content": "Here it is."}
      ],
      "tools": [
        {"type": "function", "function": {"name": "read_file", "description": "Reads a file",
          "parameters": {"type": "object", "properties": {"path": {"type": "string"}}, "required": ["path"]}}},
        {"type": "function", "function": {"name": "list_dir", "description": "No description provided",
          "parameters": {"type": "string"}}},
        {"type": "function", "function": {"name": "tags", "description": "No description provided",
          "parameters": {"type": "array", "items": {"type": "string", "minLength": 1}}}}
      ],
      "options": {"temperature": 0.4, "num_predict": 256},
      "stream": true
    })");
    // The frame adds its tool-calling rules to the system message.
    expected["messages"][0]["content"] = fake.lastJson()["messages"][0]["content"];
    expected["messages"][3]["content"] = Json{
        {"tool", "read_file"},
        {"id", "call_1"},
        {"tool_executed", true},
        {"tool_result", r1.toStdString()}}.dump();
    expected["messages"][4]["content"] =
        Json{{"tool", "list_dir"}, {"id", "call_2"}, {"tool_executed", true}, {"tool_result", r2.toStdString()}}.dump();
    EXPECT_EQ(fake.lastBody().toStdString(), expected.dump());
    EXPECT_TRUE(fake.lastJson()["messages"][0]["content"].get<std::string>().starts_with("Be brief.\n\n###"));
}

TEST_F(Llm_OllamaPath, WithoutNativeToolCallingToolsStayOutAndCallsComeFromText) {
    configure(/*native=*/false);
    fake.enqueue(ollama::streamResponse(
        ollama::streamLines({"<tool_call>{\"name\": \"search\", \"arguments\": {\"q\": \"rain\"}}</tool_call>"})));
    const auto r = turn({user("hi")}, std::vector<MCPTool>{tool("search")});
    EXPECT_FALSE(fake.lastJson().contains("tools"));
    EXPECT_FALSE(fake.lastJson()["options"].contains("num_predict")) << "no limit given";
    ASSERT_EQ(r.toolCalls().size(), 1u);
    EXPECT_EQ(r.toolCalls()[0].name(), "search");
    EXPECT_EQ(r.toolCalls()[0].id(), std::nullopt);
}

TEST_F(Llm_OllamaPath, NdjsonWithAndWithoutDoneAtAnyCut) {
    configure();
    const ollama::Reply reply{"Grüße aus 🌧️ Berlin, heute"};
    for (const bool withDone : {true, false}) {
        for (int cut : {1, 5, 200}) {
            const std::string label = std::string(withDone ? "done" : "no done") + " cut " + std::to_string(cut);
            fake.enqueue(ollama::streamResponse(ollama::streamLines(reply, 4, withDone), Chunking::bytes(cut)));
            QStringList pieces;
            const auto r = turn({user("hi")}, std::nullopt, [&](const QString& t) { pieces << t; });
            EXPECT_EQ(r.content(), QString::fromStdString(reply.content)) << label;
            EXPECT_EQ(pieces.join(""), r.content()) << label;
            EXPECT_GT(pieces.size(), 1) << label;
            EXPECT_EQ(r.usage(), withDone ? LLMUsage(1, 1, 2) : LLMUsage::zero()) << label;
            EXPECT_EQ(r.finishReason(), withDone ? "DoneReason.stop" : "stop") << label;
        }
    }
    // A turn without a stream callback is streamed all the same.
    fake.enqueue(ollama::streamResponse(ollama::streamLines(reply, 4)));
    EXPECT_EQ(turn({user("hi")}).content(), QString::fromStdString(reply.content));
    EXPECT_EQ(fake.lastJson()["stream"], true);
}

TEST_F(Llm_OllamaPath, NativeToolCallsGetStableIdsThatStayUniqueInATurn) {
    configure();
    const Json args = {{"city", "Berlin"}};
    ollama::Reply reply;
    reply.toolCalls = {{"weather", args}, {"weather", args}, {"forecast", Json::object()}};
    std::vector<QByteArray> lines = ollama::streamLines(reply);
    // A call without arguments is dropped.
    lines.insert(
        lines.begin(),
        QByteArray::fromStdString(Json{
            {"message", {{"role", "assistant"}, {"content", ""}, {"tool_calls", {{{"function", {{"name", "x"}}}}}}}},
            {"done", false}}.dump()) +
            "\n");
    fake.enqueue(ollama::streamResponse(lines));
    const auto r = turn({user("hi")}, std::vector<MCPTool>{tool("weather"), tool("forecast")});
    ASSERT_EQ(r.toolCalls().size(), 3u);
    const QString id = OllamaPath::nativeCallId("weather", args);
    EXPECT_TRUE(id.startsWith("call_weather_"));
    EXPECT_EQ(r.toolCalls()[0].id(), id);
    EXPECT_EQ(r.toolCalls()[1].id(), id + "_2") << "identical calls must still be told apart";
    EXPECT_EQ(r.toolCalls()[2].id(), OllamaPath::nativeCallId("forecast", Json::object()));
    EXPECT_EQ(r.toolCalls()[0].arguments(), args);
    EXPECT_EQ(OllamaPath::nativeCallId("weather", args), id) << "stable for equal arguments";
    EXPECT_NE(OllamaPath::nativeCallId("weather", Json{{"city", "Bonn"}}), id);
}

TEST_F(Llm_OllamaPath, FailuresAreRaisedNeverAnsweredAsText) {
    configure();
    struct Case {
        const char* label;
        FakeResponse response;
        const char* expected;
    };
    FakeResponse dropped = ollama::streamResponse(ollama::streamLines({"partial answer"}, 3, false));
    dropped.dropConnection = true;
    dropped.pieces.push_back({"{\"message\":{\"content\":\"cut", 0});
    const std::vector<Case> cases = {
        {"model missing", ollama::errorResponse(404, "model \"qwen3:8b\" not found"), "HTTP 404"},
        {"error line mid-stream",
         ollama::streamResponse({"{\"message\":{\"role\":\"assistant\",\"content\":\"a\"},\"done\":false}\n",
                                 "{\"error\":\"out of memory\"}\n"}),
         "OllamaError: out of memory"},
        {"connection dropped mid-line", dropped, ""},
        {"line that is not JSON", ollama::streamResponse({"{\"message\":{\"content\":\"a\"}}\n", "<html>\n"}),
         "FormatException"},
    };
    for (const auto& c : cases) {
        fake.enqueue(c.response);
        const std::string error = errorOf([&] { turn({user("hi")}, std::nullopt, [](const QString&) {}); });
        EXPECT_EQ(error.rfind("Ollama generation failed: ", 0), 0u) << c.label << ": " << error;
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.label << ": " << error;
    }
}
