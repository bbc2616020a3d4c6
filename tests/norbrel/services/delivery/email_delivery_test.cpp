// E-mail delivery through the SMTP account, the send condition with a model
// judge, and the chain of ways of sending. The SMTP side runs against a real
// server (aiosmtpd on loopback, tests/support/smtp_peer.py); the judge is an
// OpenAI-compatible fake on loopback; the settings live in the test keyring.
#include "norbrel/services/delivery/email_delivery_service.h"

#include "tests/norbrel/services/delivery/delivery_fixtures.h"

#include "norbrel/platform/preferences_store.h"

#include "tests/support/coro.h"
#include "tests/support/fake_google_apis.h"
#include "tests/support/fake_llm_provider.h"
#include "tests/support/smtp_peer.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

using namespace delivery_test;
using mcp_core::Json;
using norbrel::EmailDeliveryOutcome;
using norbrel::EmailDeliveryService;
using norbrel::EmailSaveArgs;
using norbrel::SmtpClient;
using norbrel_api::EmailAuthData;
using norbrel_api::EmailNotification;
using norbrel_api::EmailNotificationOptions;
using norbrel_api::EmailProviderConfig;
using norbrel_api::TaskProvidersOptions;
using test_support::await;
using test_support::partBytes;

namespace {

// Fills in the e-mail channel only. An empty recipient list still makes a notification, which the
// service treats like none at all.
TaskNotificationOptions emailTo(QStringList recipients, EmailNotificationOptions options = {}) {
    TaskNotificationOptions n;
    n.email = EmailNotification(std::move(recipients), std::move(options));
    return n;
}

// The recipient only completes the object: _shouldSend decides and sends nothing.
EmailNotification condition(const QString& sendCondition, const std::optional<QString>& expression = {}) {
    EmailNotificationOptions o;
    o.sendCondition = sendCondition;
    o.conditionExpression = expression;
    return EmailNotification({"to@peer.test"}, o);
}

// Headers come as pairs of name and value. The name is compared without regard to case, the first
// match wins, and a missing header gives an empty string.
QString header(const Json& message, const char* name) {
    for (const auto& h : message["headers"])
        if (QString::fromStdString(h[0].get<std::string>()).compare(QString::fromLatin1(name), Qt::CaseInsensitive) ==
            0)
            return QString::fromStdString(h[1].get<std::string>());
    return {};
}

QStringList headerNames(const Json& message) {
    QStringList names;
    for (const auto& h : message["headers"]) names << QString::fromStdString(h[0].get<std::string>());
    return names;
}

QString partText(const Json& part) { return QString::fromUtf8(partBytes(part)); }

} // namespace

// ---- pure steps --------------------------------------------------------------------------

