/*
 * Starts a task on the server, then follows it by polling until the server reports the run over or
 * the wait limit passes, and turns what the server tells into live-log entries. run() wraps _run()
 * and turns a cancel or an exception into a log line and a false result. Each poll reads the task
 * record and the run status first, then the live lines, which feed both the log and the node
 * observer. After the loop, output, history, files and scheduler log are fetched separately, and
 * the outcome is judged from them and from the last-run time read before the start. cancel() only
 * sets a flag and ends the current wait; the loop itself notices the flag and unwinds.
 */
#include "norbrel/screens/workflows/remote_run.h"

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/http_error.h"
#include "mcp_core/utils/json_read.h"
#include "norbrel/l10n/l.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/services/conversation/failed_turn_output.h"
#include "norbrel/utils/awaitable_result.h"

#include <utility>

namespace norbrel {

using mcp_core::DateTime;
using mcp_core::Json;
using norbrel_api::WorkflowTask;
using namespace std::chrono_literals;

namespace {

// Thrown from the polling loop to leave _run() at once. A type of its own lets run() tell a cancel
// from a failure and log no error for it.
struct Cancelled {};

// Two missing times count as equal, and a missing one differs from any present one. A task that
// had never run before thus shows a change as soon as its first last-run time appears.
bool sameInstant(const std::optional<DateTime>& a, const std::optional<DateTime>& b) {
    if (!a || !b) return !a && !b;
    return a->microsSinceEpoch() == b->microsSinceEpoch();
}

// A missing key, a null or a non-object gives an empty string, which callers treat as "nothing
// there". Values that are not strings come back as their JSON text, so a numeric 5 becomes "5".
QString textAt(const Json& object, const char* key) {
    if (!object.is_object()) return QString();
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return QString();
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

// Gives "-" for anything but a JSON number, including a number written as a string. Fractions are
// cut toward zero, so 12.9 shows as "12".
QString wholeNumberAt(const Json& object, const char* key) {
    if (!object.is_object()) return QStringLiteral("-");
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return QStringLiteral("-");
    return QString::number(it->is_number_integer() ? it->get<std::int64_t>()
                                                   : static_cast<std::int64_t>(it->get<double>()));
}

// Falls back to an empty array for a failed fetch, a missing key or a value of another type, so
// callers can loop over the result or take its size without checks.
Json listAt(const std::optional<Json>& object, const char* key) {
    if (!object || !object->is_object()) return Json::array();
    const auto it = object->find(key);
    return it != object->end() && it->is_array() ? *it : Json::array();
}

// Rethrows the stored exception to sort it by type: a timeout gets short fixed words, as it is
// expected now and then while polling, and everything else its own error text.
QString reasonOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const mcp_core::HttpError& e) {
        if (e.kind() == mcp_core::HttpErrorKind::Timeout) return QStringLiteral("temporary network delay");
        return mcp_core::errorText(e);
    } catch (...) {
        return mcp_core::errorText(std::current_exception());
    }
}

} // namespace

RemoteRun::RemoteRun(WorkflowTask task, norbrel_api::ServerApiClient client, RunLogSink sink)
    : _task(std::move(task)), _client(std::move(client)), _sink(std::move(sink)) {}

