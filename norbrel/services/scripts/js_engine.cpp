/*
 * Runs JavaScript sources in QuickJS on a thread of its own and hands each outcome back through a
 * future. The public methods only post work to the worker; QuickJS contexts, timers and network
 * replies are touched on the worker's thread alone. Each evaluation gets a new context on one
 * shared runtime and an entry in the table of runs. A plain value ends the run at once, while a
 * thenable keeps it waiting as a timer runs queued jobs, until it settles, is stopped or passes
 * its deadline. A fetch has its address checked by the run's policy before the request and again
 * at each redirect, then settles a script promise.
 */
#include "norbrel/services/scripts/js_engine.h"

#include "mcp_core/utils/address_class.h"
#include "mcp_core/utils/http_client.h"
#include "mcp_core/utils/json_read.h"
#include "mcp_core/utils/network_library.h"
#include "mcp_core/utils/pinned_address.h"

#include <QIODevice>
#include <QPointer>
#include <QPromise>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <map>
#include <vector>

extern "C" {
#include <quickjs.h>
}

namespace norbrel {

namespace {

using Clock = std::chrono::steady_clock;

// Counted in received bytes: a body of exactly 10485760 passes, one byte more rejects the fetch.
constexpr qint64 kFetchBodyLimit = 10 * 1024 * 1024;
// Counted per fetch over all its hops: the 20th redirect is still followed, the 21st rejects the
// fetch.
constexpr int kMaxFetchRedirects = 20;

// Converting may run script code or throw, as a symbol does. The exception is then taken and
// dropped, so that none stays pending in the context, and a fixed text is returned. The value
// stays the caller's to free.
QString toText(JSContext* ctx, JSValueConst value) {
    size_t len = 0;
    const char* s = JS_ToCStringLen(ctx, &len, value);
    if (!s) {
        JS_FreeValue(ctx, JS_GetException(ctx));
        return QStringLiteral("(value without a text form)");
    }
    QString text = QString::fromUtf8(s, static_cast<qsizetype>(len));
    JS_FreeCString(ctx, s);
    return text;
}

// Taking the exception also clears it from the context. The reference obtained is owned here,
// hence the free after its text is read.
QString takeExceptionText(JSContext* ctx) {
    JSValue ex = JS_GetException(ctx);
    QString text = toText(ctx, ex);
    JS_FreeValue(ctx, ex);
    return text;
}

// Installed in every context: `fetch` over the host's request function, with
// a response that has status, ok, url, text() and json().
constexpr const char* kFetchPrelude = R"JS((function (hostFetch) {
  const makeResponse = (r) => ({
    status: r.status,
    ok: r.status >= 200 && r.status <= 299,
    url: r.url,
    text() { return Promise.resolve(r.body); },
    json() { return new Promise((resolve) => resolve(JSON.parse(r.body))); },
  });
  globalThis.fetch = function fetch(input, init) {
    const o = init || {};
    const headers = {};
    if (o.headers) for (const k of Object.keys(o.headers)) headers[k] = String(o.headers[k]);
    const request = {
      method: o.method ? String(o.method) : 'GET',
      headers,
      body: o.body === undefined || o.body === null ? null : String(o.body),
    };
    return hostFetch(String(input), JSON.stringify(request)).then(makeResponse);
  };
}))JS";

} // namespace

// Lives on the engine's thread and owns the runtime, the contexts and the running requests. Its
// members are used without a lock because only that thread calls in; the exception is
// interruptAll, which touches nothing but an atomic.
class JsEngineWorker : public QObject {
public:
    explicit JsEngineWorker(JsEngineOptions options) : _options(std::move(options)) {}
    ~JsEngineWorker() override;

    // Empty text means the runtime is ready; any other text is the reason it is not.
    QString ensureRuntime();
    void evaluate(QString source, std::chrono::milliseconds timeout, OutboundUrlPolicy policy,
                  std::shared_ptr<QPromise<JsEvaluation>> promise, std::shared_ptr<std::atomic_bool> stop,
                  JsEngine::LineSink onLine);
    // May be called from another thread while a script is running. The earliest possible time has
    // always passed, so the next interrupt check ends the script.
    void interruptAll() { _interruptAt.store(Clock::time_point::min().time_since_epoch().count()); }

private:
    // One fetch of a script, from the call until its promise is settled or its run ends. It holds
    // one reference each to resolve and reject, which endFetch or the worker's destructor gives
    // back.
    struct Fetch {
        QPointer<QIODevice> reply; // a QNetworkReply; none while the address is being checked
        JSValue resolve = JS_UNDEFINED;
        JSValue reject = JS_UNDEFINED;
        QUrl url;                             // the address asked for, then each redirect hop
        QList<mcp_core::IpAddress> addresses; // what the check of url's host approved; the request goes there
        int redirects = 0;
        QByteArray method = "GET";
        std::vector<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;
        bool hasBody = false;
    };
    // One evaluation still waiting for its outcome. Entries live in a std::map, so a reference
    // stays valid while other runs come and go, but not past finish() for the same run.
    struct Run {
        int id = 0;
        JSContext* ctx = nullptr;
        Clock::time_point deadline;
        std::shared_ptr<QPromise<JsEvaluation>> promise;
        std::shared_ptr<std::atomic_bool> stop; // none: the run cannot be stopped
        bool stopped() const { return stop && stop->load(); }
        OutboundUrlPolicy policy{false};
        JsEngine::LineSink onLine; // none: __nbSandboxEmit is not defined
        // Numbers are not reused within a run, so a late answer for an ended fetch cannot be taken
        // for a newer one.
        int nextFetch = 1;
        std::map<int, Fetch> fetches;
    };

