// The system prompt's rules without a widget: joining and splitting the two
// parts, the step tool filter, the hints block, small models by name, the
// clean-up of a generated prompt, a skill's tool partition and goal, and the
// HTML found in a test answer.
#include "norbrel/screens/workflow_edit/system_prompt_rules.h"

#include <gtest/gtest.h>

using namespace norbrel;
using namespace norbrel::system_prompt;
using norbrel_api::Agent;
using norbrel_api::Edge;

namespace {

// Builds a hint for the `toolbox` server. A disabled one is made by copying, with the other values
// kept. Leaving out `small` gives a hint without a short text.
FunctionHint hint(const QString& tool, const QString& full, const QString& small = {}, bool enabled = true) {
    FunctionHint h = FunctionHint::create({tool, QStringLiteral("toolbox"), full, small});
    return enabled ? h : h.copyWith({.isEnabled = false});
}

// One stored prompt and the two parts expected from it. The texts are decoded as UTF-8 because the
// bullets are not ASCII.
struct SplitCase {
    const char* name;
    const char* stored;
    const char* user;
    const char* hints;
};

// GoogleTest finds this by argument lookup and prints the case name; otherwise a failure would
// show the struct's raw bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class Ui_SystemPromptSplit : public ::testing::TestWithParam<SplitCase> {};

} // namespace

TEST_P(Ui_SystemPromptSplit, SplitsAtAHeaderOnALineOfItsOwnAndJoinsBack) {
    const SplitCase& c = GetParam();
    const Parts parts = split(QString::fromUtf8(c.stored));
    EXPECT_EQ(parts.user, QString::fromUtf8(c.user));
    EXPECT_EQ(parts.hints, QString::fromUtf8(c.hints));
}

