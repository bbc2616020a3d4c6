// Loading in both on-device adapters over scripted engines: the library's
// ladder of attempts, the application's single attempt, and loads that
// arrive while another is pending.
#include "mcp_core/utils/error_text.h"
#include "mcp_ui_embedded/embedded_llm_adapter.h"
#include "norbrel/services/embedded_llm/embedded_llm_adapter.h"
#include "tests/norbrel/services/embedded_llm/fake_engine.h"
#include "tests/support/coro.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <QTest>

#include <optional>
#include <utility>
#include <vector>

namespace {

using mcp_ui_embedded::ComputeDevice;
using mcp_ui_embedded::GpuSplit;
using ondevice_test::FakeBackend;
using test_support::await;

using Attempts = std::vector<std::pair<int, int>>;

// Reduces the recorded loads to (context size, GPU layers) pairs in call order, so a whole ladder
// can be compared in one expectation.
Attempts attemptsOf(const FakeBackend& backend) {
    Attempts out;
    for (const auto& l : backend.script->loads) out.emplace_back(l.contextSize, l.gpuLayers);
    return out;
}

// Runs the task to its end and gives the error text, or an empty string when nothing was thrown.
// The tests below read an empty result as a successful load.
QString failureOf(QCoro::Task<void>&& task) {
    try {
        await(std::move(task));
    } catch (const std::exception& e) {
        return mcp_core::errorText(e);
    }
    return {};
}

// The message carries the size of the attempt that failed, so the error a caller sees tells which
// attempt came last: 1024 after a full ladder, 4096 after the application's single attempt.
QString contextFailure(const mcp_ui_embedded::LoadSettings& s) {
    return QStringLiteral("Failed to create context (n_ctx %1)").arg(s.contextSize);
}

// For each row, checks the attempts made, the error that reaches the caller, the log line and the
// state left behind. The context sizes tried are the requested one, its half, then 1024.
TEST(OnDevice_LibraryLadder, StepsDownAsTheFailuresDemand) {
    struct Case {
        int context;
        int gpu;
        std::function<QString(const mcp_ui_embedded::LoadSettings&)> failure;
        Attempts attempts;
        QString error; // the caller's error; empty: loaded
        bool gpuLine;
    };
    // Separates the two kinds of step. With 32 layers the failure is about device memory, so the
    // context stays at 4096 and the layers drop to 0. From there the failure is about the context,
    // so the size shrinks.
    auto gpuThenContext = [](const mcp_ui_embedded::LoadSettings& s) {
        return s.gpuLayers > 0 ? QStringLiteral("out of device memory") : contextFailure(s);
    };
    // An empty string lets the scripted load succeed, so this ladder fails at 4096 and 2048 and
    // ends loaded at 1024.
    auto onlyAt1024 = [](const mcp_ui_embedded::LoadSettings& s) {
        return s.contextSize == 1024 ? QString() : contextFailure(s);
    };
    // A failure about neither memory nor context must end the ladder at once, since a smaller
    // context would not help to find a file.
    auto otherFailure = [](const mcp_ui_embedded::LoadSettings&) { return QStringLiteral("Model file not found: m"); };
    // The middle step is half the request, not a repeated halving: 32768 goes to 16384 and then
    // straight to 1024. Half of 2048 is 1024 already, so that size is tried once, and half of 1500
    // would be 750, below the floor, so 1024 follows directly. A request of 1024 has nowhere to
    // go. With -1 layers a context failure leaves the layer count as it is.
    const std::vector<Case> cases = {
        {4096,
         0,
         contextFailure,
         {{4096, 0}, {2048, 0}, {1024, 0}},
         "Exception: Failed to create context (n_ctx 1024)",
         false},
        {4096,
         32,
         gpuThenContext,
         {{4096, 32}, {4096, 0}, {2048, 0}, {1024, 0}},
         "Exception: Failed to create context (n_ctx 1024)",
         true},
        {32768,
         0,
         contextFailure,
         {{32768, 0}, {16384, 0}, {1024, 0}},
         "Exception: Failed to create context (n_ctx 1024)",
         false},
        {3000,
         0,
         contextFailure,
         {{3000, 0}, {1500, 0}, {1024, 0}},
         "Exception: Failed to create context (n_ctx 1024)",
         false},
        {2048, 0, contextFailure, {{2048, 0}, {1024, 0}}, "Exception: Failed to create context (n_ctx 1024)", false},
        {1500, 0, contextFailure, {{1500, 0}, {1024, 0}}, "Exception: Failed to create context (n_ctx 1024)", false},
        {1024, 0, contextFailure, {{1024, 0}}, "Exception: Failed to create context (n_ctx 1024)", false},
        {4096, 0, onlyAt1024, {{4096, 0}, {2048, 0}, {1024, 0}}, "", false},
        {4096, 0, otherFailure, {{4096, 0}}, "Exception: Model file not found: m", false},
        {4096,
         -1,
         contextFailure,
         {{4096, -1}, {2048, -1}, {1024, -1}},
         "Exception: Failed to create context (n_ctx 1024)",
         false},
    };
    for (const auto& c : cases) {
        // A new backend per row keeps the recorded loads of one row out of the next.
        auto backend = std::make_shared<FakeBackend>();
        backend->script->loadFailure = c.failure;
        mcp_ui_embedded::EmbeddedLlmAdapter adapter(backend);
        // The capture has to exist before the load starts, or the retry line would be missed.
        test_support::LogCapture logs;
        const QString error = failureOf(adapter.initialize("/models/m.gguf", c.context, c.gpu, {}));
        const std::string row = std::to_string(c.context) + "/" + std::to_string(c.gpu);
        EXPECT_EQ(error, c.error) << row;
        EXPECT_EQ(attemptsOf(*backend), c.attempts) << row;
        for (const auto& l : backend->script->loads) {
            // Zero layers select the CPU explicitly. Other values, -1 included, leave the device
            // automatic, so the device changes within one ladder when the layers drop to 0.
            EXPECT_EQ(l.device, l.gpuLayers == 0 ? ComputeDevice::cpu : ComputeDevice::automatic) << row;
            EXPECT_EQ(l.split, GpuSplit::none) << row;
        }
        const QString line =
            "[EmbeddedLlmAdapter] GPU allocation failed (Exception: out of device memory). Retrying on CPU...";
        // The whole line is matched and counted. The row with 32 layers makes four attempts but
        // leaves the GPU once, so it logs the line once.
        EXPECT_EQ(logs.lines().count(line), c.gpuLine ? 1 : 0) << row << logs.lines().join('\n').toStdString();
        // After a failed ladder the adapter must report neither a loaded model nor a path. After a
        // success at a smaller context it reports the path as usual.
        EXPECT_EQ(adapter.isLoaded(), error.isEmpty()) << row;
        EXPECT_EQ(adapter.currentModelPath(), error.isEmpty() ? std::optional<QString>("/models/m.gguf") : std::nullopt)
            << row;
    }
}

// Walks one adapter through a failed load, a good one, a change of file, a dispose and a reload.
// The counters add up over these steps, so their order matters.
TEST(OnDevice_ApplicationLoad, OneAttemptWithTheRequestedSettingsAndTheEngineDroppedOnFailure) {
    auto backend = std::make_shared<FakeBackend>();
    backend->script->loadFailure = contextFailure;
    norbrel::EmbeddedLlmAdapter adapter(backend);
    std::vector<double> progress;
    EXPECT_EQ(failureOf(adapter.initialize("/models/m.gguf", 4096, 12, [&](double f) { progress.push_back(f); })),
              "Exception: Failed to create context (n_ctx 4096)");
    EXPECT_EQ(attemptsOf(*backend), (Attempts{{4096, 12}}));
    EXPECT_EQ(backend->script->loads[0].device, ComputeDevice::automatic);
    // The application asks for a split by layer, where the library's attempts above ask for none.
    EXPECT_EQ(backend->script->loads[0].split, GpuSplit::byLayer);
    // 0.0 is reported before the engine fails, and 1.0 is kept for a load that succeeded.
    EXPECT_EQ(progress, std::vector<double>{0.0});
    EXPECT_FALSE(adapter.isLoaded());
    EXPECT_EQ(adapter.loadedModelPath(), "");

    // The next load makes a new engine; the seam's call loads 4096 tokens.
    backend->script->loadFailure = [](const mcp_ui_embedded::LoadSettings&) { return QString(); };
    progress.clear();
    // In this overload the second argument is the number of GPU layers, not the context size as in
    // the call above, hence the pair {4096, 3}.
    await(adapter.initialize(QStringLiteral("/models/m.gguf"), 3, [&](double f) { progress.push_back(f); }));
    EXPECT_EQ(backend->script->enginesMade, 2);
    EXPECT_EQ(attemptsOf(*backend).back(), (std::pair<int, int>{4096, 3}));
    EXPECT_EQ(progress, (std::vector<double>{0.0, 1.0}));
    EXPECT_TRUE(adapter.isLoaded());

    // Loading another file unloads the first; dispose drops the engine.
    await(adapter.initialize("/models/other.gguf"));
    EXPECT_EQ(backend->script->unloads, 1);
    EXPECT_EQ(adapter.loadedModelPath(), "/models/other.gguf");
    await(adapter.dispose());
    EXPECT_FALSE(adapter.isLoaded());
    EXPECT_EQ(adapter.currentModelPath(), std::nullopt);
    await(adapter.initialize("/models/m.gguf"));
    // The count was 2 before the switch to the other file and is 3 now: the switch reused its
    // engine, and the load after dispose needed a new one.
    EXPECT_EQ(backend->script->enginesMade, 3);
}

// Starts a load and keeps it running on the event loop.
struct PendingLoad {
    // Empty while the load runs and also after it succeeded, so it says something only together
    // with done.
    std::optional<QString> error;
    bool done = false;
    std::vector<double> progress;
    QCoro::Task<void> task;
};

// A QCoro task starts running when it is called, so the adapter has seen the request by the time
// this returns. That makes the order of the calls in a test the order of arrival.
template <class Adapter>
std::shared_ptr<PendingLoad> startLoad(Adapter& adapter, const QString& path) {
    auto p = std::make_shared<PendingLoad>();
    // The state comes in as parameters because a coroutine keeps its parameters in its own frame.
    // Captures would live in the lambda, which is gone once this function returns while the load
    // may still be pending.
    auto run = [](std::shared_ptr<PendingLoad> p, QCoro::Task<void> load) -> QCoro::Task<void> {
        try {
            co_await std::move(load);
        } catch (const std::exception& e) {
            p->error = mcp_core::errorText(e);
        }
        p->done = true;
    };
    auto progress = [p](double f) { p->progress.push_back(f); };
    p->task = run(p, adapter.initialize(path, 4096, 0, progress));
    return p;
}

// Runs the same three scenarios on either adapter. They differ in one rule: after a failed load, a
// waiter for the same file gets the same error in the application and loads for itself in the
// library.
template <class Adapter>
void pendingLoadCases(bool waiterSharesTheError) {
    const char* copy = waiterSharesTheError ? "application" : "library";
    {
        // A second caller for the same file waits and loads nothing itself.
        auto backend = std::make_shared<FakeBackend>();
        // Held loads stay pending until releaseLoad, which is what lets the second caller arrive
        // while the first is still loading.
        backend->script->holdLoads = true;
        Adapter adapter(backend);
        auto first = startLoad(adapter, "/m/a.gguf");
        auto second = startLoad(adapter, "/m/a.gguf");
        EXPECT_FALSE(second->done) << copy;
        // One release has to finish both callers, as the waiter made no load of its own that could
        // be released.
        backend->script->releaseLoad();
        EXPECT_TRUE(first->done && second->done) << copy;
        EXPECT_EQ(first->error, std::nullopt) << copy;
        EXPECT_EQ(second->error, std::nullopt) << copy;
        EXPECT_EQ(backend->script->loads.size(), 1u) << copy;
        EXPECT_TRUE(second->progress.empty()) << copy;
    }
    {
        // The pending load fails.
        auto backend = std::make_shared<FakeBackend>();
        backend->script->holdLoads = true;
        int calls = 0;
        // The first attempt fails and later ones succeed, so a waiter that loads for itself ends
        // without an error. The text is not a context failure, so the library's ladder does not
        // use up the second call.
        backend->script->loadFailure = [&calls](const mcp_ui_embedded::LoadSettings&) {
            return ++calls == 1 ? QStringLiteral("disk on fire") : QString();
        };
        Adapter adapter(backend);
        auto first = startLoad(adapter, "/m/a.gguf");
        auto second = startLoad(adapter, "/m/a.gguf");
        backend->script->releaseLoad();
        EXPECT_EQ(first->error, "Exception: disk on fire") << copy;
        if (waiterSharesTheError) {
            EXPECT_TRUE(second->done) << copy;
            EXPECT_EQ(second->error, "Exception: disk on fire") << copy;
            EXPECT_EQ(backend->script->loads.size(), 1u) << copy;
        } else {
            // An assertion rather than an expectation, because the release below needs a held load
            // to act on.
            ASSERT_EQ(backend->script->heldLoads.size(), 1u) << copy << ": the waiter loads on its own";
            backend->script->releaseLoad();
            EXPECT_TRUE(second->done) << copy;
            EXPECT_EQ(second->error, std::nullopt) << copy;
            EXPECT_EQ(backend->script->loads.size(), 2u) << copy;
        }
    }
    {
        // Three callers for two files load in the order they came.
        auto backend = std::make_shared<FakeBackend>();
        backend->script->holdLoads = true;
        Adapter adapter(backend);
        auto a = startLoad(adapter, "/m/a.gguf");
        auto b = startLoad(adapter, "/m/b.gguf");
        auto c = startLoad(adapter, "/m/a.gguf");
        // A release lets the next waiter start its load, which is then held in turn. The bound of
        // 3 keeps the test finite, and the emptiness check ends it early if fewer loads were made.
        for (int i = 0; i < 3 && !backend->script->heldLoads.empty(); ++i) backend->script->releaseLoad();
        EXPECT_TRUE(a->done && b->done && c->done) << copy;
        std::vector<QString> order;
        for (const auto& l : backend->script->loads) order.push_back(l.modelPath);
        // The third caller wants the file that was loading when it arrived, but b came before it.
        // It is not merged with the first load, so a is loaded again after b.
        EXPECT_EQ(order, (std::vector<QString>{"/m/a.gguf", "/m/b.gguf", "/m/a.gguf"})) << copy;
        EXPECT_EQ(adapter.currentModelPath(), std::optional<QString>("/m/a.gguf")) << copy;
    }
}

TEST(OnDevice_PendingLoads, BothCopiesServeWaitersInArrivalOrder) {
    pendingLoadCases<norbrel::EmbeddedLlmAdapter>(true);
    pendingLoadCases<mcp_ui_embedded::EmbeddedLlmAdapter>(false);
}

TEST(OnDevice_PendingLoads, ACancelledWaiterLeavesTheQueueAndItsFileIsNeverLoaded) {
    auto backend = std::make_shared<FakeBackend>();
    backend->script->holdLoads = true;
    norbrel::EmbeddedLlmAdapter adapter(backend);
    auto first = startLoad(adapter, "/m/a.gguf");
    mcp_core::CancelToken cancel;
    auto dropped = std::make_shared<PendingLoad>();
    // The same wrapper as in startLoad, written out because this load also takes a cancel token.
    dropped->task = [](std::shared_ptr<PendingLoad> p, QCoro::Task<void> load) -> QCoro::Task<void> {
        try {
            co_await std::move(load);
        } catch (const std::exception& e) {
            p->error = mcp_core::errorText(e);
        }
        p->done = true;
    }(dropped, adapter.initialize("/m/b.gguf", 4096, 0, {}, cancel));
    auto last = startLoad(adapter, "/m/c.gguf");

    // Dropped while the first load still runs, not when its turn would come.
    cancel.cancel();
    // The wait runs the event loop until the cancellation has reached the waiter. The first load
    // is still held meanwhile, so nothing but the cancel can have ended it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dropped->done; }, 5000));
    EXPECT_FALSE(first->done);
    EXPECT_EQ(dropped->error, "CancelledException: Model load cancelled");

    backend->script->releaseLoad();
    ASSERT_TRUE(first->done);
    // The turn must pass from a to c. If the cancelled waiter still held its place, no load would
    // be waiting here.
    ASSERT_EQ(backend->script->heldLoads.size(), 1u) << "the next waiter takes the turn";
    backend->script->releaseLoad();
    EXPECT_TRUE(last->done);
    EXPECT_EQ(last->error, std::nullopt);
    std::vector<QString> order;
    for (const auto& l : backend->script->loads) order.push_back(l.modelPath);
    EXPECT_EQ(order, (std::vector<QString>{"/m/a.gguf", "/m/c.gguf"}));
    EXPECT_EQ(adapter.loadedModelPath(), "/m/c.gguf");
    EXPECT_TRUE(dropped->progress.empty());
}

// The second call finds the same path loaded and returns without going to the engine, so one load
// is recorded and the callback stays silent.
TEST(OnDevice_PendingLoads, ALoadedFileReturnsAtOnceWithoutProgress) {
    auto backend = std::make_shared<FakeBackend>();
    mcp_ui_embedded::EmbeddedLlmAdapter adapter(backend);
    await(adapter.initialize("/m/a.gguf", 2048, 0, {}));
    std::vector<double> progress;
    await(adapter.initialize("/m/a.gguf", 2048, 0, [&](double f) { progress.push_back(f); }));
    EXPECT_TRUE(progress.empty());
    EXPECT_EQ(backend->script->loads.size(), 1u);
}

} // namespace
