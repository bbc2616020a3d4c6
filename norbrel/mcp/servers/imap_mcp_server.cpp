/*
 * Serves three mail tools, listing folders, searching and reading one message, on top of the IMAP
 * client and the MIME parser. executeTool reads the credentials from the settings on each call,
 * refuses when host, username or password is blank, loads the MIME library for the two tools that
 * decode, and hands over to one coroutine per tool. Each of these opens its own connection, logs
 * out and wraps its JSON with _ok; a failure becomes a logged _error answer after a best-effort
 * logout. No connection outlives a call, so the folder is selected again each time. Criteria
 * decides whether search text travels as folded ASCII or as a UTF-8 literal.
 */
#include "norbrel/mcp/servers/imap_mcp_server.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/lenient_read.h"
#include "norbrel/mcp/servers/imap_client.h"
#include "norbrel/mcp/servers/mime_message.h"
#include "norbrel/services/delivery/loaded_settings.h"
#include "norbrel/utils/app_logger.h"

#include <QCoroFuture>
#include <QRegularExpression>
#include <QtConcurrent>

#include <algorithm>
#include <memory>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;
namespace json = mcp_core::json;

// The class only declares this type; the tool coroutines take it by value, so its definition has
// to stand before theirs.
struct ImapMcpServer::Account {
    imap::Account imap;
};

namespace {

using Json = mcp_core::Json;

const QString kTag = u"[IMAP MCP] "_s;

// The folded form of one code point above 127; nullptr when it is dropped.
const char* folded(char32_t c) {
    // Only precomposed Latin-1 letters are mapped. A letter followed by a combining accent
    // (U+0301, say) gets nullptr for the accent, which makes addText send the whole text as UTF-8.
    if (c >= 224 && c <= 229) return "a";
    if (c == 230) return "ae";
    if (c == 231) return "c";
    if (c >= 232 && c <= 235) return "e";
    if (c >= 236 && c <= 239) return "i";
    if (c == 240) return "d";
    if (c == 241) return "n";
    // 247, the division sign, sits inside this run and is left out on purpose of the range; 215,
    // the multiplication sign, is skipped the same way among the capitals.
    if ((c >= 242 && c <= 246) || c == 248) return "o";
    if (c >= 249 && c <= 252) return "u";
    if (c == 253 || c == 255) return "y";
    if (c == 223) return "ss";
    if (c >= 192 && c <= 197) return "A";
    if (c == 198) return "AE";
    if (c == 199) return "C";
    if (c >= 200 && c <= 203) return "E";
    if (c >= 204 && c <= 207) return "I";
    if (c == 208) return "D";
    if (c == 209) return "N";
    if ((c >= 210 && c <= 214) || c == 216) return "O";
    if (c >= 217 && c <= 220) return "U";
    if (c == 221) return "Y";
    return nullptr;
}

// True as soon as one character has no ASCII form. Plain ASCII and text such as "Zoë" give false,
// while one Cyrillic letter in an otherwise Latin text gives true.
bool foldingDrops(const QString& text) {
    for (char32_t c : text.toUcs4())
        if (c > 127 && !folded(c)) return true;
    return false;
}

// A name with an email gives the name and then the email in angle brackets; with only one of them,
// that one stands alone. An entry with neither is skipped, so no stray comma appears.
QString fmtAddresses(const std::vector<imap::Address>& list) {
    QStringList entries;
    for (const imap::Address& a : list) {
        const QString name = a.name.trimmed();
        const QString email = a.email.trimmed();
        if (!name.isEmpty() && !email.isEmpty()) entries << name + u" <"_s + email + u'>';
        else if (!email.isEmpty()) entries << email;
        else if (!name.isEmpty()) entries << name;
    }
    return entries.join(u", "_s);
}

// Gives an empty string both when the server sent no envelope and when its date does not parse, so
// a bad date never fails the whole call. mime::loadLibrary() has run by then, because executeTool
// awaits loadMime() first.
QString isoDate(const std::optional<imap::Envelope>& envelope) {
    if (!envelope) return {};
    const std::optional<mcp_core::DateTime> date = mime::parseDate(envelope->date);
    return date ? date->toIso8601() : QString();
}

// IMAP flag names are case-insensitive, so "\SEEN" counts as well.
bool isSeen(const QStringList& flags) {
    return std::any_of(flags.begin(), flags.end(),
                       [](const QString& f) { return f.compare(u"\\Seen"_s, Qt::CaseInsensitive) == 0; });
}

// Depth-first search in document order, the part itself before its children. The type must match
// exactly and the part must hold decoded text, which lets callers dereference text unchecked. The
// pointer leads into the given tree and is valid only as long as that tree.
const mime::Part* firstOfType(const mime::Part& part, const QString& type) {
    if (part.mediaType == type && part.text) return &part;
    for (const mime::Part& child : part.children)
        if (const mime::Part* found = firstOfType(child, type)) return found;
    return nullptr;
}

// Searching and reading decode what they fetch with GMime, loaded on first
// use; the first load reads the library from disk, so a worker does it.
// Empty once loaded, else why it cannot be.
QCoro::Task<QString> loadMime() {
    // The lambda catches everything on the worker and turns it into text, so the future carries a
    // plain string and awaiting it does not rethrow a load failure.
    auto loading = QtConcurrent::run([] {
        try {
            mime::loadLibrary();
            return QString();
        } catch (...) {
            return mcp_core::errorText(std::current_exception());
        }
    });
    co_return co_await loading;
}

// Cleanup after a failed call. The pointer is null when opening the connection was what failed.
// Ownership stays with the caller, whose unique_ptr must live until this task has finished.
QCoro::Task<void> safeLogout(imap::Connection* connection) {
    if (!connection) co_return;
    try {
        auto closing = connection->logout();
        co_await closing;
    } catch (...) {
        // The call has already failed; its own error is the one to report.
    }
}

Json objectSchema(Json properties, Json required) {
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    schema["required"] = std::move(required);
    return schema;
}

Json property(const char* type, const char* description) { return Json{{"type", type}, {"description", description}}; }

// The criteria of one search: the pieces sent and the text logged.
struct Criteria {
    std::vector<imap::Piece> pieces;
    QStringList shown;
    // Set once any text goes out as a UTF-8 literal; it then governs the charset of the whole
    // search, not just that one piece.
    bool utf8 = false;

