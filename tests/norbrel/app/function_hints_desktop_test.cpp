// The function hints page in the built program on a real X server: with a
// model configured and no hints yet, the home screen offers to generate them;
// accepting opens the hints page, which builds the hints under its progress
// dialog and then lists them.
#include "norbrel/services/settings/llm_settings_service.h"
#include "tests/support/coro.h"
#include "tests/support/desktop_flow.h"
#include "tests/support/fake_llm_provider.h"
#include "tests/support/process_wide_services.h"

#include <gtest/gtest.h>

namespace {

using test_support::DesktopFlow;

TEST(Ui_FunctionHintsDesktop, TheHomeOfferBuildsTheHintsUnderTheProgressDialog) {
    test_support::FakeLlmProvider provider;
    test_support::openai::Reply answer;
    answer.content = "Use this tool when the task asks for it.";
    provider.enqueueRepeated(test_support::openai::completionResponse(answer), 1000);
    DesktopFlow flow(QStringLiteral(NORBREL_APP_BINARY), QSize(700, 900));
    if (!flow.available()) GTEST_SKIP() << flow.error().toStdString();
    const auto logs = [&flow](const QByteArray& line) -> ::testing::AssertionResult {
        if (flow.waitForLog(line)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no \"" << line.toStdString() << "\" in:\n"
                                             << flow.log().right(6000).toStdString();
    };
    test_support::await(
        norbrel::LlmSettingsService::instance().save({.apiKey = "sk-flow",
                                                      .baseUrl = provider.url("/v1"),
                                                      .model = "qwen2.5",
                                                      .provider = norbrel::LlmProvider::openaiCompatible}));
    test_support::resetProcessWideServices();

    ASSERT_TRUE(flow.start());
    ASSERT_FALSE(flow.waitForWindow().isEmpty());
    ASSERT_TRUE(logs("[UI] Dialog shown: generateToolHints"));
    flow.shot("offer");
    ASSERT_TRUE(flow.focusOn("generateButton")) << flow.focused().toStdString();
    flow.keys({"Return"});
    ASSERT_TRUE(logs("[UI] Page shown: FunctionHintsScreen"));
    ASSERT_TRUE(logs("[UI] Dialog shown: functionHintBuildProgressDialog"));
    ASSERT_TRUE(flow.waitUntil([&] { return provider.requestCount() >= 4; }));
    flow.shot("build_progress");
    ASSERT_TRUE(logs("[UI] Dialog closed: functionHintBuildProgressDialog"));
    ASSERT_TRUE(flow.focusOn("searchField")) << flow.focused().toStdString();
    flow.shot("hints_list");
    EXPECT_EQ(flow.stop(), 0) << flow.log().right(6000).toStdString();
}

} // namespace
