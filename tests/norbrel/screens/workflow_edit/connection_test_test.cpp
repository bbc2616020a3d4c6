// The SFTP and SSH "Test connection" buttons against a real sshd on
// loopback: logins by each key form, refused credentials and folders, a
// changed host key, the global credentials kept to the global host, a peer
// that never answers (12 s, the window keeps drawing) and "Cancel test",
// which closes the connection at once.
#include "norbrel/l10n/l.h"
#include "norbrel/mcp/servers/ssh_mcp_server.h"
#include "norbrel/platform/ssh_probe.h"
#include "norbrel/screens/workflow_edit/connection_test.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel/widgets/snack_bar.h"
#include "tests/norbrel/support/settings_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/sshd_fixture.h"
#include "tests/support/ui_stall_meter.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using mcp_core::Json;
using norbrel::ConnectionTest;
using norbrel::ConnectionTestPlan;
using norbrel::SshEndpoint;
using norbrel::output_rules::OutputFields;
using test_support::await;
using test_support::SshdFixture;

std::string failureOf(QCoro::Task<void>&& task) {
    try {
        await(std::move(task));
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(ok)";
}

class Ui_OutputTabConnection : public norbrel_test::CleanKeyringTest {
protected:
    void SetUp() override {
        CleanKeyringTest::SetUp();
        // Reachable under a second address, so a refusal there is the rule's and not the network's.
        sshd.alsoListenOn(QStringLiteral("127.0.0.2"));
        ASSERT_TRUE(sshd.start()) << sshd.error().toStdString();
        owner.resize(400, 300);
        owner.show();
    }

    SshEndpoint endpoint(const QString& key, const QString& password = {}) const {
        return SshEndpoint{sshd.host(), sshd.port(), sshd.user(), password, key};
    }

    // A test button on `owner` whose plan comes from `planner`.
    ConnectionTest* testButton(ConnectionTest::Planner planner) {
        button = new QPushButton(&owner);
        auto* test = new ConnectionTest(button, std::move(planner), &owner);
        test->setIdleText(l.outTestConnection());
        return test;
    }

    // Presses and waits for the outcome; the message, or "(cancelled)".
    QString runToEnd(ConnectionTest* test, int waitMs = 30000) {
        QSignalSpy finished(test, &ConnectionTest::finished);
        test->press();
        if (!QTest::qWaitFor([&] { return !finished.isEmpty(); }, waitMs)) return QStringLiteral("(no answer)");
        return finished.front().at(1).toString();
    }

    SshdFixture sshd;
    QWidget owner;
    QPushButton* button = nullptr;
    const norbrel::L& l = norbrel::L::of();
};

TEST_F(Ui_OutputTabConnection, SftpAndSshLogInByPemAndOpenSshKeys) {
    for (const auto type : {SshdFixture::KeyType::rsa, SshdFixture::KeyType::ed25519}) {
        EXPECT_EQ(failureOf(norbrel::probeSftp(endpoint(sshd.privateKey(type)), sshd.dir())), "(ok)");
        EXPECT_EQ(failureOf(norbrel::probeSsh(endpoint(sshd.privateKey(type)))), "(ok)");
        EXPECT_TRUE(test_support::await(norbrel::isImportablePrivateKey(sshd.privateKey(type))));
    }
    EXPECT_FALSE(test_support::await(norbrel::isImportablePrivateKey("-----BEGIN OPENSSH PRIVATE KEY-----\nbroken\n")));

    // The button, with the agent's own server: green, with its texts.
    OutputFields f;
    f.sftpUseConfiguredSshServer = false;
    f.sftpHost = sshd.host();
    f.sftpPort = QString::number(sshd.port());
    f.sftpUsername = sshd.user();
    f.sftpPrivateKeyPem = sshd.privateKey(SshdFixture::KeyType::ed25519);
    f.sftpRemotePath = sshd.dir();
    ConnectionTest* test =
        testButton([&](const SshEndpoint& global) { return norbrel::sftpTestPlan(f, global, norbrel::L::of()); });
    EXPECT_EQ(runToEnd(test), l.outSftpSucceeded());
    EXPECT_EQ(button->text(), l.outTestConnection());
    EXPECT_EQ(norbrel::SnackBar::of(&owner).currentText(), l.outSftpSucceeded()) << "not queued behind \"Testing\"";
}

TEST_F(Ui_OutputTabConnection, SftpAndSshLogInByPasswordAndAWrongOneFails) {
    SshdFixture withPassword;
    const QString password = QStringLiteral("pässword 1");
    withPassword.acceptPassword(password);
    ASSERT_TRUE(withPassword.start()) << withPassword.error().toStdString();
    const SshEndpoint right{withPassword.host(), withPassword.port(), withPassword.user(), password, {}};
    SshEndpoint wrong = right;
    wrong.password = QStringLiteral("pässword 2");
    EXPECT_EQ(failureOf(norbrel::probeSftp(right, withPassword.dir())), "(ok)");
    EXPECT_EQ(failureOf(norbrel::probeSsh(right)), "(ok)");
    EXPECT_NE(failureOf(norbrel::probeSftp(wrong, "/")).find("Authentication failed"), std::string::npos);
    EXPECT_NE(failureOf(norbrel::probeSsh(wrong)).find("Authentication failed"), std::string::npos);

    // Both buttons, each with its own server's password.
    OutputFields f;
    f.sftpUseConfiguredSshServer = false;
    f.sftpHost = right.host;
    f.sftpPort = QString::number(right.port);
    f.sftpUsername = right.username;
    f.sftpPassword = password;
    f.sftpRemotePath = withPassword.dir();
    ConnectionTest* sftp =
        testButton([&](const SshEndpoint& global) { return norbrel::sftpTestPlan(f, global, norbrel::L::of()); });
    EXPECT_EQ(runToEnd(sftp), l.outSftpSucceeded());
    Json params{{"host", right.host.toStdString()},
                {"port", right.port},
                {"username", right.username.toStdString()},
                {"password", password.toStdString()}};
    ConnectionTest* ssh =
        testButton([&](const SshEndpoint& global) { return norbrel::sshTestPlan(params, global, norbrel::L::of()); });
    EXPECT_EQ(runToEnd(ssh), l.outSshSucceeded());
    params["password"] = wrong.password.toStdString();
    const QString refused = runToEnd(ssh);
    EXPECT_TRUE(refused.startsWith(l.outSshFailed()) && refused.contains("Authentication failed"))
        << refused.toStdString();
}

TEST_F(Ui_OutputTabConnection, AMissingFolderAndAnotherHostKeyFail) {
    const QString key = sshd.privateKey(SshdFixture::KeyType::ed25519);
    EXPECT_NE(failureOf(norbrel::probeSftp(endpoint(key), sshd.dir() + "/missing")).find("No such file"),
              std::string::npos);

    // The button's text for a failure.
    OutputFields f;
    f.sftpUseConfiguredSshServer = false;
    f.sftpHost = sshd.host();
    f.sftpPort = QString::number(sshd.port());
    f.sftpUsername = sshd.user();
    f.sftpPrivateKeyPem = key;
    f.sftpRemotePath = sshd.dir() + "/missing";
    ConnectionTest* test =
        testButton([&](const SshEndpoint& global) { return norbrel::sftpTestPlan(f, global, norbrel::L::of()); });
    const QString message = runToEnd(test);
    EXPECT_TRUE(message.startsWith(l.outSftpFailed())) << message.toStdString();

    // A second server with another host key on the same port is refused, and not trusted afterwards.
    const quint16 port = sshd.port();
    sshd.stop();
    SshdFixture impostor;
    ASSERT_TRUE(impostor.start(port)) << impostor.error().toStdString();
    const SshEndpoint other{
        impostor.host(), port, impostor.user(), {}, impostor.privateKey(SshdFixture::KeyType::ed25519)};
    for (int i = 0; i < 2; ++i) {
        EXPECT_NE(failureOf(norbrel::probeSsh(other)).find("has changed"), std::string::npos);
        EXPECT_NE(failureOf(norbrel::probeSftp(other, "/")).find("has changed"), std::string::npos);
    }
}

TEST_F(Ui_OutputTabConnection, GlobalCredentialsGoOnlyToTheGlobalHost) {
    auto& settings = norbrel::DataSourcesSettingsService::instance();
    await(settings.saveSsh(sshd.host(), sshd.port(), sshd.user(), "global-password",
                           sshd.privateKey(SshdFixture::KeyType::ed25519)));
    // sshd names each connection it accepts with the address it came in on.
    const auto reached = [this] {
        static const QRegularExpression accepted(
            QStringLiteral("Connection from \\S+ port \\d+ on 127\\.0\\.0\\.2 port"));
        return static_cast<int>(sshd.log().count(accepted));
    };

    // The SSH server's override: another host without its own password or key.
    Json params{{"host", "127.0.0.2"}, {"port", sshd.port()}};
    ConnectionTest* ssh =
        testButton([&](const SshEndpoint& global) { return norbrel::sshTestPlan(params, global, norbrel::L::of()); });
    EXPECT_EQ(runToEnd(ssh), l.outSshOtherHost().arg("127.0.0.2"));

    // The SFTP output with its own server on that host.
    OutputFields f;
    f.sftpUseConfiguredSshServer = false;
    f.sftpHost = "127.0.0.2";
    f.sftpPort = QString::number(sshd.port());
    f.sftpUsername = sshd.user();
    f.sftpRemotePath = sshd.dir();
    ConnectionTest* sftp =
        testButton([&](const SshEndpoint& global) { return norbrel::sftpTestPlan(f, global, norbrel::L::of()); });
    EXPECT_EQ(runToEnd(sftp), l.outSftpOtherHost().arg("127.0.0.2"));

    // The same parameters as the form stores them, in the SSH server itself.
    norbrel::SshMcpServer server;
    await(server.initialize(params));
    const Json answer = await(server.executeTool("execute_command", {{"command", "true"}}));
    EXPECT_NE(answer.value("error", "").find("no password or private key of its own"), std::string::npos)
        << answer.dump();
    await(server.dispose());
    EXPECT_EQ(reached(), 0) << sshd.log().toStdString();

    // The address does reach sshd: with a key of its own the same SFTP test gets in.
    f.sftpPrivateKeyPem = sshd.privateKey(SshdFixture::KeyType::rsa);
    EXPECT_EQ(runToEnd(sftp), l.outSftpSucceeded());
    EXPECT_TRUE(QTest::qWaitFor([&] { return reached() == 1; }, 10000)) << sshd.log().toStdString();

    // With the override empty the global host, user and key are used.
    params = Json::object();
    EXPECT_EQ(runToEnd(ssh), l.outSshSucceeded());
}

TEST_F(Ui_OutputTabConnection, APeerThatNeverAnswersFailsAfterTwelveSecondsWithoutStallingTheWindow) {
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    OutputFields f;
    f.sftpUseConfiguredSshServer = false;
    f.sftpHost = "127.0.0.1";
    f.sftpPort = QString::number(silent.serverPort());
    f.sftpUsername = "nobody";
    f.sftpPassword = "pw";
    ConnectionTest* test =
        testButton([&](const SshEndpoint& global) { return norbrel::sftpTestPlan(f, global, norbrel::L::of()); });
    test_support::UiStallMeter meter;
    QElapsedTimer clock;
    clock.start();
    meter.start();
    const QString message = runToEnd(test, 25000);
    meter.stop();
    EXPECT_TRUE(message.startsWith(l.outSftpFailed())) << message.toStdString();
    EXPECT_GE(clock.elapsed(), 11500);
    EXPECT_LT(clock.elapsed(), 20000);
    EXPECT_LT(meter.longestStall(), std::chrono::milliseconds(100));
}

TEST_F(Ui_OutputTabConnection, CancelTestEndsAtOnceAndLeavesNoConnection) {
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    Json params{{"host", "127.0.0.1"}, {"port", silent.serverPort()}, {"username", "nobody"}, {"password", "pw"}};
    ConnectionTest* test =
        testButton([&](const SshEndpoint& global) { return norbrel::sshTestPlan(params, global, norbrel::L::of()); });
    QSignalSpy cancelled(test, &ConnectionTest::cancelled);
    QSignalSpy finished(test, &ConnectionTest::finished);
    button->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return silent.hasPendingConnections(); }, 5000));
    QTcpSocket* peer = silent.nextPendingConnection();
    ASSERT_TRUE(peer);
    EXPECT_EQ(button->text(), l.outCancelTest());
    QElapsedTimer clock;
    clock.start();
    button->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !cancelled.isEmpty(); }, 1000));
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_FALSE(test->isRunning());
    EXPECT_EQ(button->text(), l.outTestConnection());
    EXPECT_TRUE(norbrel::SnackBar::of(&owner).currentText().isEmpty()) << "the cancelled test's snack went with it";
    // The cancel shuts the client's socket: the peer sees it go long before
    // the client's own 12 s limit would have ended it, and nothing is reported.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            peer->waitForReadyRead(10);
            return peer->state() == QAbstractSocket::UnconnectedState;
        },
        45000));
    EXPECT_LT(clock.elapsed(), 8000) << "the connection outlived the cancel";
    EXPECT_TRUE(finished.isEmpty());
}

