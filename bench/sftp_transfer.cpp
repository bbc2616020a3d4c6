// Uploading and downloading 64 MB over SFTP to a loopback sshd with the
// application's SSH client, next to OpenSSH's own sftp client (`sftp -b`)
// moving the same file, so the client's throughput can be read off against
// the raw tool's. The peak resident memory of each side is a counter
// (this process's high-water mark, reset before each run; the sftp child's
// maximum resident size), next to the size of the payload.
#include "mcp_core/utils/error_text.h"
#include "norbrel/platform/ssh_connection.h"
#include "tests/support/sshd_fixture.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>
#include <algorithm>

namespace {

// Four benchmarks move one 64 MB file through a local server and share a single Setup, built at
// the first setup() call, outside the timed loops. The client pair reuses the one open connection,
// while the sftp pair starts a process per iteration through runSftp and gathers its memory peak
// in childPeak. A failed Setup leaves a text in error, and each benchmark then skips itself with
// it. BM_OpensshSftpGet64MB creates no remote file, so it needs an earlier benchmark to have left
// one.
constexpr qint64 kBytes = 64LL * 1024 * 1024;

struct Setup {
    QTemporaryDir dataHome; // the known-hosts file of this run only
    test_support::SshdFixture sshd;
    // Declared after sshd and so destroyed before it; stays null when the server did not start or
    // opening threw.
    std::shared_ptr<norbrel::SshConnection> connection;
    QString keyFile;
    QString localFile;
    QString remoteFile;
    QString error;

