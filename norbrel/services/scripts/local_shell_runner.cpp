// The runner half of LocalShellScriptService (the library half lives with the
// other preference-kept libraries).

#include "mcp_core/agents/async_wait.h"
#include "mcp_core/mcp/child_output.h"
#include "mcp_core/mcp/child_process.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/paths.h"
#include "norbrel/services/scripts/script_child.h"
#include "norbrel/services/storage/local_script_libraries.h"
#include "norbrel/utils/app_logger.h"

#include <QCoroProcess>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <climits>
#include <stdexcept>

namespace norbrel {

namespace {

using mcp_core::Json;

constexpr qsizetype kStemLength = 12;

Json failure(const QString& error) {
    Json map = Json::object();
    map["error"] = error.toStdString();
    return map;
}

// Removes the script file, then the folder itself only when it is empty; a
// failure of either is of no interest to the run.
void cleanUp(const QString& folder, const QString& scriptPath) {
    if (folder.isEmpty()) return;
    if (!scriptPath.isEmpty() && QFile::exists(scriptPath)) QFile::remove(scriptPath);
    QDir().rmdir(folder);
}

// Runs bash on the script to its end or the time-out; raises for a failure
// to start and for the time-out.
QCoro::Task<Json> runBash(QString scriptPath, QStringList arguments, int timeoutSeconds, QString scriptId,
                          QString scriptName, QString argsString, ScriptRunHooks hooks) {
    const mcp_core::CancelToken cancel = hooks.cancel;
    ScriptChild child;
    QProcess& process = child.process();
    process.setProgram(QStringLiteral("/bin/bash"));
    process.setArguments(QStringList{scriptPath} + arguments);
    // A script that reads its input sees the end at once instead of waiting for ever.
    process.setStandardInputFile(QProcess::nullDevice());
    mcp_core::CappedOutput out(LocalShellScriptService::outputCapBytes);
    mcp_core::CappedOutput err(LocalShellScriptService::outputCapBytes);
    ScriptOutputRelay relay(hooks, LocalShellScriptService::outputCapBytes);
    const auto readOut = [&] {
        const QByteArray bytes = process.readAllStandardOutput();
        out.append(bytes);
        relay.bytes(ScriptRunHooks::Stream::standardOutput, bytes);
    };
    const auto readErr = [&] {
        const QByteArray bytes = process.readAllStandardError();
        err.append(bytes);
        relay.bytes(ScriptRunHooks::Stream::standardError, bytes);
    };
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, readOut);
    QObject::connect(&process, &QProcess::readyReadStandardError, &process, readErr);

    const bool started = co_await child.start();
    if (!started) throw std::runtime_error(process.errorString().toStdString());

    const auto limit = std::chrono::milliseconds(std::clamp<std::int64_t>(timeoutSeconds, 0, INT_MAX / 1000) * 1000);
    auto waiting = child.waitForEnd(limit, cancel);
    const bool finished = co_await std::move(waiting);
    if (!finished) {
        co_await child.endGroup();
        if (cancel.isCancelled()) throw std::runtime_error("Script cancelled");
        throw std::runtime_error("Script timed out after " + std::to_string(timeoutSeconds) + "s");
    }
    readOut();
    readErr();
    // What the script left running in the background goes with it.
    co_await child.endGroup();

    // A script ended by a signal reports the negated signal number.
    const int exitCode = process.exitStatus() == QProcess::CrashExit ? -process.exitCode() : process.exitCode();
    log.info(QStringLiteral("[LocalShellScriptLibrary] Executed script \"") + scriptName +
             QStringLiteral("\" – exit ") + QString::number(exitCode));

    Json result = Json::object();
    if (!scriptId.isEmpty()) result["scriptId"] = scriptId.toStdString();
    if (!scriptName.isEmpty()) result["scriptName"] = scriptName.toStdString();
    result["exitCode"] = exitCode;
    result["stdout"] = out.text().toStdString();
    result["stderr"] = err.text().toStdString();
    result["success"] = exitCode == 0;
    result["argsUsed"] = argsString.toStdString();
    result["executionMode"] = "local";
    co_return result;
}

} // namespace

QStringList LocalShellScriptService::_splitArgs(const QString& argsString) {
    QStringList words;
    if (argsString.trimmed().isEmpty()) return words;
    QString token;
    QChar quote;
    for (const QChar c : argsString) {
        if (!quote.isNull()) {
            if (c == quote) quote = QChar();
            else token += c;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (!token.isEmpty()) words << std::exchange(token, QString());
        } else {
            token += c;
        }
    }
    if (!token.isEmpty()) words << token;
    return words;
}

QString LocalShellScriptService::scriptFileStem(const QString& scriptId) {
    // Only plain characters, so an imported id cannot lead the file out of its folder.
    QString stem;
    for (const QChar c : scriptId) {
        if (stem.size() == kStemLength) break;
        const char16_t u = c.unicode();
        const bool plain =
            (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_';
        if (plain) stem += c;
    }
    return stem.isEmpty() ? QStringLiteral("test") : stem;
}

QCoro::Task<Json> LocalShellScriptService::runContent(QString content, QString argsString, int timeoutSeconds,
                                                      QString scriptId, QString scriptName, ScriptRunHooks hooks) {
    QString folder;
    QString scriptPath;
    Json result;
    try {
        QTemporaryDir dir(QDir(mcp_core::paths::temporaryDir()).filePath(QStringLiteral("norbrel_local_XXXXXX")));
        if (!dir.isValid()) throw std::runtime_error(dir.errorString().toStdString());
        dir.setAutoRemove(false);
        folder = dir.path();
        scriptPath = folder + QLatin1Char('/') + scriptFileStem(scriptId) + QStringLiteral(".sh");

        QFile file(scriptPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content.toUtf8()) < 0 || !file.flush())
            throw std::runtime_error(file.errorString().toStdString());
        file.close();

        auto chmodRun = mcp_core::runProcess(QStringLiteral("chmod"), QStringList{QStringLiteral("+x"), scriptPath});
        const mcp_core::ProcessRunResult chmod = co_await std::move(chmodRun);
        if (!chmod.started) throw std::runtime_error(chmod.errorText.toStdString());
        if (chmod.exitCode != 0 || chmod.crashed) {
            result = Json::object();
            result["error"] = "chmod failed (exit " + std::to_string(chmod.exitCode) + ")";
            result["stderr"] = QString::fromUtf8(chmod.standardError).toStdString();
        } else {
            auto bash =
                runBash(scriptPath, _splitArgs(argsString), timeoutSeconds, scriptId, scriptName, argsString, hooks);
            result = co_await std::move(bash);
        }
    } catch (const std::exception& e) {
        const QString text = mcp_core::errorText(e);
        log.info(QStringLiteral("[LocalShellScriptLibrary] Execution failed: ") + text);
        result = failure(QStringLiteral("Local script execution failed: ") + text);
    }
    cleanUp(folder, scriptPath);
    if (hooks.cancel.isCancelled() && result.contains("error")) result["cancelled"] = true;
    co_return result;
}

QCoro::Task<Json> LocalShellScriptService::runScript(LocalShellScript script, QString argsString, int timeoutSeconds,
                                                     mcp_core::CancelToken cancel) {
    ScriptRunHooks hooks;
    hooks.cancel = std::move(cancel);
    return runContent(script.content(), std::move(argsString), timeoutSeconds, script.id(), script.name(),
                      std::move(hooks));
}

} // namespace norbrel
