// Starting an installed registry server, and discovering its tools through a
// short-lived stdio client.
#include "norbrel/services/scripts/github_mcp_runtime_service.h"

#include "mcp_core/utils/json_read.h"
#include "norbrel/services/scripts/stdio_mcp_client.h"
#include "norbrel/services/settings/external_tools_settings_service.h"
#include "norbrel/utils/app_logger.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <signal.h>

#include <algorithm>
#include <exception>

using namespace Qt::Literals::StringLiterals;
using mcp_core::Json;

namespace norbrel {

namespace {

const QString kTag = u"[GhMcpRuntime] "_s;
const QString kMask = u"***"_s;
const QString kSmitheryKeyVariable = u"SMITHERY_API_KEY"_s;

bool hasVariable(const norbrel_api::EnvVarList& variables, const QString& name) {
    return std::any_of(variables.begin(), variables.end(), [&name](const auto& entry) { return entry.first == name; });
}

// Both the package and a given entry point become arguments of a tool that
// would read a leading "-" as one of its own options.
void refuseOptionLike(const GithubMcpRuntimeService::Definition& definition) {
    if (auto refused = GithubMcpRuntimeService::_refusedPackage(definition.packageName()))
        throw GhMcpRuntimeError(*refused);
    if (definition.entryPoint())
        if (auto refused = GithubMcpRuntimeService::_refusedPackage(*definition.entryPoint()))
            throw GhMcpRuntimeError(*refused);
}

QString entryOrPackage(const GithubMcpRuntimeService::Definition& definition) {
    const std::optional<QString>& entry = definition.entryPoint();
    return entry && !entry->isEmpty() ? *entry : definition.packageName();
}

struct Command {
    QString program;
    QStringList leading;
};

} // namespace

GithubMcpRuntimeService::LaunchArguments GithubMcpRuntimeService::_buildLaunchArgs(const Definition& definition) {
    static const QRegularExpression kPlaceholder(u"\\{\\{.+?\\}\\}"_s);
    LaunchArguments result;
    for (const QString& argument : definition.launchArgs()) {
        QString real = argument;
        QString logged = argument;
        for (const auto& [key, value] : definition.envVars()) {
            const QString placeholder = u"{{"_s + key + u"}}"_s;
            real.replace(placeholder, value);
            logged.replace(placeholder, kMask);
        }
        if (kPlaceholder.match(real).hasMatch()) continue;
        result.arguments << real;
        result.logged << logged;
    }
    return result;
}

QCoro::Task<std::unique_ptr<QProcess>> GithubMcpRuntimeService::launch(Definition definition,
                                                                       mcp_core::CancelToken cancel) {
    // Called after each step of the preparation: a cancelled launch starts nothing more.
    const auto stopIfCancelled = [&cancel] {
        if (cancel.isCancelled()) throw GhMcpRuntimeError(u"cancelled"_s);
    };
    refuseOptionLike(definition);
    const LaunchArguments launchArgs = _buildLaunchArgs(definition);
    QProcessEnvironment environment = augmentedEnvironment(definition.envVars());
    const QString type = definition.installType();

    Command command;
    if (type == u"uvx"_s) {
        const std::optional<QString> uvx = co_await detectUv(cancel);
        stopIfCancelled();
        if (!uvx) throw GhMcpRuntimeError(uvxMissingForLaunch());
        command = {*uvx, {entryOrPackage(definition)}};
    } else if (type == u"npm"_s || type == u"npx"_s || type == u"nodejs"_s || type == u"smithery"_s) {
        const std::optional<QString> node = co_await detectNode(cancel);
        stopIfCancelled();
        if (!node) throw GhMcpRuntimeError(nodeMissingForLaunch());
        const QString npx = siblingTool(*node, u"npx"_s);
        if (type == u"npm"_s) {
            // The version installed; an install from before versions were recorded is pinned now.
            std::optional<QString> versioned = pinnedNpxPackage(definition);
            const QString unpinnedKey = definition.id() + QLatin1Char('\n') + definition.packageName().trimmed();
            if (!versioned && !_unpinnedNpm.contains(unpinnedKey)) {
                const NpxPin pin = co_await _pinInstalledNpmPackage(definition, *node, cancel);
                stopIfCancelled();
                versioned = pin.spec;
                if (versioned) {
                    log.info(kTag + u"npm package pinned: "_s + *versioned);
                } else {
                    // Neither npm's global listing nor the registry names a version (offline, say):
                    // it runs as installed, as it did before versions were recorded. Asking both
                    // again costs every later launch (a discovery among them) the better part of a second.
                    log.warning(kTag + u"npm package not pinned, run as installed: "_s + pin.error.value_or(QString()));
                    if (!pin.error || *pin.error != QLatin1String(kInstallCancelled)) _unpinnedNpm.insert(unpinnedKey);
                }
            }
            const QString entry = entryOrPackage(definition);
            if (!versioned) command = {npx, {u"-y"_s, entry}};
            else if (entry == definition.packageName()) command = {npx, {u"-y"_s, *versioned}};
            else command = {npx, {u"-y"_s, u"--package="_s + *versioned, entry}};
        } else if (type == u"smithery"_s) {
            command = {npx, {u"-y"_s, QString::fromLatin1(kSmitheryCliPackage), u"run"_s, definition.packageName()}};
            // The tool reads the user's key from its environment; a value the
            // server definition sets itself wins.
            const QString key = ExternalToolsSettingsService::instance().smitheryApiKey();
            if (!key.isEmpty() && !hasVariable(definition.envVars(), kSmitheryKeyVariable))
                environment.insert(kSmitheryKeyVariable, key);
        } else {
            // The version recorded when the server was prepared; a server
            // prepared before versions were recorded is resolved once now.
            std::optional<QString> versioned = pinnedNpxPackage(definition);
            if (!versioned) {
                const NpxPin pin = co_await _pinNpxPackage(definition, *node, cancel);
                stopIfCancelled();
                if (pin.error) throw GhMcpRuntimeError(*pin.error);
                versioned = pin.spec;
                log.info(kTag + u"npx/nodejs package pinned: "_s + *versioned);
            }
            command = {npx, {u"-y"_s, *versioned}};
        }
    } else {
        QString dir;
        try {
            dir = serverDir(definition.id());
        } catch (const FileSystemError& e) {
            throw GhMcpRuntimeError(mcp_core::messageOf(e));
        }
        const QString python = venvPython(dir);
        if (!QFileInfo::exists(python)) {
            auto reinstalling = _installPip(definition, {}, cancel);
            const std::optional<QString> error = co_await reinstalling;
            stopIfCancelled();
            if (error) throw GhMcpRuntimeError(u"Pip environment is missing and reinstall failed: "_s + *error);
        }
        const QString entry = definition.entryPoint().value_or(QString()).trimmed();
        if (_looksLikeRequirementsSpec(definition.packageName()) || _looksLikeRequirementsSpec(entry)) {
            const std::optional<QString> script =
                co_await _ensureRequirementsSourceScript(dir, definition.packageName());
            stopIfCancelled();
            if (!script)
                throw GhMcpRuntimeError(
                    u"This pip server is a requirements-only repo and its runnable source script could not be "
                    u"fetched. The server must provide a Python file in the repository root (for example "
                    u"puppeteer.py)."_s);
            command = {python, {*script}};
        } else {
            command = {python, {u"-m"_s, entry.isEmpty() ? definition.packageName() : entry}};
        }
    }

    const QStringList arguments = command.leading + launchArgs.arguments;
    const QStringList logged = command.leading + launchArgs.logged;
    log.info(kTag + u"Launching: "_s + command.program + QLatin1Char(' ') + logged.join(QLatin1Char(' ')));

    stopIfCancelled();
    auto process = std::make_unique<QProcess>();
    mcp_core::useOwnProcessGroup(*process);
    process->setProgram(command.program);
    process->setArguments(arguments);
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    const bool started = co_await mcp_core::startProcess(*process, QIODevice::ReadWrite, cancel);
    if (!started)
        throw GhMcpRuntimeError(u"Failed to launch "_s + definition.displayName() + u": "_s + process->errorString());
    co_return process;
}

QCoro::Task<QStringList> GithubMcpRuntimeService::discoverLocalMcpTools(Definition definition,
                                                                        mcp_core::CancelToken cancel) {
    const QString name = definition.name();
    const std::chrono::milliseconds limit = _options.discoveryTimeout;
    std::shared_ptr<StdioMcpClient> client;
    std::unique_ptr<QProcess> process;
    QStringList names;
    std::exception_ptr failure;
    mcp_core::CancelToken::Registration ending;
    try {
        if (cancel.isCancelled()) throw GhMcpRuntimeError(u"cancelled"_s);
        log.info(kTag + u"Launching process for temporary discovery: "_s + name);
        process = co_await launch(definition, cancel);
        // The group ends at once; the request waiting on it then fails as a
        // server that exited before it answered.
        ending = cancel.onCancel([pid = process->processId()] { mcp_core::signalProcessGroup(pid, SIGKILL); });
        StdioMcpClientLimits limits;
        limits.killGrace = _options.killGrace;
        client = StdioMcpClient::create(std::move(process), limits);

        const Json init = co_await client->request(u"initialize"_s, StdioMcpClient::initializeParams(), limit);
        if (const Json* error = mcp_core::json::find(init, "error")) {
            log.info(kTag + u"initialize error: "_s + mcp_core::json::dump(*error));
        } else {
            const Json* result = mcp_core::json::find(init, "result");
            const Json* version =
                result && result->is_object() ? mcp_core::json::find(*result, "protocolVersion") : nullptr;
            const QString answered = version && version->is_string() ? mcp_core::json::asText(*version) : QString();
            if (!StdioMcpClient::acceptedProtocolVersions().contains(answered))
                throw GhMcpRuntimeError(u"the server answered protocol version "_s +
                                        (answered.isEmpty() ? u"none"_s : u"\""_s + answered + u"\""_s) +
                                        u", which this client does not speak"_s);
        }
        co_await client->notify();

        const Json listed = co_await client->request(u"tools/list"_s, std::nullopt, limit);
        const Json* result = mcp_core::json::find(listed, "result");
        const Json* tools = result && result->is_object() ? mcp_core::json::find(*result, "tools") : nullptr;
        if (tools && tools->is_array()) {
            for (const Json& tool : *tools) {
                if (!tool.is_object()) continue;
                names << mcp_core::json::requiredText(tool, "name");
            }
        }
        log.info(kTag + u"Discovered "_s + QString::number(names.size()) + u" tools for local server "_s + name);
    } catch (...) {
        failure = std::current_exception();
    }
    ending.reset();
    if (client) co_await client->dispose();
    else if (process) co_await mcp_core::endProcessGroup(*process, process->processId(), _options.killGrace);
    if (failure) {
        log.info(kTag + u"Failed to discover local tools for "_s + name + u": "_s + mcp_core::errorText(failure));
        co_return QStringList();
    }
    co_return names;
}

} // namespace norbrel
