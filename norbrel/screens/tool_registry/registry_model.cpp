/*
 * Turns definitions and tool lists into what the tool server library shows, without I/O.
 * InstalledMaps is the one type here with state: its two maps answer lookups by id and by package,
 * and its id list gives them a stable order. filterCurated reads those maps to lay the installed
 * state over the catalogue, while the remaining functions depend on their arguments and, for
 * labels, on the current language. The environment helpers work from a definition, and
 * toolsFromList gives each tool an object schema that examplePrompt can then read.
 */
#include "norbrel/screens/tool_registry/registry_model.h"

#include "mcp_core/utils/json_read.h"
#include "norbrel/l10n/l.h"

#include <nlohmann/json.hpp>

#include <QRegularExpression>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace norbrel::tool_registry {

QString serverKey(const QString& id) { return QString::fromLatin1(kServerKeyPrefix) + id; }

// All three containers go together, since an id left in the order list would be pushed a second
// time by nothing but would still be walked by inIdOrder.
void InstalledMaps::clear() {
    byId.clear();
    byPackage.clear();
    idOrder.clear();
}

void InstalledMaps::put(const Definition& definition) {
    // The id joins the order list only when the map does not hold it yet, so this test has to come
    // before the insert. Putting a, b and then a again leaves the order a, b with the newer a.
    if (byId.find(definition.id()) == byId.end()) idOrder.push_back(definition.id());
    byId.insert_or_assign(definition.id(), definition);
    byPackage.insert_or_assign(definition.packageName(), definition);
}

void InstalledMaps::putPackageOnly(const Definition& definition) {
    // Neither the id map nor the order list is touched, so filterCurated can find this copy by
    // package while inIdOrder does not return it.
    byPackage.insert_or_assign(definition.packageName(), definition);
}

void InstalledMaps::remove(const Definition& definition) {
    byId.erase(definition.id());
    byPackage.erase(definition.packageName());
    // std::remove only shifts the kept ids forward and returns the new end; the erase then cuts
    // off the tail. An id that is not held changes nothing.
    idOrder.erase(std::remove(idOrder.begin(), idOrder.end(), definition.id()), idOrder.end());
}

std::vector<Definition> InstalledMaps::inIdOrder() const {
    std::vector<Definition> result;
    result.reserve(idOrder.size());
    // The order list drives the walk because an unordered_map has no dependable order of its own.
    for (const QString& id : idOrder)
        if (auto it = byId.find(id); it != byId.end()) result.push_back(it->second);
    return result;
}

std::vector<Definition> filterCurated(const std::vector<Definition>& catalogue, const InstalledMaps& installed,
                                      const CuratedFilter& filter) {
    const bool allCategories = filter.category == u"all"_s;
    const bool allTypes = filter.installType == u"all"_s;
    const QString needle = filter.search.trimmed().toLower();
    std::vector<Definition> result;
    for (const Definition& entry : catalogue) {
        // The category is tested on the catalogue's entry, before the installed copy takes its
        // place, so a server stays in its catalogue category whatever its stored copy says.
        if (!allCategories && entry.category() != filter.category) continue;
        // From here on `shown` decides: the install type, the search and the result all use the
        // installed copy when there is one. A catalogue entry of type "npm" that was installed as
        // "npx" is therefore found under "npx". The pointer refers into the catalogue or the maps
        // and is copied only at the end.
        const Definition* shown = &entry;
        if (auto it = installed.byId.find(entry.id()); it != installed.byId.end()) shown = &it->second;
        else if (auto pit = installed.byPackage.find(entry.packageName()); pit != installed.byPackage.end())
            shown = &pit->second;
        if (!allTypes && shown->installType() != filter.installType) continue;
        if (!needle.isEmpty() && !shown->displayName().contains(needle, Qt::CaseInsensitive) &&
            !shown->description().contains(needle, Qt::CaseInsensitive) &&
            !shown->packageName().contains(needle, Qt::CaseInsensitive))
            continue;
        result.push_back(*shown);
    }
    return result;
}

QString categoryLabel(const QString& category) {
    const L& l = L::of();
    if (category == u"all"_s) return l.regCatAll();
    if (category == u"files"_s) return l.regCatFiles();
    if (category == u"web"_s) return l.regCatWeb();
    if (category == u"databases"_s) return l.regCatDatabases();
    if (category == u"productivity"_s) return l.regCatProductivity();
    // The other categories the program's own catalogue uses; a category only
    // a downloaded catalogue knows is shown as it is named there.
    if (category == u"developer"_s) return l.regCatDeveloper();
    if (category == u"knowledge"_s) return l.regCatKnowledge();
    if (category == u"utilities"_s) return l.regCatUtilities();
    if (category.isEmpty()) return l.regCatOther();
    // Only the first character changes: "finance" becomes "Finance" and "dataTools" becomes
    // "DataTools".
    return category.left(1).toUpper() + category.mid(1);
}

QStringList installTypeChips(int width) {
    // The bound itself counts as wide: 600 gives three chips, 599 gives four with "all" first.
    if (width >= kWideFilterWidth) return {u"uvx"_s, u"pip"_s, u"npm"_s};
    return {u"all"_s, u"uvx"_s, u"pip"_s, u"npm"_s};
}

