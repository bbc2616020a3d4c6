// The vault file against an independent python3 implementation (hashlib's
// PBKDF2, the cryptography package's AES-CBC and PKCS#7), the four reading
// errors, the write through a temporary file, and the native dialogs through
// a fake zenity on PATH.
#include "mcp_core/utils/error_text.h"
#include "tests/norbrel/services/vault/vault_fixtures.h"

#include "norbrel/l10n/l.h"
#include "norbrel/database/task_database_service.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "tests/support/fake_zenity.h"
#include "tests/support/log_capture.h"
#include "tests/support/ui_stall_meter.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>

using norbrel::SettingsVaultService;
using norbrel::VaultException;
using norbrel::VaultOptions;
using test_support::await;
using vault_test::Json;
using vault_test::readFile;
using vault_test::writeFile;

namespace {

// Compared as an ordered list with the keys of the exported dataSources object, so a key added to,
// dropped from or moved within the export makes the comparison fail until this list follows.
const QStringList kDataSourceKeys = {"emailProvider",
                                     "emailEnabled",
                                     "gmailClientId",
                                     "gmailClientSecret",
                                     "gmailAccessToken",
                                     "gmailRefreshToken",
                                     "gmailAccountEmail",
                                     "imapHost",
                                     "imapPort",
                                     "imapUsername",
                                     "imapPassword",
                                     "imapUseSsl",
                                     "smtpHost",
                                     "smtpPort",
                                     "smtpSender",
                                     "notificationEmailEnabled",
                                     "webSearchProvider",
                                     "webSearchEnabled",
                                     "webSearchApiKey",
                                     "webSearchMaxResults",
                                     "webSearchCustomProviderName",
                                     "webSearchCustomEndpoint",
                                     "googleDriveEnabled",
                                     "oneDriveEnabled",
                                     "oneDriveClientId",
                                     "oneDriveTenantId",
                                     "locationLat",
                                     "locationLng",
                                     "sshHost",
                                     "sshPort",
                                     "sshUsername",
                                     "sshPassword",
                                     "sshPrivateKey",
                                     "slackEnabled",
                                     "slackWebhookUrl",
                                     "slackBotToken",
                                     "slackDefaultChannel",
                                     "whatsAppEnabled",
                                     "whatsAppMode",
                                     "whatsAppPhoneNumberId",
                                     "whatsAppAccessToken",
                                     "whatsAppDefaultRecipient",
                                     "whatsAppCallMeBotApiKey",
                                     "homeAssistantBaseUrl",
                                     "homeAssistantToken",
                                     "websiteIndexUrls",
                                     "websiteIndexMaxPages",
                                     "websiteIndexCron",
                                     "documentRootPaths",
                                     "documentFileTypes",
                                     "documentIndexCron",
                                     "duckDbIndexSizeLimitGb"};

// Keeps the order in which the object yields its keys. The expected lists below start with _magic,
// _exportedAt, _sections, which is not alphabetical, so they hold only while Json keeps insertion
// order.
QStringList keysOf(const Json& obj) {
    QStringList keys;
    for (const auto& [k, v] : obj.items()) keys << QString::fromStdString(k);
    return keys;
}

// Turns the outcome of a decryption into text for a table of cases. A success gives "<no error>",
// which matches none of the expected messages; an exception of another type is not caught here and
// fails the test.
QString vaultError(const QByteArray& bytes, const QString& password) {
    try {
        await(SettingsVaultService::instance().decryptPayload(bytes, password));
    } catch (const VaultException& e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

class Vault_File : public vault_test::VaultFixture {};

TEST_F(Vault_File, ExportDecryptsWithPythonAndCarriesEverySection) {
    await(norbrel::LlmSettingsService::instance().save(
        {.apiKey = "sk-vault-1", .model = "gpt-x", .provider = norbrel::LlmProvider::openai}));
    await(norbrel::DataSourcesSettingsService::instance().saveSsh("ssh.example", 2222, "me", "pw", ""));

    const QString dir = home->file("out");
    QDir().mkpath(dir);
    const QString password = QStringLiteral("correct horse");
    const QString path = await(vault().exportToDirectory(dir, "backup", password, VaultOptions{}));
    EXPECT_EQ(path, dir + "/backup.nbv");

    const QByteArray bytes = readFile(path);
    // File layout: bytes 0 to 7 hold the magic, 8 to 23 the salt, 24 to 39 the IV, and the
    // ciphertext starts at 40. AES-CBC with PKCS#7 yields whole 16-byte blocks, hence the
    // remainder of 0.
    EXPECT_EQ(bytes.left(8), QByteArray("NBVLT2\n\n"));
    EXPECT_EQ((bytes.size() - 40) % 16, 0);

    const Json payload = pythonDecrypt(path, password);
    EXPECT_EQ(payload["_magic"], "norbrel_settings_v1");
    EXPECT_EQ(payload["_sections"], Json::parse(R"(["configuration","scripts","tasks","playground_sessions",
                                                    "skills","server_connections"])"));
    // The payload has more keys than _sections has names: the skills section, for one, fills both
    // skills and skill_defs.
    EXPECT_EQ(keysOf(payload),
              (QStringList{"_magic", "_exportedAt", "_sections", "serverApiKey", "llm", "dataSources", "externalTools",
                           "appPreferences", "scripts", "tasks", "playground_sessions", "skills", "skill_defs",
                           "embedded_models", "server_connections"}));
    EXPECT_EQ(keysOf(payload["dataSources"]), kDataSourceKeys);
    EXPECT_EQ(payload["llm"]["apiKey"], "sk-vault-1");
    EXPECT_EQ(payload["dataSources"]["sshPort"], 2222);
    // Local time with fractional seconds and no zone designator.
    EXPECT_TRUE(QString::fromStdString(payload["_exportedAt"].get<std::string>())
                    .contains(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?\z)")));
}

TEST_F(Vault_File, VaultWrittenByPythonRestores) {
    // A partial vault: configuration is listed in _sections but brings just the llm part, with no
    // dataSources or appPreferences. Restoring has to accept that.
    Json payload = Json::parse(R"({
        "_magic": "norbrel_settings_v1", "_exportedAt": "2026-03-03T09:05:00.000",
        "_sections": ["configuration", "tasks"],
        "llm": {"provider": "claude", "model": "claude-x", "apiKey": "sk-ü", "temperature": 0.7}})");
    payload["tasks"] = Json::array({vault_test::taskFixture("t-py", "From python")});
    const QString path = home->file("py.nbv");
    // Umlauts in the password and in the API key show that both implementations turn text into the
    // same bytes; a difference in the password's encoding would derive another key.
    pythonEncrypt(path, "pässwörd", QByteArray::fromStdString(payload.dump()));

    const Json read = await(vault().decryptPayload(readFile(path), "pässwörd"));
    EXPECT_EQ(read, payload);
    await(vault().restoreFromPayload(read, VaultOptions{}));

    const auto& llm = norbrel::LlmSettingsService::instance();
    EXPECT_EQ(llm.provider(), norbrel::LlmProvider::claude);
    EXPECT_EQ(llm.apiKey(), "sk-ü");
    EXPECT_DOUBLE_EQ(llm.temperature(), 0.7);
    const auto task = await(norbrel::TaskDatabaseService::instance().getTask("t-py"));
    ASSERT_TRUE(task.has_value());
    EXPECT_EQ(task->name(), "From python");
}

// The checks run in a fixed order: length, magic, decryption with parsing, then the _magic value.
// Each message therefore tells how far reading got, and an input has to pass the earlier checks to
// reach a later one.
TEST_F(Vault_File, ReadingErrorsGiveTheirExactTexts) {
    const QByteArray magic("NBVLT2\n\n");
    const QString pw = QStringLiteral("password1");
    // Each call overwrites the same case.nbv but returns the bytes read back, so earlier results
    // stay usable. With raw the tool takes the plain text as finished blocks, which is what makes
    // the bad padding case possible.
    const auto sealed = [&](const QByteArray& plain, bool raw = false) {
        const QString path = home->file("case.nbv");
        pythonEncrypt(path, pw, plain, raw);
        return readFile(path);
    };
    const QString tooShort = "Invalid vault file (too short).";
    const QString notVault = "Not a Norbrel vault file.";
    const QString wrong = "Wrong password or corrupted vault file.";
    const QString integrity = "Wrong password (integrity check failed).";

    struct Case {
        const char* name;
        QByteArray bytes;
        QString password;
        QString expected;
    };
    const QByteArray good = sealed(R"({"_magic":"norbrel_settings_v1","x":1})");
    // The least length is 8 magic + 16 salt + 16 IV + 16 for one cipher block = 56, so 8 + 47 = 55
    // is too short and 8 + 48 goes on. Under a wrong key the padding can still look valid by
    // chance, about once in 256 keys; the UTF-8 and JSON checks then give the same message, which
    // keeps the outcome stable. In the raw case the last byte 'x' is 120, no possible padding
    // length for 16-byte blocks.
    const std::vector<Case> cases = {
        {"55 bytes", magic + QByteArray(47, 'a'), pw, tooShort},
        {"empty file", QByteArray(), pw, tooShort},
        {"56 bytes without the magic", QByteArray("NBVLT1\n\n") + QByteArray(48, 'a'), pw, notVault},
        {"56 bytes with the magic go on to decryption", magic + QByteArray(48, 'a'), pw, wrong},
        {"57 bytes: ciphertext of 17 bytes", magic + QByteArray(49, 'a'), pw, wrong},
        {"wrong password", good, "password2", wrong},
        {"password with surrounding blanks", good, " password1 ", wrong},
        {"damaged last block", good.left(good.size() - 1) + char(good.back() ^ 0x5a), pw, wrong},
        {"bad padding", sealed(QByteArray(16, 'x'), true), pw, wrong},
        {"invalid UTF-8", sealed("{\"_magic\":\"norbrel_settings_v1\",\"a\":\"\xff\xfe\"}"), pw, wrong},
        {"not JSON", sealed("norbrel_settings_v1"), pw, wrong},
        {"JSON that is not an object", sealed(R"(["norbrel_settings_v1"])"), pw, wrong},
        {"no _magic", sealed(R"({"llm":{}})"), pw, integrity},
        {"another _magic", sealed(R"({"_magic":"norbrel_settings_v2"})"), pw, integrity},
        {"_magic of another kind", sealed(R"({"_magic":1})"), pw, integrity},
    };
    for (const Case& c : cases) EXPECT_EQ(vaultError(c.bytes, c.password), c.expected) << c.name;
    // The undamaged file still opens, so the failures derived from it come from the changed
    // password or byte and not from the file.
    EXPECT_EQ(await(vault().decryptPayload(good, pw))["x"], 1);
}

TEST_F(Vault_File, TwoExportsDifferInSaltAndIvButCarryTheSamePayload) {
    const VaultOptions config = {.configuration = true,
                                 .scripts = false,
                                 .tasks = false,
                                 .playgroundSessions = false,
                                 .skills = false,
                                 .serverConnections = false};
    const QByteArray a = await(vault().buildVaultBytes("same password", config));
    const QByteArray b = await(vault().buildVaultBytes("same password", config));
    // Salt and IV must be drawn anew for each file. With an equal salt the same password would
    // give the same key, and with an equal IV as well, payloads that begin alike would encrypt to
    // equal first blocks.
    EXPECT_NE(a.mid(8, 16), b.mid(8, 16));
    EXPECT_NE(a.mid(24, 16), b.mid(24, 16));
    Json pa = await(vault().decryptPayload(a, "same password"));
    Json pb = await(vault().decryptPayload(b, "same password"));
    // The two exports are made at different moments, so the time is the one key allowed to differ.
    pa.erase("_exportedAt");
    pb.erase("_exportedAt");
    EXPECT_EQ(pa, pb);
}

TEST_F(Vault_File, ExportWritesBesideTheTargetAndKeepsAnEarlierBackupOnFailure) {
    const QString dir = home->file("backups");
    QDir().mkpath(dir);
    const VaultOptions none = VaultOptions::none();

    // A name that already ends in ".nbv" gets the extension twice.
    EXPECT_EQ(await(vault().exportToDirectory(dir, "x.nbv", "pw123456", none)), dir + "/x.nbv.nbv");

    const QString target = dir + "/vault.nbv";
    writeFile(target, "earlier backup");
    // Writes beyond 64 bytes now fail (EFBIG) in this process, as on a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    // Just the soft limit is lowered, since an unprivileged process could not raise the hard one
    // again. SIGXFSZ is ignored because its default action would end the process instead of
    // letting the write fail. Even a vault with no sections exceeds 64 bytes: a 40-byte header
    // plus ciphertext that holds a 19-character magic and a 23-character time.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 64;
    setrlimit(RLIMIT_FSIZE, &small);
    EXPECT_THROW(await(vault().exportToDirectory(dir, "vault", "pw123456", none)), std::runtime_error);
    // The limit applies to the whole process, so it is lifted before anything else is written.
    // EXPECT_THROW does not leave the test on a mismatch, so this line is reached either way.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(readFile(target), QByteArray("earlier backup")) << readFile(target).size();

    // Once it can be written the new file replaces the old one, and nothing is left beside it.
    await(vault().exportToDirectory(dir, "vault", "pw123456", none));
    EXPECT_EQ(await(vault().decryptPayload(readFile(target), "pw123456"))["_sections"], Json::array());
    // Hidden files are listed too, so a temporary file left behind under a dot name, by the failed
    // export or the good one, would show.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name), (QStringList{"vault.nbv", "x.nbv.nbv"}));

    // A folder that does not exist is an error, not a new folder.
    EXPECT_THROW(await(vault().exportToDirectory(dir + "/missing", "v", "pw123456", none)), std::runtime_error);
    EXPECT_FALSE(QDir(dir + "/missing").exists());
}

TEST_F(Vault_File, KeyDerivationLeavesTheEventLoopRunning) {
    const QByteArray bytes = await(vault().buildVaultBytes("pw123456", VaultOptions::none()));
    // 200000 rounds take tens of milliseconds or more: on a worker, not on the window's thread.
    test_support::UiStallMeter meter;
    // The bytes are built before the meter starts, so the derivation done for the export is not
    // measured, just the one in decryptPayload.
    meter.start();
    await(vault().decryptPayload(bytes, "pw123456"));
    meter.stop();
    // The bound is on the longest single gap in the event loop, not on the time decryption takes,
    // so a slow machine may take longer overall.
    EXPECT_LT(meter.longestStall(), std::chrono::milliseconds(100));
}

// ---- the native dialogs ----

class Vault_FileDialogs : public vault_test::VaultFixture {
protected:
    test_support::FakeZenity zenity;
};

TEST_F(Vault_FileDialogs, ZenityAnswersAreTakenAsChosenOrCancelled) {
    // PATH is replaced, not extended, so a zenity installed on the machine is not found. The
    // bodies get by with echo and exit, which are shell built-ins and need no PATH.
    test_support::ScopedEnv path("PATH", zenity.folder());
    test_support::ScopedEnv desktop("XDG_CURRENT_DESKTOP", std::nullopt);
    struct Case {
        const char* name;
        QByteArray body;
        std::optional<QString> expected;
    };
    // The line break that echo adds must not become part of the path. An exit code of 0 without
    // output counts as cancelled, just as exit code 1 does.
    const std::vector<Case> cases = {
        {"a chosen path", "echo /data/exports; exit 0", QStringLiteral("/data/exports")},
        {"cancel", "exit 1", std::nullopt},
        {"nothing chosen", "exit 0", std::nullopt},
    };
    for (const Case& c : cases) {
        zenity.answer(c.body);
        EXPECT_EQ(await(vault().pickExportDirectory()), c.expected) << c.name;
        EXPECT_EQ(zenity.arguments(), (QStringList{"--file-selection", "--directory",
                                                   "--title=" + norbrel::L::of().vaultPickExportTitle()}));
        EXPECT_EQ(await(vault().pickImportFile()), c.expected) << c.name;
        EXPECT_EQ(zenity.arguments(),
                  (QStringList{"--file-selection", "--title=" + norbrel::L::of().vaultPickImportTitle(),
                               "--file-filter=*.nbv"}));
    }
}

TEST_F(Vault_FileDialogs, MissingOrFailingDialogProgram) {
    const QString hint = "File dialog not available. Please install zenity:\n  sudo apt install zenity";
    // Catches std::exception rather than one type, because the test is about the text a caller
    // gets to see, whatever was thrown.
    const auto message = [](auto task) -> QString {
        try {
            await(std::move(task));
        } catch (const std::exception& e) {
            return mcp_core::messageOf(e);
        }
        return QStringLiteral("<no error>");
    };
    {
        // An empty folder as PATH hides any installed zenity, and both pickers have to give the
        // hint. The override ends with this block, before the fake is put on PATH below.
        QTemporaryDir empty;
        test_support::ScopedEnv path("PATH", empty.path());
        EXPECT_EQ(message(vault().pickExportDirectory()), hint);
        EXPECT_EQ(message(vault().pickImportFile()), hint);
    }
    // Any other failure of the dialog reaches the caller as it is.
    zenity.answer("echo 'Gtk: cannot open display' >&2; exit 5");
    test_support::ScopedEnv path("PATH", zenity.folder());
    const QString failed = message(vault().pickImportFile());
    // The dialog's own stderr text is looked for, with the wording around it left open. The
    // installation hint must not appear: the program was found and ran.
    EXPECT_TRUE(failed.contains("cannot open display")) << failed.toStdString();
    EXPECT_FALSE(failed.contains("sudo apt install")) << failed.toStdString();
}

} // namespace
