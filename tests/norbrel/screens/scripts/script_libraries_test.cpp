// The five script library pages over their real stores, and the Python and
// JavaScript tool editors over the real python3 (with its venv module) and
// the embedded QuickJS: samples, deleting, the keyboard, the visit's answer,
// live test runs with Stop, the name rule, generation through the scripted
// model provider and a refused push to the loopback task server.

#include "norbrel/screens/scripts/script_library_screens.h"

#include "mcp_core/utils/json_read.h"
#include "norbrel/l10n/l.h"
#include "norbrel/models/py_tool_definition.h"
#include "norbrel/screens/scripts/js_tool_editor_dialog.h"
#include "norbrel/screens/scripts/py_tool_editor_dialog.h"
#include "norbrel/screens/scripts/sample_scripts.h"
#include "norbrel/screens/scripts/script_run_dialog.h"
#include "norbrel/screens/scripts/tool_editor_parts.h"
#include "norbrel/services/scripts/js_tool_runtime_service.h"
#include "norbrel/services/scripts/py_tool_runtime_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/services/storage/local_script_libraries.h"
#include "norbrel/services/storage/py_tool_library_service.h"
#include "norbrel/services/storage/script_library_service.h"
#include "norbrel/widgets/async_action.h"
#include "norbrel/screens/scripts/code_editor_field.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/function_hint_build_progress_dialog.h"
#include "norbrel/services/storage/function_hint_database_service.h"
#include "norbrel/widgets/navigator.h"
#include "norbrel/widgets/page_header.h"
#include "norbrel/widgets/snack_bar.h"
#include "norbrel/widgets/switch_button.h"
#include "norbrel/widgets/unsaved_changes_dialog.h"
#include "tests/norbrel/widgets/ui_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/fake_llm_provider.h"
#include "tests/support/fake_task_server.h"
#include "tests/support/fake_zenity.h"
#include "tests/support/process_gone.h"
#include "tests/support/screenshot.h"
#include "tests/support/temp_home.h"
#include "tests/support/ui_stall_meter.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QTemporaryDir>
#include <QUuid>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <set>

namespace {

using mcp_core::Json;
using norbrel::L;
using norbrel::ScriptLibraryPage;
using norbrel::ScriptRunDialog;
using namespace std::chrono_literals;

// A page pushed onto a navigator in the test's window, with the answer it leaves with.
class LibraryFixture : public ui_test::UiFixture {
public:
    // Builds a page from the caller's arguments with the navigator as its last one, pushes it and
    // returns once its first load has ended, so rows can be read at once. A load that failed ends
    // the wait too. The page's answer arrives later in the member, when the page is left.
    template <class Page, class... Args>
    Page* push(Args&&... args) {
        // The first push sets the navigator up and later ones reuse it, so a test can visit
        // several pages one after the other.
        if (!navigator) {
            navigator = new norbrel::Navigator(&window());
            auto* layout = new QVBoxLayout(&window());
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(navigator);
            // Shown now: a layout shows a child of a visible window only on a later
            // turn of the event loop, and until then the whole page counts as hidden.
            navigator->show();
            // An empty page at the bottom gives the pushed page something to return to when it
            // closes.
            navigator->setRootPage(new QWidget);
        }
        auto* page = new Page(std::forward<Args>(args)..., navigator);
        // Cleared before the push, so that the answer of the page visited before cannot be taken
        // for this one's.
        answer.reset();
        // The pointers are parameters and not captures: a coroutine copies its parameters into its
        // frame, while captures would live in the lambda object, which is gone after this
        // statement. The task is dropped here and the coroutine goes on by itself until the page
        // answers, writing to a member of the fixture instead of a local of push().
        [](norbrel::Navigator* nav, QWidget* p, std::optional<QVariant>* out) -> QCoro::Task<void> {
            auto pushing = nav->push(p);
            *out = co_await std::move(pushing);
        }(navigator, page, &answer);
        EXPECT_TRUE(waitUntil([&] { return !page->isLoading(); }));
        return page;
    }

protected:
    // Null when no dialog is open or the top one has another type, which lets the polls wait on
    // it.
    template <class T>
    T* top() {
        return qobject_cast<T*>(topDialog());
    }
    QString snack() { return norbrel::SnackBar::of(&window()).currentText(); }
    void confirm(bool yes) {
        // The question opens on a later turn of the event loop, after the key or call that asked
        // for it, so it is waited for before a button is pressed.
        ASSERT_TRUE(waitUntil([&] { return top<norbrel::ConfirmDialog>() != nullptr; }));
        auto* dialog = top<norbrel::ConfirmDialog>();
        click(yes ? dialog->confirmButton() : dialog->cancelButton());
    }
    norbrel::Navigator* navigator = nullptr;
    // Empty while the page is open. Once it has a value the page has been left, and the value
    // tells whether the visit changed the library.
    std::optional<QVariant> answer;
};

class Ui_ScriptLibrariesPages : public LibraryFixture {};

TEST_F(Ui_ScriptLibrariesPages, EmptyPagesShowTheirStateAndSamplesAreAddedOnce) {
    const struct {
        const char* name;
        // The lambdas call push() through a pointer to LibraryFixture, which C++ does not allow
        // for a protected member even inside a derived class. That is why push() stands in the
        // public part of the fixture.
        std::function<ScriptLibraryPage*(LibraryFixture*)> open;
        QStringList samples;
        QString one;
        QString allExist;
    } pages[] = {
        {"ssh",
         [](LibraryFixture* f) {
             return f->push<norbrel::ScriptLibraryScreen>(norbrel::ServerClientLookup{},
                                                          norbrel::InsertPromptCallback{});
         },
         {"Biggest Files in /usr/lib", "Disk Usage", "Top 10 Processes"},
         L::of().slSshSamplesAdded().arg(3),
         L::of().slAllSampleScriptsExist()},
        {"js",
         [](LibraryFixture* f) {
             return f->push<norbrel::JsToolLibraryScreen>(norbrel::ServerClientLookup{},
                                                          norbrel::InsertPromptCallback{});
         },
         {"City Geolocation", "Currency Converter", "Timestamp Converter"},
         L::of().slJsSamplesAdded().arg(3),
         L::of().slJsAllSamplesExist()},
        {"powershell",
         [](LibraryFixture* f) { return f->push<norbrel::PowershellToolLibraryScreen>(); },
         {"Fetch Website Status", "Last Windows Updates", "Windows System Info"},
         L::of().slPsSamplesAdded().arg(3),
         L::of().slAllSampleScriptsExist()},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(p.name);
        ScriptLibraryPage* page = p.open(this);
        EXPECT_TRUE(page->emptyState()->isVisible());
        EXPECT_FALSE(page->list()->isVisible());
        page->samplesAction()->trigger();
        ASSERT_TRUE(waitUntil([&] { return page->rows().size() == 3; }));
        // The names are compared in row order, which is alphabetical here. The JavaScript samples
        // come out of their own list with the timestamp tool first and the city tool third, so the
        // page has sorted them.
        EXPECT_EQ(page->names(), p.samples);
        EXPECT_EQ(snack(), p.one);
        EXPECT_TRUE(page->list()->isVisible());
        norbrel::SnackBar::of(&window()).dismiss();
        // A second run adds nothing but still counts as a change.
        test_support::await(page->loadSamples());
        // The samples are found by name, so the repeated run leaves three rows and answers with
        // the message that they are there already.
        EXPECT_EQ(page->rows().size(), 3u);
        EXPECT_EQ(snack(), p.allExist);
        norbrel::SnackBar::of(&window()).dismiss();
        page->closePage();
        // The answer arrives through the coroutine started in push(), on a later turn than the
        // call that closes the page.
        ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, QVariant(true));
    }
    // PowerShell samples are stored only; their content is kept trimmed.
    for (const auto& script : norbrel::PowershellScriptService::instance().scripts())
        EXPECT_EQ(script.content(), script.content().trimmed());
    // The local shell page has no samples and lists with a line count.
    auto* local = push<norbrel::LocalShellToolLibraryScreen>();
    // Both the menu action and the button are null on this page instead of being hidden, so code
    // that handles library pages in general has to check them first.
    EXPECT_EQ(local->samplesAction(), nullptr);
    EXPECT_EQ(local->samplesButton(), nullptr);
}

TEST_F(Ui_ScriptLibrariesPages, ASampleIsSkippedOnlyOnItsExactName) {
    test_support::await(
        norbrel::PowershellScriptService::instance().addScript({"x", "", QStringLiteral("windows system info")}));
    test_support::await(
        norbrel::PowershellScriptService::instance().addScript({"x", "", QStringLiteral("Last Windows Updates")}));
    // Two scripts are stored beforehand. The lower-case windows system info does not match its
    // sample, which is added next to it; Last Windows Updates matches and is skipped. Two stored
    // and two added make the four rows below.
    auto* page = push<norbrel::PowershellToolLibraryScreen>();
    test_support::await(page->loadSamples());
    EXPECT_EQ(page->rows().size(), 4u);
    // The PowerShell page always says it in the plural.
    EXPECT_EQ(snack(), L::of().slPsSamplesAdded().arg(2));
}

TEST_F(Ui_ScriptLibrariesPages, SubtitlesShowTheLineCountOrTheUpdateTime) {
    auto& local = norbrel::LocalShellScriptService::instance();
    test_support::await(local.addScript({QString(), QString(), QStringLiteral("a empty")}));
    test_support::await(local.addScript({QStringLiteral("echo 1\necho 2\n"), QString(), QStringLiteral("b three")}));
    test_support::await(
        local.addScript({QStringLiteral("x"), QStringLiteral("Says\nhi"), QStringLiteral("C described")}));
    auto* page = push<norbrel::LocalShellToolLibraryScreen>();
    // C described comes after b three, so the order ignores case; by character code the capital
    // letter would have come first.
    ASSERT_EQ(page->rows().size(), 3u);
    // The count is the number of line breaks plus one: empty content has 1 line, and two echo
    // lines that both end in a break have 3. The word stays in the plural for 1 as well.
    EXPECT_EQ(page->rows()[0].subtitle, QStringLiteral("1 lines"));
    EXPECT_EQ(page->rows()[1].subtitle, QStringLiteral("3 lines"));
    // A description takes the place of the line count, with its line break turned into a space so
    // that it fits on one row.
    EXPECT_EQ(page->rows()[2].subtitle, QStringLiteral("Says hi"));

    // The last field is in microseconds, so 123000 shows as .123 in the text. fromFields gives an
    // optional, which is why it is checked before its value is used.
    const auto at = mcp_core::DateTime::fromFields(2025, 3, 4, 10, 20, 30, 123000);
    ASSERT_TRUE(at);
    EXPECT_EQ(ScriptLibraryPage::updatedText(*at), QStringLiteral("Updated 2025-03-04 10:20:30.123"));
}

