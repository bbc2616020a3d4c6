// The playground's skill record: the format check and the description fallback.

#include "mcp_ui_core/models/skill_def.h"

#include "mcp_core/utils/json_read.h"

#include <gtest/gtest.h>

using mcp_core::DateTime;
using mcp_ui_core::SkillDef;

namespace {
// Fills in the fields these tests do not care about; the empty third argument is the goal, not the
// description.
SkillDef skill(const QString& description, const QString& text) {
    return SkillDef("s1", "Skill", "", description, text, {}, DateTime::now(), DateTime::now());
}
} // namespace

TEST(Records_PlaygroundSkillDef, FormatCheckGivesTheFirstBrokenRule) {
    const QString empty = "Skill content cannot be empty.";
    const QString start = "Skill must start with YAML front matter (---).";
    const QString closing = "Skill YAML front matter must have a closing --- line.";
    const QString name = "Skill YAML front matter must contain a \"name\" field.";
    // A nullopt means the text passes. The rules run in the order empty, opening fence, closing
    // fence, name, so a text that breaks several reports the earliest. The opening fence must be
    // the very first line, while the closing one may have spaces around it or Windows line ends.
    // The name rule looks for "name:" anywhere between the fences, so display_name satisfies it,
    // but a name after the closing fence does not count.
    const std::pair<const char*, std::optional<QString>> cases[] = {
        {"  \n \n\t", empty},
        {"", empty},
        {"---\nname: x\n---\nbody", std::nullopt},
        {"---\nname: x\nbody", closing},
        {"---\ntitle: x\n---\nbody", name},
        {"---\ndisplay_name: x\n---\nbody", std::nullopt},
        {"---\r\nname: x\r\n---\r\nbody", std::nullopt},
        {"---\nname: x\n   ---   \nbody", std::nullopt},
        {"\n---\nname: x\n---\n", start},
        {"# Skill\n---\nname: x\n---\n", start},
        {"---\n---\nname: x\n---\n", name}, // the first later fence closes
        {"---", closing},
        {"---\ndescription: has name: inside\n---\n", std::nullopt},
    };
    for (const auto& [content, expected] : cases) {
        SCOPED_TRACE(content);
        EXPECT_EQ(SkillDef::validateAgentskillsFormat(content), expected);
    }
}

TEST(Records_PlaygroundSkillDef, EffectiveDescriptionFallsBackToTheSkillText) {
    const struct {
        const char* description;
        const char* text;
        const char* expected;
    } cases[] = {
        {"Given", "---\ndescription: other\n---", "Given"},
        {" ", "---\ndescription: other\n---", " "},
        {"", "---\nname: s\n  description: \"Sorts 'files'\"\n---", "Sorts files"},
        {"", "---\nname: s\n---\nbody\ndescription: from the body", "from the body"},
        {"", "---\nname: s\n---\nno description here", ""},
        {"", "---\nname: s\nshort_description: x\n---", ""},
    };
    // The text is used for the trace because several rows share the same empty description.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(skill(c.description, c.text).effectiveDescription(), c.expected);
    }
}

TEST(Records_PlaygroundSkillDef, JsonFormWritesUtcTimes) {
    // Noon in Berlin summer time is two hours ahead of UTC, which gives the 10:00 in the expected
    // text.
    const auto local = *DateTime::fromFields(2025, 7, 1, 12, 0);
    const SkillDef s("s1", "N", "G", "D", "---\nname: N\n---", {"ssh", "https://x.example/mcp"}, local, local);
    EXPECT_EQ(s.toJson().dump(),
              R"({"id":"s1","name":"N","goal":"G","description":"D","skill_def":"---\nname: N\n---",)"
              R"("tool_names":["ssh","https://x.example/mcp"],"created_at":"2025-07-01T10:00:00.000Z",)"
              R"("updated_at":"2025-07-01T10:00:00.000Z"})");
}
