#include "norbrel/mcp/servers/chart_mcp_server.h"

#include "mcp_core/utils/lenient_read.h"
#include "norbrel/utils/output_conventions.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;
namespace json = mcp_core::json;

namespace {

using Json = mcp_core::Json;

const QStringList kChartTypes = {
    u"line"_s, u"bar"_s, u"area"_s, u"pie"_s, u"scatter"_s, u"histogram"_s, u"statistics_summary"_s};

constexpr std::array<QRgb, 6> kSeriesPalette = {0xFF1E88E5, 0xFFE53935, 0xFF43A047, 0xFF8E24AA, 0xFFFB8C00, 0xFF00897B};
constexpr std::array<QRgb, 10> kPiePalette = {0xFF1E88E5, 0xFFE53935, 0xFF43A047, 0xFF8E24AA, 0xFFFB8C00,
                                              0xFF00897B, 0xFFD81B60, 0xFF546E7A, 0xFF6D4C41, 0xFF039BE5};

constexpr std::array<const char*, 8> kWeatherKeys = {"temperature", "feelsLike",     "apparentTemperature",
                                                     "humidity",    "precipitation", "windSpeed",
                                                     "windGust",    "pressure"};

constexpr QRgb kBackground = 0xFFFFFFFF;
constexpr QRgb kAxis = 0xFF6B7280;
constexpr QRgb kGrid = 0xFFE5E7EB;
constexpr QRgb kPanelFill = 0xFFF3F4F6;
constexpr QRgb kPanelBorder = 0xFFD1D5DB;

constexpr double kUnbounded = std::numeric_limits<double>::infinity();

struct TextStyle {
    QRgb color;
    int size;
    QFont::Weight weight;
};

constexpr TextStyle kTitleStyle{0xFF111827, 22, QFont::DemiBold};
constexpr TextStyle kYTickStyle{0xFF374151, 14, QFont::Normal};
constexpr TextStyle kXLabelStyle{0xFF374151, 12, QFont::Normal};
constexpr TextStyle kXLabelRotatedStyle{0xFF374151, 11, QFont::Normal};
constexpr TextStyle kAxisTitleStyle{0xFF374151, 14, QFont::Normal};
constexpr TextStyle kLegendStyle{0xFF1F2937, 13, QFont::Normal};
constexpr TextStyle kPiePercentStyle{0xFFFFFFFF, 12, QFont::DemiBold};
constexpr TextStyle kPieLegendStyle{0xFF1F2937, 12, QFont::Normal};
constexpr TextStyle kPieZeroStyle{0xFF6B7280, 16, QFont::Normal};
constexpr TextStyle kSummaryTitleStyle{0xFF111827, 20, QFont::Bold};

enum class Align { Left, Centre };

// ---- text ------------------------------------------------------------------------

// The text laid out left to right in at most two lines of `maxWidth`, the
// second cut with "…" when more is left, its top-left corner at `at`.
void drawText(QPainter& painter, const QString& text, QPointF at, const TextStyle& style, Align align = Align::Left,
              double maxWidth = kUnbounded) {
    if (text.isEmpty()) return;
    QFont font;
    font.setPixelSize(style.size);
    font.setWeight(style.weight);
    const QFontMetricsF metrics(font);
    QString laid = text;
    laid.replace(u"\r\n"_s, u"\n"_s).replace(u'\r', u'\n').replace(u'\n', QChar::LineSeparator);
    const bool bounded = std::isfinite(maxWidth);
    const double width = bounded ? std::max(maxWidth, 1.0) : 1e9;

    QTextLayout layout(laid, font);
    QTextOption option;
    option.setWrapMode(bounded ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout.setTextOption(option);
    std::vector<std::pair<int, int>> ranges;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        ranges.emplace_back(line.textStart(), line.textLength());
    }
    layout.endLayout();

    QStringList lines;
    for (size_t i = 0; i < ranges.size() && i < 2; ++i) {
        QString piece = laid.mid(ranges[i].first, ranges[i].second);
        piece.remove(QChar::LineSeparator);
        lines << piece;
    }
    if (ranges.size() > 2) {
        QString rest = laid.mid(ranges[1].first);
        rest.replace(QChar::LineSeparator, u' ');
        // The rest needed more than one line, so it is wider than the line and elides.
        lines[1] = bounded ? metrics.elidedText(rest, Qt::ElideRight, width) : lines[1] + u"…"_s;
    }

    painter.save();
    painter.setFont(font);
    painter.setPen(QColor::fromRgba(style.color));
    double baseline = at.y() + metrics.ascent();
    for (const QString& line : std::as_const(lines)) {
        double x = at.x();
        if (align == Align::Centre && bounded) x += std::max(0.0, (width - metrics.horizontalAdvance(line)) / 2);
        painter.drawText(QPointF(x, baseline), line);
        baseline += metrics.height();
    }
    painter.restore();
}

// ---- canvas ----------------------------------------------------------------------

QImage newCanvas(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(1);
    image.fill(QColor::fromRgba(kBackground));
    return image;
}

void prepare(QPainter& painter) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
}