TEST_F(Ui_ScriptLibrariesPages, EnterOpensAndDeleteAsksBeforeDeleting) {
    auto& local = norbrel::LocalShellScriptService::instance();
    test_support::await(local.addScript({QStringLiteral("echo a"), QString(), QStringLiteral("alpha")}));
    test_support::await(local.addScript({QStringLiteral("echo b"), QString(), QStringLiteral("beta")}));
    auto* page = push<norbrel::LocalShellToolLibraryScreen>();
    page->list()->setFocus();
    // The rows are sorted by name, so row 1 is beta, the entry whose editor has to open.
    page->list()->setCurrentRow(1);
    key(page->list(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return topDialog() != nullptr; }));
    auto* editor = topDialog();
    EXPECT_EQ(editor->objectName(), QStringLiteral("localShellEditorDialog"));
    EXPECT_EQ(editor->findChild<QLineEdit*>("name")->text(), QStringLiteral("beta"));
    click(editor->findChild<QPushButton*>("cancel"));
    // The dialog being gone is not enough: the page stays busy until it has dealt with the
    // editor's outcome, and the Delete key that follows needs an idle page.
    ASSERT_TRUE(waitUntil([&] { return topDialog() == nullptr && !page->isBusy(); }));

    // Delete asks; Cancel keeps the entry, Delete removes it.
    key(page->list(), Qt::Key_Delete);
    confirm(false);
    ASSERT_TRUE(waitUntil([&] { return topDialog() == nullptr && !page->isBusy(); }));
    EXPECT_EQ(page->rows().size(), 2u);
    // A cancelled question must not mark the visit as a change, since the page's answer is built
    // from this.
    EXPECT_FALSE(page->changed());
    key(page->list(), Qt::Key_Delete);
    confirm(true);
    ASSERT_TRUE(waitUntil([&] { return page->rows().size() == 1; }));
    EXPECT_EQ(page->names(), QStringList{"alpha"});
    EXPECT_EQ(snack(), L::of().slLocalDeleted().arg("beta"));
    // The store is checked next to the rows, because a row could vanish from the screen with its
    // script still stored.
    EXPECT_EQ(local.scripts().size(), 1u);
}

TEST_F(Ui_ScriptLibrariesPages, LeavingAfterOnlyCancelledEditorsAnswersFalse) {
    auto* page = push<norbrel::PowershellToolLibraryScreen>();
    click(page->createButton());
    ASSERT_TRUE(waitUntil([&] { return topDialog() != nullptr; }));
    click(topDialog()->findChild<QPushButton*>("cancel"));
    ASSERT_TRUE(waitUntil([&] { return topDialog() == nullptr; }));
    // The back button in the header closes the page with its answer just as closePage() does. An
    // editor that was opened and cancelled leaves that answer at false.
    click(page->header()->leadingButton());
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, QVariant(false));
}

TEST_F(Ui_ScriptLibrariesPages, AnInsertCallbackThroughTheRegistryGetsTheTrimmedName) {
    // The registry is shared by the whole process. It is emptied first, so that the names found
    // below come from this registration and not from an earlier test.
    norbrel::ScreenRegistry::resetInstance();
    norbrel::registerScriptLibraryScreens(norbrel::ScreenRegistry::instance());
    for (const char* name : {norbrel::screens::kScriptLibraryScreen, norbrel::screens::kPyToolLibraryScreen,
                             norbrel::screens::kJsToolLibraryScreen, norbrel::screens::kPowershellToolLibraryScreen,
                             norbrel::screens::kLocalShellToolLibraryScreen})
        EXPECT_TRUE(norbrel::ScreenRegistry::instance().contains(QString::fromLatin1(name))) << name;

    QStringList inserted;
    norbrel::ScreenArgs args;
    // The lambda is made an InsertPromptCallback before it goes into the QVariant, because a
    // QVariant gives back the type that was put in, and a bare lambda has a type of its own.
    args.options.insert(
        QStringLiteral("onInsertPrompt"),
        QVariant::fromValue(norbrel::InsertPromptCallback([&](const QString& name) { inserted << name; })));
    window();
    // Set up by hand here, since push() constructs the page from its type and in this test the
    // registry has to make it.
    navigator = new norbrel::Navigator(&window());
    auto* layout = new QVBoxLayout(&window());
    layout->addWidget(navigator);
    // Shown now: a layout shows a child of a visible window only on a later
    // turn of the event loop, and until then the whole page counts as hidden.
    navigator->show();
    navigator->setRootPage(new QWidget);
    QWidget* made = norbrel::ScreenRegistry::instance().create(
        QString::fromLatin1(norbrel::screens::kJsToolLibraryScreen), args, navigator);
    auto* page = qobject_cast<norbrel::JsToolLibraryScreen*>(made);
    ASSERT_NE(page, nullptr);
    navigator->pushPage(page);
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    // No model is configured and the library is empty. The hint build becomes available in the
    // next test, where there are both a model and tools.
    EXPECT_FALSE(page->hintsAction()->isEnabled());
    page->newAction()->trigger();
    ASSERT_TRUE(waitUntil([&] { return top<norbrel::JsToolEditorDialog>() != nullptr; }));
    auto* editor = top<norbrel::JsToolEditorDialog>();
    ASSERT_TRUE(editor->insertButton()->isVisible());
    editor->nameField()->setText(QStringLiteral("  city_lookup  "));
    // Inserting hands over the name, without its outer spaces, and closes the editor. It neither
    // stores the tool nor asks about the edited name.
    click(editor->insertButton());
    ASSERT_TRUE(waitUntil([&] { return topDialog() == nullptr; }));
    EXPECT_EQ(inserted, QStringList{"city_lookup"});
    // Nothing was saved, and the visit changed nothing.
    EXPECT_TRUE(norbrel::JsToolLibraryService::instance().tools().empty());
    EXPECT_FALSE(page->changed());
}

TEST_F(Ui_ScriptLibrariesPages, TheJavascriptHintBuildRunsUnderTheProgressDialog) {
    test_support::FakeLlmProvider provider;
    // Points the app's model settings at the scripted provider, so the hint requests stay on this
    // computer.
    norbrel::LlmSettingsService::instance().applyRemoteState(
        Json{{"provider", "openai_compatible"}, {"model", "m"}, {"base_url", provider.url("/v1").toStdString()}});
    auto* page = push<norbrel::JsToolLibraryScreen>(norbrel::ServerClientLookup{}, norbrel::InsertPromptCallback{});
    test_support::await(page->loadSamples());
    ASSERT_TRUE(page->hintsAction()->isEnabled());
    // Six replies are queued for three tools, so a build that asks more than once for a tool still
    // gets an answer. The checks below look at the stored hints and not at the number of requests.
    for (int i = 0; i < 6; ++i) {
        test_support::openai::Reply reply;
        reply.content = "Hint " + std::to_string(i);
        provider.enqueue(test_support::openai::completionResponse(reply));
    }
    // Adding the samples left its own message, which would be read in place of the one about the
    // hints.
    norbrel::SnackBar::of(&window()).dismiss();
    page->hintsAction()->trigger();
    // Two waits in this order: the dialog is seen first and then seen gone. Waiting just for no
    // dialog would succeed at once, before the build had opened it.
    ASSERT_TRUE(waitUntil([&] { return top<norbrel::FunctionHintBuildProgressDialog>() != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return topDialog() == nullptr; }));
    EXPECT_EQ(snack(), L::of().slJsHintsGenerated().arg(3));
    // The hints are stored under the name of the JavaScript bridge, and each tool's name is turned
    // into an identifier with a prefix: City Geolocation becomes js_city_geolocation.
    const auto hints =
        test_support::await(norbrel::FunctionHintDatabaseService::instance().getAll(QStringLiteral("js_bridge")));
    QStringList names;
    for (const auto& hint : hints) names << hint.toolName();
    // Sorted because the order in which the database gives the hints is not part of the check.
    names.sort();
    EXPECT_EQ(names, (QStringList{"js_city_geolocation", "js_currency_converter", "js_timestamp_converter"}));

    // With every tool disabled nothing is asked and no dialog opens.
    for (auto tool : norbrel::JsToolLibraryService::instance().tools()) {
        const auto& f = tool.fields();
        // copyWith takes the fields anew, so they are passed through unchanged apart from the
        // false, which switches the tool off.
        test_support::await(norbrel::JsToolLibraryService::instance().updateTool(
            tool.copyWith(f.name, f.description, f.inputSchema, f.jsCode, f.generationSystemPrompt, f.testArgs, false,
                          f.cron, f.cronHint)));
    }
    norbrel::SnackBar::of(&window()).dismiss();
    // Awaited directly instead of triggered, so the check for a missing dialog is made after the
    // build has ended and not before it began.
    test_support::await(page->generateHints());
    EXPECT_EQ(topDialog(), nullptr);
    EXPECT_EQ(snack(), L::of().slJsNoActive());
}

TEST_F(Ui_ScriptLibrariesPages, ADeletedDefaultPythonToolStaysGoneAfterReload) {
    auto* page = push<norbrel::PyToolLibraryScreen>(norbrel::ServerClientLookup{}, norbrel::InsertPromptCallback{});
    // Without a server the Python page starts with the default tools in it, unlike the other
    // libraries, which start empty.
    const auto defaults = norbrel::defaultPyTools();
    ASSERT_EQ(page->rows().size(), defaults.size());
    const QString gone = defaults.front().id();
    page->deleteEntry(gone);
    confirm(true);
    ASSERT_TRUE(waitUntil([&] { return page->rows().size() == defaults.size() - 1; }));

    // Dropping the instance throws away the list in memory, so load() has to read what was stored.
    // That is the moment at which the deleted default could be put back.
    norbrel::PyToolLibraryService::resetInstance();
    test_support::await(norbrel::PyToolLibraryService::instance().load());
    const auto& tools = norbrel::PyToolLibraryService::instance().tools();
    EXPECT_EQ(tools.size(), defaults.size() - 1);
    for (const auto& tool : tools) EXPECT_NE(tool.id(), gone);
}

// ---- the Python tool editor --------------------------------------------------------------

class Ui_ScriptLibrariesPython : public LibraryFixture {
protected:
    norbrel::PyToolEditorDialog* open(std::optional<norbrel::PyToolDefinition> existing = std::nullopt,
                                      norbrel::ServerClientLookup lookup = {}) {
        // Without a lookup the editor prepares environments and runs tools on this computer; with
        // one, both go to the task server.
        auto* dialog = new norbrel::PyToolEditorDialog(std::move(existing), {}, std::move(lookup));
        norbrel::AdaptiveDialogFrame::present(&window(), dialog);
        return dialog;
    }
    // Prepares the environment and waits for its end.
    void initVenv(norbrel::PyToolEditorDialog* editor) {
        editor->_initVenv();
        // Creating a real virtual environment and running pip can take far longer than the other
        // waits, hence two minutes.
        ASSERT_TRUE(waitUntil([&] { return !editor->preparing()->isBusy(); }, 120000));
    }
    // Answers the arguments question with `args` and waits for the run dialog.
    ScriptRunDialog* startRun(norbrel::PyToolEditorDialog* editor, const QString& args) {
        click(editor->runTestButton());
        // The editor is a dialog too, so the question is recognised by its object name. A failed
        // wait is reported with EXPECT because the function returns a value, and the callers check
        // the pointer they get.
        EXPECT_TRUE(waitUntil([&] { return topDialog() && topDialog()->objectName() == "toolTestArguments"; }));
        auto* frame = topDialog();
        frame->findChild<QPlainTextEdit*>("arguments")->setPlainText(args);
        click(frame->findChild<QPushButton*>("run"));
        EXPECT_TRUE(waitUntil([&] { return top<ScriptRunDialog>() != nullptr; }));
        return top<ScriptRunDialog>();
    }
    static QString toolCode(const QString& body) {
        // The body becomes the inside of execute(), so its lines have to be indented by four
        // spaces. The footer is the one the editor puts under generated code.
        return QStringLiteral("import sys\nimport json\nimport time\n\n\ndef execute(args: dict) -> object:\n") + body +
               norbrel::tool_editor::pyProtocolFooter();
    }
};

