#pragma once
// Pieces of a workflow run shared by its source files: the record of one
// answered step, the clean-up of a step's tool sources, and the run's hand-over
// to the delivery and to the result notification.
#include "mcp_core/utils/date_time.h"
#include "norbrel/services/runner/task_runner_service.h"
#include "norbrel_api/models/chat_message.h"

#include <QCoroTask>
#include <QStringList>

#include <memory>
#include <vector>

namespace norbrel {

class MultiMCPManager;

namespace run_internals {

// One step that produced an answer, failed or not.
struct StepRecord {
    norbrel_api::Agent executor;
    std::vector<norbrel_api::ChatMessage> messages;
    QString assistantText;
    mcp_core::DateTime startTime; // local
    QString provider;             // the gateway's provider member name
    QString model;
};

// Clears the manager and disposes every source that was registered in it
// (adapters end their servers, remote clients their sessions). Never throws.
QCoro::Task<void> clearAndDispose(std::shared_ptr<MultiMCPManager> manager);

// The combined delivery of the run's steps; the paths written to disk.
QCoro::Task<QStringList> deliver(TaskRunnerService& runner, std::vector<StepRecord> records,
                                 norbrel_api::TaskNotification settings, TaskRunResult result,
                                 norbrel_api::WorkflowTask task);

// The desktop notification of a finished run.
void announce(const QString& text, bool success, const QString& title);

} // namespace run_internals
} // namespace norbrel
