/*
 * Copies picked files into a folder one by one and records for each either its place or a reason
 * for failing. A file travels through a temporary file in the target folder, which copyInto fills
 * and which is renamed only once complete. One file's failure does not stop the next. freeFileName
 * merely proposes a name; the rename decides whether it was still free.
 */
#include "norbrel/utils/picked_files.h"

#include "norbrel/l10n/l.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QUrl>

namespace norbrel {

namespace {

constexpr qint64 kPiece = 64 * 1024;
constexpr int kMaxNameTries = 10000;

// The added slash keeps "/data/input/x" from counting as inside "/data/in". An empty folder path
// must be refused, since every absolute path starts with "/".
bool isInside(const QString& canonicalFile, const QString& canonicalFolder) {
    return !canonicalFolder.isEmpty() && canonicalFile.startsWith(canonicalFolder + QLatin1Char('/'));
}

QString nameWithNumber(const QString& fileName, int n) {
    // The number goes before the first dot that is not the name's first character.
    const qsizetype dot = fileName.indexOf(QLatin1Char('.'), 1);
    const QString base = dot < 0 ? fileName : fileName.left(dot);
    const QString suffixes = dot < 0 ? QString() : fileName.mid(dot);
    return QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(suffixes);
}

// The reason, or empty after a copy that is complete in `out`.
QString copyInto(QFile& source, QFile& out, const PickedFileReasons& reasons) {
    // Read to the end the read itself reports: a size from stat is not trusted.
    for (;;) {
        const QByteArray piece = source.read(kPiece);
        // Checked before the empty test: a failed read also returns no bytes and would pass for
        // the end of the file, leaving a cut-off copy.
        if (source.error() != QFileDevice::NoError) return reasons.notReadable;
        if (piece.isEmpty()) break;
        if (out.write(piece) != piece.size()) return reasons.notWritten;
    }
    // Writes are buffered, so a full disk may show up only here.
    if (!out.flush()) return reasons.notWritten;
    return {};
}

} // namespace

QString freeFileName(const QString& folder, const QString& fileName) {
    const QDir dir(folder);
    // exists() follows links and reports a dangling one as missing; the isSymLink test keeps such
    // a name from being offered.
    if (!QFileInfo::exists(dir.filePath(fileName)) && !QFileInfo(dir.filePath(fileName)).isSymLink()) return fileName;
    for (int n = 2; n < kMaxNameTries; ++n) {
        const QString candidate = nameWithNumber(fileName, n);
        if (!QFileInfo::exists(dir.filePath(candidate)) && !QFileInfo(dir.filePath(candidate)).isSymLink())
            return candidate;
    }
    // Empty when the numbers 2 to 9999 are all taken; callers must check for it.
    return {};
}

PickedFileReasons pickedFileReasons() {
    const L& l = L::of();
    // Filled by position: the order must match the struct's fields, and as all are strings the
    // compiler would not notice a swap.
    return {l.pickFileFolderNotCreated(), l.pickFileNotAFile(), l.pickFileNotReadable(), l.pickFileNotWritten()};
}

PickedFilesCopy copyPickedFiles(const QStringList& files, const QString& folder, const PickedFileReasons& reasons) {
    PickedFilesCopy result;
    if (!QDir().mkpath(folder)) {
        for (const QString& file : files)
            result.failures << QStringLiteral("%1: %2").arg(QFileInfo(file).fileName(),
                                                            QString(reasons.folderNotCreated).arg(folder));
        return result;
    }
    // Must follow mkpath, because a folder that does not exist has an empty canonical path.
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    for (const QString& picked : files) {
        // A plain path such as "/home/a.txt" has no scheme, so it is not a local-file URL and is
        // used as it stands.
        const QString local = QUrl(picked).isLocalFile() ? QUrl(picked).toLocalFile() : picked;
        const QFileInfo info(local);
        const QString name = info.fileName();
        if (isInside(info.canonicalFilePath(), canonicalFolder)) {
            result.placed << info.absoluteFilePath();
            continue;
        }
        QFile source(local);
        // A missing path or a folder gets notAFile; notReadable is left for a regular file that
        // does not open.
        if (!info.isFile() || !source.open(QIODevice::ReadOnly)) {
            result.failures << QStringLiteral("%1: %2").arg(name,
                                                            info.isFile() ? reasons.notReadable : reasons.notAFile);
            continue;
        }
        QTemporaryFile out(QDir(folder).filePath(QStringLiteral(".%1.XXXXXX.part").arg(name)));
        if (!out.open()) {
            result.failures << QStringLiteral("%1: %2").arg(name, reasons.notWritten);
            continue;
        }
        const QString failure = copyInto(source, out, reasons);
        if (!failure.isEmpty()) {
            result.failures << QStringLiteral("%1: %2").arg(name, failure);
            continue; // the temporary file goes with `out`
        }
        // The rename never replaces a file: a name taken meanwhile moves on to the next free one.
        QString target;
        // Two picked files named "x.txt" end up as "x.txt" and "x (2).txt" in an empty folder. A
        // failed rename is retried only if the name now exists; otherwise another name would not
        // help.
        for (int tries = 0; tries < 100 && target.isEmpty(); ++tries) {
            const QString free = freeFileName(folder, name);
            if (free.isEmpty()) break;
            const QString path = QDir(folder).filePath(free);
            if (out.rename(path)) target = path;
            else if (!QFileInfo::exists(path)) break;
        }
        if (target.isEmpty()) {
            result.failures << QStringLiteral("%1: %2").arg(name, reasons.notWritten);
            continue;
        }
        // After the rename `out` stands for the final file, which its destructor would delete if
        // auto-remove stayed on.
        out.setAutoRemove(false);
        result.placed << target;
        ++result.copied;
    }
    return result;
}

} // namespace norbrel
