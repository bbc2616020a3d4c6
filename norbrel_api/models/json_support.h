#pragma once
// Readers and writers shared by the task model's records on top of the
// generic strict readers: date-times held as ISO-8601 texts, optional lists
// of texts and free objects that are copied on reading.

#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/json_read.h"
#include "mcp_core/utils/lenient_read.h"

#include <QStringList>

#include <optional>
#include <string_view>

namespace norbrel_api::detail {

using mcp_core::Json;

// Absent or null gives nullopt; a value that is no text or a text that does
// not parse as ISO-8601 throws JsonReadError. The zone is the one the text gives.
std::optional<mcp_core::DateTime> optionalDateTime(const Json& obj, std::string_view key);
mcp_core::DateTime requiredDateTime(const Json& obj, std::string_view key);

// The ISO-8601 text in the zone the value holds, or null.
Json dateTime(const std::optional<mcp_core::DateTime>& value);

// A copy of the object under key; absent or null gives an empty object.
Json objectOrEmpty(const Json& obj, std::string_view key);

// Absent or null gives nullopt; any element that is not a text throws.
std::optional<QStringList> optionalTextList(const Json& obj, std::string_view key);
Json optTextList(const std::optional<QStringList>& list);

// The text form of any JSON value: a text as it is, anything else as compact JSON
// (5, 2.5, true, {"a":1}).
using mcp_core::json::textForm;

// Reading a record always starts from an object.
void requireRecord(const Json& json, std::string_view record);

} // namespace norbrel_api::detail
