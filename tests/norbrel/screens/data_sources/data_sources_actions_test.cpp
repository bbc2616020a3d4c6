// The data-source page's actions against real peers: the Google sign-in
// (consent request, pasted callback, code exchange with PKCE) against a
// loopback Google, the test e-mail against a real SMTP server, and the SSH
// test against a real sshd with the application's host-key rule.
#include "norbrel/screens/data_sources/data_sources_view_model.h"

#include "norbrel/config/oauth_defaults.h"
#include "norbrel/l10n/l.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/services/delivery/smtp_client.h"
#include "norbrel/widgets/snack_bar.h"
#include "tests/norbrel/screens/data_sources/data_sources_fixtures.h"
#include "tests/support/fake_google_apis.h"
#include "tests/support/fake_task_server.h"
#include "tests/support/smtp_peer.h"
#include "tests/support/sshd_fixture.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QUrlQuery>

using mcp_core::Json;
using norbrel::DataSourcesViewModel;
using norbrel::Notice;
using norbrel::NoticeTone;
using norbrel::OAuthDefaults;
using test_support::await;
using test_support::FakeGoogleApis;
using test_support::FakeResponse;

namespace {

// A coroutine of its own, so nothing it uses lives in a temporary closure.
QCoro::Task<void> exchangeInto(DataSourcesViewModel* vm, mcp_core::CancelToken cancel, std::optional<Notice>* out) {
    // Holds the task in a named local until it has finished. The caller owns vm and out and must
    // keep both alive for that long; out stays empty while the exchange is running, which is how a
    // test can tell a pending exchange from one that ended with an empty notice.
    auto exchanging = vm->exchangeAuthorizationCode(cancel);
    *out = co_await exchanging;
}

// Drives the sign-in end to end: consent() captures the address the model opens and teaches the
// loopback Google the matching grant, then a test puts some pasted text into the state and awaits
// the exchange. The token and user-info calls go to the loopback server, while the consent address
// keeps its real host because it is captured and not visited.
class Ui_DataSourcesStateGoogle : public data_sources_test::DataSourcesFixture {
protected:
    void SetUp() override {
        DataSourcesFixture::SetUp();
        await(norbrel::PreferencesStore::instance()->setString(OAuthDefaults::kTokenEndpointKey, google.tokenUrl()));
        await(norbrel::PreferencesStore::instance()->setString(OAuthDefaults::kUserInfoEndpointKey,
                                                               google.userInfoUrl()));
        // open() replaces the model, so state edits have to come after it; anything typed into an
        // earlier model is lost with that model.
        open();
        model->state().oauthClientId = "cid.apps.googleusercontent.com";
        model->state().gmailSwitch = true;
    }

    // Opens the consent page (kept, not shown) and registers its code with Google.
    QUrl consent(const QString& code) {
        // Filled by the launcher callback below, which stands in for the browser and reports
        // success. The await ends after the callback has run, so the address is complete when the
        // query is read.
        QUrl opened;
        const Notice n = await(model->openGoogleAuthorization([&opened](QUrl url) -> QCoro::Task<bool> {
            opened = url;
            co_return true;
        }));
        EXPECT_EQ(n.text, norbrel::L::of().googleConsentOpened());
        const QUrlQuery q(opened);
        // Tokens are derived from the code, so 4/0Code1 yields ya29.access-4/0Code1 and a test can
        // tell which exchange a stored token came from. The challenge is copied from the address
        // just opened, which ties the grant to this attempt's verifier.
        FakeGoogleApis::AuthorizationCode grant;
        grant.code = code;
        grant.accessToken = "ya29.access-" + code;
        grant.refreshToken = "1//refresh-" + code;
        grant.email = "ann@example.com";
        grant.codeChallenge = q.queryItemValue("code_challenge");
        google.addAuthorizationCode(grant);
        return opened;
    }
    QString state(const QUrl& consentUrl) const { return QUrlQuery(consentUrl).queryItemValue("state"); }

