#pragma once
// The website search's ranking written as plainly as it is defined: every
// row read whole, every score taken with the embedding's own functions, then
// one stable sort. The search's tests and its benchmark hold the server's
// one-pass ranking to it.

#include "mcp_core/utils/json_read.h"
#include "norbrel/database/db_value.h"
#include "norbrel/mcp/servers/website_search_mcp_server.h"
#include "norbrel/utils/semantic_embedding.h"

#include <QSet>
#include <QString>
#include <QUrl>

#include <algorithm>
#include <optional>
#include <vector>

namespace test_support {

// The rows are those of "SELECT url, domain, title, content_text,
// embedding_json, indexed_at" in the order the search reads them.
inline mcp_core::Json plainWebsiteRanking(const norbrel::DbRows& rows, const QString& query, const QString& mode,
                                          int limit) {
    using norbrel::SemanticEmbedding;
    struct Scored {
        const norbrel::DbRow* row;
        int m;
        double o, s, r;
    };
    const auto overlap = [&query](const QString& text) {
        const QStringList q = SemanticEmbedding::_tokenize(query);
        const QStringList d = SemanticEmbedding::_tokenize(text);
        const QSet<QString> qs(q.begin(), q.end());
        const QSet<QString> ds(d.begin(), d.end());
        if (qs.isEmpty() || ds.isEmpty()) return 0.0;
        qsizetype shared = 0;
        for (const QString& t : qs) shared += ds.contains(t);
        return double(shared) / double(qs.size());
    };
    const std::vector<double> qv = SemanticEmbedding::buildEmbedding(query);
    std::vector<Scored> hits, all;
    for (const norbrel::DbRow& row : rows) {
        const QString text = row[3].toText();
        if (text.isEmpty() || norbrel::WebsiteSearchMcpServer::_hasExcludedSegment(QUrl(row[0].toText()))) continue;
        const double s = SemanticEmbedding::cosineSimilarity(
            qv, SemanticEmbedding::fromJson(row[4].isNull() ? std::nullopt : std::optional(row[4].toText())));
        const double o = overlap(text);
        const int m = norbrel::WebsiteSearchMcpServer::_countMatches(text, query);
        const double r = mode == "keyword" ? 0.02 * m + o : mode == "semantic" ? s : 0.65 * s + 0.3 * o + 0.05 * m;
        all.push_back({&row, m, o, s, r});
        if (m > 0 || r >= 0.12) hits.push_back(all.back());
    }
    const bool fallback = hits.empty() && !rows.empty();
    std::vector<Scored>& ranked = fallback ? all : hits;
    if (fallback)
        for (Scored& c : ranked) c.r = c.s;
    std::stable_sort(ranked.begin(), ranked.end(), [](const Scored& a, const Scored& b) { return a.r > b.r; });
    if (int(ranked.size()) > limit) ranked.resize(size_t(limit));
    mcp_core::Json out = mcp_core::Json::array();
    for (const Scored& c : ranked) {
        mcp_core::Json hit = mcp_core::Json::object();
        hit["url"] = (*c.row)[0].toText().toStdString();
        hit["domain"] = (*c.row)[1].toText().toStdString();
        hit["title"] = (*c.row)[2].toText().toStdString();
        hit["excerpt"] = norbrel::WebsiteSearchMcpServer::_buildExcerpt((*c.row)[3].toText(), query).toStdString();
        hit["keywordMatches"] = fallback ? 0 : c.m;
        if (!fallback) hit["keywordScore"] = c.o;
        hit["semanticScore"] = c.s;
        hit["relevanceScore"] = c.r;
        hit["indexedAt"] = (*c.row)[5].toText().toStdString();
        out.push_back(std::move(hit));
    }
    return out;
}

} // namespace test_support