    // Sends the item as it stands, without quoting, so it must already be valid IMAP syntax. The
    // separating space comes before every criterion but the first: FROM "Zoe" followed by UNSEEN
    // is sent as FROM "Zoe" UNSEEN.
    void add(const QByteArray& item, const QString& logged) {
        if (!pieces.empty()) pieces.push_back({" ", false});
        pieces.push_back({item, false});
        shown << logged;
    }
    // Adds a keyword with free text in one of two forms. "Zoë" folds completely and becomes the
    // quoted string "Zoe". Text with a character that has no ASCII form keeps all its characters,
    // accents included, and goes out as a literal after the keyword.
    void addText(const char* keyword, const QString& value) {
        if (!pieces.empty()) pieces.push_back({" ", false});
        if (foldingDrops(value)) {
            // Folding would cut this text down (to nothing, for another script),
            // and an empty text matches every message: send it whole.
            QByteArray bytes = value.toUtf8();
            // An IMAP literal may hold any byte except NUL.
            bytes.replace('\0', QByteArray());
            // The keyword is a piece of its own, since a literal's announced length must cover the
            // search text alone.
            pieces.push_back({QByteArray(keyword) + ' ', false});
            pieces.push_back({bytes, true});
            utf8 = true;
            // The log shows the literal in quoted form, so the criteria read as one line although
            // the text was sent differently.
            shown << QString::fromLatin1(keyword) + u' ' + QString::fromUtf8(imap::quoted(bytes));
            return;
        }
        // The folded text is pure ASCII, so toLatin1() loses nothing, and quoted() keeps quotes
        // and backslashes in the value from ending the string early.
        const QByteArray item =
            QByteArray(keyword) + ' ' + imap::quoted(ImapMcpServer::_toAsciiSearch(value).toLatin1());
        pieces.push_back({item, false});
        shown << QString::fromLatin1(item);
    }
    // Builds the argument that follows UID SEARCH and leaves the criteria unchanged.
    std::vector<imap::Piece> command() const {
        std::vector<imap::Piece> out;
        // IMAP expects the charset ahead of the first criterion. Folded ASCII pieces in the same
        // search are valid UTF-8 too, so mixing both forms works.
        if (utf8) out.push_back({"CHARSET UTF-8 ", false});
        // SEARCH needs at least one key; ALL matches the whole mailbox when no filter was given.
        // text() mirrors this for the log.
        if (pieces.empty()) out.push_back({"ALL", false});
        out.insert(out.end(), pieces.begin(), pieces.end());
        return out;
    }
    QString text() const { return shown.isEmpty() ? u"ALL"_s : shown.join(u' '); }
};

} // namespace