QColor withAlpha(QRgb color, double opacity) {
    QColor c = QColor::fromRgba(color);
    c.setAlpha(static_cast<int>(std::lround(opacity * 255)));
    return c;
}

QPen strokePen(QRgb color, double width) {
    QPen pen(QColor::fromRgba(color), width);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    return pen;
}

QByteArray encodePng(const QImage& image) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

struct ChartRequest {
    std::optional<QString> title;
    QString chartType;
    int width = 0;
    int height = 0;
    std::vector<_ChartSeriesData> series;
    double xLabelRotation = 0;
    double yTitleRotation = -90;
    QStringList labels;
    QString xAxisTitle;
    QString yAxisTitle;
};

void drawTitle(QPainter& painter, const std::optional<QString>& title, int width) {
    if (title && !title->isEmpty()) drawText(painter, *title, {16, 14}, kTitleStyle, Align::Left, width - 32.0);
}

void drawXLabel(QPainter& painter, const QString& label, double x, double y, double rotation) {
    if (chart::drawsRotatedLabels(rotation)) {
        painter.save();
        painter.translate(x, y + 10);
        painter.rotate(rotation);
        drawText(painter, label, {-30, -8}, kXLabelRotatedStyle, Align::Left, 80);
        painter.restore();
    } else {
        drawText(painter, label, {x - 26, y}, kXLabelStyle, Align::Left, 72);
    }
}

void drawLegend(QPainter& painter, const std::vector<_ChartSeriesData>& series, int width) {
    const auto xs = chart::legendPositions(static_cast<int>(series.size()), width);
    for (size_t i = 0; i < series.size(); ++i) {
        painter.fillRect(QRectF(xs[i], 46, 14, 14), QColor::fromRgba(series[i].color));
        drawText(painter, series[i].name, {xs[i] + 18, 45}, kLegendStyle, Align::Left, 160);
    }
}

