#pragma once
// Protects secret values at rest: passwords, keys and tokens among the
// parameters of built-in tool servers and in the stores that keep secrets.
//
// An encrypted value is "enc_v1:" followed by the padded standard base64 of
// nonce (12 bytes) + AES-256-GCM ciphertext of the UTF-8 text + tag (16 bytes),
// with no associated data. Any text without that prefix is a plain value and
// passes through. The key is random, one per installation, kept as base64
// under "mcp_credential_cipher_key_v1" in secure storage.
//
// When the keyring cannot give a key (unreachable, locked, refusing the
// write), the cipher does not fall back to writing secrets in the clear: it
// uses a key kept in a file only the user may read (mode 0600) in the
// application-support folder, made on first need. Decrypting tries the
// keyring key first and then the file key, so values written during a
// keyring outage stay readable once the keyring is back.
//
// Without any key (before init, or when neither the keyring nor the key file
// gives one) writing a secret fails closed: encrypt and encryptParams throw
// NoEncryptionKeyError instead of handing the secret back in the clear, and
// log one line that names no value. Reading keeps working: plain stored
// values and values that cannot be decrypted come back as they are.

#include "mcp_core/utils/json_fwd.h"

#include <QByteArray>
#include <QCoroTask>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace norbrel {

// A secret was about to be written while the cipher had no key; nothing was
// written. Its text is the one the user sees.
class NoEncryptionKeyError : public std::runtime_error {
public:
    static constexpr const char* kMessage = "No encryption key available; secrets were not saved.";
    NoEncryptionKeyError() : std::runtime_error(kMessage) {}
};

// The shape of the task model's parameter hooks: a parameter map in, a new
// parameter map out.
using ParamsTransform = std::function<mcp_core::Json(const mcp_core::Json&)>;

class CredentialCipher : public std::enable_shared_from_this<CredentialCipher> {
    struct Keys;

public:
    static constexpr const char* kKeyStorageName = "mcp_credential_cipher_key_v1";
    static constexpr const char* kPrefix = "enc_v1:";
    static constexpr int kKeyLength = 32;
    static constexpr int kNonceLength = 12;
    static constexpr int kTagLength = 16;

    // The parameter names whose text values are secret, compared exactly and
    // only at the top level of a parameter map: the task model's list
    // (norbrel_api::secretParamNames), which every other rule on secrets reads too.
    static const QStringList& secretParamNames();
    // The fallback key file: applicationSupportDir()/credential_cipher_key_v1.
    static QString keyFilePath();

    enum class KeySource { None, Keyring, File };

    CredentialCipher();                        // without a key until init()
    explicit CredentialCipher(QByteArray key); // a fixed key (tests, benchmarks); must be 32 bytes

    // The process-wide cipher, made on first use without a key.
    static CredentialCipher& instance();
    // Drops the process-wide cipher (tests); the next instance() is a fresh
    // one without a key.
    static void resetInstance();

    // Reads the key from secure storage, making and storing one when there is
    // none; falls back to the key file when the keyring cannot give a key.
    // Never fails.
    QCoro::Task<void> init();

    bool hasKey() const;
    KeySource keySource() const; // where the key used for encrypting came from

    // An empty text comes back as it is. Without a key a non-empty text
    // throws NoEncryptionKeyError; a failing cipher primitive throws
    // std::runtime_error.
    QString encrypt(const QString& text) const;
    QString decrypt(const QString& text) const; // never throws; anything that does not verify comes back unchanged
    // Without a key: the very map when it holds no secret text that still
    // needs encrypting, else NoEncryptionKeyError.
    mcp_core::Json encryptParams(const mcp_core::Json& params) const;
    mcp_core::Json decryptParams(const mcp_core::Json& params) const;

    // Decrypts many stored values with the keys the cipher had when it was
    // made, on the thread that uses it (one per thread): each key's cipher
    // context is set up once instead of once per value. Its results are those
    // of decrypt(), byte for byte.
    class Decryptor {
    public:
        ~Decryptor();
        Decryptor(Decryptor&&) noexcept;
        Decryptor(const Decryptor&) = delete;
        Decryptor& operator=(const Decryptor&) = delete;
        Decryptor& operator=(Decryptor&&) = delete;

        bool hasKey() const;
        // A decryptor with the same keys, for another thread.
        Decryptor forAnotherThread() const;
        // Whether both were made from the same keys, so they read every value alike.
        bool sameKeysAs(const Decryptor& other) const;
        // `value` is a stored text in UTF-8; an "enc_v1:" value that decrypts
        // is replaced by its plain text, anything else stays as it is.
        void decryptInPlace(std::string& value) const;

    private:
        friend class CredentialCipher;
        struct Impl;
        explicit Decryptor(std::unique_ptr<Impl> impl);
        static Decryptor withKeys(std::shared_ptr<const Keys> keys);
        std::unique_ptr<Impl> _impl;
    };
    Decryptor decryptor() const;

    // encryptParams / decryptParams of whatever instance() is at call time,
    // for the task model's hooks. The encrypting hook passes parameters
    // through while there is no key: a record's JSON form is not yet a write,
    // and every store that writes one encrypts (and fails closed) itself.
    static ParamsTransform encryptParamsFunction();
    static ParamsTransform decryptParamsFunction();

private:
    [[noreturn]] void failClosed() const;

    // Decryption contexts that already hold the keys' schedules, lent to one
    // decrypt() at a time so that a single value pays only for its own bytes.
    struct ContextPool;
    struct Keys {
        std::optional<QByteArray> keyring;
        std::optional<QByteArray> file;
        std::shared_ptr<ContextPool> contexts = makeContextPool();
        const QByteArray* encryptionKey() const;
    };
    static std::shared_ptr<ContextPool> makeContextPool();
    // Replaced whole by init(), never changed in place, so a read on a worker
    // keeps the keys it started with while the UI thread sets up new ones.
    std::shared_ptr<const Keys> keys() const;
    mutable QMutex _keysMutex;
    std::shared_ptr<const Keys> _keys;
};

// Binds the task model's encrypt and decrypt hooks (norbrel_api) to
// encryptParams and decryptParams of the process-wide cipher.
void installCredentialCipherHooks();

// The cipher's start-up step, run by every entry point that can save (the
// program's start-up, scheduled and background runs, test helpers) before it
// saves: awaits the process-wide cipher's init, then installs the hooks. A
// failure is logged as "Failed to initialize CredentialCipher/delegates: "
// followed by the error, and start-up goes on; without a key it logs that
// secrets cannot be saved (every such write then fails closed).
QCoro::Task<void> setUpCredentialCipher();

} // namespace norbrel
