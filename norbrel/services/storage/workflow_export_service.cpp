/*
 * Turns workflow tasks into skill documents (markdown with YAML front matter) or zip packages that
 * carry Python scripts beside them, and reads both back into tasks and tools. An export collects
 * the library tools that a task's texts name, asks for a folder and a file name, and writes the
 * finished bytes in one step. An import reads and parses on a worker, then saves skill by skill
 * and asks before replacing a task of the same name. Both directions meet in sanitizeSkillName,
 * which gives the folder that a task's scripts are written to and looked for in. Bad input is
 * thrown up to the flows, which log it and return its text.
 */
#include "norbrel/services/storage/workflow_export_service.h"

#include "mcp_core/utils/zip_api.h"
#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"
#include "mcp_core/utils/run_on_worker.h"
#include "mcp_core/utils/uuid.h"
#include "norbrel/l10n/l.h"
#include "norbrel/repositories/i_task_repository.h"
#include "norbrel/services/storage/py_tool_library_service.h"
#include "norbrel/utils/app_logger.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>
#include <QWidget>

#include <yaml-cpp/yaml.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <set>

namespace norbrel {

using mcp_core::Json;
using norbrel_api::Agent;
using norbrel_api::Edge;
using norbrel_api::ExecutionPlan;
using norbrel_api::InternalMcpEntry;
using norbrel_api::McpToolConfig;
using norbrel_api::TaskLlmConfig;
using norbrel_api::WorkflowTask;

namespace {

using mcp_core::libzip;

const QString kUnsupported = QStringLiteral("Unsupported file type. Please select a .zip or .md file.");
// Used, like kBadSkillInZip below, when parseSkillContent gives nothing because the front matter
// is absent, unclosed or no mapping. YAML that does not parse is thrown with the parser's own
// message instead.
const QString kBadMarkdown =
    QStringLiteral("Failed to parse skill markdown file. Missing or invalid YAML frontmatter.");
const QString kNoSkillInZip = QStringLiteral("Zip file does not contain skills.md or SKILL.md");
const QString kBadSkillInZip = QStringLiteral("Failed to parse skills.md inside the zip. Invalid format.");

// Where a remote server read without an address is looked for: a server on
// the user's own machine.
const QString kDefaultServerUrl = QStringLiteral("http://localhost:8080");

// The built-in server types a skill may require ("-" read as "_").
const std::set<QString>& recognisedTypes() {
    // Only underscore forms are listed, because isRecognised converts its argument first:
    // "web-search" is looked up as "web_search". The comparison is otherwise exact, so "Shell" is
    // not recognised.
    static const std::set<QString> types = {"web_search",
                                            "weather",
                                            "weather_retrieval",
                                            "ssh",
                                            "shell",
                                            "imap",
                                            "email",
                                            "chart",
                                            "mermaid",
                                            "file",
                                            "excel",
                                            "website_search",
                                            "web_index",
                                            "document",
                                            "document_search",
                                            "home_assistant",
                                            "gmail",
                                            "google_calendar",
                                            "google_drive",
                                            "js_bridge",
                                            "py_bridge",
                                            "toolbox"};
    return types;
}

QString underscored(QString text) {
    text.replace(QLatin1Char('-'), QLatin1Char('_'));
    return text;
}

bool isRecognised(const QString& text) { return recognisedTypes().count(underscored(text)) > 0; }

// Milliseconds since the epoch, never the same twice in one process: two
// agents read without ids must not share one, or their edges would mix.
QString timeId() {
    static std::atomic<std::int64_t> last{0};
    std::int64_t now = mcp_core::DateTime::now().millisSinceEpoch();
    std::int64_t prev = last.load();
    // The exchange succeeds only if no other thread has moved last meanwhile; otherwise prev is
    // reloaded and a new candidate is computed. With the clock and last both at 1000, the first
    // caller gets 1001 and the next 1002, so the result may run slightly ahead of the clock but
    // does not repeat.
    while (true) {
        const std::int64_t next = std::max(now, prev + 1);
        if (last.compare_exchange_weak(prev, next)) return QString::number(next);
    }
}

// Microseconds since the epoch, never the same twice in one process, so two
// entries made in one read always differ.
QString entryId() {
    // A counter of its own, separate from the one in timeId, since the two count in different
    // units.
    static std::atomic<std::int64_t> last{0};
    std::int64_t now = mcp_core::DateTime::now().microsSinceEpoch();
    std::int64_t prev = last.load();
    while (true) {
        const std::int64_t next = std::max(now, prev + 1);
        if (last.compare_exchange_weak(prev, next)) return QString::number(next);
    }
}

// ---- YAML scalars under the YAML 1.2 core schema ----
//
// yaml-cpp leaves resolution to the caller: a plain scalar carries the tag
// "?", a quoted one "!". Only plain scalars (or explicit tags) take a kind
// other than text, so a quoted "0.7" stays a text and "yes" is no boolean.

enum class Kind { null, boolean, integer, real, text, mapping, sequence };

const QString kTagPrefix = QStringLiteral("tag:yaml.org,2002:");

// Every typed read below goes through this one classification. An undefined node counts as null,
// so callers treat an absent key and an empty value alike. An explicit tag decides by itself,
// without a look at the scalar, which is why intValue can still fail on a node classed as an
// integer.
Kind kindOf(const YAML::Node& node) {
    if (!node.IsDefined() || node.IsNull()) return Kind::null;
    if (node.IsMap()) return Kind::mapping;
    if (node.IsSequence()) return Kind::sequence;
    const QString tag = QString::fromStdString(node.Tag());
    const QString s = QString::fromStdString(node.Scalar());
    if (tag.startsWith(kTagPrefix)) {
        const QString t = tag.mid(kTagPrefix.size());
        if (t == QLatin1String("bool")) return Kind::boolean;
        if (t == QLatin1String("int")) return Kind::integer;
        if (t == QLatin1String("float")) return Kind::real;
        if (t == QLatin1String("null")) return Kind::null;
        return Kind::text;
    }
    // Quoted and block scalars and custom tags stop here; only an untagged plain scalar is matched
    // against the patterns.
    if (tag != QLatin1String("?")) return Kind::text;
    static const QRegularExpression boolean(QStringLiteral("^(true|True|TRUE|false|False|FALSE)$"));
    static const QRegularExpression integer(QStringLiteral("^([-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+)$"));
    static const QRegularExpression real(QStringLiteral(
        "^([-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?|[-+]?\\.(inf|Inf|INF)|\\.nan|\\.NaN|\\.NAN)$"));
    if (boolean.match(s).hasMatch()) return Kind::boolean;
    // Must come before the real pattern, which matches plain digits too: "12" would otherwise be
    // classed as a real and integerOf would refuse it.
    if (integer.match(s).hasMatch()) return Kind::integer;
    if (real.match(s).hasMatch()) return Kind::real;
    return Kind::text;
}

// Meant for nodes that kindOf classed as boolean: the plain spellings it accepts begin with t, T,
// f or F, so the first letter is enough.
bool boolValue(const YAML::Node& node) { return node.Scalar().front() == 't' || node.Scalar().front() == 'T'; }

// None when the text is no number or does not fit 64 bits. The prefix picks the base: "0x1F" gives
// 31, "0o17" gives 15, and "010" is decimal 10 because a bare leading zero does not mean octal in
// the core schema.
std::optional<std::int64_t> intValue(const YAML::Node& node) {
    const QString s = QString::fromStdString(node.Scalar());
    bool ok = false;
    std::int64_t v = 0;
    if (s.startsWith(QLatin1String("0x"))) v = s.mid(2).toLongLong(&ok, 16);
    else if (s.startsWith(QLatin1String("0o"))) v = s.mid(2).toLongLong(&ok, 8);
    else v = s.toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return v;
}

double realValue(const YAML::Node& node) {
    const QString s = QString::fromStdString(node.Scalar());
    const QString lower = s.toLower();
    if (lower.endsWith(QLatin1String(".inf")))
        return s.startsWith(QLatin1Char('-')) ? -std::numeric_limits<double>::infinity()
                                              : std::numeric_limits<double>::infinity();
    if (lower == QLatin1String(".nan")) return std::numeric_limits<double>::quiet_NaN();
    if (kindOf(node) == Kind::integer) return static_cast<double>(intValue(node).value_or(0));
    return s.toDouble();
}

// A YAML value as text; none for an absent key or an empty (null) value.
std::optional<QString> textOf(const YAML::Node& node) {
    if (!node.IsDefined() || node.IsNull()) return std::nullopt;
    if (node.IsScalar()) return QString::fromStdString(node.Scalar());
    // A list or mapping is written in one-line flow style, such as "[a, b]". Scalars above keep
    // their exact spelling, so 1.0 stays "1.0" and is not reformatted as a number.
    YAML::Emitter out;
    out << YAML::Flow << node;
    return QString::fromUtf8(out.c_str());
}

// A YAML value as JSON, with the scalar kinds above.
Json jsonOf(const YAML::Node& node) {
    switch (kindOf(node)) {
    case Kind::null: return nullptr;
    case Kind::boolean: return boolValue(node);
    case Kind::integer:
        // An integer beyond 64 bits keeps its digits as text, so its value is not changed by
        // rounding or wrapping.
        if (auto v = intValue(node)) return *v;
        return node.Scalar();
    case Kind::real: {
        const double d = realValue(node);
        // JSON has no infinity or NaN, so these stay in the spelling of the YAML.
        if (std::isfinite(d)) return d;
        return node.Scalar();
    }
    case Kind::text: return node.Scalar();
    case Kind::sequence: {
        Json list = Json::array();
        for (const auto& item : node) list.push_back(jsonOf(item));
        return list;
    }
    case Kind::mapping: {
        Json map = Json::object();
        // JSON keys are text, so other keys go through textOf: 1 becomes "1" and a null key the
        // empty text. When two keys come out equal, the later value wins.
        for (const auto& entry : node)
            map[textOf(entry.first).value_or(QString()).toStdString()] = jsonOf(entry.second);
        return map;
    }
    }
    return nullptr;
}

// Looks a key up without touching the node. A missing key, or a parent that is no mapping, gives
// an undefined node that can still be asked IsMap or IsSequence, whereas the node yaml-cpp's const
// operator[] returns for a missing key throws on that. This is what lets lookups be nested, as in
// child(child(metadata, "hermes"), ...). Of repeated keys the first counts.
YAML::Node child(const YAML::Node& map, const char* key) {
    if (!map.IsMap()) return YAML::Node(YAML::NodeType::Undefined);
    for (const auto& entry : map)
        if (entry.first.IsScalar() && entry.first.Scalar() == key) return entry.second;
    return YAML::Node(YAML::NodeType::Undefined);
}

QString textAt(const YAML::Node& map, const char* key, const QString& fallback = QString()) {
    return textOf(child(map, key)).value_or(fallback);
}

// Marked noreturn because its callers go on as if the check had passed; integerOf dereferences its
// optional right after the call.
[[noreturn]] void wrongKind(const char* key, const char* kind) {
    throw WorkflowExportError(QStringLiteral("\"%1\" must be %2").arg(QString::fromUtf8(key), QString::fromUtf8(kind)));
}

// Absent and null give the fallback, but a value of another kind is an error and not a silent
// default: chat_mode: "true" with quotes is text and throws.
bool flagOf(const YAML::Node& node, const char* key, bool fallback = false) {
    const YAML::Node v = child(node, key);
    const Kind kind = kindOf(v);
    if (kind == Kind::null) return fallback;
    if (kind != Kind::boolean) wrongKind(key, "a boolean");
    return boolValue(v);
}

// Accepts integers as well as reals, so temperature: 1 works like temperature: 1.0.
double numberOf(const YAML::Node& node, const char* key, double fallback) {
    const YAML::Node v = child(node, key);
    const Kind kind = kindOf(v);
    if (kind == Kind::null) return fallback;
    if (kind != Kind::integer && kind != Kind::real) wrongKind(key, "a number");
    return realValue(v);
}

// A real is refused even when it is whole: max_tokens: 100.0 throws, as does an integer that does
// not fit 64 bits.
std::int64_t integerOf(const YAML::Node& node, const char* key, std::int64_t fallback) {
    const YAML::Node v = child(node, key);
    const Kind kind = kindOf(v);
    if (kind == Kind::null) return fallback;
    const auto value = kind == Kind::integer ? intValue(v) : std::nullopt;
    if (!value) wrongKind(key, "an integer");
    return *value;
}

// A list value that must be a list when present.
YAML::Node listOf(const YAML::Node& node, const char* key) {
    // Null and absent become an undefined node, which callers test with IsDefined before they
    // iterate.
    const YAML::Node v = child(node, key);
    const Kind kind = kindOf(v);
    if (kind == Kind::null) return YAML::Node(YAML::NodeType::Undefined);
    if (kind != Kind::sequence) wrongKind(key, "a list");
    return v;
}

// ---- reading pieces of the front matter ----

TaskLlmConfig llmConfigOf(const YAML::Node& settings) {
    // A setting of the wrong kind throws and ends the read of the whole document. A missing one
    // takes the default given here, so an empty llm_settings mapping still yields a complete
    // configuration.
    TaskLlmConfig::Options o;
    o.temperature = numberOf(settings, "temperature", 0.2);
    o.maxTokens = integerOf(settings, "max_tokens", 0);
    Json extra = Json::object();
    extra["is_slm"] = flagOf(settings, "is_slm", false);
    extra["is_multi_modal"] = flagOf(settings, "is_multi_modal", true);
    extra["thinking"] = flagOf(settings, "thinking", false);
    extra["use_native_tool_call"] = flagOf(settings, "use_native_tool_call", true);
    extra["use_safe_tool_call"] = flagOf(settings, "use_safe_tool_call", false);
    o.extraParams = std::move(extra);
    return TaskLlmConfig(textAt(settings, "provider"), textAt(settings, "model"), std::move(o));
}

McpToolConfig remoteServerOf(const YAML::Node& item) {
    McpToolConfig::Options o;
    o.name = textAt(item, "name", QStringLiteral("mcp_server"));
    o.description = textOf(child(item, "description"));
    o.mcpEndpoint = textAt(item, "mcp_endpoint", QStringLiteral("/mcp"));
    o.apiKey = textOf(child(item, "api_key"));
    return McpToolConfig(textAt(item, "server_url", kDefaultServerUrl), std::move(o));
}

struct Requirements {
    std::vector<QString> types; // underscore forms, in order, once each
    // Refers to the caller's list, so add can extend it in place. The list must outlive this
    // object, and its content must not be moved away before the last add.
    std::vector<McpToolConfig>& servers;

