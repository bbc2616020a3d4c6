// The weather report: a chart's SVG against a whole expected text, the
// labels and names, and whole PDFs read back with Poppler (the charts are
// drawn as vector paths, so their texts are checked in the SVG).
#include "norbrel/services/delivery/weather_forecast_report_service.h"

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/json_read.h"
#include "tests/support/coro.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include <poppler-document.h>
#include <poppler-page.h>

#include <memory>

using mcp_core::Json;
using norbrel::WeatherForecastReportService;
using Series = WeatherForecastReportService::_ChartSeries;
using test_support::await;

namespace {

// Pairs each value with its index as x, so {10, 12, 11} is drawn at x positions 0, 1 and 2.
std::vector<std::pair<double, double>> spots(std::vector<double> values) {
    return WeatherForecastReportService::_toSpots(values);
}

// Reads the text of each page in turn, with a line break after each. A PDF that does not load
// fails the test and yields an empty string, so the caller's own checks still run. Poppler does
// not copy the raw data, so pdf has to outlive doc, and it returns owning pointers, hence the
// unique_ptrs.
QString pdfText(const QByteArray& pdf, int* pages = nullptr) {
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(pdf.constData(), pdf.size()));
    EXPECT_TRUE(doc);
    if (!doc) return {};
    if (pages) *pages = doc->pages();
    QString out;
    for (int i = 0; i < doc->pages(); ++i) {
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        // The bytes carry no terminating zero, so the size is passed along.
        const auto utf8 = page->text().to_utf8();
        out += QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())) + "\n";
    }
    return out;
}

// `n` hourly points from 2026-03-03 00:00 on.
Json forecast(int n) {
    Json hourly = Json::object();
    Json times = Json::array(), temperature = Json::array(), felt = Json::array(), wind = Json::array(),
         gust = Json::array(), humidity = Json::array(), probability = Json::array(), rain = Json::array();
    for (int i = 0; i < n; ++i) {
        const auto at = mcp_core::DateTime::fromFields(2026, 3, 3)->addSecs(i * 3600);
        // Cuts the ISO text after the minutes, as in "2026-03-03T00:00".
        times.push_back(at.toIso8601().left(16).toStdString());
        // The series repeat with different periods, so their minimum, maximum and average can be
        // worked out by hand and differ from measure to measure.
        temperature.push_back(3.2 + (i % 9));
        felt.push_back(1.0 + (i % 7));
        wind.push_back(10 + i % 5);
        gust.push_back(20.5 + i % 4);
        humidity.push_back(60 + i % 30);
        probability.push_back(i % 100);
        // Every third hour, starting with the first, has null instead of a number, to exercise the
        // reading of gaps.
        rain.push_back(i % 3 == 0 ? Json(nullptr) : Json(0.4));
    }
    hourly["time"] = times;
    hourly["temperature_2m"] = temperature;
    hourly["apparent_temperature"] = felt;
    hourly["wind_speed_10m"] = wind;
    hourly["wind_gusts_10m"] = gust;
    hourly["relative_humidity_2m"] = humidity;
    hourly["precipitation_probability"] = probability;
    hourly["precipitation"] = rain;
    return Json{{"latitude", 48.2}, {"hourly", hourly}};
}

// The report takes its "Generated" line and the time in its file name from the global clock, so a
// manual clock makes both predictable. TearDown has to reset it, or later tests in the same
// process would run on this one.
class Delivery_Report : public ::testing::Test {
protected:
    void SetUp() override { mcp_core::Clock::setInstance(clock); }
    void TearDown() override { mcp_core::Clock::resetInstance(); }
    std::shared_ptr<mcp_core::ManualClock> clock = std::make_shared<mcp_core::ManualClock>();
    WeatherForecastReportService service;
};

} // namespace

