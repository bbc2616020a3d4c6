#include "norbrel/models/local_shell_script.h"

#include "mcp_core/utils/json_read.h"
#include "mcp_core/utils/uuid.h"

namespace norbrel {

namespace js = mcp_core::json;
using mcp_core::DateTime;
using mcp_core::Json;

LocalShellScript::LocalShellScript(QString id, QString name, QString description, QString content,
                                   QString generationSystemPrompt, QString generationPrompt, DateTime createdAt,
                                   DateTime updatedAt)
    : _id(std::move(id)),
      _name(std::move(name)),
      _description(std::move(description)),
      _content(std::move(content)),
      _generationSystemPrompt(std::move(generationSystemPrompt)),
      _generationPrompt(std::move(generationPrompt)),
      _createdAt(createdAt),
      _updatedAt(updatedAt) {}

LocalShellScript LocalShellScript::create(QString content, QString description, QString generationPrompt,
                                          QString generationSystemPrompt, QString name) {
    const DateTime now = DateTime::now();
    return LocalShellScript(mcp_core::newUuidV4(), std::move(name), std::move(description), std::move(content),
                            std::move(generationSystemPrompt), std::move(generationPrompt), now, now);
}

LocalShellScript LocalShellScript::copyWith(QString content, QString description, QString generationSystemPrompt,
                                            QString name, std::optional<QString> generationPrompt) const {
    return LocalShellScript(_id, std::move(name), std::move(description), std::move(content),
                            std::move(generationSystemPrompt), generationPrompt.value_or(_generationPrompt), _createdAt,
                            DateTime::now());
}

Json LocalShellScript::toJson() const {
    Json j = Json::object();
    j["id"] = js::text(_id);
    j["name"] = js::text(_name);
    j["description"] = js::text(_description);
    j["content"] = js::text(_content);
    j["generationSystemPrompt"] = js::text(_generationSystemPrompt);
    j["generationPrompt"] = js::text(_generationPrompt);
    j["createdAt"] = js::text(_createdAt.toLocal().toIso8601());
    j["updatedAt"] = js::text(_updatedAt.toLocal().toIso8601());
    return j;
}

LocalShellScript LocalShellScript::fromJson(const Json& json) {
    js::requireObject(json, "script");
    const auto id = js::optionalText(json, "id");
    return LocalShellScript(id ? *id : mcp_core::newUuidV4(), js::textOr(json, "name"), js::textOr(json, "description"),
                            js::textOr(json, "content"), js::textOr(json, "generationSystemPrompt"),
                            js::textOr(json, "generationPrompt"), lenientLocalTime(json, "createdAt"),
                            lenientLocalTime(json, "updatedAt"));
}

DateTime lenientLocalTime(const Json& obj, std::string_view key) {
    const auto text = js::optionalText(obj, key);
    if (!text) return DateTime::now();
    const auto parsed = DateTime::parse(*text);
    return parsed ? parsed->toLocal() : DateTime::now();
}

} // namespace norbrel
