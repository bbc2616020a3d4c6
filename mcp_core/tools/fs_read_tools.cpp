#include "mcp_core/tools/fs_read_tools.h"

#include "mcp_core/tools/tool_arguments.h"
#include "mcp_core/utils/error_text.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <functional>

namespace mcp_core {

namespace {

QString quoted(const QString& s) { return QLatin1Char('"') + s + QLatin1Char('"'); }

// Depth first, each folder's entries in name order, a folder before its
// contents. Symbolic links are reported but never entered; a folder that
// cannot be listed simply has no entries. `visit` returns false to stop.
bool walk(const QString& folder, bool recursive, const std::function<bool(const QFileInfo&)>& visit,
          const std::function<bool(const QString&)>& skipFolder = {}) {
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (!visit(entry)) return false;
        if (!recursive || entry.isSymLink() || !entry.isDir()) continue;
        if (skipFolder && skipFolder(entry.fileName())) continue;
        if (!walk(entry.filePath(), recursive, visit, skipFolder)) return false;
    }
    return true;
}

} // namespace

// ---- fs_find ------------------------------------------------------------------

QString FsFindTool::name() const { return QStringLiteral("fs_find"); }

QString FsFindTool::description() const {
    return QStringLiteral(
        "Find files and directories in the workspace matching a pattern (e.g., \"*.csproj\", \"*.cs\", "
        "\"global.json\"). Ignores .git, bin, obj, build, and node_modules by default.");
}

Json FsFindTool::inputSchema() const {
    Json props = Json::object();
    props["pattern"] = tool_schema::property(
        "string", QStringLiteral("Filename or wildcard pattern to search for (e.g., \"*.csproj\", \"tasks.md\", "
                                 "\"README*\")."));
    props["directory"] = tool_schema::property(
        "string", QStringLiteral("Relative subdirectory to search in. Defaults to root workspace."));
    props["maxResults"] =
        tool_schema::property("integer", QStringLiteral("Maximum number of results to return. Default is 50."));
    return tool_schema::object(std::move(props), {QStringLiteral("pattern")});
}

const QStringList& FsFindTool::ignoredFolders() {
    // The last one is the tool cache that Dart's package tooling keeps at a
    // project's root.
    static const QStringList names{".git", "node_modules", "bin", "obj", "build", ".idea", ".vscode", ".dart_tool"};
    return names;
}

