#pragma once
// Secret values kept in database rows: each non-empty secret text is written
// in the cipher's "enc_v1:" form and read back plain. A plain value stored
// before this rule reads unchanged. While the cipher has no key, reading
// leaves values as they are and writing a plain secret throws
// NoEncryptionKeyError (nothing may then be written). The cipher is
// CredentialCipher::instance().

#include "mcp_core/utils/json_fwd.h"
#include "norbrel/config/credential_cipher.h"

#include <QString>

namespace norbrel::stored_secrets {

// One value. A text that already carries the "enc_v1:" form is left as it is,
// so a value that could not be decrypted earlier is never wrapped twice.
QString encrypt(const QString& value);
QString decrypt(const QString& value);

// The secret values of a task's JSON object (the task's and every agent's
// model key, every remote tool server's key and password, the web-search key,
// the e-mail account's client secret and tokens, the SFTP passwords and
// private keys, the upload keys). Other values and non-text values under
// these keys stay as they are.
//
// Built-in tool-server parameters are the task model's hooks' to encrypt and
// decrypt; encryptTask seals whatever secret parameter is still plain all the
// same (a writer that never bound the hooks), and decryptTask leaves them as
// stored.
mcp_core::Json encryptTask(const mcp_core::Json& task);
mcp_core::Json decryptTask(const mcp_core::Json& task);
// The same for reading many tasks: takes the object over instead of copying
// it, and decrypts with one decryptor made for the whole read.
mcp_core::Json decryptTask(mcp_core::Json task, const CredentialCipher::Decryptor& decryptor);

// The values of an environment object (names stay plain).
mcp_core::Json encryptValues(const mcp_core::Json& object);
mcp_core::Json decryptValues(const mcp_core::Json& object);

} // namespace norbrel::stored_secrets