// A header counts when it begins a line and a line break follows directly. In bothHeadersHintsWins
// the later "Tool Hints:" is chosen over the earlier "Tool Skills:", so the older block stays in
// the user part. The line breaks between the parts belong to neither. Case names become test
// names, so they must be unique and use letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Ui_SystemPromptSplitCases, Ui_SystemPromptSplit,
    ::testing::Values(
        SplitCase{"plain", "Be brief.", "Be brief.", ""},
        SplitCase{"threeBreaks", "Be brief.\n\n\nTool Hints:\n• a: x", "Be brief.", "Tool Hints:\n• a: x"},
        SplitCase{"atStart", "Tool Hints:\n• a: x", "", "Tool Hints:\n• a: x"},
        SplitCase{"olderHeader", "Role.\n\nTool Skills:\n• a: x", "Role.", "Tool Skills:\n• a: x"},
        SplitCase{"bothHeadersHintsWins", "Role.\nTool Skills:\nold\n\nTool Hints:\n• a: x", "Role.\nTool Skills:\nold",
                  "Tool Hints:\n• a: x"},
        SplitCase{"insideALine", "See Tool Hints:\n• a", "See Tool Hints:\n• a", ""},
        SplitCase{"textAfterOnTheLine", "Role.\nTool Hints: below\n• a", "Role.\nTool Hints: below\n• a", ""},
        SplitCase{"headerWithoutBreakAfter", "Role.\nTool Hints:", "Role.\nTool Hints:", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Both parts are trimmed and set apart by one blank line. The separator appears only when both
// have text, so two blank parts give an empty string and not two line breaks.
TEST(Ui_SystemPromptRules, JoinStoresOnlyThePartsWithText) {
    EXPECT_EQ(join(QStringLiteral("Be brief.  \n"), QString()), QStringLiteral("Be brief."));
    EXPECT_EQ(join(QStringLiteral("Be brief."), QStringLiteral("\nTool Hints:\n• a: x\n")),
              QStringLiteral("Be brief.\n\nTool Hints:\n• a: x"));
    EXPECT_EQ(join(QStringLiteral(" \n"), QStringLiteral("  ")), QString());
    // A text that begins with the header survives a split and a join unchanged.
    const QString stored = QStringLiteral("Tool Hints:\n• a: x\n• b: y");
    // The user part is empty here, so no blank line may appear before the header.
    const Parts parts = split(stored);
    EXPECT_EQ(join(parts.user, parts.hints), stored);
}

// Two results must be kept apart: no value means that no step restricts the tools, while an empty
// set means that steps allow none.
TEST(Ui_SystemPromptRules, StepMarkersRestrictTheToolsOnlyWhereAStepCarriesThem) {
    EXPECT_FALSE(enabledToolNamesFromPrompt(QStringLiteral("Find the file.")).has_value());
    // The second step carries no marker. It adds no name and does not lift the restriction set by
    // the first.
    const auto one = enabledToolNamesFromPrompt(QStringLiteral("++#++[NT:read_file]\nRead it.\n++#++\nSum up."));
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(*one, QSet<QString>{QStringLiteral("read_file")});
    const QStringList all{QStringLiteral("read_file"), QStringLiteral("write_file"), QStringLiteral("read_file")};
    // Filtering keeps order and duplicates: of the three names both copies of read_file remain.
    EXPECT_EQ(filterToolNames(all, one), (QStringList{QStringLiteral("read_file"), QStringLiteral("read_file")}));
    EXPECT_EQ(filterToolNames(all, std::nullopt), all);
    // Steps that allow no tools at all leave nothing to hint.
    const auto none = enabledToolNamesFromPrompt(QStringLiteral("++#++[N0]\nThink.\n++#++[N0]\nAnswer."));
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(filterToolNames(all, none).isEmpty());
}

TEST(Ui_SystemPromptRules, HintsBlockTakesTheTextForTheModelSizeAndSkipsEmptyOnes) {
    const std::vector<FunctionHint> hints{
        hint(QStringLiteral("read_file"), QStringLiteral("  Reads a file.\n"), QStringLiteral("Read.")),
        hint(QStringLiteral("ls"), QStringLiteral("Lists."), QString())};
    EXPECT_EQ(hintsBlock(hints, false), QStringLiteral("Tool Hints:\n• read_file: Reads a file.\n• ls: Lists."));
    // `ls` has no short text and is left out for a small model; its full text is not used instead.
    EXPECT_EQ(hintsBlock(hints, true), QStringLiteral("Tool Hints:\n• read_file: Read."));
    // Hints that are all blank still give the header, while an empty list gives an empty string.
    EXPECT_EQ(hintsBlock({hint(QStringLiteral("ls"), QStringLiteral(" "))}, false), QStringLiteral("Tool Hints:"));
    EXPECT_EQ(hintsBlock({}, false), QString());
    // `ls` has a hint and drops out; `cat` was asked for twice and is reported twice.
    EXPECT_EQ(namesWithoutHints({QStringLiteral("ls"), QStringLiteral("cat"), QStringLiteral("cat")}, hints),
              (QStringList{QStringLiteral("cat"), QStringLiteral("cat")}));
}

// Disabled hints are passed over before the first one is picked: "off" is skipped, "first" is
// kept, "second" is a repeat, and `cat` was not asked for.
TEST(Ui_SystemPromptRules, ServerHintsKeepTheFirstEnabledOnePerAskedTool) {
    const std::vector<FunctionHint> all{hint(QStringLiteral("ls"), QStringLiteral("off"), {}, false),
                                        hint(QStringLiteral("ls"), QStringLiteral("first")),
                                        hint(QStringLiteral("ls"), QStringLiteral("second")),
                                        hint(QStringLiteral("cat"), QStringLiteral("not asked"))};
    const auto kept = serverHintsFor(all, {QStringLiteral("ls")});
    // An assertion that stops the test, because kept[0] must not be read from an empty list.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].skillText(), QStringLiteral("first"));
}

TEST(Ui_SystemPromptRules, SmallModelsByName) {
    // A size counts as small up to at least 14b, in either letter case, and 32b is large. Names
    // such as phi3 or a "mini" ending count without a size.
    for (const char* small : {"llama3.2:3b", "qwen2.5-14b-instruct", "phi3", "gpt-4o-mini", "Mistral-7B", "14b"})
        EXPECT_TRUE(isSmallModelByName(QString::fromUtf8(small))) << small;
    // In "model-14.5b" the size must be read as 14.5; taking the digits after the dot would make
    // it a 5b model. An empty name counts as large.
    for (const char* large : {"qwen2.5:32b", "claude-sonnet-4.5", "model-14.5b", "gpt-4o", ""})
        EXPECT_FALSE(isSmallModelByName(QString::fromUtf8(large))) << large;
}

TEST(Ui_SystemPromptRules, CleaningKeepsToolNamesAndDropsMarkdown) {
    // Outer quotes go first, then markdown. Underscores inside a word stay, so read_file survives
    // while _calm_ loses its marks. A rule line turns into an empty line, a pair of quotes around
    // nothing is kept, and asterisks with spaces on both sides are arithmetic, not emphasis.
    const struct {
        const char* answer;
        const char* cleaned;
    } cases[] = {
        {"\"You are a **file** expert.\"", "You are a file expert."},
        {"'Use read_file and list_directory.'", "Use read_file and list_directory."},
        {"You are *precise* and _calm_.", "You are precise and calm."},
        {"# Role\n- Be brief\n2. Use __tools__\n---\nDone", "Role\nBe brief\nUse tools\n\nDone"},
        {"\"\"", "\"\""},
        {"2 * 3 * 4 stays", "2 * 3 * 4 stays"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cleanGeneratedPrompt(QString::fromUtf8(c.answer)), QString::fromUtf8(c.cleaned)) << c.answer;
    // The wizard only unquotes: its markdown stays.
    EXPECT_EQ(unquote(QStringLiteral("'A **bold** role'")), QStringLiteral("A **bold** role"));
}

TEST(Ui_SystemPromptRules, GeneratorMessagesNameTopicModelAndSize) {
    const QString wizard =
        wizardUserMessage(QStringLiteral("Dokumentensuche"), true, QStringLiteral("ollama / phi3"), true);
    EXPECT_TRUE(
        wizard.startsWith(QStringLiteral("Generate a concise, clear system prompt (persona/role/constraints) "
                                         "for the topic: \"Dokumentensuche\".\nTarget LLM: ollama / phi3.\n")));
    EXPECT_TRUE(wizard.contains(QStringLiteral("SMALL LANGUAGE MODEL target")));
    // The second argument chooses the kind of prompt: true asks for a persona, false for
    // step-by-step instructions.
    EXPECT_TRUE(wizardUserMessage(QStringLiteral("x"), false, QStringLiteral("a / b"), false)
                    .contains(QStringLiteral("task prompt (step-by-step instructions for what to do)")));
    EXPECT_TRUE(
        autoUserMessage(QStringLiteral("Files expert"), QStringLiteral("ollama / phi3"), true)
            .startsWith(QStringLiteral("Generate a SHORT system prompt (max 2 sentences, plain text) for a small "
                                       "language model (ollama / phi3) that specialises in: \"Files expert\".")));
    // An empty model name is allowed, and the closing request is still there.
    EXPECT_TRUE(autoUserMessage(QStringLiteral("x"), QString(), false)
                    .endsWith(QStringLiteral("Write the system prompt now:")));
    EXPECT_EQ(toolsTopic({QStringLiteral("Files"), QStringLiteral("Weather")}),
              QStringLiteral("Files, Weather expert"));
    // No labels give an empty topic, not a lone "expert", so a caller can tell that there is
    // nothing to write about.
    EXPECT_EQ(toolsTopic({}), QString());
}

TEST(Ui_SystemPromptRules, SkillToolsSplitIntoServerTypesAndRemoteUrls) {
    // This address has no scheme and would pass for a server type. It is sorted under the URLs
    // because it is also in the list of known remote servers given as second argument.
    const QString global = QStringLiteral("mcp.example.internal:9000");
    const auto [types, urls] =
        partitionTools({QStringLiteral("filesystem"), QStringLiteral("https://tools.example/mcp"), global,
                        QStringLiteral("filesystem")},
                       {global});
    // The repeated type is listed once; the URLs keep their input order.
    EXPECT_EQ(types, QStringList{QStringLiteral("filesystem")});
    EXPECT_EQ(urls, (QStringList{QStringLiteral("https://tools.example/mcp"), global}));
}

TEST(Ui_SystemPromptRules, GoalOfTwoAgentsWithOneConditionalEdge) {
    Agent::Options withSystem;
    withSystem.systemPrompt = QStringLiteral("Be exact.");
    const std::vector<Agent> agents{
        Agent(QStringLiteral("a1"), QStringLiteral("Reader"), QStringLiteral("Read."), withSystem),
        Agent(QStringLiteral("a2"), QStringLiteral("Writer"), QStringLiteral("Write."))};
    // The edge is printed under the agent it starts from, a1, and names its target by id, "a2",
    // not by the name "Writer". The second agent has no system prompt, so its block has no System
    // line.
    const std::vector<Edge> edges{Edge(QStringLiteral("e1"), QStringLiteral("a1"), QStringLiteral("task_result"),
                                       QStringLiteral("contains"), QStringLiteral("done"), QStringLiteral("a2"))};
    EXPECT_EQ(
        skillGoal(agents, edges),
        QStringLiteral("Agent: Reader\nSystem: Be exact.\nPrompt: Read.\nIf task_result contains done → Agent a2\n\n"
                       "Agent: Writer\nPrompt: Write."));
}

TEST(Ui_HtmlPreview, DetectsAndCutsTheHtmlOfAnAnswer) {
    // The fenced case yields the text inside the fence, the others the span from the first matched
    // tag to its end. With the spelling "<!DocType" the cut begins at <html>. A "<" followed by a
    // space is no tag, and text without HTML comes back unchanged, blanks included.
    const struct {
        const char* answer;
        bool html;
        const char* extracted;
    } cases[] = {
        {"Here:\n```html\n<p>Hi</p>\n```\nbye", true, "<p>Hi</p>"},
        {"Doc: <!DOCTYPE html><html><body>x</body></html> end", true, "<!DOCTYPE html><html><body>x</body></html>"},
        {"Doc: <!DocType html><html><body>x</body></html> end", true, "<html><body>x</body></html>"},
        {"Table: <table><tr><td>1</td></tr></table> done", true, "<table><tr><td>1</td></tr></table>"},
        {"Plain answer with a < b and c > d.", false, "Plain answer with a < b and c > d."},
        {"   ", false, "   "},
    };
    for (const auto& c : cases) {
        const QString answer = QString::fromUtf8(c.answer);
        EXPECT_EQ(isHtmlContent(answer), c.html) << c.answer;
        EXPECT_EQ(extractHtmlContent(answer), QString::fromUtf8(c.extracted)) << c.answer;
    }
    // A fragment is put into a full page that declares its charset. Text that already has an
    // <html> element is returned as it is, so pages are not nested.
    const QString wrapped = previewDocument(QStringLiteral("<table></table>"));
    EXPECT_TRUE(wrapped.startsWith(QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">")));
    EXPECT_TRUE(wrapped.contains(QStringLiteral("<body>\n  <table></table>\n</body>\n</html>\n")));
    EXPECT_EQ(previewDocument(QStringLiteral("<html></html>")), QStringLiteral("<html></html>"));
}
