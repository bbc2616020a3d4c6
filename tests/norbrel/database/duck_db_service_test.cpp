// Opening the database file for real: first start, legacy copy, a file held
// by another process, a damaged and a healthy write-ahead log, a table
// creation that fails, statements with bound values, and the file let go
// while the store sits idle.
#include "norbrel/database/duck_db_service.h"

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/date_time.h"
#include "norbrel/database/duck_db_schema.h"
#include "norbrel/database/worker.h"
#include "tests/norbrel/database/storage_fixtures.h"
#include "tests/support/log_capture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>

#include <chrono>

using namespace std::chrono_literals;

using norbrel::DbValue;
using norbrel::DuckDbService;
using storage_test::HelperProcess;
using storage_test::Json;
using test_support::await;

namespace {

// The database folder does not exist when a test begins, so the tests that hand the path to a
// helper process make the folder first. The service opens the file at init or at the first
// statement.
class Storage_DuckDbOpen : public storage_test::StorageFixture {
protected:
    // Searches the database's own folder for names with the archive prefix and some ending. An
    // empty list means that no log was set aside; more than one entry means that a log was set
    // aside more than once.
    QStringList archivedLogs() const {
        return QDir(QFileInfo(dbFile()).path()).entryList({"wistrel.duckdb.wal.corrupt.*"}, QDir::Files | QDir::Dirs);
    }
};

// One expected column. The type is spelled as information_schema reports it, so a column declared
// TEXT stands here as VARCHAR and a list of texts as VARCHAR[].
struct Column {
    const char* name;
    const char* type;
    // Compared with is_nullable, which holds the words YES and NO. Primary key columns are false
    // here, because a key implies NOT NULL.
    bool nullable;
};

// The columns stand in table order, since the test compares them by position with rows sorted by
// ordinal_position. A column added in the middle of a table therefore has to be added at the same
// place here.
struct TableShape {
    const char* table;
    std::vector<Column> columns;
};

// Exactly the columns the index servers and the stores rely on.
const std::vector<TableShape> kSchema = {
    {"tasks",
     {{"id", "VARCHAR", false},
      {"name", "VARCHAR", false},
      {"enabled", "BOOLEAN", true},
      {"agent_id", "VARCHAR", true},
      {"tags", "VARCHAR[]", true},
      {"data", "JSON", false},
      {"created_at", "TIMESTAMP", true},
      {"updated_at", "TIMESTAMP", true}}},
    {"internal_mcp_configs",
     {{"id", "VARCHAR", false},
      {"task_id", "VARCHAR", false},
      {"mcp_type", "VARCHAR", false},
      {"params", "JSON", false},
      {"enabled", "BOOLEAN", true},
      {"created_at", "TIMESTAMP", true},
      {"updated_at", "TIMESTAMP", true}}},
    {"document_index",
     {{"id", "VARCHAR", false},
      {"root_path", "VARCHAR", false},
      {"file_path", "VARCHAR", false},
      {"file_name", "VARCHAR", false},
      {"file_type", "VARCHAR", false},
      {"content_text", "VARCHAR", true},
      {"embedding_json", "VARCHAR", true},
      {"file_size", "BIGINT", true},
      {"last_modified", "VARCHAR", true},
      {"indexed_at", "VARCHAR", true}}},
    {"website_index",
     {{"id", "VARCHAR", false},
      {"seed_url", "VARCHAR", false},
      {"url", "VARCHAR", false},
      {"domain", "VARCHAR", false},
      {"title", "VARCHAR", true},
      {"content_text", "VARCHAR", true},
      {"embedding_json", "VARCHAR", true},
      {"http_status", "INTEGER", true},
      {"indexed_at", "VARCHAR", true},
      {"embedding_packed", "BLOB", true}}},
    {"py_tools",
     {{"id", "VARCHAR", false},
      {"name", "VARCHAR", false},
      {"description", "VARCHAR", true},
      {"input_schema", "JSON", false},
      {"code", "VARCHAR", false},
      {"requirements", "VARCHAR", true},
      {"venv_ready", "BOOLEAN", true},
      {"is_active", "BOOLEAN", true},
      {"generation_prompt", "VARCHAR", true},
      {"created_at", "TIMESTAMP", true},
      {"updated_at", "TIMESTAMP", true}}},
    {"github_mcp_servers",
     {{"id", "VARCHAR", false},
      {"name", "VARCHAR", false},
      {"display_name", "VARCHAR", false},
      {"description", "VARCHAR", true},
      {"github_url", "VARCHAR", true},
      {"language", "VARCHAR", true},
      {"install_type", "VARCHAR", true},
      {"package_name", "VARCHAR", false},
      {"entry_point", "VARCHAR", true},
      {"launch_args", "JSON", true},
      {"required_env_vars", "JSON", true},
      {"env_vars", "JSON", true},
      {"category", "VARCHAR", true},
      {"is_installed", "BOOLEAN", true},
      {"is_active", "BOOLEAN", true},
      {"is_manual", "BOOLEAN", true},
      {"installed_at", "TIMESTAMP", true},
      {"created_at", "TIMESTAMP", true}}},
    {"_sys_meta", {{"key", "VARCHAR", false}, {"value", "VARCHAR", false}}},
    {"tool_skills",
     {{"id", "VARCHAR", false},
      {"tool_name", "VARCHAR", false},
      {"mcp_type", "VARCHAR", false},
      {"skill_text", "VARCHAR", false},
      {"skill_text_slm", "VARCHAR", false},
      {"is_enabled", "BOOLEAN", true},
      {"is_custom", "BOOLEAN", true},
      {"generated_at", "TIMESTAMP", true},
      {"updated_at", "TIMESTAMP", true}}},
    {"skill_defs",
     {{"id", "VARCHAR", false},
      {"name", "VARCHAR", false},
      {"goal", "VARCHAR", true},
      {"description", "VARCHAR", true},
      {"skill_def", "VARCHAR", false},
      {"tool_names", "VARCHAR[]", true},
      {"created_at", "TIMESTAMP", true},
      {"updated_at", "TIMESTAMP", true}}},
    {"workflow_memory_store",
     {{"workflow_id", "VARCHAR", false},
      {"run_id", "VARCHAR", false},
      {"memory_key", "VARCHAR", false},
      {"memory_value", "VARCHAR", false},
      {"scope", "VARCHAR", true},
      {"created_by", "VARCHAR", false},
      {"updated_at", "TIMESTAMP", true}}},
    {"subagent_definitions",
     {{"key", "VARCHAR", false},
      {"name", "VARCHAR", false},
      {"description", "VARCHAR", true},
      {"model", "VARCHAR", true},
      {"system_prompt", "VARCHAR", true},
      {"tools_json", "VARCHAR", true},
      {"max_turns", "INTEGER", true},
      {"created_at", "TIMESTAMP", true},
      {"updated_at", "TIMESTAMP", true}}},
};

} // namespace

