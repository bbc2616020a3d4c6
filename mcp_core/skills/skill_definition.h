#pragma once
// A dynamic skill an agent may load at run time through activate_skills: its
// instructions join the system prompt and its tools join the offered tools
// for as long as it is active.

#include "mcp_core/tools/mcp_local_tool.h"

#include <QString>

namespace mcp_core {

struct SkillDefinition {
    QString name;
    QString description;  // one line in the prompt's list of dynamic skills
    QString instructions; // added to the system prompt while the skill is active
    McpLocalToolList tools;
};

} // namespace mcp_core
