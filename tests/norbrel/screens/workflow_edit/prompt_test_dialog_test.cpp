// The prompt test on the real interactive task context and conversation over
// a scripted provider: its statuses, the red mark of a set-up failure, Close
// during a slow reply, the HTML chip and Copy; and the preview server under
// curl.
#include "norbrel/screens/workflow_edit/prompt_test_dialog.h"

#include "norbrel/l10n/l.h"
#include "norbrel/platform/clipboard.h"
#include "norbrel/platform/launcher.h"
#include "norbrel/screens/workflow_edit/html_preview_server.h"
#include "norbrel/services/conversation/chat_service.h"
#include "tests/norbrel/widgets/ui_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/fake_llm_provider.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QToolButton>

using namespace norbrel;
using norbrel_api::Agent;
using norbrel_api::TaskLlmConfig;
using norbrel_api::WorkflowTask;

namespace {

// The conversation streams its turns.
test_support::FakeResponse answer(const std::string& text, int delayMs = 0) {
    // The text goes out as a streamed completion with one chunk per event, so the dialog receives
    // it piece by piece. A delayMs of 0 answers at once; the test of Close passes 5000 to keep the
    // request open while it acts.
    test_support::openai::Reply reply;
    reply.content = text;
    auto r = test_support::openai::streamResponse(test_support::openai::streamChunks(reply),
                                                  test_support::Chunking::perEvent());
    r.delayMs = delayMs;
    return r;
}

// Both lookups answer with nothing, whatever they are asked: no model for a provider and no tool
// names for a type. The edited task then carries just what edit() put into it.
TaskEditEnvironment environment() {
    TaskEditEnvironment env;
    env.modelForProvider = [](const QString&) { return QString(); };
    env.toolNamesOf = [](const QString&) { return QStringList(); };
    return env;
}

// Tests call edit() first and open() second: edit() builds the state and open() turns that state
// into a running dialog. The fake provider, the notifier and the recorded statuses are shared by
// both steps, so a test that opens several dialogs must let each one end before the next.
class Ui_PromptTest : public ui_test::UiFixture {
protected:
    // The base fixture is set up before the language is chosen. English is fixed because the tests
    // compare status texts and the "Untitled" name with literal strings.
    void SetUp() override {
        UiFixture::SetUp();
        setLanguage(QStringLiteral("en"));
    }
    // An edited task whose one agent talks to `url` with `provider`.
    void edit(const QString& provider, const QString& url, const QString& prompt = QStringLiteral("Say hi")) {
        TaskLlmConfig::Options lo;
        lo.baseUrl = url;
        Agent::Options ao;
        ao.llmConfig = TaskLlmConfig(provider, QStringLiteral("test-model"), lo);
        ao.chatMode = true;
        WorkflowTask::Options o;
        // The same prompt goes to the agent here and to the task below, so a test that later
        // changes the prompt in the fields can tell the edited text from the stored one.
        o.agents = {Agent(QStringLiteral("a1"), QStringLiteral("Agent 1"), prompt, ao)};
        state =
            std::make_unique<TaskEditState>(WorkflowTask(QStringLiteral("t1"), QString(), prompt,
                                                         norbrel_api::ExecutionPlan(QStringLiteral("0 8 * * *")), o),
                                            environment());
        // Switched off on the built state, after the task has been read into it, so the toolbox
        // adds no tools to the test run.
        state->fields().toolboxEnabled = false;
    }
    // Needs a state made by edit(); without one the pointer is null. Old statuses are dropped
    // first, so a second dialog in the same test starts its own list.
    PromptTestDialog* open() {
        statuses.clear();
        auto* dialog = new PromptTestDialog(buildPromptTest(*state), notifier);
        // Connected after construction and before the dialog is presented. A status emitted inside
        // the constructor would be missed, and the test that compares the full list expects
        // "Configuring test runner and tools..." as its first entry.
        QObject::connect(dialog, &PromptTestDialog::statusChanged, [this](const QString& s) { statuses << s; });
        AdaptiveDialogFrame::present(&window(QSize(900, 700)), dialog);
        return dialog;
    }
    // The role is the second QLabel found under the tile, so this depends on the order in which a
    // tile creates its labels. With fewer than two labels value(1) is null, which makes a message
    // tile a precondition.
    static QString roleOf(QWidget* tile) { return tile->findChildren<QLabel*>().value(1)->text(); }

