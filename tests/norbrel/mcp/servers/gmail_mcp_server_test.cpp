// The Gmail server against the loopback Google fake and its token endpoint:
// the query rewrites, what the list and message requests carry, the search
// and message maps, the one refresh and retry on 401, the token precedence,
// ids kept inside their path segment, and the two body walks.
#include "norbrel/mcp/servers/gmail_mcp_server.h"

#include "norbrel/services/settings/data_sources_settings_service.h"
#include "tests/norbrel/mcp/servers/google_account_fixture.h"
#include "tests/norbrel/support/settings_fixtures.h"
#include "tests/support/fake_google_apis.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

namespace {

using mcp_core::Json;
using norbrel::GmailMcpServer;
using test_support::await;
using test_support::FakeGoogleApis;
using test_support::ScopedEnv;

// The URL-safe alphabet writes "-" and "_" for "+" and "/", and the padding is left off, as in
// Gmail's message bodies: "up" becomes "dXA", not "dXA=".
std::string b64(const QByteArray& text) {
    return text.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
}

// Empty text leaves "body" as an empty object without "data", and the default nullptr is a JSON
// null that leaves "parts" out, so containers and leaves come from the same helper.
Json part(const char* mimeType, const QByteArray& text = {}, Json parts = nullptr) {
    Json p = {{"mimeType", mimeType}, {"filename", ""}, {"body", Json::object()}};
    if (!text.isEmpty()) p["body"]["data"] = b64(text);
    if (!parts.is_null()) p["parts"] = std::move(parts);
    return p;
}

// The keys come in the order in which the object is iterated, and the expectations below list them
// in the order of the result map, so a moved key fails a test just as a missing one does.
std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
}

// A message with its plain text two levels down, an HTML alternative and a PDF.
Json reportMessage() {
    // The body has an attachment id and no "data", so this part adds to the attachment count and
    // names but has no text for the body walks to find.
    Json pdf = {{"mimeType", "application/pdf"},
                {"filename", "report.pdf"},
                {"body", {{"attachmentId", "att-1"}, {"size", 10}}}};
    Json alternative = part("multipart/alternative", {},
                            Json::array({part("text/plain", "Numbers are up."), part("text/html", "<b>up</b>")}));
    Json payload =
        part("multipart/mixed", {}, Json::array({part("multipart/related", {}, Json::array({alternative})), pdf}));
    // The two subject headers differ in case as well as in value, so the search must ignore case
    // to see them as one name. There is no Cc header, which the search result shows as an empty
    // text.
    payload["headers"] = Json::array({Json{{"name", "Subject"}, {"value", "first"}},
                                      Json{{"name", "SUBJECT"}, {"value", "Quarterly numbers"}},
                                      Json{{"name", "From"}, {"value", "Boss <boss@example.org>"}},
                                      Json{{"name", "To"}, {"value", "me@example.org"}},
                                      Json{{"name", "Date"}, {"value", "Wed, 5 Mar 2025 10:00:00 +0100"}}});
    // internalDate is in milliseconds: 1741165200000 is 09:00 UTC on 5 March 2025, the same moment
    // as the Date header's 10:00 +0100. sizeEstimate is there to be left out: the message tool's
    // key list does not have it.
    return {{"id", "m1"},           {"threadId", "t1"},    {"labelIds", Json::array({"INBOX"})},
            {"snippet", "Numbers"}, {"historyId", "77"},   {"internalDate", "1741165200000"},
            {"payload", payload},   {"sizeEstimate", 1234}};
}

Json snippetOnlyMessage() {
    // The 118 letters and two blanks fill exactly 120 characters, so a cut at 120 followed by
    // trimming leaves the 118 letters. The payload has no headers, which makes the subject fall
    // back to this snippet.
    const std::string snippet = std::string(118, 's') + "  and more text after the cut";
    return {{"id", "m2"}, {"threadId", "t2"}, {"snippet", snippet}, {"payload", part("text/plain", "hello", nullptr)}};
}

class Files_Gmail : public norbrel_test::CleanKeyringTest {
protected:
    void SetUp() override {
        // The keyring is cleaned first, then the account is saved, then its tokens; the later
        // steps would otherwise build on what an earlier test stored.
        CleanKeyringTest::SetUp();
        google_test::saveGmailAccount();
        auto& settings = norbrel::DataSourcesSettingsService::instance();
        // The saved access token is one the fake refuses, since it accepts "good" alone at first.
        // The refresh token "rt" is saved beside it but is unknown to the fake until a test adds
        // it.
        await(settings.saveGmailOAuthTokens("stale", {.refreshToken = QString("rt")}));
        google.acceptAccessToken("good");
        google.addGmailMessage(reportMessage());
        google.addGmailMessage(snippetOnlyMessage());
    }

