// Saved playground sessions over a real preferences file, with the real
// credential cipher keyed from the test keyring.
#include "norbrel/services/storage/playground_sessions_service.h"

#include "norbrel/config/credential_cipher.h"
#include "norbrel/platform/secure_storage.h"
#include "tests/support/coro.h"
#include "tests/support/keyring_session.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QFile>

using mcp_core::Json;
using norbrel::CredentialCipher;
using norbrel::PlaygroundSessionsService;
using norbrel::PreferencesStore;
using norbrel::SavedPlaygroundSession;
using test_support::await;

namespace {

// A marker string found nowhere else, so a byte search of the preferences file hits it only when
// the password was stored in plain form.
const char* const kSecret = "pw-7f3a9c-PLAIN";

// Each test gets its own temporary home, preferences file and service, so no stored key carries
// over to the next test.
class PlaygroundSessionsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(test_support::KeyringSession::ensure()); }

    // The cipher is one shared instance, so every test waits for init() and stops before its body
    // if there is no key; the encryption checks mean nothing without one.
    void SetUp() override {
        await(CredentialCipher::instance().init());
        ASSERT_TRUE(CredentialCipher::instance().hasKey());
    }

    // Opens the same file through a second store and a second service, so that what a test then
    // sees came from the disk and not from the first service's memory. The result is empty until
    // load() is awaited.
    std::shared_ptr<PlaygroundSessionsService> fresh() const {
        return std::make_shared<PlaygroundSessionsService>(std::make_shared<PreferencesStore>(store->filePath()));
    }
    QByteArray fileBytes() const {
        QFile f(store->filePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Members are built in order: the home must stand before defaultFilePath() is asked for the
    // path below, and it is destroyed last.
    test_support::TempHome home;
    std::shared_ptr<PreferencesStore> store = std::make_shared<PreferencesStore>(PreferencesStore::defaultFilePath());
    std::shared_ptr<PlaygroundSessionsService> service = std::make_shared<PlaygroundSessionsService>(store);
};

// Builds a session with every key present, in the order toJson() writes them, so tests can compare
// whole values and not single fields.
Json session(const char* id, const char* name) {
    return Json{{"id", id},
                {"name", name},
                {"createdAt", "2025-02-03T04:05:06.000"},
                {"systemPrompt", "sys"},
                {"initialPrompt", "go"},
                {"internalMcpTypes", {"ssh"}},
                {"mcpInitParams", {{"ssh", {{"host", "h"}, {"password", kSecret}}}}},
                {"externalServerUrls", {"http://127.0.0.1:9/mcp"}},
                {"mode", "remote"}};
}

} // namespace

using Storage_PlaygroundSessions = PlaygroundSessionsTest;

TEST(Storage_SavedPlaygroundSession, JsonFormAndReadingRules) {
    const Json full = session("s1", "One");
    const SavedPlaygroundSession read = SavedPlaygroundSession::fromJson(full);
    EXPECT_EQ(read.toJson(), full) << "all nine keys, in order";

    // An empty id counts as missing. Of the three parameter entries, "ssh" holds an object and
    // stays, while the string under "web" and the array under "x" are dropped without an error.
    const SavedPlaygroundSession a = SavedPlaygroundSession::fromJson(Json::parse(
        R"({"id": "", "createdAt": "yesterday", "mcpInitParams": {"ssh": {"host": "h"}, "web": "text", "x": [1]}})"));
    const SavedPlaygroundSession b = SavedPlaygroundSession::fromJson(Json::object());
    EXPECT_EQ(a.id().size(), 36);
    EXPECT_NE(a.id(), b.id()) << "each missing id is a new UUID";
    EXPECT_EQ(a.mode(), "local");
    EXPECT_EQ(a.mcpInitParams(), Json::parse(R"({"ssh": {"host": "h"}})")) << "only object entries are kept";
    // The bound is a moment in November 2023, so a zero time would fail here while the present
    // clock passes.
    EXPECT_GT(a.createdAt().millisSinceEpoch(), 1700000000000) << "an unreadable time becomes now";
    EXPECT_EQ(SavedPlaygroundSession::fromJson(Json::parse(R"({"mcpInitParams": [1]})")).mcpInitParams(),
              Json::object());

    // A wrong JSON type throws, where a missing or unreadable value gets a default: createdAt
    // "yesterday" became now above, createdAt 5 is an error.
    for (const char* bad : {R"({"name": 1})", R"({"internalMcpTypes": [1]})", R"({"externalServerUrls": "u"})",
                            R"({"mode": false})", R"({"createdAt": 5})"})
        EXPECT_THROW(SavedPlaygroundSession::fromJson(Json::parse(bad)), mcp_core::JsonReadError) << bad;
}

