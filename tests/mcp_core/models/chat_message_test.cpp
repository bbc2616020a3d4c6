/*
 * Pins the JSON form of chat messages, with their attachments and content parts, in both
 * directions. Most tests start from one message with every field filled or from small JSON
 * documents, and compare the written text or the fields read back. Raw bytes live only in memory:
 * they are never written, so a message read back equals the original only once its bytes are
 * removed. Reading is lenient about absent fields and unknown names but throws when a value has
 * the wrong JSON kind.
 */
#include "mcp_core/models/chat_message.h"

#include <gtest/gtest.h>

#include <set>

using mcp_core::AudioPart;
using mcp_core::ChatContentPart;
using mcp_core::ChatMessage;
using mcp_core::ChatRole;
using mcp_core::DateTime;
using mcp_core::DocumentPart;
using mcp_core::ImagePart;
using mcp_core::Json;
using mcp_core::JsonReadError;
using mcp_core::MCPToolResult;
using mcp_core::MessageAttachment;
using mcp_core::MessageType;
using mcp_core::TextPart;

namespace {

// Built on use: a static would be made before the test zone is in force.
DateTime fixedTime() { return *DateTime::fromFields(2025, 1, 2, 3, 4, 5, 123000, false); }
// Recognizable text, so that a leak into the written JSON can be found by searching for it.
const QByteArray kSecretBytes("SECRET-FILE-BYTES");

// Fills every field and pairs complete records with sparse ones: an attachment without bytes or
// size, images with only base64 or only a URL, and a document and an audio part left at their
// defaults. This shows both how optional keys are written and how they are left out.
ChatMessage fullMessage() {
    return ChatMessage(
        "m1", "look", ChatRole::assistant, fixedTime(), MessageType::toolCall, QString("read_file"),
        Json{{"path", "/tmp/a"}, {"lines", 3}}, MCPToolResult::text("ok"),
        std::vector<MessageAttachment>{MessageAttachment("a1", "a.png", "/tmp/a.png", kSecretBytes, "image/png", 17),
                                       MessageAttachment("a2", "pasted", "", std::nullopt, "text/plain", std::nullopt)},
        std::vector<ChatContentPart>{TextPart("hello"),
                                     ImagePart(kSecretBytes, QString("QUJD"), std::nullopt, "image/jpeg"),
                                     ImagePart(std::nullopt, std::nullopt, QString("https://x/y.png")),
                                     DocumentPart("r.pdf", "application/pdf", QString("body")), DocumentPart("e.txt"),
                                     AudioPart(QString("TVAz")), AudioPart()});
}

TEST(Records_McpCoreChatMessage, WritesEveryKeyInOrderAndNeverTheBytes) {
    // The dumped string is compared, not the JSON value, because key order is part of the format.
    const std::string written = fullMessage().toJson().dump();
    EXPECT_EQ(
        written,
        R"({"id":"m1","content":"look","role":"assistant","timestamp":"2025-01-02T03:04:05.123","type":"toolCall",)"
        R"("toolName":"read_file","toolArguments":{"path":"/tmp/a","lines":3},)"
        R"("toolResult":{"content":[{"type":"text","text":"ok"}],"isError":false},)"
        R"("attachments":[{"id":"a1","name":"a.png","path":"/tmp/a.png","mimeType":"image/png","size":17},)"
        R"({"id":"a2","name":"pasted","path":"","mimeType":"text/plain"}],)"
        R"("parts":[{"type":"text","text":"hello"},{"type":"image","base64":"QUJD","mimeType":"image/jpeg"},)"
        R"({"type":"image","url":"https://x/y.png","mimeType":"image/png"},)"
        R"({"type":"document","fileName":"r.pdf","mimeType":"application/pdf","textContent":"body"},)"
        R"({"type":"document","fileName":"e.txt","mimeType":"text/plain"},)"
        R"({"type":"audio","base64":"TVAz","mimeType":"audio/mp3"},{"type":"audio","mimeType":"audio/mp3"}]})");
    EXPECT_EQ(written.find("SECRET"), std::string::npos);
    // Bytes could also escape in encoded form, so their base64 text is searched for as well.
    EXPECT_EQ(written.find(kSecretBytes.toBase64().toStdString()), std::string::npos);

    // Absent optional fields leave no key at all, while empty content is still written. The local
    // time 03:04:05 becomes 02:04:05 with a "Z", which holds because the test zone is one hour
    // ahead of UTC in January.
    const ChatMessage bare("m2", "", ChatRole::system, fixedTime().toUtc(), MessageType::log);
    EXPECT_EQ(bare.toJson().dump(),
              R"({"id":"m2","content":"","role":"system","timestamp":"2025-01-02T02:04:05.123Z","type":"log"})");
}

TEST(Records_McpCoreChatMessage, ReadsBackWithoutBytes) {
    const ChatMessage original = fullMessage();
    const ChatMessage back = ChatMessage::fromJson(original.toJson());
    // Everything survives except the in-memory bytes.
    EXPECT_EQ(back.toJson(), original.toJson());
    EXPECT_EQ(back.timestamp(), fixedTime());
    ASSERT_TRUE(back.attachments());
    for (const auto& a : *back.attachments()) EXPECT_FALSE(a.bytes().has_value());
    ASSERT_TRUE(back.parts());
    ASSERT_EQ(back.parts()->size(), original.parts()->size());
    // Index 1 is the image that had both bytes and base64 text; only the base64 comes back.
    const auto* image = (*back.parts())[1].as<ImagePart>();
    ASSERT_NE(image, nullptr);
    EXPECT_FALSE(image->bytes().has_value());
    EXPECT_EQ(image->base64(), QString("QUJD"));

    // Once the bytes are dropped the records are equal again.
    std::vector<MessageAttachment> noBytes;
    // The size is passed again because copyWith takes both bytes and size; the size must survive
    // even though the bytes go.
    for (const auto& a : *original.attachments()) noBytes.push_back(a.copyWith(std::nullopt, a.size()));
    std::vector<ChatContentPart> parts = *original.parts();
    // The image read back serves as the replacement, so the comparison below covers all the parts
    // while only this one differed by its bytes.
    parts[1] = image->copyWith(std::nullopt);
    // Record equality takes bytes into account, which is why they have to be stripped before the
    // two messages can match.
    EXPECT_EQ(back, original.withAttachments(noBytes).withParts(parts));

    // A UTC time keeps its zone through the round trip.
    const ChatMessage utc("u", "x", ChatRole::user, fixedTime().toUtc());
    EXPECT_EQ(ChatMessage::fromJson(utc.toJson()).timestamp(), fixedTime().toUtc());
}

TEST(Records_McpCoreChatMessage, MinimalObjectTakesDefaults) {
    // The clock is read on both sides of the call, so the default timestamp can be checked without
    // knowing its exact value.
    const auto before = DateTime::now();
    const auto m = ChatMessage::fromJson(Json::parse(R"({"id": "only"})"));
    const auto after = DateTime::now();
    EXPECT_EQ(m.id(), "only");
    EXPECT_EQ(m.content(), "");
    EXPECT_EQ(m.role(), ChatRole::user);
    EXPECT_EQ(m.type(), MessageType::text);
    EXPECT_FALSE(m.timestamp().isUtc());
    EXPECT_FALSE(m.timestamp().isBefore(before));
    EXPECT_FALSE(m.timestamp().isAfter(after));
    // These are optionals, so each one tests whether a value is present, not whether it is empty.
    EXPECT_FALSE(m.toolName() || m.toolArguments() || m.toolResult() || m.attachments() || m.parts());
    // Nulls count as absent.
    const auto nulls = ChatMessage::fromJson(Json::parse(
        R"({"id": "n", "content": null, "toolName": null, "toolArguments": null, "toolResult": null,
            "attachments": null, "parts": null})"));
    EXPECT_FALSE(nulls.toolName() || nulls.toolArguments() || nulls.toolResult() || nulls.attachments() ||
                 nulls.parts());
    // Present but empty lists stay present.
    const auto empty = ChatMessage::fromJson(Json::parse(R"({"id": "e", "attachments": [], "parts": []})"));
    // An empty list differs from an absent one: it is read as present and written back as [].
    ASSERT_TRUE(empty.attachments() && empty.parts());
    EXPECT_TRUE(empty.attachments()->empty());
    EXPECT_NE(empty.toJson().dump().find(R"("attachments":[],"parts":[])"), std::string::npos);
}

TEST(Records_McpCoreChatMessage, RoleAndTypeNamesMatchExactlyElseFallBack) {
    // Each row tests a role and a type together. Matching is by exact case and spelling, so
    // "Assistant" falls back to user, and both "ToolCall" and "tool_call" fall back to text.
    const struct {
        const char* role;
        ChatRole expectedRole;
        const char* type;
        MessageType expectedType;
    } cases[] = {
        {"assistant", ChatRole::assistant, "toolCall", MessageType::toolCall},
        {"system", ChatRole::system, "toolResponse", MessageType::toolResponse},
        {"tool", ChatRole::tool, "log", MessageType::log},
        {"user", ChatRole::user, "image", MessageType::image},
        {"Assistant", ChatRole::user, "ToolCall", MessageType::text},
        {"ChatRole.assistant", ChatRole::user, "tool_call", MessageType::text},
        {"", ChatRole::user, "file", MessageType::file},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.role) + " / " + c.type);
        // The id is included because a message without one cannot be read at all.
        Json j{{"id", "x"}, {"role", c.role}, {"type", c.type}};
        const auto m = ChatMessage::fromJson(j);
        EXPECT_EQ(m.role(), c.expectedRole);
        EXPECT_EQ(m.type(), c.expectedType);
    }
}

