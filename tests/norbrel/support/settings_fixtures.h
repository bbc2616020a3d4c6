#pragma once
// A test of a settings service: a temporary home with no preferences file, and
// the test keyring emptied first (all tests of a program share one keyring).
// Every process-wide service starts fresh before each test and is dropped
// after it (a table of cases may call TearDown and SetUp between its cases).

#include "norbrel/platform/preferences_store.h"
#include "norbrel/platform/secure_storage.h"
#include "tests/support/coro.h"
#include "tests/support/keyring_session.h"
#include "tests/support/process_wide_services.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QFile>

#include <memory>

namespace norbrel_test {

class CleanKeyringTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(test_support::KeyringSession::ensure()); }

    void SetUp() override {
        test_support::resetProcessWideServices();
        QFile::remove(norbrel::PreferencesStore::defaultFilePath());
        keyring = norbrel::SecureStorage::instance();
        for (const QString& key : test_support::await(keyring->readAll()).keys())
            test_support::await(keyring->remove(key));
    }
    void TearDown() override { test_support::resetProcessWideServices(); }

    test_support::TempHome home;
    std::shared_ptr<norbrel::SecureStorage> keyring;
};

} // namespace norbrel_test
