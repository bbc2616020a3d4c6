/*
 * Serves the Drive tools by turning their arguments into Drive API v3 requests and the replies
 * into plain result maps. executeTool picks the operation by name; the operation checks its
 * arguments, takes a token from the Data Sources settings, turns ids or folder paths into what the
 * request needs and sends its requests one after another. Failures mostly travel as maps holding
 * "error", which a step tests before reading on. Reads and deletions go through helpers that can
 * refresh the token once, while uploads renew it up front. initialize sets the default folder and
 * extension filter that later calls share.
 */
#include "norbrel/mcp/servers/google_drive_mcp_server.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/header_value.h"
#include "mcp_core/utils/lenient_read.h"
#include "norbrel/config/service_endpoints.h"
#include "norbrel/mcp/servers/google_api.h"
#include "norbrel/services/delivery/loaded_settings.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/utils/output_conventions.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <algorithm>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;
namespace json = mcp_core::json;

namespace {

using Json = mcp_core::Json;
using Query = google::Query;

const QString kTag = u"[Google Drive MCP] "_s;
const QString kFolderType = u"application/vnd.google-apps.folder"_s;
const QString kDefaultFileTypes = u"txt,md,docx,xlsx,pdf,csv"_s;
// The members requested here have to cover what _mapFileMetadata copies, because a member Drive
// was not asked for is absent from the answer and would come out as null. Callers that report a
// further page append ",nextPageToken" themselves.
const QString kListFields = u"files(id,name,mimeType,size,modifiedTime,webViewLink,iconLink,parents)"_s;
// The same text has to stand in the Content-Type header and between the parts of the upload body.
// In the body each delimiter gets two more leading dashes, and the last one two trailing dashes as
// well.
const QByteArray kBoundary = "-------multipart_boundary_norbrel";

Json errorMap(const QString& message) { return output::errorResult(message); }

QString trim(const QString& text) { return mcp_core::trimWhitespace(text); }

// Gives null for a missing member and also for a value that is not an object, so result maps keep
// the same keys whatever Drive left out.
Json valueOrNull(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? Json(nullptr) : *it;
}

// An absent member reads as an empty string, so callers test isEmpty() where they need an id. A
// number or other non-string value comes back in its text form instead of raising an error.
QString memberText(const Json& object, const char* key) {
    const Json* v = json::find(object, key);
    return v ? json::textForm(*v) : QString();
}

// A null default means that the schema names no default at all. Values such as false, 0 or "" are
// not null and are therefore written into the schema.
Json property(const char* type, const char* description, Json defaultValue = nullptr) {
    Json p = {{"type", type}, {"description", description}};
    if (!defaultValue.is_null()) p["default"] = std::move(defaultValue);
    return p;
}

Json objectSchema(Json properties, Json required) {
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    schema["required"] = std::move(required);
    return schema;
}

// An answer without a "files" array counts as an empty listing, so callers can loop over the
// result or test empty() without checking its kind first.
Json filesOf(const Json& data) {
    const Json* files = json::find(data, "files");
    return files && files->is_array() ? *files : Json::array();
}

// The segment is joined to the path as it is, so it has to be percent-encoded already, as
// google::pathSegment returns it. Without a segment the path addresses the whole collection, which
// is used for listing and for creating.
QByteArray filesPath(const QByteArray& segment = {}) {
    return segment.isEmpty() ? QByteArray("/files") : "/files/" + segment;
}

const QString& allDrives() {
    static const QString t = u"true"_s;
    return t;
}

// Blank pieces are dropped, so leading, trailing and doubled separators do no harm: "/Docs//
// Reports /" gives "Docs" and "Reports". A path made up of separators alone gives an empty list,
// which callers treat as the root.
QStringList pathPieces(const QString& path, const QRegularExpression& separators) {
    QStringList pieces;
    for (const QString& piece : path.split(separators)) {
        const QString trimmed = trim(piece);
        if (!trimmed.isEmpty()) pieces << trimmed;
    }
    return pieces;
}

// Matches either a slash or a backslash; the four backslashes in the literal become an escaped one
// inside the character class. "Docs\Reports" and "Docs/Reports" thus lead to the same folder.
const QRegularExpression& slashes() {
    static const QRegularExpression re(u"[/\\\\]"_s);
    return re;
}

// Expects text that is already trimmed, since " / " would not match. An empty path, "/" and "root"
// in any letter case all count as the root.
bool isRoot(const QString& trimmedPath) {
    return trimmedPath.isEmpty() || trimmedPath == u"/"_s || trimmedPath.compare(u"root"_s, Qt::CaseInsensitive) == 0;
}

// A folder id the model typed ("id:..." or a bare id): letters, digits, "-" and "_".
bool isPlainId(const QString& id) {
    // The pattern ends in \z because $ would also match in front of a final line break, and an id
    // with a trailing newline would pass.
    static const QRegularExpression re(u"^[A-Za-z0-9_-]+\\z"_s);
    return re.match(id).hasMatch();
}

// The answer's error as Drive's delete failure names it.
QString deleteFailureMessage(const mcp_core::HttpResponse& response) {
    // Tries the most specific text first: error.message, then the whole "error" value, then the
    // HTTP reason phrase, and last the raw body. tryParse is used because an error page need not
    // be JSON, and a parse failure must not hide the status the caller reports.
    const QString text = QString::fromUtf8(response.body);
    std::optional<Json> body;
    if (!text.isEmpty()) body = json::tryParse(text.toStdString());
    if (body && body->is_object()) {
        if (const Json* error = json::find(*body, "error")) {
            if (error->is_object())
                if (const Json* message = json::find(*error, "message")) return json::textForm(*message);
            return json::textForm(*error);
        }
    }
    if (!response.reason.isEmpty()) return QString::fromUtf8(response.reason);
    return text;
}

// Puts the bearer token straight into the header. A request built here and sent with a plain
// send() gets no second attempt, so an answer 401 is simply an unsuccessful response to its
// caller.
mcp_core::HttpRequest driveRequest(QByteArray method, const QUrl& url, const QString& token,
                                   std::chrono::milliseconds timeout) {
    mcp_core::HttpRequest request;
    request.method = std::move(method);
    request.url = url;
    request.withHeader("Authorization", "Bearer " + token.toUtf8()).withTimeout(timeout);
    return request;
}

QUrl driveUrl(const QByteArray& path, const Query& query = {}) { return google::apiUrl("/drive/v3" + path, query); }

// The folder picker's own request: no refresh, every status but 200 an error,
// transport failures raised.
QCoro::Task<Json> pickerGet(mcp_core::HttpClient http, QString token, Query query) {
    mcp_core::HttpRequest request =
        driveRequest("GET", driveUrl(filesPath(), query), token, GoogleDriveMcpServer::kRequestTimeout);
    request.withHeader("Accept", "application/json");
    auto sending = http.send(std::move(request));
    const mcp_core::HttpResponse response = co_await sending;
    if (response.status != 200) co_return errorMap(u"Drive API "_s + QString::number(response.status));
    // Unlike _driveGet, this returns Drive's object itself and not one wrapped in "data".
    // listSubfolders therefore passes the answer directly to filesOf.
    Json body = response.json();
    json::requireObject(body, "Drive answer");
    co_return body;
}

// The id of the first file the Drive query `q` finds; none unless the answer
// is a 200 naming a file with an id. Transport failures are raised.
QCoro::Task<std::optional<QString>> firstFileId(mcp_core::HttpClient http, QString token, QString q) {
    auto finding = http.send(driveRequest(
        "GET", driveUrl(filesPath(), {{u"q"_s, q}, {u"fields"_s, u"files(id)"_s}, {u"pageSize"_s, u"1"_s}}), token,
        GoogleDriveMcpServer::kRequestTimeout));
    const mcp_core::HttpResponse found = co_await finding;
    if (found.status != 200) co_return std::nullopt;
    const std::optional<Json> body = json::tryParse(found.body.toStdString());
    if (!body) co_return std::nullopt;
    const Json files = filesOf(*body);
    if (files.empty()) co_return std::nullopt;
    const QString id = memberText(files.at(0), "id");
    if (id.isEmpty()) co_return std::nullopt;
    co_return id;
}

} // namespace

