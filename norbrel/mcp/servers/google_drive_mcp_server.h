#pragma once
// The built-in server "google_drive": searches, lists, reads, uploads and
// deletes files of the user's Google Drive through the Drive API v3
// (ServiceEndpoints::googleApis() + "/drive/v3", uploads under
// "/upload/drive/v3"), with the Google token of the data-source settings, and
// answers with plain result maps. `listSubfolders` serves the task editor's
// folder picker without a server object.
//
// Every tool works only while Google Drive is enabled in the settings. A read
// request answered 401 has the settings refresh the stored grant once (when
// they hold a refresh token) and is repeated with the new token. The token is
// never logged.
//
// Each request is bounded by 30 s, an upload by 120 s; a file is read through
// a stream of at most 20 MB. File ids travel as one percent-encoded path
// segment ("", "." and ".." are refused before any request); every text put
// into a Drive query is quoted with backslash and quote escaped, and folder
// ids given by the model must be made of letters, digits, "-" and "_".
// Arguments of the wrong kind are not converted: the call raises
// mcp_core::JsonReadError.

#include "norbrel/mcp/internal_mcp_server.h"

#include "mcp_core/utils/http_client.h"

#include <QStringList>

#include <chrono>
#include <optional>

namespace norbrel {

class GoogleDriveMcpServer : public InternalMcpServer {
public:
    static constexpr std::chrono::milliseconds kRequestTimeout{30000};
    static constexpr std::chrono::milliseconds kUploadTimeout{120000};
    static constexpr qint64 kReadLimit = 20 * 1024 * 1024;

    const QString& folderPath() const { return _folderPath; }
    const QStringList& fileTypes() const { return _fileTypes; }

    QString type() const override;
    QString displayName() const override;
    QString description() const override;
    QString iconName() const override;
    Json initParamSchema() const override;
    Json defaultInitParams() const override;
    QString defaultSystemPrompt() const override;
    std::vector<McpToolDescriptor> tools() const override;

    QCoro::Task<void> initialize(Json params) override;
    QCoro::Task<Json> executeTool(QString toolName, Json arguments) override;

    // {"folders": names} of the folders directly in `path` (the root when
    // empty), or {"error": text}. Never raises.
    static QCoro::Task<Json> listSubfolders(std::optional<QString> path);

    // The text for the inside of a single-quoted Drive query literal.
    static QString _escQuery(const QString& text);
    // More than 5 % control characters (tab and line ends aside) in the first 1000.
    static bool _looksBinary(const QString& text);
    static Json _mapFileMetadata(const Json& file);

private:
    // A folder path or id turned into a folder id: nullopt for the root, or the error map.
    struct Folder {
        std::optional<QString> id;
        std::optional<Json> error;
    };
    // A file's text: empty when it has none that can be read.
    struct FileText {
        QString text;
        bool tooLarge = false;
    };

    QCoro::Task<Json> _searchDrive(Json arguments);
    QCoro::Task<Json> _listDriveFolder(Json arguments);
    QCoro::Task<Json> _readDriveFile(Json arguments);
    QCoro::Task<Json> _uploadToDrive(Json arguments);
    QCoro::Task<Json> _deleteDriveFile(Json arguments);

    // {"accessToken": text} or the error map.
    QCoro::Task<Json> _resolveAccessToken();
    // {"data": object} or the error map; `status` receives the answer's status (0 without one).
    QCoro::Task<Json> _driveGet(QByteArray path, QString token, std::vector<std::pair<QString, QString>> query,
                                int* status = nullptr);
    QCoro::Task<Folder> _resolveFolderId(QString token, QString path);
    QCoro::Task<void> _listFolderRecursive(QString token, QString folderId, QString prefix, Json* list, int max,
                                           int depth);
    QString _buildSearchQuery(const QString& query, const QString& folderId, const QString& parentClause) const;
    QCoro::Task<QStringList> _collectSubfolderIds(QString token, QString folderId);
    QCoro::Task<void> _collectSubfolderIdsRecursive(QString token, QString folderId, QStringList* list, int depth);

    QCoro::Task<FileText> _downloadFileAsText(QString token, QByteArray fileId);
    QCoro::Task<FileText> _exportGoogleWorkspaceFile(QString token, QByteArray fileId, QString mimeType);
    QCoro::Task<FileText> _readStream(QUrl url, QString token, bool binaryCheck);
    // The folder of an upload: nullopt for the root; `failed` when a piece
    // could be neither found nor created.
    QCoro::Task<std::optional<QString>> _resolveOrCreateFolderPath(QString token, QString path, bool* failed);
    QCoro::Task<std::optional<QString>> _findOrCreateFolder(QString token, QString name, QString parentId);
    QCoro::Task<std::optional<QString>> _findFileByName(QString token, QString name, QString parentId);

    QString _folderPath;
    QStringList _fileTypes;
    mcp_core::HttpClient _http;
};

} // namespace norbrel
