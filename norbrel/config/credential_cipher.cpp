#include "norbrel/config/credential_cipher.h"

#include "mcp_core/utils/crypto_api.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"
#include "mcp_core/utils/paths.h"
#include "norbrel/platform/private_files.h"
#include "norbrel/platform/secure_storage.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel_api/models/secret_fields.h"
#include "norbrel_api/models/task_model_hooks.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace norbrel {

using mcp_core::Json;

namespace {

using mcp_core::libcrypto;

const QString kPrefixText = QString::fromLatin1(CredentialCipher::kPrefix);
constexpr int kPrefixLength = 7;

std::shared_ptr<CredentialCipher>& instanceSlot() {
    static std::shared_ptr<CredentialCipher> slot;
    return slot;
}

// The kernel's random source, the one OpenSSL seeds itself from: a first
// start makes its key without loading OpenSSL, which a start that decrypts
// nothing never needs.
QByteArray randomBytes(int n) {
    QByteArray out(n, Qt::Uninitialized);
    for (qsizetype filled = 0; filled < out.size();) {
        const ssize_t got = ::getrandom(out.data() + filled, static_cast<size_t>(out.size() - filled), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw std::runtime_error("the secure random source failed");
        filled += got;
    }
    return out;
}

std::optional<QByteArray> strictBase64(const QByteArray& text) {
    auto result = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!result) return std::nullopt;
    return *result;
}

// A stored key text that is standard base64 of exactly 32 bytes.
std::optional<QByteArray> decodeKey(const QString& text) {
    const QByteArray latin = text.toLatin1();
    if (QString::fromLatin1(latin) != text) return std::nullopt;
    auto key = strictBase64(latin);
    if (!key || key->size() != CredentialCipher::kKeyLength) return std::nullopt;
    return key;
}

struct CtxDeleter {
    void operator()(EVP_CIPHER_CTX* c) const { libcrypto().EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

// AES-256-GCM fetched once: OpenSSL otherwise looks the algorithm up again
// at every set-up of a context, a good part of the cost of one short value.
const EVP_CIPHER* aes256Gcm() {
    static const EVP_CIPHER* const fetched = [] {
        const EVP_CIPHER* c = libcrypto().EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
        return c ? c : libcrypto().EVP_aes_256_gcm();
    }(); // kept until exit
    return fetched;
}

QByteArray gcmEncrypt(const QByteArray& key, const QByteArray& nonce, const QByteArray& plain) {
    Ctx ctx(libcrypto().EVP_CIPHER_CTX_new());
    QByteArray out(plain.size() + CredentialCipher::kTagLength, Qt::Uninitialized);
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    int len = 0;
    // The nonce has GCM's default length, so cipher, key and nonce go in one set-up.
    static_assert(CredentialCipher::kNonceLength == 12);
    if (!ctx || nonce.size() != CredentialCipher::kNonceLength ||
        libcrypto().EVP_EncryptInit_ex(ctx.get(), aes256Gcm(), nullptr,
                                       reinterpret_cast<const unsigned char*>(key.constData()),
                                       reinterpret_cast<const unsigned char*>(nonce.constData())) != 1 ||
        libcrypto().EVP_EncryptUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char*>(plain.constData()),
                                      plain.size()) != 1 ||
        libcrypto().EVP_EncryptFinal_ex(ctx.get(), o + len, &len) != 1 ||
        libcrypto().EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, CredentialCipher::kTagLength,
                                        o + plain.size()) != 1)
        throw std::runtime_error("AES-GCM encryption failed");
    return out;
}

std::optional<QString> strictUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

// --- the key file -----------------------------------------------------------

struct FileKeyOutcome {
    std::optional<QByteArray> key;
    QString problem; // for the log; never holds key material
};

std::optional<QByteArray> readWholeFile(const QString& path, QString* problem) {
    const QByteArray p = QFile::encodeName(path);
    const int fd = ::open(p.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *problem = QStringLiteral("cannot open the key file: ") + QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    // Only the user may read it; tighten a file that someone loosened.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & 077)) ::fchmod(fd, 0600);
    QByteArray out;
    char buf[256];
    for (;;) {
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        out.append(buf, r);
        if (out.size() > 4096) break;
    }
    ::close(fd);
    return out;
}

// Reads the key file, and makes it when `create` is set and there is none.
FileKeyOutcome loadFileKey(const QString& path, bool create) {
    FileKeyOutcome out;
    if (QFileInfo::exists(path)) {
        auto text = readWholeFile(path, &out.problem);
        if (!text) return out;
        out.key = decodeKey(QString::fromLatin1(text->trimmed()));
        if (!out.key) out.problem = QStringLiteral("the key file does not hold a 32-byte key; it is left as it is");
        return out;
    }
    if (!create) return out;
    const QString dir = QFileInfo(path).absolutePath();
    try {
        private_files::privateFolder(dir);
    } catch (const std::exception&) {
        out.problem = QStringLiteral("cannot create the folder ") + dir;
        return out;
    }
    QByteArray key;
    try {
        key = randomBytes(CredentialCipher::kKeyLength);
    } catch (const std::exception& e) {
        out.problem = mcp_core::messageOf(e);
        return out;
    }
    const QByteArray text = key.toBase64() + '\n';
    // Written under a temporary name and linked into place, so a second
    // process that makes the file at the same moment never sees half a key,
    // and whichever file came first wins.
    QByteArray tmpl = QFile::encodeName(path + QStringLiteral(".XXXXXX"));
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) {
        out.problem = QStringLiteral("cannot create the key file: ") + QString::fromLocal8Bit(std::strerror(errno));
        return out;
    }
    ::fchmod(fd, 0600);
    bool ok = ::write(fd, text.constData(), text.size()) == text.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (ok && ::link(tmpl.constData(), QFile::encodeName(path).constData()) != 0) {
        ok = false;
        if (errno == EEXIST) {
            ::unlink(tmpl.constData());
            return loadFileKey(path, false);
        }
        out.problem = QStringLiteral("cannot create the key file: ") + QString::fromLocal8Bit(std::strerror(errno));
    }
    ::unlink(tmpl.constData());
    if (ok) out.key = key;
    else if (out.problem.isEmpty()) out.problem = QStringLiteral("cannot write the key file");
    return out;
}

} // namespace

