// The indexing run of DocumentMcpServer: list the eligible files of every
// configured root, then replace the roots' rows with one row per file.
#include "norbrel/mcp/servers/document_mcp_server.h"

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/error_text.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/mcp/servers/index_server_support.h"
#include "norbrel/utils/app_logger.h"

#include <QCoroFuture>
#include <QElapsedTimer>
#include <QFile>
#include <QtConcurrent>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;
namespace json = mcp_core::json;
using index_support::withoutNul;
using mcp_core::Json;

namespace {

namespace fs = std::filesystem;

Json errorMap(const QString& text) { return Json{{"error", json::text(text)}}; }

QString qPath(const fs::path& p) { return QFile::decodeName(QByteArray::fromStdString(p.native())); }

struct Listing {
    bool missing = false;
    QString error; // a failure while listing
    QStringList paths;
};

// Depth first, each folder's entries in name order, links neither followed
// nor listed; stops once `room` files are found. Throws on an unreadable folder.
void walk(const fs::path& folder, const QStringList& types, int room, QStringList& out) {
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) entries.push_back(*it);
    if (ec) throw std::runtime_error("Cannot list " + folder.native() + ": " + ec.message());
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const fs::directory_entry& entry : entries) {
        if (out.size() >= room) return;
        const fs::file_status st = entry.symlink_status(ec);
        if (ec) throw std::runtime_error("Cannot read " + entry.path().native() + ": " + ec.message());
        if (fs::is_symlink(st)) continue;
        if (fs::is_directory(st)) {
            walk(entry.path(), types, room, out);
        } else if (fs::is_regular_file(st)) {
            const QString path = qPath(entry.path());
            if (types.contains(DocumentMcpServer::_getExtension(path))) out << path;
        }
    }
}

Listing listRoot(const QString& root, const QStringList& types, int room) {
    Listing listing;
    const fs::path folder(QFile::encodeName(root).toStdString());
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
            listing.error = QString::fromStdString(ec.message());
        else listing.missing = true;
        return listing;
    }
    try {
        walk(folder, types, room, listing.paths);
    } catch (...) {
        listing.error = mcp_core::errorText(std::current_exception());
    }
    return listing;
}

// One listing entry: a local file, or a file of a content tree.
struct ListedFile {
    QString path;
    QString root;
    std::optional<SafFile> saf;
};

// What the worker computes for one stored text.
struct Prepared {
    QString text;
    QString embedding;
};

// The lower-case text after the last "." of a name; empty when none or it ends the name.
QString typeOf(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0 || dot == name.size() - 1) return {};
    return name.mid(dot + 1).toLower();
}

} // namespace

QString DocumentMcpServer::_getExtension(const QString& path) { return typeOf(path); }

