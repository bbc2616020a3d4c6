#include "mcp_core/mcp/mcp_registry_query.h"

#include <QByteArray>

namespace mcp_core {

namespace {

constexpr const char* kPublicRegistry = "https://registry.modelcontextprotocol.io";

std::function<QString()>& providerSlot() {
    static std::function<QString()> provider;
    return provider;
}

QString withoutTrailingSlashes(QString text) {
    text = text.trimmed();
    while (text.endsWith(QLatin1Char('/'))) text.chop(1);
    return text;
}

void append(QByteArray& query, const char* name, const QString& value) {
    if (!query.isEmpty()) query += '&';
    query += name;
    query += '=';
    query += QUrl::toPercentEncoding(value);
}

} // namespace

QUrl mcpRegistryUrl(const QString& base, const QString& path, int limit, const QString& search, const QString& cursor) {
    QString address = withoutTrailingSlashes(base);
    if (!path.startsWith(QLatin1Char('/'))) address += QLatin1Char('/');
    address += path;
    QUrl url(address);
    QByteArray query;
    append(query, "limit", QString::number(limit));
    if (const QString s = search.trimmed(); !s.isEmpty()) append(query, "search", s);
    if (!cursor.isEmpty()) append(query, "cursor", cursor);
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

QString mcpRegistryBase() {
    const auto& provider = providerSlot();
    const QString base = provider ? withoutTrailingSlashes(provider()) : QString();
    return base.isEmpty() ? QString::fromLatin1(kPublicRegistry) : base;
}

void setMcpRegistryBase(std::function<QString()> provider) { providerSlot() = std::move(provider); }

} // namespace mcp_core
