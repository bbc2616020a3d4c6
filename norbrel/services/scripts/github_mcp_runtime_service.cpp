/*
 * Finds Node.js, uv and Python on the machine and runs them as child processes to install, pin and
 * remove MCP servers. install picks a path by install type; that path detects its tool, runs steps
 * through runStep, and stepError turns a bad result into text that fail reports and returns. An
 * empty optional means success, a filled one holds the error. The npm and npx paths write a fixed
 * package version into the server's folder, which pinnedNpxPackage reads back. Time limits and the
 * login shell come from _options, shared by the one instance.
 */
#include "norbrel/services/scripts/github_mcp_runtime_service.h"

#include "mcp_core/mcp/package_pin.h"
#include "mcp_core/utils/http_client.h"
#include "mcp_core/utils/paths.h"
#include "norbrel/config/service_endpoints.h"
#include "norbrel/models/py_tool_definition.h"
#include "norbrel/services/scripts/github_mcp_library_service.h"
#include "norbrel/utils/app_logger.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>

using namespace Qt::Literals::StringLiterals;
using mcp_core::ProcessRunOptions;
using mcp_core::ProcessRunResult;

namespace norbrel {

GhMcpRuntimeError::GhMcpRuntimeError(const QString& message)
    : mcp_core::NamedError("GhMcpRuntimeError", message.toStdString()) {}

// The name handed to the base is "FileSystemException", which differs from the class's own name,
// so a search for either text finds only half of the uses.
FileSystemError::FileSystemError(const QString& message)
    : mcp_core::NamedError("FileSystemException", message.toStdString()) {}

namespace {

const QString kTag = u"[GhMcpRuntime] "_s;
const QString kGithubWebHost = u"github.com"_s;

// An empty callback is allowed: the message is then dropped, so callers need not test onProgress
// first.
void report(const GhMcpInstallProgressCallback& onProgress, const QString& message) {
    if (onProgress) onProgress(GhMcpInstallProgress{message});
}

// Reports the failure as the last progress text and hands it back.
std::optional<QString> fail(const GhMcpInstallProgressCallback& onProgress, const QString& error) {
    report(onProgress, error);
    return error;
}

// Bytes that are not valid UTF-8 become replacement characters instead of failing. _sanitizeOutput
// drops those later, as they lie outside printable ASCII.
QString textOf(const QByteArray& bytes) { return QString::fromUtf8(bytes); }

QString quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

// Whole seconds are printed without a fraction: 60000 ms gives "60", while 1500 ms takes the
// second return and gives "1.5".
QString secondsText(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) return QString::number(limit.count() / 1000);
    return QString::number(static_cast<double>(limit.count()) / 1000.0);
}

std::optional<QString> refusedPackage(const QString& package) {
    return GithubMcpRuntimeService::_refusedPackage(package);
}

// A bare name such as "node" names no folder, so there is nothing to add to the path.
// "/opt/homebrew/bin/node" gives "/opt/homebrew/bin"; a symbolic link is not followed, so the
// folder is the one that holds the link.
std::optional<QString> folderOf(const QString& executable) {
    if (!QDir::isAbsolutePath(executable)) return std::nullopt;
    return QFileInfo(executable).path();
}

// Only the two exact names match, in upper or lower case. A subdomain such as a gist host is not
// accepted, because its paths do not follow the owner/repository/blob layout the callers rely on.
bool isGithubWebHost(const QString& host) {
    const QString lower = host.toLower();
    return lower == kGithubWebHost || lower == u"www."_s + kGithubWebHost;
}

// The path of a URL split at "/", as written (still encoded); an empty path has none.
QStringList pathSegments(const QUrl& url) {
    // The encoded form is split so that a "%2F" inside a segment stays one segment. A trailing
    // slash counts: "/o/r/" gives three pieces, the last one empty, which matters to the size
    // checks in the callers.
    QString path = url.path(QUrl::FullyEncoded);
    if (path.startsWith(QLatin1Char('/'))) path.remove(0, 1);
    if (path.isEmpty()) return {};
    return path.split(QLatin1Char('/'));
}

// The raw-file host as scheme, host and port; the address is under it when all three match.
bool isUnderRawHost(const QUrl& address) {
    // Scheme and host are compared in lower case. port(-1) returns -1 when no port is written, so
    // two addresses without a port match, while one that spells out 443 does not match one that
    // leaves it out.
    const QUrl raw(ServiceEndpoints::githubRaw());
    return raw.isValid() && address.scheme().toLower() == raw.scheme().toLower() &&
           address.host().toLower() == raw.host().toLower() && address.port(-1) == raw.port(-1);
}

// The segments come from pathSegments and are still percent-encoded, so they are joined as they
// are. Encoding them again would turn "%20" into "%2520".
QString rawAddress(const QStringList& segments) {
    return ServiceEndpoints::githubRaw() + QLatin1Char('/') + segments.join(QLatin1Char('/'));
}

QString listText(const QStringList& items) { return QLatin1Char('[') + items.join(u", "_s) + QLatin1Char(']'); }

} // namespace

// ---------------------------------------------------------------------------
// Instance and texts

std::optional<QString> GithubMcpRuntimeService::_refusedPackage(const QString& package) {
    // The package name ends up as an argument of npm, npx, uv or pip, and these read a leading "-"
    // as an option instead of a package. Trimming comes first, so " --global" is refused like
    // "--global". An empty optional means the name may be used.
    const QString trimmed = package.trimmed();
    if (!trimmed.startsWith(QLatin1Char('-'))) return std::nullopt;
    return u"Invalid package name "_s + quoted(trimmed) + u": it must not begin with \"-\"."_s;
}

GithubMcpRuntimeService& GithubMcpRuntimeService::instance() {
    static GithubMcpRuntimeService service;
    return service;
}

// Only the options go back to their defaults. The object itself is kept, so references obtained
// from instance() remain valid.
void GithubMcpRuntimeService::resetInstance() { instance()._options = GithubMcpRuntimeOptions{}; }

QString GithubMcpRuntimeService::nodeMissingForInstall() {
    return u"Node.js 18 or newer not found on PATH.\nInstall Node.js from "_s + ServiceEndpoints::nodeDownload() +
           u" and restart the app."_s;
}

QString GithubMcpRuntimeService::uvMissingForInstall() {
    return u"uv not found on PATH.\nInstall uv from "_s + ServiceEndpoints::uvInstallGuide() +
           u" and restart the app."_s;
}

QString GithubMcpRuntimeService::pythonMissingForInstall() {
    return u"Python 3 not found on PATH.\nInstall Python from "_s + ServiceEndpoints::pythonDownload() +
           u" and make sure it is in PATH."_s;
}

QString GithubMcpRuntimeService::nodeMissingForLaunch() {
    return u"Node.js 18+ not found. Install Node.js and restart the app."_s;
}

QString GithubMcpRuntimeService::uvxMissingForLaunch() { return u"uvx not found. Install uv and restart the app."_s; }

// ---------------------------------------------------------------------------
// Folders and environment

