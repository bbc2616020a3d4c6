/*
 * Holds the groundwork of the index servers: it picks local or remote operation, builds bound
 * values and row keys, and reads or follows an index run. The follower polls the task server
 * through a client tied to one shared cancel token, so a user's cancel and the silence timer end a
 * wait or a request by the same path. Errors from the preferences and the keyring are caught here,
 * while those from loading the settings or reading the stored tasks pass to the caller. No
 * function keeps changing state of its own between calls.
 */
#include "norbrel/mcp/servers/index_server_support.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/http_client.h"
#include "mcp_core/utils/json_read.h"
#include "mcp_core/utils/lenient_read.h"
#include "norbrel/database/task_database_service.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/platform/secure_storage.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/utils/semantic_embedding.h"

#include <QCryptographicHash>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <span>

namespace norbrel::index_support {

using namespace Qt::Literals::StringLiterals;
using mcp_core::Json;

// Only the exact text "remote" turns server mode on. A missing preference falls back to "local",
// and so in effect does any other spelling, such as "Remote".
bool isServerMode() {
    try {
        return PreferencesStore::instance()->getString(u"server_mode"_s).value_or(u"local"_s) == u"remote"_s;
    } catch (const std::exception&) {
        return false;
    }
}

QCoro::Task<std::optional<norbrel_api::ServerApiClient>> buildServerClient(QString logTag) {
    QString url;
    try {
        url = mcp_core::trimWhitespace(PreferencesStore::instance()->getString(u"server_url"_s).value_or(QString()));
    } catch (const std::exception&) {
        url.clear();
    }
    // Tested before the keyring is read, so without an address the secure storage is not asked at
    // all.
    if (url.isEmpty()) co_return std::nullopt;
    std::optional<QString> key;
    try {
        auto reading = SecureStorage::instance()->read(u"server_api_key"_s);
        key = co_await reading;
    } catch (const std::exception& e) {
        log.debug(logTag + u" Server key unreadable: "_s + mcp_core::messageOf(e));
    }
    // An empty stored key counts as no key, so the client is given either a non-empty key or
    // nullopt.
    if (key && key->isEmpty()) key.reset();
    co_return norbrel_api::ServerApiClient(url, key);
}

// A count of 0 gives an empty string, since the loop never runs. The count has to equal the number
// of values bound, which is the size of the list given to textParams.
QString placeholders(qsizetype n) {
    QStringList marks;
    for (qsizetype i = 0; i < n; ++i) marks << u"?"_s;
    return marks.join(u", "_s);
}

// The exchange is one for one, so the length stays the same: "a", NUL, "b" becomes "a b".
QString withoutNul(const QString& text) {
    if (!text.contains(QChar(u'\0'))) return text;
    QString out = text;
    out.replace(QChar(u'\0'), QChar(u' '));
    return out;
}

// Keeps the order and number of `values`, duplicates included, so the nth value meets the nth mark
// from placeholders.
DbParams textParams(const QStringList& values) {
    DbParams params;
    params.reserve(static_cast<size_t>(values.size()));
    for (const QString& v : values) params.emplace_back(withoutNul(v));
    return params;
}

// Depends on nothing but the two texts, so the same pair gives the same id in every run. A change
// to the separator, the encoding or the hash would give new ids, and rows stored under the earlier
// ones would no longer match.
QString rowId(const QString& scope, const QString& key) {
    return QString::fromLatin1(
        QCryptographicHash::hash((scope + u'_' + key).toUtf8(), QCryptographicHash::Sha256).toHex());
}

namespace {
QString jsonOf(const std::vector<double>& vector) {
    Json list = Json::array();
    for (double v : vector) list.push_back(v);
    return mcp_core::toQ(list.dump());
}
} // namespace

QString embeddingJson(const QString& text) { return jsonOf(SemanticEmbedding::buildEmbedding(text)); }

// Both forms come from the one vector, so they cannot disagree.
StoredEmbedding storedEmbedding(const QString& text) {
    const std::vector<double> vector = SemanticEmbedding::buildEmbedding(text);
    return {jsonOf(vector), SemanticEmbedding::packed(vector)};
}

mcp_core::Json purgeResult(const char* scope, const char* configuredKey, qsizetype configured, std::int64_t beforeRows,
                           std::int64_t afterRows) {
    mcp_core::Json result = mcp_core::Json::object();
    result["ok"] = true;
    result["scope"] = scope;
    result[configuredKey] = configured;
    result["beforeRows"] = beforeRows;
    result["afterRows"] = afterRows;
    // With 10 rows before and 4 after this gives 6. With 4 before and 7 after, as when rows were
    // added meanwhile, it gives 0 instead of -3. `beforeRows` must not be negative, because the
    // clamp needs its upper bound at or above 0.
    result["purgedRows"] = std::clamp<std::int64_t>(beforeRows - afterRows, 0, beforeRows);
    return result;
}

// Each key is checked for its type before it is read, so a field of an unexpected type is passed
// over instead of raising.
IndexRunOutcome readIndexRunOutcome(const mcp_core::Json& result, IndexKind kind) {
    IndexRunOutcome out;
    if (!result.is_object()) return out;
    if (const auto it = result.find("cancelled"); it != result.end() && it->is_boolean())
        out.cancelled = it->get<bool>();
    // This can set the flag but not clear it: {"cancelled": false, "status": "cancelled"} reads as
    // cancelled.
    if (const auto it = result.find("status"); it != result.end() && it->is_string() && *it == "cancelled")
        out.cancelled = true;
    // An "error" that is not text is kept as its JSON, so {"code": 5} still counts as an error.
    // Null and blank text do not.
    if (const auto it = result.find("error"); it != result.end() && !it->is_null()) {
        const QString text =
            it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump());
        if (!text.trimmed().isEmpty()) out.error = text;
    }
    static const char* const pageKeys[] = {"indexedPages", "indexedCount", "count"};
    static const char* const documentKeys[] = {"documentsIndexed", "indexed"};
    const auto keys = kind == IndexKind::websites ? std::span<const char* const>(pageKeys)
                                                  : std::span<const char* const>(documentKeys);
    for (const char* key : keys) {
        // A key that is present without a number does not end the search: for websites,
        // {"indexedPages": "7", "count": 3} gives 3. A fraction is cut towards zero, so 12.9 gives
        // 12, and `hasCount` tells a reported 0 from no count.
        const auto it = result.find(key);
        if (it == result.end() || !it->is_number()) continue;
        out.count = it->is_number_float() ? static_cast<std::int64_t>(it->get<double>()) : it->get<std::int64_t>();
        out.hasCount = true;
        break;
    }
    return out;
}

