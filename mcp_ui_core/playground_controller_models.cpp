// Model profiles, the active model and its price, and the gateway's
// on-device handlers.
#include "mcp_ui_core/playground_controller.h"

#include "mcp_ui_core/services/embedded_llm/embedded_llm_driver.h"

#include "mcp_core/agents/async_wait.h"
#include "mcp_core/llm/llm_service.h"
#include "mcp_core/utils/cancel_token.h"
#include "mcp_core/utils/date_time.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <stdexcept>

namespace mcp_ui_core {

using mcp_core::ChatMessage;
using mcp_core::LlmConfig;
using mcp_core::LlmProvider;
using mcp_core::LLMResponse;
using mcp_core::LLMStreamChunk;
using mcp_core::MCPTool;

namespace {

// Text of the exception that requireDriver throws when an on-device model is used without a
// driver.
const char* const kNoDriver =
    "No EmbeddedLlmDriver registered. Add the on-device adapter library (mcp_ui_embedded) to the application "
    "and call McpUiEmbedded::registerDriver() at start-up.";

// These four stand in for values the config leaves open; the temperature has no such default and
// is passed on as configured.
constexpr std::int64_t kDefaultMaxTokens = 1024;
constexpr int kDefaultTopK = 40;
constexpr double kDefaultRepeatPenalty = 1.15;
constexpr double kDefaultTopP = 0.9;

std::vector<ChatMessage> withSystemPrompt(std::vector<ChatMessage> messages,
                                          const std::optional<QString>& systemPrompt) {
    // A prompt of nothing but whitespace counts as none, and the list goes back unchanged.
    if (!systemPrompt || systemPrompt->trimmed().isEmpty()) return messages;
    std::vector<ChatMessage> out;
    out.reserve(messages.size() + 1);
    // The system message goes in front of the conversation; the messages then follow in their old
    // order.
    out.emplace_back(QStringLiteral("system_prompt"), *systemPrompt, mcp_core::ChatRole::system,
                     mcp_core::DateTime::now(), mcp_core::MessageType::text);
    for (auto& m : messages) out.push_back(std::move(m));
    return out;
}

// Looked up anew on each use, so the driver may be registered after the handlers are. The returned
// reference is not owned.
EmbeddedLlmDriver& requireDriver() {
    auto* driver = EmbeddedLlmDriver::current();
    if (!driver) throw std::logic_error(kNoDriver);
    return *driver;
}

// Anything below 1 counts as not set: 0 becomes 1024, while 512 stays 512.
std::int64_t maxTokensOf(const LlmConfig& c) { return c.maxTokens() < 1 ? kDefaultMaxTokens : c.maxTokens(); }
// Here only a missing value gets the default; a value that is set is passed on as it is.
int topKOf(const LlmConfig& c) { return c.topK() ? static_cast<int>(*c.topK()) : kDefaultTopK; }

QCoro::Task<LLMResponse> embeddedGenerate(LlmConfig config, std::vector<ChatMessage> messages,
                                          std::vector<MCPTool> tools, std::optional<QString> systemPrompt,
                                          mcp_core::CancelToken cancel) {
    auto list = withSystemPrompt(std::move(messages), systemPrompt);
    EmbeddedLlmDriver& driver = requireDriver();
    // The empty argument before the cancel token is the piece callback: this path delivers only
    // the complete response.
    auto generating =
        driver.generateResponse(std::move(tools), maxTokensOf(config), std::move(list), topKOf(config),
                                config.repeatPenalty().value_or(kDefaultRepeatPenalty), config.temperature(),
                                config.topP().value_or(kDefaultTopP), {}, std::move(cancel));
    co_return co_await std::move(generating);
}

// The pieces a generation produced so far, and its end.
struct StreamPump {
    // Filled by the driver's callback and emptied from the front by embeddedStream, which keeps
    // the order of the text.
    std::deque<QString> pieces;
    // Once done is true, either this or error is set, never both.
    std::optional<LLMResponse> response;
    std::exception_ptr error;
    bool done = false;
    mcp_core::Wakeup wakeup;
};

// Runs without being awaited, so it takes its data by value and shares the pump. The driver is a
// bare pointer and has to outlive the generation.
QCoro::Task<void> runGeneration(EmbeddedLlmDriver* driver, LlmConfig config, std::vector<ChatMessage> list,
                                std::vector<MCPTool> tools, std::shared_ptr<StreamPump> pump,
                                mcp_core::CancelToken cancel) {
    try {
        auto generating = driver->generateResponse(
            std::move(tools), maxTokensOf(config), std::move(list), topKOf(config),
            config.repeatPenalty().value_or(kDefaultRepeatPenalty), config.temperature(),
            config.topP().value_or(kDefaultTopP),
            [pump](const QString& piece) {
                // The callback holds the pump itself, so a piece that arrives after the reader has
                // left still has somewhere to go.
                pump->pieces.push_back(piece);
                pump->wakeup.post();
            },
            cancel);
        pump->response.emplace(co_await std::move(generating));
    } catch (...) {
        // Kept in the pump because no caller awaits this coroutine; embeddedStream rethrows it to
        // its reader.
        pump->error = std::current_exception();
    }
    // Set last, after the response or the error, since the reader takes one of them as soon as it
    // sees done.
    pump->done = true;
    pump->wakeup.post();
}

// Cancels the generation when the reader drops the stream before its end.
struct CancelOnExit {
    mcp_core::CancelToken token;
    ~CancelOnExit() { token.cancel(); }
};

mcp_core::LLMStream embeddedStream(LlmConfig config, std::vector<ChatMessage> messages, std::vector<MCPTool> tools,
                                   std::optional<QString> systemPrompt, mcp_core::CancelToken cancel) {
    auto list = withSystemPrompt(std::move(messages), systemPrompt);
    EmbeddedLlmDriver& driver = requireDriver();
    auto pump = std::make_shared<StreamPump>();
    // A token of its own, so that dropping the stream ends this generation without cancelling the
    // caller's token. The destructor also runs after a normal end, when the generation is already
    // over.
    const CancelOnExit guard;
    // The caller's cancel stops the model at once, also while it reads the
    // prompt and no piece has come yet.
    const auto forwarded = cancel.onCancel([token = guard.token]() mutable { token.cancel(); });
    runGeneration(&driver, config, std::move(list), std::move(tools), pump, guard.token); // runs on by itself
    while (true) {
        // Emptied before done is looked at, so pieces that arrived together with the end are not
        // lost: with two pieces queued and done set, both are yielded before the loop ends.
        while (!pump->pieces.empty()) {
            // Taken out of the queue before the yield, because the callback may add pieces while
            // the stream is suspended there.
            QString piece = std::move(pump->pieces.front());
            pump->pieces.pop_front();
            co_yield LLMStreamChunk::fragment(std::move(piece));
        }
        if (pump->done) break;
        // No time limit is needed: runGeneration posts for each piece and once more at its end,
        // also after a failure.
        auto woken = mcp_core::waitForWakeup(&pump->wakeup, std::chrono::milliseconds(-1));
        co_await woken;
    }
    // Pieces that came before the failure have already been handed out. Past this line the
    // response is known to be set.
    if (pump->error) std::rethrow_exception(pump->error);
    co_yield LLMStreamChunk::done(std::move(*pump->response));
}

} // namespace

void PlaygroundController::_registerEmbeddedLlmHandlers() {
    // Static members of LLMService, so the handlers serve the whole process and not just this
    // controller.
    mcp_core::LLMService::embeddedHandler = &embeddedGenerate;
    mcp_core::LLMService::embeddedStreamHandler = &embeddedStream;
}

QCoro::Task<void> PlaygroundController::updateLlmConfig(LlmConfig config) {
    const LifePtr life = _life;
    const auto delegate = _storageDelegate;
    const LlmConfig c = _applyOnDeviceRule(config);
    _llmConfig = c;
    // An empty id must not count as a match, or two profiles that both lack one would overwrite
    // each other.
    auto it = std::find_if(_llmConfigs.begin(), _llmConfigs.end(), [&](const LlmConfig& p) {
        return p.profileId() == c.profileId() || (c.id() && !c.id()->isEmpty() && p.id() == c.id());
    });
    if (it != _llmConfigs.end()) {
        *it = c;
    } else if (worthAProfile(c)) {
        _llmConfigs.push_back(c);
        // The first stored profile becomes the selected one; an existing selection is left alone.
        if (_selectedLlmId.isEmpty()) _selectedLlmId = c.profileId();
    }
    // The local delegate and the local copy c are used because the controller may be disposed
    // during a save. This is why each await is followed by a check before members are touched.
    co_await delegate->saveLlmConfig(c);
    if (life->disposed) co_return;
    co_await delegate->saveLlmConfigs();
    if (life->disposed) co_return;
    notifyListeners();
    startPriceLookup();
}

QCoro::Task<void> PlaygroundController::selectLlm(QString id) {
    const LifePtr life = _life;
    const auto delegate = _storageDelegate;
    auto it = std::find_if(_llmConfigs.begin(), _llmConfigs.end(),
                           [&](const LlmConfig& p) { return p.profileId() == id || p.id() == id; });
    // An unknown id changes nothing and saves nothing.
    if (it == _llmConfigs.end()) co_return;
    _selectedLlmId = id;
    // Copied before the first await, since the list may change during the save and leave the
    // iterator invalid.
    _llmConfig = *it;
    co_await delegate->saveLlmConfigs();
    if (life->disposed) co_return;
    co_await delegate->saveLlmConfig(_llmConfig);
    if (life->disposed) co_return;
    notifyListeners();
    startPriceLookup();
}

void PlaygroundController::setCustomLlmConfig(std::optional<LlmConfig> config) {
    _customLlmConfig = std::move(config);
    notifyListeners();
    startPriceLookup();
}

QCoro::Task<void> PlaygroundController::fetchActiveModelPrice() {
    const LifePtr life = _life;
    const LlmConfig config = effectiveLlmConfig();
    // Only the newest lookup may set the price: an older one that answers
    // late would show the price of a model no longer active.
    const std::uint64_t lookup = ++_priceLookups;
    // Without a provider and a model there is nothing to look up. The counter has been raised
    // already, so an older lookup still under way cannot bring its price back.
    if (config.provider() == LlmProvider::none && config.model().trimmed().isEmpty()) {
        _activeModelPrice.reset();
        _isFetchingPrice = false;
        notifyListeners();
        co_return;
    }
    _isFetchingPrice = true;
    _safeNotifyListeners();
    std::optional<ModelPriceInfo> price;
    try {
        auto fetching = ModelPricingService::fetchPrice(config);
        price.emplace(co_await std::move(fetching));
    } catch (...) {
        // A failed lookup ends with a zero entry instead of an exception, so the fetching flag is
        // still cleared below.
        price.emplace(0.0, 0.0, std::nullopt, false, false, false);
    }
    // If lookup 1 answers after lookup 2 has begun, 1 differs from 2 and it leaves without
    // touching the flag, which now belongs to lookup 2.
    if (life->disposed || lookup != _priceLookups) co_return;
    _activeModelPrice = std::move(price);
    _isFetchingPrice = false;
    _safeNotifyListeners();
}

void PlaygroundController::startPriceLookup() {
    if (_life->disposed) return;
    fetchActiveModelPrice(); // runs on by itself; it never fails
}

} // namespace mcp_ui_core
