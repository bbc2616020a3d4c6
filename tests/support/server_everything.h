#pragma once
// The MCP reference server (`server-everything`, installed by scripts/deps into
// third_party/mcp-node) started in its streamable HTTP mode on a free loopback
// port, for tests that must hold against a real MCP server. It ends with the object.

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
    quint16 _port = 0;
    QString _error;
};

} // namespace test_support
