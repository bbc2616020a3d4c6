// The settings vault in the built program on a real X server, by keyboard:
// from the first start's settings page to the vault, a vault exported with a
// password holding blanks (read back by the independent reader), a wrong
// password that leaves the stored values (keyring, preferences, database) as
// they are, and the right one that brings the exported SSH host back. A fake
// zenity answers the choosers.
#include "norbrel/platform/secure_storage.h"
#include "tests/support/coro.h"
#include "tests/support/desktop_flow.h"
#include "tests/support/fake_zenity.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <utility>
#include <vector>

namespace {

using test_support::await;
using test_support::DesktopFlow;

class Ui_VaultDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        flow = std::make_unique<DesktopFlow>(QStringLiteral(NORBREL_APP_BINARY));
        if (!flow->available()) GTEST_SKIP() << flow->error().toStdString();
        flow->environment().insert("PATH", zenity.folder() + ":" + flow->environment().value("PATH"));
        flow->environment().remove("XDG_CURRENT_DESKTOP");
        keyring = norbrel::SecureStorage::instance();
    }
    void TearDown() override {
        if (flow && flow->isRunning()) flow->stop();
        if (keyring)
            for (const char* key :
                 {"ds_ssh_host", "ds_ssh_port", "ds_ssh_username", "ds_ssh_password", "ds_imap_host",
                  "ds_imap_username", "ds_smtp_host", "ds_email_provider", "ds_email_enabled", "llm_api_key_openai"})
                await(keyring->remove(QString::fromLatin1(key)));
    }

    ::testing::AssertionResult logs(const QByteArray& line, int count = 1) {
        if (flow->waitForLog(line, count)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no \"" << line.toStdString() << "\" in:\n"
                                             << flow->log().right(6000).toStdString();
    }
    QString stored(const char* key) { return await(keyring->read(QString::fromLatin1(key))).value_or(QString()); }
    // Waits for the field a new dialog focuses, so the typing reaches the dialog.
    ::testing::AssertionResult typeInto(const QString& field, const QString& text) {
        if (!flow->waitUntil([&] { return flow->focused() == field; }))
            return ::testing::AssertionFailure() << "focus on " << flow->focused().toStdString();
        flow->type(text);
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<DesktopFlow> flow;
    test_support::FakeZenity zenity;
    QTemporaryDir folder;
    std::shared_ptr<norbrel::SecureStorage> keyring;
};

TEST_F(Ui_VaultDesktop, ExportAWrongPasswordAndTheRestoreByKeyboard) {
    await(keyring->write(QStringLiteral("ds_ssh_host"), QStringLiteral("10.0.0.5")));
    await(keyring->write(QStringLiteral("ds_ssh_username"), QStringLiteral("admin")));
    // The e-mail fields and an LLM key go through the vault as well.
    const std::vector<std::pair<const char*, QString>> exported = {{"ds_ssh_host", "10.0.0.5"},
                                                                   {"ds_imap_host", "imap.example.org"},
                                                                   {"ds_imap_username", "ann@example.org"},
                                                                   {"ds_smtp_host", "smtp.example.org"},
                                                                   {"llm_api_key_openai", "sk-vault-7731"}};
    for (const auto& [key, value] : exported) await(keyring->write(QString::fromLatin1(key), value));
    const QString password = QStringLiteral("  two words  ");

    ASSERT_TRUE(flow->start());
    ASSERT_FALSE(flow->waitForWindow().isEmpty());
    ASSERT_TRUE(logs("[UI] Dialog shown: configurationRequired"));
    flow->keys({"Return"});
    ASSERT_TRUE(logs("[UI] Page shown: startupWizardScreen"));
    ASSERT_TRUE(flow->focusOn("vaultButton", "Tab", 150)) << flow->focused().toStdString();
    flow->keys({"Return"});
    ASSERT_TRUE(logs("[UI] Page shown: SettingsVaultScreen"));
    flow->shot("vault_page");

    // Export: the folder from the chooser, then name, password and confirmation.
    zenity.choose(folder.path());
    ASSERT_TRUE(flow->focusOn("exportVaultButton")) << flow->focused().toStdString();
    flow->keys({"space"});
    ASSERT_TRUE(logs("[UI] Dialog shown: vaultExportDialog"));
    ASSERT_TRUE(typeInto("passwordField", password));
    flow->keys({"Tab"});
    ASSERT_TRUE(typeInto("confirmField", password));
    flow->shot("export_dialog");
    flow->keys({"Return"});
    ASSERT_TRUE(logs("[Vault] Export done: "));
    const QStringList written = QDir(folder.path()).entryList({"*.nbv"}, QDir::Files);
    ASSERT_EQ(written.size(), 1) << written.join(", ").toStdString();
    EXPECT_TRUE(written[0].startsWith("norbrel_vault_")) << written[0].toStdString();
    const QString file = folder.filePath(written[0]);
    QProcess python;
    python.start("python3",
                 {QString(NORBREL_SOURCE_DIR "/tests/fixtures/vault/nbv_tool.py"), "decrypt", file, password});
    ASSERT_TRUE(python.waitForFinished(60000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const QByteArray decrypted = python.readAllStandardOutput();
    for (const auto& [key, value] : exported) EXPECT_TRUE(decrypted.contains(value.toUtf8())) << key;

    // Changed behind the program's back: what a restore must bring back.
    for (const auto& [key, value] : exported) await(keyring->write(QString::fromLatin1(key), "changed-" + value));

    // A wrong password: refused, nothing written: not the keyring, not the
    // preferences file, not the database.
    const QString data = flow->home().file(".local/share/norbrel");
    const QStringList watched = {data + "/preferences.json", data + "/wistrel/wistrel.duckdb",
                                 data + "/wistrel/wistrel.duckdb.wal"};
    const auto contents = [&watched] {
        QList<QByteArray> all;
        for (const QString& path : watched) {
            QFile f(path);
            all << (f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)"));
        }
        return all;
    };
    const QList<QByteArray> before = contents();
    for (const QString& path : watched.mid(0, 2)) EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    zenity.choose(file);
    ASSERT_TRUE(flow->focusOn("importVaultButton")) << flow->focused().toStdString();
    flow->keys({"space"});
    ASSERT_TRUE(logs("[UI] Dialog shown: vaultPasswordPrompt"));
    ASSERT_TRUE(typeInto("passwordField", QStringLiteral("wrong password")));
    flow->keys({"Return"});
    ASSERT_TRUE(logs("[Vault] Import refused: "));
    flow->shot("wrong_password");
    for (const auto& [key, value] : exported) EXPECT_EQ(stored(key), "changed-" + value) << key;
    const QList<QByteArray> after = contents();
    for (int i = 0; i < watched.size(); ++i) EXPECT_EQ(after[i], before[i]) << watched[i].toStdString();

    // The right one: the sections of the file, then the restore.
    ASSERT_TRUE(flow->focusOn("importVaultButton")) << flow->focused().toStdString();
    flow->keys({"space"});
    ASSERT_TRUE(logs("[UI] Dialog shown: vaultPasswordPrompt", 2));
    ASSERT_TRUE(typeInto("passwordField", password));
    flow->keys({"Return"});
    ASSERT_TRUE(logs("[UI] Dialog shown: vaultImportDialog"));
    flow->shot("import_dialog");
    ASSERT_TRUE(flow->waitUntil([&] { return flow->focused() == "restoreButton"; })) << flow->focused().toStdString();
    flow->keys({"Return"});
    ASSERT_TRUE(logs("[Vault] Restore done: "));
    for (const auto& [key, value] : exported) EXPECT_EQ(stored(key), value) << key;
    EXPECT_EQ(flow->stop(), 0);
}

} // namespace
