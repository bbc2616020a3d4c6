/*
 * Serves a fake of Drive's v3 files endpoints out of an in-memory list of files. answer() is the
 * entry for a request: it checks authorisation, splits the path into an id, then hands uploads to
 * upload() and collection GETs to list(), and deals with creates and single files itself. list()
 * turns the q parameter into a predicate through QueryParser and filters, sorts and cuts the
 * stored files with it. Tests seed and inspect the same list through add(), addFolder(), file()
 * and files(), so each access to it is made under _mutex. Refusals go out through driveError() in
 * Google's error format.
 */
#include "tests/support/fake_google_drive.h"

#include <QUrl>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <memory>

namespace test_support {

using Json = nlohmann::ordered_json;

namespace {

const QByteArray kFilesPrefix = "/drive/v3/files";
const QByteArray kUploadPrefix = "/upload/drive/v3/files";

// The status is used twice, as the HTTP status and as "code" in the body, so a client may read
// either. Json::array keeps "errors" an array although it holds a single object.
FakeResponse driveError(int status, const QString& message, const char* reason) {
    return FakeResponse::json(
        Json{{"error",
              {{"code", status},
               {"message", message.toStdString()},
               {"errors",
                Json::array({{{"message", message.toStdString()}, {"domain", "global"}, {"reason", reason}}})}}}},
        status);
}

FakeResponse notFound(const QString& id) { return driveError(404, "File not found: " + id + ".", "notFound"); }

bool isFolder(const DriveFile& f) { return f.mimeType == QLatin1String(FakeGoogleDrive::kFolderType); }
// A prefix test, so it covers every type under vnd.google-apps, not just documents; the export
// branch in answer() therefore rules folders out separately.
bool isGoogleType(const DriveFile& f) { return f.mimeType.startsWith(QLatin1String("application/vnd.google-apps")); }

Json metadata(const DriveFile& f) {
    Json parents = Json::array();
    for (const QString& p : f.parents) parents.push_back(p.toStdString());
    Json m = {{"kind", "drive#file"},
              {"id", f.id.toStdString()},
              {"name", f.name.toStdString()},
              {"mimeType", f.mimeType.toStdString()},
              {"parents", parents},
              {"trashed", f.trashed},
              {"modifiedTime", f.modifiedTime.toStdString()},
              {"webViewLink", "https://drive.example/file/d/" + f.id.toStdString() + "/view"},
              {"iconLink", "https://drive.example/icon/" + f.mimeType.toStdString()}};
    // Drive sends 64-bit numbers as JSON strings, so five bytes of content give "5", not 5.
    // Google's own types carry no size at all.
    if (!isGoogleType(f)) m["size"] = std::to_string(f.content.size());
    return m;
}

// Drive's query language, as far as the servers here speak it.
using Predicate = std::function<bool(const DriveFile&)>;

// Thrown at any point where the query leaves the supported grammar; list() catches it and answers
// 400.
struct QueryError {};

// A recursive-descent parser with one method per precedence level: orExpression calls
// andExpression, which calls unary, which calls term. So "a or b and c" groups as a or (b and c).
// The predicates hold copies of what they need and may outlive the parser, which list() relies on.
// An instance parses once, as _i is never reset.
class QueryParser {
public:
    explicit QueryParser(const QString& text) : _s(text) {}

