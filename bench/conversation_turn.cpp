// 200 model turns of a conversation with 60 tools through ChatService (system
// prompt, tool choice, streamed placeholder, usage, answer cleaning), next to
// 200 bare LLMService::generateChatCompletion calls with the same messages
// and tools on the same loopback provider, so the conversation's own cost
// per turn can be read off one run.
#include "norbrel/config/app_preferences_service.h"
#include "norbrel/mcp/multi_mcp_manager.h"
#include "norbrel/mcp/tool_source.h"
#include "norbrel/services/conversation/chat_service.h"
#include "norbrel/services/llm/llm_service.h"
#include "norbrel/services/llm/openai_client.h"
#include "norbrel/services/llm/openai_path.h"
#include "norbrel/services/llm/request_patch_client.h"
#include "norbrel/services/settings/location_service.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <cstdlib>

namespace {

// Both benchmarks loop this many times per iteration and count it as items, so their items per
// second compare turn for turn. With three iterations each run makes 600 timed turns.
constexpr int kTurns = 200;
constexpr int kTools = 60;

// Builds seven content chunks, a closing chunk and the end mark. Joined, the pieces read "Here is
// the answer you asked for.", 33 characters. Each event needs its blank line, since that is what
// ends an event in the stream format.
QByteArray answerBody() {
    QByteArray body;
    for (const char* piece : {"Here ", "is ", "the ", "answer ", "you ", "asked ", "for."})
        body += QByteArray(
                    "data: {\"id\":\"c\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,"
                    "\"delta\":{\"content\":\"") +
                piece + "\"},\"finish_reason\":null}]}\n\n";
    // The finish reason comes in a chunk of its own with an empty delta, so it adds no text to the
    // answer.
    body +=
        "data: {\"id\":\"c\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":{},"
        "\"finish_reason\":\"stop\"}]}\n\n";
    body += "data: [DONE]\n\n";
    return body;
}

// Supplies kTools tools that share one small schema. The canned answer contains no tool call, so
// callTool has only an empty result to give.
class ToolList : public norbrel::ToolSource {
public:
    ToolList() {
        for (int i = 0; i < kTools; ++i)
            _tools.emplace_back(QStringLiteral("tool_%1").arg(i), QStringLiteral("Does thing number %1").arg(i),
                                mcp_core::Json::parse(R"({"type":"object","properties":{"q":{"type":"string"}}})"));
    }
    std::vector<MCPTool> availableTools() const override { return _tools; }
    QCoro::Task<MCPToolResult> callTool(QString, Json) override {
        co_return MCPToolResult(std::vector<norbrel_api::MCPContent>{});
    }

private:
    std::vector<MCPTool> _tools;
};

// Shared fixture of both benchmarks. Members are destroyed in reverse order, so this struct lets
// go of the manager and the gateway before the server stops and the temporary folder is removed.
struct Setup {
    QTemporaryDir home;
    // The server's constructor blocks until it is listening, so the port is already known when the
    // body of Setup's constructor runs.
    bench_support::StreamServer server{answerBody()};
    std::shared_ptr<norbrel::LLMService> gateway = std::make_shared<norbrel::LLMService>();
    std::shared_ptr<norbrel::MultiMCPManager> manager = std::make_shared<norbrel::MultiMCPManager>();

