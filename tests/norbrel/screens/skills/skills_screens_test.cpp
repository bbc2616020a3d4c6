// The skills list, its import routes, the gallery and the skill wizard on the
// offscreen platform over a real DuckDB file: imports of files and packages
// through the store (refusals shown with their message, nothing stored), an
// address that never answers, the gallery's answer shapes, the wizard's
// template and its model answer, its tool selector and apply mode, edits that
// keep the description, and the table/cards switch at 700 pixels.
#include "norbrel/screens/skills/skills_list_screen.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/widgets/skill_files.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/l10n/l.h"
#include "norbrel/screens/skills/sample_coding_skills.h"
#include "norbrel/screens/skills/skill_fetch.h"
#include "norbrel/screens/skills/skill_gallery_dialog.h"
#include "norbrel/screens/skills/skill_import_dialogs.h"
#include "norbrel/screens/skills/skill_wizard_dialog.h"
#include "norbrel/services/settings/external_tools_settings_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/services/storage/py_tool_library_service.h"
#include "norbrel/services/storage/skill_def_database_service.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/snack_bar.h"
#include "tests/norbrel/support/fake_model.h"
#include "tests/norbrel/widgets/ui_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/fake_llm_provider.h"
#include "tests/support/fake_zenity.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/fake_zenity.h"
#include "tests/support/screenshot.h"
#include "tests/support/temp_home.h"
#include "tests/support/ui_stall_meter.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUuid>
#include <QElapsedTimer>

#include <zip.h>

using mcp_core::Json;
using norbrel::L;
using norbrel::SkillDef;
using norbrel::SkillDefDatabaseService;
using norbrel::SkillGalleryDialog;
using norbrel::SkillsListScreen;
using norbrel::SkillWizardDialog;
using test_support::await;

namespace {

QByteArray zipOf(const std::vector<std::pair<std::string, std::string>>& entries) {
    QTemporaryDir dir;
    const QString path = dir.filePath("p.zip");
    int err = 0;
    zip_t* z = zip_open(path.toUtf8().constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    for (const auto& [name, text] : entries) {
        zip_source_t* src = zip_source_buffer(z, text.data(), text.size(), 0);
        zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    }
    zip_close(z);
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

SkillDef skill(const QString& name, const QString& description = {}, const QString& text = "---\nname: x\n---\n",
               QStringList tools = {}) {
    const auto now = mcp_core::DateTime::now();
    return SkillDef(QUuid::createUuid().toString(QUuid::WithoutBraces), name, "goal", description, text, tools, now,
                    now);
}

class SkillsFixture : public ui_test::UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        setLanguage("en");
        await(norbrel::DuckDbService::instance().init());
    }
    void TearDown() override {
        delete screen.data();
        norbrel::skill_fetch::setLimitForTests(std::chrono::milliseconds(0));
        SkillGalleryDialog::setEndpointForTests({});
        UiFixture::TearDown();
    }
    SkillsListScreen* open(QSize size = QSize(1000, 700), bool picker = false, bool coding = false) {
        QWidget& w = window(size);
        screen = new SkillsListScreen(nullptr, picker, coding, &w);
        screen->setGeometry(QRect(QPoint(0, 0), size));
        screen->show();
        EXPECT_TRUE(waitUntil([&] { return !screen->isLoading(); }));
        return screen;
    }
    static std::vector<SkillDef> stored() { return await(SkillDefDatabaseService::instance().getAllSkills()); }
    static void save(const SkillDef& s) { await(SkillDefDatabaseService::instance().saveSkill(s)); }
    QString snackText() { return norbrel::SnackBar::of(&window()).currentText(); }
    QStringList snacks() {
        QStringList all;
        auto& bar = norbrel::SnackBar::of(&window());
        while (bar.isShowing()) {
            all << bar.currentText();
            bar.dismiss();
        }
        return all;
    }
    QPointer<SkillsListScreen> screen;
};

class Ui_Skills : public SkillsFixture {};
class Ui_SkillsImport : public SkillsFixture {};
class Ui_SkillsGallery : public SkillsFixture {};
class Ui_SkillsWizard : public SkillsFixture {};

TEST_F(Ui_Skills, PureRulesOfTheList) {
    EXPECT_EQ(SkillsListScreen::_extractDescription(skill("a", {}, "---\nname: a\ndescription: \"Quoted 'x'\"\n---\n")),
              "Quoted 'x'");
    EXPECT_EQ(SkillsListScreen::_extractDescription(skill("a", {}, "---\nname: a\n---\ndescription: after")), "");
    EXPECT_EQ(SkillsListScreen::_extractDescription(skill("a", {}, " ---\ndescription: d\n---")), "");
    EXPECT_EQ(SkillsListScreen::_extractDescription(skill("a", "own", "---\ndescription: d\n---")), "own");
    const auto [types, urls] = SkillsListScreen::_partitionTools(
        {"ssh", "https://a.example/mcp", "tools.local:8080", "https://a.example/mcp"}, {"tools.local:8080"});
    EXPECT_EQ(types, QStringList({"ssh"}));
    EXPECT_EQ(urls, QStringList({"https://a.example/mcp", "tools.local:8080"}));
    EXPECT_EQ(SkillsListScreen::exportFileName("Plan: web/api"), "Plan_ web_api.md");
    EXPECT_EQ(SkillsListScreen::toolNamesOf({"ssh", "toolbox"}, {"https://u"}, true),
              QStringList({"ssh", "toolbox", "https://u"}));
    EXPECT_EQ(SkillsListScreen::toolNamesOf({"ssh"}, {}, false), QStringList({"ssh"}));
}

TEST_F(Ui_Skills, TableFromSevenHundredPixelsAndCardsBelowWithoutReloading) {
    save(skill("Three tools", {}, "---\nname: t\n---", {"ssh", "web_search", "https://x"}));
    save(skill("No tools", {}, "plain text"));
    open(QSize(700, 600));
    EXPECT_TRUE(screen->showsTable());
    EXPECT_TRUE(screen->table()->isVisibleTo(screen));
    QStringList tools;
    QStringList descriptions;
    for (int row = 0; row < screen->table()->rowCount(); ++row) {
        tools << screen->table()->item(row, 3)->text();
        descriptions << screen->table()->item(row, 2)->text();
    }
    tools.sort();
    EXPECT_EQ(tools, QStringList({norbrel::counted(L::of().sklToolCount(), 3), "—"}));
    EXPECT_TRUE(descriptions.contains("—"));
    test_support::Screenshot::save(screen, "table_700", QSize(700, 600));
    int loads = 0;
    QObject::connect(screen, &SkillsListScreen::loaded, screen, [&] { ++loads; });
    screen->resize(699, 600);
    QCoreApplication::processEvents();
    EXPECT_FALSE(screen->showsTable());
    EXPECT_TRUE(screen->cardList()->isVisibleTo(screen));
    EXPECT_EQ(screen->cardList()->findChildren<QWidget*>("skillCard").size(), 2);
    EXPECT_EQ(screen->cardList()->findChildren<QLabel*>("toolChip").size(), 1);
    EXPECT_EQ(loads, 0) << "a new width reads nothing again";
    test_support::Screenshot::save(screen, "cards_699", QSize(699, 600));
}

// Parameters live in the coroutine's frame; a lambda's captures would not.
QCoro::Task<void> pick(QWidget* context, std::optional<SkillDef>* chosen, bool* ended) {
    *chosen = co_await SkillsListScreen::showPicker(context);
    *ended = true;
}

TEST_F(Ui_Skills, PickerCompletesWithTheAppliedSkillOrNone) {
    save(skill("Pick me", {}, "---\nname: p\n---", {"ssh"}));
    QWidget& w = window(QSize(1000, 700));
    std::optional<SkillDef> chosen;
    bool ended = false;
    auto picking = pick(&w, &chosen, &ended);
    ASSERT_TRUE(waitUntil([&] { return topDialog() && topDialog()->findChild<QToolButton*>("applyButton"); }));
    click(topDialog()->findChild<QToolButton*>("applyButton"));
    ASSERT_TRUE(waitUntil([&] { return ended; }));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->name(), "Pick me");
    EXPECT_EQ(chosen->toolNames(), QStringList({"ssh"}));

