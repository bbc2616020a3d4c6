#pragma once
// A script of the user's local shell script library; the PowerShell library
// keeps records of exactly the same form.

#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/json_fwd.h"

#include <QString>

#include <optional>

namespace norbrel {

class LocalShellScript {
public:
    LocalShellScript(QString id, QString name, QString description, QString content, QString generationSystemPrompt,
                     QString generationPrompt, mcp_core::DateTime createdAt, mcp_core::DateTime updatedAt);

    // A new script: fresh UUID, both times now.
    static LocalShellScript create(QString content, QString description, QString generationPrompt,
                                   QString generationSystemPrompt, QString name);
    // The same script with new texts: id and createdAt stay, updatedAt is now;
    // the generation prompt changes only when one is given.
    LocalShellScript copyWith(QString content, QString description, QString generationSystemPrompt, QString name,
                              std::optional<QString> generationPrompt = std::nullopt) const;

    const QString& id() const { return _id; }
    const QString& name() const { return _name; }
    const QString& description() const { return _description; }
    const QString& content() const { return _content; }
    const QString& generationSystemPrompt() const { return _generationSystemPrompt; }
    const QString& generationPrompt() const { return _generationPrompt; }
    const mcp_core::DateTime& createdAt() const { return _createdAt; }
    const mcp_core::DateTime& updatedAt() const { return _updatedAt; }

    // The eight keys; times as local time without a zone designator.
    mcp_core::Json toJson() const;
    // Every key optional (a missing id gets a new one, missing or unreadable
    // times are now); a value of the wrong kind throws mcp_core::JsonReadError.
    static LocalShellScript fromJson(const mcp_core::Json& json);

    bool operator==(const LocalShellScript&) const = default;

private:
    QString _id;
    QString _name;
    QString _description;
    QString _content;
    QString _generationSystemPrompt;
    QString _generationPrompt;
    mcp_core::DateTime _createdAt;
    mcp_core::DateTime _updatedAt;
};

// The PowerShell library's record has the same fields, keys and rules.
using PowershellScript = LocalShellScript;

// A stored time read leniently: missing, null or unreadable text gives now
// (local); a value that is not text throws mcp_core::JsonReadError.
mcp_core::DateTime lenientLocalTime(const mcp_core::Json& obj, std::string_view key);

} // namespace norbrel