TEST(Delivery_EmailText, HtmlRemoval) {
    const QString omitted = EmailDeliveryService::kHtmlOmitted;
    // Only blocks that are closed and of certain kinds are replaced. Paragraphs, spans, other code
    // fences and an unclosed div stay as they are. Each block is replaced on its own, so the list
    // pair gives the placeholder twice in a row.
    const std::vector<std::pair<QString, QString>> cases = {
        {"before\n```html\n<p>x</p>\n```\nafter", "before\n" + omitted + "\nafter"},
        {"```HTML  \n<b>y</b>```", omitted},
        {"<!DOCTYPE html>\n<html><body>page</body></html> tail", omitted + " tail"},
        {"<HTML lang=\"de\">x</html>", omitted},
        {"a <table class=\"t\"><tr><td>1</td></tr></table> b", "a " + omitted + " b"},
        // the nearest closing tag of the same name ends the match
        {"<div>1</div> keep <div>2</div>", omitted + " keep " + omitted},
        {"<ul><li>a</li></ul><ol><li>b</li></ol>", omitted + omitted},
        {"<p>plain paragraph</p> and <span>span</span>", "<p>plain paragraph</p> and <span>span</span>"},
        {"```python\nprint(1)\n```", "```python\nprint(1)\n```"},
        {"<div>never closed", "<div>never closed"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(EmailDeliveryService::_sanitizeHtmlForEmailBody(in), out) << in.toStdString();
}

TEST(Delivery_EmailText, BodyLayout) {
    const WorkflowTask task = makeTask("Daily");
    struct Case {
        bool success;
        QString output;
        std::optional<QString> error;
        QString tail;
    };
    // A success shows the trimmed output under "Result:". A failure shows its error under "Error:"
    // and drops the output. With a missing or blank error the output stands in without a heading,
    // and a success with blank output ends after the head.
    const std::vector<Case> cases = {
        {true, "  the result  ", std::nullopt, "Result:\nthe result\n"},
        {false, "some output", QString("  it broke \n"), "Error:\nit broke\n"},
        {false, "  partial  ", std::nullopt, "partial\n"},
        {false, "  partial  ", QString("   "), "partial\n"},
        {true, "   ", std::nullopt, ""},
    };
    // The time changes with each run, so the head is matched by pattern. The fraction may have
    // three or six digits.
    const QRegularExpression head(
        "^Task: Daily\nStatus: (Success|Failure)\nTime: "
        "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})?\n\n");
    for (const auto& c : cases) {
        const QString body = EmailDeliveryService::_buildEmailBody(task, c.success, c.output, c.error);
        const auto m = head.match(body);
        ASSERT_TRUE(m.hasMatch()) << body.toStdString();
        EXPECT_EQ(m.captured(1), c.success ? "Success" : "Failure");
        // The pattern is anchored at the start, so the length of the match is also where the tail
        // begins.
        EXPECT_EQ(body.mid(m.capturedLength()), c.tail) << c.output.toStdString();
    }
}

TEST(Delivery_EmailText, SubjectOfATaskResultFillsTheTaskName) {
    const WorkflowTask task = makeTask("Weekly");
    EmailNotificationOptions o;
    // The blanks around the text go and both placeholders are filled. A subject of blanks only
    // counts as not set and gives the default.
    o.subject = "  [task_name] done ([task_name])  ";
    EXPECT_EQ(EmailDeliveryService::_buildEmailSubject(EmailNotification({"a@b"}, o), task), "Weekly done (Weekly)");
    o.subject = "   ";
    EXPECT_EQ(EmailDeliveryService::_buildEmailSubject(EmailNotification({"a@b"}, o), task), "Task Result: Weekly");
}

// ---- the send condition, with a model judge on loopback ------------------------------------------

class Delivery_EmailCondition : public DeliveryTest {
protected:
    // The judge is reached through the saved provider settings, with the key in the keyring. They
    // are written after the base SetUp, which starts the services fresh.
    void SetUp() override {
        DeliveryTest::SetUp();
        auto prefs = norbrel::PreferencesStore::instance();
        await(prefs->setString("llm_provider", "openaiCompatible"));
        await(prefs->setString("llm_model", "judge"));
        await(prefs->setString("openai_compatible_url", judge.url("/v1")));
        await(prefs->setString("openai_compatible_model", "judge"));
        await(keyring->write("openai_compatible_api_key", "judge-key"));
    }
    test_support::FakeLlmProvider judge;
};

TEST_F(Delivery_EmailCondition, Table) {
    struct Case {
        QString condition;
        std::optional<QString> expression;
        bool success;
        QString output;
        std::optional<QString> lastResult;
        std::optional<std::string> verdict; // the judge's answer; none: the judge must not be asked
        bool due;
    };
    // Condition names are trimmed and compared without regard to case, while the outputs of
    // "on_change" are trimmed but keep their case. From the model only a separate word "true"
    // counts, in any case: "Yes, that is true" is due, "untrue" and "maybe" are not.
    const std::vector<Case> cases = {
        {" ON_Success ", {}, true, "x", {}, {}, true},
        {"on_success", {}, false, "x", {}, {}, false},
        {"On_Error", {}, false, "x", {}, {}, true},
        {"on_failure", {}, true, "x", {}, {}, false},
        {"always", {}, false, "", {}, {}, true},
        {"on_change", {}, true, "new", {}, {}, true},                    // first run
        {"on_change", {}, true, "  same\n", QString("same"), {}, false}, // equal apart from blanks
        {"on_change", {}, true, "", {}, {}, false},                      // empty against nothing
        {"on_change", {}, true, "Same", QString("same"), {}, true},      // plain text comparison
        {"sometimes", {}, true, "x", {}, {}, false},                     // unknown
        {"conditional", QString("   "), true, "x", {}, {}, false},       // blank expression: no model
        {"conditional", QString("mentions rain"), true, "rain", {}, std::string("TRUE"), true},
        {"conditional", QString("mentions rain"), true, "sun", {}, std::string("  False."), false},
        {"conditional", QString("mentions rain"), true, "rain", {}, std::string("Yes, that is true"), true},
        {"conditional", QString("mentions rain"), true, "rain", {}, std::string("maybe"), false},
        {"conditional", QString("mentions rain"), true, "rain", {}, std::string("untrue"), false},
    };
    for (const auto& c : cases) {
        // The judge counts over the whole test, so each case looks only at the difference. It is 1
        // when a verdict was queued and 0 when the condition has to be settled without a model.
        const int before = judge.requestCount();
        if (c.verdict) {
            test_support::openai::Reply reply;
            reply.content = *c.verdict;
            judge.enqueue(test_support::openai::completionResponse(reply));
        }
        // A new service for each case, so no decision can rest on state from an earlier one.
        EmailDeliveryService service;
        const bool due = await(service._shouldSend(condition(c.condition, c.expression), c.output,
                                                   makeTask("T", {}, {}, c.lastResult), c.success));
        EXPECT_EQ(due, c.due) << c.condition.toStdString() << " / " << c.output.toStdString();
        EXPECT_EQ(judge.requestCount() - before, c.verdict ? 1 : 0) << c.condition.toStdString();
    }
}

TEST_F(Delivery_EmailCondition, TheJudgeGetsTwoPlainMessagesWithoutTools) {
    test_support::openai::Reply reply;
    reply.content = "TRUE";
    judge.enqueue(test_support::openai::completionResponse(reply));
    EmailDeliveryService service;
    ASSERT_TRUE(await(service._evaluateCustomCondition("the sky is blue", "Sky: blue")));
    const Json sent = judge.lastJson();
    EXPECT_FALSE(sent.contains("tools"));
    // dump() writes line breaks as a backslash and an n, which is why the text looked for below
    // has them escaped.
    const QString all = QString::fromStdString(sent["messages"].dump());
    EXPECT_TRUE(all.contains("You are a strict condition evaluator. Reply with ONLY TRUE or ONLY FALSE."))
        << all.toStdString();
    EXPECT_TRUE(
        all.contains("Check this condition against the task output.\\nReturn ONLY TRUE if it matches, otherwise "
                     "ONLY FALSE.\\n\\nCondition: the sky is blue\\n\\nTask output:\\nSky: blue"))
        << all.toStdString();
}

TEST_F(Delivery_EmailCondition, AFailingJudgeMeansNotDue) {
    judge.enqueue(test_support::openai::errorResponse(500, "boom"));
    EmailDeliveryService service;
    // The server error comes out as false, not as an exception. A condition that cannot be judged
    // holds the mail back.
    EXPECT_FALSE(await(service._evaluateCustomCondition("anything", "out")));
    // Without a saved provider no model is asked at all.
    await(norbrel::PreferencesStore::instance()->remove(QStringLiteral("llm_provider")));
    // Taken after the failed request above, so the comparison below shows that the second call
    // sent nothing.
    const int before = judge.requestCount();
    EXPECT_FALSE(await(service._evaluateCustomCondition("anything", "out")));
    EXPECT_EQ(judge.requestCount(), before);
}

// ---- SMTP against a real server ----------------------------------------------------------------

class Delivery_Email : public DeliveryTest {
protected:
    // One peer serves the whole suite, so its lists of messages and commands grow from test to
    // test. A failed start stops the suite here, with the peer's own error text. The base version
    // is hidden by this one and has to be called by name.
    static void SetUpTestSuite() {
        DeliveryTest::SetUpTestSuite();
        peer = new test_support::SmtpPeer();
        ASSERT_TRUE(peer->start()) << peer->error().toStdString();
    }
    static void TearDownTestSuite() {
        delete peer;
        peer = nullptr;
    }
    void SetUp() override {
        DeliveryTest::SetUp();
        // This has to follow the base SetUp, which clears the override. Without the extra
        // certificate authority, the TLS handshakes with the peer would fail.
        SmtpClient::setExtraCasForTesting(peer->extraCas());
        // Marks where this test begins in the peer's lists. received() and commands() skip
        // everything before these positions.
        firstMessage = static_cast<int>(peer->messages().size());
        firstCommand = static_cast<int>(peer->commands().size());
    }

    // Saves the account that the service reads later. The user name and password go into the IMAP
    // fields, and the SMTP login uses the same pair, so a wrong password given here makes the SMTP
    // login fail.
    void useSmtp(quint16 port, const QString& password, bool ssl = true, const QString& host = "127.0.0.1") {
        EmailSaveArgs args;
        args.provider = norbrel::EmailProvider::imap;
        args.enabled = true;
        args.imapHost = host;
        args.imapUsername = peer->user();
        args.imapPassword = password;
        args.imapUseSsl = ssl;
        args.smtpHost = host;
        args.smtpPort = port;
        await(settings().saveEmail(args));
    }
    // What arrived since the test began.
    std::vector<Json> received() const {
        // messages() is called once and its result kept, so that both iterators below belong to
        // the same container.
        auto all = peer->messages();
        return {all.begin() + firstMessage, all.end()};
    }
    // The commands since the test began. The goodbye of an earlier exchange
    // may arrive late, so QUIT lines are left out.
    QStringList commands() const {
        QStringList out = peer->commands().mid(firstCommand);
        // Each line starts with the name of the listener, so the command is matched at the end of
        // the line.
        out.removeIf([](const QString& line) { return line.endsWith(" QUIT"); });
        return out;
    }

    static test_support::SmtpPeer* peer;
    int firstMessage = 0;
    int firstCommand = 0;
};

test_support::SmtpPeer* Delivery_Email::peer = nullptr;

TEST_F(Delivery_Email, StartTlsLoginDeliversSubjectBodyAndAttachments) {
    // This port starts in clear text and is raised to TLS by STARTTLS. The login may come only
    // after that.
    useSmtp(peer->startTlsPort(), peer->password());
    EmailNotificationOptions o;
    o.subject = "Report for [task_name]";
    // The blanks around the address have to be gone by the time it is given to the server as a
    // recipient.
    const WorkflowTask task = makeTask("Weekly", emailTo({" to@peer.test "}, o));
    // These bytes are no valid text. They have to arrive unchanged, which the comparison near the
    // end checks.
    const QByteArray binary = QByteArray::fromHex("00ff10802e0d0a2e0a");
    const std::vector<EmailAttachmentPayload> files = {
        file("report.md", "text/markdown", "# Title\n.\n..dots\n"),
        file("../../etc/Bericht über März.pdf", "application/pdf", binary),
    };
    EmailDeliveryService service;
    const EmailDeliveryOutcome out =
        await(service.sendTaskResult(task, "line one\n.\n.hidden\n<div>table</div>", true, std::nullopt, files));
    EXPECT_EQ(out, (EmailDeliveryOutcome{true, true, QString("Email sent via SMTP.")}));

    const auto messages = received();
    ASSERT_EQ(messages.size(), 1u);
    const Json& m = messages[0];
    EXPECT_EQ(m["listener"], "starttls");
    EXPECT_EQ(m["mail_from"], peer->user().toStdString());
    EXPECT_EQ(m["rcpt_tos"], Json::array({"to@peer.test"}));
    EXPECT_EQ(header(m, "Subject"), "Report for Weekly");
    EXPECT_EQ(header(m, "From"), peer->user());
    const auto& parts = m["parts"];
    // The text body comes first and the two attachments follow in the order given: 1 + 2 = 3.
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0]["content_type"], "text/plain");
    // Mail lines end in CRLF on the wire, so the breaks are brought back to a plain line feed
    // before comparing.
    const QString body = partText(parts[0]).replace("\r\n", "\n");
    EXPECT_TRUE(body.startsWith("Task: Weekly\nStatus: Success\nTime: ")) << body.toStdString();
    // Dot-stuffing on the wire, undone by the server: the lone dot did not end the message.
    EXPECT_TRUE(body.endsWith("\n\nResult:\nline one\n.\n.hidden\n[HTML Content Omitted - See Attachment]\n"))
        << body.toStdString();
    EXPECT_EQ(parts[1]["filename"], "report.md");
    EXPECT_EQ(partBytes(parts[1]), QByteArray("# Title\n.\n..dots\n"));
    EXPECT_EQ(parts[2]["filename"], "Bericht über März.pdf"); // base name only, non-ASCII encoded
    EXPECT_EQ(parts[2]["content_type"], "application/pdf");
    EXPECT_EQ(partBytes(parts[2]), binary);

    const QStringList log = commands();
    // The second EHLO is required: after STARTTLS the client has to forget what the server said in
    // clear text and ask again. AUTH comes last, so the password travels only inside TLS.
    EXPECT_EQ(log.mid(0, 4),
              (QStringList{"starttls EHLO", "starttls STARTTLS", "starttls EHLO", "starttls AUTH LOGIN"}));
}