TEST(Records_McpCoreChatMessage, TimestampParsesLenientlyElseNow) {
    const auto read = [](const char* ts) { return ChatMessage::fromJson(Json{{"id", "x"}, {"timestamp", ts}}); };
    EXPECT_EQ(read("2025-01-02T03:04:05.123").timestamp(), fixedTime());
    // The "Z" form must come back as a UTC time, the form without a suffix as a local one.
    EXPECT_EQ(read("2025-01-02T02:04:05.123Z").timestamp(), fixedTime().toUtc());
    const auto before = DateTime::now();
    // Text that is no date is replaced by the current local time instead of failing the read; a
    // timestamp that is not a string does fail, as a later test shows.
    const auto garbage = read("yesterday-ish");
    EXPECT_FALSE(garbage.timestamp().isBefore(before));
    EXPECT_FALSE(garbage.timestamp().isUtc());
}

TEST(Records_McpCoreChatMessage, PartsAndAttachmentsReadWithTheirDefaults) {
    // The parts cover an unknown type name, no type at all, and a type that is not a string; all
    // three become text parts. The bare image, document and audio entries then show each kind's
    // own defaults.
    const auto m = ChatMessage::fromJson(Json::parse(R"({"id": "p",
        "attachments": [{"id": "a"}],
        "parts": [{"type": "video", "text": "seen"}, {}, {"type": 7}, {"type": "image"},
                  {"type": "document"}, {"type": "audio"}, {"type": "text"}]})"));
    ASSERT_TRUE(m.attachments());
    const auto& a = m.attachments()->at(0);
    EXPECT_EQ(a.name(), "");
    EXPECT_EQ(a.path(), "");
    EXPECT_EQ(a.mimeType(), "application/octet-stream");
    EXPECT_FALSE(a.size().has_value());
    // The unknown size is also left out when writing, rather than written as null or zero.
    EXPECT_FALSE(a.toJson().contains("size"));

    const auto& p = *m.parts();
    ASSERT_EQ(p.size(), 7u);
    ASSERT_NE(p[0].as<TextPart>(), nullptr);
    EXPECT_EQ(p[0].as<TextPart>()->text(), "seen");
    EXPECT_EQ(p[1].as<TextPart>()->text(), "");
    EXPECT_EQ(p[2].kind(), ChatContentPart::Kind::text);
    ASSERT_NE(p[3].as<ImagePart>(), nullptr);
    EXPECT_EQ(p[3].as<ImagePart>()->mimeType(), "image/png");
    EXPECT_FALSE(p[3].as<ImagePart>()->base64() || p[3].as<ImagePart>()->url());
    ASSERT_NE(p[4].as<DocumentPart>(), nullptr);
    EXPECT_EQ(p[4].as<DocumentPart>()->mimeType(), "text/plain");
    EXPECT_EQ(p[4].as<DocumentPart>()->fileName(), "");
    EXPECT_FALSE(p[4].as<DocumentPart>()->textContent());
    ASSERT_NE(p[5].as<AudioPart>(), nullptr);
    EXPECT_EQ(p[5].as<AudioPart>()->mimeType(), "audio/mp3");
    EXPECT_EQ(p[6].kind(), ChatContentPart::Kind::text);
    // An unknown kind is written back as the text part it became.
    EXPECT_EQ(p[0].toJson().dump(), R"({"type":"text","text":"seen"})");
}

