// The SSH shell script editor offscreen: the timeout's arrows and typing,
// what a test run needs before it may start, server mode (also changed
// while the editor is open), the model settings, the per-script
// connection, the insert into the task prompt, and the open chat task's
// model writing the script when no model of the settings is configured.

#include "norbrel/screens/scripts/ssh_script_editor_dialog.h"

#include "norbrel/mcp/servers/ssh_mcp_server.h"
#include "norbrel/screens/scripts/script_run_dialog.h"

#include "norbrel/platform/clipboard.h"
#include "norbrel/providers/active_task_provider.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/services/storage/script_library_service.h"
#include "norbrel/screens/scripts/code_editor_field.h"
#include "norbrel/widgets/async_action.h"
#include "norbrel/widgets/snack_bar.h"
#include "norbrel/widgets/switch_button.h"
#include "norbrel/widgets/unsaved_changes_dialog.h"
#include "tests/norbrel/widgets/ui_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/fake_llm_provider.h"
#include "tests/support/fake_task_server.h"
#include "tests/support/screenshot.h"
#include "tests/support/spin.h"

#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace {

using norbrel::_ScriptEditorDialog;
using norbrel::SshMcpServer;

// Each test opens its editor through this fixture, presented on the fixture's window. The editor
// stays alive after `open` returns, so a test drives it through the raw pointer until something
// closes it.
class Ui_ScriptEditorsSsh : public ui_test::UiFixture {
protected:
    // Each argument turns on one condition: `existing` loads a script to edit, `insert` receives
    // the script name from the insert button, and `lookup` decides server mode by returning a
    // client or nullopt. Left out, they give a blank script, no insert and no server. The returned
    // pointer must not be used once the dialog has closed; tests that wait for closing hold a
    // `QPointer` beside it.
    _ScriptEditorDialog* open(std::optional<norbrel::ShellScript> existing = std::nullopt,
                              _ScriptEditorDialog::InsertScriptPrompt insert = {},
                              norbrel::ServerClientLookup lookup = {}) {
        auto* dialog = new _ScriptEditorDialog(std::move(existing), std::move(insert), std::move(lookup));
        norbrel::AdaptiveDialogFrame::present(&window(), dialog);
        return dialog;
    }
    // The timeout of 30 differs from the 120 of a new script, so a loaded script can be told from
    // a blank one.
    static norbrel::ShellScript stored(bool runLocally) {
        norbrel::ShellScript::Fields f;
        f.id = QStringLiteral("8c1f6f7e-0000-4000-8000-000000000001");
        f.name = QStringLiteral("backup");
        f.content = QStringLiteral("echo backup");
        f.runLocally = runLocally;
        f.timeoutSeconds = 30;
        return norbrel::ShellScript(f);
    }
};

TEST_F(Ui_ScriptEditorsSsh, TheTimeoutStaysWithinItsBounds) {
    // A blank script starts at 120, which the later step and save checks also count from.
    auto* editor = open();
    EXPECT_EQ(editor->timeoutField()->text(), QStringLiteral("120"));
    // Each text arrives whole, as a paste does.
    const struct {
        // The rows depend on their order, because a rejected text leaves the last accepted value.
        // After 300 is taken, 3 is too low, 900 too high and abc no number, so all three keep 300;
        // 5 is the lowest value and is accepted.
        const char* typed;
        int kept;
    } typing[] = {{"300", 300}, {"3", 300}, {"900", 300}, {"abc", 300}, {"5", 5}};
    for (const auto& t : typing) {
        SCOPED_TRACE(t.typed);
        norbrel::Clipboard::setText(QString::fromLatin1(t.typed));
        // Selecting everything first makes the paste replace the old text. Without it the new
        // digits would join those already in the field.
        editor->timeoutField()->selectAll();
        editor->timeoutField()->paste();
        EXPECT_EQ(editor->timeoutSeconds(), t.kept);
    }
    // The value is already 5 here, so a step down has to stop at the lower bound rather than reach
    // 0.
    editor->stepTimeout(-5);
    EXPECT_EQ(editor->timeoutSeconds(), 5);
    // From 5, 119 steps of 5 reach 600; the remaining 81 push against the upper bound and must
    // change nothing.
    for (int i = 0; i < 200; ++i) editor->stepTimeout(5);
    EXPECT_EQ(editor->timeoutSeconds(), 600);
    EXPECT_EQ(editor->timeoutField()->text(), QStringLiteral("600"));
}

