// Tool calls that a model wrote into its answer text instead of returning
// them through the provider's structured channel. A fixed sequence of
// syntaxes is tried, the later ones only while the earlier ones found
// nothing; near-JSON and keyword-style arguments are repaired; a candidate
// that cannot be read is skipped. Nothing here fails.
//
// The patterns are ECMAScript patterns, run through the one translation to
// PCRE2 (mcp_core/utils/ecma_regex.h).
#include "norbrel/services/llm/llm_service.h"

#include "mcp_core/utils/ecma_regex.h"

#include <QRegularExpression>

#include <map>
#include <set>

namespace norbrel {

using mcp_core::Json;

namespace {

QRegularExpression rx(const QString& pattern, QRegularExpression::PatternOptions options = {}) {
    return mcp_core::ecma::regex(pattern, options);
}

constexpr auto kCaseless = QRegularExpression::CaseInsensitiveOption;
constexpr auto kDotAll = QRegularExpression::DotMatchesEverythingOption;

std::optional<Json> decode(const QString& text) {
    auto value = mcp_core::json::tryParse(text.toStdString());
    return value;
}

std::optional<Json> decodeObject(const QString& text) {
    auto value = decode(text);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

QString jsonText(const Json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

// The name of a candidate object, when it is a non-empty text.
std::optional<QString> nameOf(const Json& object) {
    const auto it = object.find("name");
    if (it == object.end() || !it->is_string()) return std::nullopt;
    QString name = QString::fromStdString(it->get<std::string>());
    if (name.isEmpty()) return std::nullopt;
    return name;
}

// "arguments", or "parameters" when "arguments" is absent or null; must be an object.
std::optional<Json> argumentsOf(const Json& object, bool parametersFallback) {
    auto it = object.find("arguments");
    if ((it == object.end() || it->is_null()) && parametersFallback) it = object.find("parameters");
    if (it == object.end() || !it->is_object()) return std::nullopt;
    return *it;
}

// Unwraps a "tool_call" member that is an object.
const Json& unwrapToolCall(const Json& object) {
    const auto it = object.find("tool_call");
    if (it != object.end() && it->is_object()) return *it;
    return object;
}

bool isLiteral(const QString& value) {
    static const QRegularExpression number(QStringLiteral(R"(^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?\z)"));
    return value == QLatin1String("true") || value == QLatin1String("false") || value == QLatin1String("null") ||
           number.match(value).hasMatch() || value.startsWith(QLatin1Char('"'));
}

// Replaces every match with what `replace` makes of it.
QString replaceEach(const QString& text, const QRegularExpression& pattern,
                    const std::function<QString(const QRegularExpressionMatch&)>& replace) {
    QString out;
    qsizetype last = 0;
    auto it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out += text.mid(last, m.capturedStart() - last);
        out += replace(m);
        last = m.capturedEnd();
    }
    out += text.mid(last);
    return out;
}

} // namespace

QString LLMService::_extractBalancedJson(const QString& text) { return _extractBalancedJson(QStringView(text)); }

QString LLMService::_extractBalancedJson(QStringView text) {
    if (text.isEmpty() || text[0] != QLatin1Char('{')) return {};
    bool escaped = false;
    bool inString = false;
    int depth = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (escaped) {
            escaped = false;
            continue;
        }
        if (c == QLatin1Char('\\')) {
            escaped = true;
            continue;
        }
        if (c == QLatin1Char('"')) {
            inString = !inString;
            continue;
        }
        if (inString) continue;
        if (c == QLatin1Char('{')) {
            ++depth;
        } else if (c == QLatin1Char('}')) {
            if (depth == 1) return text.left(i + 1).toString();
            --depth;
        }
    }
    return {};
}

QString LLMService::_convertJsObjectToJson(const QString& text) {
    static const QRegularExpression bareKey = rx(QStringLiteral(R"((\w+):)"));
    static const QRegularExpression memberValue =
        rx(QStringLiteral(R"(:\s*([^"\[\]{},\s][^,\[\]{}]*?)(?=\s*[,\]\}]))"));
    static const QRegularExpression firstElement =
        rx(QStringLiteral(R"(\[\s*([^"\[\]{},\s][^,\]\[{}]*?)(?=\s*[,\]]))"));
    static const QRegularExpression laterElement = rx(QStringLiteral(R"(,\s*([^"\[\]{},\s][^,\]\[{}]*?)(?=\s*[,\]]))"));
    auto valueText = [](const QString& captured) {
        const QString value = captured.trimmed();
        return isLiteral(value) ? value : QLatin1Char('"') + value + QLatin1Char('"');
    };

    QString out = replaceEach(text, bareKey, [](const QRegularExpressionMatch& m) {
        return QLatin1Char('"') + m.captured(1) + QStringLiteral("\":");
    });
    out = replaceEach(out, memberValue, [&](const QRegularExpressionMatch& m) {
        return QStringLiteral(": ") + valueText(m.captured(1));
    });
    out = replaceEach(out, firstElement, [&](const QRegularExpressionMatch& m) {
        if (isLiteral(m.captured(1).trimmed())) return m.captured(0);
        return QStringLiteral("[") + valueText(m.captured(1));
    });
    out = replaceEach(out, laterElement, [&](const QRegularExpressionMatch& m) {
        return QStringLiteral(", ") + valueText(m.captured(1));
    });
    return out;
}