    // Sorts one requirement into a built-in type or a remote server. "web-search" followed by
    // "web_search" leaves a single type; a text equal to a known server's name adds nothing; a new
    // http or https address becomes a server named by that address. Other text is dropped without
    // an error.
    void add(const QString& raw) {
        const QString text = raw.trimmed();
        if (text.isEmpty()) return;
        if (isRecognised(text)) {
            const QString type = underscored(text);
            if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
            return;
        }
        for (const McpToolConfig& s : servers)
            if (s.name() == text) return;
        if (text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"))) {
            McpToolConfig::Options o;
            o.name = text;
            o.description = QStringLiteral("Required tool capability: ") + text;
            servers.emplace_back(text, std::move(o));
        }
    }
    void addAll(const YAML::Node& list) {
        if (!list.IsSequence()) return;
        // A null item turns into the empty text, which add ignores.
        for (const auto& item : list) add(textOf(item).value_or(QString()));
    }
};

// Expects the complete server list, because mcp_tools refers to servers by name and a name that is
// not found is left out.
Agent agentOf(const YAML::Node& item, const std::vector<McpToolConfig>& servers) {
    Agent::Options o;
    o.systemPrompt = textOf(child(item, "system_prompt"));
    o.chatMode = flagOf(item, "chat_mode");
    o.stopAfterToolCall = flagOf(item, "stop_after_tool_call");
    const YAML::Node tools = listOf(item, "mcp_tools");
    if (tools.IsDefined()) {
        for (const auto& t : tools) {
            const QString text = textOf(t).value_or(QString()).trimmed();
            // Built-in names are passed over here even if a server carries the same name; an
            // agent's built-in types come from internal_mcps below.
            if (isRecognised(text)) continue;
            const auto it =
                std::find_if(servers.begin(), servers.end(), [&](const McpToolConfig& s) { return s.name() == text; });
            // The agent gets its own copy of the configuration, so it is unaffected when the
            // server list is later moved into the task.
            if (it != servers.end()) o.mcpTools.push_back(*it);
        }
    }
    const YAML::Node internal = listOf(item, "internal_mcps");
    if (internal.IsDefined())
        for (const auto& t : internal)
            o.internalMcps.emplace_back(entryId(), underscored(textOf(t).value_or(QString()).trimmed()));
    return Agent(textAt(item, "id", timeId()), textAt(item, "name", QStringLiteral("Agent")), textAt(item, "prompt"),
                 std::move(o));
}

// The agent ids are taken as written and not checked against the agents read, so an edge may name
// an id that no agent has.
Edge edgeOf(const YAML::Node& item) {
    return Edge(textAt(item, "id", timeId()), textAt(item, "source_agent_id"), textAt(item, "variable"),
                textAt(item, "operator"), textAt(item, "value"), textAt(item, "target_agent_id"));
}

PyToolDefinition inlineToolOf(const YAML::Node& item) {
    const auto name = textOf(child(item, "name"));
    // The id falls back to the name and then to a fixed word, so it need not be unique;
    // storeImportedTools replaces one that is already taken.
    const QString id = textOf(child(item, "id")).value_or(name.value_or(QStringLiteral("imported")));
    const YAML::Node schema = child(item, "inputSchema");
    const YAML::Node active = child(item, "isActive");
    // More lenient than flagOf: a value that is no boolean counts as active instead of raising an
    // error.
    const bool isActive = kindOf(active) == Kind::boolean ? boolValue(active) : true;
    const mcp_core::DateTime now = mcp_core::DateTime::now();
    return PyToolDefinition(id, name.value_or(QStringLiteral("tool")), textAt(item, "description"),
                            schema.IsMap() ? jsonOf(schema) : Json::object(), textAt(item, "code"),
                            textAt(item, "requirements"), false, isActive, textAt(item, "generationPrompt"),
                            textAt(item, "testArgs"), now, now);
}

// ---- packages ----

bool isZip(const QString& name) { return name.toLower().endsWith(QLatin1String(".zip")); }
bool isMarkdown(const QString& name) { return name.toLower().endsWith(QLatin1String(".md")); }

struct ZipEntry {
    QString name;
    QByteArray bytes;
};

// A relative path that stays inside the package's folder.
bool isSafeEntryName(const QString& raw) {
    QString name = raw;
    // Both separators are treated as one before the checks, so "..\x" is caught by the same test
    // as "../x".
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QChar(0))) return false;
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':')) return false; // a drive letter
    // Whole path components are compared: "a/../b" is refused while "a..b" passes.
    for (const QString& part : name.split(QLatin1Char('/')))
        if (part == QLatin1String("..")) return false;
    return true;
}

