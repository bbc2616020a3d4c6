#include "mcp_core/models/mcp_server_config.h"

#include "mcp_core/utils/json_read.h"
#include "mcp_core/utils/uuid.h"

namespace mcp_core {

McpServerConfig::McpServerConfig(Fields fields) : _f(std::move(fields)) {
    if (_f.id.isEmpty()) _f.id = newUuidV4();
}

McpServerConfig McpServerConfig::copyWith(const Changes& c) const {
    Fields f = _f;
    if (c.name) f.name = *c.name;
    if (c.url) f.url = *c.url;
    if (c.mcpEndpoint) f.mcpEndpoint = *c.mcpEndpoint;
    if (c.apiKey) f.apiKey = c.apiKey;
    if (c.apiPassword) f.apiPassword = c.apiPassword;
    if (c.enabled) f.enabled = *c.enabled;
    if (c.isOnline) f.isOnline = c.isOnline;
    if (c.isInstalled) f.isInstalled = *c.isInstalled;
    return McpServerConfig(std::move(f), AsRead{});
}

Json McpServerConfig::toJson() const {
    Json j = Json::object();
    j["id"] = json::text(_f.id);
    j["name"] = json::text(_f.name);
    j["url"] = json::text(_f.url);
    j["mcpEndpoint"] = json::text(_f.mcpEndpoint);
    if (_f.apiKey) j["apiKey"] = json::text(*_f.apiKey);
    if (_f.apiPassword) j["apiPassword"] = json::text(*_f.apiPassword);
    j["enabled"] = _f.enabled;
    if (_f.isOnline) j["isOnline"] = *_f.isOnline;
    if (_f.description) j["description"] = json::text(*_f.description);
    j["isLocal"] = _f.isLocal;
    if (_f.localType) j["localType"] = json::text(*_f.localType);
    if (_f.localInstallMethod) j["localInstallMethod"] = json::text(*_f.localInstallMethod);
    if (_f.localPackage) j["localPackage"] = json::text(*_f.localPackage);
    if (_f.localCommand) j["localCommand"] = json::text(*_f.localCommand);
    if (_f.customLaunchCommand) j["customLaunchCommand"] = json::text(*_f.customLaunchCommand);
    if (_f.localEnvVars) {
        Json env = Json::object();
        for (const auto& [k, v] : *_f.localEnvVars) env[k.toStdString()] = json::text(v);
        j["localEnvVars"] = std::move(env);
    }
    j["isInstalled"] = _f.isInstalled;
    return j;
}

McpServerConfig McpServerConfig::fromJson(const Json& obj) {
    json::requireObject(obj, "McpServerConfig");
    Fields f;
    f.id = json::optionalText(obj, "id").value_or(newUuidV4());
    f.name = json::textOr(obj, "name", QStringLiteral("unnamed_mcp"));
    f.url = json::textOr(obj, "url");
    f.mcpEndpoint = json::textOr(obj, "mcpEndpoint", QStringLiteral("/mcp"));
    f.apiKey = json::optionalText(obj, "apiKey");
    f.apiPassword = json::optionalText(obj, "apiPassword");
    f.enabled = json::boolOr(obj, "enabled", true);
    f.isOnline = json::optionalBool(obj, "isOnline");
    f.description = json::optionalText(obj, "description");
    f.isLocal = json::boolOr(obj, "isLocal", false);
    f.localType = json::optionalText(obj, "localType");
    f.localInstallMethod = json::optionalText(obj, "localInstallMethod");
    f.localPackage = json::optionalText(obj, "localPackage");
    f.localCommand = json::optionalText(obj, "localCommand");
    f.customLaunchCommand = json::optionalText(obj, "customLaunchCommand");
    if (const Json* env = json::optionalObject(obj, "localEnvVars")) {
        EnvVarList vars;
        for (auto it = env->begin(); it != env->end(); ++it)
            vars.emplace_back(QString::fromStdString(it.key()), json::asText(it.value(), "localEnvVars." + it.key()));
        f.localEnvVars = std::move(vars);
    }
    f.isInstalled = json::boolOr(obj, "isInstalled", false);
    return McpServerConfig(std::move(f), AsRead{});
}

} // namespace mcp_core
