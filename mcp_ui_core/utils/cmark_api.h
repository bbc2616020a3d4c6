#pragma once
// The cmark-gfm functions the Markdown renderer calls, looked up in the GFM
// extensions' library (which brings the core library with it) when the first
// answer is rendered rather than linked into the program: both would
// otherwise be loaded and relocated at every start, in front of the first
// window, which shows no Markdown.
//
// Only markdown_html.cpp calls these.

#include "mcp_core/utils/shared_library.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

namespace mcp_ui_core {

// Every function of cmark-gfm the renderer uses.
#define MCP_UI_CORE_CMARK_FUNCTIONS(X)             \
    X(cmark_gfm_core_extensions_ensure_registered) \
    X(cmark_find_syntax_extension)                 \
    X(cmark_parser_new)                            \
    X(cmark_parser_free)                           \
    X(cmark_parser_attach_syntax_extension)        \
    X(cmark_parser_get_syntax_extensions)          \
    X(cmark_parser_feed)                           \
    X(cmark_parser_finish)                         \
    X(cmark_iter_new)                              \
    X(cmark_iter_next)                             \
    X(cmark_iter_get_node)                         \
    X(cmark_iter_free)                             \
    X(cmark_node_new)                              \
    X(cmark_node_free)                             \
    X(cmark_node_get_type)                         \
    X(cmark_node_get_literal)                      \
    X(cmark_node_set_literal)                      \
    X(cmark_node_append_child)                     \
    X(cmark_node_insert_before)                    \
    X(cmark_node_unlink)                           \
    X(cmark_render_html)

struct CmarkApi {
    MCP_CORE_FUNCTION_TABLE(MCP_UI_CORE_CMARK_FUNCTIONS)

    // The extensions' file name, their SONAME; the core library is one of
    // their own dependencies, and its functions are found through them.
    static constexpr const char* library = "libcmark-gfm-extensions.so.0.29.0.gfm.6";
};

// The table, its library loaded on the first call (see loadedFunctionTable).
inline const CmarkApi& libcmark() { return mcp_core::loadedFunctionTable<CmarkApi>(); }

} // namespace mcp_ui_core
