#pragma once
// Shared pieces of the storage tests: a fixture with a temporary home and a
// closed database around every test, direct access to the database file
// while the service has it closed, child processes of this test program
// that act on the same file, and builders of stored task objects.

#include "mcp_core/utils/json_read.h"
#include "norbrel/database/db_connection.h"
#include "norbrel/database/duck_db_service.h"
#include "tests/support/coro.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace storage_test {

using mcp_core::Json;

class StorageFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    norbrel::DuckDbService& db() { return norbrel::DuckDbService::instance(); }
    // applicationSupportDir()/wistrel/wistrel.duckdb of the temporary home.
    QString dbFile() const;
    QString legacyFile() const; // Documents/wistrel/wistrel.duckdb
    // The file opened directly (creating the folder); only while the service is closed.
    std::unique_ptr<norbrel::DbConnection> rawOpen(const QString& path = {}) const;
    // Binds CredentialCipher::instance() to a key in the test keyring.
    void useRealCipher();

    std::unique_ptr<test_support::TempHome> home;
};

// This test program started again as a helper that works on the database
// file and reports on its standard output; see storage_helper.cpp.
class HelperProcess {
public:
    HelperProcess(const QString& mode, const QStringList& args = {});
    ~HelperProcess();
    // Waits for a line that starts with `prefix`; false after `ms`. The
    // defaults cover the start of a whole sanitizer-built test program on a
    // loaded machine, which is never the step under test.
    bool waitForLine(const QString& prefix, int ms = 180000);
    void kill(); // SIGKILL, then waits for the end
    bool waitForExit(int ms = 180000);
    QStringList lines(); // complete lines so far
    QProcess& process() { return _p; }

private:
    QProcess _p;
    QByteArray _out;
};

// A stored task object in the older single-prompt form.
Json legacyTask(const QString& id, const QString& name, const QString& prompt, const Json& chain = nullptr);

} // namespace storage_test