QString GithubMcpRuntimeService::serverRoot() {
    // Every call makes sure the folder exists; mkpath also succeeds when it is already there. Code
    // that only wants to read or delete a server's folder builds the path itself, so that asking
    // does not create it.
    const QString root = QDir(mcp_core::paths::applicationSupportDir()).filePath(u"mcp-ghservers"_s);
    if (!QDir().mkpath(root)) throw FileSystemError(u"Cannot create directory, path = '"_s + root + u"'"_s);
    return root;
}

QString GithubMcpRuntimeService::serverDir(const QString& id) {
    // The id becomes a path component, so it is checked before any path is built from it. An id
    // with separators or ".." could otherwise lead outside the server root, and the pip branch of
    // uninstall deletes the returned folder recursively.
    if (!PyToolDefinition::isSafeFolderName(id))
        throw FileSystemError(u"Invalid server id "_s + quoted(id) + u": it must be one plain folder name"_s);
    const QString dir = QDir(serverRoot()).filePath(id);
    if (!QDir().mkpath(dir)) throw FileSystemError(u"Cannot create directory, path = '"_s + dir + u"'"_s);
    return dir;
}

// This must agree with _installPip, which creates the environment as ".venv" with the server
// folder as working directory. Changing the name in one place only would leave pip and the
// Playwright step without their interpreter.
QString GithubMcpRuntimeService::venvPython(const QString& dir) { return dir + u"/.venv/bin/python"_s; }

QString GithubMcpRuntimeService::venvPip(const QString& dir) { return dir + u"/.venv/bin/pip"_s; }

// Node.js puts npm and npx beside node, so the tool is taken from the folder of the detected
// executable and belongs to the same installation. "/usr/local/bin/node" with "npm" gives
// "/usr/local/bin/npm". For a bare name the tool name is returned bare too, and is then looked up
// on the path.
QString GithubMcpRuntimeService::siblingTool(const QString& executable, const QString& tool) {
    if (!QDir::isAbsolutePath(executable)) return tool;
    return QFileInfo(executable).path() + QLatin1Char('/') + tool;
}

QProcessEnvironment GithubMcpRuntimeService::augmentedEnvironment(const std::optional<EnvVarList>& base,
                                                                  const std::optional<QString>& extraFolder) {
    // Starts from the application's environment, and entries of base replace variables of the same
    // name. HOME and PATH are read only afterwards, so a base that sets them also decides the
    // folders added below.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (base)
        for (const auto& [key, value] : *base) env.insert(key, value);
    QString home = env.value(u"HOME"_s);
    if (home.isEmpty()) home = env.value(u"USERPROFILE"_s);

    // Empty entries are skipped because an empty PATH entry means the current directory, which
    // here would be the child's working directory.
    QStringList entries = env.value(u"PATH"_s).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    QStringList additions;
    if (!home.isEmpty()) additions << home + u"/.local/bin"_s;
    additions << u"/opt/homebrew/bin"_s << u"/usr/local/bin"_s << u"/usr/bin"_s << u"/bin"_s << u"/usr/sbin"_s
              << u"/sbin"_s;
    // The usual folders go to the end and only when absent, so what the user's own PATH finds
    // first still wins. An application started from the desktop often has a short PATH, and this
    // is where the missing folders come in.
    for (const QString& folder : additions)
        if (!entries.contains(folder)) entries.append(folder);
    // The tool's own folder goes to the front so that a script such as npm finds the node beside
    // it. A folder that is already listed keeps its place: with "/a:/b" and "/b" the order stays
    // "/a:/b", with "/c" it becomes "/c:/a:/b", each followed by the usual folders.
    if (extraFolder && !extraFolder->isEmpty() && !entries.contains(*extraFolder)) entries.prepend(*extraFolder);
    env.insert(u"PATH"_s, entries.join(QLatin1Char(':')));
    return env;
}

// ---------------------------------------------------------------------------
// Detection

struct GithubMcpRuntimeService::Probe {
    QString label; // "detectNode"
    QString candidate;
    ProcessRunResult run;
};

// Asks a login shell where the command is, because such a shell reads the user's profile and so
// knows folders that the application's own PATH may lack. The name goes unquoted into the shell
// command, so it must be a plain word; the detect methods pass fixed literals. Every failure, an
// unset shell included, gives an empty optional, and detection goes on with the usual locations.
QCoro::Task<std::optional<QString>> GithubMcpRuntimeService::_loginShellLookup(QString name,
                                                                               mcp_core::CancelToken cancel) {
    const QString shell = _options.loginShell;
    if (shell.isEmpty()) co_return std::nullopt;
    ProcessRunOptions runOptions;
    runOptions.timeout = _options.loginShellTimeout;
    runOptions.killGrace = _options.killGrace;
    runOptions.cancel = std::move(cancel);
    const QStringList arguments{u"-lc"_s, u"command -v "_s + name};
    const ProcessRunResult run = co_await mcp_core::runProcess(shell, arguments, runOptions);
    if (!run.succeeded()) co_return std::nullopt;
    const QString found = textOf(run.standardOutput).trimmed();
    if (found.isEmpty()) co_return std::nullopt;
    co_return found;
}

// Order is priority here, since _detect stops at the first candidate that is accepted: the bare
// name, then the folders of PATH in their order, then fixed system folders, then folders below
// HOME. Duplicates are left out, because each entry can cost a process start and up to a full
// probe timeout.
QStringList GithubMcpRuntimeService::_usualLocations(const QString& name) {
    QStringList result;
    auto add = [&result](const QString& item) {
        if (!result.contains(item)) result.append(item);
    };
    add(name);
    for (const QString& entry : qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        add(QDir(entry).filePath(name));
    for (const QString& folder : {u"/usr/local/bin/"_s, u"/opt/homebrew/bin/"_s, u"/usr/bin/"_s, u"/bin/"_s})
        add(folder + name);
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty()) {
        add(QDir(home).filePath(u".local/bin/"_s + name));
        add(QDir(home).filePath(u".cargo/bin/"_s + name));
    }
    return result;
}

// Probes the candidates one after another with "--version" and returns the first that accept
// approves. A cancelled search returns the same empty optional as a search without result, so a
// caller that must tell them apart has to look at its token. The parameters are taken by value
// because the coroutine goes on after suspending, when a caller's temporaries may be gone.
QCoro::Task<std::optional<QString>> GithubMcpRuntimeService::_detect(QString label, QStringList candidates,
                                                                     std::function<bool(const Probe&)> accept,
                                                                     mcp_core::CancelToken cancel) {
    log.info(kTag + label + u": trying candidates = "_s + listText(candidates));
    for (const QString& candidate : candidates) {
        if (cancel.isCancelled()) co_return std::nullopt;
        ProcessRunOptions runOptions;
        runOptions.timeout = _options.versionProbeTimeout;
        runOptions.killGrace = _options.killGrace;
        runOptions.cancel = cancel;
        const QStringList arguments{u"--version"_s};
        ProcessRunResult run = co_await mcp_core::runProcess(candidate, arguments, runOptions);
        const Probe probe{label, candidate, std::move(run)};
        // accept is called only for a process that started and ended within the limit, so it can
        // judge exit code and output without looking at these two cases. One broken or hanging
        // candidate costs its timeout, then the next is tried.
        if (!probe.run.started || probe.run.timedOut) {
            const QString error = probe.run.timedOut
                                      ? u"timed out after "_s + secondsText(_options.versionProbeTimeout) + u" s"_s
                                      : probe.run.errorText;
            log.info(kTag + label + u": "_s + candidate + u" failed with error: "_s + error);
            continue;
        }
        if (accept(probe)) co_return candidate;
    }
    co_return std::nullopt;
}

