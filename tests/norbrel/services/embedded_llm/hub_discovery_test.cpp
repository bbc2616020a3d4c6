// Model-hub search against the loopback hub, the reading of its answer, both
// size estimates and the size lookup of one file.

#include "mcp_core/utils/json_read.h"
#include "tests/support/error_of.h"
#include "tests/support/ondevice_fixtures.h"

#include "norbrel/services/embedded_llm/hub_discovery.h"

namespace {

using test_support::await;
using test_support::FakeResponse;

class OnDevice_Hub : public test_support::OnDeviceTest {
protected:
    QString searchError(const QByteArray& body, int status = 200) {
        hub.setSearchAnswer(FakeResponse::text(body, status, "application/json"));
        return QString::fromStdString(test_support::errorOf(
            [&] { (void)await(store().discoverPopularModels(std::nullopt, QStringLiteral("downloads"))); }));
    }
};

TEST_F(OnDevice_Hub, TheSearchAsksInAFixedOrder) {
    (void)await(store().discoverPopularModels(QStringLiteral("llama 3&x"), QStringLiteral("trending")));
    (void)await(store().discoverPopularModels(QStringLiteral("   "), QStringLiteral("likes")));
    (void)await(store().discoverPopularModels(std::nullopt, QStringLiteral("lastModified")));
    const auto requests = hub.server().requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].target, "/api/models?filter=gguf&sort=trending&limit=30&full=true&search=llama%203%26x");
    EXPECT_EQ(requests[1].target, "/api/models?filter=gguf&sort=likes&limit=30&full=true");
    EXPECT_EQ(requests[2].target, "/api/models?filter=gguf&sort=lastModified&limit=30&full=true");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_TRUE(requests[0].header("Authorization").isEmpty());
}

