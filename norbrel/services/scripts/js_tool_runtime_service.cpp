/*
 * Runs a model- or user-supplied JavaScript tool in the embedded engine and turns its answer into
 * C++ results. The tool's code is placed between a fixed head and tail that capture its console,
 * check the generatedTool object and answer with one JSON envelope, which is then unpacked here.
 * Executing and validating share that path and differ only in the mode written into the head.
 * Validation adds text checks before the run and checks of the returned description after it. Each
 * run holds its own reference to the engine, so replacing the shared service does not pull the
 * engine from under it.
 */
#include "norbrel/services/scripts/js_tool_runtime_service.h"

#include "mcp_core/agents/async_wait.h"
#include "mcp_core/utils/error_text.h"

#include <QCoroFuture>
#include <QCoreApplication>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <memory>

namespace norbrel {

namespace {

using mcp_core::Json;

// Holds the one shared service. It is empty until instance() or resetInstance() fills it, so users
// go through those two and not through this pointer.
std::unique_ptr<JsToolRuntimeService>& slot() {
    static std::unique_ptr<JsToolRuntimeService> s;
    return s;
}

// The program around a tool's code. Its value is the envelope's JSON text, or
// a promise of it when execute() gave a thenable. Every name of its own starts
// with "__nbSandbox" so that a tool's names do not meet them.
constexpr const char* kSandboxHead = R"JS((function () {
  const __nbSandboxArgs = %ARGS%;
  const __nbSandboxMode = %MODE%;
  const __nbSandboxLimit = 262144;
  const __nbSandboxStart = Date.now();
  const __nbSandboxLogs = [];
  try {
    const __nbSandboxLive = typeof globalThis.__nbSandboxEmit === 'function' ? globalThis.__nbSandboxEmit : null;
    globalThis.console = { log: (...items) => {
      const line = items.map((item) => String(item)).join(' ');
      __nbSandboxLogs.push(line);
      if (__nbSandboxLive) __nbSandboxLive(line);
    } };
  } catch (__nbSandboxIgnored) {}
  const __nbSandboxEnvelope = (fields) => {
    fields.logs = __nbSandboxLogs;
    fields.durationMs = Date.now() - __nbSandboxStart;
    return JSON.stringify(fields);
  };
  const __nbSandboxErrorText = (error) => String((error && error.message) || error);
  const __nbSandboxResult = (value) => {
    const text = typeof value === 'string' ? value : JSON.stringify(value);
    if (text === undefined) return __nbSandboxEnvelope({ ok: true });
    if (text.length > __nbSandboxLimit)
      return __nbSandboxEnvelope({ ok: false, error: 'Result too large (' + text.length + ' bytes).' });
    return __nbSandboxEnvelope({ ok: true, result: text });
  };
  try {
)JS";

// The leading newline and semicolon matter: a tool whose last line is a // comment, or lacks its
// semicolon, would otherwise swallow or join the first statement here. In validate mode the
// program returns before execute() is called, though the tool's top-level statements have already
// run. A name that is not a string is reported as '', which the C++ side then rejects as empty.
constexpr const char* kSandboxTail = R"JS(
;
    const __nbSandboxTool = typeof generatedTool !== 'undefined' ? generatedTool : globalThis.generatedTool;
    if (!__nbSandboxTool || typeof __nbSandboxTool !== 'object')
      return __nbSandboxEnvelope({ ok: false, error: 'generatedTool object not found.' });
    if (typeof __nbSandboxTool.execute !== 'function')
      return __nbSandboxEnvelope({ ok: false, error: 'generatedTool.execute must be a function.' });
    if (__nbSandboxMode === 'validate') {
      const schema = __nbSandboxTool.inputSchema;
      return __nbSandboxEnvelope({ ok: true, result: {
        name: typeof __nbSandboxTool.name === 'string' ? __nbSandboxTool.name : '',
        description: typeof __nbSandboxTool.description === 'string' ? __nbSandboxTool.description : '',
        inputSchema: schema !== null && typeof schema === 'object' ? schema : { type: 'object', properties: {} },
      } });
    }
    const __nbSandboxValue = __nbSandboxTool.execute(__nbSandboxArgs);
    if (__nbSandboxValue !== null && typeof __nbSandboxValue === 'object' && typeof __nbSandboxValue.then === 'function')
      return Promise.resolve(__nbSandboxValue).then(__nbSandboxResult,
        (error) => __nbSandboxEnvelope({ ok: false, error: __nbSandboxErrorText(error) }));
    return __nbSandboxResult(__nbSandboxValue);
  } catch (error) {
    return __nbSandboxEnvelope({ ok: false, error: __nbSandboxErrorText(error) });
  }
})())JS";

