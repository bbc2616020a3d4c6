// The Assistant page in the built program on a real X server, by keyboard
// alone: a profile on a loopback OpenAI-style provider that streams, the MCP
// reference server over stdio, a held stream, a tool call accepted and one
// denied, and the quit that leaves no process of the program behind.
#include "mcp_core/utils/uuid.h"
#include "mcp_ui_core/mcp_localizations.h"
#include "tests/norbrel/app/assistant_page_flow.h"
#include "tests/support/fake_llm_provider.h"
#include "tests/support/process_gone.h"
#include "tests/support/server_everything.h"

#include <QFileInfo>
#include <QRect>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <mutex>

namespace {

using test_support::DesktopFlow;
namespace openai = test_support::openai;

constexpr const char* kTagName = "NORBREL_TEST_TAG";

using app_test::ChatScript;

class Ui_AssistantPageDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QFileInfo::exists(test_support::ServerEverything::entryScript()))
            GTEST_FAIL() << "server-everything is not installed: run scripts/deps";
        flow = std::make_unique<DesktopFlow>(QStringLiteral(NORBREL_APP_BINARY), QSize(1280, 800));
        if (!flow->available()) GTEST_FAIL() << flow->error().toStdString();
    }
    void TearDown() override {
        if (flow && flow->isRunning()) flow->stop();
    }

    // What the user set up before: the default profile at the fake, one that
    // streams, and the reference server as a local stdio server of the playground.
    void configure() {
        ASSERT_TRUE(app_test::saveDefaultProfile(provider.url("/v1"), true));
        mcp_core::McpServerConfig::Fields f;
        f.id = "everything";
        f.name = "Everything";
        f.isLocal = true;
        f.customLaunchCommand = "node \"" + test_support::ServerEverything::entryScript() + "\" stdio";
        app_test::savePlaygroundServers({mcp_core::McpServerConfig(f)});
    }

    ::testing::AssertionResult logs(const QByteArray& line, int count = 1) {
        if (flow->waitForLog(line, count)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no \"" << line.toStdString() << "\" in:\n"
                                             << flow->log().right(6000).toStdString();
    }
    // The page's own account of what it shows ("[Playground] View: ...").
    // Waits until its last line holds `part` ("; " ends every part but the last).
    ::testing::AssertionResult shows(const QString& part) {
        const QRegularExpression wanted(QRegularExpression::escape(part) + QStringLiteral("(;|$)"));
        return showsMatch(wanted);
    }
    ::testing::AssertionResult showsMatch(const QRegularExpression& wanted) {
        const auto lastView = [this] {
            const QByteArray all = flow->log();
            const qsizetype at = all.lastIndexOf("[Playground] View: ");
            return at < 0 ? QString() : QString::fromUtf8(all.mid(at, all.indexOf('\n', at) - at));
        };
        if (flow->waitUntil([&] { return wanted.match(lastView()).hasMatch(); }, 60000))
            return ::testing::AssertionSuccess();
        flow->shot(QStringLiteral("failed"));
        return ::testing::AssertionFailure()
               << "the page does not show " << wanted.pattern().toStdString() << "; last:\n"
               << lastView().toStdString() << "\n"
               << flow->log().right(4000).toStdString();
    }
    // The content of the last tool message of request `i`.
    QString lastToolMessageOfRequest(int i) const {
        const auto body = chat.request(i).json();
        for (auto it = body["messages"].rbegin(); it != body["messages"].rend(); ++it)
            if ((*it)["role"] == "tool") return QString::fromStdString((*it)["content"].get<std::string>());
        return {};
    }
    void enqueueEchoCall(const std::string& id, const std::string& message) {
        openai::Reply reply;
        reply.content = std::nullopt;
        reply.toolCalls = {{id, "echo", R"({"message":")" + message + R"("})"}};
        chat.enqueue(openai::streamResponse(openai::streamChunks(reply), test_support::Chunking::perEvent(25)));
    }
    void enqueueAnswer(const std::string& text) {
        openai::Reply reply;
        reply.content = text;
        chat.enqueue(openai::streamResponse(openai::streamChunks(reply, 4), test_support::Chunking::perEvent(25)));
    }
    void send(const QString& text) {
        ASSERT_TRUE(flow->focusOn(QStringLiteral("stepField"))) << flow->log().right(3000).toStdString();
        flow->type(text);
        flow->keys({QStringLiteral("ctrl+Return")});
    }

    test_support::FakeLlmProvider provider;
    ChatScript chat{provider};
    std::unique_ptr<DesktopFlow> flow;
    QString tag = mcp_core::newUuidV4();
};