    test_support::FakeLlmProvider provider;
    ActiveTaskNotifier notifier;
    // Empty until edit() runs, and replaced by each further call, as in the test that loops over
    // two cases.
    std::unique_ptr<TaskEditState> state;
    QStringList statuses;
};

} // namespace

// Builds the prompt test without opening a dialog, so it checks the plain data: values changed in
// the fields win over the stored task, while the id stays "t1".
TEST_F(Ui_PromptTest, TheTaskAndOverridesComeFromTheAgentOnScreen) {
    edit(QStringLiteral("openai_compatible"), provider.url("/v1"));
    // A name of two spaces counts as blank and comes out as "Untitled". The system prompt below is
    // trimmed in the same way: " Be brief. " becomes "Be brief.".
    state->name = QStringLiteral("  ");
    state->fields().prompt = QStringLiteral("Changed on screen");
    state->fields().systemPrompt = QStringLiteral(" Be brief. ");
    const PromptTest test = buildPromptTest(*state);
    EXPECT_EQ(test.task.name(), QStringLiteral("Untitled"));
    EXPECT_EQ(test.task.id(), QStringLiteral("t1"));
    EXPECT_EQ(test.task.prompt(), QStringLiteral("Changed on screen"));
    ASSERT_EQ(test.task.agents().size(), 1u);
    EXPECT_TRUE(test.task.edges().empty());
    EXPECT_EQ(test.overrides.provider, std::optional<QString>(QStringLiteral("openai_compatible")));
    EXPECT_EQ(test.overrides.systemPrompt, std::optional<QString>(QStringLiteral("Be brief.")));
    // No key was entered, and that must arrive as an absent value, not as an empty string.
    EXPECT_EQ(test.overrides.apiKey, std::nullopt);
    // The model check reads the record as written back.
    const LlmSet none;
    // Three outcomes with an empty set of models: an agent with its own provider and model passes,
    // an agent without any configuration passes only when the last argument is true, and the
    // provider "none" fails although it names a model "m".
    EXPECT_TRUE(promptTestModelValid(test.task.agents().front(), none, false));
    const Agent bare(QStringLiteral("x"), QStringLiteral("x"), QString());
    EXPECT_FALSE(promptTestModelValid(bare, none, false));
    EXPECT_TRUE(promptTestModelValid(bare, none, true));
    Agent::Options noneProvider;
    noneProvider.llmConfig = TaskLlmConfig(QStringLiteral("none"), QStringLiteral("m"));
    EXPECT_FALSE(
        promptTestModelValid(Agent(QStringLiteral("y"), QStringLiteral("y"), QString(), noneProvider), none, false));
}

TEST_F(Ui_PromptTest, AReplyRunsThroughTheStatusesAndCopyTakesTheWholeText) {
    edit(QStringLiteral("openai_compatible"), provider.url("/v1"));
    // 3000 letters and " end" make 3004 characters. The closing word shows that Copy takes the
    // answer to its very end, even if a tile were to show less of it.
    const std::string long_text = std::string(3000, 'x') + " end";
    provider.enqueue(answer(long_text));
    auto* dialog = open();
    ASSERT_TRUE(waitUntil([&] { return dialog->isFinished(); }));
    // Compares the whole list, so a missing, repeated or reordered status fails the test, not just
    // a wrong last one.
    EXPECT_EQ(statuses, (QStringList{QStringLiteral("Configuring test runner and tools..."),
                                     QStringLiteral("Running prompt steps..."),
                                     QStringLiteral("Prompt sequence completed successfully.")}));
    EXPECT_FALSE(dialog->error().has_value());
    EXPECT_FALSE(dialog->doneMark()->property("failed").toBool());
    // The tiles are waited for separately, because the end of the run does not by itself show that
    // both messages have their tiles.
    ASSERT_TRUE(waitUntil([&] { return dialog->tiles().size() >= 2; }));
    const QList<QWidget*> tiles = dialog->tiles();
    EXPECT_EQ(roleOf(tiles.front()), QStringLiteral("USER"));
    EXPECT_EQ(roleOf(tiles.back()), QStringLiteral("ASSISTANT"));
    // The answer holds no HTML, so the chip must be absent. The test of the HTML answer looks for
    // the same object name and expects to find it.
    EXPECT_EQ(tiles.back()->findChild<QToolButton*>(QStringLiteral("htmlChip")), nullptr);
    click(tiles.back()->findChild<QToolButton*>(QStringLiteral("copyMessage")));
    EXPECT_EQ(Clipboard::text(), QString::fromStdString(long_text));
    click(dialog->closeButton());
    EXPECT_FALSE(notifier.hasTask());
}

