// What leaves for the task server: a send that carries a stored secret goes
// only over https or to this computer, and one that carries none goes to a
// plain-http server elsewhere as well. The server at 203.0.113.5 is the task
// server's fake on loopback, reached through the net that catches every
// request for a host off this computer.

#include "mcp_core/utils/http_error.h"
#include "norbrel_api/models/secret_fields.h"
#include "norbrel_api/services/server_api_client.h"
#include "tests/norbrel_api/services/server_fixtures.h"
#include "tests/support/fake_task_server.h"
#include "tests/support/off_host_net.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace server_test;
using norbrel_api::SecretsRefusedError;
using norbrel_api::WorkflowTask;
using test_support::FakeTaskServer;
using test_support::OffHostNet;

namespace {

// A text that occurs nowhere else in the requests, so finding it in the recorded traffic means
// that the secret was sent. The byte form is for searching, the string form below for building
// JSON; the string is made from the bytes and has to stay after them.
const QByteArray kCanary = "sk-test-CANARY-7731";
const std::string kC = kCanary.toStdString();
// Plain http to an address that is not this computer: the combination for which a send with a
// secret must be refused.
const QString kElsewhere = QStringLiteral("http://203.0.113.5:8000");

// A task as the editor makes it, with no secret in it: empty key fields, a
// built-in server whose parameters are no secrets, a remote server without key.
Json plainTask(const char* id) {
    Json t = Json::parse(R"({
        "name": "Briefing", "prompt": "Go",
        "llm_config": {"provider": "openai", "base_url": null, "api_key": "", "model": "gpt-x"},
        "execution_plan": {"cron_expression": "@manual"},
        "mcp_tools": [{"server_url": "https://news.example", "name": "News", "api_key": null, "api_password": ""}],
        "internal_mcps": [{"id": "m1", "mcp_type": "weather", "init_params": {"city": "Berlin", "apiKey": ""}}],
        "created_at": "2025-01-02T03:04:05.000", "updated_at": "2025-01-02T03:04:05.000",
        "agents": [{"id": "a1", "name": "Writer", "prompt": "Write"}]})");
    // The id is the only thing that differs between two plain tasks, and a test that needs a
    // secret fills in one of the empty fields afterwards.
    t["id"] = id;
    return t;
}

WorkflowTask taskOf(const Json& j) { return WorkflowTask::fromJson(j); }

using Send = std::function<QCoro::Task<void>(const ServerApiClient&)>;
// The send takes the client as a parameter, so one case can be run against the plain, the https
// and the local server in turn.
struct Case {
    const char* what;
    Send send;
};

Send saveTask(Json task) {
    // The captured task lives in the closure and not in the coroutine's frame, so the function
    // object must outlive the await. The tests keep to this by awaiting while the case list, or
    // the temporary that holds the closure, still exists.
    return [task](const ServerApiClient& c) -> QCoro::Task<void> {
        WorkflowTask record = taskOf(task);
        co_await c.saveTask(std::move(record));
    };
}

Send syncTasks(Json task) {
    return [task](const ServerApiClient& c) -> QCoro::Task<void> {
        // The list is a local of the coroutine and is moved into the call; the captured original
        // stays untouched, so the same send can be made again.
        std::vector<Json> tasks = {task};
        co_await c.syncTasks(std::move(tasks));
    };
}

Send syncScripts(Json script) {
    return [script](const ServerApiClient& c) -> QCoro::Task<void> {
        std::vector<Json> scripts = {script};
        co_await c.syncShellScripts(std::move(scripts));
    };
}

Send startServer(Json params) {
    return [params](const ServerApiClient& c) -> QCoro::Task<void> {
        // A named local in the coroutine's frame, so the id stays alive while the call is
        // suspended.
        const QString id = QStringLiteral("weather");
        co_await c.startMcpServer(id, params);
    };
}

Send installRegistry(Json definition) {
    return
        [definition](const ServerApiClient& c) -> QCoro::Task<void> { co_await c.installRegistryServer(definition); };
}

