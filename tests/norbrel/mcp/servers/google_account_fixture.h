#pragma once
// The Google servers' common start: a Gmail account configured with the test
// OAuth client, so a server can look for its token and refresh it.

#include "norbrel/services/settings/data_sources_settings_service.h"
#include "tests/support/coro.h"

namespace google_test {

inline void saveGmailAccount() {
    auto& settings = norbrel::DataSourcesSettingsService::instance();
    test_support::await(settings.load());
    norbrel::EmailSaveArgs args;
    args.provider = norbrel::EmailProvider::gmail;
    args.enabled = true;
    args.gmailClientId = "client";
    args.gmailClientSecret = "secret";
    test_support::await(settings.saveEmail(args));
}

} // namespace google_test
