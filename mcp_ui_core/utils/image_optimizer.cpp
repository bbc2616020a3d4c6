/*
 * Fits an image into a square of the given side and encodes it as PNG, handing back the input
 * bytes when there is nothing to do or a step fails. The blocking work reads the same bytes twice:
 * once to learn the size, once to decode at the target size. The coroutine at the end only moves
 * that work to a worker thread.
 */
#include "mcp_ui_core/utils/image_optimizer.h"

#include "mcp_core/utils/logging.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QImage>
#include <QImageReader>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>

namespace mcp_ui_core {

namespace {

void logLine(const QString& text) { mcp_core::logging::FilteredLog{}.info(QStringLiteral("[ImageOptimizer] ") + text); }

QString kilobytes(qsizetype bytes) { return QString::number(std::llround(static_cast<double>(bytes) / 1024.0)); }

// The double product keeps large sides from overflowing an int. A 4000 by 3000 image at limit 768
// gives 576 for the shorter side; a 4000 by 1 strip gives 0.192, which rounds to 0 and is raised
// to 1.
int scaledSide(int limit, int side, int otherSide) {
    // std::llround rounds half away from zero.
    const double exact = static_cast<double>(limit) * side / otherSide;
    return static_cast<int>(std::max<long long>(std::llround(exact), 1));
}

} // namespace

bool ImageOptimizer::isImageMime(const QString& mimeType) {
    return mimeType.trimmed().toLower().startsWith(QLatin1String("image/"));
}

QSize ImageOptimizer::targetSize(QSize source, int maxDimension) {
    const int w = source.width(), h = source.height();
    // The longer side is the divisor, so both source sides must be positive; shrinkNow checks this
    // first. A square takes the second return.
    if (w < h) return {scaledSide(maxDimension, w, h), maxDimension};
    return {maxDimension, scaledSide(maxDimension, h, w)};
}

QByteArray ImageOptimizer::shrinkNow(const QByteArray& bytes, int maxDimension) {
    if (bytes.isEmpty()) return bytes;
    auto failed = [&bytes](const QString& why) {
        logLine(QStringLiteral("Downscaling failed: ") + why + QStringLiteral(". Using original bytes."));
        return bytes;
    };
    if (maxDimension <= 0) return failed(QStringLiteral("the maximum dimension must be positive"));

    QSize size;
    {
        QBuffer buffer;
        buffer.setData(bytes);
        QImageReader reader(&buffer);
        size = reader.size(); // from the first frame's header, where the format gives it
        // Some formats do not tell their size without decoding, so the first frame is decoded just
        // to measure it.
        if (!size.isValid()) {
            const QImage first = reader.read();
            if (first.isNull()) return failed(reader.errorString());
            size = first.size();
        }
    }
    if (size.width() <= 0 || size.height() <= 0) return failed(QStringLiteral("the image has no size"));
    // A side equal to the limit still fits, and such an image keeps its original format.
    if (size.width() <= maxDimension && size.height() <= maxDimension) return bytes;

    const QSize target = targetSize(size, maxDimension);
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    // Formats that can decode straight to the smaller size do so; the others
    // decode whole and are scaled afterwards.
    reader.setScaledSize(target);
    // Only one frame is read, so an animation that gets scaled ends up as a still picture.
    QImage image = reader.read();
    if (image.isNull()) return failed(reader.errorString());
    // The target already carries the aspect ratio; keeping it again here could round to a size one
    // pixel off.
    if (image.size() != target) image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    QByteArray png;
    QBuffer out(&png);
    if (!out.open(QIODevice::WriteOnly) || !image.save(&out, "PNG") || png.isEmpty()) return bytes;
    logLine(QStringLiteral("Optimized image: %1x%2 (%3KB) -> %4x%5 (%6KB)")
                .arg(size.width())
                .arg(size.height())
                .arg(kilobytes(bytes.size()))
                .arg(target.width())
                .arg(target.height())
                .arg(kilobytes(png.size())));
    return png;
}

QCoro::Task<QByteArray> ImageOptimizer::shrinkToOptimalSize(QByteArray bytes, int maxDimension) {
    if (bytes.isEmpty()) co_return bytes;
    // A named future: g++ 12 destroys temporaries of an awaited full-expression twice.
    auto future = QtConcurrent::run([bytes, maxDimension] { return shrinkNow(bytes, maxDimension); });
    QByteArray result = co_await future;
    co_return result;
}

} // namespace mcp_ui_core
