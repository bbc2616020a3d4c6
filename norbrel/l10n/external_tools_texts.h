/*
 * Expands one table of key, English and German text into a class with one getter per row, each
 * answering in the language its object was built for. EtTexts::of asks L for the active language
 * and hands out one of two shared objects, so callers hold a reference and free nothing. That
 * object keeps its language: after a switch, a view has to call of again, because a reference kept
 * from before still gives the old texts. The getters return the table's text as it stands, so a %1
 * in it is still there for the caller to replace.
 */
#pragma once
// The texts of the remote MCP server screens (the page, its edit dialog, the
// tools viewer with its test call, the catalogue and the discovery dialog),
// in English and German, chosen by the active language of L. The rows have
// the form of L's table, so they can join it.

#include "norbrel/l10n/l.h"

#include <QString>

namespace norbrel {

// clang-format off
#define NORBREL_ET_TEXTS(X) \
    X(etSearchServers, "Search MCP servers", "MCP-Server suchen") \
    X(etInfoCard, "Configure remote MCP servers accessible over HTTPS/SSE. Add any server that exposes an MCP endpoint — no local installation needed.", "Konfiguriere Remote-MCP-Server, die über HTTPS/SSE erreichbar sind. Füge jeden Server hinzu, der einen MCP-Endpunkt anbietet — keine lokale Installation nötig.") \
    X(etCatalogSource, "MCP Catalog Source", "MCP Catalog Source") \
    X(etPulseMcp, "PulseMCP", "PulseMCP") \
    X(etSmithery, "Smithery", "Smithery") \
    X(etCustom, "Custom", "Custom") \
    X(etSourcePulse, "Browse remote MCP servers from %1 (primary)", "Browse remote MCP servers from %1 (primary)") \
    X(etSourceSmithery, "Browse remote MCP servers from %1 (fallback)", "Browse remote MCP servers from %1 (fallback)") \
    X(etSourceCustom, "Enter a custom catalog API URL below", "Enter a custom catalog API URL below") \
    X(etCatalogUrl, "Catalog URL", "Katalog-URL") \
    X(etSaveUrl, "Save URL", "URL speichern") \
    X(etApiKeyOptional, "API Key (optional)", "API Key (optional)") \
    X(etSmitheryKeyNote, "Applied automatically to every %1 endpoint that has no per-server key.", "Wird automatisch für jeden %1-Endpunkt ohne eigenen Schlüssel verwendet.") \
    X(etSaveApiKey, "Save API Key", "Save API Key") \
    X(etKeySaved, "Smithery API key saved", "Smithery-API-Schlüssel gespeichert") \
    X(etAddCustomServer, "Add custom MCP server", "Eigenen MCP-Server hinzufügen") \
    X(etName, "Name", "Name") \
    X(etNameHint, "My MCP Server", "Mein MCP-Server") \
    X(etServerUrl, "Server URL *", "Server-URL *") \
    X(etMcpEndpoint, "MCP Endpoint", "MCP-Endpunkt") \
    X(etEndpointLine, "JSON-RPC endpoint path", "Pfad des JSON-RPC-Endpunkts") \
    X(etBearerHint, "Used as Bearer token", "Wird als Bearer-Token verwendet") \
    X(etApiKeyNote, "For Smithery servers, use your Smithery API key (smithery.ai → Settings → API Keys). It is sent as Authorization: Bearer with every request.", "Für Smithery-Server deinen Smithery-API-Schlüssel verwenden (smithery.ai → Settings → API Keys). Er wird bei jeder Anfrage als Authorization: Bearer gesendet.") \
    X(etApiPasswordOptional, "API Password (optional)", "API-Passwort (optional)") \
    X(etPasswordHint, "Optional auth fallback", "Optionale Ersatz-Anmeldung") \
    X(etTest, "Test", "Testen") \
    X(etAdd, "Add", "Hinzufügen") \
    X(etSelectedServers, "Selected MCP Servers", "Ausgewählte MCP-Server") \
    X(etSelectedSuffix, " selected", " ausgewählt") \
    X(etNoServers, "No remote MCP servers configured yet. Tap + to add a server URL.", "Noch keine Remote-MCP-Server konfiguriert. Tippe auf +, um eine Server-URL hinzuzufügen.") \
    X(etStatusTooltip, "Status: ", "Status: ") \
    X(etStatusOnline, "Online", "Online") \
    X(etStatusOffline, "Offline", "Offline") \
    X(etStatusUnknown, "Unknown", "Unbekannt") \
    X(etCloudMcp, "Cloud MCP · ", "Cloud-MCP · ") \
    X(etKeyConfigured, "API key configured", "API-Schlüssel konfiguriert") \
    X(etKeyMissing, "API key missing", "API-Schlüssel fehlt") \
    X(etDiscoverTools, "Discover tools", "Tools entdecken") \
    X(etGenerateViewHints, "Generate & view Tool Hints", "Generate & view Tool Hints") \
    X(etEditServer, "Edit MCP Server", "MCP-Server bearbeiten") \
    X(etRemoveServer, "Remove server", "Server entfernen") \
    X(etRemoveTitle, "Remove this server?", "Diesen Server entfernen?") \
    X(etRemoveText, "%1 and its stored key and password will be removed from the selected servers.", "%1 wird mit seinem gespeicherten Schlüssel und Passwort aus den ausgewählten Servern entfernt.") \
    X(etRemove, "Remove", "Entfernen") \
    X(etSave, "Save", "Speichern") \
    X(etUrlRequired, "URL is required", "URL ist erforderlich") \
    X(etServerAdded, "Custom MCP server added", "Eigener MCP-Server hinzugefügt") \
    X(etAddFailed, "Failed to add custom server: ", "Eigener Server konnte nicht hinzugefügt werden: ") \
    X(etUrlRequiredForTest, "Server URL is required for test.", "Für den Test ist eine Server-URL erforderlich.") \
    X(etTestFailed, "MCP test failed: ", "MCP-Test fehlgeschlagen: ") \
    X(etTestCancelled, "Test cancelled.", "Test abgebrochen.") \
    X(etTesting, "Testing ", "Teste ") \
    X(etTestSuccessful, "MCP server test successful. ", "MCP-Servertest erfolgreich. ") \
    X(etCredentialsRefused, "Server reachable, but it refused the credentials (HTTP %1)", "Server erreichbar, aber er hat die Zugangsdaten abgelehnt (HTTP %1)") \
    X(etUrlSaved, "Catalog URL saved", "Katalog-URL gespeichert") \
    X(etUrlSaveFailed, "Failed to save URL: ", "URL konnte nicht gespeichert werden: ") \
    X(etLoadFailed, "Could not read the remote server settings: ", "Die Einstellungen der Remote-Server konnten nicht gelesen werden: ") \
    X(etExportForTraining, "Export for training", "Export for training") \
    X(etGenerateHints, "Generate Tool Hints", "Generate Tool Hints") \
    X(etRefreshTools, "Refresh tools", "Refresh tools") \
    X(etAvailableTools, "Available tools (%1)", "Available tools (%1)") \
    X(etNoTools, "No tools reported by this MCP server.", "No tools reported by this MCP server.") \
    X(etNoDescription, "No description", "No description") \
    X(etDescriptionLabel, "Description:", "Description:") \
    X(etInputSchema, "Input Schema:", "Input Schema:") \
    X(etCopyJson, "Copy JSON", "Copy JSON") \
    X(etSchemaCopied, "Schema copied to clipboard", "Schema copied to clipboard") \
    X(etFunctionHint, "Function Hint:", "Function Hint:") \
    X(etLoadToolsFailed, "Failed to load tools: ", "Failed to load tools: ") \
    X(etLoadCancelled, "Loading the tools was cancelled.", "Loading the tools was cancelled.") \
    X(etSmitheryKeyNeeded, "\n\nSmithery servers require an API key. Add yours in Settings → External MCP Servers (Smithery API Key field).", "\n\nSmithery servers require an API key. Add yours in Settings → External MCP Servers (Smithery API Key field).") \
    X(etGeneratedHint, "Generated %1 function hint", "Generated %1 function hint") \
    X(etGeneratedHints, "Generated %1 function hints", "Generated %1 function hints") \
    X(etHintsFailed, "Function hint generation failed: ", "Function hint generation failed: ") \
    X(etNoParameters, "This tool takes no parameters.", "This tool takes no parameters.") \
    X(etResultLabel, "Result:", "Result:") \
    X(etErrorLabel, "Error:", "Error:") \
    X(etClose, "Close", "Close") \
    X(etCall, "Call", "Call") \
    X(etCalling, "Calling…", "Calling…") \
    X(etCallCancelled, "The call was cancelled.", "The call was cancelled.") \
    X(etRequired, "Required", "Required") \
    X(etNotWholeNumber, "Not a whole number", "Not a whole number") \
    X(etNotNumber, "Not a number", "Not a number") \
    X(etNotBoolean, "Choose true or false", "Choose true or false") \
    X(etNotArray, "Not a JSON array", "Not a JSON array") \
    X(etNotObject, "Not a JSON object", "Not a JSON object") \
    X(etJsonParseError, "JSON parse error: ", "JSON parse error: ") \
    X(etServerError, "Server error: ", "Server error: ") \
    X(etInsecureRedirect, "Redirect to an insecure address refused", "Redirect to an insecure address refused") \
    X(etCatalogTitle, "MCP Server List", "MCP Server List") \
    X(etRefresh, "Refresh", "Refresh") \
    X(etSearchHint, "Search servers...", "Search servers...") \
    X(etBannerRegistry, "Showing live remote-hosted servers from the Official MCP Registry (%1). Some require an API key — tap the 🔗 icon to visit the server page.", "Showing live remote-hosted servers from the Official MCP Registry (%1). Some require an API key — tap the 🔗 icon to visit the server page.") \
    X(etBannerRegistryNarrow, "Showing remote-only MCP servers from the Official MCP Registry (%1). Some require an API key — tap the 🔗 icon to visit the server page.", "Showing remote-only MCP servers from the Official MCP Registry (%1). Some require an API key — tap the 🔗 icon to visit the server page.") \
    X(etBannerSmithery, "Showing live remote-hosted servers from %1. Some require an API key — tap the 🔗 icon to visit the server page.", "Showing live remote-hosted servers from %1. Some require an API key — tap the 🔗 icon to visit the server page.") \
    X(etOpenPulsePage, "Open PulseMCP page", "Open PulseMCP page") \
    X(etOpenSmitheryPage, "Open Smithery page", "Open Smithery page") \
    X(etCatalogOnline, "Catalog status: Online", "Catalog status: Online") \
    X(etCatalogOffline, "Catalog status: Offline", "Catalog status: Offline") \
    X(etCatalogUnknown, "Catalog status: Unknown", "Catalog status: Unknown") \
    X(etUseSelected, "Use selected servers", "Use selected servers") \
    X(etSaveSelectionFailed, "Could not save the selection: ", "Could not save the selection: ") \
    X(etDiscoverTitle, "Discover: ", "Discover: ") \
    X(etConnectingTo, "Connecting to %1...", "Connecting to %1...") \
    X(etDiscovering, "Discovering tools, prompts & resources", "Discovering tools, prompts & resources") \
    X(etTools, "Tools", "Tools") \
    X(etPrompts, "Prompts", "Prompts") \
    X(etResources, "Resources", "Resources") \
    X(etNoneFound, "None found", "None found") \
    X(etApply, "Apply", "Apply") \
    X(etRetry, "Retry", "Retry") \
    X(etNothingDiscovered, "No tools, prompts, or resources discovered.\nThe server may require authentication or use a different protocol.", "No tools, prompts, or resources discovered.\nThe server may require authentication or use a different protocol.") \
    X(etDiscoveryFailed, "Discovery failed: ", "Discovery failed: ") \
    X(etDescriptionHeading, "Description", "Description") \
    X(etParameters, "Parameters", "Parameters") \
    X(etReturnType, "Return Type", "Return Type") \
    X(etRawJson, "Raw JSON", "Raw JSON") \
    X(etColumnName, "Name", "Name") \
    X(etColumnType, "Type", "Type") \
    X(etColumnDescription, "Description", "Description")
// clang-format on

class EtTexts {
public:
    // The texts of `context`'s language (L::of's rule).
    static const EtTexts& of(const QObject* context = nullptr);

// Turns one row into one getter. The key becomes the method's name, so it must be a valid C++
// identifier, and a key that occurs twice stops the build as a redeclared method. Both texts must
// be plain string literals, because QStringLiteral builds its data from the literal at compile
// time; a variable or a function call in a row does not compile. The language is chosen at the
// call, so the same getter serves both objects.
#define NORBREL_ET_GETTER(key, en, de) \
    QString key() const { return _english ? QStringLiteral(en) : QStringLiteral(de); }
    // The row for etSave becomes a method etSave() that returns "Save" when _english is true and
    // "Speichern" when it is false. Placeholders and trailing blanks come through unchanged:
    // etAvailableTools() gives "Available tools (%1)", which reads "Available tools (3)" once the
    // caller puts in 3, and etTestFailed() ends in a colon and a blank so that a reason can be
    // appended. Singular and plural are separate rows here (etGeneratedHint and etGeneratedHints),
    // so the caller picks the one that fits its count. The helper macro is undefined right
    // afterwards, while the table macro stays defined for other users.
    NORBREL_ET_TEXTS(NORBREL_ET_GETTER)
#undef NORBREL_ET_GETTER

private:
    // Private, so that code outside the class cannot choose a language by itself and goes through
    // of, which follows the active one. It is explicit so that a bool does not turn into a set of
    // texts unnoticed.
    explicit EtTexts(bool english) : _english(english) {}
    // True for the English column, false for the German one. It is set by the constructor and
    // changed by no method, which is why one object per language can be shared by all callers.
    bool _english;
};

// Defined in the header, so it must be inline: several source files may include it, and they then
// share one definition and one pair of static objects. The context is only passed on to L::of,
// which does not look at it, so the default null pointer is as good as a widget.
inline const EtTexts& EtTexts::of(const QObject* context) {
    // Both objects are built at the first call, whichever language is active, and live until the
    // program ends. A reference to one of them therefore stays valid across a language switch,
    // unlike one from L::of, whose object is replaced.
    static const EtTexts english(true);
    static const EtTexts german(false);
    // The language is looked up again at each call, so nothing here has to be told about a switch.
    // isEnglish compares the language code with "en", and any other code gets the German texts:
    // "de" does, and so does the pseudo-locale's "qps".
    return L::of(context).isEnglish() ? english : german;
}

} // namespace norbrel
