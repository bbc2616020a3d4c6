// The function hints screen on the offscreen platform over a real DuckDB file:
// deleting one hint, the orphan action, regeneration beside a same-named tool
// of another server, local builds through the scripted model provider with
// their progress dialog and Cancel, and server builds against the fake task
// server (its status sequence, the five-failure stop, the request flags).
#include "norbrel/screens/function_hints/function_hints_screen.h"

#include "norbrel/database/duck_db_service.h"
#include "norbrel/l10n/l.h"
#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "norbrel/screens/function_hints/hint_list_model.h"
#include "norbrel/screens/function_hints/hint_tile_delegate.h"
#include "norbrel/screens/function_hints/skill_edit_dialog.h"
#include "norbrel/services/runner/function_hint_generation_service.h"
#include "norbrel/services/scripts/github_mcp_library_service.h"
#include "norbrel_api/models/github_mcp_server_definition.h"
#include "norbrel/services/settings/external_tools_settings_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/services/storage/function_hint_database_service.h"
#include "norbrel/utils/awaitable_result.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/function_hint_build_progress_dialog.h"
#include "norbrel/widgets/snack_bar.h"
#include "norbrel/widgets/unsaved_changes_dialog.h"
#include "norbrel_api/services/server_api_client.h"
#include "tests/norbrel/support/fake_model.h"
#include "tests/norbrel/widgets/ui_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/fake_llm_provider.h"
#include "tests/support/fake_task_server.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/screenshot.h"
#include "tests/support/ui_stall_meter.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using mcp_core::Json;
using norbrel::ConfirmDialog;
using norbrel::FunctionHint;
using norbrel::FunctionHintBuildProgressDialog;
using norbrel::FunctionHintDatabaseService;
using norbrel::FunctionHintGenerationService;
using norbrel::FunctionHintsScreen;
using norbrel::L;
using test_support::await;

namespace {

// Both texts come from one argument: the defaults give the full text "text" and the compact text
// "text (short)", so a test can tell which of the two it is looking at. The custom flag is set
// through copyWith because create is given just the tool, the server key and the two texts.
FunctionHint hint(const QString& tool, const QString& key, bool custom = false, const QString& text = "text") {
    FunctionHint::Changes changes;
    changes.isCustom = custom;
    return FunctionHint::create({tool, key, text, text + " (short)"}).copyWith(changes);
}

// Holds what the suites below share: a scripted model provider, the screen under test and a
// database that is opened before each test. Tests store their hints first and call open()
// afterwards, so that the screen's first load finds them.
class FunctionHintsFixture : public ui_test::UiFixture {
protected:
    // The base class comes first, as the rest builds on its environment. The language is pinned
    // because some tests compare literal English texts such as "WEB SEARCH", and the database is
    // awaited because save() and stored() use it directly. The fake model has to be in place
    // before a build can ask its first question.
    void SetUp() override {
        UiFixture::SetUp();
        setLanguage("en");
        await(norbrel::DuckDbService::instance().init());
        norbrel_test::useFakeModel(provider);
    }
    void TearDown() override {
        // The screen is a child of the fixture's window, so it goes before the base class takes
        // its part down. QPointer turns null if the screen was destroyed earlier, and deleting
        // null does nothing.
        delete screen.data();
        UiFixture::TearDown();
    }

    // Returns once the first load is over, so that callers can read hints() and the model at once.
    // With autoRebuild a build may already be under way by then. The load is checked with EXPECT
    // because gtest's ASSERT macros work only in functions that return void.
    FunctionHintsScreen* open(bool autoRebuild = false, std::optional<QString> filter = std::nullopt,
                              std::optional<norbrel_api::ServerApiClient> client = std::nullopt) {
        QWidget& w = window(QSize(1000, 800));
        screen = new FunctionHintsScreen(nullptr, autoRebuild, filter, &w);
        // The client is set before the screen is shown and its load awaited, so server tests see
        // the hints of the task server and not those of the local database.
        if (client) screen->useServerClient(*client);
        screen->setGeometry(0, 0, 1000, 800);
        screen->show();
        EXPECT_TRUE(waitUntil([&] { return !screen->isLoading(); }));
        return screen;
    }
    static void save(const FunctionHint& h) { await(FunctionHintDatabaseService::instance().save(h)); }
    // Reads the database itself, not the screen's list, so a test can compare the two. Without a
    // key the hints of all servers come back, with a key just those of that server.
    static std::vector<FunctionHint> stored(std::optional<QString> key = std::nullopt) {
        return await(FunctionHintDatabaseService::instance().getAll(key));
    }
    // Gives "server/tool" strings in sorted order, which makes the comparison independent of the
    // order in which the database returns its rows. Expected lists have to be sorted the same way.
    static QStringList storedPairs() {
        QStringList pairs;
        for (const FunctionHint& h : stored()) pairs << h.mcpType() + "/" + h.toolName();
        pairs.sort();
        return pairs;
    }
    // Presses the confirming button of the question on top.
    void answerQuestion(bool yes) {
        // The question appears some time after the action that asks it, hence the wait. A failed
        // ASSERT leaves this helper but not the calling test, which then goes on with its next
        // line.
        ASSERT_TRUE(waitUntil([&] { return qobject_cast<ConfirmDialog*>(topDialog()) != nullptr; }));
        auto* question = qobject_cast<ConfirmDialog*>(topDialog());
        click(yes ? question->confirmButton() : question->cancelButton());
    }
    QString snackText() { return norbrel::SnackBar::of(&window()).currentText(); }
    // Looks through all open dialogs instead of the top one, so a question lying over the progress
    // dialog does not hide it. Null means that no build dialog is open; tests wait for that to see
    // a build's dialog gone.
    FunctionHintBuildProgressDialog* progressDialog() {
        for (auto* d : dialogs())
            if (auto* p = qobject_cast<FunctionHintBuildProgressDialog*>(d)) return p;
        return nullptr;
    }
    // Both answers of one tool's hint, `delayMs` before each.
    void scriptTool(const std::string& name, int delayMs = 0) {
        // A tool costs two requests, first for the full text and then for the compact one, and the
        // answers are queued in that order. They are handed out by position and not by tool, so
        // `name` just marks the text. The delay counts twice: 500 ms makes a tool take about one
        // second.
        test_support::openai::Reply full;
        full.content = "Full hint of " + name;
        auto first = test_support::openai::completionResponse(full);
        first.delayMs = delayMs;
        provider.enqueue(first);
        test_support::openai::Reply compact;
        compact.content = "Short hint of " + name;
        auto second = test_support::openai::completionResponse(compact);
        second.delayMs = delayMs;
        provider.enqueue(second);
    }
    // Every built-in tool gets a custom hint except `missing` tools of one
    // server whose names no other server has.
    QStringList fillAllBut(int missing, QString* key = nullptr) {
        // Works in three passes: count the servers that use each name, choose the first server
        // with at least `missing` names of its own, then save the hints. With `missing` at 0 the
        // first server qualifies and nothing is left out. If no server has enough such names,
        // `chosen` stays empty, every tool gets its hint and the returned list is empty, which is
        // why callers that need gaps check its size.
        const auto servers = norbrel::InternalMcpRegistry::instance().availableServers();
        QHash<QString, int> uses;
        // The set drops repeated names within one server, so the count is the number of servers
        // that offer a name and not the number of times it is listed.
        for (const auto& info : servers)
            for (const QString& name : QSet<QString>(info.toolNames.begin(), info.toolNames.end())) ++uses[name];
        QStringList left;
        QString chosen;
        for (const auto& info : servers) {
            int unique = 0;
            for (const QString& name : info.toolNames) unique += uses[name] == 1 ? 1 : 0;
            if (unique >= missing) {
                chosen = info.type;
                break;
            }
        }
        if (key) *key = chosen;
        for (const auto& info : servers)
            for (const QString& name : info.toolNames) {
                // Leaves out the first `missing` unique names in the server's own order. A name
                // shared with another server is saved even on the chosen server, so a gap in the
                // hints belongs to one tool without doubt.
                if (info.type == chosen && uses[name] == 1 && left.size() < missing) {
                    left << name;
                    continue;
                }
                save(hint(name, info.type, true));
            }
        return left;
    }

