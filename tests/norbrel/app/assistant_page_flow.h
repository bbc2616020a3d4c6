#pragma once
// What the real-program flows of the Assistant page share: the set-up a user
// made before the start (a default model, a playground server), written into
// the flow's home, and the page's own dialogs opened by keyboard.

#include "mcp_core/models/mcp_server_config.h"
#include "norbrel/config/app_preferences_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/services/storage/norbrel_database_storage_delegate.h"
#include "tests/support/coro.h"
#include "tests/support/desktop_flow.h"
#include "tests/support/process_wide_services.h"

#include <vector>

namespace app_test {

// The default profile at an OpenAI-style `baseUrl`; with `streams` a small
// model, which the page always streams from. Written before the program
// starts; false when the profile could not be made a streaming one.
inline bool saveDefaultProfile(const QString& baseUrl, bool streams = false) {
    norbrel::LlmSettingsService& settings = norbrel::LlmSettingsService::instance();
    test_support::await(settings.save({.apiKey = "sk-flow",
                                       .baseUrl = baseUrl,
                                       .model = "qwen2.5",
                                       .provider = norbrel::LlmProvider::openaiCompatible}));
    bool done = !streams;
    if (streams) {
        // The profiles are made from the saved values when they are read.
        test_support::await(settings.load());
        if (auto profile = settings.selectedProfile()) {
            auto fields = profile->fields();
            fields.isSlm = true;
            test_support::await(settings.saveProfile(norbrel::NamedLlmProfile(fields)));
            done = settings.selectedProfile() && settings.selectedProfile()->isSlm();
        }
    }
    test_support::resetProcessWideServices();
    return done;
}

// The playground's servers, as the page finds them at its start.
inline void savePlaygroundServers(std::vector<mcp_core::McpServerConfig> servers) {
    norbrel::NorbrelDatabaseStorageDelegate delegate;
    test_support::await(delegate.saveServers(std::move(servers)));
    test_support::resetProcessWideServices();
}

// The program's language ("de" or "en") at its next start.
inline void saveLanguage(const QString& language) {
    norbrel::AppPreferencesService& prefs = norbrel::AppPreferencesService::instance();
    test_support::await(prefs.load());
    if (prefs.locale() != language) test_support::await(prefs.toggleLocale());
    test_support::resetProcessWideServices();
}

// The page's settings button (on the bar, before the page's other controls)
// opens the assistant settings on their first tab; false when they did not come.
inline bool openAssistantSettings(test_support::DesktopFlow& flow) {
    const QByteArray shown = "[UI] Dialog shown: assistantSettingsDialog";
    const int before = flow.countInLog(shown);
    if (!flow.focusOn(QStringLiteral("playgroundSettings"), QStringLiteral("shift+Tab"), 60)) return false;
    flow.keys({QStringLiteral("space")});
    return flow.waitForLog(shown, before + 1);
}

} // namespace app_test
