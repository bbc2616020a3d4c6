// The Assistant page over the real controller, the real stores of a
// temporary home and the real task database: the default model and the
// session's own, coding agent mode and its workspace, coding sessions, and
// the chat set-up saved as a workflow task and loaded from one.
#include "norbrel/screens/playground/playground_screen.h"

#include "mcp_core/utils/json_read.h"
#include "mcp_ui_core/playground_controller.h"
#include "mcp_ui_core/widgets/eval_benchmark_dialog.h"
#include "mcp_ui_core/widgets/chat_bubble.h"
#include "mcp_ui/mcp_playground.h"
#include "norbrel/config/app_theme.h"
#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/utils/text_contrast.h"
#include "mcp_ui_core/widgets/pending_tool_approval_card.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/database/task_database_service.h"
#include "norbrel/l10n/l.h"
#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/providers/subagents_list_provider.h"
#include "norbrel/providers/task_delete.h"
#include "norbrel/screens/playground/coding_mode.h"
#include "norbrel/screens/playground/load_workflow_dialog.h"
#include "norbrel/screens/playground/save_workflow_dialog.h"
#include "norbrel/services/runner/scheduler_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/services/storage/session_service.h"
#include "norbrel/services/vault/settings_vault_service.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "norbrel/widgets/navigator.h"
#include "norbrel/screens/assistant_settings/norbrel_assistant_settings_dialog.h"
#include "norbrel/widgets/snack_bar.h"
#include "tests/norbrel/screens/workflows/workflow_fixtures.h"
#include "tests/norbrel/widgets/ui_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/keyring_session.h"
#include "tests/support/fake_task_server.h"
#include "tests/support/screenshot.h"
#include "tests/support/ui_stall_meter.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QPointer>
#include <QJsonArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <map>

using namespace norbrel;
using test_support::await;

namespace {

// Drives the Assistant page through its controller, its dialogs and the event loop, and checks
// what reaches the screen, the task database and the session files. A test typically builds the
// page with open(), starts an operation inside run() and answers the dialog that dialogOf() waits
// for. c() and snacks() go through `page`, so they need an open() before them. The page holds a
// bare pointer to the scope, which therefore has to outlive it. Work goes on over later turns of
// the event loop, so results are waited for with waitUntil() or await() before they are compared.
class Ui_AssistantPage : public ui_test::UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        scope = std::make_unique<AppScope>();
        // Taken before a page exists, so that TearDown can compare the process-wide directory over
        // the whole test. A test that changes it on purpose has to set it back itself.
        cwd = QDir::currentPath();
    }
    void TearDown() override {
        // A test may have dropped the window itself, and then there is nothing to end here.
        // Otherwise the dialogs are ended while their window still stands, and the events they
        // queue run before it goes.
        if (_window) {
            for (auto* d : dialogs()) d->done();
            QCoreApplication::processEvents();
        }
        // The order matters: the window takes the page with it, and the page uses the scope
        // through a bare pointer. The reload needs the scope's task list, so it is awaited to its
        // end before the scope is freed.
        _window.reset();
        await(scope->taskList().reload());
        scope.reset();
        EXPECT_EQ(QDir::currentPath(), cwd) << "the page changed the process's current directory";
        UiFixture::TearDown();
    }

    // Waits until the settings are stored, so a page opened next starts with this model. A page
    // already open hears of the change through the event loop, which is why the tests wait or
    // process events after calling this.
    void configure(const QString& model, double temperature = 0.2) {
        await(LlmSettingsService::instance().save({.apiKey = "sk-page",
                                                   .baseUrl = "http://127.0.0.1:9/v1",
                                                   .model = model,
                                                   .provider = LlmProvider::openaiCompatible,
                                                   .temperature = temperature}));
    }

    // Puts a new Navigator with a new page into the window and returns once the controller has
    // finished loading. The window's layout is used again when it has one, so a test that opens
    // several pages first deletes the old navigator or resets the window.
    PlaygroundScreen* open(QSize size = QSize(1200, 800)) {
        QWidget& w = window(size);
        if (!w.layout()) new QVBoxLayout(&w);
        w.layout()->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator(&w);
        navigator->setMenuHandler([] {});
        w.layout()->addWidget(navigator);
        // Shown now: a layout shows a child of a visible window only on a later
        // turn of the event loop, and until then the whole page counts as hidden.
        navigator->show();
        page = new PlaygroundScreen(scope.get(), navigator);
        navigator->setRootPage(page);
        // EXPECT and not ASSERT: googletest's ASSERT macros leave the function with a plain
        // return, which does not compile where a value is returned. A page that never finishes
        // loading is thus reported, and the test goes on with it.
        EXPECT_TRUE(waitUntil([&] { return !page->controller().isLoading(); }));
        return page;
    }

    mcp_ui_core::PlaygroundController& c() { return page->controller(); }

    // Every snack message queued since the last call, oldest first.
    QStringList snacks() {
        QStringList out;
        SnackBar& bar = SnackBar::of(page);
        // Reading empties the bar: the shown text is noted, dismissed, and the events then bring
        // up the next one. The next call therefore sees new messages alone, and a bare snacks()
        // throws the old ones away. The limit of 20 rounds ends the loop even if the bar does not
        // empty.
        for (int i = 0; i < 20 && (bar.isShowing() || bar.queuedCount() > 0); ++i) {
            if (bar.isShowing()) out << bar.currentText();
            bar.dismiss();
            QCoreApplication::processEvents();
        }
        return out;
    }

    // Runs `operation` and waits until the page reports it ended.
    void run(const std::function<void()>& operation) {
        int ended = 0;
        // Connected before the operation starts, so an end signalled while operation() is still
        // running counts too. Waiting for the signal afterwards would miss that one. The operation
        // may itself turn the event loop, for example to answer a dialog.
        auto connection = QObject::connect(page, &PlaygroundScreen::operationEnded, [&] { ++ended; });
        operation();
        EXPECT_TRUE(waitUntil([&] { return ended > 0; }));
        // The slot writes to the local `ended`, so the connection must not outlive this call; a
        // later operation of the same page would write to a dead stack variable.
        QObject::disconnect(connection);
    }

    template <class T>
    T* dialogOf() {
        // Waits for the dialog on top to be a T or derived from it; with T = AdaptiveDialogFrame a
        // more special frame fits as well. If none comes in time, the failure is recorded and the
        // result is null, so callers check it before use.
        EXPECT_TRUE(waitUntil([&] { return qobject_cast<T*>(topDialog()) != nullptr; }));
        return qobject_cast<T*>(topDialog());
    }

    void pressIn(QWidget* dialog, const char* objectName) {
        auto* button = dialog->findChild<QAbstractButton*>(QString::fromLatin1(objectName));
        // A fatal assertion leaves this helper but not the test that called it, which goes on
        // without the click. The button's object name is printed to tell which one was missing.
        ASSERT_NE(button, nullptr) << objectName;
        button->click();
    }

    bool enabled(const QString& name) { return c().enabledTools().contains(name); }

    // The visible one: rows a search left behind are only hidden until deleted.
    template <class T>
    static T* visibleChild(QWidget* parent, const char* name) {
        for (T* w : parent->findChildren<T*>(QString::fromLatin1(name)))
            if (w->isVisible()) return w;
        return nullptr;
    }

    std::unique_ptr<AppScope> scope;
    // Bare pointers into the window's widget tree. Resetting the window or deleting the navigator
    // leaves them dangling until open() sets them again, so a test that deletes the navigator and
    // goes on sets both to null.
    Navigator* navigator = nullptr;
    PlaygroundScreen* page = nullptr;
    QString cwd;
};

// ---- the default model -------------------------------------------------------------

TEST_F(Ui_AssistantPage, TheDefaultModelFollowsTheSettingsUntilTheSessionChoosesItsOwn) {
    configure("m1");
    open();
    EXPECT_EQ(c().llmConfig().model(), "m1");

    // A temperature read back a hair off is the same model: not pushed again.
    configure("m1", 0.2004);
    QCoreApplication::processEvents();
    // The new value is 0.0004 away from the old one, which the page counts as equal.
    // EXPECT_DOUBLE_EQ tells 0.2 from 0.2004, so this fails if the saved value was pushed after
    // all.
    EXPECT_DOUBLE_EQ(c().llmConfig().temperature(), 0.2);
    configure("m2");
    ASSERT_TRUE(waitUntil([&] { return c().llmConfig().model() == "m2"; }));

    // A session-only model: later settings changes no longer reach the chat.
    c().setCustomLlmConfig(mcp_core::LlmConfig(mcp_core::LlmProvider::ollama, "session-model", "", ""));
    EXPECT_TRUE(page->sessionLlmOverride());
    configure("m3");
    QCoreApplication::processEvents();
    // llmConfig() is the default model and customLlmConfig() the session's own. While the second
    // is set the first stands still: the store holds m3 by now, and the controller keeps m2, the
    // last default from before the override.
    EXPECT_EQ(c().llmConfig().model(), "m2");
    ASSERT_TRUE(c().customLlmConfig());

    // Another server connection brings the default back.
    ServerModeState local;
    ServerModeState remote;
    remote.mode = ServerMode::remote;
    remote.serverUrl = "http://127.0.0.1:9";
    page->_serverModeChanged(local, local);
    EXPECT_TRUE(page->sessionLlmOverride()) << "the same connection changes nothing";
    // The missing earlier state stands for one that is still loading. Going from there to remote
    // is the first state becoming known and not a change of connection, so the session keeps its
    // model.
    page->_serverModeChanged(std::nullopt, remote);
    EXPECT_TRUE(page->sessionLlmOverride()) << "a state still loading changes nothing";
    page->_serverModeChanged(local, remote);
    EXPECT_FALSE(page->sessionLlmOverride());
    // Nothing was saved after m3, so its arrival shows that dropping the override also reads the
    // settings again. Without that the chat would stay on m2 until the next save.
    ASSERT_TRUE(waitUntil([&] { return c().llmConfig().model() == "m3"; }));
    EXPECT_FALSE(c().customLlmConfig());

    // The sync always drops a session-only model, even with the default unchanged.
    c().setCustomLlmConfig(mcp_core::LlmConfig(mcp_core::LlmProvider::ollama, "again", "", ""));
    // The default is already m3, so this sync finds no new model to push. It has to drop the
    // session's model before, or regardless of, that comparison.
    page->_syncDefaultLlmFromSettings();
    EXPECT_FALSE(c().customLlmConfig());
}

