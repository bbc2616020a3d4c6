// The playground's skill wizard, skill details and skills manager, and the
// workflow preset save and load dialogs, over a real playground controller
// drawn by the application's window kit. The manager and the presets run on
// the application's storage (a preferences file, the cipher keyed from the
// test keyring, a DuckDB skill table); the wizard's model is a scripted
// provider on loopback.

#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/playground_controller.h"
#include "mcp_ui_core/widgets/async_action.h"
#include "mcp_ui_core/widgets/skill_details_dialog.h"
#include "mcp_ui_core/widgets/skill_files.h"
#include "mcp_ui_core/widgets/skill_wizard_dialog.h"
#include "mcp_ui_core/widgets/skills_manager_dialog.h"
#include "mcp_ui_core/widgets/workflow_load_dialog.h"
#include "mcp_ui_core/widgets/workflow_save_dialog.h"
#include "norbrel/config/credential_cipher.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/services/storage/norbrel_database_storage_delegate.h"
#include "norbrel/services/storage/skill_def_database_service.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "norbrel/widgets/embedded_llm/kit_picker_host.h"
#include "norbrel/widgets/snack_bar.h"
#include "tests/mcp_ui_core/playground_fixtures.h"
#include "tests/norbrel/widgets/ui_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/keyring_session.h"
#include "tests/support/log_capture.h"
#include "tests/support/screenshot.h"
#include "tests/support/ui_stall_meter.h"

#include <nlohmann/json.hpp>

#include <QApplication>
#include <QCheckBox>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

using mcp_core::DateTime;
using mcp_core::SubPromptStep;
using mcp_ui_core::PlaygroundWorkflow;
using mcp_ui_core::SkillDef;
using mcp_ui_core::SkillDetailsDialog;
using mcp_ui_core::SkillsManagerDialog;
using mcp_ui_core::SkillWizardDialog;
using mcp_ui_core::WorkflowLoadDialog;
using mcp_ui_core::WorkflowSaveDialog;
namespace openai = test_support::openai;

namespace {

const char* const kCanary = "sk-test-CANARY-7731";

QString readText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The outcome of a dialog's show(), kept until the dialog closes.
template <class T>
struct Outcome {
    std::optional<T> value;
    bool done = false;
};

template <class T>
QCoro::Task<void> collect(QCoro::Task<std::optional<T>> task, std::shared_ptr<Outcome<T>> out) {
    std::optional<T> value = co_await task;
    out->value = std::move(value);
    out->done = true;
}

template <class T>
std::shared_ptr<Outcome<T>> keep(QCoro::Task<std::optional<T>> task) {
    auto out = std::make_shared<Outcome<T>>();
    auto collecting = collect(std::move(task), out);
    Q_UNUSED(collecting);
    return out;
}

SkillDef skill(const QString& id, const QString& name, QStringList tools = {}, const QString& goal = "Check disks") {
    const DateTime t = DateTime::fromMillisSinceEpoch(1772700000000); // 5 March 2026
    return SkillDef(id, name, goal, goal, "---\nname: " + name + "\n---\nDo it.", std::move(tools), t, t);
}

class PlaygroundSkillsFixture : public ui_test::UiFixture {
protected:
    mcp_core::LlmConfig fakeModel() const {
        mcp_core::LlmConfig::Fields f;
        f.provider = mcp_core::LlmProvider::openaiCompatible;
        f.model = "skill-model";
        f.baseUrl = fake.url("/v1");
        return mcp_core::LlmConfig(f);
    }
    mcp_ui_core::PlaygroundController& controller() {
        if (!_controller) {
            _controller = std::make_unique<mcp_ui_core::PlaygroundController>(mcp_core::McpLocalToolList{}, fakeModel(),
                                                                              delegate());
            EXPECT_TRUE(waitUntil([&] { return !_controller->isLoading(); }));
        }
        return *_controller;
    }
    virtual std::shared_ptr<mcp_ui_core::McpPlaygroundStorageDelegate> delegate() { return recording; }
    void TearDown() override {
        _window.reset();
        if (_controller) _controller->dispose();
        _controller.reset();
        ui_test::UiFixture::TearDown();
    }
    template <class T>
    T* shown(const char* name) {
        T* found = nullptr;
        waitUntil([&] { return topDialog() && (found = topDialog()->findChild<T*>(name)); });
        return found;
    }
    template <class T>
    T* in(const char* name) {
        return topDialog() ? topDialog()->findChild<T*>(name) : nullptr;
    }
    // Clicks the button of that name once it shows in the dialog on top.
    void press(const char* name) {
        auto* button = shown<QPushButton>(name);
        if (!button) {
            ADD_FAILURE() << name << " never showed";
            return;
        }
        QTest::mouseClick(button, Qt::LeftButton);
    }
    bool closed(const char* contentName) {
        return waitUntil([&] { return !topDialog() || !topDialog()->findChild<QWidget*>(contentName); });
    }
    QString snackText() { return norbrel::SnackBar::of(&window()).currentText(); }

    SkillWizardDialog* openWizard(std::shared_ptr<Outcome<SkillDef>>* out = nullptr,
                                  std::optional<SkillDef> edited = std::nullopt, QSize size = QSize(1000, 820)) {
        QWidget& w = window(size);
        auto outcome = keep(SkillWizardDialog::show(&w, controller(), std::move(edited)));
        if (out) *out = outcome;
        return shown<SkillWizardDialog>("skillWizard");
    }

