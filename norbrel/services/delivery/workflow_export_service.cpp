#include "norbrel/services/delivery/workflow_export_service.h"

#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/error_text.h"

#include <QStringDecoder>

#include <yaml-cpp/yaml.h>
#include <zip.h>

#include <atomic>
#include <memory>
#include <set>

namespace norbrel {

using norbrel_api::ExecutionPlan;
using norbrel_api::InternalMcpEntry;
using norbrel_api::WorkflowTask;

namespace {

const QString kUnsupported = QStringLiteral("Unsupported file type. Please select a .zip or .md file.");
const QString kBadMarkdown =
    QStringLiteral("Failed to parse skill markdown file. Missing or invalid YAML frontmatter.");
const QString kNoSkillInZip = QStringLiteral("Zip file does not contain skills.md or SKILL.md");
const QString kBadSkillInZip = QStringLiteral("Failed to parse skills.md inside the zip. Invalid format.");

// The built-in server types a skill may require ("-" read as "_").
const std::set<QString>& recognisedTypes() {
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

QString timeId() { return QString::number(mcp_core::DateTime::now().millisSinceEpoch()); }

// Microseconds since the epoch, never the same twice in one process, so two
// entries made in one read always differ.
QString entryId() {
    static std::atomic<std::int64_t> last{0};
    std::int64_t now = mcp_core::DateTime::now().microsSinceEpoch();
    std::int64_t prev = last.load();
    while (true) {
        const std::int64_t next = std::max(now, prev + 1);
        if (last.compare_exchange_weak(prev, next)) return QString::number(next);
    }
}

// A YAML value as text; none for an absent key or an empty (null) value.
std::optional<QString> textOf(const YAML::Node& node) {
    if (!node.IsDefined() || node.IsNull()) return std::nullopt;
    if (node.IsScalar()) return QString::fromStdString(node.Scalar());
    YAML::Emitter out;
    out << node;
    return QString::fromUtf8(out.c_str());
}

YAML::Node child(const YAML::Node& map, const char* key) {
    if (!map.IsMap()) return YAML::Node(YAML::NodeType::Undefined);
    for (const auto& entry : map)
        if (entry.first.IsScalar() && entry.first.Scalar() == key) return entry.second;
    return YAML::Node(YAML::NodeType::Undefined);
}

// The top-level value when the front matter has the key (an empty value
// included), else the one inside metadata.
YAML::Node topOrMetadata(const YAML::Node& front, const YAML::Node& metadata, const char* key) {
    YAML::Node top = child(front, key);
    if (top.IsDefined()) return top;
    return child(metadata, key);
}

bool flagOf(const YAML::Node& node, const char* key) {
    YAML::Node v = child(node, key);
    if (!v.IsDefined() || v.IsNull()) return false;
    bool b = false;
    if (!v.IsScalar() || !YAML::convert<bool>::decode(v, b))
        throw WorkflowExportError(QStringLiteral("\"%1\" must be a boolean").arg(QString::fromUtf8(key)));
    return b;
}

void addRequired(const YAML::Node& list, std::vector<QString>& types) {
    if (!list.IsSequence()) return;
    for (const auto& item : list) {
        const QString text = textOf(item).value_or(QString()).trimmed();
        if (text.isEmpty()) continue;
        QString type = text;
        type.replace(QLatin1Char('-'), QLatin1Char('_'));
        if (recognisedTypes().count(type) && std::find(types.begin(), types.end(), type) == types.end())
            types.push_back(type);
        // Remote servers given by URL are read with the rest of the workflow import.
    }
}

bool isZip(const QString& name) { return name.toLower().endsWith(QLatin1String(".zip")); }
bool isMarkdown(const QString& name) { return name.toLower().endsWith(QLatin1String(".md")); }

struct ZipEntry {
    QString name;
    QByteArray bytes;
};

std::vector<ZipEntry> readZip(const QByteArray& bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source =
        zip_source_buffer_create(bytes.constData(), static_cast<zip_uint64_t>(bytes.size()), 0, &error);
    if (!source) {
        const QString text = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        throw WorkflowExportError(QStringLiteral("Could not read the zip file: ") + text);
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        zip_source_free(source);
        const QString text = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        throw WorkflowExportError(QStringLiteral("Could not read the zip file: ") + text);
    }
    zip_error_fini(&error);
    std::unique_ptr<zip_t, int (*)(zip_t*)> guard(archive, zip_close);

    std::vector<ZipEntry> entries;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* rawName = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
        if (!rawName) continue;
        const QString name = QString::fromUtf8(rawName);
        if (name.endsWith(QLatin1Char('/'))) continue; // a folder
        zip_stat_t st;
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0) continue;
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(
            zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0), zip_fclose);
        if (!file)
            throw WorkflowExportError(QStringLiteral("Could not read ") + name + QStringLiteral(" in the zip file"));
        QByteArray data;
        char buffer[65536];
        zip_int64_t n;
        while ((n = zip_fread(file.get(), buffer, sizeof buffer)) > 0) data.append(buffer, static_cast<qsizetype>(n));
        if (n < 0)
            throw WorkflowExportError(QStringLiteral("Could not read ") + name + QStringLiteral(" in the zip file"));
        entries.push_back({name, std::move(data)});
    }
    return entries;
}

} // namespace

