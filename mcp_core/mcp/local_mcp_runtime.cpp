#include "mcp_core/mcp/local_mcp_runtime.h"

#include "mcp_core/mcp/child_process.h"
#include "mcp_core/mcp/local_mcp_exception.h"
#include "mcp_core/mcp/package_pin.h"
#include "mcp_core/utils/json_read.h"
#include "mcp_core/utils/paths.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QtConcurrent>

using namespace Qt::Literals::StringLiterals;

namespace mcp_core {

namespace {

const QStringList kExecutableFolders{u"/usr/local/bin"_s, u"/opt/homebrew/bin"_s, u"/usr/bin"_s, u"/bin"_s};
const QStringList kPathFolders{u"/opt/homebrew/bin"_s, u"/usr/local/bin"_s, u"/usr/bin"_s, u"/bin"_s};

void report(const LocalInstallProgressCallback& onProgress, LocalInstallStep step, const QString& message) {
    if (onProgress) onProgress(LocalInstallProgress{step, message});
}

QString textOf(const QByteArray& bytes) { return QString::fromUtf8(bytes); }

QString quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

// A package text that a program would read as one of its own options is refused.
bool isOptionLike(const QString& package) { return package.trimmed().startsWith(QLatin1Char('-')); }

void appendUnique(QStringList& list, const QString& item) {
    if (!list.contains(item)) list.append(item);
}

QCoro::Task<std::optional<QString>> firstWorking(QStringList candidates,
                                                 std::function<bool(const ProcessRunResult&)> accept,
                                                 CancelToken cancel) {
    const auto timeout = LocalMcpRuntime::options().versionProbeTimeout;
    for (const QString& candidate : candidates) {
        if (cancel.isCancelled()) co_return std::nullopt;
        ProcessRunOptions runOptions;
        runOptions.timeout = timeout;
        runOptions.cancel = cancel;
        const QStringList arguments{u"--version"_s};
        const ProcessRunResult run = co_await runProcess(candidate, arguments, runOptions);
        if (!run.succeeded()) continue;
        if (accept(run)) co_return candidate;
    }
    co_return std::nullopt;
}

QString timedOutText(std::chrono::milliseconds limit) {
    return u"timed out after "_s + QString::number(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
           u" s"_s;
}

void writeRecord(const QString& dir, const QString& method, const QString& package, const QString& resolved) {
    package_pin::record(dir, method, package, resolved);
}

} // namespace

LocalMcpRuntimeOptions& LocalMcpRuntime::options() {
    static LocalMcpRuntimeOptions value;
    return value;
}

void LocalMcpRuntime::resetOptions() { options() = LocalMcpRuntimeOptions{}; }

QString LocalMcpRuntime::serverRootDir() {
    const bool hasHome = !qEnvironmentVariable("HOME").isEmpty() || !qEnvironmentVariable("USERPROFILE").isEmpty();
    const QString home = hasHome ? paths::homeDir() : u"."_s;
    return QDir(home).filePath(u".mcp_playground/mcp-local-servers"_s);
}

bool LocalMcpRuntime::isSafeServerId(const QString& id) {
    if (id.isEmpty() || id == u"."_s || id == u".."_s) return false;
    return !id.contains(QLatin1Char('/')) && !id.contains(QChar(0));
}

QString LocalMcpRuntime::serverDir(const QString& id) {
    if (!isSafeServerId(id))
        throw LocalMcpException(u"Invalid server id "_s + quoted(id) + u": it must be a single folder name."_s);
    const QString dir = QDir(serverRootDir()).filePath(id);
    if (!QDir().mkpath(dir)) throw LocalMcpException(u"Cannot create the server folder "_s + dir);
    return dir;
}

QString LocalMcpRuntime::pythonVenvExe(const QString& dir) { return dir + u"/.venv/bin/python"_s; }

QString LocalMcpRuntime::_pipExe(const QString& dir) { return dir + u"/.venv/bin/pip"_s; }

QString LocalMcpRuntime::venvReadyMarker(const QString& dir) { return dir + u"/.venv/.installed"_s; }

QString LocalMcpRuntime::venvPendingMarker(const QString& dir) { return dir + u"/.venv-installing"_s; }

namespace {

// The server folders whose Python environment an install of this process is making.
QSet<QString>& venvsInProgress() {
    static QSet<QString> dirs;
    return dirs;
}

bool touch(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate);
}

} // namespace

QCoro::Task<bool> LocalMcpRuntime::isVenvComplete(QString dir, QString module, CancelToken cancel) {
    const QString python = pythonVenvExe(dir);
    if (!QFileInfo::exists(python)) co_return false;
    if (QFileInfo::exists(venvReadyMarker(dir))) co_return true;
    if (QFileInfo::exists(venvPendingMarker(dir)) || venvsInProgress().contains(dir)) co_return false;
    // Made before installs were marked: complete when what the launch needs is there.
    ProcessRunOptions runOptions;
    runOptions.workingDirectory = dir;
    runOptions.timeout = options().versionProbeTimeout;
    runOptions.cancel = cancel;
    const QStringList arguments =
        module.isEmpty()
            ? QStringList{u"-c"_s, u"pass"_s}
            : QStringList{u"-c"_s,
                          u"import importlib.util, sys; sys.exit(0 if importlib.util.find_spec(sys.argv[1]) "
                          u"else 3)"_s,
                          module};
    const ProcessRunResult run = co_await runProcess(python, arguments, runOptions);
    if (cancel.isCancelled() || !run.succeeded()) co_return false;
    touch(venvReadyMarker(dir)); // a marker that cannot be written only costs the next connect this check
    co_return true;
}

QCoro::Task<bool> LocalMcpRuntime::removeVenv(QString dir) {
    if (venvsInProgress().contains(dir)) co_return false;
    const QString venv = dir + u"/.venv"_s;
    const auto gone = [venv] { return !QFileInfo::exists(venv) && !QFileInfo(venv).isSymLink(); };
    // A step's processes are killed as a group; one that is still going
    // away may write a last file after the first pass.
    for (int attempt = 0; attempt < 3 && !gone(); ++attempt) {
        if (attempt > 0) {
            auto pausing = QCoro::sleepFor(std::chrono::milliseconds(100));
            co_await pausing;
        }
        if (QFileInfo(venv).isSymLink()) {
            QFile::remove(venv); // the link goes, never what it points at
            continue;
        }
        auto removal = QtConcurrent::run([venv] { return QDir(venv).removeRecursively(); });
        co_await removal;
    }
    if (!gone()) co_return false;
    QFile::remove(venvPendingMarker(dir));
    co_return true;
}

QString LocalMcpRuntime::siblingTool(const QString& executable, const QString& tool) {
    if (!QDir::isAbsolutePath(executable)) return tool;
    return QFileInfo(executable).path() + QLatin1Char('/') + tool;
}

QCoro::Task<std::optional<QString>> LocalMcpRuntime::_resolveViaShell(QString name, CancelToken cancel) {
    const LocalMcpRuntimeOptions current = options();
    for (const QString& shell : current.loginShells) {
        if (cancel.isCancelled()) co_return std::nullopt;
        if (!QFileInfo(shell).isExecutable()) continue;
        ProcessRunOptions runOptions;
        runOptions.timeout = current.shellTimeout;
        runOptions.cancel = cancel;
        const QStringList arguments{u"-lc"_s, u"command -v "_s + name};
        const ProcessRunResult run = co_await runProcess(shell, arguments, runOptions);
        if (!run.succeeded()) continue;
        const QString found = textOf(run.standardOutput).trimmed();
        if (!found.isEmpty()) co_return found;
    }
    co_return std::nullopt;
}

QStringList LocalMcpRuntime::_unixCandidates(const QString& name) {
    QStringList result{name};
    for (const QString& entry : qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        appendUnique(result, QDir(entry).filePath(name));
    for (const QString& folder : kExecutableFolders) appendUnique(result, folder + QLatin1Char('/') + name);
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty()) appendUnique(result, QDir(home).filePath(u".local/bin/"_s + name));
    return result;
}

int LocalMcpRuntime::_majorVersion(const QString& versionText) {
    QString text = versionText.trimmed();
    if (text.startsWith(QLatin1Char('v'))) text.remove(0, 1);
    bool ok = false;
    const int major = text.section(QLatin1Char('.'), 0, 0).toInt(&ok);
    return ok ? major : 0;
}

QCoro::Task<std::optional<QString>> LocalMcpRuntime::detectNode(CancelToken cancel) {
    QStringList candidates;
    auto viaShell = co_await _resolveViaShell(u"node"_s, cancel);
    if (viaShell) candidates.append(*viaShell);
    candidates.append(_unixCandidates(u"node"_s));
    const auto recentEnough = [](const ProcessRunResult& run) {
        return _majorVersion(textOf(run.standardOutput)) > 17;
    };
    co_return co_await firstWorking(candidates, recentEnough, cancel);
}

QCoro::Task<std::optional<QString>> LocalMcpRuntime::detectUv(CancelToken cancel) {
    QStringList candidates;
    auto viaShell = co_await _resolveViaShell(u"uvx"_s, cancel);
    if (viaShell) candidates.append(*viaShell);
    candidates.append(_unixCandidates(u"uvx"_s));
    const auto anyAnswer = [](const ProcessRunResult&) { return true; };
    co_return co_await firstWorking(candidates, anyAnswer, cancel);
}

QCoro::Task<std::optional<QString>> LocalMcpRuntime::detectPython(CancelToken cancel) {
    QStringList candidates;
    auto python3ViaShell = co_await _resolveViaShell(u"python3"_s, cancel);
    if (python3ViaShell) candidates.append(*python3ViaShell);
    auto pythonViaShell = co_await _resolveViaShell(u"python"_s, cancel);
    if (pythonViaShell) candidates.append(*pythonViaShell);
    candidates << u"python3"_s << u"python"_s << u"/usr/local/bin/python3"_s << u"/opt/homebrew/bin/python3"_s
               << u"/usr/bin/python3"_s;
    const auto python3 = [](const ProcessRunResult& run) {
        QString text = textOf(run.standardOutput).trimmed();
        if (text.isEmpty()) text = textOf(run.standardError).trimmed();
        return text.toLower().contains(u"python 3"_s);
    };
    co_return co_await firstWorking(candidates, python3, cancel);
}

std::optional<QString> LocalMcpRuntime::findNpxCli(const QString& nodeExecutable) {
    if (!QDir::isAbsolutePath(nodeExecutable)) return std::nullopt;
    const QString dir = QFileInfo(nodeExecutable).path();
    const QStringList places{
        dir + u"/node_modules/npm/bin/npx-cli.js"_s,
        dir + u"/node_modules/npm/bin/npx.js"_s,
        dir + u"/../lib/node_modules/npm/bin/npx-cli.js"_s,
        dir + u"/../lib/node_modules/npm/bin/npx.js"_s,
    };
    for (const QString& place : places)
        if (QFileInfo(place).isFile()) return place;
    return std::nullopt;
}

QProcessEnvironment LocalMcpRuntime::augmentedEnv(const std::optional<EnvVarList>& baseEnv,
                                                  const std::optional<QString>& extraPath) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (baseEnv)
        for (const auto& [key, value] : *baseEnv) env.insert(key, value);
    QStringList path = env.value(u"PATH"_s).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& folder : kPathFolders) appendUnique(path, folder);
    if (extraPath && !extraPath->isEmpty() && !path.contains(*extraPath)) path.prepend(*extraPath);
    env.insert(u"PATH"_s, path.join(QLatin1Char(':')));
    return env;
}