// Passes texts straight to classifyOpenError, so no file is opened. Upper and lower case are mixed
// to show that case does not matter, and short fragments stand beside whole messages because a
// match anywhere in the text is enough.
TEST(Storage_DuckDbOpenErrors, ClassifiesOpenErrorsByText) {
    using K = DuckDbService::OpenErrorKind;
    const struct {
        const char* text;
        K kind;
    } cases[] = {
        {"IO Error: Failure while replaying WAL file \"/x/wistrel.duckdb.wal\": Corrupt WAL file: entry at byte",
         K::DamagedLog},
        {"FAILURE WHILE REPLAYING WAL", K::DamagedLog},
        {"Corrupt WAL file: computed checksum does not match", K::DamagedLog},
        {"IO Error: Could not set lock on file \"/x/wistrel.duckdb\": Conflicting lock is held", K::HeldLock},
        {"could NOT SET LOCK", K::HeldLock},
        {"database is locked", K::HeldLock},
        {"Unable to lock file", K::HeldLock},
        {"file already opened in another process", K::HeldLock},
        {"Access is denied", K::HeldLock},
        {"cannot remove /x/wistrel.duckdb.lock", K::HeldLock},
        // Both lists: the damaged log wins.
        {"Failure while replaying WAL: could not set lock", K::DamagedLog},
        // Naming the log is not enough: a healthy log must never be set aside.
        {"IO Error: Cannot open file \"/x/wistrel.duckdb.wal\": Permission denied", K::Other},
        {"IO Error: Cannot open file \"/x/wistrel.duckdb\": Permission denied", K::Other},
        {"", K::Other},
    };
    // The text is printed on a mismatch, since the loop alone would not show which row failed.
    for (const auto& c : cases) EXPECT_EQ(DuckDbService::classifyOpenError(c.text), c.kind) << c.text;
}

// Goes from an empty home to a complete database and compares the catalog with kSchema in both
// directions: the loop finds a missing or changed table, the count after it finds an extra one.
TEST_F(Storage_DuckDbOpen, FirstStartCreatesTheFileAndEveryTable) {
    // init has to make the folder as well as the file. If the fixture had already made it, this
    // part would go untested.
    ASSERT_FALSE(QFileInfo::exists(QFileInfo(dbFile()).path()));
    test_support::LogCapture logs;
    await(db().init());
    EXPECT_TRUE(QFileInfo(dbFile()).isFile());
    EXPECT_EQ(db().duckDbPath(), dbFile());
    EXPECT_TRUE(logs.contains("[DuckDB] Opening database at: " + dbFile()));

    for (const auto& t : kSchema) {
        // A table that does not exist gives no rows here instead of an error, so it shows up as a
        // size of 0 in the next check.
        const auto rows =
            await(db().query("SELECT column_name, data_type, is_nullable FROM information_schema.columns "
                             "WHERE table_name = ? ORDER BY ordinal_position",
                             {QString(t.table)}));
        // An ASSERT, because the loop below uses one index for both lists and would read past the
        // end of the shorter one.
        ASSERT_EQ(rows.size(), t.columns.size()) << t.table;
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i][0].toText(), t.columns[i].name) << t.table;
            EXPECT_EQ(rows[i][1].toText(), t.columns[i].type) << t.table << "." << t.columns[i].name;
            EXPECT_EQ(rows[i][2].toText(), t.columns[i].nullable ? "YES" : "NO") << t.table << "." << t.columns[i].name;
        }
    }
    // The loop above looks up known names and would not notice a table that kSchema lacks. With
    // the eleven entries of kSchema this must give 11.
    const auto tables = await(db().query("SELECT count(*) FROM information_schema.tables WHERE table_schema = 'main'"));
    EXPECT_EQ(tables[0][0].toInteger(), static_cast<std::int64_t>(kSchema.size()));

    // The defaults that readers fall back on.
    await(db().execute(
        "INSERT INTO github_mcp_servers (id, name, display_name, package_name) VALUES ('g', 'n', 'd', 'p')"));
    // The numbers below are positions in this select list, counted from 0: 2 is language, 4 is
    // launch_args, 8 is is_installed, 10 is is_manual and 11 is the test on created_at. A column
    // added in the middle shifts those after it.
    auto g =
        await(db().query("SELECT description, github_url, language, install_type, launch_args, required_env_vars, "
                         "env_vars, category, is_installed, is_active, is_manual, created_at IS NOT NULL "
                         "FROM github_mcp_servers"));
    EXPECT_EQ(g[0][0].text(), "");
    EXPECT_EQ(g[0][2].text(), "python");
    EXPECT_EQ(g[0][3].text(), "uvx");
    EXPECT_EQ(g[0][4].text(), "[]");
    EXPECT_EQ(g[0][6].text(), "{}");
    EXPECT_EQ(g[0][7].text(), "other");
    EXPECT_FALSE(g[0][8].toBool());
    EXPECT_FALSE(g[0][10].toBool());
    EXPECT_TRUE(g[0][11].toBool());
    await(db().execute("INSERT INTO subagent_definitions (key, name) VALUES ('k', 'n')"));
    auto s = await(db().query("SELECT model, tools_json, max_turns FROM subagent_definitions"));
    EXPECT_EQ(s[0][0].text(), "default");
    EXPECT_EQ(s[0][1].text(), "[]");
    EXPECT_EQ(s[0][2].toInteger(), 8);
}

