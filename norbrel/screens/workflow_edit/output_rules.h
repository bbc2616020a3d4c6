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

// ---- the agent editor: one channel of seven ----
//
// The agent editor gives an agent exactly one delivery channel. Its fields
// hold every channel's values, so a channel left and chosen again shows them
// again. While the channel is untouched the loaded record comes back with
// only the shown channel's part updated (and the two flags); once a channel
// is chosen the record holds that channel's part alone. A part rebuilt from
// the fields keeps what the tab does not show of the loaded part of the same
// channel (an e-mail provider and condition expression, the attachment
// flags, the SFTP upload's notification e-mail).

struct AgentOutputFields {
    // "none", "download", "sftp", "email", "slack", "whatsapp", "push"
    QString channel = QStringLiteral("none");
    bool channelChosen = false;

    QString downloadPath;
    QString fileNamePattern;
    bool zipOutputFiles = false;
    bool addExecutionLog = false;

    bool sftpUseConfiguredServer = true;
    QString sftpHost;
    QString sftpPort = QStringLiteral("22");
    QString sftpUsername;
    QString sftpPassword;
    QString sftpRemotePath = QStringLiteral("/");
    QString sftpPrivateKey;

    QString emailTo;
    QString emailSubject;
    QString emailSendCondition = QStringLiteral("always");

    QString slackChannel;
    QString slackSendCondition = QStringLiteral("always");
    QString whatsappRecipient;
    QString whatsappSendCondition = QStringLiteral("always");
    QString pushTitle;
    QString pushCondition = QStringLiteral("always");

    bool operator==(const AgentOutputFields&) const = default;
};

// The seven channel values in the order the choice lists them.
const QStringList& agentChannels();
// The three send-condition values a channel's choice offers ("always",
// "on_success", then "on_failure" for e-mail and push, "on_error" for Slack
// and WhatsApp); empty for a channel without one.
QStringList agentConditionValues(const QString& channel);
// The value a channel's condition choice shows for a stored value: itself
// when offered, else "always" (the stored value stays until one is picked).
QString shownAgentCondition(const QString& channel, const QString& stored);

// The fields a record shows: the channel is the first present part in the
// order e-mail, Slack, WhatsApp, push, download, SFTP.
AgentOutputFields loadAgentOutput(const norbrel_api::TaskNotification& record);
// The record to save for the fields, `loaded` being the record they came from.
norbrel_api::TaskNotification buildAgentNotification(const AgentOutputFields& fields,
                                                     const norbrel_api::TaskNotification& loaded);

} // namespace output_rules
} // namespace norbrel
