#include "norbrel/services/conversation/failed_turn_output.h"

namespace norbrel {

QString failedTurnOutput(const QString& errorText) {
    QString rest = errorText;
    rest.remove(QStringLiteral("Exception:"));
    return QStringLiteral("AI Error: ") + rest.trimmed();
}

} // namespace norbrel
