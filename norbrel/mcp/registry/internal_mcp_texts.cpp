#include "norbrel/mcp/registry/internal_mcp_texts.h"

namespace norbrel {

std::pair<QString, QString> internalMcpTexts(const InternalMcpInfo& info, const L& l) {
    if (info.type == QStringLiteral("chart")) return {l.bsChart(), l.bsChartInfo()};
    if (info.type == QStringLiteral("coding_tools")) return {l.bsCodingTools(), l.bsCodingToolsInfo()};
    if (info.type == QStringLiteral("document")) return {l.bsDocument(), l.bsDocumentInfo()};
    if (info.type == QStringLiteral("excel")) return {l.bsExcel(), l.bsExcelInfo()};
    if (info.type == QStringLiteral("file")) return {l.bsFile(), l.bsFileInfo()};
    if (info.type == QStringLiteral("gmail")) return {l.bsGmail(), l.bsGmailInfo()};
    if (info.type == QStringLiteral("google_calendar")) return {l.bsGoogleCalendar(), l.bsGoogleCalendarInfo()};
    if (info.type == QStringLiteral("google_drive")) return {l.bsGoogleDrive(), l.bsGoogleDriveInfo()};
    if (info.type == QStringLiteral("home_assistant")) return {l.bsHomeAssistant(), l.bsHomeAssistantInfo()};
    if (info.type == QStringLiteral("imap")) return {l.bsImap(), l.bsImapInfo()};
    if (info.type == QStringLiteral("js_bridge")) return {l.bsJsBridge(), l.bsJsBridgeInfo()};
    if (info.type == QStringLiteral("local_shell")) return {l.bsLocalShell(), l.bsLocalShellInfo()};
    if (info.type == QStringLiteral("mermaid")) return {l.bsMermaid(), l.bsMermaidInfo()};
    if (info.type == QStringLiteral("pdf")) return {l.bsPdf(), l.bsPdfInfo()};
    if (info.type == QStringLiteral("py_bridge")) return {l.bsPyBridge(), l.bsPyBridgeInfo()};
    if (info.type == QStringLiteral("ssh")) return {l.bsSsh(), l.bsSshInfo()};
    if (info.type == QStringLiteral("weather")) return {l.bsWeather(), l.bsWeatherInfo()};
    if (info.type == QStringLiteral("fetch")) return {l.bsFetch(), l.bsFetchInfo()};
    if (info.type == QStringLiteral("web_search")) return {l.bsWebSearch(), l.bsWebSearchInfo()};
    if (info.type == QStringLiteral("website_search")) return {l.bsWebsiteSearch(), l.bsWebsiteSearchInfo()};
    return {info.displayName, info.description};
}

} // namespace norbrel
