// The delivery editors offscreen: the agent's Output section writing its
// record into the editor state, the pickers for the folder and the key file
// through a fake zenity by keyboard, the channel switches without settings,
// the task's own editor reporting, and the checks at the editor's save.
#include "norbrel/screens/workflow_edit/output_section.h"

#include "mcp_ui_core/widgets/secret_field.h"
#include "norbrel/config/credential_cipher.h"
#include "norbrel/database/task_database_service.h"
#include "norbrel/l10n/l.h"
#include "norbrel/platform/secure_storage.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/providers/task_providers.h"
#include "norbrel/screens/workflow_edit/task_edit_state.h"
#include "norbrel/screens/workflows/workflow_edit_screen.h"
#include "norbrel/widgets/cards.h"
#include "norbrel/widgets/navigator.h"
#include "tests/norbrel/widgets/ui_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/fake_zenity.h"
#include "tests/support/keyring_session.h"
#include "tests/support/screenshot.h"
#include "tests/support/sshd_fixture.h"
#include "tests/support/temp_home.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace norbrel;
using namespace norbrel_api;
using norbrel::output_rules::OutputField;
using test_support::await;

namespace {

TaskEditEnvironment editorEnvironment() {
    TaskEditEnvironment env;
    env.modelForProvider = [](const QString&) { return QString(); };
    env.toolNamesOf = [](const QString&) { return QStringList(); };
    return env;
}

WorkflowTask taskWith(std::vector<TaskNotification> notifications, const QString& id = "t1") {
    WorkflowTask::Options o;
    int i = 0;
    for (const TaskNotification& n : notifications) {
        ++i;
        Agent::Options a;
        a.notification = n;
        o.agents.emplace_back(QStringLiteral("a%1").arg(i), QStringLiteral("Agent %1").arg(i),
                              QStringLiteral("Prompt %1").arg(i), a);
    }
    return WorkflowTask(id, "Digest", "", ExecutionPlan("0 8 * * *"), o);
}

DeliveryEnvironment channels(bool slack, bool whatsApp) {
    return DeliveryEnvironment{[slack] { return slack; }, [whatsApp] { return whatsApp; }};
}

// Chooses the combo box entry holding `value` as a user does.
void choose(QComboBox* box, const QString& value) {
    const int i = box->findData(value);
    ASSERT_GE(i, 0) << value.toStdString();
    box->setCurrentIndex(i);
    Q_EMIT box->activated(i);
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

class Ui_OutputTab : public ui_test::UiFixture {
protected:
    OutputSection* section(const TaskNotification& record, DeliveryEnvironment env = channels(true, true)) {
        delete _section;
        state = std::make_unique<TaskEditState>(taskWith({record}), editorEnvironment());
        QWidget& w = window(QSize(900, 900));
        auto* column = qobject_cast<QVBoxLayout*>(w.layout());
        if (!column) column = new QVBoxLayout(&w);
        auto* s = new OutputSection(*state, std::move(env), &w);
        _section = s;
        column->insertWidget(0, s);
        QCoreApplication::processEvents();
        return s;
    }
    std::unique_ptr<TaskEditState> state;
    QPointer<OutputSection> _section;
};

TEST_F(Ui_OutputTab, TheSectionWritesOnlyWhatTheUserChangedIntoTheAgent) {
    TaskNotification::Options o;
    o.email = EmailNotification({"a@example.org"}, EmailNotificationOptions{.provider = QStringLiteral("smtp")});
    SftpOutputConfig::Options sftp;
    sftp.useConfiguredSshServer = false;
    sftp.host = QStringLiteral("files.example.org");
    o.sftpOutput = SftpOutputConfig(sftp);
    o.push = PushNotification(PushNotificationOptions{.condition = QStringLiteral("on_success")});
    const TaskNotification loaded(o);
    OutputSection* s = section(loaded);
    EXPECT_EQ(s->typeBox()->currentData().toString(), "email");
    EXPECT_TRUE(s->lineField(OutputField::emailTo)->isVisible());
    EXPECT_EQ(s->lineField(OutputField::emailTo)->text(), "a@example.org");

    // A change of the subject replaces the e-mail part only.
    s->lineField(OutputField::emailSubject)->setText("Weekly");
    TaskNotification now = state->fields().notification;
    ASSERT_TRUE(now.email());
    EXPECT_EQ(now.email()->subject(), std::optional<QString>("Weekly"));
    EXPECT_EQ(now.email()->provider(), std::optional<QString>("smtp"));
    EXPECT_EQ(now.sftpOutput(), loaded.sftpOutput()) << "the second output part stays until a type is chosen";
    EXPECT_EQ(now.push(), loaded.push());

    // Choosing SFTP shows the stored server and drops the e-mail part.
    choose(s->typeBox(), "sftp");
    EXPECT_TRUE(s->lineField(OutputField::sftpHost)->isVisible());
    EXPECT_EQ(s->lineField(OutputField::sftpHost)->text(), "files.example.org");
    now = state->fields().notification;
    EXPECT_FALSE(now.email());
    EXPECT_EQ(now.sftpOutput()->host(), "files.example.org");
    EXPECT_EQ(now.push()->condition(), "on_success");

    // The editor writes the agent back on save; the record comes along.
    const WorkflowTask built = state->buildTask();
    EXPECT_EQ(built.agents().front().notification(), now);
}

TEST_F(Ui_OutputTab, PickersOpenByKeyboardAndAKeyFileIsCheckedBeforeItIsTaken) {
    test_support::FakeZenity zenity;
    const test_support::ScopedEnv path("PATH", zenity.folder() + ":" + qEnvironmentVariable("PATH"));
    OutputSection* s = section(TaskNotification());
    const L& l = L::of(s);

    // Tab from the type choice reaches the folder button; Space opens the picker.
    choose(s->typeBox(), "file");
    zenity.choose(home->path() + "/out");
    s->typeBox()->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), s->folderButton()) << "the read-only folder field is skipped";
    QTest::keyClick(s->folderButton(), Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return s->downloadPathField()->text() == home->path() + "/out"; }));
    EXPECT_TRUE(zenity.arguments().join(' ').contains(l.ttChooseDirectory()))
        << zenity.arguments().join(' ').toStdString();
    EXPECT_EQ(state->fields().notification.download()->downloadPath(), std::optional<QString>(home->path() + "/out"));
    EXPECT_TRUE(s->downloadPathField()->isReadOnly());
    // Enter opens it too; a cancelled picker changes nothing.
    zenity.cancel();
    QTest::keyClick(s->folderButton(), Qt::Key_Return);
    QTest::qWait(300);
    EXPECT_EQ(s->downloadPathField()->text(), home->path() + "/out");

    // The key file of the own SFTP server.
    choose(s->typeBox(), "sftp");
    s->useConfiguredBox()->click();
    ASSERT_TRUE(s->keyButton()->isVisible());
    EXPECT_EQ(s->keyButton()->accessibleName(), l.sshLoadPrivateKey());
    EXPECT_FALSE(s->clearKeyButton()->isVisible());
    test_support::SshdFixture keys; // makes its keys on start
    ASSERT_TRUE(keys.start()) << keys.error().toStdString();
    const QString keyText = keys.privateKey(test_support::SshdFixture::KeyType::ed25519);
    struct Bad {
        const char* name;
        QByteArray bytes;
    };
    for (const Bad& bad : {Bad{"latin1.pem", QByteArray("-----BEGIN \xe4 KEY-----\n")},
                           Bad{"notes.txt", QByteArray("just some text\n")}}) {
        writeBytes(home->path() + "/" + bad.name, bad.bytes);
        zenity.choose(home->path() + "/" + bad.name);
        s->keyButton()->click();
        ASSERT_TRUE(waitUntil([&] { return s->keyError()->isVisible(); })) << bad.name;
        EXPECT_EQ(s->keyError()->text(), l.outNotAKey());
        EXPECT_FALSE(state->fields().notification.sftpOutput()->privateKey()) << bad.name;
        s->keyError()->hide();
    }
    writeBytes(home->path() + "/id_ed25519", keyText.toUtf8());
    zenity.choose(home->path() + "/id_ed25519");
    s->keyButton()->click();
    ASSERT_TRUE(waitUntil([&] { return s->keyButton()->accessibleName() == "id_ed25519"; }));
    EXPECT_FALSE(s->keyError()->isVisible());
    EXPECT_TRUE(s->clearKeyButton()->isVisible());
    EXPECT_EQ(state->fields().notification.sftpOutput()->privateKey(), std::optional<QString>(keyText));
    EXPECT_FALSE(s->keyButton()->text().contains("PRIVATE KEY")) << "the key text is never shown";
    s->clearKeyButton()->click();
    EXPECT_EQ(s->keyButton()->accessibleName(), l.sshLoadPrivateKey());
    EXPECT_FALSE(s->clearKeyButton()->isVisible());
    EXPECT_FALSE(state->fields().notification.sftpOutput()->privateKey());
}

