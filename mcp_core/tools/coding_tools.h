#pragma once
// Builds the ten coding tools bound to one workspace folder, and re-points
// them when the owner picks another folder.

#include "mcp_core/tools/base_coding_tool.h"
#include "mcp_core/tools/mcp_local_tool.h"

namespace mcp_core {

class CodingTools {
public:
    // fs_find, fs_list_dir, fs_read_file, fs_write_file, fs_replace_text,
    // fs_create_dir, fs_move, fs_delete, terminal_exec, fetch_web — each with
    // `workspace` set to the folder.
    static McpLocalToolList createAll(const QString& workspace);

    // Sets the workspace of every coding tool in the list (other tools are left
    // alone); returns how many were re-pointed.
    static int setWorkspace(const McpLocalToolList& tools, const QString& workspace);
};

} // namespace mcp_core
