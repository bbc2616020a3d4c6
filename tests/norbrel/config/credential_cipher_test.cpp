// The credential cipher against the real test keyring, an independent AES-GCM
// implementation (python3's cryptography module), and a keyring that cannot
// be reached.
#include "norbrel/config/credential_cipher.h"

#include "norbrel/platform/secure_storage.h"
#include "norbrel_api/models/internal_mcp_entry.h"
#include "norbrel_api/models/task_model_hooks.h"
#include "tests/support/coro.h"
#include "tests/support/keyring_session.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <libsecret/secret.h>
#include <openssl/evp.h>

#include <sys/stat.h>

using mcp_core::Json;
using norbrel::CredentialCipher;
using norbrel::SecureStorage;
using test_support::await;

namespace {

// Checks the credential cipher from three sides: against raw OpenSSL, against Python, and against
// itself with a good, foreign, damaged or absent key. Sealed values are "enc_v1:" followed by the
// base64 of a 12-byte nonce, the ciphertext and a 16-byte tag. Tests on the fixture go through
// init(), which takes its key from the keyring or from a key file, so they share the process-wide
// SecureStorage instance and a temporary home. The plain tests pass a key to the constructor, or
// none, and need neither.
const QByteArray kFixedKey = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

// AES-256-GCM straight from OpenSSL, for building values the cipher must read.
QString rawEncrypted(const QByteArray& key, const QByteArray& nonce, const QByteArray& plain) {
    // The key must be 32 bytes and the nonce 12, OpenSSL's default IV length for GCM, because
    // neither length is passed on here.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // GCM ciphertext is as long as its plaintext, so the 16 extra bytes are exactly the room for
    // the tag.
    QByteArray out(plain.size() + 16, '\0');
    int len = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                       reinterpret_cast<const unsigned char*>(nonce.constData()));
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                      reinterpret_cast<const unsigned char*>(plain.constData()), plain.size());
    // For GCM this step adds no bytes but completes the tag, so it has to run before the tag is
    // fetched.
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &len);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + plain.size());
    EVP_CIPHER_CTX_free(ctx);
    // An empty plaintext gives 12 + 0 + 16 = 28 bytes before base64, the shortest blob that can be
    // valid.
    return "enc_v1:" + QString::fromLatin1((nonce + out).toBase64());
}

// The schema name and the "key" attribute must match what the storage layer writes, or the lookup
// finds nothing. It is static because callers receive a pointer to it.
const SecretSchema* storageSchema() {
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

// The stored key as libsecret sees it, independent of our storage layer.
std::optional<QString> keyringEntryViaLibsecret() {
    GError* err = nullptr;
    gchar* v =
        secret_password_lookup_sync(storageSchema(), nullptr, &err, "key", "mcp_credential_cipher_key_v1", nullptr);
    // A failed lookup leaves the result null, so an error and a missing entry both end as nullopt.
    if (err) g_error_free(err);
    if (!v) return std::nullopt;
    // The text is copied into a QString first, since the buffer from libsecret must be released
    // with its own free function.
    QString s = QString::fromUtf8(v);
    secret_password_free(v);
    return s;
}

// Fixture for tests that need a running keyring and a home directory of their own.
class Settings_CredentialCipher : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test_support::KeyringSession::ensure()) << "test keyring did not start";
        home = std::make_unique<test_support::TempHome>();
        // Each test starts without a stored cipher key, so the first init() with a working keyring
        // has to create one.
        await(SecureStorage::instance()->remove("mcp_credential_cipher_key_v1"));
    }
    void TearDown() override { home.reset(); }
    // Swaps the process-wide storage for one whose bus socket does not exist. Call it before
    // init(), which is where the cipher looks for its key.
    static void useUnreachableKeyring() {
        SecureStorage::setInstance(SecureStorage::forBusAddress("unix:path=/nonexistent/norbrel-no-bus"));
    }
    std::unique_ptr<test_support::TempHome> home;
};