// The defaults a row gets when a writer leaves a column out: the index servers
// and the stores insert only some columns and read the rest back.
TEST_F(Storage_DuckDbOpen, ColumnsLeftOutTakeTheirDefaults) {
    // Each insert names just the NOT NULL columns of its table, and the select reads columns that
    // were left out. Times differ from run to run, so the selects ask whether they are set, or
    // match them with a pattern of date and time, instead of comparing values.
    const struct {
        const char* insert;
        const char* select;
        // One text for each selected column, in order. toText gives booleans as true or false and
        // numbers as digits, so one list can hold mixed kinds: max_turns is the text 8.
        std::vector<QString> expected;
    } cases[] = {
        {"INSERT INTO tasks (id, name, data) VALUES ('t', 'n', '{}')",
         "SELECT enabled, agent_id IS NULL, tags IS NULL, created_at IS NOT NULL, updated_at IS NOT NULL FROM tasks",
         {"true", "true", "true", "true", "true"}},
        {"INSERT INTO internal_mcp_configs (id, task_id, mcp_type, params) VALUES ('i', 't', 'm', '{}')",
         "SELECT enabled, created_at IS NOT NULL, updated_at IS NOT NULL FROM internal_mcp_configs",
         {"true", "true", "true"}},
        {"INSERT INTO document_index (id, root_path, file_path, file_name, file_type) VALUES ('d', 'r', 'p', 'f', 't')",
         "SELECT content_text IS NULL, embedding_json IS NULL, file_size IS NULL, "
         "indexed_at LIKE '____-__-__ __:__:__%' FROM document_index",
         {"true", "true", "true", "true"}},
        {"INSERT INTO website_index (id, seed_url, url, domain) VALUES ('w', 's', 'u', 'd')",
         "SELECT title IS NULL, http_status IS NULL, indexed_at LIKE '____-__-__ __:__:__%' FROM website_index",
         {"true", "true", "true"}},
        {"INSERT INTO py_tools (id, name, input_schema, code) VALUES ('p', 'n', '{}', 'c')",
         "SELECT description, requirements, venv_ready, is_active, generation_prompt, created_at IS NOT NULL, "
         "updated_at IS NOT NULL FROM py_tools",
         {"", "", "false", "true", "", "true", "true"}},
        {"INSERT INTO tool_skills (id, tool_name, mcp_type, skill_text, skill_text_slm) VALUES ('h', 't', 'm', 's', "
         "'l')",
         "SELECT is_enabled, is_custom, generated_at IS NOT NULL, updated_at IS NOT NULL FROM tool_skills",
         {"true", "false", "true", "true"}},
        {"INSERT INTO skill_defs (id, name, skill_def) VALUES ('s', 'n', 'd')",
         "SELECT goal, description, tool_names IS NULL, created_at IS NOT NULL, updated_at IS NOT NULL FROM skill_defs",
         {"", "", "true", "true", "true"}},
        {"INSERT INTO workflow_memory_store (workflow_id, run_id, memory_key, memory_value, created_by) "
         "VALUES ('w', 'r', 'k', 'v', 'a')",
         "SELECT scope, updated_at IS NOT NULL FROM workflow_memory_store",
         {"workflow", "true"}},
        {"INSERT INTO subagent_definitions (key, name) VALUES ('k', 'n')",
         "SELECT description, model, system_prompt, tools_json, max_turns, created_at IS NOT NULL, "
         "updated_at IS NOT NULL FROM subagent_definitions",
         {"", "default", "", "[]", "8", "true", "true"}},
    };
    for (const auto& c : cases) {
        // There is no init before this loop: the first execute opens the file and creates the
        // tables. The cases use different tables, so no case sees the row of another.
        await(db().execute(c.insert));
        const auto rows = await(db().query(c.select));
        // A second row would mean that the table was not empty at the start, and rows[0] might
        // then be the wrong one.
        ASSERT_EQ(rows.size(), 1u) << c.insert;
        ASSERT_EQ(rows[0].size(), c.expected.size()) << c.select;
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(rows[0][i].toText(), c.expected[i]) << c.select << " column " << i;
    }

    // The memory table's key is the three columns together: the same key in
    // another run is a row of its own, the same key in the same run is not.
    await(
        db().execute("INSERT INTO workflow_memory_store (workflow_id, run_id, memory_key, memory_value, created_by) "
                     "VALUES ('w', 'r2', 'k', 'v', 'a')"));
    // The loop has already stored the key w, r, k, so this insert must fail although its value is
    // new. The insert with run r2 before it has to succeed, since await would throw its error and
    // end the test.
    EXPECT_THROW(await(db().execute("INSERT INTO workflow_memory_store (workflow_id, run_id, memory_key, memory_value, "
                                    "created_by) VALUES ('w', 'r', 'k', 'v2', 'a')")),
                 norbrel::DuckDbError);
}

