// The scripted provider speaks each protocol the way the gateways will read it:
// these tests read its answers through the real client layer.
#include "tests/support/fake_llm_provider.h"

#include "mcp_core/utils/http_client.h"
#include "tests/support/coro.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using mcp_core::HttpClient;
using mcp_core::HttpRequest;
using mcp_core::HttpStream;
using mcp_core::Json;
using mcp_core::NdjsonReader;
using mcp_core::SseEvent;
using mcp_core::SseReader;
using test_support::await;
using test_support::Chunking;
using test_support::FakeLlmProvider;
namespace openai = test_support::openai;
namespace anthropic = test_support::anthropic;
namespace ollama = test_support::ollama;
namespace gemini = test_support::gemini;

namespace {

QCoro::Task<std::vector<SseEvent>> sseOf(HttpClient client, HttpRequest req) {
    HttpStream s = co_await client.openStream(std::move(req));
    std::vector<SseEvent> events;
    SseReader reader(s);
    while (true) {
        auto e = co_await reader.next();
        if (!e) break;
        events.push_back(*e);
    }
    co_return events;
}

QCoro::Task<std::vector<Json>> ndjsonOf(HttpClient client, HttpRequest req) {
    HttpStream s = co_await client.openStream(std::move(req));
    std::vector<Json> values;
    NdjsonReader reader(s);
    while (true) {
        auto v = co_await reader.next();
        if (!v) break;
        values.push_back(*v);
    }
    co_return values;
}

// What an OpenAI-style reader assembles from the chunks: the text and, per index, the
// tool call's id, name and joined arguments.
struct Assembled {
    std::string text;
    std::vector<std::array<std::string, 3>> calls;
    std::string finish;
    bool done = false;
};

Assembled assembleOpenAi(const std::vector<SseEvent>& events) {
    Assembled a;
    for (const auto& e : events) {
        if (e.isDone()) {
            a.done = true;
            continue;
        }
        const Json j = e.json();
        if (j["choices"].empty()) continue;
        const Json& choice = j["choices"][0];
        const Json& delta = choice["delta"];
        if (delta.contains("content") && delta["content"].is_string()) a.text += delta["content"].get<std::string>();
        if (delta.contains("tool_calls")) {
            for (const Json& t : delta["tool_calls"]) {
                const size_t i = t["index"].get<size_t>();
                if (a.calls.size() <= i) a.calls.resize(i + 1);
                if (t.contains("id")) a.calls[i][0] = t["id"];
                if (t.contains("function") && t["function"].contains("name")) a.calls[i][1] = t["function"]["name"];
                if (t.contains("function") && t["function"].contains("arguments"))
                    a.calls[i][2] += t["function"]["arguments"].get<std::string>();
            }
        }
        if (choice["finish_reason"].is_string()) a.finish = choice["finish_reason"];
    }
    return a;
}

} // namespace

TEST(Gateway_FakeLlmProvider, OpenAiStreamSurvivesAnyChunkingThroughTheClient) {
    openai::Reply reply;
    reply.content =
        "Gr\xC3\xBC\xC3\x9F"
        "e \xF0\x9F\x98\x80 und \xC3\xA4";
    reply.toolCalls = {{"call_1", "get_weather", R"({"city":"Köln"})"}};
    const auto chunks = openai::streamChunks(reply, 2);
    QByteArray joined;
    for (const auto& e : openai::sseEvents(chunks)) joined += e;
    const int emoji = static_cast<int>(joined.indexOf("\xF0\x9F\x98\x80"));
    const int umlaut = static_cast<int>(joined.indexOf("\xC3\xA4"));
    const int koeln = static_cast<int>(joined.indexOf("\xC3\xB6"));
    ASSERT_GT(emoji, 0);
    ASSERT_GT(umlaut, 0);
    ASSERT_GT(koeln, 0);
    const std::vector<std::pair<const char*, Chunking>> chunkings = {
        {"one piece per event", Chunking::perEvent()},
        {"all at once", Chunking::whole()},
        {"byte by byte, each on its own read", Chunking::bytes(1, 1)},
        {"cuts inside the emoji, an umlaut and the arguments",
         Chunking::at({emoji + 1, emoji + 2, emoji + 3, umlaut + 1, koeln + 1}, 5)},
    };
    for (const auto& [name, chunking] : chunkings) {
        FakeLlmProvider fake;
        fake.enqueue(openai::streamResponse(chunks, chunking));
        HttpClient client;
        auto events =
            await(sseOf(client, HttpRequest::postJson(QUrl(fake.url(fake.defaultPath())), Json{{"stream", true}})));
        Assembled a = assembleOpenAi(events);
        EXPECT_EQ(a.text, *reply.content) << name;
        ASSERT_EQ(a.calls.size(), 1u) << name;
        EXPECT_EQ(a.calls[0], (std::array<std::string, 3>{"call_1", "get_weather", R"({"city":"Köln"})"})) << name;
        EXPECT_EQ(a.finish, "tool_calls") << name;
        EXPECT_TRUE(a.done) << name;
        EXPECT_EQ(fake.lastBody(), "{\"stream\":true}") << name;
    }
}