    test_support::FakeLlmProvider fake;
    std::shared_ptr<test_support::RecordingDelegate> recording = std::make_shared<test_support::RecordingDelegate>();
    std::unique_ptr<mcp_ui_core::PlaygroundController> _controller;
};

// ---- the wizard's pure rules ----

TEST(Ui_PlaygroundSkillsWizardRules, TheTemplateIsTheGoldenText) {
    struct Case {
        QString name, goal;
        QStringList tools;
        const char* golden;
    };
    const std::vector<Case> cases = {
        {"Log Analyzer ", "", {}, "template_no_tools.md"},
        {" Disk Report", "Report disk usage per folder. ", {"ssh_exec", "read_file"}, "template_two_tools.md"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.golden);
        const QString golden = readText(QStringLiteral(NORBREL_SOURCE_DIR "/tests/fixtures/skills/") + c.golden);
        ASSERT_FALSE(golden.isEmpty());
        EXPECT_EQ(SkillWizardDialog::templateText(c.name, c.goal, c.tools), golden);
    }
    EXPECT_TRUE(SkillWizardDialog::templateText("", "", {}).startsWith("---\nname: my-skill\n"));
    EXPECT_TRUE(SkillWizardDialog::templateText("", "", {}).contains("\n# My Skill\n"));
}

TEST(Ui_PlaygroundSkillsWizardRules, FencesAreStrippedLongestMarkerFirst) {
    const std::vector<std::pair<QString, QString>> cases = {
        {"```markdown\n---\nname: a\n---\nBody\n```", "---\nname: a\n---\nBody"},
        {"  ```md\n---\nname: a\n---\n```  ", "---\nname: a\n---"},
        {"```\n---\nname: a\n---\nBody\n```\n", "---\nname: a\n---\nBody"},
        {"```yaml\n---\nname: a\n---\n```", "yaml\n---\nname: a\n---"},
        {"---\nname: a\n---\nno fence", "---\nname: a\n---\nno fence"},
        {"---\nname: a\n---\ntrailing ```", "---\nname: a\n---\ntrailing"},
    };
    for (const auto& [reply, clean] : cases) {
        SCOPED_TRACE(reply.toStdString());
        EXPECT_EQ(SkillWizardDialog::cleanGeneratedText(reply), clean);
    }
    EXPECT_EQ(SkillDef::validateAgentskillsFormat(SkillWizardDialog::cleanGeneratedText(cases[3].first)),
              QString("Skill must start with YAML front matter (---)."))
        << "a yaml fence keeps its word and fails Apply";
}

TEST(Ui_PlaygroundSkillsWizardRules, FileNamesOfImportAndExport) {
    struct Import {
        QString file, content, name;
    };
    const std::vector<Import> imports = {
        {"report.md", "# Report\nno name line", "report"},
        {"notes.txt", "plain", "notes.txt"},
        {"weekly-report.markdown", "x", "weekly-report"},
        {"a.md", "---\n   name: 'Disk Report'\n---", "Disk Report"},
        {"a.md", "---\nname: \"Quoted\" \nname: second\n---", "Quoted"},
    };
    for (const auto& c : imports) {
        SCOPED_TRACE(c.file.toStdString());
        EXPECT_EQ(mcp_ui_core::skill_files::importedName(c.file, c.content), c.name);
    }
    EXPECT_EQ(SkillWizardDialog::exportFileName("Log Analyzer"), "log_analyzer.md");
    EXPECT_EQ(SkillWizardDialog::exportFileName("  Log Analyzer "), "log_analyzer.md") << "the wizard trims";
    EXPECT_EQ(SkillWizardDialog::exportFileName("   "), "skill.md");
    EXPECT_EQ(mcp_ui_core::skill_files::exportFileName(" x"), "_x.md") << "the manager does not trim";
}

// ---- the wizard ----

class Ui_PlaygroundSkillsWizard : public PlaygroundSkillsFixture {};

TEST_F(Ui_PlaygroundSkillsWizard, ANewSkillStartsEmptyWithTheEnabledToolsAndApplyChecksInOrder) {
    controller().enabledTools() = {"read_file", "grep", "ssh_exec"};
    std::shared_ptr<Outcome<SkillDef>> out;
    SkillWizardDialog* wizard = openWizard(&out);
    ASSERT_NE(wizard, nullptr);
    EXPECT_EQ(wizard->nameField()->text(), "");
    EXPECT_EQ(wizard->goalField()->toPlainText(), "");
    EXPECT_EQ(wizard->skillField()->toPlainText(), "") << "no template for a skill without a name";
    EXPECT_EQ(wizard->selectedTools(), (QStringList{"grep", "read_file", "ssh_exec"}));
    EXPECT_EQ(wizard->findChild<QLabel*>("skillToolsCount")->text(), "3 selected");

    struct Step {
        QString name, text, error;
    };
    const std::vector<Step> steps = {
        {"  ", "---\nname: a\n---", "Skill Name is required."},
        {"Disk Check", "  \n ", "Skill content cannot be empty."},
        {"Disk Check", "name: a\n---", "Skill must start with YAML front matter (---)."},
        {"Disk Check", "---\nname: a\nbody", "Skill YAML front matter must have a closing --- line."},
        {"Disk Check", "---\ntitle: a\n---\nbody", "Skill YAML front matter must contain a \"name\" field."},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.error.toStdString());
        wizard->nameField()->setText(s.name);
        wizard->skillField()->setPlainText(s.text);
        QTest::mouseClick(wizard->findChild<QPushButton*>("skillWizardApply"), Qt::LeftButton);
        EXPECT_EQ(wizard->errorText(), s.error);
        EXPECT_EQ(wizard->findChild<QLabel*>("skillWizardError")->text(), s.error);
        EXPECT_EQ(wizard->skillField()->toPlainText(), s.text) << "a failed check keeps every field";
        EXPECT_FALSE(out->done);
    }
    wizard->goalField()->setPlainText("  Watch the disks  ");
    wizard->skillField()->setPlainText("\n---\nname: disk-check\n---\nCheck.\n");
    QTest::mouseClick(wizard->findChild<QPushButton*>("skillWizardApply"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return out->done; }));
    ASSERT_TRUE(out->value);
    EXPECT_EQ(out->value->name(), "Disk Check");
    EXPECT_EQ(out->value->goal(), "Watch the disks");
    EXPECT_EQ(out->value->description(), "Watch the disks");
    EXPECT_EQ(out->value->skillDef(), "---\nname: disk-check\n---\nCheck.");
    EXPECT_EQ(out->value->toolNames(), (QStringList{"grep", "read_file", "ssh_exec"}));
    EXPECT_EQ(out->value->id().size(), 36);
    EXPECT_EQ(out->value->createdAt(), mcp_core::Clock::instance().now());
}

TEST_F(Ui_PlaygroundSkillsWizard, AnEditedSkillKeepsItsIdAndCreationAndGetsTheTemplateWhenItHasNoText) {
    const SkillDef edited("keep-id", "Log Analyzer ", "", "", "", {}, DateTime::fromMillisSinceEpoch(1600000000000),
                          DateTime::fromMillisSinceEpoch(1600000000000));
    std::shared_ptr<Outcome<SkillDef>> out;
    SkillWizardDialog* wizard = openWizard(&out, edited);
    ASSERT_NE(wizard, nullptr);
    EXPECT_EQ(wizard->skillField()->toPlainText(),
              readText(QStringLiteral(NORBREL_SOURCE_DIR "/tests/fixtures/skills/template_no_tools.md")));
    EXPECT_TRUE(wizard->selectedTools().isEmpty()) << "an edited skill brings its own tools";
    QTest::keyClick(wizard->nameField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return out->done; }));
    ASSERT_TRUE(out->value);
    EXPECT_EQ(out->value->id(), "keep-id");
    EXPECT_EQ(out->value->createdAt(), DateTime::fromMillisSinceEpoch(1600000000000));
    EXPECT_EQ(out->value->updatedAt(), mcp_core::Clock::instance().now());
}

TEST_F(Ui_PlaygroundSkillsWizard, AnEditWhoseSaveEndsAfterTheControllerIsGoneTouchesNothing) {
    const SkillDef alpha = skill("a", "Alpha");
    test_support::await(controller().saveSkill(alpha));
    controller().setActiveSkill(alpha);
    QWidget& w = window(QSize(1000, 820));
    recording->holdOn = "saveSkills";
    auto editing = SkillDetailsDialog::editInWizard(&w, alpha, controller());
    SkillWizardDialog* wizard = shown<SkillWizardDialog>("skillWizard");
    ASSERT_NE(wizard, nullptr);
    wizard->skillField()->setPlainText("---\nname: Alpha\n---\nNew.");
    QTest::mouseClick(wizard->findChild<QPushButton*>("skillWizardApply"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return recording->held; }));
    // The window (the wizard's host) stays: only the controller goes, as when
    // the page closes at a quit while the store still writes.
    _controller->dispose();
    _controller.reset();
    recording->release();
    test_support::await(std::move(editing));
}

