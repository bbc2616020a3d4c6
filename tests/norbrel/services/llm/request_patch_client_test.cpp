// The request patch client: proxy headers, the Mistral request rewrite and
// the repair of whole and streamed chat answers, against the loopback server.
#include "tests/norbrel/services/llm/openai_fixtures.h"

#include "norbrel/services/llm/request_patch_client.h"

#include "norbrel_api/services/api_exception.h"
#include "tests/support/error_of.h"
#include "tests/support/off_host_net.h"

#include <gtest/gtest.h>

using namespace llm_test;
using mcp_core::HttpRequest;
using norbrel::_MistralPatchClient;
using test_support::FakeResponse;

using test_support::errorOf;

namespace {

// Runs the patch client against a loopback fake provider and checks both directions: what the
// server received and what the caller gets back. Going out, the client adds proxy headers, guards
// the key by host and transport, and rewrites chat bodies when the Mistral flag is set. Coming
// back, it repairs chat answers whichever way that flag stands, either as a whole or line by line
// for a stream. Tests queue a fake answer first, then send, then read the last request the fake
// saw. The pure rewrite and line repair functions are also tested directly through tables.
struct PatchClientTest : ::testing::Test {
    test_support::FakeLlmProvider provider;

    // The OpenAI address given here is only reported in a header; requests go to whatever URL a
    // test uses. The last argument names where the key may go and defaults to the fake server, so
    // a test must override it or change the request's host to see the key held back.
    std::shared_ptr<_MistralPatchClient> patch(bool mistral, std::optional<QString> key = QString("sk-user"),
                                               std::optional<QString> keyHost = std::nullopt) {
        return std::make_shared<_MistralPatchClient>(mcp_core::HttpClient(), QString("openai"),
                                                     QString("https://api.openai.com/v1"), std::move(key), mistral,
                                                     QUrl(keyHost.value_or(provider.url("/v1"))));
    }
    // The body as the patch client hands it on.
    QByteArray exchange(_MistralPatchClient& client, HttpRequest request) {
        // Sending and reading are awaited separately, and an error from either step leaves this
        // helper, which the tests using errorOf rely on.
        auto response = await(client.send(std::move(request)));
        return await(response.readAll());
    }
};

Json sanitized(const Json& body) { return _MistralPatchClient::_sanitizeMistralChatRequest(body); }

} // namespace

using Llm_RequestPatchClient = PatchClientTest;

