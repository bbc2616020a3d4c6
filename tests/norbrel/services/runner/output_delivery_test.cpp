// The delivery of a run's files through every channel to real peers: the disk
// folder, an SMTP server (aiosmtpd on loopback), the Slack Web API and the
// WhatsApp Cloud API as loopback fakes, the desktop notification and the
// scheduler log; archives are read back with libzip.
#include "norbrel/services/runner/task_runner_service.h"

#include "norbrel/config/app_preferences_service.h"
#include "norbrel/services/delivery/email_delivery_service.h"
#include "norbrel/services/runner/scheduler_log_service.h"
#include "norbrel/utils/output_names.h"

#include "mcp_core/utils/paths.h"

#include "tests/norbrel/services/delivery/delivery_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/log_capture.h"
#include "tests/support/smtp_peer.h"
#include "tests/support/sshd_fixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTcpServer>

#include <zip.h>

#include <map>

using namespace delivery_test;
using mcp_core::Json;
using norbrel::ExecutorOutput;
using norbrel::SchedulerEventType;
using norbrel::TaskRunnerService;
using norbrel::TaskRunResult;
using norbrel_api::ChatMessage;
using norbrel_api::ChatRole;
using norbrel_api::MCPContent;
using norbrel_api::MCPToolResult;
using test_support::await;
using test_support::FakeResponse;
using test_support::LogCapture;
using test_support::RecordedRequest;
using test_support::ScopedEnv;

namespace {

// One fixed time for all messages and steps, so nothing built here depends on the clock.
const mcp_core::DateTime kWhen = *mcp_core::DateTime::fromFields(2026, 3, 3, 7, 5, 9);

// A tool message with empty text, whose files exist only inside the tool result. Delivery
// therefore has to look into the result to find them.
ChatMessage toolReturning(std::vector<MCPContent> items) {
    return ChatMessage("t", "", ChatRole::tool, kWhen, norbrel_api::MessageType::text, std::nullopt,
                       MCPToolResult(std::move(items)), std::nullopt, QString("make_file"));
}

// Builds a finished step directly, so delivery can be tested without running a model.
ExecutorOutput step(const QString& id, const QString& name, const QString& output, std::vector<ChatMessage> messages) {
    return ExecutorOutput{
        norbrel_api::Agent(id, name, "Do it"), std::move(messages), output, kWhen, "openai", "gpt-4o"};
}

// Three answered steps: an HTML block from an agent whose name holds path
// characters and a tool file whose name tries to leave the folder; a plain
// answer with a tool image; a bare paragraph.
std::vector<ExecutorOutput> threeSteps() {
    // The results fix how names are derived: "a/b:c" becomes "a_b_c" and "../../x" is cut down to
    // "x". In the second step the text block holds only a file name, which is given to the image
    // block after it. "collected" is not HTML and so gets no page, while the bare paragraph of the
    // third step does.
    return {
        step("a1", "a/b:c", "Here:\n```html\n<h1>Hi</h1>\n```",
             {toolReturning({MCPContent::textBlock(
                 R"({"fileName":"../../x","mimeType":"text/plain","encoding":"base64","content":"eA=="})")})}),
        step("a2", "Collector", "collected",
             {toolReturning({MCPContent::textBlock(R"({"fileName":"chart.png"})"),
                             MCPContent("image", std::nullopt, QByteArray("PNG").toBase64(), QString("image/png"))})}),
        step("a3", "Writer", "<p>Final</p>", {}),
    };
}

// One archive entry, with mode reduced to the Unix permission bits.
struct ZipItem {
    QString name;
    unsigned mode;
    QByteArray bytes;
};

// Unpacks an archive held in memory, with entries in archive order. An archive that cannot be
// opened fails the test and yields an empty list.
std::vector<ZipItem> readZip(const QByteArray& archive) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer. The bytes stay with the caller and must outlive
    // the handle, which holds here because it is closed before the function returns.
    zip_source_t* source = zip_source_buffer_create(archive.constData(), archive.size(), 0, &error);
    zip_t* z = zip_open_from_source(source, ZIP_RDONLY, &error);
    EXPECT_NE(z, nullptr);
    std::vector<ZipItem> items;
    if (!z) return items;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        zip_uint8_t os = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(z, i, 0, &os, &attributes);
        // The upper half of the external attributes is a Unix mode only if the entry says it was
        // made on Unix, so this is checked before the mode is used.
        EXPECT_EQ(os, ZIP_OPSYS_UNIX);
        zip_stat_t st;
        zip_stat_index(z, i, 0, &st);
        // st.size is the unpacked size, so a single read fills the buffer completely.
        QByteArray bytes(static_cast<qsizetype>(st.size), Qt::Uninitialized);
        zip_file_t* f = zip_fopen_index(z, i, 0);
        zip_fread(f, bytes.data(), st.size);
        zip_fclose(f);
        // Shifting by 16 brings the Unix mode down, and the mask drops the file type bits: 0100644
        // becomes 0644. The raw flag returns the name bytes as stored, without a conversion by
        // libzip, and they are then read as UTF-8.
        items.push_back({QString::fromUtf8(zip_get_name(z, i, ZIP_FL_ENC_RAW)), (attributes >> 16) & 07777, bytes});
    }
    zip_close(z);
    return items;
}