// Both series share one y scale, from the lowest value 8 to the highest 12, over the 168 units
// between y 248 and 80. That is 42 per degree, so 10 lies at 248 - 84 = 164. Three points split
// the width of 638 in two, which puts the middle one at x 363.
TEST_F(Delivery_Report, ChartOfThreePoints) {
    const QString svg = WeatherForecastReportService::_buildLineChartSvg(
        "Temperature vs Feels Like",
        {{"Temperature °C", "#E53935", spots({10, 12, 11})}, {"Feels like °C", "#FB8C00", spots({8, 11, 10})}},
        "Temperature relation", {"2026-03-03T00:00", "2026-03-03T01:00", "2026-03-03T02:00"});
    // %1 is the height of the line, used for both ends; %2 is the label's baseline, 3 units lower.
    // Five such lines divide the scale into quarters.
    const QString grid =
        R"svg(<line x1="44.0" y1="%1" x2="682.0" y2="%1" stroke="#e5e7eb" stroke-width="1" stroke-dasharray="3,3"/>
<text x="4" y="%2" font-size="9" fill="#4b5563">%3</text>
)svg";
    const QString tick = R"svg(<line x1="%1" y1="248.0" x2="%1" y2="252.0" stroke="#9ca3af" stroke-width="1"/>
<text x="%1" y="260.0" font-size="7" fill="#4b5563" text-anchor="start" transform="rotate(45 %1 260.0)">%2</text>
)svg";
    const QString expected =
        R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="700.0" height="348.0">
<rect x="0" y="0" width="700.0" height="348.0" fill="#ffffff"/>
<text x="10" y="20" font-size="14" font-weight="bold" fill="#1f2937">Temperature vs Feels Like</text>
<text x="10" y="44.0" font-size="12" fill="#6b7280">Temperature relation</text>
<circle cx="12.0" cy="56.0" r="4" fill="#E53935"/>
<text x="20.0" y="59.0" font-size="10" fill="#1f2937">Temperature °C</text>
<circle cx="192.0" cy="56.0" r="4" fill="#FB8C00"/>
<text x="200.0" y="59.0" font-size="10" fill="#1f2937">Feels like °C</text>
<line x1="44.0" y1="248.0" x2="682.0" y2="248.0" stroke="#9ca3af" stroke-width="1"/>
<line x1="44.0" y1="80.0" x2="44.0" y2="248.0" stroke="#9ca3af" stroke-width="1"/>
)svg" + grid.arg("248.0", "251.0", "8.0") +
        grid.arg("206.0", "209.0", "9.0") + grid.arg("164.0", "167.0", "10.0") + grid.arg("122.0", "125.0", "11.0") +
        grid.arg("80.0", "83.0", "12.0") + tick.arg("44.0", "03.03 00:00") + tick.arg("363.0", "03.03 01:00") +
        tick.arg("682.0", "03.03 02:00") +
        R"svg(<polyline points="44.00,164.00 363.00,80.00 682.00,122.00" fill="none" stroke="#E53935" stroke-width="2"/>
<polyline points="44.00,248.00 363.00,122.00 682.00,164.00" fill="none" stroke="#FB8C00" stroke-width="2"/>
</svg>)svg";
    EXPECT_EQ(svg.toStdString(), expected.toStdString());
}

