// The local shell and PowerShell editors over the real libraries, the real
// /bin/bash and the scripted model provider: live test runs with Stop, the
// run dialog's outcomes, the model choice and the generation's clean-up,
// saving and leaving with unsaved edits.

#include "norbrel/screens/scripts/library_script_editor_dialog.h"

#include "mcp_core/utils/json_read.h"
#include "norbrel/l10n/l.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/screens/scripts/script_generation.h"
#include "norbrel/screens/scripts/script_run_dialog.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/services/storage/local_script_libraries.h"
#include "norbrel/widgets/async_action.h"
#include "norbrel/screens/scripts/code_editor_field.h"
#include "norbrel/widgets/snack_bar.h"
#include "norbrel/widgets/unsaved_changes_dialog.h"
#include "tests/norbrel/widgets/ui_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/fake_llm_provider.h"
#include "tests/support/process_gone.h"
#include "tests/support/screenshot.h"
#include "tests/support/temp_home.h"
#include "tests/support/ui_stall_meter.h"

#include "norbrel/screens/scripts/qsci_includes.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QUuid>

#include <nlohmann/json.hpp>

namespace {

using mcp_core::Json;
using norbrel::LibraryScriptEditorDialog;
using norbrel::LocalShellScriptService;
using norbrel::ScriptRunDialog;
using norbrel::ScriptRunHooks;
using Kind = LibraryScriptEditorDialog::Kind;
using namespace std::chrono_literals;

// Drives the local shell and PowerShell editor through its widgets, with real processes, stores
// and dialogs behind it. A test opens the editor over the fixture's window, sets fields, presses
// buttons and then polls with waitUntil, because runs, saves and closings finish on later turns of
// the event loop. The dialog on top is the state the steps share: a test run goes from the
// arguments question to the run dialog and back to the editor. The generation tests build on the
// same fixture and queue the scripted model replies before Generate starts.
class Ui_ScriptEditorsLocal : public ui_test::UiFixture {
protected:
    // Without an existing script the editor starts on a new one. The returned pointer is a plain
    // one, so the tests that save or leave put it in a QPointer: the dialog's deletion is what
    // tells them that it closed.
    LibraryScriptEditorDialog* open(Kind kind, std::optional<norbrel::LocalShellScript> existing = std::nullopt) {
        auto* dialog = new LibraryScriptEditorDialog(kind, std::move(existing));
        norbrel::AdaptiveDialogFrame::present(&window(), dialog);
        return dialog;
    }
    // Gives null both when no dialog is open and when the top one is of another type, since
    // qobject_cast passes null through. That makes it usable as the condition of a poll.
    template <class T>
    T* top() {
        return qobject_cast<T*>(topDialog());
    }
    QString snack() { return norbrel::SnackBar::of(&window()).currentText(); }
    // Runs the arguments question with `args` and waits for the run dialog.
    ScriptRunDialog* startRun(LibraryScriptEditorDialog* dialog, const QString& args = {}) {
        click(dialog->testRunButton());
        // The object name is compared because the editor is itself a dialog on top, so a check for
        // non-null would hold before the question has opened. EXPECT is used here, as gtest's
        // ASSERT cannot stand in a function that returns a value; the callers check the returned
        // pointer instead.
        EXPECT_TRUE(waitUntil([&] { return topDialog() && topDialog()->objectName() == "testRunArguments"; }));
        auto* frame = topDialog();
        frame->findChild<QLineEdit*>("arguments")->setText(args);
        click(frame->findChild<QPushButton*>("run"));
        EXPECT_TRUE(waitUntil([&] { return top<ScriptRunDialog>() != nullptr; }));
        return top<ScriptRunDialog>();
    }
};

// ---- the runner's hooks -----------------------------------------------------------------

TEST_F(Ui_ScriptEditorsLocal, OutputArrivesWhileTheScriptRuns) {
    QString out;
    QString err;
    ScriptRunHooks hooks;
    // A read from a pipe need not end at a line break, so the pieces are appended per stream and
    // compared as a whole. The hook writes into the test's locals by reference, which is why the
    // run is awaited before they go out of scope.
    hooks.onOutput = [&](ScriptRunHooks::Stream stream, const QString& text) {
        (stream == ScriptRunHooks::Stream::standardOutput ? out : err) += text;
    };
    // The sleep opens a gap of one second in which a and e have been printed and b has not. A
    // runner that handed over its output at the end of the script would deliver the three together
    // and fail the check on b.
    auto running = LocalShellScriptService::runContent(
        QStringLiteral("printf 'a\\n'; printf 'e\\n' >&2; sleep 1; printf 'b\\n'"), {}, 30, {}, {}, hooks);
    ASSERT_TRUE(waitUntil([&] { return out.contains('a') && err.contains('e'); }));
    EXPECT_FALSE(out.contains('b')) << "b came with a before the script slept";
    // A QCoro task cannot be copied, so it is moved into the await.
    const Json result = test_support::await(std::move(running));
    EXPECT_EQ(out, QStringLiteral("a\nb\n"));
    // The pieces given to the hook and the text in the result are two views of one output and have
    // to agree: a and b on standard output, e on the error stream alone.
    EXPECT_EQ(result["stdout"], "a\nb\n");
    EXPECT_EQ(result["stderr"], "e\n");
    // After a normal end the key is absent rather than false. The test for a cancelled run finds
    // it set to true.
    EXPECT_FALSE(result.contains("cancelled"));
}

TEST_F(Ui_ScriptEditorsLocal, CancelEndsTheWholeGroupAndMarksTheResult) {
    // Child processes inherit the environment, so a tag set before the start marks the shell and
    // whatever it launches. A fresh UUID keeps processes of another run from being counted as this
    // one's.
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
    test_support::ScopedEnv env("NORBREL_TEST_TAG", tag);
    QString out;
    ScriptRunHooks hooks;
    hooks.onOutput = [&](ScriptRunHooks::Stream, const QString& text) { out += text; };
    // One sleep goes to the background and the other holds the shell. Ending just the shell would
    // leave the background sleep running for up to a minute, which the check on tagged processes
    // would notice.
    auto running = LocalShellScriptService::runContent(QStringLiteral("sleep 60 & echo started; sleep 60"), {}, 120, {},
                                                       {}, hooks);
    // The word is printed after the background sleep was launched, so the cancel below meets a
    // group with more than one process in it.
    ASSERT_TRUE(waitUntil([&] { return out.contains(QStringLiteral("started")); }));
    QElapsedTimer timer;
    timer.start();
    hooks.cancel.cancel();
    const Json result = test_support::await(std::move(running));
    // Both sleeps last 60 seconds, so an end within three comes from the cancel and not from the
    // script.
    EXPECT_LT(timer.elapsed(), 3000);
    EXPECT_EQ(result.value("cancelled", false), true) << result.dump();
    // A cancelled run carries an error text as well as the flag. The run dialog needs the flag to
    // show Stopped, because an error without it is shown as Run Failed.
    EXPECT_TRUE(result.contains("error")) << result.dump();
    EXPECT_TRUE(test_support::waitForTaggedProcessesGone("NORBREL_TEST_TAG", tag, 3s));
}

TEST_F(Ui_ScriptEditorsLocal, ArgumentsArriveAsWordsNeverAsShellText) {
    const QString marker = home->path() + "/injected";
    // Five words come out of this text: the quotes group a; touch and the path into one, keep the
    // apostrophe of it's and join x y, while $HOME stays unexpanded. The last word has its back
    // quotes outside any quoting, so a shell reading the text would put the output of id in its
    // place.
    const QString args = QStringLiteral("\"a; touch %1\" '$HOME' \"it's\" 'x y' `id`").arg(marker);
    // The brackets make the borders between words visible: x y split in two would print two lines
    // instead of [x y].
    const Json result = test_support::await(LocalShellScriptService::runContent(
        QStringLiteral("for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done"), args, 30));
    EXPECT_EQ(QString::fromStdString(result.value("stdout", "")),
              QStringLiteral("[a; touch %1]\n[$HOME]\n[it's]\n[x y]\n[`id`]\n").arg(marker));
    // The file would exist if a word were read a second time as shell code and its touch carried
    // out.
    EXPECT_FALSE(QFile::exists(marker));
}

// ---- the run dialog ---------------------------------------------------------------------

TEST_F(Ui_ScriptEditorsLocal, TheRunDialogHeaderTellsHowTheRunEnded) {
    // Results are handed to finish() directly, so the outcomes need no process. An error with the
    // cancelled flag gives Stopped and one without it Run Failed; a result without an error goes
    // by how the script ended. The note about missing output belongs to a script that ended by
    // itself with both streams empty, not to a failed or stopped run.
    const struct {
        const char* name;
        Json result;
        const char* title;
        const char* exitCode; // empty: no exit code line
        bool noOutput;
    } cases[] = {
        {"success", Json{{"exitCode", 0}, {"stdout", "hi\n"}, {"stderr", ""}, {"success", true}}, "Run Succeeded",
         "Exit code: 0", false},
        {"non-zero", Json{{"exitCode", 3}, {"stdout", ""}, {"stderr", ""}, {"success", false}},
         "Run Completed (non-zero)", "Exit code: 3", true},
        {"failure", Json{{"error", "Local script execution failed: Script timed out after 60s"}}, "Run Failed", "",
         false},
        {"stopped", Json{{"error", "Local script execution failed: Script cancelled"}, {"cancelled", true}}, "Stopped",
         "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* dialog = new ScriptRunDialog;
        norbrel::AdaptiveDialogFrame::present(&window(), dialog);
        dialog->finish(c.result);
        EXPECT_EQ(dialog->titleLabel()->text(), QString::fromLatin1(c.title));
        // The label is null when the result has no exit code. Mapping null to an empty string lets
        // one comparison cover both kinds of case.
        EXPECT_EQ(dialog->exitCodeLabel() ? dialog->exitCodeLabel()->text() : QString(),
                  QString::fromLatin1(c.exitCode));
        EXPECT_EQ(dialog->noOutputLabel() != nullptr, c.noOutput);
        // The name is turned into a std::string because == on two char pointers would compare
        // addresses instead of text.
        if (std::string(c.name) == "failure") {
            ASSERT_NE(dialog->errorBox(), nullptr);
            // The runner's words, in the shown form of the interface language.
            EXPECT_EQ(
                dialog->errorBox()->toPlainText(),
                norbrel::shownError(norbrel::L::of(), "Local script execution failed: Script timed out after 60s"));
            // The check before this one has shownError on its expected side, so a translation that
            // lost the number would still match it. This one requires the 60 of the original
            // message to be in the text.
            EXPECT_TRUE(dialog->errorBox()->toPlainText().contains("60"))
                << dialog->errorBox()->toPlainText().toStdString();
        }
        if (std::string(c.name) == "success") {
            ASSERT_NE(dialog->stdoutBox(), nullptr);
            // The result holds hi with a line break; the box shows it without the break at the
            // end.
            EXPECT_EQ(dialog->stdoutBox()->toPlainText(), "hi");
        }
        dialog->done();
    }
}

TEST_F(Ui_ScriptEditorsLocal, ATestRunStreamsIntoTheDialogWithoutFreezingTheWindow) {
    auto* editor = open(Kind::localShell);
    // One script covers streaming, both output boxes and a non-zero end: a, a pause of a second,
    // b, then a line on the error stream and exit code 2.
    editor->contentController()->setText(
        QStringLiteral("printf 'a\\n'; sleep 1; printf 'b\\n'; printf 'oops\\n' >&2; exit 2"));
    // The editor drawn first; from the press to the result: the start of the
    // shell, the streaming and the end of the run.
    settle();
    test_support::UiStallMeter meter;
    meter.start();
    ScriptRunDialog* run = startRun(editor);
    ASSERT_NE(run, nullptr);
    // The button's text and its disabled state show that a test is going on, so a second run
    // cannot be started from it.
    EXPECT_EQ(editor->testRunButton()->text(), QStringLiteral("Running…"));
    EXPECT_FALSE(editor->testRunButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return run->liveView()->toPlainText().contains('a'); }));
    EXPECT_FALSE(run->liveView()->toPlainText().contains('b'));
    EXPECT_EQ(run->titleLabel()->text(), QStringLiteral("Running…"));
    ASSERT_TRUE(waitUntil([&] { return !run->isRunning(); }));
    // Stopped before the screenshot, so that drawing and storing the image is not counted. Waiting
    // for the script on the window's thread would show up as a stall of about a second, ten times
    // the limit.
    meter.stop();
    EXPECT_LT(meter.longestStall(), 100ms);
    EXPECT_EQ(run->titleLabel()->text(), QStringLiteral("Run Completed (non-zero)"));
    EXPECT_EQ(run->exitCodeLabel()->text(), QStringLiteral("Exit code: 2"));
    ASSERT_NE(run->stdoutBox(), nullptr);
    // The finished view sorts the output by stream: a and b are in one box and oops in the other,
    // each without its last line break.
    EXPECT_EQ(run->stdoutBox()->toPlainText(), QStringLiteral("a\nb"));
    ASSERT_NE(run->stderrBox(), nullptr);
    EXPECT_EQ(run->stderrBox()->toPlainText(), QStringLiteral("oops"));
    test_support::Screenshot::save(&window(), QStringLiteral("run_dialog_done"), QSize(1280, 800));
    click(run->closeButton());
    // The editor learns of the closed run dialog through the event loop, so its button is checked
    // after testing() has ended.
    ASSERT_TRUE(waitUntil([&] { return !editor->testing()->isBusy(); }));
    EXPECT_TRUE(editor->testRunButton()->isEnabled());
    EXPECT_EQ(editor->testRunButton()->text(), QStringLiteral("Test Run"));
}