// Covers the two message rewrites: flattening image parts of user messages, and making sure a tool
// result directly follows an assistant message that declares its call.
TEST(Llm_MistralRequest, RewriteTable) {
    struct Case {
        const char* label;
        Json messages;
        Json expected; // null: unchanged
    };
    // The assistant message expected to be inserted before an undeclared tool result. The real
    // tool name is not known at that point, so a fixed name and empty arguments stand in.
    const Json declare2 = Json::parse(
        R"({"role":"assistant","content":null,"tool_calls":[{"id":"c2","type":"function","function":{"name":"unknown_tool","arguments":"{}"}}]})");
    // Declares two calls, the second with spaces around its id. The inserted declaration uses the
    // trimmed id "c2", while the tool message itself keeps " c2 " as it came.
    const Json assistant12 = Json::parse(
        R"({"role":"assistant","tool_calls":[{"id":"c1","type":"function"},{"id":" c2 ","type":"function"}]})");
    // Only the message directly before a tool result is looked at. In the row with two results, c2
    // was declared two messages earlier, but its direct neighbour is the result for c1, so a
    // declaration is inserted. A blank or missing id gives nothing to declare, so those messages
    // stay as they are.
    const std::vector<Case> cases = {
        {"image part becomes a plain URL",
         Json::parse(
             R"([{"role":"user","content":[{"type":"text","text":"see"},{"type":"image_url","image_url":{"url":"data:image/png;base64,AA","detail":"low"}}]}])"),
         Json::parse(
             R"([{"role":"user","content":[{"type":"text","text":"see"},{"type":"image_url","image_url":"data:image/png;base64,AA"}]}])")},
        {"an image URL that is not a text stays a map",
         Json::parse(R"([{"role":"user","content":[{"type":"image_url","image_url":{"url":{"x":1}}}]}])"), nullptr},
        {"image parts of other roles stay",
         Json::parse(R"([{"role":"assistant","content":[{"type":"image_url","image_url":{"url":"u"}}]}])"), nullptr},
        {"tool right after the assistant that declares it",
         Json::array({assistant12, Json::parse(R"({"role":"tool","tool_call_id":"c1","content":"r1"})")}), nullptr},
        {"a second tool message follows a tool message: declared again",
         Json::array({assistant12, Json::parse(R"({"role":"tool","tool_call_id":"c1","content":"r1"})"),
                      Json::parse(R"({"role":"tool","tool_call_id":" c2 ","content":"r2"})")}),
         Json::array({assistant12, Json::parse(R"({"role":"tool","tool_call_id":"c1","content":"r1"})"), declare2,
                      Json::parse(R"({"role":"tool","tool_call_id":" c2 ","content":"r2"})")})},
        {"tool after a user message",
         Json::parse(R"([{"role":"user","content":"hi"},{"role":"tool","tool_call_id":"c2","content":"r"}])"),
         Json::array({Json::parse(R"({"role":"user","content":"hi"})"), declare2,
                      Json::parse(R"({"role":"tool","tool_call_id":"c2","content":"r"})")})},
        {"tool as the first message", Json::parse(R"([{"role":"tool","tool_call_id":"c2","content":"r"}])"),
         Json::array({declare2, Json::parse(R"({"role":"tool","tool_call_id":"c2","content":"r"})")})},
        {"empty tool_call_id",
         Json::parse(R"([{"role":"user","content":"hi"},{"role":"tool","tool_call_id":"  ","content":"r"}])"), nullptr},
        {"absent tool_call_id", Json::parse(R"([{"role":"user","content":"hi"},{"role":"tool","content":"r"}])"),
         nullptr},
        {"elements that are not maps are carried over", Json::parse(R"([1,"two",{"role":"user","content":"x"}])"),
         nullptr},
    };
    for (const auto& c : cases) {
        Json body = {{"model", "mistral-small"}, {"messages", c.messages}, {"temperature", 0.2}};
        const Json out = sanitized(body);
        EXPECT_EQ(out["messages"], c.expected.is_null() ? c.messages : c.expected) << c.label;
        // The other keys must survive in their original order, not just be present.
        EXPECT_EQ(keysOf(out), (std::vector<std::string>{"model", "messages", "temperature"})) << c.label;
    }
    // A messages value that is not a list leaves the whole body as it was.
    const Json noList = {{"model", "m"}, {"messages", "not a list"}};
    EXPECT_EQ(sanitized(noList), noList);
}

TEST_F(Llm_RequestPatchClient, ProxyHeadersOnEveryRequestAndTheKeyOnlyForTheConfiguredHost) {
    // The content here is a list of text parts, which the repair would join into one string in a
    // chat answer. Getting the same bytes back shows that the path decides whether a body is
    // touched.
    const QByteArray models = R"({"data":[{"id":"m","content":[{"type":"text","text":"x"}]}]})";
    provider.enqueue("/v1/models", FakeResponse::json(Json::parse(models.toStdString())));
    auto client = patch(true);
    EXPECT_EQ(exchange(*client, HttpRequest::get(QUrl(provider.url("/v1/models")))), models)
        << "a model list is neither rewritten nor repaired";
    auto seen = provider.lastRequest();
    EXPECT_EQ(seen.header("X-Llm-Provider"), "openai");
    EXPECT_EQ(seen.header("X-Llm-Base-Url"), "https://api.openai.com/v1");
    EXPECT_EQ(seen.header("X-Llm-Api-Key"), "sk-user");

    // The same server under another host name is not where the key was meant to go.
    QString elsewhere = provider.url("/v1/models");
    // Only the host name changes; the port stays, so the same fake answers. The key rule therefore
    // goes by the name in the URL, not by the machine it leads to.
    elsewhere.replace("127.0.0.1", "localhost");
    provider.enqueue("/v1/models", FakeResponse::json(Json::object()));
    // A header the caller set itself passes through. The request after the next one has no such
    // header and so shows that nothing is added.
    exchange(*client, HttpRequest::get(QUrl(elsewhere)).withHeader("X-Llm-Api-Key", "forged"));
    seen = provider.lastRequest();
    EXPECT_EQ(seen.header("X-Llm-Provider"), "openai");
    EXPECT_EQ(seen.header("X-Llm-Api-Key"), "forged") << "the patch client adds no key there";
    provider.enqueue("/v1/models", FakeResponse::json(Json::object()));
    exchange(*patch(false, QString("sk-user")), HttpRequest::get(QUrl(elsewhere)));
    EXPECT_TRUE(provider.lastRequest().header("X-Llm-Api-Key").isEmpty());

    // Empty targets send no header at all; a target replaces a header of the same name.
    auto empty = std::make_shared<_MistralPatchClient>(mcp_core::HttpClient(), QString(""), std::nullopt, QString(""),
                                                       false, QUrl(provider.url("/v1")));
    // An empty string and an absent value are treated alike for these headers.
    provider.enqueue("/v1/models", FakeResponse::json(Json::object()));
    exchange(*empty, HttpRequest::get(QUrl(provider.url("/v1/models"))));
    seen = provider.lastRequest();
    EXPECT_TRUE(seen.header("X-Llm-Provider").isEmpty());
    EXPECT_TRUE(seen.header("X-Llm-Base-Url").isEmpty());
    EXPECT_TRUE(seen.header("X-Llm-Api-Key").isEmpty());
    provider.enqueue("/v1/models", FakeResponse::json(Json::object()));
    // The caller's "old" must be overwritten, as the proxy would otherwise be told the wrong
    // provider.
    exchange(*client, HttpRequest::get(QUrl(provider.url("/v1/models"))).withHeader("X-Llm-Provider", "old"));
    EXPECT_EQ(provider.lastRequest().header("X-Llm-Provider"), "openai");
}

