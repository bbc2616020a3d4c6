// The SSH server against a real sshd on loopback (the remote side is this
// machine, so remote paths are checked locally): listings, reads, downloads,
// uploads with permissions, folders, commands and their time-out, refused
// logins, and the script library run on the host and locally.

#include "norbrel/mcp/servers/ssh_mcp_server.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel/services/storage/script_library_service.h"
#include "tests/norbrel/support/settings_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/log_capture.h"
#include "tests/support/sshd_fixture.h"
#include "tests/support/ui_stall_meter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using mcp_core::Json;
using norbrel::SshMcpServer;
using test_support::await;
using test_support::SshdFixture;

// The run folders in /tmp that still hold a script carrying `tag`. Other
// tests run at the same time, so only this test's own scripts are counted.
QStringList leftovers(const QString& tag) {
    // A folder is listed once for each file in it that carries the tag, so a folder with two such
    // files appears twice. Callers therefore compare the result with an empty list and do not
    // count it.
    QStringList found;
    const QDir tmp("/tmp");
    // QDir::Hidden is needed because two of the patterns start with a dot; without it those
    // folders would be skipped and a left-over run would go unnoticed.
    for (const QString& folder :
         tmp.entryList({".norbrel_script_*", ".norbrel_test_*", "norbrel_script_*", "norbrel_test_*"},
                       QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QDir run(tmp.filePath(folder));
        for (const QString& name : run.entryList(QDir::Files | QDir::Hidden)) {
            QFile file(run.filePath(name));
            // A file that cannot be opened is passed over. That happens when a test running
            // alongside removes its folder between the listing and this read.
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(tag.toUtf8())) found << folder;
        }
    }
    return found;
}

// A comment naming the test's run, to tell its script files from others'.
QString tagged(const QString& content, const QString& tag) { return "# " + tag + "\n" + content; }

// The function has to return void because ASSERT_TRUE leaves it with a plain return. A failed open
// marks the test as failed, but the calling test carries on after the call.
void writeFile(const QString& path, const QByteArray& bytes, QFile::Permissions permissions = {}) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
    file.close();
    // Empty flags count as false, so a file written without the argument keeps the mode the
    // process umask gives it. The mode is set after closing, so it can also be one the owner
    // cannot write to.
    if (permissions) file.setPermissions(permissions);
}

// Gives each test its own sshd on loopback, a server set up with the ed25519 key, and an empty
// folder `remote` for the files. The helper `home` comes from the base class. Tests that need
// other credentials build a second SshMcpServer and leave this one alone.
class Hub_SshServer : public norbrel_test::CleanKeyringTest {
protected:
    // The steps depend on each other: the base class prepares the settings and the home folder,
    // then sshd starts, and then params() asks it for host, port and key. initialize() just takes
    // the settings; the login comes with the first tool call, as the refused-login test shows.
    void SetUp() override {
        CleanKeyringTest::SetUp();
        ASSERT_TRUE(sshd.start()) << sshd.error().toStdString();
        server = std::make_shared<SshMcpServer>();
        await(server->initialize(params(sshd.privateKey(SshdFixture::KeyType::ed25519))));
        remote = sshd.dir() + "/remote";
        QDir().mkpath(remote);
    }
    // The server lets go of its connection while sshd still runs and before the base class takes
    // its environment down.
    void TearDown() override {
        await(server->dispose());
        CleanKeyringTest::TearDown();
    }
    // Both credentials are present in the result even when empty. An empty password with a key
    // means a key login, and an empty key with a password means a password login.
    Json params(const QString& key, const QString& password = {}) const {
        return Json{{"host", sshd.host().toStdString()},
                    {"port", sshd.port()},
                    {"username", sshd.user().toStdString()},
                    {"password", password.toStdString()},
                    {"privateKey", key.toStdString()}};
    }
    // Waits for the tool's answer and hands it back. An exception from the tool passes through
    // await to the test, which the EXPECT_THROW in the read test relies on.
    Json call(const QString& tool, const Json& arguments = Json::object()) {
        return await(server->executeTool(tool, arguments));
    }
    // A missing key gives an empty string, so a startsWith() check on an answer without "error"
    // fails with the dumped answer instead of ending in an exception.
    static QString text(const Json& v, const char* key) { return QString::fromStdString(v.value(key, "")); }

    // Declared before `server`, so it is destroyed after it.
    SshdFixture sshd;
    std::shared_ptr<SshMcpServer> server;
    QString remote;
};

