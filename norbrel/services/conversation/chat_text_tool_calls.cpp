#include "norbrel/services/conversation/chat_text_tool_calls.h"

#include "norbrel/services/conversation/chat_text_scan.h"
#include "norbrel/utils/app_logger.h"

#include "mcp_core/utils/ecma_regex.h"
#include "mcp_core/utils/error_text.h"

#include <QRegularExpression>

#include <functional>

namespace norbrel {

using mcp_core::Json;
using norbrel_api::MCPTool;
namespace ecma = mcp_core::ecma;

namespace {

constexpr auto kCaseless = QRegularExpression::CaseInsensitiveOption;
constexpr auto kDotAll = QRegularExpression::DotMatchesEverythingOption;

void logParse(const QString& message) { _appLog.info(QStringLiteral("[parseToolCall] ") + message); }

// Decodes JSON for a form that logs why a candidate failed.
Json decodeOrThrow(const QString& text) { return Json::parse(text.toUtf8().toStdString()); }

std::optional<LLMToolCall> taggedJsonCall(const QString& text) {
    static const QRegularExpression tag =
        ecma::regex(QStringLiteral(R"(<tool_call>\s*(.*?)\s*</tool_call>)"), kCaseless | kDotAll);
    for (const auto& m : ecma::allMatches(tag, text, u"tagged tool calls")) {
        try {
            const Json object = decodeOrThrow(m.captured(1).trimmed());
            if (auto call = chat::toolCallOf(object)) return call;
            logParse(QStringLiteral("Failed to parse XML-style tool call JSON: not a tool call object"));
        } catch (const std::exception& e) {
            logParse(QStringLiteral("Failed to parse XML-style tool call JSON: ") + mcp_core::errorText(e));
        }
    }
    return std::nullopt;
}

std::optional<LLMToolCall> bareJsonCall(const QString& text) {
    if (!chat::mayClose(text, QLatin1Char('{'), QLatin1Char('}')) || !chat::mayHoldToolCall(text)) return std::nullopt;
    const chat::JsonObjectExtents extents(text);
    const chat::NameMarks marks(text);
    chat::WorkBudget budget(text.size());
    for (qsizetype at = text.indexOf(QLatin1Char('{')); at >= 0; at = text.indexOf(QLatin1Char('{'), at + 1)) {
        const qsizetype end = extents.closingOf(at);
        if (end < 0 || !marks.within(at, end)) continue;
        const QStringView candidate = QStringView(text).mid(at, end - at + 1);
        if (!budget.spend(candidate.size())) {
            logParse(QStringLiteral("Work limit reached while looking for JSON tool calls; the rest is not searched"));
            return std::nullopt;
        }
        if (const auto object = chat::decode(candidate))
            if (auto call = chat::toolCallOf(*object)) return call;
    }
    return std::nullopt;
}

std::optional<LLMToolCall> callSyntaxCall(const QString& text, const std::vector<MCPTool>& tools) {
    static const QRegularExpression call =
        ecma::regex(QStringLiteral(R"(tool[_ ]?call\s*:?\s*([\w]+)\s*\()"), kCaseless);
    if (!chat::mayClose(text, QLatin1Char('('), QLatin1Char(')'))) return std::nullopt;
    // A call needs a parenthesis that closes; an answer of unclosed fragments
    // is done with here instead of trying each of its labels.
    const chat::ParenExtents extents(text);
    bool anyCloses = false;
    for (qsizetype at = text.indexOf(QLatin1Char('(')); at >= 0 && !anyCloses;
         at = text.indexOf(QLatin1Char('('), at + 1))
        anyCloses = extents.closingOf(at) >= 0;
    if (!anyCloses) return std::nullopt;
    for (const auto& m : ecma::allMatches(call, text, u"call-syntax tool calls")) {
        const qsizetype open = m.capturedEnd() - 1;
        const qsizetype close = extents.closingOf(open);
        if (close < 0) continue;
        try {
            const Json args =
                ChatTextToolCalls::_parsePyCallArgs(m.captured(1), text.mid(open + 1, close - open - 1), tools);
            return LLMToolCall(m.captured(1), args);
        } catch (const std::exception& e) {
            logParse(QStringLiteral("Failed to parse Python-call args: ") + mcp_core::errorText(e));
        }
    }
    return std::nullopt;
}

// "tool_call: {...}" with the object running to the last "}" of the text (the
// greedy form). Matched as the label and its brace, then that last brace: the
// same outcome as the greedy pattern without its backtracking over long texts.
std::optional<LLMToolCall> labelledJsonCall(const QString& text) {
    static const QRegularExpression label = ecma::regex(QStringLiteral(R"(tool[_ ]call\s*:\s*\{)"), kCaseless);
    const auto m = ecma::firstMatch(label, text, u"labelled tool calls");
    if (!m.hasMatch()) return std::nullopt;
    const qsizetype open = m.capturedEnd() - 1;
    const qsizetype close = text.lastIndexOf(QLatin1Char('}'));
    if (close <= open) return std::nullopt;
    try {
        const Json object = decodeOrThrow(text.mid(open, close - open + 1));
        if (!object.is_object()) throw mcp_core::JsonReadError("not an object");
        const auto name = object.find("name");
        if (name == object.end() || !name->is_string() || name->get_ref<const std::string&>().empty())
            return std::nullopt;
        Json args = Json::object();
        if (const auto a = object.find("arguments"); a != object.end() && !a->is_null()) {
            if (!a->is_object()) throw mcp_core::JsonReadError("\"arguments\" is not an object");
            args = *a;
        }
        return LLMToolCall(QString::fromStdString(name->get<std::string>()), args);
    } catch (const std::exception& e) {
        logParse(QStringLiteral("Failed to parse tool_call JSON: ") + mcp_core::errorText(e));
    }
    return std::nullopt;
}

// "Called tool: <name>\nArguments: {...}" with the object ending at the first
// "}" (so only flat objects read), as the lazy pattern has it.
std::optional<LLMToolCall> legacyLinesCall(const QString& text) {
    static const QRegularExpression head =
        ecma::regex(QStringLiteral(R"(Called tool:\s*([\w]+)\s*\nArguments:\s*\{)"), kCaseless);
    qsizetype from = 0;
    while (from < text.size()) {
        const auto m = ecma::firstMatch(head, text, u"legacy tool calls", from);
        if (!m.hasMatch()) return std::nullopt;
        const qsizetype open = m.capturedEnd() - 1;
        const qsizetype close = text.indexOf(QLatin1Char('}'), open + 1);
        if (close < 0) return std::nullopt;
        if (const auto object = chat::decode(QStringView(text).mid(open, close - open + 1));
            object && object->is_object())
            return LLMToolCall(m.captured(1).trimmed(), *object);
        from = close + 1;
    }
    return std::nullopt;
}

} // namespace

std::vector<LLMToolCall> ChatTextToolCalls::_parseTextToolCalls(const QString& answer,
                                                                const std::vector<MCPTool>& tools) {
    static const QRegularExpression think = ecma::regex(QStringLiteral(R"(<think>.*?</think>)"), kCaseless | kDotAll);
    const QString text = ecma::replace(answer, think, {}, u"think blocks").trimmed();

    struct Form {
        const char* label;
        std::function<std::optional<LLMToolCall>()> find;
    };
    const Form forms[] = {
        {"XML-style tool call", [&] { return taggedJsonCall(text); }},
        {"Direct JSON tool call", [&] { return bareJsonCall(text); }},
        {"Python-call format", [&] { return callSyntaxCall(text, tools); }},
        {"Training-format tool call", [&] { return labelledJsonCall(text); }},
        {"Legacy tool call", [&] { return legacyLinesCall(text); }},
    };
    for (const auto& form : forms) {
        try {
            if (auto call = form.find()) {
                logParse(QString::fromLatin1(form.label) + QStringLiteral(": ") + call->name());
                return {*call};
            }
        } catch (const std::exception& e) {
            logParse(QString::fromLatin1(form.label) + QStringLiteral(" failed: ") + mcp_core::errorText(e));
        }
    }
    return {};
}

QString ChatTextToolCalls::_extractBalancedJson(QStringView text) {
    if (text.isEmpty() || text[0] != QLatin1Char('{')) return {};
    bool escaped = false;
    bool inString = false;
    int depth = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (escaped) {
            escaped = false;
        } else if (c == QLatin1Char('\\')) {
            escaped = true;
        } else if (c == QLatin1Char('"')) {
            inString = !inString;
        } else if (!inString && c == QLatin1Char('{')) {
            ++depth;
        } else if (!inString && c == QLatin1Char('}')) {
            if (depth == 1) return text.left(i + 1).toString();
            --depth;
        }
    }
    return {};
}

