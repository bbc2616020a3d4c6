#pragma once
// The MCP reference server (`server-everything`, installed by scripts/deps into
// third_party/mcp-node) started in its streamable HTTP mode on a free loopback
// port, for tests that must hold against a real MCP server. It ends with the object.
// Its log (standard error) is kept, and tells how many sessions it holds: it names
// each session it starts and each one it closes.

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <memory>

namespace test_support {

class ServerEverything {
public:
    ServerEverything();
    ~ServerEverything();
    ServerEverything(const ServerEverything&) = delete;
    ServerEverything& operator=(const ServerEverything&) = delete;

    // Starts the server and waits until it accepts connections; false (with
    // `error()` saying why) when node or the package is missing or it does not come up.
    bool startScript(const QString& entryScript, int timeoutMs = 120000);
    QString error() const { return _error; }
    quint16 port() const { return _port; }
    QString endpointUrl() const; // "http://127.0.0.1:<port>/mcp"

    // The server's log so far (read as the event loop runs).
    QString log() const;
    int sessionsStarted() const;
    int sessionsClosed() const;
    int openSessions() const { return sessionsStarted() - sessionsClosed(); }

#ifdef NORBREL_SOURCE_DIR // defined for the test programs
    bool start(int timeoutMs = 120000) { return startScript(entryScript(), timeoutMs); }

    // The package's entry script inside the source tree's third_party folder.
    static QString entryScript() {
        return QStringLiteral(
            NORBREL_SOURCE_DIR
            "/third_party/mcp-node/node_modules/@modelcontextprotocol/server-everything/dist/index.js");
    }
#endif

private:
    std::unique_ptr<QProcess> _process;
    QByteArray _log;
    quint16 _port = 0;
    QString _error;
};

} // namespace test_support