// A vault exported with every area and restored while the page holds a
// conversation on a session model of its own, then the settings dialog's
// "Save & Apply Agent Settings": each step keeps the conversation and the
// session's model.
TEST_F(Ui_AssistantPage, AVaultRestoreAndSaveAndApplyKeepTheConversationAndTheSessionModel) {
    // The vault reads and writes the keyring; run alone, no earlier test has started one.
    ASSERT_TRUE(test_support::KeyringSession::ensure()) << "test keyring did not start";
    configure("m1");
    open();
    c().loadMessages({mcp_core::ChatMessage::user("kept"), mcp_core::ChatMessage::user("again")});
    c().setCustomLlmConfig(mcp_core::LlmConfig(mcp_core::LlmProvider::ollama, "session-model", "", ""));
    ASSERT_TRUE(page->sessionLlmOverride());
    // Run after each step with the step's name in the trace. Events are processed first, so that
    // notices queued by the step reach the page before the checks. The ASSERT leaves the lambda
    // alone, and the later steps still run.
    const auto kept = [&](const char* step) {
        SCOPED_TRACE(step);
        QCoreApplication::processEvents();
        EXPECT_EQ(c().messages().size(), 2u);
        ASSERT_TRUE(c().customLlmConfig());
        EXPECT_EQ(c().customLlmConfig()->model(), "session-model");
        // The settings' model stays beneath; the session's is the one a turn uses.
        EXPECT_EQ(c().effectiveLlmConfig().model(), "session-model");
    };
    SettingsVaultService& vault = SettingsVaultService::instance();
    // The payload is read from the same stores it is then written back to. What could disturb the
    // page is therefore the writing and its notices, not a different model in the settings.
    const mcp_core::Json payload = await(vault._collectPayload(VaultOptions{}, std::nullopt));
    await(vault.restoreFromPayload(payload, VaultOptions{}));
    kept("after the restore");
    // The check just before sees what the restore did at once. This wait gives delayed work 200 ms
    // to run, so that a late reload which dropped the messages or the model would show in the
    // second check.
    QTest::qWait(200);
    kept("a moment after the restore");

    page->_openAssistantSettingsDialog(0);
    auto* dialog = dialogOf<NorbrelAssistantSettingsDialog>();
    ASSERT_NE(dialog, nullptr);
    // The dialog goes on loading after it is shown. Saving waits for that to finish, so that what
    // is applied comes from a filled form.
    ASSERT_TRUE(waitUntil([&] { return dialog->startupDone(); }));
    await(dialog->saveAndApplyAgentSettings());
    kept("after Save & Apply");
}

// The program can end with the settings dialog open: the page takes the
// dialog, which holds its controller, with it (before, the dialog outlived
// the controller and read it once freed). The dialog's sub-agent card has
// started filling the store with its samples, which goes on after the dialog
// is gone; what is still queued when a program ends runs before the store
// closes at exit (AProgramEndingWithStatementsQueuedEndsCleanly).
TEST_F(Ui_AssistantPage, APageClosedWithItsSettingsDialogOpenTakesTheDialogAlong) {
    configure("m1");
    open();
    page->_openAssistantSettingsDialog(0);
    ASSERT_NE(dialogOf<NorbrelAssistantSettingsDialog>(), nullptr);
    // The navigator takes the page with it while the settings dialog is open and has not been told
    // to end, as when a program quits. Both pointers are then cleared, since what they named is
    // gone.
    delete navigator;
    navigator = nullptr;
    page = nullptr;
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialogs().isEmpty());
    // The samples land in this test's home, not in a later one.
    EXPECT_TRUE(
        waitUntil([] { return subagentsListProvider()->state().kind != SubAgentsListState::Kind::Loading; }, 20000));
    await(DuckDbService::instance().close());
}

// The page takes its navy look in a dark application and the application's
// own in a light one, in what it draws, its controls and the chat's bubbles;
// a theme switch restyles the open page at once.
TEST_F(Ui_AssistantPage, ThePageFollowsALightAndADarkApplicationAndItsSwitch) {
    // The theme is set on the one application object that all tests in the process share. The look
    // found here is kept and put back as the last step.
    const QPalette appPalette = qApp->palette();
    const QString appSheet = qApp->styleSheet();
    configure("m1");
    // Returns the picture it judged, so the caller can store it. As it returns a value it cannot
    // use ASSERT; a missing prompt field is reported with ADD_FAILURE and ends the checks early.
    const auto expectLook = [&](bool darkApp) -> QImage {
        QCoreApplication::processEvents();
        const QImage shot = page->grab().toImage();
        int light = 0;
        // Every fourth pixel in both directions is enough: a shot of 1280 x 800 gives 320 x 200 =
        // 64000 samples. The share is a whole number, rounded down, so a dark page passes with
        // fewer than 3200 light samples and a light one needs at least 51840.
        int all = 0;
        for (int y = 0; y < shot.height(); y += 4)
            for (int x = 0; x < shot.width(); x += 4, ++all) light += QColor(shot.pixel(x, y)).lightness() > 160;
        const int lightShare = light * 100 / all;
        if (darkApp) {
            EXPECT_LT(lightShare, 5) << "per cent of light pixels";
        } else {
            EXPECT_GT(lightShare, 80) << "per cent of light pixels";
        }
        // Compares two truths: the window colour is in the darker half exactly when the
        // application is dark. One line thus covers both themes, and the bubbles are held to the
        // same rule because they have palettes of their own.
        EXPECT_EQ(page->palette().color(QPalette::Window).lightness() < 128, darkApp);
        for (auto* bubble : page->findChildren<mcp_ui_core::ChatBubble*>())
            EXPECT_EQ(bubble->palette().color(QPalette::Window).lightness() < 128, darkApp);
        auto* field = page->findChild<QPlainTextEdit*>(QStringLiteral("stepField"));
        if (!field) {
            ADD_FAILURE() << "no prompt field";
            return shot;
        }
        // Taken from the palette, since an empty field has hardly any text pixels to measure. The
        // limits of 200 and 100 leave a gap, so a middling grey fails in both themes.
        const int ink = field->palette().color(QPalette::Text).lightness();
        if (darkApp) {
            EXPECT_GT(ink, 200) << "light text on the dark field";
        } else {
            EXPECT_LT(ink, 100) << "dark text on the light field";
        }
        return shot;
    };
    for (const bool darkApp : {false, true}) {
        SCOPED_TRACE(darkApp ? "dark application" : "light application");
        // The theme is applied before the page is built, so the first look comes from
        // construction. The switches further down test the other path, where widgets that already
        // exist are restyled.
        AppTheme::build(QStringLiteral("modern"), QColor(), darkApp, false).apply(*qApp);
        open(QSize(1280, 800));
        c().loadMessages(
            {mcp_core::ChatMessage::user("Weather?"),
             mcp_core::ChatMessage("a1", "Sunny.", mcp_core::ChatRole::assistant, mcp_core::DateTime::now())});
        // The bubbles are made on a later turn of the event loop. Without this wait the loop over
        // the bubbles in expectLook could pass because it had none to check.
        ASSERT_TRUE(waitUntil([&] { return page->findChildren<mcp_ui_core::ChatBubble*>().size() == 2; }));
        const QImage shot = expectLook(darkApp);
        QDir().mkpath(test_support::Screenshot::folder());
        // The picture is for a person to look at. No check depends on it, and the name follows the
        // application's theme so that the two rounds do not overwrite each other.
        shot.save(test_support::Screenshot::folder() +
                  (darkApp ? QStringLiteral("/dark_app.png") : QStringLiteral("/light_app.png")));
        // The other theme while the page is open, and back.
        for (const bool switched : {!darkApp, darkApp}) {
            SCOPED_TRACE(switched ? "switched to dark" : "switched to light");
            AppTheme::build(QStringLiteral("modern"), QColor(), switched, false).apply(*qApp);
            settle();
            expectLook(switched);
        }
        // The next round opens its page in the same window. The old navigator goes first, or two
        // pages would share the layout and each would get only part of the space.
        delete navigator;
        navigator = nullptr;
        page = nullptr;
    }
    qApp->setStyleSheet(appSheet);
    qApp->setPalette(appPalette);
}

