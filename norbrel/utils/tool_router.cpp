/*
 * Picks tools for a request by counting substring matches between the words of the request and the
 * words of each tool's name and description. rank() splits the query once with queryWords(),
 * scores every tool against those words and sorts indexes rather than the tools themselves.
 * Nothing here writes to the stored list, and selectTools() runs the same ranking without
 * suspending on anything.
 */
#include "norbrel/utils/tool_router.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <numeric>

namespace norbrel {

namespace {

// Runs of white space, Unicode white space included.
const QRegularExpression& whiteSpaceRun() {
    static const QRegularExpression pattern(QStringLiteral(R"([\s\x{FEFF}]+)"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

} // namespace

ToolDef ToolDef::fromMCPTool(const norbrel_api::MCPTool& tool) {
    return ToolDef{tool.name(), tool.description().value_or(QString())};
}

ToolRouter ToolRouter::fromMCPTools(const std::vector<norbrel_api::MCPTool>& tools) {
    std::vector<ToolDef> defs;
    defs.reserve(tools.size());
    for (const auto& tool : tools) defs.push_back(ToolDef::fromMCPTool(tool));
    return ToolRouter(std::move(defs));
}

QStringList ToolRouter::queryWords(const QString& query) {
    QStringList words;
    QSet<QString> seen;
    for (const QString& word : query.toLower().split(whiteSpaceRun())) {
        // Dropping short words also removes the empty pieces that split() gives at leading or
        // trailing white space.
        if (word.size() < 3 || seen.contains(word)) continue;
        seen.insert(word);
        words << word;
    }
    return words;
}

double ToolRouter::score(const QStringList& queryWords, const ToolDef& tool) {
    // Tool words are kept as they fall: repeats count, and a text that begins
    // or ends with white space yields an empty word there.
    const QStringList toolWords = (tool.name + QLatin1Char(' ') + tool.description).toLower().split(whiteSpaceRun());
    double total = 0;
    // For the query words "read" and "file" and the tool text "read_file reads a file", "read"
    // matches "read_file", "reads" and "a", and "file" matches "read_file" and "file", so the
    // score is 5.
    for (const QString& w : queryWords)
        for (const QString& t : toolWords)
            if (t.contains(w) || w.contains(t)) total += 1;
    return total;
}

std::vector<ToolDef> ToolRouter::rank(const QString& query, int k) const {
    // A list that fits is returned unscored, so its order says nothing about relevance. Past this
    // line k is below the tool count, which keeps the copy loop in range.
    if (k >= static_cast<int>(_tools.size())) return _tools;
    if (k <= 0) return {};
    const QStringList words = queryWords(query);
    std::vector<double> scores(_tools.size());
    for (std::size_t i = 0; i < _tools.size(); ++i) scores[i] = score(words, _tools[i]);
    std::vector<std::size_t> order(_tools.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });
    std::vector<ToolDef> best;
    best.reserve(static_cast<std::size_t>(k));
    for (int i = 0; i < k; ++i) best.push_back(_tools[order[static_cast<std::size_t>(i)]]);
    return best;
}

QCoro::Task<std::vector<ToolDef>> ToolRouter::selectTools(QString query, int k) const { co_return rank(query, k); }

} // namespace norbrel