// Tables are created only where they are missing, so a table that is already there would stay
// without a newer column. init has to add is_manual separately, keep the stored row and let it
// read as false.
TEST_F(Storage_DuckDbOpen, ExistingTablesKeepTheirRowsAndGainTheMissingColumn) {
    {
        // The inner block closes this connection before init opens the same file through the
        // service.
        auto raw = rawOpen();
        // The registry table as files made before the is_manual column have it.
        raw->execute(
            "CREATE TABLE github_mcp_servers (id VARCHAR PRIMARY KEY, name VARCHAR NOT NULL, display_name "
            "VARCHAR NOT NULL, description TEXT DEFAULT '', github_url VARCHAR DEFAULT '', language VARCHAR "
            "DEFAULT 'python', install_type VARCHAR DEFAULT 'uvx', package_name VARCHAR NOT NULL, "
            "entry_point VARCHAR, launch_args JSON DEFAULT '[]', required_env_vars JSON DEFAULT '[]', "
            "env_vars JSON DEFAULT '{}', category VARCHAR DEFAULT 'other', is_installed BOOLEAN DEFAULT "
            "FALSE, is_active BOOLEAN DEFAULT FALSE, installed_at TIMESTAMP, created_at TIMESTAMP DEFAULT "
            "CURRENT_TIMESTAMP)");
        raw->execute("INSERT INTO github_mcp_servers (id, name, display_name, package_name) VALUES (?, ?, ?, ?)",
                     {"old", "Old", "Old one", "pkg"});
    }
    await(db().init());
    const auto rows = await(db().query("SELECT id, is_manual FROM github_mcp_servers"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].text(), "old");
    EXPECT_FALSE(rows[0][1].toBool());
}

// The legacy file is taken over when there is no database file yet. The first half shows the copy,
// the second that an existing database, even one with an empty tasks table, is not replaced by it.
TEST_F(Storage_DuckDbOpen, LegacyFileIsCopiedOnceAndLeftInPlace) {
    {
        auto legacy = rawOpen(legacyFile());
        legacy->execute(norbrel::schema::kCreateTasks);
        legacy->execute("INSERT INTO tasks (id, name, data) VALUES (?, ?, CAST(? AS JSON))",
                        {"t1", "Legacy", mcp_core::json::dump(storage_test::legacyTask("t1", "Legacy", ""))});
        // Moves the row from the log into the file itself, so that a copy of the file alone
        // contains it.
        legacy->execute("CHECKPOINT");
    }
    test_support::LogCapture logs;
    await(db().init());
    EXPECT_TRUE(logs.contains("[DuckDB] Migrated legacy DB from: " + legacyFile() + " -> " + dbFile()));
    // Copied, not moved: the old file must still be at its place afterwards.
    EXPECT_TRUE(QFileInfo::exists(legacyFile()));
    EXPECT_EQ(await(db().query("SELECT name FROM tasks"))[0][0].text(), "Legacy");

    // With the row gone, a second copy becomes visible: it would bring the name Legacy back after
    // the next init.
    await(db().execute("DELETE FROM tasks"));
    await(db().close());
    // Drops the message of the first copy, which would otherwise make the check after the second
    // init fail.
    logs.clear();
    await(db().init());
    EXPECT_FALSE(logs.contains("Migrated legacy DB"));
    EXPECT_TRUE(await(db().query("SELECT name FROM tasks")).empty()) << "the legacy copy came back";
}

// Uses a second process, because the lock on a DuckDB file keeps other processes out. The open
// must fail after one retry with DuckDB's own message, and the same service must open the file
// once the holder is gone.
TEST_F(Storage_DuckDbOpen, FileHeldByAnotherProcessIsRetriedOnceThenReported) {
    QDir().mkpath(QFileInfo(dbFile()).path());
    HelperProcess holder("hold", {dbFile()});
    // The helper reports ready when it has the file. Without this wait init could come first and
    // open the file itself.
    ASSERT_TRUE(holder.waitForLine("ready")) << holder.lines().join('\n').toStdString();
    // A plain file that merely has the name of a lock file. Deleting it does not free the
    // database, whose lock is held on the database file by the helper, so the retry still fails.
    QFile lock(dbFile() + ".lock");
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.close();

    test_support::LogCapture logs;
    try {
        await(db().init());
        // Reached only if init returned without an error. FAIL also leaves the test, so the checks
        // below never run on an open database.
        FAIL() << "opened a file another process holds";
    } catch (const norbrel::DuckDbError& e) {
        EXPECT_TRUE(e.message().toLower().contains("could not set lock")) << e.what();
    }
    // One line about the lock stands for one retry; a loop of retries would log more. The count of
    // opening lines shows that the retry does not announce the opening a second time.
    EXPECT_EQ(logs.lines().filter("[DuckDB] Database appears locked (hot-restart?)").size(), 1);
    EXPECT_EQ(logs.lines().filter("[DuckDB] Opening database at: ").size(), 1);
    EXPECT_TRUE(logs.contains("[DuckDB] Deleted stale lock file: " + dbFile() + ".lock"));
    EXPECT_FALSE(QFileInfo::exists(dbFile() + ".lock"));
    // A failed init must not leave the service half open, or the init further down would take the
    // database for open and do nothing.
    EXPECT_FALSE(db().isOpen());

    // The system drops the lock when the process dies, so nothing has to be cleaned up before the
    // next init.
    holder.kill();
    await(db().init());
    EXPECT_TRUE(db().isOpen());
}

// DuckDB's own statics are made when the first file opens, after the
// application's service, so they are destroyed before it: a job still queued
// when the program ends must not open or close the file after they are gone
// (the sanitizer build reports a freed allocator, and ends with code 1).
TEST_F(Storage_DuckDbOpen, AProgramEndingWithStatementsQueuedEndsCleanly) {
    QDir().mkpath(QFileInfo(dbFile()).path());
    // This mode gets no path. The check at the end reads dbFile(), so the child has to work on the
    // same database as this test.
    HelperProcess child("exit");
    ASSERT_TRUE(child.waitForLine("exiting")) << child.lines().join('\n').toStdString();
    ASSERT_TRUE(child.waitForExit());
    // Checked along with the exit code, because QProcess gives a meaningful exit code only after a
    // normal exit; a crash is seen here.
    EXPECT_EQ(child.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.process().exitCode(), 0);
    // The job that was running at the end finished before the file closed.
    EXPECT_TRUE(child.lines().contains("slow job done")) << child.lines().join('\n').toStdString();
    // The queued statements ran before the end; the file is whole and closed.
    auto file = rawOpen();
    // The query would throw if the tasks table were missing, so a count of 0 also shows that the
    // child got as far as creating its tables.
    EXPECT_EQ(file->query("SELECT count(*) FROM tasks").front().front().toInteger(), 0);
}

