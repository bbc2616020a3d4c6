/*
 * Turns lists of servers and tools into the groups, counts and captions a settings page shows,
 * without keeping state between calls. build() first works out hidden and known names, then picks
 * and sorts the servers, makes a group from each, and gathers local tools that no group has taken.
 * The order matters: the leftovers can be found only after each shown group has claimed its names.
 * The groups then derive their captions from the stored rows and counts.
 */
#include "norbrel/screens/assistant_settings/agent_tool_groups.h"

#include "norbrel/l10n/l.h"

#include <QHash>

#include <algorithm>

namespace norbrel {

QStringList AgentToolGroup::toolNames() const {
    QStringList out;
    for (const auto& r : rows) out << r.name;
    return out;
}

QString AgentToolGroup::chip() const {
    // Tested first, since with no rows both counts are 0 and the "all enabled" case below would
    // match.
    if (rows.empty()) return {};
    // The Toolbox counts only while it is on, and never a part of it.
    if (key == QLatin1String("toolbox")) return switchOn() ? counted(L::of().asdToolCount(), total()) : QString();
    // With 8 tools, 8 enabled gives the plain count, while 3 enabled gives both numbers, 3 and 8.
    // None enabled still gives 0 and 8; for the Toolbox 3 of 8 shows just the 8.
    if (enabledCount == total()) return counted(L::of().asdToolCount(), total());
    return L::of().asdToolCountOf().arg(enabledCount).arg(total());
}

QString AgentToolGroups::header() const { return L::of().asdToolsHeader().arg(enabledKnown).arg(knownNames.size()); }

// The list is built on the first call and lives until the program ends, so returning a reference
// is fine. Entries are compared with server types as whole strings.
const QStringList& AgentToolGroupsBuilder::serverModeHiddenTypes() {
    static const QStringList types = {QStringLiteral("ps_bridge"),    QStringLiteral("chart"),
                                      QStringLiteral("gmail"),        QStringLiteral("google_calendar"),
                                      QStringLiteral("google_drive"), QStringLiteral("pdf")};
    return types;
}

// These are tool names, unlike the server types above. build() uses them to drop single local
// tools, and leaves out the coding_tools server separately.
const QStringList& AgentToolGroupsBuilder::narrowHiddenCodingTools() {
    static const QStringList names = {QStringLiteral("fs_read_file"),    QStringLiteral("fs_write_file"),
                                      QStringLiteral("fs_replace_text"), QStringLiteral("fs_find"),
                                      QStringLiteral("fs_list_dir"),     QStringLiteral("terminal_exec")};
    return names;
}

// Collects tool names from every server of a hidden type, including a second server of the same
// type that build() would not show.
QSet<QString> AgentToolGroupsBuilder::hiddenToolNames(const std::vector<InternalMcpInfo>& servers, bool remote) {
    QSet<QString> out;
    if (!remote) return out;
    for (const auto& s : servers)
        if (serverModeHiddenTypes().contains(s.type))
            for (const auto& n : s.toolNames) out.insert(n);
    return out;
}

namespace {

// Makes one row per name in the given order and keeps enabledCount equal to the number of rows
// that are on. A name without a description gets an empty string from the hash, which means no
// subtitle.
AgentToolGroup groupOf(QString key, QString type, QString title, QString subtitle, QString icon,
                       const QStringList& names, const QHash<QString, QString>& descriptions,
                       const QSet<QString>& enabled) {
    AgentToolGroup g{std::move(key), std::move(type), std::move(title), std::move(subtitle), std::move(icon), {}, 0};
    for (const auto& n : names) {
        const bool on = enabled.contains(n);
        g.rows.push_back({n, descriptions.value(n), on});
        if (on) ++g.enabledCount;
    }
    return g;
}

} // namespace

AgentToolGroups AgentToolGroupsBuilder::build(const AgentToolGroupsInput& in) {
    AgentToolGroups out;
    out.hiddenNames = hiddenToolNames(in.servers, in.remote);
    const QStringList& coding = narrowHiddenCodingTools();

    std::vector<std::pair<QString, QString>> listed;
    QHash<QString, QString> localDescriptions;
    for (const auto& t : in.localTools) {
        // Skipped tools go into neither the list nor the descriptions, so they are missing from
        // the known names and the leftovers as well.
        if (in.narrow && coding.contains(t.first)) continue;
        listed.push_back(t);
        localDescriptions.insert(t.first, t.second);
    }
    for (const auto& t : listed)
        if (!out.hiddenNames.contains(t.first)) out.knownNames << t.first;
    for (const auto& t : in.remoteTools) out.knownNames << t.first;
    // Example: local tools a, b, c with b hidden, and remote tool d, give the known names a, c, d.
    // If a, b and d are enabled, the count is 2 of 3, because the hidden b is not looked at.
    for (const auto& n : out.knownNames)
        if (in.enabled.contains(n)) ++out.enabledKnown;

    // A copy, because one record may be added. The pointers collected below refer to its elements,
    // so nothing may be added to it after that point.
    std::vector<InternalMcpInfo> servers = in.servers;
    if (in.remote && in.pyBridge &&
        std::none_of(servers.begin(), servers.end(), [](const InternalMcpInfo& s) { return s.type == "py_bridge"; }))
        servers.push_back(*in.pyBridge);

    QSet<QString> seen;
    std::vector<const InternalMcpInfo*> shown;
    const InternalMcpInfo* toolbox = nullptr;
    for (const auto& s : servers) {
        if (s.type == QLatin1String("toolbox") && !toolbox) toolbox = &s;
        // The first server of a type wins. The type is noted before the filters below, and a
        // server filtered out there claims no names, so its local tools can still end up among the
        // leftovers unless they are hidden.
        if (seen.contains(s.type)) continue;
        seen.insert(s.type);
        if (s.type == QLatin1String("toolbox") || s.type == QLatin1String("traffic") ||
            s.type.startsWith(QLatin1String("gh_mcp_")) || (in.narrow && s.type == QLatin1String("coding_tools")) ||
            (in.remote && serverModeHiddenTypes().contains(s.type)))
            continue;
        shown.push_back(&s);
    }
    // Names are compared by character code, so "Zip" sorts before "apple". Servers with equal
    // names keep their incoming order.
    std::stable_sort(shown.begin(), shown.end(), [](const InternalMcpInfo* a, const InternalMcpInfo* b) {
        return a->displayName < b->displayName;
    });

    QSet<QString> claimed;
    if (toolbox) {
        for (const auto& n : toolbox->toolNames) claimed.insert(n);
        out.toolbox =
            groupOf(QStringLiteral("toolbox"), QStringLiteral("toolbox"), L::of().asdToolbox(),
                    L::of().asdToolboxInfo(), toolbox->iconName, toolbox->toolNames, localDescriptions, in.enabled);
    }
    // Rows come from the server's own name list, so a tool missing from the local tools still gets
    // a row, without a subtitle. A name listed by two shown servers appears in both groups.
    for (const InternalMcpInfo* s : shown) {
        for (const auto& n : s->toolNames) claimed.insert(n);
        out.groups.push_back(groupOf(s->type, s->type, s->displayName, s->description, s->iconName, s->toolNames,
                                     localDescriptions, in.enabled));
    }

    QStringList unclaimed;
    for (const auto& t : listed)
        if (!claimed.contains(t.first) && !out.hiddenNames.contains(t.first)) unclaimed << t.first;
    // Left unset when nothing remains, so no empty group is made.
    if (!unclaimed.isEmpty())
        out.unclaimed =
            groupOf(QStringLiteral("__unclaimed__"), {}, L::of().asdOtherTools(), L::of().asdOtherToolsInfo(),
                    QStringLiteral("extension"), unclaimed, localDescriptions, in.enabled);

    if (!in.remoteTools.empty()) {
        QStringList names;
        // A separate map from the local one, so a remote tool that shares its name with a local
        // tool keeps its own description.
        QHash<QString, QString> descriptions;
        for (const auto& t : in.remoteTools) {
            names << t.first;
            descriptions.insert(t.first, t.second);
        }
        out.mcpRemote = groupOf(QStringLiteral("__mcp_remote__"), {}, L::of().asdMcpTools(), L::of().asdMcpToolsInfo(),
                                QStringLiteral("hub"), names, descriptions, in.enabled);
    }
    return out;
}

std::vector<norbrel_api::GithubMcpServerDefinition> AgentToolGroupsBuilder::_dedupeGithubMcpServers(
    const std::vector<norbrel_api::GithubMcpServerDefinition>& servers) {
    std::vector<norbrel_api::GithubMcpServerDefinition> out;
    QSet<QString> keys;
    for (const auto& s : servers) {
        // Example: (id 7, name x), (no id, name x), (id 7, name y) give the keys 7, x, 7, so the
        // first two are kept and the third is dropped. Ids and names share one set of keys.
        const QString key = s.id().isEmpty() ? s.name() : s.id();
        if (keys.contains(key)) continue;
        keys.insert(key);
        out.push_back(s);
    }
    return out;
}

} // namespace norbrel
