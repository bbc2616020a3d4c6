#include "norbrel/screens/workflow_edit/output_rules.h"

#include "norbrel/l10n/l.h"

#include <QRegularExpression>

namespace norbrel::output_rules {

using namespace norbrel_api;

namespace {

std::optional<QString> trimmedOrAbsent(const QString& text) {
    const QString t = text.trimmed();
    return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
}

bool wholeNumber(const QString& text, int& value) {
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    if (ok) value = n;
    return ok;
}

} // namespace

int portOrDefault(const QString& text) {
    int port = 22;
    return wholeNumber(text, port) ? port : 22;
}

int portOrZero(const QString& text) {
    int port = 0;
    return wholeNumber(text, port) ? port : 0;
}

QStringList splitRecipients(const QString& text) {
    QStringList out;
    for (const QString& piece : text.split(QLatin1Char(','))) {
        const QString t = piece.trimmed();
        if (!t.isEmpty()) out.append(t);
    }
    return out;
}

OutputFields loadFields(const TaskNotification& record) {
    OutputFields f;
    if (record.email()) f.outputType = QStringLiteral("email");
    else if (record.sftpOutput()) f.outputType = QStringLiteral("sftp");
    else if (record.download()) f.outputType = QStringLiteral("file");
    if (const auto& e = record.email()) {
        f.emailTo = e->recipients().join(QStringLiteral(", "));
        f.emailSubject = e->subject().value_or(QString());
        f.emailSendCondition = e->sendCondition();
        f.emailConditionExpr = e->conditionExpression().value_or(QString());
    }
    if (const auto& d = record.download()) {
        f.downloadPath = d->downloadPath().value_or(QString());
        f.downloadFilePattern = d->fileNamePattern().value_or(QString::fromLatin1(kDefaultFilePattern));
    }
    if (const auto& s = record.sftpOutput()) {
        f.sftpUseConfiguredSshServer = s->useConfiguredSshServer();
        f.sftpHost = s->host();
        f.sftpPort = QString::number(s->port());
        f.sftpUsername = s->username();
        f.sftpPassword = s->password().value_or(QString());
        f.sftpPrivateKeyPem = s->privateKey().value_or(QString());
        if (!f.sftpPrivateKeyPem.isEmpty()) f.sftpPrivateKeyLabel = QStringLiteral("(custom key loaded)");
        f.sftpRemotePath = s->remotePath();
        f.sftpNotifyByEmail = s->notifyByEmail();
        f.sftpNotifyEmailAddress = s->notifyEmailAddress();
        f.sftpNotifyEmailSubject = s->notifyEmailSubject();
        f.sftpNotifyEmailBody = s->notifyEmailBody();
    }
    if (const auto& s = record.slack()) {
        f.slackEnabled = true;
        f.slackSendCondition = s->sendCondition();
        f.slackChannel = s->overrideChannel().value_or(QString());
        f.slackWithAttachment = s->withAttachment();
    }
    if (const auto& w = record.whatsApp()) {
        f.whatsAppEnabled = true;
        f.whatsAppSendCondition = w->sendCondition();
        f.whatsAppRecipient = w->overrideRecipient().value_or(QString());
    }
    f.addExecutionLog = record.addExecutionLog();
    f.zipOutputFiles = record.zipOutputFiles();
    return f;
}

void chooseType(OutputFields& fields, const QString& type) {
    if (type.isEmpty()) return;
    fields.outputType = type;
    fields.typeChosen = true;
}

TaskNotification buildNotification(const OutputFields& f, const TaskNotification& loaded) {
    TaskNotification::Options o = loaded.options();
    const QString& type = f.outputType;
    // A second output part the fields do not show stays until a type is chosen.
    if (f.typeChosen || type == QLatin1String("email")) o.email.reset();
    if (f.typeChosen || type == QLatin1String("file")) o.download.reset();
    if (f.typeChosen || type == QLatin1String("sftp")) o.sftpOutput.reset();

    if (type == QLatin1String("email") && !f.emailTo.isEmpty()) {
        EmailNotification::Options e;
        if (loaded.email()) {
            e.provider = loaded.email()->provider();
            e.withAttachment = loaded.email()->withAttachment();
        }
        if (!f.emailSubject.isEmpty()) e.subject = f.emailSubject.trimmed();
        const QString condition = f.emailSendCondition.trimmed();
        e.sendCondition = condition.isEmpty() ? QStringLiteral("always") : condition;
        e.conditionExpression = trimmedOrAbsent(f.emailConditionExpr);
        o.email = EmailNotification(splitRecipients(f.emailTo), e);
    } else if (type == QLatin1String("file")) {
        DownloadNotification::Options d;
        d.downloadPath = trimmedOrAbsent(f.downloadPath);
        d.fileNamePattern = trimmedOrAbsent(f.downloadFilePattern);
        o.download = DownloadNotification(d);
    } else if (type == QLatin1String("sftp")) {
        SftpOutputConfig::Options s;
        s.useConfiguredSshServer = f.sftpUseConfiguredSshServer;
        s.host = f.sftpHost.trimmed();
        s.port = portOrDefault(f.sftpPort);
        s.username = f.sftpUsername.trimmed();
        if (!f.sftpPassword.isEmpty()) s.password = f.sftpPassword;
        if (!f.sftpPrivateKeyPem.isEmpty()) s.privateKey = f.sftpPrivateKeyPem;
        const QString remote = f.sftpRemotePath.trimmed();
        s.remotePath = remote.isEmpty() ? QStringLiteral("/") : remote;
        s.notifyByEmail = f.sftpNotifyByEmail;
        s.notifyEmailAddress = f.sftpNotifyEmailAddress.trimmed();
        s.notifyEmailSubject = f.sftpNotifyEmailSubject.trimmed();
        s.notifyEmailBody = f.sftpNotifyEmailBody.trimmed();
        o.sftpOutput = SftpOutputConfig(s);
    }

    if (f.slackEnabled) {
        SlackNotification::Options s;
        s.sendCondition = f.slackSendCondition;
        s.overrideChannel = trimmedOrAbsent(f.slackChannel);
        s.withAttachment = f.slackWithAttachment;
        o.slack = SlackNotification(s);
    } else {
        o.slack.reset();
    }
    if (f.whatsAppEnabled) {
        WhatsAppNotification::Options w;
        w.sendCondition = f.whatsAppSendCondition;
        w.overrideRecipient = trimmedOrAbsent(f.whatsAppRecipient);
        // The editors have no control for it: a stored flag stays, a new part sends files.
        w.withAttachment = loaded.whatsApp() ? loaded.whatsApp()->withAttachment() : true;
        o.whatsApp = WhatsAppNotification(w);
    } else {
        o.whatsApp.reset();
    }
    o.addExecutionLog = f.addExecutionLog;
    o.zipOutputFiles = f.zipOutputFiles;
    return TaskNotification(o);
}

std::vector<OutputProblem> validate(const OutputFields& f, const L& l) {
    std::vector<OutputProblem> problems;
    const auto required = [&](OutputField field, const QString& text) {
        if (text.trimmed().isEmpty()) problems.push_back({field, l.outFieldRequired()});
    };
    if (f.outputType == QLatin1String("email")) {
        static const QRegularExpression address(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
        if (f.emailTo.trimmed().isEmpty()) {
            problems.push_back({OutputField::emailTo, l.outFieldRequired()});
        } else {
            const QStringList addresses = splitRecipients(f.emailTo);
            bool valid = !addresses.isEmpty();
            for (const QString& a : addresses) valid = valid && address.match(a).hasMatch();
            if (!valid) problems.push_back({OutputField::emailTo, l.outInvalidEmail()});
        }
        required(OutputField::emailSubject, f.emailSubject);
        if (f.emailSendCondition.trimmed() == QLatin1String("conditional") && f.emailConditionExpr.trimmed().isEmpty())
            problems.push_back({OutputField::conditionExpression, l.outConditionRequired()});
    } else if (f.outputType == QLatin1String("sftp")) {
        if (!f.sftpUseConfiguredSshServer) {
            required(OutputField::sftpHost, f.sftpHost);
            required(OutputField::sftpUsername, f.sftpUsername);
        }
        if (f.sftpNotifyByEmail) required(OutputField::sftpNotifyAddress, f.sftpNotifyEmailAddress);
    }
    return problems;
}

} // namespace norbrel::output_rules
