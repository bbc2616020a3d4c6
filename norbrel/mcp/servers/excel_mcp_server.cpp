/*
 * Turns tabular text from a tool call into a one-sheet workbook. executeTool runs _convertToExcel
 * on a worker thread; it reads the arguments, has _parseData make rows of strings and passes them
 * to _buildXlsx. That method chooses number or shared string for each cell, collects the strings
 * while it writes the sheet, then writes the string table and zips both with the fixed parts. The
 * parts refer to one another by path, relationship id, style index and string index, so a change
 * in one XML builder may need a matching change in another.
 */
#include "norbrel/mcp/servers/excel_mcp_server.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/lenient_read.h"
#include "mcp_core/utils/run_on_worker.h"
#include "norbrel/utils/output_conventions.h"

#include "mcp_core/utils/zip_archive.h"

#include <QHash>

#include <charconv>
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;
namespace json = mcp_core::json;

namespace {

using Json = mcp_core::Json;

// The sheet limits. Rows and columns beyond them make _buildXlsx throw before it writes anything,
// whereas a name beyond its limit is cut by cleanSheetName.
constexpr qsizetype kMaxRows = 1048576;
constexpr qsizetype kMaxColumns = 16384;
constexpr qsizetype kMaxSheetNameLength = 31;

// ---- numbers ---------------------------------------------------------------------

// A decimal number as the cell text holds it: optional sign, digits with an
// optional fraction, optional exponent, surrounding white space ignored.
// NaN, Infinity and values beyond a double's range give nothing: as numeric
// cells they would make the file unreadable, so they stay text.
std::optional<double> parseNumber(const QString& cell) {
    // The grammar is checked by hand first, because from_chars alone would also take "inf" and
    // "nan" and would stop quietly at trailing text such as the "kg" of "12kg".
    const QString text = mcp_core::trimWhitespace(cell);
    if (text.isEmpty()) return std::nullopt;
    qsizetype i = 0;
    const qsizetype n = text.size();
    const bool negative = text[0] == u'-';
    if (text[0] == u'+' || negative) ++i;
    const qsizetype mantissaStart = i;
    qsizetype digits = 0;
    while (i < n && text[i].unicode() >= '0' && text[i].unicode() <= '9') ++i, ++digits;
    if (i < n && text[i] == u'.') {
        ++i;
        while (i < n && text[i].unicode() >= '0' && text[i].unicode() <= '9') ++i, ++digits;
    }
    // At least one digit is needed on either side of the point: "5." and ".5" pass, while ".", "-"
    // and "e5" stay text.
    if (digits == 0) return std::nullopt;
    const qsizetype mantissaEnd = i;
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        if (i < n && (text[i] == u'+' || text[i] == u'-')) ++i;
        qsizetype exponentDigits = 0;
        while (i < n && text[i].unicode() >= '0' && text[i].unicode() <= '9') ++i, ++exponentDigits;
        if (exponentDigits == 0) return std::nullopt;
    }
    if (i != n) return std::nullopt;

