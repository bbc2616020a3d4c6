// Secure storage against the real test keyring (gnome-keyring in a private
// D-Bus session) and against keyrings that cannot be reached.
#include "norbrel/platform/secure_storage.h"

#include "mcp_core/utils/clock.h"

#include "tests/support/coro.h"
#include "tests/support/keyring_session.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <QFile>
#include <QTemporaryDir>

#include <functional>

using norbrel::SecureStorage;
using norbrel::SecureStorageError;
using test_support::await;

namespace {

class Settings_SecureStorage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test_support::KeyringSession::ensure()) << "test keyring did not start";
        storage = std::make_shared<SecureStorage>();
        for (const auto& key : await(storage->readAll()).keys()) await(storage->remove(key));
    }
    std::shared_ptr<SecureStorage> storage;
};

TEST_F(Settings_SecureStorage, ValuesRoundTripThroughTheKeyring) {
    const QString longValue(20000, QLatin1Char('x'));
    const std::vector<std::pair<QString, QString>> cases = {
        {"llm_api_key", "sk-test-123"},    {"empty", ""},       {"unicode", QString::fromUtf8("Grüße – 秘密 🔑")},
        {"lines", "line one\nline two\n"}, {"long", longValue}, {"key with spaces/and:colons", "v"},
    };
    for (const auto& [key, value] : cases) await(storage->write(key, value));
    for (const auto& [key, value] : cases) {
        const auto back = await(storage->read(key));
        ASSERT_TRUE(back.has_value()) << key.toStdString();
        EXPECT_EQ(*back, value) << key.toStdString();
    }
    // A fresh connection (as after a restart) sees the same entries.
    const auto all = await(std::make_shared<SecureStorage>()->readAll());
    ASSERT_EQ(all.size(), static_cast<qsizetype>(cases.size()));
    for (const auto& [key, value] : cases) EXPECT_EQ(all.value(key), value) << key.toStdString();
}

TEST_F(Settings_SecureStorage, OverwriteRemoveAndMissingEntries) {
    EXPECT_EQ(await(storage->read("absent")), std::nullopt);
    const auto absent = await(storage->tryRead("absent"));
    EXPECT_FALSE(absent.failed()) << absent.error.toStdString();
    EXPECT_EQ(absent.value, std::nullopt);
    EXPECT_NO_THROW(await(storage->remove("absent")));

    await(storage->write("k", "first"));
    await(storage->write("k", "second"));
    EXPECT_EQ(await(storage->read("k")), std::optional<QString>("second"));
    const auto present = await(storage->tryRead("k"));
    EXPECT_FALSE(present.failed()) << present.error.toStdString();
    EXPECT_EQ(present.value, std::optional<QString>("second"));
    EXPECT_EQ(await(storage->readAll()).size(), 1); // replaced, not added

    await(storage->remove("k"));
    EXPECT_EQ(await(storage->read("k")), std::nullopt);
    EXPECT_TRUE(await(storage->readAll()).isEmpty());
}

