// The server shell: descriptor, initialisation, dispatch with lazy indexing,
// server-mode routing, the root scope and the tools list_documents,
// get_document_content, reindex and purge_stale_index. Text extraction,
// the indexing run and the search have files of their own.
#include "norbrel/mcp/servers/document_mcp_server.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/lenient_read.h"
#include "norbrel/database/duck_db_schema.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/mcp/servers/index_server_support.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel/utils/app_logger.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;
namespace json = mcp_core::json;
using index_support::isServerMode;
using index_support::placeholders;
using index_support::textParams;
using index_support::withoutNul;
using mcp_core::Json;

namespace {

// _parseRootPaths applies this to one text at a time, so the merged list that _purgeStaleIndex
// builds from several texts can be longer.
constexpr int kMaxRoots = 10;
// The schema of list_documents in tools() states this number again as a literal, in its text and
// as its default, so the two change together.
constexpr int kDefaultListLimit = 100;

// A tool reports an expected failure as an ordinary result with the key "error". _reindex tests
// for that key, so a successful result must not use it.
Json errorMap(const QString& text) { return Json{{"error", json::text(text)}}; }

QString trim(const QString& s) { return mcp_core::trimWhitespace(s); }

// An empty result counts as 0, so callers can use a COUNT query without checking its rows first.
std::int64_t firstInt(const DbRows& rows) {
    if (rows.empty() || rows.front().empty()) return 0;
    return DocumentMcpServer::_toInt(rows.front().front());
}

// A count the caller cannot parse counts as 0.
QCoro::Task<std::int64_t> countAllRows() {
    // Counts the rows of every root, unlike the other counts here, which are limited by
    // _rootPathInClause. _purgeStaleIndex needs this because the rows it deletes lie outside this
    // server's roots.
    auto counting = DuckDbService::instance().query(u"SELECT COUNT(*) FROM document_index"_s);
    co_return firstInt(co_await counting);
}

// Blank pieces vanish and duplicates stay: " a ;; b;a" split at ";" gives "a", "b", "a".
QStringList splitTrimmed(const QString& text, QChar separator) {
    QStringList pieces;
    for (const QString& piece : text.split(separator)) {
        const QString t = trim(piece);
        if (!t.isEmpty()) pieces << t;
    }
    return pieces;
}

} // namespace

// ---- descriptor -------------------------------------------------------------------

DocumentMcpServer::DocumentMcpServer() = default;

QString DocumentMcpServer::type() const { return u"document"_s; }
QString DocumentMcpServer::displayName() const { return u"Document Search"_s; }
QString DocumentMcpServer::description() const {
    return u"Search and index local documents (TXT, MD, DOCX, XLSX, PDF, CSV). Extracts text content and provides "
           "semantic/hybrid search via DuckDB."_s;
}
QString DocumentMcpServer::iconName() const { return u"description"_s; }

Json DocumentMcpServer::initParamSchema() const {
    Json properties = Json::object();
    properties["rootPath"] = Json{{"type", "string"},
                                  {"description",
                                   "One or more root directories to scan, separated by \";\". (e.g. "
                                   "\"/sdcard/Download;/sdcard/Documents\")."}};
    properties["fileTypes"] =
        Json{{"type", "string"},
             {"description", "Comma-separated file extensions to index (e.g. \"txt,md,docx,xlsx,pdf,csv\")."},
             {"default", "txt,md,docx,xlsx,pdf,csv"}};
    properties["indexingStrategy"] =
        Json{{"type", "string"},
             {"description",
              "When to index: \"now\" (at initialization) or \"before_first_run\" (lazy, index before "
              "first search)."},
             {"default", "before_first_run"},
             {"enum", Json::array({"now", "before_first_run"})}};
    properties["maxDocuments"] = Json{{"type", "integer"},
                                      {"description", "Maximum number of documents to index (1\u201310000)."},
                                      {"default", 1000}};
    return Json{{"type", "object"}, {"properties", properties}, {"required", Json::array({"rootPath"})}};
}