    // from_chars accepts no leading plus sign, so the text is handed over without its sign and the
    // minus is put back on return. The characters are known to be ASCII here, so byte and
    // character positions agree.
    const std::string ascii = text.mid(mantissaStart).toStdString();
    double value = 0;
    const auto [end, error] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    if (end != ascii.data() + ascii.size()) return std::nullopt;
    // from_chars reports overflow and underflow with the same code, so the decimal magnitude of
    // the first non-zero digit tells them apart. For "1e-400" it is 1 - 400 = -399, giving zero;
    // for "0.001e400" it is -2 + 400 = 398, giving no number.
    if (error == std::errc::result_out_of_range) {
        // Underflow rounds to zero, as any reader would; overflow has no number.
        qsizetype firstNonZero = mantissaStart;
        while (firstNonZero < mantissaEnd && (text[firstNonZero] == u'0' || text[firstNonZero] == u'.')) ++firstNonZero;
        const qsizetype point = text.indexOf(u'.', mantissaStart);
        const qsizetype intEnd = point >= 0 && point < mantissaEnd ? point : mantissaEnd;
        // Counts places relative to the decimal point: "12.5" gives 2, "0.5" gives 0 and "0.001"
        // gives -2. The exponent is added to this afterwards.
        long long magnitude = firstNonZero < intEnd ? intEnd - firstNonZero : -(firstNonZero - intEnd - 1);
        if (mantissaEnd < n) {
            bool ok = false;
            const QString exponent = text.mid(mantissaEnd + 1);
            const long long e = exponent.toLongLong(&ok);
            // An exponent too long to read only matters by its sign.
            magnitude = ok ? magnitude + e : (exponent.startsWith(u'-') ? -1 : 1);
        }
        if (magnitude > 0) return std::nullopt;
        return negative ? -0.0 : 0.0;
    }
    if (error != std::errc()) return std::nullopt;
    if (!std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
}

// The shortest decimal text that reads back as the same double, in the form
// a script runtime prints it: integral values below 1e21 end in ".0", very
// large and very small magnitudes take an exponent (1e+21, 1e-7).
QString numberText(double value) {
    if (std::isnan(value)) return u"NaN"_s;
    if (std::isinf(value)) return value < 0 ? u"-Infinity"_s : u"Infinity"_s;
    if (value == 0) return std::signbit(value) ? u"-0.0"_s : u"0.0"_s;
    char buffer[64];
    // Without a precision, to_chars writes the fewest digits that still read back as the same
    // double. The 64 bytes are ample for a sign, 17 digits, a point and an exponent, so the error
    // code is not looked at.
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string scientific(buffer, written.ptr);
    // "-d.ddde+XX": the digits and the decimal exponent.
    const bool negative = scientific.front() == '-';
    const auto ePos = scientific.find('e');
    std::string digits;
    for (size_t k = negative ? 1 : 0; k < ePos; ++k)
        if (scientific[k] != '.') digits += scientific[k];
    // stoi reads the sign and leading zeros of the exponent, so "+01" becomes 1 and "-07" becomes
    // -7.
    const int exponent = std::stoi(scientific.substr(ePos + 1));
    const int k = static_cast<int>(digits.size());
    const int point = exponent + 1; // digits before the decimal point
    std::string out = negative ? "-" : "";
    // The point falls at or after the last digit, so zeros fill the gap: 1200 has digits "12" and
    // point 4, which gives "1200.0".
    if (k <= point && point <= 21) {
        out += digits + std::string(static_cast<size_t>(point - k), '0') + ".0";
    } else if (0 < point && point <= 21) {
        // The point falls inside the digits, since k is greater than point once the branch above
        // has failed: 12.5 has digits "125" and point 2.
        out += digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
    } else if (-6 < point && point <= 0) {
        // Zeros go between the point and the digits: 0.05 has digits "5" and point -1, so one zero
        // is added. The smallest power of ten written this way is 0.000001, with point -5.
        out += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
    } else {
        // One digit stands before the point, and the point itself is left out when there is no
        // second digit, so 1e-7 does not become "1.e-7".
        out += digits.substr(0, 1);
        if (k > 1) out += "." + digits.substr(1);
        out += exponent >= 0 ? "e+" : "e-";
        out += std::to_string(std::abs(exponent));
    }
    return QString::fromStdString(out);
}

// ---- JSON cells --------------------------------------------------------------------

QString valueText(const mcp_core::Json& value, bool nested) {
    // Flattens a JSON value to the text of one cell, calling itself for arrays and objects. A null
    // that is the whole cell becomes an empty cell, but inside a container it is spelled out, so
    // [1, null] keeps both places. Strings inside containers get no quotes, so the result is for
    // reading and cannot be parsed back as JSON.
    switch (value.type()) {
    case mcp_core::Json::value_t::null: return nested ? u"null"_s : QString();
    case mcp_core::Json::value_t::string: return json::asText(value);
    case mcp_core::Json::value_t::boolean: return value.get<bool>() ? u"true"_s : u"false"_s;
    case mcp_core::Json::value_t::number_integer: return QString::number(value.get<std::int64_t>());
    case mcp_core::Json::value_t::number_unsigned: return QString::number(value.get<std::uint64_t>());
    case mcp_core::Json::value_t::number_float: return numberText(value.get<double>());
    case mcp_core::Json::value_t::array: {
        QStringList items;
        for (const auto& item : value) items << valueText(item, true);
        return u'[' + items.join(u", "_s) + u']';
    }
    case mcp_core::Json::value_t::object: {
        QStringList entries;
        for (const auto& [key, item] : value.items())
            entries << QString::fromStdString(key) + u": "_s + valueText(item, true);
        return u'{' + entries.join(u", "_s) + u'}';
    }
    default: return QString::fromStdString(value.dump());
    }
}

std::optional<ExcelMcpServer::Rows> rowsFromJson(const QString& text) {
    const auto parsed = json::tryParse(text.toStdString());
    // An empty result here means "not a table in JSON", not an error: _parseData then reads the
    // same text line by line. That covers broken JSON, an empty list, a list of plain values, and
    // the mixed lists refused below.
    if (!parsed || !parsed->is_array() || parsed->empty()) return std::nullopt;
    const mcp_core::Json& list = *parsed;
    // The first element sets the kind for the whole list. One element of another type rejects it,
    // because objects need a header row and arrays do not.
    const auto kind = list.front().type();
    if (kind != mcp_core::Json::value_t::object && kind != mcp_core::Json::value_t::array) return std::nullopt;
    for (const auto& element : list)
        if (element.type() != kind) return std::nullopt;

    ExcelMcpServer::Rows rows;
    // The extra place is for the header row that a list of objects adds.
    rows.reserve(list.size() + 1);
    if (kind == mcp_core::Json::value_t::object) {
        // The first object's keys are the header; keys that only later objects have are left out.
        std::vector<std::string> keys;
        QStringList header;
        for (const auto& [key, unused] : list.front().items()) {
            keys.push_back(key);
            header << QString::fromStdString(key);
        }
        rows.push_back(header);
        for (const auto& object : list) {
            QStringList row;
            for (const auto& key : keys) {
                // A key this object lacks gives an empty cell, which keeps the later cells under
                // their headings. With a first object of a and b, the object {"b": 2} becomes an
                // empty cell and "2".
                const auto it = object.find(key);
                row << (it == object.end() ? QString() : valueText(*it, false));
            }
            rows.push_back(std::move(row));
        }
    } else {
        for (const auto& array : list) {
            QStringList row;
            for (const auto& item : array) row << valueText(item, false);
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

// ---- XML ---------------------------------------------------------------------------

bool xmlForbids(char16_t c) {
    // Tab, line feed and carriage return are the only characters below 0x20 that XML 1.0 allows.
    if (c < 0x20) return c != u'\t' && c != u'\n' && c != u'\r';
    return c == 0xFFFE || c == 0xFFFF;
}

void appendHex4(QString& out, char16_t c) {
    // Takes four bits at a time from the top, so the result has four digits whatever the value:
    // 0x0B becomes _x000B_.
    static const char hex[] = "0123456789ABCDEF";
    out += u"_x"_s;
    for (int shift = 12; shift >= 0; shift -= 4) out += QLatin1Char(hex[(c >> shift) & 0xF]);
    out += u'_';
}

// Text for an element or attribute: the five entities, "_x" written as
// "_x005F_x" so it is not read as an escape, and characters XML 1.0 cannot
// hold (controls, lone surrogates, U+FFFE/U+FFFF) in the _xHHHH_ form.
void appendEscaped(QString& out, const QString& text) {
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        // Each continue in this switch goes on with the next character of the loop, so the checks
        // below see only characters that need no entity.
        switch (c) {
        case u'&': out += u"&amp;"_s; continue;
        case u'<': out += u"&lt;"_s; continue;
        case u'>': out += u"&gt;"_s; continue;
        case u'"': out += u"&quot;"_s; continue;
        case u'\'': out += u"&apos;"_s; continue;
        default: break;
        }
        // Only the underscore is consumed here; the x is copied in the next round. A cell that
        // literally holds _x0041_ is written as _x005F_x0041_ and reads back unchanged instead of
        // turning into "A".
        if (c == u'_' && i + 1 < n && text[i + 1] == u'x') {
            out += u"_x005F_"_s;
            continue;
        }
        // A valid pair is copied whole and the index moves past its second half. Otherwise the
        // surrogate test below would escape both halves of an ordinary emoji.
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
            out += text[i];
            out += text[++i];
            continue;
        }
        if (xmlForbids(c) || QChar::isSurrogate(c)) {
            appendHex4(out, c);
            continue;
        }
        out += text[i];
    }
}

// Bijective base 26: 0 -> A, 25 -> Z, 26 -> AA.
void appendColumnLetters(QString& out, qsizetype column) {
    // The letters come out last first, so they are buffered and appended in reverse. Column 27
    // gives 28, whose remainder yields B and then A, so "AB". Eight places are plenty: _buildXlsx
    // has already refused anything past index 16383, which is "XFD".
    char letters[8];
    int count = 0;
    for (qsizetype n = column + 1; n > 0; n = (n - 1) / 26) letters[count++] = static_cast<char>('A' + (n - 1) % 26);
    while (count > 0) out += QLatin1Char(letters[--count]);
}

constexpr auto kDeclaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
constexpr auto kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr auto kRelationshipsNs = "http://schemas.openxmlformats.org/package/2006/relationships";
// Serves both as the namespace of the r: prefix in the workbook and as the stem of the
// relationship types, to which a slash and the kind of part are added.
constexpr auto kOfficeRelationships = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

QByteArray contentTypesXml() {
    // Declares the type of each part by its path in the package. The Override paths have to match
    // the entry names given to zipArchive in _buildXlsx; a new part needs an entry there, its type
    // here and, usually, a relationship.
    return QByteArray(kDeclaration) +
           R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
           R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
           R"(<Default Extension="xml" ContentType="application/xml"/>)"
           R"(<Override PartName="/xl/workbook.xml" )"
           R"(ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
           R"(<Override PartName="/xl/worksheets/sheet1.xml" )"
           R"(ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)"
           R"(<Override PartName="/xl/sharedStrings.xml" )"
           R"(ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>)"
           R"(<Override PartName="/xl/styles.xml" )"
           R"(ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)"
           R"(</Types>)";
}

QByteArray packageRelationshipsXml() {
    // This is where a reader starts: it leads from the package to the workbook part, whose own
    // relationships lead on to the sheet, the strings and the styles.
    return QByteArray(kDeclaration) + "<Relationships xmlns=\"" + kRelationshipsNs +
           "\"><Relationship Id=\"rId1\" Type=\"" + kOfficeRelationships +
           "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
}

QByteArray workbookXml(const QString& sheetName) {
    QString name;
    appendEscaped(name, sheetName);
    // The r:id of the sheet has to be the Id that workbookRelationshipsXml gives the worksheet,
    // currently rId1. The name stands in a quoted attribute, so it is escaped first.
    return QByteArray(kDeclaration) + "<workbook xmlns=\"" + kMainNs + "\" xmlns:r=\"" + kOfficeRelationships +
           "\"><sheets><sheet name=\"" + name.toUtf8() + "\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
}

QByteArray workbookRelationshipsXml() {
    const QByteArray type = QByteArray(kOfficeRelationships) + '/';
    // Targets are relative to the xl folder, where the workbook lies, unlike the content types,
    // which use paths from the package root.
    return QByteArray(kDeclaration) + "<Relationships xmlns=\"" + kRelationshipsNs +
           "\"><Relationship Id=\"rId1\" Type=\"" + type +
           "worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" + type +
           "sharedStrings\" Target=\"sharedStrings.xml\"/><Relationship Id=\"rId3\" Type=\"" + type +
           "styles\" Target=\"styles.xml\"/></Relationships>";
}

QByteArray stylesXml() {
    // Cells refer to cellXfs by position: entry 0 is the plain style, used when a cell names none,
    // and entry 1 the bold one behind s="1" in _buildXlsx. The count attributes have to follow any
    // change. Spreadsheet programs reserve the first two fills for none and gray125, so a new fill
    // goes after them.
    return QByteArray(kDeclaration) + "<styleSheet xmlns=\"" + kMainNs +
           R"("><fonts count="2"><font><sz val="11"/><name val="Calibri"/></font>)"
           R"(<font><b/><sz val="11"/><name val="Calibri"/></font></fonts>)"
           R"(<fills count="2"><fill><patternFill patternType="none"/></fill>)"
           R"(<fill><patternFill patternType="gray125"/></fill></fills>)"
           R"(<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>)"
           R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>)"
           R"(<cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>)"
           R"(<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/></cellXfs>)"
           R"(</styleSheet>)";
}

