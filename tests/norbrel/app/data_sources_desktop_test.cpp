// The data-source page in the built program on a real X server, by keyboard
// alone: from the first start's notice to the settings page, "Open Data
// Sources", the e-mail and SSH fields typed in, the connection test against a
// real sshd logging in with the stored key, and Save, read back from the
// keyring the program shares with the test.
#include "norbrel/platform/secure_storage.h"
#include "tests/support/coro.h"
#include "tests/support/desktop_flow.h"
#include "tests/support/sshd_fixture.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using test_support::await;
using test_support::DesktopFlow;
using test_support::SshdFixture;

class Ui_DataSourcesStateDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        flow = std::make_unique<DesktopFlow>(QStringLiteral(NORBREL_APP_BINARY));
        if (!flow->available()) GTEST_FAIL() << flow->error().toStdString();
        ASSERT_TRUE(sshd.start()) << sshd.error().toStdString();
    }
    void TearDown() override {
        if (flow && flow->isRunning()) flow->stop();
        // The program stored the section in the shared test keyring; later tests start without it.
        if (keyring)
            for (const char* key : kWritten) await(keyring->remove(QString::fromLatin1(key)));
    }

    static constexpr const char* kWritten[] = {
        "ds_ssh_host",  "ds_ssh_port",  "ds_ssh_username",  "ds_ssh_password",   "ds_ssh_private_key",
        "ds_imap_host", "ds_imap_port", "ds_imap_username", "ds_imap_password",  "ds_imap_use_ssl",
        "ds_smtp_host", "ds_smtp_port", "ds_smtp_sender",   "ds_email_provider", "ds_email_enabled",
    };

    QString stored(const char* key) { return await(keyring->read(QString::fromLatin1(key))).value_or(QString()); }

    ::testing::AssertionResult logs(const QByteArray& line, int count = 1) {
        if (flow->waitForLog(line, count)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no \"" << line.toStdString() << "\" in:\n"
                                             << flow->log().right(6000).toStdString();
    }

    std::unique_ptr<DesktopFlow> flow;
    SshdFixture sshd;
    std::shared_ptr<norbrel::SecureStorage> keyring;
};

TEST_F(Ui_DataSourcesStateDesktop, EmailAndSshFieldsTypedTheSshTestAndSaveByKeyboard) {
    // The program shares this test's keyring: the key is stored as the page would store it.
    keyring = norbrel::SecureStorage::instance();
    await(keyring->write(QStringLiteral("ds_ssh_private_key"), sshd.privateKey(SshdFixture::KeyType::ed25519)));

    ASSERT_TRUE(flow->startAtFirstRunPage()) << flow->log().right(4000).toStdString();

    // The second step's button is "Open Data Sources".
    ASSERT_TRUE(flow->focusOn("stepButton")) << flow->focused().toStdString();
    flow->keys({"Tab"});
    // The focus has left the first step's button before the next one is looked for.
    ASSERT_TRUE(flow->waitUntil([&] { return flow->focused() != "stepButton"; })) << flow->focused().toStdString();
    ASSERT_TRUE(flow->focusOn("stepButton")) << flow->focused().toStdString();
    flow->keys({"Return"});
    ASSERT_TRUE(logs("[UI] Page shown: DataSourcesSettingsScreen"));
    flow->shot("data_sources_opened");

    // The e-mail section comes first: switched on, then its fields.
    ASSERT_TRUE(flow->focusOn("emailSendSwitch", "Tab", 150)) << flow->focused().toStdString();
    flow->keys({"space"});
    const std::vector<std::pair<const char*, QString>> email = {{"imapHost", "imap.example.org"},
                                                                {"imapUsername", "ann@example.org"},
                                                                {"imapPassword", "imap secret 7731"},
                                                                {"smtpHost", "smtp.example.org"},
                                                                {"smtpSender", "ann@example.org"}};
    for (const auto& [field, text] : email) {
        ASSERT_TRUE(flow->focusOn(QString::fromLatin1(field))) << field << " / " << flow->focused().toStdString();
        flow->type(text);
    }
    flow->shot("email_typed");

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

    // Save is last in the focus chain.
    ASSERT_TRUE(flow->focusOn("saveButton", "Tab", 150)) << flow->focused().toStdString();
    flow->keys({"space"});
    // The page closes once every section is stored.
    ASSERT_TRUE(logs("[UI] Page shown: startupWizardScreen", 2));
    const std::vector<std::pair<const char*, QString>> saved = {{"ds_imap_host", "imap.example.org"},
                                                                {"ds_imap_username", "ann@example.org"},
                                                                {"ds_imap_password", "imap secret 7731"},
                                                                {"ds_smtp_host", "smtp.example.org"},
                                                                {"ds_smtp_sender", "ann@example.org"},
                                                                {"ds_ssh_host", sshd.host()},
                                                                {"ds_ssh_port", QString::number(sshd.port())},
                                                                {"ds_ssh_username", sshd.user()},
                                                                {"ds_email_enabled", "true"}};
    for (const auto& [key, value] : saved) EXPECT_EQ(stored(key), value) << key;
    EXPECT_FALSE(flow->log().contains("imap secret 7731")) << "a typed password never reaches the log";
    flow->shot("saved");
    EXPECT_EQ(flow->stop(), 0);
}

} // namespace