TEST_F(Ui_ScriptEditorsLocal, StopEndsARunningTestWithinSeconds) {
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
    test_support::ScopedEnv env("NORBREL_TEST_TAG", tag);
    auto* editor = open(Kind::localShell);
    editor->contentController()->setText(QStringLiteral("echo started; sleep 60"));
    ScriptRunDialog* run = startRun(editor);
    ASSERT_NE(run, nullptr);
    // Waiting for the output makes sure that Stop meets a script that is running and not one still
    // being started.
    ASSERT_TRUE(waitUntil([&] { return run->liveView()->toPlainText().contains(QStringLiteral("started")); }));
    test_support::Screenshot::save(&window(), QStringLiteral("run_dialog_live"), QSize(1280, 800));
    QElapsedTimer timer;
    timer.start();
    click(run->stopButton());
    // The limit is given to the poll as well, so a Stop without effect fails here after three
    // seconds instead of waiting for the script's 60.
    ASSERT_TRUE(waitUntil([&] { return !run->isRunning(); }, 3000));
    EXPECT_LT(timer.elapsed(), 3000);
    EXPECT_EQ(run->titleLabel()->text(), QStringLiteral("Stopped"));
    EXPECT_TRUE(test_support::waitForTaggedProcessesGone("NORBREL_TEST_TAG", tag, 3s));
    click(run->closeButton());
    ASSERT_TRUE(waitUntil([&] { return !editor->testing()->isBusy(); }));
}

