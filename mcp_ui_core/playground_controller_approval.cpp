// Tool approval, the "/plan" write restriction and running a tool with a stop.
#include "mcp_ui_core/playground_controller.h"

#include "mcp_core/agents/async_wait.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/uuid.h"

#include <QMetaObject>
#include <QObject>

#include <chrono>
#include <exception>

namespace mcp_ui_core {

using mcp_core::MCPToolResult;
using mcp_core::ToolRiskLevel;

namespace {

// Shared by the refusal before a tool starts and the stop while it runs, so both give the same
// text.
const QString kCancelled = QStringLiteral("Execution cancelled by user.");
// A stop only sets a flag and posts no wakeup, so the wait in _executeToolWithCancellation has to
// end by itself this often for the flag to be read.
constexpr std::chrono::milliseconds kStopPoll{40};

MCPToolResult rejected(const QString& toolName) {
    return MCPToolResult::error(QStringLiteral("Tool execution of \"") + toolName +
                                QStringLiteral("\" was REJECTED by user."));
}

// What a tool action gives, filled by the action and read by whoever still waits.
struct ToolOutcome {
    // Empty until someone settles the call. The first writer wins, be it the finished action or
    // the stop.
    std::optional<MCPToolResult> result;
    mcp_core::Wakeup wakeup;
};

// Nobody awaits this coroutine, so it takes the action and the outcome by value: its frame keeps
// both alive after the caller has gone.
QCoro::Task<void> runAction(PlaygroundController::ToolAction action, std::shared_ptr<ToolOutcome> outcome) {
    MCPToolResult result = MCPToolResult::error(QString());
    try {
        // The call stands inside the try as well, so an action that throws before it first
        // suspends ends as a tool error too.
        auto running = action();
        result = co_await std::move(running);
    } catch (...) {
        result = MCPToolResult::error(QStringLiteral("Tool error: ") + mcp_core::errorText(std::current_exception()));
    }
    // A stop has already filled the outcome, so the late result is dropped and nobody is woken.
    if (outcome->result) co_return;
    // Stored before the post, so that the woken reader finds it.
    outcome->result = std::move(result);
    outcome->wakeup.post();
}

} // namespace

void PlaygroundController::_setIsGenerating(bool generating) {
    _isGenerating = generating;
    // Cleared only when a turn begins. At the end of a turn the flag keeps its value, so a tool
    // loop still winding down can read the stop.
    if (generating) _cancelRequested = false;
}

void PlaygroundController::respondToToolApproval(ToolApprovalDecision decision) {
    // A second click, or an answer that arrives after a stop has cleared the request, finds
    // nothing open and is ignored.
    if (!_pendingToolApproval || _pendingToolApproval->completion.isCompleted()) return;
    _pendingToolApproval->completion.complete(decision);
}

void PlaygroundController::cancelGeneration() {
    if (!_isGenerating) return;
    // Both flags are set before the approval is completed below, so code that resumes from that
    // wait already sees the stop.
    _cancelRequested = true;
    _turnStop->stopped = true;
    // A stream and the on-device model end at once; a remote request that is
    // not streamed is awaited to its end. Through the event loop, so the turn
    // does not resume on this stack.
    if (_requestStopsAtOnce)
        QMetaObject::invokeMethod(
            _context.get(), [token = _requestCancel]() mutable { token.cancel(); }, Qt::QueuedConnection);
    if (_pendingToolApproval) {
        // Ends the wait in _requestToolApproval with a denial. Without it a turn that waits for
        // the user would stay suspended after the stop.
        _pendingToolApproval->completion.complete(ToolApprovalDecision::deny);
        _pendingToolApproval.reset();
    }
    notifyListeners();
}

std::optional<MCPToolResult> PlaygroundController::checkPlanModeToolRestriction(const QString& toolName,
                                                                                const mcp_core::Json& arguments) const {
    // An empty result means the tool may run; a value is the error to hand back in its place.
    if (_codingSubMode != QLatin1String("/plan")) return std::nullopt;
    static const QStringList kFileChanging = {"fs_write_file", "fs_replace_text", "fs_delete_file",
                                              "fs_delete",     "fs_create_dir",   "fs_move"};
    if (!kFileChanging.contains(toolName)) return std::nullopt;

    QString target;
    if (arguments.is_object()) {
        // The first key that is present and not null decides, and later keys are not looked at.
        // {"path": null, "file_path": "src/a.cpp"} gives "src/a.cpp".
        for (const char* key : {"path", "file_path", "target"}) {
            auto it = arguments.find(key);
            if (it == arguments.end() || it->is_null()) continue;
            target =
                it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump());
            break;
        }
    }
    if (target.isEmpty()) return std::nullopt;
    const QString lower = target.toLower();
    // Compared in lower case, so "docs/PLAN.MD" passes through ".md", while "src/main.cpp" matches
    // no ending and gets the error below.
    for (const char* ending : {".md", ".txt", ".json", ".yaml", ".yml", "tasks", "plan"})
        if (lower.endsWith(QLatin1String(ending))) return std::nullopt;
    return MCPToolResult::error(
        QStringLiteral("⚠️ **Disallowed in /plan Mode**: Direct modification of source code file \"") + target +
        QStringLiteral("\" is not allowed in /plan mode.\nPlease formulate your planned changes inside `tasks.md` or "
                       "`implementation_plan.md`.\nTo implement code changes, please ask the user or switch to "
                       "`/code` mode."));
}

