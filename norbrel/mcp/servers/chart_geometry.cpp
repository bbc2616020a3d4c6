#include "norbrel/mcp/servers/chart_geometry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <string>

namespace norbrel::chart {

PlotFrame plotFrame(int width, int height, double xLabelRotation) {
    PlotFrame frame;
    frame.left = 86;
    frame.top = 64;
    frame.right = width - 26.0;
    frame.bottom = height - (std::abs(xLabelRotation) > 20 ? 120.0 : 100.0);
    return frame;
}

bool drawsRotatedLabels(double xLabelRotation) { return std::abs(xLabelRotation) >= 1; }

ValueRange valueRange(const std::vector<_ChartSeriesData>& series, bool bar) {
    ValueRange range{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (const auto& s : series)
        for (double v : s.values) {
            range.smallest = std::min(range.smallest, v);
            range.largest = std::max(range.largest, v);
        }
    if (range.smallest > range.largest) range = {0, 0}; // no values at all
    if (bar && range.smallest > 0) range.smallest = 0;
    const double span = range.largest - range.smallest;
    if (span == 0 || std::abs(span) < 0.0001) {
        range.largest += 1;
        range.smallest -= 1;
    }
    return range;
}

std::vector<double> gridValues(ValueRange range) {
    std::vector<double> values;
    for (int i = 0; i <= 5; ++i) values.push_back(range.smallest + i * (range.largest - range.smallest) / 5);
    return values;
}

std::vector<int> xTickIndices(int labelCount) {
    std::vector<int> indices;
    if (labelCount <= 0) return indices;
    const int step = labelCount <= 6 ? 1 : (labelCount + 5) / 6;
    for (int i = 0; i < labelCount; i += step) indices.push_back(i);
    if (indices.back() != labelCount - 1) indices.push_back(labelCount - 1);
    return indices;
}

Histogram histogram(const std::vector<double>& values, int bins) {
    Histogram h;
    if (values.empty() || bins <= 0) return h;
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    const double smallest = *lo;
    const double largest = *hi;
    h.binWidth = largest == smallest ? 1.0 : (largest - smallest) / bins;
    h.counts.assign(static_cast<size_t>(bins), 0.0);
    for (double v : values) {
        const double index = std::floor((v - smallest) / h.binWidth);
        // A range beyond a double's reach makes the quotient NaN; such a
        // value is counted in the first bin rather than outside the counts.
        int bin = 0;
        if (index >= bins - 1) bin = bins - 1;
        else if (index > 0) bin = static_cast<int>(index);
        h.counts[static_cast<size_t>(bin)] += 1;
    }
    for (int i = 0; i < bins; ++i) h.labels << oneDecimal(smallest + i * h.binWidth);
    return h;
}

std::vector<PieSlice> pieSlices(const std::vector<double>& values) {
    double total = 0;
    for (double v : values) total += std::abs(v);
    std::vector<PieSlice> slices;
    if (total == 0) return slices;
    double start = -std::numbers::pi / 2;
    for (double v : values) {
        PieSlice slice;
        slice.startAngle = start;
        slice.sweep = std::abs(v) / total * 2 * std::numbers::pi;
        const double share = std::abs(v) / total * 100;
        if (share > 4) slice.percentText = oneDecimal(share) + QLatin1Char('%');
        slices.push_back(slice);
        start += slice.sweep;
    }
    return slices;
}

std::vector<double> legendPositions(int seriesCount, int width) {
    std::vector<double> xs;
    double x = 18;
    for (int i = 0; i < seriesCount; ++i) {
        xs.push_back(x);
        x += 210;
        if (x > width - 210) x = 18;
    }
    return xs;
}

double summaryPanelWidth(int width) { return (width - 42.0) / 2; }
double summaryPanelHeight(int height) { return (height - 80.0) / 2; }

std::vector<_PanelSpec> summaryPanels(int width, int height) {
    const double pw = summaryPanelWidth(width);
    const double ph = summaryPanelHeight(height);
    return {
        {QStringLiteral("line"), QStringLiteral("Line"), 14, 52},
        {QStringLiteral("bar"), QStringLiteral("Bar"), 28 + pw, 52},
        {QStringLiteral("pie"), QStringLiteral("Pie"), 14, 66 + ph},
        {QStringLiteral("scatter"), QStringLiteral("Scatter"), 28 + pw, 66 + ph},
    };
}

QString oneDecimal(double value) {
    if (std::isnan(value)) return QStringLiteral("NaN");
    if (std::isinf(value)) return value < 0 ? QStringLiteral("-Infinity") : QStringLiteral("Infinity");
    // glibc prints the exact decimal expansion of a double; 1074 fraction
    // digits reach the smallest subnormal, so the hundredths digit below is
    // the true one and a half is recognised as a half.
    std::array<char, 1500> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%.1074f", std::abs(value));
    std::string digits(buffer.data());
    const auto point = digits.find('.');
    std::string kept = digits.substr(0, point) + digits.substr(point + 1, 1); // tenths as an integer
    if (digits[point + 2] >= '5') {
        int i = static_cast<int>(kept.size()) - 1;
        while (i >= 0 && kept[static_cast<size_t>(i)] == '9') kept[static_cast<size_t>(i--)] = '0';
        if (i < 0) kept.insert(kept.begin(), '1');
        else ++kept[static_cast<size_t>(i)];
    }
    std::string out = std::signbit(value) ? "-" : "";
    out += kept.substr(0, kept.size() - 1) + "." + kept.back();
    return QString::fromStdString(out);
}

} // namespace norbrel::chart
