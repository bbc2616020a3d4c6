/*
 * Turns text into a fixed-length vector by hashing words and their trigrams into buckets, without
 * any model, and compares such vectors or plain word sets. buildEmbedding tokenises, weights,
 * hashes and normalises; cosineSimilarity compares the results. KeywordOverlap uses the same
 * tokens but counts shared words directly. Vectors are stored as JSON text or packed bytes, and
 * the readers restore the same fixed length. A change to tokens, hash or weights makes fresh
 * vectors incomparable with stored ones.
 */
#include "norbrel/utils/semantic_embedding.h"

#include "mcp_core/utils/json_read.h"

#include <QHash>
#include <QtEndian>
#include <QSet>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace norbrel {

namespace {

// Compared with lower-cased, already normalised words, so entries must be lower case.
const QSet<QString>& stopWords() {
    static const QSet<QString> words = {
        QStringLiteral("a"),     QStringLiteral("an"),   QStringLiteral("and"),  QStringLiteral("are"),
        QStringLiteral("as"),    QStringLiteral("at"),   QStringLiteral("be"),   QStringLiteral("by"),
        QStringLiteral("for"),   QStringLiteral("from"), QStringLiteral("has"),  QStringLiteral("he"),
        QStringLiteral("in"),    QStringLiteral("is"),   QStringLiteral("it"),   QStringLiteral("its"),
        QStringLiteral("of"),    QStringLiteral("on"),   QStringLiteral("or"),   QStringLiteral("that"),
        QStringLiteral("the"),   QStringLiteral("to"),   QStringLiteral("was"),  QStringLiteral("were"),
        QStringLiteral("will"),  QStringLiteral("with"), QStringLiteral("this"), QStringLiteral("these"),
        QStringLiteral("those"), QStringLiteral("your"), QStringLiteral("you"),  QStringLiteral("ich"),
        QStringLiteral("du"),    QStringLiteral("der"),  QStringLiteral("die"),  QStringLiteral("das"),
        QStringLiteral("und"),   QStringLiteral("ist"),  QStringLiteral("mit"),  QStringLiteral("ein"),
        QStringLiteral("eine")};
    return words;
}

// Looked up once per word, not repeatedly; no value is itself a key, so one step reaches the final
// form. KeywordOverlap reads the table backwards, from token to spellings.
const QHash<QString, QString>& normalizations() {
    static const QHash<QString, QString> table = {{QStringLiteral("emails"), QStringLiteral("email")},
                                                  {QStringLiteral("mails"), QStringLiteral("email")},
                                                  {QStringLiteral("mailing"), QStringLiteral("mail")},
                                                  {QStringLiteral("documents"), QStringLiteral("document")},
                                                  {QStringLiteral("files"), QStringLiteral("file")},
                                                  {QStringLiteral("searching"), QStringLiteral("search")},
                                                  {QStringLiteral("searched"), QStringLiteral("search")},
                                                  {QStringLiteral("forecasting"), QStringLiteral("forecast")},
                                                  {QStringLiteral("summaries"), QStringLiteral("summary")}};
    return table;
}

std::vector<double> zeros() { return std::vector<double>(SemanticEmbedding::kDimensions, 0.0); }

} // namespace

// FNV-1a over UTF-16 units instead of bytes; the unsigned arithmetic wraps by design. The low
// eight bits give a bucket from 0 to 255, so the vector needs at least 256 places. "a" hashes to
// 0xE40C292C and lands in bucket 44.
int SemanticEmbedding::_bucketOf(QStringView text) {
    std::uint32_t hash = 2166136261u;
    for (const QChar unit : text) {
        hash ^= unit.unicode();
        hash *= 16777619u;
    }
    return static_cast<int>(hash & 0xFFu);
}

QStringList SemanticEmbedding::_tokenize(const QString& text) {
    QStringList tokens;
    _forEachWord(text.toLower(), [&tokens](QStringView piece) {
        const QString word = piece.toString();
        QString token = normalizations().value(word, word);
        // Tested after normalising, so the filter sees the final form. Repeats stay in the list
        // because buildEmbedding counts them: "Searching the files" gives "search", "file".
        if (token.size() < 2 || stopWords().contains(token)) return;
        tokens << std::move(token);
    });
    return tokens;
}

QStringList SemanticEmbedding::_charTrigrams(const QString& token) {
    // A two-letter token such as "ai" stands in as its own only piece; longer ones give size - 2
    // pieces, "email" giving "ema", "mai", "ail".
    if (token.size() < 3) return {token};
    QStringList out;
    out.reserve(token.size() - 2);
    for (qsizetype i = 0; i + 3 <= token.size(); ++i) out << token.mid(i, 3);
    return out;
}