TEST_F(Hub_SshServer, ListsFoldersFirstThenNamesByCodeUnit) {
    QDir().mkpath(remote + "/zeta");
    QDir().mkpath(remote + "/Alpha");
    // The flags add up to mode 0640, which the listing must show as "rw-r-----". Five bytes of
    // content give the size checked below.
    writeFile(remote + "/a", "12345", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    writeFile(remote + "/B", "");
    QFile::link(remote + "/a", remote + "/link");

    const Json listing = call("list_directory", {{"path", remote.toStdString()}});
    ASSERT_FALSE(listing.contains("error")) << listing.dump();
    EXPECT_EQ(listing["path"], remote.toStdString());
    EXPECT_EQ(listing["count"], 5);
    std::vector<std::string> names;
    for (const Json& e : listing["entries"]) names.push_back(e["name"]);
    // Folders come first, each group ordered by code unit. Capitals sort before small letters, so
    // "B" (0x42) stands before "a" (0x61), and "Alpha" before "zeta". The link to a file sorts
    // among the files.
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "zeta", "B", "a", "link"}));
    // Index 3 is "a" in the order checked above; a change of sorting would make the checks that
    // follow look at another entry.
    const Json& a = listing["entries"][3];
    EXPECT_EQ(a["isFile"], true);
    EXPECT_EQ(a["isDirectory"], false);
    EXPECT_EQ(a["size"], 5);
    EXPECT_EQ(a["permissions"], "rw-r-----");
    // The time carries three digits of milliseconds and no zone suffix. Its value is not compared,
    // as it depends on when the test runs.
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}$)")
                    .match(QString::fromStdString(a["modified"]))
                    .hasMatch())
        << a.dump();
    EXPECT_EQ(listing["entries"][0]["isDirectory"], true);
    // The link is reported as a link although it points at a regular file.
    EXPECT_EQ(listing["entries"][4]["isSymlink"], true);

    // A folder that does not exist gives an answer with an "error" that starts with the tool's
    // name; nothing is thrown.
    const Json missing = call("list_directory", {{"path", (remote + "/nope").toStdString()}});
    EXPECT_TRUE(text(missing, "error").startsWith("list_directory failed: ")) << missing.dump();
}

TEST_F(Hub_SshServer, ReadsUpToTheLimitAndSaysWhetherItStopped) {
    const QString path = remote + "/ten.txt";
    writeFile(path, "0123456789");
    // Zero, a negative number and an absent limit all mean no limit. For the ten-byte file a limit
    // of 10 returns everything and still says truncated, because the read stopped at the limit; 11
    // is the smallest limit that reports the whole file as complete.
    struct Case {
        Json maxBytes;
        std::string content;
        bool truncated;
    } cases[] = {
        {0, "0123456789", false}, {-3, "0123456789", false}, {10, "0123456789", true},
        {4, "0123", true},        {11, "0123456789", false}, {nullptr, "0123456789", false},
    };
    for (const auto& c : cases) {
        Json args{{"path", path.toStdString()}};
        // A null in the table stands for leaving the argument out, not for sending null.
        if (!c.maxBytes.is_null()) args["maxBytes"] = c.maxBytes;
        const Json r = call("read_file", args);
        EXPECT_EQ(r.value("content", ""), c.content) << r.dump();
        EXPECT_EQ(r.value("bytes", -1), static_cast<int>(c.content.size()));
        // The fallback is the opposite of the expected value, so an answer without the field fails
        // here. The -1 for "bytes" above serves the same end.
        EXPECT_EQ(r.value("truncated", !c.truncated), c.truncated) << c.maxBytes.dump();
    }
    // The literal is split because a hex escape takes in every hex digit that follows: "\xffb"
    // would be read as one escape. The file holds three bytes, the middle one invalid in UTF-8.
    writeFile(remote + "/bad.txt",
              "a\xff"
              "b");
    // The invalid byte comes back as U+FFFD, which is ef bf bd in UTF-8, so three bytes on disk
    // become five in the answer. The rest of the text is kept.
    EXPECT_EQ(call("read_file", {{"path", (remote + "/bad.txt").toStdString()}})["content"],
              "a\xef\xbf\xbd"
              "b");
    // A path of the wrong kind is the caller's fault, not a tool failure.
    EXPECT_THROW(call("read_file", {{"path", 3}}), std::exception);
}

TEST_F(Hub_SshServer, DownloadsBytesWithTheTypeOfTheExtension) {
    // The bytes include zeros and 0xff, so content handled as text or as a C string would not
    // survive the trip.
    const QByteArray bytes = QByteArray::fromHex("1f8b0800ff00");
    writeFile(remote + "/report.TAR.GZ", bytes);
    const Json r = call("download_file", {{"path", (remote + "/report.TAR.GZ").toStdString()}});
    EXPECT_EQ(r["fileName"], "report.TAR.GZ");
    // The type follows the last extension, whatever its case: ".GZ" decides and ".TAR" is ignored.
    // The file name above keeps its capitals.
    EXPECT_EQ(r["mimeType"], "application/gzip");
    EXPECT_EQ(r["encoding"], "base64");
    EXPECT_EQ(r["content"], bytes.toBase64().toStdString());
    EXPECT_EQ(r["bytes"], bytes.size());

    // A name without a dot and a name that ends in one both have no extension and fall back to
    // application/octet-stream. The look-up is static and needs no connection.
    struct Case {
        const char* name;
        const char* type;
    } cases[] = {{"syslog", "application/octet-stream"},
                 {"a.YML", "text/yaml"},
                 {"x.tar", "application/x-tar"},
                 {"notes.", "application/octet-stream"},
                 {"d.docx",
                  "application/vnd.openxmlformats-officedocument."
                  "wordprocessingml.document"}};
    for (const auto& c : cases) EXPECT_EQ(SshMcpServer::_mimeTypeFromExtension(c.name), c.type) << c.name;
}