// Takes the list by value so that the hand-added definitions can be moved out of it; a caller that
// still needs its list passes a copy.
std::vector<Definition> myServers(std::vector<Definition> definitions) {
    std::vector<Definition> manual;
    for (Definition& d : definitions)
        if (d.isManual()) manual.push_back(std::move(d));
    auto timeOf = [](const Definition& d) { return d.installedAt().value_or(d.createdAt()).microsSinceEpoch(); };
    // Later times sort first, and the stable sort leaves servers with equal times in the order
    // they came in.
    std::stable_sort(manual.begin(), manual.end(),
                     [&](const Definition& a, const Definition& b) { return timeOf(a) > timeOf(b); });
    return manual;
}

QString manualServerName(const QString& package) {
    static const QRegularExpression outside(u"[^a-zA-Z0-9_\\-]"_s);
    QString name = package.trimmed();
    // Each outside character gives its own dash and runs are not merged, so "@acme/tool" becomes
    // "-acme-tool".
    name.replace(outside, u"-"_s);
    return name.toLower();
}

QString shellQuoted(const QString& word) {
    QString escaped = word;
    // A single quote cannot stand inside single quotes, so each one closes the word, adds an
    // escaped quote and opens the word again: it's becomes 'it'\''s'.
    escaped.replace(u"'"_s, u"'\\''"_s);
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

QString commandDisplay(const QString& installType, const QString& package) {
    const QString p = package.trimmed();
    // A blank package gives no text at all rather than a command without its argument; an install
    // type not listed below ends the same way.
    if (p.isEmpty()) return {};
    const QString q = shellQuoted(p);
    if (installType == u"npm"_s) return u"npm install -g "_s + q;
    if (installType == u"npx"_s)
        return u"# npx runs packages on-demand — no separate install step needed.\n"_s +
               u"# The server will be launched with: npx "_s + q + u"\n"_s +
               u"# Click \"Execute & Save\" to register it without installing."_s;
    if (installType == u"uvx"_s) return u"uv tool install "_s + q;
    if (installType == u"pip"_s) return u"pip install "_s + q;
    return {};
}

bool isSecretVariable(const QString& name) {
    // The name is matched by substring after upper-casing, so "github_token" and "API_KEY_2" both
    // count. ServerCard picks a masked or a plain field by this answer.
    const QString upper = name.toUpper();
    for (const char* word : {"KEY", "TOKEN", "SECRET", "PASSWORD"})
        if (upper.contains(QLatin1String(word))) return true;
    return false;
}

QStringList envFieldNames(const Definition& definition) {
    // One argument may hold several placeholders: "{{HOST}}:{{PORT}}" yields HOST and PORT. Only
    // word characters may stand between the braces, so "{{ HOST }}" with blanks is not taken as
    // one.
    static const QRegularExpression placeholder(u"\\{\\{(\\w+)\\}\\}"_s);
    QStringList names;
    for (const QString& name : definition.requiredEnvVars())
        if (!names.contains(name)) names.append(name);
    for (const QString& argument : definition.launchArgs()) {
        auto it = placeholder.globalMatch(argument);
        while (it.hasNext()) {
            const QString name = it.next().captured(1);
            if (!names.contains(name)) names.append(name);
        }
    }
    return names;
}

QString envValue(const Definition& definition, const QString& name) {
    for (const auto& [key, value] : definition.envVars())
        if (key == name) return value;
    return {};
}

QString examplePrompt(const QString& toolName, const mcp_core::Json& inputSchema) {
    const mcp_core::Json* properties =
        inputSchema.is_object() ? mcp_core::json::find(inputSchema, "properties") : nullptr;
    // A schema that is no object, or has no usable properties, ends here, so the code below may
    // rely on both being objects.
    if (!properties || !properties->is_object() || properties->empty()) return u"Call "_s + toolName;
    QStringList chosen;
    if (const mcp_core::Json* required = mcp_core::json::find(inputSchema, "required");
        required && required->is_array())
        for (const auto& item : *required)
            if (item.is_string()) chosen << QString::fromStdString(item.get<std::string>());
    // Reached when "required" is missing, is not a list or holds no text; at most two properties
    // then keep the prompt short. Required names are all taken, however many there are.
    if (chosen.isEmpty())
        for (auto it = properties->begin(); it != properties->end() && chosen.size() < 2; ++it)
            chosen << QString::fromStdString(it.key());
    QStringList parts;
    for (const QString& name : chosen) parts << name + u"=\"<value>\""_s;
    return u"Call "_s + toolName + u" with "_s + parts.join(u", "_s);
}

std::vector<McpToolDescriptor> toolsFromList(const mcp_core::Json& list) {
    std::vector<McpToolDescriptor> tools;
    if (!list.is_array()) return tools;
    for (const auto& item : list) {
        if (!item.is_object()) continue;
        const mcp_core::Json* name = mcp_core::json::find(item, "name");
        if (!name || !name->is_string()) continue;
        McpToolDescriptor tool;
        tool.name = QString::fromStdString(name->get<std::string>());
        if (const mcp_core::Json* d = mcp_core::json::find(item, "description"); d && d->is_string())
            tool.description = QString::fromStdString(d->get<std::string>());
        // A tool without an object schema gets an empty one, so readers can look up "properties"
        // without testing the schema's type first.
        if (const mcp_core::Json* s = mcp_core::json::find(item, "inputSchema"); s && s->is_object())
            tool.inputSchema = *s;
        else tool.inputSchema = mcp_core::Json{{"type", "object"}, {"properties", mcp_core::Json::object()}};
        tools.push_back(std::move(tool));
    }
    return tools;
}

} // namespace norbrel::tool_registry