namespace {

// A process that crashed may still carry exit code 0. It is turned into -1 here, so that a crash
// does not pass as a clean exit; any other code is handed on unchanged.
int exitCodeOf(const ProcessRunResult& run) { return run.crashed && run.exitCode == 0 ? -1 : run.exitCode; }

// Non-zero exit: logged and skipped, as every tool's probe does.
bool exitedCleanly(const QString& label, const QString& candidate, const ProcessRunResult& run) {
    if (exitCodeOf(run) == 0) return true;
    log.info(kTag + label + u": "_s + candidate + u" exited with "_s + QString::number(exitCodeOf(run)) + u": "_s +
             textOf(run.standardError).trimmed());
    return false;
}

// The first piece of "v20.11.1" as a decimal number; 0 when it is none.
int majorVersion(QString version) {
    if (version.startsWith(QLatin1Char('v'))) version.remove(0, 1);
    bool ok = false;
    // The piece must be a number as a whole: "18.19.0" gives 18, but "18-custom" does not convert
    // and gives 0, which detectNode then rejects as too old.
    const int major = version.split(QLatin1Char('.')).value(0).toInt(&ok, 10);
    return ok ? major : 0;
}

} // namespace

// The answer of the login shell goes first and the usual locations follow, without repeating it. A
// Node.js older than 18 does not end the search: with version 16 first and 20 in a later folder,
// the later one is returned.
QCoro::Task<std::optional<QString>> GithubMcpRuntimeService::detectNode(mcp_core::CancelToken cancel) {
    QStringList candidates;
    const QString nodeName = u"node"_s;
    const std::optional<QString> found = co_await _loginShellLookup(nodeName, cancel);
    if (found) candidates << *found;
    for (const QString& c : _usualLocations(nodeName))
        if (!candidates.contains(c)) candidates << c;
    const QString label = u"detectNode"_s;
    const std::function<bool(const Probe&)> accept = [](const Probe& p) {
        if (!exitedCleanly(p.label, p.candidate, p.run)) return false;
        const QString version = textOf(p.run.standardOutput).trimmed();
        if (majorVersion(version) >= 18) {
            log.info(kTag + u"Detected Node.js: "_s + p.candidate + u" → "_s + version);
            return true;
        }
        log.info(kTag + u"detectNode: "_s + p.candidate + u" is version "_s + version + u" (< 18)"_s);
        return false;
    };
    co_return co_await _detect(label, candidates, accept, cancel);
}

// Looks for uvx, the launcher, while detectUvTool looks for uv, which installs and uninstalls. The
// two are separate executables, so finding one does not replace the check for the other.
QCoro::Task<std::optional<QString>> GithubMcpRuntimeService::detectUv(mcp_core::CancelToken cancel) {
    QStringList candidates;
    const QString uvxName = u"uvx"_s;
    const std::optional<QString> found = co_await _loginShellLookup(uvxName, cancel);
    if (found) candidates << *found;
    for (const QString& c : _usualLocations(uvxName))
        if (!candidates.contains(c)) candidates << c;
    const QString label = u"detectUv"_s;
    const std::function<bool(const Probe&)> accept = [](const Probe& p) {
        if (!exitedCleanly(p.label, p.candidate, p.run)) return false;
        log.info(kTag + u"Detected uvx: "_s + p.candidate + u" → "_s + textOf(p.run.standardOutput).trimmed());
        return true;
    };
    co_return co_await _detect(label, candidates, accept, cancel);
}

// Any version of uv that exits with 0 is accepted; the version text only goes to the log. The path
// returned is the one that _installUvx and uninstall run with "tool install" and "tool uninstall".
QCoro::Task<std::optional<QString>> GithubMcpRuntimeService::detectUvTool() {
    QStringList candidates;
    const QString uvName = u"uv"_s;
    auto found = co_await _loginShellLookup(uvName);
    if (found) candidates << *found;
    for (const QString& c : _usualLocations(uvName))
        if (!candidates.contains(c)) candidates << c;
    const QString label = u"detectUvTool"_s;
    const std::function<bool(const Probe&)> accept = [](const Probe& p) {
        if (!exitedCleanly(p.label, p.candidate, p.run)) return false;
        log.info(kTag + u"Detected uv: "_s + p.candidate + u" → "_s + textOf(p.run.standardOutput).trimmed());
        return true;
    };
    co_return co_await _detect(label, candidates, accept);
}

// Both names are looked up, python3 ahead of python, since on some systems only one of them exists
// or python is still version 2. The list is written out here and is not freed of duplicates, so
// the same file may be probed twice before the search ends.
QCoro::Task<std::optional<QString>> GithubMcpRuntimeService::detectPython() {
    QStringList candidates;
    const QString pythonThreeName = u"python3"_s;
    auto foundThree = co_await _loginShellLookup(pythonThreeName);
    if (foundThree) candidates << *foundThree;
    const QString pythonName = u"python"_s;
    auto found = co_await _loginShellLookup(pythonName);
    if (found) candidates << *found;
    candidates << u"python3"_s << u"python"_s << u"/usr/local/bin/python3"_s << u"/usr/local/bin/python"_s
               << u"/opt/homebrew/bin/python3"_s << u"/opt/homebrew/bin/python"_s << u"/usr/bin/python3"_s
               << u"/usr/local/opt/python@3.14/libexec/bin/python"_s
               << u"/Library/Frameworks/Python.framework/Versions/Current/bin/python3"_s;
    const QString label = u"detectPython"_s;
    const std::function<bool(const Probe&)> accept = [](const Probe& p) {
        QString version = textOf(p.run.standardOutput).trimmed();
        // Python 2 prints its version on standard error, newer versions print it on standard
        // output. Reading both lets the log name what was found: "Python 2.7.18" is seen here and
        // then rejected because it lacks "python 3".
        if (version.isEmpty()) version = textOf(p.run.standardError).trimmed();
        const int exitCode = exitCodeOf(p.run);
        if (exitCode == 0 && version.toLower().contains(u"python 3"_s)) {
            log.info(kTag + u"Detected Python: "_s + p.candidate + u" → "_s + version);
            return true;
        }
        log.info(kTag + u"detectPython: "_s + p.candidate + u" failed check (exit="_s + QString::number(exitCode) +
                 u", version="_s + version + u")"_s);
        return false;
    };
    co_return co_await _detect(label, candidates, accept);
}

// ---------------------------------------------------------------------------
// Children of installation and removal

