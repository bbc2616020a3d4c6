// The server-mode state against a loopback task server, the real keyring and
// a recording schedule: what a start builds from the stores, connecting and
// disconnecting with what each reloads, the start-up check racing a switch,
// changes of the active connection, and a machine without a keyring.
#include "norbrel/database/task_database_service.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/platform/secure_storage.h"
#include "norbrel/providers/server_mode_notifier.h"
#include "norbrel/providers/task_providers.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel/services/settings/external_tools_settings_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "tests/support/coro.h"
#include "tests/support/fake_task_server.h"
#include "tests/support/keyring_session.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <ostream>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

// GoogleTest finds PrintTo by argument-dependent lookup, so this overload has to stand in the
// global namespace, where QString lives. With it a failed comparison shows the text instead of a
// dump of characters.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace norbrel {
// Has to stand in norbrel, beside ServerConnectionConfig, for the same lookup to find it from
// inside GoogleTest, also when it prints a whole vector of connections.
inline void PrintTo(const ServerConnectionConfig& c, std::ostream* os) {
    *os << "{" << c.name.toStdString() << ", " << c.url.toStdString() << ", " << c.apiKey.toStdString() << "}";
}
} // namespace norbrel

using namespace norbrel;
using test_support::await;
using test_support::FakeResponse;
using test_support::FakeTaskServer;

namespace {

using Phase = ServerConnectPhase;

// Gives the URL of a loopback port that refuses connections. Listening without a port number lets
// the system pick a free one. The number is read before close(), because a server that no longer
// listens reports port 0. The refusal holds as long as no other process takes the port in the
// meantime.
QString closedPortUrl() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:") + QString::number(port);
}

// Builds an enabled task that runs daily at nine, the cron text being minute 0, hour 9. The id is
// the part the tests look for later, in the "sync:" entries of the schedule record.
norbrel_api::WorkflowTask localTask(const QString& id) {
    norbrel_api::WorkflowTask::Options o;
    o.enabled = true;
    return norbrel_api::WorkflowTask(id, QStringLiteral("Task ") + id, QStringLiteral("Do it"),
                                     norbrel_api::ExecutionPlan(QStringLiteral("0 9 * * *")), o);
}

// Each test gets a new fixture object, and so its own home, fake server, notifier and schedule
// record. The keyring session is the one thing shared between tests, which is why SetUp clears
// entries in it by hand.
class Server_ModeNotifier : public ::testing::Test {
protected:
    // A failed ASSERT in here makes GoogleTest skip the test body, so no test runs against a
    // missing keyring. The notifier is built but not loaded: a test can still fill the stores
    // first and then call load() itself.
    void SetUp() override {
        ASSERT_TRUE(test_support::KeyringSession::ensure());
        home = std::make_unique<test_support::TempHome>();
        // The keyring outlives each test; start from no saved connections.
        await(SecureStorage::instance()->remove(ServerModeNotifier::kServerConnectionsKey));
        await(SecureStorage::instance()->remove(ServerModeNotifier::kServerApiKeyKey));
        repositories = std::make_unique<TaskRepositoryProvider>(TaskDatabaseService::instance());
        notifier = std::make_unique<ServerModeNotifier>(*repositories);
        ServerModeNotifier::ScheduleControl control;
        // Both callbacks only write down that they were called. Their bodies never suspend, so the
        // entry is in place as soon as the notifier makes the call, and the order of entries is
        // the order of calls.
        control.cancelAll = [this]() -> QCoro::Task<void> {
            schedule.push_back(QStringLiteral("cancelAll"));
            co_return;
        };
        // The ids are sorted so that the entry does not depend on the order in which the tasks
        // were read. Tasks b and a give "sync:a,b", and an empty list gives "sync:".
        control.syncAllTasks = [this](std::vector<norbrel_api::TaskSummary> tasks) -> QCoro::Task<void> {
            QStringList ids;
            for (const auto& t : tasks) ids << t.id();
            ids.sort();
            schedule.push_back(QStringLiteral("sync:") + ids.join(','));
            co_return;
        };
        notifier->setScheduleControl(control);
        // What the fake server hands out as remote settings unless a test queues another answer.
        // The model name is what a test later looks for to see that the remote values were
        // applied.
        server.setSettings("llm", {{"provider", "ollama"}, {"model", "llama3"}, {"base_url", "http://127.0.0.1:9"}});
        server.setSettings("data_sources", FakeTaskServer::Json::object());
        // The second entry, the bare number 7, is wrong on purpose:
        // RemoteToolSettingsComeInMemoryOnly expects it to be skipped while the object before it
        // is kept.
        server.setSettings("external_tools", {{"catalog_source", "smithery"},
                                              {"selected_servers",
                                               {{{"server_url", "https://tools.example/mcp"}, {"name", "Tools"}}, 7}}});
    }
    // The order matters. The notifier was built on a reference to the repositories, so it goes
    // first. Events still queued then run while the temporary home exists, and the home goes last.
    // After a SetUp that stopped early the pointers are null and the resets do nothing.
    void TearDown() override {
        notifier.reset();
        repositories.reset();
        QCoreApplication::processEvents();
        home.reset();
    }

