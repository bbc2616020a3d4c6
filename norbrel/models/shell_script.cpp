/*
 * Creates, changes and serializes library scripts. Changes never touch an existing object: each
 * operation fills or copies a Fields value and wraps it in a new ShellScript. create and copyWith
 * share applyValues, and the defaults that toJson leaves out are the ones fromJson puts back.
 */
#include "norbrel/models/shell_script.h"

#include "mcp_core/utils/json_read.h"
#include "mcp_core/utils/uuid.h"

namespace norbrel {

using mcp_core::DateTime;
using mcp_core::Json;
namespace js = mcp_core::json;

namespace {

// Falls back to the current time both for a missing text and for one that cannot be parsed as a
// time.
DateTime timeOrNow(const Json& obj, std::string_view key) {
    const std::optional<QString> text = js::optionalText(obj, key);
    if (!text) return DateTime::now();
    return DateTime::parse(*text).value_or(DateTime::now());
}

// Overwrites everything but id, the times and, when none is given, the generation prompt. There is
// no merging: an empty sshHost in v clears the one held in f.
void applyValues(ShellScript::Fields& f, const ShellScriptValues& v) {
    f.name = v.name;
    f.description = v.description;
    f.content = v.content;
    f.generationSystemPrompt = v.generationSystemPrompt;
    if (v.generationPrompt) f.generationPrompt = *v.generationPrompt;
    f.sshHost = v.sshHost;
    f.sshPort = v.sshPort;
    f.sshUsername = v.sshUsername;
    f.sshPassword = v.sshPassword;
    f.timeoutSeconds = v.timeoutSeconds;
    f.runLocally = v.runLocally;
}

} // namespace

ShellScript ShellScript::create(const ShellScriptValues& values) {
    Fields f;
    f.id = mcp_core::newUuidV4();
    applyValues(f, values);
    f.createdAt = DateTime::now();
    // Copied rather than read from the clock again, so a new script has two exactly equal times.
    f.updatedAt = f.createdAt;
    return ShellScript(std::move(f));
}

ShellScript ShellScript::copyWith(const ShellScriptValues& values) const {
    Fields f = _f;
    applyValues(f, values);
    f.updatedAt = DateTime::now();
    return ShellScript(std::move(f));
}

// Changes nothing but the password; updatedAt stays as it was, unlike in copyWith.
ShellScript ShellScript::withSshPassword(QString password) const {
    Fields f = _f;
    f.sshPassword = std::move(password);
    return ShellScript(std::move(f));
}

Json ShellScript::toJson() const {
    Json out = Json::object();
    out["id"] = js::text(_f.id);
    out["name"] = js::text(_f.name);
    out["description"] = js::text(_f.description);
    out["content"] = js::text(_f.content);
    out["generationSystemPrompt"] = js::text(_f.generationSystemPrompt);
    out["generationPrompt"] = js::text(_f.generationPrompt);
    out["createdAt"] = js::text(_f.createdAt.toIso8601());
    out["updatedAt"] = js::text(_f.updatedAt.toIso8601());
    if (!_f.sshHost.isEmpty()) out["sshHost"] = js::text(_f.sshHost);
    // The 22 here, the 120 below and the fallbacks in fromJson must change together. Port 22 is
    // left out and read back as 22, while 2222 is written; with differing numbers an omitted value
    // would come back changed.
    if (_f.sshPort != 22) out["sshPort"] = _f.sshPort;
    if (!_f.sshUsername.isEmpty()) out["sshUsername"] = js::text(_f.sshUsername);
    if (!_f.sshPassword.isEmpty()) out["sshPassword"] = js::text(_f.sshPassword);
    if (_f.timeoutSeconds != 120) out["timeoutSeconds"] = _f.timeoutSeconds;
    if (_f.runLocally) out["runLocally"] = true;
    return out;
}

ShellScript ShellScript::fromJson(const Json& obj) {
    js::requireObject(obj, "shell script");
    Fields f;
    // value_or evaluates its argument in either case, so a UUID is generated even when the
    // document has an id, and is then dropped.
    f.id = js::optionalText(obj, "id").value_or(mcp_core::newUuidV4());
    f.name = js::textOr(obj, "name");
    f.description = js::textOr(obj, "description");
    f.content = js::textOr(obj, "content");
    f.generationSystemPrompt = js::textOr(obj, "generationSystemPrompt");
    f.generationPrompt = js::textOr(obj, "generationPrompt");
    f.createdAt = timeOrNow(obj, "createdAt");
    f.updatedAt = timeOrNow(obj, "updatedAt");
    f.sshHost = js::textOr(obj, "sshHost");
    f.sshPort = js::integerOr(obj, "sshPort", 22);
    f.sshUsername = js::textOr(obj, "sshUsername");
    f.sshPassword = js::textOr(obj, "sshPassword");
    f.timeoutSeconds = js::integerOr(obj, "timeoutSeconds", 120);
    f.runLocally = js::boolOr(obj, "runLocally", false);
    return ShellScript(std::move(f));
}

} // namespace norbrel
