// The vault file: key derivation, cipher, the file layout, its export and
// its reading, and the native dialogs around them.
#include "mcp_core/utils/crypto_api.h"
#include "mcp_core/utils/error_text.h"
#include "norbrel/services/vault/settings_vault_service.h"
#include "norbrel/l10n/l.h"

#include "norbrel/platform/native_file_dialogs.h"
#include "norbrel/utils/app_logger.h"

#include <QCoroFuture>
#include <QDir>
#include <QSaveFile>
#include <QStringDecoder>
#include <QtConcurrent>

#include <memory>

namespace norbrel {

namespace js = mcp_core::json;
using mcp_core::Json;

// Hands the fixed name "VaultException" to NamedError beside the text, so handlers can tell a bad
// vault or password from the plain runtime_errors thrown elsewhere here.
VaultException::VaultException(const QString& message)
    : mcp_core::NamedError("VaultException", message.toStdString()) {}

// The fixed order and spelling go into the payload under "_sections". With only configuration and
// skills set the result is ["configuration", "skills"]; with nothing set it is empty.
QStringList VaultOptions::sectionNames() const {
    QStringList names;
    if (configuration) names << QStringLiteral("configuration");
    if (scripts) names << QStringLiteral("scripts");
    if (tasks) names << QStringLiteral("tasks");
    if (playgroundSessions) names << QStringLiteral("playground_sessions");
    if (skills) names << QStringLiteral("skills");
    if (serverConnections) names << QStringLiteral("server_connections");
    return names;
}

SettingsVaultService& SettingsVaultService::instance() {
    static SettingsVaultService service;
    return service;
}

namespace {

using mcp_core::libcrypto;

// The texts decryptPayload throws, one per stage: file length, leading magic, then decryption or
// parsing, then the magic inside the decrypted payload.
const QString kTooShort = QStringLiteral("Invalid vault file (too short).");
const QString kNotAVault = QStringLiteral("Not a Norbrel vault file.");
const QString kWrongPassword = QStringLiteral("Wrong password or corrupted vault file.");
const QString kIntegrity = QStringLiteral("Wrong password (integrity check failed).");

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// An AES-256-CBC context with PKCS#7 padding, set up for one direction.
CipherContext _makeCipher(const QByteArray& key, const QByteArray& iv, bool encrypt) {
    // OpenSSL gets bare pointers and reads the full key and IV whatever the arrays hold, so a
    // short one has to be stopped here, before it is read past its end.
    if (key.size() != SettingsVaultService::kKeyLength || iv.size() != SettingsVaultService::kIvLength)
        throw std::invalid_argument("AES-256-CBC needs a 32-byte key and a 16-byte IV");
    // The context is owned from its first moment, so each throw below frees it, through the same
    // library table that made it.
    CipherContext ctx(libcrypto().EVP_CIPHER_CTX_new(), libcrypto().EVP_CIPHER_CTX_free);
    if (!ctx) throw std::runtime_error("Could not create a cipher context");
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    const auto* v = reinterpret_cast<const unsigned char*>(iv.constData());
    if (libcrypto().EVP_CipherInit_ex(ctx.get(), libcrypto().EVP_aes_256_cbc(), nullptr, k, v, encrypt ? 1 : 0) != 1)
        throw std::runtime_error("Could not set up AES-256-CBC");
    // With padding on, the final call appends 1 to 16 bytes when encrypting, and checks and strips
    // them when decrypting.
    libcrypto().EVP_CIPHER_CTX_set_padding(ctx.get(), 1);
    return ctx;
}

// The buffer starts uninitialized, so it may only leave this function once RAND_bytes has reported
// success with 1.
QByteArray randomBytes(int count) {
    QByteArray out(count, Qt::Uninitialized);
    if (libcrypto().RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), count) != 1)
        throw std::runtime_error("The secure random source failed");
    return out;
}

// Strict UTF-8: any malformed sequence fails.
std::optional<QString> strictUtf8(const QByteArray& bytes) {
    // Stateless makes a sequence cut off at the end count as an error; otherwise the decoder would
    // hold it back and wait for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() is lazy: the bytes are converted by this assignment to a QString, so hasError()
    // means something only after it.
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

QString fileDialogUnavailable() {
    return QStringLiteral("File dialog not available. Please install zenity:\n  sudo apt install zenity");
}

// The install hint in place of a dialog error that says no dialog program could run.
[[noreturn]] void rethrowDialogError(const std::exception& e) {
    const QString text = mcp_core::messageOf(e);
    // The error is told apart by its wording alone: a message naming neither dialog program nor
    // "executable" keeps its own text.
    if (text.contains(QLatin1String("zenity")) || text.contains(QLatin1String("kdialog")) ||
        text.contains(QLatin1String("executable")))
        throw std::runtime_error(fileDialogUnavailable().toStdString());
    // A bare throw passes on the exception being handled with its type intact. It needs an active
    // handler, so call this function only from inside a catch block.
    throw;
}

// The error text, empty on success.
QString writeReplacing(const QString& path, const QByteArray& bytes) {
    // QSaveFile writes beside the target and renames only after a complete,
    // flushed write, so the earlier file survives any failure.
    QSaveFile file(path);
    // Where no temporary file can be made beside the target, open() now fails; with the fallback
    // it would write straight over the earlier file.
    file.setDirectWriteFallback(false);
    // Unbuffered, so a short write (a full disk, a file size limit) shows in
    // write()'s count; a buffered QSaveFile would flush a truncated file at
    // commit and rename it over the target as if all were well.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return "Could not write " + path + ": " + file.errorString();
    if (file.write(bytes) != bytes.size()) {
        // Read before cancelWriting(), which puts its own message in place of the real cause.
        const QString error = file.errorString();
        file.cancelWriting();
        return "Could not write " + path + ": " + error;
    }
    // Only commit() renames the temporary file over the target; a QSaveFile destroyed without it
    // leaves the target as it was.
    if (!file.commit()) return "Could not write " + path + ": " + file.errorString();
    return {};
}

} // namespace

