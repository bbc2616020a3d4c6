#pragma once
// The application's records of the model hub's answer (its size estimate
// differs from the playground's) and the size lookup of one file.

#include "mcp_ui_core/services/embedded_llm/hub_discovery.h"

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <optional>

namespace norbrel {

// billions x 10^9 x bytes per parameter of the quantisation x 1.05; 0 when the
// name tells no parameter count.
std::int64_t applicationSizeEstimate(const QString& filename);

using HfGgufFile = mcp_ui_core::BasicHfGgufFile<&applicationSizeEstimate>;
using HfDiscoveryResult = mcp_ui_core::BasicHfDiscoveryResult<HfGgufFile>;

// The size of a file on the hub: a HEAD request (up to 5 redirects), else a
// GET of its first byte read from Content-Range. Each request gives up after
// `limit`. Never fails: nothing when the size cannot be told.
QCoro::Task<std::optional<std::int64_t>> _fetchFileSizeBytes(
    QString downloadUrl, std::chrono::milliseconds limit = std::chrono::seconds(15));

} // namespace norbrel