TEST_F(Ui_ScriptLibrariesPython, ANewToolFromTheTemplateRunsWithItsErrorOutputAsItArrives) {
    test_support::ScopedEnv noIndex("PIP_NO_INDEX", QStringLiteral("1"));
    // The tool needs no packages and pip is told not to use a package index, so the set-up further
    // down works without a network.
    auto* editor = open();
    EXPECT_EQ(editor->codeField()->toPlainText(), norbrel::tool_editor::defaultPyTemplate());
    EXPECT_EQ(editor->testArgs(), QStringLiteral("{}"));
    editor->nameField()->setText(QStringLiteral("streamer"));
    // The two lines go to the error stream with a pause of 1.5 seconds between them, and flushing
    // sends the first on its way at once. The return value is separate from them and ends up in
    // the output box.
    editor->codeField()->setPlainText(
        toolCode(QStringLiteral("    print('first line', file=sys.stderr, flush=True)\n"
                                "    time.sleep(1.5)\n"
                                "    print('second line', file=sys.stderr, flush=True)\n"
                                "    return {'n': args.get('n', 0) * 2}\n")));
    // Without an environment the run is refused.
    click(editor->runTestButton());
    // The missing environment is noticed after the arguments were given, not when the button is
    // pressed. The question therefore opens as usual and the refusal follows it, without a run
    // dialog.
    ASSERT_TRUE(waitUntil([&] { return topDialog() && topDialog()->objectName() == "toolTestArguments"; }));
    click(topDialog()->findChild<QPushButton*>("run"));
    ASSERT_TRUE(waitUntil([&] { return !editor->testing()->isBusy(); }));
    EXPECT_EQ(snack(), L::of().peInitFirst());
    norbrel::SnackBar::of(&window()).dismiss();

    initVenv(editor);
    EXPECT_EQ(editor->statusLabel()->text(), L::of().peVenvReady());
    // Preparing the environment stores the new tool first, which is where its id comes from. The
    // stored record then carries the mark that the environment is ready.
    ASSERT_TRUE(editor->createdId());
    const auto stored = norbrel::PyToolLibraryService::instance().getById(*editor->createdId());
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->venvReady());

    // The short form has to arrive as a number: 21 doubled gives 42, whereas the text 21 times two
    // would give 2121 in Python.
    ScriptRunDialog* run = startRun(editor, QStringLiteral("n=21"));
    ASSERT_NE(run, nullptr);
    test_support::UiStallMeter meter;
    meter.start();
    ASSERT_TRUE(waitUntil([&] { return run->liveView()->toPlainText().contains("first line"); }));
    EXPECT_TRUE(run->isRunning());
    // Seeing the first line without the second while the tool runs proves that lines are passed on
    // as they arrive. Output collected until the end would show both together.
    EXPECT_FALSE(run->liveView()->toPlainText().contains("second line"));
    ASSERT_TRUE(waitUntil([&] { return !run->isRunning(); }));
    meter.stop();
    EXPECT_LT(meter.longestStall(), 100ms);
    EXPECT_EQ(run->titleLabel()->text(), L::of().peTestRunNamed().arg("streamer") + L::of().toolRunSucceeded());
    ASSERT_NE(run->outputBox(), nullptr);
    // Parsed before the comparison, so the indentation of the shown text does not matter.
    EXPECT_EQ(mcp_core::json::parse(run->outputBox()->toPlainText()), Json({{"n", 42}}));
    EXPECT_EQ(run->errorBox(), nullptr);
    // The error output seen live stays in the finished view.
    ASSERT_NE(run->stderrBox(), nullptr);
    EXPECT_TRUE(run->stderrBox()->toPlainText().contains("second line"));
    test_support::Screenshot::save(&window(), QStringLiteral("python_run_finished"), QSize(1280, 800));
    click(run->closeButton());
    ASSERT_TRUE(waitUntil([&] { return !editor->testing()->isBusy(); }));
    // The run stored the arguments it was given.
    EXPECT_EQ(norbrel::PyToolLibraryService::instance().getById(*editor->createdId())->testArgs(), "n=21");

    // A tool's own error is a failed run with its text, no output box.
    editor->codeField()->setPlainText(toolCode(QStringLiteral("    raise ValueError('no such folder')\n")));
    // The code was changed without a new set-up: the environment belongs to the tool and its
    // requirements, so it can go on being used.
    run = startRun(editor, QString());
    ASSERT_NE(run, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !run->isRunning(); }));
    EXPECT_EQ(run->titleLabel()->text(), L::of().peTestRunNamed().arg("streamer") + L::of().toolRunFailed());
    EXPECT_EQ(run->outputBox(), nullptr);
    ASSERT_NE(run->errorBox(), nullptr);
    EXPECT_TRUE(run->errorBox()->toPlainText().contains("no such folder"));
    // Kept for the run in German, which fails in the same way and is compared with this text.
    const QString english = run->errorBox()->toPlainText();
    click(run->closeButton());
    ASSERT_TRUE(waitUntil([&] { return !editor->testing()->isBusy(); }));

    // In German the runtime's text around the tool's own words is German.
    setLanguage("de");
    run = startRun(editor, QString());
    ASSERT_NE(run, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !run->isRunning(); }));
    ASSERT_NE(run->errorBox(), nullptr);
    const QString prefix = "Tool \"streamer\" returned error: ";
    ASSERT_TRUE(english.contains(prefix)) << english.toStdString();
    // The expected text is the English one with just the runtime's opening words exchanged. What
    // Python itself reported has to stay as it was.
    EXPECT_EQ(run->errorBox()->toPlainText(),
              QString(english).replace(prefix, QString::fromUtf8("Werkzeug „streamer“ meldete einen Fehler: ")));
    click(run->closeButton());
    ASSERT_TRUE(waitUntil([&] { return !editor->testing()->isBusy(); }));
}

TEST_F(Ui_ScriptLibrariesPython, StopEndsALoopingToolAndItsWholeGroup) {
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
    test_support::ScopedEnv env("NORBREL_TEST_TAG", tag);
    auto* editor = open();
    editor->nameField()->setText(QStringLiteral("looper"));
    // The tool starts a sleep of its own and then loops without end. Ending just the Python
    // process would leave the sleep behind for two minutes, where the tag in its environment gives
    // it away.
    editor->codeField()->setPlainText(toolCode(QStringLiteral(
        "    import subprocess\n    subprocess.Popen(['sleep', '120'])\n"
        "    print('looping', file=sys.stderr, flush=True)\n    while True:\n        time.sleep(0.1)\n")));
    initVenv(editor);
    ScriptRunDialog* run = startRun(editor, QString());
    ASSERT_NE(run, nullptr);
    // The word is printed after the child was started, so both processes exist when Stop is
    // pressed.
    ASSERT_TRUE(waitUntil([&] { return run->liveView()->toPlainText().contains("looping"); }));
    QElapsedTimer timer;
    timer.start();
    click(run->stopButton());
    ASSERT_TRUE(waitUntil([&] { return !run->isRunning(); }, 3000));
    EXPECT_LT(timer.elapsed(), 3000);
    EXPECT_EQ(run->titleLabel()->text(), L::of().seRunStopped());
    EXPECT_TRUE(test_support::waitForTaggedProcessesGone("NORBREL_TEST_TAG", tag, 3s));
    click(run->closeButton());
}

TEST_F(Ui_ScriptLibrariesPython, ANewToolMayNotTakeAStoredName) {
    // Loading puts the default tools into the library, which gives the test a stored name to
    // collide with.
    test_support::await(norbrel::PyToolLibraryService::instance().load());
    auto* editor = open();
    const QString stored = norbrel::defaultPyTools().front().name();
    // Spaces in front and capital letters must not get round the rule: the name is trimmed and
    // compared without regard to case. The message shows it trimmed but with the typed capitals.
    editor->nameField()->setText(QStringLiteral("  ") + stored.toUpper());
    editor->_save();
    ASSERT_TRUE(waitUntil([&] { return !editor->saving()->isBusy(); }));
    EXPECT_TRUE(editor->nameError()->isVisible());
    EXPECT_EQ(editor->nameError()->text(), L::of().peNameTaken().arg(stored.toUpper()));
    EXPECT_EQ(topDialog(), editor);

    // A free name saves; a second save of the same visit updates that record.
    editor->nameField()->setText(QStringLiteral("mine"));
    test_support::await(editor->_saveToLibrary(true));
    const auto first = editor->createdId();
    ASSERT_TRUE(first);
    editor->nameField()->setText(QStringLiteral("mine renamed"));
    // After the first save the editor remembers the id it created, so renaming and saving again
    // changes that record. Without the id the second save would leave two tools behind.
    test_support::await(editor->_saveToLibrary(true));
    EXPECT_EQ(editor->createdId(), first);
    int mine = 0;
    for (const auto& tool : norbrel::PyToolLibraryService::instance().tools())
        if (tool.id() == *first) ++mine;
    EXPECT_EQ(mine, 1);
    EXPECT_EQ(norbrel::PyToolLibraryService::instance().getById(*first)->name(), "mine renamed");
}