// ECMAScript's \s, which is Unicode-wide; \b stays ASCII as in ECMAScript.
const QString kEcmaSpace = QStringLiteral(
    "[\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]");

// The source keeps the pattern as written, for messages, while the regex is its translated form;
// the two differ wherever the pattern holds \s.
struct ForbiddenPattern {
    QString source;
    QRegularExpression regex;
};

const std::vector<ForbiddenPattern>& forbiddenPatterns() {
    static const std::vector<ForbiddenPattern> patterns = [] {
        const QStringList sources = {
            QStringLiteral("\\brequire\\s*\\("),
            QStringLiteral("\\bimport\\s+"),
            QStringLiteral("\\bprocess\\b"),
            QStringLiteral("\\bchild_process\\b"),
            QStringLiteral("\\bfs\\b"),
            QStringLiteral("\\bnet\\b"),
            QStringLiteral("\\btls\\b"),
            QStringLiteral("\\bdgram\\b"),
            QStringLiteral("\\bworker_threads\\b"),
        };
        std::vector<ForbiddenPattern> out;
        for (const QString& s : sources) {
            QString translated = s;
            // The library's own \s covers only ASCII space by default, so the wider class is
            // spelled out. It is a bracketed class, so a following * or + still applies to it:
            // require, a no-break space and an opening parenthesis match the first pattern.
            translated.replace(QStringLiteral("\\s"), kEcmaSpace);
            out.push_back({s, QRegularExpression(translated)});
        }
        return out;
    }();
    return patterns;
}

// Wraps the future in a task, the form handed to awaitWithin; the future is taken by value so that
// it lives in this coroutine's frame while it waits.
QCoro::Task<JsEvaluation> awaitEvaluation(QFuture<JsEvaluation> future) { co_return co_await future; }

// Undoes the two layers of JSON that the sandbox program adds. If execute() gives {a: 1}, the
// envelope carries the string '{"a":1}' and the result becomes an object again; a returned string
// "42" becomes the number 42, and "hello", which does not parse, stays a string. An execute() that
// gives undefined succeeds with no result set.
JsToolExecutionResult resultOfEnvelope(const QString& valueText) {
    const QString trimmed = valueText.trimmed();
    if (trimmed.isEmpty()) return JsToolExecutionResult::failure(QStringLiteral("Sandbox returned empty output."));
    Json envelope;
    try {
        envelope = mcp_core::json::parse(trimmed);
    } catch (const std::exception&) {
        return JsToolExecutionResult::failure(QStringLiteral("Sandbox returned invalid JSON."));
    }
    if (!envelope.is_object()) return JsToolExecutionResult::failure(QStringLiteral("Sandbox returned invalid JSON."));

    JsToolExecutionResult r;
    // The type is tested before get<bool>(), which throws on other types; a missing or non-boolean
    // "ok" therefore counts as failure.
    r.success = envelope.contains("ok") && envelope["ok"].is_boolean() && envelope["ok"].get<bool>();
    if (envelope.contains("logs") && envelope["logs"].is_array())
        for (const Json& line : envelope["logs"])
            r.logs << (line.is_string() ? QString::fromStdString(line.get<std::string>())
                                        : QString::fromStdString(line.dump()));
    if (envelope.contains("durationMs") && envelope["durationMs"].is_number()) {
        const double d = envelope["durationMs"].get<double>();
        // Fractions are dropped, so 12.9 becomes 12; a non-finite number leaves the field at its
        // default because casting it to an integer is undefined.
        if (std::isfinite(d)) r.durationMs = static_cast<std::int64_t>(std::trunc(d));
    }
    if (envelope.contains("error") && !envelope["error"].is_null())
        r.error = envelope["error"].is_string() ? QString::fromStdString(envelope["error"].get<std::string>())
                                                : QString::fromStdString(envelope["error"].dump());
    if (r.success && envelope.contains("result")) {
        const Json& result = envelope["result"];
        if (result.is_string()) {
            const QString text = QString::fromStdString(result.get<std::string>());
            const QString t = text.trimmed();
            // The untrimmed text is stored first, so a failed parse below leaves it in place, and
            // text over the limit is kept as a string without being parsed.
            r.result = Json(text.toStdString());
            if (t.size() <= JsToolRuntimeService::kMaxResultChars) {
                try {
                    r.result = mcp_core::json::parse(t);
                } catch (const std::exception&) {}
            }
        } else {
            // Validate mode arrives here: its result is an object inside the envelope, not text,
            // and needs no second parse.
            r.result = result;
        }
    }
    return r;
}

} // namespace

