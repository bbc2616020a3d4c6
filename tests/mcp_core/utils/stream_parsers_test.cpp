/*
 * These tests feed byte streams to the SSE, line and NDJSON parsers and check that the results do
 * not depend on where the bytes are cut into pieces. The helpers replay one stream with chosen
 * cuts through a fresh SseParser and reduce its events to comparable values. The parsers carry
 * unfinished input from one feed to the next, and finish hands over what the stream's end leaves
 * open. SSE events come straight back from feed, while NDJSON values are pulled with next, which
 * is also where a bad line throws.
 */
#include "mcp_core/utils/stream_parsers.h"

#include "mcp_core/utils/http_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using mcp_core::HttpError;
using mcp_core::LineSplitter;
using mcp_core::NdjsonParser;
using mcp_core::SseEvent;
using mcp_core::SseParser;

namespace {

// A stream that has every awkward spot: a byte order mark, comments, CRLF and lone CR
// line ends, an event name, two data lines, a two-byte and a four-byte UTF-8 character,
// an id, a field without a colon and the closing marker.
const QByteArray kStream =
    "\xEF\xBB\xBF"
    ": keep-alive\r\n"
    "event: delta\r\n"
    "id: 7\r\n"
    "data: {\"t\":\"\xC3\xA4\"}\r\n"
    "data: zwei \xF0\x9F\x98\x80\r\n"
    "\r\n"
    "data\r"
    "\r"
    "data:  two spaces\n"
    "\n"
    "data: [DONE]\n\n";

// Holds what the event comparisons need from an SseEvent. The retry time is left out, so a test
// about it has to read the events themselves.
struct Seen {
    QString event, data, id;
    bool operator==(const Seen&) const = default;
};

// What kStream must yield. The two data lines of the first event are joined by a newline, and
// "data" without a colon counts as an empty data line, so it still makes an event. Only one space
// after the colon is dropped, which leaves " two spaces". The name "delta" ends with its event,
// but id 7 stays.
std::vector<Seen> expected() {
    return {
        {"delta", QString::fromUtf8("{\"t\":\"\xC3\xA4\"}\nzwei \xF0\x9F\x98\x80"), "7"},
        {"", "", "7"},
        {"", " two spaces", "7"},
        {"", "[DONE]", "7"},
    };
}

// The cuts are offsets from the start of the bytes, in ascending order and no greater than the
// size. For example, {3, 5} feeds bytes 0 to 2, then 3 and 4, then the rest; an empty list feeds
// everything at once.
std::vector<Seen> parseInPieces(const QByteArray& bytes, const std::vector<int>& cuts) {
    SseParser p;
    std::vector<SseEvent> events;
    int from = 0;
    auto take = [&](std::vector<SseEvent> got) { events.insert(events.end(), got.begin(), got.end()); };
    for (int at : cuts) {
        take(p.feed(QByteArrayView(bytes).sliced(from, at - from)));
        from = at;
    }
    take(p.feed(QByteArrayView(bytes).sliced(from)));
    // Must follow the last piece: a final event without its blank line comes out only here.
    take(p.finish());
    std::vector<Seen> out;
    for (const auto& e : events) out.push_back({e.event, e.data, e.id});
    return out;
}

std::string describe(const std::vector<int>& cuts) {
    std::string s = "cuts:";
    for (int c : cuts) s += " " + std::to_string(c);
    return s;
}

} // namespace

TEST(Gateway_SseParser, GivesTheSameEventsWhereverTheBytesAreCut) {
    const auto want = expected();
    const int n = static_cast<int>(kStream.size());
    // The uncut stream goes first, so a failure here points at the field rules and not at the
    // cutting.
    ASSERT_EQ(parseInPieces(kStream, {}), want);
    // Every single cut and every pair of cuts: this covers a cut inside the byte order mark,
    // between CR and LF, inside "ä" and between each byte of the emoji.
    for (int a = 1; a < n; ++a) {
        ASSERT_EQ(parseInPieces(kStream, {a}), want) << describe({a});
        for (int b = a + 1; b < n; ++b) ASSERT_EQ(parseInPieces(kStream, {a, b}), want) << describe({a, b});
    }
    // With one byte per feed, the emoji is spread over four calls, more than a pair of cuts can
    // do.
    std::vector<int> everyByte;
    for (int i = 1; i < n; ++i) everyByte.push_back(i);
    EXPECT_EQ(parseInPieces(kStream, everyByte), want);
}

