#pragma once
// The one query of the official MCP registry's server list: every catalogue
// that pages through it builds its address here, so the parameter names and
// the rules for leaving them out stay in one place. The registry's root is
// set once by the application (it may point at a mirror or a local copy).

#include <QString>
#include <QUrl>

#include <functional>

namespace mcp_core {

// `base` + `path` with the query "limit", then "search" (trimmed; left out
// when blank), then "cursor" (left out when empty). Values are fully
// percent-encoded, so "+" or "&" in a search reach the registry as typed.
QUrl mcpRegistryUrl(const QString& base, const QString& path, int limit, const QString& search, const QString& cursor);

// The registry's root without a trailing "/": what the installed provider
// answers, else the public registry.
QString mcpRegistryBase();

// Installs the provider asked on every query (so a changed setting counts at
// once); an empty function restores the public registry.
void setMcpRegistryBase(std::function<QString()> provider);

} // namespace mcp_core
