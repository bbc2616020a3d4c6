// When this test program is started with NORBREL_STORAGE_HELPER set, it does
// not run tests: before the first test it becomes a helper process that works
// on a database file and reports progress as lines on its standard output,
// then leaves with _Exit (or is killed by the test that started it).
//
//   hold <path>             opens the file, prints "ready", waits to be killed
//   open                    opens the store as the application does, prints
//                           "opened", waits to be killed
//   wal <path> <rows>       commits rows to table x without a checkpoint, prints
//                           "ready" and kills itself with SIGKILL
//   tasks <first> <count>   sets up the credential cipher, then saves tasks
//                           through the task store, printing "saved <n>"
//                           after each save has returned
//   exit                    opens the store as the application does, leaves
//                           a slow job that uses the connection before and
//                           after a pause running, the closing and a statement
//                           that opens the file again queued, prints
//                           "exiting" and ends with exit(0), as a program
//                           does whose work is still in flight; the slow
//                           job prints "slow job done" at its end
#include "mcp_core/utils/error_text.h"
#include "norbrel/config/credential_cipher.h"
#include "norbrel/database/db_connection.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/database/task_database_service.h"
#include "norbrel/database/worker.h"
#include "tests/norbrel/database/crash_tasks.h"
#include "tests/support/coro.h"

#include <gtest/gtest.h>

#include <QThread>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

void say(const QString& line) {
    std::fputs((line + '\n').toUtf8().constData(), stdout);
    std::fflush(stdout);
}

int runHelper(const QString& mode, const QStringList& args) {
    if (mode == "hold") {
        auto db = norbrel::DbConnection::open(args.value(0));
        say("ready");
        QThread::sleep(3600);
        return 0;
    }
    if (mode == "open") {
        test_support::await(norbrel::DuckDbService::instance().init());
        say("opened");
        QThread::sleep(3600);
        return 0;
    }
    if (mode == "wal") {
        auto db = norbrel::DbConnection::open(args.value(0));
        db->execute("CREATE TABLE IF NOT EXISTS x (id VARCHAR PRIMARY KEY, v VARCHAR)");
        db->execute("CHECKPOINT");
        const int rows = args.value(1).toInt();
        for (int i = 0; i < rows; ++i)
            db->execute("INSERT INTO x VALUES (?, ?)", {QString("k%1").arg(i), QString(200, QChar('v'))});
        say("ready");
        std::raise(SIGKILL);
        return 1;
    }
    if (mode == "tasks") {
        const int first = args.value(0).toInt();
        const int count = args.value(1).toInt();
        // As every entry point that saves does: the cipher first, or no secret can be saved.
        test_support::await(norbrel::setUpCredentialCipher());
        auto& store = norbrel::TaskDatabaseService::instance();
        for (int n = first; n < first + count; ++n) {
            test_support::await(store.saveTask(storage_test::crashTask(n)));
            say(QString("saved %1").arg(n));
        }
        return 0;
    }
    if (mode == "exit") {
        auto& db = norbrel::DuckDbService::instance();
        test_support::await(db.init());
        // Still using the connection when the program's end closes the store.
        auto job = [](norbrel::DbConnection& c) {
            c.execute("SELECT 1");
            QThread::msleep(300);
            c.execute("SELECT 3");
            say("slow job done");
        };
        auto slow = db.withConnection(std::move(job));
        auto closing = db.close();
        auto again = db.execute("SELECT 2");
        say("exiting");
        std::exit(0);
    }
    say("unknown helper mode " + mode);
    return 2;
}

class HelperMode : public ::testing::Environment {
public:
    void SetUp() override {
        const char* mode = std::getenv("NORBREL_STORAGE_HELPER");
        if (!mode) return;
        const char* args = std::getenv("NORBREL_STORAGE_HELPER_ARGS");
        int rc = 3;
        try {
            rc = runHelper(QString::fromUtf8(mode),
                           QString::fromUtf8(args ? args : "").split(QChar('\x1f'), Qt::SkipEmptyParts));
        } catch (const std::exception& e) {
            say(QString("error ") + mcp_core::messageOf(e));
        }
        std::_Exit(rc);
    }
};

[[maybe_unused]] ::testing::Environment* const helperMode = ::testing::AddGlobalTestEnvironment(new HelperMode);

} // namespace
