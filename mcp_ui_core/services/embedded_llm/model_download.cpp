#include "mcp_ui_core/services/embedded_llm/model_download.h"

#include "mcp_core/utils/crypto_api.h"
#include "mcp_core/utils/http_client.h"
#include "mcp_core/utils/run_on_worker.h"

#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace mcp_ui_core {

using mcp_core::HttpError;
using mcp_core::HttpErrorKind;

namespace {

using mcp_core::libcrypto;

[[noreturn]] void fail(const QString& message) { throw std::runtime_error(message.toStdString()); }

struct ContentRange {
    std::optional<qint64> start; // none for "bytes */N"
    std::optional<qint64> total; // none for ".../*"
};

// "bytes 100-199/200", "bytes 100-199/*" or "bytes */200".
std::optional<ContentRange> parseContentRange(const QByteArray& header) {
    static const QRegularExpression form(QStringLiteral("^bytes\\s+(?:(\\d+)-(\\d+)|\\*)/(\\d+|\\*)$"));
    const auto m = form.match(QString::fromLatin1(header.trimmed()));
    if (!m.hasMatch()) return std::nullopt;
    ContentRange r;
    if (m.capturedLength(1) > 0) r.start = m.captured(1).toLongLong();
    if (m.captured(3) != QLatin1String("*")) r.total = m.captured(3).toLongLong();
    return r;
}

std::optional<qint64> contentLength(const mcp_core::HttpStream& stream) {
    bool ok = false;
    const qint64 n = stream.header("Content-Length").trimmed().toLongLong(&ok);
    return ok && n >= 0 ? std::optional<qint64>(n) : std::nullopt;
}

// The hub names a file's SHA-256 as its (linked) entity tag: a quoted hex digest.
QString hashFromEntityTags(const mcp_core::HttpStream& stream) {
    static const QRegularExpression digest(QStringLiteral("^\"([0-9a-fA-F]{64})\"$"));
    for (const char* name : {"X-Linked-ETag", "ETag"}) {
        const auto m = digest.match(QString::fromLatin1(stream.header(name).trimmed()));
        if (m.hasMatch()) return m.captured(1).toLower();
    }
    return {};
}

// Empty when all bytes were written, else the message. Blocking.
QString writeAll(QFile& file, const QByteArray& bytes) {
    if (file.write(bytes) != bytes.size())
        return QStringLiteral("Could not write %1: %2").arg(file.fileName(), file.errorString());
    return {};
}

// A SHA-256 fed batch by batch on a worker, in order. Empty digest when a
// digest step failed.
class BatchHash {
public:
    BatchHash() : _ctx(libcrypto().EVP_MD_CTX_new(), libcrypto().EVP_MD_CTX_free) {
        _ok = _ctx && libcrypto().EVP_DigestInit_ex(_ctx.get(), libcrypto().EVP_sha256(), nullptr) == 1;
    }
    void add(const char* data, size_t n) {
        if (_ok && n > 0 && !_abandoned.load(std::memory_order_relaxed))
            _ok = libcrypto().EVP_DigestUpdate(_ctx.get(), data, n) == 1;
    }
    // The digest is not wanted any more (the download stopped): what is still
    // queued for it is skipped. Any thread.
    void abandon() { _abandoned.store(true, std::memory_order_relaxed); }
    // The first `length` bytes of the file at `path`; false when they cannot be read.
    bool addFilePrefix(const QString& path, qint64 length) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return _ok = false;
        QByteArray buffer(1 << 20, Qt::Uninitialized);
        for (qint64 left = length; left > 0 && _ok && !_abandoned.load(std::memory_order_relaxed);) {
            const qint64 n = file.read(buffer.data(), std::min<qint64>(left, buffer.size()));
            if (n <= 0) return _ok = false;
            add(buffer.constData(), size_t(n));
            left -= n;
        }
        return _ok;
    }
    QString hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!_ok || libcrypto().EVP_DigestFinal_ex(_ctx.get(), digest, &length) != 1) return {};
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> _ctx;
    bool _ok = false;
    std::atomic<bool> _abandoned{false};
};

// Pieces of the body gathered into one batch, shared read-only by the
// writer and the hasher: nothing is copied on its way to the disk.
using Batch = std::shared_ptr<const std::vector<QByteArray>>;

// The partial file as its write chain sees it: one batch after the other.
struct WriteTarget {
    QFile file;
    qint64 written = 0;      // bytes this download has written so far
    qint64 handedToDisk = 0; // of those, the ones the disk was asked to write back
    explicit WriteTarget(const QString& path) : file(path) {}
};

// The disk starts writing the bytes back once this many wait in the page cache:
// the fsync before the rename then has little left to do, instead of the whole file.
constexpr qint64 kWritebackBytes = 8 * 1024 * 1024;

