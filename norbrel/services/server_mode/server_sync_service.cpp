/*
 * Answers a finished connect with a fixed text, touching no data.
 */
#include "norbrel/services/server_mode/server_sync_service.h"

namespace norbrel {

QCoro::Task<QString> ServerSyncService::syncOnConnect() { co_return QStringLiteral("0 tasks synced"); }

} // namespace norbrel
