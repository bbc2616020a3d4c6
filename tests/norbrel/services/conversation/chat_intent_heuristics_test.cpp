#include "norbrel/services/conversation/chat_intent_heuristics.h"

#include "tests/norbrel/services/conversation/conversation_fixtures.h"

#include <gtest/gtest.h>

using namespace norbrel;
using namespace conversation_fixtures;

namespace {

const std::vector<MCPTool> kMailAndDocs = {MCPTool(QStringLiteral("search_gmail")),
                                           MCPTool(QStringLiteral("search_documents"))};

TEST(Conversation_IntentHeuristics, QueryBuilders) {
    struct Case {
        const char* user;
        std::optional<QString> previous;
        const char* gmail;
    };
    const Case gmail[] = {
        {"Show me mails from anna.b@example.org containing invoice from today", std::nullopt,
         "from:anna.b@example.org newer_than:1d invoice"},
        {"Mails von ben@firma.de im März 2024", std::nullopt, "from:ben@firma.de after:2024/03/01 before:2024/04/01"},
        {"what did x@y.io send?", std::nullopt, "from:x@y.io"},
        {"emails newer than 3 d", std::nullopt, "newer_than:3d"},
        {"any news?", QStringLiteral(" from:x "), "from:x"},
        {"any news?", std::nullopt, "newer_than:1d"},
        {"mails from yesterday and today", std::nullopt, "newer_than:1d"},
        {"mails from yesterday", std::nullopt, "newer_than:2d older_than:1d"},
        {"mails of the last hour", std::nullopt, "newer_than:1h"},
        {"mails im dezember 2024 mit dem wort Rechnung.", std::nullopt, "after:2024/12/01 before:2025/01/01 Rechnung"},
        {"find \"quarterly report\" mails", std::nullopt, "\"quarterly report\""},
    };
    for (const auto& c : gmail) {
        SCOPED_TRACE(c.user);
        EXPECT_EQ(ChatIntentHeuristics::_buildGmailQueryFromUserMessage(QString::fromUtf8(c.user), c.previous),
                  QString::fromUtf8(c.gmail));
    }

    struct DocCase {
        QString user;
        QString query;
    };
    const DocCase documents[] = {
        {QStringLiteral("Find \"quarterly report 2024\" please"), QStringLiteral("quarterly report 2024")},
        {QStringLiteral("Search the documents for quarterly report 2024 then create a summary"),
         QStringLiteral("the for quarterly report 2024")},
        {QStringLiteral("Suche in Dokumenten nach Geräte-Listen (2023)! Danach erstelle"),
         QStringLiteral("nach Geräte-Listen 2023")},
        {QStringLiteral("search documents"), QStringLiteral("search documents")},
        {QStringLiteral("   "), QStringLiteral("documents")},
        {QStringLiteral("x").repeated(130) + QStringLiteral(" y"), QStringLiteral("x").repeated(120)},
    };
    for (const auto& c : documents) {
        SCOPED_TRACE(c.user.toStdString());
        EXPECT_EQ(ChatIntentHeuristics::_buildDocumentSearchQueryFromUserMessage(c.user), c.query);
    }

    EXPECT_EQ(ChatIntentHeuristics::_buildWebSearchQueryFromUserMessage(QStringLiteral(" weather Bonn "), std::nullopt),
              QStringLiteral("weather Bonn"));
    EXPECT_EQ(ChatIntentHeuristics::_buildWebSearchQueryFromUserMessage(QStringLiteral(" "), QStringLiteral(" last ")),
              QStringLiteral("last"));
    EXPECT_EQ(ChatIntentHeuristics::_buildWebSearchQueryFromUserMessage({}, QStringLiteral("  ")), QString());
}

TEST(Conversation_IntentHeuristics, ForcePredicates) {
    const QString refusal = QStringLiteral("I am unable to search your emails.");
    EXPECT_TRUE(ChatIntentHeuristics::_shouldForceGmailSearch(QStringLiteral("check my inbox"), refusal, kMailAndDocs));
    EXPECT_FALSE(ChatIntentHeuristics::_shouldForceGmailSearch(QStringLiteral("what is 2+2"), refusal, kMailAndDocs));
    EXPECT_FALSE(ChatIntentHeuristics::_shouldForceGmailSearch(QStringLiteral("check my inbox"), refusal, {}));
    EXPECT_TRUE(ChatIntentHeuristics::_shouldForceGmailSearch(QStringLiteral("Schau nach, was a@b.de schrieb"),
                                                              QStringLiteral("Ich KANN KEINE E-MAILS SUCHEN."),
                                                              kMailAndDocs));
    EXPECT_FALSE(ChatIntentHeuristics::_shouldForceGmailSearch(QStringLiteral("check my inbox"),
                                                               QStringLiteral("You have 3 new mails."), kMailAndDocs));

    const std::optional<QString> last = QStringLiteral("from:shop");
    EXPECT_TRUE(ChatIntentHeuristics::_shouldForceGmailListDisplay(QStringLiteral("show them"), QStringLiteral("ok"),
                                                                   kMailAndDocs, last));
    EXPECT_TRUE(ChatIntentHeuristics::_shouldForceGmailListDisplay(QStringLiteral("Open the first"),
                                                                   QStringLiteral("ok"), kMailAndDocs, last));
    EXPECT_FALSE(ChatIntentHeuristics::_shouldForceGmailListDisplay(
        QStringLiteral("show them"), QStringLiteral("Called tool: search_gmail\nArguments: {}"), kMailAndDocs, last));
    EXPECT_FALSE(ChatIntentHeuristics::_shouldForceGmailListDisplay(QStringLiteral("show them"), QStringLiteral("ok"),
                                                                    kMailAndDocs, QStringLiteral("  ")));
    EXPECT_FALSE(ChatIntentHeuristics::_shouldForceGmailListDisplay(QStringLiteral("slideshow"), QStringLiteral("ok"),
                                                                    kMailAndDocs, last));

    EXPECT_TRUE(ChatIntentHeuristics::_shouldForceDocumentSearch(
        QStringLiteral("Search my PDF files"), QStringLiteral("Sorry, I can only chat."), kMailAndDocs));
    EXPECT_FALSE(ChatIntentHeuristics::_shouldForceDocumentSearch(QStringLiteral("Search my PDF files"),
                                                                  QStringLiteral("Sorry, I can only chat."),
                                                                  {MCPTool(QStringLiteral("x"))}));
    EXPECT_FALSE(ChatIntentHeuristics::_shouldForceDocumentSearch(QStringLiteral("Tell a joke"),
                                                                  QStringLiteral("I am unable to."), kMailAndDocs));

    EXPECT_TRUE(ChatIntentHeuristics::_hasToolNamed(QStringLiteral("mcp_call_tool"), {}));
    EXPECT_FALSE(ChatIntentHeuristics::_hasToolNamed(QStringLiteral("search_gmail"), {}));
}

TEST(Conversation_IntentHeuristics, ForcedCallsReplaceTheRefusal) {
    const LLMUsage usage(10, 5, 15);
    const auto gmail =
        ChatIntentHeuristics::_forcedToolCallFor(QStringLiteral("mails from a@b.de today"),
                                                 QStringLiteral("I can only chat"), kMailAndDocs, std::nullopt, usage);
    ASSERT_TRUE(gmail.has_value());
    EXPECT_EQ(gmail->gmailQuery, QStringLiteral("from:a@b.de newer_than:1d"));
    EXPECT_EQ(
        gmail->response,
        LLMResponse(QStringLiteral("Calling tools to retrieve the requested information..."),
                    {LLMToolCall(QStringLiteral("search_gmail"),
                                 json(R"({"q":"from:a@b.de newer_than:1d","includeBody":true,"maxResults":20})"))},
                    usage, QStringLiteral("forced_tool_call")));

    const auto docs =
        ChatIntentHeuristics::_forcedToolCallFor(QStringLiteral("search documents for invoices"),
                                                 QStringLiteral("I am unable to."), kMailAndDocs, std::nullopt, usage);
    ASSERT_TRUE(docs.has_value());
    EXPECT_FALSE(docs->gmailQuery.has_value());
    ASSERT_EQ(docs->response.toolCalls().size(), 1u);
    EXPECT_EQ(docs->response.toolCalls()[0].arguments().dump(),
              R"({"query":"for invoices","mode":"semantic","maxResults":10})");

    EXPECT_FALSE(ChatIntentHeuristics::_forcedToolCallFor(QStringLiteral("hello"), QStringLiteral("Hi!"), kMailAndDocs,
                                                          std::nullopt, usage)
                     .has_value());
}

TEST(Conversation_IntentHeuristics, NumericSeriesFromRecentResults) {
    struct Case {
        const char* value;
        std::vector<double> series;
    };
    const Case cases[] = {
        {R"({"hourly": {"time": ["a", "b", "c"], "temperature_2m": [1, 2, 3]}})", {1.0, 2.0, 3.0}},
        {R"({"hourly": {"temperature_2m": [1, 2], "precipitation": [0, 0.5, 1]}})", {0.0, 0.5, 1.0}},
        {R"({"count": [5], "values": [1, 2, 3]})", {}},
        {R"({"meta": {"name": "x"}, "rows": [[4, 5, 6]]})", {4.0, 5.0, 6.0}},
        {R"({"values": [1, "2", 3]})", {}},
        {R"({"flags": [true, false, true]})", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(ChatIntentHeuristics::_extractPreferredNumericSeries(json(c.value)), c.series);
    }

    // Newest result first; texts that are no JSON object are passed over.
    const std::vector<norbrel_api::ChatMessage> messages = {
        toolMessage(QStringLiteral(R"({"data": [7, 8, 9]})")),
        message(norbrel_api::ChatRole::user, QStringLiteral(R"({"data": [0, 0, 0]})")),
        toolMessage(QStringLiteral("[1, 2, 3]")),
        toolMessage(QStringLiteral("{not json")),
    };
    EXPECT_EQ(ChatIntentHeuristics::_extractNumericSeriesFromRecentToolResults(messages),
              (std::vector<double>{7.0, 8.0, 9.0}));
    EXPECT_TRUE(ChatIntentHeuristics::_extractNumericSeriesFromRecentToolResults({}).empty());
}

} // namespace
