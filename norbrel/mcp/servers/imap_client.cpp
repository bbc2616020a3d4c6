/*
 * Speaks the client side of IMAP over one socket: a command goes out under a fresh tag, and the
 * bytes that come back are cut into whole answers, parsed into value trees and turned into folder
 * names, UIDs or messages. Connection builds the command text and interprets the answers, while
 * its Session owns the socket, the deadlines and the tag matching. Connection::open connects and
 * logs in before it hands out a Connection; select must then name a folder before uidSearch or
 * uidFetch can work. When the answer stream can no longer be trusted the socket is aborted and
 * later commands are refused, whereas a NO or BAD throws and leaves the session usable.
 */
#include "norbrel/mcp/servers/imap_client.h"

#include "mcp_core/utils/address_class.h"
#include "mcp_core/utils/http_error.h"
#include "mcp_core/utils/socket_session.h"
#include "norbrel/mcp/servers/mime_message.h"

#include <QIODevice>

#include <limits>
#include <map>
#include <set>
#include <utility>

namespace norbrel::imap {

using std::chrono::milliseconds;

namespace {

// Shared by the whole process and read when a Session is constructed, so a change does not reach
// connections that already exist.
std::optional<QList<QByteArray>>& extraCasOverride() {
    static std::optional<QList<QByteArray>> value;
    return value;
}

// Read during login, at the moment a server turns out to offer no STARTTLS.
bool& loopbackExemption() {
    static bool value = true;
    return value;
}

// A line without a literal is an envelope or a list of folders at most; a
// server that never ends its line must not grow the buffer without bound.
constexpr qint64 kMaxLineBytes = 8LL * 1024 * 1024;
// One answer may carry several literals that each pass their own limit, so readResponse also holds
// the running total against this bound.
constexpr qint64 kMaxAnswerBytes = kMaxLiteralBytes + 4 * kMaxLineBytes;

QByteArray upper(const QByteArray& text) { return text.toUpper(); }

// What follows one of these words is free text for people. It is kept raw, since an unbalanced
// quote or parenthesis in it would fail as a value.
bool isStatusWord(const QByteArray& word) {
    const QByteArray w = upper(word);
    return w == "OK" || w == "NO" || w == "BAD" || w == "BYE" || w == "PREAUTH";
}

// A status answer fills status and text, a data answer fills values, and a continuation fills text
// alone. "* 12 FETCH (UID 7)" gives the values 12, FETCH and a list, so FETCH stands at index 1,
// while LIST and SEARCH stand at index 0.
struct Response {
    enum class Type { Untagged, Continuation, Tagged };
    Type type = Type::Untagged;
    QByteArray tag;
    QByteArray status;         // upper case, for status responses
    QByteArray text;           // the text after the status word
    std::vector<Value> values; // data responses: every value after "*"

    bool isStatus() const { return !status.isEmpty(); }
};

// Reads one whole answer (its last line ends it; literals are taken by length).
class Parser {
public:
    // Keeps a reference, so the raw bytes must outlive the parser.
    explicit Parser(const QByteArray& raw) : _d(raw) {}

    // Returns nullopt for malformed input; the caller then gives up the connection, as there is no
    // resynchronising in the middle of an answer.
    std::optional<Response> response() {
        Response r;
        if (_d.startsWith('+')) {
            r.type = Response::Type::Continuation;
            r.text = restOfLine(1);
            return r;
        }
        const qsizetype space = _d.indexOf(' ');
        // Rejects a line without any space as well as one that starts with a space and so has an
        // empty tag.
        if (space <= 0) return std::nullopt;
        r.tag = _d.left(space);
        r.type = r.tag == "*" ? Response::Type::Untagged : Response::Type::Tagged;
        _p = space + 1;
        const qsizetype wordEnd = endOfWord(_p);
        const QByteArray word = _d.mid(_p, wordEnd - _p);
        if (isStatusWord(word)) {
            r.status = upper(word);
            r.text = restOfLine(wordEnd);
            return r;
        }
        // A tagged answer completes a command and must therefore carry a status word.
        if (r.type == Response::Type::Tagged) return std::nullopt;
        // The position still stands on the first word here, so the keyword itself becomes
        // values[0].
        while (true) {
            skipSpaces();
            if (atLineEnd()) break;
            std::optional<Value> v = value(0);
            if (!v) return std::nullopt;
            r.values.push_back(std::move(*v));
        }
        return r;
    }

private:
    bool atLineEnd() const { return _p >= _d.size() || _d[_p] == '\r' || _d[_p] == '\n'; }
    void skipSpaces() {
        while (_p < _d.size() && _d[_p] == ' ') ++_p;
    }
    qsizetype endOfWord(qsizetype from) const {
        qsizetype e = from;
        while (e < _d.size() && _d[e] != ' ' && _d[e] != '\r' && _d[e] != '\n') ++e;
        return e;
    }
    QByteArray restOfLine(qsizetype from) const {
        QByteArray rest = _d.mid(from);
        while (rest.endsWith('\n') || rest.endsWith('\r')) rest.chop(1);
        return rest.trimmed();
    }

