/*
 * Resolves an agent's model settings to a configured LLMService and sends a single request through
 * one. chooseModel awaits agentModel, which goes through configured for explicit settings or
 * through script_generation for a fallback model, and turns to contextModel when that gives null
 * or throws. targetOf and ask work on a gateway the caller already holds, so neither of them
 * chooses a model.
 */
#include "norbrel/screens/workflow_edit/prompt_generation.h"

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/uuid.h"
#include "norbrel/models/llm_provider.h"
#include "norbrel/providers/active_task_provider.h"
#include "norbrel/screens/scripts/script_generation.h"
#include "norbrel/services/llm/llm_service.h"
#include "norbrel/services/runner/task_runner_service.h"

namespace norbrel::prompt_generation {

namespace {

// An empty key or base URL is handed on as nullopt, so the runner sees it as not given rather than
// as an empty value. A set-up that ends unconfigured gives null; an exception passes through to
// the caller.
QCoro::Task<std::shared_ptr<LLMService>> configured(QString providerKey, QString apiKey, QString baseUrl, QString model,
                                                    bool useNativeToolCall) {
    auto llm = std::make_shared<LLMService>();
    TaskRunnerService runner;
    auto configuring = runner.configureLlmFromParams(apiKey.isEmpty() ? std::nullopt : std::optional<QString>(apiKey),
                                                     baseUrl.isEmpty() ? std::nullopt : std::optional<QString>(baseUrl),
                                                     llm, std::move(model), std::move(providerKey), useNativeToolCall);
    co_await std::move(configuring);
    if (!llm->isConfigured()) co_return std::shared_ptr<LLMService>();
    co_return llm;
}

} // namespace

QCoro::Task<std::shared_ptr<LLMService>> agentModel(AgentLlmFields llm, TaskEditEnvironment env) {
    if (llm.profileId) {
        for (const NamedLlmProfile& p : env.profiles) {
            // A profile whose provider is none counts as no match. When the loop finds nothing,
            // control drops to the kLlm1 fallback at the end; the agent's own provider fields are
            // not tried.
            if (p.id() != *llm.profileId || p.provider() == LlmProvider::none) continue;
            auto making =
                configured(configKey(p.provider()), p.apiKey(), p.baseUrl(), p.model(), p.useNativeToolCall());
            co_return co_await std::move(making);
        }
    } else {
        const QString provider = llm.provider.trimmed();
        // The value llm2 selects a fallback model and is not passed to configured as a provider
        // key. A blank provider or none matches neither branch and ends at kLlm1.
        if (provider == QLatin1String("llm2")) {
            auto making = script_generation::chooseFallbackModel(script_generation::kLlm2);
            co_return co_await std::move(making);
        }
        if (!provider.isEmpty() && provider != QLatin1String("none")) {
            auto making = configured(provider, llm.apiKey, llm.baseUrl, llm.model, llm.useNativeToolCall);
            co_return co_await std::move(making);
        }
    }
    auto making = script_generation::chooseFallbackModel(script_generation::kLlm1);
    co_return co_await std::move(making);
}

std::shared_ptr<LLMService> contextModel() {
    const auto& state = ActiveTaskNotifier::instance().state();
    if (!state || !state->llmService || !state->llmService->isConfigured()) return nullptr;
    return state->llmService;
}

QCoro::Task<std::shared_ptr<LLMService>> chooseModel(AgentLlmFields llm, TaskEditEnvironment env) {
    std::shared_ptr<LLMService> own;
    try {
        auto making = agentModel(std::move(llm), std::move(env));
        own = co_await std::move(making);
    } catch (const std::exception&) {
        // An own model that cannot be set up leaves the context's to try.
    }
    if (own) co_return own;
    co_return contextModel();
}

QString targetOf(const LLMService& llm) {
    return llmProviderName(llm.provider()) + QStringLiteral(" / ") + llm.model();
}

QCoro::Task<QString> ask(std::shared_ptr<LLMService> llm, QString system, QString user, int maxTokens,
                         mcp_core::CancelToken cancel) {
    auto answering =
        script_generation::complete(std::move(llm), std::move(system), std::move(user), maxTokens, std::move(cancel));
    co_return co_await std::move(answering);
}

} // namespace norbrel::prompt_generation
