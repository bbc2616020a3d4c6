#pragma once
// What the delivery editors of an agent and of a task hold, without a widget,
// and how it maps to a TaskNotification in both directions.
//
// A record is never rebuilt from scratch: the result is the loaded record
// with only the parts the controls own replaced, so what the editors cannot
// show (a push part with its condition, an upload part, an e-mail provider,
// WhatsApp's stored attachment flag, a second output part) comes back as it
// was. Only choosing an output type drops the other types' parts.

#include "norbrel_api/models/task_notification.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace norbrel {

class L;

namespace output_rules {

inline constexpr auto kDefaultFilePattern = "task_result_{date}.txt";

struct OutputFields {
    QString outputType = QStringLiteral("none"); // "none", "email", "file", "sftp"
    // Set once the user chose a type: from then on only its part is written.
    bool typeChosen = false;

    QString emailTo;
    QString emailSubject;
    QString emailSendCondition = QStringLiteral("always");
    QString emailConditionExpr;

    QString downloadPath;
    QString downloadFilePattern = QString::fromLatin1(kDefaultFilePattern);

    bool sftpUseConfiguredSshServer = true;
    QString sftpHost;
    QString sftpPort = QStringLiteral("22");
    QString sftpUsername;
    QString sftpPassword;
    QString sftpPrivateKeyPem;
    QString sftpPrivateKeyLabel; // "(custom key loaded)" or the loaded file's name
    QString sftpRemotePath = QStringLiteral("/");
    bool sftpNotifyByEmail = false;
    QString sftpNotifyEmailAddress;
    QString sftpNotifyEmailSubject;
    QString sftpNotifyEmailBody;

    bool slackEnabled = false;
    QString slackSendCondition = QStringLiteral("always");
    QString slackChannel;
    bool slackWithAttachment = false;

    bool whatsAppEnabled = false;
    QString whatsAppSendCondition = QStringLiteral("always");
    QString whatsAppRecipient;

    bool addExecutionLog = false;
    bool zipOutputFiles = false;

    bool operator==(const OutputFields&) const = default;
};

// The fields a record shows: the first of e-mail, SFTP, file is the type.
OutputFields loadFields(const norbrel_api::TaskNotification& record);
// `loaded` with the parts the fields own replaced by theirs.
norbrel_api::TaskNotification buildNotification(const OutputFields& fields,
                                                const norbrel_api::TaskNotification& loaded);
// Chooses a type: the other types' parts leave the record, their fields stay.
void chooseType(OutputFields& fields, const QString& type);

// The trimmed text as a port; 22 when it is not a whole number.
int portOrDefault(const QString& text);
// The trimmed text as a port; 0 when it is empty or not a whole number.
int portOrZero(const QString& text);

// The recipients field split at commas, trimmed, empty pieces dropped.
QStringList splitRecipients(const QString& text);

// The fields of the editors that can fail a check, in the order they are shown.
enum class OutputField { emailTo, emailSubject, conditionExpression, sftpHost, sftpUsername, sftpNotifyAddress };

struct OutputProblem {
    OutputField field;
    QString message;
};

// Every check that fails for the fields as they are, in the order shown.
std::vector<OutputProblem> validate(const OutputFields& fields, const L& l);

} // namespace output_rules
} // namespace norbrel
