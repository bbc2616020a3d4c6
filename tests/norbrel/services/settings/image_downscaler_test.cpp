// Image reduction before images go to a model, with real decoding and PNG
// encoding through Qt's image formats and the preferences of the user.
#include "norbrel/services/settings/image_downscaler.h"

#include "norbrel/config/app_preferences_service.h"
#include "norbrel/platform/preferences_store.h"
#include "tests/support/coro.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

using norbrel::AppPreferencesService;
using norbrel::ImageDownscaler;
using norbrel::PreferencesStore;
using test_support::await;

namespace {

// QBuffer writes straight into bytes and has to be open for writing before save() can use it. One
// fill colour is enough, since the tests compare formats, sizes and whole byte arrays, not single
// pixels.
QByteArray encoded(int w, int h, const char* format) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 90));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Bytes that do not decode give a null image of size 0 x 0, so broken output fails the size
// comparison.
QSize sizeOf(const QByteArray& bytes) { return QImage::fromData(bytes).size(); }

class DownscalerTest : public ::testing::Test {
protected:
    test_support::TempHome home;
};

using Settings_ImageDownscaler = DownscalerTest;

TEST_F(Settings_ImageDownscaler, LongerSideBecomesTheLimit) {
    struct Case {
        int w, h, limit;
        const char* format;
        QSize expected; // invalid: left alone
    };
    // An empty {} is QSize(), which is -1 x -1 and which isValid() rejects. For 4000 x 3000 with a
    // limit of 1280 the short side is 3000 * 1280 / 4000 = 960. For 10000 x 1 with 768 it would
    // round to 0, so 1 is expected. A longer side equal to the limit, as in 1280 x 1280, counts as
    // small enough.
    const std::vector<Case> cases = {
        {4000, 3000, 1280, "JPEG", {1280, 960}}, {3000, 4000, 1280, "PNG", {960, 1280}},
        {1280, 1280, 1280, "PNG", {}},           {1000, 20, 1280, "PNG", {}},
        {10000, 1, 768, "PNG", {768, 1}},        {1, 10000, 768, "PNG", {1, 768}},
        {2000, 1000, 768, "BMP", {768, 384}},
    };
    for (const Case& c : cases) {
        await(AppPreferencesService::instance().setMaxImageDimension(c.limit));
        const QByteArray input = encoded(c.w, c.h, c.format);
        const QString mime = QStringLiteral("image/") + QString::fromLatin1(c.format).toLower();
        const auto out = await(ImageDownscaler::downscaleIfNeeded(input, mime));
        if (!c.expected.isValid()) {
            EXPECT_FALSE(out.wasReduced) << c.w << "x" << c.h;
            EXPECT_EQ(out.bytes, input) << c.w << "x" << c.h;
            EXPECT_EQ(out.mimeType, mime);
            continue;
        }
        EXPECT_TRUE(out.wasReduced) << c.w << "x" << c.h;
        EXPECT_EQ(out.mimeType, "image/png");
        // The hex escape ends before P, which is no hex digit, so this compares the byte 0x89
        // followed by the letters PNG.
        EXPECT_TRUE(out.bytes.startsWith("\x89PNG")) << c.w << "x" << c.h;
        EXPECT_EQ(sizeOf(out.bytes), c.expected) << c.w << "x" << c.h;
    }
}

TEST_F(Settings_ImageDownscaler, InputComesBackUnchanged) {
    const QByteArray jpeg = encoded(3000, 2000, "JPEG");
    await(AppPreferencesService::instance().setAutoReduceImageSize(false));
    auto out = await(ImageDownscaler::downscaleIfNeeded(jpeg, "image/jpeg"));
    EXPECT_FALSE(out.wasReduced);
    EXPECT_EQ(out.bytes, jpeg);
    EXPECT_EQ(out.mimeType, "image/jpeg");

    // Switched on again, so that the failed decoding is what leaves the inputs below unchanged.
    // The last one is a real JPEG cut off after 40 bytes.
    await(AppPreferencesService::instance().setAutoReduceImageSize(true));
    for (const QByteArray& bytes : {QByteArray(), QByteArray("not an image at all"), jpeg.left(40)}) {
        out = await(ImageDownscaler::downscaleIfNeeded(bytes, "image/jpeg"));
        EXPECT_FALSE(out.wasReduced);
        EXPECT_EQ(out.bytes, bytes);
        EXPECT_EQ(out.mimeType, "image/jpeg");
    }
    // With a limit of 0 there is no size to scale to, so even a decodable image is left alone.
    EXPECT_FALSE(ImageDownscaler::downscale(jpeg, "image/jpeg", true, 0).wasReduced);
}

TEST(Settings_ImageDownscalerSize, RoundingHalvesAwayFromZero) {
    // 333 * 768 / 1000 = 255.744 gives 256. 768 / 100000 is far below one half, so there the lower
    // bound of 1 decides.
    const std::vector<std::tuple<QSize, int, QSize>> cases = {
        {{200, 3}, 100, {100, 2}}, // 1.5 rounds up
        {{3, 200}, 100, {2, 100}},          {{1000, 333}, 768, {768, 256}},
        {{5000, 5000}, 1024, {1024, 1024}}, {{100000, 1}, 768, {768, 1}}, // never below 1
    };
    for (const auto& [source, limit, target] : cases)
        EXPECT_EQ(ImageDownscaler::targetSize(source, limit), target) << source.width() << "x" << source.height();
}

} // namespace
