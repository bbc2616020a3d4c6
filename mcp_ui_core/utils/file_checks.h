#pragma once
// Small looks at local files and folders that the playground library shares:
// each catches every error and answers with its "nothing" instead.

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <optional>

namespace mcp_ui_core {

// A regular file exists at `path`; false when none does or the test fails.
bool fileExists(const QString& path);
// The file's length in bytes; 0 when it cannot be read.
std::int64_t fileLengthSync(const QString& path);
// The file's text (UTF-8) or bytes; nothing when no readable file is there.
// The read runs on a worker thread.
QCoro::Task<std::optional<QString>> readLocalFileString(QString path);
QCoro::Task<std::optional<QByteArray>> readLocalFileBytes(QString path);
// The process's current folder; "." when it cannot be read.
QString currentDirectoryPath();

} // namespace mcp_ui_core
