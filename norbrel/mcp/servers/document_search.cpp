// The tool search_documents of DocumentMcpServer: a cheap text filter in the
// database (at most 200 candidates), then keyword, overlap and vector scores
// on a short-lived worker.
#include "norbrel/mcp/servers/document_mcp_server.h"

#include "mcp_core/utils/ecma_regex.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/lenient_read.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/mcp/servers/index_server_support.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/utils/semantic_embedding.h"

#include <QCoroFuture>
#include <QRegularExpression>
#include <QtConcurrent>

#include <algorithm>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;
namespace json = mcp_core::json;
using index_support::withoutNul;
using mcp_core::Json;

namespace {

constexpr int kDefaultLimit = 20;
constexpr int kMaxCandidates = 200;
constexpr int kCandidateTextLength = 81920;
constexpr int kFilterTerms = 3;

constexpr double kKeywordMatchWeight = 0.02;
constexpr double kHybridSemanticWeight = 0.65;
constexpr double kHybridOverlapWeight = 0.3;
constexpr double kHybridMatchWeight = 0.05;
constexpr double kKeepThreshold = 0.35;

Json errorMap(const QString& text) { return Json{{"error", json::text(text)}}; }

QString quoted(const QString& s) { return u'"' + s + u'"'; }

} // namespace

int DocumentMcpServer::_countMatches(const QString& lowerText, const QStringList& terms) {
    int count = 0;
    for (const QString& term : terms) {
        if (term.isEmpty()) continue;
        qsizetype from = 0;
        for (;;) {
            const qsizetype at = lowerText.indexOf(term, from);
            if (at < 0) break;
            ++count;
            from = at + term.size();
        }
    }
    return count;
}

std::vector<DocumentMcpServer::_ScoredRecord> DocumentMcpServer::_scoreRows(const std::vector<_CandidateRow>& rows,
                                                                            const QStringList& terms,
                                                                            const QString& query,
                                                                            const std::vector<double>& queryVector,
                                                                            const QString& mode) {
    std::vector<_ScoredRecord> kept;
    for (const _CandidateRow& row : rows) {
        if (row.text.isEmpty()) continue;
        _ScoredRecord r{row.filePath, row.fileName, row.fileType};
        r.matches = _countMatches(row.text.toLower(), terms);
        r.keywordScore = SemanticEmbedding::keywordOverlapScore(query, row.text);
        r.semanticScore =
            SemanticEmbedding::cosineSimilarity(queryVector, SemanticEmbedding::fromJson(row.embeddingJson));
        if (mode == u"keyword"_s) r.relevanceScore = kKeywordMatchWeight * r.matches + r.keywordScore;
        else if (mode == u"semantic"_s) r.relevanceScore = r.semanticScore;
        else
            r.relevanceScore = kHybridSemanticWeight * r.semanticScore + kHybridOverlapWeight * r.keywordScore +
                               kHybridMatchWeight * r.matches;
        const bool keep = mode == u"keyword"_s ? r.matches > 0 : r.matches > 0 || r.relevanceScore >= kKeepThreshold;
        if (keep) kept.push_back(std::move(r));
    }
    return kept;
}

