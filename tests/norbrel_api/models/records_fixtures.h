#pragma once
// Small helpers for the record tests: JSON from text, a compact dump to
// compare against golden texts, and a stand-in for the credential cipher's
// parameter operations with the same contract (six secret names, "enc_v1:").

#include "mcp_core/utils/json_read.h"
#include "norbrel_api/models/task_model_hooks.h"

#include <QByteArray>

#include <string>

namespace records_test {

using mcp_core::Json;

inline Json J(const char* text) { return Json::parse(text); }
inline std::string dumpOf(const Json& j) { return j.dump(); }
// The golden texts are written readably; compare them without white space.
inline std::string compact(const char* text) { return Json::parse(text).dump(); }

inline Json fakeCipher(const Json& params, bool encrypt) {
    static const char* const secretNames[] = {"password", "privateKey", "apiKey", "accessToken", "secret", "token"};
    Json out = params;
    for (const char* name : secretNames) {
        auto it = out.find(name);
        if (it == out.end() || !it->is_string()) continue;
        const std::string v = it->get<std::string>();
        const bool sealed = v.rfind("enc_v1:", 0) == 0;
        if (v.empty()) continue;
        if (encrypt && !sealed) *it = "enc_v1:" + QByteArray::fromStdString(v).toBase64().toStdString();
        else if (!encrypt && sealed) *it = QByteArray::fromBase64(QByteArray::fromStdString(v.substr(7))).toStdString();
    }
    return out;
}

// Sets both hooks for the life of the guard and unsets them afterwards, so a
// failing test leaves no hook behind for the next one.
struct ScopedFakeCipherHooks {
    ScopedFakeCipherHooks() {
        norbrel_api::setEncryptParamsHook([](const Json& p) { return fakeCipher(p, true); });
        norbrel_api::setDecryptParamsHook([](const Json& p) { return fakeCipher(p, false); });
    }
    ~ScopedFakeCipherHooks() { norbrel_api::resetParamsHooks(); }
};

} // namespace records_test
