// The playground's model form in the built program under Xvfb, driven only
// by keys: from the Assistant page's settings, the LLM tab's selector picks
// Ollama, the form fetches the names of a fake Ollama, the picker opens from
// the model field, and a typed query with Enter picks a name, which the page
// then runs on for this session.

#include "tests/norbrel/app/assistant_page_flow.h"
#include "tests/support/desktop_flow.h"
#include "tests/support/fake_llm_provider.h"
#include "tests/support/loopback_http_server.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using test_support::DesktopFlow;
using test_support::FakeResponse;
using test_support::RecordedRequest;
using Json = nlohmann::ordered_json;

namespace {

TEST(Ui_ModelFormDesktop, FetchFromOllamaAndPickByKeyboard) {
    test_support::LoopbackHttpServer ollama;
    ollama.route("GET", "/api/tags", [](const RecordedRequest&) {
        return FakeResponse::json(
            Json{{"models", Json::array({Json{{"name", "llama3:8b"}}, Json{{"name", "qwen2"}}})}});
    });
    // The default model the page starts on; it is never asked.
    test_support::FakeLlmProvider provider;
    DesktopFlow flow(QStringLiteral(NORBREL_APP_BINARY), QSize(1280, 800));
    if (!flow.available()) GTEST_FAIL() << flow.error().toStdString();
    app_test::saveDefaultProfile(provider.url("/v1"));
    ASSERT_TRUE(flow.start());
    ASSERT_FALSE(flow.waitForWindow().isEmpty());
    ASSERT_TRUE(flow.answerHintOfferLater()) << flow.log().right(4000).toStdString();
    ASSERT_TRUE(flow.waitForLog(QByteArray("[UI] Page shown: ") + DesktopFlow::kAssistantPage));
    ASSERT_TRUE(app_test::openAssistantSettings(flow)) << flow.log().right(3000).toStdString();

    // The LLM tab; its selector's providers end with Ollama, OpenAI-compatible
    // and the on-device model. Under load the first keys can reach the
    // selector before it takes them: chosen again until the base URL shows.
    flow.keys({QStringLiteral("ctrl+Tab")});
    bool custom = false;
    for (int attempt = 0; attempt < 3 && !custom; ++attempt) {
        ASSERT_TRUE(flow.focusOn(QStringLiteral("agentLlmSelector"))) << flow.focused().toStdString();
        flow.keys({QStringLiteral("End"), QStringLiteral("Up"), QStringLiteral("Up")});
        custom = flow.focusOn(QStringLiteral("baseUrlEdit"), QStringLiteral("Tab"), 12);
    }
    ASSERT_TRUE(custom) << flow.log().right(2000).toStdString();
    flow.keys({QStringLiteral("ctrl+a")});
    flow.type(ollama.baseUrl() + "/api/");
    ASSERT_TRUE(flow.focusOn(QStringLiteral("fetchModelsButton"))) << flow.log().right(2000).toStdString();
    flow.keys({QStringLiteral("space")});
    ASSERT_TRUE(flow.waitUntil([&] { return ollama.requestCount() >= 1; })) << flow.log().right(2000).toStdString();
    EXPECT_EQ(ollama.lastRequest().path, "/api/tags");
    flow.shot(QStringLiteral("fetched"));

    ASSERT_TRUE(flow.focusOn(QStringLiteral("modelField"), QStringLiteral("shift+Tab")))
        << flow.log().right(2000).toStdString();
    flow.keys({QStringLiteral("space")});
    ASSERT_TRUE(flow.waitForLog("[UI] Focus: pickerSearch")) << flow.log().right(2000).toStdString();
    flow.type(QStringLiteral("qw"));
    flow.shot(QStringLiteral("picker_open"));
    flow.keys({QStringLiteral("Return")});
    ASSERT_TRUE(flow.focusOn(QStringLiteral("applyCustomButton"))) << flow.log().right(2000).toStdString();
    flow.keys({QStringLiteral("space")});
    EXPECT_TRUE(flow.waitForLog("[Playground] View: ", 1) && flow.waitUntil([&] {
        return flow.log().contains("; session=ollama qwen2;");
    })) << flow.log().right(3000).toStdString();
    flow.shot(QStringLiteral("picked"));
    EXPECT_EQ(flow.stop(), 0) << flow.log().right(3000).toStdString();
}

} // namespace