bool isLink(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (libzip().zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) return false;
    // For entries made on Unix the upper 16 bits of the attributes hold the file mode. 0xA1FF0000
    // shifted by 16 is octal 120777; masked with S_IFMT it leaves 120000, the symbolic link type.
    return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// Every file entry in order, folders left out. Refuses the whole package,
// before any entry is used, when it breaks a limit or holds an unsafe entry.
std::vector<ZipEntry> readZip(const QByteArray& bytes) {
    zip_error_t error;
    libzip().zip_error_init(&error);
    // The zero before the error argument tells libzip not to take ownership of the memory. The
    // source reads straight from bytes, which therefore must live as long as the archive does.
    zip_source_t* source =
        libzip().zip_source_buffer_create(bytes.constData(), static_cast<zip_uint64_t>(bytes.size()), 0, &error);
    if (!source) {
        const QString text = QString::fromUtf8(libzip().zip_error_strerror(&error));
        libzip().zip_error_fini(&error);
        throw WorkflowExportError(QStringLiteral("Could not read the zip file: ") + text);
    }
    zip_t* archive = libzip().zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        // Opening takes over the source only on success, so after a failure it has to be freed
        // here.
        libzip().zip_source_free(source);
        const QString text = QString::fromUtf8(libzip().zip_error_strerror(&error));
        libzip().zip_error_fini(&error);
        throw WorkflowExportError(QStringLiteral("Could not read the zip file: ") + text);
    }
    libzip().zip_error_fini(&error);
    // The archive is only read, so it is discarded and not closed, on every way out including the
    // throws below. It is declared before the entry handles, which are thus released first.
    std::unique_ptr<zip_t, void (*)(zip_t*)> guard(archive, libzip().zip_discard);

    const zip_int64_t count = libzip().zip_get_num_entries(archive, 0);
    // A negative count is libzip's error value; it must be excluded before the conversion to
    // size_t below.
    if (count < 0 || count > WorkflowExportService::kMaxPackageEntries) throw UnsafePackageError();

    // Names, links and the sizes the package declares, before anything is unpacked.
    std::vector<QString> names(static_cast<size_t>(count));
    qint64 declared = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* rawName = libzip().zip_get_name(archive, index, 0);
        if (!rawName) throw WorkflowExportError(QStringLiteral("Could not read the zip file: an entry has no name"));
        const QString name = QString::fromUtf8(rawName);
        if (!isSafeEntryName(name) || isLink(archive, index)) throw UnsafePackageError();
        zip_stat_t st;
        libzip().zip_stat_init(&st);
        if (libzip().zip_stat_index(archive, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
            // Each size is tested before it is converted and added. An unsigned size above the
            // signed range would turn negative and lower the sum; after this test a single
            // addition can exceed the limit by at most the limit itself, which cannot overflow.
            if (st.size > static_cast<zip_uint64_t>(WorkflowExportService::kMaxPackageBytes))
                throw UnsafePackageError();
            declared += static_cast<qint64>(st.size);
            if (declared > WorkflowExportService::kMaxPackageBytes) throw UnsafePackageError();
        }
        names[static_cast<size_t>(i)] = name;
    }

    // The declared sizes may lie: the bytes actually unpacked count as well.
    std::vector<ZipEntry> entries;
    qint64 unpacked = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const QString& name = names[static_cast<size_t>(i)];
        // Zip marks a folder by a trailing slash and it has no content to unpack. Its name has
        // still passed the checks of the first loop.
        if (name.endsWith(QLatin1Char('/'))) continue; // a folder
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(
            libzip().zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0), libzip().zip_fclose);
        if (!file)
            throw WorkflowExportError(QStringLiteral("Could not read ") + name + QStringLiteral(" in the zip file"));
        QByteArray data;
        std::vector<char> buffer(65536);
        zip_int64_t n;
        while ((n = libzip().zip_fread(file.get(), buffer.data(), buffer.size())) > 0) {
            unpacked += n;
            // Tested before the block is appended, so the unpacked data kept in memory does not
            // grow beyond the limit. The count runs over all entries together, not per entry.
            if (unpacked > WorkflowExportService::kMaxPackageBytes) throw UnsafePackageError();
            data.append(buffer.data(), static_cast<qsizetype>(n));
        }
        // The loop ends on 0 at the end of the entry and on a negative value after an error;
        // without this test a damaged entry would pass as a shorter one.
        if (n < 0)
            throw WorkflowExportError(QStringLiteral("Could not read ") + name + QStringLiteral(" in the zip file"));
        entries.push_back({name, std::move(data)});
    }
    return entries;
}

