// The settings vault page and its three dialogs on the offscreen platform:
// the checks of the export dialog in their order, the sections a file offers,
// the password prompt, and the page's flows with a fake zenity answering the
// choosers: a vault written and read back, a wrong password that touches
// nothing, every cancel silent, a missing dialog program, and a file of the
// same name asked about before it is replaced.
#include "norbrel/screens/vault/settings_vault_screen.h"

#include "mcp_core/utils/json_read.h"
#include "norbrel/l10n/l.h"
#include "norbrel/screens/vault/vault_dialogs.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/screen_registry.h"
#include "norbrel/widgets/snack_bar.h"
#include "tests/norbrel/screens/data_sources/data_sources_fixtures.h"
#include "tests/support/fake_zenity.h"
#include "tests/support/screenshot.h"
#include "tests/support/temp_home.h"
#include "tests/support/ui_stall_meter.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using mcp_core::Json;
using norbrel::L;
using norbrel::SettingsVaultScreen;
using norbrel::VaultExportDialog;
using norbrel::VaultImportDialog;
using norbrel::VaultOptions;
using norbrel::VaultPasswordPrompt;
using test_support::await;

namespace {

const QStringList kAllSections{"configuration", "server_connections",  "scripts",
                               "tasks",         "playground_sessions", "skills"};

// ---- the dialogs ----

class Ui_VaultDialogs : public data_sources_test::DataSourcesFixture {};

TEST_F(Ui_VaultDialogs, ExportChecksNameThenLengthThenMatch) {
    const L& l = L::of();
    struct Case {
        const char* name;
        QString fileName, password, confirmation, expected;
    };
    const std::vector<Case> cases = {
        {"empty name beats a short password", "  ", "short", "other", l.vaultErrorFilename()},
        {"only the ending is no name", " .NBV ", "12345678", "12345678", l.vaultErrorFilename()},
        {"seven characters", "backup", "1234567", "1234567", l.vaultErrorLength()},
        {"length before match", "backup", "1234567", "x", l.vaultErrorLength()},
        {"mismatch", "backup", "12345678", "12345679", l.vaultErrorMismatch()},
        {"blanks count and are kept", "backup", " 123456 ", " 123456 ", QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VaultExportDialog::problem(c.fileName, c.password, c.confirmation, l), c.expected) << c.name;
    EXPECT_EQ(VaultExportDialog::baseName(" backup.NbV "), "backup");
    EXPECT_EQ(VaultExportDialog::baseName("backup.nbv.nbv"), "backup.nbv");
    EXPECT_EQ(VaultExportDialog::proposedName(*mcp_core::DateTime::fromFields(2026, 3, 3, 9, 5)),
              "norbrel_vault_20260303_0905");
}

TEST_F(Ui_VaultDialogs, ExportDialogStaysOpenOnAnErrorAndHandsOverWhatWasTyped) {
    window();
    std::optional<norbrel::VaultExportRequest> answer;
    bool answered = false;
    [](QWidget* context, std::optional<norbrel::VaultExportRequest>& out, bool& done) -> QCoro::Task<void> {
        auto asking = VaultExportDialog::ask(context);
        out = co_await asking;
        done = true;
    }(&window(), answer, answered);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<VaultExportDialog*>(topDialog()) != nullptr; }));
    auto* dialog = qobject_cast<VaultExportDialog*>(topDialog());
    // The proposal comes from the program's clock (the fixture's manual one).
    EXPECT_EQ(dialog->nameField()->text(), VaultExportDialog::proposedName(clock->now()));
    EXPECT_TRUE(waitUntil([&] { return dialog->passwordField()->hasFocus(); }));
    for (const QString& key : kAllSections) EXPECT_TRUE(dialog->sectionBox(key)->isChecked()) << key.toStdString();

    dialog->passwordField()->setText("1234567");
    dialog->confirmField()->setText("1234567");
    key(dialog->passwordField(), Qt::Key_Return);
    EXPECT_EQ(dialog->errorLabel()->text(), L::of().vaultErrorLength());
    EXPECT_FALSE(answered);

    dialog->nameField()->setText(" my vault.nbv ");
    dialog->passwordField()->setText("  with blanks  ");
    dialog->confirmField()->setText("  with blanks  ");
    dialog->sectionBox("tasks")->setChecked(false);
    click(dialog->exportButton());
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->fileName, "my vault");
    EXPECT_EQ(answer->password, "  with blanks  ");
    VaultOptions expected;
    expected.tasks = false;
    EXPECT_EQ(answer->options, expected);
}

