/*
 * Turns scripted replies into the JSON and streaming formats of four model APIs and serves them to
 * a program under test over a loopback server. A reply becomes one JSON body, or a list of chunks
 * that are serialised into events or lines, joined, and cut again into the pieces the server
 * writes. The provider's fallback handler takes one stored answer per request under a mutex shared
 * with the enqueue calls. Answers must be queued before the request that needs them arrives,
 * otherwise that request gets a 500.
 */
#include "tests/support/fake_llm_provider.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>

namespace test_support {

namespace {

// Pieces of at most n code points; 0 or a short text gives one piece.
std::vector<std::string> splitText(const std::string& text, int n) {
    // The lead byte of each UTF-8 sequence tells its length, so a cut never falls inside a valid
    // character: "añb" with n = 2 gives "añ" and "b". Empty text gives no piece at all, and
    // callers that need at least one must add it themselves.
    std::vector<std::string> out;
    if (n <= 0 || text.empty()) {
        if (!text.empty()) out.push_back(text);
        return out;
    }
    std::string cur;
    int count = 0;
    for (size_t i = 0; i < text.size();) {
        size_t len = 1;
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0xF0) len = 4;
        else if (c >= 0xE0) len = 3;
        else if (c >= 0xC0) len = 2;
        // append() stops at the end of the text, so a sequence that is cut short there is copied
        // as far as it goes and the loop then ends.
        cur.append(text, i, len);
        i += len;
        if (++count == n) {
            out.push_back(cur);
            cur.clear();
            count = 0;
        }
    }
    // The remainder is shorter than n; a text that divides evenly leaves nothing here and gets no
    // empty last piece.
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// dump() without an indent writes one line and escapes line breaks inside strings, which the SSE
// and NDJSON framing below relies on. It throws when a string is not valid UTF-8.
QByteArray dumpJson(const Json& j) { return QByteArray::fromStdString(j.dump()); }

FakeResponse jsonResponse(const Json& body, int status) { return FakeResponse::json(body, status); }

} // namespace

// Offsets count bytes of the joined stream, not characters or events, so a piece may end inside a
// character, a field name or the blank line between two events. With no events PerEvent gives no
// pieces, while the other modes give one empty piece.
std::vector<Piece> cutEvents(const std::vector<QByteArray>& events, const Chunking& c) {
    std::vector<Piece> pieces;
    if (c.mode == Chunking::Mode::PerEvent) {
        for (const QByteArray& e : events) pieces.push_back({e, c.delayMs});
        return pieces;
    }
    QByteArray all;
    for (const QByteArray& e : events) all += e;
    if (c.mode == Chunking::Mode::Whole) {
        pieces.push_back({all, c.delayMs});
        return pieces;
    }
    std::vector<int> cuts;
    if (c.mode == Chunking::Mode::EveryBytes) {
        // A size below 1 is raised to 1, since a zero step would never end the loop. Ten bytes
        // with size 4 are cut at 4 and 8, giving pieces of 4, 4 and 2 bytes.
        for (int at = std::max(1, c.size); at < all.size(); at += std::max(1, c.size)) cuts.push_back(at);
    } else {
        cuts = c.offsets;
        // The loop below only moves forward, so offsets given out of order would be dropped
        // without this sort.
        std::sort(cuts.begin(), cuts.end());
    }
    int from = 0;
    for (int at : cuts) {
        // Skips 0, negative, repeated and past-the-end offsets, none of which would give a
        // non-empty piece. For ten bytes, the offsets 5, 0, 5, 12 leave one cut and two pieces of
        // 5 bytes.
        if (at <= from || at >= all.size()) continue;
        pieces.push_back({all.mid(from, at - from), c.delayMs});
        from = at;
    }
    pieces.push_back({all.mid(from), c.delayMs});
    return pieces;
}

FakeResponse streamResponse(const std::vector<QByteArray>& events, const Chunking& chunking,
                            const QByteArray& contentType) {
    auto pieces = cutEvents(events, chunking);
    // An empty stream still needs one (empty) piece to be written as a stream.
    if (pieces.empty()) pieces.push_back({QByteArray(), chunking.delayMs});
    return FakeResponse::stream(std::move(pieces), contentType);
}

// ---- OpenAI ------------------------------------------------------------------------

namespace openai {

namespace {
std::string finishOf(const Reply& r) {
    if (!r.finishReason.empty()) return r.finishReason;
    return r.toolCalls.empty() ? "stop" : "tool_calls";
}
Json usageJson(const Usage& u) {
    return Json{
        {"prompt_tokens", u.promptTokens}, {"completion_tokens", u.completionTokens}, {"total_tokens", u.totalTokens}};
}
} // namespace

Json completion(const Reply& r) {
    Json message = {{"role", "assistant"}};
    // "content" is written even when there is no text: an unset optional becomes null, while an
    // empty string stays "", so a test can send either form.
    message["content"] = r.content ? Json(*r.content) : Json(nullptr);
    if (!r.toolCalls.empty()) {
        Json calls = Json::array();
        for (const auto& t : r.toolCalls)
            calls.push_back(
                {{"id", t.id}, {"type", "function"}, {"function", {{"name", t.name}, {"arguments", t.arguments}}}});
        message["tool_calls"] = calls;
    }
    Json body = {{"id", "chatcmpl-fake"},
                 {"object", "chat.completion"},
                 {"created", 1700000000},
                 {"model", r.model},
                 {"choices", Json::array({{{"index", 0}, {"message", message}, {"finish_reason", finishOf(r)}}})}};
    // Without usage the key is left out entirely rather than sent as null or zeros.
    if (r.usage) body["usage"] = usageJson(*r.usage);
    return body;
}

FakeResponse completionResponse(const Reply& reply) { return jsonResponse(completion(reply), 200); }

Json chunk(const Json& delta, const std::optional<std::string>& finishReason, const std::string& model) {
    Json choice = {{"index", 0}, {"delta", delta}};
    // Each unfinished chunk carries an explicit null here; the key is not omitted.
    choice["finish_reason"] = finishReason ? Json(*finishReason) : Json(nullptr);
    return Json{{"id", "chatcmpl-fake"},
                {"object", "chat.completion.chunk"},
                {"created", 1700000000},
                {"model", model},
                {"choices", Json::array({choice})}};
}

Json textChunk(const std::string& text) { return chunk(Json{{"content", text}}); }

Json toolCallChunk(int index, const std::optional<std::string>& id, const std::optional<std::string>& name,
                   const std::optional<std::string>& argumentsPart) {
    Json call = {{"index", index}};
    // "type" travels with the id, so only the fragment that opens a call has both. Later fragments
    // are tied to it by their index alone.
    if (id) {
        call["id"] = *id;
        call["type"] = "function";
    }
    Json function = Json::object();
    if (name) function["name"] = *name;
    // An empty string is not the same as an absent part: it still writes "arguments": "", which is
    // how streamChunks() opens a call.
    if (argumentsPart) function["arguments"] = *argumentsPart;
    if (!function.empty()) call["function"] = function;
    return chunk(Json{{"tool_calls", Json::array({call})}});
}

Json finishChunk(const std::string& reason) { return chunk(Json::object(), reason); }

Json usageChunk(const Usage& usage) {
    return Json{{"id", "chatcmpl-fake"}, {"object", "chat.completion.chunk"}, {"created", 1700000000},
                {"model", "fake-model"}, {"choices", Json::array()},          {"usage", usageJson(usage)}};
}

// An empty content and an unset one give the same stream, because the role chunk already has
// "content": "" and splitText() adds nothing for empty text.
std::vector<Json> streamChunks(const Reply& r, int fragmentSize) {
    std::vector<Json> out;
    out.push_back(chunk(Json{{"role", "assistant"}, {"content", ""}}));
    if (r.content)
        for (const auto& piece : splitText(*r.content, fragmentSize)) out.push_back(textChunk(piece));
    for (size_t i = 0; i < r.toolCalls.size(); ++i) {
        const auto& t = r.toolCalls[i];
        const int index = static_cast<int>(i);
        out.push_back(toolCallChunk(index, t.id, t.name, std::string()));
        // Cutting by size ignores JSON structure, so a client has to join the fragments before
        // parsing them: {"a":1} has 7 bytes and is sent as {"a and ":1}. Empty arguments give two
        // empty fragments.
        const size_t half = t.arguments.size() / 2;
        out.push_back(toolCallChunk(index, std::nullopt, std::nullopt, t.arguments.substr(0, half)));
        out.push_back(toolCallChunk(index, std::nullopt, std::nullopt, t.arguments.substr(half)));
    }
    out.push_back(finishChunk(finishOf(r)));
    // Usage follows the finish chunk and has no choices, so a client that stops reading at the
    // finish reason will not see it.
    if (r.usage) out.push_back(usageChunk(*r.usage));
    return out;
}

std::vector<QByteArray> sseEvents(const std::vector<Json>& chunks, bool done) {
    std::vector<QByteArray> out;
    for (const Json& c : chunks) out.push_back("data: " + dumpJson(c) + "\n\n");
    // Leaving this event out lets a test end the stream without its closing marker.
    if (done) out.push_back("data: [DONE]\n\n");
    return out;
}

FakeResponse streamResponse(const std::vector<Json>& chunks, const Chunking& chunking, bool done) {
    return test_support::streamResponse(sseEvents(chunks, done), chunking, "text/event-stream; charset=utf-8");
}

FakeResponse errorResponse(int status, const std::string& message, const std::string& type) {
    return jsonResponse(Json{{"error", {{"message", message}, {"type", type}, {"param", nullptr}, {"code", nullptr}}}},
                        status);
}

} // namespace openai

// ---- Anthropic ---------------------------------------------------------------------

namespace anthropic {

namespace {
std::string stopOf(const Reply& r) {
    if (!r.stopReason.empty()) return r.stopReason;
    return r.toolUses.empty() ? "end_turn" : "tool_use";
}
} // namespace

// Empty text adds no text block, so a reply with neither text nor tools has an empty "content"
// array. Tool input is put in as a JSON value here, unlike the argument text of the OpenAI
// builder.
Json message(const Reply& r) {
    Json content = Json::array();
    if (!r.text.empty()) content.push_back({{"type", "text"}, {"text", r.text}});
    for (const auto& t : r.toolUses)
        content.push_back({{"type", "tool_use"}, {"id", t.id}, {"name", t.name}, {"input", t.input}});
    return Json{
        {"id", "msg_fake"},         {"type", "message"},
        {"role", "assistant"},      {"model", r.model},
        {"content", content},       {"stop_reason", stopOf(r)},
        {"stop_sequence", nullptr}, {"usage", {{"input_tokens", r.inputTokens}, {"output_tokens", r.outputTokens}}}};
}

FakeResponse messageResponse(const Reply& reply) { return jsonResponse(message(reply), 200); }

// The type is written only on the event line; data has to carry its own "type" member, and
// streamEvents() passes the same word in both places.
QByteArray event(const std::string& type, const Json& data) {
    return "event: " + QByteArray::fromStdString(type) + "\ndata: " + dumpJson(data) + "\n\n";
}

std::vector<QByteArray> streamEvents(const Reply& r, int fragmentSize) {
    std::vector<QByteArray> out;
    // Built from a blank reply that keeps just the input tokens and the model. The output count
    // starts at 0 here and the real one comes in message_delta.
    Json start = message(Reply{std::string(), {}, std::string(), r.inputTokens, 0, r.model});
    start["content"] = Json::array();
    // message() would have filled in "end_turn" for the blank reply, but a stream that is just
    // starting has no stop reason yet.
    start["stop_reason"] = nullptr;
    out.push_back(event("message_start", {{"type", "message_start"}, {"message", start}}));
    // Text and tool blocks share one numbering without gaps: text and two tools get 0, 1 and 2,
    // and without text the first tool gets 0.
    int index = 0;
    if (!r.text.empty()) {
        out.push_back(event(
            "content_block_start",
            {{"type", "content_block_start"}, {"index", index}, {"content_block", {{"type", "text"}, {"text", ""}}}}));
        // The ping arrives while the text block is open, so a client must pass over it without
        // losing its place in the block.
        out.push_back(event("ping", {{"type", "ping"}}));
        for (const auto& piece : splitText(r.text, fragmentSize))
            out.push_back(event("content_block_delta", {{"type", "content_block_delta"},
                                                        {"index", index},
                                                        {"delta", {{"type", "text_delta"}, {"text", piece}}}}));
        out.push_back(event("content_block_stop", {{"type", "content_block_stop"}, {"index", index}}));
        ++index;
    }
    for (const auto& t : r.toolUses) {
        out.push_back(event(
            "content_block_start",
            {{"type", "content_block_start"},
             {"index", index},
             {"content_block", {{"type", "tool_use"}, {"id", t.id}, {"name", t.name}, {"input", Json::object()}}}}));
        // The block opened above has an empty input; the real one is sent as text in two parts
        // that are valid JSON only when joined. Even an empty object is split, into { and }.
        const std::string json = t.input.dump();
        const size_t half = json.size() / 2;
        for (const std::string& part : {json.substr(0, half), json.substr(half)})
            out.push_back(
                event("content_block_delta", {{"type", "content_block_delta"},
                                              {"index", index},
                                              {"delta", {{"type", "input_json_delta"}, {"partial_json", part}}}}));
        out.push_back(event("content_block_stop", {{"type", "content_block_stop"}, {"index", index}}));
        ++index;
    }
    // The stop reason and the output token count are known only at the end, so they come after the
    // last block has been closed.
    out.push_back(event("message_delta", {{"type", "message_delta"},
                                          {"delta", {{"stop_reason", stopOf(r)}, {"stop_sequence", nullptr}}},
                                          {"usage", {{"output_tokens", r.outputTokens}}}}));
    out.push_back(event("message_stop", {{"type", "message_stop"}}));
    return out;
}

FakeResponse streamResponse(const std::vector<QByteArray>& events, const Chunking& chunking) {
    return test_support::streamResponse(events, chunking, "text/event-stream; charset=utf-8");
}

FakeResponse errorResponse(int status, const std::string& message, const std::string& type) {
    return jsonResponse(Json{{"type", "error"}, {"error", {{"type", type}, {"message", message}}}}, status);
}

} // namespace anthropic

// ---- Ollama ------------------------------------------------------------------------

namespace ollama {

namespace {
Json messageJson(const std::string& content, const std::vector<ToolCall>& calls) {
    Json m = {{"role", "assistant"}, {"content", content}};
    // "tool_calls" is left out when there are none. Arguments are a JSON value, not text, and a
    // call has no id.
    if (!calls.empty()) {
        Json list = Json::array();
        for (const auto& c : calls) list.push_back({{"function", {{"name", c.name}, {"arguments", c.arguments}}}});
        m["tool_calls"] = list;
    }
    return m;
}
// Serves both as the whole non-streamed answer and as the closing line of a stream. The durations
// and counts are fixed, and the reason is "stop" even when the message holds tool calls.
Json doneLine(const std::string& model, const Json& message) {
    return Json{{"model", model},         {"created_at", "2024-01-01T00:00:00Z"},
                {"message", message},     {"done", true},
                {"done_reason", "stop"},  {"total_duration", 1000},
                {"prompt_eval_count", 1}, {"eval_count", 1}};
}
} // namespace

Json chatResponse(const Reply& r) { return doneLine(r.model, messageJson(r.content, r.toolCalls)); }

FakeResponse response(const Reply& reply) { return jsonResponse(chatResponse(reply), 200); }

std::vector<QByteArray> streamLines(const Reply& r, int fragmentSize, bool withDone) {
    std::vector<QByteArray> out;
    auto pieces = splitText(r.content, fragmentSize);
    // Tool calls ride on the last content line, so a reply without text needs one empty piece to
    // carry them. With neither text nor calls, just the done line is left.
    if (pieces.empty() && !r.toolCalls.empty()) pieces.push_back(std::string());
    for (size_t i = 0; i < pieces.size(); ++i) {
        const bool last = i + 1 == pieces.size();
        // "Hello" with a fragment size of 2 gives lines for "He", "ll" and "o"; only the third has
        // the tool calls, and each says "done": false.
        Json line = {{"model", r.model},
                     {"created_at", "2024-01-01T00:00:00Z"},
                     {"message", messageJson(pieces[i], last ? r.toolCalls : std::vector<ToolCall>{})},
                     {"done", false}};
        out.push_back(dumpJson(line) + "\n");
    }
    // The closing line has empty content, so a client that adds up the contents gets the text
    // exactly once.
    if (withDone) out.push_back(dumpJson(doneLine(r.model, messageJson("", {}))) + "\n");
    return out;
}

FakeResponse streamResponse(const std::vector<QByteArray>& lines, const Chunking& chunking) {
    return test_support::streamResponse(lines, chunking, "application/x-ndjson");
}

FakeResponse errorResponse(int status, const std::string& message) {
    return jsonResponse(Json{{"error", message}}, status);
}

} // namespace ollama

// ---- Gemini ------------------------------------------------------------------------

namespace gemini {

QByteArray generatePath(const std::string& model) {
    return "/v1beta/models/" + QByteArray::fromStdString(model) + ":generateContent";
}

QByteArray streamPath(const std::string& model) {
    return "/v1beta/models/" + QByteArray::fromStdString(model) + ":streamGenerateContent";
}

namespace {
Json candidateResponse(const std::string& text, const std::vector<FunctionCall>& calls,
                       const std::optional<std::string>& finish, int promptTokens, int candidateTokens) {
    Json parts = Json::array();
    // Empty text adds no part, so a candidate may have an empty "parts" array.
    if (!text.empty()) parts.push_back({{"text", text}});
    for (const auto& c : calls) parts.push_back({{"functionCall", {{"name", c.name}, {"args", c.args}}}});
    Json candidate = {{"content", {{"parts", parts}, {"role", "model"}}}};
    // An unfinished event has no "finishReason" key at all, where the OpenAI chunks write null.
    if (finish) candidate["finishReason"] = *finish;
    candidate["index"] = 0;
    return Json{{"candidates", Json::array({candidate})},
                {"usageMetadata",
                 {{"promptTokenCount", promptTokens},
                  {"candidatesTokenCount", candidateTokens},
                  {"totalTokenCount", promptTokens + candidateTokens}}},
                {"modelVersion", "gemini-fake"}};
}
} // namespace

Json generateResponse(const Reply& r) {
    return candidateResponse(r.text, r.functionCalls, r.finishReason, r.promptTokens, r.candidateTokens);
}

FakeResponse response(const Reply& reply) { return jsonResponse(generateResponse(reply), 200); }

std::vector<QByteArray> streamEvents(const Reply& r, int fragmentSize) {
    std::vector<QByteArray> out;
    auto pieces = splitText(r.text, fragmentSize);
    // At least one event must be sent, because the last one carries the function calls, the finish
    // reason and the candidate token count.
    if (pieces.empty()) pieces.push_back(std::string());
    for (size_t i = 0; i < pieces.size(); ++i) {
        const bool last = i + 1 == pieces.size();
        // The prompt count is repeated in each event, while the candidate count stays 0 until the
        // last, so a client should take the last value and not need a sum.
        Json event = candidateResponse(pieces[i], last ? r.functionCalls : std::vector<FunctionCall>{},
                                       last ? std::optional<std::string>(r.finishReason) : std::nullopt, r.promptTokens,
                                       last ? r.candidateTokens : 0);
        out.push_back("data: " + dumpJson(event) + "\r\n\r\n");
    }
    return out;
}

FakeResponse streamResponse(const std::vector<QByteArray>& events, const Chunking& chunking) {
    return test_support::streamResponse(events, chunking, "text/event-stream");
}

FakeResponse errorResponse(int status, const std::string& message, const std::string& statusWord) {
    // The HTTP status is repeated as "code" in the body, so the two cannot differ.
    return jsonResponse(Json{{"error", {{"code", status}, {"message", message}, {"status", statusWord}}}}, status);
}

} // namespace gemini

// ---- provider ----------------------------------------------------------------------

// The answers live here rather than in the server's own queue, so that the
// kept answers of a kind are looked at first; the server's queue and routes,
// which tests may still set through server(), come before both.
struct FakeLlmProvider::Script {
    struct Kept {
        RequestMatch matches;
        FakeResponse response;
    };
    // Guards the two collections below, which the enqueue calls fill while take() empties them.
    // The path is set once in the constructor, before the handler is installed.
    std::mutex mutex;
    QByteArray path;
    std::vector<Kept> kept;
    std::map<QByteArray, std::deque<FakeResponse>> queued;