Send putLlm(Json settings) {
    return [settings](const ServerApiClient& c) -> QCoro::Task<void> { co_await c.putLlmSettings(settings); };
}

Send putDataSources(Json settings) {
    return [settings](const ServerApiClient& c) -> QCoro::Task<void> { co_await c.putDataSourcesSettings(settings); };
}

Send putExternalTools(Json settings) {
    return [settings](const ServerApiClient& c) -> QCoro::Task<void> { co_await c.putExternalToolsSettings(settings); };
}

// The sends that carry the canary, each in one place a stored secret can be.
std::vector<Case> secretSends() {
    // Each variant starts from a fresh plain task and gets the canary in a single place, so a
    // refusal can only come from that place.
    Json modelKey = plainTask("t1");
    modelKey["llm_config"]["api_key"] = kC;
    Json toolServerKey = plainTask("t1");
    toolServerKey["mcp_tools"][0]["api_key"] = kC;
    Json sftpPassword = plainTask("t1");
    // The plain task has no notification at all, so the block is built here. The password is added
    // in a separate step because its value is a variable.
    sftpPassword["agents"][0]["notification"] = Json::parse(R"({"sftp_output": {"use_configured_ssh_server": false,
        "host": "files.example", "port": 22, "username": "u", "remote_path": "/"}})");
    sftpPassword["agents"][0]["notification"]["sftp_output"]["password"] = kC;
    Json parameter = plainTask("t1");
    parameter["internal_mcps"][0]["init_params"]["apiKey"] = kC;
    // The sync row passes the stored form of a task record, the save rows go through the record
    // itself. The remaining rows use the field name of their own operation, such as "sshPassword"
    // for a script or a variable inside "envVars".
    return {
        {"task save, the model key", saveTask(modelKey)},
        {"task save, a tool server's key", saveTask(toolServerKey)},
        {"task save, an agent's SFTP password", saveTask(sftpPassword)},
        {"task save, a built-in server's parameter", saveTask(parameter)},
        {"task sync", syncTasks(taskOf(modelKey).toJson())},
        {"shell script's SSH password", syncScripts(Json{{"id", "s1"}, {"name", "up"}, {"sshPassword", kC}})},
        {"tool server start", startServer(Json{{"password", kC}})},
        {"registry server's environment",
         installRegistry(Json{{"id", "gh"}, {"name", "gh"}, {"packageName", "gh"}, {"envVars", {{"GH_TOKEN", kC}}}})},
        {"model settings", putLlm(Json{{"provider", "openai"}, {"api_key", kC}})},
        {"data sources", putDataSources(Json{{"ssh", {{"host", "h"}, {"password", kC}}}})},
        {"catalogue key", putExternalTools(Json{{"smithery_api_key", kC}})},
    };
}

} // namespace

