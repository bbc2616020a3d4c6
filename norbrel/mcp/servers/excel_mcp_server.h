#pragma once
// The built-in server "excel": turns tabular data the model wrote (CSV,
// tab-separated text, or JSON arrays of objects or of arrays) into a workbook
// of one sheet, an Office Open XML package this server writes itself, and
// hands it back as base64 text under "data" (output_conventions.h).
//
// Cells that read as decimal numbers become numeric cells; everything else,
// and the words NaN and Infinity and numbers beyond a double's range, which
// spreadsheet programs reject as numbers, are shared-string text cells. The
// sheet name is cleaned of the characters spreadsheet programs refuse and cut
// to their 31 units; characters XML cannot hold are written in the package's
// own _xHHHH_ escape, so any input gives a file that opens.
//
// Holds no state and takes no parameters; the whole package is built in memory,
// on a worker thread.

#include "norbrel/mcp/internal_mcp_server.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace norbrel {

class ExcelMcpServer : public InternalMcpServer {
public:
    using Rows = std::vector<QStringList>;

    QString type() const override;
    QString displayName() const override;
    QString description() const override;
    QString iconName() const override;
    Json initParamSchema() const override;
    QString defaultSystemPrompt() const override;
    std::vector<McpToolDescriptor> tools() const override;

    // convert_to_excel; "data", "fileName" or "sheetName" of another kind than
    // text, or "hasHeader" other than a boolean, throws mcp_core::JsonReadError.
    QCoro::Task<Json> executeTool(QString toolName, Json arguments) override;

private:
    static Json _convertToExcel(const Json& arguments);
    static Rows _parseData(const QString& text);
    static QStringList _splitLine(const QString& line, QChar delimiter);
    // Throws when the rows exceed what one sheet holds.
    static QByteArray _buildXlsx(bool boldHeader, const Rows& rows, const QString& sheetName);
};

} // namespace norbrel