void SemanticEmbedding::_normalize(std::vector<double>& vector) {
    double sum = 0;
    for (const double v : vector) sum += v * v;
    const double norm = std::sqrt(sum);
    // A zero vector stays zero; dividing would fill it with NaN.
    if (norm == 0) return;
    for (double& v : vector) v /= norm;
}

std::vector<double> SemanticEmbedding::buildEmbedding(const QString& text) {
    std::vector<double> vector = zeros();
    const QStringList tokens = _tokenize(text);
    // Text with only stop words or single characters ends here with the zero vector, which scores
    // 0 against everything.
    if (tokens.isEmpty()) return vector;
    // Counts in the order of first occurrence.
    QStringList order;
    QHash<QString, int> counts;
    for (const QString& token : tokens) {
        if (counts[token]++ == 0) order << token;
    }
    // Walks the list, not the hash, whose order can differ between runs: the order of
    // floating-point additions can change the last digits, and equal text should give equal
    // vectors.
    for (const QString& token : order) {
        // Repeats count less and less: a token seen once weighs 1, twice about 1.69, ten times
        // about 3.30.
        const double weight = std::log(static_cast<double>(counts.value(token))) + 1.0;
        vector[static_cast<std::size_t>(_bucketOf(token))] += weight;
        // Shared trigrams bring related words such as "forecast" and "forecasts" closer. The
        // "tri:" prefix hashes a piece separately from a word with the same letters: "pdf" adds 1
        // for the word and 0.35 for "tri:pdf".
        for (const QString& trigram : _charTrigrams(token))
            vector[static_cast<std::size_t>(_bucketOf(QStringLiteral("tri:") + trigram))] += 0.35 * weight;
    }
    _normalize(vector);
    return vector;
}

double SemanticEmbedding::cosineSimilarity(const std::vector<double>& a, const std::vector<double>& b) {
    // Vectors of different lengths score 0 and raise no error, so a mismatch looks like "not
    // similar".
    if (a.empty() || b.empty() || a.size() != b.size()) return 0;
    return cosineSimilarity(a.data(), b.data(), a.size());
}

// Both pointers must give `n` readable values. The lengths are divided out here, so the inputs
// need not be normalised: (1, 0) against (1, 1) gives about 0.71.
double SemanticEmbedding::cosineSimilarity(const double* a, const double* b, std::size_t n) {
    double dot = 0;
    double na = 0;
    double nb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        dot += a[i] * b[i];
        na += a[i] * a[i];
        nb += b[i] * b[i];
    }
    // Guards the division below against a zero vector.
    if (na == 0 || nb == 0) return 0;
    return dot / (std::sqrt(na) * std::sqrt(nb));
}

double SemanticEmbedding::keywordOverlapScore(const QString& query, const QString& document) {
    // Prepares the query anew on each call; to score many documents against one query, keep a
    // KeywordOverlap and pass it lower-cased text.
    return KeywordOverlap(query).scoreOfLowered(document.toLower());
}

// Does the normalising up front, so that scoring compares words without table lookups: the query
// "files" becomes the token "file" with the spellings "file" and "files".
SemanticEmbedding::KeywordOverlap::KeywordOverlap(const QString& query) {
    QStringList distinct;
    for (const QString& token : _tokenize(query))
        if (!distinct.contains(token)) distinct << token;
    _distinct = distinct.size();
    _found.resize(static_cast<std::size_t>(_distinct));
    // A document word counts as the token it normalises to: the token itself
    // (unless it is a word that normalises to another) and the words that
    // normalise to it.
    for (qsizetype i = 0; i < _distinct; ++i) {
        const QString& token = distinct[i];
        if (!normalizations().contains(token)) _spellings.emplace_back(token, i);
        for (auto it = normalizations().cbegin(); it != normalizations().cend(); ++it)
            if (it.value() == token) _spellings.emplace_back(it.key(), i);
    }
}

double SemanticEmbedding::KeywordOverlap::scoreOfLowered(QStringView loweredText) {
    // A query without usable tokens scores 0 and avoids dividing by zero below.
    if (_distinct == 0) return 0;
    // The flags belong to the object and are cleared per call, so it can be reused for the next
    // text but not by two threads at once.
    std::fill(_found.begin(), _found.end(), 0);
    qsizetype shared = 0;
    // The walk ends once every token was found.
    _forEachWord(loweredText, [this, &shared](QStringView word) {
        for (const auto& [spelling, token] : _spellings) {
            if (word.size() != spelling.size() || word != spelling) continue;
            char& found = _found[static_cast<std::size_t>(token)];
            // A token counts once however often it occurs. For the query "search files", the text
            // "searching, searched" scores 1 of 2, or 0.5.
            if (!found) {
                found = 1;
                ++shared;
            }
            // No spelling belongs to two tokens, so the first match settles the word.
            break;
        }
        return shared < _distinct;
    });
    return static_cast<double>(shared) / static_cast<double>(_distinct);
}

