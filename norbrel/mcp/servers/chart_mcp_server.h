#pragma once
// The built-in server "chart": draws a line, bar, area, scatter, pie or
// histogram chart, or a four-panel summary, from numbers the model supplies,
// and hands the PNG back as base64 text (output_conventions.h).
//
// Drawing runs on a worker thread into an image of exactly the requested
// pixel size (no device pixel ratio); the numbers the picture is made of come
// from chart_geometry.h. Holds no state, takes no parameters and writes
// nothing to disk.

#include "norbrel/mcp/internal_mcp_server.h"
#include "norbrel/mcp/servers/chart_geometry.h"

#include <QByteArray>
#include <QImage>
#include <QRgb>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace norbrel {

class ChartMcpServer : public InternalMcpServer {
public:
    QString type() const override;
    QString displayName() const override;
    QString description() const override;
    QString iconName() const override;
    Json initParamSchema() const override;
    QString defaultSystemPrompt() const override;
    std::vector<McpToolDescriptor> tools() const override;

    // create_chart_png; "xAxis", "series" or "lineColors" that are no list,
    // texts that are no text or numbers that are no number throw
    // mcp_core::JsonReadError.
    QCoro::Task<Json> executeTool(QString toolName, Json arguments) override;

    // ---- the pieces, public for their tests ----

    // The arguments besides the type, the labels and the series, read,
    // clamped and trimmed.
    struct _ChartOptions {
        int width = 1000;
        int height = 640;
        std::optional<QString> title;
        QString xAxisTitle;
        QString yAxisTitle;
        double xAxisRotate = 0;
        double yAxisRotate = -90;
        int bins = 10;
        QString fileName;
        std::vector<QRgb> lineColors;
    };
    static _ChartOptions _readOptions(const Json& arguments);

    // "#1E88E5" or "801E88E5" (alpha first); "#" anywhere is ignored.
    static std::optional<QRgb> _parseColor(const QString& text);
    // Absent or empty gives "generated_chart.png"; ".png" is added unless present.
    static QString _normalizePngFileName(const std::optional<QString>& name);
    static std::vector<_ChartSeriesData> _extractSeries(const Json& arguments, const std::vector<QRgb>& lineColors,
                                                        const Json* series);
    static std::vector<_ChartSeriesData> _parseSeries(const Json& items, const std::vector<QRgb>& lineColors,
                                                      int startIndex = 0);
    static int _minDataLength(int labelCount, const std::vector<_ChartSeriesData>& series);

    // The drawing operations; each gives PNG bytes of width x height pixels.
    static QCoro::Task<QByteArray> _drawChart(std::optional<QString> title, QString chartType, int height,
                                              std::vector<_ChartSeriesData> series, int width, double xLabelRotation,
                                              double yTitleRotation, QStringList labels, QString xAxisTitle,
                                              QString yAxisTitle);
    static QCoro::Task<QByteArray> _drawHistogram(int bins, std::optional<QString> title, int height,
                                                  _ChartSeriesData series, int width, double xLabelRotation,
                                                  double yTitleRotation, QString xAxisTitle, QString yAxisTitle);
    static QCoro::Task<QByteArray> _drawPieChart(std::optional<QString> title, int height,
                                                 std::vector<_ChartSeriesData> series, int width, QStringList labels);
    static QCoro::Task<QByteArray> _drawStatisticsSummary(std::optional<QString> title, int height,
                                                          std::vector<_ChartSeriesData> series, int width,
                                                          QStringList labels, QString xAxisTitle, QString yAxisTitle);
    static QCoro::Task<QByteArray> _drawPanelPng(int panelHeight, QString panelTitle,
                                                 std::vector<_ChartSeriesData> series, QString chartType,
                                                 int panelWidth, QStringList labels, QString xAxisTitle,
                                                 QString yAxisTitle);

private:
    static QCoro::Task<Json> _createChartPng(Json arguments);
};

} // namespace norbrel
