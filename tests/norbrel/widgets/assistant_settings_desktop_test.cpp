// The assistant settings dialog in a real window under Xvfb, driven only by
// keys: a session model on a loopback OpenAI-style provider is chosen in the
// LLM tab and applied, and both tabs are photographed wide and at 650 px.

#include "tests/support/desktop_flow.h"
#include "tests/support/fake_llm_provider.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using test_support::DesktopFlow;

namespace {

TEST(Ui_AssistantSettingsDesktop, ASessionModelIsSetByKeyboard) {
    test_support::FakeLlmProvider provider;
    provider.server().route("GET", "/v1/models", [](const test_support::RecordedRequest&) {
        return test_support::FakeResponse::json(
            nlohmann::ordered_json{{"data", nlohmann::ordered_json::array({{{"id", "fake-model"}}})}});
    });
    DesktopFlow flow(QStringLiteral(NORBREL_ASSISTANT_SETTINGS_WINDOW_BINARY), QSize(1280, 820));
    if (!flow.available()) GTEST_SKIP() << flow.error().toStdString();
    flow.environment().insert(QStringLiteral("NORBREL_TEST_ASSISTANT_TAB"), QStringLiteral("1"));
    ASSERT_TRUE(flow.start());
    ASSERT_FALSE(flow.waitForWindow(QStringLiteral("^Assistant Settings Window$")).isEmpty());
    ASSERT_TRUE(flow.waitForLog("[UI] Dialog shown: assistantSettings")) << flow.log().right(2000).toStdString();

    // The selector: the last provider, then one up, is "OpenAI-compatible".
    // Under load the first keys can reach the selector before it takes them (the
    // read-only profile fields stay): chosen again until the custom fields show.
    bool custom = false;
    for (int attempt = 0; attempt < 3 && !custom; ++attempt) {
        ASSERT_TRUE(flow.focusOn(QStringLiteral("agentLlmSelector"))) << flow.focused().toStdString();
        flow.keys({QStringLiteral("End")});
        flow.keys({QStringLiteral("Up")});
        custom = flow.focusOn(QStringLiteral("baseUrlEdit"), QStringLiteral("Tab"), 12);
    }
    ASSERT_TRUE(custom) << flow.log().right(2000).toStdString();
    flow.keys({QStringLiteral("ctrl+a")});
    flow.type(provider.url("/v1"));
    // The endpoint's list, then the picker with a typed query.
    ASSERT_TRUE(flow.focusOn(QStringLiteral("fetchModelsButton"))) << flow.log().right(2000).toStdString();
    flow.keys({QStringLiteral("space")});
    ASSERT_TRUE(flow.waitUntil([&] { return provider.server().requests().size() >= 1; }));
    ASSERT_TRUE(flow.focusOn(QStringLiteral("modelField"), QStringLiteral("shift+Tab")))
        << flow.log().right(2000).toStdString();
    flow.keys({QStringLiteral("space")});
    ASSERT_TRUE(flow.waitForLog("[UI] Focus: pickerSearch")) << flow.log().right(2000).toStdString();
    flow.type(QStringLiteral("fake"));
    flow.keys({QStringLiteral("Return")});
    ASSERT_TRUE(flow.focusOn(QStringLiteral("applyCustomButton"))) << flow.log().right(2000).toStdString();
    flow.keys({QStringLiteral("space")});
    ASSERT_TRUE(flow.waitForLog(("[UI] Session model: openai_compatible fake-model ")))
        << flow.log().right(3000).toStdString();
    EXPECT_TRUE(flow.log().contains(provider.url("/v1").toUtf8())) << flow.log().right(3000).toStdString();
    flow.shot(QStringLiteral("llm_custom_wide"));
    flow.keys({QStringLiteral("F8")});
    ASSERT_TRUE(flow.waitForLog("[UI] Width: 650"));
    flow.shot(QStringLiteral("llm_custom_650"));

    flow.keys({QStringLiteral("ctrl+shift+Tab")});
    ASSERT_TRUE(flow.waitForLog("[UI] Tab: 0")) << flow.log().right(2000).toStdString();
    flow.shot(QStringLiteral("agent_tools_650"));
    flow.keys({QStringLiteral("F9")});
    ASSERT_TRUE(flow.waitForLog("[UI] Width: 1200"));
    flow.shot(QStringLiteral("agent_tools_wide"));
    flow.stop();

    // The same tabs in German.
    flow.environment().insert(QStringLiteral("NORBREL_TEST_LANGUAGE"), QStringLiteral("de"));
    flow.environment().insert(QStringLiteral("NORBREL_TEST_ASSISTANT_TAB"), QStringLiteral("0"));
    ASSERT_TRUE(flow.start());
    ASSERT_FALSE(flow.waitForWindow(QStringLiteral("^Assistant Settings Window$")).isEmpty());
    ASSERT_TRUE(flow.waitForLog("[UI] Dialog shown: assistantSettings")) << flow.log().right(2000).toStdString();
    ASSERT_TRUE(flow.focusOn(QStringLiteral("agentModeButton"))) << flow.log().right(2000).toStdString();
    flow.shot(QStringLiteral("agent_tools_de"));
    flow.keys({QStringLiteral("ctrl+Tab")});
    ASSERT_TRUE(flow.waitForLog("[UI] Tab: 1")) << flow.log().right(2000).toStdString();
    flow.shot(QStringLiteral("llm_de"));
    flow.stop();
}

} // namespace
