#pragma once
// Shrinks an image before it joins a conversation, so every later model call
// sends the small copy. The result is always PNG; callers keep the
// attachment's name and MIME type. Decoding and encoding run on a worker thread.

#include <QByteArray>
#include <QCoroTask>
#include <QSize>
#include <QString>

namespace mcp_ui_core {

class ImageOptimizer {
public:
    // The MIME type, lower-cased and trimmed, is an image type.
    static bool isImageMime(const QString& mimeType);

    // Never fails: bytes that are empty, already small enough or cannot be
    // decoded or encoded come back unchanged.
    static QCoro::Task<QByteArray> shrinkToOptimalSize(QByteArray bytes, int maxDimension = 768);

    // The size a `source` image is scaled to: the longer side becomes
    // `maxDimension`, the other is rounded half away from zero and at least 1.
    static QSize targetSize(QSize source, int maxDimension);

    // The blocking work behind shrinkToOptimalSize.
    static QByteArray shrinkNow(const QByteArray& bytes, int maxDimension);
};

} // namespace mcp_ui_core
