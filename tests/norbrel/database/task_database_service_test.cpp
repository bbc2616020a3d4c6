// The task store on a real database file, with the real credential cipher
// keeping secret values encrypted in the stored JSON.
#include "norbrel/database/task_database_service.h"

#include "mcp_core/utils/date_time.h"
#include "norbrel/config/credential_cipher.h"
#include "norbrel_api/models/task_model_hooks.h"
#include "tests/norbrel/database/storage_fixtures.h"
#include "tests/support/log_capture.h"

#include <QFile>
#include <QMutex>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <map>

using norbrel::TaskDatabaseService;
using norbrel_api::WorkflowTask;
using storage_test::Json;
using test_support::await;
namespace json = mcp_core::json;

namespace {

// Adds the service under test and two helpers that go around it: rawData shows a row as stored,
// insertRaw plants one the service would not write. Tests set what the service returns against
// what the row holds.
class Storage_TaskStore : public storage_test::StorageFixture {
protected:
    // Shares the database with db(), so a row written by plain SQL is seen by the service. It is
    // built before the test body runs, hence before useRealCipher(); a key installed later still
    // counts for the next save.
    TaskDatabaseService store{norbrel::DuckDbService::instance()};

    // Nothing is decrypted here: sealed values come back with their "enc_v1:" prefix. An id
    // without a row gives a null Json.
    Json rawData(const QString& id) {
        const auto rows = await(db().query("SELECT data FROM tasks WHERE id = ?", {id}));
        return rows.empty() ? Json() : json::parse(rows[0][0].text());
    }
    // Skips encryption and every check but JSON syntax, which is why even "[1, 2]" gets in. The
    // fixed date of 2000 puts these rows behind all tasks saved by the service in a newest-first
    // list. Columns not named here (tags, agent_id, enabled) keep their defaults.
    void insertRaw(const QString& id, const QString& name, const QString& data) {
        await(db().execute("INSERT INTO tasks (id, name, data, updated_at) VALUES (?, ?, CAST(? AS JSON), ?)",
                           {id, name, data, QString("2000-01-01T00:00:00")}));
    }
};

// The prompt follows from the name, so saving an id again under another name changes both. Options
// are taken by value: a caller can alter its own copy and pass it again for a second save.
WorkflowTask task(const QString& id, const QString& name, WorkflowTask::Options o = {}) {
    return WorkflowTask(id, name, "Prompt of " + name, norbrel_api::ExecutionPlan("@manual"), std::move(o));
}

// A task holding every kind of secret the store keeps encrypted, at task and at agent level.
const char* kSecretTask = R"({
  "id": "secret-task", "name": "Secrets", "prompt": "p",
  "execution_plan": {"cron_expression": "@manual"},
  "created_at": "2025-01-02T03:04:05.006", "updated_at": "2025-01-02T03:04:05.006",
  "llm_config": {"provider": "openai", "model": "gpt-4o", "api_key": "sk-task"},
  "mcp_tools": [{"server_url": "https://mcp.example", "api_key": "mcp-key", "api_password": "mcp-pass"}],
  "providers": {
    "web_search": {"type": "serper", "api_key": "search-key"},
    "email": {"type": "google", "auth_data": {"client_id": "cid", "client_secret": "csecret",
                                               "access_token": "atoken", "refresh_token": "rtoken"}}},
  "notification": {
    "sftp_output": {"password": "sftp-pass", "private_key": "sftp-key", "host": "h"},
    "upload": {"google_drive": {"api_key": "gd-key"}, "one_drive": {"api_key": "od-key"},
               "sftp": {"url": "sftp.example", "user": "u", "password": "up-pass", "private_key": "up-key"}}},
  "agents": [{"id": "a1", "name": "Agent", "prompt": "ap",
              "llm_config": {"provider": "claude", "model": "c", "api_key": "sk-agent"},
              "mcp_tools": [{"server_url": "https://a.example", "api_key": "a-mcp-key", "api_password": "a-mcp-pass"}],
              "notification": {"sftp_output": {"password": "a-sftp-pass", "private_key": "a-sftp-key"},
                               "upload": {"one_drive": {"api_key": "a-od-key"}}}}]
})";