QString ImapMcpServer::type() const { return u"imap"_s; }
QString ImapMcpServer::displayName() const { return u"IMAP Email"_s; }
QString ImapMcpServer::description() const {
    return u"Search and read emails from any IMAP mailbox. Uses the IMAP credentials configured in Settings → Data "
           "Sources."_s;
}
QString ImapMcpServer::iconName() const { return u"email"_s; }

// No parameters per server: executeTool takes the account from the application's settings.
mcp_core::Json ImapMcpServer::initParamSchema() const { return objectSchema(Json::object(), Json::array()); }
mcp_core::Json ImapMcpServer::defaultInitParams() const { return Json::object(); }

QString ImapMcpServer::defaultSystemPrompt() const {
    return u"IMAP email tools: Use list_folders to discover available mailbox folders. Use search_emails to find "
           "messages — combine from/to/subject/body/since/before/unseen filters. Date format for since/before: "
           "YYYY-MM-DD. Use read_email with the uid and folder returned by search_emails to retrieve the full "
           "message body."_s;
}

std::vector<McpToolDescriptor> ImapMcpServer::tools() const {
    Json search = Json::object();
    // The default named here has to agree with the fallback that _searchEmails passes to _argStr;
    // the same holds for the folder of read_email.
    search["folder"] = {
        {"type", "string"},
        {"description", "Mailbox folder to search (default: INBOX). Use list_folders to discover folder names."},
        {"default", "INBOX"}};
    search["from"] = property("string", "Filter by sender address or name (partial match).");
    search["to"] = property("string", "Filter by recipient address or name (partial match).");
    search["subject"] = property("string", "Filter by subject keyword.");
    search["body"] = property("string", "Full-text search in message body.");
    search["since"] = property("string", "Return emails on or after this date. Format: YYYY-MM-DD.");
    search["before"] = property("string", "Return emails before this date. Format: YYYY-MM-DD.");
    search["unseen"] = property("boolean", "If true, return only unread (unseen) emails.");
    // The figures in this description are enforced by the clamp in _searchEmails, so change both
    // together.
    search["maxResults"] = {{"type", "integer"},
                            {"description", "Maximum number of results to return (default: 20, max: 50)."},
                            {"default", 20}};
    Json read = Json::object();
    read["uid"] = property("integer", "The UID of the email (from search_emails result).");
    read["folder"] = {{"type", "string"}, {"description", "Mailbox folder (default: INBOX)."}, {"default", "INBOX"}};
    // These names are compared literally in executeTool; a tool renamed only here would end in the
    // unknown-tool error.
    return {
        {u"list_folders"_s,
         u"List all available IMAP folders / mailboxes on the server. Call this first if you need to search in a "
         "folder other than INBOX."_s,
         objectSchema(Json::object(), Json::array())},
        {u"search_emails"_s,
         u"Search emails in an IMAP mailbox. Returns uid, from, to, subject, date and seen-status for each match. "
         "Pass the uid to read_email to get the full body."_s,
         objectSchema(std::move(search), Json::array())},
        {u"read_email"_s,
         u"Read the full content of a specific email. Use the uid and folder from the search_emails result."_s,
         objectSchema(std::move(read), Json::array({"uid"}))},
    };
}

