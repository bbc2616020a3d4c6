// The assistant settings dialog in the built program under Xvfb, opened from
// the Assistant page and driven only by keys: a session model on a loopback
// OpenAI-style provider is chosen in the LLM tab and applied, and both tabs
// are photographed wide and at 650 px, in English and in German.

#include "tests/norbrel/app/assistant_page_flow.h"
#include "tests/support/desktop_flow.h"
#include "tests/support/fake_llm_provider.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using test_support::DesktopFlow;

namespace {

// Starts the program on the Assistant page and opens its settings; the window's id.
QString startOnTheSettings(DesktopFlow& flow) {
    if (!flow.start()) return {};
    const QString window = flow.waitForWindow();
    if (window.isEmpty() || !flow.answerHintOfferLater()) return {};
    if (!flow.waitForLog(QByteArray("[UI] Page shown: ") + DesktopFlow::kAssistantPage)) return {};
    return app_test::openAssistantSettings(flow) ? window : QString();
}

TEST(Ui_AssistantSettingsDesktop, ASessionModelIsSetByKeyboard) {
    test_support::FakeLlmProvider provider;
    provider.server().route("GET", "/v1/models", [](const test_support::RecordedRequest&) {
        return test_support::FakeResponse::json(
            nlohmann::ordered_json{{"data", nlohmann::ordered_json::array({{{"id", "fake-model"}}})}});
    });
    DesktopFlow flow(QStringLiteral(NORBREL_APP_BINARY), QSize(1280, 820));
    if (!flow.available()) GTEST_FAIL() << flow.error().toStdString();
    app_test::saveDefaultProfile(provider.url("/v1"));
    app_test::saveLanguage(QStringLiteral("en"));
    QString window = startOnTheSettings(flow);
    ASSERT_FALSE(window.isEmpty()) << flow.log().right(3000).toStdString();
    // The X window takes the new size at once; the program lays the dialog out
    // anew a moment later (filling the window below 700 px), and only then is
    // there something to photograph.
    const auto resize = [&](int width) {
        const QByteArray shape = width < 700 ? "[UI] Dialog fills the window: assistantSettingsDialog"
                                             : "[UI] Dialog framed: assistantSettingsDialog";
        const int before = flow.countInLog(shape);
        flow.tool(QStringLiteral("xdotool"), {QStringLiteral("windowsize"), QStringLiteral("--sync"), window,
                                              QString::number(width), QStringLiteral("820")});
        return flow.waitUntil([&] { return flow.windowSize(window).width() == width; }, 20000) &&
               flow.waitForLog(shape, before + 1, 20000);
    };

    // The LLM tab's selector: the last provider, then one up, is
    // "OpenAI-compatible". Under load the first keys can reach the selector
    // before it takes them (the read-only profile fields stay): chosen again
    // until the custom fields show.
    flow.keys({QStringLiteral("ctrl+Tab")});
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
    // The page runs on it for this session; the base URL is the one typed.
    ASSERT_TRUE(flow.waitUntil([&] { return flow.log().contains("; session=openai_compatible fake-model;"); }))
        << flow.log().right(3000).toStdString();
    EXPECT_TRUE(flow.log().contains("Applied session-only LLM config (openaiCompatible / fake-model)"))
        << flow.log().right(3000).toStdString();
    flow.shot(QStringLiteral("llm_custom_wide"));
    ASSERT_TRUE(resize(650));
    flow.shot(QStringLiteral("llm_custom_650"));

    flow.keys({QStringLiteral("ctrl+shift+Tab")});
    ASSERT_TRUE(flow.focusOn(QStringLiteral("agentModeButton"))) << flow.log().right(2000).toStdString();
    flow.shot(QStringLiteral("agent_tools_650"));
    ASSERT_TRUE(resize(1200));
    flow.shot(QStringLiteral("agent_tools_wide"));
    EXPECT_EQ(flow.stop(), 0);

    // The same tabs in German.
    app_test::saveLanguage(QStringLiteral("de"));
    window = startOnTheSettings(flow);
    ASSERT_FALSE(window.isEmpty()) << flow.log().right(3000).toStdString();
    ASSERT_TRUE(flow.focusOn(QStringLiteral("agentModeButton"))) << flow.log().right(2000).toStdString();
    flow.shot(QStringLiteral("agent_tools_de"));
    flow.keys({QStringLiteral("ctrl+Tab")});
    ASSERT_TRUE(flow.focusOn(QStringLiteral("agentLlmSelector"))) << flow.log().right(2000).toStdString();
    flow.shot(QStringLiteral("llm_de"));
    EXPECT_EQ(flow.stop(), 0);
}

} // namespace