QString GoogleDriveMcpServer::type() const { return u"google_drive"_s; }
QString GoogleDriveMcpServer::displayName() const { return u"Google Drive"_s; }
QString GoogleDriveMcpServer::description() const {
    return u"Search and read files from Google Drive. Uses Google Drive API with OAuth2 credentials configured in "
           "Data Sources settings."_s;
}
QString GoogleDriveMcpServer::iconName() const { return u"add_to_drive"_s; }

mcp_core::Json GoogleDriveMcpServer::initParamSchema() const {
    Json properties = Json::object();
    properties["folderPath"] =
        property("string",
                 "Optional folder path to restrict search scope (e.g. \"My Documents/Reports\"). "
                 "Leave empty to search all files.",
                 "");
    properties["fileTypes"] =
        property("string",
                 "Comma-separated file extensions to include (e.g. \"txt,md,docx,xlsx,pdf,csv\"). "
                 "Leave empty for all supported types.",
                 json::text(kDefaultFileTypes));
    return objectSchema(std::move(properties), Json::array());
}

mcp_core::Json GoogleDriveMcpServer::defaultInitParams() const {
    // These values repeat the defaults stated in initParamSchema, so a change to one belongs in
    // the other too. The extension list comes from the shared constant in both places.
    return Json{{"folderPath", ""}, {"fileTypes", json::text(kDefaultFileTypes)}};
}

QString GoogleDriveMcpServer::defaultSystemPrompt() const {
    return u"Google Drive tools: use search_drive to find files (recursive by default, searches all subfolders), "
           "list_drive_folder to browse folders (set recursive=true to include all subfolders), read_drive_file for "
           "file content, upload_to_drive to create or overwrite a plain-text/markdown file in a specific folder, and "
           "delete_drive_file to move a file to trash (or permanently delete when permanently=true). search_drive "
           "accepts a folderPath to narrow the search scope. Return file names and relevant excerpts."_s;
}

// The defaults and maxima in these schemas describe the calls but do not enforce anything; the
// operations apply their own fallbacks and clamps. Changing a limit such as 20/100 for search or
// 50/500 for listing means changing the matching integerOr and clamp as well.
std::vector<McpToolDescriptor> GoogleDriveMcpServer::tools() const {
    Json search = Json::object();
    search["query"] = property("string",
                               "Search query (supports Google Drive search syntax, e.g. \"name contains 'report'\" or "
                               "free text).");
    search["folderPath"] =
        property("string",
                 "Optional folder path to search in (e.g. \"KARVEN/Karvenai\"). When recursive is "
                 "true (default), also searches all subfolders. Leave empty to search entire Drive.");
    search["recursive"] = property("boolean",
                                   "When true (default), searches recursively in ALL subfolders under the specified "
                                   "folder. When false, only searches direct children of the folder.",
                                   true);
    search["maxResults"] = property("integer", "Maximum number of results to return (default: 20, max: 100).", 20);

    Json list = Json::object();
    list["folderPath"] = property("string", "Folder path or ID. Use empty string for root.");
    list["recursive"] = property("boolean",
                                 "When true, recursively lists ALL files in ALL subfolders. When false (default), only "
                                 "lists direct children.",
                                 false);
    list["maxResults"] = property("integer", "Maximum total files to return (default: 50, max: 500).", 50);

    Json read = Json::object();
    read["fileId"] = property("string", "The Google Drive file ID (obtained from search_drive or list_drive_folder).");

    Json remove = Json::object();
    remove["fileId"] = property("string", "The Google Drive file or folder ID to delete.");
    remove["permanently"] = property("boolean",
                                     "When true, permanently deletes the file instead of moving it to trash. Default: "
                                     "false.",
                                     false);

    Json upload = Json::object();
    upload["fileName"] =
        property("string", "Name of the file to create or overwrite (e.g. \"report.md\" or \"summary.txt\").");
    upload["content"] = property("string", "Text content to write to the file.");
    upload["folderPath"] = property("string",
                                    "Optional Drive folder name or path to upload into. Leave empty for root \"My "
                                    "Drive\".");
    upload["mimeType"] = property("string",
                                  "MIME type of the file. Defaults to \"text/plain\". Use \"text/markdown\" for .md "
                                  "files.",
                                  "text/plain");

    // The names have to equal the entries of the table in executeTool, or a call to an advertised
    // tool ends as an unknown one. The two tools that change the Drive are marked as write; the
    // others keep the descriptor's default risk level.
    std::vector<McpToolDescriptor> out = {
        {u"search_drive"_s,
         u"Search for files in Google Drive by name or content. Returns a list of matching files with their IDs, "
         "names, and MIME types. By default searches recursively across ALL subfolders."_s,
         objectSchema(std::move(search), Json::array({"query"}))},
        {u"list_drive_folder"_s,
         u"List files in a specific Google Drive folder. Returns file names, types, and sizes. Supports recursive "
         "listing to include all files in subfolders."_s,
         objectSchema(std::move(list), Json::array())},
        {u"read_drive_file"_s,
         u"Read the text content of a file from Google Drive. Supports Google Docs, Sheets, PDF, TXT, MD, DOCX, "
         "XLSX, CSV."_s,
         objectSchema(std::move(read), Json::array({"fileId"}))},
        {u"delete_drive_file"_s,
         u"Move a file or folder to the Google Drive trash, or permanently delete it. By default moves to trash "
         "(recoverable). Set permanently=true to delete forever. Requires the fileId obtained from search_drive or "
         "list_drive_folder."_s,
         objectSchema(std::move(remove), Json::array({"fileId"})), mcp_core::ToolRiskLevel::write},
        {u"upload_to_drive"_s,
         u"Create or overwrite a plain-text or Markdown file in Google Drive. Use this to save task results, "
         "summaries, or reports to a Drive folder. Requires the drive.file OAuth scope (re-authorize in Data Sources "
         "if needed)."_s,
         objectSchema(std::move(upload), Json::array({"fileName", "content"})), mcp_core::ToolRiskLevel::write},
    };
    return out;
}

QCoro::Task<void> GoogleDriveMcpServer::initialize(Json params) {
    // A folderPath that is missing or not a string leaves the default folder empty, which stands
    // for the root when listing or uploading and for the whole Drive when searching.
    const Json* folder = json::find(params, "folderPath");
    _folderPath = folder && folder->is_string() ? trim(json::asText(*folder)) : QString();
    const Json* types = json::find(params, "fileTypes");
    const QString typesText =
        types ? (types->is_string() ? json::asText(*types) : json::textForm(*types)) : kDefaultFileTypes;
    // Cleared first so that a second initialize replaces the filter and does not add to it. "TXT,
    // .md,," is stored as "txt" and ".md"; the leading dot is removed later, in _buildSearchQuery.
    // An empty string leaves the list empty, which switches the extension filter off, whereas a
    // missing fileTypes selects the default list.
    _fileTypes.clear();
    for (const QString& piece : typesText.split(u',')) {
        const QString type = trim(piece).toLower();
        if (!type.isEmpty()) _fileTypes << type;
    }
    log.info(kTag + u"Initializing – folder=\""_s + _folderPath + u"\", fileTypes="_s + _fileTypes.join(u','));
    co_return;
}