// The name as spreadsheet programs accept it: none of [ ] : * ? / \, no
// apostrophe at either end, at most 31 UTF-16 units (never half a pair).
QString cleanSheetName(const QString& name) {
    QString out = name;
    for (QChar& c : out)
        if (QStringLiteral("[]:*?/\\").contains(c)) c = u'_';
    auto stripApostrophes = [](QString& s) {
        while (s.startsWith(u'\'')) s.remove(0, 1);
        while (s.endsWith(u'\'')) s.chop(1);
    };
    stripApostrophes(out);
    // Cutting can leave an apostrophe at the new end, so the ends are stripped a second time. The
    // size test also guarantees that out[cut] exists when a pair across the cut is looked for.
    if (out.size() > kMaxSheetNameLength) {
        qsizetype cut = kMaxSheetNameLength;
        if (out[cut - 1].isHighSurrogate() && out[cut].isLowSurrogate()) --cut;
        out.truncate(cut);
        stripApostrophes(out);
    }
    // A name made only of apostrophes is empty by now, and a sheet has to have a name.
    return out.isEmpty() ? u"Sheet1"_s : out;
}

Json stringProperty(const char* description) { return Json{{"type", "string"}, {"description", description}}; }

} // namespace

QString ExcelMcpServer::type() const { return u"excel"_s; }
QString ExcelMcpServer::displayName() const { return u"Excel Export"_s; }
QString ExcelMcpServer::description() const {
    return u"Convert text, CSV or JSON data to a downloadable Excel (.xlsx) file."_s;
}
QString ExcelMcpServer::iconName() const { return u"table_chart"_s; }

