// WhatsApp delivery against loopback fakes of the Cloud API (Meta's Graph
// API) and of the CallMeBot gateway, with the settings in the test keyring.
#include "norbrel/services/delivery/messaging_delivery_service.h"

#include "tests/norbrel/services/delivery/delivery_fixtures.h"

#include "tests/support/coro.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

using namespace delivery_test;
using mcp_core::Json;
using norbrel::MessagingDeliveryOutcome;
using norbrel::MessagingDeliveryService;
using norbrel::WhatsAppOptions;
using norbrel_api::WhatsAppNotification;
using norbrel_api::WhatsAppNotificationOptions;
using test_support::await;
using test_support::FakeResponse;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;
using test_support::ScopedEnv;

namespace {

TaskNotificationOptions whatsApp(WhatsAppNotificationOptions options = {}) {
    TaskNotificationOptions n;
    n.whatsApp = WhatsAppNotification(std::move(options));
    return n;
}

class WhatsAppTest : public DeliveryTest {
protected:
    void SetUp() override {
        DeliveryTest::SetUp();
        await(settings().load());
    }
    void useCloudApi(const QString& recipient = "+49 (151) 234-567") {
        await(settings().saveWhatsApp(true, "1055", "wa-token", recipient));
    }
    void useCallMeBot(const QString& key = "key-7731") {
        WhatsAppOptions o;
        o.mode = "callmebot";
        o.callMeBotApiKey = key;
        await(settings().saveWhatsApp(true, "", "", "+49 151 234567", o));
    }
    MessagingDeliveryOutcome taskResult(const WorkflowTask& t, const QString& output, bool success = true,
                                        std::vector<EmailAttachmentPayload> files = {}) {
        MessagingDeliveryService service;
        return await(service.sendWhatsAppTaskResult(t, output, success, std::nullopt, std::move(files)));
    }

    LoopbackHttpServer graph;
    LoopbackHttpServer callMeBot;
    ScopedEnv graphRoot{"NORBREL_GRAPH_API_URL", graph.baseUrl()};
    ScopedEnv callMeBotRoot{"NORBREL_CALLMEBOT_URL", callMeBot.baseUrl()};
};

} // namespace

using Delivery_WhatsApp = WhatsAppTest;

TEST_F(Delivery_WhatsApp, CloudApiSendsTheTextThenEachDocument) {
    useCloudApi();
    graph.route("POST", "/v19.0/1055/messages", [](const RecordedRequest&) {
        return FakeResponse::json(
            Json{{"messaging_product", "whatsapp"}, {"messages", Json::array({{{"id", "wamid.1"}}})}});
    });
    graph.enqueue("POST", "/v19.0/1055/media", FakeResponse::json(Json{{"error", {{"message", "too big"}}}}, 413));
    graph.enqueue("POST", "/v19.0/1055/media", FakeResponse::json(Json{{"id", "media-2"}}));
    MessagingDeliveryService service;
    const auto out = await(service.sendWhatsAppExecutorResult(
        makeTask("Weekly"), makeAgent("Writer", whatsApp()), "fine", true, std::nullopt,
        {file("big.zip", "application/zip", "zz"),
         file("report.pdf", "application/pdf", QByteArray("%PDF\r\n\0x", 8))}));
    EXPECT_EQ(out, MessagingDeliveryOutcome::success());

    const auto requests = graph.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].path, "/v19.0/1055/messages");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer wa-token");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].body, QString("{\"messaging_product\":\"whatsapp\",\"to\":\"49151234567\",\"type\":\"text\","
                                        "\"text\":{\"preview_url\":false,\"body\":\"✅ *Weekly - Writer* completed\\n\\n"
                                        "fine\"}}")
                                    .toUtf8());
    EXPECT_EQ(requests[1].path, "/v19.0/1055/media"); // refused: skipped
    EXPECT_EQ(requests[2].path, "/v19.0/1055/media");
    EXPECT_EQ(requests[2].header("Authorization"), "Bearer wa-token");
    const auto parts = formParts(requests[2].header("Content-Type"), requests[2].body);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].disposition, "form-data; name=\"messaging_product\"");
    EXPECT_EQ(parts[0].body, "whatsapp");
    EXPECT_EQ(parts[1].disposition, "form-data; name=\"file\"; filename=\"report.pdf\"");
    EXPECT_EQ(parts[1].contentType, "application/octet-stream");
    EXPECT_EQ(parts[1].body, QByteArray("%PDF\r\n\0x", 8));
    EXPECT_EQ(requests[3].json(), Json::parse(R"({"messaging_product":"whatsapp","to":"49151234567","type":"document",
                                                  "document":{"id":"media-2","filename":"report.pdf"}})"));
}

TEST_F(Delivery_WhatsApp, ARefusedTextUploadsNothing) {
    useCloudApi();
    graph.enqueue(
        "POST", "/v19.0/1055/messages",
        FakeResponse::json(Json{{"error", {{"message", "Invalid OAuth access token."}, {"code", 190}}}}, 401));
    const auto out = taskResult(makeTask("T", whatsApp()), "x", true, {file("a.txt", "text/plain", "a")});
    EXPECT_EQ(out, MessagingDeliveryOutcome::failure("WhatsApp API 401: Invalid OAuth access token."));
    EXPECT_EQ(graph.requestCount(), 1);
    graph.enqueue("POST", "/v19.0/1055/messages", FakeResponse::text("upstream down", 503));
    EXPECT_EQ(taskResult(makeTask("T", whatsApp()), "x"),
              MessagingDeliveryOutcome::failure("WhatsApp API 503: upstream down"));
}

