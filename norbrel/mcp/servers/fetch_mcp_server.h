#pragma once
// The built-in server "fetch": one tool that downloads a web page over http
// or https and gives its text back as Markdown (or raw), a page of bounded
// size at a time, so a model can read a long document in several calls.
//
// The address comes from a model, so it and every redirect hop pass the
// outbound rule (OutboundUrlPolicy) before anything is sent; redirects are
// followed by hand, at most five. Evidently binary addresses and answers are
// refused, and a body is read only up to 10 MB.
//
// The converter is a fixed sequence of pattern steps. Its paired steps (an
// opening tag, lazily anything, a closing tag) are run by a scanner that
// stops at the first opening whose closing tag never comes, so unclosed tags
// cost one pass, not one pass per tag.

#include "norbrel/mcp/internal_mcp_server.h"

#include "mcp_core/utils/http_client.h"

#include <QString>
#include <QUrl>

#include <chrono>

namespace norbrel {

class FetchMcpServer : public InternalMcpServer {
public:
    struct Options {
        // The whole exchange: redirects, head and body.
        std::chrono::milliseconds responseTimeout{25000};
        qint64 bodyLimit = 10 * 1024 * 1024;
    };

    FetchMcpServer();
    explicit FetchMcpServer(Options options);

    int defaultMaxLength() const { return _defaultMaxLength; }
    const QString& userAgent() const { return _userAgent; }

    QString type() const override;
    QString displayName() const override;
    QString description() const override;
    QString iconName() const override;
    Json initParamSchema() const override;
    Json defaultInitParams() const override;
    QString defaultSystemPrompt() const override;
    std::vector<McpToolDescriptor> tools() const override;

    // "defaultMaxLength" (integer, clamped to 100..100000) and "userAgent"
    // (text, trimmed); a value of another type is raised.
    QCoro::Task<void> initialize(Json params) override;
    QCoro::Task<Json> executeTool(QString toolName, Json arguments) override;

    // The tool body; expected failures are maps with "error".
    QCoro::Task<Json> _fetchUrl(Json arguments);

    static QString _htmlToMarkdown(const QString& html, const QUrl& requestedUrl);
    // Every "<...>" (at least one character inside) becomes one space.
    static QString _stripTags(const QString& text);
    static QString _decodeHtmlEntities(const QString& text);
    static bool _isBinaryContentType(const QString& contentType);

private:
    Options _options;
    int _defaultMaxLength = 5000;
    QString _userAgent;
    mcp_core::HttpClient _http;
};

} // namespace norbrel
