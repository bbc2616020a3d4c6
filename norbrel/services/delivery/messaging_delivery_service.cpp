// The service's shared helpers and its Slack side; WhatsApp is in messaging_whatsapp.cpp.
#include "norbrel/services/delivery/messaging_delivery_service.h"

#include "norbrel/config/service_endpoints.h"
#include "norbrel/services/delivery/loaded_settings.h"
#include "norbrel/utils/app_logger.h"

#include "mcp_core/utils/address_class.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/lenient_read.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

using norbrel_api::Agent;
using norbrel_api::SlackNotification;
using norbrel_api::WorkflowTask;

namespace norbrel {

using mcp_core::HttpRequest;
using mcp_core::HttpResponse;
using mcp_core::Json;
using mcp_core::trimWhitespace;

namespace {

QUrl slackMethod(const char* method) {
    return QUrl(ServiceEndpoints::slackApi() + QStringLiteral("/api/") + QString::fromLatin1(method));
}

QByteArray formField(const char* name, const QString& value) {
    return QByteArray(name) + '=' + QUrl::toPercentEncoding(value);
}

// The answer as a JSON object; anything else throws.
Json objectAnswer(const HttpResponse& response) {
    Json body = response.json();
    if (!body.is_object()) throw mcp_core::HttpError::format(QStringLiteral("The answer is not a JSON object"));
    return body;
}

bool okFlag(const Json& answer) {
    const auto it = answer.find("ok");
    return it != answer.end() && it->is_boolean() && it->get<bool>();
}

// File bytes go to the address Slack hands back only over TLS, or to this machine.
bool isAcceptableUploadUrl(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    if (url.scheme() == QLatin1String("https")) return true;
    return url.scheme() == QLatin1String("http") && mcp_core::isLoopbackHost(url.host());
}

bool isTextFile(const EmailAttachmentPayload& a) {
    const QString name = a.fileName.toLower();
    return a.mimeType.startsWith(QLatin1String("text/")) || name.endsWith(QLatin1String(".md")) ||
           name.endsWith(QLatin1String(".txt")) || name.endsWith(QLatin1String(".json"));
}

} // namespace

QString MessagingDeliveryService::cutText(const QString& text, int limit) {
    if (text.size() <= limit) return text;
    return text.left(limit) + QStringLiteral("…");
}

std::optional<Json> MessagingDeliveryService::_tryParseJson(const QString& text) {
    const auto parsed = mcp_core::json::tryParse(text.toStdString());
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed;
}

// ---- results -------------------------------------------------------------------------------

QCoro::Task<MessagingDeliveryOutcome> MessagingDeliveryService::sendSlackExecutorResult(
    WorkflowTask task, Agent agent, QString output, bool success, std::optional<QString> error,
    std::vector<EmailAttachmentPayload> attachments) {
    const auto settings = agent.notification().slack();
    co_return co_await slackResult(std::move(task), agent.name(), settings, std::move(output), success,
                                   std::move(error), std::move(attachments));
}

QCoro::Task<MessagingDeliveryOutcome> MessagingDeliveryService::sendSlackTaskResult(
    WorkflowTask task, QString output, bool success, std::optional<QString> error,
    std::vector<EmailAttachmentPayload> attachments) {
    const auto settings = task.notification().slack();
    co_return co_await slackResult(std::move(task), std::nullopt, settings, std::move(output), success,
                                   std::move(error), std::move(attachments));
}

QCoro::Task<MessagingDeliveryOutcome> MessagingDeliveryService::slackResult(
    WorkflowTask task, std::optional<QString> agentName, const std::optional<SlackNotification>& slackSettings,
    QString output, bool success, std::optional<QString> error, std::vector<EmailAttachmentPayload> attachments) {
    if (!slackSettings) co_return MessagingDeliveryOutcome::skipped(QStringLiteral("no slack config"));
    const SlackNotification slack = *slackSettings;
    if (!slack.conditionAllows(success))
        co_return MessagingDeliveryOutcome::skipped(QStringLiteral("condition not met: ") + slack.sendCondition());
    const auto settings = co_await loadedDataSourcesSettings();
    if (!settings->isSlackConfigured())
        co_return MessagingDeliveryOutcome::skipped(QStringLiteral("Slack not configured in Data Sources"));

    const QString override = trimWhitespace(slack.overrideChannel().value_or(QString()));
    const QString channel = override.isEmpty() ? settings->slackDefaultChannel() : override;
    const QString text = cutText(!success && error ? *error : output, kSlackTextLimit);
    QString message = (success ? QStringLiteral("✅") : QStringLiteral("❌")) + QStringLiteral(" *") + task.name();
    if (agentName) message += QStringLiteral(" - ") + *agentName;
    message += QStringLiteral("* ") + (success ? QStringLiteral("completed") : QStringLiteral("failed")) +
               QStringLiteral("\n\n") + text;
    std::vector<EmailAttachmentPayload> files =
        slack.withAttachment() ? std::move(attachments) : std::vector<EmailAttachmentPayload>{};

    QString failure;
    try {
        if (!settings->slackBotToken().isEmpty())
            co_return co_await _sendSlackViaBot(std::move(files), settings->slackBotToken(), channel, message);
        if (!settings->slackWebhookUrl().isEmpty())
            co_return co_await _sendSlackViaWebhook(std::move(files), slack, message, settings->slackWebhookUrl());
        co_return MessagingDeliveryOutcome::skipped(QStringLiteral("no Slack webhook URL or bot token"));
    } catch (const std::exception& e) {
        failure = agentName ? QStringLiteral("Slack exception: ") + mcp_core::errorText(e) : mcp_core::errorText(e);
    }
    co_return MessagingDeliveryOutcome::failure(failure);
}

QCoro::Task<MessagingDeliveryOutcome> MessagingDeliveryService::sendSlackTest(std::optional<QString> channel) {
    const auto settings = co_await loadedDataSourcesSettings();
    SlackTestValues values;
    values.enabled = settings->isSlackConfigured();
    values.webhookUrl = settings->slackWebhookUrl();
    values.botToken = settings->slackBotToken();
    values.defaultChannel = settings->slackDefaultChannel();
    auto sending = sendSlackTest(std::move(channel), std::move(values));
    co_return co_await sending;
}

QCoro::Task<MessagingDeliveryOutcome> MessagingDeliveryService::sendSlackTest(std::optional<QString> channel,
                                                                              SlackTestValues values) {
    if (!values.enabled || (values.webhookUrl.isEmpty() && values.botToken.isEmpty()))
        co_return MessagingDeliveryOutcome::skipped(QStringLiteral("Slack not configured"));
    const QString given = trimWhitespace(channel.value_or(QString()));
    const QString target = given.isEmpty() ? values.defaultChannel : given;
    const QString message =
        QStringLiteral("🤖 *Norbrel test message* — Slack output channel is working correctly!");
    const std::vector<EmailAttachmentPayload> noAttachments;
    QString failure;
    try {
        if (!values.botToken.isEmpty())
            co_return co_await _sendSlackViaBot(noAttachments, values.botToken, target, message);
        const SlackNotification plain;
        co_return co_await _sendSlackViaWebhook(noAttachments, plain, message, values.webhookUrl);
    } catch (const std::exception& e) {
        failure = mcp_core::errorText(e);
    }
    co_return MessagingDeliveryOutcome::failure(failure);
}

// ---- the two ways ----------------------------------------------------------------------------

QCoro::Task<MessagingDeliveryOutcome> MessagingDeliveryService::_sendSlackViaBot(
    std::vector<EmailAttachmentPayload> attachments, QString botToken, QString channel, QString message) {
    if (channel.isEmpty())
        co_return MessagingDeliveryOutcome::failure(
            QStringLiteral("Slack channel not configured. Set a Default Channel in Data Sources or an Override "
                           "Channel on the task. Tip: use your Slack Member ID (U…) to send a DM to yourself."));
    Json body = Json::object();
    body["channel"] = mcp_core::json::text(channel);
    body["text"] = mcp_core::json::text(message);
    body["unfurl_links"] = false;
    HttpRequest request = HttpRequest::postJson(slackMethod("chat.postMessage"), body);
    request.withHeader("Authorization", "Bearer " + botToken.toUtf8())
        .withHeader("Content-Type", "application/json; charset=utf-8")
        .withTimeout(kSlackPostTimeout);
    const HttpResponse response = co_await _http.send(std::move(request));
    const Json answer = objectAnswer(response);
    if (!okFlag(answer)) {
        const auto error = answer.find("error");
        const QString detail = error != answer.end() && !error->is_null() ? mcp_core::json::textForm(*error)
                                                                          : QString::fromUtf8(response.body);
        co_return MessagingDeliveryOutcome::failure(QStringLiteral("Slack postMessage failed: ") + detail);
    }
    for (const EmailAttachmentPayload& a : attachments) {
        try {
            co_await _uploadSlackFile(botToken, a.bytes, channel, a.fileName, a.mimeType);
        } catch (const std::exception& e) {
            log.info(QStringLiteral("[Slack] Upload of ") + a.fileName + QStringLiteral(" skipped: ") +
                     mcp_core::errorText(e));
        }
    }
    co_return MessagingDeliveryOutcome::success();
}

QCoro::Task<void> MessagingDeliveryService::_uploadSlackFile(QString botToken, QByteArray bytes, QString channel,
                                                             QString fileName, QString mimeType) {
    const QByteArray auth = "Bearer " + botToken.toUtf8();
    HttpRequest ask =
        HttpRequest::post(slackMethod("files.getUploadURLExternal"),
                          formField("filename", fileName) + '&' + formField("length", QString::number(bytes.size())),
                          "application/x-www-form-urlencoded");
    ask.withHeader("Authorization", auth).withTimeout(kSlackUploadUrlTimeout);
    const HttpResponse asked = co_await _http.send(std::move(ask));
    const Json place = objectAnswer(asked);
    if (!okFlag(place)) co_return;

    const QUrl uploadUrl(mcp_core::json::textOr(place, "upload_url"));
    if (!isAcceptableUploadUrl(uploadUrl)) {
        log.info(QStringLiteral("[Slack] Upload of ") + fileName +
                 QStringLiteral(" skipped: the upload address is neither https nor on this machine"));
        co_return;
    }
    HttpRequest upload = HttpRequest::post(uploadUrl, bytes, mimeType.toUtf8());
    upload.withTimeout(kSlackUploadTimeout);
    co_await _http.send(std::move(upload));

    Json file = Json::object();
    file["id"] = mcp_core::json::text(mcp_core::json::textOr(place, "file_id"));
    file["title"] = mcp_core::json::text(fileName);
    Json complete = Json::object();
    complete["files"] = Json::array({file});
    complete["channel_id"] = mcp_core::json::text(channel);
    HttpRequest done = HttpRequest::postJson(slackMethod("files.completeUploadExternal"), complete);
    done.withHeader("Authorization", auth)
        .withHeader("Content-Type", "application/json; charset=utf-8")
        .withTimeout(kSlackCompleteTimeout);
    co_await _http.send(std::move(done));
}

QCoro::Task<MessagingDeliveryOutcome> MessagingDeliveryService::_sendSlackViaWebhook(
    std::vector<EmailAttachmentPayload> attachments, SlackNotification settings, QString message, QString webhookUrl) {
    QString text = message;
    if (settings.withAttachment()) {
        for (const EmailAttachmentPayload& a : attachments) {
            if (isTextFile(a)) {
                QStringDecoder utf8(QStringDecoder::Utf8);
                const QString content = cutText(utf8.decode(a.bytes), kSlackWebhookFileLimit);
                text +=
                    QStringLiteral("\n\n*") + a.fileName + QStringLiteral("*\n```") + content + QStringLiteral("```");
            } else {
                text += QStringLiteral("\n\n📎 _") + a.fileName + QStringLiteral(" (binary, ") +
                        QString::number(a.bytes.size()) + QStringLiteral(" bytes — bot token required to upload)_");
            }
        }
    }
    Json body = Json::object();
    body["text"] = mcp_core::json::text(text);
    HttpRequest request = HttpRequest::postJson(QUrl(webhookUrl), body);
    request.withTimeout(kSlackPostTimeout);
    const HttpResponse response = co_await _http.send(std::move(request));
    if (response.status == 200 && response.body == "ok") co_return MessagingDeliveryOutcome::success();
    co_return MessagingDeliveryOutcome::failure(QStringLiteral("Slack webhook returned ") +
                                                QString::number(response.status) + QStringLiteral(": ") +
                                                QString::fromUtf8(response.body));
}

} // namespace norbrel
