#pragma once
// Desktop notifications of run results. This platform shows none: the set-up
// does nothing and a result is only written to the log.
//
// One process-wide instance, made on first use; calls come from the UI thread.

#include <QCoroTask>
#include <QString>

namespace norbrel {

class NotificationService {
public:
    static NotificationService& instance();
    static void resetInstance(); // tests

    // The start-up's set-up; nothing to prepare here, so it only records that it ran.
    QCoro::Task<void> initialize();
    bool isInitialized() const { return _initialized; }

    // Logs "[NotificationService] skipped (unsupported platform)  — <title>: <body>".
    QCoro::Task<void> showTaskResult(QString body, bool success, QString title);

private:
    bool _initialized = false;
};

} // namespace norbrel