TEST_F(Ui_ScriptEditorsSsh, ATestRunNeedsSshOrTheLocalSwitch) {
    auto* editor = open();
    // The fixture sets up no SSH connection and a new script has the local switch off, so the test
    // has nowhere to run.
    EXPECT_FALSE(editor->_canTestRun());
    EXPECT_FALSE(editor->testRunButton()->isEnabled());
    editor->runLocallySwitch()->setChecked(true);
    EXPECT_TRUE(editor->testRunButton()->isEnabled());
    // Switching back off shows that the button follows the switch both ways, not just on the first
    // change.
    editor->runLocallySwitch()->setChecked(false);
    EXPECT_FALSE(editor->testRunButton()->isEnabled());
}

TEST_F(Ui_ScriptEditorsSsh, ServerModeDropsRunningLocally) {
    auto* local = open(stored(true));
    EXPECT_TRUE(local->runLocallySwitch()->isVisibleTo(local));
    EXPECT_TRUE(local->runLocallySwitch()->isChecked());
    local->done();

    // The same stored script, saved with the local switch on, now opens with a client from the
    // lookup. The switch must start both hidden and off, unlike when server mode arrives in an
    // editor that is already open.
    auto* remote =
        open(stored(true), {}, [] { return norbrel_api::ServerApiClient(QStringLiteral("http://127.0.0.1:9"), {}); });
    EXPECT_FALSE(remote->runLocallySwitch()->isVisibleTo(remote));
    EXPECT_FALSE(remote->runLocallySwitch()->isChecked());
    EXPECT_FALSE(remote->_canUseLocalShellMode());
}

TEST_F(Ui_ScriptEditorsSsh, AnOpenEditorFollowsTheServerModeAndTheModelSettings) {
    norbrel::AppScope scope;
    bool remote = false;
    // The lookup captures `remote` by reference, so one editor gets a different answer each time
    // the flag is flipped. The flag has to change before the signal is emitted, or a lookup made
    // in response would still see the old mode.
    auto* editor = open(stored(true), {}, [&]() -> std::optional<norbrel_api::ServerApiClient> {
        if (!remote) return std::nullopt;
        return norbrel_api::ServerApiClient(QStringLiteral("http://127.0.0.1:9"), {});
    });
    ASSERT_TRUE(editor->runLocallySwitch()->isVisibleTo(editor));
    ASSERT_TRUE(editor->testRunButton()->isEnabled());
    EXPECT_FALSE(editor->generateButton()->isEnabled());
    EXPECT_TRUE(editor->noModelNote()->isVisibleTo(editor));

    // The switch goes with server mode, but the choice made stays: the test
    // run still has a place to go without any SSH.
    remote = true;
    Q_EMIT scope.serverMode().changed();
    EXPECT_FALSE(editor->runLocallySwitch()->isVisibleTo(editor));
    EXPECT_TRUE(editor->serverNote()->isVisibleTo(editor));
    EXPECT_TRUE(editor->runsLocally());
    EXPECT_TRUE(editor->testRunButton()->isEnabled());
    remote = false;
    Q_EMIT scope.serverMode().changed();
    EXPECT_TRUE(editor->runLocallySwitch()->isVisibleTo(editor));
    EXPECT_TRUE(editor->testRunButton()->isEnabled());

    // Only the second model's keys are set, which shows that either model alone is enough for
    // Generate. The checks follow without a wait, so the editor has to update during the call
    // itself.
    norbrel::LlmSettingsService::instance().applyRemoteState(
        {{"provider2", "openai_compatible"}, {"model2", "m"}, {"base_url2", "http://127.0.0.1:9/v1"}});
    EXPECT_TRUE(editor->generateButton()->isEnabled());
    EXPECT_FALSE(editor->noModelNote()->isVisibleTo(editor));
    norbrel::LlmSettingsService::instance().applyRemoteState(mcp_core::Json::object());
    EXPECT_FALSE(editor->generateButton()->isEnabled());
}

