#include "mcp_core/utils/network_http_connection.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QLocale>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace mcp_core::own_http {

namespace {

// As many connections as Qt opens to one host; a request beyond them goes to
// Qt, which queues it, rather than opening more than Qt would.
constexpr int kConnectionsPerOrigin = 6;
// The socket reads at most this far ahead of the parser, as Qt's buffered
// sockets do; a reader that falls behind then holds the peer back.
constexpr qint64 kSocketReadBuffer = 64 * 1024;
// A status line and headers longer than this, or of more lines than this, are
// no answer we can parse: the peer is outside input, and each header is looked
// up among those before it. The same bound holds for what a chunked body
// carries besides its data (chunk extensions, trailers), so that beyond the
// body the reader holds at most one such line and one read of the socket.
constexpr qsizetype kMaxHeadBytes = 1024 * 1024;
// A chunk-size line without extensions is this long at most (15 hex digits and
// a line end); any line that ends a chunk's data is two bytes.
constexpr qsizetype kChunkSizeLine = 17;
constexpr int kMaxHeadLines = 1000;
// Qt sends a request again on a new connection when the one it used closed
// before any byte of the answer (a kept-alive connection the peer has just
// dropped); as often as Qt does.
constexpr int kResends = 3;
// The redirects Qt follows for a request that sets no limit of its own.
constexpr int kQtMaxRedirects = 50;
constexpr int kIdleExpiryMs = 120 * 1000;
constexpr char kPoolName[] = "norbrel-own-http-connections";
constexpr char kExpiryName[] = "norbrel-idle-expiry";

using Pairs = std::vector<std::pair<QByteArray, QByteArray>>;

bool sameName(const QByteArray& a, QByteArrayView b) { return QByteArrayView(a).compare(b, Qt::CaseInsensitive) == 0; }

const QByteArray* findValue(const Pairs& pairs, QByteArrayView name) {
    for (const auto& [k, v] : pairs)
        if (sameName(k, name)) return &v;
    return nullptr;
}

QByteArray valueOf(const Pairs& pairs, QByteArrayView name) {
    const QByteArray* v = findValue(pairs, name);
    return v ? *v : QByteArray();
}

bool isTokenChar(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

// A header's name, a chunk extension's name, a coding: one or more token characters.
bool isToken(QByteArrayView text) { return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar); }

// A value that can stand on a header line as it is: a CR would end the line
// for some readers and not for others, a NUL ends it for C strings.
bool isFieldValue(QByteArrayView value) {
    return std::none_of(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// Sets a header as QNetworkRequest::setRawHeader does: one of a name, moved to the end.
void putHeader(Pairs& pairs, const QByteArray& name, const QByteArray& value) {
    std::erase_if(pairs, [&](const auto& p) { return sameName(p.first, name); });
    pairs.emplace_back(name, value);
}

// The answer's headers as a QNetworkReply lists them: repeated names joined
// into one (Set-Cookie by line, the others by comma), placed where the last
// one stood.
void addAnswerHeader(Pairs& pairs, QByteArray name, QByteArray value) {
    for (auto it = pairs.begin(); it != pairs.end(); ++it) {
        if (!sameName(it->first, name)) continue;
        QByteArray joined = std::move(it->second);
        if (!joined.isEmpty()) joined += sameName(name, "set-cookie") ? "\n" : ", ";
        value = joined + value;
        pairs.erase(it);
        break;
    }
    pairs.emplace_back(std::move(name), std::move(value));
}

QByteArray hostHeader(const QUrl& url) {
    const QString host = url.host();
    QByteArray out;
    QHostAddress address;
    if (address.setAddress(host))
        out = address.protocol() == QAbstractSocket::IPv6Protocol ? '[' + host.toLatin1() + ']' : host.toLatin1();
    else out = QUrl::toAce(host);
    if (url.port() != -1) out += ':' + QByteArray::number(url.port());
    return out;
}

QByteArray acceptLanguage() {
    const QString locale = QLocale::system().name().replace(QLatin1Char('_'), QLatin1Char('-'));
    if (locale == QLatin1String("C")) return "en,*";
    if (locale.startsWith(QLatin1String("en-"))) return locale.toLatin1() + ",*";
    return locale.toLatin1() + ",en,*";
}

QByteArray target(QUrl url) {
    QUrl::FormattingOptions format(QUrl::RemoveFragment | QUrl::RemoveUserInfo | QUrl::FullyEncoded |
                                   QUrl::RemoveScheme | QUrl::RemoveAuthority);
    if (url.path().isEmpty()) url.setPath(QStringLiteral("/"));
    else format |= QUrl::NormalizePathSegments;
    return url.toEncoded(format);
}

// The socket's own words for its failure (the system's, as a rule); where it
// has none, which failure it was, never a bare "Unknown error".
QString socketErrorText(const QAbstractSocket* socket, QAbstractSocket::SocketError e) {
    const QString text = socket->errorString();
    if (!text.isEmpty() && text != QCoreApplication::translate("QIODevice", "Unknown error")) return text;
    const char* name = QMetaEnum::fromType<QAbstractSocket::SocketError>().valueToKey(e);
    return QStringLiteral("the connection failed (%1) and the system named no cause")
        .arg(QLatin1String(name ? name : "UnknownSocketError"));
}

int replyErrorOf(QAbstractSocket::SocketError e) {
    switch (e) {
    case QAbstractSocket::ConnectionRefusedError: return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError: return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError: return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError: return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError: return QNetworkReply::SslHandshakeFailedError;
    default: return QNetworkReply::UnknownNetworkError;
    }
}

// Where a connection goes; requests of one origin share kept-alive connections.
struct Origin {
    QString connectHost; // the URL's host: a pinned request's holds the approved address
    quint16 port = 0;
    bool tls = false;
    QString peerName; // the name the certificate must carry
    QString key() const {
        return (tls ? QStringLiteral("https ") : QStringLiteral("http ")) + connectHost + QLatin1Char(' ') +
               QString::number(port) + QLatin1Char(' ') + peerName;
    }
};

// The kept-alive connections of one manager, a child of it.
class Pool : public QObject {
public:
    explicit Pool(QObject* manager) : QObject(manager) { setObjectName(QLatin1String(kPoolName)); }

    static Pool* of(QNetworkAccessManager& nam) {
        if (auto* found = nam.findChild<QObject*>(QLatin1String(kPoolName), Qt::FindDirectChildrenOnly))
            return static_cast<Pool*>(found);
        return new Pool(&nam);
    }

    // An idle connection that is still open, or nullptr.
    QTcpSocket* take(const QString& key) {
        auto it = _idle.find(key);
        if (it == _idle.end()) return nullptr;
        while (!it->second.empty()) {
            QTcpSocket* socket = it->second.back();
            it->second.pop_back();
            QObject::disconnect(socket, nullptr, this, nullptr);
            if (auto* expiry = socket->findChild<QTimer*>(QLatin1String(kExpiryName), Qt::FindDirectChildrenOnly)) {
                expiry->stop();
                QObject::disconnect(expiry, nullptr, this, nullptr);
            }
            if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0) return socket;
            discard(socket);
        }
        return nullptr;
    }

    void keep(const QString& key, QTcpSocket* socket) {
        socket->setParent(this);
        _idle[key].push_back(socket);
        // An idle connection the peer closes, or speaks on unasked, is of no more use.
        const auto drop = [this, key, socket] { remove(key, socket); };
        connect(socket, &QAbstractSocket::disconnected, this, drop);
        connect(socket, &QIODevice::readyRead, this, drop);
        connect(socket, &QAbstractSocket::errorOccurred, this, drop);
        // Closed after a while unused, as Qt's connection cache does.
        auto* expiry = socket->findChild<QTimer*>(QLatin1String(kExpiryName), Qt::FindDirectChildrenOnly);
        if (!expiry) {
            expiry = new QTimer(socket); // named apart from the socket's own timers
            expiry->setObjectName(QLatin1String(kExpiryName));
            expiry->setSingleShot(true);
        }
        connect(expiry, &QTimer::timeout, this, drop);
        expiry->start(kIdleExpiryMs);
    }

    bool reserve(const QString& key) {
        int& n = _busy[key];
        if (n >= kConnectionsPerOrigin) return false;
        ++n;
        return true;
    }
    void release(const QString& key) {
        if (auto it = _busy.find(key); it != _busy.end() && it->second > 0) --it->second;
    }

    static void discard(QTcpSocket* socket) {
        QObject::disconnect(socket, nullptr, nullptr, nullptr);
        socket->abort();
        socket->deleteLater();
    }

private:
    void remove(const QString& key, QTcpSocket* socket) {
        auto it = _idle.find(key);
        if (it == _idle.end()) return;
        auto& list = it->second;
        const auto at = std::find(list.begin(), list.end(), socket);
        if (at == list.end()) return;
        list.erase(at);
        discard(socket);
    }

    std::map<QString, std::vector<QTcpSocket*>> _idle;
    std::map<QString, int> _busy;
};

// One request and its answer on a connection of ours; after a redirect Qt
// would follow, the same request on Qt's path, which this stands for.
class Reply : public QIODevice {
public:
    Reply(Pool* pool, QNetworkAccessManager* nam, NetworkHttpRequest request, Origin origin, QByteArray wire,
          const QtPath& qt)
        : _pool(pool),
          _nam(nam),
          _request(std::move(request)),
          _origin(std::move(origin)),
          _key(_origin.key()),
          _wire(std::move(wire)),
          _qt(qt) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        _followsRedirects = _request.redirects != NetworkRedirects::Manual && _request.pinnedName.isEmpty();
        _readLimit = _request.readBufferSize;
    }

    ~Reply() override {
        if (_socket) Pool::discard(std::exchange(_socket, nullptr));
        releaseSlot();
    }

    // Sends the request: at once on a kept-alive connection, else once connected.
    void send() {
        if (QTcpSocket* kept = _pool ? _pool->take(_key) : nullptr) {
            adopt(kept, true);
            transmit();
            return;
        }
        QTcpSocket* socket = _origin.tls ? new QSslSocket(this) : new QTcpSocket(this);
        adopt(socket, false);
        socket->setReadBufferSize(kSocketReadBuffer);
        if (auto* tls = qobject_cast<QSslSocket*>(socket)) {
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            // This connection speaks HTTP/1.1 only; Qt would offer HTTP/2 as well.
            config.setAllowedNextProtocols({QByteArray(QSslConfiguration::NextProtocolHttp1_1)});
            tls->setSslConfiguration(config);
            connect(tls, &QSslSocket::encrypted, this, [this] { transmit(); });
            tls->connectToHostEncrypted(_origin.connectHost, _origin.port, _origin.peerName);
        } else {
            connect(socket, &QAbstractSocket::connected, this, [this] { transmit(); });
            socket->connectToHost(_origin.connectHost, _origin.port);
        }
        connect(socket, &QAbstractSocket::connected, this,
                [socket] { socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1); });
    }

