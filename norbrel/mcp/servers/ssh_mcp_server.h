#pragma once
// The built-in server "ssh": a remote Linux or Unix machine reached over SSH.
// It lists, reads, downloads and uploads files over SFTP, creates and removes
// folders, runs ad-hoc commands, and runs the user's saved shell scripts
// (ScriptLibraryService) on that machine, or on this one for scripts marked
// to run locally. A command that names a library script runs as that script.
//
// The connection settings come from the initialisation parameters, each
// empty one falling back to the global SSH settings of the data sources. The
// connection (SshConnection: its own worker thread, the application's
// known-hosts rule) is opened by the first operation that needs it and kept
// until dispose; a connect or authentication that fails stores nothing, so
// the next call tries afresh.
//
// Remote script runs make their own folder with mktemp, write the script into
// it with an exclusive create and remove the folder in the command line that
// runs it, so two runs never share a file and nothing is left behind. A
// time-out closes the command's channel.

#include "norbrel/mcp/internal_mcp_server.h"

#include "norbrel/models/shell_script.h"
#include "norbrel/platform/ssh_connection.h"
#include "norbrel/services/storage/script_run_hooks.h"

#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace norbrel {

class SshConnection;

class SshMcpServer : public InternalMcpServer {
public:
    // read_file and download_file read at most this much.
    static constexpr qint64 readCapBytes = 32 * 1024 * 1024;

    SshMcpServer();
    ~SshMcpServer() override;

    QString type() const override;
    QString displayName() const override;
    QString description() const override;
    QString iconName() const override;
    Json initParamSchema() const override;
    Json defaultInitParams() const override;
    QString defaultSystemPrompt() const override;
    std::vector<McpToolDescriptor> tools() const override;

    // "host", "username", "password", "privateKey" (texts, trimmed) and
    // "port" (integer); empty values and ports below 1 take the global SSH
    // settings, except that the global password and key go only to the global
    // host (ssh_credentials.h): another host without credentials of its own is
    // refused by every tool that would connect. A value of another kind is
    // raised. Opens nothing.
    QCoro::Task<void> initialize(Json params) override;
    QCoro::Task<Json> executeTool(QString toolName, Json arguments) override;
    QCoro::Task<void> dispose() override;

    // {"success", "message"}: a password-only login within 10 s for the socket
    // and 15 s for the authentication, closed again at once.
    static QCoro::Task<Json> testConnection(QString host, int port, QString username, QString password);
    // The script editor's test run of unsaved text: locally with bash, or on
    // the host of the overrides given (empty ones take the global settings).
    // The output reaches the hooks as it arrives; their cancel ends the remote
    // process group and folder as a time-out does, or the local process group,
    // and the map then holds "cancelled": true.
    static QCoro::Task<Json> runContentForTest(QString content, QString argsString, bool runLocally, QString host,
                                               QString password, int port, QString username, ScriptRunHooks hooks = {});

    // The settled connection fields.
    const QString& host() const { return _host; }
    int port() const { return _port; }
    const QString& username() const { return _username; }
    const QString& password() const { return _password; }
    const QString& privateKey() const { return _privateKey; }

    // ---- pure steps, public for their tests ----
    static bool _isLocalAddress(const QString& host);
    // The model's `args` as one text: lists and maps joined with blanks,
    // JSON-looking texts decoded first.
    static QString _coerceArgs(const Json& value);
    static QString _mimeTypeFromExtension(const QString& fileName);
    static QString _shellEscape(const QString& text);
    static QString _normalizeScriptArgs(const QString& argsText);
    static QStringList _splitArgs(const QString& argsText);
    // Over the script library: (script name, argument text) of a command that
    // names a library script, or none.
    static std::optional<std::pair<QString, QString>> _matchLibraryScript(const QString& command);
    static std::optional<ShellScript> _findScriptByName(const QString& name);

private:
    QCoro::Task<std::shared_ptr<SshConnection>> _connect();

    QCoro::Task<Json> _listDirectory(QString path);
    QCoro::Task<Json> _readFile(QString path, std::int64_t maxBytes);
    QCoro::Task<Json> _downloadFile(QString path);
    QCoro::Task<Json> _uploadFile(std::optional<QString> content, std::optional<QString> encoding, QString path,
                                  std::optional<QString> permissions, std::optional<QString> source);
    QCoro::Task<Json> _makeDirectory(QString path);
    QCoro::Task<Json> _removeDirectory(QString path);
    // A line of the program's own (a folder made or removed) runs under sh.
    QCoro::Task<Json> _executeCommand(QString command, int timeoutSeconds = 30, SshShell shell = SshShell::login);

    Json _listScripts() const;
    QCoro::Task<Json> _runScript(QString argsText, QString scriptName, std::optional<QString> scriptId);
    static QCoro::Task<Json> _runLocalScript(QString argsText, ShellScript script, int timeoutSeconds);
    QCoro::Task<Json> _executeContentAsTempScript(QString content, QString argsText, ScriptRunHooks hooks);
    static QCoro::Task<Json> _runContentForTestLocally(QString content, QString argsText, ScriptRunHooks hooks);

    QString _host;
    int _port = 22;
    QString _username;
    QString _password;
    QString _privateKey;
    QString _refusal; // set when the host may not be connected to with these credentials
    std::shared_ptr<SshConnection> _connection;
};

} // namespace norbrel