JsToolRuntimeService::JsToolRuntimeService(JsEngineOptions options)
    : _engine(std::make_shared<JsEngine>(std::move(options))) {}

// The reference stays good only until resetInstance() is called, so callers should fetch it anew
// instead of storing it.
JsToolRuntimeService& JsToolRuntimeService::instance() {
    auto& s = slot();
    if (!s) s = std::make_unique<JsToolRuntimeService>();
    return *s;
}

// The old service is destroyed before the new one is built. Without options the slot stays empty,
// and the next instance() call makes a service with default options.
void JsToolRuntimeService::resetInstance(std::optional<JsEngineOptions> options) {
    slot().reset();
    if (options) slot() = std::make_unique<JsToolRuntimeService>(std::move(*options));
}

// Gives the untranslated patterns, in the order in which validation tests them and with the same
// text its errors show.
const QStringList& JsToolRuntimeService::forbiddenPatternSources() {
    static const QStringList sources = [] {
        QStringList out;
        for (const auto& p : forbiddenPatterns()) out << p.source;
        return out;
    }();
    return sources;
}

QString JsToolRuntimeService::_buildSandboxSource(const Json& args, const QString& code, const QString& mode) {
    // Arguments that are not an object, null and arrays included, become {}, so execute() is
    // always handed an object.
    const Json argsObject = args.is_object() ? args : Json::object();
    QString head = QString::fromUtf8(kSandboxHead);
    head.replace(QStringLiteral("%ARGS%"),
                 QString::fromStdString(argsObject.dump(-1, ' ', true, Json::error_handler_t::replace)));
    head.replace(QStringLiteral("%MODE%"), QString::fromStdString(Json(mode.toStdString()).dump()));
    // The code joins after both replacements, so a tool that happens to contain %ARGS% or %MODE%
    // in its text is left unchanged.
    return head + code + QString::fromUtf8(kSandboxTail);
}

QCoro::Task<bool> JsToolRuntimeService::isRuntimeAvailable() {
    // The local copy keeps the engine alive across the wait; nothing after it touches the service,
    // which may be gone by then.
    auto engine = _engine;
    auto future = engine->ensureRuntime();
    const QString failure = co_await future;
    co_return failure.isEmpty();
}

QCoro::Task<JsToolExecutionResult> JsToolRuntimeService::testExecute(Json args, QString code, int timeoutMs,
                                                                     mcp_core::CancelToken cancel,
                                                                     ConsoleSink onConsole) {
    // Out-of-range timeouts are moved to the nearer bound and not refused, so zero or a negative
    // value runs with kMinTimeoutMs.
    const int clamped = std::clamp(timeoutMs, kMinTimeoutMs, kMaxTimeoutMs);
    co_return co_await _runSandbox(std::move(args), std::move(code), QStringLiteral("execute"), clamped,
                                   std::move(cancel), std::move(onConsole));
}

