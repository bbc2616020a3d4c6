#pragma once
// The coding tools that look at the workspace: fs_find searches names by a
// wildcard pattern, fs_list_dir lists a folder, fs_read_file shows a window of
// a file's lines with line numbers. None of them follows symbolic links while
// walking, and each stops walking once its limit is reached.

#include "mcp_core/tools/base_coding_tool.h"

#include <QRegularExpression>

namespace mcp_core {

class FsFindTool : public BaseCodingTool {
public:
    explicit FsFindTool(QString workspace) : BaseCodingTool(std::move(workspace)) {}

    QString name() const override;
    QString description() const override;
    Json inputSchema() const override;
    QCoro::Task<MCPToolResult> execute(Json arguments) override;

    // The folder names skipped wherever they appear in a relative path.
    static const QStringList& ignoredFolders();
    // The anchored, case-insensitive expression of a wildcard pattern: "*" any
    // run of characters (also across "/"), "?" exactly one; backslashes count as
    // "/". The empty pattern gives nullopt, which matches everything.
    static std::optional<QRegularExpression> _patternToRegex(const QString& pattern);
};

class FsListDirTool : public BaseCodingTool {
public:
    explicit FsListDirTool(QString workspace) : BaseCodingTool(std::move(workspace)) {}

    QString name() const override;
    QString description() const override;
    Json inputSchema() const override;
    QCoro::Task<MCPToolResult> execute(Json arguments) override;
};

class FsReadFileTool : public BaseCodingTool {
public:
    explicit FsReadFileTool(QString workspace) : BaseCodingTool(std::move(workspace)) {}

    QString name() const override;
    QString description() const override;
    Json inputSchema() const override;
    QCoro::Task<MCPToolResult> execute(Json arguments) override;
};

} // namespace mcp_core
