// The desktop notification of a finished run.
#include "norbrel/services/runner/run_internals.h"
#include "norbrel/utils/app_logger.h"

namespace norbrel::run_internals {

void announce(const QString& text, bool success, const QString& title) {
    Q_UNUSED(success);
    log.info(QStringLiteral("[NotificationService] skipped (unsupported platform)  \u2014 ") + title +
             QStringLiteral(": ") + text);
}

} // namespace norbrel::run_internals
