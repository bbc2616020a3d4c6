#pragma once
// A saved playground set-up of the settings vault: a name, the system and
// first prompt, the built-in tool servers with their parameters and the
// remote server URLs.

#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/json_read.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace norbrel {

class SavedPlaygroundSession {
public:
    struct Fields {
        QString id;
        QString name;
        mcp_core::DateTime createdAt = mcp_core::DateTime::now();
        QString systemPrompt;
        QString initialPrompt;
        QStringList internalMcpTypes;
        // A JSON object from a built-in server type to that server's parameter object.
        mcp_core::Json mcpInitParams = mcp_core::Json::object();
        QStringList externalServerUrls;
        QString mode = QStringLiteral("local");
        bool operator==(const Fields&) const = default;
    };

    explicit SavedPlaygroundSession(Fields fields) : _f(std::move(fields)) {}

    const Fields& fields() const { return _f; }
    const QString& id() const { return _f.id; }
    const QString& name() const { return _f.name; }
    const mcp_core::DateTime& createdAt() const { return _f.createdAt; }
    const QString& systemPrompt() const { return _f.systemPrompt; }
    const QString& initialPrompt() const { return _f.initialPrompt; }
    const QStringList& internalMcpTypes() const { return _f.internalMcpTypes; }
    const mcp_core::Json& mcpInitParams() const { return _f.mcpInitParams; }
    const QStringList& externalServerUrls() const { return _f.externalServerUrls; }
    const QString& mode() const { return _f.mode; }

    // A copy whose every parameter object went through `transform`.
    SavedPlaygroundSession withTransformedParams(
        const std::function<mcp_core::Json(const mcp_core::Json&)>& transform) const;

    // All nine keys, in field order; the time in its own text form.
    mcp_core::Json toJson() const;
    // An absent or empty id becomes a new UUID; an absent or unreadable time
    // becomes now; `mcpInitParams` keeps only entries whose value is an object
    // (anything but an object gives an empty map). Throws mcp_core::JsonReadError
    // on a value of the wrong kind.
    static SavedPlaygroundSession fromJson(const mcp_core::Json& obj);
    static mcp_core::Json _parseMcpInitParams(const mcp_core::Json* value);

    bool operator==(const SavedPlaygroundSession&) const = default;

private:
    Fields _f;
};

} // namespace norbrel