    static int onInterrupt(JSRuntime*, void* opaque);
    static JSValue onSettled(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int magic, JSValue* data);
    static JSValue onFetch(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv);
    static JSValue onEmit(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv);

    JSRuntime* createRuntime(int attempt, QString& error);
    bool installFetch(JSContext* ctx);
    void finish(int runId, JsEvaluation outcome);
    // Sets the time from which onInterrupt ends running code. Time_point::max() lifts the time
    // limit, though a stop of every waiting run still interrupts.
    void armInterrupt(Clock::time_point at) { _interruptAt.store(at.time_since_epoch().count()); }
    void pump();
    void collect();
    // Checks the address under the run's policy, then sends the request.
    QCoro::Task<void> admit(int runId, int fetchId);
    // Checks a redirect hop; only when it passes is the hop requested, pinned like the first.
    QCoro::Task<void> admitRedirect(int runId, int fetchId, QUrl target);
    void startFetch(Run& run, int fetchId);
    void followRedirect(Run& run, int fetchId, int status, const QByteArray& location);
    void rejectFetch(Run& run, int fetchId, const QString& text);
    void endFetch(Run& run, int fetchId);
    // Null once the run or the fetch has ended. Code resuming after a wait has to ask again
    // instead of keeping the pointer from before.
    Fetch* fetchOf(int runId, int fetchId);
    Run* runOf(JSContext* ctx);

    JsEngineOptions _options;
    // Created by the first use and shared by all runs, so the memory limit applies to them
    // together.
    JSRuntime* _rt = nullptr;
    bool _failed = false;
    QString _failure;
    int _nextRun = 1;
    std::map<int, Run> _runs;
    // Holds waiting runs only: finish() removes the entry, and left-over jobs of an ended run then
    // find no run for their context.
    std::map<JSContext*, int> _runOfContext;
    // Contexts of ended runs; freed once no pending job can still use them.
    std::vector<JSContext*> _retired;
    // Made by the first evaluation that yields a thenable, and stopped by pump() itself when
    // nothing is left to do.
    QTimer* _pump = nullptr;
    // The network library's table and a QNetworkAccessManager of this thread, made by the first fetch.
    const mcp_core::NetworkHttpApi* _api = nullptr;
    QObject* _net = nullptr;
    // Steady-clock ticks at which running code is interrupted. Atomic because the interrupt
    // handler reads it on the worker's thread while interruptAll may write it from another.
    std::atomic<Clock::rep> _interruptAt{Clock::time_point::max().time_since_epoch().count()};
};

// Has to run on the worker's own thread. Runs still waiting are given an error result, so nobody
// holds a future that never finishes.
JsEngineWorker::~JsEngineWorker() {
    for (auto& [id, run] : _runs) {
        for (auto& [fetchId, f] : run.fetches) {
            if (f.reply) {
                // Disconnected before the abort, or the abort's own events could call back into a
                // worker that is being torn down.
                QObject::disconnect(f.reply, nullptr, this, nullptr);
                _api->norbrel_network_http_abort(f.reply);
                f.reply->deleteLater();
            }
            // The references go before their context is freed below.
            JS_FreeValue(run.ctx, f.resolve);
            JS_FreeValue(run.ctx, f.reject);
        }
        run.promise->addResult(
            JsEvaluation{JsEvaluation::Kind::Error, QStringLiteral("The JavaScript engine stopped.")});
        run.promise->finish();
        JS_FreeContext(run.ctx);
    }
    for (JSContext* ctx : _retired) JS_FreeContext(ctx);
    // The runtime itself is left to the process's end: jobs still queued in it
    // may point at the contexts just freed, and freeing it would walk them.
}

namespace {
// What an evaluation that raised came to: a stop or the deadline interrupted
// it, or its own error.
template <class Runs>
JsEvaluation interruptedOutcome(const Runs& runs, int id, Clock::time_point deadline, const QString& text) {
    // Looks the run up itself, so it must be called before finish() removes the entry. It is a
    // template because Run is private to the worker and cannot be named here.
    const auto it = runs.find(id);
    // A stop wins over the deadline: a run that was stopped and is also past its time counts as
    // cancelled. The script's own error text is used only when neither applies.
    if (it != runs.end() && it->second.stopped()) return JsEvaluation{JsEvaluation::Kind::Cancelled, {}};
    if (Clock::now() >= deadline) return JsEvaluation{JsEvaluation::Kind::TimedOut, {}};
    return JsEvaluation{JsEvaluation::Kind::Error, text};
}
} // namespace

