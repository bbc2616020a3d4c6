#pragma once
// The episodic memory archive: conversation turns that the context compressor
// replaced by a summary, kept word for word so the model can read them back
// through retrieve_memory. The store only grows (until it is cleared) and its
// entries never change; everything runs on the UI thread, nothing is locked.

#include "mcp_core/models/chat_message.h"
#include "mcp_core/tools/mcp_local_tool.h"
#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/json_fwd.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace mcp_core {

class EpisodicMemoryEntry {
public:
    EpisodicMemoryEntry(QString archiveId, int startTurnIndex, int endTurnIndex, DateTime timestamp,
                        std::vector<ChatMessage> rawMessages, QString summary);

    // "mem_" and the first 8 characters of a new UUID v4.
    static QString newArchiveId();

    const QString& archiveId() const { return _archiveId; }
    int startTurnIndex() const { return _startTurnIndex; }
    // The number of archived messages.
    int endTurnIndex() const { return _endTurnIndex; }
    const DateTime& timestamp() const { return _timestamp; }
    // In conversation order.
    const std::vector<ChatMessage>& rawMessages() const { return _rawMessages; }
    const QString& summary() const { return _summary; }

    // {"archiveId", "startTurnIndex", "endTurnIndex", "timestamp" (local, no zone),
    // "rawMessages", "summary"}
    Json toJson() const;

    bool operator==(const EpisodicMemoryEntry&) const = default;

private:
    QString _archiveId;
    int _startTurnIndex;
    int _endTurnIndex;
    DateTime _timestamp;
    std::vector<ChatMessage> _rawMessages;
    QString _summary;
};

class EpisodicMemoryStore {
public:
    // A copy, oldest first.
    std::vector<EpisodicMemoryEntry> entries() const { return _entries; }
    int size() const { return static_cast<int>(_entries.size()); }
    // The first entry with exactly this id.
    std::optional<EpisodicMemoryEntry> getById(const QString& archiveId) const;
    // Entries (in store order) whose summary, or an archived message's content,
    // tool name or result text, contains the trimmed query, ignoring case; every
    // entry for a blank query.
    std::vector<EpisodicMemoryEntry> search(const QString& query) const;
    void append(EpisodicMemoryEntry entry) { _entries.push_back(std::move(entry)); }
    void clear() { _entries.clear(); }

    // {"entries": [...]}
    Json toJson() const;

private:
    std::vector<EpisodicMemoryEntry> _entries;
};

// retrieve_memory: reads archived turns back verbatim, by archive id or by search.
class RetrieveMemoryTool : public McpLocalTool {
public:
    // A null store throws std::invalid_argument.
    explicit RetrieveMemoryTool(std::shared_ptr<EpisodicMemoryStore> store);

    QString name() const override;
    QString description() const override;
    Json inputSchema() const override;
    QCoro::Task<MCPToolResult> execute(Json arguments) override;

    const std::shared_ptr<EpisodicMemoryStore>& store() const { return _store; }

private:
    std::shared_ptr<EpisodicMemoryStore> _store;
};

// The role's member name.
QString roleLabel(ChatRole role);
// A JSON value in the plain text form of the archive listing: texts bare, maps
// as {key: value, ...}, lists as [a, b].
QString plainTextForm(const Json& value);

} // namespace mcp_core
