// The weather report is laid out by hand on a PDF writer at 72 dots per inch,
// so one unit is one point: a flow of blocks down the page, each moved to a
// new page when it does not fit. The charts are SVG texts drawn through Qt's
// SVG renderer, so they stay vector graphics in the PDF.
#include "norbrel/services/delivery/weather_forecast_report_service.h"

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/json_read.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSvgRenderer>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <stdexcept>

namespace norbrel {

namespace {

constexpr double kWidth = 700;
constexpr double kHeight = 348;
constexpr double kLeft = 44;
constexpr double kRight = 682;
constexpr double kBottom = kHeight - 100; // 248
constexpr double kLegendColumnWidth = 180;
constexpr double kLegendPadding = 12;

// The shortest decimal text that reads back as the same number, whole
// numbers with ".0" ("44.0", "80.5").
QString num(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1Char('n')) &&
        !text.contains(QLatin1Char('i')))
        text += QStringLiteral(".0");
    return text;
}

QString fixed(double value, int decimals) { return QString::number(value, 'f', decimals); }

QString escaped(const QString& text) { return text.toHtmlEscaped(); }

} // namespace

std::vector<std::pair<double, double>> WeatherForecastReportService::_toSpots(const std::vector<double>& values) {
    std::vector<std::pair<double, double>> spots;
    spots.reserve(values.size());
    for (size_t i = 0; i < values.size(); ++i) spots.emplace_back(static_cast<double>(i), values[i]);
    return spots;
}

std::vector<double> WeatherForecastReportService::_asDoubleList(const mcp_core::Json& value) {
    std::vector<double> out;
    if (!value.is_array()) return out;
    out.reserve(value.size());
    for (const auto& element : value) out.push_back(element.is_number() ? element.get<double>() : 0.0);
    return out;
}

QStringList WeatherForecastReportService::_asStringList(const mcp_core::Json& value) {
    QStringList out;
    if (!value.is_array()) return out;
    for (const auto& element : value)
        out << (element.is_string() ? mcp_core::toQ(element.get<std::string>()) : mcp_core::json::dump(element));
    return out;
}