TEST_F(Settings_CredentialCipher, InitCreatesOneKeyInTheKeyringAndReusesIt) {
    auto first = std::make_shared<CredentialCipher>();
    // Construction alone loads no key; only init() does.
    EXPECT_FALSE(first->hasKey());
    await(first->init());
    ASSERT_EQ(first->keySource(), CredentialCipher::KeySource::Keyring);

    // Taken before the second cipher starts, so that the later comparison can show a replaced key.
    const auto stored = keyringEntryViaLibsecret();
    ASSERT_TRUE(stored.has_value());
    // 32 bytes make 11 base64 groups of 4 characters, the last one padded: 44 in all.
    EXPECT_EQ(stored->size(), 44);
    EXPECT_EQ(QByteArray::fromBase64(stored->toLatin1()).size(), 32);
    EXPECT_FALSE(QFileInfo::exists(CredentialCipher::keyFilePath())) << "no key file while the keyring works";

    const QString secret = first->encrypt("hunter2");
    auto second = std::make_shared<CredentialCipher>();
    await(second->init());
    EXPECT_EQ(keyringEntryViaLibsecret(), stored) << "the key was replaced";
    // Two separate ciphers can read each other's values only if both hold the same key.
    EXPECT_EQ(second->decrypt(secret), "hunter2");
}

TEST_F(Settings_CredentialCipher, ValuesAreReadableByAnIndependentAesGcm) {
    const QString python = "python3";
    auto cipher = std::make_shared<CredentialCipher>();
    await(cipher->init());
    const QString keyB64 = keyringEntryViaLibsecret().value();
    // Mixes two- and three-byte UTF-8, a character outside the basic plane and a quote, so an
    // encoding slip on either side shows up as a difference.
    const QString plain = QString::fromUtf8("Grüße, 秘密 🔑 and a quote \"");

    // Ours -> python.
    QProcess decrypt;
    // The script drops the 7-character prefix, takes 12 bytes as the nonce and hands over the
    // rest, because AESGCM expects the tag at the end of the ciphertext. None means no associated
    // data, so decryption fails if the cipher ever binds any.
    decrypt.start(python, {"-c", R"(
import base64, sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
key = base64.b64decode(sys.argv[1]); value = sys.argv[2]
assert value.startswith("enc_v1:")
blob = base64.b64decode(value[7:], validate=True)
sys.stdout.buffer.write(AESGCM(key).decrypt(blob[:12], blob[12:], None))
)",
                           keyB64, cipher->encrypt(plain)});
    ASSERT_TRUE(decrypt.waitForFinished(30000));
    // A failed assert or a tag that does not verify ends the script with a non-zero code, and its
    // traceback on stderr becomes the test message.
    ASSERT_EQ(decrypt.exitCode(), 0) << decrypt.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(decrypt.readAllStandardOutput()), plain);

    // Python -> ours.
    QProcess encrypt;
    // The end="" matters: a trailing newline would become part of the value passed to decrypt().
    encrypt.start(python, {"-c", R"(
import base64, os, sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
key = base64.b64decode(sys.argv[1]); nonce = os.urandom(12)
ct = AESGCM(key).encrypt(nonce, sys.argv[2].encode("utf-8"), None)
print("enc_v1:" + base64.b64encode(nonce + ct).decode("ascii"), end="")
)",
                           keyB64, plain});
    ASSERT_TRUE(encrypt.waitForFinished(30000));
    ASSERT_EQ(encrypt.exitCode(), 0) << encrypt.readAllStandardError().toStdString();
    EXPECT_EQ(cipher->decrypt(QString::fromLatin1(encrypt.readAllStandardOutput())), plain);
}

