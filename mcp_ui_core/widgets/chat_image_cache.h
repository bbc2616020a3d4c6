#pragma once
// The pictures of the chat bubbles, decoded once per message and payload.
// A bubble is drawn again each time its message grows while it streams; the
// cache keeps those redraws from decoding the same picture again. Payloads
// above kWorkerThreshold are decoded on a worker, so a large picture never
// stalls the window; the bubble shows a placeholder until it arrives.
//
// Process-wide, on the UI thread; entries are held up to a total of about
// 64 MB of pixels, the least recently used dropped first.

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace mcp_ui_core {

struct DecodedImage {
    bool base64Failed = false; // the base64 text did not decode
    QString error;             // the string-table key of why, when it did not
    QImage image;              // null when the bytes are not a picture
};

class ChatImageCache {
public:
    static constexpr qsizetype kWorkerThreshold = 256 * 1024;

    using Done = std::function<void(const DecodedImage&)>;

    // Decodes base64 (a data URI's header dropped) or raw `bytes` for the
    // message `messageId`. A cached picture, or a small payload, is handed to
    // `done` before this returns (true); otherwise `done` runs later on the UI
    // thread while `owner` still exists (false).
    static bool fromBase64(const QString& messageId, const QString& base64, QObject* owner, Done done);
    static bool fromBytes(const QString& messageId, const QByteArray& bytes, QObject* owner, Done done);

    // The standard-alphabet decoding of `base64`; `error` gets the string-table
    // key of why it is no base64.
    static std::optional<QByteArray> decodeBase64(const QString& base64, QString* error = nullptr);

    // Pictures decoded since the start (or the last reset).
    static int decodeCount();
    static void resetForTesting();
};

} // namespace mcp_ui_core
