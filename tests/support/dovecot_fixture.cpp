#include "tests/support/dovecot_fixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>

namespace test_support {

namespace {

const char* const kDovecot = "/usr/sbin/dovecot";
const char* const kOpenssl = "/usr/bin/openssl";
// Starting dovecot and making a key is not what a test measures.
constexpr int kStartLimitMs = 60000;

quint16 freeLoopbackPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    return probe.serverPort();
}

QString userName(uid_t uid) {
    const passwd* entry = ::getpwuid(uid);
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(uid);
}

QString groupName(gid_t gid) {
    const group* entry = ::getgrgid(gid);
    return entry ? QString::fromLocal8Bit(entry->gr_name) : QString::number(gid);
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

DovecotFixture::DovecotFixture() { QDir(_dir.path()).mkpath(QStringLiteral("mail/reader/Maildir/cur")); }

DovecotFixture::~DovecotFixture() { stop(); }

void DovecotFixture::addMessage(const QString& maildirFolder, const QByteArray& message, bool seen,
                                const QDateTime& received) {
    const QString folder = _dir.filePath(QStringLiteral("mail/reader/Maildir/") + maildirFolder);
    for (const char* sub : {"cur", "new", "tmp"}) QDir().mkpath(folder + u'/' + QLatin1String(sub));
    ++_messages;
    const qint64 secs = received.toSecsSinceEpoch();
    // The time comes first in the name, so names sort as the messages arrived.
    const QString name = QStringLiteral("%1.M%2P%3.norbrel:2,%4")
                             .arg(secs)
                             .arg(_messages, 6, 10, QLatin1Char('0'))
                             .arg(::getpid())
                             .arg(seen ? QStringLiteral("S") : QString());
    const QString path = folder + QStringLiteral("/cur/") + name;
    writeFile(path, message);
    utimbuf times{static_cast<time_t>(secs), static_cast<time_t>(secs)};
    ::utime(QFile::encodeName(path).constData(), &times);
}

bool DovecotFixture::makeCertificate() {
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(
        QString::fromLatin1(kOpenssl),
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
         QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
         QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
         QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost"),
         QStringLiteral("-keyout"), _dir.filePath(QStringLiteral("key.pem")), QStringLiteral("-out"),
         _dir.filePath(QStringLiteral("cert.pem"))});
    if (!openssl.waitForStarted(kStartLimitMs) || !openssl.waitForFinished(kStartLimitMs) || openssl.exitCode() != 0) {
        _error = QStringLiteral("openssl could not make the certificate: ") + QString::fromUtf8(openssl.readAll()) +
                 openssl.errorString();
        return false;
    }
    return true;
}

bool DovecotFixture::writeConfiguration() {
    const bool root = ::geteuid() == 0;
    const QString self = userName(::geteuid());
    const QString selfGroup = groupName(::getegid());
    const QString internalUser = root ? QStringLiteral("dovecot") : self;
    const QString internalGroup = root ? QStringLiteral("dovecot") : selfGroup;
    const QString loginUser = root ? QStringLiteral("dovenull") : self;
    const QString mailUser = root ? QStringLiteral("dovecot") : self;
    const QString mailGroup = root ? QStringLiteral("dovecot") : selfGroup;
    const QString d = _dir.path();
    const QString config =
        QStringLiteral(
            "base_dir = %1/run\n"
            "state_dir = %1/state\n"
            "instance_name = norbrel-test-%2\n"
            "log_path = %1/dovecot.log\n"
            "info_log_path = %1/dovecot.log\n"
            "listen = 127.0.0.1\n"
            "protocols = imap\n"
            "ssl = yes\n"
            "ssl_cert = <%1/cert.pem\n"
            "ssl_key = <%1/key.pem\n"
            "default_internal_user = %3\n"
            "default_internal_group = %4\n"
            "default_login_user = %5\n"
            "first_valid_uid = 1\n"
            "mail_location = maildir:%1/mail/%u/Maildir\n"
            "namespace inbox {\n  inbox = yes\n  separator = /\n}\n"
            "passdb {\n  driver = passwd-file\n  args = %1/passwd\n}\n"
            "userdb {\n  driver = static\n  args = uid=%6 gid=%7 home=%1/mail/%u\n}\n"
            "service imap-login {\n  chroot =\n"
            "  inet_listener imap {\n    address = 127.0.0.1\n    port = %8\n  }\n"
            "  inet_listener imaps {\n    address = 127.0.0.1\n    port = %9\n    ssl = yes\n  }\n}\n"
            "service anvil {\n  chroot =\n}\n")
            .arg(d, QString::number(::getpid()), internalUser, internalGroup, loginUser, mailUser, mailGroup)
            .arg(_plainPort)
            .arg(_tlsPort);
    const QByteArray passwordFile = (user() + QStringLiteral(":{PLAIN}") + password() + u'\n').toUtf8();
    if (!writeFile(_dir.filePath(QStringLiteral("dovecot.conf")), config.toUtf8()) ||
        !writeFile(_dir.filePath(QStringLiteral("passwd")), passwordFile)) {
        _error = QStringLiteral("could not write the dovecot configuration");
        return false;
    }
    if (root) {
        // dovecot's own users read the folder, the key and the password file,
        // and the mailbox belongs to the mail user.
        ::chmod(QFile::encodeName(d).constData(), 0755);
        ::chmod(QFile::encodeName(_dir.filePath(QStringLiteral("key.pem"))).constData(), 0644);
        ::chmod(QFile::encodeName(_dir.filePath(QStringLiteral("passwd"))).constData(), 0644);
        const passwd* mail = ::getpwnam("dovecot");
        if (!mail) {
            _error = QStringLiteral("the user \"dovecot\" is missing (Debian's dovecot-core makes it)");
            return false;
        }
        for (const auto& entry : std::filesystem::recursive_directory_iterator(
                 QFile::encodeName(_dir.filePath(QStringLiteral("mail"))).toStdString())) {
            if (::lchown(entry.path().c_str(), mail->pw_uid, mail->pw_gid) != 0) {
                _error = QStringLiteral("could not hand the mailbox to dovecot");
                return false;
            }
        }
        ::chown(QFile::encodeName(_dir.filePath(QStringLiteral("mail"))).constData(), mail->pw_uid, mail->pw_gid);
    }
    return true;
}

bool DovecotFixture::start() {
    if (!_dir.isValid()) {
        _error = QStringLiteral("no temporary folder");
        return false;
    }
    if (!QFile::exists(QString::fromLatin1(kDovecot))) {
        _error = QStringLiteral("dovecot is not installed (Debian's dovecot-imapd)");
        return false;
    }
    if (!makeCertificate()) return false;
    // Another program may take a probed port before dovecot binds it; then
    // the next pair is tried.
    for (int attempt = 0; attempt < 3; ++attempt) {
        _plainPort = freeLoopbackPort();
        _tlsPort = freeLoopbackPort();
        while (_tlsPort == _plainPort) _tlsPort = freeLoopbackPort();
        if (!writeConfiguration()) return false;
        _process.setProcessChannelMode(QProcess::MergedChannels);
        _process.setStandardInputFile(QProcess::nullDevice());
        _process.start(QString::fromLatin1(kDovecot),
                       {QStringLiteral("-F"), QStringLiteral("-c"), _dir.filePath(QStringLiteral("dovecot.conf"))});
        if (!_process.waitForStarted(kStartLimitMs)) {
            _error = QStringLiteral("could not start dovecot: ") + _process.errorString();
            return false;
        }
        if (waitUntilReady()) return true;
        stop();
        if (!log().contains(QStringLiteral("in use"))) break;
    }
    return false;
}

bool DovecotFixture::waitUntilReady() {
    QDeadlineTimer deadline(kStartLimitMs);
    // Ready when the plain port greets as ready (its login process has
    // reached the authentication process) and the TLS port takes connections.
    bool plainReady = false;
    while (!deadline.hasExpired()) {
        if (_process.state() == QProcess::NotRunning) break;
        if (!plainReady) {
            QTcpSocket probe;
            probe.connectToHost(host(), _plainPort);
            if (probe.waitForConnected(5000)) {
                QByteArray greeting;
                while (!greeting.contains("ready") && probe.waitForReadyRead(10000)) greeting += probe.readAll();
                plainReady = greeting.contains("ready");
            }
        }
        if (plainReady) {
            QTcpSocket probe;
            probe.connectToHost(host(), _tlsPort);
            if (probe.waitForConnected(5000)) return true;
        }
        // Not listening yet: a short pause that also notices dovecot ending.
        _process.waitForFinished(100);
    }
    _error = QStringLiteral("dovecot did not come up: ") + QString::fromUtf8(_process.readAll()) + log();
    return false;
}

void DovecotFixture::stop() {
    if (_process.state() == QProcess::NotRunning) return;
    const qint64 pid = _process.processId();
    if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGTERM);
    if (!_process.waitForFinished(20000)) {
        _process.kill();
        _process.waitForFinished(10000);
    }
}

QList<QByteArray> DovecotFixture::extraCas() const {
    QFile file(_dir.filePath(QStringLiteral("cert.pem")));
    return {file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray()};
}

QString DovecotFixture::log() const {
    QFile file(_dir.filePath(QStringLiteral("dovecot.log")));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace test_support

namespace test_support {

QString DovecotFixture::waitForLogLine(const QString& fragment) const {
    QDeadlineTimer deadline(kStartLimitMs);
    while (true) {
        for (const QString& line : log().split(u'\n'))
            if (line.contains(fragment)) return line;
        if (deadline.hasExpired()) return {};
        QThread::msleep(20);
    }
}

} // namespace test_support
