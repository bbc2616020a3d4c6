#pragma once
// The built-in server "imap": lists the folders of the mailbox configured in
// the data-source settings, searches a folder and reads one message, over a
// connection of its own for every call (imap_client.h). It never changes the
// mailbox, except that reading a message marks it as seen, as IMAP does.
//
// Results are in the MCP content form: {"content": [{"type": "text", "text":
// the result map as JSON indented by two}]}, and a failure adds "isError"
// true before "content". Arguments of the wrong kind are not converted: the
// call raises mcp_core::JsonReadError.
//
// UIDs belong to one mailbox (RFC 3501), so read_email looks a UID up in the
// requested folder only. Search texts are folded to ASCII where the folding
// keeps every character; a text it would empty or cut (another script) goes
// out whole as a UTF-8 literal with CHARSET UTF-8.
//
// The server holds nothing between calls; calls may overlap.

#include "norbrel/mcp/internal_mcp_server.h"

#include "mcp_core/utils/date_time.h"

#include <optional>

namespace norbrel {

namespace mime {
struct Part;
}

class ImapMcpServer : public InternalMcpServer {
public:
    QString type() const override;
    QString displayName() const override;
    QString description() const override;
    QString iconName() const override;
    Json initParamSchema() const override;
    Json defaultInitParams() const override;
    QString defaultSystemPrompt() const override;
    std::vector<McpToolDescriptor> tools() const override;

    QCoro::Task<Json> executeTool(QString toolName, Json arguments) override;

    // The search text rule: code points up to 127 kept, Latin-1 letters
    // folded to their base letters, everything else dropped.
    static QString _toAsciiSearch(const QString& text);
    static std::optional<mcp_core::DateTime> _parseYmd(const QString& text);
    // "07-Mar-2025"; a value read with a zone gives its day in UTC.
    static QString _imapDate(const mcp_core::DateTime& date);

private:
    struct Account;
    QCoro::Task<Json> _listFolders(Account account);
    QCoro::Task<Json> _searchEmails(Account account, Json arguments);
    QCoro::Task<Json> _readEmail(Account account, Json arguments);

    static QString _argStr(const Json& arguments, const char* key, const QString& def);
    static void _collectAttachmentNames(const mime::Part& part, QStringList& names);
    static Json _ok(const Json& result);
    static Json _error(const QString& message);
};

} // namespace norbrel
