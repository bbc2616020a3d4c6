#pragma once
// The application's on-device model entry is the playground library's record:
// both copies read and write the one JSON form under the same preference key.

#include "mcp_ui_core/services/embedded_llm/embedded_gguf_model.h"

namespace norbrel {

using EmbeddedGgufModel = mcp_ui_core::EmbeddedGgufModel;
using EmbeddedGgufModelFields = mcp_ui_core::EmbeddedGgufModelFields;

} // namespace norbrel
