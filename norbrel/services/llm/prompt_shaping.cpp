// What the gateway shapes before a prompt leaves: the tool-calling rules in
// system messages, the one-text prompt for small models, cleaned tool schemas
// for Ollama, and the retry of overloaded providers.
#include "norbrel/services/llm/llm_service.h"

#include "mcp_core/utils/http_client.h"
#include "mcp_core/utils/http_error.h"

#include <QTimer>

namespace norbrel {

using mcp_core::Json;
using norbrel_api::ChatRole;
using norbrel_api::MessageType;

namespace {

// A literal, not a QString object: other static initialisers may ask for the
// rules before this file's objects exist.
constexpr QLatin1StringView kRulesHeading("### Tool Calling Rules:");

QString jsonText(const Json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

LLMService::RetryWait& retryWaitSlot() {
    static LLMService::RetryWait wait;
    return wait;
}

} // namespace

// ---- tool-calling rules ----

QString LLMService::toolCallingRulesText() {
    return QString(kRulesHeading) + QLatin1Char('\n') +
           QStringLiteral(
               "1. When you have sufficient data from tool calls to satisfy the user's request, provide "
               "the final answer directly to the user.") +
           QLatin1Char('\n') +
           QStringLiteral(
               "2. Once the final markdown answer is presented, STOP execution immediately. Do NOT call any "
               "further tools, do NOT plan extra steps, and do NOT simulate new user requests.");
}

std::vector<ChatMessage> LLMService::_ensureToolCallingRulesInMessages(const std::vector<ChatMessage>& messages) {
    std::vector<ChatMessage> out;
    out.reserve(messages.size());
    for (const auto& m : messages) {
        if (m.role() != ChatRole::system || m.content().contains(kRulesHeading)) {
            out.push_back(m);
            continue;
        }
        const QString trimmed = m.content().trimmed();
        const QString content =
            trimmed.isEmpty() ? toolCallingRulesText() : trimmed + QStringLiteral("\n\n") + toolCallingRulesText();
        out.push_back(m.withContent(content).withType(MessageType::text));
    }
    return out;
}

std::optional<QString> LLMService::_extractSystemMessage(const std::vector<ChatMessage>& messages) {
    for (const auto& m : messages)
        if (m.role() == ChatRole::system) return m.content();
    return std::nullopt;
}

// ---- simplified prompt ----

QString LLMService::_buildSimplifiedPrompt(const std::vector<ChatMessage>& messages,
                                           const std::optional<std::vector<MCPTool>>& tools) {
    QString out = QStringLiteral("You are a helpful AI assistant for Ostrel agricultural data platform.\n");
    if (tools && !tools->empty()) {
        out += QStringLiteral("\nAvailable tools with their required parameters:\n");
        for (const auto& tool : *tools) {
            out += QStringLiteral("\n## ") + tool.name() + QLatin1Char('\n');
            out += QStringLiteral("Description: ") + tool.description().value_or(QStringLiteral("No description")) +
                   QLatin1Char('\n');
            const auto& schema = tool.inputSchema();
            if (!schema || !schema->is_object()) continue;
            const auto props = schema->find("properties");
            if (props == schema->end() || !props->is_object()) continue;
            std::vector<std::string> required;
            if (const auto req = schema->find("required"); req != schema->end() && req->is_array())
                for (const auto& r : *req)
                    if (r.is_string()) required.push_back(r.get<std::string>());
            out += QStringLiteral("Parameters:\n");
            for (auto it = props->begin(); it != props->end(); ++it) {
                QString type = QStringLiteral("string");
                if (it.value().is_object()) {
                    const auto t = it.value().find("type");
                    if (t != it.value().end() && !t->is_null()) type = jsonText(*t);
                }
                const bool isRequired = std::find(required.begin(), required.end(), it.key()) != required.end();
                out += QStringLiteral("  - ") + QString::fromStdString(it.key()) + QStringLiteral(" (") + type +
                       QStringLiteral(")") +
                       (isRequired ? QStringLiteral(" [REQUIRED]") : QStringLiteral(" [OPTIONAL]")) + QLatin1Char('\n');
            }
        }
        out += QStringLiteral("\nIMPORTANT: Use EXACT parameter names from the schema above!\n");
        out += QStringLiteral("genai.Tool call format:\n");
        out += QStringLiteral("```json\n");
        out += QStringLiteral(R"({"tool_call": {"name": "tool_name", "arguments": {"exact_param_name": "value"}}})") +
               QLatin1Char('\n');
        out += QStringLiteral("```\n");
    }
    out += QLatin1Char('\n');
    for (const auto& m : messages) {
        if (m.role() == ChatRole::user) out += QStringLiteral("User: ") + m.content() + QLatin1Char('\n');
        else if (m.role() == ChatRole::assistant)
            out += QStringLiteral("Assistant: ") + m.content() + QLatin1Char('\n');
    }
    return out;
}

// ---- schema cleaning ----

Json _sanitizeToolSchema(const std::optional<Json>& schema) {
    static const Json kStringSchema = Json{{"type", "string"}};
    if (!schema || !schema->is_object()) return kStringSchema;

    Json out = Json::object();
    for (auto it = schema->begin(); it != schema->end(); ++it)
        if (!it.value().is_null()) out[it.key()] = it.value();
    for (const char* key :
         {"default", "examples", "additionalProperties", "minItems", "maxItems", "minimum", "maximum", "pattern"})
        out.erase(key);
    if (const auto e = out.find("enum"); e != out.end() && e->is_array()) out.erase(e);
    out.erase("anyOf");

    if (const auto t = out.find("type"); t == out.end()) {
        out["type"] = "string";
    } else if (t->is_array()) {
        *t = t->empty() ? Json("string") : Json(jsonText(t->front()).toStdString());
    }
    // An object schema without properties stays an object schema: a tool that
    // takes an (empty or free-form) object must not be told to take a string.

    if (const auto props = out.find("properties"); props != out.end() && props->is_object()) {
        Json rebuilt = Json::object();
        for (auto it = props->begin(); it != props->end(); ++it) {
            if (it.value().is_null()) continue;
            rebuilt[it.key()] = it.value().is_object() ? _sanitizeToolSchema(it.value()) : it.value();
        }
        *props = std::move(rebuilt);
    }
    if (const auto items = out.find("items"); items != out.end() && items->is_object())
        *items = _sanitizeToolSchema(*items);

    if (out.empty()) return kStringSchema;
    return out;
}

// ---- overload retry ----

void LLMService::setRetryWaitForTesting(RetryWait wait) { retryWaitSlot() = std::move(wait); }

QCoro::Task<void> LLMService::_waitBeforeRetry(std::chrono::milliseconds delay) {
    if (const auto& wait = retryWaitSlot()) {
        co_await wait(delay);
        co_return;
    }
    co_await mcp_core::sleepFor(delay);
}

namespace {

bool holdsOverloadMarker(QString text) {
    // Provider codes are written with underscores ("RESOURCE_EXHAUSTED",
    // "rate_limit_exceeded"); the markers with spaces.
    text = text.toLower().replace(QLatin1Char('_'), QLatin1Char(' '));
    for (const char* marker :
         {"overloaded", "rate limit", "quota", "resource exhausted", "429", "503", "too many requests"})
        if (text.contains(QLatin1String(marker))) return true;
    return false;
}

bool isOverloadStatus(int status) { return status == 429 || status == 503 || status == 529; }

// The provider's own error code words in an error body: "error.code",
// "error.status", "error.type" and a top-level "type" (never "message").
QString errorCodesOf(const QByteArray& body) {
    const auto json = mcp_core::json::tryParse(body.toStdString());
    if (!json || !json->is_object()) return {};
    QStringList codes;
    auto take = [&](const Json& obj, const char* key) {
        if (const auto v = obj.find(key); v != obj.end() && (v->is_string() || v->is_number())) codes << jsonText(*v);
    };
    take(*json, "type");
    if (const auto e = json->find("error"); e != json->end() && e->is_object()) {
        take(*e, "code");
        take(*e, "status");
        take(*e, "type");
    }
    return codes.join(QLatin1Char(' '));
}

} // namespace

bool LLMService::_isOverloadError(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const mcp_core::HttpError& e) {
        if (e.kind() != mcp_core::HttpErrorKind::Status) return false;
        return isOverloadStatus(e.status()) || holdsOverloadMarker(errorCodesOf(e.body()));
    } catch (const LlmProviderError& e) {
        return isOverloadStatus(e.status()) || holdsOverloadMarker(e.code());
    } catch (...) {
        return false;
    }
}

} // namespace norbrel
