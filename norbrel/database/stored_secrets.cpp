/*
 * Encrypts and decrypts the secret values inside task and environment objects. Where the secrets
 * sit is kept apart from what is done to them: the helpers walk to each place and hand its text to
 * a Transform, so both directions visit the same places. transformTask applies them to the task
 * and then to each agent, while built-in tool-server parameters go to the cipher separately and
 * only when sealing. Parts that are missing or of another type are passed over. A new secret field
 * must be added to a helper here, or it is stored plain.
 */
#include "norbrel/database/stored_secrets.h"

#include "mcp_core/utils/json_read.h"
#include "norbrel/config/credential_cipher.h"

#include <functional>

using mcp_core::Json;

namespace norbrel::stored_secrets {

namespace {

// Must equal the prefix the cipher writes, since encrypt uses it to recognise a sealed value.
const QString kPrefix = QStringLiteral("enc_v1:");

// Changes one non-empty stored text in place.
using Transform = std::function<void(std::string&)>;

void at(Json& obj, std::string_view key, const Transform& f) {
    if (!obj.is_object()) return;
    // Looked up with find because operator[] would add the missing key to the object.
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return;
    std::string& v = it->get_ref<std::string&>();
    if (!v.empty()) f(v);
}

// The pointer leads into `obj` itself, so changes through it alter the task. It must not outlive a
// change to the owner's keys.
Json* child(Json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_object()) return nullptr;
    return &*it;
}

template <class Fn>
void eachElement(Json& obj, std::string_view key, Fn&& fn) {
    if (!obj.is_object()) return;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_array()) return;
    // Elements are passed on whatever their type; the callbacks rely on at and child to ignore
    // those that are no objects.
    for (Json& el : *it) fn(el);
}

void llmConfig(Json& owner, const Transform& f) {
    if (Json* c = child(owner, "llm_config")) at(*c, "api_key", f);
}

void remoteServers(Json& owner, const Transform& f) {
    eachElement(owner, "mcp_tools", [&](Json& server) {
        at(server, "api_key", f);
        at(server, "api_password", f);
    });
}

void notification(Json& owner, const Transform& f) {
    Json* n = child(owner, "notification");
    if (!n) return;
    if (Json* sftp = child(*n, "sftp_output")) {
        at(*sftp, "password", f);
        at(*sftp, "private_key", f);
    }
    if (Json* upload = child(*n, "upload")) {
        for (std::string_view target : {"google_drive", "one_drive"})
            if (Json* t = child(*upload, target)) at(*t, "api_key", f);
        if (Json* sftp = child(*upload, "sftp")) {
            at(*sftp, "password", f);
            at(*sftp, "private_key", f);
        }
    }
}

void providers(Json& task, const Transform& f) {
    Json* p = child(task, "providers");
    if (!p) return;
    if (Json* web = child(*p, "web_search")) at(*web, "api_key", f);
    if (Json* email = child(*p, "email"))
        if (Json* auth = child(*email, "auth_data"))
            for (std::string_view key : {"client_secret", "access_token", "refresh_token"}) at(*auth, key, f);
}

// The parameters of every built-in tool server of `owner`.
void builtInServerParams(Json& owner) {
    const CredentialCipher& cipher = CredentialCipher::instance();
    eachElement(owner, "internal_mcps", [&](Json& server) {
        // The whole parameter object is replaced, because the cipher decides which of its entries
        // are secret.
        if (Json* params = child(server, "init_params")) *params = cipher.encryptParams(*params);
    });
}

Json transformTask(Json out, const Transform& f, bool sealBuiltInServers) {
    llmConfig(out, f);
    remoteServers(out, f);
    providers(out, f);
    notification(out, f);
    if (sealBuiltInServers) builtInServerParams(out);
    // Stored rows are in the current form; older rows may still hold "executors".
    for (std::string_view list : {"agents", "executors"})
        eachElement(out, list, [&](Json& agent) {
            // Agents get the same treatment as the task except for providers, which are looked for
            // in the task alone.
            llmConfig(agent, f);
            remoteServers(agent, f);
            notification(agent, f);
            if (sealBuiltInServers) builtInServerParams(agent);
        });
    return out;
}

Json transformValues(const Json& object, const Transform& f) {
    // Works on a copy, so if encryption throws midway the caller's object is unchanged.
    Json out = object;
    if (!out.is_object()) return out;
    for (auto& [key, value] : out.items()) {
        (void)key;
        if (!value.is_string()) continue;
        std::string& v = value.get_ref<std::string&>();
        if (!v.empty()) f(v);
    }
    return out;
}

// Goes through encrypt below and not straight to the cipher, so values already sealed are left
// alone when an object is saved again.
const Transform kEncrypt = [](std::string& v) { v = encrypt(QString::fromStdString(v)).toStdString(); };
const Transform kDecrypt = [](std::string& v) { v = decrypt(QString::fromStdString(v)).toStdString(); };

} // namespace

QString encrypt(const QString& value) {
    if (value.isEmpty() || value.startsWith(kPrefix)) return value;
    return CredentialCipher::instance().encrypt(value);
}

QString decrypt(const QString& value) {
    if (value.isEmpty()) return value;
    return CredentialCipher::instance().decrypt(value);
}

Json encryptTask(const Json& task) { return transformTask(task, kEncrypt, true); }
Json decryptTask(const Json& task) { return transformTask(task, kDecrypt, false); }
Json decryptTask(Json task, const CredentialCipher::Decryptor& decryptor) {
    // Without a key nothing could be opened, so the object goes back as stored without a walk.
    if (!decryptor.hasKey()) return task;
    // Holds the decryptor by reference, which is enough because the transform is used only within
    // this call.
    const Transform f = [&decryptor](std::string& v) { decryptor.decryptInPlace(v); };
    return transformTask(std::move(task), f, false);
}
Json encryptValues(const Json& object) { return transformValues(object, kEncrypt); }
Json decryptValues(const Json& object) { return transformValues(object, kDecrypt); }

} // namespace norbrel::stored_secrets
