// Streamed OpenAI-style turns against the scripted provider: assembly of the
// deltas, the one last event, the cut-off and fall-back paths, cancellation.
#include "tests/mcp_core/llm/llm_fixtures.h"

#include "tests/support/fake_llm_provider.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

using namespace llm_test;
using namespace std::chrono_literals;
using test_support::Chunking;
using test_support::FakeLlmProvider;
using test_support::FakeResponse;
namespace openai = test_support::openai;

namespace {

// The conversation used by all the stream tests here, since what varies between them is the
// server's reply and not the question.
const std::vector<ChatMessage> kHello = {msg(ChatRole::user, "hello")};

// Runs each streamed turn against a scripted server that hands out the queued replies in order.
// Where a test queues two, the first answers the streaming request and the second the one-shot
// request made as a fall-back.
class Llm_OpenAiStream : public ::testing::Test {
protected:
    // The two time limits are statics shared by the whole process. Saving them here and restoring
    // them in TearDown lets a test shorten them freely, because GoogleTest runs TearDown even when
    // an ASSERT has left the test body early.
    void SetUp() override {
        savedIdle = LLMService::streamIdleTimeout;
        savedFallback = LLMService::streamFallbackTimeout;
    }
    void TearDown() override {
        LLMService::streamIdleTimeout = savedIdle;
        LLMService::streamFallbackTimeout = savedFallback;
    }
    LlmConfig cfg(QString model = "m1") const { return config(LlmProvider::openaiCompatible, fake.url("/v1"), model); }

