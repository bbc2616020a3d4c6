// The SFTP upload of a run's output files to a real sshd on loopback (the
// remote side is this machine): the folder layout, overwriting within one
// minute, names that try to leave the folder, the journal entry, the
// notification mail through the SMTP account to a real SMTP peer, and the
// failures that stop an upload.

#include "mcp_core/utils/clock.h"
#include "norbrel/services/delivery/smtp_client.h"
#include "norbrel/services/runner/scheduler_log_service.h"
#include "norbrel/services/runner/task_runner_service.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "tests/norbrel/support/settings_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/smtp_peer.h"
#include "tests/support/sshd_fixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

using mcp_core::Json;
using norbrel::EmailAttachmentPayload;
using norbrel::TaskRunnerService;
using norbrel_api::SftpOutputConfig;
using test_support::await;
using test_support::SshdFixture;

// Each task gets the same id, "task-7", because journal() reads the log back by that id. Only the
// name differs between tests, since the upload derives the task folder from it.
norbrel_api::WorkflowTask task(const QString& name) {
    return norbrel_api::WorkflowTask(QStringLiteral("task-7"), name, QStringLiteral("prompt"),
                                     norbrel_api::ExecutionPlan(QStringLiteral("@manual")), {});
}

// A file that can't be opened yields "(missing)" instead of empty bytes, so a failed comparison
// tells an absent file from one that was written empty.
QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// An entry without a detail still adds an empty string. The list therefore has one element per log
// entry of the task, and an isEmpty() check on it means that nothing was journalled at all.
QStringList journal() {
    QStringList details;
    for (const auto& entry : await(norbrel::SchedulerLogService::instance().readForTask("task-7")))
        details << entry.detail.value_or("");
    return details;
}

class Runner_SftpUpload : public norbrel_test::CleanKeyringTest {
protected:
    // A fatal failure here makes GoogleTest skip the test body but still run TearDown, so TearDown
    // must cope with a manual clock that was not installed yet.
    void SetUp() override {
        CleanKeyringTest::SetUp();
        ASSERT_TRUE(sshd.start()) << sshd.error().toStdString();
        mcp_core::Clock::setInstance(clock);
    }
    // The clock and the extra CAs are process-wide and would leak into later tests. Clearing the
    // CAs does no harm in the tests that set none.
    void TearDown() override {
        mcp_core::Clock::resetInstance();
        norbrel::SmtpClient::setExtraCasForTesting(std::nullopt);
        CleanKeyringTest::TearDown();
    }
    // Turning useConfiguredSshServer off makes the upload take host, port, user and key from these
    // options instead of the stored settings. The failure cases start from this working set and
    // spoil one value each.
    SftpOutputConfig::Options ownServer(const QString& remotePath) const {
        SftpOutputConfig::Options o;
        o.useConfiguredSshServer = false;
        o.host = sshd.host();
        o.port = sshd.port();
        o.username = sshd.user();
        o.privateKey = sshd.privateKey(SshdFixture::KeyType::ecdsa);
        o.remotePath = remotePath;
        return o;
    }
    // Each call builds a new runner, so two uploads share only what is on the server, in the log
    // and on the clock. An exception from the upload passes through await() to the caller, which
    // the failure cases depend on.
    void upload(std::vector<EmailAttachmentPayload> files, SftpOutputConfig::Options o, const QString& name) {
        TaskRunnerService runner;
        await(runner.uploadToSftp(std::move(files), SftpOutputConfig(std::move(o)), task(name)));
    }

    SshdFixture sshd;
    // Monday 2026-01-05 09:00 local time.
    std::shared_ptr<mcp_core::ManualClock> clock = std::make_shared<mcp_core::ManualClock>();
};

TEST_F(Runner_SftpUpload, WritesIntoTaskAndMinuteFoldersAndOverwritesWithinTheMinute) {
    // The base folder is trimmed; the name's umlaut is decomposed, as some systems store it.
    const QString base = sshd.dir() + "/outputs";
    // The name literal is split after \x9f because a hex escape takes in each hex digit that
    // follows, and the "e" of "Größe" is one. The bytes \xcc\x88 are the combining diaeresis that
    // belongs to the "o" before them.
    upload({{"report.md", "text/markdown", "# first"}, {"../escape.txt", "text/plain", "inside"}},
           ownServer("  " + base + " "),
           QString::fromUtf8("Bericht Gro\xcc\x88\xc3\x9f"
                             "e M\xc3\xa4rz"));
    // "Bericht Größe März" becomes bericht_grosse_marz: ö and ä lose their dots, ß turns into ss
    // and spaces into underscores. The clock's 2026-01-05 09:00 gives the minute folder
    // 202601050900.
    const QString folder = base + "/bericht_grosse_marz/202601050900";
    EXPECT_EQ(contentOf(folder + "/report.md"), "# first");
    EXPECT_EQ(contentOf(folder + "/escape.txt"), "inside");
    // One level above the minute folder is where "../escape.txt" would land if its ".." were
    // followed.
    EXPECT_FALSE(QFile::exists(base + "/bericht_grosse_marz/escape.txt"));
    EXPECT_EQ(journal(), QStringList{"sftp-uploaded: 2 file(s) to 127.0.0.1:" + folder});

    // 09:00:00 plus 45 s is still minute 09:00, so the second upload must reuse the folder
    // 202601050900. An advance of 60 s or more would open a new one.
    clock->advance(std::chrono::seconds(45));
    // Here the umlauts are composed and the base has no spaces around it. Both spellings must lead
    // to the same folder, or the overwrite below would not happen.
    upload({{"report.md", "text/markdown", "# second"}}, ownServer(base), "Bericht Größe März");
    EXPECT_EQ(contentOf(folder + "/report.md"), "# second");
    EXPECT_EQ(QDir(base + "/bericht_grosse_marz").entryList(QDir::Dirs | QDir::NoDotAndDotDot),
              QStringList{"202601050900"});
}

