/*
 * Checks how ContextCompressor divides a conversation into messages it archives and messages it
 * keeps. Each compressing test declares a ScriptedModel, queues a turn if a summary is expected,
 * awaits compress, then looks at the returned list, the store and the recorded model calls. When
 * something is archived, the result starts with one summary message followed by the kept messages.
 * The split depends on where the last user message stands, on how many recent messages are kept
 * and on not cutting into a run of tool calls.
 */
#include "mcp_core/context/context_compressor.h"
#include "mcp_core/memory/episodic_memory.h"

#include "tests/mcp_core/agents/agent_fixtures.h"
#include "tests/support/coro.h"

#include <gtest/gtest.h>

using namespace mcp_core;
using agent_test::ScriptedModel;
using agent_test::Turn;

namespace {

// The counter is static, so every message built here gets a new id for the whole test run and
// comparing ids is enough to identify messages. The timestamp is fixed to keep the data
// repeatable.
ChatMessage msg(ChatRole role, const QString& content, MessageType type = MessageType::text) {
    static int n = 0;
    return ChatMessage(QStringLiteral("m%1").arg(++n), content, role, DateTime::fromMillisSinceEpoch(0), type);
}

// The content is a null string, so only the tool name and arguments carry information. The
// fallback summary test relies on this to get a message with no text to quote.
ChatMessage toolCall(const QString& name) {
    return msg(ChatRole::assistant, QString(), MessageType::toolCall)
        .withToolName(name)
        .withToolArguments(Json::object());
}

// The text is stored twice, as message content and as tool result. Tests that need the two to
// differ replace the content with withContent.
ChatMessage toolResult(const QString& name, const QString& text) {
    return msg(ChatRole::tool, text, MessageType::toolResponse)
        .withToolName(name)
        .withToolResult(MCPToolResult::text(text));
}

// The store must be declared before the compressor, because members are initialised in declaration
// order and the compressor is built from it. Sharing the pointer lets a test read what was
// archived.
struct Compression {
    std::shared_ptr<EpisodicMemoryStore> store = std::make_shared<EpisodicMemoryStore>();
    ContextCompressor compressor{store};

