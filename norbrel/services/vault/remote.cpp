// The mappings between the task server's settings records (snake_case,
// grouped) and the vault's objects, and the push of a payload's
// configuration to the server.
#include "norbrel/services/vault/settings_vault_service.h"

#include "norbrel/config/service_endpoints.h"

namespace norbrel {

namespace js = mcp_core::json;
using mcp_core::Json;

namespace {

// The value under `key`, or `def` when it is missing or null; copied as it is.
Json valueOr(const Json& obj, const char* key, const Json& def) {
    // Only a missing key or a null falls back to `def`; false, 0 and an empty text are kept. The
    // type is not checked either, so a port stored as the text "22" goes on as text.
    const Json* v = js::find(obj, key);
    return v && !v->is_null() ? *v : def;
}

// A group of the server's data-source record: absent and null count as empty.
const Json& group(const Json& remote, const char* name) {
    // Static because the function returns a reference: a local object would be gone by the time
    // the caller reads from it.
    static const Json empty = Json::object();
    const Json* g = js::find(remote, name);
    if (!g || g->is_null()) return empty;
    // A group of the wrong type stops the mapping, so that a malformed record is not turned into a
    // vault full of defaults.
    if (!g->is_object())
        throw mcp_core::JsonReadError(std::string("the server's data-source group ") + name + " is not an object");
    // The reference points into `remote`, which must outlive every use of the group.
    return *g;
}

// A null pointer is accepted and gives false, so the result of js::find can be passed straight in.
// A text of blanks alone counts as non-empty.
bool isNonEmptyText(const Json* v) { return v && v->is_string() && !v->get<std::string>().empty(); }

} // namespace

// Every vault key is written, with a fallback where the server has no value, so the result has the
// same keys whatever the record lacks. The server keeps both models side by side in one flat
// record, the second with a 2 at the end of its names; the vault nests the second one, so
// `base_url2` becomes `llm2.baseUrl`.
Json SettingsVaultService::_buildVaultLlmFromRemote(const Json& remote) {
    js::requireObject(remote, "LLM settings");
    const Json empty = Json("");
    Json o = Json::object();
    o["provider"] = valueOr(remote, "provider", empty);
    o["model"] = valueOr(remote, "model", empty);
    o["apiKey"] = valueOr(remote, "api_key", empty);
    o["baseUrl"] = valueOr(remote, "base_url", empty);
    o["temperature"] = valueOr(remote, "temperature", 0.2);
    o["maxTokens"] = valueOr(remote, "max_tokens", 0);
    // readLlm falls back to the same two numbers, so a change here has to be made there as well
    // for both routes to agree.
    o["maxToolOutputSize"] = valueOr(remote, "max_tool_output_size", 2560000);
    o["tokenWarningThreshold"] = valueOr(remote, "token_warning_threshold", 1500000);
    // The nested object is added even when the server has no second model; its fields are then the
    // fallbacks, and readLlm still finds an `llm2` object to read.
    Json llm2 = Json::object();
    llm2["provider"] = valueOr(remote, "provider2", empty);
    llm2["model"] = valueOr(remote, "model2", empty);
    llm2["apiKey"] = valueOr(remote, "api_key2", empty);
    llm2["baseUrl"] = valueOr(remote, "base_url2", empty);
    llm2["temperature"] = valueOr(remote, "temperature2", 0.2);
    llm2["maxTokens"] = valueOr(remote, "max_tokens2", 0);
    o["llm2"] = std::move(llm2);
    // The list is copied whole, without renaming anything inside the entries;
    // _pushVaultConfigurationToServer sends it back in the same way.
    o["profiles"] = valueOr(remote, "profiles", Json::array());
    o["selectedProfileId"] = valueOr(remote, "selected_profile_id", empty);
    return o;
}

// Turns the server's groups into one flat object whose key prefixes keep equal names apart:
// `enabled` in the slack group becomes `slackEnabled`, in the email group `emailEnabled`. The
// fallbacks for ports, flags, page counts and file types repeat those of readDataSources and have
// to stay equal to them.
Json SettingsVaultService::_buildVaultDataSourcesFromRemote(const Json& remote) {
    js::requireObject(remote, "data-source settings");
    // All ten groups are looked up before the first value is copied, so a group that is not an
    // object ends the call with nothing built. The references point into `remote` or at the shared
    // empty object.
    const Json& email = group(remote, "email");
    const Json& web = group(remote, "web_search");
    const Json& cloud = group(remote, "cloud_storage");
    const Json& location = group(remote, "location");
    const Json& ssh = group(remote, "ssh");
    const Json& slack = group(remote, "slack");
    const Json& ha = group(remote, "home_assistant");
    const Json& whatsapp = group(remote, "whatsapp");
    const Json& website = group(remote, "website_index");
    const Json& documents = group(remote, "document_index");
    const Json empty = Json("");
    Json o = Json::object();
    o["emailProvider"] = valueOr(email, "provider", empty);
    o["emailEnabled"] = valueOr(email, "enabled", false);
    // The Gmail client and tokens stay on the server.
    o["gmailClientId"] = empty;
    o["gmailClientSecret"] = empty;
    // With an empty access token readDataSources plans no token save, so a local restore of this
    // object makes no call to saveGmailOAuthTokens, even though the account address below may be
    // filled in.
    o["gmailAccessToken"] = empty;
    o["gmailRefreshToken"] = empty;
    o["gmailAccountEmail"] = valueOr(email, "gmail_account_email", empty);
    o["imapHost"] = valueOr(email, "imap_host", empty);
    // 993 is the usual port for IMAP over TLS and goes together with the fallback of true for
    // `imapUseSsl`; changing one alone would give a pair that does not fit.
    o["imapPort"] = valueOr(email, "imap_port", 993);
    o["imapUsername"] = valueOr(email, "imap_username", empty);
    o["imapPassword"] = valueOr(email, "imap_password", empty);
    o["imapUseSsl"] = valueOr(email, "imap_use_ssl", true);
    o["smtpHost"] = valueOr(email, "smtp_host", empty);
    o["smtpPort"] = valueOr(email, "smtp_port", 587);
    o["smtpSender"] = valueOr(email, "smtp_sender", empty);
    o["notificationEmailEnabled"] = valueOr(email, "notification_email_enabled", false);
    o["webSearchProvider"] = valueOr(web, "provider", empty);
    o["webSearchEnabled"] = valueOr(web, "enabled", false);
    o["webSearchApiKey"] = valueOr(web, "api_key", empty);
    o["webSearchMaxResults"] = valueOr(web, "max_results", 5);
    o["webSearchCustomProviderName"] = valueOr(web, "custom_provider_name", empty);
    o["webSearchCustomEndpoint"] = valueOr(web, "custom_endpoint", empty);
    o["googleDriveEnabled"] = valueOr(cloud, "google_drive_enabled", false);
    o["oneDriveEnabled"] = valueOr(cloud, "one_drive_enabled", false);
    o["oneDriveClientId"] = valueOr(cloud, "one_drive_client_id", empty);
    o["oneDriveTenantId"] = valueOr(cloud, "one_drive_tenant_id", empty);
    // The fallback is null and not 0, because 0 is a real latitude and longitude. readDataSources
    // needs both numbers before it plans a location, so a null on either side leaves the stored
    // location alone.
    o["locationLat"] = valueOr(location, "lat", nullptr);
    o["locationLng"] = valueOr(location, "lng", nullptr);
    o["sshHost"] = valueOr(ssh, "host", empty);
    o["sshPort"] = valueOr(ssh, "port", 22);
    o["sshUsername"] = valueOr(ssh, "username", empty);
    o["sshPassword"] = valueOr(ssh, "password", empty);
    o["sshPrivateKey"] = valueOr(ssh, "private_key", empty);
    o["slackEnabled"] = valueOr(slack, "enabled", false);
    o["slackWebhookUrl"] = valueOr(slack, "webhook_url", empty);
    o["slackBotToken"] = valueOr(slack, "bot_token", empty);
    o["slackDefaultChannel"] = valueOr(slack, "default_channel", empty);
    o["whatsAppEnabled"] = valueOr(whatsapp, "enabled", false);
    o["whatsAppMode"] = valueOr(whatsapp, "mode", "meta");
    o["whatsAppPhoneNumberId"] = valueOr(whatsapp, "phone_number_id", empty);
    o["whatsAppAccessToken"] = valueOr(whatsapp, "access_token", empty);
    o["whatsAppDefaultRecipient"] = valueOr(whatsapp, "default_recipient", empty);
    o["whatsAppCallMeBotApiKey"] = valueOr(whatsapp, "callmebot_api_key", empty);
    o["homeAssistantBaseUrl"] = valueOr(ha, "base_url", empty);
    o["homeAssistantToken"] = valueOr(ha, "token", empty);
    o["websiteIndexUrls"] = valueOr(website, "urls", empty);
    o["websiteIndexMaxPages"] = valueOr(website, "max_pages", 100);
    o["websiteIndexCron"] = valueOr(website, "cron", empty);
    o["documentRootPaths"] = valueOr(documents, "root_paths", empty);
    o["documentFileTypes"] = valueOr(documents, "file_types", "pdf,md,docx");
    o["documentIndexCron"] = valueOr(documents, "cron", empty);
    // This limit comes from the web_search group, although its vault key has no such prefix. The
    // fallback of 1.0 lies inside the range of 0.1 to 50 to which readDataSources clamps it.
    o["duckDbIndexSizeLimitGb"] = valueOr(web, "duckdb_index_size_limit_gb", 1.0);
    return o;
}

// The three fields sit at the top level of this record, so no group lookup is needed.
Json SettingsVaultService::_buildVaultExternalToolsFromRemote(const Json& remote) {
    js::requireObject(remote, "external tool settings");
    Json o = Json::object();
    o["smitheryApiKey"] = valueOr(remote, "smithery_api_key", Json(""));
    o["catalogBaseUrl"] = valueOr(remote, "catalog_base_url", js::text(ServiceEndpoints::smitheryRegistry()));
    // The fallback is an empty list and not null, so the vault holds a list in either case.
    o["selectedServers"] = valueOr(remote, "selected_servers", Json::array());
    return o;
}

// Payload and client are taken by value: the coroutine frame then owns them, and the pointers
// found in the payload stay valid while a request is awaited. The LLM request goes first; if it
// throws, the data sources are not sent.
QCoro::Task<void> SettingsVaultService::_pushVaultConfigurationToServer(Json payload, ServerApiClient client) {
    if (const Json* llm = js::find(payload, "llm"); llm && llm->is_object()) {
        Json out = Json::object();
        // Leaves a key out when the vault's text is missing, empty or not a text, so the request
        // carries only fields with content. With `notNone` the text "none" is left out too: a
        // provider "none" adds nothing, while a model of that name would be sent.
        const auto addText = [&out](const Json& from, const char* fromKey, const char* toKey, bool notNone) {
            const Json* v = js::find(from, fromKey);
            if (!isNonEmptyText(v)) return;
            if (notNone && v->get<std::string>() == "none") return;
            out[toKey] = *v;
        };
        // Looser than addText: anything but null goes, whatever its type. A `maxTokens` of 0 is
        // therefore sent as 0, and an empty `selectedProfileId` as an empty text.
        const auto addPresent = [&out](const Json& from, const char* fromKey, const char* toKey) {
            const Json* v = js::find(from, fromKey);
            if (v && !v->is_null()) out[toKey] = *v;
        };
        addText(*llm, "provider", "provider", true);
        addText(*llm, "model", "model", false);
        addText(*llm, "apiKey", "api_key", false);
        addText(*llm, "baseUrl", "base_url", false);
        addPresent(*llm, "temperature", "temperature");
        addPresent(*llm, "maxTokens", "max_tokens");
        // The second model goes back into the flat record under the names ending in 2, the reverse
        // of _buildVaultLlmFromRemote. Both lambdas write to the same `out`, so the target names
        // must differ from those of the first model.
        if (const Json* llm2 = js::find(*llm, "llm2"); llm2 && llm2->is_object()) {
            addText(*llm2, "provider", "provider2", true);
            addText(*llm2, "model", "model2", false);
            addText(*llm2, "apiKey", "api_key2", false);
            addText(*llm2, "baseUrl", "base_url2", false);
            addPresent(*llm2, "temperature", "temperature2");
            addPresent(*llm2, "maxTokens", "max_tokens2");
        }
        // An empty list is sent as well; only a value that is not a list is left out.
        if (const Json* profiles = js::find(*llm, "profiles"); profiles && profiles->is_array())
            out["profiles"] = *profiles;
        addPresent(*llm, "selectedProfileId", "selected_profile_id");
        // If no field passed the filters there is nothing to say, and no request is made.
        if (!out.empty()) co_await client.putLlmSettings(std::move(out));
    }

    if (const Json* ds = js::find(payload, "dataSources"); ds && ds->is_object()) {
        // Builds one server group from pairs of server key and vault key, in that order. Unlike
        // addText it leaves nothing out: a vault without `sshPort` gives `"port": null` in the ssh
        // group, and an empty text goes as an empty text.
        const auto pick = [ds](std::initializer_list<std::pair<const char*, const char*>> keys) {
            Json g = Json::object();
            for (const auto& [serverKey, vaultKey] : keys) {
                const Json* v = js::find(*ds, vaultKey);
                g[serverKey] = v ? *v : Json(nullptr);
            }
            return g;
        };
        Json out = Json::object();
        // The Gmail client, tokens and account address are not among these pairs, so they are not
        // sent even when the vault holds them. A new email field needs a pair here and a line in
        // _buildVaultDataSourcesFromRemote to travel both ways.
        out["email"] = pick({{"provider", "emailProvider"},
                             {"enabled", "emailEnabled"},
                             {"imap_host", "imapHost"},
                             {"imap_port", "imapPort"},
                             {"imap_username", "imapUsername"},
                             {"imap_password", "imapPassword"},
                             {"imap_use_ssl", "imapUseSsl"},
                             {"smtp_host", "smtpHost"},
                             {"smtp_port", "smtpPort"},
                             {"smtp_sender", "smtpSender"},
                             {"notification_email_enabled", "notificationEmailEnabled"}});
        out["web_search"] = pick({{"provider", "webSearchProvider"},
                                  {"enabled", "webSearchEnabled"},
                                  {"api_key", "webSearchApiKey"},
                                  {"max_results", "webSearchMaxResults"},
                                  {"custom_provider_name", "webSearchCustomProviderName"},
                                  {"custom_endpoint", "webSearchCustomEndpoint"}});
        out["location"] = pick({{"lat", "locationLat"}, {"lng", "locationLng"}});
        out["ssh"] = pick({{"host", "sshHost"},
                           {"port", "sshPort"},
                           {"username", "sshUsername"},
                           {"password", "sshPassword"},
                           {"private_key", "sshPrivateKey"}});
        out["slack"] = pick({{"enabled", "slackEnabled"},
                             {"webhook_url", "slackWebhookUrl"},
                             {"bot_token", "slackBotToken"},
                             {"default_channel", "slackDefaultChannel"}});
        out["whatsapp"] = pick({{"enabled", "whatsAppEnabled"},
                                {"mode", "whatsAppMode"},
                                {"phone_number_id", "whatsAppPhoneNumberId"},
                                {"access_token", "whatsAppAccessToken"},
                                {"default_recipient", "whatsAppDefaultRecipient"},
                                {"callmebot_api_key", "whatsAppCallMeBotApiKey"}});
        out["home_assistant"] = pick({{"base_url", "homeAssistantBaseUrl"}, {"token", "homeAssistantToken"}});
        out["website_index"] =
            pick({{"urls", "websiteIndexUrls"}, {"max_pages", "websiteIndexMaxPages"}, {"cron", "websiteIndexCron"}});
        out["document_index"] = pick(
            {{"root_paths", "documentRootPaths"}, {"file_types", "documentFileTypes"}, {"cron", "documentIndexCron"}});
        out["cloud_storage"] = pick({{"google_drive_enabled", "googleDriveEnabled"},
                                     {"one_drive_enabled", "oneDriveEnabled"},
                                     {"one_drive_client_id", "oneDriveClientId"},
                                     {"one_drive_tenant_id", "oneDriveTenantId"}});
        // `out` has all its groups by now, if only with nulls, so the request is made whenever
        // `dataSources` is an object, even an empty one.
        co_await client.putDataSourcesSettings(std::move(out));
    }
}

} // namespace norbrel
