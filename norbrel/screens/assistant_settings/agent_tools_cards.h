#pragma once
// The cards the "Agent & Tools" tab of the assistant settings places in its
// slots: the tool permissions and session auto-save cards, the specialised
// sub-agents card with its dialog (sub_agent_dialog.h), and the website and
// document index sections inside the expanded groups of those two servers,
// whose runs live in the dialog's AgentIndexRuns (agent_index_runs.h).
//
// Ownership: the cards belong to the tab. UI thread only.

#include "mcp_core/utils/date_time.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace norbrel {

class NamedLlmProfile;
class SubAgentsListNotifier;

// What the cards reach outside the dialog; tests replace parts.
struct AgentToolsCardsHooks {
    std::function<std::shared_ptr<SubAgentsListNotifier>()> subAgents;
    std::function<QCoro::Task<std::optional<QString>>(QString title)> pickDirectory;
    std::function<QCoro::Task<QStringList>(QString title, QStringList extensions)> pickFiles;
    // The folder picked files are copied into.
    std::function<QString()> importFolder;
    // Asks for a folder path typed by hand; nothing when cancelled.
    std::function<QCoro::Task<std::optional<QString>>(QWidget* context)> askPath;
};

class AgentToolsCards {
public:
    // Registers the builders with the dialog (once; later calls do nothing).
    static void install();
    static AgentToolsCardsHooks& hooks();
    // The application's hooks again.
    static void resetHooks();

    // "Never indexed", else local "yyyy-MM-dd HH:mm:ss".
    static QString _formatLastIndexed(const std::optional<mcp_core::DateTime>& time);
    // A URL chip's label: host and path, the host alone for "" or "/"; the
    // text itself when it parses to no host.
    static QString websiteChipLabel(const QString& url);
    // A folder chip's label: the last non-empty part split at "\" and "/".
    static QString folderChipLabel(const QString& path);
    // The typed URL as it is stored: trimmed, "https://" put in front when it
    // has no http(s) scheme; nothing when empty or without a host.
    static std::optional<QString> normalizedWebsiteUrl(const QString& typed);
    // Split on ",", ";" and line breaks (website) or ";" (folders), trimmed, no empty piece.
    static QStringList splitWebsiteUrls(const QString& stored);
    static QStringList splitFolders(const QString& stored);
    // The page limit: the text as a whole number above 0 (at most 1000), else
    // the stored limit clamped to 1 … 1000.
    static int websiteMaxPages(const QString& text, std::int64_t stored);
    // "default" for "default" or empty; else the first profile whose model,
    // name or id is the text; else "__custom__".
    static QString assigneeFor(const QString& model, const std::vector<NamedLlmProfile>& profiles);
};

} // namespace norbrel