    ended = false;
    auto closing = pick(&w, &chosen, &ended);
    ASSERT_TRUE(waitUntil([&] { return topDialog() && topDialog()->findChild<QToolButton*>("closeButton"); }));
    click(topDialog()->findChild<QToolButton*>("closeButton"));
    ASSERT_TRUE(waitUntil([&] { return ended; }));
    EXPECT_FALSE(chosen);
}

// A skill written in the wizard, which has no description field, is listed
// with the description its text gives, else with its goal, never with "—".
TEST_F(Ui_Skills, ASkillFromTheWizardIsListedWithItsDescription) {
    struct Case {
        const char* what;
        QString text;
        QString goal;
        QString listed;
    };
    const std::vector<Case> cases = {
        {"the text's own line", "---\nname: a\ndescription: Sorts logs\n---\nbody", "sort them", "Sorts logs"},
        {"behind a model's code fence", "```markdown\n---\nname: b\ndescription: Fenced\n---\n```", "g", "Fenced"},
        {"no line: the goal", "---\nname: c\n---\nbody", "Tidy the inbox", "Tidy the inbox"},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto adding = screen->_addNewSkill();
        ASSERT_TRUE(waitUntil([&] { return qobject_cast<SkillWizardDialog*>(topDialog()) != nullptr; }));
        auto* wizard = qobject_cast<SkillWizardDialog*>(topDialog());
        wizard->nameField()->setText(c.what);
        wizard->goalField()->setPlainText(c.goal);
        wizard->skillField()->setPlainText(c.text);
        click(wizard->saveButton());
        await(std::move(adding));
        std::optional<SkillDef> made;
        for (const auto& s : stored())
            if (s.name() == c.what) made = s;
        ASSERT_TRUE(made);
        EXPECT_EQ(SkillsListScreen::_extractDescription(*made), c.listed);
    }
}

TEST_F(Ui_Skills, AnEditKeepsTheStoredDescriptionAndTheToolbox) {
    const SkillDef original = skill("Cleaner", "Keeps data tidy", "---\nname: cleaner\n---", {"ssh", "https://u/mcp"});
    save(original);
    open();
    auto editing = screen->_editSkill(original);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<SkillWizardDialog*>(topDialog()) != nullptr; }));
    auto* wizard = qobject_cast<SkillWizardDialog*>(topDialog());
    EXPECT_EQ(wizard->selectedMcpTypes(), QStringList({"ssh"}));
    EXPECT_EQ(wizard->selectedExternalServerUrls(), QStringList({"https://u/mcp"}));
    EXPECT_FALSE(wizard->toolboxEnabled()) << "no toolbox entry stored";
    wizard->nameField()->setText("Cleaner 2");
    wizard->setSelection({"ssh"}, {"https://u/mcp"}, true);
    click(wizard->saveButton());
    await(std::move(editing));
    const auto after = stored();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].id(), original.id());
    EXPECT_EQ(after[0].name(), "Cleaner 2");
    EXPECT_EQ(after[0].description(), "Keeps data tidy");
    EXPECT_EQ(after[0].toolNames(), QStringList({"ssh", "toolbox", "https://u/mcp"}));
}

