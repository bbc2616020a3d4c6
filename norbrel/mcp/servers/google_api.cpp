/*
 * Builds Google API URLs from encoded path segments and ordered queries, and sends requests that
 * get one second try after a 401. Both senders take the request without a token, attach one
 * through withBearer, and on a 401 ask refreshStoredToken for a new one from the data-source
 * settings. The outcome of the refresh travels back beside the answer, so a caller can keep the
 * new token or report the failure.
 */
#include "norbrel/mcp/servers/google_api.h"

#include "mcp_core/utils/lenient_read.h"
#include "norbrel/config/service_endpoints.h"
#include "norbrel/services/delivery/loaded_settings.h"

namespace norbrel::google {

using namespace Qt::Literals::StringLiterals;
using mcp_core::Json;

namespace {

QByteArray encoded(const QString& text, QueryEncoding encoding) {
    if (encoding == QueryEncoding::Percent) return QUrl::toPercentEncoding(text);
    // The blank is first exempted from encoding and then swapped; a real plus is already %2B by
    // then, so "a b+c" gives a+b%2Bc.
    return QUrl::toPercentEncoding(text, " ").replace(' ', '+');
}

mcp_core::HttpRequest withBearer(mcp_core::HttpRequest request, const QString& token) {
    request.withHeader("Authorization", "Bearer " + token.toUtf8());
    return request;
}

} // namespace

std::optional<QByteArray> pathSegment(const QString& id) {
    if (id.isEmpty() || id == u"."_s || id == u".."_s) return std::nullopt;
    return QUrl::toPercentEncoding(id, "!*'()");
}

QUrl apiUrl(const QByteArray& path, const Query& query, QueryEncoding encoding) {
    QByteArray url = ServiceEndpoints::googleApis().toUtf8() + path;
    for (size_t i = 0; i < query.size(); ++i) {
        url += i == 0 ? '?' : '&';
        url += encoded(query[i].first, encoding) + '=' + encoded(query[i].second, encoding);
    }
    return QUrl::fromEncoded(url, QUrl::StrictMode);
}

QCoro::Task<TokenRefresh> refreshStoredToken(RefreshWhen when) {
    auto loading = loadedDataSourcesSettings();
    const std::shared_ptr<DataSourcesSettingsService> settings = co_await loading;
    TokenRefresh out;
    // Leaves attempted false, so a caller can tell a skipped refresh from a failed one.
    if (when == RefreshWhen::RefreshTokenStored && mcp_core::trimWhitespace(settings->gmailRefreshToken()).isEmpty())
        co_return out;
    out.attempted = true;
    auto refreshing = settings->refreshGmailAccessToken();
    const Json result = co_await refreshing;
    const Json* success = mcp_core::json::find(result, "success");
    if (success && success->is_boolean() && success->get<bool>()) {
        out.accessToken = mcp_core::trimWhitespace(settings->gmailAccessToken());
        // A reported success with a blank token counts as a failure, and error then stays empty.
        out.success = !out.accessToken.isEmpty();
        co_return out;
    }
    if (const Json* error = mcp_core::json::find(result, "error")) out.error = mcp_core::json::textForm(*error);
    co_return out;
}

QCoro::Task<Exchange> sendWithOneRefresh(mcp_core::HttpClient http, mcp_core::HttpRequest request, QString token,
                                         RefreshWhen when) {
    Exchange out;
    // The request is copied here and itself stays without the header, so the repeat below carries
    // just the new token.
    auto sending = http.send(withBearer(request, token));
    out.response = co_await sending;
    if (out.response.status != 401) co_return out;
    auto refreshing = refreshStoredToken(when);
    out.refresh = co_await refreshing;
    // The caller then gets the first 401 beside the refresh error. A 401 to the repeat is returned
    // as it is, without a second refresh.
    if (!out.refresh.success) co_return out;
    auto repeating = http.send(withBearer(std::move(request), out.refresh.accessToken));
    out.response = co_await repeating;
    co_return out;
}

QCoro::Task<StreamExchange> openStreamWithOneRefresh(mcp_core::HttpClient http, mcp_core::HttpRequest request,
                                                     mcp_core::StreamOptions options, QString token, RefreshWhen when) {
    StreamExchange out;
    auto opening = http.openStream(withBearer(request, token), options);
    out.stream = co_await opening;
    if (out.stream.status() != 401) co_return out;
    auto refreshing = refreshStoredToken(when);
    out.refresh = co_await refreshing;
    if (!out.refresh.success) co_return out; // the first answer stands
    out.stream.abort();
    auto repeating = http.openStream(withBearer(std::move(request), out.refresh.accessToken), options);
    out.stream = co_await repeating;
    co_return out;
}

} // namespace norbrel::google