QCoro::Task<mcp_core::Json> ImapMcpServer::executeTool(QString toolName, Json arguments) {
    auto loading = loadedDataSourcesSettings();
    const std::shared_ptr<DataSourcesSettingsService> settings = co_await loading;
    // Filled afresh on each call, so changed settings take effect with the next one.
    Account account;
    account.imap.host = mcp_core::trimWhitespace(settings->imapHost());
    account.imap.username = mcp_core::trimWhitespace(settings->imapUsername());
    account.imap.password = mcp_core::trimWhitespace(settings->imapPassword());
    account.imap.port = settings->imapPort();
    account.imap.implicitTls = settings->imapUseSsl();
    // Checked after trimming, so a value of spaces counts as missing. The check comes before the
    // tool name is looked at: without credentials an unknown tool also gets this answer.
    if (account.imap.host.isEmpty() || account.imap.username.isEmpty() || account.imap.password.isEmpty())
        co_return _error(
            u"IMAP credentials not configured. Please set IMAP host, username and password in Settings "
            "→ Data Sources."_s);
    if (toolName == u"list_folders"_s) {
        auto running = _listFolders(std::move(account));
        co_return co_await running;
    }
    const bool search = toolName == u"search_emails"_s;
    // list_folders needs no MIME decoding and therefore keeps working when the library cannot be
    // loaded. For the other two, a load failure ends the call before any connection is opened.
    if (search || toolName == u"read_email"_s) {
        auto loading = loadMime();
        const QString missing = co_await loading;
        if (!missing.isEmpty()) {
            log.warning(kTag + toolName + u" error: "_s + missing);
            co_return _error((search ? u"IMAP search error: "_s : u"IMAP read error: "_s) + missing);
        }
    }
    if (search) {
        auto running = _searchEmails(std::move(account), std::move(arguments));
        co_return co_await running;
    }
    if (toolName == u"read_email"_s) {
        auto running = _readEmail(std::move(account), std::move(arguments));
        co_return co_await running;
    }
    co_return _error(u"Unknown IMAP tool: "_s + toolName);
}

QCoro::Task<mcp_core::Json> ImapMcpServer::_listFolders(Account account) {
    // Declared outside the try block so that the cleanup after it can still reach the connection;
    // it stays null if open() throws.
    std::unique_ptr<imap::Connection> connection;
    QString error;
    try {
        auto opening = imap::Connection::open(account.imap);
        connection = co_await opening;
        // The pattern % does not match the hierarchy delimiter, so this asks for the top level
        // only, where * would descend into subfolders.
        auto listing = connection->list(QString(), u"%"_s);
        const QStringList folders = co_await listing;
        auto closing = connection->logout();
        co_await closing;
        log.info(kTag + u"list_folders → "_s + QString::number(folders.size()) + u" folders"_s);
        Json result = Json::object();
        result["folders"] = json::textList(folders);
        co_return _ok(result);
    } catch (...) {
        error = mcp_core::errorText(std::current_exception());
    }
    // C++ forbids co_await inside a catch handler. The handler therefore only stores the text, and
    // the logout and the error answer follow here, reached only after a failure because the try
    // block returns on success.
    log.warning(kTag + u"list_folders error: "_s + error);
    auto closing = safeLogout(connection.get());
    co_await closing;
    co_return _error(u"IMAP error listing folders: "_s + error);
}

