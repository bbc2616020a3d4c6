/*
 * Serves one generated blob as the file behind every "/resolve/main/" path, along with a search
 * answer and redirect chains. All requests arrive at a single fallback handler that chooses by
 * path. For a file it picks a BlobAnswer, queued or default, and fileAnswer turns that into
 * headers and timed pieces, including wrong ranges, damaged bytes, cuts and stalls. The mutex
 * guards the configured answers, while the blob and its hash are read without it.
 */
#include "tests/support/fake_model_hub.h"

#include "mcp_core/utils/json_read.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace test_support {

// The start value is fixed, so equal sizes give equal bytes and a smaller blob is a prefix of a
// larger one.
QByteArray FakeModelHub::makeBlob(qint64 size) {
    QByteArray blob(size, Qt::Uninitialized);
    quint32 x = 2463534242u; // xorshift: no repeating pattern a wrong offset could hide in
    for (qint64 i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        blob[i] = static_cast<char>(x & 0xff);
    }
    return blob;
}

// The hash is computed from _blob, so that member has to be initialised before _sha256.
FakeModelHub::FakeModelHub(qint64 blobSize)
    : _blob(makeBlob(blobSize)),
      _sha256(QString::fromLatin1(QCryptographicHash::hash(_blob, QCryptographicHash::Sha256).toHex())) {
    _server.setFallback([this](const RecordedRequest& r) { return answer(r); });
}

QString FakeModelHub::fileUrl(const QString& repository, const QString& file) const {
    return root() + QLatin1Char('/') + repository + QStringLiteral("/resolve/main/") + file;
}

// The target is percent-encoded so that its own "?" and "&" stay inside the "to" value.
QString FakeModelHub::redirectUrl(int hops, const QString& target) const {
    return root() + QStringLiteral("/hop/%1?to=").arg(hops) + QString::fromLatin1(QUrl::toPercentEncoding(target));
}

// Queued answers are used up in order, one per file request other than HEAD; after that the
// default applies.
void FakeModelHub::enqueueBlobAnswer(BlobAnswer answer) {
    std::lock_guard lock(_mutex);
    _queued.push_back(std::move(answer));
}

void FakeModelHub::setDefaultBlobAnswer(BlobAnswer answer) {
    std::lock_guard lock(_mutex);
    _defaults = std::move(answer);
}

void FakeModelHub::setSearchAnswer(FakeResponse response) {
    std::lock_guard lock(_mutex);
    _search = std::move(response);
}

// HEAD requests for the file are included.
std::vector<RecordedRequest> FakeModelHub::fileRequests() const {
    std::vector<RecordedRequest> out;
    for (const RecordedRequest& r : _server.requests())
        if (r.path.contains("/resolve/main/")) out.push_back(r);
    return out;
}

FakeResponse FakeModelHub::answer(const RecordedRequest& request) {
    if (request.path == "/api/models") {
        std::lock_guard lock(_mutex);
        return _search ? *_search : FakeResponse::json(nlohmann::ordered_json::array());
    }
    if (request.path.startsWith("/hop/")) {
        const int hops = request.path.mid(5).toInt();
        const QString target = request.queryValue(QStringLiteral("to"));
        // A URL with 3 hops redirects to 2, then 1, then the target: three redirects in all. A
        // count of one or less goes straight to the target.
        const QString next = hops > 1 ? redirectUrl(hops - 1, target) : target;
        return FakeResponse::text("", 302).withHeader("Location", next.toUtf8());
    }
    if (request.path.contains("/resolve/main/")) {
        // Copied under the lock, so building the answer needs no lock and later settings do not
        // affect it.
        BlobAnswer shape;
        {
            std::lock_guard lock(_mutex);
            // HEAD asks for a size only; it does not use up a shaped answer.
            if (request.method != "HEAD" && !_queued.empty()) {
                shape = _queued.front();
                _queued.pop_front();
            } else {
                shape = _defaults;
            }
        }
        return fileAnswer(request, shape);
    }
    return FakeResponse::text("", 404);
}

