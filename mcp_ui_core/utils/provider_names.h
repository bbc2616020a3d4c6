#pragma once
// A model provider's name as the interface shows it. The brands stay as they
// are; the names that describe a kind of provider ("Custom OpenAI
// Compatible", "Embedded / Local GGUF (.gguf)", "None") are in the interface
// language. The English name (mcp_core::displayName) stays what logs and
// stored records carry.

#include "mcp_core/models/llm_provider.h"

#include <QString>

namespace mcp_ui_core {

QString shownProviderName(mcp_core::LlmProvider provider);

} // namespace mcp_ui_core