TEST(Gateway_FakeLlmProvider, AnswersInOrderAndNamesAMissingScript) {
    FakeLlmProvider fake;
    openai::Reply first;
    first.content = "one";
    first.usage = openai::Usage{3, 4, 7};
    openai::Reply second;
    second.content = std::nullopt;
    second.toolCalls = {{"c", "f", "{}"}};
    fake.enqueue(openai::completionResponse(first));
    fake.enqueue(openai::completionResponse(second));
    HttpClient client;
    const QUrl url(fake.url(fake.defaultPath()));
    Json a = await(client.sendJson(HttpRequest::postJson(url, Json{{"n", 1}})));
    Json b = await(client.sendJson(HttpRequest::postJson(url, Json{{"n", 2}})));
    EXPECT_EQ(a["choices"][0]["message"]["content"], "one");
    EXPECT_EQ(a["usage"], Json::parse(R"({"prompt_tokens":3,"completion_tokens":4,"total_tokens":7})"));
    EXPECT_TRUE(b["choices"][0]["message"]["content"].is_null());
    EXPECT_EQ(b["choices"][0]["message"]["tool_calls"][0]["function"]["name"], "f");
    EXPECT_EQ(b["choices"][0]["finish_reason"], "tool_calls");

    auto r = await(client.send(HttpRequest::postJson(url, Json::object())));
    EXPECT_EQ(r.status, 500);
    EXPECT_TRUE(r.body.contains("no scripted answer for POST /v1/chat/completions")) << r.body.toStdString();
    EXPECT_EQ(fake.bodies(), (std::vector<QByteArray>{"{\"n\":1}", "{\"n\":2}", "{}"}));
}

TEST(Gateway_FakeLlmProvider, AKeptAnswerWaitsForItsKindOfRequestWhateverComesFirst) {
    FakeLlmProvider fake;
    const auto reply = [](const char* text) {
        openai::Reply r;
        r.content = text;
        return r;
    };
    fake.enqueueFor(FakeLlmProvider::bodyContains("You write prompts"), openai::completionResponse(reply("wizard")));
    fake.enqueueFor(FakeLlmProvider::streaming(), openai::streamResponse(openai::streamChunks(reply("turn"), 2)));
    fake.enqueue(openai::completionResponse(reply("plain")));
    HttpClient client;
    const QUrl url(fake.url(fake.defaultPath()));
    const auto contentOf = [&](const Json& body) {
        const Json answer = await(client.sendJson(HttpRequest::postJson(url, body)));
        return answer["choices"][0]["message"]["content"].get<std::string>();
    };
    // A request of another kind, sent first, takes the plain queue; once it is
    // empty, such a request gets the error, not a kept answer.
    EXPECT_EQ(contentOf(Json{{"system", "Build a hint"}}), "plain");
    auto unscripted = await(client.send(HttpRequest::postJson(url, Json{{"system", "Build a hint"}})));
    EXPECT_EQ(unscripted.status, 500);
    const Assembled turn =
        assembleOpenAi(await(sseOf(client, HttpRequest::postJson(url, Json{{"stream", true}, {"n", 1}}))));
    EXPECT_EQ(turn.text, "turn");
    EXPECT_EQ(contentOf(Json{{"system", "You write prompts for agents"}}), "wizard");
    // Each kept answer is used once.
    auto again = await(client.send(HttpRequest::postJson(url, Json{{"system", "You write prompts"}})));
    EXPECT_EQ(again.status, 500);
    EXPECT_EQ(fake.requestCount(), 5);
}

