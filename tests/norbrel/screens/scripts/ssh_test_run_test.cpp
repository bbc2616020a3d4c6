// The SSH editor's test run through its hooks, against a real sshd on
// loopback whose key is stored as the global SSH key: output streamed as
// the script writes it, exit code and error output, and a Stop that ends
// the remote processes and leaves no test folder behind.

#include "norbrel/mcp/servers/ssh_mcp_server.h"
#include "norbrel/screens/scripts/ssh_connection_dialog.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "tests/norbrel/support/settings_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/process_gone.h"
#include "tests/support/sshd_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using mcp_core::Json;
using norbrel::ScriptRunHooks;
using norbrel::SshMcpServer;
using test_support::SshdFixture;

// Test folders in /tmp still holding a script that carries `tag`.
QStringList leftovers(const QString& tag) {
    QStringList found;
    const QDir tmp(QStringLiteral("/tmp"));
    for (const QString& folder :
         tmp.entryList({QStringLiteral(".norbrel_test_*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QDir run(tmp.filePath(folder));
        for (const QString& name : run.entryList(QDir::Files | QDir::Hidden)) {
            QFile file(run.filePath(name));
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(tag.toUtf8())) found << folder;
        }
    }
    return found;
}

class Ui_ScriptEditorsSshRun : public norbrel_test::CleanKeyringTest {
protected:
    void SetUp() override {
        CleanKeyringTest::SetUp();
        ASSERT_TRUE(sshd.start()) << sshd.error().toStdString();
        test_support::await(norbrel::DataSourcesSettingsService::instance().saveSsh(
            sshd.host(), sshd.port(), sshd.user(), {}, sshd.privateKey(SshdFixture::KeyType::ed25519)));
        tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
        hooks.onOutput = [this](ScriptRunHooks::Stream stream, const QString& text) {
            (stream == ScriptRunHooks::Stream::standardOutput ? out : err) += text;
        };
    }
    QCoro::Task<Json> run(const QString& body, const QString& args = {}) {
        return SshMcpServer::runContentForTest("# " + tag + "\n" + body, args, false, {}, {}, 0, {}, hooks);
    }
    static bool waitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 30000); }

    SshdFixture sshd;
    QString tag;
    QString out;
    QString err;
    ScriptRunHooks hooks;
};

TEST_F(Ui_ScriptEditorsSshRun, OutputStreamsAsTheRemoteScriptWritesIt) {
    auto running = run(QStringLiteral("printf 'a\\n'; sleep 1; printf 'b\\n'; echo oops >&2; exit 4"),
                       QStringLiteral("'x y' ';' '$HOME'"));
    ASSERT_TRUE(waitFor([&] { return out.contains('a'); }));
    EXPECT_FALSE(out.contains('b'));
    const Json result = test_support::await(std::move(running));
    EXPECT_EQ(result, (Json{{"exitCode", 4}, {"stdout", "a\nb\n"}, {"stderr", "oops\n"}, {"success", false}}));
    EXPECT_EQ(out, QStringLiteral("a\nb\n"));
    EXPECT_EQ(err, QStringLiteral("oops\n"));
    EXPECT_EQ(leftovers(tag), QStringList());
}

TEST_F(Ui_ScriptEditorsSshRun, ArgumentsReachTheHostAsSeparateWords) {
    const QString marker = sshd.dir() + "/injected";
    const Json result = test_support::await(run(QStringLiteral("for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done"),
                                                QStringLiteral("'a b' \"; touch %1\" '$(id)'").arg(marker)));
    EXPECT_EQ(QString::fromStdString(result.value("stdout", "")),
              QStringLiteral("[a b]\n[; touch %1]\n[$(id)]\n").arg(marker));
    EXPECT_FALSE(QFile::exists(marker));
}

TEST_F(Ui_ScriptEditorsSshRun, StopEndsTheRemoteProcessesAndCleansUp) {
    // The sshd runs as this user, so the processes it starts are visible
    // here; the script tags them by a variable its children inherit.
    const struct {
        const char* name;
        const char* prelude;
    } cases[] = {
        {"plain", ""},
        {"ignores TERM", "trap '' TERM; "},
        {"child in the background", "sleep 60 & "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        out.clear();
        hooks.cancel = mcp_core::CancelToken();
        auto running =
            run(QStringLiteral("export NORBREL_SSH_RUN_TAG=%1; %2echo started; sleep 60").arg(tag, c.prelude));
        ASSERT_TRUE(waitFor([&] { return out.contains(QStringLiteral("started")); }));
        // Only the shell's children carry the exported tag, and the sleep may
        // start a moment after the echo came back.
        ASSERT_TRUE(waitFor([&] { return !test_support::processesWithEnv("NORBREL_SSH_RUN_TAG", tag).isEmpty(); }));
        QElapsedTimer timer;
        timer.start();
        hooks.cancel.cancel();
        const Json result = test_support::await(std::move(running));
        EXPECT_LT(timer.elapsed(), 3000);
        EXPECT_EQ(result.value("cancelled", false), true) << result.dump();
        EXPECT_TRUE(QString::fromStdString(result.value("error", "")).endsWith("Script cancelled")) << result.dump();
        EXPECT_TRUE(test_support::waitForTaggedProcessesGone("NORBREL_SSH_RUN_TAG", tag, std::chrono::seconds(30)));
        EXPECT_EQ(leftovers(tag), QStringList());
    }
}

TEST_F(Ui_ScriptEditorsSshRun, TheConnectionDialogTestsWithItsOwnPassword) {
    // A script without values of its own opens with the global ones.
    const norbrel::SshConnectionValues globals = test_support::await(norbrel::_SshConnectionDialog::prefilled({}));
    EXPECT_EQ(globals, (norbrel::SshConnectionValues{sshd.host(), sshd.port(), sshd.user(), {}}));
    // Its own host keeps its own port.
    const auto own = test_support::await(norbrel::_SshConnectionDialog::prefilled({"10.0.0.9", 2222, {}, "pw"}));
    EXPECT_EQ(own, (norbrel::SshConnectionValues{"10.0.0.9", 2222, sshd.user(), "pw"}));

    QWidget window;
    window.resize(800, 600);
    window.show();
    auto* dialog = new norbrel::_SshConnectionDialog(globals);
    norbrel::AdaptiveDialogFrame::present(&window, dialog);
    // The key is not tried here: a password the server refuses fails the test.
    dialog->passwordField()->setText("  wrong-password ");
    dialog->testButton()->click();
    EXPECT_FALSE(dialog->testButton()->isEnabled());
    ASSERT_TRUE(waitFor([&] { return !dialog->isTesting(); }));
    EXPECT_FALSE(dialog->lastTestOk());
    EXPECT_TRUE(dialog->messageLabel()->text().contains("Authentication failed"))
        << dialog->messageLabel()->text().toStdString();
    EXPECT_TRUE(dialog->messageLabel()->styleSheet().contains("#EF5350"));

    dialog->hostField()->setText(" ");
    dialog->testButton()->click();
    ASSERT_TRUE(waitFor([&] { return !dialog->isTesting(); }));
    EXPECT_EQ(dialog->messageLabel()->text(), "Host and username are required.");

    dialog->hostField()->setText(" example.host ");
    dialog->portField()->setText("ssh");
    EXPECT_EQ(dialog->answer(), (norbrel::SshConnectionValues{"example.host", 22, sshd.user(), "wrong-password"}));
    dialog->done();
}

} // namespace
