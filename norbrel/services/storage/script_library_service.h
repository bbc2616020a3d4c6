#pragma once
// The user's shell-script library. Locally it is one JSON text under
// "script_library_scripts" in the preferences store, with every SSH password
// encrypted; in server mode (an operation given a server client) it lives on
// the task server, which always receives the whole library.
//
// A change that the task server does not take is still kept in the local
// store and reported to the caller as a sync error, so nothing the user typed
// is lost and the screen can say the server did not get it.
//
// The push replaces the server's whole library, so a server-mode change is
// made on a list read from that server: one held from elsewhere (the local
// store, another server, no read yet) is read from the server first, and
// when that read fails nothing is pushed and the read's error is the sync error.

#include "norbrel/models/shell_script.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/services/storage/server_list_hold.h"
#include "norbrel_api/services/server_api_client.h"

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace norbrel {

using OptionalServerClient = std::optional<norbrel_api::ServerApiClient>;

struct AddScriptArgs {
    QString content;
    QString description;
    QString name;
    QString generationPrompt;
    QString generationSystemPrompt;
    bool runLocally = false;
    QString sshHost;
    QString sshPassword;
    std::int64_t sshPort = 22;
    QString sshUsername;
    std::int64_t timeoutSeconds = 120;
};

// What a change came to: syncError is set when the task server did not take
// it (the change is then kept in the local store instead).
struct ScriptChangeOutcome {
    std::optional<QString> syncError;
    bool synced() const { return !syncError; }
};

struct ScriptAdded {
    ShellScript script;
    std::optional<QString> syncError;
};

class ScriptLibraryService : public std::enable_shared_from_this<ScriptLibraryService>, public ServerListHold {
public:
    static constexpr const char* kStorageKey = "script_library_scripts";

    // Over `store`; without one, over PreferencesStore::instance() at each use.
    explicit ScriptLibraryService(std::shared_ptr<PreferencesStore> store = nullptr);

    static ScriptLibraryService& instance();
    static void resetInstance(); // tests

    // A copy sorted by lower-cased name (code-unit order).
    std::vector<ShellScript> scripts() const;
    std::optional<ShellScript> findById(const QString& id) const;

    // Without a client: the local store (absent or empty leaves the library
    // as it is; a library holding a plain password is written back
    // encrypted). With one: the server's scripts. Errors are logged, never raised.
    QCoro::Task<void> load(OptionalServerClient client = std::nullopt);
    // Without a client a store failure is raised (the change stays in memory).
    QCoro::Task<ScriptAdded> addScript(AddScriptArgs args, OptionalServerClient client = std::nullopt);
    // An unknown id changes and writes nothing.
    QCoro::Task<ScriptChangeOutcome> updateScript(ShellScript script, OptionalServerClient client = std::nullopt);
    QCoro::Task<ScriptChangeOutcome> deleteScript(QString id, OptionalServerClient client = std::nullopt);

    // The scripts as JSON objects, in insertion order, passwords plain.
    std::vector<mcp_core::Json> exportToJson() const;
    // Takes every object it can read (replacing the first script with the same
    // id or, at the same position, the same name; else appending), writes the
    // local store when it took any, and gives how many it took.
    QCoro::Task<int> importFromJson(std::vector<mcp_core::Json> items);
    // Writes the library with encrypted passwords; an unreadable stored list is
    // kept under a backup key first. Raises PreferencesStoreError.
    QCoro::Task<void> _persist();

private:
    std::shared_ptr<PreferencesStore> store() const;
    QCoro::Task<void> loadLocal();
    QCoro::Task<void> loadRemote(norbrel_api::ServerApiClient client);
    QCoro::Task<void> readServerList(norbrel_api::ServerApiClient client) override { return loadRemote(client); }
    std::shared_ptr<const void> keepAlive() override { return weak_from_this().lock(); }
    // Sends the library unless `unread` says the server's list could not be
    // read; on failure logs `failureLine` with the error, keeps the library in
    // the local store and gives the error text.
    QCoro::Task<std::optional<QString>> syncRemote(norbrel_api::ServerApiClient client, QString failureLine,
                                                   std::optional<QString> unread);

    std::shared_ptr<PreferencesStore> _store;
    std::vector<ShellScript> _scripts;
};

} // namespace norbrel
