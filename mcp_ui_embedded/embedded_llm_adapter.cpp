/*
 * Runs one on-device model at a time behind the adapter interface, from opening the back end
 * through loading to generating. The back end is obtained on first need and kept; initialize()
 * queues behind other loads, then _performLoad() frees the old model and works down a list of
 * smaller settings until one loads. _engine and _currentModelPath together describe the loaded
 * model, and both change across suspension points, so methods hold their own copy of the engine
 * while they await. generateResponse() needs a successful initialize() first and converts records
 * to and from the shared generation code.
 */
#include "mcp_ui_embedded/embedded_llm_adapter.h"

#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_embedded/binding/llama_backend.h"
#include "mcp_ui_embedded/conversation_text.h"
#include "mcp_ui_embedded/generation.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/logging.h"
#include "mcp_core/utils/run_on_worker.h"

#include <exception>

namespace mcp_ui_embedded {

namespace {

// The library's own back end, shared by every adapter made without one. An
// initialiser that throws leaves the static unset: the next use tries again.
std::shared_ptr<InferenceBackend> libraryBackend() {
    // C++ runs this initialiser once even when threads arrive together: a second caller waits for
    // the first instead of opening the library again.
    static std::shared_ptr<InferenceBackend> backend = LlamaBackend::createAutomatic();
    return backend;
}

// What a user reads when the engine's library cannot be opened.
std::runtime_error shownError(const LlamaLibraryError& e) {
    return std::runtime_error(mcp_ui_core::McpPlaygroundLocalizations::text("onDeviceEngineMissing")
                                  .replace(QStringLiteral("{reason}"), e.reason())
                                  .toStdString());
}

ReplayRole replayRole(mcp_core::ChatRole role) {
    switch (role) {
    case mcp_core::ChatRole::user: return ReplayRole::user;
    case mcp_core::ChatRole::assistant: return ReplayRole::assistant;
    case mcp_core::ChatRole::system: return ReplayRole::system;
    case mcp_core::ChatRole::tool: return ReplayRole::tool;
    }
    return ReplayRole::user;
}

ReplayMessage replayOf(const mcp_core::ChatMessage& m) {
    ReplayMessage r;
    r.role = replayRole(m.role());
    r.id = m.id();
    r.text = m.content();
    r.toolName = m.toolName();
    // Arguments of another JSON kind are dropped, leaving the empty object that ReplayMessage
    // starts with.
    if (m.toolArguments() && m.toolArguments()->is_object()) r.toolArguments = *m.toolArguments();
    if (r.role == ReplayRole::tool) {
        // Stays empty when the message has no tool result, which makes extractToolResultText fall
        // back to the message's content.
        std::optional<std::vector<ToolResultBlock>> blocks;
        if (m.toolResult()) {
            blocks.emplace();
            for (const auto& c : m.toolResult()->content())
                blocks->push_back({c.type(), c.text(), c.data(), c.mimeType()});
        }
        // The blocks are joined first and the joined text is unwrapped afterwards: a single block
        // {"stdout":"42\n"} ends up as "42".
        r.payload = extractTextualPayload(extractToolResultText(blocks, m.content(), looksLikeBase64Blob));
    }
    return r;
}

} // namespace

// A null back end is allowed; the library's shared one then takes its place at the first use.
EmbeddedLlmAdapter::EmbeddedLlmAdapter(std::shared_ptr<InferenceBackend> backend) : _backend(std::move(backend)) {}

EmbeddedLlmAdapter::~EmbeddedLlmAdapter() = default;

EmbeddedLlmAdapter& EmbeddedLlmAdapter::instance() {
    // Never destroyed among the statics (its engine would outlive llama.cpp's
    // device back ends); the application's way out disposes it.
    static auto* adapter = new EmbeddedLlmAdapter;
    return *adapter;
}

// Drops the engine without awaiting an unload, since this is not a coroutine. The back end itself
// stays, and only a LlamaBackend has its seed, probe and thread count put back to defaults.
void EmbeddedLlmAdapter::resetInstance() {
    auto& a = instance();
    a._engine.reset();
    a._currentModelPath.reset();
    a._loads.reset();
    if (a._backend) {
        if (auto llama = std::dynamic_pointer_cast<LlamaBackend>(a._backend)) {
            llama->setSamplerSeed(std::nullopt);
            llama->setMemoryProbe({});
            llama->setThreads(LlamaBackend::defaultThreads());
        }
    }
}

// Opens the library on the calling thread if nothing has prepared it yet. Only the failure to open
// it is reworded for the user; other errors pass through unchanged.
std::shared_ptr<InferenceBackend> EmbeddedLlmAdapter::backend() {
    if (_backend) return _backend;
    try {
        _backend = libraryBackend();
    } catch (const LlamaLibraryError& e) {
        throw shownError(e);
    }
    return _backend;
}

QCoro::Task<std::shared_ptr<InferenceBackend>> EmbeddedLlmAdapter::preparedBackend() {
    // A copy: g++ 12 moves from a member named by co_return.
    if (_backend) co_return std::shared_ptr<InferenceBackend>(_backend);
    try {
        // The same shared back end as in backend(), but made through a worker, so the caller
        // suspends while the library loads.
        auto made = mcp_core::runOnWorker([] { return libraryBackend(); });
        auto backend = co_await made;
        // Another call may have set the member during the wait; the one already in place is kept.
        if (!_backend) _backend = std::move(backend);
    } catch (const LlamaLibraryError& e) {
        throw shownError(e);
    }
    co_return std::shared_ptr<InferenceBackend>(_backend);
}

QCoro::Task<void> EmbeddedLlmAdapter::prepareDevices() {
    try {
        auto prepared = preparedBackend();
        co_await prepared;
    } catch (const std::exception&) {
        // The queries fail in their turn and answer false and (0, 0).
    }
}

bool EmbeddedLlmAdapter::isLoaded() const { return _engine && _engine->isReady(); }

// Answers zeros instead of throwing. Awaiting prepareDevices() beforehand keeps this query from
// having to open the library itself.
mcp_ui_core::EmbeddedVramInfo EmbeddedLlmAdapter::getVramInfo() {
    try {
        const VramInfo v = backend()->vramInfo();
        return {v.free, v.total};
    } catch (...) {
        return {};
    }
}

bool EmbeddedLlmAdapter::isGpuSupported() {
    try {
        return backend()->isGpuSupported();
    } catch (...) {
        return false;
    }
}

// Lists the (context, GPU layers) pairs to try, best first. For 4096 and 20 layers that is (4096,
// 20), (4096, 0), (2048, 0), (1024, 0); for 1024 and 0 layers just (1024, 0). The list is never
// empty, which _performLoad() relies on.
std::vector<std::pair<int, int>> EmbeddedLlmAdapter::attemptOrder(int contextSize, int gpuLayers) {
    std::vector<int> contexts{contextSize};
    if (contextSize > 2048) contexts.push_back(contextSize / 2);
    if (contextSize > 1024) contexts.push_back(1024);
    std::vector<int> gpus{gpuLayers};
    if (gpuLayers > 0) gpus.push_back(0);
    std::vector<std::pair<int, int>> order;
    for (int gpu : gpus) {
        if (gpu > 0) order.emplace_back(contexts.front(), gpu); // a GPU rung falls to the CPU on its first failure
        else
            for (int c : contexts) order.emplace_back(c, gpu);
    }
    return order;
}

QCoro::Task<void> EmbeddedLlmAdapter::initialize(QString modelPath, int contextSize, int gpuLayers,
                                                 std::function<void(double)> onProgress) {
    {
        auto prepared = preparedBackend();
        const auto made = co_await prepared;
        made->applyNativeLogging();
    }
    // Only the path is compared: asking for the loaded model with another context size or layer
    // count keeps it as it is.
    if (isLoaded() && _currentModelPath == modelPath) co_return;

    // Arrival order; a load that failed before this caller's turn does not
    // stop it from trying its own.
    auto turn = _loads.waitTurn();
    co_await turn;
    // Checked again because a load ahead in the queue may have brought in this very model during
    // the wait.
    if (isLoaded() && _currentModelPath == modelPath) {
        // From here on every way out has to call finish(), or the callers behind this one would
        // wait for ever.
        _loads.finish({modelPath, nullptr});
        co_return;
    }
    std::exception_ptr failure;
    try {
        auto load = _performLoad(modelPath, contextSize, gpuLayers, std::move(onProgress));
        co_await load;
    } catch (...) {
        // The error is held back so that finish() runs first and the turn passes on even after a
        // failed load.
        failure = std::current_exception();
    }
    _loads.finish({modelPath, failure});
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> EmbeddedLlmAdapter::_performLoad(QString path, int contextSize, int gpuLayers,
                                                   std::function<void(double)> onProgress) {
    {
        // The old model goes before the new one is loaded, so the two do not occupy memory
        // together; if the load then fails, no model is left.
        auto unload = _unloadCurrentModel();
        co_await unload;
    }
    if (onProgress) onProgress(0.0);

    std::exception_ptr last;
    bool skipToCpu = false;
    for (const auto& [ctx, gpu] : attemptOrder(contextSize, gpuLayers)) {
        if (skipToCpu && gpu > 0) continue;
        // A failed attempt drops its engine below, so each retry starts on a fresh one, while an
        // engine that was only unloaded is used again.
        if (!_engine) _engine = backend()->createEngine();
        // This copy keeps the engine alive through the awaits even if dispose() or resetInstance()
        // clears the member meanwhile.
        auto engine = _engine;
        LoadSettings settings;
        settings.modelPath = path;
        settings.contextSize = ctx;
        settings.gpuLayers = gpu;
        settings.device = gpu == 0 ? ComputeDevice::cpu : ComputeDevice::automatic;
        settings.split = GpuSplit::none;
        std::exception_ptr failure;
        try {
            auto load = engine->load(settings);
            co_await load;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            _currentModelPath = path;
            if (onProgress) onProgress(1.0);
            co_return;
        }
        last = failure;
        // An engine can report ready although its load threw; it is unloaded before being let go.
        if (engine->isReady()) {
            auto unload = engine->unload();
            co_await unload;
        }
        // The member may have changed during the awaits, so it is cleared only if it still names
        // the engine that failed.
        if (_engine == engine) _engine.reset();
        const QString text = mcp_core::errorText(failure);
        if (gpu > 0) {
            mcp_core::logging::FilteredLog{}.warning(QStringLiteral("[EmbeddedLlmAdapter] GPU allocation failed (") +
                                                     text + QStringLiteral("). Retrying on CPU..."));
            skipToCpu = true;
            continue;
        }
        // A smaller context is tried only when the error text says that creating the context
        // failed; other CPU errors end the attempts. The test depends on the engine's wording.
        if (!text.contains(QLatin1String("create context"))) break;
    }
    _currentModelPath.reset();
    // Not null here: at least one attempt ran, and each failed attempt stored its error.
    std::rethrow_exception(last);
}

QCoro::Task<void> EmbeddedLlmAdapter::_unloadCurrentModel() {
    auto engine = _engine;
    // Cleared before the await, so that an initialize() for the same path does not take the model
    // being unloaded for a loaded one.
    _currentModelPath.reset();
    if (engine && engine->isReady()) {
        auto unload = engine->unload();
        co_await unload;
    }
}

QCoro::Task<void> EmbeddedLlmAdapter::dispose() {
    {
        auto unload = _unloadCurrentModel();
        co_await unload;
    }
    // The back end is kept, so a later initialize() can create a new engine from it.
    _engine.reset();
    _currentModelPath.reset();
}

QCoro::Task<mcp_core::LLMResponse> EmbeddedLlmAdapter::generateResponse(
    std::vector<mcp_core::MCPTool> tools, std::int64_t maxTokens, std::vector<mcp_core::ChatMessage> messages, int topK,
    double repeatPenalty, double temperature, double topP, std::function<void(const QString&)> onStreamChunk,
    mcp_core::CancelToken cancel) {
    // Held for the whole generation, so clearing the member meanwhile does not destroy the engine
    // in use.
    auto engine = _engine;
    if (!engine || !engine->isReady()) throw std::runtime_error("Embedded model not loaded. Call initialize() first.");

    GenerationRequest request;
    request.library = true;
    for (const auto& m : messages) request.messages.push_back(replayOf(m));
    // Images are taken from the last message only, and attachments without bytes are skipped.
    if (!messages.empty() && messages.back().attachments()) {
        for (const auto& a : *messages.back().attachments())
            if (a.mimeType().toLower().startsWith(QLatin1String("image/")) && a.bytes())
                request.lastImages.push_back(*a.bytes());
    }
    for (const auto& t : tools)
        request.tools.push_back({t.name(), t.description().value_or(QString()), schemaToParams(t.inputSchema())});
    // Filled by position, in an order that differs from this method's parameters: temperature
    // comes before topK, and repeatPenalty is last.
    request.settings = {maxTokens, temperature, topK, topP, repeatPenalty};

    auto generation = generateOnEngine(engine, std::move(request), std::move(onStreamChunk), std::move(cancel));
    GenerationResult result = co_await std::move(generation);
    std::vector<mcp_core::LLMToolCall> calls;
    for (const auto& c : result.calls) calls.emplace_back(c.id, c.name, c.arguments);
    co_return mcp_core::LLMResponse(result.text, std::move(calls));
}

// Creates the adapter but does not open the library yet. The pointer handed over stays valid
// because instance() never destroys its object.
void McpUiEmbedded::registerDriver() { mcp_ui_core::EmbeddedLlmDriver::setCurrent(&EmbeddedLlmAdapter::instance()); }

} // namespace mcp_ui_embedded