TEST_F(Delivery_Email, ATaskNameCannotAddRecipientsOrHeaders) {
    useSmtp(peer->startTlsPort(), peer->password());
    // A line break in a header value would start a new header. Here it has to become one blank, so
    // "Report", the break and "Bcc: x@y" end up as a single subject line.
    const WorkflowTask task = makeTask("Report\r\nBcc: x@y", emailTo({"to@peer.test"}));
    EmailDeliveryService service;
    const auto out =
        await(service.sendTaskResult(task, "ok", true, std::nullopt, {file("a\r\nX-Evil: 1.txt", "text/plain", "a")}));
    ASSERT_TRUE(out.sent) << out.message->toStdString();
    const auto messages = received();
    ASSERT_EQ(messages.size(), 1u);
    // The recipients of the envelope come from the notification alone, whatever the subject says.
    EXPECT_EQ(messages[0]["rcpt_tos"], Json::array({"to@peer.test"}));
    EXPECT_FALSE(headerNames(messages[0]).contains("Bcc", Qt::CaseInsensitive));
    EXPECT_FALSE(headerNames(messages[0]).contains("X-Evil", Qt::CaseInsensitive));
    EXPECT_EQ(header(messages[0], "Subject"), "Task Result: Report Bcc: x@y");
    EXPECT_EQ(messages[0]["parts"][1]["filename"], "a X-Evil: 1.txt");
}

