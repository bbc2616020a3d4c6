// The download service of a conversation: content read through the tool
// manager's read_file (or, failing that, from an allowed local file), saved
// where the caller's save target says, reported step by step.
#include "norbrel/services/delivery/file_download_service.h"

#include "norbrel/config/app_preferences_service.h"
#include "norbrel/config/source_folders.h"
#include "norbrel/l10n/l.h"
#include "norbrel/mcp/multi_mcp_manager.h"
#include "norbrel/platform/native_file_dialogs.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/utils/output_names.h"

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtConcurrent>

#include <map>

namespace norbrel {

namespace {

// What a read gave: text from read_file (decoded as the caller asks) or the
// raw bytes of a local file.
struct ReadContent {
    QString text;
    // Being set, not being non-empty, is what selects the raw bytes: an empty local file has a set
    // but empty value. The caller's base64 choice does not apply to these bytes.
    std::optional<QByteArray> raw;
};

// Runs on a worker.
QString writeFile(const QString& path, const QByteArray& bytes) {
    // QSaveFile writes to a temporary file and puts it in place at commit(), so a failed write
    // leaves an existing file at `path` as it was. A short write counts as a failure, and zero
    // bytes pass since 0 equals 0.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return QStringLiteral("Could not write ") + path + QStringLiteral(": ") + file.errorString();
    return {};
}

// Runs on a worker: a name in `folder` that no file has yet.
QString freePath(const QString& folder, const QString& name) {
    // Hidden and system entries and folders are listed too, because their names are just as
    // unavailable for a new file.
    std::set<QString> taken;
    for (const QString& existing : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System))
        taken.insert(existing);
    return folder + QLatin1Char('/') + uniqueOutputFileName(name, taken);
}

// Must be owned by a shared_ptr: both public calls take shared_from_this() so that the object
// survives their suspensions even if the conversation lets go of it meanwhile.
class ConversationDownloads final : public FileDownloadService,
                                    public std::enable_shared_from_this<ConversationDownloads> {
public:
    explicit ConversationDownloads(std::shared_ptr<MultiMCPManager> manager) : _manager(std::move(manager)) {}

    QCoro::Task<void> downloadFile(bool asBase64, QString filePath, QString fileName, SaveTarget target,
                                   ProgressSink onProgress, mcp_core::CancelToken cancel) override {
        const auto self = shared_from_this();
        // Path "/docs/a.pdf" at 1700000000000 gives "/docs/a.pdf_1700000000000".
        const QString id =
            filePath + QLatin1Char('_') + QString::number(mcp_core::Clock::instance().now().millisSinceEpoch());
        log.info(QStringLiteral("Starting file download: ") + filePath);
        // Stays empty until the content has been read and decoded; the failure handling below uses
        // that to choose between raising and reporting.
        std::optional<DownloadProgress> first;
        std::exception_ptr failure;
        try {
            auto reading = _readFileContent(filePath);
            const ReadContent content = co_await reading;
            const QByteArray bytes = content.raw ? *content.raw
                                     : asBase64  ? decodeBase64(content.text)
                                                 : content.text.toUtf8();
            first = DownloadProgress{id, filePath, fileName, bytes.size(), 0, false, std::nullopt, std::nullopt};
            _activeDownloads[id] = *first;
            report(onProgress, *first);
            // The content is already in memory here, so this report follows the first one at once
            // and says nothing yet about the save.
            DownloadProgress ready = *first;
            ready.bytesDone = bytes.size();
            report(onProgress, ready);
            auto saving = _saveFile(bytes, fileName, target, L::of().runSaveFileTitle(), cancel);
            const std::optional<QString> saved = co_await saving;
            // A cancelled dialog is turned into an exception so that it takes the same way as a
            // failed save and ends in a report with an error text.
            if (!saved) throw std::runtime_error(kUserCancelledSave);
            DownloadProgress done = ready;
            done.complete = true;
            done.savedPath = saved;
            report(onProgress, done);
            log.info(QStringLiteral("File download completed: ") + *saved);
        } catch (...) {
            // The exception is kept and dealt with after the handler, so the entry is removed on
            // success and failure alike. If the read failed, there is no entry and erase does
            // nothing.
            failure = std::current_exception();
        }
        _activeDownloads.erase(id);
        if (!failure) co_return;
        const QString error = mcp_core::errorText(failure);
        log.info(QStringLiteral("Download failed for ") + filePath + QStringLiteral(": ") + error);
        if (!first) std::rethrow_exception(failure);
        // Copied from the first report, so bytesDone is back at 0 and complete is false even when
        // the second report was already sent.
        DownloadProgress last = *first;
        last.error = error;
        report(onProgress, last);
    }

    QCoro::Task<std::optional<QString>> saveRemoteFile(QByteArray bytes, QString fileName, SaveTarget target,
                                                       mcp_core::CancelToken cancel) override {
        const auto self = shared_from_this();
        // Nothing is caught here: a failed save reaches the caller as an exception, unlike in
        // downloadFile, and an empty result means a cancelled dialog.
        auto saving = _saveFile(std::move(bytes), fileName, target, L::of().runSaveDownloadedFileTitle(), cancel);
        auto saved = co_await saving;
        co_return saved;
    }

private:
    static void report(const ProgressSink& sink, const DownloadProgress& progress) {
        if (sink) sink(progress);
    }

    static QByteArray decodeBase64(const QString& text) {
        QByteArray compact = text.toLatin1();
        // Base64 is often wrapped into lines, and the strict decoding below stops at whitespace:
        // "aGVs\nbG8=" becomes "aGVsbG8=" and decodes to "hello".
        compact.removeIf([](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; });
        const auto decoded = QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
        bool ascii = true;
        // Checked on the original text, because toLatin1() may drop or replace characters outside
        // Latin-1 and so hide them from the decoder.
        for (QChar c : text) ascii = ascii && c.unicode() < 0x80;
        if (!ascii || !decoded) throw std::runtime_error("The file content is not valid base64");
        return *decoded;
    }

    // The text of the first content item read_file returns; when the tool
    // fails or returns nothing, the bytes of the local file, only when the
    // path lies in a folder the user keeps documents in.
    QCoro::Task<ReadContent> _readFileContent(QString path) {
        try {
            mcp_core::Json arguments = mcp_core::Json::object();
            arguments["path"] = path.toStdString();
            auto calling = _manager->callTool(QStringLiteral("read_file"), arguments);
            const auto result = co_await calling;
            // An item without text yields an empty string and counts as a successful read; only an
            // empty list of items or an exception leads to the local file.
            if (!result.content().empty())
                co_return ReadContent{result.content().front().text().value_or(QString()), {}};
        } catch (const std::exception& e) {
            log.info(QStringLiteral("MCP read_file failed, trying direct read: ") + mcp_core::errorText(e));
        }
        // Must come before the file is opened, since the path is given by the caller. A refused
        // path and a file that cannot be opened give the same error text.
        if (!QFileInfo(path).isFile() || !isAllowedSourceFile(path))
            throw std::runtime_error(("Could not read file: " + path).toStdString());
        // Runs on a worker so that a large file does not block the calling thread; the path is
        // captured by value because the lambda runs on another thread.
        auto reading = QtConcurrent::run([path]() -> std::optional<QByteArray> {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
            return file.readAll();
        });
        const auto bytes = co_await reading;
        if (!bytes) throw std::runtime_error(("Could not read file: " + path).toStdString());
        co_return ReadContent{QString(), bytes};
    }

    // The saved path; nothing when the user cancelled the dialog.
    QCoro::Task<std::optional<QString>> _saveFile(QByteArray bytes, QString fileName, SaveTarget target, QString title,
                                                  mcp_core::CancelToken cancel) {
        const QString name = safeOutputFileName(fileName);
        QString path;
        if (target == SaveTarget::dialog) {
            auto asking = NativeFileDialogs::pickSaveFile(title, name, cancel);
            const auto chosen = co_await asking;
            // Nothing stands for the user's cancel, whereas real failures are thrown, so callers
            // can tell the two apart.
            if (!chosen) co_return std::nullopt;
            path = *chosen;
        } else {
            // Unattended: never a dialog, and never a file of the user's overwritten.
            const QString folder = AppPreferencesService::instance().defaultOutputPath().trimmed();
            if (folder.isEmpty()) throw NoSaveLocationError();
            auto choosing = QtConcurrent::run([folder, name]() -> QString {
                // mkpath() also succeeds when the folder already exists. The empty string signals
                // failure, which cannot be mistaken for a result of freePath because that contains
                // at least a '/'.
                if (!QDir().mkpath(folder)) return {};
                return freePath(folder, name);
            });
            path = co_await choosing;
            if (path.isEmpty()) throw std::runtime_error(("Could not create the folder " + folder).toStdString());
        }
        // The path and bytes are captured by value for the worker, which reports failure as text;
        // it is raised here, back in the coroutine.
        auto writing = QtConcurrent::run([path, bytes] { return writeFile(path, bytes); });
        const QString error = co_await writing;
        if (!error.isEmpty()) throw std::runtime_error(error.toStdString());
        co_return path;
    }

    std::shared_ptr<MultiMCPManager> _manager;
    // Holds the first report of each running download by its id. downloadFile alone touches it,
    // and the worker lambdas do not capture it.
    std::map<QString, DownloadProgress> _activeDownloads;
};

} // namespace

// make_shared is required here, as shared_from_this() throws on an object that no shared_ptr owns.
std::shared_ptr<FileDownloadService> FileDownloadService::create(std::shared_ptr<MultiMCPManager> manager) {
    return std::make_shared<ConversationDownloads>(std::move(manager));
}

} // namespace norbrel
