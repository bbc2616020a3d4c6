// Encrypting and decrypting a 100-byte secret through the credential cipher
// (text form, nonce, base64, prefix), next to raw OpenSSL AES-256-GCM of the
// same bytes with the same key.
#include "norbrel/config/credential_cipher.h"

#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace {

// Four timed loops share one key and one text: two go through the cipher class and two call the
// EVP functions directly. In both pairs the decrypt side makes its ciphertext once, before timing
// starts, then decrypts that same ciphertext on every pass. The key has 32 bytes because AES-256
// takes 32 * 8 = 256 bits.
const QByteArray kKey(32, '\x42');
// One hundred ASCII characters give exactly 100 bytes of UTF-8, the size of the fixed buffers out,
// ct and back below, so the length and those arrays must change together.
const QString kValue(100, QLatin1Char('s'));

void BM_CipherEncrypt100(benchmark::State& state) {
    const norbrel::CredentialCipher cipher(kKey);
    for (auto _ : state) benchmark::DoNotOptimize(cipher.encrypt(kValue));
}
BENCHMARK(BM_CipherEncrypt100);

void BM_CipherDecrypt100(benchmark::State& state) {
    const norbrel::CredentialCipher cipher(kKey);
    const QString encrypted = cipher.encrypt(kValue);
    for (auto _ : state) benchmark::DoNotOptimize(cipher.decrypt(encrypted));
}
BENCHMARK(BM_CipherDecrypt100);

// The baseline: one AES-GCM pass with a fresh nonce, bytes in, bytes out.
void BM_RawGcmEncrypt100(benchmark::State& state) {
    const QByteArray plain = kValue.toUtf8();
    unsigned char nonce[12], out[100], tag[16];
    int len = 0;
    for (auto _ : state) {
        // GCM must not use a nonce twice under one key, so each pass draws a new one and its cost
        // is timed. Twelve bytes is OpenSSL's default GCM nonce length, so no call sets it.
        RAND_bytes(nonce, sizeof nonce);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(kKey.constData()),
                           nonce);
        EVP_EncryptUpdate(ctx, out, &len, reinterpret_cast<const unsigned char*>(plain.constData()), plain.size());
        // For GCM this adds no bytes to out; it completes the tag, which can be read only
        // afterwards.
        EVP_EncryptFinal_ex(ctx, out + len, &len);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
        EVP_CIPHER_CTX_free(ctx);
        benchmark::DoNotOptimize(out);
        benchmark::DoNotOptimize(tag);
    }
}
BENCHMARK(BM_RawGcmEncrypt100);

void BM_RawGcmDecrypt100(benchmark::State& state) {
    const QByteArray plain = kValue.toUtf8();
    unsigned char nonce[12] = {1}, ct[100], tag[16], back[100];
    int len = 0;
    {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(kKey.constData()),
                           nonce);
        EVP_EncryptUpdate(ctx, ct, &len, reinterpret_cast<const unsigned char*>(plain.constData()), plain.size());
        EVP_EncryptFinal_ex(ctx, ct + len, &len);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
        EVP_CIPHER_CTX_free(ctx);
    }
    for (auto _ : state) {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(kKey.constData()),
                           nonce);
        EVP_DecryptUpdate(ctx, back, &len, ct, sizeof ct);
        // The expected tag must be in place before the final call, which compares it and returns a
        // positive value only on a match.
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag);
        const int ok = EVP_DecryptFinal_ex(ctx, back + len, &len);
        EVP_CIPHER_CTX_free(ctx);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(BM_RawGcmDecrypt100);

} // namespace

BENCHMARK_MAIN();