// QuickJS calls this now and then while script code runs; a nonzero answer ends that code with an
// exception the script cannot catch.
int JsEngineWorker::onInterrupt(JSRuntime*, void* opaque) {
    auto* self = static_cast<JsEngineWorker*>(opaque);
    if (Clock::now().time_since_epoch().count() >= self->_interruptAt.load()) return 1;
    // Code runs for one run at a time, or for pending jobs of several: it is
    // stopped early only when every run still waiting was stopped.
    if (self->_runs.empty()) return 0;
    // With two runs waiting and one of them stopped this gives 0, because the code running may
    // belong to the other. The stopped one is then ended by the next pump().
    for (const auto& [id, run] : self->_runs)
        if (!run.stopped()) return 0;
    return 1;
}

// Gives a runtime that has proved it can carry a context with fetch, or null with the reason in
// `error`. The attempt number goes only to the creationFault hook, whose non-empty text makes this
// attempt fail.
JSRuntime* JsEngineWorker::createRuntime(int attempt, QString& error) {
    if (_options.creationFault) {
        error = _options.creationFault(attempt);
        if (!error.isEmpty()) return nullptr;
    }
    JSRuntime* rt = JS_NewRuntime();
    if (!rt) {
        error = QStringLiteral("the runtime could not be created");
        return nullptr;
    }
    JS_SetMemoryLimit(rt, _options.memoryLimit);
    JS_SetMaxStackSize(rt, _options.stackLimit);
    JS_SetInterruptHandler(rt, &JsEngineWorker::onInterrupt, this);
    // A context with fetch and promises must come up on it, or it is of no use.
    JSContext* probe = JS_NewContext(rt);
    if (!probe || !installFetch(probe)) {
        error = probe ? takeExceptionText(probe) : QStringLiteral("no context could be created");
        if (probe) JS_FreeContext(probe);
        return nullptr;
    }
    // The probe context served only as the test; evaluate() makes a new one for each run.
    JS_FreeContext(probe);
    return rt;
}

// The outcome is kept either way: a working runtime is reused, and after two failed attempts the
// same text is returned from then on without trying again.
QString JsEngineWorker::ensureRuntime() {
    if (_rt) return {};
    if (_failed) return _failure;
    QString e1;
    _rt = createRuntime(1, e1);
    if (!_rt) {
        // There is no second engine here; the fallback is a second runtime of the same kind.
        QString e2;
        _rt = createRuntime(2, e2);
        if (!_rt) {
            _failed = true;
            _failure =
                QStringLiteral("QuickJS init failed: ") + e1 + QStringLiteral(" | JavaScriptCore init failed: ") + e2;
            return _failure;
        }
    }
    _failure.clear();
    return {};
}

// On false the exception is left pending in the context, and the callers read it with
// takeExceptionText.
bool JsEngineWorker::installFetch(JSContext* ctx) {
    // The static callbacks find the worker through this pointer, so it has to be set before any
    // script runs in the context.
    JS_SetContextOpaque(ctx, this);
    const QByteArray prelude(kFetchPrelude);
    // The prelude evaluates to a function that is not called yet. Calling it with the host
    // function below defines the global fetch, and the host function itself stays out of the
    // script's global names.
    JSValue installer =
        JS_Eval(ctx, prelude.constData(), static_cast<size_t>(prelude.size()), "<fetch>", JS_EVAL_TYPE_GLOBAL);
    if (JS_IsException(installer)) return false;
    JSValue host = JS_NewCFunction(ctx, &JsEngineWorker::onFetch, "hostFetch", 2);
    JSValue done = JS_Call(ctx, installer, JS_UNDEFINED, 1, &host);
    JS_FreeValue(ctx, host);
    JS_FreeValue(ctx, installer);
    const bool ok = !JS_IsException(done);
    JS_FreeValue(ctx, done);
    return ok;
}

// Hands the script's line to the run's sink on the worker's thread. After the run has ended the
// call does nothing and gives undefined.
JSValue JsEngineWorker::onEmit(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
    auto* self = static_cast<JsEngineWorker*>(JS_GetContextOpaque(ctx));
    Run* run = self ? self->runOf(ctx) : nullptr;
    if (!run || !run->onLine || argc < 1) return JS_UNDEFINED;
    size_t length = 0;
    const char* text = JS_ToCStringLen(ctx, &length, argv[0]);
    // The conversion itself threw, and its exception is still pending; returning JS_EXCEPTION
    // passes it on to the script.
    if (!text) return JS_EXCEPTION;
    const QString line = QString::fromUtf8(text, static_cast<qsizetype>(length));
    JS_FreeCString(ctx, text);
    run->onLine(line);
    return JS_UNDEFINED;
}

// Null for a context whose run has ended, even though the context may still exist among the
// retired ones.
JsEngineWorker::Run* JsEngineWorker::runOf(JSContext* ctx) {
    const auto it = _runOfContext.find(ctx);
    if (it == _runOfContext.end()) return nullptr;
    const auto run = _runs.find(it->second);
    return run == _runs.end() ? nullptr : &run->second;
}

