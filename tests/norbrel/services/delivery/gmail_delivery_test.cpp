// The Gmail way of sending: the message text, the token check and refresh,
// and the send against a loopback fake of Google's APIs and token endpoint.
#include "norbrel/services/delivery/email_delivery_service.h"

#include "tests/norbrel/services/delivery/delivery_fixtures.h"

#include "tests/support/coro.h"
#include "tests/support/fake_google_apis.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QUrlQuery>

using namespace delivery_test;
using mcp_core::DateTime;
using mcp_core::Json;
using norbrel::EmailDeliveryOutcome;
using norbrel::EmailDeliveryService;
using norbrel_api::EmailAuthData;
using norbrel_api::EmailNotification;
using norbrel_api::EmailNotificationOptions;
using norbrel_api::EmailProviderConfig;
using norbrel_api::TaskProvidersOptions;
using test_support::await;
using test_support::FakeGoogleApis;
using test_support::ScopedEnv;

namespace {

TaskNotificationOptions emailTo(QStringList recipients, EmailNotificationOptions options = {}) {
    TaskNotificationOptions n;
    n.email = EmailNotification(std::move(recipients), std::move(options));
    return n;
}

QString formValue(const test_support::RecordedRequest& r, const QString& key) {
    return QUrlQuery(QString::fromUtf8(r.body)).queryItemValue(key, QUrl::FullyDecoded);
}

} // namespace

// ---- the message text ---------------------------------------------------------------------

TEST(Delivery_GmailMime, WithoutAttachmentsLinesAreJoinedByCrLf) {
    const QString text = EmailDeliveryService::_buildGmailMimeMessage(
        {}, "Task: T\nStatus: Success\n", QString("me@x.test"), {"a@x.test", "b@x.test"}, "Task Result: T");
    EXPECT_EQ(text,
              "From: me@x.test\r\nTo: a@x.test, b@x.test\r\nSubject: Task Result: T\r\nMIME-Version: 1.0\r\n"
              "Content-Type: text/plain; charset=\"UTF-8\"\r\n\r\nTask: T\nStatus: Success\n");
    const QString noSender = EmailDeliveryService::_buildGmailMimeMessage({}, "b", std::nullopt, {"a@x.test"}, "s");
    EXPECT_TRUE(noSender.startsWith("To: a@x.test\r\n"));
}

TEST(Delivery_GmailMime, OneAttachmentGivesTwoPartsWithLfLines) {
    const QByteArray bytes(100, 'x');
    const QString text = EmailDeliveryService::_buildGmailMimeMessage(
        {file("notes.md", "text/markdown", bytes)}, "body", std::nullopt, {"a@x.test"}, "Subject line", 1700000000123);
    const QString b64 = QString::fromLatin1(bytes.toBase64());
    ASSERT_EQ(b64.size(), 136);
    const QString expected = QString(
                                 "To: a@x.test\n"
                                 "Subject: Subject line\n"
                                 "MIME-Version: 1.0\n"
                                 "Content-Type: multipart/mixed; boundary=\"----wistrel-1700000000123\"\n"
                                 "\n"
                                 "------wistrel-1700000000123\n"
                                 "Content-Type: text/plain; charset=\"UTF-8\"\n"
                                 "Content-Transfer-Encoding: 7bit\n"
                                 "\n"
                                 "body\n"
                                 "------wistrel-1700000000123\n"
                                 "Content-Type: text/markdown; name=\"notes.md\"\n"
                                 "Content-Disposition: attachment; filename=\"notes.md\"\n"
                                 "Content-Transfer-Encoding: base64\n"
                                 "\n") +
                             b64.left(76) + "\n" + b64.mid(76) + "\n" +
                             "\n"
                             "------wistrel-1700000000123--\n";
    EXPECT_EQ(text, expected);
    EXPECT_FALSE(text.contains('\r'));
}

TEST(Delivery_GmailMime, HeaderValuesStayOnTheirLine) {
    const QString text = EmailDeliveryService::_buildGmailMimeMessage(
        {file("dir/Über\r\nBcc: x@y.txt", "text/plain", "a"), file("plain \"q\".txt", "text/plain", "b")}, "body",
        std::nullopt, {"a@x.test"}, "Report\r\nBcc: evil@x.test", 1);
    EXPECT_FALSE(text.contains("\nBcc:")) << text.toStdString();
    EXPECT_TRUE(text.contains("Subject: Report Bcc: evil@x.test\n"));
    EXPECT_TRUE(text.contains("Content-Disposition: attachment; filename*=UTF-8''%C3%9Cber%20Bcc%3A%20x%40y.txt\n"))
        << text.toStdString();
    EXPECT_TRUE(text.contains("Content-Type: text/plain; name=\"=?UTF-8?B?"));
    EXPECT_TRUE(text.contains("filename*=UTF-8''plain%20%22q%22.txt\n"));

    const QString subject =
        EmailDeliveryService::_buildGmailMimeMessage({}, "b", std::nullopt, {"a@x.test"}, "Grüße aus Köln");
    EXPECT_TRUE(subject.contains("Subject: =?UTF-8?B?" +
                                 QString::fromLatin1(QString("Grüße aus Köln").toUtf8().toBase64()) + "?=\r\n"));
}

