// What the model sees of a playground conversation: attachments inlined or
// left out, binary tool output replaced by a marker, images shrunk once when
// they are sent, and a long conversation compressed once per set of messages.

#include "mcp_ui_core/playground_controller.h"

#include "tests/mcp_ui_core/playground_fixtures.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

using mcp_core::ChatMessage;
using mcp_core::ChatRole;
using mcp_core::DateTime;
using mcp_core::Json;
using mcp_core::MessageAttachment;
using mcp_core::MessageType;
using mcp_ui_core::PlaygroundController;
namespace openai = test_support::openai;

namespace {

class Playground_Prepare : public test_support::PlaygroundTurnTest {};

// Makes a one-colour image file in memory. The format has to be named, since a buffer has no file
// suffix from which Qt could guess it.
QByteArray encoded(QSize size, const char* format) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Sets a content part as well as the attachments, so that a test can tell parts that were kept
// from parts that were cleared.
ChatMessage withAttachments(std::vector<MessageAttachment> attachments) {
    return ChatMessage("u1", "Look at these.", ChatRole::user, DateTime::now(), MessageType::text, std::nullopt,
                       std::nullopt, std::nullopt, std::move(attachments),
                       std::vector<mcp_core::ChatContentPart>{mcp_core::TextPart("Look at these.")});
}

// Fills in the tool name, arguments and result, so that a test can see which of them survive
// preparation.
ChatMessage toolMessage(const QString& content) {
    return ChatMessage("t1", content, ChatRole::tool, DateTime::now(), MessageType::toolResponse, QString("shot"),
                       Json{{"x", 1}}, mcp_core::MCPToolResult::text(content));
}

// Each text is about 910 characters: "message 5 " has 10 and the filler 900. Twenty-one of them
// come to 19121, enough text for compression.
ChatMessage longText(int i, ChatRole role) {
    return ChatMessage(QString("m%1").arg(i), QString("message %1 ").arg(i) + QString(900, 'w'), role, DateTime::now(),
                       MessageType::text);
}

} // namespace

TEST_F(Playground_Prepare, AttachmentsAreInlinedKeptOrDroppedByKind) {
    auto c = controller();
    // The upper-case suffix and the generic mime type are deliberate inputs: the file must still
    // be recognised as text by its name.
    const MessageAttachment csv("a1", "Table.CSV", "", QByteArray("a,b\n1,2"), "application/octet-stream", 7);
    const MessageAttachment image("a2", "shot.png", "", QByteArray("PNGDATA"), "image/png", 7);
    const MessageAttachment pdf("a3", "report.pdf", "", QByteArray("%PDF-1.7"), "application/pdf", 8);
    // Has a path and a text type but no bytes, and is expected to add nothing to the message.
    const MessageAttachment unread("a4", "notes.txt", "/tmp/notes.txt", std::nullopt, "text/plain");
    const std::vector<ChatMessage> conversation{withAttachments({csv, image, pdf, unread})};
    const QString inlined =
        "Look at these.\n\n[Attached File: Table.CSV]\n--- CONTENT START ---\na,b\n1,2\n--- CONTENT "
        "END ---\n";

    // The inlined text is the same in both modes. What differs is whether the image attachment and
    // the content parts are still there.
    for (const bool multimodal : {false, true}) {
        SCOPED_TRACE(multimodal ? "multimodal" : "text only");
        const auto prepared = test_support::await(c->_preprocessMessagesForLlm(conversation, multimodal));
        ASSERT_EQ(prepared.size(), 1u);
        const ChatMessage& m = prepared[0];
        EXPECT_EQ(m.id(), QString("u1"));
        EXPECT_EQ(m.content(), inlined);
        if (multimodal) {
            ASSERT_TRUE(m.attachments());
            // Of the four attachments the image alone remains: the table has moved into the text,
            // and the PDF and the file without bytes are dropped.
            ASSERT_EQ(m.attachments()->size(), 1u);
            EXPECT_EQ(m.attachments()->front().name(), QString("shot.png"));
            EXPECT_TRUE(m.parts());
        } else {
            EXPECT_FALSE(m.attachments());
            EXPECT_FALSE(m.parts());
        }
    }
    // The conversation itself is untouched.
    EXPECT_EQ(conversation[0].attachments()->size(), 4u);
}