QStringList fileNames(const QStringList& paths) {
    QStringList names;
    for (const QString& p : paths) names << QFileInfo(p).fileName();
    return names;
}

// The mail peer is shared by the whole suite, while the Slack and WhatsApp fakes and the runner
// are new for each test. That is why only the mail needs a marker for where the current test
// begins.
class Runner_DeliveryChannels : public DeliveryTest {
protected:
    // This static method hides the one of the base class, so the base setup has to be called
    // explicitly.
    static void SetUpTestSuite() {
        DeliveryTest::SetUpTestSuite();
        peer = new test_support::SmtpPeer();
        ASSERT_TRUE(peer->start()) << peer->error().toStdString();
    }
    static void TearDownTestSuite() {
        delete peer;
        peer = nullptr;
    }
    void SetUp() override {
        DeliveryTest::SetUp();
        // Lets the client accept the certificate of the loopback mail server; without it the TLS
        // handshake would fail.
        norbrel::SmtpClient::setExtraCasForTesting(peer->extraCas());
        // The shared inbox keeps the mails of earlier tests. If three are already there, this
        // test's own start at index 3.
        firstMessage = static_cast<int>(peer->messages().size());
        await(settings().load());
        // The number in both routes must equal the one saved in configureAllChannels, or the
        // requests would find no route. Sending a document takes two calls: the upload to /media
        // returns an id, and /messages then sends it.
        graph.route("POST", "/v19.0/1055/messages", [](const RecordedRequest&) {
            return FakeResponse::json(Json{{"messages", Json::array({{{"id", "wamid.1"}}})}});
        });
        graph.route("POST", "/v19.0/1055/media", [](const RecordedRequest&) {
            return FakeResponse::json(Json{{"id", "m"}});
        });
    }

    // Stores the accounts that the message channels need. A test that leaves this out sees them
    // skip, even if its notification asks for them.
    void configureAllChannels() {
        norbrel::EmailSaveArgs args;
        args.provider = norbrel::EmailProvider::imap;
        args.enabled = true;
        args.imapHost = "127.0.0.1";
        args.imapUsername = peer->user();
        args.imapPassword = peer->password();
        args.imapUseSsl = true;
        args.smtpHost = "127.0.0.1";
        args.smtpPort = peer->startTlsPort();
        await(settings().saveEmail(args));
        await(settings().saveSlack(true, "", "xoxb-good", "#general"));
        await(settings().saveWhatsApp(true, "1055", "wa-token", "+49 151 234567"));
    }

    // Every channel; SFTP at a port where nothing listens.
    TaskNotificationOptions allChannels(const QString& folder) {
        // These options only say which channels are wanted; the accounts behind them come from the
        // saved settings. SFTP is set to fail so that a test can show the other channels still
        // run, and tests not concerned with that reset it.
        TaskNotificationOptions n;
        n.download = norbrel_api::DownloadNotification(norbrel_api::DownloadNotificationOptions{folder, std::nullopt});
        norbrel_api::SftpOutputConfigOptions sftp;
        sftp.useConfiguredSshServer = false;
        sftp.host = "127.0.0.1";
        sftp.port = closedPort();
        sftp.username = "nobody";
        n.sftpOutput = norbrel_api::SftpOutputConfig(sftp);
        n.email = norbrel_api::EmailNotification({"to@peer.test"});
        n.slack = norbrel_api::SlackNotification();
        n.whatsApp = norbrel_api::WhatsAppNotification();
        norbrel_api::PushNotificationOptions push;
        push.condition = "always";
        n.push = norbrel_api::PushNotification(push);
        return n;
    }