// maxDocuments is the member's current value: 1000 until initialize has run, then whatever that
// call stored.
Json DocumentMcpServer::defaultInitParams() const {
    return Json{{"rootPath", ""},
                {"fileTypes", "pdf,md,docx"},
                {"indexingStrategy", "before_first_run"},
                {"maxDocuments", _maxDocuments}};
}

QString DocumentMcpServer::defaultSystemPrompt() const {
    return u"Document tools: use search_documents to find relevant files, then get_document_content to read details. "
           "Return file names and relevant excerpts. If no matches are found, suggest broader search terms."_s;
}

// The names given here are the strings executeTool compares against. A tool added here without a
// branch there would be offered and then answered with "Unknown tool".
std::vector<McpToolDescriptor> DocumentMcpServer::tools() const {
    // Wraps the properties into an object schema. A tool without mandatory arguments gets an empty
    // "required" array rather than no such key.
    const auto object = [](Json properties, Json required = Json::array()) {
        return Json{{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
    };
    std::vector<McpToolDescriptor> list;
    const auto add = [&list](const char* name, const char* description, Json schema, mcp_core::ToolRiskLevel risk) {
        McpToolDescriptor d;
        d.name = QString::fromUtf8(name);
        d.description = QString::fromUtf8(description);
        d.inputSchema = std::move(schema);
        d.riskLevel = risk;
        list.push_back(std::move(d));
    };
    using mcp_core::ToolRiskLevel;
    {
        Json p = Json::object();
        p["fileType"] = Json{{"type", "string"},
                             {"description", "Filter by file extension (e.g. \"docx\", \"pdf\"). Omit for all types."}};
        p["limit"] = Json{{"type", "integer"},
                          {"description", "Maximum number of documents to return (default: 100)."},
                          {"default", 100}};
        add("list_documents", "List all indexed documents. Optionally filter by file type.", object(p),
            ToolRiskLevel::read);
    }
    {
        Json p = Json::object();
        p["query"] =
            Json{{"type", "string"}, {"description", "Search query text. Supports multiple words (all must match)."}};
        p["fileType"] =
            Json{{"type", "string"}, {"description", "Filter by file extension (e.g. \"docx\"). Omit for all."}};
        p["limit"] =
            Json{{"type", "integer"}, {"description", "Maximum number of results (default: 20)."}, {"default", 20}};
        p["searchMode"] = Json{{"type", "string"},
                               {"enum", Json::array({"keyword", "semantic", "hybrid"})},
                               {"description", "Search mode (default: hybrid)."},
                               {"default", "hybrid"}};
        add("search_documents",
            "Search across indexed documents. Supports keyword, semantic, and hybrid ranking with relevance scoring "
            "and excerpts.",
            object(p, Json::array({"query"})), ToolRiskLevel::read);
    }
    {
        Json p = Json::object();
        p["filePath"] = Json{{"type", "string"},
                             {"description", "Full path to the document, or just the file name to search for."}};
        add("get_document_content", "Get the full text content of a specific indexed document.",
            object(p, Json::array({"filePath"})), ToolRiskLevel::read);
    }
    // The two tools that change rows of the index are declared with the write risk level; the
    // other three are declared as read.
    add("reindex",
        "Re-scan the root directory and rebuild the document index. Use this after adding, modifying, or deleting "
        "documents.",
        object(Json::object()), ToolRiskLevel::write);
    add("purge_stale_index", "Delete indexed document rows that no longer belong to currently configured root paths.",
        object(Json::object()), ToolRiskLevel::write);
    return list;
}

// ---- lifecycle --------------------------------------------------------------------

QStringList DocumentMcpServer::_parseRootPaths(const QString& text) {
    // Blank pieces are dropped before the cap, so they do not use up places: ";;a;b" is two roots,
    // and twelve named roots give the first ten.
    QStringList roots = splitTrimmed(text, u';');
    if (roots.size() > kMaxRoots) roots = roots.mid(0, kMaxRoots);
    return roots;
}

QCoro::Task<void> DocumentMcpServer::initialize(Json params) {
    // Set up again after a dispose, the server may index again; a dispose
    // from here on holds until the next set-up.
    _disposed = false;
    // A present entry of another kind than text fails the call.
    const QString rootPath = json::optionalText(params, "rootPath").value_or(QString());
    const QString fileTypes = json::optionalText(params, "fileTypes").value_or(QString());
    const std::optional<QString> strategy = json::optionalText(params, "indexingStrategy");

    _rootPaths = _parseRootPaths(rootPath);
    QStringList types;
    // Extensions are held in lower case, the form _getExtension produces: "PDF, Md" becomes "pdf"
    // and "md".
    for (const QString& t : splitTrimmed(fileTypes, u',')) types << t.toLower();
    // A text with nothing but commas and blanks counts as no choice and gets the same fallback as
    // an absent one.
    _fileTypes = types.isEmpty() ? QStringList{u"pdf"_s, u"md"_s, u"docx"_s} : types;
    _indexingStrategy = strategy.value_or(u"before_first_run"_s);
    // The clamp works on 64 bits before the cast, so a huge number cannot wrap around as an int: 0
    // becomes 1 and 50000 becomes 10000.
    _maxDocuments =
        static_cast<int>(std::clamp<std::int64_t>(json::lenientIntegerOr(params, {"maxDocuments"}, 10000), 1, 10000));

    log.info(u"[Document MCP] Initializing with rootPaths="_s + _rootPaths.join(u"; "_s) + u", fileTypes="_s +
             _fileTypes.join(u","_s) + u", strategy="_s + _indexingStrategy);
    // Without roots there is nothing to scope a query to, so the table is not touched either. The
    // local tools answer such a server with an error result.
    if (_rootPaths.isEmpty()) co_return;
    if (isServerMode()) {
        // Reads go to the task server in this mode, so no local table is created or checked and
        // the server counts as ready at once.
        _indexReady = true;
        co_return;
    }
    auto ensuring = _ensureTable();
    co_await ensuring;
    // dispose can run while the table is being created. Going on would let a server that was just
    // shut down check its index or start a run.
    if (_disposed) co_return;
    // A strategy other than the two tested here starts no run now, and executeTool starts none
    // later, so the index is then filled through reindex.
    if (_indexingStrategy == u"before_first_run"_s) {
        auto checking = _hasExistingIndexForConfiguredRoots();
        // Rows of one configured root are enough to count as ready, and executeTool then skips its
        // lazy run. Files changed on disk since those rows were written are picked up by reindex.
        _indexReady = co_await checking;
    } else if (_indexingStrategy == u"now"_s) {
        // The result of the run is dropped: an "error" entry in it does not make the
        // initialisation fail.
        auto indexing = _indexDocuments();
        (void)co_await indexing;
    }
}

QCoro::Task<Json> DocumentMcpServer::executeTool(QString toolName, Json arguments) {
    log.info(u"[Document MCP] executeTool: "_s + toolName);
    // The lazy run precedes the choice of the tool, so the first call of any other name, even an
    // unknown one, pays for it. reindex is left out because _reindex makes a run itself and the
    // files would be read twice. The run's result is ignored; the tool then works with what the
    // table holds. While _indexReady stays false, the next call tries again.
    if (!isServerMode() && !_indexReady && _indexingStrategy == u"before_first_run"_s && toolName != u"reindex"_s) {
        auto indexing = _indexDocuments();
        (void)co_await indexing;
    }
    if (toolName == u"list_documents"_s) {
        auto listing = _listDocuments(std::move(arguments));
        co_return co_await listing;
    }
    if (toolName == u"search_documents"_s) {
        auto searching = _searchDocuments(std::move(arguments));
        co_return co_await searching;
    }
    if (toolName == u"get_document_content"_s) {
        auto getting = _getDocumentContent(std::move(arguments));
        co_return co_await getting;
    }
    if (toolName == u"reindex"_s) {
        auto reindexing = _reindex();
        co_return co_await reindexing;
    }
    if (toolName == u"purge_stale_index"_s) {
        auto purging = _purgeStaleIndex();
        co_return co_await purging;
    }
    // A name that matches no branch is answered with an error result, not an exception.
    co_return errorMap(u"Unknown tool: "_s + toolName);
}

QCoro::Task<void> DocumentMcpServer::dispose() {
    // The two atomic flags cover different moments: _cancelRequested reaches a run already under
    // way, while _disposed also holds back one that starts later. Nothing is awaited here, so the
    // flags are set before the caller gets its task back; the running indexing may still be
    // finishing its current document then.
    _indexReady = false;
    _disposed = true;
    _cancelRequested = true;
    co_return;
}

// Only raises the flag and returns without waiting for the run to end. Unlike dispose it leaves
// _disposed and _indexReady alone, so the server stays usable.
void DocumentMcpServer::cancelIndexing() { _cancelRequested = true; }

// The backslash is escaped in the same pass as the wildcards, since it is the escape character
// itself and would otherwise swallow the character after it. The text 50%_a\b becomes 50\%\_a\\b.
QString DocumentMcpServer::_escapeLike(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c == u'\\' || c == u'%' || c == u'_') out += u'\\';
        out += c;
    }
    return out;
}

