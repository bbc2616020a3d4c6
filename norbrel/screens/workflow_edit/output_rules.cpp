/*
 * Converts delivery settings between TaskNotification records and the plain field structs that the
 * editors hold, and checks the task editor's fields. The task side loads with loadFields(), marks
 * a picked type with chooseType(), and saves with buildNotification(); the agent side pairs
 * loadAgentOutput() with buildAgentNotification(). Both build functions also take the loaded
 * record, because the fields do not hold everything that is stored. The flags typeChosen and
 * channelChosen decide how much of that record survives. No state is kept between calls, so the
 * caller must hold on to the record the fields came from.
 */
#include "norbrel/screens/workflow_edit/output_rules.h"

#include "norbrel/l10n/l.h"

#include <QRegularExpression>

namespace norbrel::output_rules {

using namespace norbrel_api;

namespace {

// Text of spaces alone counts as absent, so a cleared field is stored as no value and not as an
// empty string.
std::optional<QString> trimmedOrAbsent(const QString& text) {
    const QString t = text.trimmed();
    return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
}

// `value` is written only on success, so the caller's preset survives a failure. Text such as
// "22a", "2.5" or an empty string fails, as does a number too large for int.
bool wholeNumber(const QString& text, int& value) {
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    if (ok) value = n;
    return ok;
}

} // namespace

// For example, " 2222 " gives 2222 and "abc" gives 22.
int portOrDefault(const QString& text) {
    int port = 22;
    return wholeNumber(text, port) ? port : 22;
}

// A typed "0" and unreadable text both give 0, so the caller cannot tell them apart from the
// result.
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

// The type names one part, but the fields of every part handled below are filled whether or not it
// is the shown type. A record with both e-mail and download parts shows "email" and still has its
// download path ready if the user switches to "file".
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
        // An absent pattern is shown as the default text, so saving with type "file" then stores
        // that text as the pattern.
        f.downloadFilePattern = d->fileNamePattern().value_or(QString::fromLatin1(kDefaultFilePattern));
    }
    if (const auto& s = record.sftpOutput()) {
        f.sftpUseConfiguredSshServer = s->useConfiguredSshServer();
        f.sftpHost = s->host();
        f.sftpPort = QString::number(s->port());
        f.sftpUsername = s->username();
        f.sftpPassword = s->password().value_or(QString());
        f.sftpPrivateKeyPem = s->privateKey().value_or(QString());
        // The label only shows that a key is present; buildNotification() writes the key text and
        // ignores the label.
        if (!f.sftpPrivateKeyPem.isEmpty()) f.sftpPrivateKeyLabel = QStringLiteral("(custom key loaded)");
        f.sftpRemotePath = s->remotePath();
        f.sftpNotifyByEmail = s->notifyByEmail();
        f.sftpNotifyEmailAddress = s->notifyEmailAddress();
        f.sftpNotifyEmailSubject = s->notifyEmailSubject();
        f.sftpNotifyEmailBody = s->notifyEmailBody();
    }
    // Slack and WhatsApp have their own switches and can accompany any output type, so they leave
    // outputType alone.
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

// An empty type is ignored and does not count as a choice. Picking "none" does count:
// buildNotification() then removes the e-mail, download and SFTP parts and writes none in their
// place.
void chooseType(OutputFields& fields, const QString& type) {
    if (type.isEmpty()) return;
    fields.outputType = type;
    fields.typeChosen = true;
}

