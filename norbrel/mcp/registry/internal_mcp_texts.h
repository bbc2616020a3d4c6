#pragma once
// The built-in servers name and describe themselves in English: the words the
// model reads. Every screen that shows a server to the user shows it in the
// interface language, through this one table.

#include "norbrel/l10n/l.h"
#include "norbrel/mcp/registry/internal_mcp_registry.h"

#include <QString>

#include <utility>

namespace norbrel {

// The server's name and description for the user; a server the table does
// not know keeps its own.
std::pair<QString, QString> internalMcpTexts(const InternalMcpInfo& info, const L& l);

} // namespace norbrel