TEST_F(Ui_ScriptLibrariesPython, DefaultArgumentsAndKeyValueParsingFollowTheirRules) {
    // The defaults are read from the get calls in the code: quoted text becomes a string, 12 a
    // number, True a JSON true and None a null. An expression that is none of these is kept as
    // text, as with the empty list. A get without a default, like plain, is left out.
    EXPECT_EQ(mcp_core::json::parse(norbrel::tool_editor::extractPyDefaultArgs(
                  "a = args.get('folder', 'C:/tmp')\nb = args.get(\"months\", 12)\nc = args.get('v', True)\n"
                  "d = args.get('n', None)\ne = args.get('l', [])\nf = args.get('cwd', os.getcwd())\n"
                  "g = args.get('plain')\n")),
              Json::parse(R"({"folder":"C:/tmp","months":12,"v":true,"n":null,"l":"[]","cwd":"os.getcwd("})"));
    // In the short form a word without an equals sign or without a key is skipped, and a later
    // value replaces an earlier one: lonely a=1 =x a=2 leaves a with 2. Text that opens like an
    // object but is not valid JSON gives nothing, while a valid JSON value that is no object gives
    // an empty one.
    const struct {
        const char* text;
        std::optional<Json> args;
    } cases[] = {
        {"folder=/tmp months=12 verbose=true", Json{{"folder", "/tmp"}, {"months", 12}, {"verbose", true}}},
        {"lonely a=1 =x a=2", Json{{"a", 2}}},
        {"", Json::object()},
        {"{not json", std::nullopt},
        {"[1, 2]", Json::object()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(norbrel::tool_editor::parsePyArgs(QString::fromUtf8(c.text)), c.args);
    }
}

TEST_F(Ui_ScriptLibrariesPython, AGeneratedSchemaIsStoredWhenItDescribesAnObject) {
    test_support::FakeLlmProvider provider;
    Json state{{"provider", "openai_compatible"}, {"model", "m"}, {"base_url", provider.url("/v1").toStdString()}};
    norbrel::LlmSettingsService::instance().applyRemoteState(state);
    // The drafted code brings a _main of its own. The editor has to put its own ending there, so
    // that the finished code holds the function once and not twice.
    const Json drafted{{"name", "word_count"},
                       {"description", "Counts words."},
                       {"inputSchema", {{"type", "object"}, {"properties", {{"text", {{"type", "string"}}}}}}},
                       {"code",
                        "def execute(args):\n    return {'n': len(args.get('text', '').split())}\n\n"
                        "def _main():\n    pass\n"},
                       {"requirements", ""}};
    test_support::openai::Reply reply;
    reply.content = "```json\n" + drafted.dump() + "\n```";
    provider.enqueue(test_support::openai::completionResponse(reply));
    test_support::openai::Reply args;
    // The second reply answers the request for test arguments. The object stands between other
    // words, so it has to be cut out of the text. The order of the queue matters, as the draft is
    // asked for first.
    args.content = "Here: {\"text\": \"a b c\"} done";
    provider.enqueue(test_support::openai::completionResponse(args));

    auto* editor = open();
    editor->requestField()->setPlainText(QStringLiteral("count the words"));
    editor->_generateWithAi();
    ASSERT_TRUE(waitUntil([&] { return !editor->generation()->isBusy(); }));
    EXPECT_EQ(editor->nameField()->text(), "word_count");
    const QString code = editor->codeField()->toPlainText();
    EXPECT_TRUE(code.endsWith(norbrel::tool_editor::pyProtocolFooter()));
    EXPECT_EQ(code.count(QStringLiteral("def _main():")), 1);
    // The test arguments are filled in by a request of their own, which may still be under way
    // when the generation has ended.
    ASSERT_TRUE(waitUntil([&] { return editor->testArgs().contains("a b c"); }));
    test_support::await(editor->_saveToLibrary(true));
    const auto saved = norbrel::PyToolLibraryService::instance().getById(*editor->createdId());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->inputSchema(), drafted["inputSchema"]);
}

TEST_F(Ui_ScriptLibrariesPython, TheWholeListGoesToTheServerAndARefusedPushShowsInRed) {
    test_support::FakeTaskServer server;
    // The lookup makes a client when it is called and captures the server by reference, so the
    // server is declared before the page and outlives its use in the test.
    norbrel::ServerClientLookup lookup = [&]() -> std::optional<norbrel_api::ServerApiClient> {
        return norbrel_api::ServerApiClient(server.baseUrl());
    };
    auto* page = push<norbrel::PyToolLibraryScreen>(lookup, norbrel::InsertPromptCallback{});
    // With a server the page shows the server's list, which is empty here. The default tools of
    // the local library are not mixed in.
    EXPECT_TRUE(page->rows().empty());
    test_support::await(page->loadSamples());
    ASSERT_EQ(page->rows().size(), 3u);
    EXPECT_EQ(server.state()["sync"]["py_tools"].size(), 3u);
    norbrel::SnackBar::of(&window()).dismiss();

    // The queued answer is used for the next push and overrides the server's normal handling, so
    // its list stays as it was.
    server.http().enqueue("POST", "/api/v1/sync/py_tools",
                          test_support::FakeResponse::json({{"detail", "disk full"}}, 500));
    page->deleteEntry(page->rows().front().id);
    confirm(true);
    ASSERT_TRUE(waitUntil([&] { return page->rows().size() == 2; }));
    // The deletion has a message of its own, and the one about the failed sync may be on screen or
    // still queued behind it. The pattern is filled with an empty text and trimmed, so that just
    // its fixed words are compared.
    ASSERT_TRUE(waitUntil([&] {
        return snack().startsWith(L::of().slSyncFailed().arg(QString()).trimmed()) ||
               norbrel::SnackBar::of(&window()).queuedCount() > 0;
    }));
    ASSERT_TRUE(norbrel::PyToolLibraryService::instance().lastSyncError());
    bool red = false;
    // Looks through at most three messages: one that is not an error is dismissed so that the next
    // in the queue can show, and the loop ends at the first red one.
    for (int i = 0; i < 3 && !red; ++i) {
        red = norbrel::SnackBar::of(&window()).currentKind() == norbrel::SnackKind::error;
        if (!red) norbrel::SnackBar::of(&window()).dismiss();
        waitUntil([&] { return norbrel::SnackBar::of(&window()).isShowing(); }, 2000);
    }
    EXPECT_TRUE(red);
    // The list on screen keeps the change; the server still holds three.
    EXPECT_EQ(server.state()["sync"]["py_tools"].size(), 3u);
}

// A list the server does not give is not an empty list: the page shows the
// cause and offers only Reload (no new entry, no samples, no editor), and
// offers the rest again once a read works.
TEST_F(Ui_ScriptLibrariesPython, AFailedReadShowsItsCauseWithReloadAndAddsNothing) {
    test_support::FakeTaskServer server;
    norbrel::ServerClientLookup lookup = [&]() -> std::optional<norbrel_api::ServerApiClient> {
        return norbrel_api::ServerApiClient(server.baseUrl());
    };
    const struct {
        const char* name;
        QByteArray path;
        std::function<ScriptLibraryPage*()> open;
    } pages[] = {
        {"ssh", "/api/v1/sync/ssh_scripts",
         [&] { return push<norbrel::ScriptLibraryScreen>(lookup, norbrel::InsertPromptCallback{}); }},
        {"python", "/api/v1/sync/py_tools",
         [&] { return push<norbrel::PyToolLibraryScreen>(lookup, norbrel::InsertPromptCallback{}); }},
        {"javascript", "/api/v1/sync/js_tools",
         [&] { return push<norbrel::JsToolLibraryScreen>(lookup, norbrel::InsertPromptCallback{}); }},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(p.name);
        // Queued before the page opens, because the page reads its list while push() waits. The
        // failure is used up by that read, so the later Reload gets the server's real, empty list.
        server.http().enqueue("GET", p.path, test_support::FakeResponse::json({{"detail", "database locked"}}, 500));
        ScriptLibraryPage* page = p.open();
        ASSERT_TRUE(waitUntil([&] { return page->loadFailedState()->isVisible(); }));
        EXPECT_FALSE(page->emptyState()->isVisible());
        EXPECT_FALSE(page->loadError().isEmpty());
        EXPECT_TRUE(page->reloadButton()->isEnabled());
        EXPECT_FALSE(page->newAction()->isEnabled());
        EXPECT_FALSE(page->samplesAction()->isEnabled());
        // Three ways to add something are tried after this count: the samples, the action, which
        // does nothing in Qt while it is disabled, and the editor opened directly. The last check
        // shows that none of them sent a request, not even another read.
        const int before = server.http().requestCount();
        test_support::await(page->loadSamples());
        page->newAction()->trigger();
        test_support::await(page->openEditor(std::nullopt));
        EXPECT_EQ(topDialog(), nullptr) << "no editor opens over an unread list";
        EXPECT_EQ(server.http().requestCount(), before) << "nothing is sent over an unread list";
        click(page->reloadButton());
        // The failed state has to give way to the empty one: an empty list that was really read
        // may be filled, an unread one may not.
        ASSERT_TRUE(waitUntil([&] { return !page->isLoading() && page->emptyState()->isVisible(); }));
        EXPECT_TRUE(page->loadError().isEmpty());
        EXPECT_TRUE(page->newAction()->isEnabled());
        EXPECT_TRUE(page->samplesAction()->isEnabled());
        EXPECT_TRUE(page->createButton()->isEnabled());
        page->closePage();
        ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    }
}

// A push replaces the server's whole library, so a server-mode change is made
// on the server's own list: a library read from this computer before server
// mode was on is read from the server first and the change added to what the
// server holds; when that read fails nothing is pushed and the change is
// reported as not synced.
TEST_F(Ui_ScriptLibrariesPython, AServerModeChangeNeverPushesAListItDidNotReadFromTheServer) {
    using norbrel_api::ServerApiClient;
    const mcp_core::Json schema = {{"type", "object"}, {"properties", mcp_core::Json::object()}};
    const struct {
        const char* name;
        const char* section;
        QByteArray path;
        mcp_core::Json onServer;
        // Brings the library into the state of having read its list from this computer. The script
        // and JavaScript libraries import an entry and load it; the Python library just loads,
        // since its default tools are local entries already.
        std::function<void()> holdLocalList;
        // Adds one entry with the client; gives the sync error.
        std::function<std::optional<QString>(const ServerApiClient&)> add;
    } libraries[] = {
        {"ssh", "ssh_scripts", "/api/v1/sync/ssh_scripts",
         norbrel::ShellScript::create({.name = "server script", .content = "uptime"}).toJson(),
         [] {
             auto& lib = norbrel::ScriptLibraryService::instance();
             test_support::await(lib.importFromJson(
                 {norbrel::ShellScript::create({.name = "local script", .content = "ls"}).toJson()}));
             test_support::await(lib.load());
         },
         [](const ServerApiClient& c) {
             // This library hands the sync error back with the result of the call, while the two
             // others keep it in lastSyncError(). The table hides that difference from the checks.
             return test_support::await(
                        norbrel::ScriptLibraryService::instance().addScript({.content = "df", .name = "new"}, c))
                 .syncError;
         }},
        {"javascript", "js_tools", "/api/v1/sync/js_tools",
         norbrel::JsToolDefinition::create("server_tool", "d", schema, "return 1;", {}, {}, {}, true).toJson(),
         [&] {
             auto& lib = norbrel::JsToolLibraryService::instance();
             test_support::await(lib.importFromJson(
                 {norbrel::JsToolDefinition::create("local_tool", "d", schema, "return 2;", {}, {}, {}, true)
                      .toJson()}));
             test_support::await(lib.load());
         },
         [&](const ServerApiClient& c) {
             auto& lib = norbrel::JsToolLibraryService::instance();
             test_support::await(lib.addTool("new", "d", schema, "return 3;", {}, {}, {}, true, c));
             return lib.lastSyncError();
         }},
        {"python", "py_tools", "/api/v1/sync/py_tools",
         norbrel::PyToolDefinition::create({.code = "x = 1", .name = "server_tool"}).toJson(),
         [] { test_support::await(norbrel::PyToolLibraryService::instance().load()); },
         [](const ServerApiClient& c) {
             auto& lib = norbrel::PyToolLibraryService::instance();
             test_support::await(lib.save(norbrel::PyToolDefinition::create({.code = "x = 3", .name = "new"}), c));
             return lib.lastSyncError();
         }},
    };
    const auto namesIn = [](const mcp_core::Json& list) {
        QStringList out;
        for (const auto& e : list) out << QString::fromStdString(e.value("name", std::string()));
        return out;
    };
    for (const auto& lib : libraries) {
        SCOPED_TRACE(lib.name);
        test_support::FakeTaskServer server;
        // The server starts with one entry that this computer does not know. A push of the local
        // list would wipe it out, and that is how a wrong push is recognised.
        server.editState([&](mcp_core::Json& st) { st["sync"][lib.section] = mcp_core::Json::array({lib.onServer}); });
        const ServerApiClient client(server.baseUrl());
        lib.holdLocalList();
        // Counts the pushes for this library's path in the server's whole log, so a value of 1
        // after the second add also says that the first sent none.
        const auto pushes = [&] {
            int n = 0;
            for (const auto& r : server.http().requests()) n += r.method == "POST" && r.path == lib.path ? 1 : 0;
            return n;
        };

        // One read is refused, so the first add cannot learn what the server holds. The read for
        // the second add is answered normally.
        server.http().enqueue("GET", lib.path, test_support::FakeResponse::json({{"detail", "database locked"}}, 500));
        EXPECT_TRUE(lib.add(client).has_value()) << "an unread server list is reported";
        EXPECT_EQ(pushes(), 0) << "nothing is pushed over a list the server did not give";
        EXPECT_EQ(namesIn(server.state()["sync"][lib.section]),
                  QStringList{QString::fromStdString(lib.onServer["name"])});

        const auto error = lib.add(client);
        EXPECT_FALSE(error.has_value()) << error.value_or(QString()).toStdString();
        EXPECT_EQ(pushes(), 1);
        // The server's entry has to stay in front and the new one to follow at the end, which
        // shows that the change was made on the list just read.
        const QStringList after = namesIn(server.state()["sync"][lib.section]);
        EXPECT_EQ(after.first(), QString::fromStdString(lib.onServer["name"])) << "the server's entry stays";
        EXPECT_EQ(after.last(), "new");
        for (const QString& name : after) EXPECT_FALSE(name.startsWith("local")) << "no local entry goes over";
    }
}

TEST_F(Ui_ScriptLibrariesPython, TheServerPreparesTheEnvironmentAndKeepsItsOtherTools) {
    test_support::FakeTaskServer server;
    norbrel::ServerClientLookup lookup = [&]() -> std::optional<norbrel_api::ServerApiClient> {
        return norbrel_api::ServerApiClient(server.baseUrl());
    };
    auto& library = norbrel::PyToolLibraryService::instance();
    const auto other = norbrel::defaultPyTools().front();
    // Saving with a client puts this tool on the server before the editor opens, so there is
    // something that the editor's own push could lose.
    test_support::await(library.save(other, norbrel_api::ServerApiClient(server.baseUrl())));
    ASSERT_EQ(server.state()["sync"]["py_tools"].size(), 1u);

    auto* editor = open(std::nullopt, lookup);
    editor->nameField()->setText(QStringLiteral("remote_tool"));
    initVenv(editor);
    // name() gives the colour in the lower-case form with a number sign, which is looked for in
    // the label's style sheet: green for a prepared environment and red for a failed one.
    const QString green = QColor(0x4C, 0xAF, 0x50).name();
    const QString red = QColor(0xEF, 0x53, 0x50).name();
    EXPECT_EQ(editor->statusLabel()->text(), "Environment ready");
    EXPECT_TRUE(editor->statusLabel()->styleSheet().contains(green))
        << editor->statusLabel()->styleSheet().toStdString();
    ASSERT_TRUE(editor->createdId());
    const QString id = *editor->createdId();
    ASSERT_TRUE(library.getById(id));
    // The environment is on the server, yet the record on this computer is marked ready too,
    // because the mark decides whether a tool may run.
    EXPECT_TRUE(library.getById(id)->venvReady());
    // The server was asked for this tool, and its list still holds the other one.
    int inits = 0;
    for (const auto& request : server.http().requests())
        if (request.method == "POST" && request.path == "/api/v1/py_tools/" + id.toUtf8() + "/init") ++inits;
    EXPECT_EQ(inits, 1);
    // Collected into a set, since the order of the list does not matter here. Both ids have to be
    // in it: a push of just the new tool would have replaced the list and dropped the other.
    std::set<std::string> ids;
    const Json listed = server.state()["sync"]["py_tools"];
    for (const Json& entry : listed) ids.insert(entry.value("id", ""));
    EXPECT_EQ(ids, (std::set<std::string>{other.id().toStdString(), id.toStdString()}));

    // A refusal shows the server's error and its log; an answer that is no JSON shows as a failed set-up.
    const struct {
        const char* what;
        test_support::FakeResponse answer;
        QString status;
    } failures[] = {
        {"refused",
         test_support::FakeResponse::json(
             {{"success", false}, {"error", "pip failed"}, {"log", {"Collecting x", "No matching distribution"}}}),
         QStringLiteral("pip failed\nCollecting x\nNo matching distribution")},
        {"not json", test_support::FakeResponse::text("<html>bad gateway</html>", 502, "text/html"),
         L::of().peServerVenvFailedPrefix()},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.what);
        // The same editor is set up again with a failing answer, so the checks cover a failure
        // after an earlier success.
        server.http().enqueue("POST", "/api/v1/py_tools/" + id.toUtf8() + "/init", failure.answer);
        initVenv(editor);
        // Compared by its beginning, because for the answer that is no JSON just the opening words
        // are fixed and details may follow.
        EXPECT_TRUE(editor->statusLabel()->text().startsWith(failure.status))
            << editor->statusLabel()->text().toStdString();
        EXPECT_TRUE(editor->statusLabel()->styleSheet().contains(red));
        // The environment prepared before stays marked ready.
        EXPECT_TRUE(library.getById(id)->venvReady());
    }
    // The set-up ran three times for one tool. Its pushes update the entry, so the list still
    // holds two.
    EXPECT_EQ(server.state()["sync"]["py_tools"].size(), 2u);
}