// Each path through here either settles the promise or leaves the run in the table, where a
// callback, pump() or the destructor settles it later.
void JsEngineWorker::evaluate(QString source, std::chrono::milliseconds timeout, OutboundUrlPolicy policy,
                              std::shared_ptr<QPromise<JsEvaluation>> promise, std::shared_ptr<std::atomic_bool> stop,
                              JsEngine::LineSink onLine) {
    promise->start();
    // Taken before the runtime is made, so the time spent creating it on first use counts against
    // this run's limit.
    const auto deadline = Clock::now() + timeout;
    const QString failure = ensureRuntime();
    if (!failure.isEmpty()) {
        promise->addResult(JsEvaluation{JsEvaluation::Kind::Error, failure});
        promise->finish();
        return;
    }
    JSContext* ctx = JS_NewContext(_rt);
    if (!ctx || !installFetch(ctx)) {
        const QString text = ctx ? takeExceptionText(ctx) : QStringLiteral("no context could be created");
        if (ctx) JS_FreeContext(ctx);
        promise->addResult(JsEvaluation{JsEvaluation::Kind::Error, text});
        promise->finish();
        return;
    }
    const int id = _nextRun++;
    // Registered before any of its code runs: the interrupt handler, fetch and the line sink all
    // look the run up in these tables.
    Run& run = _runs[id];
    run.id = id;
    run.ctx = ctx;
    run.deadline = deadline;
    run.promise = std::move(promise);
    run.stop = std::move(stop);
    run.policy = std::move(policy);
    run.onLine = std::move(onLine);
    _runOfContext[ctx] = id;
    if (run.onLine) {
        JSValue global = JS_GetGlobalObject(ctx);
        JS_SetPropertyStr(ctx, global, "__nbSandboxEmit", JS_NewCFunction(ctx, &JsEngineWorker::onEmit, "emit", 1));
        JS_FreeValue(ctx, global);
    }

    // The byte array must outlive the call. QuickJS also expects a zero byte after the given
    // length, which QByteArray provides.
    const QByteArray utf8 = source.toUtf8();
    armInterrupt(deadline);
    JSValue value = JS_Eval(ctx, utf8.constData(), static_cast<size_t>(utf8.size()), "<sandbox>", JS_EVAL_TYPE_GLOBAL);
    // The limit is lifted as soon as the script returns, so that this run's deadline is not
    // applied to code run later for another one.
    armInterrupt(Clock::time_point::max());
    if (JS_IsException(value)) {
        const QString text = takeExceptionText(ctx);
        // The outcome is worked out first, as an argument, while the run is still in the table;
        // finish() then removes it.
        finish(id, interruptedOutcome(_runs, id, deadline, text));
        collect();
        return;
    }
    // Only objects are asked for "then", so a number or a string goes straight to the plain value
    // path below.
    JSValue then = JS_IsObject(value) ? JS_GetPropertyStr(ctx, value, "then") : JS_UNDEFINED;
    if (JS_IsFunction(ctx, then)) {
        // No promise-state query here: the settled value comes back through
        // host callbacks handed to the thenable's own then().
        JSValue runId = JS_NewInt32(ctx, id);
        // The number before the count of bound values is the callback's magic: 0 marks the
        // fulfilled side, 1 the rejected side. Both carry the run's id, which lets onSettled
        // notice that the run is already over.
        JSValue callbacks[2] = {JS_NewCFunctionData(ctx, &JsEngineWorker::onSettled, 1, 0, 1, &runId),
                                JS_NewCFunctionData(ctx, &JsEngineWorker::onSettled, 1, 1, 1, &runId)};
        // A thenable may have a then() written by the script, so this call needs the deadline just
        // like the evaluation.
        armInterrupt(deadline);
        JSValue chained = JS_Call(ctx, then, value, 2, callbacks);
        armInterrupt(Clock::time_point::max());
        JS_FreeValue(ctx, callbacks[0]);
        JS_FreeValue(ctx, callbacks[1]);
        if (JS_IsException(chained)) {
            const QString text = takeExceptionText(ctx);
            finish(id, interruptedOutcome(_runs, id, deadline, text));
        }
        // Done whether or not the call threw; freeing an exception value does nothing.
        JS_FreeValue(ctx, chained);
        JS_FreeValue(ctx, then);
        JS_FreeValue(ctx, value);
        if (!_pump) {
            _pump = new QTimer(this);
            _pump->setInterval(_options.pumpInterval);
            QObject::connect(_pump, &QTimer::timeout, this, [this] { pump(); });
        }
        // Pump() may have stopped the timer after earlier runs, so it has to be started again
        // here.
        if (!_pump->isActive()) _pump->start();
        pump(); // the jobs the evaluation queued run at once
        return;
    }
    JS_FreeValue(ctx, then);
    // The result is the value's text form: a script ending in 1 + 2 gives "3", and one without a
    // value gives "undefined".
    const QString text = toText(ctx, value);
    JS_FreeValue(ctx, value);
    finish(id, JsEvaluation{JsEvaluation::Kind::Value, text});
    collect();
}

