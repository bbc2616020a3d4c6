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
// The most a pasted or picked attachment file may hold.
inline constexpr std::int64_t kAttachmentFileLimit = 20LL * 1024 * 1024;

// What a capped read found: the bytes, or that the file holds more than the
// limit (then nothing past the limit was read), or neither when no readable
// file is there.
struct CappedFileRead {
    std::optional<QByteArray> bytes;
    bool tooLarge = false;
};
// One read of at most `limit` bytes on a worker thread; a file whose size is
// over the limit is refused before anything of it is read.
QCoro::Task<CappedFileRead> readLocalFileCapped(QString path, std::int64_t limit = kAttachmentFileLimit);
// "<name> is larger than <limit> MB and was not attached." in the table's language.
QString attachmentTooLargeText(const QString& name, std::int64_t limit = kAttachmentFileLimit);
// "<name> could not be read and was not attached." in the table's language.
QString attachmentUnreadableText(const QString& name);

// The process's current folder; "." when it cannot be read.
QString currentDirectoryPath();

} // namespace mcp_ui_core
