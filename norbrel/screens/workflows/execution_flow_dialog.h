#pragma once
// The run dialog of one task: modal, not closed by a tap outside, awaited by
// the task list until it closes. It holds the task as the list showed it when
// it opened. The run itself and its live log come with the run dialog's own
// implementation; until then the dialog says so and offers Close.

#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "norbrel_api/models/workflow_task.h"

#include <QCoroTask>

class QPushButton;

namespace norbrel {

class ExecutionFlowDialog : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    explicit ExecutionFlowDialog(norbrel_api::WorkflowTask task, QWidget* parent = nullptr);

    // Shows the dialog over `context`'s window and waits until it closes.
    static QCoro::Task<void> show(QWidget* context, norbrel_api::WorkflowTask task);

    const norbrel_api::WorkflowTask& task() const { return _task; }
    QPushButton* closeButton() const { return _close; }

private:
    norbrel_api::WorkflowTask _task;
    QPushButton* _close = nullptr;
};

} // namespace norbrel
