#include "mcp_core/agents/tool_loop_guard.h"

#include "mcp_core/utils/json_read.h"

#include <algorithm>
#include <string>
#include <vector>

namespace mcp_core {

namespace {

const QString kWarningSign = QString(QChar(0x26A0)) + QChar(0xFE0F);
const QString kBlockSign = QString(QChar(0x26D4));

QString quoted(const QString& s) { return QLatin1Char('"') + s + QLatin1Char('"'); }

QString blockMessage(const QString& toolName, int count) {
    return kBlockSign + QStringLiteral(" [EXECUTION BLOCKED]: Infinite tool loop detected. Tool ") + quoted(toolName) +
           QStringLiteral(" was invoked ") + QString::number(count) +
           QStringLiteral(
               " times consecutively with identical parameters without making "
               "progress. Execution halted. Please analyze why this failed and "
               "summarize your answer to the user.");
}

QString repeatWarning(const QString& toolName) {
    return kWarningSign + QStringLiteral(" [LOOP WARNING]: You have executed ") + quoted(toolName) +
           QStringLiteral(
               " with identical parameters 3 times consecutively and received the "
               "same result. Do NOT repeat this call. Modify your parameters, switch "
               "to a different tool, or provide your final response.");
}

QString alternatingWarning() {
    return kWarningSign + QStringLiteral(
                              " [ALTERNATING LOOP WARNING]: You are alternating between two "
                              "repetitive tool calls. Please stop repeating these calls and proceed "
                              "with an alternative approach or report to the user.");
}

} // namespace

QString loopActionName(LoopAction action) {
    switch (action) {
    case LoopAction::allow: return QStringLiteral("allow");
    case LoopAction::warn: return QStringLiteral("warn");
    case LoopAction::block: return QStringLiteral("block");
    }
    return QStringLiteral("allow");
}

QString toString(LoopAction action) { return QStringLiteral("LoopAction.") + loopActionName(action); }

QString ToolLoopGuard::_canonicalJson(const Json& value) {
    if (!value.is_object()) return json::dump(value);
    // The ordered map keeps insertion order, so the order has to be made here.
    // Keys are compared as UTF-16 code units, which is not the UTF-8 byte order
    // for characters beyond the basic plane.
    std::vector<std::pair<QString, const std::string*>> keys;
    keys.reserve(value.size());
    for (auto it = value.begin(); it != value.end(); ++it)
        keys.emplace_back(QString::fromStdString(it.key()), &it.key());
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json sorted = Json::object();
    for (const auto& [text, key] : keys) sorted[*key] = value.at(*key);
    return json::dump(sorted);
}

LoopEvaluation ToolLoopGuard::evaluate(const QString& toolName, const Json& arguments) {
    const QString signature = toolName + QStringLiteral("::") + _canonicalJson(arguments);

    _history.append(signature);
    if (_history.size() > historyWindow) _history.removeFirst();

    if (signature == _lastSignature) {
        ++_consecutiveCount;
    } else {
        _lastSignature = signature;
        _consecutiveCount = 1;
    }

    if (_consecutiveCount >= 4)
        return {LoopAction::block, _consecutiveCount, blockMessage(toolName, _consecutiveCount)};
    if (_consecutiveCount == 3) return {LoopAction::warn, 3, repeatWarning(toolName)};

    if (_history.size() >= 6) {
        const qsizetype n = _history.size();
        const QString& h1 = _history[n - 1];
        const QString& h2 = _history[n - 2];
        const QString& h3 = _history[n - 3];
        const QString& h4 = _history[n - 4];
        const QString& h5 = _history[n - 5];
        if (h1 == h3 && h3 == h5 && h2 == h4) return {LoopAction::warn, 3, alternatingWarning()};
    }

    return {LoopAction::allow, _consecutiveCount, std::nullopt};
}

} // namespace mcp_core