    test_support::FakeLlmProvider provider;
    // Clears itself when the screen is destroyed, whether by TearDown or along with its parent
    // window.
    QPointer<FunctionHintsScreen> screen;
};

// These two add nothing to the fixture. gtest takes the suite name from the class, so the tests
// that run builds can be selected apart from the quick ones.
class Ui_FunctionHints : public FunctionHintsFixture {};
class Ui_FunctionHintsBuild : public FunctionHintsFixture {};

TEST_F(Ui_FunctionHints, DeletingOneHintKeepsTheRestAndOrphansGoOnlyThroughTheirAction) {
    // An installed registry server switched off, and a remote key no server has any more.
    norbrel_api::GithubMcpServerDefinition::Options off;
    // The server is installed but not active, so its key still belongs to something known. Its
    // remaining hint "y" has to survive the pruning further down, unlike the two hints under
    // ext_old_server.
    off.isInstalled = true;
    off.isActive = false;
    await(norbrel::GithubMcpLibraryService::instance().save(
        norbrel_api::GithubMcpServerDefinition("srv1", "srv", "Server One", "pkg", mcp_core::DateTime::now(), off)));
    const QString builtIn = norbrel::InternalMcpRegistry::instance().availableTypes().first();
    save(hint("search", builtIn));
    const FunctionHint doomed = hint("x", "gh_mcp_srv1");
    save(doomed);
    save(hint("y", "gh_mcp_srv1"));
    save(hint("a", "ext_old_server"));
    save(hint("b", "ext_old_server"));
    open();
    ASSERT_EQ(screen->hints().size(), 5u);

    // The coroutine runs up to its question and then waits for an answer. It therefore has to be
    // held in a variable, answered and awaited last; awaiting it at once would block before the
    // answer could be given.
    auto deleting = screen->_deleteSkill(doomed);
    answerQuestion(true);
    await(std::move(deleting));
    QStringList left{"ext_old_server/a", "ext_old_server/b", builtIn + "/search", "gh_mcp_srv1/y"};
    left.sort();
    EXPECT_EQ(storedPairs(), left);
    // rowOf gives -1 for an id the model does not hold, so this checks that the row left the
    // screen's list as well as the database.
    EXPECT_EQ(screen->listModel().rowOf(doomed.id()), -1);

    auto pruning = screen->_pruneOrphanedSkills();
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<ConfirmDialog*>(topDialog()) != nullptr; }));
    const QString question = topDialog()->findChild<QLabel*>("dialogText")->text();
    // The question counts servers and not hints: "a" and "b" share one key, so it says 1 and lists
    // that key once. The message afterwards carries both numbers, 2 hints of 1 server.
    EXPECT_EQ(question, L::of().fhsPruneDialogText().arg(1) + "\n\n  • ext_old_server");
    answerQuestion(true);
    await(std::move(pruning));
    QStringList kept{builtIn + "/search", "gh_mcp_srv1/y"};
    // The key of the built-in server is taken from the registry, so its place in the alphabet is
    // not fixed here and the expected list is sorted like the stored one.
    kept.sort();
    EXPECT_EQ(storedPairs(), kept);
    EXPECT_EQ(snackText(), L::of().fhsPruned().arg(2).arg(1));

    // Nothing left to prune: a message and no question.
    await(screen->_pruneOrphanedSkills());
    EXPECT_EQ(topDialog(), nullptr);
}

TEST_F(Ui_FunctionHints, FilterMatchesToolOrServerInAnyCaseAndTheCountKeepsAll) {
    save(hint("web_fetch", "fetch"));
    save(hint("get_weather", "weather"));
    save(hint("query", "ext_https_WEB_example"));
    // "WEB" finds web_fetch by its tool name and query by its server key, each in the other's
    // letter case. get_weather does not contain the letters "web" in a row and drops out, while
    // the count line still says 3.
    open(false, QString("WEB"));
    EXPECT_EQ(screen->searchField()->text(), "WEB");
    EXPECT_EQ(screen->visibleToolNames(), QStringList({"query", "web_fetch"}));
    EXPECT_EQ(screen->countLabel()->text(), L::of().fhsCountLine().arg(3));
    // The keys are typed behind the text already there, which makes the filter "WEBzz". Nothing
    // matches it, so the label for an empty list has to show.
    QTest::keyClicks(screen->searchField(), "zz");
    EXPECT_TRUE(screen->visibleToolNames().isEmpty());
    EXPECT_TRUE(screen->findChild<QLabel*>("emptyLabel")->isVisibleTo(screen));
    screen->searchField()->clear();
    EXPECT_EQ(screen->visibleGroupKeys(), QStringList({"ext_https_WEB_example", "fetch", "weather"}));
    EXPECT_EQ(FunctionHintsScreen::groupTitle("web_search"), "WEB SEARCH");
}