    // Waits for the write to finish, so a load() started on the next line finds the value.
    static void setPref(const char* key, const QString& value) {
        await(PreferencesStore::instance()->setString(QString::fromLatin1(key), value));
    }
    static std::optional<QString> pref(const char* key) {
        return PreferencesStore::instance()->getString(QString::fromLatin1(key));
    }
    static void setSecret(const char* key, const QString& value) {
        await(SecureStorage::instance()->write(QString::fromLatin1(key), value));
    }
    // An entry that does not exist comes back as nullopt, which the tests tell apart from a stored
    // empty string where the difference matters.
    static std::optional<QString> secret(const char* key) {
        return await(SecureStorage::instance()->read(QString::fromLatin1(key)));
    }
    // Uses the same encoder as the code under test, so the tests hold no copy of the stored
    // format.
    static QString listOf(std::vector<ServerConnectionConfig> connections) {
        return encodeServerConnections(connections);
    }
    // Points at this fixture's own server. The key is the one the tests pass to requireApiKey;
    // where a test requires no key, the server accepts the connection just the same.
    ServerConnectionConfig fakeConnection(const QString& name = QStringLiteral("Home")) {
        return {name, server.baseUrl(), QStringLiteral("k1")};
    }
    // Local mode with `connections` saved, loaded.
    void loadLocalWith(const std::vector<ServerConnectionConfig>& connections) {
        // With no connections nothing is written at all, so load() sees a missing entry rather
        // than an encoded empty list.
        if (!connections.empty()) setSecret(ServerModeNotifier::kServerConnectionsKey, listOf(connections));
        await(notifier->load());
        // ASSERT_EQ needs a function that returns void and leaves only this helper. After a failed
        // load the test is marked as failed, but its body goes on.
        ASSERT_EQ(notifier->status(), ServerModeNotifier::Status::ready);
    }
    // Blocks until the attempt is over and returns its result. The phases land in the caller's
    // vector in the order they are reported; without a vector they are dropped.
    bool connect(const ServerConnectionConfig& c, std::vector<Phase>* phases = nullptr) {
        return await(notifier->connect(c, [phases](Phase p) {
            if (phases) phases->push_back(p);
        }));
    }

    std::unique_ptr<test_support::TempHome> home;
    FakeTaskServer server;
    std::unique_ptr<TaskRepositoryProvider> repositories;
    std::unique_ptr<ServerModeNotifier> notifier;
    // The calls made to the schedule, oldest first, as "cancelAll" or "sync:" with the sorted ids.
    QStringList schedule;
};