// Pairs each secret's JSON path with its plain value in kSecretTask. The two must be kept in step:
// a secret added to the task but not listed here is not checked. Neighbours such as client_id,
// host, url and user are left out because they are no secrets.
const std::vector<std::pair<const char*, const char*>> kSecretPaths = {
    {"$.llm_config.api_key", "sk-task"},
    {"$.mcp_tools[0].api_key", "mcp-key"},
    {"$.mcp_tools[0].api_password", "mcp-pass"},
    {"$.providers.web_search.api_key", "search-key"},
    {"$.providers.email.auth_data.client_secret", "csecret"},
    {"$.providers.email.auth_data.access_token", "atoken"},
    {"$.providers.email.auth_data.refresh_token", "rtoken"},
    {"$.notification.sftp_output.password", "sftp-pass"},
    {"$.notification.sftp_output.private_key", "sftp-key"},
    {"$.notification.upload.google_drive.api_key", "gd-key"},
    {"$.notification.upload.one_drive.api_key", "od-key"},
    {"$.notification.upload.sftp.password", "up-pass"},
    {"$.notification.upload.sftp.private_key", "up-key"},
    {"$.agents[0].llm_config.api_key", "sk-agent"},
    {"$.agents[0].mcp_tools[0].api_key", "a-mcp-key"},
    {"$.agents[0].mcp_tools[0].api_password", "a-mcp-pass"},
    {"$.agents[0].notification.sftp_output.password", "a-sftp-pass"},
    {"$.agents[0].notification.sftp_output.private_key", "a-sftp-key"},
    {"$.agents[0].notification.upload.one_drive.api_key", "a-od-key"},
};

} // namespace

// Looks at one saved task from both sides: SQL must see only sealed values, while getTask,
// getAllTasks and exportTasks must give the plain ones.
TEST_F(Storage_TaskStore, SecretsAreEncryptedAtRestAndReadBackPlain) {
    // Must come before the first save, since saving a task with secrets throws when no key is
    // available.
    useRealCipher();
    const WorkflowTask original = WorkflowTask::fromJson(Json::parse(kSecretTask));
    await(store.saveTask(original));

    for (const auto& [path, plain] : kSecretPaths) {
        // No WHERE is needed while the table holds this single row; the plain-task row is added
        // only after the loop.
        const auto rows = await(db().query("SELECT json_extract_string(data, ?) FROM tasks", {QString(path)}));
        const QString stored = rows[0][0].toText();
        EXPECT_TRUE(stored.startsWith("enc_v1:")) << path << " holds " << stored.toStdString();
        // The prefix alone would not prove encryption: "enc_v1:sk-task" would pass the check above
        // but fails this one.
        EXPECT_FALSE(stored.contains(plain)) << path;
    }
    // client_id lies in the same auth_data object as three sealed values, so this shows that
    // fields are sealed one by one and not the object as a whole.
    const auto clientId =
        await(db().query("SELECT json_extract_string(data, '$.providers.email.auth_data.client_id') FROM tasks"));
    EXPECT_EQ(clientId[0][0].text(), "cid") << "a value that is no secret was encrypted";

    const auto back = await(store.getTask("secret-task"));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, original);
    ASSERT_EQ(await(store.getAllTasks()).size(), 1u);
    EXPECT_EQ(await(store.getAllTasks())[0], original);
    // An export carries the secrets in the clear, at agent level too, so its result must be
    // handled like the keys themselves.
    const auto exported = await(store.exportTasks());
    ASSERT_EQ(exported.size(), 1u);
    EXPECT_EQ(exported[0]["agents"][0]["llm_config"]["api_key"], "sk-agent");

    // Saving what was read encrypts afresh; it never wraps an encrypted value again.
    await(store.saveTask(*back));
    // Had the second save sealed a sealed value, one decryption on reading would leave an
    // "enc_v1:" text and the records would differ.
    EXPECT_EQ(*await(store.getTask("secret-task")), original);

    // A row written before secrets were encrypted still reads with its plain values.
    Json plain = Json::parse(kSecretTask);
    // The id is stored twice, in the column and inside the JSON, so both are set to the same
    // value.
    plain["id"] = "plain-task";
    insertRaw("plain-task", "Plain", json::dump(plain));
    const auto plainBack = await(store.getTask("plain-task"));
    ASSERT_TRUE(plainBack);
    // Values without the prefix pass through unchanged although a cipher with a key is installed.
    EXPECT_EQ(plainBack->llmConfig()->apiKey(), "sk-task");
    EXPECT_EQ(plainBack->agents()[0].llmConfig()->apiKey(), "sk-agent");
}