std::optional<QRegularExpression> FsFindTool::_patternToRegex(const QString& pattern) {
    if (pattern.isEmpty()) return std::nullopt;
    QString normalized = pattern;
    normalized.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Literal runs are escaped whole: escaping a character beyond the basic plane
    // one code unit at a time would split its surrogate pair and spoil the pattern.
    QString expr;
    QString literal;
    const auto flush = [&] {
        expr += QRegularExpression::escape(literal);
        literal.clear();
    };
    for (const QChar c : normalized) {
        if (c == QLatin1Char('*')) {
            flush();
            expr += QStringLiteral(".*");
        } else if (c == QLatin1Char('?')) {
            flush();
            expr += QLatin1Char('.');
        } else {
            literal += c;
        }
    }
    flush();
    return QRegularExpression(
        QRegularExpression::anchoredPattern(expr),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
}

QCoro::Task<MCPToolResult> FsFindTool::execute(Json arguments) {
    const QString pattern = tool_args::textOr(arguments, "pattern").trimmed();
    const std::optional<QString> directory = tool_args::optionalText(arguments, "directory");
    const std::int64_t limit = tool_args::integerOr(arguments, "maxResults", 50);

    const QString root = normalizedWorkspace();
    QString folder = root;
    if (directory) {
        const auto resolved = resolvePath(*directory);
        if (!resolved) co_return outsideWorkspace(*directory);
        folder = *resolved;
    }
    if (!QFileInfo(folder).isDir())
        co_return MCPToolResult::error(QStringLiteral("Directory does not exist: ") + folder);

    try {
        const auto regex = _patternToRegex(pattern);
        const QStringList& ignored = ignoredFolders();
        QStringList matches;
        walk(
            folder, true,
            [&](const QFileInfo& entry) {
                const QString relative = coding_paths::relativeTo(entry.filePath(), root);
                const QStringList segments = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
                for (const QString& segment : segments)
                    if (ignored.contains(segment)) return true;
                const bool hit =
                    !regex || regex->match(entry.fileName()).hasMatch() || regex->match(relative).hasMatch();
                if (!hit) return true;
                const bool isFolder = entry.isDir() && !entry.isSymLink();
                matches << (isFolder ? relative + QLatin1Char('/') : relative);
                return static_cast<std::int64_t>(matches.size()) < limit;
            },
            [&](const QString& name) { return ignored.contains(name); });

        if (matches.isEmpty())
            co_return MCPToolResult::text(QStringLiteral("No files or directories matching ") + quoted(pattern) +
                                          QStringLiteral(" found."));
        QString text = QStringLiteral("Found ") + QString::number(matches.size()) + QStringLiteral(" matches:\n");
        for (qsizetype i = 0; i < matches.size(); ++i) {
            if (i > 0) text += QLatin1Char('\n');
            text += QStringLiteral("  ") + matches.at(i);
        }
        co_return MCPToolResult::text(text);
    } catch (const std::exception& e) {
        co_return MCPToolResult::error(QStringLiteral("Error searching directory: ") + errorText(e));
    }
}

// ---- fs_list_dir ----------------------------------------------------------------

QString FsListDirTool::name() const { return QStringLiteral("fs_list_dir"); }

QString FsListDirTool::description() const {
    return QStringLiteral("List files and subdirectories in a directory with file sizes and type tags.");
}

Json FsListDirTool::inputSchema() const {
    Json props = Json::object();
    props["path"] = tool_schema::property(
        "string", QStringLiteral("Relative path of directory to list. Defaults to workspace root (\".\")."));
    props["recursive"] = tool_schema::property(
        "boolean", QStringLiteral("Whether to list subdirectories recursively. Default is false."));
    props["maxResults"] =
        tool_schema::property("integer", QStringLiteral("Maximum number of items to return. Default is 100."));
    return tool_schema::object(std::move(props));
}

QCoro::Task<MCPToolResult> FsListDirTool::execute(Json arguments) {
    const QString path = tool_args::textOr(arguments, "path", QStringLiteral(".")).trimmed();
    const bool recursive = tool_args::boolOr(arguments, "recursive", false);
    const std::int64_t limit = tool_args::integerOr(arguments, "maxResults", 100);

    const auto folder = resolvePath(path.isEmpty() ? QStringLiteral(".") : path);
    if (!folder) co_return outsideWorkspace(path);
    if (!QFileInfo(*folder).isDir()) co_return MCPToolResult::error(QStringLiteral("Directory not found: ") + path);

    try {
        const QString root = normalizedWorkspace();
        QStringList lines;
        walk(*folder, recursive, [&](const QFileInfo& entry) {
            const QString relative = coding_paths::relativeTo(entry.filePath(), root);
            if (entry.isSymLink()) lines << QStringLiteral("[OTHER] ") + relative;
            else if (entry.isDir()) lines << QStringLiteral("[DIR]  ") + relative + QLatin1Char('/');
            else if (entry.isFile())
                lines << QStringLiteral("[FILE] ") + relative + QStringLiteral(" (") +
                             QString::number(std::max<qint64>(entry.size(), 0)) + QStringLiteral(" bytes)");
            else lines << QStringLiteral("[OTHER] ") + relative;
            return static_cast<std::int64_t>(lines.size()) < limit;
        });

        if (lines.isEmpty())
            co_return MCPToolResult::text(QStringLiteral("Directory ") + quoted(path) + QStringLiteral(" is empty."));
        co_return MCPToolResult::text(QStringLiteral("Directory listing for ") + quoted(path) + QStringLiteral(" (") +
                                      QString::number(lines.size()) + QStringLiteral(" items):\n") +
                                      lines.join(QLatin1Char('\n')));
    } catch (const std::exception& e) {
        co_return MCPToolResult::error(QStringLiteral("Failed to list directory ") + quoted(path) +
                                       QStringLiteral(": ") + errorText(e));
    }
}

// ---- fs_read_file ----------------------------------------------------------------

QString FsReadFileTool::name() const { return QStringLiteral("fs_read_file"); }

QString FsReadFileTool::description() const {
    return QStringLiteral(
        "Read file content with line numbers. Supports optional startLine and endLine (1-indexed) to read "
        "slices of large files.");
}

Json FsReadFileTool::inputSchema() const {
    Json props = Json::object();
    props["path"] = tool_schema::property("string", QStringLiteral("Relative path to file in workspace."));
    props["startLine"] = tool_schema::property("integer", QStringLiteral("Start line number (1-indexed)."));
    props["endLine"] = tool_schema::property("integer", QStringLiteral("End line number (inclusive, 1-indexed)."));
    return tool_schema::object(std::move(props), {QStringLiteral("path")});
}

QCoro::Task<MCPToolResult> FsReadFileTool::execute(Json arguments) {
    const QString path = tool_args::textOr(arguments, "path");
    const auto file = resolvePath(path);
    if (!file) co_return outsideWorkspace(path);
    if (!QFileInfo(*file).isFile()) co_return MCPToolResult::error(QStringLiteral("File does not exist: ") + path);

    try {
        const QStringList lines = readFileLinesWithFallback(*file);
        const std::int64_t count = lines.size();
        const auto requestedStart = tool_args::optionalInteger(arguments, "startLine");
        const auto requestedEnd = tool_args::optionalInteger(arguments, "endLine");

        const std::int64_t last = std::max<std::int64_t>(count, 1);
        std::int64_t start = std::clamp<std::int64_t>(requestedStart.value_or(1), 1, last);
        std::int64_t end = std::clamp<std::int64_t>(requestedEnd.value_or(count), start, last);

        if (count == 0)
            co_return MCPToolResult::text(QStringLiteral("File ") + quoted(path) +
                                          QStringLiteral(" is empty (0 lines)."));

        bool truncated = false;
        if (!requestedStart && !requestedEnd && count > 800) {
            end = std::min<std::int64_t>(start + 799, count);
            truncated = true;
        } else if (end - start > 800) {
            end = start + 799;
            truncated = true;
        }

        QString text = QStringLiteral("File: ") + path + QStringLiteral(" (") + QString::number(start) +
                       QLatin1Char('-') + QString::number(end) + QStringLiteral(" of ") + QString::number(count) +
                       QStringLiteral(" lines):\n");
        for (std::int64_t i = start; i <= end; ++i)
            text += QStringLiteral("%1: ").arg(i, 4) + lines.at(static_cast<qsizetype>(i - 1)) + QLatin1Char('\n');
        if (truncated) {
            const std::int64_t nextEnd = std::max<std::int64_t>(std::min<std::int64_t>(end + 800, count), 1);
            text += QStringLiteral("\n[... Truncated: showing lines ") + QString::number(start) + QLatin1Char('-') +
                    QString::number(end) + QStringLiteral(" of ") + QString::number(count) +
                    QStringLiteral(" lines. Use startLine=") + QString::number(end + 1) +
                    QStringLiteral(" and endLine=") + QString::number(nextEnd) + QStringLiteral(" to view more ...]\n");
        }
        co_return MCPToolResult::text(text);
    } catch (const std::exception& e) {
        co_return MCPToolResult::error(QStringLiteral("Error reading ") + path + QStringLiteral(": ") + errorText(e));
    }
}

} // namespace mcp_core
