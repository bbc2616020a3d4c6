#pragma once
// The model settings of a task or agent, overriding the application's LLM settings.

#include "mcp_core/utils/json_read.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace norbrel_api {

struct TaskLlmConfigOptions {
    std::optional<QString> baseUrl;
    std::optional<QString> apiKey;
    double temperature = 0.7;
    std::int64_t maxTokens = 0;
    // Further generation settings as the editors write them ("profile_id",
    // "top_k", "thinking", "use_native_tool_call", ...), kept unchanged.
    mcp_core::Json extraParams = mcp_core::Json::object();

    bool operator==(const TaskLlmConfigOptions&) const = default;
};

class TaskLlmConfig {
public:
    using Options = TaskLlmConfigOptions;

    // provider: "gemini", "openai", "claude", "mistral", "ollama",
    // "openai_compatible", "embedded" or "llm2" (the second model settings).
    TaskLlmConfig(QString provider, QString model, Options options = {});

    const QString& provider() const { return _provider; }
    const std::optional<QString>& baseUrl() const { return _o.baseUrl; }
    const std::optional<QString>& apiKey() const { return _o.apiKey; }
    const QString& model() const { return _model; }
    double temperature() const { return _o.temperature; }
    std::int64_t maxTokens() const { return _o.maxTokens; }
    const mcp_core::Json& extraParams() const { return _o.extraParams; }
    const Options& options() const { return _o; }

    // "use_native_tool_call" of the extra parameters, true when absent or null;
    // throws JsonReadError when it holds anything but a boolean.
    bool useNativeToolCall() const;

    mcp_core::Json toJson() const;
    // Throws mcp_core::JsonReadError.
    static TaskLlmConfig fromJson(const mcp_core::Json& json);

    bool operator==(const TaskLlmConfig&) const = default;

private:
    QString _provider;
    QString _model;
    Options _o;
};

} // namespace norbrel_api