    NetworkHttpHead head() const {
        if (_fallback) return _qt.head(_fallback);
        NetworkHttpHead h;
        h.hasStatus = _announced;
        if (_announced) {
            h.status = _status;
            h.reason = _reason;
            h.headers = _headers;
        }
        h.url = _request.url;
        h.finished = _finished;
        h.running = !_finished && !_aborted;
        h.error = _error;
        h.errorText = _errorText;
        h.heldBytes = _in.capacity() + (_socket ? _socket->bytesAvailable() : 0);
        return h;
    }

    // A request that must not go out: it fails from the event loop, as any reply does.
    void refuse(QString text) {
        releaseSlot();
        QMetaObject::invokeMethod(
            this,
            [this, text = std::move(text)]() mutable { fail(QNetworkReply::ProtocolInvalidOperationError, text); },
            Qt::QueuedConnection);
    }

    void abortTransfer() {
        if (_fallback) {
            _qt.abort(_fallback);
            return;
        }
        if (_finished || _aborted) return;
        _aborted = true;
        if (_socket) Pool::discard(std::exchange(_socket, nullptr));
        releaseSlot();
    }

    void addEvents(QObject* context, NetworkHttpReplyEvents events) {
        _events.push_back({QPointer<QObject>(context), std::move(events)});
    }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override {
        if (_fallback) return _fallback->bytesAvailable() + QIODevice::bytesAvailable();
        return _body.size() - _bodyAt + QIODevice::bytesAvailable();
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        if (_fallback) return _fallback->read(data, maxSize);
        const qint64 n = std::min<qint64>(maxSize, _body.size() - _bodyAt);
        if (n > 0) {
            std::memcpy(data, _body.constData() + _bodyAt, static_cast<size_t>(n));
            _bodyAt += n;
            if (_bodyAt == _body.size()) {
                _body.clear();
                _bodyAt = 0;
            }
        }
        if (_paused && !overLimit()) {
            _paused = false;
            // What the socket holds already brings no new readyRead of its own.
            QMetaObject::invokeMethod(
                this, [this] { pump(); }, Qt::QueuedConnection);
        }
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    enum class Stage { Status, Headers, Body, ChunkSize, ChunkData, ChunkEnd, Trailers, Done };
    enum class Framing { None, Length, Chunked, UntilClose };

    struct Listener {
        QPointer<QObject> context;
        NetworkHttpReplyEvents events;
    };

    void adopt(QTcpSocket* socket, bool reused) {
        _socket = socket;
        _reused = reused;
        socket->setParent(this);
        connect(socket, &QIODevice::readyRead, this, [this] { pump(); });
        connect(socket, &QAbstractSocket::disconnected, this,
                [this] { onClosed(QAbstractSocket::RemoteHostClosedError); });
        connect(socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) { onClosed(e); });
    }

