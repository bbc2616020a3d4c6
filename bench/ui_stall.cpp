// How long the event loop of the calling thread (the UI thread) goes without
// turning while each long piece of work runs: a 20 MB CSV made a workbook, a
// 10 MB page fetched and converted to Markdown, a 60 MB skill package read,
// 200 MB uploaded over SFTP, a 32 MiB local read, a folder of 10,000 entries
// listed, a 200 MB model download, a stdio server that ignores SIGTERM ended,
// and a 20 MB pasted file read. Each figure, "longest_stall_ms", stands
// beside "idle_stall_ms", the longest gap of the same meter over an idle loop
// measured just before in the same run; "x_idle" is their ratio (the goal is
// under 3).
#include "mcp_core/mcp/child_process.h"
#include "mcp_ui_core/services/embedded_llm/model_download.h"
#include "mcp_ui_core/utils/file_checks.h"
#include "norbrel/config/app_preferences_service.h"
#include "norbrel/mcp/servers/excel_mcp_server.h"
#include "norbrel/mcp/servers/fetch_mcp_server.h"
#include "norbrel/mcp/servers/local_shell_mcp_server.h"
#include "norbrel/platform/ssh_connection.h"
#include "norbrel/services/scripts/stdio_mcp_client.h"
#include "norbrel/services/storage/workflow_export_service.h"
#include "tests/support/sshd_fixture.h"
#include "tests/support/ui_stall_meter.h"

#include "bench/bench_support.h"

#include <QCoroTask>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <zip.h>

#include <functional>
#include <string>

namespace {

using mcp_core::Json;

// The run's own home, so no setting of the user's is read or written.
QTemporaryDir& home() {
    // The initialiser runs on the first call alone, so the environment changes at that moment and
    // not at program start. Code that reads these variables has to run after a first home() or
    // homeFile().
    static QTemporaryDir dir = [] {
        QTemporaryDir d;
        qputenv("HOME", d.path().toUtf8());
        // HOME alone would not be enough: XDG variables already set in the environment take
        // precedence over paths derived from HOME.
        qputenv("XDG_CONFIG_HOME", (d.path() + QStringLiteral("/config")).toUtf8());
        qputenv("XDG_DATA_HOME", (d.path() + QStringLiteral("/data")).toUtf8());
        return d;
    }();
    return dir;
}

QString homeFile(const QString& name) { return home().filePath(name); }

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
}

// Bytes of little redundancy, printable, so every reader takes them as text.
QByteArray noise(qint64 size, quint32 seed) {
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) {
        // The multiplication wraps at 32 bits, which is defined for unsigned values, so one seed
        // gives the same bytes in every run.
        seed = seed * 1664525u + 1013904223u;
        // Takes the top eight bits, as the low bits of such a generator repeat after short cycles.
        // The result lies between '!' (33) and 'z' (122), so no space, line break or control
        // character occurs. Seed 7 becomes 1025555898, its top byte is 61, and 33 + 61 gives '^'
        // as the first byte.
        data[i] = static_cast<char>('!' + (seed >> 24) % 90);
    }
    return data;
}

double idleStallMs() {
    test_support::UiStallMeter meter;
    meter.start();
    QEventLoop loop;
    // The timer can fire only once the loop runs, so it may be armed before exec(). This function
    // gives the loop no other work, which makes the longest gap a floor to compare with.
    QTimer::singleShot(300, &loop, &QEventLoop::quit);
    loop.exec();
    meter.stop();
    return meter.longestStallMs();
}

// Runs `work` once per iteration with the meter on, after an idle measurement.
void measure(benchmark::State& state, const std::function<QCoro::Task<void>()>& work) {
    double idle = 0;
    double longest = 0;
    for (auto _ : state) {
        // The idle run takes about 300 ms a round and is kept out of the reported time. Both
        // figures keep their worst round, so the ratio sets the longest stall against the longest
        // idle gap.
        state.PauseTiming();
        idle = std::max(idle, idleStallMs());
        state.ResumeTiming();
        test_support::UiStallMeter meter;
        meter.start();
        // waitFor turns an event loop on this thread until the task ends; work that holds the
        // thread shows up as a long gap between turns. The lambda behind `work` outlives the task,
        // so its captures stay valid across every suspension.
        QCoro::waitFor(work());
        meter.stop();
        longest = std::max(longest, meter.longestStallMs());
    }
    state.counters["longest_stall_ms"] = longest;
    state.counters["idle_stall_ms"] = idle;
    // A stall of 6 ms over an idle gap of 2 ms gives 3. An idle figure of 0 gives 0 instead of a
    // division by zero, so 0 can also mean that there is no ratio.
    state.counters["x_idle"] = idle > 0 ? longest / idle : 0;
}

QCoro::Task<void> expectSuccess(QCoro::Task<Json> task, benchmark::State& state) {
    const Json result = co_await std::move(task);
    // A reply without a "success" field counts as a success: {"rows": 3} passes, while {"success":
    // false} and {"error": "x"} mark the benchmark as failed.
    if (result.contains("error") || result.value("success", true) == false)
        state.SkipWithError(result.dump().substr(0, 300).c_str());
}