TEST(Settings_CredentialCipherValues, EncryptAndDecryptEdgeCases) {
    const CredentialCipher cipher(kFixedKey);
    const CredentialCipher otherKey(QByteArray(32, 'k'));
    const QByteArray nonce(12, '\x07');

    // Encrypting: empty text stays, every value gets a fresh nonce.
    EXPECT_EQ(cipher.encrypt(""), "");
    const QString a = cipher.encrypt("secret"), b = cipher.encrypt("secret");
    EXPECT_TRUE(a.startsWith("enc_v1:"));
    EXPECT_NE(a, b);
    EXPECT_EQ(cipher.decrypt(a), "secret");
    EXPECT_EQ(cipher.decrypt(b), "secret");
    // Nonce, the six letters of "secret" and the tag: 34 bytes.
    EXPECT_EQ(QByteArray::fromBase64(a.mid(7).toLatin1()).size(), 12 + 6 + 16);
    // encrypt() does not look for the prefix, so sealing a sealed value adds a second layer and
    // takes two decrypts to undo. encryptParams() differs: it skips values that already carry the
    // prefix.
    EXPECT_EQ(cipher.decrypt(cipher.decrypt(cipher.encrypt(a))), "secret"); // encrypting twice nests

    const QString tampered = [&] {
        QByteArray blob = QByteArray::fromBase64(a.mid(7).toLatin1());
        // Bytes 0 to 11 are the nonce, so byte 14 is the third ciphertext byte. Flipping one bit
        // keeps the length and the base64 valid and leaves only the tag to catch it.
        blob[14] = static_cast<char>(blob[14] ^ 1);
        return "enc_v1:" + QString::fromLatin1(blob.toBase64());
    }();
    const QString foreign = otherKey.encrypt("x");
    struct Case {
        const char* name;
        QString input;
        QString expected;
    };
    // Whatever cannot be opened comes back exactly as it was given, so input and expectation are
    // equal in those rows. 27 bytes is one short of nonce plus tag. In the malformed UTF-8 row the
    // tag does verify, yet the sealed text is returned rather than a string with replacement
    // characters. rawEncrypted() with a fixed nonce is repeatable, so calling it twice gives the
    // same value.
    const std::vector<Case> cases = {
        {"plain text passes", "just text", "just text"},
        {"prefix alone", "enc_v1:", "enc_v1:"},
        {"27 bytes", "enc_v1:" + QString::fromLatin1(QByteArray(27, 'x').toBase64()),
         "enc_v1:" + QString::fromLatin1(QByteArray(27, 'x').toBase64())},
        {"exactly 28 bytes is the empty text", rawEncrypted(kFixedKey, nonce, ""), ""},
        {"not base64", "enc_v1:!!!not-base64!!!", "enc_v1:!!!not-base64!!!"},
        {"non-latin after prefix", QString::fromUtf8("enc_v1:ÄÖÜ"), QString::fromUtf8("enc_v1:ÄÖÜ")},
        {"tag does not verify", tampered, tampered},
        {"another key", foreign, foreign},
        {"malformed UTF-8 inside", rawEncrypted(kFixedKey, nonce, "\xff\xfe"),
         rawEncrypted(kFixedKey, nonce, "\xff\xfe")},
        {"prefix in other case", "ENC_V1:abc", "ENC_V1:abc"},
        {"written elsewhere", rawEncrypted(kFixedKey, nonce, "from outside"), "from outside"},
    };
    for (const auto& c : cases) EXPECT_EQ(cipher.decrypt(c.input), c.expected) << c.name;

    // Without a key, reading hands values back and writing a secret fails closed.
    const CredentialCipher keyless;
    EXPECT_FALSE(keyless.hasKey());
    EXPECT_EQ(keyless.decrypt(a), a);
    EXPECT_EQ(keyless.decrypt("plain"), "plain");
    EXPECT_EQ(keyless.encrypt(""), "");
    // Capturing starts only here, so the single expected line comes from the refused encrypt() and
    // not from the calls above.
    test_support::LogCapture logs;
    try {
        (void)keyless.encrypt("secret");
        ADD_FAILURE() << "a secret came back unencrypted";
    } catch (const norbrel::NoEncryptionKeyError& e) {
        EXPECT_STREQ(e.what(), "No encryption key available; secrets were not saved.");
    }
    // An assertion rather than an expectation, because the next checks index the first line.
    ASSERT_EQ(logs.lines().size(), 1) << logs.lines().join('\n').toStdString();
    EXPECT_TRUE(logs.lines()[0].contains("No encryption key available; secrets were not saved."));
    // The closing quote is part of the search because the expected message itself contains the
    // word "secrets".
    EXPECT_FALSE(logs.lines()[0].contains("secret\"")) << "the value reached the log";
}

