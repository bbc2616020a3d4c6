/*
 * Exercises the archive of past conversation turns from three sides: direct searches on the store,
 * the retrieval tool that reads it, and the compressor that fills it. The store is held by shared
 * pointer, so entries appended after a tool is built are still visible to that tool. Most tests
 * append entries by hand and check the tool's exact text. The last one lets a scripted model
 * summarize a conversation and then fetches the original turns back through the tool.
 */
#include "mcp_core/context/context_compressor.h"
#include "mcp_core/memory/episodic_memory.h"
#include "mcp_core/tools/tool_arguments.h"

#include "tests/mcp_core/agents/agent_fixtures.h"
#include "tests/mcp_core/tools/tool_fixtures.h"
#include "tests/support/coro.h"

#include <gtest/gtest.h>

using namespace mcp_core;
using agent_test::isToolText;
using agent_test::ScriptedModel;
using agent_test::Turn;

namespace {

const QString kNoMatch = QStringLiteral("No matching episodic memories found in archive.");

// The time is fixed at the epoch, so two messages built from the same arguments have equal JSON;
// the store's JSON test relies on that.
ChatMessage at(const QString& id, const QString& content, ChatRole role, MessageType type = MessageType::text) {
    return ChatMessage(id, content, role, DateTime::fromMillisSinceEpoch(0), type);
}

EpisodicMemoryEntry entry(const QString& id, const QString& summary, std::vector<ChatMessage> raw = {}) {
    const DateTime t = *DateTime::fromFields(2025, 3, 7, 14, 5, 9, 123000);
    // The count is taken before raw is moved. Argument evaluation order is unspecified, so
    // raw.size() inside the constructor call could see an already emptied vector.
    const int n = static_cast<int>(raw.size());
    return EpisodicMemoryEntry(id, 0, n, t, std::move(raw), summary);
}

// The store must be declared before the tool, because members are initialized in declaration order
// and the tool's initializer reads the store.
struct Archive {
    std::shared_ptr<EpisodicMemoryStore> store = std::make_shared<EpisodicMemoryStore>();
    RetrieveMemoryTool tool{store};

