/*
 * Carries out the file operations that alter the workspace. Each execute reads its arguments, lets
 * resolvePath turn the path into a checked one, works on that path, and repeats the path as the
 * caller gave it in its messages. The helpers at the top report failure by throwing, and the catch
 * block of the calling execute turns that into an error result. File content reaches the disk
 * through writeWhole, and moves onto an existing destination go through replaceByRename. No
 * execute contains a co_await, so the disk work runs without yielding to other tasks.
 */
#include "mcp_core/tools/fs_change_tools.h"

#include "mcp_core/tools/tool_arguments.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/uuid.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace mcp_core {

namespace fs = std::filesystem;

namespace {

QString quoted(const QString& s) { return QLatin1Char('"') + s + QLatin1Char('"'); }

// Unwinds to the catch block of the calling execute, which puts the operation and the path in
// front of the message. Call it only from code that runs inside such a try block.
[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// encodeName gives the byte form Qt itself uses for file names, so the std::filesystem calls and
// the QFileInfo checks refer to the same entry even when the name has non-ASCII characters.
fs::path fsPath(const QString& path) { return fs::path(QFile::encodeName(path).toStdString()); }

// Missing parents are created too, and a folder that already exists is not an error, so callers
// need no check beforehand.
void createFolders(const QString& folder) {
    std::error_code ec;
    fs::create_directories(fsPath(folder), ec);
    if (ec) fail("cannot create directory: " + ec.message());
}

// A plain rename can silently replace an existing file, so the caller must have dealt with the
// destination first. It does not copy: a move to another file system is reported as an error and
// the source stays where it was.
void renamePath(const QString& from, const QString& to) {
    std::error_code ec;
    fs::rename(fsPath(from), fsPath(to), ec);
    if (ec) fail("cannot rename: " + ec.message());
}

// Replaces the file whole: the bytes go to a temporary file beside it that is
// renamed over the old one only once everything is written.
void writeWhole(const QString& file, const QByteArray& bytes) {
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) fail("cannot open file for writing: " + out.errorString().toStdString());
    // A short write, for instance on a full disk, counts as a failure just like a write error.
    if (out.write(bytes) != bytes.size()) {
        // The reason is saved before cancelWriting, so that cancelling cannot affect the message
        // that gets reported.
        const std::string reason = out.errorString().toStdString();
        out.cancelWriting();
        fail("cannot write file: " + reason);
    }
    // The old file is replaced only here. Leaving the function earlier by an exception discards
    // the temporary file and keeps the old content.
    if (!out.commit()) fail("cannot write file: " + out.errorString().toStdString());
}

// A name beside `path` that nothing uses yet, for setting the old destination aside.
QString asideName(const QString& path) {
    // For "/w/src/a.txt" this gives something like "/w/src/.a.txt.fs_move-1a2b3c4d". Staying in
    // the same folder keeps the later renames within one file system.
    const QFileInfo info(path);
    for (;;) {
        const QString candidate =
            info.path() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".fs_move-") + newUuidV4().left(8);
        // exists() follows links and is false for a link whose target is gone, so isSymLink() is
        // needed to see that such a name is taken.
        if (!QFileInfo(candidate).exists() && !QFileInfo(candidate).isSymLink()) return candidate;
    }
}

// The error code is dropped on purpose of the call order: the move has already succeeded when this
// runs, so a failed clean-up does not turn it into an error, and what could not be removed stays
// under its aside name.
void removeAll(const QString& path) {
    std::error_code ec;
    fs::remove_all(fsPath(path), ec);
}

// Renames `source` over an existing `destination` without losing it: the old
// destination is renamed aside first and only removed after the rename has
// succeeded; when the rename fails it is put back.
void replaceByRename(const QString& source, const QString& destination) {
    const QString aside = asideName(destination);
    // If this first rename fails it throws, and nothing has changed yet.
    renamePath(destination, aside);
    std::error_code ec;
    // Calls fs::rename directly instead of renamePath, because an exception here would skip
    // putting the old destination back.
    fs::rename(fsPath(source), fsPath(destination), ec);
    if (!ec) {
        removeAll(aside);
        return;
    }
    std::error_code restoreError;
    fs::rename(fsPath(aside), fsPath(destination), restoreError);
    // Both renames failed, so the old destination now exists only under its aside name; the
    // message gives that name so it can be found again.
    if (restoreError)
        fail("cannot rename: " + ec.message() + "; the previous destination was kept as " +
             QFileInfo(aside).fileName().toStdString());
    // The old destination is back in place, but the move itself did not happen, so the first error
    // is still reported.
    fail("cannot rename: " + ec.message());
}