    // Listening without a port number lets the system choose a free one. Once the probe is
    // destroyed nothing listens there, so a connection is refused at once instead of timing out.
    static quint16 closedPort() {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        return probe.serverPort(); // closed again when the probe goes
    }

    // Returns only the mails that arrived since SetUp, in order of arrival.
    std::vector<Json> received() const {
        auto all = peer->messages();
        return {all.begin() + firstMessage, all.end()};
    }
    // Parts without a file name, such as the message text, are passed over.
    static QStringList attachmentNames(const Json& message) {
        QStringList names;
        for (const auto& part : message["parts"])
            if (part["filename"].is_string()) names << QString::fromStdString(part["filename"].get<std::string>());
        return names;
    }
    // The prefix "/upload/" is 8 characters long, so cutting 8 leaves the bare file name:
    // "/upload/x" gives "x".
    QStringList slackUploads() const {
        QStringList names;
        for (const auto& r : slack.server.requests())
            if (r.path.startsWith("/upload/")) names << QString::fromUtf8(r.path.mid(8));
        return names;
    }
    // Counts uploads to /media, one for each document. The requests to /messages that follow them
    // are not counted.
    int whatsAppDocuments() const {
        int n = 0;
        for (const auto& r : graph.requests()) n += r.path.endsWith("/media");
        return n;
    }
    // Keeps the entries in the order the log returns them, which the comparisons rely on. An entry
    // without a detail shows up as an empty string.
    std::vector<std::pair<SchedulerEventType, QString>> journal(const QString& taskId = "task-1") {
        std::vector<std::pair<SchedulerEventType, QString>> out;
        for (const auto& e : await(norbrel::SchedulerLogService::instance().readForTask(taskId)))
            out.emplace_back(e.event, e.detail.value_or(""));
        return out;
    }
    // The one run folder below `base`.
    QString runFolder(const QString& base, const QString& prefix) {
        const auto entries = QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        EXPECT_EQ(entries.size(), 1) << entries.join(",").toStdString();
        // A missing folder is already reported above; returning here avoids calling front() on an
        // empty list.
        if (entries.isEmpty()) return {};
        EXPECT_TRUE(norbrel::isRunFolderName(entries.front(), prefix)) << entries.front().toStdString();
        return base + "/" + entries.front();
    }

    static test_support::SmtpPeer* peer;
    int firstMessage = 0;
    FakeSlack slack;
    test_support::LoopbackHttpServer graph;
    // Members are built in the order they are declared. Both servers must stand above these two
    // lines, because their addresses are read here, and the runner comes last so that it is
    // created with the addresses already in place.
    ScopedEnv slackRoot{"NORBREL_SLACK_API_URL", slack.server.baseUrl()};
    ScopedEnv graphRoot{"NORBREL_GRAPH_API_URL", graph.baseUrl()};
    TaskRunnerService runner;
};
test_support::SmtpPeer* Runner_DeliveryChannels::peer = nullptr;

} // namespace

