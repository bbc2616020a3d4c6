// The chart server: what a call answers (errors, meta, names, image size),
// how series and colours are collected, and the geometry every chart is drawn
// from; a few pixels confirm that the picture follows that geometry.
#include "norbrel/mcp/servers/chart_geometry.h"
#include "norbrel/mcp/servers/chart_mcp_server.h"

#include "tests/norbrel/mcp/servers/files_fixtures.h"
#include "tests/support/screenshot.h"

#include <QDir>

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

using files_test::call;
using files_test::Json;
using files_test::payload;
using files_test::text;
using norbrel::_ChartSeriesData;
using norbrel::ChartMcpServer;
namespace chart = norbrel::chart;

namespace {

Json draw(const Json& arguments) {
    ChartMcpServer server;
    return call(server, QStringLiteral("create_chart_png"), arguments);
}

QImage imageOf(const Json& result) {
    QImage image;
    image.loadFromData(payload(result), "PNG");
    return image;
}

QStringList texts(const std::vector<double>& values) {
    QStringList out;
    for (double v : values) out << chart::oneDecimal(v);
    return out;
}

std::vector<_ChartSeriesData> seriesOf(std::vector<std::vector<double>> values) {
    std::vector<_ChartSeriesData> out;
    for (auto& v : values) out.push_back({QStringLiteral("s"), std::move(v), 0xFF000000});
    return out;
}

const Json kAbc = Json::array({"A", "B", "C"});
// What a JSON number too large for a double may decode to in another reader.
const Json kInfinity = std::numeric_limits<double>::infinity();

} // namespace