QString WeatherForecastReportService::_safeFileName(const QString& label) {
    QString out;
    for (QChar c : label.toLower()) {
        const bool keep =
            (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
        if (keep) out += c;
        else if (!out.endsWith(QLatin1Char('_'))) out += QLatin1Char('_');
    }
    out = out.trimmed();
    return out.isEmpty() ? QStringLiteral("location") : out;
}

QString WeatherForecastReportService::_minMaxAvg(const std::vector<double>& values) {
    if (values.empty()) return QStringLiteral("-");
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    double sum = 0;
    for (double v : values) sum += v;
    return fixed(*low, 1) + QStringLiteral(" / ") + fixed(*high, 1) + QStringLiteral(" / ") +
           fixed(sum / static_cast<double>(values.size()), 1);
}

QString WeatherForecastReportService::_formatXAxisTimeLabel(const QString& time) {
    const QString trimmed = time.trimmed();
    if (trimmed.isEmpty()) return QString();
    if (const auto parsed = mcp_core::DateTime::parse(trimmed)) {
        const auto f = parsed->fields();
        return QStringLiteral("%1.%2 %3:%4")
            .arg(f.month, 2, 10, QLatin1Char('0'))
            .arg(f.day, 2, 10, QLatin1Char('0'))
            .arg(f.hour, 2, 10, QLatin1Char('0'))
            .arg(f.minute, 2, 10, QLatin1Char('0'));
    }
    return time.size() <= 10 ? time : time.left(10);
}

QString WeatherForecastReportService::_buildLineChartSvg(const QString& title, const std::vector<_ChartSeries>& series,
                                                         const QString& subtitle, const QStringList& times) {
    const QString root = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\">")
                             .arg(num(kWidth), num(kHeight));
    std::vector<std::pair<double, double>> all;
    for (const auto& s : series) all.insert(all.end(), s.points.begin(), s.points.end());
    if (all.empty()) return root + QStringLiteral("\n<text x=\"20\" y=\"30\">No data</text>\n</svg>");

    const int perRow =
        std::clamp(static_cast<int>(std::floor((kWidth - 2 * kLegendPadding) / kLegendColumnWidth)), 1, 1000);
    const int legendRows = static_cast<int>((series.size() + perRow - 1) / perRow);
    const double top = legendRows * 14 + 56 + 10;

    double minX = all.front().first, maxX = minX, minY = all.front().second, maxY = minY;
    for (const auto& [x, y] : all) {
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    if (std::abs(maxY - minY) < 0.001) {
        minY -= 1;
        maxY += 1;
    }
    const double plotWidth = kRight - kLeft;
    const double plotHeight = kHeight - top - 100;
    auto mapX = [&](double x) { return (x - minX) / (maxX == minX ? 1.0 : maxX - minX) * plotWidth + kLeft; };
    auto mapY = [&](double y) { return top + (1 - (y - minY) / (maxY - minY)) * plotHeight; };

    QStringList lines{root};
    lines << QStringLiteral("<rect x=\"0\" y=\"0\" width=\"%1\" height=\"%2\" fill=\"#ffffff\"/>")
                 .arg(num(kWidth), num(kHeight));
    lines << QStringLiteral("<text x=\"10\" y=\"20\" font-size=\"14\" font-weight=\"bold\" fill=\"#1f2937\">") +
                 escaped(title) + QStringLiteral("</text>");
    lines << QStringLiteral("<text x=\"10\" y=\"%1\" font-size=\"12\" fill=\"#6b7280\">").arg(num(44)) +
                 escaped(subtitle) + QStringLiteral("</text>");
    for (size_t i = 0; i < series.size(); ++i) {
        const double cx = static_cast<double>(i % perRow) * kLegendColumnWidth + kLegendPadding;
        const double cy = static_cast<double>(i / perRow) * 14 + 56;
        lines << QStringLiteral("<circle cx=\"%1\" cy=\"%2\" r=\"4\" fill=\"%3\"/>")
                     .arg(num(cx), num(cy), escaped(series[i].color));
        lines << QStringLiteral("<text x=\"%1\" y=\"%2\" font-size=\"10\" fill=\"#1f2937\">")
                         .arg(num(cx + 8), num(cy + 3)) +
                     escaped(series[i].label) + QStringLiteral("</text>");
    }
    const QString axis =
        QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%4\" stroke=\"#9ca3af\" stroke-width=\"1\"/>");
    lines << axis.arg(num(kLeft), num(kBottom), num(kRight), num(kBottom));
    lines << axis.arg(num(kLeft), num(top), num(kLeft), num(kBottom));
    for (int k = 0; k <= 4; ++k) {
        const double v = minY + (maxY - minY) * k / 4;
        const double y = mapY(v);
        lines << QStringLiteral(
                     "<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" stroke=\"#e5e7eb\" stroke-width=\"1\" "
                     "stroke-dasharray=\"3,3\"/>")
                     .arg(num(kLeft), num(y), num(kRight));
        lines << QStringLiteral("<text x=\"4\" y=\"%1\" font-size=\"9\" fill=\"#4b5563\">%2</text>")
                     .arg(num(y + 3), fixed(v, 1));
    }
    if (!times.isEmpty()) {
        const int count = std::min(static_cast<int>(std::floor(maxX)), static_cast<int>(times.size()) - 1);
        if (count > 0) {
            // Labels stay readable: every Nth point carries one.
            const int step = (count + kMaxTimeLabels) / kMaxTimeLabels;
            for (int i = 0; i <= count; ++i) {
                const double x = mapX(i);
                lines << axis.arg(num(x), num(kBottom), num(x), num(kBottom + 4));
                if (i % step != 0) continue;
                lines << QStringLiteral(
                             "<text x=\"%1\" y=\"%2\" font-size=\"7\" fill=\"#4b5563\" text-anchor=\"start\" "
                             "transform=\"rotate(45 %1 %2)\">")
                                 .arg(num(x), num(kBottom + 12)) +
                             escaped(_formatXAxisTimeLabel(times[i])) + QStringLiteral("</text>");
            }
        }
    }
    for (const auto& s : series) {
        if (s.points.empty()) continue;
        QStringList pairs;
        for (const auto& [x, y] : s.points) pairs << fixed(mapX(x), 2) + QLatin1Char(',') + fixed(mapY(y), 2);
        lines << QStringLiteral("<polyline points=\"%1\" fill=\"none\" stroke=\"%2\" stroke-width=\"2\"/>")
                     .arg(pairs.join(QLatin1Char(' ')), escaped(s.color));
    }
    lines << QStringLiteral("</svg>");
    return lines.join(QLatin1Char('\n'));
}

