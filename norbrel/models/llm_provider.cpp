#include "norbrel/models/llm_provider.h"

namespace norbrel {

QString configKey(LlmProvider p) {
    switch (p) {
    case LlmProvider::none: return {};
    case LlmProvider::gemini: return QStringLiteral("gemini");
    case LlmProvider::openai: return QStringLiteral("openai");
    case LlmProvider::claude: return QStringLiteral("claude");
    case LlmProvider::mistral: return QStringLiteral("mistral");
    case LlmProvider::ollama: return QStringLiteral("ollama");
    case LlmProvider::openaiCompatible: return QStringLiteral("openai_compatible");
    case LlmProvider::embedded: return QStringLiteral("embedded");
    }
    return {};
}

QString label(LlmProvider p) {
    switch (p) {
    case LlmProvider::none: return QStringLiteral("\u2014");
    case LlmProvider::gemini: return QStringLiteral("Google Gemini");
    case LlmProvider::openai: return QStringLiteral("OpenAI");
    case LlmProvider::claude: return QStringLiteral("Anthropic Claude");
    case LlmProvider::mistral: return QStringLiteral("Mistral AI");
    case LlmProvider::ollama: return QStringLiteral("Ollama (local)");
    case LlmProvider::openaiCompatible: return QStringLiteral("OpenAI-compatible");
    case LlmProvider::embedded: return QStringLiteral("Embedded (on-device)");
    }
    return {};
}

QString memberName(LlmProvider p) {
    switch (p) {
    case LlmProvider::none: return QStringLiteral("none");
    case LlmProvider::openaiCompatible: return QStringLiteral("openaiCompatible");
    default: return configKey(p);
    }
}

QString toString(LlmProvider p) { return QStringLiteral("LlmProvider.") + memberName(p); }

LlmProvider llmProviderFromConfigKey(const std::optional<QString>& key) {
    if (!key || key->isEmpty()) return LlmProvider::none;
    for (LlmProvider p : kAllLlmProviders)
        if (configKey(p) == *key) return p;
    return LlmProvider::none;
}

} // namespace norbrel
