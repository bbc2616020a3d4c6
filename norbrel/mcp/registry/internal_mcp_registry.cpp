#include "norbrel/mcp/registry/internal_mcp_registry.h"

#include "mcp_core/utils/error_text.h"
#include "norbrel/mcp/servers/chart_mcp_server.h"
#include "norbrel/mcp/servers/coding_tools_mcp_server.h"
#include "norbrel/mcp/servers/document_mcp_server.h"
#include "norbrel/mcp/servers/excel_mcp_server.h"
#include "norbrel/mcp/servers/fetch_mcp_server.h"
#include "norbrel/mcp/servers/file_mcp_server.h"
#include "norbrel/mcp/servers/github_mcp_bridge_server.h"
#include "norbrel/mcp/servers/gmail_mcp_server.h"
#include "norbrel/mcp/servers/google_calendar_mcp_server.h"
#include "norbrel/mcp/servers/google_drive_mcp_server.h"
#include "norbrel/mcp/servers/home_assistant_mcp_server.h"
#include "norbrel/mcp/servers/imap_mcp_server.h"
#include "norbrel/mcp/servers/js_bridge_mcp_server.h"
#include "norbrel/mcp/servers/local_shell_mcp_server.h"
#include "norbrel/mcp/servers/mermaid_mcp_server.h"
#include "norbrel/mcp/servers/pdf_mcp_server.h"
#include "norbrel/mcp/servers/py_bridge_mcp_server.h"
#include "norbrel/mcp/servers/ssh_mcp_server.h"
#include "norbrel/mcp/servers/toolbox_mcp_server.h"
#include "norbrel/mcp/servers/weather_mcp_server.h"
#include "norbrel/mcp/servers/web_search_mcp_server.h"
#include "norbrel/mcp/servers/website_search_mcp_server.h"
#include "norbrel/services/scripts/github_mcp_library_service.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel_api/models/github_mcp_server_definition.h"

#include <QSet>

#include <algorithm>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;

namespace {

std::unique_ptr<InternalMcpRegistry>& instanceSlot() {
    static std::unique_ptr<InternalMcpRegistry> slot;
    return slot;
}

} // namespace

InternalMcpRegistry& InternalMcpRegistry::instance() {
    auto& slot = instanceSlot();
    if (!slot) slot.reset(new InternalMcpRegistry());
    return *slot;
}

void InternalMcpRegistry::resetInstance() { instanceSlot().reset(); }

InternalMcpRegistry::InternalMcpRegistry() { _registerBuiltInServers(); }

void InternalMcpRegistry::_registerBuiltInServers() {
    // website_search and its alias web_crawl share one factory, so the
    // catalogue lists the server once, at website_search's place.
    const Factory websiteSearch = [] { return std::make_shared<WebsiteSearchMcpServer>(); };

    registerServer(u"weather"_s, [] { return std::make_shared<WeatherMcpServer>(); });
    registerServer(u"document"_s, [] { return std::make_shared<DocumentMcpServer>(); });
    registerServer(u"gmail"_s, [] { return std::make_shared<GmailMcpServer>(); });
    registerServer(u"google_calendar"_s, [] { return std::make_shared<GoogleCalendarMcpServer>(); });
    registerServer(u"imap"_s, [] { return std::make_shared<ImapMcpServer>(); });
    registerServer(u"website_search"_s, websiteSearch);
    registerServer(u"web_crawl"_s, websiteSearch);
    registerServer(u"web_search"_s, [] { return std::make_shared<WebSearchMcpServer>(); });
    registerServer(u"fetch"_s, [] { return std::make_shared<FetchMcpServer>(); });
    registerServer(u"google_drive"_s, [] { return std::make_shared<GoogleDriveMcpServer>(); });
    registerServer(u"toolbox"_s, [] { return std::make_shared<ToolboxMcpServer>(); });
    registerServer(u"pdf"_s, [] { return std::make_shared<PdfMcpServer>(); });
    registerServer(u"file"_s, [] { return std::make_shared<FileMcpServer>(); });
    registerServer(u"chart"_s, [] { return std::make_shared<ChartMcpServer>(); });
    registerServer(u"ssh"_s, [] { return std::make_shared<SshMcpServer>(); });
    registerServer(u"excel"_s, [] { return std::make_shared<ExcelMcpServer>(); });
    registerServer(u"home_assistant"_s, [] { return std::make_shared<HomeAssistantMcpServer>(); });
    registerServer(u"mermaid"_s, [] { return std::make_shared<MermaidMcpServer>(); });
    registerServer(u"js_bridge"_s, [] { return std::make_shared<JsBridgeMcpServer>(); });
    registerServer(u"py_bridge"_s, [] { return std::make_shared<PyBridgeMcpServer>(); });
    registerServer(u"local_shell"_s, [] { return std::make_shared<LocalShellMcpServer>(); });
    registerServer(u"coding_tools"_s, [] { return std::make_shared<CodingToolsMcpServer>(); });

    log.info(u"[MCP Registry] Registered "_s + QString::number(_factories.size()) + u" internal MCP servers: "_s +
             availableTypes().join(u", "_s));
}