TEST_F(Storage_PlaygroundSessions, ImportKeepsSecretsEncryptedAndASecondImportAddsNothing) {
    const std::vector<Json> vault = {session("s1", "One"), session("s2", "Two")};
    EXPECT_EQ(await(service->importFromJson(vault)), 2);
    EXPECT_FALSE(fileBytes().contains(kSecret)) << "the preferences file holds no plain secret";
    EXPECT_EQ(service->exportToJson(), vault) << "exports carry plain parameters";

    // The returned 0 alone would not show that the file was left as it was, so all its bytes are
    // compared.
    const QByteArray before = fileBytes();
    EXPECT_EQ(await(service->importFromJson(vault)), 0);
    EXPECT_EQ(fileBytes(), before) << "nothing written";
    EXPECT_EQ(service->sessions().size(), 2u);

    auto other = fresh();
    await(other->load());
    EXPECT_EQ(other->exportToJson(), vault) << "decrypted on reading";
}

TEST_F(Storage_PlaygroundSessions, APlainStoredSecretLoadsAndIsReStoredEncrypted) {
    // Goes round the service and writes the list straight into the store, since the service itself
    // would encrypt the password.
    await(store->setString("playground_saved_sessions", mcp_core::json::dump(Json::array({session("s1", "One")}))));
    // Shows that the plain password did reach the disk; only then does its absence after load()
    // prove that load() wrote the list again.
    ASSERT_TRUE(fileBytes().contains(kSecret));
    await(service->load());
    ASSERT_EQ(service->sessions().size(), 1u);
    EXPECT_EQ(service->sessions()[0].mcpInitParams()["ssh"]["password"], kSecret);
    EXPECT_FALSE(fileBytes().contains(kSecret));
    EXPECT_TRUE(store->getString("playground_saved_sessions")->contains("enc_v1:"));
}

TEST_F(Storage_PlaygroundSessions, AnUnreadableStoredListIsLoggedAndKeptAsideBeforeAnImportReplacesIt) {
    // Valid JSON whose name has the wrong type, so the failure comes from reading the session and
    // not from parsing the text.
    const QString damaged = R"([{"id": "old", "name": 42}])";
    await(store->setString("playground_saved_sessions", damaged));
    test_support::LogCapture logs;
    await(service->load());
    EXPECT_FALSE(service->isLoaded()) << "the next load tries again";
    EXPECT_TRUE(service->sessions().empty());
    EXPECT_TRUE(logs.contains("[PlaygroundSessions] Load failed: ")) << logs.lines().join("\n").toStdString();

    EXPECT_EQ(await(service->importFromJson({session("s1", "One")})), 1);
    QStringList backups;
    // A new store over the same path lists the keys on disk, so the backup is known to have been
    // written out.
    for (const auto& key : PreferencesStore(store->filePath()).keys())
        if (key.startsWith("playground_saved_sessions_unreadable_")) backups << key;
    ASSERT_EQ(backups.size(), 1) << store->keys().join(", ").toStdString();
    EXPECT_EQ(store->getString(backups[0]), damaged);
    bool digits = false;
    // The key's ending must be a whole number; toLongLong() reports failure for an empty ending or
    // one with other characters.
    backups[0].mid(QString("playground_saved_sessions_unreadable_").size()).toLongLong(&digits);
    EXPECT_TRUE(digits);

    // The stored list is now the one the import of "s1" wrote, which can be read, so there is
    // nothing to keep aside.
    await(service->importFromJson({session("s2", "Two")}));
    int count = 0;
    for (const auto& key : store->keys()) count += key.contains("_unreadable_");
    EXPECT_EQ(count, 1) << "a readable list is replaced without another backup";
}

TEST_F(Storage_PlaygroundSessions, AnUnreadableSessionEndsTheImportWithoutWriting) {
    // "s1" is taken, "s2" throws on its numeric name, and "s3" is not reached.
    EXPECT_THROW(
        await(service->importFromJson({session("s1", "One"), Json{{"id", "s2"}, {"name", 3}}, session("s3", "Three")})),
        mcp_core::JsonReadError);
    ASSERT_EQ(service->sessions().size(), 1u) << "the session before the bad one stays in memory";
    // The store is written after the whole list has been read, not once per session; otherwise
    // "s1" would have created the key.
    EXPECT_FALSE(store->containsKey("playground_saved_sessions"));
}
