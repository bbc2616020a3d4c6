/*
 * Turns HTML into a file in a temporary folder and serves it to the system browser over loopback
 * HTTP. publish() makes the folder, then the listener, then the file, and builds the URL from the
 * port and the file name. A browser connection enters at serve(), which gathers the request head;
 * answer() checks it and finds the file, and reply() writes the response and disconnects. Both
 * paths share the folder and the port, and the names publish() makes must match the pattern that
 * answer() tests.
 */
#include "norbrel/screens/workflow_edit/html_preview_server.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/network_library.h"
#include "norbrel/l10n/l.h"
#include "norbrel/platform/launcher.h"
#include "norbrel/screens/workflow_edit/system_prompt_rules.h"
#include "norbrel/widgets/snack_bar.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <stdexcept>

namespace norbrel {

namespace {

// A request head larger than this is no browser's request for a preview.
constexpr qsizetype kMaxHead = 16 * 1024;

// A code without its own case is sent as 404, so a new code needs a case here first.
QByteArray status(int code) {
    switch (code) {
    case 200: return "200 OK";
    case 400: return "400 Bad Request";
    case 405: return "405 Method Not Allowed";
    default: return "404 Not Found";
    }
}

} // namespace

// The QPointer turns null when the application object deletes the server, so a stale pointer is
// never dereferenced here.
HtmlPreviewServer& HtmlPreviewServer::instance() {
    static QPointer<HtmlPreviewServer> server;
    if (!server) server = new HtmlPreviewServer(QCoreApplication::instance());
    return *server;
}

HtmlPreviewServer::HtmlPreviewServer(QObject* parent) : QObject(parent) {}

// The pattern spans the whole string and admits no slash, so a match cannot name a path outside
// the folder. Hex digits must be lower case: test_preview_17_0a1b2c3d.html matches,
// test_preview_17_0A1B2C3D.html does not.
bool HtmlPreviewServer::isPreviewName(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral(R"(\Atest_preview_[0-9]+_[0-9a-f]{8}\.html\z)"));
    return pattern.match(name).hasMatch();
}

QString HtmlPreviewServer::folder() {
    if (!_dir) {
        // QTemporaryDir makes its folder 0700 and removes it with its contents.
        auto dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/norbrel_previews_XXXXXX"));
        // Throwing before _dir is set lets the next call try again.
        if (!dir->isValid()) throw std::runtime_error(dir->errorString().toStdString());
        _dir = std::move(dir);
    }
    return _dir->path();
}

bool HtmlPreviewServer::isRunning() const { return _server && _api->norbrel_network_socket_server_listening(_server); }

quint16 HtmlPreviewServer::ensureRunning() {
    if (isRunning()) return _port;
    const mcp_core::NetworkSocketApi& api = mcp_core::networkSockets();
    QString why;
    QObject* server = api.norbrel_network_socket_listen_loopback(
        this, [this](QIODevice* socket) { serve(socket); }, &why);
    // The members are assigned only after this check, so a failed bind leaves them as they were.
    if (!server) throw std::runtime_error(why.toStdString());
    _api = &api;
    _server = server;
    _port = api.norbrel_network_socket_server_port(server);
    return _port;
}

// Content-Length gives the body's size even when withBody is false, because a HEAD answer
// describes what GET would send. `extra` must consist of complete header lines, each ending in
// CRLF.
void HtmlPreviewServer::reply(QIODevice* socket, int code, const QByteArray& body, bool withBody,
                              const QByteArray& extra) {
    QByteArray head = "HTTP/1.1 " + status(code) + "\r\n";
    if (code == 200) head += "Content-Type: text/html; charset=utf-8\r\n";
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    head += extra;
    head += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    socket->write(head);
    if (withBody && !body.isEmpty()) socket->write(body);
    _api->norbrel_network_socket_disconnect(socket);
}

