// The transport under the OpenAI-style clients: request repairs, answer repairs,
// the line filter of streamed answers, and the time-out of the head.
#include "mcp_core/llm/openai_patch_client.h"

#include "mcp_core/utils/error_text.h"
#include "tests/support/coro.h"
#include "tests/support/fake_llm_provider.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using mcp_core::_OpenAiCompatiblePatchClient;
using mcp_core::HttpClient;
using mcp_core::HttpError;
using mcp_core::HttpErrorKind;
using mcp_core::HttpRequest;
using mcp_core::Json;
using mcp_core::PatchedResponse;
using mcp_core::SseEvent;
using mcp_core::SseParser;
using test_support::await;
using test_support::Chunking;
using test_support::FakeLlmProvider;
using test_support::FakeResponse;
namespace openai = test_support::openai;

namespace {

// Expected texts pass through here before they are dumped, which evens out blanks and line breaks
// in the literals. The order of the keys is not evened out, so it must match the order the code
// under test produces.
Json j(const char* text) { return Json::parse(text); }

// One row of the repair table. The flag is handed on as the second argument of the sanitizer, and
// a null expectation makes the input text serve as the expected text too.
struct RequestCase {
    const char* name;
    bool mistral;
    const char* messages;
    const char* expected; // nullptr: unchanged
};

TEST(Llm_PatchClient, RequestRepairTable) {
    // A tool result must answer a call declared by an assistant message before it. Ids are
    // compared without surrounding blanks, so "c2" matches " c2 ". For a lone result the missing
    // call is made up from the id: " t1 " yields id "t1" and name "tool_t1", while the result
    // itself keeps its blanks. An id that is blank or absent gives nothing to build a call from,
    // and the list stays as it is.
    const RequestCase cases[] = {
        {"result answering a declared call", false,
         R"([{"role":"assistant","content":"","tool_calls":[{"id":"c1"},{"id":" c2 "}]},
             {"role":"tool","tool_call_id":"c1","content":"r"},{"role":"tool","tool_call_id":"c2","content":"r2"}])",
         nullptr},
        {"result whose id is nowhere: the assistant gains a call", false,
         R"([{"role":"assistant","content":"","tool_calls":[{"id":"c1"}]},{"role":"tool","tool_call_id":"zz","content":"r"}])",
         R"([{"role":"assistant","content":"","tool_calls":[{"id":"c1"},
              {"id":"zz","type":"function","function":{"name":"tool_zz","arguments":"{}"}}]},
             {"role":"tool","tool_call_id":"zz","content":"r"}])"},
        {"result after a user message: an assistant is inserted", false,
         R"([{"role":"user","content":"q"},{"role":"tool","tool_call_id":" t1 ","content":"r"}])",
         R"([{"role":"user","content":"q"},
             {"role":"assistant","content":null,"tool_calls":[{"id":"t1","type":"function","function":{"name":"tool_t1","arguments":"{}"}}]},
             {"role":"tool","tool_call_id":" t1 ","content":"r"}])"},
        {"result first in the list", false, R"(["odd",{"role":"tool","tool_call_id":"t","content":"r"}])",
         R"(["odd",{"role":"assistant","content":null,"tool_calls":[{"id":"t","type":"function","function":{"name":"tool_t","arguments":"{}"}}]},
             {"role":"tool","tool_call_id":"t","content":"r"}])"},
        {"assistant without tool_calls gets the list", false,
         R"([{"role":"assistant","content":"hi"},{"role":"tool","tool_call_id":"t","content":"r"}])",
         R"([{"role":"assistant","content":"hi","tool_calls":[{"id":"t","type":"function","function":{"name":"tool_t","arguments":"{}"}}]},
             {"role":"tool","tool_call_id":"t","content":"r"}])"},
        {"empty or absent id never repaired", false,
         R"([{"role":"user","content":"q"},{"role":"tool","tool_call_id":"  ","content":"r"},{"role":"tool","content":"r"}])",
         nullptr},
        {"mistral flattens nested image urls", true,
         R"([{"role":"user","content":[{"type":"text","text":"t"},{"type":"image_url","image_url":{"url":"data:x"}},
             {"type":"image_url","image_url":{"url":5}}]}])",
         R"([{"role":"user","content":[{"type":"text","text":"t"},{"type":"image_url","image_url":"data:x"},
             {"type":"image_url","image_url":{"url":5}}]}])"},
        {"without the flag images stay nested", false,
         R"([{"role":"user","content":[{"type":"image_url","image_url":{"url":"data:x"}}]}])", nullptr},
    };
    for (const auto& c : cases) {
        Json request = Json::object();
        request["model"] = "m";
        request["messages"] = j(c.messages);
        const Json out = _OpenAiCompatiblePatchClient::_sanitizeOpenAiCompatibleChatRequest(request, c.mistral);
        EXPECT_EQ(out["messages"].dump(), j(c.expected ? c.expected : c.messages).dump()) << c.name;
        // "model" was put in before "messages". A rebuild that sorted the keys would bring
        // "messages" to the front, so this shows that the order of insertion survives the repair.
        EXPECT_EQ(out.begin().key(), "model") << c.name;
    }
    // tool_calls of the wrong kind cannot be extended: the caller sends the request as it came.
    Json broken = {{"messages", j(R"([{"role":"assistant","tool_calls":"x"},{"role":"tool","tool_call_id":"t"}])")}};
    EXPECT_THROW(_OpenAiCompatiblePatchClient::_sanitizeOpenAiCompatibleChatRequest(broken, false), std::exception);
}