TEST(Files_Chart, ACallAnswersWithTheFirstFailingCheckOrTheChartsMeta) {
    const std::string noSeries =
        "No valid series found. Provide \"series\" or \"yAxisData\"/\"yAxisSeries\". Example: "
        "series: [{\"name\":\"A\",\"data\":[1,2,3]}]";
    struct Case {
        const char* what;
        Json arguments;
        Json expected; // {"error": …} or the meta map
    };
    const std::vector<Case> cases = {
        {"type trimmed and lower-cased",
         {{"chartType", " Bar "}, {"xAxis", {"A", "B"}}, {"series", {{{"name", "s"}, {"data", {1, 2}}}}}},
         {{"chartType", "bar"}, {"pointCount", 2}, {"seriesCount", 1}}},
        {"unknown type, even with nothing else valid",
         {{"chartType", "donut"}},
         {{"error",
           "Unsupported chartType \"donut\". Use one of: line, bar, area, pie, scatter, histogram, "
           "statistics_summary."}}},
        {"line without xAxis",
         {{"series", {{{"name", "s"}, {"data", {1, 2}}}}}},
         {{"error", "Parameter \"xAxis\" is required for \"line\" chart type."}}},
        {"xAxis checked before the series",
         {{"chartType", "scatter"}},
         {{"error", "Parameter \"xAxis\" is required for \"scatter\" chart type."}}},
        {"no series",
         {{"xAxis", kAbc}, {"series", {{{"name", " "}, {"data", {1}}}, {{"name", "x"}, {"data", {"abc"}}}}}},
         {{"error", noSeries}}},
        {"one aligned point",
         {{"chartType", "bar"}, {"xAxis", {"A", "B"}}, {"series", {{{"name", "s"}, {"data", {4}}}}}},
         {{"error", "At least 2 aligned data points are required across xAxis and series."}}},
        {"labels cut the series",
         {{"xAxis", kAbc}, {"series", {{{"name", "s"}, {"data", {1, 2, 3, 4, 5}}}}}},
         {{"chartType", "line"}, {"pointCount", 3}, {"seriesCount", 1}}},
        {"the shortest series cuts the labels",
         {{"chartType", "area"},
          {"xAxis", kAbc},
          {"series", {{{"name", "a"}, {"data", {1, 2, 3}}}, {{"name", "b"}, {"data", {1, 2}}}}}},
         {{"chartType", "area"}, {"pointCount", 2}, {"seriesCount", 2}}},
        {"pie needs no labels",
         {{"chartType", "pie"}, {"series", {{{"name", "s"}, {"data", {1, "2.5", "abc", nullptr}}}}}},
         {{"chartType", "pie"}, {"pointCount", 2}, {"seriesCount", 1}}},
        {"the same name twice is one series",
         {{"xAxis", kAbc}, {"series", {{{"name", "A"}, {"data", {1, 2, 3}}}}}, {"yAxisData", {{"A", {4, 5, 6}}}}},
         {{"chartType", "line"}, {"pointCount", 3}, {"seriesCount", 1}}},
        {"a weather key is a series",
         {{"chartType", "histogram"}, {"temperature", {3.5, 4, 7}}},
         {{"chartType", "histogram"}, {"pointCount", 3}, {"seriesCount", 1}}},
        {"yAxisData as a list is ignored and hides yAxisSeries",
         {{"chartType", "pie"}, {"yAxisData", {1, 2}}, {"yAxisSeries", {{"b", {1, 2}}}}},
         {{"error", noSeries}}},
        {"yAxisSeries when yAxisData is absent",
         {{"chartType", "statistics_summary"}, {"yAxisSeries", {{"b", {1, 2}}}}},
         {{"chartType", "statistics_summary"}, {"pointCount", 2}, {"seriesCount", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Json result = draw(c.arguments);
        if (c.expected.contains("error")) {
            EXPECT_EQ(result, c.expected);
            continue;
        }
        ASSERT_TRUE(result.value("success", false)) << result.dump();
        EXPECT_EQ(result["meta"], c.expected);
        std::vector<std::string> keys;
        for (const auto& [key, unused] : result.items()) keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{"success", "message", "fileName", "mimeType", "encoding", "size",
                                                  "content", "meta"}));
        EXPECT_EQ(result["message"], "Chart PNG generated successfully.");
        EXPECT_EQ(result["mimeType"], "image/png");
        EXPECT_EQ(result["size"], payload(result).size());
    }
}

TEST(Files_Chart, EveryChartTypeIsAPngOfTheClampedSize) {
    struct Case {
        Json size;
        int width;
        int height;
    };
    const std::vector<Case> sizes = {
        {Json::object(), 1000, 640},
        {{{"width", 999.9}, {"height", 401.7}}, 999, 401},
        {{{"width", 100}, {"height", 5000}}, 600, 1600},
        {{{"width", 5000}, {"height", kInfinity}}, 2400, 1600},
    };
    const Json series = {{{"name", "a"}, {"data", {3, 1, 4, 1, 5}}}, {{"name", "b"}, {"data", {2, 7, 1, 8, 2}}}};
    for (const char* type : {"line", "bar", "area", "pie", "scatter", "histogram", "statistics_summary"}) {
        for (const auto& s : sizes) {
            SCOPED_TRACE(std::string(type) + " " + s.size.dump());
            Json arguments = s.size;
            arguments["chartType"] = type;
            arguments["xAxis"] = {"Mon", "Tue", "Wed", "Thu", "Fri"};
            arguments["series"] = series;
            arguments["title"] = "Week";
            arguments["xAxisTitle"] = "day";
            arguments["yAxisTitle"] = "value";
            arguments["xAxisRotate"] = 45;
            const QImage image = imageOf(draw(arguments));
            ASSERT_FALSE(image.isNull());
            EXPECT_EQ(image.size(), QSize(s.width, s.height));
            // The default size of each type, for a person to look at.
            if (s.size.empty() && QDir().mkpath(test_support::Screenshot::folder()))
                image.save(test_support::Screenshot::folder() + "/" + type + ".png");
        }
    }
}

TEST(Files_Chart, OptionsAreClampedTrimmedAndTheNameKeepsItsCharacters) {
    struct Case {
        Json arguments;
        int bins;
        std::optional<QString> title;
        QString fileName;
    };
    const std::vector<Case> cases = {
        {Json::object(), 10, std::nullopt, "generated_chart.png"},
        {{{"bins", 1}, {"fileName", "sales"}, {"chartTitle", " Q1 "}}, 2, "Q1", "sales.png"},
        {{{"bins", 500}, {"fileName", "sales.PNG"}, {"title", " "}, {"chartTitle", "hidden"}}, 100, "", "sales.PNG"},
        {{{"bins", 7.9}, {"fileName", " a/b:c "}}, 7, std::nullopt, "a/b:c.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.dump());
        const auto options = ChartMcpServer::_readOptions(c.arguments);
        EXPECT_EQ(options.bins, c.bins);
        EXPECT_EQ(options.title, c.title);
        EXPECT_EQ(options.fileName, c.fileName);
    }
    const auto defaults = ChartMcpServer::_readOptions(Json::object());
    EXPECT_EQ(defaults.xAxisRotate, 0);
    EXPECT_EQ(defaults.yAxisRotate, -90);

    const Json result =
        draw({{"chartType", "pie"}, {"series", {{{"name", "s"}, {"data", {1}}}}}, {"fileName", "a/b:c"}});
    EXPECT_EQ(result["fileName"], "a/b:c.png");
}

TEST(Files_Chart, WrongArgumentKindsAreRaisedNotConverted) {
    const Json good = {{"name", "s"}, {"data", {1, 2}}};
    const std::vector<Json> cases = {
        {{"xAxis", "A,B"}, {"series", {good}}},
        {{"chartType", "nope"}, {"series", "not a list"}}, // read before the type is checked
        {{"xAxis", {"A", "B"}}, {"series", {{{"name", 7}, {"data", {1, 2}}}}}},
        {{"xAxis", {"A", "B"}}, {"series", {{{"name", "s"}, {"data", {1, 2}}, {"colorHex", 0xFF}}}}},
        {{"xAxis", {"A", "B"}}, {"series", {good}}, {"width", "800"}},
        {{"xAxis", {"A", "B"}}, {"series", {good}}, {"lineColors", "#fff"}},
        {{"xAxis", {"A", "B"}}, {"series", {good}}, {"title", 3}},
    };
    for (const auto& arguments : cases) EXPECT_THROW(draw(arguments), mcp_core::JsonReadError) << arguments.dump();
    ChartMcpServer server;
    EXPECT_EQ(call(server, QStringLiteral("Create_Chart_Png"), {{"xAxis", {"A", "B"}}, {"series", {good}}}),
              Json({{"error", "Unknown tool: Create_Chart_Png"}}));
}

TEST(Files_Chart, SeriesKeepOnlyFiniteNumbersAndTakeTheirColoursInOrder) {
    const std::vector<QRgb> none;
    const Json data = {1, "2.5", " 3 ", "abc", nullptr, true, "inf", "nan", "1e999", kInfinity, Json::array({4})};
    const auto parsed = ChartMcpServer::_parseSeries(Json::array({{{"name", " s "}, {"data", data}}}), none);
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0].name, "s");
    EXPECT_EQ(parsed[0].values, (std::vector<double>{1, 2.5, 3}));

    // Skipped items still count for the palette position.
    Json items = Json::array();
    for (int i = 0; i < 7; ++i) items.push_back({{"name", "s" + std::to_string(i)}, {"data", {i}}});
    items[1] = "not a map";
    items[2]["colorHex"] = "#abc";      // three digits: the palette colour
    items[3]["colorHex"] = "80#00FF00"; // alpha first, "#" anywhere
    items[4]["colorHex"] = "  #112233 ";
    const auto coloured = ChartMcpServer::_parseSeries(items, none);
    std::vector<QRgb> colours;
    for (const auto& s : coloured) colours.push_back(s.color);
    EXPECT_EQ(colours, (std::vector<QRgb>{0xFF1E88E5, 0xFF43A047, 0x8000FF00, 0xFF112233, 0xFF00897B, 0xFF1E88E5}));

    const auto oneColour = ChartMcpServer::_parseSeries(items, {0xFF123456}, 0);
    EXPECT_EQ(oneColour[0].color, 0xFF123456u);
    EXPECT_EQ(oneColour[1].color, 0xFF123456u) << "a three-digit colorHex falls back to the line colours";
    const auto shifted = ChartMcpServer::_parseSeries(items, none, 2);
    EXPECT_EQ(shifted[0].color, 0xFF43A047u) << "the start index moves the palette";

    for (const char* bad : {"", "#12345", "#1234567", "GG0000", "+12345", "#12 345"})
        EXPECT_EQ(ChartMcpServer::_parseColor(QString::fromLatin1(bad)), std::nullopt) << bad;
}