// Which line break the replacement text gets: a file with one kind keeps it;
// in a file with both, the break that ends the line where the edit starts (or
// the last one before it).
QString lineBreakFor(const QString& original, qsizetype editStart) {
    const bool hasCrLf = original.contains(QStringLiteral("\r\n"));
    // This also covers a file without any line break and one that uses lone "\r" characters.
    if (!hasCrLf) return QStringLiteral("\n");
    bool hasBareLf = false;
    for (qsizetype i = original.indexOf(QLatin1Char('\n')); i >= 0; i = original.indexOf(QLatin1Char('\n'), i + 1)) {
        // A line feed at position 0 has no character before it, so that case is tested first to
        // keep at(i - 1) in range.
        if (i == 0 || original.at(i - 1) != QLatin1Char('\r')) {
            hasBareLf = true;
            break;
        }
    }
    if (!hasBareLf) return QStringLiteral("\r\n");
    // Both kinds occur from here on. In "a\r\nb\nc" an edit at 0 finds the line feed at 2,
    // preceded by "\r", and gets "\r\n"; an edit at 3 finds the one at 4 and gets "\n".
    qsizetype at = original.indexOf(QLatin1Char('\n'), editStart);
    // The edit is in a last line without a break, so the break before it decides. In the same
    // example an edit at 5 searches back from 4. The lower bound of 0 matters because lastIndexOf
    // counts a negative start from the end of the string.
    if (at < 0) at = original.lastIndexOf(QLatin1Char('\n'), std::max<qsizetype>(editStart - 1, 0));
    if (at > 0 && original.at(at - 1) == QLatin1Char('\r')) return QStringLiteral("\r\n");
    return QStringLiteral("\n");
}

} // namespace

// ---- fs_write_file --------------------------------------------------------------

QString FsWriteFileTool::name() const { return QStringLiteral("fs_write_file"); }

QString FsWriteFileTool::description() const {
    return QStringLiteral(
        "Create a new file or completely overwrite an existing file with the provided content. Creates parent "
        "directories automatically.");
}

Json FsWriteFileTool::inputSchema() const {
    Json props = Json::object();
    props["path"] = tool_schema::property("string", QStringLiteral("Relative path to file in workspace."));
    props["content"] = tool_schema::property("string", QStringLiteral("Full text content to write into file."));
    return tool_schema::object(std::move(props), {QStringLiteral("path"), QStringLiteral("content")});
}

QCoro::Task<MCPToolResult> FsWriteFileTool::execute(Json arguments) {
    const QString path = tool_args::textOr(arguments, "path");
    const QString content = tool_args::textOr(arguments, "content");
    const auto file = resolvePath(path);
    if (!file) co_return outsideWorkspace(path);

    try {
        // The path check has to come before this line, since folders are created here even if the
        // write then fails.
        createFolders(QFileInfo(*file).path());
        // The content is stored as given, in UTF-8: unlike fs_replace_text, this tool does not
        // look at the encoding or line breaks of a file it overwrites.
        writeWhole(*file, content.toUtf8());
        // Counts line feeds plus one, so "a\nb" is reported as 2 lines and empty content as 1.
        const qsizetype lines = content.count(QLatin1Char('\n')) + 1;
        co_return MCPToolResult::text(QStringLiteral("Successfully wrote ") + QString::number(lines) +
                                      QStringLiteral(" lines to ") + path + QLatin1Char('.'));
    } catch (const std::exception& e) {
        co_return MCPToolResult::error(QStringLiteral("Error writing to ") + path + QStringLiteral(": ") +
                                       errorText(e));
    }
}

// ---- fs_replace_text --------------------------------------------------------------

QString FsReplaceTextTool::name() const { return QStringLiteral("fs_replace_text"); }

QString FsReplaceTextTool::description() const {
    return QStringLiteral(
        "Replace an exact, unique target code snippet with replacement text in a file. Very reliable for "
        "modifying specific blocks, config lines, or functions without rewriting the entire file.");
}

Json FsReplaceTextTool::inputSchema() const {
    Json props = Json::object();
    props["path"] = tool_schema::property("string", QStringLiteral("Relative path to file in workspace."));
    props["search"] = tool_schema::property(
        "string", QStringLiteral("Exact string snippet to search for. Must be unique in the file to avoid "
                                 "accidental multi-edits."));
    props["replace"] = tool_schema::property("string", QStringLiteral("Replacement string snippet."));
    return tool_schema::object(std::move(props),
                               {QStringLiteral("path"), QStringLiteral("search"), QStringLiteral("replace")});
}

