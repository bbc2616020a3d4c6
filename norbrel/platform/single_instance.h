#pragma once
// One running program per user session. The first start takes a lock file
// and listens on a local socket, both in XDG_RUNTIME_DIR (the user's private
// runtime folder; a private folder below the temporary one when it is not
// set); a later start finds the lock held, asks the first through the socket
// to raise its window, and ends. The lock is the kernel's lock on that file,
// which ends with the process that holds it, so a program that crashed leaves
// nothing to take over; and taking it writes nothing that must reach the disk
// before the window may show.

#include <QObject>
#include <QString>

class QSocketNotifier;

namespace norbrel {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // The socket's and the lock's paths.
    static QString socketPath();
    static QString lockPath();

    // True when this is the first start (the lock is taken); false when
    // another start answered and was asked to raise its window.
    bool claim();
    // After a claim that answered true: listens on the socket. Called once
    // the first window is up: a later start keeps trying to reach this one
    // for a few seconds, so the window need not wait for the socket.
    void listen();

Q_SIGNALS:
    // A later start asked this one to come to the front.
    void raiseRequested();

private:
    void acceptPeers();

    int _lockFd = -1; // held open, and so locked, until the program ends
    int _listenFd = -1;
    QSocketNotifier* _listening = nullptr;
};

} // namespace norbrel
