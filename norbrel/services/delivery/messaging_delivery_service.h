#pragma once
// Posts run results to chat services: one Slack channel (through the Web API
// with a bot token, which can also upload the run's files, or through an
// incoming webhook, which carries text and inlines small text files), and one
// WhatsApp number (through the CallMeBot gateway, text only, or the WhatsApp
// Cloud API, which sends the text and then each file as a document).
//
// Every call ends in a MessagingDeliveryOutcome; expected failures never
// throw, and a failed file upload never turns a posted message into a
// failure. The service keeps no state: callers make one for each delivery
// and keep it alive until the call's task has ended.

#include "norbrel/services/delivery/delivery_outcome.h"
#include "norbrel_api/models/agent.h"
#include "norbrel_api/models/task_notification.h"
#include "norbrel_api/models/workflow_task.h"

#include "mcp_core/utils/http_client.h"
#include "mcp_core/utils/json_fwd.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <optional>
#include <vector>

namespace norbrel {

// The values a test message goes out with when they are not this computer's
// stored ones (the data sources page in server mode shows the server's).
struct SlackTestValues {
    bool enabled = false;
    QString webhookUrl;
    QString botToken;
    QString defaultChannel;
};
struct WhatsAppTestValues {
    bool enabled = false;
    QString mode; // "callmebot" or the Cloud API
    QString phoneNumberId;
    QString accessToken;
    QString defaultRecipient;
    QString callMeBotApiKey;
};

class MessagingDeliveryService {
public:
    static constexpr std::chrono::milliseconds kSlackPostTimeout{20000};
    static constexpr std::chrono::milliseconds kSlackUploadUrlTimeout{15000};
    static constexpr std::chrono::milliseconds kSlackUploadTimeout{30000};
    static constexpr std::chrono::milliseconds kSlackCompleteTimeout{15000};
    static constexpr std::chrono::milliseconds kWhatsAppMessageTimeout{20000};
    static constexpr std::chrono::milliseconds kWhatsAppMediaTimeout{60000};
    static constexpr int kSlackTextLimit = 2800;
    static constexpr int kSlackWebhookFileLimit = 1500;
    static constexpr int kCallMeBotTextLimit = 1800;
    static constexpr int kCloudApiTextLimit = 3800;

    // ---- Slack ----
    QCoro::Task<MessagingDeliveryOutcome> sendSlackExecutorResult(norbrel_api::WorkflowTask task,
                                                                  norbrel_api::Agent agent, QString output,
                                                                  bool success, std::optional<QString> error,
                                                                  std::vector<EmailAttachmentPayload> attachments);
    QCoro::Task<MessagingDeliveryOutcome> sendSlackTaskResult(norbrel_api::WorkflowTask task, QString output,
                                                              bool success, std::optional<QString> error,
                                                              std::vector<EmailAttachmentPayload> attachments = {});
    QCoro::Task<MessagingDeliveryOutcome> sendSlackTest(std::optional<QString> channel = std::nullopt);
    QCoro::Task<MessagingDeliveryOutcome> sendSlackTest(std::optional<QString> channel, SlackTestValues values);

    QCoro::Task<MessagingDeliveryOutcome> _sendSlackViaBot(std::vector<EmailAttachmentPayload> attachments,
                                                           QString botToken, QString channel, QString message);
    QCoro::Task<MessagingDeliveryOutcome> _sendSlackViaWebhook(std::vector<EmailAttachmentPayload> attachments,
                                                               norbrel_api::SlackNotification settings, QString message,
                                                               QString webhookUrl);
    QCoro::Task<void> _uploadSlackFile(QString botToken, QByteArray bytes, QString channel, QString fileName,
                                       QString mimeType);

    // ---- WhatsApp ----
    QCoro::Task<MessagingDeliveryOutcome> sendWhatsAppExecutorResult(norbrel_api::WorkflowTask task,
                                                                     norbrel_api::Agent agent, QString output,
                                                                     bool success, std::optional<QString> error,
                                                                     std::vector<EmailAttachmentPayload> attachments);
    QCoro::Task<MessagingDeliveryOutcome> sendWhatsAppTaskResult(norbrel_api::WorkflowTask task, QString output,
                                                                 bool success, std::optional<QString> error,
                                                                 std::vector<EmailAttachmentPayload> attachments = {});
    QCoro::Task<MessagingDeliveryOutcome> sendWhatsAppTest(std::optional<QString> recipient = std::nullopt);
    QCoro::Task<MessagingDeliveryOutcome> sendWhatsAppTest(std::optional<QString> recipient, WhatsAppTestValues values);

    QCoro::Task<MessagingDeliveryOutcome> _sendCallMeBotWa(QString apiKey, QString phone, QString message);
    QCoro::Task<MessagingDeliveryOutcome> _sendWaText(QString accessToken, QString phoneNumberId, QString message,
                                                      QString recipient);
    QCoro::Task<std::optional<QString>> _uploadWaMedia(QString accessToken, QByteArray bytes, QString fileName,
                                                       QString phoneNumberId);
    QCoro::Task<void> _sendWaDocument(QString accessToken, QString fileName, QString mediaId, QString phoneNumberId,
                                      QString recipient);
    static std::optional<mcp_core::Json> _tryParseJson(const QString& text);

    // The number as the Cloud API takes it: no white space, hyphens or
    // parentheses, and no leading "+".
    static QString normalizeWhatsAppNumber(const QString& number);
    // The first `limit` characters and "…" when the text is longer.
    static QString cutText(const QString& text, int limit);

private:
    QCoro::Task<MessagingDeliveryOutcome> slackResult(norbrel_api::WorkflowTask task, std::optional<QString> agentName,
                                                      const std::optional<norbrel_api::SlackNotification>& settings,
                                                      QString output, bool success, std::optional<QString> error,
                                                      std::vector<EmailAttachmentPayload> attachments);
    QCoro::Task<MessagingDeliveryOutcome> whatsAppResult(
        norbrel_api::WorkflowTask task, std::optional<QString> agentName,
        const std::optional<norbrel_api::WhatsAppNotification>& settings, QString output, bool success,
        std::optional<QString> error, std::vector<EmailAttachmentPayload> attachments);

    mcp_core::HttpClient _http;
};

} // namespace norbrel