TEST_F(Ui_VaultDialogs, TabWalksTheExportDialogInReadingOrder) {
    window().activateWindow();
    [](QWidget* context) -> QCoro::Task<void> {
        auto asking = VaultExportDialog::ask(context);
        co_await asking;
    }(&window());
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<VaultExportDialog*>(topDialog()) != nullptr; }));
    auto* dialog = qobject_cast<VaultExportDialog*>(topDialog());
    ASSERT_TRUE(waitUntil([&] { return dialog->passwordField()->hasFocus(); }));
    dialog->nameField()->setFocus();
    QStringList order;
    for (int i = 0; i < 12; ++i) {
        order << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(order, (QStringList{"fileNameField", "passwordField", "confirmField", "section_configuration",
                                  "section_server_connections", "section_scripts", "section_tasks",
                                  "section_playground_sessions", "section_skills", "cancelButton", "exportButton",
                                  "fileNameField"}));
    click(dialog->cancelButton());
}

TEST_F(Ui_VaultDialogs, ImportOffersOnlyTheSectionsOfTheFile) {
    struct Case {
        const char* name;
        Json payload;
        QStringList offered;
        bool note;
    };
    Json allButSkills = Json::object();
    allButSkills["_sections"] =
        Json::array({"configuration", "server_connections", "scripts", "tasks", "playground_sessions"});
    Json noTasks = Json::object();
    noTasks["_sections"] = Json::array({"configuration", "scripts"});
    const std::vector<Case> cases = {
        {"no list: configuration only", Json::object(), {"configuration"}, true},
        {"all but skills: no note", allButSkills, QStringList(kAllSections.mid(0, 5)), false},
        {"without tasks", noTasks, {"configuration", "scripts"}, true},
    };
    for (const Case& c : cases) {
        const QStringList sections = VaultImportDialog::sectionsOf(c.payload);
        EXPECT_EQ(sections, c.offered) << c.name;
        VaultImportDialog dialog("v.nbv", sections);
        for (const QString& key : kAllSections) {
            const bool offered = c.offered.contains(key);
            EXPECT_EQ(dialog.sectionBox(key)->isEnabled(), offered) << c.name << " " << key.toStdString();
            EXPECT_EQ(dialog.sectionBox(key)->isChecked(), offered) << c.name << " " << key.toStdString();
        }
        EXPECT_EQ(!dialog.greyedNote()->isHidden(), c.note) << c.name;
    }
}

TEST_F(Ui_VaultDialogs, PasswordPromptRefusesSevenCharactersAndKeepsBlanks) {
    window();
    std::optional<QString> answer;
    bool answered = false;
    [](QWidget* context, std::optional<QString>& out, bool& done) -> QCoro::Task<void> {
        auto asking = VaultPasswordPrompt::ask(context, "Title");
        out = co_await asking;
        done = true;
    }(&window(), answer, answered);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<VaultPasswordPrompt*>(topDialog()) != nullptr; }));
    auto* prompt = qobject_cast<VaultPasswordPrompt*>(topDialog());
    ASSERT_TRUE(waitUntil([&] { return prompt->passwordField()->hasFocus(); }));
    // Seven characters once the blanks were trimmed would be refused; untrimmed they are nine.
    prompt->passwordField()->setText("1234567");
    click(prompt->okButton());
    EXPECT_EQ(prompt->errorLabel()->text(), L::of().vaultErrorLength());
    EXPECT_FALSE(answered);
    prompt->passwordField()->setText(" 1234567 ");
    key(prompt->passwordField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    EXPECT_EQ(answer, QString(" 1234567 "));
}

