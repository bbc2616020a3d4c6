#pragma once
// A playground controller over the application's real storage (a preferences
// file, the cipher keyed from a test keyring, a DuckDB skill table) and the
// MCP reference server as a local stdio server. Every process the controller
// starts carries a tag in its environment, so a test can count them.

#include "mcp_ui_core/playground_controller.h"

#include "norbrel/config/credential_cipher.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/services/storage/norbrel_database_storage_delegate.h"
#include "norbrel/services/storage/skill_def_database_service.h"
#include "tests/mcp_ui_core/playground_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/keyring_session.h"
#include "tests/support/process_gone.h"
#include "tests/support/server_everything.h"
#include "tests/support/temp_home.h"

#include "mcp_core/utils/uuid.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>

namespace test_support {

inline QString everythingEntry() { return ServerEverything::entryScript(); }

inline mcp_core::McpServerConfig localEverything(const QString& id = "everything") {
    mcp_core::McpServerConfig::Fields f;
    f.id = id;
    f.name = "Everything";
    f.isLocal = true;
    f.customLaunchCommand = "node \"" + everythingEntry() + "\" stdio";
    return mcp_core::McpServerConfig(f);
}

inline QStringList names(const std::vector<mcp_core::MCPTool>& tools) {
    QStringList out;
    for (const auto& t : tools) out << t.name();
    return out;
}

// While it lives every write of the preferences file fails: a folder stands
// in its place. The file comes back as it was when it ends.
class UnwritablePreferences {
public:
    explicit UnwritablePreferences(QString path) : _path(std::move(path)) {
        QFile file(_path);
        if (file.open(QIODevice::ReadOnly)) _bytes = file.readAll();
        file.close();
        QFile::remove(_path);
        QDir().mkpath(_path);
    }
    ~UnwritablePreferences() {
        QDir(_path).removeRecursively();
        QFile file(_path);
        if (!_bytes.isNull() && file.open(QIODevice::WriteOnly)) file.write(_bytes);
    }
    UnwritablePreferences(const UnwritablePreferences&) = delete;
    UnwritablePreferences& operator=(const UnwritablePreferences&) = delete;

private:
    QString _path;
    QByteArray _bytes;
};

class PlaygroundRealStorageTest : public ::testing::Test {
protected:
    static constexpr const char* kTagName = "NORBREL_TEST_TAG";

    static void SetUpTestSuite() { ASSERT_TRUE(KeyringSession::ensure()); }

    void SetUp() override {
        if (!QFileInfo::exists(everythingEntry()))
            GTEST_FAIL() << "server-everything is not installed: run scripts/deps";
        norbrel::PreferencesStore::setInstance(store);
        await(norbrel::CredentialCipher::instance().init());
        ASSERT_TRUE(norbrel::CredentialCipher::instance().hasKey());
    }
    void TearDown() override { await(db.close()); }

    // A controller over a fresh delegate, loaded.
    std::unique_ptr<mcp_ui_core::PlaygroundController> controller(mcp_core::McpLocalToolList tools = {}) {
        auto delegate = std::make_shared<norbrel::NorbrelDatabaseStorageDelegate>(&skills);
        lastDelegate = delegate;
        auto c = std::make_unique<mcp_ui_core::PlaygroundController>(std::move(tools), std::nullopt, delegate);
        EXPECT_TRUE(spinUntil([&] { return !c->isLoading(); }));
        EXPECT_EQ(c->error(), std::nullopt);
        return c;
    }
    // The servers a new start reads: a new store over the same file and a new
    // delegate. Another preference is written first through the store in use,
    // as the program goes on doing: a refused change that store still held
    // would reach the file with that write.
    std::vector<mcp_core::McpServerConfig> serversAfterRestart() {
        writeAnotherPreference();
        auto fresh = std::make_shared<norbrel::PreferencesStore>(store->filePath());
        norbrel::PreferencesStore::setInstance(fresh);
        auto delegate = std::make_shared<norbrel::NorbrelDatabaseStorageDelegate>(&skills);
        auto loading = delegate->loadServers();
        auto out = test_support::await(std::move(loading));
        norbrel::PreferencesStore::setInstance(store);
        return out;
    }
    void writeAnotherPreference() {
        test_support::await(store->setInt(QStringLiteral("test_another_preference"), ++_otherWrites));
    }
    static QStringList namesOf(const std::vector<mcp_core::McpServerConfig>& servers) {
        QStringList out;
        for (const auto& s : servers) out << s.name();
        return out;
    }
    int serverProcesses() const { return static_cast<int>(processesWithEnv(kTagName, tag).size()); }
    bool serverProcessesGone() const { return waitForTaggedProcessesGone(kTagName, tag, std::chrono::seconds(30)); }

    TempHome home;
    ScopedEnv noProfile{"USERPROFILE", std::nullopt};
    QString tag = mcp_core::newUuidV4();
    ScopedEnv tagged{kTagName, tag};
    std::shared_ptr<norbrel::PreferencesStore> store =
        std::make_shared<norbrel::PreferencesStore>(norbrel::PreferencesStore::defaultFilePath());
    norbrel::DuckDbService db;
    norbrel::SkillDefDatabaseService skills{db};
    std::shared_ptr<norbrel::NorbrelDatabaseStorageDelegate> lastDelegate;

private:
    int _otherWrites = 0;
};

} // namespace test_support

// scripts/deps installs server-everything, so a test that needs it fails
// without it rather than passing untested.
#define REQUIRE_SERVER_EVERYTHING()                          \
    if (!QFileInfo::exists(test_support::everythingEntry())) \
    GTEST_FAIL() << "server-everything is not installed: run scripts/deps"
