#pragma once
// Where the prompt test shows an HTML answer: the HTML goes into a file of a
// private folder (0700, removed when the application ends) and the browser
// loads it from a small HTTP server on 127.0.0.1, bound once on the first
// preview and shared by every later one.
//
// The server answers GET and HEAD only, for a name of the preview pattern
// that lies directly in that folder and only to a request whose Host names
// the server itself (a page of another site cannot read a preview through
// a rebound name); everything else is 404 (405 for another method). It sends
// no cross-origin header, so other pages cannot read the previews either.

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

class QIODevice;
class QWidget;

namespace mcp_core {
struct NetworkSocketApi;
}

namespace norbrel {

class HtmlPreviewServer : public QObject {
    Q_OBJECT
public:
    // The one server of the process (made on first use, ends with the application).
    static HtmlPreviewServer& instance();

    // Binds on first use; the port. Throws std::runtime_error when it cannot
    // (an HttpError when the network library cannot be loaded).
    quint16 ensureRunning();
    bool isRunning() const;
    quint16 port() const { return _port; }
    // The private folder the previews live in; made on first use.
    QString folder();

    // Writes `content`'s HTML (a fragment wrapped into a whole document) to a
    // new file and answers the URL that serves it. Throws on any failure.
    QUrl publish(const QString& content);

    // "test_preview_<ms>_<8 hex>.html": what the server serves.
    static bool isPreviewName(const QString& name);

private:
    explicit HtmlPreviewServer(QObject* parent);
    void serve(QIODevice* socket);
    void answer(QIODevice* socket, const QByteArray& request);
    void reply(QIODevice* socket, int code, const QByteArray& body = {}, bool withBody = true,
               const QByteArray& extra = {});

    const mcp_core::NetworkSocketApi* _api = nullptr; // set with the server
    QObject* _server = nullptr;                       // a QTcpServer of the network library, our child
    quint16 _port = 0;
    std::unique_ptr<QTemporaryDir> _dir;
};

// Opens `content`'s HTML in the system's browser; a failure shows as
// "Failed to open HTML in browser: <text>" on `context` while it exists.
QCoro::Task<void> openHtmlInExternalBrowser(QWidget* context, QString content);

} // namespace norbrel
