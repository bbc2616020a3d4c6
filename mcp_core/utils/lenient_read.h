#pragma once
// Text and number readings that records share beside the strict readers of
// json_read.h: the white-space trim that stored texts use, the text form of
// any JSON value, and the forgiving integer read of a few older keys.

#include "mcp_core/utils/json_read.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace mcp_core {

// True for U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000 and U+FEFF. Unlike QChar::isSpace
// this includes the byte-order mark, which pasted texts often start with.
bool isTrimWhitespace(QChar c);
QString trimWhitespace(const QString& s);

namespace json {

// A text as it stands; any other value as its JSON text ("3", "3.5", "true", "null").
QString textForm(const Json& v);

// A list whose items are taken in their text form; nullopt when absent or null,
// throws when the value is not a list.
std::optional<QStringList> optionalTextFormList(const Json& obj, std::string_view key);

// A decimal whole number as written, with an optional sign and surrounding blanks.
std::optional<std::int64_t> parseDecimalInteger(const QString& text);

// The first of `keys` with a non-null value decides: an integer is taken as it is,
// anything else through its text form as a decimal integer; when that fails, or
// no key is present, `def`. Never throws.
std::int64_t lenientIntegerOr(const Json& obj, std::initializer_list<std::string_view> keys, std::int64_t def);

} // namespace json
} // namespace mcp_core
