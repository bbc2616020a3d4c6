#pragma once
// What the tool server library screen computes from its state without asking
// anyone: the curated list as the filters and the search leave it, the My
// Servers list, the labels of categories, a hand-added server's name, the
// install command shown to the user, the environment fields of a card and the
// example prompt of a discovered tool. Pure functions, so the screen, its
// tests and the filter benchmark share one implementation.

#include "mcp_core/utils/json_fwd.h"
#include "norbrel/mcp/internal_mcp_server.h"
#include "norbrel_api/models/github_mcp_server_definition.h"

#include <QString>
#include <QStringList>

#include <unordered_map>
#include <vector>

namespace norbrel::tool_registry {

using Definition = norbrel_api::GithubMcpServerDefinition;

inline constexpr const char* kServerKeyPrefix = "gh_mcp_";
// "gh_mcp_" + id: the built-in server type and the hints' mcpType.
QString serverKey(const QString& id);

// The installed servers, keyed by id and by package; one definition may stand under both.
struct InstalledMaps {
    std::unordered_map<QString, Definition> byId;
    std::unordered_map<QString, Definition> byPackage;
    // In map order of `byId`: by id, as the list was put in.
    std::vector<QString> idOrder;

    void clear();
    // Under its id and its package; a later one with the same key replaces the earlier.
    void put(const Definition& definition);
    // Only under its package (a copy the task server does not know).
    void putPackageOnly(const Definition& definition);
    void remove(const Definition& definition);
    std::vector<Definition> inIdOrder() const;
};

struct CuratedFilter {
    QString category = QStringLiteral("all");
    QString installType = QStringLiteral("all");
    QString search;
};

// The curated list: the catalogue's entries of the category, each replaced by
// the installed definition of its id (else of its package), of the install
// type, and holding the trimmed, lower-cased search in its display name,
// description or package. Catalogue order.
std::vector<Definition> filterCurated(const std::vector<Definition>& catalogue, const InstalledMaps& installed,
                                      const CuratedFilter& filter);

// "all" → "All", "files" → "Files", ...; another category its first character
// in upper case; an empty category "Other".
QString categoryLabel(const QString& category);
// The install-type chips for a window of `width`: "uvx", "pip", "npm" from
// 600 wide, "all" first below.
QStringList installTypeChips(int width);
inline constexpr int kWideFilterWidth = 600;
inline constexpr int kSegmentedSourceWidth = 580;

// The servers added by hand, newest first by installedAt, else createdAt.
std::vector<Definition> myServers(std::vector<Definition> definitions);

// "acme/Server X" → "acme-server-x": every character outside [A-Za-z0-9_-] becomes "-", then lower case.
QString manualServerName(const QString& package);
// One word as a POSIX shell would need it to read it as one word ('…').
QString shellQuoted(const QString& word);
// The command lines shown in the manual dialog for `installType` and the
// trimmed package: a display text, each argument quoted; never executed.
QString commandDisplay(const QString& installType, const QString& package);

// Whether a variable's value is a secret: its name holds KEY, TOKEN, SECRET or PASSWORD, in any case.
bool isSecretVariable(const QString& name);
// The card's environment fields: the required variables, then the
// placeholders ("{{NAME}}") of the launch arguments in order of first
// appearance, each name once.
QStringList envFieldNames(const Definition& definition);
// The definition's stored value of `name`, "" when it has none.
QString envValue(const Definition& definition, const QString& name);

// `Call search with query="<value>", limit="<value>"`: the required
// properties, else the first two; "Call <name>" without properties.
QString examplePrompt(const QString& toolName, const mcp_core::Json& inputSchema);
// The tools of a "tools" list; entries that are not objects, or have no text "name", are skipped.
std::vector<McpToolDescriptor> toolsFromList(const mcp_core::Json& list);

} // namespace norbrel::tool_registry
