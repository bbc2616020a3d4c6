#include "norbrel/models/js_tool_definition.h"

#include "mcp_core/utils/uuid.h"
#include "norbrel/models/local_shell_script.h"

namespace norbrel {

namespace js = mcp_core::json;
using mcp_core::Json;

JsToolDefinition::JsToolDefinition(Fields fields) : _f(std::move(fields)) {
    if (!_f.inputSchema.is_object()) _f.inputSchema = defaultInputSchema();
}

Json JsToolDefinition::defaultInputSchema() {
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = Json::object();
    return schema;
}

JsToolDefinition JsToolDefinition::create(QString name, QString description, Json inputSchema, QString jsCode,
                                          QString generationSystemPrompt, QString generationPrompt, QString testArgs,
                                          bool isActive) {
    Fields f;
    f.id = mcp_core::newUuidV4();
    f.name = std::move(name);
    f.description = std::move(description);
    f.inputSchema = std::move(inputSchema);
    f.jsCode = std::move(jsCode);
    f.generationSystemPrompt = std::move(generationSystemPrompt);
    f.generationPrompt = std::move(generationPrompt);
    f.testArgs = std::move(testArgs);
    f.isActive = isActive;
    f.createdAt = mcp_core::DateTime::now();
    f.updatedAt = f.createdAt;
    return JsToolDefinition(std::move(f));
}

JsToolDefinition JsToolDefinition::copyWith(QString name, QString description, Json inputSchema, QString jsCode,
                                            QString generationSystemPrompt, QString testArgs, bool isActive,
                                            QString cron, QString cronHint,
                                            std::optional<QString> generationPrompt) const {
    Fields f = _f;
    f.name = std::move(name);
    f.description = std::move(description);
    f.inputSchema = std::move(inputSchema);
    f.jsCode = std::move(jsCode);
    f.generationSystemPrompt = std::move(generationSystemPrompt);
    if (generationPrompt) f.generationPrompt = std::move(*generationPrompt);
    f.testArgs = std::move(testArgs);
    f.isActive = isActive;
    f.cron = std::move(cron);
    f.cronHint = std::move(cronHint);
    f.updatedAt = mcp_core::DateTime::now();
    return JsToolDefinition(std::move(f));
}

Json JsToolDefinition::toJson() const {
    Json j = Json::object();
    j["id"] = js::text(_f.id);
    j["name"] = js::text(_f.name);
    j["description"] = js::text(_f.description);
    j["inputSchema"] = _f.inputSchema;
    j["jsCode"] = js::text(_f.jsCode);
    j["generationSystemPrompt"] = js::text(_f.generationSystemPrompt);
    j["generationPrompt"] = js::text(_f.generationPrompt);
    j["testArgs"] = js::text(_f.testArgs);
    j["isActive"] = _f.isActive;
    j["cron"] = js::text(_f.cron);
    j["cronHint"] = js::text(_f.cronHint);
    j["createdAt"] = js::text(_f.createdAt.toLocal().toIso8601());
    j["updatedAt"] = js::text(_f.updatedAt.toLocal().toIso8601());
    return j;
}

JsToolDefinition JsToolDefinition::fromJson(const Json& json) {
    js::requireObject(json, "JavaScript tool");
    Fields f;
    const auto id = js::optionalText(json, "id");
    f.id = id ? *id : mcp_core::newUuidV4();
    f.name = js::textOr(json, "name", QStringLiteral("unnamed_tool"));
    f.description = js::textOr(json, "description");
    const Json* schema = js::find(json, "inputSchema");
    f.inputSchema = schema && schema->is_object() ? *schema : defaultInputSchema();
    f.jsCode = js::textOr(json, "jsCode");
    f.generationSystemPrompt = js::textOr(json, "generationSystemPrompt");
    f.generationPrompt = js::textOr(json, "generationPrompt");
    f.testArgs = js::textOr(json, "testArgs");
    f.isActive = js::boolOr(json, "isActive", true);
    f.cron = js::textOr(json, "cron");
    f.cronHint = js::textOr(json, "cronHint");
    f.createdAt = lenientLocalTime(json, "createdAt");
    f.updatedAt = lenientLocalTime(json, "updatedAt");
    return JsToolDefinition(std::move(f));
}

} // namespace norbrel
