#pragma once
// The services a task brings along for itself: an e-mail account, a
// web-search service and free custom entries.

#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/json_read.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace norbrel_api {

// One object of free keys: "client_id", "client_secret", "access_token",
// "refresh_token", "expires_at" and "email" as the application fills it.
class EmailAuthData {
public:
    EmailAuthData();
    // Throws mcp_core::JsonReadError unless data is an object.
    explicit EmailAuthData(mcp_core::Json data);

    // The getters throw mcp_core::JsonReadError when the value is not a text.
    std::optional<QString> email() const;
    std::optional<QString> accessToken() const;
    std::optional<QString> refreshToken() const;
    // Absent when missing, null or not a date-time text.
    std::optional<mcp_core::DateTime> expiresAt() const;

    const mcp_core::Json& data() const { return _data; }
    mcp_core::Json toJson() const { return _data; }
    static EmailAuthData fromJson(const mcp_core::Json& json) { return EmailAuthData(json); }

    bool operator==(const EmailAuthData&) const = default;

private:
    mcp_core::Json _data;
};

struct EmailProviderConfigOptions {
    std::optional<QString> url;
    bool operator==(const EmailProviderConfigOptions&) const = default;
};

class EmailProviderConfig {
public:
    using Options = EmailProviderConfigOptions;

    // The application writes type "google" and no url.
    EmailProviderConfig(QString type, EmailAuthData authData, Options options = {});

    const QString& type() const { return _type; }
    const std::optional<QString>& url() const { return _o.url; }
    const EmailAuthData& authData() const { return _authData; }

    mcp_core::Json toJson() const;
    static EmailProviderConfig fromJson(const mcp_core::Json& json);

    bool operator==(const EmailProviderConfig&) const = default;

private:
    QString _type;
    EmailAuthData _authData;
    Options _o;
};

struct WebSearchConfigOptions {
    std::optional<QString> apiKey;
    std::optional<QString> searchEngineId;
    std::int64_t maxResults = 5;
    bool operator==(const WebSearchConfigOptions&) const = default;
};

class WebSearchConfig {
public:
    using Options = WebSearchConfigOptions;

    // type: "duckduckgo", "serper", "serpapi" or "custom" as the editors write it.
    explicit WebSearchConfig(QString type, Options options = {});

    const QString& type() const { return _type; }
    const std::optional<QString>& apiKey() const { return _o.apiKey; }
    const std::optional<QString>& searchEngineId() const { return _o.searchEngineId; }
    std::int64_t maxResults() const { return _o.maxResults; }
    const Options& options() const { return _o; }

    mcp_core::Json toJson() const;
    static WebSearchConfig fromJson(const mcp_core::Json& json);

    bool operator==(const WebSearchConfig&) const = default;

private:
    QString _type;
    Options _o;
};

struct TaskProvidersOptions {
    std::optional<EmailProviderConfig> email;
    std::optional<WebSearchConfig> webSearch;
    mcp_core::Json custom = mcp_core::Json::object();
    bool operator==(const TaskProvidersOptions&) const = default;
};

class TaskProviders {
public:
    using Options = TaskProvidersOptions;

    TaskProviders() = default;
    explicit TaskProviders(Options options);

    const std::optional<EmailProviderConfig>& email() const { return _o.email; }
    const std::optional<WebSearchConfig>& webSearch() const { return _o.webSearch; }
    const mcp_core::Json& custom() const { return _o.custom; }
    const Options& options() const { return _o; }

    bool hasAnyProvider() const;

    mcp_core::Json toJson() const;
    static TaskProviders fromJson(const mcp_core::Json& json);

    bool operator==(const TaskProviders&) const = default;

private:
    Options _o;
};

} // namespace norbrel_api
