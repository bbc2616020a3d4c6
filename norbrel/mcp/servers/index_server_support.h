#pragma once
// What the two local index servers (documents and websites) share: the
// server-mode switch and the task server's client, the pieces of their bound
// statements, the row id, the stored vector, the index byte limit, and the
// built-in server entries of every stored task and agent.
//
// Everything here runs on the UI thread except the pure text helpers
// (withoutNul, rowId, embeddingJson, storedEmbedding), which any thread may call.

#include "mcp_core/utils/cancel_token.h"
#include "mcp_core/utils/json_fwd.h"
#include "norbrel/database/db_value.h"
#include "norbrel_api/models/internal_mcp_entry.h"
#include "norbrel_api/services/server_api_client.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace norbrel::index_support {

// The preference "server_mode" is "remote"; an unreadable store counts as local.
bool isServerMode();

// The task server's client from the preference "server_url" (trimmed) and the
// key "server_api_key" from secure storage; none without an address. An
// unreadable keyring means no key; `logTag` names the caller in that log line.
QCoro::Task<std::optional<norbrel_api::ServerApiClient>> buildServerClient(QString logTag);

// The "?, ?, ?" of an IN list with n values.
QString placeholders(qsizetype n);
// Every NUL character becomes a space (DuckDB texts end at one).
QString withoutNul(const QString& text);
// The values of an IN list, each withoutNul.
DbParams textParams(const QStringList& values);

// Lower-case hex SHA-256 of scope + "_" + key (64 digits).
QString rowId(const QString& scope, const QString& key);
// The JSON list of the 256 numbers of SemanticEmbedding::buildEmbedding(text).
QString embeddingJson(const QString& text);
// Both stored forms of one text's vector, built once: the JSON list and the
// packed values (SemanticEmbedding::packed) the website index keeps beside it.
struct StoredEmbedding {
    QString json;
    QByteArray packed;
};
StoredEmbedding storedEmbedding(const QString& text);

// The answer of a purge: {"ok", "scope", `configuredKey`: configured,
// "beforeRows", "afterRows", "purgedRows"}, the purged count never below 0.
mcp_core::Json purgeResult(const char* scope, const char* configuredKey, qsizetype configured, std::int64_t beforeRows,
                           std::int64_t afterRows);

// What an index run's answer says, read one way for both kinds of index and
// for the local servers' and the task server's answers alike.
enum class IndexKind { websites, documents };
struct IndexRunOutcome {
    bool cancelled = false;       // "cancelled" true, or "status" "cancelled"
    std::optional<QString> error; // a non-empty "error" text
    std::int64_t count = 0;       // pages: "indexedPages", "indexedCount", "count";
                                  // documents: "documentsIndexed", "indexed"; the first present
    bool hasCount = false;        // one of those keys was there
};
// `result` that is no object reads as an empty one.
IndexRunOutcome readIndexRunOutcome(const mcp_core::Json& result, IndexKind kind);

// Follows a run the task server has started until its status no longer says
// "running", and gives the run's "lastResult" (an empty object when there is
// none). Each status's "indexed" and "total" go to `progress`. A cancel sends
// the stop call and ends the following at once, the status request under way
// included, giving {"cancelled": true} with the last reported count (as
// "indexedPages" or "documentsIndexed"). A status read that timed out is asked
// again, but a server that has not answered for `silenceLimit` ends the
// following with an error that says its run may still go on. Any other
// failure reaches the caller. `alive` false ends the following at once (the
// asker is gone), giving an empty object.
inline constexpr std::chrono::minutes kServerIndexSilenceLimit{11};
QCoro::Task<mcp_core::Json> followServerIndexRun(norbrel_api::ServerApiClient client, IndexKind kind,
                                                 std::chrono::milliseconds interval,
                                                 std::function<void(int done, int total)> progress,
                                                 std::function<bool()> alive, mcp_core::CancelToken cancel,
                                                 std::chrono::milliseconds silenceLimit = kServerIndexSilenceLimit);

// One turn of the event loop, so the window and a cancel request get theirs.
QCoro::Task<void> yieldOnce();

// The data-source settings' index size limit in bytes (loaded first when
// they are not): duckDbIndexSizeLimitGb × 1024³, rounded.
QCoro::Task<std::int64_t> indexByteLimit();

// The built-in server entries of one of `types` of every stored task and of
// every agent in it, disabled ones included. A failure to read the stored
// tasks reaches the caller: guessing would lose their rows.
QCoro::Task<std::vector<norbrel_api::InternalMcpEntry>> storedEntriesOfTypes(QStringList types);

} // namespace norbrel::index_support