// Both parameters are taken by value: the coroutine is suspended several times, and its own copies
// stay valid whatever the caller does meanwhile.
QCoro::Task<mcp_core::Json> ImapMcpServer::_searchEmails(Account account, Json arguments) {
    const QString folder = _argStr(arguments, "folder", u"INBOX"_s);
    const QString from = _argStr(arguments, "from", {});
    const QString to = _argStr(arguments, "to", {});
    const QString subject = _argStr(arguments, "subject", {});
    const QString body = _argStr(arguments, "body", {});
    const QString since = _argStr(arguments, "since", {});
    const QString before = _argStr(arguments, "before", {});
    const bool unseen = json::optionalBool(arguments, "unseen").value_or(false);
    // Out-of-range requests are pulled to the nearest limit rather than refused: 0 becomes 1 and
    // 200 becomes 50.
    const std::int64_t maxResults = std::clamp<std::int64_t>(json::integerOr(arguments, "maxResults", 20), 1, 50);

    Criteria criteria;
    if (!from.isEmpty()) criteria.addText("FROM", from);
    if (!to.isEmpty()) criteria.addText("TO", to);
    if (!subject.isEmpty()) criteria.addText("SUBJECT", subject);
    if (!body.isEmpty()) criteria.addText("BODY", body);
    for (const auto& [keyword, value] : {std::pair{"SINCE", since}, std::pair{"BEFORE", before}}) {
        if (value.isEmpty()) continue;
        const std::optional<mcp_core::DateTime> date = _parseYmd(value);
        // A date that does not parse adds no criterion, and the search runs without that bound.
        if (!date) continue;
        const QString item = QString::fromLatin1(keyword) + u' ' + _imapDate(*date);
        criteria.add(item.toLatin1(), item);
    }
    if (unseen) criteria.add("UNSEEN", u"UNSEEN"_s);
    // Logged before connecting, so the criteria are on record even when the connection fails.
    log.info(kTag + u"search_emails folder="_s + folder + u" criteria=\""_s + criteria.text() + u"\" max="_s +
             QString::number(maxResults));

    std::unique_ptr<imap::Connection> connection;
    QString error;
    try {
        auto opening = imap::Connection::open(account.imap);
        connection = co_await opening;
        auto selecting = connection->select(folder);
        co_await selecting;
        auto searching = connection->uidSearch(criteria.command());
        std::vector<std::int64_t> uids = co_await searching;
        // Taken before the list is cut down, so the answer can report how many messages matched in
        // all.
        const auto total = static_cast<std::int64_t>(uids.size());
        // Finding nothing is a normal result, not an error. It has to end here, because a UID
        // FETCH needs at least one UID.
        if (uids.empty()) {
            auto closing = connection->logout();
            co_await closing;
            Json result = Json::object();
            result["messages"] = Json::array();
            result["total"] = 0;
            result["folder"] = json::text(folder);
            co_return _ok(result);
        }
        // Keeps the tail of the list. UIDs grow as messages are added, so with an ascending answer
        // these are the newest: of 120 matches with a maximum of 20, the first 100 are erased. The
        // guard keeps the iterator arithmetic inside the vector.
        if (total > maxResults) uids.erase(uids.begin(), uids.end() - maxResults);
        // Asks for no body, so even large messages cost only their headers' worth of data.
        auto fetching = connection->uidFetch(uids, "(UID ENVELOPE FLAGS)");
        std::vector<imap::FetchedMessage> messages = co_await fetching;
        auto closing = connection->logout();
        co_await closing;

        // Turns an ascending answer round, so that the newest message comes first.
        std::reverse(messages.begin(), messages.end());
        Json summaries = Json::array();
        for (const imap::FetchedMessage& m : messages) {
            Json s = Json::object();
            // 0 stands for an answer without a UID; IMAP never assigns 0 to a message.
            const std::int64_t uid = m.uid.value_or(0);
            s["uid"] = uid;
            s["id"] = std::to_string(uid);
            s["folder"] = json::text(folder);
            s["seq"] = m.sequence;
            s["from"] = json::text(m.envelope ? fmtAddresses(m.envelope->from) : QString());
            s["to"] = json::text(m.envelope ? fmtAddresses(m.envelope->to) : QString());
            s["subject"] = json::text(m.envelope ? m.envelope->subject : QString());
            s["date"] = json::text(isoDate(m.envelope));
            s["seen"] = isSeen(m.flags);
            summaries.push_back(std::move(s));
        }
        log.info(kTag + u"search_emails → "_s + QString::number(summaries.size()) + u" of "_s + QString::number(total) +
                 u" results"_s);
        Json result = Json::object();
        result["messages"] = std::move(summaries);
        result["total"] = total;
        // Counts the messages the server actually answered with, which can be fewer than were
        // asked for if some vanished between the search and the fetch.
        result["returned"] = static_cast<std::int64_t>(messages.size());
        result["folder"] = json::text(folder);
        co_return _ok(result);
    } catch (...) {
        error = mcp_core::errorText(std::current_exception());
    }
    log.warning(kTag + u"search_emails error: "_s + error);
    auto closing = safeLogout(connection.get());
    co_await closing;
    co_return _error(u"IMAP search error: "_s + error);
}

