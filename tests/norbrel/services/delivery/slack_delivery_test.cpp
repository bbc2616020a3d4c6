// Slack delivery against a loopback fake of the Slack Web API and of an
// incoming webhook, with the settings in the test keyring.
#include "norbrel/services/delivery/messaging_delivery_service.h"

#include "tests/norbrel/services/delivery/delivery_fixtures.h"

#include "tests/support/coro.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QUrlQuery>

using namespace delivery_test;
using mcp_core::Json;
using norbrel::MessagingDeliveryOutcome;
using norbrel::MessagingDeliveryService;
using norbrel_api::SlackNotification;
using norbrel_api::SlackNotificationOptions;
using test_support::await;
using test_support::FakeResponse;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;
using test_support::ScopedEnv;

namespace {

// Wraps Slack options for makeTask or makeAgent. Called without arguments it still sets n.slack,
// which is not the same as leaving the options out: a bare makeTask("T") ends as "no slack
// config".
TaskNotificationOptions slack(SlackNotificationOptions options = {}) {
    TaskNotificationOptions n;
    n.slack = SlackNotification(std::move(options));
    return n;
}

// Each test picks its route through useSlack: a bot token leads to slackApi, a webhook alone leads
// to hook. With both servers up, a test can also check that the other one stayed silent.
class SlackTest : public DeliveryTest {
protected:
    // The settings are loaded before a test saves its own. SettingsNobodyLoadedYetAreLoadedFirst
    // drops the loaded instance again to cover the opposite case.
    void SetUp() override {
        DeliveryTest::SetUp();
        await(settings().load());
    }
    void useSlack(const QString& webhook, const QString& bot, const QString& channel = "#general") {
        await(settings().saveSlack(true, webhook, bot, channel));
    }
    // Builds a new service for each call, so two sends in one test share no state through the
    // service object.
    MessagingDeliveryOutcome taskResult(const WorkflowTask& t, const QString& output, bool success = true,
                                        std::optional<QString> error = std::nullopt,
                                        std::vector<EmailAttachmentPayload> files = {}) {
        MessagingDeliveryService service;
        return await(service.sendSlackTaskResult(t, output, success, std::move(error), std::move(files)));
    }

    FakeSlack slackApi;
    // Must stay below slackApi: members are built in declaration order, and this initializer reads
    // the server's address.
    ScopedEnv root{"NORBREL_SLACK_API_URL", slackApi.server.baseUrl()};
    LoopbackHttpServer hook;
};

} // namespace

using Delivery_Slack = SlackTest;