TEST_F(Ui_PromptTest, ARefusedProviderShowsTheSetUpFailureInRed) {
    QTcpServer closed;
    // Port 0 lets the system pick a free port. Its number is read while the server still listens,
    // and closing the server then leaves an address where a connection is refused at once instead
    // of timing out.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const QString url = QStringLiteral("http://127.0.0.1:%1/api").arg(closed.serverPort());
    closed.close();
    edit(QStringLiteral("ollama"), url);
    auto* dialog = open();
    ASSERT_TRUE(waitUntil([&] { return dialog->isFinished(); }));
    ASSERT_TRUE(dialog->error().has_value());
    // Only the start is compared, since the rest of the text comes from the connection error.
    EXPECT_TRUE(dialog->status().startsWith(QStringLiteral("Initialization failed: ")))
        << dialog->status().toStdString();
    EXPECT_TRUE(dialog->doneMark()->isVisible());
    EXPECT_TRUE(dialog->doneMark()->property("failed").toBool());
    EXPECT_TRUE(dialog->statusLabel()->styleSheet().contains(QStringLiteral("#E53935")));
}

TEST_F(Ui_PromptTest, AModelThatFailsOnTheSecondTurnEndsRedWithItsError) {
    // Two steps: the first is answered, the model fails the second.
    edit(QStringLiteral("openai_compatible"), provider.url("/v1"), QStringLiteral("++#++\nfirst\n++#++\nsecond"));
    // Replies are used in the order they are queued: the first request gets "one", and the four
    // that follow get the error 500. The order of these two calls decides which turn fails.
    provider.enqueue(answer("one"));
    // Every later request fails alike, whatever the tool preselection takes first.
    provider.enqueueRepeated(test_support::openai::errorResponse(500, "upstream exploded", "server_error"), 4);
    auto* dialog = open();
    ASSERT_TRUE(waitUntil([&] { return dialog->isFinished(); }));
    // A lower bound, not an exact count, because further requests may be made besides the two
    // turns.
    EXPECT_GE(provider.requestCount(), 2) << "the second turn was asked";
    ASSERT_TRUE(dialog->error().has_value()) << dialog->status().toStdString();
    EXPECT_TRUE(dialog->status().startsWith(QStringLiteral("Error during prompt execution: ")))
        << dialog->status().toStdString();
    // The reader must see the provider's own message, and the next check keeps the word
    // "Exception" out of the text on screen.
    EXPECT_TRUE(dialog->status().contains(QStringLiteral("upstream exploded"))) << dialog->status().toStdString();
    EXPECT_FALSE(dialog->status().contains(QStringLiteral("Exception"))) << dialog->status().toStdString();
    EXPECT_FALSE(statuses.contains(QStringLiteral("Prompt sequence completed successfully.")));
    EXPECT_FALSE(dialog->isRunning());
    EXPECT_TRUE(dialog->doneMark()->isVisible());
    EXPECT_TRUE(dialog->doneMark()->property("failed").toBool());
    EXPECT_TRUE(dialog->statusLabel()->styleSheet().contains(QStringLiteral("#E53935")));
    click(dialog->closeButton());
}

