/*
 * Computes what the Tools tab shows and stores, without touching a widget: server lists, parameter
 * texts and bounds, addresses, prompt lines and the step editor's tool groups. The functions keep
 * no changing state between calls; what they need comes in as arguments or as callbacks in
 * ToolGroupSources. Unusable input is answered with an empty text, an empty optional or a default
 * instead of an exception, so callers decide what to do with it. The two group builders read the
 * same sources but differ in where they look for tools first and in whether a server without tools
 * still gets a group.
 */
#include "norbrel/screens/workflow_edit/tools_tab_rules.h"

#include "norbrel/utils/app_logger.h"

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace norbrel::tools_tab {

namespace {

bool isRegistryType(const QString& type) { return type.startsWith(QLatin1String(kRegistryPrefix)); }

// Texts of a JSON value as the form shows them: a text as it is, a number
// without a fraction as an integer, anything else in its JSON form.
QString textOf(const Json& v) {
    if (v.is_null()) return {};
    if (v.is_string()) return mcp_core::toQ(v.get<std::string>());
    if (v.is_boolean()) return v.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    if (v.is_number_integer()) return QString::number(v.get<qint64>());
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // Below 9e15 a double still holds every whole number exactly (the limit is 2^53, about
        // 9.007e15), and the cast cannot overflow. So 5.0 is shown as "5", while 2.5 takes the
        // line below.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e15) return QString::number(qint64(d));
        return QString::number(d);
    }
    return mcp_core::json::dump(v);
}

// Reads an integer leniently: a fraction is rounded, halves away from zero (2.5 gives 3), and a
// text must be a whole number after trimming, so " 12 " gives 12 but "12.5" gives none. Booleans,
// null, lists and objects give none.
std::optional<qint64> integerOf(const Json& v) {
    if (v.is_number_integer()) return v.get<qint64>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (std::isfinite(d) && std::fabs(d) < 9e15) return qint64(std::llround(d));
        return std::nullopt;
    }
    if (v.is_string()) {
        bool ok = false;
        const qint64 n = mcp_core::toQ(v.get<std::string>()).trimmed().toLongLong(&ok);
        if (ok) return n;
    }
    return std::nullopt;
}

} // namespace

std::vector<InternalMcpInfo> offeredServers(const std::vector<InternalMcpInfo>& all, bool serverMode) {
    static const QSet<QString> localOnly = {QStringLiteral("chart"), QStringLiteral("gmail"),
                                            QStringLiteral("google_calendar"), QStringLiteral("google_drive"),
                                            QStringLiteral("pdf")};
    std::vector<InternalMcpInfo> kept;
    QSet<QString> seen;
    for (const InternalMcpInfo& info : all) {
        if (seen.contains(info.type)) continue;
        seen.insert(info.type);
        if (info.type == QLatin1String("toolbox") || isRegistryType(info.type)) continue;
        if (serverMode && localOnly.contains(info.type)) continue;
        kept.push_back(info);
    }
    // Code unit order, so upper case sorts before lower case as users of the
    // other front ends see it.
    std::stable_sort(kept.begin(), kept.end(), [](const InternalMcpInfo& a, const InternalMcpInfo& b) {
        return QString::compare(a.displayName, b.displayName, Qt::CaseSensitive) < 0;
    });
    return kept;
}

// With the prompt "Check disks" followed by blanks and the script name " df ", the result is
// "Check disks", a line break and then: execute script "df".
std::optional<QString> promptWithCall(const QString& prompt, CallKind kind, const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    QString line;
    switch (kind) {
    case CallKind::script: line = QStringLiteral("execute script \"%1\"").arg(trimmed); break;
    case CallKind::jsTool: line = QStringLiteral("run JS tool \"%1\" with args {}").arg(trimmed); break;
    case CallKind::pyTool: line = QStringLiteral("run Python tool \"%1\" with args {}").arg(trimmed); break;
    }
    QString base = prompt;
    while (!base.isEmpty() && base.back().isSpace()) base.chop(1);
    // A prompt that is empty or only blanks gives the line alone, without a leading line break.
    return base.isEmpty() ? line : base + QLatin1Char('\n') + line;
}

