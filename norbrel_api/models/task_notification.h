#pragma once
// Where the result of a task, or of one agent, goes after a run. A channel is
// active when its record is present.

#include "mcp_core/utils/json_fwd.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

namespace norbrel_api {

// The send conditions of the e-mail, push, Slack and WhatsApp channels, read
// with surrounding blanks and letter case ignored; "on_error" reads as OnFailure.
enum class SendCondition { Always, OnSuccess, OnFailure, OnChange, Conditional, Other };
SendCondition parseSendCondition(const QString& text);

struct EmailNotificationOptions {
    std::optional<QString> provider;
    std::optional<QString> subject;
    bool withAttachment = true;
    // "always", "on_success", "on_failure"/"on_error", "on_change", "conditional"
    QString sendCondition = QStringLiteral("always");
    std::optional<QString> conditionExpression; // judged by a model for "conditional"
    bool operator==(const EmailNotificationOptions&) const = default;
};

class EmailNotification {
public:
    using Options = EmailNotificationOptions;
    explicit EmailNotification(QStringList recipients, Options options = {});

    const std::optional<QString>& provider() const { return _o.provider; }
    const QStringList& recipients() const { return _recipients; }
    const std::optional<QString>& subject() const { return _o.subject; }
    bool withAttachment() const { return _o.withAttachment; }
    const QString& sendCondition() const { return _o.sendCondition; }
    const std::optional<QString>& conditionExpression() const { return _o.conditionExpression; }
    const Options& options() const { return _o; }

    mcp_core::Json toJson() const;
    static EmailNotification fromJson(const mcp_core::Json& json);
    bool operator==(const EmailNotification&) const = default;

private:
    QStringList _recipients;
    Options _o;
};

struct DownloadNotificationOptions {
    std::optional<QString> downloadPath; // absent: the default output folder
    std::optional<QString> fileNamePattern;
    bool operator==(const DownloadNotificationOptions&) const = default;
};

class DownloadNotification {
public:
    using Options = DownloadNotificationOptions;
    DownloadNotification() = default;
    explicit DownloadNotification(Options options) : _o(std::move(options)) {}

    const std::optional<QString>& downloadPath() const { return _o.downloadPath; }
    const std::optional<QString>& fileNamePattern() const { return _o.fileNamePattern; }
    const Options& options() const { return _o; }

    mcp_core::Json toJson() const;
    static DownloadNotification fromJson(const mcp_core::Json& json);
    bool operator==(const DownloadNotification&) const = default;

private:
    Options _o;
};

struct UploadTargetOptions {
    std::optional<QString> apiKey;
    std::optional<QString> folderId;
    std::optional<QString> folderPath;
    bool operator==(const UploadTargetOptions&) const = default;
};

class UploadTarget {
public:
    using Options = UploadTargetOptions;
    UploadTarget() = default;
    explicit UploadTarget(Options options) : _o(std::move(options)) {}

    const std::optional<QString>& apiKey() const { return _o.apiKey; }
    const std::optional<QString>& folderId() const { return _o.folderId; }
    const std::optional<QString>& folderPath() const { return _o.folderPath; }
    const Options& options() const { return _o; }

    mcp_core::Json toJson() const;
    static UploadTarget fromJson(const mcp_core::Json& json);
    bool operator==(const UploadTarget&) const = default;

private:
    Options _o;
};

struct SftpTargetOptions {
    std::int64_t port = 22;
    std::optional<QString> password;
    std::optional<QString> privateKey;
    QString remotePath = QStringLiteral("/");
    bool operator==(const SftpTargetOptions&) const = default;
};

class SftpTarget {
public:
    using Options = SftpTargetOptions;
    SftpTarget(QString url, QString user, Options options = {});

    const QString& url() const { return _url; }
    std::int64_t port() const { return _o.port; }
    const QString& user() const { return _user; }
    const std::optional<QString>& password() const { return _o.password; }
    const std::optional<QString>& privateKey() const { return _o.privateKey; }
    const QString& remotePath() const { return _o.remotePath; }
    const Options& options() const { return _o; }

