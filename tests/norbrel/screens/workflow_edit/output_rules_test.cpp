// The delivery record of an agent or a task through the editors' fields:
// what loading and rebuilding keeps, what a type choice drops, the port and
// the checks at save.
#include "norbrel/screens/workflow_edit/output_rules.h"

#include "norbrel/l10n/l.h"
#include "mcp_core/utils/json_read.h"

#include <gtest/gtest.h>

using namespace norbrel;
using namespace norbrel::output_rules;
using namespace norbrel_api;

namespace {

EmailNotification email(QStringList to, std::optional<QString> provider = std::nullopt) {
    EmailNotification::Options o;
    o.provider = std::move(provider);
    o.subject = QStringLiteral("Report");
    return EmailNotification(std::move(to), o);
}

SftpOutputConfig sftp() {
    SftpOutputConfig::Options o;
    o.useConfiguredSshServer = false;
    o.host = QStringLiteral("files.example.org");
    o.port = 2222;
    o.username = QStringLiteral("deploy");
    o.password = QStringLiteral("pw");
    o.privateKey = QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n-----END OPENSSH PRIVATE KEY-----");
    o.remotePath = QStringLiteral("/drop");
    o.notifyByEmail = true;
    o.notifyEmailAddress = QStringLiteral("ops@example.org");
    o.notifyEmailSubject = QStringLiteral("Uploaded");
    o.notifyEmailBody = QStringLiteral("Done.");
    return SftpOutputConfig(o);
}

TaskNotification::Options base() {
    TaskNotification::Options o;
    o.addExecutionLog = true;
    return o;
}

} // namespace

TEST(Ui_OutputTabRecord, LoadingAndRebuildingWithoutEditsKeepsTheRecord) {
    struct Case {
        const char* name;
        TaskNotification record;
    };
    const auto with = [](auto change) {
        TaskNotification::Options o = base();
        change(o);
        return TaskNotification(o);
    };
    const std::vector<Case> cases = {
        {"emailAndSftp", with([](auto& o) {
             o.email = email({"a@example.org"});
             o.sftpOutput = sftp();
         })},
        {"pushOnSuccess", with([](auto& o) {
             PushNotification::Options p;
             p.title = QStringLiteral("Done");
             p.condition = QStringLiteral("on_success");
             o.push = PushNotification(p);
         })},
        {"upload", with([](auto& o) {
             UploadTarget::Options u;
             u.folderId = QStringLiteral("F1");
             UploadNotification::Options up;
             up.googleDrive = UploadTarget(u);
             o.upload = UploadNotification(up);
         })},
        {"whatsAppWithoutAttachment", with([](auto& o) {
             WhatsAppNotification::Options w;
             w.withAttachment = false;
             w.overrideRecipient = QStringLiteral("+4366412345");
             o.whatsApp = WhatsAppNotification(w);
         })},
        {"emailProvider", with([](auto& o) {
             o.email = email({"a@example.org", "b@example.org"}, "smtp");
         })},
        {"slackOnFailure", with([](auto& o) {
             SlackNotification::Options s;
             s.sendCondition = QStringLiteral("on_failure");
             s.withAttachment = true;
             o.slack = SlackNotification(s);
         })},
        {"sftpAndFile", with([](auto& o) {
             o.sftpOutput = sftp();
             DownloadNotificationOptions d;
             d.downloadPath = QStringLiteral("/tmp/out");
             d.fileNamePattern = QStringLiteral("r.txt");
             o.download = DownloadNotification(d);
         })},
    };
    for (const Case& c : cases) {
        const OutputFields fields = loadFields(c.record);
        EXPECT_EQ(buildNotification(fields, c.record).toJson(), c.record.toJson()) << c.name;
    }
}