TEST_F(Runner_SftpUpload, TheConfiguredServerAndTheNotificationMail) {
    test_support::SmtpPeer peer;
    ASSERT_TRUE(peer.start()) << peer.error().toStdString();
    // The mail leaves through the peer's STARTTLS port, so the client has to accept the peer's own
    // CA. TearDown takes it out again.
    norbrel::SmtpClient::setExtraCasForTesting(peer.extraCas());
    auto& settings = norbrel::DataSourcesSettingsService::instance();
    await(settings.saveSsh(sshd.host(), sshd.port(), sshd.user(), "unused-password",
                           sshd.privateKey(SshdFixture::KeyType::rsa)));
    norbrel::EmailSaveArgs mail;
    // The peer's user and password are given as the IMAP ones only. No separate SMTP login is set,
    // just the SMTP host and port.
    mail.provider = norbrel::EmailProvider::imap;
    mail.enabled = true;
    mail.imapHost = "127.0.0.1";
    mail.imapUsername = peer.user();
    mail.imapPassword = peer.password();
    mail.smtpHost = "127.0.0.1";
    mail.smtpPort = peer.startTlsPort();
    await(settings.saveEmail(mail));

    SftpOutputConfig::Options o; // the configured SSH server; these fields are not read
    // The .invalid domain is reserved and does not resolve, so an upload that used this field
    // would fail instead of passing by chance.
    o.host = "ignored.invalid";
    // Unlike the host, the remote path does count: the expected folder below starts with it.
    o.remotePath = sshd.dir() + "/mail";
    o.notifyByEmail = true;
    o.notifyEmailAddress = "ops@peer.test";
    upload({{"a.csv", "text/csv", "1"}, {"b.png", "image/png", "2"}}, o, "Café Menü");

    const QString folder = sshd.dir() + "/mail/cafe_menu/202601050900";
    EXPECT_EQ(contentOf(folder + "/b.png"), "2");
    const auto messages = peer.messages();
    // Two files make one mail, not one each. This has to be a fatal check, because the lines below
    // index messages[0].
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["rcpt_tos"], Json::array({"ops@peer.test"}));
    EXPECT_EQ(messages[0]["subject"], "Café Menü: SFTP upload complete");
    // The body is quoted-printable: its soft line breaks go.
    const QByteArray raw = peer.rawMessage(0).replace("=\r\n", "").replace("=\n", "");
    EXPECT_TRUE(raw.contains(("2 file(s) uploaded to 127.0.0.1:" + folder).toUtf8())) << raw.toStdString();
    EXPECT_TRUE(raw.contains("Files: a.csv, b.png")) << raw.toStdString();
}

TEST_F(Runner_SftpUpload, FailuresStopBeforeTheJournal) {
    SftpOutputConfig::Options noHost = ownServer(sshd.dir());
    noHost.host = "";
    SftpOutputConfig::Options refused = ownServer(sshd.dir());
    refused.privateKey = sshd.unauthorizedKey();
    // The kernel allows no new directories under /proc, not even for root, so this path fails
    // whatever user the tests run as. The error that surfaces comes from opening the file.
    SftpOutputConfig::Options unwritable = ownServer("/proc/no-folders-here");
    struct Case {
        const char* label;
        SftpOutputConfig::Options options;
        std::string error;
    } cases[] = {
        {"no host", noHost, "SFTP host is not configured."},
        {"refused key", refused, "Authentication failed"},
        {"folder that cannot exist", unwritable, "Cannot open file for writing"},
    };
    // ADD_FAILURE records a failure without throwing, so the catch below cannot swallow it. The
    // expected text is searched for as a part of the message, which leaves room for details around
    // it.
    for (const auto& c : cases) {
        try {
            upload({{"x.txt", "text/plain", "x"}}, c.options, "T");
            ADD_FAILURE() << c.label << ": no failure";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.label << ": " << e.what();
        }
    }
    // One check covers the three cases, since they share the fixture and its task id: a single
    // entry from any of them would show here.
    EXPECT_TRUE(journal().isEmpty());
}

// Only certain accented letters have a plain counterpart. Others vanish, as ñ does in "España"
// (espaa) and Õ in "ÀÉÎÕÛ" (aeiu). Hyphens and underscores stay, dots, slashes and brackets go,
// and a name with nothing left falls back to "task", so the folder name is not empty.
TEST(Runner_SftpFolderName, TransliteratesAndDropsTheRest) {
    struct Case {
        QString name;
        QString folder;
    } cases[] = {
        {"Bericht Größe März", "bericht_grosse_marz"},
        {QString::fromUtf8("Gro\xcc\x88\xc3\x9f"
                           "e"),
         "grosse"}, // decomposed ö
        {"Café Menü", "cafe_menu"},
        {"España", "espaa"},
        {"!!! ???", "task"},
        {"", "task"},
        {"  a   b  ", "a_b"},
        {"Über-Plan_2 (final)", "uber-plan_2_final"},
        {"ÀÉÎÕÛ", "aeiu"},
        {"../../etc", "etc"},
    };
    for (const auto& c : cases) EXPECT_EQ(TaskRunnerService::_sftpFolderName(c.name), c.folder) << c.name.toStdString();
}

} // namespace
