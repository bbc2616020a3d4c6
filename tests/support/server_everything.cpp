#include "tests/support/server_everything.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <cstdio>
#include <exception>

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
    // A test that fails or throws with the server running says what the
    // server saw: whether a request reached it at all.
    if (_process && (std::uncaught_exceptions() > 0 || ::testing::Test::HasFailure())) {
        _log += _process->readAllStandardError();
        std::fprintf(stderr, "server-everything on port %d said:\n%s\n", int(_port), _log.right(3000).constData());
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
    // The free port is only a guess until the server holds it: another process may
    // take it first, and a connect would then reach that process. So the server's
    // own word that it listens counts, and a server that lost the port is started
    // again on another one.
    QDeadlineTimer deadline(timeoutMs);
    for (int attempt = 0; attempt < 5 && !deadline.hasExpired(); ++attempt) {
        _port = freeLoopbackPort();
        _log.clear();
        _process = std::make_unique<QProcess>();
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PORT"), QString::number(_port));
        _process->setProcessEnvironment(env);
        _process->setStandardOutputFile(QProcess::nullDevice());
        _process->setReadChannel(QProcess::StandardError);
        // Read as it comes, so the pipe never fills.
        QObject::connect(_process.get(), &QProcess::readyReadStandardError, _process.get(),
                         [this] { _log += _process->readAllStandardError(); });
        _process->start(node, {entryScript, QStringLiteral("streamableHttp")});
        if (!_process->waitForStarted(5000)) {
            _error = QStringLiteral("node did not start: ") + _process->errorString();
            return false;
        }
        const QByteArray listening = "listening on port " + QByteArray::number(_port);
        while (!deadline.hasExpired()) {
            _process->waitForReadyRead(100);
            if (_log.contains(listening)) return true;
            if (_process->state() == QProcess::NotRunning) break;
        }
        _log += _process->readAllStandardError();
        if (_log.contains("EADDRINUSE")) continue;
        if (_process->state() == QProcess::NotRunning) {
            _error = QStringLiteral("server-everything exited with code %1: %2")
                         .arg(_process->exitCode())
                         .arg(QString::fromUtf8(_log.right(400)));
            return false;
        }
    }
    _error = QStringLiteral("server-everything did not listen on port %1 in time").arg(_port);
    return false;
}

} // namespace test_support
