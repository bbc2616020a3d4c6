#include "norbrel/providers/server_mode_notifier.h"

#include "mcp_core/utils/error_text.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/platform/secure_storage.h"
#include "norbrel/utils/app_logger.h"

#include <QPointer>

namespace norbrel {

bool ServerModeNotifier::isRemoteModeText(const std::optional<QString>& storedMode) {
    return storedMode && *storedMode == QLatin1String("remote");
}

QString ServerModeNotifier::storedServerMode() {
    try {
        return PreferencesStore::instance()
            ->getString(QString::fromLatin1(kServerModeKey))
            .value_or(QStringLiteral("local"));
    } catch (const std::exception&) {
        return QStringLiteral("local");
    }
}

ServerModeNotifier::ServerModeNotifier(TaskRepositoryProvider& repositories, QObject* parent)
    : QObject(parent), _repositories(repositories) {}

QCoro::Task<void> ServerModeNotifier::load() {
    QPointer<ServerModeNotifier> self(this);
    ServerModeSnapshot next;
    try {
        const auto prefs = PreferencesStore::instance();
        next.remote = isRemoteModeText(prefs->getString(QString::fromLatin1(kServerModeKey)));
        next.serverUrl = prefs->getString(QString::fromLatin1(kServerUrlKey)).value_or(QString());
        if (next.remote) {
            // Only server mode needs the key; a local start never waits on the keyring for it.
            const auto storage = SecureStorage::instance();
            next.apiKey = (co_await storage->read(QString::fromLatin1(kServerApiKeyKey))).value_or(QString());
        }
        next.status = ServerModeSnapshot::Status::Ready;
    } catch (const std::exception& e) {
        log.warning(QStringLiteral("[ServerMode] Could not load the server mode: ") + mcp_core::errorText(e));
        next = ServerModeSnapshot{};
        next.status = ServerModeSnapshot::Status::Error;
    }
    if (!self) co_return;
    _setState(std::move(next));
}

QCoro::Task<void> ServerModeNotifier::disconnect() {
    QPointer<ServerModeNotifier> self(this);
    try {
        co_await PreferencesStore::instance()->setString(QString::fromLatin1(kServerModeKey), QStringLiteral("local"));
    } catch (const std::exception& e) {
        log.warning(QStringLiteral("[ServerMode] Could not store local mode: ") + mcp_core::errorText(e));
    }
    if (!self) co_return;
    ServerModeSnapshot next;
    next.status = ServerModeSnapshot::Status::Ready;
    next.remote = false;
    next.serverUrl = _state.serverUrl;
    _setState(std::move(next));
}

void ServerModeNotifier::_setState(ServerModeSnapshot state) {
    _state = std::move(state);
    _repositories.setServerMode(_state);
    Q_EMIT changed();
}

} // namespace norbrel