TEST_F(Playground_Prepare, BinaryToolOutputBecomesAMarker) {
    const QString marker = "[Binary/Image Data]";
    const QString b64_200 = QString(200, 'A');
    // Sixty characters must stay while 200 are replaced, which places the length limit for bare
    // base64 somewhere between the two.
    const QString b64_60 = QString(60, 'Q');
    // JSON input is parsed, cleaned value by value and printed again with an indent of two, so
    // compact input comes back spread over lines. A lone null becomes the marker, while a null
    // inside an object stays. In running text the marker replaces the data and keeps the words
    // around it, except for the long "data:" case, where the rest of the text goes too. Plain text
    // is trimmed at both ends.
    const struct {
        const char* label;
        QString input;
        QString expected;
    } cases[] = {
        {"bare base64", b64_200, marker},
        {"base64 with line breaks", QString(100, 'A') + "\n" + QString(100, 'B') + "\n", marker},
        {"JSON image key", "{\"name\":\"chart.png\",\"image\":\"" + b64_200 + "\"}",
         "{\n  \"name\": \"chart.png\",\n  \"image\": \"[Binary/Image Data]\"\n}"},
        {"JSON keeps key order and short values", "{\"z\":1,\"a\":[\"" + b64_200 + "\",\"short\"],\"m\":null}",
         "{\n  \"z\": 1,\n  \"a\": [\n    \"[Binary/Image Data]\",\n    \"short\"\n  ],\n  \"m\": null\n}"},
        {"JSON null", "null", marker},
        {"data URL in text", "Chart: data:image/png;base64,QUJDRA==. Done", "Chart: [Binary/Image Data]. Done"},
        {"60 base64 characters stay", b64_60, b64_60},
        {"long data text", "data: " + QString(101, 'x') + " whatever follows, even words", marker},
        {"PNG run inside text", "before iVBORw0KGgo" + QString(60, 'x') + " after", "before [Binary/Image Data]"},
        {"plain text", "  The answer is 42.  ", "The answer is 42."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(PlaygroundController::_stripBase64AndBinary(c.input), c.expected);
    }

    // The model sees the stripped text; the conversation keeps the original.
    auto ctl = controller();
    const std::vector<ChatMessage> conversation{toolMessage(b64_200)};
    const auto prepared = test_support::await(ctl->_preprocessMessagesForLlm(conversation, true));
    ASSERT_EQ(prepared.size(), 1u);
    EXPECT_EQ(prepared[0].content(), marker);
    // The prepared copy is an ordinary text message that keeps the tool's name; its result and
    // arguments are cleared, so the raw data cannot reach the model through them.
    EXPECT_EQ(prepared[0].type(), MessageType::text);
    EXPECT_EQ(prepared[0].toolName(), std::optional<QString>("shot"));
    EXPECT_FALSE(prepared[0].toolResult());
    EXPECT_FALSE(prepared[0].toolArguments());
}

TEST_F(Playground_Prepare, SentImagesAreShrunkOnceToPng) {
    auto c = controller();
    // The wide image exceeds the size limit and the 800 by 600 one does not, so a single message
    // covers both outcomes.
    const QByteArray big = encoded({3000, 1000}, "JPG");
    const QByteArray small = encoded({800, 600}, "JPG");
    answer("Nice pictures.");
    send(*c, "pictures",
         std::vector<MessageAttachment>{MessageAttachment("a1", "big.jpg", "", big, "image/jpeg", big.size()),
                                        MessageAttachment("a2", "small.jpg", "", small, "image/jpeg", small.size())});
    // Read back from the conversation and not from the request: the shrunk image replaces the
    // original in the stored message.
    const auto messages = c->messages();
    const auto attachments = *messages.front().attachments();
    ASSERT_EQ(attachments.size(), 2u);
    QBuffer buffer;
    buffer.setData(*attachments[0].bytes());
    QImageReader reader(&buffer);
    // The reader detects the format from the bytes, which is needed here because the name and mime
    // type still say JPEG.
    EXPECT_EQ(reader.format(), "png");
    // The longer side becomes 1024 and the other follows in proportion: 1000 * 1024 / 3000 =
    // 341.33, so 341.
    EXPECT_EQ(reader.size(), QSize(1024, 341));
    // The recorded size must follow the new bytes; it was created with the size of the original
    // file.
    EXPECT_EQ(attachments[0].size(), attachments[0].bytes()->size());
    EXPECT_EQ(attachments[0].name(), QString("big.jpg"));
    EXPECT_EQ(attachments[0].mimeType(), QString("image/jpeg"));
    // An image within the limit keeps its exact bytes and is not encoded again.
    EXPECT_EQ(*attachments[1].bytes(), small);
}

TEST_F(Playground_Prepare, OnlyMoreThanTwentyMessagesWithEnoughTextAreCompressed) {
    for (const int count : {20, 21}) {
        SCOPED_TRACE(count);
        // Both passes share the fixture's server, so the request log is emptied to make the counts
        // below belong to one pass.
        fake.server().clearRequests();
        // A new controller for each pass, so the archive checked at the end starts out empty.
        auto c = controller();
        std::vector<ChatMessage> conversation;
        for (int i = 0; i < count; ++i)
            conversation.push_back(longText(i, i % 2 ? ChatRole::assistant : ChatRole::user));
        // Queued in both passes, though with 20 messages nothing should ask for it.
        fake.enqueue(openai::completionResponse({"- the user talked at length"}));
        const auto prepared = test_support::await(c->_preprocessMessagesForLlm(conversation, true));
        if (count == 20) {
            EXPECT_EQ(fake.requestCount(), 0);
            EXPECT_EQ(prepared.size(), 20u);
            continue;
        }
        ASSERT_EQ(fake.requestCount(), 1);
        // The summary takes the place of the older messages as a system message at the front, and
        // its heading names the archive entry.
        EXPECT_EQ(prepared.front().role(), ChatRole::system);
        EXPECT_TRUE(prepared.front().content().startsWith("[Prior Conversation Summary] (Archive ID: "));
        EXPECT_TRUE(prepared.front().content().contains("- the user talked at length"));
        EXPECT_LT(prepared.size(), conversation.size());
        EXPECT_EQ(c->memoryArchive().size(), 1u);
    }
}

TEST_F(Playground_Prepare, ALongStepIsSummarisedOnce) {
    auto tool = std::make_shared<test_support::ScriptedTool>("lookup");
    // The helper also enables the tool in storage, so the scripted calls to it can run.
    auto c = controller({tool});
    std::vector<ChatMessage> history;
    for (int i = 0; i < 21; ++i) history.push_back(longText(i, i % 2 ? ChatRole::assistant : ChatRole::user));
    // Puts 21 messages in place without a model call, so the next message sent is already over the
    // limit of 20.
    c->loadMessages(history);

    // The summary request comes first; the step's three model calls share it.
    fake.enqueue(openai::completionResponse({"- earlier talk"}));
    // Two tool rounds make the conversation grow between model calls, which is what could trigger
    // a second summary.
    callTool("c1", "lookup", R"({"q":1})");
    callTool("c2", "lookup", R"({"q":2})");
    answer("Done.");
    send(*c, "go on");

    // Summary requests are recognised by the opening of their system prompt; each match adds one.
    int summaries = 0;
    for (const auto& r : fake.requests())
        summaries += systemOf(r.json()).startsWith("You are a conversation summarizer.");
    EXPECT_EQ(summaries, 1);
    // One summary request, two replies that call the tool and the final answer: 1 + 2 + 1 = 4.
    EXPECT_EQ(fake.requestCount(), 4);
    EXPECT_EQ(c->memoryArchive().size(), 1u);
    EXPECT_EQ(c->messages().back().content(), QString("Done."));
    // Every model call got the summary in place of the archived messages.
    for (int i = 1; i < 4; ++i) {
        // Request 0 is the summary itself, so the model calls of the step are requests 1 to 3.
        const Json body = request(i);
        // Set if any message in the body starts with the summary heading. Content that is not a
        // string, such as null beside a tool call, counts as empty text instead of making get()
        // throw.
        bool summarised = false;
        for (const auto& m : body["messages"])
            summarised |= QString::fromStdString(m["content"].is_string() ? m["content"].get<std::string>() : "")
                              .startsWith("[Prior Conversation Summary]");
        EXPECT_TRUE(summarised) << i;
    }
}