FakeResponse FakeModelHub::fileAnswer(const RecordedRequest& request, const BlobAnswer& shape) const {
    const qint64 size = _blob.size();
    QByteArray data = _blob;
    // The offset counts from the start of the whole file, also for range requests. Size and tag
    // still describe the intact blob, so a client that checks the hash can notice the flipped
    // byte.
    if (shape.corruptAt >= 0 && shape.corruptAt < size)
        data[shape.corruptAt] = static_cast<char>(~data[shape.corruptAt]);

    FakeResponse r;
    r.headers.emplace_back("Content-Type", "application/octet-stream");
    r.headers.emplace_back("Accept-Ranges", "bytes");
    if (shape.entityTag) {
        const QByteArray tag = "\"" + _sha256.toLatin1() + "\"";
        r.headers.emplace_back("X-Linked-ETag", tag);
        r.headers.emplace_back("ETag", tag);
    }
    if (request.method == "HEAD") {
        r.body = data; // the server sends only its length
        return r;
    }

    qint64 from = 0;
    qint64 to = size - 1;
    // Matches one range with a start, such as "bytes=5-" or "bytes=5-9". Other forms do not match
    // and get the whole file.
    static const QRegularExpression range(QStringLiteral("^bytes=(\\d+)-(\\d*)$"));
    const auto m = range.match(QString::fromLatin1(request.header("Range").trimmed()));
    if (m.hasMatch() && shape.honourRange) {
        from = m.captured(1).toLongLong();
        // The end is limited to the last byte: for a size of 100, "bytes=90-200" gives bytes 90 to
        // 99.
        if (!m.captured(2).isEmpty()) to = std::min(size - 1, m.captured(2).toLongLong());
        // Judged by the start the client asked for, before rangeStart can replace it.
        if (from >= size) {
            FakeResponse refused = FakeResponse::text("", 416);
            refused.headers.emplace_back("Content-Range",
                                         shape.contentRange.value_or("bytes */" + QByteArray::number(size)));
            return refused;
        }
        // Moves the bytes actually sent; Content-Range reports the moved start too, unless
        // contentRange overrides it.
        if (shape.rangeStart) from = *shape.rangeStart;
        r.status = 206;
        r.headers.emplace_back("Content-Range",
                               shape.contentRange.value_or("bytes " + QByteArray::number(from) + "-" +
                                                           QByteArray::number(to) + "/" + QByteArray::number(size)));
    }
    const QByteArray body = data.mid(from, to - from + 1);
    if (shape.announceLength) r.headers.emplace_back("Content-Length", QByteArray::number(body.size()));
    // Without an announced length, chunked encoding marks where the body ends.
    r.chunkedEncoding = !shape.announceLength;

    // The smaller of the two limits wins. A body of 100 with pieces of 40 and a cut after 70 is
    // sent as 40 and 30 bytes, then the connection drops.
    qint64 limit = body.size();
    if (shape.cutAfter >= 0) limit = std::min(limit, shape.cutAfter);
    if (shape.stallAfter >= 0) limit = std::min(limit, shape.stallAfter);
    // The step is the piece size, so it must be greater than zero for the loop to end.
    for (qint64 at = 0; at < limit; at += shape.pieceSize)
        r.pieces.push_back({body.mid(at, std::min<qint64>(shape.pieceSize, limit - at)), shape.pieceDelayMs});
    // A cut at or beyond the end of the body has no effect, and the answer finishes normally.
    if (shape.cutAfter >= 0 && shape.cutAfter < body.size()) r.dropConnection = true;
    // Quiet far longer than any test waits; the server's end closes the connection.
    if (shape.stallAfter >= 0 && shape.stallAfter < body.size()) r.pieces.push_back({QByteArray("x"), 3600 * 1000});
    if (r.pieces.empty()) {
        // An empty body: written whole, with its length.
        r.headers.erase(std::remove_if(r.headers.begin(), r.headers.end(),
                                       [](const auto& h) { return h.first == "Content-Length"; }),
                        r.headers.end());
        r.body = body;
    }
    return r;
}

} // namespace test_support