    void transmit() {
        if (!_socket || _aborted) return;
        _socket->write(_wire);
        _socket->flush();
    }

    bool overLimit() const { return _readLimit > 0 && _body.size() - _bodyAt >= _readLimit; }

    void pump() {
        if (!_socket || _finished || _aborted) return;
        if (overLimit()) {
            _paused = true;
            return;
        }
        readInput(_socket);
        parse();
    }

    // Takes what the socket holds. What the parser has used is let go first, so
    // that besides the body the reader holds at most the line it waits for
    // (within its bound) and this one read.
    void readInput(QTcpSocket* socket) {
        if (socket->bytesAvailable() <= 0) return;
        if (_inAt > 0) {
            _in = _inAt == _in.size() ? QByteArray() : QByteArray(_in.constData() + _inAt, _in.size() - _inAt);
            _inAt = 0;
        }
        _in += socket->readAll();
        _answerBegun = true;
    }

    // The connection closed or failed: the end of a body that runs until the
    // close, the same request again on a new connection, or the reply's failure.
    void onClosed(QAbstractSocket::SocketError e) {
        if (!_socket || _finished || _aborted) return;
        QTcpSocket* socket = _socket;
        readInput(socket);
        _closing = true;
        parse();
        if (_finished || _aborted || _fallback) return;
        // Any byte of an answer, an interim one included, means the peer has
        // taken the request: sending it again could run it twice.
        const bool nothingYet = !_answerBegun;
        const int code = replyErrorOf(e);
        if (nothingYet && _resends < kResends &&
            (code == QNetworkReply::RemoteHostClosedError || (_reused && code == QNetworkReply::UnknownNetworkError))) {
            ++_resends;
            _closing = false;
            _socket = nullptr;
            Pool::discard(socket);
            QMetaObject::invokeMethod(
                this, [this] { resend(); }, Qt::QueuedConnection);
            return;
        }
        if (_stage == Stage::Body && _framing == Framing::UntilClose) {
            complete(false);
            return;
        }
        const QString text = socketErrorText(socket, e);
        _socket = nullptr;
        Pool::discard(socket);
        releaseSlot();
        // Once the answer has begun, any end of the connection cuts it short.
        const bool tls = code == QNetworkReply::SslHandshakeFailedError;
        fail(nothingYet || tls ? code : int(QNetworkReply::RemoteHostClosedError),
             tls ? QStringLiteral("SSL handshake failed: ") + text : text);
    }

