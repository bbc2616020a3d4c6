// The document index's two hot paths, each beside its raw baseline in one run:
// - the text of a 200-page PDF (made at start with QPdfWriter) through the
//   server's extraction (Poppler on a worker), beside reading its bytes;
// - search_documents over 5,000 stored rows of one root (candidate query,
//   vectors decoded and scored on the worker, ranking), beside the raw DuckDB
//   C API run of the same candidate query and the service's run of it.
#include "norbrel/database/duck_db_service.h"
#include "norbrel/database/worker.h"
#include "norbrel/mcp/servers/document_mcp_server.h"
#include "norbrel/utils/semantic_embedding.h"

#include <benchmark/benchmark.h>
#include <duckdb.h>

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdlib>
#include <random>

namespace {

// Prepares a PDF and a filled index table once in main, then times five loops against them. The
// database service is a single shared instance, and its state passes from one benchmark to the
// next: the raw DuckDB run closes it to open the file directly, and the two benchmarks registered
// after it call init again before they query. Counters such as rows, chars and hits show how much
// work a pass did, so that paired times can be compared.
constexpr int kRows = 5000;
constexpr int kPdfPages = 200;
const QString kRoot = QStringLiteral("/bench/docs");

// Created on the first call and kept until static destruction, after main has closed the database;
// QTemporaryDir then removes the directory and its contents.
QTemporaryDir& root() {
    static QTemporaryDir dir;
    return dir;
}

QString pdfPath() { return root().path() + QStringLiteral("/report.pdf"); }

// The painter is declared after the writer, so it is destroyed first and finishes the document
// while the writer still exists. Drawing text needs the application object that main creates
// beforehand.
void makePdf() {
    QPdfWriter writer(pdfPath());
    writer.setPageSize(QPageSize(QPageSize::A4));
    QPainter painter(&writer);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(10);
    painter.setFont(font);
    for (int page = 0; page < kPdfPages; ++page) {
        // Starting the painter already opened the first page, so 200 pages take 199 calls.
        if (page > 0) writer.newPage();
        // Baselines run from 400 to 400 + 39 * 240 = 9760. At the writer's default of 1200 units
        // to the inch an A4 page is about 14000 high, so all forty lines fit.
        for (int line = 0; line < 40; ++line)
            painter.drawText(QPointF(300, 400 + line * 240),
                             QStringLiteral("Page %1 line %2: the quarterly garden club report on compost and harvest")
                                 .arg(page + 1)
                                 .arg(line + 1));
    }
}

// The search's candidate query for "compost harvest" over the one root, as
// the server builds it (root variants, non-empty text, two terms, 200 rows).
const QString kCandidates = QStringLiteral(
    "SELECT file_path, file_name, file_type, file_size, substr(content_text, 1, 81920), embedding_json, "
    "last_modified FROM document_index WHERE root_path IN (?, ?) AND content_text IS NOT NULL AND content_text <> '' "
    "AND (lower(content_text) LIKE ? ESCAPE '\\' OR lower(file_name) LIKE ? ESCAPE '\\' OR lower(content_text) LIKE "
    "? ESCAPE '\\' OR lower(file_name) LIKE ? ESCAPE '\\') LIMIT ?");
// Values for the first six placeholders, in the order the query names them: two spellings of the
// root, then each term's pattern twice, once for the content and once for the file name. The
// seventh placeholder, the limit, is bound separately as a number.
const QStringList kCandidateTexts = {kRoot,
                                     QStringLiteral("\\bench\\docs"),
                                     QStringLiteral("%compost%"),
                                     QStringLiteral("%compost%"),
                                     QStringLiteral("%harvest%"),
                                     QStringLiteral("%harvest%")};

void fillIndex() {
    static const QStringList words = {"garden",  "compost", "harvest", "tomato", "water",  "season", "soil",    "seed",
                                      "flower",  "root",    "leaf",    "spring", "summer", "autumn", "winter",  "rain",
                                      "sun",     "market",  "club",    "member", "event",  "guide",  "tool",    "bed",
                                      "orchard", "apple",   "pear",    "herb",   "basil",  "mint",   "invoice", "tax"};
    auto job = [](norbrel::DbConnection& db) {
        // A fixed seed gives the same words, and so the same rows, on every run.
        std::mt19937 random(11);
        // One transaction covers all the inserts, which spares a commit for each of the 5,000
        // rows.
        db.transaction([&] {
            for (int r = 0; r < kRows; ++r) {
                QStringList text;
                // With 32 words and 160 draws, a row holds each word about five times on average.
                // The chance that it has neither compost nor harvest is (30/32)^160, about 3 in
                // 100,000, so nearly every row is a candidate and the limit of 200 decides how
                // many come back.
                for (int w = 0; w < 160; ++w) text << words[static_cast<qsizetype>(random() % words.size())];
                const QString body = text.join(u' ');
                QStringList vector;
                for (double v : norbrel::SemanticEmbedding::buildEmbedding(body)) vector << QString::number(v);
                // The path also serves as the row's id, so it must be unique; r = 7 gives
                // /bench/docs/notes/7.md. No such file is created here, only its row.
                const QString path = kRoot + QStringLiteral("/notes/%1.md").arg(r);
                db.execute(QStringLiteral("INSERT INTO document_index (id, root_path, file_path, file_name, file_type, "
                                          "content_text, embedding_json, file_size, last_modified, indexed_at) VALUES "
                                          "(?, ?, ?, ?, 'md', ?, ?, ?, '2026-01-01T10:00:00.000', "
                                          "'2026-01-01T10:00:00.000')"),
                           {path, kRoot, path, QStringLiteral("%1.md").arg(r), body, u'[' + vector.join(u',') + u']',
                            static_cast<long long>(body.size())});
            }
        });
    };
    // Blocks until the job ends, so the rows are in place before any benchmark starts.
    QCoro::waitFor(norbrel::DuckDbService::instance().withConnection(std::move(job)));
}

void BM_ReadPdfBytes(benchmark::State& state) {
    qint64 size = 0;
    for (auto _ : state) {
        const QByteArray bytes = norbrel::DocumentMcpServer::_readRegularFile(pdfPath());
        size = bytes.size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = double(size);
}
BENCHMARK(BM_ReadPdfBytes)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PdfText(benchmark::State& state) {
    norbrel::DocumentMcpServer server;
    qsizetype chars = 0;
    for (auto _ : state) {
        const std::optional<QString> text = QCoro::waitFor(server._extractText(pdfPath(), QStringLiteral("pdf")));
        // A failed extraction shows up as zero chars in the report.
        chars = text ? text->size() : 0;
        benchmark::DoNotOptimize(text);
    }
    state.counters["pages"] = kPdfPages;
    state.counters["chars"] = double(chars);
}
// Wall time is measured because the CPU time of the waiting thread would leave out work done on a
// worker.
BENCHMARK(BM_PdfText)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RawCandidateQuery(benchmark::State& state) {
    QCoro::waitFor(norbrel::DuckDbService::instance().close()); // the file is ours alone
    const QString file = *norbrel::DuckDbService::instance().duckDbPath();
    duckdb_database db;
    duckdb_connection con;
    if (duckdb_open(file.toUtf8().constData(), &db) != DuckDBSuccess) {
        state.SkipWithError("open failed");
        return;
    }
    duckdb_connect(db, &con);
    duckdb_prepared_statement statement;
    if (duckdb_prepare(con, kCandidates.toUtf8().constData(), &statement) != DuckDBSuccess) {
        state.SkipWithError(duckdb_prepare_error(statement));
        return;
    }
    // Parameters count from 1, so the six texts fill 1 to 6 and the limit becomes parameter 7.
    for (idx_t i = 0; i < static_cast<idx_t>(kCandidateTexts.size()); ++i)
        duckdb_bind_varchar(statement, i + 1, kCandidateTexts[static_cast<qsizetype>(i)].toUtf8().constData());
    duckdb_bind_int64(statement, kCandidateTexts.size() + 1, 200);
    size_t rows = 0;
    for (auto _ : state) {
        duckdb_result res;
        duckdb_execute_prepared(statement, &res);
        std::vector<std::string> out;
        // The fetch returns null once the result is used up, which ends the loop.
        while (duckdb_data_chunk chunk = duckdb_fetch_chunk(res)) {
            const idx_t n = duckdb_data_chunk_get_size(chunk);
            // Column 3 is skipped because file_size is a number and cannot be read as a string.
            // The other six are filled in every row fillIndex writes, so no null check is made.
            for (const idx_t column : {idx_t(0), idx_t(1), idx_t(2), idx_t(4), idx_t(5), idx_t(6)}) {
                auto* data =
                    static_cast<duckdb_string_t*>(duckdb_vector_get_data(duckdb_data_chunk_get_vector(chunk, column)));
                // Strings are copied out before the chunk is destroyed, since their bytes may lie
                // inside it. The address of the element is passed because a short string is stored
                // in the struct itself.
                for (idx_t i = 0; i < n; ++i)
                    out.emplace_back(duckdb_string_t_data(&data[i]), duckdb_string_t_length(data[i]));
            }
            duckdb_destroy_data_chunk(&chunk);
        }
        duckdb_destroy_result(&res);
        // Six strings were kept per row, so 1,200 strings mean 200 rows.
        rows = out.size() / 6;
        benchmark::DoNotOptimize(out);
    }
    state.counters["rows"] = double(rows);
    duckdb_destroy_prepare(&statement);
    duckdb_disconnect(&con);
    duckdb_close(&db);
}
// A fixed count lets the library run the function without trial calls to find one, each of which
// would close the service and open the file again.
BENCHMARK(BM_RawCandidateQuery)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ServiceCandidateQuery(benchmark::State& state) {
    auto& db = norbrel::DuckDbService::instance();
    QCoro::waitFor(db.init());
    norbrel::DbParams params;
    // Same values in the same order as the raw run, with the limit last.
    for (const QString& v : kCandidateTexts) params.emplace_back(v);
    params.emplace_back(200);
    size_t rows = 0;
    for (auto _ : state) {
        auto result = QCoro::waitFor(db.query(kCandidates, params));
        rows = result.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_ServiceCandidateQuery)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SearchDocuments(benchmark::State& state) {
    QCoro::waitFor(norbrel::DuckDbService::instance().init());
    norbrel::DocumentMcpServer server;
    // The root given here equals the root_path stored by fillIndex; with another root the stored
    // rows would not belong to the search.
    QCoro::waitFor(
        server.initialize(mcp_core::Json{{"rootPath", kRoot.toStdString()}, {"indexingStrategy", "manual"}}));
    size_t hits = 0;
    for (auto _ : state) {
        const auto result = QCoro::waitFor(server.executeTool(
            QStringLiteral("search_documents"), mcp_core::Json{{"query", "compost harvest"}, {"limit", 20}}));
        hits = result["results"].size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["hits"] = double(hits);
}
BENCHMARK(BM_SearchDocuments)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Must be set before the application object, which picks its platform plugin when constructed.
    // A value already in the environment is kept.
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    ::setenv("HOME", root().path().toUtf8().constData(), 1);
    ::setenv("XDG_DATA_HOME", (root().path() + "/data").toUtf8().constData(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/norbrel-bench-bus", 1);
    makePdf();
    QCoro::waitFor(norbrel::DuckDbService::instance().init());
    // Writes through the service, so it has to follow init.
    fillIndex();
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows; anything left stops the program before a
    // benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QCoro::waitFor(norbrel::DuckDbService::instance().close());
    return 0;
}