TEST(Ui_OutputTabRecord, ChoosingATypeDropsTheOtherTypesPartsAndKeepsItsFields) {
    TaskNotification::Options o = base();
    o.email = email({"a@example.org"});
    o.sftpOutput = sftp();
    DownloadNotificationOptions d;
    d.downloadPath = QStringLiteral("/tmp/out");
    o.download = DownloadNotification(d);
    PushNotification::Options p;
    p.condition = QStringLiteral("on_success");
    o.push = PushNotification(p);
    const TaskNotification loaded(o);

    OutputFields f = loadFields(loaded);
    EXPECT_EQ(f.outputType, "email");
    chooseType(f, QStringLiteral("sftp"));
    TaskNotification built = buildNotification(f, loaded);
    EXPECT_FALSE(built.email());
    EXPECT_FALSE(built.download());
    ASSERT_TRUE(built.sftpOutput());
    EXPECT_EQ(*built.sftpOutput(), sftp()) << "the stored key and the notification e-mail come back";
    ASSERT_TRUE(built.push()) << "a type choice leaves the push part alone";
    EXPECT_EQ(built.push()->condition(), "on_success");

    // sftp -> file -> sftp on the same agent: the SFTP fields are still there.
    chooseType(f, QStringLiteral("file"));
    built = buildNotification(f, loaded);
    EXPECT_FALSE(built.sftpOutput());
    ASSERT_TRUE(built.download());
    chooseType(f, QStringLiteral("sftp"));
    built = buildNotification(f, loaded);
    EXPECT_FALSE(built.download());
    ASSERT_TRUE(built.sftpOutput());
    EXPECT_EQ(*built.sftpOutput(), sftp());

    chooseType(f, QStringLiteral("none"));
    built = buildNotification(f, loaded);
    EXPECT_FALSE(built.email() || built.download() || built.sftpOutput());
    EXPECT_TRUE(built.addExecutionLog());
}

TEST(Ui_OutputTabRecord, PortTextsAndDefaultsOfANewRecord) {
    struct Case {
        QString text;
        int port;
    };
    for (const Case& c : std::vector<Case>{{"abc", 22}, {"", 22}, {" 2222 ", 2222}, {"22x", 22}}) {
        OutputFields f = loadFields(TaskNotification());
        chooseType(f, QStringLiteral("sftp"));
        f.sftpPort = c.text;
        const TaskNotification built = buildNotification(f, TaskNotification());
        ASSERT_TRUE(built.sftpOutput());
        EXPECT_EQ(built.sftpOutput()->port(), c.port) << c.text.toStdString();
    }
    const OutputFields fresh = loadFields(TaskNotification());
    EXPECT_EQ(fresh.outputType, "none");
    EXPECT_EQ(fresh.downloadFilePattern, "task_result_{date}.txt");
    EXPECT_EQ(fresh.sftpPort, "22");
    EXPECT_EQ(fresh.sftpRemotePath, "/");
    EXPECT_TRUE(fresh.sftpUseConfiguredSshServer);
    EXPECT_EQ(loadFields(TaskNotification(TaskNotificationOptions{.sftpOutput = sftp()})).sftpPrivateKeyLabel,
              "(custom key loaded)");
}

TEST(Ui_OutputTabRecord, EditsRewriteOnlyTheirOwnParts) {
    TaskNotification::Options o = base();
    o.email = email({"a@example.org"}, "smtp");
    SlackNotification::Options s;
    s.sendCondition = QStringLiteral("on_failure");
    o.slack = SlackNotification(s);
    WhatsAppNotification::Options w;
    w.withAttachment = false;
    o.whatsApp = WhatsAppNotification(w);
    UploadNotification::Options up;
    up.oneDrive = UploadTarget();
    o.upload = UploadNotification(up);
    const TaskNotification loaded(o);

    OutputFields f = loadFields(loaded);
    f.emailTo = QStringLiteral(" x@example.org,, y@example.org ");
    f.slackChannel = QStringLiteral("  #ops ");
    f.whatsAppRecipient = QStringLiteral("+43");
    const TaskNotification built = buildNotification(f, loaded);
    ASSERT_TRUE(built.email());
    EXPECT_EQ(built.email()->recipients(), QStringList({"x@example.org", "y@example.org"}));
    EXPECT_EQ(built.email()->provider(), std::optional<QString>("smtp"));
    EXPECT_EQ(built.slack()->sendCondition(), "on_failure") << "an unoffered condition stays until one is picked";
    EXPECT_EQ(built.slack()->overrideChannel(), std::optional<QString>("#ops"));
    EXPECT_FALSE(built.whatsApp()->withAttachment());
    EXPECT_EQ(built.upload(), loaded.upload());

    // Switching a channel off drops it; a new WhatsApp part sends its files.
    f.slackEnabled = false;
    f.emailTo.clear();
    OutputFields fresh = loadFields(TaskNotification());
    fresh.whatsAppEnabled = true;
    EXPECT_FALSE(buildNotification(f, loaded).slack());
    EXPECT_FALSE(buildNotification(f, loaded).email()) << "an empty recipients field writes no e-mail part";
    EXPECT_TRUE(buildNotification(fresh, TaskNotification()).whatsApp()->withAttachment());
}