    // Hands out an answer at most once. Matchers run with the mutex held, so one that calls
    // enqueue() or enqueueFor() on the same provider would deadlock.
    std::optional<FakeResponse> take(const RecordedRequest& req) {
        const std::lock_guard lock(mutex);
        // Kept answers apply to the default path alone; a request on another path goes straight to
        // the queue of that path. Among several that match, the one added first is used.
        if (req.path == path)
            for (auto it = kept.begin(); it != kept.end(); ++it)
                if (it->matches(req)) {
                    // The response has to be moved out before erase(), which destroys the element
                    // and invalidates the iterator.
                    FakeResponse r = std::move(it->response);
                    kept.erase(it);
                    return r;
                }
        auto q = queued.find(req.path);
        // A path that was never scripted and one whose answers are used up look the same to the
        // caller.
        if (q == queued.end() || q->second.empty()) return std::nullopt;
        FakeResponse r = std::move(q->second.front());
        q->second.pop_front();
        return r;
    }
};

FakeLlmProvider::FakeLlmProvider(QByteArray defaultPath)
    : _path(std::move(defaultPath)), _script(std::make_shared<Script>()) {
    // Copied from the member because the constructor's argument has already been moved from.
    _script->path = _path;
    // The handler holds its own shared pointer to the script and does not capture this, so the
    // script lives as long as the handler does.
    _server.setFallback([script = _script](const RecordedRequest& req) {
        if (std::optional<FakeResponse> scripted = script->take(req)) return std::move(*scripted);
        // The error has the OpenAI form whatever path was asked for, and names the method and path
        // that had no answer.
        return openai::errorResponse(
            500, "fake provider: no scripted answer for " + req.method.toStdString() + " " + req.path.toStdString(),
            "fake_provider_error");
    });
}

QString FakeLlmProvider::baseUrl() const { return _server.baseUrl(); }

void FakeLlmProvider::enqueue(const QByteArray& path, FakeResponse response) {
    const std::lock_guard lock(_script->mutex);
    // The path is compared byte for byte with that of the request, and the first answer for a new
    // path creates its queue.
    _script->queued[path].push_back(std::move(response));
}

void FakeLlmProvider::enqueueRepeated(const FakeResponse& response, int times) {
    // Each turn queues a separate copy on the default path; a count of 0 or less queues nothing.
    for (int i = 0; i < times; ++i) enqueue(response);
}

void FakeLlmProvider::enqueueFor(RequestMatch matches, FakeResponse response) {
    const std::lock_guard lock(_script->mutex);
    // One call covers one request. Two requests of the same kind need two calls, otherwise the
    // second falls through to the plain queue.
    _script->kept.push_back({std::move(matches), std::move(response)});
}

FakeLlmProvider::RequestMatch FakeLlmProvider::bodyContains(QByteArray text) {
    // Searches the raw bytes without decoding JSON, so text with quotes or line breaks must be
    // given in its escaped form: say "hi" stands in a JSON body as say \"hi\".
    return [text = std::move(text)](const RecordedRequest& req) { return req.body.contains(text); };
}

FakeLlmProvider::RequestMatch FakeLlmProvider::streaming() {
    return [](const RecordedRequest& req) {
        try {
            // A missing "stream" key counts as false. A body that is not an object, or a value
            // that is not a boolean, makes value() throw.
            return req.json().value("stream", false);
        } catch (const std::exception&) {
            // Treated as no match, so the request can still reach later matchers and the plain
            // queue; otherwise the exception would leave take() and the handler.
            return false;
        }
    };
}

std::vector<QByteArray> FakeLlmProvider::bodies() const {
    std::vector<QByteArray> out;
    // Bodies keep the order in which the server lists its requests, whatever their path, including
    // those that were answered with the 500.
    for (const auto& r : _server.requests()) out.push_back(r.body);
    return out;
}

} // namespace test_support