TEST_F(Delivery_WhatsApp, TextCuts) {
    graph.route("POST", "/v19.0/1055/messages",
                [](const RecordedRequest&) { return FakeResponse::json(Json::object()); });
    callMeBot.route("GET", "/whatsapp.php",
                    [](const RecordedRequest&) { return FakeResponse::text("Message queued."); });
    struct Case {
        bool callMeBot;
        int length;
        int kept;
        bool cut;
    };
    const std::vector<Case> cases = {
        {true, 1800, 1800, false}, {true, 1801, 1800, true}, {false, 3800, 3800, false}, {false, 3801, 3800, true}};
    for (const auto& c : cases) {
        if (c.callMeBot) useCallMeBot();
        else useCloudApi();
        ASSERT_TRUE(taskResult(makeTask("T", whatsApp()), QString(c.length, 'a')).sent);
        const QString text =
            c.callMeBot ? callMeBot.lastRequest().queryValue("text")
                        : QString::fromStdString(graph.lastRequest().json()["text"]["body"].get<std::string>());
        const QString head = c.callMeBot ? "✅ T completed\n\n" : "✅ *T* completed\n\n";
        EXPECT_EQ(text, head + QString(c.kept, 'a') + (c.cut ? "…" : "")) << c.callMeBot << " " << c.length;
    }
}

TEST_F(Delivery_WhatsApp, CallMeBotNamesAttachmentsAndKeepsTheNumberAsEntered) {
    useCallMeBot();
    callMeBot.route("GET", "/whatsapp.php",
                    [](const RecordedRequest&) { return FakeResponse::text("Message queued."); });
    WhatsAppNotificationOptions o;
    o.overrideRecipient = " +49 (160) 99-88 ";
    const auto out = taskResult(makeTask("Daily", whatsApp(o)), "a & b = c?", false,
                                {file("x.pdf", "application/pdf", "1"), file("y.csv", "text/csv", "2")});
    EXPECT_EQ(out, MessagingDeliveryOutcome::success());
    const auto r = callMeBot.lastRequest();
    EXPECT_TRUE(r.query.startsWith("phone=")) << r.query.toStdString();
    EXPECT_LT(r.query.indexOf("&text="), r.query.indexOf("&apikey="));
    EXPECT_EQ(r.queryValue("phone"), "+49 (160) 99-88");
    EXPECT_EQ(r.queryValue("text"), "❌ Daily failed\n\na & b = c?\n\n[Attachment(s): x.pdf, y.csv]");
    EXPECT_EQ(r.queryValue("apikey"), "key-7731");
    EXPECT_TRUE(graph.requests().empty());
}

TEST_F(Delivery_WhatsApp, CallMeBotErrorsNeverShowTheKey) {
    useCallMeBot("key-7731");
    callMeBot.enqueue("GET", "/whatsapp.php", FakeResponse::text("<p>ERROR: APIKey key-7731 is invalid</p>"));
    callMeBot.enqueue("GET", "/whatsapp.php", FakeResponse::text("", 500));
    test_support::LogCapture logs;
    EXPECT_EQ(taskResult(makeTask("T", whatsApp()), "x"),
              MessagingDeliveryOutcome::failure("CallMeBot: <p>ERROR: APIKey [redacted] is invalid</p>"));
    MessagingDeliveryService service;
    EXPECT_EQ(await(service.sendWhatsAppTest()), MessagingDeliveryOutcome::failure("CallMeBot: HTTP 500"));
    EXPECT_EQ(callMeBot.lastRequest().queryValue("text"),
              "🤖 Norbrel test message — WhatsApp output channel is working correctly!");
    EXPECT_FALSE(logs.contains("key-7731"));
}

TEST_F(Delivery_WhatsApp, ConditionsAndMissingSettings) {
    MessagingDeliveryService service;
    EXPECT_EQ(taskResult(makeTask("T"), "x"), MessagingDeliveryOutcome::skipped("no WhatsApp config"));
    EXPECT_EQ(taskResult(makeTask("T", whatsApp()), "x"),
              MessagingDeliveryOutcome::skipped("WhatsApp not configured in Data Sources"));
    EXPECT_EQ(await(service.sendWhatsAppTest()), MessagingDeliveryOutcome::skipped("WhatsApp not configured"));
    useCloudApi("");
    EXPECT_EQ(taskResult(makeTask("T", whatsApp()), "x"),
              MessagingDeliveryOutcome::skipped("no WhatsApp recipient number"));
    EXPECT_EQ(await(service.sendWhatsAppTest()), MessagingDeliveryOutcome::skipped("no recipient number configured"));
    WhatsAppNotificationOptions o;
    o.sendCondition = "ON_FAILURE ";
    EXPECT_EQ(taskResult(makeTask("T", whatsApp(o)), "x", true),
              MessagingDeliveryOutcome::skipped("condition not met: ON_FAILURE "));
    EXPECT_TRUE(graph.requests().empty());
}
