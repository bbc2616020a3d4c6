#pragma once
// Lists the saved workflow presets in their stored order and lets the user
// load one (it becomes the controller's loaded preset and is handed to the
// host, which applies it) or delete one after a question. The list is a copy
// taken at opening and after each delete; the dialog does not follow the
// controller.
//
// The dialog holds a reference to the controller, which outlives it.

#include "mcp_ui_core/models/playground_workflow.h"

#include <QCoroTask>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QVBoxLayout;

namespace mcp_ui_core {

class PlaygroundController;

class WorkflowLoadDialog : public QWidget {
    Q_OBJECT
public:
    WorkflowLoadDialog(PlaygroundController& controller, bool fullWindow, QWidget* parent = nullptr);

    // Shows the dialog over `context`'s window; the preset chosen, or none.
    static QCoro::Task<std::optional<PlaygroundWorkflow>> show(QWidget* context, PlaygroundController& controller);

    const std::vector<PlaygroundWorkflow>& shownWorkflows() const { return _workflows; }

    void selectWorkflow(const PlaygroundWorkflow& workflow);
    QCoro::Task<void> deleteWorkflow(PlaygroundWorkflow workflow);
    void reload();

private:
    void rebuild();

    PlaygroundController& _controller;
    std::vector<PlaygroundWorkflow> _workflows;
    std::shared_ptr<std::optional<PlaygroundWorkflow>> _result = std::make_shared<std::optional<PlaygroundWorkflow>>();
    QVBoxLayout* _list = nullptr;
};

} // namespace mcp_ui_core
