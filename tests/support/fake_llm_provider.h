#pragma once
// A scripted model provider on the loopback server. Tests queue the answers a
// real provider would give, in its own wire protocol, and read back every
// request exactly as it was sent (raw bytes, or JSON with its key order).
//
// Each protocol is a namespace of builders that make a FakeResponse:
//   openai    — chat completions: POST /v1/chat/completions, JSON or SSE
//   anthropic — messages: POST /v1/messages, JSON or SSE with named events
//   ollama    — chat: POST /api/chat, JSON or NDJSON
//   gemini    — generate content: POST /v1beta/models/<model>:generateContent,
//               :streamGenerateContent?alt=sse for the stream
// A new protocol is one more such namespace plus its default path; the
// provider itself only queues responses per path and records requests.
//
// A program sends the model more than the request under test (a tool pick,
// hint builds in the background, a warm-up): enqueueFor() keeps answers for
// one kind of request, told apart by a matcher on the request, ahead of the
// plain queue, so no other request can take them.
//
// Streams are cut into the pieces a test chooses (Chunking), down to single
// bytes, so a parser's behaviour at every cut point can be checked end to end.

#include "tests/support/loopback_http_server.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

using Json = nlohmann::ordered_json;

// How a streamed body is cut into the pieces the server writes (each flushed on its own;
// a delay makes it reach the client as its own read).
struct Chunking {
    enum class Mode { Whole, PerEvent, EveryBytes, AtOffsets };
    Mode mode = Mode::PerEvent;
    int size = 1;             // EveryBytes
    std::vector<int> offsets; // AtOffsets: cut before each of these byte offsets
    int delayMs = 0;          // before each piece

    static Chunking whole(int delayMs = 0) { return {Mode::Whole, 1, {}, delayMs}; }
    static Chunking perEvent(int delayMs = 0) { return {Mode::PerEvent, 1, {}, delayMs}; }
    static Chunking bytes(int n = 1, int delayMs = 0) { return {Mode::EveryBytes, n, {}, delayMs}; }
    static Chunking at(std::vector<int> offsets, int delayMs = 0) {
        return {Mode::AtOffsets, 1, std::move(offsets), delayMs};
    }
};

// The events joined and cut as asked (PerEvent: one piece per event).
std::vector<Piece> cutEvents(const std::vector<QByteArray>& events, const Chunking& chunking);

// A streamed answer of the given events with the content type of its protocol.
FakeResponse streamResponse(const std::vector<QByteArray>& events, const Chunking& chunking,
                            const QByteArray& contentType);

namespace openai {

struct ToolCall {
    std::string id;
    std::string name;
    std::string arguments; // the JSON text as the model writes it
};

struct Usage {
    int promptTokens = 0;
    int completionTokens = 0;
    int totalTokens = 0;
};

struct Reply {
    std::optional<std::string> content = std::string(); // nullopt: "content": null
    std::vector<ToolCall> toolCalls;
    std::optional<Usage> usage;
    std::string finishReason; // empty: "tool_calls" with tool calls, else "stop"
    std::string model = "fake-model";
};

// {"id", "object": "chat.completion", "created", "model", "choices": [{"index", "message",
// "finish_reason"}], "usage"} as OpenAI writes it.
Json completion(const Reply& reply);
FakeResponse completionResponse(const Reply& reply);

// One "chat.completion.chunk" with one choice holding this delta.
Json chunk(const Json& delta, const std::optional<std::string>& finishReason = std::nullopt,
           const std::string& model = "fake-model");
Json textChunk(const std::string& text);
// A tool-call fragment at `index`; absent parts are left out of the delta.
Json toolCallChunk(int index, const std::optional<std::string>& id, const std::optional<std::string>& name,
                   const std::optional<std::string>& argumentsPart);
Json finishChunk(const std::string& reason);
Json usageChunk(const Usage& usage); // "choices": [] and "usage", as sent with include_usage

// The usual stream of a reply: a role delta, the content in fragments of `fragmentSize`
// characters (code points, so a fragment is valid text; 0 = one fragment), each tool call as a head (index, id,
// name) and its arguments in two halves, then the finish chunk.
std::vector<Json> streamChunks(const Reply& reply, int fragmentSize = 0);

// "data: <json>\n\n" per chunk, then "data: [DONE]\n\n" when `done`.
std::vector<QByteArray> sseEvents(const std::vector<Json>& chunks, bool done = true);
FakeResponse streamResponse(const std::vector<Json>& chunks, const Chunking& chunking = Chunking::perEvent(),
                            bool done = true);

// {"error": {"message", "type", "param": null, "code"}} with the status.
FakeResponse errorResponse(int status, const std::string& message, const std::string& type = "invalid_request_error");

} // namespace openai

