// The on-device model entry's JSON form and its size text.

#include "mcp_ui_core/services/embedded_llm/embedded_gguf_model.h"

#include "mcp_core/utils/json_read.h"

#include <gtest/gtest.h>

namespace {

using mcp_core::Json;
using mcp_ui_core::EmbeddedGgufModel;

Json minimal() { return Json{{"id", "m1"}, {"displayName", "M"}, {"filename", "m.gguf"}, {"url", ""}}; }

TEST(OnDevice_ModelEntry, MinimalObjectTakesEveryDefaultAndWritesFourteenKeys) {
    const EmbeddedGgufModel m = EmbeddedGgufModel::fromJson(minimal());
    const auto& f = m.fields();
    EXPECT_EQ(f.description, QString());
    EXPECT_EQ(f.mmprojUrl, std::nullopt);
    EXPECT_EQ(f.mmprojFilename, std::nullopt);
    EXPECT_EQ(f.sizeBytes, 0);
    EXPECT_EQ(f.minRamGb, 2);
    EXPECT_EQ(f.contextSize, 4096);
    EXPECT_EQ(f.maxTokens, 1024);
    EXPECT_EQ(f.defaultTopK, 40);
    EXPECT_EQ(f.defaultGpuLayers, 0);
    EXPECT_FALSE(f.supportsToolCalling);
    EXPECT_EQ(f.defaultTemperature, 0.3);
    EXPECT_EQ(f.defaultTopP, 0.9);
    EXPECT_EQ(m.toJson().dump(),
              R"({"id":"m1","displayName":"M","filename":"m.gguf","url":"","description":"","sizeBytes":0,)"
              R"("minRamGb":2,"contextSize":4096,"maxTokens":1024,"defaultTopK":40,"defaultGpuLayers":0,)"
              R"("supportsToolCalling":false,"defaultTemperature":0.3,"defaultTopP":0.9})");
    EXPECT_EQ(m.toJson().size(), 14u);
}

TEST(OnDevice_ModelEntry, FullObjectRoundTripsInTableOrder) {
    const Json full = Json::parse(
        R"({"id":"hf_a_b_x.gguf","displayName":"X","filename":"x.gguf","url":"https://h/a/b/resolve/main/x.gguf",)"
        R"("description":"d","mmprojUrl":"https://h/p.gguf","mmprojFilename":"p.gguf","sizeBytes":5000000000,)"
        R"("minRamGb":8,"contextSize":8192,"maxTokens":2048,"defaultTopK":20,"defaultGpuLayers":99,)"
        R"("supportsToolCalling":true,"defaultTemperature":1.0,"defaultTopP":0.95})");
    EXPECT_EQ(EmbeddedGgufModel::fromJson(full).toJson().dump(), full.dump());
}

TEST(OnDevice_ModelEntry, ReadingIsStrictAboutKinds) {
    struct Case {
        const char* name;
        Json patch;
        bool readable;
    };
    const Case cases[] = {
        {"integer key as 2.0", {{"minRamGb", 2.0}}, false},
        {"size as text", {{"sizeBytes", "12"}}, false},
        {"flag as text", {{"supportsToolCalling", "yes"}}, false},
        {"url missing", {{"url", nullptr}}, false},
        {"filename as number", {{"filename", 5}}, false},
        {"temperature as integer", {{"defaultTemperature", 1}}, true},
        {"null optionals", {{"description", nullptr}, {"mmprojUrl", nullptr}, {"contextSize", nullptr}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json j = minimal();
        for (const auto& [k, v] : c.patch.items()) j[k] = v;
        if (c.readable) {
            const auto m = EmbeddedGgufModel::fromJson(j);
            EXPECT_EQ(m.fields().contextSize, 4096);
            EXPECT_EQ(m.fields().description, QString());
        } else {
            EXPECT_THROW(EmbeddedGgufModel::fromJson(j), mcp_core::JsonReadError);
        }
    }
    EXPECT_EQ(EmbeddedGgufModel::fromJson([] {
                  Json j = minimal();
                  j["defaultTemperature"] = 1;
                  return j;
              }())
                  .toJson()
                  .at("defaultTemperature")
                  .dump(),
              "1.0");
}

TEST(OnDevice_ModelEntry, SizeLabel) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, ""},
        {-5, ""},
        {1048576, "1 MB"},
        {524288000, "500 MB"},
        {1572864, "2 MB"},
        {1073741823, "1024 MB"},
        {1073741824, "1.0 GB"},
        {2140000000, "2.0 GB"},
    };
    for (const auto& [bytes, label] : cases) {
        mcp_ui_core::EmbeddedGgufModelFields f;
        f.sizeBytes = bytes;
        EXPECT_EQ(EmbeddedGgufModel(f).sizeLabel(), QString::fromLatin1(label)) << bytes;
    }
}

} // namespace