void BM_Spreadsheet_20MBCsv(benchmark::State& state) {
    std::string csv = "id,name,amount,date,note\n";
    // The size is tested before each row, so the text ends at most one row past 20 MiB. Row 5000
    // reads 5000,Customer 0,115.5,2026-01-17,"late, but paid"; its last field holds a comma inside
    // quotes, which must not split it.
    for (int i = 0; csv.size() < 20u * 1024 * 1024; ++i)
        csv += std::to_string(i) + ",Customer " + std::to_string(i % 5000) + "," + std::to_string(i % 977) +
               ".5,2026-01-" + std::to_string(1 + i % 28) + ",\"late, but paid\"\n";
    norbrel::ExcelMcpServer server;
    measure(state, [&]() -> QCoro::Task<void> {
        auto converting = server.executeTool(QStringLiteral("convert_to_excel"), Json{{"data", csv}});
        auto checking = expectSuccess(std::move(converting), state);
        co_await checking;
    });
}
// Without a fixed count the library would call the function several times with growing counts to
// find one, and each call would build the input again.
BENCHMARK(BM_Spreadsheet_20MBCsv)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_Fetch_10MBPage(benchmark::State& state) {
    // Has to come before the preference is set, so that the setting is written under the temporary
    // home.
    home();
    QCoro::waitFor(norbrel::AppPreferencesService::instance().setAllowPrivateNetworkFetch(true));
    const QByteArray section =
        "<h2>Release notes <b>4.2</b></h2>\n<p>This release brings <a href=\"/docs/streams\">streamed answers</a>, "
        "<em>faster</em> start-up.</p>\n<ul><li>Fixed a crash.</li></ul>\n<pre><code>norbrel --profile</code></pre>\n"
        "<script>window.analytics = {id: 42};</script><!-- pixel -->\n<div>Caf&eacute; &amp; done<br/>next</div>\n";
    QByteArray page = "<!DOCTYPE html><html><head><title>Notes</title></head><body>";
    while (page.size() + section.size() + 14 <= 10 * 1024 * 1024) page += section;
    // The loop left room for these 14 bytes, so the finished page is at most 10 * 1024 * 1024
    // bytes long.
    page += "</body></html>";
    bench_support::StreamServer web(page);
    norbrel::FetchMcpServer server;
    const std::string url = "http://127.0.0.1:" + std::to_string(web.port()) + "/page";
    measure(state, [&]() -> QCoro::Task<void> {
        auto fetching = server.executeTool(QStringLiteral("fetch"), Json{{"url", url}});
        auto checking = expectSuccess(std::move(fetching), state);
        co_await checking;
    });
}
BENCHMARK(BM_Fetch_10MBPage)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_SkillPackage_60MB(benchmark::State& state) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    // zip_close() gives up the archive's reference to the source. This extra one keeps the buffer
    // alive, so that the written package can be read from it afterwards.
    zip_source_keep(buffer);
    // libzip gets pointers into these arrays, not copies, and reads them in zip_close(). The
    // vector must therefore stay alive and unchanged until then.
    std::vector<QByteArray> files = {"---\nname: Bulk\n---\nDo the work.\n"};
    for (int i = 0; i < 6; ++i) files.push_back(noise(10 * 1024 * 1024, 7u + static_cast<quint32>(i)));
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string name = i == 0 ? "bulk/SKILL.md" : "bulk/assets/data" + std::to_string(i) + ".txt";
        zip_file_add(archive, name.c_str(),
                     zip_source_buffer(archive, files[i].constData(), static_cast<zip_uint64_t>(files[i].size()), 0),
                     0);
    }
    zip_close(archive);
    zip_source_open(buffer);
    QByteArray zip;
    char chunk[65536];
    // Zero marks the end and a negative value an error; the loop stops on both.
    zip_int64_t n;
    while ((n = zip_source_read(buffer, chunk, sizeof chunk)) > 0) zip.append(chunk, static_cast<qsizetype>(n));
    zip_source_close(buffer);
    zip_source_free(buffer);
    zip_error_fini(&error);
    measure(state, [&]() -> QCoro::Task<void> {
        auto parsing = norbrel::WorkflowExportService::parseWorkflowFile(zip, QStringLiteral("bulk.zip"));
        const norbrel::SkillContent skill = co_await parsing;
        if (skill.task.name() != QStringLiteral("Bulk")) state.SkipWithError("the package was not read");
    });
}
BENCHMARK(BM_SkillPackage_60MB)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_Sftp_Upload200MB(benchmark::State& state) {
    test_support::SshdFixture sshd;
    if (!sshd.start()) {
        state.SkipWithError(qPrintable(sshd.error()));
        return;
    }
    home();
    const QString local = sshd.dir() + QStringLiteral("/local.bin");
    writeFile(local, noise(200LL * 1024 * 1024, 3));
    // Declared outside the try block because the measured rounds share it: the connection is
    // opened once, and that stays out of the figures.
    std::shared_ptr<norbrel::SshConnection> connection;
    try {
        connection = QCoro::waitFor(norbrel::SshConnection::open(
            {sshd.host(), sshd.port(), sshd.user(), {}, sshd.privateKey(test_support::SshdFixture::KeyType::ed25519)}));
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    measure(state, [&]() -> QCoro::Task<void> {
        auto writing = connection->writeFileFrom(sshd.dir() + QStringLiteral("/remote.bin"), local);
        co_await writing;
    });
}
BENCHMARK(BM_Sftp_Upload200MB)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_LocalShell_Read32MiB(benchmark::State& state) {
    writeFile(homeFile(QStringLiteral("big.txt")), noise(norbrel::LocalShellMcpServer::readCapBytes, 5));
    norbrel::LocalShellMcpServer server;
    measure(state, [&]() -> QCoro::Task<void> {
        auto reading =
            server.executeTool(QStringLiteral("read_local_file"),
                               Json{{"path", homeFile(QStringLiteral("big.txt")).toStdString()}, {"maxBytes", 0}});
        auto checking = expectSuccess(std::move(reading), state);
        co_await checking;
    });
}
BENCHMARK(BM_LocalShell_Read32MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LocalShell_List10000(benchmark::State& state) {
    const QString folder = homeFile(QStringLiteral("many"));
    QDir().mkpath(folder);
    // Each QFile is a temporary that closes at the end of its statement, so creating f0 to f9999
    // holds no more than one of them open at a time.
    for (int i = 0; i < 10000; ++i) QFile(folder + QStringLiteral("/f%1").arg(i)).open(QIODevice::WriteOnly);
    norbrel::LocalShellMcpServer server;
    measure(state, [&]() -> QCoro::Task<void> {
        auto listing = server.executeTool(QStringLiteral("list_local_directory"), Json{{"path", folder.toStdString()}});
        auto checking = expectSuccess(std::move(listing), state);
        co_await checking;
    });
}
BENCHMARK(BM_LocalShell_List10000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ModelDownload_200MB(benchmark::State& state) {
    bench_support::StreamServer hub(noise(200LL * 1024 * 1024, 11));
    const QString folder = homeFile(QStringLiteral("models"));
    QDir().mkpath(folder);
    // The first round's file stays: the second replaces it, as a model downloaded
    // again does, and freeing the old file's blocks is part of that download.
    measure(state, [&]() -> QCoro::Task<void> {
        mcp_ui_core::ModelDownload download;
        download.url = QStringLiteral("http://127.0.0.1:%1/owner/repo/resolve/main/model.gguf").arg(hub.port());
        download.filename = QStringLiteral("model.gguf");
        download.partPath = folder + QStringLiteral("/model.gguf.part");
        download.finalPath = folder + QStringLiteral("/model.gguf");
        auto downloading = mcp_ui_core::runModelDownload(download);
        co_await downloading;
    });
}
BENCHMARK(BM_ModelDownload_200MB)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_StdioClient_EndIgnoringSigterm(benchmark::State& state) {
    // Disposing ends the process, so each round starts a new one, and the start is measured along
    // with the end.
    measure(state, [&]() -> QCoro::Task<void> {
        auto process = std::make_unique<QProcess>();
        mcp_core::useOwnProcessGroup(*process);
        process->setProgram(QStringLiteral("bash"));
        // An ignored signal stays ignored in child processes, so neither bash nor its sleep reacts
        // to SIGTERM, and the loop has no end of its own. It takes another signal, such as
        // SIGKILL, to stop them.
        process->setArguments({QStringLiteral("-c"), QStringLiteral("trap '' TERM; while :; do sleep 0.05; done")});
        auto starting = mcp_core::startProcess(*process);
        co_await starting;
        // The client takes over the running process, and `process` is null from here on.
        auto client = norbrel::StdioMcpClient::create(std::move(process));
        auto disposing = client->dispose();
        co_await disposing;
    });
}
BENCHMARK(BM_StdioClient_EndIgnoringSigterm)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_PastedFile_20MB(benchmark::State& state) {
    const QString path = homeFile(QStringLiteral("pasted.txt"));
    // The file has exactly the limit's size, so the read is tried at the boundary: a check that
    // refused a size equal to the limit would end in the error below.
    writeFile(path, noise(mcp_ui_core::kAttachmentFileLimit, 13));
    measure(state, [&]() -> QCoro::Task<void> {
        auto reading = mcp_ui_core::readLocalFileCapped(path);
        const mcp_ui_core::CappedFileRead read = co_await reading;
        if (!read.bytes) state.SkipWithError("the file was not read");
    });
}
BENCHMARK(BM_PastedFile_20MB)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) { return bench_support::runBenchmarks(argc, argv); }