QCoro::Task<Json> DocumentMcpServer::_indexDocuments() {
    if (_rootPaths.isEmpty()) {
        log.warning(u"[Document MCP] Cannot index: no rootPath"_s);
        co_return errorMap(u"No root path configured"_s);
    }
    if (_disposed) {
        log.info(u"[Document MCP] Not indexing: the server was disposed"_s);
        co_return errorMap(u"The document server was closed before indexing started"_s);
    }
    log.info(u"[Document MCP] Starting indexing of: "_s + _rootPaths.join(u"; "_s));
    auto limiting = index_support::indexByteLimit();
    const std::int64_t byteLimit = co_await limiting;

    QElapsedTimer stopwatch;
    stopwatch.start();
    // A cancel asked of an earlier run ends here; a dispose (also one while
    // the limit was read) holds until the server is set up again.
    _cancelRequested = _disposed.load();

    // Everything is listed before anything is deleted: a root that cannot be
    // listed ends the run with the old index whole.
    const QStringList roots = _rootPaths;
    const QStringList types = _fileTypes;
    const int maxDocuments = _maxDocuments;
    std::vector<ListedFile> listed;
    for (const QString& root : roots) {
        const int room = maxDocuments - static_cast<int>(listed.size());
        if (SafBridge::isSafUri(root)) {
            try {
                auto reading = SafBridge::listFiles(root, types, maxDocuments);
                for (SafFile& file : co_await reading) {
                    if (static_cast<int>(listed.size()) >= maxDocuments) break;
                    listed.push_back(ListedFile{{}, root, std::move(file)});
                }
            } catch (...) {
                const QString error = mcp_core::errorText(std::current_exception());
                log.warning(u"[Document MCP] SAF listing failed for "_s + root + u": "_s + error);
                co_return errorMap(u"Cannot list folder "_s + root + u": "_s + error);
            }
            continue;
        }
        auto listing = QtConcurrent::run([root, types, room] { return listRoot(root, types, std::max(room, 0)); });
        const Listing found = co_await listing;
        if (found.missing) {
            log.warning(u"[Document MCP] Root path does not exist: "_s + root);
            co_return errorMap(u"Root path does not exist: "_s + root);
        }
        if (!found.error.isEmpty()) {
            log.warning(u"[Document MCP] Error scanning "_s + root + u": "_s + found.error);
            co_return errorMap(u"Failed to scan directory: "_s + root + u" \u2014 "_s + found.error);
        }
        for (const QString& path : found.paths) listed.push_back(ListedFile{path, root, std::nullopt});
    }

    // Only this server's roots are replaced: other servers' rows share the
    // table. Disposed meanwhile: the old rows stay.
    auto& db = DuckDbService::instance();
    for (const QString& root : _cancelRequested ? QStringList() : roots) {
        auto deleting = db.execute(u"DELETE FROM document_index WHERE root_path = ?"_s, DbParams{withoutNul(root)});
        co_await deleting;
    }

    const int found = static_cast<int>(listed.size());
    log.info(u"[Document MCP] Found "_s + QString::number(found) + u" eligible files (types: "_s + types.join(u","_s) +
             u")"_s);
    if (onProgress) {
        try {
            onProgress(0, found, QString());
        } catch (...) {
            log.warning(u"[Document MCP] The progress callback failed: "_s +
                        mcp_core::errorText(std::current_exception()));
        }
    }

    int indexed = 0;
    int skipped = 0;
    int errors = 0;
    std::int64_t totalBytes = 0;
    std::int64_t totalChars = 0;
    bool sizeLimitReached = false;
    bool cancelled = false;
    for (const ListedFile& file : listed) {
        if (_cancelRequested) {
            log.info(u"[Document MCP] Indexing cancelled after "_s + QString::number(indexed) + u" documents"_s);
            cancelled = true;
            break;
        }
        bool counted = false;
        try {
            QString name;
            std::int64_t size = 0;
            mcp_core::DateTime modified;
            const QString path = file.saf ? file.saf->uri : file.path;
            if (file.saf) {
                name = file.saf->name;
                size = file.saf->size;
                modified = mcp_core::DateTime::fromMillisSinceEpoch(file.saf->lastModified);
            } else {
                struct stat st {};
                if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
                    throw std::runtime_error("Cannot read the status of " + path.toStdString());
                if (!S_ISREG(st.st_mode)) throw std::runtime_error("Not a regular file: " + path.toStdString());
                name = _fileName(path);
                size = static_cast<std::int64_t>(st.st_size);
                modified = mcp_core::DateTime::fromMillisSinceEpoch(
                    static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
            }
            if (totalBytes + size > byteLimit) {
                ++skipped;
                sizeLimitReached = true;
                continue;
            }
            std::optional<QString> text;
            if (file.saf) {
                auto extracting = _extractTextSaf(*file.saf);
                text = co_await extracting;
            } else {
                auto extracting = _extractText(path, _getExtension(path));
                text = co_await extracting;
            }
            auto preparing = QtConcurrent::run([text = text.value_or(QString())] {
                Prepared p{withoutNul(text), {}};
                p.embedding = index_support::embeddingJson(p.text);
                return p;
            });
            const Prepared prepared = co_await preparing;

            DbParams row;
            row.emplace_back(index_support::rowId(file.root, path));
            row.emplace_back(withoutNul(file.root));
            row.emplace_back(withoutNul(path));
            row.emplace_back(withoutNul(name));
            row.emplace_back(typeOf(name.isEmpty() ? path : name));
            row.emplace_back(prepared.text);
            row.emplace_back(prepared.embedding);
            row.emplace_back(static_cast<long long>(size));
            row.emplace_back(modified.toIso8601());
            row.emplace_back(mcp_core::Clock::instance().now().toIso8601());
            auto storing = db.execute(
                u"INSERT OR REPLACE INTO document_index (id, root_path, file_path, file_name, "
                "file_type, content_text, embedding_json, file_size, last_modified, indexed_at) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"_s,
                std::move(row));
            co_await storing;

            ++indexed;
            counted = true;
            totalChars += prepared.text.size();
            totalBytes += size;
            if (onProgress) onProgress(indexed, found, name);
            log.info(u"[Document MCP] ["_s + QString::number(indexed) + u"/"_s + QString::number(maxDocuments) +
                     u"] Indexed: "_s + name + u" ("_s + _formatFileSize(size) + u")"_s);
        } catch (...) {
            // The document stays counted when only the progress callback failed.
            ++errors;
            log.warning(u"[Document MCP] Failed to index entry: "_s + mcp_core::errorText(std::current_exception()));
        }
        if (counted) {
            auto yielding = index_support::yieldOnce();
            co_await yielding;
        }
    }

    const qint64 durationMs = stopwatch.elapsed();
    _indexReady = !cancelled && !_disposed;
    _cancelRequested = _disposed.load();
    log.info(u"[Document MCP] Indexing "_s + (cancelled ? u"cancelled"_s : u"complete"_s) + u": indexed="_s +
             QString::number(indexed) + u", skipped="_s + QString::number(skipped) + u", errors="_s +
             QString::number(errors) + u", files="_s + _formatFileSize(totalBytes) + u", chars="_s +
             QString::number(totalChars) + u", duration="_s + QString::number(durationMs) + u" ms"_s);

    Json result = Json::object();
    result["indexed"] = indexed;
    result["skipped"] = skipped;
    result["errors"] = errors;
    result["cancelled"] = cancelled;
    result["sizeLimitReached"] = sizeLimitReached;
    result["maxIndexBytes"] = byteLimit;
    result["totalFileBytes"] = totalBytes;
    result["totalFileSizeFormatted"] = json::text(_formatFileSize(totalBytes));
    result["totalContentChars"] = totalChars;
    result["durationMs"] = durationMs;
    co_return result;
}

} // namespace norbrel
