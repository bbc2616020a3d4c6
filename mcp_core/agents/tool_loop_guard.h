#pragma once
// Watches the tool calls of one tool loop and tells the loop whether the next
// call may run, should run with a warning for the model, or must be refused.
// It only compares call signatures (name + canonical arguments) and holds no
// reference to any tool or model. One guard per loop; never shared.

#include "mcp_core/utils/json_fwd.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace mcp_core {

enum class LoopAction { allow, warn, block };

// "allow", "warn", "block".
QString loopActionName(LoopAction action);
// "LoopAction." and the member name.
QString toString(LoopAction action);

struct LoopEvaluation {
    LoopAction action = LoopAction::allow;
    // block and the back-to-back warn: the consecutive count; the alternating
    // warn: 3; allow: the current consecutive count.
    int count = 0;
    // What the caller hands to the model; absent for allow.
    std::optional<QString> message;

    bool operator==(const LoopEvaluation&) const = default;
};

class ToolLoopGuard {
public:
    static constexpr int historyWindow = 12;

    // Records the call and returns the verdict for it. Called once for every
    // tool call, before it runs, so a refused call is recorded too.
    LoopEvaluation evaluate(const QString& toolName, const Json& arguments);

    // The argument text used inside a signature: a map with its top-level keys
    // sorted by UTF-16 code units (nested maps keep their order), anything else
    // encoded unchanged; compact JSON.
    static QString _canonicalJson(const Json& value);

    const QString& lastSignature() const { return _lastSignature; }
    int consecutiveCount() const { return _consecutiveCount; }
    // Oldest first, at most historyWindow entries.
    const QStringList& history() const { return _history; }

private:
    QString _lastSignature;
    int _consecutiveCount = 0;
    QStringList _history;
};

} // namespace mcp_core