namespace {

// The two beginnings of an error text: failed for a child that ran and ended badly or too late,
// threw for one that could not be started at all.
struct Step {
    QString failed; // "npm install failed:" (a line break and the output follow)
    QString threw;  // "npm install threw: " (the error follows)
};

// One child of a step: no shell, standard input closed, its own group, ended
// at `limit`. Callers build it as a named local before awaiting runStep.
struct StepCall {
    QString program;
    QStringList arguments;
    std::optional<QProcessEnvironment> environment; // absent: the application's
    QString workingDirectory;
    std::chrono::milliseconds limit;
    std::chrono::milliseconds grace;
    mcp_core::CancelToken cancel; // ends the group as the limit does
};

// A step of a tool found on this machine: it runs with the application's
// environment and the tool's own folder on the path.
StepCall toolStep(const QString& program, QStringList arguments, QString workingDirectory,
                  std::chrono::milliseconds limit, std::chrono::milliseconds grace, mcp_core::CancelToken cancel = {}) {
    // folderOf gives no folder for a bare program name; the path then gets only the usual folders
    // added.
    return StepCall{program,
                    std::move(arguments),
                    GithubMcpRuntimeService::augmentedEnvironment(std::nullopt, folderOf(program)),
                    std::move(workingDirectory),
                    limit,
                    grace,
                    std::move(cancel)};
}

// Takes the call by value, so a caller can hand over a copy and keep its own for a second run, as
// _installNpm does for its retry. The outcome, a failed start or a timeout included, comes back in
// the result, where stepError reads it.
QCoro::Task<ProcessRunResult> runStep(StepCall call) {
    ProcessRunOptions runOptions;
    runOptions.environment = std::move(call.environment);
    runOptions.workingDirectory = std::move(call.workingDirectory);
    runOptions.timeout = call.limit;
    runOptions.killGrace = call.grace;
    runOptions.cancel = std::move(call.cancel);
    co_return co_await mcp_core::runProcess(std::move(call.program), std::move(call.arguments), std::move(runOptions));
}

// The step's error text; none when it succeeded.
std::optional<QString> stepError(const ProcessRunResult& run, const Step& step, std::chrono::milliseconds limit,
                                 bool outputWhenNoError = false) {
    // The order of the checks decides the text. Cancellation comes first, so a child ended on
    // request is reported as cancelled and not as a failure of the tool. Exit code and output are
    // looked at only once the child is known to have started and to have ended in time.
    if (run.cancelled) return QString::fromLatin1(GithubMcpRuntimeService::kInstallCancelled);
    if (!run.started) return step.threw + run.errorText;
    if (run.timedOut) return step.failed + u" timed out after "_s + secondsText(limit) + u" s"_s;
    if (run.succeeded()) return std::nullopt;
    QString detail = GithubMcpRuntimeService::_sanitizeOutput(textOf(run.standardError));
    // Some tools write their errors to standard output. With outputWhenNoError set, that text is
    // used when standard error is empty after cleaning; without it the message would end after its
    // heading.
    if (detail.isEmpty() && outputWhenNoError)
        detail = GithubMcpRuntimeService::_sanitizeOutput(textOf(run.standardOutput));
    return step.failed + QLatin1Char('\n') + detail;
}

// How an uninstall step ended, for the log; the removal goes on either way.
void logUninstall(const QString& label, const QString& package, const ProcessRunResult& run,
                  std::chrono::milliseconds limit) {
    // There is no case for cancellation, since uninstall starts its children without a token.
    if (!run.started) log.info(kTag + label + u" threw: "_s + run.errorText);
    else if (run.timedOut) log.info(kTag + label + u" failed: timed out after "_s + secondsText(limit) + u" s"_s);
    else if (run.succeeded()) log.info(kTag + label + u" done: "_s + package);
    else log.info(kTag + label + u" failed: "_s + GithubMcpRuntimeService::_sanitizeOutput(textOf(run.standardError)));
}

// Writes the version every launch of the server runs; the error text when
// the record cannot be written.
std::optional<QString> recordPin(const GithubMcpRuntimeService::Definition& definition, const QString& package,
                                 const QString& spec) {
    try {
        const QString dir = GithubMcpRuntimeService::serverDir(definition.id());
        // A false result is thrown as FileSystemError, so that it leaves through the same catch as
        // a failure of serverDir. Callers then see one kind of failure, a text, and handle it like
        // the error of a child process.
        if (!mcp_core::package_pin::record(dir, definition.installType(), package, spec))
            throw FileSystemError(u"Cannot write the package record in '"_s + dir + u"'"_s);
    } catch (const FileSystemError& e) {
        return mcp_core::errorText(e);
    }
    return std::nullopt;
}

} // namespace

// ---------------------------------------------------------------------------
// Installation

QCoro::Task<std::optional<QString>> GithubMcpRuntimeService::install(Definition definition,
                                                                     GhMcpInstallProgressCallback onProgress,
                                                                     mcp_core::CancelToken cancel) {
    // The type is copied before the definition is moved into the chosen installer, and the log
    // line has to read the definition before that as well. The comparison is exact, so "NPM" or an
    // empty type ends in the unknown-type error at the bottom.
    const QString type = definition.installType();
    log.info(kTag + u"Installing "_s + definition.packageName() + u" via "_s + type);
    if (cancel.isCancelled()) co_return fail(onProgress, QString::fromLatin1(kInstallCancelled));
    if (type == u"uvx"_s) co_return co_await _installUvx(std::move(definition), std::move(onProgress), cancel);
    if (type == u"pip"_s) co_return co_await _installPip(std::move(definition), std::move(onProgress), cancel);
    if (type == u"npm"_s) co_return co_await _installNpm(std::move(definition), std::move(onProgress), cancel);
    if (type == u"npx"_s || type == u"nodejs"_s)
        co_return co_await _installNpx(std::move(definition), std::move(onProgress), cancel);
    co_return fail(onProgress, u"Unknown installType: "_s + type);
}

QCoro::Task<std::optional<QString>> GithubMcpRuntimeService::_installNpx(Definition definition,
                                                                         GhMcpInstallProgressCallback onProgress,
                                                                         mcp_core::CancelToken cancel) {
    // No package is downloaded here: the work is finding Node.js and fixing the version. An error
    // from _findNodeAndPin has already been reported there, so it is returned as it is; passing it
    // through fail again would show it twice.
    const PinnedNode pinned = co_await _findNodeAndPin(definition, onProgress, cancel);
    if (pinned.error) co_return pinned.error;
    log.info(kTag + u"npx/nodejs package pinned: "_s + pinned.spec);

    report(onProgress, definition.displayName() + u" ready — package is fetched on first launch via npx."_s);
    log.info(kTag + u"npx/nodejs server marked ready: "_s + definition.packageName());
    co_return std::nullopt;
}

// The first half shared by the npm and npx installations. When error is empty, node and spec are
// filled, and callers read them on that condition. The package name is checked first, before any
// process is started on its behalf.
QCoro::Task<GithubMcpRuntimeService::PinnedNode> GithubMcpRuntimeService::_findNodeAndPin(
    Definition definition, GhMcpInstallProgressCallback onProgress, mcp_core::CancelToken cancel) {
    if (auto refused = refusedPackage(definition.packageName())) co_return PinnedNode{fail(onProgress, *refused)};
    report(onProgress, u"Checking for Node.js 18+..."_s);
    const std::optional<QString> node = co_await detectNode();
    if (!node) co_return PinnedNode{fail(onProgress, nodeMissingForInstall())};
    // Detection runs here without the token, so a cancel that came meanwhile is noticed at this
    // point, before the registry is asked and a version recorded.
    if (cancel.isCancelled()) co_return PinnedNode{fail(onProgress, QString::fromLatin1(kInstallCancelled))};
    const NpxPin pin = co_await _pinNpxPackage(definition, *node, cancel);
    if (pin.error) co_return PinnedNode{fail(onProgress, *pin.error)};
    co_return PinnedNode{std::nullopt, *node, *pin.spec};
}