    // The token is written over any "accessToken" in the extra parameters; those serve for other
    // settings such as "userId".
    std::unique_ptr<GmailMcpServer> server(const char* token = "good", Json more = Json::object()) {
        auto s = std::make_unique<GmailMcpServer>();
        more["accessToken"] = token;
        await(s->initialize(std::move(more)));
        return s;
    }

    static Json call(GmailMcpServer& s, const char* tool, Json arguments) {
        return await(s.executeTool(QString::fromLatin1(tool), std::move(arguments)));
    }

    // The fake must be declared before the two variables, whose initializers ask it for its
    // addresses. Members end in reverse order, so the fake outlives both of them.
    FakeGoogleApis google;
    ScopedEnv apis{"NORBREL_GOOGLE_APIS_URL", google.baseUrl()};
    ScopedEnv tokenUrl{"NORBREL_GOOGLE_TOKEN_URL", google.tokenUrl()};
};

TEST(Files_GmailQuery, RelativeDayWordsAreRewritten) {
    // "today" stands for 1d and "yesterday" for 2d. When after:yesterday and before:today occur
    // together, both are taken out and the pair is put at the end, so "invoice" moves ahead of
    // them in the second row. Otherwise a word is replaced where it stands, as around label:x.
    // Case is ignored and runs of blanks become one, but real dates and longer words such as
    // xafter:today stay.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"after:yesterday before:today", "newer_than:2d older_than:1d"},
        {"from:boss AFTER:Yesterday  invoice\tBefore:Today", "from:boss invoice newer_than:2d older_than:1d"},
        {"from:boss after:today", "from:boss newer_than:1d"},
        {"before:today", "older_than:1d"},
        {"after:yesterday label:x before:yesterday", "newer_than:2d label:x older_than:2d"},
        {"after:2025/01/01 is:unread", "after:2025/01/01 is:unread"},
        {"xafter:today", "xafter:today"},
        {"   ", ""},
    };
    for (const auto& [query, expected] : cases)
        EXPECT_EQ(GmailMcpServer::_normalizeGmailQuery(QString::fromLatin1(query)), QString::fromLatin1(expected))
            << query;
}

TEST(Files_GmailQuery, PlainTextGoesDepthFirstAndHtmlLooksAtChildrenFirst) {
    // The tree tells the two walks apart. The plain walk follows the children in order and goes
    // down into the first one, so it meets "deep plain" before "shallow plain". The HTML walk
    // checks the direct children before descending, so "shallow html" wins although "deep html"
    // comes earlier in the tree.
    const Json tree =
        part("multipart/mixed", {},
             Json::array({part("multipart/alternative", {},
                               Json::array({part("text/plain", "deep plain"), part("text/html", "deep html")})),
                          part("text/html", "shallow html"), part("text/plain", "shallow plain")}));
    EXPECT_EQ(GmailMcpServer::_extractPlainTextBody(&tree), "deep plain");
    EXPECT_EQ(GmailMcpServer::_extractHtmlBody(&tree), "shallow html");
    // A part without a mimeType that carries data counts as plain text.
    const Json untyped = {{"body", {{"data", b64("no type")}}}};
    EXPECT_EQ(GmailMcpServer::_extractPlainTextBody(&untyped), "no type");
    EXPECT_EQ(GmailMcpServer::_extractPlainTextBody(nullptr), "");
    // The sample needs both particulars of the encoding: its 11 UTF-8 bytes give 15 characters
    // where padding would make 16, and "e ~" becomes "ZSB-" with the URL-safe dash. Input that is
    // not base64 gives an empty text, not an exception.
    EXPECT_EQ(GmailMcpServer::_decodeBase64Url(QString::fromStdString(b64("Grüße ~?>"))), "Grüße ~?>");
    EXPECT_EQ(GmailMcpServer::_decodeBase64Url("%%%"), "");
    EXPECT_EQ(GmailMcpServer::_pickSubject("  ", "  short  "), "short");
}

