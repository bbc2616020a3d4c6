#pragma once
// The shell's tests: a temporary home with the database closed around each
// test, the process-wide services the start-up touches back at their
// defaults, and a manual clock.

#include "mcp_core/utils/clock.h"
#include "norbrel_api/models/workflow_task.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <memory>

namespace app_test {

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Installs a manual clock for the rest of the test.
    mcp_core::ManualClock& manualClock();

    std::unique_ptr<test_support::TempHome> home;
    std::shared_ptr<mcp_core::ManualClock> clock;
};

// Drops the process-wide state the start-up and the root view leave behind.
void resetShellServices();

// A task with one built-in server whose parameters hold a secret.
norbrel_api::WorkflowTask taskWithSecret(const QString& id, const QString& secret, bool enabled = true);

} // namespace app_test
