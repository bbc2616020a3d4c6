// The vault in server mode against the loopback task server: export from the
// server's settings, tasks and skills; a failing server fails the export;
// restore to the server, and what stays local.
#include "mcp_core/utils/error_text.h"
#include "tests/norbrel/services/vault/vault_fixtures.h"

#include "norbrel/config/app_preferences_service.h"
#include "norbrel/database/task_database_service.h"
#include "norbrel/l10n/l.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/models/skill_def.h"
#include "norbrel/platform/secure_storage.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/services/storage/local_script_libraries.h"
#include "norbrel/services/storage/playground_sessions_service.h"
#include "norbrel_api/services/api_exception.h"
#include "tests/support/fake_task_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/off_host_net.h"

#include <QDir>
#include <QTcpServer>

using norbrel::VaultOptions;
using norbrel_api::ServerApiClient;
using test_support::await;
using test_support::FakeResponse;
using vault_test::Json;
using vault_test::readFile;
using vault_test::writeFile;

namespace {

// Drives a vault's export and restore against an in-process fake task server and checks both ends:
// the decrypted payload or the server's stored state, and this machine's own storage. Export tests
// seed the server, write a vault and decrypt it; restore tests build a payload by hand, restore it
// through a client and read the server back. The fixture's server demands an API key, so requests
// must come from the fixture's client() or carry the same key. Failure tests queue an error answer
// before the call and then check what was left behind. The last test swaps the server for a net
// that catches requests meant for another host.
QStringList keysOf(const Json& obj) {
    QStringList keys;
    for (const auto& [k, v] : obj.items()) keys << QString::fromStdString(k);
    return keys;
}

// Copies the given sections over the two marker fields, so a section named like a marker would
// replace it. The timestamp is fixed, which keeps payloads built here the same from run to run.
Json header(const Json& rest) {
    Json p = {{"_magic", "norbrel_settings_v1"}, {"_exportedAt", "2026-01-02T03:04:05.000"}};
    for (const auto& [k, v] : rest.items()) p[k] = v;
    return p;
}

// Goes through the real SkillDef serialiser, so the entry has the shape the restore can read back.
// One time value serves both timestamps, so they cannot differ.
Json skillJson(const QString& id, const QString& name) {
    const auto now = mcp_core::DateTime::now();
    return norbrel::SkillDef(id, name, "g", "d", "# S", {"terminal"}, now, now).toJson();
}

// Holds a fresh server per test. State, queued answers and recorded requests therefore start empty
// each time, and checks on exact sizes and request order depend on that.
class Vault_Server : public vault_test::VaultFixture {
protected:
    void SetUp() override {
        VaultFixture::SetUp();
        server = std::make_unique<test_support::FakeTaskServer>();
        server->requireApiKey("srv-key");
    }
    // The server goes first, while what the base fixture set up still exists; the base tears down
    // last, the reverse of SetUp.
    void TearDown() override {
        server.reset();
        VaultFixture::TearDown();
    }
    // Returns a new client by value on each call, so tests can pass it straight into a vault call.
    // The key must match the one SetUp requires of the server.
    ServerApiClient client() const { return ServerApiClient(server->baseUrl(), QStringLiteral("srv-key")); }
    // Gives "METHOD path" strings in the order the server recorded them, so a test can check order
    // as well as presence.
    QStringList requestLines() const {
        QStringList out;
        for (const auto& r : server->http().requests()) out << QString::fromUtf8(r.method + " " + r.path);
        return out;
    }
    std::unique_ptr<test_support::FakeTaskServer> server;
};

// The server stores snake_case groups while the payload uses flat camelCase keys, so this checks
// the renaming, the defaults filled in for what the server lacks, and which parts still come from
// this machine.
TEST_F(Vault_Server, ExportTakesSettingsTasksAndSkillsFromTheServer) {
    server->setSettings("llm", Json::parse(R"({"provider": "openai", "model": "gpt-s", "api_key": "sk-s",
        "temperature": 0.4, "provider2": "ollama", "profiles": [{"id": "p1"}], "selected_profile_id": "p1"})"));
    // Three kinds of gap are seeded here: fields missing from a group, a null value (lng) and a
    // whole group that is null (ssh). The checks on dataSources below cover each one.
    server->setSettings("data_sources", Json::parse(R"({
        "email": {"provider": "gmail", "enabled": true, "gmail_account_email": "me@x", "imap_port": 143},
        "web_search": {"provider": "serper", "api_key": "ws", "duckdb_index_size_limit_gb": 2.5},
        "location": {"lat": 1.5, "lng": null}, "ssh": null})"));
    server->setSettings(
        "external_tools",
        Json::parse(R"({"smithery_api_key": "sm", "selected_servers": [{"server_url": "https://t"}]})"));
    server->putTask(vault_test::taskFixture("remote-1", "Remote task"));
    server->editState([](Json& st) { st["skill_defs"] = Json::array({skillJson("rs1", "Remote skill")}); });
    // A decoy: if local tasks were mixed into the export, the size check on tasks below would see
    // two entries instead of one.
    await(norbrel::TaskDatabaseService::instance().saveTask(
        norbrel_api::WorkflowTask::fromJson(vault_test::taskFixture("local-1", "Local task"))));
    // Application preferences have no counterpart on the server, so this local path is expected in
    // the payload even in server mode.
    await(norbrel::AppPreferencesService::instance().setDefaultOutputPath("/local/out"));

    const QString dir = home->file("out");
    QDir().mkpath(dir);
    const QString path = await(vault().exportToDirectory(dir, "srv", "server-pw", VaultOptions{}, client()));
    const Json p = pythonDecrypt(path, "server-pw");

    // Compares the whole object, so an extra or missing key fails too. The server gave only
    // provider2 for the second model, yet llm2 comes out complete: its model is empty, its
    // temperature 0.2 and its maxTokens 0.
    EXPECT_EQ(p["llm"], Json::parse(R"({"provider": "openai", "model": "gpt-s", "apiKey": "sk-s", "baseUrl": "",
        "temperature": 0.4, "maxTokens": 0, "maxToolOutputSize": 2560000, "tokenWarningThreshold": 1500000,
        "llm2": {"provider": "ollama", "model": "", "apiKey": "", "baseUrl": "", "temperature": 0.2, "maxTokens": 0},
        "profiles": [{"id": "p1"}], "selectedProfileId": "p1"})"));
    const Json& ds = p["dataSources"];
    // The server supplied only a handful of these keys; the rest are defaults. For example,
    // imap_port 143 is carried over, while the absent SMTP port becomes 587 and the null ssh group
    // still yields port 22.
    EXPECT_EQ(ds.size(), 52u);
    EXPECT_EQ(ds["emailProvider"], "gmail");
    EXPECT_EQ(ds["gmailAccountEmail"], "me@x");
    EXPECT_EQ(ds["gmailClientId"], "");
    EXPECT_EQ(ds["imapPort"], 143);
    EXPECT_EQ(ds["smtpPort"], 587);
    EXPECT_EQ(ds["webSearchApiKey"], "ws");
    EXPECT_EQ(ds["duckDbIndexSizeLimitGb"], 2.5);
    EXPECT_EQ(ds["locationLat"], 1.5);
    // A null from the server stays null instead of turning into 0, which would be a real
    // longitude.
    EXPECT_TRUE(ds["locationLng"].is_null());
    EXPECT_EQ(ds["sshPort"], 22);
    EXPECT_EQ(ds["documentFileTypes"], "pdf,md,docx");
    EXPECT_EQ(p["externalTools"],
              Json::parse(R"({"smitheryApiKey": "sm", "catalogBaseUrl": "https://registry.smithery.ai",
        "selectedServers": [{"server_url": "https://t"}]})"));
    EXPECT_EQ(p["appPreferences"]["defaultOutputPath"], "/local/out");
    ASSERT_EQ(p["tasks"].size(), 1u);
    EXPECT_EQ(p["tasks"][0]["name"], "Remote task");
    EXPECT_EQ(p["tasks"][0]["internal_mcps"][0]["init_params"]["apiKey"], "wk");
    ASSERT_EQ(p["skill_defs"].size(), 1u);
    EXPECT_EQ(p["skill_defs"][0]["name"], "Remote skill");
    // Only the first three requests are pinned: the settings reads, one after another in this
    // order. What follows them, the task and skill reads, may change order without breaking the
    // test.
    EXPECT_EQ(requestLines().mid(0, 3), (QStringList{"GET /api/v1/settings/data-sources", "GET /api/v1/settings/llm",
                                                     "GET /api/v1/settings/external-tools"}));
}

TEST_F(Vault_Server, FailingServerFailsTheExportAndKeepsTheEarlierFile) {
    const QString dir = home->file("out");
    QDir().mkpath(dir);
    const QString target = dir + "/vault.nbv";
    writeFile(target, "earlier backup");
    struct Case {
        const char* name;
        QByteArray method, path;
        VaultOptions options;
    };
    // Each case exports a single section, so the queued error hits the one read under test and no
    // other section can fail first.
    VaultOptions config = VaultOptions::none(), tasks = VaultOptions::none(), skills = VaultOptions::none();
    config.configuration = true;
    tasks.tasks = true;
    skills.skills = true;
    const std::vector<Case> cases = {
        {"LLM settings", "GET", "/api/v1/settings/llm", config},
        {"tasks", "GET", "/api/v1/tasks", tasks},
        {"skills", "GET", "/api/v1/skill-defs", skills},
    };
    // Gives the export local data it could fall back on. If it did so when the task read fails,
    // the call would succeed and reach ADD_FAILURE.
    await(norbrel::TaskDatabaseService::instance().saveTask(
        norbrel_api::WorkflowTask::fromJson(vault_test::taskFixture("local-1", "Local task"))));
    for (const Case& c : cases) {
        server->http().enqueue(c.method, c.path, FakeResponse::json({{"error", "database locked"}}, 500));
        test_support::LogCapture logs;
        try {
            await(vault().exportToDirectory(dir, "vault", "pw-123456", c.options, client()));
            // Records the failure without leaving the loop, so the remaining cases still run and
            // the file check below is still made.
            ADD_FAILURE() << c.name << ": the export succeeded";
        } catch (const std::exception& e) {
            // The text has to name the task server and also carry the server's own reason, so a
            // user can tell where the export failed and why.
            const QString text = mcp_core::messageOf(e);
            EXPECT_TRUE(text.contains("task server")) << c.name << ": " << e.what();
            EXPECT_TRUE(text.contains("database locked")) << c.name << ": " << e.what();
        }
        EXPECT_EQ(readFile(target), QByteArray("earlier backup")) << c.name;
    }

    // A server that does not answer at all.
    QTcpServer closed;
    // Listening briefly makes the system pick a free port. The number must be read before close(),
    // since a closed QTcpServer reports port 0; afterwards nothing listens there and a connection
    // is refused.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString deadUrl = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    EXPECT_THROW(await(vault().exportToDirectory(dir, "vault", "pw-123456", config, ServerApiClient(deadUrl))),
                 std::runtime_error);
    EXPECT_EQ(readFile(target), QByteArray("earlier backup"));
    // Hidden files are listed too, so a temporary file left by any of the failed exports would
    // show up beside the earlier vault.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{"vault.nbv"});
}

TEST_F(Vault_Server, RestoreSendsConfigurationScriptsTasksAndSkillsToTheServer) {
    // Mixes good entries with ones that must be dropped: a plain string among the ssh scripts, a
    // skill holding only an id, and empty or null model fields. It also carries sections that have
    // no place on the server, such as playground sessions.
    const Json payload = header({
        {"serverApiKey", "restored-key"},
        {"llm", Json::parse(R"({"provider": "claude", "model": "c-1", "apiKey": "", "baseUrl": "", "temperature": 0.5,
            "maxTokens": 0, "maxToolOutputSize": 9, "tokenWarningThreshold": 9, "perProvider": {},
            "llm2": {"provider": "none", "model": "m2", "temperature": null}, "profiles": [], "selectedProfileId": "p"})")},
        {"dataSources",
         {{"emailProvider", "imap"},
          {"imapPort", 993},
          {"gmailAccessToken", "at"},
          {"sshHost", "h"},
          {"locationLat", 1.0},
          {"duckDbIndexSizeLimitGb", 3.0}}},
        {"externalTools", {{"smitheryApiKey", "sm-new"}}},
        {"scripts",
         {{"ssh", {{{"id", "s1"}, {"name", "up"}}, "skip me"}},
          {"js", {{{"id", "j1"}, {"name", "sum"}}}},
          {"powershell", {{{"id", "p1"}, {"name", "ps"}}}},
          {"local_shell", {{{"id", "l1"}, {"name", "ls"}}}}}},
        {"tasks", {vault_test::taskFixture("t1", "Synced")}},
        {"playground_sessions", {{{"id", "s1"}, {"name", "Chat"}}}},
        {"skill_defs",
         {skillJson("k1", "One"), {{"id", "unreadable"}}, skillJson("k2", "Refused"), skillJson("k3", "Three")}},
    });
    // One refused skill must not end the restore: k3 comes after k2 in the payload and is still
    // expected on the server.
    server->http().enqueue("PUT", "/api/v1/skill-defs/k2", FakeResponse::json({{"error", "no"}}, 500));
    // What the server's libraries already hold stays: "up" by name is replaced, the rest kept.
    server->editState([](Json& st) {
        st["sync"]["ssh_scripts"] = Json::parse(R"([{"id": "s0", "name": "keep"}, {"id": "s9", "name": "up"}])");
        st["sync"]["js_tools"] = Json::parse(R"([{"id": "j0", "name": "other"}])");
    });
    test_support::LogCapture logs;
    await(vault().restoreFromPayload(payload, VaultOptions{}, client()));

    // Empty strings, the null temperature and the "none" provider of llm2 are left out, so they
    // cannot overwrite a value on the server. A 0 is a value and is sent, hence max_tokens. The
    // tool output size and token warning threshold do not travel at all.
    EXPECT_EQ(server->settings("llm"), Json::parse(R"({"provider": "claude", "model": "c-1", "temperature": 0.5,
        "max_tokens": 0, "model2": "m2", "profiles": [], "selected_profile_id": "p"})"));
    const Json ds = server->settings("data_sources");
    // The order matters in this comparison: keysOf lists keys as the JSON object iterates them,
    // and the expected list is not alphabetical. Groups the payload says nothing about, such as
    // slack, are sent as well.
    EXPECT_EQ(keysOf(ds), (QStringList{"email", "web_search", "location", "ssh", "slack", "whatsapp", "home_assistant",
                                       "website_index", "document_index", "cloud_storage"}));
    EXPECT_EQ(ds["email"]["provider"], "imap");
    // An IMAP host missing from the payload arrives as null, whereas the access token and the
    // index size limit are in the payload yet never reach the server.
    EXPECT_TRUE(ds["email"]["imap_host"].is_null());
    EXPECT_FALSE(ds["email"].contains("gmail_access_token"));
    EXPECT_EQ(ds["ssh"]["host"], "h");
    EXPECT_EQ(ds["location"], Json::parse(R"({"lat": 1.0, "lng": null})"));
    EXPECT_FALSE(ds["web_search"].contains("duckdb_index_size_limit_gb"));
    EXPECT_EQ(server->settings("external_tools"), Json::object());

    const Json st = server->state();
    // The incoming s1 takes the place of s9 because both are named "up"; ids play no part in the
    // match. s0 keeps its position, and the "skip me" string has vanished.
    EXPECT_EQ(st["sync"]["ssh_scripts"], Json::parse(R"([{"id": "s0", "name": "keep"}, {"id": "s1", "name": "up"}])"));
    EXPECT_EQ(st["sync"]["js_tools"], Json::parse(R"([{"id": "j0", "name": "other"}, {"id": "j1", "name": "sum"}])"));
    ASSERT_EQ(st["tasks"].size(), 1u);
    EXPECT_EQ(st["tasks"][0]["name"], "Synced");
    QStringList skills;
    for (const Json& s : st["skill_defs"]) skills << QString::fromStdString(s["name"].get<std::string>());
    // Four entries went in: k2 was refused and one was unreadable, so two remain, in payload
    // order. The logged count is of skills stored, not of skills tried.
    EXPECT_EQ(skills, (QStringList{"One", "Three"}));
    EXPECT_TRUE(logs.contains("[SettingsVault] Restored 2 SkillDef entries (remote server)."));
    EXPECT_TRUE(logs.contains("[SettingsVault] Server mode — syncing 1 tasks to remote server."));

    // Locally: only the server key; nothing of the libraries, sessions or model settings.
    EXPECT_EQ(await(norbrel::SecureStorage::instance()->read("server_api_key")), "restored-key");
    EXPECT_TRUE(norbrel::PowershellScriptService::instance().records().empty());
    EXPECT_TRUE(norbrel::LocalShellScriptService::instance().records().empty());
    await(norbrel::PlaygroundSessionsService::instance().load());
    EXPECT_TRUE(norbrel::PlaygroundSessionsService::instance().sessions().empty());
    EXPECT_NE(norbrel::LlmSettingsService::instance().model(), "c-1");
    EXPECT_TRUE(await(norbrel::TaskDatabaseService::instance().getAllTasks()).empty());
}

// With provider "none" and the other fields empty, nothing is left to send, so the request is
// skipped altogether. The llm2 that is not an object must be passed over without an error.
TEST_F(Vault_Server, EmptyLlmSendsNothingAndAFailingRequestStopsTheRestore) {
    await(vault().restoreFromPayload(
        header({{"llm", {{"provider", "none"}, {"model", ""}, {"apiKey", ""}, {"llm2", "not an object"}}}}),
        VaultOptions{}, client()));
    for (const QString& line : requestLines()) EXPECT_NE(line, "PUT /api/v1/settings/llm");

    // Tasks fail on the server: the scripts before stay sent, the skills after are not.
    server->http().enqueue("POST", "/api/v1/sync/tasks", FakeResponse::json({{"error", "full"}}, 507));
    // Sections go out in the order scripts, tasks, skills, and nothing is rolled back. A failed
    // task sync throws, unlike a refused skill, which is skipped.
    EXPECT_THROW(await(vault().restoreFromPayload(header({{"scripts", {{"ssh", {{{"id", "s1"}, {"name", "up"}}}}}},
                                                          {"tasks", {vault_test::taskFixture("t1", "T")}},
                                                          {"skill_defs", {skillJson("k1", "One")}}}),
                                                  VaultOptions{}, client())),
                 norbrel_api::ApiException);
    EXPECT_EQ(server->state()["sync"]["ssh_scripts"].size(), 1u);
    EXPECT_TRUE(server->state()["skill_defs"].empty());
}

TEST_F(Vault_Server, ServerValuesRestoreLocallyAsExported) {
    // A server without max_tokens exports 0, and a local restore keeps that 0.
    server->setSettings("llm", Json::parse(R"({"provider": "openai", "model": "gpt-s"})"));
    VaultOptions config = VaultOptions::none();
    config.configuration = true;
    // Builds the vault in memory and decrypts it with the same password, so the round trip needs
    // no file.
    const QByteArray bytes = await(vault().buildVaultBytes("pw-123456", config, client()));
    const Json payload = await(vault().decryptPayload(bytes, "pw-123456"));
    EXPECT_EQ(payload["llm"]["maxTokens"], 0);
    await(norbrel::LlmSettingsService::instance().load());
    // No client is passed, so this restore writes to the local settings although the payload was
    // exported from a server.
    await(vault().restoreFromPayload(payload, config));
    EXPECT_EQ(norbrel::LlmSettingsService::instance().model(), "gpt-s");
    EXPECT_EQ(norbrel::LlmSettingsService::instance().maxTokens(), 0);
}

} // namespace

// A task server reached over plain http on another computer gets none of a
// restore that would send it keys and passwords: the restore is refused before
// its first step and says why, in the interface language. Every request
// meant for that server is caught on loopback by the net; the canary secret,
// which the payload holds in each place a secret can be, is in none of them.
TEST_F(Vault_Server, ARestoreToAPlainHttpServerElsewhereSendsNoSecretAndSaysWhy) {
    const std::string canary = "sk-test-CANARY-7731";
    Json task = vault_test::taskFixture("t1", "Secret");
    // Replaces the fixture's entries with one whose password is the canary, so the task itself
    // holds a secret nested inside init_params.
    task["internal_mcps"] = Json::array({{{"id", "m1"}, {"mcp_type", "ssh"}, {"init_params", {{"password", canary}}}}});
    const Json payload = header({
        {"serverApiKey", "restored-key"},
        {"llm", {{"provider", "openai"}, {"apiKey", canary}}},
        {"dataSources", {{"sshHost", "h"}, {"sshPassword", canary}}},
        {"scripts", {{"ssh", {{{"id", "s1"}, {"name", "up"}, {"ssh_password", canary}}}}}},
        {"tasks", {task}},
        {"skill_defs", {skillJson("k1", "One")}},
    });
    // Takes a pointer to one of the option flags and switches on just that section, starting from
    // none.
    const auto only = [](bool VaultOptions::*flag) {
        VaultOptions o = VaultOptions::none();
        o.*flag = true;
        return o;
    };
    // Every section that holds a secret is tried alone, so one section's refusal cannot hide that
    // another would have been sent. Skills are absent because they are expected to go through, as
    // checked after the loop.
    const struct {
        const char* what;
        VaultOptions options;
    } refused[] = {
        {"everything", VaultOptions{}},
        {"configuration", only(&VaultOptions::configuration)},
        {"scripts", only(&VaultOptions::scripts)},
        {"tasks", only(&VaultOptions::tasks)},
    };
    // Has to be in place before the first restore, since it catches requests that would otherwise
    // leave this machine.
    test_support::OffHostNet net;
    const ServerApiClient remote("http://203.0.113.5:8000", "srv-key");
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        // Keeps a copy of the error beyond the catch block for the checks below. An exception of
        // another type is not caught here and fails the test.
        std::optional<norbrel_api::SecretsRefusedError> error;
        try {
            await(vault().restoreFromPayload(payload, r.options, remote));
        } catch (const norbrel_api::SecretsRefusedError& e) {
            error = e;
        }
        ASSERT_TRUE(error) << "refused";
        // Zero requests also covers the "everything" case, where the skills alone could have been
        // sent: the refusal applies to the whole restore, not section by section.
        EXPECT_EQ(net.http().requestCount(), 0);
        EXPECT_EQ(await(norbrel::SecureStorage::instance()->read("server_api_key")), std::nullopt)
            << "nothing is restored locally either";
        // Shown in either language as the reason, not as the client's English text.
        const norbrel::LDe de;
        const norbrel::LEn en;
        // The casts give both elements the same pointer type; without them the braced list could
        // not be deduced for the loop.
        for (const norbrel::L* l : {static_cast<const norbrel::L*>(&de), static_cast<const norbrel::L*>(&en)})
            EXPECT_EQ(norbrel::shownError(*l, mcp_core::errorText(*error)), l->serverSecretsRefused());
    }
    // Skills carry no secret and still go; the net sees them, and no canary.
    await(vault().restoreFromPayload(payload, only(&VaultOptions::skills), remote));
    EXPECT_GE(net.http().requestCount(), 1);
    EXPECT_EQ(net.requestsHolding(QByteArray::fromStdString(canary)), 0);
    // So do tasks that hold none.
    Json plain = vault_test::taskFixture("t2", "Plain");
    // The fixture task comes with keys of its own, so each place is emptied, here and in the two
    // lines below. One left over would make the task count as holding a secret and be refused.
    plain["llm_config"]["api_key"] = nullptr;
    plain["mcp_tools"][0]["api_key"] = nullptr;
    plain["internal_mcps"] = Json::array();
    // Forgets the skill requests, so the count of exactly one below belongs to the task sync
    // alone.
    net.http().clearRequests();
    await(vault().restoreFromPayload(header({{"tasks", {plain}}}), only(&VaultOptions::tasks), remote));
    ASSERT_EQ(net.http().requestCount(), 1);
    EXPECT_EQ(net.http().lastRequest().path, "/api/v1/sync/tasks");
}
