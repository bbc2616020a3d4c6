#pragma once
// The agent library's own provider enumeration. Its order and config keys differ
// from the application's LlmProvider; the index order is part of stored data.

#include <QString>

#include <array>
#include <optional>

namespace mcp_core {

enum class LlmProvider { none, openai, claude, gemini, ollama, openaiCompatible, mistral, embedded };

inline constexpr std::array<LlmProvider, 8> kAllLlmProviders = {
    LlmProvider::none,   LlmProvider::openai,           LlmProvider::claude,  LlmProvider::gemini,
    LlmProvider::ollama, LlmProvider::openaiCompatible, LlmProvider::mistral, LlmProvider::embedded};

// The JSON form: "none", "openai", "claude", "gemini", "ollama", "openai_compatible", "mistral", "embedded".
QString configKey(LlmProvider p);
// The member name as written in code ("openaiCompatible").
QString memberName(LlmProvider p);
// "LlmProvider." followed by the member name.
QString toString(LlmProvider p);
// The name the settings show ("Anthropic Claude", "Embedded / Local GGUF (.gguf)", ...).
QString displayName(LlmProvider p);

// Absent gives none; otherwise trimmed and lower-cased, "local_ai" and "localai"
// give embedded, else the member with that config key, else none.
LlmProvider llmProviderFromConfigKey(const std::optional<QString>& key);

} // namespace mcp_core