// ---- shared helpers ---------------------------------------------------------------

QStringList DocumentMcpServer::_rootVariants(const QStringList& roots) {
    // Matches the whole run of separators at the end, of either kind, so "/docs//" is stripped to
    // "/docs" in one step.
    static const QRegularExpression trailingSeparators(u"[/\\\\]+$"_s);
    QStringList variants;
    const auto add = [&variants](const QString& v) {
        // Different replacements often give the same text, and two roots may differ only in a
        // trailing slash. Each spelling enters once, which keeps the placeholder list short.
        if (!variants.contains(v)) variants << v;
    };
    const auto addForms = [&add](const QString& root) {
        add(root);
        // The replacement works on a copy, because QString::replace changes the string it is
        // called on and the next line needs the root as given.
        add(QString(root).replace(u'\\', u'/'));
        add(QString(root).replace(u'/', u'\\'));
    };
    for (const QString& root : roots) {
        addForms(root);
        const QString stripped = QString(root).remove(trailingSeparators);
        // The root "/" strips to nothing. An empty variant would match rows with an empty
        // root_path, so such a root keeps only its unstripped forms.
        if (!stripped.isEmpty()) addForms(stripped);
    }
    return variants;
}

DocumentMcpServer::_SqlCondition DocumentMcpServer::_rootPathInClause() const {
    const QStringList variants = _rootVariants(_rootPaths);
    // An IN list without values is not valid SQL. A constant false condition keeps the callers'
    // statements well formed and matches no row.
    if (variants.isEmpty()) return {u"FALSE"_s, {}};
    // The placeholders are positional, so a caller must put its own conditions after this one and
    // append its values after these.
    return {u"root_path IN ("_s + placeholders(variants.size()) + u")"_s, textParams(variants)};
}

