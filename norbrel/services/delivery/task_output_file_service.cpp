#include "norbrel/services/delivery/task_output_file_service.h"

#include "norbrel/config/app_preferences_service.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/utils/output_names.h"

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/paths.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QtConcurrent>

#include <sys/stat.h>

#include <memory>
#include <stdexcept>

namespace norbrel {

namespace {

// The entry's own modification time in microseconds since the epoch; a link's
// own, not its target's. None when the entry vanished.
std::optional<std::int64_t> ownModificationMicros(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000 + st.st_mtim.tv_nsec / 1000;
}

struct Cleaned {
    int removed = 0;
    int unmarked = 0; // old folders named like run folders but without the marker, left alone
};

// Runs on a worker: touches only the file system.
Cleaned cleanFolder(const QString& folder, std::int64_t cutoffMicros, TaskOutputFileService::Candidates candidates) {
    const QDir dir(folder);
    Cleaned out;
    if (!QFileInfo(folder).isDir()) return out;
    const auto entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        const QString path = entry.absoluteFilePath();
        const bool link = entry.isSymLink();
        const bool folderEntry = !link && entry.isDir();
        const bool fileEntry = link || entry.isFile();
        if (!folderEntry && !fileEntry) continue; // sockets, pipes, devices
        if (candidates == TaskOutputFileService::Candidates::runFolders &&
            (!folderEntry || !isRunFolderName(entry.fileName())))
            continue;
        const auto modified = ownModificationMicros(path);
        if (!modified || *modified >= cutoffMicros) continue;
        // The name alone says nothing: a user's "Photos_20240101_120000" has it too.
        if (candidates == TaskOutputFileService::Candidates::runFolders &&
            !QFileInfo(path + QLatin1Char('/') + QLatin1String(TaskOutputFileService::kRunMarker)).isFile()) {
            ++out.unmarked;
            continue;
        }
        // A link goes as a link; removeRecursively removes links inside a
        // folder as links too and never descends through them.
        const bool ok = folderEntry ? QDir(path).removeRecursively() : QFile::remove(path);
        if (!ok) throw std::runtime_error("Could not delete " + path.toStdString());
        ++out.removed;
    }
    return out;
}

std::shared_ptr<mcp_core::ClockTimer>& cleanupTimer() {
    static std::shared_ptr<mcp_core::ClockTimer> timer;
    return timer;
}

void armCleanup() {
    auto timer = std::make_shared<mcp_core::ClockTimer>(
        mcp_core::Clock::instance().startTimer(TaskOutputFileService::kCleanupInterval, [] {
            armCleanup();
            auto pass = TaskOutputFileService::cleanupOldFiles();
            Q_UNUSED(pass); // runs on by itself
        }));
    cleanupTimer() = std::move(timer);
}

} // namespace

QCoro::Task<QString> TaskOutputFileService::getOutputDirectory() {
    const QString folder = mcp_core::paths::documentsDir() + QStringLiteral("/task_outputs");
    if (!QDir().mkpath(folder)) throw std::runtime_error("Could not create the output folder " + folder.toStdString());
    co_return folder;
}

QCoro::Task<int> TaskOutputFileService::_cleanupDirectory(QString folder, mcp_core::DateTime cutoff,
                                                          Candidates candidates) {
    const std::int64_t cutoffMicros = cutoff.microsSinceEpoch();
    auto future =
        QtConcurrent::run([folder, cutoffMicros, candidates] { return cleanFolder(folder, cutoffMicros, candidates); });
    const Cleaned cleaned = co_await future;
    if (cleaned.unmarked > 0)
        log.info(QStringLiteral("[TaskOutputFiles] Cleanup: left %1 old folder(s) without the run marker in %2")
                     .arg(cleaned.unmarked)
                     .arg(folder));
    co_return cleaned.removed;
}

QString TaskOutputFileService::makeRunFolder(const QString& base, const QString& name) {
    if (!QDir().mkpath(base)) throw std::runtime_error("Could not create the folder " + base.toStdString());
    QString folder = base + QLatin1Char('/') + name;
    // mkdir, not mkpath: it fails for a name another run took a moment ago, and the next is tried.
    for (int n = 2; !QDir().mkdir(folder); ++n) {
        if (!QFileInfo::exists(folder) || n > 10000)
            throw std::runtime_error("Could not create the folder " + folder.toStdString());
        folder = base + QLatin1Char('/') + name + QLatin1Char('_') + QString::number(n);
    }
    QFile marker(folder + QLatin1Char('/') + QLatin1String(kRunMarker));
    if (!marker.open(QIODevice::WriteOnly) || marker.write("norbrel run output folder\n") < 0 || !marker.flush())
        throw std::runtime_error("Could not create the folder " + folder.toStdString());
    return folder;
}

bool TaskOutputFileService::isRunOutputFile(const QString& fileName) { return fileName != QLatin1String(kRunMarker); }

QCoro::Task<void> TaskOutputFileService::cleanupOldFiles() {
    try {
        const int days = AppPreferencesService::instance().outputRetentionDays();
        // Less than a day of retention would take the outputs of runs still
        // being looked at; it keeps everything instead.
        if (days < 1) co_return;
        const auto cutoff = mcp_core::Clock::instance().now().addSecs(-static_cast<std::int64_t>(days) * 24 * 3600);
        int total = 0;
        const QString own = co_await getOutputDirectory();
        total += co_await _cleanupDirectory(own, cutoff, Candidates::all);
        const QString user = AppPreferencesService::instance().defaultOutputPath().trimmed();
        if (!user.isEmpty()) total += co_await _cleanupDirectory(user, cutoff, Candidates::runFolders);
        if (total > 0)
            log.info(QStringLiteral("[TaskOutputFiles] Cleanup: removed %1 old item(s) (retention=%2 days)")
                         .arg(total)
                         .arg(days));
    } catch (const std::exception& e) {
        log.warning(QStringLiteral("[TaskOutputFiles] Cleanup error: ") + mcp_core::errorText(e));
    }
}

void TaskOutputFileService::startCleanupTimer() { armCleanup(); }

void TaskOutputFileService::stopCleanupTimer() { cleanupTimer().reset(); }

} // namespace norbrel
