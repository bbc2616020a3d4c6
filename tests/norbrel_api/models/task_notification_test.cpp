// Delivery settings of a task or agent.

#include "norbrel_api/models/task_notification.h"

#include "tests/norbrel_api/models/records_fixtures.h"

#include <gtest/gtest.h>

using namespace norbrel_api;
using records_test::compact;
using records_test::J;

TEST(Records_TaskNotification, GoldenFormWithEveryChannel) {
    const char* golden = R"({
      "email":{"provider":"gmail","recipients":["a@example.org","b@example.org"],"subject":"Report",
               "with_attachment":false,"send_condition":"conditional","condition_expression":"mentions rain"},
      "download":{"download_path":"/tmp/out","file_name_pattern":"report_{date}"},
      "upload":{"google_drive":{"api_key":"gk","folder_id":"f1","folder_path":null},
                "one_drive":null,
                "sftp":{"url":"sftp.example","port":2222,"user":"bob","password":"pw","private_key":null,"remote_path":"/in"}},
      "push":{"enabled":false,"title":"Done","condition":"on_failure"},
      "slack":{"send_condition":"on_success","override_channel":"#ops","with_attachment":false},
      "whats_app":{"send_condition":"on_failure","override_recipient":"+4912345","with_attachment":false},
      "sftp_output":{"use_configured_ssh_server":false,"host":"h.example","port":2200,"username":"u",
                     "password":null,"private_key":"-----BEGIN KEY-----","remote_path":"/up",
                     "notify_by_email":true,"notify_email_address":"n@example.org",
                     "notify_email_subject":"Uploaded","notify_email_body":"See /up"},
      "add_execution_log":true,"zip_output_files":true})";
    const TaskNotification built(
        {.email = EmailNotification({"a@example.org", "b@example.org"}, {.provider = "gmail",
                                                                         .subject = "Report",
                                                                         .withAttachment = false,
                                                                         .sendCondition = "conditional",
                                                                         .conditionExpression = "mentions rain"}),
         .download = DownloadNotification({.downloadPath = "/tmp/out", .fileNamePattern = "report_{date}"}),
         .upload = UploadNotification(
             {.googleDrive = UploadTarget({.apiKey = "gk", .folderId = "f1"}),
              .sftp = SftpTarget("sftp.example", "bob", {.port = 2222, .password = "pw", .remotePath = "/in"})}),
         .push = PushNotification({.enabled = false, .title = "Done", .condition = "on_failure"}),
         .slack =
             SlackNotification({.sendCondition = "on_success", .overrideChannel = "#ops", .withAttachment = false}),
         .whatsApp = WhatsAppNotification(
             {.sendCondition = "on_failure", .overrideRecipient = "+4912345", .withAttachment = false}),
         .sftpOutput = SftpOutputConfig({.useConfiguredSshServer = false,
                                         .host = "h.example",
                                         .port = 2200,
                                         .username = "u",
                                         .privateKey = "-----BEGIN KEY-----",
                                         .remotePath = "/up",
                                         .notifyByEmail = true,
                                         .notifyEmailAddress = "n@example.org",
                                         .notifyEmailSubject = "Uploaded",
                                         .notifyEmailBody = "See /up"}),
         .addExecutionLog = true,
         .zipOutputFiles = true});
    EXPECT_EQ(built.toJson().dump(), compact(golden));
    EXPECT_EQ(TaskNotification::fromJson(J(golden)), built);
}

TEST(Records_TaskNotification, SendConditionsOfPushSlackAndWhatsApp) {
    struct Case {
        const char* condition;
        bool pushOnSuccess, pushOnFailure, messageOnSuccess, messageOnFailure;
    };
    const Case cases[] = {
        {"always", true, true, true, true},
        {"on_success", true, false, true, false},
        {"on_failure", false, true, false, true},
        {"on_error", false, true, false, true},
        {" On_Failure ", false, true, false, true},
        {"ON_SUCCESS", true, false, true, false},
        // Unknown conditions: push stays silent, the message channels send.
        {"weekly", false, false, true, true},
        {"", false, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("condition \"") + c.condition + "\"");
        const PushNotification push({.condition = c.condition});
        const SlackNotification slack({.sendCondition = c.condition});
        const WhatsAppNotification whatsApp({.sendCondition = c.condition});
        EXPECT_EQ(push.conditionAllows(true), c.pushOnSuccess);
        EXPECT_EQ(push.conditionAllows(false), c.pushOnFailure);
        EXPECT_EQ(slack.conditionAllows(true), c.messageOnSuccess);
        EXPECT_EQ(slack.conditionAllows(false), c.messageOnFailure);
        EXPECT_EQ(whatsApp.conditionAllows(true), c.messageOnSuccess);
        EXPECT_EQ(whatsApp.conditionAllows(false), c.messageOnFailure);
    }
    EXPECT_EQ(parseSendCondition(" On_Change"), SendCondition::OnChange);
    EXPECT_EQ(parseSendCondition("CONDITIONAL"), SendCondition::Conditional);
}

// The channels' records are shared between copies: a copy, an equal record
// built apart and an empty one must still compare by value, and a record that
// was moved from reads as "nothing is sent" instead of failing.
TEST(Records_TaskNotification, CopiesAndEmptyRecordsCompareByValue) {
    const TaskNotification slackOnly({.slack = SlackNotification({.sendCondition = "always"})});
    const TaskNotification sameBuiltApart({.slack = SlackNotification({.sendCondition = "always"})});
    const TaskNotification otherCondition({.slack = SlackNotification({.sendCondition = "on_failure"})});
    const TaskNotification copy = slackOnly;

    EXPECT_EQ(copy, slackOnly);
    EXPECT_EQ(sameBuiltApart, slackOnly);
    EXPECT_NE(otherCondition, slackOnly);
    EXPECT_EQ(TaskNotification(TaskNotification::Options{}), TaskNotification());
    EXPECT_NE(TaskNotification({.zipOutputFiles = true}), TaskNotification());
    EXPECT_EQ(TaskNotification().toJson().dump(),
              TaskNotification::fromJson(TaskNotification().toJson()).toJson().dump());

    TaskNotification moved = copy;
    const TaskNotification taken = std::move(moved);
    EXPECT_EQ(taken, slackOnly);
    EXPECT_FALSE(moved.slack()); // NOLINT(bugprone-use-after-move): the moved-from state is the point
    EXPECT_FALSE(moved.zipOutputFiles());
}
