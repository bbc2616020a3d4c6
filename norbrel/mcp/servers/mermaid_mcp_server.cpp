#include "norbrel/mcp/servers/mermaid_mcp_server.h"

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/lenient_read.h"
#include "norbrel/config/service_endpoints.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/utils/output_conventions.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QUrl>

#include <memory>
#include <stdexcept>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;
namespace json = mcp_core::json;

namespace {

constexpr auto kFolderName = "norbrel_mcp_mermaid";

bool isPng(const QByteArray& body) {
    return body.size() > 4 && static_cast<unsigned char>(body[0]) == 0x89 && body[1] == 'P' && body[2] == 'N' &&
           body[3] == 'G';
}

// A directory of this user's, not a link: nobody else can plant names in it.
bool isOwnDirectory(const QByteArray& path) {
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

// The process's own folder for when the shared one is not safe to use; it
// lives, with its copies, until the program ends.
QString privateFolder() {
    static std::unique_ptr<QTemporaryDir> folder;
    if (!folder || !folder->isValid() || !isOwnDirectory(QFile::encodeName(folder->path()))) {
        folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + u"/norbrel_mcp_mermaid-XXXXXX"_s);
        if (!folder->isValid()) throw std::runtime_error("Could not create a temporary folder for the diagram");
    }
    return folder->path();
}

} // namespace

MermaidMcpServer::MermaidMcpServer(std::chrono::milliseconds renderTimeout)
    : _renderUrl(defaultRenderUrl()), _renderTimeout(renderTimeout) {}

QString MermaidMcpServer::defaultRenderUrl() { return ServiceEndpoints::mermaidRenderer() + u"/mermaid/png"_s; }

QString MermaidMcpServer::tempFolder() {
    const QString shared = QDir::tempPath() + u'/' + QLatin1String(kFolderName);
    const QByteArray native = QFile::encodeName(shared);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0 && errno == ENOENT) {
        QDir().mkpath(QDir::tempPath());
        ::mkdir(native.constData(), 0700); // a racing maker is checked below like any other
    }
    if (isOwnDirectory(native)) return shared;
    log.warning(u"[Mermaid MCP] "_s + shared + u" is not a folder of this user; using a private one"_s);
    return privateFolder();
}

QString MermaidMcpServer::type() const { return u"mermaid"_s; }
QString MermaidMcpServer::displayName() const { return u"Mermaid diagram"_s; }
QString MermaidMcpServer::description() const {
    return u"Render Mermaid markdown into PNG diagrams via a free hosted renderer."_s;
}
QString MermaidMcpServer::iconName() const { return u"schema"_s; }

mcp_core::Json MermaidMcpServer::initParamSchema() const {
    const QString endpoint = defaultRenderUrl();
    Json renderUrl = Json::object();
    renderUrl["type"] = "string";
    renderUrl["description"] = json::text(u"Optional Mermaid renderer endpoint. Default: "_s + endpoint);
    renderUrl["default"] = json::text(endpoint);
    Json filePrefix = Json::object();
    filePrefix["type"] = "string";
    filePrefix["description"] = "Optional default file name prefix used when no fileName is provided.";
    filePrefix["default"] = "generated_mermaid";
    Json properties = Json::object();
    properties["renderUrl"] = std::move(renderUrl);
    properties["filePrefix"] = std::move(filePrefix);
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    return schema;
}

mcp_core::Json MermaidMcpServer::defaultInitParams() const {
    Json params = Json::object();
    params["renderUrl"] = json::text(defaultRenderUrl());
    params["filePrefix"] = "generated_mermaid";
    return params;
}

QString MermaidMcpServer::defaultSystemPrompt() const {
    return u"Use create_mermaid_png whenever the user requests a diagram (flowchart, sequence, class, gantt, state, "
           "ER, journey). Pass valid Mermaid markdown in the \"md\" field and optionally set fileName."_s;
}

std::vector<McpToolDescriptor> MermaidMcpServer::tools() const {
    Json properties = Json::object();
    properties["md"] = {{"type", "string"},
                        {"description", "Mermaid diagram markdown source. Example: graph TD; A-->B;"}};
    properties["fileName"] = {{"type", "string"},
                              {"description", "Optional target file name. .png is auto-appended when missing."}};
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    schema["required"] = Json::array({"md"});
    return {{u"create_mermaid_png"_s, u"Render Mermaid markdown (md) to a PNG image."_s, std::move(schema)}};
}

QCoro::Task<void> MermaidMcpServer::initialize(Json params) {
    auto setting = [&](const char* key) -> QString {
        const Json* value = json::find(params, key);
        if (!value || !value->is_string()) return {};
        return mcp_core::trimWhitespace(json::asText(*value));
    };
    if (const QString url = setting("renderUrl"); !url.isEmpty()) _renderUrl = url;
    if (const QString prefix = setting("filePrefix"); !prefix.isEmpty()) _filePrefix = prefix;
    log.info(u"[Mermaid MCP] Initialized renderUrl="_s + _renderUrl + u", filePrefix="_s + _filePrefix);
    co_return;
}

