// The delivery of a run's output files: the combined delivery at the end of a
// run and the delivery of one agent step. Both build their file sets first,
// then hand them to each channel in a fixed order, each channel guarded on
// its own so a failing one never stops the next.
#include "mcp_core/utils/zip_archive.h"
#include "norbrel/config/app_preferences_service.h"
#include "norbrel/services/delivery/email_delivery_service.h"
#include "norbrel/services/delivery/messaging_delivery_service.h"
#include "norbrel/services/delivery/notification_service.h"
#include "norbrel/services/delivery/task_output_file_service.h"
#include "norbrel/services/llm/llm_service.h"
#include "norbrel/services/runner/scheduler_log_service.h"
#include "norbrel/services/runner/task_runner_service.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/utils/output_conventions.h"
#include "norbrel/utils/output_names.h"

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/error_text.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QtConcurrent>

#include <set>
#include <stdexcept>

namespace norbrel {

using norbrel_api::ChatMessage;
using Files = std::vector<EmailAttachmentPayload>;

namespace {

QString millisNow() { return QString::number(mcp_core::Clock::instance().now().millisSinceEpoch()); }

// The first `limit` characters and "…" when the text is longer.
QString cutWithEllipsis(const QString& text, qsizetype limit) {
    // The limit counts UTF-16 units and leaves out the ellipsis: a text of 300 with a limit of 240
    // comes back as 241, one of exactly 240 unchanged.
    return text.size() > limit ? text.left(limit) + QChar(0x2026) : text;
}

// Every file under one safe name; a name that repeats gets "_2", "_3", ...
// so two files of one set never overwrite each other.
Files withUniqueNames(Files files) {
    std::set<QString> taken;
    // The name is made safe before it is made unique, since two different names can become the
    // same one when characters are replaced. The files are handled in order, so the first holder
    // of a name keeps it and later ones get the suffix.
    for (auto& file : files) file.fileName = uniqueOutputFileName(safeOutputFileName(file.fileName), taken);
    return files;
}

// Packs a set into one attachment. The entry names are taken as they stand, so the set must have
// gone through withUniqueNames first. The bytes are copied and `files` is left alone, which lets a
// caller go on with the loose files if packing throws.
EmailAttachmentPayload zipOf(const Files& files, const QString& name) {
    std::vector<mcp_core::ZipEntry> entries;
    entries.reserve(files.size());
    for (const auto& file : files) entries.push_back({file.fileName, file.bytes});
    return {name, QStringLiteral("application/zip"), mcp_core::zipArchive(entries, 0644)};
}

// Both members can be filled at once: when the third file fails, `saved` lists the first two and
// `error` tells about the third.
struct WrittenFiles {
    std::vector<std::pair<QString, QString>> saved; // file name, path
    QString error;                                  // empty when all went well
};

// Runs on a worker: touches only the file system. A second run of the same
// task within the same second gets its own folder ("_2", ...), never the
// first one's. Each file is written under a temporary name and renamed, so a
// run that is killed never leaves a truncated file under its final name.
WrittenFiles writeRunFolder(const QString& base, const QString& folderName, const Files& files) {
    WrittenFiles out;
    QString runFolder;
    // A failure travels back to the awaiting coroutine as text in `error`, not as an exception out
    // of the worker thread.
    try {
        runFolder = TaskOutputFileService::makeRunFolder(base, folderName);
    } catch (const std::exception& e) {
        out.error = mcp_core::messageOf(e);
        return out;
    }
    for (const auto& file : files) {
        const QString path = runFolder + QLatin1Char('/') + file.fileName;
        QSaveFile saver(path);
        // The order matters: commit, which gives the file its final name, is reached only when
        // every byte was taken. After a failed or short write the saver is destroyed uncommitted,
        // and QSaveFile then discards the temporary file. An empty file passes, as 0 bytes written
        // equals its size.
        if (!saver.open(QIODevice::WriteOnly) || saver.write(file.bytes) != file.bytes.size() || !saver.commit()) {
            out.error = QStringLiteral("Could not write ") + path + QStringLiteral(": ") + saver.errorString();
            // Stops at the first failure. Files already committed stay in the folder and in
            // `saved`.
            return out;
        }
        out.saved.emplace_back(file.fileName, path);
    }
    return out;
}

// The outcome of a message channel in the journal.
struct JournalTexts {
    const char* channel;       // "email", "slack", "whatsapp"
    bool skippedWithMessage;   // "<channel>-skipped: <message>" instead of "<channel>-skipped"
    const char* noMessage;     // what stands for an absent message when skipped
    const char* failedDefault; // what stands for an absent message when failed
};

// Turns an outcome into the journal text. `sent` is asked first, so it wins whatever `attempted`
// says. A failure with an empty message takes the default, as in "email-failed: unknown", while a
// skipped channel replaces only an absent message and keeps an empty one. Slack without a message
// gives "slack-skipped" at the end of a run and "slack-skipped: no config" after a step.
QString journalDetail(const JournalTexts& texts, bool attempted, bool sent, const std::optional<QString>& message) {
    const QString channel = QLatin1String(texts.channel);
    if (sent) return channel + QStringLiteral("-sent");
    if (attempted)
        return channel + QStringLiteral("-failed: ") +
               (message && !message->isEmpty() ? *message : QLatin1String(texts.failedDefault));
    if (!texts.skippedWithMessage) return channel + QStringLiteral("-skipped");
    return channel + QStringLiteral("-skipped: ") + (message ? *message : QLatin1String(texts.noMessage));
}

// The entry type is either completed or skipped. Whether a channel that did not send was tried at
// all can be read only from the detail text.
QCoro::Task<void> journal(const norbrel_api::WorkflowTask& task, const JournalTexts& texts, bool attempted, bool sent,
                          std::optional<QString> message) {
    auto adding = SchedulerLogService::instance().addEntry(
        sent ? SchedulerEventType::completed : SchedulerEventType::skipped, task.id(), task.name(),
        journalDetail(texts, attempted, sent, message));
    co_await adding;
}

// The three message channels with the same arguments, each guarded on its own.
struct MessageDelivery {
    norbrel_api::WorkflowTask task;
    norbrel_api::Agent agent;
    QString output;
    bool success;
    std::optional<QString> error;
    Files files;
    JournalTexts email, slack, whatsApp;
};

// Takes both arguments by reference and suspends several times, so the caller must keep them alive
// until it has awaited the result. Both callers await it at once with objects from their own
// coroutine frame.
QCoro::Task<void> deliverMessages(const norbrel_api::TaskNotification& settings, const MessageDelivery& d) {
    if (settings.email()) {
        // A sender that throws leaves a log line but no journal entry: C++ allows no co_await in a
        // catch handler, so the journal can't be awaited there. A sender that returns is journaled
        // whether it sent or not.
        try {
            EmailDeliveryService sender;
            auto sending = sender.sendExecutorResult(d.task, d.agent, d.output, d.success, d.error, d.files);
            const auto outcome = co_await sending;
            co_await journal(d.task, d.email, outcome.attempted, outcome.sent, outcome.message);
        } catch (const std::exception& e) {
            log.debug(QStringLiteral("[TaskRunner] Email delivery failed: ") + mcp_core::errorText(e));
        }
    }
    if (settings.slack()) {
        try {
            MessagingDeliveryService sender;
            auto sending = sender.sendSlackExecutorResult(d.task, d.agent, d.output, d.success, d.error, d.files);
            const auto outcome = co_await sending;
            co_await journal(d.task, d.slack, outcome.attempted, outcome.sent, outcome.message);
        } catch (const std::exception& e) {
            log.debug(QStringLiteral("[TaskRunner] Slack delivery failed: ") + mcp_core::errorText(e));
        }
    }
    if (settings.whatsApp()) {
        try {
            MessagingDeliveryService sender;
            auto sending = sender.sendWhatsAppExecutorResult(d.task, d.agent, d.output, d.success, d.error, d.files);
            const auto outcome = co_await sending;
            co_await journal(d.task, d.whatsApp, outcome.attempted, outcome.sent, outcome.message);
        } catch (const std::exception& e) {
            log.debug(QStringLiteral("[TaskRunner] WhatsApp delivery failed: ") + mcp_core::errorText(e));
        }
    }
}

// The agent the message senders read the channel settings from at the end of a run.
norbrel_api::Agent deliveryAgent(const norbrel_api::WorkflowTask& task, const norbrel_api::TaskNotification& settings) {
    norbrel_api::Agent::Options options;
    options.notification = settings;
    options.memoryScope = QStringLiteral("workflow_shared");
    return norbrel_api::Agent(QStringLiteral("global"), task.name(), task.prompt(), std::move(options));
}

} // namespace

// Writes a set into a new folder for this run and returns the full paths. An empty set returns
// early, before a folder is chosen or made. A write error is thrown, so callers need their own
// guard.
QCoro::Task<QStringList> TaskRunnerService::_saveToDiskOutputFolder(Files files, QString baseFolder,
                                                                    WorkflowTask task) {
    if (files.empty()) co_return QStringList();
    // The folder is looked up in three steps: the one given, the application's preference, then
    // the service's output directory. The first two are trimmed, so a value of only spaces counts
    // as not set.
    QString base = baseFolder.trimmed();
    if (base.isEmpty()) base = AppPreferencesService::instance().defaultOutputPath().trimmed();
    if (base.isEmpty()) base = co_await TaskOutputFileService::getOutputDirectory();
    const QString folderName =
        runFolderSlug(task.name()) + QLatin1Char('_') + runFolderStamp(mcp_core::Clock::instance().now());
    // The file work runs on a worker thread so that it does not block this one. The lambda owns
    // copies of all it uses, and the names are settled before it starts.
    auto writing = QtConcurrent::run([base, folderName, files = withUniqueNames(std::move(files))] {
        return writeRunFolder(base, folderName, files);
    });
    const WrittenFiles written = co_await writing;
    QStringList paths;
    for (const auto& [name, path] : written.saved) {
        log.debug(QStringLiteral("[TaskRunner] Disk output folder: saved \"") + name + QStringLiteral("\" -> ") + path);
        paths << path;
    }
    // Thrown only after the loop, so the log shows what reached the disk before the error. The
    // caller then gets the exception and no list of paths.
    if (!written.error.isEmpty()) throw std::runtime_error(written.error.toStdString());
    co_return paths;
}

// Delivers the joined output of all steps. The arguments are taken by value because the coroutine
// goes on using them after it suspends. The returned paths come from the disk channel alone and
// are empty when that channel is off or fails.
QCoro::Task<QStringList> TaskRunnerService::_deliverCombinedOutput(std::vector<ExecutorOutput> outputs,
                                                                   norbrel_api::TaskNotification settings,
                                                                   TaskRunResult result, WorkflowTask task) {
    QStringList written;
    try {
        // The two file sets.
        Files toolFiles;
        // The files of all steps are put together in step order. A step contributes the files of
        // one tool message at most, the latest that holds any.
        for (const auto& step : outputs)
            for (auto& file : _extractEmailAttachments(step.messages)) toolFiles.push_back(std::move(file));
        const QString executionLog = _buildCombinedExecutionLog(task, outputs);
        const QString outputLog = _buildCombinedOutputLog(task, outputs);
        Files htmlFiles;
        // The agent's name tells the pages apart: an agent called Writer gives
        // "Writer_output.html". Agents that share a name are sorted out by withUniqueNames below.
        for (const auto& step : outputs) {
            if (const auto html = _extractHtmlFromOutput(step.assistantText))
                htmlFiles.push_back(
                    {output::replaceForbiddenFileNameCharacters(step.executor.name()) + QStringLiteral("_output.html"),
                     QStringLiteral("text/html"), html->toUtf8()});
        }
        // Two sets, because messages and folders get different files: output.md goes only to disk
        // and SFTP, while the message channels receive that same text as their output when the run
        // succeeded.
        Files messageSet;
        Files folderSet;
        if (settings.addExecutionLog() && !executionLog.isEmpty()) {
            // Inside this block `log` is the attachment and hides the logger of the same name.
            const EmailAttachmentPayload log{QStringLiteral("execution_log.md"), QStringLiteral("text/markdown"),
                                             executionLog.toUtf8()};
            messageSet.push_back(log);
            folderSet.push_back(log);
        }
        // The log starts with a title line even when there are no steps, so the folder set holds
        // at least output.md.
        if (!outputLog.isEmpty())
            folderSet.push_back({QStringLiteral("output.md"), QStringLiteral("text/markdown"), outputLog.toUtf8()});
        // The loop goes over pointers, so the two lists themselves are not copied first; their
        // files are copied into both sets.
        for (const Files* part : {&htmlFiles, &toolFiles}) {
            messageSet.insert(messageSet.end(), part->begin(), part->end());
            folderSet.insert(folderSet.end(), part->begin(), part->end());
        }
        // Runs after the sets are complete and before zipping, since the archive uses the same
        // names. The order of filling decides who keeps a name: a tool file called output.md is
        // the one renamed in the folder set, where the log came first, but not in the message set.
        messageSet = withUniqueNames(std::move(messageSet));
        folderSet = withUniqueNames(std::move(folderSet));
        if (settings.zipOutputFiles()) {
            const QString name = QStringLiteral("task_output_") + millisNow() + QStringLiteral(".zip");
            if (!messageSet.empty()) {
                try {
                    // The set is replaced only once the archive exists. If packing throws, the
                    // loose files are still there and are sent instead. The folder set below is
                    // packed under its own guard, so one failure does not affect the other.
                    messageSet = {zipOf(messageSet, name)};
                } catch (const std::exception& e) {
                    log.debug(QStringLiteral("[TaskRunner] Zip compression failed for email: ") +
                              mcp_core::errorText(e));
                }
            }
            if (!folderSet.empty()) {
                try {
                    folderSet = {
                        zipOf(folderSet, QStringLiteral("task_output_") + millisNow() + QStringLiteral(".zip"))};
                } catch (const std::exception& e) {
                    log.debug(QStringLiteral("[TaskRunner] Zip compression failed for disk/sftp: ") +
                              mcp_core::errorText(e));
                }
            }
        }

        // The channels, one after the other.
        if (const auto& download = settings.download()) {
            try {
                // An absent path becomes an empty string, which _saveToDiskOutputFolder takes as a
                // request for the default folder.
                auto saving = _saveToDiskOutputFolder(folderSet, download->downloadPath().value_or(QString()), task);
                written = co_await saving;
            } catch (const std::exception& e) {
                log.debug(QStringLiteral("[TaskRunner] File output failed: ") + mcp_core::errorText(e));
            }
        }
        if (const auto& sftp = settings.sftpOutput()) {
            try {
                auto uploading = uploadToSftp(folderSet, *sftp, task);
                co_await uploading;
            } catch (const std::exception& e) {
                log.debug(QStringLiteral("[TaskRunner] SFTP upload failed: ") + mcp_core::errorText(e));
            }
        }
        // A successful run sends the combined log and no error; a failed one sends the result's
        // own output together with its message. The email entry gives the reason for a skip, the
        // Slack and WhatsApp entries do not.
        const MessageDelivery messages{task,
                                       deliveryAgent(task, settings),
                                       result.success ? outputLog : result.output,
                                       result.success,
                                       result.success ? std::nullopt : result.message,
                                       messageSet,
                                       {"email", true, "", "unknown"},
                                       {"slack", false, "", "unknown"},
                                       {"whatsapp", false, "", "unknown"}};
        co_await deliverMessages(settings, messages);
        if (const auto& push = settings.push()) {
            try {
                // An unmet condition is journaled here; deliverExecutorOutput passes over it in
                // silence.
                if (!_shouldSendPush(push->condition(), result.success)) {
                    auto adding =
                        SchedulerLogService::instance().addEntry(SchedulerEventType::skipped, task.id(), task.name(),
                                                                 QStringLiteral("push-skipped: condition not met"));
                    co_await adding;
                } else {
                    const QString custom = push->title().value_or(QString()).trimmed();
                    const QString title = custom.isEmpty()
                                              ? QStringLiteral("Task [") + task.name() + QStringLiteral("] completed")
                                              : custom;
                    const QString body =
                        result.success ? outputLog : result.message.value_or(QStringLiteral("Task failed"));
                    // Both the result text and a failure message are cut to 240 characters plus
                    // the ellipsis.
                    auto showing = NotificationService::instance().showTaskResult(cutWithEllipsis(body, 240),
                                                                                  result.success, title);
                    co_await showing;
                    // The entry type tells how the run ended, the text tells that the notification
                    // went out. A failed run whose push was shown is therefore filed as failed
                    // with "push-sent".
                    auto adding = SchedulerLogService::instance().addEntry(
                        result.success ? SchedulerEventType::completed : SchedulerEventType::failed, task.id(),
                        task.name(), QStringLiteral("push-sent"));
                    co_await adding;
                }
            } catch (const std::exception& e) {
                log.debug(QStringLiteral("[TaskRunner] Push delivery failed: ") + mcp_core::errorText(e));
            }
        }
    } catch (const std::exception& e) {
        // Reached when building the file sets or the message data fails, as the channels have
        // guards of their own. The caller still gets a list and no exception.
        log.debug(QStringLiteral("[TaskRunner] Output delivery failed: ") + mcp_core::errorText(e));
    }
    co_return written;
}

// Delivers the output of one agent step with that agent's own settings. It differs from the
// combined delivery in three ways: there is a single file set, only the message channels get it
// zipped, and the files made here carry a prefix from the agent's id.
QCoro::Task<QStringList> TaskRunnerService::deliverExecutorOutput(std::vector<ChatMessage> messages, Agent agent,
                                                                  std::shared_ptr<LLMService> llm, TaskRunResult result,
                                                                  mcp_core::DateTime startedAt, WorkflowTask task) {
    QStringList written;
    try {
        const auto& settings = agent.notification();
        const Files toolFiles = _extractEmailAttachments(messages);
        // The log builder prints the task's prompt, so it is given a copy of the task that carries
        // this agent's prompt.
        WorkflowTask::Changes changes;
        changes.prompt = agent.prompt();
        // The service is only asked for its provider and model when the task's configuration names
        // none; a fresh one answers that when no service was passed.
        const auto gateway = llm ? llm : std::make_shared<LLMService>();
        const QString executionLog = _buildRawOutput(*gateway, messages, startedAt, task.copyWith(changes));
        const bool globalAgent = agent.id() == QLatin1String("global") || agent.id() == QLatin1String("default");
        // Eight characters of the id keep the files of different agents apart: "a1b2c3d4e5" gives
        // "a1b2c3d4_execution_log.md". Files returned by tools keep their own names.
        const QString prefix = globalAgent ? QString() : agent.id().left(8) + QLatin1Char('_');

        Files all;
        if (!executionLog.isEmpty())
            all.push_back(
                {prefix + QStringLiteral("execution_log.md"), QStringLiteral("text/markdown"), executionLog.toUtf8()});
        // The message stands in for the output when the step failed, and also when it succeeded
        // with an empty output. If both are empty, no output file is made.
        const QString text =
            result.success && !result.output.isEmpty() ? result.output : result.message.value_or(QString());
        const QString pretty = _prettyPrintIfJson(text);
        if (!text.isEmpty()) {
            // The search for HTML uses the raw text, not the indented form. A page found there
            // takes the place of output.md, so there is one or the other.
            if (const auto html = _extractHtmlFromOutput(text)) {
                all.push_back({prefix + _extractHtmlFileName(text).value_or(QStringLiteral("output.html")),
                               QStringLiteral("text/html"), html->toUtf8()});
            } else {
                all.push_back({prefix + QStringLiteral("output.md"), QStringLiteral("text/markdown"), pretty.toUtf8()});
            }
        }
        all.insert(all.end(), toolFiles.begin(), toolFiles.end());
        all = withUniqueNames(std::move(all));

        // Disk and SFTP go on using `all` with its loose files; only this copy is replaced by an
        // archive.
        Files messageFiles = all;
        if (agent.options().notification.zipOutputFiles() && !all.empty()) {
            try {
                messageFiles = {zipOf(all, QStringLiteral("output_") + millisNow() + QStringLiteral(".zip"))};
            } catch (const std::exception& e) {
                log.debug(QStringLiteral("[TaskRunner] Zip compression failed: ") + mcp_core::errorText(e));
            }
        }

        if (const auto& download = settings.download()) {
            try {
                auto saving = _saveToDiskOutputFolder(all, download->downloadPath().value_or(QString()), task);
                written = co_await saving;
            } catch (const std::exception& e) {
                log.debug(QStringLiteral("[TaskRunner] File output failed: ") + mcp_core::errorText(e));
            }
        }
        if (const auto& sftp = settings.sftpOutput()) {
            try {
                auto uploading = uploadToSftp(all, *sftp, task);
                co_await uploading;
            } catch (const std::exception& e) {
                log.debug(QStringLiteral("[TaskRunner] SFTP upload failed: ") + mcp_core::errorText(e));
            }
        }
        // On success the indented form is sent, the same text that output.md holds.
        const MessageDelivery delivery{task,
                                       agent,
                                       result.success ? pretty : result.output,
                                       result.success,
                                       result.success ? std::nullopt : result.message,
                                       messageFiles,
                                       {"email", true, "", "unknown"},
                                       {"slack", true, "no config", "unknown"},
                                       {"whatsapp", true, "no config", "unknown"}};
        co_await deliverMessages(settings, delivery);
        if (const auto& push = settings.push(); push && _shouldSendPush(push->condition(), result.success)) {
            try {
                const QString custom = push->title().value_or(QString()).trimmed();
                const QString title = custom.isEmpty()
                                          ? QStringLiteral("Agent [") + agent.name() + QStringLiteral("] completed")
                                          : custom;
                // Only the text of a successful step is shortened here; a failure message is
                // passed on whole.
                const QString body = result.success ? cutWithEllipsis(pretty, 240)
                                                    : result.message.value_or(QStringLiteral("Step failed"));
                auto showing = NotificationService::instance().showTaskResult(body, result.success, title);
                co_await showing;
            } catch (const std::exception& e) {
                log.debug(QStringLiteral("[TaskRunner] Push notification delivery failed: ") + mcp_core::errorText(e));
            }
        }
    } catch (const std::exception& e) {
        // Errors from before the channels end up here, so a step whose files can't be built is
        // logged and returns an empty list.
        log.debug(QStringLiteral("[TaskRunner] Output delivery failed: ") + mcp_core::errorText(e));
    }
    co_return written;
}

} // namespace norbrel
