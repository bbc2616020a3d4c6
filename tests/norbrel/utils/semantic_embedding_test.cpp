#include "norbrel/utils/semantic_embedding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using norbrel::SemanticEmbedding;

namespace {

std::map<int, double> nonZero(const std::vector<double>& v) {
    std::map<int, double> out;
    for (std::size_t i = 0; i < v.size(); ++i)
        if (v[i] != 0) out[static_cast<int>(i)] = v[i];
    return out;
}

TEST(Conversation_SemanticEmbedding, GoldenVectors) {
    const auto email = SemanticEmbedding::buildEmbedding(QStringLiteral("email"));
    ASSERT_EQ(email.size(), 256u);
    const auto buckets = nonZero(email);
    ASSERT_EQ(buckets.size(), 4u);
    EXPECT_NEAR(buckets.at(199), 0.855138, 1e-6);
    for (int b : {41, 205, 226}) EXPECT_NEAR(buckets.at(b), 0.299298, 1e-6) << b;

    // A two-character token is its own single trigram.
    const auto ab = nonZero(SemanticEmbedding::buildEmbedding(QStringLiteral("ab")));
    ASSERT_EQ(ab.size(), 2u);
    EXPECT_NEAR(ab.at(202), 1 / std::sqrt(1 + 0.35 * 0.35), 1e-9);
    EXPECT_NEAR(ab.at(143), 0.35 / std::sqrt(1 + 0.35 * 0.35), 1e-9);

    // Inflections in the table and the one-letter "e" of "E-mails" fall together.
    for (const char* same : {"Emails", "mails", "E-mails", "the EMAIL, is it?"})
        EXPECT_EQ(SemanticEmbedding::buildEmbedding(QString::fromUtf8(same)), email) << same;

    // Weight ln(n) + 1: a twice-seen token against a once-seen one.
    const auto twice = SemanticEmbedding::buildEmbedding(QStringLiteral("zz zz yy"));
    EXPECT_NEAR(twice[SemanticEmbedding::_bucketOf(u"zz")] / twice[SemanticEmbedding::_bucketOf(u"yy")],
                std::log(2.0) + 1, 1e-9);

    const auto nothing = SemanticEmbedding::buildEmbedding(QStringLiteral("is it a ? 1 !"));
    EXPECT_EQ(nothing, std::vector<double>(256, 0.0));
    EXPECT_EQ(SemanticEmbedding::cosineSimilarity(nothing, email), 0.0);
}

TEST(Conversation_SemanticEmbedding, BucketsCountUtf16Units) {
    // Latin-1 text hashes as its bytes; a character beyond the BMP as two units.
    EXPECT_EQ(SemanticEmbedding::_bucketOf(u"email"), 199);
    std::uint32_t h = 2166136261u;
    for (char16_t unit : {char16_t(0xD83D), char16_t(0xDE00)}) h = (h ^ unit) * 16777619u;
    EXPECT_EQ(SemanticEmbedding::_bucketOf(u"\U0001F600"), static_cast<int>(h & 0xFF));
    EXPECT_EQ(SemanticEmbedding::_tokenize(QStringLiteral("Geräte-Liste: Größe 42, März!")),
              (QStringList{QStringLiteral("geräte"), QStringLiteral("liste"), QStringLiteral("größe"),
                           QStringLiteral("42"), QStringLiteral("märz")}));
    EXPECT_EQ(SemanticEmbedding::_charTrigrams(QStringLiteral("märz")),
              (QStringList{QStringLiteral("mär"), QStringLiteral("ärz")}));
}

TEST(Conversation_SemanticEmbedding, SimilarityAndOverlap) {
    const auto a = SemanticEmbedding::buildEmbedding(QStringLiteral("weather forecast for Berlin"));
    const auto b = SemanticEmbedding::buildEmbedding(QStringLiteral("Berlin weather forecasting"));
    const auto c = SemanticEmbedding::buildEmbedding(QStringLiteral("invoice totals in March"));
    EXPECT_NEAR(SemanticEmbedding::cosineSimilarity(a, a), 1.0, 1e-12);
    EXPECT_NEAR(SemanticEmbedding::cosineSimilarity(a, b), 1.0, 1e-12); // "forecasting" -> "forecast"
    EXPECT_LT(SemanticEmbedding::cosineSimilarity(a, c), 0.3);
    EXPECT_EQ(SemanticEmbedding::cosineSimilarity(a, std::vector<double>(255, 1.0)), 0.0);
    EXPECT_EQ(SemanticEmbedding::cosineSimilarity({}, {}), 0.0);

    EXPECT_EQ(SemanticEmbedding::keywordOverlapScore(QStringLiteral("Invoices from March"),
                                                     QStringLiteral("march invoices list")),
              1.0);
    EXPECT_EQ(SemanticEmbedding::keywordOverlapScore(QStringLiteral("weather forecasts"),
                                                     QStringLiteral("forecast for tomorrow")),
              0.0);
    EXPECT_EQ(SemanticEmbedding::keywordOverlapScore(QStringLiteral("red green blue"), QStringLiteral("green")),
              1.0 / 3.0);
    EXPECT_EQ(SemanticEmbedding::keywordOverlapScore(QStringLiteral("the"), QStringLiteral("the")), 0.0);
}

TEST(Conversation_SemanticEmbedding, StoredVectors) {
    const std::vector<double> zeros(256, 0.0);
    auto shortList = zeros;
    shortList[0] = 1.0;
    shortList[1] = 2.0;
    EXPECT_EQ(SemanticEmbedding::fromJson(QStringLiteral("[1,2]")), shortList);
    for (const auto& bad :
         {std::optional<QString>(), std::optional<QString>(QString()),
          std::optional<QString>(QStringLiteral("[1,\"2\"]")), std::optional<QString>(QStringLiteral("{}")),
          std::optional<QString>(QStringLiteral("not json"))})
        EXPECT_EQ(SemanticEmbedding::fromJson(bad), zeros);
    QString long300 = QStringLiteral("[");
    for (int i = 0; i < 300; ++i) long300 += QString::number(i) + (i < 299 ? QStringLiteral(",") : QStringLiteral("]"));
    const auto cut = SemanticEmbedding::fromJson(long300);
    ASSERT_EQ(cut.size(), 256u);
    EXPECT_EQ(cut[255], 255.0);

    // What an index writes comes back unchanged.
    const auto vector = SemanticEmbedding::buildEmbedding(QStringLiteral("quarterly report 2024"));
    QString stored = QStringLiteral("[");
    for (std::size_t i = 0; i < vector.size(); ++i)
        stored +=
            QString::number(vector[i], 'g', 17) + (i + 1 < vector.size() ? QStringLiteral(",") : QStringLiteral("]"));
    EXPECT_EQ(SemanticEmbedding::fromJson(stored), vector);
}

} // namespace
