#pragma once
// Patterns written in ECMAScript's dialect, run on Qt's PCRE2 engine, and the
// searches that use them.
//
// The translation keeps ECMAScript's meaning where the two engines differ:
// "\s" (and "\S" outside a class) becomes ECMAScript's white-space set, which
// holds the Unicode spaces and line terminators; "\w", "\d" and "\b" stay
// ASCII, as PCRE2 has them without Unicode properties; "$" outside a class is
// the end of the input ("\z"; PCRE2's "$" also matches before a final line
// feed) unless the pattern is multi-line. Case-insensitive matching folds all
// of Unicode (PCRE2 runs in UTF mode), so "märz" finds "März".
//
// A search that runs into one of PCRE2's limits on a pathological input counts
// as finding nothing further: it stops there and writes one warning naming the
// pattern's purpose, so a limit never hangs the caller and never passes
// silently.

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <vector>

namespace mcp_core::ecma {

// The PCRE2 text of an ECMAScript pattern.
QString pattern(QStringView ecmaPattern, bool multiline = false);

// A compiled pattern; compiled at once, so a shared constant is only read afterwards.
QRegularExpression regex(const QString& ecmaPattern, QRegularExpression::PatternOptions options = {});

// Whether `re` matches anywhere in `text` (from `offset`).
bool contains(const QRegularExpression& re, const QString& text, QStringView what, qsizetype offset = 0);

// The first match from `offset`; a match without hasMatch() when there is none.
QRegularExpressionMatch firstMatch(const QRegularExpression& re, const QString& text, QStringView what,
                                   qsizetype offset = 0);

// Every non-overlapping match, left to right.
std::vector<QRegularExpressionMatch> allMatches(const QRegularExpression& re, const QString& text, QStringView what);

// Every match replaced by `replacement`, taken literally.
QString replace(const QString& text, const QRegularExpression& re, const QString& replacement, QStringView what);

// Every match replaced by what `make` returns for it.
QString replaceEach(const QString& text, const QRegularExpression& re,
                    const std::function<QString(const QRegularExpressionMatch&)>& make, QStringView what);

// The pieces between the matches (empty pieces kept).
QStringList split(const QString& text, const QRegularExpression& re, QStringView what);

} // namespace mcp_core::ecma