QCoro::Task<MCPToolResult> FsReplaceTextTool::execute(Json arguments) {
    const QString path = tool_args::textOr(arguments, "path");
    QString search = tool_args::textOr(arguments, "search");
    QString replacement = tool_args::textOr(arguments, "replace");
    const auto file = resolvePath(path);
    if (!file) co_return outsideWorkspace(path);
    // Editing needs an existing regular file; a folder gets the same answer as a missing path.
    if (!QFileInfo(*file).isFile()) co_return MCPToolResult::error(QStringLiteral("File does not exist: ") + path);

    try {
        // The encoding found here is kept with the text, because it decides below how the result
        // is turned back into bytes.
        const FileText read = readFileText(*file);
        const QString& original = read.text;

        // The search runs on the text with "\r\n" folded to "\n"; `folded` lists
        // the positions (in that text) of the line feeds that lost a "\r", so a
        // position maps back into the original.
        QString content;
        content.reserve(original.size());
        std::vector<qsizetype> folded;
        for (qsizetype i = 0; i < original.size(); ++i) {
            // Only a "\r" directly before "\n" is left out. A lone "\r" stays in the text and must
            // be matched by the search as it is.
            if (original.at(i) == QLatin1Char('\r') && i + 1 < original.size() &&
                original.at(i + 1) == QLatin1Char('\n')) {
                // The size of content at this moment is the position the following line feed will
                // get. The entries are therefore in ascending order, which lower_bound relies on.
                folded.push_back(content.size());
                continue;
            }
            content += original.at(i);
        }
        // Adds one for each "\r" dropped before pos. For "a\r\nb" the folded text is "a\nb" and
        // folded holds 1: position 2, the "b", maps to 3, while position 1, the line feed, maps to
        // 1, the "\r". Entries equal to pos are not counted, so a match that starts at a line
        // break takes its "\r" along and one that ends before a break leaves the pair whole.
        const auto toOriginal = [&](qsizetype pos) {
            return pos + static_cast<qsizetype>(std::lower_bound(folded.begin(), folded.end(), pos) - folded.begin());
        };
        // Folded like the file text, so a snippet matches whichever of the two line breaks it was
        // sent with.
        search.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        // Leaves single line feeds only; otherwise the later conversion to "\r\n" would produce
        // "\r\r\n".
        replacement.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));

        const qsizetype at = content.indexOf(search);
        if (at < 0)
            co_return MCPToolResult::error(QStringLiteral("Target search text not found in ") + path +
                                           QStringLiteral(". Verify whitespace and line numbers using fs_read_file."));

        qsizetype occurrences = 0;
        // An empty search matches at every position, and the loop below would never advance on it.
        // The count is computed instead: 1 for an empty file, which may thus be filled by an empty
        // search, and more than 1 for any other.
        if (search.isEmpty()) {
            occurrences = content.size() + 1;
        } else {
            // Continues after the end of each hit, so matches are counted without overlap: "aa" in
            // "aaaa" counts as 2.
            for (qsizetype i = at; i >= 0; i = content.indexOf(search, i + search.size())) ++occurrences;
        }
        if (occurrences > 1)
            co_return MCPToolResult::error(QStringLiteral("Search text occurred ") + QString::number(occurrences) +
                                           QStringLiteral(" times in ") + path +
                                           QStringLiteral(". Please provide a more unique code snippet with "
                                                          "surrounding context lines."));

        // Both ends are mapped back to the original text, so the parts before and after the match
        // are copied unchanged, with their own line breaks.
        const qsizetype begin = toOriginal(at);
        const qsizetype end = toOriginal(at + search.size());
        replacement.replace(QLatin1Char('\n'), lineBreakFor(original, begin));
        const QString updated = original.left(begin) + replacement + original.mid(end);

        QByteArray bytes;
        if (read.encoding == FileTextEncoding::latin1) {
            // toLatin1 cannot represent characters above U+00FF and would lose them. Inserting a
            // euro sign, U+20AC, into such a file therefore fails here, before anything is
            // written, and the file is not switched to UTF-8.
            const bool fits = std::all_of(updated.begin(), updated.end(), [](QChar c) { return c.unicode() <= 0xFF; });
            if (!fits) fail("the replacement has characters that the file's Latin-1 encoding cannot hold");
            bytes = updated.toLatin1();
        } else {
            bytes = updated.toUtf8();
        }
        writeWhole(*file, bytes);
        co_return MCPToolResult::text(QStringLiteral("Successfully replaced target text block in ") + path +
                                      QStringLiteral(" (1 substitution applied)."));
    } catch (const std::exception& e) {
        co_return MCPToolResult::error(QStringLiteral("Error editing file ") + path + QStringLiteral(": ") +
                                       errorText(e));
    }
}