// The decryptor of bulk reads gives what decrypt() gives, byte for byte, for
// every kind of stored value, under its key, another key, or none.
TEST(Settings_CredentialCipherValues, DecryptorOfBulkReadsAgreesWithDecrypt) {
    const CredentialCipher cipher(kFixedKey);
    const CredentialCipher otherKey(QByteArray(32, 'k'));
    const QByteArray nonce(12, '\x07');
    QByteArray tampered = QByteArray::fromBase64(cipher.encrypt("secret").mid(7).toLatin1());
    tampered[14] = static_cast<char>(tampered[14] ^ 1);
    // Covers values that open, values under another key, and values that fail at each stage:
    // prefix, base64, length, tag and UTF-8. The 40-byte blob is long enough to be valid, so there
    // the trailing non-ASCII letter is what is wrong.
    const std::vector<QString> values = {
        "plain text",
        cipher.encrypt("secret"),
        cipher.encrypt(QString::fromUtf8("Grüße 秘密 🔑")),
        cipher.encrypt(QString::fromUtf8("\xEF\xBB\xBFstarts with a byte order mark")),
        otherKey.encrypt("another key's"),
        "enc_v1:" + QString::fromLatin1(tampered.toBase64()),
        "enc_v1:",
        "enc_v1:" + QString::fromLatin1(QByteArray(27, 'x').toBase64()),
        rawEncrypted(kFixedKey, nonce, ""),
        rawEncrypted(kFixedKey, nonce, "\xff\xfe"),
        "enc_v1:!!!not-base64!!!",
        QString::fromUtf8("enc_v1:ÄÖÜ"),
        "enc_v1:" + QString::fromLatin1(QByteArray(40, 'y').toBase64()) + QString::fromUtf8("é"),
        "ENC_V1:abc",
    };
    const CredentialCipher keyless;
    // With otherKey the roles turn round: its own value opens and those of the first cipher come
    // back as stored. Without a key all of them come back.
    for (const CredentialCipher* c : {&cipher, &otherKey, &keyless}) {
        const auto decryptor = c->decryptor();
        const auto another = decryptor.forAnotherThread();
        EXPECT_EQ(decryptor.hasKey(), c->hasKey());
        for (const QString& v : values) {
            for (const auto* d : {&decryptor, &another}) {
                // A fresh copy for each decryptor, since decryptInPlace() overwrites its argument.
                std::string bytes = v.toStdString();
                d->decryptInPlace(bytes);
                EXPECT_EQ(QString::fromStdString(bytes), c->decrypt(v)) << v.toStdString();
                // Compares raw bytes as well, because different malformed sequences can turn into
                // the same QString.
                EXPECT_EQ(bytes, c->decrypt(v).toStdString()) << v.toStdString();
            }
        }
    }
}

