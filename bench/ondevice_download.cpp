// A 256 MB model file from a loopback server through the model store's
// download (partial file, progress, fsync, SHA-256 check on a worker, rename),
// next to a bare socket read of the same bytes from the same server written
// straight into a file, and to OpenSSL's SHA-256 of the same bytes in memory:
// a digest runs on one core, so the download with its check cannot end before
// that figure however well the hash overlaps the disk.
#include "mcp_core/utils/paths.h"
#include "norbrel/services/embedded_llm/embedded_model_manager.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <openssl/evp.h>
#include <unistd.h>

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

void runDownload(benchmark::State& state, bool withHash) {
    mcp_core::paths::setDocumentsOverride(folder().path());
    const QString url = QStringLiteral("http://127.0.0.1:%1/owner/repo/resolve/main/bench.gguf").arg(server().port());
    const QString sha = withHash ? bodySha256() : QString();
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

void BM_DownloadModelWithHash(benchmark::State& state) { runDownload(state, true); }
// The same without a known hash: what the SHA-256 check adds.
void BM_DownloadModelWithoutHash(benchmark::State& state) { runDownload(state, false); }

void plainRead(benchmark::State& state, bool sync) {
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
        file.flush();
        if (sync) ::fsync(file.handle());
        file.close();
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}

void BM_PlainSocketReadIntoFile(benchmark::State& state) { plainRead(state, false); }
// The raw baseline of the download's own flush to disk before its rename.
void BM_PlainSocketReadIntoFileAndFsync(benchmark::State& state) { plainRead(state, true); }

// The hash's own floor: the whole body hashed at once, nothing read or written.
void BM_Sha256InMemory(benchmark::State& state) {
    const QByteArray& body = server().body();
    for (auto _ : state) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest(body.constData(), static_cast<size_t>(body.size()), digest, &length, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}

} // namespace

// Wall time: the download waits on its worker (flush, hash) with the event loop idle.
BENCHMARK(BM_PlainSocketReadIntoFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PlainSocketReadIntoFileAndFsync)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DownloadModelWithoutHash)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DownloadModelWithHash)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Sha256InMemory)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv) { return bench_support::runBenchmarks(argc, argv); }