TEST_F(Delivery_Email, ExecutorResultKeepsTheConfiguredSubjectAsWritten) {
    useSmtp(peer->startTlsPort(), peer->password());
    EmailNotificationOptions o;
    o.subject = " [task_name] by agent ";
    // The task has no notification of its own. Recipients and subject both come from the agent's.
    const WorkflowTask task = makeTask("Weekly");
    EmailDeliveryService service;
    ASSERT_TRUE(await(service.sendExecutorResult(task, makeAgent("Writer", emailTo({"to@peer.test"}, o)), "x", true,
                                                 std::nullopt, {}))
                    .sent);
    ASSERT_TRUE(await(service.sendExecutorResult(task, makeAgent("Writer", emailTo({"to@peer.test"})), "x", true,
                                                 std::nullopt, {}))
                    .sent);
    const auto messages = received();
    ASSERT_EQ(messages.size(), 2u);
    // The text is trimmed but the placeholder stays, unlike in a task result, where it is filled
    // with the task's name. Without a subject, the default names the agent and the task.
    EXPECT_EQ(header(messages[0], "Subject"), "[task_name] by agent");
    EXPECT_EQ(header(messages[1], "Subject"), "Agent [Writer] run details for: Weekly");
}

TEST_F(Delivery_Email, ImplicitTlsWithPlainAuthentication) {
    // Uses the client directly, without the service, so server and envelope are filled in by hand
    // and no settings are read.
    norbrel::SmtpServer server;
    server.host = "127.0.0.1";
    server.port = peer->implicitTlsPort();
    server.implicitTls = true;
    server.username = peer->user();
    server.password = peer->password();
    norbrel::SmtpEnvelope envelope;
    envelope.sender = peer->user();
    envelope.recipients = {"a@peer.test", "b@peer.test"};
    // The client gets a finished message: headers, an empty line and the text, all with CRLF line
    // ends.
    envelope.message = "Subject: direct\r\n\r\nhello\r\n";
    await(SmtpClient::send(server, envelope));
    const auto messages = received();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["listener"], "implicit");
    // Both recipients belong to one message, so the server records one delivery with two
    // addresses.
    EXPECT_EQ(messages[0]["rcpt_tos"], Json::array({"a@peer.test", "b@peer.test"}));
    EXPECT_TRUE(commands().contains("implicit AUTH PLAIN"));
}

