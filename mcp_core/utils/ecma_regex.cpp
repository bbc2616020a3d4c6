#include "mcp_core/utils/ecma_regex.h"

#include "mcp_core/utils/logging.h"

namespace mcp_core::ecma {

namespace {

// ECMAScript's white space and line terminators, as the body of a class.
const QString kSpaceClassBody = QStringLiteral(
    R"(\t\n\x{000B}\f\r \x{00A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}\x{FEFF})");

bool isHex(QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

void warnLimit(QStringView what) {
    logging::FilteredLog{}.warning(QStringLiteral("[Regex] Search limit reached for ") + what.toString() +
                                   QStringLiteral("; treated as no further match"));
}

// A match object that is not valid although its pattern is: PCRE2 gave up.
bool hitLimit(const QRegularExpression& re, const QRegularExpressionMatch& match) {
    return re.isValid() && !match.isValid();
}

} // namespace

QString pattern(QStringView p, bool multiline) {
    QString out;
    out.reserve(p.size() + 16);
    bool inClass = false;
    for (qsizetype i = 0; i < p.size(); ++i) {
        const QChar c = p[i];
        if (c == QLatin1Char('\\') && i + 1 < p.size()) {
            const QChar next = p[i + 1];
            if (next == QLatin1Char('s')) {
                out += inClass ? kSpaceClassBody : QLatin1Char('[') + kSpaceClassBody + QLatin1Char(']');
            } else if (next == QLatin1Char('S') && !inClass) {
                out += QStringLiteral("[^") + kSpaceClassBody + QLatin1Char(']');
            } else if (next == QLatin1Char('u') && i + 5 < p.size() && isHex(p[i + 2]) && isHex(p[i + 3]) &&
                       isHex(p[i + 4]) && isHex(p[i + 5])) {
                out += QStringLiteral("\\x{") + p.mid(i + 2, 4).toString() + QLatin1Char('}');
                i += 4;
            } else {
                out += c;
                out += next;
            }
            ++i;
            continue;
        }
        if (!inClass && c == QLatin1Char('[')) {
            // ECMAScript's "[]" matches nothing and "[^]" everything; PCRE2 would
            // read the "]" as the first member of a longer class.
            if (p.mid(i, 2) == QLatin1String("[]")) {
                out += QStringLiteral("(?!)");
                ++i;
                continue;
            }
            if (p.mid(i, 3) == QLatin1String("[^]")) {
                out += QStringLiteral(R"([\s\S])");
                i += 2;
                continue;
            }
            inClass = true;
            out += c;
            if (i + 1 < p.size() && p[i + 1] == QLatin1Char('^')) {
                out += p[i + 1];
                ++i;
            }
            continue;
        }
        if (inClass && c == QLatin1Char(']')) {
            inClass = false;
        } else if (!inClass && !multiline && c == QLatin1Char('$')) {
            out += QStringLiteral("\\z");
            continue;
        }
        out += c;
    }
    return out;
}

QRegularExpression regex(const QString& ecmaPattern, QRegularExpression::PatternOptions options) {
    QRegularExpression re(pattern(ecmaPattern, options.testFlag(QRegularExpression::MultilineOption)), options);
    re.optimize();
    return re;
}

QRegularExpressionMatch firstMatch(const QRegularExpression& re, const QString& text, QStringView what,
                                   qsizetype offset) {
    auto m = re.match(text, offset);
    if (hitLimit(re, m)) warnLimit(what);
    return m;
}

bool contains(const QRegularExpression& re, const QString& text, QStringView what, qsizetype offset) {
    return firstMatch(re, text, what, offset).hasMatch();
}

std::vector<QRegularExpressionMatch> allMatches(const QRegularExpression& re, const QString& text, QStringView what) {
    std::vector<QRegularExpressionMatch> out;
    auto it = re.globalMatch(text);
    while (it.hasNext()) out.push_back(it.next());
    // The iterator ends early, and turns invalid, when the engine gave up.
    if (!it.isValid() && re.isValid()) warnLimit(what);
    return out;
}

QString replaceEach(const QString& text, const QRegularExpression& re,
                    const std::function<QString(const QRegularExpressionMatch&)>& make, QStringView what) {
    const auto matches = allMatches(re, text, what);
    if (matches.empty()) return text;
    QString out;
    out.reserve(text.size());
    qsizetype last = 0;
    for (const auto& m : matches) {
        out += QStringView(text).mid(last, m.capturedStart() - last);
        out += make(m);
        last = m.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

QString replace(const QString& text, const QRegularExpression& re, const QString& replacement, QStringView what) {
    return replaceEach(
        text, re, [&](const QRegularExpressionMatch&) { return replacement; }, what);
}

QStringList split(const QString& text, const QRegularExpression& re, QStringView what) {
    QStringList out;
    qsizetype last = 0;
    for (const auto& m : allMatches(re, text, what)) {
        out << text.mid(last, m.capturedStart() - last);
        last = m.capturedEnd();
    }
    out << text.mid(last);
    return out;
}

} // namespace mcp_core::ecma
