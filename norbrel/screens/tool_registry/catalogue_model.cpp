/*
 * Turns the JSON answers of the MCP registry, Smithery and Glama into plain records, and derives
 * from them the addresses, commands and hints the pages show. Each page parser checks the body,
 * hands the object entries of "servers" to the matching fromJson and keeps only the servers that
 * can be used, together with what is needed to ask for the next page. The registry and Smithery
 * readers pass over values of the wrong type, while the Glama reader mostly throws, so one
 * mistyped field there fails the whole page. The functions keep no state between calls.
 */
#include "norbrel/screens/tool_registry/catalogue_model.h"

#include "mcp_core/utils/json_read.h"
#include "norbrel/config/service_endpoints.h"
#include "norbrel/services/scripts/github_mcp_runtime_service.h"

#include <QRegularExpression>

#include <nlohmann/json.hpp>

using namespace Qt::Literals::StringLiterals;
namespace json = mcp_core::json;
using mcp_core::Json;

namespace norbrel::tool_registry {

namespace {

constexpr const char* kSmitheryWebSite = "https://smithery.ai";

// A value as text: a text as it stands, null as empty, anything else as JSON.
QString textOf(const Json* value) {
    if (!value || value->is_null()) return {};
    if (value->is_string()) return QString::fromStdString(value->get<std::string>());
    return json::dump(*value);
}

QString textAt(const Json& object, std::string_view key) {
    return object.is_object() ? textOf(json::find(object, key)) : QString();
}

// A text of nothing but spaces counts as missing, so the optional fields filled through here never
// hold a blank address.
std::optional<QString> nonEmpty(QString text) {
    text = text.trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

// A missing list and a value that is no list both give null, so callers skip their loop instead of
// failing.
const Json* listAt(const Json& object, std::string_view key) {
    const Json* list = object.is_object() ? json::find(object, key) : nullptr;
    return list && list->is_array() ? list : nullptr;
}

// The type error of a Glama field, as the page shows it.
[[noreturn]] void wrongType(const std::string& field, const char* expected, const Json& value) {
    throw std::runtime_error("Unexpected type of \"" + field + "\": expected " + expected + ", got " +
                             json::kindName(value));
}

// Stricter than textAt: an absent field reads as empty, but a number or a list in its place throws
// rather than being turned into text.
QString glamaText(const Json& object, const char* key) {
    const Json* value = json::find(object, key);
    if (!value) return {};
    if (!value->is_string()) wrongType(key, "text", *value);
    return QString::fromStdString(value->get<std::string>());
}

const Json* glamaObject(const Json& object, const char* key) {
    const Json* value = json::find(object, key);
    if (!value) return nullptr;
    if (!value->is_object()) wrongType(key, "object", *value);
    return value;
}

QStringList glamaTexts(const Json& object, const char* key) {
    QStringList out;
    const Json* value = json::find(object, key);
    if (!value) return out;
    if (!value->is_array()) wrongType(key, "list", *value);
    for (const Json& item : *value) {
        // The "[]" in the message shows that an item was wrong and not the list itself, as in
        // "attributes[]".
        if (!item.is_string()) wrongType(std::string(key) + "[]", "text", item);
        out << QString::fromStdString(item.get<std::string>());
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------------------

McpRegistryServer McpRegistryServer::fromJson(const Json& entry) {
    // An entry may hold its data under "server" or carry it directly. The inner object is used
    // only if it really is one; otherwise the entry itself is read.
    const Json* wrapped = entry.is_object() ? json::find(entry, "server") : nullptr;
    const Json& e = wrapped && wrapped->is_object() ? *wrapped : entry;
    McpRegistryServer server;
    server.description = textAt(e, "description");
    if (const Json* remotes = listAt(e, "remotes")) {
        // The first https remote wins and supplies both address and type: with one http remote
        // followed by two https ones, the second is taken. If none qualifies, url stays unset, and
        // parseMcpRegistryPage drops the server for it.
        for (const Json& remote : *remotes) {
            if (!remote.is_object()) continue;
            const QString url = textAt(remote, "url").trimmed();
            if (!url.startsWith(u"https://"_s)) continue;
            server.url = url;
            server.type = textAt(remote, "type");
            break;
        }
    }
    // A title that is present is taken even when it is empty, and the fallback is then the URL and
    // not "name". This has to come after the remotes, because the fallback needs server.url.
    const Json* title = e.is_object() ? json::find(e, "title") : nullptr;
    server.name = title ? textOf(title) : textAt(e, "name");
    if (server.name.isEmpty()) server.name = server.url.value_or(QString());
    if (const Json* repository = e.is_object() ? json::find(e, "repository") : nullptr;
        repository && repository->is_object())
        server.repositoryUrl = nonEmpty(textAt(*repository, "url"));
    server.websiteUrl = nonEmpty(textAt(e, "websiteUrl"));
    return server;
}

McpRegistryPage parseMcpRegistryPage(const Json& body) {
    json::requireObject(body, "answer");
    McpRegistryPage page;
    if (const Json* servers = listAt(body, "servers"))
        for (const Json& entry : *servers) {
            if (!entry.is_object()) continue;
            McpRegistryServer server = McpRegistryServer::fromJson(entry);
            if (server.url) page.servers.push_back(std::move(server));
        }
    // The cursor is kept as text whatever its JSON type, so a number 42 becomes "42". Without one,
    // nextCursor keeps its default.
    if (const Json* metadata = json::find(body, "metadata"); metadata && metadata->is_object())
        if (const Json* cursor = json::find(*metadata, "nextCursor")) page.nextCursor = textOf(cursor);
    return page;
}

// ---------------------------------------------------------------------------

SmitheryServer SmitheryServer::fromJson(const Json& entry) {
    SmitheryServer server;
    server.qualifiedName = textAt(entry, "qualifiedName");
    server.displayName = textAt(entry, "displayName");
    if (server.displayName.isEmpty()) server.displayName = server.qualifiedName;
    server.description = textAt(entry, "description");
    const QString homepage = textAt(entry, "homepage");
    if (!homepage.isEmpty()) server.homepage = homepage;
    // Only a JSON true counts as deployed; a missing flag, the text "true" or the number 1 reads
    // as false.
    const Json* deployed = json::find(entry, "isDeployed");
    server.isDeployed = deployed && deployed->is_boolean() && deployed->get<bool>();
    return server;
}

SmitheryPage parseSmitheryPage(const Json& body) {
    json::requireObject(body, "answer");
    SmitheryPage page;
    auto isTrue = [](const Json& entry, const char* key) {
        const Json* value = json::find(entry, key);
        return value && value->is_boolean() && value->get<bool>();
    };
    if (const Json* servers = listAt(body, "servers"))
        for (const Json& entry : *servers) {
            // Both flags must be true, so a server that is deployed but not remote is left out, as
            // is one lacking either flag.
            if (!entry.is_object() || !isTrue(entry, "remote") || !isTrue(entry, "isDeployed")) continue;
            SmitheryServer server = SmitheryServer::fromJson(entry);
            // The detail path, proxy address, web page and install command are all built from the
            // qualified name, so an entry without it is of no use.
            if (!server.qualifiedName.isEmpty()) page.servers.push_back(std::move(server));
        }
    // The number is read as a double so that 3 and 3.0 both give 3; a fraction would be cut off.
    // Any other type leaves totalPages at its default.
    if (const Json* pagination = json::find(body, "pagination"); pagination && pagination->is_object())
        if (const Json* total = json::find(*pagination, "totalPages"); total && total->is_number())
            page.totalPages = static_cast<int>(total->get<double>());
    return page;
}

QString smitheryDetailPath(const QString& qualifiedName) {
    // Encoding covers the slash too, so the name stays a single path segment: "@a/b" gives
    // "/servers/%40a%2Fb". The proxy address and endpoint below keep the name's slash as it is.
    return u"/servers/"_s + QString::fromLatin1(QUrl::toPercentEncoding(qualifiedName));
}

QString smitheryProxyUrl(const QString& qualifiedName) {
    QString root = ServiceEndpoints::smitheryServers();
    while (root.endsWith(u'/')) root.chop(1);
    return root + u"/"_s + qualifiedName;
}

// For "@a/b" this is "/@a/b/mcp".
QString smitheryMcpEndpoint(const QString& qualifiedName) { return u"/"_s + qualifiedName + u"/mcp"_s; }

QString smitheryWebPage(const QString& qualifiedName) {
    return QString::fromLatin1(kSmitheryWebSite) + u"/server/"_s + qualifiedName;
}

QString smitheryInstallCommand(const QString& qualifiedName) {
    return u"npx -y "_s + QString::fromLatin1(kSmitheryCliPackage) + u" mcp add "_s + qualifiedName;
}

// Only the host is used, so the result has no scheme. It is a text to read: isBrowsable would
// refuse it as a link.
QString smitheryAccountPage() { return QUrl(QString::fromLatin1(kSmitheryWebSite)).host() + u"/account/api-keys"_s; }

// ---------------------------------------------------------------------------

GlamaServer GlamaServer::fromJson(const Json& entry) {
    GlamaServer server;
    server.id = glamaText(entry, "id");
    server.name = glamaText(entry, "name");
    server.slug = glamaText(entry, "slug");
    server.nameSpace = glamaText(entry, "namespace");
    server.description = glamaText(entry, "description");
    // A repository without "url" leaves server.url at its default instead of setting it to an
    // empty text.
    if (const Json* repository = glamaObject(entry, "repository"))
        if (json::find(*repository, "url")) server.url = glamaText(*repository, "url");
    server.attributes = glamaTexts(entry, "attributes");
    if (const Json* schema = glamaObject(entry, "environmentVariablesJsonSchema")) {
        // A variable whose schema is no object is kept with an empty one, so it still appears by
        // name, just without hint or default.
        if (const Json* properties = glamaObject(*schema, "properties"))
            for (auto it = properties->begin(); it != properties->end(); ++it)
                server.properties.emplace_back(QString::fromStdString(it.key()),
                                               it.value().is_object() ? it.value() : Json::object());
        // A name that is no text is no variable: left out rather than failing the page.
        if (const Json* required = json::find(*schema, "required")) {
            if (!required->is_array()) wrongType("required", "list", *required);
            for (const Json& item : *required)
                if (item.is_string()) server.required << QString::fromStdString(item.get<std::string>());
        }
    }
    return server;
}

bool GlamaServer::isLocallyInstallable() const {
    // The comparison is exact, and either attribute is enough. parseGlamaPage uses this to leave
    // out servers that can't run on the user's machine.
    return attributes.contains(u"hosting:local-only"_s) || attributes.contains(u"hosting:hybrid"_s);
}

QString GlamaServer::suggestedPackageName() const {
    // The order of the three replacements matters: "My  Tool!" is lowered, becomes "my--tool-",
    // then "my-tool-" and finally "my-tool". Trimming last also removes dashes that the first step
    // put at the ends. A slug with no permitted character ends up empty, so callers must expect
    // that.
    static const QRegularExpression other(u"[^a-z0-9\\-_.]"_s);
    static const QRegularExpression dashes(u"-+"_s);
    static const QRegularExpression ends(u"^-+|-+$"_s);
    QString name = slug.toLower();
    name.replace(other, u"-"_s);
    name.replace(dashes, u"-"_s);
    name.replace(ends, QString());
    return name;
}

QString GlamaServer::glamaUrl() const {
    // Scheme and host come from the configured catalogue address, while its path is replaced and
    // its query removed, since those belong to the catalogue request and not to a server's page.
    QUrl site(ServiceEndpoints::glamaCatalog());
    site.setPath(u"/mcp/servers/"_s + id);
    site.setQuery(QString());
    return site.toString();
}

namespace {
// The result points into server.properties and is valid only while that list is unchanged. An
// unknown variable gives null, which schemaText reads as empty.
const Json* propertyOf(const GlamaServer& server, const QString& variable) {
    for (const auto& [name, schema] : server.properties)
        if (name == variable) return &schema;
    return nullptr;
}
// Only a text is read as a text; a number or a list would be no sound hint or default.
QString schemaText(const Json* schema, const char* key) {
    if (!schema) return {};
    const Json* value = json::find(*schema, key);
    return value && value->is_string() ? QString::fromStdString(value->get<std::string>()) : QString();
}
} // namespace

QString GlamaServer::envHint(const QString& variable, const QString& requiredText) const {
    const QString description = schemaText(propertyOf(*this, variable), "description");
    // With "Required" as requiredText and the description "API token", a required variable gives
    // "Required - API token", or just "Required" without a description. An optional one gives its
    // description alone, possibly empty. A required name missing from the properties still gets
    // its mark.
    if (!required.contains(variable)) return description;
    return description.isEmpty() ? requiredText : requiredText + u" - "_s + description;
}

QString GlamaServer::envDefault(const QString& variable) const {
    return schemaText(propertyOf(*this, variable), "default");
}

GlamaPage parseGlamaPage(const Json& body) {
    json::requireObject(body, "answer");
    GlamaPage page;
    if (const Json* servers = json::find(body, "servers")) {
        if (!servers->is_array()) wrongType("servers", "list", *servers);
        for (const Json& entry : *servers) {
            if (!entry.is_object()) continue;
            // The entry is read in full before the filter, so a mistyped field throws even in a
            // server that would have been left out.
            GlamaServer server = GlamaServer::fromJson(entry);
            if (server.isLocallyInstallable()) page.servers.push_back(std::move(server));
        }
    }
    if (const Json* info = json::find(body, "pageInfo")) {
        if (!info->is_object()) wrongType("pageInfo", "object", *info);
        const Json* cursor = json::find(*info, "endCursor");
        if (cursor && !cursor->is_string()) wrongType("endCursor", "text", *cursor);
        if (cursor) page.endCursor = QString::fromStdString(cursor->get<std::string>());
        const Json* next = json::find(*info, "hasNextPage");
        if (next && !next->is_boolean()) wrongType("hasNextPage", "boolean", *next);
        // A missing flag means there is no further page. The type check above must come first,
        // because get<bool> throws on anything but a boolean.
        page.hasNextPage = next && next->get<bool>();
    }
    return page;
}

// ---------------------------------------------------------------------------

SplitAddress splitServerAddress(const QString& text) {
    // Strict parsing refuses malformed text instead of repairing it. "localhost:8080" parses with
    // "localhost" as its scheme and no host, so it is returned whole with the default endpoint
    // "/mcp".
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) return {text.trimmed(), u"/mcp"_s};
    SplitAddress split;
    // The authority keeps user info and port. With port 8443 and path "/api/mcp", the port stays
    // in serverUrl and the path becomes the endpoint; query and fragment are in neither part.
    split.serverUrl = url.scheme() + u"://"_s + url.authority(QUrl::FullyEncoded);
    split.endpoint = url.path(QUrl::FullyEncoded);
    if (split.endpoint.isEmpty()) split.endpoint = u"/mcp"_s;
    return split;
}

bool isBrowsable(const QString& text) {
    // The host is required as well as the scheme, so a bare "http:" is refused, as is a mail
    // address. linkOrText depends on this to decide what may be opened.
    const QUrl url(text.trimmed());
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == u"http"_s || scheme == u"https"_s);
}

} // namespace norbrel::tool_registry
