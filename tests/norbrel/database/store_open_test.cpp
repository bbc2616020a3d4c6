// Opening the store stays cheap: a log left by a killed process is replayed
// once and checkpointed, and the task migration scans the rows only while
// some stored task may still be in an older form.
#include "norbrel/database/duck_db_schema.h"
#include "norbrel/database/stored_secrets.h"
#include "norbrel/database/task_database_service.h"
#include "norbrel/database/worker.h"
#include "tests/norbrel/database/crash_tasks.h"
#include "tests/norbrel/database/storage_fixtures.h"
#include "tests/support/log_capture.h"

#include <QDir>
#include <QFileInfo>

using storage_test::HelperProcess;
using storage_test::Json;
using storage_test::legacyTask;
using test_support::await;
namespace json = mcp_core::json;

namespace {

class Storage_StoreOpen : public storage_test::StorageFixture {
protected:
    qint64 logBytes() const { return QFileInfo(dbFile() + ".wal").size(); }
    QString migrationLevel() {
        const auto rows =
            await(db().query("SELECT value FROM _sys_meta WHERE key = ?", {QString("tasks_migration_level")}));
        return rows.empty() ? QString() : rows[0][0].text();
    }
};

const QString kScanSkipped = "[DuckDB Migration] Stored tasks are at migration level 1; no scan needed";
const QString kReplayed = "[DuckDB] Replayed the write-ahead log";

} // namespace

TEST_F(Storage_StoreOpen, ALogLeftByAKilledWriterIsReplayedOnlyOnce) {
    useRealCipher(); // the helpers take the same key from the test keyring
    // 1,000 stored tasks, written as the store writes them (in one transaction, to be quick).
    auto seed = [](norbrel::DbConnection& c) {
        c.transaction([&] {
            for (int n = 0; n < 1000; ++n) {
                const auto t = storage_test::crashTask(n);
                c.execute("INSERT INTO tasks (id, name, tags, data) VALUES (?, ?, ?, CAST(? AS JSON))",
                          {t.id(), t.name(), t.tags(), json::dump(norbrel::stored_secrets::encryptTask(t.toJson()))});
            }
        });
    };
    await(db().withConnection(std::move(seed)));
    await(db().close());
    {
        HelperProcess writer("tasks", {"1000", "100000"});
        ASSERT_TRUE(writer.waitForLine("saved 1019")) << writer.lines().join('\n').toStdString();
        writer.kill();
    }
    ASSERT_GT(logBytes(), 0) << "the writer left no log to replay";

    // A short-lived process opens the store and is killed as well: it must not
    // leave the log behind for the next start to replay again.
    {
        HelperProcess opener("open");
        ASSERT_TRUE(opener.waitForLine("opened")) << opener.lines().join('\n').toStdString();
        opener.kill();
    }
    EXPECT_LE(logBytes(), 0) << "the replayed log is still there";

    test_support::LogCapture logs;
    await(db().init());
    EXPECT_FALSE(logs.contains(kReplayed)) << logs.lines().join('\n').toStdString();
    EXPECT_TRUE(logs.contains(kScanSkipped));
    EXPECT_FALSE(logs.contains("[DuckDB Migration] Migrating"));
    norbrel::TaskDatabaseService store(db());
    const auto all = await(store.getAllTasks());
    ASSERT_GE(all.size(), 1020u);
    EXPECT_EQ(*await(store.getTask(storage_test::crashTask(999).id())), storage_test::crashTask(999));
    EXPECT_EQ(*await(store.getTask(storage_test::crashTask(1019).id())), storage_test::crashTask(1019));
}