// The tiles are drawn rows: a click on a drawn switch or button, and the
// keys of the current tile, act on that tile's hint and on no other.
TEST_F(Ui_FunctionHints, ATilesSwitchButtonsAndKeysActOnItsHint) {
    save(hint("alpha", "web_search"));
    const FunctionHint target = hint("beta", "web_search");
    save(target);
    open();
    QListView* list = screen->listView();
    // Computed anew for each click, since the row and its place on screen can change after the
    // list has been updated. visualRect speaks in viewport coordinates, so the clicks go to the
    // viewport and not to the list widget, whose frame would shift them.
    const auto rects = [&] {
        const int row = screen->listModel().rowOf(target.id());
        EXPECT_GE(row, 0);
        return norbrel::HintTileDelegate::tileRects(list->visualRect(screen->listModel().index(row)),
                                                    list->fontMetrics());
    };
    // Reads the stored value. A tool without a record counts as enabled, so the wait for the
    // switch-off cannot be met by a hint that has vanished.
    const auto enabledOf = [&](const QString& tool) {
        for (const FunctionHint& h : stored())
            if (h.toolName() == tool) return h.isEnabled();
        return true;
    };
    test_support::Screenshot::save(screen, "hints_list", QSize(1000, 800));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rects().toggle.center());
    ASSERT_TRUE(waitUntil([&] { return !enabledOf("beta"); }));
    EXPECT_TRUE(enabledOf("alpha"));
    // The database and the model hold the flag separately. Waiting for the model too means the
    // Space key below meets a row that already shows the switch as off.
    ASSERT_TRUE(waitUntil([&] {
        return !screen->listModel()
                    .index(screen->listModel().rowOf(target.id()))
                    .data(norbrel::HintListModel::EnabledRole)
                    .toBool();
    }));

    list->setFocus();
    // The keys act on the current tile, so it is set explicitly instead of relying on what the
    // earlier click on the switch left as current.
    list->setCurrentIndex(screen->listModel().index(screen->listModel().rowOf(target.id())));
    key(list, Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return enabledOf("beta"); }));

    // Delete asks first, like the delete action itself. The count of 2 after Cancel covers both
    // hints, so neither the target nor its neighbour was removed.
    key(list, Qt::Key_Delete);
    answerQuestion(false);
    ASSERT_TRUE(waitUntil([&] { return topDialog() == nullptr; }));
    EXPECT_EQ(stored().size(), 2u) << "Cancel keeps the hint";

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rects().edit.center());
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<norbrel::_SkillEditDialog*>(topDialog()) != nullptr; }));
    EXPECT_EQ(qobject_cast<norbrel::_SkillEditDialog*>(topDialog())->compactField()->toPlainText(), "text (short)");
    key(topDialog(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return topDialog() == nullptr; }));
}

TEST_F(Ui_FunctionHints, TokenBudgetsAreClampedAndShownBack) {
    open();
    // The cases show the limits: 5 is raised to 10, and 900 in the small field is cut to 500. Text
    // that is no number, or none at all, gives the defaults 200 and 60, not the 10 and 500 saved
    // by the case before it. 750 and 42 lie within their ranges and stay.
    const struct {
        const char* llm;
        const char* slm;
        QString llmShown, slmShown;
    } cases[] = {{"5", "900", "10", "500"}, {"abc", "", "200", "60"}, {"750", "42", "750", "42"}};
    for (const auto& c : cases) {
        screen->llmTokenField()->setText(c.llm);
        screen->slmTokenField()->setText(c.slm);
        await(screen->_saveSettings());
        EXPECT_EQ(screen->llmTokenField()->text(), c.llmShown) << c.llm;
        EXPECT_EQ(screen->slmTokenField()->text(), c.slmShown) << c.slm;
    }
}

TEST_F(Ui_FunctionHints, TheEditorSavesTrimmedTextsAsCustomAndEscAsksBeforeDroppingTyping) {
    const FunctionHint h = hint("search", "web_search");
    save(h);
    open();
    auto editing = screen->_openEditor(h);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<norbrel::_SkillEditDialog*>(topDialog()) != nullptr; }));
    auto* editor = qobject_cast<norbrel::_SkillEditDialog*>(topDialog());
    // Three spaces trim to an empty full text, which is stored as it is and does not bring back
    // the old text. The compact text loses just its outer spaces.
    editor->fullField()->setPlainText("   ");
    editor->compactField()->setPlainText("  short  ");
    key(editor->fullField(), Qt::Key_Escape);
    // The editor stays open beneath the question, so the wait is for another dialog on top and not
    // for the editor to close.
    ASSERT_TRUE(waitUntil([&] { return topDialog() != editor; })) << "Esc asks first";
    // Keep editing (Esc on the question), then Save.
    key(topDialog(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return topDialog() == editor; }));
    click(editor->saveButton());
    await(std::move(editing));
    const auto saved = stored();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].skillText(), "");
    EXPECT_EQ(saved[0].skillTextSlm(), "short");
    EXPECT_TRUE(saved[0].isCustom());
    // The row is looked up by the id from before the edit: saving changes the record in place and
    // does not create a second one. The stored count of 1 above checks the same for the database.
    const int row = screen->listModel().rowOf(h.id());
    ASSERT_GE(row, 0);
    EXPECT_TRUE(screen->listModel().index(row).data(norbrel::HintListModel::CustomRole).toBool());

    // Unchanged fields: Esc closes at once without a result.
    auto again = screen->_openEditor(saved[0]);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<norbrel::_SkillEditDialog*>(topDialog()) != nullptr; }));
    key(topDialog(), Qt::Key_Escape);
    await(std::move(again));
    EXPECT_EQ(topDialog(), nullptr);
}

// Every way out of the editor, by what the opener receives: the typed texts
// for Save (click, Enter on it, "Save" on the question after Esc), nothing for
// Cancel, Esc on unchanged texts and "Discard".
class Ui_SkillEditDialog : public FunctionHintsFixture {};

