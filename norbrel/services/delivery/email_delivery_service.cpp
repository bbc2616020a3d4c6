#include "norbrel/services/delivery/email_delivery_service.h"

#include "norbrel/services/delivery/mime_text.h"
#include "norbrel/services/delivery/smtp_client.h"
#include "norbrel/services/llm/llm_service.h"
#include "norbrel/services/delivery/loaded_settings.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/lenient_read.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QUuid>

using norbrel_api::Agent;
using norbrel_api::EmailNotification;
using norbrel_api::EmailProviderConfig;
using norbrel_api::WorkflowTask;

namespace norbrel {

using mcp_core::DateTime;
using mcp_core::trimWhitespace;
using norbrel_api::ChatMessage;
using norbrel_api::ChatRole;
using norbrel_api::SendCondition;

namespace {

bool isBlank(const QString& text) { return trimWhitespace(text).isEmpty(); }
bool isBlank(const std::optional<QString>& text) { return !text || isBlank(*text); }

EmailDeliveryOutcome outcome(bool attempted, bool sent, const QString& message) { return {attempted, sent, message}; }

// ECMAScript's "\s" (white space and line terminators) as the body of a class.
#define NB_JS_SPACE R"(\t\n\x0B\f\r \x{00A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}\x{FEFF})"

const QList<QRegularExpression>& htmlPatterns() {
    static const QList<QRegularExpression> patterns = {
        QRegularExpression(QStringLiteral("```html[" NB_JS_SPACE "]*\\n[\\s\\S]*?\\n?```"),
                           QRegularExpression::CaseInsensitiveOption),
        QRegularExpression(
            QStringLiteral("(?:<!doctype[" NB_JS_SPACE "]+html[^>]*>[" NB_JS_SPACE "]*)?<html[\\s\\S]*?</html>"),
            QRegularExpression::CaseInsensitiveOption),
        QRegularExpression(QStringLiteral("<(table|div|ol|ul|body|html)[^>]*>[\\s\\S]*?</\\1>"),
                           QRegularExpression::CaseInsensitiveOption),
    };
    return patterns;
}

#undef NB_JS_SPACE

QString stripped(const QString& text) { return trimWhitespace(text); }

// The never-stored task a Gmail test mail is sent for.
WorkflowTask testTask(const QString& recipient, const QString& subject, EmailProviderConfig provider) {
    norbrel_api::TaskProvidersOptions providers;
    providers.email = std::move(provider);
    norbrel_api::EmailNotificationOptions email;
    email.subject = subject;
    email.withAttachment = true;
    email.sendCondition = QStringLiteral("always");
    norbrel_api::TaskNotificationOptions notification;
    notification.email = EmailNotification(QStringList{recipient}, email);
    norbrel_api::WorkflowTaskOptions options;
    options.description = QString();
    options.providers = norbrel_api::TaskProviders(std::move(providers));
    options.notification = norbrel_api::TaskNotification(std::move(notification));
    return WorkflowTask(QStringLiteral("email-test-") + QString::number(QDateTime::currentMSecsSinceEpoch()),
                        QStringLiteral("Email Delivery Test"), QString(),
                        norbrel_api::ExecutionPlan(QStringLiteral("@manual")), std::move(options));
}

} // namespace

QString EmailDeliveryService::_authEntry(const EmailProviderConfig& provider, const char* key) {
    const mcp_core::Json& data = provider.authData().data();
    const auto it = data.find(key);
    if (it == data.end() || !it->is_string()) return {};
    return stripped(QString::fromStdString(it->get<std::string>()));
}

// ---- delivery of a result ------------------------------------------------------------

QCoro::Task<EmailDeliveryOutcome> EmailDeliveryService::sendExecutorResult(
    WorkflowTask task, Agent agent, QString output, bool success, std::optional<QString> error,
    std::vector<EmailAttachmentPayload> attachments) {
    const std::optional<EmailNotification> email = agent.notification().email();
    if (!email || email->recipients().isEmpty())
        co_return outcome(false, false, QStringLiteral("No email notification configured."));
    // The configured subject is taken as written: no placeholder is filled in here.
    QString subject = email->subject() ? stripped(*email->subject()) : QString();
    if (subject.isEmpty())
        subject = QStringLiteral("Agent [") + agent.name() + QStringLiteral("] run details for: ") + task.name();
    co_return co_await deliver(std::move(task), *email, std::move(subject), std::move(output), success,
                               std::move(error), std::move(attachments));
}

QCoro::Task<EmailDeliveryOutcome> EmailDeliveryService::sendTaskResult(
    WorkflowTask task, QString output, bool success, std::optional<QString> error,
    std::vector<EmailAttachmentPayload> attachments) {
    const std::optional<EmailNotification> email = task.notification().email();
    if (!email || email->recipients().isEmpty())
        co_return outcome(false, false, QStringLiteral("No email notification configured."));
    QString subject = _buildEmailSubject(*email, task);
    co_return co_await deliver(std::move(task), *email, std::move(subject), std::move(output), success,
                               std::move(error), std::move(attachments));
}

QCoro::Task<EmailDeliveryOutcome> EmailDeliveryService::deliver(WorkflowTask task, EmailNotification email,
                                                                QString subject, QString output, bool success,
                                                                std::optional<QString> error,
                                                                std::vector<EmailAttachmentPayload> attachments) {
    const bool due = co_await _shouldSend(email, output, task, success);
    if (!due) co_return outcome(false, false, QStringLiteral("Send condition not met."));

    const auto settings = co_await loadedDataSourcesSettings();

    const QString body = _buildEmailBody(task, success, _sanitizeHtmlForEmailBody(output), error);
    QStringList failures;

    if (!isBlank(settings->smtpHost())) {
        const QString sender =
            settings->storedSmtpSender().isEmpty() ? settings->imapUsername() : settings->storedSmtpSender();
        EmailDeliveryOutcome smtp = co_await _sendViaSmtp(
            settings->smtpHost(), settings->smtpPort(), settings->imapUseSsl(), settings->imapUsername(),
            settings->imapPassword(), sender, email.recipients(), subject, body, attachments);
        if (smtp.sent) co_return smtp;
        failures << QStringLiteral("[SMTP] ") + smtp.message.value_or(QString());
    }

    const auto& taskProvider = task.providers().email();
    const QString providerType = taskProvider ? stripped(taskProvider->type()).toLower() : QString();
    const bool taskGmail = providerType == QLatin1String("google") || providerType == QLatin1String("gmail");
    // The tokens and the client of one send come from one place: the task's
    // provider when it carries a grant of its own, else the data-source settings.
    const bool taskGrant = taskGmail && (!isBlank(_authEntry(*taskProvider, "access_token")) ||
                                         !isBlank(_authEntry(*taskProvider, "refresh_token")));
    const EmailProviderConfig gmail = taskGrant ? *taskProvider : _buildGlobalGmailProvider(*settings);
    if (!isBlank(_authEntry(gmail, "access_token")) || !isBlank(_authEntry(gmail, "refresh_token"))) {
        EmailDeliveryOutcome viaGmail =
            co_await _sendViaGmailApi(attachments, error, email, gmail, output, task, success);
        if (viaGmail.sent) co_return viaGmail;
        failures << QStringLiteral("[Gmail] ") + viaGmail.message.value_or(QString());
    }

    if (providerType == QLatin1String("imap") || providerType == QLatin1String("smtp")) {
        QString user = _authEntry(*taskProvider, "username");
        QString password = _authEntry(*taskProvider, "password");
        if (user.isEmpty()) user = settings->imapUsername();
        if (password.isEmpty()) password = settings->imapPassword();
        EmailDeliveryOutcome own =
            co_await _sendViaSmtp(settings->smtpHost(), settings->smtpPort(), settings->imapUseSsl(), user, password,
                                  settings->smtpSender(), email.recipients(), subject, body, attachments);
        if (own.sent) co_return own;
        failures << QStringLiteral("[IMAP/SMTP] ") + own.message.value_or(QString());
    }

    const QString joined = stripped(failures.join(QLatin1Char('\n')));
    if (joined.isEmpty())
        co_return outcome(true, false,
                          QStringLiteral("No email delivery method configured. Add SMTP or Gmail OAuth in Data "
                                         "Sources settings."));
    co_return outcome(true, false, joined);
}

// ---- send condition --------------------------------------------------------------------

QCoro::Task<bool> EmailDeliveryService::_shouldSend(EmailNotification settings, QString output, WorkflowTask task,
                                                    bool success) {
    switch (norbrel_api::parseSendCondition(settings.sendCondition())) {
    case SendCondition::Always: co_return true;
    case SendCondition::OnSuccess: co_return success;
    case SendCondition::OnFailure: co_return !success;
    case SendCondition::OnChange:
        co_return stripped(output) != stripped(task.execution().lastResult().value_or(QString()));
    case SendCondition::Conditional: {
        const QString expression = stripped(settings.conditionExpression().value_or(QString()));
        if (expression.isEmpty()) co_return false;
        co_return co_await _evaluateCustomCondition(expression, output);
    }
    case SendCondition::Other: break;
    }
    co_return false;
}

QCoro::Task<bool> EmailDeliveryService::_evaluateCustomCondition(QString expression, QString output) {
    // The judge never fails a delivery: any error means the mail is not due.
    try {
        auto judge = std::make_shared<LLMService>();
        co_await judge->loadSavedProviderAndModel();
        if (judge->provider() == LLMProvider::none) co_return false;
        const DateTime now = DateTime::now();
        std::vector<ChatMessage> messages;
        messages.emplace_back(
            QStringLiteral("cond-system"),
            QStringLiteral("You are a strict condition evaluator. Reply with ONLY TRUE or ONLY FALSE."),
            ChatRole::system, now);
        messages.emplace_back(QStringLiteral("cond-user"),
                              QStringLiteral("Check this condition against the task output.\n"
                                             "Return ONLY TRUE if it matches, otherwise ONLY FALSE.\n\n"
                                             "Condition: ") +
                                  expression + QStringLiteral("\n\nTask output:\n") + output,
                              ChatRole::user, now);
        ChatCompletionOptions options;
        options.forceNoToolCalls = true;
        const LLMResponse answer = co_await judge->generateChatCompletion(std::move(messages), std::move(options));
        judge->dispose();
        static const QRegularExpression verdict(QStringLiteral("\\b(true|false)\\b"),
                                                QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch m = verdict.match(stripped(answer.content()).toLower());
        if (!m.hasMatch()) co_return false;
        co_return m.captured(1) == QLatin1String("true");
    } catch (const std::exception&) {
        co_return false;
    }
}

// ---- subject and body -------------------------------------------------------------------

QString EmailDeliveryService::_buildEmailSubject(const EmailNotification& settings, const WorkflowTask& task) {
    QString subject = settings.subject() ? stripped(*settings.subject()) : QString();
    if (subject.isEmpty()) return QStringLiteral("Task Result: ") + task.name();
    subject.replace(QStringLiteral("[task_name]"), task.name());
    return subject;
}

QString EmailDeliveryService::_buildEmailBody(const WorkflowTask& task, bool success, const QString& output,
                                              const std::optional<QString>& error) {
    QString body;
    body += QStringLiteral("Task: ") + task.name() + QLatin1Char('\n');
    body += QStringLiteral("Status: ") + (success ? QStringLiteral("Success") : QStringLiteral("Failure")) +
            QLatin1Char('\n');
    body += QStringLiteral("Time: ") + DateTime::now().toIso8601() + QLatin1Char('\n');
    body += QLatin1Char('\n');
    const QString out = stripped(output);
    if (success && !out.isEmpty()) {
        body += QStringLiteral("Result:\n") + out + QLatin1Char('\n');
    } else if (!success && !isBlank(error)) {
        body += QStringLiteral("Error:\n") + stripped(*error) + QLatin1Char('\n');
    } else if (!out.isEmpty()) {
        body += out + QLatin1Char('\n');
    }
    return body;
}

QString EmailDeliveryService::_sanitizeHtmlForEmailBody(const QString& text) {
    QString out = text;
    for (const QRegularExpression& pattern : htmlPatterns()) out.replace(pattern, QString::fromLatin1(kHtmlOmitted));
    return out;
}

// ---- SMTP ---------------------------------------------------------------------------------

QByteArray EmailDeliveryService::_buildSmtpMessage(const QString& sender, const QStringList& recipients,
                                                   const QString& subject, const QString& body,
                                                   const std::vector<EmailAttachmentPayload>& attachments) {
    QStringList to;
    for (const QString& r : recipients) to << mime::singleLine(r);
    QByteArray head;
    head += "From: " + mime::singleLine(sender).toUtf8() + "\r\n";
    head += "To: " + to.join(QStringLiteral(", ")).toUtf8() + "\r\n";
    head += "Subject: " + mime::headerText(subject) + "\r\n";
    head += "Date: " + QDateTime::currentDateTime().toString(Qt::RFC2822Date).toLatin1() + "\r\n";
    head += "Message-ID: <" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + "@norbrel>\r\n";
    head += "MIME-Version: 1.0\r\n";
    const QByteArray textPart =
        "Content-Type: text/plain; charset=\"UTF-8\"\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
        mime::quotedPrintable(body) + "\r\n";
    if (attachments.empty()) return head + textPart;

    const QByteArray boundary = "=_norbrel_" + QUuid::createUuid().toString(QUuid::Id128).toLatin1();
    QByteArray out = head + "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    out += "--" + boundary + "\r\n" + textPart;
    for (const EmailAttachmentPayload& a : attachments) {
        const QString name = mime::attachmentBaseName(a.fileName);
        const mime::NameParameters params = mime::nameParameters(name);
        out += "--" + boundary + "\r\n";
        out += "Content-Type: " + mime::mimeTypeForFileName(name).toLatin1() + "; " + params.name + "\r\n";
        out += "Content-Disposition: attachment; " + params.filename + "\r\n";
        out += "Content-Transfer-Encoding: base64\r\n\r\n";
        out += mime::splitLines(a.bytes.toBase64(), 76, "\r\n");
    }
    out += "--" + boundary + "--\r\n";
    return out;
}

QCoro::Task<EmailDeliveryOutcome> EmailDeliveryService::_sendViaSmtp(QString host, std::int64_t port, bool useSsl,
                                                                     QString username, QString password, QString sender,
                                                                     QStringList recipients, QString subject,
                                                                     QString body,
                                                                     std::vector<EmailAttachmentPayload> attachments) {
    if (isBlank(host))
        co_return outcome(
            true, false, QStringLiteral("SMTP host is not configured. Set it in Data Sources → IMAP (Send) settings."));
    if (isBlank(username) || isBlank(password))
        co_return outcome(true, false, QStringLiteral("SMTP username or password is missing."));

    SmtpServer server;
    server.host = stripped(host);
    server.port = static_cast<quint16>(port > 0 && port <= 65535 ? port : 587);
    server.implicitTls = useSsl && port == 465;
    server.username = stripped(username);
    server.password = stripped(password);
    SmtpEnvelope envelope;
    envelope.sender = stripped(sender);
    for (const QString& r : recipients) envelope.recipients << stripped(r);
    envelope.message = _buildSmtpMessage(envelope.sender, envelope.recipients, subject, body, attachments);

    QString failure;
    try {
        co_await SmtpClient::send(std::move(server), std::move(envelope));
        co_return outcome(true, true, QStringLiteral("Email sent via SMTP."));
    } catch (const SmtpError& e) {
        failure = QStringLiteral("SMTP send failed: ") + e.describe();
    } catch (const std::exception& e) {
        failure = QStringLiteral("SMTP delivery failed: ") + mcp_core::errorText(e);
    }
    co_return outcome(true, false, failure);
}

// ---- test mail -------------------------------------------------------------------------------

QCoro::Task<EmailDeliveryOutcome> EmailDeliveryService::sendTestEmail(QString recipient, QString subject, QString kind,
                                                                      std::optional<QString> body,
                                                                      std::optional<SmtpAccount> smtp) {
    const auto settings = co_await loadedDataSourcesSettings();
    const QString to = stripped(recipient);
    if (to.isEmpty()) co_return outcome(true, false, QStringLiteral("Recipient email is required."));

    QString title = stripped(subject);
    if (title.isEmpty()) title = QStringLiteral("Test Email from Wistrel");
    QString text = body ? stripped(*body) : QString();
    if (text.isEmpty())
        text = QStringLiteral("This is a test email sent at ") + DateTime::now().toIso8601() +
               QStringLiteral(" by Wistrel.");

    const QStringList recipients{to};
    if (kind == QLatin1String("imap") && smtp) {
        co_return co_await _sendViaSmtp(smtp->host, smtp->port, smtp->useSsl, smtp->username, smtp->password,
                                        smtp->sender, recipients, title, text);
    }
    if (kind == QLatin1String("imap")) {
        co_return co_await _sendViaSmtp(settings->smtpHost(), settings->smtpPort(), settings->imapUseSsl(),
                                        settings->imapUsername(), settings->imapPassword(), settings->smtpSender(),
                                        recipients, title, text);
    }

    if (isBlank(settings->gmailClientId()))
        co_return outcome(true, false,
                          QStringLiteral("Gmail OAuth client ID is missing. Enter it in Settings → Data Sources → "
                                         "Email or supply it as a build-time constant."));
    if (isBlank(settings->gmailRefreshToken()) && isBlank(settings->gmailAccessToken()))
        co_return outcome(true, false, QStringLiteral("OAuth token not connected. Authorize Gmail first."));

    WorkflowTask task = testTask(to, title, _buildGlobalGmailProvider(*settings));
    co_return co_await sendTaskResult(std::move(task), text, true, std::nullopt);
}

} // namespace norbrel