// Returns either a spec or an error, never both. A package that is not a bare name, for example
// one that already names its version, is its own spec and needs no lookup. Nothing is written
// here, so the caller can drop the answer without leaving a trace on disk.
QCoro::Task<GithubMcpRuntimeService::NpxPin> GithubMcpRuntimeService::_lookUpNpxPin(QString package, QString node,
                                                                                    mcp_core::CancelToken cancel) {
    // What npx would fetch is fixed now, once: a bare name becomes the
    // version the registry names today, and launch runs exactly that.
    if (!mcp_core::package_pin::isBareNpmName(package)) co_return NpxPin{package, std::nullopt};
    const QString npm = siblingTool(node, u"npm"_s);
    const Step step{u"npm view failed:"_s, u"npm view threw: "_s};
    StepCall call = toolStep(npm, {u"view"_s, package, u"version"_s}, {}, _options.registryLookupTimeout,
                             _options.killGrace, std::move(cancel));
    const ProcessRunResult run = co_await runStep(std::move(call));
    if (auto error = stepError(run, step, _options.registryLookupTimeout)) co_return NpxPin{std::nullopt, error};
    const std::optional<QString> pinned = mcp_core::package_pin::npmSpecFromView(package, run.standardOutput);
    // npm can exit with 0 and still print no usable version, so success of the child alone is not
    // enough to fill the spec.
    if (!pinned) co_return NpxPin{std::nullopt, step.failed + u"\nno version of "_s + package + u" was named"_s};
    co_return NpxPin{pinned, std::nullopt};
}

QCoro::Task<GithubMcpRuntimeService::NpxPin> GithubMcpRuntimeService::_pinNpxPackage(Definition definition,
                                                                                     QString node,
                                                                                     mcp_core::CancelToken cancel) {
    // The record is kept under the trimmed name, and pinnedNpxPackage trims in the same way when
    // it reads. Both have to stay alike, or a recorded version would not be found again.
    const QString package = definition.packageName().trimmed();
    NpxPin pin = co_await _lookUpNpxPin(package, node, cancel);
    if (pin.error) co_return pin;
    if (auto error = recordPin(definition, package, *pin.spec)) co_return NpxPin{std::nullopt, error};
    co_return pin;
}

QCoro::Task<GithubMcpRuntimeService::NpxPin> GithubMcpRuntimeService::_pinInstalledNpmPackage(
    Definition definition, QString node, mcp_core::CancelToken cancel) {
    // A server installed before versions were recorded runs the version npm put in place then,
    // which is the one that was reviewed; the registry's newest only when npm knows of none.
    const QString package = definition.packageName().trimmed();
    if (!mcp_core::package_pin::isBareNpmName(package)) co_return co_await _pinNpxPackage(definition, node, cancel);
    // The registry is asked beside npm's listing, not after it: each is a start of
    // Node.js and npm (half a second or more), and the registry's answer is the
    // one taken whenever the listing names no version. The listing still decides.
    const QString npm = siblingTool(node, u"npm"_s);
    StepCall call = toolStep(npm, {u"ls"_s, u"-g"_s, u"--depth=0"_s, u"--json"_s, package}, {},
                             _options.registryLookupTimeout, _options.killGrace, cancel);
    // A QCoro task starts running when it is called, not when it is awaited. Both children are
    // therefore under way before the first co_await below, and the total wait is about that of the
    // slower one, not the sum of both.
    auto listing = runStep(std::move(call));
    // The registry lookup has its own token, so it can be stopped once the listing has decided
    // without cancelling the caller's. The forwarding keeps the other direction working: a cancel
    // by the caller reaches both children.
    mcp_core::CancelToken registryCancel;
    const auto forwarded = cancel.onCancel([registryCancel]() mutable { registryCancel.cancel(); });
    auto asking = _lookUpNpxPin(package, node, registryCancel);
    const ProcessRunResult run = co_await listing;
    std::optional<QString> spec;
    // The exit code of npm ls is not consulted, as npm also exits with an error when the package
    // is absent. What counts is the version in the JSON:
    // {"dependencies":{"pkg":{"version":"1.2.3"}}} hands "1.2.3" to npmSpecFromView. If any level
    // is missing or the version is no string, spec stays empty and the registry's answer is used.
    if (!run.cancelled) {
        try {
            const mcp_core::Json listed = mcp_core::json::parse(QString::fromUtf8(run.standardOutput));
            const mcp_core::Json* dependencies = mcp_core::json::find(listed, "dependencies");
            const std::string name = package.toStdString();
            const mcp_core::Json* entry = dependencies ? mcp_core::json::find(*dependencies, name) : nullptr;
            const mcp_core::Json* version = entry ? mcp_core::json::find(*entry, "version") : nullptr;
            if (version && version->is_string())
                spec = mcp_core::package_pin::npmSpecFromView(package,
                                                              QByteArray::fromStdString(version->get<std::string>()));
        } catch (const std::exception&) {
            spec.reset(); // not the listing npm writes: the registry's answer
        }
    }
    if (run.cancelled || spec) {
        // The registry's answer is not wanted; its npm is ended before this returns.
        registryCancel.cancel();
        co_await asking;
        // A cancelled listing leaves spec empty, so this return has to come before the line that
        // reads *spec. It also keeps a cancelled call from writing a record.
        if (run.cancelled) co_return NpxPin{std::nullopt, QString::fromLatin1(kInstallCancelled)};
        if (auto error = recordPin(definition, package, *spec)) co_return NpxPin{std::nullopt, error};
        co_return NpxPin{spec, std::nullopt};
    }
    // Reached when the listing named no version. The lookup has been running all along, so often
    // little of the wait is left; its error, if there is one, is the final result.
    NpxPin asked = co_await asking;
    if (asked.error) co_return asked;
    if (auto error = recordPin(definition, package, *asked.spec)) co_return NpxPin{std::nullopt, error};
    co_return asked;
}

