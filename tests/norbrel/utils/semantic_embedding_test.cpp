#include "norbrel/utils/semantic_embedding.h"

#include "mcp_core/utils/ecma_regex.h"
#include "mcp_core/utils/json_read.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

using mcp_core::Json;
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

// Words are what remains of the lowered text once every run of characters
// that are neither letters, digits nor white space becomes a space and the
// text is split at white space: checked over every code point, each between
// two letters so that a separator splits and a word character joins.
TEST(Conversation_SemanticEmbedding, WordsAreTheRunsOfLettersAndDigitsOfEveryCodePoint) {
    static const QRegularExpression symbols = mcp_core::ecma::regex(QStringLiteral(R"([^\p{L}\p{N}\s]+)"));
    static const QRegularExpression space = mcp_core::ecma::regex(QStringLiteral(R"(\s+)"));
    for (char32_t from = 1; from < 0x110000; from += 0x8000) {
        QString text;
        for (char32_t c = from; c < std::min<char32_t>(from + 0x8000, 0x110000); ++c) {
            if (QChar::isSurrogate(c)) continue;
            text += u'q';
            text += QString::fromUcs4(&c, 1);
            text += u'q';
            text += u' ';
        }
        const QString lowered = text.toLower();
        QStringList expected;
        for (const QString& piece : mcp_core::ecma::split(
                 mcp_core::ecma::replace(lowered, symbols, QStringLiteral(" "), u"test symbols"), space, u"test words"))
            if (!piece.isEmpty()) expected << piece;
        QStringList words;
        SemanticEmbedding::_forEachWord(lowered, [&words](QStringView w) { words << w.toString(); });
        ASSERT_EQ(words, expected) << "code points from " << std::hex << uint32_t(from);
    }
}

TEST(Conversation_SemanticEmbedding, OverlapOfOnePreparedQuery) {
    struct Case {
        const char* query;
        const char* document;
        double score;
    };
    const Case cases[] = {
        {"email", "Mails and EMAILS", 1.0},     // both normalise to "email"
        {"mailing list", "the mail list", 1.0}, // "mailing" is "mail"
        {"emails", "mail", 0.0},                // "mail" stays itself
        {"red green blue", "GREEN, green; red", 2.0 / 3.0},
        {"the of", "the of", 0.0}, // only stop words
        {"Straße İstanbul", "STRASSE straße i̇stanbul", 1.0},
        {"x²", "x²y", 0.0},    // a digit joins a word
        {"don", "don't", 1.0}, // the apostrophe splits
        {"ab", "", 0.0},
    };
    for (const Case& c : cases) {
        const QString query = QString::fromUtf8(c.query);
        const QString document = QString::fromUtf8(c.document);
        EXPECT_DOUBLE_EQ(SemanticEmbedding::keywordOverlapScore(query, document), c.score) << c.query;
        // The prepared query gives the same for any number of texts in a row.
        SemanticEmbedding::KeywordOverlap prepared(query);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(prepared.scoreOfLowered(document.toLower()),
                      SemanticEmbedding::keywordOverlapScore(query, document))
                << c.query;
            EXPECT_EQ(prepared.scoreOfLowered(u"nothing here"), 0.0);
        }
    }
}

// The list an index writes is read in place; everything the JSON reader
// judges differently (bad syntax, strings, a number beyond a double) goes to
// it, so both give the same bits.
TEST(Conversation_SemanticEmbedding, StoredVectorsReadInPlaceAsTheJsonReaderReadsThem) {
    QString long300 = QStringLiteral("[");
    for (int i = 0; i < 300; ++i) long300 += QString::number(i) + (i < 299 ? QStringLiteral(",") : QStringLiteral("]"));
    Json written = Json::array();
    for (double v : SemanticEmbedding::buildEmbedding(QStringLiteral("quarterly report 2024"))) written.push_back(v);
    const QString texts[] = {QStringLiteral("[1,2]"),
                             QStringLiteral(" \n[ 1e2 ,\t-0.5E-3 , 0 ]\r\n"),
                             QStringLiteral("[-0, -0.0, 12345678901234567890, 123456789012345678901234567890]"),
                             QStringLiteral("[]"),
                             QString(),
                             QStringLiteral("[1,\"2\"]"),
                             QStringLiteral("[1,]"),
                             QStringLiteral("[01]"),
                             QStringLiteral("[.5]"),
                             QStringLiteral("[1.]"),
                             QStringLiteral("[+1]"),
                             QStringLiteral("[1e999]"),
                             QStringLiteral("[1e-999]"),
                             QStringLiteral("[4.9e-324]"),
                             QStringLiteral("[1] x"),
                             QStringLiteral("[[1]]"),
                             QStringLiteral("{}"),
                             QStringLiteral("\uFEFF[1]"),
                             QStringLiteral("[1"),
                             long300,
                             QString::fromStdString(written.dump())};
    for (const QString& text : texts) {
        const std::vector<double> expected = SemanticEmbedding::fromJson(text);
        std::vector<double> read(SemanticEmbedding::kDimensions, 42.0);
        const QByteArray utf8 = text.toUtf8();
        SemanticEmbedding::readStored(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())),
                                      read.data());
        EXPECT_EQ(std::memcmp(read.data(), expected.data(), sizeof(double) * read.size()), 0) << text.toStdString();
    }
}

} // namespace