    // A member, so it is constructed before SetUp asks it for its addresses, and each test starts
    // with an empty list of token requests.
    FakeGoogleApis google;
};

TEST_F(Ui_DataSourcesStateGoogle, ConsentRequestCarriesStateAndChallenge) {
    const QUrl url = consent("4/0Code");
    const QUrlQuery q(url);
    EXPECT_EQ(url.host(), "accounts.google.com");
    EXPECT_EQ(url.path(), "/o/oauth2/v2/auth");
    // The keys are collected in query order and compared as a list, so a missing, additional,
    // repeated or moved parameter fails the test.
    QStringList keys;
    for (const auto& [k, v] : q.queryItems()) keys << k;
    EXPECT_EQ(keys, (QStringList{"client_id", "redirect_uri", "response_type", "scope", "access_type", "prompt",
                                 "state", "code_challenge", "code_challenge_method"}));
    // Full decoding is asked for because the default form may leave reserved characters of the
    // address percent-encoded, and the comparison is with the plain text.
    EXPECT_EQ(q.queryItemValue("redirect_uri", QUrl::FullyDecoded), OAuthDefaults::redirectUri());
    EXPECT_EQ(q.queryItemValue("code_challenge_method"), "S256");
    // The verifier stays in the model's pending consent and the address carries its SHA-256
    // challenge. Recomputing the challenge here shows that the two belong together.
    EXPECT_EQ(q.queryItemValue("code_challenge"), FakeGoogleApis::s256Challenge(model->pendingConsent()->codeVerifier));
    // PKCE sets 43 characters as the shortest verifier, which is what 32 bytes give in unpadded
    // base64url.
    EXPECT_GE(model->pendingConsent()->codeVerifier.size(), 43);
    // A second attempt is a new attempt.
    const QString first = state(url);
    // The state must differ between attempts, otherwise an answer to the first consent page could
    // be pasted into the second attempt and pass the state check.
    EXPECT_NE(state(consent("4/0Other")), first);
}

TEST_F(Ui_DataSourcesStateGoogle, EveryPastedFormGivesTheSameVerifiedExchange) {
    struct Case {
        const char* name;
        std::function<QString(const QString& code, const QString& state)> paste;
    };
    // Just the full address carries a state. The two shorter forms have none and must still
    // succeed, so a missing state is accepted while a differing one is refused, as
    // AForeignStateIsRefusedBeforeAnythingIsSent shows. The bare code also has blanks around it,
    // which must not reach Google.
    const std::vector<Case> cases = {
        {"full address",
         [](const QString& c, const QString& s) {
             return "http://localhost/?state=" + s + "&code=" + c + "&scope=https://www.googleapis.com/auth/gmail.send";
         }},
        {"query text", [](const QString& c, const QString&) { return "code=" + c + "&scope=email"; }},
        {"bare code", [](const QString& c, const QString&) { return "  " + c + "  "; }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each pass gets its own code, 4/0Code1 to 4/0Code3. With one code for all, the tokens
        // stored by the first pass would satisfy the checks of the later ones.
        const QString code = "4/0Code" + QString::number(++n);
        const QUrl url = consent(code);
        // Copied before the exchange, so the check of the sent form does not depend on what the
        // pending consent holds afterwards.
        const QString verifier = model->pendingConsent()->codeVerifier;
        model->state().authorizationCode = c.paste(code, state(url));
        const Notice n2 = await(model->exchangeAuthorizationCode());
        EXPECT_EQ(n2.tone, NoticeTone::success) << n2.text.toStdString();
        // Success empties the field; a refused state leaves the text in place.
        EXPECT_TRUE(model->state().authorizationCode.isEmpty());
        EXPECT_EQ(service().gmailAccessToken(), "ya29.access-" + code);
        EXPECT_EQ(service().gmailAccountEmail(), "ann@example.com");
        // The fake keeps the requests of earlier passes, so the last one belongs to this pass. The
        // form is read fully decoded because the slash in the code may travel as %2F.
        const QUrlQuery form(QString::fromUtf8(google.tokenRequests().back().body));
        EXPECT_EQ(form.queryItemValue("code", QUrl::FullyDecoded), code);
        EXPECT_EQ(form.queryItemValue("code_verifier", QUrl::FullyDecoded), verifier);
    }
}

// In server mode the client on the page is the server's: the exchange asks
// Google with it and writes none of it into this computer's settings.
TEST_F(Ui_DataSourcesStateGoogle, InServerModeTheExchangeUsesTheServersClientWithoutStoringIt) {
    test_support::FakeTaskServer server;
    // The settings have to be on the server before open(), which loads the page's state while the
    // model is initialised.
    server.setSettings("data_sources", {{"email",
                                         {{"provider", "gmail"},
                                          {"enabled", true},
                                          {"gmail_client_id", "server.apps.googleusercontent.com"},
                                          {"gmail_client_secret", "server-secret"}}}});
    open(norbrel_api::ServerApiClient(server.baseUrl()));
    // Stops here if the page did not take over the server's client, since the later checks would
    // then say nothing about server mode.
    ASSERT_EQ(model->state().oauthClientId, "server.apps.googleusercontent.com");
    const QUrl url = consent("4/0Server");
    model->state().authorizationCode = "http://localhost/?state=" + state(url) + "&code=4/0Server";
    const Notice n = await(model->exchangeAuthorizationCode());
    EXPECT_EQ(n.tone, NoticeTone::success) << n.text.toStdString();
    ASSERT_FALSE(google.tokenRequests().empty());
    const QUrlQuery form(QString::fromUtf8(google.tokenRequests().front().body));
    EXPECT_EQ(form.queryItemValue("client_id", QUrl::FullyDecoded), "server.apps.googleusercontent.com");
    EXPECT_EQ(form.queryItemValue("client_secret", QUrl::FullyDecoded), "server-secret");
    // The service singleton holds this computer's settings, so it is the place where a client
    // copied from the page would show up.
    EXPECT_NE(service().gmailClientId(), "server.apps.googleusercontent.com") << "the server's client stays there";
    EXPECT_NE(service().gmailClientSecret(), "server-secret");
    // Goes through every keyring entry and looks for the secret as a substring, so it is also
    // found under an unexpected key or inside a larger stored value.
    for (const auto& [key, value] : await(keyring->readAll()).asKeyValueRange())
        EXPECT_FALSE(value.contains("server-secret")) << key.toStdString();
}

TEST_F(Ui_DataSourcesStateGoogle, AForeignStateIsRefusedBeforeAnythingIsSent) {
    // Registers a valid grant for the very code pasted below. The exchange would therefore succeed
    // if the state were ignored, and the refusal can be put down to the state alone.
    consent("4/0Mine");
    model->state().authorizationCode = "http://localhost/?state=someone-else&code=4/0Mine&scope=email";
    const Notice n = await(model->exchangeAuthorizationCode());
    // The mismatch is reported at the input field, so the notice stays empty and no snack bar text
    // is produced.
    EXPECT_TRUE(n.isEmpty());
    EXPECT_EQ(model->state().authorizationCodeError, norbrel::L::of().authorizationStateMismatch());
    EXPECT_TRUE(google.tokenRequests().empty());
    EXPECT_FALSE(service().hasGmailOAuthTokens());
    EXPECT_FALSE(model->state().authorizationCode.isEmpty()) << "the pasted text stays for correction";
}

TEST_F(Ui_DataSourcesStateGoogle, RefusedConsentShowsGooglesDescription) {
    const QUrl url = consent("4/0Never");
    // The state matches this attempt, so the answer is accepted as its own and its error is read.
    // In a query a plus sign means a blank: The+user+said+no has to appear as "The user said no".
    model->state().authorizationCode =
        "http://localhost/?state=" + state(url) + "&error=access_denied&error_description=The+user+said+no";
    const Notice n = await(model->exchangeAuthorizationCode());
    EXPECT_EQ(n.tone, NoticeTone::error);
    EXPECT_EQ(n.seconds, 10);
    EXPECT_EQ(n.text, norbrel::L::of().googleOAuthExchangeFailed() + "The user said no");
    EXPECT_FALSE(service().hasGmailOAuthTokens());
}

// Google refuses the client: the hint reaches the snack bar in the interface
// language with the redirect address in it.
TEST_F(Ui_DataSourcesStateGoogle, ARefusedClientIsShownInTheInterfaceLanguage) {
    setLanguage("de");
    consent("4/0Refused");
    // Twice: a refusal of the request with the client secret is asked again without it.
    for (int i = 0; i < 2; ++i)
        google.server().enqueue("POST", "/token", FakeResponse::json(Json{{"error", "unauthorized"}}, 401));
    // A bare code skips the state check, so the exchange goes straight to the two queued 401
    // answers.
    model->state().authorizationCode = "4/0Refused";
    const Notice n = await(model->exchangeAuthorizationCode());
    EXPECT_EQ(n.tone, NoticeTone::error);
    const QString uri = OAuthDefaults::redirectUri();
    // The notice is mixed: the prefix already comes from the interface language, the detail is
    // still the service's English. The snack bar below is given this same text and has to show all
    // of it in German. The redirect address is carried over, and as the word for "exactly" moves
    // in front of it, swapping the words before the address would not be enough.
    EXPECT_EQ(n.text, norbrel::L::of().googleOAuthExchangeFailed() +
                          "Unauthorized. Check Google OAuth client type (Desktop App), ensure Gmail API is enabled, "
                          "and use redirect URI " +
                          uri + " exactly.");
    QWidget& w = window();
    norbrel::SnackBar::show(&w, n.text, norbrel::SnackKind::error);
    EXPECT_EQ(norbrel::SnackBar::of(&w).currentText(),
              QString::fromUtf8("Google OAuth-Austausch fehlgeschlagen: Nicht autorisiert. Prüfen Sie den Typ des "
                                "Google-OAuth-Clients (Desktop-App), stellen Sie sicher, dass die Gmail API aktiviert "
                                "ist, und verwenden Sie genau die Weiterleitungs-URI ") +
                  uri + ".");
    EXPECT_FALSE(service().hasGmailOAuthTokens());
}

TEST_F(Ui_DataSourcesStateGoogle, ACancelledExchangeKeepsTheStoredTokens) {
    // Tokens from an earlier sign-in. They differ from the ones in the held answer, so the checks
    // at the end show which pair is stored.
    await(service().saveGmailOAuthTokens("ya29.old", {.refreshToken = QString("1//old")}));
    const QUrl url = consent("4/0Slow");
    FakeResponse held = FakeResponse::json(Json{{"access_token", "ya29.new"}, {"expires_in", 3599}});
    // The answer is held for 5 s while the wait below gives up after 3 s, so a result in time can
    // come from the cancel and not from the answer.
    held.delayMs = 5000;
    google.server().enqueue("POST", "/token", held);
    model->state().authorizationCode = "4/0Slow";
    mcp_core::CancelToken cancel;
    std::optional<Notice> result;
    // A QCoro task starts running when it is called, so the request gets under way without an
    // await here. The waits below keep the event loop turning; cancel and result are declared
    // first and outlive the call.
    auto exchanging = exchangeInto(model.get(), cancel, &result);
    // The cancel has to hit a request that is already out. Cancelled earlier, the exchange might
    // end without having sent anything.
    ASSERT_TRUE(google.server().waitForRequests(1));
    cancel.cancel();
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 3000)) << "the cancel ends the request itself";
    // The user asked for the stop, so it gives an empty notice and no error.
    EXPECT_TRUE(result->isEmpty());
    EXPECT_EQ(service().gmailAccessToken(), "ya29.old");
    EXPECT_EQ(service().gmailRefreshToken(), "1//old");
    // The result alone could come from dropping the wait; the closed connection shows that the
    // request itself was ended.
    EXPECT_TRUE(google.server().waitForClosedConnections(1));
}