    mcp_core::Json toJson() const;
    static SftpTarget fromJson(const mcp_core::Json& json);
    bool operator==(const SftpTarget&) const = default;

private:
    QString _url;
    QString _user;
    Options _o;
};

struct UploadNotificationOptions {
    std::optional<UploadTarget> googleDrive;
    std::optional<UploadTarget> oneDrive;
    std::optional<SftpTarget> sftp;
    bool operator==(const UploadNotificationOptions&) const = default;
};

class UploadNotification {
public:
    using Options = UploadNotificationOptions;
    UploadNotification() = default;
    explicit UploadNotification(Options options) : _o(std::move(options)) {}

    const std::optional<UploadTarget>& googleDrive() const { return _o.googleDrive; }
    const std::optional<UploadTarget>& oneDrive() const { return _o.oneDrive; }
    const std::optional<SftpTarget>& sftp() const { return _o.sftp; }
    const Options& options() const { return _o; }

    mcp_core::Json toJson() const;
    static UploadNotification fromJson(const mcp_core::Json& json);
    bool operator==(const UploadNotification&) const = default;

private:
    Options _o;
};

struct PushNotificationOptions {
    bool enabled = true;
    std::optional<QString> title;
    QString condition = QStringLiteral("always");
    bool operator==(const PushNotificationOptions&) const = default;
};

class PushNotification {
public:
    using Options = PushNotificationOptions;
    PushNotification() = default;
    explicit PushNotification(Options options) : _o(std::move(options)) {}

    bool enabled() const { return _o.enabled; }
    const std::optional<QString>& title() const { return _o.title; }
    const QString& condition() const { return _o.condition; }
    const Options& options() const { return _o; }

    // "always", "on_success" after a success, "on_failure"/"on_error" after a
    // failure; nothing for any other value.
    bool conditionAllows(bool success) const;

    mcp_core::Json toJson() const;
    static PushNotification fromJson(const mcp_core::Json& json);
    bool operator==(const PushNotification&) const = default;

private:
    Options _o;
};

struct SlackNotificationOptions {
    QString sendCondition = QStringLiteral("always");
    std::optional<QString> overrideChannel;
    bool withAttachment = true;
    bool operator==(const SlackNotificationOptions&) const = default;
};

class SlackNotification {
public:
    using Options = SlackNotificationOptions;
    SlackNotification() = default;
    explicit SlackNotification(Options options) : _o(std::move(options)) {}

    const QString& sendCondition() const { return _o.sendCondition; }
    const std::optional<QString>& overrideChannel() const { return _o.overrideChannel; }
    bool withAttachment() const { return _o.withAttachment; }
    const Options& options() const { return _o; }

    // "on_success" only after a success, "on_failure"/"on_error" only after a
    // failure (any letter case), every other value after every run.
    bool conditionAllows(bool success) const;

    mcp_core::Json toJson() const;
    static SlackNotification fromJson(const mcp_core::Json& json);
    bool operator==(const SlackNotification&) const = default;

private:
    Options _o;
};

struct WhatsAppNotificationOptions {
    QString sendCondition = QStringLiteral("always");
    std::optional<QString> overrideRecipient;
    bool withAttachment = true;
    bool operator==(const WhatsAppNotificationOptions&) const = default;
};

class WhatsAppNotification {
public:
    using Options = WhatsAppNotificationOptions;
    WhatsAppNotification() = default;
    explicit WhatsAppNotification(Options options) : _o(std::move(options)) {}

    const QString& sendCondition() const { return _o.sendCondition; }
    const std::optional<QString>& overrideRecipient() const { return _o.overrideRecipient; }
    bool withAttachment() const { return _o.withAttachment; }
    const Options& options() const { return _o; }