// The task server's proxy over plain http on another computer never learns
// the key: the request that would carry it is refused before it is sent. The
// net catches on loopback whatever would have left for 203.0.113.5.
TEST_F(Llm_RequestPatchClient, TheKeyGoesToTheProxyOnlyOverHttpsOrOnThisComputer) {
    // A distinctive value that can be searched for in everything the net caught.
    const QString canary = QStringLiteral("sk-test-CANARY-7731");
    // Held by pointer so that it can be dropped before the last part of the test.
    auto net = std::make_unique<test_support::OffHostNet>();
    // The key host is the same base as the request, so the host rule is met and only the transport
    // can stop the key.
    const auto proxyAt = [&](const QString& base, std::optional<QString> key) {
        return std::make_shared<_MistralPatchClient>(mcp_core::HttpClient(), QString("openai"), std::nullopt,
                                                     std::move(key), false, QUrl(base + "/api/v1/llm"));
    };
    const QString plain = QStringLiteral("http://203.0.113.5:8000");
    const std::string refused =
        errorOf([&] { exchange(*proxyAt(plain, canary), HttpRequest::get(QUrl(plain + "/api/v1/llm/models"))); });
    EXPECT_EQ(refused, "Not sent: keys, passwords and tokens go to a task server only over https or on this computer");
    // A count of zero proves that the refusal came before anything was sent, not after a failed
    // exchange.
    EXPECT_EQ(net->http().requestCount(), 0);

    // Without a key of the task's own the request goes, naming the provider.
    exchange(*proxyAt(plain, std::nullopt), HttpRequest::get(QUrl(plain + "/api/v1/llm/models")));
    ASSERT_EQ(net->http().requestCount(), 1);
    EXPECT_EQ(net->http().lastRequest().header("X-Llm-Provider"), "openai");

    // Over https it is sent, inside the tunnel the net cannot read.
    const QString secure = QStringLiteral("https://203.0.113.5:8000");
    const std::string tunnel =
        errorOf([&] { exchange(*proxyAt(secure, canary), HttpRequest::get(QUrl(secure + "/api/v1/llm/models"))); });
    // This exchange fails as well, but with a different error. The CONNECT seen by the net shows
    // that the client got past the key check and tried to open the tunnel.
    EXPECT_NE(tunnel, refused);
    EXPECT_EQ(net->http().lastRequest().method, "CONNECT");
    // The key must not appear in the CONNECT request either, since that part travels outside the
    // encryption.
    EXPECT_EQ(net->requestsHolding(canary.toUtf8()), 0);
    // Ends the interception, so that the last request goes straight to the loopback provider.
    net.reset();

    // On this computer plain http is fine.
    provider.enqueue("/v1/models", FakeResponse::json(Json::object()));
    exchange(*patch(false, canary), HttpRequest::get(QUrl(provider.url("/v1/models"))));
    EXPECT_EQ(provider.lastRequest().header("X-Llm-Api-Key"), canary.toUtf8());
}