// The key depends on the password's UTF-8 bytes, the salt and the iteration count. Sealing and
// opening both come through here, so changing any of these inputs makes existing vaults
// unreadable.
QByteArray SettingsVaultService::_deriveKey(const QString& password, const QByteArray& salt) {
    const QByteArray pw = password.toUtf8();
    QByteArray key(kKeyLength, Qt::Uninitialized);
    if (libcrypto().PKCS5_PBKDF2_HMAC(pw.constData(), static_cast<int>(pw.size()),
                                      reinterpret_cast<const unsigned char*>(salt.constData()),
                                      static_cast<int>(salt.size()), kPbkdf2Iterations, libcrypto().EVP_sha256(),
                                      kKeyLength, reinterpret_cast<unsigned char*>(key.data())) != 1)
        throw std::runtime_error("PBKDF2 failed");
    return key;
}

QCoro::Task<QByteArray> SettingsVaultService::_deriveKeyAsync(QString password, QByteArray salt) {
    // 200000 HMAC rounds take a noticeable moment: keep them off the UI thread.
    QFuture<QByteArray> future = QtConcurrent::run([password, salt] { return _deriveKey(password, salt); });
    QByteArray key = co_await future;
    co_return key;
}

// Padding adds 1 to 16 bytes, so 16 spare bytes always suffice. For 20 plain bytes the buffer is
// 36: the update writes 16, the final call 16 more, and the result is cut to 32. For 32 plain
// bytes it writes 32 and 16, filling all 48.
QByteArray SettingsVaultService::_encrypt(const QByteArray& plain, const QByteArray& key, const QByteArray& iv) {
    CipherContext ctx = _makeCipher(key, iv, true);
    QByteArray out(plain.size() + 16, Qt::Uninitialized);
    int len = 0;
    int total = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (libcrypto().EVP_CipherUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char*>(plain.constData()),
                                     static_cast<int>(plain.size())) != 1)
        throw std::runtime_error("AES-256-CBC encryption failed");
    total = len;
    if (libcrypto().EVP_CipherFinal_ex(ctx.get(), o + total, &len) != 1)
        throw std::runtime_error("AES-256-CBC encryption failed");
    total += len;
    out.resize(total);
    return out;
}

// Returns nullopt where the bytes or the key do not fit, and throws only when the cipher cannot be
// set up. For 32 cipher bytes holding 20 plain ones, the update yields 16, keeping the last block
// back, and the final call yields 4.
std::optional<QByteArray> SettingsVaultService::_decrypt(const QByteArray& cipher, const QByteArray& key,
                                                         const QByteArray& iv) {
    // Padded CBC output is a whole number of blocks and at least one: 40 bytes leave a remainder
    // of 8 and cannot come from _encrypt.
    if (cipher.isEmpty() || cipher.size() % 16 != 0) return std::nullopt;
    CipherContext ctx = _makeCipher(key, iv, false);
    QByteArray out(cipher.size() + 16, Qt::Uninitialized);
    int len = 0;
    int total = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (libcrypto().EVP_CipherUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char*>(cipher.constData()),
                                     static_cast<int>(cipher.size())) != 1)
        return std::nullopt;
    total = len;
    // This is the padding check, where a wrong key usually shows. It can pass by chance, so
    // decryptPayload goes on to test the text, the JSON and the inner magic.
    if (libcrypto().EVP_CipherFinal_ex(ctx.get(), o + total, &len) != 1) return std::nullopt;
    total += len;
    out.resize(total);
    return out;
}

// Lays the file out as magic, salt, IV, ciphertext. Salt and IV stay readable because opening
// needs them before there is a key; decryptPayload cuts at the same lengths, so both must change
// together.
QCoro::Task<QByteArray> SettingsVaultService::_sealPayload(Json payload, QString password, QByteArray salt,
                                                           QByteArray iv) {
    const QByteArray plain = QByteArray::fromStdString(payload.dump());
    const QByteArray key = co_await _deriveKeyAsync(password, salt);
    QByteArray out = QByteArray(kMagic, kMagicLength);
    out += salt;
    out += iv;
    out += _encrypt(plain, key, iv);
    co_return out;
}