mcp_core::Json ExcelMcpServer::initParamSchema() const {
    return Json{{"type", "object"}, {"properties", Json::object()}, {"required", Json::array()}};
}

QString ExcelMcpServer::defaultSystemPrompt() const {
    return u"Use convert_to_excel to turn tabular data (CSV, JSON arrays, or plain text) into a downloadable Excel "
           ".xlsx file. Optionally specify a sheet name. Bold headers are applied automatically when the first row "
           "is a header."_s;
}

std::vector<McpToolDescriptor> ExcelMcpServer::tools() const {
    Json hasHeader = Json::object();
    hasHeader["type"] = "boolean";
    hasHeader["description"] = "Whether the first row is a header (will be rendered bold). Defaults to true.";
    hasHeader["default"] = true;
    // The defaults told to the model here are applied in _convertToExcel, not by the schema, so
    // the two places have to change together.
    Json properties = Json::object();
    properties["data"] = stringProperty(
        "Tabular data to convert. Accepted formats:\n"
        "- CSV: comma-separated rows, optional header row\n"
        "- TSV: tab-separated rows\n"
        "- JSON: array of objects (each object = one row) or array of arrays\n"
        "- Plain text: rows separated by newlines, cells separated by commas or tabs");
    properties["fileName"] = stringProperty("Output filename without extension. Defaults to \"export\".");
    properties["sheetName"] = stringProperty("Excel sheet name. Defaults to \"Sheet1\".");
    properties["hasHeader"] = std::move(hasHeader);
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    schema["required"] = Json::array({"data"});
    return {{u"convert_to_excel"_s,
             u"Convert tabular data (CSV, JSON array of objects, or tab-separated text) to an Excel .xlsx file. "
             "Returns the file as a base64-encoded attachment ready to download."_s,
             std::move(schema)}};
}