    MCPToolResult call(const Json& args) { return test_support::await(tool.execute(args)); }
    QString text(const Json& args) { return call(args).text(); }
};

// Collects the ids from the heading of each archive block, in output order, so a test can check
// selection and order without comparing whole texts. A heading that starts "=== ARCHIVE [mem_3]"
// yields "mem_3".
QStringList archiveIdsIn(const QString& text) {
    QStringList out;
    static const QRegularExpression re(QStringLiteral("=== ARCHIVE \\[([^\\]]+)\\]"));
    for (auto it = re.globalMatch(text); it.hasNext();) out << it.next().captured(1);
    return out;
}

TEST(Agent_EpisodicMemory, SearchIgnoresCaseAndLooksIntoArchivedMessages) {
    EpisodicMemoryStore store;
    store.append(entry("mem_1", "talked about cats"));
    // The searched word appears only in the tool result; the summary and the message content do
    // not contain it.
    store.append(entry("mem_2", "other",
                       {at("t", "", ChatRole::tool, MessageType::toolResponse)
                            .withToolResult(MCPToolResult::text("found needle in haystack"))}));
    store.append(entry("mem_3", "more", {at("c", "", ChatRole::assistant).withToolName("grep_files")}));

    auto idsOf = [](const std::vector<EpisodicMemoryEntry>& list) {
        QStringList out;
        for (const auto& e : list) out << e.archiveId();
        return out;
    };
    // The query is trimmed and compared without case, so "  NEEDLE " finds "found needle in
    // haystack".
    EXPECT_EQ(idsOf(store.search("  NEEDLE ")), QStringList{"mem_2"});
    EXPECT_EQ(idsOf(store.search("CATS")), QStringList{"mem_1"});
    EXPECT_EQ(idsOf(store.search("Grep_")), QStringList{"mem_3"});
    // A query that is blank after trimming matches everything, in the order of appending.
    EXPECT_EQ(idsOf(store.search("   ")), (QStringList{"mem_1", "mem_2", "mem_3"}));
    EXPECT_TRUE(store.search("absent").empty());
    EXPECT_EQ(store.getById("mem_2")->summary(), QString("other"));
    // An id lookup needs the whole id; a shared prefix such as "mem_" finds nothing.
    EXPECT_FALSE(store.getById("mem_").has_value());

    store.clear();
    EXPECT_EQ(store.size(), 0);
}

TEST(Agent_EpisodicMemory, RetrieveSelectsByIdOrBySearch) {
    Archive a;
    // Four entries are one more than the tool returns by default, so the row with no arguments
    // shows the cap of three at work.
    for (int i = 1; i <= 4; ++i)
        a.store->append(entry(QStringLiteral("mem_%1").arg(i), QStringLiteral("summary %1 topic").arg(i)));

    struct Row {
        const char* args;
        QStringList expected; // empty: the no-match text
    } rows[] = {
        {R"({})", {"mem_1", "mem_2", "mem_3"}},                         // the three oldest
        {R"({"archiveId": "mem_3", "query": "summary 1"})", {"mem_3"}}, // the id wins, query unused
        {R"({"archiveId": "mem_9", "query": "summary"})", {}},          // unknown id: query not tried instead
        {R"({"archiveId": "", "query": "summary 4"})", {"mem_4"}},      // an empty id counts as absent
        {R"({"query": "topic", "limit": 2})", {"mem_1", "mem_2"}},
        {R"({"query": "TOPIC", "limit": 10})", {"mem_1", "mem_2", "mem_3", "mem_4"}},
        {R"({"limit": 0})", {}},
        {R"({"query": "nothing like it"})", {}},
    };
    for (const auto& r : rows) {
        const MCPToolResult result = a.call(Json::parse(r.args));
        EXPECT_FALSE(result.isError()) << r.args;
        // Finding nothing is a normal answer, not an error, and a limit of 0 gives the same text
        // even though entries exist.
        if (r.expected.isEmpty()) {
            EXPECT_TRUE(isToolText(result, kNoMatch, false)) << r.args;
        } else EXPECT_EQ(archiveIdsIn(result.text()), r.expected) << r.args;
    }
}

// Bad arguments surface as an exception from the awaited call, not as an error result. Zero is a
// valid limit, so -1 is the first integer refused; 2.5 is refused because a limit must be whole.
TEST(Agent_EpisodicMemory, RetrieveRejectsArgumentsOfTheWrongKindAndNegativeLimits) {
    Archive a;
    a.store->append(entry("mem_1", "s"));
    for (const char* args : {R"({"limit": -1})", R"({"limit": 2.5})", R"({"query": 3})", R"({"archiveId": true})"})
        EXPECT_THROW(a.call(Json::parse(args)), ToolArgumentError) << args;
}

TEST(Agent_EpisodicMemory, RetrieveWritesTheArchiveVerbatim) {
    Archive a;
    // One character longer than the 400 that the compressor passes on to its summarizer, so
    // shortening here would show up.
    const QString longResult = QString(401, QLatin1Char('r'));
    // With microseconds of 123456 all six fractional digits must appear in the heading; a value
    // such as 123000 could not reveal lost digits.
    const DateTime t = *DateTime::fromFields(2025, 3, 7, 14, 5, 9, 123456);
    a.store->append(EpisodicMemoryEntry(
        "mem_abc", 0, 3, t,
        {at("u", "Find it", ChatRole::user),
         at("c", "Calling", ChatRole::assistant, MessageType::toolCall)
             .withToolName("search")
             .withToolArguments(Json::parse(R"({"q": "x y", "n": 2, "deep": {"on": true}, "tags": ["a", "b"]})")),
         at("r", "", ChatRole::tool, MessageType::toolResponse)
             .withToolName("search")
             .withToolResult(MCPToolResult::text(longResult))},
        "- searched"));

    // Arguments are written without JSON quotes, nested values included. The tool response has a
    // tool name but no arguments, so it is rendered as "search({})", and its empty content still
    // leaves a "[TOOL]: " line.
    EXPECT_TRUE(isToolText(a.call(Json{{"archiveId", "mem_abc"}}),
                           "=== ARCHIVE [mem_abc] (2025-03-07 14:05:09.123456) ===\n"
                           "Summary: - searched\n"
                           "--- Verbatim Messages ---\n"
                           "[USER]: Find it\n"
                           "[ASSISTANT]: Calling\n"
                           "[Tool Called: search({q: x y, n: 2, deep: {on: true}, tags: [a, b]})]\n"
                           "[TOOL]: \n"
                           "[Tool Called: search({})]\n"
                           "[Tool Result]: " +
                               longResult,
                           false));
}

TEST(Agent_EpisodicMemory, EntryAndStoreJson) {
    EpisodicMemoryStore store;
    store.append(entry("mem_1", "s", {at("u", "hi", ChatRole::user)}));
    const Json j = store.toJson();
    ASSERT_EQ(j.size(), 1u);
    const Json& e = j["entries"][0];
    // Keys are gathered by iteration because their written order is part of what is checked.
    std::vector<std::string> keys;
    for (auto it = e.begin(); it != e.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"archiveId", "startTurnIndex", "endTurnIndex", "timestamp", "rawMessages",
                                              "summary"}));
    // The entry's 123000 microseconds are whole milliseconds, so three fractional digits are
    // written, with no zone suffix.
    EXPECT_EQ(e["timestamp"], "2025-03-07T14:05:09.123");
    // The helper uses the number of raw messages as the end index, here 1.
    EXPECT_EQ(e["endTurnIndex"], 1);
    EXPECT_EQ(e["rawMessages"][0], at("u", "hi", ChatRole::user).toJson());
}