QCoro::Task<std::optional<QString>> GithubMcpRuntimeService::_installNpm(Definition definition,
                                                                         GhMcpInstallProgressCallback onProgress,
                                                                         mcp_core::CancelToken cancel) {
    // The version installed now is the one every launch runs (launch: npx -y <package>@<version>).
    const PinnedNode pinned = co_await _findNodeAndPin(definition, onProgress, cancel);
    if (pinned.error) co_return pinned.error;
    log.info(kTag + u"npm package pinned: "_s + pinned.spec);

    report(onProgress, u"Installing "_s + definition.packageName() + u" globally via npm..."_s);
    const QString npm = siblingTool(pinned.node, u"npm"_s);
    StepCall call =
        toolStep(npm, {u"install"_s, u"-g"_s, pinned.spec}, {}, _options.installTimeout, _options.killGrace, cancel);
    // A copy of call is passed, because the retry below adds one argument to the original. Moving
    // it here would leave nothing to run the second time.
    ProcessRunResult run = co_await runStep(call);
    // A command of another package (or one left behind by hand) already takes
    // the bin name: npm refuses with EEXIST, and overwriting it is what the
    // user asked for by installing this server. Retried once.
    const bool conflict = run.started && !run.cancelled && !run.timedOut && run.exitCode != 0 &&
                          (run.standardError.contains("EEXIST") || run.standardOutput.contains("EEXIST"));
    if (conflict) {
        report(onProgress, u"\u26A0 File conflict (EEXIST). Retrying with --force\u2026"_s);
        call.arguments.append(u"--force"_s);
        run = co_await runStep(std::move(call));
    }
    // Judges whichever run came last: the retry if there was one, otherwise the first. A second
    // conflict is thus reported as an ordinary failure and not tried again.
    if (auto error = stepError(run, {u"npm install failed:"_s, u"npm install threw: "_s}, _options.installTimeout))
        co_return fail(onProgress, *error);

    report(onProgress, definition.displayName() + u" installed successfully."_s);
    log.info(kTag + u"npm install done: "_s + definition.packageName());
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> GithubMcpRuntimeService::_installUvx(Definition definition,
                                                                         GhMcpInstallProgressCallback onProgress,
                                                                         mcp_core::CancelToken cancel) {
    if (auto refused = refusedPackage(definition.packageName())) co_return fail(onProgress, *refused);
    report(onProgress, u"Checking for uv/uvx..."_s);
    const std::optional<QString> uv = co_await detectUvTool();
    if (!uv) co_return fail(onProgress, uvMissingForInstall());

    const QString package = definition.packageName();
    report(onProgress, u"Installing "_s + package + u" via uv tool..."_s);
    QStringList arguments{u"tool"_s, u"install"_s, u"--force"_s, package};
    // For this package uv is told to resolve the mcp library below 1.3.0 in the tool's
    // environment. The arguments go to the program without a shell, so the "<" is plain text and
    // needs no quoting.
    if (package.contains(u"mcp-server-fetch"_s)) arguments << u"--with"_s << u"mcp<1.3.0"_s;
    StepCall call = toolStep(*uv, arguments, {}, _options.installTimeout, _options.killGrace, cancel);
    const ProcessRunResult run = co_await runStep(std::move(call));
    if (run.started && !run.timedOut && !run.succeeded()) {
        const QString cleaned = _sanitizeOutput(textOf(run.standardError));
        // These two phrases from uv mean that the package installs no command, so trying again
        // would not help. They are looked for before stepError, which would only pass on uv's own
        // output and not tell the user what to do instead.
        if (cleaned.contains(u"does not provide any executables"_s) ||
            cleaned.contains(u"Failed to install entrypoints"_s))
            co_return fail(onProgress,
                           u"Cannot install "_s + quoted(package) +
                               u" via uvx: this package does not provide a Python executable. It is likely a native "
                               u"binary (e.g. Rust) that must be installed manually from its GitHub releases page."_s);
    }
    if (auto error = stepError(run, {u"uvx install failed:"_s, u"uv tool install threw: "_s}, _options.installTimeout))
        co_return fail(onProgress, *error);

    report(onProgress, definition.displayName() + u" installed successfully."_s);
    log.info(kTag + u"uvx install done: "_s + package);
    co_return std::nullopt;
}

// The steps build on one another: the server folder holds the virtual environment, pip is the one
// inside it, and the Playwright step uses the same environment. A failure ends the method at that
// step and leaves the folder as it is; uninstall removes it whole.
QCoro::Task<std::optional<QString>> GithubMcpRuntimeService::_installPip(Definition definition,
                                                                         GhMcpInstallProgressCallback onProgress,
                                                                         mcp_core::CancelToken cancel) {
    if (auto refused = refusedPackage(definition.packageName())) co_return fail(onProgress, *refused);
    report(onProgress, u"Checking for Python 3..."_s);
    const std::optional<QString> python = co_await detectPython();
    if (!python) co_return fail(onProgress, pythonMissingForInstall());

    QString dir;
    try {
        // serverDir throws for an unusable id or a folder that cannot be created. It is turned
        // into a returned text here, so the caller gets it the same way as a failed step.
        dir = serverDir(definition.id());
    } catch (const FileSystemError& e) {
        co_return fail(onProgress, mcp_core::errorText(e));
    }
    report(onProgress, u"Creating virtual environment..."_s);
    StepCall venvCall =
        toolStep(*python, {u"-m"_s, u"venv"_s, u".venv"_s}, dir, _options.venvTimeout, _options.killGrace, cancel);
    const ProcessRunResult venv = co_await runStep(std::move(venvCall));
    if (auto error = stepError(venv, {u"venv creation failed:"_s, u"venv creation threw: "_s}, _options.venvTimeout))
        co_return fail(onProgress, *error);

    // Converted before anything else looks at it, because the address of a blob page delivers
    // HTML, which pip cannot read as a requirements file. An ordinary package name comes back
    // unchanged apart from trimming.
    const QString spec = _normalizeGithubBlobToRaw(definition.packageName());
    const bool isReq = _looksLikeRequirementsSpec(spec);
    report(onProgress, isReq ? u"Installing dependencies from requirements file via pip..."_s
                             : u"Installing "_s + spec + u" via pip..."_s);
    const QString pip = venvPip(dir);
    const QStringList pipArgs = isReq ? QStringList{u"install"_s, u"-r"_s, spec} : QStringList{u"install"_s, spec};
    StepCall call = toolStep(pip, pipArgs, dir, _options.installTimeout, _options.killGrace, cancel);
    const ProcessRunResult run = co_await runStep(std::move(call));
    if (auto error = stepError(run, {u"pip install failed:"_s, u"pip install threw: "_s}, _options.installTimeout))
        co_return fail(onProgress, *error);

    // A requirements file installs only libraries, so the server has no program yet. The script is
    // fetched from the same repository, and without it the installation counts as failed although
    // pip succeeded.
    if (isReq) {
        const std::optional<QString> script = co_await _ensureRequirementsSourceScript(dir, spec);
        if (!script)
            co_return fail(
                onProgress,
                u"Installed requirements, but could not fetch a runnable Python script from the repository."_s);
        report(onProgress, u"Installing Playwright Chromium browsers..."_s);
        // The script download does not take the caller's token, so a cancel during it is caught
        // here, before the browser download begins.
        if (cancel.isCancelled()) co_return fail(onProgress, QString::fromLatin1(kInstallCancelled));
        auto error = co_await _installPlaywrightBrowsers(dir, cancel);
        if (error) co_return fail(onProgress, u"Installed requirements, but browser setup failed:\n"_s + *error);
    }

    report(onProgress, definition.displayName() + u" installed successfully."_s);
    log.info(kTag + u"pip install done: "_s + definition.packageName());
    co_return std::nullopt;
}

// Returns the error without reporting it; _installPip puts its own heading in front and reports
// the whole. The environment is left absent, so the child runs with the application's, and the
// interpreter is given by its full path.
QCoro::Task<std::optional<QString>> GithubMcpRuntimeService::_installPlaywrightBrowsers(QString dir,
                                                                                        mcp_core::CancelToken cancel) {
    const QString python = venvPython(dir);
    if (!QFileInfo::exists(python)) co_return u"Python virtual environment is missing at "_s + python;
    StepCall call{python,
                  {u"-m"_s, u"playwright"_s, u"install"_s, u"chromium"_s},
                  std::nullopt,
                  dir,
                  _options.playwrightTimeout,
                  _options.killGrace,
                  cancel};
    const ProcessRunResult run = co_await runStep(std::move(call));
    co_return stepError(run, {u"playwright browser install failed:"_s, u"playwright browser install threw: "_s},
                        _options.playwrightTimeout, true);
}

QCoro::Task<std::optional<QString>> GithubMcpRuntimeService::installSmithery(QString qualifiedName,
                                                                             std::optional<QString> smitheryKey,
                                                                             GhMcpInstallProgressCallback onProgress,
                                                                             mcp_core::CancelToken cancel) {
    // The name is the last argument for npx, so a leading "-" would be taken as an option of the
    // Smithery command. It is refused before the search for Node.js begins.
    if (auto refused = refusedPackage(qualifiedName)) co_return fail(onProgress, *refused);
    if (cancel.isCancelled()) co_return fail(onProgress, QString::fromLatin1(kInstallCancelled));
    report(onProgress, u"Checking for Node.js 18+..."_s);
    const std::optional<QString> node = co_await detectNode();
    if (!node) co_return fail(onProgress, nodeMissingForInstall());

    report(onProgress, u"Running npx @smithery/cli mcp add "_s + qualifiedName + u"..."_s);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The key travels in the child's environment and not in its arguments, which appear in process
    // lists. When it is absent or empty the variable is not touched, so a value already in the
    // application's environment remains in force.
    if (smitheryKey && !smitheryKey->isEmpty()) env.insert(u"SMITHERY_API_KEY"_s, *smitheryKey);
    // "-y" answers npx's question whether to fetch the package. Standard input is closed, so
    // nobody could answer it.
    const QStringList arguments{u"-y"_s, QString::fromLatin1(kSmitheryCliPackage), u"mcp"_s, u"add"_s, qualifiedName};
    StepCall call{siblingTool(*node, u"npx"_s), arguments,          env,   {},
                  _options.installTimeout,      _options.killGrace, cancel};
    const ProcessRunResult run = co_await runStep(std::move(call));
    if (auto error =
            stepError(run, {u"Smithery install failed:"_s, u"Smithery install threw: "_s}, _options.installTimeout))
        co_return fail(onProgress, *error);

    report(onProgress, quoted(qualifiedName) + u" installed successfully via Smithery CLI."_s);
    log.info(kTag + u"Smithery install done: "_s + qualifiedName);
    co_return std::nullopt;
}

// Only reads. The path is put together by hand instead of through serverDir, which would create
// the folder and throw for a bad id; here a bad id simply has no record. The result is also empty
// when no version was recorded for this package.
std::optional<QString> GithubMcpRuntimeService::pinnedNpxPackage(const Definition& definition) {
    if (!PyToolDefinition::isSafeFolderName(definition.id())) return std::nullopt;
    const QString dir =
        QDir(QDir(mcp_core::paths::applicationSupportDir()).filePath(u"mcp-ghservers"_s)).filePath(definition.id());
    return mcp_core::package_pin::recorded(dir, definition.packageName().trimmed());
}

// ---------------------------------------------------------------------------
// Removal

QCoro::Task<void> GithubMcpRuntimeService::uninstall(Definition definition) {
    // The part specific to the type comes first and the library entry is removed last. For npm and
    // uvx a failed or refused uninstall is only logged and the entry still goes. For pip a folder
    // that cannot be deleted throws, so the entry stays and the removal can be tried again. An
    // unknown type loses just its entry.
    const QString type = definition.installType();
    const QString package = definition.packageName();
    const std::optional<QString> refused = refusedPackage(package);

    if (type == u"pip"_s) {
        // serverDir creates the folder when it is missing, so deleting also succeeds for a server
        // whose folder was already gone. For an unusable id it throws, and nothing is removed.
        const QString dir = serverDir(definition.id());
        if (!QDir(dir).removeRecursively())
            throw FileSystemError(u"Cannot delete directory, path = '"_s + dir + u"'"_s);
        log.info(kTag + u"Deleted pip venv directory: "_s + dir);
    } else if (type == u"npm"_s && refused) {
        log.info(kTag + u"npm uninstall failed: "_s + *refused);
    } else if (type == u"npm"_s) {
        const std::optional<QString> node = co_await detectNode();
        // Without a suitable Node.js the bare name npm is tried instead of giving up. If that
        // cannot be started either, logUninstall notes it and the removal goes on.
        const QString npm = node ? siblingTool(*node, u"npm"_s) : u"npm"_s;
        StepCall call =
            toolStep(npm, {u"uninstall"_s, u"-g"_s, package}, {}, _options.installTimeout, _options.killGrace);
        const ProcessRunResult run = co_await runStep(std::move(call));
        logUninstall(u"npm uninstall"_s, package, run, _options.installTimeout);
        // The recorded version goes with the server, as for npx.
        if (PyToolDefinition::isSafeFolderName(definition.id())) {
            const QString dir = QDir(QDir(mcp_core::paths::applicationSupportDir()).filePath(u"mcp-ghservers"_s))
                                    .filePath(definition.id());
            if (QFileInfo::exists(dir)) QDir(dir).removeRecursively();
        }
    } else if (type == u"uvx"_s && refused) {
        log.info(kTag + u"uv tool uninstall failed: "_s + *refused);
    } else if (type == u"uvx"_s) {
        const std::optional<QString> uv = co_await detectUvTool();
        // Without uv no uninstall is tried, and the server still leaves the library at the end.
        if (uv) {
            StepCall call =
                toolStep(*uv, {u"tool"_s, u"uninstall"_s, package}, {}, _options.installTimeout, _options.killGrace);
            const ProcessRunResult run = co_await runStep(std::move(call));
            logUninstall(u"uv tool uninstall"_s, package, run, _options.installTimeout);
        }
    } else if ((type == u"npx"_s || type == u"nodejs"_s) && PyToolDefinition::isSafeFolderName(definition.id())) {
        // The version recorded at preparation goes with the server, so a
        // later installation resolves anew.
        const QString dir =
            QDir(QDir(mcp_core::paths::applicationSupportDir()).filePath(u"mcp-ghservers"_s)).filePath(definition.id());
        if (QFileInfo::exists(dir)) QDir(dir).removeRecursively();
    }

    co_await GithubMcpLibraryService::instance().remove(definition.id());
    log.info(kTag + u"Uninstalled: "_s + package);
}

// ---------------------------------------------------------------------------
// Requirements-only repositories

bool GithubMcpRuntimeService::_looksLikeRequirementsSpec(const QString& text) {
    // Compared in lower case. "Requirements.txt" matches by its ending and a path with
    // "/requirements/base.in" by the second test. A package called "requirements-parser" matches
    // neither, as it has no slash before the word, and is installed by name.
    const QString t = text.trimmed().toLower();
    if (t.isEmpty()) return false;
    return t.endsWith(u".txt"_s) || t.contains(u"/requirements"_s);
}

// "/o/r/blob/main/requirements.txt" on the web host splits into five segments; dropping "blob"
// gives "o/r/main/requirements.txt" under the raw host. Query and fragment are lost, because only
// the path is carried over. Everything else, a plain package name without a host included, is
// returned trimmed.
QString GithubMcpRuntimeService::_normalizeGithubBlobToRaw(const QString& text) {
    const QString trimmed = text.trimmed();
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || !isGithubWebHost(url.host())) return trimmed;
    const QStringList s = pathSegments(url);
    // Five segments are the least that name a file: owner, repository, "blob", a ref and one path
    // piece.
    if (s.size() < 5 || s[2] != u"blob"_s) return trimmed;
    return rawAddress(QStringList{s[0], s[1]} + s.mid(3));
}

