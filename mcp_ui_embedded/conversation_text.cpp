/*
 * Turns conversation records into what an engine takes in, and reads tool calls back out of what
 * it writes. On the way in, extractToolResultText reduces a tool's content blocks to one text,
 * extractTextualPayload unwraps that text when it is a JSON object, and populateHistory places the
 * resulting payloads in engine messages. schemaToParams converts tool schemas, and
 * extractTextToolCall searches an answer for a call written as JSON. The functions share no state.
 * Text that does not parse is passed through or yields no call, while a malformed schema throws
 * std::invalid_argument.
 */
#include "mcp_ui_embedded/conversation_text.h"

#include <QStringList>

#include <algorithm>
#include <stdexcept>

namespace mcp_ui_embedded {

using mcp_core::Json;

namespace {

// Parses with exceptions switched off, so malformed text comes back as a discarded value. Arrays
// and bare scalars also give none, which lets callers use find() on the result without another
// type check.
std::optional<Json> parseObject(const QString& text) {
    auto parsed = Json::parse(text.toStdString(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

// Strings come out without their quotes and null as empty text; other values are serialised, so
// the number 42 becomes "42".
QString jsonToText(const Json& v) {
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    if (v.is_null()) return {};
    return QString::fromStdString(v.dump());
}

bool isBlank(const QString& s) { return s.trimmed().isEmpty(); }

// A file the tool produced, carried as base64 in data.content: only its
// description goes to the model.
QString summariseGeneratedFile(const QString& text, const std::function<bool(const QString&)>& isBase64Blob) {
    // Text that cannot be an object skips the parse. The caller has already trimmed it, so leading
    // spaces do not hide the brace.
    if (!text.startsWith(QLatin1Char('{'))) return text;
    const auto outer = parseObject(text);
    if (!outer) return text;
    const auto data = outer->find("data");
    if (data == outer->end() || !data->is_object()) return text;
    const auto content = data->find("content");
    // Content that is ordinary text leaves the whole JSON as it was; only a blob is worth
    // replacing.
    if (content == data->end() || !content->is_string() ||
        !isBase64Blob(QString::fromStdString(content->get<std::string>())))
        return text;
    // The summary is built from nothing instead of deleting the blob, so other fields of the
    // result are dropped too. With success true and data holding fileName "a.pdf", size 9 and a
    // blob, it keeps success, fileName and size and adds the message.
    Json summary = Json::object();
    if (const auto s = outer->find("success"); s != outer->end() && !s->is_null()) summary["success"] = *s;
    summary["message"] = "File generated and available in the UI.";
    for (const char* key : {"fileName", "mimeType", "size"})
        if (const auto v = data->find(key); v != data->end() && !v->is_null()) summary[key] = *v;
    return QString::fromStdString(summary.dump());
}

} // namespace

bool looksLikeBase64Blob(const QString& text) {
    // Short words such as "OK" use the same alphabet, so length has to tell them apart: 255
    // matching characters are still text, 256 are a blob.
    if (text.size() < 256) return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' ||
                        u == '/' || u == '=';
        if (!ok) return false;
    }
    return true;
}

// Counts braces outside strings. In {"a":"}"} the depth becomes 1 at the first brace, the quoted
// brace is ignored, and the last one brings the depth to 0, so the whole text is returned. The
// result is balanced but not checked as JSON; callers still have to parse it.
QString extractBalancedJson(const QString& text, qsizetype start) {
    if (start < 0 || start >= text.size() || text[start] != QLatin1Char('{')) return {};
    int depth = 0;
    bool inString = false;
    for (qsizetype i = start; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\\')) {
            ++i;
            continue;
        }
        if (c == QLatin1Char('"')) {
            inString = !inString;
            continue;
        }
        if (inString) continue;
        if (c == QLatin1Char('{')) ++depth;
        else if (c == QLatin1Char('}') && --depth == 0) return text.mid(start, i - start + 1);
    }
    return {};
}

// Tries the object after a "tool_call:" marker first, then the first object anywhere in the text.
// A marker with no brace after it, or with an object that never closes, falls through to the
// second search. The object found must give a non-empty name; missing arguments are accepted.
std::optional<TextToolCall> extractTextToolCall(const QString& text) {
    try {
        std::optional<Json> candidate;
        const auto marker = text.indexOf(QLatin1String("tool_call:"));
        if (marker >= 0) {
            const auto brace = text.indexOf(QLatin1Char('{'), marker);
            if (brace >= 0) {
                const QString slice = extractBalancedJson(text, brace);
                if (!slice.isEmpty()) {
                    auto parsed = Json::parse(slice.toStdString(), nullptr, false);
                    // A marker followed by malformed JSON ends the search.
                    if (parsed.is_discarded()) return std::nullopt;
                    if (parsed.is_object()) candidate = std::move(parsed);
                }
            }
        }
        if (!candidate) {
            // This search starts from the beginning of the text, so it may find a brace that
            // stands before the marker. Only that first brace is tried: if its object is unclosed
            // or malformed, later objects are not looked at.
            const auto brace = text.indexOf(QLatin1Char('{'));
            if (brace < 0) return std::nullopt;
            const QString slice = extractBalancedJson(text, brace);
            if (slice.isEmpty()) return std::nullopt;
            auto parsed = Json::parse(slice.toStdString(), nullptr, false);
            if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
            candidate = std::move(parsed);
        }
        if (const auto wrapped = candidate->find("tool_call"); wrapped != candidate->end()) {
            // The inner value lives inside candidate, so it is copied out before candidate is
            // overwritten; assigning it directly would read from the object being replaced.
            Json inner = *wrapped;
            candidate = std::move(inner);
        }
        // The wrapped value can be of another kind, such as a string or a list, and find("name")
        // is meant for an object.
        if (!candidate->is_object()) return std::nullopt;
        QString name;
        if (const auto n = candidate->find("name"); n != candidate->end()) name = jsonToText(*n).trimmed();
        if (name.isEmpty()) return std::nullopt;
        TextToolCall call{name, Json::object()};
        // "arguments" wins when it is an object. If it is absent or of another kind, "parameters"
        // is tried, and otherwise the call keeps its empty object.
        if (const auto a = candidate->find("arguments"); a != candidate->end() && a->is_object()) call.arguments = *a;
        else if (const auto p = candidate->find("parameters"); p != candidate->end() && p->is_object())
            call.arguments = *p;
        return call;
    } catch (...) {
        return std::nullopt;
    }
}

QString extractTextualPayload(const QString& text) {
    if (!text.startsWith(QLatin1Char('{'))) return text;
    try {
        const auto obj = parseObject(text);
        if (!obj) return text;
        if (const auto out = obj->find("stdout"); out != obj->end()) {
            // A "stdout" that is not a string returns the whole text at once, whereas a blank one
            // lets the other keys be tried: {"stdout":" ","output":"ok\n"} gives "ok".
            if (!out->is_string()) return text;
            const QString s = QString::fromStdString(out->get<std::string>());
            if (!isBlank(s)) return s.trimmed();
        }
        // The order is the precedence: the first key holding a non-blank string wins, and values
        // of other kinds are passed over.
        for (const char* key : {"output", "text", "result", "content"}) {
            const auto v = obj->find(key);
            if (v == obj->end() || !v->is_string()) continue;
            const QString s = QString::fromStdString(v->get<std::string>());
            if (!isBlank(s)) return s.trimmed();
        }
    } catch (...) {}
    return text;
}

QString extractToolResultText(const std::optional<std::vector<ToolResultBlock>>& blocks, const QString& fallback,
                              const std::function<bool(const QString&)>& isBase64Blob) {
    if (!blocks || blocks->empty()) return fallback;
    QStringList texts;
    int omitted = 0;
    for (const auto& b : *blocks) {
        const QString mime = b.mimeType.value_or(QString()).toLower();
        // One sign is enough: a block with non-empty data counts as binary whatever its type says,
        // and its text is then not used either.
        const bool binary = b.type == QLatin1String("image") || mime.startsWith(QLatin1String("image/")) ||
                            mime == QLatin1String("application/octet-stream") || (b.data && !b.data->isEmpty());
        if (binary) {
            ++omitted;
            continue;
        }
        if (!b.text || isBlank(*b.text)) continue;
        // A blob can also arrive in the text field; it is counted with the binary outputs so that
        // the note mentions it.
        if (isBase64Blob(*b.text)) {
            ++omitted;
            continue;
        }
        QString t = b.text->trimmed();
        try {
            // If summarising throws, t still holds the trimmed text, so the block is kept
            // unsummarised.
            t = summariseGeneratedFile(t, isBase64Blob);
        } catch (...) {}
        texts << t;
    }
    if (!texts.isEmpty()) {
        // Two texts "a" and "b" with one image give "a", "b" and the note for 1 output, each on
        // its own line.
        QString out = texts.join(QLatin1Char('\n'));
        if (omitted > 0)
            out += QStringLiteral("\n[%1 image/binary output(s) omitted \u2014 visible in UI]").arg(omitted);
        return out;
    }
    if (omitted > 0)
        return QStringLiteral(
                   "[Tool produced %1 image/binary output(s). The file has been saved and is visible in the "
                   "UI. Do not describe or reproduce the binary data.]")
            .arg(omitted);
    // Reached when the blocks were all blank or without text and nothing was omitted.
    return fallback;
}

// A missing schema, or one without "properties", means a tool without parameters and gives an
// empty list. Null fields count as absent; a field of the wrong kind throws, with the parameter's
// name in the message where there is one.
std::vector<ToolParam> schemaToParams(const std::optional<Json>& schema) {
    std::vector<ToolParam> params;
    if (!schema || !schema->is_object()) return params;
    const auto props = schema->find("properties");
    if (props == schema->end() || props->is_null()) return params;
    if (!props->is_object()) throw std::invalid_argument("Tool schema \"properties\" must be an object");
    std::vector<QString> required;
    if (const auto r = schema->find("required"); r != schema->end() && !r->is_null()) {
        if (!r->is_array()) throw std::invalid_argument("Tool schema \"required\" must be a list");
        // Entries that are not strings are ignored, and a required name that has no property has
        // no effect.
        for (const auto& name : *r)
            if (name.is_string()) required.push_back(QString::fromStdString(name.get<std::string>()));
    }
    for (const auto& [key, prop] : props->items()) {
        if (!prop.is_object()) throw std::invalid_argument("Schema of parameter \"" + key + "\" must be an object");
        ToolParam p;
        p.name = QString::fromStdString(key);
        if (const auto d = prop.find("description"); d != prop.end() && !d->is_null()) {
            if (!d->is_string())
                throw std::invalid_argument("\"description\" of parameter \"" + key + "\" must be text");
            p.description = QString::fromStdString(d->get<std::string>());
        }
        // A property without a type is treated as text, which also lets it reach the enum case
        // below.
        std::string type = "string";
        if (const auto t = prop.find("type"); t != prop.end() && !t->is_null()) {
            if (!t->is_string()) throw std::invalid_argument("\"type\" of parameter \"" + key + "\" must be text");
            type = t->get<std::string>();
        }
        p.required = std::find(required.begin(), required.end(), p.name) != required.end();
        if (type == "integer") p.kind = ToolParam::Kind::integer;
        else if (type == "number") p.kind = ToolParam::Kind::number;
        else if (type == "boolean") p.kind = ToolParam::Kind::boolean;
        else if (type == "array") {
            // The schema's "items" is not read: the element is a parameter named "item" that
            // otherwise keeps ToolParam's defaults.
            p.kind = ToolParam::Kind::array;
            auto item = std::make_shared<ToolParam>();
            item->name = QStringLiteral("item");
            p.item = std::move(item);
        } else if (const auto e = prop.find("enum"); e != prop.end() && !e->is_null()) {
            // Enums are read only for types other than the four above, so an integer with an enum
            // stays a plain integer and its values are not checked.
            if (!e->is_array()) throw std::invalid_argument("\"enum\" of parameter \"" + key + "\" must be a list");
            for (const auto& v : *e) {
                if (!v.is_string())
                    throw std::invalid_argument("\"enum\" values of parameter \"" + key + "\" must be texts");
                p.enumValues.push_back(QString::fromStdString(v.get<std::string>()));
            }
            // An empty list would leave no permitted value, so the parameter then keeps its
            // default kind.
            if (!p.enumValues.empty()) p.kind = ToolParam::Kind::enumeration;
        }
        params.push_back(std::move(p));
    }
    return params;
}

// Walks the history once, and an assistant message consumes the run of tool messages right behind
// it. For assistant, tool, tool, user the output is one assistant message with two calls, two tool
// messages and the user message.
std::vector<EngineMessage> populateHistory(const std::vector<ReplayMessage>& history, bool library) {
    std::vector<EngineMessage> out;
    auto lastIsTool = [&] { return !out.empty() && out.back().role == EngineRole::tool; };
    auto toolName = [](const ReplayMessage& m) {
        return m.toolName && !m.toolName->isEmpty() ? *m.toolName : QStringLiteral("tool");
    };
    auto toolMessage = [&](const ReplayMessage& m) {
        return EngineMessage::withParts(EngineRole::tool, {EnginePart::toolResult(m.id, toolName(m), m.payload)});
    };
    for (size_t i = 0; i < history.size(); ++i) {
        const auto& m = history[i];
        switch (m.role) {
        case ReplayRole::user:
            // Looks at the last message written, not the last one read, so a skipped system
            // message between a tool result and a user does not prevent the spacer.
            if (library && lastIsTool())
                out.push_back(EngineMessage::plain(EngineRole::assistant, QStringLiteral(" ")));
            out.push_back(EngineMessage::plain(EngineRole::user, m.text));
            break;
        case ReplayRole::assistant: {
            // With the assistant at index 0 and tools at 1 and 2, end stops at 3, one past the
            // run.
            size_t end = i + 1;
            while (end < history.size() && history[end].role == ReplayRole::tool) ++end;
            if (end == i + 1) {
                out.push_back(EngineMessage::plain(EngineRole::assistant, m.text));
                break;
            }
            std::vector<EnginePart> calls;
            for (size_t t = i + 1; t < end; ++t) {
                const auto& tm = history[t];
                const QString name = toolName(tm);
                const Json args = library && tm.toolArguments.is_object() ? tm.toolArguments : Json::object();
                const Json raw = {{"name", name.toStdString()}, {"arguments", Json::object()}};
                // Call and result are built from the same tool message, so both carry the same id
                // and name.
                calls.push_back(EnginePart::toolCall(tm.id, name, args, QString::fromStdString(raw.dump())));
            }
            out.push_back(EngineMessage::withParts(EngineRole::assistant, std::move(calls)));
            for (size_t t = i + 1; t < end; ++t) out.push_back(toolMessage(history[t]));
            // The loop's own increment then lands on end, the first message after the run; without
            // this the tool results would be written a second time.
            i = end - 1;
            break;
        }
        // Only tool messages that do not directly follow an assistant's run come here, for
        // instance at the start of the history or after a user message.
        case ReplayRole::tool: out.push_back(toolMessage(m)); break;
        case ReplayRole::system: break;
        }
    }
    return out;
}

} // namespace mcp_ui_embedded