// The helper leaves 40 rows that are still in the log when it ends. Opening must read them back
// from there, and must not treat a log left behind by a dead process as a damaged one.
TEST_F(Storage_DuckDbOpen, HealthyLogOfAKilledWriterIsReplayedNotArchived) {
    QDir().mkpath(QFileInfo(dbFile()).path());
    HelperProcess writer("wal", {dbFile(), "40"});
    ASSERT_TRUE(writer.waitForLine("ready"));
    // The file stays locked as long as the helper lives, so init has to wait for its end.
    ASSERT_TRUE(writer.waitForExit());
    // With an empty log the 40 rows would already be in the file, and the count below would pass
    // without any replay.
    ASSERT_TRUE(QFileInfo(dbFile() + ".wal").size() > 0) << "the writer checkpointed";

    await(db().init());
    EXPECT_EQ(await(db().query("SELECT count(*) FROM x"))[0][0].toInteger(), 40);
    EXPECT_TRUE(archivedLogs().isEmpty());
}

// Breaks the log of a writer that has ended, then expects init to set the log aside whole, open
// the file without it and create the tables as usual. The rows in the log are lost; what was in
// the file stays.
TEST_F(Storage_DuckDbOpen, DamagedLogIsArchivedAndTheFileReopens) {
    QDir().mkpath(QFileInfo(dbFile()).path());
    HelperProcess writer("wal", {dbFile(), "40"});
    ASSERT_TRUE(writer.waitForLine("ready"));
    ASSERT_TRUE(writer.waitForExit());
    QFile wal(dbFile() + ".wal");
    ASSERT_TRUE(wal.open(QIODevice::ReadWrite));
    QByteArray bytes = wal.readAll();
    // Makes sure that the loop below has bytes to change. With 401 bytes it changes those at 200,
    // 237 and 274; with 300 or fewer it would change none.
    ASSERT_GT(bytes.size(), 400);
    // Inverts one byte in every 37 and leaves the first 200 and last 100 alone. In a log of 700
    // bytes these are the eleven offsets 200, 237 and so on up to 570. The size stays the same,
    // which the check on the archive relies on.
    for (qsizetype i = 200; i < bytes.size() - 100; i += 37) bytes[i] = char(bytes[i] ^ 0xff);
    // readAll has moved the position to the end. Without this step the changed bytes would be
    // appended and the healthy ones would stay in front of them.
    wal.seek(0);
    wal.write(bytes);
    // Closing writes out what QFile still buffers, so init sees the whole damaged log.
    wal.close();

    test_support::LogCapture logs;
    // The archive's name ends in a time in milliseconds. Taking the time before and after init
    // gives the range it must lie in.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    await(db().init());
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    EXPECT_TRUE(logs.contains("[DuckDB] WAL replay failed. Attempting recovery by archiving WAL and reopening."));
    const QStringList archived = archivedLogs();
    ASSERT_EQ(archived.size(), 1);
    // toLongLong gives 0 for an ending that is not a number, and 0 fails the lower bound below.
    const qint64 stamp = archived[0].mid(QString("wistrel.duckdb.wal.corrupt.").size()).toLongLong();
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    // The same size shows that the archive is the complete log and not a shortened or new one.
    EXPECT_EQ(QFileInfo(QFileInfo(dbFile()).path() + "/" + archived[0]).size(), bytes.size());
    // The checkpointed table is there, the rows of the lost log are not; every table exists.
    EXPECT_EQ(await(db().query("SELECT count(*) FROM x"))[0][0].toInteger(), 0);
    EXPECT_NO_THROW(await(db().query("SELECT count(*) FROM tasks")));
}

// The file opens, but its tables cannot be written. init must then close it again: if the service
// stayed open without tables, later statements would run against an unfinished database and
// nothing would try again.
TEST_F(Storage_DuckDbOpen, FailedTableCreationClosesSoTheNextUseRetries) {
    {
        auto raw = rawOpen(); // an empty database file
    }
    // Committing needs the log, and the log cannot be made: table creation fails.
    ASSERT_TRUE(QFile::link("/nonexistent-norbrel-dir/x.wal", dbFile() + ".wal"));
    EXPECT_THROW(await(db().init()), norbrel::DuckDbError);
    EXPECT_FALSE(db().isOpen());
    // isSymLink asks about the link itself. exists would follow the link and give false for a
    // target that is not there, whether or not the link had been moved.
    EXPECT_TRUE(QFileInfo(dbFile() + ".wal").isSymLink()) << "the log was set aside for an error that only names it";

    // Removes the link, so the log can be made as an ordinary file. The query after it opens the
    // file and creates the tables without a call to init.
    ASSERT_TRUE(QFile::remove(dbFile() + ".wal"));
    EXPECT_EQ(await(db().query("SELECT count(*) FROM tasks"))[0][0].toInteger(), 0);
}

// Tells the two cases apart by a task in the old form, which only the migration changes: it must
// stay as it is after a second init, and be changed after close() and the next use.
TEST_F(Storage_DuckDbOpen, InitOnAnOpenDatabaseDoesNothingCloseMakesTheNextUseReopen) {
    await(db().init());
    const Json legacy = storage_test::legacyTask("t1", "Single", "Do it");
    // Stored after init, so the migration that ran with the first opening has not seen this row.
    await(db().execute("INSERT INTO tasks (id, name, data) VALUES (?, ?, CAST(? AS JSON))",
                       {"t1", "Single", mcp_core::json::dump(legacy)}));
    test_support::LogCapture logs;
    await(db().init());
    EXPECT_FALSE(logs.contains("[DuckDB] Opening database"));
    // json_extract gives NULL for a path that is not there, so true means that the row still has
    // no agents and is in its old form.
    auto data = await(db().query("SELECT json_extract(data, '$.agents') IS NULL FROM tasks"));
    EXPECT_TRUE(data[0][0].toBool()) << "init on an open database ran the migration";

    // A file without the migration level (one of an earlier version) is migrated when it is opened again.
    await(db().execute("DELETE FROM _sys_meta"));
    await(db().close());
    EXPECT_FALSE(db().isOpen());
    // The path is still known after close(), without opening the file again.
    EXPECT_EQ(db().duckDbPath(), dbFile());
    // This query opens the file by itself, and the migration must be finished before it runs. The
    // single task then holds a list with one agent.
    data = await(db().query("SELECT json_array_length(json_extract(data, '$.agents')) FROM tasks"));
    EXPECT_EQ(data[0][0].toInteger(), 1);
    EXPECT_TRUE(logs.contains("[DuckDB] Opening database at: "));
}

