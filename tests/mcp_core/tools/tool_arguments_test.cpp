#include "mcp_core/tools/tool_arguments.h"
#include "mcp_core/tools/tool_risk_level.h"
#include "mcp_core/utils/error_text.h"

#include <gtest/gtest.h>

using mcp_core::Json;
using mcp_core::ToolArgumentError;
using mcp_core::ToolRiskLevel;
namespace args = mcp_core::tool_args;

namespace {

// Applies one reader to key "v"; true when it accepted the value.
bool readWith(const std::string& reader, const Json& a) {
    if (reader == "text") return (void)args::optionalText(a, "v"), true;
    if (reader == "integer") return (void)args::optionalInteger(a, "v"), true;
    if (reader == "bool") return (void)args::optionalBool(a, "v"), true;
    if (reader == "list") return (void)args::optionalList(a, "v"), true;
    if (reader == "object") return (void)args::optionalObject(a, "v"), true;
    if (reader == "texts") {
        if (const Json* l = args::optionalList(a, "v")) args::textItems(*l, "v");
        return true;
    }
    ADD_FAILURE() << reader;
    return false;
}

TEST(Agent_ToolArguments, WrongJsonKindRaisesInsteadOfConverting) {
    struct Row {
        const char* doc;
        const char* reader;
        bool ok;
    };
    const Row rows[] = {
        {R"({"v":"a.txt"})", "text", true},
        {R"({"v":42})", "text", false},
        {R"({"v":["a"]})", "text", false},
        {R"({"v":7})", "integer", true},
        {R"({"v":7.0})", "integer", false},
        {R"({"v":7.5})", "integer", false},
        {R"({"v":"7"})", "integer", false},
        {R"({"v":true})", "bool", true},
        {R"({"v":"true"})", "bool", false},
        {R"({"v":1})", "bool", false},
        {R"({"v":[]})", "list", true},
        {R"({"v":{}})", "list", false},
        {R"({"v":"a,b"})", "list", false},
        {R"({"v":{}})", "object", true},
        {R"({"v":[]})", "object", false},
        {R"({"v":["a","b"]})", "texts", true},
        {R"({"v":["a",3]})", "texts", false},
        {R"({"v":["a",null]})", "texts", false},
        // Absent and null are the same for every reader.
        {R"({})", "text", true},
        {R"({"v":null})", "integer", true},
        {R"({"v":null})", "list", true},
    };
    for (const auto& row : rows) {
        const Json a = Json::parse(row.doc);
        if (row.ok) {
            EXPECT_NO_THROW(readWith(row.reader, a)) << row.doc << " " << row.reader;
        } else {
            EXPECT_THROW(readWith(row.reader, a), ToolArgumentError) << row.doc << " " << row.reader;
        }
    }
}

TEST(Agent_ToolArguments, DefaultsPresenceAndErrorText) {
    const Json a = Json::parse(R"({"n":null,"s":" x ","i":3})");
    EXPECT_EQ(args::textOr(a, "n", "def"), QString("def"));
    EXPECT_EQ(args::textOr(a, "s"), QString(" x ")); // never trimmed here
    EXPECT_EQ(args::integerOr(a, "missing", 9), 9);
    EXPECT_EQ(args::integerOr(a, "i", 9), 3);
    EXPECT_TRUE(args::contains(a, "n")); // null is present for contains()
    EXPECT_FALSE(args::contains(a, "missing"));
    // A missing arguments map is read as an empty one.
    EXPECT_EQ(args::textOr(Json(nullptr), "s", "d"), QString("d"));

    try {
        args::optionalText(a, "i");
        FAIL();
    } catch (const ToolArgumentError& e) {
        EXPECT_EQ(mcp_core::errorText(e), QString(R"(Exception: Argument "i": expected text, found integer)"));
    }
}

TEST(Agent_ToolRiskLevel, OrderIndexAndTextForm) {
    const ToolRiskLevel levels[] = {ToolRiskLevel::read, ToolRiskLevel::write, ToolRiskLevel::execute,
                                    ToolRiskLevel::network};
    const char* texts[] = {"ToolRiskLevel.read", "ToolRiskLevel.write", "ToolRiskLevel.execute",
                           "ToolRiskLevel.network"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(mcp_core::toIndex(levels[i]), i);
        EXPECT_EQ(mcp_core::toolRiskLevelFromIndex(i), levels[i]);
        EXPECT_EQ(mcp_core::toString(levels[i]), QString(texts[i]));
        EXPECT_EQ(mcp_core::toolRiskLevelFromName(mcp_core::toolRiskLevelName(levels[i])), levels[i]);
    }
    EXPECT_LT(ToolRiskLevel::read, ToolRiskLevel::write);
    EXPECT_LT(ToolRiskLevel::execute, ToolRiskLevel::network);
    EXPECT_EQ(mcp_core::toolRiskLevelFromIndex(4), std::nullopt);
    EXPECT_EQ(mcp_core::toolRiskLevelFromIndex(-1), std::nullopt);
    EXPECT_EQ(mcp_core::toolRiskLevelFromName("Read"), std::nullopt);
}

TEST(Agent_ErrorText, PlainNamedAndUnknownErrors) {
    EXPECT_EQ(mcp_core::errorText(std::runtime_error("boom")), QString("Exception: boom"));
    EXPECT_EQ(mcp_core::errorText(mcp_core::NamedError("LocalMcpException", "no server")),
              QString("LocalMcpException: no server"));
    EXPECT_EQ(mcp_core::errorText(std::make_exception_ptr(std::logic_error("x"))), QString("Exception: x"));
    EXPECT_EQ(mcp_core::errorText(std::make_exception_ptr(42)), QString("Exception: unknown error"));
}

} // namespace
