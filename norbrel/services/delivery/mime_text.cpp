#include "norbrel/services/delivery/mime_text.h"

#include <QMimeDatabase>
#include <QRegularExpression>

namespace norbrel::mime {

namespace {

bool isPlainHeaderChar(QChar c) { return c.unicode() >= 0x20 && c.unicode() <= 0x7E; }

bool isPlainHeaderText(const QString& value) {
    for (QChar c : value)
        if (!isPlainHeaderChar(c)) return false;
    return true;
}

// The UTF-8 bytes cut into pieces that each fit one encoded word, never inside
// a character: "=?UTF-8?B?" + base64 + "?=" stays within 75 characters, so a
// piece holds at most 45 bytes (60 base64 characters).
QList<QByteArray> encodedWordPieces(const QByteArray& utf8) {
    constexpr int kMaxBytes = 45;
    QList<QByteArray> pieces;
    int start = 0;
    while (start < utf8.size()) {
        int end = std::min<int>(start + kMaxBytes, static_cast<int>(utf8.size()));
        // Step back over continuation bytes so a character is never split.
        while (end < utf8.size() && end > start && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
        pieces << utf8.mid(start, end - start);
        start = end;
    }
    return pieces;
}

QByteArray encodedWords(const QString& value) {
    QByteArray out;
    for (const QByteArray& piece : encodedWordPieces(value.toUtf8())) {
        if (!out.isEmpty()) out += ' ';
        out += "=?UTF-8?B?" + piece.toBase64() + "?=";
    }
    return out;
}

} // namespace

QString singleLine(const QString& value) {
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n]+"));
    QString out = value;
    out.replace(lineBreaks, QStringLiteral(" "));
    return out;
}

QByteArray headerText(const QString& value) {
    const QString line = singleLine(value);
    if (isPlainHeaderText(line)) return line.toLatin1();
    return encodedWords(line);
}

QString attachmentBaseName(const QString& fileName) {
    QString name = singleLine(fileName);
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    if (cut >= 0) name = name.mid(cut + 1);
    name = name.trimmed();
    return name.isEmpty() ? QStringLiteral("attachment") : name;
}

NameParameters nameParameters(const QString& baseName) {
    const bool plain =
        isPlainHeaderText(baseName) && !baseName.contains(QLatin1Char('"')) && !baseName.contains(QLatin1Char('\\'));
    if (plain) {
        const QByteArray quoted = '"' + baseName.toLatin1() + '"';
        return {"name=" + quoted, "filename=" + quoted};
    }
    // attr-char of RFC 2231/5987: letters, digits and !#$&+-.^_`|~ stay as they are.
    const QByteArray encoded = baseName.toUtf8().toPercentEncoding("!#$&+^`|");
    return {"name=\"" + encodedWords(baseName) + '"', "filename*=UTF-8''" + encoded};
}

QByteArray quotedPrintable(const QString& text) {
    static const char* const hex = "0123456789ABCDEF";
    QString normalised = text;
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalised.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QList<QByteArray> lines = normalised.toUtf8().split('\n');
    QByteArray out;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        QByteArray current;
        for (qsizetype j = 0; j < line.size(); ++j) {
            const auto byte = static_cast<unsigned char>(line[j]);
            const bool last = j + 1 == line.size();
            QByteArray piece;
            // Blanks are literal inside a line; at its end they would be lost in transit.
            const bool literal = (byte >= 33 && byte <= 126 && byte != '=') || ((byte == ' ' || byte == '\t') && !last);
            if (literal) piece = QByteArray(1, static_cast<char>(byte));
            else piece = QByteArray("=") + hex[byte >> 4] + hex[byte & 0x0F];
            if (current.size() + piece.size() > 75) {
                out += current + "=\r\n";
                current.clear();
            }
            current += piece;
        }
        out += current;
        if (i + 1 < lines.size()) out += "\r\n";
    }
    return out;
}

QByteArray splitLines(const QByteArray& text, int width, const QByteArray& lineEnd) {
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); i += width) out += text.mid(i, width) + lineEnd;
    return out;
}

QString mimeTypeForFileName(const QString& fileName) {
    static const QMimeDatabase db;
    const QMimeType type = db.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) return QStringLiteral("application/octet-stream");
    return type.name();
}

} // namespace norbrel::mime
