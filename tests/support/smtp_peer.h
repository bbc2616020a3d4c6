#pragma once
// A real SMTP server on loopback for the tests: Debian's aiosmtpd, run by
// tests/support/smtp_peer.py as a child process. It listens on three ports
// (STARTTLS, implicit TLS, no TLS), authenticates one user with one password,
// and saves every accepted message with a summary written by Python's own
// e-mail parser. Its certificate is self-signed and made fresh at start;
// extraCas() is its certificate, for the client to trust beside the
// system's roots.
//
// The peer ends when this object is destroyed (its stdin is closed and the
// process is ended by its id), and on its own when the test program dies.

#include "mcp_core/utils/json_fwd.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <vector>

namespace test_support {

class SmtpPeer {
public:
    explicit SmtpPeer(QString user = QStringLiteral("sender@peer.test"),
                      QString password = QStringLiteral("peer-password"));
    ~SmtpPeer();
    SmtpPeer(const SmtpPeer&) = delete;
    SmtpPeer& operator=(const SmtpPeer&) = delete;

    // Starts the server and waits until it listens; false (with `error()`)
    // when the interpreter, aiosmtpd or openssl is missing.
    bool start();
    const QString& error() const { return _error; }

    const QString& user() const { return _user; }
    const QString& password() const { return _password; }
    quint16 startTlsPort() const { return _startTls; }
    quint16 implicitTlsPort() const { return _implicit; }
    quint16 plainPort() const { return _plain; }
    QString certificatePath() const { return _certificate; }
    // The peer's certificate (PEM), for the client to trust as a CA.
    QList<QByteArray> extraCas() const;

    // The accepted messages in order, each the summary the peer wrote:
    // "listener", "mail_from", "rcpt_tos", "headers" ([name, value] pairs, as
    // decoded), "subject", "parts" ([{content_type, filename, disposition,
    // base64}]).
    std::vector<nlohmann::ordered_json> messages() const;
    QByteArray rawMessage(int index) const; // 0-based, as received
    // "<listener> <COMMAND>" per command, in arrival order.
    QStringList commands() const;

private:
    QString _user;
    QString _password;
    QTemporaryDir _dir;
    QProcess _process;
    QString _error;
    quint16 _startTls = 0;
    quint16 _implicit = 0;
    quint16 _plain = 0;
    QString _certificate;
};

// The decoded bytes of a message part from a summary.
QByteArray partBytes(const nlohmann::ordered_json& part);

} // namespace test_support
