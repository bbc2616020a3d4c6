#pragma once
// The outside runtimes of registry servers (Node.js, uv, Python 3): finding
// them on the user's machine, the environment their children get, the folder
// of per-server files, and installing and removing a server's package.
//
// A desktop program started from a menu often has a short PATH, so a lookup
// asks the user's login shell first and then tries the usual install folders.
// Nothing is cached: every detection probes again.
//
// Every child runs without a shell, in its own process group, under a time
// limit (GithubMcpRuntimeOptions); when the limit passes the group is asked to
// end and then killed. Installation never throws: it returns an error text
// (none on success) and sends short progress texts to a callback, the last of
// a failure repeating the error. Downloaded code is pinned: an npx package is
// resolved to one version when it is prepared, the Smithery tool is one fixed
// version, and a fetched source script is kept and never fetched again.
//
// Only the UI thread uses the service.

#include "mcp_core/mcp/child_process.h"
#include "mcp_core/utils/cancel_token.h"
#include "mcp_core/utils/error_text.h"
#include "norbrel_api/models/github_mcp_server_definition.h"

#include <QCoroTask>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace norbrel {

// A registry server that cannot be launched ("GhMcpRuntimeError: <message>").
class GhMcpRuntimeError : public mcp_core::NamedError {
public:
    explicit GhMcpRuntimeError(const QString& message);
    QString message() const { return mcp_core::messageOf(*this); }
};

// A folder of the runtime that cannot be made or removed, or an id that is not
// one plain folder name ("FileSystemException: <message>").
class FileSystemError : public mcp_core::NamedError {
public:
    explicit FileSystemError(const QString& message);
    QString message() const { return mcp_core::messageOf(*this); }
};

struct GhMcpInstallProgress {
    QString message;
};
using GhMcpInstallProgressCallback = std::function<void(const GhMcpInstallProgress&)>;

// The tool that installs hosted servers, always this version.
inline constexpr const char* kSmitheryCliPackage = "@smithery/cli@4.11.1";

// Time limits of the children and of the script download; tests shorten them.
struct GithubMcpRuntimeOptions {
    // The login shell asked for a program's location ("-lc", "command -v <name>").
    QString loginShell = QStringLiteral("/bin/zsh");
    std::chrono::milliseconds loginShellTimeout{std::chrono::seconds(10)};
    std::chrono::milliseconds versionProbeTimeout{std::chrono::seconds(10)};
    std::chrono::milliseconds venvTimeout{std::chrono::seconds(120)};
    // npm, uv, pip and Smithery installs and removals.
    std::chrono::milliseconds installTimeout{std::chrono::minutes(10)};
    std::chrono::milliseconds playwrightTimeout{std::chrono::minutes(15)};
    // `npm view` resolving the version an npx server is pinned to.
    std::chrono::milliseconds registryLookupTimeout{std::chrono::seconds(60)};
    std::chrono::milliseconds scriptFetchTimeout{std::chrono::seconds(30)};
    qint64 scriptMaxBytes = 1024 * 1024;
    // Each of "initialize" and "tools/list" when a server's tools are discovered.
    std::chrono::milliseconds discoveryTimeout{std::chrono::seconds(15)};
    std::chrono::milliseconds killGrace = mcp_core::kChildKillGrace;
};

class GithubMcpRuntimeService {
public:
    using Definition = norbrel_api::GithubMcpServerDefinition;
    using EnvVarList = norbrel_api::EnvVarList;

    static GithubMcpRuntimeService& instance();
    // Tests: the options go back to their defaults.
    static void resetInstance();

    GithubMcpRuntimeOptions& options() { return _options; }

    // --- Detection: a path or command that works, or none. Never throws. ---
    // A cancel ends the probe running and gives none.
    QCoro::Task<std::optional<QString>> detectNode(mcp_core::CancelToken cancel = {}); // Node.js 18 or newer
    QCoro::Task<std::optional<QString>> detectUv(mcp_core::CancelToken cancel = {});   // uvx
    QCoro::Task<std::optional<QString>> detectUvTool();                                // uv
    QCoro::Task<std::optional<QString>> detectPython();                                // Python 3

    // The texts shown for a missing runtime.
    static QString nodeMissingForInstall();
    static QString uvMissingForInstall();
    static QString pythonMissingForInstall();
    static QString nodeMissingForLaunch();
    static QString uvxMissingForLaunch();

    // --- Folders (created every time they are asked for) ---
    // <application support>/mcp-ghservers; throws FileSystemError.
    static QString serverRoot();
    // <server root>/<id>; throws FileSystemError, also for an id that is not
    // one plain folder name (nothing is made then).
    static QString serverDir(const QString& id);
    static QString venvPython(const QString& dir); // dir/.venv/bin/python
    static QString venvPip(const QString& dir);    // dir/.venv/bin/pip
    // `tool` in the folder of `executable` when that path is absolute, else the bare name.
    static QString siblingTool(const QString& executable, const QString& tool);

    // The application's environment with `base` over it and PATH completed with
    // the user's local folder and the usual system folders (`extraFolder` in front).
    static QProcessEnvironment augmentedEnvironment(const std::optional<EnvVarList>& base = std::nullopt,
                                                    const std::optional<QString>& extraFolder = std::nullopt);

