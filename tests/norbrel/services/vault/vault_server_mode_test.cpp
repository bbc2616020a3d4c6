// The vault in server mode, against the loopback task server: an export reads
// the configuration, tasks and skills from the server and none of this
// machine's; a restore writes them back to the server and nothing here; a
// server that cannot be read fails the export with its message and leaves no
// file behind; a cancel aborts a read the server holds.
#include "tests/norbrel/services/vault/vault_fixtures.h"

#include "norbrel/database/duck_db_service.h"
#include "norbrel/database/task_database_service.h"
#include "norbrel_api/models/workflow_task.h"
#include "tests/support/error_of.h"
#include "tests/support/fake_task_server.h"
#include "tests/support/spin.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>

using norbrel::VaultOptions;
using test_support::await;
using test_support::FakeResponse;
using test_support::FakeTaskServer;
using vault_test::Json;

namespace {

class Vault_ServerMode : public vault_test::VaultFixture {
protected:
    void SetUp() override {
        VaultFixture::SetUp();
        server.setSettings("llm", {{"provider", "openai"}, {"model", "gpt-4o"}, {"api_key", "sk-server-7731"}});
        server.setSettings("data_sources", {{"ssh", {{"host", "server.example"}, {"port", 22}, {"username", "ops"}}}});
        server.putTask(vault_test::taskFixture("srv1", "Server task"));
        server.editState([](Json& s) {
            s["skill_defs"] = Json::array({{{"id", "sk1"}, {"name", "Disk report"}, {"skill_def", "Run df -h."}}});
        });
        // This machine's own task, which a server-mode vault never carries.
        await(norbrel::TaskDatabaseService::instance().saveTask(
            norbrel_api::WorkflowTask::fromJson(vault_test::taskFixture("local1", "Local task"))));
    }

    static QStringList localTaskIds() {
        QStringList ids;
        const auto rows = await(norbrel::DuckDbService::instance().query("SELECT id FROM tasks ORDER BY id"));
        for (const auto& row : rows) ids << row[0].text();
        return ids;
    }
    static VaultOptions serverSections() {
        VaultOptions o = VaultOptions::none();
        o.configuration = o.tasks = o.skills = true;
        return o;
    }

    FakeTaskServer server;
    norbrel_api::ServerApiClient client{server.baseUrl(), ""};
};

TEST_F(Vault_ServerMode, TheExportIsTheServersAndTheRestoreGoesBackToItAlone) {
    const Json payload = await(vault()._collectPayload(serverSections(), client));
    EXPECT_EQ(payload["llm"]["provider"], "openai");
    EXPECT_EQ(payload["llm"]["apiKey"], "sk-server-7731");
    EXPECT_EQ(payload["dataSources"]["sshHost"], "server.example");
    ASSERT_EQ(payload["tasks"].size(), 1u) << payload["tasks"].dump();
    EXPECT_EQ(payload["tasks"][0]["id"], "srv1") << "the server's tasks, not this machine's";
    ASSERT_EQ(payload["skill_defs"].size(), 1u);
    EXPECT_EQ(payload["skill_defs"][0]["name"], "Disk report");

    // The server loses everything; the restore brings it back there.
    server.editState([](Json& s) {
        s["tasks"] = Json::array();
        s["skill_defs"] = Json::array();
        s["settings"]["llm"] = Json::object();
    });
    const QStringList before = localTaskIds();
    await(vault().restoreFromPayload(payload, serverSections(), client));
    ASSERT_EQ(server.tasks().size(), 1u);
    EXPECT_EQ(server.tasks()[0]["id"], "srv1");
    EXPECT_EQ(server.settings("llm")["provider"], "openai");
    EXPECT_EQ(server.settings("llm")["api_key"], "sk-server-7731");
    ASSERT_EQ(server.state()["skill_defs"].size(), 1u);
    EXPECT_EQ(server.state()["skill_defs"][0]["name"], "Disk report");
    EXPECT_EQ(localTaskIds(), before) << "nothing of the server's is written here";
}

// Each of the server's three reads failing: the export names the part it could
// not read and writes no file, not even from this machine's data.
TEST_F(Vault_ServerMode, AServerThatCannotBeReadFailsTheExportAndWritesNoFile) {
    const struct {
        const char* path;
        const char* part;
    } cases[] = {{"/api/v1/settings/llm", "server settings"},
                 {"/api/v1/tasks", "server tasks"},
                 {"/api/v1/skill-defs", "server skills"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        server.http().enqueue("GET", c.path, FakeResponse::json({{"error", "disk full"}}, 500));
        QTemporaryDir folder;
        const std::string error = test_support::errorOf([&] {
            await(vault().exportToDirectory(folder.path(), "backup", "long enough", serverSections(), client));
        });
        EXPECT_EQ(
            error.rfind(
                std::string("Could not read the ") + c.part + " from the task server, so no vault was written: ", 0),
            0u)
            << error;
        EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
}

// The server holds its answer to one of the export's reads and the user
// cancels: the request itself is aborted at once (the server sees its
// connection close long before the client's own time-out), the export ends as
// cancelled, and the earlier file of that name is left as it was, with no
// temporary file beside it.
TEST_F(Vault_ServerMode, ACancelAbortsTheServerReadUnderWayAndLeavesTheFolderAsItWas) {
    for (const char* path : {"/api/v1/settings/data-sources", "/api/v1/tasks", "/api/v1/skill-defs"}) {
        SCOPED_TRACE(path);
        FakeResponse held;
        held.noResponse = true;
        server.http().enqueue("GET", path, held);
        QTemporaryDir folder;
        const QString earlier = folder.filePath("backup.nbv");
        {
            QFile f(earlier);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("the earlier backup");
        }
        const int closed = server.http().closedConnections();
        mcp_core::CancelToken cancel;
        auto exporting =
            vault().exportToDirectory(folder.path(), "backup", "long enough", serverSections(), client, cancel);
        ASSERT_TRUE(test_support::spinUntil(
            [&] {
                for (const auto& r : server.http().requests())
                    if (r.path == path) return true;
                return false;
            },
            10000));
        cancel.cancel();
        EXPECT_TRUE(server.http().waitForClosedConnections(closed + 1, 5000)) << "the held request was aborted";
        EXPECT_THROW(await(std::move(exporting)), norbrel::VaultCancelled);
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"backup.nbv"});
        QFile f(earlier);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), "the earlier backup");
        server.http().clearRequests();
    }
}

} // namespace
