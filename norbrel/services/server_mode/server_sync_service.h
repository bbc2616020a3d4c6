#pragma once
// What runs after a successful connect: the server holds the tasks itself,
// so nothing is copied there and the answer only says so.

#include <QCoroTask>
#include <QString>

namespace norbrel {

class ServerSyncService {
public:
    // "0 tasks synced"; does nothing else.
    static QCoro::Task<QString> syncOnConnect();
};

} // namespace norbrel