TEST_F(Delivery_Report, ChartsWithoutDataOrWithOnePoint) {
    // A series without points counts as no data: the short placeholder replaces the whole chart,
    // title included.
    EXPECT_EQ(WeatherForecastReportService::_buildLineChartSvg("T", {{"a", "#000000", {}}}, "s", {}).toStdString(),
              "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"700.0\" height=\"348.0\">\n"
              "<text x=\"20\" y=\"30\">No data</text>\n</svg>");
    // One point: the x range divides by 1, equal values widen to +-1, no tick.
    const QString one = WeatherForecastReportService::_buildLineChartSvg(
        "T", {{"a", "#111111", spots({5})}, {"b", "#222222", spots({5})}}, "s", {"2026-03-03T00:00"});
    // With the scale widened to 4 to 6, the value 5 sits halfway between 248 and 80, at 164, and
    // the only point falls on the left edge.
    EXPECT_TRUE(one.contains(R"(<polyline points="44.00,164.00" fill="none" stroke="#111111" stroke-width="2"/>)"));
    EXPECT_TRUE(one.contains(R"(<text x="4" y="251.0" font-size="9" fill="#4b5563">4.0</text>)"));
    EXPECT_FALSE(one.contains("rotate("));
    // A fourth series opens a second legend row and moves the plot down.
    const QString four = WeatherForecastReportService::_buildLineChartSvg(
        "T", {{"a", "#1", spots({1, 2})}, {"b", "#2", spots({1})}, {"c", "#3", spots({1})}, {"d", "#4", spots({1})}},
        "s", {"x", "y"});
    // The second legend row takes 14 units from the top of the plot, from 80 to 94, while the
    // bottom stays at 248. The fourth entry starts again at the left, also 14 lower.
    EXPECT_TRUE(four.contains(R"(<line x1="44.0" y1="94.0" x2="44.0" y2="248.0" stroke="#9ca3af" stroke-width="1"/>)"));
    EXPECT_TRUE(four.contains(R"(<circle cx="12.0" cy="70.0" r="4" fill="#4"/>)"));
}

TEST_F(Delivery_Report, AWeekOfHoursKeepsItsLabelsReadable) {
    QStringList times;
    std::vector<double> values;
    for (int i = 0; i < 168; ++i) {
        times << mcp_core::DateTime::fromFields(2026, 3, 2)->addSecs(i * 3600).toIso8601().left(16);
        values.push_back(i % 24);
    }
    const QString svg =
        WeatherForecastReportService::_buildLineChartSvg("T", {{"a", "#000000", spots(values)}}, "s", times);
    // Only tick marks end at 252.0, so this counts them: each of the 168 hours keeps its mark, and
    // only the labels are thinned out.
    EXPECT_EQ(svg.count("y2=\"252.0\""), 168);
    const qsizetype labels = svg.count("rotate(45");
    EXPECT_LE(labels, WeatherForecastReportService::kMaxTimeLabels);
    // Guards against the opposite mistake of dropping too many labels.
    EXPECT_GE(labels, 20);
    EXPECT_TRUE(svg.contains(">03.02 00:00</text>"));
}

TEST_F(Delivery_Report, LabelsAndNames) {
    // Seconds are cut, not rounded: 23:59:30 stays 23:59. Blank text gives an empty label, and
    // text that is no time is kept up to 10 characters, so "soon" is unchanged and "not a date at
    // all" ends after "date".
    const std::vector<std::pair<QString, QString>> times = {
        {"2026-03-03T07:05", "03.03 07:05"}, {"2026-12-31T23:59:30", "12.31 23:59"}, {"  ", ""}, {"soon", "soon"},
        {"not a date at all", "not a date"},
    };
    for (const auto& [in, out] : times) EXPECT_EQ(WeatherForecastReportService::_formatXAxisTimeLabel(in), out);
    // Names become lower case, and a run of other characters turns into one underscore: the comma
    // and blank after 48.2 give a single one. Underscores at either end stay, and an empty name
    // falls back to "location".
    const std::vector<std::pair<QString, QString>> places = {
        {"your location", "your_location"},
        {"Lat 48.2, Lng 16.3", "lat_48_2_lng_16_3"},
        {"", "location"},
        {"Wien, ", "wien_"},
        {"--Graz--", "_graz_"},
    };
    for (const auto& [in, out] : places) EXPECT_EQ(WeatherForecastReportService::_safeFileName(in), out);
    // The average is 22.2 / 3 = 7.4.
    EXPECT_EQ(WeatherForecastReportService::_minMaxAvg({3.2, 11.8, 7.2}), "3.2 / 11.8 / 7.4");
    EXPECT_EQ(WeatherForecastReportService::_minMaxAvg({}), "-");
    // Null and text become 0 instead of being dropped, so each later value keeps its index and
    // still matches its hour.
    EXPECT_EQ(WeatherForecastReportService::_asDoubleList(Json::array({1, nullptr, 2.5, "x"})),
              (std::vector<double>{1, 0, 2.5, 0}));
    EXPECT_TRUE(WeatherForecastReportService::_asDoubleList(Json("x")).empty());
}

TEST_F(Delivery_Report, ReportOfADayReadsBack) {
    const Json result = await(service.buildHourlyForecastPdf("Vienna", 24, forecast(24)));
    ASSERT_FALSE(result.contains("error")) << result.dump();
    std::vector<std::string> keys;
    for (const auto& [key, value] : result.items()) keys.push_back(key);
    // The list is compared in order, so moving a key fails the test as well as adding or losing
    // one.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"success", "message", "fileName", "mimeType", "size", "encoding", "content"}));
    // Built from the hours asked for, the file-safe form of the place and the manual clock's time.
    EXPECT_EQ(result["fileName"], "weather_forecast_24h_vienna_20260105_0900.pdf");
    EXPECT_EQ(result["message"], "Weather PDF report generated. Tap to download/open.");
    const QByteArray pdf = QByteArray::fromBase64(QByteArray::fromStdString(result["content"].get<std::string>()));
    // The size is that of the PDF itself, not of its longer base64 text.
    EXPECT_EQ(result["size"].get<qsizetype>(), pdf.size());
    EXPECT_TRUE(pdf.startsWith("%PDF"));

    // Set this variable to a path to keep the generated PDF and look at it; the checks do not
    // depend on it.
    if (qEnvironmentVariableIsSet("NORBREL_KEEP_REPORT")) {
        QFile out(qEnvironmentVariable("NORBREL_KEEP_REPORT"));
        if (out.open(QIODevice::WriteOnly)) out.write(pdf);
    }
    int pages = 0;
    const QString text = pdfText(pdf, &pages);
    EXPECT_GE(pages, 2);
    // The last entry is the time of the 24th hour, which shows that the table runs to its end.
    for (const char* line :
         {"Weather Forecast Report", "Location: Vienna", "Generated: 2026-01-05T09:00:00.000", "Horizon: 24 hours",
          "Metric (min / max / avg)", "All forecast points", "Precip mm", "2026-03-03T23:00"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(line))) << line << "\n" << text.toStdString();
    // The summary: three numbers per measure; a null precipitation counts as 0.
    EXPECT_TRUE(text.contains("3.2 / 11.2 / 6.8")) << text.toStdString();
    // 8 of the 24 hours are null, so the average is 16 * 0.4 / 24 = 0.27, shown as 0.3. Leaving
    // the nulls out would give 0.4 and a minimum of 0.4.
    EXPECT_TRUE(text.contains("0.0 / 0.4 / 0.3")) << text.toStdString();
}

// One missing series takes the others with it: the table loses its rows and all seven measures
// lose their numbers, but the result is still a PDF and not an error. The pattern below wants
// white space or a text end on both sides of the dash, so dashes inside dates do not count; the
// lookahead leaves the white space for the next match.
TEST_F(Delivery_Report, AMissingSeriesEmptiesTheReport) {
    Json answer = forecast(5);
    answer["hourly"].erase("wind_gusts_10m");
    const Json result = await(service.buildHourlyForecastPdf("x", 5, answer));
    const QString text =
        pdfText(QByteArray::fromBase64(QByteArray::fromStdString(result["content"].get<std::string>())));
    EXPECT_FALSE(text.contains("2026-03-03T00:00"));
    // Every measure of the summary reads "-".
    EXPECT_EQ(text.count(QRegularExpression("(^|\\s)-(?=\\s|$)")), 7) << text.toStdString();
}

TEST_F(Delivery_Report, AnswersWithoutUsableDataAreErrors) {
    EXPECT_EQ(await(service.buildHourlyForecastPdf("x", 1, Json{{"latitude", 1}})),
              (Json{{"error", "Hourly weather data missing for PDF report."}}));
    EXPECT_EQ(await(service.buildHourlyForecastPdf("x", 1, Json{{"hourly", {{"time", Json::array()}}}})),
              (Json{{"error", "Hourly time series is empty."}}));
    // A wrong type under "hourly" is thrown, unlike the two cases above, which come back as an
    // "error" entry. A caller has to be ready for both.
    EXPECT_THROW(await(service.buildHourlyForecastPdf("x", 1, Json{{"hourly", "no object"}})), std::exception);
}