QCoro::Task<bool> DocumentMcpServer::_hasExistingIndexForConfiguredRoots() {
    if (_rootPaths.isEmpty()) co_return false;
    // A failed check counts as "no index". With the lazy strategy this costs one run at the first
    // tool call instead of failing the whole initialisation.
    try {
        const _SqlCondition scope = _rootPathInClause();
        auto counting =
            DuckDbService::instance().query(u"SELECT COUNT(*) FROM document_index WHERE "_s + scope.sql, scope.params);
        co_return firstInt(co_await counting) > 0;
    } catch (const std::exception& e) {
        log.warning(u"[Document MCP] Failed checking existing index state: "_s + mcp_core::messageOf(e));
        co_return false;
    }
}

QCoro::Task<void> DocumentMcpServer::_ensureTable() {
    auto& db = DuckDbService::instance();
    // This stands outside the try block: without the table nothing else can work, so its failure
    // reaches the caller. It must also come first, as the next statement alters the table.
    auto creating = db.execute(schema::kCreateDocumentIndex);
    co_await creating;
    try {
        // A failure here is only logged, at debug level, so a table that cannot take the column
        // again does not stop the server.
        auto adding = db.execute(schema::kAddDocumentIndexEmbedding);
        co_await adding;
    } catch (const std::exception& e) {
        log.debug(u"[Document MCP] Could not add embedding_json: "_s + mcp_core::messageOf(e));
    }
}