// Empty when all bytes of the batch were written, else the message. Blocking.
QString writeBatch(WriteTarget& target, const Batch& batch) {
    for (const QByteArray& piece : *batch) {
        if (QString error = writeAll(target.file, piece); !error.isEmpty()) return error;
        target.written += piece.size();
    }
    if (target.written - target.handedToDisk >= kWritebackBytes && target.file.flush()) {
        // Only a request to start: a failure shows in the fsync at the end.
        const qint64 from = target.file.pos() - (target.written - target.handedToDisk);
        (void)::sync_file_range(target.file.handle(), from, target.written - target.handedToDisk,
                                SYNC_FILE_RANGE_WRITE);
        target.handedToDisk = target.written;
    }
    return {};
}

// The partial file, written on a worker so the event loop never waits on the
// disk: arriving pieces gather into batches, and a ring of batches is in
// flight at once. When the bytes are to be checked, a second chain of work
// hashes each batch beside its write, in order, on its own: the disk does not
// wait for the hash, nor the hash for the disk, and the digest is ready when
// the last byte is on disk instead of costing a second pass over the file.
// Only a full ring makes the reader wait, for its oldest batch; the reader then
// leaves the rest of the body in the stream, which holds the peer back.
class PartFile {
public:
    explicit PartFile(const QString& path) : _target(std::make_shared<WriteTarget>(path)) {}
    ~PartFile() {
        if (_hash) _hash->abandon(); // a stopped download's hash would only keep the pool busy
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // Truncating a large partial file takes a while too. With `hashFrom` set,
    // the digest covers that many bytes already in the file (a resumed
    // download) and everything written after them.
    QCoro::Task<void> open(bool truncate, std::optional<qint64> hashFrom) {
        auto opening = mcp_core::runOnWorker([target = _target, truncate] {
            QFile& file = target->file;
            if (!file.open(QIODevice::WriteOnly | (truncate ? QIODevice::Truncate : QIODevice::Append)))
                fail(QStringLiteral("Could not open %1: %2").arg(file.fileName(), file.errorString()));
        });
        co_await opening;
        if (!hashFrom) co_return;
        _hash = std::make_shared<BatchHash>();
        if (*hashFrom > 0)
            _lastHash = QtConcurrent::run([hash = _hash, path = _target->file.fileName(), length = *hashFrom] {
                hash->addFilePrefix(path, length);
            });
    }

    // Throws the failure of an earlier batch, once the ring is full.
    QCoro::Task<void> write(QByteArray bytes) {
        _batchBytes += bytes.size();
        _batch.push_back(std::move(bytes));
        if (_batchBytes < kBatchBytes) co_return;
        while (!_inFlight.empty() && _inFlightBytes + _batchBytes > kRingBytes) {
            auto oldest = settleOldest();
            co_await oldest;
        }
        startBatch();
    }

    // Everything written and the file closed; throws the first failure. With
    // `sync` the bytes are on the disk too (the download is complete), while
    // the hash of the last batches may still be running.
    QCoro::Task<void> finish(bool sync) {
        if (!_batch.empty()) startBatch();
        while (!_inFlight.empty()) {
            InFlight oldest = std::move(_inFlight.front());
            _inFlight.pop_front();
            co_await oldest.written;
            if (const QString error = oldest.written.result(); !error.isEmpty()) {
                _inFlight.clear();
                fail(error);
            }
        }
        auto closing = mcp_core::runOnWorker([target = _target, sync] {
            QFile& file = target->file;
            const bool flushed = file.flush();
            QString error = file.errorString();
            // On disk before the rename, so a crash never leaves a short final file.
            const bool synced = !sync || !flushed || ::fsync(file.handle()) == 0;
            if (!synced) error = QString::fromLocal8Bit(strerror(errno));
            file.close();
            if (!flushed || !synced) fail(QStringLiteral("Could not write %1: %2").arg(file.fileName(), error));
        });
        co_await closing;
    }

    // After finish(): the digest of the file's bytes in lower-case hex, empty
    // when hashing failed or was not asked for.
    QCoro::Task<QString> sha256() {
        if (!_hash) co_return QString();
        if (_lastHash) co_await *_lastHash;
        co_return _hash->hex();
    }

private:
    static constexpr qsizetype kBatchBytes = 1024 * 1024;
    static constexpr qsizetype kRingBytes = 16 * kBatchBytes;

    struct InFlight {
        QFuture<QString> written;
        std::optional<QFuture<void>> hashed;
        qsizetype bytes = 0;
    };

    void startBatch() {
        const Batch batch = std::make_shared<const std::vector<QByteArray>>(std::exchange(_batch, {}));
        InFlight flight;
        flight.bytes = std::exchange(_batchBytes, 0);
        // Each chain runs its batches in order, one after the other; the
        // chains themselves run side by side. Always on the pool: a
        // continuation of a finished batch would otherwise run at once on
        // this thread, the event loop's.
        const auto writeIt = [target = _target, batch](QString before) {
            return before.isEmpty() ? writeBatch(*target, batch) : before;
        };
        flight.written =
            _lastWrite ? _lastWrite->then(QtFuture::Launch::Async, writeIt) : QtConcurrent::run(writeIt, QString());
        _lastWrite = flight.written;
        if (_hash) {
            const auto hashIt = [hash = _hash, batch] {
                for (const QByteArray& piece : *batch) hash->add(piece.constData(), size_t(piece.size()));
            };
            flight.hashed = _lastHash ? _lastHash->then(QtFuture::Launch::Async, hashIt) : QtConcurrent::run(hashIt);
            _lastHash = flight.hashed;
        }
        _inFlightBytes += flight.bytes;
        _inFlight.push_back(std::move(flight));
    }

    QCoro::Task<void> settleOldest() {
        InFlight oldest = std::move(_inFlight.front());
        _inFlight.pop_front();
        _inFlightBytes -= oldest.bytes;
        if (oldest.hashed) co_await *oldest.hashed;
        co_await oldest.written;
        const QString error = oldest.written.result();
        if (!error.isEmpty()) {
            _inFlight.clear(); // a later batch carries the same failure on
            _inFlightBytes = 0;
            fail(error);
        }
    }

    std::shared_ptr<WriteTarget> _target; // shared with a write still running when the download ends
    std::vector<QByteArray> _batch;
    qsizetype _batchBytes = 0;
    std::deque<InFlight> _inFlight;
    qsizetype _inFlightBytes = 0;
    std::optional<QFuture<QString>> _lastWrite;
    std::shared_ptr<BatchHash> _hash; // shared with a batch still being hashed
    std::optional<QFuture<void>> _lastHash;
};

QUrl downloadAddress(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) fail(QStringLiteral("Invalid download URL %1: %2").arg(text, url.errorString()));
    const QString scheme = url.scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
        fail(QStringLiteral("Invalid download URL %1: not an http or https address").arg(text));
    return url;
}

