#pragma once
// Helpers for the tests of the file-producing servers: a tool call run to its
// end, the file a result map carries, and workbooks read back by openpyxl
// (xlsx_cells.py beside this file), and PDFs read back by poppler-utils.

#include "norbrel/mcp/internal_mcp_server.h"
#include "tests/support/coro.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace files_test {

using Json = mcp_core::Json;

inline Json call(norbrel::InternalMcpServer& server, const QString& tool, Json arguments) {
    return test_support::await(server.executeTool(tool, std::move(arguments)));
}

// The decoded file of a result map ("content" or "data").
inline QByteArray payload(const Json& result) {
    const char* key = result.contains("data") ? "data" : "content";
    if (!result.contains(key) || !result[key].is_string()) return {};
    return QByteArray::fromBase64(QByteArray::fromStdString(result[key].get<std::string>()),
                                  QByteArray::AbortOnBase64DecodingErrors);
}

inline QString text(const Json& value) { return QString::fromStdString(value.get<std::string>()); }

// Each workbook as openpyxl reads it (see xlsx_cells.py); one python run for all.
inline std::vector<Json> readWorkbooks(const std::vector<QByteArray>& workbooks) {
    QTemporaryDir dir;
    QStringList args{QStringLiteral(NORBREL_SOURCE_DIR "/tests/norbrel/mcp/servers/xlsx_cells.py")};
    for (size_t i = 0; i < workbooks.size(); ++i) {
        const QString path = dir.filePath(QString::number(i) + QStringLiteral(".xlsx"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(workbooks[i]) != workbooks[i].size()) {
            ADD_FAILURE() << "could not write " << path.toStdString();
            return {};
        }
        args << path;
    }
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), args);
    if (!python.waitForFinished(120000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        ADD_FAILURE() << "openpyxl could not read the workbooks: " << python.readAllStandardError().toStdString();
        return {};
    }
    const Json all = Json::parse(python.readAllStandardOutput().toStdString());
    return std::vector<Json>(all.begin(), all.end());
}

// The standard output of one of poppler-utils (pdfinfo, pdffonts, pdftotext,
// pdfimages) run on `pdf`; "%f" in `arguments` stands for the file.
inline QString popplerOutput(const QString& program, QStringList arguments, const QByteArray& pdf) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("document.pdf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size()) {
        ADD_FAILURE() << "could not write " << path.toStdString();
        return {};
    }
    file.close();
    for (QString& argument : arguments)
        if (argument == QStringLiteral("%f")) argument = path;
    QProcess tool;
    tool.start(QStringLiteral("/usr/bin/") + program, arguments);
    if (!tool.waitForFinished(120000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString()
                      << " could not read the PDF: " << tool.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(tool.readAllStandardOutput());
}

inline Json readWorkbook(const QByteArray& workbook) {
    const auto all = readWorkbooks({workbook});
    return all.empty() ? Json() : all.front();
}

} // namespace files_test
