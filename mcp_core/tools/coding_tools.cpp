/*
 * Builds the coding tools around one folder and can later point the same objects at another. A
 * tool keeps its own copy of the folder string, so a change has to visit each tool in the list.
 */
#include "mcp_core/tools/coding_tools.h"

#include "mcp_core/tools/fetch_web_tool.h"
#include "mcp_core/tools/fs_change_tools.h"
#include "mcp_core/tools/fs_read_tools.h"
#include "mcp_core/tools/terminal_exec_tool.h"

namespace mcp_core {

McpLocalToolList CodingTools::createAll(const QString& workspace) {
    return {
        std::make_shared<FsFindTool>(workspace),        std::make_shared<FsListDirTool>(workspace),
        std::make_shared<FsReadFileTool>(workspace),    std::make_shared<FsWriteFileTool>(workspace),
        std::make_shared<FsReplaceTextTool>(workspace), std::make_shared<FsCreateDirTool>(workspace),
        std::make_shared<FsMoveTool>(workspace),        std::make_shared<FsDeleteTool>(workspace),
        std::make_shared<TerminalExecTool>(workspace),  std::make_shared<FetchWebTool>(workspace),
    };
}

int CodingTools::setWorkspace(const McpLocalToolList& tools, const QString& workspace) {
    int count = 0;
    for (const auto& tool : tools) {
        // Tools not derived from BaseCodingTool, and null entries, give a null pointer here and
        // are neither changed nor counted.
        if (auto coding = std::dynamic_pointer_cast<BaseCodingTool>(tool)) {
            coding->setWorkspace(workspace);
            ++count;
        }
    }
    return count;
}

} // namespace mcp_core