TEST(Records_McpCoreChatMessage, BadInputFailsTheWholeRead) {
    // Every document is valid JSON, so parsing succeeds and the exception comes from reading the
    // message. Wrong kinds are not forgiven the way unknown names are: an unrecognized role string
    // becomes user, but the role 1 throws. One bad nested element is enough to reject the message,
    // and a size written as 3.0 is refused because it is not an integer.
    const char* docs[] = {
        R"({})",
        R"({"id": 5})",
        R"({"id": "x", "content": 5})",
        R"({"id": "x", "role": 1})",
        R"({"id": "x", "type": false})",
        R"({"id": "x", "timestamp": 1735786800})",
        R"({"id": "x", "toolName": 3})",
        R"({"id": "x", "toolArguments": []})",
        R"({"id": "x", "toolArguments": "{}"})",
        R"({"id": "x", "toolResult": []})",
        R"({"id": "x", "toolResult": "ok"})",
        R"({"id": "x", "toolResult": {"content": [1]}})",
        R"({"id": "x", "attachments": {"id": "a"}})",
        R"({"id": "x", "attachments": ["a"]})",
        R"({"id": "x", "attachments": [{"name": "no id"}]})",
        R"({"id": "x", "attachments": [{"id": "a", "size": "3"}]})",
        R"({"id": "x", "attachments": [{"id": "a", "size": 3.0}]})",
        R"({"id": "x", "attachments": [{"id": "a", "mimeType": 1}]})",
        R"({"id": "x", "parts": [1]})",
        R"({"id": "x", "parts": {"type": "text"}})",
        R"({"id": "x", "parts": [{"type": "text", "text": 2}]})",
        R"({"id": "x", "parts": [{"type": "image", "mimeType": 2}]})",
        R"({"id": "x", "parts": [{"type": "document", "textContent": []}]})",
        R"({"id": "x", "parts": [{"type": "audio", "base64": {}}]})",
        R"([{"id": "x"}])",
    };
    for (const char* doc : docs) {
        SCOPED_TRACE(doc);
        EXPECT_THROW((void)ChatMessage::fromJson(Json::parse(doc)), JsonReadError);
    }
}