TEST_F(Ui_ScriptEditorsLocal, CancelledArgumentsRunNothingAndEmptyCodeWarns) {
    auto* editor = open(Kind::localShell);
    // Spaces and a line break count as empty code. The editor being still on top then shows that
    // not even the arguments question was opened.
    editor->contentController()->setText(QStringLiteral("   \n"));
    click(editor->testRunButton());
    EXPECT_EQ(snack(), QStringLiteral("Script content is empty."));
    EXPECT_EQ(topDialog(), editor);

    editor->contentController()->setText(QStringLiteral("echo hi"));
    click(editor->testRunButton());
    ASSERT_TRUE(waitUntil([&] { return topDialog() && topDialog()->objectName() == "testRunArguments"; }));
    click(topDialog()->findChild<QPushButton*>("cancel"));
    // The test counts as busy while the question is open, so Cancel has to end that state too;
    // otherwise the button would stay locked with nothing running.
    ASSERT_TRUE(waitUntil([&] { return !editor->testing()->isBusy(); }));
    EXPECT_EQ(topDialog(), editor);
}

TEST_F(Ui_ScriptEditorsLocal, PowershellIsStoredButNeverRun) {
    auto* editor = open(Kind::powershell);
    EXPECT_EQ(editor->noteLabel()->text(),
              QStringLiteral("Runs only on Windows; this computer cannot run PowerShell."));
    editor->contentController()->setText(QStringLiteral("Write-Host \"Hello from PowerShell!\""));
    click(editor->testRunButton());
    EXPECT_EQ(snack(), QStringLiteral("PowerShell test is only available on Windows."));
    EXPECT_EQ(topDialog(), editor);
    // The refusal comes before the arguments question and before the busy state, so there is
    // nothing to close or wait for.
    EXPECT_FALSE(editor->testing()->isBusy());
    // The code is highlighted as PowerShell.
    EXPECT_STREQ(qobject_cast<QsciScintilla*>(editor->codeField()->editor())->lexer()->lexer(), "powershell");
}

