#pragma once
// A real IMAP server on loopback for the tests: Debian's dovecot, started in
// the foreground (`dovecot -F -c <dir>/dovecot.conf`) with everything it
// keeps under a temporary folder of its own: configuration, base and state
// folders, log, a certificate for 127.0.0.1 and localhost made by openssl at
// start, a passwd-file with one user, and that user's Maildir ("/" as the
// hierarchy separator). It listens on two free ports of 127.0.0.1: IMAP with
// STARTTLS, and IMAP over implicit TLS.
//
// Running as root (CI), dovecot's login processes run as "dovenull", its
// internal processes as "dovecot", and the mailbox belongs to "dovecot";
// running as anyone else, every part runs as that user.
//
// Messages are written as Maildir files before start(); a message's file
// time is its internal date. The server is ended by its pid when the fixture
// is destroyed or stopped.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace test_support {

class DovecotFixture {
public:
    DovecotFixture();
    ~DovecotFixture();
    DovecotFixture(const DovecotFixture&) = delete;
    DovecotFixture& operator=(const DovecotFixture&) = delete;

    // A message in a folder, by its Maildir folder name: "" for INBOX,
    // ".Archive", ".[Gmail].All Mail", ".Entw&APw-rfe" (modified UTF-7).
    void addMessage(const QString& maildirFolder, const QByteArray& message, bool seen, const QDateTime& received);

    // Makes the certificate and the configuration and starts dovecot; waits
    // until both ports answer. False, with `error()`, when it does not come up.
    bool start();
    void stop();
    const QString& error() const { return _error; }

    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 plainPort() const { return _plainPort; }
    quint16 tlsPort() const { return _tlsPort; }
    QString user() const { return QStringLiteral("reader"); }
    QString password() const { return QStringLiteral("s3cret-imap"); }
    // The fixture's certificate (PEM), for the client to trust as a CA.
    QList<QByteArray> extraCas() const;
    // dovecot's log so far.
    QString log() const;
    // The first log line holding `fragment`, waited for (dovecot writes its
    // log through a process of its own); empty when none comes within a minute.
    QString waitForLogLine(const QString& fragment) const;

private:
    bool writeConfiguration();
    bool makeCertificate();
    bool waitUntilReady();

    QTemporaryDir _dir;
    QProcess _process;
    QString _error;
    quint16 _plainPort = 0;
    quint16 _tlsPort = 0;
    int _messages = 0;
};

} // namespace test_support
