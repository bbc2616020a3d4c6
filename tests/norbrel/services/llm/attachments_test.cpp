// Attachments of user messages before a turn: real PDFs written here with
// QPdfWriter and read through Poppler, text files in two encodings, images
// scaled with the preferences' largest side.
#include "tests/norbrel/services/llm/gateway_fixtures.h"

#include "norbrel/services/settings/image_downscaler.h"

#include <QBuffer>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <gtest/gtest.h>

using namespace llm_test;
using norbrel::ImageDownscaler;
using norbrel::LLMProvider;
using norbrel_api::AttachmentType;
using norbrel_api::MessageAttachment;
using norbrel_api::MessageType;
using test_support::await;

namespace {

QByteArray pdfWith(const std::function<void(QPainter&)>& draw) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        QPainter painter(&writer);
        draw(painter);
    }
    return bytes;
}

QByteArray onePdfLine(const QString& text) {
    return pdfWith([&](QPainter& p) {
        QFont font("DejaVu Sans");
        font.setPointSize(14);
        p.setFont(font);
        p.drawText(QPointF(400, 800), text);
    });
}

QByteArray pngOf(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

QSize sizeOf(const QByteArray& bytes) {
    QImage image;
    image.loadFromData(bytes);
    return image.size();
}

MessageAttachment file(const QString& name, const QString& mime, const QByteArray& bytes,
                       AttachmentType type = AttachmentType::document) {
    return MessageAttachment("att-" + name, type, "/tmp/" + name, name, bytes.size(), mime, bytes);
}

ChatMessage userWith(const QString& text, std::vector<MessageAttachment> files) {
    return user(text).withAttachments(std::move(files)).withLastCalledToolName("x").withActionType("act");
}

std::vector<ChatMessage> preprocess(norbrel::LLMService& gw, std::vector<ChatMessage> messages) {
    return await(gw._preprocessAttachments(std::move(messages)));
}

QString inlineForm(const QString& name, const QString& text) {
    return "\n\n[Attached File: " + name + "]\n--- CONTENT START ---\n" + text + "\n--- CONTENT END ---\n";
}

} // namespace

TEST(Llm_Attachments, OneLinePdfIsInlinedInTheExactFrame) {
    GatewayEnvironment env;
    TestGateway gw;
    const auto out = preprocess(
        gw, {userWith("Summarise", {file("report.pdf", "application/pdf", onePdfLine("Quarterly revenue grew"))})});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].content(), "Summarise" + inlineForm("report.pdf", "Quarterly revenue grew"));
    ASSERT_TRUE(out[0].attachments().has_value());
    EXPECT_TRUE(out[0].attachments()->empty());
    EXPECT_TRUE(gw.pdfEngineReady());
    // The rebuilt message keeps id, time and tool result, and drops the rest.
    EXPECT_EQ(out[0].id(), "m1");
    EXPECT_EQ(out[0].timestamp(), user("").timestamp());
    EXPECT_EQ(out[0].type(), MessageType::text);
    EXPECT_FALSE(out[0].lastCalledToolName().has_value());
    EXPECT_FALSE(out[0].actionType().has_value());
}

TEST(Llm_Attachments, PdfNotices) {
    GatewayEnvironment env;
    TestGateway gw;
    struct Case {
        const char* name;
        QByteArray bytes;
        QString text;
    };
    const std::vector<Case> cases = {
        {"scan.pdf", pdfWith([](QPainter& p) { p.fillRect(QRect(100, 100, 2000, 2000), Qt::black); }),
         "[PDF text content is empty or scanned image]"},
        {"broken.PDF", QByteArray("%PDF-1.4 this is not a document"),
         "[Error extracting text from PDF: Exception: Could not open the PDF document]"},
    };
    for (const auto& c : cases) {
        // A PDF is known by its name as well as by its type.
        const auto out = preprocess(gw, {userWith("Look", {file(c.name, "application/octet-stream", c.bytes)})});
        EXPECT_EQ(out.at(0).content(), "Look" + inlineForm(c.name, c.text)) << c.name;
    }
}