QCoro::Task<mcp_core::Json> GoogleDriveMcpServer::executeTool(QString toolName, Json arguments) {
    log.info(kTag + u"executeTool: "_s + toolName);
    using Operation = QCoro::Task<Json> (GoogleDriveMcpServer::*)(Json);
    // Maps the tool names to member functions that share one signature, so a new tool needs an
    // entry here and a descriptor in tools(). The comparison is exact and case-sensitive, and a
    // name that matches nothing falls through to unknownToolResult.
    static const std::pair<const char*, Operation> operations[] = {
        {"search_drive", &GoogleDriveMcpServer::_searchDrive},
        {"list_drive_folder", &GoogleDriveMcpServer::_listDriveFolder},
        {"read_drive_file", &GoogleDriveMcpServer::_readDriveFile},
        {"delete_drive_file", &GoogleDriveMcpServer::_deleteDriveFile},
        {"upload_to_drive", &GoogleDriveMcpServer::_uploadToDrive},
    };
    for (const auto& [name, operation] : operations) {
        if (toolName != QLatin1String(name)) continue;
        auto running = (this->*operation)(std::move(arguments));
        co_return co_await running;
    }
    co_return output::unknownToolResult(toolName);
}

// ---------------------------------------------------------------------------
// Token, requests, quoting

QCoro::Task<mcp_core::Json> GoogleDriveMcpServer::_resolveAccessToken() {
    // Returns either {"accessToken": text} or an error map, so callers have to test for "error"
    // before they read the token. The checks run in order: Drive must be configured, an expired
    // token is refreshed, and the stored token must not be blank.
    auto loading = loadedDataSourcesSettings();
    const std::shared_ptr<DataSourcesSettingsService> settings = co_await loading;
    if (!settings->isGoogleDriveConfigured())
        co_return errorMap(u"Google Drive is not enabled/configured in Data Sources."_s);
    if (settings->isGmailAccessTokenExpired()) {
        auto refreshing = settings->refreshGmailAccessToken();
        const Json refreshed = co_await refreshing;
        const Json* success = json::find(refreshed, "success");
        // Nothing short of a boolean true counts as success; a missing member or the text "true"
        // ends in the error map.
        if (!(success && success->is_boolean() && success->get<bool>())) {
            const QString error = memberText(refreshed, "error");
            co_return errorMap(u"Google token refresh failed: "_s + (error.isEmpty() ? u"unknown error"_s : error));
        }
    }
    // Read after the refresh and not before it, because the settings hold the token and the value
    // from before would be the expired one.
    const QString token = trim(settings->gmailAccessToken());
    if (token.isEmpty()) co_return errorMap(u"No Google OAuth access token available."_s);
    co_return Json{{"accessToken", json::text(token)}};
}

// Returns {"data": object} or an error map and lets no exception out of the request, so callers
// have one test to make. The optional status pointer must outlive the awaited call;
// _resolveFolderId uses it to tell a 404 from other failures.
QCoro::Task<mcp_core::Json> GoogleDriveMcpServer::_driveGet(QByteArray path, QString token, Query query, int* status) {
    if (status) *status = 0;
    try {
        mcp_core::HttpRequest request = mcp_core::HttpRequest::get(driveUrl(path, query));
        request.withHeader("Accept", "application/json").withTimeout(kRequestTimeout);
        auto sending = google::sendWithOneRefresh(_http, std::move(request), std::move(token),
                                                  google::RefreshWhen::RefreshTokenStored);
        const google::Exchange exchange = co_await sending;
        if (exchange.refresh.attempted && !exchange.refresh.success)
            log.warning(kTag + u"Token refresh failed: "_s + exchange.refresh.error);
        const mcp_core::HttpResponse& response = exchange.response;
        // Stored before the body is parsed, so the caller still learns the HTTP status when
        // parsing fails and the catch below builds the message. A status of 0 means that no
        // response was obtained.
        if (status) *status = response.status;
        const QString text = QString::fromUtf8(response.body);
        Json body;
        if (!text.isEmpty()) body = json::parse(text);
        // "data" is an object on every successful answer, even when the body is empty or holds
        // some other kind of JSON. Callers rely on this when they read answer["data"] and its
        // members without further checks.
        if (response.isSuccess()) co_return Json{{"data", body.is_object() ? body : Json::object()}};
        QString message = u"unknown error"_s;
        // A JSON object is searched for error.message, or for "error" itself when that is no
        // object. The reason phrase is used just when the body was not an object, so an object
        // without an "error" member leaves "unknown error".
        if (body.is_object()) {
            if (const Json* error = json::find(body, "error")) {
                if (error->is_object()) {
                    if (const Json* m = json::find(*error, "message")) message = json::textForm(*m);
                } else {
                    message = json::textForm(*error);
                }
            }
        } else if (!response.reason.isEmpty()) {
            message = QString::fromUtf8(response.reason);
        }
        co_return errorMap(u"Google Drive API error "_s + QString::number(response.status) + u": "_s + message);
    } catch (...) {
        co_return errorMap(u"Google Drive request failed: "_s + mcp_core::errorText(std::current_exception()));
    }
}

// Prepares text to stand between the single quotes of a Drive query: O'Brien becomes O\'Brien and
// a\b becomes a\\b. The surrounding quotes are the caller's. Names and ids have to pass through
// here exactly once, since a bare quote would end the literal early and a second pass would double
// the backslashes.
QString GoogleDriveMcpServer::_escQuery(const QString& text) {
    QString out = text;
    // The backslash first: otherwise the one written before a quote would be doubled.
    out.replace(u'\\', u"\\\\"_s);
    out.replace(u'\'', u"\\'"_s);
    return out;
}

// The common shape of a file in search and list results. Members Drive did not send are present as
// null, while isFolder is always a boolean, which _listFolderRecursive depends on when it reads it
// with get<bool>().
mcp_core::Json GoogleDriveMcpServer::_mapFileMetadata(const Json& file) {
    Json entry = Json::object();
    for (const char* key : {"id", "name", "mimeType", "size", "modifiedTime", "webViewLink", "iconLink"})
        entry[key] = valueOrNull(file, key);
    const Json* type = json::find(file, "mimeType");
    entry["isFolder"] = type && type->is_string() && json::asText(*type) == kFolderType;
    return entry;
}

// ---------------------------------------------------------------------------
// Folders