    CompressionResult run(const std::vector<ChatMessage>& messages) {
        return test_support::await(compressor.compress(ScriptedModel::config(), messages));
    }
};

// Passing from = 1 skips the summary at the front of a result, whose id the test has no way to
// know beforehand.
std::vector<QString> ids(const std::vector<ChatMessage>& messages, size_t from = 0) {
    std::vector<QString> out;
    for (size_t i = from; i < messages.size(); ++i) out.push_back(messages[i].id());
    return out;
}

TEST(Agent_ContextCompressor, EstimateAndThreshold) {
    const ContextCompressor c(std::make_shared<EpisodicMemoryStore>());
    // content 8 + tool name 4 + 10 + result text 5 = 27 characters -> 7 tokens (rounded up)
    EXPECT_EQ(ContextCompressor::estimateTokens({toolResult("grep", "hello").withContent("12345678")}), 7);
    EXPECT_EQ(ContextCompressor::estimateTokens({}), 0);

    const QString big(16000, QLatin1Char('x'));
    // Size and number of messages must both be sufficient. The first row holds 400000 characters
    // and still stays false because of its four messages.
    struct Row {
        int count;
        int charsEach;
        bool expected;
    } rows[] = {
        {4, 100000, false}, // four messages never compress, whatever their size
        {5, 3200, true},    // 5 x 3200 chars = 4000 tokens exactly
        {5, 3199, false},   // 3998.75 -> 3999 tokens
    };
    for (const auto& r : rows) {
        std::vector<ChatMessage> list;
        for (int i = 0; i < r.count; ++i) list.push_back(msg(ChatRole::user, QString(r.charsEach, QLatin1Char('a'))));
        EXPECT_EQ(c.shouldCompress(list), r.expected) << r.count << " x " << r.charsEach;
    }
}

TEST(Agent_ContextCompressor, ArchivesEverythingBeforeTheLastUserMessage) {
    ScriptedModel model;
    model.then(Turn::text("  - the user greeted\n  "));
    Compression c;
    const std::vector<ChatMessage> input = {msg(ChatRole::assistant, "Welcome"), msg(ChatRole::user, "Second"),
                                            msg(ChatRole::assistant, "Reply"), toolCall("ls"), toolResult("ls", "a b")};
    // These five short messages are far below the 4000-token threshold and are compressed all the
    // same: compress does not apply that threshold, shouldCompress does.
    const auto result = c.run(input);

    ASSERT_EQ(c.store->size(), 1);
    const EpisodicMemoryEntry entry = c.store->entries().front();
    EXPECT_EQ(ids(entry.rawMessages()), ids({input[0]}));
    EXPECT_EQ(entry.startTurnIndex(), 0);
    // The end index equals the number of archived messages. Only "Welcome" stands before the last
    // user message, so it is 1.
    EXPECT_EQ(entry.endTurnIndex(), 1);
    // The scripted answer has spaces and a line break around it, which must be trimmed before the
    // summary is stored.
    EXPECT_EQ(entry.summary(), QString("- the user greeted"));
    // The id differs between runs, so only its form is checked; the expected summary text below is
    // then built from the actual id.
    EXPECT_TRUE(QRegularExpression("^mem_[0-9a-f]{8}$").match(entry.archiveId()).hasMatch())
        << entry.archiveId().toStdString();

    ASSERT_EQ(result.messages.size(), 5u);
    const ChatMessage& summary = result.messages[0];
    EXPECT_EQ(summary.role(), ChatRole::system);
    EXPECT_EQ(summary.type(), MessageType::log);
    EXPECT_EQ(summary.content(),
              "[Prior Conversation Summary] (Archive ID: " + entry.archiveId() +
                  "):\n- the user greeted\n\n(Tip: If verbatim details, code snippets, or parameters from earlier "
                  "turns are needed, use retrieve_memory tool with archiveId: \"" +
                  entry.archiveId() + "\" or a search query.)");
    EXPECT_EQ(ids(result.messages, 1), ids(input, 1));

    // The summarizer got one user message holding the instruction and the transcript, no tools.
    ASSERT_EQ(model.calls.size(), 1u);
    const auto& call = model.calls[0];
    EXPECT_EQ(call.systemPrompt, ContextCompressor::kSummarizerPrompt);
    EXPECT_TRUE(call.tools.empty());
    ASSERT_EQ(call.messages.size(), 1u);
    EXPECT_EQ(call.messages[0].role(), ChatRole::user);
    EXPECT_EQ(call.messages[0].content(), ContextCompressor::kSummaryInstruction + "\n\n[ASSISTANT]: Welcome\n");
}

// The only user message is at index 0 with nothing before it, so the split has to fall inside the
// turn. That message is kept as the head, and the tail must not begin with a tool result cut off
// from its call.
TEST(Agent_ContextCompressor, OneLongTurnKeepsHeadAndATailThatStartsOutsideAToolRun) {
    ScriptedModel model;
    model.then(Turn::text("summary"));
    Compression c;
    // 0 user, 1..4 assistant text, 5 call, 6 result, 7 call, 8 result, 9 assistant
    std::vector<ChatMessage> input = {msg(ChatRole::user, "Do the thing")};
    for (int i = 1; i <= 4; ++i) input.push_back(msg(ChatRole::assistant, QStringLiteral("step %1").arg(i)));
    input.push_back(toolCall("a"));
    input.push_back(toolResult("a", "ra"));
    input.push_back(toolCall("b"));
    input.push_back(toolResult("b", "rb"));
    input.push_back(msg(ChatRole::assistant, "done"));
    // 10 messages - 4 kept = index 6, a tool result; back over it to the call at 5, then to 4.
    const auto result = c.run(input);
    ASSERT_EQ(c.store->size(), 1);
    // The braces build a vector from a half-open iterator range, so the archive holds messages 1,
    // 2 and 3.
    EXPECT_EQ(ids(c.store->entries()[0].rawMessages()), ids({input.begin() + 1, input.begin() + 4}));
    std::vector<ChatMessage> expected = {input[0]};
    expected.insert(expected.end(), input.begin() + 4, input.end());
    EXPECT_EQ(ids(result.messages, 1), ids(expected));
}

TEST(Agent_ContextCompressor, TooLittleToArchiveLeavesTheListAndTheArchiveAlone) {
    ScriptedModel model;
    Compression c;
    // 7 messages - 4 = 3: only two would be archived.
    std::vector<ChatMessage> input = {msg(ChatRole::user, "go")};
    for (int i = 0; i < 6; ++i) input.push_back(msg(ChatRole::assistant, QStringLiteral("a%1").arg(i)));
    const auto result = c.run(input);
    EXPECT_EQ(result.messages, input);
    EXPECT_EQ(c.store->size(), 0);
    // The decision is made before the model is asked, so a refused split costs no request.
    EXPECT_TRUE(model.calls.empty());

    // No user message at all follows the same rule.
    const std::vector<ChatMessage> noUser(5, msg(ChatRole::assistant, "x"));
    EXPECT_EQ(c.run(noUser).messages, noUser);
}

TEST(Agent_ContextCompressor, RefusesSettingsThatCannotSplitAConversation) {
    EXPECT_THROW(ContextCompressor(nullptr), std::invalid_argument);
    EXPECT_THROW(ContextCompressor(std::make_shared<EpisodicMemoryStore>(), 4000, -1), std::invalid_argument);

    // Keeping nothing archives everything after the head.
    ScriptedModel model;
    auto store = std::make_shared<EpisodicMemoryStore>();
    // The third argument is the number of newest messages to keep. Zero is valid; only negative
    // values are rejected.
    ContextCompressor keepNone(store, 4000, 0);
    std::vector<ChatMessage> input = {msg(ChatRole::user, "go")};
    for (int i = 0; i < 5; ++i) input.push_back(msg(ChatRole::assistant, QStringLiteral("a%1").arg(i)));
    const auto result = test_support::await(keepNone.compress(ScriptedModel::config(), input));
    // What remains is the summary and the user message at the head; the five assistant messages
    // went into the archive.
    ASSERT_EQ(result.messages.size(), 2u);
    EXPECT_EQ(result.messages[1].id(), input[0].id());
    ASSERT_EQ(store->size(), 1);
    EXPECT_EQ(store->entries().front().endTurnIndex(), 5);
}

// Exactly 400 characters pass unchanged, while 401 are cut to 400 and marked. The second case
// shortens the content to "c" so that the cut shows on the result line alone.
TEST(Agent_ContextCompressor, TranscriptCutsToolResultsAfter400Characters) {
    const QString exact(400, QLatin1Char('e'));
    const QString longer = QString(400, QLatin1Char('l')) + QLatin1Char('X');
    EXPECT_EQ(ContextCompressor::transcript({toolResult("t", exact)}),
              "[TOOL]: " + exact + "\n[TOOL CALLED: t]\n[TOOL RESULT]: " + exact + "\n");
    EXPECT_EQ(ContextCompressor::transcript({toolResult("t", longer).withContent("c")}),
              "[TOOL]: c\n[TOOL CALLED: t]\n[TOOL RESULT]: " + QString(400, QLatin1Char('l')) + "...[truncated]\n");
}

TEST(Agent_ContextCompressor, FallsBackToLinesOfTheArchiveWhenTheModelFailsOrIsSlow) {
    std::vector<ChatMessage> input;
    input.push_back(msg(ChatRole::user, QString(81, QLatin1Char('u'))));
    input.push_back(msg(ChatRole::assistant, "line one\nline two"));
    input.push_back(toolCall("skipped-empty"));
    for (int i = 3; i <= 7; ++i) input.push_back(msg(ChatRole::assistant, QStringLiteral("m%1").arg(i)));
    input.push_back(msg(ChatRole::user, "latest"));
    // The 81 characters are cut to 80 plus dots, the line break becomes a space and the tool call
    // without text gives no line. m6 and m7 are archived too but are not quoted.
    const QString expected = "- user: " + QString(80, QLatin1Char('u')) +
                             "...\n- assistant: line one line two\n- assistant: m3\n- assistant: m4\n- assistant: m5";

    {
        ScriptedModel model;
        // The scripted turn fails with an error. compress must absorb it and still archive the
        // messages, as run is expected to return normally.
        model.then(Turn{LLMResponse(), {}, true, std::nullopt, QStringLiteral("model unreachable")});
        Compression c;
        c.run(input);
        ASSERT_EQ(c.store->size(), 1);
        EXPECT_EQ(c.store->entries()[0].summary(), expected);
        EXPECT_EQ(c.store->entries()[0].endTurnIndex(), 8);
    }
    {
        // The timeout is static and shared by all compressors, so it is saved here and put back
        // after the run. The short value keeps the hanging turn from holding up the test.
        const auto saved = ContextCompressor::summaryTimeout;
        ContextCompressor::summaryTimeout = std::chrono::milliseconds(100);
        ScriptedModel model;
        Turn hang;
        hang.hang = true;
        model.then(hang);
        Compression c;
        const auto result = c.run(input);
        // Restored before the assertions, because a failing ASSERT_EQ returns from the test at
        // once and would leave the short timeout in place for later tests.
        ContextCompressor::summaryTimeout = saved;
        ASSERT_EQ(c.store->size(), 1);
        EXPECT_EQ(c.store->entries()[0].summary(), expected);
        EXPECT_EQ(result.messages.size(), 2u); // summary and the last user message
    }
}

} // namespace
