#include "norbrel/l10n/shown_error.h"

#include "norbrel/l10n/l.h"
#include "norbrel/l10n/l_error_texts.h"

#include <QRegularExpression>

#include <algorithm>
#include <optional>
#include <vector>

namespace norbrel {

namespace {

struct ErrorRow {
    QRegularExpression english; // the whole English text, each value a group
    QString german;
    QString shownEnglish; // the sentence an English screen shows
    QString pseudo;
    // The English text's fixed pieces between its values, the last one the
    // end of the text. A text that lacks one of them cannot fit the row, so
    // its pattern is neither run nor compiled for it: a shown error tried
    // over a hundred patterns, each compiled to machine code on its first
    // run, and kept about a megabyte of that code for the rest of the run.
    QStringList pieces;
    QString end;
    // The values (%Pn) that hold a peer's own words, unless they are a
    // service's error that the table knows: those words are quoted.
    QList<int> peerValues;
    // The shown sentences as patterns, where they differ from the English
    // text: a text that already reads as one is not turned again ("The SSH
    // connection is closed" ends in "SSH connection is closed"), as a run's
    // line is turned where it is made and again by the dialog that shows it.
    std::optional<QRegularExpression> shownAsGerman;
    std::optional<QRegularExpression> shownAsEnglish;

