#pragma once
// A seeded sample's English text (l_seeded_texts.h) as a screen shows it.

#include <QString>

namespace norbrel {

class L;

// The row's text in the language of `l` when `text` is a seeded sample's own
// English text; any other text (one the user wrote or changed) as it stands.
QString shownSeededText(const L& l, const QString& text);

} // namespace norbrel