QCoro::Task<mcp_core::Json> ImapMcpServer::_readEmail(Account account, Json arguments) {
    // The UID is the one argument without a fallback, so the call is refused before a connection
    // is opened.
    const std::optional<std::int64_t> uid = json::optionalInteger(arguments, "uid");
    if (!uid) co_return _error(u"Parameter \"uid\" is required."_s);
    const QString folder = _argStr(arguments, "folder", u"INBOX"_s);
    log.info(kTag + u"read_email uid="_s + QString::number(*uid) + u" folder="_s + folder);

    std::unique_ptr<imap::Connection> connection;
    QString error;
    try {
        auto opening = imap::Connection::open(account.imap);
        connection = co_await opening;
        auto selecting = connection->select(folder);
        co_await selecting;
        auto fetching = connection->uidFetch({*uid}, "(UID ENVELOPE FLAGS BODY[])");
        std::vector<imap::FetchedMessage> messages = co_await fetching;
        auto closing = connection->logout();
        co_await closing;
        // A UID that does not exist is no protocol error: the server simply sends no message data.
        // This is the only place where such a UID is noticed.
        if (messages.empty())
            co_return _error(u"Email uid="_s + QString::number(*uid) + u" not found in folder \""_s + folder +
                             u"\"."_s);
        const imap::FetchedMessage& m = messages.front();
        log.info(kTag + u"read_email found uid="_s + QString::number(*uid) + u" in folder="_s + folder);

        // A missing body is parsed as an empty message, so the headers from the envelope can still
        // be returned. The two part pointers below lead into root, which must stay alive until
        // their text is copied.
        const mime::Part root = mime::parseMessage(m.body.value_or(QByteArray()));
        const mime::Part* plainPart = firstOfType(root, u"text/plain"_s);
        const mime::Part* htmlPart = firstOfType(root, u"text/html"_s);
        QString plain = plainPart ? *plainPart->text : QString();
        QString html = htmlPart ? *htmlPart->text : QString();
        // Fallback for mail that has only HTML: each tag becomes a space, then runs of whitespace
        // shrink to one. Two paragraphs "Hi" and "you" give "Hi you" instead of "Hiyou". Entities
        // are not decoded. The replacement works on a copy, so htmlBody keeps its markup.
        if (plain.isEmpty() && !html.isEmpty()) {
            static const QRegularExpression tag(u"<[^>]*>"_s);
            static const QRegularExpression space(u"\\s+"_s, QRegularExpression::UseUnicodePropertiesOption);
            plain = QString(html).replace(tag, u" "_s).replace(space, u" "_s).trimmed();
        }
        // The cuts come after the fallback, so text derived from HTML is capped too, yet was
        // derived from the uncut HTML. The marker is added on top: 7500 characters become the
        // first 6000 plus the marker line.
        if (plain.size() > 6000) plain = plain.left(6000) + u"\n[truncated — body too long]"_s;
        if (html.size() > 12000) html = html.left(12000) + u"\n<!-- truncated -->"_s;
        QStringList attachments;
        _collectAttachmentNames(root, attachments);

        Json result = Json::object();
        // Falls back to the requested UID if the answer did not repeat it.
        result["uid"] = m.uid.value_or(*uid);
        result["folder"] = json::text(folder);
        result["from"] = json::text(m.envelope ? fmtAddresses(m.envelope->from) : QString());
        result["to"] = json::text(m.envelope ? fmtAddresses(m.envelope->to) : QString());
        result["cc"] = json::text(m.envelope ? fmtAddresses(m.envelope->cc) : QString());
        result["subject"] = json::text(m.envelope ? m.envelope->subject : QString());
        result["date"] = json::text(isoDate(m.envelope));
        result["seen"] = isSeen(m.flags);
        result["body"] = json::text(plain);
        result["htmlBody"] = json::text(html);
        result["attachments"] = json::textList(attachments);
        co_return _ok(result);
    } catch (...) {
        error = mcp_core::errorText(std::current_exception());
    }
    log.warning(kTag + u"read_email error: "_s + error);
    auto closing = safeLogout(connection.get());
    co_await closing;
    co_return _error(u"IMAP read error: "_s + error);
}