    Predicate parse() {
        Predicate p = orExpression();
        skipBlanks();
        // Leftover text is an error: "trashed = false name" stops after false and is refused
        // rather than half applied.
        if (_i != _s.size()) throw QueryError{};
        return p;
    }

private:
    void skipBlanks() {
        while (_i < _s.size() && _s[_i].isSpace()) ++_i;
    }
    // Consumes w only when it stands as a whole word, so "or" does not match the start of "order".
    // On a mismatch only blanks have been skipped, which lets callers try one alternative after
    // another. Matching is case-sensitive.
    bool word(const char* w) {
        skipBlanks();
        const QString lit = QString::fromLatin1(w);
        if (_s.mid(_i, lit.size()) != lit) return false;
        const qsizetype end = _i + lit.size();
        if (end < _s.size() && (_s[end].isLetterOrNumber() || _s[end] == u'_')) return false;
        _i = end;
        return true;
    }
    // Unlike word(), needs no boundary after the match, so "trashed=true" parses without blanks.
    bool symbol(const char* sym) {
        skipBlanks();
        const QString lit = QString::fromLatin1(sym);
        if (_s.mid(_i, lit.size()) != lit) return false;
        _i += lit.size();
        return true;
    }
    // Reads a single-quoted string and returns it unescaped. A backslash may only precede a quote
    // or another backslash: 'it\'s' gives it's, while '\n' or a missing closing quote throws.
    QString literal() {
        skipBlanks();
        if (_i >= _s.size() || _s[_i] != u'\'') throw QueryError{};
        ++_i;
        QString out;
        while (true) {
            if (_i >= _s.size()) throw QueryError{};
            const QChar c = _s[_i++];
            if (c == u'\'') return out;
            if (c == u'\\') {
                if (_i >= _s.size() || (_s[_i] != u'\'' && _s[_i] != u'\\')) throw QueryError{};
                out += _s[_i++];
                continue;
            }
            out += c;
        }
    }
    Predicate orExpression() {
        Predicate left = andExpression();
        while (word("or")) {
            Predicate right = andExpression();
            // left is captured by value because it is reassigned here; a reference would make the
            // new predicate call itself. The loop makes chains left-associative.
            left = [left, right](const DriveFile& f) { return left(f) || right(f); };
        }
        return left;
    }
    Predicate andExpression() {
        Predicate left = unary();
        while (word("and")) {
            Predicate right = unary();
            left = [left, right](const DriveFile& f) { return left(f) && right(f); };
        }
        return left;
    }
    Predicate unary() {
        if (word("not")) {
            Predicate inner = unary();
            // The operand comes from unary(), so "not" binds tighter than "and": "not a and b"
            // means (not a) and b. Repeated "not" works too.
            return [inner](const DriveFile& f) { return !inner(f); };
        }
        if (symbol("(")) {
            Predicate inner = orExpression();
            if (!symbol(")")) throw QueryError{};
            return inner;
        }
        return term();
    }
    Predicate term() {
        skipBlanks();
        // A leading quote can only begin the form 'id' in parents; the other terms start with a
        // field name.
        if (_i < _s.size() && _s[_i] == u'\'') {
            const QString id = literal();
            if (!word("in") || !word("parents")) throw QueryError{};
            return [id](const DriveFile& f) { return f.parents.contains(id); };
        }
        if (word("trashed")) {
            const bool equal = symbol("=") ? true : symbol("!=") ? false : throw QueryError{};
            const bool value = word("true") ? true : word("false") ? false : throw QueryError{};
            // Comparing with equal flips the result for "!=". For "trashed != false" and a trashed
            // file: (true == false) is false, which equals equal, so the file matches.
            return [equal, value](const DriveFile& f) { return (f.trashed == value) == equal; };
        }
        if (word("fullText")) {
            if (!word("contains")) throw QueryError{};
            const QString text = literal();
            return [text](const DriveFile& f) {
                // Full text is a plain case-insensitive substring search over the content, read as
                // UTF-8, and the name.
                return QString::fromUtf8(f.content).contains(text, Qt::CaseInsensitive) ||
                       f.name.contains(text, Qt::CaseInsensitive);
            };
        }
        const bool isName = word("name");
        // The last two fields share the code below, so anything that is neither name nor mimeType
        // ends here as an error.
        if (!isName && !word("mimeType")) throw QueryError{};
        auto field = [isName](const DriveFile& f) { return isName ? f.name : f.mimeType; };
        if (word("contains")) {
            // "contains" is accepted for name only and ignores case, whereas = and != below
            // compare exactly.
            if (!isName) throw QueryError{};
            const QString text = literal();
            return [field, text](const DriveFile& f) { return field(f).contains(text, Qt::CaseInsensitive); };
        }
        const bool equal = symbol("!=") ? false : symbol("=") ? true : throw QueryError{};
        const QString text = literal();
        return [field, text, equal](const DriveFile& f) { return (field(f) == text) == equal; };
    }