namespace {

// Hands the engine thread's lines to the caller's thread. Lines are posted
// in the order they were logged and ahead of the run's end, which reaches the
// caller through the same event queue; a tool that logs without end stops
// being relayed once it has sent the result limit's worth of text.
JsEngine::LineSink relayTo(JsToolRuntimeService::ConsoleSink sink) {
    // An empty sink gives an empty line handler, so the head finds no __nbSandboxEmit and
    // console.log only collects lines for the envelope.
    if (!sink) return {};
    // Live lines are relayed only when the caller is on the application's main thread, whose event
    // loop delivers them. For other callers the lines come with the finished result alone.
    QObject* receiver = QThread::currentThread() == qApp->thread() ? static_cast<QObject*>(qApp) : nullptr;
    if (!receiver) return {};
    auto shared = std::make_shared<JsToolRuntimeService::ConsoleSink>(std::move(sink));
    // A plain counter is enough because only the handler touches it, and the handler runs on the
    // engine's thread. It is shared so that copies of the handler count together.
    auto sent = std::make_shared<qint64>(0);
    return [receiver, shared, sent](const QString& line) {
        // The test comes before the addition, so the line that crosses the limit still goes out
        // whole and the next one is dropped. The extra 1 per line makes empty lines count too,
        // which ends an endless loop of them. Dropped lines are still in the envelope's logs.
        if (*sent >= JsToolRuntimeService::kMaxResultChars) return;
        *sent += line.size() + 1;
        QMetaObject::invokeMethod(
            receiver, [shared, line] { (*shared)(line); }, Qt::QueuedConnection);
    };
}

} // namespace

QCoro::Task<JsToolExecutionResult> JsToolRuntimeService::_runSandbox(Json args, QString code, QString mode,
                                                                     int timeoutMs, mcp_core::CancelToken cancel,
                                                                     ConsoleSink onConsole) {
    auto engine = _engine; // the run keeps its engine even if the service is replaced
    try {
        auto ensured = engine->ensureRuntime();
        const QString failure = (co_await ensured).trimmed();
        if (!failure.isEmpty())
            co_return JsToolExecutionResult::failure(QStringLiteral("Embedded JavaScript runtime is not available. ") +
                                                     failure);

        const auto limit = std::chrono::milliseconds(timeoutMs + kExtraWaitMs);
        // Shared between the cancel callback and the engine, so the flag stays valid for whichever
        // of them lets go last.
        auto stop = std::make_shared<std::atomic_bool>(false);
        const auto stopping = cancel.onCancel([stop] { stop->store(true); });
        // The address rule is read here, on the calling thread, since the engine evaluates on
        // another one.
        auto future = engine->evaluate(_buildSandboxSource(args, code, mode), limit, OutboundUrlPolicy::current(), stop,
                                       relayTo(std::move(onConsole)));
        // The engine stops the run itself at its deadline; this wait is only a
        // backstop for an engine held up by another run's endless loop.
        auto outcome = co_await mcp_core::awaitWithin(awaitEvaluation(future), limit + std::chrono::seconds(2));
        // Cancellation gets its own flag besides the error text, so that callers can tell a
        // stopped run from a failed one.
        if (outcome && outcome->kind == JsEvaluation::Kind::Cancelled) {
            JsToolExecutionResult stopped = JsToolExecutionResult::failure(QString::fromUtf8(kCancelled));
            stopped.cancelled = true;
            co_return stopped;
        }
        // No outcome means the backstop wait ran out; it is reported just like the engine's own
        // deadline. This test must stay ahead of the uses of outcome below.
        if (!outcome || outcome->kind == JsEvaluation::Kind::TimedOut)
            co_return JsToolExecutionResult::failure(QStringLiteral("Sandbox execution timed out."));
        // Reached when the program as a whole fails, for instance on a syntax error in the tool's
        // code, which the try inside the script cannot catch. What execute() throws comes back as
        // an envelope with ok false instead.
        if (outcome->kind == JsEvaluation::Kind::Error) co_return JsToolExecutionResult::failure(outcome->text);
        co_return resultOfEnvelope(outcome->text);
    } catch (const std::exception& e) {
        co_return JsToolExecutionResult::failure(QStringLiteral("Sandbox error: ") + mcp_core::errorText(e));
    }
}

