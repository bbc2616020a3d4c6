// The text-file test and the image shrinker that attachments pass before they
// join a conversation.

#include "mcp_ui_core/utils/image_optimizer.h"
#include "mcp_ui_core/utils/mime_utils.h"

#include "tests/support/coro.h"
#include "tests/support/log_capture.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

using mcp_ui_core::ImageOptimizer;
using mcp_ui_core::isTextFile;

namespace {

// A new QImage holds undefined pixels, so it is filled before saving. The buffer writes straight
// into bytes, which is declared first and so outlives it.
QByteArray encoded(QSize size, const char* format) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

struct Decoded {
    QByteArray format;
    QSize size;
};

// The reader opens the buffer itself and finds the format from the bytes, since no format is
// named. Bytes it cannot read give a null image of size 0x0, so a broken result fails the size
// checks.
Decoded decode(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    const QByteArray format = reader.format();
    return {format, reader.read().size()};
}

} // namespace

TEST(Playground_MimeUtils, TextFilesByTypeOrExtension) {
    // Either a text type or a known ending is enough, both in any letter case. Only the last
    // ending counts, so archive.csv.gz is not text.
    const struct {
        const char* mime;
        const char* name;
        bool text;
    } cases[] = {
        {"text/plain", "notes", true},
        {"TEXT/CSV", "data.bin", true},
        {"application/octet-stream", "table.CSV", true},
        {"", "main.cpp", true},
        {"", "setup.ps1", true},
        {"", "config.YML", true},
        {"application/pdf", "report.pdf", false},
        {"image/png", "shot.png", false},
        {"", "archive.csv.gz", false},
        {"", "", false},
        {"application/json", "payload", false}, // only the name makes JSON text
        {"application/json", "payload.json", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mime) + " / " + c.name);
        EXPECT_EQ(isTextFile(c.mime, c.name), c.text);
    }
}

TEST(Playground_ImageOptimizer, ImageMimeIsTrimmedAndCaseBlind) {
    EXPECT_TRUE(ImageOptimizer::isImageMime("image/png"));
    EXPECT_TRUE(ImageOptimizer::isImageMime("  Image/JPEG "));
    // The word has to be the part before the slash; "image" as a subtype does not count.
    EXPECT_FALSE(ImageOptimizer::isImageMime("application/image"));
    EXPECT_FALSE(ImageOptimizer::isImageMime(""));
}

TEST(Playground_ImageOptimizer, TargetSizeRoundsHalfAwayFromZeroAndKeepsOnePixel) {
    // The longer side becomes the limit and the other shrinks by the same factor: 1000 * 1024 /
    // 3000 is 341.33, so 341.
    const struct {
        QSize source;
        int limit;
        QSize target;
    } cases[] = {
        {{3000, 1000}, 1024, {1024, 341}},  {{1000, 3000}, 1024, {341, 1024}},
        {{2000, 2000}, 1024, {1024, 1024}}, {{5, 2048}, 1024, {3, 1024}}, // 2.5 goes up, not to the even 2
        {{2048, 7}, 1024, {1024, 4}},                                     // 3.5
        {{1, 4096}, 1024, {1, 1024}},                                     // 0.25 still keeps one pixel
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString("%1x%2").arg(c.source.width()).arg(c.source.height()).toStdString());
        EXPECT_EQ(ImageOptimizer::targetSize(c.source, c.limit), c.target);
    }
}

TEST(Playground_ImageOptimizer, LargeJpegBecomesSmallPngAndSaysSo) {
    test_support::LogCapture log;
    const QByteArray jpeg = encoded({3000, 1000}, "JPG");
    // The shrinker is asynchronous, so the result is awaited before it is decoded or the log is
    // read.
    const QByteArray shrunk = test_support::await(ImageOptimizer::shrinkToOptimalSize(jpeg, 1024));
    const Decoded result = decode(shrunk);
    // The input was a JPEG, so the output is re-encoded and not merely resized.
    EXPECT_EQ(result.format, "png");
    EXPECT_EQ(result.size, QSize(1024, 341));
    // The message is checked in two pieces because the byte counts between them depend on the
    // encoders.
    EXPECT_TRUE(log.contains("[ImageOptimizer] Optimized image: 3000x1000 ("));
    EXPECT_TRUE(log.contains(") -> 1024x341 ("));
}

TEST(Playground_ImageOptimizer, DefaultLimitIs768) {
    // No limit is passed: 1600 is brought down to 768, and 800 * 768 / 1600 gives 384.
    const QByteArray shrunk = test_support::await(ImageOptimizer::shrinkToOptimalSize(encoded({800, 1600}, "PNG")));
    EXPECT_EQ(decode(shrunk).size, QSize(384, 768));
}

TEST(Playground_ImageOptimizer, WhatNeedsNoShrinkingComesBackAsItWas) {
    test_support::LogCapture log;
    const QByteArray small = encoded({800, 600}, "JPG");
    // A longer side equal to the limit is not yet too large.
    const QByteArray exact = encoded({1024, 10}, "PNG");
    const QByteArray garbage("not an image at all");
    // Comparing bytes, not sizes, shows that the JPEG was not encoded a second time.
    EXPECT_EQ(test_support::await(ImageOptimizer::shrinkToOptimalSize(small, 1024)), small);
    EXPECT_EQ(test_support::await(ImageOptimizer::shrinkToOptimalSize(exact, 1024)), exact);
    EXPECT_EQ(test_support::await(ImageOptimizer::shrinkToOptimalSize(QByteArray(), 1024)), QByteArray());
    // Undecodable bytes are no error for the caller: they come back unchanged, and the log carries
    // the reason.
    EXPECT_EQ(test_support::await(ImageOptimizer::shrinkToOptimalSize(garbage, 1024)), garbage);
    EXPECT_TRUE(log.contains("[ImageOptimizer] Downscaling failed: "));
    EXPECT_TRUE(log.contains(". Using original bytes."));
    // The capture spans all four calls, so none of them may have reported a shrink.
    EXPECT_FALSE(log.contains("Optimized image"));
}
