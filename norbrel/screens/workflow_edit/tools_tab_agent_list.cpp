#include "norbrel/screens/workflow_edit/tools_tab.h"

#include "mcp_core/utils/uuid.h"
#include "norbrel/l10n/l.h"
#include "norbrel/mcp/registry/internal_mcp_texts.h"
#include "norbrel/screens/workflow_edit/tools_tab_helpers.h"
#include "norbrel/screens/workflow_edit/tools_tab_rules.h"
#include "norbrel/widgets/switch_button.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QStyle>
#include <QVBoxLayout>

namespace norbrel {

using mcp_core::Json;
using norbrel_api::InternalMcpEntry;
namespace rules = tools_tab;
using namespace tools_tab_helpers;

QWidget* ToolsTab::checkRow(const QString& name, const QString& title, const QString& subtitle, bool on,
                            QWidget* parent, std::function<void(bool)> onToggled) {
    auto* row = new QWidget(parent);
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 2, 0, 2);
    column->setSpacing(0);
    auto* box = new QCheckBox(title, row);
    box->setObjectName(name);
    box->setChecked(on);
    box->setAccessibleDescription(subtitle);
    column->addWidget(box);
    if (!subtitle.isEmpty()) {
        auto* sub = helpLine(subtitle, row, 2);
        sub->setContentsMargins(box->style()->pixelMetric(QStyle::PM_IndicatorWidth) + 8, 0, 0, 0);
        column->addWidget(sub);
    }
    connect(box, &QCheckBox::toggled, this, std::move(onToggled));
    return row;
}

void ToolsTab::buildAgentContent(QVBoxLayout* into, QWidget* parent) {
    const L& l = L::of(this);
    const AgentFields& f = _state.fields();

    auto* toolbox = new QWidget(parent);
    auto* toolboxRow = new QHBoxLayout(toolbox);
    toolboxRow->setContentsMargins(0, 0, 0, 0);
    auto* toolboxTexts = new QVBoxLayout;
    auto* toolboxTitle = heading(l.aeStandardToolbox(), toolbox);
    toolboxTexts->addWidget(toolboxTitle);
    toolboxTexts->addWidget(helpLine(l.aeToolboxLine(), toolbox, 2));
    toolboxRow->addLayout(toolboxTexts, 1);
    auto* sw = new SwitchButton(toolbox);
    sw->setObjectName(QStringLiteral("switch_toolbox"));
    sw->setAccessibleName(l.aeStandardToolbox());
    sw->setChecked(f.toolboxEnabled);
    toolboxTitle->setBuddy(sw);
    toolboxRow->addWidget(sw, 0, Qt::AlignTop);
    connect(sw, &QAbstractButton::toggled, this, [this](bool value) {
        if (_state.fields().toolboxEnabled == value) return;
        _state.fields().toolboxEnabled = value;
        changed(true);
    });
    into->addWidget(toolbox);

    into->addSpacing(8);
    into->addWidget(heading(l.ttBuiltInServers(), parent, true));
    for (const InternalMcpInfo& info : _offered) {
        const int at = positionOf(info.type);
        const bool on = at >= 0 && f.internalMcps[std::size_t(at)].enabled();
        const auto [title, description] = internalMcpTexts(info, l);
        into->addWidget(checkRow(
            QStringLiteral("check_") + info.type, title, description, on, parent,
            [this, type = info.type, label = info.displayName](bool value) { setAgentEntryOn(type, label, value); }));
    }

    into->addSpacing(8);
    into->addWidget(heading(l.aeGlobalServers(), parent, true));
    const auto& globals = _state.environment().globalServers;
    if (globals.empty()) {
        auto* none = helpLine(l.aeNoGlobalServers(), parent);
        none->setObjectName(QStringLiteral("noGlobalServers"));
        into->addWidget(none);
    }
    for (std::size_t i = 0; i < globals.size(); ++i) {
        const QString url = globals[i].serverUrl();
        const QString name = globals[i].name().value_or(QString());
        into->addWidget(checkRow(QStringLiteral("globalCheck_%1").arg(i), name.isEmpty() ? l.aeGlobalServer() : name,
                                 url, f.selectedGlobalServerUrls.contains(url), parent,
                                 [this, url](bool value) { setAgentGlobalOn(url, value); }));
    }

    into->addSpacing(8);
    into->addWidget(heading(l.aeGithubServers(), parent, true));
    const bool remote = _env.serverMode && _env.serverMode();
    // Neither list drops a repeated package: each installed server has its own entry.
    const std::vector<norbrel_api::GithubMcpServerDefinition> registry =
        remote ? _selectableGithubMcpServers
               : (_env.installedRegistryServers ? _env.installedRegistryServers()
                                                : std::vector<norbrel_api::GithubMcpServerDefinition>{});
    if (registry.empty()) {
        auto* none = helpLine(remote ? l.aeNoRemoteGithubServers() : l.aeNoLocalGithubServers(), parent);
        none->setObjectName(QStringLiteral("noGithubServers"));
        into->addWidget(none);
    }
    for (std::size_t i = 0; i < registry.size(); ++i) {
        const auto& def = registry[i];
        const QString type = QLatin1String(rules::kRegistryPrefix) + def.id();
        const int at = positionOf(type);
        const bool on = at >= 0 && f.internalMcps[std::size_t(at)].enabled();
        into->addWidget(checkRow(QStringLiteral("githubCheck_%1").arg(i), def.name(), def.githubUrl(), on, parent,
                                 [this, type, label = def.name()](bool value) {
                                     setAgentEntryOn(type, label, value);
                                     if (value) discover();
                                 }));
    }
}

// The first entry of the type is switched; a new one only when there is none,
// so switching off and on again keeps the entry and its id.
void ToolsTab::setAgentEntryOn(const QString& type, const QString& label, bool on) {
    auto& list = _state.fields().internalMcps;
    const int at = positionOf(type);
    if (at >= 0) {
        if (list[std::size_t(at)].enabled() == on) return;
        list[std::size_t(at)] = list[std::size_t(at)].copyWith({.enabled = on});
    } else {
        norbrel_api::InternalMcpEntryOptions o;
        o.label = label;
        o.enabled = on;
        list.emplace_back(mcp_core::newUuidV4(), type, o);
    }
    changed(true);
}

void ToolsTab::setAgentGlobalOn(const QString& url, bool on) {
    auto& f = _state.fields();
    if (f.selectedGlobalServerUrls.contains(url) == on) return;
    if (on) {
        f.selectedGlobalServerUrls.insert(url);
    } else {
        f.selectedGlobalServerUrls.remove(url);
        // A record a discovery made for it goes with it; a save would drop it anyway.
        std::erase_if(f.mcpServers, [&](const norbrel_api::McpToolConfig& m) { return m.serverUrl() == url; });
    }
    changed(true);
    if (on) discover();
}

// The records a save writes for the selected global servers, in its order:
// the ones a discovery made, then the settings' copies of the rest.
std::vector<norbrel_api::McpToolConfig> ToolsTab::agentSelectedRecords() const {
    const AgentFields& f = _state.fields();
    std::vector<norbrel_api::McpToolConfig> out;
    QSet<QString> seen;
    for (const auto& m : f.mcpServers)
        if (f.selectedGlobalServerUrls.contains(m.serverUrl())) {
            out.push_back(m);
            seen.insert(m.serverUrl());
        }
    for (const auto& g : _state.environment().globalServers)
        if (f.selectedGlobalServerUrls.contains(g.serverUrl()) && !seen.contains(g.serverUrl())) {
            out.push_back(g);
            seen.insert(g.serverUrl());
        }
    return out;
}

} // namespace norbrel