// A switch turned on before server mode came runs the test here: the script
// runs on this machine and the task server hears nothing of it, neither of
// the run nor of the script.
TEST_F(Ui_ScriptEditorsSsh, TheRunLocallySwitchInServerModeRunsTheTestHere) {
    norbrel::AppScope scope;
    test_support::FakeTaskServer server;
    bool remote = false;
    auto* editor = open(std::nullopt, {}, [&]() -> std::optional<norbrel_api::ServerApiClient> {
        if (!remote) return std::nullopt;
        return norbrel_api::ServerApiClient(server.baseUrl());
    });
    // The switch has to be set before `remote` flips, since it is hidden afterwards.
    editor->runLocallySwitch()->setChecked(true);
    remote = true;
    Q_EMIT scope.serverMode().changed();
    ASSERT_FALSE(editor->runLocallySwitch()->isVisibleTo(editor));

    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("ran here"));
    // The script leaves two traces: the marker file proves it ran on this machine, and the echo
    // proves the argument reached it as `$1`. The marker's name holds a space, so the path needs
    // escaping; unescaped, `touch` would create two other files and the check would fail.
    editor->contentController()->setText(
        QStringLiteral("touch %1; echo \"$1\"").arg(SshMcpServer::_shellEscape(marker)));
    click(editor->testRunButton());
    QWidget* arguments = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        arguments = topDialog();
        return arguments && arguments->objectName() == "testRunArguments";
    }));
    arguments->findChild<QLineEdit*>("arguments")->setText(QStringLiteral("here"));
    click(arguments->findChild<QPushButton*>("run"));
    norbrel::ScriptRunDialog* run = nullptr;
    // The cast gives null while another dialog is on top, so this waits first for the run dialog
    // and then for its script to end.
    ASSERT_TRUE(waitUntil([&] {
        run = qobject_cast<norbrel::ScriptRunDialog*>(topDialog());
        return run && !run->isRunning();
    }));
    EXPECT_TRUE(QFile::exists(marker));
    ASSERT_TRUE(run->stdoutBox());
    EXPECT_EQ(run->stdoutBox()->toPlainText().trimmed(), QStringLiteral("here"));
    run->done();
    // The test action stays busy until the run dialog is closed. Waiting for it means that a
    // request sent at the very end would still be counted below.
    ASSERT_TRUE(waitUntil([&] { return !editor->testing()->isBusy(); }));
    EXPECT_TRUE(server.http().requests().empty());
}

