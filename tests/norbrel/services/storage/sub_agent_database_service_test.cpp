// The sub-agent store and its list notifier: local table on a real database
// file, server mode against the fake task server.

#include "norbrel/services/storage/sub_agent_database_service.h"

#include "norbrel/database/duck_db_service.h"
#include "norbrel/providers/subagents_list_provider.h"

#include "tests/support/coro.h"
#include "tests/support/fake_task_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

#include <QThread>

#include <gtest/gtest.h>

using mcp_core::DateTime;
using mcp_core::Json;
using norbrel::DuckDbService;
using norbrel::SubAgentDatabaseService;
using norbrel::SubAgentDefinition;
using norbrel::SubAgentsListNotifier;
using norbrel_api::ServerApiClient;
using test_support::await;

namespace {

// Gives each test a home, a database and a sub-agent store, built in that order and torn down in
// reverse. Tests act through the store and check the local table beside it through the database,
// which matters because reading the list through the store can itself add rows.
struct Fixture {
    test_support::TempHome home;
    DuckDbService db;
    SubAgentDatabaseService store{db};

    void useServer(const QString& url) {
        store.setServerClientLookup([url] { return std::optional<ServerApiClient>(ServerApiClient(url)); });
    }
    // Reads the table directly. Asking the store in local mode would seed an empty table and hide
    // the fact that nothing was there.
    QStringList localKeys() {
        QStringList keys;
        for (const auto& row : await(db.query("SELECT key FROM subagent_definitions ORDER BY key")))
            keys << row[0].toText();
        return keys;
    }
};

// Sorted by key, because lists are compared with it in order. A change to the samples has to be
// repeated here.
const QStringList kSampleKeys = {"c_analyzer",  "code_scout",     "git_auditor",
                                 "unit_tester", "web_researcher", "web_search"};

QStringList keys(const std::vector<SubAgentDefinition>& defs) {
    QStringList out;
    for (const auto& d : defs) out << d.key();
    return out;
}

// The spaces and the line break around the prompt are deliberate: they show whether a path trims
// text that must stay as written.
SubAgentDefinition def(const QString& key, QStringList tools = {"fs_read_file"}) {
    return SubAgentDefinition(key, "Name " + key, "Does " + key, "default", "  You are " + key + ".\n", tools, 5);
}

} // namespace

TEST(Storage_SubAgentStore, FreshDatabaseListsTheSamplesByKey) {
    Fixture f;
    // The table is empty at this point, so the read first stores the samples and then lists them.
    const auto all = await(f.store.getAllSubagents());
    EXPECT_EQ(keys(all), kSampleKeys);
    // Position 3 in key order is unit_tester, which is the first entry in the samples' own order.
    // The key check below guards this pairing.
    const auto& tester = all[3];
    const auto& sample = SubAgentDefinition::samples()[0];
    EXPECT_EQ(tester.key(), sample.key());
    EXPECT_EQ(tester.systemPrompt(), sample.systemPrompt());
    EXPECT_EQ(tester.tools(), sample.tools());
    EXPECT_EQ(tester.maxTurns(), 10);
    EXPECT_TRUE(tester.createdAt().has_value());
}

TEST(Storage_SubAgentStore, SeedingAddsOnlyWhatIsMissing) {
    Fixture f;
    // Called for its side effect: the samples must be stored before one can be deleted.
    await(f.store.getAllSubagents());
    await(f.store.deleteSubagent("git_auditor"));
    // The result is the number of rows added, here the one just deleted. A second run finds
    // nothing missing and returns 0.
    EXPECT_EQ(await(f.store.seedSampleSubagents()), 1);
    EXPECT_EQ(await(f.store.seedSampleSubagents()), 0);
    EXPECT_EQ(f.localKeys(), kSampleKeys);

    // A stored key in other letter case counts as the sample.
    await(f.store.deleteSubagent("unit_tester"));
    // Stored with its own capitals. Seeding must neither add a second unit_tester beside it nor
    // rename it.
    await(f.store.saveSubagent(def("Unit_Tester")));
    EXPECT_EQ(await(f.store.seedSampleSubagents()), 0);
    EXPECT_TRUE(f.localKeys().contains("Unit_Tester"));
    EXPECT_FALSE(f.localKeys().contains("unit_tester"));

    // Deleting everything brings the samples back on the next read.
    for (const QString& k : f.localKeys()) await(f.store.deleteSubagent(k));
    EXPECT_EQ(keys(await(f.store.getAllSubagents())), kSampleKeys);
}

