#pragma once
// A read-only catalogue of the tools the playground can offer the model: the
// controller's in-process tools and its connected servers' tools, each with
// its name, description and input schema (indented JSON, copyable). Read once
// when shown; it changes nothing.

#include "mcp_core/models/mcp_models.h"

#include <QCoroTask>
#include <QWidget>

#include <vector>

namespace mcp_ui_core {

class PlaygroundController;

class RegisteredToolsDialog : public QWidget {
    Q_OBJECT
public:
    RegisteredToolsDialog(std::vector<mcp_core::MCPTool> inbuilt, std::vector<mcp_core::MCPTool> server,
                          QWidget* parent = nullptr);

    // Shows the catalogue over `context`'s window; completes when it closes.
    static QCoro::Task<void> show(QWidget* context, PlaygroundController& controller);

    // The schema as shown and copied: two-space indentation, "{}" without one.
    static QString schemaText(const std::optional<mcp_core::Json>& schema);
    // One tool's card: collapsed to its name and two lines of description, a
    // press shows the description and the schema with its copy button.
    static QWidget* toolCard(const mcp_core::MCPTool& tool);
};

} // namespace mcp_ui_core
