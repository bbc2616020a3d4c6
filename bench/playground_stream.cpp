// A streamed conversation in the playground view: 100 turns, each a sent
// prompt and a Markdown reply (heading, prose, a table, code, a list) of 40
// chunks from an OpenAI-style stream on loopback, so 4,000 chunks over 200
// messages. Each chunk is sent once the controller holds the one before it,
// so every chunk is its own read, as from a model that writes slower than
// the window draws. The figure is the UI thread's CPU time per chunk while
// the replies stream (ui_us_per_chunk), from the first chunk of a reply
// until its bubble holds the whole text; the request and the end of each
// turn stay outside. Beside it, the same chunks appended to bare
// QTextDocuments, one per message, laid out after every chunk: the least
// any view of the conversation must do. The controller alone on the same
// stream shows how much of the figure is the stream and the turn rather
// than the view. The page runs with the agent inspector hidden and shown
// beside the conversation.
#include "widget_bench_main.h"
#include "mcp_ui/mcp_playground.h"

#include "mcp_ui_core/playground_controller.h"
#include "mcp_ui_core/services/model_pricing_service.h"
#include "mcp_ui_core/widgets/agent_inspector.h"
#include "mcp_ui_core/widgets/chat_bubble.h"
#include "mcp_ui_core/widgets/text_controller.h"

#include "tests/support/fake_llm_provider.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/ui_stall_meter.h"

#include "playground_storage.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMutex>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kTurns = 100;
constexpr int kChunksPerReply = 40;

// The reply of one turn, cut as a model streams it.
std::vector<std::string> replyChunks(int turn) {
    std::vector<std::string> out;
    const std::string t = std::to_string(turn);
    out.push_back("## Answer " + t + "\n\n");
    for (int i = 1; i < 20; ++i)
        out.push_back(i == 10 ? "**the important part** " : "word" + std::to_string(i) + " of the reply, ");
    out.push_back("\n\n| host | load |\n|---|---|\n");
    for (int i = 21; i < 26; ++i) out.push_back("| h" + std::to_string(i) + " | 0." + std::to_string(i) + " |\n");
    out.push_back("\n```cpp\n");
    for (int i = 27; i < 34; ++i) out.push_back("int x" + std::to_string(i) + " = " + t + ";\n");
    out.push_back("```\n\n");
    for (int i = 35; i < 40; ++i) out.push_back("- item " + std::to_string(i) + "\n");
    return out;
}

QString promptOf(int turn) { return QStringLiteral("Check host %1 and show the load").arg(turn); }

