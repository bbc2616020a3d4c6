/*
 * Holds the settings of one MCP server together with the tools, prompts and resources discovered
 * on it, and maps them to and from JSON. toJson writes the full set of keys, fromJson checks kinds
 * and fills in defaults, and copyWith derives a changed config. Several fields are optional so
 * that "not set" stays distinct from an empty or false value.
 */
#include "norbrel_api/models/mcp_tool_config.h"

#include "norbrel_api/models/json_support.h"

namespace norbrel_api {

namespace json = mcp_core::json;
using mcp_core::Json;

McpToolConfig::McpToolConfig(QString serverUrl, Options options)
    : _serverUrl(std::move(serverUrl)), _o(std::move(options)) {}

Json McpToolConfig::toJson() const {
    Json j = Json::object();
    j["server_url"] = json::text(_serverUrl);
    j["name"] = json::optText(_o.name);
    j["description"] = json::optText(_o.description);
    // Has three states: true, false and null for unset. Both branches are made Json because the
    // conditional needs one common type.
    j["is_online"] = _o.isOnline ? Json(*_o.isOnline) : Json(nullptr);
    j["mcp_endpoint"] = json::text(_o.mcpEndpoint);
    j["specification_url"] = json::optText(_o.specificationUrl);
    j["catalog_page_url"] = json::optText(_o.catalogPageUrl);
    j["api_key"] = json::optText(_o.apiKey);
    j["api_password"] = json::optText(_o.apiPassword);
    // Keeps null for "not set" apart from [] for an empty choice; optionalTextList preserves the
    // difference on reading. The discovered lists below have no such unset state.
    j["enabled_tools"] = detail::optTextList(_o.enabledTools);
    j["discovered_tools"] = json::textList(_o.discoveredTools);
    j["discovered_prompts"] = json::textList(_o.discoveredPrompts);
    j["discovered_resources"] = json::textList(_o.discoveredResources);
    Json schemas = Json::array();
    for (const auto& s : _o.discoveredToolSchemas) schemas.push_back(s);
    j["discovered_tool_schemas"] = std::move(schemas);
    return j;
}

// The one required key is "server_url": {"server_url": "u"} reads as a config with the endpoint
// "/mcp", an unset online state and unset enabled tools.
McpToolConfig McpToolConfig::fromJson(const Json& j) {
    detail::requireRecord(j, "mcp_tools element");
    QString url = json::requiredText(j, "server_url");
    Options o;
    o.name = json::optionalText(j, "name");
    o.description = json::optionalText(j, "description");
    o.isOnline = json::optionalBool(j, "is_online");
    o.mcpEndpoint = json::textOr(j, "mcp_endpoint", QStringLiteral("/mcp"));
    o.specificationUrl = json::optionalText(j, "specification_url");
    o.catalogPageUrl = json::optionalText(j, "catalog_page_url");
    o.apiKey = json::optionalText(j, "api_key");
    o.apiPassword = json::optionalText(j, "api_password");
    o.enabledTools = detail::optionalTextList(j, "enabled_tools");
    o.discoveredTools = json::textListOr(j, "discovered_tools");
    o.discoveredPrompts = json::textListOr(j, "discovered_prompts");
    o.discoveredResources = json::textListOr(j, "discovered_resources");
    // Copies each schema object unchanged. The parentheses in Json(s) matter: braces could be
    // taken as an initializer list and wrap the object in an array.
    o.discoveredToolSchemas =
        json::objectListOf<Json>(j, "discovered_tool_schemas", [](const Json& s) { return Json(s); });
    return McpToolConfig(std::move(url), std::move(o));
}

// A set field replaces the old value as a whole and lists are not merged: ["a"] over ["a", "b"]
// leaves ["a"]. Fields without a line here, such as description and isOnline, carry over even when
// serverUrl changes.
McpToolConfig McpToolConfig::copyWith(const Changes& c) const {
    Options o = _o;
    if (c.name) o.name = c.name;
    if (c.mcpEndpoint) o.mcpEndpoint = *c.mcpEndpoint;
    if (c.apiKey) o.apiKey = c.apiKey;
    if (c.apiPassword) o.apiPassword = c.apiPassword;
    // Copies the optional itself, but just when it is set, so an existing choice can be replaced,
    // also by an empty list, but not returned to unset. The same holds for name, apiKey and
    // apiPassword.
    if (c.enabledTools) o.enabledTools = c.enabledTools;
    if (c.discoveredTools) o.discoveredTools = *c.discoveredTools;
    if (c.discoveredPrompts) o.discoveredPrompts = *c.discoveredPrompts;
    if (c.discoveredResources) o.discoveredResources = *c.discoveredResources;
    if (c.discoveredToolSchemas) o.discoveredToolSchemas = *c.discoveredToolSchemas;
    return McpToolConfig(c.serverUrl.value_or(_serverUrl), std::move(o));
}

} // namespace norbrel_api