namespace {

bool timedOut(const std::exception& e) {
    const auto* http = dynamic_cast<const mcp_core::HttpError*>(&e);
    return http && http->kind() == mcp_core::HttpErrorKind::Timeout;
}

// Not awaited by anyone: the following ends at the cancel, and the stop goes its own way.
QCoro::Task<void> sendStop(norbrel_api::ServerApiClient client, IndexKind kind) {
    // The exception is caught here because no awaiter could receive it. The client is a by-value
    // parameter, so the coroutine keeps its own while the follower is already finished.
    try {
        auto stopping = kind == IndexKind::websites ? client.stopWebsiteIndex() : client.stopDocumentIndex();
        co_await stopping;
    } catch (const std::exception& e) {
        log.info(u"[Index] Stop call failed: "_s + mcp_core::errorText(e));
    }
}

} // namespace

// Each round waits first and asks afterwards, so the first progress comes one interval after the
// start. After each await `alive` is tested before `ended`: both may have changed during the
// suspension, and a vanished asker gets the empty object even if a cancel arrived too.
QCoro::Task<Json> followServerIndexRun(norbrel_api::ServerApiClient client, IndexKind kind,
                                       std::chrono::milliseconds interval, std::function<void(int, int)> progress,
                                       std::function<bool()> alive, mcp_core::CancelToken cancel,
                                       std::chrono::milliseconds silenceLimit) {
    // One token ends whatever is under way (a wait or a status request): the
    // user's cancel, or the server's silence reaching the limit.
    mcp_core::CancelToken ended;
    // The stop call uses the plain `client`, not `asked`, because a request tied to `ended` would
    // be cut off by the cancel that follows it. Copies of the token share one state, so cancelling
    // this copy is seen in the loop.
    const auto stopping = cancel.onCancel([client, kind, ended]() mutable {
        sendStop(client, kind);
        ended.cancel();
    });
    // Declared before the timer whose handler refers to it, so it outlives the timer when the
    // coroutine ends. The handler sets it before cancelling, so endedEarly can tell silence from a
    // user's cancel.
    bool tooSilent = false;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&tooSilent, ended]() mutable {
        tooSilent = true;
        ended.cancel();
    });
    limit.start(silenceLimit);
    const norbrel_api::ServerApiClient asked = client.cancelledBy(ended);
    int indexed = 0;
    const auto endedEarly = [&]() -> Json {
        if (tooSilent) {
            // Rounded up, so a limit of 1500 ms is reported as 2 s and one below a second never as
            // 0 s.
            const auto seconds = std::chrono::ceil<std::chrono::seconds>(silenceLimit).count();
            throw mcp_core::SelfDescribedError(QStringLiteral("The task server has not answered for %1 s; its index "
                                                              "run may still go on.")
                                                   .arg(seconds)
                                                   .toStdString());
        }
        // Cancelled: the stop call is on its way; what the run stored so far is what was last reported.
        return Json{{"cancelled", true}, {kind == IndexKind::websites ? "indexedPages" : "documentsIndexed", indexed}};
    };
    for (;;) {
        try {
            auto waiting = mcp_core::sleepFor(interval, ended);
            co_await waiting;
        } catch (const mcp_core::HttpError&) {
            // The wait ends as cancelled; what ended it is read below.
        }
        if (!alive()) co_return Json::object();
        if (ended.isCancelled()) co_return endedEarly();
        Json status;
        try {
            auto asking = kind == IndexKind::websites ? asked.getWebsiteIndexStatus() : asked.getDocumentIndexStatus();
            status = co_await asking;
        } catch (const std::exception& e) {
            if (!alive()) co_return Json::object();
            // A request cut off by the token raises as well, so the token is read before the
            // exception is judged; otherwise a cancel would reach the caller as a failure.
            if (ended.isCancelled()) co_return endedEarly();
            if (!timedOut(e)) throw;
            log.info(u"[Index] Status timed out, asking again: "_s + mcp_core::errorText(e));
            // The silence timer is not restarted here, so repeated timeouts add up towards the
            // limit.
            continue;
        }
        if (!alive()) co_return Json::object();
        if (ended.isCancelled()) co_return endedEarly();
        // Only an answered status starts the silence period anew.
        limit.start(silenceLimit);
        indexed = static_cast<int>(mcp_core::json::lenientIntegerOr(status, {"indexed"}, 0));
        if (progress) progress(indexed, static_cast<int>(mcp_core::json::lenientIntegerOr(status, {"total"}, 0)));
        // A status that is not an object cannot say "running", so it ends the following with an
        // empty object.
        if (status.is_object() && status.value("running", false)) continue;
        const auto last = status.is_object() ? status.find("lastResult") : status.end();
        if (status.is_object() && last != status.end() && last->is_object()) co_return *last;
        co_return Json::object();
    }
}