// Each case fills the stores, loads a new notifier and checks both the state in memory and what
// was written back. The write-back counts because a repaired or migrated value has to hold at the
// next start too.
TEST_F(Server_ModeNotifier, StartBuildsTheConnectionsFromTheStores) {
    const ServerConnectionConfig a{"Alpha", "http://127.0.0.1:7001", "key-alpha"};
    const ServerConnectionConfig b{"Beta", "http://127.0.0.1:7002", "key-beta"};
    // A nullopt among the first four values means that the entry is not written, which is not the
    // same as writing an empty one.
    struct Case {
        const char* name;
        std::optional<QString> list; // server_connections
        std::optional<QString> url;  // server_url
        std::optional<QString> key;  // server_api_key
        std::optional<QString> active;
        std::vector<ServerConnectionConfig> expectedList;
        std::optional<QString> expectedActive;
        QString expectedUrl;
        QString expectedKey;
        // Stands last and has a default, so only the case with the broken list needs to give it.
        bool decodeFailure = false;
    };
    // In the stale case the stored name is "beta" while the list has "Alpha" and "Beta". The
    // comparison minds case, so nothing matches and Alpha, the first, becomes active. Its URL and
    // key then replace the stored port 7999 and "stale". In the undecodable case the JSON breaks
    // off before its closing brackets, so the list counts as absent and the stored URL becomes a
    // connection with an empty key.
    const std::vector<Case> cases = {
        {"one old server becomes Default Server",
         std::nullopt,
         "http://127.0.0.1:7000",
         "old-key",
         std::nullopt,
         {{"Default Server", "http://127.0.0.1:7000", "old-key"}},
         "Default Server",
         "http://127.0.0.1:7000",
         "old-key"},
        {"no active name: the first",
         listOf({a, b}),
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {a, b},
         "Alpha",
         a.url,
         a.apiKey},
        {"the stored name, exactly", listOf({a, b}), a.url, a.apiKey, "Beta", {a, b}, "Beta", b.url, b.apiKey},
        {"a stale name (or one in other case): the first",
         listOf({a, b}),
         "http://127.0.0.1:7999",
         "stale",
         "beta",
         {a, b},
         "Alpha",
         a.url,
         a.apiKey},
        {"an undecodable list is dropped, the old server migrates",
         QStringLiteral("[{\"name\": \"X\", \"apiKey\": \"leaked-secret-42\""),
         "http://127.0.0.1:7000",
         std::nullopt,
         std::nullopt,
         {{"Default Server", "http://127.0.0.1:7000", ""}},
         "Default Server",
         "http://127.0.0.1:7000",
         "",
         true},
        {"a name with nothing to name: none active",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         "Gone",
         {},
         std::nullopt,
         "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Releasing the old home first keeps two from existing at once; a plain assignment would
        // build the new one while the old one is still there.
        home.reset();
        home = std::make_unique<test_support::TempHome>();
        // The keyring is not part of the home, so without these two removals a case would read the
        // list or key left by the one before.
        await(SecureStorage::instance()->remove(ServerModeNotifier::kServerConnectionsKey));
        await(SecureStorage::instance()->remove(ServerModeNotifier::kServerApiKeyKey));
        if (c.list) setSecret(ServerModeNotifier::kServerConnectionsKey, *c.list);
        if (c.url) setPref(ServerModeNotifier::kServerUrlKey, *c.url);
        if (c.key) setSecret(ServerModeNotifier::kServerApiKeyKey, *c.key);
        if (c.active) setPref(ServerModeNotifier::kActiveConnectionNameKey, *c.active);
        // A notifier of its own for each case, since the fixture's one serves the whole test. The
        // log capture below has to exist before load(), or the decode message would be missed.
        ServerModeNotifier fresh(*repositories);
        test_support::LogCapture logs;
        await(fresh.load());

        ASSERT_EQ(fresh.status(), ServerModeNotifier::Status::ready);
        const ServerModeState& s = fresh.current();
        EXPECT_EQ(s.mode, ServerMode::local);
        EXPECT_EQ(s.connections, c.expectedList);
        EXPECT_EQ(s.activeConnectionName, c.expectedActive);
        EXPECT_EQ(s.serverUrl, c.expectedUrl);
        EXPECT_EQ(s.apiKey, c.expectedKey);
        EXPECT_FALSE(s.isConnected);
        // When no connection is expected, nothing is claimed about the stores. For the rest,
        // value_or("") lets a missing key entry pass for an empty key, as in the migrated server
        // that had none.
        if (!c.expectedList.empty()) {
            // What the state settled on is what the next start reads.
            EXPECT_EQ(decodeServerConnections(secret(ServerModeNotifier::kServerConnectionsKey).value_or("")),
                      c.expectedList);
            EXPECT_EQ(pref(ServerModeNotifier::kActiveConnectionNameKey), c.expectedActive);
            EXPECT_EQ(pref(ServerModeNotifier::kServerUrlKey), c.expectedUrl);
            EXPECT_EQ(secret(ServerModeNotifier::kServerApiKeyKey).value_or(""), c.expectedKey);
        }
        // Runs queued events before the log is read. The next check works both ways: the message
        // must appear for the broken list and must not appear for the other cases.
        QCoreApplication::processEvents();
        EXPECT_EQ(logs.contains("[ServerMode] Failed to decode server connections: "), c.decodeFailure);
        EXPECT_FALSE(logs.contains("leaked-secret-42")) << "the parser's text may quote a key";
    }
}

// Covers both ways the check can fail: a server that cannot be reached, and one that answers but
// rejects the key. Both must leave stores, mode, client and schedule as they were.
TEST_F(Server_ModeNotifier, AConnectThatFailsItsCheckChangesNothing) {
    server.requireApiKey("k1");
    const QString closed = closedPortUrl();
    struct Case {
        const char* name;
        ServerConnectionConfig connection;
    };
    const std::vector<Case> cases = {
        // A user part and a query may carry secrets; the log shows only the origin.
        {"refused ping", {"Gone", QString(closed).replace("http://", "http://user:pw-77@") + "/base?token=tk-99", ""}},
        {"401 for the key", {"Wrong", server.baseUrl(), "not-the-key"}},
    };
    // Loaded once for both cases, so the second also depends on the first having left nothing
    // behind.
    loadLocalWith({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::LogCapture logs;
        std::vector<Phase> phases;
        EXPECT_FALSE(connect(c.connection, &phases));
        // The attempt ends before loadingSettings is reported, so no remote settings are asked for
        // on behalf of a connection that failed.
        EXPECT_EQ(phases, std::vector<Phase>{Phase::connecting});
        EXPECT_EQ(pref(ServerModeNotifier::kServerModeKey), std::nullopt);
        EXPECT_EQ(pref(ServerModeNotifier::kServerUrlKey), std::nullopt);
        EXPECT_EQ(secret(ServerModeNotifier::kServerApiKeyKey), std::nullopt);
        EXPECT_EQ(notifier->current().mode, ServerMode::local);
        EXPECT_FALSE(notifier->serverApiClient().has_value());
        // Still empty because local tasks are cancelled only after the check has passed. A failed
        // attempt must not stop them.
        EXPECT_TRUE(schedule.isEmpty());
        // Waiting for the notifier's own line first keeps the loop below from passing on an empty
        // log.
        ASSERT_TRUE(QTest::qWaitFor([&] { return logs.contains("[ServerMode] Connecting to " + c.connection.name); }));
        for (const QString& line : logs.lines()) {
            if (!line.startsWith("[ServerMode]")) continue;
            EXPECT_FALSE(line.contains("pw-77") || line.contains("tk-99") || line.contains("/base"))
                << line.toStdString();
        }
    }
}

// Of the three groups of settings only the LLM one is answered properly. The connection has to
// stand all the same, with that group applied and each of the others reported in the log.
TEST_F(Server_ModeNotifier, ConnectWithPartlyFailingSettingsStillConnects) {
    server.requireApiKey("k1");
    // The queued errors are served instead of the values set in SetUp.
    server.http().enqueue("GET", "/api/v1/settings/data-sources", FakeResponse::json({{"error", "boom"}}, 500));
    server.http().enqueue("GET", "/api/v1/settings/external-tools", FakeResponse::json({{"error", "boom"}}, 503));
    loadLocalWith({fakeConnection()});
    test_support::LogCapture logs;
    std::vector<Phase> phases;

    EXPECT_TRUE(connect(fakeConnection(), &phases));

    EXPECT_EQ(phases, (std::vector<Phase>{Phase::connecting, Phase::loadingSettings, Phase::done}));
    const ServerModeState& s = notifier->current();
    EXPECT_EQ(s.mode, ServerMode::remote);
    EXPECT_TRUE(s.isConnected);
    EXPECT_EQ(s.activeConnectionName, "Home");
    EXPECT_EQ(pref(ServerModeNotifier::kServerModeKey), "remote");
    EXPECT_EQ(pref(ServerModeNotifier::kServerUrlKey), server.baseUrl());
    EXPECT_EQ(secret(ServerModeNotifier::kServerApiKeyKey), "k1");
    // There is no "sync:" entry: connecting stops the local tasks and does not arm the server's
    // tasks on this machine.
    EXPECT_EQ(schedule, QStringList{"cancelAll"});
    ASSERT_TRUE(repositories->serverMode().remote) << "the task repository follows";
    EXPECT_EQ(notifier->serverApiClient()->baseUrl(), server.baseUrl());
    EXPECT_TRUE(LlmSettingsService::instance().holdsRemoteState()) << "applied by the time connect is done";
    EXPECT_EQ(LlmSettingsService::instance().getModelForProvider(LlmSettingsService::instance().provider()), "llama3");
    EXPECT_FALSE(DataSourcesSettingsService::instance().holdsRemoteState());
    // Only this line is waited for. The data sources line is then checked at once, so the test
    // counts on it being logged no later than the external tools one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return logs.contains("Failed to load remote external tools"); }));
    EXPECT_TRUE(logs.contains("[ServerMode] Failed to load remote data sources: "));
    EXPECT_FALSE(logs.contains("Failed to load remote LLM settings"));
    EXPECT_FALSE(logs.contains("k1"));
}

// Also shows that connect() takes a connection that is not in the saved list, which is empty here.
TEST_F(Server_ModeNotifier, RemoteToolSettingsComeInMemoryOnly) {
    loadLocalWith({});
    ASSERT_TRUE(connect({"Home", server.baseUrl(), ""}));
    const auto servers = ExternalToolsSettingsService::instance().selectedServers();
    ASSERT_EQ(servers.size(), 1u) << "the entry that is no object is left out";
    EXPECT_EQ(servers[0].serverUrl(), "https://tools.example/mcp");
    // SetUp does not clear this entry, so the check also relies on no earlier test having saved
    // one in the shared keyring.
    EXPECT_EQ(secret(ExternalToolsSettingsService::kSelectedServersKey), std::nullopt);
}

// The tasks go straight into the local database before connecting. The notifier has to read them
// from there again when it returns to local mode and pass both to the schedule.
TEST_F(Server_ModeNotifier, DisconnectReloadsLocalSettingsAndRearmsTheLocalTasks) {
    await(TaskDatabaseService::instance().saveTask(localTask("a")));
    await(TaskDatabaseService::instance().saveTask(localTask("b")));
    loadLocalWith({fakeConnection()});
    ASSERT_TRUE(connect(fakeConnection()));
    ASSERT_TRUE(LlmSettingsService::instance().holdsRemoteState());

    await(notifier->disconnect());

    // cancelAll comes from connecting and the sync from disconnecting. Entries the other way round
    // would mean that the tasks had been armed and then cancelled.
    EXPECT_EQ(schedule, (QStringList{"cancelAll", "sync:a,b"}));
    EXPECT_EQ(notifier->current().mode, ServerMode::local);
    EXPECT_FALSE(notifier->current().isConnected);
    EXPECT_FALSE(LlmSettingsService::instance().holdsRemoteState());
    EXPECT_FALSE(notifier->serverApiClient().has_value());
    EXPECT_FALSE(repositories->serverMode().remote);
    // Only the mode changes in the stores.
    EXPECT_EQ(pref(ServerModeNotifier::kServerModeKey), "local");
    // URL, name and key stay, so the user can connect again without entering them. Removing the
    // last connection is different and deletes all three.
    EXPECT_EQ(pref(ServerModeNotifier::kServerUrlKey), server.baseUrl());
    EXPECT_EQ(pref(ServerModeNotifier::kActiveConnectionNameKey), "Home");
    EXPECT_EQ(secret(ServerModeNotifier::kServerApiKeyKey), "k1");
    // Connecting to a connection that is already saved adds no second entry.
    EXPECT_EQ(notifier->current().connections.size(), 1u);
}

// Only mode, active name and list are stored. The URL and key for the check have to come from the
// list entry called "Home".
TEST_F(Server_ModeNotifier, RemoteStartTurnsConnectedOnceTheCheckSucceeds) {
    server.requireApiKey("k1");
    setPref(ServerModeNotifier::kServerModeKey, "remote");
    setPref(ServerModeNotifier::kActiveConnectionNameKey, "Home");
    setSecret(ServerModeNotifier::kServerConnectionsKey, listOf({fakeConnection()}));
    QSignalSpy changes(notifier.get(), &ServerModeNotifier::changed);

    // Returns without waiting for the server, so a slow or dead server does not hold up the start.
    await(notifier->load());

    EXPECT_EQ(notifier->current().mode, ServerMode::remote);
    EXPECT_FALSE(notifier->current().isConnected) << "given at once, before the server answered";
    ASSERT_TRUE(notifier->serverApiClient().has_value());
    // The check runs on the event loop, which qWaitFor keeps turning until the state changes or 15
    // seconds pass.
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifier->current().isConnected; }, 15000));
    // Being connected does not yet mean that the settings are applied, hence a second wait. It
    // watches the external tools alone, so the two checks after it count on the other groups being
    // in by then.
    ASSERT_TRUE(QTest::qWaitFor([] { return ExternalToolsSettingsService::instance().isLoaded(); }, 15000));
    EXPECT_TRUE(LlmSettingsService::instance().holdsRemoteState());
    EXPECT_TRUE(DataSourcesSettingsService::instance().holdsRemoteState());
    EXPECT_TRUE(schedule.isEmpty()) << "a start in server mode arms nothing";
}

