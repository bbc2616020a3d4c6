#include "mcp_core/utils/ecma_regex.h"

#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

namespace ecma = mcp_core::ecma;

namespace {

TEST(Foundation_EcmaRegex, MatchesAsEcmaScriptDoes) {
    constexpr auto kCaseless = QRegularExpression::CaseInsensitiveOption;
    struct Case {
        const char* pattern;
        QRegularExpression::PatternOptions options;
        QString text;
        bool matches;
    };
    const Case cases[] = {
        // White space is ECMAScript's set, in and outside classes, negated too.
        {R"(a\sb)", {}, QStringLiteral("a\u00A0b"), true},
        {R"(a\sb)", {}, QStringLiteral("a\u2028b"), true},
        {R"(a[\s,]b)", {}, QStringLiteral("a\uFEFFb"), true},
        {R"(^\S+$)", {}, QStringLiteral("ab\u3000"), false},
        // Word characters, digits and boundaries stay ASCII.
        {R"(^\w+$)", {}, QStringLiteral("Geräte"), false},
        {R"(\bGer\b)", {}, QStringLiteral("Geräte"), true},
        {R"(^\d$)", {}, QStringLiteral("\u0663"), false},
        // "$" is the end of the input, not the place before a final line feed.
        {R"(a$)", {}, QStringLiteral("a\n"), false},
        {R"(a(?=$))", {}, QStringLiteral("xa"), true},
        {R"(a$)", QRegularExpression::MultilineOption, QStringLiteral("a\nb"), true},
        {R"(a[$]b)", {}, QStringLiteral("a$b"), true},
        {R"(a\$b)", {}, QStringLiteral("a$b"), true},
        // "[]" matches nothing, "[^]" anything.
        {R"(a[]b)", {}, QStringLiteral("a]b"), false},
        {R"(a[^]b)", {}, QStringLiteral("a\nb"), true},
        {R"(\u00e4)", {}, QStringLiteral("ä"), true},
        // Case-insensitive matching folds beyond ASCII.
        {R"(märz)", kCaseless, QStringLiteral("MÄRZ 2024"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        const auto re = ecma::regex(QString::fromUtf8(c.pattern), c.options);
        ASSERT_TRUE(re.isValid()) << re.errorString().toStdString() << " " << re.pattern().toStdString();
        EXPECT_EQ(ecma::contains(re, c.text, u"test"), c.matches);
    }
}

TEST(Foundation_EcmaRegex, EngineLimitEndsTheSearchWithAWarning) {
    // Nested repetition over a text that almost matches: PCRE2 gives up on it.
    const auto re = ecma::regex(QStringLiteral(R"(x|((a|b|ab)+)+y?!)"));
    const QString text = QStringLiteral("x x ") + QStringLiteral("ab").repeated(40) + QStringLiteral("x");

    test_support::LogCapture log;
    const auto matches = ecma::allMatches(re, text, u"nested test pattern");
    // The matches before the limit are kept, nothing after it is invented.
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_TRUE(log.contains(QStringLiteral("Search limit reached for nested test pattern")));

    log.clear();
    EXPECT_FALSE(ecma::contains(re, text, u"nested test pattern", 4));
    EXPECT_TRUE(log.contains(QStringLiteral("Search limit reached for nested test pattern")));
    // Replacing keeps the text after the limit as it was.
    EXPECT_EQ(ecma::replace(text, re, QStringLiteral("-"), u"nested test pattern"),
              QStringLiteral("- - ") + QStringLiteral("ab").repeated(40) + QStringLiteral("x"));

    log.clear();
    EXPECT_TRUE(ecma::contains(re, QStringLiteral("ab!"), u"nested test pattern"));
    EXPECT_FALSE(log.contains(QStringLiteral("Search limit")));
}

TEST(Foundation_EcmaRegex, ReplaceAndSplitKeepUnmatchedText) {
    const auto comma = ecma::regex(QStringLiteral(R"(\s*,\s*)"));
    EXPECT_EQ(ecma::split(QStringLiteral("a , b,,c"), comma, u"test"),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QString(), QStringLiteral("c")}));
    EXPECT_EQ(ecma::replaceEach(
                  QStringLiteral("a1b22"), ecma::regex(QStringLiteral(R"(\d+)")),
                  [](const QRegularExpressionMatch& m) { return QString::number(m.captured(0).size()); }, u"test"),
              QStringLiteral("a1b2"));
}

} // namespace