// The set-up's progress and its failure come from the runtime in English and
// show in the interface language, the program's own words quoted.
TEST_F(Ui_ScriptLibrariesPython, TheLocalSetUpShowsItsStepsAndItsFailureInGerman) {
    setLanguage(QStringLiteral("de"));
    test_support::ScopedEnv noIndex("PIP_NO_INDEX", QStringLiteral("1"));
    auto* editor = open();
    editor->nameField()->setText(QStringLiteral("offline_tool"));
    // pip may not use an index, so it fails on this requirement without a network and the test
    // gets its error quickly.
    editor->requirementsField()->setPlainText(QStringLiteral("norbrel-no-such-package==1.0"));
    QStringList seen;
    QTimer watch;
    // The steps replace one another in the label, so a look at the end would find just the last. A
    // timer reads the label every 5 ms and notes a text when it differs from the one before; blank
    // text is passed over.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const QString text = editor->statusLabel()->text();
        if (!text.isEmpty() && (seen.isEmpty() || seen.last() != text)) seen << text;
    });
    watch.start(5);
    initVenv(editor);
    watch.stop();
    EXPECT_TRUE(seen.contains(QStringLiteral("Virtuelle Umgebung wird angelegt…"))) << seen.join('|').toStdString();
    // The opening words are translated, and what pip itself printed follows in German quotation
    // marks, unchanged.
    EXPECT_TRUE(editor->statusLabel()->text().startsWith(QStringLiteral("pip install fehlgeschlagen:\n„")))
        << editor->statusLabel()->text().toStdString();
}

// The task server takes the request and holds its answer: Stop and Cancel end
// the wait at once, abort the request and say the server may still finish.
TEST_F(Ui_ScriptLibrariesPython, StopAndCancelOfAServerWaitEndItWithinASecond) {
    test_support::FakeTaskServer server;
    norbrel::ServerClientLookup lookup = [&]() -> std::optional<norbrel_api::ServerApiClient> {
        return norbrel_api::ServerApiClient(server.baseUrl());
    };
    auto& library = norbrel::PyToolLibraryService::instance();
    norbrel::PyToolDefinition::Create create;
    create.name = QStringLiteral("held_tool");
    create.code = toolCode(QStringLiteral("    return {\"ok\": True}\n"));
    // Saved without a client and without a set-up on this computer. The run below starts all the
    // same, since it goes to the server and does not need a local environment.
    const auto tool = test_support::await(library.save(norbrel::PyToolDefinition::create(create)));
    const QByteArray base = "/api/v1/py_tools/" + tool.id().toUtf8();
    test_support::FakeResponse held;
    // The server accepts the request and keeps the connection open without a reply, so nothing but
    // the user can end the wait.
    held.noResponse = true;
    // Stop and Cancel are pressed after the server has the request. Pressed earlier, they could
    // end the work before there was a request to abort.
    const auto asked = [&](const QByteArray& path) {
        return waitUntil([&] {
            for (const auto& r : server.http().requests())
                if (r.method == "POST" && r.path == path) return true;
            return false;
        });
    };
    auto* editor = open(tool, lookup);

    server.http().enqueue("POST", base + "/run", held);
    ScriptRunDialog* run = startRun(editor, QStringLiteral("{}"));
    ASSERT_TRUE(run);
    ASSERT_TRUE(asked(base + "/run"));
    QElapsedTimer stopped;
    stopped.start();
    click(run->stopButton());
    // The held request never answers, so any bound tells a Stop that ends it from one that waits
    // for the server; five seconds leave the room a loaded machine needs.
    ASSERT_TRUE(waitUntil([&] { return !run->isRunning(); }, 5000)) << "the Stop waited for the server";
    EXPECT_LT(stopped.elapsed(), 5000);
    EXPECT_EQ(run->titleLabel()->text(), L::of().seRunStopped());
    ASSERT_TRUE(run->stoppedNote());
    EXPECT_EQ(run->stoppedNote()->text(), L::of().peServerTestStopped());
    // The run dialog could report a stop while the request lived on in the background. The closed
    // connection, seen from the server's side, shows that it was really dropped.
    EXPECT_TRUE(server.http().waitForClosedConnections(1)) << "the held request was not aborted";
    test_support::Screenshot::save(run, QStringLiteral("python_server_test_stopped"), QSize(680, 420));
    click(run->closeButton());
    ASSERT_TRUE(waitUntil([&] { return top<ScriptRunDialog>() == nullptr; }));

    server.http().enqueue("POST", base + "/init", held);
    // Called directly and not through initVenv(), which would wait for the end of a set-up that
    // has to be cancelled first.
    editor->_initVenv();
    ASSERT_TRUE(asked(base + "/init"));
    stopped.restart();
    click(editor->initCancelButton());
    ASSERT_TRUE(waitUntil([&] { return !editor->preparing()->isBusy(); }, 5000)) << "the Cancel waited for the server";
    EXPECT_LT(stopped.elapsed(), 5000);
    EXPECT_EQ(editor->statusLabel()->text(), L::of().peServerVenvStopped());
    // A set-up that was cancelled must not count as done, even though the server may still finish
    // it: the editor never got its answer.
    EXPECT_FALSE(library.getById(tool.id())->venvReady());
}