// ---- saving and leaving -----------------------------------------------------------------

TEST_F(Ui_ScriptEditorsLocal, SaveStoresTrimmedFieldsAndTheCodeAsTyped) {
    auto* editor = open(Kind::localShell);
    editor->nameField()->setText(QStringLiteral("   "));
    click(editor->saveButton());
    EXPECT_EQ(snack(), QStringLiteral("Script name is required."));
    // A name of spaces is empty after trimming. The refusal leaves the dialog open and the store
    // untouched, and the same editor goes on to the valid save.
    EXPECT_TRUE(LocalShellScriptService::instance().scripts().empty());

    editor->nameField()->setText(QStringLiteral("  disk  "));
    editor->descriptionField()->setText(QStringLiteral(" checks disks "));
    // Spaces at the start of a line and the last line break belong to the code, so the content has
    // to come back as typed, while the name and the description lose their outer spaces.
    editor->contentController()->setText(QStringLiteral("  df -h\n"));
    QPointer<LibraryScriptEditorDialog> guard(editor);
    // Ctrl+S in a field takes the same way as the button: it stores the script and closes the
    // editor, after which the guard turns null.
    key(editor->nameField(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return guard.isNull(); }));
    const auto scripts = LocalShellScriptService::instance().scripts();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0].name(), QStringLiteral("disk"));
    EXPECT_EQ(scripts[0].description(), QStringLiteral("checks disks"));
    EXPECT_EQ(scripts[0].content(), QStringLiteral("  df -h\n"));
    EXPECT_EQ(scripts[0].generationPrompt(), QString());
    EXPECT_EQ(scripts[0].generationSystemPrompt(), LibraryScriptEditorDialog::defaultSystemPrompt(Kind::localShell));

    // An existing script with a stored request keeps it when the field is emptied.
    const auto stored = scripts[0].copyWith(scripts[0].content(), scripts[0].description(), QString(),
                                            scripts[0].name(), QStringLiteral("check the disks"));
    // The changed copy is written to the store before the editor opens on it, so the save further
    // down updates an entry that the store already holds.
    test_support::await(LocalShellScriptService::instance().updateScript(stored));
    auto* again = open(Kind::localShell, stored);
    EXPECT_EQ(again->systemPromptField()->toPlainText(),
              LibraryScriptEditorDialog::defaultSystemPrompt(Kind::localShell));
    again->requestField()->setPlainText(QString());
    QPointer<LibraryScriptEditorDialog> guard2(again);
    click(again->saveButton());
    ASSERT_TRUE(waitUntil([&] { return guard2.isNull(); }));
    EXPECT_EQ(LocalShellScriptService::instance().scripts()[0].generationPrompt(), QStringLiteral("check the disks"));
}

