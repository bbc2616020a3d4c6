// The settings vault in the built program on a real X server, by keyboard:
// from the first start's settings page, a model and its key set in the LLM
// settings dialog, a vault exported with a password holding blanks (read back
// by the independent reader), the SSH host changed on the data sources page
// and the key changed in the LLM settings dialog, a wrong password that
// leaves every stored value (keyring, preferences, database) as it is, and the
// right one, after which the data sources page shows the exported host again
// and the key is back. A fake zenity answers the choosers.
#include "norbrel/app/foreground_heartbeat.h"
#include "norbrel/platform/secure_storage.h"
#include "tests/support/coro.h"
#include "tests/support/desktop_flow.h"
#include "tests/support/fake_zenity.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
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
        if (!flow->available()) GTEST_FAIL() << flow->error().toStdString();
        flow->environment().insert("PATH", zenity.folder() + ":" + flow->environment().value("PATH"));
        flow->environment().remove("XDG_CURRENT_DESKTOP");
        keyring = norbrel::SecureStorage::instance();
    }
    void TearDown() override {
        if (flow && flow->isRunning()) flow->stop();
        // The program stored its settings in the shared test keyring; later tests start without them.
        if (keyring)
            for (const QString& key : await(keyring->readAll()).keys())
                if (key.startsWith(QLatin1String("ds_")) || key.startsWith(QLatin1String("llm")))
                    await(keyring->remove(key));
    }

    ::testing::AssertionResult logs(const QByteArray& line, int count = 1) {
        if (flow->waitForLog(line, count)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no \"" << line.toStdString() << "\" in:\n"
                                             << flow->log().right(6000).toStdString();
    }
    QString stored(const char* key) { return await(keyring->read(QString::fromLatin1(key))).value_or(QString()); }
    // One value of the program's preferences file (undefined while it has none).
    QJsonValue preference(const char* key) const {
        QFile f(flow->home().file(".local/share/norbrel/preferences.json"));
        if (!f.open(QIODevice::ReadOnly)) return QJsonValue(QJsonValue::Undefined);
        return QJsonDocument::fromJson(f.readAll()).object().value(QLatin1String(key));
    }
    // The days output files are kept, as the program's preferences file holds them (-1: none there).
    int retentionDays() const { return preference("app_pref_output_retention_days").toInt(-1); }
    bool storedBecomes(const char* key, const QString& value) {
        return flow->waitUntil([&] { return stored(key) == value; });
    }
    // Waits for the field a new dialog focuses, so the typing reaches the dialog.
    ::testing::AssertionResult typeInto(const QString& field, const QString& text) {
        if (!flow->waitUntil([&] { return flow->focused() == field; }))
            return ::testing::AssertionFailure() << "focus on " << flow->focused().toStdString();
        flow->type(text);
        return ::testing::AssertionSuccess();
    }
    // Opens the settings page's step `index` (0 the LLM settings, 1 the data
    // sources) by keyboard: every step's button has the same name, so they are
    // counted from the consent switch above the first.
    ::testing::AssertionResult openStep(int index) {
        if (!flow->focusOn("consentSwitch", "Tab", 150))
            return ::testing::AssertionFailure() << "focus on " << flow->focused().toStdString();
        for (int i = 0; i <= index; ++i) {
            if (i > 0) {
                const int moves = flow->countInLog("[UI] Focus: ");
                flow->keys({"Tab"});
                if (!flow->waitForLog("[UI] Focus: ", moves + 1))
                    return ::testing::AssertionFailure() << "the focus did not leave step " << i - 1;
            }
            if (!flow->focusOn("stepButton"))
                return ::testing::AssertionFailure() << "step " << i << ": focus on " << flow->focused().toStdString();
        }
        flow->keys({"Return"});
        return ::testing::AssertionSuccess();
    }
    // Back from a page to the settings page (Esc, or the page's own Save).
    ::testing::AssertionResult backOnSettings(const QStringList& keys) {
        const int shown = flow->countInLog("[UI] Page shown: startupWizardScreen");
        flow->keys(keys);
        return logs("[UI] Page shown: startupWizardScreen", shown + 1);
    }
    // Esc from the vault page: the focus is moved into the page first, since
    // Esc in the home's menu rail (where the focus goes back after a dialog)
    // folds the rail instead.
    ::testing::AssertionResult leaveVault() {
        if (!flow->focusOn("exportVaultButton"))
            return ::testing::AssertionFailure() << "focus on " << flow->focused().toStdString();
        return backOnSettings({"Escape"});
    }
    // The import by keyboard up to its dialog of sections: the button, the
    // password prompt (the `nth` of this start) and the password.
    ::testing::AssertionResult openImportDialog(const QString& password, int nth) {
        if (!flow->focusOn("importVaultButton"))
            return ::testing::AssertionFailure() << "focus on " << flow->focused().toStdString();
        flow->keys({"space"});
        if (auto shown = logs("[UI] Dialog shown: vaultPasswordPrompt", nth); !shown) return shown;
        if (auto typed = typeInto("passwordField", password); !typed) return typed;
        flow->keys({"Return"});
        return logs("[UI] Dialog shown: vaultImportDialog");
    }
    ::testing::AssertionResult openVault() {
        const int shown = flow->countInLog("[UI] Page shown: SettingsVaultScreen");
        if (!flow->focusOn("vaultButton", "Tab", 150))
            return ::testing::AssertionFailure() << "focus on " << flow->focused().toStdString();
        flow->keys({"Return"});
        return logs("[UI] Page shown: SettingsVaultScreen", shown + 1);
    }

    std::unique_ptr<DesktopFlow> flow;
    test_support::FakeZenity zenity;
    QTemporaryDir folder;
    std::shared_ptr<norbrel::SecureStorage> keyring;
};