TEST_F(Hub_SshServer, UploadsContentOrAllowedSourceAndSetsPermissions) {
    // The quote and the blank test the path in both places where it is used: writing the file and
    // the chmod command on the host, where an unescaped quote would break the command line.
    const QString folder = remote + "/it's here";
    QDir().mkpath(folder);
    const QString target = folder + "/out.txt";

    Json r = call("upload_file", {{"path", target.toStdString()}, {"content", "hello"}, {"permissions", "640"}});
    ASSERT_EQ(r, (Json{{"success", true}, {"path", target.toStdString()}, {"bytes", 5}}));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    // The mask drops the file-type bits that st_mode also carries. The string "640" is read as
    // octal, giving rw-r-----.
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // The four cases share one target, so each upload must also replace what the one before it
    // wrote. After "hello", the two bytes "hi" have to be the whole file, with no old tail. The
    // encoding is compared with its case: "BASE64" is not recognised, and "aGk=" is stored as it
    // stands.
    struct Case {
        const char* label;
        Json args;
        QByteArray written;
    } cases[] = {
        {"base64 decoded", {{"content", "aGk="}, {"encoding", "base64"}}, "hi"},
        {"other spellings are text", {{"content", "aGk="}, {"encoding", "BASE64"}}, "aGk="},
        {"empty content is a file", {{"content", ""}}, ""},
        {"empty source takes content", {{"source", ""}, {"content", "c"}}, "c"},
    };
    for (const auto& c : cases) {
        Json args = c.args;
        args["path"] = target.toStdString();
        EXPECT_EQ(call("upload_file", args).value("success", false), true) << c.label;
        QFile written(target);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_EQ(written.readAll(), c.written) << c.label;
    }

    // A local source: a document of the user's, never a hidden file.
    writeFile(home.file("Documents/report.csv"), "a,b\n");
    // This file does exist, which gives the refusals below an existing hidden file to set beside
    // the missing id_missing.
    writeFile(home.file(".ssh/id_rsa"), "secret");
    r = call("upload_file", {{"path", target.toStdString()},
                             {"source", home.file("Documents/report.csv").toStdString()},
                             {"content", "ignored"}});
    // The source wins over the content when both are given: "a,b\n" has 4 bytes, while "ignored"
    // would have 7.
    EXPECT_EQ(r.value("bytes", -1), 4) << r.dump();
    // Outside the allowed folders and missing read alike: the answer does not tell whether a path exists.
    for (const QString& refused : {home.file(".ssh/id_rsa"), home.file(".ssh/id_missing"), QString("/etc/hostname"),
                                   QString("/no/such/file"), home.file("Documents/missing.csv")})
        EXPECT_EQ(call("upload_file", {{"path", target.toStdString()}, {"source", refused.toStdString()}}),
                  (Json{{"error", "upload_file: source file not found: " + refused.toStdString()}}));
    // Leaving both out is an error, unlike the empty content above, which creates an empty file.
    EXPECT_EQ(call("upload_file", {{"path", target.toStdString()}}),
              (Json{{"error", "upload_file: provide either source (local path) or content"}}));
    EXPECT_EQ(call("upload_file", {{"content", "x"}}), (Json{{"error", "upload_file: path is required"}}));

    // A chmod that fails is a failure, and the file stays.
    r = call("upload_file", {{"path", target.toStdString()}, {"content", "kept"}, {"permissions", "9x9"}});
    // The text "9x9" gets as far as chmod on the host, and its exit status 1 becomes part of the
    // error. The upload itself was already finished by then.
    EXPECT_TRUE(text(r, "error").startsWith("upload_file failed: chmod exited 1: ")) << r.dump();
    EXPECT_TRUE(QFile::exists(target));
}

