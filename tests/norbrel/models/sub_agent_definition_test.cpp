// Sub-agent definitions and the built-in samples.

#include "norbrel/models/sub_agent_definition.h"

#include "mcp_core/utils/json_read.h"

#include <gtest/gtest.h>

using mcp_core::Json;
using norbrel::SubAgentDefinition;

// Checks the sub-agent record, whose reader is lenient: in these cases missing or odd values turn
// into defaults, text forms or empty fields instead of errors. It accepts both snake_case and
// camelCase keys but writes only snake_case. The built-in samples are checked for order and
// content, and each must equal itself after a trip through JSON.
TEST(Records_SubAgentDefinition, AnEmptyObjectReadsAsTheDefaults) {
    const auto d = SubAgentDefinition::fromJson(Json::object());
    EXPECT_EQ(d.key(), "");
    EXPECT_EQ(d.name(), "");
    EXPECT_EQ(d.description(), "");
    EXPECT_EQ(d.systemPrompt(), "");
    EXPECT_EQ(d.model(), "default");
    EXPECT_TRUE(d.tools().isEmpty());
    EXPECT_EQ(d.maxTurns(), 8);
    EXPECT_FALSE(d.createdAt());
    EXPECT_EQ(d.toJson().dump(), R"({"key":"","name":"","description":"","model":"default","system_prompt":"",)"
                                 R"("tools":[],"max_turns":8,"created_at":null,"updated_at":null})");
}

TEST(Records_SubAgentDefinition, LenientReading) {
    struct Case {
        const char* doc;
        std::int64_t turns;
        QStringList tools;
    };
    // The snake_case key wins when both are present, so 3 beats 9, but a null there counts as
    // absent and lets maxTurns "6" through. Text that is a number is converted, and "many" gives
    // the default 8. List entries are trimmed, blanks and nulls are dropped, and 7 becomes "7"; a
    // bare text in place of the list gives no tools.
    const Case cases[] = {
        {R"({"max_turns":"12"})", 12, {}},
        {R"({"max_turns":"many"})", 8, {}},
        {R"({"maxTurns":5})", 5, {}},
        {R"({"max_turns":null,"maxTurns":"6"})", 6, {}},
        {R"({"max_turns":3,"maxTurns":9})", 3, {}},
        {R"({"max_turns":7.5})", 8, {}},
        {R"({"tools":"web_search"})", 8, {}},
        {R"({"tools":[" web_search ","","  ",7,null]})", 8, {"web_search", "7"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        const auto d = SubAgentDefinition::fromJson(Json::parse(c.doc));
        EXPECT_EQ(d.maxTurns(), c.turns);
        EXPECT_EQ(d.tools(), c.tools);
    }
    // Only the key is trimmed here; the prompt keeps its blanks. An empty model stays empty, since
    // "default" stands in for a missing key and not for an empty text.
    const auto d = SubAgentDefinition::fromJson(Json::parse(
        R"({"key":"  k1 ","name":5,"model":"","systemPrompt":"  keep blanks ","created_at":"2025-01-01T10:00:00.000Z",
            "updated_at":"garbage"})"));
    EXPECT_EQ(d.key(), "k1");
    EXPECT_EQ(d.name(), "5");
    EXPECT_EQ(d.model(), "");
    EXPECT_EQ(d.systemPrompt(), "  keep blanks ");
    // Fatal, because the next line dereferences the optional.
    ASSERT_TRUE(d.createdAt());
    EXPECT_EQ(d.createdAt()->toIso8601(), "2025-01-01T10:00:00.000Z");
    EXPECT_FALSE(d.updatedAt());
    EXPECT_EQ(SubAgentDefinition::fromJson(Json::parse(R"({"system_prompt":"a","systemPrompt":"b"})")).systemPrompt(),
              "a");
}

TEST(Records_SubAgentDefinition, DisplayNameFallsBackToTheKey) {
    // A name of blanks counts as no name, yet a real name is returned untrimmed.
    EXPECT_EQ(SubAgentDefinition("k", "  ", "", "default", "", {}, 8).displayName(), "k");
    EXPECT_EQ(SubAgentDefinition("k", " Name ", "", "default", "", {}, 8).displayName(), " Name ");
}

TEST(Records_SubAgentDefinition, SixSamplesInTheirOrder) {
    const auto& s = SubAgentDefinition::samples();
    std::vector<QString> keys;
    for (const auto& d : s) keys.push_back(d.key());
    EXPECT_EQ(keys, (std::vector<QString>{"unit_tester", "git_auditor", "web_search", "web_researcher", "code_scout",
                                          "c_analyzer"}));
    for (const auto& d : s) {
        SCOPED_TRACE(d.key().toStdString());
        EXPECT_EQ(d.model(), "default");
        EXPECT_FALSE(d.createdAt());
        EXPECT_FALSE(d.systemPrompt().endsWith('\n'));
        // Each survives its own JSON form.
        EXPECT_EQ(SubAgentDefinition::fromJson(d.toJson()), d);
    }
    // The indexes below rest on the order checked above: 0 is unit_tester, 1 is git_auditor and 5
    // is c_analyzer.
    EXPECT_EQ(s[0].maxTurns(), 10);
    EXPECT_EQ(s[1].maxTurns(), 6);
    EXPECT_EQ(s[1].tools(), (QStringList{"terminal_exec", "fs_read_file", "fs_list_dir"}));
    EXPECT_EQ(s[5].systemPrompt(),
              "You are an expert embedded C/C++ systems engineer.\n"
              "Analyze source files and header files for compiler warnings, buffer overflows,\n"
              "pointer safety, signed/unsigned mismatches, and missing NULL checks.\n"
              "Be concise: return only file paths, line numbers, and actionable fixes.");
    // Three line breaks make four lines, as no prompt ends with a newline.
    EXPECT_EQ(s[0].systemPrompt().count('\n'), 3);
}
