/*
 * Finds the files that earlier runs of a task left behind, on this machine or on a server, reads
 * the task's scheduler log and stores a server file locally so it can be opened. Folders from both
 * sources become the same _OutputRunDir entries, and a server entry's path is "remote/" plus its
 * timestamp, which _parseRemoteFileRef takes apart again. When a client is given, the output
 * listing relies on the server alone, whereas the scheduler log falls back to the local one. The
 * two loaders turn any failure into an empty list; writeOpenedServerFile throws instead.
 */
#include "norbrel/screens/workflows/run_output_files.h"

#include "norbrel/config/app_preferences_service.h"
#include "norbrel/platform/private_files.h"
#include "norbrel/services/delivery/task_output_file_service.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/utils/output_names.h"

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"
#include "mcp_core/utils/paths.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QtConcurrent>

#include <algorithm>
#include <map>

namespace norbrel {

using mcp_core::Json;
using namespace std::chrono_literals;

namespace {

// Marks a server answer of the wrong shape. It does not derive from std::exception, so only the
// catch (...) blocks of the loaders stop it.
struct Malformed {};

// A text entry of a server object: none when absent or null; a value of
// another kind makes the whole answer unusable.
std::optional<QString> textEntry(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw Malformed{};
    return QString::fromStdString(it->get<std::string>());
}

// Runs on a worker and therefore works on its own copies of the lists. A folder counts when its
// name fits one of the prefixes; links are skipped for folders and files alike.
std::vector<_OutputRunDir> listRunFolders(QStringList bases, QStringList prefixes) {
    std::vector<_OutputRunDir> out;
    QStringList seen;
    for (const QString& base : bases) {
        const QDir dir(base);
        if (!dir.exists()) continue;
        for (const QFileInfo& sub : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
            const QString path = sub.absoluteFilePath();
            // Two base folders can lead to the same run folder; it is listed once.
            if (seen.contains(path)) continue;
            const QString name = path.split(QLatin1Char('/')).last();
            std::optional<QString> suffix;
            for (const QString& p : prefixes)
                if (isRunFolderName(name, p)) {
                    // Cuts off the prefix and the underscore: "report_20240102_0930" with the
                    // prefix "report" leaves "20240102_0930". The first prefix that fits decides.
                    suffix = name.mid(p.size() + 1);
                    break;
                }
            if (!suffix) continue;
            seen << path;
            QStringList files;
            for (const QFileInfo& f : QDir(path).entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Hidden))
                if (f.isFile() && !f.isSymLink() && TaskOutputFileService::isRunOutputFile(f.fileName()))
                    files << f.absoluteFilePath();
            std::sort(files.begin(), files.end());
            out.push_back({path, _formatRunLabel(*suffix), files});
        }
    }
    // Descending order puts the later run first among folders with the same base and prefix,
    // because the stamp begins with the year.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.path > b.path; });
    return out;
}

QCoro::Task<std::vector<_OutputRunDir>> loadRemote(QString taskId, norbrel_api::ServerApiClient client) {
    Json files = Json::array();
    // Asks up to three times with a second between, so an empty listing takes at least two seconds
    // to be accepted. A missing or null "files" counts as empty and is asked for again; a value of
    // another kind ends the loading at once.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        auto fetching = client.getTaskOutputFiles(taskId);
        const std::optional<Json> answer = co_await fetching;
        files = Json::array();
        if (answer && answer->is_object() && answer->contains("files")) {
            const Json& list = (*answer)["files"];
            if (!list.is_null() && !list.is_array()) throw Malformed{};
            if (list.is_array()) files = list;
        }
        if (!files.empty()) break;
        if (attempt < 3) {
            auto waiting = mcp_core::Clock::instance().sleep(1s);
            co_await waiting;
        }
    }
    // The map keeps the stamps sorted, so walking it backwards below lists the highest stamp first
    // without a separate sort.
    std::map<QString, QStringList> groups;
    for (const Json& entry : files) {
        if (!entry.is_object()) continue;
        const QString stamp = textEntry(entry, "timestamp").value_or(QString()).trimmed();
        const auto fileName = textEntry(entry, "filename");
        // "name" is read only when "filename" is absent or null. An empty "filename" is not
        // replaced, and the entry is skipped.
        const QString name = (fileName ? *fileName : textEntry(entry, "name").value_or(QString())).trimmed();
        if (stamp.isEmpty() || name.isEmpty()) continue;
        groups[stamp] << name;
    }
    std::vector<_OutputRunDir> out;
    for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
        QStringList names = it->second;
        std::sort(names.begin(), names.end());
        out.push_back({QStringLiteral("remote/") + it->first, _formatRunLabel(it->first), names});
    }
    co_return out;
}

} // namespace