// Runs one delivery through all channels and compares what each received. The folder and the
// message channels get different sets, and the SFTP target is expected to fail along the way.
TEST_F(Runner_DeliveryChannels, CombinedOutputGoesThroughEveryChannelInItsOwnSet) {
    configureAllChannels();
    const QString out = home.file("out");
    auto settingsWithLog = allChannels(out);
    // Adds execution_log.md to both sets; the zipped run further down leaves this off and has no
    // such file.
    settingsWithLog.addExecutionLog = true;
    const auto task = makeTask("Daily Report!");
    LogCapture logs;

    const QStringList written = await(runner._deliverCombinedOutput(
        threeSteps(), TaskNotification(settingsWithLog), TaskRunResult{true, "<p>Final</p>", std::nullopt}, task));

    // The folder set: both logs, the HTML pages, the tool files, inside one run folder.
    const QString folder = runFolder(out, "daily_report");
    // The order is fixed: logs first, then the HTML pages in step order, then the tool files in
    // step order.
    const QStringList expected = {"execution_log.md",   "output.md", "a_b_c_output.html",
                                  "Writer_output.html", "x",         "chart.png"};
    EXPECT_EQ(fileNames(written), expected);
    for (const QString& path : written) EXPECT_EQ(QFileInfo(path).absolutePath(), folder) << path.toStdString();
    // The hidden marker .norbrel-run lies in the folder but is not among the returned paths, so
    // the listing has to ask for hidden files to see it.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              QStringList({".norbrel-run", "Writer_output.html", "a_b_c_output.html", "chart.png", "execution_log.md",
                           "output.md", "x"}));
    QFile html(folder + "/a_b_c_output.html");
    ASSERT_TRUE(html.open(QIODevice::ReadOnly));
    // Only the content of the fenced block is written; the "Here:" in front of it and the fence
    // itself are dropped.
    EXPECT_EQ(html.readAll(), "<h1>Hi</h1>");
    // From the run folder inside "out", the name "../../x" would lead two levels up to exactly
    // this path.
    EXPECT_FALSE(QFileInfo::exists(home.file("x")));

    // The message set leaves the output log out.
    const QStringList messageSet = {"execution_log.md", "a_b_c_output.html", "Writer_output.html", "x", "chart.png"};
    const auto mails = received();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(attachmentNames(mails[0]), messageSet);
    EXPECT_EQ(slackUploads(), messageSet);
    // One upload for each of the five files in the message set.
    EXPECT_EQ(whatsAppDocuments(), 5);

    // The failed SFTP upload stopped nothing; the journal names each channel.
    EXPECT_TRUE(logs.contains("[TaskRunner] SFTP upload failed: "));
    // There is no SFTP entry, because a failed upload goes to the application log and not to the
    // journal.
    const std::vector<std::pair<SchedulerEventType, QString>> entries = {
        {SchedulerEventType::completed, "push-sent"},
        {SchedulerEventType::completed, "whatsapp-sent"},
        {SchedulerEventType::completed, "slack-sent"},
        {SchedulerEventType::completed, "email-sent"},
    };
    EXPECT_EQ(journal(), entries);
    // On this platform the notification service shows nothing and logs the text instead, which
    // makes the log the place to check the title and the start of the body.
    EXPECT_TRUE(
        logs.contains("[NotificationService] skipped (unsupported platform)  \u2014 Task [Daily Report!] "
                      "completed: # Combined Task Output: Daily Report!"));
}