// Findings are gathered and not returned at the first one: code with errors from the text checks
// still goes through the sandbox run, so one call can report both kinds. Errors make the code
// invalid, warnings do not.
QCoro::Task<JsToolValidationResult> JsToolRuntimeService::validateToolCode(QString code) {
    JsToolValidationResult v;
    const QString trimmed = code.trimmed();
    if (trimmed.isEmpty()) {
        v.errors << QStringLiteral("JavaScript code is empty.");
        co_return v;
    }
    // Counted in UTF-8 bytes, so "é" counts as two; a script of exactly kMaxCodeBytes passes.
    const auto bytes = trimmed.toUtf8().size();
    if (bytes > kMaxCodeBytes)
        v.errors << QStringLiteral("Script too large (") + QString::number(bytes) +
                        QStringLiteral(" bytes). Max allowed is ") + QString::number(kMaxCodeBytes) +
                        QStringLiteral(" bytes.");
    if (!trimmed.contains(QStringLiteral("generatedTool")))
        v.errors << QStringLiteral("Code must define a generatedTool object.");
    // These match plain text, not parsed code, so a word in a comment or string counts as well.
    // The word boundaries let processItem and prefs pass while process.env is reported.
    for (const auto& p : forbiddenPatterns())
        if (p.regex.match(trimmed).hasMatch())
            v.errors << QStringLiteral("Forbidden JavaScript token detected: ") + p.source;

    const bool available = co_await isRuntimeAvailable();
    // Without a runtime the verdict rests on the text checks alone, and deepValidated keeps its
    // default so that callers can see this.
    if (!available) {
        v.warnings << QStringLiteral("Embedded JavaScript runtime not available. Deep sandbox validation is skipped.");
        v.valid = v.errors.isEmpty();
        co_return v;
    }

    const JsToolExecutionResult run = co_await _runSandbox(Json::object(), trimmed, QStringLiteral("validate"));
    v.deepValidated = true;
    if (!run.success) {
        v.errors << (run.error && !run.error->isEmpty() ? *run.error
                                                        : QStringLiteral("Validation failed in sandbox runtime."));
        v.valid = false;
        co_return v;
    }
    if (!run.result || !run.result->is_object()) {
        v.errors << QStringLiteral("Sandbox validation returned an invalid payload.");
        v.valid = false;
        co_return v;
    }
    const Json& payload = *run.result;
    // Gives nothing for a missing or non-string field. Trimming means a name made only of spaces
    // ends up empty and is an error below.
    auto textOf = [&](const char* key) -> std::optional<QString> {
        if (!payload.contains(key) || !payload[key].is_string()) return std::nullopt;
        return QString::fromStdString(payload[key].get<std::string>()).trimmed();
    };
    v.name = textOf("name");
    v.description = textOf("description");
    // An array passes the script's typeof test but is not a JSON object, so it is replaced here by
    // the empty object schema. The field is thus always set before the check for "type"
    // dereferences it.
    v.inputSchema = payload.contains("inputSchema") && payload["inputSchema"].is_object()
                        ? payload["inputSchema"]
                        : Json{{"type", "object"}, {"properties", Json::object()}};
    if (!v.name || v.name->isEmpty()) v.errors << QStringLiteral("generatedTool.name is missing or empty.");
    if (!v.description || v.description->isEmpty()) v.warnings << QStringLiteral("generatedTool.description is empty.");
    if (!v.inputSchema->contains("type"))
        v.warnings << QStringLiteral("inputSchema has no explicit type; expected an object schema.");
    v.valid = v.errors.isEmpty();
    co_return v;
}

} // namespace norbrel
