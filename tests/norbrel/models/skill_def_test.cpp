// The application's skill record.

#include "norbrel/models/skill_def.h"

#include "mcp_core/utils/json_read.h"

#include <gtest/gtest.h>

using mcp_core::DateTime;
using mcp_core::Json;
using mcp_core::JsonReadError;
using norbrel::SkillDef;

// Checks the skill record's JSON form, its defaults, its copies and the alias table for tool
// names. Times are held in local time and written in UTC, so the tests compare both the text
// written and the instant read back. Texts other than id, name and skill_def may be missing, but a
// value of the wrong kind can fail the read.
TEST(Records_SkillDef, ReadsDefaultsAndConvertsTimes) {
    const DateTime before = DateTime::now();
    const auto s = SkillDef::fromJson(Json::parse(R"({"id":"s1","name":"Sorter","skill_def":"---\nname: s\n---"})"));
    EXPECT_EQ(s.goal(), "");
    EXPECT_EQ(s.description(), "");
    EXPECT_TRUE(s.toolNames().isEmpty());
    EXPECT_FALSE(s.createdAt().isBefore(before));
    EXPECT_FALSE(s.createdAt().isUtc());

    // Written in UTC, read back as the same instant in local time.
    const auto local = *DateTime::fromFields(2025, 1, 15, 9, 30);
    const SkillDef made("s2", "N", "G", "D", "text", {"terminal", "web_search"}, local, local.addSecs(60));
    const Json j = made.toJson();
    EXPECT_EQ(j.dump(), R"({"id":"s2","name":"N","goal":"G","description":"D","skill_def":"text",)"
                        R"("tool_names":["terminal","web_search"],"created_at":"2025-01-15T08:30:00.000Z",)"
                        R"("updated_at":"2025-01-15T08:31:00.000Z"})");
    const auto read = SkillDef::fromJson(j);
    EXPECT_EQ(read, made);
    EXPECT_FALSE(read.createdAt().isUtc());

    // Tool names of other kinds are taken in their text form.
    const auto odd = SkillDef::fromJson(Json::parse(R"({"id":"s","name":"n","skill_def":"t","tool_names":["ssh",7]})"));
    EXPECT_EQ(odd.toolNames(), (QStringList{"ssh", "7"}));
}

TEST(Records_SkillDef, MissingRequiredTextsAndBadDatesFail) {
    // A date that is present but unreadable throws, while an absent one becomes the current time.
    // Likewise tool_names must be a list: the bare text "ssh" is refused, not wrapped.
    for (const char* bad :
         {R"({"name":"n","skill_def":"t"})", R"({"id":"s","skill_def":"t"})", R"({"id":"s","name":"n"})",
          R"({"id":"s","name":"n","skill_def":5})", R"({"id":"s","name":"n","skill_def":"t","created_at":"someday"})",
          R"({"id":"s","name":"n","skill_def":"t","tool_names":"ssh"})"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(SkillDef::fromJson(Json::parse(bad)), JsonReadError);
    }
}

TEST(Records_SkillDef, CopyWithKeepsIdentityAndMovesUpdatedAt) {
    const auto t0 = *DateTime::fromFields(2024, 1, 1, 0, 0);
    const SkillDef s("s1", "Old", "g", "d", "text", {"ssh"}, t0, t0);
    const auto c = s.copyWith({.name = "New", .toolNames = QStringList{"file"}});
    EXPECT_EQ(c.id(), "s1");
    EXPECT_EQ(c.name(), "New");
    EXPECT_EQ(c.goal(), "g");
    EXPECT_EQ(c.toolNames(), QStringList{"file"});
    EXPECT_EQ(c.createdAt(), t0);
    // Strictly after holds here because the start time lies in 2024 and the copy takes the current
    // time.
    EXPECT_TRUE(c.updatedAt().isAfter(t0));
    EXPECT_EQ(c.toString(), "SkillDef(id: s1, name: New, tools: 1)");
}

TEST(Records_SkillDef, ToolAliases) {
    // Aliases match in any letter case, so "FILESYSTEM" gives "file". A name with no alias comes
    // back exactly as given, capitals included, as "MyServer" shows, and a type name such as "ssh"
    // maps to itself.
    const std::pair<const char*, const char*> cases[] = {
        {"Terminal", "ssh"}, {"shell", "local_shell"},        {"FILESYSTEM", "file"},   {"web_search", "web_search"},
        {"Email", "gmail"},  {"calendar", "google_calendar"}, {"MyServer", "MyServer"}, {"ssh", "ssh"},
    };
    for (const auto& [alias, type] : cases) EXPECT_EQ(SkillDef::resolveToolAlias(alias), type) << alias;
}
