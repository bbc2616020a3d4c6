#pragma once
// The records of the three outside catalogues of the tool server library
// (the official MCP registry, Smithery, Glama), read from one page of their
// list answers, and the addresses built from them. Pure functions, so the
// tabs and their tests share one reading.

#include "mcp_core/utils/json_fwd.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <utility>
#include <vector>

namespace norbrel::tool_registry {

// --- Official MCP registry ---
inline constexpr int kMcpRegistryPageSize = 50;

struct McpRegistryServer {
    QString name;
    QString description;
    std::optional<QString> url; // the first https remote
    std::optional<QString> type;
    std::optional<QString> repositoryUrl;
    std::optional<QString> websiteUrl;

    // Reads the entry's "server" object when it has one, else the entry.
    static McpRegistryServer fromJson(const mcp_core::Json& entry);
};

struct McpRegistryPage {
    std::vector<McpRegistryServer> servers; // only those with an https remote
    std::optional<QString> nextCursor;      // none or empty: the last page
};
// Throws for a body that is no object.
McpRegistryPage parseMcpRegistryPage(const mcp_core::Json& body);

// --- Smithery ---
inline constexpr int kSmitheryPageSize = 50;

struct SmitheryServer {
    QString qualifiedName;
    QString displayName;
    QString description;
    std::optional<QString> homepage;
    bool isDeployed = false;

    static SmitheryServer fromJson(const mcp_core::Json& entry);
};

struct SmitheryPage {
    std::vector<SmitheryServer> servers; // remote and deployed, with a qualified name
    int totalPages = 1;
};
SmitheryPage parseSmitheryPage(const mcp_core::Json& body);

// The registry's detail path: "/servers/" and the name as one path component ("@a/b" → "%40a%2Fb").
QString smitheryDetailPath(const QString& qualifiedName);
// The hosted-server root + "/" + the name, written as it is.
QString smitheryProxyUrl(const QString& qualifiedName);
// "/" + name + "/mcp".
QString smitheryMcpEndpoint(const QString& qualifiedName);
QString smitheryWebPage(const QString& qualifiedName);
// What the install runs, shown to be copied: always the pinned command-line tool.
QString smitheryInstallCommand(const QString& qualifiedName);
// The account page for API keys, written without its scheme (the key field's hint).
QString smitheryAccountPage();

// --- Glama ---
inline constexpr int kGlamaPageSize = 30;

struct GlamaServer {
    QString id;
    QString name;
    QString slug;
    QString nameSpace;
    QString description;
    std::optional<QString> url;
    QStringList attributes;
    // In the schema's order; a value that is no object is kept as an empty object.
    std::vector<std::pair<QString, mcp_core::Json>> properties;
    QStringList required;

    // Throws a std::runtime_error when one of the read values has another JSON type.
    static GlamaServer fromJson(const mcp_core::Json& entry);
    bool isLocallyInstallable() const;
    // The slug lower-cased, [^a-z0-9\-_.] → "-", runs of "-" made one, none at either end.
    QString suggestedPackageName() const;
    QString glamaUrl() const;
    // The variable's field hint: its description, "Required" or "Required - <description>".
    QString envHint(const QString& variable, const QString& requiredText) const;
    // The variable's "default" as text ("" when absent, null or no text).
    QString envDefault(const QString& variable) const;
};

struct GlamaPage {
    std::vector<GlamaServer> servers; // only those that run on this machine
    std::optional<QString> endCursor;
    bool hasNextPage = false;
};
// Throws the type error of the first entry that has a value of another JSON type.
GlamaPage parseGlamaPage(const mcp_core::Json& body);

// --- Shared ---
// An address as "Add to External Tools" stores it: scheme://host:port and the
// path ("/mcp" when empty); a text that does not parse is the whole server
// address with "/mcp".
struct SplitAddress {
    QString serverUrl;
    QString endpoint;
};
SplitAddress splitServerAddress(const QString& url);

// Whether an address may be handed to the browser: http and https only.
bool isBrowsable(const QString& url);

} // namespace norbrel::tool_registry
