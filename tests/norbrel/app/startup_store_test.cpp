// The whole start-up over a real database file and the real keyring.
#include "mcp_core/utils/error_text.h"
#include "norbrel/app/startup_sequence.h"
#include "norbrel/config/credential_cipher.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/database/task_database_service.h"
#include "norbrel/platform/secure_storage.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel_api/models/github_mcp_server_definition.h"
#include "tests/norbrel/app/app_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/keyring_session.h"
#include "tests/support/log_capture.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using norbrel::DuckDbService;
using norbrel::TaskDatabaseService;
using test_support::await;

namespace {

// Runs the start-up sequence against a DuckDB file and a keyring, then checks the counts it logs
// and what becomes of a task's secret on disk. The free functions build small records, the fixture
// makes sure a keyring runs, and startUp closes the database before it runs the default steps to
// their end. The tests share the process-wide database, task and cipher objects with the code
// under test, so rows or storage faults that the start-up should meet are put in place before
// startUp is called.
norbrel_api::WorkflowTask plainTask(const QString& id, bool enabled) {
    norbrel_api::WorkflowTask::Options options;
    options.enabled = enabled;
    return norbrel_api::WorkflowTask(id, "Task " + id, "Say hello", norbrel_api::ExecutionPlan("0 7 * * *"), options);
}

mcp_core::Json registryServer(const QString& id, bool installed, bool active) {
    norbrel_api::GithubMcpServerDefinition::Options options;
    options.isInstalled = installed;
    options.isActive = active;
    return norbrel_api::GithubMcpServerDefinition(id, id, "Server " + id, "pkg-" + id, mcp_core::DateTime::now(),
                                                  options)
        .toJson();
}

class Ui_StartupStore : public app_test::AppFixture {
protected:
    void SetUp() override {
        // A failed ASSERT leaves SetUp at once, and gtest then skips the test body, so no test
        // runs without a keyring.
        ASSERT_TRUE(test_support::KeyringSession::ensure()) << "test keyring did not start";
        AppFixture::SetUp();
    }

    // The start-up as main runs it, up to the UI.
    norbrel::StartupReport startUp(norbrel::AppScope& scope) {
        // Rows saved earlier in a test leave the database open; closing it makes the sequence open
        // the file anew, as a fresh process would.
        await(DuckDbService::instance().close());
        return await(norbrel::runStartupSequence(norbrel::StartupSteps::defaults(scope)));
    }
};

TEST_F(Ui_StartupStore, CountsEnabledTasksAndActiveRegistryServers) {
    auto& db = DuckDbService::instance();
    for (const auto& [id, enabled] : std::vector<std::pair<QString, bool>>{{"a", true}, {"b", false}, {"c", true}})
        await(TaskDatabaseService::instance().saveTask(plainTask(id, enabled)));
    // Each entry is id, installed, active. Three are installed and three are active, but only s1
    // and s4 are both, so the expected 2 shows that both flags count.
    const std::vector<std::tuple<QString, bool, bool>> servers = {
        {"s1", true, true}, {"s2", true, false}, {"s3", false, true}, {"s4", true, true}, {"s5", false, false}};
    for (const auto& [id, installed, active] : servers)
        await(db.saveGithubMcpServer(registryServer(id, installed, active)));

    norbrel::AppScope scope;
    // Must exist before startUp, since the counts are read from lines logged while it runs.
    test_support::LogCapture logs;
    const norbrel::StartupReport report = startUp(scope);
    EXPECT_TRUE(report.failures.isEmpty()) << report.failures.join('\n').toStdString();
    EXPECT_TRUE(logs.contains("Scheduler synced 2 enabled tasks")) << logs.lines().join('\n').toStdString();
    EXPECT_TRUE(logs.contains("GitHub MCP library loaded (2 active)"));
    EXPECT_TRUE(db.isOpen());
}

TEST_F(Ui_StartupStore, ATaskSavedAfterStartUpKeepsItsSecretEncrypted) {
    norbrel::AppScope scope;
    startUp(scope);
    await(TaskDatabaseService::instance().saveTask(app_test::taskWithSecret("t1", "sk-planted-secret")));
    // Plain SQL goes past the task service, so the value seen is the column's own text.
    const auto rows = await(DuckDbService::instance().query(
        "SELECT json_extract_string(data, '$.internal_mcps[0].init_params.apiKey') FROM tasks WHERE id = ?", {"t1"}));
    ASSERT_EQ(rows.size(), 1u);
    const QString stored = rows[0][0].toText();
    // The prefix alone would also pass with the plain text behind it, hence the second check.
    EXPECT_TRUE(stored.startsWith("enc_v1:")) << stored.toStdString();
    EXPECT_FALSE(stored.contains("sk-planted-secret"));
}

TEST_F(Ui_StartupStore, WithoutAnyPlaceForTheKeyASecretIsNotSaved) {
    // Neither the keyring nor the key file can hold a key: the keyring is
    // unreachable and a folder stands where the key file would go (a read-only
    // folder stops no root user, this stops every user).
    norbrel::SecureStorage::setInstance(norbrel::SecureStorage::forBusAddress("unix:path=/nonexistent/norbrel-bus"));
    QDir().mkpath(norbrel::CredentialCipher::keyFilePath());
    norbrel::AppScope scope;
    startUp(scope);
    // With a key at hand the save below could succeed, and the test would say nothing about the
    // case without one.
    ASSERT_FALSE(norbrel::CredentialCipher::instance().hasKey());

    try {
        await(TaskDatabaseService::instance().saveTask(app_test::taskWithSecret("t1", "sk-planted-secret")));
        ADD_FAILURE() << "the save went through without a key";
    } catch (const std::exception& e) {
        EXPECT_EQ(mcp_core::messageOf(e), "No encryption key available; secrets were not saved.");
    }
    EXPECT_TRUE(await(TaskDatabaseService::instance().getAllTasks()).empty()) << "nothing is stored";
    const QString dbFile = *DuckDbService::instance().duckDbPath();
    // Closing lets DuckDB write out what it holds before the raw bytes are searched.
    await(DuckDbService::instance().close());
    // DuckDB keeps recent changes in a write-ahead log beside the main file. It is normally gone
    // after a clean close, so a path that does not open is passed over.
    for (const QString& path : {dbFile, dbFile + ".wal"}) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly)) {
            EXPECT_FALSE(f.readAll().contains("sk-planted-secret")) << path.toStdString();
        }
    }
}

} // namespace