// Drops everything up to the first "]" and picks the kind from how the rest begins; a line without
// "]" is kept whole as info. For example "[10:00] Assistant: Done" becomes kind "assistant" with
// the text "Done". The numbers given to mid() are the lengths of the prefixes just tested, so a
// changed prefix needs its number changed too.
RemoteRun::MirrorEntry RemoteRun::mirrorOf(const QString& line) {
    const qsizetype bracket = line.indexOf(QLatin1Char(']'));
    if (bracket < 0) return {QStringLiteral("info"), line, std::nullopt};
    const QString text = line.mid(bracket + 1).trimmed();
    if (text.startsWith(QLatin1String("System Prompt:"))) {
        const QString rest = text.mid(14).trimmed();
        return {QStringLiteral("system"), L::of().runSystemPromptPrefix() + rest.left(150) + QStringLiteral("..."),
                rest};
    }
    if (text.startsWith(QLatin1String("User Prompt:")))
        return {QStringLiteral("info"), L::of().runUserPromptPrefix() + text.mid(12).trimmed(), std::nullopt};
    if (text.startsWith(QLatin1String("Assistant:")))
        return {QStringLiteral("assistant"), text.mid(10).trimmed(), std::nullopt};
    if (text.startsWith(QLatin1String("Calling tool \""))) {
        // The tool name starts at index 14, right after the opening quote, so close > 14 also
        // rules out an empty name. When arguments follow, the entry ends at the closing quote and
        // leaves them out.
        const qsizetype close = text.indexOf(QLatin1Char('"'), 14);
        if (close > 14 && text.mid(close + 1).startsWith(QLatin1String(" with arguments: ")))
            return {QStringLiteral("info"), text.left(close + 1), std::nullopt};
        return {QStringLiteral("info"), text, std::nullopt};
    }
    if (text.startsWith(QLatin1String("Tool \"")) && text.contains(QLatin1String("\" returned:"))) {
        const qsizetype close = text.indexOf(QLatin1Char('"'), 6);
        const QString after = close > 6 ? text.mid(close + 1) : QString();
        if (after.startsWith(QLatin1String(" returned: "))) {
            // Only the first line of the result goes into the details. "Tool "search" returned: a"
            // followed by more lines gives the text "Tool "search" returned" and the details "a".
            const QString result = after.mid(11).section(QLatin1Char('\n'), 0, 0);
            return {QStringLiteral("tool"), text.left(close + 1) + QStringLiteral(" returned"), result};
        }
        return {QStringLiteral("tool"), text, std::nullopt};
    }
    return {QStringLiteral("info"), text, std::nullopt};
}

std::optional<QString> RemoteRun::agentNamedBy(const WorkflowTask& task, const QString& line) {
    const qsizetype close = line.indexOf(QLatin1Char(']'));
    const QString rest = close >= 0 ? line.mid(close + 1).trimmed() : line;
    for (const auto& a : task.agents()) {
        // The closing quote belongs to the searched text, so an agent called "Plan" is not found
        // in a line about "Planner".
        const QString step = QStringLiteral("Executing step \"") + a.name() + QLatin1Char('"');
        if (rest.startsWith(QLatin1Char('[') + a.name() + QLatin1Char(']')) || line.contains(step) ||
            rest.contains(step))
            return a.id();
    }
    return std::nullopt;
}

// Does nothing without an observer or when the line names no agent, so the node marked last stays
// running. A line naming another agent first ends the previous node as a success; one naming the
// same agent just repeats "running".
void RemoteRun::_addRemoteLog(const QString& line) {
    if (!_nodes) return;
    const std::optional<QString> id = agentNamedBy(_task, line);
    if (!id) return;
    if (!_runningNode.isEmpty() && _runningNode != *id) _nodes(_runningNode, QStringLiteral("success"));
    _runningNode = *id;
    _nodes(*id, QStringLiteral("running"));
}

// Clears the running node after reporting it, so a second call reports nothing.
void RemoteRun::_endNode(bool success) {
    if (!_nodes || _runningNode.isEmpty()) return;
    _nodes(_runningNode, success ? QStringLiteral("success") : QStringLiteral("error"));
    _runningNode.clear();
}

void RemoteRun::cancel() {
    _cancelled = true;
    // The callback is moved out of the member before it is called, so it stays alive while it runs
    // even if the polling loop resets _wake in the meantime. A second cancel() finds it empty.
    if (const auto wake = std::exchange(_wake, nullptr)) wake();
}

QCoro::Task<std::optional<QString>> RemoteRun::cancelOnServer() {
    const auto self = shared_from_this();
    // Set before the first co_await, so that run(), when it handles the cancel while this request
    // is still under way, already sees that the server was asked.
    _serverAsked = true;
    std::optional<QString> error;
    try {
        auto cancelling = _client.cancelTask(_task.id(), kCancelTimeout);
        co_await cancelling;
    } catch (...) {
        error = mcp_core::errorText(std::current_exception());
    }
    co_return error;
}