TEST(Storage_SubAgentStore, SavedDefinitionIsCleanedAndReplacedWholly) {
    Fixture f;
    // Each field tests one rule: key and name lose their outer spaces, a null model becomes
    // "default", tool names are trimmed and blank ones dropped, and the prompt keeps its spaces.
    await(f.store.saveSubagent(SubAgentDefinition::fromJson(Json::parse(
        R"({"key":" mine ","name":" Mine ","model":null,"system_prompt":"  keep spaces ",
            "tools":["  fs_find  ",""," "],"max_turns":3})"))));
    auto all = await(f.store.getAllSubagents()); // a stored row: no samples
    ASSERT_EQ(keys(all), QStringList({"mine"}));
    EXPECT_EQ(all[0].name(), "Mine");
    EXPECT_EQ(all[0].model(), "default");
    EXPECT_EQ(all[0].systemPrompt(), "  keep spaces ");
    EXPECT_EQ(all[0].tools(), QStringList({"fs_find"}));
    EXPECT_EQ(all[0].maxTurns(), 3);
    // Copied out, since all is assigned again below.
    const DateTime first = *all[0].createdAt();

    // Keeps the two saves from falling into the same millisecond, which would make the strict time
    // comparison fail.
    QThread::msleep(5);
    // The empty tool list must replace the stored one. A merge would leave fs_find in place.
    await(f.store.saveSubagent(def("mine", {})));
    all = await(f.store.getAllSubagents());
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].name(), "Name mine");
    EXPECT_TRUE(all[0].tools().isEmpty());
    // Replacing a definition also renews its creation time; the first one is not carried over.
    EXPECT_TRUE(first.isBefore(*all[0].createdAt()));
    EXPECT_EQ(all[0].createdAt(), all[0].updatedAt());
}

TEST(Storage_SubAgentStore, DatabaseMapsOfOtherWriters) {
    Fixture f;
    // Maps that did not come from a record, and rows with nulls and odd tool texts.
    await(f.db.saveSubagentDefinition(Json::parse(R"({"key":"k1","max_turns":4.9,"tools":"fs_find"})")));
    // Written in plain SQL to get values into the table that a definition object would not
    // produce: nulls, text that is not JSON, and a list with a number in it.
    await(
        f.db.execute("INSERT INTO subagent_definitions (key, name, description, model, system_prompt, tools_json, "
                     "max_turns) VALUES ('k2', 'n', NULL, NULL, NULL, 'not json', NULL), "
                     "('k3', 'n', '', 'm', '', '[\"a\", 2]', 12)"));
    const auto rows = await(f.db.getSubagentDefinitions());
    ASSERT_EQ(rows.size(), 3u);
    // 4.9 is cut to 4, not rounded to 5.
    EXPECT_EQ(rows[0]["max_turns"], 4);
    // A single string is not taken as a list of one tool; it yields no tools.
    EXPECT_EQ(rows[0]["tools"], Json::array());
    // Comparing the whole text also pins the order of the fields. Null texts read as empty, a null
    // model as "default" and a null turn limit as 8. The two times vary from run to run, so they
    // are taken from the row itself.
    EXPECT_EQ(rows[1].dump(), R"({"key":"k2","name":"n","description":"","model":"default","system_prompt":"",)"
                              R"("tools":[],"max_turns":8,"created_at":)" +
                                  rows[1]["created_at"].dump() + R"(,"updated_at":)" + rows[1]["updated_at"].dump() +
                                  "}");
    // The number is kept as the text "2" and not dropped.
    EXPECT_EQ(rows[2]["tools"], Json::parse(R"(["a","2"])"));
}

TEST(Storage_SubAgentStore, AFailedReadIsAnErrorAndSeedsNothing) {
    Fixture f;
    await(f.db.execute("DROP TABLE subagent_definitions"));
    test_support::LogCapture logs;
    EXPECT_ANY_THROW(await(f.store.getAllSubagents()));
    EXPECT_TRUE(logs.contains("[SubAgentDB] getAllSubagents failed: "));
    // Seeding has to know which keys exist. If it took the failed read for an empty table, it
    // would try to add every sample.
    EXPECT_ANY_THROW(await(f.store.seedSampleSubagents()));
    EXPECT_ANY_THROW(await(f.store.saveSubagent(def("x"))));
}