TEST_F(Ui_VaultDesktop, ExportAWrongPasswordAndTheRestoreByKeyboard) {
    const QString host = QStringLiteral("10.0.0.5");
    const QString changedHost = QStringLiteral("192.168.1.99");
    const QString apiKey = QStringLiteral("sk-vault-7731");
    const QString changedKey = QStringLiteral("sk-changed-4410");
    // The e-mail fields go through the vault as well.
    const std::vector<std::pair<const char*, QString>> email = {{"ds_imap_host", "imap.example.org"},
                                                                {"ds_imap_username", "ann@example.org"},
                                                                {"ds_smtp_host", "smtp.example.org"}};
    for (const auto& [key, value] : email) await(keyring->write(QString::fromLatin1(key), value));
    await(keyring->write(QStringLiteral("ds_ssh_host"), host));
    await(keyring->write(QStringLiteral("ds_ssh_username"), QStringLiteral("admin")));
    const QString password = QStringLiteral("  two words  ");

    ASSERT_TRUE(flow->startAtFirstRunPage()) << flow->log().right(4000).toStdString();

    // A model and its key, in the LLM settings dialog.
    ASSERT_TRUE(openStep(0));
    ASSERT_TRUE(logs("[UI] Dialog shown: llmSettingsDialog"));
    ASSERT_TRUE(flow->focusOn("modelField")) << flow->focused().toStdString();
    flow->keys({"ctrl+a"});
    flow->type("qwen2.5");
    ASSERT_TRUE(flow->focusOn("apiKeyField")) << flow->focused().toStdString();
    flow->type(apiKey);
    ASSERT_TRUE(flow->focusOn("baseUrlField")) << flow->focused().toStdString();
    flow->keys({"ctrl+a"});
    flow->type("http://127.0.0.1:9/v1");
    flow->keys({"Return"});
    ASSERT_TRUE(logs("[UI] Dialog closed: llmSettingsDialog"));
    ASSERT_TRUE(storedBecomes("llm_api_key", apiKey)) << stored("llm_api_key").toStdString();

    ASSERT_TRUE(openVault());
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
    for (const QString& value : {host, apiKey, email[0].second, email[1].second, email[2].second})
        EXPECT_TRUE(decrypted.contains(value.toUtf8())) << value.toStdString();

    // What a restore must bring back, changed where a user changes it: the
    // host on the data sources page, saved with its Save button ...
    ASSERT_TRUE(leaveVault());
    ASSERT_TRUE(openStep(1));
    ASSERT_TRUE(logs("[UI] Page shown: DataSourcesSettingsScreen"));
    ASSERT_TRUE(flow->focusOn("sshHost", "Tab", 150)) << flow->focused().toStdString();
    flow->keys({"ctrl+a"});
    flow->type(changedHost);
    ASSERT_TRUE(flow->focusOn("saveButton", "Tab", 150)) << flow->focused().toStdString();
    ASSERT_TRUE(backOnSettings({"space"}));
    EXPECT_EQ(stored("ds_ssh_host"), changedHost);
    // ... and the key in the active profile of the LLM settings dialog.
    ASSERT_TRUE(openStep(0));
    ASSERT_TRUE(logs("[UI] Dialog shown: llmSettingsDialog", 2));
    ASSERT_TRUE(flow->focusOn("editButton")) << flow->focused().toStdString();
    flow->keys({"Return"});
    ASSERT_TRUE(flow->focusOn("apiKeyField")) << flow->focused().toStdString();
    flow->type(changedKey);
    flow->keys({"Return"});
    // Saved, the dialog is back at its list of profiles; Esc there closes it.
    ASSERT_TRUE(flow->waitUntil([&] { return flow->focused() == "addLlmButton"; })) << flow->focused().toStdString();
    ASSERT_TRUE(storedBecomes("llm_api_key", changedKey)) << stored("llm_api_key").toStdString();
    flow->keys({"Escape"});
    ASSERT_TRUE(logs("[UI] Dialog closed: llmSettingsDialog", 2));
    // ... and the days output files are kept, exported as 3, one more with the general card's "+".
    ASSERT_TRUE(retentionDays() == 3 || retentionDays() == -1)
        << retentionDays() << " (-1: the default, 3, not stored yet)";
    ASSERT_TRUE(flow->focusOn("plusButton", "Tab", 150)) << flow->focused().toStdString();
    flow->keys({"space"});
    ASSERT_TRUE(flow->waitUntil([&] { return retentionDays() == 4; })) << retentionDays();
    // The card shows the days once they are stored; a focus move the log reports comes after that repaint.
    ASSERT_TRUE(flow->focusOn("minusButton", "shift+Tab")) << flow->focused().toStdString();
    flow->shot("retention_changed");

    // A wrong password: refused with the vault's own message, nothing
    // written: not the keyring, not the preferences file, not the database.
    ASSERT_TRUE(openVault());
    const QString data = flow->home().file(".local/share/norbrel");
    const QStringList watched = {data + "/preferences.json", data + "/wistrel/wistrel.duckdb",
                                 data + "/wistrel/wistrel.duckdb.wal"};
    // The foreground heartbeat writes its time into the preferences every
    // 30 s, whatever the vault does; it is the one key left out.
    const auto contents = [&watched] {
        QList<QByteArray> all;
        for (const QString& path : watched) {
            QFile f(path);
            QByteArray bytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
            const QJsonDocument json = QJsonDocument::fromJson(bytes);
            if (path.endsWith("/preferences.json") && json.isObject()) {
                QJsonObject prefs = json.object();
                prefs.remove(QLatin1String(norbrel::ForegroundHeartbeat::kKey));
                bytes = QJsonDocument(prefs).toJson();
            }
            all << bytes;
        }
        return all;
    };
    const auto keyringBefore = await(keyring->readAll());
    const QList<QByteArray> before = contents();
    for (const QString& path : watched.mid(0, 2)) EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    zenity.choose(file);
    ASSERT_TRUE(flow->focusOn("importVaultButton")) << flow->focused().toStdString();
    flow->keys({"space"});
    ASSERT_TRUE(logs("[UI] Dialog shown: vaultPasswordPrompt"));
    ASSERT_TRUE(typeInto("passwordField", QStringLiteral("wrong password")));
    flow->keys({"Return"});
    ASSERT_TRUE(logs("[Vault] Import refused: Wrong password or corrupted vault file."));
    flow->shot("wrong_password");
    EXPECT_EQ(await(keyring->readAll()), keyringBefore);
    EXPECT_EQ(stored("ds_ssh_host"), changedHost);
    EXPECT_EQ(stored("llm_api_key"), changedKey);
    const QList<QByteArray> after = contents();
    for (int i = 0; i < watched.size(); ++i) EXPECT_EQ(after[i], before[i]) << watched[i].toStdString();

    // The right one: the sections of the file, then the restore.
    ASSERT_TRUE(openImportDialog(password, 2));
    flow->shot("import_dialog");
    ASSERT_TRUE(flow->waitUntil([&] { return flow->focused() == "restoreButton"; })) << flow->focused().toStdString();
    flow->keys({"Return"});
    ASSERT_TRUE(logs("[Vault] Restore done: "));
    flow->shot("restored");
    EXPECT_EQ(stored("llm_api_key"), apiKey);
    for (const auto& [key, value] : await(keyring->readAll()).asKeyValueRange())
        EXPECT_FALSE(value.contains(changedKey)) << key.toStdString();
    for (const auto& [key, value] : email) EXPECT_EQ(stored(key), value) << key;
    EXPECT_EQ(retentionDays(), 3) << "the exported days are back";

    // The data sources page shows the exported host again, read off its field.
    ASSERT_TRUE(leaveVault());
    ASSERT_TRUE(openStep(1));
    ASSERT_TRUE(logs("[UI] Page shown: DataSourcesSettingsScreen", 2));
    ASSERT_TRUE(flow->focusOn("sshHost", "Tab", 150)) << flow->focused().toStdString();
    EXPECT_EQ(flow->copyFocusedText(), host);
    flow->shot("restored_host");
    EXPECT_EQ(stored("ds_ssh_host"), host);
    // And the general card shows them, beside its "+".
    ASSERT_TRUE(backOnSettings({"Escape"}));
    ASSERT_TRUE(flow->focusOn("plusButton", "Tab", 150)) << flow->focused().toStdString();
    flow->shot("restored_retention");
    // The card counts on from the days it holds: its "−" from 3 stores 2, from a stale 4 it would store 3.
    ASSERT_TRUE(flow->focusOn("minusButton", "shift+Tab")) << flow->focused().toStdString();
    flow->keys({"space"});
    EXPECT_TRUE(flow->waitUntil([&] { return retentionDays() == 2; })) << retentionDays();
    EXPECT_EQ(flow->stop(), 0);
}