// Builds the archive wholly in memory and returns its bytes. One libzip source serves as the
// output buffer: the archive writes into it on close, then it is opened again and read back.
QByteArray writeZip(const std::vector<ZipEntry>& entries) {
    zip_error_t error;
    libzip().zip_error_init(&error);
    zip_source_t* buffer = libzip().zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer) {
        libzip().zip_error_fini(&error);
        throw WorkflowExportError(QStringLiteral("Could not create the zip file"));
    }
    // Truncating makes libzip start a new archive instead of looking for an existing one in the
    // empty buffer.
    zip_t* archive = libzip().zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!archive) {
        libzip().zip_source_free(buffer);
        const QString text = QString::fromUtf8(libzip().zip_error_strerror(&error));
        libzip().zip_error_fini(&error);
        throw WorkflowExportError(QStringLiteral("Could not create the zip file: ") + text);
    }
    libzip().zip_error_fini(&error);
    // The archive frees the buffer on close unless it is kept for reading back.
    libzip().zip_source_keep(buffer);
    // Releases the extra reference taken by the line above, on success as well as after a throw.
    std::unique_ptr<zip_source_t, void (*)(zip_source_t*)> keep(buffer, libzip().zip_source_free);

    const auto fail = [&](const QString& what) {
        // The text belongs to the archive, so it has to be copied before the archive is discarded.
        // This helper does not return, so the lines after a call to it may rely on the failed
        // condition being false. It must not be called once zip_close has succeeded, because the
        // archive is gone by then.
        const QString text = QString::fromUtf8(libzip().zip_strerror(archive));
        libzip().zip_discard(archive);
        throw WorkflowExportError(QStringLiteral("Could not write ") + what + QStringLiteral(": ") + text);
    };
    for (const ZipEntry& e : entries) {
        // The bytes are not copied here; libzip reads them during zip_close, so entries must stay
        // unchanged until then.
        zip_source_t* data =
            libzip().zip_source_buffer(archive, e.bytes.constData(), static_cast<zip_uint64_t>(e.bytes.size()), 0);
        if (!data) fail(e.name);
        // On success the archive takes over the data source, on failure it stays with the caller
        // and is freed below. The flags mark the name as UTF-8 and let an entry of the same name
        // be replaced instead of refused.
        if (libzip().zip_file_add(archive, e.name.toUtf8().constData(), data, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) <
            0) {
            libzip().zip_source_free(data);
            fail(e.name);
        }
    }
    // The actual writing happens here. If it fails, the archive is still open, which is why fail
    // may discard it.
    if (libzip().zip_close(archive) != 0) fail(QStringLiteral("the zip file"));

    if (libzip().zip_source_open(buffer) != 0)
        throw WorkflowExportError(QStringLiteral("Could not read back the zip file"));
    QByteArray out;
    std::vector<char> chunk(65536);
    zip_int64_t n;
    while ((n = libzip().zip_source_read(buffer, chunk.data(), chunk.size())) > 0)
        out.append(chunk.data(), static_cast<qsizetype>(n));
    libzip().zip_source_close(buffer);
    if (n < 0) throw WorkflowExportError(QStringLiteral("Could not read back the zip file"));
    return out;
}

QString slashed(QString path) {
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path;
}

// The "scripts" files of a package, by skill folder (first path component)
// and file name (last component), in the order first filed; a later entry of
// the same folder and name replaces the text in place.
class ScriptFiles {
public:
    void file(const ZipEntry& entry) {
        const QString path = slashed(entry.name);
        // A leading folder is required: "my-skill/scripts/fetch.py" is filed as "fetch.py" under
        // "my-skill", while "scripts/fetch.py" at the top of the package is not filed.
        if (!path.contains(QLatin1String("/scripts/"))) return;
        const QString folder = path.section(QLatin1Char('/'), 0, 0);
        const QString fileName = path.section(QLatin1Char('/'), -1);
        // Decoding comes before filing and throws on invalid UTF-8, so one unreadable file below a
        // scripts folder fails the whole read.
        const QString text = WorkflowExportService::decodeUtf8(entry.bytes, entry.name);
        auto& files = _folders[folder];
        for (auto& [name, existing] : files) {
            if (name == fileName) {
                existing = text;
                return;
            }
        }
        files.emplace_back(fileName, text);
    }

    // The tools of the skill folder the task's name gives, not yet stored.
    std::vector<PyToolDefinition> toolsFor(const WorkflowTask& task) const {
        std::vector<PyToolDefinition> tools;
        // The folder is found by the same function that names it in buildPackage: a task "My
        // Skill" looks in "my-skill". A task whose folder holds no scripts gets an empty list.
        const auto it = _folders.find(WorkflowExportService::sanitizeSkillName(task.name()));
        if (it == _folders.end()) return tools;
        const auto textOf = [&](const QString& name) -> std::optional<QString> {
            for (const auto& [n, text] : it->second)
                if (n == name) return text;
            return std::nullopt;
        };
        const mcp_core::DateTime now = mcp_core::DateTime::now();
        // A script file carries no description of its arguments, so each tool gets an object
        // schema without properties.
        Json schema = Json::object();
        schema["type"] = "object";
        schema["properties"] = Json::object();
        for (const auto& [fileName, code] : it->second) {
            if (!fileName.endsWith(QLatin1String(".py"))) continue;
            QString toolName = fileName;
            toolName.remove(QLatin1String(".py"));
            // Pairs files by name as buildPackage writes them: "fetch.py" goes with
            // "fetch_requirements.txt". Without such a file the requirements are empty.
            const QString requirements = textOf(toolName + QStringLiteral("_requirements.txt")).value_or(QString());
            tools.emplace_back(mcp_core::newUuidV4(), toolName,
                               QStringLiteral("Imported script tool from skill \"") + task.name() + QLatin1Char('"'),
                               schema, code, requirements, false, true, QString(), QString(), now, now);
        }
        return tools;
    }

private:
    std::map<QString, std::vector<std::pair<QString, QString>>> _folders;
};

// A zero-length sleep returns to the event loop once, so that events already waiting, such as the
// deletion of a closing screen, can run before the flow goes on.
QCoro::Task<void> yieldOnce() {
    auto pause = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await pause;
}

// The calling screen went away while the flow waited.
bool gone(const QPointer<QObject>& context, bool hadContext) { return hadContext && !context; }

bool writeFileReplacing(const QString& path, const QByteArray& bytes, QString& error) {
    // QSaveFile writes to a temporary file and puts it in place only on commit, so a failed write
    // leaves an earlier file of that name as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        error = QStringLiteral("Exception: Could not write ") + path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    return true;
}

QString joinPath(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// The library holds nothing before its first load in a process; an export
// right after start must still find the user's tools.
QCoro::Task<void> ensureLibraryLoaded() {
    auto& library = PyToolLibraryService::instance();
    // Tools already in memory are taken as they are; only an empty library triggers a load.
    if (!library.tools().empty()) co_return;
    auto loading = library.load();
    co_await loading;
}

} // namespace

// ======================= names =======================

QString WorkflowExportService::sanitizeSkillName(const QString& name) {
    // Keeps a-z and 0-9 and joins the remaining runs with single dashes: " Ad-hoc: Q3 Report! "
    // becomes "ad-hoc-q3-report". A name without any such character gives "skill". Package
    // folders, script names and tool keys all rest on this result, so a change here would also
    // change which folders of earlier packages are matched to their tasks.
    const QString lower = name.trimmed().toLower();
    QString out;
    bool pendingDash = false;
    for (const QChar c : lower) {
        const char16_t u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) {
            // The dash is written only when another kept character follows, which is why none can
            // stand at the start or the end or twice in a row.
            if (pendingDash && !out.isEmpty()) out += QLatin1Char('-');
            pendingDash = false;
            out += c;
        } else {
            pendingDash = true;
        }
    }
    return out.isEmpty() ? QStringLiteral("skill") : out;
}

// Unlike sanitizeSkillName this keeps letter case and turns blanks into underscores: "Daily Report
// (v2)" becomes "Daily_Report_v2".
QString WorkflowExportService::sanitizeFilename(const QString& name) {
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    QString text = name.trimmed();
    text.replace(whitespace, QStringLiteral("_"));
    QString out;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-')
            out += c;
    }
    return out;
}

// The fixed width keeps the parts of the export name apart: without it month 1, day 12 and month
// 11, day 2 would both read "112". It also makes the names sort by time.
QString WorkflowExportService::_twoDigits(int number) {
    return number < 10 ? QStringLiteral("0") + QString::number(number) : QString::number(number);
}