QCoro::Task<QByteArray> SettingsVaultService::buildVaultBytes(QString password, VaultOptions options,
                                                              OptionalClient client, mcp_core::CancelToken cancel) {
    Json payload = co_await _collectPayload(options, std::move(client), cancel);
    if (cancel.isCancelled()) throw VaultCancelled();
    // Drawn anew for each export, so the same settings under the same password still give a
    // different key and different bytes.
    const QByteArray salt = randomBytes(kSaltLength);
    const QByteArray iv = randomBytes(kIvLength);
    QByteArray sealed = co_await _sealPayload(std::move(payload), password, salt, iv);
    // Key derivation does not watch the token, so a cancel that came during it is noticed here.
    if (cancel.isCancelled()) throw VaultCancelled();
    co_return sealed;
}

// Accepts "backup" and "my.settings", refuses "a/b", "a\b", "." and "..". The backslash is refused
// on every platform, and a NUL because it would end the path early in system calls.
bool SettingsVaultService::isOnePathPiece(const QString& name) {
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..")) return false;
    return !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

QCoro::Task<QString> SettingsVaultService::exportToDirectory(QString directory, QString baseName, QString password,
                                                             VaultOptions options, OptionalClient client,
                                                             mcp_core::CancelToken cancel) {
    // Checked before any collecting, so a bad name fails at once and cannot lead out of the chosen
    // directory.
    if (!isOnePathPiece(baseName))
        throw std::runtime_error("The file name is not one name (no \"/\" or \"\\\", not \"..\"): " +
                                 baseName.toStdString());
    const QByteArray bytes = co_await buildVaultBytes(password, options, std::move(client), cancel);
    // The last point of return: the write that follows is short and atomic.
    if (cancel.isCancelled()) throw VaultCancelled();
    const QString path = QDir(directory).filePath(baseName + QStringLiteral(".nbv"));
    QFuture<QString> written = QtConcurrent::run([path, bytes] { return writeReplacing(path, bytes); });
    const QString error = co_await written;
    // The worker returns its error as text, and only here does it become an exception for the
    // caller.
    if (!error.isEmpty()) throw std::runtime_error(error.toStdString());
    log.info(QStringLiteral("[SettingsVault] Exported to ") + path);
    co_return path;
}

QCoro::Task<Json> SettingsVaultService::decryptPayload(QByteArray bytes, QString password,
                                                       mcp_core::CancelToken cancel) {
    // The smallest vault has one 16-byte cipher block after the header, as padding fills a block
    // even for empty input. This check also keeps the cuts below within the array.
    if (bytes.size() < kMagicLength + kSaltLength + kIvLength + 16) throw VaultException(kTooShort);
    if (bytes.left(kMagicLength) != QByteArray(kMagic, kMagicLength)) throw VaultException(kNotAVault);
    const QByteArray salt = bytes.mid(kMagicLength, kSaltLength);
    const QByteArray iv = bytes.mid(kMagicLength + kSaltLength, kIvLength);
    const QByteArray cipher = bytes.mid(kMagicLength + kSaltLength + kIvLength);
    const QByteArray key = co_await _deriveKeyAsync(password, salt);
    // The cheap header checks ran before the costly derivation; a cancel made during it ends here,
    // before anything is decrypted.
    if (cancel.isCancelled()) throw VaultCancelled();
    const auto plain = _decrypt(cipher, key, iv);
    if (!plain) throw VaultException(kWrongPassword);
    // The decoded text is dropped; only its validity counts, since bytes from a wrong key are
    // rarely valid UTF-8.
    if (!strictUtf8(*plain)) throw VaultException(kWrongPassword);
    auto payload = js::tryParse(plain->toStdString());
    if (!payload || !payload->is_object()) throw VaultException(kWrongPassword);
    // Proves that the JSON is a vault payload: _collectPayload writes this entry, and any other
    // object ends with the integrity text.
    const Json* magic = js::find(*payload, "_magic");
    if (!magic || !magic->is_string() || magic->get<std::string>() != kPayloadMagic) throw VaultException(kIntegrity);
    co_return std::move(*payload);
}

QCoro::Task<std::optional<QString>> SettingsVaultService::pickExportDirectory() {
    try {
        const QString title = L::of().vaultPickExportTitle();
        auto chosen = co_await NativeFileDialogs::pickDirectory(title);
        co_return chosen;
    } catch (const FileDialogError& e) {
        // Called within the handler because it may rethrow the current exception. It never
        // returns, so the coroutine needs no co_return after it.
        rethrowDialogError(e);
    }
}

QCoro::Task<std::optional<QString>> SettingsVaultService::pickImportFile() {
    try {
        const QString title = L::of().vaultPickImportTitle();
        const QStringList extensions{QStringLiteral("nbv")};
        auto chosen = co_await NativeFileDialogs::pickFile(title, extensions);
        // An empty path is treated like no choice, so callers have one case to test.
        if (!chosen || chosen->isEmpty()) co_return std::nullopt;
        co_return chosen;
    } catch (const FileDialogError& e) {
        rethrowDialogError(e);
    }
}

} // namespace norbrel