// Delivers to a real SSH server first, then repeats the same delivery with the server stopped.
TEST_F(Runner_DeliveryChannels, TheFolderSetGoesToTheSftpServerAndAStoppedOneStopsNothing) {
    test_support::SshdFixture sshd;
    ASSERT_TRUE(sshd.start()) << sshd.error().toStdString();
    configureAllChannels();
    TaskNotificationOptions n;
    norbrel_api::SftpOutputConfigOptions sftp;
    sftp.useConfiguredSshServer = false;
    sftp.host = sshd.host();
    sftp.port = sshd.port();
    sftp.username = sshd.user();
    sftp.privateKey = sshd.privateKey(test_support::SshdFixture::KeyType::ecdsa);
    // The upload goes below this path into a folder for the task and, inside it, one for the run:
    // up/daily_report/ followed by the stamp.
    sftp.remotePath = sshd.dir() + "/up";
    n.sftpOutput = norbrel_api::SftpOutputConfig(sftp);
    n.email = norbrel_api::EmailNotification({"to@peer.test"});
    const auto task = makeTask("Daily Report");
    const TaskRunResult success{true, "done", std::nullopt};

    await(runner._deliverCombinedOutput(threeSteps(), TaskNotification(n), success, task));
    const QString taskFolder = sshd.dir() + "/up/daily_report";
    // The server works on a local directory, so the remote tree can be inspected directly on disk.
    const QStringList stamps = QDir(taskFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(stamps.size(), 1);
    const QString uploaded = taskFolder + "/" + stamps.front();
    // This is the folder set, so output.md is included. The execution log is missing because these
    // options do not ask for it.
    EXPECT_EQ(QDir(uploaded).entryList(QDir::Files, QDir::Name),
              QStringList({"Writer_output.html", "a_b_c_output.html", "chart.png", "output.md", "x"}));
    QFile tool(uploaded + "/x");
    ASSERT_TRUE(tool.open(QIODevice::ReadOnly));
    EXPECT_EQ(tool.readAll(), "x");
    auto entries = journal();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], std::make_pair(SchedulerEventType::completed, QString("email-sent")));
    // The entry names the number of files and the full remote folder, so it has to agree with the
    // listing above.
    EXPECT_EQ(entries[1],
              std::make_pair(SchedulerEventType::completed, "sftp-uploaded: 5 file(s) to 127.0.0.1:" + sshd.dir() +
                                                                "/up/daily_report/" + stamps.front()));

    // With the server stopped the upload fails, is logged, and the e-mail still goes out.
    sshd.stop();
    LogCapture logs;
    await(runner._deliverCombinedOutput(threeSteps(), TaskNotification(n), success, task));
    EXPECT_TRUE(logs.contains("[TaskRunner] SFTP upload failed: "));
    // One mail from each of the two deliveries.
    EXPECT_EQ(received().size(), 2u);
    entries = journal();
    // Two entries from the first delivery and one for the second mail; the failed upload adds
    // none.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], std::make_pair(SchedulerEventType::completed, QString("email-sent")));
}

// With zipping on, the folder, the mail and Slack each receive a single archive in place of
// separate files.
TEST_F(Runner_DeliveryChannels, ZippedSetsAreOneArchiveEach) {
    configureAllChannels();
    const QString out = home.file("out");
    auto zipped = allChannels(out);
    zipped.zipOutputFiles = true;
    zipped.sftpOutput.reset();
    const QStringList written = await(runner._deliverCombinedOutput(
        threeSteps(), TaskNotification(zipped), TaskRunResult{true, "done", std::nullopt}, makeTask("Zip")));

    ASSERT_EQ(written.size(), 1);
    EXPECT_TRUE(QFileInfo(written[0]).fileName().startsWith("task_output_"));
    QFile archive(written[0]);
    ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
    // The buffer returned by readAll lives until the end of this statement, which covers the whole
    // time readZip uses it.
    const auto items = readZip(archive.readAll());
    QStringList names;
    for (const auto& item : items) {
        names << item.name;
        // Without a stored mode, unpacking on Unix could leave files that their owner cannot read.
        EXPECT_EQ(item.mode, 0644u) << item.name.toStdString();
    }
    // The archive of the folder set keeps output.md and the order of the unzipped set.
    EXPECT_EQ(names, QStringList({"output.md", "a_b_c_output.html", "Writer_output.html", "x", "chart.png"}));
    // Index 3 is the entry "x" in the list of names just compared.
    EXPECT_EQ(items[3].bytes, "x");

    const auto mails = received();
    ASSERT_EQ(mails.size(), 1u);
    const QStringList attached = attachmentNames(mails[0]);
    ASSERT_EQ(attached.size(), 1);
    EXPECT_TRUE(attached[0].startsWith("task_output_") && attached[0].endsWith(".zip"));
    EXPECT_EQ(slackUploads().size(), 1);
}

