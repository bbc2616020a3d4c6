// The SSH client against a real sshd on loopback: authentication with each
// key kind, refused credentials, the host-key rule (trust on first use, a
// changed key refused), a command's time-out, what a cut-off command
// leaves on the host, login shells that are not POSIX; and the loading of libssh
// itself.

#include "norbrel/platform/ssh_api.h"
#include "norbrel/platform/ssh_connection.h"
#include "tests/support/coro.h"
#include "tests/support/sshd_fixture.h"
#include "tests/support/temp_home.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QUuid>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

namespace {

using norbrel::SshConnection;
using norbrel::SshEndpoint;
using test_support::await;
using test_support::SshdFixture;
using namespace std::chrono_literals;

class Hub_SshConnection : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sshd.start()) << sshd.error().toStdString(); }

    SshEndpoint endpoint(const QString& key, const QString& password = {}) const {
        return SshEndpoint{sshd.host(), sshd.port(), sshd.user(), password, key};
    }
    std::string openError(const SshEndpoint& e) {
        try {
            await(SshConnection::open(e));
        } catch (const std::exception& error) {
            return error.what();
        }
        return "(connected)";
    }

    test_support::TempHome home;
    SshdFixture sshd;
};

TEST_F(Hub_SshConnection, EveryKeyKindLogsInAndKeepsTheStreamsApart) {
    for (const auto type : {SshdFixture::KeyType::rsa, SshdFixture::KeyType::ecdsa, SshdFixture::KeyType::ed25519}) {
        auto connection = await(SshConnection::open(endpoint(sshd.privateKey(type))));
        const auto result = await(connection->execute("printf out; printf err >&2; exit 3", 30s));
        EXPECT_EQ(result.standardOutput, "out");
        EXPECT_EQ(result.standardError, "err");
        EXPECT_EQ(result.exitStatus, 3);
        await(connection->close());
    }
}

TEST_F(Hub_SshConnection, RefusedCredentialsFailTheOpen) {
    EXPECT_NE(openError(endpoint({}, "not-the-password")).find("Authentication failed"), std::string::npos);
    EXPECT_NE(openError(endpoint(sshd.unauthorizedKey())).find("Authentication failed"), std::string::npos);
    EXPECT_NE(openError(endpoint("-----BEGIN OPENSSH PRIVATE KEY-----\nbroken\n")).find("private key"),
              std::string::npos);
    EXPECT_EQ(openError(endpoint(sshd.privateKey(SshdFixture::KeyType::ed25519))), "(connected)");
}

TEST_F(Hub_SshConnection, TrustsTheFirstHostKeyAndRefusesAnotherOnThePort) {
    const QString key = sshd.privateKey(SshdFixture::KeyType::ed25519);
    ASSERT_EQ(openError(endpoint(key)), "(connected)");
    QFile known(norbrel::sshKnownHostsFile());
    ASSERT_TRUE(known.open(QIODevice::ReadOnly));
    const QString recorded = QString::fromUtf8(known.readAll());
    EXPECT_TRUE(recorded.startsWith("[127.0.0.1]:" + QString::number(sshd.port()) + " ")) << recorded.toStdString();
    known.close();
    ASSERT_EQ(openError(endpoint(key)), "(connected)"); // the recorded key matches

    // Another server, with a host key of its own, on the same address.
    const quint16 port = sshd.port();
    sshd.stop();
    SshdFixture impostor;
    ASSERT_TRUE(impostor.start(port)) << impostor.error().toStdString();
    const SshEndpoint e{impostor.host(), port, impostor.user(), {}, impostor.privateKey(SshdFixture::KeyType::ed25519)};
    EXPECT_EQ(openError(e), "Host key of 127.0.0.1:" + std::to_string(port) + " has changed; remove its line from " +
                                norbrel::sshKnownHostsFile().toStdString() + " if the change is expected.");
}

TEST_F(Hub_SshConnection, ACommandPastItsLimitEndsAndTheConnectionStaysUsable) {
    auto connection = await(SshConnection::open(endpoint(sshd.privateKey(SshdFixture::KeyType::ed25519))));
    QElapsedTimer timer;
    timer.start();
    try {
        await(connection->execute("sleep 8", 1s));
        ADD_FAILURE() << "no time-out";
    } catch (const norbrel::SshCommandTimeout& timeout) {
        EXPECT_EQ(timeout.seconds(), 1);
    }
    EXPECT_LT(timer.elapsed(), 6000);
    const auto next = await(connection->execute("echo next", 30s));
    EXPECT_EQ(next.standardOutput, "next\n");
}