// Runs the same save twice, first without a key and then with one. The first must leave no trace
// in rows, files or log; the second must seal everything.
TEST_F(Storage_TaskStore, WithoutACipherKeyNoSecretIsWrittenAndWithOneEverySecretIsSealed) {
    // A model key, and a built-in server password with the task model's hooks never bound.
    Json j = Json::parse(kSecretTask);
    // The password is a long, unusual text so that finding it in the raw bytes of the database can
    // only mean that this value was written.
    j["internal_mcps"] = Json::parse(
        R"([{"id": "i1", "mcp_type": "ssh", "init_params": {"host": "h", "password": "Planted-Ssh-Pw-1"}}])");
    const WorkflowTask planted = WorkflowTask::fromJson(j);
    // Reads the write-ahead log along with the database file, because a committed row may so far
    // be only in the log. A file that does not exist adds nothing.
    auto fileBytes = [&] {
        QByteArray all;
        for (const QString& f : {dbFile(), dbFile() + ".wal"}) {
            QFile file(f);
            if (file.open(QIODevice::ReadOnly)) all += file.readAll();
        }
        return all;
    };
    // Searches the whole JSON as text, so a copy in an unexpected field is found too. LIKE treats
    // % and _ as wildcards; the texts passed here contain neither.
    auto rowsHolding = [&](const QString& text) {
        return await(db().query("SELECT count(*) FROM tasks WHERE data::VARCHAR LIKE ?", {"%" + text + "%"}))[0][0]
            .toInteger();
    };

    // Starts before the failing save, so the count below covers what that save logs.
    test_support::LogCapture logs;
    // A try block is used instead of EXPECT_THROW because the message is checked as well. The
    // failure of the save surfaces at await, and ADD_FAILURE is reached only if nothing was
    // thrown.
    try {
        await(store.saveTask(planted));
        ADD_FAILURE() << "the save went through without a key";
    } catch (const norbrel::NoEncryptionKeyError& e) {
        EXPECT_STREQ(e.what(), "No encryption key available; secrets were not saved.");
    }
    // Exactly one line: the refusal must be logged, but not repeated by several layers.
    EXPECT_EQ(logs.lines().filter("No encryption key available; secrets were not saved.").size(), 1);
    for (const QString& line : logs.lines()) EXPECT_FALSE(line.contains("sk-task")) << line.toStdString();
    // The save is refused as a whole; a row with its secrets blanked or dropped would count as 1
    // here.
    EXPECT_EQ(await(db().query("SELECT count(*) FROM tasks"))[0][0].toInteger(), 0);
    EXPECT_FALSE(fileBytes().contains("Planted-Ssh-Pw-1"));
    EXPECT_FALSE(fileBytes().contains("sk-task"));

    // Rows of older files with plain values still read without a key.
    Json plain = Json::parse(kSecretTask);
    plain["id"] = "plain-task";
    insertRaw("plain-task", "Plain", json::dump(plain));
    ASSERT_TRUE(await(store.getTask("plain-task")));
    EXPECT_EQ(await(store.getTask("plain-task"))->llmConfig()->apiKey(), "sk-task");
    // This row holds "sk-task" in plain text, so it has to go before rowsHolding("sk-task") is
    // expected to be 0 below.
    await(store.deleteTask("plain-task"));

    // With a key the same save seals every secret, the built-in server's too.
    useRealCipher();
    await(store.saveTask(planted));
    const Json stored = rawData("secret-task");
    EXPECT_TRUE(json::textOr(stored["llm_config"], "api_key").startsWith("enc_v1:"));
    EXPECT_TRUE(json::textOr(stored["internal_mcps"][0]["init_params"], "password").startsWith("enc_v1:"));
    // Within init_params only the password is sealed; the host beside it stays readable.
    EXPECT_EQ(stored["internal_mcps"][0]["init_params"]["host"], "h");
    EXPECT_EQ(rowsHolding("Planted-Ssh-Pw-1"), 0);
    EXPECT_EQ(rowsHolding("sk-task"), 0);
    // Only the server password is looked for in the files. "sk-task" was also in the plain row
    // inserted above, and its bytes may remain in the file or the log after the row is deleted.
    EXPECT_FALSE(fileBytes().contains("Planted-Ssh-Pw-1"));
    // Installed only now, so the save above had to seal the server password without the hooks.
    // Reading does need them: without the decrypt hook init_params come back as stored and the
    // comparison would fail.
    norbrel::installCredentialCipherHooks();
    EXPECT_EQ(*await(store.getTask("secret-task")), planted);
}