// The server set-up sends the server a whole list, which replaces the
// server's: only one read from that server first. When the server's list
// cannot be read, nothing is sent, nothing is set up, and the status says why.
TEST_F(Ui_ScriptLibrariesPython, TheServerSetUpSendsNoListItCouldNotRead) {
    test_support::FakeTaskServer server;
    norbrel::ServerClientLookup lookup = [&]() -> std::optional<norbrel_api::ServerApiClient> {
        return norbrel_api::ServerApiClient(server.baseUrl());
    };
    auto& library = norbrel::PyToolLibraryService::instance();
    norbrel::PyToolDefinition::Create create;
    create.name = QStringLiteral("local_only");
    create.code = toolCode(QStringLiteral("    return {\"ok\": True}\n"));
    // Saved without a client, so the tool is known on this computer and not on the server. A push
    // made from the local list would carry it over.
    const auto tool = test_support::await(library.save(norbrel::PyToolDefinition::create(create)));
    // The save's read and the set-up's read both fail.
    for (int i = 0; i < 2; ++i)
        server.http().enqueue("GET", "/api/v1/sync/py_tools",
                              test_support::FakeResponse::json({{"error", "boom"}}, 503));
    auto* editor = open(tool, lookup);
    editor->_initVenv();
    ASSERT_TRUE(waitUntil([&] { return !editor->preparing()->isBusy(); }, 10000));
    EXPECT_TRUE(editor->statusLabel()->text().startsWith(L::of().peServerVenvFailedPrefix()))
        << editor->statusLabel()->text().toStdString();
    int reads = 0;
    for (const auto& r : server.http().requests()) {
        // The loop does two things: it fails on any POST, be it a push or the set-up itself, and
        // it counts the reads of the list. Two reads match the two failures queued above, so both
        // steps tried to read and both gave up.
        EXPECT_NE(r.method, "POST") << r.path.toStdString();
        if (r.method == "GET" && r.path == "/api/v1/sync/py_tools") ++reads;
    }
    EXPECT_EQ(reads, 2);
}

// ---- the JavaScript tool editor ----------------------------------------------------------

class Ui_ScriptLibrariesJs : public LibraryFixture {
protected:
    // Takes no lookup, unlike its Python counterpart, since JavaScript tools run in the embedded
    // interpreter and need no environment.
    norbrel::JsToolEditorDialog* open(std::optional<norbrel::JsToolDefinition> existing = std::nullopt) {
        auto* dialog = new norbrel::JsToolEditorDialog(std::move(existing));
        norbrel::AdaptiveDialogFrame::present(&window(), dialog);
        return dialog;
    }
    ScriptRunDialog* startRun(norbrel::JsToolEditorDialog* editor, const QString& args) {
        click(editor->testButton());
        EXPECT_TRUE(waitUntil([&] { return topDialog() && topDialog()->objectName() == "toolTestArguments"; }));
        auto* frame = topDialog();
        frame->findChild<QPlainTextEdit*>("arguments")->setPlainText(args);
        click(frame->findChild<QPushButton*>("run"));
        // Gives null when no run dialog appears within three seconds. The test for refused
        // arguments relies on that, so a missing dialog is not reported as a failure here.
        return waitUntil([&] { return top<ScriptRunDialog>() != nullptr; }, 3000) ? top<ScriptRunDialog>() : nullptr;
    }
    static QString tool(const char* execute) {
        // Wraps a function as the execute member of a minimal tool. The object has to be called
        // generatedTool, the name under which the sandbox looks for it.
        return QStringLiteral(
                   "const generatedTool = { name: \"t\", description: \"d\", inputSchema: { type: "
                   "\"object\", properties: {} }, execute: ") +
               QString::fromUtf8(execute) + QStringLiteral(" };");
    }
};

TEST_F(Ui_ScriptLibrariesJs, ValidateFillsEmptyFieldsAndSaveStoresTheSchema) {
    auto* editor = open();
    // The arguments are made from the schema in the default code: its one text property, input,
    // gets an empty string.
    EXPECT_EQ(mcp_core::json::parse(editor->testArgs()), Json({{"input", ""}}));
    // Validation runs the code in the sandbox and reads the name and description from the object.
    // They go into fields that are still empty.
    test_support::await(editor->_validateCode());
    EXPECT_EQ(editor->validationStatus()->text(), L::of().jeValidSandbox());
    EXPECT_EQ(editor->nameField()->text(), "example_tool");
    EXPECT_EQ(editor->descriptionField()->text(), "Example generated tool");

    // Refused code lists its errors and stores nothing.
    editor->codeController()->setText(QStringLiteral("const generatedTool = { name: require('fs') };"));
    // Saving validates again, so code that was changed after the last check cannot slip into the
    // library. The dialog stays open with the errors listed.
    editor->_save();
    ASSERT_TRUE(waitUntil([&] { return !editor->saving()->isBusy(); }));
    EXPECT_EQ(editor->validationStatus()->text(), L::of().jeValidationFailed());
    EXPECT_TRUE(editor->validationLines()->text().contains("Forbidden JavaScript token detected"));
    EXPECT_EQ(snack(), L::of().jeFixValidation());
    EXPECT_TRUE(norbrel::JsToolLibraryService::instance().tools().empty());

    // Back to the default code in the same editor, which shows that a refused save does not block
    // the next one.
    editor->codeController()->setText(norbrel::tool_editor::defaultJsCode());
    QPointer<norbrel::JsToolEditorDialog> guard(editor);
    editor->_save();
    ASSERT_TRUE(waitUntil([&] { return guard.isNull(); }));
    const auto tools = norbrel::JsToolLibraryService::instance().tools();
    ASSERT_EQ(tools.size(), 1u);
    // The schema has no field of its own to type in: it is taken from the tool object in the code
    // during the save.
    EXPECT_EQ(tools[0].fields().inputSchema["required"], Json::array({"input"}));
}

TEST_F(Ui_ScriptLibrariesJs, ARunShowsItsConsoleLinesInOrderAndStopEndsAnEndlessLoop) {
    auto* editor = open();
    editor->nameField()->setText(QStringLiteral("t"));
    // The tool is asynchronous and returns JSON as text, which covers waiting for a promise and
    // unpacking the text in one run. With x given as 5 the result is an object with ok set to 5.
    editor->codeController()->setText(tool(
        "async (a) => { for (let i = 1; i <= 3; i++) console.log('line ' + i); return JSON.stringify({ok: a.x}); }"));
    ScriptRunDialog* run = startRun(editor, QStringLiteral("{\"x\": 5}"));
    ASSERT_NE(run, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !run->isRunning(); }));
    // The time in the title differs from run to run. The pattern is filled with an empty time and
    // loses its last three characters, the ms and the bracket, so that the part before the number
    // can be compared; the line below checks the end.
    EXPECT_TRUE(run->titleLabel()->text().startsWith(L::of().jeSandboxTestNamed().arg("t") +
                                                     L::of().toolRunSucceededIn().arg(QString()).chopped(3)))
        << run->titleLabel()->text().toStdString();
    EXPECT_TRUE(run->titleLabel()->text().endsWith("ms)"));
    ASSERT_NE(run->outputBox(), nullptr);
    // The JSON text the tool returned is shown as its value, indented.
    EXPECT_EQ(run->outputBox()->toPlainText(), QStringLiteral("{\n  \"ok\": 5\n}"));
    ASSERT_NE(run->consoleBox(), nullptr);
    EXPECT_EQ(run->consoleBox()->toPlainText(), QStringLiteral("line 1\nline 2\nline 3"));
    click(run->closeButton());
    ASSERT_TRUE(waitUntil([&] { return !editor->testing()->isBusy(); }));

    // A thrown error fails the run; what was logged before it is still listed.
    editor->codeController()->setText(tool("(a) => { console.log('before'); throw new Error('boom'); }"));
    // The arguments are left blank, which the editor accepts as no arguments. The failure comes
    // from the tool's own throw.
    run = startRun(editor, QString());
    ASSERT_NE(run, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !run->isRunning(); }));
    EXPECT_EQ(run->titleLabel()->text(), L::of().jeSandboxTestNamed().arg("t") + L::of().toolRunFailed());
    EXPECT_EQ(run->outputBox(), nullptr);
    ASSERT_NE(run->errorBox(), nullptr);
    EXPECT_TRUE(run->errorBox()->toPlainText().contains("boom"));
    // The console box has to be there beside the error box: the lines logged before the throw
    // often tell why it happened.
    ASSERT_NE(run->consoleBox(), nullptr);
    EXPECT_EQ(run->consoleBox()->toPlainText(), QStringLiteral("before"));
    click(run->closeButton());
    ASSERT_TRUE(waitUntil([&] { return !editor->testing()->isBusy(); }));

    // Lines show while the tool still runs, and stay after a Stop.
    editor->codeController()->setText(
        tool("(a) => { console.log('spinning'); console.log('still'); while (true) {} }"));
    // The loop gives control back at no point, so the interpreter has to be interrupted from
    // outside, and the window has to stay responsive meanwhile.
    run = startRun(editor, QString());
    ASSERT_NE(run, nullptr);
    test_support::UiStallMeter meter;
    meter.start();
    ASSERT_TRUE(waitUntil([&] { return run->liveView()->toPlainText().contains("still"); }));
    EXPECT_TRUE(run->isRunning());
    // The live view ends each line with a break, while the console box of a finished run joins the
    // lines without a last one.
    EXPECT_EQ(run->liveView()->toPlainText(), QStringLiteral("spinning\nstill\n"));
    QElapsedTimer timer;
    timer.start();
    click(run->stopButton());
    ASSERT_TRUE(waitUntil([&] { return !run->isRunning(); }, 3000));
    EXPECT_LT(timer.elapsed(), 3000);
    // The meter covers the live lines, the endless loop and the Stop. Had the loop run on the
    // window's thread, the Stop could not even have been pressed.
    meter.stop();
    EXPECT_LT(meter.longestStall(), 100ms);
    EXPECT_EQ(run->titleLabel()->text(), L::of().seRunStopped());
    EXPECT_EQ(run->liveView()->toPlainText(), QStringLiteral("spinning\nstill\n"));
    click(run->closeButton());
    ASSERT_TRUE(waitUntil([&] { return !editor->testing()->isBusy(); }));

    // The interpreter is free again at once.
    timer.restart();
    const auto next = test_support::await(
        norbrel::JsToolRuntimeService::instance().testExecute(Json::object(), tool("() => 'fine'"), 8000));
    EXPECT_TRUE(next.success);
    // The call went through the shared runtime that ran the loop a moment ago. If the loop still
    // held the interpreter, this call would wait behind it and could not finish in time.
    EXPECT_LT(timer.elapsed(), 2000);
}

TEST_F(Ui_ScriptLibrariesJs, ANeverSettlingPromiseEndsAtTheShortenedLimit) {
    QElapsedTimer timer;
    timer.start();
    // A promise that is never settled leaves the interpreter without work, so the time limit has
    // to end the call. The 100 ms asked for lie below the smallest limit allowed, which takes
    // their place.
    const auto result = test_support::await(norbrel::JsToolRuntimeService::instance().testExecute(
        Json::object(), tool("() => new Promise(() => {})"), 100));
    EXPECT_FALSE(result.success);
    // Running out of time is a failure and not a cancel, so a caller can tell it from a Stop by
    // the user.
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(result.error, QStringLiteral("Sandbox execution timed out."));
    // 250 ms at least, plus the one second of grace.
    EXPECT_GE(timer.elapsed(), 1200);
    // Far below the 8000 ms that the other calls here ask for, so a short limit is not replaced by
    // such a long one.
    EXPECT_LT(timer.elapsed(), 4000);
}