// Called by the thenable with its value or its reason. If it calls both callbacks, or calls one
// after a timeout, only the first outcome counts, because the run is then gone from the table.
JSValue JsEngineWorker::onSettled(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int magic,
                                  JSValue* data) {
    auto* self = static_cast<JsEngineWorker*>(JS_GetContextOpaque(ctx));
    int id = 0;
    JS_ToInt32(ctx, &id, data[0]);
    if (!self || !self->_runs.count(id)) return JS_UNDEFINED;
    const QString text = argc > 0 ? toText(ctx, argv[0]) : QStringLiteral("undefined");
    self->finish(id, JsEvaluation{magic == 0 ? JsEvaluation::Kind::Value : JsEvaluation::Kind::Error, text});
    return JS_UNDEFINED;
}

// The one way a run in the table ends while the worker lives. A second call for the same id does
// nothing, so settling, stopping and timing out need not exclude each other.
void JsEngineWorker::finish(int runId, JsEvaluation outcome) {
    const auto it = _runs.find(runId);
    if (it == _runs.end()) return;
    Run& run = it->second;
    while (!run.fetches.empty()) endFetch(run, run.fetches.begin()->first);
    run.promise->addResult(std::move(outcome));
    run.promise->finish();
    _runOfContext.erase(run.ctx);
    // Set aside instead of freed: onSettled gets here from inside a job that is still executing in
    // this very context.
    _retired.push_back(run.ctx);
    // Last, because `run` refers into this entry and is gone afterwards.
    _runs.erase(it);
}

// Called at the end of evaluate() and pump(), when no script code is on the stack, and not from
// finish(), which may run inside a job.
void JsEngineWorker::collect() {
    // A queued job keeps a bare pointer to its context: free ended contexts
    // only when nothing is queued.
    if (_retired.empty() || (_rt && JS_IsJobPending(_rt))) return;
    for (JSContext* ctx : _retired) JS_FreeContext(ctx);
    _retired.clear();
    // Objects of a context often refer to each other in cycles, which reference counting alone
    // does not release; the collector does.
    JS_RunGC(_rt);
}

// One turn of the job loop: runs queued jobs, ends the runs that were stopped or are out of time,
// then frees what it can.
void JsEngineWorker::pump() {
    // Jobs run under the latest deadline of the runs still waiting, so no run
    // is stopped before its own time; left-over jobs of ended runs are stopped
    // at once when nothing waits.
    auto limit = Clock::now();
    // With deadlines 5 s and 30 s away, jobs may run up to the 30 s mark. The first run is still
    // reported as timed out by the check after the loop, once its 5 s have passed.
    for (const auto& [id, run] : _runs) limit = std::max(limit, run.deadline);
    // Checked between jobs only: a single long job may exceed the 50 ms and is bounded by the
    // interrupt limit instead. Jobs left over wait for the next timer tick.
    const auto sliceEnd = Clock::now() + std::chrono::milliseconds(50);
    armInterrupt(_runs.empty() ? Clock::time_point::min() : limit);
    while (JS_IsJobPending(_rt)) {
        JSContext* ctx = nullptr;
        // A negative result means that the job threw. The exception is dropped here because no
        // caller is left to receive it, and it must not stay pending.
        if (JS_ExecutePendingJob(_rt, &ctx) < 0 && ctx) JS_FreeValue(ctx, JS_GetException(ctx));
        if (Clock::now() >= sliceEnd) break; // let network replies and other posts in
    }
    armInterrupt(Clock::time_point::max());
    const auto now = Clock::now();
    // The ids are collected first because finish() erases from the table, which must not happen
    // while the loop walks it.
    std::vector<int> expired;
    std::vector<int> stopped;
    for (const auto& [id, run] : _runs) {
        if (run.stopped()) stopped.push_back(id);
        else if (now >= run.deadline) expired.push_back(id);
    }
    for (int id : stopped) finish(id, JsEvaluation{JsEvaluation::Kind::Cancelled, {}});
    for (int id : expired) finish(id, JsEvaluation{JsEvaluation::Kind::TimedOut, {}});
    collect();
    // A run waiting only for the network keeps the timer going, since its deadline and its stop
    // flag are noticed here.
    if (_runs.empty() && _retired.empty() && !JS_IsJobPending(_rt)) _pump->stop();
}