// Works in steps of read, change one thing, read again. If a list read gave back a record decoded
// earlier, the old value would show up at the step that changed it.
TEST_F(Storage_TaskStore, AListReadAgainFollowsEveryChangeOfTheRowsTheKeysAndTheHooks) {
    useRealCipher();
    norbrel::installCredentialCipherHooks();
    Json j = Json::parse(kSecretTask);
    j["internal_mcps"] =
        Json::parse(R"([{"id": "i1", "mcp_type": "ssh", "init_params": {"host": "h", "password": "ssh-pw"}}])");
    const WorkflowTask secret = WorkflowTask::fromJson(j);
    await(store.saveTask(secret));
    await(store.saveTask(task("t2", "Second")));
    // Reads the list anew on each call, so no step sees a copy held by the test. Keying by id
    // frees the checks from the list order, which changes with every save; at() throws if the task
    // is absent.
    auto byId = [&] {
        std::map<QString, WorkflowTask> out;
        for (auto& t : await(store.getAllTasks())) out.emplace(t.id(), std::move(t));
        return out;
    };
    // Also serves as the first read, the one against which later results could be stale.
    ASSERT_EQ(byId().size(), 2u);

    // Each writer of the store, and a row written behind the store's back.
    await(store.saveTask(task("t2", "Renamed")));
    EXPECT_EQ(byId().at("t2").name(), "Renamed");
    // From here on one field changes at a time, each through another writer: the flag by
    // toggleTask, the run count by updateExecution.
    await(store.toggleTask("t2", false));
    EXPECT_FALSE(byId().at("t2").enabled());
    norbrel_api::TaskExecution::Options run;
    run.runCount = 3;
    await(store.updateExecution("t2", norbrel_api::TaskExecution(run)));
    EXPECT_EQ(byId().at("t2").execution().runCount(), 3);
    // Changes the data column alone. updated_at does not move, so the change shows only in the
    // JSON itself, and the name column still says "Renamed" while the list must say "Behind": the
    // name comes from the JSON.
    await(db().execute("UPDATE tasks SET data = json_merge_patch(data, '{\"name\":\"Behind\"}') WHERE id = 't2'"));
    EXPECT_EQ(byId().at("t2").name(), "Behind");
    // A change far from both ends of a long row that keeps its length.
    const QString prompt(4000, u'a');
    await(store.saveTask(WorkflowTask("t3", "Long", prompt, norbrel_api::ExecutionPlan("@manual"))));
    EXPECT_EQ(byId().at("t3").prompt(), prompt);
    QString changed = prompt;
    // The middle of 4000 characters: comparing lengths or the two ends of the row would miss this.
    // The UPDATE below leaves updated_at alone too, so the time gives no hint either.
    changed[2000] = u'b';
    await(db().execute("UPDATE tasks SET data = json_merge_patch(data, json_object('prompt', ?)) WHERE id = 't3'",
                       {changed}));
    EXPECT_EQ(byId().at("t3").prompt(), changed);
    await(store.deleteTask("t3"));
    await(store.deleteTask("t2"));
    EXPECT_EQ(byId().count("t2"), 0u);
    // The other rows were changed and deleted around this one, which must still read in full.
    EXPECT_EQ(byId().at("secret-task"), secret);

    // Without the decrypt hook a built-in server's password is read as stored.
    norbrel_api::resetParamsHooks();
    // Taken from the row, so the check below compares with the exact stored text and not just with
    // its prefix. The row has not changed since the last read; only the hooks have.
    const QString sealed = json::textOr(rawData("secret-task")["internal_mcps"][0]["init_params"], "password");
    EXPECT_EQ(byId().at("secret-task").internalMcps()[0].initParams()["password"], sealed.toStdString());
    // Putting the hooks back must bring the plain password back as well, so the sealed reading may
    // not stick.
    norbrel::installCredentialCipherHooks();
    EXPECT_EQ(byId().at("secret-task"), secret);

    // A cipher without the key reads sealed values, not those an earlier read decrypted.
    norbrel::CredentialCipher::resetInstance();
    const auto keyless = byId().at("secret-task");
    // A missing key does not make the read fail; it leaves the sealed text in the record.
    // value_or("") turns an absent api key into an empty string, which then fails the prefix
    // check.
    EXPECT_TRUE(keyless.llmConfig()->apiKey().value_or("").startsWith("enc_v1:"));
    EXPECT_TRUE(keyless.agents()[0].llmConfig()->apiKey().value_or("").startsWith("enc_v1:"));
}

// The second save differs in every column looked at, so a column the replacement forgets to write
// would keep its first value.
TEST_F(Storage_TaskStore, SavingTwiceReplacesTheRowAndItsColumns) {
    WorkflowTask::Options o;
    o.agentId = "owner-1";
    o.tags = {"x", "y"};
    await(store.saveTask(task("t1", "First name", o)));
    const auto first = await(db().query("SELECT created_at FROM tasks"))[0][0].timestampMicros();
    // Keeps the two saves apart in time, as the created_at check below asks for a strictly later
    // value.
    QThread::msleep(5);
    // An option that is no longer set must clear its column to NULL instead of leaving "owner-1"
    // there.
    o.agentId.reset();
    o.tags = {"z"};
    o.enabled = false;
    await(store.saveTask(task("t1", "Second name", o)));

    // The name is read twice, from its column and from the JSON, since a save has to keep both
    // copies equal.
    const auto rows = await(
        db().query("SELECT name, enabled, agent_id, tags, created_at, json_extract_string(data, '$.name') FROM tasks"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].text(), "Second name");
    EXPECT_FALSE(rows[0][1].toBool());
    EXPECT_TRUE(rows[0][2].isNull());
    EXPECT_EQ(rows[0][3].toText(), "[z]");
    // Replacing does not preserve the first creation time: the row takes that of the newly built
    // task.
    EXPECT_GT(rows[0][4].timestampMicros(), first);
    EXPECT_EQ(rows[0][5].text(), "Second name");
}

