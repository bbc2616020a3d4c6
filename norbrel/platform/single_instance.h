#pragma once
// One running program per user session. The first start listens on a local
// socket in XDG_RUNTIME_DIR (the user's private runtime folder; a private
// folder below the temporary one when it is not set); a second start finds
// it, asks it to raise its window and ends.

#include <QObject>
#include <QString>

class QLocalServer;

namespace norbrel {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // The socket's path.
    static QString socketPath();

    // True when this is the first start (the socket now listens); false when
    // another start answered and was asked to raise its window.
    bool claim();

Q_SIGNALS:
    // A later start asked this one to come to the front.
    void raiseRequested();

private:
    bool listen();
    QLocalServer* _server = nullptr;
};

} // namespace norbrel