QString WorkflowExportService::batchExportName() {
    const auto f = mcp_core::Clock::instance().now().toLocal().fields();
    return QStringLiteral("norbrel_skills_export_") + QString::number(f.year) + _twoDigits(f.month) +
           _twoDigits(f.day) + QLatin1Char('_') + _twoDigits(f.hour) + _twoDigits(f.minute) + QStringLiteral(".zip");
}

QString WorkflowExportService::singleExportName(const WorkflowTask& task, bool asPackage) {
    return sanitizeFilename(task.name()) + (asPackage ? QStringLiteral("_skills.zip") : QStringLiteral("_skills.md"));
}

// ======================= writing =======================

QString WorkflowExportService::_escapeYamlValue(const Json& value) {
    // Numbers, booleans and nested lists or objects are written as JSON, which YAML reads as its
    // flow style.
    if (!value.is_string()) return QString::fromStdString(value.dump());
    const QString text = QString::fromStdString(value.get<std::string>());
    // A backslash between double quotes starts an escape in YAML, so a text
    // holding one is written with its escapes too, or it would not read back.
    if (text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('"')) || text.contains(QLatin1Char(':')) ||
        text.contains(QLatin1Char('[')) || text.contains(QLatin1Char(']')) || text.contains(QLatin1Char('\\')))
        return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
    // Text is quoted even when it needs no escape, since a bare true or 12 would be read back as a
    // boolean or a number.
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Writes block style, with nested values two columns further in. An object or list inside a list
// is not expanded but put on its item's line as JSON.
QString WorkflowExportService::_toYaml(const Json& value, int indent) {
    const QString prefix(indent, QLatin1Char(' '));
    QString out;
    if (value.is_object()) {
        for (const auto& [key, v] : value.items()) {
            if (v.is_null()) continue;
            const QString k = QString::fromStdString(key);
            // An empty list leaves just the bare key, which reads back as null. The reader takes
            // that as no entries, since addAll ignores what is no sequence.
            if (v.is_object() || v.is_array()) out += prefix + k + QStringLiteral(":\n") + _toYaml(v, indent + 2);
            else out += prefix + k + QStringLiteral(": ") + _escapeYamlValue(v) + QLatin1Char('\n');
        }
        return out;
    }
    if (value.is_array()) {
        for (const Json& item : value)
            out += prefix + QStringLiteral("- ") + _escapeYamlValue(item) + QLatin1Char('\n');
        return out;
    }
    return _escapeYamlValue(value);
}

namespace {

// Adds to an ordered set of texts.
void addOnce(std::vector<QString>& set, const QString& text) {
    if (std::find(set.begin(), set.end(), text) == set.end()) set.push_back(text);
}

// Gives the toolset name written for a type, for example "weather_retrieval" for "weather"; types
// without a mapping keep their own name.
QString toolsetName(const QString& type) {
    if (type == QLatin1String("weather")) return QStringLiteral("weather_retrieval");
    if (type == QLatin1String("gmail")) return QStringLiteral("email_access");
    if (type == QLatin1String("website-search")) return QStringLiteral("web_search");
    if (type == QLatin1String("doc-search")) return QStringLiteral("document_search");
    return type;
}

Json textList(const std::vector<QString>& texts) {
    Json list = Json::array();
    for (const QString& t : texts) list.push_back(t.toStdString());
    return list;
}

} // namespace

// The document has no workflow section, so parseSkillContent later reads its body as the system
// prompt of a single agent. The agents' types are collected before the task's own, in the order
// first met.
QString WorkflowExportService::_generateSkillContent(const WorkflowTask& task) {
    std::vector<QString> types;
    const auto collect = [&](const std::vector<InternalMcpEntry>& entries) {
        for (const InternalMcpEntry& e : entries)
            if (e.enabled() && e.mcpType() != QLatin1String("py_bridge")) addOnce(types, e.mcpType());
    };
    for (const Agent& a : task.agents()) collect(a.internalMcps());
    collect(task.internalMcps());

    std::vector<QString> toolsets;
    for (const QString& t : types) toolsets.push_back(toolsetName(t));

    const QString skillName = sanitizeSkillName(task.name());
    std::vector<QString> tags = toolsets;
    addOnce(tags, skillName);
    if (task.description() && !task.description()->isEmpty()) {
        static const QRegularExpression other(QStringLiteral("[^a-z0-9\\s]"));
        static const QRegularExpression spaces(QStringLiteral("\\s+"));
        QString words = task.description()->toLower();
        words.replace(other, QStringLiteral(" "));
        int taken = 0;
        for (const QString& w : words.split(spaces, Qt::SkipEmptyParts)) {
            if (w.size() <= 3) continue;
            // Four words are taken at most, and only those longer than three characters. "Fetch
            // the daily weather report for Berlin" adds fetch, daily, weather and report; at
            // "berlin" taken is 4 and the loop stops. A word that is already a tag still uses up
            // one of the four places.
            if (taken++ == 4) break;
            addOnce(tags, w);
        }
    }

    Json hermes = Json::object();
    // Tags hold the toolsets first, then the skill name, then the words of the description;
    // addOnce keeps the later ones from repeating an earlier tag.
    hermes["tags"] = textList(tags);
    hermes["category"] = "data";
    hermes["requires_toolsets"] = textList(toolsets);
    Json front = Json::object();
    front["name"] = skillName.toStdString();
    front["description"] = task.description().value_or(QString()).toStdString();
    front["version"] = "1.0.0";
    front["author"] = "norbrel";
    front["license"] = "MIT";
    front["platforms"] = Json::array({"linux", "macos", "windows", "android", "ios"});
    front["metadata"] = Json::object({{"hermes", hermes}});

    // The system prompt of the first agent takes precedence over the task's prompt; the prompts of
    // further agents are not written.
    QString body = task.prompt();
    if (!task.agents().empty()) {
        const auto& sp = task.agents().front().systemPrompt();
        if (sp && !sp->isEmpty()) body = *sp;
    }
    // The trimming removes the last line break of the YAML, so the closing marker follows without
    // an empty line.
    QString out = QStringLiteral("---\n") + _toYaml(front).trimmed() + QStringLiteral("\n---\n\n");
    if (!body.isEmpty()) out += body + QLatin1Char('\n');
    return out;
}

QByteArray WorkflowExportService::buildPackage(
    const std::vector<std::pair<WorkflowTask, std::vector<PyToolDefinition>>>& skills) {
    std::vector<ZipEntry> entries;
    const auto put = [&](const QString& path, const QString& text) {
        // A second text for the same path replaces the first at its old position, so the list
        // handed to writeZip holds no name twice.
        for (ZipEntry& e : entries) {
            if (e.name == path) {
                e.bytes = text.toUtf8();
                return;
            }
        }
        entries.push_back({path, text.toUtf8()});
    };
    for (const auto& [task, tools] : skills) {
        const QString folder = sanitizeSkillName(task.name()) + QLatin1Char('/');
        put(folder + QStringLiteral("SKILL.md"), _generateSkillContent(task));
        for (const PyToolDefinition& tool : tools) {
            // Folder, file stem and requirements suffix must stay in step with ScriptFiles, which
            // finds the tools again by exactly these names. A tool "Fetch Data" is stored as
            // "scripts/fetch-data.py" and comes back named "fetch-data".
            const QString stem = folder + QStringLiteral("scripts/") + sanitizeSkillName(tool.name());
            put(stem + QStringLiteral(".py"), tool.code());
            if (!tool.requirements().trimmed().isEmpty())
                put(stem + QStringLiteral("_requirements.txt"), tool.requirements());
        }
    }
    return writeZip(entries);
}

// Looks only at the tools held in memory, so the library has to be loaded first; both export flows
// await ensureLibraryLoaded before they call it.
std::vector<PyToolDefinition> WorkflowExportService::_getReferencedPythonTools(const WorkflowTask& task) {
    return _getReferencedPythonTools(task, PyToolLibraryService::instance().tools());
}

