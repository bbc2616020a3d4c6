#pragma once
// A short usage guide for one tool that is added to system prompts: a full
// hint for large models and a one-sentence hint for small ones.

#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/json_fwd.h"

#include <QString>

#include <optional>

namespace norbrel {

struct FunctionHintChanges {
    std::optional<bool> isCustom;
    std::optional<bool> isEnabled;
    std::optional<QString> skillText;
    std::optional<QString> skillTextSlm;
};

struct FunctionHintCreate {
    QString toolName;
    QString mcpType;
    QString skillText;
    QString skillTextSlm;
};

class FunctionHint {
public:
    using Changes = FunctionHintChanges;

    FunctionHint(QString id, QString toolName, QString mcpType, QString skillText, QString skillTextSlm, bool isEnabled,
                 bool isCustom, mcp_core::DateTime generatedAt, mcp_core::DateTime updatedAt);

    // A new enabled, non-custom hint with a fresh id, stamped now.
    static FunctionHint create(const FunctionHintCreate& args);

    const QString& id() const { return _id; }
    const QString& toolName() const { return _toolName; }
    // A built-in server type, or "ext_" and the normalised name of a remote server.
    const QString& mcpType() const { return _mcpType; }
    const QString& skillText() const { return _skillText; }
    const QString& skillTextSlm() const { return _skillTextSlm; }
    bool isEnabled() const { return _isEnabled; }
    bool isCustom() const { return _isCustom; }
    const mcp_core::DateTime& generatedAt() const { return _generatedAt; }
    const mcp_core::DateTime& updatedAt() const { return _updatedAt; }

    // All nine keys; times as held.
    mcp_core::Json toJson() const;
    // A time that is no date-time text reads as now; throws
    // mcp_core::JsonReadError for a missing text or a wrong kind.
    static FunctionHint fromJson(const mcp_core::Json& json);

    // updatedAt becomes the current local time even when nothing else changes.
    FunctionHint copyWith(const Changes& changes = {}) const;

    bool operator==(const FunctionHint&) const = default;

private:
    QString _id;
    QString _toolName;
    QString _mcpType;
    QString _skillText;
    QString _skillTextSlm;
    bool _isEnabled;
    bool _isCustom;
    mcp_core::DateTime _generatedAt;
    mcp_core::DateTime _updatedAt;
};

} // namespace norbrel
