#pragma once
// The new tasks that the task list hands to the editor before anything is
// stored: the copy of a task, and a task made from an example.

#include "norbrel/utils/example_tasks_service.h"
#include "norbrel_api/models/workflow_task.h"

namespace norbrel {

// The interface language's " (Copy)" after the name, a new id, disabled, a fresh run state and no
// chain. The agents come along with new ids, the edges re-pointed to them,
// the sub-agents, and every built-in server entry (the task's and the
// agents') with a new entry id and its parameters; dropping them would make
// the copy a different workflow.
norbrel_api::WorkflowTask copiedTask(const norbrel_api::WorkflowTask& source, const QString& nameSuffix);

// Disabled and started only by hand ("@manual", 3 retries, 15 minutes), with
// one enabled built-in server entry per tool id of the example, in its order.
norbrel_api::WorkflowTask exampleTaskFrom(const ExampleTask& example);

} // namespace norbrel
