#pragma once
// The settings page's catalogue of the built-in tool servers: every server
// type of the registry with its initialisation schema, its tools with their
// parameters and usage hints, a link to the hints screen filtered to one
// server, and the export of one server's or all servers' tools (hints
// included) through the tool-list export sheet. The card reads and changes
// nothing.
//
// The servers and their tool lists are read once, when the card is made: one
// uninitialised instance per type, dropped right after its tools were read,
// so showing and exporting start no process and need no credentials. The
// hints are loaded once as well: from the local store, or in server mode from
// the task server, where an unreadable entry is skipped and the rest shown.
// Expanded panels are view state only.

#include "mcp_core/utils/json_fwd.h"
#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "norbrel/models/function_hint.h"
#include "norbrel/screens/settings/settings_card.h"

#include <QCoroTask>
#include <QSet>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace norbrel {

class AppScope;

class InbuiltToolsCard : public SettingsCard {
    Q_OBJECT
public:
    using Json = mcp_core::Json;

    // One server type as the card shows it.
    struct ServerEntry {
        InternalMcpInfo info;
        std::vector<McpToolDescriptor> tools; // empty when the type has no factory or no tools
    };

    explicit InbuiltToolsCard(AppScope* scope, QWidget* parent = nullptr);

    // The catalogue: the registry's servers, each with its tools, in registration order.
    static std::vector<ServerEntry> readServers();

    // "• name (type): description" per property, or "None".
    static QString _formatInputSchema(const Json& schema);
    static Glyph _mcpIcon(const QString& iconName);
    // The first hint of `hints` for this server type and tool, or null.
    static const FunctionHint* hintFor(const std::vector<FunctionHint>& hints, const QString& type,
                                       const QString& toolName);
    // The exported tool maps of one server: bare descriptions; of all: each
    // description after the server's display name and ": ".
    static Json exportOf(const ServerEntry& entry, const std::vector<FunctionHint>& hints, bool prefixed);
    static Json exportOfAll(const std::vector<ServerEntry>& entries, const std::vector<FunctionHint>& hints);
    // Hints from the task server's rows, skipping (and logging) the unreadable.
    static std::vector<FunctionHint> hintsFromServerRows(const std::vector<Json>& rows);

    QCoro::Task<void> _loadSkills();
    QCoro::Task<void> _exportSingleTool(QString type);
    QCoro::Task<void> _exportAllTools();

    bool isLoading() const { return _loading; }
    bool isCardExpanded() const { return _cardExpanded; }
    void setCardExpanded(bool expanded);
    bool isServerExpanded(const QString& type) const { return _expanded.contains(type); }
    void toggleServer(const QString& type);
    const std::vector<ServerEntry>& servers() const { return _servers; }
    const std::vector<FunctionHint>& hints() const { return _hints; }
    QWidget* headerRow() const { return _header; }
    QToolButton* exportAllButton() const { return _exportAll; }
    // The row of one server (null before the list is drawn).
    QWidget* serverRow(const QString& type) const;
    QWidget* serverPanel(const QString& type) const;

Q_SIGNALS:
    void loaded();

private:
    void redraw();
    // Drops the server rows and panels and builds them again (a language change).
    void rebuildRows();
    QWidget* buildServerRow(const ServerEntry& entry);
    QWidget* buildPanel(const ServerEntry& entry);
    QWidget* buildToolBox(const ServerEntry& entry, const McpToolDescriptor& tool, QWidget* parent);
    const ServerEntry* entryOf(const QString& type) const;
    void openExport(const QString& title, const Json& tools);

    AppScope* _scope = nullptr;
    std::vector<ServerEntry> _servers;
    std::vector<FunctionHint> _hints;
    QSet<QString> _expanded;
    bool _loading = true;
    bool _cardExpanded = false;
    QWidget* _header = nullptr;
    QLabel* _expandMark = nullptr;
    QToolButton* _exportAll = nullptr;
    QWidget* _divider = nullptr;
    QWidget* _spinner = nullptr;
    QWidget* _list = nullptr;
    QVBoxLayout* _listLayout = nullptr;
    std::map<QString, QWidget*> _rows;
    std::map<QString, QWidget*> _panels;
};

} // namespace norbrel
