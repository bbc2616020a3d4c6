/*
 * Gives the document index tests their surroundings and a view of the table that does not pass
 * through the server's tools. A test derives from the fixture, which installs the keyring and
 * opens the database in its temporary home, then fills a Tree with files and gets an initialised
 * server on that folder. Rows can be planted in document_index before a call and read back after
 * it, ordered by path. The keyring and the database service are reached through process-wide
 * instances, so SetUp must have run before a server is made or a row is touched. The byte builders
 * stand apart from all this and return finished packages or PDFs in memory.
 */
#pragma once
// Shared pieces of the document index tests: a temporary home with a real
// DuckDB file and an in-memory keyring, folders of files made at test time,
// the document_index rows as the tests read them, and the DOCX/XLSX/PDF
// fixtures (literal XML through libzip, python3-docx, QPdfWriter).

#include "norbrel/database/duck_db_service.h"
#include "norbrel/mcp/servers/document_mcp_server.h"
#include "mcp_core/utils/zip_archive.h"
#include "tests/norbrel/mcp/servers/website_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

namespace document_test {

using mcp_core::Json;
using norbrel::DocumentMcpServer;
using test_support::await;

// A folder of files that a test writes; removed with the object.
class Tree {
public:
    QString root() const { return _dir.path(); }
    QString path(const QString& relative) const { return _dir.path() + u'/' + relative; }
    // Makes missing parent folders and replaces an existing file. A failed write marks the test as
    // failed but still returns the path, because ASSERT macros cannot be used in a function that
    // returns a value.
    QString write(const QString& relative, const QByteArray& bytes) const {
        const QString p = path(relative);
        QDir().mkpath(QFileInfo(p).path());
        QFile file(p);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            ADD_FAILURE() << "cannot write " << p.toStdString();
        return p;
    }
    // A file of `size` bytes that takes no disk space.
    QString sparse(const QString& relative, qint64 size) const {
        // The file starts with no bytes, and resize then extends its length without writing data,
        // so tests of the size limit can use files of many megabytes cheaply.
        const QString p = write(relative, {});
        QFile file(p);
        if (!file.resize(size)) ADD_FAILURE() << "cannot resize " << p.toStdString();
        return p;
    }

private:
    QTemporaryDir _dir;
};

// Filled by position in storedRows, so the order of the fields matters: the strings come first and
// the size last, unlike the columns of the query.
struct StoredRow {
    QString id, root, path, name, type, text, embedding, lastModified;
    std::int64_t size = 0;
};

// An empty root means the whole table. The order by file_path lets tests address rows by index;
// upper case sorts before lower case.
inline std::vector<StoredRow> storedRows(const QString& root = {}) {
    const QString select = QStringLiteral(
        "SELECT id, root_path, file_path, file_name, file_type, content_text, embedding_json, file_size, "
        "last_modified FROM document_index");
    const norbrel::DbRows rows =
        root.isEmpty() ? await(norbrel::DuckDbService::instance().query(select + " ORDER BY file_path"))
                       : await(norbrel::DuckDbService::instance().query(
                             select + " WHERE root_path = ? ORDER BY file_path", norbrel::DbParams{root}));
    std::vector<StoredRow> out;
    // Column 8, last_modified, is taken before column 7, file_size, to suit the field order of
    // StoredRow. A NULL size reads as 0.
    for (const auto& r : rows)
        out.push_back(StoredRow{r[0].toText(), r[1].toText(), r[2].toText(), r[3].toText(), r[4].toText(),
                                r[5].toText(), r[6].toText(), r[8].toText(), r[7].isNull() ? 0 : r[7].toInteger()});
    return out;
}

inline QStringList storedPaths(const QString& root = {}) {
    QStringList paths;
    for (const StoredRow& r : storedRows(root)) paths << r.path;
    return paths;
}

// A row written straight into the table, as another server or an older run left it.
inline void putRow(const QString& root, const QString& path, const QString& text, std::int64_t size = 10) {
    // Name and type come from the server's own helpers, so a planted row matches its filters. The
    // id is plain root and path, not the hash of an indexed row, and there is no embedding.
    const QString name = DocumentMcpServer::_fileName(path);
    await(norbrel::DuckDbService::instance().execute(
        "INSERT INTO document_index (id, root_path, file_path, file_name, file_type, content_text, embedding_json, "
        "file_size, last_modified, indexed_at) VALUES (?, ?, ?, ?, ?, ?, NULL, ?, '2026-01-01T10:00:00.000', "
        "'2026-01-01T10:00:00.000')",
        norbrel::DbParams{root + "|" + path, root, path, name, DocumentMcpServer::_getExtension(name), text,
                          static_cast<long long>(size)}));
}

// A DOCX package around a literal word/document.xml body.
inline QByteArray docxWith(const QByteArray& documentXml) {
    // The body is pasted in as it stands, so it must be well-formed XML that uses the w: prefix,
    // with special characters already escaped.
    return mcp_core::zipArchive({{"[Content_Types].xml", "<Types/>"},
                                 {"word/document.xml",
                                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document "
                                  "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
                                      documentXml + "</w:body></w:document>"}});
}

// python3-docx's own document, as a word processor writes one.
inline QByteArray docxFromPython(const QString& script) {
    QTemporaryDir dir;
    const QString out = dir.filePath("made.docx");
    QProcess python;
    // The script finds the path it must save to in sys.argv[1].
    python.start("/usr/bin/python3", {"-c", script, out});
    // Waits for up to two minutes. A failure is recorded and the function goes on; without an
    // output file it returns empty bytes.
    EXPECT_TRUE(python.waitForFinished(120000)) << "python3-docx did not finish";
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    QFile file(out);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

inline QByteArray pdfWith(const std::function<void(QPdfWriter&, QPainter&)>& draw) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // The scope ends before the bytes are returned: the painter is destroyed first, then the
        // writer, and only then is the PDF complete in the buffer.
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        QPainter painter(&writer);
        draw(writer, painter);
    }
    return bytes;
}