// A store that fails (the table moved away under the screen) shows its cause
// and opens the wizard again on what was typed; the next Save stores it.
TEST_F(Ui_Skills, AFailedStoreSaysSoAndTheWizardComesBackWithTheDraft) {
    const SkillDef original = skill("Cleaner", "Keeps data tidy", "---\nname: cleaner\n---");
    save(original);
    open();
    auto& db = norbrel::DuckDbService::instance();
    for (const bool adding : {true, false}) {
        SCOPED_TRACE(adding ? "add" : "edit");
        const QString name = adding ? "Added draft" : "Edited draft";
        await(db.execute("ALTER TABLE skill_defs RENAME TO skill_defs_away"));
        auto running = adding ? screen->_addNewSkill() : screen->_editSkill(original);
        ASSERT_TRUE(waitUntil([&] { return qobject_cast<SkillWizardDialog*>(topDialog()) != nullptr; }));
        QPointer<SkillWizardDialog> first = qobject_cast<SkillWizardDialog*>(topDialog());
        first->nameField()->setText(name);
        first->goalField()->setPlainText("Draft goal");
        first->skillField()->setPlainText("---\nname: draft\n---\nbody");
        click(first->saveButton());
        ASSERT_TRUE(waitUntil([&] {
            auto* again = qobject_cast<SkillWizardDialog*>(topDialog());
            return !first && again && snackText().startsWith(L::of().userStoreFailed().arg(QString()));
        }));
        auto* again = qobject_cast<SkillWizardDialog*>(topDialog());
        EXPECT_EQ(again->nameField()->text(), name);
        EXPECT_EQ(again->goalField()->toPlainText(), "Draft goal");
        EXPECT_EQ(again->skillField()->toPlainText(), "---\nname: draft\n---\nbody");
        EXPECT_FALSE(running.isReady());
        await(db.execute("ALTER TABLE skill_defs_away RENAME TO skill_defs"));
        click(again->saveButton());
        await(std::move(running));
        QStringList names;
        for (const auto& s : stored()) names << s.name();
        EXPECT_TRUE(names.contains(name)) << names.join(", ").toStdString();
        norbrel::SnackBar::of(&window()).dismiss();
    }
    EXPECT_EQ(stored().size(), 2u) << "the retry of an add stores one skill, the edit keeps its id";
}

// An export replaces its target whole; one that cannot be written leaves the old file as it was.
TEST_F(Ui_Skills, AnExportReplacesItsTargetWholeOrLeavesItAsItWas) {
    test_support::FakeZenity zenity;
    test_support::ScopedEnv path("PATH", zenity.folder() + ":/usr/bin:/bin");
    test_support::ScopedEnv desktop("XDG_CURRENT_DESKTOP", std::nullopt);
    QTemporaryDir dir;
    const QString target = dir.filePath("Cleaner.md");
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    const auto read = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    write(target, "old text that is longer than the new one");
    open();
    zenity.choose(target);
    await(screen->_exportSkill(skill("Cleaner", {}, "new")));
    EXPECT_EQ(read(target), "new");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Cleaner.md"}) << "no partial file";
    EXPECT_EQ(snackText(), L::of().sklExported().arg(target));
    norbrel::SnackBar::of(&window()).dismiss();
    // A folder where no file can be made (a file stands in its place): nothing is written.
    const QString blocked = dir.filePath("not-a-folder");
    write(blocked, "x");
    zenity.choose(blocked + "/Cleaner.md");
    await(screen->_exportSkill(skill("Cleaner", {}, "lost")));
    EXPECT_TRUE(snackText().startsWith(L::of().sklExportFailed().arg(QString())));
    EXPECT_EQ(read(target), "new");
    EXPECT_EQ(read(blocked), "x");
}

TEST_F(Ui_Skills, SampleSkillsAreAddedOnceAndSkippedByTheirFrontMatterName) {
    save(skill("Mine", {}, "---\nname: coding-agent-skill\n---"));
    open(QSize(1000, 700), false, true);
    await(screen->_generateSampleCodingSkills());
    QStringList names;
    for (const auto& s : stored()) names << s.name();
    names.sort();
    EXPECT_EQ(names, QStringList({".NET Engineer", "Mine", "Qt C++ Engineer"}));
    EXPECT_EQ(snacks().first(), L::of().sklSamplesAdded().arg(2).arg("Qt C++ Engineer, .NET Engineer"));
    await(screen->_generateSampleCodingSkills());
    EXPECT_EQ(snacks().first(), L::of().sklSamplesExist());
    EXPECT_EQ(stored().size(), 3u);
    for (const auto& sample : norbrel::_buildSampleCodingSkills()) {
        EXPECT_TRUE(sample.skillDef.startsWith("---\nname: ")) << sample.name.toStdString();
        EXPECT_TRUE(sample.skillDef.contains("\n---\n# " + sample.name + " Skill\n")) << sample.name.toStdString();
        EXPECT_EQ(sample.skillDef.count("Previous Findings:\n      ${tool_result}"), 1) << sample.name.toStdString();
    }
}

// ---- imports ----

