#pragma once
// The built-in server "file": turns a text the model wrote into a
// downloadable file. The text becomes an .html file when it is HTML with
// balanced tags, an .md file when it shows Markdown signs, and a .txt file
// otherwise; the file travels back as base64 text in the result map
// (output_conventions.h). Holds no state and takes no parameters.

#include "norbrel/mcp/internal_mcp_server.h"

namespace norbrel {

class FileMcpServer : public InternalMcpServer {
public:
    QString type() const override;
    QString displayName() const override;
    QString description() const override;
    QString iconName() const override;
    Json initParamSchema() const override;
    QString defaultSystemPrompt() const override;
    std::vector<McpToolDescriptor> tools() const override;

    // create_text_file; a source, type hint or file name of another kind than
    // text throws mcp_core::JsonReadError.
    QCoro::Task<Json> executeTool(QString toolName, Json arguments) override;

private:
    static Json _createTextFile(const Json& arguments);
    static QString _detectType(const QString& source, const QString& hint);
    static bool _isValidHtml(const QString& text);
    static bool _hasBalancedTags(const QString& text);
    static bool _looksLikeMarkdown(const QString& text);
    static QString _normalizeFileName(const std::optional<QString>& fileName, const QString& extension);
};

} // namespace norbrel
