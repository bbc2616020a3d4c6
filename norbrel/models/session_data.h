#pragma once
// One saved playground conversation: the JSON document of a session file.

#include "mcp_core/models/chat_message.h"
#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/json_fwd.h"

#include <QString>

#include <optional>
#include <vector>

namespace norbrel {

class SessionData {
public:
    struct Fields {
        QString version = QStringLiteral("1.0");
        QString id;
        QString title = QStringLiteral("Norbrel Session");
        QString mode = QStringLiteral("code");
        mcp_core::DateTime createdAt = mcp_core::DateTime::now();
        mcp_core::DateTime updatedAt = mcp_core::DateTime::now();
        std::optional<QString> llmName;
        std::optional<QString> llmProvider;
        std::optional<QString> llmModel;
        std::vector<mcp_core::ChatMessage> messages;
        bool operator==(const Fields&) const = default;
    };

    explicit SessionData(Fields fields) : _f(std::move(fields)) {}

    const Fields& fields() const { return _f; }
    const QString& version() const { return _f.version; }
    const QString& id() const { return _f.id; }
    const QString& title() const { return _f.title; }
    const QString& mode() const { return _f.mode; }
    const mcp_core::DateTime& createdAt() const { return _f.createdAt; }
    const mcp_core::DateTime& updatedAt() const { return _f.updatedAt; }
    const std::optional<QString>& llmName() const { return _f.llmName; }
    const std::optional<QString>& llmProvider() const { return _f.llmProvider; }
    const std::optional<QString>& llmModel() const { return _f.llmModel; }
    const std::vector<mcp_core::ChatMessage>& messages() const { return _f.messages; }

    // version, id, title, mode, createdAt, updatedAt, then llmName, llmProvider
    // and llmModel when set, then messages. Times in their own text form.
    mcp_core::Json toJson() const;
    // Absent keys take their reading defaults (id: the current milliseconds as
    // digits; times: now, also for a text that is not a time). Elements of
    // `messages` that are not objects are skipped. Throws mcp_core::JsonReadError
    // on a value of the wrong kind, a `messages` that is not a list and a
    // message its reader rejects.
    static SessionData fromJson(const mcp_core::Json& obj);

    bool operator==(const SessionData&) const = default;

private:
    Fields _f;
};

} // namespace norbrel
