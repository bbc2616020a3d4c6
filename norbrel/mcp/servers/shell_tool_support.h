#pragma once
// What the SSH server and the local shell server share: their tools' schema
// helpers, the permission text of a listing, the recognition of a library-script call inside a command, and
// running bash on this machine under a time limit.

#include "mcp_core/utils/cancel_token.h"
#include "mcp_core/utils/json_read.h"
#include "norbrel/mcp/internal_mcp_server.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace norbrel {

namespace shell_schema {
// The map of an expected failure: {"error": text}.
mcp_core::Json errorMap(const QString& text);
// One argument of a tool: its JSON type and description.
mcp_core::Json property(const char* type, const QString& description);
// A tool taking an object of `properties`, of which `required` must be given.
McpToolDescriptor tool(const QString& name, const QString& description, mcp_core::Json properties,
                       std::vector<const char*> required = {});
} // namespace shell_schema

// The listing of a script library: {"count", "scripts": [{id, name,
// description, updatedAt, lines}]}, for either server's kind of script.
template <class Script>
mcp_core::Json scriptListing(const std::vector<Script>& library) {
    mcp_core::Json scripts = mcp_core::Json::array();
    for (const Script& s : library) {
        scripts.push_back(mcp_core::Json{{"id", mcp_core::json::text(s.id())},
                                         {"name", mcp_core::json::text(s.name())},
                                         {"description", mcp_core::json::text(s.description())},
                                         {"updatedAt", mcp_core::json::text(s.updatedAt().toIso8601())},
                                         {"lines", s.content().count(u'\n') + 1}});
    }
    return mcp_core::Json{{"count", scripts.size()}, {"scripts", std::move(scripts)}};
}

// Nine characters for mode bits 8 down to 0 ("rwxr-xr-x" for 0755); the
// file-type bits are ignored.
QString formatPermissions(std::uint32_t mode);

struct ScriptCallMatch {
    QString scriptName; // as the library holds it
    QString argsText;   // the tokens after the script's word, joined with blanks
};

// A command whose first word, or the word after "bash" or "sh", names a script
// of `scriptNames` (in library order): the word's text after the last "/" and
// "\", without a final ".sh", compared lower-cased. Stems beginning with
// `skippedStemPrefix` (the runner's own temporary files) never match.
std::optional<ScriptCallMatch> matchScriptCall(const QString& command, const QStringList& scriptNames,
                                               const QString& skippedStemPrefix);

// One run of a program on this machine without a shell.
struct LocalRunResult {
    bool timedOut = false;
    bool cancelled = false; // ended by the cancel before its own end
    int exitCode = -1;
    QString standardOutput; // each stream kept up to 10 MB, with a note of the rest
    QString standardError;
};

// Runs `program` with `arguments` in a process group of its own, standard
// input closed, the children's death signal set, until it ends or `limit`
// runs out; then the whole group is ended (SIGTERM, SIGKILL after the kill
// grace) before the result, flagged timedOut, is given. A cancel ends the
// group the same way at once (flagged cancelled). Raises std::runtime_error
// when the program does not start. `onOutput` (may be empty) gets each read
// of either stream as it comes (true: standard error).
QCoro::Task<LocalRunResult> runLocalProgram(QString program, QStringList arguments, std::chrono::milliseconds limit,
                                            mcp_core::CancelToken cancel = {},
                                            std::function<void(bool isStderr, const QByteArray& bytes)> onOutput = {});

} // namespace norbrel
