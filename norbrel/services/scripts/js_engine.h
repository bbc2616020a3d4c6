#pragma once
// The embedded JavaScript interpreter behind the JavaScript tool sandbox.
//
// One QuickJS runtime lives on a worker thread of its own, created on first
// use; the UI thread only posts work to it and awaits the answer, so a tool
// whose synchronous part never returns cannot freeze the window. Every run
// gets a fresh context (its own global object and console), so nothing one
// run leaves behind reaches the next, and runs that overlap keep apart.
//
// A run ends when its program's value is known: at once for a plain value,
// or when the promise it gave settles, while a pump runs the interpreter's
// pending jobs every 20 ms. An interrupt handler stops code, a synchronous
// loop included, once the run's deadline has passed.
//
// A tool's code and arguments may come from a model, so `fetch` reaches only
// what the outbound rule allows, checked for the address and for every
// redirect hop before the hop is followed; redirects stay on one origin.
//
// Ownership: JsEngine owns its worker thread and everything of QuickJS;
// destroying it ends the thread after the run in progress is interrupted.

#include "norbrel/config/outbound_url_policy.h"

#include <QFuture>
#include <QString>

#include <atomic>

#include <chrono>
#include <functional>
#include <memory>

class QThread;

namespace norbrel {

class JsEngineWorker;

struct JsEvaluation {
    enum class Kind {
        Value,     // `text` is the program's value as text
        Error,     // `text` is the interpreter's error text
        TimedOut,  // the deadline passed first
        Cancelled, // the caller's stop flag was set first
    };
    Kind kind = Kind::Error;
    QString text;
};

struct JsEngineOptions {
    std::size_t memoryLimit = 256u * 1024u * 1024u;
    std::size_t stackLimit = 1024u * 1024u;
    std::chrono::milliseconds pumpInterval{20};
    // Tests: an error text makes the runtime creation of that attempt (1 or
    // 2) fail with it; empty lets it succeed.
    std::function<QString(int attempt)> creationFault;
};

class JsEngine {
public:
    explicit JsEngine(JsEngineOptions options = {});
    ~JsEngine();
    JsEngine(const JsEngine&) = delete;
    JsEngine& operator=(const JsEngine&) = delete;

    // The runtime exists (created now if need be); an empty text. Otherwise the
    // kept creation failure ("QuickJS init failed: ... | JavaScriptCore init
    // failed: ..."): a failed creation is not tried again.
    QFuture<QString> ensureRuntime();

    // Evaluates `source` as a script in a fresh context. A program whose value
    // is a thenable completes with the value it settles to (a rejection is an
    // Error with the reason's text). `timeout` counts from the start of the run.
    // The program's fetch passes every address, redirect hops included,
    // through `policy` (by default the rule as it stands on the calling thread).
    // Setting `stop` (from any thread) ends the run as Cancelled: its code is
    // interrupted as at the deadline, a loop that never returns included.
    // With `onLine`, the program may call the global __nbSandboxEmit(text):
    // each call reaches onLine at once, on the engine's thread, in call order.
    using LineSink = std::function<void(const QString& text)>;
    QFuture<JsEvaluation> evaluate(QString source, std::chrono::milliseconds timeout,
                                   OutboundUrlPolicy policy = OutboundUrlPolicy::current(),
                                   std::shared_ptr<std::atomic_bool> stop = nullptr, LineSink onLine = {});

private:
    std::unique_ptr<QThread> _thread;
    JsEngineWorker* _worker = nullptr; // lives on _thread, deleted there
};

} // namespace norbrel