TEST_F(Ui_SkillsImport, FilesAndPackagesGoThroughTheStoreAndRefusalsStoreNothing) {
    open();
    const auto toolsBefore = norbrel::PyToolLibraryService::instance().tools().size();
    struct Case {
        const char* name;
        QByteArray bytes;
        QString fileName;
        bool stored;
    };
    const std::vector<Case> cases = {
        {"a valid file", "---\nname: Valid One\n---\nBody", "valid.md", true},
        {"no closing line", "---\nname: Open\nBody", "open.md", false},
        {"no name", "---\ndescription: d\n---\nBody", "noname.md", false},
        {"a package with a script",
         zipOf({{"pkg/SKILL.md", "---\nname: Packaged\n---\nUse x."}, {"pkg/scripts/x.py", "print(1)"}}), "pkg.zip",
         true},
        {"a package leading outside", zipOf({{"../x", "x"}, {"SKILL.md", "---\nname: Evil\n---\n"}}), "evil.zip",
         false},
        {"the same name again", "---\nname: valid one\n---\nBody", "again.md", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = stored().size();
        const auto result = await(screen->importBytes(c.bytes, c.fileName, L::of().sklImportFailed()));
        EXPECT_EQ(result.has_value(), c.stored);
        EXPECT_EQ(stored().size(), before + (c.stored ? 1 : 0));
        const QString shown = snacks().value(0);
        if (c.stored) {
            EXPECT_EQ(shown, L::of().sklImported().arg(result->name()));
        } else {
            EXPECT_TRUE(shown.startsWith(L::of().sklImportFailed().arg(QString()))) << shown.toStdString();
        }
    }
    EXPECT_EQ(norbrel::PyToolLibraryService::instance().tools().size(), toolsBefore) << "no package script is stored";
}

// A picked skill file may be of any size: one over 10 MB is refused from its
// size, none of it read, the window never stopped, and nothing stored. The
// skill wizard's import and the playground's reader refuse it alike.
TEST_F(Ui_SkillsImport, AnOversizedFileIsRefusedUnreadWithoutStoppingTheWindow) {
    open();
    test_support::FakeZenity zenity;
    test_support::ScopedEnv path("PATH", zenity.folder() + ":/usr/bin:/bin");
    test_support::ScopedEnv desktop("XDG_CURRENT_DESKTOP", std::nullopt);
    QTemporaryDir dir;
    const QString huge = dir.filePath("huge.md");
    {
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("---\nname: Huge\n---\n");
        ASSERT_TRUE(f.resize(2LL * 1024 * 1024 * 1024));
    }
    zenity.choose(huge);
    const size_t before = stored().size();
    test_support::UiStallMeter meter;
    meter.start();
    await(screen->_importFromFile());
    meter.stop();
    EXPECT_LT(meter.longestStall(), std::chrono::milliseconds(100));
    const QString tooLarge = mcp_ui_core::skill_files::skillFileTooLargeText();
    EXPECT_EQ(snacks().value(0), L::of().sklImportFailed().arg(tooLarge));
    EXPECT_EQ(stored().size(), before);
    try {
        await(mcp_ui_core::skill_files::readSkillFile(huge));
        ADD_FAILURE() << "read a file over the limit";
    } catch (const std::exception& e) {
        EXPECT_EQ(mcp_core::messageOf(e), tooLarge);
    }
    // Bytes that are no UTF-8 are refused with the table's words, not the reader's.
    const QString garbled = dir.filePath("garbled.md");
    {
        QFile f(garbled);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("name: x\n\xff\xfe\n");
    }
    try {
        await(mcp_ui_core::skill_files::readSkillFile(garbled));
        ADD_FAILURE() << "read a file that is not UTF-8";
    } catch (const std::exception& e) {
        EXPECT_EQ(mcp_core::messageOf(e),
                  mcp_ui_core::McpPlaygroundLocalizations::of().get(QStringLiteral("skillFileNotUtf8")));
    }

    auto* wizard = new SkillWizardDialog(norbrel::SkillWizardOptions{});
    norbrel::AdaptiveDialogFrame::present(&window(), wizard);
    wizard->nameField()->setText("Kept");
    zenity.choose(huge);
    meter.start();
    await(wizard->_onImport());
    meter.stop();
    EXPECT_LT(meter.longestStall(), std::chrono::milliseconds(100));
    EXPECT_EQ(norbrel::SnackBar::of(wizard).currentText(), L::of().skwImportFailed().arg(tooLarge));
    EXPECT_EQ(wizard->nameField()->text(), "Kept");
    wizard->done();
}

TEST_F(Ui_SkillsImport, AnAddressThatNeverAnswersEndsAtTheLimitWithTheMessageAtTheField) {
    test_support::LoopbackHttpServer peer;
    test_support::FakeResponse hang;
    hang.noResponse = true;
    peer.enqueue("GET", "/skills/SKILL.md", hang);
    norbrel::skill_fetch::setLimitForTests(std::chrono::milliseconds(300));
    open();
    auto importing = screen->_importFromWeb();
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<norbrel::SkillUrlImportDialog*>(topDialog()) != nullptr; }));
    auto* dialog = qobject_cast<norbrel::SkillUrlImportDialog*>(topDialog());
    EXPECT_FALSE(dialog->fetchButton()->isEnabled());
    QTest::keyClicks(dialog->urlField(), peer.baseUrl() + "/skills/SKILL.md");
    ASSERT_TRUE(dialog->fetchButton()->isEnabled());
    QElapsedTimer timer;
    timer.start();
    click(dialog->fetchButton());
    ASSERT_TRUE(waitUntil([&] { return !dialog->errorLabel()->isHidden(); }, 10000));
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_TRUE(dialog->errorLabel()->text().startsWith(L::of().sklWebImportFailed().arg(QString())));
    EXPECT_EQ(topDialog(), dialog) << "the dialog stays open";
    // A scheme other than http/https is refused before anything is sent.
    dialog->urlField()->setText("file:///etc/passwd.md");
    await(dialog->fetchUrl());
    EXPECT_TRUE(dialog->errorLabel()->text().contains("http"));
    key(dialog, Qt::Key_Escape);
    await(std::move(importing));
    EXPECT_TRUE(stored().empty());
}