namespace {

// The declarations a widget's own sheet gives its first rule (or the sheet
// itself when it has no selector): "property" -> "value".
std::map<QString, QString> ownDeclarations(const QWidget* w) {
    QString body = w->styleSheet();
    // In "QLabel { color: red }" the brace is at 7 and its partner at 20, so mid(8, 12) cuts out "
    // color: red ". A sheet with no brace is left whole and read as bare declarations. Rules after
    // the first, such as those for hover, are not looked at.
    if (const qsizetype open = body.indexOf(QLatin1Char('{')); open >= 0)
        body = body.mid(open + 1, body.indexOf(QLatin1Char('}'), open) - open - 1);
    std::map<QString, QString> out;
    for (const QString& decl : body.split(QLatin1Char(';'))) {
        const qsizetype colon = decl.indexOf(QLatin1Char(':'));
        // The first colon divides name and value, so a value may hold further ones. The empty
        // piece after a last semicolon has no colon and is skipped. If a property is given twice
        // the later value wins, as it does in a style sheet.
        if (colon > 0) out[decl.left(colon).trimmed()] = decl.mid(colon + 1).trimmed();
    }
    return out;
}

// Reads a colour as a style sheet writes it. QColor's own text form does not know rgba(...), so
// that is taken apart here, with the alpha turned from a fraction into 0 to 255: 0.5 gives 127.5,
// rounded to 128. Names and #rrggbb go to QColor, which yields an invalid colour for text it
// cannot read.
QColor sheetColour(const QString& value) {
    static const QRegularExpression rgba(QStringLiteral(R"(rgba\((\d+),\s*(\d+),\s*(\d+),\s*([\d.]+)\))"));
    if (const auto m = rgba.match(value); m.hasMatch())
        return QColor(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
                      static_cast<int>(std::lround(m.captured(4).toDouble() * 255)));
    return QColor(value);
}

} // namespace

// In a light and in a dark application every text the Assistant page draws
// on a fill of its own reads on that fill (4.5:1): the answers
// of the approval card (whose Deny draws on the card, not on the theme's
// filled button), the risk badges, the denied badge, the inspector's price
// badge, the send button. The colours are those the widgets were given.
TEST_F(Ui_AssistantPage, TextsOnColouredFillsReadInALightAndInADarkApplication) {
    using mcp_core::ToolRiskLevel;
    using mcp_ui_core::contrastRatio;
    using mcp_ui_core::PendingToolApprovalCard;
    const QPalette appPalette = qApp->palette();
    const QString appSheet = qApp->styleSheet();
    configure("m1");
    for (const bool darkApp : {false, true}) {
        SCOPED_TRACE(darkApp ? "dark application" : "light application");
        AppTheme::build(QStringLiteral("modern"), QColor(), darkApp, false).apply(*qApp);
        open(QSize(1440, 900));
        // The price badge belongs to the inspector, and the checks below pass over widgets that
        // are not visible. The inspector has to be shown for its badge to be measured.
        c().setIsInspectorVisible(true);
        const QString denied = QStringLiteral("Tool execution of \"fs_write\" was REJECTED by user.");
        // One refused tool call, given both as the message's text and as an error result, makes
        // the chat draw its denied badge. The wait below holds until that badge exists.
        c().loadMessages({mcp_core::ChatMessage::user("Write it."),
                          mcp_core::ChatMessage("t1", denied, mcp_core::ChatRole::tool, mcp_core::DateTime::now(),
                                                mcp_core::MessageType::toolResponse, QStringLiteral("fs_write"),
                                                std::nullopt, mcp_core::MCPToolResult::error(denied))});
        ASSERT_TRUE(waitUntil([&] { return page->findChild<QLabel*>(QStringLiteral("chatDeniedBadge")) != nullptr; }));
        // One card per risk level, placed where the page places its card.
        auto* column = page->findChild<QScrollArea*>(QStringLiteral("playgroundMessages"))->widget();
        std::vector<PendingToolApprovalCard*> cards;
        for (const ToolRiskLevel level :
             {ToolRiskLevel::read, ToolRiskLevel::write, ToolRiskLevel::execute, ToolRiskLevel::network}) {
            mcp_ui_core::PendingToolApproval approval;
            approval.toolName = QStringLiteral("fs_write");
            approval.arguments = mcp_core::Json{{"path", "notes.txt"}};
            approval.riskLevel = level;
            // The cards are made by hand, so four approvals can stand side by side without a
            // running tool. Their answers are not pressed in this test, hence the empty callback.
            auto* card = new PendingToolApprovalCard(approval, [](mcp_ui_core::ToolApprovalDecision) {});
            column->layout()->addWidget(card);
            cards.push_back(card);
        }
        settle();
        // Four cards are more than the view holds: each keeps its height and the list scrolls.
        for (PendingToolApprovalCard* card : cards) {
            auto* args = card->findChild<QWidget*>(QStringLiteral("approvalArgumentsText"));
            auto* toolName = card->findChild<QLabel*>(QStringLiteral("approvalToolName"));
            EXPECT_GE(card->height(), card->minimumSizeHint().height());
            // The two rectangles are given in the coordinates of their parents. The comparison has
            // a meaning as long as the arguments' text and the row of answers are children of the
            // same widget.
            EXPECT_LE(args->geometry().bottom(), card->acceptButton()->parentWidget()->geometry().top())
                << "the arguments run over the answers";
            // The underscore of "fs_write" hangs below the base line.
            EXPECT_GE(toolName->height(), toolName->fontMetrics().height());
        }

        // The page's colour is the ground on which translucent fills are blended below. It is
        // checked first, so that contrast is not measured on a page that missed the theme.
        const QColor page0 = page->palette().color(QPalette::Window);
        if (darkApp) {
            EXPECT_LT(page0.lightness(), 60) << "the page is dark";
        } else {
            EXPECT_GT(page0.lightness(), 200) << "the page is light";
        }
        // A fill of the widget's own over the page (a translucent one shows the page through).
        int checked = 0;
        for (QWidget* w : page->findChildren<QWidget*>()) {
            // isVisibleTo(page) also accepts a card scrolled out of view, which still has to be
            // readable. Other kinds of widget are left out, because the pair of colours looked for
            // is set on labels and buttons.
            if (!w->isVisibleTo(page) || (!qobject_cast<QLabel*>(w) && !qobject_cast<QAbstractButton*>(w))) continue;
            const auto own = ownDeclarations(w);
            const auto fill = own.find(QStringLiteral("background"));
            const auto ink = own.find(QStringLiteral("color"));
            // Both colours must come from the widget's own sheet; with one missing, the real pair
            // depends on what it inherits. Transparent buttons have no fill to compare with and
            // are measured against the card's tint further down.
            if (fill == own.end() || ink == own.end() || fill->second == QLatin1String("transparent")) continue;
            const QColor ground = mcp_ui_core::over(sheetColour(fill->second), page0);
            EXPECT_GE(contrastRatio(sheetColour(ink->second), ground), 4.5)
                << w->objectName().toStdString() << ": " << w->styleSheet().toStdString();
            // Counted because the loop passes over whatever it cannot read. If the sheets were
            // written differently, it would find nothing and still succeed; the minimum below
            // turns that into a failure.
            ++checked;
        }
        EXPECT_GE(checked, 8) << "the badges, the accepts and the send button were found";
        for (const char* name : {"chatDeniedBadge", "inspectorPriceBadge", "playgroundSend"})
            EXPECT_FALSE(ownDeclarations(page->findChild<QWidget*>(QString::fromLatin1(name))).empty()) << name;

        // Seen as drawn: the denied badge stands on its red fill, under the page's sheet too.
        {
            const QImage badge = page->findChild<QLabel*>(QStringLiteral("chatDeniedBadge"))->grab().toImage();
            int red = 0;
            for (int x = 0; x < badge.width(); ++x) {
                const QColor p = badge.pixelColor(x, badge.height() / 2);
                // Adds one for each pixel of the middle row that is clearly red. The badge's text
                // covers part of that row, so a third is enough: a badge 90 pixels wide needs at
                // least 31 red ones.
                red += p.red() > 180 && p.green() < 80 && p.blue() < 80;
            }
            EXPECT_GT(red, badge.width() / 3) << "the denied badge shows no red fill";
        }
        // The outlined answers draw on the card's tint over the page.
        const QColor cardGround = mcp_ui_core::over(PendingToolApprovalCard::cardTint(), page0);
        for (PendingToolApprovalCard* card : cards) {
            EXPECT_EQ(card->onDarkGround(), darkApp);
            for (QPushButton* b : {card->denyButton(), card->alwaysButton()}) {
                const auto own = ownDeclarations(b);
                // The fill is set to transparent in so many words, because a button that says
                // nothing gets the theme's. map::at throws when the declaration is missing, which
                // googletest reports as a failure of this test.
                EXPECT_EQ(own.at(QStringLiteral("background")), "transparent")
                    << "no theme fill under " << b->text().toStdString();
                EXPECT_GE(contrastRatio(sheetColour(own.at(QStringLiteral("color"))), cardGround), 4.5)
                    << b->text().toStdString();
            }
            const QString toolName = card->findChild<QLabel*>(QStringLiteral("approvalToolName"))->text();
            // The tool name's colour is inside the label's rich text and not in its style sheet,
            // so it is picked out of the markup. The pattern takes six lower-case hex digits;
            // another notation fails at the ASSERT below.
            const auto tone = QRegularExpression(QStringLiteral("color: (#[0-9a-f]{6})")).match(toolName);
            ASSERT_TRUE(tone.hasMatch()) << toolName.toStdString();
            EXPECT_GE(contrastRatio(QColor(tone.captured(1)), cardGround), 4.5);
        }
        // Seen as drawn: the deny button's middle row holds no pixel of the theme's filled button.
        const QImage deny = cards.front()->denyButton()->grab().toImage();
        const QColor themeFill = page->palette().color(QPalette::Highlight);
        int filledPixels = 0;
        for (int x = 0; x < deny.width(); ++x) {
            const QColor p = deny.pixelColor(x, deny.height() / 2);
            // Adds one when the three channel differences sum to less than 30: differences of 10,
            // 9 and 10 make 29 and count as the theme's fill, 10, 10 and 10 do not. Up to two such
            // pixels are accepted, as the edges of letters can come close by chance.
            filledPixels += std::abs(p.red() - themeFill.red()) + std::abs(p.green() - themeFill.green()) +
                                std::abs(p.blue() - themeFill.blue()) <
                            30;
        }
        EXPECT_LT(filledPixels, 3) << "Deny is drawn on the card, not on a filled button";
        QDir().mkpath(test_support::Screenshot::folder());
        page->grab().save(test_support::Screenshot::folder() + (darkApp
                                                                    ? QStringLiteral("/approval_in_dark_app.png")
                                                                    : QStringLiteral("/approval_in_light_app.png")));
        // A widget deleted by hand leaves its parent's list of children, so the navigator does not
        // free the cards a second time when it goes.
        for (auto* card : cards) delete card;
        delete navigator;
        navigator = nullptr;
        page = nullptr;
    }
    qApp->setStyleSheet(appSheet);
    qApp->setPalette(appPalette);
}