// The approval card's words as the page reports them ("card=..."): every one
// the German row of its text, and no row left in English.
std::pair<QString, QStringList> germanApprovalCard(const QString& toolName) {
    const mcp_ui_core::McpPlaygroundLocalizations de(QStringLiteral("de"));
    const mcp_ui_core::McpPlaygroundLocalizations en(QStringLiteral("en"));
    QStringList shown;
    QStringList english;
    for (const char* key : {"approvalTitle", "approvalRiskWrite", "approvalTool", "approvalArguments", "chatCopy",
                            "approvalAccept", "approvalDeny", "approvalAlwaysAllow"}) {
        const QString k = QString::fromLatin1(key);
        const QString suffix = k == QLatin1String("approvalTool") ? toolName : QString();
        shown << (de.get(k) + suffix).trimmed();
        if (de.get(k) == en.get(k)) english << k + QStringLiteral(": ") + en.get(k);
    }
    return {shown.join(QLatin1Char('|')), english};
}

TEST_F(Ui_AssistantPageDesktop, AHeldStreamAnAcceptedAndADeniedToolCallAndTheQuit) {
    ASSERT_NO_FATAL_FAILURE(configure());
    app_test::saveLanguage(QStringLiteral("de"));
    const auto [card, untranslated] = germanApprovalCard(QStringLiteral("echo"));
    EXPECT_EQ(untranslated, QStringList()) << "rows of the card with no German";
    flow->environment().insert(QString::fromLatin1(kTagName), tag);
    ASSERT_TRUE(flow->start());
    const QString window = flow->waitForWindow();
    ASSERT_FALSE(window.isEmpty());
    ASSERT_TRUE(flow->answerHintOfferLater()) << flow->log().right(4000).toStdString();
    ASSERT_TRUE(logs(QByteArray("[UI] Page shown: ") + DesktopFlow::kAssistantPage));
    // The server's tools are in before the model is asked.
    ASSERT_TRUE(showsMatch(QRegularExpression(QStringLiteral("external=[1-9]"))));

    // 1-2: a reply of 40 chunks 25 ms apart, held after the 20th.
    auto live = std::make_shared<test_support::LiveBody>();
    chat.enqueue(test_support::FakeResponse::liveStream(live));
    send(QStringLiteral("Tell me a story"));
    ASSERT_TRUE(flow->waitUntil([&] { return chat.count() == 1; }, 60000)) << flow->log().right(3000).toStdString();
    std::vector<test_support::Json> chunks;
    for (int i = 0; i < 40; ++i) chunks.push_back(openai::textChunk("w" + std::to_string(i) + " "));
    chunks.push_back(openai::finishChunk("stop"));
    const auto events = openai::sseEvents(chunks);
    for (int i = 0; i < 20; ++i) {
        live->push(events[static_cast<std::size_t>(i)]);
        QTest::qWait(25);
    }
    ASSERT_TRUE(shows(QStringLiteral("cursor=1")));
    // "w0 " to "w19 ": 10 * 3 + 10 * 4 characters.
    EXPECT_TRUE(shows(QStringLiteral("lastChars=70")));
    // The window still takes keys while the reply is held.
    const int focusLines = flow->countInLog("[UI] Focus: ");
    flow->keys({QStringLiteral("Tab")});
    EXPECT_TRUE(flow->waitForLog("[UI] Focus: ", focusLines + 1, 20000)) << flow->log().right(3000).toStdString();
    flow->shot(QStringLiteral("stream_held"));
    for (std::size_t i = 20; i < events.size(); ++i) live->push(events[i]);
    live->close();
    ASSERT_TRUE(shows(QStringLiteral("generating=0")));
    EXPECT_TRUE(shows(QStringLiteral("lastChars=150")));
    EXPECT_TRUE(shows(QStringLiteral("cursor=0")));
    flow->shot(QStringLiteral("stream_done"));

    // 3: an echo call, accepted by keyboard.
    enqueueEchoCall("e1", "hello");
    enqueueAnswer("The server said hello.");
    send(QStringLiteral("Echo hello"));
    ASSERT_TRUE(shows(QStringLiteral("approval=echo:WRITE")));
    EXPECT_TRUE(shows(QStringLiteral("card=") + card));
    // Tab goes round the whole window to the card: the sidebar, the app bar, the open inspector and
    // every bubble's buttons come first.
    ASSERT_TRUE(flow->focusOn(QStringLiteral("approvalAccept"), QStringLiteral("Tab"), 80))
        << flow->log().right(3000).toStdString();
    // After the keys: the card is drawn by then (a picture right after the log line can miss it).
    flow->shot(QStringLiteral("approval_card"));
    flow->keys({QStringLiteral("space")});
    // The answered card hands the keyboard back to the prompt, not on to the sidebar.
    EXPECT_TRUE(flow->waitUntil([&] { return flow->focused() == QStringLiteral("stepField"); }, 20000))
        << flow->log().right(3000).toStdString();
    // The result folds into the call's tile; the model's next request carries it.
    ASSERT_TRUE(shows(QStringLiteral("generating=0")));
    EXPECT_TRUE(shows(QStringLiteral("lastChars=22"))) << "the answer after the result";
    EXPECT_TRUE(shows(QStringLiteral("toolCalls=1")));
    ASSERT_EQ(chat.count(), 3);
    EXPECT_EQ(lastToolMessageOfRequest(2), QStringLiteral("Echo: hello"));
    // The tile, opened by keyboard, shows the result's title below the call's.
    const mcp_ui_core::McpPlaygroundLocalizations texts(QStringLiteral("de"));
    EXPECT_TRUE(shows(QStringLiteral("tools=") + texts.get(QStringLiteral("chatToolCall")) + QStringLiteral("echo")));
    ASSERT_TRUE(flow->focusOn(QStringLiteral("chatTileToggle"), QStringLiteral("shift+Tab")))
        << flow->log().right(3000).toStdString();
    flow->keys({QStringLiteral("space")});
    EXPECT_TRUE(shows(QStringLiteral("tools=") + texts.get(QStringLiteral("chatToolCall")) + QStringLiteral("echo|") +
                      texts.get(QStringLiteral("chatToolResult")) + QStringLiteral("echo")));
    flow->shot(QStringLiteral("tool_result"));

    // 4: a new chat, the call denied; the model reads the rejection.
    ASSERT_TRUE(flow->focusOn(QStringLiteral("playgroundNewChat"), QStringLiteral("shift+Tab")))
        << flow->log().right(3000).toStdString();
    flow->keys({QStringLiteral("space")});
    ASSERT_TRUE(shows(QStringLiteral("bubbles=0")));
    enqueueEchoCall("e2", "secret");
    enqueueAnswer("Understood.");
    send(QStringLiteral("Echo secret"));
    ASSERT_TRUE(shows(QStringLiteral("approval=echo:WRITE")));
    EXPECT_TRUE(shows(QStringLiteral("card=") + card));
    ASSERT_TRUE(flow->focusOn(QStringLiteral("approvalDeny"))) << flow->log().right(3000).toStdString();
    flow->shot(QStringLiteral("approval_card_deny"));
    flow->keys({QStringLiteral("space")});
    ASSERT_TRUE(shows(QStringLiteral("generating=0")));
    EXPECT_TRUE(shows(QStringLiteral("card=-"))) << "the answered card goes";
    ASSERT_EQ(chat.count(), 5);
    EXPECT_EQ(lastToolMessageOfRequest(4), QStringLiteral("Tool execution of \"echo\" was REJECTED by user."));
    // The badge is drawn in the opened tile.
    EXPECT_TRUE(shows(QStringLiteral("denied=0")));
    ASSERT_TRUE(flow->focusOn(QStringLiteral("chatTileToggle"), QStringLiteral("shift+Tab")))
        << flow->log().right(3000).toStdString();
    flow->keys({QStringLiteral("space")});
    EXPECT_TRUE(shows(QStringLiteral("denied=1 ") + texts.get(QStringLiteral("chatToolDenied"))));
    flow->shot(QStringLiteral("tool_denied"));

    // 5: the quit ends the program and the server it started.
    ASSERT_TRUE(flow->closeWindow(window)) << flow->log().right(3000).toStdString();
    flow->waitUntil([] { return false; }); // until the program has ended
    EXPECT_FALSE(flow->isRunning()) << flow->log().right(3000).toStdString();
    EXPECT_EQ(flow->stop(), 0) << flow->log().right(4000).toStdString();
    EXPECT_TRUE(test_support::waitForTaggedProcessesGone(QString::fromLatin1(kTagName), tag, std::chrono::seconds(30)))
        << "a process of the program is left";
}

