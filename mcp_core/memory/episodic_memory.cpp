#include "mcp_core/memory/episodic_memory.h"

#include "mcp_core/tools/tool_arguments.h"
#include "mcp_core/utils/uuid.h"

#include <stdexcept>

namespace mcp_core {

namespace {

bool containsLower(const QString& haystack, const QString& lowerNeedle) {
    return haystack.toLower().contains(lowerNeedle);
}

// The archive listing writes a local time as "2025-03-07 14:05:09.123".
QString listingTime(const DateTime& t) {
    QString text = t.toLocal().toIso8601();
    text.replace(QLatin1Char('T'), QLatin1Char(' '));
    return text;
}

} // namespace

QString roleLabel(ChatRole role) { return chatRoleName(role); }

QString plainTextForm(const Json& value) {
    if (value.is_string()) return json::asText(value);
    if (value.is_object()) {
        QStringList pairs;
        for (auto it = value.begin(); it != value.end(); ++it)
            pairs << QString::fromStdString(it.key()) + QStringLiteral(": ") + plainTextForm(it.value());
        return QLatin1Char('{') + pairs.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    if (value.is_array()) {
        QStringList items;
        for (const auto& item : value) items << plainTextForm(item);
        return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    return QString::fromStdString(value.dump());
}

// ---- entry and store ---------------------------------------------------------------------------

EpisodicMemoryEntry::EpisodicMemoryEntry(QString archiveId, int startTurnIndex, int endTurnIndex, DateTime timestamp,
                                         std::vector<ChatMessage> rawMessages, QString summary)
    : _archiveId(std::move(archiveId)),
      _startTurnIndex(startTurnIndex),
      _endTurnIndex(endTurnIndex),
      _timestamp(timestamp),
      _rawMessages(std::move(rawMessages)),
      _summary(std::move(summary)) {}

QString EpisodicMemoryEntry::newArchiveId() { return QStringLiteral("mem_") + newUuidV4().left(8); }

Json EpisodicMemoryEntry::toJson() const {
    Json j = Json::object();
    j["archiveId"] = json::text(_archiveId);
    j["startTurnIndex"] = _startTurnIndex;
    j["endTurnIndex"] = _endTurnIndex;
    j["timestamp"] = json::text(_timestamp.toLocal().toIso8601());
    Json raw = Json::array();
    for (const auto& m : _rawMessages) raw.push_back(m.toJson());
    j["rawMessages"] = std::move(raw);
    j["summary"] = json::text(_summary);
    return j;
}

std::optional<EpisodicMemoryEntry> EpisodicMemoryStore::getById(const QString& archiveId) const {
    for (const auto& e : _entries)
        if (e.archiveId() == archiveId) return e;
    return std::nullopt;
}

std::vector<EpisodicMemoryEntry> EpisodicMemoryStore::search(const QString& query) const {
    const QString q = query.trimmed().toLower();
    if (q.isEmpty()) return _entries;
    std::vector<EpisodicMemoryEntry> found;
    for (const auto& e : _entries) {
        bool hit = containsLower(e.summary(), q);
        for (size_t i = 0; !hit && i < e.rawMessages().size(); ++i) {
            const ChatMessage& m = e.rawMessages()[i];
            hit = containsLower(m.content(), q) || (m.toolName() && containsLower(*m.toolName(), q)) ||
                  (m.toolResult() && containsLower(m.toolResult()->text(), q));
        }
        if (hit) found.push_back(e);
    }
    return found;
}

Json EpisodicMemoryStore::toJson() const {
    Json list = Json::array();
    for (const auto& e : _entries) list.push_back(e.toJson());
    return Json{{"entries", std::move(list)}};
}

// ---- retrieve_memory ---------------------------------------------------------------------------

RetrieveMemoryTool::RetrieveMemoryTool(std::shared_ptr<EpisodicMemoryStore> store) : _store(std::move(store)) {
    if (!_store) throw std::invalid_argument("RetrieveMemoryTool needs a store");
}

QString RetrieveMemoryTool::name() const { return QStringLiteral("retrieve_memory"); }

QString RetrieveMemoryTool::description() const {
    return QStringLiteral(
        "Recalls verbatim historical conversation turns from episodic memory archives. Useful when a prior "
        "conversation turn was compressed and you need exact code snippets, raw tool outputs, filenames, or "
        "specific parameters.");
}

Json RetrieveMemoryTool::inputSchema() const {
    Json props = Json::object();
    props["query"] =
        tool_schema::property("string", QStringLiteral("Search keyword or question to locate relevant past turns."));
    props["archiveId"] = tool_schema::property(
        "string", QStringLiteral("Optional specific archive ID (e.g. mem_a1b2c3d4) to retrieve directly."));
    props["limit"] = tool_schema::property(
        "integer", QStringLiteral("Maximum number of archived memory blocks to return (defaults to 3)."));
    return tool_schema::object(std::move(props));
}

QCoro::Task<MCPToolResult> RetrieveMemoryTool::execute(Json arguments) {
    const std::optional<QString> query = tool_args::optionalText(arguments, "query");
    const std::optional<QString> archiveId = tool_args::optionalText(arguments, "archiveId");
    const std::int64_t limit = tool_args::integerOr(arguments, "limit", 3);

    std::vector<EpisodicMemoryEntry> selection;
    if (archiveId && !archiveId->isEmpty()) {
        if (auto e = _store->getById(*archiveId)) selection.push_back(std::move(*e));
    } else {
        if (limit < 0) throw ToolArgumentError("\"limit\" must not be negative");
        std::vector<EpisodicMemoryEntry> found = _store->search(query.value_or(QString()));
        if (static_cast<std::int64_t>(found.size()) > limit) found.erase(found.begin() + limit, found.end());
        selection = std::move(found);
    }

    if (selection.empty())
        co_return MCPToolResult::text(QStringLiteral("No matching episodic memories found in archive."));

    QString out;
    const auto line = [&out](const QString& text) { out += text + QLatin1Char('\n'); };
    for (const auto& e : selection) {
        line(QStringLiteral("=== ARCHIVE [") + e.archiveId() + QStringLiteral("] (") + listingTime(e.timestamp()) +
             QStringLiteral(") ==="));
        line(QStringLiteral("Summary: ") + e.summary());
        line(QStringLiteral("--- Verbatim Messages ---"));
        for (const auto& m : e.rawMessages()) {
            line(QLatin1Char('[') + roleLabel(m.role()).toUpper() + QStringLiteral("]: ") + m.content());
            if (m.toolName()) {
                const Json args = m.toolArguments().value_or(Json::object());
                line(QStringLiteral("[Tool Called: ") + *m.toolName() + QLatin1Char('(') + plainTextForm(args) +
                     QStringLiteral(")]"));
            }
            if (m.toolResult()) line(QStringLiteral("[Tool Result]: ") + m.toolResult()->text());
        }
        line(QString());
    }
    co_return MCPToolResult::text(out.trimmed());
}

} // namespace mcp_core