TEST_F(Ui_SkillEditDialog, EveryConfirmingWayHandsOverTheTypedTextsAndEveryOtherNone) {
    enum class Way { saveButton, enter, escThenSave, cancelButton, escUnchanged, escThenDiscard };
    struct Case {
        const char* name;
        Way way;
        bool answered;
    };
    // The first three ways end with the typed texts and the last three with no value. The dialog
    // is asked directly, without a screen and without saving, so what is checked is the answer
    // alone.
    const std::vector<Case> cases = {
        {"Save", Way::saveButton, true},
        {"Enter on Save", Way::enter, true},
        {"Esc, then Save", Way::escThenSave, true},
        {"Cancel", Way::cancelButton, false},
        {"Esc unchanged", Way::escUnchanged, false},
        {"Esc, then Discard", Way::escThenDiscard, false},
    };
    QWidget& w = window(QSize(1000, 800));
    const FunctionHint original = hint("search", "web_search", false, "old");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto asking = norbrel::_SkillEditDialog::ask(&w, original);
        ASSERT_TRUE(waitUntil([&] { return qobject_cast<norbrel::_SkillEditDialog*>(topDialog()) != nullptr; }));
        auto* editor = qobject_cast<norbrel::_SkillEditDialog*>(topDialog());
        // With the fields untouched, Esc has nothing to ask about and closes the editor. The other
        // ways need a change first, or the question after Esc would not appear.
        if (c.way != Way::escUnchanged) {
            editor->fullField()->setPlainText("  new full  ");
            editor->compactField()->setPlainText("new short");
        }
        // Hides the fixture's helper of the same name within this loop, because the question here
        // is an UnsavedChangesDialog with Save and Discard instead of a ConfirmDialog. A failed
        // ASSERT inside it leaves just the lambda.
        const auto answerQuestion = [&](bool save) {
            key(editor->fullField(), Qt::Key_Escape);
            ASSERT_TRUE(waitUntil([&] { return qobject_cast<norbrel::UnsavedChangesDialog*>(topDialog()); }));
            auto* question = qobject_cast<norbrel::UnsavedChangesDialog*>(topDialog());
            click(save ? question->saveButton() : question->discardButton());
        };
        switch (c.way) {
        case Way::saveButton: click(editor->saveButton()); break;
        case Way::enter:
            // The fields take Enter as a line break; on the button it saves.
            editor->saveButton()->setFocus();
            key(editor->saveButton(), Qt::Key_Return);
            break;
        case Way::escThenSave: answerQuestion(true); break;
        case Way::cancelButton: click(editor->cancelButton()); break;
        case Way::escUnchanged: key(editor->fullField(), Qt::Key_Escape); break;
        case Way::escThenDiscard: answerQuestion(false); break;
        }
        const std::optional<FunctionHint> answer = await(std::move(asking));
        ASSERT_EQ(answer.has_value(), c.answered);
        if (answer) {
            EXPECT_EQ(answer->id(), original.id());
            EXPECT_EQ(answer->skillText(), "new full");
            EXPECT_EQ(answer->skillTextSlm(), "new short");
            EXPECT_TRUE(answer->isCustom());
        }
        // The next round takes the top dialog as its editor. Without this wait it could pick up
        // the one that is still closing.
        ASSERT_TRUE(waitUntil([&] { return dialogs().isEmpty(); }));
    }
}

TEST_F(Ui_FunctionHintsBuild, RegenerateAllKeepsTheCustomHintOfAnotherServerWithTheSameToolName) {
    QString key;
    const QStringList left = fillAllBut(1, &key);
    // One gap gives one tool name that is unique among the built-in servers. Saved again below
    // under both keys, the name is shared by exactly two hints, a generated one and a custom one
    // of the remote server.
    ASSERT_EQ(left.size(), 1);
    const QString tool = left.first();
    const QString url = "https://tools.example.com/mcp";
    norbrel::ExternalToolsSettingsService::instance().applyInMemory(std::nullopt, std::nullopt,
                                                                    {{norbrel_api::McpToolConfig(url)}});
    const QString remoteKey = FunctionHintGenerationService::externalServerKey(url);
    // This hint is not custom, unlike those fillAllBut saved, so it is the one built-in hint to be
    // regenerated. That is why a single scripted pair of answers is enough.
    save(hint(tool, key, false, "old"));
    save(hint(tool, remoteKey, true, "hand-written"));
    open();
    scriptTool(tool.toStdString());
    await(screen->_regenerateAll());

    const auto mine = stored(key);
    // The key's other hints are the custom ones from fillAllBut, so the tool has to be picked out
    // by name. For the remote key the one hint saved is the whole result.
    const auto it = std::find_if(mine.begin(), mine.end(), [&](const FunctionHint& h) { return h.toolName() == tool; });
    ASSERT_NE(it, mine.end());
    EXPECT_EQ(it->skillText(), "Full hint of " + tool);
    const auto other = stored(remoteKey);
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].skillText(), "hand-written");
    EXPECT_EQ(progressDialog(), nullptr);
}

TEST_F(Ui_FunctionHintsBuild, AutoRebuildRunsOneLocalBuildUnderTheProgressDialogAndCancelStopsIt) {
    QString serverKey;
    const QStringList left = fillAllBut(3, &serverKey);
    ASSERT_EQ(left.size(), 3);
    // Each answer takes long enough that the build is still under way when the
    // cancel comes, however slowly a loaded machine runs the steps before it.
    for (const QString& name : left) scriptTool(name.toStdString(), 3000);
    FunctionHintGenerationService& generator = FunctionHintGenerationService::instance();
    // The generator is one instance for the whole process and may have counted builds of earlier
    // tests, so the test compares against this starting value.
    const int before = generator.completionCount();
    open(true);
    ASSERT_TRUE(waitUntil([&] { return progressDialog() != nullptr; }));
    // The dialog is destroyed when the build ends, possibly while a wait below is still polling.
    // The QPointer turns null then, and the conditions test it before use.
    QPointer<FunctionHintBuildProgressDialog> dialog = progressDialog();
    ASSERT_TRUE(
        waitUntil([&] { return dialog && dialog->countLabel()->text() == L::of().fhsToolCount().arg(0).arg(3); }));
    test_support::Screenshot::save(&window(), "progress", QSize(1000, 800));
    // Esc does not close a running build's dialog.
    key(dialog, Qt::Key_Escape);
    EXPECT_EQ(progressDialog(), dialog);
    // Cancelling before the first request would end a build that has not begun its work. From here
    // on, one tool is known to be in progress.
    ASSERT_TRUE(waitUntil([&] { return provider.requestCount() >= 1; }));
    click(dialog->cancelButton());
    ASSERT_TRUE(waitUntil([&] { return progressDialog() == nullptr && !screen->isBuilding(); }));
    EXPECT_EQ(generator.completionCount(), before + 1) << "one build";
    // The three tools would need 3 x 2 = 6 requests, so fewer than 6 shows that the build did not
    // run to its end.
    EXPECT_LT(provider.requestCount(), 6) << "the cancel stopped after the tool in work";
    EXPECT_EQ(screen->hints().size(), stored().size()) << "the list shows what was stored";
}