TaskNotification buildNotification(const OutputFields& f, const TaskNotification& loaded) {
    // Starting from the loaded options carries over parts that have no fields here, such as push.
    TaskNotification::Options o = loaded.options();
    const QString& type = f.outputType;
    // A second output part the fields do not show stays until a type is chosen.
    if (f.typeChosen || type == QLatin1String("email")) o.email.reset();
    // Take a record with e-mail and download parts that shows "email". Untouched, only the e-mail
    // part is cleared and rebuilt and the download part stays; once a type has been chosen, all
    // three are cleared and at most one is written again.
    if (f.typeChosen || type == QLatin1String("file")) o.download.reset();
    if (f.typeChosen || type == QLatin1String("sftp")) o.sftpOutput.reset();

    // With an empty recipients field no e-mail part is written, and the loaded one has already
    // been cleared above.
    if (type == QLatin1String("email") && !f.emailTo.isEmpty()) {
        EmailNotification::Options e;
        // OutputFields has no member for these two, so they must come from the loaded part or a
        // save would reset them.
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
        // A blank pattern is stored as absent, and loadFields() shows the default text for it the
        // next time.
        d.fileNamePattern = trimmedOrAbsent(f.downloadFilePattern);
        o.download = DownloadNotification(d);
    } else if (type == QLatin1String("sftp")) {
        SftpOutputConfig::Options s;
        s.useConfiguredSshServer = f.sftpUseConfiguredSshServer;
        s.host = f.sftpHost.trimmed();
        s.port = portOrDefault(f.sftpPort);
        s.username = f.sftpUsername.trimmed();
        // Password and key go in untrimmed, unlike the host and user name.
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
        // Switching Slack off removes its part from the record, including one that was loaded.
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

// Problems are added in display order, so new checks belong at the matching place. The types
// "file" and "none" have no checks, and neither do the Slack and WhatsApp fields. An empty result
// means that no check failed.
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
            // Text such as "," is not blank but splits into no recipients, so the empty list has
            // to count as invalid.
            bool valid = !addresses.isEmpty();
            // One bad address fails the whole field, and the field gets a single message however
            // many are bad.
            for (const QString& a : addresses) valid = valid && address.match(a).hasMatch();
            if (!valid) problems.push_back({OutputField::emailTo, l.outInvalidEmail()});
        }
        required(OutputField::emailSubject, f.emailSubject);
        // The expression is needed only for the value "conditional"; with other conditions it may
        // stay blank.
        if (f.emailSendCondition.trimmed() == QLatin1String("conditional") && f.emailConditionExpr.trimmed().isEmpty())
            problems.push_back({OutputField::conditionExpression, l.outConditionRequired()});
    } else if (f.outputType == QLatin1String("sftp")) {
        // Host and user name are required only when the configured SSH server is not used.
        if (!f.sftpUseConfiguredSshServer) {
            required(OutputField::sftpHost, f.sftpHost);
            required(OutputField::sftpUsername, f.sftpUsername);
        }
        if (f.sftpNotifyByEmail) required(OutputField::sftpNotifyAddress, f.sftpNotifyEmailAddress);
    }
    return problems;
}

// ---- the agent editor ----

const QStringList& agentChannels() {
    // buildAgentNotification() also uses this list to recognise a channel, so a value left out of
    // it is saved as "none".
    static const QStringList channels{QStringLiteral("none"),  QStringLiteral("download"), QStringLiteral("sftp"),
                                      QStringLiteral("email"), QStringLiteral("slack"),    QStringLiteral("whatsapp"),
                                      QStringLiteral("push")};
    return channels;
}

// The two groups differ only in the last value, "on_failure" against "on_error". They are not
// interchangeable: shownAgentCondition() treats the other group's value as not offered.
QStringList agentConditionValues(const QString& channel) {
    if (channel == QLatin1String("email") || channel == QLatin1String("push"))
        return {QStringLiteral("always"), QStringLiteral("on_success"), QStringLiteral("on_failure")};
    if (channel == QLatin1String("slack") || channel == QLatin1String("whatsapp"))
        return {QStringLiteral("always"), QStringLiteral("on_success"), QStringLiteral("on_error")};
    return {};
}

// This affects display only. An e-mail condition stored as "on_error" shows as "always", while the
// field goes on holding "on_error" and channelUnchanged() sees no edit.
QString shownAgentCondition(const QString& channel, const QString& stored) {
    return agentConditionValues(channel).contains(stored) ? stored : QStringLiteral("always");
}