TEST_F(Ui_PlaygroundSkillsWizard, TheSelectorTogglesChipsAtOnceAndKeepsNamesItDoesNotList) {
    mcp_core::McpServerConfig::Fields server;
    server.id = "s1";
    server.name = "files-server";
    server.enabled = false;
    recording->servers = {mcp_core::McpServerConfig(server)};
    controller().enabledTools().clear();
    SkillWizardDialog* wizard = openWizard(
        nullptr, SkillDef("e", "Edited", "", "", "---\nname: e\n---", {"gone_tool"}, DateTime::now(), DateTime::now()));
    ASSERT_NE(wizard, nullptr);
    QTest::mouseClick(wizard->findChild<QPushButton*>("skillSelectTools"), Qt::LeftButton);
    QCheckBox* row = shown<QCheckBox>("skillToolRow");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(), "files-server") << "configured servers are offered by name";
    EXPECT_EQ(topDialog()->findChildren<QCheckBox*>("skillToolRow").size(), 1) << "gone_tool is not listed";
    row->setChecked(true);
    EXPECT_EQ(wizard->selectedTools(), (QStringList{"gone_tool", "files-server"})) << "appended at the end";
    EXPECT_EQ(wizard->findChildren<QToolButton*>("skillToolChip").size(), 2);
    row->setChecked(false);
    EXPECT_EQ(wizard->selectedTools(), QStringList{"gone_tool"});
    EXPECT_EQ(wizard->findChild<QLabel*>("skillToolsCount")->text(), "1 selected");
    QTest::mouseClick(topDialog()->findChild<QPushButton*>("skillToolSelectorDone"), Qt::LeftButton);
    ASSERT_TRUE(closed("skillToolSelector"));
    // A chip's cross takes its name out.
    QTest::mouseClick(wizard->findChild<QToolButton*>("skillToolChip"), Qt::LeftButton);
    EXPECT_TRUE(wizard->selectedTools().isEmpty());
}

TEST_F(Ui_PlaygroundSkillsWizard, GenerationWritesTheUnfencedReplyAndNeedsAGoalAndAModel) {
    SkillWizardDialog* wizard = openWizard();
    ASSERT_NE(wizard, nullptr);
    QTest::mouseClick(wizard->findChild<QPushButton*>("skillGenerate"), Qt::LeftButton);
    EXPECT_EQ(snackText(), "Please enter a goal first.");
    EXPECT_EQ(fake.requestCount(), 0);

    fake.enqueue(openai::completionResponse({"```markdown\n---\nname: disk-report\n---\n# Disk Report\n```"}));
    wizard->nameField()->setText("Disk Report");
    wizard->goalField()->setPlainText("Report disk usage");
    QTest::mouseClick(wizard->findChild<QPushButton*>("skillGenerate"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !wizard->generation().isBusy(); }));
    EXPECT_EQ(wizard->skillField()->toPlainText(), "---\nname: disk-report\n---\n# Disk Report");
    EXPECT_EQ(wizard->errorText(), "");
    ASSERT_EQ(fake.requestCount(), 1);
    const auto body = fake.lastJson();
    const std::string sent = body.dump();
    EXPECT_NE(sent.find("You generate agentskills.io skill.md definitions."), std::string::npos);
    EXPECT_NE(sent.find("Name:\\n\\\"Disk Report\\\""), std::string::npos);
    EXPECT_EQ(body.value("tools", mcp_core::Json::array()).size(), 0u) << "no tools go with the request";

    // A failure shows in the banner and changes nothing else (a 400 is not tried again).
    fake.enqueue(test_support::FakeResponse::json({{"error", {{"message", "bad request"}}}}, 400));
    QTest::mouseClick(wizard->findChild<QPushButton*>("skillGenerate"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !wizard->generation().isBusy(); }));
    EXPECT_TRUE(wizard->errorText().startsWith("Failed to generate skill: ")) << wizard->errorText().toStdString();
    EXPECT_EQ(wizard->skillField()->toPlainText(), "---\nname: disk-report\n---\n# Disk Report");

    // With no configured model nothing is sent.
    norbrel::SnackBar::of(&window()).dismiss();
    controller().setCustomLlmConfig(mcp_core::LlmConfig(mcp_core::LlmProvider::openai, "", "", ""));
    QTest::mouseClick(wizard->findChild<QPushButton*>("skillGenerate"), Qt::LeftButton);
    EXPECT_EQ(snackText(), "Please configure an LLM first in Agent Settings.");
    EXPECT_EQ(fake.requestCount(), 2);
    test_support::Screenshot::save(&window(), "wizard_generated", QSize(1000, 820));
}

TEST_F(Ui_PlaygroundSkillsWizard, CancelEndsASlowGenerationWithoutTouchingTheTextOrStallingTheWindow) {
    auto slow = openai::completionResponse({"---\nname: late\n---"});
    slow.delayMs = 5000;
    fake.enqueue(std::move(slow));
    SkillWizardDialog* wizard = openWizard();
    ASSERT_NE(wizard, nullptr);
    wizard->nameField()->setText("Slow");
    wizard->goalField()->setPlainText("Take your time");
    wizard->skillField()->setPlainText("typed meanwhile");
    auto* cancel = wizard->findChild<QPushButton*>("skillGenerateCancel");
    EXPECT_FALSE(cancel->isVisibleTo(wizard)) << "Cancel shows only while generating";
    test_support::UiStallMeter meter;
    meter.start();
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(wizard->findChild<QPushButton*>("skillGenerate"), Qt::LeftButton);
    EXPECT_EQ(wizard->findChild<QPushButton*>("skillGenerate")->text(), "Generating…");
    EXPECT_FALSE(wizard->findChild<QPushButton*>("skillGenerate")->isEnabled());
    EXPECT_TRUE(wizard->nameField()->isEnabled()) << "only the generate button waits";
    ASSERT_TRUE(fake.waitForRequests(1, 10000));
    ASSERT_TRUE(cancel->isVisibleTo(wizard));
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !wizard->generation().isBusy(); }, 4000));
    meter.stop();
    EXPECT_LT(clock.elapsed(), 4000) << "the request itself ended";
    EXPECT_LT(meter.longestStall(), std::chrono::milliseconds(100));
    test_support::spinFor(200);
    EXPECT_EQ(wizard->skillField()->toPlainText(), "typed meanwhile");
    EXPECT_EQ(wizard->errorText(), "") << "a cancel is no failure";
    EXPECT_EQ(snackText(), "");
}

TEST_F(Ui_PlaygroundSkillsWizard, KeyboardTabsThroughTheFormAndEscAsksOnlyWhenEdited) {
    std::shared_ptr<Outcome<SkillDef>> out;
    SkillWizardDialog* wizard = openWizard(&out);
    ASSERT_NE(wizard, nullptr);
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == wizard->nameField(); }));
    QStringList order;
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(order, (QStringList{"skillGoal", "skillSelectTools", "skillGenerate", "skillText"}));

    wizard->goalField()->setPlainText("edited");
    QTest::keyClick(wizard->nameField(), Qt::Key_Escape);
    auto* keepEditing = shown<QPushButton>("keepEditingButton");
    ASSERT_NE(keepEditing, nullptr) << "Esc with edits asks";
    QTest::mouseClick(keepEditing, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !wizard->isAskingToClose(); }));
    EXPECT_FALSE(out->done);
    QTest::keyClick(wizard->nameField(), Qt::Key_Escape);
    auto* discard = shown<QPushButton>("discardButton");
    ASSERT_NE(discard, nullptr);
    QTest::mouseClick(discard, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return out->done; }));
    EXPECT_FALSE(out->value);

    // Unedited, Esc closes at once.
    std::shared_ptr<Outcome<SkillDef>> second;
    SkillWizardDialog* again = openWizard(&second);
    ASSERT_NE(again, nullptr);
    QTest::keyClick(again->nameField(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return second->done; }));
    EXPECT_EQ(in<QPushButton>("keepEditingButton"), nullptr);
}