TEST_F(Ui_ScriptLibrariesJs, ArgumentsMustBeAJsonObject) {
    auto* editor = open();
    const struct {
        const char* text;
        QString message;
    } cases[] = {{"[1, 2]", L::of().jeNotObject()}, {"{\"a\": ", L::of().jeInvalidJson()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Null is the wanted outcome: the question was answered, but no run dialog may follow. The
        // helper waits its full three seconds to be sure of that.
        EXPECT_EQ(startRun(editor, QString::fromUtf8(c.text)), nullptr);
        ASSERT_TRUE(waitUntil([&] { return !editor->testing()->isBusy(); }));
        EXPECT_EQ(snack(), c.message);
        // The text is kept as the tool's test arguments all the same.
        EXPECT_EQ(editor->testArgs(), QString::fromUtf8(c.text).trimmed());
        // Dismissed so that the next case reads its own message and not this one's.
        norbrel::SnackBar::of(&window()).dismiss();
    }
}

TEST_F(Ui_ScriptLibrariesJs, GenerationThroughTheModelTakesOneToolObjectAndValidatesIt) {
    auto* editor = open();
    // Kept for the last check of the test, which makes sure that the generated code really
    // differed from the default.
    const QString before = editor->codeController()->text();
    editor->requestField()->setPlainText(QStringLiteral("count the words of a text"));
    // Without a model the request goes nowhere.
    editor->_generateWithAi();
    ASSERT_TRUE(waitUntil([&] { return !editor->generation()->isBusy(); }));
    EXPECT_EQ(snack(), L::of().seNoLlmLong());
    norbrel::SnackBar::of(&window()).dismiss();

    test_support::FakeLlmProvider provider;
    Json state{{"provider", "openai_compatible"}, {"model", "m"}, {"base_url", provider.url("/v1").toStdString()}};
    // The same editor opened while there was no model. It takes the new settings at the next
    // generation without being opened again.
    norbrel::LlmSettingsService::instance().applyRemoteState(state);
    const std::string body =
        "const wordTool = {\n  name: \"word_count\",\n  description: \"Counts words.\",\n"
        "  inputSchema: { type: \"object\", properties: { text: { type: \"string\" } } },\n"
        "  execute: async (args) => ({ n: String(args.text || \"\").split(/\\s+/).filter(Boolean).length })\n};";
    test_support::openai::Reply drafted;
    // The draft comes with three things to take off or change: the code fence, the export in front
    // and a name of its own for the object.
    drafted.content = "```javascript\nexport " + body + "\n```";
    provider.enqueue(test_support::openai::completionResponse(drafted));
    test_support::openai::Reply args;
    args.content = "Here: {\"text\": \"a b c\"} done";
    provider.enqueue(test_support::openai::completionResponse(args));
    editor->_generateWithAi();
    ASSERT_TRUE(waitUntil([&] { return !editor->generation()->isBusy(); }));
    // The fences and the export go, the one object is renamed to the name the sandbox looks for.
    QString expected = QString::fromStdString(body);
    expected.replace(QStringLiteral("const wordTool"), QStringLiteral("const generatedTool"));
    EXPECT_EQ(editor->codeController()->text(), expected);
    EXPECT_EQ(editor->validationStatus()->text(), L::of().jeValidSandbox());
    EXPECT_EQ(editor->nameField()->text(), "word_count");
    EXPECT_EQ(editor->descriptionField()->text(), "Counts words.");
    // The arguments come from the second reply, by a request that can end later than the
    // generation. The words around the object are dropped.
    ASSERT_TRUE(waitUntil([&] { return editor->testArgs().contains("a b c"); }));
    EXPECT_EQ(mcp_core::json::parse(editor->testArgs()), Json({{"text", "a b c"}}));
    ASSERT_GE(provider.requestCount(), 1);
    // The first request is the one for the draft. The user's wording has to be in its messages;
    // how they are put together is left open.
    const QString asked = QString::fromStdString(provider.requests()[0].json()["messages"].dump());
    EXPECT_TRUE(asked.contains("count the words of a text"));
    // The drafted tool runs as it stands.
    const auto ran = test_support::await(norbrel::JsToolRuntimeService::instance().testExecute(
        mcp_core::json::parse(editor->testArgs()), editor->codeController()->text(), 8000));
    EXPECT_TRUE(ran.success) << ran.error.value_or(QString()).toStdString();
    // The text a b c splits at its spaces into three words, so the drafted code was really carried
    // out with the drafted arguments.
    EXPECT_EQ(ran.result, Json({{"n", 3}}));

    // A refusing model leaves the code as it was and says why, in red.
    const QString kept = editor->codeController()->text();
    provider.enqueue(test_support::FakeResponse::json({{"error", {{"message", "model not found"}}}}, 404));
    editor->_generateWithAi();
    ASSERT_TRUE(waitUntil([&] { return !editor->generation()->isBusy(); }));
    EXPECT_TRUE(snack().startsWith(L::of().jeGenerationFailed())) << snack().toStdString();
    EXPECT_EQ(norbrel::SnackBar::of(&window()).currentKind(), norbrel::SnackKind::error);
    EXPECT_EQ(editor->codeController()->text(), kept);
    // Without this the check above would prove little: if kept were still the default code, a
    // failure that reset the editor would go unnoticed.
    EXPECT_NE(kept, before);
}

TEST_F(Ui_ScriptLibrariesJs, ImportTakesTheFileAsCodeAndNamesOnlyAnUnnamedTool) {
    test_support::FakeZenity zenity;
    // The folder with the fake zenity comes first in PATH, so the file dialog that the import
    // starts is the fake, which answers with the path given to choose().
    test_support::ScopedEnv path("PATH", zenity.folder() + QLatin1Char(':') + qEnvironmentVariable("PATH"));
    test_support::ScopedEnv desktop("XDG_CURRENT_DESKTOP", std::nullopt);
    QTemporaryDir dir;
    // Writes the bytes exactly as given, without text mode, so that broken UTF-8 can be put into a
    // file. Returns the full path.
    auto write = [&](const QString& name, const QByteArray& bytes) {
        const QString file = dir.filePath(name);
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return file;
    };
    auto* editor = open();
    const QString description = editor->descriptionField()->text();
    const QString args = editor->testArgs();
    // An import ends either with new code or with a message, so the wait accepts both. A message
    // left from before would end it at once, which is why the loop below waits until the bar is
    // empty before it goes on.
    auto importing = [&](const QString& file) {
        const QString before = editor->codeController()->text();
        zenity.choose(file);
        editor->_importFromFile();
        return waitUntil([&] { return editor->codeController()->text() != before || !snack().isEmpty(); });
    };

    // A bad byte becomes the replacement character; the name is the file's up to its first dot.
    const QByteArray first = "const generatedTool = { name: 'w', execute: () => 'caf\xC3\xA9 \xFF' };\n";
    // C3 A9 is a valid é, while FF cannot occur in UTF-8. The import has to keep the first and
    // replace the second instead of refusing the file. From weather.v2.js the name weather is
    // taken.
    ASSERT_TRUE(importing(write(QStringLiteral("weather.v2.js"), first)));
    EXPECT_EQ(editor->codeController()->text(), QString::fromUtf8(first));
    EXPECT_TRUE(editor->codeController()->text().contains(QChar(0xFFFD)));
    EXPECT_EQ(editor->nameField()->text(), "weather");
    // The arguments recorded by the fake show that the dialog was asked to offer JavaScript files.
    EXPECT_TRUE(zenity.arguments().contains(QStringLiteral("--file-filter=*.js")))
        << zenity.arguments().join(' ').toStdString();
    // The import neither validates nor touches the description or the test arguments.
    EXPECT_EQ(editor->descriptionField()->text(), description);
    EXPECT_EQ(editor->testArgs(), args);
    EXPECT_TRUE(editor->validationStatus()->text().isEmpty());

    // A name that is there stays.
    editor->nameField()->setText(QStringLiteral("kept"));
    const QByteArray second = "const generatedTool = { name: 'x', execute: () => 1 };";
    ASSERT_TRUE(importing(write(QStringLiteral("other.js"), second)));
    EXPECT_EQ(editor->codeController()->text(), QString::fromUtf8(second));
    EXPECT_EQ(editor->nameField()->text(), "kept");

    // A blank file, one that cannot be opened and one over the limit change nothing, each with its own
    // message; the big one is refused by its size, before a byte of it is read.
    const QString big = dir.filePath(QStringLiteral("bundle.js"));
    {
        // Resizing sets the length without writing data, so on a file system with sparse files the
        // 8 GiB take hardly any space. The LL matters, because 8 shifted by 30 does not fit into a
        // 32-bit int. The block closes the file before it is imported.
        QFile sparse(big);
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        ASSERT_TRUE(sparse.resize(8LL << 30));
    }
    const struct {
        QString file;
        QString message;
    } refusals[] = {
        {write(QStringLiteral("blank.js"), "  \n\t\n"), L::of().jeFileEmpty()},
        {dir.filePath(QStringLiteral("gone.js")), L::of().jeFileUnreadable().arg("gone.js")},
        {big, QStringLiteral("bundle.js is larger than 2 MB and was not imported.")},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.file.toStdString());
        test_support::UiStallMeter meter;
        meter.start();
        ASSERT_TRUE(importing(refusal.file));
        meter.stop();
        // Reading the 8 GiB file on the window's thread would stall it for many seconds; a second
        // leaves a loaded machine's scheduling out of the figure.
        EXPECT_LT(meter.longestStall(), 1000ms);
        EXPECT_EQ(snack(), refusal.message);
        // The code from the last good import has to survive each refusal. It also shows that the
        // wait in the helper ended by a message and not by new code.
        EXPECT_EQ(editor->codeController()->text(), QString::fromUtf8(second));
        norbrel::SnackBar::of(&window()).dismiss();
        ASSERT_TRUE(waitUntil([&] { return snack().isEmpty(); }));
    }
}

TEST_F(Ui_ScriptLibrariesJs, DraftsAreNormalisedAndDefaultsReadFromTheSchema) {
    using norbrel::tool_editor::normalizeGeneratedToolCode;
    // The fence and the export go and the constant is renamed, whatever the model called it. The
    // string inside the object is left alone.
    EXPECT_EQ(normalizeGeneratedToolCode("```javascript\nexport const myTool = { name: 'x' };\n```"),
              QStringLiteral("const generatedTool = { name: 'x' };"));
    // An export default has no constant to rename, so just the two words are removed and the bare
    // object stays.
    EXPECT_EQ(normalizeGeneratedToolCode("export default { name: 'x' };"), QStringLiteral("{ name: 'x' };"));
    // A default in the schema is taken as it stands, like 3 for days and 2.5 for rate, which has
    // no type at all. Without one the type decides: a string gives an empty text and a boolean
    // gives false.
    EXPECT_EQ(mcp_core::json::parse(norbrel::tool_editor::extractJsDefaultArgs(
                  "inputSchema: { type: 'object', properties: { city: { type: 'string' }, days: { type: "
                  "'integer', default: 3 }, metric: { type: 'boolean' }, rate: { default: 2.5 } } }")),
              Json::parse(R"({"city":"","days":3,"metric":false,"rate":2.5})"));
    // Code without a schema still gets something to run with: a fixed example object, indented as
    // the editor shows it.
    EXPECT_EQ(norbrel::tool_editor::extractJsDefaultArgs("no schema here"),
              QStringLiteral("{\n  \"input\": \"hello world\"\n}"));
}

// ---- both tool editors: the keyboard and leaving ----------------------------------------

