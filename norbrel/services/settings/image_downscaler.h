#pragma once
// Shrinks an image before it is sent to a model, following the preferences
// autoReduceImageSize and maxImageDimension of AppPreferencesService: the
// longer side becomes the limit, the aspect ratio is kept, the result is PNG.
// Decoding and encoding run on a worker thread.

#include <QByteArray>
#include <QCoroTask>
#include <QSize>
#include <QString>

namespace norbrel {

struct DownscaledImage {
    QByteArray bytes;
    QString mimeType;
    bool wasReduced = false;
};

class ImageDownscaler {
public:
    struct Settings {
        bool autoReduce = true;
        int maxDimension = 1280;
    };

    // Never fails: every failure gives back the given bytes and MIME type.
    // Without settings, the application preferences' current values are used.
    static QCoro::Task<DownscaledImage> downscaleIfNeeded(QByteArray bytes, QString mimeType);
    static QCoro::Task<DownscaledImage> downscaleIfNeeded(QByteArray bytes, QString mimeType, Settings settings);

    // The same with the two preferences given; blocking.
    static DownscaledImage downscale(const QByteArray& bytes, const QString& mimeType, bool autoReduce,
                                     int maxDimension);
    // The size an image of `source` size is scaled to under the limit `maxDimension`:
    // the longer side becomes the limit, the other is rounded and kept within 1..limit.
    static QSize targetSize(QSize source, int maxDimension);
};

} // namespace norbrel
