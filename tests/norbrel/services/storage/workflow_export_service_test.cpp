// Reading skill files into tasks, as far as the skill store's import needs it.

#include "norbrel/services/storage/workflow_export_service.h"

#include <gtest/gtest.h>

using norbrel::WorkflowExportError;
using norbrel::WorkflowExportService;

// The name comes from the first source that has a value: metadata.original_name, then name, then a
// heading, then the default. The heading search covers the front matter too, so in the third case
// "# in front", a comment to YAML, wins over the later body heading. A heading needs a blank after
// the #.
TEST(Storage_SkillFileReader, NameFallsBackToHeadingThenDefault) {
    struct Case {
        const char* text;
        const char* name;
    };
    const std::vector<Case> cases = {
        {"---\nname: top\nmetadata:\n  original_name: Original\n---\n", "Original"},
        {"---\nname: top\n---\n# Heading\n", "top"},
        {"---\ndescription: d\n# in front\n---\n# Body heading\n", "in front"},
        {"---\ndescription: d\n---\n#NoSpace\n", "Imported Skill"},
        {"---\nname:\n---\n#  Spaced title  \n", "Spaced title"}, // an empty value counts as absent
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto task = WorkflowExportService::parseSkillContent(QString::fromUtf8(c.text));
        ASSERT_TRUE(task);
        EXPECT_EQ(task->task.name(), c.name);
    }
}

TEST(Storage_SkillFileReader, BodyIsTheSystemPromptOnlyWithoutAWorkflow) {
    // Blanks around the --- lines are accepted, and the body is trimmed at both ends before it
    // becomes the system prompt.
    auto plain = WorkflowExportService::parseSkillContent(" --- \nname: a\n  ---  \n\n  Do the thing.  \n");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->task.systemPrompt(), "Do the thing.");
    EXPECT_EQ(plain->task.prompt(), "");
    EXPECT_FALSE(plain->task.description());

    // With a workflow present, here nested under metadata, the prompt comes from it and the body
    // is not taken over.
    auto flow = WorkflowExportService::parseSkillContent(
        "---\nname: a\nmetadata:\n  workflow:\n    prompt: Go\n    chat_mode: true\n---\nBody");
    ASSERT_TRUE(flow);
    EXPECT_FALSE(flow->task.systemPrompt());
    EXPECT_EQ(flow->task.prompt(), "Go");
    EXPECT_TRUE(flow->task.chatMode());

    // A body of blanks leaves the system prompt unset, not set to an empty text.
    auto empty = WorkflowExportService::parseSkillContent("---\nname: a\n---\n   \n");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->task.systemPrompt());
}

TEST(Storage_SkillFileReader, RequiredTypesBecomeSeparateEnabledEntries) {
    const auto task = WorkflowExportService::parseSkillContent(
        "---\nname: a\nmetadata:\n  hermes:\n    requires_toolsets: [home-assistant, weather, email_access]\n"
        "  required_capabilities: [weather, 'https://srv.example/mcp', ssh]\n---\n");
    ASSERT_TRUE(task);
    QStringList types;
    QSet<QString> ids;
    for (const auto& e : task->task.internalMcps()) {
        types << e.mcpType();
        EXPECT_TRUE(e.enabled());
        ids.insert(e.id());
    }
    // Six names become three entries: the hyphen turns into an underscore, the second weather adds
    // nothing, and email_access and the URL yield no entry. The order is that of first mention
    // across both lists.
    EXPECT_EQ(types, QStringList({"home_assistant", "weather", "ssh"}));
    EXPECT_EQ(ids.size(), 3);
}

TEST(Storage_SkillFileReader, NoSkillOrMalformedFrontMatter) {
    for (const char* none : {"# Title\n---\nname: a\n---\n", "---\nname: a\n", "---\n- a\n- b\n---\n", "---\n---\n"}) {
        SCOPED_TRACE(none);
        EXPECT_FALSE(WorkflowExportService::parseSkillContent(QString::fromUtf8(none)));
    }
    // A caller has to handle both outcomes: the texts above give an empty result, while these,
    // with broken YAML or a field of the wrong kind, throw.
    for (const char* bad : {"---\nname: [unclosed\n---\n", "---\nname: a\nmetadata: text\n---\n",
                            "---\nname: a\nworkflow:\n  chat_mode: maybe\n---\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(WorkflowExportService::parseSkillContent(QString::fromUtf8(bad)), WorkflowExportError);
    }
}
