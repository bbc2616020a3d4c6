#pragma once
// The built-in server "gmail": searches and reads the user's Gmail mailbox
// through the Gmail REST API v1 (ServiceEndpoints::googleApis()) with an
// OAuth 2.0 bearer token, and answers with plain result maps. It only reads.
//
// The token comes from the call's "accessToken" argument, else from the one
// the server was initialised with. An answer 401 has the data-source settings
// refresh the stored grant once and the request repeated with the new token,
// which then serves later calls too. The token is never logged.
//
// Every request is bounded by 30 s. User and message ids travel as one
// percent-encoded path segment; an empty id, "." or ".." is refused before
// any request. Arguments of the wrong kind are not converted: the call raises
// mcp_core::JsonReadError.

#include "norbrel/mcp/internal_mcp_server.h"

#include "mcp_core/utils/http_client.h"

#include <QUrl>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

namespace norbrel {

class GmailMcpServer : public InternalMcpServer {
public:
    static constexpr std::chrono::milliseconds kRequestTimeout{30000};

    const QString& userId() const { return _userId; }
    const std::optional<QString>& accessToken() const { return _accessToken; }

    QString type() const override;
    QString displayName() const override;
    QString description() const override;
    QString iconName() const override;
    Json initParamSchema() const override;
    Json defaultInitParams() const override;
    QString defaultSystemPrompt() const override;
    std::vector<McpToolDescriptor> tools() const override;

    QCoro::Task<void> initialize(Json params) override;
    QCoro::Task<Json> executeTool(QString toolName, Json arguments) override;

    static QString _normalizeGmailQuery(const QString& query);
    static QString _extractPlainTextBody(const Json* part);
    static QString _extractHtmlBody(const Json* part);
    static QString _decodeBase64Url(const QString& text);
    static QStringList _extractAttachmentNames(const Json* part);
    static int _countAttachments(const Json* part);
    static QString _pickSubject(const QString& subject, const QString& snippet);

private:
    using Query = std::vector<std::pair<QString, QString>>; // as google::Query

    QCoro::Task<Json> _searchGmail(Json arguments);
    QCoro::Task<Json> _getGmailMessage(Json arguments);
    QCoro::Task<Json> _fetchMessageSummary(QString id, QString token, bool includeBodies);
    QCoro::Task<Json> _gmailGet(QUrl url, QString token);
    std::optional<QString> _resolveToken(const Json& arguments) const;
    // The messages URL, with "/" and the id when one is given; nullopt when an
    // id can not stand as a path segment.
    std::optional<QUrl> _messagesUrl(const std::optional<QString>& messageId, const Query& query) const;

    QString _userId = QStringLiteral("me");
    std::optional<QString> _accessToken;
    mcp_core::HttpClient _http;
};

} // namespace norbrel