    void resend() {
        if (_finished || _aborted) return;
        _in.clear();
        _inAt = 0;
        _headBytes = 0;
        _headLines = 0;
        _answerBegun = false;
        send();
    }

    // Takes the next line of the head from the input, without its line end.
    // The lines of a head (status, headers, trailers) count against its bounds;
    // past them the answer fails and no line is taken.
    bool line(QByteArray* out) {
        const bool head = _stage == Stage::Status || _stage == Stage::Headers || _stage == Stage::Trailers;
        // A chunk-size line may grow past its digits only by extensions, which
        // share the bound of the trailers (counted once the line is read).
        const qsizetype room = head                         ? kMaxHeadBytes - _headBytes
                               : _stage == Stage::ChunkSize ? kMaxHeadBytes - _headBytes + kChunkSizeLine
                                                            : 2;
        const qsizetype end = _in.indexOf('\n', _inAt);
        if (end < 0) {
            if (_in.size() - _inAt > room) protocolFailure();
            return false;
        }
        if (head) {
            _headBytes += end + 1 - _inAt;
            if (_headBytes > kMaxHeadBytes || ++_headLines > kMaxHeadLines) {
                protocolFailure();
                return false;
            }
        }
        qsizetype stop = end;
        if (stop > _inAt && _in.at(stop - 1) == '\r') --stop;
        *out = _in.mid(_inAt, stop - _inAt);
        _inAt = end + 1;
        return true;
    }

    static bool allDigits(QByteArrayView text, bool hex) {
        if (text.isEmpty()) return false;
        for (const char c : text) {
            const bool digit = c >= '0' && c <= '9';
            const bool letter = hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
            if (!digit && !letter) return false;
        }
        return true;
    }