TEST_F(Files_Gmail, ASearchListsThenSummarisesEachMessageAndLeavesOutFailures) {
    // The failing message is still listed, in third place, so the estimate below is 3 while two
    // messages are returned; its error does not end the search.
    google.failGmailMessage("m3", 500);
    auto s = server();
    const Json result = call(
        *s, "search_gmail",
        Json{{"q", " from:boss after:today "}, {"labelIds", Json::array({"INBOX", "UNREAD"})}, {"includeBody", true}});
    EXPECT_EQ(keys(result), (std::vector<std::string>{"originalQuery", "query", "maxResults", "totalEstimated",
                                                      "returned", "messages"}));
    EXPECT_EQ(result.at("originalQuery"), "from:boss after:today");
    EXPECT_EQ(result.at("query"), "from:boss newer_than:1d");
    EXPECT_EQ(result.at("totalEstimated"), 3);
    EXPECT_EQ(result.at("returned"), 2);

    // "body" and "htmlBody" are there because includeBody was set; the next test shows a search
    // without them.
    const Json& report = result.at("messages").at(0);
    EXPECT_EQ(keys(report), (std::vector<std::string>{"id", "threadId", "subject", "from", "to", "cc", "date",
                                                      "snippet", "internalDate", "hasAttachments", "attachmentCount",
                                                      "attachmentNames", "body", "htmlBody"}));
    EXPECT_EQ(report.at("subject"), "Quarterly numbers"); // a later header of a name replaces an earlier one
    EXPECT_EQ(report.at("from"), "Boss <boss@example.org>");
    EXPECT_EQ(report.at("cc"), "");
    EXPECT_EQ(report.at("internalDate"), "1741165200000");
    EXPECT_EQ(report.at("attachmentCount"), 1);
    EXPECT_EQ(report.at("attachmentNames"), Json::array({"report.pdf (application/pdf)"}));
    EXPECT_EQ(report.at("body"), "Numbers are up.");
    EXPECT_EQ(report.at("htmlBody"), "<b>up</b>");

    const Json& bare = result.at("messages").at(1);
    EXPECT_EQ(bare.at("subject"), std::string(118, 's')); // 120 characters of the snippet, blanks dropped
    EXPECT_FALSE(bare.contains("attachmentNames"));
    EXPECT_EQ(bare.at("hasAttachments"), false);

    // Six requests: the listing, metadata and full for m1 and for m2, and metadata alone for m3,
    // whose failure stops its second request. The listing has no format, so its entry ends in the
    // separating blank.
    const auto requests = google.gmailReadRequests();
    std::vector<std::string> seen;
    for (const auto& r : requests) seen.push_back((r.path + " " + r.queryValue("format").toUtf8()).toStdString());
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "/gmail/v1/users/me/messages ", "/gmail/v1/users/me/messages/m1 metadata",
                        "/gmail/v1/users/me/messages/m1 full", "/gmail/v1/users/me/messages/m2 metadata",
                        "/gmail/v1/users/me/messages/m2 full", "/gmail/v1/users/me/messages/m3 metadata"}));
    EXPECT_EQ(requests[0].queryValue("q"), "from:boss newer_than:1d");
    // The label array travels as one parameter joined by commas.
    EXPECT_EQ(requests[0].queryValue("labelIds"), "INBOX,UNREAD");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
}

TEST_F(Files_Gmail, TheLimitIsClampedAndWithoutBodiesOneRequestAMessageIsMade) {
    auto s = server();
    // A null row means the argument is left out, giving the default 20; 0 is raised to 1 and 500
    // lowered to 100. The first row names the pair type because the element type of the list is
    // taken from it.
    for (const auto& [asked, sent] : {std::pair<Json, const char*>{nullptr, "20"}, {0, "1"}, {500, "100"}}) {
        google.server().clearRequests();
        Json arguments = {{"q", "is:unread"}};
        if (!asked.is_null()) arguments["maxResults"] = asked;
        const Json result = call(*s, "search_gmail", arguments);
        EXPECT_EQ(result.at("maxResults"), std::stoi(sent));
        EXPECT_FALSE(result.at("messages").at(0).contains("body"));
        const auto requests = google.gmailReadRequests();
        // One listing and one metadata request for each of the two stored messages; the requests
        // are cleared in each round so that the count is exact.
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_EQ(requests[0].queryValue("maxResults"), sent);
        EXPECT_TRUE(requests[0].queryValue("labelIds").isEmpty());
    }
}

