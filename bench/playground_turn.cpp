// One playground turn with one echo call through the controller (system
// prompt, tool offer, message preparation, approval rules, the call through
// the tool manager to the reference server over stdio, the answer), next to
// the same two provider requests made directly through the gateway and the
// same echo call made directly through the stdio client, so the turn's own
// cost can be read off one run.
#include "mcp_ui_core/playground_controller.h"

#include "mcp_core/llm/llm_service.h"
#include "mcp_core/mcp/local_mcp_client.h"

#include "bench_support.h"
#include "playground_storage.h"

#include <benchmark/benchmark.h>

#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

namespace {

constexpr int kTurns = 20;

// Chat completions on loopback: a request that already carries a tool result
// gets the final answer, any other one a call of echo.
class ScriptedProvider {
public:
    ScriptedProvider() {
        _thread.start();
        auto* starter = new QObject;
        starter->moveToThread(&_thread);
        QMetaObject::invokeMethod(
            starter,
            [this, starter] {
                _server = new QTcpServer;
                QObject::connect(_server, &QTcpServer::newConnection, _server, [this] {
                    while (QTcpSocket* s = _server->nextPendingConnection()) serve(s);
                });
                _server->listen(QHostAddress::LocalHost);
                _port = _server->serverPort();
                delete starter;
            },
            Qt::BlockingQueuedConnection);
    }
    ~ScriptedProvider() {
        QMetaObject::invokeMethod(
            _server, [this] { delete _server; }, Qt::BlockingQueuedConnection);
        _thread.quit();
        _thread.wait();
    }
    quint16 port() const { return _port; }

private:
    static void serve(QTcpSocket* s) {
        auto* seen = new QByteArray;
        QObject::connect(s, &QTcpSocket::readyRead, s, [s, seen] {
            *seen += s->readAll();
            const qsizetype headEnd = seen->indexOf("\r\n\r\n");
            if (headEnd < 0) return;
            qsizetype length = 0;
            for (const QByteArray& line : seen->left(headEnd).split('\n'))
                if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
            if (seen->size() < headEnd + 4 + length) return;
            const bool answered = seen->contains("\"role\":\"tool\"");
            seen->clear();
            const QByteArray body =
                answered ? QByteArray(R"({"id":"a","object":"chat.completion","model":"m","choices":[{"index":0,)"
                                      R"("message":{"role":"assistant","content":"The server echoed."},)"
                                      R"("finish_reason":"stop"}]})")
                         : QByteArray(R"({"id":"c","object":"chat.completion","model":"m","choices":[{"index":0,)"
                                      R"("message":{"role":"assistant","content":null,"tool_calls":[{"id":"call_1",)"
                                      R"("type":"function","function":{"name":"echo","arguments":)"
                                      R"("{\"message\":\"ping\"}"}}]},"finish_reason":"tool_calls"}]})");
            s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                     QByteArray::number(body.size()) + "\r\n\r\n" + body);
        });
        QObject::connect(s, &QTcpSocket::disconnected, s, [s, seen] {
            delete seen;
            s->deleteLater();
        });
    }

    QThread _thread;
    QTcpServer* _server = nullptr;
    quint16 _port = 0;
};

mcp_core::McpServerConfig everything() {
    mcp_core::McpServerConfig::Fields f;
    f.id = QStringLiteral("everything");
    f.name = QStringLiteral("Everything");
    f.isLocal = true;
    f.customLaunchCommand = QStringLiteral("node \"") + bench_support::everythingEntry() + QStringLiteral("\" stdio");
    return mcp_core::McpServerConfig(f);
}

mcp_core::LlmConfig model(quint16 port) {
    mcp_core::LlmConfig::Fields f;
    f.provider = mcp_core::LlmProvider::openaiCompatible;
    f.model = QStringLiteral("local-model");
    f.baseUrl = QStringLiteral("http://127.0.0.1:%1/v1").arg(port);
    return mcp_core::LlmConfig(f);
}

