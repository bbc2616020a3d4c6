// The function hints page in the built program on a real X server: with a
// model configured and no hints yet, the home screen offers to generate them;
// accepting opens the hints page, which builds the hints under its progress
// dialog and then lists them. Put off, the offer leaves the way through the
// Settings page: its "Manage Function Hints" button opens the hints page,
// whose menu starts a build, and its "Manage Skills" button the skills list.
#include "norbrel/services/settings/external_tools_settings_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel_api/models/mcp_tool_config.h"
#include "tests/norbrel/app/assistant_page_flow.h"
#include "tests/support/coro.h"
#include "tests/support/desktop_flow.h"
#include "tests/support/fake_llm_provider.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/process_wide_services.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using test_support::DesktopFlow;

// The model answers every question alike; the program's settings, in the
// flow's own home, point at it.
class Ui_FunctionHintsDesktop : public ::testing::Test {
protected:
    void open(QSize screen) {
        test_support::openai::Reply answer;
        answer.content = "Use this tool when the task asks for it.";
        provider.enqueueRepeated(test_support::openai::completionResponse(answer), 1000);
        flow = std::make_unique<DesktopFlow>(QStringLiteral(NORBREL_APP_BINARY), screen);
        saveModel();
    }
    void saveModel() {
        test_support::await(
            norbrel::LlmSettingsService::instance().save({.apiKey = "sk-flow",
                                                          .baseUrl = provider.url("/v1"),
                                                          .model = "qwen2.5",
                                                          .provider = norbrel::LlmProvider::openaiCompatible}));
        test_support::resetProcessWideServices();
    }
    ::testing::AssertionResult logs(const QByteArray& line, int count = 1) {
        if (flow->waitForLog(line, count)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no \"" << line.toStdString() << "\" (x" << count << ") in:\n"
                                             << flow->log().right(6000).toStdString();
    }
    // A build under its progress dialog, from the dialog to the list it leaves
    // focused; a picture of each, the dialog's once this build has asked the
    // model a few times (`asked` questions came before it).
    void followTheBuildToTheList(int asked = 0) {
        ASSERT_TRUE(logs("[UI] Dialog shown: functionHintBuildProgressDialog"));
        ASSERT_TRUE(flow->waitUntil([&] { return provider.requestCount() >= asked + 4; }));
        flow->shot("build_progress");
        ASSERT_TRUE(logs("[UI] Dialog closed: functionHintBuildProgressDialog"));
        ASSERT_TRUE(flow->focusOn("searchField")) << flow->focused().toStdString();
        flow->shot("hints_list");
    }
    test_support::FakeLlmProvider provider;
    std::unique_ptr<DesktopFlow> flow;
};

TEST_F(Ui_FunctionHintsDesktop, TheHomeOfferBuildsTheHintsUnderTheProgressDialog) {
    open(QSize(700, 900));
    if (!flow->available()) GTEST_FAIL() << flow->error().toStdString();

    ASSERT_TRUE(flow->start());
    ASSERT_FALSE(flow->waitForWindow().isEmpty());
    ASSERT_TRUE(logs("[Skills] start-up: no hints are generated until the user chooses to"));
    ASSERT_TRUE(logs("[UI] Dialog shown: generateToolHints"));
    flow->shot("offer");
    EXPECT_EQ(provider.requestCount(), 0) << "nothing is sent while the offer asks whether to";
    ASSERT_TRUE(flow->focusOn("generateButton")) << flow->focused().toStdString();
    flow->keys({"Return"});
    ASSERT_TRUE(logs("[UI] Page shown: FunctionHintsScreen"));
    ASSERT_NO_FATAL_FAILURE(followTheBuildToTheList());
    EXPECT_EQ(flow->stop(), 0) << flow->log().right(6000).toStdString();

    // The next start: chosen once, the start-up fills in new tools only (none
    // here), and the offer is not made again.
    const int asked = provider.requestCount();
    ASSERT_TRUE(flow->start());
    ASSERT_FALSE(flow->waitForWindow().isEmpty());
    ASSERT_TRUE(logs("[Skills] start-up: hints for 0 new tools"));
    EXPECT_EQ(provider.requestCount(), asked);
    EXPECT_EQ(flow->stop(), 0) << flow->log().right(6000).toStdString();
    EXPECT_FALSE(flow->log().contains("[UI] Dialog shown: generateToolHints"));
}

// In German: the first start a new user makes once a model is set up.
TEST_F(Ui_FunctionHintsDesktop, LaterSendsNoHintRequestInThisStart) {
    open(QSize(700, 900));
    if (!flow->available()) GTEST_FAIL() << flow->error().toStdString();
    app_test::saveLanguage(QStringLiteral("de"));

    ASSERT_TRUE(flow->start());
    ASSERT_FALSE(flow->waitForWindow().isEmpty());
    ASSERT_TRUE(logs("[UI] Dialog shown: generateToolHints"));
    flow->shot("offer_de");
    ASSERT_TRUE(flow->focusOn("laterButton")) << flow->focused().toStdString();
    flow->keys({"Return"});
    ASSERT_TRUE(logs("[UI] Dialog closed: generateToolHints"));
    EXPECT_EQ(flow->stop(), 0) << flow->log().right(6000).toStdString();
    EXPECT_EQ(provider.requestCount(), 0) << "\"Later\" sends nothing until the program ends";
}

// In German, with a remote tool server that never answers: both builds name
// the server they wait for, and Abbrechen during the rebuild's wait ends it
// with every hint of the first build still listed.
TEST_F(Ui_FunctionHintsDesktop, TheRebuildNamesTheServerItWaitsForAndAbbrechenKeepsTheHints) {
    open(QSize(1280, 800));
    if (!flow->available()) GTEST_FAIL() << flow->error().toStdString();
    test_support::LoopbackHttpServer silent;
    silent.setFallback([](const test_support::RecordedRequest&) {
        test_support::FakeResponse none;
        none.noResponse = true;
        return none;
    });
    app_test::saveLanguage(QStringLiteral("de"));
    saveModel(); // the language's store may carry the settings of an earlier test's home
    norbrel_api::McpToolConfig::Options o;
    o.name = QStringLiteral("Stiller Werkzeugserver");
    auto& external = norbrel::ExternalToolsSettingsService::instance();
    test_support::await(external.storeSelectedServers({norbrel_api::McpToolConfig(silent.baseUrl() + "/mcp", o)}));
    test_support::resetProcessWideServices();

    ASSERT_TRUE(flow->start());
    ASSERT_FALSE(flow->waitForWindow().isEmpty());
    ASSERT_TRUE(logs("[UI] Dialog shown: generateToolHints"));
    ASSERT_TRUE(flow->focusOn("generateButton")) << flow->focused().toStdString();
    flow->keys({"Return"});
    ASSERT_TRUE(logs("[UI] Page shown: FunctionHintsScreen"));
    ASSERT_TRUE(logs("[UI] Dialog shown: functionHintBuildProgressDialog"));
    ASSERT_TRUE(flow->waitUntil([&] { return silent.requestCount() >= 1; }));
    flow->waitUntil([] { return false; }, 500); // the dialog drawn with its line before the picture
    flow->shot("first_build_waits_for_the_server");
    ASSERT_TRUE(logs("[UI] Dialog closed: functionHintBuildProgressDialog"));
    const int asked = provider.requestCount();
    ASSERT_GT(asked, 0);
    flow->shot("hints_list");

    ASSERT_TRUE(flow->focusOn("optionsButton", "Tab", 40)) << flow->focused().toStdString();
    flow->keys({"space"});
    ASSERT_TRUE(flow->focusOn("rebuildEntry", "Down", 4)) << flow->focused().toStdString();
    flow->keys({"space"});
    ASSERT_TRUE(logs("[UI] Dialog shown: rebuildDialog"));
    ASSERT_TRUE(flow->waitUntil([&] { return flow->focused() == "overwriteAll"; })) << flow->focused().toStdString();
    const int knocked = silent.requestCount();
    flow->keys({"Return"});
    ASSERT_TRUE(logs("[UI] Dialog shown: functionHintBuildProgressDialog", 2));
    ASSERT_TRUE(flow->waitUntil([&] { return silent.requestCount() > knocked; }));
    flow->waitUntil([] { return false; }, 500);
    flow->shot("rebuild_waits_for_the_server");
    ASSERT_TRUE(flow->focusOn("cancelButton")) << flow->focused().toStdString();
    flow->keys({"space"});
    ASSERT_TRUE(logs("[UI] Dialog closed: functionHintBuildProgressDialog", 2));
    flow->waitUntil([] { return false; }, 500);
    flow->shot("after_abbrechen");
    EXPECT_EQ(provider.requestCount(), asked) << "the rebuild was stopped before it asked the model";
    EXPECT_EQ(flow->stop(), 0) << flow->log().right(6000).toStdString();
    // The selection is kept beside the keys; the next test starts without it.
    test_support::await(norbrel::ExternalToolsSettingsService::instance().storeSelectedServers({}));
    test_support::resetProcessWideServices();
}

// Wide enough for the sidebar, whose Settings entry the flow takes.
TEST_F(Ui_FunctionHintsDesktop, SettingsLeadsToTheHintsWithABuildAndToTheSkillsByKeyboard) {
    open(QSize(1280, 800));
    if (!flow->available()) GTEST_FAIL() << flow->error().toStdString();
    ASSERT_TRUE(flow->start());
    ASSERT_FALSE(flow->waitForWindow().isEmpty());
    ASSERT_TRUE(flow->answerHintOfferLater()) << flow->focused().toStdString();
    ASSERT_TRUE(flow->openSettings()) << flow->log().right(4000).toStdString();

    ASSERT_TRUE(flow->focusOn("manageFunctionHintsScreen", "Tab", 200)) << flow->focused().toStdString();
    flow->waitUntil([] { return false; }, 500); // scrolled to the button and its ring drawn before the picture
    flow->shot("settings_hints_button");
    flow->keys({"space"});
    ASSERT_TRUE(logs("[UI] Page shown: FunctionHintsScreen"));
    // The start-up run builds the missing hints in the background (the page's
    // banner follows it); a build of one's own is refused until it has ended.
    flow->shot("hints_background_build");
    for (int asked = -1; asked != provider.requestCount();) {
        asked = provider.requestCount();
        flow->waitUntil([] { return false; }, 3000);
    }
    ASSERT_TRUE(flow->focusOn("optionsButton", "Tab", 40)) << flow->focused().toStdString();
    flow->keys({"space"});
    // The menu's second entry asks how to build; the first choice overwrites all.
    ASSERT_TRUE(flow->focusOn("rebuildEntry", "Down", 4)) << flow->focused().toStdString();
    flow->keys({"space"});
    ASSERT_TRUE(logs("[UI] Dialog shown: rebuildDialog"));
    ASSERT_TRUE(flow->waitUntil([&] { return flow->focused() == "overwriteAll"; })) << flow->focused().toStdString();
    flow->shot("rebuild_choice");
    const int before = provider.requestCount();
    flow->keys({"Return"});
    ASSERT_NO_FATAL_FAILURE(followTheBuildToTheList(before));

    // Esc goes back to the Settings page, whose skills card comes later.
    flow->keys({"Escape"});
    ASSERT_TRUE(logs("[UI] Page shown: startupWizardScreen", 2));
    ASSERT_TRUE(flow->focusOn("manageSkillsListScreen", "Tab", 200)) << flow->focused().toStdString();
    flow->keys({"space"});
    ASSERT_TRUE(logs("[UI] Page shown: SkillsListScreen"));
    flow->waitUntil([] { return false; }, 500); // the page drawn before the picture
    flow->shot("skills_list");
    EXPECT_EQ(flow->stop(), 0) << flow->log().right(6000).toStdString();
}

} // namespace