TEST_F(Files_Gmail, AnEmptyListingHasNoReturnedCount) {
    FakeGoogleApis empty;
    empty.acceptAccessToken("good");
    empty.omitGmailResultSizeEstimate();
    // This replaces the fixture's address for the length of the test. Comparing the whole map
    // proves that "returned" is absent, and the missing estimate is reported as 0.
    ScopedEnv root{"NORBREL_GOOGLE_APIS_URL", empty.baseUrl()};
    auto s = server();
    const Json result = call(*s, "search_gmail", Json{{"q", "nothing"}});
    EXPECT_EQ(result, (Json{{"originalQuery", "nothing"},
                            {"query", "nothing"},
                            {"maxResults", 20},
                            {"totalEstimated", 0},
                            {"messages", Json::array()}}));
}

TEST_F(Files_Gmail, A401IsRefreshedOnceAndTheNewTokenKept) {
    google.addRefreshToken("rt", "fresh");
    // The server is given just the stale access token, so the refresh token has to come from the
    // saved settings.
    auto s = server("stale");
    const Json message = call(*s, "get_gmail_message", Json{{"id", "m1"}});
    EXPECT_EQ(message.at("id"), "m1");
    const auto requests = google.server().requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer stale");
    EXPECT_EQ(requests[1].path, "/token");
    EXPECT_EQ(requests[2].header("Authorization"), "Bearer fresh");
    EXPECT_EQ(s->accessToken(), QString("fresh"));

    // The second call goes out once, already with the fresh token: the server kept it and does not
    // start again from the stale one.
    google.server().clearRequests();
    call(*s, "get_gmail_message", Json{{"id", "m2"}});
    ASSERT_EQ(google.server().requestCount(), 1);
    EXPECT_EQ(google.server().lastRequest().header("Authorization"), "Bearer fresh");
}

TEST_F(Files_Gmail, ASecond401OrAFailedRefreshIsReportedWithItsStatus) {
    for (const bool grantKnown : {true, false}) {
        SCOPED_TRACE(grantKnown ? "the refreshed token is refused too" : "the refresh fails");
        FakeGoogleApis fake;
        fake.addGmailMessage(reportMessage());
        // In this round the refresh succeeds but the new token is not accepted, so the repeated
        // request is refused as well. In the other round the refresh token is unknown to the fake.
        if (grantKnown) fake.addRefreshToken("rt", "also-refused", 3599, false);
        ScopedEnv root{"NORBREL_GOOGLE_APIS_URL", fake.baseUrl()};
        ScopedEnv tokens{"NORBREL_GOOGLE_TOKEN_URL", fake.tokenUrl()};
        test_support::LogCapture logs;
        auto s = server("stale");
        const Json result = call(*s, "get_gmail_message", Json{{"id", "m1"}});
        EXPECT_EQ(keys(result), (std::vector<std::string>{"error", "statusCode"}));
        EXPECT_EQ(result.at("statusCode"), 401);
        EXPECT_EQ(result.at("error"),
                  "Gmail API error 401: {\"code\":401,\"message\":\"Request had invalid authentication "
                  "credentials.\",\"status\":\"UNAUTHENTICATED\"}");
        // One token request in both rounds shows that a second 401 does not start another refresh.
        // The message is read twice when there is a new token to retry with, and once when there
        // is none.
        EXPECT_EQ(fake.tokenRequests().size(), 1u);
        EXPECT_EQ(fake.gmailReadRequests().size(), grantKnown ? 2u : 1u);
        EXPECT_EQ(logs.contains("[Gmail MCP] Token refresh failed: "), !grantKnown);
        // The failure is logged, but no log line may carry the access token.
        for (const QString& line : logs.lines()) EXPECT_FALSE(line.contains("stale")) << line.toStdString();
    }
}

TEST_F(Files_Gmail, TheArgumentTokenWinsOverTheInitialisedOne) {
    auto s = server("stale");
    const Json message = call(*s, "get_gmail_message", Json{{"id", "m1"}, {"accessToken", " good "}});
    EXPECT_EQ(message.at("id"), "m1");
    EXPECT_EQ(google.server().lastRequest().header("Authorization"), "Bearer good");
    // Had the stale token been tried first, its 401 would have led to a refresh; no token request
    // means the argument was used from the start, trimmed of its blanks.
    EXPECT_TRUE(google.tokenRequests().empty());
}

