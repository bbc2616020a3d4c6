// What a paste into the playground's input bar becomes, read through the
// real (offscreen) clipboard: images from data URIs and image files, files
// by absolute path or file URI, and the text around them.

#include "mcp_ui_core/services/clipboard_content_service.h"
#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/utils/file_checks.h"
#include "mcp_ui_core/utils/mime_utils.h"

#include "tests/support/coro.h"
#include "tests/support/ui_stall_meter.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

using mcp_ui_core::ClipboardContentService;
using mcp_ui_core::ClipboardContentType;
using mcp_ui_core::ClipboardPayload;

namespace {

// Encodes a solid one-colour picture in memory and hands back the file bytes, so no test needs an
// image on disk. Format_RGB32 carries no alpha channel, which lets the same picture go out as JPEG
// or PNG.
QByteArray image(QSize size, const char* format) {
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(Qt::darkMagenta);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, format);
    return bytes;
}

// Decodes the bytes rather than trusting a name or a declared type. Bytes that do not decode give
// a null image, so the size comes back as 0x0 and the comparison in the caller fails.
QSize sizeOf(const QByteArray& bytes, QByteArray* format = nullptr) {
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    // Asked before read(), because format() probes the device for an image and reading moves past
    // it.
    if (format) *format = reader.format();
    return reader.read().size();
}

// Type, name and the text or MIME type, one line a payload.
QStringList describe(const QList<ClipboardPayload>& payloads) {
    QStringList out;
    for (const auto& p : payloads) {
        // An empty MIME type still leaves its separating space, so a refused file reads as "name"
        // followed by two spaces and "text=".
        QString line = mcp_ui_core::toString(p.type) + " " + p.name + " " + p.mimeType;
        // A payload without text gets no " text=" at all, which keeps "no text" apart from "empty
        // text" in the expected lines.
        if (p.text) line += " text=" + *p.text;
        out << line;
    }
    return out;
}

class Playground_Clipboard : public ::testing::Test {
protected:
    // Goes through the application-wide clipboard, so each call replaces what the previous one put
    // there. The result is awaited to the end, and the caller gets finished payloads.
    QList<ClipboardPayload> paste(const QString& text) {
        QGuiApplication::clipboard()->setText(text);
        return test_support::await(ClipboardContentService::readClipboard());
    }
    // Writes into the fixture's own directory and returns the full path. The QFile is closed when
    // the function returns, so the content is flushed before anyone pastes the path.
    QString file(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }

    // One fresh directory per test, deleted together with its files when the fixture is destroyed.
    QTemporaryDir dir;
};

} // namespace

// The longer side is brought down to 768 and the ratio is kept: 1600x800 is scaled by 0.48 to
// 768x384. The declared type image/jpeg stays on the payload, while the bytes and the generated
// name are PNG.
TEST_F(Playground_Clipboard, DataUriImagesAreShrunkAndKeepTheirType) {
    const QByteArray jpeg = image({1600, 800}, "JPEG");
    // The leading spaces and the trailing newline must not stop the data URI from being
    // recognised.
    const auto payloads = paste("  data:image/jpeg;base64," + QString::fromLatin1(jpeg.toBase64()) + "\n");
    ASSERT_EQ(payloads.size(), 1);
    const ClipboardPayload& p = payloads[0];
    EXPECT_EQ(p.type, ClipboardContentType::image);
    EXPECT_EQ(p.mimeType, "image/jpeg");
    EXPECT_TRUE(p.name.startsWith("clipboard_image_") && p.name.endsWith(".png")) << p.name.toStdString();
    EXPECT_FALSE(p.path.has_value());
    QByteArray format;
    ASSERT_TRUE(p.bytes.has_value());
    EXPECT_EQ(sizeOf(*p.bytes, &format), QSize(768, 384));
    EXPECT_EQ(format, "png");
}

TEST_F(Playground_Clipboard, BrokenDataUrisFallBackToText) {
    // The first URI has no comma and so no data section; the second has one, but its content holds
    // characters outside the base64 alphabet. Both must come back whole as a single text payload.
    for (const QString& text : {QString("data:image/png;base64"), QString("data:image/png;base64,@@not base64@@")}) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(describe(paste(text)), QStringList({"ClipboardContentType.text text text/plain text=" + text}));
    }
}

TEST_F(Playground_Clipboard, FilesByPathOrUriAndTheProseBesideThem) {
    const QString notes = file("my notes.md", "# Notes\nbody");
    const QString png = file("shot.png", image({1000, 2000}, "PNG"));
    const QString blob = file("data.bin", "\x01\x02");

    // A path with a space in it is accepted inside double quotes; the quotes are stripped and do
    // not reach the stored path. A text file fills both bytes and text.
    const auto quoted = paste("\"" + notes + "\"");
    EXPECT_EQ(describe(quoted),
              QStringList({"ClipboardContentType.document my notes.md text/markdown text=# Notes\nbody"}));
    EXPECT_EQ(quoted[0].path, std::optional<QString>(notes));
    EXPECT_EQ(quoted[0].bytes, std::optional<QByteArray>("# Notes\nbody"));

    // An image file takes the image route even when named by URI, and is shrunk like a pasted one:
    // 1000x2000 becomes 384x768, with the height as the longer side.
    const auto uri = paste(QUrl::fromLocalFile(png).toString());
    ASSERT_EQ(describe(uri), QStringList({"ClipboardContentType.image shot.png image/png"}));
    EXPECT_EQ(sizeOf(*uri[0].bytes), QSize(384, 768));

    // Files come first, in the order of their lines, and the remaining prose follows as one text
    // payload. The URI with a host and the missing file yield no payload and are also left out of
    // the prose. data.bin has no text part, so its line ends at the MIME type.
    const auto mixed = paste("Please look at these:\n" + blob + "\nfile://host/x.txt\n" + dir.filePath("gone.txt") +
                             "\n'" + notes + "'\nthanks");
    EXPECT_EQ(describe(mixed), QStringList({
                                   "ClipboardContentType.document data.bin application/octet-stream",
                                   "ClipboardContentType.document my notes.md text/markdown text=# Notes\nbody",
                                   "ClipboardContentType.text text text/plain text=Please look at these:\nthanks",
                               }));
}