// A tool counts as referenced when one of its names occurs anywhere in the task's texts, ignoring
// case. It is a plain substring search without word boundaries, so a tool named "csv" is also
// found in "csvfile". The result keeps the library's order.
std::vector<PyToolDefinition> WorkflowExportService::_getReferencedPythonTools(
    const WorkflowTask& task, const std::vector<PyToolDefinition>& library) {
    QStringList texts;
    texts << task.prompt().toLower();
    if (task.description()) texts << task.description()->toLower();
    for (const Agent& a : task.agents()) texts << a.prompt().toLower();
    for (const Agent& a : task.agents()) texts << a.systemPrompt().value_or(QString()).toLower();
    for (const Agent& a : task.agents()) texts << a.name().toLower();
    for (const Agent& a : task.agents())
        for (const McpToolConfig& s : a.mcpTools()) texts << s.name().value_or(QString()).toLower();

    std::vector<PyToolDefinition> out;
    for (const PyToolDefinition& tool : library) {
        const QString key = QStringLiteral("py_") + sanitizeSkillName(tool.name()).toLower();
        // For a tool "Fetch Data" these are "py_fetch-data", "py_fetch_data" and "fetch data".
        const QStringList keys = {key, underscored(key), tool.name().toLower()};
        const bool named = std::any_of(texts.begin(), texts.end(), [&](const QString& text) {
            return std::any_of(keys.begin(), keys.end(), [&](const QString& k) { return text.contains(k); });
        });
        if (named) out.push_back(tool);
    }
    return out;
}

// ======================= reading =======================

QString WorkflowExportService::decodeUtf8(const QByteArray& bytes, const QString& what) {
    // Stateless makes an incomplete character at the very end an error, where a stateful decoder
    // would wait for more bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding runs when the result is converted to QString, so the type must be spelled out:
    // with auto, the error check below would come before any byte was decoded.
    QString text = decoder(bytes);
    if (decoder.hasError()) throw WorkflowExportError(what + QStringLiteral(" is not valid UTF-8 text."));
    return text;
}

std::optional<QString> WorkflowExportService::_parseMarkdownH1(const QString& text) {
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        if (t.startsWith(QLatin1String("# "))) return t.mid(2).trimmed();
    }
    return std::nullopt;
}

// Has two ways to fail, which callers treat differently. None means that the text is no skill
// document, so an import may pass over a readme in a package. An exception means that it is one
// but holds broken YAML or a value of the wrong kind, and this ends the import.
std::optional<SkillContent> WorkflowExportService::parseSkillContent(const QString& text) {
    const QStringList lines = text.split(QLatin1Char('\n'));
    // Markers are compared after trimming, so files with Windows line ends are recognised too.
    if (lines.isEmpty() || lines.first().trimmed() != QLatin1String("---")) return std::nullopt;
    qsizetype closing = -1;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i].trimmed() == QLatin1String("---")) {
            closing = i;
            break;
        }
    }
    if (closing < 0) return std::nullopt;
    const QString frontText = lines.mid(1, closing - 1).join(QLatin1Char('\n'));
    const QString body = lines.mid(closing + 1).join(QLatin1Char('\n'));

    YAML::Node front;
    try {
        front = YAML::Load(frontText.toStdString());
    } catch (const YAML::Exception& e) {
        throw WorkflowExportError(mcp_core::messageOf(e));
    }
    if (!front.IsMap()) return std::nullopt;

    const YAML::Node metadata = child(front, "metadata");
    if (metadata.IsDefined() && !metadata.IsNull() && !metadata.IsMap())
        throw WorkflowExportError(QStringLiteral("\"metadata\" must be a mapping"));
    // A key at the top level wins over the same key below metadata, even if its value there is
    // empty. Keys read with child(metadata, ...) are looked for in metadata alone.
    const auto getValue = [&](const char* key) {
        const YAML::Node top = child(front, key);
        return top.IsDefined() ? top : child(metadata, key);
    };

    QString name;
    // The order is metadata's original_name, the front matter's name, the first markdown heading
    // and a fixed text. The outcome matters beyond display, as ScriptFiles::toolsFor finds the
    // skill's scripts by it.
    if (auto v = textOf(child(metadata, "original_name"))) name = *v;
    else if (auto n = textOf(child(front, "name"))) name = *n;
    else name = _parseMarkdownH1(text).value_or(QStringLiteral("Imported Skill"));

    std::vector<PyToolDefinition> inlineTools;
    const YAML::Node pythonTools = child(metadata, "python_tools");
    if (pythonTools.IsSequence())
        for (const auto& item : pythonTools)
            if (item.IsMap()) inlineTools.push_back(inlineToolOf(item));

    std::optional<TaskLlmConfig> llmConfig;
    if (const YAML::Node settings = getValue("llm_settings"); settings.IsMap()) llmConfig = llmConfigOf(settings);

    std::vector<McpToolConfig> servers;
    if (const YAML::Node list = getValue("mcp_servers"); list.IsSequence())
        for (const auto& item : list)
            if (item.IsMap()) servers.push_back(remoteServerOf(item));

    // Runs after mcp_servers is read, so that a requirement naming a listed server is not added
    // again, and before the agents, so that their mcp_tools can also refer to servers added from
    // an address.
    Requirements required{{}, servers};
    required.addAll(child(child(metadata, "hermes"), "requires_toolsets"));
    required.addAll(child(metadata, "required_capabilities"));

    const YAML::Node workflow = getValue("workflow");
    QString prompt;
    bool chatMode = false;
    bool stopAfterToolCall = false;
    std::vector<Agent> agents;
    std::vector<Edge> edges;
    if (workflow.IsMap()) {
        prompt = textAt(workflow, "prompt");
        chatMode = flagOf(workflow, "chat_mode");
        stopAfterToolCall = flagOf(workflow, "stop_after_tool_call");
        if (const YAML::Node list = child(workflow, "agents"); list.IsSequence())
            for (const auto& item : list)
                if (item.IsMap()) agents.push_back(agentOf(item, servers));
        if (const YAML::Node list = child(workflow, "edges"); list.IsSequence())
            for (const auto& item : list)
                if (item.IsMap()) edges.push_back(edgeOf(item));
    }

    // The body is the system prompt only for a plain skill file: a workflow
    // section brings its own agents and prompts.
    std::optional<QString> systemPrompt;
    const bool agentHasSystemPrompt = std::any_of(
        agents.begin(), agents.end(), [](const Agent& a) { return a.systemPrompt() && !a.systemPrompt()->isEmpty(); });
    if (!agentHasSystemPrompt && !workflow.IsDefined()) {
        const QString trimmed = body.trimmed();
        if (!trimmed.isEmpty()) systemPrompt = trimmed;
    }

    // Makes new entries on each call, so the default agent and the task get the same types under
    // different entry ids. It reads only the types, which is why it may still run after servers
    // has been moved away.
    const auto requiredEntries = [&] {
        std::vector<InternalMcpEntry> entries;
        for (const QString& type : required.types) entries.emplace_back(entryId(), type);
        return entries;
    };
    // Covers plain skill files as well as a workflow without usable agents. Agents brought by the
    // file do not receive the required types; those then stand on the task only.
    if (agents.empty()) {
        Agent::Options a;
        a.systemPrompt = systemPrompt;
        a.internalMcps = requiredEntries();
        agents.emplace_back(timeId(), name, prompt, std::move(a));
    }

    WorkflowTask::Options o;
    o.description = textOf(child(front, "description"));
    o.systemPrompt = systemPrompt;
    o.llmConfig = std::move(llmConfig);
    o.mcpTools = std::move(servers);
    o.chatMode = chatMode;
    o.stopAfterToolCall = stopAfterToolCall;
    o.agents = std::move(agents);
    o.edges = std::move(edges);
    o.internalMcps = requiredEntries();
    // The task gets a new id at each read, so an id from the source file is not taken over.
    // importWorkflow exchanges it when the task is to replace a stored one.
    return SkillContent{WorkflowTask(timeId(), name, prompt, ExecutionPlan(QStringLiteral("@manual")), std::move(o)),
                        std::move(inlineTools)};
}