// On a fresh page the prompt, its buttons and the keys' hint lie wholly
// inside the window, at the sizes a desktop offers, in both languages.
TEST_F(Ui_AssistantPage, TheInputBarIsInsideTheWindowAtEverySize) {
    configure("m1");
    for (const char* language : {"en", "de"})
        for (const QSize size : {QSize(1440, 900), QSize(1024, 700), QSize(800, 600)}) {
            SCOPED_TRACE(std::string(language) + " " + std::to_string(size.width()) + "x" +
                         std::to_string(size.height()));
            setLanguage(QString::fromLatin1(language));
            // The page's texts come from two sources, the application's own and those of the chat
            // widgets. Both are switched before the page is built, or a German round would measure
            // partly English labels.
            mcp_ui_core::McpPlaygroundLocalizations::install(QString::fromLatin1(language));
            open(size);
            settle();
            QWidget* top = page->window();
            const QRect inside = top->rect();
            // The field shows its line whole: its frame and padding are not taken from the text.
            auto* field = page->findChild<QPlainTextEdit*>(QStringLiteral("stepField"));
            ASSERT_NE(field, nullptr);
            // The view needs one line plus the document's margin above and below it. With a line
            // spacing of 17 and a margin of 4 that is 17 + 8 = 25 pixels; a fixed field height
            // with thick padding would leave less.
            EXPECT_GE(field->viewport()->height(),
                      field->fontMetrics().lineSpacing() + 2 * field->document()->documentMargin())
                << "the line is cut";
            for (const char* name :
                 {"stepField", "playgroundSend", "playgroundAttach", "playgroundPaste", "playgroundKeysHint"}) {
                auto* w = page->findChild<QWidget*>(QString::fromLatin1(name));
                ASSERT_NE(w, nullptr) << name;
                EXPECT_TRUE(w->isVisible()) << name;
                // The widgets have different parents, so each position is translated into the
                // window's coordinates before it is compared. contains() asks for the whole
                // rectangle: one pixel over the edge fails.
                const QRect at(w->mapTo(top, QPoint(0, 0)), w->size());
                EXPECT_TRUE(inside.contains(at))
                    << name << " at " << at.y() << "+" << at.height() << " in " << inside.height();
            }
            delete navigator;
            navigator = nullptr;
            page = nullptr;
        }
}

// The dialogs of the view's menu hold the controller as well: the benchmark
// left open at the end goes with the page, before the controller. A dialog
// the page did not open stays.
TEST_F(Ui_AssistantPage, APageClosedWithItsBenchmarkOpenTakesTheDialogAlong) {
    configure("m1");
    open();
    // A dialog presented on the window and not opened by the page. It is there to catch a page
    // that ends every open dialog when it closes, and not just those that hold its controller.
    auto* other = new AdaptiveDialogFrame;
    AdaptiveDialogFrame::present(_window.get(), other);
    mcp_ui_core::EvalBenchmarkDialog::show(page, c());
    ASSERT_TRUE(waitUntil([&] { return dialogs().size() == 2; }));
    delete navigator;
    navigator = nullptr;
    page = nullptr;
    QCoreApplication::processEvents();
    // Comparing the whole list checks two things at once: the benchmark has gone, and the other
    // dialog is still there. TearDown ends the one that is left.
    EXPECT_EQ(dialogs(), QList<AdaptiveDialogFrame*>{other});
}

// ---- coding agent mode ------------------------------------------------------------

TEST_F(Ui_AssistantPage, CodingModeSwitchesToolsAndPromptAndGivesThemBack) {
    // One row per sub-mode. `before` is the set of tools switched on ahead of activation; the
    // other lists name tools that must be on or off during the mode and after it. A tool in none
    // of them is not checked.
    struct Case {
        const char* name;
        QStringList before;
        QString subMode;
        QStringList onWhileActive, offWhileActive;
        QStringList onAfter, offAfter;
    };
    const QStringList coding = coding_mode::codingToolNames();
    // Leaving the mode is no plain return to the earlier set. In the first row fetch was on before
    // and ends off, while fs_read_file stays on. In the second web_search stays on though it was
    // off before, and fs_read_file, not on before, goes off again.
    const std::vector<Case> cases = {
        {"code_restores_fetch_off_and_keeps_a_tool_of_before",
         {"fetch", "fs_read_file"},
         "/code",
         coding,
         {},
         {"fs_read_file"},
         {"fetch", "fetch_web", "fs_write_file", "terminal_exec"}},
        {"ask_leaves_web_search_on",
         {},
         "/ask",
         {"web_search", "fs_read_file"},
         {"fs_write_file", "terminal_exec", "execute_command", "git_commit"},
         {"web_search"},
         {"fs_read_file", "fetch_web"}},
        {"rag_switches_all_coding_tools_off",
         {},
         "/rag",
         coding_mode::knowledgeToolNames(),
         coding,
         coding_mode::knowledgeToolNames(),
         coding},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        open();
        c().updateEnabledTools(QSet<QString>(k.before.begin(), k.before.end()));
        c().setSystemPrompt("Be brief.");
        // The switch asks a question first, and the operation ends when that is answered. The
        // dialog is therefore handled inside run(), which would otherwise wait for an end that
        // cannot come.
        run([&] {
            page->_toggleCodingAgentMode();
            auto* dialog = dialogOf<AdaptiveDialogFrame>();
            ASSERT_NE(dialog, nullptr);
            pressIn(dialog, "activateCoding");
        });
        ASSERT_TRUE(page->codingAgentMode());
        // A pill of the bar, as the user picks it.
        if (k.subMode != "/code") page->selectCodingSubMode(k.subMode);
        for (const QString& n : k.onWhileActive) EXPECT_TRUE(enabled(n)) << n.toStdString();
        for (const QString& n : k.offWhileActive) EXPECT_FALSE(enabled(n)) << n.toStdString();
        EXPECT_EQ(c().systemPrompt(), coding_mode::promptFor(k.subMode, page->workspaceDirectory()));
        EXPECT_EQ(c().codingSubMode(), k.subMode);
        ASSERT_TRUE(waitUntil([&] { return page->codingModeBar() != nullptr; }))
            << "the bar comes with the next update";
        EXPECT_TRUE(snacks().contains(QStringLiteral("💻 ") + L::of().aspCodingActivated()));

        // Switching off asks no question, so there is no dialog to answer here. The prompt set
        // before activation comes back word for word, which means it was kept aside and not
        // derived again.
        run([&] { page->_toggleCodingAgentMode(); });
        EXPECT_FALSE(page->codingAgentMode());
        EXPECT_EQ(c().systemPrompt(), "Be brief.");
        for (const QString& n : k.onAfter) EXPECT_TRUE(enabled(n)) << n.toStdString();
        for (const QString& n : k.offAfter) EXPECT_FALSE(enabled(n)) << n.toStdString();
        EXPECT_EQ(c().codingSubMode(), k.subMode) << "the sub-mode stays";
        // Ends the page together with its window, so the next row starts on a new one. page and
        // navigator point at freed widgets until open() sets them again.
        _window.reset();
    }
}

