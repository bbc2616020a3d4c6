#pragma once
// The PDF report of an hourly weather forecast: a title block, a table of
// minimum, maximum and average per measure, three line charts (drawn as SVG)
// and a table of every forecast point, returned as a base64 file result the
// weather server hands to the agent unchanged.
//
// Stateless; the weather server keeps one. The document is built in memory
// on the UI thread and no file is written.

#include "mcp_core/utils/json_fwd.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace norbrel {

class WeatherForecastReportService {
public:
    // The file result {"success", "message", "fileName", "mimeType", "size",
    // "encoding", "content"}, or {"error": text} when the answer has no
    // hourly data or no times. `locationLabel` and `hours` only label the
    // report. Throws when "hourly" is not an object or the PDF cannot be written.
    QCoro::Task<mcp_core::Json> buildHourlyForecastPdf(QString locationLabel, int hours, mcp_core::Json forecast);
};

} // namespace norbrel
