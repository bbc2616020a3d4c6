#pragma once
// The rules of the Assistant page's coding agent mode that need no page: the
// tool names it switches, the four sub-modes with their tools and role
// prompts, and the labels of the coding-mode bar's pills.

#include "mcp_core/models/llm_config.h"

#include <QString>
#include <QStringList>

namespace norbrel::coding_mode {

// The ten workspace tools of the coding tool set and the built-in fetch tool.
const QStringList& codingToolNames();
// The document and website-search tools "/rag" works with.
const QStringList& knowledgeToolNames();

struct SubMode {
    QString value;   // what the controller receives
    QString label;   // what its pill shows
    QStringList off; // switched off first
    QStringList on;  // then switched on
};
// "/code", "/plan", "/ask", "/rag"; a value other than "/ask", "/rag" and
// "/plan" is "/code".
const QList<SubMode>& subModes();
const SubMode& subModeFor(const QString& value);

// The sub-mode's role prompt for workspace `workspace`.
QString promptFor(const QString& value, const QString& workspace);

// The workspace pill: the last non-empty segment of the path, "workspace" when there is none.
QString workspaceLabel(const QString& workspace);
// The model pill: the model's name, or a stand-in when it has none.
QString modelLabel(const mcp_core::LlmConfig& config);

// "Turns: ∞  •  Tools: n"
QString counterText(int enabledTools);

} // namespace norbrel::coding_mode