    bool mayFit(const QString& text) const {
        if (!text.endsWith(end)) return false;
        return std::all_of(pieces.cbegin(), pieces.cend(), [&text](const QString& p) { return text.contains(p); });
    }
};

const QRegularExpression& placeholderPattern() {
    static const QRegularExpression placeholder(QStringLiteral("%([CWDP]?)([1-9])"));
    return placeholder;
}

// The English text as a pattern: the text before it is free (kept as it is),
// each %n a value, each %Cn a command word, each %Wn one word of any letters
// (a program's name; never one in brackets or quotes, which is how a shown
// sentence holds it), each %Dn a number, each %Pn a value that is a peer's
// words or a service's error. The values are lazy, so the first
// place where the whole text fits at the end wins and a type name before it
// stays outside.
QRegularExpression patternOf(const QString& english) {
    const QRegularExpression& placeholder = placeholderPattern();
    QString pattern = QStringLiteral("\\A(.*?)");
    qsizetype at = 0;
    for (auto it = placeholder.globalMatch(english); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        pattern += QRegularExpression::escape(english.mid(at, m.capturedStart() - at));
        const QString kind = m.captured(1);
        const QString value = kind.isEmpty() || kind == QLatin1String("P") ? QStringLiteral(".*?")
                              : kind == QLatin1String("C")                 ? QStringLiteral("\\b[A-Z]+")
                              : kind == QLatin1String("D")                 ? QStringLiteral("\\b[0-9]+\\b")
                                                           : QStringLiteral("(?<!\\S)[^\\s()„“”\"]+?");
        pattern += QStringLiteral("(?<v") + m.captured(2) + QLatin1Char('>') + value + QLatin1Char(')');
        at = m.capturedEnd();
    }
    pattern += QRegularExpression::escape(english.mid(at)) + QStringLiteral("\\z");
    return QRegularExpression(pattern, QRegularExpression::DotMatchesEverythingOption);
}

ErrorRow rowOf(const QString& english, QString german, QString shownEnglish) {
    QString pseudo = LPseudo::wrap(shownEnglish);
    ErrorRow row{patternOf(english), std::move(german), std::move(shownEnglish), std::move(pseudo), {}, {}, {}, {}, {}};
    static const QRegularExpression kinds(QStringLiteral("%[CWDP]([1-9])"));
    const QString plain = QString(english).replace(kinds, QStringLiteral("%\\1"));
    if (row.german != plain) row.shownAsGerman = patternOf(row.german);
    if (row.shownEnglish != plain) row.shownAsEnglish = patternOf(row.shownEnglish);
    qsizetype at = 0;
    for (auto it = placeholderPattern().globalMatch(english); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.capturedStart() > at) row.pieces << english.mid(at, m.capturedStart() - at);
        if (m.captured(1) == QLatin1String("P")) row.peerValues << m.captured(2).toInt();
        at = m.capturedEnd();
    }
    row.end = english.mid(at);
    return row;
}

const std::vector<ErrorRow>& rows() {
    static const std::vector<ErrorRow> all = [] {
        std::vector<ErrorRow> out;
#define NORBREL_L_ERROR_ROW(key, en, de)                        \
    out.push_back(rowOf(QStringLiteral(en), QStringLiteral(de), \
                        QStringLiteral(en).replace(QStringLiteral("%C"), QStringLiteral("%"))));
        NORBREL_L_ERROR_TEXTS(NORBREL_L_ERROR_ROW)
#undef NORBREL_L_ERROR_ROW
#define NORBREL_L_ERROR_SENTENCE(key, service, en, de) \
    out.push_back(rowOf(QStringLiteral(service), QStringLiteral(de), QStringLiteral(en)));
        NORBREL_L_ERROR_SENTENCES(NORBREL_L_ERROR_SENTENCE)
#undef NORBREL_L_ERROR_SENTENCE
        return out;
    }();
    return all;
}

// `pattern` with each %n replaced by values[n]; a value is not read again, so
// a "%2" inside a value stays as it is.
QString filled(const QString& pattern, const QString (&values)[10]) {
    QString out;
    out.reserve(pattern.size());
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == u'%' && i + 1 < pattern.size() && pattern.at(i + 1) >= u'1' && pattern.at(i + 1) <= u'9') {
            out += values[pattern.at(i + 1).unicode() - u'0'];
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

QString shown(const L& l, const QString& text, int depth, int groups);

// `text` turned when a service text fits at its end. A value may itself be a
// service's error ("… returned error: Connection refused (…)"); two levels
// reach every nesting the services make. Of the rows that fit, the one that
// starts first wins, so an error inside another's value is turned as that
// value and not as the whole.
std::optional<QString> turned(const L& l, const QString& text, int depth, int groups) {
    const ErrorRow* best = nullptr;
    QRegularExpressionMatch bestMatch;
    for (const ErrorRow& row : rows()) {
        if (!row.mayFit(text)) continue;
        QRegularExpressionMatch m = row.english.match(text);
        if (!m.hasMatch()) continue;
        if (!best || m.capturedLength(1) < bestMatch.capturedLength(1)) {
            best = &row;
            bestMatch = std::move(m);
        }
    }
    if (!best) return std::nullopt;
    const std::optional<QRegularExpression>* shownAs = l.languageCode() == QLatin1String("qps") ? nullptr
                                                       : l.isEnglish()                          ? &best->shownAsEnglish
                                                                                                : &best->shownAsGerman;
    if (shownAs && *shownAs) {
        const QRegularExpressionMatch already = (*shownAs)->match(text);
        if (already.hasMatch() && already.capturedLength(1) <= bestMatch.capturedLength(1)) return std::nullopt;
    }
    QString values[10];
    for (int n = 1; n <= 9; ++n) {
        const QString name = QStringLiteral("v") + QString::number(n);
        if (bestMatch.capturedStart(name) < 0) continue;
        const QString value = bestMatch.captured(name);
        if (!best->peerValues.contains(n)) {
            values[n] = shown(l, value, depth + 1, groups);
            continue;
        }
        std::optional<QString> sentence;
        if (depth < 2) sentence = turned(l, value, depth + 1, groups);
        values[n] = sentence ? *sentence : quotedPeerWords(l, value);
    }
    const QString& sentence = l.languageCode() == QLatin1String("qps") ? best->pseudo
                              : l.isEnglish()                          ? best->shownEnglish
                                                                       : best->german;
    return bestMatch.captured(1) + filled(sentence, values);
}

// A text of several lines (a delivery's failures, one way of sending on each
// line) may end a service text on each of them. From the end, the fewest
// whole lines that end in one are turned, then the lines before them in the
// same way, so a value that runs over several lines (a tool's error output)
// stays one value and a value never swallows the next line's error. A few
// such groups are turned: a longer text is a tool's output, not a list.
constexpr int kLinesOfOneError = 8;
constexpr int kGroups = 8;

QString shown(const L& l, const QString& text, int depth, int groups) {
    if (depth > 2 || text.isEmpty()) return text;
    qsizetype start = text.size();
    for (int lines = 0; lines < kLinesOfOneError; ++lines) {
        start = start > 0 ? text.lastIndexOf(QLatin1Char('\n'), start - 1) : -1;
        if (start < 0) return turned(l, text, depth, groups).value_or(text);
        if (std::optional<QString> tail = turned(l, text.mid(start + 1), depth, groups)) {
            const QString head = text.left(start);
            return (groups > 1 ? shown(l, head, depth, groups - 1) : head) + QLatin1Char('\n') + *tail;
        }
    }
    // An error whose value runs over more lines than that.
    return turned(l, text, depth, groups).value_or(text);
}

// The type names our errors carry in their text form ("SocketException: ",
// "TimeoutException after 10s: ", "ApiException(404): ", "PyToolError: "),
// where a type name stands: at the start of a line, after another text's
// ": " (also where the pseudo-locale's marker closes a text after it) or
// after a "[SMTP] " tag. Callers match them in the English text; a
// reader learns nothing from them. A failed turn's output drops the
// "Exception:" of a type name and keeps its first word ("Http HTTP 500 …"),
// which goes too. A program's own error names in a tool's output (Python's
// "ValueError: ") are the peer's words and stay.
const QRegularExpression& typeNamePattern() {
    static const QRegularExpression pattern(
        QStringLiteral("(?:^|(?<=: )|(?<=: \u27E7)|(?<=\\] ))(?:"
                       "(?:Socket|Timeout|Cancelled|Http|Format|Client|Handshake|Vault|FileSystem|LocalMcp|Api|"
                       "Duck[Dd]b|Ssh)?Exception(?:\\(\\d+\\))?(?: after [0-9.]+m?s)?: "
                       "|(?:PyTool|GhMcpRuntime|Ollama|GoogleAI|Anthropic|DuckDb|Ssh|FileSystem)Error: "
                       "|AI Error: "
                       "|(?:Http|Socket|Timeout|Cancelled|Format|Client|Handshake) "
                       "(?=HTTP |Connection |Failed host |No response |No data |Request cancelled|Generation "
                       "cancelled|TLS |Redirect |Proxy |Network |The network ))"),
        QRegularExpression::MultilineOption);
    return pattern;
}

const QRegularExpression& cancelPattern() {
    // A cancel's own type name, or what the cancelled work says of itself.
    static const QRegularExpression pattern(
        QStringLiteral("(?:^|: )(?:CancelledException: |Cancelled (?=Generation cancelled|Request "
                       "cancelled))|Generation cancelled\\z"));
    return pattern;
}

} // namespace

bool isCancellation(const QString& text) {
    return !text.contains(QLatin1Char('\n')) && cancelPattern().match(text).hasMatch();
}

QString withoutTypeNames(const QString& text) {
    QString out = text;
    // A failed turn's output ("AI Error: HttpException: …") holds two in a row.
    for (int i = 0; i < 3; ++i) {
        const QString before = out;
        out.remove(typeNamePattern());
        if (out == before) break;
    }
    return out;
}

QString shownError(const L& l, const QString& text) {
    // The service texts are short; a long text (a tool's whole output after
    // its error) would only cost the lazy patterns time on the window's thread.
    constexpr qsizetype kLongest = 4096;
    if (text.size() > kLongest) return text;
    // A cancel is what the user asked for, not a failure: one word, whatever
    // the caller's words before it said.
    if (isCancellation(text)) return shown(l, QStringLiteral("Generation cancelled"), 0, 1);
    return shown(l, withoutTypeNames(text), 0, kGroups);
}

QString shownPeerError(const L& l, const QString& text) {
    const QString bare = withoutTypeNames(text.trimmed());
    if (isCancellation(text)) return shownError(l, text);
    if (std::optional<QString> sentence = turned(l, bare, 0, kGroups)) return *sentence;
    return quotedPeerWords(l, bare);
}

QString quotedPeerWords(const L& l, const QString& words) {
    if (l.languageCode() != QLatin1String("de")) return QStringLiteral("\u201C") + words + QStringLiteral("\u201D");
    return QStringLiteral("\u201E") + words + QStringLiteral("\u201C");
}

} // namespace norbrel
