/*
 * Picks and sets up the model gateway that drafts a script, sends it one system and one user
 * message and tidies what comes back. Both choosers first see that the settings are loaded, then
 * build a new gateway through configured(); they differ in whether the other model may step in.
 * The gateway they return goes into complete(), and the remaining functions are plain text helpers
 * for the answer and the request.
 */
#include "norbrel/screens/scripts/script_generation.h"

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/uuid.h"
#include "norbrel/models/llm_provider.h"
#include "norbrel/providers/active_task_provider.h"
#include "norbrel/services/llm/llm_service.h"
#include "norbrel/services/runner/task_runner_service.h"
#include "norbrel/services/settings/llm_settings_service.h"

#include <QStringList>

namespace norbrel::script_generation {

namespace {

// A fresh gateway configured from one stored model; null when the provider
// stayed none.
QCoro::Task<std::shared_ptr<LLMService>> configured(LlmProvider provider, QString apiKey, QString baseUrl,
                                                    QString model, bool useNativeToolCall) {
    auto llm = std::make_shared<LLMService>();
    // The runner is a local of this coroutine, so it lives until the awaited set-up has ended.
    TaskRunnerService runner;
    auto configuring =
        runner.configureLlmFromParams(apiKey, baseUrl, llm, std::move(model), configKey(provider), useNativeToolCall);
    co_await std::move(configuring);
    if (!llm->isConfigured()) co_return std::shared_ptr<LLMService>();
    co_return llm;
}

QCoro::Task<std::shared_ptr<LLMService>> secondModel(const LlmSettingsService& s) {
    auto making = configured(s.provider2(), s.apiKey2(), s.baseUrl2(), s.model2(), s.useNativeToolCall2());
    co_return co_await std::move(making);
}

QCoro::Task<std::shared_ptr<LLMService>> firstModel(const LlmSettingsService& s) {
    auto making = configured(s.provider(), s.apiKey(), s.baseUrl(), s.model(), s.useNativeToolCall());
    co_return co_await std::move(making);
}

} // namespace

bool anyModelConfigured() {
    const auto& settings = LlmSettingsService::instance();
    return settings.isConfigured() || settings.isConfigured2();
}

std::shared_ptr<LLMService> sessionModel() {
    const auto& state = ActiveTaskNotifier::instance().state();
    // A session without a gateway, or with one whose provider is none, counts as no session model.
    if (!state || !state->llmService || state->llmService->provider() == LLMProvider::none) return nullptr;
    return state->llmService;
}

QCoro::Task<std::shared_ptr<LLMService>> chooseFallbackModel(QString choice) {
    auto& settings = LlmSettingsService::instance();
    // Settings that are already loaded, or that hold remote state, are used as they stand; load()
    // is awaited only when neither is so.
    if (!settings.isLoaded() && !settings.holdsRemoteState()) {
        auto loading = settings.load();
        co_await std::move(loading);
    }
    // A set-up that yields null does not end the search here. With "llm2" chosen, it goes on to
    // the first model, and when that is not configured, the second is set up once more.
    if (choice == kLlm2 && settings.isConfigured2()) {
        auto making = secondModel(settings);
        std::shared_ptr<LLMService> llm = co_await std::move(making);
        if (llm) co_return llm;
    }
    if (settings.isConfigured()) {
        auto making = firstModel(settings);
        co_return co_await std::move(making);
    }
    if (settings.isConfigured2()) {
        auto making = secondModel(settings);
        co_return co_await std::move(making);
    }
    co_return std::shared_ptr<LLMService>();
}

QCoro::Task<std::shared_ptr<LLMService>> chooseStrictModel(QString choice) {
    auto& settings = LlmSettingsService::instance();
    if (!settings.isLoaded() && !settings.holdsRemoteState()) {
        auto loading = settings.load();
        co_await std::move(loading);
    }
    if (choice == kLlm2) {
        if (!settings.isConfigured2()) co_return std::shared_ptr<LLMService>();
        auto making = secondModel(settings);
        co_return co_await std::move(making);
    }
    if (!settings.isConfigured()) co_return std::shared_ptr<LLMService>();
    auto making = firstModel(settings);
    co_return co_await std::move(making);
}

QCoro::Task<QString> complete(std::shared_ptr<LLMService> llm, QString system, QString user, int maxTokens,
                              mcp_core::CancelToken cancel) {
    // One clock reading serves both messages, so they carry the same time.
    const auto now = mcp_core::Clock::instance().now();
    using norbrel_api::ChatMessage;
    using norbrel_api::ChatRole;
    std::vector<ChatMessage> messages{ChatMessage(mcp_core::newUuidV4(), std::move(system), ChatRole::system, now),
                                      ChatMessage(mcp_core::newUuidV4(), std::move(user), ChatRole::user, now)};
    ChatCompletionOptions options;
    options.maxTokens = maxTokens;
    options.cancel = std::move(cancel);
    auto answering = llm->generateChatCompletion(std::move(messages), std::move(options));
    const LLMResponse response = co_await std::move(answering);
    co_return response.content().trimmed();
}

// "```python", "print(1)" and "```" on three lines come back as "print(1)". Each line is tested
// untrimmed, so an indented fence stays. With a sentence before the first fence, nothing but the
// outer trimming happens.
QString stripCodeFences(const QString& answer) {
    const QString text = answer.trimmed();
    if (!text.startsWith(QLatin1String("```"))) return text;
    QStringList lines = text.split(QLatin1Char('\n'));
    lines.removeFirst();
    QStringList kept;
    for (const QString& line : lines)
        if (!line.startsWith(QLatin1String("```"))) kept << line;
    return kept.join(QLatin1Char('\n')).trimmed();
}

QString nameFromRequest(const QString& request) {
    const QString first = request.section(QLatin1Char('\n'), 0, 0);
    // A first line of 41 characters becomes 37 + 3 = 40; one of exactly 40 stays whole.
    return first.size() > 40 ? first.left(37) + QStringLiteral("...") : first;
}

QString descriptionFromRequest(const QString& request) {
    // Cut by total length, so line breaks stay: 121 characters become 117 + 3 = 120.
    return request.size() > 120 ? request.left(117) + QStringLiteral("...") : request;
}

} // namespace norbrel::script_generation
