#pragma once
// One script of the user's shell-script library, run by agents over SSH or
// on this machine.

#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/json_fwd.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace norbrel {

// The values a script is made or changed with; copyWith keeps the old
// generation prompt when none is given.
struct ShellScriptValues {
    QString name;
    QString description;
    QString content;
    QString generationSystemPrompt;
    std::optional<QString> generationPrompt;
    QString sshHost;
    std::int64_t sshPort = 22;
    QString sshUsername;
    QString sshPassword;
    std::int64_t timeoutSeconds = 120;
    bool runLocally = false;
};

class ShellScript {
public:
    struct Fields {
        QString id;
        QString name;
        QString description;
        QString content;
        QString generationSystemPrompt;
        QString generationPrompt;
        mcp_core::DateTime createdAt = mcp_core::DateTime::now();
        mcp_core::DateTime updatedAt = mcp_core::DateTime::now();
        QString sshHost;
        std::int64_t sshPort = 22;
        QString sshUsername;
        QString sshPassword; // secret
        std::int64_t timeoutSeconds = 120;
        bool runLocally = false;
        bool operator==(const Fields&) const = default;
    };

    explicit ShellScript(Fields fields) : _f(std::move(fields)) {}

    // A new UUID, createdAt = updatedAt = now.
    static ShellScript create(const ShellScriptValues& values);
    // Same id and createdAt, the given values, updatedAt = now.
    ShellScript copyWith(const ShellScriptValues& values) const;
    ShellScript withSshPassword(QString password) const;

    const Fields& fields() const { return _f; }
    const QString& id() const { return _f.id; }
    const QString& name() const { return _f.name; }
    const QString& description() const { return _f.description; }
    const QString& content() const { return _f.content; }
    const QString& generationSystemPrompt() const { return _f.generationSystemPrompt; }
    const QString& generationPrompt() const { return _f.generationPrompt; }
    const mcp_core::DateTime& createdAt() const { return _f.createdAt; }
    const mcp_core::DateTime& updatedAt() const { return _f.updatedAt; }
    const QString& sshHost() const { return _f.sshHost; }
    std::int64_t sshPort() const { return _f.sshPort; }
    const QString& sshUsername() const { return _f.sshUsername; }
    const QString& sshPassword() const { return _f.sshPassword; }
    std::int64_t timeoutSeconds() const { return _f.timeoutSeconds; }
    bool runLocally() const { return _f.runLocally; }

    // The eight always-written keys, then sshHost, sshUsername and sshPassword
    // when not empty, sshPort when not 22, timeoutSeconds when not 120 and
    // runLocally when true, in field order. The password is written as held.
    mcp_core::Json toJson() const;
    // Absent keys take their defaults (id: a new UUID; times: now, also for a
    // text that is not a time). Throws mcp_core::JsonReadError on a wrong kind.
    static ShellScript fromJson(const mcp_core::Json& obj);

    bool operator==(const ShellScript&) const = default;

private:
    Fields _f;
};

} // namespace norbrel
