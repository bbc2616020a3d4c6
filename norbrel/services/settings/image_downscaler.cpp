/*
 * Scales images that exceed a side limit down to that limit and encodes them as PNG, handing the
 * input back untouched when nothing has to be done or a step fails. The coroutine without settings
 * loads the preferences if necessary and passes a snapshot of them to the one with settings, which
 * runs the blocking downscale on a pool thread. downscale finds the source size first, so an image
 * within the limit is returned without being encoded again.
 */
#include "norbrel/services/settings/image_downscaler.h"

#include "norbrel/config/app_preferences_service.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QImage>
#include <QImageReader>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>

namespace norbrel {

namespace {

DownscaledImage unchanged(const QByteArray& bytes, const QString& mimeType) { return {bytes, mimeType, false}; }

int scaledSide(int limit, int side, int otherSide) {
    // The product is formed in double, so limit * side cannot overflow int. The clamp needs a
    // limit of at least 1: side 2 beside 10000 under limit 1280 gives 0.256, rounds to 0 and is
    // raised to 1.
    const double exact = static_cast<double>(limit) * side / otherSide;
    return static_cast<int>(std::clamp<long long>(std::llround(exact), 1, limit));
}

} // namespace

QSize ImageDownscaler::targetSize(QSize source, int maxDimension) {
    const int w = source.width(), h = source.height();
    // 4000x3000 under a limit of 1280 becomes 1280x960; a square takes the second return and gets
    // the limit on both sides.
    if (w < h) return {scaledSide(maxDimension, w, h), maxDimension};
    return {maxDimension, scaledSide(maxDimension, h, w)};
}

DownscaledImage ImageDownscaler::downscale(const QByteArray& bytes, const QString& mimeType, bool autoReduce,
                                           int maxDimension) {
    if (!autoReduce || bytes.isEmpty() || maxDimension <= 0) return unchanged(bytes, mimeType);

    QSize size;
    {
        QBuffer buffer;
        buffer.setData(bytes);
        QImageReader reader(&buffer);
        size = reader.size(); // from the header of the first frame, when the format gives it
        if (!size.isValid()) {
            const QImage first = reader.read();
            if (first.isNull()) return unchanged(bytes, mimeType);
            size = first.size();
        }
    }
    if (size.width() <= 0 || size.height() <= 0) return unchanged(bytes, mimeType);
    if (size.width() <= maxDimension && size.height() <= maxDimension) return unchanged(bytes, mimeType);

    const QSize target = targetSize(size, maxDimension);
    // A new buffer and reader start at the first byte again, since the pair above has already
    // consumed part of the data.
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    // Formats that can decode straight to the smaller size do so; the others
    // decode whole and are scaled afterwards.
    reader.setScaledSize(target);
    QImage image = reader.read();
    if (image.isNull()) return unchanged(bytes, mimeType);
    // The target already carries the aspect ratio, up to rounding, so the ratio is ignored here to
    // reach exactly that size.
    if (image.size() != target) image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    QByteArray png;
    QBuffer out(&png);
    if (!out.open(QIODevice::WriteOnly) || !image.save(&out, "PNG") || png.isEmpty()) return unchanged(bytes, mimeType);
    return {png, QStringLiteral("image/png"), true};
}

QCoro::Task<DownscaledImage> ImageDownscaler::downscaleIfNeeded(QByteArray bytes, QString mimeType) {
    AppPreferencesService& prefs = AppPreferencesService::instance();
    if (!prefs.isLoaded()) co_await prefs.load();
    const AppPreferencesService& now = AppPreferencesService::instance();
    const Settings settings{now.autoReduceImageSize(), now.maxImageDimension()};
    DownscaledImage result = co_await downscaleIfNeeded(std::move(bytes), std::move(mimeType), settings);
    co_return result;
}

QCoro::Task<DownscaledImage> ImageDownscaler::downscaleIfNeeded(QByteArray bytes, QString mimeType, Settings settings) {
    const bool autoReduce = settings.autoReduce;
    const int maxDimension = settings.maxDimension;
    if (!autoReduce || bytes.isEmpty() || maxDimension <= 0) co_return DownscaledImage{bytes, mimeType, false};
    // The future is made outside the co_await expression: g++ 12 destroys
    // temporaries of a full-expression that contains co_await twice.
    auto future =
        QtConcurrent::run([bytes, mimeType, maxDimension] { return downscale(bytes, mimeType, true, maxDimension); });
    DownscaledImage result = co_await future;
    co_return result;
}

} // namespace norbrel
