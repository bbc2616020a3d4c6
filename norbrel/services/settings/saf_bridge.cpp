#include "norbrel/services/settings/saf_bridge.h"

#include <QRegularExpression>
#include <QUrl>

namespace norbrel {

namespace {

const QString kScheme = QStringLiteral("content://");
const QString kGoogleDriveAuthority = QStringLiteral("com.google.android.apps.docs.storage");

int hexValue(char u) {
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

// Percent-escapes decoded as UTF-8; nullopt for a broken escape or bytes that
// are no UTF-8, so that such a text is shown as it stands.
std::optional<QString> decodeStrict(const QString& text) {
    if (!text.contains(QLatin1Char('%'))) return text;
    QByteArray bytes;
    const QByteArray utf8 = text.toUtf8();
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8[i] != '%') {
            bytes += utf8[i];
            continue;
        }
        if (i + 2 >= utf8.size()) return std::nullopt;
        const int hi = hexValue(utf8[i + 1]), lo = hexValue(utf8[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    QString decoded = QString::fromUtf8(bytes);
    if (decoded.toUtf8() != bytes) return std::nullopt; // a malformed sequence was replaced
    return decoded;
}

QString lastNonEmpty(const QStringList& pieces) {
    for (qsizetype i = pieces.size() - 1; i >= 0; --i)
        if (!pieces[i].isEmpty()) return pieces[i];
    return {};
}

} // namespace

QString SafFile::extension() const {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return {};
    return name.mid(dot + 1).toLower();
}

bool SafBridge::isSafUri(const QString& text) { return text.startsWith(kScheme); }

QString SafBridge::labelFromUri(const QString& text) {
    if (!isSafUri(text)) {
        static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
        const QString last = lastNonEmpty(text.split(separators));
        return last.isEmpty() ? text : last;
    }

    const std::optional<QString> decoded = decodeStrict(text);
    if (!decoded) return text;
    static const QRegularExpression tree(QStringLiteral("/tree/[^:]+:(.*)\\z"));
    if (const auto m = tree.match(*decoded); m.hasMatch()) {
        const QString inside = m.captured(1);
        if (inside.isEmpty()) return QStringLiteral("Internal Storage");
        const QString last = lastNonEmpty(inside.split(QLatin1Char('/')));
        return last.isEmpty() ? inside : last;
    }

    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return text;
    const QString segment = lastNonEmpty(url.path(QUrl::FullyDecoded).split(QLatin1Char('/')));
    if (url.authority() == kGoogleDriveAuthority)
        return segment.isEmpty() ? QStringLiteral("Google Drive") : QStringLiteral("Google Drive: ") + segment;
    return segment.isEmpty() ? text : segment;
}

QCoro::Task<std::vector<SafFile>> SafBridge::listFiles(QString, QStringList, int) { co_return {}; }

QCoro::Task<std::optional<QByteArray>> SafBridge::readFile(QString) { co_return std::nullopt; }

} // namespace norbrel