TEST_F(Ui_SkillsImport, AnExampleSkillComesFromTheProgramsResources) {
    open();
    auto importing = screen->_importFromWeb();
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<norbrel::SkillUrlImportDialog*>(topDialog()) != nullptr; }));
    auto* dialog = qobject_cast<norbrel::SkillUrlImportDialog*>(topDialog());
    const auto examples = norbrel::exampleSkills();
    ASSERT_EQ(examples.size(), 5u);
    await(dialog->importExample(examples.front().path));
    await(std::move(importing));
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0].name(), "docker-manager");
}

// What the address dialog hands its opener: the skill it stored for a fetched
// address or an example, nothing for Cancel or Esc (even with an address typed).
TEST_F(Ui_SkillsImport, TheAddressDialogHandsOverTheStoredSkillAndNothingWhenClosed) {
    test_support::LoopbackHttpServer peer;
    peer.route("GET", "/skills/SKILL.md", [](const test_support::RecordedRequest&) {
        return test_support::FakeResponse::text("---\nname: From The Web\n---\nBody");
    });
    enum class Way { fetch, example, cancelButton, esc };
    struct Case {
        const char* name;
        Way way;
        const char* skill; // the name handed over, or none
    };
    const std::vector<Case> cases = {
        {"a fetched address", Way::fetch, "From The Web"},
        {"an example", Way::example, "docker-manager"},
        {"Cancel", Way::cancelButton, nullptr},
        {"Esc", Way::esc, nullptr},
    };
    QWidget& w = window(QSize(1000, 700));
    const auto import = [](QByteArray bytes, QString fileName) {
        return SkillDefDatabaseService::instance().importFromFile(std::move(bytes), std::move(fileName));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto running = norbrel::SkillUrlImportDialog::run(&w, import);
        ASSERT_TRUE(waitUntil([&] { return qobject_cast<norbrel::SkillUrlImportDialog*>(topDialog()) != nullptr; }));
        auto* dialog = qobject_cast<norbrel::SkillUrlImportDialog*>(topDialog());
        QTest::keyClicks(dialog->urlField(), peer.baseUrl() + "/skills/SKILL.md");
        switch (c.way) {
        case Way::fetch: click(dialog->fetchButton()); break;
        case Way::example: {
            QPushButton* tile = nullptr;
            for (auto* t : dialog->findChildren<QPushButton*>("exampleTile"))
                if (t->property("examplePath").toString() == norbrel::exampleSkills().front().path) tile = t;
            ASSERT_NE(tile, nullptr);
            click(tile);
            break;
        }
        case Way::cancelButton: click(dialog->findChild<QPushButton*>("cancelButton")); break;
        case Way::esc: key(dialog->urlField(), Qt::Key_Escape); break;
        }
        const std::optional<SkillDef> answer = await(std::move(running));
        ASSERT_EQ(answer.has_value(), c.skill != nullptr);
        if (answer) {
            EXPECT_EQ(answer->name(), c.skill);
            const auto all = stored();
            EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const SkillDef& s) { return s.id() == answer->id(); }))
                << "the skill handed over is the stored one";
        }
        ASSERT_TRUE(waitUntil([&] { return dialogs().isEmpty(); }));
    }
    EXPECT_EQ(stored().size(), 2u) << "a closed dialog stores nothing";
}

// ---- the gallery ----

TEST_F(Ui_SkillsGallery, AnswerShapesAndEntryRules) {
    auto names = [](const Json& answer) {
        QStringList out;
        for (const auto& e : SkillGalleryDialog::entriesOf(SkillGalleryDialog::itemsOf(answer)))
            out << e.key + "=" + e.name;
        return out;
    };
    EXPECT_EQ(names(Json::parse(R"([{"name":"b"},{"name":"B"},{"title":"a"}])")), QStringList({"B=B", "a=a", "b=b"}));
    EXPECT_EQ(names(Json::parse(R"({"skills":[{"name":"s"}],"items":[{"name":"i"}]})")), QStringList({"s=s"}));
    EXPECT_EQ(names(Json::parse(R"({"data":null,"items":[{"name":"i"}]})")), QStringList({"i=i"}));
    EXPECT_EQ(names(Json::parse(R"({"skills":"no list","name":"self"})")), QStringList({"self=self"}));
    EXPECT_EQ(names(Json::parse(R"([{"desc":"x"},{"desc":"y"}])")),
              QStringList({"skill_0=Skill 1", "skill_1=Skill 2"}));
    EXPECT_TRUE(names(Json::parse("3")).isEmpty());
    const auto entries =
        SkillGalleryDialog::entriesOf({Json::parse(R"({"name":"n","skillId":7,"downloadUrl":"u","body":"t"})")});
    EXPECT_EQ(entries[0].skillId.value_or(""), "7");
    EXPECT_EQ(entries[0].url, "u");
    EXPECT_EQ(entries[0].rawContent.value_or(""), "t");
    EXPECT_EQ(SkillGalleryDialog::baseOf(" https://h.example/api/skills "), "https://h.example");
    EXPECT_EQ(SkillGalleryDialog::filesUrl("https://h", "team/skill one"),
              "https://h/api/skills/team%2Fskill%20one/files");
}

