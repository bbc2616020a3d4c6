#pragma once
// activate_skills and deactivate_skills: let the model load dynamic skills into
// its running session and unload them again. The tools only check the names
// list and call back into their owner, which does the real work and words the
// answer the model sees.

#include "mcp_core/tools/mcp_local_tool.h"

#include <functional>

namespace mcp_core {

// Receives the names exactly as the model wrote them; its text is shown to the
// model unchanged. An error it raises becomes the tool's error result.
using SkillNamesCallback = std::function<QCoro::Task<QString>(QStringList names)>;

class ActivateSkillsTool : public McpLocalTool {
public:
    // An empty callback throws std::invalid_argument.
    explicit ActivateSkillsTool(SkillNamesCallback onActivate, QStringList availableSkills = {});

    QString name() const override;
    QString description() const override;
    // The "skills" description names the available skills as they are now.
    Json inputSchema() const override;
    QCoro::Task<MCPToolResult> execute(Json arguments) override;

    const QStringList& availableSkills() const { return _availableSkills; }
    void setAvailableSkills(QStringList skills) { _availableSkills = std::move(skills); }

private:
    SkillNamesCallback _onActivate;
    QStringList _availableSkills;
};

class DeactivateSkillsTool : public McpLocalTool {
public:
    // An empty callback throws std::invalid_argument.
    explicit DeactivateSkillsTool(SkillNamesCallback onDeactivate);

    QString name() const override;
    QString description() const override;
    Json inputSchema() const override;
    QCoro::Task<MCPToolResult> execute(Json arguments) override;

private:
    SkillNamesCallback _onDeactivate;
};

} // namespace mcp_core