TEST(Storage_SubAgentStore, ServerModeUsesTheTaskServer) {
    Fixture f;
    test_support::FakeTaskServer server;
    f.useServer(server.baseUrl());

    // An empty list from the server is a valid answer, while an empty local table would be filled
    // at this point.
    EXPECT_TRUE(await(f.store.getAllSubagents()).empty()); // no samples are added for the server
    EXPECT_EQ(await(f.store.seedSampleSubagents()), 2);    // the server's own count
    await(f.store.saveSubagent(def("mine")));
    await(f.store.deleteSubagent("reviewer"));
    // The server's two samples were researcher and reviewer. Reviewer was deleted and mine was
    // appended, so mine is at position 1 in the check below.
    EXPECT_EQ(keys(await(f.store.getAllSubagents())), QStringList({"researcher", "mine"}));
    EXPECT_EQ(server.state()["subagents"][1]["system_prompt"], "  You are mine.\n");
    EXPECT_TRUE(f.localKeys().isEmpty());
}

TEST(Storage_SubAgentStore, UnreachableServerFailsWithoutLocalStandIns) {
    Fixture f;
    // Declared outside the block so that the address remains after the server is destroyed.
    QString url;
    {
        test_support::FakeTaskServer gone;
        url = gone.baseUrl();
    }
    f.useServer(url);
    test_support::LogCapture logs;
    EXPECT_ANY_THROW(await(f.store.getAllSubagents()));
    EXPECT_TRUE(logs.contains("[SubAgentDB] Remote getAllSubagents failed: "));
    EXPECT_ANY_THROW(await(f.store.saveSubagent(def("mine"))));
    EXPECT_TRUE(logs.contains("[SubAgentDB] Remote saveSubagent failed: "));
    EXPECT_ANY_THROW(await(f.store.deleteSubagent("mine")));
    EXPECT_ANY_THROW(await(f.store.seedSampleSubagents()));
    // Nothing was written to (or seeded into) the local table in the server's place.
    EXPECT_TRUE(f.localKeys().isEmpty());

    // An empty lookup puts the store back on the local table. The table is still empty, so this
    // read seeds it as on a fresh database.
    f.store.setServerClientLookup({});
    EXPECT_EQ(keys(await(f.store.getAllSubagents())), kSampleKeys);
}

TEST(Storage_SubAgentStore, NotifierHoldsTheListOrTheError) {
    Fixture f;
    auto notifier = SubAgentsListNotifier::create(f.store);
    std::vector<SubAgentsListNotifier::State::Kind> seen;
    // Notes the kind of state at each notification, so that passing states are checked as well as
    // the last one.
    notifier->addListener([&] { seen.push_back(notifier->state().kind); });
    using Kind = SubAgentsListNotifier::State::Kind;

    await(notifier->build());
    // Listeners hear twice: once when loading starts and once when the list is there.
    EXPECT_EQ(seen, (std::vector<Kind>{Kind::Loading, Kind::Data}));
    EXPECT_EQ(keys(notifier->state().definitions), kSampleKeys);

    await(notifier->remove("web_search"));
    // The state already has five entries without a call to refresh, so removing reloads the list
    // by itself. Generating samples and saving do the same below.
    EXPECT_EQ(notifier->state().definitions.size(), 5u);
    EXPECT_EQ(await(notifier->generateSamples()), 1);
    EXPECT_EQ(notifier->state().definitions.size(), 6u);
    await(notifier->save(def("zzz")));
    // The list is sorted by key, which puts zzz behind all the samples.
    EXPECT_EQ(notifier->state().definitions.back().key(), "zzz");

    await(f.db.execute("DROP TABLE subagent_definitions"));
    // A failed refresh does not throw; its error is kept in the state for listeners to show. A
    // failed save, in contrast, throws to its caller.
    await(notifier->refresh());
    EXPECT_EQ(notifier->state().kind, Kind::Error);
    EXPECT_FALSE(notifier->state().error.isEmpty());
    EXPECT_ANY_THROW(await(notifier->save(def("x"))));
}