QString _formatRunLabel(const QString& suffix) {
    const QString d = QString(suffix).remove(QLatin1Char('_'));
    if (d.size() < 12) return suffix;
    return d.mid(6, 2) + QLatin1Char('.') + d.mid(4, 2) + QLatin1Char('.') + d.mid(0, 4) + QLatin1Char(' ') +
           d.mid(8, 2) + QLatin1Char(':') + d.mid(10, 2);
}

// Accepts both kinds of separator on every platform. A path that ends in a separator gives an
// empty name.
QString _basename(const QString& path) {
    return QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/')).last();
}

// Splits a reference into the server's folder and the file's name. For the path
// "remote/20240102_0930", both "log.md" and "20240102_0930/log.md" give the folder "20240102_0930"
// and "log.md", while "other/log.md" gives the folder "other".
std::pair<QString, QString> _parseRemoteFileRef(const _OutputRunDir& dir, const QString& reference) {
    const QString ref = QString(reference).replace(QLatin1Char('\\'), QLatin1Char('/')).trimmed();
    QString folder = dir.path;
    const qsizetype at = folder.indexOf(QLatin1String("remote/"));
    // 7 is the length of "remote/"; the server's folder name does not include it.
    if (at >= 0) folder.remove(at, 7);
    folder = folder.trimmed();
    if (ref.startsWith(folder + QLatin1Char('/'))) return {folder, ref.mid(folder.size() + 1)};
    const qsizetype slash = ref.indexOf(QLatin1Char('/'));
    // Greater than zero, so a leading slash is not read as an empty folder name.
    if (slash > 0) return {ref.left(slash), ref.mid(slash + 1)};
    return {folder, ref};
}

bool _isTextLikeFile(const QString& fileName, const QString& mimeType) {
    if (mimeType.startsWith(QLatin1String("text/")) || mimeType.contains(QLatin1String("json")) ||
        mimeType.contains(QLatin1String("xml")) || mimeType.contains(QLatin1String("javascript")))
        return true;
    // The extension decides when the MIME type says nothing useful, as with
    // application/octet-stream. Lower case makes "REPORT.MD" count as well.
    const QString n = fileName.toLower();
    for (const char* ext : {".json", ".txt", ".log", ".md", ".csv", ".html", ".htm"})
        if (n.endsWith(QLatin1String(ext))) return true;
    return false;
}

std::optional<QString> mimeTypeOf(const QString& fileName, const QByteArray& head) {
    const QMimeDatabase db;
    // Without any bytes only the extension is looked at; MatchExtension keeps Qt from opening a
    // file of that name on disk. With bytes, the first 32 are weighed together with the name.
    const QMimeType type = head.isEmpty() ? db.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension)
                                          : db.mimeTypeForFileNameAndData(fileName, head.left(32));
    // Qt's default type, application/octet-stream, means that nothing was recognised and is
    // reported as none.
    if (!type.isValid() || type.isDefault()) return std::nullopt;
    return type.name();
}

QCoro::Task<std::vector<_OutputRunDir>> _loadOutputFiles(norbrel_api::WorkflowTask task,
                                                         std::optional<norbrel_api::ServerApiClient> client) {
    try {
        if (client) {
            auto loading = loadRemote(task.id(), *client);
            // Awaited inside the try, so a Malformed from loadRemote ends in the catch below. An
            // empty server listing is returned as it is, without a look at the local folders.
            co_return co_await loading;
        }
        QStringList bases;
        const QString preferred = AppPreferencesService::instance().defaultOutputPath().trimmed();
        // Both base folders are brought to the same clean absolute form, or the comparison below
        // would miss that they are equal.
        if (!preferred.isEmpty()) bases << QDir::cleanPath(QFileInfo(preferred).absoluteFilePath());
        {
            auto locating = TaskOutputFileService::getOutputDirectory();
            const QString own = QDir::cleanPath(QFileInfo(co_await locating).absoluteFilePath());
            if (!bases.contains(own)) bases << own;
        }
        const QString runner = runFolderSlug(task.name());
        // A task's folders can begin with either of two slugs: runFolderSlug's, with "output" for
        // an empty one, or the _slugifyName form that the run bundles use. Both are searched.
        QStringList prefixes{runner.isEmpty() ? QStringLiteral("output") : runner};
        const QString slug = _slugifyName(task.name());
        if (!prefixes.contains(slug)) prefixes << slug;
        auto listing = QtConcurrent::run([bases, prefixes] { return listRunFolders(bases, prefixes); });
        co_return co_await listing;
    } catch (...) {
        log.info(QStringLiteral("[TaskDetail] Output files not loaded"));
    }
    co_return std::vector<_OutputRunDir>{};
}