// The order of saving (b, a, c), of ids (a, b, c) and of names (a, c, b) all differ, so a list
// sorted by the wrong key cannot match by chance.
TEST_F(Storage_TaskStore, AllTasksNewestFirstExportByName) {
    await(store.saveTask(task("b", "Zeta")));
    // Gives each task its own update time; equal times would leave the order open.
    QThread::msleep(5);
    await(store.saveTask(task("a", "Alpha")));
    QThread::msleep(5);
    await(store.saveTask(task("c", "Mid")));
    auto order = [&] {
        QStringList ids;
        for (const auto& t : await(store.getAllTasks())) ids << t.id();
        return ids;
    };
    EXPECT_EQ(order(), (QStringList{"c", "a", "b"}));
    QThread::msleep(5);
    // Toggling counts as a change and moves b from the end to the front: c, a, b becomes b, c, a.
    // The export below is sorted by name and does not care.
    await(store.toggleTask("b", false));
    EXPECT_EQ(order(), (QStringList{"b", "c", "a"}));

    QStringList names;
    for (const Json& j : await(store.exportTasks())) names << json::textOr(j, "name");
    EXPECT_EQ(names, (QStringList{"Alpha", "Mid", "Zeta"}));
}

// Plants two kinds of bad row that are treated differently further down: "list" is valid JSON but
// no object, "partial" is an object that lacks what a task needs.
TEST_F(Storage_TaskStore, UnreadableRowsHideNoOtherTask) {
    await(store.saveTask(task("good", "Good")));
    insertRaw("list", "List", "[1, 2]");
    insertRaw("partial", "Partial", R"({"id": "partial", "name": "Partial"})");
    test_support::LogCapture logs;

    const auto all = await(store.getAllTasks());
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].id(), "good");
    // Both bad rows are logged one by one, and the good one is still returned.
    EXPECT_EQ(logs.lines().filter("[DuckDB] getAllTasks: skipped invalid task JSON row: ").size(), 2);
    const auto listed = await(store.getTaskSummaries());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id(), "good");
    EXPECT_EQ(logs.lines().filter("[DuckDB] getTaskSummaries: skipped invalid task JSON row: ").size(), 2);

    const auto exported = await(store.exportTasks());
    // The two are "good" and "partial". Export asks only for an object, so "list" is the one row
    // it drops.
    EXPECT_EQ(exported.size(), 2u) << "export keeps every stored object, readable as a task or not";
    EXPECT_TRUE(logs.contains("[DuckDB] exportTasks: skipped invalid task JSON row: JSON value is not an object"));

    // Three outcomes for a single read: a row that is no object gives nothing and a log line, an
    // unknown id gives nothing, and an incomplete object throws. A caller of getTask must be ready
    // for the exception.
    EXPECT_FALSE(await(store.getTask("list")));
    EXPECT_TRUE(logs.contains("[DuckDB] getTask: invalid JSON payload for id=list: JSON value is not an object"));
    EXPECT_FALSE(await(store.getTask("unknown")));
    EXPECT_THROW(await(store.getTask("partial")), mcp_core::JsonReadError);
}

