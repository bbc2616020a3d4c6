/*
 * Pins down the JSON text, the copying and the enumeration names of the app's chat message. Golden
 * strings are compared with whole dumps, so a moved key, an extra null or another time format
 * fails just as a wrong value does. The messages take their time from one helper with fixed
 * fields, which lets the expected timestamps be literals. Those literals need a local zone two
 * hours ahead of UTC on that day: 23:59:58 local is expected as 21:59:58Z.
 */
#include "norbrel_api/models/chat_message.h"

#include <gtest/gtest.h>

using mcp_core::DateTime;
using norbrel_api::AttachmentType;
using norbrel_api::ChatMessage;
using norbrel_api::ChatRole;
using norbrel_api::Json;
using norbrel_api::MCPContent;
using norbrel_api::MCPTool;
using norbrel_api::MCPToolResult;
using norbrel_api::MessageAttachment;
using norbrel_api::MessageType;

namespace {

// Built on use: a static would be made before the test zone is in force.
DateTime fixedTime() { return *DateTime::fromFields(2025, 6, 30, 23, 59, 58, 7001, false); }

// An absent optional member leaves no key at all, while processAsMultiStep is written even when
// false. A list that is present but empty is written as [], so a reader can tell it from an absent
// one. Attachments differ: a missing path is written as null.
TEST(Records_AppChatMessage, WritesKeysInFixedOrder) {
    const struct {
        const char* what;
        ChatMessage message;
        const char* expected;
    } cases[] = {
        {"bare message", ChatMessage("", "sys", ChatRole::system, fixedTime()),
         R"({"id":"","content":"sys","role":"system","timestamp":"2025-06-30T23:59:58.007001","type":"text",)"
         R"("processAsMultiStep":false})"},
        {"download message",
         ChatMessage("d1", "download_progress:report.pdf", ChatRole::assistant, fixedTime(), MessageType::download),
         R"({"id":"d1","content":"download_progress:report.pdf","role":"assistant",)"
         R"("timestamp":"2025-06-30T23:59:58.007001","type":"download","processAsMultiStep":false})"},
        {"every field",
         ChatMessage("call-1", "42", ChatRole::tool, fixedTime().toUtc(), MessageType::text,
                     std::vector<MCPTool>{MCPTool("calc", std::nullopt, std::nullopt, std::vector<double>{0.5})},
                     MCPToolResult({MCPContent::textBlock("42")}),
                     std::vector<MessageAttachment>{
                         MessageAttachment("a1", AttachmentType::image, QString("/tmp/p.png"), "p.png", 3, "image/png",
                                           QByteArray("PNG")),
                         MessageAttachment("a2", AttachmentType::text, std::nullopt, "notes.txt", 0, "text/plain")},
                     QString("calc"), QString("internal_system_prompt")),
         R"({"id":"call-1","content":"42","role":"tool","timestamp":"2025-06-30T21:59:58.007001Z","type":"text",)"
         R"("availableTools":[{"name":"calc","embedding":[0.5]}],)"
         R"("toolResult":{"content":[{"type":"text","text":"42"}],"isError":false},)"
         R"("attachments":[{"id":"a1","type":"image","path":"/tmp/p.png","name":"p.png","size":3,"mimeType":"image/png"},)"
         R"({"id":"a2","type":"text","path":null,"name":"notes.txt","size":0,"mimeType":"text/plain"}],)"
         R"("lastCalledToolName":"calc","processAsMultiStep":false,"actionType":"internal_system_prompt"})"},
        {"empty lists are present",
         ChatMessage("e", "", ChatRole::user, fixedTime(), MessageType::text, std::vector<MCPTool>{}, std::nullopt,
                     std::vector<MessageAttachment>{}),
         R"({"id":"e","content":"","role":"user","timestamp":"2025-06-30T23:59:58.007001","type":"text",)"
         R"("availableTools":[],"attachments":[],"processAsMultiStep":false})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string written = c.message.toJson().dump();
        EXPECT_EQ(written, c.expected);
        // The first attachment carries the bytes PNG, which as a JSON text value would end in PNG
        // and a quote. The search is case-sensitive, so p.png and image/png do not trip it.
        EXPECT_EQ(written.find("PNG\""), std::string::npos) << "bytes must not be written";
        EXPECT_FALSE(c.message.processAsMultiStep());
    }
}

TEST(Records_AppChatMessage, CopiesLeaveTheOriginalAlone) {
    const ChatMessage original("id", "prompt", ChatRole::user, fixedTime());
    // The with-methods chain because each call returns a message of its own; the constant original
    // could not be changed in place.
    const auto changed =
        original.withContent("prompt + file")
            .withAttachments(std::vector<MessageAttachment>{MessageAttachment(
                "a", AttachmentType::document, std::nullopt, "r.pdf", 1, "application/pdf", QByteArray("%"))})
            .withActionType(QString("tool_calling_placeholder"));
    EXPECT_EQ(original.content(), "prompt");
    // This tests presence, not content: an empty attachment list would count as present and fail
    // here.
    EXPECT_FALSE(original.attachments() || original.actionType());
    EXPECT_EQ(changed.content(), "prompt + file");
    // Stops the test here if the list is absent, since the next line dereferences the optional.
    ASSERT_TRUE(changed.attachments());
    // The bytes travel with copies in memory although toJson leaves them out.
    EXPECT_EQ(changed.attachments()->at(0).bytes(), QByteArray("%"));
    EXPECT_EQ(changed.id(), "id");
    EXPECT_EQ(changed.timestamp(), fixedTime());
    // Passing nullopt clears a field instead of keeping it, so undoing the three changes gives a
    // message equal to the original, id and time included.
    EXPECT_EQ(changed.withContent("prompt").withAttachments(std::nullopt).withActionType(std::nullopt), original);
}

// The text form carries the type name as a prefix, the name form is the bare word that the JSON
// holds, as in "role":"tool".
TEST(Records_AppChatMessage, EnumerationTextForms) {
    EXPECT_EQ(norbrel_api::chatRoleText(ChatRole::assistant), "ChatRole.assistant");
    EXPECT_EQ(norbrel_api::chatRoleName(ChatRole::tool), "tool");
    EXPECT_EQ(norbrel_api::messageTypeText(MessageType::download), "MessageType.download");
    EXPECT_EQ(norbrel_api::attachmentTypeText(AttachmentType::other), "AttachmentType.other");
    EXPECT_EQ(norbrel_api::attachmentTypeName(AttachmentType::document), "document");
}

} // namespace