namespace {

// The package entry that holds the skill document: the last SKILL.md or
// skills.md (any letter case), else the first markdown file.
const ZipEntry& skillEntry(const std::vector<ZipEntry>& entries) {
    // Points into the caller's list, as does the returned reference, so the list must be kept in a
    // variable for as long as the entry is used.
    const ZipEntry* skill = nullptr;
    for (const ZipEntry& e : entries) {
        const QString base = slashed(e.name).toLower().section(QLatin1Char('/'), -1);
        if (base == QLatin1String("skill.md") || base == QLatin1String("skills.md")) skill = &e;
    }
    if (!skill) {
        for (const ZipEntry& e : entries) {
            if (isMarkdown(e.name)) {
                skill = &e;
                break;
            }
        }
    }
    if (!skill) throw WorkflowExportError(kNoSkillInZip);
    return *skill;
}

} // namespace

QString WorkflowExportService::readSkillDocument(const QByteArray& bytes, const QString& fileName) {
    if (isZip(fileName)) {
        const std::vector<ZipEntry> entries = readZip(bytes);
        const ZipEntry& entry = skillEntry(entries);
        return decodeUtf8(entry.bytes, entry.name);
    }
    if (isMarkdown(fileName)) return decodeUtf8(bytes, fileName);
    throw WorkflowExportError(kUnsupported);
}

QCoro::Task<SkillContent> WorkflowExportService::parseWorkflowFile(QByteArray bytes, QString fileName,
                                                                   Client /*serverClient*/) {
    // Unpacking and parsing a package of up to 64 MB takes long: on a worker.
    auto parsing = mcp_core::runOnWorker([bytes = std::move(bytes), fileName] {
        if (isZip(fileName)) {
            const std::vector<ZipEntry> entries = readZip(bytes);
            ScriptFiles scripts;
            // The scripts are filed in full before the skill is parsed, since its name, which
            // decides the folder, is known only afterwards.
            for (const ZipEntry& e : entries) scripts.file(e);
            const ZipEntry& entry = skillEntry(entries);
            auto skill = parseSkillContent(decodeUtf8(entry.bytes, entry.name));
            if (!skill) throw WorkflowExportError(kBadSkillInZip);
            // Tools from script files are added behind those defined inline in the front matter.
            for (PyToolDefinition& tool : scripts.toolsFor(skill->task)) skill->pythonTools.push_back(std::move(tool));
            return std::move(*skill);
        }
        if (isMarkdown(fileName)) {
            auto skill = parseSkillContent(decodeUtf8(bytes, fileName));
            if (!skill) throw WorkflowExportError(kBadMarkdown);
            return std::move(*skill);
        }
        throw WorkflowExportError(kUnsupported);
    });
    co_return co_await parsing;
}

// ======================= storing =======================

bool WorkflowExportService::isUnsupported(const WorkflowTask& task) {
    // Compared exactly with the entries' types, and only enabled entries count; one such entry on
    // the task or on one of its agents is enough.
    static const std::set<QString> unsupported = {"gmail", "google_calendar", "google_drive",
                                                  "pdf",   "ps_bridge",       "chart"};
    const auto any = [](const std::vector<InternalMcpEntry>& entries) {
        return std::any_of(entries.begin(), entries.end(),
                           [](const InternalMcpEntry& e) { return e.enabled() && unsupported.count(e.mcpType()); });
    };
    if (any(task.internalMcps())) return true;
    return std::any_of(task.agents().begin(), task.agents().end(),
                       [&](const Agent& a) { return any(a.internalMcps()); });
}

QCoro::Task<std::vector<PyToolDefinition>> WorkflowExportService::storeImportedTools(
    std::vector<PyToolDefinition> tools, Client serverClient) {
    auto& library = PyToolLibraryService::instance();
    std::vector<PyToolDefinition> stored;
    for (const PyToolDefinition& tool : tools) {
        const QString wanted = tool.name().trimmed().toLower();
        const bool nameTaken =
            std::any_of(library.tools().begin(), library.tools().end(),
                        [&](const PyToolDefinition& t) { return t.name().trimmed().toLower() == wanted; });
        // An id that cannot serve as a folder name is treated like one already in use and
        // replaced.
        const bool idTaken = !PyToolDefinition::isSafeFolderName(tool.id()) || library.getById(tool.id()).has_value();
        // A clash of names also calls for a new id, so the stored tool is not overwritten: with
        // "Fetch" in the library, an imported "fetch" is saved as "fetch (imported)" under a fresh
        // id.
        const QString id = nameTaken || idTaken ? mcp_core::newUuidV4() : tool.id();
        const QString name = nameTaken ? tool.name() + QStringLiteral(" (imported)") : tool.name();
        const mcp_core::DateTime now = mcp_core::DateTime::now();
        // The second false is the active flag, which inlineToolOf fills from isActive. An imported
        // tool is therefore stored inactive, whatever its file says.
        PyToolDefinition record(id, name, tool.description(), tool.inputSchema(), tool.code(), tool.requirements(),
                                false, false, tool.generationPrompt(), tool.testArgs(), now, now);
        auto saving = library.save(std::move(record), serverClient);
        PyToolDefinition saved = co_await saving;
        stored.push_back(std::move(saved));
    }
    co_return stored;
}

// ======================= flows =======================

QCoro::Task<WorkflowExportOutcome> WorkflowExportService::exportWorkflow(QWidget* context, WorkflowTask task,
                                                                         Dialogs dialogs) {
    // Tracks the widget across the awaits, during which it may be destroyed; the raw pointer alone
    // would not show that.
    QPointer<QObject> guard(context);
    const bool hadContext = context != nullptr;
    try {
        co_await ensureLibraryLoaded();
        const std::vector<PyToolDefinition> tools = _getReferencedPythonTools(task);
        const bool asPackage = !tools.empty();
        auto picking = dialogs->pickExportDirectory(context);
        const std::optional<QString> folder = co_await picking;
        // An outcome with neither an error nor a path means that the user cancelled.
        if (!folder) co_return WorkflowExportOutcome{};
        co_await yieldOnce();
        // The folder dialog may have been open for long. The context is handed to the next dialog
        // only if it still exists.
        if (gone(guard, hadContext)) co_return WorkflowExportOutcome{};
        auto asking = dialogs->showFilenameDialog(context, singleExportName(task, asPackage),
                                                  [] { return L::of().skillExportOneTitle(); });
        std::optional<QString> fileName = co_await asking;
        if (!fileName) co_return WorkflowExportOutcome{};
        const QString extension = asPackage ? QStringLiteral(".zip") : QStringLiteral(".md");
        // Also keeps the choice of content right: for a task without tools, a typed "x.zip"
        // becomes "x.zip.md" and is written as markdown, so the ending tested below agrees with
        // asPackage.
        if (!fileName->endsWith(extension)) *fileName += extension;
        const QString path = joinPath(*folder, *fileName);
        const QByteArray bytes = fileName->endsWith(QLatin1String(".zip")) ? buildPackage({{task, tools}})
                                                                           : _generateSkillContent(task).toUtf8();
        QString error;
        if (!writeFileReplacing(path, bytes, error)) co_return WorkflowExportOutcome{error, std::nullopt};
        log.info(QStringLiteral("Workflow skill saved to ") + path);
        co_return WorkflowExportOutcome{std::nullopt, path};
    } catch (const std::exception& e) {
        const QString text = mcp_core::errorText(e);
        log.error(QStringLiteral("Failed to export workflow: ") + text + QLatin1Char('\n'));
        co_return WorkflowExportOutcome{text, std::nullopt};
    }
}