TEST(Ui_OutputTabRecord, ChecksAtSave) {
    const LEn l;
    struct Case {
        const char* name;
        std::function<void(OutputFields&)> change;
        std::vector<OutputField> fields;
        QString firstMessage;
    };
    const auto email = [](OutputFields& f) {
        f.outputType = QStringLiteral("email");
        f.emailTo = QStringLiteral("a@example.org");
        f.emailSubject = QStringLiteral("Hi");
    };
    const std::vector<Case> cases = {
        {"validEmail", email, {}, {}},
        {"twoCommasInARow",
         [&](OutputFields& f) {
             email(f);
             f.emailTo = QStringLiteral("a@example.org,, b@example.org");
         },
         {},
         {}},
        {"emptyTo",
         [&](OutputFields& f) {
             email(f);
             f.emailTo = QStringLiteral("  ");
         },
         {OutputField::emailTo},
         l.outFieldRequired()},
        {"noDotAfterAt",
         [&](OutputFields& f) {
             email(f);
             f.emailTo = QStringLiteral("a@example");
         },
         {OutputField::emailTo},
         l.outInvalidEmail()},
        {"blankInAddress",
         [&](OutputFields& f) {
             email(f);
             f.emailTo = QStringLiteral("a b@example.org");
         },
         {OutputField::emailTo},
         l.outInvalidEmail()},
        {"onlyAComma",
         [&](OutputFields& f) {
             email(f);
             f.emailTo = QStringLiteral(",");
         },
         {OutputField::emailTo},
         l.outInvalidEmail()},
        {"blankSubject",
         [&](OutputFields& f) {
             email(f);
             f.emailSubject = QStringLiteral("   ");
         },
         {OutputField::emailSubject},
         l.outFieldRequired()},
        {"conditionalWithoutExpression",
         [&](OutputFields& f) {
             email(f);
             f.emailSendCondition = QStringLiteral("conditional");
         },
         {OutputField::conditionExpression},
         l.outConditionRequired()},
        {"sftpOwnServerWithoutHostAndUser",
         [](OutputFields& f) {
             f.outputType = QStringLiteral("sftp");
             f.sftpUseConfiguredSshServer = false;
         },
         {OutputField::sftpHost, OutputField::sftpUsername},
         l.outFieldRequired()},
        {"sftpConfiguredServer", [](OutputFields& f) { f.outputType = QStringLiteral("sftp"); }, {}, {}},
        {"sftpNotificationWithoutAddress",
         [](OutputFields& f) {
             f.outputType = QStringLiteral("sftp");
             f.sftpNotifyByEmail = true;
         },
         {OutputField::sftpNotifyAddress},
         l.outFieldRequired()},
        {"emailFieldsIgnoredForFile",
         [](OutputFields& f) {
             f.outputType = QStringLiteral("file");
             f.emailTo = QStringLiteral("broken");
         },
         {},
         {}},
    };
    for (const Case& c : cases) {
        OutputFields f;
        c.change(f);
        const auto problems = validate(f, l);
        std::vector<OutputField> got;
        for (const auto& p : problems) got.push_back(p.field);
        EXPECT_EQ(got, c.fields) << c.name;
        if (!problems.empty()) {
            EXPECT_EQ(problems.front().message, c.firstMessage) << c.name;
        }
    }
}

// The agent editor's SFTP part: the password is stored exactly as typed in both
// editors, the other texts trimmed; an empty password stores none.
TEST(Ui_OutputTabRecord, AnSftpPasswordIsStoredAsTyped) {
    for (const QString& typed : {QStringLiteral("  pass word "), QStringLiteral("pw"), QString()}) {
        SCOPED_TRACE(typed.toStdString());
        AgentOutputFields agent;
        agent.channel = QStringLiteral("sftp");
        agent.channelChosen = true;
        agent.sftpHost = QStringLiteral(" files.example.org ");
        agent.sftpPassword = typed;
        const TaskNotification fromAgent = buildAgentNotification(agent, TaskNotification());
        ASSERT_TRUE(fromAgent.sftpOutput());
        EXPECT_EQ(fromAgent.sftpOutput()->host(), "files.example.org");
        EXPECT_EQ(fromAgent.sftpOutput()->password(), typed.isEmpty() ? std::nullopt : std::optional<QString>(typed));

        OutputFields task = loadFields(TaskNotification());
        chooseType(task, QStringLiteral("sftp"));
        task.sftpPassword = typed;
        const TaskNotification fromTask = buildNotification(task, TaskNotification());
        ASSERT_TRUE(fromTask.sftpOutput());
        EXPECT_EQ(fromTask.sftpOutput()->password(), fromAgent.sftpOutput()->password());
    }
}
