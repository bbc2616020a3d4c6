// The shell-script library over a real preferences file and the real cipher,
// and in server mode against the loopback task server.
#include "norbrel/services/storage/script_library_service.h"

#include "norbrel/config/credential_cipher.h"
#include "norbrel/platform/secure_storage.h"
#include "tests/support/coro.h"
#include "tests/support/fake_task_server.h"
#include "tests/support/keyring_session.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QFile>

using mcp_core::DateTime;
using mcp_core::Json;
using norbrel::AddScriptArgs;
using norbrel::CredentialCipher;
using norbrel::PreferencesStore;
using norbrel::ScriptLibraryService;
using norbrel::ShellScript;
using norbrel::ShellScriptValues;
using test_support::await;

namespace {

const char* const kPassword = "ssh-pw-41d2-PLAIN";

// Serves both the local and the server tests through the two aliases below; a test is in server
// mode only when it passes a client to the library's calls.
class ScriptLibraryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(test_support::KeyringSession::ensure()); }

    void SetUp() override {
        await(CredentialCipher::instance().init());
        ASSERT_TRUE(CredentialCipher::instance().hasKey());
    }

    // Reads the same file through its own store, so a script it shows after load() was really
    // written to disk.
    std::shared_ptr<ScriptLibraryService> fresh() const {
        return std::make_shared<ScriptLibraryService>(std::make_shared<PreferencesStore>(store->filePath()));
    }
    QByteArray fileBytes() const {
        QFile f(store->filePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Keeps the order of the list it is given, so comparing the result also checks sorting.
    QStringList names(const std::vector<ShellScript>& list) const {
        QStringList out;
        for (const auto& s : list) out << s.name();
        return out;
    }
    // Goes through exportToJson(), which follows the stored order, where scripts() gives a sorted
    // view.
    QStringList exportedNames() const {
        QStringList out;
        for (const auto& j : library->exportToJson()) out << QString::fromStdString(j["name"].get<std::string>());
        return out;
    }

    // Declared before the store because the default path is worked out while the temporary home is
    // in place.
    test_support::TempHome home;
    std::shared_ptr<PreferencesStore> store = std::make_shared<PreferencesStore>(PreferencesStore::defaultFilePath());
    std::shared_ptr<ScriptLibraryService> library = std::make_shared<ScriptLibraryService>(store);
};

// Holds just the eight keys that are written for every script. The optional SSH, timeout and
// run-locally keys are left out, so a script read from this has their defaults.
Json scriptJson(const char* id, const char* name) {
    return Json{{"id", id},
                {"name", name},
                {"description", ""},
                {"content", "echo hi"},
                {"generationSystemPrompt", ""},
                {"generationPrompt", ""},
                {"createdAt", "2025-01-01T00:00:00.000"},
                {"updatedAt", "2025-01-01T00:00:00.000"}};
}

// Returns the keys in iteration order, so an equality check covers the order of writing as well as
// the set of keys.
std::vector<std::string> keysOf(const Json& j) {
    std::vector<std::string> out;
    for (const auto& [k, v] : j.items()) out.push_back(k);
    return out;
}

} // namespace

using Storage_ScriptLibrary = ScriptLibraryTest;
using Storage_ScriptLibrarySync = ScriptLibraryTest;

