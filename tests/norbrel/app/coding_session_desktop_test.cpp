// A coding session in the built program on a real X server, by keyboard
// alone: a coding-mode turn on a loopback OpenAI-style provider is saved
// into the folder the settings show; after a restart, switching coding mode
// on offers it, and "Continue Session" brings the old turns back on the page,
// in English and in German.
#include "mcp_ui_core/mcp_localizations.h"
#include "norbrel/l10n/l.h"
#include "norbrel/services/storage/session_service.h"
#include "tests/norbrel/app/assistant_page_flow.h"
#include "tests/support/fake_llm_provider.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

using test_support::DesktopFlow;
namespace openai = test_support::openai;

class Ui_CodingSessionDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        flow = std::make_unique<DesktopFlow>(QStringLiteral(NORBREL_APP_BINARY), QSize(1280, 800));
        if (!flow->available()) GTEST_FAIL() << flow->error().toStdString();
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

// In either language: the offer and what continuing says are the interface's own.
TEST_F(Ui_CodingSessionDesktop, ACodingTurnIsOfferedAfterARestartAndContinues) {
    const norbrel::LEn en;
    const norbrel::LDe de;
    for (const norbrel::L* l : {static_cast<const norbrel::L*>(&en), static_cast<const norbrel::L*>(&de)}) {
        const QString language = l->languageCode();
        SCOPED_TRACE(language.toStdString());
        // A fresh home each: the old one's turn must not be the one offered. The old goes first,
        // since a home gives back the environment it found.
        flow.reset();
        flow = std::make_unique<DesktopFlow>(QStringLiteral(NORBREL_APP_BINARY), QSize(1280, 800));
        ASSERT_TRUE(flow->available()) << flow->error().toStdString();
        ASSERT_TRUE(app_test::saveDefaultProfile(provider.url("/v1"), true));
        app_test::saveLanguage(language);
        const int chatsBefore = chat.count();

        // 1: a coding-mode turn; nothing to offer yet.
        ASSERT_NO_FATAL_FAILURE(startOnThePage());
        ASSERT_NO_FATAL_FAILURE(switchCodingModeOn());
        ASSERT_TRUE(app_test::pageShows(*flow, QStringLiteral("bubbles=0")));
        EXPECT_EQ(flow->countInLog("[UI] Dialog shown: continueLastSession"), 0) << "an offer with no session";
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
        flow->shot(language + QStringLiteral("_coding_turn"));
        ASSERT_EQ(flow->stop(), 0);

        // 2: after the restart the page starts empty; coding mode on offers the session.
        ASSERT_NO_FATAL_FAILURE(startOnThePage());
        ASSERT_TRUE(app_test::pageShows(*flow, QStringLiteral("bubbles=0")));
        ASSERT_NO_FATAL_FAILURE(switchCodingModeOn());
        ASSERT_TRUE(logs("[UI] Dialog shown: continueLastSession")) << "no offer to continue";
        ASSERT_TRUE(flow->focusOn(QStringLiteral("confirmButton"))) << flow->log().right(3000).toStdString();
        // The picture shows the question and its "Continue Session" in this language.
        flow->shot(language + QStringLiteral("_continue_offer"));
        flow->keys({QStringLiteral("space")});

        // 3: the old turns are on the page again, and the snack says so in this language.
        ASSERT_TRUE(app_test::pageShows(*flow, QStringLiteral("bubbles=2")));
        const QString file = sessionFiles().value(0);
        ASSERT_TRUE(logs("[UI] Snack: " + l->aspContinuedFrom().arg(file).arg(2).toUtf8()));
        flow->shot(language + QStringLiteral("_continued"));
        EXPECT_EQ(chat.count() - chatsBefore, 1) << "continuing asked the model again";
        EXPECT_EQ(sessionFiles().size(), 1);
        ASSERT_EQ(flow->stop(), 0);
    }
}

// As a new user would: a coding-mode reply, straight to Workflows and back,
// then Clear and a second reply. Each conversation keeps a file of its own
// with its reply; the first is not replaced by the second.
TEST_F(Ui_CodingSessionDesktop, AReplyThenWorkflowsAndBackThenClearAndASecondReplyKeepBothSessions) {
    ASSERT_TRUE(app_test::saveDefaultProfile(provider.url("/v1"), true));
    ASSERT_NO_FATAL_FAILURE(startOnThePage());
    ASSERT_NO_FATAL_FAILURE(switchCodingModeOn());
    ASSERT_TRUE(app_test::pageShows(*flow, QStringLiteral("bubbles=0")));
    const auto ask = [&](const QString& prompt, const std::string& answer) {
        openai::Reply reply;
        reply.content = answer;
        chat.enqueue(openai::streamResponse(openai::streamChunks(reply, 4), test_support::Chunking::perEvent(10)));
        ASSERT_TRUE(flow->focusOn(QStringLiteral("stepField"))) << flow->log().right(3000).toStdString();
        flow->type(prompt);
        flow->keys({QStringLiteral("ctrl+Return")});
        ASSERT_TRUE(app_test::pageShows(*flow, QStringLiteral("bubbles=2")));
        ASSERT_TRUE(app_test::pageShows(*flow, QStringLiteral("generating=0")));
    };
    ASSERT_NO_FATAL_FAILURE(ask(QStringLiteral("Write a hello world"), "First answer: hello.c is written."));
    flow->shot(QStringLiteral("first_reply"));
    ASSERT_TRUE(flow->openWorkflows()) << flow->log().right(3000).toStdString();
    flow->shot(QStringLiteral("workflows"));
    ASSERT_TRUE(flow->waitUntil([&] { return sessionFiles().size() == 1; }, 60000))
        << "the reply left with the page is not saved\n"
        << flow->log().right(3000).toStdString();
    ASSERT_TRUE(flow->openAssistant()) << flow->log().right(3000).toStdString();

    // Back on a new page: coding mode on again offers the session; it continues, then Clear.
    ASSERT_NO_FATAL_FAILURE(switchCodingModeOn());
    ASSERT_TRUE(logs("[UI] Dialog shown: continueLastSession")) << "no offer to continue";
    ASSERT_TRUE(flow->focusOn(QStringLiteral("confirmButton"))) << flow->log().right(3000).toStdString();
    flow->keys({QStringLiteral("space")});
    ASSERT_TRUE(app_test::pageShows(*flow, QStringLiteral("bubbles=2")));
    flow->shot(QStringLiteral("continued"));
    ASSERT_TRUE(flow->focusOn(QStringLiteral("playgroundNewChat"), QStringLiteral("shift+Tab"), 60))
        << flow->log().right(3000).toStdString();
    flow->keys({QStringLiteral("space")});
    ASSERT_TRUE(app_test::pageShows(*flow, QStringLiteral("bubbles=0")));
    ASSERT_NO_FATAL_FAILURE(ask(QStringLiteral("Now a second file"), "Second answer: world.c is written."));
    flow->shot(QStringLiteral("second_reply"));
    ASSERT_EQ(flow->stop(), 0);

    // What each file holds, by the replies' words.
    const QDir folder(flow->home().file(".norbrel/sessions"));
    QStringList holding;
    for (const QString& name : sessionFiles()) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        holding << QString::fromLatin1(text.contains("First answer") ? "first" : "") +
                       QString::fromLatin1(text.contains("Second answer") ? "second" : "");
    }
    holding.sort();
    EXPECT_EQ(holding, (QStringList{"first", "second"})) << "one file per conversation, each with its own reply";
}

} // namespace