    // A chunk-size line: hexadecimal digits only, no sign, prefix or junk, and
    // small enough to count in, then extensions of the form `;name` or
    // `;name=value` (a token or a quoted string). `*extra` is what the line
    // holds besides its digits.
    static std::optional<qint64> chunkSize(QByteArrayView l, qsizetype* extra) {
        const qsizetype n = l.size();
        qsizetype i = 0;
        const auto blanks = [&] {
            while (i < n && (l[i] == ' ' || l[i] == '\t')) ++i;
        };
        const auto token = [&] {
            const qsizetype from = i;
            while (i < n && isTokenChar(l[i])) ++i;
            return i > from;
        };
        blanks();
        const qsizetype from = i;
        while (i < n && allDigits(l.sliced(i, 1), true)) ++i;
        const QByteArrayView digits = l.sliced(from, i - from);
        if (digits.isEmpty() || digits.size() > 15) return std::nullopt;
        *extra = n - digits.size();
        for (;;) {
            blanks();
            if (i == n) break;
            if (l[i] != ';') return std::nullopt;
            ++i;
            blanks();
            if (!token()) return std::nullopt;
            blanks();
            if (i == n || l[i] != '=') continue;
            ++i;
            blanks();
            if (i < n && l[i] == '"') {
                for (++i;; ++i) {
                    if (i == n) return std::nullopt;
                    const auto c = static_cast<unsigned char>(l[i]);
                    if (c == '"') break;
                    if (c == '\\') {
                        if (++i == n) return std::nullopt;
                        const auto quoted = static_cast<unsigned char>(l[i]);
                        if (quoted < 0x20 && quoted != '\t') return std::nullopt;
                        if (quoted == 0x7f) return std::nullopt;
                    } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
                        return std::nullopt;
                    }
                }
                ++i;
            } else if (!token()) {
                return std::nullopt;
            }
        }
        return QByteArray(digits.data(), digits.size()).toLongLong(nullptr, 16);
    }

    // One Content-Length value: digits only, a list of them all the same, and
    // the same as any before it (`*seen`). Empty is no length.
    static bool contentLength(QByteArrayView value, std::optional<qint64>* seen) {
        if (value.trimmed().isEmpty()) return false;
        for (const QByteArray& part : QByteArray(value.data(), value.size()).split(',')) {
            const QByteArray digits = part.trimmed();
            if (!allDigits(digits, false) || digits.size() > 18) return false;
            const qint64 length = digits.toLongLong();
            if (*seen && **seen != length) return false;
            *seen = length;
        }
        return true;
    }

    // The codings of Transfer-Encoding, a list (repeated headers joined with
    // commas): this reader asks for none but chunked, which must come last, so
    // chunked alone is the one it reads. Anything else leaves the body's end unknown.
    static bool onlyChunked(const QByteArray& joined) {
        int codings = 0;
        for (const QByteArray& part : joined.split(',')) {
            const QByteArray coding = part.trimmed();
            if (coding.isEmpty()) continue; // an empty element of a list
            if (++codings > 1 || coding.compare("chunked", Qt::CaseInsensitive) != 0) return false;
        }
        return codings == 1;
    }

    // A header line (or a trailer) as `name: value`: the name a token right
    // before the colon, the value without CR or NUL.
    static bool headerLine(const QByteArray& l, QByteArray* name, QByteArray* value) {
        const qsizetype colon = l.indexOf(':');
        if (colon <= 0 || !isToken(QByteArrayView(l).first(colon))) return false;
        *name = l.left(colon);
        *value = l.mid(colon + 1).trimmed();
        return isFieldValue(*value);
    }

    void protocolFailure() {
        if (_socket) Pool::discard(std::exchange(_socket, nullptr));
        releaseSlot();
        fail(QNetworkReply::ProtocolFailure, QStringLiteral("Error parsing the answer"));
    }

    bool parseStatus(const QByteArray& statusLine) {
        // "HTTP/1.1 200 OK": a version of two digits, a space, three digits, a reason
        if (!statusLine.startsWith("HTTP/") || statusLine.size() < 12 || statusLine.at(6) != '.' ||
            statusLine.at(8) != ' ')
            return false;
        const QByteArrayView version(statusLine.constData() + 5, 3);
        if (!allDigits(version.first(1), false) || !allDigits(version.last(1), false)) return false;
        _minor = statusLine.at(7) - '0';
        _major = statusLine.at(5) - '0';
        if (_major != 1) return false; // this reader speaks HTTP/1.x only
        const QByteArrayView code(statusLine.constData() + 9, 3);
        if (!allDigits(code, false) || (statusLine.size() > 12 && statusLine.at(12) != ' ')) return false;
        _status = QByteArray(code.data(), code.size()).toInt();
        if (_status < 100 || _status > 599) return false;
        _reason = statusLine.size() > 13 ? statusLine.mid(13) : QByteArray();
        return true;
    }

    void parse() {
        const QPointer<Reply> alive(this);
        bool grew = false;
        for (;;) {
            if (!alive || _finished || _aborted || _fallback) return;
            switch (_stage) {
            case Stage::Status: {
                QByteArray l;
                if (!line(&l)) return flush(grew);
                if (l.isEmpty()) continue; // a stray line end before the status line
                if (!parseStatus(l)) return protocolFailure();
                _headers.clear();
                _length.reset();
                _stage = Stage::Headers;
                continue;
            }
            case Stage::Headers: {
                QByteArray l;
                if (!line(&l)) return flush(grew);
                if (!l.isEmpty()) {
                    if (l.at(0) == ' ' || l.at(0) == '\t') {
                        // A folded line continues the header before it; with none before, it is no header.
                        // The framing headers are read as one line each, so a fold of theirs is refused.
                        if (_headers.empty() || !isFieldValue(l) || sameName(_lastName, "content-length") ||
                            sameName(_lastName, "transfer-encoding"))
                            return protocolFailure();
                        _headers.back().second += ' ' + l.trimmed();
                        continue;
                    }
                    QByteArray name, value;
                    if (!headerLine(l, &name, &value)) return protocolFailure();
                    // Each length is read where it stands: joined, an empty one would vanish.
                    if (sameName(name, "content-length") && !contentLength(value, &_length)) return protocolFailure();
                    _lastName = name;
                    addAnswerHeader(_headers, std::move(name), std::move(value));
                    continue;
                }
                // A switch of protocols this request did not ask for is no answer to it.
                if (_status == 101 && !findValue(_request.headers, "upgrade")) return protocolFailure();
                if (_status >= 100 && _status <= 199 && _status != 101) { // an interim answer: the real one follows
                    _stage = Stage::Status;
                    continue;
                }
                startBody();
                if (!alive || _finished || _aborted) return;
                continue;
            }
            case Stage::Body: {
                qint64 n = _in.size() - _inAt;
                if (_framing == Framing::Length) n = std::min(n, _left);
                if (n > 0) {
                    take(n);
                    grew = true;
                }
                if (_framing == Framing::Length && _left == 0) {
                    _stage = Stage::Done;
                    continue;
                }
                return flush(grew);
            }
            case Stage::ChunkSize: {
                QByteArray l;
                if (!line(&l)) return flush(grew);
                qsizetype extra = 0;
                const std::optional<qint64> parsed = chunkSize(l, &extra);
                if (!parsed) return protocolFailure();
                _headBytes += extra;
                if (_headBytes > kMaxHeadBytes) return protocolFailure();
                const qint64 size = *parsed;
                _left = size;
                _stage = size == 0 ? Stage::Trailers : Stage::ChunkData;
                continue;
            }
            case Stage::ChunkData: {
                const qint64 n = std::min<qint64>(_in.size() - _inAt, _left);
                if (n > 0) {
                    take(n);
                    grew = true;
                }
                if (_left > 0) return flush(grew);
                _stage = Stage::ChunkEnd;
                continue;
            }
            case Stage::ChunkEnd: {
                QByteArray l;
                if (!line(&l)) return flush(grew);
                if (!l.isEmpty()) return protocolFailure();
                _stage = Stage::ChunkSize;
                continue;
            }
            case Stage::Trailers: {
                QByteArray l;
                if (!line(&l)) return flush(grew);
                if (l.isEmpty()) {
                    _stage = Stage::Done;
                    continue;
                }
                QByteArray name, value; // read for its form only: trailers are not passed on
                if (!headerLine(l, &name, &value)) return protocolFailure();
                continue;
            }
            case Stage::Done: {
                if (grew) {
                    flush(true);
                    if (!alive || _finished || _aborted) return;
                }
                complete(true);
                return;
            }
            }
        }
    }

    void take(qint64 n) {
        if (!_discardBody) {
            if (_body.isEmpty() && _inAt == 0 && n == _in.size()) _body = std::move(_in);
            else _body.append(_in.constData() + _inAt, n);
        }
        _received += n;
        if (_framing != Framing::UntilClose) _left -= n;
        _inAt += n;
        if (_in.isEmpty() || _inAt == _in.size()) {
            _in.clear();
            _inAt = 0;
        }
    }

    // Hands what the body has gained to the reader.
    void flush(bool grew) {
        if (_inAt > 0 && _inAt == _in.size()) {
            _in.clear();
            _inAt = 0;
        }
        if (!grew || _discardBody) return;
        const QPointer<Reply> alive(this);
        Q_EMIT readyRead();
        if (!alive || _aborted) return;
        for (const Listener& l : std::vector<Listener>(_events))
            if (l.context && l.events.downloadProgress) l.events.downloadProgress(_received, _total);
        if (alive && !_aborted && overLimit()) _paused = true;
    }

    void startBody() {
        const QByteArray connection = valueOf(_headers, "connection").toLower();
        _keepAlive = _major > 1 || (_major == 1 && _minor >= 1) ? !connection.contains("close")
                                                                : connection.contains("keep-alive");
        _received = 0;
        _total = -1;
        const bool bodyless = _status == 204 || _status == 304 || _request.method == "HEAD";
        const QByteArray* codings = findValue(_headers, "transfer-encoding");
        // Codings other than chunked, or chunked not last, leave no way to tell where the body ends.
        if (codings && !bodyless && !onlyChunked(*codings)) return protocolFailure();
        const bool chunked = codings != nullptr;
        const qint64 declared = _length.value_or(-1);
        _headBytes = 0;
        _headLines = 0;
        if (bodyless) _framing = Framing::None;
        else if (chunked) _framing = Framing::Chunked;
        else if (declared >= 0) _framing = declared == 0 ? Framing::None : Framing::Length;
        else _framing = Framing::UntilClose;
        if (_framing == Framing::Length) _left = _total = declared;
        if (_framing == Framing::UntilClose) _keepAlive = false;

        static constexpr int kRedirects[] = {301, 302, 303, 305, 307, 308};
        _discardBody = _followsRedirects &&
                       std::find(std::begin(kRedirects), std::end(kRedirects), _status) != std::end(kRedirects) &&
                       !valueOf(_headers, "location").isEmpty();
        _stage = _framing == Framing::None      ? Stage::Done
                 : _framing == Framing::Chunked ? Stage::ChunkSize
                                                : Stage::Body;
        if (_discardBody) return; // Qt's path will answer it
        saveCookies();
        _announced = true;
        const QPointer<Reply> alive(this);
        for (const Listener& l : std::vector<Listener>(_events)) {
            if (!alive || _aborted) return;
            if (l.context && l.events.metaDataChanged) l.events.metaDataChanged();
        }
    }

    void saveCookies() {
        if (_request.isolated || !_nam) return;
        const QByteArray set = valueOf(_headers, "set-cookie");
        if (set.isEmpty()) return;
        if (QNetworkCookieJar* jar = _nam->cookieJar())
            jar->setCookiesFromUrl(QNetworkCookie::parseCookies(set), _request.url);
    }

    // The whole answer has arrived; `reusable` when the connection may serve the next request.
    void complete(bool reusable) {
        QTcpSocket* socket = std::exchange(_socket, nullptr);
        const bool keep = reusable && _keepAlive && !_closing && _in.size() == _inAt && socket &&
                          socket->state() == QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0;
        if (socket) {
            QObject::disconnect(socket, nullptr, this, nullptr);
            if (keep && _pool) _pool->keep(_key, socket);
            else Pool::discard(socket);
        }
        releaseSlot();
        if (_discardBody) {
            handToQt();
            return;
        }
        _finished = true;
        finish();
    }

    void fail(int code, QString text) {
        if (_finished || _aborted) return;
        _error = code;
        _errorText = std::move(text);
        _finished = true;
        if (_discardBody) _announced = false;
        finish();
    }

    void finish() {
        const QPointer<Reply> alive(this);
        for (const Listener& l : std::vector<Listener>(_events)) {
            if (!alive || _aborted) return;
            if (l.context && l.events.finished) l.events.finished();
        }
    }

    // A redirect Qt would follow: the request goes Qt's way from the start, so
    // its policy, limit and error texts are Qt's own.
    void handToQt() {
        if (!_nam) return fail(QNetworkReply::UnknownNetworkError, QStringLiteral("Network access is disabled."));
        NetworkHttpRequest again = _request;
        again.ownConnection = false;
        if (const std::optional<QUrl> target = sameOriginResend()) {
            again.url = *target;
            again.maxRedirects = (_request.maxRedirects < 0 ? kQtMaxRedirects : _request.maxRedirects) - 1;
            saveCookies(); // as Qt keeps those of each answer on its way
        }
        _fallback = _qt.start(*_nam, again);
        _fallback->setParent(this);
        const QPointer<Reply> self(this);
        connect(_fallback, &QNetworkReply::metaDataChanged, this, [this] {
            for (const Listener& l : std::vector<Listener>(_events))
                if (l.context && l.events.metaDataChanged) l.events.metaDataChanged();
        });
        connect(_fallback, &QIODevice::readyRead, this, [this] { Q_EMIT readyRead(); });
        connect(_fallback, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
            for (const Listener& l : std::vector<Listener>(_events))
                if (l.context && l.events.downloadProgress) l.events.downloadProgress(received, total);
        });
        connect(_fallback, &QNetworkReply::finished, this, [this] {
            _finished = true;
            finish();
        });
    }

    // A 307 or 308 of a POST to the same origin, where Qt would send the same
    // request to the target: the target. Qt 6.4 follows such a redirect by
    // rewinding the body its transfer thread reads from this one; under load
    // that sends the first request twice and fails the second with "Unknown
    // error". Handed the target itself, Qt sends the request once, as it would
    // have after the redirect (the same origin: the same headers and cookies).
    // Any other redirect, and one past the limit, Qt follows or refuses itself.
    std::optional<QUrl> sameOriginResend() const {
        if (_request.method != "POST" || (_status != 307 && _status != 308) || _request.maxRedirects == 0)
            return std::nullopt;
        const QUrl target = _request.url.resolved(QUrl::fromEncoded(valueOf(_headers, "location")));
        // Qt's test of an origin: scheme, host and port as written.
        if (!target.isValid() || target.scheme() != _request.url.scheme() || target.host() != _request.url.host() ||
            target.port() != _request.url.port())
            return std::nullopt;
        return target;
    }

    void releaseSlot() {
        if (_slotHeld && _pool) _pool->release(_key);
        _slotHeld = false;
    }

    QPointer<Pool> _pool;
    QPointer<QNetworkAccessManager> _nam;
    NetworkHttpRequest _request;
    Origin _origin;
    QString _key;
    QByteArray _wire;
    QtPath _qt;
    QTcpSocket* _socket = nullptr;
    bool _slotHeld = true; // the pool counts this request against its origin until it ends
    bool _reused = false;
    int _resends = 0;
    bool _followsRedirects = true;
    qint64 _readLimit = 0;
    bool _paused = false;
    bool _closing = false;

    QByteArray _in;
    qsizetype _inAt = 0;
    qsizetype _headBytes = 0;
    int _headLines = 0;
    Stage _stage = Stage::Status;
    Framing _framing = Framing::None;
    qint64 _left = 0;
    qint64 _received = 0;
    qint64 _total = -1;
    int _major = 1;
    int _minor = 1;
    bool _keepAlive = true;
    bool _discardBody = false;
    bool _answerBegun = false;     // a byte of the answer has come on this connection
    std::optional<qint64> _length; // the answer's Content-Length, once read
    QByteArray _lastName;          // the header a folded line would continue

    int _status = 0;
    QByteArray _reason;
    Pairs _headers;
    bool _announced = false;
    bool _finished = false;
    bool _aborted = false;
    int _error = 0;
    QString _errorText;

    QByteArray _body;
    qsizetype _bodyAt = 0;

    std::vector<Listener> _events;
    QPointer<QNetworkReply> _fallback;
};