const QStringList& CredentialCipher::secretParamNames() { return norbrel_api::secretParamNames(); }

QString CredentialCipher::keyFilePath() {
    return mcp_core::paths::applicationSupportDir() + QStringLiteral("/credential_cipher_key_v1");
}

CredentialCipher::CredentialCipher() : _keys(std::make_shared<const Keys>()) {}

CredentialCipher::CredentialCipher(QByteArray key) {
    if (key.size() != kKeyLength) throw std::invalid_argument("a credential cipher key has 32 bytes");
    auto keys = std::make_shared<Keys>();
    keys->keyring = std::move(key);
    _keys = std::move(keys);
}

std::shared_ptr<const CredentialCipher::Keys> CredentialCipher::keys() const {
    QMutexLocker lock(&_keysMutex);
    return _keys;
}

CredentialCipher& CredentialCipher::instance() {
    auto& slot = instanceSlot();
    if (!slot) slot = std::make_shared<CredentialCipher>();
    return *slot;
}

void CredentialCipher::resetInstance() { instanceSlot().reset(); }

const QByteArray* CredentialCipher::Keys::encryptionKey() const {
    if (keyring) return &*keyring;
    if (file) return &*file;
    return nullptr;
}

bool CredentialCipher::hasKey() const { return keys()->encryptionKey() != nullptr; }

CredentialCipher::KeySource CredentialCipher::keySource() const {
    const auto k = keys();
    if (k->keyring) return KeySource::Keyring;
    if (k->file) return KeySource::File;
    return KeySource::None;
}