void InternalMcpRegistry::registerServer(const QString& type, Factory factory) {
    for (auto& [id, existing] : _factories) {
        if (id == type) {
            existing = std::move(factory);
            return;
        }
    }
    _factories.emplace_back(type, std::move(factory));
}

bool InternalMcpRegistry::isRegistered(const QString& type) const {
    return std::any_of(_factories.begin(), _factories.end(), [&](const auto& entry) { return entry.first == type; });
}

InternalMcpServerPtr InternalMcpRegistry::create(const QString& type) const {
    for (const auto& [id, factory] : _factories)
        if (id == type) return factory();
    log.warning(u"[MCP Registry] Unknown MCP type: "_s + type);
    return nullptr;
}

QStringList InternalMcpRegistry::availableTypes() const {
    QStringList types;
    for (const auto& entry : _factories) types << entry.first;
    return types;
}

std::vector<InternalMcpInfo> InternalMcpRegistry::availableServers() const {
    std::vector<InternalMcpInfo> servers;
    QSet<QString> seen;
    for (const auto& entry : _factories) {
        InternalMcpServerPtr server;
        try {
            server = entry.second();
        } catch (...) {
            // One broken factory must not empty the whole catalogue.
            log.warning(u"[MCP Registry] Could not create "_s + entry.first + u": "_s +
                        mcp_core::errorText(std::current_exception()));
        }
        if (!server) continue;
        const QString type = server->type();
        if (seen.contains(type)) continue;
        seen.insert(type);
        InternalMcpInfo info;
        info.type = type;
        info.displayName = server->displayName();
        info.description = server->description();
        info.iconName = server->iconName();
        info.initParamSchema = server->initParamSchema();
        info.defaultInitParams = server->defaultInitParams();
        info.defaultSystemPrompt = server->defaultSystemPrompt();
        const auto tools = server->tools();
        info.toolCount = static_cast<int>(tools.size());
        for (const auto& tool : tools) info.toolNames << tool.name;
        servers.push_back(std::move(info));
    }
    return servers;
}

void InternalMcpRegistry::registerGithubMcpServers() {
    registerGithubMcpServers(GithubMcpLibraryService::instance().activeServers());
}

void InternalMcpRegistry::registerGithubMcpServers(
    const std::vector<norbrel_api::GithubMcpServerDefinition>& activeDefinitions) {
    for (const auto& definition : activeDefinitions) {
        const QString type = u"gh_mcp_"_s + definition.id();
        if (isRegistered(type)) continue;
        registerServer(type, [definition] { return std::make_shared<GithubMcpBridgeServer>(definition, 60); });
        log.info(u"[MCP Registry] Registered GitHub MCP: "_s + type + u" ("_s + definition.displayName() + u")"_s);
    }
}

void InternalMcpRegistry::unregisterGithubMcpServer(const QString& definitionId) {
    const QString type = u"gh_mcp_"_s + definitionId;
    std::erase_if(_factories, [&](const auto& entry) { return entry.first == type; });
    log.info(u"[MCP Registry] Unregistered GitHub MCP: "_s + definitionId);
}

} // namespace norbrel
