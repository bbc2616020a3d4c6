#pragma once
// What the mail servers read from an Internet message, through GMime 3: the
// MIME part tree with each part's media type, decoded file name, disposition
// and, for text parts, the text decoded from its transfer encoding and
// charset; and the decoding of header texts (RFC 2047) and dates.
//
// GMime is opened on first use, not linked (mime_message.cpp). Every function
// here throws std::runtime_error naming the library when it cannot be loaded.

#include "mcp_core/utils/date_time.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace norbrel::mime {

// Loads GMime, once for the process. The first load reads the library from
// disk: a caller on the UI thread runs it on a worker before the first parse.
void loadLibrary();

struct Part {
    QString mediaType;           // lower case, "text/plain"
    QString fileName;            // decoded (RFC 2231 and 2047), empty when none
    QString contentDisposition;  // the header value as sent, empty when none
    std::optional<QString> text; // text/* parts only
    std::vector<Part> children;  // multipart parts; an attached message is one part
};

// The message's tree, rooted at its top-level part (which carries the
// message's own content headers). A text GMime cannot read at all gives an
// empty text/plain root.
Part parseMessage(const QByteArray& bytes);

// Encoded words decoded; bytes outside them read as UTF-8 (else Latin-1).
QString decodeHeaderText(const QByteArray& raw);
// An RFC 5322 date ("Mon, 03 Mar 2025 10:00:00 +0100"), as UTC; nullopt when unreadable.
std::optional<mcp_core::DateTime> parseDate(const QByteArray& raw);

} // namespace norbrel::mime