TEST(Settings_CredentialCipherValues, OnlySecretTextParametersAreTouched) {
    const CredentialCipher cipher(kFixedKey);
    // Each entry tests one reason to be left alone: a number, an empty string, null, an existing
    // prefix, a nested object or list, and names that differ in case or spelling. Only "token" and
    // "haToken" are non-empty plain strings at the top level under a recognised name.
    const Json params = Json::parse(R"({
        "host": "example.org", "password": 123, "apiKey": "", "token": "t0k3n",
        "nested": {"secret": "inner"}, "list": [{"password": "in-list"}],
        "Password": "capital", "api_key": "snake", "haToken": "ha-long-lived",
        "privateKey": "enc_v1:already", "accessToken": null
    })");
    const Json enc = cipher.encryptParams(params);
    ASSERT_TRUE(enc.is_object());
    std::vector<std::string> keys, encKeys;
    for (auto it = params.begin(); it != params.end(); ++it) keys.push_back(it.key());
    for (auto it = enc.begin(); it != enc.end(); ++it) encKeys.push_back(it.key());
    EXPECT_EQ(encKeys, keys) << "key order changed";

    std::vector<std::string> changed;
    for (auto it = params.begin(); it != params.end(); ++it)
        if (enc.at(it.key()) != it.value()) changed.push_back(it.key());
    EXPECT_EQ(changed, (std::vector<std::string>{"token", "haToken"}));
    EXPECT_TRUE(QString::fromStdString(enc.at("token").get<std::string>()).startsWith("enc_v1:"));

    EXPECT_EQ(cipher.encryptParams(enc), enc) << "encrypting again must leave encrypted values alone";
    const Json dec = cipher.decryptParams(enc);
    // "enc_v1:already" survives too: its seven base64 characters hold only 5 bytes, far below 28,
    // so it is handed back unchanged.
    EXPECT_EQ(dec, params);

    // Not a map: handed back as given. No key: reading hands back, writing a
    // plain secret fails closed, and a map with nothing left to seal passes.
    EXPECT_EQ(cipher.encryptParams(Json::array({"password"})), Json::array({"password"}));
    const CredentialCipher keyless;
    EXPECT_EQ(keyless.decryptParams(enc), enc);
    EXPECT_THROW((void)keyless.encryptParams(params), norbrel::NoEncryptionKeyError);
    // A missing key matters only when something must be sealed. Here the secret fields hold a
    // number, an empty string and an already prefixed value, so nothing throws.
    const Json nothingToSeal = {{"host", "h"}, {"password", 123}, {"apiKey", ""}, {"token", "enc_v1:sealed"}};
    EXPECT_EQ(keyless.encryptParams(nothingToSeal), nothingToSeal);
}

TEST_F(Settings_CredentialCipher, UnusableStoredKeyIsNeverReplacedAndTheKeyFileTakesOver) {
    // Only base64 of exactly 32 bytes counts as a key; the two wrong lengths lie on either side of
    // that.
    const std::vector<std::pair<const char*, QString>> cases = {
        {"not base64", "this is not base64 at all"},
        {"16 bytes", QString::fromLatin1(QByteArray(16, 'a').toBase64())},
        {"33 bytes", QString::fromLatin1(QByteArray(33, 'a').toBase64())},
        {"empty", ""},
    };
    for (const auto& [name, stored] : cases) {
        await(SecureStorage::instance()->write("mcp_credential_cipher_key_v1", stored));
        auto cipher = std::make_shared<CredentialCipher>();
        await(cipher->init());
        EXPECT_EQ(cipher->keySource(), CredentialCipher::KeySource::File) << name;
        const QString sealed = cipher->encrypt("pw");
        EXPECT_TRUE(sealed.startsWith("enc_v1:")) << name;
        EXPECT_EQ(cipher->decrypt(sealed), "pw") << name;
        // The entry must still be there with its old content. For the empty case that means a
        // present but empty string, which is not equal to nullopt.
        EXPECT_EQ(keyringEntryViaLibsecret(), std::optional<QString>(stored)) << name;
        EXPECT_TRUE(QFileInfo::exists(CredentialCipher::keyFilePath())) << name;
    }
}