TEST_F(Ui_PlaygroundSkillsWizard, ImportAndExportGoThroughTheFileChoosers) {
    const QString file = home->file("Disk.Report.md");
    writeBytes(file, "---\nname: 'Disk Report'\n---\nbody\n");
    norbrel::KitPickerHost::setFileChooser([&](const QString&, const QStringList& ext) {
        EXPECT_EQ(ext, (QStringList{"md", "markdown", "txt"}));
        return std::optional<QString>(file);
    });
    SkillWizardDialog* wizard = openWizard();
    ASSERT_NE(wizard, nullptr);
    wizard->goalField()->setPlainText("kept goal");
    QTest::mouseClick(wizard->findChild<QPushButton*>("skillImport"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return wizard->nameField()->text() == "Disk Report"; }));
    EXPECT_EQ(wizard->skillField()->toPlainText(), "---\nname: 'Disk Report'\n---\nbody\n") << "as read, untrimmed";
    EXPECT_EQ(wizard->goalField()->toPlainText(), "kept goal");
    EXPECT_EQ(snackText(), "Skill imported successfully!");

    norbrel::SnackBar::of(&window()).dismiss();
    writeBytes(file, QByteArray("name: x\n\xC3\x28", 10));
    QTest::mouseClick(wizard->findChild<QPushButton*>("skillImport"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return snackText().startsWith("Import failed: "); }));
    EXPECT_EQ(wizard->nameField()->text(), "Disk Report") << "malformed UTF-8 changes nothing";

    norbrel::SnackBar::of(&window()).dismiss();
    QString proposed;
    const QString target = home->file("out.md");
    norbrel::KitPickerHost::setSaveChooser([&](const QString& title, const QString& name) {
        EXPECT_EQ(title, "Export Skill Markdown");
        proposed = name;
        return std::optional<QString>(target);
    });
    QTest::mouseClick(wizard->findChild<QPushButton*>("skillExport"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return snackText().startsWith("Skill exported successfully"); }));
    EXPECT_EQ(proposed, "disk_report.md");
    EXPECT_EQ(snackText(), "Skill exported successfully: " + target);
    EXPECT_EQ(readText(target), "---\nname: 'Disk Report'\n---\nbody") << "the trimmed text";
}

// ---- the manager and the details, on the application's storage ----

class RealStorageFixture : public PlaygroundSkillsFixture {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(test_support::KeyringSession::ensure()); }
    void SetUp() override {
        PlaygroundSkillsFixture::SetUp();
        store = std::make_shared<norbrel::PreferencesStore>(norbrel::PreferencesStore::defaultFilePath());
        norbrel::PreferencesStore::setInstance(store);
        test_support::await(norbrel::CredentialCipher::instance().init());
        ASSERT_TRUE(norbrel::CredentialCipher::instance().hasKey());
        db = std::make_unique<norbrel::DuckDbService>();
        skills = std::make_unique<norbrel::SkillDefDatabaseService>(*db);
        real = std::make_shared<norbrel::NorbrelDatabaseStorageDelegate>(skills.get());
    }
    void TearDown() override {
        PlaygroundSkillsFixture::TearDown();
        real.reset();
        skills.reset();
        if (db) test_support::await(db->close());
        db.reset();
    }
    std::shared_ptr<mcp_ui_core::McpPlaygroundStorageDelegate> delegate() override { return real; }
    QStringList storedNames() {
        QStringList names;
        for (const auto& s : test_support::await(real->loadSkills())) names << s.name();
        names.sort();
        return names;
    }
    SkillsManagerDialog* openManager(std::shared_ptr<Outcome<SkillDef>>* out = nullptr, QSize size = QSize(1100, 760)) {
        QWidget& w = window(size);
        auto outcome = keep(SkillsManagerDialog::show(&w, controller()));
        if (out) *out = outcome;
        return shown<SkillsManagerDialog>("skillsManager");
    }
    QWidget* rowWidget(SkillsManagerDialog* m, int row, int column) { return m->table()->cellWidget(row, column); }
    template <class T>
    T* rowButton(SkillsManagerDialog* m, int row, const char* name) {
        return rowWidget(m, row, 0)->findChild<T*>(name);
    }

    std::shared_ptr<norbrel::PreferencesStore> store;
    std::unique_ptr<norbrel::DuckDbService> db;
    std::unique_ptr<norbrel::SkillDefDatabaseService> skills;
    std::shared_ptr<norbrel::NorbrelDatabaseStorageDelegate> real;
};

class Ui_PlaygroundSkillsManager : public RealStorageFixture {};

TEST_F(Ui_PlaygroundSkillsManager, CreatingFromTheEmptyStateSavesAndShowsTheTable) {
    SkillsManagerDialog* manager = openManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->findChild<QLabel*>("skillsEmptyText")->text(), "No skills found");
    EXPECT_FALSE(manager->table()->isVisibleTo(manager));
    QTest::mouseClick(manager->findChild<QPushButton*>("skillsCreateWithWizard"), Qt::LeftButton);
    SkillWizardDialog* wizard = shown<SkillWizardDialog>("skillWizard");
    ASSERT_NE(wizard, nullptr);
    wizard->nameField()->setText("Disk Check");
    wizard->skillField()->setPlainText("---\nname: disk-check\n---\nCheck.");
    QTest::mouseClick(wizard->findChild<QPushButton*>("skillWizardApply"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return manager->shownSkills().size() == 1u; }));
    EXPECT_TRUE(manager->table()->isVisibleTo(manager));
    EXPECT_EQ(storedNames(), QStringList{"Disk Check"}) << "in the skill table";
    EXPECT_EQ(manager->table()->item(0, 4)->text(), "2026-03-05");
    EXPECT_EQ(manager->table()->item(0, 3)->text(), "0 tools");
}

TEST_F(Ui_PlaygroundSkillsManager, ApplyAddsToolsOnlyAndClosesWithTheSkill) {
    auto& c = controller();
    test_support::await(c.saveSkill(skill("a", "Alpha", {"grep", "ssh_exec"})));
    test_support::await(c.saveSkill(skill("b", "Bravo")));
    c.updateEnabledTools({"read_file", "grep"});
    std::shared_ptr<Outcome<SkillDef>> out;
    SkillsManagerDialog* manager = openManager(&out);
    ASSERT_NE(manager, nullptr);
    ASSERT_EQ(manager->shownSkills().size(), 2u);
    test_support::Screenshot::save(&window(), "manager_two_skills", QSize(1100, 760));
    const int alpha = manager->shownSkills()[0].id() == "a" ? 0 : 1;
    EXPECT_EQ(rowButton<QToolButton>(manager, alpha, "skillApply")->toolTip(), "Select / Apply");
    QTest::mouseClick(rowButton<QToolButton>(manager, alpha, "skillApply"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return out->done; }));
    ASSERT_TRUE(out->value);
    EXPECT_EQ(out->value->id(), "a");
    EXPECT_EQ(c.activeSkill()->id(), "a");
    EXPECT_EQ(c.enabledTools(), (QSet<QString>{"read_file", "grep", "ssh_exec"})) << "added, nothing removed";
    EXPECT_EQ(snackText(), "Applied skill: Alpha");

    // Applying the active skill's row again applies it again; a skill without tools leaves the tools alone.
    std::shared_ptr<Outcome<SkillDef>> again;
    manager = openManager(&again);
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(rowButton<QToolButton>(manager, alpha, "skillApply")->toolTip(), "Currently active");
    EXPECT_TRUE(manager->table()->selectionModel()->isRowSelected(alpha, {}));
    QTest::mouseClick(manager->table()->viewport(), Qt::LeftButton, {},
                      manager->table()->visualItemRect(manager->table()->item(1 - alpha, 3)).center());
    ASSERT_TRUE(waitUntil([&] { return again->done; }));
    EXPECT_EQ(c.activeSkill()->id(), "b");
    EXPECT_EQ(c.enabledTools().size(), 3);
}