TEST_F(Ui_SkillsGallery, FetchSelectAndImportHandOverTheRightFiles) {
    test_support::LoopbackHttpServer peer;
    SkillGalleryDialog::setEndpointForTests(peer.baseUrl() + "/api/skills");
    peer.enqueue("GET", "/api/skills",
                 test_support::FakeResponse::json(Json::parse(
                     R"({"skills":[{"name":"Inline","content":"---\nname: inline\n---\n","url":"http://unused"},
                                  {"name":"ById","id":"team/one"}]})")));
    peer.enqueue(
        "GET", "/api/skills/team%2Fone/files",
        test_support::FakeResponse::json(Json::parse(
            R"({"files":[{"name":"README.md","content":"readme"},{"name":"SKILL.md","content":"---\nname: byid\n---\n"},
                                  {"name":"notes.md","content":"n"}]})")));
    open();
    std::vector<norbrel::PreparedSkillFile> handed;
    bool called = false;
    auto* dialog = new SkillGalleryDialog([&](std::vector<norbrel::PreparedSkillFile> files, QStringList failed) {
        handed = files;
        called = true;
        EXPECT_TRUE(failed.isEmpty()) << failed.join(", ").toStdString();
    });
    norbrel::AdaptiveDialogFrame::present(screen, dialog);
    EXPECT_FALSE(dialog->importButton()->isEnabled());
    await(dialog->_fetchSkills());
    ASSERT_EQ(dialog->entries().size(), 2u);
    dialog->setSearchText("BYID");
    EXPECT_EQ(dialog->_filtered().size(), 1u);
    dialog->_toggleAll(true);
    dialog->setSearchText("");
    dialog->setSelected("Inline", true);
    EXPECT_EQ(dialog->importButton()->text(), L::of().skgImportSelected().arg(2));
    await(dialog->_importSelected());
    ASSERT_TRUE(called);
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[0].filename, "ById.md" == handed[0].filename ? "ById.md" : "SKILL.md");
    QStringList files{handed[0].filename, handed[1].filename};
    files.sort();
    EXPECT_EQ(files, QStringList({"Inline.md", "SKILL.md"}));
    bool sentToUnused = false;
    for (const auto& r : peer.requests()) sentToUnused = sentToUnused || r.path.contains("unused");
    EXPECT_FALSE(sentToUnused);
}

TEST_F(Ui_SkillsGallery, AFailedListShowsStatusAddressAndBodyWithRetry) {
    test_support::LoopbackHttpServer peer;
    SkillGalleryDialog::setEndpointForTests(peer.baseUrl() + "/api/skills");
    peer.enqueue("GET", "/api/skills", test_support::FakeResponse::text("boom", 500));
    open();
    auto* dialog = new SkillGalleryDialog([](std::vector<norbrel::PreparedSkillFile>, QStringList) {});
    norbrel::AdaptiveDialogFrame::present(screen, dialog);
    await(dialog->_fetchSkills());
    ASSERT_TRUE(dialog->errorText());
    EXPECT_EQ(*dialog->errorText(), "HTTP 500\nURL: " + peer.baseUrl() + "/api/skills\nboom");
    EXPECT_TRUE(dialog->findChild<QPushButton*>("retryButton")->isVisibleTo(dialog));
}

namespace {

test_support::FakeResponse hung() {
    test_support::FakeResponse r;
    r.noResponse = true;
    return r;
}

Json listOf(const QString& base, std::initializer_list<const char*> files) {
    Json skills = Json::array();
    for (const char* f : files)
        skills.push_back({{"name", std::string("Skill ") + f}, {"url", (base + "/files/" + f).toStdString()}});
    return Json{{"skills", skills}};
}

} // namespace

TEST_F(Ui_SkillsGallery, CancelEndsAHeldListAndAHeldImportAndNothingIsStored) {
    test_support::LoopbackHttpServer peer;
    SkillGalleryDialog::setEndpointForTests(peer.baseUrl() + "/api/skills");
    peer.enqueue("GET", "/api/skills", hung());
    open();
    auto importing = screen->_importFromGallery();
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<SkillGalleryDialog*>(topDialog()) != nullptr; }));
    auto* dialog = qobject_cast<SkillGalleryDialog*>(topDialog());

    // The list request held by the peer: the busy Cancel ends the request itself.
    click(dialog->fetchButton());
    ASSERT_TRUE(peer.waitForRequests(1, 10000));
    ASSERT_TRUE(dialog->busyCancelButton()->isVisible());
    int closed = peer.closedConnections();
    click(dialog->busyCancelButton());
    EXPECT_TRUE(peer.waitForClosedConnections(closed + 1, 5000)) << "the list request was aborted";
    ASSERT_TRUE(waitUntil([&] { return !dialog->isLoading(); }));
    EXPECT_FALSE(dialog->errorText().has_value()) << "a cancel is no error";

    // An import whose second download is held: Cancel closes, ends it, hands nothing over.
    peer.enqueue("GET", "/api/skills", test_support::FakeResponse::json(listOf(peer.baseUrl(), {"a.md", "b.md"})));
    peer.enqueue("GET", "/files/a.md", test_support::FakeResponse::text("---\nname: held-a\n---\n"));
    peer.enqueue("GET", "/files/b.md", hung());
    click(dialog->fetchButton());
    ASSERT_TRUE(waitUntil([&] { return dialog->entries().size() == 2; }));
    dialog->_toggleAll(true);
    const int before = peer.requestCount();
    click(dialog->importButton());
    ASSERT_TRUE(peer.waitForRequests(before + 2, 10000));
    ASSERT_TRUE(dialog->isImporting());
    closed = peer.closedConnections();
    click(dialog->findChild<QPushButton*>("cancelButton"));
    EXPECT_TRUE(peer.waitForClosedConnections(closed + 1, 5000)) << "the held download was aborted";
    await(std::move(importing));
    QTest::qWait(200);
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(peer.requestCount(), before + 2);
}

