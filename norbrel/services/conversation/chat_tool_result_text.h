#pragma once
// Text rules for what tools return, shared by the answer cleaner, the tool
// loop's shaping of results and the follow-up of a direct action: file
// contents as base64, office documents, images, long directory listings and
// links with embedded data never reach a model or the shown answer.
//
// Stateless. A shaped copy never replaces a tool's result: the tool message
// keeps the result as the tool returned it; the shaped copy decides the tool
// loop's failure test and size guard, and what a direct action's follow-up
// puts into the model's prompt.

#include "norbrel_api/models/mcp_models.h"

#include "mcp_core/utils/json_fwd.h"

#include <QRegularExpression>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace norbrel {

// Whether a content item's text is a list of files, and how many entries it has.
struct FileListCheck {
    bool isFileList = false;
    int count = 0;
};

class ChatToolResultText {
public:
    using MCPContent = norbrel_api::MCPContent;

    // Every markdown link or image whose target is a base64 data URI becomes
    // "File generated: <link text> (binary content removed from LLM context).";
    // what stands in front of it (the "!" of an image) stays. A text without
    // "base64," is returned as it is.
    static QString _stripEmbeddedBase64(const QString& text);

    // The pattern of such a link, built once.
    static const QRegularExpression& _embeddedBase64Pattern();

    // A file a tool wrote into its answer ("output": "file", a bare base64
    // text, or JSON whose long base64 values are replaced) becomes a short
    // note; any other text is returned as it is.
    static QString _stripFileOutputContent(const QString& text, const mcp_core::Json& arguments);

    // A copy of `object` whose long base64 texts (also in nested objects, not
    // in lists) read "[file content removed - <n> chars]"; nothing when no
    // value changed.
    static std::optional<mcp_core::Json> _stripBase64FieldsFromJson(const mcp_core::Json& object);

    // The shaped copy of a result's items in the tool loop: items with data,
    // office and binary MIME types, images and items without text are left
    // out; the rest have their text rewritten (directory summary for the two
    // listing tools, large file payload, file output, embedded base64).
    static std::vector<MCPContent> shapeForToolLoop(const QString& toolName, const std::vector<MCPContent>& items,
                                                    const mcp_core::Json& arguments);

    // The shaped texts a direct action's follow-up puts into the prompt: the
    // same filter, then the large-payload rule with its own message, file
    // output, the file-list cut and embedded base64.
    static std::vector<QString> shapeForFollowUp(const std::vector<MCPContent>& items, const mcp_core::Json& arguments);

    // Whether the item is left out of every shaped copy.
    static bool _isFilteredOut(const MCPContent& item);

    // The text of a JSON list of paths (or an object whose "results" is one)
    // whose first entry names a file with a 2 to 5 character extension.
    static FileListCheck _checkFileList(const MCPContent& item);
    // A file list of more than 500 entries cut to the first 500, with a note
    // of how many were left out; every other item unchanged.
    static MCPContent _filterFileListForLLM(const MCPContent& item);
    // "^[a-z0-9]+$", built once.
    static const QRegularExpression& _extensionPattern();

    // "1023B", "1.5KB", "1024.0KB", "1.0MB", "1.0GB".
    static QString _formatBytes(std::int64_t bytes);

    // Whether the trimmed text is at least `minimum` characters of the base64
    // alphabet with "=", carriage returns and line feeds.
    static bool _isBase64Text(const QString& trimmed, qsizetype minimum = 200);
};

} // namespace norbrel