TEST_F(Ui_VaultDialogs, EscCancelsAndAClickOutsideDoesNothing) {
    window();
    bool answered = false;
    std::optional<QString> answer = QString("not yet");
    [](QWidget* context, std::optional<QString>& out, bool& done) -> QCoro::Task<void> {
        auto asking = VaultPasswordPrompt::ask(context, "Title");
        out = co_await asking;
        done = true;
    }(&window(), answer, answered);
    ASSERT_TRUE(waitUntil([&] { return topDialog() != nullptr; }));
    topDialog()->dismissByBarrier();
    QCoreApplication::processEvents();
    EXPECT_FALSE(answered);
    auto* prompt = qobject_cast<VaultPasswordPrompt*>(topDialog());
    prompt->passwordField()->setText("12345678");
    key(prompt->passwordField(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    EXPECT_FALSE(answer.has_value());
}

// ---- the page ----

class Ui_VaultScreen : public data_sources_test::DataSourcesFixture {
protected:
    void SetUp() override {
        DataSourcesFixture::SetUp();
        path.emplace("PATH", zenity.folder() + ":/usr/bin:/bin");
        desktop.emplace("XDG_CURRENT_DESKTOP", std::nullopt);
        norbrel::SettingsVaultScreen::registerScreen(norbrel::ScreenRegistry::instance());
        page = new SettingsVaultScreen(nullptr, &window());
        page->resize(window().size());
        page->show();
    }
    void TearDown() override {
        delete page.data();
        desktop.reset();
        path.reset();
        DataSourcesFixture::TearDown();
    }

    QString snack() { return norbrel::SnackBar::of(&window()).currentText(); }
    template <class T>
    T* waitForDialog() {
        T* found = nullptr;
        EXPECT_TRUE(waitUntil([&] { return (found = qobject_cast<T*>(topDialog())) != nullptr; }));
        return found;
    }
    bool idle() {
        return !page->isExporting() && !page->isImporting() && page->exportButton()->isEnabled() &&
               page->importButton()->isEnabled();
    }

    void storeSsh(const QString& host) { await(service().saveSsh(host, 22, "admin", "sk-test-CANARY-7731", "")); }

    // Runs the export through its dialogs; the snack text at the end.
    QString exportVault(const QString& name, const QString& password) {
        zenity.choose(folder.path());
        EXPECT_TRUE(page->startExport());
        auto* dialog = waitForDialog<VaultExportDialog>();
        if (!dialog) return {};
        dialog->nameField()->setText(name);
        dialog->passwordField()->setText(password);
        dialog->confirmField()->setText(password);
        click(dialog->exportButton());
        EXPECT_TRUE(waitUntil([&] { return idle() && !snack().isEmpty(); }));
        return snack();
    }
    // Runs the import up to the password; the dialog that follows, if any.
    void importUpToPassword(const QString& file, const QString& password) {
        zenity.choose(file);
        EXPECT_TRUE(page->startImport());
        auto* prompt = waitForDialog<VaultPasswordPrompt>();
        if (!prompt) return;
        prompt->passwordField()->setText(password);
        click(prompt->okButton());
    }

    test_support::FakeZenity zenity;
    std::optional<test_support::ScopedEnv> path, desktop;
    QTemporaryDir folder;
    QPointer<SettingsVaultScreen> page;
};

TEST_F(Ui_VaultScreen, IsRegisteredAndShowsItsTwoActions) {
    QWidget* made = norbrel::ScreenRegistry::instance().create(
        QString::fromLatin1(norbrel::screens::kSettingsVaultScreen), {}, &window());
    ASSERT_NE(qobject_cast<SettingsVaultScreen*>(made), nullptr);
    delete made;
    EXPECT_EQ(page->exportButton()->text(), L::of().vaultExportButton());
    EXPECT_EQ(page->importButton()->text(), L::of().vaultImportButton());
    EXPECT_FALSE(test_support::Screenshot::save(page, "page_de", QSize(900, 1000)).isEmpty());
    setLanguage("en");
    setTheme("material", true);
    EXPECT_EQ(page->exportButton()->text(), "Choose Folder & Export");
    EXPECT_FALSE(test_support::Screenshot::save(page, "page_en_dark", QSize(900, 1000)).isEmpty());
}

TEST_F(Ui_VaultScreen, ExportThenAWrongPasswordTouchesNothingAndTheRightOneRestores) {
    storeSsh("10.0.0.5");
    const QString password = "  two words  ";
    EXPECT_EQ(exportVault("backup.nbv", password), L::of().vaultSaved().arg("backup.nbv"));
    const QString file = folder.filePath("backup.nbv");
    ASSERT_TRUE(QFile::exists(file));
    EXPECT_FALSE(QFile::exists(folder.filePath("backup.nbv.nbv")));

    QProcess python;
    python.start("python3",
                 {QString(NORBREL_SOURCE_DIR "/tests/fixtures/vault/nbv_tool.py"), "decrypt", file, password});
    ASSERT_TRUE(python.waitForFinished(60000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const Json decrypted = Json::parse(python.readAllStandardOutput().toStdString());
    EXPECT_EQ(decrypted["_magic"], "norbrel_settings_v1");

    storeSsh("192.168.1.99");
    const auto keyringBefore = await(keyring->readAll());
    norbrel::SnackBar::of(&window()).dismiss();
    importUpToPassword(file, "wrong password");
    ASSERT_TRUE(waitUntil([&] { return idle() && !snack().isEmpty(); }));
    EXPECT_EQ(norbrel::SnackBar::of(&window()).currentKind(), norbrel::SnackKind::error);
    EXPECT_FALSE(snack().startsWith(L::of().vaultImportFailed())) << snack().toStdString();
    EXPECT_EQ(topDialog(), nullptr);
    EXPECT_EQ(service().sshHost(), "192.168.1.99");
    EXPECT_EQ(await(keyring->readAll()), keyringBefore);

    norbrel::SnackBar::of(&window()).dismiss();
    importUpToPassword(file, password);
    auto* choose = waitForDialog<VaultImportDialog>();
    ASSERT_NE(choose, nullptr);
    click(choose->restoreButton());
    ASSERT_TRUE(waitUntil([&] { return idle() && !snack().isEmpty(); }));
    EXPECT_EQ(snack(), L::of().vaultRestored().arg("backup.nbv"));
    EXPECT_EQ(service().sshHost(), "10.0.0.5");
}

TEST_F(Ui_VaultScreen, EveryCancelEndsTheFlowSilently) {
    storeSsh("10.0.0.5");
    const auto keyringBefore = await(keyring->readAll());
    // The folder chooser.
    zenity.cancel();
    ASSERT_TRUE(page->startExport());
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    // The export dialog.
    zenity.choose(folder.path());
    ASSERT_TRUE(page->startExport());
    click(waitForDialog<VaultExportDialog>()->cancelButton());
    ASSERT_TRUE(waitUntil([&] { return idle() && topDialog() == nullptr; }));
    EXPECT_TRUE(QDir(folder.path()).isEmpty());

    ASSERT_FALSE(exportVault("v", "12345678").isEmpty());
    norbrel::SnackBar::of(&window()).dismiss();
    storeSsh("192.168.1.99");
    // The file chooser.
    zenity.cancel();
    ASSERT_TRUE(page->startImport());
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    // The password prompt.
    zenity.choose(folder.filePath("v.nbv"));
    ASSERT_TRUE(page->startImport());
    click(waitForDialog<VaultPasswordPrompt>()->cancelButton());
    ASSERT_TRUE(waitUntil([&] { return idle() && topDialog() == nullptr; }));
    // The import dialog.
    importUpToPassword(folder.filePath("v.nbv"), "12345678");
    click(waitForDialog<VaultImportDialog>()->cancelButton());
    ASSERT_TRUE(waitUntil([&] { return idle() && topDialog() == nullptr; }));

    QCoreApplication::processEvents();
    EXPECT_TRUE(snack().isEmpty()) << snack().toStdString();
    EXPECT_EQ(service().sshHost(), "192.168.1.99");
}

TEST_F(Ui_VaultScreen, ASameNamedFileIsReplacedOnlyAfterTheQuestion) {
    const QString file = folder.filePath("v.nbv");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("earlier backup");
    }
    zenity.choose(folder.path());
    ASSERT_TRUE(page->startExport());
    auto* dialog = waitForDialog<VaultExportDialog>();
    dialog->nameField()->setText("v");
    dialog->passwordField()->setText("12345678");
    dialog->confirmField()->setText("12345678");
    click(dialog->exportButton());
    auto* question = waitForDialog<norbrel::ConfirmDialog>();
    ASSERT_NE(question, nullptr);
    click(question->cancelButton());
    ASSERT_TRUE(waitUntil([&] { return idle() && topDialog() == nullptr; }));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "earlier backup");
    f.close();

    ASSERT_TRUE(page->startExport());
    dialog = waitForDialog<VaultExportDialog>();
    dialog->nameField()->setText("v");
    dialog->passwordField()->setText("12345678");
    dialog->confirmField()->setText("12345678");
    click(dialog->exportButton());
    click(waitForDialog<norbrel::ConfirmDialog>()->confirmButton());
    ASSERT_TRUE(waitUntil([&] { return idle() && !snack().isEmpty(); }));
    EXPECT_EQ(snack(), L::of().vaultSaved().arg("v.nbv"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().startsWith("NBVLT2"));
}

TEST_F(Ui_VaultScreen, WithoutADialogProgramTheInstallHintShowsWithoutAPrefix) {
    QTemporaryDir empty;
    test_support::ScopedEnv bare("PATH", empty.path());
    ASSERT_TRUE(page->startImport());
    ASSERT_TRUE(waitUntil([&] { return idle() && !snack().isEmpty(); }));
    EXPECT_EQ(snack(), "File dialog not available. Please install zenity:\n  sudo apt install zenity");
    norbrel::SnackBar::of(&window()).dismiss();
    ASSERT_TRUE(page->startExport());
    ASSERT_TRUE(waitUntil([&] { return idle() && !snack().isEmpty(); }));
    EXPECT_FALSE(snack().contains("Exception: "));
}

TEST_F(Ui_VaultScreen, TheWindowKeepsDrawingWhileAVaultIsDecryptedAndRestored) {
    storeSsh("10.0.0.5");
    test_support::UiStallMeter exporting;
    exporting.start();
    ASSERT_FALSE(exportVault("v", "12345678").isEmpty());
    exporting.stop();
    EXPECT_LT(exporting.longestStall(), std::chrono::milliseconds(100));
    norbrel::SnackBar::of(&window()).dismiss();
    test_support::UiStallMeter decrypting;
    decrypting.start();
    importUpToPassword(folder.filePath("v.nbv"), "12345678");
    auto* choose = waitForDialog<VaultImportDialog>();
    decrypting.stop();
    EXPECT_LT(decrypting.longestStall(), std::chrono::milliseconds(100));
    test_support::UiStallMeter restoring;
    restoring.start();
    click(choose->restoreButton());
    ASSERT_TRUE(waitUntil([&] { return idle() && !snack().isEmpty(); }));
    restoring.stop();
    EXPECT_LT(restoring.longestStall(), std::chrono::milliseconds(100));
}

} // namespace