QCoro::Task<GoogleDriveMcpServer::Folder> GoogleDriveMcpServer::_resolveFolderId(QString token, QString path) {
    // Returns a Folder with an id, with an error, or with neither for the root. Callers treat that
    // last case differently: listing substitutes Drive's alias "root", whereas searching leaves
    // the parent condition out and covers the whole Drive.
    const QString trimmed = trim(path);
    if (isRoot(trimmed)) co_return Folder{};
    // The prefix states that the rest is an id, so it is checked for its characters alone and no
    // request is made. An id that does not exist therefore shows up in the caller's own request.
    if (trimmed.startsWith(u"id:"_s)) {
        const QString id = trim(trimmed.mid(3));
        if (!isPlainId(id))
            co_return Folder{std::nullopt, errorMap(u"Invalid Google Drive folder id: \""_s + id + u"\"."_s)};
        co_return Folder{id, std::nullopt};
    }
    // Ten or more id characters may be an id or a name. "Reports2024" has eleven and is asked for
    // as an id first, while "Reports" has seven and goes straight to the lookup by name.
    static const QRegularExpression idLike(u"^[A-Za-z0-9_-]{10,}\\z"_s);
    if (idLike.match(trimmed).hasMatch()) {
        // Taken as an id first; a name of that shape is found as a folder name.
        int status = 0;
        auto asking = _driveGet(filesPath(*google::pathSegment(trimmed)), token,
                                {{u"fields"_s, u"id,name,mimeType"_s}, {u"supportsAllDrives"_s, allDrives()}}, &status);
        const Json answer = co_await asking;
        if (!json::has(answer, "error")) {
            // An existing item that is not a folder does not end the search; like a 404, it falls
            // through to the lookup by name. Any other failure, including a transport error with
            // status 0, is returned, because it does not show that the id is unknown.
            if (memberText(answer["data"], "mimeType") == kFolderType) co_return Folder{trimmed, std::nullopt};
        } else if (status != 404) {
            co_return Folder{std::nullopt, answer};
        }
    }
    const QStringList pieces = pathPieces(trimmed, slashes());
    // Walks down from the root, using the id found for one piece as the parent of the next. For
    // "Docs/Reports" it looks for "Docs" in "root", then for "Reports" in the folder whose id that
    // gave.
    QString parent = u"root"_s;
    for (const QString& piece : pieces) {
        const QString rest =
            u" and mimeType='"_s + kFolderType + u"' and '"_s + _escQuery(parent) + u"' in parents and trashed=false"_s;
        auto query = [&](const QString& nameClause) {
            return Query{{u"q"_s, nameClause + rest},
                         {u"pageSize"_s, u"10"_s},
                         {u"fields"_s, u"files(id,name)"_s},
                         {u"supportsAllDrives"_s, allDrives()},
                         {u"includeItemsFromAllDrives"_s, allDrives()}};
        };
        auto exact = _driveGet(filesPath(), token, query(u"name='"_s + _escQuery(piece) + u"'"_s));
        const Json exactAnswer = co_await exact;
        if (json::has(exactAnswer, "error")) co_return Folder{std::nullopt, exactAnswer};
        Json candidates = filesOf(exactAnswer["data"]);
        // The second, looser search runs when the exact one found nothing. Among its hits, names
        // equal apart from letter case are preferred; failing those, all hits stay candidates, so
        // "report" may end at a folder named "Reports 2024". The log line further down records
        // such a substitution.
        if (candidates.empty()) {
            log.info(kTag + u"Exact folder match failed for \""_s + piece + u"\", trying case-insensitive search"_s);
            auto loose = _driveGet(filesPath(), token, query(u"name contains '"_s + _escQuery(piece) + u"'"_s));
            const Json looseAnswer = co_await loose;
            if (json::has(looseAnswer, "error")) co_return Folder{std::nullopt, looseAnswer};
            const Json all = filesOf(looseAnswer["data"]);
            Json same = Json::array();
            for (const Json& f : all)
                if (memberText(f, "name").toLower() == piece.toLower()) same.push_back(f);
            candidates = same.empty() ? all : same;
        }
        if (candidates.empty())
            co_return Folder{std::nullopt,
                             errorMap(u"Google Drive folder not found: \""_s + piece + u"\" in path \""_s + trimmed +
                                      u"\". Check the folder name and spelling."_s)};
        // Drive allows several folders of one name under the same parent, so there can be more
        // than one candidate. The first in Drive's answer is taken and the others are not tried.
        const Json& first = candidates.at(0);
        const QString name = memberText(first, "name");
        if (name.toLower() != piece.toLower())
            log.info(kTag + u"Fuzzy matched folder \""_s + piece + u"\" -> \""_s + name + u"\""_s);
        parent = memberText(first, "id");
        if (parent.isEmpty()) co_return Folder{std::nullopt, errorMap(u"Could not resolve folder path: "_s + trimmed)};
    }
    // Reached with no pieces for a path such as "//", which isRoot does not recognise but which
    // names no folder. It is answered like the root, without an id.
    if (pieces.isEmpty()) co_return Folder{};
    co_return Folder{parent, std::nullopt};
}

QCoro::Task<mcp_core::Json> GoogleDriveMcpServer::_listDriveFolder(Json arguments) {
    const std::optional<QString> given = json::optionalText(arguments, "folderPath");
    // An explicit folderPath wins even when it is empty, so "" lists the root although a default
    // folder is configured. The configured folder applies when the argument is absent.
    // _searchDrive differs here and falls back for an empty text too.
    const QString path = given ? trim(*given) : _folderPath;
    const bool recursive = json::boolOr(arguments, "recursive", false);
    // Clamped as a 64-bit number before it is narrowed to int, so a huge value cannot wrap around:
    // 5000000000 becomes 500, and 0 or a negative number becomes 1.
    const int max = static_cast<int>(std::clamp<std::int64_t>(json::integerOr(arguments, "maxResults", 50), 1, 500));

    auto resolving = _resolveAccessToken();
    const Json token = co_await resolving;
    if (json::has(token, "error")) co_return token;
    const QString accessToken = json::asText(token["accessToken"]);
    auto finding = _resolveFolderId(accessToken, path);
    const Folder folder = co_await finding;
    if (folder.error) co_return *folder.error;
    const QString folderId = folder.id.value_or(u"root"_s);
    const QString shown = path.isEmpty() ? u"/"_s : path;

    // The flat listing is a single request for at most max entries. nextPageToken in the result is
    // null when Drive reports no further page.
    if (!recursive) {
        auto listing = _driveGet(filesPath(), accessToken,
                                 {{u"q"_s, u"'"_s + _escQuery(folderId) + u"' in parents and trashed=false"_s},
                                  {u"pageSize"_s, QString::number(max)},
                                  {u"orderBy"_s, u"folder,name"_s},
                                  {u"fields"_s, kListFields + u",nextPageToken"_s},
                                  {u"supportsAllDrives"_s, allDrives()},
                                  {u"includeItemsFromAllDrives"_s, allDrives()}});
        const Json answer = co_await listing;
        if (json::has(answer, "error")) co_return answer;
        Json files = Json::array();
        for (const Json& f : filesOf(answer["data"])) files.push_back(_mapFileMetadata(f));
        Json result = Json::object();
        result["folderPath"] = json::text(shown);
        result["folderId"] = json::text(folderId);
        result["returned"] = static_cast<std::int64_t>(files.size());
        result["files"] = std::move(files);
        result["nextPageToken"] = valueOrNull(answer["data"], "nextPageToken");
        co_return result;
    }

    log.info(kTag + u"Recursive listing of folder "_s + path + u" (id="_s + folderId + u")"_s);
    Json files = Json::array();
    // The walk appends to files through the pointer, so files has to stay alive and unmoved until
    // the await has finished. Reaching max simply ends the walk, and the result then holds the
    // entries gathered so far.
    auto walking = _listFolderRecursive(accessToken, folderId, shown, &files, max, 0);
    co_await walking;
    Json result = Json::object();
    result["folderPath"] = json::text(shown);
    result["folderId"] = json::text(folderId);
    result["recursive"] = true;
    result["returned"] = static_cast<std::int64_t>(files.size());
    result["files"] = std::move(files);
    co_return result;
}

QCoro::Task<void> GoogleDriveMcpServer::_listFolderRecursive(QString token, QString folderId, QString prefix,
                                                             Json* list, int max, int depth) {
    // The starting folder has depth 0, so folders down to depth 10 are listed, eleven levels in
    // all. The bound also ends the walk if the folder structure were to lead back to itself.
    if (depth > 10 || static_cast<int>(list->size()) >= max) co_return;
    // Asks for no more than the entries still wanted, with 200 as the ceiling for a folder. With
    // max 500 and 480 entries collected the page size is 20; with an empty list it is 200. One
    // page is read per folder.
    const int missing = std::clamp(max - static_cast<int>(list->size()), 1, 200);
    auto listing = _driveGet(filesPath(), token,
                             {{u"q"_s, u"'"_s + _escQuery(folderId) + u"' in parents and trashed=false"_s},
                              {u"pageSize"_s, QString::number(missing)},
                              {u"orderBy"_s, u"folder,name"_s},
                              {u"fields"_s, kListFields},
                              {u"supportsAllDrives"_s, allDrives()},
                              {u"includeItemsFromAllDrives"_s, allDrives()}});
    const Json answer = co_await listing;
    // A folder that cannot be listed is logged and skipped while its siblings are still visited.
    // As the error does not travel upwards, a failure at the starting folder gives an empty list
    // and not an error map.
    if (json::has(answer, "error")) {
        log.warning(kTag + u"Error listing "_s + prefix + u": "_s + memberText(answer, "error"));
        co_return;
    }
    // Subfolders are remembered while the page is copied and entered afterwards. The direct
    // children of a folder therefore come before deeper entries and are the first to use up max.
    // Paths grow from the prefix: under "Docs", a file in "Reports" gets "Docs/Reports/a.txt".
    std::vector<std::pair<QString, QString>> folders; // id, path
    for (const Json& f : filesOf(answer["data"])) {
        if (static_cast<int>(list->size()) >= max) break;
        Json entry = _mapFileMetadata(f);
        const QString path = prefix + u'/' + memberText(f, "name");
        entry["path"] = json::text(path);
        if (entry["isFolder"].get<bool>()) folders.emplace_back(memberText(f, "id"), path);
        list->push_back(std::move(entry));
    }
    for (const auto& [id, path] : folders) {
        if (static_cast<int>(list->size()) >= max) break;
        if (id.isEmpty()) continue;
        // Awaited before the next folder is started, so there is one writer to the shared list at
        // a time and the size tests see the current count.
        auto descending = _listFolderRecursive(token, id, path, list, max, depth + 1);
        co_await descending;
    }
}

