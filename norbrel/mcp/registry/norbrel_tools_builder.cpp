#include "norbrel/mcp/registry/norbrel_tools_builder.h"

#include "mcp_core/tools/coding_tools.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/lenient_read.h"
#include "norbrel/mcp/internal_server_local_tool.h"
#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel/utils/app_logger.h"

#include <QSet>

#include <stdexcept>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;
using mcp_core::Json;

namespace {

// {"<key>": the trimmed setting, "indexingStrategy": "before_first_run"}, or
// empty when the setting is blank.
Json indexParams(const char* key, const QString& setting) {
    const QString value = mcp_core::trimWhitespace(setting);
    Json params = Json::object();
    if (value.isEmpty()) return params;
    params[key] = mcp_core::json::text(value);
    params["indexingStrategy"] = "before_first_run";
    return params;
}

} // namespace

mcp_core::McpLocalToolList NorbrelToolsBuilder::buildAllTools(const QString& workspace) {
    mcp_core::McpLocalToolList tools;
    QSet<QString> names;
    auto add = [&](const mcp_core::McpLocalToolPtr& tool) {
        if (names.contains(tool->name())) return;
        names.insert(tool->name());
        tools.push_back(tool);
    };

    try {
        for (const auto& tool : mcp_core::CodingTools::createAll(workspace)) add(tool);
    } catch (...) {
        log.warning(u"[NorbrelToolsBuilder] Could not register CodingTools: "_s +
                    mcp_core::errorText(std::current_exception()));
    }

    const auto& dataSources = DataSourcesSettingsService::instance();
    const std::vector<std::pair<QString, Json>> servers = {
        {u"document"_s, indexParams("rootPath", dataSources.documentRootPaths())},
        {u"website_search"_s, indexParams("websiteUrls", dataSources.websiteIndexUrls())},
        {u"py_bridge"_s, Json::object()},
        {u"js_bridge"_s, Json::object()},
        {u"local_shell"_s, Json::object()},
        {u"chart"_s, Json::object()},
        {u"mermaid"_s, Json::object()},
        {u"toolbox"_s, Json::object()},
        {u"web_search"_s, Json::object()},
        {u"fetch"_s, Json::object()},
        {u"weather"_s, Json::object()},
        {u"ssh"_s, Json::object()},
        {u"excel"_s, Json::object()},
        {u"file"_s, Json::object()},
        {u"gmail"_s, Json::object()},
        {u"google_calendar"_s, Json::object()},
        {u"google_drive"_s, Json::object()},
    };
    auto& registry = InternalMcpRegistry::instance();
    for (const auto& [type, params] : servers) {
        try {
            InternalMcpServerPtr server = registry.create(type);
            if (!server) throw std::runtime_error(("Unknown MCP type: " + type).toStdString());
            if (!params.empty()) startInitializing(server, params);
            for (const auto& tool : InternalServerLocalTool::adaptServer(server)) add(tool);
        } catch (...) {
            log.warning(u"[NorbrelToolsBuilder] Error adapting server "_s + type + u": "_s +
                        mcp_core::errorText(std::current_exception()));
        }
    }

    log.info(u"[NorbrelToolsBuilder] Initialized "_s + QString::number(tools.size()) + u" local tools"_s);
    return tools;
}

} // namespace norbrel
