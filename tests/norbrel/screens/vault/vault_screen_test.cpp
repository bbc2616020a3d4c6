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
#include "norbrel/platform/preferences_store.h"
#include "norbrel/providers/app_scope.h"
#include "tests/norbrel/screens/data_sources/data_sources_fixtures.h"
#include "tests/support/fake_task_server.h"
#include "tests/support/fake_zenity.h"
#include "tests/support/screenshot.h"
#include "tests/support/temp_home.h"
#include "tests/support/ui_stall_meter.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <vector>

using mcp_core::Json;
using norbrel::L;
using norbrel::SettingsVaultScreen;
using norbrel::VaultExportDialog;
using norbrel::VaultImportDialog;
using norbrel::VaultOptions;
using norbrel::VaultPasswordPrompt;
using test_support::await;

namespace {

// Checks the vault in three layers: the dialogs alone, the page with its choosers answered by a
// fake zenity, and the page working against a fake task server. A dialog test starts ask() in a
// small coroutine that stores the answer and sets a flag, then types and clicks while the event
// loop runs. A page test sets the chooser's answer before it starts a flow, handles the dialogs on
// top one by one, and waits until the page is idle. The window's single snack bar carries the
// outcome, so it is dismissed between flows.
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
    // Rows with more than one fault fix which error is reported. The first has a blank name, five
    // characters and a different confirmation, and must give the name error; "1234567" against "x"
    // must give the length error and not the mismatch.
    const std::vector<Case> cases = {
        {"empty name beats a short password", "  ", "short", "other", l.vaultErrorFilename()},
        {"only the ending is no name", " .NBV ", "12345678", "12345678", l.vaultErrorFilename()},
        // A typed name is one piece of a path, never a way out of the chosen folder.
        {"a step up", "../x", "12345678", "12345678", l.vaultErrorFilenamePiece()},
        {"a folder", "sub/x", "12345678", "12345678", l.vaultErrorFilenamePiece()},
        {"a backslash", "sub\\x", "12345678", "12345678", l.vaultErrorFilenamePiece()},
        {"only the step up", "..", "12345678", "12345678", l.vaultErrorFilenamePiece()},
        {"dots inside a name are a name", "backup..old", "12345678", "12345678", QString()},
        {"seven characters", "backup", "1234567", "1234567", l.vaultErrorLength()},
        {"length before match", "backup", "1234567", "x", l.vaultErrorLength()},
        {"mismatch", "backup", "12345678", "12345679", l.vaultErrorMismatch()},
        {"blanks count and are kept", "backup", " 123456 ", " 123456 ", QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VaultExportDialog::problem(c.fileName, c.password, c.confirmation, l), c.expected) << c.name;
    // Blanks are trimmed before the ending is taken off, and the ending matches in any case: "
    // backup.NbV " becomes "backup.NbV" and then "backup".
    EXPECT_EQ(VaultExportDialog::baseName(" backup.NbV "), "backup");
    // Only one ending is removed, so a name that carries it twice keeps the inner one.
    EXPECT_EQ(VaultExportDialog::baseName("backup.nbv.nbv"), "backup.nbv");
    // Each part is padded with zeros, so 3 March 2026 at 9:05 gives 20260303_0905, and names of
    // this form sort by time.
    EXPECT_EQ(VaultExportDialog::proposedName(*mcp_core::DateTime::fromFields(2026, 3, 3, 9, 5)),
              "norbrel_vault_20260303_0905");
}

TEST_F(Ui_VaultDialogs, ExportDialogStaysOpenOnAnErrorAndHandsOverWhatWasTyped) {
    window();
    std::optional<norbrel::VaultExportRequest> answer;
    bool answered = false;
    // The lambda captures nothing and takes all it needs as parameters. Parameters are kept in the
    // coroutine's frame, while captures would belong to the temporary lambda object, which is gone
    // before the dialog is answered.
    [](QWidget* context, std::optional<norbrel::VaultExportRequest>& out, bool& done) -> QCoro::Task<void> {
        auto asking = VaultExportDialog::ask(context);
        out = co_await asking;
        // The flag is needed besides the optional, because an empty optional means both "not
        // answered yet" and "cancelled".
        done = true;
    }(&window(), answer, answered);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<VaultExportDialog*>(topDialog()) != nullptr; }));
    auto* dialog = qobject_cast<VaultExportDialog*>(topDialog());
    // The proposal comes from the program's clock (the fixture's manual one).
    EXPECT_EQ(dialog->nameField()->text(), VaultExportDialog::proposedName(clock->now()));
    // The name is already filled in, so the typing starts at the password.
    EXPECT_TRUE(waitUntil([&] { return dialog->passwordField()->hasFocus(); }));
    for (const QString& key : kAllSections) EXPECT_TRUE(dialog->sectionBox(key)->isChecked()) << key.toStdString();

    // Both fields agree, so the length is the only fault left. Return has to submit like the
    // button, show the error and leave the coroutine waiting.
    dialog->passwordField()->setText("1234567");
    dialog->confirmField()->setText("1234567");
    key(dialog->passwordField(), Qt::Key_Return);
    EXPECT_EQ(dialog->errorLabel()->text(), L::of().vaultErrorLength());
    EXPECT_FALSE(answered);

    // The name is cleaned to "my vault", without blanks and ending, while the password has to come
    // through with its blanks.
    dialog->nameField()->setText(" my vault.nbv ");
    dialog->passwordField()->setText("  with blanks  ");
    dialog->confirmField()->setText("  with blanks  ");
    dialog->sectionBox("tasks")->setChecked(false);
    click(dialog->exportButton());
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->fileName, "my vault");
    EXPECT_EQ(answer->password, "  with blanks  ");
    // The comparison covers the whole set of options, so it also shows that each box left alone
    // stays switched on.
    VaultOptions expected;
    expected.tasks = false;
    EXPECT_EQ(answer->options, expected);
}

