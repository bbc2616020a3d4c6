#pragma once
// What a chat bubble reads out of a message before it draws anything: the
// quick-reply choices at the end of an answer, base64 images and files hidden
// in model and tool output, HTML documents, the tool panels' titles and
// sizes. Widget-free, so every rule is tested on plain text.
//
// Base64 is recognised by its prefix and its character class only; nothing
// here decodes a payload.

#include "mcp_core/models/chat_message.h"
#include "mcp_core/utils/json_fwd.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace mcp_ui_core::chat_content {

// --- Quick replies ----------------------------------------------------------

// The 2-6 options of the last bracketed choice list that passes the tests; empty when none does.
QStringList extractOptions(const QString& text);

enum class OptionTone { accept, reject, neutral };
OptionTone optionTone(const QString& option);

// --- Base64 -----------------------------------------------------------------

// `text` without any white space.
QString flat(const QString& text);
// A PNG's base64 or a data URI by its prefix, or 50+ characters of the base64 alphabet.
bool looksLikeBase64String(const QString& text);
// The base64 images of a text (flat), in order.
QStringList extractBase64Images(const QString& text);
void searchJsonForImages(const mcp_core::Json& value, QStringList& out);
// The text without its base64 images; empty when the whole text is data.
QString stripBase64Images(const QString& text);
// None when nothing is left of the value.
std::optional<mcp_core::Json> stripJsonImages(const mcp_core::Json& value);
// Long base64 texts replaced by "[Base64 Content]".
mcp_core::Json cloneAndStripBase64(const mcp_core::Json& value);
inline constexpr const char* kBase64Placeholder = "[Base64 Content]";

// --- HTML -------------------------------------------------------------------

bool isHtmlContent(const QString& text);
// The document inside a fenced block, from its doctype or <html> tag, else the whole text.
QString extractHtmlCode(const QString& text);

// --- Embedded files ---------------------------------------------------------

struct EmbeddedFile {
    QString base64;
    QString mimeType;
    QString fileName;
};

// The first markdown link or image whose target is a base64 data URI.
struct DataUriSplit {
    QString before; // one trailing "!" removed
    EmbeddedFile file;
    QString after;
    qsizetype end = 0; // where `after` starts in the text
};
std::optional<DataUriSplit> splitAtFirstDataUri(const QString& text);
// The text with the payloads of its markdown data URIs left out: what the
// text rules (choices, export, HTML) read, since a payload is no prose.
QString withoutDataUriPayloads(const QString& text);

// --- The content panel ------------------------------------------------------

// What the monospace panel of a text shows.
struct ContentPanel {
    QStringList images;               // base64 images found in the text
    std::optional<EmbeddedFile> file; // a file carried by a JSON object
    QString displayText;              // after stripping (and pretty-printing JSON)
    bool html = false;
    bool json = false;
    bool truncated = false;
    int lineCount = 0;
    QString shownText; // what the panel lays out
    // The full text behind the magnifier.
    bool empty() const { return displayText.isEmpty(); }
};
ContentPanel contentPanel(const QString& text);

inline constexpr int kPanelMaxLines = 15;
inline constexpr int kPanelMaxChars = 2000;

// "REJECTED by user" in an error result.
bool isDeniedResult(const std::optional<mcp_core::MCPToolResult>& result);

// A tool result's text as the chat shows it: the playground's own English
// notes to the model (a denial, a stop) in the interface language; a tool's
// own output as it is. The model keeps reading the English note.
QString shownResultText(const QString& text);

// --- Tool bubbles -----------------------------------------------------------

enum class ToolKind { delegate, memory, skills, other, error };

struct ToolTitle {
    ToolKind kind;
    QString title;
};
ToolTitle toolCallTitle(const mcp_core::ChatMessage& message);
ToolTitle toolResultTitle(const mcp_core::ChatMessage& message);
// The sum of the lengths of the result's texts.
qsizetype resultCharCount(const mcp_core::MCPToolResult& result);
// The arguments as indented JSON; "{}" when absent.
QString argumentsJson(const std::optional<mcp_core::Json>& arguments);
// A JSON value as text with two-space indentation.
QString prettyJson(const mcp_core::Json& value);

// --- Attachments and parts ----------------------------------------------------

enum class FileKind { spreadsheet, pdf, word, other };
FileKind fileKind(const QString& mimeType, const QString& fileName);

bool isImageAttachment(const mcp_core::MessageAttachment& attachment);
// Bytes rounded to whole kilobytes: "12 KB".
QString roundedKb(std::int64_t bytes);
// Bytes in kilobytes with one decimal: "1.5".
QString oneDecimalKb(std::int64_t bytes);
std::int64_t attachmentSize(const mcp_core::MessageAttachment& attachment);
// The parts a bubble shows: no text parts, no image part already shown as an attachment.
std::vector<mcp_core::ChatContentPart> partsToShow(const std::vector<mcp_core::ChatContentPart>& parts,
                                                   const std::vector<mcp_core::MessageAttachment>* attachments);

// "generated_image." and the MIME subtype ("png" without one).
QString imageFileName(const QString& mimeType);

// A loaded conversation is a file from anywhere: a picture it names by a
// local address is read only from the program's own attachment folder (set
// by the application; none by default), as a regular file within the
// attachment limit. The path to read, or none: the bubble shows its
// placeholder and reads nothing.
void setAttachmentFolder(const QString& folder);
std::optional<QString> readablePicturePath(const QString& address);

// --- Links ------------------------------------------------------------------

// The address a tapped link opens: its target (else its text), trimmed, with
// "https://" before it unless it has a known scheme; none when blank or unparsable.
std::optional<QString> linkAddress(const QString& text, const QString& target);

} // namespace mcp_ui_core::chat_content