QCoro::Task<std::optional<norbrel_api::ServerApiClient>> DocumentMcpServer::_buildServerClient() {
    auto building = index_support::buildServerClient(u"[Document MCP]"_s);
    co_return co_await building;
}

std::int64_t DocumentMcpServer::_toInt(const DbValue& value) {
    switch (value.kind()) {
    case DbValue::Kind::Null: return 0;
    case DbValue::Kind::Integer: return value.toInteger();
    case DbValue::Kind::Real: {
        // Truncation goes towards zero, so 3.9 gives 3 and -3.9 gives -3.
        const double d = std::trunc(value.toReal());
        // NaN and the infinities have no integer value and count as 0.
        if (!std::isfinite(d)) return 0;
        // Casting a double outside the 64-bit range is undefined behaviour. The bound 9.2e18 lies
        // just below the largest value, about 9.223e18, so 1e30 becomes 9200000000000000000.
        return static_cast<std::int64_t>(std::clamp(d, -9.2e18, 9.2e18));
    }
    // Text holding a decimal integer gives that number, as "42" gives 42; text that does not parse
    // gives 0 instead of an error.
    default: return json::parseDecimalInteger(value.toText()).value_or(0);
    }
}

// ---- tools ------------------------------------------------------------------------

QCoro::Task<Json> DocumentMcpServer::_listDocuments(Json arguments) {
    const std::optional<QString> fileType = json::optionalText(arguments, "fileType");
    const std::int64_t limit = json::optionalInteger(arguments, "limit").value_or(kDefaultListLimit);
    // A negative limit fails the call by exception, before either mode is chosen. Zero is allowed:
    // locally it returns no documents but still the total.
    if (limit < 0) throw mcp_core::JsonReadError("limit must not be negative");
    if (isServerMode()) {
        auto building = _buildServerClient();
        const auto client = co_await building;
        if (!client) co_return errorMap(u"Server not configured."_s);
        // A blank type is sent as no filter at all, so the task server is not asked for documents
        // of type "".
        const QString trimmed = trim(fileType.value_or(QString()));
        auto forwarding = client->listDocumentIndexEntries(trimmed.isEmpty() ? std::nullopt : std::optional(trimmed),
                                                           static_cast<int>(std::min<std::int64_t>(limit, INT32_MAX)));
        co_return co_await forwarding;
    }
    // Tested only after the server-mode branch, because a server working through the task server
    // needs no local roots.
    if (_rootPaths.isEmpty()) co_return errorMap(u"No root path configured. Initialize with a rootPath first."_s);

    _SqlCondition filter = _rootPathInClause();
    if (fileType && !fileType->isEmpty()) {
        // Types are compared in lower case, so "PDF" finds rows stored as "pdf". The condition and
        // its value are added together to keep placeholders and values in step.
        filter.sql += u" AND file_type = ?"_s;
        filter.params.emplace_back(withoutNul(fileType->toLower()));
    }
    auto& db = DuckDbService::instance();
    // A copy, because the count below uses the same filter without a LIMIT. Two root variants and
    // a type make three values for the count and four for the listing.
    DbParams params = filter.params;
    params.emplace_back(static_cast<long long>(limit));
    auto reading = db.query(
        u"SELECT file_path, file_name, file_type, file_size, last_modified, "
        "COALESCE(LENGTH(content_text), 0) FROM document_index WHERE "_s +
            filter.sql + u" ORDER BY file_name ASC LIMIT ?"_s,
        params);
    const DbRows rows = co_await reading;
    // Counts the matches without the limit, so the caller can tell a cut list from a full one: 250
    // matches with a limit of 100 report totalDocuments 250 and returned 100.
    auto counting = db.query(u"SELECT COUNT(*) FROM document_index WHERE "_s + filter.sql, filter.params);
    const std::int64_t total = firstInt(co_await counting);

    Json documents = Json::array();
    for (const DbRow& r : rows) {
        Json d = Json::object();
        d["filePath"] = json::text(r[0].toText());
        d["fileName"] = json::text(r[1].toText());
        d["fileType"] = json::text(r[2].toText());
        d["fileSize"] = _toInt(r[3]);
        // A missing date stays a JSON null rather than becoming an empty text.
        d["lastModified"] = r[4].isNull() ? Json(nullptr) : json::text(r[4].toText());
        d["contentLength"] = _toInt(r[5]);
        documents.push_back(std::move(d));
    }
    Json result = Json::object();
    result["rootPaths"] = json::textList(_rootPaths);
    result["totalDocuments"] = total;
    // Must be read before the next line moves the array away.
    result["returned"] = documents.size();
    result["documents"] = std::move(documents);
    co_return result;
}

