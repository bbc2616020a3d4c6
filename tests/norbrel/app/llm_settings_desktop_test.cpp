// The LLM settings dialog in the built program on a real X server, by
// keyboard alone: from the first start's notice to the settings page, "Open
// LLM Settings", a profile filled in and tested against a loopback provider,
// saved with Enter.
#include "norbrel/platform/secure_storage.h"
#include "tests/support/coro.h"
#include "tests/support/desktop_flow.h"
#include "tests/support/fake_llm_provider.h"

#include <gtest/gtest.h>

namespace {

using test_support::DesktopFlow;

class Ui_LlmSettingsDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        flow = std::make_unique<DesktopFlow>(QStringLiteral(NORBREL_APP_BINARY));
        if (!flow->available()) GTEST_FAIL() << flow->error().toStdString();
    }
    void TearDown() override {
        if (flow && flow->isRunning()) flow->stop();
        // The program stored its profiles in the shared test keyring; later tests start without them.
        const auto keyring = norbrel::SecureStorage::instance();
        for (const QString& key : test_support::await(keyring->readAll()).keys())
            if (key.startsWith(QLatin1String("llm"))) test_support::await(keyring->remove(key));
    }

    ::testing::AssertionResult logs(const QByteArray& line, int count = 1) {
        if (flow->waitForLog(line, count)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no \"" << line.toStdString() << "\" in:\n"
                                             << flow->log().right(6000).toStdString();
    }

    std::unique_ptr<DesktopFlow> flow;
};

TEST_F(Ui_LlmSettingsDesktop, AProfileIsFilledTestedAndSavedByKeyboard) {
    test_support::FakeLlmProvider provider("/v1/models");
    provider.enqueue("/v1/models", test_support::FakeResponse::json(
                                       {{"data", {{{"id", "qwen2.5"}}, {{"id", "llama3"}}}}, {"object", "list"}}));

    ASSERT_TRUE(flow->startAtFirstRunPage()) << flow->log().right(4000).toStdString();
    ASSERT_TRUE(flow->focusOn("stepButton")) << flow->focused().toStdString();
    flow->keys({"Return"});
    ASSERT_TRUE(logs("[UI] Dialog shown: llmSettingsDialog"));

    // Nothing configured: the dialog opens in the active profile's form.
    ASSERT_TRUE(flow->focusOn("modelField")) << flow->focused().toStdString();
    flow->keys({"ctrl+a"});
    flow->type("qwen2.5");
    ASSERT_TRUE(flow->focusOn("baseUrlField")) << flow->focused().toStdString();
    flow->keys({"ctrl+a"});
    flow->type(provider.url("/v1"));
    flow->shot("form");
    ASSERT_TRUE(flow->focusOn("testConnectionButton", "shift+Tab")) << flow->focused().toStdString();
    flow->keys({"space"});
    ASSERT_TRUE(logs("[LLM Settings] Connection test succeeded: "));
    ASSERT_TRUE(provider.waitForRequests(1));
    EXPECT_EQ(provider.lastRequest().path, "/v1/models");
    flow->shot("test_result");

    // Enter saves the profile and, on a first start, the dialog.
    ASSERT_TRUE(flow->focusOn("baseUrlField")) << flow->focused().toStdString();
    flow->keys({"Return"});
    ASSERT_TRUE(logs("[UI] Dialog closed: llmSettingsDialog"));
    flow->shot("saved");

    EXPECT_EQ(flow->stop(), 0);
}

} // namespace