std::vector<double> SemanticEmbedding::fromJson(const std::optional<QString>& stored) {
    if (!stored || stored->isEmpty()) return zeros();
    const auto value = mcp_core::json::tryParse(stored->toUtf8().toStdString());
    if (!value || !value->is_array()) return zeros();
    std::vector<double> out;
    out.reserve(kDimensions);
    for (const auto& element : *value) {
        // One element that is not a number voids the whole list, even beyond the values kept.
        if (!element.is_number()) return zeros();
        if (out.size() < static_cast<std::size_t>(kDimensions)) out.push_back(element.get<double>());
    }
    // Pads a short list: "[1, 2]" becomes 1, 2 and zeros.
    out.resize(kDimensions, 0.0);
    return out;
}

namespace {

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A JSON list of numbers, strictly by JSON's grammar, into `out` (the first
// 256 values, zeros after a shorter list). False for anything else, and for a
// number that does not fit a double, so the caller can leave those to the
// JSON reader.
bool readNumberList(std::string_view text, double* out) {
    // May have written part of `out` by the time it returns false; the caller must then overwrite
    // all of it.
    const char* p = text.data();
    const char* const end = p + text.size();
    const auto skipSpace = [&] {
        while (p != end && isJsonSpace(*p)) ++p;
    };
    skipSpace();
    if (p == end || *p != '[') return false;
    ++p;
    skipSpace();
    std::size_t count = 0;
    if (p != end && *p == ']') {
        ++p;
    } else {
        for (;;) {
            const char* const start = p;
            if (p != end && *p == '-') ++p;
            if (p == end || !isDigit(*p)) return false;
            // JSON allows no digit after a leading zero: for "01" the "1" is left over and fails
            // the comma test below.
            if (*p == '0') ++p;
            else
                while (p != end && isDigit(*p)) ++p;
            bool integer = true;
            if (p != end && *p == '.') {
                ++p;
                if (p == end || !isDigit(*p)) return false;
                while (p != end && isDigit(*p)) ++p;
                integer = false;
            }
            if (p != end && (*p == 'e' || *p == 'E')) {
                ++p;
                if (p != end && (*p == '+' || *p == '-')) ++p;
                if (p == end || !isDigit(*p)) return false;
                while (p != end && isDigit(*p)) ++p;
                integer = false;
            }
            double value = 0;
            const auto [stop, error] = std::from_chars(start, p, value);
            // A number out of range, such as 1e400, arrives here as an error.
            if (error != std::errc() || stop != p) return false;
            // The JSON reader keeps an integer as one, so "-0" reads as 0.
            if (integer && value == 0) value = 0;
            // Values beyond the limit are still checked but not stored, so broken text after them
            // is noticed.
            if (count < static_cast<std::size_t>(SemanticEmbedding::kDimensions)) out[count] = value;
            ++count;
            skipSpace();
            if (p == end) return false;
            if (*p == ']') {
                ++p;
                break;
            }
            if (*p != ',') return false;
            ++p;
            skipSpace();
        }
    }
    skipSpace();
    // Anything but white space after the closing bracket rejects the text.
    if (p != end) return false;
    for (std::size_t i = count; i < static_cast<std::size_t>(SemanticEmbedding::kDimensions); ++i) out[i] = 0;
    return true;
}

} // namespace

// Tries the direct scan first and builds the JSON tree only when that fails. `out` needs room for
// kDimensions doubles; fromJson returns exactly that many, so the copy replaces whatever the
// failed scan left behind.
void SemanticEmbedding::readStored(std::string_view storedUtf8, double* out) {
    if (readNumberList(storedUtf8, out)) return;
    const std::vector<double> read =
        fromJson(QString::fromUtf8(storedUtf8.data(), static_cast<qsizetype>(storedUtf8.size())));
    std::copy(read.begin(), read.end(), out);
}

QByteArray SemanticEmbedding::packed(const std::vector<double>& vector) {
    // Left uninitialised, which relies on kPackedBytes being the size of kDimensions doubles.
    QByteArray out(static_cast<qsizetype>(kPackedBytes), Qt::Uninitialized);
    std::vector<double> values = vector;
    // Shorter vectors are padded with zeros and longer ones cut, as in fromJson.
    values.resize(kDimensions, 0.0);
    qToLittleEndian<double>(values.data(), kDimensions, out.data());
    return out;
}

bool SemanticEmbedding::readPacked(std::string_view stored, double* out) {
    // The length is the only test made; on false `out` is untouched.
    if (stored.size() != kPackedBytes) return false;
    // The fixed byte order keeps stored vectors readable on any machine, and the source needs no
    // alignment for doubles.
    qFromLittleEndian<double>(stored.data(), kDimensions, out);
    return true;
}

} // namespace norbrel