// Whether Qt would reach the URL without a proxy.
bool direct(QNetworkAccessManager& nam, const QUrl& url) {
    if (nam.proxyFactory()) return false;
    const QNetworkProxy own = nam.proxy();
    if (own.type() == QNetworkProxy::NoProxy) return true;
    if (own.type() != QNetworkProxy::DefaultProxy) return false;
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
    return proxies.isEmpty() || proxies.front().type() == QNetworkProxy::NoProxy;
}

bool eligible(QNetworkAccessManager& nam, const NetworkHttpRequest& r) {
    if (!r.ownConnection || r.send != NetworkSend::ByMethod || r.transferTimeoutMs > 0) return false;
    const bool bodyless = (r.method == "GET" || r.method == "DELETE") && r.body.isEmpty();
    if (!bodyless && r.method != "POST") return false;
    const QString scheme = r.url.scheme();
    const bool tls = scheme == QLatin1String("https");
    if (!r.url.isValid() || r.url.host().isEmpty() || !r.url.userInfo().isEmpty()) return false;
    if (!tls && scheme != QLatin1String("http")) return false;
    if (tls && !QSslSocket::supportsSsl()) return false;
    if (nam.cache() || nam.isStrictTransportSecurityEnabled()) return false;
    return direct(nam, r.url);
}