QCoro::Task<void> CredentialCipher::init() {
    // Keep ourselves alive across the waits when we are shared (the process-wide instance is).
    auto self = weak_from_this().lock();
    Keys next;
    bool keyringGaveNoKey = false;
    auto noKeyringKey = [&keyringGaveNoKey](const QString& reason) {
        keyringGaveNoKey = true;
        log.warning(QStringLiteral("[CredentialCipher] Secure storage gave no key, using the key file: ") + reason);
    };
    try {
        auto storage = SecureStorage::instance();
        const QString name = QString::fromLatin1(kKeyStorageName);
        // Without a keyring this read fails at every start: its failure is a value, not a throw.
        auto reading = storage->tryRead(name);
        const SecureStorage::ReadOutcome read = co_await reading;
        if (read.failed()) {
            noKeyringKey(read.error);
        } else if (read.value) {
            next.keyring = decodeKey(*read.value);
            if (!next.keyring) {
                // Never replaced: the entry may still be repaired, and a new key
                // would make every value written under the old one unreadable.
                // Secrets still never go out plain: the key file takes over.
                log.warning(
                    QStringLiteral("[CredentialCipher] The stored key is not a 32-byte base64 key; "
                                   "it is left as it is and the key file is used"));
                keyringGaveNoKey = true;
            }
        } else {
            const QByteArray fresh = randomBytes(kKeyLength);
            const QString encoded = QString::fromLatin1(fresh.toBase64());
            co_await storage->write(name, encoded);
            next.keyring = fresh;
            log.info(QStringLiteral("[CredentialCipher] Created a new key in secure storage"));
        }
    } catch (const std::exception& e) {
        noKeyringKey(mcp_core::messageOf(e));
    }
    // The file key is also read when the keyring works, for values written
    // while it did not.
    auto future =
        QtConcurrent::run([path = keyFilePath(), create = keyringGaveNoKey] { return loadFileKey(path, create); });
    const FileKeyOutcome file = co_await future;
    if (!file.problem.isEmpty()) log.warning(QStringLiteral("[CredentialCipher] ") + file.problem);
    next.file = file.key;
    auto fresh = std::make_shared<const Keys>(std::move(next));
    QMutexLocker lock(&_keysMutex);
    _keys = std::move(fresh);
}

void CredentialCipher::failClosed() const {
    log.error(QStringLiteral("[CredentialCipher] ") + QString::fromLatin1(NoEncryptionKeyError::kMessage));
    throw NoEncryptionKeyError();
}

QString CredentialCipher::encrypt(const QString& text) const {
    if (text.isEmpty()) return text;
    const auto k = keys();
    const QByteArray* key = k->encryptionKey();
    if (!key) failClosed();
    const QByteArray nonce = randomBytes(kNonceLength);
    const QByteArray blob = nonce + gcmEncrypt(*key, nonce, text.toUtf8());
    return kPrefixText + QString::fromLatin1(blob.toBase64());
}

// One context per key, in the order decrypt() tries them (keyring, then file).
struct CredentialCipher::ContextPool {
    QMutex mutex;
    std::vector<std::vector<Ctx>> idle;
};

std::shared_ptr<CredentialCipher::ContextPool> CredentialCipher::makeContextPool() {
    return std::make_shared<ContextPool>();
}

namespace {

// A context set up for decrypting under `key`; only the nonce changes from value to value.
Ctx decryptionContext(const QByteArray& key) {
    Ctx ctx(libcrypto().EVP_CIPHER_CTX_new());
    if (!ctx || libcrypto().EVP_DecryptInit_ex(ctx.get(), aes256Gcm(), nullptr, nullptr, nullptr) != 1 ||
        libcrypto().EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, CredentialCipher::kNonceLength, nullptr) !=
            1 ||
        libcrypto().EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr,
                                       reinterpret_cast<const unsigned char*>(key.constData()), nullptr) != 1)
        return nullptr;
    return ctx;
}

