/*
 * Builds the geocoding request and reduces its answer to a fixed set of keys. The caller sends the
 * request, passes the response to jsonObjectBody, and hands the resulting object to
 * geocodingResults, which maps each entry through geocodingResult. A malformed answer raises
 * HttpError, whereas missing values become null and a missing list becomes an empty one.
 */
#include "norbrel/mcp/servers/open_meteo.h"

#include "norbrel/config/service_endpoints.h"
#include "norbrel/services/settings/llm_settings_service.h"

#include <QStringDecoder>

namespace norbrel::open_meteo {

using mcp_core::HttpError;
using mcp_core::Json;

// The encoded text is pure ASCII, so reading it as Latin-1 loses nothing: "São" gives "S%C3%A3o".
QString uriComponent(const QString& text, const QByteArray& keep) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text, "!~*'()" + keep));
}

mcp_core::HttpRequest geocodingRequest(const QString& city, int count, std::chrono::milliseconds timeout) {
    QUrl url(ServiceEndpoints::openMeteoGeocoding() + QStringLiteral("/v1/search"));
    // Encoding the city first keeps its "&" or "=" from starting another parameter: "A&B" is sent
    // as "A%26B".
    url.setQuery(QStringLiteral("name=") + uriComponent(city) + QStringLiteral("&count=") + QString::number(count) +
                     QStringLiteral("&language=en&format=json"),
                 QUrl::StrictMode);
    mcp_core::HttpRequest request = mcp_core::HttpRequest::get(url);
    request.timeout = timeout;
    return request;
}

Json jsonObjectBody(const mcp_core::HttpResponse& response) {
    const QByteArray contentType = response.header("Content-Type");
    QByteArray charset;
    for (const QByteArray& param : contentType.split(';')) {
        const QByteArray p = param.trimmed();
        // The name is matched in any case but the value is cut from the unchanged text; if several
        // are given, the last wins.
        if (p.toLower().startsWith("charset=")) charset = p.mid(8).trimmed();
    }
    // The size test keeps a lone quote, which both starts and ends the text, from being cut to a
    // negative length.
    if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"'))
        charset = charset.mid(1, charset.size() - 2);

    Json body;
    if (charset.isEmpty() || charset.compare("utf-8", Qt::CaseInsensitive) == 0 ||
        charset.compare("utf8", Qt::CaseInsensitive) == 0) {
        body = response.json();
    } else {
        QStringDecoder decoder(charset.constData());
        if (!decoder.isValid())
            throw HttpError::format(QStringLiteral("Unknown charset ") + QString::fromLatin1(charset));
        // The parser takes UTF-8, so other charsets pass through QString first.
        const QString text = decoder.decode(response.body);
        auto parsed = mcp_core::json::tryParse(text.toStdString());
        if (!parsed) throw HttpError::format(QStringLiteral("The response body is not JSON"));
        body = std::move(*parsed);
    }
    if (!body.is_object()) throw HttpError::format(QStringLiteral("The answer is not a JSON object"));
    return body;
}

Json geocodingResult(const Json& entry) {
    Json out = Json::object();
    for (const char* key : {"name", "country", "admin1", "latitude", "longitude", "timezone", "population"}) {
        // An entry that is not an object yields all seven keys as null instead of throwing.
        const Json* v = entry.is_object() ? mcp_core::json::find(entry, key) : nullptr;
        out[key] = v ? *v : Json(nullptr);
    }
    return out;
}

Json geocodingResults(const Json& answer) {
    Json list = Json::array();
    const Json* results = mcp_core::json::find(answer, "results");
    if (!results) return list;
    if (!results->is_array()) throw HttpError::format(QStringLiteral("\"results\" is not a list"));
    for (const Json& entry : *results) list.push_back(geocodingResult(entry));
    return list;
}

QString numberText(double value) { return storedRealText(value); }

} // namespace norbrel::open_meteo
