#include "norbrel/services/delivery/smtp_client.h"

#include "mcp_core/utils/address_class.h"
#include "mcp_core/utils/http_error.h"
#include "mcp_core/utils/socket_session.h"
#include "norbrel/services/delivery/mime_text.h"

#include <QIODevice>
#include <QRegularExpression>

#include <memory>
#include <utility>

namespace norbrel {

using std::chrono::milliseconds;

SmtpError::SmtpError(QString message, std::vector<SmtpProblem> problems)
    : std::runtime_error(message.toStdString()), _message(std::move(message)), _problems(std::move(problems)) {}

QString SmtpError::describe() const {
    if (_problems.empty()) return _message;
    QStringList parts;
    for (const SmtpProblem& p : _problems) parts << p.code + QStringLiteral(": ") + p.text;
    return _message + QStringLiteral(" (") + parts.join(QStringLiteral("; ")) + QLatin1Char(')');
}

namespace {

std::optional<QList<QByteArray>>& extraCasOverride() {
    static std::optional<QList<QByteArray>> value;
    return value;
}

SmtpClient::LoopbackCheck& loopbackOverride() {
    static SmtpClient::LoopbackCheck value;
    return value;
}

std::optional<milliseconds>& timeoutOverride() {
    static std::optional<milliseconds> value;
    return value;
}

// A server that never ends its line must not grow the buffer without bound.
constexpr qint64 kMaxReplyLine = 8192;

struct Reply {
    int code = 0;
    QStringList lines; // the text after the code of each line

    std::vector<SmtpProblem> problems() const {
        std::vector<SmtpProblem> out;
        for (const QString& line : lines) out.push_back({QString::number(code), line});
        return out;
    }
    bool has(int expected) const { return code == expected; }
};

// One connection and the coroutine waiting on it; the whole exchange runs
// under one deadline.
class Session {
public:
    Session(const SmtpServer& server, milliseconds limit)
        : _io(QStringLiteral("smtp"), server.host, server.port, extraCasOverride()) {
        _io.arm(limit);
    }

    // Says goodbye and lets the socket finish writing it on its own.
    void close() {
        _io.device().write("QUIT\r\n");
        _io.closeGracefully();
    }

    QIODevice& socket() { return _io.device(); }
    bool encrypted() const { return _io.encrypted(); }
    const QString& host() const { return _io.host(); }
    NorbrelSocketAddress localAddress() const { return _io.localAddress(); }

    QCoro::Task<void> open(bool implicitTls) {
        auto opening = _io.open(implicitTls);
        co_await opening;
    }

    QCoro::Task<void> startTls() {
        auto securing = _io.startTls();
        co_await securing;
    }