Json LLMService::_parseLooseArgValue(const QString& text) {
    const auto quoted = [&](QChar q) { return text.size() >= 2 && text.startsWith(q) && text.endsWith(q); };
    if (quoted(QLatin1Char('"')) || quoted(QLatin1Char('\''))) {
        QString inner = text.mid(1, text.size() - 2);
        inner.replace(QStringLiteral("\\\""), QStringLiteral("\""));
        inner.replace(QStringLiteral("\\'"), QStringLiteral("'"));
        return inner.toStdString();
    }
    if (text == QLatin1String("True") || text == QLatin1String("true")) return true;
    if (text == QLatin1String("False") || text == QLatin1String("false")) return false;
    if (text == QLatin1String("None") || text == QLatin1String("null")) return nullptr;
    static const QRegularExpression integer(QStringLiteral(R"(^[+-]?\d+\z)"));
    static const QRegularExpression real(QStringLiteral(R"(^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?\z)"));
    if (integer.match(text).hasMatch()) {
        bool ok = false;
        const qlonglong v = text.toLongLong(&ok);
        if (ok) return static_cast<std::int64_t>(v);
        return text.toDouble();
    }
    if (real.match(text).hasMatch()) return text.toDouble();
    if (text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']'))) {
        QString json = text;
        json.replace(QLatin1Char('\''), QLatin1Char('"'));
        if (auto value = decode(json)) return *value;
        return text.toStdString();
    }
    if (text.startsWith(QLatin1Char('{')) && text.endsWith(QLatin1Char('}'))) {
        if (auto value = decode(_convertJsObjectToJson(text))) return *value;
        return text.toStdString();
    }
    return text.toStdString();
}