// ---- test e-mail --------------------------------------------------------------------------------

class Ui_DataSourcesStateMail : public data_sources_test::DataSourcesFixture {
protected:
    // One SMTP server serves the whole suite. Its list of messages grows from test to test, so
    // tests compare with a count taken beforehand and not with a fixed number.
    static void SetUpTestSuite() {
        peer = new test_support::SmtpPeer();
        ASSERT_TRUE(peer->start()) << peer->error().toStdString();
    }
    static void TearDownTestSuite() {
        delete peer;
        peer = nullptr;
    }
    void SetUp() override {
        DataSourcesFixture::SetUp();
        // The peer's certificate is signed by a CA the system does not know; without this the
        // STARTTLS connection would fail its certificate check.
        norbrel::SmtpClient::setExtraCasForTesting(peer->extraCas());
        auto& s = open().state();
        s.emailSendSwitch = true;
        s.imapHost = "127.0.0.1";
        s.imapUsername = peer->user();
        s.imapPassword = peer->password();
        s.smtpHost = "127.0.0.1";
        s.smtpPort = QString::number(peer->startTlsPort());
        s.testVia = "imap";
        s.testRecipient = " to@peer.test ";
    }
    static test_support::SmtpPeer* peer;
};
test_support::SmtpPeer* Ui_DataSourcesStateMail::peer = nullptr;