// The host side of fetch: returns a promise at once and settles it later. Bad addresses reject
// that promise instead of throwing, so the script meets each such failure in the same way.
JSValue JsEngineWorker::onFetch(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
    auto* self = static_cast<JsEngineWorker*>(JS_GetContextOpaque(ctx));
    JSValue funcs[2];
    JSValue promise = JS_NewPromiseCapability(ctx, funcs);
    if (JS_IsException(promise)) return promise;
    Run* run = self ? self->runOf(ctx) : nullptr;
    // For failures before a Fetch entry exists. Nothing else owns the two functions yet, so they
    // are freed here.
    auto rejectNow = [&](const char* text) {
        JSValue error = JS_NewError(ctx);
        JS_SetPropertyStr(ctx, error, "message", JS_NewString(ctx, text));
        JSValue r = JS_Call(ctx, funcs[1], JS_UNDEFINED, 1, &error);
        JS_FreeValue(ctx, r);
        JS_FreeValue(ctx, error);
        JS_FreeValue(ctx, funcs[0]);
        JS_FreeValue(ctx, funcs[1]);
        return promise;
    };
    if (!run) return rejectNow("fetch: the run has ended");
    const QString url = argc > 0 ? toText(ctx, argv[0]) : QString();
    const QString request = argc > 1 ? toText(ctx, argv[1]) : QStringLiteral("{}");
    const QUrl parsed(url);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return rejectNow("fetch: only http and https URLs can be fetched");
    const int fetchId = run->nextFetch++;
    Fetch& f = run->fetches[fetchId];
    // From here on the entry owns both functions, and endFetch frees them.
    f.resolve = funcs[0];
    f.reject = funcs[1];
    f.url = parsed;
    // The text is the JSON built by the prelude. If it cannot be parsed, the defaults of Fetch
    // stay: GET with no headers and no body.
    try {
        const mcp_core::Json r = mcp_core::json::parse(request);
        if (r.contains("method") && r["method"].is_string())
            f.method = QByteArray::fromStdString(r["method"].get<std::string>()).toUpper();
        if (r.contains("headers") && r["headers"].is_object())
            for (const auto& [k, v] : r["headers"].items())
                if (v.is_string())
                    f.headers.emplace_back(QByteArray::fromStdString(k),
                                           QByteArray::fromStdString(v.get<std::string>()));
        if (r.contains("body") && r["body"].is_string()) {
            f.body = QByteArray::fromStdString(r["body"].get<std::string>());
            f.hasBody = true;
        }
    } catch (const std::exception&) {}
    // The task frees itself at its end; the promise settles from it.
    auto admitting = self->admit(run->id, fetchId);
    return promise;
}

JsEngineWorker::Fetch* JsEngineWorker::fetchOf(int runId, int fetchId) {
    const auto run = _runs.find(runId);
    if (run == _runs.end()) return nullptr;
    const auto f = run->second.fetches.find(fetchId);
    return f == run->second.fetches.end() ? nullptr : &f->second;
}

// Carries ids instead of references across the wait, because finish() may erase the run and its
// fetches meanwhile. The policy is copied for the same reason.
QCoro::Task<void> JsEngineWorker::admit(int runId, int fetchId) {
    QPointer<JsEngineWorker> guard(this);
    const Fetch* f = fetchOf(runId, fetchId);
    if (!f) co_return;
    const OutboundUrlPolicy policy = _runs.at(runId).policy;
    auto checking = policy.check(f->url);
    const OutboundUrlPolicy::Verdict verdict = co_await checking;
    // The run may have ended, or the engine gone, while the name was looked up.
    if (!guard || !fetchOf(runId, fetchId)) co_return;
    Run& run = _runs.at(runId);
    if (!verdict.allowed()) {
        rejectFetch(run, fetchId, QStringLiteral("fetch: ") + verdict.reason());
        co_return;
    }
    // Kept with the fetch because startFetch connects to one of these approved addresses instead
    // of looking the name up again.
    run.fetches.at(fetchId).addresses = verdict.addresses;
    startFetch(run, fetchId);
}

QCoro::Task<void> JsEngineWorker::admitRedirect(int runId, int fetchId, QUrl target) {
    QPointer<JsEngineWorker> guard(this);
    if (!fetchOf(runId, fetchId)) co_return;
    const OutboundUrlPolicy policy = _runs.at(runId).policy;
    auto checking = policy.check(target);
    const OutboundUrlPolicy::Verdict verdict = co_await checking;
    // Tested before any member is used: if the worker was deleted during the wait, even the table
    // lookup below would read freed memory.
    if (!guard) co_return;
    Fetch* f = fetchOf(runId, fetchId);
    if (!f) co_return;
    if (!verdict.allowed()) {
        rejectFetch(_runs.at(runId), fetchId, QStringLiteral("fetch: ") + verdict.reason());
        co_return;
    }
    // The new address and its approved addresses are stored together, and only after the check
    // passed, so the pair stays consistent. Until then the fetch has no reply, and ending it has
    // nothing to abort.
    f->url = target;
    f->addresses = verdict.addresses;
    startFetch(_runs.at(runId), fetchId);
}

// Settles the script's promise with an Error and ends the fetch. The script's handlers do not run
// here: the call only queues them as jobs, which pump() runs.
void JsEngineWorker::rejectFetch(Run& run, int fetchId, const QString& text) {
    const auto it = run.fetches.find(fetchId);
    if (it == run.fetches.end()) return;
    JSContext* c = run.ctx;
    JSValue error = JS_NewError(c);
    const QByteArray utf8 = text.toUtf8();
    // Setting the property takes over the new string, so only the error object is freed
    // afterwards.
    JS_SetPropertyStr(c, error, "message", JS_NewStringLen(c, utf8.constData(), static_cast<size_t>(utf8.size())));
    JSValue result = JS_Call(c, it->second.reject, JS_UNDEFINED, 1, &error);
    JS_FreeValue(c, result);
    JS_FreeValue(c, error);
    endFetch(run, fetchId);
}