QImage paintChart(const ChartRequest& c) {
    QImage image = newCanvas(c.width, c.height);
    QPainter painter(&image);
    prepare(painter);

    const chart::PlotFrame f = chart::plotFrame(c.width, c.height, c.xLabelRotation);
    const bool bar = c.chartType == u"bar"_s;
    const chart::ValueRange range = chart::valueRange(c.series, bar);
    const auto labelCount = static_cast<int>(c.labels.size());
    const auto mapY = [&](double v) {
        return f.bottom - (v - range.smallest) / (range.largest - range.smallest) * f.height();
    };
    const auto mapX = [&](int i) {
        return labelCount < 2 ? f.left : f.left + static_cast<double>(i) / (labelCount - 1) * f.width();
    };

    painter.setPen(strokePen(kAxis, 1.4));
    painter.drawLine(QPointF(f.left, f.bottom), QPointF(f.right, f.bottom));
    painter.drawLine(QPointF(f.left, f.top), QPointF(f.left, f.bottom));

    for (double v : chart::gridValues(range)) {
        const double y = mapY(v);
        painter.setPen(strokePen(kGrid, 1.0));
        painter.drawLine(QPointF(f.left, y), QPointF(f.right, y));
        drawText(painter, chart::oneDecimal(v), {10, y - 8}, kYTickStyle);
    }

    for (int index : chart::xTickIndices(labelCount)) {
        const double x = index == labelCount - 1 ? f.right : mapX(index);
        painter.setPen(strokePen(kAxis, 1.4));
        painter.drawLine(QPointF(x, f.bottom), QPointF(x, f.bottom + 6));
        drawXLabel(painter, c.labels[index], x, f.bottom + 8, c.xLabelRotation);
    }

    const auto pointsOf = [&](const _ChartSeriesData& s) {
        QPainterPath path;
        for (size_t j = 0; j < s.values.size(); ++j) {
            const QPointF p(mapX(static_cast<int>(j)), mapY(s.values[j]));
            if (j == 0) path.moveTo(p);
            else path.lineTo(p);
        }
        return path;
    };
    painter.setBrush(Qt::NoBrush);
    if (c.chartType == u"line"_s) {
        for (const auto& s : c.series) {
            painter.setPen(strokePen(s.color, 2.8));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(pointsOf(s));
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor::fromRgba(s.color));
            for (size_t j = 0; j < s.values.size(); ++j)
                painter.drawEllipse(QPointF(mapX(static_cast<int>(j)), mapY(s.values[j])), 2.8, 2.8);
        }
    } else if (c.chartType == u"area"_s) {
        for (const auto& s : c.series) {
            const QPainterPath line = pointsOf(s);
            QPainterPath area = line;
            area.lineTo(mapX(static_cast<int>(s.values.size()) - 1), f.bottom);
            area.lineTo(mapX(0), f.bottom);
            area.closeSubpath();
            painter.setPen(Qt::NoPen);
            painter.setBrush(withAlpha(s.color, 0.25));
            painter.drawPath(area);
            painter.setPen(strokePen(s.color, 2.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(line);
        }
    } else if (c.chartType == u"scatter"_s) {
        painter.setPen(Qt::NoPen);
        for (const auto& s : c.series) {
            painter.setBrush(withAlpha(s.color, 0.75));
            for (size_t j = 0; j < s.values.size(); ++j)
                painter.drawEllipse(QPointF(mapX(static_cast<int>(j)), mapY(s.values[j])), 4.5, 4.5);
        }
    } else if (bar) {
        const double groupWidth = std::min(f.width() / std::max(labelCount, 1) * 0.78, 42.0);
        const double barWidth = std::max(groupWidth / std::max<double>(static_cast<double>(c.series.size()), 1), 3.0);
        for (int i = 0; i < labelCount; ++i) {
            for (size_t j = 0; j < c.series.size(); ++j) {
                const auto& s = c.series[j];
                if (static_cast<size_t>(i) >= s.values.size()) continue;
                const double centre = mapX(i);
                const double y = mapY(s.values[static_cast<size_t>(i)]);
                const double y0 = mapY(0);
                painter.fillRect(QRectF(centre - groupWidth / 2 + static_cast<double>(j) * barWidth, std::min(y, y0),
                                        barWidth - 1, std::abs(y - y0)),
                                 QColor::fromRgba(s.color));
            }
        }
    }

    drawTitle(painter, c.title, c.width);
    if (!c.xAxisTitle.isEmpty())
        drawText(painter, c.xAxisTitle, {(f.right + f.left) / 2 - 80, c.height - 28.0}, kAxisTitleStyle, Align::Centre,
                 200);
    if (!c.yAxisTitle.isEmpty()) {
        painter.save();
        painter.translate(22, (f.bottom + f.top) / 2 + 70);
        painter.rotate(c.yTitleRotation);
        drawText(painter, c.yAxisTitle, {0, 0}, kAxisTitleStyle, Align::Centre, 160);
        painter.restore();
    }
    drawLegend(painter, c.series, c.width);
    painter.end();
    return image;
}

QImage paintPie(const std::optional<QString>& title, int height, const std::vector<_ChartSeriesData>& series, int width,
                QStringList labels) {
    QImage image = newCanvas(width, height);
    QPainter painter(&image);
    prepare(painter);
    const std::vector<double> values = series.empty() ? std::vector<double>() : series.front().values;
    if (labels.isEmpty())
        for (size_t i = 0; i < values.size(); ++i) labels << QString::number(i + 1);

    const auto slices = chart::pieSlices(values);
    if (slices.empty()) {
        drawText(painter, u"All values are zero"_s, {width / 2.0 - 80, height / 2.0}, kPieZeroStyle);
        drawTitle(painter, title, width);
        painter.end();
        return image;
    }

    const double cx = 0.42 * width;
    const double cy = 0.5 * height;
    const double radius = std::min(0.32 * width, 0.4 * height);
    const QRectF box(cx - radius, cy - radius, 2 * radius, 2 * radius);
    const auto colourOf = [&](size_t i) {
        return series.size() == 1 ? kPiePalette[i % kPiePalette.size()] : series[i % series.size()].color;
    };
    constexpr double kDegrees = 180 / std::numbers::pi;
    for (size_t i = 0; i < slices.size(); ++i) {
        const auto& slice = slices[i];
        // Qt counts angles counter-clockwise; the slices run clockwise on screen.
        QPainterPath path;
        path.moveTo(cx, cy);
        path.arcTo(box, -slice.startAngle * kDegrees, -slice.sweep * kDegrees);
        path.closeSubpath();
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(colourOf(i)));
        painter.drawPath(path);
        painter.setPen(strokePen(0xFFFFFFFF, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
        if (slice.percentText) {
            const double mid = slice.startAngle + slice.sweep / 2;
            drawText(painter, *slice.percentText,
                     {cx + std::cos(mid) * radius * 0.65 - 18, cy + std::sin(mid) * radius * 0.65 - 8},
                     kPiePercentStyle, Align::Centre, 52);
        }
    }

    const double x = cx + radius + 24;
    double y = 0.18 * height;
    for (qsizetype i = 0; i < static_cast<qsizetype>(values.size()) && i < labels.size(); ++i) {
        painter.fillRect(QRectF(x, y, 14, 14), QColor::fromRgba(colourOf(static_cast<size_t>(i))));
        drawText(painter, labels[i] + u" ("_s + chart::oneDecimal(values[static_cast<size_t>(i)]) + u')',
                 {x + 18, y - 1}, kPieLegendStyle, Align::Left, width - x - 26);
        y += 22;
    }
    drawTitle(painter, title, width);
    painter.end();
    return image;
}

QImage paintPanel(int height, const QString& title, const std::vector<_ChartSeriesData>& series,
                  const QString& chartType, int width, const QStringList& labels, const QString& xAxisTitle,
                  const QString& yAxisTitle) {
    if (chartType == u"pie"_s) return paintPie(title, height, series, width, labels);
    return paintChart({title, chartType, width, height, series, 0, -90, labels, xAxisTitle, yAxisTitle});
}

QImage paintSummary(const std::optional<QString>& title, int height, const std::vector<_ChartSeriesData>& series,
                    int width, const QStringList& labels, const QString& xAxisTitle, const QString& yAxisTitle) {
    QImage image = newCanvas(width, height);
    QPainter painter(&image);
    prepare(painter);
    if (title && !title->isEmpty()) drawText(painter, *title, {16, 10}, kSummaryTitleStyle, Align::Left, width - 32.0);
    const double pw = chart::summaryPanelWidth(width);
    const double ph = chart::summaryPanelHeight(height);
    for (const auto& panel : chart::summaryPanels(width, height)) {
        const QRectF rect(panel.left, panel.top, pw, ph);
        painter.setPen(strokePen(kPanelBorder, 1.0));
        painter.setBrush(QColor::fromRgba(kPanelFill));
        painter.drawRect(rect);
        // Drawn straight from the panel's image: a PNG round trip would give
        // the same pixels at the cost of four encodings and decodings.
        const QImage panelImage = paintPanel(static_cast<int>(std::lround(ph)), panel.title, series, panel.chartType,
                                             static_cast<int>(std::lround(pw)), labels, xAxisTitle, yAxisTitle);
        painter.drawImage(rect, panelImage, QRectF(0, 0, pw, ph));
    }
    painter.end();
    return image;
}

// Paints and encodes on a worker, so a large chart never holds up the event loop.
template <class Paint>
QCoro::Task<QByteArray> pngOnWorker(Paint paint) {
    auto future = QtConcurrent::run([paint = std::move(paint)] { return encodePng(paint()); });
    co_return co_await future;
}

// ---- arguments -------------------------------------------------------------------

// A list element as text: texts as they are, anything else in its JSON form
// (2021, 2.5, null).
QString elementText(const Json& value) {
    if (value.is_string()) return json::asText(value);
    return QString::fromStdString(value.dump());
}

std::optional<double> finiteNumber(const Json& value) {
    double v = 0;
    if (value.is_number()) {
        v = value.get<double>();
    } else {
        bool ok = false;
        v = mcp_core::trimWhitespace(elementText(value)).toDouble(&ok);
        if (!ok) return std::nullopt;
    }
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

// A number argument truncated to an integer and clamped; an infinite value
// from the JSON text clamps like any other.
int clampedInteger(const Json& arguments, std::string_view key, int fallback, int lowest, int highest) {
    const std::optional<double> value = json::optionalReal(arguments, key);
    if (!value) return fallback;
    return static_cast<int>(std::trunc(std::clamp(*value, static_cast<double>(lowest), static_cast<double>(highest))));
}

double rotationArgument(const Json& arguments, std::string_view key, double fallback) {
    const std::optional<double> value = json::optionalReal(arguments, key);
    return value && std::isfinite(*value) ? *value : fallback;
}

Json stringProperty(const char* description) { return Json{{"type", "string"}, {"description", description}}; }

Json property(const char* type, const char* description) { return Json{{"type", type}, {"description", description}}; }

} // namespace

QString ChartMcpServer::type() const { return u"chart"_s; }
QString ChartMcpServer::displayName() const { return u"Chart generator"_s; }
QString ChartMcpServer::description() const {
    return u"Generate PNG charts: line, bar, area, pie, scatter, histogram, and statistics_summary (4-in-1 "
           "dashboard)."_s;
}
QString ChartMcpServer::iconName() const { return u"insert_chart"_s; }

mcp_core::Json ChartMcpServer::initParamSchema() const {
    return Json{{"type", "object"}, {"properties", Json::object()}, {"required", Json::array()}};
}

QString ChartMcpServer::defaultSystemPrompt() const {
    return u"Use create_chart_png to build PNG charts. Supported chartTypes: line, bar, area, pie, scatter, histogram, "
           "statistics_summary. Provide xAxis labels, series data, optional title, xAxisTitle, yAxisTitle, "
           "xAxisRotate, yAxisRotate, and lineColors array. Use statistics_summary for a 4-panel dashboard "
           "(line+bar+pie+scatter) from one dataset."_s;
}

std::vector<McpToolDescriptor> ChartMcpServer::tools() const {
    Json chartType = Json::object();
    chartType["type"] = "string";
    chartType["enum"] = Json::array();
    for (const auto& t : kChartTypes) chartType["enum"].push_back(t.toStdString());
    chartType["default"] = "line";
    chartType["description"] =
        "Chart style. \"area\" is a filled line chart. \"pie\" uses the first series. \"scatter\" plots points. "
        "\"histogram\" bins the first series values. \"statistics_summary\" renders a 4-panel dashboard (line, "
        "bar, pie, scatter).";

    Json stringItems = Json{{"type", "string"}};
    Json xAxis = Json::object();
    xAxis["type"] = "array";
    xAxis["items"] = stringItems;
    xAxis["description"] = "X-axis labels (not required for pie/histogram/statistics_summary).";

    Json seriesItem = Json::object();
    seriesItem["type"] = "object";
    seriesItem["properties"] = Json::object();
    seriesItem["properties"]["name"] = Json{{"type", "string"}};
    seriesItem["properties"]["data"] = Json{{"type", "array"}, {"items", Json{{"type", "number"}}}};
    seriesItem["properties"]["colorHex"] = stringProperty("Optional color hex, e.g. #1E88E5.");
    seriesItem["required"] = Json::array({"name", "data"});
    Json series = Json::object();
    series["type"] = "array";
    series["items"] = std::move(seriesItem);
    series["description"] = "Series definitions with name, numeric data array, and optional colorHex.";

    auto withDefault = [](Json p, Json value) {
        Json out = Json::object();
        out["type"] = p["type"];
        out["default"] = std::move(value);
        out["description"] = p["description"];
        return out;
    };

    Json lineColors = Json::object();
    lineColors["type"] = "array";
    lineColors["items"] = stringItems;
    lineColors["description"] =
        "Array of hex color strings to use for series in order, e.g. [\"#1E88E5\",\"#E53935\"].";

    Json properties = Json::object();
    properties["chartType"] = std::move(chartType);
    properties["xAxis"] = std::move(xAxis);
    properties["series"] = std::move(series);
    properties["yAxisData"] = property("object", "Alternative multi-series input: {\"seriesName\": [v1,v2,...]}.");
    properties["yAxisSeries"] = property("object", "Alias for yAxisData.");
    properties["chartTitle"] = stringProperty("Chart title shown at top.");
    properties["title"] = stringProperty("Alias for chartTitle.");
    properties["xAxisTitle"] = stringProperty("X-axis label.");
    properties["yAxisTitle"] = stringProperty("Y-axis label.");
    properties["xAxisRotate"] =
        withDefault(property("number", "Rotation angle in degrees for x-axis tick labels (e.g. 45 or -45)."), 0);
    properties["yAxisRotate"] =
        withDefault(property("number", "Rotation angle in degrees for the y-axis title (default -90)."), -90);
    properties["lineColors"] = std::move(lineColors);
    properties["bins"] = withDefault(property("integer", "Number of bins for histogram chart type."), 10);
    properties["fileName"] = stringProperty("Optional output file name (no extension needed).");
    properties["width"] = withDefault(property("integer", "Image width in px (min 600, max 2400)."), 1000);
    properties["height"] = withDefault(property("integer", "Image height in px (min 400, max 1600)."), 640);

    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    schema["required"] = Json::array();
    return {{u"create_chart_png"_s,
             u"Generate a PNG chart from x-axis labels and numeric data series. Supported chart types: line, bar, "
             "area, pie, scatter, histogram, statistics_summary."_s,
             std::move(schema)}};
}

QCoro::Task<mcp_core::Json> ChartMcpServer::executeTool(QString toolName, Json arguments) {
    if (toolName == u"create_chart_png"_s) {
        auto task = _createChartPng(std::move(arguments));
        co_return co_await std::move(task);
    }
    co_return output::unknownToolResult(toolName);
}

std::optional<QRgb> ChartMcpServer::_parseColor(const QString& text) {
    QString hex = text;
    hex.remove(u'#');
    hex = mcp_core::trimWhitespace(hex);
    if (hex.size() == 6) hex.prepend(u"FF"_s);
    if (hex.size() != 8) return std::nullopt;
    for (QChar c : hex)
        if (!std::isxdigit(static_cast<unsigned char>(c.toLatin1())) || c.unicode() > 0x7F) return std::nullopt;
    bool ok = false;
    const uint value = hex.toUInt(&ok, 16);
    if (!ok) return std::nullopt;
    return static_cast<QRgb>(value);
}

QString ChartMcpServer::_normalizePngFileName(const std::optional<QString>& name) {
    if (!name || name->isEmpty()) return u"generated_chart.png"_s;
    if (name->toLower().endsWith(u".png"_s)) return *name;
    return *name + u".png"_s;
}

std::vector<_ChartSeriesData> ChartMcpServer::_parseSeries(const Json& items, const std::vector<QRgb>& lineColors,
                                                           int startIndex) {
    std::vector<_ChartSeriesData> out;
    if (!items.is_array()) return out;
    int i = -1;
    for (const auto& item : items) {
        ++i;
        if (!item.is_object()) continue;
        const QString name = mcp_core::trimWhitespace(json::optionalText(item, "name").value_or(QString()));
        if (name.isEmpty()) continue;
        const auto data = item.find("data");
        if (data == item.end() || !data->is_array() || data->empty()) continue;
        std::vector<double> values;
        for (const auto& element : *data)
            if (const auto v = finiteNumber(element)) values.push_back(*v);
        if (values.empty()) continue;
        const auto position = static_cast<size_t>(i + startIndex);
        QRgb colour = lineColors.empty() ? kSeriesPalette[position % kSeriesPalette.size()]
                                         : lineColors[position % lineColors.size()];
        const auto colorHex = json::optionalText(item, "colorHex");
        if (colorHex) {
            const QString trimmed = mcp_core::trimWhitespace(*colorHex);
            if (!trimmed.isEmpty())
                if (const auto parsed = _parseColor(trimmed)) colour = *parsed;
        }
        out.push_back({name, std::move(values), colour});
    }
    return out;
}

std::vector<_ChartSeriesData> ChartMcpServer::_extractSeries(const Json& arguments, const std::vector<QRgb>& lineColors,
                                                             const Json* series) {
    std::vector<_ChartSeriesData> collected;
    const auto append = [&](std::vector<_ChartSeriesData> more) {
        for (auto& s : more) collected.push_back(std::move(s));
    };
    if (series && series->is_array() && !series->empty()) append(_parseSeries(*series, lineColors, 0));

    const Json* yAxisData = json::find(arguments, "yAxisData");
    if (!yAxisData) yAxisData = json::find(arguments, "yAxisSeries");
    if (yAxisData && yAxisData->is_object()) {
        Json items = Json::array();
        for (const auto& [key, value] : yAxisData->items()) items.push_back(Json{{"name", key}, {"data", value}});
        append(_parseSeries(items, lineColors, static_cast<int>(collected.size())));
    }
    for (const char* key : kWeatherKeys) {
        const Json* list = json::find(arguments, key);
        if (!list || !list->is_array() || list->empty()) continue;
        append(_parseSeries(Json::array({Json{{"name", key}, {"data", *list}}}), lineColors,
                            static_cast<int>(collected.size())));
    }

    // One series per name, in the place where the name first appeared; the
    // last one given for a name wins.
    std::vector<_ChartSeriesData> unique;
    for (auto& s : collected) {
        auto same = std::find_if(unique.begin(), unique.end(), [&](const auto& u) { return u.name == s.name; });
        if (same == unique.end()) {
            unique.push_back(std::move(s));
        } else {
            same->values = std::move(s.values);
            same->color = s.color;
        }
    }
    return unique;
}

ChartMcpServer::_ChartOptions ChartMcpServer::_readOptions(const Json& arguments) {
    _ChartOptions o;
    o.width = clampedInteger(arguments, "width", 1000, 600, 2400);
    o.height = clampedInteger(arguments, "height", 640, 400, 1600);
    // A present "title", even an empty one, hides "chartTitle".
    o.title = output::textArgument(arguments, "title");
    if (!o.title) o.title = output::textArgument(arguments, "chartTitle");
    if (o.title) o.title = mcp_core::trimWhitespace(*o.title);
    o.xAxisTitle = mcp_core::trimWhitespace(output::textArgument(arguments, "xAxisTitle").value_or(QString()));
    o.yAxisTitle = mcp_core::trimWhitespace(output::textArgument(arguments, "yAxisTitle").value_or(QString()));
    o.xAxisRotate = rotationArgument(arguments, "xAxisRotate", 0);
    o.yAxisRotate = rotationArgument(arguments, "yAxisRotate", -90);
    o.bins = clampedInteger(arguments, "bins", 10, 2, 100);
    std::optional<QString> fileName = output::textArgument(arguments, "fileName");
    if (fileName) fileName = mcp_core::trimWhitespace(*fileName);
    o.fileName = _normalizePngFileName(fileName);
    if (const Json* colours = json::optionalList(arguments, "lineColors"))
        for (const auto& element : *colours)
            if (const auto c = _parseColor(elementText(element))) o.lineColors.push_back(*c);
    return o;
}

int ChartMcpServer::_minDataLength(int labelCount, const std::vector<_ChartSeriesData>& series) {
    int n = labelCount;
    for (const auto& s : series) n = std::min(n, static_cast<int>(s.values.size()));
    return n;
}

QCoro::Task<mcp_core::Json> ChartMcpServer::_createChartPng(Json arguments) {
    const QString chartType =
        mcp_core::trimWhitespace(output::textArgument(arguments, "chartType").value_or(u"line"_s)).toLower();
    const Json* xAxis = json::optionalList(arguments, "xAxis");
    const Json* seriesArgument = json::optionalList(arguments, "series");

    if (!kChartTypes.contains(chartType))
        co_return output::errorResult(u"Unsupported chartType \""_s + chartType + u"\". Use one of: "_s +
                                      kChartTypes.join(u", "_s) + u"."_s);

    const _ChartOptions options = _readOptions(arguments);
    const int width = options.width;
    const int height = options.height;
    const auto& title = options.title;
    const QString& xAxisTitle = options.xAxisTitle;
    const QString& yAxisTitle = options.yAxisTitle;
    const double xRotation = options.xAxisRotate;
    const double yRotation = options.yAxisRotate;

    QStringList labels;
    if (xAxis)
        for (const auto& element : *xAxis) labels << elementText(element);

    std::vector<_ChartSeriesData> series = _extractSeries(arguments, options.lineColors, seriesArgument);

    const bool cartesian =
        chartType == u"line"_s || chartType == u"bar"_s || chartType == u"area"_s || chartType == u"scatter"_s;
    if (cartesian && labels.isEmpty())
        co_return output::errorResult(u"Parameter \"xAxis\" is required for \""_s + chartType + u"\" chart type."_s);
    if (series.empty())
        co_return output::errorResult(
            u"No valid series found. Provide \"series\" or \"yAxisData\"/\"yAxisSeries\". Example: series: "
            "[{\"name\":\"A\",\"data\":[1,2,3]}]"_s);

    int pointCount = 0;
    QByteArray png;
    if (chartType == u"statistics_summary"_s) {
        pointCount = static_cast<int>(series.front().values.size());
        if (labels.isEmpty())
            for (int i = 1; i <= pointCount; ++i) labels << QString::number(i);
        auto task = _drawStatisticsSummary(title, height, series, width, labels, xAxisTitle, yAxisTitle);
        png = co_await std::move(task);
    } else if (chartType == u"pie"_s) {
        pointCount = static_cast<int>(series.front().values.size());
        auto task = _drawPieChart(title, height, series, width, labels);
        png = co_await std::move(task);
    } else if (chartType == u"histogram"_s) {
        pointCount = static_cast<int>(series.front().values.size());
        auto task = _drawHistogram(options.bins, title, height, series.front(), width, xRotation, yRotation, xAxisTitle,
                                   yAxisTitle.isEmpty() ? u"Count"_s : yAxisTitle);
        png = co_await std::move(task);
    } else {
        pointCount = _minDataLength(static_cast<int>(labels.size()), series);
        if (pointCount < 2)
            co_return output::errorResult(u"At least 2 aligned data points are required across xAxis and series."_s);
        labels = labels.mid(0, pointCount);
        for (auto& s : series) s.values.resize(static_cast<size_t>(pointCount));
        auto task =
            _drawChart(title, chartType, height, series, width, xRotation, yRotation, labels, xAxisTitle, yAxisTitle);
        png = co_await std::move(task);
    }

    output::OutputFile file;
    file.message = u"Chart PNG generated successfully."_s;
    file.fileName = options.fileName;
    file.mimeType = u"image/png"_s;
    file.bytes = std::move(png);
    Json meta = Json::object();
    meta["chartType"] = chartType.toStdString();
    meta["pointCount"] = pointCount;
    meta["seriesCount"] = static_cast<std::int64_t>(series.size());
    file.extra["meta"] = std::move(meta);
    co_return output::fileResult(file);
}

QCoro::Task<QByteArray> ChartMcpServer::_drawChart(std::optional<QString> title, QString chartType, int height,
                                                   std::vector<_ChartSeriesData> series, int width,
                                                   double xLabelRotation, double yTitleRotation, QStringList labels,
                                                   QString xAxisTitle, QString yAxisTitle) {
    ChartRequest request{std::move(title),      std::move(chartType), width,          height,
                         std::move(series),     xLabelRotation,       yTitleRotation, std::move(labels),
                         std::move(xAxisTitle), std::move(yAxisTitle)};
    auto task = pngOnWorker([request = std::move(request)] { return paintChart(request); });
    co_return co_await std::move(task);
}

QCoro::Task<QByteArray> ChartMcpServer::_drawHistogram(int bins, std::optional<QString> title, int height,
                                                       _ChartSeriesData series, int width, double xLabelRotation,
                                                       double yTitleRotation, QString xAxisTitle, QString yAxisTitle) {
    chart::Histogram h = chart::histogram(series.values, bins);
    std::vector<_ChartSeriesData> counts{{series.name, std::move(h.counts), series.color}};
    auto task = _drawChart(std::move(title), u"bar"_s, height, std::move(counts), width, xLabelRotation, yTitleRotation,
                           std::move(h.labels), xAxisTitle.isEmpty() ? series.name : std::move(xAxisTitle),
                           std::move(yAxisTitle));
    co_return co_await std::move(task);
}

QCoro::Task<QByteArray> ChartMcpServer::_drawPieChart(std::optional<QString> title, int height,
                                                      std::vector<_ChartSeriesData> series, int width,
                                                      QStringList labels) {
    auto task = pngOnWorker([title = std::move(title), height, series = std::move(series), width,
                             labels = std::move(labels)] { return paintPie(title, height, series, width, labels); });
    co_return co_await std::move(task);
}

QCoro::Task<QByteArray> ChartMcpServer::_drawStatisticsSummary(std::optional<QString> title, int height,
                                                               std::vector<_ChartSeriesData> series, int width,
                                                               QStringList labels, QString xAxisTitle,
                                                               QString yAxisTitle) {
    auto task = pngOnWorker([=, series = std::move(series)] {
        return paintSummary(title, height, series, width, labels, xAxisTitle, yAxisTitle);
    });
    co_return co_await std::move(task);
}

QCoro::Task<QByteArray> ChartMcpServer::_drawPanelPng(int panelHeight, QString panelTitle,
                                                      std::vector<_ChartSeriesData> series, QString chartType,
                                                      int panelWidth, QStringList labels, QString xAxisTitle,
                                                      QString yAxisTitle) {
    auto task = pngOnWorker([=, series = std::move(series)] {
        return paintPanel(panelHeight, panelTitle, series, chartType, panelWidth, labels, xAxisTitle, yAxisTitle);
    });
    co_return co_await std::move(task);
}

} // namespace norbrel