TEST_F(OnDevice_Hub, TheAnswerKeepsRepositoriesWithModelFiles) {
    hub.setSearchAnswer(FakeResponse::json(nlohmann::ordered_json::parse(R"([
        {"id": "bartowski/Llama-3.2-3B-Instruct-GGUF", "downloads": 1200.7, "likes": 33,
         "description": "Quantised Llama",
         "siblings": [
            {"rfilename": "README.md"},
            {"rfilename": "Model.Q4_K_M.GGUF", "size": 10, "lfs": {"size": 2019377696, "sha256": "ab"}},
            {"rfilename": "model-mmproj-f16.gguf"},
            {"rfilename": "mmproj-model.gguf"},
            {"rfilename": "model.gguf.part"},
            {"rfilename": "sub dir/part-00001-of-00002.gguf", "size": 5},
            {"rfilename": "plain.gguf"}
         ]},
        {"downloads": 5, "siblings": [{"rfilename": "x.gguf"}]},
        {"id": "", "siblings": [{"rfilename": "x.gguf"}]},
        {"id": "someone/vision", "siblings": [{"rfilename": "mmproj-only.gguf"}]},
        {"id": "loner", "siblings": [{"rfilename": "a.gguf"}]}
    ])")));
    const auto results = await(store().discoverPopularModels(std::nullopt, QStringLiteral("downloads")));
    ASSERT_EQ(results.size(), 2u);

    const auto& r = results[0];
    EXPECT_EQ(r.id(), QStringLiteral("bartowski/Llama-3.2-3B-Instruct-GGUF"));
    EXPECT_EQ(r.name(), QStringLiteral("Llama-3.2-3B-Instruct-GGUF"));
    EXPECT_EQ(r.downloads(), 1200);
    EXPECT_EQ(r.likes(), 33);
    EXPECT_EQ(r.description(), QStringLiteral("Quantised Llama"));
    ASSERT_EQ(r.files().size(), 3u);
    EXPECT_EQ(r.files()[0].filename(), QStringLiteral("Model.Q4_K_M.GGUF"));
    EXPECT_EQ(r.files()[0].sizeBytes(), 2019377696);
    EXPECT_EQ(r.files()[0].downloadUrl(),
              hub.root() + QStringLiteral("/bartowski/Llama-3.2-3B-Instruct-GGUF/resolve/main/Model.Q4_K_M.GGUF"));
    EXPECT_EQ(r.files()[1].sizeBytes(), 5);
    EXPECT_EQ(r.files()[1].downloadUrl(), hub.root() + QStringLiteral("/bartowski/Llama-3.2-3B-Instruct-GGUF/resolve/"
                                                                      "main/sub%20dir/part-00001-of-00002.gguf"));
    EXPECT_EQ(r.files()[2].sizeBytes(), 0);

    EXPECT_EQ(results[1].name(), QStringLiteral("loner"));
    EXPECT_EQ(results[1].downloads(), 0);
    EXPECT_EQ(results[1].description(), std::nullopt);
}

TEST_F(OnDevice_Hub, AValueOfTheWrongKindFailsTheWholeSearch) {
    const char* bodies[] = {
        R"({"models": []})",
        R"([1])",
        R"([{"id": 5}])",
        R"([{"id": "a/b", "siblings": {}}])",
        R"([{"id": "a/b", "siblings": ["x.gguf"]}])",
        R"([{"id": "a/b", "siblings": [{"rfilename": 7}]}])",
        R"([{"id": "a/b", "siblings": [{"rfilename": "x.gguf", "lfs": "big"}]}])",
        R"([{"id": "a/b", "siblings": [{"rfilename": "x.gguf", "size": "1"}]}])",
        R"([{"id": "a/b", "siblings": [{"rfilename": "x.gguf"}], "likes": "many"}])",
        R"([{"id": "a/b", "siblings": [{"rfilename": "x.gguf"}], "description": 5}])",
        "not json",
    };
    for (const char* body : bodies) EXPECT_NE(searchError(body), QStringLiteral("(no error)")) << body;
    EXPECT_EQ(searchError("[]", 500), QStringLiteral("HuggingFace API error: 500"));
    EXPECT_EQ(searchError("[]"), QStringLiteral("(no error)"));
}

TEST_F(OnDevice_Hub, BothCopiesEstimateSizesFromFileNamesTheirOwnWay) {
    struct Case {
        const char* name;
        std::int64_t application;
        std::int64_t library;
    };
    const Case cases[] = {
        {"Llama-3.2-3B-Instruct-Q4_K_M.gguf", 1795500000, 1687500000},
        {"qwen2.5-0.5b-instruct-q8_0.gguf", 525000000, 531250000},
        {"gemma-2-2b-it-IQ4_XS.gguf", 1113000000, 1125000000},
        {"model-7b-f32.gguf", 29400000000, 3937500000},
        {"model-7b-fp16.gguf", 14700000000, 14000000000},
        {"model-1b-q2_k.gguf", 325500000, 312500000},
        {"model-1b-iq2_xxs.gguf", 315000000, 312500000},
        {"model-1b-unknown.gguf", 577500000, 562500000},
        {"Mixtral-8x7B-Instruct-Q4_K_M.gguf", 0, 0},
        {"Phi-3-mini-4k-instruct-q4.gguf", 0, 0},
        {"7B-model-q4_0.gguf", 0, 3937500000},
        {"model.gguf", 0, 0},
    };
    for (const Case& c : cases) {
        const QString name = QString::fromLatin1(c.name);
        EXPECT_EQ(norbrel::HfGgufFile::_estimateSizeFromFilename(name), c.application) << c.name;
        EXPECT_EQ(mcp_ui_core::HfGgufFile::_estimateSizeFromFilename(name), c.library) << c.name;
    }
    const norbrel::HfGgufFile listed({QStringLiteral("Llama-3.2-3B-Instruct-Q4_K_M.gguf"), 0, {}});
    EXPECT_EQ(listed.effectiveSizeBytes(), 1795500000);
    EXPECT_EQ(mcp_ui_core::modelSizeText(listed.effectiveSizeBytes()), QStringLiteral("1.7 GB"));
    EXPECT_EQ(mcp_ui_core::modelSizeText(525000000), QStringLiteral("501 MB"));
    EXPECT_EQ(mcp_ui_core::HfGgufFile({QStringLiteral("Llama-3.2-3B-Instruct-Q4_K_M.gguf"), 0, {}}).sizeLabel(),
              QStringLiteral("1.6 GB"));
    EXPECT_EQ(mcp_ui_core::HfGgufFile({QStringLiteral("model.gguf"), 0, {}}).sizeLabel(), QString());
    EXPECT_EQ(mcp_ui_core::HfGgufFile({QStringLiteral("model.gguf"), 1073741824, {}}).sizeLabel(),
              QStringLiteral("1.0 GB"));
}

TEST_F(OnDevice_Hub, SizeLookupAsksHeadThenTheFirstByte) {
    using test_support::FakeResponse;
    auto& server = hub.server();
    // HEAD gives the length, also through a redirect.
    EXPECT_EQ(await(norbrel::_fetchFileSizeBytes(hub.redirectUrl(2, hub.fileUrl()))), 65536);

    // HEAD without a usable length: the ranged GET's Content-Range total.
    server.route("HEAD", "/zero", [](const auto&) { return FakeResponse::text(""); });
    server.route("GET", "/zero", [](const auto&) {
        return FakeResponse::text("x", 206).withHeader("Content-Range", "bytes 0-0/123456789012");
    });
    server.clearRequests();
    EXPECT_EQ(await(norbrel::_fetchFileSizeBytes(hub.root() + QStringLiteral("/zero"))), 123456789012);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "HEAD");
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].header("Range"), "bytes=0-0");

    server.route("HEAD", "/star", [](const auto&) { return FakeResponse::text("", 500); });
    server.route("GET", "/star",
                 [](const auto&) { return FakeResponse::text("x", 206).withHeader("Content-Range", "bytes 0-0/*"); });
    EXPECT_EQ(await(norbrel::_fetchFileSizeBytes(hub.root() + QStringLiteral("/star"))), std::nullopt);
    EXPECT_EQ(await(norbrel::_fetchFileSizeBytes(QStringLiteral("http://127.0.0.1:1/refused"))), std::nullopt);
}

} // namespace
