// The start-up fills both on-device slots: the playground's driver and the
// gateway's on-device back end.
#include "mcp_ui_core/services/embedded_llm/embedded_llm_driver.h"
#include "mcp_ui_embedded/embedded_llm_adapter.h"
#include "norbrel/app/startup_sequence.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/services/embedded_llm/embedded_llm_adapter.h"
#include "tests/norbrel/app/app_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/keyring_session.h"

#include <gtest/gtest.h>

namespace {

using test_support::await;

// The keyring comes up before the base fixture. A fatal failure in SetUp makes GoogleTest skip the
// test body, so the start-up never runs without a keyring.
class OnDevice_Startup : public app_test::AppFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(test_support::KeyringSession::ensure()) << "test keyring did not start";
        AppFixture::SetUp();
    }
};

TEST_F(OnDevice_Startup, TheDriverSlotAndTheGatewaysBackEndAreSet) {
    // Both slots have to be empty first, otherwise the pointers compared below could be left from
    // earlier in the process and prove nothing about the start-up.
    ASSERT_EQ(mcp_ui_core::EmbeddedLlmDriver::current(), nullptr);
    ASSERT_EQ(norbrel::LlmEmbeddedBackend::current(), nullptr);

    norbrel::AppScope scope;
    // The sequence starts with the database service closed, whatever state the fixture left it in.
    await(norbrel::DuckDbService::instance().close());
    const auto report = await(norbrel::runStartupSequence(norbrel::StartupSteps::defaults(scope)));
    // A failed step doesn't end the test: the slots are still checked, and the failures are
    // printed one per line.
    EXPECT_TRUE(report.failures.isEmpty()) << report.failures.join('\n').toStdString();

    // Two classes share the name EmbeddedLlmAdapter. This one's instance() returns a reference,
    // the norbrel one's a pointer, hence the & here only.
    EXPECT_EQ(mcp_ui_core::EmbeddedLlmDriver::current(), &mcp_ui_embedded::EmbeddedLlmAdapter::instance());
    EXPECT_EQ(norbrel::LlmEmbeddedBackend::current(), norbrel::EmbeddedLlmAdapter::instance());
    // Registering again leaves the same object.
    mcp_ui_embedded::McpUiEmbedded::registerDriver();
    EXPECT_EQ(mcp_ui_core::EmbeddedLlmDriver::current(), &mcp_ui_embedded::EmbeddedLlmAdapter::instance());
    // The two copies never share a back end.
    EXPECT_NE(mcp_ui_embedded::EmbeddedLlmAdapter::instance().backend(),
              norbrel::EmbeddedLlmAdapter::instance()->backend());
    // Filling the slot is not loading: after start-up and a second registration the adapter still
    // reports nothing loaded.
    EXPECT_FALSE(mcp_ui_embedded::EmbeddedLlmAdapter::instance().isLoaded());
}

} // namespace
