#pragma once
// The OpenSSL functions the program calls, looked up in libcrypto.so.3 when
// one is first needed rather than linked into the program: the loader would
// otherwise relocate libcrypto's 21,000 entries at every start, in front of
// the first window (3 MiB of the process's memory), though a start that
// decrypts nothing never calls it.
//
// Only the credential cipher, the settings vault and the model download's
// checksum call these.

#include "mcp_core/utils/shared_library.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace mcp_core {

// Every function of libcrypto the program uses.
#define MCP_CORE_LIBCRYPTO_FUNCTIONS(X) \
    X(EVP_CIPHER_CTX_new)               \
    X(EVP_CIPHER_CTX_free)              \
    X(EVP_CIPHER_CTX_ctrl)              \
    X(EVP_CIPHER_CTX_set_padding)       \
    X(EVP_CIPHER_fetch)                 \
    X(EVP_CipherInit_ex)                \
    X(EVP_CipherUpdate)                 \
    X(EVP_CipherFinal_ex)               \
    X(EVP_EncryptInit_ex)               \
    X(EVP_EncryptUpdate)                \
    X(EVP_EncryptFinal_ex)              \
    X(EVP_DecryptInit_ex)               \
    X(EVP_DecryptUpdate)                \
    X(EVP_DecryptFinal_ex)              \
    X(EVP_MD_CTX_new)                   \
    X(EVP_MD_CTX_free)                  \
    X(EVP_DigestInit_ex)                \
    X(EVP_DigestUpdate)                 \
    X(EVP_DigestFinal_ex)               \
    X(EVP_aes_256_cbc)                  \
    X(EVP_aes_256_gcm)                  \
    X(EVP_sha256)                       \
    X(PKCS5_PBKDF2_HMAC)                \
    X(RAND_bytes)

struct CryptoApi {
    MCP_CORE_FUNCTION_TABLE(MCP_CORE_LIBCRYPTO_FUNCTIONS)

    // The library's file name, its SONAME.
    static constexpr const char* library = "libcrypto.so.3";
};

// The table, its library loaded on the first call (see loadedFunctionTable).
inline const CryptoApi& libcrypto() { return loadedFunctionTable<CryptoApi>(); }

} // namespace mcp_core
