#pragma once
// The numbers behind a chart of the "chart" server: the plot frame, the value
// range, ticks, histogram bins, pie slices, legend places and the panels of
// the four-panel summary, and the one-decimal text every drawn number uses.
// Pure functions, so what a chart shows can be checked without its pixels;
// chart_mcp_server.cpp paints with them.

#include <QRgb>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace norbrel {

// One data series as the renderer receives it: a non-empty name, at least one
// value and an ARGB colour.
struct _ChartSeriesData {
    QString name;
    std::vector<double> values;
    QRgb color = 0;
};

// One panel of the statistics summary; its size is the same for all four.
struct _PanelSpec {
    QString chartType;
    QString title;
    double left = 0;
    double top = 0;
};

namespace chart {

// The rectangle the axes enclose, in pixels of the whole image.
struct PlotFrame {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    double width() const { return right - left; }
    double height() const { return bottom - top; }
};

// Rotated x labels need 20 px more room below the plot.
PlotFrame plotFrame(int width, int height, double xLabelRotation);

// Whether x labels are drawn turned by their rotation (|r| >= 1) or upright.
bool drawsRotatedLabels(double xLabelRotation);

struct ValueRange {
    double smallest = 0;
    double largest = 0;
};

// Smallest and largest value over all series; bars always start at zero, and
// a range narrower than 0.0001 is widened by 1 on each side.
ValueRange valueRange(const std::vector<_ChartSeriesData>& series, bool bar);

// The six grid values from the smallest to the largest, evenly spaced.
std::vector<double> gridValues(ValueRange range);

// The label indices that get a tick: every step-th (step 1 up to six labels,
// else the count / 6 rounded up), and the last index when the steps miss it.
std::vector<int> xTickIndices(int labelCount);

struct Histogram {
    double binWidth = 1;
    QStringList labels; // lower edge of each bin, one decimal
    std::vector<double> counts;
};

// `bins` equal bins from the smallest to the largest value; the largest
// value falls into the last bin.
Histogram histogram(const std::vector<double>& values, int bins);

struct PieSlice {
    double startAngle = 0; // radians, clockwise from three o'clock
    double sweep = 0;
    std::optional<QString> percentText; // only for shares above 4 %
};

// Slices by absolute value, from twelve o'clock clockwise; empty when all
// values are zero.
std::vector<PieSlice> pieSlices(const std::vector<double>& values);

// The x of each legend entry: steps of 210 from 18, back to 18 when the next
// one would pass width - 210 (entries then cover earlier ones).
std::vector<double> legendPositions(int seriesCount, int width);

// Line, bar, pie and scatter at the four corners.
std::vector<_PanelSpec> summaryPanels(int width, int height);
double summaryPanelWidth(int width);
double summaryPanelHeight(int height);

// The exact value rounded to one decimal, halves away from zero ("2.0",
// "0.3" for 0.25, "-0.3" for -0.25).
QString oneDecimal(double value);

} // namespace chart
} // namespace norbrel