TEST(Llm_PatchClient, AnswerRepairs) {
    // The input packs several defects into one answer. Text parts are joined to "Hello" and the
    // image between them is dropped; a list without text becomes null. The first tool call gains
    // its missing type, while "custom" stays. Of the token details only the integers 2 and 4
    // remain: null, 0.0, "1" and [1] are removed together with their keys.
    Json answer = j(
        R"({"choices":[{"message":{"content":[{"type":"text","text":"Hel"},{"type":"image"},{"type":"text","text":"lo"}],
                        "tool_calls":[{"id":"c","function":{"name":"f","arguments":"{}"}},{"id":"d","type":"custom"}]}},
                       {"delta":{"content":[{"type":"image"}]}}],
                       "usage":{"prompt_tokens":3,"prompt_tokens_details":{"cached_tokens":null,"audio_tokens":2,"r":0.0,"s":"1"},
                                "completion_tokens_details":{"reasoning_tokens":[1],"accepted_prediction_tokens":4}}})");
    // The map is repaired in place, and the result says whether anything was changed. That is why
    // the answer itself is compared next.
    EXPECT_TRUE(_OpenAiCompatiblePatchClient::_sanitizeResponseMap(answer));
    EXPECT_EQ(answer.dump(), j(R"({"choices":[{"message":{"content":"Hello",
                    "tool_calls":[{"id":"c","function":{"name":"f","arguments":"{}"},"type":"function"},{"id":"d","type":"custom"}]}},
                   {"delta":{"content":null}}],
                   "usage":{"prompt_tokens":3,"prompt_tokens_details":{"audio_tokens":2},
                            "completion_tokens_details":{"accepted_prediction_tokens":4}}})")
                                 .dump());
    Json fine = j(R"({"choices":[{"message":{"content":"x"}}],"usage":{"prompt_tokens_details":{"cached_tokens":1}}})");
    // A plain text content and an integer count need no repair, so the result is false. An answer
    // without a list of choices is likewise reported as unchanged instead of raising an error.
    EXPECT_FALSE(_OpenAiCompatiblePatchClient::_sanitizeResponseMap(fine));
    Json notAList = j(R"({"a":1})");
    EXPECT_FALSE(_OpenAiCompatiblePatchClient::_sanitizeChoices(notAList));
}