TEST_F(Ui_VaultDialogs, TabWalksEachDialogInReadingOrder) {
    // Each dialog opened as the page opens it; the focus it starts on, then
    // one full round of Tab from the first field. A section the file lacks is
    // greyed and has no stop.
    struct Case {
        const char* name;
        std::function<void(QWidget*)> open;
        // "first" is the widget with the focus when the dialog opens. "order" begins and ends with
        // the same name, so a round that does not close is noticed.
        QString first;
        QStringList order;
    };
    const std::vector<Case> cases = {
        {"export",
         [](QWidget* context) {
             [](QWidget* c) -> QCoro::Task<void> {
                 auto asking = VaultExportDialog::ask(c);
                 co_await asking;
             }(context);
         },
         "passwordField",
         {"fileNameField", "passwordField", "confirmField", "section_configuration", "section_server_connections",
          "section_scripts", "section_tasks", "section_playground_sessions", "section_skills", "cancelButton",
          "exportButton", "fileNameField"}},
        {"import of a file without tasks and skills",
         [](QWidget* context) {
             [](QWidget* c) -> QCoro::Task<void> {
                 // Tasks and skills are left out here, and their boxes are therefore missing from
                 // the expected order below.
                 auto asking = VaultImportDialog::ask(
                     c, "v.nbv", {"configuration", "server_connections", "scripts", "playground_sessions"});
                 co_await asking;
             }(context);
         },
         "restoreButton",
         {"section_configuration", "section_server_connections", "section_scripts", "section_playground_sessions",
          "cancelButton", "restoreButton", "section_configuration"}},
        {"password prompt",
         [](QWidget* context) {
             [](QWidget* c) -> QCoro::Task<void> {
                 auto asking = VaultPasswordPrompt::ask(c, "Title");
                 co_await asking;
             }(context);
         },
         "passwordField",
         {"passwordField", "cancelButton", "okButton", "passwordField"}},
    };
    // Qt reports a focus widget only while a window of the application is active.
    window().activateWindow();
    for (const Case& c : cases) {
        c.open(&window());
        ASSERT_TRUE(waitUntil([&] { return topDialog() != nullptr; })) << c.name;
        norbrel::AdaptiveDialogFrame* dialog = topDialog();
        // The focus is set some time after the dialog appears, so it is waited for and not read at
        // once.
        ASSERT_TRUE(waitUntil([&] {
            return QApplication::focusWidget() && QApplication::focusWidget()->objectName() == c.first;
        })) << c.name
            << ": " << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
        // The round begins at the first field in reading order, which is not the opening focus in
        // the export and import dialogs.
        dialog->findChild<QWidget*>(c.order.first())->setFocus();
        QStringList order;
        // The name is noted before each Tab. For the password prompt, four entries cover its three
        // stops and the return to the first.
        for (qsizetype i = 0; i < c.order.size(); ++i) {
            order << QApplication::focusWidget()->objectName();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        EXPECT_EQ(order, c.order) << c.name;
        // Cancel also ends the coroutine that still waits in ask(), so the next case starts with
        // no dialog on top.
        click(dialog->findChild<QPushButton*>("cancelButton"));
        ASSERT_TRUE(waitUntil([&] { return topDialog() == nullptr; })) << c.name;
    }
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
    // A file that names no sections offers the configuration alone. The second row lacks only the
    // skills: their box is greyed, yet the note stays away. A file that lacks the tasks as well
    // does show it.
    const std::vector<Case> cases = {
        {"no list: configuration only", Json::object(), {"configuration"}, true},
        {"all but skills: no note", allButSkills, QStringList(kAllSections.mid(0, 5)), false},
        {"without tasks", noTasks, {"configuration", "scripts"}, true},
    };
    for (const Case& c : cases) {
        const QStringList sections = VaultImportDialog::sectionsOf(c.payload);
        EXPECT_EQ(sections, c.offered) << c.name;
        // The dialog is built directly and never shown, as only the state of its boxes matters.
        VaultImportDialog dialog("v.nbv", sections);
        for (const QString& key : kAllSections) {
            const bool offered = c.offered.contains(key);
            // Enabled and ticked go together: a section that the file lacks is neither selectable
            // nor left ticked.
            EXPECT_EQ(dialog.sectionBox(key)->isEnabled(), offered) << c.name << " " << key.toStdString();
            EXPECT_EQ(dialog.sectionBox(key)->isChecked(), offered) << c.name << " " << key.toStdString();
        }
        // isHidden() tells whether the note itself was hidden. isVisible() would be false in each
        // row, because the dialog around it is never shown.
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
    // Return is pressed in the field this time and OK was clicked before, so both ways of
    // submitting pass through the check.
    key(prompt->passwordField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    EXPECT_EQ(answer, QString(" 1234567 "));
}

TEST_F(Ui_VaultDialogs, EscCancelsAndAClickOutsideDoesNothing) {
    window();
    bool answered = false;
    // The answer starts with a value, so an empty one at the end can only have been written by the
    // cancelled dialog.
    std::optional<QString> answer = QString("not yet");
    [](QWidget* context, std::optional<QString>& out, bool& done) -> QCoro::Task<void> {
        auto asking = VaultPasswordPrompt::ask(context, "Title");
        out = co_await asking;
        done = true;
    }(&window(), answer, answered);
    ASSERT_TRUE(waitUntil([&] { return topDialog() != nullptr; }));
    topDialog()->dismissByBarrier();
    // Gives a coroutine that was resumed by the outside click the chance to run; without this turn
    // a wrong close could go unnoticed.
    QCoreApplication::processEvents();
    EXPECT_FALSE(answered);
    auto* prompt = qobject_cast<VaultPasswordPrompt*>(topDialog());
    // The password is long enough to be accepted, so the empty result shows that Escape discards
    // it and does not submit it.
    prompt->passwordField()->setText("12345678");
    key(prompt->passwordField(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    EXPECT_FALSE(answer.has_value());
}

// The three dialogs follow the rule of the other dialogs: they fill the
// window below 600 pixels of width and float from 600 on.
TEST_F(Ui_VaultDialogs, EachDialogFillsTheWindowBelowSixHundredPixelsAndFloatsFromThere) {
    // The entries are factories because each dialog is closed after its check and a fresh one is
    // needed for the other width.
    const std::vector<std::pair<const char*, std::function<norbrel::AdaptiveDialogFrame*()>>> dialogs = {
        {"export", [] { return new VaultExportDialog("norbrel_vault_20260303_0905"); }},
        {"import", [] { return new VaultImportDialog("a.nbv", kAllSections); }},
        {"password", [] { return new VaultPasswordPrompt(QString("Title")); }},
    };
    // The two widths on either side of the limit: 599 has to fill and 600 has to float.
    for (const int width : {599, 600}) {
        QWidget& page = window(QSize(width, 800));
        for (const auto& [name, make] : dialogs) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(width));
            norbrel::AdaptiveDialogFrame* dialog = make();
            norbrel::AdaptiveDialogFrame::present(&page, dialog);
            ASSERT_TRUE(waitUntil([&] { return dialog->isVisible(); }));
            EXPECT_EQ(dialog->isFilling(), width < 600);
            // The geometry is compared as well as the flag, so that a dialog which only claims to
            // fill the window is caught.
            EXPECT_EQ(dialog->geometry().width() == page.width(), width < 600);
            dialog->done();
            // Closing takes a turn of the event loop, and the next dialog must not be mistaken for
            // this one.
            ASSERT_TRUE(waitUntil([&] { return topDialog() == nullptr; }));
        }
    }
}

// ---- the page ----

class Ui_VaultScreen : public data_sources_test::DataSourcesFixture {
protected:
    void SetUp() override {
        DataSourcesFixture::SetUp();
        // The fake zenity comes first. Behind it only the system folders remain, which the tests
        // need for python3.
        path.emplace("PATH", zenity.folder() + ":/usr/bin:/bin");
        // The variable is taken out for the test, so the desktop on which the tests run has no say
        // in the result.
        desktop.emplace("XDG_CURRENT_DESKTOP", std::nullopt);
        norbrel::SettingsVaultScreen::registerScreen(norbrel::ScreenRegistry::instance());
        // The page gets no scope here, so its flows work on this machine's settings; the server
        // mode fixture below replaces it with a page that has one.
        page = new SettingsVaultScreen(nullptr, &window());
        page->resize(window().size());
        page->show();
    }
    // The page goes before the environment and the base fixture it relies on. The pointer is a
    // QPointer, so if the page is already gone this deletes null, which does nothing.
    void TearDown() override {
        delete page.data();
        desktop.reset();
        path.reset();
        DataSourcesFixture::TearDown();
    }

    QString snack() { return norbrel::SnackBar::of(&window()).currentText(); }
    // Waits until the dialog on top is of the wanted type, so another dialog still closing is
    // passed over. When the time runs out the failure is already recorded and the result is null.
    template <class T>
    T* waitForDialog() {
        T* found = nullptr;
        EXPECT_TRUE(waitUntil([&] { return (found = qobject_cast<T*>(topDialog())) != nullptr; }));
        return found;
    }
    // A flow counts as ended only when neither direction is running and both buttons can be
    // pressed again.
    bool idle() {
        return !page->isExporting() && !page->isImporting() && page->exportButton()->isEnabled() &&
               page->importButton()->isEnabled();
    }

    // The tests save one host before a backup and another after it, so the host found at the end
    // tells whether a restore took place.
    void storeSsh(const QString& host) { await(service().saveSsh(host, 22, "admin", "sk-test-CANARY-7731", "")); }

    // Runs the export through its dialogs; the snack text at the end.
    QString exportVault(const QString& name, const QString& password) {
        // The answer has to be in place first, because the flow goes to the chooser as soon as it
        // starts.
        zenity.choose(folder.path());
        EXPECT_TRUE(page->startExport());
        auto* dialog = waitForDialog<VaultExportDialog>();
        if (!dialog) return {};
        dialog->nameField()->setText(name);
        dialog->passwordField()->setText(password);
        dialog->confirmField()->setText(password);
        click(dialog->exportButton());
        // An old message would satisfy the second condition, so a caller dismisses any earlier
        // snack before it comes here.
        EXPECT_TRUE(waitUntil([&] { return idle() && !snack().isEmpty(); }));
        return snack();
    }
    // Runs the import up to the password; the dialog that follows, if any.
    void importUpToPassword(const QString& file, const QString& password) {
        // Returns straight after OK is clicked, while the file is still being worked on. The
        // caller waits for what should follow, either the section dialog or a snack with an error.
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
    // The window is the page's parent and may delete it, in which case this pointer turns null by
    // itself.
    QPointer<SettingsVaultScreen> page;
};

// The section icons are drawn in the text's colour: a switch from the dark
// theme to the light one (as a restore of dark-to-light settings makes it)
// draws them anew in the light theme's dark text colour, at once.
TEST_F(Ui_VaultScreen, TheSectionIconsFollowAThemeSwitch) {
    // Returns the darkest and the lightest value among the solid pixels of an icon. The darkest
    // being light proves the whole drawing light, and the lightest being dark proves it dark.
    const auto inkOf = [](const QLabel* icon) {
        const QImage picture = icon->pixmap().toImage();
        int darkest = 255;
        int lightest = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const QColor c = picture.pixelColor(x, y);
                // Nearly transparent pixels and the smoothed edges do not show the plain ink
                // colour.
                if (c.alpha() < 200) continue;
                darkest = std::min(darkest, c.lightness());
                lightest = std::max(lightest, c.lightness());
            }
        return std::make_pair(darkest, lightest);
    };
    // The page from SetUp() was built before the dark theme was set, so the test starts with one
    // created under it.
    delete page.data();
    setTheme(QStringLiteral("modern"), true);
    page = new SettingsVaultScreen(nullptr, &window());
    page->show();
    settle();
    const QList<QLabel*> icons = page->findChildren<QLabel*>(QStringLiteral("sectionIcon"));
    ASSERT_EQ(icons.size(), 2);
    for (const QLabel* icon : icons) EXPECT_GT(inkOf(icon).first, 200) << "light on the dark theme";
    setTheme(QStringLiteral("modern"), false);
    settle();
    // These are the same labels as before, so the icons have to be redrawn in place and not by
    // building the page again.
    for (const QLabel* icon : icons) EXPECT_LT(inkOf(icon).second, 100) << "still light on the light theme";
}

TEST_F(Ui_VaultScreen, IsRegisteredAndShowsItsTwoActions) {
    QWidget* made = norbrel::ScreenRegistry::instance().create(
        QString::fromLatin1(norbrel::screens::kSettingsVaultScreen), {}, &window());
    ASSERT_NE(qobject_cast<SettingsVaultScreen*>(made), nullptr);
    delete made;
    // The labels as drawn: a lone "&" would mark a shortcut letter and vanish from the label.
    const auto shown = [](QPushButton* button) {
        EXPECT_TRUE(QKeySequence::mnemonic(button->text()).isEmpty()) << button->text().toStdString();
        // In a button's text "&&" is drawn as one "&", so the pair is folded before the comparison
        // with the plain label.
        return QString(button->text()).replace("&&", "&");
    };
    EXPECT_EQ(shown(page->exportButton()), L::of().vaultExportButton());
    EXPECT_EQ(shown(page->importButton()), L::of().vaultImportButton());
    EXPECT_FALSE(test_support::Screenshot::save(page, "page_de", QSize(900, 1000)).isEmpty());
    // Language and theme change on the living page, so the labels have to follow without a new
    // page.
    setLanguage("en");
    setTheme("material", true);
    EXPECT_EQ(shown(page->exportButton()), "Choose Folder & Export");
    EXPECT_EQ(shown(page->importButton()), "Pick File & Restore");
    EXPECT_FALSE(test_support::Screenshot::save(page, "page_en_dark", QSize(900, 1000)).isEmpty());
}

TEST_F(Ui_VaultScreen, ExportThenAWrongPasswordTouchesNothingAndTheRightOneRestores) {
    storeSsh("10.0.0.5");
    const QString password = "  two words  ";
    // The name is typed with its ending, and the file must not end up with the ending twice.
    EXPECT_EQ(exportVault("backup.nbv", password), L::of().vaultSaved().arg(folder.filePath("backup.nbv")));
    const QString file = folder.filePath("backup.nbv");
    ASSERT_TRUE(QFile::exists(file));
    EXPECT_FALSE(QFile::exists(folder.filePath("backup.nbv.nbv")));

    QProcess python;
    // A separate script decrypts the file. This shows that the format holds outside the program,
    // and that the password was used with its blanks.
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
    // The message for a wrong password stands alone, without the general prefix for a failed
    // import.
    EXPECT_FALSE(snack().startsWith(L::of().vaultImportFailed())) << snack().toStdString();
    // The password is checked before any section is offered, so no further dialog may be open.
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
    // The folder chooser.
    zenity.cancel();
    ASSERT_TRUE(page->startExport());
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    // The export dialog.
    zenity.choose(folder.path());
    ASSERT_TRUE(page->startExport());
    click(waitForDialog<VaultExportDialog>()->cancelButton());
    ASSERT_TRUE(waitUntil([&] { return idle() && topDialog() == nullptr; }));
    // Both cancels so far came before anything was written, so the folder still has to be empty.
    EXPECT_TRUE(QDir(folder.path()).isEmpty());

    // The import half needs a real vault to get past the password. The snack of this export is
    // dismissed so that the final check sees only what the cancels leave.
    ASSERT_FALSE(exportVault("v", "12345678").isEmpty());
    norbrel::SnackBar::of(&window()).dismiss();
    // A host that differs from the one in the vault would reveal a restore that went ahead in
    // spite of the cancel.
    storeSsh("192.168.1.99");
    const auto keyringBefore = await(keyring->readAll());
    const QStringList filesBefore = QDir(folder.path()).entryList(QDir::Files);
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

    // A late message would appear only on a further turn of the event loop, so one is given before
    // the snack is read.
    QCoreApplication::processEvents();
    EXPECT_TRUE(snack().isEmpty()) << snack().toStdString();
    EXPECT_EQ(service().sshHost(), "192.168.1.99");
    EXPECT_EQ(await(keyring->readAll()), keyringBefore);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), filesBefore);
}

namespace {

// Presses a button on the next turn of the event loop after it is shown.
class PressWhenShown : public QObject {
public:
    // The button becomes the parent and is watched through an event filter, so the helper lasts
    // until the test deletes it or the button goes.
    explicit PressWhenShown(QPushButton* button) : QObject(button), _button(button) {
        button->installEventFilter(this);
    }
    // Counts the presses, so a test can tell that Cancel really appeared, and that it did so just
    // once.
    int presses = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The click waits for the next turn of the loop, so the code that shows the button can
        // finish first and the press arrives during the work. With "this" as the timer's context,
        // a pending click is dropped when the helper is deleted.
        if (watched == _button && event->type() == QEvent::Show)
            QTimer::singleShot(0, this, [this] {
                ++presses;
                _button->click();
            });
        // The event is only observed; returning true would keep it from the button.
        return false;
    }

private:
    QPushButton* _button;
};

} // namespace