QCoro::Task<Json> DocumentMcpServer::_searchDocuments(Json arguments) {
    const std::optional<QString> query = json::optionalText(arguments, "query");
    if (!query || mcp_core::trimWhitespace(*query).isEmpty()) co_return errorMap(u"Search query is required"_s);
    const std::optional<QString> fileType = json::optionalText(arguments, "fileType");
    const std::int64_t limit = json::optionalInteger(arguments, "limit").value_or(kDefaultLimit);
    if (limit < 0) throw mcp_core::JsonReadError("limit must not be negative");
    const QString mode = json::optionalText(arguments, "searchMode").value_or(u"hybrid"_s).toLower();

    if (index_support::isServerMode()) {
        auto building = _buildServerClient();
        const auto client = co_await building;
        if (!client) co_return errorMap(u"Server not configured."_s);
        const QString trimmed = mcp_core::trimWhitespace(fileType.value_or(QString()));
        auto forwarding =
            client->searchDocumentIndex(trimmed.isEmpty() ? std::nullopt : std::optional(trimmed),
                                        static_cast<int>(std::min<std::int64_t>(limit, INT32_MAX)), *query, mode);
        co_return co_await forwarding;
    }
    if (_rootPaths.isEmpty()) co_return errorMap(u"No root path configured."_s);

    static const QRegularExpression blanks = mcp_core::ecma::regex(u"\\s+"_s);
    const QStringList terms = query->toLower().split(blanks, Qt::SkipEmptyParts);

    const _SqlCondition scope = _rootPathInClause();
    QString filter = scope.sql + u" AND content_text IS NOT NULL AND content_text <> ''"_s;
    DbParams params = scope.params;
    if (fileType && !fileType->isEmpty()) {
        filter += u" AND file_type = ?"_s;
        params.emplace_back(withoutNul(fileType->toLower()));
    }
    if (!terms.isEmpty()) {
        QStringList any;
        for (const QString& term : terms.mid(0, kFilterTerms)) {
            // "%" and "_" in a term are literal, so a term cannot match every document.
            const QString pattern = u'%' + _escapeLike(withoutNul(term)) + u'%';
            any << u"lower(content_text) LIKE ? ESCAPE '\\' OR lower(file_name) LIKE ? ESCAPE '\\'"_s;
            params.emplace_back(pattern);
            params.emplace_back(pattern);
        }
        filter += u" AND ("_s + any.join(u" OR "_s) + u")"_s;
    }
    params.emplace_back(kMaxCandidates);
    auto& db = DuckDbService::instance();
    auto reading =
        db.query(u"SELECT file_path, file_name, file_type, file_size, substr(content_text, 1, "_s +
                     QString::number(kCandidateTextLength) +
                     u"), embedding_json, last_modified FROM document_index WHERE "_s + filter + u" LIMIT ?"_s,
                 params);
    std::vector<_CandidateRow> rows;
    for (const DbRow& r : co_await reading) {
        _CandidateRow row;
        row.filePath = r[0].toText();
        row.fileName = r[1].toText();
        row.fileType = r[2].toText();
        row.fileSize = _toInt(r[3]);
        row.text = r[4].toText();
        if (!r[5].isNull()) row.embeddingJson = r[5].toText();
        row.lastModified = r[6].toText();
        rows.push_back(std::move(row));
    }

    if (rows.empty()) {
        std::int64_t count = 0;
        try {
            auto counting = db.query(u"SELECT COUNT(*) FROM document_index WHERE "_s + scope.sql, scope.params);
            const DbRows counted = co_await counting;
            if (!counted.empty() && !counted.front().empty()) count = _toInt(counted.front().front());
        } catch (const std::exception& e) {
            log.debug(u"[Document MCP] Could not count the index: "_s + mcp_core::messageOf(e));
        }
        const QString summary =
            count != 0
                ? u"No documents found matching "_s + quoted(*query) + u" across the "_s + QString::number(count) +
                      u" indexed document(s). Try broadening your search terms, searching for individual "
                      "keywords, or using list_documents."_s
                : u"No documents found matching "_s + quoted(*query) +
                      u". The index is empty or the configured document folders have not been indexed yet. "
                      "Try clicking "_s +
                      quoted(u"Reindex Documents Now"_s) + u" in Assistant Settings."_s;
        Json result = Json::object();
        result["summary"] = json::text(summary);
        result["query"] = json::text(*query);
        result["searchMode"] = json::text(mode);
        result["totalResults"] = 0;
        result["totalIndexedDocuments"] = count;
        result["results"] = Json::array();
        co_return result;
    }

    // The vector arithmetic of up to 200 rows runs off the UI thread, on copies.
    auto scoring = QtConcurrent::run([rows = std::move(rows), terms, query = *query, mode] {
        const std::vector<double> queryVector = SemanticEmbedding::buildEmbedding(query);
        std::vector<_ScoredRecord> scored = _scoreRows(rows, terms, query, queryVector, mode);
        std::stable_sort(scored.begin(), scored.end(), [](const _ScoredRecord& a, const _ScoredRecord& b) {
            return a.relevanceScore > b.relevanceScore;
        });
        return scored;
    });
    std::vector<_ScoredRecord> scored = co_await scoring;
    if (static_cast<std::int64_t>(scored.size()) > limit) scored.resize(static_cast<size_t>(limit));

    QStringList lines;
    Json results = Json::array();
    for (size_t i = 0; i < scored.size(); ++i) {
        const _ScoredRecord& r = scored[i];
        lines << QString::number(i + 1) + u". "_s + r.fileName + u"  \u2192  "_s + r.filePath;
        Json entry = Json::object();
        entry["fileName"] = json::text(r.fileName);
        entry["filePath"] = json::text(r.filePath);
        entry["fileType"] = json::text(r.fileType);
        results.push_back(std::move(entry));
    }
    Json result = Json::object();
    result["summary"] =
        json::text(u"Found "_s + QString::number(scored.size()) + u" file(s) matching "_s + quoted(*query) + u":\n"_s +
                   lines.join(u'\n') + u"\n\nUse get_document_content with the filePath to read the full content."_s);
    result["totalResults"] = scored.size();
    result["results"] = std::move(results);
    co_return result;
}

} // namespace norbrel