TEST(Server_ClientSecrets, ASendThatCarriesAStoredSecretGoesOnlyOverHttpsOrToThisComputer) {
    ScaledTimeouts fast(0.1); // the https attempt ends at the tunnel, not at its time-out
    for (const Case& c : secretSends()) {
        SCOPED_TRACE(c.what);
        {
            // Each case gets a new server and net, so the request counts belong to it alone. The
            // net refers to the server and is therefore declared after it and destroyed first.
            FakeTaskServer server;
            OffHostNet net(server.http());
            try {
                // The client is a temporary that the coroutine holds by reference; this works
                // because the await ends within the same expression.
                test_support::await(c.send(ServerApiClient(kElsewhere, QStringLiteral("k"))));
                // Records the failure without leaving the test, so the remaining cases still run.
                ADD_FAILURE() << "sent";
            } catch (const SecretsRefusedError& e) {
                EXPECT_EQ(e.baseUrl(), kElsewhere);
                EXPECT_EQ(mcp_core::errorText(e),
                          "Not sent: keys, passwords and tokens go to a task server only "
                          "over https or on this computer");
            }
            // The exception alone could also come after a first request; the count shows that
            // nothing went out before the refusal.
            EXPECT_EQ(net.http().requestCount(), 0);
        }
        {
            // Over https the same send is made: it goes into the tunnel, where
            // the net cannot read it (and the fake speaks no TLS).
            FakeTaskServer server;
            OffHostNet net(server.http());
            try {
                test_support::await(c.send(ServerApiClient(QStringLiteral("https://203.0.113.5:8000"))));
            } catch (const SecretsRefusedError&) {
                // Caught ahead of the general handler, which would otherwise take a refusal for
                // the expected end of the tunnel.
                ADD_FAILURE() << "refused over https";
            } catch (const std::exception&) {
                // the tunnel's end
            }
            // At least one and not exactly one, as the number of connection attempts is not what
            // matters here. The assertion also protects the access to the first request below.
            ASSERT_GE(net.http().requestCount(), 1);
            // CONNECT is how an https request asks a proxy for a tunnel. It names only host and
            // port, so the canary must not show up in anything the net can read.
            EXPECT_EQ(net.http().requests()[0].method, "CONNECT");
            EXPECT_EQ(net.http().requests()[0].target, "203.0.113.5:8000");
            EXPECT_EQ(net.requestsHolding(kCanary), 0);
        }
        // On this computer it goes, the secret with it.
        FakeTaskServer local;
        // The local address is plain http as well, so it is the computer and not the scheme that
        // permits this send.
        test_support::await(c.send(ServerApiClient(local.baseUrl())));
        // Also the counter-check for the whole table: it shows that each case really carries the
        // canary and that the search finds it, without which the zero counts above would prove
        // little.
        EXPECT_GE(OffHostNet::holding(local.http(), kCanary), 1);
    }
}

TEST(Server_ClientSecrets, ASendThatCarriesNoSecretGoesToAPlainHttpServerElsewhere) {
    FakeTaskServer server;
    server.putTask(plainTask("t0"));
    OffHostNet net(server.http());
    const ServerApiClient remote(kElsewhere, QStringLiteral("k"));

    // The server does not know "t1" yet, so this save takes both steps, the update and the create,
    // and neither may be refused.
    test_support::await(remote.saveTask(taskOf(plainTask("t1"))));
    ASSERT_TRUE(server.task("t1"));
    EXPECT_EQ(server.task("t1")->at("name"), "Briefing");
    test_support::await(remote.toggleTask("t1", false));
    EXPECT_EQ(server.task("t1")->at("enabled"), false);
    // An agent added to a task read from that server.
    Json added = ServerApiClient::_taskTransportJson(*test_support::await(remote.getTask("t0")));
    // The task was read from the remote server and goes back in transport form, without passing
    // through a record again, so the check has to work on plain JSON too.
    added["agents"].push_back(Json{{"id", "a2"}, {"name", "Reviewer"}, {"prompt", "Review"}});
    test_support::await(remote.saveTaskTransportJson(added));
    EXPECT_EQ(server.task("t0")->at("agents").size(), 2u);

    std::vector<Json> tasks = {taskOf(plainTask("t2")).toJson()};
    test_support::await(remote.syncTasks(std::move(tasks)));
    // "t0" and "t1" were stored before and one task is left: the sync replaces the server's list
    // and does not add to it.
    EXPECT_EQ(server.tasks().size(), 1u);
    // Tool code is the user's text, not a stored secret: it goes whatever it says.
    std::vector<Json> js = {Json{{"id", "j1"}, {"name", "sum"}, {"jsCode", "const apiKey = '" + kC + "';"}}};
    test_support::await(remote.syncJsTools(std::move(js)));
    std::vector<Json> py = {Json{{"id", "p1"}, {"name", "p"}, {"code", "API_KEY = '" + kC + "'"}}};
    test_support::await(remote.syncPyTools(std::move(py)));
    // Names an SSH host but has no password field, in contrast to the script among the secret
    // sends.
    std::vector<Json> scripts = {Json{{"id", "s1"}, {"name", "up"}, {"content", "uptime"}, {"sshHost", "h"}}};
    test_support::await(remote.syncShellScripts(std::move(scripts)));
    EXPECT_EQ(server.state()["sync"]["js_tools"].size(), 1u);
    EXPECT_EQ(server.state()["sync"]["py_tools"].size(), 1u);
    EXPECT_EQ(server.state()["sync"]["ssh_scripts"].size(), 1u);

    // From here on the field names are those of the secret sends, but their values are empty or
    // null: a name alone must not stop a send. Each closure is called and awaited in one
    // expression, which keeps it alive long enough.
    test_support::await(startServer(Json{{"city", "Berlin"}, {"password", ""}})(remote));
    test_support::await(putLlm(Json{{"provider", "ollama"}, {"model", "m"}, {"api_key", ""}})(remote));
    test_support::await(
        putDataSources(Json{{"ssh", {{"host", "h"}, {"password", ""}, {"private_key", nullptr}}}})(remote));
    test_support::await(
        putExternalTools(Json{{"catalog_base_url", "https://catalog.example"},
                              {"selected_servers", {{{"server_url", "https://t"}, {"api_key", ""}}}}})(remote));
    test_support::await(installRegistry(
        Json{{"id", "gh"}, {"name", "gh"}, {"packageName", "gh"}, {"envVars", {{"GH_TOKEN", ""}}}})(remote));
    // Read from the server's state, because a send that returned without an error would not yet
    // show that the settings arrived.
    EXPECT_EQ(server.settings("llm")["provider"], "ollama");
    EXPECT_EQ(server.settings("external_tools")["catalog_base_url"], "https://catalog.example");
    EXPECT_EQ(server.state()["registry"].size(), 1u);
    const auto requests = net.http().requests();
    for (const auto& r : requests) {
        // The net answers from loopback, so the Host header is the proof that each request was
        // really meant for the other computer.
        EXPECT_EQ(r.header("Host"), "203.0.113.5:8000") << r.target.data();
    }
}