// Guards against a late answer putting remote settings or a connected state over the local ones
// the user has just gone back to.
TEST_F(Server_ModeNotifier, AStartUpCheckThatEndsAfterASwitchToLocalChangesNothing) {
    // Both the key check and the settings read wait; meanwhile the user goes local.
    FakeResponse slow = FakeResponse::json({{"provider", "ollama"}, {"model", "llama3"}});
    // Long enough for disconnect() to come in while the answer is pending. It is queued twice
    // because the key check and the settings read ask for the same path.
    slow.delayMs = 800;
    server.http().enqueue("GET", "/api/v1/settings/llm", slow);
    server.http().enqueue("GET", "/api/v1/settings/llm", slow);
    // This failure serves as a marker: its log line shows that the outdated settings read has run
    // to its end.
    server.http().enqueue("GET", "/api/v1/settings/external-tools", FakeResponse::json({{"error", "x"}}, 500));
    setPref(ServerModeNotifier::kServerModeKey, "remote");
    setSecret(ServerModeNotifier::kServerConnectionsKey, listOf({fakeConnection()}));
    test_support::LogCapture logs;
    await(notifier->load());
    // Makes sure a request is really under way. Otherwise disconnect() could come before the check
    // had begun and the race would not be tested.
    ASSERT_TRUE(server.http().waitForRequests(1));

    await(notifier->disconnect());
    // Without this wait the checks below would pass simply because the delayed answers had not
    // arrived yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return logs.contains("Failed to load remote external tools"); }, 15000));
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();

    EXPECT_EQ(notifier->current().mode, ServerMode::local);
    EXPECT_FALSE(notifier->current().isConnected);
    EXPECT_FALSE(LlmSettingsService::instance().holdsRemoteState());
    // The fake server answers this group normally, so the remote values would show here if the
    // outdated read still applied its results.
    EXPECT_FALSE(DataSourcesSettingsService::instance().holdsRemoteState());
}