Json LLMService::_parseLooseKeyValueArgs(const QString& text) {
    static const QRegularExpression line = rx(QStringLiteral(R"(^(\w+)\s*=\s*(.+)\z)"));
    static const QRegularExpression inlinePair = rx(QStringLiteral(
        R"((\w+)\s*=\s*("(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'|\[[^\]]*\]|\{[^}]*\}|-?(?:\d+\.?\d*|\.\d+)|\w+))"));
    Json out = Json::object();
    QString clean = text;
    clean.remove(QLatin1Char('\r'));
    for (const QString& raw : clean.split(QLatin1Char('\n'))) {
        const QString l = raw.trimmed();
        if (l.isEmpty()) continue;
        const auto m = line.match(l);
        if (m.hasMatch()) out[m.captured(1).toStdString()] = _parseLooseArgValue(m.captured(2).trimmed());
    }
    if (!out.empty()) return out;
    auto it = inlinePair.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out[m.captured(1).toStdString()] = _parseLooseArgValue(m.captured(2));
    }
    return out;
}

namespace {

// A call named by group 1 whose arguments are the balanced object starting at
// group 2 (the bracket and function-tag forms, and the Qwen object form).
std::vector<LLMToolCall> namedObjectCalls(const QString& text, const QRegularExpression& pattern) {
    std::vector<LLMToolCall> calls;
    auto it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        const QString cut = LLMService::_extractBalancedJson(QStringView(text).mid(m.capturedStart(2)));
        if (cut.isEmpty()) continue;
        if (auto args = decodeObject(cut)) calls.emplace_back(m.captured(1), *args);
    }
    return calls;
}

} // namespace

std::vector<LLMToolCall> LLMService::_extractArgsBracketToolCalls(const QString& text) {
    static const QRegularExpression pattern = rx(QStringLiteral(R"(([a-zA-Z0-9_]+)\[ARGS\]\s*(\{))"));
    return namedObjectCalls(text, pattern);
}

std::vector<LLMToolCall> LLMService::_extractFunctionSyntaxToolCalls(const QString& text) {
    static const QRegularExpression pattern = rx(QStringLiteral(R"(<function=([a-zA-Z0-9_]+)>\s*(\{))"));
    return namedObjectCalls(text, pattern);
}

std::vector<LLMToolCall> LLMService::_extractPlainTextToolCalls(const QString& text) {
    // Qwen's multi-line form: the name alone on the line after "tool call",
    // then the argument object.
    static const QRegularExpression objectForm =
        rx(QStringLiteral(R"(tool[_ ]?call\s*:?\s*\n\s*([a-zA-Z0-9_]+)\s*\n\s*(\{))"), kCaseless);
    auto calls = namedObjectCalls(text, objectForm);
    if (!calls.empty()) return calls;

    // The same with keyword-style parameters, name on its own line or on the
    // tool-call line; the block ends at a blank line or the end of the text.
    static const QRegularExpression paramsOnNextLine =
        rx(QStringLiteral(R"(tool[_ ]?call\s*:?\s*\n\s*([a-zA-Z0-9_]+)\s*\n\s*parameters\s*:?\s*(.*?)(?=\n\n|\z))"),
           kCaseless | kDotAll);
    static const QRegularExpression paramsOnSameLine =
        rx(QStringLiteral(R"(tool[_ ]?call\s*:?\s*([a-zA-Z0-9_]+)\s*\n\s*parameters\s*:?\s*(.*?)(?=\n\n|\z))"),
           kCaseless | kDotAll);
    for (const auto* pattern : {&paramsOnNextLine, &paramsOnSameLine}) {
        auto it = pattern->globalMatch(text);
        while (it.hasNext()) {
            const auto m = it.next();
            calls.emplace_back(m.captured(1), _parseLooseKeyValueArgs(m.captured(2)));
        }
        if (!calls.empty()) return calls;
    }

    // Called-tool blocks in the style of the conversation history.
    static const QRegularExpression calledName = rx(QStringLiteral(R"(Called tool:\s*([\w_]+))"));
    static const QRegularExpression argumentsStart = rx(QStringLiteral(R"(Arguments:\s*(\{))"));
    const QString marker = QStringLiteral("Called tool:");
    std::vector<qsizetype> starts;
    for (qsizetype at = text.indexOf(marker); at >= 0; at = text.indexOf(marker, at + marker.size()))
        starts.push_back(at);
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const qsizetype end = i + 1 < starts.size() ? starts[i + 1] : text.size();
        const QString block = text.mid(starts[i], end - starts[i]);
        const auto name = calledName.match(block);
        const auto args = argumentsStart.match(block);
        if (!name.hasMatch() || !args.hasMatch()) continue;
        const QString cut = _extractBalancedJson(QStringView(block).mid(args.capturedStart(1)));
        if (cut.isEmpty()) continue;
        auto object = decodeObject(cut);
        if (!object) object = decodeObject(_convertJsObjectToJson(cut));
        if (object) calls.emplace_back(name.captured(1), *object);
    }
    return calls;
}