TEST_F(Ui_VaultDesktop, EveryCancelByKeyboardChangesAndShowsNothing) {
    await(keyring->write(QStringLiteral("ds_ssh_host"), QStringLiteral("10.0.0.5")));
    // A vault to pick, written by the independent writer.
    const QString file = folder.filePath("kept.nbv");
    const QString password = QStringLiteral("12345678");
    QProcess python;
    python.start("python3",
                 {QString(NORBREL_SOURCE_DIR "/tests/fixtures/vault/nbv_tool.py"), "encrypt", file, password});
    python.write(R"({"_magic":"norbrel_settings_v1","_sections":["configuration","scripts"]})");
    python.closeWriteChannel();
    ASSERT_TRUE(python.waitForFinished(60000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();

    ASSERT_TRUE(flow->startAtFirstRunPage()) << flow->log().right(4000).toStdString();
    ASSERT_TRUE(openVault());
    const auto keyringBefore = await(keyring->readAll());
    const int dialogsBefore = flow->countInLog("[UI] Dialog shown: ");

    // A chooser cancelled: the fake notes the call, so the program has had its answer.
    int chooserCalls = 0;
    const auto cancelChooser = [&](const char* button) {
        const QString called = folder.filePath(QStringLiteral("called_%1").arg(++chooserCalls));
        zenity.answer("touch '" + called.toUtf8() + "'; exit 1");
        if (!flow->focusOn(QString::fromLatin1(button))) return false;
        flow->keys({"space"});
        return flow->waitUntil([&] { return QFile::exists(called); });
    };
    // A dialog cancelled with Esc, which closes it as its Cancel does.
    const auto cancelDialog = [&](const QByteArray& dialog, int nth) {
        if (!flow->waitForLog("[UI] Dialog shown: " + dialog, nth)) return false;
        flow->keys({"Escape"});
        return flow->waitForLog("[UI] Dialog closed: " + dialog, nth);
    };

    // 1. The folder chooser.
    ASSERT_TRUE(cancelChooser("exportVaultButton")) << flow->focused().toStdString();
    // 2. The export dialog.
    zenity.choose(folder.path());
    ASSERT_TRUE(flow->focusOn("exportVaultButton")) << flow->focused().toStdString();
    flow->keys({"space"});
    ASSERT_TRUE(cancelDialog("vaultExportDialog", 1));
    // 3. The file chooser.
    ASSERT_TRUE(cancelChooser("importVaultButton")) << flow->focused().toStdString();
    // 4. The password prompt.
    zenity.choose(file);
    ASSERT_TRUE(flow->focusOn("importVaultButton")) << flow->focused().toStdString();
    flow->keys({"space"});
    ASSERT_TRUE(cancelDialog("vaultPasswordPrompt", 1));
    // 5. The import dialog, after the right password.
    ASSERT_TRUE(openImportDialog(password, 2));
    flow->shot("import_dialog_of_two_sections");
    ASSERT_TRUE(cancelDialog("vaultImportDialog", 1));
    // The program is past every step: one more dialog opens and closes after them.
    zenity.choose(folder.path());
    ASSERT_TRUE(flow->focusOn("exportVaultButton")) << flow->focused().toStdString();
    flow->keys({"space"});
    ASSERT_TRUE(cancelDialog("vaultExportDialog", 2));
    flow->shot("after_every_cancel");

    // Nothing shown but the dialogs cancelled, no outcome of the vault, nothing written.
    EXPECT_EQ(flow->countInLog("[UI] Dialog shown: ") - dialogsBefore, 5) << flow->log().right(4000).toStdString();
    EXPECT_EQ(flow->countInLog("[Vault] "), 0) << flow->log().right(4000).toStdString();
    EXPECT_EQ(await(keyring->readAll()), keyringBefore);
    QStringList left = QDir(folder.path()).entryList({"*.nbv"}, QDir::Files);
    EXPECT_EQ(left, QStringList{"kept.nbv"});
    EXPECT_EQ(flow->stop(), 0);
}

// As a new user would, in German: the three general settings of the settings
// page that a vault used to drop ("Dateien behalten (Tage)",
// "Hintergrund-Prüfintervall", "Bildgröße automatisch reduzieren") changed,
// exported, changed again, and the vault restored: all three come back.
TEST_F(Ui_VaultDesktop, TheGeneralSettingsComeBackFromTheVaultInGerman) {
    const QString password = QStringLiteral("tresor-passwort");
    const auto interval = [&] { return preference("app_pref_background_check_interval").toInt(-1); };
    const auto reduces = [&] { return preference("app_pref_auto_reduce_image_size").toBool(true); };
    ASSERT_TRUE(flow->startAtFirstRunPage()) << flow->log().right(4000).toStdString();

    // One more day (3 -> 4), the first interval chip (5 min), image reduction off.
    ASSERT_TRUE(flow->focusOn("plusButton", "Tab", 150)) << flow->focused().toStdString();
    flow->keys({"space"});
    ASSERT_TRUE(flow->waitUntil([&] { return retentionDays() == 4; })) << retentionDays();
    flow->keys({"Tab", "space"});
    ASSERT_TRUE(flow->waitUntil([&] { return interval() == 5; })) << interval();
    ASSERT_TRUE(flow->focusOn("reduceSwitch")) << flow->focused().toStdString();
    flow->keys({"space"});
    ASSERT_TRUE(flow->waitUntil([&] { return !reduces(); }));
    flow->shot("general_settings_before_export");

    ASSERT_TRUE(openVault());
    zenity.choose(folder.path());
    ASSERT_TRUE(flow->focusOn("exportVaultButton")) << flow->focused().toStdString();
    flow->keys({"space"});
    ASSERT_TRUE(logs("[UI] Dialog shown: vaultExportDialog"));
    ASSERT_TRUE(typeInto("passwordField", password));
    flow->keys({"Tab"});
    ASSERT_TRUE(typeInto("confirmField", password));
    flow->keys({"Return"});
    ASSERT_TRUE(logs("[Vault] Export done: "));
    const QStringList written = QDir(folder.path()).entryList({"*.nbv"}, QDir::Files);
    ASSERT_EQ(written.size(), 1) << written.join(", ").toStdString();

    // Changed again: 4 -> 5 days, the last chip (15 min), reduction on.
    ASSERT_TRUE(leaveVault());
    ASSERT_TRUE(flow->focusOn("plusButton", "Tab", 150)) << flow->focused().toStdString();
    flow->keys({"space"});
    ASSERT_TRUE(flow->waitUntil([&] { return retentionDays() == 5; })) << retentionDays();
    // Tab reaches the chosen chip of the group; the arrows choose the others.
    flow->keys({"Tab", "Right", "Right"});
    ASSERT_TRUE(flow->waitUntil([&] { return interval() == 15; })) << interval();
    ASSERT_TRUE(flow->focusOn("reduceSwitch")) << flow->focused().toStdString();
    flow->keys({"space"});
    ASSERT_TRUE(flow->waitUntil([&] { return reduces(); }));
    flow->shot("general_settings_changed_again");

    ASSERT_TRUE(openVault());
    zenity.choose(folder.filePath(written[0]));
    ASSERT_TRUE(openImportDialog(password, 1));
    ASSERT_TRUE(flow->waitUntil([&] { return flow->focused() == "restoreButton"; })) << flow->focused().toStdString();
    flow->keys({"Return"});
    ASSERT_TRUE(logs("[Vault] Restore done: "));
    flow->shot("restored_de");
    EXPECT_EQ(retentionDays(), 4);
    EXPECT_EQ(interval(), 5);
    EXPECT_FALSE(reduces());

    // The settings page shows them again.
    ASSERT_TRUE(leaveVault());
    ASSERT_TRUE(flow->focusOn("reduceSwitch", "Tab", 150)) << flow->focused().toStdString();
    flow->shot("general_settings_restored");
    EXPECT_EQ(flow->stop(), 0);
}

} // namespace
