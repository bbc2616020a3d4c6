#pragma once
// What a run takes as the answer of a step whose model turn failed, and the
// words of that failure as a person reads them.

#include <QString>

namespace norbrel {

// The error text without the error type names that the layers put before
// their texts ("Exception: ", "HttpException: "): what the provider and the
// program said, once. A JSON error body's "error.message" stands for the body.
QString turnErrorWords(const QString& errorText);

// "AI Error: " and the turn's error words, so a run's failure test takes it
// as a failed output with the provider's text.
QString failedTurnOutput(const QString& errorText);

} // namespace norbrel
