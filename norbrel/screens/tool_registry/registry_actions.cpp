#include "norbrel/screens/tool_registry/registry_actions.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"
#include "mcp_core/utils/paths.h"
#include "norbrel/config/service_endpoints.h"
#include "norbrel/l10n/l.h"
#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "norbrel/services/runner/function_hint_generation_service.h"
#include "norbrel/services/scripts/github_mcp_library_service.h"
#include "norbrel/services/scripts/stdio_mcp_client.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/services/storage/function_hint_database_service.h"

#include <QProcess>
#include <QUrl>
#include <QUuid>

#include <nlohmann/json.hpp>

using namespace Qt::Literals::StringLiterals;
namespace json = mcp_core::json;
using mcp_core::Json;

namespace norbrel::tool_registry {

namespace {

Json envObject(const EnvVarList& values) {
    Json object = Json::object();
    for (const auto& [key, value] : values) object[key.toStdString()] = value.toStdString();
    return object;
}

Definition withEnv(const Definition& definition, const EnvVarList& values) {
    norbrel_api::GithubMcpServerDefinitionChanges changes;
    changes.envVars = values;
    return definition.copyWith(changes);
}

Definition withState(const Definition& definition, bool installed, bool active) {
    norbrel_api::GithubMcpServerDefinitionChanges changes;
    changes.isInstalled = installed;
    changes.isActive = active;
    return definition.copyWith(changes);
}

const norbrel_api::ServerApiClient& requireClient(const RegistryMode& mode) {
    if (!mode.client) throw std::runtime_error(L::of().regNoServerClient().toStdString());
    return *mode.client;
}

// A JSON value as the user reads it: a text as it stands, anything else as JSON.
QString valueText(const Json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    return json::dump(value);
}

QStringList textsOf(const Json& answer, std::string_view key) {
    QStringList texts;
    if (const Json* list = json::find(answer, key); list && list->is_array())
        for (const Json& item : *list) texts << valueText(item);
    return texts;
}

// The library's entry of the package, else of the id.
std::optional<Definition> libraryEntry(const Definition& definition) {
    auto& library = GithubMcpLibraryService::instance();
    if (auto byPackage = library.findByPackage(definition.packageName())) return byPackage;
    return library.findById(definition.id());
}

struct Handshake {
    std::optional<Json> initialize;
    std::optional<Json> toolsList;
};

// Starts the server, says hello, lists its tools and ends the child on every path.
QCoro::Task<Handshake> runHandshake(Definition definition) {
    std::unique_ptr<QProcess> process = co_await GithubMcpRuntimeService::instance().launch(definition);
    std::shared_ptr<StdioMcpClient> client = StdioMcpClient::create(std::move(process));
    Handshake result;
    std::exception_ptr failure;
    try {
        const Json params = {{"protocolVersion", "2024-11-05"},
                             {"capabilities", Json::object()},
                             {"clientInfo", {{"name", "Norbrel"}, {"version", "1.0"}}}};
        Json initialize = co_await client->request(u"initialize"_s, params, handshakeTimeout());
        result.initialize = initialize;
        if (!json::find(initialize, "error")) {
            co_await client->notify();
            Json listed = co_await client->request(u"tools/list"_s, std::nullopt, handshakeTimeout());
            result.toolsList = std::move(listed);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    co_await client->dispose();
    if (failure) std::rethrow_exception(failure);
    co_return result;
}

std::vector<McpToolDescriptor> toolsOfList(const std::optional<Json>& answer) {
    if (!answer) return {};
    const Json* result = json::find(*answer, "result");
    if (!result || !result->is_object()) return {};
    const Json* tools = json::find(*result, "tools");
    return tools ? toolsFromList(*tools) : std::vector<McpToolDescriptor>{};
}

bool isTimeout(const std::exception& e) {
    const auto* named = dynamic_cast<const mcp_core::NamedError*>(&e);
    return named && named->typeName() == "TimeoutException";
}

} // namespace

Definition fromServerJson(const Json& json) {
    const Definition read = Definition::fromJson(json);
    norbrel_api::GithubMcpServerDefinitionChanges changes;
    // What the task server lists it has installed, whatever the flag it was sent with.
    const Json* installed = json::find(json, "is_installed");
    changes.isInstalled = installed && installed->is_boolean() ? installed->get<bool>() : true;
    if (const Json* active = json::find(json, "is_active"); active && active->is_boolean())
        changes.isActive = active->get<bool>();
    if (const Json* env = json::find(json, "env_vars"); env && env->is_object() && !env->empty()) {
        EnvVarList values;
        for (auto it = env->begin(); it != env->end(); ++it)
            values.emplace_back(QString::fromStdString(it.key()), valueText(it.value()));
        changes.envVars = values;
    }
    return read.copyWith(changes);
}

std::chrono::milliseconds& handshakeTimeout() {
    static std::chrono::milliseconds timeout{30000};
    return timeout;
}

QCoro::Task<InstallOutcome> installServer(Definition definition, EnvVarList values, RegistryMode mode,
                                          GhMcpInstallProgressCallback onProgress, mcp_core::CancelToken cancel) {
    InstallOutcome outcome;
    if (mode.remote) {
        try {
            const norbrel_api::ServerApiClient& client = requireClient(mode);
            const Json answer = co_await client.installRegistryServer(withEnv(definition, values).toJson());
            if (json::boolOr(answer, "success", false)) {
                outcome.changed = fromServerJson(json::requiredObject(answer, "server"));
                outcome.logs = textsOf(answer, "logs");
            } else {
                const Json* error = json::find(answer, "error");
                outcome.error = error && !error->is_null() ? valueText(*error) : L::of().regInstallFailed();
            }
        } catch (const std::exception& e) {
            outcome.error = mcp_core::errorText(e);
        }
        co_return outcome;
    }

    auto& library = GithubMcpLibraryService::instance();
    Definition stored = definition;
    if (library.isKnown(definition.packageName())) {
        // The library's entry of the package: one server, not a second entry.
        const QString id = library.findByPackage(definition.packageName())->id();
        stored = co_await library.updateEnvVars(id, values);
    } else {
        stored = co_await library.save(withEnv(definition, values));
    }
    const std::optional<QString> error =
        co_await GithubMcpRuntimeService::instance().install(stored, std::move(onProgress), cancel);
    if (error) {
        outcome.error = *error;
        co_return outcome;
    }
    co_await library.markInstalled(stored.id(), values);
    InternalMcpRegistry::instance().registerGithubMcpServers();
    outcome.changed = library.findById(stored.id());
    co_return outcome;
}

QCoro::Task<Definition> saveEnvironment(Definition definition, EnvVarList values, RegistryMode mode) {
    if (mode.remote) {
        const norbrel_api::ServerApiClient& client = requireClient(mode);
        co_await client.updateRegistryServer(definition.id(), envObject(values));
        co_return withEnv(definition, values);
    }
    Definition updated = co_await GithubMcpLibraryService::instance().updateEnvVars(definition.id(), values);
    co_return updated;
}

QCoro::Task<Definition> switchActive(Definition definition, bool active, RegistryMode mode) {
    if (mode.remote) {
        // The task server's answer is what it now runs, not what this machine holds.
        const norbrel_api::ServerApiClient& client = requireClient(mode);
        const Json answer = co_await client.updateRegistryServer(definition.id(), std::nullopt, active);
        if (const Json* server = json::find(answer, "server"); server && server->is_object())
            co_return fromServerJson(*server);
        if (answer.is_object() && json::find(answer, "id")) co_return fromServerJson(answer);
        co_return withState(definition, definition.isInstalled(), active);
    }
    Definition updated = co_await GithubMcpLibraryService::instance().setActive(definition.id(), active);
    if (active) InternalMcpRegistry::instance().registerGithubMcpServers();
    else InternalMcpRegistry::instance().unregisterGithubMcpServer(definition.id());
    co_return updated;
}

QCoro::Task<Definition> uninstallServer(Definition definition, RegistryMode mode) {
    if (mode.remote) {
        const norbrel_api::ServerApiClient& client = requireClient(mode);
        co_await client.removeRegistryServer(definition.id());
    } else {
        co_await GithubMcpRuntimeService::instance().uninstall(definition);
        InternalMcpRegistry::instance().unregisterGithubMcpServer(definition.id());
    }
    co_return withState(definition, false, false);
}

QCoro::Task<void> deleteServer(Definition definition, RegistryMode mode) {
    if (mode.remote) {
        const norbrel_api::ServerApiClient& client = requireClient(mode);
        co_await client.removeRegistryServer(definition.id());
        co_return;
    }
    co_await GithubMcpLibraryService::instance().remove(definition.id());
    InternalMcpRegistry::instance().unregisterGithubMcpServer(definition.id());
}

namespace {

// `definition`'s fields under the library's id, creation and install times of its package.
Definition underLibraryEntry(const Definition& definition) {
    const std::optional<Definition> known = libraryEntry(definition);
    if (!known) return definition;
    norbrel_api::GithubMcpServerDefinitionOptions options = definition.options();
    options.installedAt = known->installedAt();
    options.isInstalled = known->isInstalled();
    options.isActive = known->isActive();
    if (options.envVars.empty()) options.envVars = known->envVars();
    return Definition(known->id(), definition.name(), definition.displayName(), definition.packageName(),
                      known->createdAt(), options);
}

} // namespace

QCoro::Task<Definition> saveInfoOnly(Definition definition) {
    Definition entry = withState(underLibraryEntry(definition), false, false);
    Definition stored = co_await GithubMcpLibraryService::instance().save(entry);
    InternalMcpRegistry::instance().unregisterGithubMcpServer(stored.id());
    co_return stored;
}

QCoro::Task<Definition> storeInstalledManual(Definition definition) {
    auto& library = GithubMcpLibraryService::instance();
    const EnvVarList values = definition.envVars();
    Definition stored = co_await library.save(underLibraryEntry(definition));
    Definition installed = co_await library.markInstalled(stored.id(), values);
    InternalMcpRegistry::instance().registerGithubMcpServers();
    co_return installed;
}

QCoro::Task<Discovery> discoverTools(Definition definition, RegistryMode mode, CardKind kind) {
    Discovery discovery;
    if (mode.remote) {
        try {
            const norbrel_api::ServerApiClient& client = requireClient(mode);
            const Json answer = co_await client.testRegistryServer(definition.id());
            if (json::boolOr(answer, "success", false)) {
                if (const Json* tools = json::find(answer, "tools")) discovery.tools = toolsFromList(*tools);
            } else if (const Json* error = json::find(answer, "error"); error && !error->is_null()) {
                discovery.error = valueText(*error);
            } else if (const Json* tools = json::find(answer, "tools")) {
                discovery.tools = toolsFromList(*tools);
            }
        } catch (const std::exception& e) {
            discovery.error = mcp_core::errorText(e);
        }
        co_return discovery;
    }
    try {
        const Handshake handshake = co_await runHandshake(definition);
        if (const Json* error = handshake.initialize ? json::find(*handshake.initialize, "error") : nullptr) {
            discovery.error = L::of().regHandshakeError().arg(valueText(*error));
            co_return discovery;
        }
        discovery.tools = toolsOfList(handshake.toolsList);
        if (discovery.tools.empty() && handshake.toolsList)
            if (const Json* error = json::find(*handshake.toolsList, "error"))
                discovery.error = L::of().regToolsListError().arg(valueText(*error));
    } catch (const std::exception& e) {
        if (isTimeout(e)) {
            const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(handshakeTimeout()).count();
            discovery.error =
                L::of().regNoResponse().arg(seconds) + u"\n"_s +
                (kind == CardKind::curated ? L::of().regNoResponseCurated() : L::of().regNoResponseManual());
        } else {
            discovery.error = mcp_core::messageOf(e);
        }
    }
    co_return discovery;
}

QCoro::Task<HintReport> buildHints(Definition definition, RegistryMode mode, std::function<void()> onStarted) {
    auto& settings = LlmSettingsService::instance();
    if (!settings.isLoaded()) co_await settings.load();
    if (!settings.isConfigured()) co_return HintReport{L::of().regLlmNotConfigured(), true};

    std::vector<McpToolDescriptor> tools;
    try {
        if (mode.remote) {
            const norbrel_api::ServerApiClient& client = requireClient(mode);
            const Json answer = co_await client.testRegistryServer(definition.id());
            if (const Json* list = json::find(answer, "tools")) tools = toolsFromList(*list);
        } else {
            const Handshake handshake = co_await runHandshake(definition);
            tools = toolsOfList(handshake.toolsList);
        }
    } catch (const std::exception& e) {
        co_return HintReport{L::of().regFailedLoadTools().arg(mcp_core::messageOf(e)), true};
    }
    if (tools.empty()) co_return HintReport{L::of().regNoToolsForServer(), false};

    auto& generator = FunctionHintGenerationService::instance();
    // A run already going returns nothing; that is no result of this server's.
    if (generator.isGenerating()) co_return HintReport{L::of().regGeneratorBusy(), true};
    try {
        if (onStarted) onStarted();
        const std::vector<FunctionHint> hints =
            co_await generator.generateSkillsForTools(std::move(tools), serverKey(definition.id()));
        for (const FunctionHint& hint : hints) co_await FunctionHintDatabaseService::instance().save(hint);
        if (mode.remote && mode.client)
            for (const FunctionHint& hint : hints) co_await mode.client->saveSkill(hint.toJson());
        const int count = static_cast<int>(hints.size());
        const QString text = count == 1 ? L::of().regGeneratedHint() : L::of().regGeneratedHints();
        co_return HintReport{text.arg(count).arg(definition.displayName()), false};
    } catch (const std::exception& e) {
        co_return HintReport{L::of().regHintGenFailed().arg(mcp_core::messageOf(e)), true};
    }
}

Definition buildManualDefinition(const ManualFields& fields, const std::optional<Definition>& existing) {
    const QString package = fields.package.trimmed();
    norbrel_api::GithubMcpServerDefinitionOptions options;
    if (existing) options = existing->options();
    options.githubUrl = fields.url.trimmed();
    options.language = fields.runtime;
    options.installType = fields.installType;
    if (!existing) {
        options.entryPoint = package;
        options.category = u"other"_s;
        options.isInstalled = false;
        options.isActive = false;
        options.installedAt.reset();
    }
    options.isManual = true;
    const QString displayName = fields.name.trimmed().isEmpty() ? package : fields.name.trimmed();
    const QString id = existing ? existing->id() : QUuid::createUuid().toString(QUuid::WithoutBraces);
    const mcp_core::DateTime created = existing ? existing->createdAt() : mcp_core::DateTime::now();
    return Definition(id, manualServerName(package), displayName, package, created, options);
}

std::optional<QString> refusedManualPackage(const ManualFields& fields) {
    const QString package = fields.package.trimmed();
    if (auto refused = GithubMcpRuntimeService::_refusedPackage(package)) return refused;
    if (fields.installType == u"pip"_s) {
        const QString spec = GithubMcpRuntimeService::_normalizeGithubBlobToRaw(package);
        if (GithubMcpRuntimeService::_looksLikeRequirementsSpec(spec)) {
            // pip would read any file or address given to -r; only a repository's raw file is taken.
            const QUrl address(spec);
            const QUrl raw(ServiceEndpoints::githubRaw());
            const bool underRaw = address.isValid() && raw.isValid() && address.scheme() == raw.scheme() &&
                                  address.host().compare(raw.host(), Qt::CaseInsensitive) == 0 &&
                                  address.port(-1) == raw.port(-1) && address.scheme() == u"https"_s;
            if (!underRaw) return L::of().regRequirementsRefused();
        }
    }
    return std::nullopt;
}

} // namespace norbrel::tool_registry