// A list read of many tasks is split across threads: the awaiting thread only
// receives the records, which keep the stored order, equal the saved tasks,
// and skip (and log, in row order) the rows that are no task.
TEST_F(Storage_TaskStore, ReadsDecodeOffTheAwaitingThreadAndKeepOrderAndSkippedRows) {
    useRealCipher();
    norbrel::installCredentialCipherHooks();
    std::vector<WorkflowTask> saved;
    for (int n = 0; n < 300; ++n) {
        Json j = Json::parse(kSecretTask);
        j["id"] = QString("t%1").arg(n).toStdString();
        j["name"] = QString("Task %1").arg(n).toStdString();
        // The minute repeats every 60 tasks (7, 67 and 127 all give 03:07), so the test does not
        // work out the expected order itself but asks the database for it below.
        j["updated_at"] = QString("2025-01-02T03:%1:00.000").arg(n % 60, 2, 10, QChar('0')).toStdString();
        j["internal_mcps"] =
            Json::parse(R"([{"id": "i1", "mcp_type": "ssh", "init_params": {"host": "h", "password": "pw"}}])");
        // Keeps the record as it was before saving; every decoded task is compared with it in the
        // end.
        saved.push_back(WorkflowTask::fromJson(j));
        await(store.saveTask(saved.back()));
        // The bad rows go in amid the good ones. Both get the same update time from insertRaw, so
        // which of them comes first is not fixed.
        if (n == 100) insertRaw("broken-a", "Broken A", "[1, 2]");
        if (n == 200) insertRaw("broken-b", "Broken B", R"({"id": "broken-b", "name": "No plan"})");
    }
    // The stored order, newest change first, as the database gives it.
    QStringList order;
    for (const auto& row : await(db().query("SELECT id FROM tasks ORDER BY updated_at DESC"))) order << row[0].text();

    // Records are built where the decrypting hook runs; it notes the threads.
    QMutex mutex;
    // Filled by whichever threads run the hook, possibly at once, hence the mutex.
    QSet<QThread*> decodedOn;
    // Captures locals by reference, so it must be removed before the test returns. It still
    // decrypts for real, since the records are compared with the saved ones. The lock covers only
    // the insert; decryption runs outside it and the threads do not wait for each other.
    norbrel_api::setDecryptParamsHook([&](const Json& params) {
        {
            QMutexLocker lock(&mutex);
            decodedOn.insert(QThread::currentThread());
        }
        return norbrel::CredentialCipher::instance().decryptParams(params);
    });
    test_support::LogCapture logs;
    const auto all = await(store.getAllTasks());
    // A single read goes through the same hook, so the thread check below covers getTask too.
    const auto one = await(store.getTask("t7"));
    // Done before the first ASSERT: an early return past this point can no longer leave a hook
    // that refers to dead locals.
    norbrel_api::resetParamsHooks();

    // Without this the next check would pass even if the hook had never run.
    EXPECT_FALSE(decodedOn.isEmpty());
    EXPECT_FALSE(decodedOn.contains(QThread::currentThread())) << "the awaiting thread decoded";
    ASSERT_EQ(all.size(), saved.size());
    QStringList got;
    for (const auto& t : all) got << t.id();
    // What must come back is the database's order with the two bad rows taken out and nothing else
    // moved.
    QStringList readable = order;
    readable.removeAll("broken-a");
    readable.removeAll("broken-b");
    EXPECT_EQ(got, readable);
    // Points into saved, which is not changed any more, so the pointers stay valid.
    std::map<QString, const WorkflowTask*> byId;
    for (const auto& t : saved) byId[t.id()] = &t;
    for (const auto& t : all) EXPECT_EQ(t, *byId.at(t.id())) << t.id().toStdString();
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, *byId.at("t7"));
    const QStringList skipped = logs.lines().filter("[DuckDB] getAllTasks: skipped invalid task JSON row: ");
    ASSERT_EQ(skipped.size(), 2);
    // The bad rows tie on their time, so their order is looked up instead of assumed. If broken-a
    // comes first, skipped[0] must end with "not an object" and skipped[1] must not; otherwise the
    // other way round.
    const bool aFirst = order.indexOf("broken-a") < order.indexOf("broken-b");
    EXPECT_TRUE(skipped[aFirst ? 0 : 1].endsWith("skipped invalid task JSON row: JSON value is not an object"));
    EXPECT_FALSE(skipped[aFirst ? 1 : 0].endsWith("JSON value is not an object")) << "not in row order";

    const auto exported = await(store.exportTasks());
    // 300 saved tasks plus broken-b make 301; broken-a is an array and stays out.
    EXPECT_EQ(exported.size(), saved.size() + 1) << "export keeps every stored object";
    for (const Json& e : exported)
        if (e["id"] == "t7") {
            EXPECT_EQ(e["llm_config"]["api_key"], "sk-task");
            EXPECT_TRUE(json::textOr(e["internal_mcps"][0]["init_params"], "password").startsWith("enc_v1:"))
                << "built-in server parameters are exported as stored";
        }
}

// Takes the row before and after a toggle and compares both the JSON and the columns.
TEST_F(Storage_TaskStore, ToggleChangesOnlyTheFlagAndTheUpdateTime) {
    WorkflowTask::Options o;
    o.tags = {"keep"};
    o.agentId = "owner";
    await(store.saveTask(task("t", "Toggled", o)));
    const Json before = rawData("t");
    // The first five columns are the same in both queries, so indexes 0 to 3 can be compared in a
    // loop. Index 4 is updated_at, which must grow, and the second query adds enabled as index 5.
    const auto colsBefore = await(db().query("SELECT name, agent_id, tags, created_at, updated_at FROM tasks"))[0];
    QThread::msleep(5);

    await(store.toggleTask("t", false));
    Json after = rawData("t");
    const auto colsAfter =
        await(db().query("SELECT name, agent_id, tags, created_at, updated_at, enabled FROM tasks"))[0];
    EXPECT_EQ(after["enabled"], false);
    EXPECT_NE(after["updated_at"], before["updated_at"]);
    ASSERT_TRUE(mcp_core::DateTime::parse(json::textOr(after, "updated_at")));
    EXPECT_FALSE(json::textOr(after, "updated_at").endsWith("Z")) << "local time carries no zone";
    // Works on copies in which the two fields allowed to change are set back to their old values;
    // what is left must be identical text.
    Json a = after, b = before;
    a["enabled"] = b["enabled"];
    a["updated_at"] = b["updated_at"];
    EXPECT_EQ(a.dump(), b.dump()) << "toggling changed more than the flag and the time (or the key order)";
    for (int i = 0; i < 4; ++i) EXPECT_EQ(colsAfter[i], colsBefore[i]) << "column " << i;
    EXPECT_GT(colsAfter[4].timestampMicros(), colsBefore[4].timestampMicros());
    EXPECT_FALSE(colsAfter[5].toBool());

    // An id without a row is no error for either call, and neither may create one: the count stays
    // 1.
    await(store.toggleTask("missing", true));
    await(store.updateExecution("missing", norbrel_api::TaskExecution()));
    EXPECT_EQ(await(db().query("SELECT count(*) FROM tasks"))[0][0].toInteger(), 1);
}

