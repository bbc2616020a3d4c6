// Python tool definitions and the default tools' records.

#include "norbrel/models/py_tool_definition.h"

#include <gtest/gtest.h>

using mcp_core::DateTime;
using mcp_core::Json;
using mcp_core::JsonReadError;
using norbrel::defaultPyTools;
using norbrel::PyToolDefinition;

namespace {
// Checks how the Python tool record is read from JSON, written back, created and copied, and what
// the default tool list holds. This helper builds the smallest record that reads, an id and a
// name, and sets one more key on it, so a case that passes or fails does so because of that key
// alone. The tests rely on a split in how bad input is met: some wrong values fall back to a
// default, others throw JsonReadError. The default tools are compared across separate calls, which
// works because their ids and times are fixed.
Json minimalWith(const char* key, Json value) {
    Json j = Json::parse(R"({"id":"t1","name":"tool"})");
    j[key] = std::move(value);
    return j;
}
} // namespace

// The schema may arrive as an object or as a string holding the text of one. A value of another
// kind gives an empty object instead of an error, and so does a string whose text parses to null.
TEST(Records_PyToolDefinition, SchemaReadsFromObjectOrObjectText) {
    struct Case {
        const char* name;
        Json value;
        Json expected;
    };
    const Json obj = Json::parse(R"({"type":"object","properties":{"q":{"type":"string"}}})");
    const std::vector<Case> cases = {
        {"object", obj, obj},
        {"object text", Json(obj.dump()), obj},
        {"null text", Json("null"), Json::object()},
        {"number", Json(42), Json::object()},
        {"list", Json::array({1}), Json::object()},
        {"json null", Json(nullptr), Json::object()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PyToolDefinition::fromJson(minimalWith("inputSchema", c.value)).inputSchema(), c.expected);
    }
}

// Text is judged more strictly than a direct value: the string "[1,2]" throws here, while a real
// list gives an empty schema in the test above.
TEST(Records_PyToolDefinition, BadValuesFailTheRead) {
    const std::vector<Json> bad = {
        Json::parse(R"({"name":"tool"})"),
        Json::parse(R"({"id":5,"name":"tool"})"),
        minimalWith("inputSchema", "{not json"),
        minimalWith("inputSchema", "[1,2]"),
        minimalWith("code", 3),
        minimalWith("venvReady", "true"),
        minimalWith("createdAt", 1700000000),
    };
    for (const Json& j : bad) {
        SCOPED_TRACE(j.dump());
        EXPECT_THROW(PyToolDefinition::fromJson(j), JsonReadError);
    }
}

TEST(Records_PyToolDefinition, DefaultsAndRoundTrip) {
    const DateTime before = DateTime::now();
    // An unreadable date string falls back to the current time, whereas a number in the same key
    // throws.
    const auto t = PyToolDefinition::fromJson(minimalWith("createdAt", "not a date"));
    EXPECT_EQ(t.description(), "");
    EXPECT_FALSE(t.venvReady());
    EXPECT_TRUE(t.isActive());
    EXPECT_FALSE(t.createdAt().isBefore(before));
    EXPECT_FALSE(t.updatedAt().isBefore(before));

    // The output must match byte for byte, so key order counts, and a time keeps its form:
    // createdAt stays without a Z and updatedAt with one. The second piece needs the j delimiter
    // because print(1)" contains the two characters that would end a plain raw string.
    const char* golden = R"({"id":"t1","name":"tool","description":"d","inputSchema":{"type":"object"},)"
                         R"j("code":"print(1)","requirements":"requests","venvReady":true,"isActive":false,)j"
                         R"("generationPrompt":"g","testArgs":"{}","createdAt":"2025-03-01T10:00:00.000",)"
                         R"("updatedAt":"2025-03-02T10:00:00.000Z"})";
    EXPECT_EQ(PyToolDefinition::fromJson(Json::parse(golden)).toJson().dump(), golden);
}

TEST(Records_PyToolDefinition, CreateAndCopyWithKeepIdentityAndSchema) {
    const Json schema = Json::parse(R"({"type":"object"})");
    const auto t = PyToolDefinition::create(
        {.code = "x", .description = "d", .inputSchema = schema, .name = "n", .requirements = ""});
    EXPECT_EQ(t.id().size(), 36);
    EXPECT_EQ(t.createdAt(), t.updatedAt());
    EXPECT_FALSE(t.venvReady());
    EXPECT_TRUE(t.isActive());

    // Fields left out of the braces keep their old values. The designated names must follow the
    // order in which the struct declares them.
    const auto c = t.copyWith({.code = "y", .isActive = false, .venvReady = true});
    EXPECT_EQ(c.id(), t.id());
    EXPECT_EQ(c.inputSchema(), schema);
    EXPECT_EQ(c.createdAt(), t.createdAt());
    // Not before, rather than after, because both calls can fall on the same clock tick.
    EXPECT_FALSE(c.updatedAt().isBefore(t.updatedAt()));
    EXPECT_EQ(c.code(), "y");
    EXPECT_EQ(c.name(), "n");
    EXPECT_FALSE(c.isActive());
    EXPECT_TRUE(c.venvReady());
}

TEST(Records_PyToolDefinition, DefaultToolsAreFreshListsWithFixedIdentity) {
    auto first = defaultPyTools();
    const auto second = defaultPyTools();
    // Fatal on purpose, since the loop below indexes the list by position.
    ASSERT_EQ(first.size(), 4u);
    const std::vector<QString> names = {"csv_analyzer", "json_query", "text_classify", "run_python"};
    const DateTime stamp = *DateTime::fromFields(2025, 1, 1);
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].toStdString());
        EXPECT_EQ(first[i].id(), "_default_" + names[i]);
        EXPECT_EQ(first[i].name(), names[i]);
        EXPECT_EQ(first[i].createdAt(), stamp);
        EXPECT_EQ(first[i].updatedAt(), stamp);
        EXPECT_TRUE(first[i].isActive());
        EXPECT_FALSE(first[i].venvReady());
        EXPECT_TRUE(first[i].requirements().isEmpty());
        EXPECT_TRUE(first[i].code().contains("def execute(args)"));
        EXPECT_EQ(first[i], second[i]);
        // The arrays compare in order, so the schema's keys must come out as written. Sorted keys
        // would put properties first.
        Json keys = Json::array();
        for (const auto& [k, v] : first[i].inputSchema().items()) keys.push_back(k);
        EXPECT_EQ(keys, Json::parse(R"(["type","properties","required"])"));
    }
    first[0] = first[0].copyWith({.name = "changed"});
    EXPECT_EQ(defaultPyTools()[0].name(), "csv_analyzer");
    EXPECT_EQ(second[3].inputSchema()["required"], Json::parse(R"(["code"])"));
    EXPECT_EQ(second[2].inputSchema()["required"], Json::parse(R"(["text","rules"])"));
}

TEST(Records_PyToolDefinition, FolderNameMustBeOnePlainComponent) {
    for (const char* ok : {"_default_csv_analyzer", "3f1c2a9e-1b2c-4d5e-8f90-123456789abc", "my tool.v2"})
        EXPECT_TRUE(PyToolDefinition::isSafeFolderName(ok)) << ok;
    for (const char* bad : {"", ".", "..", "../escape", "a/b", "a\\b", "/abs"})
        EXPECT_FALSE(PyToolDefinition::isSafeFolderName(bad)) << bad;
    // Joined from parts because a plain literal would end at the zero character and test only "a".
    EXPECT_FALSE(PyToolDefinition::isSafeFolderName(QString("a") + QChar(0) + "b"));
}