std::optional<QString> ChatTextToolCalls::_extractBalancedParens(QStringView text, qsizetype openAt) {
    if (openAt < 0 || openAt >= text.size() || text[openAt] != QLatin1Char('(')) return std::nullopt;
    bool inDouble = false;
    bool inSingle = false;
    int depth = 0;
    for (qsizetype i = openAt; i < text.size(); ++i) {
        const QChar c = text[i];
        if ((inDouble || inSingle) && c == QLatin1Char('\\')) {
            ++i;
        } else if (c == QLatin1Char('"') && !inSingle) {
            inDouble = !inDouble;
        } else if (c == QLatin1Char('\'') && !inDouble) {
            inSingle = !inSingle;
        } else if (!inDouble && !inSingle && c == QLatin1Char('(')) {
            ++depth;
        } else if (!inDouble && !inSingle && c == QLatin1Char(')')) {
            if (depth == 1) return text.mid(openAt + 1, i - openAt - 1).toString();
            --depth;
        }
    }
    return std::nullopt;
}

QStringList ChatTextToolCalls::_splitCallArgs(const QString& argsText) {
    QStringList parts;
    QString part;
    bool inDouble = false;
    bool inSingle = false;
    int depth = 0;
    for (qsizetype i = 0; i < argsText.size(); ++i) {
        const QChar c = argsText[i];
        if ((inDouble || inSingle) && c == QLatin1Char('\\')) {
            part += c;
            if (i + 1 < argsText.size()) part += argsText[++i];
            continue;
        }
        if (c == QLatin1Char('"') && !inSingle) {
            inDouble = !inDouble;
        } else if (c == QLatin1Char('\'') && !inDouble) {
            inSingle = !inSingle;
        } else if (!inDouble && !inSingle) {
            if (c == QLatin1Char('(') || c == QLatin1Char('[') || c == QLatin1Char('{')) {
                ++depth;
            } else if (c == QLatin1Char(')') || c == QLatin1Char(']') || c == QLatin1Char('}')) {
                --depth;
            } else if (c == QLatin1Char(',') && depth == 0) {
                parts << part.trimmed();
                part.clear();
                continue;
            }
        }
        part += c;
    }
    const QString rest = part.trimmed();
    if (!rest.isEmpty()) parts << rest;
    return parts;
}