TEST_F(Delivery_Email, WrongPasswordGivesTheServersTextAndTheChainTriesGmail) {
    useSmtp(peer->startTlsPort(), "wrong");
    const WorkflowTask task = makeTask("T", emailTo({"to@peer.test"}));
    EmailDeliveryService service;
    const auto failed = await(service.sendTaskResult(task, "x", true, std::nullopt));
    // The attempt counts although nothing was sent. The label in brackets names the way that
    // failed, and the server's code and text are kept behind it.
    EXPECT_EQ(failed, (EmailDeliveryOutcome{true, false,
                                            QString("[SMTP] SMTP send failed: Authentication failed (535: 5.7.8 "
                                                    "Authentication credentials invalid)")}));

    test_support::FakeGoogleApis google;
    google.acceptAccessToken("gmail-token");
    // Sends the Gmail calls to the fake. It is declared after the fake, so the variable is
    // restored before the fake goes away.
    test_support::ScopedEnv apis("NORBREL_GOOGLE_APIS_URL", google.baseUrl());
    await(settings().saveGmailOAuthTokens("gmail-token"));
    // The SMTP password is still wrong. The first way fails again, the saved token makes Gmail
    // available as the next one, and the final message names only the way that worked.
    const auto viaGmail = await(service.sendTaskResult(task, "x", true, std::nullopt));
    EXPECT_EQ(viaGmail, (EmailDeliveryOutcome{true, true, QString("Email sent via Gmail API.")}));
    EXPECT_EQ(google.sendRequests().size(), 1u);
    EXPECT_TRUE(received().empty());
}