namespace {

// The flow of blocks down the pages of one document.
class PageFlow {
public:
    PageFlow(QPdfWriter& writer, QPainter& painter) : _writer(writer), _painter(painter) {
        _width = painter.viewport().width();
        _height = painter.viewport().height();
    }
    double width() const { return _width; }
    // Makes room for `height` points: a new page when the rest of this one is
    // too short (unless nothing stands on it yet).
    double take(double height) {
        if (_y > 0 && _y + height > _height) {
            _writer.newPage();
            _y = 0;
        }
        const double at = _y;
        _y += height;
        return at;
    }
    void gap(double height) { _y = std::min(_y + height, _height); }

    void text(const QString& line, const QFont& font) {
        _painter.setFont(font);
        const QFontMetricsF metrics(font, &_writer);
        const double at = take(metrics.height());
        _painter.drawText(QPointF(0, at + metrics.ascent()), line);
    }

    // A bordered table: each row as high as its text plus the padding.
    void table(const std::vector<double>& weights, const QStringList& header, const std::vector<QStringList>& rows,
               const QFont& headerFont, const QFont& rowFont, double padding, std::optional<QColor> headerFill) {
        double total = 0;
        for (double w : weights) total += w;
        auto drawRow = [&](const QStringList& cells, const QFont& font, std::optional<QColor> fill) {
            const QFontMetricsF metrics(font, &_writer);
            const double rowHeight = metrics.height() + 2 * padding;
            const double at = take(rowHeight);
            _painter.setFont(font);
            double x = 0;
            for (int c = 0; c < cells.size() && c < static_cast<int>(weights.size()); ++c) {
                const double w = _width * weights[c] / total;
                const QRectF cell(x, at, w, rowHeight);
                if (fill) _painter.fillRect(cell, *fill);
                _painter.setPen(QPen(Qt::black, 0.5));
                _painter.drawRect(cell);
                _painter.drawText(cell.adjusted(padding, padding, -padding, -padding), Qt::AlignLeft | Qt::AlignVCenter,
                                  cells[c]);
                x += w;
            }
        };
        drawRow(header, headerFont, headerFill);
        for (const auto& row : rows) drawRow(row, rowFont, std::nullopt);
    }

    // The SVG drawn at the full width, its aspect ratio kept, centred.
    void svg(const QString& text) {
        QSvgRenderer renderer(text.toUtf8());
        if (!renderer.isValid()) throw std::runtime_error("A chart of the weather report could not be drawn");
        const QSizeF size = renderer.defaultSize();
        const double scale = _width / size.width();
        const double h = size.height() * scale;
        const double at = take(h);
        renderer.render(&_painter, QRectF((_width - size.width() * scale) / 2, at, size.width() * scale, h));
    }

private:
    QPdfWriter& _writer;
    QPainter& _painter;
    double _width = 0;
    double _height = 0;
    double _y = 0;
};

} // namespace