QCoro::Task<Json> DocumentMcpServer::_getDocumentContent(Json arguments) {
    const std::optional<QString> value = json::optionalText(arguments, "filePath");
    // The trimming serves only as the test for blank input; the local lookups below use the value
    // as it was given.
    if (!value || trim(*value).isEmpty()) co_return errorMap(u"File path is required"_s);
    if (isServerMode()) {
        auto building = _buildServerClient();
        const auto client = co_await building;
        if (!client) co_return errorMap(u"Server not configured."_s);
        auto forwarding = client->getDocumentIndexEntry(trim(*value));
        co_return co_await forwarding;
    }
    if (_rootPaths.isEmpty()) co_return errorMap(u"No root path configured."_s);

    // Each lookup carries the root scope, so a full path to a document indexed under someone
    // else's root is answered as not found.
    const _SqlCondition scope = _rootPathInClause();
    const QString select =
        u"SELECT file_path, file_name, file_type, content_text, file_size, last_modified FROM document_index WHERE "_s +
        scope.sql;
    const QString lower = withoutNul(value->toLower());
    // Ordered from the most exact lookup to the loosest, and the first that finds a row wins.
    // "Report.PDF" fails as a path but finds a file named report.pdf; "2024/rep" can succeed only
    // as part of a path. Putting the substring search earlier could return another document than
    // the one whose full path was given.
    const std::vector<std::pair<QString, QString>> lookups = {
        {u" AND file_path = ? LIMIT 1"_s, withoutNul(*value)},
        {u" AND lower(file_name) = ? LIMIT 1"_s, lower},
        // "%" and "_" in the value are literal, so a value cannot pick another document.
        {u" AND lower(file_path) LIKE ? ESCAPE '\\' LIMIT 1"_s, u'%' + _escapeLike(lower) + u'%'},
    };
    auto& db = DuckDbService::instance();
    for (const auto& [condition, bound] : lookups) {
        // Each lookup starts from a fresh copy; adding to one shared list would leave the previous
        // lookup's value in it and break the match with the placeholders.
        DbParams params = scope.params;
        params.emplace_back(bound);
        auto reading = db.query(select + condition, params);
        const DbRows rows = co_await reading;
        if (rows.empty()) continue;
        const DbRow& r = rows.front();
        Json d = Json::object();
        d["filePath"] = json::text(r[0].toText());
        d["fileName"] = json::text(r[1].toText());
        d["fileType"] = json::text(r[2].toText());
        d["content"] = json::text(r[3].toText());
        d["fileSize"] = _toInt(r[4]);
        d["lastModified"] = r[5].isNull() ? Json(nullptr) : json::text(r[5].toText());
        co_return d;
    }
    co_return errorMap(u"Document not found: "_s + *value);
}