TEST_F(Ui_VaultScreen, TheCancelOfAnExportOrARestoreLeavesNoFileAndChangesNothing) {
    storeSsh("10.0.0.5");
    const auto everything = [&] {
        // Hidden and system entries are listed too, so a temporary file left by a cancelled export
        // would not escape the check.
        return QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    };
    EXPECT_FALSE(page->exportCancelButton()->isVisible());

    // Export: the Cancel shows once the password is given and is pressed while the vault is sealed.
    auto* pressExport = new PressWhenShown(page->exportCancelButton());
    zenity.choose(folder.path());
    ASSERT_TRUE(page->startExport());
    auto* dialog = waitForDialog<VaultExportDialog>();
    ASSERT_NE(dialog, nullptr);
    dialog->nameField()->setText("cancelled");
    dialog->passwordField()->setText("12345678");
    dialog->confirmField()->setText("12345678");
    click(dialog->exportButton());
    ASSERT_TRUE(waitUntil([&] { return idle() && !snack().isEmpty(); }));
    EXPECT_EQ(pressExport->presses, 1);
    EXPECT_EQ(snack(), L::of().vaultExportCancelled());
    // Neither the vault nor a partly written file may remain after the cancel.
    EXPECT_TRUE(everything().isEmpty()) << everything().join(", ").toStdString();
    EXPECT_FALSE(page->exportCancelButton()->isVisible());
    // The helper has to go before the next export, or it would press Cancel there too and no vault
    // would exist for the restore.
    delete pressExport;

    // Restore: pressed during the decryption, nothing is asked and nothing changes.
    norbrel::SnackBar::of(&window()).dismiss();
    ASSERT_EQ(exportVault("v", "12345678"), L::of().vaultSaved().arg(folder.filePath("v.nbv")));
    norbrel::SnackBar::of(&window()).dismiss();
    storeSsh("192.168.1.99");
    const auto keyringBefore = await(keyring->readAll());
    // Listed after the vault was written, so the final comparison allows this one file and nothing
    // new beside it.
    const QStringList filesBefore = everything();
    auto* pressImport = new PressWhenShown(page->importCancelButton());
    importUpToPassword(folder.filePath("v.nbv"), "12345678");
    ASSERT_TRUE(waitUntil([&] { return idle() && !snack().isEmpty(); }));
    EXPECT_EQ(pressImport->presses, 1);
    EXPECT_EQ(snack(), L::of().vaultImportCancelled());
    // The section dialog would be the next step, so its absence shows that the flow stopped at the
    // decryption.
    EXPECT_EQ(topDialog(), nullptr) << "no sections are asked for";
    EXPECT_EQ(service().sshHost(), "192.168.1.99");
    EXPECT_EQ(await(keyring->readAll()), keyringBefore);
    EXPECT_EQ(everything(), filesBefore);
    delete pressImport;
}

