/*
 * Offers shell, file and script tools on a remote host over one SSH connection, and runs library
 * scripts either there or on this machine. initialize settles the endpoint fields first;
 * executeTool then reads a call's arguments and hands them to a private coroutine. Those that need
 * the host get the connection from _connect, which opens it on first use and keeps it until
 * dispose. The temporary-script runners raise exceptions, and their callers turn these into result
 * maps with an "error" key. The editor's remote test runs use a server object of their own.
 */
#include "norbrel/mcp/servers/ssh_mcp_server.h"

#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/lenient_read.h"
#include "mcp_core/utils/paths.h"
#include "norbrel/config/source_folders.h"
#include "norbrel/mcp/servers/shell_tool_support.h"
#include "norbrel/models/py_tool_definition.h"
#include "norbrel/platform/ssh_connection.h"
#include "norbrel/platform/ssh_credentials.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel/services/storage/script_library_service.h"
#include "norbrel/utils/app_logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <sys/stat.h>
#include <stdexcept>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;
namespace json = mcp_core::json;
using mcp_core::Json;
using namespace shell_schema;
using namespace std::chrono_literals;

namespace {

// The editor's test runs get this fixed limit; a library script brings its own, clamped in
// _runScript.
constexpr int kTestRunSeconds = 60;
// chmod, mkdir, rmdir and the temporary-folder lines are short; they get this.
constexpr int kShortCommandSeconds = 30;

// Both prefixes are put into the mktemp command without quoting, so they must stay free of blanks
// and shell characters. The last component of the script prefix is also the stem prefix that
// _matchLibraryScript skips, so the two change together.
const QString kRemoteScriptPrefix = u"/tmp/.norbrel_script_"_s;
const QString kRemoteTestPrefix = u"/tmp/.norbrel_test_"_s;

QString trim(const QString& s) { return mcp_core::trimWhitespace(s); }
QString failureText(const std::exception& e) { return mcp_core::errorText(e); }

Json commandResult(const QString& command, const SshCommandResult& r) {
    // A command that ended without an exit status counts as -1 and therefore as not successful.
    const int exitCode = r.exitStatus.value_or(-1);
    return Json{{"command", json::text(command)},
                {"exitCode", exitCode},
                {"stdout", json::text(r.standardOutput)},
                {"stderr", json::text(r.standardError)},
                {"success", exitCode == 0}};
}

// The script file's name inside its run folder: the id when it is one plain
// path component, else "script".
QString scriptFileName(const QString& id, bool dropDashes) {
    if (!PyToolDefinition::isSafeFolderName(id)) return u"script.sh"_s;
    QString stem = id;
    // With dropDashes the id "3f2a-91bc" gives "3f2a91bc.sh". An id made of dashes alone leaves
    // nothing, and the next line falls back to "script.sh".
    if (dropDashes) stem.remove(u'-');
    return (stem.isEmpty() ? u"script"_s : stem) + u".sh"_s;
}

// Runs `content` on the host as a script in a fresh folder made by mktemp
// under `prefix`; the command line that runs it removes the folder whatever
// the script's exit. Raises "Script timed out after <N>s" at the limit.
// A cancel through `watch` ends the command as the limit does and raises
// "Script cancelled". Either way nothing the script started outlives it on
// the host, nor does its folder.
QCoro::Task<SshCommandResult> runRemoteTempScript(std::shared_ptr<SshConnection> connection, QString prefix,
                                                  QString fileName, QString content, QStringList words,
                                                  int timeoutSeconds, SshCommandWatch watch = {}) {
    // mktemp picks an unused name and creates the folder in one step, so two runs at the same
    // moment do not share one. The eight X characters are what it replaces.
    auto making = connection->execute(u"mktemp -d "_s + prefix + u"XXXXXXXX"_s,
                                      std::chrono::seconds(kShortCommandSeconds), SshShell::posix);
    const SshCommandResult made = co_await std::move(making);
    const QString folder = trim(made.standardOutput);
    // The folder name ends up in an "rm -rf" line, so the host's answer is checked before it is
    // used. It must be one line that begins with the prefix and has no further "/" after it:
    // "/tmp/.norbrel_test_ab12CD34" passes, while a login banner before the path or
    // "/tmp/.norbrel_test_a/../x" is refused.
    const bool plausible = made.exitStatus == 0 && folder.startsWith(prefix) && !folder.contains(u'\n') &&
                           !folder.mid(prefix.size()).contains(u'/');
    if (!plausible)
        throw std::runtime_error(
            ("could not create a temporary folder on the host: " + trim(made.standardError + made.standardOutput))
                .toStdString());
    const QString removeFolder = u"rm -rf "_s + SshMcpServer::_shellEscape(folder);
    const QString file = folder + u'/' + fileName;

    // C++ does not allow co_await inside a catch handler. The exception is therefore kept here,
    // the clean-up is awaited outside the handler, and the exception is raised again afterwards.
    std::exception_ptr failure;
    try {
        // Mode 0700 leaves the script to its owner, because its text may hold data that other
        // accounts on the host should not read.
        auto writing = connection->writeFile(file, content.toUtf8(), SshConnection::WriteMode::exclusive, 0700);
        co_await std::move(writing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        auto cleaning = connection->execute(removeFolder, std::chrono::seconds(kShortCommandSeconds), SshShell::posix);
        // A failed clean-up is swallowed so that the caller gets the reason the write failed and
        // not a follow-up error.
        try {
            co_await std::move(cleaning);
        } catch (...) {}
        std::rethrow_exception(failure);
    }

    // The line is the program's own and runs under sh whatever the login
    // shell, so the script's status, not the clean-up's, is the line's, and
    // a script that cannot start fails with sh's message.
    const QString escaped = SshMcpServer::_shellEscape(file);
    // For the words "15" and "a b" the line becomes: chmod +x 'F' && 'F' '15' 'a b'; status=$?; rm
    // -rf 'D'; exit $status, with F the file and D its folder. When chmod fails, "&&" skips the
    // script and status holds chmod's code.
    QString line = u"chmod +x "_s + escaped + u" && "_s + escaped;
    for (const QString& word : words) line += u' ' + SshMcpServer::_shellEscape(word);
    line += u"; status=$?; "_s + removeFolder + u"; exit $status"_s;

    // The handlers just record what happened, since the clean-up below has to be awaited outside
    // them. At most one of timedOut, cancelled and failure is set.
    bool timedOut = false;
    bool cancelled = false;
    SshCommandResult result;
    try {
        auto running = connection->execute(line, std::chrono::seconds(timeoutSeconds), watch, SshShell::posix);
        result = co_await std::move(running);
    } catch (const SshCommandTimeout&) {
        timedOut = true;
    } catch (const SshCommandCancelled&) {
        cancelled = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (timedOut || cancelled || failure) {
        // The line was cut off or never ran, so its own clean-up did not run
        // either (a cut-off line is ended with all it started).
        auto cleaning = connection->execute(removeFolder, std::chrono::seconds(kShortCommandSeconds), SshShell::posix);
        // The original outcome matters more than a failed removal, so whatever the clean-up raises
        // is dropped before that outcome is reported.
        try {
            co_await std::move(cleaning);
        } catch (...) {}
        // Other errors go on unchanged; a cancel and a timeout are turned into plain messages that
        // the callers show as they are.
        if (failure) std::rethrow_exception(failure);
        if (cancelled) throw std::runtime_error("Script cancelled");
        throw std::runtime_error("Script timed out after " + std::to_string(timeoutSeconds) + "s");
    }
    co_return result;
}

// Runs `content` with bash on this machine, in a fresh folder of the
// temporary directory named `folderPrefix`...; the folder goes afterwards.
struct LocalScriptOutcome {
    std::optional<int> chmodFailure; // chmod's exit code when it failed
    QString chmodError;
    // Filled only when chmodFailure is empty; otherwise it keeps its defaults and says nothing
    // about the script.
    LocalRunResult run;
};

// A failed chmod comes back as data, while set-up errors, a cancel and a timeout are raised.
// Callers must therefore catch exceptions and also look at chmodFailure before they read run.
QCoro::Task<LocalScriptOutcome> runLocalTempScript(QString folderPrefix, QString fileName, QString content,
                                                   QStringList words, int timeoutSeconds, ScriptRunHooks hooks = {}) {
    // The folder object lives in the coroutine frame, so the folder stays in place across the
    // awaits below until the coroutine is done.
    QTemporaryDir dir(QDir(mcp_core::paths::temporaryDir()).filePath(folderPrefix + u"XXXXXX"_s));
    if (!dir.isValid()) throw std::runtime_error(dir.errorString().toStdString());
    const QString path = dir.filePath(fileName);
    QFile file(path);
    // NewOnly refuses a file that already exists. The explicit flush brings a late write error,
    // such as a full disk, to light here instead of letting bash run a cut-off script.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(content.toUtf8()) < 0 || !file.flush())
        throw std::runtime_error(file.errorString().toStdString());
    file.close();

    LocalScriptOutcome outcome;
    // This step is given neither the cancel token nor the output hook, so a cancel takes effect at
    // the script run that follows.
    auto chmodding = runLocalProgram(u"chmod"_s, {u"+x"_s, path}, std::chrono::seconds(kShortCommandSeconds));
    const LocalRunResult chmod = co_await std::move(chmodding);
    if (chmod.timedOut || chmod.exitCode != 0) {
        // After a timeout the exit code is still -1, so chmodFailure holds a value in that case
        // too.
        outcome.chmodFailure = chmod.exitCode;
        outcome.chmodError = chmod.standardError;
        co_return outcome;
    }
    std::function<void(bool, const QByteArray&)> onOutput;
    if (hooks.onOutput) {
        // The relay is shared because std::function needs a copyable callable; each copy of the
        // callback then feeds the same relay. Without a hook onOutput stays empty, which
        // runLocalProgram accepts.
        auto relay = std::make_shared<ScriptOutputRelay>(hooks, SshConnection::outputCapBytes);
        onOutput = [relay](bool isStderr, const QByteArray& bytes) {
            relay->bytes(isStderr ? ScriptRunHooks::Stream::standardError : ScriptRunHooks::Stream::standardOutput,
                         bytes);
        };
    }
    // Each word travels as an argument of its own and is not parsed again by a shell, so a word "a
    // b" arrives in the script as one positional parameter. The path comes first, which makes
    // words[0] the script's $1.
    auto running = runLocalProgram(u"/bin/bash"_s, QStringList{path} + words, std::chrono::seconds(timeoutSeconds),
                                   hooks.cancel, onOutput);
    outcome.run = co_await std::move(running);
    // On either outcome the partial output in run is given up, and the caller gets the message
    // alone.
    if (outcome.run.cancelled) throw std::runtime_error("Script cancelled");
    if (outcome.run.timedOut)
        throw std::runtime_error("Script timed out after " + std::to_string(timeoutSeconds) + "s");
    co_return outcome;
    // `dir` removes the folder and the script with it on every way out.
}

QString remoteOrLocalTimeout(int seconds) { return u"Command timed out after "_s + QString::number(seconds) + u"s"_s; }

} // namespace

SshMcpServer::SshMcpServer() = default;
SshMcpServer::~SshMcpServer() = default;

QString SshMcpServer::type() const { return u"ssh"_s; }
QString SshMcpServer::displayName() const { return u"SSH / SFTP"_s; }
QString SshMcpServer::iconName() const { return u"terminal"_s; }
QString SshMcpServer::description() const {
    return u"Connect to a remote Linux/Unix server via SSH. Browse directories, read and upload files, execute "
           "commands, and manage reusable shell scripts."_s;
}

// An empty text or port 0 stands for "not given", which lets initialize fill in the global
// settings. "sensitive" is added afterwards because property() sets just the type and the
// description.
Json SshMcpServer::initParamSchema() const {
    Json schema = Json::object();
    schema["host"] = property("string", u"SSH hostname or IP address. Leave empty to use global SSH settings."_s);
    schema["port"] = property("integer", u"SSH port (default 22). Leave 0 to use global SSH settings."_s);
    schema["username"] = property("string", u"SSH username. Leave empty to use global SSH settings."_s);
    schema["password"] = property("string", u"SSH password. Leave empty to use global SSH settings."_s);
    schema["password"]["sensitive"] = true;
    schema["privateKey"] = property(
        "string",
        u"PEM-encoded private key (RSA/Ed25519/ECDSA). Leave empty to use global SSH settings or password auth."_s);
    schema["privateKey"]["sensitive"] = true;
    return schema;
}

// These are the same "not given" values the schema describes, so parameters left untouched lead to
// the global SSH settings.
Json SshMcpServer::defaultInitParams() const {
    return Json{{"host", ""}, {"port", 0}, {"username", ""}, {"password", ""}, {"privateKey", ""}};
}

// The tool names in this text are the ones tools() declares and executeTool compares with, so a
// renamed tool has to change in all three places.
QString SshMcpServer::defaultSystemPrompt() const {
    return u"You have SSH access to a remote Linux/Unix server. Use the available tools to assist the user with "
           "server management, file operations, and automation.\n"
           "\n"
           "## Available Tools\n"
           "\n"
           "- **list_directory** – List files and directories at a given path.\n"
           "- **read_file** – Read the text content of a remote file.\n"
           "- **download_file** – Download a binary or text file as base-64 content.\n"
           "- **upload_file** – Upload a text file to the remote server.\n"
           "- **execute_command** – Run an ad-hoc shell command on the remote server and return stdout/stderr.\n"
           "- **list_scripts** – List saved shell scripts in the local script library.\n"
           "- **run_script** – Run a saved shell script (by name or id) with optional arguments.\n"
           "\n"
           "## Guidelines\n"
           "\n"
           "- Always confirm destructive operations (file deletion, service restarts) with the user before "
           "executing.\n"
           "- When showing directory listings, format them clearly (name, size, permissions).\n"
           "- When executing commands, show the full stdout and stderr to the user.\n"
           "- If `root` login is used on a production server, remind the user to use a dedicated user account "
           "instead.\n"
           "- For multi-step automation, prefer combining commands with `&&` in a single `execute_command` call.\n"
           "- **IMPORTANT**: When the user asks to \"call script NAME\", \"run script NAME\", or run a named script "
           "with arguments, ALWAYS use `run_script` with `scriptName` and `args` — never `execute_command`. The "
           "number after the script name is a script argument (put it in `args`), not a timeout."_s;
}

// Each tool listed here has a branch of the same name in executeTool, and the property names must
// match the keys read there. A name without a branch would be answered with "Unknown tool".
std::vector<McpToolDescriptor> SshMcpServer::tools() const {
    std::vector<McpToolDescriptor> list;
    list.push_back(tool(u"list_directory"_s, u"List files and subdirectories at a remote path."_s,
                        Json{{"path", property("string", u"Remote directory path (e.g. /home/user or ~)."_s)}},
                        {"path"}));
    list.push_back(
        tool(u"read_file"_s, u"Read the text content of a remote file."_s,
             Json{{"path", property("string", u"Full remote path of the file to read."_s)},
                  {"maxBytes", property("integer", u"Maximum bytes to read (default 65536). Use 0 for unlimited."_s)}},
             {"path"}));
    list.push_back(tool(u"download_file"_s, u"Download a remote file. Returns base-64 encoded content and MIME type."_s,
                        Json{{"path", property("string", u"Full remote path of the file to download."_s)}}, {"path"}));
    list.push_back(tool(
        u"upload_file"_s,
        u"Upload a file to the remote server. Provide either source (local filesystem path) or content (inline "
        "UTF-8 text or base64)."_s,
        Json{{"path", property("string", u"Full remote path where the file should be written."_s)},
             {"source", property("string",
                                 u"Local filesystem path to read and upload (e.g. /Downloads/report.csv). "
                                 "Takes precedence over content when supplied."_s)},
             {"content", property("string", u"Inline file content – UTF-8 text or base64-encoded bytes."_s)},
             {"encoding", property("string", u"Set to \"base64\" when content is base64-encoded (default: utf8)."_s)},
             {"permissions", property("string", u"Optional octal permission string e.g. \"755\" or \"644\"."_s)}},
        {"path"}));
    list.push_back(
        tool(u"make_directory"_s, u"Create a directory (and all missing parent directories) on the remote server."_s,
             Json{{"path", property("string", u"Full remote path of the directory to create."_s)}}, {"path"}));
    list.push_back(tool(u"remove_directory"_s,
                        u"Remove an EMPTY directory on the remote server. Fails if the directory is not empty."_s,
                        Json{{"path", property("string", u"Full remote path of the empty directory to remove."_s)}},
                        {"path"}));
    list.push_back(
        tool(u"list_scripts"_s, u"List all saved shell scripts in the local script library."_s, Json::object()));
    // The wording steers a model away from execute_command for saved scripts. executeTool backs
    // this up by redirecting such commands when they arrive there anyway.
    list.push_back(
        tool(u"run_script"_s,
             u"Run a saved script from the local script library by name. ALWAYS use this (never execute_command) when "
             "the user says \"call script NAME\", \"run script NAME\", or provides a script name with arguments. "
             "Numbers after the script name are script arguments — put them in args."_s,
             Json{{"scriptName", property("string", u"The name of the saved script to run."_s)},
                  {"scriptId", property("string", u"Optional id of the saved script (overrides scriptName)."_s)},
                  {"args", property("string",
                                    u"Arguments passed to the script as a space-separated string (e.g. \"15\" "
                                    "or \"/tmp 6\"). These are the script's own parameters, not a timeout."_s)}},
             {"scriptName"}));
    list.push_back(tool(u"execute_command"_s,
                        u"Execute a raw ad-hoc shell command. Use ONLY for one-off commands like \"df -h\" or "
                        "\"systemctl status nginx\". Do NOT use this to run a script from the script library — use "
                        "run_script for that."_s,
                        Json{{"command", property("string", u"Shell command to execute."_s)}}, {"command"}));
    return list;
}

// ---- set-up and connection ---------------------------------------------------------

QCoro::Task<void> SshMcpServer::initialize(Json params) {
    auto& settings = DataSourcesSettingsService::instance();
    // The global values are read further down as the other half of the endpoint choice, so the
    // settings have to be loaded before that.
    if (!settings.isLoaded()) {
        auto loading = settings.load();
        co_await std::move(loading);
    }
    // A missing parameter and one made of blanks both become an empty text, so they are treated
    // alike from here on.
    const QString host = trim(json::optionalText(params, "host").value_or(QString()));
    const QString username = trim(json::optionalText(params, "username").value_or(QString()));
    const QString password = trim(json::optionalText(params, "password").value_or(QString()));
    const QString privateKey = trim(json::optionalText(params, "privateKey").value_or(QString()));
    const std::int64_t port = json::optionalInteger(params, "port").value_or(0);

    // The port is clamped before it is narrowed to int: 70000 becomes 65535, and -5 becomes 0,
    // which counts as not given.
    const SshEndpoint given{host, static_cast<int>(std::clamp<std::int64_t>(port, 0, 65535)), username, password,
                            privateKey};
    const SshEndpoint global{settings.sshHost(), static_cast<int>(settings.sshPort()), settings.sshUsername(),
                             settings.sshPassword(), settings.sshPrivateKey()};
    const std::optional<SshEndpoint> endpoint = sshEndpointFor(given, global);
    // Used when the endpoint was refused. It carries host, port and user name for the messages and
    // leaves password and key empty, so the global credentials do not get into the fields. Host
    // "db1" with port 0 and a global port of 2222 is kept as db1:2222.
    const SshEndpoint chosen = endpoint.value_or(
        SshEndpoint{host, given.port < 1 ? global.port : given.port, username.isEmpty() ? global.username : username});
    // Only the fields change here. A connection that is already open stays in use until dispose,
    // so new parameters take effect with the next _connect after that.
    _host = chosen.host;
    _username = chosen.username;
    _password = chosen.password;
    _privateKey = chosen.privateKey;
    _port = chosen.port;
    // Cleared first so that a second initialize with usable parameters does not keep an earlier
    // refusal.
    _refusal.clear();
    // The refusal is stored, not raised: _connect raises it when a tool needs the host, while
    // list_scripts and scripts set to run locally go on working.
    if (!endpoint) {
        _refusal = u"SSH host "_s + _host +
                   u" has no password or private key of its own; the global SSH credentials are only used for "
                   u"the global SSH host."_s;
        log.warning(u"[SSH] "_s + _refusal);
    }

    if (_username == u"root"_s && !_host.isEmpty() && !_isLocalAddress(_host))
        log.warning(u"[SSH] WARNING: Connecting as root to a remote host ("_s + _host +
                    u"). Consider using a dedicated unprivileged user account."_s);
    log.info(u"[SSH] Initialized – host="_s + _host + u", port="_s + QString::number(_port) + u", user="_s + _username);
}

// Compares the text alone and looks up no name, so a host name that resolves to a local address
// does not count as local. initialize uses the answer just to decide whether a root login is worth
// a warning.
bool SshMcpServer::_isLocalAddress(const QString& host) {
    return host == u"localhost"_s || host == u"127.0.0.1"_s || host == u"::1"_s || host.startsWith(u"192.168."_s) ||
           host.startsWith(u"10."_s) || host.startsWith(u"172."_s);
}

QCoro::Task<std::shared_ptr<SshConnection>> SshMcpServer::_connect() {
    // A copy: QCoro's co_return would move the stored connection out.
    if (_connection) co_return std::shared_ptr<SshConnection>(_connection);
    // The checks run after the look at the stored connection, so they matter only when a new one
    // has to be opened. The exceptions reach the calling tool, which reports them as its own
    // error.
    if (_host.isEmpty())
        throw std::runtime_error("SSH host is not configured. Set global SSH settings or task-level SSH params.");
    if (!_refusal.isEmpty()) throw std::runtime_error(_refusal.toStdString());
    // Nothing is stored until the login went through, so a refused login is retried by the next call.
    auto opening = SshConnection::open(SshEndpoint{_host, _port, _username, _password, _privateKey});
    std::shared_ptr<SshConnection> connection = co_await std::move(opening);
    _connection = connection;
    log.info(u"[SSH] Connected to "_s + _host + u":"_s + QString::number(_port) + u" as "_s + _username);
    co_return connection;
}

QCoro::Task<void> SshMcpServer::dispose() {
    // The member is emptied before the close is awaited. A tool call that comes in meanwhile opens
    // a new connection instead of taking the closing one, and a second dispose finds nothing to
    // do.
    std::shared_ptr<SshConnection> connection = std::exchange(_connection, nullptr);
    if (!connection) co_return;
    try {
        auto closing = connection->close();
        co_await std::move(closing);
    } catch (const std::exception& e) {
        // A failed close is logged and goes no further, since the server has already let go of the
        // connection.
        log.info(u"[SSH] close failed: "_s + failureText(e));
    }
}

// ---- dispatch ------------------------------------------------------------------------

QCoro::Task<Json> SshMcpServer::executeTool(QString toolName, Json arguments) {
    // Every argument is read into a local before anything is awaited: GCC 12
    // destroys temporaries of an awaited full-expression twice.
    if (toolName == u"list_directory"_s) {
        // Without a path the listing is of ".", the directory the SFTP session starts in.
        const QString path = json::textOr(arguments, "path", u"."_s);
        auto task = _listDirectory(path);
        co_return co_await std::move(task);
    }
    if (toolName == u"read_file"_s) {
        const std::int64_t maxBytes = json::integerOr(arguments, "maxBytes", 65536);
        const QString path = json::textOr(arguments, "path");
        auto task = _readFile(path, maxBytes);
        co_return co_await std::move(task);
    }
    if (toolName == u"download_file"_s) {
        const QString path = json::textOr(arguments, "path");
        auto task = _downloadFile(path);
        co_return co_await std::move(task);
    }
    if (toolName == u"upload_file"_s) {
        const QString path = json::textOr(arguments, "path");
        // These four stay optional because _uploadFile tells missing from empty: an empty content
        // uploads an empty file, while a missing one without a source is an error.
        auto source = json::optionalText(arguments, "source");
        auto content = json::optionalText(arguments, "content");
        auto encoding = json::optionalText(arguments, "encoding");
        auto permissions = json::optionalText(arguments, "permissions");
        auto task = _uploadFile(content, encoding, path, permissions, source);
        co_return co_await std::move(task);
    }
    if (toolName == u"make_directory"_s) {
        const QString path = json::textOr(arguments, "path");
        auto task = _makeDirectory(path);
        co_return co_await std::move(task);
    }
    if (toolName == u"remove_directory"_s) {
        const QString path = json::textOr(arguments, "path");
        auto task = _removeDirectory(path);
        co_return co_await std::move(task);
    }
    if (toolName == u"execute_command"_s) {
        const QString command = json::textOr(arguments, "command");
        const std::int64_t timeout = json::integerOr(arguments, "timeoutSeconds", 30);
        // A command that names a library script is run as that script. With a script "deploy", the
        // command "./deploy.sh 5" becomes a run of "deploy" with the argument "5"; the script's
        // own time limit then applies and timeoutSeconds is not used.
        if (const auto match = _matchLibraryScript(command)) {
            const QString argsText = match->second;
            const QString name = match->first;
            auto task = _runScript(argsText, name, std::nullopt);
            co_return co_await std::move(task);
        }
        // Clamped as a 64-bit value before the cast, so a huge number becomes 300 instead of
        // wrapping round, and zero or a negative one becomes 1 second.
        auto task = _executeCommand(command, static_cast<int>(std::clamp<std::int64_t>(timeout, 1, 300)));
        co_return co_await std::move(task);
    }
    if (toolName == u"list_scripts"_s) {
        co_return _listScripts();
    }
    if (toolName == u"run_script"_s) {
        auto scriptId = json::optionalText(arguments, "scriptId");
        const QString scriptName = json::textOr(arguments, "scriptName");
        // The raw value is looked up here because a model may send a number, a list or an object
        // where the schema asks for a string; _coerceArgs turns each form into text.
        const Json* args = json::find(arguments, "args");
        const QString argsText = args ? _coerceArgs(*args) : QString();
        auto task = _runScript(argsText, scriptName, scriptId);
        co_return co_await std::move(task);
    }
    co_return errorMap(u"Unknown tool: "_s + toolName);
}

// Brings any JSON value to one line of arguments: null gives an empty text, [15, "/tmp"] gives "15
// /tmp", and {"days": 15} gives "15" because the keys are dropped. A plain number or boolean takes
// its text form.
QString SshMcpServer::_coerceArgs(const Json& value) {
    if (value.is_null()) return {};
    const auto joined = [](const Json& items, bool values) {
        QStringList parts;
        for (auto it = items.begin(); it != items.end(); ++it) parts << json::textForm(values ? it.value() : *it);
        return parts.join(u' ');
    };
    if (value.is_array()) return joined(value, false);
    if (value.is_object()) return joined(value, true);
    if (value.is_string()) {
        const QString given = json::asText(value);
        const QString t = trim(given);
        // Catches a list or object that was sent as a string: "[1, 2]" is decoded and gives "1 2".
        // The recursion goes one level deep, because a decoded list or object is joined without
        // another call.
        const bool looksJson = (t.startsWith(u'[') && t.endsWith(u']')) || (t.startsWith(u'{') && t.endsWith(u'}'));
        if (looksJson) {
            if (auto decoded = json::tryParse(t.toStdString())) return _coerceArgs(*decoded);
        }
        // Text that looks like JSON but does not parse, such as "[a b]", is passed on as it came,
        // outer blanks included.
        return given;
    }
    return json::textForm(value);
}

// Makes one literal word for a POSIX shell. Each single quote closes the quoted part, adds an
// escaped quote and opens it again, so don't becomes 'don'\''t'. An empty text becomes '' and
// still counts as a word. "$", "*" and a leading "~" are not expanded inside the quotes.
QString SshMcpServer::_shellEscape(const QString& text) {
    QString escaped = text;
    escaped.replace(u"'"_s, u"'\\''"_s);
    return u'\'' + escaped + u'\'';
}

// ---- files ---------------------------------------------------------------------------

QCoro::Task<Json> SshMcpServer::_listDirectory(QString path) {
    // The connect is inside the try as well, so a missing host or a refused login comes back as
    // this tool's error map.
    try {
        auto connecting = _connect();
        auto connection = co_await std::move(connecting);
        auto listing = connection->listDirectory(path);
        std::vector<SftpEntry> found = co_await std::move(listing);
        // Dropped before the count is taken, so "count" is the number of real entries.
        std::erase_if(found, [](const SftpEntry& e) { return e.name == u"."_s || e.name == u".."_s; });
        // An entry whose mode the server did not send counts as not a directory and is sorted
        // among the files.
        const auto isDirectory = [](const SftpEntry& e) { return e.mode && (*e.mode & S_IFMT) == S_IFDIR; };
        // Directories come first, then names by character code, so "Zeta" stands before "alpha".
        // Both sides must use the same isDirectory test, or the comparison would no longer be a
        // valid ordering.
        std::stable_sort(found.begin(), found.end(), [&](const SftpEntry& a, const SftpEntry& b) {
            if (isDirectory(a) != isDirectory(b)) return isDirectory(a);
            return a.name < b.name;
        });
        Json entries = Json::array();
        for (const SftpEntry& e : found) {
            // Splits off the file type from the permission bits: mode 040755 masked with S_IFMT
            // leaves 040000, which is S_IFDIR, and formatPermissions renders the rest as
            // "rwxr-xr-x". Without a mode the three type flags are false and the permissions read
            // "---------".
            const std::uint32_t kind = e.mode ? (*e.mode & S_IFMT) : 0;
            Json entry{{"name", json::text(e.name)},
                       {"isDirectory", e.mode && kind == S_IFDIR},
                       {"isFile", e.mode && kind == S_IFREG},
                       {"isSymlink", e.mode && kind == S_IFLNK},
                       {"size", e.size.value_or(0)},
                       {"permissions", json::text(formatPermissions(e.mode.value_or(0)))}};
            // The modification time is in seconds and the conversion takes milliseconds, hence the
            // factor 1000. An entry without a time gets null instead of a date in 1970.
            entry["modified"] =
                e.modified ? json::text(mcp_core::DateTime::fromMillisSinceEpoch(*e.modified * 1000).toIso8601())
                           : Json();
            entries.push_back(std::move(entry));
        }
        co_return Json{{"path", json::text(path)}, {"count", entries.size()}, {"entries", std::move(entries)}};
    } catch (const std::exception& e) {
        co_return errorMap(u"list_directory failed: "_s + failureText(e));
    }
}

QCoro::Task<Json> SshMcpServer::_readFile(QString path, std::int64_t maxBytes) {
    try {
        auto connecting = _connect();
        auto connection = co_await std::move(connecting);
        // Zero or a negative maxBytes means the built-in cap, and a larger request is held to that
        // cap too.
        const qint64 limit = maxBytes < 1 ? readCapBytes : std::min<qint64>(maxBytes, readCapBytes);
        auto reading = connection->readFile(path, limit);
        const SftpReadResult read = co_await std::move(reading);
        // A read that fills maxBytes counts as truncated even when the file ends exactly there:
        // 100 bytes read with maxBytes 100 give true. The second half covers reads that stop at
        // the built-in cap.
        const bool truncated = (maxBytes >= 1 && read.bytes.size() >= maxBytes) || read.more;
        // "bytes" counts raw bytes and can differ from the length of "content". Bytes that are not
        // valid UTF-8, including a character cut at the limit, show up as replacement characters.
        co_return Json{{"path", json::text(path)},
                       {"content", json::text(QString::fromUtf8(read.bytes))},
                       {"bytes", read.bytes.size()},
                       {"truncated", truncated}};
    } catch (const std::exception& e) {
        co_return errorMap(u"read_file failed: "_s + failureText(e));
    }
}

QCoro::Task<Json> SshMcpServer::_downloadFile(QString path) {
    try {
        auto connecting = _connect();
        auto connection = co_await std::move(connecting);
        const std::string tooLarge = "file is larger than " + std::to_string(readCapBytes) + " bytes";
        // The size is asked for first so that an oversized file is turned down before anything is
        // transferred.
        auto sizing = connection->fileSize(path);
        const std::optional<std::uint64_t> size = co_await std::move(sizing);
        if (size && *size > static_cast<std::uint64_t>(readCapBytes)) throw std::runtime_error(tooLarge);
        auto reading = connection->readFile(path, readCapBytes);
        const SftpReadResult read = co_await std::move(reading);
        // Needed besides the size check, because the size may be unknown and the file may have
        // grown since. A cut-off file is refused, as its base64 text would look complete.
        if (read.more) throw std::runtime_error(tooLarge);
        // Without a "/" lastIndexOf gives -1, so mid starts at 0 and the whole path is the name.
        const QString fileName = path.mid(path.lastIndexOf(u'/') + 1);
        co_return Json{{"path", json::text(path)},
                       {"bytes", read.bytes.size()},
                       {"fileName", json::text(fileName)},
                       {"mimeType", json::text(_mimeTypeFromExtension(fileName))},
                       {"encoding", "base64"},
                       {"content", read.bytes.toBase64().toStdString()}};
    } catch (const std::exception& e) {
        co_return errorMap(u"download_file failed: "_s + failureText(e));
    }
}

QString SshMcpServer::_mimeTypeFromExtension(const QString& fileName) {
    static const std::pair<const char*, const char*> kTypes[] = {
        {"txt", "text/plain"},
        {"csv", "text/csv"},
        {"json", "application/json"},
        {"xml", "application/xml"},
        {"html", "text/html"},
        {"htm", "text/html"},
        {"md", "text/markdown"},
        {"pdf", "application/pdf"},
        {"zip", "application/zip"},
        {"gz", "application/gzip"},
        {"tar", "application/x-tar"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"svg", "image/svg+xml"},
        {"sh", "text/x-shellscript"},
        {"log", "text/plain"},
        {"conf", "text/plain"},
        {"yaml", "text/yaml"},
        {"yml", "text/yaml"},
        {"toml", "text/plain"},
        {"ini", "text/plain"},
        {"py", "text/x-python"},
        {"js", "text/javascript"},
        {"ts", "text/typescript"},
        {"xls", "application/vnd.ms-excel"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"doc", "application/msword"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    };
    // Only the part after the last dot counts, lower-cased: "backup.tar.gz" is looked up as "gz"
    // and "Photo.JPG" as "jpg". The table's keys must therefore be lower-case. A name without a
    // dot or with an unlisted ending gets the general binary type.
    const qsizetype dot = fileName.lastIndexOf(u'.');
    const QString ext = dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
    for (const auto& [e, type] : kTypes)
        if (ext == QLatin1String(e)) return QString::fromLatin1(type);
    return u"application/octet-stream"_s;
}

QCoro::Task<Json> SshMcpServer::_uploadFile(std::optional<QString> content, std::optional<QString> encoding,
                                            QString path, std::optional<QString> permissions,
                                            std::optional<QString> source) {
    // Checked before anything else, so a call without a target path neither reads a local file nor
    // connects.
    if (path.isEmpty()) co_return errorMap(u"upload_file: path is required"_s);
    try {
        QByteArray bytes;
        // A given source wins over content, and an empty source counts as none. The same condition
        // is tested again after the connect to choose how to send, so the two must stay alike.
        if (source && !source->isEmpty()) {
            // A model names the path: only the user's own documents and outputs may leave the machine.
            // The folders are checked first and both refusals read alike, so the answer tells
            // nothing about whether a path outside them exists.
            if (!isAllowedSourceFile(*source) || !QFileInfo(*source).isFile())
                co_return errorMap(u"upload_file: source file not found: "_s + *source);
            // Refused before anything is connected when it cannot be read; it is read as it is sent.
            QFile file(*source);
            if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(file.errorString().toStdString());
        } else if (content) {
            // A missing encoding compares unequal and means UTF-8, as does any other value. For
            // base64, a character outside Latin-1 turns into "?" and makes the strict decoding
            // fail, so bad input is refused instead of being uploaded in part.
            if (encoding == u"base64"_s) {
                const auto decoded =
                    QByteArray::fromBase64Encoding(content->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
                if (!decoded) throw std::runtime_error("content is not valid base64");
                bytes = *decoded;
            } else {
                bytes = content->toUtf8();
            }
        } else {
            co_return errorMap(u"upload_file: provide either source (local path) or content"_s);
        }

        auto connecting = _connect();
        auto connection = co_await std::move(connecting);
        // Right for inline content. For a source file bytes is still empty here, and the count
        // that writeFileFrom returns replaces it.
        qint64 written = bytes.size();
        if (source && !source->isEmpty()) {
            auto streaming = connection->writeFileFrom(path, *source);
            written = co_await std::move(streaming);
        } else {
            auto writing = connection->writeFile(path, bytes);
            co_await std::move(writing);
        }
        // chmod needs the file to exist, so it follows the write. When it fails the tool reports
        // an error although the content is already on the host.
        if (permissions && !permissions->isEmpty()) {
            auto chmodding = connection->execute(u"chmod "_s + _shellEscape(*permissions) + u' ' + _shellEscape(path),
                                                 std::chrono::seconds(kShortCommandSeconds), SshShell::posix);
            const SshCommandResult chmod = co_await std::move(chmodding);
            // A missing exit status also compares unequal to 0 and is reported as -1.
            if (chmod.exitStatus != 0)
                co_return errorMap(u"upload_file failed: chmod exited "_s +
                                   QString::number(chmod.exitStatus.value_or(-1)) + u": "_s +
                                   trim(chmod.standardError));
        }
        co_return Json{{"success", true}, {"path", json::text(path)}, {"bytes", written}};
    } catch (const std::exception& e) {
        co_return errorMap(u"upload_file failed: "_s + failureText(e));
    }
}

QCoro::Task<Json> SshMcpServer::_makeDirectory(QString path) {
    if (path.isEmpty()) co_return errorMap(u"make_directory: path is required"_s);
    const QString command = u"mkdir -p "_s + _shellEscape(path);
    // _executeCommand returns connection errors and timeouts as a map, so no try is needed here.
    // With "-p" a directory that already exists counts as success.
    auto running = _executeCommand(command, kShortCommandSeconds, SshShell::posix);
    const Json result = co_await std::move(running);
    // The key is tested first because a result that stands for a failure to run has no exit code,
    // and reading a missing key of a const Json is undefined.
    if (result.contains("exitCode") && result["exitCode"] == 0)
        co_return Json{{"success", true}, {"path", json::text(path)}};
    // "stderr" is there only when the command ran. A failed connect or a timeout has none and ends
    // in the general message below.
    if (const Json* err = json::find(result, "stderr")) co_return Json{{"error", *err}};
    co_return errorMap(u"mkdir failed"_s);
}

QCoro::Task<Json> SshMcpServer::_removeDirectory(QString path) {
    if (path.isEmpty()) co_return errorMap(u"remove_directory: path is required"_s);
    const QString command = u"rmdir "_s + _shellEscape(path);
    // rmdir itself refuses a directory with contents, so this tool cannot delete files however it
    // is called.
    auto running = _executeCommand(command, kShortCommandSeconds, SshShell::posix);
    const Json result = co_await std::move(running);
    if (result.contains("exitCode") && result["exitCode"] == 0)
        co_return Json{{"success", true}, {"path", json::text(path)}};
    // A failure to run has no "stderr", and rmdir may write nothing there; in both cases the fixed
    // text below is the answer.
    const QString err = json::has(result, "stderr") ? json::asText(result["stderr"]) : QString();
    co_return errorMap(err.isEmpty() ? u"Directory not empty or does not exist"_s : err);
}

// ---- commands ------------------------------------------------------------------------

QCoro::Task<Json> SshMcpServer::_executeCommand(QString command, int timeoutSeconds, SshShell shell) {
    // Blanks are ignored for this test alone; the command is sent to the host just as it was
    // given.
    if (trim(command).isEmpty()) co_return errorMap(u"command is empty"_s);
    QString failure;
    try {
        auto connecting = _connect();
        auto connection = co_await std::move(connecting);
        auto running = connection->execute(command, std::chrono::seconds(timeoutSeconds), shell);
        const SshCommandResult result = co_await std::move(running);
        // A command that ran and failed is still a normal result, with its exit code, its output
        // and "success" false. The "error" key is kept for commands that could not be run to their
        // end.
        co_return commandResult(command, result);
    } catch (const SshCommandTimeout&) {
        // Wrapped in an exception so that the timeout text passes through the same failureText as
        // the other failures.
        failure = failureText(std::runtime_error(remoteOrLocalTimeout(timeoutSeconds).toStdString()));
    } catch (const std::exception& e) {
        failure = failureText(e);
    }
    co_return Json{{"error", json::text(u"execute_command failed: "_s + failure)}, {"command", json::text(command)}};
}

// ---- scripts -------------------------------------------------------------------------

Json SshMcpServer::_listScripts() const { return scriptListing(ScriptLibraryService::instance().scripts()); }

std::optional<ShellScript> SshMcpServer::_findScriptByName(const QString& name) {
    if (name.isEmpty()) return std::nullopt;
    // The search runs over this local list, and the script found is copied into the result, so it
    // stays valid after the list is gone.
    const std::vector<ShellScript> scripts = ScriptLibraryService::instance().scripts();
    // The whole list is searched for the exact name before case is ignored. With scripts "Deploy"
    // and "deploy" each can still be reached by its own spelling, while "DEPLOY" gets whichever
    // comes first in the library.
    for (const ShellScript& s : scripts)
        if (s.name() == name) return s;
    const QString lower = name.toLower();
    for (const ShellScript& s : scripts)
        if (s.name().toLower() == lower) return s;
    return std::nullopt;
}

std::optional<std::pair<QString, QString>> SshMcpServer::_matchLibraryScript(const QString& command) {
    QStringList names;
    for (const ShellScript& s : ScriptLibraryService::instance().scripts()) names << s.name();
    // The prefix is the name part of kRemoteScriptPrefix, so a command that names one of the
    // runner's own temporary items is executed as it stands instead of being taken for a library
    // script.
    const auto match = matchScriptCall(command, names, u".norbrel_script_"_s);
    if (!match) return std::nullopt;
    log.info(u"[SSH] execute_command intercepted → run_script(\""_s + match->scriptName + u"\", args=\""_s +
             match->argsText + u"\")"_s);
    return std::pair{match->scriptName, match->argsText};
}

// Reduces option-style arguments to plain positional ones: "--days=15 -v /tmp" gives "15 /tmp".
// The token after a dropped flag stays, so "--level 3" gives "3".
QString SshMcpServer::_normalizeScriptArgs(const QString& argsText) {
    if (argsText.isEmpty()) return argsText;
    static const QRegularExpression blanks(u"\\s+"_s);
    // The name part admits no "=", so the split is at the first one: "--q=a=b" gives "a=b". It
    // admits no inner dash either, so "--dry-run=1" is not an assignment and is dropped as a flag.
    static const QRegularExpression assignment(u"^-{1,2}[a-zA-Z_][a-zA-Z0-9_]*=(.+)$"_s,
                                               QRegularExpression::DotMatchesEverythingOption);
    // A letter must follow the dashes, which lets a negative number such as "-5" through as an
    // argument.
    static const QRegularExpression flag(u"^-{1,2}[a-zA-Z]"_s);
    const QString trimmed = trim(argsText);
    QStringList kept;
    // Quotes have no meaning yet at this stage. --msg="a b" is split into two tokens, loses its
    // name and is joined again as "a b" with its quotes, which _splitArgs then reads as one word;
    // several blanks inside quotes shrink to one.
    for (QString token : trimmed.split(blanks, Qt::SkipEmptyParts)) {
        // The value is taken out before the flag test, so a value is tested as well: "--opt=-v"
        // becomes "-v" and is then dropped.
        if (const auto m = assignment.match(token); m.hasMatch()) token = m.captured(1);
        if (flag.match(token).hasMatch()) continue;
        kept << token;
    }
    const QString result = kept.join(u' ');
    if (result != trimmed) log.info(u"[SSH] args normalize: \""_s + argsText + u"\" → \""_s + result + u"\""_s);
    return result;
}

QStringList SshMcpServer::_splitArgs(const QString& argsText) {
    QStringList words;
    const QString text = trim(argsText);
    const auto isQuote = [](QChar c) { return c == u'"' || c == u'\''; };
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (mcp_core::isTrimWhitespace(c) || c.isSpace()) {
            ++i;
            continue;
        }
        if (isQuote(c)) {
            // Looks for the same kind of quote, so the other kind may stand inside: "it's" in
            // double quotes stays one word.
            const qsizetype close = text.indexOf(c, i + 1);
            if (close < 0) { // an unmatched quote is passed over
                ++i;
                continue;
            }
            const QString word = text.mid(i + 1, close - i - 1);
            // An empty pair of quotes adds no word, so an empty argument cannot be passed this
            // way.
            if (!word.isEmpty()) words << word;
            i = close + 1;
            continue;
        }
        qsizetype end = i;
        // The character at i is neither blank nor quote here, so the inner loop takes at least one
        // character and the outer loop always moves on.
        while (end < text.size() && !isQuote(text.at(end)) && !mcp_core::isTrimWhitespace(text.at(end)) &&
               !text.at(end).isSpace())
            ++end;
        words << text.mid(i, end - i);
        i = end;
    }
    return words;
}

QCoro::Task<Json> SshMcpServer::_runScript(QString argsText, QString scriptName, std::optional<QString> scriptId) {
    std::optional<ShellScript> script;
    // An id of blanks counts as not given. A given id that is not in the library is no error yet,
    // as the name is tried next.
    const bool hasId = scriptId && !trim(*scriptId).isEmpty();
    if (hasId) script = ScriptLibraryService::instance().findById(trim(*scriptId));
    if (!script) script = _findScriptByName(trim(scriptName));
    if (!script)
        co_return Json{{"error", json::text(u"Script not found: "_s + (hasId ? *scriptId : scriptName))},
                       {"scriptName", json::text(scriptName)}};

    // The stored limit is held between 5 and 600 seconds, so 0 becomes 5 and 3600 becomes 600.
    const int timeout = static_cast<int>(std::clamp<std::int64_t>(script->timeoutSeconds(), 5, 600));
    // Done once for both kinds of run, so a script sees the same arguments locally and on the
    // host, and "argsUsed" shows what was really passed.
    const QString normalized = _normalizeScriptArgs(argsText);
    // A local script leaves before _connect is reached, so it runs without any SSH host
    // configured.
    if (script->runLocally()) {
        auto local = _runLocalScript(normalized, *script, timeout);
        co_return co_await std::move(local);
    }

    QString failure;
    try {
        auto connecting = _connect();
        auto connection = co_await std::move(connecting);
        auto running = runRemoteTempScript(connection, kRemoteScriptPrefix, scriptFileName(script->id(), true),
                                           script->content(), _splitArgs(normalized), timeout);
        const SshCommandResult r = co_await std::move(running);
        // The script's own failure is a normal result with "success" false; the "error" answer
        // below is for a script that could not be run to its end.
        const int exitCode = r.exitStatus.value_or(-1);
        co_return Json{{"scriptId", json::text(script->id())},
                       {"scriptName", json::text(script->name())},
                       {"exitCode", exitCode},
                       {"stdout", json::text(r.standardOutput)},
                       {"stderr", json::text(r.standardError)},
                       {"success", exitCode == 0},
                       {"argsUsed", json::text(normalized)}};
    } catch (const std::exception& e) {
        failure = failureText(e);
    }
    // Gives back the id and name as the caller sent them, where the successful answer uses the
    // library's own.
    co_return Json{{"error", json::text(u"run_script failed: "_s + failure)},
                   {"scriptId", json::optText(scriptId)},
                   {"scriptName", json::text(scriptName)}};
}

// The script is taken by value: the coroutine is suspended while it runs, and a reference to the
// caller's object could be dangling by the time the results are put together.
QCoro::Task<Json> SshMcpServer::_runLocalScript(QString argsText, ShellScript script, int timeoutSeconds) {
    QString failure;
    try {
        auto running = runLocalTempScript(u"norbrel_script_"_s, scriptFileName(script.id(), false), script.content(),
                                          _splitArgs(argsText), timeoutSeconds);
        const LocalScriptOutcome outcome = co_await std::move(running);
        // Has to come before run is read, which holds just its defaults when chmod failed.
        if (outcome.chmodFailure)
            co_return Json{
                {"error", json::text(u"run_script failed: chmod returned "_s + QString::number(*outcome.chmodFailure))},
                {"stderr", json::text(outcome.chmodError)},
                {"scriptId", json::text(script.id())},
                {"scriptName", json::text(script.name())}};
        const LocalRunResult& r = outcome.run;
        co_return Json{{"scriptId", json::text(script.id())},
                       {"scriptName", json::text(script.name())},
                       {"exitCode", r.exitCode},
                       {"stdout", json::text(r.standardOutput)},
                       {"stderr", json::text(r.standardError)},
                       {"success", r.exitCode == 0},
                       {"argsUsed", json::text(argsText)},
                       {"executionMode", "local"}};
    } catch (const std::exception& e) {
        failure = failureText(e);
    }
    co_return Json{{"error", json::text(u"run_script failed: "_s + failure)},
                   {"scriptId", json::text(script.id())},
                   {"scriptName", json::text(script.name())}};
}

// ---- the editor's test runs ------------------------------------------------------------

QCoro::Task<Json> SshMcpServer::runContentForTest(QString content, QString argsString, bool runLocally, QString host,
                                                  QString password, int port, QString username, ScriptRunHooks hooks) {
    // Marks a result as cancelled only if it is an error as well. A script that finished just
    // before the cancel arrived keeps its real result without the mark.
    const auto markCancelled = [&hooks](Json result) {
        if (hooks.cancel.isCancelled() && result.contains("error")) result["cancelled"] = true;
        return result;
    };
    if (runLocally) {
        auto local = _runContentForTestLocally(content, argsString, hooks);
        Json result = co_await std::move(local);
        co_return markCancelled(std::move(result));
    }
    // The test gets a server of its own, so its host and login leave the fields and the open
    // connection of this server untouched.
    auto server = std::make_shared<SshMcpServer>();
    Json params = Json::object();
    // Only values that were filled in are passed on. A missing key lets initialize fall back to
    // the global settings under its usual rules, refusal included.
    if (!host.isEmpty()) params["host"] = json::text(host);
    if (port > 0) params["port"] = port;
    if (!username.isEmpty()) params["username"] = json::text(username);
    if (!password.isEmpty()) params["password"] = json::text(password);
    Json result;
    try {
        auto initializing = server->initialize(params);
        co_await std::move(initializing);
        auto running = server->_executeContentAsTempScript(content, argsString, hooks);
        result = co_await std::move(running);
    } catch (const std::exception& e) {
        result = errorMap(u"Test run failed: "_s + failureText(e));
    }
    // Placed after the try so that it runs on success and on failure alike; otherwise the
    // connection of a failed test would not be closed in an orderly way. The result is declared
    // before the try to last until here.
    auto disposing = server->dispose();
    co_await std::move(disposing);
    co_return markCancelled(std::move(result));
}

QCoro::Task<Json> SshMcpServer::_executeContentAsTempScript(QString content, QString argsText, ScriptRunHooks hooks) {
    try {
        auto connecting = _connect();
        auto connection = co_await std::move(connecting);
        // A cancel during the connect stops the run before anything reaches the host.
        if (hooks.cancel.isCancelled()) throw std::runtime_error("Script cancelled");
        // The watch carries the cancel token and, if the editor wants live output, a callback.
        // Without a hook the callback stays empty and the output comes with the final result
        // alone.
        SshCommandWatch watch;
        watch.cancel = hooks.cancel;
        if (hooks.onOutput) {
            // The callback holds the relay through a shared pointer, so the relay lasts as long as
            // any copy of the watch does.
            auto relay = std::make_shared<ScriptOutputRelay>(hooks, SshConnection::outputCapBytes);
            watch.onOutput = [relay](bool isStderr, const QByteArray& bytes) {
                relay->bytes(isStderr ? ScriptRunHooks::Stream::standardError : ScriptRunHooks::Stream::standardOutput,
                             bytes);
            };
        }
        // The arguments go straight to _splitArgs without _normalizeScriptArgs, so a test run
        // hands "-v" to the script where run_script would drop it. The fixed file name cannot
        // clash, as the folder is new for each run.
        auto running = runRemoteTempScript(connection, kRemoteTestPrefix, u"script.sh"_s, content, _splitArgs(argsText),
                                           kTestRunSeconds, watch);
        const SshCommandResult r = co_await std::move(running);
        const int exitCode = r.exitStatus.value_or(-1);
        co_return Json{{"exitCode", exitCode},
                       {"stdout", json::text(r.standardOutput)},
                       {"stderr", json::text(r.standardError)},
                       {"success", exitCode == 0}};
    } catch (const std::exception& e) {
        co_return errorMap(u"Test run failed: "_s + failureText(e));
    }
}

QCoro::Task<Json> SshMcpServer::_runContentForTestLocally(QString content, QString argsText, ScriptRunHooks hooks) {
    try {
        // The hooks go along whole, so the cancel and the live output work as in the remote test.
        // The arguments are not normalised here either.
        auto running = runLocalTempScript(u"norbrel_test_"_s, u"script.sh"_s, content, _splitArgs(argsText),
                                          kTestRunSeconds, hooks);
        const LocalScriptOutcome outcome = co_await std::move(running);
        if (outcome.chmodFailure)
            co_return Json{
                {"error", json::text(u"Test run failed: chmod returned "_s + QString::number(*outcome.chmodFailure))},
                {"stderr", json::text(outcome.chmodError)}};
        const LocalRunResult& r = outcome.run;
        // The same keys as the remote test's answer, so the editor can read both alike;
        // "executionMode" tells them apart.
        co_return Json{{"exitCode", r.exitCode},
                       {"stdout", json::text(r.standardOutput)},
                       {"stderr", json::text(r.standardError)},
                       {"success", r.exitCode == 0},
                       {"executionMode", "local"}};
    } catch (const std::exception& e) {
        co_return errorMap(u"Test run failed: "_s + failureText(e));
    }
}

QCoro::Task<Json> SshMcpServer::testConnection(QString host, int port, QString username, QString password) {
    // Refused before any connection is tried. Unlike initialize, this check does not fill gaps
    // from the global settings.
    if (host.isEmpty() || username.isEmpty())
        co_return Json{{"success", false}, {"message", "Host and username are required."}};
    try {
        // The last field, the private key, is left empty, so the test covers a login by password.
        auto opening = SshConnection::open(SshEndpoint{host, port, username, password, {}});
        std::shared_ptr<SshConnection> connection = co_await std::move(opening);
        // The login is the whole test and no command is run. An exception from the close is
        // reported as a failed test as well.
        auto closing = connection->close();
        co_await std::move(closing);
        co_return Json{{"success", true},
                       {"message", json::text(u"Connected to "_s + host + u":"_s + QString::number(port) + u" as "_s +
                                              username + u"."_s)}};
    } catch (const std::exception& e) {
        co_return Json{{"success", false}, {"message", json::text(failureText(e))}};
    }
}

} // namespace norbrel