AgentOutputFields loadAgentOutput(const TaskNotification& record) {
    AgentOutputFields f;
    // Takes effect only while the channel is still "none", so the order of the blocks below is the
    // priority. A record with Slack and push parts shows "slack", and moving a block would change
    // which channel opens.
    const auto pick = [&f](const char* channel) {
        if (f.channel == QLatin1String("none")) f.channel = QLatin1String(channel);
    };
    if (const auto& e = record.email()) {
        pick("email");
        f.emailTo = e->recipients().join(QStringLiteral(", "));
        f.emailSubject = e->subject().value_or(QString());
        f.emailSendCondition = e->sendCondition();
    }
    if (const auto& s = record.slack()) {
        pick("slack");
        f.slackChannel = s->overrideChannel().value_or(QString());
        f.slackSendCondition = s->sendCondition();
    }
    if (const auto& w = record.whatsApp()) {
        pick("whatsapp");
        f.whatsappRecipient = w->overrideRecipient().value_or(QString());
        f.whatsappSendCondition = w->sendCondition();
    }
    if (const auto& p = record.push()) {
        pick("push");
        f.pushTitle = p->title().value_or(QString());
        f.pushCondition = p->condition();
    }
    if (const auto& d = record.download()) {
        pick("download");
        f.downloadPath = d->downloadPath().value_or(QString());
        // An absent pattern stays empty here, unlike in loadFields(), so rebuilding the part does
        // not turn it into the default text.
        f.fileNamePattern = d->fileNamePattern().value_or(QString());
    }
    f.zipOutputFiles = record.zipOutputFiles();
    f.addExecutionLog = record.addExecutionLog();
    if (const auto& s = record.sftpOutput()) {
        pick("sftp");
        f.sftpUseConfiguredServer = s->useConfiguredSshServer();
        f.sftpHost = s->host();
        f.sftpPort = QString::number(s->port());
        f.sftpUsername = s->username();
        f.sftpPassword = s->password().value_or(QString());
        f.sftpRemotePath = s->remotePath();
        f.sftpPrivateKey = s->privateKey().value_or(QString());
    }
    return f;
}