TEST(Llm_Attachments, TextFilesAndDroppedFiles) {
    GatewayEnvironment env;
    TestGateway gw;
    struct Case {
        const char* name;
        const char* mime;
        QByteArray bytes;
        std::optional<QString> inlined; // none: dropped without a notice
    };
    const std::vector<Case> cases = {
        {"notes.TXT", "application/octet-stream", "plain notes", QString("plain notes")},
        {"data.csv", "text/csv", "a,b\n1,2", QString("a,b\n1,2")},
        {"umlaut.txt", "text/plain",
         "Gr\xc3\xbc\xc3\x9f"
         "e",
         QString::fromUtf8("Grüße")},
        {"latin1.md", "application/octet-stream",
         "Gr\xfc\xdf"
         "e",
         QString::fromUtf8("Grüße")},
        {"main.ts", "application/octet-stream", "let x = 1;", QString("let x = 1;")},
        {"archive.zip", "application/zip", QByteArray("PK\x03\x04 zip bytes", 15), std::nullopt},
        {"empty.txt", "text/plain", "", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto out = preprocess(gw, {userWith("Here", {file(c.name, c.mime, c.bytes)})});
        const QString expected = c.inlined ? "Here" + inlineForm(c.name, *c.inlined) : QString("Here");
        EXPECT_EQ(out.at(0).content(), expected) << c.name;
        EXPECT_TRUE(out.at(0).attachments()->empty()) << c.name;
    }
    // An attachment whose bytes were never loaded has no text to give.
    const MessageAttachment unloaded("u", AttachmentType::text, "/tmp/a.txt", "a.txt", 10, "text/plain");
    EXPECT_EQ(await(gw._extractTextFromAttachment(unloaded)), "");
}

TEST(Llm_Attachments, ImagesAreScaledWhenMultimodalAndDroppedOtherwise) {
    GatewayEnvironment env;
    await(norbrel::AppPreferencesService::instance().setMaxImageDimension(1024));
    const QByteArray big = pngOf(2000, 1000);
    const QByteArray small = pngOf(300, 200);
    auto conversation = [&] {
        return std::vector<ChatMessage>{
            userWith("Compare", {file("big.png", "image/png", big, AttachmentType::image),
                                 file("notes.txt", "text/plain", "see images"),
                                 file("small.jpg", "image/jpeg", small, AttachmentType::image)}),
            message(ChatRole::assistant, "unchanged")
                .withAttachments(
                    std::vector<MessageAttachment>{file("kept.png", "image/png", big, AttachmentType::image)})};
    };

    TestGateway gw;
    const auto out = preprocess(gw, conversation());
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].content(), "Compare" + inlineForm("notes.txt", "see images"));
    ASSERT_EQ(out[0].attachments()->size(), 2u);
    const auto& scaled = out[0].attachments()->at(0);
    EXPECT_EQ(scaled.id(), "att-big.png");
    EXPECT_EQ(scaled.path(), "/tmp/big.png");
    EXPECT_EQ(scaled.type(), AttachmentType::image);
    EXPECT_EQ(scaled.mimeType(), "image/png");
    EXPECT_EQ(sizeOf(*scaled.bytes()), QSize(1024, 512));
    EXPECT_EQ(scaled.size(), scaled.bytes()->size());
    const auto& untouched = out[0].attachments()->at(1);
    EXPECT_EQ(untouched.mimeType(), "image/jpeg") << "an image that fits keeps its bytes and type";
    EXPECT_EQ(*untouched.bytes(), small);
    EXPECT_EQ(out[1], conversation()[1]) << "only user messages are rewritten";

    gw.setIsMultiModal(false);
    const auto textOnly = preprocess(gw, conversation());
    EXPECT_EQ(textOnly[0].content(), "Compare" + inlineForm("notes.txt", "see images"));
    EXPECT_FALSE(textOnly[0].attachments().has_value());
}

TEST(Llm_Attachments, DownscalerFollowsItsSettings) {
    const QByteArray tall = pngOf(300, 3000);
    struct Case {
        ImageDownscaler::Settings settings;
        QByteArray bytes;
        QString mime;
        bool reduced;
        QSize size;
    };
    const std::vector<Case> cases = {
        {{true, 768}, tall, "image/webp", true, QSize(77, 768)},
        {{true, 3000}, tall, "image/png", false, QSize(300, 3000)},
        {{false, 768}, tall, "image/png", false, QSize(300, 3000)},
        {{true, 0}, tall, "image/png", false, QSize(300, 3000)},
        {{true, 768}, pngOf(5000, 2), "image/png", true, QSize(768, 1)}, // the short side stays at least 1
        {{true, 768}, QByteArray("not an image"), "image/png", false, QSize(0, 0)},
    };
    for (const auto& c : cases) {
        const auto out = await(ImageDownscaler::downscaleIfNeeded(c.bytes, c.mime, c.settings));
        EXPECT_EQ(out.wasReduced, c.reduced);
        EXPECT_EQ(out.mimeType, c.reduced ? QString("image/png") : c.mime);
        if (!c.reduced) {
            EXPECT_EQ(out.bytes, c.bytes);
        }
        EXPECT_EQ(sizeOf(out.bytes), c.size);
    }
}

TEST(Llm_Attachments, TurnSendsInlinedTextToThePath) {
    GatewayEnvironment env;
    auto gw = std::make_shared<TestGateway>();
    auto path = gw->use(LLMProvider::openai);
    const std::vector<ChatMessage> conversation{
        userWith("Summarise", {file("report.pdf", "application/pdf", onePdfLine("Hello PDF"))})};
    await(gw->generateChatCompletion(conversation));
    EXPECT_EQ(path->turns.at(0).messages.at(0).content(), "Summarise" + inlineForm("report.pdf", "Hello PDF"));
    EXPECT_EQ(conversation[0].attachments()->size(), 1u) << "the caller's message keeps its attachment";
}
