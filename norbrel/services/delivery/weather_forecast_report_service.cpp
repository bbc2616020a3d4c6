#include "norbrel/services/delivery/weather_forecast_report_service.h"

#include "mcp_core/utils/json_read.h"

#include <stdexcept>

namespace norbrel {

QCoro::Task<mcp_core::Json> WeatherForecastReportService::buildHourlyForecastPdf(QString, int, mcp_core::Json) {
    throw std::runtime_error("The weather report is not available yet");
    co_return mcp_core::Json();
}

} // namespace norbrel