QCoro::Task<mcp_core::Json> MermaidMcpServer::executeTool(QString toolName, Json arguments) {
    if (toolName == u"create_mermaid_png"_s) {
        auto creating = _createMermaidPng(std::move(arguments));
        co_return co_await creating;
    }
    co_return output::unknownToolResult(toolName);
}

QCoro::Task<mcp_core::Json> MermaidMcpServer::_createMermaidPng(Json arguments) {
    const QString md = mcp_core::trimWhitespace(output::textArgument(arguments, "md").value_or(QString()));
    if (md.isEmpty()) co_return output::errorResult(u"Parameter \"md\" is required."_s);
    std::optional<QString> givenName = output::textArgument(arguments, "fileName");
    if (givenName) *givenName = mcp_core::trimWhitespace(*givenName);
    const QString fileName = _normalizeFileName(givenName);
    const QString renderUrl = _renderUrl;
    const std::chrono::milliseconds limit = _renderTimeout;
    mcp_core::HttpClient http = _http;

    int status = 0;
    QByteArray reason;
    QByteArray body;
    QString path;
    try {
        const QUrl url(renderUrl, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || url.host().isEmpty() || (scheme != u"http"_s && scheme != u"https"_s))
            throw std::invalid_argument("The renderer URL \"" + renderUrl.toStdString() +
                                        "\" is not an http or https URL");
        mcp_core::HttpRequest request = mcp_core::HttpRequest::post(url, md.toUtf8(), "text/plain; charset=utf-8");
        request.withHeader("Accept", "image/png").withTimeout(limit);
        mcp_core::StreamOptions options;
        options.idleTimeout = limit;
        auto opening = http.openStream(std::move(request), options);
        mcp_core::HttpStream stream = co_await opening;
        status = stream.status();
        reason = stream.reason();
        while (true) {
            auto reading = stream.next();
            const std::optional<QByteArray> piece = co_await reading;
            if (!piece) break;
            if (body.size() + piece->size() > kMaxImageBytes) {
                stream.abort();
                throw std::runtime_error("The renderer's answer is larger than " +
                                         std::to_string(kMaxImageBytes / (1024 * 1024)) + " MB");
            }
            body += *piece;
        }
        const bool success = (status >= 200 && status <= 299) || isPng(body);
        if (success && !body.isEmpty()) path = _saveToTemp(fileName, body);
    } catch (...) {
        co_return output::errorResult(u"Mermaid rendering failed: "_s + mcp_core::errorText(std::current_exception()));
    }

    if ((status >= 200 && status <= 299) || isPng(body)) {
        if (body.isEmpty()) co_return output::errorResult(u"Mermaid renderer returned an empty PNG response."_s);
        output::OutputFile file;
        file.message = u"Mermaid PNG generated successfully."_s;
        file.fileName = fileName;
        file.mimeType = u"image/png"_s;
        file.bytes = body;
        file.extra["path"] = json::text(path);
        co_return output::fileResult(file);
    }
    QString text = QString::fromUtf8(body);
    if (text.isEmpty()) text = QString::fromUtf8(reason);
    if (text.isEmpty()) text = u"unknown"_s;
    co_return output::errorResult(u"Mermaid rendering failed ("_s + QString::number(status) + u"): "_s + text);
}

QString MermaidMcpServer::_normalizeFileName(const std::optional<QString>& fileName) const {
    QString base = fileName && !fileName->isEmpty()
                       ? *fileName
                       : _filePrefix + u'-' + QString::number(mcp_core::Clock::instance().now().millisSinceEpoch());
    base = output::replaceForbiddenFileNameCharacters(base);
    if (base.toLower().endsWith(u".png"_s)) return base;
    return base + u".png"_s;
}

QString MermaidMcpServer::_saveToTemp(const QString& fileName, const QByteArray& bytes) {
    const QString folder = tempFolder();
    const QString path = folder + u'/' + fileName;
    // Written beside the name and renamed over it: a link at the name is
    // replaced, never written through.
    QTemporaryFile part(folder + u"/.part-XXXXXX"_s);
    if (!part.open()) throw std::runtime_error("Could not write the diagram copy: " + part.errorString().toStdString());
    if (part.write(bytes) != bytes.size() || !part.flush() || ::fsync(part.handle()) != 0)
        throw std::runtime_error("Could not write the diagram copy: " + part.errorString().toStdString());
    part.close();
    if (::rename(QFile::encodeName(part.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        throw std::runtime_error("Could not write " + path.toStdString() + ": " + std::strerror(errno));
    part.setAutoRemove(false);
    return path;
}

} // namespace norbrel