Json ChatTextToolCalls::_parsePyCallArgs(const QString& toolName, const QString& argsText,
                                         const std::vector<MCPTool>& tools) {
    static const QRegularExpression keyword = ecma::regex(QStringLiteral(R"(^(\w+)\s*=\s*(.+)$)"), kDotAll);
    std::vector<std::string> names;
    for (const auto& tool : tools) {
        if (tool.name() != toolName) continue;
        if (const auto& schema = tool.inputSchema(); schema && schema->is_object()) {
            if (const auto props = schema->find("properties"); props != schema->end() && props->is_object())
                for (const auto& [key, value] : props->items()) names.push_back(key);
        }
        break;
    }
    Json args = Json::object();
    std::size_t positional = 0;
    for (const QString& part : _splitCallArgs(argsText)) {
        if (part.isEmpty()) continue;
        std::string key;
        QString valueText;
        if (const auto m = ecma::firstMatch(keyword, part, u"keyword arguments"); m.hasMatch()) {
            key = m.captured(1).toStdString();
            valueText = m.captured(2).trimmed();
        } else {
            key = positional < names.size() ? names[positional] : "arg" + std::to_string(positional);
            ++positional;
            valueText = part;
        }
        args[key] = _parseArgValue(valueText);
    }
    return args;
}

Json ChatTextToolCalls::_parseArgValue(const QString& text) {
    if (text.isEmpty()) return "";
    const auto quotedBy = [&](QChar q) { return text.size() >= 2 && text.startsWith(q) && text.endsWith(q); };
    if (quotedBy(QLatin1Char('"')) || quotedBy(QLatin1Char('\''))) {
        QString inner = text.mid(1, text.size() - 2);
        inner.replace(QStringLiteral("\\\""), QStringLiteral("\""));
        inner.replace(QStringLiteral("\\'"), QStringLiteral("'"));
        inner.replace(QStringLiteral("\\t"), QStringLiteral("\t"));
        inner.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
        return inner.toStdString();
    }
    if (text == QLatin1String("True") || text == QLatin1String("true")) return true;
    if (text == QLatin1String("False") || text == QLatin1String("false")) return false;
    if (text == QLatin1String("None") || text == QLatin1String("null")) return nullptr;
    if (const auto i = chat::readIntegerLiteral(text)) return *i;
    if (const auto r = chat::readRealLiteral(text)) return *r;
    if (text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']'))) {
        QString json = text;
        json.replace(QLatin1Char('\''), QLatin1Char('"'));
        if (auto value = chat::decode(json)) return *value;
    }
    return text.toStdString();
}

} // namespace norbrel