std::optional<QString> normalizeWebsiteUrl(const QString& text) {
    QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    if (!t.contains(QLatin1String("://"))) t = QStringLiteral("https://") + t;
    const QUrl url(t, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
        return std::nullopt;
    return url.adjusted(QUrl::RemoveFragment).toString();
}

QString websiteChipLabel(const QString& url) {
    const QString t = url.contains(QLatin1String("://")) ? url : QStringLiteral("https://") + url;
    const QUrl u(t);
    if (!u.isValid()) return url;
    const QString host = u.host();
    const QString path = u.path().trimmed();
    if (!path.isEmpty() && path != QLatin1String("/")) return host + QLatin1Char('/') + path.mid(path.startsWith(u'/'));
    return host.isEmpty() ? url : host;
}

// Repeats are kept here, unlike in splitRootPaths: "a.com, ,a.com" gives two parts.
QStringList splitWebsites(const QString& stored) {
    QStringList out;
    for (const QString& part : stored.split(QLatin1Char(','))) {
        const QString t = part.trimmed();
        if (!t.isEmpty()) out << t;
    }
    return out;
}

QStringList splitRootPaths(const QString& stored) {
    QStringList out;
    for (const QString& part : stored.split(QLatin1Char(';'))) {
        const QString t = part.trimmed();
        // Compared with regard to case, and the first occurrence keeps its place: "/a; /b;/a"
        // gives "/a" and "/b".
        if (!t.isEmpty() && !out.contains(t)) out << t;
    }
    return out;
}

IntBounds integerBounds(const Json& property, const Json& defaultValue) {
    IntBounds b;
    const std::optional<qint64> def = integerOf(defaultValue);
    // A default of 20 leaves the upper bound at 1000, and one of 5000 raises it to 5000. A
    // readable max in the schema replaces either value below.
    b.max = std::max<qint64>(1000, def.value_or(1000));
    if (property.is_object()) {
        if (const Json* min = mcp_core::json::find(property, "min"))
            if (const auto n = integerOf(*min)) b.min = *n;
        if (const Json* max = mcp_core::json::find(property, "max"))
            if (const auto n = integerOf(*max)) b.max = *n;
    }
    // Keeps min at or below max, so at least one number is accepted: a schema with min 10 and max
    // 5 ends as 10 to 10.
    if (b.max < b.min) b.max = b.min;
    return b;
}

// Empty text, stray letters and numbers too large for 64 bits all count as notNumber. An
// outOfRange reading still carries the number that was typed.
IntReading readInteger(const QString& text, IntBounds bounds) {
    bool ok = false;
    const qint64 n = text.trimmed().toLongLong(&ok);
    if (!ok) return {};
    if (n < bounds.min || n > bounds.max) return {IntReading::Kind::outOfRange, n};
    return {IntReading::Kind::value, n};
}

// Texts are trimmed and compared without regard to case, so " TRUE " gives true; numbers such as 1
// and texts such as "yes" give none.
std::optional<bool> readBoolean(const Json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_string()) {
        const QString t = mcp_core::toQ(value.get<std::string>()).trimmed().toLower();
        if (t == QLatin1String("true")) return true;
        if (t == QLatin1String("false")) return false;
    }
    return std::nullopt;
}

// A missing key, a null and an empty text all come back as empty, so callers cannot tell them
// apart here.
QString paramText(const Json& params, const QString& key) {
    if (!params.is_object()) return {};
    const Json* v = mcp_core::json::find(params, mcp_core::toStd(key));
    return v ? textOf(*v) : QString();
}

