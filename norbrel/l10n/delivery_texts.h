#pragma once
// The texts of the delivery settings editors (the agent's Output section, the
// task's own notification editor, the SSH server's override form): key,
// English, German, in the form of l_texts.h. `LDelivery` answers for the
// language of an `L`, as `L` does for its own rows; the pseudo-locale wraps
// the English text.

#include "norbrel/l10n/l.h"

#include <QString>

// clang-format off
#define NORBREL_DELIVERY_TEXTS(X) \
    X(outOutputType, "Output Type", "Ausgabetyp") \
    X(outTypeNone, "None (No output)", "None (No output)") \
    X(outTypeEmail, "Email", "E-Mail") \
    X(outTypeFile, "File", "Datei") \
    X(outTypeSftp, "SFTP Upload", "SFTP-Upload") \
    X(outEmailNotification, "Email Notification", "E-Mail-Benachrichtigung") \
    X(outEmailTo, "To (email)", "An (E-Mail)") \
    X(outEmailHint, "name@example.com", "name@example.com") \
    X(outSubject, "Subject", "Betreff") \
    X(outSubjectHint, "Task Result: [task_name]", "Aufgabenergebnis: [task_name]") \
    X(outSendCondition, "Send Condition", "Sendebedingung") \
    X(outAlways, "Always", "Immer") \
    X(outOnSuccess, "On Success", "Bei Erfolg") \
    X(outOnFailure, "On Failure", "Bei Fehler") \
    X(outOnChange, "On Result Change", "Bei Ergebnisänderung") \
    X(outConditional, "Conditional (LLM)", "Conditional (LLM)") \
    X(outConditionExpression, "Condition expression", "Condition expression") \
    X(outConditionHint, "e.g. output is TRUE or temperature > 10", "e.g. output is TRUE or temperature > 10") \
    X(outOutputDirectory, "Output Directory", "Ausgabeverzeichnis") \
    X(outOutputDirectoryHint, "Choose where generated files should be saved", "Wähle, wo erzeugte Dateien gespeichert werden") \
    X(outChooseFolder, "Choose the output folder", "Ausgabeordner wählen") \
    X(outPickerNote, "Directory picker availability depends on platform permissions.", "Die Verzeichnisauswahl hängt von Plattformberechtigungen ab.") \
    X(outFilePattern, "File Name Pattern", "Dateinamenmuster") \
    X(outUseConfiguredSsh, "Use configured SSH server", "Konfigurierten SSH-Server verwenden") \
    X(outSftpHost, "SFTP Host", "SFTP-Host") \
    X(outSftpHostHint, "sftp.example.com", "sftp.example.com") \
    X(outPort, "Port", "Port") \
    X(outUsername, "Username", "Benutzername") \
    X(outPassword, "Password", "Passwort") \
    X(outClearKey, "Clear private key", "Clear private key") \
    X(outRemotePath, "Default Folder (Remote Path)", "Standardordner (Remotepfad)") \
    X(outRemotePathHint, "e.g. /uploads/norbrel", "z. B. /uploads/norbrel") \
    X(outTestConnection, "Test connection", "Test connection") \
    X(outCancelTest, "Cancel test", "Test abbrechen") \
    X(outNotifyAfterUpload, "Send notification e-mail after upload", "Benachrichtigungs-E-Mail nach Upload senden") \
    X(outNotifyAddress, "Notification e-mail address", "Benachrichtigungs-E-Mail-Adresse") \
    X(outBody, "Body (leave blank for default template)", "Text (leer lassen für Standardvorlage)") \
    X(outBodyHint, "Leave blank for auto-generated text", "Leer lassen für automatischen Text") \
    X(outGeneratedFiles, "Generated Files", "Erzeugte Dateien") \
    X(outAddExecutionLog, "Add execution log to output", "Ausführungsprotokoll zur Ausgabe hinzufügen") \
    X(outZipOutputFiles, "Zip output files", "Ausgabedateien zippen") \
    X(outSlack, "Slack", "Slack") \
    X(outSlackConfigured, "Uses globally configured Slack credentials.", "Uses globally configured Slack credentials.") \
    X(outSlackMissing, "Configure Slack first in Data Sources settings.", "Configure Slack first in Data Sources settings.") \
    X(outSendToSlack, "Send to Slack", "Send to Slack") \
    X(outChannelCondition, "Send condition", "Send condition") \
    X(outOnSuccessOnly, "On success only", "On success only") \
    X(outOnErrorOnly, "On error only", "On error only") \
    X(outOverrideChannel, "Override channel (optional)", "Override channel (optional)") \
    X(outChannelHelp, "Leave blank to use the global default from Data Sources.", "Leave blank to use the global default from Data Sources.") \
    X(outChannelHint, "#channel  ·  C0… (channel ID)  ·  U0… (your Member ID = DM to yourself)", "#channel  ·  C0… (channel ID)  ·  U0… (your Member ID = DM to yourself)") \
    X(outSlackAttach, "Include output files as attachments", "Include output files as attachments") \
    X(outSlackAttachSubtitle, "Requires bot token in Data Sources", "Requires bot token in Data Sources") \
    X(outWhatsApp, "WhatsApp", "WhatsApp") \
    X(outWhatsAppConfigured, "Uses globally configured WhatsApp Business credentials.", "Uses globally configured WhatsApp Business credentials.") \
    X(outWhatsAppMissing, "Configure WhatsApp first in Data Sources settings.", "Configure WhatsApp first in Data Sources settings.") \
    X(outSendToWhatsApp, "Send to WhatsApp", "Send to WhatsApp") \
    X(outOverrideRecipient, "Override recipient number (optional)", "Override recipient number (optional)") \
    X(outRecipientHint, "+43… — leave blank for global default", "+43… — leave blank for global default") \
    X(outFieldRequired, "This field is required", "Dieses Feld ist erforderlich") \
    X(outInvalidEmail, "Enter a valid email address", "Gib eine gültige E-Mail-Adresse ein") \
    X(outConditionRequired, "Condition expression is required.", "Condition expression is required.") \
    X(outNotAKey, "Not a private key (PEM or OpenSSH form).", "Kein privater Schlüssel (PEM- oder OpenSSH-Form).") \
    X(outSftpNeedsHost, "SFTP test failed: host and username are required.", "SFTP test failed: host and username are required.") \
    X(outSftpOtherHost, "SFTP test failed: %1 is not the global SSH host; enter its password or key.", "SFTP test failed: %1 is not the global SSH host; enter its password or key.") \
    X(outSftpTesting, "Testing SFTP connection...", "Testing SFTP connection...") \
    X(outSftpSucceeded, "SFTP connection successful.", "SFTP connection successful.") \
    X(outSftpFailed, "SFTP connection failed: ", "SFTP connection failed: ") \
    X(outSshNeedsHost, "SSH test failed: host and username are required.", "SSH test failed: host and username are required.") \
    X(outSshOtherHost, "SSH test failed: %1 is not the global SSH host; enter its password or key.", "SSH test failed: %1 is not the global SSH host; enter its password or key.") \
    X(outSshTesting, "Testing SSH connection...", "Testing SSH connection...") \
    X(outSshSucceeded, "SSH connection successful.", "SSH connection successful.") \
    X(outSshFailed, "SSH connection failed: ", "SSH connection failed: ") \
    X(tneTypeEmail, "Email notification", "Email notification") \
    X(tneTypeFile, "Save to local folder", "Save to local folder") \
    X(tneTypeSftp, "Upload to SFTP server", "Upload to SFTP server") \
    X(tneConditionExpression, "Condition Expression", "Condition Expression") \
    X(tnePick, "Pick", "Pick") \
    X(tneChooseDirectory, "Choose directory", "Choose directory") \
    X(tneSftpConfig, "SFTP Output Config", "SFTP Output Config") \
    X(tneUseGlobal, "Use global SSH/SFTP server credentials", "Use global SSH/SFTP server credentials") \
    X(tneSftpPort, "SFTP Port", "SFTP Port") \
    X(tneSftpUsername, "SFTP Username", "SFTP Username") \
    X(tneSftpPassword, "SFTP Password", "SFTP Password") \
    X(tneSftpRemotePath, "SFTP Remote Path", "SFTP Remote Path") \
    X(tneAdditional, "Additional Channels & Settings", "Additional Channels & Settings") \
    X(tneNotifySlack, "Notify via Slack", "Notify via Slack") \
    X(tneSlackChannel, "Override Slack Channel (e.g. #general)", "Override Slack Channel (e.g. #general)") \
    X(tneAttachLog, "Attach execution log files", "Attach execution log files") \
    X(tneNotifyWhatsApp, "Notify via WhatsApp", "Notify via WhatsApp") \
    X(tneWhatsAppRecipient, "Override WhatsApp Recipient (e.g. 43664...)", "Override WhatsApp Recipient (e.g. 43664...)") \
    X(sshoConnectionOverride, "Connection Override", "Connection Override") \
    X(sshoLeaveEmpty, "Leave fields empty to use global SSH settings.", "Leave fields empty to use global SSH settings.") \
    X(sshoHost, "Host / IP", "Host / IP") \
    X(sshoGlobal, "Global: %1", "Global: %1") \
    X(sshoNotSet, "not set", "not set") \
    X(sshoHostExample, "192.168.1.10", "192.168.1.10") \
    X(sshoUsername, "Username", "Username") \
    X(sshoPassword, "Password", "Password") \
    X(sshoNotSetGlobally, "not set globally", "not set globally") \
    X(sshoGlobalKeySet, "(global key set)", "(global key set)") \
    X(sshoClearKey, "Clear private key override", "Clear private key override") \
    X(outFilePatternHint, "task_result_{date}.txt", "task_result_{date}.txt") \
    X(outCustomKeyLoaded, "(custom key loaded)", "(custom key loaded)") \
    X(sshoUserHint, "root", "root") \
    X(sshoPasswordSet, "••••••", "••••••")
// clang-format on

namespace norbrel {

class LDelivery {
public:
    // The texts in the language of `l`.
    static const LDelivery& of(const L& l);

#define NORBREL_DELIVERY_GETTER(key, en, de) \
    QString key() const { return pick(QStringLiteral(en), QStringLiteral(de)); }
    NORBREL_DELIVERY_TEXTS(NORBREL_DELIVERY_GETTER)
#undef NORBREL_DELIVERY_GETTER

private:
    enum class Column { en, de, pseudo };
    explicit LDelivery(Column column) : _column(column) {}
    QString pick(const QString& en, const QString& de) const;

    Column _column;
};

// Short for LDelivery::of.
inline const LDelivery& dl(const L& l) { return LDelivery::of(l); }

} // namespace norbrel
