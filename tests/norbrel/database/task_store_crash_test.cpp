// A writer process saving tasks is killed with SIGKILL at a random moment,
// again and again on the same file: every save that had returned must read
// back whole afterwards, and the log must never be set aside for it.
#include "norbrel/database/task_database_service.h"
#include "tests/norbrel/database/crash_tasks.h"
#include "tests/norbrel/database/storage_fixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

#include <set>

using storage_test::HelperProcess;
using test_support::await;

namespace {
class Storage_TaskStoreCrash : public storage_test::StorageFixture {};
} // namespace

TEST_F(Storage_TaskStoreCrash, EverySaveThatReturnedSurvivesAKill) {
    useRealCipher(); // the writers take the same key from the test keyring
    std::set<int> returned;
    for (int round = 0; round < 10; ++round) {
        const int first = round * 100000;
        HelperProcess writer("tasks", {QString::number(first), "100000"});
        ASSERT_TRUE(writer.waitForLine("saved"))
            << "round " << round << ": " << writer.lines().join('\n').toStdString();
        QThread::msleep(QRandomGenerator::global()->bounded(5, 250));
        writer.kill();
        for (const QString& line : writer.lines())
            if (line.startsWith("saved ")) returned.insert(line.mid(6).toInt());
    }
    ASSERT_FALSE(returned.empty());
    RecordProperty("returned_saves", static_cast<int>(returned.size()));

    norbrel::TaskDatabaseService store(db());
    const auto all = await(store.getAllTasks());
    std::map<QString, const norbrel_api::WorkflowTask*> byId;
    for (const auto& t : all) byId[t.id()] = &t;
    for (int n : returned) {
        const QString id = storage_test::crashTask(n).id();
        ASSERT_TRUE(byId.count(id)) << "save " << n << " had returned but is gone";
        EXPECT_EQ(*byId[id], storage_test::crashTask(n)) << "task " << n << " came back damaged";
    }
    EXPECT_GE(all.size(), returned.size());
    EXPECT_TRUE(QDir(QFileInfo(dbFile()).path()).entryList({"*.corrupt.*"}).isEmpty()) << "a log was set aside";
}