QCoro::Task<std::vector<SchedulerLogEntry>> _loadSchedulerLogEntries(
    norbrel_api::WorkflowTask task, std::optional<norbrel_api::ServerApiClient> client) {
    if (client) {
        // Tells a failed request from an answer without entries: it stays unset only on failure,
        // and only then is the local log read. An empty server log is shown as empty.
        std::optional<std::vector<SchedulerLogEntry>> remote;
        try {
            auto fetching = client->getSchedulerLog();
            const Json answer = co_await fetching;
            std::vector<SchedulerLogEntry> out;
            const Json entries = answer.is_object() && answer.contains("entries") && answer["entries"].is_array()
                                     ? answer["entries"]
                                     : Json::array();
            for (const Json& e : entries) {
                if (!e.is_object()) continue;
                // Entries of other tasks are dropped here, as the request itself does not name the
                // task.
                if (textEntry(e, "task_id").value_or(QString()) != task.id()) continue;
                SchedulerLogEntry entry;
                const auto started = mcp_core::DateTime::parse(textEntry(e, "started_at").value_or(QString()));
                // A start time that is missing or cannot be parsed is replaced by the current
                // time, so the entry is still listed.
                entry.timestamp = started ? started->toLocal() : mcp_core::Clock::instance().now();
                entry.taskId = task.id();
                entry.taskName = textEntry(e, "task_name").value_or(task.name());
                // Only a real boolean true counts as success; a missing entry or a text such as
                // "true" is shown as failed.
                const bool ok = e.contains("success") && e["success"].is_boolean() && e["success"].get<bool>();
                entry.event = ok ? SchedulerEventType::completed : SchedulerEventType::failed;
                entry.detail = textEntry(e, "message");
                out.push_back(std::move(entry));
            }
            remote = std::move(out);
        } catch (...) {
            log.info(QStringLiteral("[TaskDetail] Server scheduler log not read; showing the local one"));
        }
        if (remote) co_return *remote;
    }
    try {
        auto reading = SchedulerLogService::instance().readForTask(task.id());
        co_return co_await reading;
    } catch (...) {}
    co_return std::vector<SchedulerLogEntry>{};
}

QCoro::Task<QString> writeOpenedServerFile(QString fileName, QByteArray bytes) {
    // Only the last path part is kept, and every character outside ASCII letters, digits, dot,
    // underscore and hyphen becomes an underscore: "out/Q1 report (v2).pdf" ends as
    // "Q1_report__v2_.pdf".
    QString safe = _basename(fileName);
    for (QChar& c : safe) {
        const char16_t u = c.unicode();
        const bool keep = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
                          u == u'.' || u == u'_' || u == u'-';
        if (!keep) c = QLatin1Char('_');
    }
    const QString folder =
        private_files::privateFolder(mcp_core::paths::applicationSupportDir() + QStringLiteral("/opened_outputs"));
    // The milliseconds in front let the same file be opened repeatedly under different names,
    // which the NewOnly mode below depends on. They also keep a name like ".." from acting as a
    // path step.
    const QString path = folder + QLatin1Char('/') +
                         QString::number(mcp_core::Clock::instance().now().millisSinceEpoch()) + QLatin1Char('_') +
                         safe;
    auto writing = QtConcurrent::run([path, bytes]() -> QString {
        QFile file(path);
        // A new file the user alone may read; an existing one is never reused.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner))
            return QStringLiteral("Could not create ") + path;
        if (file.write(bytes) != bytes.size() || !file.flush()) return QStringLiteral("Could not write ") + path;
        return QString();
    });
    const QString error = co_await writing;
    // Thrown in the coroutine after the worker has ended; callers get either the path of a
    // completely written file or an exception.
    if (!error.isEmpty()) throw std::runtime_error(error.toStdString());
    co_return path;
}

} // namespace norbrel