TEST(Storage_ShellScript, DefaultsWriteOnlyTheEightKeysAndEveryFieldRoundTrips) {
    // Only name and content are given: create() supplies the id and both times, and the remaining
    // optional values stay at defaults, which toJson() leaves out.
    const ShellScript plain = ShellScript::create({.name = "n", .content = "ls"});
    const Json minimal = plain.toJson();
    EXPECT_EQ(keysOf(minimal),
              (std::vector<std::string>{"id", "name", "description", "content", "generationSystemPrompt",
                                        "generationPrompt", "createdAt", "updatedAt"}));
    EXPECT_EQ(ShellScript::fromJson(minimal), plain);

    // Every optional value differs from its default, for instance port 2222 against 22 and timeout
    // 30 against 120, so all six optional keys must appear in the output.
    const ShellScript full = ShellScript::create({.name = "n",
                                                  .generationPrompt = "gp",
                                                  .sshHost = "h",
                                                  .sshPort = 2222,
                                                  .sshUsername = "u",
                                                  .sshPassword = "p",
                                                  .timeoutSeconds = 30,
                                                  .runLocally = true});
    const Json all = full.toJson();
    EXPECT_EQ(keysOf(all), (std::vector<std::string>{"id", "name", "description", "content", "generationSystemPrompt",
                                                     "generationPrompt", "createdAt", "updatedAt", "sshHost", "sshPort",
                                                     "sshUsername", "sshPassword", "timeoutSeconds", "runLocally"}));
    EXPECT_EQ(ShellScript::fromJson(all), full);

    // copyWith() takes a full new set of values and does not merge them into the old ones: the
    // port left out here goes back to 22 and does not stay 2222. The id, the creation time and a
    // prompt left out are the values seen to carry over.
    const ShellScript changed = full.copyWith({.name = "m", .content = "pwd"});
    EXPECT_EQ(changed.id(), full.id());
    EXPECT_EQ(changed.createdAt(), full.createdAt());
    EXPECT_EQ(changed.generationPrompt(), "gp") << "no prompt given: the old one stays";
    EXPECT_EQ(changed.sshPort(), 22);
    // An empty prompt counts as given and clears the old one, unlike a prompt that is left out.
    EXPECT_EQ(full.copyWith({.generationPrompt = ""}).generationPrompt(), "");

    // With nearly everything missing the script is still read: it gets a new UUID, the default
    // timeout, and the present time in place of "soon".
    const ShellScript bare = ShellScript::fromJson(Json::parse(R"({"updatedAt": "soon"})"));
    EXPECT_EQ(bare.id().size(), 36);
    EXPECT_EQ(bare.timeoutSeconds(), 120);
    EXPECT_GT(bare.updatedAt().millisSinceEpoch(), 1700000000000);
    // Types are checked strictly and nothing is converted: a port of "22" is refused as a string,
    // and 22.0 is refused as a floating-point number although its value is whole.
    for (const char* bad : {R"({"name": 1})", R"({"sshPort": "22"})", R"({"sshPort": 22.0})",
                            R"({"runLocally": "yes"})", R"({"timeoutSeconds": true})", R"({"id": 7})"})
        EXPECT_THROW(ShellScript::fromJson(Json::parse(bad)), mcp_core::JsonReadError) << bad;
}

TEST_F(Storage_ScriptLibrary, AddUpdateDeleteAreStoredWithTheOrderTheyNeed) {
    // Designated initializers must follow the order of declaration, and in AddScriptArgs content
    // stands before name, the reverse of the values passed to ShellScript::create().
    const ShellScript gamma = await(library->addScript({.content = "g", .name = "gamma"})).script;
    const ShellScript beta = await(library->addScript({.content = "b", .name = "Beta"})).script;
    await(library->addScript({.content = "a", .name = "alpha"}));
    // A plain byte comparison would put "Beta" first, because a capital B sorts before a small a.
    EXPECT_EQ(names(library->scripts()), (QStringList{"alpha", "Beta", "gamma"})) << "case is ignored";
    EXPECT_EQ(exportedNames(), (QStringList{"gamma", "Beta", "alpha"})) << "exports keep insertion order";
    EXPECT_EQ(library->findById(beta.id())->content(), "b");
    EXPECT_FALSE(library->findById("nope").has_value());

    // The copy keeps gamma's id, and the id is what updateScript() looks for; the new name plays
    // no part in finding it.
    await(library->updateScript(gamma.copyWith({.name = "Zeta", .content = "z"})));
    await(library->deleteScript(beta.id()));
    // Reading back from disk shows that the update and the deletion were stored and did not only
    // change memory.
    auto reread = fresh();
    await(reread->load());
    EXPECT_EQ(names(reread->scripts()), (QStringList{"alpha", "Zeta"}));
    EXPECT_EQ(reread->findById(gamma.id())->content(), "z");

    const QByteArray before = fileBytes();
    test_support::LogCapture logs;
    // create() hands out a new id, so the library has no script to match it. The call neither
    // throws nor adds the script; it only logs.
    await(library->updateScript(ShellScript::create({.name = "stranger"})));
    EXPECT_EQ(fileBytes(), before) << "an unknown id writes nothing";
    EXPECT_EQ(library->scripts().size(), 2u);
    EXPECT_TRUE(logs.contains("[ScriptLibrary] updateScript – id not found: "));
}

