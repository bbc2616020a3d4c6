#pragma once
// The name of the JSON value type, for headers that only pass values of it
// around: nlohmann's forward declarations without the library itself. Code
// that builds, reads or writes values includes json_read.h.

#include <nlohmann/json_fwd.hpp>

namespace mcp_core {

// Key order is part of every stored format, so records always use the ordered form.
using Json = nlohmann::ordered_json;

} // namespace mcp_core
