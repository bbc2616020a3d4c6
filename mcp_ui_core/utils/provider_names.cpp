/*
 * Takes descriptive provider names from the localized texts and leaves the brands to
 * mcp_core::displayName().
 */
#include "mcp_ui_core/utils/provider_names.h"

#include "mcp_ui_core/mcp_localizations.h"

namespace mcp_ui_core {

QString shownProviderName(mcp_core::LlmProvider provider) {
    using mcp_core::LlmProvider;
    // Has no default label, so compilers can warn about an enumerator without a case. A value that
    // matches none also reaches displayName().
    switch (provider) {
    case LlmProvider::none: return McpPlaygroundLocalizations::text("providerNone");
    case LlmProvider::ollama: return McpPlaygroundLocalizations::text("providerOllama");
    case LlmProvider::openaiCompatible: return McpPlaygroundLocalizations::text("providerOpenAiCompatible");
    case LlmProvider::embedded: return McpPlaygroundLocalizations::text("providerEmbedded");
    case LlmProvider::openai:
    case LlmProvider::claude:
    case LlmProvider::gemini:
    case LlmProvider::mistral: break;
    }
    return mcp_core::displayName(provider);
}

} // namespace mcp_ui_core