TEST_F(Storage_ScriptLibrary, PasswordsAreEncryptedAtRestAndAPlainOneIsReStoredEncrypted) {
    await(library->addScript({.content = "c", .name = "n", .sshPassword = kPassword}));
    EXPECT_FALSE(fileBytes().contains(kPassword));
    // Encryption belongs to the stored form alone. Whoever takes an export therefore holds the
    // password as plain text.
    EXPECT_EQ(library->exportToJson()[0]["sshPassword"], kPassword) << "plain in memory and in exports";
    auto reread = fresh();
    await(reread->load());
    EXPECT_EQ(reread->scripts()[0].sshPassword(), kPassword);

    Json stored = scriptJson("s1", "old");
    stored["sshPassword"] = kPassword;
    // Replaces the stored library behind the service's back with one whose password is plain.
    await(store->setString("script_library_scripts", mcp_core::json::dump(Json::array({stored}))));
    ASSERT_TRUE(fileBytes().contains(kPassword));
    // A new service is needed here, since the first one still holds the script it added in memory.
    auto migrating = fresh();
    await(migrating->load());
    EXPECT_EQ(migrating->findById("s1")->sshPassword(), kPassword);
    EXPECT_FALSE(fileBytes().contains(kPassword)) << "re-stored encrypted on loading";
}

TEST_F(Storage_ScriptLibrary, ImportReplacesBySameIdOrSameName) {
    await(store->setString("script_library_scripts",
                           mcp_core::json::dump(Json::array({scriptJson("a", "deploy"), scriptJson("b", "backup")}))));
    await(library->load());

    // Matches the stored script "b" by name only, as its id is new; the next one matches "a" by id
    // only, as its name has changed.
    Json byName = scriptJson("new-id", "backup");
    byName["content"] = "rsync";
    Json byId = scriptJson("a", "deploy v2");
    test_support::LogCapture logs;
    // Of the five entries the string and the one with a numeric name are skipped. "backup"
    // replaces the second script, "deploy v2" the first, and "c" is appended, which gives 3 taken.
    // One bad entry does not end the import, unlike the import of playground sessions.
    const int taken =
        await(library->importFromJson({byName, Json("not an object"), Json{{"name", 5}}, byId, scriptJson("c", "c")}));
    EXPECT_EQ(taken, 3);
    EXPECT_TRUE(logs.contains("[ScriptLibrary] Skipped script during import: "));
    EXPECT_TRUE(logs.contains("[ScriptLibrary] Imported 3 scripts"));
    EXPECT_EQ(exportedNames(), (QStringList{"deploy v2", "backup", "c"})) << "replaced in place";
    EXPECT_EQ(library->exportToJson()[1]["id"], "new-id") << "the new id takes the old script's place";
    // Taking over by name drops the old id, so a caller that still holds "b" finds nothing.
    EXPECT_FALSE(library->findById("b").has_value());

    auto reread = fresh();
    await(reread->load());
    EXPECT_EQ(reread->scripts().size(), 3u);

    const QByteArray before = fileBytes();
    // With no usable entry the import returns 0 and leaves the store alone.
    EXPECT_EQ(await(library->importFromJson({Json(1), Json::array()})), 0);
    EXPECT_EQ(fileBytes(), before);
}

TEST_F(Storage_ScriptLibrary, AnUnreadableStoredLibraryIsLoggedAndKeptAsideBeforeItIsReplaced) {
    // Parses as JSON but has a text port, so reading the script fails, and with it the whole
    // library.
    const QString damaged = R"([{"id": "x", "sshPort": "twenty-two"}])";
    await(store->setString("script_library_scripts", damaged));
    test_support::LogCapture logs;
    await(library->load());
    EXPECT_TRUE(logs.contains("[ScriptLibrary] Failed to load: ")) << logs.lines().join("\n").toStdString();
    EXPECT_TRUE(library->scripts().empty());

    // This is the first write after the failed load. It puts a new list under the key, so the
    // damaged text has to be copied to its backup key before that.
    await(library->addScript({.content = "c", .name = "n"}));
    // Checks the file itself through a new store, for both the backup and the new list.
    const PreferencesStore reread(store->filePath());
    QString backup;
    for (const auto& key : reread.keys())
        if (key.startsWith("script_library_scripts_unreadable_")) backup = key;
    ASSERT_FALSE(backup.isEmpty()) << reread.keys().join(", ").toStdString();
    EXPECT_EQ(reread.getString(backup), damaged);
    // The new list holds only the added script; nothing is salvaged from the damaged one.
    EXPECT_EQ(mcp_core::json::parse(*reread.getString("script_library_scripts")).size(), 1u);
}