void HtmlPreviewServer::serve(QIODevice* socket) {
    NorbrelSocketEvents events;
    // Deletion is deferred because the event may arrive while the socket's own code is still
    // running.
    events.disconnected = [socket] { socket->deleteLater(); };
    _api->norbrel_network_socket_on_events(socket, socket, std::move(events));
    struct Reading {
        QByteArray head;
        bool answered = false;
    };
    // The state must outlive this call, since the head may arrive over several readyRead signals;
    // the handler's copy keeps it alive.
    auto reading = std::make_shared<Reading>();
    connect(socket, &QIODevice::readyRead, socket, [this, socket, reading] {
        // One request per connection; what follows it is not read.
        if (reading->answered) {
            socket->readAll();
            return;
        }
        reading->head += socket->readAll();
        const qsizetype end = reading->head.indexOf("\r\n\r\n");
        // The search covers everything gathered so far, so a blank line split between two reads is
        // found. Without one, 16384 bytes still wait for more and 16385 get a 400.
        if (end < 0 && reading->head.size() <= kMaxHead) return;
        // Set before replying, so that a later readyRead cannot start a second answer.
        reading->answered = true;
        if (end < 0) return reply(socket, 400);
        answer(socket, reading->head.left(end));
    });
}

void HtmlPreviewServer::answer(QIODevice* socket, const QByteArray& request) {
    const QList<QByteArray> lines = request.split('\n');
    // Trimming removes the CR left by the split at LF. A request line needs exactly three parts,
    // so a doubled space gives 400.
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    if (first.size() != 3 || !first[2].startsWith("HTTP/1.")) return reply(socket, 400);
    const QByteArray method = first[0];
    const bool head = method == "HEAD";
    if (method != "GET" && !head) return reply(socket, 405, {}, true, "Allow: GET, HEAD\r\n");
    // The Host must be this server, by the name its URLs use.
    QByteArray host;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "host") host = line.mid(colon + 1).trimmed();
    }
    const QByteArray self = "127.0.0.1:" + QByteArray::number(_port);
    if (host != self) return reply(socket, 404, {}, !head);
    // The target as sent: an encoded or nested name never matches the pattern.
    const QByteArray target = first[1];
    const QString name = target.startsWith('/') ? QString::fromLatin1(target.mid(1)) : QString();
    // _dir can still be null here, because ensureRunning() may be called before any folder exists.
    if (!isPreviewName(name) || !_dir) return reply(socket, 404, {}, !head);
    QFile file(_dir->path() + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly)) return reply(socket, 404, {}, !head);
    const QByteArray body = file.readAll();
    reply(socket, 200, body, !head);
}

QUrl HtmlPreviewServer::publish(const QString& content) {
    const QString html = system_prompt::previewDocument(system_prompt::extractHtmlContent(content));
    const QString dir = folder();
    const quint16 port = ensureRunning();
    for (int attempt = 0; attempt < 8; ++attempt) {
        // The random part is padded to eight digits, as isPreviewName() requires: 0x1f becomes
        // 0000001f.
        const QString name = QStringLiteral("test_preview_%1_%2.html")
                                 .arg(QDateTime::currentMSecsSinceEpoch())
                                 .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
        QFile file(dir + QLatin1Char('/') + name);
        // A new file only: never through a name someone placed there before.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // A taken name gets another try with a new time and number; other open errors end the
            // call.
            if (file.exists()) continue;
            throw std::runtime_error(file.errorString().toStdString());
        }
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const QByteArray bytes = html.toUtf8();
        // Flushed before the URL is returned, so a request cannot find the text still in the
        // buffer.
        if (file.write(bytes) != bytes.size() || !file.flush())
            throw std::runtime_error(file.errorString().toStdString());
        return QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(port).arg(name));
    }
    throw std::runtime_error("no free preview name");
}

QCoro::Task<void> openHtmlInExternalBrowser(QWidget* context, QString content) {
    // The widget may be destroyed while the launch is awaited, so it is checked again before the
    // snack bar.
    QPointer<QWidget> guard(context);
    QString failure;
    try {
        const QUrl url = HtmlPreviewServer::instance().publish(content);
        auto opening = Launcher::open(url);
        const std::optional<QString> error = co_await std::move(opening);
        if (error) failure = *error;
    } catch (const std::exception& e) {
        failure = mcp_core::messageOf(e);
    }
    if (failure.isEmpty() || !guard) co_return;
    SnackBar::show(guard, L::of(guard).ptHtmlFailed().arg(failure), SnackKind::error);
}

} // namespace norbrel