// Goes further than disconnect(): besides the return to local mode and the arming of task a, the
// active name, URL and key leave the stores.
TEST_F(Server_ModeNotifier, RemovingTheLastActiveConnectionGoesLocalLikeDisconnect) {
    await(TaskDatabaseService::instance().saveTask(localTask("a")));
    loadLocalWith({fakeConnection()});
    ASSERT_TRUE(connect(fakeConnection()));

    await(notifier->removeConnection("Home"));

    const ServerModeState& s = notifier->current();
    EXPECT_EQ(s.mode, ServerMode::local);
    EXPECT_TRUE(s.connections.empty());
    EXPECT_EQ(s.activeConnectionName, std::nullopt);
    EXPECT_EQ(s.serverUrl, "");
    EXPECT_EQ(pref(ServerModeNotifier::kServerModeKey), "local");
    // The entry is removed, not set to an empty string, although the state in memory shows the URL
    // as empty.
    EXPECT_EQ(pref(ServerModeNotifier::kServerUrlKey), std::nullopt);
    EXPECT_EQ(pref(ServerModeNotifier::kActiveConnectionNameKey), std::nullopt);
    EXPECT_EQ(secret(ServerModeNotifier::kServerApiKeyKey), std::nullopt);
    EXPECT_FALSE(LlmSettingsService::instance().holdsRemoteState()) << "the local settings are back";
    EXPECT_EQ(schedule, (QStringList{"cancelAll", "sync:a"}));
}