std::vector<LLMToolCall> LLMService::_extractToolCalls(const QString& answer) {
    // Step 1: a call opened as an array is read as an object, and an array
    // closed after flat arguments is closed as an object.
    static const QRegularExpression openedAsArray = rx(QStringLiteral(R"("tool_call":\s*\[\s*"name":)"));
    static const QRegularExpression closedAsArray = rx(QStringLiteral(R"(("arguments":\s*\{[^}]*\})\s*\]\s*\})"));
    QString text = answer;
    text.replace(openedAsArray, QStringLiteral(R"("tool_call": {"name":)"));
    text = replaceEach(text, closedAsArray,
                       [](const QRegularExpressionMatch& m) { return m.captured(1) + QStringLiteral("}}"); });

    std::vector<LLMToolCall> calls;

    // Stage 1: <tool_call> tags.
    static const QRegularExpression tags =
        rx(QStringLiteral(R"(<tool_call>\s*(.*?)\s*</tool_call>)"), kCaseless | kDotAll);
    for (auto it = tags.globalMatch(text); it.hasNext();) {
        const QString inner = it.next().captured(1).trimmed();
        if (inner.isEmpty()) continue;
        const auto object = decodeObject(inner);
        if (!object) continue;
        const Json& call = unwrapToolCall(*object);
        const auto name = nameOf(call);
        const auto args = argumentsOf(call, true);
        if (name && args) calls.emplace_back(*name, *args);
    }

    // Stage 2: the training-target form, "tool_call:" and one object.
    if (calls.empty()) {
        static const QRegularExpression prefix = rx(QStringLiteral(R"(tool[_ ]call\s*:)"), kCaseless);
        const auto m = prefix.match(text);
        if (m.hasMatch()) {
            const qsizetype brace = text.indexOf(QLatin1Char('{'), m.capturedEnd());
            if (brace >= 0) {
                const QString cut = _extractBalancedJson(QStringView(text).mid(brace));
                if (auto object = cut.isEmpty() ? std::nullopt : decodeObject(cut)) {
                    const Json& call = unwrapToolCall(*object);
                    const auto name = nameOf(call);
                    const auto args = argumentsOf(call, false);
                    if (name && args) calls.emplace_back(*name, *args);
                }
            }
        }
    }

    // Stage 3 (always): fenced code blocks holding a tool_call object.
    static const QRegularExpression fenced =
        rx(QStringLiteral(R"(```(?:json)?\s*(\{.*?"tool_call".*?\})\s*```)"), kDotAll);
    for (auto it = fenced.globalMatch(text); it.hasNext();) {
        const auto object = decodeObject(it.next().captured(1));
        if (!object) continue;
        const auto inner = object->find("tool_call");
        if (inner == object->end() || !inner->is_object()) continue;
        const auto nameIt = inner->find("name");
        const auto argsIt = inner->find("arguments");
        if (nameIt == inner->end() || argsIt == inner->end() || !nameIt->is_string() || !argsIt->is_object()) continue;
        std::optional<QString> id;
        if (const auto idIt = inner->find("id"); idIt != inner->end()) id = jsonText(*idIt);
        calls.emplace_back(QString::fromStdString(nameIt->get<std::string>()), *argsIt, id);
    }

    // Stage 4: bare JSON objects found by their keys.
    if (calls.empty()) {
        static const QRegularExpression key = rx(QStringLiteral(R"("tool_call"|"name"\s*:)"));
        // The two scans of each candidate (back to the nearest brace, forward
        // to the brace that closes it; strings are not looked at) are worked
        // out once for the whole text, so a long answer full of keys and
        // unclosed braces costs one pass instead of one pass per key.
        const qsizetype n = text.size();
        std::vector<qsizetype> lastBrace(static_cast<std::size_t>(n), -1); // nearest "{" or "}" at or before i
        std::vector<qsizetype> closing(static_cast<std::size_t>(n), -1);   // for a "{": its closing "}"
        std::vector<qsizetype> open;
        for (qsizetype i = 0; i < n; ++i) {
            const QChar c = text[i];
            lastBrace[i] = (c == QLatin1Char('{') || c == QLatin1Char('}')) ? i : (i > 0 ? lastBrace[i - 1] : -1);
            if (c == QLatin1Char('{')) {
                open.push_back(i);
            } else if (c == QLatin1Char('}') && !open.empty()) {
                closing[open.back()] = i;
                open.pop_back();
            }
        }
        std::map<qsizetype, std::optional<Json>> decoded;
        std::set<std::pair<QString, std::string>> seen;
        for (auto it = key.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            const qsizetype before = m.capturedStart() - 1;
            const qsizetype start = before >= 0 ? lastBrace[before] : -1;
            if (start < 0 || text[start] != QLatin1Char('{')) continue;
            const qsizetype end = closing[start];
            if (end < 0) continue;
            auto cached = decoded.find(start);
            if (cached == decoded.end())
                cached = decoded.emplace(start, decodeObject(text.mid(start, end - start + 1))).first;
            const auto& object = cached->second;
            if (!object) continue;
            const Json* call = &*object;
            if (const auto inner = object->find("tool_call"); inner != object->end()) {
                if (!inner->is_object()) continue;
                call = &*inner;
            }
            const auto name = nameOf(*call);
            const auto args = argumentsOf(*call, true);
            if (!name || !args) continue;
            std::optional<QString> id;
            if (const auto idIt = call->find("id"); idIt != call->end()) id = jsonText(*idIt);
            if (!seen.insert({*name, args->dump()}).second) continue;
            calls.emplace_back(*name, *args, id);
        }
    }

    if (calls.empty()) calls = _extractPlainTextToolCalls(text);
    if (calls.empty()) calls = _extractArgsBracketToolCalls(text);
    if (calls.empty()) calls = _extractFunctionSyntaxToolCalls(text);
    if (!calls.empty())
        logBridge.info(QStringLiteral("[LLM Service] Parsed %1 tool call(s) from the answer text").arg(calls.size()));
    return calls;
}

std::vector<LLMToolCall> LLMService::_keepOfferedToolCalls(std::vector<LLMToolCall> calls,
                                                           const std::optional<std::vector<MCPTool>>& tools) {
    std::vector<LLMToolCall> kept;
    if (!tools) return kept;
    for (auto& call : calls) {
        const bool offered =
            std::any_of(tools->begin(), tools->end(), [&](const MCPTool& t) { return t.name() == call.name(); });
        if (offered) kept.push_back(std::move(call));
        else logBridge.info(QStringLiteral("[LLM Service] Ignored text tool call to unoffered tool ") + call.name());
    }
    return kept;
}

} // namespace norbrel