// ---- fs_create_dir ----------------------------------------------------------------

QString FsCreateDirTool::name() const { return QStringLiteral("fs_create_dir"); }

QString FsCreateDirTool::description() const {
    return QStringLiteral("Create a new directory (and any missing parent directories) in the workspace.");
}

Json FsCreateDirTool::inputSchema() const {
    Json props = Json::object();
    props["path"] = tool_schema::property(
        "string", QStringLiteral("Relative path of directory to create (e.g., \"src/Core/Models\")."));
    return tool_schema::object(std::move(props), {QStringLiteral("path")});
}

QCoro::Task<MCPToolResult> FsCreateDirTool::execute(Json arguments) {
    const QString path = tool_args::textOr(arguments, "path").trimmed();
    if (path.isEmpty()) co_return MCPToolResult::error(QStringLiteral("Path parameter cannot be empty."));
    const auto folder = resolvePath(path);
    if (!folder) co_return outsideWorkspace(path);

    try {
        // An existing folder is a success, so repeating the call does no harm.
        if (QFileInfo(*folder).isDir())
            co_return MCPToolResult::text(QStringLiteral("Directory already exists: ") + path);
        // Reached only when the path is not a folder, so whatever exists here blocks the name.
        if (QFileInfo(*folder).exists()) fail("a file with this name already exists");
        createFolders(*folder);
        co_return MCPToolResult::text(QStringLiteral("Successfully created directory: ") + path);
    } catch (const std::exception& e) {
        co_return MCPToolResult::error(QStringLiteral("Failed to create directory ") + quoted(path) +
                                       QStringLiteral(": ") + errorText(e));
    }
}

// ---- fs_move ------------------------------------------------------------------------

QString FsMoveTool::name() const { return QStringLiteral("fs_move"); }

QString FsMoveTool::description() const {
    return QStringLiteral("Move or rename a file or directory within the workspace (e.g., rename folder or file).");
}

Json FsMoveTool::inputSchema() const {
    Json props = Json::object();
    props["sourcePath"] =
        tool_schema::property("string", QStringLiteral("Current relative path of the file or directory."));
    props["destinationPath"] = tool_schema::property("string", QStringLiteral("New relative path / destination."));
    props["overwrite"] = tool_schema::property(
        "boolean", QStringLiteral("Overwrite destination if it already exists. Default is false."));
    return tool_schema::object(std::move(props), {QStringLiteral("sourcePath"), QStringLiteral("destinationPath")});
}

