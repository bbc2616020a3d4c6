#include "norbrel/services/embedded_llm/embedded_llm_adapter.h"

#include "norbrel/services/embedded_llm/embedded_model_manager.h"
#include "norbrel/services/llm/llm_service.h"
#include "norbrel/utils/app_logger.h"

#include "mcp_core/utils/run_on_worker.h"
#include "mcp_ui_embedded/binding/llama_backend.h"
#include "mcp_ui_embedded/embedded_llm_adapter.h"
#include "mcp_ui_embedded/conversation_text.h"
#include "mcp_ui_embedded/generation.h"

#include <QDir>
#include <QFileInfo>

#include <exception>

namespace norbrel {

using namespace mcp_ui_embedded;

namespace {

// The application's own back end: never shared with the playground library's.
// An initialiser that throws leaves the static unset: the next use tries again.
std::shared_ptr<InferenceBackend> applicationBackend() {
    static std::shared_ptr<InferenceBackend> backend = LlamaBackend::createAutomatic();
    return backend;
}

// Kept to the very end of the process on purpose: destroyed among the
// statics, its engine would free a model after llama.cpp's device back ends
// are gone. The way out disposes it instead (disposeEmbeddedModels).
std::shared_ptr<EmbeddedLlmAdapter>& slot() {
    static auto* adapter = new std::shared_ptr<EmbeddedLlmAdapter>(std::make_shared<EmbeddedLlmAdapter>());
    return *adapter;
}

ReplayRole replayRole(norbrel_api::ChatRole role) {
    switch (role) {
    case norbrel_api::ChatRole::user: return ReplayRole::user;
    case norbrel_api::ChatRole::assistant: return ReplayRole::assistant;
    case norbrel_api::ChatRole::system: return ReplayRole::system;
    case norbrel_api::ChatRole::tool: return ReplayRole::tool;
    }
    return ReplayRole::user;
}

ReplayMessage replayOf(const norbrel_api::ChatMessage& m) {
    ReplayMessage r;
    r.role = replayRole(m.role());
    r.id = m.id();
    r.text = m.content();
    r.toolName = m.lastCalledToolName();
    if (r.role == ReplayRole::tool) {
        std::optional<std::vector<ToolResultBlock>> blocks;
        if (m.toolResult()) {
            blocks.emplace();
            for (const auto& c : m.toolResult()->content())
                blocks->push_back({c.type(), c.text(), c.data(), c.mimeType()});
        }
        r.payload = extractTextualPayload(extractToolResultText(blocks, m.content(), LLMService::_looksLikeBase64Blob));
    }
    return r;
}

} // namespace

EmbeddedLlmAdapter::EmbeddedLlmAdapter(std::shared_ptr<InferenceBackend> backend) : _backend(std::move(backend)) {}

EmbeddedLlmAdapter::~EmbeddedLlmAdapter() = default;

std::shared_ptr<EmbeddedLlmAdapter> EmbeddedLlmAdapter::instance() { return slot(); }

void EmbeddedLlmAdapter::resetInstance() {
    auto& a = *slot();
    a._engine.reset();
    a._currentModelPath.reset();
    a._loads.reset();
    if (auto llama = std::dynamic_pointer_cast<LlamaBackend>(a._backend)) {
        llama->setSamplerSeed(std::nullopt);
        llama->setMemoryProbe({});
        llama->setThreads(LlamaBackend::defaultThreads());
    }
}

void registerEmbeddedLlmBackend() { LlmEmbeddedBackend::setCurrent(EmbeddedLlmAdapter::instance()); }

QCoro::Task<void> disposeEmbeddedModels() {
    {
        auto app = EmbeddedLlmAdapter::instance()->dispose();
        co_await app;
    }
    auto library = mcp_ui_embedded::EmbeddedLlmAdapter::instance().dispose();
    co_await library;
}

std::shared_ptr<InferenceBackend> EmbeddedLlmAdapter::backend() {
    if (!_backend) _backend = applicationBackend();
    return _backend;
}

QCoro::Task<std::shared_ptr<InferenceBackend>> EmbeddedLlmAdapter::preparedBackend() {
    // A copy: g++ 12 moves from a member named by co_return.
    if (_backend) co_return std::shared_ptr<InferenceBackend>(_backend);
    auto made = mcp_core::runOnWorker([] { return applicationBackend(); });
    auto backend = co_await made;
    if (!_backend) _backend = std::move(backend);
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

VramInfo EmbeddedLlmAdapter::getVramInfo() {
    try {
        return backend()->vramInfo();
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

QCoro::Task<void> EmbeddedLlmAdapter::initialize(QString modelPath, int gpuLayers,
                                                 std::function<void(double)> onProgress, mcp_core::CancelToken cancel) {
    auto load = initialize(std::move(modelPath), 4096, gpuLayers, std::move(onProgress), std::move(cancel));
    co_await load;
}

QCoro::Task<void> EmbeddedLlmAdapter::initialize(QString modelPath, int contextSize, int gpuLayers,
                                                 std::function<void(double)> onProgress, mcp_core::CancelToken cancel) {
    if (isLoaded() && _currentModelPath == modelPath) co_return;

    auto turn = _loads.waitTurn(cancel);
    const auto before = co_await turn;
    // Cancelled as the turn came: the turn passes on untouched.
    if (cancel.isCancelled()) {
        if (before) _loads.finish(*before);
        else _loads.finish({});
        throw mcp_core::NamedError("CancelledException", "Model load cancelled");
    }
    // The load just before this one was of the same file and failed: its error is this caller's too.
    if (before && before->error && before->path == modelPath) {
        _loads.finish(*before);
        std::rethrow_exception(before->error);
    }
    if (isLoaded() && _currentModelPath == modelPath) {
        _loads.finish({modelPath, nullptr});
        co_return;
    }

    std::exception_ptr failure;
    try {
        {
            auto unload = _unloadCurrentModel();
            co_await unload;
        }
        if (onProgress) onProgress(0.0);
        if (!_engine) {
            auto prepared = preparedBackend();
            const auto made = co_await prepared;
            if (!_engine) _engine = made->createEngine();
        }
        LoadSettings settings;
        settings.modelPath = modelPath;
        settings.contextSize = contextSize;
        settings.gpuLayers = gpuLayers;
        settings.device = ComputeDevice::automatic;
        settings.split = GpuSplit::byLayer;
        auto engine = _engine;
        auto load = engine->load(settings);
        co_await load;
        _currentModelPath = modelPath;
        if (onProgress) onProgress(1.0);
    } catch (...) {
        failure = std::current_exception();
    }
    // The file name only: the folder can hold the user's name.
    const QString name = QFileInfo(modelPath).fileName();
    if (failure) {
        _engine.reset();
        _currentModelPath.reset();
        log.info(QStringLiteral("[OnDevice] Model load failed: ") + name);
    } else {
        log.info(QStringLiteral("[OnDevice] Model loaded: ") + name);
    }
    _loads.finish({modelPath, failure});
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> EmbeddedLlmAdapter::_unloadCurrentModel() {
    auto engine = _engine;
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
    _engine.reset();
    _currentModelPath.reset();
}

QCoro::Task<QString> EmbeddedLlmAdapter::fullPathForFilename(QString fileName) {
    if (QDir::isAbsolutePath(fileName)) co_return fileName;
    auto lookup = EmbeddedModelManager::instance().fullPathForFilename(std::move(fileName));
    co_return co_await lookup;
}

QCoro::Task<LLMResponse> EmbeddedLlmAdapter::generateResponse(std::vector<norbrel_api::ChatMessage> conversation,
                                                              std::optional<std::vector<norbrel_api::MCPTool>> tools,
                                                              std::int64_t maxTokens, double temperature,
                                                              StreamChunkCallback onToken,
                                                              mcp_core::CancelToken cancel) {
    auto engine = _engine;
    if (!engine || !engine->isReady()) throw std::runtime_error("Embedded model not loaded. Call initialize() first.");

    GenerationRequest request;
    request.library = false;
    for (const auto& m : conversation) request.messages.push_back(replayOf(m));
    if (!conversation.empty() && conversation.back().attachments()) {
        for (const auto& a : *conversation.back().attachments())
            if (a.mimeType().toLower().startsWith(QLatin1String("image/")) && a.bytes())
                request.lastImages.push_back(*a.bytes());
    }
    if (tools)
        for (const auto& t : *tools)
            request.tools.push_back({t.name(), t.description().value_or(QString()), schemaToParams(t.inputSchema())});
    request.settings = {maxTokens, temperature, kTopK, kTopP, kRepeatPenalty};

    auto generation = generateOnEngine(engine, std::move(request), std::move(onToken), std::move(cancel));
    GenerationResult result = co_await std::move(generation);
    std::vector<LLMToolCall> calls;
    for (const auto& c : result.calls)
        calls.emplace_back(c.name, c.arguments, c.id.isEmpty() ? std::nullopt : std::optional<QString>(c.id));
    const QString finish = calls.empty() ? QStringLiteral("stop") : QStringLiteral("tool_calls");
    co_return LLMResponse(result.text, std::move(calls), LLMUsage::zero(), finish);
}

} // namespace norbrel