// The request as Qt writes it, with the fields Qt adds of its own. The answer
// is asked for uncompressed: Qt would unpack it, and the caller sees the same
// bytes either way.
QByteArray wireOf(QNetworkAccessManager& nam, const NetworkHttpRequest& r) {
    Pairs fields;
    for (const auto& [name, value] : r.headers) putHeader(fields, name, value);
    if (!r.pinnedName.isEmpty() && valueOf(fields, "host").isEmpty()) {
        QUrl named = r.url;
        named.setHost(r.pinnedName);
        putHeader(fields, "Host", hostHeader(named));
    }
    if (r.method == "POST") putHeader(fields, "Content-Length", QByteArray::number(r.body.size()));
    if (!r.isolated) {
        if (QNetworkCookieJar* jar = nam.cookieJar()) {
            const QList<QNetworkCookie> cookies = jar->cookiesForUrl(r.url);
            if (!cookies.isEmpty()) {
                QByteArray line;
                for (const QNetworkCookie& c : cookies) {
                    if (!line.isEmpty()) line += "; ";
                    line += c.toRawForm(QNetworkCookie::NameAndValueOnly);
                }
                putHeader(fields, "Cookie", line);
            }
        }
    }
    if (valueOf(fields, "connection").isEmpty()) fields.emplace_back("Connection", "Keep-Alive");
    if (valueOf(fields, "accept-encoding").isEmpty()) fields.emplace_back("Accept-Encoding", "identity");
    if (valueOf(fields, "accept-language").isEmpty()) fields.emplace_back("Accept-Language", acceptLanguage());
    if (valueOf(fields, "user-agent").isEmpty()) fields.emplace_back("User-Agent", "Mozilla/5.0");
    QByteArray wire;
    wire.reserve(256 + r.body.size());
    wire += r.method + ' ' + target(r.url) + " HTTP/1.1\r\n";
    if (valueOf(fields, "host").isEmpty()) wire += "Host: " + hostHeader(r.url) + "\r\n";
    for (const auto& [name, value] : fields) wire += name + ": " + value + "\r\n";
    wire += "\r\n";
    wire += r.body;
    return wire;
}

} // namespace