namespace anthropic {

struct ToolUse {
    std::string id;
    std::string name;
    Json input = Json::object();
};

struct Reply {
    std::string text;
    std::vector<ToolUse> toolUses;
    std::string stopReason; // empty: "tool_use" with tool uses, else "end_turn"
    int inputTokens = 0;
    int outputTokens = 0;
    std::string model = "claude-fake";
};

Json message(const Reply& reply);
FakeResponse messageResponse(const Reply& reply);
// message_start, a text block (text_delta in `fragmentSize` pieces), one tool_use block per
// call (input_json_delta in two halves), message_delta, message_stop; each "event: <type>\n
// data: <json>\n\n".
std::vector<QByteArray> streamEvents(const Reply& reply, int fragmentSize = 0);
QByteArray event(const std::string& type, const Json& data);
FakeResponse streamResponse(const std::vector<QByteArray>& events, const Chunking& chunking = Chunking::perEvent());
FakeResponse errorResponse(int status, const std::string& message, const std::string& type = "overloaded_error");

} // namespace anthropic

namespace ollama {

struct ToolCall {
    std::string name;
    Json arguments = Json::object();
};

struct Reply {
    std::string content;
    std::vector<ToolCall> toolCalls;
    std::string model = "llama-fake";
};

Json chatResponse(const Reply& reply); // the one answer of "stream": false
FakeResponse response(const Reply& reply);
// One JSON line per content fragment (tool calls on the last content line), then the "done"
// line unless `withDone` is false.
std::vector<QByteArray> streamLines(const Reply& reply, int fragmentSize = 0, bool withDone = true);
FakeResponse streamResponse(const std::vector<QByteArray>& lines, const Chunking& chunking = Chunking::perEvent());
FakeResponse errorResponse(int status, const std::string& message);

} // namespace ollama

namespace gemini {

struct FunctionCall {
    std::string name;
    Json args = Json::object();
};

struct Reply {
    std::string text;
    std::vector<FunctionCall> functionCalls;
    std::string finishReason = "STOP";
    int promptTokens = 0;
    int candidateTokens = 0;
};

QByteArray generatePath(const std::string& model); // "/v1beta/models/<model>:generateContent"
QByteArray streamPath(const std::string& model);   // "...:streamGenerateContent" (query alt=sse)
Json generateResponse(const Reply& reply);
FakeResponse response(const Reply& reply);
// One GenerateContentResponse per text fragment, function calls in the last one; each
// "data: <json>\r\n\r\n" as the service writes them.
std::vector<QByteArray> streamEvents(const Reply& reply, int fragmentSize = 0);
FakeResponse streamResponse(const std::vector<QByteArray>& events, const Chunking& chunking = Chunking::perEvent());
// {"error": {"code", "message", "status"}}
FakeResponse errorResponse(int status, const std::string& message, const std::string& statusWord);

} // namespace gemini

class FakeLlmProvider {
public:
    // `defaultPath` is where enqueue(response) answers; OpenAI's chat path unless given.
    explicit FakeLlmProvider(QByteArray defaultPath = "/v1/chat/completions");

    LoopbackHttpServer& server() { return _server; }
    QString baseUrl() const; // "http://127.0.0.1:<port>"
    QString url(const QByteArray& path) const { return baseUrl() + QString::fromUtf8(path); }
    const QByteArray& defaultPath() const { return _path; }

    // Answers are used once each, in order, per path. A request with no answer left gets
    // 500 and an OpenAI-style error naming it, so a missing script shows in the test.
    void enqueue(FakeResponse response) { enqueue(_path, std::move(response)); }
    void enqueue(const QByteArray& path, FakeResponse response);
    // The same answer `times` times (e.g. 429 three times before a success).
    void enqueueRepeated(const FakeResponse& response, int times);

    // Which requests a kept answer is for.
    using RequestMatch = std::function<bool(const RecordedRequest&)>;
    // An answer for the next request on the default path that `matches` accepts;
    // answers for matchers are looked at in the order they were given and before
    // the plain queue, which stays the answer for every other request.
    void enqueueFor(RequestMatch matches, FakeResponse response);
    // The request's body holds `text` (a system prompt's words, the user's prompt).
    static RequestMatch bodyContains(QByteArray text);
    // The request asks for a stream ("stream": true), as a chat turn does.
    static RequestMatch streaming();
    // A peer that reads the request and never answers.
    void enqueueHang() {
        FakeResponse r;
        r.noResponse = true;
        enqueue(std::move(r));
    }

    std::vector<RecordedRequest> requests() const { return _server.requests(); }
    int requestCount() const { return _server.requestCount(); }
    RecordedRequest lastRequest() const { return _server.lastRequest(); }
    QByteArray lastBody() const { return _server.lastRequest().body; }
    Json lastJson() const { return _server.lastRequest().json(); }
    std::vector<QByteArray> bodies() const;
    bool waitForRequests(int n, int timeoutMs = 5000) const { return _server.waitForRequests(n, timeoutMs); }

private:
    struct Script;
    LoopbackHttpServer _server;
    QByteArray _path;
    std::shared_ptr<Script> _script;
};

} // namespace test_support