TEST_F(Ui_DataSourcesStateMail, TheTestMailReachesTheServerWithTheDefaultSubject) {
    const auto before = peer->messages().size();
    // A subject of blanks counts as none, so the default subject has to be used.
    model->state().testSubject = "  ";
    const Notice n = await(model->sendTestEmail());
    EXPECT_EQ(n.tone, NoticeTone::success) << n.text.toStdString();
    EXPECT_EQ(n.text, norbrel::L::of().testEmailSent());
    const auto messages = peer->messages();
    ASSERT_EQ(messages.size(), before + 1);
    EXPECT_EQ(messages.back()["rcpt_tos"], Json::array({"to@peer.test"}));
    // Stays false when there is no Subject header at all, so a missing header fails as well as a
    // wrong one. Each header is a name and value pair.
    bool subject = false;
    for (const auto& h : messages.back()["headers"])
        if (h[0] == "Subject") subject = h[1] == "Test Email from Wistrel";
    EXPECT_TRUE(subject) << messages.back().dump();
    EXPECT_EQ(service().smtpPort(), peer->startTlsPort()) << "the section is stored first";
}

// In server mode the test mail goes through the account the page shows (the
// server's) and stores none of it here.
TEST_F(Ui_DataSourcesStateMail, InServerModeTheTestMailUsesThePagesAccountWithoutStoringIt) {
    test_support::FakeTaskServer server;
    // Replaces the model filled in SetUp, so the account has to be typed in again. The earlier
    // values were never saved, which is why the service is expected to be empty at the end.
    open(norbrel_api::ServerApiClient(server.baseUrl()));
    auto& s = model->state();
    s.emailSendSwitch = true;
    s.imapHost = "127.0.0.1";
    s.imapUsername = peer->user();
    s.imapPassword = peer->password();
    s.smtpHost = "127.0.0.1";
    s.smtpPort = QString::number(peer->startTlsPort());
    s.testVia = "imap";
    s.testRecipient = "to@peer.test";
    const auto before = peer->messages().size();
    const Notice n = await(model->sendTestEmail());
    EXPECT_EQ(n.tone, NoticeTone::success) << n.text.toStdString();
    EXPECT_EQ(peer->messages().size(), before + 1);
    EXPECT_TRUE(service().imapHost().isEmpty()) << service().imapHost().toStdString();
    EXPECT_TRUE(service().imapPassword().isEmpty());
}

