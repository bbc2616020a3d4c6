// How both on-device adapters turn a conversation into engine messages and
// an engine's reply into a response: history replay, tool-result text,
// payloads, text tool calls and tool schemas, each over both record families.
#include "mcp_core/utils/error_text.h"
#include "mcp_ui_embedded/conversation_text.h"
#include "mcp_ui_embedded/embedded_llm_adapter.h"
#include "norbrel/services/embedded_llm/embedded_llm_adapter.h"
#include "norbrel/services/llm/llm_service.h"
#include "tests/norbrel/services/embedded_llm/fake_engine.h"
#include "tests/support/coro.h"

#include <gtest/gtest.h>

namespace {

using mcp_core::Json;
using mcp_ui_embedded::EngineMessage;
using mcp_ui_embedded::EnginePart;
using mcp_ui_embedded::EngineRole;
using ondevice_test::FakeBackend;
using test_support::await;

// A fixed time keeps the records the same in both families and independent of the clock.
const mcp_core::DateTime kWhen = mcp_core::DateTime::fromMillisSinceEpoch(1700000000000);

// ---- one conversation in both record families ----

struct Msg {
    // The converters below turn a letter other than u, a or s into the tool role.
    char role; // u, a, s, t
    QString id;
    QString text;
    std::optional<QString> tool;
    // Goes into the library's record alone. The application's converter drops it, which is why
    // replayed calls there show empty arguments.
    std::optional<Json> args;
    // Type, text and MIME type of each block. When absent, the message gets no tool result at all,
    // and the adapters fall back on the message text.
    std::optional<std::vector<std::tuple<QString, std::optional<QString>, std::optional<QString>>>> blocks;
};

// Builds the application's record of a message, with the tool name as the last argument and no
// place for the arguments.
norbrel_api::ChatMessage appMessage(const Msg& m) {
    using R = norbrel_api::ChatRole;
    const R role = m.role == 'u' ? R::user : m.role == 'a' ? R::assistant : m.role == 's' ? R::system : R::tool;
    std::optional<norbrel_api::MCPToolResult> result;
    if (m.blocks) {
        std::vector<norbrel_api::MCPContent> content;
        for (const auto& [type, text, mime] : *m.blocks) content.emplace_back(type, text, std::nullopt, mime);
        result.emplace(content);
    }
    return norbrel_api::ChatMessage(m.id, m.text, role, kWhen, norbrel_api::MessageType::text, std::nullopt, result,
                                    std::nullopt, m.tool);
}

// Builds the library's record from the same source, here with the call's arguments, so a
// difference in the replay comes from the record or the adapter and not from the test data.
mcp_core::ChatMessage libraryMessage(const Msg& m) {
    using R = mcp_core::ChatRole;
    const R role = m.role == 'u' ? R::user : m.role == 'a' ? R::assistant : m.role == 's' ? R::system : R::tool;
    std::optional<mcp_core::MCPToolResult> result;
    if (m.blocks) {
        std::vector<mcp_core::MCPContent> content;
        for (const auto& [type, text, mime] : *m.blocks) content.emplace_back(type, text, std::nullopt, mime);
        result.emplace(content);
    }
    return mcp_core::ChatMessage(m.id, m.text, role, kWhen, mcp_core::MessageType::text, m.tool, m.args, result);
}

// Both adapters over one scripted engine each.
struct BothCopies {
    // The backends are declared before the adapters because members are initialised in that order
    // and the adapters are built from them.
    std::shared_ptr<FakeBackend> appBackend = std::make_shared<FakeBackend>();
    std::shared_ptr<FakeBackend> libBackend = std::make_shared<FakeBackend>();
    norbrel::EmbeddedLlmAdapter app{appBackend};
    mcp_ui_embedded::EmbeddedLlmAdapter lib{libBackend};
    // Both models are loaded up front, since a request to an unloaded adapter is refused. A test
    // that wants that refusal disposes the adapters first.
    BothCopies() {
        await(app.initialize("/m/a.gguf"));
        await(lib.initialize("/m/a.gguf", 4096, 0, {}));
    }
    // Sets the engine's final message and its streamed pieces separately, so a test can make them
    // differ and see which of the two a response is built from.
    void reply(const EngineMessage& m, const QStringList& pieces) {
        appBackend->script->reply = libBackend->script->reply = m;
        appBackend->script->pieces = libBackend->script->pieces = pieces;
    }
    // An empty tool list is passed as no list at all, while askLib hands the library an empty
    // vector.
    norbrel::LLMResponse askApp(const std::vector<Msg>& msgs, std::vector<norbrel_api::MCPTool> tools = {}) {
        std::vector<norbrel_api::ChatMessage> conv;
        for (const auto& m : msgs) conv.push_back(appMessage(m));
        std::optional<std::vector<norbrel_api::MCPTool>> offered;
        if (!tools.empty()) offered = tools;
        return await(app.generateResponse(conv, offered, 64, 0.3, {}));
    }
    // The library takes its arguments in another order, with tools and token limit ahead of the
    // conversation. The token limit of 64 and the temperature of 0.3 match askApp.
    mcp_core::LLMResponse askLib(const std::vector<Msg>& msgs, std::vector<mcp_core::MCPTool> tools = {}) {
        std::vector<mcp_core::ChatMessage> conv;
        for (const auto& m : msgs) conv.push_back(libraryMessage(m));
        return await(lib.generateResponse(tools, 64, conv, 40, 1.15, 0.3, 0.9, {}));
    }
};

// A compact view of engine messages: "user:hi", "assistant:[call id name args]", "tool:[result id name text]".
QStringList view(const std::vector<EngineMessage>& messages) {
    QStringList out;
    for (const auto& m : messages) {
        const char* role = m.role == EngineRole::user        ? "user"
                           : m.role == EngineRole::assistant ? "assistant"
                           : m.role == EngineRole::tool      ? "tool"
                                                             : "system";
        // Plain content comes before the parts, so a message that had both would show both. A line
        // "assistant: " therefore stands for an assistant message whose text is a single space.
        QString body = m.content.value_or(QString());
        for (const auto& p : m.parts) {
            // Shows the parsed arguments and then the raw text of the call, because the two can
            // differ: a replayed call may carry {"q":"x"} in the first and empty arguments in the
            // second.
            if (p.kind == EnginePart::Kind::toolCall)
                body += "[call " + p.callId + " " + p.toolName + " " + QString::fromStdString(p.arguments.dump()) +
                        " " + p.rawArguments + "]";
            else if (p.kind == EnginePart::Kind::toolResult)
                body += "[result " + p.callId + " " + p.toolName + " " + p.text + "]";
            else if (p.kind == EnginePart::Kind::text) body += p.text;
            else body += "[image]";
        }
        out << QString::fromLatin1(role) + ":" + body;
    }
    return out;
}

// Sends each conversation through both adapters and reads back the request that reached the
// engine: system prompt, history and new user turn.
TEST(OnDevice_Replay, ConversationsReplayIntoTheEngineChat) {
    const Json q = {{"q", "x"}};
    struct Case {
        const char* name;
        std::vector<Msg> msgs;
        QString system;
        // Two expectations, because the library replays the recorded arguments and puts an
        // assistant message of one space between tool results and a following user message. The
        // application does neither.
        QStringList appHistory, libHistory;
        QString appUser, libUser; // the new user turn; empty: a tool turn
    };
    // The last user message leaves the history and becomes the new turn, unless tool results
    // follow it. System messages do not appear in the history. Tool messages after an assistant
    // message turn it into one message with a call per result, so "calling" disappears and t1 and
    // t2 become call ids; a result without a tool name is replayed as "tool". In the row that ends
    // with a tool result, no user message follows, so the library adds no filler and the user
    // parts are empty. A lone tool message gets no call in front of it.
    const std::vector<Case> cases = {
        {"one user message", {{'u', "1", "hi"}}, "", {}, {}, "user:hi", "user:hi"},
        {"two system messages: the last is the prompt",
         {{'s', "s1", "old"}, {'u', "1", "hi"}, {'s', "s2", "new"}},
         "new",
         {},
         {},
         "user:hi",
         "user:hi"},
        {"assistant with two tool results",
         {{'u', "1", "find"},
          {'a', "2", "calling"},
          {'t', "t1", "r1", "search", q},
          {'t', "t2", "r2", std::nullopt},
          {'u', "3", "thanks"}},
         "",
         {"user:find",
          R"(assistant:[call t1 search {} {"name":"search","arguments":{}}][call t2 tool {} {"name":"tool","arguments":{}}])",
          "tool:[result t1 search r1]", "tool:[result t2 tool r2]"},
         {"user:find",
          R"(assistant:[call t1 search {"q":"x"} {"name":"search","arguments":{}}][call t2 tool {} {"name":"tool","arguments":{}}])",
          "tool:[result t1 search r1]", "tool:[result t2 tool r2]", "assistant: "},
         "user:thanks",
         "user:thanks"},
        {"a tool turn continues after the results",
         {{'u', "1", "find"}, {'a', "2", ""}, {'t', "t1", "r1", "search"}},
         "",
         {"user:find", R"(assistant:[call t1 search {} {"name":"search","arguments":{}}])",
          "tool:[result t1 search r1]"},
         {"user:find", R"(assistant:[call t1 search {} {"name":"search","arguments":{}}])",
          "tool:[result t1 search r1]"},
         "",
         ""},
        {"a tool message without an assistant before it stands alone",
         {{'u', "1", "a"}, {'t', "t1", "r", "x"}, {'u', "2", "b"}, {'a', "3", "ok"}, {'u', "4", "c"}},
         "",
         {"user:a", "tool:[result t1 x r]", "user:b", "assistant:ok"},
         {"user:a", "tool:[result t1 x r]", "assistant: ", "user:b", "assistant:ok"},
         "user:c",
         "user:c"},
    };
    for (const auto& c : cases) {
        // New adapters for each row, so that request 0 below belongs to this row.
        BothCopies both;
        both.askApp(c.msgs);
        both.askLib(c.msgs);
        // at() throws when no request was made, which fails the test instead of reading past the
        // end.
        const auto& appReq = both.appBackend->script->requests.at(0);
        const auto& libReq = both.libBackend->script->requests.at(0);
        EXPECT_EQ(appReq.systemPrompt, c.system) << c.name;
        EXPECT_EQ(libReq.systemPrompt, c.system) << c.name;
        EXPECT_EQ(view(appReq.history), c.appHistory) << c.name;
        EXPECT_EQ(view(libReq.history), c.libHistory) << c.name;
        // Wraps the parts in a user message to reuse view. Empty parts are handled first because
        // view would give "user:" for them, and the table marks a tool turn with an empty string.
        const auto userView = [](const std::vector<EnginePart>& parts) {
            return parts.empty() ? QString() : view({EngineMessage::withParts(EngineRole::user, parts)}).front();
        };
        EXPECT_EQ(userView(appReq.userParts), c.appUser) << c.name;
        EXPECT_EQ(userView(libReq.userParts), c.libUser) << c.name;
    }
}

// A conversation without a user message, a malformed tool schema and an unloaded model must each
// end in an error, and for the first two the engine must have seen no request.
TEST(OnDevice_Replay, RefusalsComeBeforeTheEngine) {
    BothCopies both;
    // Runs the call and gives its error text, or an empty string if it returned normally.
    auto error = [](auto&& f) {
        try {
            f();
        } catch (const std::exception& e) {
            return mcp_core::errorText(e);
        }
        return QString();
    };
    EXPECT_EQ(error([&] { both.askApp({{'s', "s", "only system"}}); }), "Exception: No user messages in conversation.");
    EXPECT_EQ(error([&] { both.askLib({{'s', "s", "only system"}}); }), "Exception: No user messages in conversation.");
    // The two schemas are broken at different depths: here a property is a string instead of an
    // object, and in the library's tool its type is the number 3.
    const norbrel_api::MCPTool badApp("t", std::nullopt, Json{{"properties", {{"a", "not an object"}}}});
    const mcp_core::MCPTool badLib("t", std::nullopt, Json{{"properties", {{"a", {{"type", 3}}}}}});
    // Checks that the call throws, whatever the wording, as the text of a schema error is not
    // fixed here.
    EXPECT_NE(error([&] { both.askApp({{'u', "1", "hi"}}, {badApp}); }), "");
    EXPECT_NE(error([&] { both.askLib({{'u', "1", "hi"}}, {badLib}); }), "");
    // Has to come after the four calls above, so that a request slipping through from one of them
    // would show.
    EXPECT_TRUE(both.appBackend->script->requests.empty());
    EXPECT_TRUE(both.libBackend->script->requests.empty());

    // From here the conversation is valid and no tools are offered, which leaves the missing model
    // as the reason for the refusal.
    await(both.app.dispose());
    await(both.lib.dispose());
    EXPECT_EQ(error([&] {
                  both.askApp({{'u', "1", "hi"}});
              }),
              "Exception: Embedded model not loaded. Call initialize() first.");
    EXPECT_EQ(error([&] {
                  both.askLib({{'u', "1", "hi"}});
              }),
              "Exception: Embedded model not loaded. Call initialize() first.");
}

// Tool output is replayed to the model as text, so binary data must be replaced by a short note
// while readable text is kept. Both adapters must give the same string for each row.
TEST(OnDevice_ToolResultText, ImagesAndBinaryBecomeNotes) {
    using Blocks = std::vector<std::tuple<QString, std::optional<QString>, std::optional<QString>>>;
    // The two lengths lie on either side of the limit for base64: a run of 300 letters is treated
    // as binary output, one of 255 stays as text.
    const QString b300(300, 'A');
    const QString b255(255, 'A');
    // A JSON payload with its file content inside. The summary keeps the file name, MIME type and
    // size, and drops both the content and the extra key "other".
    const QString file = R"({"success":true,"data":{"content":")" + b300 +
                         R"(","fileName":"r.png","mimeType":"image/png","size":12,"other":1}})";
    struct Case {
        const char* name;
        std::optional<Blocks> blocks;
        QString expected;
    };
    // Texts are trimmed, so "  found it  " becomes "found it", and omitted blocks are counted in a
    // note behind it. When no text is left, the longer note stands alone; blank text counts as
    // none, as the octet-stream row shows. An image is recognised by its type even without a MIME
    // type. In a JSON payload, stdout is taken first and trimmed to "42", but a stdout that is a
    // number returns the whole payload and does not fall through to "output". Otherwise " " and ""
    // are passed over and " r " gives "r".
    const std::vector<Case> cases = {
        {"no blocks: the message text", std::nullopt, "fallback"},
        {"image and text", Blocks{{"image", std::nullopt, "image/png"}, {"text", "  found it  ", std::nullopt}},
         QString::fromUtf8("found it\n[1 image/binary output(s) omitted \u2014 visible in UI]")},
        {"only an image", Blocks{{"image", std::nullopt, std::nullopt}},
         "[Tool produced 1 image/binary output(s). The file has been saved and is visible in the UI. Do not describe "
         "or reproduce the binary data.]"},
        {"300 base64 characters count as output", Blocks{{"text", b300, std::nullopt}, {"text", "ok", std::nullopt}},
         QString::fromUtf8("ok\n[1 image/binary output(s) omitted \u2014 visible in UI]")},
        {"255 stay a text", Blocks{{"text", b255, std::nullopt}}, b255},
        {"octet stream and blank texts",
         Blocks{{"resource", "x", "application/octet-stream"}, {"text", "  ", std::nullopt}},
         "[Tool produced 1 image/binary output(s). The file has been saved and is visible in the UI. Do not describe "
         "or reproduce the binary data.]"},
        {"a generated file is summarised", Blocks{{"text", file, std::nullopt}},
         R"({"success":true,"message":"File generated and available in the UI.","fileName":"r.png","mimeType":"image/png","size":12})"},
        {"a stdout payload", Blocks{{"text", R"({"stdout":"  42\n","stderr":""})", std::nullopt}}, "42"},
        {"stdout that is a number keeps the payload whole",
         Blocks{{"text", R"({"stdout":42,"output":"x"})", std::nullopt}}, R"({"stdout":42,"output":"x"})"},
        {"the first non-blank of output, text, result, content",
         Blocks{{"text", R"({"output":" ","text":"","result":" r ","content":"c"})", std::nullopt}}, "r"},
    };
    for (const auto& c : cases) {
        // Through both adapters: the payload is the replayed tool result.
        BothCopies both;
        // The text "fallback" may show up in the row without blocks and nowhere else. The tool
        // message follows a user message directly, so it is replayed without a call before it.
        Msg tool{'t', "t1", "fallback", "x", std::nullopt, c.blocks};
        both.askApp({{'u', "1", "go"}, tool});
        both.askLib({{'u', "1", "go"}, tool});
        for (const auto* backend : {both.appBackend.get(), both.libBackend.get()}) {
            const auto& history = backend->script->requests.at(0).history;
            // The history holds the user message and the tool result. The size is asserted because
            // the next line indexes into it.
            ASSERT_EQ(history.size(), 2u) << c.name;
            EXPECT_EQ(history[1].parts.at(0).text, c.expected) << c.name;
        }
    }
    // The two base64 rules agree.
    for (const QString& s : {b255, b300, QString(300, ' '), b300 + "!", QString(256, '=')})
        EXPECT_EQ(mcp_ui_embedded::looksLikeBase64Blob(s), norbrel::LLMService::_looksLikeBase64Blob(s)) << s.size();
}

