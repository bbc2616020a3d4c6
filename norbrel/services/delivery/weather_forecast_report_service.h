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

    // ---- the pieces, public for their tests ----

    // One line of a chart: its label, its colour ("#E53935") and its points.
    struct _ChartSeries {
        QString label;
        QString color;
        std::vector<std::pair<double, double>> points;
    };

    // The chart as SVG text, one element per line, 700 x 348 user units.
    // Every point gets an x tick; at most 24 of them carry a time label.
    static QString _buildLineChartSvg(const QString& title, const std::vector<_ChartSeries>& series,
                                      const QString& subtitle, const QStringList& times);
    // "MM.DD HH:mm" for an ISO 8601 date and time; other texts cut to 10 characters.
    static QString _formatXAxisTimeLabel(const QString& time);
    // (index, value) for each value.
    static std::vector<std::pair<double, double>> _toSpots(const std::vector<double>& values);
    // The place part of the file name: lower case, runs of other characters
    // than a-z and 0-9 one "_", "location" when empty.
    static QString _safeFileName(const QString& label);
    // A list of numbers (null as 0, integers widened), or empty when the value is no list.
    static std::vector<double> _asDoubleList(const mcp_core::Json& value);
    // Each element's text form, or empty when the value is no list.
    static QStringList _asStringList(const mcp_core::Json& value);
    // "min / max / avg" with one decimal each, "-" for no values.
    static QString _minMaxAvg(const std::vector<double>& values);
    // The largest number of time labels one chart shows.
    static constexpr int kMaxTimeLabels = 24;
};

} // namespace norbrel
