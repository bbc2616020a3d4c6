/*
 * Hands decoded pictures to callers and keeps them for the next request. Both public entry points
 * build a key from the message, a fingerprint and the payload's size, then pass it with a decoding
 * closure to serve(). That answers from the cache, decodes small payloads on the spot, or starts a
 * worker for larger ones; requests for a key already being decoded wait in its list. The cache and
 * those lists have no lock and belong to the UI thread, while a worker touches only its own copy
 * of the payload and the atomic counter.
 */
#include "mcp_ui_core/widgets/chat_image_cache.h"

#include <QCache>
#include <QCoreApplication>
#include <QFutureWatcher>
#include <QHash>
#include <QList>
#include <QtConcurrent>

#include <atomic>
#include <memory>

namespace mcp_ui_core {

namespace {

// Atomic because decodeBytes() counts from worker threads as well as from the UI thread.
std::atomic<int> gDecodes{0};

struct Waiter {
    QPointer<QObject> owner;
    ChatImageCache::Done done;
};

struct State {
    // The limit is in the unit costOf() returns, bytes of pixels.
    QCache<QString, DecodedImage> cache{64 * 1024 * 1024};
    QHash<QString, QList<Waiter>> inFlight;
};

State& state() {
    static State s;
    return s;
}

// A payload's fingerprint: its length and a hash of its head, middle and tail,
// so a megabyte picture is not hashed whole on every redraw of its bubble.
template <class Text>
size_t fingerprint(const Text& payload) {
    // Counted in elements, not bytes: a piece of a QString is 32 KB, one of a QByteArray 16 KB. Up
    // to 49152 elements are hashed whole. With 100000, mid is 50000 - 8192 = 41808, so the middle
    // piece covers 41808 to 58191.
    constexpr qsizetype kPiece = 16 * 1024;
    if (payload.size() <= 3 * kPiece) return qHash(payload);
    const qsizetype mid = payload.size() / 2 - kPiece / 2;
    return qHashMulti(
        0, QByteArrayView(reinterpret_cast<const char*>(payload.constData()), kPiece * sizeof(payload[0])),
        QByteArrayView(reinterpret_cast<const char*>(payload.constData() + mid), kPiece * sizeof(payload[0])),
        QByteArrayView(reinterpret_cast<const char*>(payload.constData() + payload.size() - kPiece),
                       kPiece * sizeof(payload[0])));
}

QString keyOf(const QString& messageId, size_t hash, qsizetype size) {
    return messageId + QLatin1Char('\x1f') + QString::number(hash, 16) + QLatin1Char(':') + QString::number(size);
}

QString payloadOf(const QString& base64) {
    const QString trimmed = base64.trimmed();
    const qsizetype comma = trimmed.indexOf(QLatin1Char(','));
    // Without a comma the text is kept whole; "data:image/png;base64,AAAA" gives "AAAA".
    if (trimmed.startsWith(QLatin1String("data:")) && comma >= 0) return trimmed.mid(comma + 1);
    return trimmed;
}

DecodedImage decodeBytes(const QByteArray& bytes) {
    ++gDecodes;
    DecodedImage out;
    out.image = QImage::fromData(bytes);
    return out;
}

DecodedImage decodeText(const QString& base64) {
    QString error;
    const auto bytes = ChatImageCache::decodeBase64(base64, &error);
    if (!bytes) {
        DecodedImage out;
        out.base64Failed = true;
        out.error = error;
        return out;
    }
    return decodeBytes(*bytes);
}

// A null image has no bytes, yet costs 1, so failed decodings count against the limit too.
int costOf(const DecodedImage& image) { return std::max<int>(1, static_cast<int>(image.image.sizeInBytes())); }

// QCache deletes at once an object that costs more than its limit, so callers go on with their own
// copy and never read the entry back.
void store(const QString& key, const DecodedImage& image) {
    state().cache.insert(key, new DecodedImage(image), costOf(image));
}

bool serve(const QString& key, qsizetype payloadSize, QObject* owner, ChatImageCache::Done done,
           std::function<DecodedImage()> work) {
    State& s = state();
    if (const DecodedImage* hit = s.cache.object(key)) {
        done(*hit);
        return true;
    }
    if (payloadSize <= ChatImageCache::kWorkerThreshold) {
        const DecodedImage image = work();
        store(key, image);
        done(image);
        return true;
    }
    // Must be asked before the next line, whose operator[] creates the list.
    const bool started = s.inFlight.contains(key);
    s.inFlight[key].append(Waiter{QPointer<QObject>(owner), std::move(done)});
    if (started) return false;
    // Owned by the application, not by the asking widget: a bubble deleted meanwhile does not stop
    // the decode, and its picture is still cached.
    auto* watcher = new QFutureWatcher<DecodedImage>(QCoreApplication::instance());
    QObject::connect(watcher, &QFutureWatcher<DecodedImage>::finished, watcher, [watcher, key] {
        const DecodedImage image = watcher->result();
        watcher->deleteLater();
        store(key, image);
        // Stored first, and the list taken out before any callback runs, so a callback may ask for
        // the same key again without changing the list being walked.
        const QList<Waiter> waiters = state().inFlight.take(key);
        for (const Waiter& w : waiters)
            if (w.owner) w.done(image);
    });
    // Set after the connection, so that a quickly finished decode is not missed.
    watcher->setFuture(QtConcurrent::run(std::move(work)));
    return false;
}

} // namespace

std::optional<QByteArray> ChatImageCache::decodeBase64(const QString& base64, QString* error) {
    // A character outside Latin-1 becomes "?", which is not in the base64 alphabet, so it ends as
    // a bad character.
    const QByteArray latin = payloadOf(base64).toLatin1();
    auto result = QByteArray::fromBase64Encoding(latin, QByteArray::AbortOnBase64DecodingErrors);
    if (!result) {
        if (error)
            *error = result.decodingStatus == QByteArray::Base64DecodingStatus::IllegalPadding
                         ? QStringLiteral("chatBase64BadPadding")
                     : result.decodingStatus == QByteArray::Base64DecodingStatus::IllegalInputLength
                         ? QStringLiteral("chatBase64BadLength")
                         : QStringLiteral("chatBase64BadCharacter");
        return std::nullopt;
    }
    return std::move(result.decoded);
}

bool ChatImageCache::fromBase64(const QString& messageId, const QString& base64, QObject* owner, Done done) {
    const QString key = keyOf(messageId, fingerprint(base64), base64.size());
    return serve(key, base64.size(), owner, std::move(done), [base64] { return decodeText(base64); });
}

bool ChatImageCache::fromBytes(const QString& messageId, const QByteArray& bytes, QObject* owner, Done done) {
    // The suffix keeps raw bytes apart from base64 text under the same message.
    const QString key = keyOf(messageId, fingerprint(bytes), bytes.size()) + QStringLiteral(":raw");
    return serve(key, bytes.size(), owner, std::move(done), [bytes] { return decodeBytes(bytes); });
}

int ChatImageCache::decodeCount() { return gDecodes.load(); }

void ChatImageCache::resetForTesting() {
    // Decodes still running are left alone and store their picture when they finish.
    state().cache.clear();
    gDecodes = 0;
}

} // namespace mcp_ui_core