TEST_F(Llm_RequestPatchClient, ChatRequestsAreRewrittenOnlyForMistralAnswersAlways) {
    const Json body = Json::parse(
        R"({"model":"m","messages":[{"role":"user","content":[{"type":"text","text":"see"},{"type":"image_url","image_url":{"url":"data:x"}}]}],"temperature":0.2})");
    // An answer with each defect at once: content as a list of parts, a tool call without a type,
    // and token details holding null or a fraction.
    const Json answer = Json::parse(
        R"({"id":"c","choices":[{"index":0,"message":{"role":"assistant","content":[{"type":"text","text":"Hel"},{"type":"text","text":"lo"}],)"
        R"("tool_calls":[{"id":"t1","function":{"name":"f","arguments":"{}"}}]},"finish_reason":"stop"}],)"
        R"("usage":{"prompt_tokens":1,"completion_tokens":2,"total_tokens":3,"prompt_tokens_details":{"cached_tokens":null,"audio_tokens":0},)"
        R"("completion_tokens_details":{"reasoning_tokens":1.5,"accepted_prediction_tokens":2}}})");
    // "Hel" and "lo" are joined into "Hello", and the missing type is added at the end of the tool
    // call. Of the token details only whole numbers remain: null and 1.5 are removed, while 0 and
    // 2 stay. The comparison is on text, so key order counts too.
    const std::string repaired =
        R"({"id":"c","choices":[{"index":0,"message":{"role":"assistant","content":"Hello",)"
        R"("tool_calls":[{"id":"t1","function":{"name":"f","arguments":"{}"},"type":"function"}]},"finish_reason":"stop"}],)"
        R"("usage":{"prompt_tokens":1,"completion_tokens":2,"total_tokens":3,"prompt_tokens_details":{"audio_tokens":0},)"
        R"("completion_tokens_details":{"accepted_prediction_tokens":2}}})";

    const QByteArray sent = QByteArray::fromStdString(body.dump(2)); // spacing shows whether it was rewritten
    // The answer is expected to be the same in both rounds; only the request body may differ with
    // the flag.
    for (bool mistral : {false, true}) {
        provider.enqueue(FakeResponse::json(answer));
        auto client = patch(mistral);
        auto response = await(
            client->send(HttpRequest::post(QUrl(provider.url("/v1/chat/completions")), sent, "application/json")));
        const QByteArray got = await(response.readAll());
        EXPECT_EQ(got.toStdString(), repaired) << "mistral " << mistral;
        // The repaired body is shorter than the one received, so the length reported to the caller
        // has to be that of the new body.
        EXPECT_EQ(response.contentLength(), got.size());

        const auto request = provider.lastRequest();
        if (!mistral) {
            // The indented spacing would be lost if the body were parsed and written again, so
            // equality proves it was passed through.
            EXPECT_EQ(request.body, sent);
        } else {
            EXPECT_EQ(request.body.toStdString(),
                      R"({"model":"m","messages":[{"role":"user","content":[{"type":"text","text":"see"},)"
                      R"({"type":"image_url","image_url":"data:x"}]}],"temperature":0.2})");
            EXPECT_EQ(request.header("Content-Length"), QByteArray::number(request.body.size()))
                << "no stale length after the rewrite";
        }
        EXPECT_EQ(request.header("X-Llm-Provider"), "openai");
    }

    // Answers that need nothing, and answers that are not JSON, pass as they came.
    auto client = patch(false);
    // The odd spacing has the same purpose here: an answer without defects must come back byte for
    // byte, not as a fresh dump.
    const QByteArray clean = R"({ "choices" : [ {"message": {"content": "ok"}} ] })";
    provider.enqueue(FakeResponse::text(clean, 200, "application/json"));
    EXPECT_EQ(exchange(*client, HttpRequest::postJson(QUrl(provider.url("/v1/chat/completions")), body)), clean);
    // An error status with plain text is handed on for the caller to deal with, and does not raise
    // an error here.
    provider.enqueue(FakeResponse::text("upstream said no", 502));
    EXPECT_EQ(exchange(*client, HttpRequest::postJson(QUrl(provider.url("/v1/chat/completions")), body)),
              "upstream said no");

    // A whole answer that is not UTF-8 fails the call.
    provider.enqueue(FakeResponse::text("{\"x\": \"\xC3\x28\"}", 200, "application/json"));
    EXPECT_NE(errorOf([&] {
                  exchange(*client, HttpRequest::postJson(QUrl(provider.url("/v1/chat/completions")), body));
              }).find("FormatException"),
              std::string::npos);
}

