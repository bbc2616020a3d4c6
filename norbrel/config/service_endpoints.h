#pragma once
// The one place for the public roots of the remote services the application
// talks to. Each root is looked up, first found wins, in
//   - the environment (the variable named beside it),
//   - the preferences store (the key named beside it),
//   - the public default,
// the way OAuthDefaults finds the Google endpoints. A value is trimmed and
// loses its trailing slashes; callers append the fixed paths of the service.
// Tests point a root at a loopback fake through its environment variable.

#include <QString>

namespace norbrel {

class ServiceEndpoints {
public:
    // Google's REST APIs (Gmail "/gmail/v1/...").
    static constexpr const char* kGoogleApisEnv = "NORBREL_GOOGLE_APIS_URL";
    static constexpr const char* kGoogleApisKey = "endpoint_google_apis";
    static constexpr const char* kDefaultGoogleApis = "https://www.googleapis.com";

    // The Slack Web API ("/api/chat.postMessage", ...).
    static constexpr const char* kSlackApiEnv = "NORBREL_SLACK_API_URL";
    static constexpr const char* kSlackApiKey = "endpoint_slack_api";
    static constexpr const char* kDefaultSlackApi = "https://slack.com";

    // Meta's Graph API, which carries the WhatsApp Cloud API ("/v19.0/<phone number id>/...").
    static constexpr const char* kGraphApiEnv = "NORBREL_GRAPH_API_URL";
    static constexpr const char* kGraphApiKey = "endpoint_graph_api";
    static constexpr const char* kDefaultGraphApi = "https://graph.facebook.com";
    static constexpr const char* kGraphApiVersion = "v19.0";

    // The CallMeBot WhatsApp gateway ("/whatsapp.php").
    static constexpr const char* kCallMeBotEnv = "NORBREL_CALLMEBOT_URL";
    static constexpr const char* kCallMeBotKey = "endpoint_callmebot";
    static constexpr const char* kDefaultCallMeBot = "https://api.callmebot.com";

    // Remote tool servers and their catalogues, and the model price lists.
    // The servers hosted by the Smithery registry ("/<qualified name>/mcp").
    static constexpr const char* kSmitheryServersEnv = "NORBREL_SMITHERY_SERVER_URL";
    static constexpr const char* kSmitheryServersKey = "endpoint_smithery_servers";
    static constexpr const char* kDefaultSmitheryServers = "https://server.smithery.ai";
    // The Smithery registry's API ("/servers", "/servers/<qualified name>").
    static constexpr const char* kSmitheryRegistryEnv = "NORBREL_SMITHERY_REGISTRY_URL";
    static constexpr const char* kSmitheryRegistryKey = "endpoint_smithery_registry";
    static constexpr const char* kDefaultSmitheryRegistry = "https://registry.smithery.ai";
    // The Glama server catalogue, what an emptied catalogue address stands for.
    static constexpr const char* kGlamaCatalogEnv = "NORBREL_GLAMA_CATALOG_URL";
    static constexpr const char* kGlamaCatalogKey = "endpoint_glama_catalog";
    static constexpr const char* kDefaultGlamaCatalog = "https://glama.ai/api/mcp/v1";
    // The official MCP registry ("/v0/servers").
    static constexpr const char* kMcpRegistryEnv = "NORBREL_MCP_REGISTRY_URL";
    static constexpr const char* kMcpRegistryKey = "endpoint_mcp_registry";
    static constexpr const char* kDefaultMcpRegistry = "https://registry.modelcontextprotocol.io";
    // DeepInfra's API ("/models/list"), and the domain that marks a model
    // host's address as DeepInfra's.
    static constexpr const char* kDeepInfraApiEnv = "NORBREL_DEEPINFRA_API_URL";
    static constexpr const char* kDeepInfraApiKey = "endpoint_deepinfra_api";
    static constexpr const char* kDefaultDeepInfraApi = "https://api.deepinfra.com";
    static constexpr const char* kDeepInfraDomainEnv = "NORBREL_DEEPINFRA_DOMAIN";
    static constexpr const char* kDeepInfraDomainKey = "endpoint_deepinfra_domain";
    static constexpr const char* kDefaultDeepInfraDomain = "deepinfra.com";
    // OpenRouter's public model catalogue ("/api/v1/models").
    static constexpr const char* kOpenRouterEnv = "NORBREL_OPENROUTER_URL";
    static constexpr const char* kOpenRouterKey = "endpoint_openrouter";
    static constexpr const char* kDefaultOpenRouter = "https://openrouter.ai";

    // GitHub's raw-file host, where a registry server's files are read
    // ("/<owner>/<repository>/<branch>/<path>").
    static constexpr const char* kGithubRawEnv = "NORBREL_GITHUB_RAW_URL";
    static constexpr const char* kGithubRawKey = "endpoint_github_raw";
    static constexpr const char* kDefaultGithubRaw = "https://raw.githubusercontent.com";