TEST(Delivery_GmailMime, SplitBase64) {
    EXPECT_EQ(EmailDeliveryService::_splitBase64(""), "");
    EXPECT_EQ(EmailDeliveryService::_splitBase64(QString(76, 'A')), QString(76, 'A') + "\n");
    EXPECT_EQ(EmailDeliveryService::_splitBase64(QString(77, 'A')), QString(76, 'A') + "\nA\n");
}

TEST(Delivery_GmailMime, ExpiryHasOneMinuteOfSlack) {
    EXPECT_FALSE(EmailDeliveryService::_isExpired(std::nullopt));
    EXPECT_FALSE(EmailDeliveryService::_isExpired(DateTime::now().addSecs(120)));
    EXPECT_TRUE(EmailDeliveryService::_isExpired(DateTime::now().addSecs(30)));
    EXPECT_TRUE(EmailDeliveryService::_isExpired(DateTime::now().addSecs(-5)));
}

// ---- against the fake ----------------------------------------------------------------------

class Delivery_Gmail : public DeliveryTest {
protected:
    void SetUp() override {
        DeliveryTest::SetUp();
        await(settings().load());
        norbrel::EmailSaveArgs args;
        args.provider = norbrel::EmailProvider::gmail;
        args.enabled = true;
        args.gmailClientId = "settings-client";
        args.gmailClientSecret = "settings-secret";
        await(settings().saveEmail(args));
    }
    WorkflowTask task(TaskProviders providers = {}) const {
        EmailNotificationOptions o;
        o.subject = "[task_name] report";
        return makeTask("Daily", emailTo({"to@x.test"}, o), std::move(providers));
    }
    EmailDeliveryOutcome send(const WorkflowTask& t, const QString& output = "out") {
        EmailDeliveryService service;
        return await(service.sendTaskResult(t, output, true, std::nullopt));
    }

    FakeGoogleApis google;
    ScopedEnv apis{"NORBREL_GOOGLE_APIS_URL", google.baseUrl()};
    ScopedEnv token{"NORBREL_GOOGLE_TOKEN_URL", google.tokenUrl()};
};

TEST_F(Delivery_Gmail, A401IsRefreshedOnceAndTheNewTokenStored) {
    await(settings().saveGmailOAuthTokens("stale", {.refreshToken = QString("settings-rt")}));
    google.addRefreshToken("settings-rt", "fresh", std::nullopt); // no expires_in: one hour

    const auto out = send(task(), "<html><body>kept</body></html>");
    EXPECT_EQ(out, (EmailDeliveryOutcome{true, true, QString("Email sent via Gmail API.")}));

    const auto requests = google.server().requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer stale");
    EXPECT_EQ(requests[1].path, "/token");
    EXPECT_EQ(requests[2].header("Authorization"), "Bearer fresh");
    EXPECT_EQ(requests[1].body,
              "client_id=settings-client&client_secret=settings-secret&refresh_token=settings-rt"
              "&grant_type=refresh_token");
    EXPECT_EQ(requests[2].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[2].header("Accept"), "application/json");
    const QString raw = QString::fromUtf8(FakeGoogleApis::rawMessage(requests[2]));
    EXPECT_TRUE(raw.contains("Subject: Daily report\r\n"));
    EXPECT_TRUE(raw.contains("Result:\n<html><body>kept</body></html>\n")); // no HTML removal on this path

    EXPECT_EQ(settings().gmailAccessToken(), "fresh");
    EXPECT_EQ(settings().gmailRefreshToken(), "settings-rt");
    ASSERT_TRUE(settings().gmailTokenExpiry());
    const auto ahead = settings().gmailTokenExpiry()->microsSinceEpoch() - DateTime::now().microsSinceEpoch();
    EXPECT_NEAR(static_cast<double>(ahead) / 1e6, 3600.0, 30.0);
    EXPECT_EQ(await(keyring->read("ds_gmail_access_token")), QString("fresh"));
}

TEST_F(Delivery_Gmail, ASecond401GivesTheFailureText) {
    await(settings().saveGmailOAuthTokens("stale", {.refreshToken = QString("settings-rt")}));
    google.addRefreshToken("settings-rt", "also-rejected", 3599, /*accepted=*/false);
    const auto out = send(task());
    EXPECT_EQ(out,
              (EmailDeliveryOutcome{true, false,
                                    QString("[Gmail] Gmail send failed (401): {\"code\":401,\"message\":\"Request had "
                                            "invalid authentication credentials.\",\"status\":\"UNAUTHENTICATED\"}")}));
    EXPECT_EQ(google.sendRequests().size(), 2u);
    EXPECT_EQ(google.tokenRequests().size(), 1u);
}

TEST_F(Delivery_Gmail, ATokenAboutToExpireIsRefreshedBeforeSending) {
    await(settings().saveGmailOAuthTokens(
        "old", {.refreshToken = QString("settings-rt"), .expiresAt = DateTime::now().addSecs(30)}));
    google.addRefreshToken("settings-rt", "new", 7200);
    EXPECT_TRUE(send(task()).sent);
    const auto requests = google.server().requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/token");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer new");
}

