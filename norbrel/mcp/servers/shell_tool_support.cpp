/*
 * Builds tool schemas, renders permission text, recognises library-script calls inside a command,
 * and runs a local program as a coroutine. The schema helpers and the two text functions keep no
 * state. runLocalProgram holds the child, both output buffers and the readers that fill them in
 * its own coroutine frame. Its order matters: the readers are connected before the start, the
 * process group is ended before the last read, and the texts are taken after that.
 */
#include "norbrel/mcp/servers/shell_tool_support.h"

#include "mcp_core/mcp/child_output.h"
#include "mcp_core/utils/lenient_read.h"
#include "norbrel/services/scripts/script_child.h"

#include <QCoroProcess>
#include <QRegularExpression>

#include <stdexcept>

namespace norbrel {

namespace {
constexpr qint64 kOutputCap = 10 * 1024 * 1024;
} // namespace

namespace shell_schema {

using mcp_core::Json;

Json errorMap(const QString& text) { return Json{{"error", mcp_core::json::text(text)}}; }

Json property(const char* type, const QString& description) {
    return Json{{"type", type}, {"description", mcp_core::json::text(description)}};
}

McpToolDescriptor tool(const QString& name, const QString& description, Json properties,
                       std::vector<const char*> required) {
    Json schema{{"type", "object"}, {"properties", std::move(properties)}};
    // A tool without required arguments gets no "required" key at all, rather than an empty list.
    if (!required.empty()) {
        Json list = Json::array();
        for (const char* r : required) list.push_back(r);
        schema["required"] = std::move(list);
    }
    return McpToolDescriptor{name, description, std::move(schema)};
}

} // namespace shell_schema

QString formatPermissions(std::uint32_t mode) {
    static const char kLetters[] = "rwxrwxrwx";
    QString text(9, QLatin1Char('-'));
    // Index 0 tests bit 8, the owner's read bit, and index 8 tests bit 0. 0644 is 110 100 100 in
    // binary and gives "rw-r--r--".
    for (int i = 0; i < 9; ++i)
        if (mode & (1u << (8 - i))) text[i] = QLatin1Char(kLetters[i]);
    return text;
}

std::optional<ScriptCallMatch> matchScriptCall(const QString& command, const QStringList& scriptNames,
                                               const QString& skippedStemPrefix) {
    const QString trimmed = mcp_core::trimWhitespace(command);
    if (trimmed.isEmpty() || scriptNames.isEmpty()) return std::nullopt;
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList tokens = trimmed.split(blanks, Qt::SkipEmptyParts);
    QStringList candidates{tokens.first()};
    if (tokens.size() >= 2 && (tokens.first() == QLatin1String("bash") || tokens.first() == QLatin1String("sh")))
        candidates << tokens.at(1);
    for (const QString& candidate : candidates) {
        QString stem = candidate.mid(candidate.lastIndexOf(QLatin1Char('/')) + 1);
        stem = stem.mid(stem.lastIndexOf(QLatin1Char('\\')) + 1);
        // The suffix goes before the lower-casing, so "deploy.sh" becomes "deploy" while
        // "DEPLOY.SH" becomes "deploy.sh".
        if (stem.endsWith(QLatin1String(".sh"))) stem.chop(3);
        stem = stem.toLower();
        // An empty prefix would match every stem and turn the recognition off.
        if (stem.startsWith(skippedStemPrefix)) continue;
        for (const QString& name : scriptNames) {
            if (name.toLower() != stem) continue;
            const qsizetype at = tokens.indexOf(candidate);
            // With a script "Deploy", the command "bash /opt/deploy.sh  5   x" gives the name
            // "Deploy" and the text "5 x": the library's spelling is returned, and runs of blanks
            // shrink to one.
            return ScriptCallMatch{name, tokens.mid(at + 1).join(QLatin1Char(' '))};
        }
    }
    return std::nullopt;
}

QCoro::Task<LocalRunResult> runLocalProgram(QString program, QStringList arguments, std::chrono::milliseconds limit,
                                            mcp_core::CancelToken cancel,
                                            std::function<void(bool isStderr, const QByteArray& bytes)> onOutput) {
    ScriptChild child;
    QProcess& process = child.process();
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    mcp_core::CappedOutput out(kOutputCap);
    mcp_core::CappedOutput err(kOutputCap);
    const auto readOut = [&] {
        const QByteArray bytes = process.readAllStandardOutput();
        out.append(bytes);
        if (onOutput && !bytes.isEmpty()) onOutput(false, bytes);
    };
    const auto readErr = [&] {
        const QByteArray bytes = process.readAllStandardError();
        err.append(bytes);
        if (onOutput && !bytes.isEmpty()) onOutput(true, bytes);
    };
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, readOut);
    QObject::connect(&process, &QProcess::readyReadStandardError, &process, readErr);
    const bool started = co_await child.start();
    if (!started) throw std::runtime_error(process.errorString().toStdString());

    LocalRunResult result;
    auto waiting = child.waitForEnd(limit, cancel);
    const bool ended = co_await std::move(waiting);
    // A run that did not end was either cancelled or out of time, so at most one of the two flags
    // is set.
    result.cancelled = !ended && cancel.isCancelled();
    result.timedOut = !ended && !result.cancelled;
    // At the limit the group ends; after a normal end what the program left
    // running in the background goes with it.
    co_await child.endGroup();
    // Picks up what still sits in the pipes once the group is gone; output that raised no further
    // ready signal would otherwise be lost.
    readOut();
    readErr();
    // A crash has no usable exit code and reads as -1. A run cut short keeps the default -1 too.
    if (ended) result.exitCode = process.exitStatus() == QProcess::CrashExit ? -1 : process.exitCode();
    result.standardOutput = out.text();
    result.standardError = err.text();
    co_return result;
}

} // namespace norbrel
