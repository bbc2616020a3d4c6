#pragma once
// What a run takes as the answer of a step whose model turn failed.

#include <QString>

namespace norbrel {

// "AI Error: " and the turn's error text without its "Exception:" marker, so
// a run's failure test takes it as a failed output with the provider's text.
QString failedTurnOutput(const QString& errorText);

} // namespace norbrel