// Gathers the ids below folderId at any level within the limits of the recursive helper. The
// starting folder is not among them; _searchDrive puts it in front itself.
QCoro::Task<QStringList> GoogleDriveMcpServer::_collectSubfolderIds(QString token, QString folderId) {
    QStringList ids;
    auto collecting = _collectSubfolderIdsRecursive(std::move(token), std::move(folderId), &ids, 0);
    co_await collecting;
    co_return ids;
}

QCoro::Task<void> GoogleDriveMcpServer::_collectSubfolderIdsRecursive(QString token, QString folderId,
                                                                      QStringList* list, int depth) {
    // Both limits are tested on entry to a folder, not for each id added. Once more than 200 ids
    // are held no further folder is opened, but the pages already being read are still appended,
    // so the list can end above that number.
    if (depth > 10 || list->size() > 200) co_return;
    auto listing = _driveGet(filesPath(), token,
                             {{u"q"_s, u"'"_s + _escQuery(folderId) + u"' in parents and mimeType='"_s + kFolderType +
                                           u"' and trashed=false"_s},
                              {u"pageSize"_s, u"100"_s},
                              {u"fields"_s, u"files(id,name)"_s},
                              {u"supportsAllDrives"_s, allDrives()},
                              {u"includeItemsFromAllDrives"_s, allDrives()}});
    const Json answer = co_await listing;
    // An unreadable folder ends just this branch. Its own id was added by the caller beforehand,
    // so its direct files are still covered by the search.
    if (json::has(answer, "error")) co_return;
    for (const Json& f : filesOf(answer["data"])) {
        const QString id = memberText(f, "id");
        if (id.isEmpty()) continue;
        list->push_back(id);
        auto descending = _collectSubfolderIdsRecursive(token, id, list, depth + 1);
        co_await descending;
    }
}

// ---------------------------------------------------------------------------
// Search

QString GoogleDriveMcpServer::_buildSearchQuery(const QString& query, const QString& folderId,
                                                const QString& parentClause) const {
    // Joins the conditions with "and". For the query budget, folder id abc and the types txt and
    // .md it gives: trashed=false and 'abc' in parents and (name contains 'budget' or fullText
    // contains 'budget') and (name contains '.txt' or name contains '.md'). The parentheses keep
    // each "or" group together.
    QStringList parts{u"trashed=false"_s};
    // A ready parent clause takes precedence over folderId and is inserted unescaped, so its
    // builder has to escape the ids and add the parentheses. With neither given, the query is not
    // tied to a folder.
    if (!parentClause.isEmpty()) parts << parentClause;
    else if (!folderId.isEmpty()) parts << u"'"_s + _escQuery(folderId) + u"' in parents"_s;
    const QString quoted = _escQuery(query);
    parts << u"(name contains '"_s + quoted + u"' or fullText contains '"_s + quoted + u"')"_s;
    if (!_fileTypes.isEmpty()) {
        QStringList names;
        // The element is copied on purpose: stripping the dot from a reference would not be
        // possible in this const method, and the stored filter keeps its form.
        for (QString type : _fileTypes) {
            if (type.startsWith(u'.')) type.remove(0, 1);
            names << u"name contains '."_s + _escQuery(type) + u"'"_s;
        }
        parts << u"("_s + names.join(u" or "_s) + u")"_s;
    }
    const QString joined = parts.join(u" and "_s);
    log.info(kTag + u"Search query: "_s + joined);
    return joined;
}

QCoro::Task<mcp_core::Json> GoogleDriveMcpServer::_searchDrive(Json arguments) {
    const QString query = trim(json::optionalText(arguments, "query").value_or(QString()));
    const int max = static_cast<int>(std::clamp<std::int64_t>(json::integerOr(arguments, "maxResults", 20), 1, 100));
    const bool recursive = json::boolOr(arguments, "recursive", true);
    QString path = trim(json::optionalText(arguments, "folderPath").value_or(QString()));
    // An empty or missing folderPath falls back to the configured folder, so a search stays within
    // the default scope unless another folder is named. Passing "/" or "root" gets round that
    // default and covers the whole Drive.
    if (path.isEmpty()) path = _folderPath;
    if (query.isEmpty()) co_return errorMap(u"Parameter \"query\" is required."_s);

    auto resolving = _resolveAccessToken();
    const Json token = co_await resolving;
    if (json::has(token, "error")) co_return token;
    const QString accessToken = json::asText(token["accessToken"]);
    auto finding = _resolveFolderId(accessToken, path);
    const Folder folder = co_await finding;
    if (folder.error) co_return *folder.error;

    // Without a folder id there is no tree to walk, because a query without a parent condition
    // already reaches every level. The single request therefore serves the search of direct
    // children as well as the search of the whole Drive.
    if (!recursive || !folder.id) {
        auto searching = _driveGet(filesPath(), accessToken,
                                   {{u"q"_s, _buildSearchQuery(query, folder.id.value_or(QString()), {})},
                                    {u"pageSize"_s, QString::number(max)},
                                    {u"orderBy"_s, u"modifiedTime desc"_s},
                                    {u"fields"_s, kListFields + u",nextPageToken"_s},
                                    {u"supportsAllDrives"_s, allDrives()},
                                    {u"includeItemsFromAllDrives"_s, allDrives()}});
        const Json answer = co_await searching;
        if (json::has(answer, "error")) co_return answer;
        Json files = Json::array();
        for (const Json& f : filesOf(answer["data"])) files.push_back(_mapFileMetadata(f));
        Json result = Json::object();
        result["query"] = json::text(query);
        result["returned"] = static_cast<std::int64_t>(files.size());
        result["files"] = std::move(files);
        result["nextPageToken"] = valueOrNull(answer["data"], "nextPageToken");
        co_return result;
    }

    log.info(kTag + u"Recursive search in folder "_s + path + u" (id="_s + *folder.id + u")"_s);
    auto collecting = _collectSubfolderIds(accessToken, *folder.id);
    QStringList ids = co_await collecting;
    // The collected ids cover just the subfolders, so without this line files lying directly in
    // the chosen folder would not be found.
    ids.prepend(*folder.id);
    log.info(kTag + u"Searching across "_s + QString::number(ids.size()) + u" folders (incl. subfolders)"_s);
    Json files = Json::array();
    // Searches the folders in groups of 20 to keep the parent clause bounded, and stops once max
    // files are held. 45 folders make up to three requests with 20, 20 and 5 ids. If the first
    // returns 12 files for max 20, the second asks for 8. The newest-first order holds within a
    // group, not across groups.
    for (qsizetype start = 0; start < ids.size() && static_cast<int>(files.size()) < max; start += 20) {
        QStringList clauses;
        for (const QString& id : ids.mid(start, 20)) clauses << u"'"_s + _escQuery(id) + u"' in parents"_s;
        auto searching = _driveGet(filesPath(), accessToken,
                                   {{u"q"_s, _buildSearchQuery(query, {}, u"("_s + clauses.join(u" or "_s) + u")"_s)},
                                    {u"pageSize"_s, QString::number(max - static_cast<int>(files.size()))},
                                    {u"orderBy"_s, u"modifiedTime desc"_s},
                                    {u"fields"_s, kListFields},
                                    {u"supportsAllDrives"_s, allDrives()},
                                    {u"includeItemsFromAllDrives"_s, allDrives()}});
        const Json answer = co_await searching;
        if (json::has(answer, "error")) {
            log.warning(kTag + u"Batch search error: "_s + memberText(answer, "error"));
            // A failed group is logged and left out while the remaining groups are still searched,
            // so one error does not discard the files already found.
            continue;
        }
        for (const Json& f : filesOf(answer["data"])) files.push_back(_mapFileMetadata(f));
    }
    const auto collected = static_cast<std::int64_t>(files.size());
    if (static_cast<int>(files.size()) > max) files.erase(files.begin() + max, files.end());
    Json result = Json::object();
    result["query"] = json::text(query);
    result["folderPath"] = json::text(path);
    result["recursive"] = true;
    result["foldersSearched"] = static_cast<std::int64_t>(ids.size());
    result["returned"] = collected;
    result["files"] = std::move(files);
    co_return result;
}