    // The curated catalogue of installable registry servers, one JSON file.
    static constexpr const char* kGithubMcpRegistryEnv = "NORBREL_GITHUB_MCP_REGISTRY_URL";
    static constexpr const char* kGithubMcpRegistryKey = "endpoint_github_mcp_registry";
    static constexpr const char* kDefaultGithubMcpRegistry =
        "https://raw.githubusercontent.com/norbrel/mcp-registry/main/registry.json";

    // Where the install hints for a missing runtime send the user.
    static constexpr const char* kNodeDownloadEnv = "NORBREL_NODE_DOWNLOAD_URL";
    static constexpr const char* kNodeDownloadKey = "endpoint_node_download";
    static constexpr const char* kDefaultNodeDownload = "https://nodejs.org/en/download";
    static constexpr const char* kUvInstallGuideEnv = "NORBREL_UV_INSTALL_URL";
    static constexpr const char* kUvInstallGuideKey = "endpoint_uv_install_guide";
    static constexpr const char* kDefaultUvInstallGuide = "https://docs.astral.sh/uv/getting-started/installation";
    static constexpr const char* kPythonDownloadEnv = "NORBREL_PYTHON_DOWNLOAD_URL";
    static constexpr const char* kPythonDownloadKey = "endpoint_python_download";
    static constexpr const char* kDefaultPythonDownload = "https://www.python.org/downloads";

    // The model hub that on-device models are searched on and downloaded from
    // ("/api/models", "/<repository>/resolve/main/<file>"); its scheme is part of the value.
    static constexpr const char* kModelHubEnv = "NORBREL_MODEL_HUB_URL";
    static constexpr const char* kModelHubKey = "endpoint_model_hub";
    static constexpr const char* kDefaultModelHub = "https://huggingface.co";

    // Web search: SerpApi ("/search"), Serper ("/search", POST) and the DuckDuckGo
    // Instant Answer API ("/").
    static constexpr const char* kSerpApiEnv = "NORBREL_SERPAPI_URL";
    static constexpr const char* kSerpApiKey = "endpoint_serpapi";
    static constexpr const char* kDefaultSerpApi = "https://serpapi.com";
    static constexpr const char* kSerperEnv = "NORBREL_SERPER_URL";
    static constexpr const char* kSerperKey = "endpoint_serper";
    static constexpr const char* kDefaultSerper = "https://google.serper.dev";
    static constexpr const char* kDuckDuckGoEnv = "NORBREL_DUCKDUCKGO_URL";
    static constexpr const char* kDuckDuckGoKey = "endpoint_duckduckgo";
    static constexpr const char* kDefaultDuckDuckGo = "https://api.duckduckgo.com";

    // Open-Meteo keeps its forecast ("/v1/forecast") and its geocoding ("/v1/search")
    // on two hosts.
    static constexpr const char* kOpenMeteoForecastEnv = "NORBREL_OPEN_METEO_FORECAST_URL";
    static constexpr const char* kOpenMeteoForecastKey = "endpoint_open_meteo_forecast";
    static constexpr const char* kDefaultOpenMeteoForecast = "https://api.open-meteo.com";
    static constexpr const char* kOpenMeteoGeocodingEnv = "NORBREL_OPEN_METEO_GEOCODING_URL";
    static constexpr const char* kOpenMeteoGeocodingKey = "endpoint_open_meteo_geocoding";
    static constexpr const char* kDefaultOpenMeteoGeocoding = "https://geocoding-api.open-meteo.com";

    // The hosted Mermaid renderer: the diagram text POSTed to "/mermaid/png" comes back as a PNG.
    static constexpr const char* kMermaidRendererEnv = "NORBREL_MERMAID_RENDERER_URL";
    static constexpr const char* kMermaidRendererKey = "endpoint_mermaid_renderer";
    static constexpr const char* kDefaultMermaidRenderer = "https://kroki.io";

    // The Google Drive web viewer, for the links to stored files ("/file/d/<file id>/view").
    static constexpr const char* kDriveWebEnv = "NORBREL_DRIVE_WEB_URL";
    static constexpr const char* kDriveWebKey = "endpoint_drive_web";
    static constexpr const char* kDefaultDriveWeb = "https://drive.google.com";

    static QString googleApis();
    static QString slackApi();
    static QString graphApi();
    static QString callMeBot();
    static QString smitheryServers();
    static QString smitheryRegistry();
    static QString glamaCatalog();
    static QString mcpRegistry();
    static QString deepInfraApi();
    static QString deepInfraDomain();
    static QString openRouter();
    static QString githubRaw();
    static QString githubMcpRegistry();
    static QString nodeDownload();
    static QString uvInstallGuide();
    static QString pythonDownload();
    static QString modelHub();
    static QString serpApi();
    static QString serper();
    static QString duckDuckGo();
    static QString openMeteoForecast();
    static QString openMeteoGeocoding();
    static QString mermaidRenderer();
    static QString driveWeb();
};

} // namespace norbrel
