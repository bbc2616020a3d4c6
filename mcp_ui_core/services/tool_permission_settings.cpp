/*
 * Keeps four auto-approve switches, one per tool risk level, in a small text file under the user's
 * home, and guesses a tool's risk level from its name. One key table drives both parse and format,
 * so what save writes is what load reads back. Changes live in memory until save is called, and
 * reload overwrites them from the file. Separately, ToolApprovalCompletion hands a single decision
 * from whoever completes it to the coroutines waiting for it.
 */
#include "mcp_ui_core/services/tool_permission_settings.h"

#include "mcp_core/agents/async_wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <array>
#include <chrono>

namespace mcp_ui_core {

using mcp_core::ToolRiskLevel;

namespace {

const QString kHeader = QStringLiteral("# Norbrel Human-in-the-Loop Tool Permissions");

// Ties a key in the file to the switch it sets. A new switch needs a row in kKeys and a case in
// flagOf.
struct FlagKey {
    const char* key;
    bool ToolPermissionSettings::Flags::*flag;
};

constexpr std::array<FlagKey, 4> kKeys = {{
    {"auto_approve_read", &ToolPermissionSettings::Flags::autoApproveRead},
    {"auto_approve_write", &ToolPermissionSettings::Flags::autoApproveWrite},
    {"auto_approve_execute", &ToolPermissionSettings::Flags::autoApproveExecute},
    {"auto_approve_network", &ToolPermissionSettings::Flags::autoApproveNetwork},
}};

// Returns a pointer to member, so the getter and the setter share one mapping from level to
// switch.
bool ToolPermissionSettings::Flags::*flagOf(ToolRiskLevel level) {
    switch (level) {
    case ToolRiskLevel::read: return &ToolPermissionSettings::Flags::autoApproveRead;
    case ToolRiskLevel::write: return &ToolPermissionSettings::Flags::autoApproveWrite;
    case ToolRiskLevel::execute: return &ToolPermissionSettings::Flags::autoApproveExecute;
    case ToolRiskLevel::network: return &ToolPermissionSettings::Flags::autoApproveNetwork;
    }
    // Reached only by a value outside the four levels, which is then treated as write.
    return &ToolPermissionSettings::Flags::autoApproveWrite;
}

// Unset and empty variables both come back empty, so a single isEmpty test sends the caller to its
// next choice.
QString environmentText(const char* name) {
    return qEnvironmentVariableIsSet(name) ? qEnvironmentVariable(name) : QString();
}

bool containsAny(const QString& name, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (name.contains(QLatin1String(w))) return true;
    return false;
}

} // namespace

bool ToolPermissionSettings::isAutoApproved(ToolRiskLevel level) const { return _flags.*flagOf(level); }

// Changes memory only: nothing is saved and no listener is told.
void ToolPermissionSettings::setAutoApproved(ToolRiskLevel level, bool on) { _flags.*flagOf(level) = on; }

QString ToolPermissionSettings::defaultStoragePath() {
    QString home = environmentText("USERPROFILE");
    if (home.isEmpty()) home = environmentText("HOME");
    if (home.isEmpty()) home = QDir::currentPath();
    return home + QStringLiteral("/.norbrel/permissions.yaml");
}

// A key missing from the text keeps the default of Flags, and of duplicate keys the last one wins.
// Lines matching no key, such as the header, are ignored.
ToolPermissionSettings::Flags ToolPermissionSettings::parse(const QString& text) {
    Flags flags;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        // Trimming also removes the carriage return left by Windows line ends.
        const QString line = raw.trimmed();
        for (const auto& k : kKeys) {
            if (!line.startsWith(QLatin1String(k.key) + QLatin1Char(':'))) continue;
            // "auto_approve_read: TRUE" switches on. Any value other than "true", such as "yes" or
            // "1", switches off.
            const QString value = line.mid(line.lastIndexOf(QLatin1Char(':')) + 1).trimmed().toLower();
            flags.*k.flag = value == QLatin1String("true");
        }
    }
    return flags;
}

QString ToolPermissionSettings::format(const Flags& flags) {
    QString out = kHeader + QLatin1Char('\n');
    for (const auto& k : kKeys)
        out += QLatin1String(k.key) + QStringLiteral(": ") +
               (flags.*k.flag ? QStringLiteral("true") : QStringLiteral("false")) + QLatin1Char('\n');
    return out;
}

std::unique_ptr<ToolPermissionSettings> ToolPermissionSettings::load() {
    QFile file(defaultStoragePath());
    // A file that can't be opened, as on a first start, gives the defaults and not an error.
    if (!file.open(QIODevice::ReadOnly)) return std::make_unique<ToolPermissionSettings>();
    return std::make_unique<ToolPermissionSettings>(parse(QString::fromUtf8(file.readAll())));
}

void ToolPermissionSettings::save() const {
    const QString path = defaultStoragePath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return;
    // QSaveFile writes to a temporary file and replaces the real one only in commit, so a failed
    // write leaves the old settings intact. Failures are not reported to the caller.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(format(_flags).toUtf8());
    file.commit();
}

void ToolPermissionSettings::reload() {
    // Switches changed since the last save are lost here. Listeners are told afterwards, so they
    // read the new values.
    _flags = load()->flags();
    notifyListeners();
}

ToolRiskLevel ToolPermissionSettings::inferRiskLevel(const QString& toolName,
                                                     std::optional<ToolRiskLevel> declaredLevel) {
    // A declared read is not taken at face value, since the name may point to something stronger;
    // any other declared level stands.
    if (declaredLevel && *declaredLevel != ToolRiskLevel::read) return *declaredLevel;
    const QString name = toolName.toLower();
    // Checked from execute through write to network, so a name fitting several gets the earliest:
    // "bash_edit" is execute and "download_and_delete" is write.
    if (containsAny(name, {"exec", "terminal", "shell", "bash", "powershell", "cmd"}) ||
        name.startsWith(QLatin1String("run_")) || name == QLatin1String("execute"))
        return ToolRiskLevel::execute;
    if (containsAny(name, {"write", "replace", "create_dir", "delete", "remove", "move", "edit", "patch"}))
        return ToolRiskLevel::write;
    if (containsAny(name, {"web_search", "search_web", "fetch_web", "read_url", "http", "crawl", "download"}))
        return ToolRiskLevel::network;
    // With no telling word in the name, "read_file" is read if declared so, but write if nothing
    // was declared.
    return declaredLevel ? ToolRiskLevel::read : ToolRiskLevel::write;
}

struct ToolApprovalCompletion::State {
    std::optional<ToolApprovalDecision> decision;
    mcp_core::Wakeup wakeup;
};

ToolApprovalCompletion::ToolApprovalCompletion() : _state(std::make_shared<State>()) {}

bool ToolApprovalCompletion::isCompleted() const { return _state->decision.has_value(); }

void ToolApprovalCompletion::complete(ToolApprovalDecision decision) {
    // The first decision is final; later calls change nothing.
    if (_state->decision) return;
    // Stored before the wakeup is posted, so a woken waiter finds it.
    _state->decision = decision;
    _state->wakeup.post();
}

QCoro::Task<ToolApprovalDecision> ToolApprovalCompletion::wait() const {
    // The coroutine holds its own share of the state, which stays alive even if this object is
    // destroyed during the wait.
    const auto state = _state;
    // The decision, not the wakeup, ends the loop. If it was made before the call, the coroutine
    // returns without waiting.
    while (!state->decision) {
        auto woken = mcp_core::waitForWakeup(&state->wakeup, std::chrono::milliseconds(-1));
        co_await woken;
    }
    co_return *state->decision;
}

} // namespace mcp_ui_core
