#pragma once
// What the real-program flows of the Assistant page share: the set-up a user
// made before the start (a default model, a playground server), written into
// the flow's home, and the page's own dialogs opened by keyboard.

#include "mcp_core/models/mcp_server_config.h"
#include "mcp_ui_core/models/skill_def.h"
#include "norbrel/config/app_preferences_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/services/storage/norbrel_database_storage_delegate.h"
#include "tests/support/coro.h"
#include "tests/support/desktop_flow.h"
#include "tests/support/fake_llm_provider.h"
#include "tests/support/process_wide_services.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

#include <deque>
#include <mutex>
#include <vector>

namespace app_test {

// The model's side of the conversation: the chat's streamed requests get the
// scripted answers in order; the program's other requests to the model (the
// skills it prepares for its own tools) are not scripted and fail, as a
// provider's error does, without touching the chat.
class ChatScript {
public:
    explicit ChatScript(test_support::FakeLlmProvider& provider) {
        provider.server().route("POST", "/v1/chat/completions", [this](const test_support::RecordedRequest& r) {
            if (!r.json().value("stream", false)) return test_support::openai::errorResponse(500, "not scripted");
            const std::lock_guard lock(_mutex);
            _chats.push_back(r);
            if (_answers.empty()) return test_support::openai::errorResponse(500, "no scripted chat answer");
            test_support::FakeResponse next = std::move(_answers.front());
            _answers.pop_front();
            return next;
        });
    }
    void enqueue(test_support::FakeResponse response) {
        const std::lock_guard lock(_mutex);
        _answers.push_back(std::move(response));
    }
    int count() const {
        const std::lock_guard lock(_mutex);
        return static_cast<int>(_chats.size());
    }
    test_support::RecordedRequest request(int i) const {
        const std::lock_guard lock(_mutex);
        return _chats.at(static_cast<std::size_t>(i));
    }

private:
    mutable std::mutex _mutex;
    std::deque<test_support::FakeResponse> _answers;
    std::vector<test_support::RecordedRequest> _chats;
};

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

// The tools switched on in the playground, as the page finds them at its start.
inline void savePlaygroundEnabledTools(QSet<QString> tools) {
    norbrel::NorbrelDatabaseStorageDelegate delegate;
    test_support::await(delegate.saveEnabledTools(tools));
    test_support::resetProcessWideServices();
}

// The playground's skills, as the page finds them at its start.
inline void savePlaygroundSkills(std::vector<mcp_ui_core::SkillDef> skills) {
    norbrel::NorbrelDatabaseStorageDelegate delegate;
    test_support::await(delegate.saveSkills(std::move(skills)));
    test_support::resetProcessWideServices();
}

// The program's language ("de" or "en") at its next start.
inline void saveLanguage(const QString& language) {
    norbrel::AppPreferencesService& prefs = norbrel::AppPreferencesService::instance();
    test_support::await(prefs.load());
    if (prefs.locale() != language) test_support::await(prefs.toggleLocale());
    test_support::resetProcessWideServices();
}

// The program's theme at its next start.
inline void saveThemeMode(norbrel::ThemeMode mode) {
    norbrel::AppPreferencesService& prefs = norbrel::AppPreferencesService::instance();
    test_support::await(prefs.load());
    for (int i = 0; i < 3 && prefs.themeMode() != mode; ++i) test_support::await(prefs.cycleTheme());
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

// The page's own account of what it shows ("[Playground] View: ..."):
// waits until its last line holds `part` ("; " ends every part but the last).
inline ::testing::AssertionResult pageShows(test_support::DesktopFlow& flow, const QString& part) {
    const QRegularExpression wanted(QRegularExpression::escape(part) + QStringLiteral("(;|$)"));
    const auto lastView = [&flow] {
        const QByteArray all = flow.log();
        const qsizetype at = all.lastIndexOf("[Playground] View: ");
        return at < 0 ? QString() : QString::fromUtf8(all.mid(at, all.indexOf('\n', at) - at));
    };
    if (flow.waitUntil([&] { return wanted.match(lastView()).hasMatch(); }, 60000))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the page does not show " << part.toStdString() << "; last:\n"
                                         << lastView().toStdString();
}

// The entries of the page's ⋮ menu a flow opens, by the value the menu logs.
enum class PlaygroundMenuEntry { evalBenchmark, saveWorkflow, skillsManager, skillWizard };

inline QString menuValue(PlaygroundMenuEntry entry) {
    switch (entry) {
    case PlaygroundMenuEntry::evalBenchmark: return QStringLiteral("evalBenchmark");
    case PlaygroundMenuEntry::saveWorkflow: return QStringLiteral("saveWorkflow");
    case PlaygroundMenuEntry::skillsManager: return QStringLiteral("skillsManager");
    case PlaygroundMenuEntry::skillWizard: return QStringLiteral("skillWizard");
    }
    return {};
}

// The page's ⋮ button (on the bar, before the prompt), Space opens its menu,
// Down walks it until the menu logs `entry` as the one the keys are on, and
// Return chooses it; false when the dialog `dialogName` did not come.
inline bool openPlaygroundMenuEntry(test_support::DesktopFlow& flow, PlaygroundMenuEntry entry,
                                    const QByteArray& dialogName) {
    const QByteArray shown = "[UI] Dialog shown: " + dialogName;
    const int before = flow.countInLog(shown);
    if (!flow.focusOn(QStringLiteral("playgroundMoreActions"), QStringLiteral("shift+Tab"), 60)) return false;
    static const QByteArray marker = "[UI] Menu entry: ";
    const auto current = [&flow] {
        const QByteArray all = flow.log();
        const qsizetype at = all.lastIndexOf(marker);
        if (at < 0) return QString();
        const qsizetype end = all.indexOf('\n', at);
        return QString::fromUtf8(all.mid(at + marker.size(), end < 0 ? -1 : end - at - marker.size())).trimmed();
    };
    const int entriesBefore = flow.countInLog(marker);
    flow.keys({QStringLiteral("space")});
    // The first Down lands on an entry once the menu is up.
    if (!flow.waitUntil(
            [&] {
                if (flow.countInLog(marker) > entriesBefore) return true;
                flow.keys({QStringLiteral("Down")});
                return flow.waitUntil([&] { return flow.countInLog(marker) > entriesBefore; }, 1000);
            },
            20000))
        return false;
    const QString wanted = menuValue(entry);
    for (int i = 0; i < 12 && current() != wanted; ++i) {
        const int seen = flow.countInLog(marker);
        flow.keys({QStringLiteral("Down")});
        flow.waitUntil([&] { return flow.countInLog(marker) > seen; }, 5000);
    }
    if (current() != wanted) return false;
    flow.keys({QStringLiteral("Return")});
    return flow.waitForLog(shown, before + 1);
}

} // namespace app_test