TEST_F(Delivery_Email, NoTlsIsAllowedOnlyToThisMachine) {
    useSmtp(peer->plainPort(), peer->password());
    const WorkflowTask task = makeTask("T", emailTo({"to@peer.test"}));
    EmailDeliveryService service;
    // This listener offers no STARTTLS, yet the login goes through, because the peer counts as
    // this machine.
    EXPECT_TRUE(await(service.sendTaskResult(task, "x", true, std::nullopt)).sent);
    EXPECT_TRUE(commands().contains("plain AUTH LOGIN"));

    // The same server taken for another machine: the password stays home.
    SmtpClient::setLoopbackCheckForTesting([](const QString&) { return false; });
    // Moves the mark for commands only. commands() then shows just the second exchange, while
    // received() still counts from the start of the test and has to stay at 1.
    firstCommand = static_cast<int>(peer->commands().size());
    const auto refused = await(service.sendTaskResult(task, "x", true, std::nullopt));
    EXPECT_EQ(refused, (EmailDeliveryOutcome{true, false,
                                             QString("[SMTP] SMTP send failed: SMTP server does not offer STARTTLS; "
                                                     "the password is not sent unencrypted.")}));
    // The exchange ends after the server has listed what it offers. No AUTH line means that
    // neither user name nor password was sent.
    EXPECT_EQ(commands(), QStringList{"plain EHLO"});
    EXPECT_EQ(received().size(), 1u);
}

