#pragma once
// A loopback stand-in for the public model hub: the search ("/api/models",
// answer set by the test) and file downloads under
// "/<owner>/<repository>/resolve/main/<file>" that serve one blob of known
// SHA-256 for any repository and file, with HEAD, open-ended and closed
// ranges ("bytes=R-", "bytes=0-0"), 416 past the end, and the hub's
// X-Linked-ETag. Each download answer can be shaped (range ignored, no
// length, cut or stalled after some bytes, a corrupted byte, a wrong range),
// and "/hop/<n>?to=<url>" redirects n times before it reaches <url>.

#include "tests/support/loopback_http_server.h"

#include <QByteArray>
#include <QString>

#include <deque>
#include <mutex>
#include <optional>

namespace test_support {

struct BlobAnswer {
    bool honourRange = true;
    bool announceLength = true; // false: chunked, without Content-Length
    int pieceSize = 8192;
    int pieceDelayMs = 0;
    qint64 cutAfter = -1;                   // close the connection after this many body bytes
    qint64 stallAfter = -1;                 // go quiet after this many body bytes
    qint64 corruptAt = -1;                  // this byte of the blob is sent flipped
    bool entityTag = true;                  // X-Linked-ETag and ETag with the blob's SHA-256
    std::optional<qint64> rangeStart;       // a 206 that starts here instead of the asked-for byte
    std::optional<QByteArray> contentRange; // the Content-Range of a 206 or 416 instead of the true one
};

class FakeModelHub {
public:
    explicit FakeModelHub(qint64 blobSize = 64 * 1024);
    FakeModelHub(const FakeModelHub&) = delete;
    FakeModelHub& operator=(const FakeModelHub&) = delete;

    QString root() const { return _server.baseUrl(); }
    const QByteArray& blob() const { return _blob; }
    QString blobSha256() const { return _sha256; }
    QString fileUrl(const QString& repository = QStringLiteral("owner/repo"),
                    const QString& file = QStringLiteral("model.gguf")) const;
    // <root>/hop/<hops>?to=<target>: `hops` redirects (302), the last to `target`.
    QString redirectUrl(int hops, const QString& target) const;

    // How the next download answers are shaped, in order; later ones use `defaults`.
    void enqueueBlobAnswer(BlobAnswer answer);
    void setDefaultBlobAnswer(BlobAnswer answer);
    // The answer to the search.
    void setSearchAnswer(FakeResponse response);

    // Requests for file downloads (GET and HEAD), in order.
    std::vector<RecordedRequest> fileRequests() const;
    LoopbackHttpServer& server() { return _server; }

    static QByteArray makeBlob(qint64 size);

private:
    FakeResponse answer(const RecordedRequest& request);
    FakeResponse fileAnswer(const RecordedRequest& request, const BlobAnswer& shape) const;

    QByteArray _blob;
    QString _sha256;
    mutable std::mutex _mutex;
    std::deque<BlobAnswer> _queued;
    BlobAnswer _defaults;
    std::optional<FakeResponse> _search;
    LoopbackHttpServer _server;
};

} // namespace test_support