TEST_F(Ui_DataSourcesStateMail, AClosedPortGivesTheRedFailure) {
    // Listening without a port number lets the system choose a free port; after close() nothing
    // listens there and a connection is refused.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 closed = probe.serverPort();
    probe.close();
    model->state().smtpPort = QString::number(closed);
    const Notice n = await(model->sendTestEmail());
    EXPECT_EQ(n.tone, NoticeTone::error);
    EXPECT_TRUE(n.text.startsWith(norbrel::L::of().testEmailFailed())) << n.text.toStdString();
    // The closed port is still set, yet the answer is about the recipient: the blank field is
    // noticed before any connection is tried.
    model->state().testRecipient = " ";
    EXPECT_EQ(await(model->sendTestEmail()).text, norbrel::L::of().testRecipientRequired());
}

// The server's refusal reaches the snack bar in the interface language, its
// own reply line kept; the notice keeps the service's English for callers.
TEST_F(Ui_DataSourcesStateMail, ARefusedLoginIsShownInTheInterfaceLanguage) {
    setLanguage("de");
    model->state().imapPassword = "not-the-password";
    const Notice n = await(model->sendTestEmail());
    EXPECT_EQ(n.tone, NoticeTone::error);
    // 535 is SMTP's reply to failed credentials. The comparison stops there because the words
    // after it belong to the server.
    EXPECT_TRUE(n.text.startsWith(norbrel::L::of().testEmailFailed() + "SMTP send failed: Authentication failed (535"))
        << n.text.toStdString();
    QWidget& w = window();
    norbrel::SnackBar::show(&w, n.text, norbrel::SnackKind::error);
    const QString shown = norbrel::SnackBar::of(&w).currentText();
    EXPECT_TRUE(
        shown.startsWith("Test-E-Mail fehlgeschlagen: SMTP-Versand fehlgeschlagen: Anmeldung fehlgeschlagen (535"))
        << shown.toStdString();
    // Takes the English notice from "(535" to its end and expects exactly this tail in the German
    // text: what stands before it is translated, the server's reply is not.
    EXPECT_TRUE(shown.endsWith(n.text.mid(n.text.indexOf("(535")))) << "the server's words stay";
}