TEST_F(Files_Gmail, AMessageComesWhole_WithItsPlainTextOnlyInFullFormat) {
    auto s = server();
    const Json full = call(*s, "get_gmail_message", Json{{"id", " m1 "}});
    EXPECT_EQ(keys(full), (std::vector<std::string>{"id", "threadId", "labelIds", "snippet", "historyId",
                                                    "internalDate", "payload", "plainTextBody"}));
    EXPECT_EQ(full.at("plainTextBody"), "Numbers are up.");
    // The payload is handed on unchanged; the decoded text is an extra key beside it, not a
    // replacement.
    EXPECT_EQ(full.at("payload"), reportMessage().at("payload"));

    const Json metadata = call(*s, "get_gmail_message", Json{{"id", "m1"}, {"format", "metadata"}});
    EXPECT_FALSE(metadata.contains("plainTextBody"));
    EXPECT_EQ(google.server().lastRequest().queryValue("format"), "metadata");
    const Json snippetOnly = call(*s, "get_gmail_message", Json{{"id", "m2"}, {"format", "minimal"}});
    // at() throws on a missing key, so these lines also show that absent fields stay in the result
    // as null.
    EXPECT_TRUE(snippetOnly.at("payload").is_null());
    EXPECT_TRUE(snippetOnly.at("historyId").is_null());
}

TEST_F(Files_Gmail, IdsStayInsideTheirPathSegment) {
    auto s = server();
    // Unescaped, the slash would begin another path segment and the question mark the query; the
    // answer does not matter here, just the path that was sent.
    call(*s, "get_gmail_message", Json{{"id", "a/b?c"}});
    EXPECT_EQ(google.server().lastRequest().path, "/gmail/v1/users/me/messages/a%2Fb%3Fc");

    google.server().clearRequests();
    // Escaping does not change dots, yet "." and ".." as whole segments have a meaning of their
    // own in a path, so they are refused before a request is made. The same holds for the user id
    // below.
    for (const char* id : {".", ".."})
        EXPECT_EQ(call(*s, "get_gmail_message", Json{{"id", id}}), (Json{{"error", "Invalid Gmail message id."}}));
    auto dotted = server("good", Json{{"userId", ".."}});
    EXPECT_EQ(call(*dotted, "search_gmail", Json{{"q", "x"}}), (Json{{"error", "Invalid Gmail user id."}}));
    EXPECT_EQ(google.server().requestCount(), 0);

    // The user id is trimmed first and then escaped, the blank to %20 and the at sign to %40. The
    // last request is a message read, hence the path going on after "messages/".
    auto other = server("good", Json{{"userId", " a b@x.org "}});
    call(*other, "search_gmail", Json{{"q", "x"}});
    EXPECT_TRUE(google.server().lastRequest().path.startsWith("/gmail/v1/users/a%20b%40x.org/messages/"));
}

TEST_F(Files_Gmail, MissingArgumentsAndTokensAreErrorsAndWrongKindsRaise) {
    auto s = server("good");
    EXPECT_EQ(call(*s, "search_gmail", Json{{"q", "  "}}),
              (Json{{"error", "Parameter \"q\" is required for Gmail search."}}));
    EXPECT_EQ(call(*s, "get_gmail_message", Json::object()), (Json{{"error", "Parameter \"id\" is required."}}));
    EXPECT_EQ(call(*s, "Search_Gmail", Json::object()), (Json{{"error", "Unknown tool: Search_Gmail"}}));
    // This server was never initialized. The settings do hold a saved access token, but the search
    // does not fall back on it and reports the missing token.
    auto tokenless = std::make_unique<GmailMcpServer>();
    EXPECT_EQ(call(*tokenless, "search_gmail", Json{{"q", "x"}}),
              (Json{{"error",
                     "No OAuth access token available. Pass `accessToken` in tool args or initialize gmail "
                     "MCP with accessToken."}}));
    // A value of the wrong kind raises instead of being converted: the text "5" is not taken as a
    // number, nor a single label as a list. The final count shows that all these checks come
    // before any request.
    EXPECT_THROW(call(*s, "search_gmail", Json{{"q", "x"}, {"maxResults", "5"}}), mcp_core::JsonReadError);
    EXPECT_THROW(call(*s, "search_gmail", Json{{"q", "x"}, {"labelIds", "INBOX"}}), mcp_core::JsonReadError);
    EXPECT_THROW(call(*s, "search_gmail", Json{{"q", 5}}), mcp_core::JsonReadError);
    EXPECT_EQ(google.server().requestCount(), 0);
}

} // namespace