QStringList LocalMcpRuntime::_splitArgs(const QString& text) {
    QStringList result;
    QString current;
    bool inQuotes = false;
    QChar openQuote;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const bool isQuote = c == QLatin1Char('"') || c == QLatin1Char('\'');
        if (isQuote && !(i > 0 && text.at(i - 1) == QLatin1Char('\\'))) {
            if (!inQuotes) {
                inQuotes = true;
                openQuote = c;
            } else if (c == openQuote) {
                inQuotes = false;
            }
            continue; // quote marks never belong to the argument
        }
        if (c == QLatin1Char(' ') && !inQuotes) {
            if (!current.isEmpty()) {
                result.append(current);
                current.clear();
            }
            continue;
        }
        current.append(c);
    }
    if (!current.isEmpty()) result.append(current);
    return result;
}

QStringList LocalMcpRuntime::buildLaunchArgs(const McpServerConfig& config) {
    const QString method = config.localInstallMethod().value_or(QString());
    if (config.customLaunchCommand() && !config.customLaunchCommand()->trimmed().isEmpty()) return {};
    static const QStringList kMethods{u"uvx"_s, u"pip"_s, u"npm"_s, u"npx"_s};
    if (!kMethods.contains(method) && config.localCommand() && config.localCommand()->contains(QLatin1Char(' ')))
        return {};

    const QString url = config.url().trimmed();
    const QStringList raw = url.isEmpty() ? QStringList() : _splitArgs(url);
    static const QRegularExpression kPlaceholder(u"\\{\\{.*?\\}\\}"_s);
    const QString cwd = QDir::currentPath();
    QStringList result;
    for (QString arg : raw) {
        if (config.localEnvVars())
            for (const auto& [key, value] : *config.localEnvVars()) arg.replace(u"{{"_s + key + u"}}"_s, value);
        arg.replace(u"{{allowed_dirs}}"_s, cwd);
        if (arg.trimmed().isEmpty() || kPlaceholder.match(arg).hasMatch()) continue;
        result.append(arg);
    }
    if (result.isEmpty() && packageOf(config).toLower().contains(u"filesystem"_s)) result.append(cwd);
    return result;
}