// ---- SSH ----------------------------------------------------------------------------------------

class Ui_DataSourcesStateSsh : public data_sources_test::DataSourcesFixture {
protected:
    void SetUp() override {
        DataSourcesFixture::SetUp();
        // The server has to be running before the page is filled in, because its port is read
        // right afterwards.
        ASSERT_TRUE(sshd.start()) << sshd.error().toStdString();
        auto& s = open().state();
        s.sshHost = sshd.host();
        s.sshPort = QString::number(sshd.port());
        s.sshUsername = sshd.user();
    }
    test_support::SshdFixture sshd;
};

// The steps build on one another: the first login succeeds and records the host key, the second
// fails on the password with that key still matching, and the third meets a different key at the
// same host and port.
TEST_F(Ui_DataSourcesStateSsh, KeyLoginWrongPasswordAndAChangedHostKey) {
    model->state().sshPrivateKey = sshd.privateKey(test_support::SshdFixture::KeyType::ed25519);
    Notice n = await(model->testSshConnection());
    EXPECT_EQ(n.text, norbrel::L::of().sshSucceeded().arg(sshd.host()).arg(sshd.port()));
    EXPECT_EQ(service().sshHost(), sshd.host()) << "the section is stored first";

    // The key has to go, otherwise it would log in and the wrong password would not be put to the
    // test.
    model->state().sshPrivateKey.clear();
    model->state().sshPassword = "not-the-password";
    n = await(model->testSshConnection());
    EXPECT_EQ(n.text, norbrel::L::of().sshFailed());
    EXPECT_EQ(n.argb, 0xFFF44336u);

    // Another server on the same port: the recorded host key no longer matches.
    const quint16 port = sshd.port();
    // Frees the port for the second server. The port number has to stay the same, as a different
    // port would be a new host with no recorded key to contradict.
    sshd.stop();
    test_support::SshdFixture impostor;
    ASSERT_TRUE(impostor.start(port)) << impostor.error().toStdString();
    // This is a key the second server accepts, so the login itself would work and the failure
    // comes from the host key, which the detail text confirms.
    model->state().sshPrivateKey = impostor.privateKey(test_support::SshdFixture::KeyType::ed25519);
    n = await(model->testSshConnection());
    EXPECT_EQ(n.text, norbrel::L::of().sshFailed());
    EXPECT_TRUE(model->state().sshTestDetail.contains("changed")) << model->state().sshTestDetail.toStdString();
}

TEST_F(Ui_DataSourcesStateSsh, MissingFieldsAndAPortThatIsNoNumber) {
    model->state().sshPort = "abc";
    model->state().sshPassword = "x";
    // The notice is ignored, since this step is about the stored port: "abc" cannot be read as a
    // number and falls back to SSH's 22.
    await(model->testSshConnection());
    EXPECT_EQ(service().sshPort(), 22);
    // Blanks count as an empty host. That is a missing entry and not a failed connection, hence
    // the warning tone.
    model->state().sshHost = "  ";
    const Notice n = await(model->testSshConnection());
    EXPECT_EQ(n.text, norbrel::L::of().sshEnterHostFirst());
    EXPECT_EQ(n.tone, NoticeTone::warning);
}

} // namespace