namespace {

// A missing port counts as the scheme's default, so https without a port equals https with 443.
// Going from http to https on the same host is another origin, because the scheme differs.
bool sameOrigin(const QUrl& a, const QUrl& b) {
    const auto defaultPort = [](const QUrl& u) { return u.scheme().toLower() == QLatin1String("https") ? 443 : 80; };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(defaultPort(a)) == b.port(defaultPort(b));
}

} // namespace

// Sends one hop of an already checked fetch. It is used for the first request and again for each
// redirect, so everything it needs is read from the Fetch entry.
void JsEngineWorker::startFetch(Run& run, int fetchId) {
    if (!_net) {
        try {
            _api = &mcp_core::networkHttp();
        } catch (const mcp_core::HttpError& e) {
            // The manager stays unset after a failure, so the next fetch tries to load the library
            // again.
            rejectFetch(run, fetchId, QStringLiteral("fetch failed: ") + e.text());
            return;
        }
        _net = _api->norbrel_network_http_make_manager(this);
    }
    Fetch& f = run.fetches.at(fetchId);
    mcp_core::NetworkHttpRequest request;
    request.method = f.method;
    request.url = f.url;
    request.headers = f.headers;
    request.body = f.body;
    request.send = f.hasBody ? mcp_core::NetworkSend::CustomWithBody : mcp_core::NetworkSend::Custom;
    // Every hop is checked and pinned first (admitRedirect), then requested anew.
    request.redirects = mcp_core::NetworkRedirects::Manual;
    // A tool's request carries nothing of the user's: no cookies, no cached logins.
    request.isolated = true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(run.deadline - Clock::now());
    // The time left of the whole run, not a new allowance per hop. It is raised to at least 1 ms
    // because the deadline may already have passed, which would give zero or a negative number.
    request.transferTimeoutMs = static_cast<int>(std::max<std::int64_t>(1, left.count()));
    // To the address the check approved, for the name asked for (pinned_address.h).
    if (const auto address = mcp_core::pinnedAddress(f.addresses); address && !mcp_core::isIpLiteral(f.url.host())) {
        // The connection goes to the address, while pinnedName still carries the host's name. A
        // host that is already a literal address needs neither.
        request.url.setHost(address->toString());
        request.pinnedName = f.url.host();
    }
    QIODevice* reply = _api->norbrel_network_http_start(_net, request);
    f.reply = reply;
    const int runId = run.id;
    // Ends this hop in one of four ways: redirect, body too large, failure or response. It holds
    // ids instead of references and looks the fetch up again, so an event arriving after the end
    // does nothing.
    auto settle = [this, runId, fetchId](bool tooLarge) {
        const auto it = _runs.find(runId);
        if (it == _runs.end() || !it->second.fetches.count(fetchId)) return;
        Run& r = it->second;
        JSContext* c = r.ctx;
        Fetch& fetch = r.fetches.at(fetchId);
        QIODevice* answered = fetch.reply;
        if (!answered) return;
        const mcp_core::NetworkHttpHead head = _api->norbrel_network_http_head(answered);
        const int status = head.status;
        const QByteArray location = mcp_core::headerValue(head.headers, "Location");
        // A 3xx answer without a Location, and a 304, are no redirects to follow; they reach the
        // script as ordinary responses.
        if (!tooLarge && status >= 300 && status <= 399 && status != 304 && !location.isEmpty()) {
            followRedirect(r, fetchId, status, location);
            return;
        }
        JSValue outcome;
        bool ok = false;
        if (tooLarge) {
            outcome = JS_NewError(c);
            JS_SetPropertyStr(c, outcome, "message", JS_NewString(c, "fetch: the response body exceeds 10 MB"));
        } else if (status == 0) {
            outcome = JS_NewError(c);
            const QByteArray text = ("fetch failed: " + head.errorText).toUtf8();
            JS_SetPropertyStr(c, outcome, "message", JS_NewStringLen(c, text.constData(), text.size()));
        } else {
            // Any HTTP status counts as success here: a 404 resolves the promise, and the prelude
            // sets its ok to false. Only a missing status, reported as 0, rejects it.
            ok = true;
            const QByteArray data = answered->readAll();
            const QByteArray finalUrl = fetch.url.toString().toUtf8(); // the name, not the pinned address
            outcome = JS_NewObject(c);
            JS_SetPropertyStr(c, outcome, "status", JS_NewInt32(c, status));
            JS_SetPropertyStr(c, outcome, "url", JS_NewStringLen(c, finalUrl.constData(), finalUrl.size()));
            JS_SetPropertyStr(c, outcome, "body", JS_NewStringLen(c, data.constData(), data.size()));
        }
        JSValue result = JS_Call(c, ok ? fetch.resolve : fetch.reject, JS_UNDEFINED, 1, &outcome);
        JS_FreeValue(c, result);
        JS_FreeValue(c, outcome);
        // Also aborts a reply that is still running, which is how a body over the limit stops
        // downloading.
        endFetch(r, fetchId);
    };
    mcp_core::NetworkHttpReplyEvents events;
    events.downloadProgress = [settle](qint64 received, qint64) {
        if (received > kFetchBodyLimit) settle(true);
    };
    events.finished = [settle] { settle(false); };
    _api->norbrel_network_http_on_events(reply, this, std::move(events));
}

