#include "mcp_core/models/llm_provider.h"

#include "mcp_core/utils/lenient_read.h"

namespace mcp_core {

QString configKey(LlmProvider p) {
    switch (p) {
    case LlmProvider::none: return QStringLiteral("none");
    case LlmProvider::openai: return QStringLiteral("openai");
    case LlmProvider::claude: return QStringLiteral("claude");
    case LlmProvider::gemini: return QStringLiteral("gemini");
    case LlmProvider::ollama: return QStringLiteral("ollama");
    case LlmProvider::openaiCompatible: return QStringLiteral("openai_compatible");
    case LlmProvider::mistral: return QStringLiteral("mistral");
    case LlmProvider::embedded: return QStringLiteral("embedded");
    }
    return QStringLiteral("none");
}

QString memberName(LlmProvider p) {
    if (p == LlmProvider::openaiCompatible) return QStringLiteral("openaiCompatible");
    return configKey(p);
}

QString toString(LlmProvider p) { return QStringLiteral("LlmProvider.") + memberName(p); }

QString displayName(LlmProvider p) {
    switch (p) {
    case LlmProvider::none: return QStringLiteral("None");
    case LlmProvider::openai: return QStringLiteral("OpenAI");
    case LlmProvider::claude: return QStringLiteral("Anthropic Claude");
    case LlmProvider::gemini: return QStringLiteral("Google Gemini");
    case LlmProvider::ollama: return QStringLiteral("Ollama (Local)");
    case LlmProvider::openaiCompatible: return QStringLiteral("Custom OpenAI Compatible");
    case LlmProvider::mistral: return QStringLiteral("Mistral AI");
    case LlmProvider::embedded: return QStringLiteral("Embedded / Local GGUF (.gguf)");
    }
    return QStringLiteral("None");
}

LlmProvider llmProviderFromConfigKey(const std::optional<QString>& key) {
    if (!key) return LlmProvider::none;
    const QString k = trimWhitespace(*key).toLower();
    if (k == QStringLiteral("local_ai") || k == QStringLiteral("localai")) return LlmProvider::embedded;
    for (LlmProvider p : kAllLlmProviders)
        if (configKey(p) == k) return p;
    return LlmProvider::none;
}

} // namespace mcp_core