// A store left idle lets its file go: what its log held is checkpointed into
// the file, and the next job opens it again without a log line, the store
// open for its callers all the while. Only close() ends that.
TEST_F(Storage_DuckDbOpen, AnIdleStoreLetsItsFileGoAndTheNextJobOpensItAgain) {
    // Idle time passes only through advance, so the test reaches the limit to the millisecond
    // without waiting for it.
    auto clock = std::make_shared<mcp_core::ManualClock>();
    db().setIdleClockForTesting(clock);
    // Runs however the test is left, also when an ASSERT returns early, and takes the manual clock
    // out of the service again.
    const auto realTime = qScopeGuard([this] { db().setIdleClockForTesting(nullptr); });
    await(db().init());
    await(db().execute("INSERT INTO tasks (id, name, data) VALUES (?, ?, CAST(? AS JSON))", {"t1", "One", "{}"}));
    const QString wal = dbFile() + ".wal";
    // The log must hold something first, otherwise its size of 0 after the release would prove
    // nothing.
    ASSERT_GT(QFileInfo(wal).size(), 0);

    // One millisecond short of the limit the file must still be held; the next step of 1ms reaches
    // the limit exactly, which is enough for the release.
    clock->advance(DuckDbService::kIdleBeforeRelease - 1ms);
    EXPECT_TRUE(db().holdsFile());
    clock->advance(1ms);
    // The release is a job for the worker, so the file is still held for a moment after the clock
    // moves. qWaitFor keeps handling events meanwhile and gives up after 60000 ms.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !db().holdsFile(); }, 60000));
    // The two questions differ: isOpen tells whether callers may go on using the store, holdsFile
    // whether the file is open at this moment.
    EXPECT_TRUE(db().isOpen());
    // QFileInfo gives 0 for a file that does not exist too, so it does not matter whether the log
    // was emptied or removed.
    EXPECT_EQ(QFileInfo(wal).size(), 0) << "closing the file checkpoints its log";

    test_support::LogCapture logs;
    EXPECT_EQ(await(db().query("SELECT name FROM tasks WHERE id = ?", {"t1"}))[0][0].toText(), "One");
    EXPECT_TRUE(db().holdsFile());
    // The search text has no closing bracket, so it also finds tags that merely begin with DuckDB.
    EXPECT_FALSE(logs.contains("[DuckDB")) << logs.lines().join('\n').toStdString();

    // After close() the next job opens the file as a first one does, with its log line.
    await(db().close());
    EXPECT_FALSE(db().isOpen());
    // The result is not needed; the statement is there to make the service open the file.
    await(db().query("SELECT count(*) FROM tasks"));
    EXPECT_TRUE(logs.contains("[DuckDB] Opening database at: "));
}

// Each job starts the quiet spell again: a job within it keeps the file for
// a whole spell after that job.
TEST_F(Storage_DuckDbOpen, AJobWithinTheQuietSpellKeepsTheFileForAnotherSpell) {
    auto clock = std::make_shared<mcp_core::ManualClock>();
    db().setIdleClockForTesting(clock);
    const auto realTime = qScopeGuard([this] { db().setIdleClockForTesting(nullptr); });
    await(db().init());
    await(db().execute("INSERT INTO tasks (id, name, data) VALUES (?, ?, CAST(? AS JSON))", {"t1", "One", "{}"}));
    const QString wal = dbFile() + ".wal";
    // As long as nothing checkpoints the log it keeps its content, which makes its size the sign
    // of a release further down.
    ASSERT_GT(QFileInfo(wal).size(), 0);

    const auto half = DuckDbService::kIdleBeforeRelease / 2;
    clock->advance(half);
    await(db().query("SELECT count(*) FROM tasks"));
    // With a spell of 60 s, for example, the clock would now stand 60.001 s after the insert but
    // only 30.001 s after the query, so the file must stay.
    clock->advance(half + 1ms); // past the end of the first spell, within the second
    // A release started at the end of the first spell would run before this
    // job (the worker takes them in order) and checkpoint the log.
    await(db().query("SELECT count(*) FROM tasks"));
    // holdsFile alone could not show this: if the file had been let go, the query just above would
    // have opened it again. The emptied log would still give the release away.
    EXPECT_GT(QFileInfo(wal).size(), 0) << "the file was let go within a quiet spell";
    EXPECT_TRUE(db().holdsFile());
}