TEST_F(Ui_SkillsGallery, AFailedDownloadAmongThreeIsNamedAndTheOthersAreStored) {
    test_support::LoopbackHttpServer peer;
    SkillGalleryDialog::setEndpointForTests(peer.baseUrl() + "/api/skills");
    peer.enqueue("GET", "/api/skills",
                 test_support::FakeResponse::json(listOf(peer.baseUrl(), {"a.md", "b.md", "c.md"})));
    peer.enqueue("GET", "/files/a.md", test_support::FakeResponse::text("---\nname: First\n---\n"));
    peer.enqueue("GET", "/files/b.md", test_support::FakeResponse::text("gone", 404));
    peer.enqueue("GET", "/files/c.md", test_support::FakeResponse::text("---\nname: Third\n---\n"));
    open();
    auto importing = screen->_importFromGallery();
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<SkillGalleryDialog*>(topDialog()) != nullptr; }));
    auto* dialog = qobject_cast<SkillGalleryDialog*>(topDialog());
    click(dialog->fetchButton());
    ASSERT_TRUE(waitUntil([&] { return dialog->entries().size() == 3; }));
    dialog->_toggleAll(true);
    click(dialog->importButton());
    await(std::move(importing));
    QStringList names;
    for (const SkillDef& s : stored()) names << s.name();
    names.sort();
    EXPECT_EQ(names, QStringList({"First", "Third"}));
    const QStringList shown = snacks();
    EXPECT_TRUE(shown.contains(L::of().sklGalleryPartial().arg(2).arg(3).arg("b.md")))
        << shown.join(" | ").toStdString();
}

TEST_F(Ui_SkillsGallery, AHandOverImportsEachFileWithItsOwnMessage) {
    save(skill("Taken"));
    open();
    // The list route's import loop, fed as the gallery would feed it.
    std::vector<QString> messages;
    for (const auto& [bytes, name] : std::vector<std::pair<QByteArray, QString>>{{"---\nname: First\n---\n", "a.md"},
                                                                                 {"---\nname: taken\n---\n", "b.md"},
                                                                                 {"---\nname: Third\n---\n", "c.md"}}) {
        await(screen->importBytes(bytes, name, L::of().sklImportFailed()));
    }
    const QStringList shown = snacks();
    ASSERT_EQ(shown.size(), 3);
    EXPECT_EQ(shown[0], L::of().sklImported().arg("First"));
    EXPECT_TRUE(shown[1].startsWith(L::of().sklImportFailed().arg("A skill named")));
    EXPECT_EQ(shown[2], L::of().sklImported().arg("Third"));
    EXPECT_EQ(stored().size(), 3u);
}

// ---- the wizard ----

TEST_F(Ui_SkillsWizard, TemplateToolsLineAndCount) {
    EXPECT_EQ(SkillWizardDialog::_fallbackTemplate("My Skill!", "sort logs").section('\n', 0, 2),
              "---\nname: my-skill\ndescription: Skill for: My Skill!");
    EXPECT_EQ(SkillWizardDialog::_fallbackTemplate("", "Sort Älogs").section('\n', 1, 1), "name: sort-logs");
    const QString full = SkillWizardDialog::_fallbackTemplate("My Skill!", "sort logs");
    EXPECT_TRUE(full.contains("\n# My Skill!\n"));
    EXPECT_TRUE(full.endsWith("- Verify results are correct"));
    EXPECT_EQ(full.split('\n').size(), 38);
    EXPECT_EQ(
        SkillWizardDialog::toolsLine({"weather", "gh_mcp_abc"}, {"https://x/mcp"}),
        "\nThe following tools are relevant: weather, gh_mcp_abc, https://x/mcp. Include these in requires_toolsets.");
    EXPECT_EQ(SkillWizardDialog::toolsLine({}, {}), "");

    window();
    norbrel::SkillWizardOptions options;
    options.onSave = [](const norbrel::SkillWizardResult&) {};
    options.initialToolboxEnabled = false;
    auto* wizard = new SkillWizardDialog(options);
    norbrel::AdaptiveDialogFrame::present(&window(), wizard);
    EXPECT_EQ(wizard->countLabel()->text(), L::of().skwSelected().arg(0));
    EXPECT_FALSE(wizard->saveButton()->isEnabled());
    EXPECT_FALSE(wizard->generateButton()->isEnabled());
    wizard->setSelection({}, {}, true);
    EXPECT_EQ(wizard->countLabel()->text(), L::of().skwSelected().arg(1));
    QTest::keyClicks(wizard->nameField(), "N");
    EXPECT_TRUE(wizard->saveButton()->isEnabled());
    // Export with the toolbox off writes a disabled "toolbox" entry.
    wizard->setSelection({"weather"}, {}, false);
    const auto task = wizard->exportTask();
    ASSERT_EQ(task.internalMcps().size(), 2u);
    EXPECT_EQ(task.internalMcps()[1].mcpType(), "toolbox");
    EXPECT_FALSE(task.internalMcps()[1].enabled());
    wizard->done();
}