// The page in a light and in a dark application (light in the one, navy in
// the other), in both languages: the welcome, and an answer with a table and
// a code block beside the inspector.
TEST_F(Ui_AssistantPageDesktop, ThePageInALightAndADarkApplication) {
    ASSERT_TRUE(app_test::saveDefaultProfile(provider.url("/v1"), true));
    const std::vector<std::pair<const char*, norbrel::ThemeMode>> runs = {{"en", norbrel::ThemeMode::light},
                                                                          {"de", norbrel::ThemeMode::dark}};
    for (const auto& [language, theme] : runs) {
        SCOPED_TRACE(language);
        app_test::saveLanguage(QString::fromLatin1(language));
        app_test::saveThemeMode(theme);
        const QString suffix =
            QString::fromLatin1(language) +
            (theme == norbrel::ThemeMode::light ? QStringLiteral("_light_app") : QStringLiteral("_dark_app"));
        ASSERT_TRUE(flow->start());
        ASSERT_FALSE(flow->waitForWindow().isEmpty());
        ASSERT_TRUE(flow->answerHintOfferLater()) << flow->log().right(4000).toStdString();
        ASSERT_TRUE(logs(QByteArray("[UI] Page shown: ") + DesktopFlow::kAssistantPage));
        ASSERT_TRUE(shows(QStringLiteral("bubbles=0")));
        flow->shot(QStringLiteral("welcome_") + suffix);
        const int asked = chat.count();
        enqueueAnswer(
            "**Sunny** and 21 °C.\n\n| City | °C |\n|---|---|\n| Berlin | 21 |\n\n```\nforecast --city Berlin\n```");
        send(QStringLiteral("Weather?"));
        ASSERT_TRUE(flow->waitUntil([&] { return chat.count() == asked + 1; }, 60000))
            << flow->log().right(3000).toStdString();
        ASSERT_TRUE(shows(QStringLiteral("generating=0")));
        ASSERT_TRUE(showsMatch(QRegularExpression(QStringLiteral("bubbles=2(;|$)"))));
        flow->shot(QStringLiteral("answer_") + suffix);
        flow->stop();
    }
}