    // Recursive descent: reads one value at the current position and leaves the position just
    // behind it. The depth limit bounds how far nested parentheses from the server can grow the
    // stack.
    std::optional<Value> value(int depth) {
        if (depth > 64 || _p >= _d.size()) return std::nullopt;
        const char c = _d[_p];
        if (c == '(') {
            ++_p;
            Value list;
            list.kind = Value::Kind::List;
            while (true) {
                skipSpaces();
                // A list must close before its line ends. Line breaks inside a literal do not trip
                // this, because literal() steps over them by count.
                if (_p >= _d.size() || atLineEnd()) return std::nullopt;
                if (_d[_p] == ')') {
                    ++_p;
                    return list;
                }
                std::optional<Value> item = value(depth + 1);
                if (!item) return std::nullopt;
                list.items.push_back(std::move(*item));
            }
        }
        if (c == '"') return quotedString();
        if (c == '{') return literal();
        if (c == ')') return std::nullopt;
        return atom();
    }

    // A backslash takes the next byte as it is, so the six characters "a\"b" between and including
    // the quotes yield a"b. A bare line end inside the quotes is malformed.
    std::optional<Value> quotedString() {
        ++_p;
        Value v;
        v.kind = Value::Kind::String;
        while (_p < _d.size()) {
            const char c = _d[_p++];
            if (c == '"') return v;
            if (c == '\r' || c == '\n') return std::nullopt;
            if (c == '\\') {
                if (_p >= _d.size()) return std::nullopt;
                v.text += _d[_p++];
                continue;
            }
            v.text += c;
        }
        return std::nullopt;
    }

    // Takes the content by length, so quotes, parentheses and line breaks in it mean nothing. For
    // "{5}\r\nhello" read from position 0, close is 2, start is 5 and the position ends at 10.
    std::optional<Value> literal() {
        const qsizetype close = _d.indexOf('}', _p);
        if (close < 0) return std::nullopt;
        QByteArray digits = _d.mid(_p + 1, close - _p - 1);
        // A plus sign after the count marks a literal that needs no continuation; the count is
        // read the same way.
        if (digits.endsWith('+')) digits.chop(1);
        bool ok = false;
        const qint64 n = digits.toLongLong(&ok);
        if (!ok || n < 0 || close + 2 >= _d.size() || _d[close + 1] != '\r' || _d[close + 2] != '\n')
            return std::nullopt;
        const qsizetype start = close + 3;
        if (start + n > _d.size()) return std::nullopt;
        Value v;
        v.kind = Value::Kind::String;
        v.text = _d.mid(start, n);
        _p = start + n;
        return v;
    }

