// The spreadsheet server: every workbook it makes here is opened by openpyxl,
// which judges the package; the tests check cells, kinds, styles, the shared
// strings and the sheet name as a spreadsheet program sees them.
#include "norbrel/mcp/servers/excel_mcp_server.h"

#include "tests/norbrel/mcp/servers/files_fixtures.h"
#include "tests/support/ui_stall_meter.h"

#include <gtest/gtest.h>

using files_test::call;
using files_test::Json;
using files_test::payload;
using files_test::readWorkbook;
using files_test::readWorkbooks;
using files_test::text;
using norbrel::ExcelMcpServer;

namespace {

// Each call builds its own server, so nothing from one conversion can reach the next. The result
// comes back as the tool gave it, an error object included, so callers test for success or error
// themselves.
Json convert(const Json& arguments) {
    ExcelMcpServer server;
    return call(server, QStringLiteral("convert_to_excel"), arguments);
}

// The values openpyxl read, row by row (numbers as numbers, texts as texts).
Json values(const Json& workbook) {
    // Both arrays are made explicitly because a default Json is null. A row without cells must
    // come out as an empty array, or comparing it with an expected list would fail.
    Json rows = Json::array();
    for (const auto& row : workbook["rows"]) {
        Json cells = Json::array();
        for (const auto& cell : row) cells.push_back(cell["value"]);
        rows.push_back(std::move(cells));
    }
    return rows;
}

// The cell at a reference, or null.
Json cellAt(const Json& workbook, const std::string& ref) {
    // The scan goes through every row because openpyxl's rows are searched by reference, not by
    // position. A null result lets a test prove that a cell does not exist.
    for (const auto& row : workbook["rows"])
        for (const auto& cell : row)
            if (cell["ref"] == ref) return cell;
    return nullptr;
}

} // namespace