// ---------------------------------------------------------------------------
// Reading

bool GoogleDriveMcpServer::_looksBinary(const QString& text) {
    // Judges at most the first 1000 characters and counts control characters other than tab, line
    // feed and carriage return. With 1000 characters looked at, 50 such characters still pass (50
    // * 20 = 1000) and 51 do not. Multiplying avoids the rounding of an integer division, which
    // matters for short texts.
    if (text.isEmpty()) return false;
    const qsizetype looked = std::min<qsizetype>(text.size(), 1000);
    qsizetype control = 0;
    for (qsizetype i = 0; i < looked; ++i) {
        const char16_t c = text[i].unicode();
        if (c < 32 && c != 9 && c != 10 && c != 13) ++control;
    }
    return control * 20 > looked; // more than 5 %
}

// Reports failure through its result and not by raising: an unsuccessful status, a transport error
// and a timeout all leave the text empty, and tooLarge singles out an exceeded size limit.
// binaryCheck additionally empties a text that looks binary.
QCoro::Task<GoogleDriveMcpServer::FileText> GoogleDriveMcpServer::_readStream(QUrl url, QString token,
                                                                              bool binaryCheck) {
    FileText out;
    mcp_core::StreamOptions options;
    options.idleTimeout = kRequestTimeout;
    options.bodyLimit = kReadLimit;
    // Declared outside the try block so that the catch can still ask the stream whether its size
    // limit was the cause. It stays empty when opening failed, which the catch checks first.
    std::optional<mcp_core::HttpStream> stream;
    try {
        mcp_core::HttpRequest request = mcp_core::HttpRequest::get(url);
        request.withTimeout(kRequestTimeout);
        auto opening = google::openStreamWithOneRefresh(_http, std::move(request), options, std::move(token),
                                                        google::RefreshWhen::RefreshTokenStored);
        google::StreamExchange exchange = co_await opening;
        stream.emplace(std::move(exchange.stream));
        if (!stream->isSuccess()) co_return out;
        // The idle timeout bounds the wait between two pieces, so a server sending a little at a
        // time could keep the loop going indefinitely. This clock limits the reading as a whole.
        // It starts once the stream is open, and its exception is handled by the catch below.
        QElapsedTimer clock;
        clock.start();
        QByteArray body;
        while (true) {
            auto reading = stream->next();
            const std::optional<QByteArray> piece = co_await reading;
            if (!piece) break;
            body += *piece;
            if (clock.elapsed() > kRequestTimeout.count()) throw mcp_core::HttpError::timeout(kRequestTimeout, url);
        }
        // Decoded once the body is complete, because a piece may end in the middle of a multi-byte
        // UTF-8 character and decoding piece by piece would damage it.
        out.text = QString::fromUtf8(body);
    } catch (...) {
        out.tooLarge = stream && stream->bodyLimitExceeded();
        co_return out;
    }
    if (binaryCheck && _looksBinary(out.text)) out.text.clear();
    co_return out;
}

// alt=media makes Drive send the file's content in place of its metadata. The content can be of
// any kind, hence the binary check. fileId is the encoded path segment, not the raw argument.
QCoro::Task<GoogleDriveMcpServer::FileText> GoogleDriveMcpServer::_downloadFileAsText(QString token,
                                                                                      QByteArray fileId) {
    auto reading = _readStream(driveUrl(filesPath(fileId), {{u"alt"_s, u"media"_s}}), std::move(token), true);
    co_return co_await reading;
}

// Google's own document types have no stored bytes to download, so Drive converts them to the
// requested type. The caller asks for a text type, and the binary check is therefore left off.
QCoro::Task<GoogleDriveMcpServer::FileText> GoogleDriveMcpServer::_exportGoogleWorkspaceFile(QString token,
                                                                                             QByteArray fileId,
                                                                                             QString mimeType) {
    auto reading =
        _readStream(driveUrl(filesPath(fileId) + "/export", {{u"mimeType"_s, mimeType}}), std::move(token), false);
    co_return co_await reading;
}

QCoro::Task<mcp_core::Json> GoogleDriveMcpServer::_readDriveFile(Json arguments) {
    const QString fileId = trim(json::optionalText(arguments, "fileId").value_or(QString()));
    if (fileId.isEmpty()) co_return errorMap(u"Parameter \"fileId\" is required."_s);
    const std::optional<QByteArray> segment = google::pathSegment(fileId);
    if (!segment) co_return errorMap(u"Invalid fileId."_s);
    auto resolving = _resolveAccessToken();
    const Json token = co_await resolving;
    if (json::has(token, "error")) co_return token;
    const QString accessToken = json::asText(token["accessToken"]);

    // The metadata comes first because the MIME type decides between export and download, and
    // because the result carries name and link even when the content cannot be read.
    auto asking = _driveGet(filesPath(*segment), accessToken,
                            {{u"fields"_s, u"id,name,mimeType,size,modifiedTime,webViewLink,iconLink"_s},
                             {u"supportsAllDrives"_s, allDrives()}});
    const Json answer = co_await asking;
    if (json::has(answer, "error")) co_return answer;
    const Json& metadata = answer["data"];
    const QString mimeType = memberText(metadata, "mimeType");

    FileText read;
    // The prefix covers all of Google's own types. A spreadsheet is exported as CSV and any other,
    // such as "application/vnd.google-apps.document", as plain text. Where Drive refuses the
    // conversion the text stays empty, and the call ends in the message about unreadable text.
    if (mimeType.startsWith(u"application/vnd.google-apps"_s)) {
        const QString as = mimeType == u"application/vnd.google-apps.spreadsheet"_s ? u"text/csv"_s : u"text/plain"_s;
        auto exporting = _exportGoogleWorkspaceFile(accessToken, *segment, as);
        read = co_await exporting;
    } else {
        auto downloading = _downloadFileAsText(accessToken, *segment);
        read = co_await downloading;
    }

    Json result = Json::object();
    result["id"] = valueOrNull(metadata, "id");
    result["name"] = json::text(memberText(metadata, "name"));
    result["mimeType"] = json::text(mimeType);
    for (const char* key : {"size", "modifiedTime", "webViewLink"}) result[key] = valueOrNull(metadata, key);
    // Tested before the emptiness of the text, since an oversized file also arrives with an empty
    // text and would otherwise get the general message. The size is spelled out in words, so the
    // message has to follow kReadLimit. The metadata stays in the result beside the error.
    if (read.tooLarge) {
        result["error"] = "File is larger than 20 MB; open it via webViewLink.";
        co_return result;
    }
    if (read.text.trimmed().isEmpty()) {
        result["error"] =
            "Could not extract readable text from this file type. Try a text/Docs/Sheets/CSV file or open via "
            "webViewLink.";
        co_return result;
    }
    const QString content = QString(read.text).replace(u"\r\n"_s, u"\n"_s).trimmed();
    // The snippet repeats the start of the content: up to 800 UTF-16 units it is the whole text,
    // and from 801 on it is the first 800 followed by an ellipsis.
    result["snippet"] = json::text(content.size() <= 800 ? content : content.left(800) + u"…"_s);
    result["content"] = json::text(content);
    co_return result;
}