TEST_F(Storage_TaskStore, RunHistoryUpdateKeepsASaveThatWasStartedAfterIt) {
    await(store.saveTask(task("t", "Old name")));
    // recordRun returns a new value and leaves the one it is called on as it was, so execution can
    // serve below as the base for a second run.
    const auto execution = norbrel_api::TaskExecution().recordRun(true, std::nullopt, {.result = QString("done")});
    await(store.updateExecution("t", execution));
    // (Reading converts the run times to local time, as the record always does.)
    EXPECT_EQ(await(store.getTask("t"))->execution(), norbrel_api::TaskExecution::fromJson(execution.toJson()));

    // Both started before either finishes: the update's read and write must not
    // enclose the save, or the save would be lost.
    auto update = store.updateExecution("t", execution.recordRun(false, QString("again")));
    // Called while the update is still pending. If the update read the row, the save then wrote
    // "New name" and the update wrote back what it had read, the task would be "Old name" again.
    // Only the name is checked; which run history remains is left open.
    auto save = store.saveTask(task("t", "New name"));
    await(std::move(update));
    await(std::move(save));
    EXPECT_EQ(await(store.getTask("t"))->name(), "New name");
}

TEST_F(Storage_TaskStore, ImportSavesEntriesThatAreTasksDeleteTakesItsServerRows) {
    Json second = task("i2", "Two").toJson();
    // The middle entry is a JSON string. It is skipped without stopping the import, and the result
    // counts the saved entries only: 2 of 3.
    const int saved = await(store.importTasks({task("i1", "One").toJson(), Json("not an object"), second}));
    EXPECT_EQ(saved, 2);
    EXPECT_EQ(await(store.getAllTasks()).size(), 2u);

    // One server row for each task, so the delete below can be seen to take the right one and no
    // more.
    await(
        db().execute("INSERT INTO internal_mcp_configs (id, task_id, mcp_type, params) VALUES "
                     "('m1', 'i1', 'fetch', '{}'), ('m2', 'i2', 'fetch', '{}')"));
    await(store.deleteTask("i1"));
    // An id that was never stored is not an error and removes nothing.
    await(store.deleteTask("never-stored"));
    EXPECT_FALSE(await(store.getTask("i1")));
    const auto left = await(db().query("SELECT id FROM internal_mcp_configs"));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0][0].text(), "m2");
}