TEST_F(Settings_CredentialCipher, WithoutKeyringTheKeyFileKeepsSecretsEncrypted) {
    useUnreachableKeyring();
    test_support::LogCapture logs;
    auto cipher = std::make_shared<CredentialCipher>();
    await(cipher->init());
    ASSERT_EQ(cipher->keySource(), CredentialCipher::KeySource::File);
    EXPECT_TRUE(logs.contains("[CredentialCipher]"));

    const QString path = CredentialCipher::keyFilePath();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // Only the owner may read or write the key file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Trimmed so that whitespace around the key cannot hide a match when the log lines are
    // searched for it below.
    const QByteArray fileText = f.readAll().trimmed();
    EXPECT_EQ(QByteArray::fromBase64(fileText).size(), 32);
    for (const auto& line : logs.lines()) EXPECT_FALSE(line.contains(QString::fromLatin1(fileText))) << "key logged";

    // A task record written now carries no plain secret.
    const Json params = {{"host", "h"}, {"password", "pa55-Plain-Text"}};
    // Has to run before toJson(), which seals the parameters only once the cipher is bound to the
    // task models.
    await(norbrel::setUpCredentialCipher());
    EXPECT_EQ(CredentialCipher::instance().keySource(), CredentialCipher::KeySource::File);
    const Json written = norbrel_api::InternalMcpEntry("e1", "ssh", {.initParams = params}).toJson();
    EXPECT_EQ(written.dump().find("pa55-Plain-Text"), std::string::npos) << written.dump();
    const Json writtenParams = written.at("init_params");

    // The next start without keyring reads it with the same file key.
    auto restarted = std::make_shared<CredentialCipher>();
    await(restarted->init());
    EXPECT_EQ(restarted->decryptParams(writtenParams), params);

    // Once the keyring is back, a new keyring key encrypts; the file key still decrypts.
    SecureStorage::resetInstance();
    auto back = std::make_shared<CredentialCipher>();
    await(back->init());
    EXPECT_EQ(back->keySource(), CredentialCipher::KeySource::Keyring);
    EXPECT_EQ(back->decryptParams(writtenParams), params);
    const QString fresh = back->encrypt("new");
    // decrypt() returns its input when the key does not fit, so getting the sealed text back
    // proves that the file key cannot open it.
    EXPECT_EQ(restarted->decrypt(fresh), fresh) << "new values use the keyring key, not the file key";
}

TEST_F(Settings_CredentialCipher, DamagedKeyFileIsLeftAlone) {
    useUnreachableKeyring();
    const QString path = CredentialCipher::keyFilePath();
    // Opening a file for writing does not create its directory, so that has to exist first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    {
        // The inner block closes the file, which flushes the text to disk before init() reads it.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("garbage");
    }
    auto cipher = std::make_shared<CredentialCipher>();
    await(cipher->init());
    // With no keyring and an unreadable key file the cipher stays keyless instead of writing a new
    // key over the old content.
    EXPECT_FALSE(cipher->hasKey());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "garbage");
}

TEST_F(Settings_CredentialCipher, StartUpBindsTheTaskModelHooks) {
    const Json params = {{"host", "10.0.0.5"}, {"password", "Very-Secret-Pw-42"}, {"port", 22}};
    // Built before start-up and used again after it, which shows that sealing happens when the
    // entry is written out, not when it is constructed.
    const norbrel_api::InternalMcpEntry entry("e1", "ssh", {.initParams = params});
    EXPECT_NE(entry.toJson().dump().find("Very-Secret-Pw-42"), std::string::npos) << "no hook before start-up";

    await(norbrel::setUpCredentialCipher());
    // Checked first because a cipher without a key throws when asked to seal a password.
    ASSERT_TRUE(CredentialCipher::instance().hasKey());
    const Json stored = entry.toJson();
    EXPECT_EQ(stored.dump().find("Very-Secret-Pw-42"), std::string::npos) << stored.dump();
    // Reading opens the sealed password again, and the host and the numeric port come back
    // unchanged.
    EXPECT_EQ(norbrel_api::InternalMcpEntry::fromJson(stored).initParams(), params);
    EXPECT_NE(entry.toPlainJson().dump().find("Very-Secret-Pw-42"), std::string::npos) << "the server form stays plain";
}

} // namespace