namespace {

// Whether the fields of `channel` still hold what `loaded` gave them.
bool channelUnchanged(const QString& channel, const AgentOutputFields& f, const AgentOutputFields& was) {
    // Each branch must compare every field that loadAgentOutput() fills for its channel. If one
    // were left out, an edit to that field alone would count as unchanged and writeChannel() would
    // put the old part back.
    if (channel == QLatin1String("email"))
        return f.emailTo == was.emailTo && f.emailSubject == was.emailSubject &&
               f.emailSendCondition == was.emailSendCondition;
    if (channel == QLatin1String("slack"))
        return f.slackChannel == was.slackChannel && f.slackSendCondition == was.slackSendCondition;
    if (channel == QLatin1String("whatsapp"))
        return f.whatsappRecipient == was.whatsappRecipient && f.whatsappSendCondition == was.whatsappSendCondition;
    if (channel == QLatin1String("push")) return f.pushTitle == was.pushTitle && f.pushCondition == was.pushCondition;
    if (channel == QLatin1String("download"))
        return f.downloadPath == was.downloadPath && f.fileNamePattern == was.fileNamePattern;
    if (channel == QLatin1String("sftp"))
        return f.sftpUseConfiguredServer == was.sftpUseConfiguredServer && f.sftpHost == was.sftpHost &&
               f.sftpPort == was.sftpPort && f.sftpUsername == was.sftpUsername && f.sftpPassword == was.sftpPassword &&
               f.sftpRemotePath == was.sftpRemotePath && f.sftpPrivateKey == was.sftpPrivateKey;
    // Reached for "none", which has no fields to compare.
    return true;
}

// The part of `channel` built from the fields into `o`, keeping the hidden
// fields of the loaded part of that channel; an unchanged part stays as loaded.
void writeChannel(const QString& channel, const AgentOutputFields& f, const TaskNotification& loaded,
                  TaskNotification::Options& o) {
    // The comparison goes through the same loader that filled the fields, so its conversions
    // cancel out. Recipients joined with ", " and a port turned into text compare equal until
    // somebody edits them.
    const AgentOutputFields was = loadAgentOutput(loaded);
    const bool keep = channelUnchanged(channel, f, was);
    if (channel == QLatin1String("email")) {
        // Both conditions are needed. When the record has no e-mail part, untouched default fields
        // also compare as unchanged, yet a newly chosen channel still has to get a part.
        if (keep && loaded.email()) {
            // Reusing the loaded part skips the trimming and splitting below, so a save without
            // edits does not alter stored values.
            o.email = loaded.email();
            return;
        }
        // Starts from the loaded options so that the provider, condition expression and attachment
        // flag, which have no fields here, survive an edit.
        EmailNotification::Options e = loaded.email() ? loaded.email()->options() : EmailNotification::Options{};
        e.subject = trimmedOrAbsent(f.emailSubject);
        e.sendCondition = f.emailSendCondition.trimmed();
        o.email = EmailNotification(splitRecipients(f.emailTo), e);
    } else if (channel == QLatin1String("slack")) {
        if (keep && loaded.slack()) {
            o.slack = loaded.slack();
            return;
        }
        SlackNotification::Options s = loaded.slack() ? loaded.slack()->options() : SlackNotification::Options{};
        s.sendCondition = f.slackSendCondition.trimmed();
        s.overrideChannel = trimmedOrAbsent(f.slackChannel);
        o.slack = SlackNotification(s);
    } else if (channel == QLatin1String("whatsapp")) {
        if (keep && loaded.whatsApp()) {
            o.whatsApp = loaded.whatsApp();
            return;
        }
        WhatsAppNotification::Options w =
            loaded.whatsApp() ? loaded.whatsApp()->options() : WhatsAppNotification::Options{};
        w.sendCondition = f.whatsappSendCondition.trimmed();
        w.overrideRecipient = trimmedOrAbsent(f.whatsappRecipient);
        o.whatsApp = WhatsAppNotification(w);
    } else if (channel == QLatin1String("push")) {
        if (keep && loaded.push()) {
            o.push = loaded.push();
            return;
        }
        PushNotification::Options p;
        // A rebuilt push part is always switched on; an unedited one returned above keeps its
        // stored state.
        p.enabled = true;
        p.title = trimmedOrAbsent(f.pushTitle);
        p.condition = f.pushCondition.trimmed();
        o.push = PushNotification(p);
    } else if (channel == QLatin1String("download")) {
        if (keep && loaded.download()) {
            o.download = loaded.download();
            return;
        }
        DownloadNotification::Options d;
        d.downloadPath = trimmedOrAbsent(f.downloadPath);
        d.fileNamePattern = trimmedOrAbsent(f.fileNamePattern);
        o.download = DownloadNotification(d);
    } else if (channel == QLatin1String("sftp")) {
        if (keep && loaded.sftpOutput()) {
            o.sftpOutput = loaded.sftpOutput();
            return;
        }
        // The notification e-mail settings of the upload have no fields in the agent editor, so
        // they reach the new part only through these options.
        SftpOutputConfig::Options s =
            loaded.sftpOutput() ? loaded.sftpOutput()->options() : SftpOutputConfig::Options{};
        s.useConfiguredSshServer = f.sftpUseConfiguredServer;
        s.host = f.sftpHost.trimmed();
        s.port = portOrDefault(f.sftpPort);
        s.username = f.sftpUsername.trimmed();
        // Secrets are kept as typed: spaces at a password's ends are part of it.
        s.password = f.sftpPassword.isEmpty() ? std::nullopt : std::optional<QString>(f.sftpPassword);
        // Absence is assigned explicitly because the options began as a copy of the loaded part.
        // Skipping an empty field would leave the old key in place after the user cleared it.
        s.privateKey = f.sftpPrivateKey.isEmpty() ? std::nullopt : std::optional<QString>(f.sftpPrivateKey);
        const QString remote = f.sftpRemotePath.trimmed();
        // A blank remote path becomes "/", the same value the field starts with.
        s.remotePath = remote.isEmpty() ? QStringLiteral("/") : remote;
        o.sftpOutput = SftpOutputConfig(s);
    }
}

} // namespace

// An untouched channel updates one part inside a copy of the loaded record, while a chosen one
// starts from an empty record. If a record has e-mail and push parts and the user picks "slack",
// only a Slack part is saved.
TaskNotification buildAgentNotification(const AgentOutputFields& f, const TaskNotification& loaded) {
    // An unknown channel falls back to "none", for which writeChannel() writes nothing.
    const QString channel = agentChannels().contains(f.channel) ? f.channel : QStringLiteral("none");
    TaskNotification::Options o;
    if (!f.channelChosen) o = loaded.options();
    // `loaded` is passed even when `o` starts empty, so choosing a channel the record already had
    // keeps that part's hidden values.
    writeChannel(channel, f, loaded, o);
    // The two flags belong to the record and not to a channel, so they are written in both cases;
    // the loaded ones are not in `o` after a choice.
    o.addExecutionLog = f.addExecutionLog;
    o.zipOutputFiles = f.zipOutputFiles;
    return TaskNotification(o);
}

} // namespace norbrel::output_rules
