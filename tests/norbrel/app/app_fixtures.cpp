#include "tests/norbrel/app/app_fixtures.h"

#include "mcp_core/llm/llm_service.h"
#include "norbrel/config/app_preferences_service.h"
#include "norbrel/config/credential_cipher.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/platform/secure_storage.h"
#include "norbrel_api/models/task_model_hooks.h"
#include "tests/support/coro.h"

namespace app_test {

void resetShellServices() {
    test_support::await(norbrel::DuckDbService::instance().close());
    norbrel_api::resetParamsHooks();
    norbrel::CredentialCipher::resetInstance();
    norbrel::SecureStorage::resetInstance();
    norbrel::PreferencesStore::resetInstance();
    norbrel::AppPreferencesService::resetInstance();
    mcp_core::LLMService::aiDataSharingConsent = nullptr;
    mcp_core::Clock::resetInstance();
}

void AppFixture::SetUp() {
    home = std::make_unique<test_support::TempHome>();
    resetShellServices();
}

void AppFixture::TearDown() {
    resetShellServices();
    clock.reset();
    home.reset();
}

mcp_core::ManualClock& AppFixture::manualClock() {
    if (!clock) {
        clock = std::make_shared<mcp_core::ManualClock>();
        mcp_core::Clock::setInstance(clock);
    }
    return *clock;
}

norbrel_api::WorkflowTask taskWithSecret(const QString& id, const QString& secret, bool enabled) {
    norbrel_api::InternalMcpEntry::Options entryOptions;
    entryOptions.initParams = mcp_core::Json{{"host", "example.org"}, {"apiKey", secret.toStdString()}};
    norbrel_api::WorkflowTask::Options options;
    options.enabled = enabled;
    options.internalMcps.emplace_back(id + "-ssh", QStringLiteral("ssh"), entryOptions);
    return norbrel_api::WorkflowTask(id, QStringLiteral("Task ") + id, QStringLiteral("Say hello"),
                                     norbrel_api::ExecutionPlan(QStringLiteral("0 7 * * *")), options);
}

} // namespace app_test
