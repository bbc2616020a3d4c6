#include "mcp_core/utils/json_read.h"

#include <gtest/gtest.h>

using mcp_core::Json;
using mcp_core::JsonReadError;
namespace json = mcp_core::json;

namespace {

Json obj(const char* text) { return Json::parse(text); }

struct KindCase {
    const char* doc;
    const char* reader; // which reader to apply to key "v"
    bool ok;
};

bool readWith(const std::string& reader, const Json& o) {
    if (reader == "text") return (void)json::requiredText(o, "v"), true;
    if (reader == "bool") return (void)json::requiredBool(o, "v"), true;
    if (reader == "integer") return (void)json::requiredInteger(o, "v"), true;
    if (reader == "real") return (void)json::requiredReal(o, "v"), true;
    if (reader == "object") return (void)json::requiredObject(o, "v"), true;
    if (reader == "list") return (void)json::requiredList(o, "v"), true;
    if (reader == "texts") return (void)json::textListOr(o, "v"), true;
    ADD_FAILURE() << "unknown reader " << reader;
    return false;
}

TEST(Foundation_JsonReaders, EachReaderAcceptsOnlyItsKind) {
    const KindCase cases[] = {
        {R"({"v": 3})", "integer", true},       {R"({"v": 3.0})", "integer", false},
        {R"({"v": "3"})", "integer", false},    {R"({"v": 3})", "real", true},
        {R"({"v": 3.5})", "real", true},        {R"({"v": "3.5"})", "real", false},
        {R"({"v": true})", "bool", true},       {R"({"v": "true"})", "bool", false},
        {R"({"v": 1})", "bool", false},         {R"({"v": "x"})", "text", true},
        {R"({"v": 5})", "text", false},         {R"({"v": {}})", "object", true},
        {R"({"v": []})", "object", false},      {R"({"v": []})", "list", true},
        {R"({"v": {}})", "list", false},        {R"({"v": ["a", "b"]})", "texts", true},
        {R"({"v": ["a", 2]})", "texts", false}, {R"({"v": {"a": 1}})", "texts", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.reader) + " on " + c.doc);
        Json o = obj(c.doc);
        if (c.ok) {
            EXPECT_NO_THROW(readWith(c.reader, o));
        } else EXPECT_THROW(readWith(c.reader, o), JsonReadError);
    }
}

TEST(Foundation_JsonReaders, NullCountsAsAbsent) {
    Json o = obj(R"({"t": null, "b": null, "i": null, "l": null, "o": null})");
    EXPECT_EQ(json::textOr(o, "t", "dflt"), "dflt");
    EXPECT_TRUE(json::boolOr(o, "b", true));
    EXPECT_EQ(json::integerOr(o, "i", 7), 7);
    EXPECT_TRUE(json::textListOr(o, "l").isEmpty());
    EXPECT_EQ(json::optionalObject(o, "o"), nullptr);
    EXPECT_FALSE(json::optionalText(o, "t").has_value());
    EXPECT_THROW(json::requiredText(o, "t"), JsonReadError);
    EXPECT_THROW(json::requiredText(o, "missing"), JsonReadError);
}

TEST(Foundation_JsonReaders, ObjectListRejectsNonObjectElements) {
    auto readName = [](const Json& e) { return json::requiredText(e, "name"); };
    Json good = obj(R"({"items": [{"name": "a"}, {"name": "b"}]})");
    auto names = json::objectListOf<QString>(good, "items", readName);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[1], "b");
    EXPECT_THROW(json::objectListOf<QString>(obj(R"({"items": [{"name": "a"}, "b"]})"), "items", readName),
                 JsonReadError);
    EXPECT_THROW(json::objectListOf<QString>(obj(R"({"items": {"name": "a"}})"), "items", readName), JsonReadError);
    EXPECT_TRUE(json::objectListOf<QString>(obj("{}"), "items", readName).empty());
}

TEST(Foundation_JsonReaders, ErrorNamesTheKeyAndKinds) {
    try {
        json::requiredBool(obj(R"({"enabled": "true"})"), "enabled");
        FAIL() << "no error";
    } catch (const JsonReadError& e) {
        EXPECT_STREQ(e.what(), "\"enabled\": expected boolean, found text");
    }
}

TEST(Foundation_JsonReaders, OrderedWritingKeepsInsertionOrder) {
    Json o;
    o["zeta"] = 1;
    o["alpha"] = json::optText(std::nullopt);
    o["mid"] = json::text(QStringLiteral("ü"));
    EXPECT_EQ(json::dump(o), QStringLiteral(R"({"zeta":1,"alpha":null,"mid":"ü"})"));
}

} // namespace