TEST_F(Hub_SshServer, ATwoHundredMegabyteSourceIsStreamedWithoutStallingTheCallersLoop) {
    const QString source = home.file("Documents/big.bin");
    QDir().mkpath(QFileInfo(source).absolutePath());
    // The hash is built up block by block while writing, so the 200 MiB are never held in memory
    // as a whole.
    QCryptographicHash sent(QCryptographicHash::Sha256);
    {
        // The inner scope closes the file, and with that flushes its buffer, before the upload
        // reads it.
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        for (int i = 0; i < 200; ++i) {
            // Block i starts at i * 131 mod 256: block 0 at 0x00, block 1 at 0x83. As 131 is odd,
            // the 200 blocks all start with a different value, so blocks that arrive swapped,
            // repeated or missing change the hash.
            for (qsizetype j = 0; j < block.size(); ++j) block[j] = static_cast<char>((i * 131 + j * 7) & 0xff);
            file.write(block);
            sent.addData(block);
        }
    }
    const QString target = remote + "/big.bin";

    // Only the upload is measured. Writing the source and hashing the result block this thread for
    // much longer and stay outside the start and stop.
    test_support::UiStallMeter meter;
    meter.start();
    const Json r = call("upload_file", {{"path", target.toStdString()}, {"source", source.toStdString()}});
    meter.stop();
    // A transfer that read or sent the file in one go on the caller's thread would hold its loop
    // far longer than 100 ms.
    EXPECT_LT(meter.longestStall(), std::chrono::milliseconds(100));
    ASSERT_EQ(r, (Json{{"success", true}, {"path", target.toStdString()}, {"bytes", 200 * 1024 * 1024}}));
    QFile written(target);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    QCryptographicHash received(QCryptographicHash::Sha256);
    // addData() on a device reads to the end and returns false if reading fails, so a partial read
    // is not mistaken for wrong content.
    ASSERT_TRUE(received.addData(&written));
    EXPECT_EQ(received.result(), sent.result());
}

TEST_F(Hub_SshServer, FoldersWithQuotesAreMadeAndRemoved) {
    // Three levels are missing at once, so the call has to create the parents too. The quote and
    // the blank sit in different parts of the path.
    const QString nested = remote + "/it's/a b/c";
    EXPECT_EQ(call("make_directory", {{"path", nested.toStdString()}}),
              (Json{{"success", true}, {"path", nested.toStdString()}}));
    EXPECT_TRUE(QFileInfo(nested).isDir());
    // The outer folder still holds "a b", so it is refused; removal is not recursive.
    const Json notEmpty = call("remove_directory", {{"path", (remote + "/it's").toStdString()}});
    EXPECT_TRUE(text(notEmpty, "error").contains("not empty")) << notEmpty.dump();
    // The innermost folder is empty and can go.
    EXPECT_EQ(call("remove_directory", {{"path", nested.toStdString()}}),
              (Json{{"success", true}, {"path", nested.toStdString()}}));
    EXPECT_FALSE(QFileInfo::exists(nested));
    EXPECT_EQ(call("make_directory"), (Json{{"error", "make_directory: path is required"}}));
}

TEST_F(Hub_SshServer, CommandsReportTheirStreamsAndATimeOutLeavesTheConnectionUsable) {
    // A command that exits with 2 is still an ordinary answer: "success" is false, but there is no
    // "error". The two streams are kept apart.
    Json r = call("execute_command", {{"command", "echo out; echo err >&2; exit 2"}});
    EXPECT_EQ(r, (Json{{"command", "echo out; echo err >&2; exit 2"},
                       {"exitCode", 2},
                       {"stdout", "out\n"},
                       {"stderr", "err\n"},
                       {"success", false}}));
    // Blanks alone count as no command, and the message lacks the "execute_command failed" prefix
    // that marks errors raised during a run.
    EXPECT_EQ(call("execute_command", {{"command", "  "}}), (Json{{"error", "command is empty"}}));

    QElapsedTimer timer;
    timer.start();
    // A time-out of 0 is raised to 1 s, as the message below shows; it does not mean waiting
    // without end.
    r = call("execute_command", {{"command", "sleep 8"}, {"timeoutSeconds", 0}});
    // The bound lies between the 1 s limit and the 8 s sleep: wide enough for a slow machine, yet
    // too short for an answer that waited for the command to end.
    EXPECT_LT(timer.elapsed(), 6000);
    EXPECT_EQ(
        r, (Json{{"error", "execute_command failed: Exception: Command timed out after 1s"}, {"command", "sleep 8"}}));
    EXPECT_EQ(call("execute_command", {{"command", "echo again"}})["stdout"], "again\n");

    // One connection serves every call: the commands share sshd's process of that connection.
    const Json first = call("execute_command", {{"command", "echo $PPID"}});
    EXPECT_EQ(call("execute_command", {{"command", "echo $PPID"}})["stdout"], first["stdout"]);
}

TEST_F(Hub_SshServer, RefusedLoginStoresNothingSoTheNextCallConnectsAfresh) {
    // One login fails by password with no key, the other by a key that sshd does not accept.
    for (const Json& bad : {params({}, "wrong-password"), params(sshd.unauthorizedKey())}) {
        // A server of its own is needed here, as the fixture's could already hold a working
        // connection.
        auto refused = std::make_shared<SshMcpServer>();
        await(refused->initialize(bad));
        const Json r = await(refused->executeTool("execute_command", {{"command", "true"}}));
        EXPECT_TRUE(text(r, "error").startsWith("execute_command failed: Exception: Authentication failed"))
            << r.dump();
        // The same server with working settings logs in on its next call.
        await(refused->initialize(params(sshd.privateKey(SshdFixture::KeyType::rsa))));
        // The second initialize() replaced the rejected settings with the rsa key. Had the failed
        // attempt been kept as the connection, this call would fail as well.
        EXPECT_EQ(await(refused->executeTool("execute_command", {{"command", "echo in"}}))["stdout"], "in\n");
        await(refused->dispose());
    }
}

