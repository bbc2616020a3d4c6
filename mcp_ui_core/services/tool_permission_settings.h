#pragma once
// Which kinds of tool call the playground runs without asking the user, kept
// in the permissions file of the user's ".norbrel" folder; a tool call that
// waits for the user's answer; and the user's answer.
//
// Everything here runs on the UI thread. The file is small and read and
// written synchronously.

#include "mcp_core/mcp/mcp_change_notifier.h"
#include "mcp_core/tools/tool_risk_level.h"
#include "mcp_core/utils/json_read.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace mcp_core {
class Wakeup;
}

namespace mcp_ui_core {

class ToolPermissionSettings : public mcp_core::McpChangeNotifier {
public:
    struct Flags {
        bool autoApproveRead = true;
        bool autoApproveWrite = false;
        bool autoApproveExecute = false;
        // Off: a network call can carry data out on an injected prompt.
        bool autoApproveNetwork = false;
        bool operator==(const Flags&) const = default;
    };

    ToolPermissionSettings() = default;
    explicit ToolPermissionSettings(Flags flags) : _flags(flags) {}

    const Flags& flags() const { return _flags; }
    bool autoApproveRead() const { return _flags.autoApproveRead; }
    bool autoApproveWrite() const { return _flags.autoApproveWrite; }
    bool autoApproveExecute() const { return _flags.autoApproveExecute; }
    bool autoApproveNetwork() const { return _flags.autoApproveNetwork; }
    void setAutoApproveRead(bool on) { _flags.autoApproveRead = on; }
    void setAutoApproveWrite(bool on) { _flags.autoApproveWrite = on; }
    void setAutoApproveExecute(bool on) { _flags.autoApproveExecute = on; }
    void setAutoApproveNetwork(bool on) { _flags.autoApproveNetwork = on; }

    // The flag of a level, and setting it.
    bool isAutoApproved(mcp_core::ToolRiskLevel level) const;
    void setAutoApproved(mcp_core::ToolRiskLevel level, bool on);

    // <home>/.norbrel/permissions.yaml, the home being USERPROFILE when set,
    // else HOME, else the current folder.
    static QString defaultStoragePath();

    // The file's values; the defaults when it is missing or cannot be read.
    static std::unique_ptr<ToolPermissionSettings> load();
    // The reading of the file's text: trimmed lines; "auto_approve_<level>:" at
    // the start of a line sets that flag to whether the text after the line's
    // last colon is "true" in any case; other lines are ignored; the last of a
    // repeated key wins.
    static Flags parse(const QString& text);
    // The five lines of the written form.
    static QString format(const Flags& flags);

    // Writes the file (its folder created first) through a temporary file and a
    // rename, so a failed write leaves the old file whole. A failure is ignored.
    void save() const;
    // Takes the file's flags and notifies.
    void reload();

    // The level a call of the named tool is treated as. A declared level other
    // than read stands. Otherwise the name decides (execute, write, network
    // words, in that order); a name that matches none keeps the declared read,
    // and a tool that declares nothing (a tool server's) counts as write, so it
    // is asked for unless writes are allowed.
    static mcp_core::ToolRiskLevel inferRiskLevel(const QString& toolName,
                                                  std::optional<mcp_core::ToolRiskLevel> declaredLevel = std::nullopt);

private:
    Flags _flags;
};

enum class ToolApprovalDecision { accept, alwaysAccept, deny };

// The answer to one approval request, given once: by the user or by a stop.
// Copies share the answer.
class ToolApprovalCompletion {
public:
    ToolApprovalCompletion();

    bool isCompleted() const;
    // The first answer counts; later ones are ignored.
    void complete(ToolApprovalDecision decision);
    // Completes with the answer, at once when it is already given.
    QCoro::Task<ToolApprovalDecision> wait() const;

private:
    struct State;
    std::shared_ptr<State> _state;
};

// A tool call waiting for the user.
struct PendingToolApproval {
    QString id; // a fresh random UUID
    QString toolName;
    mcp_core::Json arguments;
    mcp_core::ToolRiskLevel riskLevel = mcp_core::ToolRiskLevel::read;
    ToolApprovalCompletion completion;
};

} // namespace mcp_ui_core