// The whole path: a compressed conversation's tool output is shortened for the
// summarizer, but retrieve_memory gives it back in full.
TEST(Agent_EpisodicMemory, CompressedTurnsComeBackVerbatim) {
    ScriptedModel model;
    // The single scripted turn is the summarizer's reply; it comes back below as the archive's
    // summary.
    model.then(Turn::text("- listed the files"));
    auto store = std::make_shared<EpisodicMemoryStore>();
    ContextCompressor compressor(store);
    RetrieveMemoryTool tool(store);

    // Character 400 is the "A" and character 401 the "B". A cut after 400 keeps the "A" and drops
    // the "B", so the pair "AB" can occur only where the output is whole.
    const QString output = QString(399, QLatin1Char('f')) + "AB"; // 401 characters
    const std::vector<ChatMessage> conversation = {at("1", "List the files", ChatRole::user),
                                                   at("2", "", ChatRole::assistant, MessageType::toolCall)
                                                       .withToolName("ls")
                                                       .withToolArguments(Json{{"path", "/w"}}),
                                                   at("3", "", ChatRole::tool, MessageType::toolResponse)
                                                       .withToolName("ls")
                                                       .withToolResult(MCPToolResult::text(output)),
                                                   at("4", "Now count them", ChatRole::user)};
    const auto result = test_support::await(compressor.compress(ScriptedModel::config(), conversation));
    // Four messages shrink to two: the first three are folded away and the newest user message
    // survives with its own id.
    ASSERT_EQ(result.messages.size(), 2u);
    EXPECT_EQ(result.messages[1].id(), QString("4"));

    // The first message of the first model request carries the text to be summarized.
    const QString sent = model.calls.at(0).messages.at(0).content();
    EXPECT_TRUE(sent.contains("[TOOL RESULT]: " + output.left(400) + "...[truncated]\n")) << sent.toStdString();
    EXPECT_FALSE(sent.contains("AB"));

    // The lower-case query can match only through the untruncated result, since neither the
    // summary nor the other messages contain "ab".
    const QString archived = test_support::await(tool.execute(Json{{"query", "ab"}})).text();
    EXPECT_TRUE(archived.contains("[Tool Result]: " + output)) << archived.toStdString();
    EXPECT_TRUE(archived.contains("[Tool Called: ls({path: /w})]"));
    EXPECT_TRUE(archived.contains("Summary: - listed the files"));
}

} // namespace