TEST_F(Ui_SkillsWizard, WithoutAModelGenerateFillsTheTemplateAndAFencedAnswerIsKept) {
    window();
    norbrel::SkillWizardOptions options;
    options.onSave = [](const norbrel::SkillWizardResult&) {};
    auto* wizard = new SkillWizardDialog(options);
    norbrel::AdaptiveDialogFrame::present(&window(), wizard);
    wizard->nameField()->setText("My Skill!");
    wizard->goalField()->setPlainText("sort logs");
    await(wizard->_doGenerateSkill());
    EXPECT_EQ(wizard->skillField()->toPlainText(), SkillWizardDialog::_fallbackTemplate("My Skill!", "sort logs"));

    test_support::FakeLlmProvider provider;
    norbrel_test::useFakeModel(provider);
    test_support::openai::Reply answer;
    answer.content = "```markdown\n---\nname: my-skill\n---\nBody\n```";
    provider.enqueue(test_support::openai::completionResponse(answer));
    wizard->setSelection({"weather"}, {}, true);
    await(wizard->_doGenerateSkill());
    EXPECT_EQ(wizard->skillField()->toPlainText(), "```markdown\n---\nname: my-skill\n---\nBody\n```");
    ASSERT_EQ(provider.requestCount(), 1);
    const QString sent = QString::fromStdString(provider.lastJson().dump());
    EXPECT_TRUE(sent.contains("The skill name MUST be: \\\"My Skill!\\\""));
    EXPECT_TRUE(sent.contains("The following tools are relevant: weather."));
    wizard->done();
}

TEST_F(Ui_SkillsWizard, TheToolSelectorChangesOnlyOnConfirmAndApplyHandsTheResultOver) {
    const QString url = "https://tools.example.com/mcp";
    norbrel::ExternalToolsSettingsService::instance().applyInMemory(std::nullopt, std::nullopt,
                                                                    {{norbrel_api::McpToolConfig(url)}});
    window();
    std::vector<norbrel::SkillWizardResult> applied;
    norbrel::SkillWizardOptions options;
    options.initialMcpTypes = {"weather"};
    options.onApply = [&](const norbrel::SkillWizardResult& r) { applied.push_back(r); };
    auto showing = SkillWizardDialog::show(&window(), options);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<SkillWizardDialog*>(topDialog()) != nullptr; }));
    auto* wizard = qobject_cast<SkillWizardDialog*>(topDialog());
    EXPECT_FALSE(wizard->isSaveMode());
    EXPECT_EQ(wizard->saveButton(), nullptr);
    EXPECT_EQ(wizard->countLabel()->text(), L::of().skwSelected().arg(2)) << "weather and the toolbox";

    // Ticks the same rows each time: the terminal and the remote server on, the weather and the toolbox off.
    QCoro::Task<void> choosing;
    QPointer<norbrel::AdaptiveDialogFrame> previous;
    const auto pick = [&]() -> norbrel::AdaptiveDialogFrame* {
        choosing = wizard->_showToolSelector();
        norbrel::AdaptiveDialogFrame* selector = nullptr;
        // The cancelled selector may linger a moment: the new one is another frame.
        const bool opened = waitUntil([&] {
            for (auto* d : dialogs())
                if (d->objectName() == "toolSelectorDialog" && d != previous.data()) selector = d;
            return selector != nullptr;
        });
        if (!opened) return nullptr;
        previous = selector;
        for (const QString& name :
             {QString("row_type_ssh"), QString("row_type_weather"), QString("toolboxRow"), "row_url_" + url})
            if (auto* box = selector->findChild<QCheckBox*>(name)) key(box, Qt::Key_Space);
        return selector;
    };
    norbrel::AdaptiveDialogFrame* selector = pick();
    ASSERT_NE(selector, nullptr);
    EXPECT_TRUE(selector->findChild<QCheckBox*>("row_type_ssh")->isChecked());
    click(selector->findChild<QPushButton*>("cancelButton"));
    await(std::move(choosing));
    EXPECT_EQ(topDialog(), wizard);
    EXPECT_EQ(wizard->selectedMcpTypes(), QStringList{"weather"}) << "a cancelled choice changes nothing";
    EXPECT_TRUE(wizard->toolboxEnabled());

    selector = pick();
    ASSERT_NE(selector, nullptr);
    click(selector->findChild<QPushButton*>("confirmButton"));
    await(std::move(choosing));
    EXPECT_EQ(topDialog(), wizard);
    EXPECT_EQ(wizard->selectedMcpTypes(), QStringList{"ssh"});
    EXPECT_EQ(wizard->selectedExternalServerUrls(), QStringList{url});
    EXPECT_FALSE(wizard->toolboxEnabled());
    EXPECT_EQ(wizard->countLabel()->text(), L::of().skwSelected().arg(2));
    EXPECT_NE(wizard->findChild<QToolButton*>("chip_ssh"), nullptr);
    EXPECT_TRUE(waitUntil([&] { return wizard->findChild<QToolButton*>("chip_toolbox") == nullptr; }));

    // Apply without a name keeps the wizard open and hands nothing over.
    click(wizard->applyButton());
    EXPECT_TRUE(applied.empty());
    EXPECT_EQ(topDialog(), wizard);
    QTest::keyClicks(wizard->nameField(), "Deploy");
    ASSERT_TRUE(wizard->applyButton()->isEnabled());
    click(wizard->applyButton());
    const std::optional<norbrel::SkillWizardResult> shown = await(std::move(showing));
    EXPECT_FALSE(shown.has_value()) << "apply mode completes with none";
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].name, "Deploy");
    EXPECT_EQ(applied[0].mcpTypes, QStringList{"ssh"});
    EXPECT_EQ(applied[0].externalServerUrls, QStringList{url});
    EXPECT_FALSE(applied[0].toolboxEnabled);
    EXPECT_TRUE(waitUntil([&] { return topDialog() == nullptr; }));
}

} // namespace