// On a fresh page the prompt's box lies wholly inside the window at the
// sizes a desktop offers, in a light and a dark application (the page's own
// account of the box: "promptBox=x,y,w,h in WxH").
TEST_F(Ui_AssistantPageDesktop, TheFreshPagesPromptIsInsideTheWindowAtEverySize) {
    const std::vector<std::pair<const char*, norbrel::ThemeMode>> runs = {{"de", norbrel::ThemeMode::light},
                                                                          {"en", norbrel::ThemeMode::dark}};
    static const QRegularExpression box(QStringLiteral(R"(promptBox=(\d+),(\d+),(\d+),(\d+) in (\d+)x(\d+))"));
    for (const auto& [language, theme] : runs) {
        SCOPED_TRACE(language);
        // A screen larger than the largest window, in a home of its own.
        flow.reset();
        flow = std::make_unique<DesktopFlow>(QStringLiteral(NORBREL_APP_BINARY), QSize(1600, 1000));
        if (!flow->available()) GTEST_FAIL() << flow->error().toStdString();
        ASSERT_TRUE(app_test::saveDefaultProfile(provider.url("/v1"), true));
        app_test::saveLanguage(QString::fromLatin1(language));
        app_test::saveThemeMode(theme);
        ASSERT_TRUE(flow->start());
        const QString window = flow->waitForWindow();
        ASSERT_FALSE(window.isEmpty());
        ASSERT_TRUE(flow->answerHintOfferLater()) << flow->log().right(4000).toStdString();
        ASSERT_TRUE(logs(QByteArray("[UI] Page shown: ") + DesktopFlow::kAssistantPage));
        for (const QSize size : {QSize(1440, 900), QSize(1024, 700), QSize(800, 600)}) {
            SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
            // At the screen's corner, so the whole window is in the picture.
            flow->tool(QStringLiteral("xdotool"), {QStringLiteral("windowmove"), QStringLiteral("--sync"), window,
                                                   QStringLiteral("0"), QStringLiteral("0")});
            flow->tool(QStringLiteral("xdotool"), {QStringLiteral("windowsize"), QStringLiteral("--sync"), window,
                                                   QString::number(size.width()), QString::number(size.height())});
            ASSERT_TRUE(showsMatch(
                QRegularExpression(QStringLiteral("promptBox=[^;]* in %1x%2").arg(size.width()).arg(size.height()))));
            const QByteArray all = flow->log();
            const auto m = box.match(QString::fromUtf8(all.mid(all.lastIndexOf("promptBox="))));
            ASSERT_TRUE(m.hasMatch());
            const QRect field(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
                              m.captured(4).toInt());
            EXPECT_TRUE(QRect(0, 0, size.width(), size.height()).contains(field))
                << "the prompt at " << field.y() << "+" << field.height() << " of " << size.height();
            flow->shot(QStringLiteral("fresh_%1_%2x%3")
                           .arg(theme == norbrel::ThemeMode::light ? QStringLiteral("light") : QStringLiteral("dark"))
                           .arg(size.width())
                           .arg(size.height()));
        }
        flow->stop();
    }
}

} // namespace
