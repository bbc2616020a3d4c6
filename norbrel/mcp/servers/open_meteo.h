#pragma once
// What the toolbox and the weather server share of Open-Meteo: the geocoding
// request, the reading of its answer and the text forms both write. The roots
// come from ServiceEndpoints; the service needs no key, so a URL may be logged.

#include "mcp_core/utils/http_client.h"

#include <QString>
#include <QUrl>

namespace norbrel::open_meteo {

// Every Open-Meteo request; the service sets no limit of its own.
inline constexpr std::chrono::milliseconds kRequestTimeout{20000};

// A text percent-encoded the way a URI component is: letters, digits and
// -_.!~*'() stay, everything else (as UTF-8) becomes %XX; `keep` stays too.
QString uriComponent(const QString& text, const QByteArray& keep = {});

// GET <geocoding root>/v1/search?name=<city>&count=<count>&language=en&format=json
mcp_core::HttpRequest geocodingRequest(const QString& city, int count, std::chrono::milliseconds timeout);

// The answer decoded by the charset its Content-Type names, UTF-8 when it
// names none, as a JSON object; anything else throws.
mcp_core::Json jsonObjectBody(const mcp_core::HttpResponse& response);

// One entry of a geocoding answer reduced to name, country, admin1, latitude,
// longitude, timezone and population, each as sent (null when missing).
mcp_core::Json geocodingResult(const mcp_core::Json& entry);
// The entries of the answer's "results" list (none: empty), each reduced.
mcp_core::Json geocodingResults(const mcp_core::Json& answer);

// A number in its shortest decimal form, whole numbers with ".0" ("48.0").
QString numberText(double value);

} // namespace norbrel::open_meteo