// Gives the raw address of the repository at one ref, the folder in which the script is looked
// for. "/o/r/main/sub/requirements.txt" on the raw host gives "o/r/main"; on the web host the ref
// is the fourth segment, after "blob". Any other address has no root, so no script is fetched from
// other hosts.
std::optional<QString> GithubMcpRuntimeService::_requirementsToRepoRoot(const QString& address) {
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    const QStringList s = pathSegments(url);
    if (isUnderRawHost(url) && s.size() >= 3) return rawAddress(s.mid(0, 3));
    if (url.scheme() == u"https"_s && isGithubWebHost(url.host()) && s.size() >= 5 && s[2] == u"blob"_s)
        return rawAddress({s[0], s[1], s[3]});
    return std::nullopt;
}

// The name comes from the second segment, the repository: "mcp-server-web-search-py" loses its
// prefix and then its ending, "web-search" becomes "web_search", and the result is
// "web_search.py". A name of which nothing is left, such as "mcp-server-", gives none.
std::optional<QString> GithubMcpRuntimeService::_inferPipScriptName(const QString& address) {
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    const QStringList s = pathSegments(url);
    if (s.isEmpty()) return std::nullopt;
    QString base = s.size() == 1 ? QString() : QUrl::fromPercentEncoding(s[1].toUtf8());
    if (base.startsWith(u"mcp-server-"_s)) base.remove(0, 11);
    if (base.endsWith(u"-py"_s)) base.chop(3);
    static const QRegularExpression kOther(u"[^A-Za-z0-9_]+"_s);
    // After this only ASCII letters, digits and "_" remain. Separators and dots that
    // percent-decoding may have brought in are gone too, so the file made from the name stays
    // inside the server folder.
    base.replace(kOther, u"_"_s);
    while (base.startsWith(QLatin1Char('_'))) base.remove(0, 1);
    while (base.endsWith(QLatin1Char('_'))) base.chop(1);
    if (base.isEmpty()) return std::nullopt;
    return base + u".py"_s;
}

