// The Google OAuth client of the data-source settings against a loopback fake
// of Google's token and user-information endpoints, with the tokens kept in
// the real test keyring.
#include "norbrel/services/settings/data_sources_settings_service.h"

#include "norbrel/config/credential_cipher.h"
#include "norbrel/config/oauth_defaults.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/platform/secure_storage.h"
#include "tests/norbrel/support/settings_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/keyring_session.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QUrlQuery>

using mcp_core::DateTime;
using mcp_core::Json;
using norbrel::DataSourcesSettingsService;
using norbrel::OAuthDefaults;
using norbrel::PreferencesStore;
using norbrel::SecureStorage;
using test_support::await;
using test_support::FakeResponse;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;

namespace {

const char* const kNoCode =
    "No authorization code found. Paste the full callback URL containing code=... or only the code value.";

// Reads a form body as a query string and decodes it once, so a body with code=4%2F0AbC gives
// 4/0AbC. A plus sign is not turned into a space, and of a repeated field only the last value is
// kept.
QMap<QString, QString> formFields(const RecordedRequest& r) {
    QMap<QString, QString> out;
    const QUrlQuery q(QString::fromUtf8(r.body));
    for (const auto& [k, v] : q.queryItems(QUrl::FullyDecoded)) out.insert(k, v);
    return out;
}

// Gives an empty string for a missing key or one that is not text, so a result without an error
// compares unequal to the expected words instead of throwing.
QString text(const Json& result, const char* key) {
    const auto it = result.find(key);
    return it != result.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Points the service at a local server that plays both Google endpoints. Tests queue the answers
// first, run an exchange or a refresh, then look at the recorded requests, the service's getters
// and the keyring itself.
class GoogleOAuthTest : public norbrel_test::CleanKeyringTest {
protected:
    // The base class comes first, as it prepares the home and keyring that the rest writes to. The
    // server is a member and already exists, so its base address can be stored for the two
    // endpoints; load() then brings the shared service instance to the state of this test's fresh
    // stores.
    void SetUp() override {
        CleanKeyringTest::SetUp();
        await(PreferencesStore::instance()->setString(OAuthDefaults::kTokenEndpointKey, google.baseUrl() + "/token"));
        await(PreferencesStore::instance()->setString(OAuthDefaults::kUserInfoEndpointKey,
                                                      google.baseUrl() + "/oauth2/v2/userinfo"));
        await(svc().load());
    }

    DataSourcesSettingsService& svc() { return DataSourcesSettingsService::instance(); }
    // Id and secret are written together each time: leaving the secret out replaces an earlier one
    // with nothing, which the tables below rely on when a case without a secret follows cases with
    // one.
    void useClient(const QString& id, const QString& secret = {}) {
        await(svc().saveEmail({.provider = norbrel::EmailProvider::gmail,
                               .enabled = true,
                               .gmailClientId = id,
                               .gmailClientSecret = secret}));
    }
    // A queued answer serves one request, in queue order, so a retry needs an answer of its own.
    void answerToken(FakeResponse r) { google.enqueue("POST", "/token", std::move(r)); }
    void answerUserInfo(FakeResponse r) { google.enqueue("GET", "/oauth2/v2/userinfo", std::move(r)); }
    // Leaves out the user information request, so the size tells how often the token was asked
    // for, retries included.
    std::vector<RecordedRequest> tokenRequests() const {
        std::vector<RecordedRequest> out;
        for (const auto& r : google.requests())
            if (r.path == "/token") out.push_back(r);
        return out;
    }
    // Reads the keyring directly, past the service, to show what was really written. No value
    // means there is no entry; an empty string means an entry that holds blank text.
    std::optional<QString> secureValue(const QString& key) { return await(keyring->read(key)); }

    LoopbackHttpServer google;
};

using Settings_GoogleOAuth = GoogleOAuthTest;

TEST(Settings_GoogleOAuthCode, ExtractAuthCodeFromWhatUsersPaste) {
    // A text with a code parameter gives that parameter, whether it sits in a query, in a fragment
    // or without an address; a text such as scope=email is a parameter list without a code and is
    // not taken as a bare code. The byte-order mark has a string literal of its own because a hex
    // escape would otherwise swallow the 4 that follows.
    const std::vector<std::pair<QString, QString>> cases = {
        {"http://localhost/?code=4/0AbC-d_e&scope=https://www.googleapis.com/auth/gmail.send", "4/0AbC-d_e"},
        {"http://localhost/?state=x&code=4%2F0AbC%2Bd&scope=email", "4/0AbC+d"}, // percent-decoded
        {"  4/0AbCdEf  ", "4/0AbCdEf"},                                          // a bare code
        {"code=4/0Xyz&scope=email", "4/0Xyz"},
        {"code=a+b%21", "a b!"}, // decoded as a query component
        {"localhost/#code=frag-code&scope=email", "frag-code"},
        {"http://localhost/?code=&scope=email", ""},
        {"http://localhost/?scope=email&authuser=0", ""},
        {"scope=email", ""},
        {"", ""},
        {"   ", ""},
        {"\xEF\xBB\xBF"
         "4/0Bom",
         "4/0Bom"}, // a pasted byte-order mark is white space
    };
    for (const auto& [pasted, code] : cases)
        EXPECT_EQ(DataSourcesSettingsService::_extractAuthCode(QString::fromUtf8(pasted.toUtf8())), code)
            << pasted.toStdString();
}

TEST(Settings_GoogleOAuthCode, RetryWithoutSecretOnlyForClientRejections) {
    // A 401 is enough by itself, even with an empty body object. With a 400 the error name
    // decides, in upper or lower case, and an error that is an object rather than text counts as
    // no match instead of throwing.
    const std::vector<std::tuple<int, const char*, bool>> cases = {
        {401, "{}", true},
        {400, R"({"error":"invalid_client"})", true},
        {400, R"({"error":"Unauthorized_Client"})", true},
        {400, R"({"error":"invalid_grant"})", false},
        {500, "{}", false},
        {400, R"({"error":{"code":400}})", false},
    };
    for (const auto& [status, body, retry] : cases)
        EXPECT_EQ(DataSourcesSettingsService::_shouldRetryTokenRequestWithoutSecret(status, Json::parse(body)), retry)
            << status << " " << body;
}

TEST_F(Settings_GoogleOAuth, ExchangeStoresTokensAndTheAccountAddress) {
    useClient("cid.apps.googleusercontent.com", "csecret");
    answerToken(FakeResponse::json(
        Json::parse(R"({"access_token":"ya29.A","refresh_token":"1//R","expires_in":3599.9,"token_type":"Bearer"})")));
    answerUserInfo(FakeResponse::json(Json::parse(R"({"id":"1","email":"ann@example.com"})")));
    // Counts the notifications: tokens, expiry and address are stored as one change, so listeners
    // hear of it once.
    int announced = 0;
    svc().addListener([&] { ++announced; });

    const Json result = await(svc().exchangeGmailAuthorizationCode(
        " http://localhost/?code=4%2F0AbC&scope=https://www.googleapis.com/auth/gmail.send "));
    ASSERT_EQ(result["success"], true) << result.dump();
    std::vector<std::string> keys;
    // The Json type keeps keys in the order they were added, so the sequence of the result is part
    // of what is checked.
    for (auto it = result.begin(); it != result.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"success", "access_token", "refresh_token", "expires_at", "email"}));
    EXPECT_EQ(result["access_token"], "ya29.A");
    EXPECT_EQ(result["refresh_token"], "1//R");
    EXPECT_EQ(result["email"], "ann@example.com");
    const auto expiry = DateTime::parse(text(result, "expires_at"));
    ASSERT_TRUE(expiry);
    // Integer division drops the part second: if 20 milliseconds have passed since the answer,
    // 3599 seconds of lifetime measure as 3598. The lower bound leaves nine seconds for a slow
    // machine.
    const std::int64_t ahead = (expiry->microsSinceEpoch() - DateTime::now().microsSinceEpoch()) / 1000000;
    EXPECT_GE(ahead, 3590);
    EXPECT_LE(ahead, 3599); // the fraction is dropped

    ASSERT_EQ(google.requestCount(), 2);
    const RecordedRequest token = google.requests()[0];
    EXPECT_EQ(token.method, "POST");
    EXPECT_EQ(token.path, "/token");
    EXPECT_EQ(token.header("Content-Type"), "application/x-www-form-urlencoded");
    const auto form = formFields(token);
    // The pasted 4%2F0AbC is decoded before it is encoded again for the form; without that step
    // the field would read 4%2F0AbC here.
    EXPECT_EQ(form.value("code"), "4/0AbC");
    EXPECT_EQ(form.value("client_id"), "cid.apps.googleusercontent.com");
    EXPECT_EQ(form.value("redirect_uri"), "http://localhost/");
    EXPECT_EQ(form.value("grant_type"), "authorization_code");
    EXPECT_EQ(form.value("client_secret"), "csecret");
    const RecordedRequest info = google.requests()[1];
    EXPECT_EQ(info.method, "GET");
    EXPECT_EQ(info.header("Authorization"), "Bearer ya29.A");
    EXPECT_EQ(info.header("Accept"), "application/json");

    EXPECT_EQ(secureValue("ds_gmail_access_token"), "ya29.A");
    EXPECT_EQ(secureValue("ds_gmail_refresh_token"), "1//R");
    EXPECT_EQ(secureValue("ds_gmail_account_email"), "ann@example.com");
    EXPECT_EQ(secureValue("ds_gmail_token_expiry"), expiry->toIso8601());
    EXPECT_EQ(announced, 1);
    EXPECT_FALSE(svc().isGmailAccessTokenExpired());
    EXPECT_TRUE(svc().isEmailConfigured());
    // The copy has the address, never a token.
    auto prefs = PreferencesStore::instance();
    EXPECT_EQ(prefs->getString("_ds_shadow_gmailAccountEmail"), "ann@example.com");
    // The file is searched as raw bytes, so a token under any key would be found, not only under
    // the ones the test knows.
    QFile file(PreferencesStore::defaultFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_FALSE(bytes.contains("ya29.A"));
    EXPECT_FALSE(bytes.contains("1//R"));
    EXPECT_FALSE(bytes.contains("csecret"));
}

TEST_F(Settings_GoogleOAuth, AnswerWithoutLifetimeExpiresInAnHour) {
    useClient("cid");
    answerToken(FakeResponse::json(Json::parse(R"({"access_token":"a"})")));
    answerUserInfo(FakeResponse::json(Json::parse(R"({})")));
    // The expiry is set somewhere between these two readings, so it must lie between each of them
    // plus an hour; no guess about the speed of the machine is needed.
    const std::int64_t before = DateTime::now().microsSinceEpoch();
    const Json result = await(svc().exchangeGmailAuthorizationCode("4/0Code"));
    const std::int64_t after = DateTime::now().microsSinceEpoch();
    ASSERT_EQ(result["success"], true);
    // The keys are present with a null value. The result is const, and reading a missing key with
    // [] is not allowed on a const object.
    EXPECT_TRUE(result["refresh_token"].is_null());
    EXPECT_TRUE(result["email"].is_null());
    // An hour from the moment of the answer, however long the exchange took.
    const std::int64_t expiry = svc().gmailTokenExpiry()->microsSinceEpoch();
    constexpr std::int64_t hour = 3600LL * 1000000;
    EXPECT_GE(expiry, before + hour);
    EXPECT_LE(expiry, after + hour);
    EXPECT_FALSE(formFields(tokenRequests()[0]).contains("client_secret")); // no secret, none sent
}

TEST_F(Settings_GoogleOAuth, InputRefusedBeforeAnyRequest) {
    struct Case {
        QString clientId;
        QString pasted;
        QString error;
    };
    // In the third and fourth cases the refusal comes back in the pasted address:
    // error_description wins over error, and its plus signs become spaces. The marker __sent__
    // stands for a case that passes the checks, so that exactly one request goes out.
    const std::vector<Case> cases = {
        {"", "4/0Code", "Gmail OAuth client ID not configured."},
        {"   ", "4/0Code", "Gmail OAuth client ID not configured."},
        {"cid", "http://localhost/?error=access_denied", "access_denied"},
        {"cid", "http://localhost/?error=access_denied&error_description=The+user+said+no", "The user said no"},
        {"cid", "http://localhost/?error=%20&code=4/0x&scope=email", "__sent__"}, // a blank error is none
        {"cid", "http://localhost/?scope=email&authuser=0", kNoCode},
        {"cid", "", kNoCode},
    };
    for (const Case& c : cases) {
        useClient(c.clientId);
        google.clearRequests();
        // An invalid_grant answer ends the exchange after this one request: no client secret is
        // set and the error is not a client rejection, so nothing is retried and no user
        // information is asked for.
        if (c.error == "__sent__") answerToken(FakeResponse::json(Json::parse(R"({"error":"invalid_grant"})"), 400));
        const Json result = await(svc().exchangeGmailAuthorizationCode(c.pasted));
        EXPECT_EQ(result["success"], false) << c.pasted.toStdString();
        if (c.error == "__sent__") {
            EXPECT_EQ(google.requestCount(), 1) << c.pasted.toStdString();
        } else {
            EXPECT_EQ(text(result, "error"), c.error) << c.pasted.toStdString();
            EXPECT_EQ(google.requestCount(), 0) << c.pasted.toStdString();
        }
    }
}

TEST_F(Settings_GoogleOAuth, RejectedClientIsTriedExactlyOnceMoreWithoutTheSecret) {
    struct Case {
        const char* what;
        QString secret;
        FakeResponse first;
        int requests;
    };
    // The last number is how many token requests are expected. The retry needs both a rejected
    // client and a secret to leave out: the last case has the 401 but no secret, so a second try
    // would only repeat the same request.
    const std::vector<Case> cases = {
        {"401", "s3cret", FakeResponse::json(Json::object(), 401), 2},
        {"invalid_client", "s3cret", FakeResponse::json(Json::parse(R"({"error":"invalid_client"})"), 400), 2},
        {"unauthorized_client", "s3cret", FakeResponse::json(Json::parse(R"({"error":"unauthorized_client"})"), 400),
         2},
        {"other error", "s3cret", FakeResponse::json(Json::parse(R"({"error":"invalid_grant"})"), 400), 1},
        {"401 without a secret", "", FakeResponse::json(Json::object(), 401), 1},
    };
    for (const Case& c : cases) {
        useClient("cid", c.secret);
        google.clearRequests();
        answerToken(c.first);
        if (c.requests == 2) { // every queued answer is taken, so none is left for the next case
            answerToken(FakeResponse::json(Json::parse(R"({"access_token":"second"})")));
            answerUserInfo(FakeResponse::json(Json::object()));
        }
        const Json result = await(svc().exchangeGmailAuthorizationCode("4/0Code"));
        const auto sent = tokenRequests();
        ASSERT_EQ(static_cast<int>(sent.size()), c.requests) << c.what;
        EXPECT_EQ(formFields(sent[0]).contains("client_secret"), !c.secret.isEmpty()) << c.what;
        // The second try repeats the code without the secret, and its success becomes the result;
        // the first rejection is not reported.
        if (c.requests == 2) {
            EXPECT_FALSE(formFields(sent[1]).contains("client_secret")) << c.what;
            EXPECT_EQ(formFields(sent[1]).value("code"), "4/0Code") << c.what;
            EXPECT_EQ(result["success"], true) << c.what;
        } else {
            EXPECT_EQ(result["success"], false) << c.what;
        }
    }
}

TEST_F(Settings_GoogleOAuth, FailureTexts) {
    struct Case {
        const char* what;
        QString secret;
        std::vector<FakeResponse> answers;
        QString error; // exact, or a prefix when it ends in "*"
    };
    // An error_description is preferred to the error name, and the bare status is the fallback
    // when the body says nothing. After a retry the second answer decides, except when it
    // complains that client_secret is missing: the retry left the secret out itself, so the first
    // answer's description is reported instead.
    const std::vector<Case> cases = {
        {"description first",
         "",
         {FakeResponse::json(Json::parse(R"({"error":"invalid_grant","error_description":"Bad Request"})"), 400)},
         "Bad Request"},
        {"error alone", "", {FakeResponse::json(Json::parse(R"({"error":"invalid_grant"})"), 400)}, "invalid_grant"},
        {"unauthorized",
         "",
         {FakeResponse::json(Json::parse(R"({"error":"Unauthorized"})"), 401)},
         "Unauthorized. Check Google OAuth client type (Desktop App), ensure Gmail API is enabled, and use redirect "
         "URI http://localhost/ exactly."},
        {"nothing said", "", {FakeResponse::text("", 500)}, "Google token exchange failed (500)."},
        {"success status without a token",
         "",
         {FakeResponse::json(Json::object(), 200)},
         "Google token exchange failed (200)."},
        {"no JSON", "", {FakeResponse::text("<html>oops</html>", 502)}, "Google token exchange failed: *"},
        {"no object", "", {FakeResponse::json(Json::array(), 200)}, "Google token exchange failed: FormatException*"},
        {"token of the wrong kind",
         "",
         {FakeResponse::json(Json::parse(R"({"access_token":5})"))},
         "Google token exchange failed: *"},
        {"secret missing after the retry",
         "s3cret",
         {FakeResponse::json(
              Json::parse(R"({"error":"invalid_client","error_description":"The OAuth client was not found."})"), 401),
          FakeResponse::json(
              Json::parse(R"({"error":"invalid_request","error_description":"client_secret is missing."})"), 400)},
         "The OAuth client was not found."},
        {"second answer decides",
         "s3cret",
         {FakeResponse::json(Json::parse(R"({"error":"invalid_client"})"), 401),
          FakeResponse::json(Json::parse(R"({"error":"invalid_grant"})"), 400)},
         "invalid_grant"},
    };
    for (const Case& c : cases) {
        useClient("cid", c.secret);
        // All answers are queued beforehand; the cases with two of them need a secret, because
        // only then is a second token request sent.
        for (const auto& a : c.answers) answerToken(a);
        const Json result = await(svc().exchangeGmailAuthorizationCode("4/0Code"));
        EXPECT_EQ(result["success"], false) << c.what;
        const QString error = text(result, "error");
        // The star marks texts whose end is left open; chopped(1) removes it and the rest is
        // compared as a prefix.
        if (c.error.endsWith('*')) {
            EXPECT_TRUE(error.startsWith(c.error.chopped(1))) << c.what << ": " << error.toStdString();
        } else EXPECT_EQ(error, c.error) << c.what;
        EXPECT_TRUE(svc().gmailAccessToken().isEmpty()) << c.what; // a failure leaves the tokens alone
    }
}

TEST_F(Settings_GoogleOAuth, FailedUserInformationKeepsTheStoredAddress) {
    useClient("cid");
    await(svc().saveGmailOAuthTokens("old", {.accountEmail = "old@example.com"}));
    // Three ways to get no address: an error status, a body that is no JSON, and an email that is
    // a number. Each leaves the exchange a success, because the token alone decides that.
    for (FakeResponse info : {FakeResponse::text("", 500), FakeResponse::text("not json"),
                              FakeResponse::json(Json::parse(R"({"email":7})"))}) {
        answerToken(FakeResponse::json(Json::parse(R"({"access_token":"new"})")));
        answerUserInfo(info);
        const Json result = await(svc().exchangeGmailAuthorizationCode("4/0Code"));
        EXPECT_EQ(result["success"], true);
        // The result reports what this exchange learned, hence null, while the service goes on
        // with the address it already had.
        EXPECT_TRUE(result["email"].is_null());
        EXPECT_EQ(svc().gmailAccountEmail(), "old@example.com");
        EXPECT_EQ(svc().gmailAccessToken(), "new");
    }
}

TEST_F(Settings_GoogleOAuth, RefreshReplacesOnlyTheAccessToken) {
    useClient("cid", "s3cret");
    // Without a refresh token there is nothing to send, so the call ends before it reaches the
    // server.
    const Json none = await(svc().refreshGmailAccessToken());
    EXPECT_EQ(text(none, "error"), "No Gmail refresh token available.");
    EXPECT_EQ(google.requestCount(), 0);

    await(svc().saveGmailOAuthTokens("old-access", {.refreshToken = "keep-me", .accountEmail = "ann@example.com"}));
    // The answer offers a new refresh token as well; the checks below show that it is ignored and
    // keep-me stays in memory and in the keyring.
    answerToken(
        FakeResponse::json(Json::parse(R"({"access_token":"fresh","refresh_token":"rotated","expires_in":120})")));
    const Json result = await(svc().refreshGmailAccessToken());
    ASSERT_EQ(result["success"], true) << result.dump();
    EXPECT_EQ(result.size(), 3u);
    EXPECT_EQ(result["access_token"], "fresh");
    EXPECT_EQ(svc().gmailAccessToken(), "fresh");
    EXPECT_EQ(svc().gmailRefreshToken(), "keep-me");
    EXPECT_EQ(svc().gmailAccountEmail(), "ann@example.com");
    EXPECT_EQ(secureValue("ds_gmail_refresh_token"), "keep-me");
    // 120 seconds ahead is outside the margin that ExpiryRule measures, so the new token counts as
    // fresh.
    EXPECT_TRUE(svc().isGmailAccessTokenExpired() == false);
    const auto form = formFields(tokenRequests().back());
    EXPECT_EQ(form.value("grant_type"), "refresh_token");
    EXPECT_EQ(form.value("refresh_token"), "keep-me");
    EXPECT_EQ(form.value("client_id"), "cid");
    EXPECT_EQ(form.value("client_secret"), "s3cret");
    EXPECT_FALSE(form.contains("code"));
    EXPECT_FALSE(form.contains("redirect_uri"));
    EXPECT_EQ(google.requestCount(), 1); // no user information on a refresh

    // A secret is set, but a 400 that names no client error does not cause a second try, so one
    // queued answer is enough.
    answerToken(FakeResponse::text("", 400));
    EXPECT_EQ(text(await(svc().refreshGmailAccessToken()), "error"), "Google token refresh failed (400).");
    EXPECT_EQ(svc().gmailAccessToken(), "fresh");
}

TEST_F(Settings_GoogleOAuth, StalledGoogleHitsTheTimeOut) {
    EXPECT_EQ(DataSourcesSettingsService::kGoogleRequestTimeout, std::chrono::seconds(30));
    useClient("cid");
    // The refresh below needs a stored refresh token, or it would be refused without a request and
    // never meet the limit.
    await(svc().saveGmailOAuthTokens("a", {.refreshToken = "r"}));
    svc().setGoogleRequestTimeout(std::chrono::milliseconds(300));
    // A route stays in force for its path, unlike a queued answer, so the exchange and the refresh
    // both stall on it.
    google.route("POST", "/token", [](const RecordedRequest&) {
        FakeResponse r;
        r.noResponse = true;
        return r;
    });
    QElapsedTimer clock;
    clock.start();
    const Json exchange = await(svc().exchangeGmailAuthorizationCode("4/0Code"));
    EXPECT_TRUE(text(exchange, "error").startsWith("Google token exchange failed: TimeoutException"))
        << text(exchange, "error").toStdString();
    const Json refresh = await(svc().refreshGmailAccessToken());
    EXPECT_TRUE(text(refresh, "error").startsWith("Google token refresh failed: TimeoutException"))
        << text(refresh, "error").toStdString();
    // Far below the two default limits (a minute), with room for a loaded machine.
    EXPECT_LT(clock.elapsed(), 20000);
    EXPECT_EQ(svc().gmailAccessToken(), "a");
}

TEST_F(Settings_GoogleOAuth, StalledUserInformationEndsItsWaitOnly) {
    useClient("cid");
    // The limit also covers the token request that must succeed first, so it
    // leaves room for a loaded machine.
    svc().setGoogleRequestTimeout(std::chrono::seconds(2));
    answerToken(FakeResponse::json(Json::parse(R"({"access_token":"a"})")));
    // Only this endpoint stays silent. The token has been received by then, so the time-out costs
    // the address and not the exchange.
    google.route("GET", "/oauth2/v2/userinfo", [](const RecordedRequest&) {
        FakeResponse r;
        r.noResponse = true;
        return r;
    });
    const Json result = await(svc().exchangeGmailAuthorizationCode("4/0Code"));
    EXPECT_EQ(result["success"], true);
    EXPECT_TRUE(result["email"].is_null());
}

TEST_F(Settings_GoogleOAuth, ExpiryRule) {
    // Expiry is judged early: a token with 30 seconds left already counts as expired and one with
    // 90 does not, so the margin lies between the two. A token without a known expiry counts as
    // expired.
    const std::vector<std::pair<std::optional<int>, bool>> cases = {
        {std::nullopt, true}, {30, true}, {-10, true}, {90, false}, {3600, false}};
    for (const auto& [ahead, expired] : cases) {
        std::optional<DateTime> at;
        // The clock is read anew for each case, so the time spent on earlier saves does not
        // shorten the distance.
        if (ahead) at = DateTime::now().addSecs(*ahead);
        await(svc().saveGmailOAuthTokens("a", {.expiresAt = at}));
        EXPECT_EQ(svc().isGmailAccessTokenExpired(), expired) << (ahead ? *ahead : -1);
    }
}

TEST_F(Settings_GoogleOAuth, InstalledClientAndTheUsersOwn) {
    useClient("user-id", "");
    {
        // Both variables are restored when the block ends, which the checks after it depend on.
        test_support::ScopedEnv id(OAuthDefaults::kClientIdEnv, QString(" inst-id "));
        test_support::ScopedEnv secret(OAuthDefaults::kClientSecretEnv, QString(" inst-secret "));
        EXPECT_TRUE(OAuthDefaults::hasGmailClientId());
        EXPECT_EQ(svc().gmailClientId(), "inst-id"); // the installation's id first
        EXPECT_EQ(svc().storedGmailClientId(), "user-id");
        // The getter hands the installation's secret out with its spaces; trimming happens where
        // the secret is made ready for a token request, as the next check shows.
        EXPECT_EQ(svc().gmailClientSecret(), " inst-secret "); // no user secret: the installation's
        EXPECT_EQ(svc()._clientSecretForTokenRequest(), "inst-secret");
        useClient("user-id", "user-secret");
        EXPECT_EQ(svc().gmailClientSecret(), "user-secret"); // the user's secret first

        answerToken(FakeResponse::json(Json::parse(R"({"access_token":"a"})")));
        answerUserInfo(FakeResponse::json(Json::object()));
        ASSERT_EQ(await(svc().exchangeGmailAuthorizationCode("4/0Code"))["success"], true);
        // Id and secret follow opposite orders of precedence, so one request can mix the two
        // sources: inst-id from the environment goes out together with user-secret from the
        // settings.
        const auto form = formFields(tokenRequests().back());
        EXPECT_EQ(form.value("client_id"), "inst-id");
        EXPECT_EQ(form.value("client_secret"), "user-secret");
    }
    EXPECT_FALSE(OAuthDefaults::hasGmailClientSecret());
    EXPECT_EQ(svc().gmailClientId(), "user-id");
    useClient("", "");
    // No value, rather than an empty one, tells the token request to leave the client_secret field
    // out of the form.
    EXPECT_EQ(svc()._clientSecretForTokenRequest(), std::nullopt);
}

TEST_F(Settings_GoogleOAuth, InstalledClientFromThePreferencesWithTheSecretEncrypted) {
    EXPECT_FALSE(OAuthDefaults::hasGmailClientId()); // nothing is built in
    EXPECT_EQ(QStringLiteral("https://oauth2.googleapis.com/token"), OAuthDefaults::kDefaultTokenEndpoint);
    await(OAuthDefaults::setGmailClient(" pref-id ", " pref-secret "));
    EXPECT_EQ(OAuthDefaults::gmailClientId(), "pref-id");
    EXPECT_EQ(OAuthDefaults::gmailClientSecret(), "pref-secret");
    // The value is read from the store directly, because gmailClientSecret() hands back the
    // decrypted text.
    const auto stored = PreferencesStore::instance()->getString(OAuthDefaults::kClientSecretKey);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->startsWith("enc_v1:"));
    // The bytes of the file are searched too, which would show a plain copy kept under another key
    // beside the encrypted one.
    QFile file(PreferencesStore::defaultFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("pref-secret"));
    {
        test_support::ScopedEnv id(OAuthDefaults::kClientIdEnv, QString("env-id"));
        EXPECT_EQ(OAuthDefaults::gmailClientId(), "env-id"); // the environment first
    }
    await(OAuthDefaults::setGmailClient("", ""));
    EXPECT_FALSE(OAuthDefaults::hasGmailClientId());
    EXPECT_FALSE(OAuthDefaults::hasGmailClientSecret());
}

TEST_F(Settings_GoogleOAuth, StoringAndForgettingTokens) {
    useClient("cid", "csecret");
    await(svc().saveGmailOAuthTokens(
        " a1 ",
        {.refreshToken = " r1 ", .expiresAt = DateTime::now().addSecs(600), .accountEmail = " ann@example.com "}));
    EXPECT_EQ(svc().gmailAccessToken(), "a1");
    EXPECT_EQ(svc().gmailRefreshToken(), "r1");
    EXPECT_EQ(svc().gmailAccountEmail(), "ann@example.com");
    // Blank or absent refresh token and address keep what is there; an absent expiry unsets it.
    await(svc().saveGmailOAuthTokens("a2", {.refreshToken = "  ", .accountEmail = ""}));
    EXPECT_EQ(svc().gmailRefreshToken(), "r1");
    EXPECT_EQ(svc().gmailAccountEmail(), "ann@example.com");
    EXPECT_FALSE(svc().gmailTokenExpiry());
    // An unset expiry is kept as an entry with blank text; forgetting the tokens, at the end of
    // the test, removes the entry altogether.
    EXPECT_EQ(secureValue("ds_gmail_token_expiry"), "");

    // A keyring outage keeps them in memory only.
    SecureStorage::setInstance(SecureStorage::forBusAddress("unix:path=" + home.file("no-bus")));
    int announced = 0;
    svc().addListener([&] { ++announced; });
    test_support::LogCapture logs;
    await(svc().saveGmailOAuthTokens("a3"));
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(svc().gmailAccessToken(), "a3");
    // The flag stays false: a failed token save is logged but does not set it.
    EXPECT_FALSE(svc().keyringUnavailable());
    EXPECT_TRUE(logs.contains("[DataSources] Keyring unavailable, Gmail tokens in memory only: Libsecret"));
    EXPECT_FALSE(logs.contains("a3"));
    // Saving gets over the outage, while forgetting reports it, since entries may then remain in
    // the keyring. The memory is emptied even so.
    EXPECT_THROW(await(svc().clearGmailOAuthTokens()), norbrel::SecureStorageError);
    EXPECT_FALSE(svc().hasGmailOAuthTokens()); // cleared in memory all the same

    SecureStorage::setInstance(keyring);
    // A new set is stored in the working keyring, so that the removal has real entries to work on.
    await(svc().saveGmailOAuthTokens("a4", {.refreshToken = "r4", .accountEmail = "bob@example.com"}));
    await(svc().clearGmailOAuthTokens());
    EXPECT_FALSE(svc().hasGmailOAuthTokens());
    EXPECT_TRUE(svc().gmailAccountEmail().isEmpty());
    for (const char* key :
         {"ds_gmail_access_token", "ds_gmail_refresh_token", "ds_gmail_token_expiry", "ds_gmail_account_email"})
        EXPECT_FALSE(secureValue(key)) << key;
    EXPECT_EQ(secureValue("ds_gmail_client_id"), "cid"); // the client stays
    EXPECT_EQ(svc().gmailClientSecret(), "csecret");
    // The copy of the address in the preferences goes together with the tokens.
    EXPECT_FALSE(PreferencesStore::instance()->containsKey("_ds_shadow_gmailAccountEmail"));
}

} // namespace