QString LocalMcpRuntime::packageOf(const McpServerConfig& config) {
    return config.localPackage().value_or(config.name());
}

bool LocalMcpRuntime::_isBareNpmName(const QString& package) { return package_pin::isBareNpmName(package); }

bool LocalMcpRuntime::_isBarePythonName(const QString& package) {
    static const QRegularExpression kName(
        u"\\A[A-Za-z0-9](?:[A-Za-z0-9._-]*[A-Za-z0-9])?(?:\\[[A-Za-z0-9,._ -]*\\])?\\z"_s);
    return kName.match(package.trimmed()).hasMatch();
}

std::optional<QString> LocalMcpRuntime::pinnedPackage(const McpServerConfig& config) {
    const QString package = packageOf(config).trimmed();
    const QString method = config.localInstallMethod().value_or(QString());
    const bool bare = method == u"uvx"_s ? _isBarePythonName(package) : _isBareNpmName(package);
    if (!bare) return package;
    if (!isSafeServerId(config.id())) return std::nullopt;
    const QString dir = QDir(serverRootDir()).filePath(config.id());
    return package_pin::recorded(dir, package);
}

QCoro::Task<std::optional<QString>> LocalMcpRuntime::pinNpmPackage(McpServerConfig config, QString nodeExecutable,
                                                                   CancelToken cancel) {
    const QString package = packageOf(config).trimmed();
    if (!_isBareNpmName(package)) co_return package;
    const QString npm = siblingTool(nodeExecutable, u"npm"_s);
    ProcessRunOptions runOptions;
    runOptions.environment = augmentedEnv(
        std::nullopt, QDir::isAbsolutePath(npm) ? std::optional<QString>(QFileInfo(npm).path()) : std::nullopt);
    runOptions.timeout = options().registryLookupTimeout;
    runOptions.cancel = cancel;
    const QStringList arguments{u"view"_s, package, u"version"_s};
    const ProcessRunResult run = co_await runProcess(npm, arguments, runOptions);
    if (!run.succeeded()) co_return std::nullopt;
    const std::optional<QString> spec = package_pin::npmSpecFromView(package, run.standardOutput);
    if (!spec) co_return std::nullopt;
    const QString pinned = *spec;
    try {
        writeRecord(serverDir(config.id()), config.localInstallMethod().value_or(QString()), package, pinned);
    } catch (const LocalMcpException&) {
        // The version is still used for this launch; it is only not remembered.
    }
    co_return pinned;
}

