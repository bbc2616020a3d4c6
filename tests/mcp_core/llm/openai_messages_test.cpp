// The conversation as an OpenAI-style server receives it.
#include "tests/mcp_core/llm/llm_fixtures.h"

#include <gtest/gtest.h>

using namespace llm_test;

namespace {

// One row: the conversation and system prompt to convert, and the array that must come out. A
// missing prompt and one of only white space both lead to no system entry.
struct MessagesCase {
    const char* name;
    std::vector<ChatMessage> messages;
    std::optional<QString> systemPrompt;
    const char* expected; // "call_<uuid>" where an id is made up
};

// Tool arguments are a JSON string inside the JSON here, not an object as in the Ollama format.
// Their inner text, such as {"x":1}, is therefore compared character by character, spacing
// included.
TEST(Llm_OpenAiChatMessages, GoldenTable) {
    // Three bytes that appear as UE5H in the expected data URL.
    const QByteArray png("PNG");
    // Covers each kind of part at once. The two non-empty text-like parts, the three images and
    // their order are kept, while the empty text part is dropped. The message's own text is absent
    // from the result because the parts supply content. The PNG attachment repeats the first image
    // part and is not sent again, and the text attachment adds nothing.
    const ChatMessage imageTwice(
        "u", "ignored when parts give something", ChatRole::user, DateTime::fromMillisSinceEpoch(0), MessageType::text,
        std::nullopt, std::nullopt, std::nullopt,
        std::vector<MessageAttachment>{MessageAttachment("a1", "p.png", {}, png, "image/png"),
                                       MessageAttachment("a2", "n.txt", {}, QByteArray("x"), "text/plain")},
        std::vector<ChatContentPart>{TextPart("look"), ImagePart(png, std::nullopt, std::nullopt, "image/png"),
                                     TextPart(""), DocumentPart("r.pdf", "application/pdf", QString("body")),
                                     ImagePart(std::nullopt, QString("QUJD"), std::nullopt, "image/jpeg"),
                                     ImagePart(std::nullopt, std::nullopt, QString("https://x/y.png"))});
    // The only attachment is not an image, so nothing of the file is sent. The content still
    // becomes an array with one text part and not a plain string, so the mere presence of an
    // attachment decides the form.
    const ChatMessage withFileOnly(
        "u", "see file", ChatRole::user, DateTime::fromMillisSinceEpoch(0), MessageType::text, std::nullopt,
        std::nullopt, std::nullopt,
        std::vector<MessageAttachment>{MessageAttachment("a", "f.pdf", {}, QByteArray("%PDF"), "application/pdf")});

    // The rows on ids show how results are tied to calls. Against declared calls a1 and a2, the
    // results x1 and x2 match neither and take a1 and a2 in order; own has no call left and keeps
    // its id, and the empty id gets a made-up one. Where the ids do match, as with a2 before a1,
    // they stay as they are and position plays no part. A later user message closes the group, so
    // the result z after it gets a newly declared call instead of being tied to a1.
    const MessagesCase cases[] = {
        {"system prompt first, empty system message dropped",
         {msg(ChatRole::system, ""), msg(ChatRole::system, "rules"), msg(ChatRole::user, "hi")},
         QString("SP"),
         R"J([{"role":"system","content":"SP"},{"role":"system","content":"rules"},{"role":"user","content":"hi"}])J"},
        {"blank system prompt sends nothing",
         {msg(ChatRole::user, "")},
         QString("  \n"),
         R"J([{"role":"user","content":""}])J"},
        {"assistant first gets Continue after the system messages",
         {msg(ChatRole::system, "s"), msg(ChatRole::assistant, "a")},
         std::nullopt,
         R"J([{"role":"system","content":"s"},{"role":"user","content":"Continue."},{"role":"assistant","content":"a"}])J"},
        {"system messages only get no Continue",
         {msg(ChatRole::system, "s")},
         QString("p"),
         R"J([{"role":"system","content":"p"},{"role":"system","content":"s"}])J"},
        {"results straight after a user message get a declared call each",
         {msg(ChatRole::user, "q"), toolResultMsg("t1", "r1", QString("search")), toolResultMsg("", "")},
         std::nullopt,
         R"J([{"role":"user","content":"q"},
             {"role":"assistant","content":"","tool_calls":[
               {"id":"t1","type":"function","function":{"name":"search","arguments":"{}"}},
               {"id":"call_<uuid>","type":"function","function":{"name":"tool","arguments":"{}"}}]},
             {"role":"tool","tool_call_id":"t1","content":"r1"},
             {"role":"tool","tool_call_id":"call_<uuid>","content":"(empty result)"}])J"},
        {"results with other ids take the calls' ids in order; extras keep or get one",
         {msg(ChatRole::user, "q"), toolCallMsg("a1", "f", Json{{"x", 1}}),
          ChatMessage("a2", "", ChatRole::assistant, DateTime::fromMillisSinceEpoch(0), MessageType::toolCall,
                      QString("g")),
          toolResultMsg("x1", "r1"), toolResultMsg("x2", "r2"), toolResultMsg("own", "r3"), toolResultMsg("", "r4")},
         std::nullopt,
         R"J([{"role":"user","content":"q"},
             {"role":"assistant","content":"","tool_calls":[
               {"id":"a1","type":"function","function":{"name":"f","arguments":"{\"x\":1}"}},
               {"id":"a2","type":"function","function":{"name":"g","arguments":"{}"}}]},
             {"role":"tool","tool_call_id":"a1","content":"r1"},
             {"role":"tool","tool_call_id":"a2","content":"r2"},
             {"role":"tool","tool_call_id":"own","content":"r3"},
             {"role":"tool","tool_call_id":"call_<uuid>","content":"r4"}])J"},
        {"a matching id is kept even out of order",
         {msg(ChatRole::user, "q"), toolCallMsg("a1", "f", Json::object()), toolCallMsg("a2", "g", Json::object()),
          toolResultMsg("a2", "second"), toolResultMsg("a1", "first")},
         std::nullopt,
         R"J([{"role":"user","content":"q"},
             {"role":"assistant","content":"","tool_calls":[
               {"id":"a1","type":"function","function":{"name":"f","arguments":"{}"}},
               {"id":"a2","type":"function","function":{"name":"g","arguments":"{}"}}]},
             {"role":"tool","tool_call_id":"a2","content":"second"},
             {"role":"tool","tool_call_id":"a1","content":"first"}])J"},
        {"assistant texts and a call become one message",
         {msg(ChatRole::user, "q"), msg(ChatRole::assistant, "one"), msg(ChatRole::assistant, ""),
          msg(ChatRole::assistant, "two"), toolCallMsg("c1", "f", Json{{"k", "v"}})},
         std::nullopt,
         R"J([{"role":"user","content":"q"},
             {"role":"assistant","content":"one\ntwo","tool_calls":[
               {"id":"c1","type":"function","function":{"name":"f","arguments":"{\"k\":\"v\"}"}}]}])J"},
        {"empty assistant run adds nothing; a tool-call record without a name is text",
         {msg(ChatRole::user, "q"), msg(ChatRole::assistant, ""),
          ChatMessage("c", "noted", ChatRole::assistant, DateTime::fromMillisSinceEpoch(0), MessageType::toolCall)},
         std::nullopt,
         R"J([{"role":"user","content":"q"},{"role":"assistant","content":"noted"}])J"},
        {"a result after a later user message is not matched to the earlier call",
         {msg(ChatRole::user, "q"), toolCallMsg("a1", "f", Json::object()), toolResultMsg("a1", "r"),
          msg(ChatRole::user, "next"), toolResultMsg("z", "late", QString("f"))},
         std::nullopt,
         R"J([{"role":"user","content":"q"},
             {"role":"assistant","content":"","tool_calls":[{"id":"a1","type":"function","function":{"name":"f","arguments":"{}"}}]},
             {"role":"tool","tool_call_id":"a1","content":"r"},
             {"role":"user","content":"next"},
             {"role":"assistant","content":"","tool_calls":[{"id":"z","type":"function","function":{"name":"f","arguments":"{}"}}]},
             {"role":"tool","tool_call_id":"z","content":"late"}])J"},
        {"parts first, one image sent once, other attachments nothing",
         {imageTwice},
         std::nullopt,
         R"J([{"role":"user","content":[
              {"type":"text","text":"look"},
              {"type":"image_url","image_url":{"url":"data:image/png;base64,UE5H"}},
              {"type":"text","text":"[Document: r.pdf]\nbody"},
              {"type":"image_url","image_url":{"url":"data:image/jpeg;base64,QUJD"}},
              {"type":"image_url","image_url":{"url":"https://x/y.png"}}]}])J"},
        {"attachments without parts put the content in a text part",
         {withFileOnly},
         std::nullopt,
         R"J([{"role":"user","content":[{"type":"text","text":"see file"}]}])J"},
    };
    // A mismatch in one row does not stop the others, and the name printed with it identifies the
    // row.
    for (const auto& c : cases) {
        const Json built = LLMService::_buildOpenAiChatMessages(c.messages, c.systemPrompt);
        // Masking is applied to both sides so that made-up ids compare equal from run to run. It
        // also makes all UUIDs look alike, so this table cannot show whether a call and its result
        // share the same one; the next test checks that.
        EXPECT_EQ(maskUuids(built.dump()), maskUuids(Json::parse(c.expected).dump())) << c.name;
    }
}

// A tool message refers to its call through tool_call_id, so an id made up for an undeclared
// result has to be written in two places. Generating it separately for each would still pass the
// masked table above but break the pairing.
TEST(Llm_OpenAiChatMessages, MadeUpIdsPairTheCallWithItsResult) {
    // The result has an empty id and follows a user message directly. The output is therefore
    // three entries: the user message at 0, the inserted assistant message with the call at 1 and
    // the result at 2.
    const Json built =
        LLMService::_buildOpenAiChatMessages({msg(ChatRole::user, "q"), toolResultMsg("", "r")}, std::nullopt);
    // The unmasked id is kept as a string, since the last check needs the real UUID.
    const std::string callId = built[1]["tool_calls"][0]["id"];
    EXPECT_EQ(maskUuids(callId), "call_<uuid>");
    // Compares the raw values, so two different UUIDs fail here.
    EXPECT_EQ(built[2]["tool_call_id"], callId);
}

} // namespace
