#pragma once
// A test of a settings service: a temporary home with no preferences file, and
// the test keyring emptied first (all tests of a program share one keyring).
// The platform stores and the services named by resetServices() start fresh
// before each test and are dropped after it.

#include "norbrel/platform/preferences_store.h"
#include "norbrel/platform/secure_storage.h"
#include "tests/support/coro.h"
#include "tests/support/keyring_session.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QFile>

#include <memory>

namespace norbrel_test {

class CleanKeyringTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(test_support::KeyringSession::ensure()); }

    void SetUp() override {
        resetPlatformStores();
        QFile::remove(norbrel::PreferencesStore::defaultFilePath());
        resetServices();
        keyring = norbrel::SecureStorage::instance();
        for (const QString& key : test_support::await(keyring->readAll()).keys())
            test_support::await(keyring->remove(key));
    }
    void TearDown() override {
        resetServices();
        resetPlatformStores();
    }

    // The process-wide services the test uses; each is reset before and after it.
    virtual void resetServices() {}

    static void resetPlatformStores() {
        norbrel::PreferencesStore::resetInstance();
        norbrel::SecureStorage::resetInstance();
    }

    test_support::TempHome home;
    std::shared_ptr<norbrel::SecureStorage> keyring;
};

} // namespace norbrel_test
