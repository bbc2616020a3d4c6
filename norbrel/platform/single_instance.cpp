#include "norbrel/platform/single_instance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QSocketNotifier>
#include <QThread>

#include <cerrno>
#include <functional>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// The socket is a plain Unix one, not a QLocalSocket: QtNetwork (with
// Kerberos and libproxy beneath it) would otherwise be loaded before the
// first window only to say one word to the other start.

namespace norbrel {

namespace {
// How long a later start tries to reach the first, which may itself be
// starting and not listen yet.
constexpr int kReachMs = 5000;
constexpr int kAttemptMs = 1000;
const QByteArray kRaise = QByteArrayLiteral("raise\n");
// A peer that says more than this without asking is not a start of ours.
constexpr qsizetype kMostFromPeer = 64;

QString runtimeFolder() {
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QDir(folder).exists()) {
        folder = QDir::tempPath() + QStringLiteral("/norbrel-runtime-") + QString::number(::getuid());
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return folder;
}

// The socket's address; false when the path does not fit one.
bool addressOf(const QString& path, sockaddr_un& address) {
    const QByteArray name = QFile::encodeName(path);
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (name.isEmpty() || static_cast<std::size_t>(name.size()) >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
    return true;
}

// Asks the start listening at `address` to raise its window; false when none answered.
bool askToRaise(const sockaddr_un& address) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // A listener that stopped accepting must not hold this start for ever.
    const timeval limit{kAttemptMs / 1000, (kAttemptMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    bool asked = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        ssize_t written;
        do {
            written = ::send(fd, kRaise.constData(), static_cast<std::size_t>(kRaise.size()), MSG_NOSIGNAL);
        } while (written < 0 && errno == EINTR);
        asked = written == kRaise.size();
    }
    ::close(fd);
    return asked;
}

// One peer's words, read as they come; the peer is let go once it asked,
// said too much or closed its end.
class Peer : public QObject {
public:
    Peer(int fd, SingleInstance* instance, std::function<void()> raise)
        : QObject(instance),
          _fd(fd),
          _notifier(new QSocketNotifier(fd, QSocketNotifier::Read, this)),
          _raise(std::move(raise)) {
        connect(_notifier, &QSocketNotifier::activated, this, &Peer::read);
    }
    ~Peer() override { ::close(_fd); }

private:
    void read() {
        char chunk[kMostFromPeer];
        const ssize_t got = ::recv(_fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        if (got > 0) _said.append(chunk, got);
        if (_said.contains(kRaise.trimmed())) {
            done();
            _raise();
            return;
        }
        if (got <= 0 || _said.size() > kMostFromPeer) done();
    }
    void done() {
        _notifier->setEnabled(false);
        deleteLater();
    }

    int _fd;
    QSocketNotifier* _notifier;
    QByteArray _said;
    std::function<void()> _raise;
};
} // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance() {
    if (_listenFd >= 0) {
        delete _listening;
        ::close(_listenFd);
    }
    // The file stays: removing it would let a start that opened it a moment
    // before lock a file no later start can see.
    if (_lockFd >= 0) ::close(_lockFd);
}

QString SingleInstance::socketPath() { return runtimeFolder() + QStringLiteral("/norbrel.socket"); }
QString SingleInstance::lockPath() { return runtimeFolder() + QStringLiteral("/norbrel.lock"); }

void SingleInstance::listen() {
    if (_listenFd >= 0) return;
    sockaddr_un address;
    if (!addressOf(socketPath(), address)) return;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    // The lock is ours, so a socket file there is a crashed program's.
    ::unlink(address.sun_path);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return;
    }
    // The folder is the user's own already; the socket is too.
    ::chmod(address.sun_path, S_IRUSR | S_IWUSR);
    _listenFd = fd;
    _listening = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(_listening, &QSocketNotifier::activated, this, &SingleInstance::acceptPeers);
}

void SingleInstance::acceptPeers() {
    for (;;) {
        const int peer = ::accept4(_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (peer < 0) {
            if (errno == EINTR) continue;
            return; // none waiting (EAGAIN), or one that left before it was taken
        }
        new Peer(peer, this, [this] { Q_EMIT raiseRequested(); });
    }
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
    sockaddr_un address;
    if (!addressOf(socketPath(), address)) return false;
    QDeadlineTimer deadline(kReachMs);
    while (!askToRaise(address) && !deadline.hasExpired()) QThread::msleep(100);
    return false;
}

} // namespace norbrel