// A streamed answer rebuilds its own tile chunk by chunk. The focus a reader
// puts on a tile's control stays there: on the kept question's tile, and on
// the same control of the answer's next tile. A focused tile that was simply
// deleted left the window without a focus, and the next Tab went round the
// page behind the dialog.
TEST_F(Ui_PromptTest, AStreamedAnswerKeepsTheOtherTilesAndTheFocusInTheDialog) {
    struct Case {
        const char* name;
        bool onAnswer; // else on the question
    };
    // Both cases share one fixture, so every message carries the case's name; without it a failure
    // would not tell which tile held the focus.
    for (const Case& c : {Case{"on the question", false}, Case{"on the answer", true}}) {
        edit(QStringLiteral("openai_compatible"), provider.url("/v1"));
        // The answer's second half is sent only once the focus is placed.
        test_support::openai::Reply reply;
        reply.content = "one two three four five six seven eight";
        const std::vector<QByteArray> events =
            test_support::openai::sseEvents(test_support::openai::streamChunks(reply, 4));
        // A body that stays open: the test pushes events into it by hand and so decides when the
        // answer goes on and when it ends.
        auto live = std::make_shared<test_support::LiveBody>();
        provider.enqueue(test_support::FakeResponse::liveStream(live, "text/event-stream; charset=utf-8"));
        // Integer division: with 7 events half is 3, so events 0 to 2 are queued before the dialog
        // opens and events 3 to 6 follow after the focus is set.
        const std::size_t half = events.size() / 2;
        for (std::size_t i = 0; i < half; ++i) live->push(events[i]);
        auto* dialog = open();
        // Looks the tile up anew on each call, because a streamed answer replaces its tile and a
        // kept pointer would go stale. It gives null until there are two tiles and the last one is
        // the assistant's.
        const auto answerTile = [&]() -> QWidget* {
            const QList<QWidget*> tiles = dialog->tiles();
            return tiles.size() >= 2 && roleOf(tiles.back()) == QStringLiteral("ASSISTANT") ? tiles.back() : nullptr;
        };
        // Waits for text in the answer, not just for its tile, so the focus is placed in the
        // middle of the stream.
        ASSERT_TRUE(waitUntil([&] {
            QWidget* answer = answerTile();
            return answer && !answer->findChild<QLabel*>(QStringLiteral("messageText"))->text().isEmpty();
        })) << c.name;
        QPointer<QWidget> question = dialog->tiles().front();
        EXPECT_EQ(roleOf(question), QStringLiteral("USER")) << c.name;
        // Held through a QPointer because the answer's tile, and this button with it, may be
        // deleted while the rest of the stream arrives.
        QPointer<QWidget> focused =
            (c.onAnswer ? answerTile() : question.data())->findChild<QToolButton*>(QStringLiteral("copyMessage"));
        focused->setFocus(Qt::TabFocusReason);
        for (std::size_t i = half; i < events.size(); ++i) live->push(events[i]);
        // The stream has to be closed for the reply to end; until then the dialog would go on
        // waiting for more events.
        live->close();
        ASSERT_TRUE(waitUntil([&] {
            return dialog->isFinished() &&
                   answerTile()->findChild<QLabel*>(QStringLiteral("messageText"))->text().endsWith("eight");
        })) << c.name;
        // The same pointer proves that the question's tile was kept, and not rebuilt with equal
        // content.
        EXPECT_EQ(dialog->tiles().front(), question.data()) << c.name << ": the question's tile is kept";
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr) << c.name;
        EXPECT_TRUE(dialog->isAncestorOf(focus)) << c.name;
        EXPECT_EQ(focus->objectName(), QStringLiteral("copyMessage")) << c.name;
        // In the second case answerTile() finds the newest tile, so this holds only if the focus
        // moved on to the tile that replaced the focused one.
        EXPECT_TRUE((c.onAnswer ? answerTile() : question.data())->isAncestorOf(focus)) << c.name;
        click(dialog->closeButton());
        // The task must be gone from the notifier before the next round opens another dialog on
        // the same notifier and provider.
        ASSERT_TRUE(waitUntil([&] { return !notifier.hasTask(); })) << c.name;
    }
}

