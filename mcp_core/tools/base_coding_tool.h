#pragma once
// The shared base of the coding tools: every tool is bound to one workspace
// folder and may touch nothing outside it.
//
// A path argument is resolved in two steps. The lexical step joins a relative
// path to the workspace, folds "." and ".." and requires the result to be the
// workspace or lie below it. The canonical step then resolves the symbolic
// links of the part of that path that exists and requires the same of the
// result, so a link inside the workspace cannot lead a tool outside it. The
// tools operate on the lexical path; the canonical one is only the check.

#include "mcp_core/tools/mcp_local_tool.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace mcp_core {

// How the bytes of a text file were decoded, so an edit can write it back the
// same way.
enum class FileTextEncoding { utf8, latin1 };

struct FileText {
    QString text;
    FileTextEncoding encoding = FileTextEncoding::utf8;
};

class BaseCodingTool : public McpLocalTool {
public:
    // The workspace folder; a relative folder is taken relative to the process's
    // current folder at the time of each call.
    const QString& workspace() const { return _workspace; }
    void setWorkspace(const QString& folder) { _workspace = folder; }

    // The normalised path a path argument names, or nullopt when it lies outside
    // the workspace (lexically, or once symbolic links are resolved). A
    // dangling symbolic link on the way is refused too: where it would lead
    // cannot be checked.
    std::optional<QString> resolvePath(const QString& path) const;
    // The normalised absolute workspace folder.
    QString normalizedWorkspace() const;

    // The error result for a path that resolvePath refused, naming the path as
    // the model wrote it.
    static MCPToolResult outsideWorkspace(const QString& pathAsWritten);

    // The whole file as text: strict UTF-8 (a byte order mark is kept as a
    // character), else Latin-1, one character per byte. A file that cannot be
    // read throws std::runtime_error.
    static FileText readFileText(const QString& file);
    static QString readFileWithFallback(const QString& file);
    // The same text split at "\r\n", "\n" or "\r"; a break at the very end starts
    // no further line, and an empty file has no lines.
    static QStringList readFileLinesWithFallback(const QString& file);
    static QStringList splitLines(const QString& text);

protected:
    explicit BaseCodingTool(QString workspace) : _workspace(std::move(workspace)) {}

private:
    QString _workspace;
};

using BaseCodingToolPtr = std::shared_ptr<BaseCodingTool>;

// Path helpers shared by the coding tools.
namespace coding_paths {

// QDir::cleanPath of an absolute path (a relative one is made absolute against
// the current folder first).
QString normalize(const QString& path);
// True when `path` is `folder` itself or lies below it; both normalised.
bool isInside(const QString& path, const QString& folder);
// The path with every symbolic link of its existing part resolved; the part
// that does not exist yet is appended unchanged. nullopt when a dangling link
// is on the way. `path` must be normalised and absolute.
std::optional<QString> canonicalize(const QString& path);
// `path` relative to `folder` with "/" separators; both normalised, path inside.
QString relativeTo(const QString& path, const QString& folder);

} // namespace coding_paths
} // namespace mcp_core