std::filesystem::path nativePath(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

struct Settled {
    QString error;
    QString sha256;
};

// A partial file that was complete before this call: on disk before the
// rename, so a crash never leaves a short final file; then its digest when
// one is to be checked. Blocking.
Settled settle(const QString& path, bool hash) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {QStringLiteral("Could not open %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno))), {}};
    const bool synced = ::fsync(fd) == 0;
    const int syncError = errno;
    ::close(fd);
    if (!synced)
        return {QStringLiteral("Could not write %1: %2").arg(path, QString::fromLocal8Bit(strerror(syncError))), {}};
    if (!hash) return {};
    const QString digest = sha256OfFile(path);
    if (digest.isEmpty()) return {QStringLiteral("Could not read %1").arg(path), {}};
    return {{}, digest};
}

} // namespace

QString sha256OfFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    // OpenSSL's digest uses the processor's SHA extensions; a model file is gigabytes.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(libcrypto().EVP_MD_CTX_new(),
                                                                libcrypto().EVP_MD_CTX_free);
    if (!ctx || libcrypto().EVP_DigestInit_ex(ctx.get(), libcrypto().EVP_sha256(), nullptr) != 1) return {};
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(buffer.data(), buffer.size());
        if (n < 0) return {};
        if (n == 0) break;
        if (libcrypto().EVP_DigestUpdate(ctx.get(), buffer.constData(), static_cast<size_t>(n)) != 1) return {};
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (libcrypto().EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return {};
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length)).toHex());
}