QCoro::Task<mcp_core::Json> ExcelMcpServer::executeTool(QString toolName, Json arguments) {
    if (toolName == u"convert_to_excel"_s) {
        // Parsing, writing and deflating a large table takes seconds: not on the caller's loop.
        auto converting =
            mcp_core::runOnWorker([arguments = std::move(arguments)] { return _convertToExcel(arguments); });
        co_return co_await converting;
    }
    co_return output::unknownToolResult(toolName);
}

mcp_core::Json ExcelMcpServer::_convertToExcel(const Json& arguments) {
    // The arguments are read outside the try block below, so a value of the wrong kind reaches the
    // caller as an exception, while trouble with the data itself becomes an error result.
    const std::optional<QString> data = output::textArgument(arguments, "data");
    const QString trimmedData = data ? mcp_core::trimWhitespace(*data) : QString();
    if (trimmedData.isEmpty()) return output::errorResult(u"Parameter \"data\" is required and must not be empty."_s);

    QString fileName = mcp_core::trimWhitespace(output::textArgument(arguments, "fileName").value_or(u"export"_s));
    // A name of only white space counts as missing. The extension is added without a look at the
    // name, in line with the schema, which asks for a name without one.
    fileName = fileName.isEmpty() ? u"export"_s : output::replaceForbiddenFileNameCharacters(fileName);
    fileName += u".xlsx"_s;
    const QString sheetName =
        cleanSheetName(mcp_core::trimWhitespace(output::textArgument(arguments, "sheetName").value_or(u"Sheet1"_s)));
    const bool hasHeader = output::boolArgument(arguments, "hasHeader").value_or(true);

    try {
        const Rows rows = _parseData(trimmedData);
        if (rows.empty()) return output::errorResult(u"Could not parse any data rows from the input."_s);
        output::OutputFile file;
        // The count is of sheet rows, so a JSON list of three objects is reported as four rows,
        // its header included.
        file.message = u"Excel file created: "_s + fileName + u" ("_s + QString::number(rows.size()) +
                       u" row(s), sheet \""_s + sheetName + u"\")"_s;
        file.fileName = fileName;
        file.mimeType = u"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"_s;
        file.bytes = _buildXlsx(hasHeader, rows, sheetName);
        file.payloadKey = output::PayloadKey::Data;
        return output::fileResult(file);
    } catch (...) {
        // The size limits thrown by _buildXlsx end up here, so the model reads which limit was
        // passed.
        return output::errorResult(u"Failed to create Excel file: "_s + mcp_core::errorText(std::current_exception()));
    }
}

