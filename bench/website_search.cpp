// search_indexed_websites over 10,000 stored pages (ten seeds of 1,000 pages,
// about 1 KB of text each, their vectors written as the crawler writes them:
// the JSON list and the packed values): every row read and scored in one pass
// on the database worker, next to the raw DuckDB C API select of the same rows
// and columns and the service's bare query of them, so the ratios can be read
// off one run. The search's hits are also held to the plain ranking of every
// row read with its JSON list (same_as_plain 1: identical hits, scores and
// order).
#include "norbrel/database/duck_db_service.h"
#include "norbrel/database/worker.h"
#include "norbrel/mcp/servers/index_server_support.h"
#include "norbrel/mcp/servers/website_search_mcp_server.h"
#include "tests/support/plain_website_ranking.h"

#include <benchmark/benchmark.h>
#include <duckdb.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdlib>
#include <random>
#include <utility>

namespace {

// Both SELECT texts hold one question mark per seed, so a change here needs the same change in
// each of them.
constexpr int kSeeds = 10;
constexpr int kPagesPerSeed = 1000;

QTemporaryDir& root() {
    static QTemporaryDir dir;
    return dir;
}

QString seedKey(int s) { return QStringLiteral("https://site%1.example").arg(s); }

QStringList seedKeys() {
    QStringList keys;
    for (int s = 0; s < kSeeds; ++s) keys << seedKey(s);
    return keys;
}

// The rows and columns the search reads ...
const QString kSelect = QStringLiteral(
    "SELECT rowid, url, domain, title, content_text, embedding_packed, indexed_at FROM website_index WHERE seed_url "
    "IN (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) AND content_text IS NOT NULL AND content_text <> ''");
// Has to equal the number of columns in kSelect: the raw read uses it to walk each chunk and to
// turn the count of values into rows.
constexpr idx_t kSelectColumns = 7;
// ... and the same rows as the plain ranking reads them, with their JSON lists.
const QString kPlainSelect = QStringLiteral(
    "SELECT url, domain, title, content_text, embedding_json, indexed_at FROM website_index WHERE seed_url IN (?, ?, "
    "?, ?, ?, ?, ?, ?, ?, ?) AND content_text IS NOT NULL AND content_text <> ''");

void fillIndex() {
    // The 30 words average about five letters, so 160 of them with the spaces between come to
    // about 970 characters a page.
    static const QStringList words = {"garden",  "compost", "harvest", "tomato", "water",  "season", "soil",   "seed",
                                      "flower",  "root",    "leaf",    "spring", "summer", "autumn", "winter", "rain",
                                      "sun",     "market",  "club",    "member", "event",  "guide",  "tool",   "bed",
                                      "orchard", "apple",   "pear",    "herb",   "basil",  "mint"};
    auto job = [](norbrel::DbConnection& db) {
        // mt19937 gives the same sequence for the same seed, so each run stores the same pages.
        std::mt19937 random(7);
        // One transaction around all 10,000 rows spares a commit per insert.
        db.transaction([&] {
            for (int s = 0; s < kSeeds; ++s) {
                for (int p = 0; p < kPagesPerSeed; ++p) {
                    QStringList text;
                    for (int w = 0; w < 160; ++w) text << words[static_cast<qsizetype>(random() % words.size())];
                    const QString body = text.join(u' ');
                    const QString url = seedKey(s) + QStringLiteral("/page/%1").arg(p);
                    // Both forms come from one call on the same text, so the JSON list and the
                    // packed values belong to one vector. The comparison of the search with the
                    // plain ranking rests on that.
                    auto vector = norbrel::index_support::storedEmbedding(body);
                    // Status and date are literals, so the eight values fill the question marks in
                    // order and the packed vector, the eighth, goes to the last column. The url
                    // doubles as the id, being distinct for each seed and page.
                    db.execute(QStringLiteral("INSERT INTO website_index (id, seed_url, url, domain, title, "
                                              "content_text, embedding_json, http_status, indexed_at, "
                                              "embedding_packed) VALUES (?, ?, ?, ?, ?, ?, ?, 200, "
                                              "'2026-01-01T10:00:00.000', ?)"),
                               {url, seedKey(s), url, QStringLiteral("site%1.example").arg(s),
                                QStringLiteral("Page %1").arg(p), body, std::move(vector.json),
                                norbrel::DbValue::blob(std::move(vector.packed))});
                }
            }
        });
    };
    QCoro::waitFor(norbrel::DuckDbService::instance().withConnection(std::move(job)));
}

void BM_RawDuckDbSelect(benchmark::State& state, const QString& select, idx_t columns) {
    // This leaves the service closed, which is why the benchmarks that query through it call
    // init() first.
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
    duckdb_prepare(con, select.toUtf8().constData(), &statement);
    // Parameter numbers start at 1 in DuckDB's C API, hence i + 1 for seed i.
    for (idx_t i = 0; i < kSeeds; ++i)
        duckdb_bind_varchar(statement, i + 1, seedKey(static_cast<int>(i)).toUtf8().constData());
    size_t rows = 0;
    for (auto _ : state) {
        duckdb_result res;
        duckdb_execute_prepared(statement, &res);
        std::vector<std::string> out;
        std::vector<int64_t> numbers;
        // A null chunk ends the result. Each chunk belongs to the caller and its strings may point
        // into its memory, so they are copied out before it is destroyed.
        while (duckdb_data_chunk chunk = duckdb_fetch_chunk(res)) {
            const idx_t n = duckdb_data_chunk_get_size(chunk);
            for (idx_t column = 0; column < columns; ++column) {
                duckdb_vector vector = duckdb_data_chunk_get_vector(chunk, column);
                // In kSelect this catches rowid. Everything else is read as duckdb_string_t, the
                // layout of VARCHAR and BLOB, so a column of a different type would need a branch
                // of its own.
                if (duckdb_column_type(&res, column) == DUCKDB_TYPE_BIGINT) {
                    auto* data = static_cast<int64_t*>(duckdb_vector_get_data(vector));
                    numbers.insert(numbers.end(), data, data + n);
                    continue;
                }
                // Strings of up to 12 bytes sit inside the duckdb_string_t itself, so the data
                // pointer is taken from the array element and not from a copy of it.
                auto* data = static_cast<duckdb_string_t*>(duckdb_vector_get_data(vector));
                uint64_t* validity = duckdb_vector_get_validity(vector);
                for (idx_t i = 0; i < n; ++i) {
                    // The mask may be null when the column holds no NULL; the check then reports
                    // every row as valid. A NULL still adds an empty string, because the row count
                    // below divides the number of values by the columns.
                    if (duckdb_validity_row_is_valid(validity, i))
                        out.emplace_back(duckdb_string_t_data(&data[i]), duckdb_string_t_length(data[i]));
                    else out.emplace_back();
                }
            }
            duckdb_destroy_data_chunk(&chunk);
        }
        duckdb_destroy_result(&res);
        // For kSelect, 10,000 rows give 10,000 numbers and 60,000 strings; 70,000 / 7 is 10,000
        // again.
        rows = (out.size() + numbers.size()) / columns;
        benchmark::DoNotOptimize(out);
        benchmark::DoNotOptimize(numbers);
    }
    state.counters["rows"] = double(rows);
    duckdb_destroy_prepare(&statement);
    duckdb_disconnect(&con);
    // Closing releases the file, so that the service can open it again in a later benchmark.
    duckdb_close(&db);
}
// The columns the search reads, and the JSON lists of the same rows instead.
BENCHMARK_CAPTURE(BM_RawDuckDbSelect, search_columns, kSelect, kSelectColumns)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RawDuckDbSelect, json_lists, kPlainSelect, 6)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_ServiceSelect(benchmark::State& state) {
    auto& db = norbrel::DuckDbService::instance();
    QCoro::waitFor(db.init());
    norbrel::DbParams params;
    for (const QString& key : seedKeys()) params.emplace_back(key);
    size_t rows = 0;
    for (auto _ : state) {
        auto result = QCoro::waitFor(db.query(kSelect, params));
        rows = result.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["rows"] = double(rows);
}
// The query runs on the database worker, so the calling thread's CPU time would leave much of it
// out; wall time covers the wait as well.
BENCHMARK(BM_ServiceSelect)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SearchIndexedWebsites(benchmark::State& state) {
    QCoro::waitFor(norbrel::DuckDbService::instance().init());
    norbrel::WebsiteSearchMcpServer server;
    QCoro::waitFor(server.initialize(
        mcp_core::Json{{"websiteUrls", seedKeys().join(u',').toStdString()}, {"indexingStrategy", "none"}}));
    mcp_core::Json last;
    for (auto _ : state) {
        const auto result = QCoro::waitFor(server.executeTool(
            QStringLiteral("search_indexed_websites"), mcp_core::Json{{"query", "compost harvest"}, {"limit", 20}}));
        last = result["results"];
        benchmark::DoNotOptimize(result);
    }
    state.counters["hits"] = double(last.size());
    // Outside the timing: the plain ranking of the same rows, for this search,
    // one of another mode and one that falls back to similarity alone.
    norbrel::DbParams params;
    for (const QString& key : seedKeys()) params.emplace_back(key);
    const auto rows = QCoro::waitFor(norbrel::DuckDbService::instance().query(kPlainSelect, params));
    // Compares whole JSON values, so two swapped hits or a score that differs slightly already
    // make this false.
    bool same = last == test_support::plainWebsiteRanking(rows, QStringLiteral("compost harvest"),
                                                          QStringLiteral("hybrid"), 20);
    for (const auto& [query, mode] : {std::pair("orchard apple", "keyword"), std::pair("AND", "hybrid")}) {
        const auto result =
            QCoro::waitFor(server.executeTool(QStringLiteral("search_indexed_websites"),
                                              mcp_core::Json{{"query", query}, {"searchMode", mode}, {"limit", 200}}));
        // Once false, `same` stays false. The query is taken from the reply, so the plain ranking
        // works on the text that the search reports.
        same = same && result["results"] == test_support::plainWebsiteRanking(
                                                rows, QString::fromStdString(result["query"].get<std::string>()),
                                                QString::fromUtf8(mode), 200);
    }
    state.counters["same_as_plain"] = same ? 1 : 0;
}
BENCHMARK(BM_SearchIndexedWebsites)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // The application object has to exist before the first waitFor, whose event loop depends on
    // it.
    QCoreApplication app(argc, argv);
    ::setenv("HOME", root().path().toUtf8().constData(), 1);
    ::setenv("XDG_DATA_HOME", (root().path() + "/data").toUtf8().constData(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/norbrel-bench-bus", 1);
    // The variables are set before this first open, so that the database is created under the
    // temporary folder.
    QCoro::waitFor(norbrel::DuckDbService::instance().init());
    fillIndex();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Closes the database while the application object still exists and before the static folder
    // is destroyed after main, which deletes the files.
    QCoro::waitFor(norbrel::DuckDbService::instance().close());
    return 0;
}
