#pragma once
// The tasks the crash test's writer saves: each fully determined by its
// number, so the test can rebuild what a returned save wrote.

#include "norbrel_api/models/workflow_task.h"

namespace storage_test {

norbrel_api::WorkflowTask crashTask(int n);

} // namespace storage_test
