// A 20 MB CSV turned into a workbook by the spreadsheet server's
// convert_to_excel (parse, cell kinds, shared strings, XML, deflate, base64),
// next to libzip deflating the same bytes into an archive of one entry, the
// floor any workbook writer stands on.
#include "norbrel/mcp/servers/excel_mcp_server.h"

#include "bench/bench_support.h"

#include <QCoroTask>

#include <zip.h>

#include <string>

namespace {

constexpr size_t kCsvBytes = 20u * 1024 * 1024;

// Built once, on the first call, and returned by reference, so both benchmarks read the same
// bytes. Both call it before their loop, which keeps the building out of the timings.
const std::string& csv() {
    static const std::string text = [] {
        std::string out = "id,name,amount,date,note\n";
        // The loop stops at the first row that reaches the limit, so the text overshoots by less
        // than one row; the extra 128 bytes hold that row without a reallocation.
        out.reserve(kCsvBytes + 128);
        for (int i = 0; out.size() < kCsvBytes; ++i) {
            // Ids are all different while names repeat every 5000 rows: row 5001 has customer 1
            // again, with the amount 116.1. The quoted note contains a comma, so the parser has to
            // respect quotes.
            out += std::to_string(i) + ",Customer " + std::to_string(i % 5000) + "," + std::to_string(i % 977) + "." +
                   std::to_string(i % 100) + ",2026-01-" + std::to_string(1 + i % 28) + ",\"late, but paid\"\n";
        }
        return out;
    }();
    return text;
}

void BM_ConvertToExcel(benchmark::State& state) {
    norbrel::ExcelMcpServer server;
    const mcp_core::Json arguments = {{"data", csv()}, {"fileName", "bench"}};
    QByteArray workbook;
    for (auto _ : state) {
        auto converting = server.executeTool(QStringLiteral("convert_to_excel"), arguments);
        const mcp_core::Json result = QCoro::waitFor(converting);
        if (!result.value("success", false)) {
            state.SkipWithError(result.dump().c_str());
            return;
        }
        // Kept past the loop: the last workbook is measured below, outside the timing.
        workbook = QByteArray::fromStdString(result["data"].get<std::string>());
        benchmark::DoNotOptimize(result);
    }
    // The rate counts CSV bytes, as in the libzip benchmark, so the two compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * csv().size()));
    // What was deflated: the package's XML is several times the size of the CSV.
    workbook = QByteArray::fromBase64(workbook);
    zip_error_t error;
    zip_error_init(&error);
    // The zero leaves the memory with its owner: libzip reads workbook in place, so it must
    // outlive the archive.
    zip_source_t* source = zip_source_buffer_create(workbook.constData(), workbook.size(), 0, &error);
    if (zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr) {
        zip_uint64_t xmlBytes = 0;
        for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
            zip_stat_t stat;
            if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) == 0) xmlBytes += stat.size;
        }
        zip_discard(archive);
        state.counters["xml_MB"] = static_cast<double>(xmlBytes) / (1024.0 * 1024.0);
        state.counters["xlsx_MB"] = static_cast<double>(workbook.size()) / (1024.0 * 1024.0);
    } else if (source) {
        // A successful open takes the source over and zip_discard frees it; after a failed open it
        // is still the caller's to free.
        zip_source_free(source);
    }
    zip_error_fini(&error);
}
BENCHMARK(BM_ConvertToExcel)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LibzipDeflateSameBytes(benchmark::State& state) {
    const std::string& bytes = csv();
    for (auto _ : state) {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
        zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
        // zip_close drops the archive's hold on the buffer; this extra reference keeps it alive
        // for the size query and the free below.
        zip_source_keep(buffer);
        zip_source_t* entry = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        const zip_int64_t index = zip_file_add(archive, "data.csv", entry, 0);
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
        // The compression happens here: adding the file only registers its source.
        zip_close(archive);
        zip_stat_t stat;
        zip_stat_init(&stat);
        zip_source_stat(buffer, &stat);
        benchmark::DoNotOptimize(stat.size);
        zip_source_free(buffer);
        zip_error_fini(&error);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_LibzipDeflateSameBytes)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) { return bench_support::runBenchmarks(argc, argv); }