    // --- Installation: none on success, else the error text. Never throws. ---
    // A cancel of `cancel` ends the running child's process group and gives
    // kInstallCancelled; no later step starts.
    static constexpr const char* kInstallCancelled = "Installation cancelled.";
    QCoro::Task<std::optional<QString>> install(Definition definition, GhMcpInstallProgressCallback onProgress,
                                                mcp_core::CancelToken cancel = {});
    QCoro::Task<std::optional<QString>> installSmithery(QString qualifiedName, std::optional<QString> smitheryKey,
                                                        GhMcpInstallProgressCallback onProgress,
                                                        mcp_core::CancelToken cancel = {});
    // Removes the package and then the library entry. Throws FileSystemError
    // only when a pip server's folder cannot be deleted (the entry then stays).
    QCoro::Task<void> uninstall(Definition definition);

    // --- Launch ---
    // Starts the installed server as a child (no shell, its own process
    // group, piped standard streams, the augmented environment with the
    // definition's values). Throws GhMcpRuntimeError; nothing runs then.
    // A cancel ends the preparation's own children (runtime probes, version
    // look-ups) at once and throws "cancelled" before the server is started;
    // one while the server is starting kills its group at once.
    QCoro::Task<std::unique_ptr<QProcess>> launch(Definition definition, mcp_core::CancelToken cancel = {});
    // Starts the server only long enough to list its tool names, and ends its
    // process group in every outcome. Never throws: a failure is logged and
    // gives an empty list. A cancel ends the server at once (its answer then
    // never comes) and gives an empty list too.
    QCoro::Task<QStringList> discoverLocalMcpTools(Definition definition, mcp_core::CancelToken cancel = {});

    // The launch arguments with the definition's values put in for their
    // placeholders ("{{KEY}}"); an argument whose placeholder has no value is
    // left out. `logged` is the same list with each value put in as "***".
    struct LaunchArguments {
        QStringList arguments;
        QStringList logged;
    };
    static LaunchArguments _buildLaunchArgs(const Definition& definition);
    // The refusal of a package name or entry point that a tool would read as
    // one of its own options; none for an acceptable one.
    static std::optional<QString> _refusedPackage(const QString& package);

    // The package an npx or nodejs server launches: the version its
    // preparation resolved and recorded; none when nothing was recorded.
    static std::optional<QString> pinnedNpxPackage(const Definition& definition);

    QCoro::Task<std::optional<QString>> _installPip(Definition definition, GhMcpInstallProgressCallback onProgress = {},
                                                    mcp_core::CancelToken cancel = {});
    QCoro::Task<std::optional<QString>> _installNpx(Definition definition, GhMcpInstallProgressCallback onProgress,
                                                    mcp_core::CancelToken cancel = {});
    QCoro::Task<std::optional<QString>> _installNpm(Definition definition, GhMcpInstallProgressCallback onProgress,
                                                    mcp_core::CancelToken cancel = {});
    QCoro::Task<std::optional<QString>> _installUvx(Definition definition, GhMcpInstallProgressCallback onProgress,
                                                    mcp_core::CancelToken cancel = {});
    QCoro::Task<std::optional<QString>> _installPlaywrightBrowsers(QString dir, mcp_core::CancelToken cancel = {});
    // The runnable script of a requirements-only repository in `dir`, fetched
    // from the repository root once; none when it cannot be had.
    QCoro::Task<std::optional<QString>> _ensureRequirementsSourceScript(QString dir, QString requirementsAddress);

    static bool _looksLikeRequirementsSpec(const QString& text);
    static QString _normalizeGithubBlobToRaw(const QString& text);
    static QString _sanitizeOutput(const QString& text);
    // The raw-file address of the repository's root (owner, repository, branch).
    static std::optional<QString> _requirementsToRepoRoot(const QString& address);
    static std::optional<QString> _inferPipScriptName(const QString& address);

    // The login shell's answer for `name`; none when it has none.
    QCoro::Task<std::optional<QString>> _loginShellLookup(QString name, mcp_core::CancelToken cancel = {});
    // The bare name, each PATH folder, the fixed folders, then ~/.local/bin and ~/.cargo/bin.
    static QStringList _usualLocations(const QString& name);

private:
    GithubMcpRuntimeService() = default;

    // Resolves (a bare name, through `npm view`) and records the package an
    // npx or nodejs server runs: the spec, or the error text.
    struct NpxPin {
        std::optional<QString> spec;
        std::optional<QString> error;
    };
    QCoro::Task<NpxPin> _pinNpxPackage(Definition definition, QString node, mcp_core::CancelToken cancel = {});
    // What _pinNpxPackage pins, looked up without recording it.
    QCoro::Task<NpxPin> _lookUpNpxPin(QString package, QString node, mcp_core::CancelToken cancel);
    // An npm server installed before its version was recorded: the version `npm ls -g`
    // names, else the registry's as _pinNpxPackage, asked beside the listing.
    QCoro::Task<NpxPin> _pinInstalledNpmPackage(Definition definition, QString node, mcp_core::CancelToken cancel = {});
    // The first steps of an npm or npx install: the package checked, Node.js
    // found and the version pinned. A failure is reported and handed back.
    struct PinnedNode {
        std::optional<QString> error;
        QString node;
        QString spec;
    };
    QCoro::Task<PinnedNode> _findNodeAndPin(Definition definition, GhMcpInstallProgressCallback onProgress,
                                            mcp_core::CancelToken cancel);

    struct Probe;
    QCoro::Task<std::optional<QString>> _detect(QString label, QStringList candidates,
                                                std::function<bool(const Probe&)> accept,
                                                mcp_core::CancelToken cancel = {});

    GithubMcpRuntimeOptions _options;
    // npm servers (id and package) for which neither npm's global listing nor
    // the registry named a version in this run of the program: they run as
    // installed without asking again at every launch.
    QSet<QString> _unpinnedNpm;
};

} // namespace norbrel