// Every reason for not having a script gives an empty optional, and _installPip turns that into
// one message. The address must be in the form _normalizeGithubBlobToRaw produces or a blob
// address, as the root is derived from it.
QCoro::Task<std::optional<QString>> GithubMcpRuntimeService::_ensureRequirementsSourceScript(
    QString dir, QString requirementsAddress) {
    const QUrl url(requirementsAddress.trimmed(), QUrl::StrictMode);
    if (!url.isValid()) co_return std::nullopt;
    const std::optional<QString> root = _requirementsToRepoRoot(requirementsAddress);
    if (!root) co_return std::nullopt;
    const std::optional<QString> name = _inferPipScriptName(requirementsAddress);
    if (!name) co_return std::nullopt;

    const QString target = QDir(dir).filePath(*name);
    // An existing file is used as it is, without asking the network. A repeated installation thus
    // keeps the script, with any changes made to it, and a newer one is fetched only after the
    // file is gone.
    if (QFileInfo::exists(target)) co_return target;

    // Only what the repository holds is fetched, once, and only a small text.
    QByteArray body;
    try {
        mcp_core::HttpClient client;
        mcp_core::HttpRequest request = mcp_core::HttpRequest::get(QUrl(*root + QLatin1Char('/') + *name));
        request.withHeader("accept", "text/plain,*/*");
        // One limit for the whole download, the body included.
        mcp_core::CancelToken cancel;
        // The timer and the token live inside the try block, so leaving it by any way also stops
        // the timer.
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, [cancel]() mutable { cancel.cancel(); });
        deadline.start(_options.scriptFetchTimeout);
        const mcp_core::StreamOptions streamOptions;
        mcp_core::HttpStream stream = co_await client.openStream(std::move(request), streamOptions, cancel);
        if (stream.status() != 200) co_return std::nullopt;
        while (true) {
            auto piece = co_await stream.next();
            if (!piece) break;
            body += *piece;
            // Checked after each piece, so memory use stays within the limit plus one piece
            // however long the answer is. A body of exactly scriptMaxBytes is still accepted.
            if (body.size() > _options.scriptMaxBytes) {
                stream.abort();
                log.info(kTag + u"Source script is larger than "_s + QString::number(_options.scriptMaxBytes) +
                         u" bytes: "_s + *root + QLatin1Char('/') + *name);
                co_return std::nullopt;
            }
        }
    } catch (const std::exception& e) {
        log.info(kTag + u"Source script fetch failed: "_s + mcp_core::errorText(e));
        co_return std::nullopt;
    }
    // Stateless makes a body that ends in the middle of a character an error, instead of keeping
    // the rest for a next call that does not come.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The type has to be QString: decode returns an object that converts only when it is assigned
    // to a string. With auto, hasError would be asked before any byte was decoded. The text serves
    // only for the checks; the file gets the original bytes.
    const QString text = decoder.decode(body);
    if (decoder.hasError() || text.trimmed().isEmpty()) co_return std::nullopt;
    // QSaveFile writes to a temporary file and puts it in place on commit, which also returns
    // false after a failed write. A partly written script under the final name would be taken as
    // complete by the exists check at the next installation.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly)) co_return std::nullopt;
    file.write(body);
    if (!file.commit()) co_return std::nullopt;
    co_return target;
}

// ---------------------------------------------------------------------------
// Output cleaning

QString GithubMcpRuntimeService::_sanitizeOutput(const QString& text) {
    // The replacements must run before the filter, which drops everything outside printable ASCII
    // except tab and line breaks. "5 × 3 → 15" becomes "5 x 3 -> 15"; in the other order the
    // symbols would vanish.
    QString out = text;
    out.replace(u"×"_s, u"x"_s)
        .replace(u"→"_s, u"->"_s)
        .replace(u"←"_s, u"<-"_s)
        .replace(u"—"_s, u"--"_s)
        .replace(u"–"_s, u"-"_s)
        .replace(u"•"_s, u"*"_s)
        .replace(u"…"_s, u"..."_s);
    QString kept;
    kept.reserve(out.size());
    for (const QChar c : out) {
        const char16_t u = c.unicode();
        if (u == u'\t' || u == u'\n' || u == u'\r' || (u >= 0x20 && u <= 0x7E)) kept.append(c);
    }
    // Runs after the filter, because a line made only of dropped symbols is empty by then and
    // joins its neighbours: "a\n\n\n\nb" becomes "a\n\nb". Text with nothing readable ends up
    // empty after trimming, which is what stepError tests before it turns to standard output.
    static const QRegularExpression kManyLineFeeds(u"\n{3,}"_s);
    kept.replace(kManyLineFeeds, u"\n\n"_s);
    return kept.trimmed();
}

} // namespace norbrel