inline QByteArray pdfOfPages(const QStringList& pages) {
    return pdfWith([&](QPdfWriter& writer, QPainter& p) {
        QFont font("DejaVu Sans");
        font.setPointSize(14);
        p.setFont(font);
        for (int i = 0; i < pages.size(); ++i) {
            // The writer starts with a page of its own, so two strings need one newPage call;
            // calling it for the first would leave a blank page in front.
            if (i > 0) writer.newPage();
            // Positions are in device units. At the writer's default 1200 dots per inch, (400,
            // 800) is a third of an inch across and two thirds down the drawing area.
            p.drawText(QPointF(400, 800), pages[i]);
        }
    });
}

class DocumentIndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        keyring = std::make_shared<website_test::MemoryKeyring>();
        // Replaces the process-wide storage for each test, so secrets written by an earlier one
        // are gone.
        norbrel::SecureStorage::setInstance(keyring);
        await(norbrel::DuckDbService::instance().init());
    }

    // Initialised with the roots and strategy "manual" (no indexing by
    // itself) unless `more` says otherwise.
    static std::unique_ptr<DocumentMcpServer> server(const QString& roots, Json more = Json::object()) {
        auto s = std::make_unique<DocumentMcpServer>();
        Json params = Json{{"rootPath", roots.toStdString()}, {"fileTypes", "txt,md"}, {"indexingStrategy", "manual"}};
        // Keys in `more` replace the defaults above and new ones are added: passing just
        // indexingStrategy keeps the types txt and md.
        params.update(more);
        await(s->initialize(params));
        return s;
    }

    static Json call(DocumentMcpServer& s, const QString& tool, Json arguments = Json::object()) {
        // Exceptions from the tool pass through await to the test, which is what the checks for
        // bad limits rely on.
        return await(s.executeTool(tool, std::move(arguments)));
    }

    // A member, so it is built before SetUp opens the database and outlives the test body.
    test_support::TempHome home;
    std::shared_ptr<website_test::MemoryKeyring> keyring;
};

} // namespace document_test
