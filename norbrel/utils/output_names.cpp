/*
 * Turns names from tools, users and patterns into file and folder names, and guesses a file's kind
 * from its MIME type or text. The functions work on strings alone; the only outside input is the
 * Clock, read for fallback names and time stamps. runFolderSlug and runFolderStamp supply the two
 * parts that isRunFolderName later recognises when they are joined by "_", so a change to the
 * stamp's format has to be made in both places.
 */
#include "norbrel/utils/output_names.h"

#include "norbrel/utils/output_conventions.h"

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/ecma_regex.h"

#include <QRegularExpression>

namespace norbrel {

namespace {

bool isControl(QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; }

} // namespace

QString safeOutputFileName(const QString& name, const QString& ext) {
    // The cut comes before the replacement, which would otherwise turn the separators into "_" and
    // keep the folders in the name: "..\docs/a:b.txt" gives "a_b.txt", not ".._docs_a_b.txt".
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    QString base = output::replaceForbiddenFileNameCharacters(cut >= 0 ? name.mid(cut + 1) : name);
    for (QChar& c : base)
        if (isControl(c)) c = QLatin1Char('_');
    // Reached for a name such as "docs/", which has nothing after its last separator. The
    // extension goes through the same rules, so it cannot bring a separator back in; the recursion
    // ends because "bin" passes unchanged.
    if (base.isEmpty() || base == QLatin1String(".") || base == QLatin1String("..")) {
        const QString extension =
            safeOutputFileName(ext.isEmpty() ? QStringLiteral("bin") : ext, QStringLiteral("bin"));
        return QStringLiteral("output_%1.%2")
            .arg(QString::number(mcp_core::Clock::instance().now().millisSinceEpoch()), extension);
    }
    return base;
}

// The caller keeps one set for all names that must differ. With "a.pdf" taken the result is
// "a_2.pdf"; "a.tar.gz" becomes "a.tar_2.gz", as only the last dot counts. The comparison is
// case-sensitive.
QString uniqueOutputFileName(const QString& name, std::set<QString>& taken) {
    if (taken.insert(name).second) return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot starts a hidden name, not an extension.
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    for (int n = 2;; ++n) {
        QString candidate = stem + QLatin1Char('_') + QString::number(n) + extension;
        if (taken.insert(candidate).second) return candidate;
    }
}

bool isRunFolderName(const QString& name, const std::optional<QString>& prefix) {
    // "\z" accepts the very end only, where "$" would also match before a final line break.
    static const QRegularExpression kStamp(QStringLiteral("_[0-9]{8}_[0-9]{6}(?:_[0-9]+)?\\z"));
    const auto match = kStamp.match(name);
    if (!match.hasMatch()) return false;
    // The whole part before the stamp must equal the prefix: "daily" does not accept
    // "daily_report_20250101_120000".
    return !prefix || name.left(match.capturedStart()) == *prefix;
}

// ---- names of the run dialog's bundle and of the visual builder's files ----

QString _slugifyName(const QString& name) {
    QString kept;
    for (const QChar c : name.toLower()) {
        const char16_t u = c.unicode();
        const bool ascii = (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_' || u == u'-';
        if (ascii) kept += c;
        else if (c.isSpace()) kept += QLatin1Char(' ');
    }
    // Dropped characters can leave several spaces side by side: "Q1 Report – Final" is "q1 report
    // final" here and ends as "q1_report_final". The second pattern is needed for underscores that
    // were in the name already, as in "a _ b".
    static const QRegularExpression kSpace(QStringLiteral(" +"));
    static const QRegularExpression kUnderscores(QStringLiteral("_+"));
    kept.replace(kSpace, QStringLiteral("_"));
    kept.replace(kUnderscores, QStringLiteral("_"));
    const auto trim = [](QString s) {
        while (s.startsWith(QLatin1Char('_'))) s.remove(0, 1);
        while (s.endsWith(QLatin1Char('_'))) s.chop(1);
        return s;
    };
    kept = trim(kept);
    // The cut can fall right behind a word and leave "_" at the end, hence the second trim.
    if (kept.size() > 40) kept = trim(kept.left(40));
    return kept.isEmpty() ? QStringLiteral("output") : kept;
}

// The order of the tests matters because the words overlap: "image/svg+xml" also contains "xml",
// and the OOXML spreadsheet type contains "document" and "xml" too, so the narrower tests stand
// first.
QString _extensionForMime(const QString& mimeType) {
    const QString m = mimeType.toLower();
    const auto has = [&m](const char* w) { return m.contains(QLatin1String(w)); };
    if (has("html")) return QStringLiteral("html");
    if (has("pdf")) return QStringLiteral("pdf");
    if (has("png")) return QStringLiteral("png");
    if (has("jpeg") || has("jpg")) return QStringLiteral("jpg");
    if (has("gif")) return QStringLiteral("gif");
    if (has("webp")) return QStringLiteral("webp");
    if (has("svg")) return QStringLiteral("svg");
    if (has("excel") || has("spreadsheet") || has("xls")) return QStringLiteral("xlsx");
    if (has("word") || has("document") || has("msword")) return QStringLiteral("docx");
    if (has("json")) return QStringLiteral("json");
    if (has("csv")) return QStringLiteral("csv");
    if (has("xml")) return QStringLiteral("xml");
    if (m.startsWith(QLatin1String("text/"))) return QStringLiteral("txt");
    return QStringLiteral("bin");
}

// A gap is only remembered and written before the next kept character, so none can end up at
// either end: " Daily Report! " gives "daily_report". A name without a-z or 0-9 gives an empty
// slug.
QString runFolderSlug(const QString& name) {
    QString slug;
    bool gap = false;
    for (QChar c : name.toLower()) {
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))) {
            if (gap && !slug.isEmpty()) slug += QLatin1Char('_');
            slug += c;
            gap = false;
        } else {
            gap = true;
        }
    }
    return slug;
}

