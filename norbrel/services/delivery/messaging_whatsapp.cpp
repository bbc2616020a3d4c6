// The WhatsApp side of MessagingDeliveryService: the CallMeBot gateway (one
// GET, text only) and the WhatsApp Cloud API of Meta's Graph API (the text,
// then each file uploaded and sent as a document).
#include "norbrel/services/delivery/messaging_delivery_service.h"

#include "norbrel/config/service_endpoints.h"
#include "norbrel/services/delivery/loaded_settings.h"
#include "norbrel/utils/app_logger.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/lenient_read.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

using norbrel_api::WhatsAppNotification;

using norbrel_api::Agent;
using norbrel_api::WorkflowTask;

namespace norbrel {

using mcp_core::HttpRequest;
using mcp_core::HttpResponse;
using mcp_core::Json;
using mcp_core::trimWhitespace;

namespace {

// encodeURIComponent: letters, digits and -_.!~*'() stay as they are.
QByteArray uriComponent(const QString& value) { return QUrl::toPercentEncoding(value, "!*'()"); }

QUrl graphPath(const QString& phoneNumberId, const char* tail) {
    return QUrl(ServiceEndpoints::graphApi() + QLatin1Char('/') +
                    QString::fromLatin1(ServiceEndpoints::kGraphApiVersion) + QLatin1Char('/') +
                    QString::fromLatin1(QUrl::toPercentEncoding(phoneNumberId)) + QString::fromLatin1(tail),
                QUrl::StrictMode);
}

// A quoted multipart parameter value cannot end its quotes or its line.
QByteArray quotedParameter(const QString& value) {
    QString v = value;
    v.replace(QRegularExpression(QStringLiteral("[\\r\\n\"\\\\]")), QStringLiteral("_"));
    return '"' + v.toUtf8() + '"';
}

// The key never appears in what is shown or logged, not even echoed back by the gateway.
QString withoutKey(QString text, const QString& apiKey) {
    if (apiKey.isEmpty()) return text;
    text.replace(apiKey, QStringLiteral("[redacted]"));
    const QString encoded = QString::fromLatin1(uriComponent(apiKey));
    if (encoded != apiKey) text.replace(encoded, QStringLiteral("[redacted]"));
    return text;
}

} // namespace

QString MessagingDeliveryService::normalizeWhatsAppNumber(const QString& number) {
    static const QRegularExpression noise(QStringLiteral("[\\s\\x{00A0}\\x{FEFF}\\-()]"));
    QString out = number;
    out.remove(noise);
    const qsizetype plus = out.indexOf(QLatin1Char('+'));
    if (plus >= 0) out.remove(plus, 1);
    return out;
}

// ---- results -------------------------------------------------------------------------------

QCoro::Task<MessagingDeliveryOutcome> MessagingDeliveryService::sendWhatsAppExecutorResult(
    WorkflowTask task, Agent agent, QString output, bool success, std::optional<QString> error,
    std::vector<EmailAttachmentPayload> attachments) {
    const auto settings = agent.notification().whatsApp();
    co_return co_await whatsAppResult(std::move(task), agent.name(), settings, std::move(output), success,
                                      std::move(error), std::move(attachments));
}

QCoro::Task<MessagingDeliveryOutcome> MessagingDeliveryService::sendWhatsAppTaskResult(
    WorkflowTask task, QString output, bool success, std::optional<QString> error,
    std::vector<EmailAttachmentPayload> attachments) {
    const auto settings = task.notification().whatsApp();
    co_return co_await whatsAppResult(std::move(task), std::nullopt, settings, std::move(output), success,
                                      std::move(error), std::move(attachments));
}

QCoro::Task<MessagingDeliveryOutcome> MessagingDeliveryService::whatsAppResult(
    WorkflowTask task, std::optional<QString> agentName, const std::optional<WhatsAppNotification>& waSettings,
    QString output, bool success, std::optional<QString> error, std::vector<EmailAttachmentPayload> attachments) {
    if (!waSettings) co_return MessagingDeliveryOutcome::skipped(QStringLiteral("no WhatsApp config"));
    const WhatsAppNotification wa = *waSettings;
    if (!wa.conditionAllows(success))
        co_return MessagingDeliveryOutcome::skipped(QStringLiteral("condition not met: ") + wa.sendCondition());
    const auto settings = co_await loadedDataSourcesSettings();
    if (!settings->isWhatsAppConfigured())
        co_return MessagingDeliveryOutcome::skipped(QStringLiteral("WhatsApp not configured in Data Sources"));
    const QString override = trimWhitespace(wa.overrideRecipient().value_or(QString()));
    const QString recipient = override.isEmpty() ? settings->whatsAppDefaultRecipient() : override;
    if (recipient.isEmpty())
        co_return MessagingDeliveryOutcome::skipped(QStringLiteral("no WhatsApp recipient number"));

    const QString mark = success ? QStringLiteral("✅") : QStringLiteral("❌");
    const QString word = success ? QStringLiteral("completed") : QStringLiteral("failed");
    const QString text = !success && error ? *error : output;
    const QString agentPart = agentName ? QStringLiteral(" - ") + *agentName : QString();

    QString failure;
    try {
        if (settings->whatsAppMode() == QLatin1String("callmebot")) {
            QString message = mark + QLatin1Char(' ') + task.name() + agentPart + QLatin1Char(' ') + word +
                              QStringLiteral("\n\n") + cutText(text, kCallMeBotTextLimit);
            if (wa.withAttachment() && !attachments.empty()) {
                QStringList names;
                for (const EmailAttachmentPayload& a : attachments) names << a.fileName;
                message += QStringLiteral("\n\n[Attachment(s): ") + names.join(QStringLiteral(", ")) + QLatin1Char(']');
            }
            co_return co_await _sendCallMeBotWa(settings->whatsAppCallMeBotApiKey(), recipient, message);
        }
        const QString number = normalizeWhatsAppNumber(recipient);
        const QString message = mark + QStringLiteral(" *") + task.name() + agentPart + QStringLiteral("* ") + word +
                                QStringLiteral("\n\n") + cutText(text, kCloudApiTextLimit);
        const QString token = settings->whatsAppAccessToken();
        const QString phoneId = settings->whatsAppPhoneNumberId();
        MessagingDeliveryOutcome sent = co_await _sendWaText(token, phoneId, message, number);
        if (!sent.sent) co_return sent;
        if (wa.withAttachment()) {
            for (const EmailAttachmentPayload& a : attachments) {
                try {
                    const std::optional<QString> media = co_await _uploadWaMedia(token, a.bytes, a.fileName, phoneId);
                    if (media) co_await _sendWaDocument(token, a.fileName, *media, phoneId, number);
                } catch (const std::exception& e) {
                    log.info(QStringLiteral("[WhatsApp] Document ") + a.fileName + QStringLiteral(" skipped: ") +
                             mcp_core::errorText(e));
                }
            }
        }
        co_return MessagingDeliveryOutcome::success();
    } catch (const std::exception& e) {
        failure = withoutKey(mcp_core::errorText(e), settings->whatsAppCallMeBotApiKey());
    }
    co_return MessagingDeliveryOutcome::failure(failure);
}

QCoro::Task<MessagingDeliveryOutcome> MessagingDeliveryService::sendWhatsAppTest(std::optional<QString> recipient) {
    const auto settings = co_await loadedDataSourcesSettings();
    WhatsAppTestValues values;
    values.enabled = settings->isWhatsAppConfigured();
    values.mode = settings->whatsAppMode();
    values.phoneNumberId = settings->whatsAppPhoneNumberId();
    values.accessToken = settings->whatsAppAccessToken();
    values.defaultRecipient = settings->whatsAppDefaultRecipient();
    values.callMeBotApiKey = settings->whatsAppCallMeBotApiKey();
    auto sending = sendWhatsAppTest(std::move(recipient), std::move(values));
    co_return co_await sending;
}

QCoro::Task<MessagingDeliveryOutcome> MessagingDeliveryService::sendWhatsAppTest(std::optional<QString> recipient,
                                                                                 WhatsAppTestValues values) {
    const bool callMeBot = values.mode == QLatin1String("callmebot");
    const bool configured =
        values.enabled && (callMeBot ? !values.callMeBotApiKey.isEmpty() && !values.defaultRecipient.isEmpty()
                                     : !values.phoneNumberId.isEmpty() && !values.accessToken.isEmpty());
    if (!configured) co_return MessagingDeliveryOutcome::skipped(QStringLiteral("WhatsApp not configured"));
    const QString given = trimWhitespace(recipient.value_or(QString()));
    const QString to = given.isEmpty() ? values.defaultRecipient : given;
    if (to.isEmpty()) co_return MessagingDeliveryOutcome::skipped(QStringLiteral("no recipient number configured"));
    const QString message =
        QStringLiteral("🤖 Norbrel test message — WhatsApp output channel is working correctly!");
    QString failure;
    try {
        if (callMeBot) co_return co_await _sendCallMeBotWa(values.callMeBotApiKey, to, message);
        co_return co_await _sendWaText(values.accessToken, values.phoneNumberId, message, normalizeWhatsAppNumber(to));
    } catch (const std::exception& e) {
        failure = withoutKey(mcp_core::errorText(e), values.callMeBotApiKey);
    }
    co_return MessagingDeliveryOutcome::failure(failure);
}

// ---- the gateway and the Cloud API ------------------------------------------------------------

QCoro::Task<MessagingDeliveryOutcome> MessagingDeliveryService::_sendCallMeBotWa(QString apiKey, QString phone,
                                                                                 QString message) {
    const QByteArray query = "phone=" + uriComponent(trimWhitespace(phone)) + "&text=" + uriComponent(message) +
                             "&apikey=" + uriComponent(apiKey);
    QUrl url(ServiceEndpoints::callMeBot() + QStringLiteral("/whatsapp.php"));
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    HttpRequest request = HttpRequest::get(url);
    request.withTimeout(kWhatsAppMessageTimeout);
    const HttpResponse response = co_await _http.send(std::move(request));
    const QString body = QString::fromUtf8(response.body);
    if (response.isSuccess() && !body.toLower().contains(QLatin1String("error")))
        co_return MessagingDeliveryOutcome::success();
    const QString detail = body.isEmpty() ? QStringLiteral("HTTP ") + QString::number(response.status) : body;
    co_return MessagingDeliveryOutcome::failure(QStringLiteral("CallMeBot: ") + withoutKey(detail, apiKey));
}

QCoro::Task<MessagingDeliveryOutcome> MessagingDeliveryService::_sendWaText(QString accessToken, QString phoneNumberId,
                                                                            QString message, QString recipient) {
    Json text = Json::object();
    text["preview_url"] = false;
    text["body"] = mcp_core::json::text(message);
    Json body = Json::object();
    body["messaging_product"] = "whatsapp";
    body["to"] = mcp_core::json::text(recipient);
    body["type"] = "text";
    body["text"] = std::move(text);
    HttpRequest request = HttpRequest::postJson(graphPath(phoneNumberId, "/messages"), body);
    request.withHeader("Authorization", "Bearer " + accessToken.toUtf8()).withTimeout(kWhatsAppMessageTimeout);
    const HttpResponse response = co_await _http.send(std::move(request));
    if (response.isSuccess()) co_return MessagingDeliveryOutcome::success();
    QString detail = QString::fromUtf8(response.body);
    if (const auto answer = _tryParseJson(detail)) {
        const auto error = answer->find("error");
        if (error != answer->end() && error->is_object()) {
            const auto msg = error->find("message");
            if (msg != error->end() && !msg->is_null()) detail = mcp_core::json::textForm(*msg);
        }
    }
    co_return MessagingDeliveryOutcome::failure(QStringLiteral("WhatsApp API ") + QString::number(response.status) +
                                                QStringLiteral(": ") + detail);
}

QCoro::Task<std::optional<QString>> MessagingDeliveryService::_uploadWaMedia(QString accessToken, QByteArray bytes,
                                                                             QString fileName, QString phoneNumberId) {
    const QByteArray boundary = "----norbrel-" + QUuid::createUuid().toString(QUuid::Id128).toLatin1();
    QByteArray form;
    form += "--" + boundary + "\r\n";
    form += "Content-Disposition: form-data; name=\"messaging_product\"\r\n\r\n";
    form += "whatsapp\r\n";
    form += "--" + boundary + "\r\n";
    form += "Content-Disposition: form-data; name=\"file\"; filename=" + quotedParameter(fileName) + "\r\n";
    form += "Content-Type: application/octet-stream\r\n\r\n";
    form += bytes + "\r\n";
    form += "--" + boundary + "--\r\n";
    HttpRequest request =
        HttpRequest::post(graphPath(phoneNumberId, "/media"), form, "multipart/form-data; boundary=" + boundary);
    request.withHeader("Authorization", "Bearer " + accessToken.toUtf8()).withTimeout(kWhatsAppMediaTimeout);
    const HttpResponse response = co_await _http.send(std::move(request));
    if (!response.isSuccess()) co_return std::nullopt;
    const auto answer = _tryParseJson(QString::fromUtf8(response.body));
    if (!answer) co_return std::nullopt;
    const auto id = answer->find("id");
    if (id == answer->end() || id->is_null()) co_return std::nullopt;
    co_return mcp_core::json::textForm(*id);
}

QCoro::Task<void> MessagingDeliveryService::_sendWaDocument(QString accessToken, QString fileName, QString mediaId,
                                                            QString phoneNumberId, QString recipient) {
    Json document = Json::object();
    document["id"] = mcp_core::json::text(mediaId);
    document["filename"] = mcp_core::json::text(fileName);
    Json body = Json::object();
    body["messaging_product"] = "whatsapp";
    body["to"] = mcp_core::json::text(recipient);
    body["type"] = "document";
    body["document"] = std::move(document);
    HttpRequest request = HttpRequest::postJson(graphPath(phoneNumberId, "/messages"), body);
    request.withHeader("Authorization", "Bearer " + accessToken.toUtf8()).withTimeout(kWhatsAppMessageTimeout);
    co_await _http.send(std::move(request));
}

} // namespace norbrel