QCoro::Task<std::optional<QString>> LocalMcpRuntime::install(McpServerConfig config,
                                                             LocalInstallProgressCallback onProgress,
                                                             CancelToken cancel) {
    const QString method = config.localInstallMethod().value_or(QString());
    const QString cancelled = u"Installation cancelled."_s;

    if (method == u"uvx"_s) {
        report(onProgress, LocalInstallStep::detecting, u"Checking for uvx..."_s);
        const std::optional<QString> uv = co_await detectUv(cancel);
        if (cancel.isCancelled()) co_return cancelled;
        if (!uv) co_return u"uvx executable not found. Please install uv and try again."_s;
        report(onProgress, LocalInstallStep::done, u"uvx server marked ready."_s);
        co_return std::nullopt;
    }

    if (method == u"npx"_s || method == u"npm"_s) {
        report(onProgress, LocalInstallStep::detecting, u"Checking for Node.js..."_s);
        const std::optional<QString> node = co_await detectNode(cancel);
        if (cancel.isCancelled()) co_return cancelled;
        if (!node) co_return u"Node.js (version 18+) not found. Please install Node.js and try again."_s;
        const QString package = packageOf(config).trimmed();
        if (isOptionLike(package)) co_return u"Invalid package name "_s + quoted(package) + '.';
        if (!isSafeServerId(config.id()))
            co_return u"Invalid server id "_s + quoted(config.id()) + u": it must be a single folder name."_s;

        if (method == u"npx"_s) {
            if (_isBareNpmName(package)) {
                report(onProgress, LocalInstallStep::installing, u"Resolving the version of "_s + package + u"..."_s);
                const std::optional<QString> pinned = co_await pinNpmPackage(config, *node, cancel);
                if (cancel.isCancelled()) co_return cancelled;
                if (!pinned)
                    co_return u"Could not resolve the version of "_s + package + u". Name a version ("_s + package +
                        u"@x.y.z) or check the connection to the npm registry."_s;
            }
            report(onProgress, LocalInstallStep::done, u"npx server marked ready."_s);
            co_return std::nullopt;
        }

        const QString npm = siblingTool(*node, u"npm"_s);
        report(onProgress, LocalInstallStep::installing, u"npm install -g "_s + package + u"..."_s);
        ProcessRunOptions runOptions;
        runOptions.environment = augmentedEnv(
            std::nullopt, QDir::isAbsolutePath(npm) ? std::optional<QString>(QFileInfo(npm).path()) : std::nullopt);
        runOptions.cancel = cancel;
        runOptions.timeout = options().installTimeout;
        const QStringList arguments{u"install"_s, u"-g"_s, package};
        const ProcessRunResult run = co_await runProcess(npm, arguments, runOptions);
        if (run.cancelled || cancel.isCancelled()) co_return cancelled;
        if (!run.started) co_return u"npm install execution failed: "_s + run.errorText;
        if (run.timedOut) co_return u"npm install failed: "_s + timedOutText(options().installTimeout);
        if (!run.succeeded())
            co_return u"npm install failed with exit code "_s + QString::number(run.exitCode) + u": "_s +
                textOf(run.standardError);
        if (_isBareNpmName(package)) {
            // Remember which version the registry gave us.
            ProcessRunOptions listOptions = runOptions;
            listOptions.timeout = options().registryLookupTimeout;
            const QStringList listArgs{u"ls"_s, u"-g"_s, u"--depth=0"_s, u"--json"_s, package};
            const ProcessRunResult list = co_await runProcess(npm, listArgs, listOptions);
            if (cancel.isCancelled()) co_return cancelled;
            if (auto parsed = json::tryParse(list.standardOutput.toStdString())) {
                const Json* deps = json::find(*parsed, "dependencies");
                const Json* entry = deps && deps->is_object() ? json::find(*deps, package.toStdString()) : nullptr;
                const Json* version = entry && entry->is_object() ? json::find(*entry, "version") : nullptr;
                if (version && version->is_string()) {
                    try {
                        writeRecord(serverDir(config.id()), method, package,
                                    package + QLatin1Char('@') + QString::fromStdString(version->get<std::string>()));
                    } catch (const LocalMcpException&) {
                        // Installed all the same; only the record is missing.
                    }
                }
            }
        }
        report(onProgress, LocalInstallStep::done, u"Package installed successfully."_s);
        co_return std::nullopt;
    }

    // "pip", or no method at all.
    report(onProgress, LocalInstallStep::detecting, u"Checking for Python 3..."_s);
    const std::optional<QString> python = co_await detectPython(cancel);
    if (cancel.isCancelled()) co_return cancelled;
    if (!python) co_return u"Python 3 not found on PATH. Please install Python and try again."_s;
    const QString package = config.localPackage().value_or(QString());
    if (isOptionLike(package)) co_return u"Invalid package name "_s + quoted(package) + '.';
    QString dir;
    try {
        dir = serverDir(config.id());
    } catch (const LocalMcpException& e) {
        co_return e.message();
    }
    if (venvsInProgress().contains(dir)) co_return u"An installation of this server is already running."_s;
    // What an install that did not end left behind is not built upon.
    if (QFileInfo::exists(venvPendingMarker(dir))) {
        const bool cleared = co_await removeVenv(dir);
        if (!cleared) co_return u"The unfinished virtual environment in "_s + dir + u" could not be removed."_s;
    }
    if (cancel.isCancelled()) co_return cancelled;
    venvsInProgress().insert(dir);
    struct InProgress {
        QString dir;
        ~InProgress() { venvsInProgress().remove(dir); }
    } inProgress{dir};
    QFile::remove(venvReadyMarker(dir));
    if (!touch(venvPendingMarker(dir)))
        co_return u"Cannot write in the server folder "_s + dir; // an install it could not mark would count as done
    // A step cut midway leaves an environment that looks whole; it goes.
    const auto dropCut = [dir]() -> QCoro::Task<void> {
        venvsInProgress().remove(dir);
        co_await removeVenv(dir);
    };
    report(onProgress, LocalInstallStep::installing, u"Creating virtual environment..."_s);
    ProcessRunOptions inFolder;
    inFolder.workingDirectory = dir;
    inFolder.cancel = cancel;
    inFolder.timeout = options().installTimeout;
    const QStringList venvArgs{u"-m"_s, u"venv"_s, u".venv"_s};
    const ProcessRunResult venv = co_await runProcess(*python, venvArgs, inFolder);
    if (venv.cancelled || cancel.isCancelled()) {
        co_await dropCut();
        co_return cancelled;
    }
    if (!venv.started) co_return u"Python venv creation execution failed: "_s + venv.errorText;
    if (venv.timedOut) {
        co_await dropCut();
        co_return u"Python venv creation failed: "_s + timedOutText(options().installTimeout);
    }
    if (!venv.succeeded()) co_return u"Python venv creation failed: "_s + textOf(venv.standardError);

    report(onProgress, LocalInstallStep::installing, u"pip install "_s + package + u"..."_s);
    const QString trimmed = package.trimmed().toLower();
    const bool requirements = trimmed.endsWith(u".txt"_s) || package.contains(u"/requirements"_s);
    const QStringList pipArgs =
        requirements ? QStringList{u"install"_s, u"-r"_s, package} : QStringList{u"install"_s, package};
    const ProcessRunResult pip = co_await runProcess(_pipExe(dir), pipArgs, inFolder);
    if (pip.cancelled || cancel.isCancelled()) {
        co_await dropCut();
        co_return cancelled;
    }
    if (!pip.started) co_return u"pip install execution failed: "_s + pip.errorText;
    if (pip.timedOut) {
        co_await dropCut();
        co_return u"pip install failed: "_s + timedOutText(options().installTimeout);
    }
    if (!pip.succeeded()) co_return u"pip install failed: "_s + textOf(pip.standardError);
    if (!requirements && _isBarePythonName(package)) {
        const QString name = package.trimmed().section(QLatin1Char('['), 0, 0);
        const QStringList showArgs{u"show"_s, name};
        ProcessRunOptions showOptions = inFolder;
        showOptions.timeout = options().registryLookupTimeout;
        const ProcessRunResult show = co_await runProcess(_pipExe(dir), showArgs, showOptions);
        if (cancel.isCancelled()) {
            co_await dropCut();
            co_return cancelled;
        }
        for (const QString& line : textOf(show.standardOutput).split(QLatin1Char('\n'))) {
            if (line.startsWith(u"Version:"_s)) {
                writeRecord(dir, method, package.trimmed(), name + u"=="_s + line.mid(8).trimmed());
                break;
            }
        }
    }
    // Written last: only now does the environment count as installed.
    if (!touch(venvReadyMarker(dir))) co_return u"Cannot write in the server folder "_s + dir;
    QFile::remove(venvPendingMarker(dir));
    report(onProgress, LocalInstallStep::done, u"Virtual environment ready."_s);
    co_return std::nullopt;
}

QCoro::Task<bool> LocalMcpRuntime::uninstall(McpServerConfig config) {
    if (!isSafeServerId(config.id())) co_return false;
    const QString root = serverRootDir();
    const QString dir = QDir(root).filePath(config.id());
    const QFileInfo info(dir);
    if (info.isSymLink()) {
        // The link goes, never what it points at.
        QFile::remove(dir);
        co_return true;
    }
    if (!info.isDir()) co_return true;
    // A root that is itself reached through a link still holds the folder.
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    const QString canonicalDir = info.canonicalFilePath();
    if (canonicalRoot.isEmpty() || !canonicalDir.startsWith(canonicalRoot + QLatin1Char('/'))) co_return false;
    // The future is made outside the co_await expression: g++ 12 destroys a
    // lambda temporary of such an expression twice.
    auto removal = QtConcurrent::run([canonicalDir] { QDir(canonicalDir).removeRecursively(); });
    co_await removal;
    co_return true;
}

} // namespace mcp_core
