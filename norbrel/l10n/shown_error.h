#pragma once
// A service's error text in the interface language, for the place that shows
// it (a snack bar, a label, a run log line). The service's English text stays
// what its log, a model and its callers read; only the shown copy changes.

#include <QString>

namespace norbrel {

class L;

// `text` with a known service text at its end (l_error_texts.h) as the
// sentence of what failed, in the language of `l`, the peer's own words in it
// quoted and the values in it themselves turned the same way; what stands
// before it ("Import failed: ") stays as it is. The error's type names
// ("Exception: ", "SocketException: ") are left out in every language, and a
// cancel reads as the one word for it ("Abgebrochen"), never as a failure. A
// text with no known service text at its end keeps its own words.
QString shownError(const L& l, const QString& text);

// True when `text` is the error of work that was cancelled (by the user or by
// a caller that gave up), which a screen shows as such and not as a failure.
bool isCancellation(const QString& text);

// `text` without the error type names in it, as they are left out on screen.
QString withoutTypeNames(const QString& text);

// A text that is either a service's error (shown as shownError does) or only
// a peer's own words (a desktop program's output), which are then quoted.
QString shownPeerError(const L& l, const QString& text);

// The peer's own words (a server's reply, a library's or a program's output)
// between the quotation marks of the interface language.
QString quotedPeerWords(const L& l, const QString& words);

} // namespace norbrel