TEST_F(Ui_PlaygroundSkillsManager, DetailsUnloadAndEditTheActiveSkill) {
    auto& c = controller();
    const SkillDef alpha("a", "Alpha", "", "", "---\nname: alpha\n---\nOld.", {}, DateTime::now(), DateTime::now());
    test_support::await(c.saveSkill(alpha));
    c.setActiveSkill(alpha);
    QWidget& w = window(QSize(1000, 800));
    SkillDetailsDialog::show(&w, alpha, c);
    auto* details = shown<SkillDetailsDialog>("skillDetails");
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->findChild<QLabel*>("skillGoalLabel"), nullptr) << "an empty goal has no section";
    EXPECT_EQ(details->findChild<QLabel*>("skillDescriptionLabel"), nullptr);
    EXPECT_EQ(details->findChild<QLabel*>("skillToolsLabel"), nullptr);
    EXPECT_EQ(details->findChild<QLabel*>("skillContentLabel")->text(), "agentskills.io Content (skill.md)");
    ASSERT_NE(details->findChild<QPushButton*>("skillDetailsUnload"), nullptr);

    QTest::mouseClick(details->findChild<QToolButton*>("skillDetailsEdit"), Qt::LeftButton);
    SkillWizardDialog* wizard = shown<SkillWizardDialog>("skillWizard");
    ASSERT_NE(wizard, nullptr);
    EXPECT_EQ(in<SkillDetailsDialog>("skillDetails"), nullptr) << "the details closed first";
    wizard->skillField()->setPlainText("---\nname: alpha\n---\nNew.");
    QTest::mouseClick(wizard->findChild<QPushButton*>("skillWizardApply"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return c.activeSkill() && c.activeSkill()->skillDef().endsWith("New."); }));
    EXPECT_EQ(c.skills().size(), 1u);

    SkillDetailsDialog::show(&w, *c.activeSkill(), c);
    details = shown<SkillDetailsDialog>("skillDetails");
    ASSERT_NE(details, nullptr);
    QTest::mouseClick(details->findChild<QPushButton*>("skillDetailsUnload"), Qt::LeftButton);
    ASSERT_TRUE(closed("skillDetails"));
    EXPECT_FALSE(c.activeSkill().has_value());
    EXPECT_EQ(storedNames(), QStringList{"Alpha"}) << "unloading keeps the skill";

    SkillDetailsDialog::show(&w, c.skills()[0], c);
    details = shown<SkillDetailsDialog>("skillDetails");
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->findChild<QPushButton*>("skillDetailsUnload"), nullptr) << "not active: no unload";
}

TEST_F(Ui_PlaygroundSkillsManager, DeleteAsksAndRemovesTheSkillFromTheStore) {
    auto& c = controller();
    test_support::await(c.saveSkill(skill("a", "Alpha")));
    test_support::await(c.saveSkill(skill("b", "Bravo")));
    c.setActiveSkill(c.skills()[0]);
    SkillsManagerDialog* manager = openManager();
    ASSERT_NE(manager, nullptr);
    const int alpha = manager->shownSkills()[0].id() == "a" ? 0 : 1;
    QTest::mouseClick(rowButton<QToolButton>(manager, alpha, "skillDelete"), Qt::LeftButton);
    ASSERT_NE(shown<QLabel>("dialogText"), nullptr);
    EXPECT_EQ(in<QLabel>("dialogTitle")->text(), "Delete Skill");
    EXPECT_EQ(in<QLabel>("dialogText")->text(), "Are you sure you want to delete \"Alpha\"?");
    QTest::mouseClick(in<QPushButton>("cancelButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return in<QLabel>("dialogText") == nullptr; }));
    EXPECT_EQ(c.skills().size(), 2u) << "Cancel keeps it";

    QTest::mouseClick(rowButton<QToolButton>(manager, alpha, "skillDelete"), Qt::LeftButton);
    press("confirmButton");
    ASSERT_TRUE(waitUntil([&] { return manager->shownSkills().size() == 1u; }));
    EXPECT_FALSE(c.activeSkill().has_value()) << "the active skill went with it";
    EXPECT_EQ(storedNames(), QStringList{"Bravo"}) << "and it does not come back from the store";
}

TEST_F(Ui_PlaygroundSkillsManager, ImportTakesThreeKindsOfFileAndReplacesASameNamedSkill) {
    auto& c = controller();
    const SkillDef old("old-id", "Disk Report", "goal", "desc", "---\nname: x\n---", {"grep"},
                       DateTime::fromMillisSinceEpoch(1600000000000), DateTime::fromMillisSinceEpoch(1600000000000));
    test_support::await(c.saveSkill(old));
    QString next;
    norbrel::KitPickerHost::setFileChooser([&](const QString&, const QStringList&) { return std::optional(next); });
    SkillsManagerDialog* manager = openManager();
    ASSERT_NE(manager, nullptr);
    struct Case {
        const char* file;
        QByteArray content;
        QString name;
        QString snack;
    };
    const std::vector<Case> cases = {
        {"weekly-report.markdown", "---\nname: weekly\n---\n", "weekly", "Imported skill: weekly"},
        {"notes.txt", "Just notes, no front matter.", "notes.txt",
         "Imported; the skill text does not pass the format check: Skill must start with YAML front matter (---)."},
        {"any.md", "---\n  name: \"disk REPORT\"\n---\nnew body", "disk REPORT", "Imported skill: disk REPORT"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.file);
        next = home->file(k.file);
        writeBytes(next, k.content);
        const size_t before = c.skills().size();
        QTest::mouseClick(manager->findChild<QToolButton*>("skillsImport"), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return snackText() == k.snack; })) << snackText().toStdString();
        EXPECT_EQ(norbrel::SnackBar::of(&window()).currentKind(),
                  k.snack.startsWith("Imported;") ? norbrel::SnackKind::warning : norbrel::SnackKind::success);
        const std::vector<SkillDef> now = c.skills();
        const auto it = std::find_if(now.begin(), now.end(),
                                     [&](const SkillDef& s) { return s.skillDef() == QString::fromUtf8(k.content); });
        ASSERT_NE(it, now.end());
        EXPECT_EQ(it->name(), k.name);
        EXPECT_EQ(it->description(), k.name);
        EXPECT_TRUE(it->goal().isEmpty());
        EXPECT_TRUE(it->toolNames().isEmpty());
        if (k.name == "disk REPORT") {
            EXPECT_EQ(c.skills().size(), before) << "the same name in other case replaces";
            EXPECT_EQ(it->id(), "old-id");
            EXPECT_EQ(it->createdAt(), DateTime::fromMillisSinceEpoch(1600000000000));
        } else {
            EXPECT_EQ(c.skills().size(), before + 1);
            EXPECT_EQ(it->id(), QString::number(mcp_core::Clock::instance().now().millisSinceEpoch()));
        }
        norbrel::SnackBar::of(&window()).dismiss();
        clock->advance(std::chrono::seconds(1));
    }
    EXPECT_EQ(manager->shownSkills().size(), 3u);
}