QCoro::Task<bool> RemoteRun::run() {
    const auto self = shared_from_this();
    bool success = false;
    try {
        auto running = _run();
        success = co_await running;
    } catch (const Cancelled&) {
        // Asked to stop, the server's run is not said to go on: the ask's answer follows.
        if (!_serverAsked) _sink(QStringLiteral("info"), L::of().runStoppedFollowing());
        success = false;
    } catch (...) {
        _sink(QStringLiteral("error"), L::of().serverLoadError() + mcp_core::errorText(std::current_exception()));
        success = false;
    }
    // Reached after success, failure and cancel alike, so no node is left marked as running; after
    // a cancel or an exception it ends as an error.
    _endNode(success);
    co_return success;
}

QCoro::Task<bool> RemoteRun::_run() {
    const RunLogSink& log_ = _sink;
    mcp_core::Clock& clock = mcp_core::Clock::instance();
    const QString id = _task.id();
    log_(QStringLiteral("info"), L::of().runInitializingTask());

    const DateTime start = clock.nowUtc();
    // The last-run time must be read before the start request, since it is what later polls are
    // compared with; read afterwards, it could already be the new run's. If this read or the start
    // fails, the exception goes to run() and no polling begins.
    std::optional<WorkflowTask> before;
    {
        auto reading = _client.getTask(id, 30s);
        before = co_await reading;
    }
    const std::optional<DateTime> previousLastRun = before ? before->execution().lastRun() : std::nullopt;

    log_(QStringLiteral("info"), L::of().runSendingToServer());
    {
        auto starting = _client.runTask(id);
        co_await starting;
    }
    log_(QStringLiteral("info"), L::of().runWaitingForServer());
    // The limit counts from the accepted start, not from the first request. It is tested only
    // between polls, so a poll already under way is still completed.
    const DateTime deadline = DateTime::fromMicrosSinceEpoch(
        clock.now().microsSinceEpoch() + std::chrono::duration_cast<std::chrono::microseconds>(kWaitLimit).count());

    std::size_t cursor = 0;
    int failedPolls = 0;
    bool seenRunning = false;
    std::optional<WorkflowTask> finished;

    while (clock.now().microsSinceEpoch() < deadline.microsSinceEpoch()) {
        {
            // A cancel that came during the earlier requests found no wait to end; without this
            // check the loop would first sit out a whole poll interval.
            if (_cancelled) throw Cancelled{};
            // The timer and cancel() hold copies of the same awaitable, and whichever completes it
            // first ends the wait.
            AwaitableResult woken;
            _wake = [woken] { woken.complete(); };
            const mcp_core::ClockTimer timer = clock.startTimer(kPollInterval, [woken] { woken.complete(); });
            auto waiting = woken.wait();
            co_await waiting;
            _wake = nullptr;
        }
        if (_cancelled) throw Cancelled{};
        std::optional<WorkflowTask> polled;
        bool running = false;
        // The error is kept rather than logged in the handler, so the cancel check below comes
        // first and a cancelled run reports no delayed poll. If the status request fails, the task
        // record read just before it is not used either.
        std::exception_ptr pollError;
        try {
            auto reading = _client.getTask(id, 10s);
            polled = co_await reading;
            auto asking = _client.getTaskRunStatus(id);
            running = co_await asking;
        } catch (...) {
            pollError = std::current_exception();
        }
        if (_cancelled) throw Cancelled{};
        if (pollError) {
            ++failedPolls;
            // Counts failures in a row, since a good poll either resets the count or ends the
            // loop. Failures 1, 5, 10, 15 and so on are logged, which keeps a long outage from
            // filling the log.
            if (failedPolls == 1 || failedPolls % 5 == 0)
                log_(QStringLiteral("info"), L::of().runServerPollDelayed().arg(failedPolls).arg(reasonOf(pollError)));
            continue;
        }
        // Fetched before the finish is judged, so that the last poll still shows the lines written
        // since the one before. A failure here is ignored: the cursor has not moved, and the next
        // poll asks for the same lines again.
        try {
            auto fetching = _client.getTaskExecutionLogs(id, 10s);
            const std::optional<Json> logs = co_await fetching;
            const Json lines = listAt(logs, "live_logs");
            // The cursor is the number of lines already shown. With 4 shown and 7 in the list,
            // entries 4 to 6 are added and the cursor becomes 7.
            if (lines.size() > cursor) {
                for (std::size_t i = cursor; i < lines.size(); ++i) {
                    const QString line = lines[i].is_string() ? QString::fromStdString(lines[i].get<std::string>())
                                                              : QString::fromStdString(lines[i].dump());
                    _addRemoteLog(line);
                    const MirrorEntry e = mirrorOf(line);
                    log_(e.kind, e.text, e.details);
                }
                cursor = lines.size();
            }
        } catch (...) {}
        // No record and no error ends the polling with nothing finished, which leads to the same
        // late check as a timeout.
        if (!polled) break;
        if (running) seenRunning = true;
        if (polled->execution().lastRun() && !sameInstant(polled->execution().lastRun(), previousLastRun))
            finished = polled;
        // The run is over once the server says it is not running and either an earlier poll saw it
        // running or the last-run time has changed. Right after the start neither may hold yet, so
        // "not running" alone must not end the wait. A run shorter than the poll interval may
        // never be seen running, but its new last-run time ends the loop.
        if (running || (!seenRunning && !finished)) {
            failedPolls = 0;
            continue;
        }
        // The run was seen running and has stopped, yet its last-run time did not change; the
        // latest record then stands for the finished task.
        if (!finished) finished = polled;
        break;
    }

    // The server's summary.
    std::optional<Json> output, logs, files;
    std::optional<Json> scheduler;
    // Turns a failed fetch into an info line, so one missing piece of the summary does not lose
    // the others. The callable is taken by value and therefore lives in this coroutine's frame,
    // which keeps its captures valid while the inner task is suspended.
    const auto guarded = [&](const char* label, auto fetch) -> QCoro::Task<void> {
        std::optional<QString> error;
        try {
            auto fetching = fetch();
            co_await fetching;
        } catch (...) {
            error = mcp_core::errorText(std::current_exception());
        }
        if (error) log_(QStringLiteral("info"), QString::fromLatin1(label) + *error);
    };
    {
        auto a = guarded("Server output fetch delayed: ", [&]() -> QCoro::Task<void> {
            auto t = _client.getTaskOutput(id);
            output = co_await t;
        });
        co_await a;
        auto b = guarded("Server execution log fetch delayed: ", [&]() -> QCoro::Task<void> {
            auto t = _client.getTaskExecutionLogs(id, 15s);
            logs = co_await t;
        });
        co_await b;
        auto c = guarded("Server output file list fetch delayed: ", [&]() -> QCoro::Task<void> {
            auto t = _client.getTaskOutputFiles(id, 15s);
            files = co_await t;
        });
        co_await c;
        auto d = guarded("Server scheduler log fetch delayed: ", [&]() -> QCoro::Task<void> {
            auto t = _client.getSchedulerLog(15s);
            scheduler = co_await t;
        });
        co_await d;
    }
    QString outputText = output ? textAt(*output, "text") : QString();
    const Json history = listAt(logs, "execution_history");
    const Json fileList = listAt(files, "files");
    const Json entries = listAt(scheduler, "entries");
    // The first history entry is taken as the newest. Without one, the steps below fall back to
    // the task record.
    const std::optional<Json> newest =
        !history.empty() && history[0].is_object() ? std::optional<Json>(history[0]) : std::nullopt;

    // Reads the task once more, as the run may have ended between the last poll and the limit. A
    // failed read is ignored and leaves the decision to the history entry.
    if (!finished) {
        std::optional<WorkflowTask> again;
        try {
            auto reading = _client.getTask(id, 10s);
            again = co_await reading;
        } catch (...) {}
        bool accepted =
            again && again->execution().lastRun() && !sameInstant(again->execution().lastRun(), previousLastRun);
        if (!accepted && newest) {
            // Only an entry that can be placed in time, at or after the start
            // (with a minute of leeway between the two clocks), is this run's.
            const auto stamp = DateTime::parse(textAt(*newest, "timestamp"));
            // The leeway is 60,000,000 microseconds: for a start at 12:00:00, an entry stamped
            // 11:59:10 is accepted and one stamped 11:58:50 is not.
            const std::int64_t earliest = start.microsSinceEpoch() - 60LL * 1000 * 1000;
            accepted = stamp && stamp->microsSinceEpoch() >= earliest;
        }
        if (!accepted) {
            log_(QStringLiteral("error"), L::of().runServerTimedOut());
            co_return false;
        }
        // The outcome below dereferences this value, so it must be set; the freshest record at
        // hand is preferred, and the task given at construction is the last resort.
        finished = again ? again : before ? before : std::optional<WorkflowTask>(_task);
        log_(QStringLiteral("info"), L::of().runServerDelayedFinish());
    }

    // A boolean in the history entry decides. Otherwise success needs both a last-run time and no
    // last error, so a task without any recorded run is not counted as a success.
    bool success = false;
    if (newest && newest->contains("success") && (*newest)["success"].is_boolean())
        success = (*newest)["success"].get<bool>();
    else success = !finished->execution().lastError() && finished->execution().lastRun().has_value();

    if (newest)
        log_(QStringLiteral("info"),
             L::of().runServerExecutionLog() +
                 (textAt(*newest, "timestamp").isEmpty() ? QStringLiteral("-") : textAt(*newest, "timestamp")) +
                 QStringLiteral(" | duration=") + wholeNumberAt(*newest, "duration_ms") +
                 QStringLiteral("ms | tokens=") + wholeNumberAt(*newest, "tokens_used") + QStringLiteral(" | tools=") +
                 wholeNumberAt(*newest, "tool_calls"));
    else log_(QStringLiteral("info"), L::of().runServerLogNone());

    // Only the first entry for this task is shown. It counts as a success just when its flag is
    // the boolean true; a missing flag shows as failed.
    for (const auto& entry : entries) {
        if (!entry.is_object() || textAt(entry, "task_id") != id) continue;
        const bool ok = entry.contains("success") && entry["success"].is_boolean() && entry["success"].get<bool>();
        const QString started = textAt(entry, "started_at");
        const QString message = textAt(entry, "message");
        log_(QStringLiteral("info"),
             L::of().runServerScheduler() +
                 (ok ? L::of().runServerSchedulerSuccess() : L::of().runServerSchedulerFailed()) +
                 L::of().runServerSchedulerAt() + (started.isEmpty() ? QStringLiteral("-") : started) +
                 (message.isEmpty() ? QString() : QStringLiteral(" | ") + message));
        break;
    }

    if (!fileList.empty()) {
        QStringList shown;
        // At most five files are named, while the count in the line is the full one: 8 files give
        // the count 8 and five names. An entry with neither name nor size reads "unknown (0B)".
        for (std::size_t i = 0; i < fileList.size() && shown.size() < 5; ++i) {
            const Json& f = fileList[i];
            const QString name = textAt(f, "filename");
            const QString size = wholeNumberAt(f, "size");
            shown << (name.isEmpty() ? QStringLiteral("unknown") : name) + QStringLiteral(" (") +
                         (size == QLatin1String("-") ? QStringLiteral("0") : size) + QStringLiteral("B)");
        }
        log_(QStringLiteral("info"), L::of().runServerFiles().arg(fileList.size()) + shown.join(QStringLiteral(", ")));
    } else {
        log_(QStringLiteral("info"), L::of().runServerFilesNone());
    }

    // The history's result stands in when the output fetch failed or gave no text.
    if (outputText.isEmpty() && newest) outputText = textAt(*newest, "result");
    if (!outputText.isEmpty()) log_(QStringLiteral("assistant"), outputText);

    if (success) {
        log_(QStringLiteral("success"), L::of().runExecutionCompleted());
    } else {
        // The first text that is not empty wins: the history entry's error, then the task's last
        // error, then a general message.
        QString reason = newest ? textAt(*newest, "error") : QString();
        if (reason.isEmpty()) reason = finished->execution().lastError().value_or(QString());
        if (reason.isEmpty()) reason = L::of().runNoResponseFromLlmReceived();
        // The server's text may carry the conversation's English mark and type
        // names; the line says its own prefix once, then the provider's words.
        QString words = turnErrorWords(reason);
        if (words.startsWith(QLatin1String("AI Error:"), Qt::CaseInsensitive)) words = words.mid(9).trimmed();
        log_(QStringLiteral("error"), L::of().runAiError() + shownError(L::of(), words));
        log_(QStringLiteral("error"), L::of().runExecutionFailed());
    }
    co_return success;
}

} // namespace norbrel
