#pragma once
// The settings vault: all of the user's configuration (model settings and
// keys, data sources, remote tool servers, scripts, tasks, saved playground
// sessions, tool hints and skills, server connections), or the sections the
// user chose, in one password-protected file, and the restore of such a file.
//
// File (extension "nbv"): "NBVLT2\n\n", 16 bytes of salt, 16 bytes of IV, then
// AES-256-CBC with PKCS#7 padding of the UTF-8 JSON payload, under a key made
// by PBKDF2-HMAC-SHA256 (200000 rounds, 32 bytes) from the password exactly as
// typed. There is no MAC: a wrong password shows as failing padding, UTF-8,
// JSON or the payload's "_magic" entry.
//
// The payload holds secrets in plain text; it exists only inside the
// encrypted file and in memory, and no log line carries any of its values.
//
// The key derivation runs on a worker thread, so the UI keeps responding.
// An export is written to a temporary file beside the target and renamed
// over it, so a failed export never destroys an earlier backup.
//
// A cancel token ends an export before its file is written (none is left,
// not even a temporary one), a read from the task server under way included,
// and a restore before its first write: the decryption is checked after the
// key derivation, the restore only at its start, as a restore half done would
// leave the settings mixed.
//
// With a task server client the configuration, tasks and skills come from
// and go to the server. A server that cannot be read fails the export with a
// clear error; it is never replaced by this machine's data in silence.

#include "mcp_core/utils/cancel_token.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_fwd.h"
#include "norbrel_api/services/server_api_client.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>
#include <vector>

namespace norbrel {

// The error of reading a vault file; its message is shown to the user as it is.
class VaultException : public mcp_core::NamedError {
public:
    explicit VaultException(const QString& message);
    QString message() const { return mcp_core::messageOf(*this); }
};

// An export or a restore ended by its cancel token; nothing was written.
class VaultCancelled : public std::runtime_error {
public:
    VaultCancelled() : std::runtime_error("Cancelled") {}
};

// The six sections of an export or an import.
struct VaultOptions {
    bool configuration = true;
    bool scripts = true;
    bool tasks = true;
    bool playgroundSessions = true;
    bool skills = true;
    bool serverConnections = true;

    // The chosen section names ("configuration", "scripts", "tasks",
    // "playground_sessions", "skills", "server_connections"), in this order.
    QStringList sectionNames() const;
    static VaultOptions none() { return {false, false, false, false, false, false}; }
    bool operator==(const VaultOptions&) const = default;
};

class SettingsVaultService {
public:
    using Json = mcp_core::Json;
    using ServerApiClient = norbrel_api::ServerApiClient;
    using OptionalClient = std::optional<ServerApiClient>;

    static constexpr const char* kMagic = "NBVLT2\n\n";
    static constexpr int kMagicLength = 8;
    static constexpr int kSaltLength = 16;
    static constexpr int kIvLength = 16;
    static constexpr int kKeyLength = 32;
    static constexpr int kPbkdf2Iterations = 200000;
    static constexpr const char* kPayloadMagic = "norbrel_settings_v1";

    // Entries of the server mode client that the vault reads and writes itself.
    static constexpr const char* kServerConnectionsKey = "server_connections";           // secure storage
    static constexpr const char* kServerApiKeyKey = "server_api_key";                    // secure storage
    static constexpr const char* kServerUrlKey = "server_url";                           // preferences
    static constexpr const char* kActiveConnectionKey = "active_server_connection_name"; // preferences

    static SettingsVaultService& instance();

    // ---- dialogs ----
    // Nothing when cancelled. Without a dialog program: std::runtime_error
    // "File dialog not available. Please install zenity:\n  sudo apt install zenity".
    QCoro::Task<std::optional<QString>> pickExportDirectory();
    QCoro::Task<std::optional<QString>> pickImportFile();

    // ---- file ----
    // A typed file name is one piece of a path: neither "/" nor "\\" in it,
    // and not "." or ".."; else the file would land outside the chosen folder.
    static bool isOnePathPiece(const QString& name);
    // The most a vault file to import may hold. The whole file is decrypted and
    // parsed in memory, so a larger file is refused before any of it is read;
    // the limit leaves room for exports with many tasks, sessions and skills.
    static constexpr qint64 kImportFileLimit = 64LL * 1024 * 1024;
    // Writes <directory>/<baseName>.nbv (the name used as given) through a
    // temporary file and a rename; gives the path. Collection and write
    // errors reach the caller; an earlier file of that name stays intact. A
    // base name that is not one path piece is refused before anything runs.
    QCoro::Task<QString> exportToDirectory(QString directory, QString baseName, QString password, VaultOptions options,
                                           OptionalClient client = std::nullopt, mcp_core::CancelToken cancel = {});
    QCoro::Task<QByteArray> buildVaultBytes(QString password, VaultOptions options,
                                            OptionalClient client = std::nullopt, mcp_core::CancelToken cancel = {});
    // Throws VaultException with one of the four texts of the format.
    QCoro::Task<Json> decryptPayload(QByteArray bytes, QString password, mcp_core::CancelToken cancel = {});

    // ---- restore ----
    // Writes the chosen sections of a decrypted payload back; errors reach the
    // caller, and the steps before an error stay applied.
    QCoro::Task<void> restoreFromPayload(Json payload, VaultOptions options, OptionalClient client = std::nullopt,
                                         mcp_core::CancelToken cancel = {});

    // ---- steps, public for their tests ----
    static QByteArray _deriveKey(const QString& password, const QByteArray& salt);
    static QCoro::Task<QByteArray> _deriveKeyAsync(QString password, QByteArray salt);
    static QByteArray _encrypt(const QByteArray& plain, const QByteArray& key, const QByteArray& iv);
    // Nothing when the ciphertext does not decrypt (length, padding).
    static std::optional<QByteArray> _decrypt(const QByteArray& cipher, const QByteArray& key, const QByteArray& iv);
    // The file bytes around a ready payload, under a given salt and IV.
    static QCoro::Task<QByteArray> _sealPayload(Json payload, QString password, QByteArray salt, QByteArray iv);

    // A cancel ends it with VaultCancelled, a server request under way included.
    QCoro::Task<Json> _collectPayload(VaultOptions options, OptionalClient client, mcp_core::CancelToken cancel = {});
    // {_magic, _exportedAt, llm, dataSources, externalTools, appPreferences} of the
    // local services as they are in memory.
    Json _collectSettings() const;
    static Json _decryptTaskInitParams(const Json& task);

    static Json _buildVaultLlmFromRemote(const Json& remote);
    static Json _buildVaultDataSourcesFromRemote(const Json& remote);
    static Json _buildVaultExternalToolsFromRemote(const Json& remote);
    static QCoro::Task<void> _pushVaultConfigurationToServer(Json payload, ServerApiClient client);

    QCoro::Task<void> _restorePayload(Json payload, VaultOptions options, OptionalClient client);
    // llm, dataSources and externalTools into the local services; every value
    // is checked before the first one is saved.
    static QCoro::Task<void> _restoreSettings(Json payload);
};

} // namespace norbrel