// The list reads summaries, which must say of a stored task what a list shows,
// sorts and filters by, whatever form its row has and whether or not its
// secrets can be decrypted; opening the task reads it whole.
TEST_F(Storage_TaskStore, SummariesSayWhatTheWholeStoredTaskSaysAndOpeningReadsItWhole) {
    // With cipher and hooks in place getTask can read everything, which makes it the yardstick for
    // the summaries below.
    useRealCipher();
    norbrel::installCredentialCipherHooks();
    Json rich = Json::parse(kSecretTask);
    rich["description"] = "Sends the report";
    rich["tags"] = {"Email", "Daily"};
    rich["execution_plan"] = {{"cron_expression", "0 8 * * *"}};
    rich["chain_config"] = {{"is_subtask", false}, {"on_match_task_id", "next"}};
    rich["notification"]["email"] = {{"recipients", {"a@example.com"}}};
    rich["notification"]["slack"] = Json::object();
    // This is what makes the agent's mark true in its summary, {"Agent", true}; the agents of the
    // two older rows have no such id and get false.
    rich["agents"][0]["skill_def_id"] = "skill-1";
    rich["internal_mcps"] =
        Json::parse(R"([{"id": "i1", "mcp_type": "ssh", "init_params": {"host": "h", "password": "ssh-pw"}}])");
    // The history starts with the newest record. Only that one has costs, 0.5 and 1.25, and these
    // are the ones the summary must report.
    rich["execution"] = Json::parse(R"({"last_run": "2025-03-04T05:06:07.000", "last_result": "a long result",
        "last_error": "boom", "run_count": 4, "consecutive_failures": 2, "is_running": false, "history": [
        {"timestamp": "2025-03-04T05:06:07.000", "success": false, "result": "r2", "error": "boom",
         "duration_ms": 5, "output_file_paths": ["/tmp/x"], "last_request_cost_usd": 0.5, "session_cost_usd": 1.25},
        {"timestamp": "2025-03-03T05:06:07.000", "success": true, "result": "r1", "error": null,
         "duration_ms": 5, "output_file_paths": []}]})");
    const WorkflowTask whole = WorkflowTask::fromJson(rich);
    await(store.saveTask(whole));
    // Older forms, written behind the store's back: one prompt and no agents, and "executors".
    insertRaw("single", "Single", R"({"id": "single", "name": "Single", "prompt": "Do it",
        "execution_plan": {"cron_expression": "@manual"},
        "created_at": "2025-01-02T03:04:05.006", "updated_at": "2025-01-02T03:04:05.006"})");
    // Its agents are under "executors" and its prompt is empty. That it is disabled stands in the
    // JSON alone, as insertRaw does not set the enabled column.
    insertRaw("older", "Older", R"({"id": "older", "name": "Older", "prompt": "",
        "execution_plan": {"cron_expression": "*/5 * * * *"}, "enabled": false,
        "created_at": "2025-01-02T03:04:05.006", "updated_at": "2025-01-02T03:04:05.006",
        "executors": [{"id": "e1", "name": "Old agent", "prompt": "p"}]})");

    const auto summaries = await(store.getTaskSummaries());
    ASSERT_EQ(summaries.size(), 3u);
    for (const auto& summary : summaries) {
        SCOPED_TRACE(summary.id().toStdString());
        const auto opened = await(store.getTask(summary.id()));
        ASSERT_TRUE(opened);
        // The expected summary is built from the fully read task, so the short way of reading must
        // agree with the long one for each of the three forms.
        EXPECT_EQ(summary, norbrel_api::TaskSummary(*opened));
    }
    // Returns a pointer into the list it is given, or null if the id is absent. The list must
    // outlive the pointer, so pass a named one and not a temporary.
    const auto listed = [&](const std::vector<norbrel_api::TaskSummary>& list, const QString& id) {
        const auto it = std::find_if(list.begin(), list.end(), [&](const auto& t) { return t.id() == id; });
        return it == list.end() ? nullptr : &*it;
    };
    // The single-prompt form runs as one agent named after the task.
    ASSERT_TRUE(listed(summaries, "single"));
    EXPECT_EQ(listed(summaries, "single")->agents(), (std::vector<norbrel_api::TaskSummaryAgent>{{"Single", false}}));
    const auto& s = summaries.front(); // saved last: the newest
    ASSERT_EQ(s.id(), "secret-task");
    // Taken from the parsed task rather than from the text above, because reading converts run
    // times to local time.
    const auto opened0LastRun = whole.execution().lastRun();
    ASSERT_TRUE(opened0LastRun);
    EXPECT_EQ(s.description(), QString("Sends the report"));
    EXPECT_EQ(s.tags(), (QStringList{"Email", "Daily"}));
    EXPECT_EQ(s.cronExpression(), "0 8 * * *");
    ASSERT_TRUE(s.chainConfig());
    EXPECT_EQ(s.chainConfig()->onMatchTaskId(), QString("next"));
    EXPECT_EQ(s.agents(), (std::vector<norbrel_api::TaskSummaryAgent>{{"Agent", true}}));
    // The task has one entry in mcp_tools, one in internal_mcps and one more on its agent; a count
    // of 1 shows that the three are not added up.
    EXPECT_EQ(s.toolCount(), 1u);
    EXPECT_EQ(s.delivery(), (norbrel_api::TaskDeliveryMarks{true, true, false, true}));
    // The model set for the task, not the agent's own, which is "c".
    EXPECT_EQ(s.model(), QString("gpt-4o"));
    norbrel_api::TaskSummaryRunState run;
    run.lastRun = opened0LastRun;
    // A summary says only that there was an error; the text "boom" is not part of it.
    run.hasLastError = true;
    run.runCount = 4;
    run.consecutiveFailures = 2;
    run.newestRequestCostUsd = 0.5;
    run.newestSessionCostUsd = 1.25;
    EXPECT_EQ(s.runState(), run) << "the newest record's costs, not the older one's";
    const auto* older = listed(summaries, "older");
    ASSERT_TRUE(older);
    EXPECT_EQ(older->agents(), (std::vector<norbrel_api::TaskSummaryAgent>{{"Old agent", false}}));
    EXPECT_FALSE(older->enabled());

    // Opening gives the whole stored task: agents, tools, built-in servers, secrets in the clear.
    const auto opened = await(store.getTask("secret-task"));
    // The parts a summary leaves out, secrets included, must all be there when the task is opened.
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, whole);
    EXPECT_EQ(opened->agents()[0].llmConfig()->apiKey(), QString("sk-agent"));
    EXPECT_EQ(opened->internalMcps()[0].initParams()["password"], "ssh-pw");

    // Read again, the summaries follow every change of the rows.
    await(store.toggleTask("older", true));
    await(store.saveTask(whole.copyWith({.prompt = QStringLiteral("Changed")})));
    await(store.deleteTask("single"));
    const auto again = await(store.getTaskSummaries());
    // Three rows less the deleted "single"; the other two must show their new state.
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(listed(again, "secret-task")->prompt(), "Changed");
    EXPECT_TRUE(listed(again, "older")->enabled());

    // Nothing of a summary is decrypted: without the key a store that has read
    // nothing yet lists the same.
    norbrel::CredentialCipher::resetInstance();
    TaskDatabaseService unkeyed{norbrel::DuckDbService::instance()};
    // Compares the whole list, order included, with the one read while the key was present.
    EXPECT_EQ(await(unkeyed.getTaskSummaries()), again);
}