TEST_F(Ui_OutputTab, AStoredSftpPasswordIsNeverDrawnAndShowRevealsOnlyTyping) {
    SftpOutputConfig::Options o;
    o.useConfiguredSshServer = false;
    o.host = QStringLiteral("files.example.org");
    o.username = QStringLiteral("deploy");
    o.password = QStringLiteral("stored-secret-1234");
    OutputSection* s = section(TaskNotification(TaskNotificationOptions{.sftpOutput = SftpOutputConfig(o)}));
    QLineEdit* editor = s->passwordField()->editor();
    auto* show = s->passwordField()->findChild<QToolButton*>("secretShow");
    ASSERT_TRUE(show);
    EXPECT_TRUE(editor->text().isEmpty());
    EXPECT_EQ(editor->placeholderText(), mcp_ui_core::SecretField::savedPlaceholder(*o.password));
    EXPECT_FALSE(show->isEnabled()) << "nothing typed, nothing to show";
    s->lineField(OutputField::sftpHost)->setText("files2.example.org");
    EXPECT_EQ(state->fields().notification.sftpOutput()->password(), o.password) << "an untouched password stays";

    QTest::keyClicks(editor, "typed");
    show->click();
    EXPECT_EQ(editor->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(editor->text(), "typed");
    EXPECT_EQ(state->fields().notification.sftpOutput()->password(), std::optional<QString>("typed"));
    // The next agent's field starts obscured again, with its own stored value.
    s->reload();
    EXPECT_EQ(editor->echoMode(), QLineEdit::Password);
}

TEST_F(Ui_OutputTab, WithoutChannelSettingsAStoredChannelCanBeSwitchedOffNotOn) {
    TaskNotification::Options o;
    o.slack = SlackNotification(SlackNotificationOptions{.sendCondition = QStringLiteral("on_failure")});
    OutputSection* s = section(TaskNotification(o), channels(false, false));
    EXPECT_TRUE(s->slackSwitch()->isChecked());
    EXPECT_TRUE(s->slackSwitch()->isEnabled());
    EXPECT_FALSE(s->whatsAppSwitch()->isEnabled());
    // The unoffered condition shows as an entry of its own and stays.
    EXPECT_EQ(s->slackConditionBox()->currentData().toString(), "on_failure");
    EXPECT_EQ(s->slackConditionBox()->count(), 4);
    s->slackChannelField()->setText("#ops");
    EXPECT_EQ(state->fields().notification.slack()->sendCondition(), "on_failure");
    s->slackSwitch()->click();
    EXPECT_FALSE(state->fields().notification.slack());
    EXPECT_FALSE(s->slackSwitch()->isEnabled()) << "once off it cannot come on again";
}

TEST_F(Ui_OutputTab, TheChecksShowTheirMessagesUnderTheFields) {
    OutputSection* s = section(TaskNotification());
    const L& l = L::of(s);
    choose(s->typeBox(), "email");
    s->lineField(OutputField::emailTo)->setText("a@example.org,, b@example");
    EXPECT_FALSE(s->checkForSave());
    EXPECT_EQ(s->problemText(OutputField::emailTo), l.outInvalidEmail());
    EXPECT_EQ(s->problemText(OutputField::emailSubject), l.outFieldRequired());
    s->focusFirstProblem();
    EXPECT_EQ(QApplication::focusWidget(), s->lineField(OutputField::emailTo));
    // Typing into the field takes its message away.
    s->lineField(OutputField::emailTo)->setText("a@example.org,, b@example.org");
    EXPECT_TRUE(s->problemText(OutputField::emailTo).isEmpty());
    choose(s->emailConditionBox(), "conditional");
    s->lineField(OutputField::emailSubject)->setText("Hi");
    EXPECT_FALSE(s->checkForSave());
    EXPECT_EQ(s->problemText(OutputField::conditionExpression), l.outConditionRequired());
    EXPECT_EQ(state->fields().notification.email()->recipients(), QStringList({"a@example.org", "b@example.org"}));
}

TEST(Ui_TaskNotification, OpeningReportsNothingAndChangesKeepWhatItCannotShow) {
    TaskNotification::Options o;
    o.push = PushNotification(PushNotificationOptions{.condition = QStringLiteral("on_success")});
    UploadNotification::Options up;
    up.oneDrive = UploadTarget(UploadTargetOptions{.folderPath = QStringLiteral("/Reports")});
    o.upload = UploadNotification(up);
    o.slack = SlackNotification(SlackNotificationOptions{.sendCondition = QStringLiteral("on_success")});
    SftpOutputConfig::Options sftp;
    sftp.privateKey = QStringLiteral("KEY");
    sftp.notifyByEmail = true;
    sftp.notifyEmailAddress = QStringLiteral("ops@example.org");
    o.sftpOutput = SftpOutputConfig(sftp);
    const TaskNotification loaded(o);
    std::vector<TaskNotification> reports;
    QWidget w;
    auto* column = new QVBoxLayout(&w);
    auto* editor = new TaskNotificationEditor(
        loaded, [&](const TaskNotification& r) { reports.push_back(r); }, channels(false, false), &w);
    column->addWidget(editor);
    w.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(editor->record(), loaded);
    EXPECT_EQ(editor->typeBox()->currentData().toString(), "sftp");
    EXPECT_TRUE(editor->slackSwitch()->isEnabled()) << "the task's switches are always enabled";
    EXPECT_FALSE(editor->keyButton()) << "no key loading here";

    editor->addExecutionLogBox()->click();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.back().push(), loaded.push());
    EXPECT_EQ(reports.back().upload(), loaded.upload());
    EXPECT_EQ(reports.back().slack()->sendCondition(), "on_success");
    EXPECT_EQ(reports.back().sftpOutput(), loaded.sftpOutput()) << "key and notification e-mail carried";
    EXPECT_TRUE(reports.back().addExecutionLog());

    editor->remotePathField()->setText("/in");
    EXPECT_EQ(reports.size(), 2u) << "every keystroke reports";
    choose(editor->typeBox(), "email");
    editor->lineField(OutputField::emailTo)->setText("nobody");
    EXPECT_FALSE(reports.back().sftpOutput());
    EXPECT_EQ(reports.back().email()->recipients(), QStringList({"nobody"}));
    EXPECT_FALSE(editor->checkForSave());
    EXPECT_EQ(editor->problemText(OutputField::emailTo), L::of(editor).outInvalidEmail());
}

