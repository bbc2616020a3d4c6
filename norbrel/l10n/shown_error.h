#pragma once
// A service's error text in the interface language, for the place that shows
// it (a snack bar, a label, a run log line). The service's English text stays
// what its log, a model and its callers read; only the shown copy changes.

#include <QString>

namespace norbrel {

class L;

// `text` with a known service text at its end (l_error_texts.h) in the
// language of `l`, the values in it kept and themselves turned the same way;
// what stands before it ("Import failed: ", an error's type name) stays as it
// is. A text with no known service text at its end comes back unchanged, as
// does every text in English.
QString shownError(const L& l, const QString& text);

} // namespace norbrel