struct Setup {
    QTemporaryDir home;
    ScriptedProvider provider;
    Setup() { qputenv("HOME", home.path().toUtf8()); }
};

Setup& setup() {
    static Setup s;
    return s;
}

bool everythingMissing(benchmark::State& state) {
    if (QFileInfo::exists(bench_support::everythingEntry())) return false;
    state.SkipWithError("server-everything is not installed (scripts/deps)");
    return true;
}

QCoro::Task<int> controllerTurns(mcp_ui_core::PlaygroundController* c) {
    int answered = 0;
    for (int i = 0; i < kTurns; ++i) {
        c->clearChat();
        auto turn = c->sendMessage(QStringLiteral("Echo ping"));
        co_await std::move(turn);
        answered += c->messages().back().content() == QStringLiteral("The server echoed.");
    }
    co_return answered;
}

void BM_PlaygroundTurnWithEcho(benchmark::State& state) {
    if (everythingMissing(state)) return;
    auto& s = setup();
    auto c = std::make_unique<mcp_ui_core::PlaygroundController>(
        mcp_core::McpLocalToolList{}, model(s.provider.port()), std::make_shared<bench_support::NoPlaygroundStorage>());
    while (c->isLoading()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoro::waitFor(c->addServer(everything()));
    c->toolPermissions().setAutoApproved(mcp_core::ToolRiskLevel::write, true); // in memory only
    for (auto _ : state)
        if (QCoro::waitFor(controllerTurns(c.get())) != kTurns) state.SkipWithError("a turn did not finish");
    c->dispose();
    state.SetItemsProcessed(state.iterations() * kTurns);
}
BENCHMARK(BM_PlaygroundTurnWithEcho)->Unit(benchmark::kMillisecond)->Iterations(3);

QCoro::Task<int> directTurns(mcp_core::LlmConfig config, std::shared_ptr<mcp_core::LocalMCPClient> client) {
    int answered = 0;
    const std::vector<mcp_core::MCPTool> tools = client->availableTools();
    for (int i = 0; i < kTurns; ++i) {
        std::vector<mcp_core::ChatMessage> messages{mcp_core::ChatMessage::user(QStringLiteral("Echo ping"))};
        auto first = mcp_core::LLMService::generate(config, messages, tools, QStringLiteral("You are an agent."));
        const mcp_core::LLMResponse call = co_await std::move(first);
        const auto& toolCall = call.toolCalls().at(0);
        auto echo = client->callTool(toolCall.name(), toolCall.arguments());
        const mcp_core::MCPToolResult result = co_await std::move(echo);
        messages.emplace_back(toolCall.id(), QStringLiteral("Calling tool: echo"), mcp_core::ChatRole::assistant,
                              mcp_core::DateTime::now(), mcp_core::MessageType::toolCall, toolCall.name(),
                              toolCall.arguments());
        messages.emplace_back(toolCall.id(), result.text(), mcp_core::ChatRole::tool, mcp_core::DateTime::now(),
                              mcp_core::MessageType::toolResponse, toolCall.name());
        auto second = mcp_core::LLMService::generate(config, messages, tools, QStringLiteral("You are an agent."));
        const mcp_core::LLMResponse answer = co_await std::move(second);
        answered += answer.content() == QStringLiteral("The server echoed.");
    }
    co_return answered;
}

void BM_DirectGatewayAndStdioClient(benchmark::State& state) {
    if (everythingMissing(state)) return;
    auto& s = setup();
    auto client = std::make_shared<mcp_core::LocalMCPClient>(everything());
    QCoro::waitFor(client->connect());
    for (auto _ : state)
        if (QCoro::waitFor(directTurns(model(s.provider.port()), client)) != kTurns)
            state.SkipWithError("a turn did not finish");
    QCoro::waitFor(client->disconnect());
    state.SetItemsProcessed(state.iterations() * kTurns);
}
BENCHMARK(BM_DirectGatewayAndStdioClient)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) { return bench_support::runBenchmarks(argc, argv); }
