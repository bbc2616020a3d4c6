#pragma once
// The keyword stage of tool preselection: ranks a conversation's tools by the
// words their names and descriptions share with the user's request and keeps
// the best k. No model and no index are involved; built once per
// conversation from the tool manager's list and never changed afterwards.

#include "norbrel_api/models/mcp_models.h"

#include <QCoroTask>
#include <QString>

#include <vector>

namespace norbrel {

// One tool as the router sees it.
struct ToolDef {
    QString name;
    QString description; // empty when the tool has none

    static ToolDef fromMCPTool(const norbrel_api::MCPTool& tool);
};

class ToolRouter {
public:
    explicit ToolRouter(std::vector<ToolDef> tools) : _tools(std::move(tools)) {}
    static ToolRouter fromMCPTools(const std::vector<norbrel_api::MCPTool>& tools);

    const std::vector<ToolDef>& tools() const { return _tools; }

    // The k best tools for `query`, highest score first (equal scores keep the
    // router's order); every tool, in order, when k is not below their number.
    std::vector<ToolDef> rank(const QString& query, int k) const;
    // The same in the asynchronous form the conversation awaits.
    QCoro::Task<std::vector<ToolDef>> selectTools(QString query, int k) const;

    // The score of one tool for a query: 1 for every pair of a query word (3
    // characters or more, repeats removed) and a tool word where one contains
    // the other.
    static double score(const QStringList& queryWords, const ToolDef& tool);
    static QStringList queryWords(const QString& query);

private:
    std::vector<ToolDef> _tools;
};

} // namespace norbrel