// a.md and b.png go through all three steps: ask for an upload URL, send the bytes, complete. The
// two files between them stop after the first step. b.png comes last to prove that a file that
// cannot be uploaded does not hold up those after it.
TEST_F(Delivery_Slack, BotPostsThenUploadsEachFileInOrder) {
    useSlack(hook.baseUrl() + "/hook", "xoxb-good");
    SlackNotificationOptions o;
    // The blanks are there to be trimmed: "#reports" must reach both the message and the
    // completing call, in place of the saved "#general".
    o.overrideChannel = "  #reports ";
    MessagingDeliveryService service;
    const auto out = await(service.sendSlackExecutorResult(
        makeTask("Weekly"), makeAgent("Writer", slack(o)), "all fine", true, std::nullopt,
        {file("a.md", "text/markdown", "# A"), file("refused.bin", "application/octet-stream", "x"),
         file("elsewhere.bin", "application/octet-stream", "y"),
         file("b.png", "image/png", QByteArray("\x89PNG", 4))}));
    // Two of the four files were not uploaded, yet the outcome equals a plain success, so a lost
    // file does not show in the result.
    EXPECT_EQ(out, MessagingDeliveryOutcome::success());

    EXPECT_EQ(slackApi.paths(), (std::vector<QByteArray>{
                                    "/api/chat.postMessage",
                                    "/api/files.getUploadURLExternal",
                                    "/upload/a.md",
                                    "/api/files.completeUploadExternal",
                                    "/api/files.getUploadURLExternal", // refused: nothing more
                                    "/api/files.getUploadURLExternal", // neither https nor loopback: skipped
                                    "/api/files.getUploadURLExternal",
                                    "/upload/b.png",
                                    "/api/files.completeUploadExternal",
                                }));
    const auto requests = slackApi.server.requests();
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json; charset=utf-8");
    // Compared as bytes rather than parsed, which also fixes the key order, the escaped line
    // breaks and the emoji as raw UTF-8. The heading joins the task's and the agent's name.
    EXPECT_EQ(requests[0].body, QString("{\"channel\":\"#reports\",\"text\":\"✅ *Weekly - Writer* completed\\n\\nall "
                                        "fine\",\"unfurl_links\":false}")
                                    .toUtf8());
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer xoxb-good");
    EXPECT_EQ(requests[1].header("Content-Type"), "application/x-www-form-urlencoded");
    // The length announced here has to match the bytes sent in the next request: "# A" is 3.
    EXPECT_EQ(requests[1].body, "filename=a.md&length=3");
    EXPECT_EQ(requests[2].header("Content-Type"), "text/markdown");
    EXPECT_EQ(requests[2].body, "# A");
    EXPECT_EQ(requests[3].json(), Json::parse(R"({"files":[{"id":"F-a.md","title":"a.md"}],"channel_id":"#reports"})"));
    EXPECT_TRUE(hook.requests().empty()); // with both set, only the bot is used
}

// Switching attachments off must not hold back the message itself; only the upload calls
// disappear.
TEST_F(Delivery_Slack, WithAttachmentOffUploadsNothing) {
    useSlack("", "xoxb-good");
    SlackNotificationOptions o;
    o.withAttachment = false;
    const auto out = taskResult(makeTask("T", slack(o)), "x", true, std::nullopt, {file("a.md", "text/markdown", "#")});
    EXPECT_EQ(out, MessagingDeliveryOutcome::success());
    EXPECT_EQ(slackApi.paths(), std::vector<QByteArray>{"/api/chat.postMessage"});
}

// The limit applies to the output alone, not to the heading before it. 2800 characters pass whole;
// 2801 become the first 2800 plus an ellipsis, so the posted part is again 2801 characters long.
TEST_F(Delivery_Slack, TextIsCutAfter2800Characters) {
    useSlack("", "xoxb-good");
    for (const int length : {2800, 2801}) {
        slackApi.server.clearRequests();
        ASSERT_TRUE(taskResult(makeTask("T", slack()), QString(length, 'a')).sent);
        const QString text = QString::fromStdString(slackApi.server.lastRequest().json()["text"].get<std::string>());
        const QString expected =
            "✅ *T* completed\n\n" + (length == 2800 ? QString(2800, 'a') : QString(2800, 'a') + "…");
        EXPECT_EQ(text, expected) << length;
    }
}

// On failure the error takes the place of the output: the word "output" must not appear in the
// text.
TEST_F(Delivery_Slack, AFailedRunPostsItsError) {
    useSlack("", "xoxb-good");
    ASSERT_TRUE(taskResult(makeTask("T", slack()), "output", false, QString("boom")).sent);
    EXPECT_EQ(slackApi.server.lastRequest().json()["text"], "❌ *T* failed\n\nboom");
}

TEST_F(Delivery_Slack, Conditions) {
    useSlack("", "xoxb-good");
    struct Case {
        QString condition;
        bool success;
        bool attempted;
    };
    // on_change and conditional are sent here, so a condition other than the success and failure
    // ones does not block. That makes " On_Success " telling: it is held back for a failed run
    // only if blanks and case are ignored.
    const std::vector<Case> cases = {
        {"on_failure", true, false},  {"on_error", true, false},  {" On_Success ", false, false},
        {"on_failure", false, true},  {"on_success", true, true}, {"on_change", true, true},
        {"conditional", false, true}, {"always", false, true},
    };
    for (const auto& c : cases) {
        slackApi.server.clearRequests();
        SlackNotificationOptions o;
        o.sendCondition = c.condition;
        const auto out =
            taskResult(makeTask("T", slack(o)), "x", c.success, c.success ? std::nullopt : std::optional<QString>("e"));
        EXPECT_EQ(out.attempted, c.attempted) << c.condition.toStdString() << " " << c.success;
        // A condition that is not met has to stop before the network, so the fake must see no
        // request at all.
        EXPECT_EQ(slackApi.server.requestCount(), c.attempted ? 1 : 0) << c.condition.toStdString();
        if (!c.attempted) {
            // The message quotes the condition as it was entered, with the blanks and capitals of
            // " On_Success ".
            EXPECT_EQ(out.message, "condition not met: " + c.condition);
        }
    }
}

TEST_F(Delivery_Slack, Refusals) {
    MessagingDeliveryService service;
    // Slack is missing from the settings here as well, but the task's own lack of a Slack config
    // is reported first.
    EXPECT_EQ(taskResult(makeTask("T"), "x"), MessagingDeliveryOutcome::skipped("no slack config"));
    EXPECT_EQ(taskResult(makeTask("T", slack()), "x"),
              MessagingDeliveryOutcome::skipped("Slack not configured in Data Sources"));
    EXPECT_EQ(await(service.sendSlackTest()), MessagingDeliveryOutcome::skipped("Slack not configured"));

    useSlack("", "xoxb-good", "");
    // A missing channel counts as attempted but not sent, unlike the skipped outcomes above. The
    // next call passes "#missing" as its channel, which gets past this check and lets Slack's own
    // error code come back.
    const auto noChannel = await(service.sendSlackTest());
    EXPECT_FALSE(noChannel.sent);
    EXPECT_TRUE(noChannel.attempted);
    EXPECT_TRUE(noChannel.message->startsWith("Slack channel not configured.")) << noChannel.message->toStdString();
    EXPECT_EQ(await(service.sendSlackTest(QString("#missing"))),
              MessagingDeliveryOutcome::failure("Slack postMessage failed: channel_not_found"));

    useSlack("", "xoxb-revoked");
    EXPECT_EQ(taskResult(makeTask("T", slack()), "x"),
              MessagingDeliveryOutcome::failure("Slack postMessage failed: invalid_auth"));
}

TEST_F(Delivery_Slack, AnAnswerThatIsNotJsonIsAFailureNamedByTheCaller) {
    useSlack("", "xoxb-good");
    // The body cannot be parsed as JSON. The parse error has to come back as a failed outcome
    // instead of being thrown through await; only the start of the message is checked.
    slackApi.server.enqueue("POST", "/api/chat.postMessage", FakeResponse::text("<html>bad gateway</html>", 502));
    MessagingDeliveryService service;
    const auto out =
        await(service.sendSlackExecutorResult(makeTask("T"), makeAgent("A", slack()), "x", true, std::nullopt, {}));
    EXPECT_FALSE(out.sent);
    EXPECT_TRUE(out.message->startsWith("Slack exception: FormatException")) << out.message->toStdString();
}

TEST_F(Delivery_Slack, WebhookInlinesTextFilesAndNamesBinaries) {
    useSlack(hook.baseUrl() + "/services/T/B/x", "");
    hook.route("POST", "/services/T/B/x", [](const RecordedRequest&) { return FakeResponse::text("ok"); });
    const QByteArray longText = QByteArray(1990, 'x') + "ende€"; // past the limit, a multi-byte character at the end
    // notes.txt is inlined although its MIME type is the generic binary one, so that type alone
    // does not make a file binary. Its 1997 bytes are cut to 1500 characters and an ellipsis,
    // which drops the tail. The PDF appears only by name and size.
    const auto out = taskResult(makeTask("T", slack()), "done", true, std::nullopt,
                                {file("notes.txt", "application/octet-stream", longText),
                                 file("report.pdf", "application/pdf", QByteArray(1234, '\0'))});
    EXPECT_EQ(out, MessagingDeliveryOutcome::success());
    const auto request = hook.lastRequest();
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.json(),
              Json({{"text", ("✅ *T* completed\n\ndone\n\n*notes.txt*\n```" + QString(1500, 'x') +
                              "…```\n\n📎 _report.pdf (binary, 1234 bytes — bot token required to upload)_")
                                 .toStdString()}}));
    EXPECT_TRUE(slackApi.server.requests().empty());
}

TEST_F(Delivery_Slack, WebhookWantsExactlyOk) {
    useSlack(hook.baseUrl() + "/hook", "");
    // The queued answers are used up in order: the task result gets the first, the test message
    // the second. The first has status 200 and must still fail, because the body is not "ok".
    hook.enqueue("POST", "/hook", FakeResponse::text("invalid_payload", 200));
    hook.enqueue("POST", "/hook", FakeResponse::text("no_service", 404));
    EXPECT_EQ(taskResult(makeTask("T", slack()), "x"),
              MessagingDeliveryOutcome::failure("Slack webhook returned 200: invalid_payload"));
    MessagingDeliveryService service;
    EXPECT_EQ(await(service.sendSlackTest(QString("#ignored"))),
              MessagingDeliveryOutcome::failure("Slack webhook returned 404: no_service"));
    EXPECT_EQ(hook.lastRequest().json()["text"],
              "🤖 *Norbrel test message* — Slack output channel is working correctly!");
}

TEST_F(Delivery_Slack, SettingsNobodyLoadedYetAreLoadedFirst) {
    useSlack("", "xoxb-good");
    // If the send did not load the stored settings itself, it would end as "Slack not configured
    // in Data Sources".
    norbrel::DataSourcesSettingsService::resetInstance(); // a fresh process: stored, not yet read
    EXPECT_EQ(taskResult(makeTask("T", slack()), "x"), MessagingDeliveryOutcome::success());
    EXPECT_EQ(slackApi.paths(), std::vector<QByteArray>{"/api/chat.postMessage"});
}