// The chat gets a tool and a prompt of its own first, so an activation that changed either before
// the question was answered would show after Cancel. The second half activates for real and
// changes the window's width alone.
TEST_F(Ui_AssistantPage, ACancelledActivationAndANarrowWindowLeaveTheChatAsItWas) {
    open();
    c().toggleToolEnabled("calculate", true);
    c().setSystemPrompt("Mine");
    const QSet<QString> tools = c().enabledTools();
    run([&] {
        page->_toggleCodingAgentMode();
        auto* dialog = dialogOf<AdaptiveDialogFrame>();
        ASSERT_NE(dialog, nullptr);
        pressIn(dialog, "cancelButton");
    });
    EXPECT_FALSE(page->codingAgentMode());
    EXPECT_EQ(c().enabledTools(), tools);
    EXPECT_EQ(c().systemPrompt(), "Mine");

    // Switched on, then narrowed: neither the switch nor the bar shows; widened, both come back.
    run([&] {
        page->_toggleCodingAgentMode();
        pressIn(dialogOf<AdaptiveDialogFrame>(), "activateCoding");
    });
    const auto visibleSwitch = [&] {
        auto* b = page->findChild<QToolButton*>("codingModeButton");
        return b && b->isVisible();
    };
    ASSERT_TRUE(waitUntil(visibleSwitch));
    // At 899 pixels the switch and the bar are gone, at 1000 both are there. The bar may be hidden
    // or deleted when it is narrow, so the wait accepts a null pointer as well as an invisible
    // widget.
    _window->resize(899, 800);
    ASSERT_TRUE(
        waitUntil([&] { return !visibleSwitch() && (!page->codingModeBar() || !page->codingModeBar()->isVisible()); }));
    _window->resize(1000, 800);
    ASSERT_TRUE(
        waitUntil([&] { return visibleSwitch() && page->codingModeBar() && page->codingModeBar()->isVisible(); }));
    auto* counter = page->codingModeBar()->findChild<QLabel*>("codingCounter");
    ASSERT_NE(counter, nullptr);
    // The counter shows every tool that is on in the controller, not just those of coding mode. It
    // is read after the widening, so it also shows that the bar came back with its figures.
    EXPECT_EQ(counter->text(), coding_mode::counterText(static_cast<int>(c().enabledTools().size())));
}

// "Change" in the activation question: a refused or cancelled choice keeps
// the question open on the old workspace; a folder activates coding mode in it.
TEST_F(Ui_AssistantPage, ChangeInTheActivationQuestionPicksTheWorkspaceAndActivates) {
    open();
    const QString before = page->workspaceDirectory();
    const QString proj = QDir(home->path()).filePath("proj");
    QDir().mkpath(proj);
    std::optional<QString> answer;
    int asked = 0;
    // The picker stands in for the system's folder dialog and returns whatever `answer` holds when
    // it is called. Both variables are captured by reference, so a test sets the answer first and
    // presses the button after.
    page->setFolderPicker([&]() -> QCoro::Task<std::optional<QString>> {
        ++asked;
        co_return answer;
    });
    run([&] {
        page->_toggleCodingAgentMode();
        auto* dialog = dialogOf<AdaptiveDialogFrame>();
        ASSERT_NE(dialog, nullptr);
        // A QPointer becomes null when its object is deleted. It shows that the very same question
        // survives a refused choice, which a look for some open dialog would not.
        const QPointer<QWidget> question(dialog);
        struct Refused {
            const char* name;
            std::optional<QString> folder;
            QStringList snacks;
        };
        const std::vector<Refused> refused = {{"root", QStringLiteral("/"), {L::of().aspRootRefused()}},
                                              {"cancelled", std::nullopt, {}}};
        for (const Refused& k : refused) {
            SCOPED_TRACE(k.name);
            answer = k.folder;
            const int was = asked;
            pressIn(dialog, "changeWorkspace");
            // A cancelled choice leaves no message and changes no value, so there is nothing else
            // to wait for. The count tells that the picker has run, and the events after it let
            // the page deal with the answer.
            ASSERT_TRUE(waitUntil([&] { return asked == was + 1; }));
            QCoreApplication::processEvents();
            EXPECT_FALSE(question.isNull()) << "the question stays";
            EXPECT_FALSE(page->codingAgentMode());
            EXPECT_EQ(page->workspaceDirectory(), before);
            EXPECT_EQ(snacks(), k.snacks);
        }
        answer = proj;
        // No press on the activate button follows. run() returns because choosing an accepted
        // folder both closes the question and activates the mode.
        pressIn(dialog, "changeWorkspace");
    });
    EXPECT_TRUE(page->codingAgentMode());
    EXPECT_EQ(page->workspaceDirectory(), proj);
    EXPECT_EQ(c().workspaceDirectory(), proj);
    EXPECT_EQ(c().systemPrompt(), coding_mode::promptFor(QStringLiteral("/code"), proj));
    EXPECT_EQ(QDir::currentPath(), cwd);
}

TEST_F(Ui_AssistantPage, TheRootFolderIsNeverTheWorkspaceAndTheCurrentDirectoryStays) {
    open();
    // Four spellings of the same folder: "//", "/./" and "/tmp/.." all come down to "/" once
    // cleaned. A plain comparison of the text with "/" would catch the first and let the other
    // three through.
    for (const char* root : {"/", "//", "/./", "/tmp/.."}) EXPECT_FALSE(c().setWorkspaceDirectory(root)) << root;
    const QString before = page->workspaceDirectory();
    EXPECT_EQ(c().workspaceDirectory(), before);

    std::optional<QString> answer;
    page->setFolderPicker([&]() -> QCoro::Task<std::optional<QString>> { co_return answer; });
    answer = QStringLiteral("/");
    run([&] { page->_chooseWorkspace(); });
    EXPECT_EQ(page->workspaceDirectory(), before);
    EXPECT_EQ(c().workspaceDirectory(), before);
    EXPECT_EQ(snacks(), QStringList{L::of().aspRootRefused()});

    answer = std::nullopt;
    run([&] { page->_chooseWorkspace(); });
    EXPECT_EQ(page->workspaceDirectory(), before) << "Cancel changes nothing";

    const QString missing = QDir(home->path()).filePath("not-there");
    const QString existing = QDir(home->path()).filePath("proj");
    QDir().mkpath(existing);
    // A folder that does not exist is accepted just like one that does. The page and the
    // controller each hold the workspace, so both are compared, and the process's directory must
    // not follow either choice.
    for (const QString& folder : {missing, existing}) {
        answer = folder;
        run([&] { page->_chooseWorkspace(); });
        EXPECT_EQ(page->workspaceDirectory(), folder);
        EXPECT_EQ(c().workspaceDirectory(), folder);
        EXPECT_EQ(QDir::currentPath(), cwd);
    }

    // Started in the root folder, the page works in the home folder.
    ASSERT_TRUE(QDir::setCurrent("/"));
    EXPECT_EQ(PlaygroundScreen::initialWorkspace(), QDir::homePath());
    ASSERT_TRUE(QDir::setCurrent(cwd));
}

// ---- sessions --------------------------------------------------------------------

TEST_F(Ui_AssistantPage, SessionsAreSavedLoadedAndContinuedInTheWorkspace) {
    open();
    const QString proj = QDir(home->path()).filePath("work/proj");
    QDir().mkpath(proj);
    ASSERT_TRUE(page->setWorkspace(proj));

    // The two refusals come first, while there is neither a session file nor a message. Each ends
    // its operation with a single snack and opens no dialog that would have to be answered.
    run([&] { page->_continueLastSession(); });
    EXPECT_EQ(snacks(), QStringList{L::of().aspNoPreviousSession()});
    run([&] { page->_saveSessionDialog(); });
    EXPECT_EQ(snacks(), QStringList{L::of().aspNoMessages()});

    c().loadMessages({mcp_core::ChatMessage::user("hello"), mcp_core::ChatMessage::user("again")});
    // The model is left empty on purpose. The record must then hold an empty text and not a
    // missing value, and its title is the last part of the workspace path: work/proj gives "proj".
    await(c().updateLlmConfig(mcp_core::LlmConfig(mcp_core::LlmProvider::ollama, "", "", "")));
    const SessionData record = page->sessionRecord();
    EXPECT_EQ(record.title(), "proj");
    EXPECT_EQ(record.llmName(), std::optional<QString>("Ollama (Local)"));
    EXPECT_EQ(record.llmProvider(), std::optional<QString>("ollama"));
    EXPECT_EQ(record.llmModel(), std::optional<QString>(""));

    run([&] { page->_saveSessionDialog(); });
    const QStringList saved = snacks();
    ASSERT_EQ(saved.size(), 1);
    ASSERT_TRUE(saved.front().startsWith(L::of().aspSessionSaved())) << saved.front().toStdString();
    // The snack is the translated text followed by the file's path. Cutting off the length of that
    // text leaves the path, which is then opened to see what was really written.
    const QString file = saved.front().mid(L::of().aspSessionSaved().size());
    EXPECT_TRUE(file.startsWith(proj + "/.norbrel/sessions/")) << file.toStdString();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonObject json = QJsonDocument::fromJson(f.readAll()).object();
    EXPECT_EQ(json.value("title").toString(), "proj");
    EXPECT_EQ(json.value("mode").toString(), "code");

    // A Markdown file is no session: the conversation stays.
    const QString md = QDir(proj).filePath("notes.md");
    QFile note(md);
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.write("# Notes\n\nnot a session at all\n");
    note.close();
    // Replaces the two messages by one of a different text. A failed load that cleared the chat or
    // half filled it would then be seen in both the count and the content.
    c().loadMessages({mcp_core::ChatMessage::user("kept")});
    std::optional<QString> pick = md;
    page->setSessionFilePicker([&]() -> QCoro::Task<std::optional<QString>> { co_return pick; });
    run([&] { page->_loadSessionDialog(); });
    const QStringList failed = snacks();
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed.front().startsWith(L::of().aspSessionLoadFailed())) << failed.front().toStdString();
    ASSERT_EQ(c().messages().size(), 1u);
    EXPECT_EQ(c().messages().front().content(), "kept");

    pick = file;
    run([&] { page->_loadSessionDialog(); });
    EXPECT_EQ(snacks(), QStringList{L::of().aspRestoredSession().arg(2)});
    EXPECT_EQ(c().messages().size(), 2u);

    // The chat is emptied first, so the two messages found afterwards can come from the file
    // alone.
    c().clearChat();
    run([&] { page->_continueLastSession(); });
    const QStringList continued = snacks();
    ASSERT_EQ(continued.size(), 1);
    // The text has a placeholder whose value is not known here. section("%1", 0, 0) gives the part
    // in front of it, and that is the part that is compared.
    EXPECT_TRUE(continued.front().startsWith(L::of().aspContinuedFrom().section("%1", 0, 0)))
        << continued.front().toStdString();
    EXPECT_EQ(c().messages().size(), 2u);
}

