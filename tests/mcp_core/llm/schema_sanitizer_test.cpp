// Tool schemas as the providers receive them.
#include "mcp_core/llm/llm_service.h"

#include <gtest/gtest.h>

using mcp_core::Json;
using mcp_core::LLMService;

namespace {

// Parsing evens out the layout of the literals, so the dumps compared below differ only in values
// and in the order of keys.
Json j(const char* text) { return Json::parse(text); }

// Both tables share this row. A null input becomes an empty optional, which is not the same as a
// schema that is an empty object.
struct SchemaCase {
    const char* name;
    const char* input; // nullptr: absent
    const char* expected;
};

TEST(Llm_SchemaSanitizer, OpenAiStyleRewrite) {
    // References are never resolved: a type is picked from words in the name, in any case of
    // letters, and the string rule comes before the list rule, so "StringList" gives a string.
    // With no known word the type is object. Where a reference and a type stand side by side, the
    // later key wins, because both write the same "type" entry.
    const SchemaCase cases[] = {
        {"absent", nullptr, R"({"type":"object","properties":{}})"},
        {"ref naming a list of strings takes the string rule first", R"({"$ref":"#/defs/StringList"})",
         R"({"type":"string"})"},
        {"ref without a known word", R"({"$ref":"#/defs/Address"})", R"({"type":"object"})"},
        {"ref holding bool, any case", R"({"$ref":"#/defs/IsBOOLean"})", R"({"type":"boolean"})"},
        {"ref holding list only", R"({"$ref":"#/defs/TagLIST"})", R"({"type":"array","items":{"type":"string"}})"},
        {"ref holding double", R"({"$ref":"Double"})", R"({"type":"number"})"},
        {"properties without type gains object", R"({"properties":{"a":{"type":"string"}}})",
         R"({"properties":{"a":{"type":"string"}},"type":"object"})"},
        {"neither type nor properties stays typeless", R"({"description":"d"})", R"({"description":"d"})"},
        {"type then ref: the ref wins", R"({"type":"integer","$ref":"#/Number"})", R"({"type":"number"})"},
        {"ref then type: the type wins", R"({"$ref":"#/Number","type":"integer"})", R"({"type":"integer"})"},
        {"nested maps and lists at every level",
         R"({"type":"object","properties":{"when":{"$ref":"#/Date"},"tags":{"type":"array","items":{"$ref":"#/TagBool"}},
             "x":{"anyOf":[{"$ref":"#/S_string"},"keep",3]}}})",
         R"({"type":"object","properties":{"when":{"type":"object"},"tags":{"type":"array","items":{"type":"boolean"}},"x":{"anyOf":[{"type":"string"},"keep",3]}}})"},
        {"other values copied", R"({"type":"object","required":["a"],"additionalProperties":false,"properties":{}})",
         R"({"type":"object","required":["a"],"additionalProperties":false,"properties":{}})"},
    };
    for (const auto& c : cases) {
        const std::optional<Json> input = c.input ? std::optional<Json>(j(c.input)) : std::nullopt;
        // This copy is taken before the call and compared afterwards, since callers may send one
        // schema to several providers and must get theirs back unaltered.
        const Json before = input.value_or(Json());
        EXPECT_EQ(LLMService::sanitizeSchemaForLlm(input).dump(), j(c.expected).dump()) << c.name;
        if (input) {
            EXPECT_EQ(input->dump(), before.dump()) << c.name << ": input changed";
        }
    }
}

TEST(Llm_SchemaSanitizer, GeminiTypedSchema) {
    // Here the output is built from a few known fields, and the rest, such as enum, format,
    // nullable and default, falls away. An object gets "properties" and "required" even when they
    // are empty, and an array gets string items when it names none. A type that is a list or an
    // unknown word becomes STRING.
    const SchemaCase cases[] = {
        {"absent", nullptr, R"({"type":"STRING"})"},
        {"OBJECT in capitals, enum dropped, non-map property dropped",
         R"({"type":"OBJECT","description":"args","properties":{"unit":{"type":"string","enum":["c","f"],"format":"x"},
             "bad":5},"required":["unit"]})",
         R"({"type":"OBJECT","description":"args","properties":{"unit":{"type":"STRING"}},"required":["unit"]})"},
        {"object without properties", R"({"type":"object"})", R"({"type":"OBJECT","properties":{},"required":[]})"},
        {"list of types is a string", R"({"type":["string","null"],"description":"d"})",
         R"({"type":"STRING","description":"d"})"},
        {"array of objects", R"({"type":"array","items":{"type":"object","properties":{"n":{"type":"integer"}}}})",
         R"({"type":"ARRAY","items":{"type":"OBJECT","properties":{"n":{"type":"INTEGER"}},"required":[]}})"},
        {"array without items", R"({"type":"array"})", R"({"type":"ARRAY","items":{"type":"STRING"}})"},
        {"number and boolean, nullable and default dropped", R"({"type":"object","properties":{"a":{"type":"number",
             "nullable":true,"default":1},"b":{"type":"boolean"}}})",
         R"({"type":"OBJECT","properties":{"a":{"type":"NUMBER"},"b":{"type":"BOOLEAN"}},"required":[]})"},
        {"required only on objects", R"({"type":"string","required":["x"]})", R"({"type":"STRING"})"},
        {"unknown word", R"({"type":"null"})", R"({"type":"STRING"})"},
    };
    for (const auto& c : cases) {
        const std::optional<Json> input = c.input ? std::optional<Json>(j(c.input)) : std::nullopt;
        EXPECT_EQ(LLMService::_sanitizeGeminiSchema(input).dump(), j(c.expected).dump()) << c.name;
    }
}

TEST(Llm_SchemaSanitizer, GeminiRejectsFieldsOfTheWrongKind) {
    // A known field with the wrong kind of value raises an error, also deep inside a property, as
    // the last text shows. This differs from the table above, where a property whose whole schema
    // is a number is quietly left out.
    for (const char* bad : {R"({"type":"object","description":5})", R"({"type":"object","properties":[1]})",
                            R"({"type":"object","required":"a"})",
                            R"({"type":"object","properties":{"p":{"type":"string","description":{}}}})"}) {
        EXPECT_THROW(LLMService::_sanitizeGeminiSchema(j(bad)), std::invalid_argument) << bad;
    }
}

} // namespace
