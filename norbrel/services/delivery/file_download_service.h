#pragma once
// Saving a file that a tool names or returns, for a conversation's
// download_file calls: the chunked download (content read through the tool
// manager's read_file, or a local file), reported as a stream of progress
// reports, and the save of bytes a remote-file server returned.
//
// Where a file goes is the caller's save target: the interactive save dialog,
// or none (a scheduled, chained or background run: nobody is there to ask).
// With no interactive target no dialog ever opens: the file goes to the
// default output folder (AppPreferencesService), and when none is set the
// save fails with NoSaveLocationError. A local file is read only when
// isAllowedSourceFile (norbrel/utils/source_folders.h) accepts its path.
//
// Ownership: made by the conversation at its construction over its tool
// manager (create), held by the conversation. All calls come from the UI
// thread.

#include "mcp_core/utils/cancel_token.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace norbrel {

class MultiMCPManager;

// One progress report of a download.
struct DownloadProgress {
    QString downloadId; // the path, "_" and the milliseconds since the epoch
    QString filePath;
    QString fileName;
    std::int64_t fileSize = 0;
    std::int64_t bytesDone = 0;
    bool complete = false;
    std::optional<QString> savedPath;
    std::optional<QString> error;
    bool operator==(const DownloadProgress&) const = default;
};

// Where a downloaded file is saved.
enum class SaveTarget {
    dialog, // ask the user in the desktop's save dialog
    none,   // unattended: the default output folder, never a dialog
};

// An unattended save with no default output folder set.
class NoSaveLocationError : public std::runtime_error {
public:
    NoSaveLocationError() : std::runtime_error(kMessage) {}
    static constexpr const char* kMessage = "No save location in an unattended run";
};

class FileDownloadService {
public:
    using ProgressSink = std::function<void(const DownloadProgress&)>;

    // The error text of the last report when the user cancelled the save dialog.
    static constexpr const char* kUserCancelledSave = "User cancelled file save";

    virtual ~FileDownloadService() = default;

    // The progress stream of one download: each report is handed to
    // `onProgress` in order; (size, 0 bytes), (size, size bytes), then the
    // completion with the saved path. A failure before the first report is
    // raised; a later one (a cancelled dialog: "Exception: User cancelled file
    // save"; no save location) gives a last report that repeats the first one
    // with the error text, and the stream then ends normally.
    // A cancel of `cancel` closes an open save dialog, which then reads as the
    // user's cancel.
    virtual QCoro::Task<void> downloadFile(bool asBase64, QString filePath, QString fileName, SaveTarget target,
                                           ProgressSink onProgress, mcp_core::CancelToken cancel = {}) = 0;

    // Saves bytes a remote-file server returned (dialog title "Save downloaded
    // file"): the saved path, or nothing when the user cancelled (or `cancel`
    // closed the dialog). Raises NoSaveLocationError as said above, and any
    // other failure of the save.
    virtual QCoro::Task<std::optional<QString>> saveRemoteFile(QByteArray bytes, QString fileName, SaveTarget target,
                                                               mcp_core::CancelToken cancel = {}) = 0;

    // The service a conversation makes at its construction, over its tool manager.
    static std::shared_ptr<FileDownloadService> create(std::shared_ptr<MultiMCPManager> manager);
};

} // namespace norbrel
