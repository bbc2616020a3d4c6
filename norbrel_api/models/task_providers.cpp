#include "norbrel_api/models/task_providers.h"

#include "norbrel_api/models/json_support.h"

namespace norbrel_api {

namespace json = mcp_core::json;
using mcp_core::Json;

EmailAuthData::EmailAuthData() : _data(Json::object()) {}

EmailAuthData::EmailAuthData(Json data) : _data(std::move(data)) { json::requireObject(_data, "auth_data"); }

std::optional<QString> EmailAuthData::email() const { return json::optionalText(_data, "email"); }
std::optional<QString> EmailAuthData::accessToken() const { return json::optionalText(_data, "access_token"); }
std::optional<QString> EmailAuthData::refreshToken() const { return json::optionalText(_data, "refresh_token"); }

std::optional<mcp_core::DateTime> EmailAuthData::expiresAt() const {
    const auto text = json::optionalText(_data, "expires_at");
    if (!text) return std::nullopt;
    return mcp_core::DateTime::parse(*text);
}

EmailProviderConfig::EmailProviderConfig(QString type, EmailAuthData authData, Options options)
    : _type(std::move(type)), _authData(std::move(authData)), _o(std::move(options)) {}

Json EmailProviderConfig::toJson() const {
    Json j = Json::object();
    j["type"] = json::text(_type);
    j["url"] = json::optText(_o.url);
    j["auth_data"] = _authData.toJson();
    return j;
}

EmailProviderConfig EmailProviderConfig::fromJson(const Json& j) {
    detail::requireRecord(j, "email");
    QString type = json::requiredText(j, "type");
    Options o;
    o.url = json::optionalText(j, "url");
    EmailAuthData auth(json::requiredObject(j, "auth_data"));
    return EmailProviderConfig(std::move(type), std::move(auth), std::move(o));
}

WebSearchConfig::WebSearchConfig(QString type, Options options) : _type(std::move(type)), _o(std::move(options)) {}

Json WebSearchConfig::toJson() const {
    Json j = Json::object();
    j["type"] = json::text(_type);
    j["api_key"] = json::optText(_o.apiKey);
    j["search_engine_id"] = json::optText(_o.searchEngineId);
    j["max_results"] = _o.maxResults;
    return j;
}

WebSearchConfig WebSearchConfig::fromJson(const Json& j) {
    detail::requireRecord(j, "web_search");
    QString type = json::requiredText(j, "type");
    Options o;
    o.apiKey = json::optionalText(j, "api_key");
    o.searchEngineId = json::optionalText(j, "search_engine_id");
    o.maxResults = json::integerOr(j, "max_results", 5);
    return WebSearchConfig(std::move(type), std::move(o));
}

TaskProviders::TaskProviders(Options options) : _o(std::move(options)) {
    if (!_o.custom.is_object()) _o.custom = Json::object();
}

bool TaskProviders::hasAnyProvider() const { return _o.email || _o.webSearch || !_o.custom.empty(); }

Json TaskProviders::toJson() const {
    Json j = Json::object();
    j["email"] = _o.email ? _o.email->toJson() : Json(nullptr);
    j["web_search"] = _o.webSearch ? _o.webSearch->toJson() : Json(nullptr);
    j["custom"] = _o.custom;
    return j;
}

TaskProviders TaskProviders::fromJson(const Json& j) {
    detail::requireRecord(j, "providers");
    Options o;
    if (const Json* e = json::optionalObject(j, "email")) o.email = EmailProviderConfig::fromJson(*e);
    if (const Json* w = json::optionalObject(j, "web_search")) o.webSearch = WebSearchConfig::fromJson(*w);
    o.custom = detail::objectOrEmpty(j, "custom");
    return TaskProviders(std::move(o));
}

} // namespace norbrel_api