QCoro::Task<Json> DocumentMcpServer::_reindex() {
    if (_rootPaths.isEmpty()) co_return errorMap(u"No root path configured."_s);
    QElapsedTimer stopwatch;
    stopwatch.start();
    auto indexing = _indexDocuments();
    const Json run = co_await indexing;
    // Taken before the totals are queried, so durationMs covers the indexing run alone.
    const qint64 elapsed = stopwatch.elapsed();
    // An error from the run is passed on unchanged, without status or totals that would look like
    // success.
    if (run.contains("error")) co_return run;

    const _SqlCondition scope = _rootPathInClause();
    // The totals come from the table, not from the run, and so describe what is stored for the
    // roots now. SUM over no rows is NULL, hence the outer COALESCE; the inner one counts a row
    // without text as length 0. The order of the columns is the order of the indexes used on
    // totals.
    auto counting = DuckDbService::instance().query(
        u"SELECT COUNT(*), COALESCE(SUM(file_size), 0), COALESCE(SUM(LENGTH(COALESCE(content_text, ''))), 0) "
        "FROM document_index WHERE "_s +
            scope.sql,
        scope.params);
    const DbRows rows = co_await counting;
    // Stands in for a missing or short row: three nulls, which _toInt reads as zeros. It is a
    // named object because totals only refers to it.
    const DbRow none{DbValue(), DbValue(), DbValue()};
    const DbRow& totals = rows.empty() || rows.front().size() < 3 ? none : rows.front();

    Json result = Json::object();
    result["status"] = "complete";
    result["rootPaths"] = json::textList(_rootPaths);
    result["documentsIndexed"] = _toInt(totals[0]);
    result["maxDocuments"] = _maxDocuments;
    result["durationMs"] = elapsed;
    result["fileTypes"] = json::textList(_fileTypes);
    result["totalFileSizeBytes"] = _toInt(totals[1]);
    result["indexSizeBytes"] = _toInt(totals[2]);
    // Merged last on purpose of precedence: a key that the run reports itself replaces the value
    // set above.
    for (const auto& [key, v] : run.items()) result[key] = v;
    co_return result;
}

QCoro::Task<Json> DocumentMcpServer::_purgeStaleIndex() {
    if (isServerMode()) {
        auto building = _buildServerClient();
        const auto client = co_await building;
        if (!client) co_return errorMap(u"Server not configured."_s);
        auto forwarding = client->purgeStaleDocumentIndex();
        co_return co_await forwarding;
    }
    // Refuses before anything is deleted. It also guarantees that the list of roots in the DELETE
    // below is never empty.
    if (_rootPaths.isEmpty()) co_return errorMap(u"No root path configured."_s);

    // Every root configured anywhere keeps its rows; the table is shared.
    QStringList roots = _rootPaths;
    // Reads each text by the rules initialize uses, including the limit of ten, so a stored entry
    // keeps the rows of those roots its own server would take.
    const auto addAll = [&roots](const QString& text) {
        for (const QString& root : _parseRootPaths(text))
            if (!roots.contains(root)) roots << root;
    };
    auto reading = index_support::storedEntriesOfTypes({u"document"_s});
    // An entry without a rootPath, or with one that is not text, adds nothing and does not stop
    // the purge.
    for (const auto& entry : co_await reading)
        if (const Json* v = json::find(entry.initParams(), "rootPath"); v && v->is_string()) addAll(json::asText(*v));
    auto& settings = DataSourcesSettingsService::instance();
    // The settings must be loaded before their roots are read. Otherwise their folders would be
    // missing from the list, and the rows of those folders would be deleted.
    if (!settings.isLoaded()) {
        auto loading = settings.load();
        co_await loading;
    }
    addAll(settings.documentRootPaths());

    // Both counts cover the whole table and enclose the DELETE, so the purge result can be built
    // from the rows before and after it.
    auto before = countAllRows();
    const std::int64_t beforeRows = co_await before;
    auto deleting = DuckDbService::instance().execute(
        u"DELETE FROM document_index WHERE root_path NOT IN ("_s + placeholders(roots.size()) + u")"_s,
        textParams(roots));
    co_await deleting;
    auto after = countAllRows();
    const std::int64_t afterRows = co_await after;

    co_return index_support::purgeResult("document", "configuredRoots", roots.size(), beforeRows, afterRows);
}

} // namespace norbrel
