#pragma once
// A small IMAP4rev1 client (RFC 3501) on the UI thread's event loop: one
// connection, tagged commands answered in order, server literals ({n}) read
// by length and bounded, and the few commands a mail reader needs: LIST,
// SELECT, UID SEARCH, UID FETCH and LOGOUT. A TLS socket of
// mcp_core::SocketSession and coroutines; nothing blocks.
//
// TLS: implicit TLS from the first byte, or STARTTLS on a plain port. The
// certificate and the host name are always checked against the system's
// trusted roots (tests add their own CA). The password crosses only an
// encrypted connection; a server that offers no STARTTLS, or refuses LOGIN
// (LOGINDISABLED), gets none. Only the loopback interface may log in in the
// clear, and tests can withdraw even that.
//
// Limits: 20 s to connect (with the TLS handshake and the greeting), 30 s for
// every command; a literal above 32 MB and an answer that does not parse stop
// the session with an ImapError. After such a failure the connection is not
// used again: logout() only closes it.
//
// Failures the server reports or that break the protocol are ImapError (its
// text stands alone, e.g. "the message is larger than 32 MB"); connection,
// TLS and time-out failures are mcp_core::HttpError with the texts of the one
// socket mapping.

#include "mcp_core/utils/error_text.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace norbrel::imap {

class ImapError : public mcp_core::SelfDescribedError {
public:
    explicit ImapError(const QString& text) : SelfDescribedError(text.toStdString()) {}
};

constexpr std::chrono::milliseconds kConnectTimeout{20000};
constexpr std::chrono::milliseconds kCommandTimeout{30000};
constexpr qint64 kMaxLiteralBytes = 32LL * 1024 * 1024;

inline constexpr const char* kNoTlsText = "the server offers no TLS, so the password is not sent.";

// One value of a server answer: an atom (numbers and NIL-free words, also
// "BODY[]"), a string (quoted or literal, bytes as sent), NIL, or a list.
struct Value {
    enum class Kind { Atom, String, Nil, List };
    Kind kind = Kind::Nil;
    QByteArray text;
    std::vector<Value> items;

    bool isList() const { return kind == Kind::List; }
    bool isNil() const { return kind == Kind::Nil; }
    // Atom or string text; empty for NIL and lists.
    QByteArray bytes() const { return kind == Kind::Atom || kind == Kind::String ? text : QByteArray(); }
};

// A piece of a command: text sent as it stands, or a literal sent with its
// length announced and the server's go-ahead awaited.
struct Piece {
    QByteArray bytes;
    bool literal = false;
};

struct Account {
    QString host;
    std::int64_t port = 993;
    bool implicitTls = true;
    QString username;
    QString password;
};

struct Address {
    QString name;  // decoded display name, may be empty
    QString email; // mailbox@host, may be empty
};

struct Envelope {
    QByteArray date; // the Date header as sent
    QString subject; // decoded, empty when absent
    std::vector<Address> from, to, cc;
};

struct FetchedMessage {
    std::optional<std::int64_t> uid;
    std::int64_t sequence = 0;
    QStringList flags;
    std::optional<Envelope> envelope;
    std::optional<QByteArray> body; // BODY[]
};

// IMAP's modified UTF-7 for mailbox names (RFC 3501, 5.1.3).
QString decodeMailboxName(const QByteArray& name);
QByteArray encodeMailboxName(const QString& name);
// A quoted string: backslash and double quote escaped, NUL, CR and LF dropped.
QByteArray quoted(const QByteArray& text);
// Decodes RFC 2047 encoded words of a header text; other bytes read as UTF-8.
QString decodeHeaderText(const QByteArray& raw);

class Connection {
public:
    // Connects, secures the connection and logs in.
    static QCoro::Task<std::unique_ptr<Connection>> open(Account account);

    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Mailbox names decoded, in the server's order.
    QCoro::Task<QStringList> list(QString reference, QString pattern);
    QCoro::Task<void> select(QString mailbox);
    // The criteria pieces follow "UID SEARCH "; "CHARSET UTF-8" is the
    // caller's to put first when a literal holds other than ASCII.
    QCoro::Task<std::vector<std::int64_t>> uidSearch(std::vector<Piece> criteria);
    // `items` is the parenthesised item list, e.g. "(UID ENVELOPE FLAGS)".
    QCoro::Task<std::vector<FetchedMessage>> uidFetch(std::vector<std::int64_t> uids, QByteArray items);
    // Says goodbye; after a failure of the session it only closes.
    QCoro::Task<void> logout();

    bool encrypted() const;

    // Tests: certificates (PEM) trusted as CAs beside the system's roots
    // (their server's; verification stays on), and whether the loopback
    // interface may log in without TLS. nullopt / true restore the defaults.
    static void setExtraCasForTesting(std::optional<QList<QByteArray>> pemCertificates);
    static void setLoopbackExemptionForTesting(bool allowed);

    class Session;

private:
    explicit Connection(std::unique_ptr<Session> session);
    std::unique_ptr<Session> _session;
};

} // namespace norbrel::imap
