#pragma once
// The folder of files a run from the run dialog leaves behind, and the same
// files as attachments for its deliveries: the output log, optionally the
// execution log, the HTML parts of the answers, the files its tools returned
// and, when the task asks for one, a ZIP of them all.
//
// Every name inside the folder goes through safeOutputFileName, and a name
// used twice in one bundle gets "_2", "_3", ... before its extension, so no
// file replaces another (nor output_log.md) and the ZIP holds each name once.
// A folder name already taken gets "_2", "_3", ... as well.
//
// Free functions without state; the file work runs on a worker.

#include "norbrel/services/delivery/email_attachment_payload.h"
#include "norbrel_api/models/agent.h"
#include "norbrel_api/models/chat_message.h"
#include "norbrel_api/models/workflow_task.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <vector>

namespace norbrel {

// What the run dialog keeps of one agent run.
struct RunStepRecord {
    norbrel_api::Agent executor;
    std::vector<norbrel_api::ChatMessage> messages; // the conversation after the send
    QString assistantText;                          // the step's answer
};

struct _GeneratedFile {
    QString fileName;
    QString mimeType;
    QByteArray bytes;
};

struct _GeneratedOutputBundle {
    QStringList savedPaths; // in writing order
    std::vector<EmailAttachmentPayload> attachments;
};

// Never throws: a failure gives an empty bundle (files already written stay).
QCoro::Task<_GeneratedOutputBundle> _buildTaskOutputBundle(std::vector<RunStepRecord> steps,
                                                           norbrel_api::WorkflowTask task, bool success);
QString _buildOutputLog(const std::vector<RunStepRecord>& steps, const norbrel_api::WorkflowTask& task);
QString _buildExecutionLog(const std::vector<RunStepRecord>& steps, const norbrel_api::WorkflowTask& task,
                           bool success);
QStringList _extractHtmlSections(const QString& answer);
// The files of the newest tool message that yields any.
std::vector<EmailAttachmentPayload> _extractEmailAttachmentsFromMessages(
    const std::vector<norbrel_api::ChatMessage>& messages);

// The visual builder's form of the bundle: the run's messages in order and
// its final answer, the logs without agent headings, "output.html" (or
// "output_<n>.html") from the final answer; same folder, names, ZIP and worker.
QCoro::Task<_GeneratedOutputBundle> _buildBuilderOutputBundle(std::vector<norbrel_api::ChatMessage> messages,
                                                              QString finalOutput, norbrel_api::WorkflowTask task,
                                                              bool success);
QString _buildBuilderOutputLog(const std::vector<norbrel_api::ChatMessage>& messages,
                               const norbrel_api::WorkflowTask& task);
QString _buildBuilderExecutionLog(const std::vector<norbrel_api::ChatMessage>& messages,
                                  const norbrel_api::WorkflowTask& task, bool success);

// The folder the bundle goes into: the task's download path, else the
// default output path, else the documents folder's "task_outputs".
QString runOutputBaseFolder(const norbrel_api::WorkflowTask& task);

} // namespace norbrel
