/*
 * Feeds scripted tool calls to a ToolLoopGuard and checks the action, count, message and signature
 * that come back. The guard is stateful: what evaluate returns depends on the calls already made
 * on the same object, so a sequence that must start clean gets a new guard. callFor turns letters
 * into calls and verdicts plays a whole string of them, which lets the main table read as plain
 * text. The other tests pin what makes two calls equal, how much history is kept and the exact
 * wording of the warnings.
 */
#include "mcp_core/agents/tool_loop_guard.h"

#include "mcp_core/utils/json_read.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using mcp_core::Json;
using mcp_core::LoopAction;
using mcp_core::LoopEvaluation;
using mcp_core::ToolLoopGuard;

namespace {

struct Call {
    QString name;
    Json args;
};

// Two distinct calls; each letter of a sequence picks one.
Call callFor(char letter) {
    // Any letter other than 'A' falls through to the second call, so a sequence with a third
    // letter would count it as another B.
    if (letter == 'A') return {"fs_read_file", Json::parse(R"({"path":"a.txt"})")};
    return {"fs_list_dir", Json::parse(R"({"directory":"src","recursive":true})")};
}

// Plays the sequence through one new guard, so counts build up within a string but not between
// rows. "AAA" becomes "allow1 allow2 warn3".
std::string verdicts(const std::string& sequence) {
    ToolLoopGuard guard;
    std::string out;
    for (char c : sequence) {
        const Call call = callFor(c);
        const LoopEvaluation ev = guard.evaluate(call.name, call.args);
        if (!out.empty()) out += ' ';
        out += mcp_core::loopActionName(ev.action).toStdString() + std::to_string(ev.count);
        // A message must be present exactly when the action is not allow. Later tests dereference
        // the message of a warn or block result on the strength of this.
        EXPECT_EQ(ev.message.has_value(), ev.action != LoopAction::allow) << sequence;
    }
    return out;
}

TEST(Agent_ToolLoopGuard, VerdictsForCallSequences) {
    struct Row {
        const char* sequence;
        const char* expected; // one verdict and count per call
    };
    // The count is the length of the current run of equal calls, except in an alternating warning.
    // In "ABABAB" the sixth call has a run of 1, yet it reports 3. "AABABA" shows that the oldest
    // of six entries need not fit the pattern, since the newest five already alternate.
    const Row rows[] = {
        {"AAAAA", "allow1 allow2 warn3 block4 block5"},
        {"AAAAAAA", "allow1 allow2 warn3 block4 block5 block6 block7"},
        // Five entries are not enough for the alternating test.
        {"ABABA", "allow1 allow1 allow1 allow1 allow1"},
        {"ABABAB", "allow1 allow1 allow1 allow1 allow1 warn3"},
        {"ABABABAB", "allow1 allow1 allow1 allow1 allow1 warn3 warn3 warn3"},
        {"AABABA", "allow1 allow2 allow1 allow1 allow1 warn3"},
        // A different call resets the run.
        {"AABAAA", "allow1 allow2 allow1 allow1 allow2 warn3"},
        {"AAAB", "allow1 allow2 warn3 allow1"},
        {"BBBBAAAA", "allow1 allow2 warn3 block4 allow1 allow2 warn3 block4"},
    };
    for (const auto& row : rows) EXPECT_EQ(verdicts(row.sequence), row.expected) << row.sequence;
}

TEST(Agent_ToolLoopGuard, BlockAndRepeatWinOverAlternatingTest) {
    // Six identical calls also satisfy the alternating pattern; the block and
    // the repeat warning are decided first, with their own messages.
    ToolLoopGuard guard;
    std::vector<LoopEvaluation> evs;
    for (int i = 0; i < 6; ++i) evs.push_back(guard.evaluate("x", Json::object()));
    EXPECT_TRUE(evs[2].message->contains("[LOOP WARNING]"));
    EXPECT_EQ(evs[5].action, LoopAction::block);
    // The count is 6, the run length; the alternating warning would have reported 3.
    EXPECT_EQ(evs[5].count, 6);
    EXPECT_TRUE(evs[5].message->contains("[EXECUTION BLOCKED]"));
}

TEST(Agent_ToolLoopGuard, TopLevelKeyOrderDoesNotMatterNestedOrderDoes) {
    {
        ToolLoopGuard guard;
        guard.evaluate("t", Json::parse(R"({"a":1,"b":2})"));
        guard.evaluate("t", Json::parse(R"({"b":2,"a":1})"));
        // The third call warns only if all three gave the same signature, so both key orders must
        // have been treated as one call.
        EXPECT_EQ(guard.evaluate("t", Json::parse(R"({"a":1,"b":2})")).action, LoopAction::warn);
    }
    {
        ToolLoopGuard guard;
        guard.evaluate("t", Json::parse(R"({"o":{"a":1,"b":2}})"));
        // Swapping keys inside "o" gives a new signature and the run restarts at 1. This needs a
        // Json type that keeps keys in parsed order; one that sorts them would make the two calls
        // equal.
        const auto ev = guard.evaluate("t", Json::parse(R"({"o":{"b":2,"a":1}})"));
        EXPECT_EQ(ev.action, LoopAction::allow);
        EXPECT_EQ(ev.count, 1);
    }
    // Same arguments under another tool name are another call.
    ToolLoopGuard guard;
    guard.evaluate("t", Json::object());
    EXPECT_EQ(guard.evaluate("u", Json::object()).count, 1);
}

// Only the keys of an outermost object are sorted. In the first row "a" moves before "b", but "d"
// stays before "c" inside it, and objects within a top-level array keep their order too.
TEST(Agent_ToolLoopGuard, CanonicalJson) {
    struct Row {
        Json value;
        std::string expected;
    };
    const Row rows[] = {
        {Json::parse(R"({"b":1,"a":{"d":1,"c":[2,{"z":0,"y":1}]}})"), R"({"a":{"d":1,"c":[2,{"z":0,"y":1}]},"b":1})"},
        {Json::parse(R"([3,1,{"b":1,"a":2}])"), R"([3,1,{"b":1,"a":2}])"},
        {Json("hi \"there\""), R"("hi \"there\"")"},
        {Json(nullptr), "null"},
        {Json(2.5), "2.5"},
        {Json::object(), "{}"},
        {Json::parse(R"({"k":"größe"})"), "{\"k\":\"größe\"}"},
        // Keys sort by UTF-16 code units: U+1F600 (a surrogate pair starting
        // 0xD83D) comes before U+FF61, although its UTF-8 bytes sort after.
        {Json::parse("{\"\xEF\xBD\xA1\":1,\"\xF0\x9F\x98\x80\":2,\"B\":3,\"a\":4}"),
         "{\"B\":3,\"a\":4,\"\xF0\x9F\x98\x80\":2,\"\xEF\xBD\xA1\":1}"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ToolLoopGuard::_canonicalJson(row.value).toStdString(), row.expected) << row.value.dump();
}

TEST(Agent_ToolLoopGuard, SignatureAndHistoryWindow) {
    ToolLoopGuard guard;
    guard.evaluate("t", Json::parse(R"({"n":0,"m":"x"})"));
    // A signature is the tool name, "::" and the canonical arguments, so "m" comes before "n" here
    // although it was passed second.
    EXPECT_EQ(guard.lastSignature(), QString(R"(t::{"m":"x","n":0})"));
    // With the call above this makes 13 calls. The one with n = 0 drops out, leaving n = 1 to 12,
    // so the window has to be 12 entries long.
    for (int i = 1; i < 13; ++i) guard.evaluate("t", Json{{"n", i}});
    ASSERT_EQ(guard.history().size(), ToolLoopGuard::historyWindow);
    EXPECT_EQ(guard.history().front(), QString(R"(t::{"n":1})"));
    EXPECT_EQ(guard.history().back(), QString(R"(t::{"n":12})"));

    // A list, a text and a missing value still form signatures.
    ToolLoopGuard other;
    other.evaluate("t", Json::parse("[1,2]"));
    EXPECT_EQ(other.lastSignature(), QString("t::[1,2]"));
    other.evaluate("t", Json(nullptr));
    EXPECT_EQ(other.lastSignature(), QString("t::null"));
}

TEST(Agent_ToolLoopGuard, AlternatingTestOnlyLooksAtNewestFive) {
    // C D C D C after seven unrelated calls: the window is full, the pattern
    // needs the newest five only, and the sixth alternating call warns.
    ToolLoopGuard guard;
    // The arguments differ each time so that these calls form no run of their own. Seven of them
    // plus the five below fill the 12-entry window exactly.
    for (int i = 0; i < 7; ++i) guard.evaluate("u", Json{{"i", i}});
    const char* seq = "CDCDC";
    for (const char* p = seq; *p; ++p) {
        const auto ev = guard.evaluate(QString(QChar(*p)), Json::object());
        // p[1] is the terminating zero only at the last letter, so just the final C may warn. One
        // call earlier the newest five are u, C, D, C, D, which do not alternate yet.
        EXPECT_EQ(ev.action, p[1] ? LoopAction::allow : LoopAction::warn) << p;
    }
}

TEST(Agent_ToolLoopGuard, MessageBytes) {
    ToolLoopGuard guard;
    // The quotes inside the name show that it is put into the message as it stands, without
    // escaping.
    const QString name = QStringLiteral("web \"fetch\"");
    std::vector<LoopEvaluation> evs;
    for (int i = 0; i < 4; ++i) evs.push_back(guard.evaluate(name, Json::object()));
    // The comparison is on UTF-8 bytes, so the leading symbol, spacing and punctuation all have to
    // match.
    EXPECT_EQ(evs[2].message->toUtf8().toStdString(),
              "\xE2\x9A\xA0\xEF\xB8\x8F [LOOP WARNING]: You have executed \"web \"fetch\"\" with "
              "identical parameters 3 times consecutively and received the same result. Do NOT "
              "repeat this call. Modify your parameters, switch to a different tool, or provide "
              "your final response.");
    EXPECT_EQ(evs[3].message->toUtf8().toStdString(),
              "\xE2\x9B\x94 [EXECUTION BLOCKED]: Infinite tool loop detected. Tool \"web "
              "\"fetch\"\" was invoked 4 times consecutively with identical parameters without "
              "making progress. Execution halted. Please analyze why this failed and summarize "
              "your answer to the user.");

    ToolLoopGuard alt;
    LoopEvaluation last;
    // Only the sixth result carries a message; the first five are allowed and overwritten in turn.
    for (char c : std::string("ABABAB")) last = alt.evaluate(callFor(c).name, callFor(c).args);
    EXPECT_EQ(last.message->toUtf8().toStdString(),
              "\xE2\x9A\xA0\xEF\xB8\x8F [ALTERNATING LOOP WARNING]: You are alternating between "
              "two repetitive tool calls. Please stop repeating these calls and proceed with an "
              "alternative approach or report to the user.");
}

// toString gives the name with its "LoopAction." prefix, unlike loopActionName, which verdicts
// uses for the bare word.
TEST(Agent_ToolLoopGuard, ActionTextForm) {
    EXPECT_EQ(mcp_core::toString(LoopAction::allow), QString("LoopAction.allow"));
    EXPECT_EQ(mcp_core::toString(LoopAction::warn), QString("LoopAction.warn"));
    EXPECT_EQ(mcp_core::toString(LoopAction::block), QString("LoopAction.block"));
}

} // namespace