    // No test touches this member; it simply exists from before SetUp until after TearDown.
    ConsentGiven consent;
    FakeLlmProvider fake;
    std::chrono::milliseconds savedIdle{};
    std::chrono::milliseconds savedFallback{};
};

// The deltas of call 1 arrive before those of call 0 and are interleaved with text. For index 1
// the pieces {"a": and "ä"} join to {"a":"ä"}. Index 0 gets only an opening brace, which does not
// parse and becomes an empty object. Index 2 has no id and is given one, and index 3 has no name.
// The finished calls stand in order of first arrival, so id1 comes before id0.
TEST_F(Llm_OpenAiStream, DeltasAssembledByIndexAcrossByteCuts) {
    const std::vector<Json> chunks = {
        openai::chunk(Json{{"role", "assistant"}}),
        openai::textChunk("Grü"),
        openai::toolCallChunk(1, std::string("id1"), std::string("second"), std::string("{\"a\":")),
        openai::toolCallChunk(0, std::string("id0"), std::string("first"), std::string("{")),
        openai::toolCallChunk(1, std::nullopt, std::nullopt, std::string("\"ä\"}")),
        openai::textChunk("ße"),
        openai::toolCallChunk(2, std::nullopt, std::string("no_id"), std::string("{}")),
        openai::toolCallChunk(3, std::string("x"), std::nullopt, std::string("{}")),
        openai::usageChunk({1, 2, 3}),
    };
    // One byte per piece splits ü and ß as well as the event lines, so decoding too early would
    // damage the text.
    fake.enqueue(openai::streamResponse(chunks, Chunking::bytes(1)));
    // The model name is blank, and the request body below shows the default that replaces it.
    const auto got =
        collectNow(LLMService::generateStream(cfg("  "), kHello, "", {MCPTool("first"), MCPTool("second")}));
    ASSERT_FALSE(got.error) << got.error->toStdString();
    // Two text events and the last one. The role, tool-call and usage deltas produce no events of
    // their own.
    ASSERT_EQ(got.chunks.size(), 3u);
    EXPECT_EQ(got.chunks[0].content(), "Grü");
    EXPECT_EQ(got.chunks[1].content(), "ße");
    EXPECT_FALSE(got.chunks[0].response());
    EXPECT_EQ(got.doneCount(), 1);
    const LLMStreamChunk& last = got.last();
    EXPECT_TRUE(last.isDone());
    EXPECT_EQ(last.content(), "");
    EXPECT_FALSE(last.error());
    const LLMResponse& r = *last.response();
    EXPECT_EQ(r.content(), "Grüße");
    EXPECT_FALSE(r.usage()) << "a stream reports no usage";
    ASSERT_EQ(r.toolCalls().size(), 3u) << "the call without a name is dropped";
    EXPECT_EQ(r.toolCalls()[0], LLMToolCall("id1", "second", Json{{"a", "ä"}}));
    EXPECT_EQ(r.toolCalls()[1], LLMToolCall("id0", "first", Json::object()));
    EXPECT_EQ(r.toolCalls()[2].name(), "no_id");
    EXPECT_EQ(maskUuids(r.toolCalls()[2].id().toStdString()), "call_no_id_<uuid>");

    // The empty system prompt adds no message, and both tools go out with an empty object schema.
    EXPECT_EQ(
        fake.lastBody().toStdString(),
        R"({"model":"gpt-4o-mini","messages":[{"role":"user","content":"hello"}],"temperature":0.2,"tools":[)"
        R"({"type":"function","function":{"name":"first","description":"","parameters":{"type":"object","properties":{}},"strict":false}},)"
        R"({"type":"function","function":{"name":"second","description":"","parameters":{"type":"object","properties":{}},"strict":false}}],)"
        R"("stream":true})");
}

// A tool is passed in, but with native tool calls switched off it must not reach the request.
TEST_F(Llm_OpenAiStream, NoToolsWithoutNativeToolCalls) {
    fake.enqueue(openai::streamResponse({openai::textChunk("hi")}));
    const LlmConfig c = withFields(cfg(), [](LlmConfig::Fields& f) {
        f.useNativeToolCall = false;
        f.maxTokens = 5;
    });
    const auto got = collectNow(LLMService::generateStream(c, kHello, "sys", {MCPTool("t")}));
    EXPECT_EQ(got.fragments(), "hi");
    const Json sent = fake.lastJson();
    EXPECT_FALSE(sent.contains("tools"));
    EXPECT_EQ(sent["max_tokens"], 5);
    EXPECT_EQ(sent["messages"][0]["content"], "sys");
}

TEST_F(Llm_OpenAiStream, StallAfterTextEndsWithThePartialAnswerMarkedCutOff) {
    // The next piece is due after 5000 ms, so the 300 ms idle limit runs out first. The 3000 ms
    // bound below lies between the two: it leaves room for a slow machine but fails if the stream
    // waited for the late piece.
    LLMService::streamIdleTimeout = 300ms;
    FakeResponse stalled =
        openai::streamResponse({openai::textChunk("partial"),
                                openai::toolCallChunk(0, std::string("c"), std::string("f"), std::string("{\"a\""))},
                               Chunking::perEvent(), false);
    stalled.pieces.push_back({"data: " + QByteArray::fromStdString(openai::textChunk(" never").dump()) + "\n\n", 5000});
    fake.enqueue(stalled);
    QElapsedTimer t;
    t.start();
    const auto got = collectNow(LLMService::generateStream(cfg(), kHello, "", {}));
    EXPECT_LT(t.elapsed(), 3000);
    // There are two places for an error. This one is set when the stream throws to its reader; the
    // one on the last event marks an answer that was cut off but still delivered.
    EXPECT_FALSE(got.error) << "the consumer gets the answer, not a failure";
    EXPECT_EQ(got.doneCount(), 1);
    const LLMStreamChunk& last = got.last();
    EXPECT_EQ(last.response()->content(), "partial");
    ASSERT_EQ(last.response()->toolCalls().size(), 1u);
    EXPECT_EQ(last.response()->toolCalls()[0].arguments(), Json::object()) << "cut-off arguments are no object";
    ASSERT_TRUE(last.error());
    EXPECT_TRUE(last.error()->startsWith("TimeoutException")) << last.error()->toStdString();
    EXPECT_EQ(fake.requestCount(), 1) << "no fall-back once text arrived";
}

// The same outcome as for a stall, reached through a lost connection. The unfinished event is
// discarded, so the answer holds only the text of the complete one.
TEST_F(Llm_OpenAiStream, FailureAfterTextEndsWithThePartialAnswerMarkedCutOff) {
    FakeResponse dropped = openai::streamResponse({openai::textChunk("half an ")}, Chunking::perEvent(), false);
    dropped.pieces.push_back({"data: {\"choi", 20}); // cut inside the next event
    dropped.dropConnection = true;
    fake.enqueue(dropped);
    const auto got = collectNow(LLMService::generateStream(cfg(), kHello, "", {}));
    EXPECT_FALSE(got.error);
    ASSERT_EQ(got.doneCount(), 1);
    EXPECT_EQ(got.last().response()->content(), "half an ");
    ASSERT_TRUE(got.last().error());
    EXPECT_TRUE(got.last().error()->contains("Connection")) << got.last().error()->toStdString();
}

TEST_F(Llm_OpenAiStream, NothingStreamedFallsBackToOneShot) {
    // A stream that ends normally yet carries neither text nor a call also counts as nothing
    // streamed.
    fake.enqueue(openai::streamResponse({openai::chunk(Json{{"role", "assistant"}}), openai::finishChunk("stop")}));
    openai::Reply reply;
    reply.content = "from one-shot";
    reply.usage = openai::Usage{4, 5, 9};
    fake.enqueue(openai::completionResponse(reply));
    const auto got = collectNow(LLMService::generateStream(cfg(), kHello, "", {}));
    ASSERT_FALSE(got.error);
    // The one-shot text is replayed as a single text event followed by the last event, so a reader
    // handles both paths alike.
    ASSERT_EQ(got.chunks.size(), 2u);
    EXPECT_EQ(got.chunks[0].content(), "from one-shot");
    EXPECT_EQ(got.last().response()->content(), "from one-shot");
    ASSERT_TRUE(got.last().response()->usage()) << "the one-shot response goes out unchanged";
    EXPECT_EQ(got.last().response()->usage()->totalTokens(), 9);
    ASSERT_EQ(fake.requestCount(), 2);
    EXPECT_FALSE(fake.lastJson().contains("stream"));
}

TEST_F(Llm_OpenAiStream, QuietStartFallsBackAndAnEmptyOneShotGivesOnlyTheLastEvent) {
    // The reply starts after 3000 ms, well past this limit, so the stream is given up before any
    // text arrives and the one-shot takes over.
    LLMService::streamIdleTimeout = 200ms;
    FakeResponse late = openai::streamResponse({openai::textChunk("too late")});
    late.delayMs = 3000;
    fake.enqueue(late);
    fake.enqueue(openai::completionResponse({std::string("")}));
    const auto got = collectNow(LLMService::generateStream(cfg(), kHello, "", {}));
    ASSERT_FALSE(got.error);
    // Empty text produces no text event, which leaves just the closing one.
    ASSERT_EQ(got.chunks.size(), 1u);
    EXPECT_TRUE(got.last().isDone());
    EXPECT_EQ(got.last().response()->content(), "");
}

// With both requests refused, the caller sees the 401 of the stream and not the 400 of the
// fall-back.
TEST_F(Llm_OpenAiStream, FailureBeforeAnythingReportsTheStreamingError) {
    fake.enqueue(openai::errorResponse(401, "stream refused", "auth"));
    fake.enqueue(openai::errorResponse(400, "one-shot refused"));
    const auto got = collectNow(LLMService::generateStream(cfg(), kHello, "", {}));
    EXPECT_TRUE(got.chunks.empty());
    ASSERT_TRUE(got.error);
    EXPECT_TRUE(got.error->startsWith("HttpException: HTTP 401")) << got.error->toStdString();
    EXPECT_TRUE(got.error->contains("stream refused"));
    EXPECT_EQ(fake.requestCount(), 2);

    // When the one-shot answers, its answer is the turn.
    fake.enqueue(openai::errorResponse(401, "stream refused", "auth"));
    fake.enqueue(openai::completionResponse({std::string("fine")}));
    const auto recovered = collectNow(LLMService::generateStream(cfg(), kHello, "", {}));
    ASSERT_FALSE(recovered.error);
    EXPECT_EQ(recovered.last().response()->content(), "fine");
}

// Both waits are cut: 200 ms for the silent stream, then 300 ms for the hanging one-shot, about
// half a second in all. The 2500 ms bound stays below the 3000 ms at which the first reply would
// have started.
TEST_F(Llm_OpenAiStream, SlowOneShotFallBackIsCut) {
    LLMService::streamIdleTimeout = 200ms;
    LLMService::streamFallbackTimeout = 300ms;
    FakeResponse late = openai::streamResponse({openai::textChunk("x")});
    late.delayMs = 3000;
    fake.enqueue(late);
    fake.enqueueHang();
    QElapsedTimer t;
    t.start();
    const auto got = collectNow(LLMService::generateStream(cfg(), kHello, "", {}));
    EXPECT_LT(t.elapsed(), 2500);
    ASSERT_TRUE(got.error);
    EXPECT_TRUE(got.error->startsWith("TimeoutException")) << got.error->toStdString();
}

TEST_F(Llm_OpenAiStream, DroppingTheStreamClosesTheConnectionWithoutALastEvent) {
    FakeResponse slow = openai::streamResponse({openai::textChunk("first"), openai::textChunk("second")});
    slow.pieces[1].delayMs = 4000;
    fake.enqueue(slow);
    // Connections are counted relative to this value, so one closed earlier cannot satisfy the
    // wait.
    const int closedBefore = fake.server().closedConnections();
    // The limit of 1 stops reading after the first event, and the stream is dropped while the
    // second piece is still pending.
    const auto got = collectNow(LLMService::generateStream(cfg(), kHello, "", {}), 1);
    ASSERT_EQ(got.chunks.size(), 1u);
    EXPECT_EQ(got.chunks[0].content(), "first");
    // The wait of 2000 ms is shorter than the 4000 ms delay of the second piece, so the close
    // cannot come from the reply having finished normally.
    EXPECT_TRUE(fake.server().waitForClosedConnections(closedBefore + 1, 2000)) << "the transfer was not aborted";
}

TEST_F(Llm_OpenAiStream, CancelWhileWaitingEndsQuietly) {
    FakeResponse slow = openai::streamResponse({openai::textChunk("first"), openai::textChunk("second")});
    slow.pieces[1].delayMs = 10000;
    fake.enqueue(slow);
    CancelToken cancel;
    const int closedBefore = fake.server().closedConnections();
    // Cancelled a moment after the first piece arrived, however long that took
    // on a busy machine: the bound covers only what follows the cancel.
    QElapsedTimer sinceCancel;
    LLMStream stream = LLMService::generateStream(cfg(), kHello, "", {}, cancel);
    // The loop is written out because the cancel has to be triggered from inside the reading. The
    // captures live in the lambda object and not in the coroutine frame, so reading must stay a
    // named variable that outlives the awaited task.
    auto reading = [&]() -> QCoro::Task<Collected> {
        Collected c;
        try {
            auto it = co_await stream.begin();
            while (it != stream.end()) {
                c.chunks.push_back(*it);
                if (c.chunks.size() == 1) {
                    // The timer fires from the event loop while the reader is suspended waiting
                    // for the second piece, 10 seconds away. The size check arms it only once.
                    QTimer::singleShot(200, [&] {
                        cancel.cancel();
                        // Started only after the cancel, so a clock that is still invalid
                        // afterwards means the cancel never ran.
                        sinceCancel.start();
                    });
                }
                // After the cancel this must arrive at the end of the stream; an exception would
                // land in c.error and fail the check below.
                co_await ++it;
            }
        } catch (const std::exception& e) {
            c.error = errorText(e);
        }
        co_return c;
    };
    const Collected got = test_support::await(reading());
    ASSERT_TRUE(sinceCancel.isValid()) << "the stream ended before the cancel";
    // Half of the second piece's delay, so waiting for that piece would break the bound.
    EXPECT_LT(sinceCancel.elapsed(), 5000);
    EXPECT_FALSE(got.error);
    ASSERT_EQ(got.chunks.size(), 1u) << "no last event after a cancel";
    EXPECT_EQ(got.chunks[0].content(), "first");
    EXPECT_TRUE(fake.server().waitForClosedConnections(closedBefore + 1, 10000));
    EXPECT_EQ(fake.requestCount(), 1) << "a cancelled stream makes no fall-back request";
}

} // namespace