// Sends one value of each kind through placeholders and reads it back, then reads kinds that come
// only from expressions, such as a HUGEINT sum and a DECIMAL.
TEST_F(Storage_DuckDbOpen, StatementsBindEveryKindOfValue) {
    await(
        db().execute("CREATE TABLE vals (t VARCHAR, b BOOLEAN, i BIGINT, r DOUBLE, l VARCHAR[], ts TIMESTAMP, "
                     "j JSON, n VARCHAR)"));
    // Pasted into the statement, this text would end the string and drop the table. Bound, it is
    // plain data, and it has to match itself again in the WHERE below. The quotes and the ü test
    // the encoding as well.
    const QString hostile = "x'); DROP TABLE vals; -- \"ü\"";
    const auto ts = *mcp_core::DateTime::fromFields(2025, 6, 7, 8, 9, 10, 123456, true);
    // The integer is one beyond 2^53 in size, which a double cannot hold: on a way through double
    // it would come back as -9007199254740992. The last value is a DbValue without content and is
    // stored as NULL.
    await(db().execute("INSERT INTO vals VALUES (?, ?, ?, ?, ?, ?, CAST(? AS JSON), ?)",
                       {hostile, true, std::int64_t(-9007199254740993), 2.5, QStringList{"a", "b'c", ""},
                        DbValue::timestampMicros(ts.microsSinceEpoch()), QString(R"({"k":[1,2]})"), DbValue()}));
    const auto rows =
        await(db().query("SELECT t, b, i, r, l, ts, j, n, i + 1, sum(i) OVER (), CAST(r AS DECIMAL(10,2)) "
                         "FROM vals WHERE t = ?",
                         {hostile}));
    ASSERT_EQ(rows.size(), 1u);
    const auto& r = rows[0];
    EXPECT_EQ(r[0].text(), hostile);
    EXPECT_TRUE(r[1].toBool());
    EXPECT_EQ(r[2].toInteger(), -9007199254740993);
    EXPECT_DOUBLE_EQ(r[3].toReal(), 2.5);
    ASSERT_EQ(r[4].kind(), DbValue::Kind::List);
    // The empty third item is kept: it is the nothing between the last comma with its space and
    // the bracket.
    EXPECT_EQ(r[4].toText(), "[a, b'c, ]");
    EXPECT_EQ(r[5].timestampMicros(), ts.microsSinceEpoch());
    EXPECT_EQ(r[5].toText(), "2025-06-07 08:09:10.123456");
    EXPECT_EQ(r[6].text(), R"({"k":[1,2]})");
    EXPECT_TRUE(r[7].isNull());
    // Computed by the database from the stored value, so it also shows that the number arrived
    // there exactly.
    EXPECT_EQ(r[8].toInteger(), -9007199254740992);
    EXPECT_EQ(r[9].toInteger(), -9007199254740993) << "a HUGEINT sum that fits stays an integer";
    // A DECIMAL column is read as a real number.
    EXPECT_DOUBLE_EQ(r[10].toReal(), 2.5);

    // DuckDB's own error text reaches the caller.
    try {
        await(db().query("SELECT nope FROM vals"));
        FAIL();
    } catch (const norbrel::DuckDbError& e) {
        EXPECT_TRUE(e.message().contains("nope")) << e.what();
    }
    // One placeholder and no value: this has to be an error, not a row with NULL.
    EXPECT_THROW(await(db().execute("INSERT INTO vals (t) VALUES (?)", {})), norbrel::DuckDbError);
}

// A statement with parameters is kept for its next use: the same text read
// again after the table changed under it (a new column, a dropped and
// recreated table, a failed run) still reads what the table holds now, and a
// statement run again from inside a scan of its own result runs as well.
TEST_F(Storage_DuckDbOpen, AKeptStatementReadsTheTableAsItIsNow) {
    // The text stays the same through the whole test, so each run can meet the statement kept from
    // the one before. The star makes its columns depend on the table as it is at the time.
    const QString byName = "SELECT * FROM kept WHERE name = ?";
    await(db().execute("CREATE TABLE kept (name VARCHAR, n BIGINT)"));
    await(db().execute("INSERT INTO kept VALUES ('a', 1), ('b', 2)"));
    EXPECT_EQ(await(db().query(byName, {QString("a")})).at(0).at(1).toInteger(), 1);

    await(db().execute("ALTER TABLE kept ADD COLUMN note VARCHAR DEFAULT 'new'"));
    auto rows = await(db().query(byName, {QString("b")}));
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].size(), 3u) << "the kept statement did not see the new column";
    EXPECT_EQ(rows[0][2].text(), "new");

    await(db().execute("DROP TABLE kept"));
    // The kept statement now refers to a table that is gone. The run must fail, and that failure
    // must not spoil the same text for the new table below.
    EXPECT_THROW(await(db().query(byName, {QString("a")})), norbrel::DuckDbError);
    await(db().execute("CREATE TABLE kept (name VARCHAR, n BIGINT)"));
    await(db().execute("INSERT INTO kept VALUES ('a', 7)"));
    rows = await(db().query(byName, {QString("a")}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][1].toInteger(), 7);
    // The run before bound a value to this text. A kept statement must not fall back on it when a
    // value is missing, and the next line shows that it works again after the error.
    EXPECT_THROW(await(db().query(byName, {})), norbrel::DuckDbError) << "a missing parameter";
    EXPECT_EQ(await(db().query(byName, {QString("a")})).size(), 1u);

    // Runs two statements on the same connection while the outer scan is still going on. The
    // second has exactly the text of the outer one, so the kept statement is in use at that moment
    // and must not be reset under the scan.
    auto nested = [byName](norbrel::DbConnection& c) {
        std::vector<std::size_t> inner;
        c.scan("SELECT name FROM kept WHERE name = ?", {QString("a")}, [&](const norbrel::DbChunkView& chunk) {
            for (std::size_t r = 0; r < chunk.rowCount(); ++r) {
                // A view of bytes that belong to the chunk; fromUtf8 copies them before they are
                // bound as a value.
                const auto name = chunk.bytes(0, r);
                inner.push_back(c.query(byName, {QString::fromUtf8(name.data(), qsizetype(name.size()))}).size());
                inner.push_back(c.queryUtf8("SELECT name FROM kept WHERE name = ?", {QString("a")}).size());
            }
        });
        return inner;
    };
    // One row has the name a, so the scan's loop runs once and notes two sizes, both 1. Lost or
    // repeated rows in the outer scan would change the number of entries.
    EXPECT_EQ(await(db().withConnection(std::move(nested))), (std::vector<std::size_t>{1, 1}));
}