QCoro::Task<void> yieldOnce() {
    auto sleeping = mcp_core::sleepFor(std::chrono::milliseconds(0));
    co_await sleeping;
}

QCoro::Task<std::int64_t> indexByteLimit() {
    auto& settings = DataSourcesSettingsService::instance();
    if (!settings.isLoaded()) {
        auto loading = settings.load();
        co_await loading;
    }
    // A setting of 1.5 gives 1610612736 bytes.
    co_return std::llround(settings.duckDbIndexSizeLimitGb() * 1024.0 * 1024.0 * 1024.0);
}

// Entries come task by task, the task's own before those of its agents. Nothing is merged, so an
// entry held by both a task and an agent appears twice.
QCoro::Task<std::vector<norbrel_api::InternalMcpEntry>> storedEntriesOfTypes(QStringList types) {
    std::vector<norbrel_api::InternalMcpEntry> found;
    const auto addEntries = [&](const std::vector<norbrel_api::InternalMcpEntry>& entries) {
        for (const auto& entry : entries)
            if (types.contains(entry.mcpType())) found.push_back(entry);
    };
    auto reading = TaskDatabaseService::instance().getAllTasks(TaskDatabaseService::KeepDecoded::no);
    for (const auto& task : co_await reading) {
        addEntries(task.internalMcps());
        for (const auto& agent : task.agents()) addEntries(agent.internalMcps());
    }
    co_return found;
}

} // namespace norbrel::index_support
