#pragma once
// What the data-source view model's files share: the notices of each tone,
// the log tag, trimmed text, and one section of the edited form.

#include "mcp_core/utils/json_fwd.h"
#include "norbrel/screens/data_sources/data_sources_view_model.h"

#include <QString>

#include <initializer_list>

namespace norbrel::data_sources_parts {

QString trim(const QString& s);
QString tagged(const QString& text);

inline Notice success(const QString& text) { return Notice{text, NoticeTone::success}; }
inline Notice failure(const QString& text, int seconds = 4) { return Notice{text, NoticeTone::error, seconds}; }
inline Notice plain(const QString& text) { return Notice{text, NoticeTone::neutral}; }

// The keys of one group of the edited form, as they stand now: what a test
// stores of its section before it runs.
mcp_core::Json sectionOf(const QString& form, const char* group, std::initializer_list<const char*> keys = {});

} // namespace norbrel::data_sources_parts