QCoro::Task<MCPToolResult> FsMoveTool::execute(Json arguments) {
    const QString source = tool_args::textOr(arguments, "sourcePath").trimmed();
    const QString destination = tool_args::textOr(arguments, "destinationPath").trimmed();
    // Without this argument an existing file or folder at the destination is kept and the call is
    // refused.
    const bool overwrite = tool_args::boolOr(arguments, "overwrite", false);
    if (source.isEmpty() || destination.isEmpty())
        co_return MCPToolResult::error(QStringLiteral("Both sourcePath and destinationPath are required."));

    const auto from = resolvePath(source);
    if (!from) co_return outsideWorkspace(source);
    const auto to = resolvePath(destination);
    if (!to) co_return outsideWorkspace(destination);

    const QFileInfo fromInfo(*from);
    // Only regular files and folders, or links that lead to them, can be moved; anything else is
    // reported as not found.
    if (!fromInfo.isFile() && !fromInfo.isDir())
        co_return MCPToolResult::error(QStringLiteral("Source path not found: ") + source);

    try {
        const QFileInfo toInfo(*to);
        // Setting the destination aside would move the source itself away.
        const auto sameAsSource = [&] {
            // Equal strings settle the simple case. The canonical comparison also recognises one
            // entry reached by two names, such as "link/a.txt" and "dir/a.txt" where link points
            // to dir.
            return *from == *to || coding_paths::canonicalize(*from) == coding_paths::canonicalize(*to);
        };
        if (fromInfo.isFile()) {
            // Refused before createFolders runs, so a refused move leaves no new folders behind.
            if (toInfo.isFile() && !overwrite)
                co_return MCPToolResult::error(QStringLiteral("Destination file already exists: ") + destination +
                                               QStringLiteral(" (set overwrite=true to replace)."));
            // Checked even with overwrite set, since that is the case in which replaceByRename
            // would run.
            if (toInfo.exists() && sameAsSource()) fail("source and destination are the same file");
            createFolders(toInfo.path());
            // The destination names the new path itself, not a folder to move into: a file moved
            // onto an existing folder goes to the plain rename, which reports an error.
            if (toInfo.isFile()) replaceByRename(*from, *to);
            else renamePath(*from, *to);
            co_return MCPToolResult::text(QStringLiteral("Successfully moved file from ") + quoted(source) +
                                          QStringLiteral(" to ") + quoted(destination) + QLatin1Char('.'));
        }

        // From here the source is a folder. Only an existing folder counts as something to
        // replace; a regular file at the destination goes to the plain rename, which fails on
        // Linux, with or without overwrite.
        const bool replacing = toInfo.isDir();
        if (replacing && !overwrite)
            co_return MCPToolResult::error(QStringLiteral("Destination directory already exists: ") + destination);
        if (toInfo.exists() && sameAsSource()) fail("source and destination are the same directory");
        createFolders(toInfo.path());
        // The old folder is replaced as a whole, not merged. If the source lies inside it, as in
        // moving "a/b" to "a", setting "a" aside takes the source along, the rename fails and "a"
        // is put back.
        if (replacing) replaceByRename(*from, *to);
        else renamePath(*from, *to);
        co_return MCPToolResult::text(QStringLiteral("Successfully moved directory from ") + quoted(source) +
                                      QStringLiteral(" to ") + quoted(destination) + QLatin1Char('.'));
    } catch (const std::exception& e) {
        co_return MCPToolResult::error(QStringLiteral("Failed to move ") + quoted(source) + QStringLiteral(" to ") +
                                       quoted(destination) + QStringLiteral(": ") + errorText(e));
    }
}

// ---- fs_delete ------------------------------------------------------------------------

QString FsDeleteTool::name() const { return QStringLiteral("fs_delete"); }

QString FsDeleteTool::description() const {
    return QStringLiteral(
        "Delete a file or directory within the workspace. For non-empty directories, set recursive=true.");
}

Json FsDeleteTool::inputSchema() const {
    Json props = Json::object();
    props["path"] = tool_schema::property("string", QStringLiteral("Relative path of file or directory to delete."));
    props["recursive"] = tool_schema::property(
        "boolean",
        QStringLiteral("If true, deletes directories and all their contents recursively. Default is false."));
    return tool_schema::object(std::move(props), {QStringLiteral("path")});
}

QCoro::Task<MCPToolResult> FsDeleteTool::execute(Json arguments) {
    const QString path = tool_args::textOr(arguments, "path").trimmed();
    const bool recursive = tool_args::boolOr(arguments, "recursive", false);
    if (path.isEmpty()) co_return MCPToolResult::error(QStringLiteral("Path parameter cannot be empty."));

    const auto target = resolvePath(path);
    if (!target) co_return outsideWorkspace(path);
    // Both sides are normalised, so spellings such as "." or "src/.." are recognised as the
    // workspace too.
    if (*target == normalizedWorkspace())
        co_return MCPToolResult::error(QStringLiteral("Refusing to delete the workspace root directory."));

    try {
        const QFileInfo info(*target);
        std::error_code ec;
        // isDir() follows links, so the second test keeps a link to a folder out of the recursive
        // branch; it is removed below as a single entry.
        if (info.isDir() && !info.isSymLink()) {
            // Without recursive, fs::remove deletes an empty folder only; a folder with content
            // gives an error and stays untouched.
            if (recursive) fs::remove_all(fsPath(*target), ec);
            else fs::remove(fsPath(*target), ec);
            // The error_code forms do not throw for file system errors, so the code has to be
            // checked here to reach the common "Failed to delete" answer.
            if (ec) fail(ec.message());
            co_return MCPToolResult::text(QStringLiteral("Successfully deleted directory: ") + path);
        }
        // Anything else that is there (a file, a link, a socket) goes as one entry.
        if (info.exists() || info.isSymLink()) {
            fs::remove(fsPath(*target), ec);
            if (ec) fail(ec.message());
            co_return MCPToolResult::text(QStringLiteral("Successfully deleted file: ") + path);
        }
        co_return MCPToolResult::error(QStringLiteral("Path does not exist: ") + path);
    } catch (const std::exception& e) {
        co_return MCPToolResult::error(QStringLiteral("Failed to delete ") + quoted(path) + QStringLiteral(": ") +
                                       errorText(e));
    }
}

} // namespace mcp_core
