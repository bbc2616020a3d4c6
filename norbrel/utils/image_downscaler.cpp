/*
 * Shrinks images whose longer side exceeds a configured limit and re-encodes them as PNG.
 * downscaleIfNeeded settles the trivial cases itself and otherwise runs downscaleNow on a pool
 * thread. When decoding, scaling or encoding fails, downscaleNow gives back the original bytes and
 * MIME type, so a failure looks the same as an image that was small enough.
 */
#include "norbrel/utils/image_downscaler.h"

#include "norbrel/services/app_preferences_service.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QImage>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>

namespace norbrel {

ImageDownscaler::Settings ImageDownscaler::Settings::fromPreferences() {
    const auto& prefs = AppPreferencesService::instance();
    return {prefs.autoReduceImageSize(), prefs.maxImageDimension()};
}

DownscaledImage ImageDownscaler::downscaleNow(const QByteArray& bytes, const QString& mimeType, Settings settings) {
    const DownscaledImage unchanged{bytes, mimeType, false};
    if (!settings.autoReduce || bytes.isEmpty() || settings.maxDimension <= 0) return unchanged;
    try {
        QImage image;
        if (!image.loadFromData(bytes) || image.isNull()) return unchanged;
        const int w = image.width();
        const int h = image.height();
        const int limit = settings.maxDimension;
        if (w <= limit && h <= limit) return unchanged;
        // With a limit of 1000, 4000x3000 gives the ratio 0.25 and the size 1000x750. The longer
        // side takes the limit itself, so rounding cannot push it past; max(1, ...) keeps a 4000x1
        // image from rounding to height 0.
        const double ratio = static_cast<double>(limit) / std::max(w, h);
        const int newW = w >= h ? limit : std::max(1, static_cast<int>(std::lround(w * ratio)));
        const int newH = h > w ? limit : std::max(1, static_cast<int>(std::lround(h * ratio)));
        // newW and newH already carry the proportions, so Qt must not adjust them again.
        const QImage scaled = image.scaled(newW, newH, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (scaled.isNull()) return unchanged;
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!scaled.save(&buffer, "PNG") || png.isEmpty()) return unchanged;
        return {png, QStringLiteral("image/png"), true};
    } catch (...) {
        return unchanged;
    }
}

QCoro::Task<DownscaledImage> ImageDownscaler::downscaleIfNeeded(QByteArray bytes, QString mimeType) {
    // The preferences are read before the pool is involved, so the worker sees only a copied
    // Settings value.
    co_return co_await downscaleIfNeeded(std::move(bytes), std::move(mimeType), Settings::fromPreferences());
}

QCoro::Task<DownscaledImage> ImageDownscaler::downscaleIfNeeded(QByteArray bytes, QString mimeType,
                                                                Settings settings) {
    DownscaledImage result;
    // Same test as in downscaleNow, made early to spare a thread switch.
    if (!settings.autoReduce || bytes.isEmpty() || settings.maxDimension <= 0) {
        result.bytes = bytes;
        result.mimeType = mimeType;
        co_return result;
    }
    // A named future: GCC 12 destroys a temporary inside a co_await
    // expression twice (here the lambda with its captured copies).
    auto future = QtConcurrent::run([bytes, mimeType, settings] { return downscaleNow(bytes, mimeType, settings); });
    result = co_await future;
    co_return result;
}

} // namespace norbrel