QCoro::Task<std::optional<MCPToolResult>> PlaygroundController::_requestToolApproval(
    QString toolName, mcp_core::Json arguments, std::optional<ToolRiskLevel> declaredLevel) {
    // Held as locals because the controller may be gone when the wait ends. After that, members
    // may be touched only if life->disposed is false.
    const LifePtr life = _life;
    const auto permissions = _toolPermissions;
    const ToolRiskLevel level = ToolPermissionSettings::inferRiskLevel(toolName, declaredLevel);
    // As in checkPlanModeToolRestriction, an empty result lets the tool run; a value is the
    // rejection to report.
    if (permissions->isAutoApproved(level)) co_return std::nullopt;
    if (life->disposed) co_return rejected(toolName);

    PendingToolApproval pending{mcp_core::newUuidV4(), toolName, std::move(arguments), level, {}};
    // Identifies this request after the wait, when _pendingToolApproval may be empty or hold a
    // newer one that must not be cleared.
    const QString id = pending.id;
    // The wait runs on this copy, since cancelGeneration resets the member while the coroutine is
    // suspended.
    const ToolApprovalCompletion completion = pending.completion;
    _pendingToolApproval = std::move(pending);
    // Comes after the request is stored, so listeners that react to it can already read it.
    notifyListeners();

    auto answered = completion.wait();
    const ToolApprovalDecision decision = co_await std::move(answered);
    if (life->disposed) co_return rejected(toolName);
    // A stop has cleared it already.
    if (_pendingToolApproval && _pendingToolApproval->id == id) _pendingToolApproval.reset();
    notifyListeners();

    switch (decision) {
    case ToolApprovalDecision::alwaysAccept:
        // Applies to the risk level and not just to this tool: later calls of other tools with the
        // same level also return early at the isAutoApproved check.
        permissions->setAutoApproved(level, true);
        permissions->notifyListeners();
        permissions->save();
        co_return std::nullopt;
    case ToolApprovalDecision::accept: co_return std::nullopt;
    case ToolApprovalDecision::deny: break;
    }
    co_return rejected(toolName);
}

QCoro::Task<MCPToolResult> PlaygroundController::_executeToolWithCancellation(ToolAction action) {
    const LifePtr life = _life;
    // With a stop already requested the action is not started at all.
    if (_cancelRequested) co_return MCPToolResult::error(kCancelled);
    auto outcome = std::make_shared<ToolOutcome>();
    runAction(std::move(action), outcome); // runs on by itself and owns what it needs
    while (true) {
        // Looked at before the stop flags, so a tool that finished in the same interval still
        // delivers its real result.
        if (outcome->result) co_return *outcome->result;
        if (life->disposed || _cancelRequested) {
            // Whatever the action still brings is dropped.
            outcome->result = MCPToolResult::error(kCancelled);
            co_return MCPToolResult::error(kCancelled);
        }
        // Returns when runAction posts or after kStopPoll, whichever comes first; the loop then
        // checks the result and the flags again.
        auto woken = mcp_core::waitForWakeup(&outcome->wakeup, kStopPoll);
        co_await woken;
    }
}

} // namespace mcp_ui_core