TEST_F(Delivery_Email, AnUntrustedCertificateStopsBeforeAuthentication) {
    // Takes back the extra authority that SetUp added, so the peer's certificate can no longer be
    // verified.
    SmtpClient::setExtraCasForTesting(std::nullopt); // the system's roots only
    useSmtp(peer->startTlsPort(), peer->password());
    EmailDeliveryService service;
    const auto out = await(service.sendTaskResult(makeTask("T", emailTo({"to@peer.test"})), "x", true, std::nullopt));
    EXPECT_FALSE(out.sent);
    EXPECT_TRUE(
        out.message->startsWith("[SMTP] SMTP delivery failed: HandshakeException: TLS handshake with "
                                "127.0.0.1:" +
                                QString::number(peer->startTlsPort()) + " failed"))
        << out.message->toStdString();
    // The handshake fails after the STARTTLS command. Neither the second EHLO nor an AUTH follows,
    // so the password never leaves.
    EXPECT_EQ(commands(), (QStringList{"starttls EHLO", "starttls STARTTLS"}));
}

TEST_F(Delivery_Email, TaskCredentialsFallBackToTheAccount) {
    // The account's password is wrong; the task's own IMAP provider brings the
    // right one and borrows the account's user name.
    useSmtp(peer->startTlsPort(), "wrong");
    TaskProvidersOptions providers;
    providers.email = EmailProviderConfig(
        "imap", EmailAuthData(Json{{"username", "  "}, {"password", peer->password().toStdString()}}));
    const WorkflowTask task = makeTask("T", emailTo({"to@peer.test"}), TaskProviders(providers));
    EmailDeliveryService service;
    EXPECT_EQ(await(service.sendTaskResult(task, "x", true, std::nullopt)),
              (EmailDeliveryOutcome{true, true, QString("Email sent via SMTP.")}));
    EXPECT_EQ(received().size(), 1u);
}

TEST_F(Delivery_Email, SkippedAndUnconfiguredOutcomes) {
    // The first three outcomes are not attempted: there was nothing to send or the condition said
    // no. The later ones count as attempted but not sent, because a mail was wanted and something
    // needed for it was missing.
    EmailDeliveryService service;
    EXPECT_EQ(await(service.sendTaskResult(makeTask("T"), "x", true, std::nullopt)),
              (EmailDeliveryOutcome{false, false, QString("No email notification configured.")}));
    // An empty recipient list gives the same outcome as no notification at all.
    EXPECT_EQ(await(service.sendTaskResult(makeTask("T", emailTo({})), "x", true, std::nullopt)),
              (EmailDeliveryOutcome{false, false, QString("No email notification configured.")}));
    EmailNotificationOptions onSuccess;
    onSuccess.sendCondition = "on_success";
    EXPECT_EQ(await(service.sendTaskResult(makeTask("T", emailTo({"a@b"}, onSuccess)), "x", false, QString("e"))),
              (EmailDeliveryOutcome{false, false, QString("Send condition not met.")}));
    // No account is saved in this test and the condition is not in the way, so the chain finds no
    // way of sending to try.
    EXPECT_EQ(await(service.sendTaskResult(makeTask("T", emailTo({"a@b"})), "x", true, std::nullopt)),
              (EmailDeliveryOutcome{true, false,
                                    QString("No email delivery method configured. Add SMTP or Gmail OAuth in Data "
                                            "Sources settings.")}));
    // The missing user name is reported at once. The host "h" is never looked up, so the text is
    // about the credentials and not the connection.
    EXPECT_EQ(await(service._sendViaSmtp("h", 587, true, " ", "p", "s", {"a@b"}, "s", "b")),
              (EmailDeliveryOutcome{true, false, QString("SMTP username or password is missing.")}));
    EXPECT_EQ(await(service.sendTestEmail("  ", "s", "imap")),
              (EmailDeliveryOutcome{true, false, QString("Recipient email is required.")}));
}