TEST(Files_Chart, SeriesFromAllInputsMergeByName) {
    const Json arguments = {
        {"yAxisData", {{"B", {7, 8}}, {"A", {5, 6}}}},
        {"humidity", {40, 41}},
        {"pressure", "not a list"},
        {"temperature", Json::array()},
    };
    const Json series = {{{"name", "A"}, {"data", {1, 2}}}, {{"name", "C"}, {"data", {3, 4}}}};
    const auto merged = ChartMcpServer::_extractSeries(arguments, {}, &series);
    std::vector<std::pair<QString, std::vector<double>>> got;
    for (const auto& s : merged) got.emplace_back(s.name, s.values);
    EXPECT_EQ(got, (std::vector<std::pair<QString, std::vector<double>>>{
                       {"A", {5, 6}}, {"C", {3, 4}}, {"B", {7, 8}}, {"humidity", {40, 41}}}));
    // The second A came fourth (palette 3) and brought its colour to the first place.
    EXPECT_EQ(merged[0].color, 0xFF8E24AAu);
    EXPECT_EQ(merged[3].color, 0xFFFB8C00u);
}

TEST(Files_Chart, OneDecimalRoundsTheExactValueHalvesAwayFromZero) {
    const std::vector<std::pair<double, const char*>> cases = {
        {2, "2.0"},    {0.25, "0.3"},   {0.35, "0.3"},    {-0.25, "-0.3"}, {0.05, "0.1"},
        {9.95, "9.9"}, {9.96, "10.0"},  {-9.96, "-10.0"}, {1e-320, "0.0"}, {123456789.25, "123456789.3"},
        {4.4, "4.4"},  {-0.04, "-0.0"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(chart::oneDecimal(value), expected) << value;
}

TEST(Files_Chart, TheFrameRangeAndTicksFollowTheData) {
    const auto flat = chart::valueRange(seriesOf({{5, 5, 5, 5, 5}}), false);
    EXPECT_EQ(texts(chart::gridValues(flat)), QStringList({"4.0", "4.4", "4.8", "5.2", "5.6", "6.0"}));
    const auto bar = chart::valueRange(seriesOf({{3, 7}}), true);
    const auto line = chart::valueRange(seriesOf({{3}, {7}}), false);
    EXPECT_EQ(std::make_pair(bar.smallest, bar.largest), std::make_pair(0.0, 7.0));
    EXPECT_EQ(std::make_pair(line.smallest, line.largest), std::make_pair(3.0, 7.0));
    const auto negativeBars = chart::valueRange(seriesOf({{-3, -1}}), true);
    EXPECT_EQ(std::make_pair(negativeBars.smallest, negativeBars.largest), std::make_pair(-3.0, -1.0));

    EXPECT_EQ(chart::xTickIndices(13), (std::vector<int>{0, 3, 6, 9, 12}));
    EXPECT_EQ(chart::xTickIndices(14), (std::vector<int>{0, 3, 6, 9, 12, 13}));
    EXPECT_EQ(chart::xTickIndices(6), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(chart::xTickIndices(1), (std::vector<int>{0}));
    EXPECT_TRUE(chart::xTickIndices(0).empty());

    EXPECT_EQ(chart::plotFrame(1000, 640, 45).bottom, 520);
    EXPECT_TRUE(chart::drawsRotatedLabels(45));
    EXPECT_EQ(chart::plotFrame(1000, 640, 0.5).bottom, 540);
    EXPECT_FALSE(chart::drawsRotatedLabels(0.5));
    EXPECT_EQ(chart::plotFrame(1000, 640, -21).bottom, 520);
    const auto frame = chart::plotFrame(800, 500, 0);
    EXPECT_EQ(std::make_tuple(frame.left, frame.top, frame.right, frame.width(), frame.height()),
              std::make_tuple(86.0, 64.0, 774.0, 688.0, 336.0));
}

TEST(Files_Chart, HistogramPieLegendAndPanelsAreWhereTheyBelong) {
    const auto h = chart::histogram({1, 2, 3, 4}, 3);
    EXPECT_DOUBLE_EQ(h.binWidth, 1.0);
    EXPECT_EQ(h.labels, QStringList({"1.0", "2.0", "3.0"}));
    EXPECT_EQ(h.counts, (std::vector<double>{1, 1, 2}));
    const auto same = chart::histogram({5, 5}, 4);
    EXPECT_EQ(same.counts, (std::vector<double>{2, 0, 0, 0}));
    // A range beyond a double's reach divides infinity by infinity; every value still lands in a bin.
    const auto huge = chart::histogram({-1.7e308, 1.7e308}, 2);
    EXPECT_EQ(huge.counts[0] + huge.counts[1], 2);

    const auto slices = chart::pieSlices({50, 48, 2});
    ASSERT_EQ(slices.size(), 3u);
    EXPECT_EQ(slices[0].percentText, "50.0%");
    EXPECT_EQ(slices[1].percentText, "48.0%");
    EXPECT_EQ(slices[2].percentText, std::nullopt);
    EXPECT_DOUBLE_EQ(slices[0].startAngle, -std::numbers::pi / 2);
    const auto halves = chart::pieSlices({-10, 10});
    EXPECT_DOUBLE_EQ(halves[0].sweep, std::numbers::pi);
    EXPECT_DOUBLE_EQ(halves[1].startAngle, std::numbers::pi / 2);
    EXPECT_TRUE(chart::pieSlices({0, 0}).empty());

    EXPECT_EQ(chart::legendPositions(5, 1000), (std::vector<double>{18, 228, 438, 648, 18}));

    EXPECT_EQ(chart::summaryPanelWidth(1000), 479);
    EXPECT_EQ(chart::summaryPanelHeight(640), 280);
    std::vector<std::tuple<QString, QString, double, double>> panels;
    for (const auto& p : chart::summaryPanels(1000, 640)) panels.emplace_back(p.chartType, p.title, p.left, p.top);
    EXPECT_EQ(panels, (std::vector<std::tuple<QString, QString, double, double>>{{"line", "Line", 14, 52},
                                                                                 {"bar", "Bar", 507, 52},
                                                                                 {"pie", "Pie", 14, 346},
                                                                                 {"scatter", "Scatter", 507, 346}}));
}

TEST(Files_Chart, ThePixelsFollowTheGeometry) {
    // Bars of 3 and 7 at 1000 x 640: the range is 0..7 and the second group
    // is centred on the right edge (x 974), 42 px wide, from y 64 to 540.
    const QImage bars = imageOf(draw({{"chartType", "bar"},
                                      {"xAxis", {"A", "B"}},
                                      {"series", {{{"name", "s"}, {"data", {3, 7}}, {"colorHex", "#112233"}}}}}));
    ASSERT_EQ(bars.size(), QSize(1000, 640));
    EXPECT_EQ(bars.pixel(973, 300), 0xFF112233u);
    EXPECT_EQ(bars.pixel(973, 100), 0xFF112233u) << "the tallest bar reaches the top";
    EXPECT_EQ(bars.pixel(940, 300), 0xFFFFFFFFu) << "left of the group";
    EXPECT_EQ(bars.pixel(500, 300), 0xFFFFFFFFu);

    // One value fills the whole pie with the first pie colour around (420, 320);
    // a white line runs from the centre to twelve o'clock, where the slice starts.
    const QImage pie = imageOf(draw({{"chartType", "pie"}, {"series", {{{"name", "s"}, {"data", {3}}}}}}));
    EXPECT_EQ(pie.pixel(440, 320 - 120), 0xFF1E88E5u);
    EXPECT_EQ(pie.pixel(420 - 120, 320), 0xFF1E88E5u);
    EXPECT_EQ(pie.pixel(5, 630), 0xFFFFFFFFu);

    // Three series: the slices take the series' colours and only the first series' values.
    const QImage three = imageOf(draw({{"chartType", "pie"},
                                       {"series",
                                        {{{"name", "a"}, {"data", {1, 1}}, {"colorHex", "#FF0000"}},
                                         {{"name", "b"}, {"data", {100}}, {"colorHex", "#00FF00"}},
                                         {{"name", "c"}, {"data", {100}}, {"colorHex", "#0000FF"}}}}}));
    EXPECT_EQ(three.pixel(420 + 100, 320), 0xFFFF0000u) << "the first half, right of twelve o'clock";
    EXPECT_EQ(three.pixel(420 - 100, 320), 0xFF00FF00u) << "the second half";
}
