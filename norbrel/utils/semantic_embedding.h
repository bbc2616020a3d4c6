#pragma once
// A fixed-size text vector without any model: a hashed bag of words with
// character trigrams, weighted by the logarithm of each word's count and
// normalised to unit length. The document and website indexes store one per
// entry (as a JSON array, and the website index also packed) and rank a query by cosine and keyword overlap.
//
// No instances and no state beyond two constant tables: every operation may
// run on any thread. A KeywordOverlap holds one query and is used by one
// thread at a time.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

namespace norbrel {

class SemanticEmbedding {
public:
    static constexpr int kDimensions = 256;

    // 256 buckets; 256 zeros when the text has no tokens, else of length 1.
    static std::vector<double> buildEmbedding(const QString& text);

    // 0 when either is empty or their lengths differ, or either is all zeros.
    static double cosineSimilarity(const std::vector<double>& a, const std::vector<double>& b);
    // The same over two packed arrays of n values each.
    static double cosineSimilarity(const double* a, const double* b, std::size_t n);

    // The share of the query's distinct tokens that the document holds.
    static double keywordOverlapScore(const QString& query, const QString& document);

    // A stored vector: padded with zeros or cut to 256; 256 zeros for an
    // absent, empty or unreadable text.
    static std::vector<double> fromJson(const std::optional<QString>& stored);
    // fromJson of the stored UTF-8 text into 256 packed values, without
    // building a JSON value: the plain list of numbers an index writes is read
    // in place, anything else goes through fromJson.
    static void readStored(std::string_view storedUtf8, double* out);

    // The packed form an index stores beside the JSON list: the 256 values as
    // little-endian IEEE doubles, 2048 bytes, read without any parse and to
    // the same bits the JSON list reads as.
    static constexpr std::size_t kPackedBytes = kDimensions * sizeof(double);
    static QByteArray packed(const std::vector<double>& vector);
    // False, leaving `out` alone, unless `stored` is exactly kPackedBytes long.
    static bool readPacked(std::string_view stored, double* out);

    // keywordOverlapScore of one query against many texts: the query's tokens
    // are taken once, and a text is read word by word with nothing built per text.
    class KeywordOverlap {
    public:
        explicit KeywordOverlap(const QString& query);
        // `loweredText` is the document after QString::toLower().
        double scoreOfLowered(QStringView loweredText);

    private:
        qsizetype _distinct = 0;
        // Every word that reads as one of the query's tokens, with that token's place.
        std::vector<std::pair<QString, qsizetype>> _spellings;
        std::vector<char> _found;
    };

    // Lower-cased words, normalised ("emails" -> "email"), without stop words
    // and one-character words, in text order with repeats.
    static QStringList _tokenize(const QString& text);
    // The words of a lower-cased text: its runs of letters and digits, every
    // other character a separator. Calls `word` with each, in text order; a
    // `word` that returns a bool ends the walk by returning false.
    template <class F>
    static void _forEachWord(QStringView lowered, F&& word);
    static QStringList _charTrigrams(const QString& token);
    static void _normalize(std::vector<double>& vector);

    // The bucket of a text: 32-bit FNV-1a over its UTF-16 code units, low 8 bits.
    static int _bucketOf(QStringView text);
};

template <class F>
void SemanticEmbedding::_forEachWord(QStringView lowered, F&& word) {
    const auto goOn = [&word](QStringView piece) {
        if constexpr (std::is_same_v<decltype(word(piece)), bool>) {
            return word(piece);
        } else {
            word(piece);
            return true;
        }
    };
    const QChar* const begin = lowered.data();
    const qsizetype n = lowered.size();
    qsizetype start = -1;
    for (qsizetype i = 0; i < n;) {
        char32_t c = begin[i].unicode();
        qsizetype width = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < n && begin[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(begin[i], begin[i + 1]);
            width = 2;
        }
        // Below 0x80 the classes are plain ASCII ones; the table is only asked beyond.
        const bool inWord = c < 0x80 ? ((c | 0x20) - u'a' < 26u || c - u'0' < 10u) : QChar::isLetterOrNumber(c);
        if (inWord) {
            if (start < 0) start = i;
        } else if (start >= 0) {
            if (!goOn(QStringView(begin + start, i - start))) return;
            start = -1;
        }
        i += width;
    }
    if (start >= 0) goOn(QStringView(begin + start, n - start));
}

} // namespace norbrel