TEST_F(Runner_DeliveryChannels, AFailedRunSaysSoInEveryChannel) {
    // Nothing configured in the data sources: the message channels skip.
    auto n = allChannels(home.file("out"));
    n.sftpOutput.reset();
    norbrel_api::PushNotificationOptions push;
    // The capitals and the trailing blank are deliberate: the condition must still be understood
    // as success only, which a failed run does not meet.
    push.condition = "On_Success ";
    n.push = norbrel_api::PushNotification(push);
    await(runner._deliverCombinedOutput(threeSteps(), TaskNotification(n),
                                        TaskRunResult{false, "partial", QString("Empty response from LLM")},
                                        makeTask("Broken")));
    // One entry for each of push, WhatsApp, Slack and e-mail. The folder channel is switched on as
    // well but adds no entry of its own.
    const auto entries = journal();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0], std::make_pair(SchedulerEventType::skipped, QString("push-skipped: condition not met")));
    EXPECT_EQ(entries[1], std::make_pair(SchedulerEventType::skipped, QString("whatsapp-skipped")));
    EXPECT_EQ(entries[2], std::make_pair(SchedulerEventType::skipped, QString("slack-skipped")));
    EXPECT_EQ(entries[3].first, SchedulerEventType::skipped);
    // Only the start is compared, so the wording of the reason may change without breaking the
    // test.
    EXPECT_TRUE(entries[3].second.startsWith("email-")) << entries[3].second.toStdString();
}

// The target is chosen in steps: the path given, then the default from the preferences, then the
// application's output folder.
TEST_F(Runner_DeliveryChannels, DiskFolderFallsBackToTheDefaultThenTheOutputFolder) {
    const std::vector<EmailAttachmentPayload> files = {file("a.md", "text/markdown", "a"),
                                                       file("a.md", "text/markdown", "second a")};
    // No path and no default: the application's output folder.
    const QString documents = QDir(mcp_core::paths::documentsDir()).filePath("task_outputs");
    // A path made only of blanks counts as no path.
    auto written = await(runner._saveToDiskOutputFolder(files, "  ", makeTask("?!")));
    ASSERT_EQ(written.size(), 2);
    const QString first = QFileInfo(written[0]).absolutePath();
    EXPECT_EQ(QFileInfo(first).absolutePath(), documents);
    // A name without letters or digits gives a folder that starts with the stamp.
    EXPECT_TRUE(QFileInfo(first).fileName().startsWith("_")) << first.toStdString();
    // Two files of the same name do not overwrite each other.
    EXPECT_EQ(fileNames(written), QStringList({"a.md", "a_2.md"}));

    // The default output path comes before it; a second run in the same second gets a folder of its own.
    await(norbrel::AppPreferencesService::instance().setDefaultOutputPath(home.file("mine")));
    const auto one = await(runner._saveToDiskOutputFolder(files, "", makeTask("Same")));
    const auto two = await(runner._saveToDiskOutputFolder(files, "", makeTask("Same")));
    ASSERT_FALSE(one.isEmpty());
    ASSERT_FALSE(two.isEmpty());
    EXPECT_EQ(QFileInfo(QFileInfo(one[0]).absolutePath()).absolutePath(), home.file("mine"));
    // Both runs share the task name and usually the second, so the name and stamp alone would put
    // them in the same folder and mix their files.
    EXPECT_NE(QFileInfo(one[0]).absolutePath(), QFileInfo(two[0]).absolutePath());
    // The folder name that was made distinct must still be recognised as a run folder with the
    // prefix "same".
    EXPECT_TRUE(norbrel::isRunFolderName(QFileInfo(QFileInfo(two[0]).absolutePath()).fileName(), "same"));

    // With no files to write, the method returns before creating even the target folder.
    EXPECT_TRUE(await(runner._saveToDiskOutputFolder({}, home.file("none"), makeTask("Empty"))).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(home.file("none")));
}

