#pragma once
// Small writers for the texts of a mail message: header values that cannot
// break out of their line, encoded words for text beyond ASCII, attachment
// name parameters, quoted-printable and base64 bodies.

#include <QByteArray>
#include <QString>

namespace norbrel::mime {

// The value with every run of CR and LF turned into one space, so a value
// taken from a task (a name, a subject) cannot start a header of its own.
QString singleLine(const QString& value);

// A header value: printable ASCII as it stands, anything else as RFC 2047
// encoded words ("=?UTF-8?B?...?=", each at most 75 characters, joined by a
// space). CR and LF are removed first (singleLine).
QByteArray headerText(const QString& value);

// The name an attachment is sent under: the part after the last "/" or "\",
// on one line; "attachment" when nothing is left.
QString attachmentBaseName(const QString& fileName);

// The parameter pair of an attachment name for Content-Type ("name") and
// Content-Disposition ("filename"): a quoted value for printable ASCII
// without quotes or backslashes, else an encoded word for "name" and the
// RFC 2231 form ("filename*=UTF-8''...") for "filename".
struct NameParameters {
    QByteArray name;     // `name="..."`
    QByteArray filename; // `filename="..."` or `filename*=UTF-8''...`
};
NameParameters nameParameters(const QString& baseName);

// The UTF-8 text as quoted-printable, lines ended by CRLF (every line break
// of the text, LF or CRLF, becomes one), soft breaks keeping lines within 76.
QByteArray quotedPrintable(const QString& text);

// The text cut into lines of `width` characters, each followed by `lineEnd`;
// an empty text gives an empty result.
QByteArray splitLines(const QByteArray& text, int width, const QByteArray& lineEnd);

// The MIME type of a file name from its extension, "application/octet-stream"
// when it is unknown.
QString mimeTypeForFileName(const QString& fileName);

} // namespace norbrel::mime
