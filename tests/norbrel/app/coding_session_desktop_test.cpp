// A coding session in the built program on a real X server, by keyboard
// alone: a coding-mode turn on a loopback OpenAI-style provider is saved
// into the folder the settings show; after a restart, switching coding mode
// on offers it, and "Continue Session" brings the old turns back on the page.
#include "mcp_ui_core/mcp_localizations.h"
#include "norbrel/services/storage/session_service.h"
#include "tests/norbrel/app/assistant_page_flow.h"
#include "tests/support/fake_llm_provider.h"

#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

using test_support::DesktopFlow;
namespace openai = test_support::openai;

class Ui_CodingSessionDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        flow = std::make_unique<DesktopFlow>(QStringLiteral(NORBREL_APP_BINARY), QSize(1280, 800));
        if (!flow->available()) GTEST_SKIP() << flow->error().toStdString();
    }
    void TearDown() override {
        if (flow && flow->isRunning()) flow->stop();
    }

    ::testing::AssertionResult logs(const QByteArray& line, int count = 1) {
        if (flow->waitForLog(line, count)) return ::testing::AssertionSuccess();
        flow->shot(QStringLiteral("failed"));
        return ::testing::AssertionFailure() << "no \"" << line.toStdString() << "\" in:\n"
                                             << flow->log().right(6000).toStdString();
    }
    // The program up on the Assistant page.
    void startOnThePage() {
        ASSERT_TRUE(flow->start());
        ASSERT_FALSE(flow->waitForWindow().isEmpty());
        ASSERT_TRUE(flow->answerHintOfferLater()) << flow->log().right(4000).toStdString();
        ASSERT_TRUE(logs(QByteArray("[UI] Page shown: ") + DesktopFlow::kAssistantPage));
    }
    // The coding-mode button on the page's bar, pressed by keyboard, and its
    // question answered with "Activate".
    void switchCodingModeOn() {
        ASSERT_TRUE(flow->focusOn(QStringLiteral("codingModeButton"), QStringLiteral("shift+Tab"), 60))
            << flow->log().right(3000).toStdString();
        const int dialogs = flow->countInLog("[UI] Dialog shown: ");
        flow->keys({QStringLiteral("space")});
        ASSERT_TRUE(flow->waitForLog("[UI] Dialog shown: ", dialogs + 1)) << flow->log().right(3000).toStdString();
        ASSERT_TRUE(flow->focusOn(QStringLiteral("activateCoding"))) << flow->log().right(3000).toStdString();
        flow->keys({QStringLiteral("space")});
    }
    QStringList sessionFiles() const {
        return QDir(flow->home().file(".norbrel/sessions")).entryList({"*.json"}, QDir::Files);
    }

    test_support::FakeLlmProvider provider;
    app_test::ChatScript chat{provider};
    std::unique_ptr<DesktopFlow> flow;
};

TEST_F(Ui_CodingSessionDesktop, ACodingTurnIsOfferedAfterARestartAndContinues) {
    ASSERT_TRUE(app_test::saveDefaultProfile(provider.url("/v1"), true));
    app_test::saveLanguage(QStringLiteral("en"));

    // 1: a coding-mode turn; nothing to offer yet.
    ASSERT_NO_FATAL_FAILURE(startOnThePage());
    ASSERT_NO_FATAL_FAILURE(switchCodingModeOn());
    ASSERT_TRUE(app_test::pageShows(*flow, QStringLiteral("bubbles=0")));
    openai::Reply reply;
    reply.content = "Hello from the coder.";
    chat.enqueue(openai::streamResponse(openai::streamChunks(reply, 4), test_support::Chunking::perEvent(10)));
    ASSERT_TRUE(flow->focusOn(QStringLiteral("stepField"))) << flow->log().right(3000).toStdString();
    flow->type(QStringLiteral("Write a hello world"));
    flow->keys({QStringLiteral("ctrl+Return")});
    ASSERT_TRUE(app_test::pageShows(*flow, QStringLiteral("bubbles=2")));
    ASSERT_TRUE(app_test::pageShows(*flow, QStringLiteral("generating=0")));
    ASSERT_TRUE(flow->waitUntil([&] { return !sessionFiles().isEmpty(); }, 60000))
        << "no session in the folder the settings show\n"
        << flow->log().right(3000).toStdString();
    flow->shot(QStringLiteral("coding_turn"));
    ASSERT_EQ(flow->stop(), 0);

    // 2: after the restart the page starts empty; coding mode on offers the session.
    ASSERT_NO_FATAL_FAILURE(startOnThePage());
    ASSERT_TRUE(app_test::pageShows(*flow, QStringLiteral("bubbles=0")));
    ASSERT_NO_FATAL_FAILURE(switchCodingModeOn());
    ASSERT_TRUE(logs("[UI] Dialog shown: continueLastSession")) << "no offer to continue";
    flow->shot(QStringLiteral("continue_offer"));
    ASSERT_TRUE(flow->focusOn(QStringLiteral("confirmButton"))) << flow->log().right(3000).toStdString();
    flow->keys({QStringLiteral("space")});

    // 3: the old turns are on the page again.
    ASSERT_TRUE(app_test::pageShows(*flow, QStringLiteral("bubbles=2")));
    flow->shot(QStringLiteral("continued"));
    EXPECT_EQ(chat.count(), 1) << "continuing asked the model again";
    EXPECT_EQ(sessionFiles().size(), 1);
}

} // namespace