QCoro::Task<mcp_core::Json> WeatherForecastReportService::buildHourlyForecastPdf(QString locationLabel, int hours,
                                                                                 mcp_core::Json forecast) {
    using mcp_core::Json;
    const auto hourlyIt = forecast.is_object() ? forecast.find("hourly") : forecast.end();
    if (!forecast.is_object() || hourlyIt == forecast.end() || hourlyIt->is_null())
        co_return Json{{"error", "Hourly weather data missing for PDF report."}};
    const Json& hourly = *hourlyIt;
    if (!hourly.is_object()) throw std::invalid_argument("The hourly weather data is not an object");
    auto read = [&hourly](const char* key) { return hourly.contains(key) ? hourly[key] : Json(); };

    QStringList times = _asStringList(read("time"));
    if (times.isEmpty()) co_return Json{{"error", "Hourly time series is empty."}};
    std::vector<std::vector<double>> values;
    for (const char* key : {"temperature_2m", "apparent_temperature", "wind_speed_10m", "wind_gusts_10m",
                            "relative_humidity_2m", "precipitation_probability", "precipitation"})
        values.push_back(_asDoubleList(read(key)));
    qsizetype n = times.size();
    for (const auto& v : values) n = std::min<qsizetype>(n, static_cast<qsizetype>(v.size()));
    times = times.mid(0, n);
    for (auto& v : values) v.resize(static_cast<size_t>(n));
    const auto& [temperature, felt, wind, gust, humidity, probability, precipitation] =
        std::tie(values[0], values[1], values[2], values[3], values[4], values[5], values[6]);

    const mcp_core::DateTime now = mcp_core::Clock::instance().now();
    const auto f = now.toLocal().fields();
    const QString fileName = QStringLiteral("weather_forecast_%1h_%2_%3%4%5_%6%7.pdf")
                                 .arg(hours)
                                 .arg(_safeFileName(locationLabel))
                                 .arg(f.year, 4, 10, QLatin1Char('0'))
                                 .arg(f.month, 2, 10, QLatin1Char('0'))
                                 .arg(f.day, 2, 10, QLatin1Char('0'))
                                 .arg(f.hour, 2, 10, QLatin1Char('0'))
                                 .arg(f.minute, 2, 10, QLatin1Char('0'));

    QByteArray pdf;
    {
        QBuffer buffer(&pdf);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setResolution(72);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(24, 24, 24, 24),
                                         QPageLayout::Point));
        writer.setTitle(QStringLiteral("Weather Forecast Report"));
        QPainter painter;
        if (!painter.begin(&writer)) throw std::runtime_error("The PDF writer could not start the weather report");
        PageFlow flow(writer, painter);
        QFont base = painter.font();
        base.setPointSizeF(11);
        auto sized = [&base](double points, bool bold = false) {
            QFont font = base;
            font.setPointSizeF(points);
            font.setBold(bold);
            return font;
        };
        flow.text(QStringLiteral("Weather Forecast Report"), sized(22, true));
        flow.gap(6);
        flow.text(QStringLiteral("Location: ") + locationLabel, base);
        flow.text(QStringLiteral("Generated: ") + now.toLocal().toIso8601(), base);
        flow.text(QStringLiteral("Horizon: %1 hours").arg(hours), base);
        flow.gap(14);

        const QStringList labels = {"Temperature °C",  "Feels like °C", "Wind km/h",
                                    "Wind gust km/h",  "Humidity %",    "Precipitation probability %",
                                    "Precipitation mm"};
        std::vector<QStringList> summary;
        for (size_t i = 0; i < values.size(); ++i)
            summary.push_back({labels[static_cast<int>(i)], _minMaxAvg(values[i])});
        flow.table({1, 1}, {QStringLiteral("Metric (min / max / avg)"), QStringLiteral("Value")}, summary, sized(10),
                   sized(10), 6, std::nullopt);
        flow.gap(14);

        const std::vector<std::pair<std::pair<QString, QString>, std::vector<_ChartSeries>>> charts = {
            {{"Temperature vs Feels Like", "Temperature relation"},
             {{"Temperature °C", "#E53935", _toSpots(temperature)}, {"Feels like °C", "#FB8C00", _toSpots(felt)}}},
            {{"Wind Speed vs Wind Gust", "Wind relation"},
             {{"Wind km/h", "#1E88E5", _toSpots(wind)}, {"Gust km/h", "#3949AB", _toSpots(gust)}}},
            {{"Humidity vs Precipitation Probability", "Humidity/precipitation probability relation"},
             {{"Humidity %", "#00897B", _toSpots(humidity)}, {"Precip prob %", "#8E24AA", _toSpots(probability)}}},
        };
        for (const auto& [titles, series] : charts) {
            flow.svg(_buildLineChartSvg(titles.first, series, titles.second, times));
            flow.gap(10);
        }

        flow.text(QStringLiteral("All forecast points"), sized(11, true));
        std::vector<QStringList> rows;
        for (qsizetype i = 0; i < n; ++i) {
            const auto k = static_cast<size_t>(i);
            rows.push_back({times[i], fixed(temperature[k], 1), fixed(felt[k], 1), fixed(wind[k], 1), fixed(gust[k], 1),
                            fixed(probability[k], 0), fixed(precipitation[k], 1)});
        }
        flow.table({2.3, 1, 1, 1, 1, 1, 1}, {"Time", "Temp", "Feels", "Wind", "Gust", "Precip %", "Precip mm"}, rows,
                   sized(9), sized(8), 4, QColor(238, 238, 238));
        if (!painter.end()) throw std::runtime_error("The PDF writer could not finish the weather report");
    }
    if (pdf.isEmpty()) throw std::runtime_error("The PDF writer produced no weather report");

    Json result = Json::object();
    result["success"] = true;
    result["message"] = "Weather PDF report generated. Tap to download/open.";
    result["fileName"] = fileName.toStdString();
    result["mimeType"] = "application/pdf";
    result["size"] = pdf.size();
    result["encoding"] = "base64";
    result["content"] = pdf.toBase64().toStdString();
    co_return result;
}

} // namespace norbrel