// The editor page with its store, for the checks at save.
class Ui_OutputTabSave : public ui_test::UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        ASSERT_TRUE(test_support::KeyringSession::ensure()) << "test keyring did not start";
        SecureStorage::resetInstance();
        CredentialCipher::resetInstance();
        await(CredentialCipher::instance().init());
        scope = std::make_unique<AppScope>();
    }
    void TearDown() override {
        _window.reset();
        await(scope->taskList().reload());
        scope.reset();
        UiFixture::TearDown();
    }
    WorkflowEditScreen* open(const WorkflowTask& task) {
        QWidget& w = window(QSize(1000, 800));
        auto* column = new QVBoxLayout(&w);
        column->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator(&w);
        column->addWidget(navigator);
        // Shown now: a layout shows a child of a visible window only on a later
        // turn of the event loop, and until then the whole page counts as hidden.
        navigator->show();
        navigator->setRootPage(new QWidget);
        await(taskDatabaseService().saveTask(task));
        opened = WorkflowEditScreen::open(navigator->rootPage(), task);
        EXPECT_TRUE(waitUntil([&] { return qobject_cast<WorkflowEditScreen*>(navigator->topPage()) != nullptr; }));
        QCoreApplication::processEvents();
        return qobject_cast<WorkflowEditScreen*>(navigator->topPage());
    }
    std::unique_ptr<AppScope> scope;
    QPointer<Navigator> navigator;
    QCoro::Task<bool> opened;
};

