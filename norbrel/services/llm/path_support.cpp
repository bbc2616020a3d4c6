#include "norbrel/services/llm/path_support.h"

#include "norbrel/services/llm/llm_service.h"

#include "mcp_core/utils/error_text.h"

#include <QRegularExpression>

#include <stdexcept>

namespace norbrel::llm_paths {

using mcp_core::Json;

namespace {

std::optional<QString>& anthropicOverride() {
    static std::optional<QString> url;
    return url;
}
std::optional<QString>& googleOverride() {
    static std::optional<QString> url;
    return url;
}
mcp_core::SleepFunction& retrySleep() {
    static mcp_core::SleepFunction sleep;
    return sleep;
}

} // namespace

QString anthropicApiBaseUrl() { return anthropicOverride().value_or(QStringLiteral("https://api.anthropic.com")); }
QString googleAiApiBaseUrl() {
    return googleOverride().value_or(QStringLiteral("https://generativelanguage.googleapis.com"));
}
void setAnthropicApiBaseUrlForTesting(std::optional<QString> url) { anthropicOverride() = std::move(url); }
void setGoogleAiApiBaseUrlForTesting(std::optional<QString> url) { googleOverride() = std::move(url); }

mcp_core::HttpClient makeProviderHttpClient() {
    mcp_core::HttpClient::Options options;
    options.retry = mcp_core::RetryPolicy::standard();
    options.sleep = retrySleep();
    return mcp_core::HttpClient(std::move(options));
}

void setProviderRetrySleepForTesting(mcp_core::SleepFunction sleep) { retrySleep() = std::move(sleep); }

bool isProgressNote(const QString& text) {
    return text.contains(QLatin1String("Calling tools")) || text.contains(QLatin1String("Calling additional tools"));
}

QString toolNameOfMessage(const norbrel_api::ChatMessage& message, const QString& fallback) {
    if (const auto& last = message.lastCalledToolName(); last && !last->trimmed().isEmpty()) return last->trimmed();
    if (auto named = LLMService::_extractCalledToolName(message.content()); named && !named->isEmpty()) return *named;
    return fallback;
}

Json extractToolArgumentsJson(const QString& text) {
    // Greedy: the object runs to the last closing brace of the text.
    static const QRegularExpression pattern(
        QStringLiteral(R"(Arguments:\s*(\{[\s\S]*\}))"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    const auto match = pattern.match(text);
    if (!match.hasMatch()) return Json::object();
    const QString group = match.captured(1).trimmed();
    if (group.isEmpty()) return Json::object();
    auto decoded = mcp_core::json::tryParse(group.toStdString());
    if (!decoded || !decoded->is_object()) return Json::object();
    return std::move(*decoded);
}

QString TurnCallIds::unique(const QString& id) {
    QString candidate = id;
    for (int n = 2; _given.contains(candidate); ++n) candidate = id + _separator + QString::number(n);
    _given.insert(candidate);
    return candidate;
}

std::vector<LLMToolCall> textToolCalls(const QString& answer,
                                       const std::optional<std::vector<norbrel_api::MCPTool>>& offered) {
    return LLMService::_keepOfferedToolCalls(LLMService::_extractToolCalls(answer), offered);
}

void throwGenerationFailed(const QString& word, const std::exception_ptr& error) {
    throw std::runtime_error(
        (word + QStringLiteral(" generation failed: ") + mcp_core::errorText(error)).toStdString());
}

} // namespace norbrel::llm_paths