TEST(Files_Spreadsheet, AWorkbookOpensWithItsHeaderNumbersStringsAndCleanedSheetName) {
    QString wide = QStringLiteral("w1");
    // 28 columns carry the last row past Z: w26 lands in Z, w27 in AA and w28 in AB, so the
    // two-letter column names are covered.
    for (int i = 2; i <= 28; ++i) wide += QStringLiteral(",w") + QString::number(i);
    // Each line holds a pair of edge cases, and the wide row comes last as row 11. In
    // "ctl\x01here" the hex escape ends at the h, which is no hex digit, so the cell really holds
    // the control character 1.
    const QString data = QStringLiteral(
                             "name,score\n"
                             "same,1\n"
                             "same,2\n"
                             "NaN,1e400\n"
                             "-Infinity,1e-400\n"
                             "42,1e3\n"
                             "1e21,0.0000001\n"
                             "-0.5,007\n"
                             "ctl\x01here,a_x0041_b\n"
                             "Q1 & <Q2>,\"it's\"\n") +
                         wide;
    // The sheet name loses its outer spaces and then its apostrophes, "/" and "?" become "_", and
    // the rest is cut to the 31 characters a sheet name may have, which ends it at "north". In the
    // file name "/" and ":" become "_" before ".xlsx" is added.
    const Json result = convert({{"data", data.toStdString()},
                                 {"sheetName", "  'Quarterly/Report? for the northern regions' "},
                                 {"fileName", "a/b:c"}});
    ASSERT_TRUE(result.value("success", false)) << result.dump();
    // The count of 11 includes the header line, since it counts rows of the sheet and not records.
    EXPECT_EQ(result["message"],
              "Excel file created: a_b_c.xlsx (11 row(s), sheet \"Quarterly_Report_ for the north\")");
    EXPECT_EQ(result["fileName"], "a_b_c.xlsx");
    EXPECT_EQ(result["mimeType"], "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    EXPECT_FALSE(result.contains("content")) << "the workbook travels under \"data\"";
    const QByteArray workbookBytes = payload(result);
    EXPECT_EQ(result["size"], workbookBytes.size());

    const Json book = readWorkbook(workbookBytes);
    ASSERT_TRUE(book.is_object());
    // Arrays compare in order, so this fixes the order of the parts in the package as well as
    // their names.
    EXPECT_EQ(book["entries"],
              Json({"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                    "xl/worksheets/sheet1.xml", "xl/sharedStrings.xml", "xl/styles.xml"}));
    EXPECT_EQ(book["sheets"], Json({"Quarterly_Report_ for the north"}));

    struct Expected {
        const char* ref;
        Json value;
        const char* type;
        bool bold;
        // Null for text cells, which skips the check, because their <v> holds an index into the
        // shared strings and not the text.
        const char* raw; // the <v> text for numbers
    };
    // A text becomes a number when it reads as a finite double. 1e400 overflows and stays text,
    // 1e-400 underflows to 0 and stays a number, 007 turns into 7, and NaN and -Infinity stay
    // text. The header row is bold although hasHeader was not passed, so bold is the default.
    const std::vector<Expected> cells = {
        {"A1", "name", "s", true, nullptr},
        {"B1", "score", "s", true, nullptr},
        {"A2", "same", "s", false, nullptr},
        {"B2", 1.0, "n", false, "1.0"},
        {"B3", 2.0, "n", false, "2.0"},
        {"A4", "NaN", "s", false, nullptr},
        {"B4", "1e400", "s", false, nullptr},
        {"A5", "-Infinity", "s", false, nullptr},
        {"B5", 0.0, "n", false, "0.0"},
        {"A6", 42.0, "n", false, "42.0"},
        {"B6", 1000.0, "n", false, "1000.0"},
        {"A7", 1e21, "n", false, "1e+21"},
        {"B7", 1e-7, "n", false, "1e-7"},
        {"A8", -0.5, "n", false, "-0.5"},
        {"B8", 7.0, "n", false, "7.0"},
        // openpyxl leaves the _xHHHH_ form of a control character as it stands.
        {"A9", "ctl_x0001_here", "s", false, nullptr},
        {"B9", "a_x0041_b", "s", false, nullptr},
        {"A10", "Q1 & <Q2>", "s", false, nullptr},
        {"B10", "it's", "s", false, nullptr},
        {"AB11", "w28", "s", false, nullptr},
    };
    for (const auto& e : cells) {
        SCOPED_TRACE(e.ref);
        const Json cell = cellAt(book, e.ref);
        // A missing cell ends the test here, because a null has no members for the checks below to
        // read.
        ASSERT_TRUE(cell.is_object());
        EXPECT_EQ(cell["value"], e.value);
        EXPECT_EQ(cell["type"], e.type);
        EXPECT_EQ(cell["bold"], e.bold);
        if (e.raw) {
            EXPECT_EQ(cell["raw"], e.raw);
        }
    }
    EXPECT_TRUE(cellAt(book, "AC11").is_null()) << "28 cells end at AB";

    // Rows 2 and 3 both hold "same". The text must be stored once, and both cells must carry the
    // same index to it.
    int same = 0;
    for (const auto& s : book["sharedStrings"]) same += s == "same" ? 1 : 0;
    EXPECT_EQ(same, 1) << "one shared string for both cells";
    EXPECT_EQ(cellAt(book, "A2")["raw"], cellAt(book, "A3")["raw"]);
    // The counts are read as attribute text, hence the to_string. Both must equal the number of
    // stored entries, so the second use of "same" adds nothing to either.
    EXPECT_EQ(book["sharedCount"], std::to_string(book["sharedStrings"].size()));
    EXPECT_EQ(book["uniqueCount"], book["sharedCount"]);
}

TEST(Files_Spreadsheet, DataIsReadAsCsvTabsOrJson) {
    struct Case {
        const char* label;
        const char* data;
        std::vector<Json> rows; // not one Json: a row of two texts would read as a key and its value
    };
    // Two tabs against one comma choose tabs, while one against one chooses commas. Objects take
    // their columns from the first one: bob has no age and gets an empty cell, and his "extra" is
    // dropped. What is not a uniform JSON table is read as CSV, so [1,2 becomes "[1" and the
    // number 2.
    const std::vector<Case> cases = {
        {"two tabs and one comma split at tabs", "a\tb\tc,d\n1\t 2 \t3", {{"a", "b", "c,d"}, {1.0, 2.0, 3.0}}},
        {"one tab and one comma split at commas", "a\tb,c", {{"a\tb", "c"}}},
        {"quoted comma and doubled quote", R"(x,"y, z","say ""hi""")", {{"x", "y, z", "say \"hi\""}}},
        {"cells are trimmed", "1, 2 ,3", {{1.0, 2.0, 3.0}}},
        {"a quoted number stays text", R"(007,"1,5",)", {{7.0, "1,5", ""}}},
        {"blank lines dropped, CRLF ends lines", "a,b\r\n\r\n\r\n1,2\r\n", {{"a", "b"}, {1.0, 2.0}}},
        {"objects with a missing key",
         R"([{"name":"ann","age":30},{"name":"bob","extra":1}])",
         {{"name", "age"}, {"ann", 30.0}, {"bob", ""}}},
        {"array of arrays with null", R"([[1,null,"x"],[true,2.5,2.0]])", {{1.0, "", "x"}, {"true", 2.5, 2.0}}},
        {"nested values as text",
         R"([{"a":[1,"x",null],"b":{"k":2.0,"t":false}}])",
         {{"a", "b"}, {"[1, x, null]", "{k: 2.0, t: false}"}}},
        {"[] is one text cell", "[]", {{"[]"}}},
        {"mixed kinds fall back to lines", R"([{"a":1},[2]])", {{"[{a:1}", "[2]]"}}},
        {"broken JSON falls back to lines", "[1,2", {{"[1", 2.0}}},
    };
    // The workbooks are collected first and read in one call. Results are matched to cases by
    // index, so each case must push exactly one entry, even when its conversion failed.
    std::vector<QByteArray> workbooks;
    for (const auto& c : cases) {
        const Json result = convert({{"data", c.data}, {"hasHeader", false}});
        EXPECT_TRUE(result.value("success", false)) << c.label << ": " << result.dump();
        workbooks.push_back(payload(result));
    }
    const std::vector<Json> books = readWorkbooks(workbooks);
    ASSERT_EQ(books.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].label);
        EXPECT_EQ(values(books[i]), Json(cases[i].rows));
        for (const auto& row : books[i]["rows"])
            for (const auto& cell : row) EXPECT_FALSE(cell["bold"].get<bool>()) << "hasHeader false bolds nothing";
    }
}

TEST(Files_Spreadsheet, NamesAndFailures) {
    struct NameCase {
        Json arguments;
        const char* fileName;
        const char* sheet;
    };
    // Blank names fall back to the defaults, and so does '' once its apostrophes are gone. The
    // extension is appended whatever the name ends in, so report.xlsx becomes report.xlsx.xlsx. In
    // "[Q1]: *" four characters turn into "_" and the space stays, giving "_Q1__ _".
    const std::vector<NameCase> names = {
        {{{"fileName", "   "}, {"sheetName", "   "}}, "export.xlsx", "Sheet1"},
        {{{"fileName", "report.xlsx"}, {"sheetName", "''"}}, "report.xlsx.xlsx", "Sheet1"},
        {{{"fileName", "Report.PNG"}, {"sheetName", "[Q1]: *"}}, "Report.PNG.xlsx", "_Q1__ _"},
        {{{"sheetName", "Q1 & Q2"}}, "export.xlsx", "Q1 & Q2"},
    };
    std::vector<QByteArray> workbooks;
    for (const auto& n : names) {
        Json arguments = n.arguments;
        arguments["data"] = "a";
        const Json result = convert(arguments);
        EXPECT_EQ(result.value("fileName", ""), n.fileName);
        EXPECT_EQ(result.value("message", ""),
                  std::string("Excel file created: ") + n.fileName + " (1 row(s), sheet \"" + n.sheet + "\")");
        workbooks.push_back(payload(result));
    }
    const std::vector<Json> books = readWorkbooks(workbooks);
    ASSERT_EQ(books.size(), names.size());
    // The message could be right while the file is not, so the name is also read back from the
    // workbook. "Q1 & Q2" shows that the ampersand survives the XML.
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(books[i]["sheets"], Json({names[i].sheet}));

    EXPECT_EQ(convert({{"data", " \n "}}), Json({{"error", "Parameter \"data\" is required and must not be empty."}}));
    EXPECT_EQ(convert({{"hasHeader", "no"}}),
              Json({{"error", "Parameter \"data\" is required and must not be empty."}}))
        << "nothing else is read when data is missing";

    // 16384 commas separate 16385 cells, one more than a sheet has columns. With one comma less,
    // the row fills the sheet exactly and must pass.
    const Json tooWide = convert({{"data", std::string(16384, ',')}});
    ASSERT_TRUE(tooWide.contains("error")) << tooWide.dump();
    EXPECT_TRUE(text(tooWide["error"]).startsWith(QStringLiteral("Failed to create Excel file: "))) << tooWide.dump();
    EXPECT_EQ(tooWide.size(), 1u);
    const Json widest = convert({{"data", std::string(16383, ',')}});
    EXPECT_TRUE(widest.value("success", false)) << "16,384 columns still fit";
}

TEST(Files_Spreadsheet, ATwentyMegabyteTableIsConvertedWithoutStallingTheCallersLoop) {
    std::string csv = "id,name,amount,date,note\n";
    int rows = 0;
    while (csv.size() < 20u * 1024 * 1024) {
        // The quoted last field contains a comma, so the quote handling runs on every row. The
        // names repeat after 5000 rows, which gives the shared strings both new and known texts.
        csv += std::to_string(rows) + ",Customer " + std::to_string(rows % 5000) + "," + std::to_string(rows % 977) +
               ".5,2026-01-" + std::to_string(1 + rows % 28) + ",\"late, but paid\"\n";
        ++rows;
    }
    // The server is built before the meter starts, so the measured span covers the call and not
    // the construction.
    ExcelMcpServer server;
    test_support::UiStallMeter meter;
    meter.start();
    const Json result =
        call(server, QStringLiteral("convert_to_excel"), Json{{"data", std::move(csv)}, {"fileName", "big"}});
    meter.stop();
    EXPECT_LT(meter.longestStall(), std::chrono::milliseconds(100));
    // The dump is cut to 400 characters because a result can carry the whole encoded workbook.
    ASSERT_TRUE(result.value("success", false)) << result.dump(2).substr(0, 400);
    // rows counts the data lines, and the one added is the header.
    EXPECT_EQ(text(result["message"]),
              QStringLiteral("Excel file created: big.xlsx (%1 row(s), sheet \"Sheet1\")").arg(rows + 1));
    EXPECT_TRUE(payload(result).startsWith("PK\x03\x04"));
}
