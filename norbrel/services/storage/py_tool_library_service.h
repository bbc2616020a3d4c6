#pragma once
// The process-wide list of the user's Python tools. Locally the tools live in
// the database's py_tools table, and each tool's script and requirements are
// mirrored into a folder of its own under "py-tools" in the
// application-support folder, where the runtime runs it; the four default
// tools are seeded whenever they are missing. With a task server client the
// list comes from the server and every change sends it the whole list, which
// replaces the server's: so a server-mode change is made on a list read from
// that server (one held from elsewhere is read first), and when that read
// fails nothing is pushed and its error is the sync error.
//
// A tool's folder is named by its id. An id that is not one plain path
// component (from the server or an import) keeps its record but never gets a
// folder, so nothing is ever written outside "py-tools".
//
// Only the UI thread uses the service. It is held by a shared pointer so a
// running operation keeps it alive across a reset.

#include "norbrel/models/py_tool_definition.h"
#include "norbrel/services/storage/server_list_hold.h"
#include "norbrel_api/services/server_api_client.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace norbrel {

class PyToolLibraryService : public std::enable_shared_from_this<PyToolLibraryService>, public ServerListHold {
public:
    using Client = std::optional<norbrel_api::ServerApiClient>;

    static PyToolLibraryService& instance();
    static void resetInstance(); // tests

    // Local: the stored tools, seeding the default tools that are missing;
    // remote: the server's tools. Never throws; a failure keeps the list.
    QCoro::Task<void> load(Client client = std::nullopt);

    // In list order.
    const std::vector<PyToolDefinition>& tools() const { return _tools; }
    std::vector<PyToolDefinition> activeTools() const;
    std::optional<PyToolDefinition> getById(const QString& id) const;
    // Compares the stored name in lower case with the argument trimmed and in lower case.
    std::optional<PyToolDefinition> getByName(const QString& name) const;

    // "<application support>/py-tools", made when missing.
    static QString _rootDir();
    // "<root>/<id>", made when missing. Throws std::runtime_error with
    // "Tool id \"<id>\" cannot name a folder" for an id that is not one plain
    // path component, or when the folder cannot be made.
    static QString toolDir(const QString& id);

    // Never throws: local and remote failures are logged and memory is updated.
    // Deleting a default tool records its id under kDeletedDefaultsKey, so
    // the seeding of missing defaults leaves it deleted.
    QCoro::Task<PyToolDefinition> save(PyToolDefinition tool, Client client = std::nullopt);
    QCoro::Task<void> deleteTool(QString id, Client client = std::nullopt);
    // Marks the tool's environment ready in memory, the database and its
    // ".ready" file; an unknown id does nothing. Errors reach the caller.
    QCoro::Task<void> setVenvReady(QString id);

    // The error of the last push to the task server; none after one that went through.
    const std::optional<QString>& lastSyncError() const { return _lastSyncError; }
    static constexpr const char* kDeletedDefaultsKey = "py_tools_deleted_defaults";

    // The code a seeded tool gets: its own code, followed by the stdio
    // protocol section unless it already has a "def _main():" line.
    static QString _seedCode(const QString& code);

private:
    // The default tools the user deleted (an unreadable list counts as none).
    static QStringList deletedDefaults();
    QCoro::Task<void> _seedTool(PyToolDefinition tool);
    QCoro::Task<void> _loadLocal();
    QCoro::Task<void> _loadRemote(norbrel_api::ServerApiClient client);
    QCoro::Task<void> readServerList(norbrel_api::ServerApiClient client) override { return _loadRemote(client); }
    std::shared_ptr<const void> keepAlive() override { return shared_from_this(); }
    // Pushes the list unless `unread` says the server's could not be read; sets the sync error.
    QCoro::Task<bool> _push(norbrel_api::ServerApiClient client, std::optional<QString> unread, QString failureLine);

    std::vector<PyToolDefinition> _tools;
    std::optional<QString> _lastSyncError;
};

} // namespace norbrel
