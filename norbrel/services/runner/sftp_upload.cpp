// The SFTP upload of a run's output files: one connection per upload, through
// the application's SSH client and its known-hosts rule, into
// <base>/<task folder>/<YYYYMMDDHHMM>, then the journal entry and the
// optional notification mail.
#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/lenient_read.h"
#include "norbrel/platform/ssh_connection.h"
#include "norbrel/services/delivery/email_delivery_service.h"
#include "norbrel/services/runner/scheduler_log_service.h"
#include "norbrel/services/runner/task_runner_service.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/utils/output_names.h"

#include <QFileInfo>
#include <QStringList>

#include <exception>
#include <stdexcept>
#include <utility>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;

namespace {

// Pads but never cuts: 7 gives "07", 12 stays "12".
QString twoDigits(int value) { return QString::number(value).rightJustified(2, u'0'); }

// YYYYMMDDHHMM in local time.
QString minuteStamp(const mcp_core::DateTime& now) {
    // The fields are zero-padded and run from year to minute, so sorting the names as text sorts
    // them by time: 5 March 2024, 09:07 gives "202403050907".
    const auto f = now.toLocal().fields();
    return QString::number(f.year).rightJustified(4, u'0') + twoDigits(f.month) + twoDigits(f.day) + twoDigits(f.hour) +
           twoDigits(f.minute);
}

} // namespace

// Folds, filters, then trims. "Größe – Q1 / Q2" is lower-cased, becomes "grosse_–_q1_/_q2" through
// the table, loses the dash and the slash, and ends as "grosse_q1_q2".
QString TaskRunnerService::_sftpFolderName(const QString& taskName) {
    // Lower-case letters only, so the name has to be lower-cased before the table is applied.
    static const std::pair<const char16_t*, const char*> kTable[] = {
        {u"ä", "a"}, {u"ö", "o"}, {u"ü", "u"}, {u"ß", "ss"}, {u"à", "a"}, {u"á", "a"}, {u"â", "a"},
        {u"è", "e"}, {u"é", "e"}, {u"ê", "e"}, {u"ì", "i"},  {u"í", "i"}, {u"î", "i"}, {u"ò", "o"},
        {u"ó", "o"}, {u"ô", "o"}, {u"ù", "u"}, {u"ú", "u"},  {u"û", "u"}, {u" ", "_"},
    };
    // A name typed on one system and pasted from another may hold "o" and a
    // combining diaeresis instead of "ö"; both must give the same folder.
    QString name = taskName.normalized(QString::NormalizationForm_C).toLower();
    // Has to come before the filter below, which would drop an accented letter instead of
    // replacing it.
    for (const auto& [from, to] : kTable) name.replace(QString::fromUtf16(from), QString::fromLatin1(to));
    QString kept;
    kept.reserve(name.size());
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_' || u == u'-';
        if (!allowed) continue;
        // Looks at what was kept, not at the previous input character, so underscores on both
        // sides of a dropped character collapse too. Hyphens are not collapsed.
        if (u == u'_' && kept.endsWith(u'_')) continue;
        kept += c;
    }
    // Runs are already collapsed, so at most one underscore can stand at each end.
    if (kept.startsWith(u'_')) kept.remove(0, 1);
    if (kept.endsWith(u'_')) kept.chop(1);
    // A name with no usable character, such as "!!!", still needs a folder of its own below the
    // base.
    return kept.isEmpty() ? u"task"_s : kept;
}

// Creates one level at a time, parents first: "/out//daily" asks for "/out", then "/out/daily".
// The shared pointer is held by value, which keeps the connection alive while the coroutine is
// suspended.
QCoro::Task<void> TaskRunnerService::_sftpMkdirRecursive(std::shared_ptr<SshConnection> sftp, QString path) {
    QString running;
    for (const QString& segment : path.split(u'/', Qt::SkipEmptyParts)) {
        running += u'/' + segment;
        try {
            auto making = sftp->makeDirectory(running);
            co_await std::move(making);
        } catch (const SshError&) {
            // Mostly "already exists"; a folder that really is missing shows up
            // as the failure to open the first file.
        }
    }
}