// A command cut off by its limit, its caller's cancel or the connection's
// close takes everything it started on the host with it, also what ignores
// TERM and what runs in the background. A second connection looks with pgrep.
TEST_F(Hub_SshConnection, ACutOffCommandLeavesNoProcessOnTheHost) {
    enum class Cut { limit, cancel, close };
    const struct {
        const char* name;
        Cut cut;
    } cases[] = {{"limit", Cut::limit}, {"cancel", Cut::cancel}, {"close", Cut::close}};
    const QString key = sshd.privateKey(SshdFixture::KeyType::ed25519);
    auto looking = await(SshConnection::open(endpoint(key)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString tag = "nbtag" + QUuid::createUuid().toString(QUuid::Id128);
        // The bracket keeps the pattern from matching the shell that runs pgrep.
        const QString count = "pgrep -c -f 'nbta[g]" + tag.mid(5) + "'";
        const auto running = [&] { return await(looking->execute(count, 30s)).standardOutput.trimmed().toInt(); };
        const QString sleeper = "perl -e 'sleep 300' " + tag;
        auto connection = await(SshConnection::open(endpoint(key)));
        mcp_core::CancelToken cancel;
        auto executing = connection->execute("trap '' TERM; " + sleeper + " & " + sleeper,
                                             c.cut == Cut::limit ? 15s : 120s, norbrel::SshCommandWatch{{}, cancel});
        // Both sleepers, and the shell that started them unless it gave its
        // place to the last one.
        ASSERT_TRUE(QTest::qWaitFor([&] { return running() >= 2; }, 30000)) << "the command did not start";
        if (c.cut == Cut::cancel) cancel.cancel();
        std::optional<QCoro::Task<void>> closing;
        if (c.cut == Cut::close) closing.emplace(connection->close());
        try {
            await(std::move(executing));
            ADD_FAILURE() << "the command was not cut off";
        } catch (const norbrel::SshCommandTimeout&) {
            EXPECT_EQ(c.cut, Cut::limit);
        } catch (const norbrel::SshCommandCancelled&) {
            EXPECT_EQ(c.cut, Cut::cancel);
        } catch (const norbrel::SshError&) {
            EXPECT_EQ(c.cut, Cut::close);
        }
        if (closing) await(std::move(*closing));
        // KILL is sent before the command's end is reported; its delivery may lag a moment.
        EXPECT_TRUE(QTest::qWaitFor([&] { return running() == 0; }, 5000)) << running() << " still running";
        if (c.cut != Cut::close) {
            EXPECT_EQ(await(connection->execute("echo next", 30s)).standardOutput, "next\n");
            await(connection->close());
        }
    }
}

// sshd hands every command to the user's login shell. Quotes and backslashes
// reach it as written, and on a login shell that is not POSIX (fish, which
// refuses `$$`) a command in that shell's own words still runs and can still
// be cut off with everything it started.
TEST_F(Hub_SshConnection, CommandsRunAsWrittenWhateverTheLoginShell) {
    const QString key = sshd.privateKey(SshdFixture::KeyType::ed25519);
    {
        auto connection = await(SshConnection::open(endpoint(key)));
        const auto result = await(connection->execute(R"(printf '%s|' 'a\b' "it's" 'x'\''y'; exit 4)", 30s));
        EXPECT_EQ(result.standardOutput, R"(a\b|it's|x'y|)");
        EXPECT_EQ(result.exitStatus, 4);
    }

    const QString fish = QStringLiteral("/usr/bin/fish");
    ASSERT_TRUE(QFile::exists(fish)) << "fish is missing (Debian package fish, installed by scripts/deps)";
    SshdFixture fishy;
    fishy.loginShell(fish);
    ASSERT_TRUE(fishy.start()) << fishy.error().toStdString();
    const SshEndpoint e{fishy.host(), fishy.port(), fishy.user(), {}, fishy.privateKey(SshdFixture::KeyType::ed25519)};
    auto connection = await(SshConnection::open(e));
    const auto own = await(connection->execute("set -l shell fish; printf '%s' $shell; printf err >&2; exit 3", 30s));
    EXPECT_EQ(own.standardOutput, "fish") << own.standardError.toStdString();
    EXPECT_EQ(own.standardError, "err");
    EXPECT_EQ(own.exitStatus, 3);

    const QString tag = "nbtag" + QUuid::createUuid().toString(QUuid::Id128);
    const QString count = "pgrep -c -f 'nbta[g]" + tag.mid(5) + "'";
    auto looking = await(SshConnection::open(e));
    const auto running = [&] { return await(looking->execute(count, 30s)).standardOutput.trimmed().toInt(); };
    mcp_core::CancelToken cancel;
    auto executing = connection->execute("perl -e 'sleep 300' " + tag, 120s, norbrel::SshCommandWatch{{}, cancel});
    ASSERT_TRUE(QTest::qWaitFor([&] { return running() >= 1; }, 30000)) << "the command did not start";
    cancel.cancel();
    EXPECT_THROW(await(std::move(executing)), norbrel::SshCommandCancelled);
    EXPECT_TRUE(QTest::qWaitFor([&] { return running() == 0; }, 5000)) << running() << " still running";
}

// libssh is looked up when first needed: a library that cannot be loaded, or
// one that lacks a function the client calls, is named in the error, which
// no connection gets past.
TEST(Hub_SshLibrary, AMissingLibraryOrFunctionIsNamed) {
    struct Case {
        const char* library;
        const char* reason;
    };
    for (const Case& c : {Case{"libnorbrel_absent.so.4", "cannot open shared object file"},
                          Case{"libz.so.1", "it has no function ssh_init"}}) {
        SCOPED_TRACE(c.library);
        try {
            norbrel::SshApi::load(c.library);
            ADD_FAILURE() << "loaded";
        } catch (const norbrel::SshLibraryUnavailable& e) {
            EXPECT_EQ(e.library(), QString::fromLatin1(c.library));
            EXPECT_THAT(e.what(),
                        ::testing::HasSubstr(std::string("The SSH library ") + c.library + " could not be loaded: "));
            EXPECT_THAT(e.what(), ::testing::HasSubstr(c.reason));
        }
    }
    EXPECT_NO_THROW(norbrel::SshApi::get());
}

} // namespace
