#include "norbrel_api/models/task_notification.h"

#include "norbrel_api/models/json_support.h"

namespace norbrel_api {

namespace json = mcp_core::json;
using mcp_core::Json;

SendCondition parseSendCondition(const QString& text) {
    const QString c = text.trimmed().toLower();
    if (c == QLatin1String("always")) return SendCondition::Always;
    if (c == QLatin1String("on_success")) return SendCondition::OnSuccess;
    if (c == QLatin1String("on_failure") || c == QLatin1String("on_error")) return SendCondition::OnFailure;
    if (c == QLatin1String("on_change")) return SendCondition::OnChange;
    if (c == QLatin1String("conditional")) return SendCondition::Conditional;
    return SendCondition::Other;
}

namespace {
template <class T>
Json optRecord(const std::optional<T>& r) {
    return r ? r->toJson() : Json(nullptr);
}
template <class T>
std::optional<T> readRecord(const Json& j, std::string_view key) {
    if (const Json* v = json::optionalObject(j, key)) return T::fromJson(*v);
    return std::nullopt;
}

// Slack and WhatsApp send for unknown values, but a condition that names
// success or failure must hold in any letter case.
bool messageConditionAllows(const QString& condition, bool success) {
    switch (parseSendCondition(condition)) {
    case SendCondition::OnSuccess: return success;
    case SendCondition::OnFailure: return !success;
    default: return true;
    }
}
} // namespace

// ---- e-mail

EmailNotification::EmailNotification(QStringList recipients, Options options)
    : _recipients(std::move(recipients)), _o(std::move(options)) {}

Json EmailNotification::toJson() const {
    Json j = Json::object();
    j["provider"] = json::optText(_o.provider);
    j["recipients"] = json::textList(_recipients);
    j["subject"] = json::optText(_o.subject);
    j["with_attachment"] = _o.withAttachment;
    j["send_condition"] = json::text(_o.sendCondition);
    if (_o.conditionExpression) j["condition_expression"] = json::text(*_o.conditionExpression);
    return j;
}

EmailNotification EmailNotification::fromJson(const Json& j) {
    detail::requireRecord(j, "email");
    json::requiredList(j, "recipients");
    QStringList recipients = json::textListOr(j, "recipients");
    Options o;
    o.provider = json::optionalText(j, "provider");
    o.subject = json::optionalText(j, "subject");
    o.withAttachment = json::boolOr(j, "with_attachment", true);
    o.sendCondition = json::textOr(j, "send_condition", QStringLiteral("always"));
    o.conditionExpression = json::optionalText(j, "condition_expression");
    return EmailNotification(std::move(recipients), std::move(o));
}

// ---- download

Json DownloadNotification::toJson() const {
    Json j = Json::object();
    j["download_path"] = json::optText(_o.downloadPath);
    j["file_name_pattern"] = json::optText(_o.fileNamePattern);
    return j;
}

DownloadNotification DownloadNotification::fromJson(const Json& j) {
    detail::requireRecord(j, "download");
    Options o;
    o.downloadPath = json::optionalText(j, "download_path");
    o.fileNamePattern = json::optionalText(j, "file_name_pattern");
    return DownloadNotification(std::move(o));
}

// ---- upload

Json UploadTarget::toJson() const {
    Json j = Json::object();
    j["api_key"] = json::optText(_o.apiKey);
    j["folder_id"] = json::optText(_o.folderId);
    j["folder_path"] = json::optText(_o.folderPath);
    return j;
}

UploadTarget UploadTarget::fromJson(const Json& j) {
    detail::requireRecord(j, "upload target");
    Options o;
    o.apiKey = json::optionalText(j, "api_key");
    o.folderId = json::optionalText(j, "folder_id");
    o.folderPath = json::optionalText(j, "folder_path");
    return UploadTarget(std::move(o));
}

SftpTarget::SftpTarget(QString url, QString user, Options options)
    : _url(std::move(url)), _user(std::move(user)), _o(std::move(options)) {}

Json SftpTarget::toJson() const {
    Json j = Json::object();
    j["url"] = json::text(_url);
    j["port"] = _o.port;
    j["user"] = json::text(_user);
    j["password"] = json::optText(_o.password);
    j["private_key"] = json::optText(_o.privateKey);
    j["remote_path"] = json::text(_o.remotePath);
    return j;
}

SftpTarget SftpTarget::fromJson(const Json& j) {
    detail::requireRecord(j, "sftp");
    QString url = json::requiredText(j, "url");
    QString user = json::requiredText(j, "user");
    Options o;
    o.port = json::integerOr(j, "port", 22);
    o.password = json::optionalText(j, "password");
    o.privateKey = json::optionalText(j, "private_key");
    o.remotePath = json::textOr(j, "remote_path", QStringLiteral("/"));
    return SftpTarget(std::move(url), std::move(user), std::move(o));
}

Json UploadNotification::toJson() const {
    Json j = Json::object();
    j["google_drive"] = optRecord(_o.googleDrive);
    j["one_drive"] = optRecord(_o.oneDrive);
    j["sftp"] = optRecord(_o.sftp);
    return j;
}

UploadNotification UploadNotification::fromJson(const Json& j) {
    detail::requireRecord(j, "upload");
    Options o;
    o.googleDrive = readRecord<UploadTarget>(j, "google_drive");
    o.oneDrive = readRecord<UploadTarget>(j, "one_drive");
    o.sftp = readRecord<SftpTarget>(j, "sftp");
    return UploadNotification(std::move(o));
}

// ---- push

bool PushNotification::conditionAllows(bool success) const {
    switch (parseSendCondition(_o.condition)) {
    case SendCondition::Always: return true;
    case SendCondition::OnSuccess: return success;
    case SendCondition::OnFailure: return !success;
    default: return false;
    }
}

Json PushNotification::toJson() const {
    Json j = Json::object();
    j["enabled"] = _o.enabled;
    j["title"] = json::optText(_o.title);
    j["condition"] = json::text(_o.condition);
    return j;
}

PushNotification PushNotification::fromJson(const Json& j) {
    detail::requireRecord(j, "push");
    Options o;
    o.enabled = json::boolOr(j, "enabled", true);
    o.title = json::optionalText(j, "title");
    o.condition = json::textOr(j, "condition", QStringLiteral("always"));
    return PushNotification(std::move(o));
}

// ---- Slack and WhatsApp

bool SlackNotification::conditionAllows(bool success) const {
    return messageConditionAllows(_o.sendCondition, success);
}

Json SlackNotification::toJson() const {
    Json j = Json::object();
    j["send_condition"] = json::text(_o.sendCondition);
    j["override_channel"] = json::optText(_o.overrideChannel);
    j["with_attachment"] = _o.withAttachment;
    return j;
}

SlackNotification SlackNotification::fromJson(const Json& j) {
    detail::requireRecord(j, "slack");
    Options o;
    o.sendCondition = json::textOr(j, "send_condition", QStringLiteral("always"));
    o.overrideChannel = json::optionalText(j, "override_channel");
    o.withAttachment = json::boolOr(j, "with_attachment", true);
    return SlackNotification(std::move(o));
}

bool WhatsAppNotification::conditionAllows(bool success) const {
    return messageConditionAllows(_o.sendCondition, success);
}

Json WhatsAppNotification::toJson() const {
    Json j = Json::object();
    j["send_condition"] = json::text(_o.sendCondition);
    j["override_recipient"] = json::optText(_o.overrideRecipient);
    j["with_attachment"] = _o.withAttachment;
    return j;
}

WhatsAppNotification WhatsAppNotification::fromJson(const Json& j) {
    detail::requireRecord(j, "whats_app");
    Options o;
    o.sendCondition = json::textOr(j, "send_condition", QStringLiteral("always"));
    o.overrideRecipient = json::optionalText(j, "override_recipient");
    o.withAttachment = json::boolOr(j, "with_attachment", true);
    return WhatsAppNotification(std::move(o));
}

// ---- SFTP output

Json SftpOutputConfig::toJson() const {
    Json j = Json::object();
    j["use_configured_ssh_server"] = _o.useConfiguredSshServer;
    j["host"] = json::text(_o.host);
    j["port"] = _o.port;
    j["username"] = json::text(_o.username);
    j["password"] = json::optText(_o.password);
    j["private_key"] = json::optText(_o.privateKey);
    j["remote_path"] = json::text(_o.remotePath);
    j["notify_by_email"] = _o.notifyByEmail;
    j["notify_email_address"] = json::text(_o.notifyEmailAddress);
    j["notify_email_subject"] = json::text(_o.notifyEmailSubject);
    j["notify_email_body"] = json::text(_o.notifyEmailBody);
    return j;
}

SftpOutputConfig SftpOutputConfig::fromJson(const Json& j) {
    detail::requireRecord(j, "sftp_output");
    Options o;
    o.useConfiguredSshServer = json::boolOr(j, "use_configured_ssh_server", true);
    o.host = json::textOr(j, "host");
    o.port = json::integerOr(j, "port", 22);
    o.username = json::textOr(j, "username");
    o.password = json::optionalText(j, "password");
    o.privateKey = json::optionalText(j, "private_key");
    o.remotePath = json::textOr(j, "remote_path", QStringLiteral("/"));
    o.notifyByEmail = json::boolOr(j, "notify_by_email", false);
    o.notifyEmailAddress = json::textOr(j, "notify_email_address");
    o.notifyEmailSubject = json::textOr(j, "notify_email_subject");
    o.notifyEmailBody = json::textOr(j, "notify_email_body");
    return SftpOutputConfig(std::move(o));
}

// ---- the whole notification

TaskNotification::TaskNotification(Options options) {
    if (!(options == none())) _o = std::make_shared<const Options>(std::move(options));
}

const TaskNotification::Options& TaskNotification::none() {
    static const Options empty;
    return empty;
}

Json TaskNotification::toJson() const {
    const Options& o = options();
    Json j = Json::object();
    j["email"] = optRecord(o.email);
    j["download"] = optRecord(o.download);
    j["upload"] = optRecord(o.upload);
    j["push"] = optRecord(o.push);
    j["slack"] = optRecord(o.slack);
    j["whats_app"] = optRecord(o.whatsApp);
    j["sftp_output"] = optRecord(o.sftpOutput);
    j["add_execution_log"] = o.addExecutionLog;
    j["zip_output_files"] = o.zipOutputFiles;
    return j;
}

TaskNotification TaskNotification::fromJson(const Json& j) {
    detail::requireRecord(j, "notification");
    Options o;
    o.email = readRecord<EmailNotification>(j, "email");
    o.download = readRecord<DownloadNotification>(j, "download");
    o.upload = readRecord<UploadNotification>(j, "upload");
    o.push = readRecord<PushNotification>(j, "push");
    o.slack = readRecord<SlackNotification>(j, "slack");
    o.whatsApp = readRecord<WhatsAppNotification>(j, "whats_app");
    o.sftpOutput = readRecord<SftpOutputConfig>(j, "sftp_output");
    o.addExecutionLog = json::boolOr(j, "add_execution_log", false);
    o.zipOutputFiles = json::boolOr(j, "zip_output_files", false);
    return TaskNotification(std::move(o));
}

} // namespace norbrel_api
