#pragma once
// The built-in server "weather": current conditions, an hourly and a daily
// forecast and a city look-up from Open-Meteo, which needs no key. On request
// the hourly forecast comes back as a PDF report (WeatherForecastReportService).
//
// The place is set by `initialize` (the stored device location, "lat,lng" or
// a city looked up once); a call may name its own coordinates, and without
// any the stored device location of the data-source settings is read at call
// time. Every request is limited to 20 s.
//
// Ownership: the server owns its report service. The tools never change the
// server's state; calls may interleave at their awaits.

#include "norbrel/mcp/internal_mcp_server.h"

#include "mcp_core/utils/http_client.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace norbrel {

class WeatherForecastReportService;

class WeatherMcpServer : public InternalMcpServer {
public:
    // (location label, hours, forecast answer) -> the report's result map.
    using ReportBuilder = std::function<QCoro::Task<Json>(QString, int, Json)>;

    struct Options {
        // Each request to the forecast and geocoding services.
        std::chrono::milliseconds requestTimeout{20000};
        // Tests: builds the report in place of the server's report service.
        ReportBuilder reportBuilder;
    };

    WeatherMcpServer();
    explicit WeatherMcpServer(Options options);
    ~WeatherMcpServer() override;

    std::optional<double> latitude() const { return _latitude; }
    std::optional<double> longitude() const { return _longitude; }
    const std::optional<QString>& locationLabel() const { return _locationLabel; }
    const QString& timezone() const { return _timezone; }

    QString type() const override;
    QString displayName() const override;
    QString description() const override;
    QString iconName() const override;
    Json initParamSchema() const override;
    Json defaultInitParams() const override;
    QString defaultSystemPrompt() const override;
    std::vector<McpToolDescriptor> tools() const override;

    QCoro::Task<void> initialize(Json params) override;
    QCoro::Task<Json> executeTool(QString toolName, Json arguments) override;

    // The WMO weather interpretation code's text; "Unknown (<code>)" for others.
    static QString _wmoCodeToDescription(std::int64_t code);

private:
    QCoro::Task<void> _geocodeCity(QString city);
    double _getLat(const Json& arguments) const;
    double _getLng(const Json& arguments) const;
    QString _forecastUrl(double lat, double lng, const QString& part) const;
    // The call named coordinates of its own that are not the configured place.
    bool _isOtherPlace(const Json& arguments, double lat, double lng) const;
    // `otherPlace`: the answer is not labelled with the configured place.
    QCoro::Task<Json> _fetchWeatherData(QString url, QString label, bool otherPlace);
    static void _addWeatherDescriptions(Json& answer);

    QCoro::Task<Json> _getCurrentWeather(Json arguments);
    QCoro::Task<Json> _getHourlyForecast(Json arguments);
    QCoro::Task<Json> _getDailyForecast(Json arguments);
    QCoro::Task<Json> _geocodeCityTool(Json arguments);

    Options _options;
    std::optional<double> _latitude;
    std::optional<double> _longitude;
    std::optional<QString> _locationLabel;
    QString _timezone = QStringLiteral("auto");
    std::shared_ptr<WeatherForecastReportService> _reportService;
    mcp_core::HttpClient _http;
};

} // namespace norbrel