// Here the notification belongs to the agent, not to the task. The folder receives loose files
// although zipping is on, while mail, Slack and WhatsApp each get one archive.
TEST_F(Runner_DeliveryChannels, OneAgentStepZipsOnlyForTheMessageChannels) {
    configureAllChannels();
    TaskNotificationOptions n = allChannels(home.file("out"));
    n.sftpOutput.reset();
    n.zipOutputFiles = true;
    norbrel_api::AgentOptions options;
    options.notification = TaskNotification(n);
    // File names take the first 8 characters of the id as a prefix, so "agent-0123456789" gives
    // "agent-01". The file made by the tool keeps its own name without a prefix.
    const norbrel_api::Agent agent("agent-0123456789", "Weather", "Report the weather", options);
    const std::vector<ChatMessage> messages = {toolReturning({MCPContent::textBlock(
        R"({"fileName":"data.csv","mimeType":"text/csv","encoding":"base64","content":"YSxi"})")})};
    // The sentence after the block mentions a file name, and that name is used for the HTML page:
    // the result is agent-01_weather_report.html.
    const QString answer = "```html\n<p>Sunny</p>\n```\nThe report was saved as weather_report.html.";
    LogCapture logs;

    const auto written = await(runner.deliverExecutorOutput(
        messages, agent, nullptr, TaskRunResult{true, answer, std::nullopt}, kWhen, makeTask("Weather")));
    EXPECT_EQ(fileNames(written),
              QStringList({"agent-01_execution_log.md", "agent-01_weather_report.html", "data.csv"}));
    const auto mails = received();
    ASSERT_EQ(mails.size(), 1u);
    const QStringList attached = attachmentNames(mails[0]);
    ASSERT_EQ(attached.size(), 1);
    EXPECT_TRUE(attached[0].startsWith("output_") && attached[0].endsWith(".zip")) << attached[0].toStdString();
    EXPECT_EQ(slackUploads().size(), 1);
    EXPECT_EQ(whatsAppDocuments(), 1);
    EXPECT_TRUE(
        logs.contains("[NotificationService] skipped (unsupported platform)  \u2014 Agent [Weather] completed: "));
    // The desktop notification shows up only in the log; unlike the combined delivery, a single
    // step writes no push entry to the journal.
    const std::vector<std::pair<SchedulerEventType, QString>> entries = {
        {SchedulerEventType::completed, "whatsapp-sent"},
        {SchedulerEventType::completed, "slack-sent"},
        {SchedulerEventType::completed, "email-sent"},
    };
    EXPECT_EQ(journal(), entries);
}

TEST_F(Runner_DeliveryChannels, OneAgentStepNamesItsFilesAndItsSkips) {
    // The label also names the output folder of the case, so no case finds files left by another.
    struct Case {
        std::string label;
        QString agentId;
        TaskRunResult result;
        QStringList files;
    };
    // The ids "global" and "default" give no prefix, and "abc" is shorter than 8 characters and is
    // used whole. A failed step writes its error message as the output, and with neither text nor
    // message only the execution log remains.
    const std::vector<Case> cases = {
        {"global agent, JSON output", "global", {true, R"({"a":1})", std::nullopt}, {"execution_log.md", "output.md"}},
        {"default agent", "default", {true, "text", std::nullopt}, {"execution_log.md", "output.md"}},
        {"short id", "abc", {true, "text", std::nullopt}, {"abc_execution_log.md", "abc_output.md"}},
        {"failed with a message", "abc", {false, "", QString("boom")}, {"abc_execution_log.md", "abc_output.md"}},
        {"failed without anything", "abc", {false, "", std::nullopt}, {"abc_execution_log.md"}},
    };
    for (const auto& c : cases) {
        TaskNotificationOptions n;
        n.download = norbrel_api::DownloadNotification(
            norbrel_api::DownloadNotificationOptions{home.file(QString::fromStdString(c.label)), std::nullopt});
        n.slack = norbrel_api::SlackNotification();
        norbrel_api::AgentOptions options;
        options.notification = TaskNotification(n);
        const norbrel_api::Agent agent(c.agentId, "A", "p", options);
        const auto written = await(runner.deliverExecutorOutput({}, agent, nullptr, c.result, kWhen, makeTask("T")));
        EXPECT_EQ(fileNames(written), c.files) << c.label;
        if (c.label == "global agent, JSON output") {
            // The output file comes after the log, so it is the last path returned.
            QFile f(written.last());
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            // An answer that is valid JSON is written indented by two spaces, not in the compact
            // form it arrived in.
            EXPECT_EQ(f.readAll(), "{\n  \"a\": 1\n}");
        }
        if (c.label == "failed with a message") {
            QFile f(written.last());
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), "boom");
        }
    }
    // Slack is not configured in the data sources: a skip with its reason, once per case.
    const auto entries = journal();
    // Each of the cases asks for Slack once, so the number of skips equals the number of cases.
    // The folder deliveries add no entries.
    ASSERT_EQ(entries.size(), cases.size());
    EXPECT_EQ(entries[0], std::make_pair(SchedulerEventType::skipped,
                                         QString("slack-skipped: Slack not configured in Data Sources")));
}
