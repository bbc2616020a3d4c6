#pragma once
// The installation-wide Google OAuth client and the Google endpoints.
//
// No client id or secret is compiled into the program. A deployment may give
// every user of a machine one default client; otherwise each user enters the
// client of their own Google Cloud project on the data-source screen, which
// keeps it in the keyring (DataSourcesSettingsService). The default client
// comes, first found wins, from
//   - the environment: NORBREL_GOOGLE_CLIENT_ID, NORBREL_GOOGLE_CLIENT_SECRET;
//   - the preferences store: "oauth_google_client_id" and
//     "oauth_google_client_secret", the secret in the credential cipher's
//     encrypted form (setGmailClient writes it so; a plain value still reads).
// Both are empty by default.
//
// The two endpoints follow the same lookup (NORBREL_GOOGLE_TOKEN_URL,
// NORBREL_GOOGLE_USERINFO_URL, "oauth_google_token_endpoint",
// "oauth_google_userinfo_endpoint") and default to Google's own; tests point
// them at a loopback fake.

#include <QCoroTask>
#include <QString>

namespace norbrel {

class OAuthDefaults {
public:
    static constexpr const char* kClientIdEnv = "NORBREL_GOOGLE_CLIENT_ID";
    static constexpr const char* kClientSecretEnv = "NORBREL_GOOGLE_CLIENT_SECRET";
    static constexpr const char* kTokenEndpointEnv = "NORBREL_GOOGLE_TOKEN_URL";
    static constexpr const char* kUserInfoEndpointEnv = "NORBREL_GOOGLE_USERINFO_URL";

    static constexpr const char* kClientIdKey = "oauth_google_client_id";
    static constexpr const char* kClientSecretKey = "oauth_google_client_secret";
    static constexpr const char* kTokenEndpointKey = "oauth_google_token_endpoint";
    static constexpr const char* kUserInfoEndpointKey = "oauth_google_userinfo_endpoint";

    static constexpr const char* kDefaultTokenEndpoint = "https://oauth2.googleapis.com/token";
    static constexpr const char* kDefaultUserInfoEndpoint = "https://www.googleapis.com/oauth2/v2/userinfo";
    // The loopback root over plain HTTP, no port; the consent request must carry the same text.
    static constexpr const char* kRedirectUri = "http://localhost/";

    // The default client as found (not trimmed); empty when none is supplied.
    static QString gmailClientId();
    static QString gmailClientSecret();
    // Whether the value is non-empty after trimming.
    static bool hasGmailClientId();
    static bool hasGmailClientSecret();

    static QString tokenEndpoint();
    static QString userInfoEndpoint();
    static QString redirectUri() { return QString::fromLatin1(kRedirectUri); }

    // Stores a default client in the preferences store, the secret encrypted
    // with the credential cipher (initialised first when it has no key yet).
    // Empty values remove the entries. Fails with the preferences store's error.
    static QCoro::Task<void> setGmailClient(QString clientId, QString clientSecret);
};

} // namespace norbrel
