#pragma once
// The application's provider enumeration, stored and exchanged by its config
// key. The agent library has its own, differently ordered enumeration
// (mcp_core::LlmProvider); the playground storage converts between the two.

#include <QString>

#include <array>
#include <optional>

namespace norbrel {

enum class LlmProvider { none, gemini, openai, claude, mistral, ollama, openaiCompatible, embedded };

inline constexpr std::array<LlmProvider, 8> kAllLlmProviders = {
    LlmProvider::none,    LlmProvider::gemini, LlmProvider::openai,           LlmProvider::claude,
    LlmProvider::mistral, LlmProvider::ollama, LlmProvider::openaiCompatible, LlmProvider::embedded};

// "" for none, else "gemini", "openai", "claude", "mistral", "ollama", "openai_compatible", "embedded".
QString configKey(LlmProvider p);
// The display text ("Google Gemini", "—" for none).
QString label(LlmProvider p);
// The member name as written in code ("openaiCompatible").
QString memberName(LlmProvider p);
// "LlmProvider." followed by the member name.
QString toString(LlmProvider p);

// Exact, case-sensitive match of a config key; absent, empty or unknown gives none.
LlmProvider llmProviderFromConfigKey(const std::optional<QString>& key);

} // namespace norbrel