QCoro::Task<void> runModelDownload(ModelDownload d) {
    const QUrl url = downloadAddress(d.url);
    if (d.cancel.isCancelled()) co_return;

    QFileInfo partInfo(d.partPath);
    qint64 resumeAt = partInfo.exists() ? partInfo.size() : 0;

    mcp_core::HttpRequest request = mcp_core::HttpRequest::get(url);
    request.redirects = mcp_core::RedirectPolicy::AnyHostNoDowngrade;
    request.maxRedirects = 5;
    // Byte counts and ranges are of the file itself, never of a compressed form.
    request.withHeader("Accept-Encoding", "identity");
    if (resumeAt > 0) request.withHeader("Range", "bytes=" + QByteArray::number(resumeAt) + "-");

    // A client of its own, closed with this frame whatever the outcome.
    mcp_core::HttpClient client;
    mcp_core::HttpStream stream;
    try {
        const mcp_core::StreamOptions options{d.idleLimit};
        stream = co_await client.openStream(request, options, d.cancel.token());
    } catch (const HttpError& e) {
        if (e.kind() == HttpErrorKind::Cancelled && d.cancel.isCancelled()) co_return;
        throw;
    }

    const int status = stream.status();
    const auto length = contentLength(stream);
    std::optional<qint64> total;
    bool restart = false;
    bool alreadyWhole = false;
    if (status == 200) {
        // The whole file, whatever was asked for: it replaces what the partial file held.
        restart = resumeAt > 0;
        resumeAt = 0;
        total = length;
    } else if (status == 206) {
        const auto range = parseContentRange(stream.header("Content-Range"));
        if (!range || range->start != resumeAt)
            fail(QStringLiteral("Unexpected Content-Range \"%1\" for a download resumed at byte %2")
                     .arg(QString::fromLatin1(stream.header("Content-Range")))
                     .arg(resumeAt));
        total = range->total ? range->total : (length ? std::optional<qint64>(resumeAt + *length) : std::nullopt);
    } else if (status == 416 && resumeAt > 0) {
        // Nothing after the partial file's end: it already holds the whole file.
        const auto range = parseContentRange(stream.header("Content-Range"));
        if (!range || range->start || range->total != resumeAt)
            fail(QStringLiteral("HTTP %1 downloading %2").arg(status).arg(d.url));
        total = resumeAt;
        alreadyWhole = true;
    } else {
        fail(QStringLiteral("HTTP %1 downloading %2").arg(status).arg(d.url));
    }
    const QString expected = d.expectedSha256.isEmpty() ? hashFromEntityTags(stream) : d.expectedSha256.toLower();

    qint64 received = resumeAt;
    QString actual; // the digest of the complete file, when one is to be checked
    if (!alreadyWhole) {
        PartFile part(d.partPath);
        auto opening = part.open(restart, expected.isEmpty() ? std::nullopt : std::optional<qint64>(resumeAt));
        co_await opening;
        std::exception_ptr broken;
        for (;;) {
            std::optional<QByteArray> piece;
            try {
                auto reading = stream.next();
                piece = co_await reading;
            } catch (const HttpError& e) {
                if (!(e.kind() == HttpErrorKind::Cancelled && d.cancel.isCancelled()))
                    broken = std::current_exception();
                break;
            }
            if (!piece || d.cancel.isCancelled()) break;
            auto writing = part.write(*piece);
            co_await writing;
            received += piece->size();
            if (total && *total > 0 && d.onProgress)
                d.onProgress(static_cast<double>(received) / static_cast<double>(*total));
        }
        // What arrived stays in the partial file, for the next call to resume from;
        // only a complete one goes to the disk now, while its last bytes are hashed.
        const bool complete = !broken && !d.cancel.isCancelled() && (!total || received == *total);
        auto finishing = part.finish(complete);
        co_await finishing;
        if (broken) std::rethrow_exception(broken);
        if (d.cancel.isCancelled()) co_return;
        stream = mcp_core::HttpStream();
        if (!complete) fail(QStringLiteral("Download incomplete: received %1 of %2 bytes").arg(received).arg(*total));
        if (!expected.isEmpty()) {
            auto hashing = part.sha256();
            actual = co_await hashing;
            if (actual.isEmpty()) {
                // Hashing beside the writes failed (the resumed bytes could not be read): a pass over the file.
                auto reading = QtConcurrent::run([path = d.partPath] { return sha256OfFile(path); });
                actual = co_await reading;
                if (actual.isEmpty()) fail(QStringLiteral("Could not read %1").arg(d.partPath));
            }
        }
    } else {
        stream = mcp_core::HttpStream();
        // Flushing to disk and hashing take long for a large file: on a worker.
        auto settling =
            QtConcurrent::run([path = d.partPath, hash = !expected.isEmpty()] { return settle(path, hash); });
        const Settled settled = co_await settling;
        if (!settled.error.isEmpty()) fail(settled.error);
        actual = settled.sha256;
    }

    if (!expected.isEmpty() && actual != expected) {
        // Freeing the blocks of a large file takes tens of milliseconds.
        auto removing = mcp_core::runOnWorker([path = d.partPath] { QFile::remove(path); });
        co_await removing;
        fail(QStringLiteral("Checksum mismatch for %1 (expected %2, got %3); the partial file was removed.")
                 .arg(d.filename, expected, actual));
    }
    // Cancelled while the bytes were checked: the complete partial file waits for the next call.
    if (d.cancel.isCancelled()) co_return;

    // A final file already there (the model downloaded again) is dropped by the
    // rename, and freeing its blocks takes as long as deleting it: on a worker.
    auto renaming = mcp_core::runOnWorker([from = d.partPath, to = d.finalPath] {
        std::error_code ec;
        std::filesystem::rename(nativePath(from), nativePath(to), ec);
        if (ec)
            fail(QStringLiteral("Could not rename %1 to %2: %3").arg(from, to, QString::fromStdString(ec.message())));
    });
    co_await renaming;
    if (d.onProgress) d.onProgress(1.0);
}

} // namespace mcp_ui_core