std::vector<norbrel_api::GithubMcpServerDefinition> dedupeGithubMcpServers(
    const std::vector<norbrel_api::GithubMcpServerDefinition>& defs) {
    std::vector<norbrel_api::GithubMcpServerDefinition> out;
    QSet<QString> seen;
    for (const auto& d : defs) {
        // Package names and the names standing in for them share one set, so a server without a
        // package is dropped when its name equals an earlier package name.
        const QString key = (d.packageName().isEmpty() ? d.name() : d.packageName()).toLower();
        if (seen.contains(key)) continue;
        seen.insert(key);
        out.push_back(d);
    }
    return out;
}

// An object without a "name" yields an empty text and is skipped. Sorting goes by character code,
// so "Zip" comes before "add".
QStringList toolNamesFromListing(const Json& tools) {
    QStringList names;
    if (!tools.is_array()) return names;
    for (const Json& item : tools) {
        QString name;
        if (item.is_object()) {
            const Json* n = mcp_core::json::find(item, "name");
            name = n ? textOf(*n) : QString();
        } else {
            name = textOf(item);
        }
        name = name.trimmed();
        if (!name.isEmpty() && !names.contains(name)) names << name;
    }
    names.sort(Qt::CaseSensitive);
    return names;
}

// Groups come in a fixed order: the toolbox, the enabled entries, the selected global servers,
// then the remaining own servers. Registry and remote servers ask the running client first and
// fall back to stored names, so a task that is not running still shows what was discovered
// earlier.
QList<mcp_ui_core::ToolGroup> availableToolGroupsForSteps(const ToolGroupSources& s) {
    QList<mcp_ui_core::ToolGroup> groups;
    // Calling an empty std::function throws, so a missing callback is treated as having no live
    // tools.
    const auto live = [&](const QString& id) { return s.liveTools ? s.liveTools(id) : QStringList(); };
    if (s.toolboxEnabled && s.builtIn)
        if (const auto toolbox = s.builtIn(QStringLiteral("toolbox")); toolbox && !toolbox->second.isEmpty())
            groups.append({toolbox->first, toolbox->second});

    for (const auto& entry : s.internalMcps) {
        if (!entry.enabled()) continue;
        if (isRegistryType(entry.mcpType())) {
            const QString id = entry.mcpType().mid(int(qstrlen(kRegistryPrefix)));
            // For the type "gh_mcp_foo" the id is "foo": the client "internal_gh_mcp_foo" is asked
            // first, then "remote_foo", then the discovered names stored under "foo".
            QStringList tools = live(QStringLiteral("internal_") + entry.mcpType());
            if (tools.isEmpty()) tools = live(QStringLiteral("remote_") + id);
            if (tools.isEmpty()) tools = s.discovered.value(id);
            QString label = s.registryName ? s.registryName(id) : QString();
            if (label.isEmpty()) label = entry.label().value_or(id);
            // Added even with no tools, so an enabled registry server stays visible; a built-in
            // server without tools is left out below.
            groups.append({label, tools});
            continue;
        }
        const auto server = s.builtIn ? s.builtIn(entry.mcpType()) : std::nullopt;
        // An unknown type costs only its own group: it is logged and the loop goes on.
        if (!server) {
            log.warning(QStringLiteral("[MCP Registry] Unknown MCP type: ") + entry.mcpType());
            continue;
        }
        if (server->second.isEmpty()) continue;
        groups.append({entry.label().value_or(entry.mcpType()), server->second});
    }

    const auto clientIdOf = [](const std::optional<QString>& name, const QString& url) {
        return name ? *name : QUrl(url).host();
    };
    // Shared by both loops below, so a URL gets one group even if it is selected twice or is also
    // among the own servers.
    QSet<QString> done;
    for (const QString& url : s.selectedGlobalServerUrls) {
        if (done.contains(url)) continue;
        done.insert(url);
        // Points into the caller's vector, which is not changed here, so it stays valid for the
        // whole pass. It stays null when there is no own record for the URL.
        const norbrel_api::McpToolConfig* own = nullptr;
        for (const auto& m : s.mcpServers)
            if (m.serverUrl() == url) {
                own = &m;
                break;
            }
        std::optional<norbrel_api::McpToolConfig> settings;
        for (const auto& g : s.globalServers)
            if (g.serverUrl() == url) {
                settings = g;
                break;
            }
        // After this line `settings` always holds a value: the global record, else the own one,
        // else a bare record with just the URL. The code below relies on that when it dereferences
        // it.
        if (!settings) settings = own ? *own : norbrel_api::McpToolConfig(url);
        // Each source is asked only if the one before gave nothing: live client, chosen record,
        // own record, then the discovered names under the URL. The lists are never merged.
        QStringList tools = live(clientIdOf(settings->name(), url));
        if (tools.isEmpty()) tools = settings->discoveredTools();
        if (tools.isEmpty() && own) tools = own->discoveredTools();
        if (tools.isEmpty()) tools = s.discovered.value(url);
        // A name made only of blanks counts as missing, so the label falls through to the own
        // record's name and at last to the URL.
        QString label = settings->name().value_or(QString()).trimmed();
        if (label.isEmpty() && own) label = own->name().value_or(QString()).trimmed();
        if (label.isEmpty()) label = url;
        groups.append({label, tools});
    }
    for (const auto& m : s.mcpServers) {
        if (done.contains(m.serverUrl())) continue;
        done.insert(m.serverUrl());
        QStringList tools = live(clientIdOf(m.name(), m.serverUrl()));
        if (tools.isEmpty()) tools = m.discoveredTools();
        if (tools.isEmpty()) tools = s.discovered.value(m.serverUrl());
        QString label = m.name().value_or(QString()).trimmed();
        if (label.isEmpty()) label = m.serverUrl();
        groups.append({label, tools});
    }
    return groups;
}