    // As SlackNotification::conditionAllows.
    bool conditionAllows(bool success) const;

    mcp_core::Json toJson() const;
    static WhatsAppNotification fromJson(const mcp_core::Json& json);
    bool operator==(const WhatsAppNotification&) const = default;

private:
    Options _o;
};

struct SftpOutputConfigOptions {
    bool useConfiguredSshServer = true; // then host, port, user and credentials are ignored
    QString host;
    std::int64_t port = 22;
    QString username;
    std::optional<QString> password;
    std::optional<QString> privateKey; // a PEM text
    QString remotePath = QStringLiteral("/");
    bool notifyByEmail = false;
    QString notifyEmailAddress;
    QString notifyEmailSubject;
    QString notifyEmailBody;
    bool operator==(const SftpOutputConfigOptions&) const = default;
};

class SftpOutputConfig {
public:
    using Options = SftpOutputConfigOptions;
    SftpOutputConfig() = default;
    explicit SftpOutputConfig(Options options) : _o(std::move(options)) {}

    bool useConfiguredSshServer() const { return _o.useConfiguredSshServer; }
    const QString& host() const { return _o.host; }
    std::int64_t port() const { return _o.port; }
    const QString& username() const { return _o.username; }
    const std::optional<QString>& password() const { return _o.password; }
    const std::optional<QString>& privateKey() const { return _o.privateKey; }
    const QString& remotePath() const { return _o.remotePath; }
    bool notifyByEmail() const { return _o.notifyByEmail; }
    const QString& notifyEmailAddress() const { return _o.notifyEmailAddress; }
    const QString& notifyEmailSubject() const { return _o.notifyEmailSubject; }
    const QString& notifyEmailBody() const { return _o.notifyEmailBody; }
    const Options& options() const { return _o; }

    mcp_core::Json toJson() const;
    static SftpOutputConfig fromJson(const mcp_core::Json& json);
    bool operator==(const SftpOutputConfig&) const = default;

private:
    Options _o;
};

struct TaskNotificationOptions {
    std::optional<EmailNotification> email;
    std::optional<DownloadNotification> download;
    std::optional<UploadNotification> upload;
    std::optional<PushNotification> push;
    std::optional<SlackNotification> slack;
    std::optional<WhatsAppNotification> whatsApp;
    std::optional<SftpOutputConfig> sftpOutput;
    bool addExecutionLog = false;
    bool zipOutputFiles = false;
    bool operator==(const TaskNotificationOptions&) const = default;
};

class TaskNotification {
public:
    using Options = TaskNotificationOptions;
    TaskNotification() = default; // no channel, both flags false
    explicit TaskNotification(Options options);

    const std::optional<EmailNotification>& email() const { return options().email; }
    const std::optional<DownloadNotification>& download() const { return options().download; }
    const std::optional<UploadNotification>& upload() const { return options().upload; }
    const std::optional<PushNotification>& push() const { return options().push; }
    const std::optional<SlackNotification>& slack() const { return options().slack; }
    const std::optional<WhatsAppNotification>& whatsApp() const { return options().whatsApp; }
    const std::optional<SftpOutputConfig>& sftpOutput() const { return options().sftpOutput; }
    bool addExecutionLog() const { return options().addExecutionLog; }
    bool zipOutputFiles() const { return options().zipOutputFiles; }
    const Options& options() const { return _o ? *_o : none(); }

    // All nine keys, absent channels as null.
    mcp_core::Json toJson() const;
    // Throws mcp_core::JsonReadError.
    static TaskNotification fromJson(const mcp_core::Json& json);
    bool operator==(const TaskNotification& other) const { return options() == other.options(); }

private:
    static const Options& none();
    // Held out of line and shared, never changed: the channels' records are
    // large, most tasks and agents use none of them, and every task is held
    // more than once (by the list and by the scheduler's timer).
    std::shared_ptr<const Options> _o;
};

} // namespace norbrel_api