// Two ways to get a new target while connected: editing the active connection, and removing it
// while another is left. A target that fails its check leads to local mode, one that passes keeps
// server mode.
TEST_F(Server_ModeNotifier, ANewActiveTargetInServerModeIsCheckedFirst) {
    // A target that answers nothing but a failing health check.
    test_support::LoopbackHttpServer dead;
    // Answers each path with 503 and records the request, so the test can tell exactly what
    // reached this server.
    dead.setFallback([](const test_support::RecordedRequest&) { return FakeResponse::text("down", 503); });
    FakeTaskServer other;
    // Hides the fixture member of the same name within this test; the temporary home is not
    // touched here.
    const ServerConnectionConfig home = fakeConnection();
    const ServerConnectionConfig spare{"Spare", other.baseUrl(), ""};

    // The active URL edited to the dead one: only the check reaches it, then local.
    loadLocalWith({home, spare});
    ASSERT_TRUE(connect(home));
    // The edit is kept although the check fails. The new URL is both in the state and in the
    // preferences, and only the mode falls back.
    await(notifier->editConnection("Home", {"Home", dead.baseUrl(), "k1"}));
    EXPECT_EQ(notifier->current().mode, ServerMode::local);
    EXPECT_EQ(notifier->current().serverUrl, dead.baseUrl());
    EXPECT_EQ(pref(ServerModeNotifier::kServerModeKey), "local");
    EXPECT_EQ(pref(ServerModeNotifier::kServerUrlKey), dead.baseUrl());
    // Exactly one request, to /health. The key check and the settings reads must not follow a
    // failed health check.
    ASSERT_EQ(dead.requestCount(), 1);
    EXPECT_EQ(dead.requests()[0].path, "/health");
    // Nothing follows "sync:" because this test saved no local tasks, but the schedule is still
    // brought up to date.
    EXPECT_EQ(schedule, (QStringList{"cancelAll", "sync:"}));

    // Removing the active one while others remain connects to the next, checked.
    schedule.clear();
    // In local mode by now, so this edit puts the working URL back without a check, and connect()
    // makes the connection active again.
    await(notifier->editConnection("Home", home));
    ASSERT_TRUE(connect(home));
    await(notifier->removeConnection("Home"));
    EXPECT_EQ(notifier->current().mode, ServerMode::remote);
    EXPECT_TRUE(notifier->current().isConnected);
    EXPECT_EQ(notifier->current().activeConnectionName, "Spare");
    EXPECT_EQ(notifier->serverApiClient()->baseUrl(), other.baseUrl());
    EXPECT_EQ(pref(ServerModeNotifier::kServerUrlKey), other.baseUrl());
    // A lower bound, since the settings reads add further requests after the two checks.
    EXPECT_GE(other.http().requestCount(), 2) << "health and key check";
}