TEST_F(Ui_PlaygroundSkillsManager, ExportProposesTheNameAndWritesTheTextAsStored) {
    auto& c = controller();
    const SkillDef spaced("s", " Log Analyzer", "", "", "---\nname: log\n---\nbody\n\n", {}, DateTime::now(),
                          DateTime::now());
    test_support::await(c.saveSkill(spaced));
    QString proposed;
    std::optional<QString> answer;
    norbrel::KitPickerHost::setSaveChooser([&](const QString&, const QString& name) {
        proposed = name;
        return answer;
    });
    SkillsManagerDialog* manager = openManager();
    ASSERT_NE(manager, nullptr);
    QTest::mouseClick(rowButton<QToolButton>(manager, 0, "skillExport"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !proposed.isEmpty(); }));
    EXPECT_EQ(proposed, "_log_analyzer.md");
    test_support::spinFor(100);
    EXPECT_EQ(snackText(), "") << "a cancelled export is silent";

    answer = home->file("log.md");
    QTest::mouseClick(rowButton<QToolButton>(manager, 0, "skillExport"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !snackText().isEmpty(); }));
    EXPECT_EQ(snackText(), "Exported \" Log Analyzer\" successfully");
    EXPECT_EQ(readText(*answer), "---\nname: log\n---\nbody\n\n") << "not trimmed";
}

// ---- workflow presets ----

class Ui_PlaygroundSkillsPresets : public RealStorageFixture {
protected:
    WorkflowSaveDialog* openSave(std::shared_ptr<Outcome<PlaygroundWorkflow>>* out,
                                 std::optional<QString> pending = std::nullopt, QSize size = QSize(900, 800)) {
        QWidget& w = window(size);
        *out = keep(WorkflowSaveDialog::show(&w, controller(), std::move(pending)));
        return shown<WorkflowSaveDialog>("workflowSave");
    }
    WorkflowLoadDialog* openLoad(std::shared_ptr<Outcome<PlaygroundWorkflow>>* out, QSize size = QSize(900, 800)) {
        QWidget& w = window(size);
        *out = keep(WorkflowLoadDialog::show(&w, controller()));
        return shown<WorkflowLoadDialog>("workflowLoad");
    }
    PlaygroundWorkflow saveNamed(const QString& name, std::optional<QString> pending = std::nullopt) {
        std::shared_ptr<Outcome<PlaygroundWorkflow>> out;
        WorkflowSaveDialog* dialog = openSave(&out, std::move(pending));
        EXPECT_NE(dialog, nullptr);
        if (!dialog->saveAsCopy()) dialog->setSaveAsCopy(true); // never over the preset loaded last
        dialog->nameField()->setText(name);
        QTest::keyClick(dialog->nameField(), Qt::Key_Return);
        EXPECT_TRUE(waitUntil([&] { return out->done; }));
        return out->value.value_or(PlaygroundWorkflow({}));
    }
    static QStringList labelsOf(QWidget* w) {
        QStringList texts;
        for (auto* l : w->findChildren<QLabel*>()) texts << l->text() << l->toolTip();
        return texts;
    }
};

TEST_F(Ui_PlaygroundSkillsPresets, StepToolsAndStopFlagsSurviveSaveAndLoad) {
    auto& c = controller();
    c.enabledTools() = {"ssh_exec"};
    const QString prompt = "First look around\n++#++[NT:read_file|grep][SATC]\nThen read the logs";
    std::shared_ptr<Outcome<PlaygroundWorkflow>> out;
    WorkflowSaveDialog* dialog = openSave(&out, prompt);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>("workflowStepsBadge")->text(), "2 subprompts");
    QStringList previews;
    for (auto* l : dialog->findChildren<QLabel*>("workflowStepText")) previews << l->text();
    EXPECT_EQ(previews, (QStringList{"First look around", "Then read the logs"}));
    EXPECT_EQ(dialog->findChild<QLabel*>("workflowSummaryLines")->text(),
              "• 2 prompt step(s)\n• 1 enabled tool(s)\n• System prompt (default)");
    test_support::Screenshot::save(&window(), "save_preview", QSize(900, 800));
    dialog->nameField()->setText("  Log sweep  ");
    dialog->descriptionField()->setPlainText("   ");
    QTest::keyClick(dialog->nameField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return out->done; }));
    ASSERT_TRUE(out->value);
    EXPECT_EQ(snackText(), "Saved new workflow: \"Log sweep\"");
    const PlaygroundWorkflow& saved = *out->value;
    EXPECT_EQ(saved.name(), "Log sweep");
    EXPECT_EQ(saved.description(), "");
    const QList<SubPromptStep> expected = {SubPromptStep("First look around", QStringList{"ssh_exec"}, false),
                                           SubPromptStep("Then read the logs", QStringList{"read_file", "grep"}, true)};
    EXPECT_EQ(saved.steps(), expected);
    EXPECT_EQ(saved.initialPrompt(), "First look around\n++#++\nThen read the logs") << "texts only";
    EXPECT_EQ(c.loadedWorkflowId(), saved.id());

    // A fresh controller over the same store loads it back with its tools and stop flag.
    _controller->dispose();
    _controller.reset();
    std::shared_ptr<Outcome<PlaygroundWorkflow>> loaded;
    WorkflowLoadDialog* load = openLoad(&loaded);
    ASSERT_NE(load, nullptr);
    ASSERT_EQ(load->shownWorkflows().size(), 1u);
    EXPECT_EQ(load->findChild<QLabel*>("workflowCounts")->text(), "2 step(s) • 1 tool(s)");
    EXPECT_EQ(load->findChild<QLabel*>("workflowDate")->text(), "2026-03-05");
    EXPECT_EQ(load->findChild<QLabel*>("workflowDescription"), nullptr);
    EXPECT_EQ(load->findChild<QLabel*>("workflowSkill"), nullptr);
    QTest::mouseClick(load->findChild<QPushButton*>("workflowLoadButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return loaded->done; }));
    ASSERT_TRUE(loaded->value);
    EXPECT_EQ(controller().loadedWorkflowId(), saved.id());
    EXPECT_EQ(mcp_core::parseSubPromptSteps(loaded->value->promptForLoad()), expected);
}

TEST_F(Ui_PlaygroundSkillsPresets, CopyGetsANewIdAndOverwriteKeepsIdCreationAndPlace) {
    auto& c = controller();
    const PlaygroundWorkflow first = saveNamed("First", QString("one"));
    clock->advance(std::chrono::minutes(1));
    const PlaygroundWorkflow second = saveNamed("Second", QString("two"));
    c.setLoadedWorkflowId(first.id());

    clock->advance(std::chrono::minutes(1));
    std::shared_ptr<Outcome<PlaygroundWorkflow>> out;
    WorkflowSaveDialog* dialog = openSave(&out, QString("one, changed"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->saveAsCopy()) << "a loaded preset is offered for overwriting";
    EXPECT_EQ(dialog->nameField()->text(), "First");
    EXPECT_EQ(dialog->saveButton()->text(), "Update Workflow");
    EXPECT_EQ(dialog->findChild<QLabel*>("workflowSaveLoadedName")->text(), "Currently loaded: \"First\"");
    dialog->findChild<QRadioButton*>("workflowSaveCopy")->click();
    EXPECT_EQ(dialog->nameField()->text(), "First (Copy)");
    EXPECT_EQ(dialog->saveButton()->text(), "Save Workflow");
    dialog->descriptionField()->setPlainText("typed");
    dialog->findChild<QRadioButton*>("workflowOverwrite")->click();
    EXPECT_EQ(dialog->nameField()->text(), "First");
    EXPECT_EQ(dialog->descriptionField()->toPlainText(), "") << "back to overwrite discards the edits";
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return out->done; }));
    EXPECT_EQ(snackText(), "Updated workflow: \"First\"");
    ASSERT_EQ(c.workflows().size(), 2u);
    EXPECT_EQ(c.workflows()[0].id(), first.id()) << "in its place";
    EXPECT_EQ(c.workflows()[0].createdAt(), first.createdAt());
    EXPECT_EQ(c.workflows()[0].updatedAt(), mcp_core::Clock::instance().now());
    EXPECT_EQ(c.workflows()[0].initialPrompt(), "one, changed");
    EXPECT_EQ(c.workflows()[1].id(), second.id());

    clock->advance(std::chrono::minutes(1));
    dialog = openSave(&out, QString("copy text"));
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QRadioButton*>("workflowSaveCopy")->click();
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return out->done; }));
    ASSERT_EQ(c.workflows().size(), 3u);
    EXPECT_EQ(c.workflows()[2].name(), "First (Copy)");
    EXPECT_NE(c.workflows()[2].id(), first.id());
    EXPECT_EQ(c.workflows()[2].createdAt(), mcp_core::Clock::instance().now());
    EXPECT_EQ(c.loadedWorkflowId(), c.workflows()[2].id());
}

