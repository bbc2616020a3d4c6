#pragma once
// The built-in server "google_calendar": lists the user's calendars and reads,
// creates, patches and deletes events through the Google Calendar API v3
// (ServiceEndpoints::googleApis() + "/calendar/v3") with an OAuth 2.0 bearer
// token, and answers with plain result maps.
//
// The token is the call's "accessToken" argument, else the server's own: the
// one it was initialised with or, failing that, the data-source settings'
// Google token. An answer 401 has the settings refresh the stored grant once
// and the request repeated with the new token, which the server then keeps.
// The token is never logged.
//
// Every request is bounded by 30 s. Calendar and event ids travel as one
// percent-encoded path segment; "", "." and ".." are refused before any
// request, so no id can address the calendar itself. Arguments of the wrong
// kind are not converted: the call raises mcp_core::JsonReadError.

#include "norbrel/mcp/internal_mcp_server.h"

#include "mcp_core/utils/http_client.h"

#include <QUrl>

#include <chrono>
#include <optional>

namespace norbrel {

class GoogleCalendarMcpServer : public InternalMcpServer {
public:
    static constexpr std::chrono::milliseconds kRequestTimeout{30000};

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

    // The instant in UTC as "YYYY-MM-DDTHH:MM:SS.mmm[uuu]Z" (a text without a
    // zone is local time); a text that does not read as a date keeps its form,
    // with "Z" appended when nothing after its date names a zone.
    static QString _normalizeRfc3339(const QString& text);
    // The event as the tools report it; raises JsonReadError when its
    // organizer or an attendee is not an object.
    static Json _summariseEvent(const Json& event);

private:
    QCoro::Task<Json> _listCalendars(Json arguments);
    QCoro::Task<Json> _listEvents(Json arguments);
    QCoro::Task<Json> _getEvent(Json arguments);
    QCoro::Task<Json> _createEvent(Json arguments);
    QCoro::Task<Json> _updateEvent(Json arguments);
    QCoro::Task<Json> _deleteEvent(Json arguments);

    // {"data": object} or the error map. A first 401 is answered by one
    // refresh and one repeat.
    QCoro::Task<Json> _send(QByteArray method, QUrl url, QString token, std::optional<Json> body);
    std::optional<QString> _resolveToken(const Json& arguments) const;

    std::optional<QString> _accessToken;
    mcp_core::HttpClient _http;
};

} // namespace norbrel