TEST_F(Delivery_Gmail, ATasksOwnGrantIsRefreshedWithItsClientAndNeverStored) {
    await(settings().saveGmailOAuthTokens("settings-access", {.refreshToken = QString("settings-rt")}));
    google.acceptAccessToken("settings-access");
    google.addRefreshToken("task-rt", "task-fresh");
    TaskProvidersOptions providers;
    providers.email = EmailProviderConfig(
        "Gmail ", EmailAuthData(Json{{"client_id", "task-client"},
                                     {"access_token", "task-old"},
                                     {"refresh_token", "task-rt"},
                                     {"expires_at", DateTime::now().addSecs(-600).toIso8601().toStdString()},
                                     {"email", "owner@x.test"}}));
    const auto out = send(task(TaskProviders(providers)));
    EXPECT_TRUE(out.sent) << out.message->toStdString();

    const auto tokens = google.tokenRequests();
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(formValue(tokens[0], "client_id"), "task-client");
    EXPECT_EQ(formValue(tokens[0], "refresh_token"), "task-rt");
    EXPECT_FALSE(QUrlQuery(QString::fromUtf8(tokens[0].body)).hasQueryItem("client_secret"));
    const auto sends = google.sendRequests();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].header("Authorization"), "Bearer task-fresh");
    EXPECT_TRUE(FakeGoogleApis::rawMessage(sends[0]).startsWith("From: owner@x.test\r\n"));

    EXPECT_EQ(settings().gmailAccessToken(), "settings-access");
    EXPECT_EQ(await(keyring->read("ds_gmail_access_token")), QString("settings-access"));
    EXPECT_EQ(await(keyring->read("ds_gmail_refresh_token")), QString("settings-rt"));
}

TEST_F(Delivery_Gmail, FailuresOfTheTokenStep) {
    struct Case {
        const char* name;
        QString access;
        QString refresh;
        std::optional<DateTime> expiry;
        QString message;
    };
    google.server().enqueue("POST", "/token", test_support::FakeResponse::text("<html>down</html>", 502, "text/html"));
    const std::vector<Case> cases = {
        {"expired, no refresh token", "old", "", DateTime::now().addSecs(-1),
         "Missing Gmail OAuth refresh token. Please authorize Gmail in Data Sources settings."},
        {"token endpoint not JSON", "", "rt-broken", std::nullopt, "Token refresh failed: FormatException"},
        {"grant revoked", "", "unknown-rt", std::nullopt, "Token has been expired or revoked."},
    };
    for (const auto& c : cases) {
        await(settings().clearGmailOAuthTokens());
        await(settings().saveGmailOAuthTokens(c.access, {.refreshToken = c.refresh, .expiresAt = c.expiry}));
        const auto out = send(task());
        EXPECT_TRUE(out.attempted) << c.name;
        EXPECT_FALSE(out.sent) << c.name;
        EXPECT_TRUE(out.message->startsWith("[Gmail] " + c.message)) << c.name << ": " << out.message->toStdString();
    }
    EXPECT_TRUE(google.sendRequests().empty());
}

TEST_F(Delivery_Gmail, A403WithAnErrorObject) {
    await(settings().saveGmailOAuthTokens("good"));
    google.server().enqueue("POST", "/gmail/v1/users/me/messages/send",
                            test_support::FakeResponse::json(
                                Json{{"error", {{"code", 403}, {"message", "Insufficient Permission"}}}}, 403));
    EmailDeliveryService service;
    EXPECT_EQ(
        await(service._sendViaGmailApi({}, std::nullopt, *task().notification().email(),
                                       EmailDeliveryService::_buildGlobalGmailProvider(settings()), "x", task(), true)),
        (EmailDeliveryOutcome{true, false,
                              QString("Gmail send failed (403): {\"code\":403,\"message\":\"Insufficient "
                                      "Permission\"}")}));
}

TEST_F(Delivery_Gmail, TestMailNeedsAClientAndAGrant) {
    EmailDeliveryService service;
    EXPECT_EQ(await(service.sendTestEmail("me@x.test", "s", "gmail")),
              (EmailDeliveryOutcome{true, false, QString("OAuth token not connected. Authorize Gmail first.")}));
    await(settings().saveGmailOAuthTokens("good"));
    google.acceptAccessToken("good");
    const auto out = await(service.sendTestEmail("me@x.test", "Hello", "gmail", QString("body text")));
    EXPECT_EQ(out, (EmailDeliveryOutcome{true, true, QString("Email sent via Gmail API.")}));
    const QString raw = QString::fromUtf8(FakeGoogleApis::rawMessage(google.sendRequests().at(0)));
    EXPECT_TRUE(raw.contains("To: me@x.test\r\nSubject: Hello\r\n"));
    EXPECT_TRUE(raw.contains("Task: Email Delivery Test\n"));
    EXPECT_TRUE(raw.endsWith("Result:\nbody text\n"));
}