// Called from the reply's own finished event. The target may be relative and is resolved against
// the current address, which holds the host's name and not the pinned address.
void JsEngineWorker::followRedirect(Run& run, int fetchId, int status, const QByteArray& location) {
    Fetch& f = run.fetches.at(fetchId);
    // The tool's headers may hold its keys: a redirect stays on the origin it was sent to.
    const QUrl next = f.url.resolved(QUrl(QString::fromUtf8(location)));
    if (!sameOrigin(f.url, next)) {
        rejectFetch(run, fetchId, QStringLiteral("fetch: a redirect to another origin was refused"));
        return;
    }
    if (++f.redirects > kMaxFetchRedirects) {
        rejectFetch(run, fetchId, QStringLiteral("fetch: too many redirects"));
        return;
    }
    QObject::disconnect(f.reply, nullptr, this, nullptr);
    // Deleted later instead of at once, because this code runs inside an event of that very reply.
    f.reply->deleteLater();
    f.reply = nullptr;
    // As browsers do: 303 asks for the new address with GET, and so do 301 and 302 after a POST.
    if (f.method != "HEAD" && (status == 303 || ((status == 301 || status == 302) && f.method == "POST"))) {
        f.method = "GET";
        f.body.clear();
        f.hasBody = false;
        // These two headers describe the body that was just dropped, so they must not go out with
        // the GET.
        std::erase_if(f.headers, [](const auto& h) {
            return h.first.compare("content-type", Qt::CaseInsensitive) == 0 ||
                   h.first.compare("content-length", Qt::CaseInsensitive) == 0;
        });
    }
    auto admitting = admitRedirect(run.id, fetchId, next);
}

// The common end of a fetch, settled or not: it releases the reply and both script functions. It
// does not settle the promise, so one left open by an ending run simply stays pending.
void JsEngineWorker::endFetch(Run& run, int fetchId) {
    const auto it = run.fetches.find(fetchId);
    if (it == run.fetches.end()) return;
    // Copied and erased before the abort, so that anything the abort sets off finds no fetch to
    // settle.
    Fetch f = it->second;
    run.fetches.erase(it);
    if (f.reply) {
        QObject::disconnect(f.reply, nullptr, this, nullptr);
        if (_api->norbrel_network_http_head(f.reply).running) _api->norbrel_network_http_abort(f.reply);
        f.reply->deleteLater();
    }
    JS_FreeValue(run.ctx, f.resolve);
    JS_FreeValue(run.ctx, f.reject);
}

// The worker has no parent, since Qt can move only a parentless object to another thread. Its
// timer and network manager are created later, by calls already running on that thread.
JsEngine::JsEngine(JsEngineOptions options) : _thread(std::make_unique<QThread>()) {
    _thread->setObjectName(QStringLiteral("javascript-tools"));
    // Deep recursion must meet the interpreter's own stack limit, not the thread's end.
    _thread->setStackSize(16u * 1024u * 1024u);
    _worker = new JsEngineWorker(std::move(options));
    _worker->moveToThread(_thread.get());
    _thread->start();
}

// Must not run on the engine's own thread: the blocking call would wait for itself.
JsEngine::~JsEngine() {
    _worker->interruptAll(); // a loop that never returns gives the thread back
    // Deleted on its own thread, where its timer, replies and contexts belong. The wait makes sure
    // this is done before the event loop is told to quit.
    QMetaObject::invokeMethod(
        _worker, [w = _worker] { delete w; }, Qt::BlockingQueuedConnection);
    _thread->quit();
    _thread->wait();
}

// Returns at once; the runtime is made on the worker's thread and the future then carries an empty
// text or the failure.
QFuture<QString> JsEngine::ensureRuntime() {
    auto promise = std::make_shared<QPromise<QString>>();
    QFuture<QString> future = promise->future();
    QMetaObject::invokeMethod(_worker, [w = _worker, promise] {
        promise->start();
        promise->addResult(w->ensureRuntime());
        promise->finish();
    });
    return future;
}

// Calls are handled in the order they were posted. A run waiting on a promise does not hold up the
// next one, but a script that is computing does. The caller may set `stop` from its own thread at
// any time, as the flag is atomic and shared.
QFuture<JsEvaluation> JsEngine::evaluate(QString source, std::chrono::milliseconds timeout, OutboundUrlPolicy policy,
                                         std::shared_ptr<std::atomic_bool> stop, LineSink onLine) {
    auto promise = std::make_shared<QPromise<JsEvaluation>>();
    QFuture<JsEvaluation> future = promise->future();
    QMetaObject::invokeMethod(_worker, [w = _worker, source = std::move(source), timeout, policy = std::move(policy),
                                        promise, stop = std::move(stop), onLine = std::move(onLine)]() mutable {
        w->evaluate(std::move(source), timeout, std::move(policy), std::move(promise), std::move(stop),
                    std::move(onLine));
    });
    return future;
}

} // namespace norbrel