// A picked file may be of any size: one over the vault limit is refused from
// its size before the password is asked for, none of it read, the window never
// stopped, and nothing restored.
TEST_F(Ui_VaultScreen, AnOversizedFileIsRefusedUnreadBeforeThePassword) {
    storeSsh("192.168.1.99");
    const QString huge = folder.filePath("huge.nbv");
    {
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Only the length is set, to 2 GiB, and no data is written. The size alone has to be
        // enough for the refusal.
        ASSERT_TRUE(f.resize(2LL * 1024 * 1024 * 1024));
    }
    zenity.choose(huge);
    test_support::UiStallMeter meter;
    meter.start();
    ASSERT_TRUE(page->startImport());
    // The test answers no dialog, so the flow has to come to its end by itself.
    ASSERT_TRUE(waitUntil([&] { return idle() && !snack().isEmpty(); }));
    meter.stop();
    EXPECT_LT(meter.longestStall(), std::chrono::milliseconds(100));
    // The message names the file without its folder and gives the limit as 64.
    EXPECT_EQ(snack(), L::of().vaultFileTooLarge().arg("huge.nbv").arg(64));
    EXPECT_EQ(topDialog(), nullptr) << "no password is asked for a file that is refused";
    EXPECT_EQ(service().sshHost(), "192.168.1.99");
}

