#include "tests/support/server_everything.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace test_support {

namespace {

quint16 freeLoopbackPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost)) return 0;
    return probe.serverPort();
}

} // namespace

ServerEverything::ServerEverything() = default;

ServerEverything::~ServerEverything() {
    if (_process && _process->state() != QProcess::NotRunning) {
        _process->kill();
        _process->waitForFinished(5000);
    }
}

QString ServerEverything::log() const { return QString::fromUtf8(_log); }

int ServerEverything::sessionsStarted() const { return static_cast<int>(_log.count("Session initialized with ID")); }

int ServerEverything::sessionsClosed() const { return static_cast<int>(_log.count("Transport closed for session")); }

QString ServerEverything::endpointUrl() const { return QStringLiteral("http://127.0.0.1:%1/mcp").arg(_port); }

bool ServerEverything::startScript(const QString& entryScript, int timeoutMs) {
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty()) {
        _error = QStringLiteral("node is not on PATH");
        return false;
    }
    if (!QFileInfo::exists(entryScript)) {
        _error = QStringLiteral("server-everything is not installed (run scripts/deps): ") + entryScript;
        return false;
    }
    _port = freeLoopbackPort();
    _process = std::make_unique<QProcess>();
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PORT"), QString::number(_port));
    _process->setProcessEnvironment(env);
    _process->setStandardOutputFile(QProcess::nullDevice());
    // Read as it comes, so the pipe never fills.
    QObject::connect(_process.get(), &QProcess::readyReadStandardError, _process.get(),
                     [this] { _log += _process->readAllStandardError(); });
    _process->start(node, {entryScript, QStringLiteral("streamableHttp")});
    if (!_process->waitForStarted(5000)) {
        _error = QStringLiteral("node did not start: ") + _process->errorString();
        return false;
    }
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (_process->state() == QProcess::NotRunning) {
            _error = QStringLiteral("server-everything exited with code %1").arg(_process->exitCode());
            return false;
        }
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, _port);
        if (socket.waitForConnected(200)) return true;
        QThread::msleep(50);
    }
    _error = QStringLiteral("server-everything did not listen on port %1 in time").arg(_port);
    return false;
}

} // namespace test_support