TEST_F(Hub_SshServer, TheGlobalCredentialsGoOnlyToTheGlobalHost) {
    auto& settings = norbrel::DataSourcesSettingsService::instance();
    // The global entry gets a working key and a password that sshd does not accept, so the log can
    // show which of the two was offered.
    await(settings.saveSsh(sshd.host(), sshd.port(), sshd.user(), "global-secret",
                           sshd.privateKey(SshdFixture::KeyType::ed25519)));
    // Despite its name this opens no connection; it hands over the settings, and the first tool
    // call connects.
    const auto connect = [](const Json& params) {
        auto s = std::make_shared<SshMcpServer>();
        await(s->initialize(params));
        return s;
    };
    // Counts in sshd's log from its start on, so the checks below compare with a count taken
    // beforehand.
    const auto authLines = [this](const char* what) { return static_cast<int>(sshd.log().count(what)); };

    // No host of its own: the global host, with the global key.
    auto global = connect(Json{{"username", ""}});
    // An empty username counts as not set, just like the absent host: the global values fill in,
    // and the login below succeeds with them.
    EXPECT_EQ(global->password(), "global-secret");
    EXPECT_EQ(await(global->executeTool("execute_command", {{"command", "echo in"}}))["stdout"], "in\n");
    await(global->dispose());

    // Another host without credentials of its own is refused before anything connects to it.
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost));
    // Counts connections that reach the other port; it has to stay zero, since the refusal must
    // come before any network traffic.
    int accepted = 0;
    QObject::connect(&other, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = other.nextPendingConnection()) {
            ++accepted;
            s->close();
        }
    });
    auto bare = connect(Json{{"host", "localhost"}, {"port", other.serverPort()}});
    EXPECT_TRUE(bare->password().isEmpty());
    EXPECT_TRUE(bare->privateKey().isEmpty());
    const std::string refusal =
        "SSH host localhost has no password or private key of its own; the global SSH "
        "credentials are only used for the global SSH host.";
    EXPECT_EQ(await(bare->executeTool("execute_command", {{"command", "true"}}))["error"],
              "execute_command failed: Exception: " + refusal);
    EXPECT_EQ(await(bare->executeTool("upload_file", {{"path", "/x"}, {"content", ""}}))["error"],
              "upload_file failed: Exception: " + refusal);
    // A connection attempt would be announced through the event loop. Without this call the
    // counter could still be zero just because the signal had not been delivered yet.
    QCoreApplication::processEvents();
    EXPECT_EQ(accepted, 0);

    // "localhost" reaches the same sshd under another name: to the rule it is another host. With its
    // own password, that one is offered and the global key and password never are.
    const int failedBefore = authLines("Failed password for");
    const int acceptedBefore = authLines("Accepted publickey for");
    auto own = connect(Json{{"host", "localhost"}, {"port", sshd.port()}, {"password", "own-password"}});
    EXPECT_EQ(own->password(), "own-password");
    EXPECT_TRUE(own->privateKey().isEmpty());
    const Json denied = await(own->executeTool("execute_command", {{"command", "true"}}));
    EXPECT_TRUE(text(denied, "error").contains("Authentication failed")) << denied.dump();
    // The global key would have been accepted by this same sshd, so an unchanged count shows that
    // it was not offered.
    EXPECT_EQ(authLines("Accepted publickey for"), acceptedBefore) << sshd.log().toStdString();
    // With its own key it logs in.
    auto keyed = connect(Json{{"host", "localhost"},
                              {"port", sshd.port()},
                              {"privateKey", sshd.privateKey(SshdFixture::KeyType::rsa).toStdString()}});
    EXPECT_TRUE(keyed->password().isEmpty());
    EXPECT_EQ(await(keyed->executeTool("execute_command", {{"command", "echo own"}}))["stdout"], "own\n");
    await(keyed->dispose());
    // sshd writes its line as it accepts; the pipe may hand it over a moment later.
    EXPECT_TRUE(QTest::qWaitFor([&] { return authLines("Accepted publickey for") == acceptedBefore + 1; }, 10000))
        << sshd.log().toStdString();
    // At most one more failure may appear, the one for "own-password". A second would mean that
    // "global-secret" had been tried as well.
    EXPECT_LE(authLines("Failed password for"), failedBefore + 1) << sshd.log().toStdString();
}

