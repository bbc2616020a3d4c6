#pragma once
// Reading the message out of an error object that a provider or a tool
// returned as a run's output, shared by the runner's failure text and the
// run screen's log.

#include "mcp_core/utils/json_fwd.h"

#include <QString>

#include <optional>

namespace norbrel {

// The first of "error", "message" and "detail" that is set, as plain text
// ({key: value, ...} for an object); within that, the part after
// "message:" if there is one. Nothing when the object has none of the keys.
std::optional<QString> errorObjectMessage(const mcp_core::Json& object);

} // namespace norbrel