// "Overwrite all hints" writes each new hint over the old one. The model
// answers two tools and then stalls: a Cancel ends the build within a second,
// the stalled request included, and every hint not rebuilt yet is as it was.
TEST_F(Ui_FunctionHintsBuild, OverwriteAllCancelledWhileTheModelStallsKeepsEveryHintNotRebuiltYet) {
    fillAllBut(0);
    const std::vector<FunctionHint> before = stored();
    ASSERT_GT(before.size(), 3u);
    // Two tools take 2 x 2 = 4 answers, so the hanging reply meets the fifth request, the first of
    // the third tool. The names "first" and "second" just mark the texts; which tools receive them
    // does not matter to the checks below.
    scriptTool("first");
    scriptTool("second");
    provider.enqueueHang();
    open();
    ASSERT_TRUE(screen->startRebuildAll());
    ASSERT_TRUE(waitUntil([&] { return topDialog() && topDialog()->objectName() == "rebuildDialog"; }));
    click(topDialog()->findChild<QPushButton*>("overwriteAll"));
    ASSERT_TRUE(waitUntil([&] { return progressDialog() != nullptr; }));
    QPointer<FunctionHintBuildProgressDialog> dialog = progressDialog();
    ASSERT_TRUE(provider.waitForRequests(5, 60000)) << "two tools answered, the third's first request stalls";
    // The fifth request can arrive before the dialog has been updated, so the count is awaited
    // separately. It gives the finished tools, 2, and not the one in work.
    ASSERT_TRUE(waitUntil([&] { return dialog && dialog->countLabel()->text().startsWith("2 / "); }));
    test_support::Screenshot::save(&window(), "overwrite_stalled", QSize(1000, 800));

    QElapsedTimer clock;
    clock.start();
    click(dialog->cancelButton());
    ASSERT_TRUE(waitUntil([&] { return progressDialog() == nullptr && !screen->isBuilding(); }, 10000));
    EXPECT_LT(clock.elapsed(), 1000) << "the Cancel waits for no model answer";
    EXPECT_EQ(provider.requestCount(), 5) << "nothing asked after the Cancel";

    const std::vector<FunctionHint> after = stored();
    ASSERT_EQ(after.size(), before.size()) << "no hint was deleted ahead of its rebuild";
    int rebuilt = 0;
    // Old and new records are matched by id, since a rebuilt hint keeps the id of the one it
    // replaces. An unchanged full text marks a hint the build did not reach, and its other text
    // and custom flag must then be unchanged too; the rebuilt ones are counted and must come to 2.
    for (const FunctionHint& old : before) {
        const auto now =
            std::find_if(after.begin(), after.end(), [&](const FunctionHint& h) { return h.id() == old.id(); });
        ASSERT_NE(now, after.end()) << old.toolName().toStdString();
        if (now->skillText() == old.skillText()) {
            EXPECT_EQ(now->skillTextSlm(), old.skillTextSlm());
            EXPECT_EQ(now->isCustom(), old.isCustom());
            continue;
        }
        ++rebuilt;
        EXPECT_TRUE(now->skillText() == "Full hint of first" || now->skillText() == "Full hint of second")
            << now->skillText().toStdString();
        EXPECT_FALSE(now->isCustom());
    }
    EXPECT_EQ(rebuilt, 2);
    EXPECT_EQ(screen->hints().size(), after.size()) << "the list shows what is stored";
}

// Run to its end, the overwrite rewrites every hint in place (custom and
// switched-off ones too) and drops the hint of a tool no server offers.
TEST_F(Ui_FunctionHintsBuild, ACompleteOverwriteRewritesEveryHintInPlaceAndDropsThoseOfToolsGone) {
    QString key;
    fillAllBut(1, &key);
    // The key belongs to a server that exists, but the tool does not. So the hint has to go
    // because of its tool name, not because its server is unknown.
    const FunctionHint gone = hint("tool_no_longer_offered", key);
    save(gone);
    // Taken before one hint is switched off below. copyWith keeps the id, so the set of old ids
    // built from this list still fits.
    std::vector<FunctionHint> before = stored();
    FunctionHint::Changes off;
    off.isEnabled = false;
    const FunctionHint switchedOff = before.front().copyWith(off);
    save(switchedOff);
    test_support::openai::Reply answer;
    answer.content = "New hint";
    // The same answer serves both texts of each tool, so the order of the tools does not matter.
    // At two requests per tool, 2000 replies are enough for 1000 tools.
    provider.enqueueRepeated(test_support::openai::completionResponse(answer), 2000);
    open();
    auto rebuilding = screen->_rebuildAll();
    ASSERT_TRUE(waitUntil([&] { return topDialog() && topDialog()->objectName() == "rebuildDialog"; }));
    click(topDialog()->findChild<QPushButton*>("overwriteAll"));
    // From the first question to the model on, as in the five-second build above.
    ASSERT_TRUE(provider.waitForRequests(1, 60000));
    // The meter records the longest time the event loop was held up. Starting it after the first
    // request keeps the preparation of the build out of the measurement.
    test_support::UiStallMeter meter;
    meter.start();
    await(std::move(rebuilding));
    meter.stop();
    EXPECT_LT(meter.longestStall(), std::chrono::milliseconds(100));

    QSet<QString> oldIds;
    for (const FunctionHint& h : before) oldIds.insert(h.id());
    const std::vector<FunctionHint> after = stored();
    EXPECT_EQ(after.size(), before.size()) << "every tool has its hint again (one was missing, one is gone)";
    int kept = 0;
    for (const FunctionHint& h : after) {
        EXPECT_EQ(h.skillText(), "New hint") << h.toolName().toStdString();
        EXPECT_FALSE(h.isCustom());
        // One hint was switched off before the rebuild, so this shows that overwriting turns it on
        // again along with clearing the custom flag.
        EXPECT_TRUE(h.isEnabled());
        EXPECT_NE(h.id(), gone.id());
        kept += oldIds.contains(h.id()) ? 1 : 0;
    }
    // With 40 built-in tools there would be 39 custom hints and the obsolete one, 40 records in
    // all. Afterwards there are 40 again: 39 under their old ids and one new record for the tool
    // that had no hint. The obsolete id is gone, hence the size minus one.
    EXPECT_EQ(kept, static_cast<int>(before.size()) - 1) << "each rebuilt over its old record";
    EXPECT_EQ(progressDialog(), nullptr);
}