ExcelMcpServer::Rows ExcelMcpServer::_parseData(const QString& text) {
    // This relies on the caller having trimmed the text. A leading bracket is only a hint: if the
    // text is not a usable JSON table, it is split into lines like any other.
    if (text.startsWith(u'[')) {
        if (auto rows = rowsFromJson(text)) return std::move(*rows);
    }
    Rows rows;
    QStringList lines;
    qsizetype start = 0;
    // The condition includes the end of the text so that the loop also ends cleanly after a final
    // newline. Blank lines are dropped, and the carriage return of a CRLF ending is not part of
    // the line.
    while (start <= text.size()) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0) end = text.size();
        qsizetype lineEnd = end;
        if (end < text.size() && lineEnd > start && text[lineEnd - 1] == u'\r') --lineEnd;
        if (lineEnd > start) lines << text.mid(start, lineEnd - start);
        start = end + 1;
    }
    if (lines.isEmpty()) return rows;
    const QString& first = lines.front();
    // The first line decides for the whole text. Tabs win only when they outnumber commas; a tie,
    // including a line with neither, means comma, so plain lines become one cell each.
    const QChar delimiter = first.count(u',') < first.count(u'\t') ? u'\t' : u',';
    rows.reserve(lines.size());
    for (const auto& line : lines) rows.push_back(_splitLine(line, delimiter));
    return rows;
}

QStringList ExcelMcpServer::_splitLine(const QString& line, QChar delimiter) {
    QStringList cells;
    // Quotes have no meaning in tab-separated lines; they stay in the cell as written.
    if (delimiter == u'\t') {
        for (const auto& cell : line.split(u'\t')) cells << mcp_core::trimWhitespace(cell);
        return cells;
    }
    QString cell;
    bool quoted = false;
    const qsizetype n = line.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = line[i];
        if (c == u'"') {
            // Inside quotes a doubled quote stands for one, and any other quote switches quoting
            // on or off. The line a,"b, ""c""",d therefore gives three cells: a, then b, "c", then
            // d.
            if (quoted && i + 1 < n && line[i + 1] == u'"') {
                cell += u'"';
                ++i;
            } else {
                quoted = !quoted;
            }
        } else if (c == u',' && !quoted) {
            cells << mcp_core::trimWhitespace(cell);
            cell.clear();
        } else {
            cell += c;
        }
    }
    // No comma follows the last cell, so it is added here. A line that ends in a comma thus gets
    // an empty last cell.
    cells << mcp_core::trimWhitespace(cell);
    return cells;
}