// Plain bytes of `blob` (nonce, ciphertext, tag) into `plain`, or false when
// the tag does not verify under the key `ctx` was set up with.
bool openBlob(EVP_CIPHER_CTX* ctx, const QByteArray& blob, QByteArray& plain) {
    const int n = int(blob.size()) - CredentialCipher::kNonceLength - CredentialCipher::kTagLength;
    const auto* b = reinterpret_cast<const unsigned char*>(blob.constData());
    plain.resize(n);
    auto* p = reinterpret_cast<unsigned char*>(plain.data());
    int len = 0;
    // OpenSSL copies the tag; it only asks for a writable pointer.
    auto* tag = const_cast<unsigned char*>(b + blob.size() - CredentialCipher::kTagLength);
    return libcrypto().EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, b) == 1 &&
           libcrypto().EVP_DecryptUpdate(ctx, p, &len, b + CredentialCipher::kNonceLength, n) == 1 &&
           libcrypto().EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, CredentialCipher::kTagLength, tag) == 1 &&
           libcrypto().EVP_DecryptFinal_ex(ctx, p + len, &len) == 1;
}

} // namespace

QString CredentialCipher::decrypt(const QString& text) const {
    const auto k = keys();
    if (!k->encryptionKey() || !text.startsWith(kPrefixText)) return text;
    // Base64 is ASCII: a text with any other character is no value of ours
    // (not Latin-1, or not base64) and stays as it is.
    const QStringView rest = QStringView(text).mid(kPrefixLength);
    QByteArray encoded(rest.size(), Qt::Uninitialized);
    char* e = encoded.data();
    for (const QChar c : rest) {
        if (c.unicode() >= 0x80) return text;
        *e++ = char(c.unicode());
    }
    const auto blob = strictBase64(encoded);
    if (!blob || blob->size() < kNonceLength + kTagLength) return text;
    ContextPool& pool = *k->contexts;
    std::vector<Ctx> contexts;
    {
        QMutexLocker lock(&pool.mutex);
        if (!pool.idle.empty()) {
            contexts = std::move(pool.idle.back());
            pool.idle.pop_back();
        }
    }
    if (contexts.empty())
        for (const auto* key : {k->keyring ? &*k->keyring : nullptr, k->file ? &*k->file : nullptr}) {
            if (!key) continue;
            Ctx ctx = decryptionContext(*key);
            if (!ctx) return text;
            contexts.push_back(std::move(ctx));
        }
    QString out = text;
    QByteArray plain;
    for (const Ctx& ctx : contexts) {
        if (!openBlob(ctx.get(), *blob, plain)) continue;
        if (auto decoded = strictUtf8(plain)) out = std::move(*decoded);
        break;
    }
    QMutexLocker lock(&pool.mutex);
    pool.idle.push_back(std::move(contexts));
    return out;
}

// --- reading many values ---

struct CredentialCipher::Decryptor::Impl {
    std::shared_ptr<const Keys> keys;
    // One context per key, in the order decrypt() tries them, each holding its
    // key schedule; only the nonce changes from value to value. Made for the
    // first encrypted value: most reads meet none, and the first cipher set-up
    // starts OpenSSL itself (its configuration and providers, megabytes of
    // its library), which a start that decrypts nothing should not pay for.
    mutable std::vector<Ctx> contexts;
    mutable QByteArray blob;
    mutable QByteArray plain;

    // Only called with an encryption key, so at least one context results.
    const std::vector<Ctx>& ready() const {
        if (!contexts.empty()) return contexts;
        for (const auto* key : {keys->keyring ? &*keys->keyring : nullptr, keys->file ? &*keys->file : nullptr}) {
            if (!key) continue;
            Ctx ctx = decryptionContext(*key);
            if (!ctx) throw std::runtime_error("AES-GCM set-up failed");
            contexts.push_back(std::move(ctx));
        }
        return contexts;
    }

    bool open(EVP_CIPHER_CTX* ctx) const { return openBlob(ctx, blob, plain); }
};

CredentialCipher::Decryptor::Decryptor(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}
CredentialCipher::Decryptor::~Decryptor() = default;
CredentialCipher::Decryptor::Decryptor(Decryptor&&) noexcept = default;

bool CredentialCipher::Decryptor::hasKey() const { return _impl->keys->encryptionKey() != nullptr; }

CredentialCipher::Decryptor CredentialCipher::decryptor() const { return Decryptor::withKeys(keys()); }

