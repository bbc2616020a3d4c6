#pragma once
// The workflow screens build their texts in place: the English one when the
// active language is English, otherwise the German one.

#include "norbrel/l10n/l.h"

#include <QString>

namespace norbrel::workflow_texts {

inline QString pick(const L& l, const char* english, const char* german) {
    return QString::fromUtf8(l.isEnglish() ? english : german);
}

} // namespace norbrel::workflow_texts