QByteArray ExcelMcpServer::_buildXlsx(bool boldHeader, const Rows& rows, const QString& sheetName) {
    if (rows.size() > static_cast<size_t>(kMaxRows))
        throw std::runtime_error("the data has " + std::to_string(rows.size()) + " rows; a sheet holds at most " +
                                 std::to_string(kMaxRows));
    for (const auto& row : rows)
        if (row.size() > kMaxColumns)
            throw std::runtime_error("a row has " + std::to_string(row.size()) + " cells; a sheet holds at most " +
                                     std::to_string(kMaxColumns) + " columns");

    // Shared strings in the order they first appear, row by row.
    QHash<QString, qsizetype> indexOf;
    QStringList strings;
    // Returns the position of a text in the string table, adding it on first sight: the cells x,
    // y, x give 0, 1, 0. The position is what the sheet stores, so the list must not be reordered
    // afterwards.
    auto strIdx = [&](const QString& text) {
        const auto found = indexOf.constFind(text);
        if (found != indexOf.constEnd()) return *found;
        const qsizetype index = strings.size();
        indexOf.insert(text, index);
        strings << text;
        return index;
    };

    QString sheet;
    sheet.reserve(static_cast<qsizetype>(rows.size()) * 64);
    sheet += QLatin1String(kDeclaration);
    sheet += u"<worksheet xmlns=\""_s + QLatin1String(kMainNs) + u"\"><sheetData>"_s;
    for (size_t r = 0; r < rows.size(); ++r) {
        const QString rowNumber = QString::number(r + 1);
        const bool bold = boldHeader && r == 0;
        sheet += u"<row r=\""_s + rowNumber + u"\">"_s;
        const QStringList& row = rows[r];
        for (qsizetype c = 0; c < row.size(); ++c) {
            sheet += u"<c r=\""_s;
            appendColumnLetters(sheet, c);
            sheet += rowNumber + u'"';
            // The decision rests on the text alone, so a JSON string "42" becomes a number just as
            // 42 does. The number is written afresh from the double, so "1.50" is stored as 1.5. A
            // cell without a t attribute is numeric by default.
            if (const std::optional<double> number = parseNumber(row[c])) {
                if (bold) sheet += u" s=\"1\""_s;
                sheet += u"><v>"_s + numberText(*number) + u"</v></c>"_s;
            } else {
                // With t="s" the value is an index into the shared strings, not the text itself.
                // Empty cells take this path too, since parseNumber finds no number in them.
                sheet += u" t=\"s\""_s;
                if (bold) sheet += u" s=\"1\""_s;
                sheet += u"><v>"_s + QString::number(strIdx(row[c])) + u"</v></c>"_s;
            }
        }
        sheet += u"</row>"_s;
    }
    sheet += u"</sheetData></worksheet>"_s;

    // Written after the sheet, because only the loop above fills the list of strings.
    QString shared;
    shared += QLatin1String(kDeclaration);
    const QString count = QString::number(strings.size());
    shared += u"<sst xmlns=\""_s + QLatin1String(kMainNs) + u"\" count=\""_s + count + u"\" uniqueCount=\""_s + count +
              u"\">"_s;
    for (const auto& text : strings) {
        shared += u"<si><t>"_s;
        appendEscaped(shared, text);
        shared += u"</t></si>"_s;
    }
    shared += u"</sst>"_s;

    return mcp_core::zipArchive({
        {"[Content_Types].xml", contentTypesXml()},
        {"_rels/.rels", packageRelationshipsXml()},
        {"xl/workbook.xml", workbookXml(sheetName)},
        {"xl/_rels/workbook.xml.rels", workbookRelationshipsXml()},
        {"xl/worksheets/sheet1.xml", sheet.toUtf8()},
        {"xl/sharedStrings.xml", shared.toUtf8()},
        {"xl/styles.xml", stylesXml()},
    });
}

} // namespace norbrel
