#include "norbrel/platform/private_files.h"

#include "mcp_core/utils/paths.h"
#include "norbrel/utils/app_logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace norbrel::private_files {

namespace {

QString octal(mode_t mode) { return QStringLiteral("0%1").arg(uint(mode & 0777), 3, 8, QLatin1Char('0')); }

// Removes group and other bits from whatever is at `path`; false when it does not exist.
bool tighten(const QString& path, mode_t wanted, bool announce) {
    const QByteArray p = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(p.constData(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
    if ((st.st_mode & 077) == 0) return true;
    if (::chmod(p.constData(), wanted) != 0) {
        log.warning(QStringLiteral("[Files] Could not limit ") + path + QStringLiteral(" to its owner: ") +
                    QString::fromLocal8Bit(std::strerror(errno)));
        return true;
    }
    if (announce)
        log.info(QStringLiteral("[Files] Limited ") + path + QStringLiteral(" to its owner (was ") + octal(st.st_mode) +
                 QStringLiteral(", now ") + octal(wanted) + QStringLiteral(")"));
    return true;
}

} // namespace

QString privateFolder(const QString& dir) {
    const QString clean = QDir::cleanPath(dir);
    const QFileInfo info(clean);
    if (!info.isDir()) {
        if (!QDir().mkpath(info.absolutePath()))
            throw std::runtime_error(
                QStringLiteral("Could not create folder ").append(info.absolutePath()).toStdString());
        const QByteArray p = QFile::encodeName(clean);
        // Made 0700 from the start, so there is no moment in which others may look in.
        if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST)
            throw std::runtime_error(QStringLiteral("Could not create folder ").append(clean).toStdString());
        tighten(clean, 0700, false); // a folder made by someone else in between
        return clean;
    }
    tighten(clean, 0700, true);
    return clean;
}

QString applicationSupportFolder() { return privateFolder(mcp_core::paths::applicationSupportDir()); }

void tightenFile(const QString& path, bool announce) { tighten(path, 0600, announce); }

} // namespace norbrel::private_files