// ---------------------------------------------------------------------------
// Upload

QCoro::Task<std::optional<QString>> GoogleDriveMcpServer::_findOrCreateFolder(QString token, QString name,
                                                                              QString parentId) {
    // Looks for a folder of this name directly under the parent that is not in the trash, and
    // creates one if none is found. parentId may be a real id or Drive's alias "root". Exceptions
    // and unsuccessful answers both come back as none, which the caller turns into a failed path.
    try {
        const QString q = u"name='"_s + _escQuery(name) + u"' and mimeType='"_s + kFolderType +
                          u"' and trashed=false and '"_s + _escQuery(parentId) + u"' in parents"_s;
        auto finding = firstFileId(_http, token, q);
        std::optional<QString> found = co_await finding;
        if (found) co_return found;
        Json metadata = {{"name", json::text(name)},
                         {"mimeType", json::text(kFolderType)},
                         {"parents", Json::array({json::text(parentId)})}};
        mcp_core::HttpRequest create = driveRequest("POST", driveUrl(filesPath()), token, kRequestTimeout);
        create.withHeader("Content-Type", "application/json");
        create.body = json::dump(metadata).toUtf8();
        auto creating = _http.send(std::move(create));
        const mcp_core::HttpResponse created = co_await creating;
        if (!created.isSuccess()) co_return std::nullopt;
        const std::optional<Json> body = json::tryParse(created.body.toStdString());
        const QString id = body ? memberText(*body, "id") : QString();
        if (id.isEmpty()) co_return std::nullopt;
        co_return id;
    } catch (...) {
        co_return std::nullopt;
    }
}

// None has two meanings here, and *failed separates them: false means that the path had no pieces
// and the root is meant, true means that a folder could not be found or created. For
// "Reports/2024" the folder "2024" is sought or created inside "Reports". Folders made before a
// later piece fails remain in the Drive.
QCoro::Task<std::optional<QString>> GoogleDriveMcpServer::_resolveOrCreateFolderPath(QString token, QString path,
                                                                                     bool* failed) {
    *failed = false;
    // Only the forward slash separates folders here, while slashes() also splits at a backslash. A
    // backslash in an upload path is thus part of a folder name.
    static const QRegularExpression slash(u"/"_s);
    std::optional<QString> parent;
    for (const QString& piece : pathPieces(path, slash)) {
        auto finding = _findOrCreateFolder(token, piece, parent.value_or(u"root"_s));
        parent = co_await finding;
        if (!parent) {
            *failed = true;
            co_return std::nullopt;
        }
    }
    co_return parent;
}

