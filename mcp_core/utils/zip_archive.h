#pragma once
// Writing a ZIP archive in memory (libzip): the one writer of the spreadsheet
// server's workbooks, the run outputs' archives and the exported Word documents.

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace mcp_core {

struct ZipEntry {
    QString name; // stored in UTF-8
    QByteArray bytes;
};

// The entries, in their order, deflated into one archive. With `unixMode`
// each entry carries those permission bits (0644) for the unpacking side.
// With `fixedDosTime` every entry carries the 1980-01-01 00:00 time stamp
// instead of the current time, so equal entries give equal bytes.
// Throws std::runtime_error naming the step that failed.
QByteArray zipArchive(const std::vector<ZipEntry>& entries, std::optional<unsigned> unixMode = std::nullopt,
                      bool fixedDosTime = false);

} // namespace mcp_core
