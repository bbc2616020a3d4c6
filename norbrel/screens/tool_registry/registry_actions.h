#pragma once
// What the tool server library's cards do, apart from showing it: install,
// save the environment, switch on or off, remove, list a server's tools and
// build tool hints for them, each against the local services or, in server
// mode, the task server. The mode is asked anew at every action.
//
// Failures the user should read come back as values; only a broken store or
// client throws, and the screen's AsyncAction shows that.

#include "mcp_core/utils/cancel_token.h"
#include "norbrel/screens/tool_registry/registry_model.h"
#include "norbrel/services/scripts/github_mcp_runtime_service.h"
#include "norbrel_api/services/server_api_client.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace norbrel::tool_registry {

struct RegistryMode {
    bool remote = false;
    std::optional<norbrel_api::ServerApiClient> client; // in server mode; may still be missing
};
using ModeSource = std::function<RegistryMode()>;

using EnvVarList = norbrel_api::EnvVarList;

// A definition as the task server answers it: installed (unless its
// "is_installed" says otherwise), and its own "is_active" and "env_vars"
// (when present) win over the camel-case members it was sent.
Definition fromServerJson(const mcp_core::Json& json);

// --- The curated card ---
struct InstallOutcome {
    std::optional<Definition> changed; // the installed definition; none on failure
    std::optional<QString> error;
    QStringList logs; // the task server's log lines
};
QCoro::Task<InstallOutcome> installServer(Definition definition, EnvVarList values, RegistryMode mode,
                                          GhMcpInstallProgressCallback onProgress, mcp_core::CancelToken cancel);
QCoro::Task<Definition> saveEnvironment(Definition definition, EnvVarList values, RegistryMode mode);
// Switching off also withdraws "gh_mcp_<id>" from the built-in servers at once.
QCoro::Task<Definition> switchActive(Definition definition, bool active, RegistryMode mode);
// Uninstalls (removing the package and the library entry) and withdraws the registration.
QCoro::Task<Definition> uninstallServer(Definition definition, RegistryMode mode);

// --- My Servers ---
// Deletes the definition (the package stays) and withdraws the registration.
QCoro::Task<void> deleteServer(Definition definition, RegistryMode mode);
// The manual dialog's "Save Info": stored not installed and not active, registered nowhere.
QCoro::Task<Definition> saveInfoOnly(Definition definition);
// The manual dialog's store after a successful install: a package the library
// already holds keeps its id, creation and install times and takes the
// edited fields; then it is marked installed with `definition`'s own
// environment values and registered.
QCoro::Task<Definition> storeInstalledManual(Definition definition);

// --- Discovery and hints ---
enum class CardKind { curated, myServer };
struct Discovery {
    std::vector<McpToolDescriptor> tools;
    std::optional<QString> error;
};
// How long each of "initialize" and "tools/list" may take; tests shorten it.
std::chrono::milliseconds& handshakeTimeout();
QCoro::Task<Discovery> discoverTools(Definition definition, RegistryMode mode, CardKind kind);

struct HintReport {
    QString text;
    bool error = false;
};
// Hints for every tool of the server under "gh_mcp_<id>", stored (and sent to
// the task server in server mode). `onStarted` runs once the generator is
// about to run, so a progress dialog can be shown.
QCoro::Task<HintReport> buildHints(Definition definition, RegistryMode mode, std::function<void()> onStarted);

// The manual dialog's definition from its fields (see ManualInstallDialog).
struct ManualFields {
    QString name;
    QString url;
    QString runtime; // "nodejs" or "python"
    QString installType;
    QString package;
};
Definition buildManualDefinition(const ManualFields& fields, const std::optional<Definition>& existing);
// Why a manual package cannot be installed as given; none when it can.
std::optional<QString> refusedManualPackage(const ManualFields& fields);

} // namespace norbrel::tool_registry
