#include "norbrel/platform/single_instance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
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
    // The file stays: removing it would let a start that opened it a moment
    // before lock a file no later start can see.
    if (_lockFd >= 0) ::close(_lockFd);
}

QString SingleInstance::socketPath() { return runtimeFolder() + QStringLiteral("/norbrel.socket"); }
QString SingleInstance::lockPath() { return runtimeFolder() + QStringLiteral("/norbrel.lock"); }

void SingleInstance::listen() {
    if (_server) return;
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
    const QByteArray path = QFile::encodeName(lockPath());
    _lockFd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // No lock can be made there (a full or foreign folder): run without one.
    if (_lockFd < 0) return true;
    int locked;
    do {
        locked = ::flock(_lockFd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked == 0) return true;
    const bool held = errno == EWOULDBLOCK;
    ::close(_lockFd);
    _lockFd = -1;
    // A file system without locks: run without one.
    if (!held) return true;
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