    QCoro::Task<Reply> readReply() {
        QIODevice& socket = _io.device();
        Reply reply;
        for (;;) {
            auto lineReady =
                _io.waitUntil([&socket] { return socket.canReadLine() || socket.bytesAvailable() > kMaxReplyLine; });
            co_await lineReady;
            if (!socket.canReadLine()) throw SmtpError(QStringLiteral("SMTP server sent an overlong reply line"));
            QByteArray line = socket.readLine(kMaxReplyLine + 2);
            while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
            bool ok = false;
            const int code = line.left(3).toInt(&ok);
            if (line.size() < 3 || !ok || (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
                throw SmtpError(QStringLiteral("SMTP server sent an invalid reply: ") +
                                QString::fromUtf8(line.left(200)));
            if (reply.code != 0 && code != reply.code)
                throw SmtpError(QStringLiteral("SMTP server sent an inconsistent reply"));
            reply.code = code;
            reply.lines << QString::fromUtf8(line.mid(4)).trimmed();
            if (line.size() == 3 || line[3] == ' ') co_return reply;
        }
    }

    QCoro::Task<Reply> command(const QByteArray& line) {
        _io.device().write(line + "\r\n");
        auto reading = readReply();
        co_return co_await reading;
    }

private:
    mcp_core::SocketSession _io;
};

struct Extensions {
    bool startTls = false;
    bool smtpUtf8 = false;
    QStringList auth; // upper case
};

Extensions readExtensions(const Reply& ehlo) {
    Extensions ext;
    for (qsizetype i = 1; i < ehlo.lines.size(); ++i) { // the first line is the server's greeting
        const QString line = ehlo.lines[i].toUpper();
        const QStringList words = line.split(QRegularExpression(QStringLiteral("[ =]")), Qt::SkipEmptyParts);
        if (words.isEmpty()) continue;
        if (words[0] == QLatin1String("STARTTLS")) ext.startTls = true;
        else if (words[0] == QLatin1String("SMTPUTF8")) ext.smtpUtf8 = true;
        else if (words[0] == QLatin1String("AUTH")) ext.auth << words.mid(1);
    }
    return ext;
}

// The address literal of our end of the connection, the identity RFC 5321
// allows a client without a name of its own.
QByteArray clientIdentity(const NorbrelSocketAddress& local) {
    if (local.ipv6) return "[IPv6:" + local.text.toLatin1() + ']';
    if (local.text.isEmpty()) return "localhost";
    return '[' + local.text.toLatin1() + ']';
}

bool isAscii(const QString& text) {
    for (QChar c : text)
        if (c.unicode() > 0x7E) return false;
    return true;
}

// An address goes into a command line of its own: it must not be able to end
// that line or the angle brackets around it.
QByteArray checkedAddress(const QString& address, bool serverTakesUtf8) {
    bool ascii = true;
    for (QChar c : address) {
        const char16_t u = c.unicode();
        if (u < 0x21 || u == 0x7F || u == '<' || u == '>')
            throw SmtpError(QStringLiteral("Invalid address: ") + mime::singleLine(address));
        if (u > 0x7E) ascii = false;
    }
    if (address.isEmpty()) throw SmtpError(QStringLiteral("Invalid address: (empty)"));
    if (!ascii && !serverTakesUtf8)
        throw SmtpError(QStringLiteral("SMTP server does not accept non-ASCII addresses: ") + address);
    return address.toUtf8();
}

QByteArray dotStuffed(QByteArray message) {
    if (!message.endsWith("\r\n")) message += "\r\n";
    QByteArray out;
    out.reserve(message.size() + message.size() / 64 + 8);
    qsizetype start = 0;
    while (start < message.size()) {
        qsizetype end = message.indexOf("\r\n", start);
        if (end < 0) end = message.size();
        if (message[start] == '.') out += '.';
        out += QByteArrayView(message).sliced(start, end - start);
        out += "\r\n";
        start = end + 2;
    }
    out += ".\r\n";
    return out;
}

QCoro::Task<void> authenticate(Session& session, const Extensions& ext, const SmtpServer& server) {
    const QByteArray user = server.username.toUtf8();
    const QByteArray password = server.password.toUtf8();
    const QString failed = QStringLiteral("Authentication failed");
    if (ext.auth.contains(QLatin1String("LOGIN"))) {
        Reply r = co_await session.command("AUTH LOGIN");
        if (!r.has(334)) throw SmtpError(failed, r.problems());
        r = co_await session.command(user.toBase64());
        if (!r.has(334)) throw SmtpError(failed, r.problems());
        r = co_await session.command(password.toBase64());
        if (!r.has(235)) throw SmtpError(failed, r.problems());
        co_return;
    }
    const QByteArray plain = QByteArray(1, '\0') + user + QByteArray(1, '\0') + password;
    const Reply r = co_await session.command("AUTH PLAIN " + plain.toBase64());
    if (!r.has(235)) throw SmtpError(failed, r.problems());
}

QCoro::Task<Extensions> greet(Session& session) {
    const QByteArray identity = clientIdentity(session.localAddress());
    Reply r = co_await session.command("EHLO " + identity);
    if (r.has(250)) co_return readExtensions(r);
    r = co_await session.command("HELO " + identity);
    if (!r.has(250)) throw SmtpError(QStringLiteral("SMTP server refused the greeting"), r.problems());
    co_return Extensions{};
}

QCoro::Task<void> exchange(Session& session, const SmtpServer& server, const SmtpEnvelope& envelope) {
    co_await session.open(server.implicitTls);

    Reply r = co_await session.readReply();
    if (!r.has(220)) throw SmtpError(QStringLiteral("SMTP server refused the connection"), r.problems());

    Extensions ext = co_await greet(session);
    if (!session.encrypted() && ext.startTls) {
        r = co_await session.command("STARTTLS");
        if (!r.has(220)) throw SmtpError(QStringLiteral("SMTP server refused STARTTLS"), r.problems());
        // Anything already sent after the answer came before the encryption and
        // could be an attacker's; it must not be taken as the server's word.
        if (session.socket().bytesAvailable() > 0)
            throw SmtpError(QStringLiteral("SMTP server sent unencrypted data after STARTTLS"));
        co_await session.startTls();
        ext = co_await greet(session);
    }
    const SmtpClient::LoopbackCheck& check = loopbackOverride();
    const bool loopback = check ? check(server.host) : mcp_core::isLoopbackHost(server.host);
    if (!session.encrypted() && !loopback) throw SmtpError(QString::fromLatin1(SmtpClient::kNoStartTls));

    co_await authenticate(session, ext, server);

    bool needsUtf8 = !isAscii(envelope.sender);
    for (const QString& recipient : envelope.recipients) needsUtf8 = needsUtf8 || !isAscii(recipient);
    const QByteArray utf8Flag = needsUtf8 && ext.smtpUtf8 ? " SMTPUTF8" : "";
    r = co_await session.command("MAIL FROM:<" + checkedAddress(envelope.sender, ext.smtpUtf8) + '>' + utf8Flag);
    if (!r.has(250)) throw SmtpError(QStringLiteral("Sender address rejected"), r.problems());
    if (envelope.recipients.isEmpty()) throw SmtpError(QStringLiteral("No recipients"));
    for (const QString& recipient : envelope.recipients) {
        r = co_await session.command("RCPT TO:<" + checkedAddress(recipient, ext.smtpUtf8) + '>');
        if (!r.has(250) && !r.has(251))
            throw SmtpError(QStringLiteral("Recipient address rejected: ") + recipient, r.problems());
    }
    r = co_await session.command("DATA");
    if (!r.has(354)) throw SmtpError(QStringLiteral("Message rejected"), r.problems());
    session.socket().write(dotStuffed(envelope.message));
    r = co_await session.readReply();
    if (!r.has(250)) throw SmtpError(QStringLiteral("Message rejected"), r.problems());
    // The message is accepted; the goodbye is a courtesy and its answer is not waited for.
    session.close();
}

} // namespace

QCoro::Task<void> SmtpClient::send(SmtpServer server, SmtpEnvelope envelope) {
    const milliseconds limit = timeoutOverride().value_or(kExchangeTimeout);
    Session session(server, limit);
    co_await exchange(session, server, envelope);
}

void SmtpClient::setExtraCasForTesting(std::optional<QList<QByteArray>> pemCertificates) {
    extraCasOverride() = std::move(pemCertificates);
}

void SmtpClient::setLoopbackCheckForTesting(LoopbackCheck check) { loopbackOverride() = std::move(check); }

void SmtpClient::setTimeoutForTesting(std::optional<milliseconds> timeout) { timeoutOverride() = timeout; }

} // namespace norbrel