TEST(Gateway_SseParser, FieldRules) {
    struct Case {
        const char* name;
        QByteArray stream;
        std::vector<Seen> events;
    };
    const std::vector<Case> cases = {
        {"no space after the colon", "data:x\n\n", {{"", "x", ""}}},
        {"comment lines only", ": a\n:b\n\n", {}},
        {"event name without data is dropped and does not leak", "event: a\n\ndata: d\n\n", {{"", "d", ""}}},
        {"unknown fields are ignored", "foo: bar\ndata: d\n\n", {{"", "d", ""}}},
        {"the id stays for later events", "id: 1\ndata: a\n\ndata: b\n\n", {{"", "a", "1"}, {"", "b", "1"}}},
        {"a last event without its blank line is still delivered",
         "data: a\n\ndata: tail",
         {{"", "a", ""}, {"", "tail", ""}}},
        {"a byte order mark inside the stream is data",
         "data: \xEF\xBB\xBFx\n\n",
         {{"", QString::fromUtf8("\xEF\xBB\xBFx"), ""}}},
        {"blank lines between events add nothing", "\n\n\ndata: a\n\n\n\n", {{"", "a", ""}}},
    };
    // Each case gets its own parser, so an id from one cannot reach the next.
    for (const auto& c : cases) EXPECT_EQ(parseInPieces(c.stream, {}), c.events) << c.name;

    SseParser p;
    auto events = p.feed("retry: 1500\ndata: a\n\nretry: soon\ndata: b\n\n");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].retryMs, 1500);
    EXPECT_EQ(events[1].retryMs, 1500) << "a retry that is not a number is ignored";
}

TEST(Gateway_SseParser, EventJsonAndDoneMarker) {
    SseParser p;
    // Feeding broken JSON does not fail. The event is delivered with its text, and only json()
    // throws.
    auto events = p.feed("data: {\"b\":1,\"a\":2}\n\ndata: [DONE]\n\ndata: {broken\n\n");
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].json().dump(), "{\"b\":1,\"a\":2}") << "key order is kept";
    EXPECT_FALSE(events[0].isDone());
    EXPECT_TRUE(events[1].isDone());
    try {
        (void)events[2].json();
        FAIL() << "bad JSON must throw";
    } catch (const HttpError& e) {
        EXPECT_TRUE(e.text().startsWith("FormatException: ")) << e.text().toStdString();
    }
}

TEST(Gateway_LineSplitter, KeepingLineEndsGivesBackTheBytesExactly) {
    const QByteArray bytes = "data: a\r\n\ndata: \xC3\xA4\nno end";
    for (int cut = 0; cut <= bytes.size(); ++cut) {
        // With true, lines keep their ends, so a CR at the end of a piece cannot be given out yet.
        // Cut 8 falls between the CR and LF of the first line, which must still arrive whole as
        // "data: a\r\n".
        LineSplitter s(true);
        QByteArray joined;
        std::vector<QByteArray> lines;
        for (auto& l : s.feed(QByteArrayView(bytes).first(cut))) lines.push_back(l);
        for (auto& l : s.feed(QByteArrayView(bytes).sliced(cut))) lines.push_back(l);
        ASSERT_EQ(lines.size(), 3u) << "cut " << cut;
        for (const auto& l : lines) {
            EXPECT_TRUE(l.endsWith('\n'));
            joined += l;
        }
        EXPECT_EQ(lines[0], "data: a\r\n");
        auto rest = s.finish();
        ASSERT_TRUE(rest.has_value());
        joined += *rest;
        EXPECT_EQ(joined, bytes) << "cut " << cut;
    }
}

TEST(Gateway_LineSplitter, CrLfCutBetweenPiecesEndsOneLine) {
    LineSplitter s;
    // Without kept line ends, the CR completes "one" at once. The LF that opens the next piece
    // belongs to that CR and must not add an empty line.
    auto a = s.feed("one\r");
    auto b = s.feed("\ntwo\r\rthree\n");
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0], "one");
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0], "two");
    EXPECT_EQ(b[1], "") << "two lone CRs are two line ends";
    EXPECT_EQ(b[2], "three");
    EXPECT_FALSE(s.finish().has_value());
}

TEST(Gateway_NdjsonParser, ValuesSurviveAnyCutAndABadLineFailsInPlace) {
    const QByteArray bytes =
        "{\"message\":{\"content\":\"Gr\xC3\xBC\"},\"done\":false}\r\n"
        "\n"
        "{\"message\":{\"content\":\"\xF0\x9F\x98\x80\"},\"done\":false}\n"
        "{\"done\":true}";
    for (int cut = 0; cut <= bytes.size(); ++cut) {
        NdjsonParser p;
        p.feed(QByteArrayView(bytes).first(cut));
        p.feed(QByteArrayView(bytes).sliced(cut));
        p.finish();
        std::vector<mcp_core::Json> values;
        while (auto v = p.next()) values.push_back(*v);
        // Four lines give three values: the blank one is skipped, and the last, which has no line
        // end, needs finish.
        ASSERT_EQ(values.size(), 3u) << "cut " << cut;
        EXPECT_EQ(values[0]["message"]["content"], "Gr\xC3\xBC");
        EXPECT_EQ(values[1]["message"]["content"], "\xF0\x9F\x98\x80");
        EXPECT_EQ(values[2]["done"], true);
    }

    NdjsonParser p;
    p.feed("{\"a\":1}\nnot json\n{\"a\":3}\n");
    EXPECT_EQ((*p.next())["a"], 1);
    // The throw uses up the bad line, so the next call goes on to the value after it.
    EXPECT_THROW((void)p.next(), HttpError);
    EXPECT_EQ((*p.next())["a"], 3);
    EXPECT_FALSE(p.next().has_value());
}