CredentialCipher::Decryptor CredentialCipher::Decryptor::forAnotherThread() const { return withKeys(_impl->keys); }

bool CredentialCipher::Decryptor::sameKeysAs(const Decryptor& other) const { return _impl->keys == other._impl->keys; }

CredentialCipher::Decryptor CredentialCipher::Decryptor::withKeys(std::shared_ptr<const Keys> keys) {
    auto impl = std::make_unique<Decryptor::Impl>();
    impl->keys = std::move(keys);
    return Decryptor(std::move(impl));
}

void CredentialCipher::Decryptor::decryptInPlace(std::string& value) const {
    // The same steps as decrypt(), on the UTF-8 bytes.
    if (!hasKey() || value.compare(0, kPrefixLength, CredentialCipher::kPrefix) != 0) return;
    const std::string_view encoded = std::string_view(value).substr(kPrefixLength);
    // A character beyond ASCII is either not Latin-1 or not base64: unchanged either way.
    for (const char c : encoded)
        if (static_cast<unsigned char>(c) >= 0x80) return;
    const QByteArray raw = QByteArray::fromRawData(encoded.data(), qsizetype(encoded.size()));
    auto decoded = QByteArray::fromBase64Encoding(raw, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() < kNonceLength + kTagLength) return;
    _impl->blob = std::move(decoded.decoded);
    for (const Ctx& ctx : _impl->ready()) {
        if (!_impl->open(ctx.get())) continue;
        if (auto text = strictUtf8(_impl->plain)) value = text->toStdString();
        return;
    }
}

Json CredentialCipher::encryptParams(const Json& params) const {
    if (!params.is_object()) return params;
    if (!hasKey()) {
        for (const auto& name : secretParamNames()) {
            auto it = params.find(name.toStdString());
            if (it == params.end() || !it->is_string()) continue;
            const std::string& value = it->get_ref<const std::string&>();
            if (!value.empty() && !mcp_core::toQ(value).startsWith(kPrefixText)) failClosed();
        }
        return params;
    }
    Json out = params;
    for (const auto& name : secretParamNames()) {
        auto it = out.find(name.toStdString());
        if (it == out.end() || !it->is_string()) continue;
        const QString value = mcp_core::toQ(it->get<std::string>());
        if (value.isEmpty() || value.startsWith(kPrefixText)) continue;
        *it = mcp_core::json::text(encrypt(value));
    }
    return out;
}

Json CredentialCipher::decryptParams(const Json& params) const {
    if (!hasKey() || !params.is_object()) return params;
    Json out = params;
    for (const auto& name : secretParamNames()) {
        auto it = out.find(name.toStdString());
        if (it == out.end() || !it->is_string()) continue;
        const QString value = mcp_core::toQ(it->get<std::string>());
        if (value.isEmpty()) continue;
        *it = mcp_core::json::text(decrypt(value));
    }
    return out;
}

ParamsTransform CredentialCipher::encryptParamsFunction() {
    return [](const Json& params) {
        const CredentialCipher& cipher = instance();
        return cipher.hasKey() ? cipher.encryptParams(params) : params;
    };
}

ParamsTransform CredentialCipher::decryptParamsFunction() {
    return [](const Json& params) { return instance().decryptParams(params); };
}

void installCredentialCipherHooks() {
    norbrel_api::setEncryptParamsHook(CredentialCipher::encryptParamsFunction());
    norbrel_api::setDecryptParamsHook(CredentialCipher::decryptParamsFunction());
}

QCoro::Task<void> setUpCredentialCipher() {
    try {
        co_await CredentialCipher::instance().init();
        installCredentialCipherHooks();
        if (!CredentialCipher::instance().hasKey())
            log.error(
                QStringLiteral("[CredentialCipher] No key from the keyring or the key file; saving a secret "
                               "will fail until one can be read"));
    } catch (const std::exception& e) {
        log.error(QStringLiteral("Failed to initialize CredentialCipher/delegates: ") + mcp_core::messageOf(e));
    }
}

} // namespace norbrel