    QString _s;
    // Index of the next unread character; it never passes _s.size().
    qsizetype _i = 0;
};

// The id of a files path: ".../files/<id>" or ".../files/<id>/export".
struct FilesPath {
    QString id; // empty for the collection
    bool export_ = false;
    // False for a path of another shape, which answer() turns into a 404.
    bool valid = true;
};

// Takes what follows the files prefix. Empty means the collection, "/x" the file x, "/x/export"
// its export, and "/x/y" is invalid. The split comes before decoding, so an id sent as "a%2Fb"
// stays one segment and becomes a/b.
FilesPath splitFilesPath(const QByteArray& rest) {
    FilesPath out;
    if (rest.isEmpty()) return out;
    if (!rest.startsWith('/')) return {{}, false, false};
    const QList<QByteArray> segments = rest.mid(1).split('/');
    out.id = QUrl::fromPercentEncoding(segments[0]);
    if (segments.size() == 2 && segments[1] == "export") out.export_ = true;
    else if (segments.size() != 1) out.valid = false;
    return out;
}

} // namespace

// Only a prefix test: "/drive/v3/filesX" passes here and gets its 404 in answer(), where the rest
// does not start with a slash.
bool FakeGoogleDrive::isDrivePath(const QByteArray& path) {
    return path.startsWith(kFilesPrefix) || path.startsWith(kUploadPrefix);
}

// The first pair with that key wins; a missing key gives a null string, which callers treat like
// an empty one. Plus signs become blanks before percent-decoding, so "a%2Bb+c" yields "a+b c" with
// the encoded plus intact.
QString FakeGoogleDrive::formValue(const RecordedRequest& r, const QString& key) {
    for (const QByteArray& pair : r.query.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        const QByteArray name = eq < 0 ? pair : pair.left(eq);
        if (QUrl::fromPercentEncoding(QByteArray(name).replace('+', ' ')) != key) continue;
        return QUrl::fromPercentEncoding(eq < 0 ? QByteArray() : pair.mid(eq + 1).replace('+', ' '));
    }
    return {};
}

QString FakeGoogleDrive::add(DriveFile file) {
    std::lock_guard lock(_mutex);
    if (file.id.isEmpty()) file.id = QStringLiteral("file-%1").arg(++_made);
    const auto same = std::find_if(_files.begin(), _files.end(), [&](const DriveFile& f) { return f.id == file.id; });
    // A known id is overwritten in place, keeping its position, which is the order list() gives
    // when no sort is asked for.
    if (same != _files.end()) *same = file;
    else _files.push_back(file);
    return file.id;
}

// An empty id lets add() assign one; the returned id is the one to use as a parent.
QString FakeGoogleDrive::addFolder(const QString& name, const QString& parent, const QString& id) {
    DriveFile folder;
    folder.id = id;
    folder.name = name;
    folder.mimeType = QString::fromLatin1(kFolderType);
    folder.parents = {parent};
    return add(folder);
}

// Returns a copy, so later patches or uploads do not show in it; call again to see them.
std::optional<DriveFile> FakeGoogleDrive::file(const QString& id) const {
    std::lock_guard lock(_mutex);
    for (const DriveFile& f : _files)
        if (f.id == id) return f;
    return std::nullopt;
}

std::vector<DriveFile> FakeGoogleDrive::files() const {
    std::lock_guard lock(_mutex);
    return _files;
}

void FakeGoogleDrive::failDownload(const QString& id, int status) {
    std::lock_guard lock(_mutex);
    _failingDownloads[id] = status;
}

// The path must have passed isDrivePath(), since a prefix's length is cut off without checking it
// again. Authorisation comes first, so an unaccepted token gets 401 even for a file that does not
// exist.
FakeResponse FakeGoogleDrive::answer(const RecordedRequest& r, bool authorised) {
    if (!authorised)
        return driveError(401, QStringLiteral("Request had invalid authentication credentials."), "authError");
    const bool isUpload = r.path.startsWith(kUploadPrefix);
    const FilesPath target = splitFilesPath(r.path.mid(isUpload ? kUploadPrefix.size() : kFilesPrefix.size()));
    if (!target.valid) return driveError(404, QStringLiteral("Not Found"), "notFound");
    if (isUpload) return upload(r, target.id);
    if (target.id.isEmpty()) {
        if (r.method == "GET") return list(r);
        if (r.method != "POST") return driveError(405, QStringLiteral("Method Not Allowed"), "methodNotAllowed");
        Json body;
        try {
            body = r.json();
        } catch (const std::exception&) {
            return driveError(400, QStringLiteral("Invalid JSON payload received."), "parseError");
        }
        DriveFile created;
        created.name = QString::fromStdString(body.value("name", std::string()));
        created.mimeType = QString::fromStdString(body.value("mimeType", std::string("application/octet-stream")));
        created.parents = {QStringLiteral("root")};
        if (body.contains("parents")) {
            // A given list replaces the default rather than adding to it: ["p1"] leaves p1 alone,
            // and an empty list leaves no parent.
            created.parents.clear();
            for (const Json& p : body["parents"]) created.parents << QString::fromStdString(p.get<std::string>());
        }
        // add() and file() each lock _mutex themselves, so it must not be held yet. Reading the
        // file back gives metadata with the assigned id.
        const QString id = add(created);
        return FakeResponse::json(metadata(*file(id)));
    }

    // Held to the end of the method, because found points into _files and another thread's add or
    // delete could invalidate it.
    std::unique_lock lock(_mutex);
    const auto found =
        std::find_if(_files.begin(), _files.end(), [&](const DriveFile& f) { return f.id == target.id; });
    if (found == _files.end()) return notFound(target.id);
    if (r.method == "DELETE") {
        _files.erase(found);
        return FakeResponse::text({}, 204);
    }
    if (r.method == "PATCH") {
        Json body;
        try {
            body = r.json();
        } catch (const std::exception&) {
            return driveError(400, QStringLiteral("Invalid JSON payload received."), "parseError");
        }
        if (body.contains("trashed")) found->trashed = body["trashed"].get<bool>();
        return FakeResponse::json(metadata(*found));
    }
    if (r.method != "GET") return driveError(405, QStringLiteral("Method Not Allowed"), "methodNotAllowed");
    if (target.export_) {
        const QString as = formValue(r, QStringLiteral("mimeType"));
        if (!isGoogleType(*found) || isFolder(*found))
            return driveError(403, QStringLiteral("Export only supports Docs Editors files."), "fileNotExportable");
        const bool sheet = found->mimeType == QLatin1String("application/vnd.google-apps.spreadsheet");
        // Each kind has one export format, CSV for spreadsheets and plain text for the rest. The
        // stored content goes out as it is, with no conversion, so tests must add it in that form.
        if (as != (sheet ? QLatin1String("text/csv") : QLatin1String("text/plain")))
            return driveError(400, QStringLiteral("The requested conversion is not supported."), "badRequest");
        return FakeResponse::text(found->content, 200, as.toUtf8());
    }
    if (formValue(r, QStringLiteral("alt")) == QLatin1String("media")) {
        if (const auto failing = _failingDownloads.find(found->id); failing != _failingDownloads.end())
            return notFound(found->id);
        // Google's own types have no binary content to download; clients must use the export path
        // instead.
        if (isGoogleType(*found))
            return driveError(403,
                              QStringLiteral("Only files with binary content can be downloaded. Use Export with Docs "
                                             "Editors files."),
                              "fileNotDownloadable");
        return FakeResponse::text(found->content, 200, "application/octet-stream");
    }
    return FakeResponse::json(metadata(*found));
}

// Trashed files are listed too unless the query excludes them.
FakeResponse FakeGoogleDrive::list(const RecordedRequest& r) {
    Predicate match = [](const DriveFile&) { return true; };
    const QString q = formValue(r, QStringLiteral("q"));
    if (!q.isEmpty()) {
        try {
            match = QueryParser(q).parse();
        } catch (const QueryError&) {
            return driveError(400, QStringLiteral("Invalid Value"), "invalid");
        }
    }
    std::vector<DriveFile> found;
    {
        // Matches are copied under the lock, so sorting and building the answer run without it.
        std::lock_guard lock(_mutex);
        for (const DriveFile& f : _files)
            if (match(f)) found.push_back(f);
    }
    const QString orderBy = formValue(r, QStringLiteral("orderBy"));
    auto byName = [](const DriveFile& a, const DriveFile& b) {
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    };
    // Sorts are stable, so ties keep their stored order; an orderBy other than these three leaves
    // the stored order unchanged.
    if (orderBy == QLatin1String("folder,name"))
        std::stable_sort(found.begin(), found.end(), [&](const DriveFile& a, const DriveFile& b) {
            // Folders come before files, and names decide only within the same kind.
            if (isFolder(a) != isFolder(b)) return isFolder(a);
            return byName(a, b);
        });
    else if (orderBy == QLatin1String("name")) std::stable_sort(found.begin(), found.end(), byName);
    else if (orderBy == QLatin1String("modifiedTime desc"))
        std::stable_sort(found.begin(), found.end(),
                         [](const DriveFile& a, const DriveFile& b) { return a.modifiedTime > b.modifiedTime; });
    const int pageSize = std::clamp(formValue(r, QStringLiteral("pageSize")).toInt(), 1, 1000);
    Json files = Json::array();
    for (size_t i = 0; i < found.size() && static_cast<int>(i) < pageSize; ++i) files.push_back(metadata(found[i]));
    Json answer = {{"kind", "drive#fileList"}};
    // The token tells the client that matches were cut off: three matches with pageSize 2 give two
    // files and a token, while two matches give none.
    if (static_cast<int>(found.size()) > pageSize) answer["nextPageToken"] = "page-2";
    answer["files"] = files;
    return FakeResponse::json(answer);
}

// With an id, replaces the content of an existing file; without one, creates a file from metadata
// and content in a single request.
FakeResponse FakeGoogleDrive::upload(const RecordedRequest& r, const QString& id) {
    const QString type = formValue(r, QStringLiteral("uploadType"));
    if (!id.isEmpty()) {
        if (r.method != "PATCH" || type != QLatin1String("media"))
            return driveError(400, QStringLiteral("Bad Request"), "badRequest");
        std::lock_guard lock(_mutex);
        const auto found = std::find_if(_files.begin(), _files.end(), [&](const DriveFile& f) { return f.id == id; });
        if (found == _files.end()) return notFound(id);
        found->content = r.body;
        // A fixed time keeps answers repeatable from run to run. Name, type and parents stay as
        // they were.
        found->modifiedTime = QStringLiteral("2026-06-01T00:00:00.000Z");
        return FakeResponse::json(metadata(*found));
    }
    if (r.method != "POST" || type != QLatin1String("multipart"))
        return driveError(400, QStringLiteral("Bad Request"), "badRequest");
    // multipart/related: the JSON metadata, then the content.
    const QByteArray contentType = r.header("Content-Type");
    const QByteArray marker = "boundary=";
    if (!contentType.startsWith("multipart/related;") || !contentType.contains(marker))
        return driveError(400, QStringLiteral("Bad content type"), "badContent");
    // Takes everything up to the end of the header, so the boundary has to be its last parameter
    // and unquoted.
    const QByteArray boundary = contentType.mid(contentType.indexOf(marker) + marker.size());
    const QByteArray delimiter = "--" + boundary;
    const QByteArray& body = r.body;
    if (!body.startsWith(delimiter + "\r\n") || !body.endsWith("\r\n" + delimiter + "--"))
        return driveError(400, QStringLiteral("Malformed multipart body"), "badContent");
    // Cuts the opening delimiter with its line break (size + 2) and the closing line break,
    // delimiter and two dashes (size + 4), hence 2 * size + 6 in all. With boundary "b1" the
    // delimiter has 4 bytes, so 6 go in front and 8 at the end.
    const QByteArray inner = body.mid(delimiter.size() + 2, body.size() - 2 * delimiter.size() - 6);
    const qsizetype split = inner.indexOf("\r\n" + delimiter + "\r\n");
    if (split < 0) return driveError(400, QStringLiteral("Malformed multipart body"), "badContent");
    // A part's headers end at the first blank line; what follows is its body, which may itself
    // contain blank lines. A part without one is malformed.
    auto partBody = [](const QByteArray& part) -> std::optional<QByteArray> {
        const qsizetype end = part.indexOf("\r\n\r\n");
        if (end < 0) return std::nullopt;
        return part.mid(end + 4);
    };
    const std::optional<QByteArray> meta = partBody(inner.left(split));
    // Skips the separator found above: the delimiter plus a line break of two bytes on either
    // side.
    const std::optional<QByteArray> data = partBody(inner.mid(split + delimiter.size() + 4));
    if (!meta || !data) return driveError(400, QStringLiteral("Malformed multipart body"), "badContent");
    Json m;
    try {
        m = Json::parse(meta->toStdString());
    } catch (const std::exception&) {
        return driveError(400, QStringLiteral("Invalid JSON payload received."), "parseError");
    }
    DriveFile created;
    created.name = QString::fromStdString(m.value("name", std::string()));
    created.mimeType = QString::fromStdString(m.value("mimeType", std::string("application/octet-stream")));
    if (m.contains("parents")) {
        created.parents.clear();
        for (const Json& p : m["parents"]) created.parents << QString::fromStdString(p.get<std::string>());
    }
    created.content = *data;
    // _mutex is free on this path, as the lock above belongs to the replace branch; add() and
    // file() take it in turn.
    const QString made = add(created);
    return FakeResponse::json(metadata(*file(made)));
}

} // namespace test_support