TEST(Gateway_FakeLlmProvider, OtherProtocolsStreamAsTheirServicesDo) {
    HttpClient client;
    {
        FakeLlmProvider fake("/v1/messages");
        anthropic::Reply reply{"Hallo \xC3\xA4", {{"toolu_1", "lookup", Json{{"q", "x"}}}}, "", 5, 6};
        fake.enqueue(anthropic::streamResponse(anthropic::streamEvents(reply, 3), Chunking::bytes(7)));
        auto events = await(sseOf(client, HttpRequest::postJson(QUrl(fake.url("/v1/messages")), Json::object())));
        std::string text, json, toolName;
        std::vector<QString> names;
        for (const auto& e : events) {
            names.push_back(e.event);
            const Json d = e.json();
            EXPECT_EQ(d["type"].get<std::string>(), e.event.toStdString()) << "event name and type agree";
            if (e.event == "content_block_start" && d["content_block"]["type"] == "tool_use")
                toolName = d["content_block"]["name"];
            if (e.event != "content_block_delta") continue;
            if (d["delta"]["type"] == "text_delta") text += d["delta"]["text"].get<std::string>();
            else json += d["delta"]["partial_json"].get<std::string>();
        }
        EXPECT_EQ(text, "Hallo \xC3\xA4");
        EXPECT_EQ(toolName, "lookup");
        EXPECT_EQ(Json::parse(json), (Json{{"q", "x"}}));
        EXPECT_EQ(names.front(), "message_start");
        EXPECT_EQ(names.back(), "message_stop");
    }
    {
        FakeLlmProvider fake("/api/chat");
        ollama::Reply reply{"ab\xC3\xA4", {{"f", Json{{"x", 1}}}}};
        for (bool withDone : {true, false}) {
            fake.enqueue(ollama::streamResponse(ollama::streamLines(reply, 1, withDone), Chunking::bytes(5, 1)));
            auto values = await(ndjsonOf(client, HttpRequest::postJson(QUrl(fake.url("/api/chat")), Json::object())));
            std::string text;
            int calls = 0;
            for (const auto& v : values) {
                text += v["message"]["content"].get<std::string>();
                if (v["message"].contains("tool_calls")) calls += static_cast<int>(v["message"]["tool_calls"].size());
            }
            EXPECT_EQ(text, "ab\xC3\xA4");
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(values.back()["done"], withDone);
        }
    }
    {
        FakeLlmProvider fake;
        gemini::Reply reply{"Guten Tag", {{"get_time", Json{{"tz", "Europe/Berlin"}}}}};
        const QByteArray path = gemini::streamPath("gemini-2.5-flash");
        fake.enqueue(path, gemini::streamResponse(gemini::streamEvents(reply, 4), Chunking::bytes(3)));
        auto events = await(sseOf(client, HttpRequest::postJson(QUrl(fake.url(path) + "?alt=sse"), Json::object())));
        std::string text;
        std::vector<std::string> calls;
        for (const auto& e : events) {
            const Json j = e.json();
            for (const Json& part : j["candidates"][0]["content"]["parts"]) {
                if (part.contains("text")) text += part["text"].get<std::string>();
                if (part.contains("functionCall")) calls.push_back(part["functionCall"]["name"]);
            }
        }
        EXPECT_EQ(text, "Guten Tag");
        EXPECT_EQ(calls, std::vector<std::string>{"get_time"});
        EXPECT_EQ(fake.lastRequest().queryValue("alt"), "sse");

        fake.enqueue(gemini::generatePath("m"), gemini::errorResponse(503, "The model is overloaded.", "UNAVAILABLE"));
        auto r = await(client.send(HttpRequest::postJson(QUrl(fake.url(gemini::generatePath("m"))), Json::object())));
        EXPECT_EQ(r.status, 503);
        EXPECT_EQ(r.json()["error"]["status"], "UNAVAILABLE");
    }
}