TEST(Llm_PatchClient, EventLineFilter) {
    struct LineCase {
        QByteArray in;
        QByteArray out;
    };
    // A line that needs no repair, or that has no blank after "data:", comes back byte for byte,
    // with its double blanks and its \r\n. A repaired line is written anew: the fourth case comes
    // in with \r\n and leaves with \n, and the fifth, which had no line end, gets none. Text that
    // is not a JSON object passes through.
    const LineCase cases[] = {
        {"data: [DONE]\n", "data: [DONE]\n"},
        {"data:{\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0}]}}]}\n",
         "data:{\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0}]}}]}\n"},
        {"data:  {\"choices\":[{\"delta\":{\"content\":\"x\"}}]} \r\n",
         "data:  {\"choices\":[{\"delta\":{\"content\":\"x\"}}]} \r\n"},
        {"data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0}]}}]}\r\n",
         "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"type\":\"function\"}]}}]}\n"},
        {"data: {\"usage\":{\"prompt_tokens_details\":{\"cached_tokens\":null}}}",
         "data: {\"usage\":{\"prompt_tokens_details\":{}}}"},
        {"event: message\n", "event: message\n"},
        {": keep-alive\n", ": keep-alive\n"},
        {"\n", "\n"},
        {"data: \n", "data: \n"},
        {"data: not json\n", "data: not json\n"},
        {"data: [1,2]\n", "data: [1,2]\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(_OpenAiCompatiblePatchClient::_filterEventLine(c.in), c.out) << c.in.constData();
}

// Both steps run in one coroutine, so a single await covers the head and the body. The request is
// taken by value and so lives in the coroutine's frame. The response is moved into the pair only
// after its body was read to the end.
QCoro::Task<std::pair<PatchedResponse, QByteArray>> sendAndRead(_OpenAiCompatiblePatchClient& client, HttpRequest req) {
    PatchedResponse r = co_await client.send(std::move(req));
    QByteArray body = co_await r.readAll();
    co_return std::make_pair(std::move(r), body);
}

// Closing the parser matters: finish() hands over an event that was still open when the bytes
// ended, and without it the last event of a stream could be missed.
std::vector<SseEvent> eventsOf(const QByteArray& bytes) {
    SseParser p;
    auto events = p.feed(bytes);
    for (auto& e : p.finish()) events.push_back(e);
    return events;
}

TEST(Llm_PatchClient, StreamCutAtEveryByteArrivesIntactAndRepaired) {
    FakeLlmProvider fake;
    const std::vector<Json> chunks = {
        openai::textChunk("Grüße 👋🏽 ok"),
        openai::toolCallChunk(0, std::nullopt, std::string("wetter_für"), std::string("{\"ort\":\"Köln\"}"))};
    // With one byte per piece, each umlaut, each emoji and each line is cut at all its inner
    // positions. Code that decodes or filters piece by piece, without keeping the rest for the
    // next piece, fails here.
    fake.enqueue(openai::streamResponse(chunks, Chunking::bytes(1)));
    _OpenAiCompatiblePatchClient client(HttpClient(), 5000ms);
    auto [response, body] = await(sendAndRead(
        client, HttpRequest::postJson(QUrl(fake.url("/v1/chat/completions")), Json{{"model", "m"}, {"stream", true}})));
    // These three bytes are the UTF-8 form of U+FFFD, the character decoders put in place of a
    // broken sequence.
    EXPECT_FALSE(body.contains("\xEF\xBF\xBD")) << "a character split between pieces was replaced";
    const auto events = eventsOf(body);
    // The two chunks and the closing [DONE] make three events.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].json()["choices"][0]["delta"]["content"], "Grüße 👋🏽 ok");
    const Json call = events[1].json()["choices"][0]["delta"]["tool_calls"][0];
    EXPECT_EQ(call["type"], "function");
    EXPECT_EQ(call["function"]["name"], "wetter_für");
    EXPECT_TRUE(events[2].isDone());
    // The filter may lengthen or shorten lines while they pass, so the length of the body is not
    // known when the head arrives and none is given.
    EXPECT_FALSE(response.contentLength().has_value());
}

TEST(Llm_PatchClient, RequestedStreamIsFilteredWhateverTheContentType) {
    FakeLlmProvider fake;
    // The server labels its event stream as plain JSON. The request asked for a stream, and that
    // has to decide: read as one whole JSON answer, the "data: " in front could not be parsed.
    fake.enqueue(FakeResponse::text(
        "data: " +
            QByteArray::fromStdString(openai::toolCallChunk(0, std::nullopt, std::string("f"), std::nullopt).dump()) +
            "\n\n",
        200, "application/json"));
    _OpenAiCompatiblePatchClient client(HttpClient(), 5000ms);
    auto [response, body] = await(sendAndRead(
        client, HttpRequest::postJson(QUrl(fake.url("/v1/chat/completions")), Json{{"model", "m"}, {"stream", true}})));
    EXPECT_TRUE(body.contains("\"type\":\"function\"")) << body.constData();
}

TEST(Llm_PatchClient, WholeAnswerRepairedAndRequestRewritten) {
    FakeLlmProvider fake;
    fake.enqueue(FakeResponse::json(
        j(R"({"choices":[{"message":{"role":"assistant","content":[{"type":"text","text":"joined"}]}}]})")));
    _OpenAiCompatiblePatchClient client(HttpClient(), 5000ms);
    HttpRequest req = HttpRequest::postJson(
        QUrl(fake.url("/v1/chat/completions")),
        j(R"({"model":"m","messages":[{"role":"user","content":null},{"role":"tool","tool_call_id":"t","content":"r"}]})"));
    // The length given here is wrong on purpose. The body grows when the assistant message is
    // inserted, so the client has to send its own count, whereas the other header must reach the
    // server unchanged.
    req.withHeader("Content-Length", "3").withHeader("X-Custom", "kept");
    auto [response, body] = await(sendAndRead(client, req));
    EXPECT_EQ(Json::parse(body.toStdString())["choices"][0]["message"]["content"], "joined");
    // The list of parts became one short string, so the repaired body is smaller than what the
    // server sent. The length the caller sees must belong to the repaired bytes.
    EXPECT_EQ(response.contentLength(), body.size());
    const auto sent = fake.lastRequest();
    EXPECT_EQ(sent.header("X-Custom"), "kept");
    EXPECT_EQ(sent.header("Content-Length").toInt(), sent.body.size());
    // The caller's null content goes out empty; the inserted assistant keeps its null.
    EXPECT_EQ(sent.body,
              R"({"model":"m","messages":[{"role":"user","content":""},{"role":"assistant","content":null,)"
              R"("tool_calls":[{"id":"t","type":"function","function":{"name":"tool_t","arguments":"{}"}}]},)"
              R"({"role":"tool","tool_call_id":"t","content":"r"}]})");
}

TEST(Llm_PatchClient, OtherPathsAndMethodsPassUntouched) {
    FakeLlmProvider fake;
    // On the chat path this answer would be repaired, its list of parts joined to "x". Coming back
    // unchanged, it proves that neither the GET nor the other POST path is touched.
    const QByteArray listBody = R"({"choices":[{"message":{"content":[{"type":"text","text":"x"}]}}]})";
    fake.server().enqueue("GET", "/v1/models", FakeResponse::text(listBody, 200, "application/json"));
    fake.server().enqueue("POST", "/v1/embeddings", FakeResponse::text(listBody, 200, "application/json"));
    _OpenAiCompatiblePatchClient client(HttpClient(), 5000ms, true);
    auto [r1, b1] = await(sendAndRead(client, HttpRequest::get(QUrl(fake.url("/v1/models")))));
    EXPECT_EQ(b1, listBody);
    // The same check for requests: in a chat request the null content would go out as an empty
    // string. Here the body must arrive byte for byte, even though the client was made with its
    // last flag set.
    const QByteArray odd = R"({"messages":[{"role":"user","content":null}]})";
    auto [r2, b2] =
        await(sendAndRead(client, HttpRequest::post(QUrl(fake.url("/v1/embeddings")), odd, "application/json")));
    EXPECT_EQ(b2, listBody);
    EXPECT_EQ(fake.lastBody(), odd);
}

TEST(Llm_PatchClient, FailuresOfTheAnswer) {
    FakeLlmProvider fake;
    // The byte C3 opens a two-byte sequence, but 28 is an ordinary bracket and cannot continue it.
    // The answer is refused as a format error rather than repaired or passed on.
    fake.enqueue(FakeResponse::text("{\"a\":\"\xC3\x28\"}", 200, "application/json"));
    fake.enqueueHang();
    // The limit is short because the second request runs into it in full. The first is answered at
    // once and does not come near it.
    _OpenAiCompatiblePatchClient client(HttpClient(), 300ms);
    const QUrl url(fake.url("/v1/chat/completions"));
    try {
        (void)await(sendAndRead(client, HttpRequest::postJson(url, Json{{"model", "m"}})));
        // FAIL() leaves the test function, so reaching this line also skips the request to the
        // hanging server.
        FAIL() << "malformed UTF-8 accepted";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpErrorKind::Format);
    }
    try {
        (void)await(sendAndRead(client, HttpRequest::postJson(url, Json{{"model", "m"}})));
        FAIL() << "a hung server was waited for";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpErrorKind::Timeout);
        EXPECT_TRUE(mcp_core::errorText(e).startsWith("TimeoutException")) << mcp_core::errorText(e).toStdString();
    }
}

} // namespace