    // The environment is changed first, so home and XDG lookups made from the preferences call
    // below onwards resolve inside the temporary folder.
    Setup() {
        ::setenv("HOME", home.path().toUtf8().constData(), 1);
        ::setenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8().constData(), 1);
        ::setenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8().constData(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/norbrel-bench-bus", 1);
        // The system picks the port anew on each run, so the address can't be a constant. The
        // client options and the patch client both get this same base.
        const QString base = QStringLiteral("http://127.0.0.1:%1/v1").arg(server.port());
        norbrel::OpenAIChatClientOptions options;
        options.apiKey = QStringLiteral("bench");
        options.baseUrl = base;
        auto patch = std::make_shared<norbrel::_MistralPatchClient>(mcp_core::HttpClient(), std::nullopt, std::nullopt,
                                                                    std::nullopt, false, QUrl(base));
        gateway->installProviderPath(
            norbrel::LLMProvider::openaiCompatible,
            std::make_shared<norbrel::OpenAICompatiblePath>(
                std::make_shared<norbrel::OpenAIChatClient>(std::move(options), std::move(patch))),
            QStringLiteral("local-model"));
        manager->registerClient({QStringLiteral("tools"), std::make_shared<ToolList>(), std::nullopt});
        // Without the user's consent every turn would end at the gateway's refusal, before any request.
        QCoro::waitFor(norbrel::AppPreferencesService::instance().setAiDataSharingConsent(true));
    }
};

// Built on the first call and then reused. That call has to come from inside a benchmark, when
// runBenchmarks has already created the application object the event loops need.
Setup& setup() {
    static Setup s;
    return s;
}

// waitFor needs a default-constructible result: the number of messages stands for it.
QCoro::Task<int> conversationTurns(std::shared_ptr<norbrel::ChatService> chat) {
    for (int turn = 0; turn < kTurns; ++turn) {
        // The reset sits inside the timed loop, so its cost is part of every turn measured.
        co_await chat->softResetConversation();
        const QString prompt = QStringLiteral("Please look up item %1").arg(turn);
        auto request = chat->sendMessage(prompt);
        co_await std::move(request);
    }
    co_return static_cast<int>(chat->messages().size());
}

// The parameters are taken by value so that they live in the coroutine's frame across each
// suspension.
QCoro::Task<int> bareTurns(std::shared_ptr<norbrel::LLMService> gateway, std::vector<norbrel::ChatMessage> messages,
                           std::optional<std::vector<norbrel::MCPTool>> tools) {
    int chars = 0;
    for (int turn = 0; turn < kTurns; ++turn) {
        // Made afresh each turn because the call below consumes it by move. The callback may hold
        // chars by reference, as the call is awaited before this frame ends.
        norbrel::ChatCompletionOptions options;
        options.availableTools = tools;
        options.onStreamChunk = [&chars](const QString& piece) { chars += static_cast<int>(piece.size()); };
        auto call = gateway->generateChatCompletion(messages, std::move(options));
        const auto response = co_await std::move(call);
        benchmark::DoNotOptimize(response.content());
    }
    co_return chars;
}

void BM_ConversationTurns(benchmark::State& state) {
    auto& s = setup();
    auto chat = norbrel::ChatService::create(s.gateway, std::make_shared<norbrel::LocationService>(), s.manager);
    for (auto _ : state) benchmark::DoNotOptimize(QCoro::waitFor(conversationTurns(chat)));
    chat->dispose();
    state.SetItemsProcessed(state.iterations() * kTurns);
}
BENCHMARK(BM_ConversationTurns)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BareGatewayTurns(benchmark::State& state) {
    auto& s = setup();
    // The messages and tools one conversation turn sends.
    auto chat = norbrel::ChatService::create(s.gateway, std::make_shared<norbrel::LocationService>(), s.manager);
    // One full turn, run before the timed loop, yields the messages that the bare calls repeat.
    QCoro::waitFor(chat->sendMessage(QStringLiteral("Please look up item 0")));
    std::vector<norbrel::ChatMessage> messages;
    // A system message goes to the front wherever it stood, and user messages keep their order.
    // Other roles are dropped, so the answer just received isn't sent back.
    for (const auto& m : chat->messages())
        if (m.role() == norbrel_api::ChatRole::system) messages.insert(messages.begin(), m);
        else if (m.role() == norbrel_api::ChatRole::user) messages.push_back(m);
    chat->dispose();
    std::optional<std::vector<norbrel::MCPTool>> tools = std::vector<norbrel::MCPTool>{
        norbrel::MultiMCPManager::mcpListToolsDef(), norbrel::MultiMCPManager::mcpCallToolDef()};
    for (auto _ : state) benchmark::DoNotOptimize(QCoro::waitFor(bareTurns(s.gateway, messages, tools)));
    state.SetItemsProcessed(state.iterations() * kTurns);
}
BENCHMARK(BM_BareGatewayTurns)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) { return bench_support::runBenchmarks(argc, argv); }