// The list goes from A, B, C to B, C2: C is renamed in its place and A is removed. State and
// keyring have to agree on the result, order included.
TEST_F(Server_ModeNotifier, ListChangesAreStoredAndEditingFollowsTheActiveName) {
    loadLocalWith({});
    await(notifier->addConnection({"A", "http://127.0.0.1:7001", "ka"}));
    await(notifier->addConnection({"B", "http://127.0.0.1:7002", ""}));
    await(notifier->addConnection(fakeConnection("C")));
    // Connecting makes C the active connection, and disconnecting keeps it active in local mode.
    // The edit below therefore hits the active entry and must carry name, URL and key along.
    ASSERT_TRUE(connect(fakeConnection("C")));
    await(notifier->disconnect());
    // Local mode: editing the active one renames it without a check.
    await(notifier->editConnection("C", {"C2", "http://127.0.0.1:7003", "kc"}));
    EXPECT_EQ(notifier->current().activeConnectionName, "C2");
    EXPECT_EQ(notifier->current().serverUrl, "http://127.0.0.1:7003");
    EXPECT_EQ(pref(ServerModeNotifier::kActiveConnectionNameKey), "C2");
    EXPECT_EQ(secret(ServerModeNotifier::kServerApiKeyKey), "kc");
    // A is not the active connection, so removing it only shortens the list.
    await(notifier->removeConnection("A"));
    const std::vector<ServerConnectionConfig> expected = {{"B", "http://127.0.0.1:7002", ""},
                                                          {"C2", "http://127.0.0.1:7003", "kc"}};
    EXPECT_EQ(notifier->current().connections, expected);
    EXPECT_EQ(decodeServerConnections(*secret(ServerModeNotifier::kServerConnectionsKey)), expected);
}