// A remote server that never answers holds the gathering of the tools: the
// dialog names the server it waits for, and a Cancel ends that wait at once.
TEST_F(Ui_FunctionHintsBuild, TheDialogNamesTheSilentServerItAsksAndCancelEndsThatWait) {
    fillAllBut(0);
    test_support::LoopbackHttpServer silent;
    silent.setFallback([](const test_support::RecordedRequest&) {
        test_support::FakeResponse none;
        // The request is accepted and recorded but gets no answer, so the listing of this server's
        // tools stays open until it is cancelled or runs into its time limit.
        none.noResponse = true;
        return none;
    });
    norbrel_api::McpToolConfig::Options o;
    o.name = "Silent tools";
    norbrel::ExternalToolsSettingsService::instance().applyInMemory(
        std::nullopt, std::nullopt, {{norbrel_api::McpToolConfig(silent.baseUrl() + "/mcp", o)}});
    const std::vector<FunctionHint> before = stored();
    open();
    auto rebuilding = screen->_rebuildAll();
    ASSERT_TRUE(waitUntil([&] { return topDialog() && topDialog()->objectName() == "rebuildDialog"; }));
    click(topDialog()->findChild<QPushButton*>("overwriteAll"));
    ASSERT_TRUE(waitUntil([&] { return progressDialog() != nullptr; }));
    QPointer<FunctionHintBuildProgressDialog> dialog = progressDialog();
    // Once the request has arrived, the build is known to be waiting for this server. A Cancel
    // sent earlier might end the build before the wait this test is about.
    ASSERT_TRUE(silent.waitForRequests(1, 30000));
    const QString waitingText = L::of().fhsDiscoveringServer().arg("Silent tools");
    ASSERT_TRUE(waitUntil([&] { return dialog && dialog->toolLabel()->text() == waitingText; }));
    EXPECT_TRUE(dialog->toolLabel()->isVisibleTo(dialog));
    test_support::Screenshot::save(&window(), "discovering", QSize(1000, 800));

    QElapsedTimer clock;
    clock.start();
    click(dialog->cancelButton());
    ASSERT_TRUE(waitUntil([&] { return progressDialog() == nullptr && !screen->isBuilding(); }, 10000));
    EXPECT_LT(clock.elapsed(), 1000) << "the Cancel does not wait for the discovery's limit";
    await(std::move(rebuilding));
    // The tools are gathered before the model is asked, so a Cancel during the gathering leaves no
    // model request. The unchanged number of hints shows that nothing was cleared in advance
    // either.
    EXPECT_EQ(provider.requestCount(), 0);
    EXPECT_EQ(stored().size(), before.size());
}

// The build ends by reading the list again over a few hundred tiles: the old
// list must neither be reparented in one piece nor the new one polished in one.
TEST_F(Ui_FunctionHintsBuild, TheWindowKeepsDrawingDuringAFiveSecondBuild) {
    QString serverKey;
    const QStringList left = fillAllBut(5, &serverKey);
    // Five tools with two answers of 500 ms each make 5 x 2 x 0.5 = 5 seconds of build, during
    // which the window has to stay responsive.
    for (const QString& name : left) scriptTool(name.toStdString(), 500);
    // Counted while the five gaps are still open, so the build has to bring the number to exactly
    // five more.
    const size_t before = stored(serverKey).size();
    open();
    auto building =
        screen->_runLocalBuild([] { return FunctionHintGenerationService::instance().ensureSkillsForBuiltInTools(); });
    ASSERT_TRUE(waitUntil([&] { return progressDialog() != nullptr; }));
    // Measured from the first question to the model: the generator's own
    // start (it makes every built-in server once to list its tools) lies before.
    ASSERT_TRUE(waitUntil([&] { return provider.requestCount() >= 1; }));
    test_support::UiStallMeter meter;
    meter.start();
    await(std::move(building));
    meter.stop();
    // The meter stops after the build task has ended, so the reload of the list falls within the
    // measurement, and no single hold-up may reach 100 ms.
    EXPECT_LT(meter.longestStall(), std::chrono::milliseconds(100));
    EXPECT_EQ(stored(serverKey).size(), before + 5);
}

// A finished build leaves the generator at its final count (2 / 2 here); the
// next build must not show that count as its own, neither in its dialog while
// its action has not reached the generator nor in the banner of a screen
// opened while a background run still lists its tools.
class Ui_FunctionHintsBuildStart : public FunctionHintsFixture {
protected:
    // Leaves the shared generator at 2 of 2, the state the tests of this suite start from. The
    // last check makes sure of it, because without that leftover count the tests would pass
    // without showing anything.
    void finishABatchOfTwo() {
        scriptTool("first");
        scriptTool("second");
        norbrel::McpToolDescriptor a;
        a.name = "first";
        norbrel::McpToolDescriptor b;
        b.name = "second";
        FunctionHintGenerationService& generator = FunctionHintGenerationService::instance();
        ASSERT_EQ(await(generator.generateSkillsForTools({a, b}, "toolbox")).size(), 2u);
        ASSERT_EQ(generator.progress(), (norbrel::FunctionHintProgress{2, 2, {}}));
    }
};

TEST_F(Ui_FunctionHintsBuildStart, TheDialogOfTheNextBuildStartsBusyNotAtTheLastCount) {
    fillAllBut(0);
    finishABatchOfTwo();
    open();
    norbrel::AwaitableResult gate;
    // The action takes a copy of the gate, and completing the one outside releases it, so both
    // share one state. The captures of a coroutine lambda live in the closure and not in the
    // coroutine's frame, so the closure has to live until the action has finished.
    auto building = screen->_runLocalBuild([gate]() -> QCoro::Task<void> {
        auto waiting = gate.wait();
        co_await waiting;
        auto ensuring = FunctionHintGenerationService::instance().ensureSkillsForBuiltInTools();
        co_await ensuring;
    });
    ASSERT_TRUE(waitUntil([&] { return progressDialog() != nullptr; }));
    FunctionHintBuildProgressDialog* dialog = progressDialog();
    // While the gate is shut the generator still reports 2 of 2 from the batch before. The dialog
    // has to show 0 of 0 instead, and a maximum of 0 puts a QProgressBar into its busy state.
    EXPECT_EQ(dialog->countLabel()->text(), L::of().fhsToolCount().arg(0).arg(0));
    EXPECT_EQ(dialog->bar()->maximum(), 0) << "the bar is busy until the run knows its tools";
    EXPECT_TRUE(dialog->toolLabel()->isHidden());
    // Has to come before the await, since the action is waiting for it. All built-in tools have
    // their hints already, so the run then ends without asking the model.
    gate.complete();
    await(std::move(building));
    EXPECT_EQ(progressDialog(), nullptr);
}