TEST_F(Storage_ScriptLibrarySync, ChangesGoToTheServerAsTheWholeLibrary) {
    test_support::FakeTaskServer server;
    // Puts a script on the server before the load, so the name seen afterwards can only have come
    // from there.
    server.editState([](Json& s) { s["sync"]["ssh_scripts"] = Json::array({scriptJson("r1", "remote one")}); });
    const norbrel_api::ServerApiClient client(server.baseUrl());
    test_support::LogCapture logs;
    // With a client, load() takes the server's scripts; the local store has none at this point.
    await(library->load(client));
    EXPECT_EQ(names(library->scripts()), QStringList{"remote one"});
    EXPECT_TRUE(logs.contains("[ScriptLibrary] Loaded 1 remote scripts"));

    const auto added = await(library->addScript({.content = "c", .name = "new", .sshPassword = kPassword}, client));
    // The streamed text is evaluated only when the check fails, and then syncError is set, so
    // reading through it is valid.
    EXPECT_TRUE(!added.syncError) << added.syncError->toStdString();
    const Json onServer = server.state()["sync"]["ssh_scripts"];
    // Both "remote one" and "new" are there: the request carries the full list, and a request with
    // only the new script would leave one entry. The assertion also guards the index below.
    ASSERT_EQ(onServer.size(), 2u);
    EXPECT_EQ(onServer[1]["sshPassword"], kPassword) << "the server gets the password plain";
    EXPECT_TRUE(logs.contains("[ScriptLibrary] Remotely added script: new"));
    EXPECT_TRUE(logs.contains("[ScriptLibrary] Added script: new (" + added.script.id() + ")"));

    // Deleting "r1" sends the remaining list, so "new" is the one script left on the server.
    EXPECT_TRUE(await(library->deleteScript("r1", client)).synced());
    EXPECT_EQ(server.state()["sync"]["ssh_scripts"].size(), 1u);
    EXPECT_FALSE(store->containsKey("script_library_scripts")) << "a synced change stays off the local store";
}

TEST_F(Storage_ScriptLibrarySync, AFailedSyncIsReportedAndTheChangeIsKeptOnDisk) {
    test_support::FakeTaskServer server;
    const norbrel_api::ServerApiClient client(server.baseUrl());
    // Queues one canned answer for the next POST to this path. It stands in for the normal
    // handling, so the server's own state stays empty, as checked below.
    server.http().enqueue("POST", "/api/v1/sync/ssh_scripts", {.status = 500, .body = R"({"detail": "disk full"})"});
    test_support::LogCapture logs;
    const auto added = await(library->addScript({.content = "c", .name = "kept", .sshPassword = kPassword}, client));
    // Must be an assertion that ends the test, because the next line reads through the optional.
    ASSERT_TRUE(added.syncError.has_value());
    EXPECT_TRUE(added.syncError->contains("500")) << added.syncError->toStdString();
    EXPECT_TRUE(logs.contains("[ScriptLibrary] Failed to sync remote script add: "));
    EXPECT_FALSE(logs.contains("Remotely added"));
    // The local add is logged as done even though the sync failed; only the "Remotely added" line
    // is missing.
    EXPECT_TRUE(logs.contains("[ScriptLibrary] Added script: kept"));
    EXPECT_TRUE(server.state()["sync"]["ssh_scripts"].empty());

    // A failed sync falls back to the preferences file, where the password is encrypted as in
    // local mode.
    auto reread = fresh();
    await(reread->load());
    ASSERT_EQ(names(reread->scripts()), QStringList{"kept"}) << "the change is on disk";
    EXPECT_FALSE(fileBytes().contains(kPassword));

    // An answer without a body must be reported as a failure too. The update uses the id returned
    // by the failed add, which shows that the script stayed in the library.
    server.http().enqueue("POST", "/api/v1/sync/ssh_scripts", {.status = 503});
    const auto updated = await(library->updateScript(added.script.copyWith({.name = "kept too"}), client));
    EXPECT_FALSE(updated.synced());
    EXPECT_TRUE(logs.contains("[ScriptLibrary] Failed to sync remote script update: "));
    reread = fresh();
    await(reread->load());
    EXPECT_EQ(names(reread->scripts()), QStringList{"kept too"});

    // A server that cannot be reached at all is a failure of its own kind, reported the same way.
    const norbrel_api::ServerApiClient unreachable("http://127.0.0.1:1");
    EXPECT_FALSE(await(library->deleteScript(added.script.id(), unreachable)).synced());
    EXPECT_TRUE(logs.contains("[ScriptLibrary] Failed to sync remote script deletion: "));
    // The deletion is stored locally as well, so the script does not come back on the next start.
    reread = fresh();
    await(reread->load());
    EXPECT_TRUE(reread->scripts().empty());

    test_support::LogCapture loadLogs;
    // load() reports an unreachable server only in the log and does not throw.
    await(library->load(unreachable));
    EXPECT_TRUE(loadLogs.contains("[ScriptLibrary] Failed to load remote scripts: "));
}
