/*
 * Finds the root address of each remote service by passing its variable name, preference key and
 * default to one shared look-up. Nothing is cached, so a changed variable or preference takes
 * effect at the next call.
 */
#include "norbrel/config/service_endpoints.h"

#include "mcp_core/utils/lenient_read.h"
#include "norbrel/platform/preferences_store.h"

#include <QtGlobal>

#include <exception>

namespace norbrel {

namespace {

// A damaged preferences file reads as "no value", so the default still serves.
QString root(const char* env, const char* key, const char* fallback) {
    // Picks one source and then normalises it. The fallback is returned as written, without
    // trimming or slash removal, so a default must be declared without a trailing slash.
    QString value;
    // A variable that is set but empty still counts as set: the preferences are skipped and the
    // default is used.
    if (qEnvironmentVariableIsSet(env)) {
        value = qEnvironmentVariable(env);
    } else {
        try {
            value = PreferencesStore::instance()->getString(QString::fromLatin1(key)).value_or(QString());
        } catch (const std::exception&) {
            value.clear();
        }
    }
    value = mcp_core::trimWhitespace(value);
    while (value.endsWith(QLatin1Char('/'))) value.chop(1);
    // A value of only blanks or slashes, such as "/", is empty by now and gives the default.
    return value.isEmpty() ? QString::fromLatin1(fallback) : value;
}

} // namespace

QString ServiceEndpoints::googleApis() { return root(kGoogleApisEnv, kGoogleApisKey, kDefaultGoogleApis); }
QString ServiceEndpoints::slackApi() { return root(kSlackApiEnv, kSlackApiKey, kDefaultSlackApi); }
QString ServiceEndpoints::graphApi() { return root(kGraphApiEnv, kGraphApiKey, kDefaultGraphApi); }
QString ServiceEndpoints::callMeBot() { return root(kCallMeBotEnv, kCallMeBotKey, kDefaultCallMeBot); }
QString ServiceEndpoints::smitheryServers() {
    return root(kSmitheryServersEnv, kSmitheryServersKey, kDefaultSmitheryServers);
}
QString ServiceEndpoints::smitheryRegistry() {
    return root(kSmitheryRegistryEnv, kSmitheryRegistryKey, kDefaultSmitheryRegistry);
}
QString ServiceEndpoints::glamaCatalog() { return root(kGlamaCatalogEnv, kGlamaCatalogKey, kDefaultGlamaCatalog); }
QString ServiceEndpoints::mcpRegistry() { return root(kMcpRegistryEnv, kMcpRegistryKey, kDefaultMcpRegistry); }
QString ServiceEndpoints::deepInfraApi() { return root(kDeepInfraApiEnv, kDeepInfraApiKey, kDefaultDeepInfraApi); }
// This is a bare domain without a scheme, to compare with and not to append a path to.
QString ServiceEndpoints::deepInfraDomain() {
    return root(kDeepInfraDomainEnv, kDeepInfraDomainKey, kDefaultDeepInfraDomain);
}
QString ServiceEndpoints::openRouter() { return root(kOpenRouterEnv, kOpenRouterKey, kDefaultOpenRouter); }

QString ServiceEndpoints::githubRaw() { return root(kGithubRawEnv, kGithubRawKey, kDefaultGithubRaw); }
// The default names a complete JSON file, so an override must do so too; it is no root for further
// paths.
QString ServiceEndpoints::githubMcpRegistry() {
    return root(kGithubMcpRegistryEnv, kGithubMcpRegistryKey, kDefaultGithubMcpRegistry);
}
// This and the two install pages below are complete page addresses, and an override loses its
// trailing slash like the others.
QString ServiceEndpoints::nodeDownload() { return root(kNodeDownloadEnv, kNodeDownloadKey, kDefaultNodeDownload); }
QString ServiceEndpoints::uvInstallGuide() {
    return root(kUvInstallGuideEnv, kUvInstallGuideKey, kDefaultUvInstallGuide);
}
QString ServiceEndpoints::pythonDownload() {
    return root(kPythonDownloadEnv, kPythonDownloadKey, kDefaultPythonDownload);
}
QString ServiceEndpoints::modelHub() { return root(kModelHubEnv, kModelHubKey, kDefaultModelHub); }
QString ServiceEndpoints::serpApi() { return root(kSerpApiEnv, kSerpApiKey, kDefaultSerpApi); }
QString ServiceEndpoints::serper() { return root(kSerperEnv, kSerperKey, kDefaultSerper); }
QString ServiceEndpoints::duckDuckGo() { return root(kDuckDuckGoEnv, kDuckDuckGoKey, kDefaultDuckDuckGo); }
QString ServiceEndpoints::openMeteoForecast() {
    return root(kOpenMeteoForecastEnv, kOpenMeteoForecastKey, kDefaultOpenMeteoForecast);
}
QString ServiceEndpoints::openMeteoGeocoding() {
    return root(kOpenMeteoGeocodingEnv, kOpenMeteoGeocodingKey, kDefaultOpenMeteoGeocoding);
}
QString ServiceEndpoints::mermaidRenderer() {
    return root(kMermaidRendererEnv, kMermaidRendererKey, kDefaultMermaidRenderer);
}
QString ServiceEndpoints::driveWeb() { return root(kDriveWebEnv, kDriveWebKey, kDefaultDriveWeb); }

} // namespace norbrel
