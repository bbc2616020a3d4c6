// A 256 MB model file from a loopback server through the model store's
// download (partial file, progress, fsync, SHA-256 check on a worker, rename),
// next to a bare socket read of the same bytes from the same server written
// straight into a file.
#include "mcp_core/utils/paths.h"
#include "norbrel/services/embedded_llm/embedded_model_manager.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

namespace {

constexpr qint64 kSize = 256LL * 1024 * 1024;

QByteArray makeBody() {
    QByteArray body(kSize, Qt::Uninitialized);
    for (qint64 i = 0; i < kSize; ++i) body[i] = static_cast<char>((i * 2654435761u) >> 24);
    return body;
}

bench_support::StreamServer& server() {
    static bench_support::StreamServer s(makeBody());
    return s;
}

const QString& bodySha256() {
    static const QString sha =
        QString::fromLatin1(QCryptographicHash::hash(server().body(), QCryptographicHash::Sha256).toHex());
    return sha;
}

QTemporaryDir& folder() {
    static QTemporaryDir dir;
    return dir;
}

void BM_DownloadModelWithHash(benchmark::State& state) {
    mcp_core::paths::setDocumentsOverride(folder().path());
    const QString url = QStringLiteral("http://127.0.0.1:%1/owner/repo/resolve/main/bench.gguf").arg(server().port());
    const QString sha = bodySha256();
    auto& store = norbrel::EmbeddedModelManager::instance();
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(folder().path() + QStringLiteral("/models/bench.gguf"));
        state.ResumeTiming();
        norbrel::DownloadCancelToken token;
        double last = 0;
        QCoro::waitFor(store.downloadModel(
            url, QStringLiteral("bench.gguf"), [&last](double f) { last = f; }, token, sha));
        if (last != 1.0) state.SkipWithError("the download did not complete");
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}

void BM_PlainSocketReadIntoFile(benchmark::State& state) {
    const quint16 port = server().port();
    const QString path = folder().path() + QStringLiteral("/plain.bin");
    for (auto _ : state) {
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        s.waitForConnected();
        s.write("GET /plain HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        qint64 total = 0;
        while (s.waitForReadyRead(5000)) {
            const QByteArray piece = s.readAll();
            total += piece.size();
            file.write(piece);
        }
        file.close();
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}

} // namespace

BENCHMARK(BM_PlainSocketReadIntoFile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DownloadModelWithHash)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) { return bench_support::runBenchmarks(argc, argv); }
