// Function hints.

#include "norbrel/models/function_hint.h"

#include "mcp_core/utils/json_read.h"

#include <gtest/gtest.h>

using mcp_core::DateTime;
using mcp_core::Json;
using mcp_core::JsonReadError;
using norbrel::FunctionHint;

namespace {
// Holds the id and the four texts but no flags or times, so a test can add just the fields it is
// about.
const char* const kMinimal =
    R"({"id":"h1","tool_name":"fs_read_file","mcp_type":"file","skill_text":"Read a file.","skill_text_slm":"Reads."})";
}

TEST(Records_FunctionHint, MissingFlagsAndTimesReadAsEnabledAndNow) {
    const DateTime before = DateTime::now();
    for (const char* extra : {"", R"(,"generated_at":"not a date","updated_at":null)"}) {
        std::string doc = kMinimal;
        // The text goes in just before the closing brace, which is why a non-empty extra has to
        // begin with a comma.
        doc.insert(doc.size() - 1, extra);
        SCOPED_TRACE(doc);
        const auto h = FunctionHint::fromJson(Json::parse(doc));
        EXPECT_TRUE(h.isEnabled());
        EXPECT_FALSE(h.isCustom());
        // Only a lower bound is checked, and an equal time passes, because the clock may not have
        // moved on since it was read.
        EXPECT_FALSE(h.generatedAt().isBefore(before));
        EXPECT_FALSE(h.updatedAt().isBefore(before));
    }
}

TEST(Records_FunctionHint, JsonFormKeepsTheZoneAsHeld) {
    const char* golden = R"({"id":"h1","tool_name":"fs_read_file","mcp_type":"file","skill_text":"Read a file.",)"
                         R"("skill_text_slm":"Reads.","is_enabled":false,"is_custom":true,)"
                         R"("generated_at":"2025-01-01T10:00:00.000","updated_at":"2025-01-02T10:00:00.000Z"})";
    // The first time has no zone mark and the second ends in Z; each must come back as it was, so
    // neither may be converted. The order of the keys is compared too.
    EXPECT_EQ(FunctionHint::fromJson(Json::parse(golden)).toJson().dump(), golden);
}

TEST(Records_FunctionHint, WrongKindsFail) {
    // The first document lacks skill_text_slm and the others hold a value of the wrong kind. A
    // number as a time throws, unlike the unreadable date text above, which reads as now.
    for (
        const char* bad :
        {R"({"id":"h","tool_name":"t","mcp_type":"m","skill_text":"s"})",
         R"({"id":"h","tool_name":"t","mcp_type":"m","skill_text":"s","skill_text_slm":1})",
         R"({"id":"h","tool_name":"t","mcp_type":"m","skill_text":"s","skill_text_slm":"x","is_enabled":"true"})",
         R"({"id":"h","tool_name":"t","mcp_type":"m","skill_text":"s","skill_text_slm":"x","generated_at":1700000000})"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(FunctionHint::fromJson(Json::parse(bad)), JsonReadError);
    }
}

TEST(Records_FunctionHint, CreateAndCopyWith) {
    const auto h = FunctionHint::create(
        {.toolName = "web_search", .mcpType = "web_search", .skillText = "Search.", .skillTextSlm = "Searches."});
    EXPECT_EQ(h.generatedAt(), h.updatedAt());
    EXPECT_TRUE(h.isEnabled());
    EXPECT_FALSE(h.isCustom());
    EXPECT_EQ(h.id().size(), 36);

    const auto same = h.copyWith();
    EXPECT_FALSE(same.updatedAt().isBefore(h.updatedAt()));
    EXPECT_EQ(same.copyWith({}).toJson()["skill_text"], h.toJson()["skill_text"]);
    Json a = same.toJson(), b = h.toJson();
    // A copy may carry a newer update time even when no field is given, so that key is taken out
    // of both sides before they are compared.
    a.erase("updated_at");
    b.erase("updated_at");
    EXPECT_EQ(a, b);

    const auto edited = h.copyWith({.isCustom = true, .skillText = "Mine.", .skillTextSlm = "Mine, short."});
    EXPECT_TRUE(edited.isCustom());
    EXPECT_EQ(edited.skillText(), "Mine.");
    // An edit keeps the id and the creation time, so the copy still stands for the same hint.
    EXPECT_EQ(edited.id(), h.id());
    EXPECT_EQ(edited.generatedAt(), h.generatedAt());
    EXPECT_FALSE(h.copyWith({.isEnabled = false}).isEnabled());
}