// Existing entries are neither changed nor removed, even those whose type is not offered; new ones
// go behind them.
std::vector<norbrel_api::InternalMcpEntry> withOfferedEntries(std::vector<norbrel_api::InternalMcpEntry> entries,
                                                              const std::vector<InternalMcpInfo>& all, bool serverMode,
                                                              const std::function<QString()>& newId) {
    // Used only for look-up, because offeredServers returns its servers sorted by name while the
    // loop below has to follow the order of `all`.
    QSet<QString> offered;
    for (const InternalMcpInfo& info : offeredServers(all, serverMode)) offered.insert(info.type);
    QSet<QString> present;
    for (const auto& e : entries) present.insert(e.mcpType());
    for (const InternalMcpInfo& info : all) {
        if (!offered.contains(info.type) || present.contains(info.type)) continue;
        // Marked at once, so a type that `all` lists twice gets one entry, described by its first
        // occurrence.
        present.insert(info.type);
        norbrel_api::InternalMcpEntryOptions o;
        o.label = info.displayName;
        o.enabled = false;
        entries.emplace_back(newId(), info.type, o);
    }
    return entries;
}

std::optional<QSet<QString>> enabledToolNamesFromAgentPrompt(const QString& prompt) {
    static const QString separator = QStringLiteral("++#++");
    if (!prompt.contains(separator)) return std::nullopt;
    // Captures what stands between "[NT:" and the next "]", in any letter case. "Load [nt: read |
    // write] ++#++ Report" gives "read" and "write"; the second part has no marker and adds
    // nothing.
    static const QRegularExpression marker(QStringLiteral("\\[NT:\\s*([^\\]]+)\\]"),
                                           QRegularExpression::CaseInsensitiveOption);
    bool anyMarker = false;
    QSet<QString> names;
    for (const QString& part : prompt.split(separator)) {
        // Only the first marker of each part is read.
        const QRegularExpressionMatch m = marker.match(part);
        if (!m.hasMatch()) continue;
        anyMarker = true;
        for (const QString& piece : m.captured(1).split(QLatin1Char('|'))) {
            const QString name = piece.trimmed();
            if (!name.isEmpty()) names.insert(name);
        }
    }
    // No marker at all and a marker without names are different answers: "[NT: |]" beside a
    // separator returns an empty set, not none.
    if (!anyMarker) return std::nullopt;
    return names;
}