const SecretSchema* ourSchema() {
    static const SecretSchema schema = {"org.norbrel.SecureStorage",
                                        SECRET_SCHEMA_NONE,
                                        {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

TEST_F(Settings_SecureStorage, EntriesAreTheSameThatLibsecretSees) {
    await(storage->write("written_by_us", QString::fromUtf8("wert-ä")));
    GError* err = nullptr;
    gchar* seen = secret_password_lookup_sync(ourSchema(), nullptr, &err, "key", "written_by_us", nullptr);
    ASSERT_NE(seen, nullptr) << (err ? err->message : "");
    EXPECT_STREQ(seen, "wert-ä");
    secret_password_free(seen);

    ASSERT_TRUE(secret_password_store_sync(ourSchema(), SECRET_COLLECTION_DEFAULT, "x", "from-libsecret", nullptr, &err,
                                           "key", "written_by_libsecret", nullptr));
    EXPECT_EQ(await(storage->read("written_by_libsecret")), std::optional<QString>("from-libsecret"));
}

TEST_F(Settings_SecureStorage, ReadAllSeesOnlyItsOwnEntries) {
    static const SecretSchema other = {"org.example.OtherApp",
                                       SECRET_SCHEMA_NONE,
                                       {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
    GError* err = nullptr;
    ASSERT_TRUE(secret_password_store_sync(&other, SECRET_COLLECTION_DEFAULT, "other", "foreign", nullptr, &err, "key",
                                           "shared_name", nullptr));
    await(storage->write("mine", "1"));

    const auto all = await(storage->readAll());
    EXPECT_EQ(all.keys(), QStringList{"mine"});
    EXPECT_EQ(await(storage->read("shared_name")), std::nullopt);
    // Deleting our key of that name leaves the other program's entry alone.
    await(storage->remove("shared_name"));
    gchar* still = secret_password_lookup_sync(&other, nullptr, &err, "key", "shared_name", nullptr);
    ASSERT_NE(still, nullptr);
    EXPECT_STREQ(still, "foreign");
    secret_password_free(still);
}

TEST_F(Settings_SecureStorage, OperationsCompleteInTheOrderTheyStarted) {
    // Neither is awaited before the other starts.
    auto w1 = storage->write("order", "a");
    auto w2 = storage->write("order", "b");
    auto r = storage->read("order");
    auto d = storage->remove("order");
    auto r2 = storage->read("order");
    await(std::move(w1));
    await(std::move(w2));
    EXPECT_EQ(await(std::move(r)), std::optional<QString>("b"));
    await(std::move(d));
    EXPECT_EQ(await(std::move(r2)), std::nullopt);
}

// Each operation of a storage that cannot reach a keyring fails with a text
// naming Libsecret; tryRead gives that failure as its value, without a throw.
void expectEveryOperationFails(SecureStorage& s) {
    SecureStorage::ReadOutcome outcome;
    EXPECT_NO_THROW(outcome = await(s.tryRead("ping")));
    EXPECT_TRUE(outcome.failed());
    EXPECT_EQ(outcome.value, std::nullopt);
    EXPECT_TRUE(outcome.error.contains("Libsecret")) << outcome.error.toStdString();

    const std::vector<std::pair<const char*, std::function<void()>>> ops = {
        {"read", [&] { await(s.read("ping")); }},
        {"write", [&] { await(s.write("k", "v")); }},
        {"remove", [&] { await(s.remove("k")); }},
        {"readAll", [&] { await(s.readAll()); }},
    };
    for (const auto& [name, op] : ops) {
        try {
            op();
            ADD_FAILURE() << name << " did not fail";
        } catch (const SecureStorageError& e) {
            EXPECT_TRUE(e.message().contains("Libsecret")) << name << ": " << e.what();
        }
    }
}

TEST_F(Settings_SecureStorage, UnreachableKeyringFailsWithLibsecretError) {
    // No bus at the address.
    auto noBus = SecureStorage::forBusAddress("unix:path=/nonexistent/norbrel-test-bus");
    expectEveryOperationFails(*noBus);

    // A working bus on which no Secret Service answers.
    SecureStorage::Options o;
    o.serviceName = "org.norbrel.test.NoSecretService";
    SecureStorage noService(o);
    expectEveryOperationFails(noService);

    // No session bus configured at all.
    test_support::ScopedEnv noAddress("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    test_support::ScopedEnv noRuntime("XDG_RUNTIME_DIR", std::nullopt);
    SecureStorage unconfigured;
    expectEveryOperationFails(unconfigured);
}

TEST_F(Settings_SecureStorage, KeyringThatComesBackIsFoundWithoutRestart) {
    await(storage->write("k", "kept"));
    {
        test_support::ScopedEnv broken("DBUS_SESSION_BUS_ADDRESS", QString("unix:path=/nonexistent/bus"));
        SecureStorage::resetInstance();
        expectEveryOperationFails(*SecureStorage::instance());
    }
    // Same instance, environment restored: the next operation reconnects.
    EXPECT_EQ(await(SecureStorage::instance()->read("k")), std::optional<QString>("kept"));
    SecureStorage::resetInstance();
}

// A bus address that refused a connection is not asked again for a while:
// operations fail at once with the same error. Once the while is over the
// address is asked again, and what is there now answers.
TEST_F(Settings_SecureStorage, AnAbsentBusIsRememberedForAWhileAndAskedAgainAfterIt) {
    auto clock = std::make_shared<mcp_core::ManualClock>();
    mcp_core::Clock::setInstance(clock);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString socket = dir.filePath("bus");
    auto absentBus = SecureStorage::forBusAddress("unix:path=" + socket);
    const auto failureOf = [&] {
        try {
            await(absentBus->read("k"));
        } catch (const SecureStorageError& e) {
            return e.message();
        }
        return QStringLiteral("(no failure)");
    };
    const QString absent = failureOf();
    ASSERT_TRUE(absent.contains("connecting to the D-Bus session bus")) << absent.toStdString();

    // Something now lies at the address that refuses in its own way (a file
    // where a socket was looked for).
    QFile occupant(socket);
    ASSERT_TRUE(occupant.open(QIODevice::WriteOnly));
    occupant.close();
    EXPECT_EQ(failureOf(), absent) << "asked the address again within the while";

    clock->advance(std::chrono::seconds(31));
    const QString again = failureOf();
    EXPECT_TRUE(again.contains("connecting to the D-Bus session bus")) << again.toStdString();
    EXPECT_NE(again, absent) << "the address was not asked again after the while";
    mcp_core::Clock::resetInstance();
}

TEST_F(Settings_SecureStorage, ProcessWideInstanceCanBeReplacedAndReset) {
    auto failing = SecureStorage::forBusAddress("unix:path=/nonexistent/bus");
    SecureStorage::setInstance(failing);
    EXPECT_EQ(SecureStorage::instance(), failing);
    SecureStorage::resetInstance();
    auto fresh = SecureStorage::instance();
    EXPECT_NE(fresh, failing);
    EXPECT_EQ(SecureStorage::instance(), fresh);
    await(fresh->write("k", "v"));
    EXPECT_EQ(await(fresh->read("k")), std::optional<QString>("v"));
    SecureStorage::resetInstance();
}

} // namespace
