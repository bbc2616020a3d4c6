// The data-source page in the built program on a real X server, by keyboard
// alone: from the first start's notice to the settings page, "Open Data
// Sources", the SSH fields typed in and the connection test against a real
// sshd logging in with the stored key.
#include "norbrel/platform/secure_storage.h"
#include "tests/support/coro.h"
#include "tests/support/desktop_flow.h"
#include "tests/support/sshd_fixture.h"

#include <gtest/gtest.h>

namespace {

using test_support::await;
using test_support::DesktopFlow;
using test_support::SshdFixture;

class Ui_DataSourcesStateDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        flow = std::make_unique<DesktopFlow>(QStringLiteral(NORBREL_APP_BINARY));
        if (!flow->available()) GTEST_SKIP() << flow->error().toStdString();
        ASSERT_TRUE(sshd.start()) << sshd.error().toStdString();
    }
    void TearDown() override {
        if (flow && flow->isRunning()) flow->stop();
        // The program stored the section in the shared test keyring; later tests start without it.
        if (keyring)
            for (const char* key :
                 {"ds_ssh_host", "ds_ssh_port", "ds_ssh_username", "ds_ssh_password", "ds_ssh_private_key"})
                await(keyring->remove(QString::fromLatin1(key)));
    }

    ::testing::AssertionResult logs(const QByteArray& line) {
        if (flow->waitForLog(line)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no \"" << line.toStdString() << "\" in:\n"
                                             << flow->log().right(6000).toStdString();
    }

    std::unique_ptr<DesktopFlow> flow;
    SshdFixture sshd;
    std::shared_ptr<norbrel::SecureStorage> keyring;
};

TEST_F(Ui_DataSourcesStateDesktop, SshTestFromTheSettingsPageByKeyboard) {
    // The program shares this test's keyring: the key is stored as the page would store it.
    keyring = norbrel::SecureStorage::instance();
    await(keyring->write(QStringLiteral("ds_ssh_private_key"), sshd.privateKey(SshdFixture::KeyType::ed25519)));

    ASSERT_TRUE(flow->start());
    ASSERT_FALSE(flow->waitForWindow().isEmpty());
    ASSERT_TRUE(logs("[UI] Dialog shown: configurationRequired"));
    flow->keys({"Return"});
    ASSERT_TRUE(logs("[UI] Page shown: startupWizardScreen"));

    // The second step's button is "Open Data Sources".
    ASSERT_TRUE(flow->focusOn("stepButton")) << flow->focused().toStdString();
    flow->keys({"Tab"});
    // The focus has left the first step's button before the next one is looked for.
    ASSERT_TRUE(flow->waitUntil([&] { return flow->focused() != "stepButton"; })) << flow->focused().toStdString();
    ASSERT_TRUE(flow->focusOn("stepButton")) << flow->focused().toStdString();
    flow->keys({"Return"});
    ASSERT_TRUE(logs("[UI] Page shown: DataSourcesSettingsScreen"));
    flow->shot("data_sources_opened");

    ASSERT_TRUE(flow->focusOn("sshHost", "Tab", 150)) << flow->focused().toStdString();
    flow->type(sshd.host());
    ASSERT_TRUE(flow->focusOn("sshPort")) << flow->focused().toStdString();
    flow->keys({"ctrl+a"});
    flow->type(QString::number(sshd.port()));
    ASSERT_TRUE(flow->focusOn("sshUsername")) << flow->focused().toStdString();
    flow->type(sshd.user());
    ASSERT_TRUE(flow->focusOn("testSshButton")) << flow->focused().toStdString();
    flow->keys({"space"});
    ASSERT_TRUE(
        logs("[DataSources] SSH test succeeded: " + sshd.host().toUtf8() + ":" + QByteArray::number(sshd.port())));
    flow->shot("ssh_test_succeeded");
    EXPECT_EQ(flow->stop(), 0);
}

} // namespace
