#pragma once
// The coding tools that change the workspace: fs_write_file, fs_replace_text,
// fs_create_dir, fs_move and fs_delete. Every path argument is resolved and
// checked first (BaseCodingTool::resolvePath), so nothing outside the
// workspace is touched. Files are replaced through a temporary file and a
// rename, so a failed write never leaves a half-written file behind.

#include "mcp_core/tools/base_coding_tool.h"

namespace mcp_core {

class FsWriteFileTool : public BaseCodingTool {
public:
    explicit FsWriteFileTool(QString workspace) : BaseCodingTool(std::move(workspace)) {}

    QString name() const override;
    QString description() const override;
    Json inputSchema() const override;
    ToolRiskLevel riskLevel() const override { return ToolRiskLevel::write; }
    QCoro::Task<MCPToolResult> execute(Json arguments) override;
};

// Edits exactly one occurrence. The file keeps its encoding (UTF-8 or
// Latin-1) and the line ending of every line outside the edit; line breaks of
// the replacement take the ending of the line being edited.
class FsReplaceTextTool : public BaseCodingTool {
public:
    explicit FsReplaceTextTool(QString workspace) : BaseCodingTool(std::move(workspace)) {}

    QString name() const override;
    QString description() const override;
    Json inputSchema() const override;
    ToolRiskLevel riskLevel() const override { return ToolRiskLevel::write; }
    QCoro::Task<MCPToolResult> execute(Json arguments) override;
};

class FsCreateDirTool : public BaseCodingTool {
public:
    explicit FsCreateDirTool(QString workspace) : BaseCodingTool(std::move(workspace)) {}

    QString name() const override;
    QString description() const override;
    Json inputSchema() const override;
    ToolRiskLevel riskLevel() const override { return ToolRiskLevel::write; }
    QCoro::Task<MCPToolResult> execute(Json arguments) override;
};

// With "overwrite", the old destination is set aside under a temporary name
// and only removed once the rename has succeeded; a failed rename puts it back.
class FsMoveTool : public BaseCodingTool {
public:
    explicit FsMoveTool(QString workspace) : BaseCodingTool(std::move(workspace)) {}

    QString name() const override;
    QString description() const override;
    Json inputSchema() const override;
    ToolRiskLevel riskLevel() const override { return ToolRiskLevel::write; }
    QCoro::Task<MCPToolResult> execute(Json arguments) override;
};

// Never deletes the workspace folder itself; a symbolic link is deleted as
// the link, never through it.
class FsDeleteTool : public BaseCodingTool {
public:
    explicit FsDeleteTool(QString workspace) : BaseCodingTool(std::move(workspace)) {}

    QString name() const override;
    QString description() const override;
    Json inputSchema() const override;
    ToolRiskLevel riskLevel() const override { return ToolRiskLevel::write; }
    QCoro::Task<MCPToolResult> execute(Json arguments) override;
};

} // namespace mcp_core