// Unlike availableToolGroupsForSteps, this walks only the agent's own records for remote servers,
// so a selected URL without a record gets no group.
QList<mcp_ui_core::ToolGroup> agentToolGroupsForSteps(const ToolGroupSources& s) {
    QList<mcp_ui_core::ToolGroup> groups;
    if (s.toolboxEnabled && s.builtIn)
        if (const auto toolbox = s.builtIn(QStringLiteral("toolbox")); toolbox && !toolbox->second.isEmpty())
            groups.append({toolbox->first, toolbox->second});
    for (const auto& entry : s.internalMcps) {
        if (!entry.enabled()) continue;
        const QString label = entry.label().value_or(entry.mcpType());
        if (isRegistryType(entry.mcpType())) {
            // Only stored discoveries count here: "gh_mcp_foo" is looked up as "foo", and the
            // running client is not asked.
            const QStringList names = s.discovered.value(entry.mcpType().mid(int(qstrlen(kRegistryPrefix))));
            if (!names.isEmpty()) groups.append({label, names});
            continue;
        }
        const auto server = s.builtIn ? s.builtIn(entry.mcpType()) : std::nullopt;
        if (!server) {
            log.warning(QStringLiteral("[MCP Registry] Unknown MCP type: ") + entry.mcpType());
            continue;
        }
        if (!server->second.isEmpty()) groups.append({label, server->second});
    }
    // The set serves only the membership test; the order of the groups comes from `mcpServers`,
    // not from the selection.
    const QSet<QString> selected(s.selectedGlobalServerUrls.begin(), s.selectedGlobalServerUrls.end());
    for (const auto& record : s.mcpServers) {
        if (!selected.contains(record.serverUrl())) continue;
        QStringList tools = record.discoveredTools();
        // The order is the reverse of the other builder: stored names win, and the running client
        // is asked only when there are none, by the record's name or else the URL's host.
        if (tools.isEmpty() && s.liveTools)
            tools = s.liveTools(record.name() ? *record.name() : QUrl(record.serverUrl()).host());
        groups.append({record.name().value_or(record.serverUrl()), tools});
    }
    return groups;
}

norbrel_api::McpToolConfig discoveredGlobalRecord(const QString& url, const QStringList& names,
                                                  const std::optional<norbrel_api::McpToolConfig>& settings,
                                                  const QString& unnamed) {
    const QUrl parsed(url);
    const QString host = parsed.isValid() ? parsed.host() : QString();
    norbrel_api::McpToolConfigOptions o;
    o.name = host.isEmpty() ? unnamed : host;
    // Without settings the record holds just the name, the URL and the tool names.
    if (settings) {
        o.mcpEndpoint = settings->mcpEndpoint();
        o.apiKey = settings->apiKey();
        o.apiPassword = settings->apiPassword();
    }
    o.discoveredTools = names;
    return norbrel_api::McpToolConfig(url, o);
}

QString hostAndPort(const QString& url) {
    const QUrl u(url);
    if (!u.isValid() || u.host().isEmpty()) return QStringLiteral("?");
    return u.port() > 0 ? u.host() + QLatin1Char(':') + QString::number(u.port()) : u.host();
}

} // namespace norbrel::tools_tab

namespace norbrel::tools_tab {

qint64 websiteMaxPagesDefault(std::optional<qint64> preference, qint64 dataSourceLimit) {
    // The limit steps in only when no preference is stored; a stored 0 is still a preference and
    // becomes 1. Without one, a data source limit of 5000 becomes 1000.
    return std::clamp<qint64>(preference.value_or(dataSourceLimit), 1, 1000);
}

} // namespace norbrel::tools_tab