// The result decides how _uploadToDrive goes on: an id leads to overwriting that file, none to
// creating a new one. Drive allows several files of one name in a folder; just the first one
// returned is considered.
QCoro::Task<std::optional<QString>> GoogleDriveMcpServer::_findFileByName(QString token, QString name,
                                                                          QString parentId) {
    try {
        // Folders are never a file to overwrite.
        const QString q = u"name='"_s + _escQuery(name) + u"' and trashed=false and mimeType!='"_s + kFolderType +
                          u"' and '"_s + _escQuery(parentId) + u"' in parents"_s;
        auto finding = firstFileId(_http, token, q);
        co_return co_await finding;
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<mcp_core::Json> GoogleDriveMcpServer::_uploadToDrive(Json arguments) {
    const QString fileName = trim(json::optionalText(arguments, "fileName").value_or(QString()));
    const QString content = json::optionalText(arguments, "content").value_or(QString());
    const std::optional<QString> givenType = json::optionalText(arguments, "mimeType");
    // A blank type falls back to text/plain, while any other is used untrimmed. That is why the
    // header check below looks at the final value and not at the argument.
    const QString mimeType = givenType && !givenType->trimmed().isEmpty() ? *givenType : u"text/plain"_s;
    const std::optional<QString> givenPath = json::optionalText(arguments, "folderPath");
    // As in _listDriveFolder, an empty folderPath given explicitly means the root, and the
    // configured folder applies when the argument is absent.
    const QString path = givenPath ? trim(*givenPath) : _folderPath;
    if (fileName.isEmpty()) co_return errorMap(u"Parameter \"fileName\" is required."_s);
    // The type goes into a part header and the Content-Type header as given.
    if (!mcp_core::isSafeHeaderValue(mimeType))
        co_return errorMap(u"Parameter \"mimeType\" must not contain line breaks or NUL characters."_s);

    auto loading = loadedDataSourcesSettings();
    const std::shared_ptr<DataSourcesSettingsService> settings = co_await loading;
    if (!settings->isGoogleDriveConfigured())
        co_return errorMap(u"Google Drive is not enabled/configured in Data Sources."_s);
    QString token = trim(settings->gmailAccessToken());
    if (token.isEmpty()) co_return errorMap(u"Google Drive not authorized. Re-connect in Data Sources settings."_s);
    // The requests below go out with a plain send() and are not repeated after a 401, so an
    // expired token is renewed here, once for the whole upload. If the refresh fails the old token
    // is kept, and Drive's answer then decides the outcome.
    if (settings->isGmailAccessTokenExpired()) {
        auto refreshing = google::refreshStoredToken();
        const google::TokenRefresh refreshed = co_await refreshing;
        if (refreshed.success) token = refreshed.accessToken;
    }

    std::optional<QString> folderId;
    if (!path.isEmpty()) {
        bool failed = false;
        auto resolving = _resolveOrCreateFolderPath(token, path, &failed);
        folderId = co_await resolving;
        if (failed) co_return errorMap(u"Upload error: could not find or create the folder "_s + path + u"."_s);
    }
    auto finding = _findFileByName(token, fileName, folderId.value_or(u"root"_s));
    const std::optional<QString> existing = co_await finding;

    QString action;
    QString fileId;
    try {
        mcp_core::HttpResponse response;
        if (!existing) {
            Json metadata = {{"name", json::text(fileName)}, {"mimeType", json::text(mimeType)}};
            // Without "parents" Drive stores a new file in the root of My Drive. This matches the
            // search above, which uses "root" when there is no folder id.
            if (folderId) metadata["parents"] = Json::array({json::text(*folderId)});
            // A multipart/related body in the order Drive expects: first the JSON metadata, then
            // the content. The empty line after each part's header separates it from the data, and
            // the closing delimiter ends in two dashes.
            QByteArray body = "--" + kBoundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n";
            body += json::dump(metadata).toUtf8();
            body += "\r\n--" + kBoundary + "\r\nContent-Type: " + mimeType.toUtf8() + "\r\n\r\n";
            body += content.toUtf8();
            body += "\r\n--" + kBoundary + "--";
            mcp_core::HttpRequest request =
                driveRequest("POST", google::apiUrl("/upload/drive/v3/files", {{u"uploadType"_s, u"multipart"_s}}),
                             token, kUploadTimeout);
            request.withHeader("Content-Type", "multipart/related; boundary=" + kBoundary);
            request.body = std::move(body);
            auto sending = _http.send(std::move(request));
            response = co_await sending;
            action = u"created"_s;
        } else {
            // uploadType=media replaces the content of the existing file. The body carries no
            // metadata, so id, name and parent folder stay as they are, and links to the file keep
            // working.
            mcp_core::HttpRequest request =
                driveRequest("PATCH",
                             google::apiUrl("/upload/drive/v3/files/" + *google::pathSegment(*existing),
                                            {{u"uploadType"_s, u"media"_s}}),
                             token, kUploadTimeout);
            request.withHeader("Content-Type", mimeType.toUtf8());
            request.body = content.toUtf8();
            auto sending = _http.send(std::move(request));
            response = co_await sending;
            action = u"updated"_s;
        }
        // Checked before the body is parsed, since an error body need not be JSON and is passed on
        // as text together with the status.
        if (!response.isSuccess())
            co_return errorMap(u"Upload failed ("_s + QString::number(response.status) + u"): "_s +
                               QString::fromUtf8(response.body));
        const Json answer = json::parse(QString::fromUtf8(response.body));
        json::requireObject(answer, "upload answer");
        fileId = memberText(answer, "id");
    } catch (...) {
        co_return errorMap(u"Upload error: "_s + mcp_core::errorText(std::current_exception()));
    }
    log.info(u"[Drive MCP] "_s + (action == u"created"_s ? u"Created"_s : u"Overwrote"_s) + u" file \""_s + fileName +
             u"\" (id="_s + fileId + u")"_s);
    Json result = Json::object();
    result["success"] = true;
    result["action"] = json::text(action);
    result["fileId"] = json::text(fileId);
    result["fileName"] = json::text(fileName);
    // Built from the id in Drive's answer, because the upload requests do not ask for the
    // webViewLink field.
    result["webViewLink"] = json::text(ServiceEndpoints::driveWeb() + u"/file/d/"_s +
                                       QString::fromUtf8(QUrl::toPercentEncoding(fileId)) + u"/view"_s);
    co_return result;
}

// ---------------------------------------------------------------------------
// Deletion

QCoro::Task<mcp_core::Json> GoogleDriveMcpServer::_deleteDriveFile(Json arguments) {
    const QString fileId = trim(json::optionalText(arguments, "fileId").value_or(QString()));
    // Defaults to false, so leaving the argument out moves the file to the trash, from where it
    // can be restored.
    const bool permanently = json::boolOr(arguments, "permanently", false);
    if (fileId.isEmpty()) co_return errorMap(u"Parameter \"fileId\" is required."_s);
    const std::optional<QByteArray> segment = google::pathSegment(fileId);
    if (!segment) co_return errorMap(u"Invalid fileId."_s);
    auto resolving = _resolveAccessToken();
    const Json token = co_await resolving;
    if (json::has(token, "error")) co_return token;

    // Transport failures reach the caller.
    const QUrl url = driveUrl(filesPath(*segment), {{u"supportsAllDrives"_s, allDrives()}});
    mcp_core::HttpRequest request;
    // Moving to the trash is a change to the file's metadata, hence PATCH with a JSON body, while
    // DELETE removes the file for good and sends no body.
    request.method = permanently ? "DELETE" : "PATCH";
    request.url = url;
    request.withTimeout(kRequestTimeout);
    if (!permanently) {
        request.withHeader("Content-Type", "application/json");
        request.body = R"({"trashed":true})";
    }
    // The request has no Authorization header of its own here; the token is handed over
    // separately, so that a repeat after a refresh can use the new one.
    auto sending = google::sendWithOneRefresh(_http, std::move(request), json::asText(token["accessToken"]),
                                              google::RefreshWhen::RefreshTokenStored);
    const google::Exchange exchange = co_await sending;
    const mcp_core::HttpResponse& response = exchange.response;
    // Drive answers a permanent deletion with 204 and an empty body, so no other status counts as
    // success in that case. For the trash any successful status will do, since PATCH returns the
    // file's metadata.
    if (permanently && response.status == 204) {
        log.info(kTag + u"Permanently deleted file "_s + fileId);
        co_return Json{{"success", true}, {"action", "deleted_permanently"}, {"fileId", json::text(fileId)}};
    }
    if (!permanently && response.isSuccess()) {
        log.info(kTag + u"Moved file "_s + fileId + u" to trash"_s);
        co_return Json{{"success", true}, {"action", "trashed"}, {"fileId", json::text(fileId)}};
    }
    co_return errorMap(u"Google Drive delete failed ("_s + QString::number(response.status) + u"): "_s +
                       deleteFailureMessage(response));
}

// ---------------------------------------------------------------------------
// The folder picker

QCoro::Task<mcp_core::Json> GoogleDriveMcpServer::listSubfolders(std::optional<QString> path) {
    // Answers {"folders": [names]} for the folder at path, or an error map. It uses the stored
    // settings and a client of its own, not the server's _folderPath or _http, so it does not
    // depend on initialize having run.
    auto loading = loadedDataSourcesSettings();
    const std::shared_ptr<DataSourcesSettingsService> settings = co_await loading;
    if (!settings->isGoogleDriveConfigured()) co_return errorMap(u"Google Drive not configured in Data Sources"_s);
    if (settings->isGmailAccessTokenExpired()) {
        auto refreshing = settings->refreshGmailAccessToken();
        const Json refreshed = co_await refreshing;
        const Json* success = json::find(refreshed, "success");
        if (!(success && success->is_boolean() && success->get<bool>())) co_return errorMap(u"Token refresh failed"_s);
    }
    // Fetched after the refresh so that the renewed token is used. pickerGet does not refresh,
    // which makes the expiry check above the one chance to renew it during this call.
    const QString token = trim(settings->gmailAccessToken());
    if (token.isEmpty()) co_return errorMap(u"No OAuth token – please authorise Google in Data Sources"_s);

    mcp_core::HttpClient http;
    try {
        const QString trimmed = trim(path.value_or(QString()));
        QString folder = u"root"_s;
        if (!isRoot(trimmed)) {
            // Each piece has to be found by its name in the folder before it; there is no looser
            // second search and no "id:" form as in _resolveFolderId. The first piece without a
            // match ends the call with an error naming it.
            for (const QString& piece : pathPieces(trimmed, slashes())) {
                auto asking =
                    pickerGet(http, token,
                              {{u"q"_s, u"name='"_s + _escQuery(piece) + u"' and mimeType='"_s + kFolderType +
                                            u"' and '"_s + _escQuery(folder) + u"' in parents and trashed=false"_s},
                               {u"pageSize"_s, u"5"_s},
                               {u"fields"_s, u"files(id)"_s}});
                const Json answer = co_await asking;
                if (json::has(answer, "error")) co_return answer;
                const Json files = filesOf(answer);
                const QString id = files.empty() ? QString() : memberText(files.at(0), "id");
                if (id.isEmpty()) co_return errorMap(u"Folder not found: "_s + piece);
                folder = id;
            }
        }
        // Asks for the names alone, sorted by Drive, in one page of up to 200 folders. Ids are not
        // returned, so a chosen folder is addressed again by its path.
        auto listing = pickerGet(http, token,
                                 {{u"q"_s, u"'"_s + _escQuery(folder) + u"' in parents and mimeType='"_s + kFolderType +
                                               u"' and trashed=false"_s},
                                  {u"pageSize"_s, u"200"_s},
                                  {u"fields"_s, u"files(name)"_s},
                                  {u"orderBy"_s, u"name"_s}});
        const Json answer = co_await listing;
        if (json::has(answer, "error")) co_return answer;
        Json names = Json::array();
        for (const Json& f : filesOf(answer)) {
            const QString name = memberText(f, "name");
            if (!name.isEmpty()) names.push_back(json::text(name));
        }
        co_return Json{{"folders", std::move(names)}};
    } catch (...) {
        co_return errorMap(u"Google Drive request failed: "_s + mcp_core::errorText(std::current_exception()));
    }
}

} // namespace norbrel