TEST_F(Ui_ScriptEditorsSsh, WideFormsShareRowsNarrowOnesStack) {
    const struct {
        const char* name;
        QSize window;
        // `identityRow` says whether name, description and timeout share a row, `requestRow`
        // whether the request and the Generate button do. The two rows break at different widths,
        // so the medium window splits the first and keeps the second.
        bool identityRow, requestRow;
    } cases[] = {
        {"wide", QSize(1280, 800), true, true},
        {"medium", QSize(700, 800), false, true},
        {"narrow", QSize(480, 800), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* editor = open(stored(false));
        window(c.window);
        // The resize takes effect over several layout passes; positions read before they settle
        // would be stale.
        ASSERT_TRUE(waitUntil([&] { return editor->codeField()->box()->height() == 424; }));
        QTest::qWait(50);
        // The fields have different parents, so their own positions can't be compared. Mapping
        // them to the editor gives one shared origin.
        const auto top = [editor](QWidget* w) { return w->mapTo(editor, QPoint(0, 0)); };
        QWidget* name = editor->nameField();
        QWidget* desc = editor->descriptionField();
        QWidget* timeout = editor->timeoutField();
        EXPECT_EQ(top(name).y() == top(desc).y() && top(desc).y() == top(timeout).y(), c.identityRow);
        if (c.identityRow) {
            // The timeout takes a fixed 160 and 24 goes to spacing, which makes the 184; the rest
            // is split one to two. With an area of 1084, 900 is left, so the name gets 300 and the
            // description 600.
            const int area = name->parentWidget()->parentWidget()->layout()->contentsRect().width();
            EXPECT_EQ(name->width(), (area - 184) / 3);
            EXPECT_EQ(desc->width(), 2 * ((area - 184) / 3));
            EXPECT_EQ(timeout->parentWidget()->width(), 160);
        } else {
            EXPECT_LT(top(name).y(), top(desc).y());
            EXPECT_LT(top(desc).y(), top(timeout).y());
        }
        const QPoint request = top(editor->requestField());
        const QPoint generate = top(editor->generateButton());
        // The button need not line up with the top of the taller request field. They count as
        // sharing a row when the button starts above the field's bottom edge.
        EXPECT_EQ(generate.y() < request.y() + editor->requestField()->height(), c.requestRow);
        EXPECT_GT(generate.x(), request.x());
        // The code box fills the form's width and keeps its height.
        EXPECT_EQ(editor->codeField()->height(), 424);
        EXPECT_EQ(editor->codeField()->box()->width(), editor->codeField()->width());
        test_support::Screenshot::save(&window(), QStringLiteral("ssh_editor_%1").arg(QLatin1String(c.name)), c.window);
        editor->done();
    }
}

TEST_F(Ui_ScriptEditorsSsh, EscInTheCodeAsksAndSaveThereStoresTheScript) {
    auto* editor = open();
    // Saving deletes the editor, and the guard turns null when that happens. The raw pointer is
    // dangling from then on.
    QPointer<_ScriptEditorDialog> guard(editor);
    editor->nameField()->setText(QStringLiteral(" nightly.sh "));
    editor->contentController()->setText(QStringLiteral("echo night\n"));
    editor->stepTimeout(-5);
    // The key goes to the inner text widget, which has the chance to swallow it before the dialog
    // sees it.
    key(editor->codeField()->editor(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<norbrel::UnsavedChangesDialog*>(topDialog()) != nullptr; }));
    click(qobject_cast<norbrel::UnsavedChangesDialog*>(topDialog())->saveButton());
    ASSERT_TRUE(waitUntil([&] { return guard.isNull(); }));
    const auto scripts = norbrel::ScriptLibraryService::instance().scripts();
    ASSERT_EQ(scripts.size(), 1u);
    // The name is stored trimmed, while the content keeps its final newline. The timeout is the
    // initial 120 less one step of 5.
    EXPECT_EQ(scripts[0].name(), QStringLiteral("nightly.sh"));
    EXPECT_EQ(scripts[0].content(), QStringLiteral("echo night\n"));
    EXPECT_EQ(scripts[0].timeoutSeconds(), 115);
}

TEST_F(Ui_ScriptEditorsSsh, InsertNamesTheScriptAndClosesWithoutSaving) {
    QStringList inserted;
    auto* editor = open(std::nullopt, [&](const QString& name) { inserted << name; });
    QPointer<_ScriptEditorDialog> guard(editor);
    ASSERT_TRUE(editor->insertButton()->isVisibleTo(editor));
    // A name of spaces counts as empty: the click shows the message and leaves the editor open for
    // the next try.
    editor->nameField()->setText(QStringLiteral("  "));
    click(editor->insertButton());
    EXPECT_EQ(norbrel::SnackBar::of(&window()).currentText(), QStringLiteral("Script name is required."));
    editor->nameField()->setText(QStringLiteral("  cleanup.sh "));
    click(editor->insertButton());
    ASSERT_TRUE(waitUntil([&] { return guard.isNull(); }));
    // Exactly one entry also proves that the click with the blank name never reached the callback.
    EXPECT_EQ(inserted, QStringList{QStringLiteral("cleanup.sh")});
    EXPECT_TRUE(norbrel::ScriptLibraryService::instance().scripts().empty());
}