TEST_F(Ui_ScriptEditorsLocal, LeavingWithEditsAsksFirst) {
    // Esc is tried in the code as well as in a field, because the code editor is a QScintilla
    // widget with key handling of its own and the key has to get past it to the dialog.
    const struct {
        const char* how;
        std::function<void(LibraryScriptEditorDialog*)> leave;
    } ways[] = {
        {"Cancel", [](LibraryScriptEditorDialog* d) { click(d->cancelButtonWidget()); }},
        {"close icon", [](LibraryScriptEditorDialog* d) { click(d->closeIcon()); }},
        {"Esc in a field", [](LibraryScriptEditorDialog* d) { key(d->nameField(), Qt::Key_Escape); }},
        {"Esc in the code", [](LibraryScriptEditorDialog* d) { key(d->codeField()->editor(), Qt::Key_Escape); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        auto* editor = open(Kind::localShell);
        QPointer<LibraryScriptEditorDialog> guard(editor);
        editor->nameField()->setText(QStringLiteral("kept"));
        way.leave(editor);
        ASSERT_TRUE(waitUntil([&] { return qobject_cast<norbrel::UnsavedChangesDialog*>(topDialog()) != nullptr; }));
        auto* question = qobject_cast<norbrel::UnsavedChangesDialog*>(topDialog());
        click(question->keepEditingButton());
        ASSERT_TRUE(waitUntil([&] { return topDialog() == editor; }));
        EXPECT_EQ(editor->nameField()->text(), QStringLiteral("kept"));
        // Asked again once the first question has been answered through.
        ASSERT_TRUE(waitUntil([&] {
            // A press can come too early, while the first question is still being wound up, so it
            // is repeated at each poll. The check on the top dialog stops that as soon as the new
            // question is there, which would otherwise get the press itself.
            if (topDialog() == editor) way.leave(editor);
            return qobject_cast<norbrel::UnsavedChangesDialog*>(topDialog()) != nullptr;
        }));
        click(qobject_cast<norbrel::UnsavedChangesDialog*>(topDialog())->discardButton());
        ASSERT_TRUE(waitUntil([&] { return guard.isNull(); }));
    }
    // Four editors were edited and then discarded, so not one script named kept may have reached
    // the store.
    EXPECT_TRUE(LocalShellScriptService::instance().scripts().empty());

    // Without edits Cancel closes at once.
    auto* plain = open(Kind::powershell);
    QPointer<LibraryScriptEditorDialog> guard(plain);
    click(plain->cancelButtonWidget());
    ASSERT_TRUE(waitUntil([&] { return guard.isNull(); }));
}

TEST_F(Ui_ScriptEditorsLocal, TabGoesThroughTheFormInOrder) {
    auto* editor = open(Kind::localShell);
    editor->nameField()->setFocus();
    const std::vector<QWidget*> order = {editor->descriptionField(), editor->systemPromptField(),
                                         editor->requestField(), editor->modelBox()};
    for (QWidget* expected : order) {
        // The key goes to the widget that really has the focus, so the walk follows the form's own
        // order and not the list's. The object name in the message tells which stop was missed.
        key(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), expected) << expected->objectName().toStdString();
    }
}

// ---- generation -------------------------------------------------------------------------

class Ui_ScriptEditorsGeneration : public Ui_ScriptEditorsLocal {
protected:
    // Model 1 and model 2 on two scripted providers, each configured or not.
    void configure(bool first, bool second) {
        // An empty provider and model stand for a model that is not configured. The addresses are
        // filled in regardless, so an address by itself must not make a model count.
        Json state{{"provider", first ? "openai_compatible" : ""},
                   {"model", first ? "model-one" : ""},
                   {"base_url", provider1.url("/v1").toStdString()},
                   {"provider2", second ? "openai_compatible" : ""},
                   {"model2", second ? "model-two" : ""},
                   {"base_url2", provider2.url("/v1").toStdString()}};
        norbrel::LlmSettingsService::instance().applyRemoteState(state);
    }
    static test_support::FakeResponse answer(const std::string& text) {
        test_support::openai::Reply reply;
        reply.content = text;
        return test_support::openai::completionResponse(reply);
    }
    // Runs Generate and waits for its end.
    void generate(LibraryScriptEditorDialog* editor, const QString& choice) {
        editor->setModelChoice(choice);
        // Called directly instead of through the button, so the method's own checks are reached
        // even when the button is disabled for want of a model.
        editor->_generateScript();
        ASSERT_TRUE(waitUntil([&] { return !editor->generation()->isBusy(); }));
    }
    // Each model has a server of its own, so the request counts tell which of the two was asked.
    test_support::FakeLlmProvider provider1;
    test_support::FakeLlmProvider provider2;
};

TEST_F(Ui_ScriptEditorsGeneration, TheChoiceFallsBackToTheConfiguredModel) {
    const struct {
        const char* name;
        bool first, second;
        const char* choice;
        int toFirst, toSecond;
    } cases[] = {
        {"llm1 with both", true, true, "llm1", 1, 0},
        {"llm2 with both", true, true, "llm2", 0, 1},
        {"llm2 with only the first", true, false, "llm2", 1, 0},
        {"llm1 with only the second", false, true, "llm1", 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.first, c.second);
        // Both providers serve the whole table and their counts keep growing, so a case is judged
        // by the difference. With llm2 chosen and just the first model configured, the first count
        // goes up by one and the second stays.
        const int before1 = provider1.requestCount();
        const int before2 = provider2.requestCount();
        (c.toFirst ? provider1 : provider2).enqueue(answer("```bash\necho hi\n```"));
        auto* editor = open(Kind::localShell);
        EXPECT_TRUE(editor->generateButton()->isEnabled());
        editor->requestField()->setPlainText(QStringLiteral("Say hi\nand nothing else"));
        generate(editor, QString::fromLatin1(c.choice));
        EXPECT_EQ(provider1.requestCount() - before1, c.toFirst);
        EXPECT_EQ(provider2.requestCount() - before2, c.toSecond);
        EXPECT_EQ(editor->contentController()->text(), QStringLiteral("echo hi"));
        // The controller and the QScintilla widget are compared separately, since generated text
        // is set through the controller and has to arrive in the widget.
        EXPECT_EQ(qobject_cast<QsciScintilla*>(editor->codeField()->editor())->text(), QStringLiteral("echo hi"));
        // The empty name takes the first line of the request, and the description takes the whole
        // of it.
        EXPECT_EQ(editor->nameField()->text(), QStringLiteral("Say hi"));
        EXPECT_EQ(editor->descriptionField()->text(), QStringLiteral("Say hi\nand nothing else"));
        editor->done();
    }
}

TEST_F(Ui_ScriptEditorsGeneration, TheFirstModelIsItsOwnEvenAfterTheSecondRan) {
    configure(true, true);
    provider2.enqueue(answer("echo two"));
    provider1.enqueue(answer("echo one"));
    auto* editor = open(Kind::powershell);
    editor->requestField()->setPlainText(QStringLiteral("greet"));
    // The second model runs first on purpose of the check: a model name or address left over from
    // it would show in the request that the first provider gets afterwards.
    generate(editor, QStringLiteral("llm2"));
    EXPECT_EQ(editor->contentController()->text(), QStringLiteral("echo two"));
    generate(editor, QStringLiteral("llm1"));
    EXPECT_EQ(editor->contentController()->text(), QStringLiteral("echo one"));
    ASSERT_EQ(provider1.requestCount(), 1);
    const Json sent = provider1.lastJson();
    EXPECT_EQ(sent["model"], "model-one");
    EXPECT_EQ(sent["max_tokens"], 1024) << sent.dump();
    // The gateway may append its own rules; the editor's prompt comes first.
    EXPECT_TRUE(QString::fromStdString(sent["messages"][0]["content"].get<std::string>())
                    .startsWith(LibraryScriptEditorDialog::defaultSystemPrompt(Kind::powershell)));
    EXPECT_EQ(sent["messages"][1]["content"],
              LibraryScriptEditorDialog::userMessage(Kind::powershell, QStringLiteral("greet")).toStdString());
}

TEST_F(Ui_ScriptEditorsGeneration, WithoutAModelNothingIsSent) {
    configure(false, false);
    auto* editor = open(Kind::localShell);
    EXPECT_FALSE(editor->generateButton()->isEnabled());
    editor->requestField()->setPlainText(QStringLiteral("anything"));
    generate(editor, QStringLiteral("llm1"));
    EXPECT_EQ(snack(), QStringLiteral("No LLM configured."));
    EXPECT_EQ(provider1.requestCount() + provider2.requestCount(), 0);

    // No model is configured at this point either, so this message shows that the blank request is
    // checked before the model.
    editor->requestField()->setPlainText(QStringLiteral(" \n "));
    // snack() reads the message on screen, so the one from the step before has to go first.
    norbrel::SnackBar::of(&window()).dismiss();
    generate(editor, QStringLiteral("llm1"));
    EXPECT_EQ(snack(), QStringLiteral("Describe what the script should do."));
}

TEST_F(Ui_ScriptEditorsGeneration, ACancelledOrFailedGenerationLeavesTheFields) {
    configure(true, false);
    provider1.enqueueHang();
    auto* editor = open(Kind::localShell);
    editor->contentController()->setText(QStringLiteral("echo old"));
    editor->requestField()->setPlainText(QStringLiteral("new script"));
    editor->setModelChoice(QStringLiteral("llm1"));
    editor->_generateScript();
    // The provider holds its answer, so once the request has arrived the generation stays in
    // flight until Stop ends it.
    ASSERT_TRUE(provider1.waitForRequests(1));
    ASSERT_TRUE(waitUntil([&] { return editor->stopGenerationButton()->isVisible(); }));
    // The code may be replaced at the end of a generation, so it cannot be test run meanwhile. The
    // button comes back after the Stop.
    EXPECT_FALSE(editor->testRunButton()->isEnabled());
    click(editor->stopGenerationButton());
    ASSERT_TRUE(waitUntil([&] { return !editor->generation()->isBusy(); }));
    EXPECT_EQ(editor->contentController()->text(), QStringLiteral("echo old"));
    EXPECT_EQ(editor->nameField()->text(), QString());
    EXPECT_TRUE(editor->testRunButton()->isEnabled());

    test_support::FakeResponse broken;
    broken.status = 400;
    broken.body = R"({"error": {"message": "model overloaded"}})";
    provider1.enqueue(broken);
    // The held answer was used up by the first request, so this generation gets the error reply.
    // Like the stopped one, it must leave the old code in place.
    generate(editor, QStringLiteral("llm1"));
    EXPECT_TRUE(snack().startsWith(QStringLiteral("Generation failed: "))) << snack().toStdString();
    EXPECT_EQ(editor->contentController()->text(), QStringLiteral("echo old"));
}

TEST_F(Ui_ScriptEditorsGeneration, FencesAndCutsFollowTheirRules) {
    using norbrel::script_generation::descriptionFromRequest;
    using norbrel::script_generation::nameFromRequest;
    using norbrel::script_generation::stripCodeFences;
    // A fence is removed when the text begins with it; words before it leave the text as it is. Of
    // the closing fences just the last line goes: in the PowerShell case the indented one stays as
    // part of the code. A line break after the closing fence does no harm.
    const struct {
        const char* in;
        const char* out;
    } fences[] = {
        {"```bash\nset -e\necho hi\n```", "set -e\necho hi"},
        {"```\necho hi\n```\n", "echo hi"},
        {"Here it is:\n```bash\necho hi\n```", "Here it is:\n```bash\necho hi\n```"},
        {"```powershell\nWrite-Host 1\n  ```\n```", "Write-Host 1\n  ```"},
    };
    for (const auto& f : fences) {
        SCOPED_TRACE(f.in);
        EXPECT_EQ(stripCodeFences(QString::fromUtf8(f.in)), QString::fromUtf8(f.out));
    }
    // The limit includes the dots: 40 letters stay, while 41 become 37 and three dots, again 40.
    // For the description 121 become 117 and the dots, 120 in total. The word after the line break
    // is not part of the name.
    const QString forty(40, QLatin1Char('n'));
    EXPECT_EQ(nameFromRequest(forty + "\nmore"), forty);
    EXPECT_EQ(nameFromRequest(forty + "x"), QString(37, QLatin1Char('n')) + "...");
    EXPECT_EQ(descriptionFromRequest(QString(120, QLatin1Char('d'))), QString(120, QLatin1Char('d')));
    EXPECT_EQ(descriptionFromRequest(QString(121, QLatin1Char('d'))), QString(117, QLatin1Char('d')) + "...");
}

} // namespace
