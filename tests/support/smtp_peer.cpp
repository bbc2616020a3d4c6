#include "tests/support/smtp_peer.h"

#include "mcp_core/utils/json_read.h"

#include <QDir>
#include <QFile>

#include <csignal>

namespace test_support {

namespace {

// Debian's interpreter: aiosmtpd is a Debian package, installed for it.
const char* const kPython = "/usr/bin/python3";

QString scriptPath() { return QStringLiteral(NORBREL_SOURCE_DIR "/tests/support/smtp_peer.py"); }

} // namespace

SmtpPeer::SmtpPeer(QString user, QString password) : _user(std::move(user)), _password(std::move(password)) {}

SmtpPeer::~SmtpPeer() {
    if (_process.state() == QProcess::NotRunning) return;
    _process.closeWriteChannel();
    if (!_process.waitForFinished(5000)) {
        _process.kill();
        _process.waitForFinished(5000);
    }
}

bool SmtpPeer::start() {
    if (!_dir.isValid()) {
        _error = QStringLiteral("no temporary folder");
        return false;
    }
    _process.setProcessChannelMode(QProcess::SeparateChannels);
    _process.start(QString::fromLatin1(kPython),
                   {scriptPath(), QStringLiteral("--dir"), _dir.path(), QStringLiteral("--user"), _user,
                    QStringLiteral("--password"), _password});
    // Starting the interpreter and making the key is not what any test measures.
    if (!_process.waitForStarted(60000)) {
        _error = QStringLiteral("could not start ") + QString::fromLatin1(kPython);
        return false;
    }
    while (!_process.canReadLine()) {
        if (!_process.waitForReadyRead(60000)) {
            _error = QStringLiteral("the peer did not come up: ") + QString::fromUtf8(_process.readAllStandardError());
            return false;
        }
    }
    const QByteArray line = _process.readLine().trimmed();
    const auto info = nlohmann::ordered_json::parse(line.toStdString(), nullptr, false);
    if (!info.is_object()) {
        _error = QStringLiteral("unexpected first line: ") + QString::fromUtf8(line);
        return false;
    }
    _startTls = info.value("starttls", 0);
    _implicit = info.value("implicit", 0);
    _plain = info.value("plain", 0);
    _certificate = QString::fromStdString(info.value("certificate", std::string()));
    return _startTls && _implicit && _plain;
}

QList<QByteArray> SmtpPeer::extraCas() const {
    QFile file(_certificate);
    return {file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray()};
}

std::vector<nlohmann::ordered_json> SmtpPeer::messages() const {
    std::vector<nlohmann::ordered_json> out;
    for (int n = 1;; ++n) {
        QFile file(_dir.filePath(QStringLiteral("message-%1.json").arg(n)));
        if (!file.open(QIODevice::ReadOnly)) break;
        out.push_back(nlohmann::ordered_json::parse(file.readAll().toStdString()));
    }
    return out;
}

QByteArray SmtpPeer::rawMessage(int index) const {
    QFile file(_dir.filePath(QStringLiteral("message-%1.eml").arg(index + 1)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList SmtpPeer::commands() const {
    QFile file(_dir.filePath(QStringLiteral("commands.log")));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QByteArray partBytes(const nlohmann::ordered_json& part) {
    return QByteArray::fromBase64(QByteArray::fromStdString(part.value("base64", std::string())));
}

} // namespace test_support