TEST(Records_McpCoreChatMessage, UserMessagesGetDistinctClockIds) {
    const auto before = DateTime::now();
    std::vector<ChatMessage> made;
    // A tight loop creates many messages within the same microsecond, so ids taken straight from
    // the clock would collide.
    for (int i = 0; i < 5000; ++i) made.push_back(ChatMessage::user("q"));
    std::set<QString> ids;
    qint64 last = 0;
    for (const auto& m : made) {
        bool ok = false;
        const qint64 id = m.id().toLongLong(&ok);
        ASSERT_TRUE(ok) << m.id().toStdString();
        // Ids are compared as numbers and must strictly increase, which also rules out duplicates.
        EXPECT_GT(id, last);
        last = id;
        ids.insert(m.id());
    }
    EXPECT_EQ(ids.size(), made.size());
    // The ids are on the scale of microseconds since the epoch, and the first cannot lie before
    // the clock reading taken earlier.
    EXPECT_GE(made.front().id().toLongLong(), before.microsSinceEpoch());

    const auto& m = made.front();
    EXPECT_EQ(m.content(), "q");
    EXPECT_EQ(m.role(), ChatRole::user);
    EXPECT_EQ(m.type(), MessageType::text);
    EXPECT_FALSE(m.timestamp().isUtc());
    // The five keys are id, content, role, timestamp and type; a plain user message writes none of
    // the optional ones.
    EXPECT_EQ(m.toJson().size(), 5u);
}

TEST(Records_McpCoreChatMessage, CopiesChangeOnlyWhatTheyName) {
    const ChatMessage original = fullMessage();
    // Passing nullopt clears the tool name; it does not mean "leave unchanged".
    const ChatMessage renamed = original.withToolName(std::nullopt).withContent("new");
    EXPECT_EQ(original.toolName(), QString("read_file"));
    EXPECT_EQ(original.content(), "look");
    EXPECT_FALSE(renamed.toolName());
    EXPECT_EQ(renamed.content(), "new");
    // Putting the two changed fields back must restore full equality, which proves that the copies
    // kept everything else, bytes included.
    EXPECT_EQ(renamed.withToolName(QString("read_file")).withContent("look"), original);

    const MessageAttachment a("a", "n", "/p", QByteArray("big"), "image/png", 3);
    // Only the bytes and the size are replaced, and the source attachment keeps its own bytes.
    const auto shrunk = a.copyWith(QByteArray("s"), 1);
    EXPECT_EQ(shrunk.bytes(), QByteArray("s"));
    EXPECT_EQ(shrunk.size(), 1);
    EXPECT_EQ(shrunk.id(), "a");
    EXPECT_EQ(shrunk.path(), "/p");
    EXPECT_EQ(shrunk.mimeType(), "image/png");
    EXPECT_EQ(a.bytes(), QByteArray("big"));
}

} // namespace