// Covers the shapes in which a model may write a tool call into its text. No value means that the
// text is not taken as a call.
TEST(OnDevice_TextToolCalls, WrittenFormsAreFound) {
    struct Case {
        const char* name;
        QString text;
        std::optional<mcp_ui_embedded::TextToolCall> call;
    };
    // The object may follow the marker, sit under a "tool_call" key or stand bare, and
    // "parameters" is accepted for "arguments". A blank name is no name. Braces inside strings do
    // not count, so "a } b { c" does not end the object early. Arguments given as a string are not
    // parsed and become an empty object. Once the marker is found, its object is the one that
    // counts: {"name": "y"} is valid but comes after a malformed one and is ignored.
    const std::vector<Case> cases = {
        {"marker", R"(I will search. tool_call: {"name": "search", "arguments": {"query": "cats"}})",
         mcp_ui_embedded::TextToolCall{"search", Json{{"query", "cats"}}}},
        {"wrapped, parameters", R"({"tool_call": {"name": "x", "parameters": {"a": 1}}})",
         mcp_ui_embedded::TextToolCall{"x", Json{{"a", 1}}}},
        {"blank name", R"({"name": "  ", "arguments": {}})", std::nullopt},
        {"braces in strings", R"({"name": "echo", "arguments": {"text": "a } b { c"}} trailing)",
         mcp_ui_embedded::TextToolCall{"echo", Json{{"text", "a } b { c"}}}},
        {"arguments as a string", R"({"name": "n", "arguments": "{\"a\":1}"})",
         mcp_ui_embedded::TextToolCall{"n", Json::object()}},
        {"marker with malformed JSON is not retried bare", R"(tool_call: {"name": x} {"name": "y"})", std::nullopt},
        {"unbalanced", R"({"name": "y")", std::nullopt},
        {"no JSON", "just words", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(mcp_ui_embedded::extractTextToolCall(c.text), c.call) << c.name;
    // Index 2 is the opening brace. The escaped quote does not close the string, so the brace
    // after it is still text, and the object ends at the second closing brace, leaving out " y".
    EXPECT_EQ(mcp_ui_embedded::extractBalancedJson(R"(x {"a": "\"}"} y)", 2), R"({"a": "\"}"})");
}

// Follows a reply to the finished response in both adapters: when written text becomes a call,
// when it stays text, and how native calls take precedence.
TEST(OnDevice_TextToolCalls, ResponsesOfBothCopies) {
    const QString written = R"(tool_call: {"name": "search", "arguments": {"query": "cats"}})";
    const norbrel_api::MCPTool appSearch("search");
    const mcp_core::MCPTool libSearch("search");
    {
        // Offered and named: one call, the text dropped (pieces were passed all the same).
        BothCopies both;
        // The cut after 10 characters falls right behind "tool_call:", so neither piece alone
        // holds both the marker and its object. The call can be found in the whole text but not
        // piece by piece.
        both.reply(EngineMessage::plain(EngineRole::assistant, written), {written.left(10), written.mid(10)});
        const auto app = both.askApp({{'u', "1", "q"}}, {appSearch});
        ASSERT_EQ(app.toolCalls().size(), 1u);
        EXPECT_EQ(app.toolCalls()[0].name(), "search");
        // A written call carries no id, so the tool's name serves as one in both adapters.
        EXPECT_EQ(app.toolCalls()[0].id(), std::optional<QString>("search"));
        EXPECT_EQ(app.toolCalls()[0].arguments(), (Json{{"query", "cats"}}));
        EXPECT_EQ(app.content(), "");
        EXPECT_EQ(app.finishReason(), "tool_calls");
        EXPECT_EQ(app.usage(), norbrel::LLMUsage::zero());
        const auto lib = both.askLib({{'u', "1", "q"}}, {libSearch});
        ASSERT_EQ(lib.toolCalls().size(), 1u);
        EXPECT_EQ(lib.toolCalls()[0].id(), "search");
        EXPECT_EQ(lib.content(), "");
    }
    {
        // Not offered, or another name: the text stays.
        BothCopies both;
        both.reply(EngineMessage::plain(EngineRole::assistant, written), {written});
        // Two ways to miss: the application is offered no tools, and the library below is offered
        // one of another name. In both the written call must reach the caller unchanged as
        // content.
        const auto app = both.askApp({{'u', "1", "q"}});
        EXPECT_TRUE(app.toolCalls().empty());
        EXPECT_EQ(app.content(), written);
        EXPECT_EQ(app.finishReason(), "stop");
        const auto lib = both.askLib({{'u', "1", "q"}}, {mcp_core::MCPTool("other")});
        EXPECT_TRUE(lib.toolCalls().empty());
        EXPECT_EQ(lib.content(), written);
    }
    {
        // Native calls: no text search, the text stays beside them; an absent id.
        BothCopies both;
        // The pieces also contain the written call for cats. If the text were searched too, a
        // second call or the wrong arguments would show, so one call with {"q": 1} proves that the
        // native one was used.
        both.reply(EngineMessage::withParts(EngineRole::assistant,
                                            {EnginePart::textPart("Sure."),
                                             EnginePart::toolCall("", "search", Json{{"q", 1}}, R"({"q": 1})")}),
                   {"Sure. ", written});
        const auto app = both.askApp({{'u', "1", "q"}}, {appSearch});
        ASSERT_EQ(app.toolCalls().size(), 1u);
        // The engine's empty id becomes an absent id in the application, while the library below
        // fills in the tool's name.
        EXPECT_EQ(app.toolCalls()[0].id(), std::nullopt);
        EXPECT_EQ(app.toolCalls()[0].arguments(), (Json{{"q", 1}}));
        // The content is joined from the streamed pieces, not taken from the final message, whose
        // text is just "Sure.".
        EXPECT_EQ(app.content(), "Sure. " + written);
        const auto lib = both.askLib({{'u', "1", "q"}}, {libSearch});
        ASSERT_EQ(lib.toolCalls().size(), 1u);
        EXPECT_EQ(lib.toolCalls()[0].id(), "search");
    }
}

// Converts one schema with a property of each kind, then tries absent and malformed schemas.
TEST(OnDevice_ToolSchemas, ConvertToEngineParameters) {
    const Json schema = {{"type", "object"},
                         {"properties",
                          {{"q", {{"type", "string"}, {"description", "what"}}},
                           {"n", {{"type", "integer"}}},
                           {"x", {{"type", "number"}}},
                           {"b", {{"type", "boolean"}}},
                           {"list", {{"type", "array"}, {"items", {{"type", "integer"}}}}},
                           {"mode", {{"enum", {"fast", "slow"}}}},
                           {"nested", {{"type", "object"}, {"properties", {{"a", {{"type", "string"}}}}}}},
                           {"plain", Json::object()}}},
                         {"required", {"q", "mode"}}};
    using K = mcp_ui_embedded::ToolParam::Kind;
    const auto params = mcp_ui_embedded::schemaToParams(schema);
    // Listed in the order the properties are written, which the conversion keeps and the index
    // checks below rely on. "mode" has no type but becomes an enumeration through its values.
    // "nested" is an object and "plain" has no type, and both fall back to string.
    const std::vector<std::tuple<QString, K, bool>> expected = {
        {"q", K::string, true},       {"n", K::integer, false},   {"x", K::number, false},
        {"b", K::boolean, false},     {"list", K::array, false},  {"mode", K::enumeration, true},
        {"nested", K::string, false}, {"plain", K::string, false}};
    // Must stop the test on a mismatch, because the loop and the checks after it index into the
    // result.
    ASSERT_EQ(params.size(), expected.size());
    for (size_t i = 0; i < params.size(); ++i) {
        EXPECT_EQ(params[i].name, std::get<0>(expected[i]));
        EXPECT_EQ(params[i].kind, std::get<1>(expected[i])) << params[i].name.toStdString();
        EXPECT_EQ(params[i].required, std::get<2>(expected[i])) << params[i].name.toStdString();
    }
    EXPECT_EQ(params[0].description, std::optional<QString>("what"));
    // The item is asserted before it is dereferenced. The schema declares integer items, yet the
    // element parameter is a string with the fixed name "item": the declared item type is not
    // carried over.
    ASSERT_TRUE(params[4].item);
    EXPECT_EQ(params[4].item->name, "item");
    EXPECT_EQ(params[4].item->kind, K::string);
    EXPECT_EQ(params[5].enumValues, (std::vector<QString>{"fast", "slow"}));
    // A schema without properties and no schema at all both mean a tool without parameters, not an
    // error.
    EXPECT_TRUE(mcp_ui_embedded::schemaToParams(Json{{"type", "object"}}).empty());
    EXPECT_TRUE(mcp_ui_embedded::schemaToParams(std::nullopt).empty());

    // Each row has a value of the wrong JSON type in one place, from the properties down to the
    // enum's elements. In the last row the properties are empty, so "required" is checked even
    // when there is no parameter it could apply to.
    const std::vector<Json> wrong = {
        {{"properties", "x"}},
        {{"properties", {{"a", 1}}}},
        {{"properties", {{"a", {{"description", 2}}}}}},
        {{"properties", {{"a", {{"type", Json::array()}}}}}},
        {{"properties", {{"a", {{"enum", "x"}}}}}},
        {{"properties", {{"a", {{"enum", {1, 2}}}}}}},
        {{"properties", Json::object()}, {"required", "a"}},
    };
    for (const auto& w : wrong) EXPECT_THROW(mcp_ui_embedded::schemaToParams(w), std::exception) << w.dump();
}

} // namespace