TEST_F(Delivery_Email, TestMailThroughTheAccount) {
    useSmtp(peer->startTlsPort(), peer->password());
    EmailDeliveryService service;
    // The recipient and the text are trimmed, and a subject of blanks gives the default one. The
    // sent body ends in a line break that the given text does not have.
    EXPECT_TRUE(await(service.sendTestEmail(" me@peer.test ", "  ", "imap", QString("  hello there  "))).sent);
    const auto messages = received();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["rcpt_tos"], Json::array({"me@peer.test"}));
    EXPECT_EQ(header(messages[0], "Subject"), "Test Email from Wistrel");
    EXPECT_EQ(partText(messages[0]["parts"][0]).replace("\r\n", "\n"), "hello there\n");
}

TEST_F(Delivery_Email, TheExchangeHasOneTimeLimit) {
    // A listener that accepts and never greets.
    QTcpServer silent;
    // The system completes connections to a listening socket by itself, so the client connects and
    // then waits for a greeting that never comes.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    // Keeps the test short. The limit also appears in the message, where 300 ms is written as
    // 0.3s.
    SmtpClient::setTimeoutForTesting(std::chrono::milliseconds(300));
    EmailDeliveryService service;
    // Calls the SMTP step itself and not the chain, so the message has no "[SMTP]" label in front.
    const auto out =
        await(service._sendViaSmtp("127.0.0.1", silent.serverPort(), false, "u", "p", "s@x", {"a@b"}, "s", "b"));
    EXPECT_EQ(out.message, "SMTP delivery failed: TimeoutException after 0.3s: No response from 127.0.0.1:" +
                               QString::number(silent.serverPort()));
}

TEST_F(Delivery_Email, TheGreetingNamesOurEndByItsAddressLiteral) {
    // A server that refuses both greetings and keeps what they said.
    struct Case {
        const char* name;
        QHostAddress listen;
        QString host;
        QString identity;
    };
    // Each case pairs the address to listen on with the host to connect to, and with the name the
    // client then has to give. An address literal stands in brackets, and IPv6 adds a tag, which
    // makes "[IPv6:::1]" out of "::1".
    const std::vector<Case> cases = {
        {"IPv4", QHostAddress(QHostAddress::LocalHost), "127.0.0.1", "[127.0.0.1]"},
        {"IPv6", QHostAddress(QHostAddress::LocalHostIPv6), "::1", "[IPv6:::1]"},
        // An IPv6 socket to an IPv4 peer has a mapped address of its own: the
        // literal is the IPv4 one it stands for.
        {"IPv4 mapped into IPv6", QHostAddress(QHostAddress::Any), "::ffff:127.0.0.1", "[127.0.0.1]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTcpServer refusing;
        // A machine may lack one of the address families. The case is then reported as a failure
        // and the others still run.
        if (!refusing.listen(c.listen)) {
            ADD_FAILURE() << "cannot listen on " << c.listen.toString().toStdString();
            continue;
        }
        QStringList greetings;
        QObject::connect(&refusing, &QTcpServer::newConnection, &refusing, [&] {
            QTcpSocket* socket = refusing.nextPendingConnection();
            // The client may speak only after this first line, so without it no EHLO would come.
            socket->write("220 peer.test ready\r\n");
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, &greetings] {
                // One signal can bring several lines or only part of one. The loop takes the
                // complete lines and leaves the rest for the next signal.
                while (socket->canReadLine()) {
                    greetings << QString::fromLatin1(socket->readLine().trimmed());
                    // Each line is refused, the EHLO as well as the older HELO that the client
                    // tries next, so the exchange has to end at the greeting.
                    socket->write("554 no\r\n");
                }
            });
        });
        norbrel::SmtpServer server;
        server.host = c.host;
        server.port = refusing.serverPort();
        norbrel::SmtpEnvelope envelope{"s@peer.test", {"to@peer.test"}, "x\r\n"};
        try {
            await(SmtpClient::send(server, envelope));
            // Reached only if send() returns normally. Both greetings were refused, so that would
            // be wrong.
            ADD_FAILURE() << "the exchange went on";
        } catch (const norbrel::SmtpError& e) {
            EXPECT_EQ(e.message(), "SMTP server refused the greeting");
        }
        // The fallback has to use the same name as the first greeting. The list also shows that
        // nothing else was sent after the second refusal.
        EXPECT_EQ(greetings, (QStringList{"EHLO " + c.identity, "HELO " + c.identity}));
    }
}