TEST_F(Playground_Clipboard, TextThatNamesNoFile) {
    // A word stays a word, even where a file of that name lies in the working folder.
    const QString before = QDir::currentPath();
    // The working directory belongs to the whole process, so it has to be put back at the end. The
    // checks in the loop are EXPECTs, which carry on after a failure; an ASSERT there would return
    // before the restore.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    file("notes", "private");
    // Unlike in the mixed paste above, a missing path or a URI with a host that stands alone is
    // kept as text. Outer whitespace is trimmed, inner quotes survive, and a blank clipboard gives
    // an empty list.
    const struct {
        const char* text;
        QStringList payloads;
    } cases[] = {
        {"notes", {"ClipboardContentType.text text text/plain text=notes"}},
        {"  a path \"in/the\" middle  ", {"ClipboardContentType.text text text/plain text=a path \"in/the\" middle"}},
        {"/no/such/file", {"ClipboardContentType.text text text/plain text=/no/such/file"}},
        {"file://host/x", {"ClipboardContentType.text text text/plain text=file://host/x"}},
        {" \n\t \n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(describe(paste(QString::fromUtf8(c.text))), c.payloads);
    }
    QDir::setCurrent(before);
}

// Pins the boundary from both sides: exactly the limit is still read, one byte more is not.
TEST_F(Playground_Clipboard, AFileAtTheAttachmentLimitIsReadOffTheLoopAndOneOverItIsRefusedUnreadWithItsLimit) {
    const qint64 limit = mcp_ui_core::kAttachmentFileLimit;
    const QString atLimit = file("at-limit.txt", QByteArray(limit, 'a'));
    // Runs only around the paste, so that creating the large file does not count as a stall.
    test_support::UiStallMeter meter;
    meter.start();
    const auto read = paste(atLimit);
    meter.stop();
    EXPECT_LT(meter.longestStall(), std::chrono::milliseconds(100));
    ASSERT_EQ(read.size(), 1);
    ASSERT_TRUE(read[0].bytes && read[0].text);
    EXPECT_EQ(read[0].bytes->size(), limit);
    // Text length equals byte length here only because 'a' is one byte in UTF-8 and one QChar in
    // the string.
    EXPECT_EQ(read[0].text->size(), limit);

    // Refused before a byte is read: reading 64 GiB of holes would take minutes.
    const QString over = file("over.txt", QByteArray(limit + 1, 'b'));
    const QString huge = dir.filePath("huge.log");
    {
        // The inner scope closes the file before it is pasted. resize() sets the length without
        // writing data.
        QFile sparse(huge);
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        // The LL suffix matters: 64 << 30 is 68,719,476,736, which does not fit a 32-bit int.
        ASSERT_TRUE(sparse.resize(64LL << 30));
    }
    for (const QString& path : {over, huge}) {
        SCOPED_TRACE(path.toStdString());
        // The capped reader is checked directly first, then through the whole paste, so a failure
        // shows which layer broke. Too large is reported by its own flag, with bytes left unset.
        const auto capped = test_support::await(mcp_ui_core::readLocalFileCapped(path));
        EXPECT_TRUE(capped.tooLarge);
        EXPECT_FALSE(capped.bytes);
        // The paste names the file and the limit instead of dropping it unseen.
        const QString name = QFileInfo(path).fileName();
        EXPECT_EQ(describe(paste(path)), QStringList({"ClipboardContentType.refused " + name + "  text=" + name +
                                                      " is larger than 20 MB and "
                                                      "was not attached."}));
    }
    EXPECT_EQ(mcp_ui_core::attachmentTooLargeText("over.txt"), "over.txt is larger than 20 MB and was not attached.");
    // get() returns the raw template, with {name} and {limit} still to be filled in by the caller.
    EXPECT_EQ(mcp_ui_core::McpPlaygroundLocalizations("de").get("attachmentTooLarge"),
              "{name} ist größer als {limit} MB und wurde nicht angehängt.");
}

// Only the part after the last dot counts, in any letter case, so a.tar.gz is gzip. A bare "png"
// is treated as an extension itself, while an unknown word such as "Makefile" or an empty
// extension falls back to application/octet-stream.
TEST(Playground_MimeTable, ExtensionsToTypes) {
    const struct {
        const char* name;
        const char* mime;
    } cases[] = {
        {"server.log", "text/plain"},
        {"README.MD", "text/markdown"},
        {"a.tar.gz", "application/gzip"},
        {"main.cpp", "text/x-c++src"},
        {"deck.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"photo.JPEG", "image/jpeg"},
        {"Makefile", "application/octet-stream"},
        {"png", "image/png"},
        {"archive.", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mcp_ui_core::mimeFromExtension(c.name).toStdString(), c.mime);
    }
}