TEST_F(Ui_ScriptEditorsSsh, TheGenerationMessagesFollowTheCommentsSwitch) {
    // A blank custom prompt falls back to the default one. The sentence about comments is added
    // only when they are switched off; with them on, the custom prompt is just trimmed.
    EXPECT_EQ(_ScriptEditorDialog::systemMessage(QStringLiteral("  "), false),
              _ScriptEditorDialog::defaultSystemPrompt() + " Do not include comments.");
    EXPECT_EQ(_ScriptEditorDialog::systemMessage(QStringLiteral(" Be terse. "), true), QStringLiteral("Be terse."));
    EXPECT_EQ(
        _ScriptEditorDialog::userMessage(QStringLiteral("list files"), false),
        QStringLiteral("Generate a Linux/Unix bash shell script that does the following:\n\nlist files\n\nRules:\n"
                       "- Output ONLY the bash script, starting with #!/bin/bash\n"
                       "- Do NOT include comments in the script\n"
                       "- Handle errors with set -e and appropriate error messages\n"
                       "- Do NOT include any explanation outside the script itself\n"
                       "- Do NOT wrap the output in markdown code fences"));
}

// With neither model of the settings configured, the open chat task's model
// enables Generate and writes the script; a configured model still comes first.
TEST_F(Ui_ScriptEditorsSsh, GenerateSendsTheActiveSessionsModelWhenNoneIsConfigured) {
    // Each model gets its own fake endpoint, so the request counts show which one was asked.
    test_support::FakeLlmProvider session;
    test_support::FakeLlmProvider first;
    const auto answer = [](const std::string& text) {
        test_support::openai::Reply reply;
        reply.content = text;
        return test_support::openai::completionResponse(reply);
    };
    auto& settings = norbrel::LlmSettingsService::instance();
    // The settings service is shared by the whole process, so a model left there would enable
    // Generate before the task is set.
    settings.applyRemoteState(mcp_core::Json::object());
    auto* editor = open();
    EXPECT_FALSE(editor->generateButton()->isEnabled());

    norbrel_api::WorkflowTask::Options o;
    o.chatMode = true;
    norbrel::TaskLlmOverrides overrides;
    overrides.provider = QStringLiteral("openai_compatible");
    overrides.model = QStringLiteral("session-model");
    overrides.baseUrl = session.url("/v1");
    test_support::await(norbrel::ActiveTaskNotifier::instance().setTask(
        norbrel_api::WorkflowTask(QStringLiteral("chat"), QStringLiteral("Chat"), QStringLiteral("Hi"),
                                  norbrel_api::ExecutionPlan(QStringLiteral("@manual")), o),
        overrides));
    ASSERT_TRUE(norbrel::ActiveTaskNotifier::instance().state()->llmService);
    // The open editor follows the session.
    EXPECT_TRUE(editor->generateButton()->isEnabled());
    EXPECT_FALSE(editor->noModelNote()->isVisibleTo(editor));

    // The helper starts the generation and spins the event loop until it ends, giving false if
    // that takes too long. The reply must be queued on the right endpoint beforehand.
    const auto generate = [&] {
        editor->_generateScript();
        return test_support::spinUntil([&] { return !editor->generation()->isBusy(); }, 30000);
    };
    session.enqueue(answer("echo from the session"));
    editor->requestField()->setPlainText(QStringLiteral("say hello"));
    ASSERT_TRUE(generate());
    ASSERT_EQ(session.requestCount(), 1);
    EXPECT_EQ(session.lastJson()["model"], "session-model");
    EXPECT_EQ(session.lastJson()["max_tokens"], 1024);
    EXPECT_EQ(editor->contentController()->text(), QStringLiteral("echo from the session"));

    // The chat task is still active here. The session's count staying at 1 shows that the
    // configured model took over instead of both being asked.
    settings.applyRemoteState(
        {{"provider", "openai_compatible"}, {"model", "model-one"}, {"base_url", first.url("/v1").toStdString()}});
    first.enqueue(answer("echo from model one"));
    ASSERT_TRUE(generate());
    EXPECT_EQ(first.requestCount(), 1);
    EXPECT_EQ(session.requestCount(), 1);
    EXPECT_EQ(editor->contentController()->text(), QStringLiteral("echo from model one"));

    // Both sources have to go before Generate is disabled again, as either one alone keeps it
    // enabled.
    norbrel::ActiveTaskNotifier::instance().clearTask();
    settings.applyRemoteState(mcp_core::Json::object());
    EXPECT_FALSE(editor->generateButton()->isEnabled());
}

} // namespace
