#pragma once
// Makes attached images smaller before they go to a model, as the
// application preferences ask: when auto-reduce is on, an image whose longer
// side exceeds the largest-side setting is scaled down (aspect kept) and
// re-encoded as PNG. Anything that goes wrong gives the input back unchanged;
// it never fails. Decoding and scaling run on a worker thread.

#include <QByteArray>
#include <QCoroTask>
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
        // The application preferences' current values.
        static Settings fromPreferences();
    };

    static QCoro::Task<DownscaledImage> downscaleIfNeeded(QByteArray bytes, QString mimeType);
    static QCoro::Task<DownscaledImage> downscaleIfNeeded(QByteArray bytes, QString mimeType, Settings settings);
    // The same work on the calling thread.
    static DownscaledImage downscaleNow(const QByteArray& bytes, const QString& mimeType, Settings settings);
};

} // namespace norbrel