TEST_F(Hub_SshServer, WithoutAnyHostEveryToolSaysSo) {
    SshMcpServer unset;
    await(unset.initialize(Json::object()));
    const std::string notConfigured =
        "Exception: SSH host is not configured. Set global SSH settings or task-level SSH params.";
    // The two folder tools do not pass on the missing host but answer with their fixed failure
    // text. An unknown tool is named without any look at the host.
    struct Case {
        const char* tool;
        Json args;
        std::string error;
    } cases[] = {
        {"list_directory", Json::object(), "list_directory failed: " + notConfigured},
        {"read_file", {{"path", "/x"}}, "read_file failed: " + notConfigured},
        {"download_file", {{"path", "/x"}}, "download_file failed: " + notConfigured},
        {"upload_file", {{"path", "/x"}, {"content", ""}}, "upload_file failed: " + notConfigured},
        {"execute_command", {{"command", "ls"}}, "execute_command failed: " + notConfigured},
        {"make_directory", {{"path", "/x"}}, "mkdir failed"},
        {"remove_directory", {{"path", "/x"}}, "Directory not empty or does not exist"},
        {"format_disk", Json::object(), "Unknown tool: format_disk"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(await(unset.executeTool(c.tool, c.args)), "error").toStdString(), c.error) << c.tool;
}

// ---- scripts --------------------------------------------------------------------------

class Hub_SshScripts : public Hub_SshServer {
protected:
    // Stores a script in the library and returns it as stored, with its id. Unless told otherwise
    // it runs on the host.
    norbrel::ShellScript add(const QString& name, const QString& content, bool runLocally = false,
                             std::int64_t timeout = 120) {
        norbrel::AddScriptArgs args;
        args.name = name;
        args.content = content;
        args.runLocally = runLocally;
        args.timeoutSeconds = timeout;
        return await(norbrel::ScriptLibraryService::instance().addScript(args)).script;
    }
};

TEST_F(Hub_SshScripts, ArgumentsArriveAsWordsOnTheHostAndNothingStaysBehind) {
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The script prints each argument in brackets, which makes word boundaries visible, and leaves
    // with 4 so that its status can be told from a successful clean-up.
    const auto script = add("echo-args", tagged("printf '[%s]\\n' \"$@\"\nexit 4", tag));
    const Json r =
        call("run_script", {{"scriptName", "Echo-Args"}, {"args", R"("it's here" a;b $HOME 'x y' --n=5 -v)"}});
    // Quotes group words and disappear, "a;b" and "$HOME" arrive untouched by a shell, "--n=5" is
    // cut down to its value 5, and the bare flag "-v" is dropped. The script name was matched
    // without regard to case.
    EXPECT_EQ(r.value("stdout", ""), "[it's here]\n[a;b]\n[$HOME]\n[x y]\n[5]\n") << r.dump();
    // The script's own status, not that of the clean-up after it.
    EXPECT_EQ(r.value("exitCode", 0), 4);
    EXPECT_EQ(r.value("scriptId", ""), script.id().toStdString());
    // The field appears for local runs, so its absence says that the script ran on the host.
    EXPECT_FALSE(r.contains("executionMode"));
    EXPECT_EQ(leftovers(tag), QStringList());

    // Called through execute_command, the same script runs.
    const Json via = call("execute_command", {{"command", "bash ./ECHO-ARGS.sh 7"}});
    // The test puts no file of that name on the host, so the output can only come from the
    // library's script. The "bash", the "./" and the ".sh" are no obstacle to finding it.
    EXPECT_EQ(via.value("stdout", ""), "[7]\n") << via.dump();
    EXPECT_EQ(leftovers(tag), QStringList());
}

TEST_F(Hub_SshScripts, ALocalScriptRunsHereAndAMissingOneIsNamed) {
    // The second line of output counts how often the script's own path contains the run folder's
    // prefix: a 1 shows that it was started from such a folder.
    add("here", "printf '%s|' \"$@\"; echo; echo $0 | grep -c norbrel_script_", true);
    // Arguments given as a JSON array become words, the number 15 included, so the script prints
    // "15|x|".
    const Json r = call("run_script", {{"scriptName", "here"}, {"args", Json::array({15, "x"})}});
    EXPECT_EQ(r.value("stdout", ""), "15|x|\n1\n") << r.dump();
    EXPECT_EQ(r.value("executionMode", ""), "local");

    // When neither the id nor the name is known, the message names the id and the name is returned
    // beside it.
    EXPECT_EQ(call("run_script", {{"scriptName", "gone"}, {"scriptId", "no-such-id"}}),
              (Json{{"error", "Script not found: no-such-id"}, {"scriptName", "gone"}}));
    // An unknown id is no failure as long as the name is known: the script is then found by name.
    EXPECT_EQ(
        call("run_script", {{"scriptName", "here"}, {"scriptId", "no-such-id"}, {"args", "1"}}).value("stdout", ""),
        "1|\n1\n");
}

TEST_F(Hub_SshScripts, AScriptTimeOutEndsTheRunAndCleansUp) {
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
    add("slow", tagged("sleep 30", tag), false, 2); // a stored 2 s counts as 5 s
    QElapsedTimer timer;
    timer.start();
    const Json r = call("run_script", {{"scriptName", "slow"}});
    // The lower bound shows that the stored 2 s were not used as they stand; the half second below
    // 5 s allows for timer tolerance.
    EXPECT_GE(timer.elapsed(), 4500);
    EXPECT_EQ(r.value("error", ""), "run_script failed: Exception: Script timed out after 5s") << r.dump();
    // The folder has to go even though the script was cut off and could not reach its own end.
    EXPECT_EQ(leftovers(tag), QStringList());
    EXPECT_EQ(call("execute_command", {{"command", "echo still"}})["stdout"], "still\n");
}

TEST_F(Hub_SshScripts, TestRunsOnTheHostOrLocally) {
    // The static test run below gets empty connection values, so it takes host, user and key from
    // these global settings.
    await(norbrel::DataSourcesSettingsService::instance().saveSsh(sshd.host(), sshd.port(), sshd.user(), {},
                                                                  sshd.privateKey(SshdFixture::KeyType::ecdsa)));
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
    Json r = await(SshMcpServer::runContentForTest(tagged("echo \"$1\"; exit 3", tag), "'a b'", false, {}, {}, 0, {}));
    EXPECT_EQ(r, (Json{{"exitCode", 3}, {"stdout", "a b\n"}, {"stderr", ""}, {"success", false}}));
    r = await(SshMcpServer::runContentForTest(tagged("echo \"$1\"", tag), "'a b'", true, {}, {}, 0, {}));
    // The same content and argument give the same output locally; the answer just gains
    // "executionMode".
    EXPECT_EQ(
        r, (Json{{"exitCode", 0}, {"stdout", "a b\n"}, {"stderr", ""}, {"success", true}, {"executionMode", "local"}}));
    EXPECT_EQ(leftovers(tag), QStringList());
    // The user name is empty, so the check answers with a message and does not try to log in.
    r = await(SshMcpServer::testConnection(sshd.host(), sshd.port(), {}, {}));
    EXPECT_EQ(r, (Json{{"success", false}, {"message", "Host and username are required."}}));
}

// sshd runs every command through the user's login shell. Whatever that
// shell is, a saved script and the editor's Test give the script's own
// status, one that cannot start is a failure, their folder goes, and a
// command in the shell's own words runs there, newlines included.
struct LoginShell {
    const char* path;
    const char* twoLineCommand; // prints "got 5", exits 5
};

class Hub_SshLoginShell : public Hub_SshScripts, public ::testing::WithParamInterface<LoginShell> {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFile::exists(GetParam().path)) << GetParam().path << " is missing (installed by scripts/deps)";
        // The shell has to be chosen before the base SetUp(), because that is where sshd starts.
        sshd.loginShell(GetParam().path);
        Hub_SshScripts::SetUp();
    }
};

TEST_P(Hub_SshLoginShell, ScriptsGiveTheirOwnStatusAndLeaveNoFolder) {
    await(norbrel::DataSourcesSettingsService::instance().saveSsh(sshd.host(), sshd.port(), sshd.user(), {},
                                                                  sshd.privateKey(SshdFixture::KeyType::ed25519)));
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
    struct Case {
        const char* name;
        QString content;
        int exitCode;
        const char* out;
    };
    // The first two cases tell the script's status from that of the surrounding commands, once
    // with 5 and once with 0. In the third the tag goes after the "#!" line, which counts only as
    // the very first line; with no such interpreter the status is 127.
    const Case cases[] = {
        {"exits-five", tagged("echo \"first $1\"\nexit 5", tag), 5, "first x\n"},
        {"exits-zero", tagged("printf '%s|' \"$@\"\necho", tag), 0, "x|\n"},
        {"cannot-start", "#!/no/such/interpreter\n" + tagged("echo never", tag), 127, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        add(c.name, c.content);
        // Both ways of running get the same content and argument and must agree: the stored script
        // by name, and the text passed straight to the test run.
        const Json saved = call("run_script", {{"scriptName", c.name}, {"args", "x"}});
        const Json tested = await(SshMcpServer::runContentForTest(c.content, "x", false, {}, {}, 0, {}));
        for (const Json& r : {saved, tested}) {
            EXPECT_EQ(r.value("exitCode", -1), c.exitCode) << r.dump();
            EXPECT_EQ(r.value("success", true), c.exitCode == 0) << r.dump();
            EXPECT_EQ(r.value("stdout", "?"), c.out) << r.dump();
            if (c.exitCode == 127) {
                EXPECT_NE(r.value("stderr", ""), "") << "the shell says why: " << r.dump();
            }
        }
    }
    EXPECT_EQ(leftovers(tag), QStringList());

    // The command works only in the shell it was written for. In a POSIX shell "set n = 5" would
    // merely set the positional parameters, $n would be empty, and "got 5" would not appear.
    const Json own = call("execute_command", {{"command", GetParam().twoLineCommand}});
    EXPECT_EQ(own.value("stdout", ""), "got 5\n") << own.dump();
    EXPECT_EQ(own.value("exitCode", -1), 5) << own.dump();
}

// The last argument names the instances after the shell's file name, so a failure reads "fish" or
// "tcsh" instead of a number.
INSTANTIATE_TEST_SUITE_P(Hub_Shells, Hub_SshLoginShell,
                         ::testing::Values(LoginShell{"/usr/bin/fish", "set -l n 5\necho got $n\nexit $n"},
                                           LoginShell{"/usr/bin/tcsh", "set n = 5\necho got $n\nexit $n"}),
                         [](const auto& info) { return QFileInfo(info.param.path).fileName().toStdString(); });

// Matching a command against the library needs no host, so this fixture does without sshd.
class Hub_SshScriptMatch : public norbrel_test::CleanKeyringTest {};

TEST_F(Hub_SshScriptMatch, RecognisesLibraryScriptsInCommands) {
    auto& library = norbrel::ScriptLibraryService::instance();
    // The scripts have no content, since only their names matter here. One is stored with ".sh" in
    // its name.
    for (const char* name : {"backup", "deploy.sh", "cleanup"}) {
        norbrel::AddScriptArgs args;
        args.name = name;
        await(library.addScript(args));
    }
    // The result is the stored name and the rest of the command. Case, a folder in front and a
    // ".sh" do not matter, and runs of blanks in the rest shrink to one. A script that is merely
    // an argument, as in "cat backup.sh", is no match, nor is the copy in a run folder.
    struct Case {
        const char* command;
        std::optional<std::pair<QString, QString>> match;
    } cases[] = {
        {"bash ./Backup.sh 7", std::pair<QString, QString>{"backup", "7"}},
        {"  backup   /tmp   6 ", std::pair<QString, QString>{"backup", "/tmp 6"}},
        {"sh C:\\scripts\\cleanup.sh", std::pair<QString, QString>{"cleanup", ""}},
        {"/opt/x/DEPLOY.SH now", std::pair<QString, QString>{"deploy.sh", "now"}},
        {"sudo backup.sh", std::nullopt},
        {"cat backup.sh", std::nullopt},
        {"/tmp/.norbrel_script_backup.sh", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(SshMcpServer::_matchLibraryScript(c.command), c.match) << c.command;
}

TEST(Hub_SshArgs, NormalisesSplitsAndCoercesArguments) {
    // "--name=value" leaves its value, cut at the first "=", so "--_x=a=b" gives "a=b". A flag
    // such as "-v" goes, but "-5" stays because it is a number, and "--=x" stays because it has no
    // name.
    struct Normalised {
        const char* in;
        const char* out;
    } normalised[] = {{"--count=5 -v /tmp", "5 /tmp"},
                      {"-5 10", "-5 10"},
                      {"", ""},
                      {"  a   b ", "a b"},
                      {"--_x=a=b", "a=b"},
                      {"--=x", "--=x"}};
    for (const auto& c : normalised) EXPECT_EQ(SshMcpServer::_normalizeScriptArgs(c.in), c.out) << c.in;

    // A quoted part is always a word of its own, even in the middle of text: x"y z"w gives three
    // words. Empty quotes give none, and a quote that is never closed is dropped, after which the
    // text splits at its blanks.
    struct Split {
        const char* in;
        QStringList words;
    } splits[] = {
        {R"(say "hello world" 'it' x)", {"say", "hello world", "it", "x"}},
        {R"(a "" b)", {"a", "b"}},
        {R"(a "b c)", {"a", "b", "c"}},
        {R"(x"y z"w)", {"x", "y z", "w"}},
        {"$(id) a;b", {"$(id)", "a;b"}},
        {"   ", {}},
    };
    for (const auto& c : splits) EXPECT_EQ(SshMcpServer::_splitArgs(c.in), c.words) << c.in;

    // A string that holds a JSON array or object is treated like the value itself, and an object
    // gives its values without the keys. Text that merely looks like JSON is returned unchanged,
    // with its outer blanks.
    struct Coerced {
        Json in;
        const char* out;
    } coerced[] = {
        {nullptr, ""},
        {Json::array({15, "x"}), "15 x"},
        {"[15, \"x\"]", "15 x"},
        {Json{{"a", 1}, {"b", "two"}}, "1 two"},
        {" {\"n\": 3} ", "3"},
        {" [not json] ", " [not json] "},
        {42, "42"},
        {true, "true"},
    };
    for (const auto& c : coerced) EXPECT_EQ(SshMcpServer::_coerceArgs(c.in), c.out) << c.in.dump();

    // A single quote cannot be escaped inside single quotes, so the text is closed, an escaped
    // quote is added, and it is opened again.
    EXPECT_EQ(SshMcpServer::_shellEscape("it's"), R"('it'\''s')");
    for (const char* local : {"localhost", "10.1.2.3", "172.32.0.1", "192.168.0.9", "::1"})
        EXPECT_TRUE(SshMcpServer::_isLocalAddress(local)) << local;
    EXPECT_FALSE(SshMcpServer::_isLocalAddress("198.51.100.7"));
}

} // namespace