// Makes the save fail in the file system and counts the snacks: one for the first failure, none
// for the second in the same conversation, and one again after Clear. The service counts its
// failures as a running total, so the waits ask for 1, 2 and 3.
TEST_F(Ui_AssistantPage, AFailedAutoSaveIsShownOncePerConversation) {
    open();
    // The sessions folder cannot be made: a file stands where it would be.
    QDir().mkpath(QDir(home->path()).filePath(".norbrel"));
    QFile blocker(QDir(home->path()).filePath(".norbrel/sessions"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.write("x");
    blocker.close();
    run([&] {
        page->_toggleCodingAgentMode();
        auto* dialog = dialogOf<AdaptiveDialogFrame>();
        ASSERT_NE(dialog, nullptr);
        pressIn(dialog, "activateCoding");
    });
    ASSERT_TRUE(page->codingAgentMode());
    // Throws away the message of the activation, so the counts below start from an empty bar.
    snacks();
    SessionService& sessions = SessionService::instance();
    // Waits for the failure first and counts after it. A result of 0 means something only when the
    // save has already failed; read too early it would pass for the wrong reason.
    const auto failedSnacks = [&](std::uint64_t failures) {
        EXPECT_TRUE(waitUntil([&] { return sessions.autoSaveFailures() >= failures; }));
        QCoreApplication::processEvents();
        return snacks().filter(L::of().aspAutoSaveFailed()).size();
    };
    c().loadMessages({mcp_core::ChatMessage::user("one")});
    EXPECT_EQ(failedSnacks(1), 1);
    // The conversation has to change for another save to be tried, hence the second message.
    c().loadMessages({mcp_core::ChatMessage::user("one"), mcp_core::ChatMessage::user("two")});
    EXPECT_EQ(failedSnacks(2), 0) << "once per conversation";
    // A new conversation tells again.
    c().clearChat();
    c().loadMessages({mcp_core::ChatMessage::user("three")});
    EXPECT_EQ(failedSnacks(3), 1);
}

// The session files of coding mode, read back as they lie in the folder the settings show.
struct SessionFolder {
    // Looked up once, when the object is made. The tests make it after coding mode is on, so that
    // it is the folder the service uses from then on.
    QDir dir = QDir(SessionService::instance().resolveSessionsDirectory());
    // QDir::Time puts the newest first and Reversed turns that round. The earlier conversation is
    // therefore value(0) and the one begun after Clear value(1).
    QFileInfoList files() const { return dir.entryInfoList({"*.json"}, QDir::Files, QDir::Time | QDir::Reversed); }
    static QByteArray bytes(const QFileInfo& file) {
        QFile f(file.filePath());
        // A file that cannot be opened gives empty bytes, and those give an empty list of texts.
        // The same happens for value(0) of an empty folder, so the waits simply try again until
        // the file is there.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The messages' texts of a file, in order.
    static QStringList texts(const QFileInfo& file) {
        QStringList out;
        const QJsonObject json = QJsonDocument::fromJson(bytes(file)).object();
        for (const auto& m : json.value("messages").toArray()) out << m.toObject().value("content").toString();
        return out;
    }
};

// Takes the id from the caller, because an edit in place means the same id with another text.
// Loading "a1" twice with different words is such an edit.
mcp_core::ChatMessage said(const QString& id, const QString& text, mcp_core::ChatRole role) {
    return mcp_core::ChatMessage(id, text, role, mcp_core::DateTime::now());
}

// Clear begins a new conversation and a new file: the earlier conversation's
// file keeps what it last said, byte for byte, a reply Cleared within the
// quiet spell included. An edit in place is a change like any other.
TEST_F(Ui_AssistantPage, ClearStartsANewSessionFileAndTheEarlierOneStaysAsItWas) {
    open();
    run([&] {
        page->_toggleCodingAgentMode();
        auto* dialog = dialogOf<AdaptiveDialogFrame>();
        ASSERT_NE(dialog, nullptr);
        pressIn(dialog, "activateCoding");
    });
    ASSERT_TRUE(page->codingAgentMode());
    const SessionFolder folder;
    using mcp_core::ChatRole;
    c().loadMessages({said("u1", "Write a parser", ChatRole::user), said("a1", "Here it is.", ChatRole::assistant),
                      said("u2", "Thanks", ChatRole::user)});
    ASSERT_TRUE(waitUntil([&] { return folder.files().size() == 1; }));
    // The answer in the middle edited in place: as many messages, the same ends.
    c().loadMessages({said("u1", "Write a parser", ChatRole::user), said("a1", "Here it IS.", ChatRole::assistant),
                      said("u2", "Thanks", ChatRole::user)});
    // Number of messages, first and last are as before, so a check for changes that looked at
    // those alone would skip this save. The wait ends only when the new wording is in the file.
    ASSERT_TRUE(waitUntil([&] { return SessionFolder::texts(folder.files().value(0)).contains("Here it IS."); }))
        << SessionFolder::texts(folder.files().value(0)).join(" | ").toStdString();

    // A reply, and Clear at once, before the quiet spell is over.
    c().loadMessages({said("u1", "Write a parser", ChatRole::user), said("a1", "Here it IS.", ChatRole::assistant),
                      said("u2", "Thanks", ChatRole::user), said("a2", "You are welcome.", ChatRole::assistant)});
    auto* clear = page->findChild<QToolButton*>("playgroundNewChat");
    ASSERT_NE(clear, nullptr);
    // Clicks the page's own button, so the user's path is tested and not just the controller's.
    // The chat is empty at once, while the write of the four messages may still be under way;
    // hence the wait that follows.
    clear->click();
    ASSERT_TRUE(c().messages().empty());
    ASSERT_TRUE(waitUntil([&] { return SessionFolder::texts(folder.files().value(0)).size() == 4; }))
        << "the reply Cleared within the quiet spell is in its file";
    // The path is kept here because the file is read a second time after the new conversation was
    // saved. bytes() opens it anew each time, so the comparison sees later writes to it.
    const QFileInfo earlier = folder.files().value(0);
    const QByteArray before = SessionFolder::bytes(earlier);

    c().loadMessages({said("u3", "A new task", ChatRole::user), said("a3", "On it.", ChatRole::assistant)});
    ASSERT_TRUE(waitUntil([&] { return folder.files().size() == 2; })) << "the new conversation has a file of its own";
    // A file can be listed before its content is complete. The number of files is therefore not
    // enough, and its texts are waited for before they are compared.
    ASSERT_TRUE(waitUntil([&] { return SessionFolder::texts(folder.files().value(1)).size() == 2; }));
    EXPECT_EQ(SessionFolder::texts(folder.files().value(1)), (QStringList{"A new task", "On it."}));
    EXPECT_EQ(SessionFolder::bytes(earlier), before) << "the earlier conversation's file, byte for byte";
    EXPECT_EQ(SessionService::instance().autoSaveFailures(), 0u);
}

// The page closes (here: the user goes to another page) 100 ms after a
// reply ended, within the quiet spell: the reply is in the session file all the same.
TEST_F(Ui_AssistantPage, APageLeftRightAfterAReplyLeavesTheReplyInItsFile) {
    open();
    run([&] {
        page->_toggleCodingAgentMode();
        auto* dialog = dialogOf<AdaptiveDialogFrame>();
        ASSERT_NE(dialog, nullptr);
        pressIn(dialog, "activateCoding");
    });
    ASSERT_TRUE(page->codingAgentMode());
    const SessionFolder folder;
    using mcp_core::ChatRole;
    c().loadMessages(
        {said("u1", "Fix the build", ChatRole::user), said("a1", "Done: the flag was wrong.", ChatRole::assistant)});
    QElapsedTimer since;
    since.start();
    // Passes the 100 ms with the event loop running, so the page hears of the reply as it would in
    // use. A blocking sleep would hold that back and test a page that knew of nothing to save.
    ASSERT_TRUE(waitUntil([&] { return since.elapsed() >= 100; }));
    const QPointer<PlaygroundScreen> leaving(page);
    navigator->setRootPage(new QWidget);
    page = nullptr;
    // The folder is read after the page is really destroyed. The write therefore has to finish
    // without it, in something that lives longer than the page.
    ASSERT_TRUE(waitUntil([&] { return leaving.isNull(); }));
    ASSERT_TRUE(waitUntil([&] { return folder.files().size() == 1; }, 5000)) << "nothing saved the reply";
    ASSERT_TRUE(waitUntil([&] { return SessionFolder::texts(folder.files().value(0)).size() == 2; }));
    EXPECT_EQ(SessionFolder::texts(folder.files().value(0)),
              (QStringList{"Fix the build", "Done: the flag was wrong."}));
}

// A coding conversation that grows to 300 messages, 20 per turn: one
// auto-save per quiet spell, its JSON off the window's thread, and a second
// file only when the conversation crosses maxTurns (200).
TEST_F(Ui_AssistantPage, ThreeHundredCodingMessagesMakeTwoSessionFilesWithoutStalls) {
    open();
    run([&] {
        page->_toggleCodingAgentMode();
        auto* dialog = dialogOf<AdaptiveDialogFrame>();
        ASSERT_NE(dialog, nullptr);
        pressIn(dialog, "activateCoding");
    });
    ASSERT_TRUE(page->codingAgentMode());
    SessionService& sessions = SessionService::instance();
    // The figures at the end rest on this limit: 15 batches of 20 messages make 300, which crosses
    // 200 once. With another default they would be wrong, so the test stops here instead.
    ASSERT_EQ(sessions.maxTurns(), 200);
    const QDir folder(sessions.resolveSessionsDirectory());
    const auto files = [&] { return folder.entryInfoList({"*.json"}, QDir::Files, QDir::Name); };
    // The total size of the session files serves as the sign that a save has landed. It changes
    // when a file grows and also when a second one appears.
    const auto written = [&] {
        qint64 total = 0;
        for (const QFileInfo& f : files()) total += f.size();
        return total;
    };
    // Files read by a tool: their text, folded into the call's tile, makes a
    // conversation of some megabytes that takes a while to encode.
    const QString file =
        QString("int main() { return helper(argc, argv); } // a line of a source file\n").repeated(400);
    // The text is 69 characters a line and 400 lines, so 27600 characters. With 150 tool answers
    // the last batch holds about 4.1 million of them, enough for a save on the window's thread to
    // show up as a stall.
    std::vector<mcp_core::ChatMessage> all;
    std::chrono::milliseconds worst{0};
    for (int batch = 0; batch < 15; ++batch) {
        for (int i = 0; i < 10; ++i) {
            // The id is taken from the size before the call is added, which gives c0, c2, c4 and
            // so on. The answer carries the same id, so the two fold into one tile, and the wait
            // below expects half as many bubbles as messages.
            const QString call = QString("c%1").arg(all.size());
            all.emplace_back(call, QString(), mcp_core::ChatRole::assistant, mcp_core::DateTime::now(),
                             mcp_core::MessageType::toolCall, QString("read_file"),
                             mcp_core::Json{{"path", "/src/main.cpp"}});
            all.emplace_back(call, file, mcp_core::ChatRole::tool, mcp_core::DateTime::now(),
                             mcp_core::MessageType::toolResponse, QString("read_file"));
        }
        const qint64 before = written();
        // The new bubbles are built and drawn first, with auto-save held: the measure is of the save.
        SessionSettings held = sessions.settings();
        // With saving held, loadMessages() can build and paint its bubbles without a write
        // beginning. That work would otherwise fall inside the measured time and hide how long the
        // save itself holds the window.
        held.autoSaveEnabled = false;
        await(sessions.updateSettings(held));
        c().loadMessages(all);
        ASSERT_TRUE(
            waitUntil([&] { return page->findChild<mcp_ui::McpPlayground*>()->bubbles().size() == all.size() / 2; }));
        QCoreApplication::sendPostedEvents();
        page->window()->repaint();
        QCoreApplication::processEvents();
        held.autoSaveEnabled = true;
        await(sessions.updateSettings(held));
        test_support::UiStallMeter meter;
        meter.start();
        // The messages are the same as at loadMessages(), but they were not saved then. This
        // notice makes the page look at them again now that saving is on, and the meter runs from
        // just before it until a file has changed.
        c().notifyListeners();
        ASSERT_TRUE(waitUntil([&] { return written() != before; }, 20000)) << "batch " << batch;
        meter.stop();
        worst = std::max(worst, meter.longestStall());
    }
    EXPECT_LT(worst, std::chrono::milliseconds(100));
    EXPECT_EQ(sessions.autoSaveFailures(), 0u);
    const QFileInfoList made = files();
    ASSERT_EQ(made.size(), 2) << "one file up to the limit, one after it";
    // The counts are sorted because the order of the file names is not what is tested. A service
    // of its own reads the files, so loading them does not touch the one the page works with.
    std::vector<std::size_t> counts;
    const auto reader = std::make_shared<SessionService>();
    for (const QFileInfo& f : made) counts.push_back(await(reader->loadSession(f.filePath())).messages().size());
    std::sort(counts.begin(), counts.end());
    // The first file was last written at 180 messages, since the next batch reaches 200 and starts
    // the second. That one holds the whole conversation, 300 messages, and not just the 120 that
    // came after.
    EXPECT_EQ(counts, (std::vector<std::size_t>{180, 300})) << "the first file holds the conversation before the limit";
}

// ---- save as workflow ------------------------------------------------------------

TEST_F(Ui_AssistantPage, TheSaveFormChecksBothFieldsAtOnceInBothLanguages) {
    struct Case {
        const char* language;
        int width;
        bool fullPage;
    };
    // 699 and 700 lie on the two sides of the limit: below it the form fills the page, from 700 on
    // it is a dialog. Both languages run through both kinds, as the save button's text depends on
    // the kind.
    for (const Case& k :
         {Case{"en", 699, true}, Case{"en", 700, false}, Case{"de", 699, true}, Case{"de", 700, false}}) {
        SCOPED_TRACE(std::string(k.language) + " " + std::to_string(k.width));
        setLanguage(k.language);
        open(QSize(k.width, 700));
        // The form's kind follows the page's width, which the layout settles a turn later.
        ASSERT_TRUE(waitUntil([&] { return page->width() == k.width; })) << page->width();
        const L& l = L::of();
        // Filled with a value the form does not produce, so that a result which was never written
        // cannot be taken for an answer.
        std::optional<SavedWorkflowText> got = SavedWorkflowText{"x", "x"};
        bool ended = false;
        // The pointers are parameters and not captures. This lambda object dies at the end of the
        // statement while its coroutine still waits for the form; captures would die with it,
        // whereas parameters are copied into the coroutine's frame.
        [](PlaygroundScreen* p, std::optional<SavedWorkflowText>* out, bool* done) -> QCoro::Task<void> {
            QCoro::Task<std::optional<SavedWorkflowText>> asking = SaveWorkflowDialog::ask(
                p, L::of().aswNewWorkflow(), QString(), p->width() < PlaygroundScreen::kDialogNarrowBelow, false);
            *out = co_await asking;
            *done = true;
        }(page, &got, &ended);
        auto* form = dialogOf<SaveWorkflowDialog>();
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->isFullPage(), k.fullPage);
        EXPECT_EQ(form->nameField()->text(), l.aswNewWorkflow());
        EXPECT_EQ(form->saveButton()->text(), k.fullPage ? l.save() : l.aswSaveToDatabase());
        ASSERT_TRUE(waitUntil([&] { return form->promptField()->hasFocus(); })) << "an empty prompt takes the focus";
        // Blanks and line breaks alone count as empty. Both fields are bad at the same click, so a
        // check that stopped at the first would leave the prompt's error unset.
        form->nameField()->setText("   ");
        form->promptField()->setPlainText(" \n ");
        form->saveButton()->click();
        EXPECT_EQ(form->nameError()->text(), l.aswNameRequired());
        EXPECT_EQ(form->promptError()->text(), l.aswPromptRequired());
        form->nameField()->setText("Digest");
        EXPECT_TRUE(form->nameError()->text().isEmpty()) << "typing clears that field's error";
        EXPECT_EQ(form->promptError()->text(), l.aswPromptRequired()) << "and only that one";
        // The ends are trimmed and the line break inside stays: "\n  line one\nline two  \n"
        // becomes "line one\nline two".
        form->promptField()->setPlainText("\n  line one\nline two  \n");
        form->saveButton()->click();
        ASSERT_TRUE(waitUntil([&] { return ended; }));
        ASSERT_TRUE(got);
        EXPECT_EQ(got->name, "Digest");
        EXPECT_EQ(got->prompt, "line one\nline two");
        _window.reset();
    }
    // Remote, the dialog names the server; a full page still says "Save".
    setLanguage("en");
    open(QSize(1000, 700));
    // Built directly and not shown, since just the button's text is read. The first flag is the
    // full page and the second the remote server: a full page says "Save" whatever the second flag
    // is.
    SaveWorkflowDialog wide("n", "p", false, true);
    EXPECT_EQ(wide.saveButton()->text(), L::of().aswSaveToServer());
    SaveWorkflowDialog full("n", "p", true, true);
    EXPECT_EQ(full.saveButton()->text(), L::of().save());
}

// Follows one chat set-up into the task database and back into a new page. The blanks around the
// system prompt and the message are there to show that both are stored trimmed.
TEST_F(Ui_AssistantPage, SavingStoresOneTaskWithTheChatSetUp) {
    open();
    c().setSystemPrompt("  Answer in German.  ");
    // A tool of the toolbox and one of another built-in server.
    QString serverTool;
    QString serverType;
    // Takes a server from the registry and so depends on no fixed name. It must offer more than
    // one tool: with a single one, a task that stored the server's full list would look the same
    // as one that stored the enabled tool.
    for (const auto& info : InternalMcpRegistry::instance().availableServers())
        if (info.type != "toolbox" && info.type != "coding_tools" && !info.type.startsWith("gh_mcp_") &&
            info.toolNames.size() > 1) {
            serverTool = info.toolNames.front();
            serverType = info.type;
            break;
        }
    ASSERT_FALSE(serverTool.isEmpty());
    c().updateEnabledTools({"get_current_time", serverTool});
    c().loadMessages({mcp_core::ChatMessage::user("  Wetter in Bonn?  ")});
    EXPECT_EQ(page->initialSavePrompt(), "Wetter in Bonn?");
    bool ended = false;
    // run() is not used here, because the form is examined between opening and saving. The signal
    // is connected by hand before the form opens and released once the save has ended.
    auto connection = QObject::connect(page, &PlaygroundScreen::operationEnded, [&] { ended = true; });
    page->_showSaveWorkflowDialog();
    auto* form = dialogOf<SaveWorkflowDialog>();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->promptField()->toPlainText(), "Wetter in Bonn?");
    ASSERT_TRUE(waitUntil([&] { return form->nameField()->hasFocus(); })) << "a prompt given, the name takes the focus";
    form->nameField()->setText("Bonn");
    form->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return ended; }));
    QObject::disconnect(connection);
    EXPECT_EQ(snacks(), QStringList{QStringLiteral("✔ ") + L::of().aswSavedLocal().arg("\"Bonn\"")});
    const auto tasks = await(taskDatabaseService().getAllTasks());
    ASSERT_EQ(tasks.size(), 1u);
    const auto& task = tasks.front();
    EXPECT_EQ(task.name(), "Bonn");
    EXPECT_EQ(task.prompt(), "Wetter in Bonn?");
    EXPECT_EQ(task.systemPrompt(), std::optional<QString>("Answer in German."));
    ASSERT_EQ(task.agents().size(), 1u);
    for (const auto& e : task.internalMcps()) EXPECT_NE(e.mcpType(), "toolbox") << "a toolbox tool is on";
    bool withServer = false;
    for (const auto& e : task.agents().front().internalMcps())
        if (e.mcpType() == serverType) {
            withServer = true;
            // The list has to equal the single enabled tool. The server's other tools stayed off
            // in the chat and must not come back on when the task runs.
            EXPECT_EQ(mcp_core::json::textListOr(e.initParams(), "enabledTools"), QStringList{serverTool});
        }
    EXPECT_TRUE(withServer) << serverType.toStdString();
    // The scope's list is a copy of its own beside the database. Finding the task there shows that
    // the page reloaded the list after saving; the database was already checked above.
    EXPECT_EQ(scope->taskList().tasks().size(), 1u) << "the task list reloaded";

    // Loaded into a fresh chat, it brings its prompt, system prompt and tools back.
    _window.reset();
    open();
    // The new page starts with every tool off, so those found on after loading were brought by the
    // task. Return on the row picks it by keyboard.
    c().updateEnabledTools({});
    run([&] {
        page->_showLoadWorkflowDialog();
        auto* dialog = dialogOf<LoadWorkflowDialog>();
        ASSERT_NE(dialog, nullptr);
        auto* row = dialog->findChild<QWidget*>("workflowRow");
        ASSERT_NE(row, nullptr);
        key(row, Qt::Key_Return);
    });
    EXPECT_EQ(c().systemPrompt(), "Answer in German.");
    EXPECT_EQ(c().inputPrompt(), "Wetter in Bonn?");
    EXPECT_TRUE(enabled("get_current_time"));
    EXPECT_TRUE(enabled(serverTool));
    EXPECT_EQ(snacks(), QStringList{QStringLiteral("✔ ") + L::of().alwLoaded() + "\"Bonn\""});
}