    Setup() {
        // Has to come before the connection is opened, or the client would look in the user's own
        // data folder.
        qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
        if (!sshd.start()) {
            error = sshd.error();
            return;
        }
        keyFile = sshd.dir() + QStringLiteral("/id_ed25519");
        localFile = sshd.dir() + QStringLiteral("/local.bin");
        remoteFile = sshd.dir() + QStringLiteral("/remote.bin");
        QByteArray payload(kBytes, '\0');
        // Keeps bits 13 to 20 of the product, so i = 1 gives 2654435761 >> 13 = 324027, whose low
        // byte is 187. The product is 64 bits wide and cannot overflow for these indexes.
        for (qint64 i = 0; i < kBytes; ++i) payload[i] = static_cast<char>((i * 2654435761u) >> 13);
        QFile file(localFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(payload) != kBytes) error = file.errorString();
        file.close();
        try {
            connection = QCoro::waitFor(
                norbrel::SshConnection::open({sshd.host(),
                                              sshd.port(),
                                              sshd.user(),
                                              {},
                                              sshd.privateKey(test_support::SshdFixture::KeyType::ed25519)}));
        } catch (const std::exception& e) {
            // Kept as text, because an exception leaving the constructor would make the next
            // setup() call build everything again.
            error = mcp_core::messageOf(e);
        }
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

// Linux lowers VmHWM to the current resident size on this write, so memory still held stays in the
// next peak.
void resetPeakMemory() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

// The kernel reports kB: "VmHWM: 204800 kB" gives 200. A process that has gone gives 0, which
// cannot lower a maximum.
double peakMemoryMbOf(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

double peakMemoryMb() { return peakMemoryMbOf(QCoreApplication::applicationPid()); }

QByteArray readLocal(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void BM_ClientUpload64MB(benchmark::State& state) {
    Setup& s = setup();
    if (!s.error.isEmpty()) return state.SkipWithError(s.error.toStdString().c_str());
    // Read before the reset and the loop, so the disk read is not timed.
    const QByteArray payload = readLocal(s.localFile);
    resetPeakMemory();
    for (auto _ : state) QCoro::waitFor(s.connection->writeFile(s.remoteFile, payload));
    state.counters["peak_rss_mb"] = peakMemoryMb();
    state.counters["payload_mb"] = double(kBytes) / (1024 * 1024);
    state.SetBytesProcessed(state.iterations() * kBytes);
}
// Wall time is needed since much of the work is done in the server's process, which this thread's
// CPU time leaves out.
BENCHMARK(BM_ClientUpload64MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ClientDownload64MB(benchmark::State& state) {
    Setup& s = setup();
    if (!s.error.isEmpty()) return state.SkipWithError(s.error.toStdString().c_str());
    // QFile::copy refuses to overwrite. The server shares this file system, so a local copy puts
    // the file in place without the client.
    QFile::remove(s.remoteFile);
    QFile::copy(s.localFile, s.remoteFile);
    resetPeakMemory();
    for (auto _ : state) {
        const auto read = QCoro::waitFor(s.connection->readFile(s.remoteFile, kBytes));
        if (read.bytes.size() != kBytes) state.SkipWithError("short read");
    }
    state.counters["peak_rss_mb"] = peakMemoryMb();
    state.counters["payload_mb"] = double(kBytes) / (1024 * 1024);
    state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_ClientDownload64MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// OpenSSH's client with one batch command, started and authenticated anew
// each time as a user would run it. Its high-water mark is read while it
// runs (the mark only grows), the last reading before it ends counting.
double childPeak = 0;
bool runSftp(Setup& s, const QString& command) {
    QProcess sftp;
    sftp.start(QStringLiteral("/usr/bin/sftp"),
               {QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("-"), QStringLiteral("-i"), s.keyFile,
                QStringLiteral("-P"), QString::number(s.sshd.port()), QStringLiteral("-o"),
                QStringLiteral("StrictHostKeyChecking=no"), QStringLiteral("-o"),
                QStringLiteral("UserKnownHostsFile=/dev/null"), s.sshd.user() + QStringLiteral("@") + s.sshd.host()});
    sftp.write(command.toUtf8() + '\n');
    // With `-b -` sftp reads commands from its input; end of file tells it there are no more, and
    // it exits.
    sftp.closeWriteChannel();
    const qint64 pid = sftp.processId();
    while (!sftp.waitForFinished(5)) {
        // waitForFinished also returns false when nothing is running, as after a failed start, and
        // the loop would then never end.
        if (sftp.state() == QProcess::NotRunning) break;
        childPeak = std::max(childPeak, peakMemoryMbOf(pid));
    }
    return sftp.exitStatus() == QProcess::NormalExit && sftp.exitCode() == 0;
}

void BM_OpensshSftpPut64MB(benchmark::State& state) {
    Setup& s = setup();
    if (!s.error.isEmpty()) return state.SkipWithError(s.error.toStdString().c_str());
    // Shared with the other sftp benchmark, so it is cleared here and ends as the highest reading
    // of the three runs.
    childPeak = 0;
    for (auto _ : state)
        if (!runSftp(s, QStringLiteral("put ") + s.localFile + QStringLiteral(" ") + s.remoteFile))
            state.SkipWithError("sftp put failed");
    state.counters["child_peak_rss_mb"] = childPeak;
    state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_OpensshSftpPut64MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_OpensshSftpGet64MB(benchmark::State& state) {
    Setup& s = setup();
    if (!s.error.isEmpty()) return state.SkipWithError(s.error.toStdString().c_str());
    // A third path, so the download overwrites neither the payload nor its source.
    const QString target = s.sshd.dir() + QStringLiteral("/fetched.bin");
    childPeak = 0;
    for (auto _ : state)
        if (!runSftp(s, QStringLiteral("get ") + s.remoteFile + QStringLiteral(" ") + target))
            state.SkipWithError("sftp get failed");
    state.counters["child_peak_rss_mb"] = childPeak;
    state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_OpensshSftpGet64MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Closing waits on an event loop and so must happen while app exists; the static Setup is
    // destroyed only after main returns.
    if (setup().connection) QCoro::waitFor(setup().connection->close());
    setup().connection.reset();
    return 0;
}