TEST_F(Ui_PlaygroundSkillsPresets, TheInformationBoxCountsTheTurnsLeftOutAndAnEmptyPromptIsOneEmptyStep) {
    auto& c = controller();
    std::vector<mcp_core::ChatMessage> messages;
    for (const char* text : {"first", "   ", "second", "third"})
        messages.emplace_back("m", text, mcp_core::ChatRole::user, DateTime::now());
    messages.emplace_back("a", "answer", mcp_core::ChatRole::assistant, DateTime::now());
    c.loadMessages(messages);
    std::shared_ptr<Outcome<PlaygroundWorkflow>> out;
    WorkflowSaveDialog* dialog = openSave(&out, QString("pending one"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>("workflowSaveInfoText")->text(),
              "Saving the current uncommitted prompt (3 earlier conversation turn(s) omitted).");
    QTest::keyClick(dialog->nameField(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return out->done; })) << "nothing typed: Esc closes";
    dialog = openSave(&out);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>("workflowSaveInfoText")->text(),
              "Saving the most recent prompt turn (2 earlier turn(s) omitted from workflow).");
    EXPECT_EQ(dialog->findChild<QLabel*>("workflowStepText")->text(), "third");
    QTest::keyClick(dialog->nameField(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return out->done; }));

    c.clearChat();
    c.enabledTools().clear();
    dialog = openSave(&out);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>("workflowSaveInfoText"), nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>("workflowStepText")->text(), "(empty prompt)");
    EXPECT_TRUE(dialog->findChild<QLabel*>("workflowSummaryLines")->text().startsWith("• 0 prompt step(s)"));
    QTest::keyClick(dialog->nameField(), Qt::Key_Return);
    EXPECT_EQ(dialog->errorText(), "Workflow name cannot be empty.");
    dialog->nameField()->setText("Empty");
    QTest::keyClick(dialog->nameField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return out->done; }));
    ASSERT_TRUE(out->value);
    EXPECT_EQ(out->value->steps(), QList<SubPromptStep>{SubPromptStep("", std::nullopt, false)});
    EXPECT_EQ(out->value->initialPrompt(), "");
}

