#pragma once
// Runs the code of a JavaScript tool in the embedded interpreter's sandbox and
// checks code before it is saved.
//
// A run wraps the tool's code in a generated program that captures
// console.log, finds `generatedTool`, calls its execute(args) (or, to
// validate, reports its name, description and input schema) and returns one
// JSON envelope, which becomes a JsToolExecutionResult. Nothing is raised to
// the caller: every failure is a result with `success` false.
//
// The interpreter lives on a worker thread (JsEngine); the UI thread only
// awaits. The process-wide instance owns its engine.

#include "mcp_core/utils/cancel_token.h"
#include "mcp_core/utils/json_read.h"
#include "norbrel/services/scripts/js_engine.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace norbrel {

struct JsToolExecutionResult {
    bool success = false;
    std::optional<QString> error;
    std::optional<mcp_core::Json> result;
    QStringList logs;
    std::int64_t durationMs = 0;
    // Ended by the caller's cancel (error kCancelled), not by its time-out.
    bool cancelled = false;

    static JsToolExecutionResult failure(QString message) {
        JsToolExecutionResult r;
        r.error = std::move(message);
        return r;
    }
};

struct JsToolValidationResult {
    bool valid = false;
    QStringList errors;
    QStringList warnings;
    bool deepValidated = false;
    std::optional<QString> name;
    std::optional<QString> description;
    std::optional<mcp_core::Json> inputSchema;
};

class JsToolRuntimeService {
public:
    static constexpr int kDefaultTimeoutMs = 8000;
    static constexpr int kMinTimeoutMs = 250;
    static constexpr int kMaxTimeoutMs = 15000;
    static constexpr int kExtraWaitMs = 1000;
    static constexpr int kMaxCodeBytes = 65536;
    static constexpr int kMaxResultChars = 262144;

    explicit JsToolRuntimeService(JsEngineOptions options = {});

    static JsToolRuntimeService& instance();
    // Tests: a fresh service, optionally with engine options (a forced creation
    // failure, a small memory limit); the old engine's thread is ended.
    static void resetInstance(std::optional<JsEngineOptions> options = std::nullopt);

    // The time-out is clamped to 250 ... 15000 ms. A cancel interrupts the
    // tool's code at once and answers with `cancelled` set. `onConsole` gets
    // each console line on the UI thread as the tool logs it, before the
    // result (the result's `logs` hold them all again); past kMaxResultChars
    // of lines no more are handed on. Only a call from the UI thread gets them.
    using ConsoleSink = std::function<void(const QString& line)>;
    QCoro::Task<JsToolExecutionResult> testExecute(mcp_core::Json args, QString code, int timeoutMs = kDefaultTimeoutMs,
                                                   mcp_core::CancelToken cancel = {}, ConsoleSink onConsole = {});
    static constexpr const char* kCancelled = "Sandbox execution cancelled.";
    QCoro::Task<JsToolValidationResult> validateToolCode(QString code);
    // The interpreter exists or could be created now.
    QCoro::Task<bool> isRuntimeAvailable();

    QCoro::Task<JsToolExecutionResult> _runSandbox(mcp_core::Json args, QString code, QString mode,
                                                   int timeoutMs = kDefaultTimeoutMs, mcp_core::CancelToken cancel = {},
                                                   ConsoleSink onConsole = {});
    static QString _buildSandboxSource(const mcp_core::Json& args, const QString& code, const QString& mode);

    // The nine patterns, as their source texts, in the order they are tested.
    static const QStringList& forbiddenPatternSources();

private:
    std::shared_ptr<JsEngine> _engine;
};

} // namespace norbrel
