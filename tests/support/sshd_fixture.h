#pragma once
// A real OpenSSH server on loopback for the tests: Debian's sshd, started by
// its absolute path in the foreground (`sshd -D -e -f <dir>/sshd_config`) on
// a free port of 127.0.0.1, with its host key, authorized_keys and pid file in
// a temporary folder of its own. It logs in the user the tests run as (root
// here, with "PermitRootLogin prohibit-password"), by key only: no PAM, so a
// password never matches. SFTP is sshd's internal-sftp. It logs each
// connection it accepts ("Connection from ...", LogLevel VERBOSE).
//
// `acceptPassword()` makes the next start accept a password as well: sshd
// then runs in a mount namespace of its own (unshare -m, which needs root)
// where a copy of /etc/shadow gives the user that password; `loginShell()`
// gives the user another login shell there through a copy of /etc/passwd.
// The system's files are never touched.
//
// The client keys (RSA and ECDSA in PEM form, Ed25519 in OpenSSH form) are
// authorised; `unauthorizedKey()` is a valid key sshd does not know. Each
// fixture makes its own host key, so a second fixture on the same port is a
// different server to a client that remembers the first.
//
// The server is ended by its pid when the fixture is destroyed or stopped.
// The remote side is this machine, so a remote path is a local path too.

#include <QFileDevice>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace test_support {

class SshdFixture {
public:
    enum class KeyType { rsa, ecdsa, ed25519 };

    SshdFixture();
    ~SshdFixture();
    SshdFixture(const SshdFixture&) = delete;
    SshdFixture& operator=(const SshdFixture&) = delete;

    // Makes the keys and the configuration and starts sshd, on `port` when
    // given (it must be free), else on a free one; waits until it listens.
    // False, with `error()`, when sshd or ssh-keygen is missing or sshd does
    // not come up.
    bool start(quint16 port = 0);
    // Before start: listen on `address` (a loopback address) as well.
    void alsoListenOn(const QString& address) { _extraAddress = address; }
    // Before start: the user logs in with `password` too.
    void acceptPassword(const QString& password) { _password = password; }
    // Before start: the user's login shell is `path` (sshd runs every command
    // through it), in the same kind of mount namespace.
    void loginShell(const QString& path) { _loginShell = path; }
    // Ends sshd (SIGTERM to its pid) and waits for it; nothing when not running.
    void stop();
    const QString& error() const { return _error; }

    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return _port; }
    // The account sshd logs in: the user the tests run as.
    QString user() const;
    // The private key text of an authorised client key.
    QString privateKey(KeyType type) const;
    // A valid private key that is not in authorized_keys.
    QString unauthorizedKey() const;
    // A folder of the fixture's own where tests may put remote files.
    QString dir() const { return _dir.path(); }
    // What sshd wrote to its standard error so far.
    QString log();

private:
    bool makeKey(const QString& name, const QStringList& typeArgs);
    QString readFile(const QString& name) const;
    bool writeUserCopy(const QString& system, int field, const QByteArray& value, const QString& copyName,
                       QFileDevice::Permissions permissions);
    bool writeShadow();
    bool writePasswd();

    QTemporaryDir _dir;
    QProcess _process;
    QString _error;
    QString _log;
    QString _extraAddress;
    QString _password;
    QString _loginShell;
    quint16 _port = 0;
    bool _keysMade = false;
};

} // namespace test_support