TEST_F(Ui_VaultScreen, AButtonPressedByKeyboardHasTheFocusAgainWhenItsFlowEnds) {
    // While its flow runs the button is disabled; its focus must not wander
    // to the next widget of the window (in the program, the home's menu rail).
    window().activateWindow();
    for (QPushButton* button : {page->exportButton(), page->importButton()}) {
        button->setFocus();
        ASSERT_TRUE(waitUntil([&] { return button->hasFocus(); }));
        // The import is pointed at a file that was never created. The prompt has to open all the
        // same, and Escape ends the flow there.
        zenity.choose(button == page->exportButton() ? folder.path() : folder.filePath("none.nbv"));
        // Space presses the focused button as a keyboard user would, so the focus is on it when
        // the flow begins.
        QTest::keyClick(button, Qt::Key_Space);
        norbrel::AdaptiveDialogFrame* dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (dialog = topDialog()) != nullptr; }));
        // Qt takes the focus away from a widget that is disabled, which is why the page has to
        // give it back at the end.
        EXPECT_FALSE(button->isEnabled());
        // Escape goes to whichever widget has the focus, so the focus must have reached the dialog
        // first.
        ASSERT_TRUE(waitUntil([&] { return dialog->isAncestorOf(QApplication::focusWidget()); }));
        key(QApplication::focusWidget(), Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return idle() && topDialog() == nullptr; }));
        EXPECT_TRUE(waitUntil([&] { return button->hasFocus(); }))
            << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
    }
}

