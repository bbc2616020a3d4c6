#pragma once
// What the application opens once and every screen shares: the task
// repository provider, the one task list, the server-mode state and the
// sidebar state. The entry point makes one scope before the main window and
// keeps it until the process ends; screens receive it and never own it.

#include "norbrel/providers/server_mode_notifier.h"
#include "norbrel/providers/sidebar_providers.h"
#include "norbrel/providers/task_providers.h"
#include "norbrel/services/storage/server_client_lookup.h"

#include <QObject>

namespace norbrel {

class AppScope : public QObject {
    Q_OBJECT
public:
    // Over the process-wide repository provider.
    explicit AppScope(QObject* parent = nullptr);
    explicit AppScope(TaskRepositoryProvider& repositories, QObject* parent = nullptr);
    ~AppScope() override;

    // The newest scope still alive, or null: for pages opened by a static
    // entry point that is given no scope (the task editor).
    static AppScope* current();

    TaskRepositoryProvider& repositories() { return _repositories; }
    TaskListNotifier& taskList() { return _taskList; }
    ServerModeNotifier& serverMode() { return _serverMode; }
    SidebarOpenNotifier& sidebarOpen() { return _sidebarOpen; }
    SidebarStickyNotifier& sidebarSticky() { return _sidebarSticky; }

    // The lookup the skill and sub-agent stores use: the current server
    // client, none in local mode or once the scope is gone.
    ServerClientLookup serverClientLookup();

private:
    TaskRepositoryProvider& _repositories;
    TaskListNotifier _taskList;
    ServerModeNotifier _serverMode;
    SidebarOpenNotifier _sidebarOpen;
    SidebarStickyNotifier _sidebarSticky;
};

} // namespace norbrel
