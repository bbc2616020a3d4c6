#include "norbrel/config/oauth_defaults.h"

#include "mcp_core/utils/lenient_read.h"
#include "norbrel/config/credential_cipher.h"
#include "norbrel/platform/preferences_store.h"

#include <QtGlobal>

#include <exception>

namespace norbrel {

namespace {

// The environment first, then the preferences store; a damaged preference
// reads as absent, so a broken file never blocks sign-in through the environment.
QString lookup(const char* env, const char* key) {
    if (qEnvironmentVariableIsSet(env)) return qEnvironmentVariable(env);
    try {
        return PreferencesStore::instance()->getString(QString::fromLatin1(key)).value_or(QString());
    } catch (const std::exception&) {
        return {};
    }
}

QString nonEmptyOr(const QString& value, const char* fallback) {
    const QString trimmed = mcp_core::trimWhitespace(value);
    return trimmed.isEmpty() ? QString::fromLatin1(fallback) : trimmed;
}

} // namespace

QString OAuthDefaults::gmailClientId() { return lookup(kClientIdEnv, kClientIdKey); }

QString OAuthDefaults::gmailClientSecret() {
    if (qEnvironmentVariableIsSet(kClientSecretEnv)) return qEnvironmentVariable(kClientSecretEnv);
    return CredentialCipher::instance().decrypt(lookup(kClientSecretEnv, kClientSecretKey));
}

bool OAuthDefaults::hasGmailClientId() { return !mcp_core::trimWhitespace(gmailClientId()).isEmpty(); }
bool OAuthDefaults::hasGmailClientSecret() { return !mcp_core::trimWhitespace(gmailClientSecret()).isEmpty(); }

QString OAuthDefaults::tokenEndpoint() {
    return nonEmptyOr(lookup(kTokenEndpointEnv, kTokenEndpointKey), kDefaultTokenEndpoint);
}

QString OAuthDefaults::userInfoEndpoint() {
    return nonEmptyOr(lookup(kUserInfoEndpointEnv, kUserInfoEndpointKey), kDefaultUserInfoEndpoint);
}

QCoro::Task<void> OAuthDefaults::setGmailClient(QString clientId, QString clientSecret) {
    const QString id = mcp_core::trimWhitespace(clientId);
    const QString secret = mcp_core::trimWhitespace(clientSecret);
    QString stored;
    if (!secret.isEmpty()) {
        CredentialCipher& cipher = CredentialCipher::instance();
        if (!cipher.hasKey()) co_await cipher.init();
        stored = CredentialCipher::instance().encrypt(secret);
    }
    auto prefs = PreferencesStore::instance();
    QStringList gone;
    std::vector<std::pair<QString, mcp_core::Json>> values;
    if (id.isEmpty()) gone << QString::fromLatin1(kClientIdKey);
    else values.emplace_back(QString::fromLatin1(kClientIdKey), mcp_core::json::text(id));
    if (stored.isEmpty()) gone << QString::fromLatin1(kClientSecretKey);
    else values.emplace_back(QString::fromLatin1(kClientSecretKey), mcp_core::json::text(stored));
    if (!values.empty()) co_await prefs->setValues(std::move(values));
    if (!gone.isEmpty()) co_await prefs->remove(gone);
}

} // namespace norbrel
