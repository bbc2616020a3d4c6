#pragma once
// Writing a ZIP archive in memory (libzip): the one writer of the spreadsheet
// server's workbooks and the run outputs' archives.

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace norbrel {

struct ZipEntry {
    QString name; // stored in UTF-8
    QByteArray bytes;
};

// The entries, in their order, deflated into one archive. With `unixMode`
// each entry carries those permission bits (0644) for the unpacking side.
// Throws std::runtime_error naming the step that failed.
QByteArray zipArchive(const std::vector<ZipEntry>& entries, std::optional<unsigned> unixMode = std::nullopt);

} // namespace norbrel
