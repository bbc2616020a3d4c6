#include "norbrel/platform/single_instance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

namespace norbrel {

namespace {
constexpr int kConnectMs = 1000;
const QByteArray kRaise = QByteArrayLiteral("raise\n");
} // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance() {
    if (_server) _server->close();
}

QString SingleInstance::socketPath() {
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QDir(folder).exists()) {
        folder = QDir::tempPath() + QStringLiteral("/norbrel-runtime-") + QString::number(::getuid());
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return folder + QStringLiteral("/norbrel.socket");
}

bool SingleInstance::listen() {
    _server = new QLocalServer(this);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!_server->listen(socketPath())) {
        delete _server;
        _server = nullptr;
        return false;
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
    return true;
}

bool SingleInstance::claim() {
    // Listening first, so two starts at the same moment cannot both win.
    if (listen()) return true;
    QLocalSocket peer;
    peer.connectToServer(socketPath());
    if (peer.waitForConnected(kConnectMs)) {
        peer.write(kRaise);
        peer.waitForBytesWritten(kConnectMs);
        peer.disconnectFromServer();
        return false;
    }
    // Nobody answers: a socket left by a program that crashed.
    QLocalServer::removeServer(socketPath());
    // A folder that takes no socket must not keep the program from starting.
    listen();
    return true;
}

} // namespace norbrel