TEST_F(Ui_FunctionHintsBuildStart, ABackgroundRunStillListingItsToolsShowsNoCountYet) {
    fillAllBut(0);
    finishABatchOfTwo();
    // The remote server answers its tool listing only after a while: the run
    // is under way and has no count of its own meanwhile.
    // Its first answer is held open until the test lets it go, so the run is
    // still listing however long the steps below take on a loaded machine.
    auto held = std::make_shared<test_support::LiveBody>();
    // Held by shared pointer because the handler is copied into the server. The atomic exchange
    // gives true exactly once, so the first request gets the held body and later ones get a
    // complete 500 answer, which keeps a repeated request from hanging as well.
    auto first = std::make_shared<std::atomic_bool>(true);
    test_support::LoopbackHttpServer peer;
    peer.setFallback([held, first](const test_support::RecordedRequest&) {
        test_support::FakeResponse busy = test_support::FakeResponse::text("busy", 500);
        if (first->exchange(false)) busy.live = held;
        return busy;
    });
    norbrel::ExternalToolsSettingsService::instance().applyInMemory(
        std::nullopt, std::nullopt, {{norbrel_api::McpToolConfig(peer.baseUrl() + "/mcp")}});
    FunctionHintGenerationService& generator = FunctionHintGenerationService::instance();
    auto background = generator.ensureSkillsForBuiltInTools();
    ASSERT_TRUE(peer.waitForRequests(1, 30000));
    ASSERT_TRUE(generator.isGenerating());
    // No count yet; what it waits for is the server, named by its address (it has no name).
    norbrel::FunctionHintProgress listing;
    listing.discovering = peer.baseUrl() + "/mcp";
    EXPECT_EQ(generator.progress(), listing);
    // The screen is opened while the run is already going, so the banner has to take up the state
    // it finds and cannot rely on having seen the start.
    open();
    auto* banner = screen->findChild<QWidget*>("generationBanner");
    ASSERT_NE(banner, nullptr);
    EXPECT_FALSE(banner->isHidden());
    EXPECT_EQ(screen->findChild<QLabel*>("bannerText")->text(), L::of().fhsGenerating());
    EXPECT_EQ(screen->findChild<QProgressBar*>("bannerBar")->maximum(), 0);
    EXPECT_EQ(screen->findChild<QLabel*>("bannerTool")->text(),
              L::of().fhsDiscoveringServer().arg(listing.discovering));
    // Ends the held answer. The run cannot get past its listing before this, so it has to happen
    // before the await.
    held->push("busy");
    held->close();
    await(std::move(background));
    EXPECT_TRUE(waitUntil([&] { return banner->isHidden(); }));
}

// ---- the task server ----

class Ui_FunctionHintsServer : public FunctionHintsFixture {
protected:
    norbrel_api::ServerApiClient client() { return norbrel_api::ServerApiClient(server.baseUrl()); }
    // Gives the bodies of the build requests the server has received, oldest first. The state is
    // copied into a local first, since both iterators must come from the same object.
    std::vector<Json> requests() {
        const Json state = server.state();
        return std::vector<Json>(state["skills_build_requests"].begin(), state["skills_build_requests"].end());
    }
    // Replaces the whole status record on the server. The screen learns of it at its next status
    // read, so a test sets the status first and calls poll() afterwards.
    void setStatus(int total, int processed, const char* tool, bool running) {
        server.editState([&](Json& s) {
            s["skills_build_status"] = {
                {"total", total}, {"processed", processed}, {"current_tool", tool}, {"running", running}};
        });
    }
    int statusReads() {
        int n = 0;
        for (const auto& r : server.http().requests())
            if (r.path.endsWith("/skills/build/status")) ++n;
        return n;
    }
    // The screen waits for its next poll.
    bool sleepArmed() const {
        // True when the next timer of the test clock is due exactly one poll interval from now. A
        // timer with another delay does not count, nor does a clock with nothing pending, where
        // nextDue is empty.
        const auto due = clock->nextDue();
        return due && due->microsSinceEpoch() - clock->now().microsSinceEpoch() ==
                          std::chrono::microseconds(FunctionHintsScreen::kServerPollInterval).count();
    }
    // Moves the clock one poll on, once the screen waits for it, and waits for the status read it causes.
    bool poll() {
        // The number of reads is taken before the clock moves, so that a quick answer is not
        // missed. Advancing before the screen has armed its wait would use up the step without
        // causing a read. A false result means one of the two waits timed out.
        const int before = statusReads();
        if (!waitUntil([&] { return sleepArmed(); })) return false;
        clock->advance(FunctionHintsScreen::kServerPollInterval);
        return waitUntil([&] { return statusReads() > before; });
    }
    // Lets the polls through until the build has ended.
    void finish(QCoro::Task<void> task) {
        // The number of polls is not known to the caller, so each round waits until the task is
        // done or asks for another interval. The task is tested again before the clock moves,
        // because the last read arms no further wait. The limit of 50 rounds bounds the loop if
        // the build does not end.
        for (int i = 0; i < 50 && !task.isReady(); ++i) {
            waitUntil([&] { return task.isReady() || sleepArmed(); }, 10000);
            if (!task.isReady() && sleepArmed()) clock->advance(FunctionHintsScreen::kServerPollInterval);
        }
        await(std::move(task));
    }
    test_support::FakeTaskServer server;
};

