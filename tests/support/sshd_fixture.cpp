#include "tests/support/sshd_fixture.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>

#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace test_support {

namespace {

const char* const kSshd = "/usr/sbin/sshd";
const char* const kKeygen = "/usr/bin/ssh-keygen";
const char* const kUnshare = "/usr/bin/unshare";
// sshd running as root wants its privilege-separation folder; a system
// without a running sshd service may not have made it.
const char* const kPrivsepDir = "/run/sshd";

// Starting sshd and making keys is not what a test measures.
constexpr int kStartLimitMs = 60000;

quint16 freeLoopbackPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    return probe.serverPort();
}

} // namespace

SshdFixture::SshdFixture() = default;

SshdFixture::~SshdFixture() { stop(); }

QString SshdFixture::user() const {
    const passwd* entry = ::getpwuid(::geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QStringLiteral("root");
}

QString SshdFixture::readFile(const QString& name) const {
    QFile file(_dir.filePath(name));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

QString SshdFixture::privateKey(KeyType type) const {
    switch (type) {
    case KeyType::rsa: return readFile(QStringLiteral("id_rsa"));
    case KeyType::ecdsa: return readFile(QStringLiteral("id_ecdsa"));
    case KeyType::ed25519: return readFile(QStringLiteral("id_ed25519"));
    }
    return {};
}

QString SshdFixture::unauthorizedKey() const { return readFile(QStringLiteral("id_stranger")); }

bool SshdFixture::makeKey(const QString& name, const QStringList& typeArgs) {
    QProcess keygen;
    keygen.start(QString::fromLatin1(kKeygen),
                 QStringList{QStringLiteral("-q"), QStringLiteral("-N"), QString(), QStringLiteral("-C"),
                             QStringLiteral("norbrel-test"), QStringLiteral("-f"), _dir.filePath(name)} +
                     typeArgs);
    if (!keygen.waitForStarted(kStartLimitMs) || !keygen.waitForFinished(kStartLimitMs) || keygen.exitCode() != 0) {
        _error = QStringLiteral("ssh-keygen failed for ") + name + QStringLiteral(": ") +
                 QString::fromUtf8(keygen.readAllStandardError()) + keygen.errorString();
        return false;
    }
    return true;
}

// A copy of the system file `system` in the fixture's folder, with field
// `field` of the user's line set to `value`; the system's file is never touched.
bool SshdFixture::writeUserCopy(const QString& system, int field, const QByteArray& value, const QString& copyName,
                                QFileDevice::Permissions permissions) {
    QFile original(system);
    if (!original.open(QIODevice::ReadOnly)) {
        _error = system + QStringLiteral(": ") + original.errorString();
        return false;
    }
    const QByteArray prefix = user().toUtf8() + ':';
    QByteArray copy;
    for (QByteArray line : original.readAll().split('\n')) {
        if (line.startsWith(prefix)) {
            QList<QByteArray> fields = line.split(':');
            if (field < fields.size()) fields[field] = value;
            line = fields.join(':');
        }
        if (!line.isEmpty()) copy += line + '\n';
    }
    QFile out(_dir.filePath(copyName));
    if (!out.open(QIODevice::WriteOnly) || out.write(copy) < 0) {
        _error = out.errorString();
        return false;
    }
    out.setPermissions(permissions);
    return true;
}

bool SshdFixture::writeShadow() {
    QProcess hash;
    hash.start(QStringLiteral("openssl"), {QStringLiteral("passwd"), QStringLiteral("-6"), QStringLiteral("-stdin")});
    hash.write(_password.toUtf8() + '\n');
    hash.closeWriteChannel();
    if (!hash.waitForFinished(kStartLimitMs) || hash.exitCode() != 0) {
        _error = QStringLiteral("openssl passwd failed: ") + QString::fromUtf8(hash.readAllStandardError());
        return false;
    }
    return writeUserCopy(QStringLiteral("/etc/shadow"), 1, hash.readAllStandardOutput().trimmed(),
                         QStringLiteral("shadow"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

bool SshdFixture::writePasswd() {
    return writeUserCopy(
        QStringLiteral("/etc/passwd"), 6, _loginShell.toUtf8(), QStringLiteral("passwd"),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
}

bool SshdFixture::start(quint16 port) {
    stop();
    if (!_dir.isValid()) {
        _error = QStringLiteral("no temporary folder");
        return false;
    }
    if (!QFile::exists(QString::fromLatin1(kSshd))) {
        _error = QStringLiteral("sshd is missing (Debian package openssh-server)");
        return false;
    }
    if (::geteuid() == 0 && !QDir(QString::fromLatin1(kPrivsepDir)).exists()) {
        ::mkdir(kPrivsepDir, 0755);
    }

    if (!_keysMade) {
        const QStringList pem{QStringLiteral("-m"), QStringLiteral("PEM")};
        if (!makeKey(QStringLiteral("host_ed25519"), {QStringLiteral("-t"), QStringLiteral("ed25519")}) ||
            !makeKey(QStringLiteral("id_rsa"), QStringList{QStringLiteral("-t"), QStringLiteral("rsa"),
                                                           QStringLiteral("-b"), QStringLiteral("2048")} +
                                                   pem) ||
            !makeKey(QStringLiteral("id_ecdsa"), QStringList{QStringLiteral("-t"), QStringLiteral("ecdsa"),
                                                             QStringLiteral("-b"), QStringLiteral("256")} +
                                                     pem) ||
            !makeKey(QStringLiteral("id_ed25519"), {QStringLiteral("-t"), QStringLiteral("ed25519")}) ||
            !makeKey(QStringLiteral("id_stranger"), {QStringLiteral("-t"), QStringLiteral("ed25519")}))
            return false;
        QFile authorized(_dir.filePath(QStringLiteral("authorized_keys")));
        if (!authorized.open(QIODevice::WriteOnly)) {
            _error = authorized.errorString();
            return false;
        }
        for (const char* name : {"id_rsa.pub", "id_ecdsa.pub", "id_ed25519.pub"})
            authorized.write(readFile(QString::fromLatin1(name)).toUtf8());
        authorized.close();
        _keysMade = true;
    }

    _port = port ? port : freeLoopbackPort();
    if (_port == 0) {
        _error = QStringLiteral("no free loopback port");
        return false;
    }
    QString config = QStringLiteral(
                         "Port %1\n"
                         "ListenAddress 127.0.0.1\n"
                         "HostKey %2\n"
                         "PidFile %3\n"
                         "AuthorizedKeysFile %4\n"
                         "UsePAM no\n"
                         "StrictModes no\n"
                         "PermitRootLogin %5\n"
                         "PubkeyAuthentication yes\n"
                         "PasswordAuthentication yes\n"
                         "KbdInteractiveAuthentication no\n"
                         "MaxStartups 50\n"
                         "MaxSessions 50\n"
                         "Subsystem sftp internal-sftp\n"
                         "LogLevel VERBOSE\n")
                         .arg(_port)
                         .arg(_dir.filePath(QStringLiteral("host_ed25519")), _dir.filePath(QStringLiteral("sshd.pid")),
                              _dir.filePath(QStringLiteral("authorized_keys")),
                              _password.isEmpty() ? QStringLiteral("prohibit-password") : QStringLiteral("yes"));
    if (!_extraAddress.isEmpty()) config += QStringLiteral("ListenAddress %1\n").arg(_extraAddress);
    QStringList command{QString::fromLatin1(kSshd), QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"),
                        _dir.filePath(QStringLiteral("sshd_config"))};
    const bool namespaced = !_password.isEmpty() || !_loginShell.isEmpty();
    if (namespaced) {
        if (!_password.isEmpty() && !writeShadow()) return false;
        if (!_loginShell.isEmpty() && !writePasswd()) return false;
        QString mounts;
        if (!_password.isEmpty())
            mounts += QStringLiteral("mount --bind '%1' /etc/shadow && ").arg(_dir.filePath(QStringLiteral("shadow")));
        if (!_loginShell.isEmpty())
            mounts += QStringLiteral("mount --bind '%1' /etc/passwd && ").arg(_dir.filePath(QStringLiteral("passwd")));
        // The shell execs sshd, so the pid QProcess knows is sshd's.
        command = QStringList{QStringLiteral("-m"),      QStringLiteral("--propagation"),
                              QStringLiteral("private"), QStringLiteral("/bin/sh"),
                              QStringLiteral("-c"),      mounts + QStringLiteral("exec \"$@\""),
                              QStringLiteral("sh")} +
                  command;
    }
    QFile configFile(_dir.filePath(QStringLiteral("sshd_config")));
    if (!configFile.open(QIODevice::WriteOnly) || configFile.write(config.toUtf8()) < 0) {
        _error = configFile.errorString();
        return false;
    }
    configFile.close();

    _log.clear();
    _process.setProcessChannelMode(QProcess::SeparateChannels);
    _process.setStandardInputFile(QProcess::nullDevice());
    if (!namespaced) _process.start(command.front(), command.mid(1));
    else _process.start(QString::fromLatin1(kUnshare), command);
    if (!_process.waitForStarted(kStartLimitMs)) {
        _error = QStringLiteral("could not start sshd: ") + _process.errorString();
        return false;
    }
    // sshd -e logs to standard error, which is what the wait below reads.
    _process.setReadChannel(QProcess::StandardError);
    const QString ready = QStringLiteral("Server listening on 127.0.0.1 port %1.").arg(_port);
    const QString readyToo = _extraAddress.isEmpty()
                                 ? ready
                                 : QStringLiteral("Server listening on %1 port %2.").arg(_extraAddress).arg(_port);
    while (!_log.contains(ready) || !_log.contains(readyToo)) {
        if (_process.state() == QProcess::NotRunning || !_process.waitForReadyRead(kStartLimitMs)) {
            _log += QString::fromUtf8(_process.readAllStandardError());
            _error = QStringLiteral("sshd did not come up: ") + _log;
            stop();
            return false;
        }
        _log += QString::fromUtf8(_process.readAllStandardError());
    }
    return true;
}

void SshdFixture::stop() {
    if (_process.state() == QProcess::NotRunning) return;
    const qint64 pid = _process.processId();
    if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGTERM);
    if (!_process.waitForFinished(10000)) {
        _process.kill();
        _process.waitForFinished(10000);
    }
    _log += QString::fromUtf8(_process.readAllStandardError());
}

QString SshdFixture::log() {
    _log += QString::fromUtf8(_process.readAllStandardError());
    return _log;
}

} // namespace test_support