TEST_F(Ui_PromptTest, CloseDuringASlowReplyEndsItAndTheContext) {
    edit(QStringLiteral("openai_compatible"), provider.url("/v1"));
    // The delay of 5000 ms is longer than the 4000 ms allowed at the end, so the test cannot pass
    // by simply waiting for the reply.
    provider.enqueue(answer("late", 5000));
    QPointer<PromptTestDialog> dialog(open());
    // Close must fall into a request that is under way, so the test goes on only once the provider
    // has received it.
    ASSERT_TRUE(provider.waitForRequests(1, 15000));
    // Counted before the click. Connections closed earlier do not count, and a higher number
    // afterwards shows that the running request was dropped.
    const int closedBefore = provider.server().closedConnections();
    QElapsedTimer clock;
    clock.start();
    click(dialog->closeButton());
    // The QPointer turns null when the dialog is deleted, so this waits for its real end and not
    // merely for it to be hidden.
    ASSERT_TRUE(waitUntil([&] { return dialog.isNull(); }));
    EXPECT_FALSE(notifier.hasTask());
    ASSERT_TRUE(waitUntil([&] { return provider.server().closedConnections() > closedBefore; }));
    EXPECT_LT(clock.elapsed(), 4000);
}

TEST_F(Ui_PromptTest, AnHtmlAnswerGetsTheChipThatOpensALoopbackUrl) {
    edit(QStringLiteral("openai_compatible"), provider.url("/v1"));
    provider.enqueue(answer("Here:\n```html\n<table><tr><td>1</td></tr></table>\n```"));
    // A recording launcher in place of xdg-open.
    const QString record = home->file(QStringLiteral("opened.txt"));
    const QString script = home->file(QStringLiteral("xdg-open"));
    {
        // The inner scope closes the file, which writes out the buffered script before anything
        // tries to run it.
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The script appends its first argument to the record file, so the file's content is the
        // address the launcher was given.
        f.write(QStringLiteral("#!/bin/sh\necho \"$1\" >> '%1'\n").arg(record).toUtf8());
    }
    QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    Launcher::setProgram(script);
    auto* dialog = open();
    ASSERT_TRUE(waitUntil([&] { return dialog->isFinished() && dialog->tiles().size() >= 2; }));
    auto* chip = dialog->tiles().back()->findChild<QToolButton*>(QStringLiteral("htmlChip"));
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(chip->toolTip(), L::of(dialog).ptOpenHtml());
    click(chip);
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(record); }));
    // The program is set through a static call and would outlast this test, so it is cleared as
    // soon as the address is recorded.
    Launcher::setProgram(QString());
    QFile f(record);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The echo in the script ends the line with a newline, which trimmed() removes before the text
    // is parsed as a URL.
    const QUrl url(QString::fromUtf8(f.readAll()).trimmed());
    EXPECT_EQ(url.host(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(url.port(), HtmlPreviewServer::instance().port());
    // url.path() starts with a slash, so folder and path join into the name of the file behind the
    // address. Reading it shows what was published: the fragment from the fence, wrapped in a page
    // body.
    QFile served(HtmlPreviewServer::instance().folder() + url.path());
    ASSERT_TRUE(served.open(QIODevice::ReadOnly));
    EXPECT_TRUE(served.readAll().contains("<body>\n  <table><tr><td>1</td></tr></table>\n</body>"));
    click(dialog->closeButton());
}

// ---- the preview server under curl ---------------------------------------------------------

namespace {

// The defaults stand for no answer: when curl prints nothing, the status stays 0 and matches none
// of the expected codes.
struct Curl {
    int status = 0;
    QByteArray headers;
    QByteArray body;
};

// One request as a browser would send it; `host` replaces the Host header.
Curl curl(const QString& url, const QString& method = QStringLiteral("GET"), const QString& host = {}) {
    QProcess p;
    // Curl normally resolves dot segments such as "x/../" before it sends a request. With
    // --path-as-is the path reaches the server as written, which the refusal cases depend on.
    QStringList args{QStringLiteral("-s"), QStringLiteral("--path-as-is")};
    // HEAD needs -I, because -X HEAD would change the word sent but leave curl waiting for a body.
    // The other methods use -D - to print the headers to standard output ahead of the body.
    if (method == QLatin1String("HEAD")) args << QStringLiteral("-I");
    else args << QStringLiteral("-D") << QStringLiteral("-") << QStringLiteral("-X") << method;
    args << url;
    if (!host.isEmpty()) args << QStringLiteral("-H") << QStringLiteral("Host: ") + host;
    p.start(QStringLiteral("curl"), args);
    p.waitForStarted();
    // Events are processed between short waits so that a server living on this thread can answer
    // curl. One long waitForFinished() would block it and leave both sides waiting.
    while (p.state() != QProcess::NotRunning) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        p.waitForFinished(10);
    }
    const QByteArray out = p.readAllStandardOutput();
    Curl c;
    // The first empty line divides headers from body. Without one, split is -1: left(-1) returns
    // the whole output as headers and the body stays empty.
    const qsizetype split = out.indexOf("\r\n\r\n");
    c.headers = out.left(split);
    c.body = split < 0 ? QByteArray() : out.mid(split + 4);
    // In "HTTP/1.1 404 Not Found" the code starts at index 9, so three characters from there give
    // 404. Text that is no number gives 0.
    c.status = c.headers.mid(9, 3).toInt();
    return c;
}

class Ui_HtmlPreviewServer : public ui_test::UiFixture {};

} // namespace

