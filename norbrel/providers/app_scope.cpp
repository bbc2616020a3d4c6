/*
 * Builds the shared notifiers over one repository provider and publishes the newest scope through
 * a guarded static pointer, which reads null once that scope is destroyed.
 */
#include "norbrel/providers/app_scope.h"

#include <QPointer>

namespace norbrel {

namespace {
QPointer<AppScope>& currentScope() {
    static QPointer<AppScope> scope;
    return scope;
}
} // namespace

AppScope::AppScope(QObject* parent) : AppScope(TaskRepositoryProvider::instance(), parent) {}

AppScope::AppScope(TaskRepositoryProvider& repositories, QObject* parent)
    : QObject(parent), _repositories(repositories), _taskList(repositories), _serverMode(repositories) {
    currentScope() = this;
}

AppScope::~AppScope() {
    // Destroying an older scope leaves a newer registration in place.
    if (currentScope() == this) currentScope() = nullptr;
}

AppScope* AppScope::current() { return currentScope().data(); }

ServerClientLookup AppScope::serverClientLookup() {
    // The returned function can outlive the scope.
    QPointer<ServerModeNotifier> mode(&_serverMode);
    return [mode]() -> std::optional<norbrel_api::ServerApiClient> {
        if (!mode) return std::nullopt;
        return mode->serverApiClient();
    };
}

} // namespace norbrel