// A line is written again only if it starts with "data: ", holds a JSON map and needs a repair.
// Anything else must come back unchanged, down to its spaces.
TEST(Llm_PatchedStreamLine, RepairTable) {
    // Line endings follow from that rule. A rewritten line that ended in CR LF ends in LF, and one
    // that had no line break gets none. The row with extra spaces around the JSON keeps them
    // because its content is already a plain string. The row with spaces around the colon after
    // "content" shows that the repair does not depend on compact spacing.
    const std::vector<std::pair<QByteArray, QByteArray>> cases = {
        {"data: [DONE]\n", "data: [DONE]\n"},
        {"event: message\n", "event: message\n"},
        {": keep-alive\n", ": keep-alive\n"},
        {"\n", "\n"},
        {"data: \n", "data: \n"},
        {"data:{\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0}]}}]}\n",
         "data:{\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0}]}}]}\n"}, // no space: not a data line here
        {"data: {not json\n", "data: {not json\n"},
        {"data: [1,2]\n", "data: [1,2]\n"},
        {"data:  {\"choices\":[{\"delta\":{\"content\":\"ok\"}}]}  \n",
         "data:  {\"choices\":[{\"delta\":{\"content\":\"ok\"}}]}  \n"},
        {"data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\"{}\"}}]}}]}\r\n",
         "data: "
         "{\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\"{}\"},\"type\":"
         "\"function\"}]}}]}\n"},
        {"data: "
         "{\"choices\":[{\"delta\":{\"content\":[{\"type\":\"text\",\"text\":\"a\"},{\"type\":\"text\",\"text\":\"b\"}]"
         "}}]}",
         "data: {\"choices\":[{\"delta\":{\"content\":\"ab\"}}]}"},
        {"data: {\"choices\":[{\"delta\":{\"content\" : [{\"type\":\"text\",\"text\":\"a\"}]}}]}\n",
         "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n"},
        {"data: {\"choices\":[],\"usage\":{\"prompt_tokens_details\":{\"cached_tokens\":null}}}\n",
         "data: {\"choices\":[],\"usage\":{\"prompt_tokens_details\":{}}}\n"},
    };
    for (const auto& [line, expected] : cases)
        EXPECT_EQ(_MistralPatchClient::_repairStreamLine(line), expected) << line.toStdString();
}

TEST_F(Llm_RequestPatchClient, StreamIsRepairedLineByLineAndCharactersSplitByTheNetworkArriveIntact) {
    // The texts contain two-byte and four-byte characters, so there is something to split. The
    // last chunk is the one that needs a repair, so the earlier ones must pass through exactly.
    const std::vector<Json> chunks = {
        fake::textChunk("Grüße ä"), fake::textChunk(" 😀!"),
        fake::toolCallChunk(0, std::string("t1"), std::string("f"), std::nullopt),
        fake::toolCallChunk(0, std::nullopt, std::nullopt, std::string("{\"x\": \"é\"}")), // lacks "type"
    };
    const auto events = fake::sseEvents(chunks);
    QByteArray original;
    for (const auto& e : events) original += e;
    // The first round cuts inside the listed characters, the second by byte count, so that cuts
    // also fall at places unrelated to characters or lines.
    for (const auto& chunking : {test_support::Chunking::at(offsetsInside(events, {"ä", "😀", "é"}), 10),
                                 test_support::Chunking::bytes(7, 1)}) {
        provider.enqueue(test_support::streamResponse(events, chunking, "text/event-stream"));
        auto client = patch(false);
        auto response =
            await(client->send(HttpRequest::postJson(QUrl(provider.url("/v1/chat/completions")), Json::object())));
        // Collects raw bytes and decodes them only at the end. Decoding each piece here would
        // itself break characters that span two pieces.
        QByteArray out;
        while (auto piece = await(response.next())) out += *piece;
        // U+FFFD is what Qt puts in place of bytes it cannot decode, so its absence shows that no
        // character was damaged.
        EXPECT_FALSE(QString::fromUtf8(out).contains(QChar(0xFFFD)));
        // Only the fragment without a type was rewritten; every other byte is as sent.
        QByteArray expected = original;
        // Leaves off the two bytes that end the event, so the replacement below changes the data
        // line and keeps the event's ending.
        const QByteArray before = events[3].left(events[3].size() - 2);
        Json fixed = chunks[3];
        // Builds the expected line from the same chunk with the type added, which places the new
        // key last, as the repair does.
        fixed["choices"][0]["delta"]["tool_calls"][0]["type"] = "function";
        expected.replace(before, "data: " + QByteArray::fromStdString(fixed.dump()));
        EXPECT_EQ(out, expected);
    }
}
