#pragma once
// Prepares and describes local MCP servers, the ones that run as child
// processes: finds Node.js, uv and Python 3 even when the application's own
// PATH is incomplete, keeps one working folder per server, builds a server's
// environment and launch arguments, and installs a server by its method.
//
// A server's folder is named by its id, which must therefore be one plain
// folder name; anything else is refused. Registry packages are pinned: a
// package named without a version is resolved once at install time and that
// version is recorded in the server's folder, so a launch never picks up
// whatever is newest at that moment.

#include "mcp_core/models/mcp_server_config.h"
#include "mcp_core/utils/cancel_token.h"

#include <QCoroTask>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace mcp_core {

enum class LocalInstallStep { detecting, installing, done, failed };

struct LocalInstallProgress {
    LocalInstallStep step;
    QString message;
};

using LocalInstallProgressCallback = std::function<void(const LocalInstallProgress&)>;

// Time limits of the runtime's own short-lived processes; tests shorten them.
struct LocalMcpRuntimeOptions {
    // Login shells asked for a command's location, in order; missing ones are skipped.
    QStringList loginShells{QStringLiteral("/bin/zsh"), QStringLiteral("/bin/bash")};
    std::chrono::milliseconds shellTimeout{10000};
    std::chrono::milliseconds versionProbeTimeout{10000};
    std::chrono::milliseconds registryLookupTimeout{60000};
    // Each process of an install: npm install, the venv's creation, pip install.
    std::chrono::milliseconds installTimeout{600000};
};

class LocalMcpRuntime {
public:
    LocalMcpRuntime() = delete;

    static LocalMcpRuntimeOptions& options();
    static void resetOptions();

    // HOME (else USERPROFILE, else ".") / .mcp_playground / mcp-local-servers
    static QString serverRootDir();
    // True when `id` is one folder name: not empty, not "." or "..", no "/"
    // and no NUL character.
    static bool isSafeServerId(const QString& id);
    // The root joined with the id, created with its parents when missing.
    // Throws LocalMcpException for an id that is not a safe folder name or a
    // folder that cannot be created.
    static QString serverDir(const QString& id);
    static QString pythonVenvExe(const QString& dir); // dir/.venv/bin/python
    static QString _pipExe(const QString& dir);       // dir/.venv/bin/pip

    // A Python server's environment counts as installed only once the last
    // step of its install succeeded. The install writes `venvPendingMarker`
    // before its first step and `venvReadyMarker` (inside .venv) after its
    // last; a step cut by a cancel or its time limit removes the environment.
    static QString venvReadyMarker(const QString& dir);   // dir/.venv/.installed
    static QString venvPendingMarker(const QString& dir); // dir/.venv-installing
    // Whether the environment in `dir` is complete. One with the ready marker
    // is; one left by an install that did not end (the pending marker) or
    // without an interpreter is not. One from before the markers counts when
    // its interpreter runs and finds `module` (the module the server is
    // launched with; empty for a script server, which only needs the
    // interpreter); it is then marked ready. False when cancelled.
    static QCoro::Task<bool> isVenvComplete(QString dir, QString module, CancelToken cancel = {});
    // Deletes the environment of `dir` and its pending marker; false when an
    // install of that folder is running in this process or the deletion failed.
    static QCoro::Task<bool> removeVenv(QString dir);
    // The tool in the executable's folder when that path is absolute, else the bare name.
    static QString siblingTool(const QString& executable, const QString& tool);

    // The path or command of a working Node.js 18+, uvx, Python 3; none when
    // absent, and none at once when `cancel` is cancelled (the probe running
    // then is ended with its group).
    static QCoro::Task<std::optional<QString>> detectNode(CancelToken cancel = {});
    static QCoro::Task<std::optional<QString>> detectUv(CancelToken cancel = {});
    static QCoro::Task<std::optional<QString>> detectPython(CancelToken cancel = {});
    // npm's npx script beside an absolute Node.js path, when one exists.
    static std::optional<QString> findNpxCli(const QString& nodeExecutable);

    // The application's environment, `baseEnv` on top, and PATH completed
    // with the usual folders (and `extraPath` in front when given).
    static QProcessEnvironment augmentedEnv(const std::optional<EnvVarList>& baseEnv = std::nullopt,
                                            const std::optional<QString>& extraPath = std::nullopt);

    // The arguments appended to a server's command line.
    static QStringList buildLaunchArgs(const McpServerConfig& config);

    // Installs by the configuration's method; none on success, else a text for the user.
    // A cancel ends the process the install waits for (its whole group) and
    // gives "Installation cancelled."; each process has `installTimeout`.
    // A Python environment that a cancel or a time limit cut is removed, one
    // a cut install left behind is removed before the new one is made, and a
    // second install of the same folder while one runs is refused.
    static QCoro::Task<std::optional<QString>> install(McpServerConfig config,
                                                       LocalInstallProgressCallback onProgress = {},
                                                       CancelToken cancel = {});
    // Deletes the server's folder. Never fails; false when the id is refused
    // (nothing is deleted then).
    static QCoro::Task<bool> uninstall(McpServerConfig config);

    // The package a server runs: `localPackage`, else `name`.
    static QString packageOf(const McpServerConfig& config);
    // The package argument to launch for an "npx" or "uvx" server: the configured
    // one when it names a version (or is no registry name at all), else the
    // version recorded at install; none when nothing was recorded yet.
    static std::optional<QString> pinnedPackage(const McpServerConfig& config);
    // Resolves an unversioned npm package through the npm beside `nodeExecutable`
    // and records the result; the package argument to launch, or none when it cannot be resolved.
    static QCoro::Task<std::optional<QString>> pinNpmPackage(McpServerConfig config, QString nodeExecutable,
                                                             CancelToken cancel = {});

    // Splits a command or argument text at blanks; quotes group (and are
    // dropped), a quote after a backslash is literal and the backslash stays.
    static QStringList _splitArgs(const QString& text);
    // `command -v <name>` through each login shell, first hit; none otherwise.
    static QCoro::Task<std::optional<QString>> _resolveViaShell(QString name, CancelToken cancel = {});
    // The bare name, then each PATH entry, the fixed folders and ~/.local/bin.
    static QStringList _unixCandidates(const QString& name);

    // The first part of a version text ("v18.2.0" -> 18); 0 when it is no number.
    static int _majorVersion(const QString& versionText);
    // True for an npm registry name without a version ("pkg", "@scope/pkg").
    static bool _isBareNpmName(const QString& package);
    // True for a Python package name without a version or other specifier.
    static bool _isBarePythonName(const QString& package);
};

} // namespace mcp_core