// A scan hands out every row's bytes in place, chunk after chunk: short texts
// (kept inside DuckDB's string header), long ones, NULLs and more rows than
// one chunk holds read as a query reads them.
TEST_F(Storage_DuckDbOpen, ScanReadsEveryRowInPlace) {
    await(db().execute("CREATE TABLE words (n BIGINT, t VARCHAR, j JSON)"));
    // Row 4 gets the short text ü4, row 5 three times the long text and then 5, and row 97 NULL,
    // as the first matching branch wins. DuckDB's usual chunk holds 2048 rows, so 5000 rows need
    // at least three.
    await(
        db().execute("INSERT INTO words SELECT i, CASE WHEN i % 97 = 0 THEN NULL WHEN i % 2 = 0 THEN 'ü' || i "
                     "ELSE repeat('long text ', 3) || i END, '[' || i || ']' FROM range(5000) t(i)"));
    // Both readings sort by n, so that row i of the one can be compared with row i of the other.
    const auto rows = await(db().query("SELECT t, j FROM words ORDER BY n"));
    auto job = [](norbrel::DbConnection& c) {
        // The optional keeps NULL apart from an empty text, which the bytes alone would not do.
        std::vector<std::pair<std::optional<QString>, QString>> read;
        c.scan("SELECT t, j FROM words ORDER BY n", {}, [&read](const norbrel::DbChunkView& chunk) {
            for (std::size_t r = 0; r < chunk.rowCount(); ++r) {
                const std::string_view t = chunk.bytes(0, r);
                const std::string_view j = chunk.bytes(1, r);
                // The texts are copied here, inside the callback, because the views point into the
                // chunk. For a NULL row the bytes are not looked at.
                read.emplace_back(
                    chunk.isNull(0, r) ? std::nullopt : std::optional(QString::fromUtf8(t.data(), qsizetype(t.size()))),
                    QString::fromUtf8(j.data(), qsizetype(j.size())));
            }
        });
        return read;
    };
    const auto scanned = await(db().withConnection(std::move(job)));
    ASSERT_EQ(scanned.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // An ASSERT, because the comparison below reads the text of both sides and needs them to
        // agree on NULL first.
        ASSERT_EQ(scanned[i].first.has_value(), !rows[i][0].isNull()) << i;
        if (scanned[i].first) {
            EXPECT_EQ(*scanned[i].first, rows[i][0].text()) << i;
        }
        EXPECT_EQ(scanned[i].second, rows[i][1].text()) << i;
    }

    // Whole numbers are read in place too (NULL as 0); other kinds are refused.
    auto integers = [](norbrel::DbConnection& c) {
        std::vector<std::int64_t> read;
        c.scan("SELECT n FROM words", {}, [&read](const norbrel::DbChunkView& chunk) {
            // The column comes first and the row second, and rows count from 0 again in each
            // chunk.
            for (std::size_t r = 0; r < chunk.rowCount(); ++r) read.push_back(chunk.integer(0, r));
        });
        return read;
    };
    const auto numbers = await(db().query("SELECT n FROM words"));
    const auto scannedNumbers = await(db().withConnection(std::move(integers)));
    ASSERT_EQ(scannedNumbers.size(), numbers.size());
    for (std::size_t i = 0; i < numbers.size(); ++i)
        EXPECT_EQ(scannedNumbers[i], numbers[i][0].isNull() ? 0 : numbers[i][0].toInteger()) << i;
    // The callback does nothing, so the error can only come from the scan itself, which refuses
    // the DOUBLE column. It travels from the job through await to the caller.
    auto reals = [](norbrel::DbConnection& c) { c.scan("SELECT n::DOUBLE FROM words", {}, [](const auto&) {}); };
    EXPECT_THROW(await(db().withConnection(std::move(reals))), norbrel::DuckDbError) << "only text and whole numbers";
}

// Shows three ways to deal with bad content: _decodeJsonMap throws, _decodeJsonMapSafe gives an
// empty object instead, and _decodeJsonList gives an empty list. No database is needed, since the
// readers take values directly.
TEST(Storage_JsonColumnReaders, DecodeStoredValues) {
    EXPECT_EQ(DuckDbService::_decodeJsonMap(DbValue(QString("  {\"a\":1}  "))), Json({{"a", 1}}));
    EXPECT_EQ(DuckDbService::_decodeJsonMap(Json({{"b", 2}})), Json({{"b", 2}}));
    // This Json is a string whose text is an object, not an object itself, so the reader has to
    // parse it once more.
    EXPECT_EQ(DuckDbService::_decodeJsonMap(Json("{\"c\":3}")), Json({{"c", 3}}));
    const struct {
        DbValue value;
        // The complete message, compared letter by letter. Broken text and a well formed list
        // share one message, while kinds that cannot hold JSON are named by their type.
        const char* error;
    } failing[] = {
        {DbValue(QString("[1]")), "JSON value is not an object"},
        {DbValue(QString("{broken")), "JSON value is not an object"},
        {DbValue(std::int64_t(5)), "Unsupported JSON payload type: BIGINT"},
        {DbValue(), "Unsupported JSON payload type: NULL"},
    };
    for (const auto& f : failing) {
        try {
            DuckDbService::_decodeJsonMap(f.value);
            // ADD_FAILURE records the failure without leaving the test, so the safe reader is
            // still checked for this value.
            ADD_FAILURE() << f.value.toText().toStdString();
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), f.error);
        }
        EXPECT_EQ(DuckDbService::_decodeJsonMapSafe(f.value), Json::object());
    }

    EXPECT_EQ(DuckDbService::_decodeJsonList(DbValue(QString("[\"x\",1]"))), Json::parse(R"(["x",1])"));
    // A list column is taken as it is, each text becoming one string of the JSON list.
    EXPECT_EQ(DuckDbService::_decodeJsonList(DbValue(QStringList{"p", "q"})), Json::parse(R"(["p","q"])"));
    // Valid JSON that is not a list, such as an object or a single string, is not wrapped into
    // one; it gives an empty list just as NULL and broken text do.
    for (const DbValue& v : {DbValue(), DbValue(QString("not json")), DbValue(QString("{\"a\":1}")),
                             DbValue(QString("\"text\"")), DbValue(true)})
        EXPECT_EQ(DuckDbService::_decodeJsonList(v), Json::array()) << v.toText().toStdString();
}
