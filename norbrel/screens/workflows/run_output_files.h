#pragma once
// What the detail view reads from outside the task record: the task's latest
// run folders with their files (on disk locally, from the task server in
// server mode) and its scheduler events, and how a file of either kind is
// opened.
//
// A local folder counts as the task's run folder when its name is the task's
// prefix followed by exactly the run stamp (yyyyMMdd_HHmmss, optionally "_N"):
// the runner's prefix (the name in lower case with every other run of
// characters as "_") or the run dialog's (the slug of the name), "output"
// when the name leaves nothing. A file fetched from the server is written to
// a private folder as a new file the user alone may read, then opened.

#include "norbrel/services/runner/scheduler_log_service.h"
#include "norbrel_api/models/workflow_task.h"
#include "norbrel_api/services/server_api_client.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace norbrel {

struct _OutputRunDir {
    QString path;  // local: the folder; server: "remote/" and the run's time stamp
    QString label; // _formatRunLabel of the run's stamp
    QStringList files;

    bool operator==(const _OutputRunDir&) const = default;
};

// "20250305_090712" as "05.03.2025 09:07"; a shorter stamp as it is.
QString _formatRunLabel(const QString& suffix);
QString _basename(const QString& path);
// (run folder name, file name) of a server file reference.
std::pair<QString, QString> _parseRemoteFileRef(const _OutputRunDir& dir, const QString& reference);
bool _isTextLikeFile(const QString& fileName, const QString& mimeType);
// The MIME type by name, refined by the first bytes when given; none when unknown.
std::optional<QString> mimeTypeOf(const QString& fileName, const QByteArray& head = {});

// The task's run folders, newest path first; never fails (an error: empty).
// With a server client the server's list (three tries, 1 s apart on the Clock).
QCoro::Task<std::vector<_OutputRunDir>> _loadOutputFiles(norbrel_api::WorkflowTask task,
                                                         std::optional<norbrel_api::ServerApiClient> client);
// The task's scheduler events: the server's (falling back to the local log on
// any fault) or the local log's, newest first.
QCoro::Task<std::vector<SchedulerLogEntry>> _loadSchedulerLogEntries(
    norbrel_api::WorkflowTask task, std::optional<norbrel_api::ServerApiClient> client);

// Writes a fetched server file as a new file, mode 0600, in the private
// folder for opened outputs (made 0700); its path. Throws on failure.
QCoro::Task<QString> writeOpenedServerFile(QString fileName, QByteArray bytes);

} // namespace norbrel