QString runFolderStamp(const mcp_core::DateTime& now) {
    const auto f = now.toLocal().fields();
    return QStringLiteral("%1%2%3_%4%5%6")
        .arg(f.year, 4, 10, QLatin1Char('0'))
        .arg(f.month, 2, 10, QLatin1Char('0'))
        .arg(f.day, 2, 10, QLatin1Char('0'))
        .arg(f.hour, 2, 10, QLatin1Char('0'))
        .arg(f.minute, 2, 10, QLatin1Char('0'))
        .arg(f.second, 2, 10, QLatin1Char('0'));
}

QString _resolveOutputFileName(const QString& pattern, const QString& extension) {
    // Read once, so all placeholders in one name show the same instant.
    const mcp_core::DateTime now = mcp_core::Clock::instance().now();
    const QString date = runFolderStamp(now);
    QString name = pattern;
    name.replace(QLatin1String("{date}"), date);
    name.replace(QLatin1String("{datetime}"), now.toLocal()
                                                  .toQDateTime()
                                                  .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
                                                  .replace(QLatin1Char(':'), QLatin1Char('-')));
    name.replace(QLatin1String("{timestamp}"), QString::number(now.millisSinceEpoch()));
    name = name.trimmed();
    if (name.isEmpty()) name = QStringLiteral("task_result_") + date;
    // Runs after the placeholders are filled in, so it covers the pattern's own characters and the
    // inserted ones alike.
    name = output::replaceForbiddenFileNameCharacters(name);
    if (!name.contains(QLatin1Char('.'))) name += QLatin1Char('.') + extension;
    return name;
}

bool _looksLikeHtml(const QString& text) {
    const QString t = text.trimmed().toLower();
    if (t.isEmpty()) return false;
    if (t.contains(QLatin1String("<!doctype html")) || t.contains(QLatin1String("<html"))) return true;
    // The character after the tag name must be white space or ">", which keeps "<pre>" from
    // counting as "<p". Upper-case tags match because the text was lower-cased.
    static const QRegularExpression kBlock =
        mcp_core::ecma::regex(QStringLiteral("<(div|span|table|p|h1|h2|h3|ul|ol|li|body)[\\s>]"));
    return mcp_core::ecma::contains(kBlock, t, u"HTML block element");
}

} // namespace norbrel