TEST_F(Ui_OutputTabConnection, ALanguageSwitchDuringATestWritesItsOutcomeInTheNewLanguage) {
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    Json params{{"host", "127.0.0.1"}, {"port", silent.serverPort()}, {"username", "nobody"}, {"password", "pw"}};
    ConnectionTest* test =
        testButton([&](const SshEndpoint& global) { return norbrel::sshTestPlan(params, global, norbrel::L::of()); });
    QSignalSpy finished(test, &ConnectionTest::finished);
    button->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return silent.hasPendingConnections(); }, 5000));
    QTcpSocket* peer = silent.nextPendingConnection();
    ASSERT_TRUE(peer);
    // The table the test started with is freed while it waits; the outcome reads the new one.
    const QString before = norbrel::L::activeLanguage();
    norbrel::L::setActiveLocale(before == u"en" ? QStringLiteral("de") : QStringLiteral("en"));
    peer->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty(); }, 30000));
    const QString message = finished.front().at(1).toString();
    EXPECT_TRUE(message.startsWith(norbrel::L::of().outSshFailed())) << message.toStdString();
    norbrel::L::setActiveLocale(before);
}

TEST(Ui_SshOverride, WhichHostPortAndCredentialsATestUses) {
    const norbrel::LEn l;
    const SshEndpoint global{"10.0.0.5", 2200, "admin", "global-pw", "GLOBAL-KEY"};
    struct Case {
        const char* name;
        Json params;
        SshEndpoint globals;
        std::optional<SshEndpoint> expected;
        QString refusal;
    };
    const std::vector<Case> cases = {
        {"allEmptyUsesTheGlobals", Json::object(), global, global, {}},
        {"portZeroUsesTheGlobalPort", {{"port", 0}}, global, global, {}},
        {"ownPortStays",
         {{"port", 2222}},
         global,
         SshEndpoint{"10.0.0.5", 2222, "admin", "global-pw", "GLOBAL-KEY"},
         {}},
        {"noGlobals", Json::object(), SshEndpoint{}, std::nullopt, l.outSshNeedsHost()},
        {"noUser", {{"host", "h.example"}, {"password", "x"}}, SshEndpoint{}, std::nullopt, l.outSshNeedsHost()},
        {"otherHostWithoutCredentials",
         {{"host", "h.example"}},
         global,
         std::nullopt,
         l.outSshOtherHost().arg("h.example")},
        {"otherHostWithItsOwnPassword",
         {{"host", "h.example"}, {"password", "own"}},
         global,
         SshEndpoint{"h.example", 2200, "admin", "own", ""},
         {}},
    };
    for (const Case& c : cases) {
        const ConnectionTestPlan plan = norbrel::sshTestPlan(c.params, c.globals, l);
        EXPECT_EQ(plan.refusal, c.refusal) << c.name;
        ASSERT_EQ(plan.endpoint.has_value(), c.expected.has_value()) << c.name;
        if (!plan.endpoint) continue;
        EXPECT_EQ(plan.endpoint->host, c.expected->host) << c.name;
        EXPECT_EQ(plan.endpoint->port, c.expected->port) << c.name;
        EXPECT_EQ(plan.endpoint->username, c.expected->username) << c.name;
        EXPECT_EQ(plan.endpoint->password, c.expected->password) << c.name;
        EXPECT_EQ(plan.endpoint->privateKey, c.expected->privateKey) << c.name;
    }
    // What the port field stores.
    EXPECT_EQ(norbrel::output_rules::portOrZero("0"), 0);
    EXPECT_EQ(norbrel::output_rules::portOrZero("x"), 0);
    EXPECT_EQ(norbrel::output_rules::portOrZero(" 2222"), 2222);

    // The SFTP output with the configured server and no globals stops before connecting.
    OutputFields f;
    EXPECT_EQ(norbrel::sftpTestPlan(f, SshEndpoint{}, l).refusal, l.outSftpNeedsHost());
    f.sftpUseConfiguredSshServer = false;
    f.sftpHost = "files.example";
    f.sftpUsername = "u";
    f.sftpPort = "abc";
    f.sftpPassword = "p";
    f.sftpRemotePath = "  ";
    const ConnectionTestPlan own = norbrel::sftpTestPlan(f, global, l);
    ASSERT_TRUE(own.endpoint);
    EXPECT_EQ(own.endpoint->port, 22);
    EXPECT_EQ(own.remotePath, "/");
    EXPECT_TRUE(own.endpoint->privateKey.isEmpty()) << "the global key stays with the global host";
}

} // namespace
