#pragma once
// Mail submission over SMTP on the UI thread's event loop (a TLS socket of
// mcp_core::SocketSession and coroutines; nothing blocks). One call is one exchange: greeting, EHLO,
// STARTTLS when the server offers it, AUTH LOGIN (else PLAIN), MAIL, RCPT for
// every recipient, DATA with dot-stuffing, QUIT. Implicit TLS from the first
// byte when asked (port 465 with the SSL flag). Server certificates are always
// verified against the system's trusted roots.
//
// The password never crosses an unencrypted connection to another machine:
// without TLS the exchange stops before AUTH unless the host is the loopback
// interface. The whole exchange is bounded by one time limit.
//
// Failures the server reports (a refused greeting, authentication, address or
// message) and the refusal to authenticate in the clear throw SmtpError;
// connection, TLS and time-out failures throw mcp_core::HttpError with the
// texts of its one mapping.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace norbrel {

// One reply line of the server that explains a failure.
struct SmtpProblem {
    QString code; // the reply code, "535"
    QString text; // the rest of the reply, "5.7.8 Authentication credentials invalid"
};

class SmtpError : public std::runtime_error {
public:
    SmtpError(QString message, std::vector<SmtpProblem> problems = {});
    const QString& message() const { return _message; }
    const std::vector<SmtpProblem>& problems() const { return _problems; }
    // The message and, when there are problems, " (" + "code: text" joined by "; " + ")".
    QString describe() const;

private:
    QString _message;
    std::vector<SmtpProblem> _problems;
};

struct SmtpServer {
    QString host;
    quint16 port = 587;
    bool implicitTls = false; // TLS from the first byte; otherwise STARTTLS when offered
    QString username;
    QString password;
};

struct SmtpEnvelope {
    QString sender;
    QStringList recipients;
    QByteArray message; // the whole message, lines ended by CRLF, not yet dot-stuffed
};

class SmtpClient {
public:
    static constexpr std::chrono::milliseconds kExchangeTimeout{60000};
    static constexpr const char* kNoStartTls =
        "SMTP server does not offer STARTTLS; the password is not sent unencrypted.";

    using LoopbackCheck = std::function<bool(const QString& host)>;

    // Sends the message; returns when the server has accepted it.
    static QCoro::Task<void> send(SmtpServer server, SmtpEnvelope envelope);

    // Tests: certificates (PEM) trusted as CAs beside the system's roots (their
    // own peer's), the check that tells a loopback host, and the time limit.
    // Peer verification stays on whatever is given. nullopt or an empty
    // function restores the default.
    static void setExtraCasForTesting(std::optional<QList<QByteArray>> pemCertificates);
    static void setLoopbackCheckForTesting(LoopbackCheck check);
    static void setTimeoutForTesting(std::optional<std::chrono::milliseconds> timeout);
};

} // namespace norbrel