// The arguments are taken by value because the coroutine uses them after its waits. The journal
// entry and the mail are reached only when every file was written.
QCoro::Task<void> TaskRunnerService::uploadToSftp(std::vector<EmailAttachmentPayload> attachments,
                                                  norbrel_api::SftpOutputConfig config, WorkflowTask task) {
    auto& settings = DataSourcesSettingsService::instance();
    // Needed even when the task brings its own server, since the mail part below reads the SMTP
    // host from these settings.
    if (!settings.isLoaded()) {
        auto loading = settings.load();
        co_await std::move(loading);
    }

    SshEndpoint endpoint;
    // One source or the other as a whole; an empty field of the task's own server is not filled
    // from the settings.
    if (config.useConfiguredSshServer()) {
        endpoint = SshEndpoint{settings.sshHost(), static_cast<int>(settings.sshPort()), settings.sshUsername(),
                               settings.sshPassword(), settings.sshPrivateKey()};
    } else {
        // A missing password or key is passed on as an empty string.
        endpoint = SshEndpoint{config.host(), static_cast<int>(config.port()), config.username(),
                               config.password().value_or(QString()), config.privateKey().value_or(QString())};
    }
    // Checked before connecting, so there is nothing to close yet.
    if (endpoint.host.isEmpty()) throw std::runtime_error("SFTP host is not configured.");

    auto opening = SshConnection::open(endpoint);
    std::shared_ptr<SshConnection> connection = co_await std::move(opening);
    const QString where = endpoint.host + u':' + QString::number(endpoint.port);
    log.info(u"[TaskRunner] SFTP connected to "_s + where + u" as "_s + endpoint.username);

    QString base = mcp_core::trimWhitespace(config.remotePath());
    if (base.isEmpty()) base = u"/"_s;
    // The time is read once, so all files of this upload land in the same folder even when the
    // minute changes meanwhile.
    const QString folder =
        base + u'/' + _sftpFolderName(task.name()) + u'/' + minuteStamp(mcp_core::Clock::instance().now());

    QStringList names;
    // C++ allows no co_await inside a catch handler, so the exception is kept here and the
    // connection closed after the handler.
    std::exception_ptr failure;
    try {
        auto making = _sftpMkdirRecursive(connection, folder);
        co_await std::move(making);
        // One file after another. The first failure ends the loop; files written before it stay on
        // the server.
        for (const EmailAttachmentPayload& file : attachments) {
            // A name from a tool or a model never leads out of the upload folder.
            const QString name = safeOutputFileName(file.fileName, QFileInfo(file.fileName).suffix());
            const QString remote = folder + u'/' + name;
            auto writing = connection->writeFile(remote, file.bytes);
            co_await std::move(writing);
            // The name as stored, which may differ from the attachment's; the mail lists these.
            names << name;
            log.info(u"[TaskRunner] SFTP uploaded \""_s + name + u"\" -> "_s + remote);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        auto closing = connection->close();
        co_await std::move(closing);
        // The caller gets the original exception with its type intact.
        std::rethrow_exception(failure);
    }
    // With no attachments this is "0", and the upload still counts as complete.
    const QString count = QString::number(names.size());
    log.info(u"[TaskRunner] SFTP upload complete: "_s + count + u" file(s) to "_s + folder);

    auto journaling = SchedulerLogService::instance().addEntry(
        SchedulerEventType::completed, task.id(), task.name(),
        u"sftp-uploaded: "_s + count + u" file(s) to "_s + endpoint.host + u':' + folder);
    co_await std::move(journaling);

    if (config.notifyByEmail() && !config.notifyEmailAddress().isEmpty()) {
        const QString subject = config.notifyEmailSubject().isEmpty() ? task.name() + u": SFTP upload complete"_s
                                                                      : config.notifyEmailSubject();
        const QString body = config.notifyEmailBody().isEmpty()
                                 ? count + u" file(s) uploaded to "_s + endpoint.host + u':' + folder +
                                       u"\n\nFiles: "_s + names.join(u", "_s)
                                 : config.notifyEmailBody();
        // A blank SMTP host, spaces included, selects "gmail".
        const QString provider = mcp_core::trimWhitespace(settings.smtpHost()).isEmpty() ? u"gmail"_s : u"imap"_s;
        // The files are already on the server, so a std::exception from the mail is only logged
        // and does not fail the upload.
        try {
            EmailDeliveryService mail;
            auto sending = mail.sendTestEmail(config.notifyEmailAddress(), subject, provider, body);
            const EmailDeliveryOutcome outcome = co_await std::move(sending);
            // A refused mail can also come back as an outcome without an exception, hence the
            // second failure message.
            if (outcome.sent)
                log.info(u"[TaskRunner] SFTP notification email sent to "_s + config.notifyEmailAddress());
            else log.info(u"[TaskRunner] SFTP notification email failed: "_s + outcome.message.value_or(QString()));
        } catch (const std::exception& e) {
            log.info(u"[TaskRunner] SFTP notification email failed: "_s + mcp_core::errorText(e));
        }
    }

    // Only the success path gets here; the failure path closed the connection before rethrowing.
    auto closing = connection->close();
    co_await std::move(closing);
}

} // namespace norbrel
