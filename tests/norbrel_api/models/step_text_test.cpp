// Both step-text pairs (the task model's Step and the agent library's
// SubPromptStep) must read the same texts into the same steps; their writers
// differ only in the line feed after a header whose step text is empty.

#include "mcp_core/models/sub_prompt_step.h"
#include "norbrel_api/models/step.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

using mcp_core::SubPromptStep;
using norbrel_api::Step;

namespace {

// An expected step, neutral between the two step classes. The tools member has three states:
// absent means all tools, an empty list means none, and otherwise the names listed are enabled.
struct S {
    QString text;
    std::optional<QStringList> tools;
    bool stop = false;
};

// These three builders name the three tool states, so the tables below need not spell out nullopt
// and empty lists.
S all(const QString& t, bool stop = false) { return {t, std::nullopt, stop}; }
S none(const QString& t, bool stop = false) { return {t, QStringList{}, stop}; }
S only(const QString& t, QStringList names, bool stop = false) { return {t, std::move(names), stop}; }

// Makes line ends and Unicode separators readable in failure messages. Other blanks, such as a
// no-break space or a byte-order mark, pass through unchanged.
std::string visible(const QString& s) {
    QString out;
    for (QChar c : s) {
        switch (c.unicode()) {
        case u'\n': out += QStringLiteral("\\n"); break;
        case u'\r': out += QStringLiteral("\\r"); break;
        case 0x2028: out += QStringLiteral("<LS>"); break;
        case 0x2029: out += QStringLiteral("<PS>"); break;
        default: out += c;
        }
    }
    return out.toStdString();
}

// Gives a step one comparable text: "b" with tool x and stop becomes {"b" [x](1) stop}. The count
// is needed because names are joined with a bar: the single name "a|b" and the two names "a" and
// "b" both join to a|b, and just the (1) or (2) tells them apart.
std::string describe(const QString& text, const std::optional<QStringList>& tools, bool stop) {
    std::string d = "{\"" + visible(text) + "\" ";
    if (!tools) d += "all";
    else d += "[" + visible(tools->join(u'|')) + "](" + std::to_string(tools->size()) + ")";
    if (stop) d += " stop";
    return d + "}";
}
// Works for both step classes because they share these accessor names. The braces around each step
// keep the number of steps visible in the joined text.
template <class T>
std::string describeSteps(const QList<T>& steps) {
    std::string d;
    for (const auto& s : steps) d += describe(s.text(), s.enabledToolNames(), s.stopAfterToolCall());
    return d;
}
// The overload for expected steps goes through the same describe call, so both sides of a
// comparison are formatted alike.
std::string describeSteps(const std::vector<S>& steps) {
    std::string d;
    for (const auto& s : steps) d += describe(s.text, s.tools, s.stop);
    return d;
}

// Builds the task model's steps from the neutral ones; the function after it does the same for the
// library, so one table can drive both writers.
QList<Step> asSteps(const std::vector<S>& v) {
    QList<Step> out;
    for (const auto& s : v) out.push_back(Step(s.text, s.tools, s.stop));
    return out;
}
QList<SubPromptStep> asSubSteps(const std::vector<S>& v) {
    QList<SubPromptStep> out;
    for (const auto& s : v) out.push_back(SubPromptStep(s.text, s.tools, s.stop));
    return out;
}

struct ReadCase {
    const char* name;
    QString text;
    std::vector<S> steps;
};

// A header is the marker at the very start of a line, then at most one tool tag, then at most one
// stop tag, then the line's end or the text's end. Anything else on the line, even a trailing
// blank, makes it ordinary text. Step texts are trimmed, and a blank stretch before the first
// header gives no step. Text without content still reads as one empty step, not as an empty list.
TEST(Records_StepText, BothReadersGiveTheSameSteps) {
    // Built from code points because these characters cannot be seen in a string literal.
    const QString LS(QChar(0x2028)), PS(QChar(0x2029)), BOM(QChar(0xFEFF));
    const ReadCase cases[] = {
        {"no header, blanks around a word", "  word \n", {all("word")}},
        {"empty text", "", {all("")}},
        {"byte-order mark is trimmed", BOM + "word", {all("word")}},
        {"only the marker", "++#++", {all("")}},
        {"marker with the stop tag", "++#++[SATC]", {all("", true)}},
        {"preamble then legacy digit 0", "intro\n++#++[N0]\ndo it", {all("intro"), none("do it")}},
        {"legacy digit 3 means all tools", "++#++[N3]\nx", {all("x")}},
        {"two digits are text", "a\n++#++[N12]\nb", {all("a\n++#++[N12]\nb")}},
        {"blank before the marker is text", "a\n ++#++\nb", {all("a\n ++#++\nb")}},
        {"blank after the marker is text", "a\n++#++ \nb", {all("a\n++#++ \nb")}},
        {"lower-case tag is text", "a\n++#++[nt:x]\nb", {all("a\n++#++[nt:x]\nb")}},
        {"stop tag before tool tag is text", "a\n++#++[SATC][NT:x]\nb", {all("a\n++#++[SATC][NT:x]\nb")}},
        {"tool tag before stop tag", "a\n++#++[NT:x][SATC]\nb", {all("a"), only("b", {"x"}, true)}},
        {"header lines with CRLF",
         "a\r\n++#++[NT:t1|t2]\r\nb\r\n++#++[SATC]\r\nc\r\n",
         {all("a"), only("b", {"t1", "t2"}), all("c", true)}},
        {"lone CR ends lines", "a\r++#++[N0]\rb", {all("a"), none("b")}},
        {"Unicode line and paragraph separators", "a" + LS + "++#++[SATC]" + PS + "b", {all("a"), all("b", true)}},
        {"empty named tag means no tools", "++#++[NT:]\nb", {none("b")}},
        {"named tag of blanks and bars means no tools", "++#++[NT: | |]\nb", {none("b")}},
        {"names are trimmed, empty pieces dropped", "++#++[NT: a |b||]\nb", {only("b", {"a", "b"})}},
        {"names may span a line break", "++#++[NT:a|\nb]\nc", {only("c", {"a", "b"})}},
        {"']' inside the names makes it text", "x\n++#++[NT:a]b]\nc", {all("x\n++#++[NT:a]b]\nc")}},
        {"blank preamble is dropped", "  \n\n++#++[N5]\nx", {all("x")}},
        {"empty step in the middle is kept", "++#++[NT:a]\n++#++\nb", {only("", {"a"}), all("b")}},
        {"placeholders stay as written",
         "Fetch\n++#++\nSummarise ${tool_result}\n",
         {all("Fetch"), all("Summarise ${tool_result}")}},
        {"marker inside a line is text", "see ++#++ here", {all("see ++#++ here")}},
        {"header at the very end", "a\n++#++[NT:x]", {all("a"), only("", {"x"})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing both readers with one expected text also proves that they agree with each
        // other.
        const std::string expected = describeSteps(c.steps);
        EXPECT_EQ(describeSteps(norbrel_api::parseWorkflowSteps(c.text)), expected);
        EXPECT_EQ(describeSteps(mcp_core::parseSubPromptSteps(c.text)), expected);
    }
}

// One list of steps with the text expected from each writer. The two texts can differ: an empty
// step without tools is "++#++[NT:]" plus a line feed from the task model, and the same without
// the line feed from the library.
struct WriteCase {
    const char* name;
    std::vector<S> steps;
    QString workflowText;    // serializeWorkflowSteps
    QString subPromptText;   // serializeSubPromptSteps
    std::vector<S> readBack; // what either text reads back as
    // What the task model's text reads back as, where it differs.
    std::optional<std::vector<S>> workflowReadBack = std::nullopt;
};

// Writing does not escape tool names, so some lists do not come back as they went in: "a|b"
// returns as two names, and a "]" in a name turns the whole header into text. An empty list is
// written as empty text and returns as one empty step.
TEST(Records_StepText, WritersAndReadBack) {
    const WriteCase cases[] = {
        {"empty list", {}, "", "", {all("")}},
        {"single plain step is written untrimmed", {all("  x  ")}, "  x  ", "  x  ", {all("x")}},
        {"plain step then tools with stop",
         {all("A"), only("B", {"t1", "t2"}, true)},
         "A\n++#++[NT:t1|t2][SATC]\nB",
         "A\n++#++[NT:t1|t2][SATC]\nB",
         {all("A"), only("B", {"t1", "t2"}, true)}},
        {"single step with stop gets its own header",
         {all("A", true)},
         "++#++[SATC]\nA",
         "++#++[SATC]\nA",
         {all("A", true)}},
        {"empty text with a tag: line feed only in the task model writer",
         {none("")},
         "++#++[NT:]\n",
         "++#++[NT:]",
         {none("")}},
        // The task model's writer keeps the step with a header of its own; the
        // library's writer still drops it (its texts are read as before).
        {"empty first plain step: kept only by the task model writer",
         {all(""), only("x", {"a"})},
         "++#++\n\n++#++[NT:a]\nx",
         "++#++[NT:a]\nx",
         {only("x", {"a"})},
         std::vector<S>{all(""), only("x", {"a"})}},
        {"later plain step gets a bare marker",
         {all("A"), all("B")},
         "A\n++#++\nB",
         "A\n++#++\nB",
         {all("A"), all("B")}},
        {"empty step between two",
         {all("A"), none(""), all("B")},
         "A\n++#++[NT:]\n\n++#++\nB",
         "A\n++#++[NT:]\n++#++\nB",
         {all("A"), none(""), all("B")}},
        {"a name with '|' reads back as two",
         {all("A"), only("B", {"a|b"})},
         "A\n++#++[NT:a|b]\nB",
         "A\n++#++[NT:a|b]\nB",
         {all("A"), only("B", {"a", "b"})}},
        {"a name with ']' turns the header into text",
         {all("A"), only("B", {"a]"})},
         "A\n++#++[NT:a]]\nB",
         "A\n++#++[NT:a]]\nB",
         {all("A\n++#++[NT:a]]\nB")}},
        {"a step text holding a header line splits",
         {all("A\n++#++\nB"), none("C")},
         "A\n++#++\nB\n++#++[NT:]\nC",
         "A\n++#++\nB\n++#++[NT:]\nC",
         {all("A"), all("B"), none("C")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString wf = norbrel_api::serializeWorkflowSteps(asSteps(c.steps));
        const QString sp = mcp_core::serializeSubPromptSteps(asSubSteps(c.steps));
        EXPECT_EQ(visible(wf), visible(c.workflowText));
        EXPECT_EQ(visible(sp), visible(c.subPromptText));
        const std::string back = describeSteps(c.readBack);
        // Falls back to the shared expectation unless the case gives its own for the task model's
        // text.
        const std::string wfBack = describeSteps(c.workflowReadBack.value_or(c.readBack));
        EXPECT_EQ(describeSteps(norbrel_api::parseWorkflowSteps(wf)), wfBack);
        // What comes back depends on the text, not on the reader: the library's reader also finds
        // the empty first step when the task model's writer has kept it.
        EXPECT_EQ(describeSteps(mcp_core::parseSubPromptSteps(wf)), wfBack);
        EXPECT_EQ(describeSteps(norbrel_api::parseWorkflowSteps(sp)), back);
        EXPECT_EQ(describeSteps(mcp_core::parseSubPromptSteps(sp)), back);
    }
}

// Read, write, read: a text that nobody edited must come back as the same
// steps, whatever blanks surround a line that looks like a header once its
// step is trimmed. The library's writer has one loss, an empty first step
// with all tools and no stop, which is left out of its comparison; the task
// model's writer keeps that step.
template <class StepT>
QList<StepT> withoutEmptyPlainFirstStep(QList<StepT> steps) {
    // A lone empty step stays, because it is what empty text reads as. With further steps, an
    // empty first one is removed only if it has neither a tool list nor a stop, since a tag would
    // have made the writer give it a header.
    if (steps.size() > 1 && steps.front().text().isEmpty() && steps.front().isAllTools() &&
        !steps.front().stopAfterToolCall())
        steps.removeFirst();
    return steps;
}

// Compares steps with steps, not text with text, because writing may normalise line ends and old
// tags. The first reading is the reference: the second, made from the written text, must describe
// the same steps.
template <class StepT, class Parse, class Serialize>
void expectStableReadWriteRead(const QString& text, Parse parse, Serialize serialize, const char* variant,
                               bool keepsEmptyFirstStep) {
    const QList<StepT> first = parse(text);
    const QString written = serialize(first);
    const QList<StepT> second = parse(written);
    // The message shows the text read and the text written, so a failing generated text can be
    // copied into the table of named cases.
    EXPECT_EQ(describeSteps(second), describeSteps(keepsEmptyFirstStep ? first : withoutEmptyPlainFirstStep(first)))
        << variant << " read " << visible(text) << ", wrote " << visible(written);
}

// The flag is true for the task model, whose writer keeps an empty first step, and false for the
// library, whose loss is taken out of the expected steps.
void expectStableForBoth(const QString& text) {
    expectStableReadWriteRead<Step>(text, norbrel_api::parseWorkflowSteps, norbrel_api::serializeWorkflowSteps,
                                    "task model", true);
    expectStableReadWriteRead<SubPromptStep>(text, mcp_core::parseSubPromptSteps, mcp_core::serializeSubPromptSteps,
                                             "agent library", false);
}

// The risk lies in trimming. In " ++#++\nA" the blank keeps the first line from being a header,
// but the step read from it is "++#++\nA". Written as it stands, that would read back as a header
// followed by the step "A", so the writer has to put a blank back.
TEST(Records_StepText, ReadWriteReadIsStable) {
    const QString NBSP(QChar(0xA0)), ENQ(QChar(0x2000)), HAIR(QChar(0x200A)), BOM(QChar(0xFEFF)), NEL(QChar(0x85)),
        LS(QChar(0x2028)), PS(QChar(0x2029));
    struct Case {
        const char* name;
        QString text;
        std::vector<S> steps; // what the text reads as, before and after writing it
    };
    // The blanks around the marker lines come in many kinds, since the reader trims more than
    // spaces: vertical tab, no-break space, byte-order mark, next line and the U+2000 range are
    // all removed at the edges of a step.
    const Case cases[] = {
        {"blank before a marker that starts the text", " ++#++\nA", {all("++#++\nA")}},
        {"vertical tab after a stop header at the end", "A\n++#++[SATC]\v", {all("A\n++#++[SATC]")}},
        {"a named tag left open before a header",
         "\t++#++[NT:x\n++#++[NT:y]\nB",
         {all("++#++[NT:x"), only("B", {"y"})}},
        {"no-break space after a header that ends a step",
         "++#++[N0]\nA\n++#++[NT:t]" + NBSP + "\n\n++#++\nB",
         {none("A\n++#++[NT:t]"), all("B")}},
        {"byte-order mark before a marker in a later step",
         "A\n++#++[SATC]\n" + BOM + "++#++\nB",
         {all("A"), all("++#++\nB", true)}},
        {"spaces of U+2000 to U+200A around a header line",
         "A\n++#++\n" + ENQ + "++#++[NT:a|b]" + HAIR,
         {all("A"), all("++#++[NT:a|b]")}},
        {"an open tag closed inside a later step",
         "A\n++#++[NT:" + LS + "++#++\n++#++[NT:a]" + NEL,
         {all("A\n++#++[NT:"), all("++#++[NT:a]")}},
        {"CRLF and CR line ends with blanks",
         "\r\n ++#++[N0]\r\n++#++[SATC]\rX\r\n++#++ \r\nY\t",
         {all("++#++[N0]"), all("X\r\n++#++ \r\nY", true)}},
        {"paragraph separator, then a bare marker after a tab",
         "P" + PS + "++#++[NT:k]" + PS + "\t++#++",
         {all("P"), only("++#++", {"k"})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describeSteps(norbrel_api::parseWorkflowSteps(c.text)), describeSteps(c.steps));
        EXPECT_EQ(describeSteps(mcp_core::parseSubPromptSteps(c.text)), describeSteps(c.steps));
        // The checks above cover the reading; this one writes those steps and reads them again
        // with each pair.
        expectStableForBoth(c.text);
    }

    // Generated texts: runs of markers, tags, names, every kind of blank the
    // reader trims and every line end, in a fixed pseudo-random order.
    const QString pieces[] = {"++#++",
                              "++#++",
                              "[NT:",
                              "]",
                              "[N0]",
                              "[N3]",
                              "[SATC]",
                              "x",
                              "y",
                              "|",
                              " ",
                              "\t",
                              "\v",
                              "\f",
                              NBSP,
                              ENQ,
                              HAIR,
                              BOM,
                              NEL,
                              "\n",
                              "\r",
                              "\r\n",
                              LS,
                              PS,
                              "\n++#++",
                              "\n++#++[NT:a]",
                              "\r\n++#++[SATC]\r\n",
                              "[NT:x|y]"};
    // The seed is fixed and the generator's sequence is laid down by the C++ standard. Reducing it
    // with % instead of a library distribution keeps the choice of pieces the same across standard
    // libraries, so a failure can be repeated.
    std::mt19937 random(20251219);
    for (int n = 0; n < 2000; ++n) {
        QString text;
        // Joins 0 to 15 pieces, so empty text can occur as well. The bare marker is listed twice,
        // which makes it twice as likely as any other single piece.
        for (int i = static_cast<int>(random() % 16); i > 0; --i) text += pieces[random() % std::size(pieces)];
        expectStableForBoth(text);
        // Expectations do not end the test, so this stops at the first failing text instead of
        // printing up to 2000. It also sees failures from the named cases above; the loop then
        // ends after one text.
        if (HasFailure()) break;
    }
}

// The blank the writer adds is only where a line would otherwise turn into a
// header: ordinary texts are written as before.
TEST(Records_StepText, WriterGuardsOnlyLinesThatWouldBecomeHeaders) {
    // The blank goes in front of the first line. Reading trims it off again, so the step's text is
    // unchanged.
    EXPECT_EQ(visible(mcp_core::serializeSubPromptSteps({SubPromptStep("++#++\nA")})), " ++#++\\nA");
    // Here the line at risk is the last one, and the blank goes behind it: a header must end at
    // its tag, and the trailing blank is trimmed on reading.
    EXPECT_EQ(visible(norbrel_api::serializeWorkflowSteps({Step("A\n++#++[SATC]")})), "A\\n++#++[SATC] ");
    // The open tag is harmless alone, but names may span line breaks. Without the blank the tag
    // would run on to the "]" of the next header, and both lines would read as one header.
    EXPECT_EQ(visible(norbrel_api::serializeWorkflowSteps({Step("++#++[NT:x"), Step("B", QStringList{"y"})})),
              " ++#++[NT:x\\n++#++[NT:y]\\nB");
    // Neither line needs a blank: in the first the marker is not at the start, and in the second
    // it is followed by an x, which is no tag and no line end.
    EXPECT_EQ(visible(mcp_core::serializeSubPromptSteps({SubPromptStep("see ++#++ [x]"), SubPromptStep("++#++x")})),
              "see ++#++ [x]\\n++#++\\n++#++x");
    // Edge blanks already in a step are written as they are; trimming belongs to the reader.
    EXPECT_EQ(visible(norbrel_api::serializeWorkflowSteps({Step("  x  ")})), "  x  ");
}

// The task model's text as the step editor writes and reads it: what each
// kind of header reads as, what the writer puts back, and that reading that
// again gives the same steps.
TEST(Records_StepText, TaskModelRoundTrip) {
    // The written text is given separately because it need not equal the text that was read, even
    // though the steps must.
    struct Case {
        const char* name;
        QString text;
        std::vector<S> steps;
        QString written;
    };
    // Writing settles on one form. The digit 0 becomes an empty named tag, the digit 3 becomes a
    // bare marker, and CRLF becomes a line feed. In the last case the line feed after the final
    // header stays, although the step behind it is empty.
    const Case cases[] = {
        {"plain text", "  Summarise the news \n", {all("Summarise the news")}, "Summarise the news"},
        {"bare marker between two steps",
         "Fetch\n++#++\nUse ${tool_result}",
         {all("Fetch"), all("Use ${tool_result}")},
         "Fetch\n++#++\nUse ${tool_result}"},
        {"named tools", "A\n++#++[NT:a|b]\nB", {all("A"), only("B", {"a", "b"})}, "A\n++#++[NT:a|b]\nB"},
        {"no tools", "A\n++#++[NT:]\nB", {all("A"), none("B")}, "A\n++#++[NT:]\nB"},
        {"legacy digits are read, never written",
         "++#++[N0]\nA\n++#++[N3]\nB",
         {none("A"), all("B")},
         "++#++[NT:]\nA\n++#++\nB"},
        {"stop after the tool call", "++#++[SATC]\nA", {all("A", true)}, "++#++[SATC]\nA"},
        {"an empty first step is kept",
         "++#++\n\n++#++[NT:a]\nB",
         {all(""), only("B", {"a"})},
         "++#++\n\n++#++[NT:a]\nB"},
        {"an empty first step before a plain one", "++#++\n\n++#++\nB", {all(""), all("B")}, "++#++\n\n++#++\nB"},
        {"CRLF line ends",
         "A\r\n++#++[NT:x][SATC]\r\nB\r\n",
         {all("A"), only("B", {"x"}, true)},
         "A\n++#++[NT:x][SATC]\nB"},
        {"a text and an empty new step", "abc\n++#++\n", {all("abc"), all("")}, "abc\n++#++\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<Step> read = norbrel_api::parseWorkflowSteps(c.text);
        EXPECT_EQ(describeSteps(read), describeSteps(c.steps));
        const QString written = norbrel_api::serializeWorkflowSteps(read);
        EXPECT_EQ(visible(written), visible(c.written));
        // Reading the written text must give the expected steps again, so the normalised form
        // loses nothing that a step holds.
        EXPECT_EQ(describeSteps(norbrel_api::parseWorkflowSteps(written)), describeSteps(c.steps));
    }
}

// The tag parts follow the rules of the text readers: " a | | b " is split at the bars, trimmed
// and freed of empty pieces, which leaves a and b. An empty name text means no tools.
TEST(Records_StepText, StepsFromTagParts) {
    EXPECT_EQ(Step::fromNamedTools("t", " a | | b ", true), Step("t", QStringList{"a", "b"}, true));
    EXPECT_EQ(SubPromptStep::fromNamedTools("t", "", false), SubPromptStep("t", QStringList{}, false));
    // The digit 0 switches all tools off, and 7 leaves all of them on, as 3 and 5 do in the
    // reading cases.
    EXPECT_TRUE(SubPromptStep::fromLegacyDigit("t", "7", false).isAllTools());
    // Compares an optional with a list, so an absent value would fail: no tools must be a list
    // that is present and empty.
    EXPECT_EQ(SubPromptStep::fromLegacyDigit("t", "0", false).enabledToolNames(), QStringList{});
    EXPECT_TRUE(Step("x").isAllTools());
    // An empty list must not be mistaken for an absent one, or a step meant to run without tools
    // would get all of them.
    EXPECT_FALSE(Step("x", QStringList{}).isAllTools());
}

} // namespace
