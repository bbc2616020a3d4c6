/*
 * Pins the JSON form of a prompt step, where a null tool list and an empty one are different
 * values and both must survive reading.
 */
#include "mcp_core/models/sub_prompt_step.h"

#include "mcp_core/utils/json_read.h"

#include <gtest/gtest.h>

using mcp_core::Json;
using mcp_core::JsonReadError;
using mcp_core::SubPromptStep;

namespace {

TEST(Records_SubPromptStepJson, WritesAllThreeKeysInOrder) {
    EXPECT_EQ(SubPromptStep("a").toJson().dump(), R"({"text":"a","enabledToolNames":null,"stopAfterToolCall":false})");
    EXPECT_EQ(SubPromptStep("b", QStringList{"x", "y"}, true).toJson().dump(),
              R"({"text":"b","enabledToolNames":["x","y"],"stopAfterToolCall":true})");
}

TEST(Records_SubPromptStepJson, Reads) {
    struct Case {
        const char* json;
        SubPromptStep expected;
    };
    // Items of the tool list are turned into text, so 3 and true read as "3" and "true". An absent
    // text reads as empty, and an absent or null list stays without a value, unlike [] which gives
    // an empty list.
    const Case cases[] = {
        {"{}", SubPromptStep("")},
        {R"({"text":"t"})", SubPromptStep("t")},
        {R"({"text":"t","enabledToolNames":null})", SubPromptStep("t")},
        {R"({"text":"t","enabledToolNames":[]})", SubPromptStep("t", QStringList{})},
        {R"({"enabledToolNames":["a",3,true],"stopAfterToolCall":true})",
         SubPromptStep("", QStringList{"a", "3", "true"}, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(SubPromptStep::fromJson(Json::parse(c.json)), c.expected);
    }
    const SubPromptStep s("x", QStringList{"a"}, true);
    EXPECT_EQ(SubPromptStep::fromJson(s.toJson()), s);
}

TEST(Records_SubPromptStepJson, WrongKindsFail) {
    // The leniency stops at the list items: a number as text, a list given as text or as an
    // object, and a flag given as text all throw.
    for (const char* doc : {R"({"text":5})", R"({"enabledToolNames":"a"})", R"({"enabledToolNames":{}})",
                            R"({"stopAfterToolCall":"true"})", R"([])"}) {
        SCOPED_TRACE(doc);
        EXPECT_THROW(SubPromptStep::fromJson(Json::parse(doc)), JsonReadError);
    }
}

} // namespace
