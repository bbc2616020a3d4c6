#include "norbrel/utils/semantic_embedding.h"

#include "mcp_core/utils/ecma_regex.h"
#include "mcp_core/utils/json_read.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <cmath>

namespace norbrel {

namespace ecma = mcp_core::ecma;

namespace {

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

int SemanticEmbedding::_bucketOf(QStringView text) {
    std::uint32_t hash = 2166136261u;
    for (const QChar unit : text) {
        hash ^= unit.unicode();
        hash *= 16777619u;
    }
    return static_cast<int>(hash & 0xFFu);
}

QStringList SemanticEmbedding::_tokenize(const QString& text) {
    static const QRegularExpression symbols = ecma::regex(QStringLiteral(R"([^\p{L}\p{N}\s]+)"));
    static const QRegularExpression space = ecma::regex(QStringLiteral(R"(\s+)"));
    const QString cleaned = ecma::replace(text.toLower(), symbols, QStringLiteral(" "), u"embedding symbols");
    QStringList tokens;
    for (const QString& piece : ecma::split(cleaned, space, u"embedding words")) {
        if (piece.isEmpty()) continue;
        const QString token = normalizations().value(piece, piece);
        if (token.size() < 2 || stopWords().contains(token)) continue;
        tokens << token;
    }
    return tokens;
}

QStringList SemanticEmbedding::_charTrigrams(const QString& token) {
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
    if (norm == 0) return;
    for (double& v : vector) v /= norm;
}

std::vector<double> SemanticEmbedding::buildEmbedding(const QString& text) {
    std::vector<double> vector = zeros();
    const QStringList tokens = _tokenize(text);
    if (tokens.isEmpty()) return vector;
    // Counts in the order of first occurrence.
    QStringList order;
    QHash<QString, int> counts;
    for (const QString& token : tokens) {
        if (counts[token]++ == 0) order << token;
    }
    for (const QString& token : order) {
        const double weight = std::log(static_cast<double>(counts.value(token))) + 1.0;
        vector[static_cast<std::size_t>(_bucketOf(token))] += weight;
        for (const QString& trigram : _charTrigrams(token))
            vector[static_cast<std::size_t>(_bucketOf(QStringLiteral("tri:") + trigram))] += 0.35 * weight;
    }
    _normalize(vector);
    return vector;
}

double SemanticEmbedding::cosineSimilarity(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.empty() || b.empty() || a.size() != b.size()) return 0;
    double dot = 0;
    double na = 0;
    double nb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        na += a[i] * a[i];
        nb += b[i] * b[i];
    }
    if (na == 0 || nb == 0) return 0;
    return dot / (std::sqrt(na) * std::sqrt(nb));
}

double SemanticEmbedding::keywordOverlapScore(const QString& query, const QString& document) {
    const QStringList queryTokens = _tokenize(query);
    const QStringList documentTokens = _tokenize(document);
    const QSet<QString> q(queryTokens.begin(), queryTokens.end());
    const QSet<QString> d(documentTokens.begin(), documentTokens.end());
    if (q.isEmpty() || d.isEmpty()) return 0;
    qsizetype shared = 0;
    for (const QString& token : q)
        if (d.contains(token)) ++shared;
    return static_cast<double>(shared) / static_cast<double>(q.size());
}

std::vector<double> SemanticEmbedding::fromJson(const std::optional<QString>& stored) {
    if (!stored || stored->isEmpty()) return zeros();
    const auto value = mcp_core::json::tryParse(stored->toUtf8().toStdString());
    if (!value || !value->is_array()) return zeros();
    std::vector<double> out;
    out.reserve(kDimensions);
    for (const auto& element : *value) {
        if (!element.is_number()) return zeros();
        if (out.size() < static_cast<std::size_t>(kDimensions)) out.push_back(element.get<double>());
    }
    out.resize(kDimensions, 0.0);
    return out;
}

} // namespace norbrel