TEST_F(Ui_OutputTabSave, AFailedCheckWhileToolsShowsOpensOutputAtTheField) {
    const TaskNotification bad(TaskNotificationOptions{.email = EmailNotification({"a@example"})});
    WorkflowEditScreen* e = open(taskWith({bad}));
    ASSERT_TRUE(e);
    ASSERT_EQ(e->activeSubSection(), WorkflowEditScreen::tools);
    await(e->save());
    EXPECT_EQ(navigator->depth(), 2) << "the editor stays";
    EXPECT_EQ(e->activeSubSection(), WorkflowEditScreen::output);
    EXPECT_EQ(e->outputSection()->problemText(OutputField::emailTo), L::of(e).outInvalidEmail());
    EXPECT_TRUE(
        waitUntil([&] { return QApplication::focusWidget() == e->outputSection()->lineField(OutputField::emailTo); }));
    EXPECT_FALSE(await(taskDatabaseService().getTask("t1"))->agents().front().notification().email()->subject())
        << "nothing stored";

    // Mended, the save goes through with the edited record.
    e->outputSection()->lineField(OutputField::emailTo)->setText("a@example.org");
    e->outputSection()->lineField(OutputField::emailSubject)->setText("Done");
    e->save();
    ASSERT_TRUE(waitUntil([&] { return navigator->depth() == 1; }));
    const auto stored = await(taskDatabaseService().getTask("t1"));
    ASSERT_TRUE(stored && stored->agents().front().notification().email());
    EXPECT_EQ(stored->agents().front().notification().email()->recipients(), QStringList({"a@example.org"}));
}

