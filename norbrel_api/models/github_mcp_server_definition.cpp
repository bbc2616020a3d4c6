/*
 * Builds local MCP server records from two kinds of JSON, a stored record and a catalogue entry,
 * and writes a record back as JSON. Both readers check the required texts first and then take the
 * shared fields from commonFields, so a missing field gets the same default on both paths. A
 * stored record keeps its id and state, while a catalogue entry gets a new id, the current time
 * and the default flags. Records have no setters; copyWith builds a changed copy instead.
 */
#include "norbrel_api/models/github_mcp_server_definition.h"

#include "mcp_core/utils/uuid.h"
#include "norbrel_api/models/json_support.h"

namespace norbrel_api {

namespace json = mcp_core::json;
using mcp_core::DateTime;
using mcp_core::Json;

namespace {

// A list or a map may arrive as the JSON text of one (older catalogue and
// server entries); a blank text means none.
std::optional<Json> decodedIfText(const Json& v, std::string_view key) {
    // A value that is not a text passes through unchanged, so the callers still check for an array
    // or an object. The text ["--stdio"] becomes an array of one element, a text of spaces gives
    // nullopt, and the text [1, throws with the key in the message.
    if (!v.is_string()) return v;
    const QString text = QString::fromStdString(v.get_ref<const std::string&>());
    if (text.trimmed().isEmpty()) return std::nullopt;
    auto decoded = json::tryParse(text.toStdString());
    if (!decoded) throw mcp_core::JsonReadError("\"" + std::string(key) + "\": text is not valid JSON");
    return decoded;
}

// Lenient about the kind: an absent key, a blank text and a decoded value that is not an array,
// such as 5, give an empty list. Text that is not JSON still throws through decodedIfText.
QStringList parseStringList(const Json& obj, std::string_view key) {
    const Json* v = json::find(obj, key);
    if (!v) return {};
    const auto value = decodedIfText(*v, key);
    QStringList out;
    if (!value || !value->is_array()) return out;
    for (const auto& el : *value) out.push_back(mcp_core::json::textForm(el));
    return out;
}

// Follows the same rules as parseStringList, but for an object: the text {"A":"1"} gives the one
// pair A and 1, and an array gives no pairs. The pairs take the order in which the Json object
// iterates.
EnvVarList parseStringMap(const Json& obj, std::string_view key) {
    const Json* v = json::find(obj, key);
    if (!v) return {};
    const auto value = decodedIfText(*v, key);
    EnvVarList out;
    if (!value || !value->is_object()) return out;
    for (auto it = value->begin(); it != value->end(); ++it)
        out.emplace_back(QString::fromStdString(it.key()), mcp_core::json::textForm(it.value()));
    return out;
}

// A date-time text that does not parse counts as absent.
std::optional<DateTime> lenientDateTime(const Json& obj, std::string_view key) {
    // Just the parsing is lenient: a value that is not a text, such as a number, still throws
    // here. detail::optionalDateTime differs in that it also throws for a text it cannot parse.
    const auto text = json::optionalText(obj, key);
    if (!text) return std::nullopt;
    return DateTime::parse(*text);
}

// The fields that a stored record and a catalogue entry share.
GithubMcpServerDefinition::Options commonFields(const Json& j) {
    // The environment values, the three flags and installedAt keep their struct defaults here.
    // fromJson fills them in afterwards, and fromRegistryEntry relies on them staying untouched.
    GithubMcpServerDefinition::Options o;
    o.description = json::textOr(j, "description");
    o.githubUrl = json::textOr(j, "githubUrl");
    o.language = json::textOr(j, "language", QStringLiteral("python"));
    o.installType = json::textOr(j, "installType", QStringLiteral("uvx"));
    o.category = json::textOr(j, "category", QStringLiteral("other"));
    o.entryPoint = json::optionalText(j, "entryPoint");
    o.launchArgs = parseStringList(j, "launchArgs");
    o.requiredEnvVars = parseStringList(j, "requiredEnvVars");
    return o;
}

} // namespace

GithubMcpServerDefinition::GithubMcpServerDefinition(QString id, QString name, QString displayName, QString packageName,
                                                     DateTime createdAt, Options options)
    : _id(std::move(id)),
      _name(std::move(name)),
      _displayName(std::move(displayName)),
      _packageName(std::move(packageName)),
      _createdAt(createdAt),
      _o(std::move(options)) {}

// Unset values keep their key, so installedAt is written as null rather than left out. Lists and
// the map are written as real arrays and objects, even if they were read from JSON text.
Json GithubMcpServerDefinition::toJson() const {
    Json j = Json::object();
    j["id"] = json::text(_id);
    j["name"] = json::text(_name);
    j["displayName"] = json::text(_displayName);
    j["description"] = json::text(_o.description);
    j["githubUrl"] = json::text(_o.githubUrl);
    j["language"] = json::text(_o.language);
    j["installType"] = json::text(_o.installType);
    j["packageName"] = json::text(_packageName);
    j["entryPoint"] = json::optText(_o.entryPoint);
    j["launchArgs"] = json::textList(_o.launchArgs);
    j["requiredEnvVars"] = json::textList(_o.requiredEnvVars);
    Json env = Json::object();
    // Assignment by key merges duplicates that EnvVarList can hold: the pairs (A, 1) and (A, 2)
    // are written as {"A": "2"}, the later one winning.
    for (const auto& [k, v] : _o.envVars) env[k.toStdString()] = v.toStdString();
    j["envVars"] = std::move(env);
    j["category"] = json::text(_o.category);
    j["isInstalled"] = _o.isInstalled;
    j["isActive"] = _o.isActive;
    j["isManual"] = _o.isManual;
    j["installedAt"] = detail::dateTime(_o.installedAt);
    j["createdAt"] = json::text(_createdAt.toIso8601());
    return j;
}

// Reads the three required texts before anything else, so a record without one of them throws
// before its optional parts are looked at.
GithubMcpServerDefinition GithubMcpServerDefinition::fromJson(const Json& j) {
    detail::requireRecord(j, "server definition");
    QString id = json::requiredText(j, "id");
    QString name = json::requiredText(j, "name");
    QString packageName = json::requiredText(j, "packageName");
    // Uses name as the fallback, so name must not be moved from before this line.
    QString displayName = json::textOr(j, "displayName", name);
    Options o = commonFields(j);
    o.envVars = parseStringMap(j, "envVars");
    o.isInstalled = json::boolOr(j, "isInstalled", false);
    o.isActive = json::boolOr(j, "isActive", false);
    o.isManual = json::boolOr(j, "isManual", false);
    o.installedAt = lenientDateTime(j, "installedAt");
    // A missing or unreadable createdAt becomes the time of reading. Two reads of such a record
    // can therefore differ in createdAt and compare unequal, since operator== includes it.
    const DateTime createdAt = lenientDateTime(j, "createdAt").value_or(DateTime::now());
    return GithubMcpServerDefinition(std::move(id), std::move(name), std::move(displayName), std::move(packageName),
                                     createdAt, std::move(o));
}

// An id or createdAt in the entry is ignored. Each call makes a new UUID, so reading the same
// entry twice gives two distinct records. Both start with isInstalled, isActive and isManual false
// and without an installedAt.
GithubMcpServerDefinition GithubMcpServerDefinition::fromRegistryEntry(const Json& entry) {
    detail::requireRecord(entry, "registry entry");
    QString name = json::requiredText(entry, "name");
    QString packageName = json::requiredText(entry, "packageName");
    QString displayName = json::textOr(entry, "displayName", name);
    Options o = commonFields(entry); // environment values of an entry are never taken over
    return GithubMcpServerDefinition(mcp_core::newUuidV4(), std::move(name), std::move(displayName),
                                     std::move(packageName), DateTime::now(), std::move(o));
}

// An unset field in the changes means "keep". The flags are optional for this reason: isActive set
// to false switches the flag off, while an unset isActive leaves it alone. The id, name,
// packageName and createdAt carry over.
GithubMcpServerDefinition GithubMcpServerDefinition::copyWith(const Changes& c) const {
    Options o = _o;
    if (c.description) o.description = *c.description;
    if (c.envVars) o.envVars = *c.envVars;
    if (c.isInstalled) o.isInstalled = *c.isInstalled;
    if (c.isActive) o.isActive = *c.isActive;
    if (c.isManual) o.isManual = *c.isManual;
    // As nullopt means "keep", a date can be replaced here but not cleared.
    if (c.installedAt) o.installedAt = c.installedAt;
    return GithubMcpServerDefinition(_id, _name, c.displayName.value_or(_displayName), _packageName, _createdAt,
                                     std::move(o));
}

} // namespace norbrel_api
