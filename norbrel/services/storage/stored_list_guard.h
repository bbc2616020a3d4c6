#pragma once
// Stores that keep a whole list as one JSON text under one preferences key
// never lose a stored list silently: when the text cannot be read it is
// logged, and before a write replaces it the text is kept under a backup key,
// so a damaged or newer-format list can still be recovered by hand.

#include "norbrel/platform/preferences_store.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace norbrel {

using PreferenceBatch = std::vector<std::pair<QString, mcp_core::Json>>;

// `key` + "_unreadable_" + the time in milliseconds since the epoch.
QString unreadableBackupKey(const QString& key, std::int64_t millis);

// The stored value of `key` as text: a text value as it is, a value of any
// other kind as its JSON text; nullopt when the key is absent.
std::optional<QString> storedRawText(const PreferencesStore& store, const QString& key);

// The batch entries that keep the current value of `key` aside before a write
// replaces it: none when the key is absent or `tryRead` accepts its text (it
// throws when the text cannot be read), else one entry under
// unreadableBackupKey(key, now) holding the text. A value stored as something
// other than a text is never readable. Logs "<tag> Kept the unreadable stored
// list of <key> under <backup key>" when it keeps one.
PreferenceBatch backupIfUnreadable(const PreferencesStore& store, const QString& key,
                                   const std::function<void(const QString& text)>& tryRead, const QString& logTag);

// The JSON array held by `text`; throws mcp_core::JsonReadError for bad JSON or
// another kind of value.
mcp_core::Json parseJsonArray(const QString& text);

// A secret as it should never be at rest: not empty and not in the
// credential cipher's encrypted form. Stores re-write a list that holds one.
bool isPlainSecret(const QString& value);
// Whether a parameter object holds a plain secret under one of the cipher's
// secret parameter names.
bool hasPlainSecretParams(const mcp_core::Json& params);

} // namespace norbrel