QCoro::Task<WorkflowBatchExportOutcome> WorkflowExportService::exportAllWorkflows(
    QWidget* context, std::shared_ptr<ITaskRepository> repository, Dialogs dialogs) {
    QPointer<QObject> guard(context);
    const bool hadContext = context != nullptr;
    try {
        auto reading = repository->getAllTasks();
        const std::vector<WorkflowTask> tasks = co_await reading;
        // The tasks are read before a dialog appears, so an empty list is reported without asking
        // for a folder. Count 0 with a message means nothing was written, count 0 without one that
        // the user cancelled.
        if (tasks.empty()) co_return WorkflowBatchExportOutcome{0, QStringLiteral("No workflows to export.")};
        auto picking = dialogs->pickExportDirectory(context);
        const std::optional<QString> folder = co_await picking;
        if (!folder) co_return WorkflowBatchExportOutcome{};
        co_await yieldOnce();
        if (gone(guard, hadContext)) co_return WorkflowBatchExportOutcome{};
        auto asking =
            dialogs->showFilenameDialog(context, batchExportName(), [] { return L::of().wfExportToSkills(); });
        std::optional<QString> fileName = co_await asking;
        if (!fileName) co_return WorkflowBatchExportOutcome{};
        if (!fileName->endsWith(QLatin1String(".zip"))) *fileName += QStringLiteral(".zip");
        // Must be done before the loop below, which searches only the tools in memory.
        co_await ensureLibraryLoaded();
        std::vector<std::pair<WorkflowTask, std::vector<PyToolDefinition>>> skills;
        for (const WorkflowTask& task : tasks) skills.emplace_back(task, _getReferencedPythonTools(task));
        const QString path = joinPath(*folder, *fileName);
        QString error;
        if (!writeFileReplacing(path, buildPackage(skills), error)) co_return WorkflowBatchExportOutcome{0, error};
        log.info(QStringLiteral("Workflow skill batch saved to ") + path);
        // Counts the tasks that went into the package, not the files in it.
        co_return WorkflowBatchExportOutcome{static_cast<int>(tasks.size()), std::nullopt};
    } catch (const std::exception& e) {
        const QString text = mcp_core::errorText(e);
        log.error(QStringLiteral("Failed to batch export: ") + text + QLatin1Char('\n'));
        co_return WorkflowBatchExportOutcome{0, text};
    }
}

namespace {

// What an import file gives: its skills, or the message that it gave none.
struct ImportRead {
    std::optional<QString> error;
    std::vector<SkillContent> skills;
};

// Reads, unpacks and parses the file on the calling thread; a file over the
// package limit is refused before a byte of it is read, and no more than the
// limit is ever read should it grow meanwhile.
ImportRead readImportFile(const QString& path) {
    ImportRead read;
    QFile file(path);
    const bool zip = path.endsWith(QLatin1String(".zip"));
    if (!file.open(QIODevice::ReadOnly)) {
        read.error =
            zip ? QStringLiteral("Could not read zip file content.") : QStringLiteral("Could not read file content.");
        return read;
    }
    if (file.size() > WorkflowExportService::kMaxPackageBytes) throw UnsafePackageError();
    // The one extra byte tells a file exactly at the limit, which is accepted, from one that grew
    // past it after the size check.
    const QByteArray bytes = file.read(WorkflowExportService::kMaxPackageBytes + 1);
    if (bytes.size() > WorkflowExportService::kMaxPackageBytes) throw UnsafePackageError();
    if (zip) {
        const std::vector<ZipEntry> entries = readZip(bytes);
        ScriptFiles scripts;
        for (const ZipEntry& e : entries) {
            // Each markdown entry that parses as a skill is taken, not just SKILL.md, so one
            // package can bring several. Markdown without front matter is passed over, but broken
            // YAML or invalid UTF-8 in one entry fails the whole file.
            if (slashed(e.name).endsWith(QLatin1String(".md")))
                if (auto skill =
                        WorkflowExportService::parseSkillContent(WorkflowExportService::decodeUtf8(e.bytes, e.name)))
                    read.skills.push_back(std::move(*skill));
            scripts.file(e);
        }
        if (read.skills.empty()) {
            read.error = QStringLiteral("No valid SKILL.md/markdown workflow files found in the zip.");
            return read;
        }
        // Tools are assigned only after the loop, because scripts may stand behind their skill
        // document in the archive.
        for (SkillContent& skill : read.skills)
            for (PyToolDefinition& tool : scripts.toolsFor(skill.task)) skill.pythonTools.push_back(std::move(tool));
        return read;
    }
    std::optional<QString> text;
    // Only the decoding is guarded: invalid UTF-8 becomes an ordinary message. Errors from
    // parseSkillContent below are not caught here and reach the caller with their own text.
    try {
        text = WorkflowExportService::decodeUtf8(bytes, file.fileName());
    } catch (const WorkflowExportError&) {}
    if (!text) {
        read.error = QStringLiteral("Could not read file content.");
        return read;
    }
    auto skill = WorkflowExportService::parseSkillContent(*text);
    if (!skill) {
        read.error = QStringLiteral("Failed to parse Norbrel compatible SKILL.md format.");
        return read;
    }
    read.skills.push_back(std::move(*skill));
    return read;
}

} // namespace

QCoro::Task<WorkflowImportOutcome> WorkflowExportService::importWorkflow(QWidget* context,
                                                                         std::shared_ptr<ITaskRepository> repository,
                                                                         Client serverClient, Dialogs dialogs) {
    QPointer<QObject> guard(context);
    const bool hadContext = context != nullptr;
    WorkflowImportOutcome outcome;
    try {
        auto picking = dialogs->pickImportFile(context, L::of().skillPickImportFile(),
                                               {QStringLiteral("md"), QStringLiteral("zip")});
        const std::optional<QString> path = co_await picking;
        if (!path) co_return outcome;

        // Reading, unpacking and parsing a package of up to 64 MB takes long: on a worker.
        auto parsing = mcp_core::runOnWorker([path = *path] { return readImportFile(path); });
        ImportRead read = co_await parsing;
        if (read.error) {
            outcome.error = std::move(read.error);
            co_return outcome;
        }
        std::vector<SkillContent> skills = std::move(read.skills);

        // Read once, before anything is saved, so a name clash is judged against the tasks that
        // were there before this import and not against skills from the same file.
        auto reading = repository->getAllTasks();
        const std::vector<WorkflowTask> existing = co_await reading;
        // Loaded before the loop so that storeImportedTools compares names and ids with the tools
        // already stored.
        auto loading = PyToolLibraryService::instance().load(serverClient);
        co_await loading;

        // From here on the list exists, even if it stays empty. A caller can thus tell an import
        // in which each overwrite was declined from one that was cancelled or failed to read.
        outcome.importedTasks.emplace();
        for (SkillContent& skill : skills) {
            WorkflowTask task = skill.task;
            const QString wanted = task.name().trimmed().toLower();
            const auto match = std::find_if(existing.begin(), existing.end(), [&](const WorkflowTask& t) {
                return t.name().trimmed().toLower() == wanted;
            });
            // Applies in server mode only. The task is still imported, but switched off, and its
            // entries remain as they were.
            if (serverClient && isUnsupported(task)) {
                task = task.copyWith({.enabled = false});
                log.info(QStringLiteral("Imported task \"") + task.name() +
                         QStringLiteral("\" uses unsupported tools in server mode; automatically disabled."));
            }
            if (match != existing.end()) {
                co_await yieldOnce();
                // Without its screen the question cannot be asked, so a skill that would replace a
                // task is skipped. Skills without a clash need no answer and are still saved.
                if (gone(guard, hadContext)) continue;
                auto confirming = dialogs->confirmOverwrite(
                    context, [] { return L::of().skillConfirmOverwrite(); },
                    [name = task.name()] { return L::of().skillOverwriteQuestion().arg(name); });
                const bool overwrite = co_await confirming;
                // Declining skips the skill's tools as well as its task.
                if (!overwrite) continue;
                // The imported task takes over the id of the stored one, so it is saved as that
                // task and not as a second one of the same name.
                task = task.copyWith({.id = match->id()});
            }
            auto saving = repository->saveTask(task);
            co_await saving;
            // Recorded as soon as the task is saved, before its tools are stored. If a later step
            // throws, the outcome carries the error together with what had been saved by then.
            outcome.importedTasks->push_back(task);
            auto storing = storeImportedTools(std::move(skill.pythonTools), serverClient);
            std::vector<PyToolDefinition> tools = co_await storing;
            for (PyToolDefinition& tool : tools) outcome.importedTools.push_back(std::move(tool));
        }
        co_return outcome;
    } catch (const UnsafePackageError& e) {
        outcome.error = e.message();
    } catch (const std::exception& e) {
        outcome.error = mcp_core::errorText(e);
    }
    // Reached only through one of the handlers, both of which set the error, so it can be
    // dereferenced; the ways out without an exception return inside the try block.
    log.error(QStringLiteral("Failed to import workflow: ") + *outcome.error + QLatin1Char('\n'));
    co_return outcome;
}

} // namespace norbrel