QString WorkflowExportService::decodeUtf8(const QByteArray& bytes, const QString& what) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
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

std::optional<WorkflowTask> WorkflowExportService::parseSkillContent(const QString& text) {
    const QStringList lines = text.split(QLatin1Char('\n'));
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

    QString name;
    if (auto v = textOf(child(metadata, "original_name"))) name = *v;
    else if (auto n = textOf(child(front, "name"))) name = *n;
    else name = _parseMarkdownH1(text).value_or(QStringLiteral("Imported Skill"));

    std::vector<QString> requiredTypes;
    addRequired(child(child(metadata, "hermes"), "requires_toolsets"), requiredTypes);
    addRequired(child(metadata, "required_capabilities"), requiredTypes);

    const YAML::Node workflow = topOrMetadata(front, metadata, "workflow");
    QString prompt;
    bool chatMode = false;
    bool stopAfterToolCall = false;
    if (workflow.IsMap()) {
        prompt = textOf(child(workflow, "prompt")).value_or(QString());
        chatMode = flagOf(workflow, "chat_mode");
        stopAfterToolCall = flagOf(workflow, "stop_after_tool_call");
    }

    // The body is the system prompt only for a plain skill file: a workflow
    // section brings its own agents and prompts.
    std::optional<QString> systemPrompt;
    if (!workflow.IsDefined()) {
        const QString trimmed = body.trimmed();
        if (!trimmed.isEmpty()) systemPrompt = trimmed;
    }

    WorkflowTask::Options o;
    o.description = textOf(child(front, "description"));
    o.systemPrompt = systemPrompt;
    o.chatMode = chatMode;
    o.stopAfterToolCall = stopAfterToolCall;
    for (const QString& type : requiredTypes) o.internalMcps.emplace_back(entryId(), type);
    return WorkflowTask(timeId(), name, prompt, ExecutionPlan(QStringLiteral("@manual")), std::move(o));
}

namespace {

// The package entry that holds the skill document: the last SKILL.md or
// skills.md (any letter case) inside a folder, else the first markdown file.
const ZipEntry& skillEntry(const std::vector<ZipEntry>& entries) {
    const ZipEntry* skill = nullptr;
    for (const ZipEntry& e : entries) {
        const QString lower = e.name.toLower();
        const QString base = lower.section(QLatin1Char('/'), -1);
        if (lower.contains(QLatin1Char('/')) &&
            (base == QLatin1String("skill.md") || base == QLatin1String("skills.md")))
            skill = &e;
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

QCoro::Task<WorkflowTask> WorkflowExportService::parseWorkflowFile(
    QByteArray bytes, QString fileName, std::optional<norbrel_api::ServerApiClient> /*serverClient*/) {
    const QString document = readSkillDocument(bytes, fileName);
    auto task = parseSkillContent(document);
    if (!task) throw WorkflowExportError(isZip(fileName) ? kBadSkillInZip : kBadMarkdown);
    co_return std::move(*task);
}

} // namespace norbrel