// Deleting a task from the load list has to reach three places: the scheduler's timer, the
// database and the shared task list. A second task stays behind, to show that no more than the
// chosen one went.
TEST_F(Ui_AssistantPage, DeletingFromTheLoadListEndsTheTimerAndRefreshesTheList) {
    using workflow_test::makeTask;
    const auto daily = makeTask({.id = "daily", .name = "Daily", .cron = "0 9 * * *"});
    const auto other = makeTask({.id = "other", .name = "Other"});
    await(taskDatabaseService().saveTask(daily));
    await(taskDatabaseService().saveTask(other));
    // The tasks were written straight to the database, past the shared list, and the timer is
    // armed by hand below. The dialog then meets the state of a running program.
    await(scope->taskList().reload());
    await(appScheduler().scheduleTask(daily));
    ASSERT_TRUE(appScheduler().isArmed("daily"));
    open();
    page->_showLoadWorkflowDialog();
    auto* dialog = dialogOf<LoadWorkflowDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->visibleTasks().size(), 2u);
    dialog->setSearch("dai");
    ASSERT_EQ(dialog->visibleTasks().size(), 1u);
    bool deleted = false;
    QObject::connect(dialog, &LoadWorkflowDialog::deleteEnded, [&] { deleted = true; });
    ASSERT_TRUE(waitUntil([&] { return visibleChild<QAbstractButton>(dialog, "deleteWorkflow") != nullptr; }));
    visibleChild<QAbstractButton>(dialog, "deleteWorkflow")->click();
    // The question for confirmation stands on top of the list. Waiting for another top dialog
    // keeps the next click from looking for its button in the list itself.
    ASSERT_TRUE(waitUntil([&] { return topDialog() != dialog; }));
    pressIn(topDialog(), "confirmButton");
    ASSERT_TRUE(waitUntil([&] { return deleted; }));
    EXPECT_FALSE(appScheduler().isArmed("daily"));
    EXPECT_FALSE(await(taskDatabaseService().getTask("daily")));
    EXPECT_EQ(scope->taskList().tasks().size(), 1u);
    // The search for "dai" is still in force after the deletion. The remaining task does not match
    // it, so no row shows, and the dialog says that nothing matches although the list holds one
    // task.
    EXPECT_TRUE(dialog->visibleTasks().empty());
    ASSERT_NE(dialog->findChild<QLabel*>("noMatch"), nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>("noMatch")->text(), L::of().alwNoMatch());
    dialog->done();
}

