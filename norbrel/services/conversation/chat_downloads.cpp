// The two ways a conversation carries out download_file: the chunked
// download through the file download service, shown as a progress message,
// and the save of the file content a remote-file server returned. Both turn
// every failure into an error result; neither opens a dialog unless the
// conversation's save target is the dialog.
#include "norbrel/services/conversation/chat_service.h"

#include "norbrel/services/conversation/chat_tool_result_text.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"
#include "mcp_core/utils/uuid.h"

#include <stdexcept>

namespace norbrel {

using mcp_core::errorText;
using mcp_core::Json;
using norbrel_api::ChatRole;
using norbrel_api::MCPContent;
using norbrel_api::MCPToolResult;
namespace json = mcp_core::json;

namespace {

void logDownload(const QString& message) { _appLog.info(QStringLiteral("[ChatService] ") + message); }

MCPToolResult textResult(const QString& text, bool isError) {
    return MCPToolResult({MCPContent::textBlock(text)}, isError);
}

QString afterLastSlash(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

// A present, non-null value of the key, or nothing.
const Json* present(const Json& object, const char* key) {
    const Json* value = json::find(object, key);
    return value && !value->is_null() ? value : nullptr;
}

} // namespace

QCoro::Task<MCPToolResult> ChatService::_executeChunkedDownload(Json arguments) {
    const auto self = shared_from_this();
    const auto service = _fileDownloadService;
    // A stop or the end of the conversation closes a save dialog left open.
    const mcp_core::CancelToken cancel = _turnCancel;
    try {
        // 1 to 3.
        const Json* pathValue = present(arguments, "path");
        if (!pathValue) pathValue = present(arguments, "file_path");
        if (!pathValue || !pathValue->is_string()) throw std::invalid_argument("The download path must be a text");
        const QString path = mcp_core::toQ(pathValue->get<std::string>());
        const QString fileName = afterLastSlash(path);
        bool asBase64 = true;
        if (const Json* flag = present(arguments, "as_base64")) {
            if (!flag->is_boolean()) throw std::invalid_argument("as_base64 must be true or false");
            asBase64 = flag->get<bool>();
        }

        // 4. The progress message.
        const auto message = _newMessage(QStringLiteral("download_progress:") + fileName, ChatRole::assistant)
                                 .withType(norbrel_api::MessageType::download);
        const QString messageId = message.id();
        _addMessage(message);

        // 5. The reports.
        std::optional<DownloadProgress> last;
        std::exception_ptr failure;
        // The read is done when all bytes are in; with the dialog as target the
        // save dialog opens next and waits for the user.
        auto dialogOpened = std::make_shared<bool>(false);
        try {
            if (!service) throw std::runtime_error("File downloads are not available in this build");
            const std::weak_ptr<ChatService> weak = weak_from_this();
            auto downloading = service->downloadFile(
                asBase64, path, fileName, saveTarget,
                [weak, messageId, &last, dialogOpened](const DownloadProgress& report) {
                    last = report;
                    const auto me = weak.lock();
                    if (!me || me->_isDisposed) return;
                    if (me->saveTarget == SaveTarget::dialog && !*dialogOpened && !report.complete && !report.error &&
                        report.bytesDone == report.fileSize) {
                        *dialogOpened = true;
                        me->_saveDialogStream.add(SaveDialogEvent{report.fileName, true, std::nullopt});
                    }
                    me->_downloadProgress.insert(messageId, report);
                    const double percent =
                        report.fileSize > 0 ? 100.0 * static_cast<double>(report.bytesDone) / report.fileSize : 0.0;
                    logDownload(
                        QStringLiteral("Download %1: %2%").arg(report.fileName, QString::number(percent, 'f', 1)));
                    me->notifyListeners();
                },
                cancel);
            co_await std::move(downloading);
        } catch (...) {
            failure = std::current_exception();
        }
        if (_isDisposed) co_return textResult(QStringLiteral("Download failed: conversation closed"), true);
        if (*dialogOpened)
            _saveDialogStream.add(
                SaveDialogEvent{fileName, false, !failure && last && last->complete ? last->savedPath : std::nullopt});
        // 6.
        if (failure) {
            _downloadProgress.remove(messageId);
            notifyListeners();
            std::rethrow_exception(failure);
        }
        if (!last) throw std::runtime_error("Download failed - no final progress received");

        // 7. A save the user cancelled says so; any other failure after the
        // first report is a failure, not a completed download.
        QString status = QStringLiteral("completed");
        if (last->error) {
            if (*last->error != QStringLiteral("Exception: ") + QLatin1String(FileDownloadService::kUserCancelledSave))
                co_return textResult(QStringLiteral("Download failed: ") + *last->error, true);
            status = QStringLiteral("cancelled");
        }
        Json summary = Json::object();
        summary["file_name"] = fileName.toStdString();
        summary["file_size"] = last->fileSize;
        summary["mime_type"] = "application/octet-stream";
        summary["saved_path"] = last->savedPath.value_or(QString()).toStdString();
        summary["status"] = status.toStdString();
        co_return textResult(json::dump(summary), false);
    } catch (const std::exception& e) {
        // 8.
        co_return textResult(QStringLiteral("Download failed: ") + errorText(e), true);
    }
}

QCoro::Task<MCPToolResult> ChatService::_handleSftpDownloadResult(MCPToolResult result, QString path) {
    const auto self = shared_from_this();
    const auto service = _fileDownloadService;
    const mcp_core::CancelToken cancel = _turnCancel;
    // 1.
    if (result.isError()) co_return result;
    try {
        // 2.
        QString content;
        QString fileName;
        const auto& items = result.content();
        const auto file = std::find_if(items.begin(), items.end(), [](const MCPContent& item) {
            return item.type() == QLatin1String("file") && item.data() && !item.data()->isEmpty();
        });
        if (file != items.end()) {
            content = *file->data();
            fileName = afterLastSlash(path);
        } else {
            const QString text = items.empty() ? QString() : items.front().text().value_or(QString());
            if (text.isEmpty())
                co_return textResult(QStringLiteral(R"({"error":"download_file: empty response"})"), true);
            const Json answer = json::parse(text);
            if (!answer.is_object()) throw std::invalid_argument("The download answer is not a JSON object");
            if (const Json* error = present(answer, "error"))
                co_return textResult(error->is_string() ? mcp_core::toQ(error->get<std::string>()) : json::dump(*error),
                                     true);
            if (const Json* given = present(answer, "content")) content = json::asText(*given, "content");
            if (const Json* given = present(answer, "fileName")) fileName = json::asText(*given, "fileName");
            else fileName = afterLastSlash(path);
        }
        // 3.
        if (content.isEmpty()) co_return textResult(QStringLiteral("download_file: no content in response"), true);

        // 4.
        const auto decoded =
            QByteArray::fromBase64Encoding(content.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) throw std::invalid_argument("The file content is not valid base64");
        const QByteArray bytes = *decoded;
        std::optional<QString> savedTo;
        const bool asks = service && saveTarget == SaveTarget::dialog;
        if (asks) _saveDialogStream.add(SaveDialogEvent{fileName, true, std::nullopt});
        try {
            if (!service) throw std::runtime_error("File downloads are not available in this build");
            auto saving = service->saveRemoteFile(bytes, fileName, saveTarget, cancel);
            savedTo = co_await std::move(saving);
        } catch (const NoSaveLocationError& e) {
            logDownload(QStringLiteral("SFTP download save failed: ") + errorText(e));
            co_return textResult(QString::fromUtf8(NoSaveLocationError::kMessage), true);
        } catch (const std::exception& e) {
            logDownload(QStringLiteral("SFTP download save failed: ") + errorText(e));
        }
        if (_isDisposed) co_return result;
        if (asks) _saveDialogStream.add(SaveDialogEvent{fileName, false, savedTo});

        // 5.
        const QString size = ChatToolResultText::_formatBytes(bytes.size());
        const QString head =
            savedTo ? QStringLiteral("Downloaded %1 (%2) - saved to %3").arg(fileName, size, *savedTo)
                    : QStringLiteral("Downloaded %1 (%2) - not saved (cancelled or error)").arg(fileName, size);
        Json summary = Json::object();
        summary["success"] = savedTo.has_value();
        summary["fileName"] = fileName.toStdString();
        summary["bytes"] = static_cast<std::int64_t>(bytes.size());
        summary["savedTo"] = savedTo ? Json(savedTo->toStdString()) : Json(nullptr);
        summary["message"] = savedTo ? QStringLiteral("File downloaded and saved to %1. No further action needed.")
                                           .arg(*savedTo)
                                           .toStdString()
                                     : std::string("File was downloaded but the user cancelled the save dialog.");
        co_return textResult(head + QStringLiteral("\n\n") + json::dump(summary), false);
    } catch (const std::exception& e) {
        // 6.
        const QString error = errorText(e);
        logDownload(QStringLiteral("SFTP download handling error: ") + error);
        co_return textResult(
            QStringLiteral("{\"error\": ") +
                json::dump(Json((QStringLiteral("Download processing failed: ") + error).toStdString())) +
                QStringLiteral("}"),
            true);
    }
}

} // namespace norbrel
