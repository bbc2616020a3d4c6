#include "norbrel/platform/single_instance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

#include <unistd.h>

namespace norbrel {

namespace {
// How long a later start tries to reach the first, which may itself be
// starting and not listen yet.
constexpr int kReachMs = 5000;
const QByteArray kRaise = QByteArrayLiteral("raise\n");

QString runtimeFolder() {
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QDir(folder).exists()) {
        folder = QDir::tempPath() + QStringLiteral("/norbrel-runtime-") + QString::number(::getuid());
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return folder;
}
} // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance() {
    if (_server) _server->close();
}

QString SingleInstance::socketPath() { return runtimeFolder() + QStringLiteral("/norbrel.socket"); }
QString SingleInstance::lockPath() { return runtimeFolder() + QStringLiteral("/norbrel.lock"); }

void SingleInstance::listen() {
    // The lock is ours, so a socket file there is a crashed program's.
    QLocalServer::removeServer(socketPath());
    _server = new QLocalServer(this);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!_server->listen(socketPath())) {
        delete _server;
        _server = nullptr;
        return;
    }
    connect(_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = _server->nextPendingConnection()) {
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (peer->readAll().contains(kRaise.trimmed())) Q_EMIT raiseRequested();
                peer->disconnectFromServer();
            });
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        }
    });
}

bool SingleInstance::claim() {
    _lock = std::make_unique<QLockFile>(lockPath());
    _lock->setStaleLockTime(0); // only a dead owner makes it stale
    if (_lock->tryLock(0)) {
        listen();
        return true;
    }
    if (_lock->error() != QLockFile::LockFailedError) {
        // No lock can be made there (a full or foreign folder): run without one.
        listen();
        return true;
    }
    QDeadlineTimer deadline(kReachMs);
    do {
        QLocalSocket peer;
        peer.connectToServer(socketPath());
        if (peer.waitForConnected(1000)) {
            peer.write(kRaise);
            peer.waitForBytesWritten(1000);
            peer.disconnectFromServer();
            break;
        }
        QThread::msleep(100);
    } while (!deadline.hasExpired());
    return false;
}

} // namespace norbrel