TEST_F(Ui_HtmlPreviewServer, ServesOnlyItsOwnPreviewsToItsOwnHost) {
    HtmlPreviewServer& server = HtmlPreviewServer::instance();
    // One fragment and one complete document are published: both share the port, each has its own
    // path, and the complete one is served back byte for byte.
    const QUrl first = server.publish(QStringLiteral("<table><tr><td>A</td></tr></table>"));
    const QUrl second = server.publish(QStringLiteral("<!DOCTYPE html><html><body>B</body></html>"));
    EXPECT_EQ(first.port(), second.port());
    EXPECT_NE(first.path(), second.path());
    EXPECT_TRUE(HtmlPreviewServer::isPreviewName(first.path().mid(1))) << first.toString().toStdString();
    // Masks out the read and execute bits of group and others and expects none of them set, so
    // other accounts cannot list or enter the folder.
    EXPECT_EQ(QFileInfo(server.folder()).permissions() &
                  (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::ExeGroup | QFileDevice::ExeOther),
              QFileDevice::Permissions());

    const Curl ok = curl(second.toString());
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, QByteArray("<!DOCTYPE html><html><body>B</body></html>"));
    EXPECT_TRUE(ok.headers.toLower().contains("content-type: text/html; charset=utf-8"));
    // Without this header a browser does not let a page from another origin read the preview.
    EXPECT_FALSE(ok.headers.toLower().contains("access-control-allow-origin"));
    const Curl head = curl(second.toString(), QStringLiteral("HEAD"));
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.isEmpty());

    const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(server.port());
    const QString name = first.path().mid(1);
    QFile::copy(server.folder() + QLatin1Char('/') + name,
                QDir::tempPath() + QStringLiteral("/") + name + QStringLiteral(".x"));
    // Each row changes one thing about a request, either its path, its Host header or its method.
    // The POST row has a valid path and host and is refused for its method alone, hence 405 where
    // the others give 404.
    const struct {
        const char* what;
        QString url;
        QString method;
        QString host;
        int status;
    } refused[] = {
        {"missing", base + QStringLiteral("test_preview_1_0000abcd.html"), QStringLiteral("GET"), {}, 404},
        {"foreign name", base + QStringLiteral("secret.html"), QStringLiteral("GET"), {}, 404},
        {"nested", base + QStringLiteral("a/") + name, QStringLiteral("GET"), {}, 404},
        {"encoded slash", base + QStringLiteral("..%2F") + name, QStringLiteral("GET"), {}, 404},
        {"dot segments", base + QStringLiteral("x/../") + name, QStringLiteral("GET"), {}, 404},
        {"wrong host", first.toString(), QStringLiteral("GET"), QStringLiteral("evil.example:%1").arg(server.port()),
         404},
        {"post", first.toString(), QStringLiteral("POST"), {}, 405},
    };
    for (const auto& r : refused) {
        const Curl c = curl(r.url, r.method, r.host);
        EXPECT_EQ(c.status, r.status) << r.what;
        // A 404 must come without a body, so the reply gives no hint why the request was refused.
        // The 405 reply is not held to this.
        if (r.status == 404) {
            EXPECT_TRUE(c.body.isEmpty()) << r.what;
        }
    }
    QFile::remove(QDir::tempPath() + QStringLiteral("/") + name + QStringLiteral(".x"));
    // The server keeps serving after refusals.
    EXPECT_EQ(curl(first.toString()).status, 200);
}