// The fallback without a keyring is memory: connecting still works in this session, but neither
// the key nor the list may end up in the plain preferences file instead.
TEST_F(Server_ModeNotifier, WithoutAKeyringNothingSecretReachesThePreferencesFile) {
    // The bus address names a socket inside the temporary home that does not exist, so this
    // storage has no keyring to reach. It is put in place before load(), so the notifier meets the
    // failure from its first read on.
    SecureStorage::setInstance(SecureStorage::forBusAddress("unix:path=" + home->file("no-bus-here")));
    // Set up before load(), so a signal sent during loading is counted too.
    QSignalSpy unavailable(notifier.get(), &ServerModeNotifier::secureStorageUnavailable);
    test_support::LogCapture logs;
    const ServerConnectionConfig c{"Home", server.baseUrl(), "sk-live-0123456789abcdef"};
    // The server insists on the key, so the connect below can succeed only if the key was kept in
    // memory and sent.
    server.requireApiKey(c.apiKey);

    await(notifier->load());
    await(notifier->addConnection(c));
    ASSERT_TRUE(connect(c));

    EXPECT_EQ(notifier->current().connections, std::vector<ServerConnectionConfig>{c}) << "kept in memory";
    EXPECT_EQ(notifier->serverApiClient()->apiKey(), c.apiKey);
    // Loading, adding and connecting all need the secure storage, yet the user is told once and
    // not at each failure.
    EXPECT_EQ(unavailable.count(), 1);
    // Reads the raw file rather than asking the store, so a key saved under an unexpected name
    // would be found as well.
    QFile file(PreferencesStore::defaultFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
    // Shows that the file was really written. Without this the two checks after it would also pass
    // on an empty file.
    EXPECT_TRUE(stored.contains("remote"));
    EXPECT_FALSE(stored.contains("sk-live")) << stored.toStdString();
    EXPECT_FALSE(stored.contains("server_connections"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return logs.contains(ServerModeNotifier::kSecureStorageUnavailable); }));
}

} // namespace