TEST_F(Ui_PlaygroundSkillsPresets, EscWithANameAsksAndDeletingTheLoadedPresetClearsIt) {
    auto& c = controller();
    std::shared_ptr<Outcome<PlaygroundWorkflow>> out;
    WorkflowSaveDialog* dialog = openSave(&out, QString("p"));
    ASSERT_NE(dialog, nullptr);
    dialog->nameField()->setText("Asked");
    QTest::keyClick(dialog->nameField(), Qt::Key_Escape);
    press("saveButton");
    ASSERT_TRUE(waitUntil([&] { return out->done; })) << "Save in the question saves";
    ASSERT_TRUE(out->value);
    const PlaygroundWorkflow kept = saveNamed("Kept", QString("k"));
    c.setLoadedWorkflowId(out->value->id());

    std::shared_ptr<Outcome<PlaygroundWorkflow>> loaded;
    WorkflowLoadDialog* load = openLoad(&loaded);
    ASSERT_NE(load, nullptr);
    ASSERT_EQ(load->findChildren<QLabel*>("workflowLoadedBadge").size(), 1);
    auto rows = load->findChildren<QWidget*>("workflowRow");
    ASSERT_EQ(rows.size(), 2);
    QTest::mouseClick(rows[0]->findChild<QToolButton*>("workflowDelete"), Qt::LeftButton);
    EXPECT_EQ(shown<QLabel>("dialogText")->text(), "Are you sure you want to delete \"Asked\"?");
    QTest::mouseClick(in<QPushButton>("confirmButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return load->shownWorkflows().size() == 1u; }));
    EXPECT_FALSE(c.loadedWorkflowId().has_value());
    EXPECT_EQ(load->findChildren<QLabel*>("workflowLoadedBadge").size(), 0);
    EXPECT_EQ(test_support::await(real->loadWorkflows()).size(), 1u);
    EXPECT_FALSE(loaded->done) << "the dialog stays open";
    QTest::mouseClick(in<QPushButton>("workflowLoadCloseButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return loaded->done; }));
    EXPECT_FALSE(loaded->value);
    EXPECT_EQ(kept.name(), "Kept");
}

TEST_F(Ui_PlaygroundSkillsPresets, NoPresetsShowTheEmptyTexts) {
    std::shared_ptr<Outcome<PlaygroundWorkflow>> loaded;
    WorkflowLoadDialog* load = openLoad(&loaded, QSize(500, 700));
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load->findChild<QLabel*>("workflowLoadEmpty")->text(), "No saved workflows yet.");
    EXPECT_EQ(load->findChild<QLabel*>("workflowLoadEmptyHint")->text(),
              "Configure your prompts and tools, then press Save Workflow to create one.");
    EXPECT_EQ(topDialog()->geometry().size(), window().size()) << "below 600 it fills the window";
    QTest::mouseClick(load->findChild<QToolButton*>("workflowLoadClose"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return loaded->done; }));
}

TEST_F(Ui_PlaygroundSkillsPresets, ACustomModelKeyIsStoredEncryptedAndNeverShown) {
    test_support::LogCapture logs;
    auto& c = controller();
    c.setCustomLlmConfig(mcp_core::LlmConfig(mcp_core::LlmProvider::openai, "gpt-4o", kCanary, ""));
    std::shared_ptr<Outcome<PlaygroundWorkflow>> out;
    WorkflowSaveDialog* dialog = openSave(&out, QString("summarise"));
    ASSERT_NE(dialog, nullptr);
    const QString summary = dialog->findChild<QLabel*>("workflowSummaryLines")->text();
    EXPECT_TRUE(summary.contains("• Custom model: OpenAI / gpt-4o (key stored encrypted)")) << summary.toStdString();
    EXPECT_FALSE(labelsOf(dialog).join("|").contains(kCanary));
    dialog->nameField()->setText("Secret");
    QTest::keyClick(dialog->nameField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return out->done; }));
    ASSERT_TRUE(out->value && out->value->useCustomLlm());

    std::shared_ptr<Outcome<PlaygroundWorkflow>> loaded;
    WorkflowLoadDialog* load = openLoad(&loaded);
    ASSERT_NE(load, nullptr);
    EXPECT_FALSE(labelsOf(load).join("|").contains(kCanary));
    QTest::mouseClick(load->findChild<QPushButton*>("workflowLoadButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return loaded->done; }));
    ASSERT_TRUE(loaded->value && loaded->value->customLlmConfig());
    EXPECT_EQ(loaded->value->customLlmConfig()->apiKey(), kCanary) << "the preset itself keeps its key";

    test_support::await(db->close());
    QDirIterator files(home->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    int read = 0;
    while (files.hasNext()) {
        const QString path = files.next();
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) continue;
        ++read;
        EXPECT_FALSE(f.readAll().contains(kCanary)) << path.toStdString();
    }
    EXPECT_GT(read, 0);
    EXPECT_TRUE(readText(store->filePath()).contains("enc_v1:"));
    EXPECT_FALSE(logs.lines().join("\n").contains(kCanary));
}

class Ui_PlaygroundSkillsPresetFailures : public PlaygroundSkillsFixture {};

TEST_F(Ui_PlaygroundSkillsPresetFailures, AFailedDeleteSaysSoAndKeepsTheList) {
    recording->workflows = {PlaygroundWorkflow({.id = "w1", .name = "Doomed"})};
    auto& c = controller();
    recording->failOn = "saveWorkflows";
    QWidget& w = window(QSize(900, 700));
    auto loaded = keep(WorkflowLoadDialog::show(&w, c));
    WorkflowLoadDialog* load = shown<WorkflowLoadDialog>("workflowLoad");
    ASSERT_NE(load, nullptr);
    QTest::mouseClick(load->findChild<QToolButton*>("workflowDelete"), Qt::LeftButton);
    press("confirmButton");
    ASSERT_TRUE(waitUntil([&] { return !snackText().isEmpty(); }));
    EXPECT_EQ(snackText(), "Failed to delete workflow: boom") << snackText().toStdString();
    EXPECT_EQ(norbrel::SnackBar::of(&w).currentKind(), norbrel::SnackKind::error);
    EXPECT_EQ(load->shownWorkflows().size(), 1u) << "the list stays as it was";
    EXPECT_FALSE(loaded->done);
}

TEST_F(Ui_PlaygroundSkillsPresetFailures, AFailedSaveKeepsTheDialogOpenWithWhatWasTyped) {
    auto& c = controller();
    recording->failOn = "saveWorkflows";
    QWidget& w = window(QSize(500, 700));
    auto out = keep(WorkflowSaveDialog::show(&w, c, QString("prompt")));
    WorkflowSaveDialog* dialog = shown<WorkflowSaveDialog>("workflowSave");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->saveButton()->text(), "Save") << "the narrow layout's label";
    dialog->nameField()->setText("Typed");
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !dialog->errorText().isEmpty(); }));
    EXPECT_EQ(dialog->errorText(), "Failed to save workflow: boom") << dialog->errorText().toStdString();
    EXPECT_TRUE(dialog->saveButton()->isEnabled());
    EXPECT_EQ(dialog->nameField()->text(), "Typed");
    EXPECT_FALSE(out->done);
}

TEST(Ui_PlaygroundSkillsTexts, EveryNewKeyHasBothColumns) {
    const QStringList same = {"skillNameLabel", "skillTitle", "columnName", "workflowSkillNamed"};
    const mcp_ui_core::McpPlaygroundLocalizations en("en"), de("de");
    const QStringList german = mcp_ui_core::McpPlaygroundLocalizations::keys("de");
    const QStringList keys = {"skillWizard",
                              "export",
                              "import",
                              "skillNameLabel",
                              "skillNameHint",
                              "skillGoalLabel",
                              "skillGoalHint",
                              "toolsSelected",
                              "select",
                              "generateSkillFromGoal",
                              "generatingSkill",
                              "skillDefinitionHeading",
                              "selectRequiredTools",
                              "noToolsOrServers",
                              "enterGoalFirst",
                              "configureLlmInAgentSettings",
                              "failedToGenerateSkill",
                              "skillImported",
                              "skillImportedFormatNote",
                              "importFailed",
                              "skillContentIsEmpty",
                              "exportSkillMarkdown",
                              "skillExported",
                              "exportFailed",
                              "skillNameRequired",
                              "skillContentRequired",
                              "skillFormatNoStart",
                              "skillFormatNoClose",
                              "skillFormatNoName",
                              "skillTitle",
                              "editInSkillWizard",
                              "unload",
                              "unloadActiveSkill",
                              "goal",
                              "requiredToolsCount",
                              "skillContentLabel",
                              "selectSkill",
                              "reload",
                              "createNewSkill",
                              "importSkillFromFile",
                              "noSkillsFound",
                              "createSkillWithWizard",
                              "columnActions",
                              "columnName",
                              "columnUpdated",
                              "currentlyActive",
                              "selectApply",
                              "editSkill",
                              "exportSkill",
                              "deleteSkill",
                              "skillToolsCount",
                              "appliedSkill",
                              "deleteNamedConfirm",
                              "delete",
                              "exportedSkillNamed",
                              "importedSkillNamed",
                              "saveWorkflowPreset",
                              "uncommittedPromptInfo",
                              "recentPromptInfo",
                              "currentlyLoadedNamed",
                              "overwriteExistingWorkflow",
                              "saveAsNewWorkflowCopy",
                              "workflowNameLabel",
                              "workflowNameHint",
                              "descriptionOptional",
                              "workflowDescriptionHint",
                              "promptToSave",
                              "subpromptsCount",
                              "subpromptNumber",
                              "emptyPrompt",
                              "includesHeading",
                              "includesPromptSteps",
                              "includesEnabledTools",
                              "includesSystemPromptCustom",
                              "includesSystemPromptDefault",
                              "includesActiveSkill",
                              "includesCustomModel",
                              "saveWorkflow",
                              "updateWorkflow",
                              "update",
                              "workflowCopySuffix",
                              "workflowNameEmpty",
                              "failedToSaveWorkflow",
                              "updatedWorkflowNamed",
                              "savedNewWorkflowNamed",
                              "loadWorkflowPreset",
                              "loadedBadge",
                              "workflowStepsCount",
                              "workflowToolsCount",
                              "workflowSkillNamed",
                              "deleteWorkflow",
                              "noSavedWorkflows",
                              "noSavedWorkflowsHint",
                              "failedToDeleteWorkflow"};
    for (const auto& key : keys) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_TRUE(german.contains(key));
        EXPECT_NE(en.get(key), key);
        if (!same.contains(key)) {
            EXPECT_NE(de.get(key), en.get(key)) << "reads the same in German";
        }
    }
}

} // namespace