// An edit the server does not take (an error status, a dropped connection)
// is shown and the editor opens again on the typed texts; the next Save stores them.
TEST_F(Ui_FunctionHintsServer, AnEditTheServerDoesNotTakeSaysSoAndKeepsTheTypedTexts) {
    const FunctionHint h = hint("search", "web_search");
    server.editState([&](Json& s) { s["skills"] = Json::array({h.toJson()}); });
    open(false, std::nullopt, client());
    test_support::FakeResponse refused = test_support::FakeResponse::json({{"detail", "disk full"}}, 500);
    test_support::FakeResponse dropped;
    dropped.dropConnection = true;
    // The connection ends inside a body of a stated length, as the server frames its answers. (Cut
    // inside a chunked body, Qt can take the reset for the body's end when the machine is busy.)
    dropped.chunkedEncoding = false;
    // The body stops after 6 of the 64 bytes announced, so the client can tell the broken answer
    // from a short but complete one.
    dropped.headers.emplace_back("Content-Length", "64");
    dropped.pieces.push_back({"{\"ok\":", 0});
    for (const auto& [name, answer] : {std::pair{"status 500", refused}, std::pair{"dropped", dropped}}) {
        SCOPED_TRACE(name);
        // Only one failure is queued, for the first Save of the round. The second Save meets the
        // server's normal handling and is stored.
        server.http().enqueue("PUT", "/api/v1/skills", answer);
        auto editing = screen->_openEditor(h);
        ASSERT_TRUE(waitUntil([&] { return qobject_cast<norbrel::_SkillEditDialog*>(topDialog()) != nullptr; }));
        QPointer<norbrel::_SkillEditDialog> first = qobject_cast<norbrel::_SkillEditDialog*>(topDialog());
        first->fullField()->setPlainText(QString("typed full ") + name);
        first->compactField()->setPlainText("typed short");
        click(first->saveButton());
        // Three things have to hold together: the first editor is destroyed, a new one is on top
        // and the message is shown. Filling the message's placeholder with an empty string leaves
        // the part before the reason, so the check does not depend on the wording of the error.
        ASSERT_TRUE(waitUntil([&] {
            return !first && qobject_cast<norbrel::_SkillEditDialog*>(topDialog()) &&
                   snackText().startsWith(L::of().userStoreFailed().arg(QString()));
        }));
        auto* again = qobject_cast<norbrel::_SkillEditDialog*>(topDialog());
        EXPECT_EQ(again->fullField()->toPlainText(), QString("typed full ") + name);
        EXPECT_EQ(again->compactField()->toPlainText(), "typed short");
        click(again->saveButton());
        await(std::move(editing));
        // Still one record after each round: the edit replaces the hint with the same id instead
        // of adding one.
        ASSERT_EQ(server.state()["skills"].size(), 1u);
        EXPECT_EQ(server.state()["skills"][0]["skill_text"], std::string("typed full ") + name);
        // The next round waits for the same beginning of the message, which a message left over
        // from this round would satisfy too early.
        norbrel::SnackBar::of(&window()).dismiss();
    }
}

TEST_F(Ui_FunctionHintsServer, ABuildIsFollowedUntilTheServerSaysDoneThenTheListReloads) {
    open(false, std::nullopt, client());
    setStatus(0, 0, "", true);
    auto building = screen->_runServerBuild(client(), true);
    ASSERT_TRUE(waitUntil([&] { return progressDialog() != nullptr && requests().size() == 1; }));
    ASSERT_TRUE(poll());
    ASSERT_TRUE(
        waitUntil([&] { return progressDialog()->countLabel()->text() == L::of().fhsToolCount().arg(0).arg(0); }));
    EXPECT_EQ(progressDialog()->bar()->maximum(), 0) << "no total: a busy bar";
    setStatus(4, 2, "get_weather", true);
    ASSERT_TRUE(poll());
    ASSERT_TRUE(
        waitUntil([&] { return progressDialog()->countLabel()->text() == L::of().fhsToolCount().arg(2).arg(4); }));
    EXPECT_EQ(progressDialog()->toolLabel()->toolTip(), "get_weather");
    // The new hint is placed on the server before the status says that the build is over, because
    // the screen reads the list again as soon as it sees that.
    server.editState([](Json& s) { s["skills"] = Json::array({hint("get_weather", "weather").toJson()}); });
    setStatus(4, 4, "", false);
    ASSERT_TRUE(poll());
    await(std::move(building));
    EXPECT_EQ(progressDialog(), nullptr);
    ASSERT_EQ(screen->hints().size(), 1u);
    EXPECT_EQ(screen->hints()[0].toolName(), "get_weather");
}

TEST_F(Ui_FunctionHintsServer, FiveFailedStatusReadsInARowEndTheWatching) {
    open(false, std::nullopt, client());
    // The failures are used up one per read. The five polls below meet exactly these, with no
    // successful read between them.
    for (int i = 0; i < 5; ++i)
        server.http().enqueue("GET", "/api/v1/skills/build/status", test_support::FakeResponse::text("down", 502));
    auto building = screen->_runServerBuild(client(), false);
    ASSERT_TRUE(waitUntil([&] { return requests().size() == 1; }));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(poll()) << i;
    // The clock is not moved again, so this returns only if the fifth failure ended the watching.
    // Waiting for a sixth read would leave the task unfinished.
    await(std::move(building));
    EXPECT_EQ(progressDialog(), nullptr);
    EXPECT_EQ(snackText(), L::of().fhsServerStopped());
}

TEST_F(Ui_FunctionHintsServer, EachActionSendsItsFlags) {
    const FunctionHint one = hint("get_weather", "weather");
    server.editState([&](Json& s) { s["skills"] = Json::array({one.toJson()}); });
    setStatus(0, 0, "", false);
    open(false, std::nullopt, client());
    // Puts the flags of the latest request into one line, in the order add_missing_only,
    // clear_before_build, clear_custom, tool_name, mcp_type. A field the request leaves out shows
    // as null, so the two null entries stand for a build over all tools.
    auto flags = [&] {
        const Json last = requests().back();
        return QString::fromStdString(Json{last.value("add_missing_only", Json()),
                                           last.value("clear_before_build", Json()), last.value("clear_custom", Json()),
                                           last.value("tool_name", Json()), last.value("mcp_type", Json())}
                                          .dump());
    };
    // The build ends at the first status read, which the clock lets through.
    auto run = [&](QCoro::Task<void> task) { finish(std::move(task)); };
    run(screen->_regenerateAll());
    // Differs from the overwrite below in the third flag alone: both clear before building, but
    // regenerating leaves the custom hints in place.
    EXPECT_EQ(flags(), R"([false,true,false,null,null])");
    auto rebuilding = screen->_rebuildAll();
    ASSERT_TRUE(waitUntil([&] { return topDialog() && topDialog()->objectName() == "rebuildDialog"; }));
    click(topDialog()->findChild<QPushButton*>("overwriteAll"));
    run(std::move(rebuilding));
    EXPECT_EQ(flags(), R"([false,true,true,null,null])");
    rebuilding = screen->_rebuildAll();
    ASSERT_TRUE(waitUntil([&] { return topDialog() && topDialog()->objectName() == "rebuildDialog"; }));
    click(topDialog()->findChild<QPushButton*>("addMissing"));
    run(std::move(rebuilding));
    EXPECT_EQ(flags(), R"([true,false,false,null,null])");
    run(screen->_triggerAutoRebuild());
    EXPECT_EQ(flags(), R"([true,false,false,null,null])");
    // Awaited directly and not through finish(), as this action ends without a step of the clock.
    // It names its tool and server and clears nothing.
    await(screen->_regenerateOne(one));
    EXPECT_EQ(flags(), R"([false,false,false,"get_weather","weather"])");
    EXPECT_EQ(requests().size(), 5u);
}

} // namespace