    // Inside square brackets, spaces and parentheses belong to the atom, so "BODY[HEADER.FIELDS
    // (FROM)]" stays one value instead of falling apart into an atom and a list.
    std::optional<Value> atom() {
        const qsizetype start = _p;
        int brackets = 0;
        while (_p < _d.size()) {
            const char c = _d[_p];
            if (c == '\r' || c == '\n') break;
            if (brackets == 0 && (c == ' ' || c == '(' || c == ')' || c == '"' || c == '{')) break;
            if (c == '[') ++brackets;
            if (c == ']' && brackets > 0) --brackets;
            ++_p;
        }
        // A bracket still open at the line end makes the whole answer malformed.
        if (_p == start || brackets != 0) return std::nullopt;
        Value v;
        v.text = _d.mid(start, _p - start);
        // The bare word NIL, in any case, means no value. A quoted "NIL" goes through quotedString
        // and stays ordinary text.
        v.kind = upper(v.text) == "NIL" ? Value::Kind::Nil : Value::Kind::Atom;
        if (v.kind == Value::Kind::Nil) v.text.clear();
        return v;
    }

    const QByteArray& _d;
    qsizetype _p = 0;
};

// Accepts non-negative decimal atoms; a quoted "12" is refused because its kind is String.
std::optional<std::int64_t> number(const Value& v) {
    if (v.kind != Value::Kind::Atom) return std::nullopt;
    bool ok = false;
    const qlonglong n = v.text.toLongLong(&ok);
    if (!ok || n < 0) return std::nullopt;
    return n;
}

// Cuts server text to 200 bytes for error messages, since a malformed answer can hold a whole
// mail.
QString printable(const QByteArray& raw) {
    QByteArray shown = raw.left(200);
    while (shown.endsWith('\n') || shown.endsWith('\r')) shown.chop(1);
    return QString::fromUtf8(shown);
}

// An address is a list of name, route, mailbox and host; the route at index 1 is not used. NIL in
// place of the list means no addresses and gives an empty result, but a short entry inside a list
// throws.
std::vector<Address> addresses(const Value& list) {
    std::vector<Address> out;
    if (!list.isList()) return out;
    for (const Value& a : list.items) {
        if (!a.isList() || a.items.size() < 4) throw ImapError(QStringLiteral("malformed address in the FETCH answer"));
        const QByteArray mailbox = a.items[2].bytes();
        const QByteArray host = a.items[3].bytes();
        if (a.items[3].isNil()) continue; // the start or end of a group
        Address address;
        address.name = decodeHeaderText(a.items[0].bytes());
        // With one half empty the other stands alone, without a dangling at sign.
        if (!mailbox.isEmpty() && !host.isEmpty()) address.email = QString::fromUtf8(mailbox + '@' + host);
        else address.email = QString::fromUtf8(mailbox + host);
        out.push_back(std::move(address));
    }
    return out;
}

// The ten fields come in a fixed order: date, subject, from, sender, reply-to, to, cc, bcc,
// in-reply-to, message-id. That is why to and cc sit at 5 and 6.
Envelope envelopeOf(const Value& v) {
    if (!v.isList() || v.items.size() < 10) throw ImapError(QStringLiteral("malformed ENVELOPE in the FETCH answer"));
    Envelope e;
    e.date = v.items[0].bytes();
    e.subject = decodeHeaderText(v.items[1].bytes());
    e.from = addresses(v.items[2]);
    e.to = addresses(v.items[5]);
    e.cc = addresses(v.items[6]);
    return e;
}

// Accepts space to tilde. Empty text passes too and is then sent as an empty quoted string.
bool isAsciiText(const QByteArray& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
    return true;
}

// Text outside printable ASCII goes as a literal, because quoted() would drop a line break or NUL
// and so change a password. The flag in the Piece tells run() which form to send.
Piece astring(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    if (isAsciiText(bytes)) return {quoted(bytes), false};
    return {bytes, true};
}

} // namespace

// ---------------------------------------------------------------- texts

QByteArray quoted(const QByteArray& text) {
    QByteArray out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text) {
        // These bytes cannot stand in a quoted string, and a line break would end the command
        // early and let the rest of the text be read as a new one.
        if (c == '\0' || c == '\r' || c == '\n') continue;
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// Decodes IMAP's modified UTF-7, in which an ampersand opens a base64 run of UTF-16BE and a hyphen
// closes it. "&AOk-" holds the bytes 00 E9 and gives U+00E9; "R&-D" gives "R&D".
QString decodeMailboxName(const QByteArray& name) {
    QString out;
    qsizetype i = 0;
    while (i < name.size()) {
        const char c = name[i];
        if (c != '&') {
            out += QChar::fromLatin1(c);
            ++i;
            continue;
        }
        const qsizetype end = name.indexOf('-', i + 1);
        if (end < 0) { // not closed: keep the rest as it stands
            out += QString::fromLatin1(name.mid(i));
            break;
        }
        if (end == i + 1) {
            out += QLatin1Char('&');
        } else {
            QByteArray b64 = name.mid(i + 1, end - i - 1);
            // The modified alphabet writes a comma where base64 has a slash, as the slash often
            // separates folder levels.
            b64.replace(',', '/');
            const QByteArray utf16 = QByteArray::fromBase64(b64);
            // Units are appended in order, so a surrogate pair comes out whole; an odd byte left
            // at the end is ignored.
            for (qsizetype k = 0; k + 1 < utf16.size(); k += 2)
                out += QChar(static_cast<char16_t>((static_cast<unsigned char>(utf16[k]) << 8) |
                                                   static_cast<unsigned char>(utf16[k + 1])));
        }
        i = end + 1;
    }
    return out;
}

// Inverse of decodeMailboxName. Neighbouring characters outside printable ASCII share one base64
// run, so U+00E9 followed by an ampersand becomes "&AOk-&-". The LIST wildcards * and % are
// printable and pass unchanged.
QByteArray encodeMailboxName(const QString& name) {
    QByteArray out;
    QByteArray pending; // UTF-16BE of the characters waiting for a base64 run
    auto flush = [&] {
        // Without this check an empty run would be written as "&-", which reads back as an
        // ampersand.
        if (pending.isEmpty()) return;
        QByteArray b64 = pending.toBase64(QByteArray::OmitTrailingEquals);
        b64.replace('/', ',');
        out += '&' + b64 + '-';
        pending.clear();
    };
    for (QChar ch : name) {
        const char16_t u = ch.unicode();
        if (u >= 0x20 && u <= 0x7E) {
            // The waiting run must be written before the plain character, or the name would change
            // its order.
            flush();
            if (u == '&') out += "&-";
            else out += static_cast<char>(u);
        } else {
            pending += static_cast<char>(u >> 8);
            pending += static_cast<char>(u & 0xFF);
        }
    }
    // Writes the run of a name that ends in encoded characters.
    flush();
    return out;
}

QString decodeHeaderText(const QByteArray& raw) { return mime::decodeHeaderText(raw); }

// ---------------------------------------------------------------- session

// One connection and the coroutine waiting on it; each command runs under a
// deadline of its own.
class Connection::Session {
public:
    // The host and port are read from the member, since the parameter has been moved from by then.
    // An invalid port throws here, before anything is opened.
    explicit Session(Account account)
        : _account(std::move(account)),
          _io(QStringLiteral("imap"), _account.host, checkedPort(_account.port), extraCasOverride()),
          _socket(_io.device()) {}

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool encrypted() const { return _io.encrypted(); }
    // Covers both a session given up by abort() and a failure noticed by the socket layer itself.
    bool broken() const { return _broken || _io.failed(); }

    QCoro::Task<void> connect() {
        // Opening the connection and waiting for the greeting share this one deadline.
        _io.arm(kConnectTimeout);
        auto opening = _io.open(_account.implicitTls);
        co_await opening;
        auto reading = readResponse();
        const Response greeting = co_await reading;
        if (greeting.type != Response::Type::Untagged || (greeting.status != "OK" && greeting.status != "PREAUTH"))
            fail(QStringLiteral("the server refused the connection: ") + printable(greeting.text));
        _preauthenticated = greeting.status == "PREAUTH";
    }

    // Returns the names in upper case, so login() can compare them exactly. Index 0 is the keyword
    // itself and is skipped.
    QCoro::Task<QStringList> capabilities() {
        auto running = run({{"CAPABILITY", false}}, "CAPABILITY");
        const std::vector<Response> answers = co_await running;
        QStringList caps;
        for (const Response& r : answers) {
            if (r.values.empty() || upper(r.values[0].bytes()) != "CAPABILITY") continue;
            for (size_t i = 1; i < r.values.size(); ++i) caps << QString::fromLatin1(upper(r.values[i].bytes()));
        }
        co_return caps;
    }

    QCoro::Task<void> startTls() {
        auto running = run({{"STARTTLS", false}}, "STARTTLS");
        co_await running;
        // Anything already sent after the answer came before the encryption
        // and could be anyone's; it must not be taken as the server's word.
        if (_socket.bytesAvailable() > 0) fail(QStringLiteral("the server sent unencrypted data after STARTTLS"));
        // The handshake gets a deadline of its own rather than what the STARTTLS command left
        // over.
        _io.arm(kCommandTimeout);
        auto securing = _io.startTls();
        co_await securing;
    }

    QCoro::Task<void> login() {
        if (_preauthenticated) co_return;
        if (!_account.implicitTls) {
            auto asking = capabilities();
            QStringList caps = co_await asking;
            if (caps.contains(QLatin1String("STARTTLS"))) {
                auto securing = startTls();
                co_await securing;
                // The first list arrived unencrypted and servers may offer other capabilities
                // under TLS, so the check for LOGINDISABLED below uses this new one.
                auto again = capabilities();
                caps = co_await again;
            } else if (!(loopbackExemption() && mcp_core::isLoopbackHost(_account.host))) {
                throw ImapError(QString::fromLatin1(kNoTlsText));
            }
            if (caps.contains(QLatin1String("LOGINDISABLED"))) {
                // An unencrypted connection gets this far just for an exempt loopback host; there
                // the missing encryption is reported as the reason.
                if (!_io.encrypted()) throw ImapError(QString::fromLatin1(kNoTlsText));
                throw ImapError(QStringLiteral("the server refuses LOGIN, so the password is not sent."));
            }
        }
        // User name and password are pieces of their own, as either may need to be a literal. The
        // separate name "LOGIN" is what error texts quote, so the command with the password does
        // not show up in them.
        std::vector<Piece> command{
            {"LOGIN ", false}, astring(_account.username), {" ", false}, astring(_account.password)};
        auto running = run(std::move(command), "LOGIN");
        co_await running;
    }

    // Sends one command and collects its untagged answers until its tagged
    // OK; NO and BAD throw with the server's text.
    QCoro::Task<std::vector<Response>> run(std::vector<Piece> pieces, QByteArray name) {
        if (broken()) throw ImapError(QStringLiteral("the connection can no longer be used"));
        // Restarts the clock for this command, literals and answers included.
        _io.arm(kCommandTimeout);
        // Tags run A1, A2 and so on; a fresh one per command lets checkTagged notice an answer
        // that belongs to another.
        const QByteArray tag = 'A' + QByteArray::number(++_tagCount);
        std::vector<Response> untagged;
        QByteArray pending = tag + ' ';
        for (const Piece& piece : pieces) {
            if (!piece.literal) {
                pending += piece.bytes;
                continue;
            }
            // A literal is announced by size and its bytes are held back until the server asks for
            // them. A 7-byte password sends the line up to "{7}", waits for the continuation, and
            // then puts the 7 bytes at the head of the next write.
            pending += '{' + QByteArray::number(piece.bytes.size()) + "}\r\n";
            _socket.write(pending);
            pending.clear();
            while (true) {
                auto reading = readResponse();
                Response r = co_await reading;
                if (r.type == Response::Type::Continuation) break;
                if (r.type == Response::Type::Tagged) {
                    // NO or BAD throws here and the session stays usable, as no literal byte has
                    // gone out. An OK at this point means both sides are out of step, so the next
                    // line drops the connection.
                    checkTagged(r, tag, name);
                    fail(QStringLiteral("the server answered before the literal was sent"));
                }
                // Untagged answers may also arrive while a continuation is awaited, and they count
                // toward the result.
                checkUntagged(r, name);
                untagged.push_back(std::move(r));
            }
            pending += piece.bytes;
        }
        pending += "\r\n";
        _socket.write(pending);
        while (true) {
            auto reading = readResponse();
            Response r = co_await reading;
            // The command is complete by now, so a request for more input means the exchange is
            // out of step.
            if (r.type == Response::Type::Continuation) fail(QStringLiteral("unexpected continuation request"));
            if (r.type == Response::Type::Tagged) {
                checkTagged(r, tag, name);
                co_return untagged;
            }
            checkUntagged(r, name);
            untagged.push_back(std::move(r));
        }
    }

    QCoro::Task<void> logout() {
        // A connection that is already unusable is dropped without a goodbye, so logout() does not
        // throw for it.
        if (broken() || !_io.connected()) {
            _io.abort();
            co_return;
        }
        try {
            auto running = run({{"LOGOUT", false}}, "LOGOUT");
            co_await running;
        } catch (const mcp_core::HttpError&) {
            if (!_byeSeen) throw; // closed after its goodbye: logged out
        }
        _io.closeGracefully();
    }

    void abort() {
        // Set first and kept for good, so that run() refuses further commands.
        _broken = true;
        _io.abort();
    }

private:
    // A plain cast would wrap silently: 66529 would become port 993.
    static quint16 checkedPort(int port) {
        if (port <= 0 || port > 65535) throw ImapError(QStringLiteral("invalid port ") + QString::number(port));
        return static_cast<quint16>(port);
    }

    // For errors after which the position in the stream is unknown. The connection is given up
    // before the throw, so a caller who catches the error cannot go on with it.
    [[noreturn]] void fail(const QString& text) {
        abort();
        throw ImapError(text);
    }

    // A foreign tag drops the connection. A refusal under the right tag is a normal outcome and
    // just throws.
    void checkTagged(const Response& r, const QByteArray& tag, const QByteArray& name) {
        if (r.tag != tag) fail(QStringLiteral("unexpected answer from the server: ") + printable(r.tag + ' ' + r.text));
        if (r.status == "OK") return;
        throw ImapError(QString::fromLatin1(name) + QStringLiteral(" failed: ") + printable(r.text));
    }

    // BYE may come at any time and ends the session; during LOGOUT it is expected, and logout()
    // relies on the flag set here.
    void checkUntagged(const Response& r, const QByteArray& name) {
        if (r.status != "BYE") return;
        _byeSeen = true;
        if (name != "LOGOUT") fail(QStringLiteral("the server closed the session: ") + printable(r.text));
    }

    // Collects lines and literals until a line announces no further literal, then parses the
    // whole. "* 1 FETCH (BODY[] {3}\r\n", "abc" and ")\r\n" are read in three steps and become one
    // answer.
    QCoro::Task<Response> readResponse() {
        QByteArray raw;
        while (true) {
            // The second condition ends the wait when a line grows too long without a break;
            // otherwise buffering would go on until the deadline.
            auto lineReady =
                _io.waitUntil([this] { return _socket.canReadLine() || _socket.bytesAvailable() > kMaxLineBytes; });
            co_await lineReady;
            if (!_socket.canReadLine()) fail(QStringLiteral("the server sent an overlong line"));
            QByteArray line = _socket.readLine(kMaxLineBytes + 2);
            // A line ended by a bare LF is given CRLF, which announcedLiteral and the parser both
            // look for.
            if (!line.endsWith("\r\n")) {
                line.chop(1);
                line += "\r\n";
            }
            raw += line;
            if (raw.size() > kMaxAnswerBytes) fail(QStringLiteral("the server's answer is too large"));
            const std::optional<qint64> size = announcedLiteral(line);
            if (!size) break;
            // Checked before waiting for the bytes, so an oversized message is refused on its
            // announcement and not buffered first.
            if (*size > kMaxLiteralBytes)
                fail(QStringLiteral("the message is larger than ") + QString::number(kMaxLiteralBytes / (1024 * 1024)) +
                     QStringLiteral(" MB"));
            const qint64 n = *size;
            auto bytesReady = _io.waitUntil([this, n] { return _socket.bytesAvailable() >= n; });
            co_await bytesReady;
            raw += _socket.read(n);
            if (raw.size() > kMaxAnswerBytes) fail(QStringLiteral("the server's answer is too large"));
        }
        Parser parser(raw);
        std::optional<Response> r = parser.response();
        if (!r) fail(QStringLiteral("malformed answer from the server: ") + printable(raw));
        co_return std::move(*r);
    }

    // The size of the literal a line announces at its end ("{123}\r\n").
    static std::optional<qint64> announcedLiteral(const QByteArray& line) {
        if (!line.endsWith("}\r\n")) return std::nullopt;
        const qsizetype open = line.lastIndexOf('{');
        if (open < 0) return std::nullopt;
        // Leaves out the brace and the three closing characters: "{123}\r\n" has size 7 and open
        // 0, so 7 - 3 - 0 - 1 = 3 digits are taken.
        QByteArray digits = line.mid(open + 1, line.size() - 3 - open - 1);
        if (digits.endsWith('+')) digits.chop(1);
        // Braces without a pure number are ordinary text at the end of a line, and the answer ends
        // there.
        if (digits.isEmpty()) return std::nullopt;
        for (char c : digits)
            if (c < '0' || c > '9') return std::nullopt;
        // Eighteen digits always fit in 64 bits. Anything longer reports the maximum, which
        // readResponse rejects as too large, instead of overflowing.
        if (digits.size() > 18) return std::numeric_limits<qint64>::max();
        return digits.toLongLong();
    }

    // The order of these three matters: _io is built from _account, and _socket refers to the
    // device inside _io.
    Account _account;
    mcp_core::SocketSession _io;
    QIODevice& _socket;
    int _tagCount = 0;
    bool _broken = false;
    bool _byeSeen = false;
    bool _preauthenticated = false;

    friend class Connection;
};

// ---------------------------------------------------------------- connection

Connection::Connection(std::unique_ptr<Session> session) : _session(std::move(session)) {}
// Defined here because destroying the unique_ptr needs the complete Session type.
Connection::~Connection() = default;

bool Connection::encrypted() const { return _session->encrypted(); }

// If connecting or logging in throws, the session is destroyed with this coroutine and no
// half-open Connection reaches the caller.
QCoro::Task<std::unique_ptr<Connection>> Connection::open(Account account) {
    auto session = std::make_unique<Session>(std::move(account));
    auto connecting = session->connect();
    co_await connecting;
    auto loggingIn = session->login();
    co_await loggingIn;
    co_return std::unique_ptr<Connection>(new Connection(std::move(session)));
}

QCoro::Task<QStringList> Connection::list(QString reference, QString pattern) {
    std::vector<Piece> command{
        {"LIST " + quoted(encodeMailboxName(reference)) + ' ' + quoted(encodeMailboxName(pattern)), false}};
    auto running = _session->run(std::move(command), "LIST");
    const std::vector<Response> answers = co_await running;
    QStringList names;
    for (const Response& r : answers) {
        if (r.values.empty() || upper(r.values[0].bytes()) != "LIST") continue;
        // The values are the keyword, the attribute list, the hierarchy separator and the name, as
        // in LIST (\Noselect) "/" "Archive". The separator may be NIL, the name may not.
        if (r.values.size() < 4 || !r.values[1].isList() || r.values[3].isList() || r.values[3].isNil()) {
            _session->abort();
            throw ImapError(QStringLiteral("malformed LIST answer from the server"));
        }
        names << decodeMailboxName(r.values[3].text);
    }
    co_return names;
}

// The untagged answers are dropped; a folder that cannot be opened shows up as the exception from
// run().
QCoro::Task<void> Connection::select(QString mailbox) {
    auto running = _session->run({{"SELECT " + quoted(encodeMailboxName(mailbox)), false}}, "SELECT");
    co_await running;
}

// The criteria stay pieces so that search text can travel as a literal; the command word is put in
// front of them.
QCoro::Task<std::vector<std::int64_t>> Connection::uidSearch(std::vector<Piece> criteria) {
    criteria.insert(criteria.begin(), Piece{"UID SEARCH ", false});
    auto running = _session->run(std::move(criteria), "SEARCH");
    const std::vector<Response> answers = co_await running;
    std::vector<std::int64_t> uids;
    for (const Response& r : answers) {
        // Several SEARCH answers are joined, and one without numbers adds nothing.
        if (r.values.empty() || upper(r.values[0].bytes()) != "SEARCH") continue;
        for (size_t i = 1; i < r.values.size(); ++i) {
            const std::optional<std::int64_t> uid = number(r.values[i]);
            if (!uid) {
                _session->abort();
                throw ImapError(QStringLiteral("malformed SEARCH answer from the server"));
            }
            uids.push_back(*uid);
        }
    }
    co_return uids;
}

// The result follows the order of the server's answers, not of the request, and a UID the server
// does not report is simply absent.
QCoro::Task<std::vector<FetchedMessage>> Connection::uidFetch(std::vector<std::int64_t> uids, QByteArray items) {
    std::vector<FetchedMessage> out;
    // An empty set is not valid in a command, so nothing is sent.
    if (uids.empty()) co_return out;
    QByteArray set;
    for (std::int64_t uid : uids) {
        if (!set.isEmpty()) set += ',';
        set += QByteArray::number(static_cast<qlonglong>(uid));
    }
    auto running = _session->run({{"UID FETCH " + set + ' ' + items, false}}, "FETCH");
    const std::vector<Response> answers = co_await running;

    const std::set<std::int64_t> wanted(uids.begin(), uids.end());
    // A server may spread the items of one message over several answers, some without a UID. The
    // sequence number is present in all of them and ties them together.
    std::map<std::int64_t, size_t> bySequence; // sequence number -> index in `out`
    auto malformed = [this]() {
        _session->abort();
        return ImapError(QStringLiteral("malformed FETCH answer from the server"));
    };
    for (const Response& r : answers) {
        // Other untagged answers, such as "* 5 EXISTS", may be mixed in and are passed over.
        if (r.values.size() < 2 || upper(r.values[1].bytes()) != "FETCH") continue;
        const std::optional<std::int64_t> sequence = number(r.values[0]);
        // The list holds alternating keys and values, hence the even count.
        if (!sequence || r.values.size() != 3 || !r.values[2].isList() || r.values[2].items.size() % 2 != 0)
            throw malformed();
        FetchedMessage m;
        m.sequence = *sequence;
        // Tells "FLAGS ()" from an answer without flags, so that an empty list can still replace
        // earlier flags when merging.
        bool hasFlags = false;
        const std::vector<Value>& pairs = r.values[2].items;
        try {
            for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
                const QByteArray key = upper(pairs[i].bytes());
                const Value& v = pairs[i + 1];
                if (key == "UID") {
                    m.uid = number(v);
                    if (!m.uid) throw malformed();
                } else if (key == "FLAGS") {
                    if (!v.isList()) throw malformed();
                    hasFlags = true;
                    for (const Value& f : v.items) m.flags << QString::fromUtf8(f.bytes());
                } else if (key == "ENVELOPE") {
                    m.envelope = envelopeOf(v);
                } else if (key == "BODY[]") {
                    if (v.isList()) throw malformed();
                    m.body = v.bytes();
                }
            }
        } catch (const ImapError&) {
            // envelopeOf and addresses throw without touching the connection, so it is given up
            // here.
            _session->abort();
            throw;
        }
        // Unsolicited answers about other messages (flag changes) are not ours.
        if (m.uid && !wanted.count(*m.uid)) continue;
        // With no UID, envelope or body, there is nothing to show that the answer belongs to this
        // request.
        if (!m.uid && !m.envelope && !m.body) continue;
        const auto known = bySequence.find(m.sequence);
        if (known == bySequence.end()) {
            bySequence[m.sequence] = out.size();
            out.push_back(std::move(m));
            continue;
        }
        FetchedMessage& merged = out[known->second];
        // Later answers overwrite just the items they carry; the rest of the message stays as
        // collected.
        if (m.uid) merged.uid = m.uid;
        if (hasFlags) merged.flags = m.flags;
        if (m.envelope) merged.envelope = std::move(m.envelope);
        if (m.body) merged.body = std::move(m.body);
    }
    co_return out;
}

QCoro::Task<void> Connection::logout() {
    auto running = _session->logout();
    co_await running;
}

void Connection::setExtraCasForTesting(std::optional<QList<QByteArray>> pemCertificates) {
    extraCasOverride() = std::move(pemCertificates);
}

void Connection::setLoopbackExemptionForTesting(bool allowed) { loopbackExemption() = allowed; }

} // namespace norbrel::imap