// Runs the page against a small task server that can refuse its key, so that listing, saving and
// deleting each fail once for a real reason. In between, with the right key, a save goes through.
TEST_F(Ui_AssistantPage, AFailingRepositoryIsReportedAtEachStep) {
    test_support::FakeTaskServer server;
    server.requireApiKey("k1");
    server.putTask(workflow_test::makeTask({.id = "srv", .name = "On the server"}).toJson());
    // Switches the scope's repositories to the server with the given key and waits for the task
    // list to settle. A load still running with the former key could otherwise finish in the
    // middle of the next step.
    const auto remote = [&](const QString& key) {
        scope->repositories().setServerMode({ServerModeSnapshot::Status::Ready, true, server.baseUrl(), key});
        ASSERT_TRUE(waitUntil([&] { return !scope->taskList().isLoading(); }));
    };
    remote("wrong");
    open();
    // With the list refused, the operation ends with a snack and no dialog opens, so there is
    // nothing to answer inside run(). Only the start of the message is compared, as the reason
    // follows it.
    run([&] { page->_showLoadWorkflowDialog(); });
    const QStringList listing = snacks();
    ASSERT_EQ(listing.size(), 1);
    EXPECT_TRUE(listing.front().startsWith(L::of().alwListFailed())) << listing.front().toStdString();

    c().loadMessages({mcp_core::ChatMessage::user("Go")});
    page->_showSaveWorkflowDialog();
    auto* form = dialogOf<SaveWorkflowDialog>();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->saveButton()->text(), L::of().aswSaveToServer());
    // The form was opened outside run(), which here wraps the click alone. That way the form can
    // be examined first, and the operation's end is still caught.
    run([&] { form->saveButton()->click(); });
    const QStringList saving = snacks();
    ASSERT_EQ(saving.size(), 1);
    EXPECT_TRUE(saving.front().startsWith(L::of().aswSaveFailed())) << saving.front().toStdString();

    // With the right key the save reaches the server; a refused delete keeps its row.
    remote("k1");
    page->_showSaveWorkflowDialog();
    form = dialogOf<SaveWorkflowDialog>();
    form->nameField()->setText("Remote one");
    run([&] { form->saveButton()->click(); });
    EXPECT_EQ(snacks(), QStringList{QStringLiteral("✔ ") + L::of().aswSavedRemote().arg("\"Remote one\"")});
    std::optional<mcp_core::Json> sent;
    // The server already holds a task of its own, so the new one is looked up by its name. The
    // prompt is read from the first agent, which is where the chat's message was put.
    for (const auto& t : server.tasks())
        if (t.value("name", "") == "Remote one") sent = t;
    ASSERT_TRUE(sent) << "the server received no task";
    ASSERT_EQ(sent->at("agents").size(), 1u);
    EXPECT_EQ(sent->at("agents")[0].value("prompt", ""), "Go");

    page->_showLoadWorkflowDialog();
    auto* dialog = dialogOf<LoadWorkflowDialog>();
    ASSERT_NE(dialog, nullptr);
    const size_t rows = dialog->tasks().size();
    // The server's key changes after the list was loaded, while the page still sends the former
    // one. The delete is thus refused with the row on screen, which is the case to be tested.
    server.requireApiKey("other");
    bool ended = false;
    QObject::connect(dialog, &LoadWorkflowDialog::deleteEnded, [&] { ended = true; });
    ASSERT_TRUE(waitUntil([&] { return visibleChild<QAbstractButton>(dialog, "deleteWorkflow") != nullptr; }));
    visibleChild<QAbstractButton>(dialog, "deleteWorkflow")->click();
    ASSERT_TRUE(waitUntil([&] { return topDialog() != dialog; }));
    pressIn(topDialog(), "confirmButton");
    ASSERT_TRUE(waitUntil([&] { return ended; }));
    EXPECT_EQ(dialog->tasks().size(), rows) << "a failed delete keeps its row";
    // The reason is shown in the dialog's own label and not in a snack, since the dialog stays
    // open with its rows. It is ended by hand at the close of the test.
    EXPECT_TRUE(dialog->errorLabel()->text().startsWith(L::of().wfDeleteFailed()));
    dialog->done();
}

} // namespace
