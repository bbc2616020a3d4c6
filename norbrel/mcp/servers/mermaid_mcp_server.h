#pragma once
// The built-in server "mermaid": posts a diagram written in the Mermaid
// language to an HTTP rendering service, keeps a copy of the image it gets
// in the shared temporary folder "norbrel_mcp_mermaid", and hands the image
// back as base64 text in the result map (output_conventions.h).
//
// The renderer's answer is bounded: the exchange stops after a quiet time
// (30 s unless the creator sets another) and when the body passes 20 MB.
// The copies are written only into a temporary folder that is a real
// directory owned by this user (made owner-only when it is new); otherwise
// into a private temporary folder of this process. A copy is written beside
// its name and renamed into place, so a link standing at that name is never
// followed. Copies are kept after the call.
//
// Calls may overlap; each reads the two settings when it starts. The caller
// keeps the server alive while a call is awaited.

#include "norbrel/mcp/internal_mcp_server.h"

#include "mcp_core/utils/http_client.h"

#include <chrono>
#include <optional>

namespace norbrel {

class MermaidMcpServer : public InternalMcpServer {
public:
    static constexpr std::chrono::milliseconds kRenderTimeout{30000};
    static constexpr qint64 kMaxImageBytes = 20LL * 1024 * 1024;

    explicit MermaidMcpServer(std::chrono::milliseconds renderTimeout = kRenderTimeout);

    // The renderer root of the service endpoints followed by "/mermaid/png".
    static QString defaultRenderUrl();
    // The folder the copies go to: "norbrel_mcp_mermaid" in the system's
    // temporary folder, or this process's private fallback (see above).
    static QString tempFolder();

    const QString& renderUrl() const { return _renderUrl; }
    const QString& filePrefix() const { return _filePrefix; }

    QString type() const override;
    QString displayName() const override;
    QString description() const override;
    QString iconName() const override;
    Json initParamSchema() const override;
    Json defaultInitParams() const override;
    QString defaultSystemPrompt() const override;
    std::vector<McpToolDescriptor> tools() const override;

    // Takes "renderUrl" and "filePrefix" when they are texts that are not blank.
    QCoro::Task<void> initialize(Json params) override;
    // create_mermaid_png; "md" or "fileName" of another kind than text throws
    // mcp_core::JsonReadError.
    QCoro::Task<Json> executeTool(QString toolName, Json arguments) override;

private:
    QCoro::Task<Json> _createMermaidPng(Json arguments);
    QString _normalizeFileName(const std::optional<QString>& fileName) const;
    static QString _saveToTemp(const QString& fileName, const QByteArray& bytes);

    QString _renderUrl;
    QString _filePrefix = QStringLiteral("generated_mermaid");
    std::chrono::milliseconds _renderTimeout;
    mcp_core::HttpClient _http;
};

} // namespace norbrel
