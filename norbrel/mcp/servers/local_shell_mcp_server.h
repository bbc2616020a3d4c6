#pragma once
// The built-in server "local_shell": the machine the application runs on. It
// runs ad-hoc bash commands, runs the user's saved local shell scripts
// (LocalShellScriptService, which also owns their runner), lists local
// folders and reads local files. A command that names a library script runs
// as that script. It holds nothing between calls.
//
// Every command and script runs in a process group of its own that is ended
// (SIGTERM, then SIGKILL after the children's kill grace) at its time-out,
// when the call is dropped and when the server is disposed, so nothing it
// started outlives the call or the server. A time limit is at most 300 s,
// whatever the model asks for.

#include "norbrel/mcp/internal_mcp_server.h"

#include "norbrel/models/local_shell_script.h"

#include "mcp_core/utils/cancel_token.h"

#include <cstdint>
#include <optional>
#include <utility>

namespace norbrel {

class LocalShellMcpServer : public InternalMcpServer {
public:
    // read_local_file reads at most this much.
    static constexpr qint64 readCapBytes = 32 * 1024 * 1024;
    // The longest time limit of a command or script.
    static constexpr int maxTimeoutSeconds = 300;

    QString type() const override;
    QString displayName() const override;
    QString description() const override;
    QString iconName() const override;
    QString defaultSystemPrompt() const override;
    std::vector<McpToolDescriptor> tools() const override;

    // Loads the local script library.
    QCoro::Task<void> initialize(Json params) override;
    QCoro::Task<Json> executeTool(QString toolName, Json arguments) override;
    // Ends every command and script still running; later calls are refused.
    QCoro::Task<void> dispose() override;

    // ---- steps, public for their tests ----
    // A text as it is; anything else as its text form.
    static QString _coerceArgs(const Json& value);
    // (script name, argument text) of a command that names a library script.
    static std::optional<std::pair<QString, QString>> _matchLibraryScript(const QString& command);
    // "~" and "~/..." with HOME in place of the tilde; anything else unchanged.
    static QString _expandHome(const QString& path);

private:
    Json _listScripts() const;
    QCoro::Task<Json> _runScript(QString argsText, QString scriptName, std::optional<QString> scriptId,
                                 int timeoutSeconds = 120);
    QCoro::Task<Json> _executeCommand(QString command, int timeoutSeconds);
    static Json _listDirectory(const QString& path);
    static Json _readFile(const QString& path, std::int64_t maxBytes);

    // Cancelled by dispose; every run listens to it.
    mcp_core::CancelToken _disposed;
};

} // namespace norbrel