class Ui_ScriptLibrariesEditors : public LibraryFixture {
protected:
    // The dialog type is a parameter, so the same steps run on both tool editors. It needs a
    // constructor that takes an empty optional for a new tool.
    template <class Dialog>
    Dialog* open() {
        auto* dialog = new Dialog(std::nullopt);
        norbrel::AdaptiveDialogFrame::present(&window(), dialog);
        return dialog;
    }
    // Tab from `from` reaches each of `order` in turn.
    void walk(QWidget* from, const std::vector<QWidget*>& order) {
        // The window takes the focus once it is shown.
        ASSERT_TRUE(waitUntil([&] {
            from->setFocus();
            return QApplication::focusWidget() == from;
        }));
        for (QWidget* expected : order) {
            // The key is sent to the widget that has the focus at that moment, so the walk shows
            // the order the user meets. The message below names both widgets and allows for none
            // having the focus.
            key(QApplication::focusWidget(), Qt::Key_Tab);
            EXPECT_EQ(QApplication::focusWidget(), expected)
                << expected->objectName().toStdString() << " wanted, focus on "
                << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
        }
    }
    // Cancel, the close icon and Esc ask before an edited tool is dropped;
    // "Keep editing" keeps it, "Discard" closes, "Save" stores and closes.
    template <class Dialog>
    void expectLeavingAsks(const std::function<bool(const QString& name)>& stored) {
        using Question = norbrel::UnsavedChangesDialog;
        // The three ways out have to lead to the same question. They are functions on the dialog
        // type, so the table works for both editors.
        const struct {
            const char* how;
            std::function<void(Dialog*)> leave;
        } ways[] = {
            {"Cancel", [](Dialog* d) { click(d->cancelButtonWidget()); }},
            {"close icon", [](Dialog* d) { click(d->closeIcon()); }},
            {"Esc", [](Dialog* d) { key(d->nameField(), Qt::Key_Escape); }},
        };
        for (const auto& way : ways) {
            SCOPED_TRACE(way.how);
            auto* editor = open<Dialog>();
            QPointer<Dialog> guard(editor);
            editor->nameField()->setText(QStringLiteral("kept"));
            way.leave(editor);
            ASSERT_TRUE(waitUntil([&] { return qobject_cast<Question*>(topDialog()) != nullptr; }));
            click(qobject_cast<Question*>(topDialog())->keepEditingButton());
            ASSERT_TRUE(waitUntil([&] { return topDialog() == editor; }));
            EXPECT_EQ(editor->nameField()->text(), QStringLiteral("kept"));
            ASSERT_TRUE(waitUntil([&] {
                // The press is repeated until the question shows, since the editor may still be
                // finishing with the first one. It is sent just while the editor is on top, so it
                // cannot land in the question.
                if (topDialog() == editor) way.leave(editor);
                return qobject_cast<Question*>(topDialog()) != nullptr;
            }));
            click(qobject_cast<Question*>(topDialog())->discardButton());
            ASSERT_TRUE(waitUntil([&] { return guard.isNull(); }));
        }
        // The predicate looks the name up in the library that belongs to the dialog type. After
        // three discards the name must not be there.
        EXPECT_FALSE(stored(QStringLiteral("kept")));

        auto* editor = open<Dialog>();
        QPointer<Dialog> guard(editor);
        editor->nameField()->setText(QStringLiteral("saved on leaving"));
        click(editor->cancelButtonWidget());
        ASSERT_TRUE(waitUntil([&] { return qobject_cast<Question*>(topDialog()) != nullptr; }));
        click(qobject_cast<Question*>(topDialog())->saveButton());
        // Save in the question runs the editor's own save before closing, and the JavaScript
        // editor validates the code in it. The wait is longer for that reason.
        ASSERT_TRUE(waitUntil([&] { return guard.isNull(); }, 20000));
        EXPECT_TRUE(stored(QStringLiteral("saved on leaving")));

        // Without edits Cancel closes at once.
        auto* plain = open<Dialog>();
        QPointer<Dialog> plainGuard(plain);
        click(plain->cancelButtonWidget());
        ASSERT_TRUE(waitUntil([&] { return plainGuard.isNull(); }));
        // The closed editor must not have left a question behind for a tool that nobody touched.
        EXPECT_EQ(qobject_cast<Question*>(topDialog()), nullptr);
    }
};

TEST_F(Ui_ScriptLibrariesEditors, TabGoesThroughEachFormInOrder) {
    auto* py = open<norbrel::PyToolEditorDialog>();
    // The form is walked in two parts: first from the name to the model choice, then along the
    // buttons at the bottom. Each walk sets the focus on its own starting point.
    walk(py->nameField(), {py->descriptionField(), py->enabledSwitch(), py->requestField(), py->modelBox()});
    walk(py->initButton(), {py->runTestButton(), py->cancelButtonWidget(), py->saveButton()});
    // Opened over the Python editor, which is still there. The Tab order checked from here on is
    // that of the dialog on top.
    auto* js = open<norbrel::JsToolEditorDialog>();
    walk(js->nameField(), {js->descriptionField(), js->enabledSwitch(), js->requestField(), js->modelBox()});
    // The code editor keeps Tab for indenting: the walk goes on from the button after it.
    walk(js->importButton(), {js->codeField()->findChild<QWidget*>(QStringLiteral("codeEditor"))});
    walk(js->validateButton(), {js->testButton(), js->cancelButtonWidget(), js->saveButton()});
}

TEST_F(Ui_ScriptLibrariesEditors, LeavingAnEditedPythonToolAsksFirst) {
    expectLeavingAsks<norbrel::PyToolEditorDialog>(
        [](const QString& name) { return norbrel::PyToolLibraryService::instance().getByName(name).has_value(); });
}

TEST_F(Ui_ScriptLibrariesEditors, LeavingAnEditedJavascriptToolAsksFirst) {
    // The names are compared one by one over the library's list, since the tools keep theirs
    // inside fields().
    expectLeavingAsks<norbrel::JsToolEditorDialog>([](const QString& name) {
        for (const auto& tool : norbrel::JsToolLibraryService::instance().tools())
            if (tool.fields().name == name) return true;
        return false;
    });
}

// ---- the samples, run for real -----------------------------------------------------------

class Ui_ScriptLibrariesSamples : public LibraryFixture {};

TEST_F(Ui_ScriptLibrariesSamples, PythonSamplesReportTheirOwnErrorsInsideASuccess) {
    auto& library = norbrel::PyToolLibraryService::instance();
    std::map<QString, norbrel::PyToolDefinition> byName;
    for (const auto& sample : norbrel::samples::pythonSamples()) {
        norbrel::PyToolDefinition::Create create;
        create.name = sample.name;
        create.code = sample.code;
        create.requirements = sample.requirements;
        create.inputSchema = sample.inputSchema;
        // The map keeps the definition that save() returned, not the one handed in, so the runs
        // below use the stored record. The sample's name is the key.
        byName.emplace(sample.name, test_support::await(library.save(norbrel::PyToolDefinition::create(create))));
    }
    auto& runtime = norbrel::PyToolRuntimeService::instance();
    // The address has no scheme, so the tool refuses it by itself and no network is needed. Its
    // error comes back as a normal reply and not as an exception, as with the missing folder
    // below.
    const Json fetched =
        test_support::await(runtime.execute(byName.at("Fetch Web Page"), {{"url", "example.com"}}, 20s));
    EXPECT_EQ(fetched, Json({{"error", "url must start with http:// or https://"}}));
    const QString missing = home->file("not-there");
    const Json listed =
        test_support::await(runtime.execute(byName.at("List Directory"), {{"path", missing.toStdString()}}, 20s));
    EXPECT_EQ(listed, Json({{"error", ("Path does not exist: " + missing).toStdString()}}));

    // System Info in its own environment without psutil: the import fails inside a reply.
    test_support::ScopedEnv noIndex("PIP_NO_INDEX", QStringLiteral("1"));
    const auto& info = byName.at("System Info");
    // initTool gives an error text when it fails and nothing when it works. An empty string here
    // therefore means success, which the next check refuses: without an index pip cannot get
    // psutil.
    const QString failure = test_support::await(runtime.initTool(info)).value_or(QString());
    EXPECT_TRUE(failure.startsWith("pip install failed:")) << failure.toStdString();
    try {
        test_support::await(runtime.execute(info, Json::object(), 20s));
        // Reached when execute() returns normally, which would mean that psutil was found. The
        // failure has to be reported by hand, as the catch below is then skipped.
        ADD_FAILURE() << "System Info answered without psutil";
    } catch (const norbrel::PyToolError& e) {
        EXPECT_TRUE(e.message().contains("psutil")) << e.message().toStdString();
    }
}

TEST_F(Ui_ScriptLibrariesSamples, JavascriptSamplesValidateAndTheOfflineOnesRun) {
    auto& runtime = norbrel::JsToolRuntimeService::instance();
    for (const auto& sample : norbrel::samples::javascriptSamples()) {
        SCOPED_TRACE(sample.name.toStdString());
        const auto checked = test_support::await(runtime.validateToolCode(sample.code));
        EXPECT_TRUE(checked.valid) << checked.errors.join("; ").toStdString();
        // A plain look at the text could call code valid as well; this flag says that the deeper
        // check took place for the sample too.
        EXPECT_TRUE(checked.deepValidated);
    }
    // Picked by position, so the order of the samples matters: the timestamp converter is first
    // and the city tool third.
    const auto timestamp = norbrel::samples::javascriptSamples()[0];
    // Both arguments are given to see which one counts. The expected 1704164645 is 3:04:05 UTC on
    // 2 January 2024, so the date string is used and not the 5.
    const auto both = test_support::await(
        runtime.testExecute({{"timestamp", 5}, {"dateString", "2024-01-02T03:04:05Z"}}, timestamp.code, 8000));
    ASSERT_TRUE(both.success);
    // A tool may return an object or JSON as text, and the runtime passes on either. Text is
    // parsed first, so that the check does not depend on the form.
    const Json value = both.result->is_string() ? Json::parse(both.result->get<std::string>()) : *both.result;
    EXPECT_EQ(value["unix"], 1704164645);
    const auto city = norbrel::samples::javascriptSamples()[2];
    // A city of two spaces counts as missing. The tool answers by itself before it asks a service,
    // so the test needs no network, and the call is a success that carries the refusal in its
    // value.
    const auto empty = test_support::await(runtime.testExecute({{"city", "  "}}, city.code, 8000));
    ASSERT_TRUE(empty.success);
    const Json refused = empty.result->is_string() ? Json::parse(empty.result->get<std::string>()) : *empty.result;
    EXPECT_EQ(refused, Json({{"ok", false}, {"error", "city is required"}}));
}

TEST_F(Ui_ScriptLibrariesSamples, ShellSamplesRunWithBash) {
    for (const auto& sample : norbrel::samples::sshShellSamples()) {
        SCOPED_TRACE(sample.name.toStdString());
        // The samples open with the interpreter line and a comment right after it, so someone who
        // opens one sees at once what it is for.
        EXPECT_TRUE(sample.content.startsWith("#!/bin/bash\n#"));
        const Json result = test_support::await(norbrel::LocalShellScriptService::runContent(sample.content, {}, 60));
        // The fallback of -1 makes a result without an exit code fail here, as happens when the
        // run ends in an error. The whole result is printed then.
        EXPECT_EQ(result.value("exitCode", -1), 0) << result.dump();
        EXPECT_FALSE(QString::fromStdString(result.value("stdout", std::string())).trimmed().isEmpty());
    }
}

} // namespace
