#pragma once
// One model file brought from a download address into a models folder: the
// bytes go into "<file>.part" beside the final file, an interrupted download
// resumes with an open-ended range request, and the partial file becomes the
// final file only when every announced byte has arrived and, where a SHA-256
// is known, the bytes match it. The bytes are written, flushed and hashed on
// workers, so the caller's event loop never waits on the disk. The model
// stores run it (model_store_core.h).

#include "mcp_ui_core/services/embedded_llm/download_cancel_token.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>

namespace mcp_ui_core {

struct ModelDownload {
    QString url;
    QString filename;  // the model's file name, for messages
    QString partPath;  // <folder>/<file>.part
    QString finalPath; // <folder>/<file>
    std::function<void(double)> onProgress;
    DownloadCancelToken cancel;
    // The file's SHA-256 in hex; empty: a quoted 64-digit X-Linked-ETag or ETag of
    // the answer, else the bytes are not checked.
    QString expectedSha256;
    // The longest wait for the answer or for the next bytes of the body.
    std::chrono::milliseconds idleLimit{60000};
};

// Completes without a value when the file is complete and when it was
// cancelled (the caller reads the token). Fails with "HTTP <status>
// downloading <url>", "Download incomplete: received X of Y bytes",
// "Checksum mismatch for <file> (...)", a transport HttpError or a write error;
// the partial file keeps what arrived (a mismatching one is removed).
QCoro::Task<void> runModelDownload(ModelDownload download);

// The SHA-256 of a file in lower-case hex; empty when it cannot be read. Blocking.
QString sha256OfFile(const QString& path);

} // namespace mcp_ui_core