// Reads an argument leniently as text. A plain value is trimmed, and a number such as 5 becomes
// "5". An array is joined with commas: an object named Ann and the string "Bob" give "Ann, Bob". A
// missing key or an empty outcome gives the default.
QString ImapMcpServer::_argStr(const Json& arguments, const char* key, const QString& def) {
    const Json* value = json::find(arguments, key);
    if (!value) return def;
    auto textForm = [](const Json& v) { return v.is_string() ? json::asText(v) : json::dump(v); };
    if (value->is_array()) {
        QStringList parts;
        for (const Json& element : *value) {
            QString text;
            if (element.is_object()) {
                // The second key is tried only when the first is absent. If the name comes out
                // empty, the caller moves on to the email; an object with neither is left out of
                // the list.
                auto member = [&](const char* first, const char* second) {
                    const Json* m = json::find(element, first);
                    if (!m) m = json::find(element, second);
                    return m ? textForm(*m).trimmed() : QString();
                };
                text = member("name", "displayName");
                if (text.isEmpty()) text = member("email", "address");
            } else {
                text = textForm(element);
            }
            if (!text.isEmpty()) parts << text;
        }
        const QString joined = parts.join(u", "_s);
        return joined.isEmpty() ? def : joined;
    }
    const QString text = mcp_core::trimWhitespace(textForm(*value));
    return text.isEmpty() ? def : text;
}

// Characters without an ASCII form vanish, so callers check foldingDrops first, as addText does.
// One character can become two: "Straße" gives "Strasse".
QString ImapMcpServer::_toAsciiSearch(const QString& text) {
    QString out;
    for (char32_t c : text.toUcs4()) {
        if (c <= 127) out += QChar(static_cast<char16_t>(c));
        else if (const char* f = folded(c)) out += QLatin1String(f);
    }
    return out;
}

std::optional<mcp_core::DateTime> ImapMcpServer::_parseYmd(const QString& text) {
    return mcp_core::DateTime::parse(text.trimmed());
}

// Gives the IMAP date form: 5 March 2024 becomes "05-Mar-2024". The month names are fixed English
// words of the protocol and must not follow the locale.
QString ImapMcpServer::_imapDate(const mcp_core::DateTime& date) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const mcp_core::DateTime::Fields f = date.fields();
    return QStringLiteral("%1-%2-%3")
        .arg(f.day, 2, 10, QLatin1Char('0'))
        .arg(QLatin1String(months[f.month - 1]))
        .arg(f.year);
}

void ImapMcpServer::_collectAttachmentNames(const mime::Part& part, QStringList& names) {
    // A file name is enough to be listed, whatever the disposition, so named inline images appear
    // as well. An attachment without a name is listed by its media type. Parents come before
    // children, and equal names are kept.
    if (!part.fileName.isEmpty()) names << part.fileName;
    else if (part.contentDisposition.toLower().startsWith(u"attachment"_s)) names << part.mediaType;
    for (const mime::Part& child : part.children) _collectAttachmentNames(child, names);
}

// Wraps a result as an MCP tool answer: the JSON is written out as indented text inside a single
// text block, so the reader gets a string to parse, not nested objects.
mcp_core::Json ImapMcpServer::_ok(const Json& result) {
    Json block = Json::object();
    block["type"] = "text";
    block["text"] = json::text(json::dump(result, 2));
    Json out = Json::object();
    out["content"] = Json::array({std::move(block)});
    return out;
}

// Same shape as _ok, but with isError set and the message as plain text. Tool failures are
// returned this way as ordinary results, so the message reaches the client as content.
mcp_core::Json ImapMcpServer::_error(const QString& message) {
    Json block = Json::object();
    block["type"] = "text";
    block["text"] = json::text(message);
    Json out = Json::object();
    out["isError"] = true;
    out["content"] = Json::array({std::move(block)});
    return out;
}

} // namespace norbrel
