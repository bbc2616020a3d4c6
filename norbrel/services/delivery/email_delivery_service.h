#pragma once
// Sends the result of a run, or of one agent of it, by e-mail, and sends test
// mails. First the send condition (which may ask a language model), then a
// plain-text mail through the ways of sending in a fixed order: the global
// SMTP account, the Gmail REST interface with the OAuth tokens of the task or
// of the data-source settings, and the task's own IMAP/SMTP credentials.
//
// Every call ends in an EmailDeliveryOutcome; expected failures never throw.
// The service keeps no state: callers make one for each delivery and keep it
// alive until the call's task has ended. What it
// reads of the data-source settings is read at the time of the call; a Gmail
// token refreshed with the settings' own grant is written back there.

#include "norbrel/services/delivery/delivery_outcome.h"
#include "norbrel_api/models/agent.h"
#include "norbrel_api/models/task_notification.h"
#include "norbrel_api/models/task_providers.h"
#include "norbrel_api/models/workflow_task.h"

#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/http_client.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <vector>

namespace norbrel {

class DataSourcesSettingsService;

class EmailDeliveryService {
public:
    static constexpr std::chrono::milliseconds kGmailSendTimeout{60000};
    static constexpr std::chrono::milliseconds kTokenRefreshTimeout{30000};
    static constexpr const char* kHtmlOmitted = "[HTML Content Omitted - See Attachment]";

    // The result of one agent, with the e-mail settings of the agent's own notification.
    QCoro::Task<EmailDeliveryOutcome> sendExecutorResult(norbrel_api::WorkflowTask task, norbrel_api::Agent agent,
                                                         QString output, bool success, std::optional<QString> error,
                                                         std::vector<EmailAttachmentPayload> attachments);
    // The result of a task, with the e-mail settings of the task's notification.
    QCoro::Task<EmailDeliveryOutcome> sendTaskResult(norbrel_api::WorkflowTask task, QString output, bool success,
                                                     std::optional<QString> error,
                                                     std::vector<EmailAttachmentPayload> attachments = {});
    // kind "imap": through the SMTP account alone; anything else: Gmail.
    // `smtp`: the account to send through instead of the stored one (the
    // data sources page in server mode tests the server's values).
    struct SmtpAccount {
        QString host;
        std::int64_t port = 587;
        bool useSsl = true;
        QString username;
        QString password;
        QString sender;
    };
    QCoro::Task<EmailDeliveryOutcome> sendTestEmail(QString recipient, QString subject, QString kind,
                                                    std::optional<QString> body = std::nullopt,
                                                    std::optional<SmtpAccount> smtp = std::nullopt);

    // ---- the steps, public for their tests ----
    QCoro::Task<bool> _shouldSend(norbrel_api::EmailNotification settings, QString output,
                                  norbrel_api::WorkflowTask task, bool success);
    QCoro::Task<bool> _evaluateCustomCondition(QString expression, QString output);
    static QString _buildEmailSubject(const norbrel_api::EmailNotification& settings,
                                      const norbrel_api::WorkflowTask& task);
    static QString _buildEmailBody(const norbrel_api::WorkflowTask& task, bool success, const QString& output,
                                   const std::optional<QString>& error);
    static QString _sanitizeHtmlForEmailBody(const QString& text);
    QCoro::Task<EmailDeliveryOutcome> _sendViaSmtp(QString host, std::int64_t port, bool useSsl, QString username,
                                                   QString password, QString sender, QStringList recipients,
                                                   QString subject, QString body,
                                                   std::vector<EmailAttachmentPayload> attachments = {});
    // The SMTP message: headers, the body as its plain-text part, the
    // attachments under their base names with types from their extensions.
    static QByteArray _buildSmtpMessage(const QString& sender, const QStringList& recipients, const QString& subject,
                                        const QString& body, const std::vector<EmailAttachmentPayload>& attachments);

    // ---- Gmail ----
    struct _TokenOutcome {
        bool ok = false;
        std::optional<QString> accessToken;
        std::optional<QString> refreshToken;
        std::optional<mcp_core::DateTime> expiry;
        std::optional<QString> error;
    };

    QCoro::Task<EmailDeliveryOutcome> _sendViaGmailApi(std::vector<EmailAttachmentPayload> attachments,
                                                       std::optional<QString> error,
                                                       norbrel_api::EmailNotification settings,
                                                       norbrel_api::EmailProviderConfig provider, QString output,
                                                       norbrel_api::WorkflowTask task, bool success);
    static norbrel_api::EmailProviderConfig _buildGlobalGmailProvider(const DataSourcesSettingsService& settings);
    // `settings` is where a refreshed token is stored: the data-source
    // settings when the grant came from there, null for a task's own tokens.
    QCoro::Task<_TokenOutcome> _ensureValidAccessToken(QString accessToken, QString clientId, QString clientSecret,
                                                       DataSourcesSettingsService* settings,
                                                       std::optional<mcp_core::DateTime> expiry, QString refreshToken);
    static bool _isExpired(const std::optional<mcp_core::DateTime>& expiry);
    QCoro::Task<_TokenOutcome> _refreshAccessToken(QString clientId, QString clientSecret,
                                                   DataSourcesSettingsService* settings, QString refreshToken);
    // Boundary "----wistrel-" + `boundaryMillis` (the current time when not given).
    static QString _buildGmailMimeMessage(const std::vector<EmailAttachmentPayload>& attachments, const QString& body,
                                          const std::optional<QString>& sender, const QStringList& recipients,
                                          const QString& subject,
                                          std::optional<std::int64_t> boundaryMillis = std::nullopt);
    static QString _splitBase64(const QString& base64);
    // A text entry of the provider's auth data, trimmed; empty when absent or not a text.
    static QString _authEntry(const norbrel_api::EmailProviderConfig& provider, const char* key);

private:
    QCoro::Task<EmailDeliveryOutcome> deliver(norbrel_api::WorkflowTask task, norbrel_api::EmailNotification settings,
                                              QString subject, QString output, bool success,
                                              std::optional<QString> error,
                                              std::vector<EmailAttachmentPayload> attachments);

    mcp_core::HttpClient _http;
};

} // namespace norbrel