QIODevice* start(QNetworkAccessManager& nam, const NetworkHttpRequest& request, const QtPath& qt) {
    // Neither path writes a header that would end its line early: Qt writes values as given.
    for (const auto& [name, value] : request.headers) {
        if (isToken(name) && isFieldValue(value)) continue;
        Origin none;
        auto* refused = new Reply(nullptr, &nam, request, none, {}, qt);
        refused->refuse(
            isToken(name)
                ? QStringLiteral("The request header \"%1\" holds a line end or NUL").arg(QString::fromLatin1(name))
                : QStringLiteral("A request header's name is no token"));
        return refused;
    }
    if (!eligible(nam, request)) return nullptr;
    Origin origin;
    origin.tls = request.url.scheme() == QLatin1String("https");
    origin.connectHost = request.url.host();
    origin.port = static_cast<quint16>(request.url.port(origin.tls ? 443 : 80));
    origin.peerName = request.pinnedName.isEmpty() ? origin.connectHost : request.pinnedName;
    Pool* pool = Pool::of(nam);
    if (!pool->reserve(origin.key())) return nullptr;
    auto* reply = new Reply(pool, &nam, request, origin, wireOf(nam, request), qt);
    reply->send();
    return reply;
}

bool head(const QIODevice* device, NetworkHttpHead* out) {
    const auto* reply = dynamic_cast<const Reply*>(device);
    if (!reply) return false;
    *out = reply->head();
    return true;
}

bool abort(QIODevice* device) {
    auto* reply = dynamic_cast<Reply*>(device);
    if (!reply) return false;
    reply->abortTransfer();
    return true;
}

bool onEvents(QIODevice* device, QObject* context, NetworkHttpReplyEvents& events) {
    auto* reply = dynamic_cast<Reply*>(device);
    if (!reply) return false;
    reply->addEvents(context, std::move(events));
    return true;
}

} // namespace mcp_core::own_http