TEST(Server_ClientSecrets, WhatCountsAsHoldingAStoredSecret) {
    // A known name counts only with a value behind it: empty text, null and false do not, while
    // the number 1234 does. The depth does not matter, through objects and lists alike. A sealed
    // value counts as a secret as well. Names that appear as list entries, or a bare text that
    // looks like a key, do not count.
    const struct {
        const char* json;
        bool holds;
    } cases[] = {
        {R"({"api_key": "k"})", true},
        {R"({"api_key": ""})", false},
        {R"({"api_key": null, "password": false})", false},
        {R"({"token": 1234})", true},
        {R"({"a": [{"b": {"sshPassword": "x"}}]})", true},
        {R"({"envVars": {"GH_TOKEN": ""}})", false},
        {R"({"envVars": {"GH_TOKEN": "x"}})", true},
        {R"({"privateKey": "enc_v1:sealed"})", true},
        // Names are compared exactly.
        {R"({"Password": "x", "apikey": "x", "key": "x", "max_tokens": 5, "tokens_used": 9})", false},
        {R"(["password", "api_key"])", false},
        {R"("sk-test")", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(norbrel_api::holdsStoredSecret(Json::parse(c.json)), c.holds) << c.json;
    }
    // The built-in servers' parameter names lead the list.
    const QStringList& all = norbrel_api::secretFieldNames();
    const QStringList& params = norbrel_api::secretParamNames();
    // The full list must start with exactly the parameter names in their order, so a name inserted
    // ahead of them or a changed order fails here.
    EXPECT_EQ(all.mid(0, params.size()), params);
    QStringList once = all;
    // removeDuplicates returns how many entries it took out, so zero means that each name stands
    // there once. It changes the list it is called on, hence the copy.
    EXPECT_EQ(once.removeDuplicates(), 0);
}
