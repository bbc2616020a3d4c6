// The SSH shell script editor offscreen: the timeout's arrows and typing,
// what a test run needs before it may start, server mode, the per-script
// connection and the insert into the task prompt.

#include "norbrel/screens/scripts/ssh_script_editor_dialog.h"

#include "norbrel/platform/clipboard.h"
#include "norbrel/services/storage/script_library_service.h"
#include "norbrel/widgets/async_action.h"
#include "norbrel/widgets/snack_bar.h"
#include "norbrel/widgets/switch_button.h"
#include "tests/norbrel/widgets/ui_fixtures.h"
#include "tests/support/coro.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace {

using norbrel::_ScriptEditorDialog;

class Ui_ScriptEditorsSsh : public ui_test::UiFixture {
protected:
    _ScriptEditorDialog* open(std::optional<norbrel::ShellScript> existing = std::nullopt,
                              _ScriptEditorDialog::InsertScriptPrompt insert = {},
                              norbrel::ServerClientLookup lookup = {}) {
        auto* dialog = new _ScriptEditorDialog(std::move(existing), std::move(insert), std::move(lookup));
        norbrel::AdaptiveDialogFrame::present(&window(), dialog);
        return dialog;
    }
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
    auto* editor = open();
    EXPECT_EQ(editor->timeoutField()->text(), QStringLiteral("120"));
    // Each text arrives whole, as a paste does.
    const struct {
        const char* typed;
        int kept;
    } typing[] = {{"300", 300}, {"3", 300}, {"900", 300}, {"abc", 300}, {"5", 5}};
    for (const auto& t : typing) {
        SCOPED_TRACE(t.typed);
        norbrel::Clipboard::setText(QString::fromLatin1(t.typed));
        editor->timeoutField()->selectAll();
        editor->timeoutField()->paste();
        EXPECT_EQ(editor->timeoutSeconds(), t.kept);
    }
    editor->stepTimeout(-5);
    EXPECT_EQ(editor->timeoutSeconds(), 5);
    for (int i = 0; i < 200; ++i) editor->stepTimeout(5);
    EXPECT_EQ(editor->timeoutSeconds(), 600);
    EXPECT_EQ(editor->timeoutField()->text(), QStringLiteral("600"));
}

TEST_F(Ui_ScriptEditorsSsh, ATestRunNeedsSshOrTheLocalSwitch) {
    auto* editor = open();
    EXPECT_FALSE(editor->_canTestRun());
    EXPECT_FALSE(editor->testRunButton()->isEnabled());
    editor->runLocallySwitch()->setChecked(true);
    EXPECT_TRUE(editor->testRunButton()->isEnabled());
    editor->runLocallySwitch()->setChecked(false);
    EXPECT_FALSE(editor->testRunButton()->isEnabled());
}

TEST_F(Ui_ScriptEditorsSsh, ServerModeDropsRunningLocally) {
    auto* local = open(stored(true));
    EXPECT_TRUE(local->runLocallySwitch()->isVisibleTo(local));
    EXPECT_TRUE(local->runLocallySwitch()->isChecked());
    local->done();

    auto* remote =
        open(stored(true), {}, [] { return norbrel_api::ServerApiClient(QStringLiteral("http://127.0.0.1:9"), {}); });
    EXPECT_FALSE(remote->runLocallySwitch()->isVisibleTo(remote));
    EXPECT_FALSE(remote->runLocallySwitch()->isChecked());
    EXPECT_FALSE(remote->_canUseLocalShellMode());
}

TEST_F(Ui_ScriptEditorsSsh, InsertNamesTheScriptAndClosesWithoutSaving) {
    QStringList inserted;
    auto* editor = open(std::nullopt, [&](const QString& name) { inserted << name; });
    QPointer<_ScriptEditorDialog> guard(editor);
    ASSERT_TRUE(editor->insertButton()->isVisibleTo(editor));
    editor->nameField()->setText(QStringLiteral("  "));
    click(editor->insertButton());
    EXPECT_EQ(norbrel::SnackBar::of(&window()).currentText(), QStringLiteral("Script name is required."));
    editor->nameField()->setText(QStringLiteral("  cleanup.sh "));
    click(editor->insertButton());
    ASSERT_TRUE(waitUntil([&] { return guard.isNull(); }));
    EXPECT_EQ(inserted, QStringList{QStringLiteral("cleanup.sh")});
    EXPECT_TRUE(norbrel::ScriptLibraryService::instance().scripts().empty());
}

TEST_F(Ui_ScriptEditorsSsh, TheGenerationMessagesFollowTheCommentsSwitch) {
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

} // namespace
