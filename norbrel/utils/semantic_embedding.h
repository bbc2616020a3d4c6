#pragma once
// A fixed-size text vector without any model: a hashed bag of words with
// character trigrams, weighted by the logarithm of each word's count and
// normalised to unit length. The document and website indexes store one per
// entry (as a JSON array) and rank a query by cosine and keyword overlap.
//
// No instances and no state beyond two constant tables: every operation may
// run on any thread.

#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <vector>

namespace norbrel {

class SemanticEmbedding {
public:
    static constexpr int kDimensions = 256;

    // 256 buckets; 256 zeros when the text has no tokens, else of length 1.
    static std::vector<double> buildEmbedding(const QString& text);

    // 0 when either is empty or their lengths differ, or either is all zeros.
    static double cosineSimilarity(const std::vector<double>& a, const std::vector<double>& b);

    // The share of the query's distinct tokens that the document holds.
    static double keywordOverlapScore(const QString& query, const QString& document);

    // A stored vector: padded with zeros or cut to 256; 256 zeros for an
    // absent, empty or unreadable text.
    static std::vector<double> fromJson(const std::optional<QString>& stored);

    // Lower-cased words, normalised ("emails" -> "email"), without stop words
    // and one-character words, in text order with repeats.
    static QStringList _tokenize(const QString& text);
    static QStringList _charTrigrams(const QString& token);
    static void _normalize(std::vector<double>& vector);

    // The bucket of a text: 32-bit FNV-1a over its UTF-16 code units, low 8 bits.
    static int _bucketOf(QStringView text);
};

} // namespace norbrel