TEST_F(Ui_VaultScreen, ASameNamedFileIsReplacedOnlyAfterTheQuestion) {
    const QString file = folder.filePath("v.nbv");
    {
        // The inner block closes the file, so its content is on disk before the export looks at
        // the folder.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("earlier backup");
    }
    // Set once for both exports below; the second one gets the same folder again.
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
    // Cancel at the question ends the whole flow: the page is idle and the export dialog does not
    // come back.
    ASSERT_TRUE(waitUntil([&] { return idle() && topDialog() == nullptr; }));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "earlier backup");
    f.close();

    // The same name is given again, and this time the question is confirmed.
    ASSERT_TRUE(page->startExport());
    dialog = waitForDialog<VaultExportDialog>();
    dialog->nameField()->setText("v");
    dialog->passwordField()->setText("12345678");
    dialog->confirmField()->setText("12345678");
    click(dialog->exportButton());
    click(waitForDialog<norbrel::ConfirmDialog>()->confirmButton());
    ASSERT_TRUE(waitUntil([&] { return idle() && !snack().isEmpty(); }));
    EXPECT_EQ(snack(), L::of().vaultSaved().arg(folder.filePath("v.nbv")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The old text is gone and the file begins with the marker of a vault.
    EXPECT_TRUE(f.readAll().startsWith("NBVLT2"));
}

TEST_F(Ui_VaultScreen, WithoutADialogProgramTheInstallHintShowsWithoutAPrefix) {
    QTemporaryDir empty;
    // PATH now holds a single empty folder and hides the fixture's fake zenity. The variable is
    // scoped to the test and is restored before TearDown() resets the outer one.
    test_support::ScopedEnv bare("PATH", empty.path());
    ASSERT_TRUE(page->startImport());
    ASSERT_TRUE(waitUntil([&] { return idle() && !snack().isEmpty(); }));
    // The whole text is compared, so a prefix before the hint would fail here. For the export only
    // the "Exception: " prefix is ruled out.
    EXPECT_EQ(snack(), "File dialog not available. Please install zenity:\n  sudo apt install zenity");
    norbrel::SnackBar::of(&window()).dismiss();
    ASSERT_TRUE(page->startExport());
    ASSERT_TRUE(waitUntil([&] { return idle() && !snack().isEmpty(); }));
    EXPECT_FALSE(snack().contains("Exception: "));
}

TEST_F(Ui_VaultScreen, TheWindowKeepsDrawingWhileAVaultIsDecryptedAndRestored) {
    storeSsh("10.0.0.5");
    // Export, decryption and restore each get a meter of their own, so a failure names the step
    // that held up the window.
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
    // The dialog with the sections opens once the file is decrypted, so stopping here bounds the
    // measurement to that step.
    decrypting.stop();
    EXPECT_LT(decrypting.longestStall(), std::chrono::milliseconds(100));
    test_support::UiStallMeter restoring;
    restoring.start();
    click(choose->restoreButton());
    ASSERT_TRUE(waitUntil([&] { return idle() && !snack().isEmpty(); }));
    restoring.stop();
    EXPECT_LT(restoring.longestStall(), std::chrono::milliseconds(100));
}

// ---- the page in server mode ----

class Ui_VaultScreenServerMode : public Ui_VaultScreen {
protected:
    void SetUp() override {
        Ui_VaultScreen::SetUp();
        // The server's values differ from those the tests store on this machine, so the content of
        // a vault tells where it was read.
        server.setSettings("llm", {{"provider", "openai"}, {"model", "gpt-4o"}, {"api_key", "sk-server-7731"}});
        server.setSettings("data_sources", {{"ssh", {{"host", "server.example"}, {"port", 22}, {"username", "ops"}}}});
        scope = std::make_unique<norbrel::AppScope>();
        norbrel::ServerModeNotifier::ScheduleControl quiet;
        // Both callbacks finish at once without doing anything, so a change of mode touches no
        // schedule. They are set before load(), which brings the mode change about.
        quiet.cancelAll = []() -> QCoro::Task<void> { co_return; };
        quiet.syncAllTasks = [](std::vector<norbrel_api::TaskSummary>) -> QCoro::Task<void> { co_return; };
        scope->serverMode().setScheduleControl(quiet);
        const auto prefs = norbrel::PreferencesStore::instance();
        // The mode and the address have to be stored first, because load() takes them from the
        // preferences.
        await(prefs->setString(norbrel::ServerModeNotifier::kServerModeKey, "remote"));
        await(prefs->setString(norbrel::ServerModeNotifier::kServerUrlKey, server.baseUrl()));
        await(scope->serverMode().load());
        // Without a client for the server, the tests would run against the local settings and
        // prove nothing about server mode.
        ASSERT_TRUE(scope->serverMode().serverApiClient().has_value());
        // The base fixture made its page without a scope, so it is replaced by one that is given
        // the server's.
        delete page.data();
        page = new SettingsVaultScreen(scope.get(), &window());
        page->resize(window().size());
        page->show();
    }
    void TearDown() override {
        // The page uses the scope, so it goes first, and one turn of the loop lets events that are
        // still queued run out.
        delete page.data();
        QCoreApplication::processEvents();
        // A mode change starts a list reload; let it end before the database closes.
        if (scope) await(scope->taskList().reload());
        // The scope is released only after the reload has ended, and before the base fixture takes
        // the storage away.
        scope.reset();
        Ui_VaultScreen::TearDown();
    }

    test_support::FakeTaskServer server;
    std::unique_ptr<norbrel::AppScope> scope;
};

TEST_F(Ui_VaultScreenServerMode, ExportAndRestoreGoToTheServerAndAFailingServerShowsItsMessage) {
    storeSsh("10.0.0.5");
    const auto keyringBefore = await(keyring->readAll());
    EXPECT_EQ(exportVault("server", "12345678"), L::of().vaultSaved().arg(folder.filePath("server.nbv")));
    const QString file = folder.filePath("server.nbv");
    QProcess python;
    python.start("python3",
                 {QString(NORBREL_SOURCE_DIR "/tests/fixtures/vault/nbv_tool.py"), "decrypt", file, "12345678"});
    ASSERT_TRUE(python.waitForFinished(60000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const Json decrypted = Json::parse(python.readAllStandardOutput().toStdString());
    EXPECT_EQ(decrypted["llm"]["apiKey"], "sk-server-7731");
    EXPECT_EQ(decrypted["dataSources"]["sshHost"], "server.example") << "the server's, not this machine's";

    // The server loses its model; the restore gives it back there and writes nothing here.
    server.editState([](Json& state) { state["settings"]["llm"] = Json::object(); });
    norbrel::SnackBar::of(&window()).dismiss();
    importUpToPassword(file, "12345678");
    auto* choose = waitForDialog<VaultImportDialog>();
    ASSERT_NE(choose, nullptr);
    click(choose->restoreButton());
    ASSERT_TRUE(waitUntil([&] { return idle() && !snack().isEmpty(); }));
    EXPECT_EQ(snack(), L::of().vaultRestored().arg("server.nbv"));
    // The key was removed from the server's state above, so it can only have come back through the
    // restore.
    EXPECT_EQ(server.settings("llm")["api_key"], "sk-server-7731");
    // The keyring of this machine is the same as before the export, so the restored key was not
    // written here as well.
    EXPECT_EQ(await(keyring->readAll()), keyringBefore);

    // A server that cannot be read: the service's message after the screen's prefix, and no file.
    server.http().enqueue("GET", "/api/v1/settings/llm",
                          test_support::FakeResponse::json({{"error", "disk full"}}, 500));
    norbrel::SnackBar::of(&window()).dismiss();
    const QString failed = exportVault("failed", "12345678");
    EXPECT_EQ(norbrel::SnackBar::of(&window()).currentKind(), norbrel::SnackKind::error);
    EXPECT_TRUE(failed.startsWith(L::of().vaultExportFailed() +
                                  "Could not read the server settings from the task server, so no vault was written: "))
        << failed.toStdString();
    // A vault with part of the settings would look like a full backup, so a failed read must leave
    // no file at all.
    EXPECT_FALSE(QFile::exists(folder.filePath("failed.nbv")));
    EXPECT_EQ(await(keyring->readAll()), keyringBefore);
}

} // namespace
