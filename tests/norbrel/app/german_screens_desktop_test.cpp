// The built program in German on a real X server, by keyboard, where a
// service fails: the SSH test against a closed port. The failure reaches the
// screen as the German sentence of what failed (the log keeps the English
// original); the pictures under build/test/screenshots/Ui_GermanScreensDesktop/
// are for a person to read.
#include "tests/norbrel/app/assistant_page_flow.h"
#include "tests/support/desktop_flow.h"

#include <gtest/gtest.h>

#include <QTcpServer>

namespace {

using test_support::DesktopFlow;

// A loopback port nobody listens on.
quint16 closedPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost)) return 2;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

class Ui_GermanScreensDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        flow = std::make_unique<DesktopFlow>(QStringLiteral(NORBREL_APP_BINARY));
        if (!flow->available()) GTEST_SKIP() << flow->error().toStdString();
        // The services an earlier test used still point at its home.
        test_support::resetProcessWideServices();
    }
    void TearDown() override {
        if (flow && flow->isRunning()) flow->stop();
    }
    ::testing::AssertionResult logs(const QByteArray& line, int count = 1) {
        if (flow->waitForLog(line, count)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no \"" << line.toStdString() << "\" in:\n"
                                             << flow->log().right(6000).toStdString();
    }
    // What was just drawn is on the picture.
    void drawn() {
        flow->waitUntil([] { return false; }, 800);
    }

    std::unique_ptr<DesktopFlow> flow;
};

TEST_F(Ui_GermanScreensDesktop, TheSshTestAgainstAClosedPort) {
    app_test::saveLanguage(QStringLiteral("de"));
    ASSERT_TRUE(flow->startAtFirstRunPage()) << flow->log().right(4000).toStdString();
    ASSERT_TRUE(flow->focusOn("stepButton")) << flow->focused().toStdString();
    flow->keys({"Tab"});
    ASSERT_TRUE(flow->waitUntil([&] { return flow->focused() != "stepButton"; })) << flow->focused().toStdString();
    ASSERT_TRUE(flow->focusOn("stepButton")) << flow->focused().toStdString();
    flow->keys({"Return"});
    ASSERT_TRUE(logs("[UI] Page shown: DataSourcesSettingsScreen"));

    const quint16 port = closedPort();
    ASSERT_TRUE(flow->focusOn("sshHost", "Tab", 150)) << flow->focused().toStdString();
    flow->type(QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(flow->focusOn("sshPort")) << flow->focused().toStdString();
    flow->keys({"ctrl+a"});
    flow->type(QString::number(port));
    ASSERT_TRUE(flow->focusOn("sshUsername")) << flow->focused().toStdString();
    flow->type(QStringLiteral("ann"));
    ASSERT_TRUE(flow->focusOn("sshPassword")) << flow->focused().toStdString();
    flow->type(QStringLiteral("secret"));
    ASSERT_TRUE(flow->focusOn("testSshButton")) << flow->focused().toStdString();
    flow->keys({"space"});
    // The log keeps the English original.
    ASSERT_TRUE(logs(
        "[DataSources] SSH test failed: Exception: Could not connect to 127.0.0.1:" + QByteArray::number(port) + ": "));
    drawn();
    flow->shot("ssh_closed_port");
    EXPECT_EQ(flow->stop(), 0);
}

} // namespace
