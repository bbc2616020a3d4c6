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

// Absent or null gives nullopt; a value that is no text or a text that does
// not parse as ISO-8601 throws JsonReadError. The zone is the one the text gives.
std::optional<mcp_core::DateTime> optionalDateTime(const mcp_core::Json& obj, std::string_view key);
mcp_core::DateTime requiredDateTime(const mcp_core::Json& obj, std::string_view key);

// The ISO-8601 text in the zone the value holds, or null.
mcp_core::Json dateTime(const std::optional<mcp_core::DateTime>& value);

// A copy of the object under key; absent or null gives an empty object.
mcp_core::Json objectOrEmpty(const mcp_core::Json& obj, std::string_view key);

// Absent or null gives nullopt; any element that is not a text throws.
std::optional<QStringList> optionalTextList(const mcp_core::Json& obj, std::string_view key);
mcp_core::Json optTextList(const std::optional<QStringList>& list);

// Reading a record always starts from an object.
void requireRecord(const mcp_core::Json& json, std::string_view record);

} // namespace norbrel_api::detail