TEST_F(Storage_StoreOpen, TheReplayingOpenCheckpointsBeforeAnythingElse) {
    QDir().mkpath(QFileInfo(dbFile()).path());
    HelperProcess writer("wal", {dbFile(), "40"});
    ASSERT_TRUE(writer.waitForLine("ready"));
    ASSERT_TRUE(writer.waitForExit());
    const qint64 left = logBytes();
    ASSERT_GT(left, 0);

    test_support::LogCapture logs;
    await(db().init());
    EXPECT_TRUE(logs.contains(kReplayed + QString(" (%1 bytes) and checkpointed it").arg(left)));
    EXPECT_LT(logBytes(), left) << "the replayed rows are still in the log";
    EXPECT_EQ(await(db().query("SELECT count(*) FROM x"))[0][0].toInteger(), 40);
}

TEST_F(Storage_StoreOpen, TheMigrationScansOnlyWhileATaskMayBeInAnOlderForm) {
    useRealCipher();
    // A file of an earlier version: no migration level, one task in the single-prompt form.
    {
        auto raw = rawOpen();
        raw->execute(norbrel::schema::kCreateTasks);
        raw->execute("INSERT INTO tasks (id, name, data) VALUES (?, ?, CAST(? AS JSON))",
                     {"old", "Old", json::dump(legacyTask("old", "Old", "Do the old thing"))});
    }
    {
        test_support::LogCapture logs;
        await(db().init());
        EXPECT_TRUE(logs.contains("[DuckDB Migration] Migrating task old to orchestrator-executor pattern..."));
        EXPECT_FALSE(logs.contains(kScanSkipped));
        EXPECT_EQ(migrationLevel(), "1");
    }

    norbrel::TaskDatabaseService store(db());
    for (int n = 0; n < 3; ++n) await(store.saveTask(storage_test::crashTask(n)));
    await(db().close());
    {
        test_support::LogCapture logs;
        await(db().init());
        EXPECT_TRUE(logs.contains(kScanSkipped)) << logs.lines().join('\n').toStdString();
    }

    // A row an older version wrote after the level was recorded is not rewritten
    // at opening, but still reads as one agent.
    await(db().execute("INSERT INTO tasks (id, name, data) VALUES (?, ?, CAST(? AS JSON))",
                       {"late", "Late", json::dump(legacyTask("late", "Late", "Arrived later"))}));
    const auto late = await(store.getTask("late"));
    ASSERT_TRUE(late);
    ASSERT_EQ(late->agents().size(), 1u);
    EXPECT_EQ(late->agents()[0].prompt(), "Arrived later");

    // Saving an older chain (an import) makes the next opening migrate it.
    const Json chainRoot = legacyTask("root", "Root", "Do the root", {{"on_match_task_id", "link"}});
    const Json link = legacyTask("link", "Link", "Do the link", {{"is_subtask", true}});
    ASSERT_EQ(await(store.importTasks({chainRoot, link})), 2);
    EXPECT_EQ(migrationLevel(), "");
    await(db().close());
    test_support::LogCapture logs;
    await(db().init());
    EXPECT_TRUE(logs.contains("[DuckDB Migration] Migrating legacy chains for root task root..."));
    EXPECT_TRUE(logs.contains("[DuckDB Migration] Deleting legacy subtask link"));
    EXPECT_FALSE(await(store.getTask("link")));
    const auto root = await(store.getTask("root"));
    ASSERT_TRUE(root);
    EXPECT_FALSE(root->chainConfig());
    ASSERT_EQ(root->agents().size(), 2u);
    EXPECT_EQ(root->agents()[1].prompt(), "Do the link");
    EXPECT_EQ(migrationLevel(), "1");
}

TEST_F(Storage_StoreOpen, AFailedMigrationRecordsNoLevel) {
    {
        auto raw = rawOpen();
        raw->execute(norbrel::schema::kCreateTasks);
        raw->execute("INSERT INTO tasks (id, name, data) VALUES ('bad', 'Bad', CAST('[1, 2]' AS JSON))");
    }
    await(db().init());
    EXPECT_EQ(migrationLevel(), "");
    await(db().close());
    test_support::LogCapture logs;
    await(db().init());
    EXPECT_TRUE(logs.contains("[DuckDB Migration] Failed to run orchestrator migration")) << "the scan was skipped";
}