TEST_F(Ui_OutputTabSave, TheTaskRecordIsCheckedAndSavedWithTwoAgents) {
    WorkflowEditScreen* e = open(taskWith({TaskNotification(), TaskNotification()}));
    ASSERT_TRUE(e);
    TaskNotificationEditor* global = e->globalNotificationEditor();
    ASSERT_TRUE(global);
    choose(global->typeBox(), "email");
    global->lineField(OutputField::emailTo)->setText("team@example.org");
    await(e->save());
    EXPECT_EQ(navigator->depth(), 2) << "the task's e-mail has no subject";
    EXPECT_TRUE(e->globalOutputSection()->isExpanded());
    EXPECT_EQ(global->problemText(OutputField::emailSubject), L::of(e).outFieldRequired());
    global->lineField(OutputField::emailSubject)->setText("Digest");
    e->save();
    ASSERT_TRUE(waitUntil([&] { return navigator->depth() == 1; }));
    const auto stored = await(taskDatabaseService().getTask("t1"));
    ASSERT_TRUE(stored && stored->notification().email());
    EXPECT_EQ(stored->notification().email()->subject(), std::optional<QString>("Digest"));
}

} // namespace

namespace {

TEST_F(Ui_OutputTab, EachOutputTypeInBothLanguages) {
    for (const char* language : {"en", "de"}) {
        setLanguage(language);
        OutputSection* s = section(TaskNotification(), channels(true, false));
        const L& l = L::of(s);
        EXPECT_EQ(s->typeBox()->itemText(1), l.outTypeEmail());
        for (const char* type : {"email", "file", "sftp", "none"}) {
            choose(s->typeBox(), type);
            if (QString(type) == "sftp") s->useConfiguredBox()->click();
            QCoreApplication::processEvents();
            test_support::Screenshot::save(&window(), QStringLiteral("output_%1_%2").arg(type, language),
                                           QSize(900, 900));
        }
        EXPECT_EQ(s->testButton()->text(), l.outTestConnection());
        EXPECT_EQ(s->keyButton()->accessibleName(), l.sshLoadPrivateKey());
    }
}

} // namespace