std::int64_t threadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Runs the event loop until `ready` holds; false after 60 s. The loop sleeps
// between events (processEvents with a time limit would poll and burn the
// UI thread's time it measures); the timer only wakes it for the deadline.
bool spinUntil(const std::function<bool()>& ready) {
    QDeadlineTimer deadline(60000);
    QTimer wake;
    wake.start(100);
    while (!ready()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// What every run shares: a home of its own, the model on loopback and a price
// catalogue on loopback that knows nothing, so no request leaves the machine.
struct Setup {
    QTemporaryDir home;
    test_support::FakeLlmProvider provider;
    test_support::LoopbackHttpServer catalogue;
    QMutex liveLock;
    std::shared_ptr<test_support::LiveBody> live; // the reply the next streamed request gets
    Setup() {
        qputenv("HOME", home.path().toUtf8());
        // A long conversation is summarised before a turn (an answer of its
        // own, not streamed); the turn's request gets the reply of the turn.
        provider.server().route("POST", provider.defaultPath(), [this](const test_support::RecordedRequest& r) {
            if (r.json().value("stream", false)) {
                QMutexLocker l(&liveLock);
                return test_support::FakeResponse::liveStream(live);
            }
            return test_support::openai::completionResponse({"Earlier the user asked about hosts and their load."});
        });
        catalogue.setFallback(
            [](const test_support::RecordedRequest&) { return test_support::FakeResponse::text("", 404); });
        const QString root = catalogue.baseUrl();
        mcp_ui_core::ModelPricingService::setSources([root] {
            return mcp_ui_core::ModelPricingService::Sources{root, QStringLiteral("deepinfra.test"), root};
        });
    }
    mcp_core::LlmConfig config() const {
        mcp_core::LlmConfig::Fields f;
        f.provider = mcp_core::LlmProvider::openaiCompatible;
        f.model = QStringLiteral("fake-model");
        f.baseUrl = provider.url("/v1");
        f.useStreaming = true;
        return mcp_core::LlmConfig(f);
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

struct Totals {
    std::int64_t cpuNs = 0;
    std::int64_t wallNs = 0;
};

// Runs the turns; `send` starts one turn with its prompt, `sent` tells
// when the turn's start is shown (the prompt and the reply's place) and
// `shown` when the reply's whole text is where it is shown. Only the
// streaming of the replies is timed (the benchmark's timer as well).
bool streamConversation(benchmark::State& state, int turns, mcp_ui_core::PlaygroundController& c,
                        const std::function<void(const QString&)>& send,
                        const std::function<bool(const QString&)>& sent,
                        const std::function<bool(const QString&)>& shown, Totals& totals) {
    auto& s = setup();
    int notified = 0;
    int checked = 0;
    const auto listener = c.addListener([&notified] { ++notified; });
    const auto leave = qScopeGuard([&] { c.removeListener(listener); });
    for (int turn = 0; turn < turns; ++turn) {
        auto live = std::make_shared<test_support::LiveBody>();
        {
            QMutexLocker l(&s.liveLock);
            s.live = live;
        }
        send(promptOf(turn));
        if (!spinUntil([&] { return c.isGenerating() && live->isOpen() && sent(promptOf(turn)); })) {
            state.SkipWithError("the turn did not start");
            return false;
        }
        // And the paints of the turn's start.
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        const auto chunks = replyChunks(turn);
        std::vector<mcp_core::Json> json;
        for (const auto& chunk : chunks) json.push_back(test_support::openai::textChunk(chunk));
        const auto events = test_support::openai::sseEvents(json, false);
        QString full;
        state.ResumeTiming();
        QElapsedTimer wall;
        wall.start();
        const std::int64_t cpu = threadCpuNs();
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            full += QString::fromStdString(chunks[i]);
            live->push(events[i]);
            const qsizetype expected = full.size();
            // The conversation is read in place, and only after a
            // notification, so the wait adds little of its own to the UI
            // thread's time (a copy of 200 messages a chunk cost more than
            // the controller's own work).
            if (!spinUntil([&] {
                    if (notified == checked) return false;
                    checked = notified;
                    const auto& messages = c.conversation();
                    return !messages.empty() && messages.back().content().size() >= expected;
                })) {
                // What the conversation holds instead (an error turn names its cause).
                const auto messages = c.messages();
                qWarning("chunk %d of turn %d missing; the last message: %s", static_cast<int>(i), turn,
                         messages.empty() ? "none" : qPrintable(messages.back().content().left(300)));
                state.SkipWithError("a chunk did not arrive");
                return false;
            }
        }
        if (!spinUntil([&] { return shown(full); })) {
            state.SkipWithError("the reply was not shown whole");
            return false;
        }
        // The paints the last change asked for.
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        totals.cpuNs += threadCpuNs() - cpu;
        totals.wallNs += wall.nsecsElapsed();
        state.PauseTiming();
        live->close();
        if (!spinUntil([&] { return !c.isGenerating(); })) {
            state.SkipWithError("the turn did not end");
            return false;
        }
    }
    if (c.messages().size() != static_cast<std::size_t>(2 * turns)) {
        state.SkipWithError("the conversation does not hold two messages a turn");
        return false;
    }
    return true;
}

void report(benchmark::State& state, int turns, const Totals& totals) {
    const double chunks = static_cast<double>(state.iterations()) * turns * kChunksPerReply;
    state.counters["ui_us_per_chunk"] = static_cast<double>(totals.cpuNs) / chunks / 1000.0;
    state.counters["wall_us_per_chunk"] = static_cast<double>(totals.wallNs) / chunks / 1000.0;
    state.SetItemsProcessed(static_cast<std::int64_t>(chunks));
}

// Argument 0: the turns; argument 1: the agent inspector shown beside the
// conversation (as a wide page opens) or hidden.
void BM_PlaygroundViewStream(benchmark::State& state) {
    auto& s = setup();
    const int turns = static_cast<int>(state.range(0));
    const bool inspector = state.range(1) != 0;
    Totals totals;
    double longestStallMs = 0;
    int bubbleBuilds = 0;
    int updates = 0;
    for (auto _ : state) {
        state.PauseTiming();
        mcp_ui_core::PlaygroundController c(mcp_core::McpLocalToolList{}, s.config(),
                                            std::make_shared<bench_support::NoPlaygroundStorage>());
        c.setIsInspectorVisible(inspector);
        mcp_ui::McpPlayground view(c, mcp_core::McpLocalToolList{}, nullptr, nullptr, nullptr);
        view.resize(1280, 800);
        view.show();
        if (!spinUntil([&] { return !c.isLoading(); })) {
            state.SkipWithError("the controller did not load");
            return;
        }
        test_support::UiStallMeter meter;
        meter.start();
        const bool done = streamConversation(
            state, turns, c,
            [&](const QString& prompt) {
                view.inputController().setText(prompt);
                view.sendButton()->click();
            },
            // The page drew the sent turn (and the inspector logged its
            // prompt) before the first chunk comes: a model takes longer to
            // its first words than the page to follow the send.
            [&](const QString& prompt) {
                const auto bubbles = view.bubbles();
                const auto& messages = c.conversation();
                if (bubbles.empty() || bubbles.size() != messages.size() ||
                    bubbles.back()->message().id() != messages.back().id())
                    return false;
                const auto* panel = view.findChild<mcp_ui_core::AgentInspector*>();
                return !panel || (!panel->model().logs.empty() && panel->model().logs.back().summary.contains(prompt));
            },
            [&](const QString& full) {
                const auto bubbles = view.bubbles();
                return !bubbles.empty() && bubbles.back()->message().content() == full;
            },
            totals);
        meter.stop();
        if (!done) return;
        longestStallMs = std::max(longestStallMs, static_cast<double>(meter.longestStall().count()));
        for (auto* bubble : view.bubbles()) bubbleBuilds += bubble->buildCount();
        updates += view.updateCount();
        state.ResumeTiming();
    }
    report(state, turns, totals);
    state.counters["longest_stall_ms"] = longestStallMs;
    state.counters["bubble_builds"] = static_cast<double>(bubbleBuilds) / static_cast<double>(state.iterations());
    // How often the page followed the controller, per turn: the chunks of a
    // frame are drawn together.
    state.counters["updates_per_turn"] =
        static_cast<double>(updates) / static_cast<double>(state.iterations()) / static_cast<double>(turns);
}
// The whole conversation, with the inspector hidden and shown; the first ten
// turns alone beside each show whether a chunk costs more in a longer one.
BENCHMARK(BM_PlaygroundViewStream)
    ->ArgNames({"turns", "inspector"})
    ->Args({10, 0})
    ->Args({kTurns, 0})
    ->Args({10, 1})
    ->Args({kTurns, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The same turns with no view: the stream, its parsing and the controller.
void BM_ControllerAloneStream4000(benchmark::State& state) {
    auto& s = setup();
    Totals totals;
    for (auto _ : state) {
        state.PauseTiming();
        mcp_ui_core::PlaygroundController c(mcp_core::McpLocalToolList{}, s.config(),
                                            std::make_shared<bench_support::NoPlaygroundStorage>());
        if (!spinUntil([&] { return !c.isLoading(); })) {
            state.SkipWithError("the controller did not load");
            return;
        }
        std::vector<QCoro::Task<void>> turns;
        const bool done = streamConversation(
            state, kTurns, c, [&](const QString& prompt) { turns.push_back(c.sendMessage(prompt)); },
            [](const QString&) { return true; },
            [&](const QString& full) { return c.conversation().back().content() == full; }, totals);
        if (!done) return;
        state.ResumeTiming();
    }
    report(state, kTurns, totals);
}
BENCHMARK(BM_ControllerAloneStream4000)->Unit(benchmark::kMillisecond)->Iterations(2);

// Baseline: the same prompts and chunks appended to bare QTextDocuments, one
// per message, each laid out after every chunk.
void BM_BareTextDocumentStream4000(benchmark::State& state) {
    std::vector<std::vector<QString>> replies;
    for (int turn = 0; turn < kTurns; ++turn) {
        std::vector<QString> chunks;
        for (const auto& chunk : replyChunks(turn)) chunks.push_back(QString::fromStdString(chunk));
        replies.push_back(std::move(chunks));
    }
    Totals totals;
    for (auto _ : state) {
        QElapsedTimer wall;
        wall.start();
        const std::int64_t cpu = threadCpuNs();
        std::vector<std::unique_ptr<QTextDocument>> docs;
        for (int turn = 0; turn < kTurns; ++turn) {
            auto prompt = std::make_unique<QTextDocument>();
            prompt->setTextWidth(800);
            prompt->setPlainText(promptOf(turn));
            benchmark::DoNotOptimize(prompt->size());
            docs.push_back(std::move(prompt));
            auto reply = std::make_unique<QTextDocument>();
            reply->setTextWidth(800);
            QTextCursor cursor(reply.get());
            for (const QString& chunk : replies[static_cast<std::size_t>(turn)]) {
                cursor.movePosition(QTextCursor::End);
                cursor.insertText(chunk);
                benchmark::DoNotOptimize(reply->size());
            }
            docs.push_back(std::move(reply));
        }
        totals.cpuNs += threadCpuNs() - cpu;
        totals.wallNs += wall.nsecsElapsed();
    }
    report(state, kTurns, totals);
}
BENCHMARK(BM_BareTextDocumentStream4000)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char** argv) { return bench_support::runWidgetBenchmarks(argc, argv); }
