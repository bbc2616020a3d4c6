// The IMAP server against a real dovecot on loopback (folders, the search
// criteria and what they find, the newest-first cut, bodies, attachments,
// UIDs per folder, STARTTLS and certificate checks), against a scripted peer
// for what dovecot never does (no TLS offered, LOGINDISABLED, an oversized
// literal, a broken FETCH answer), and the rules that need no server.
#include "norbrel/mcp/servers/imap_mcp_server.h"

#include "norbrel/mcp/servers/imap_client.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "tests/norbrel/support/settings_fixtures.h"
#include "tests/support/dovecot_fixture.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <optional>

namespace {

using mcp_core::Json;
using norbrel::ImapMcpServer;
using test_support::await;

// The tests fill this with braces by position, as in {host, port, ssl, user, password}, so the
// field order is part of its contract: swapping user and password would still compile and log in
// with the wrong values. ssl chooses between TLS from the first byte (true) and a plain start that
// has to be upgraded (false).
struct Mailbox {
    QString host = QStringLiteral("127.0.0.1");
    qint64 port = 993;
    bool ssl = true;
    QString user = QStringLiteral("reader");
    QString password = QStringLiteral("pw");
};

// Stores the account through the process-wide settings service, which is where a server made later
// by call() finds it. Tests therefore call this again to switch port or password halfway through.
// The load is awaited before the save.
void configure(const Mailbox& m) {
    auto& settings = norbrel::DataSourcesSettingsService::instance();
    await(settings.load());
    norbrel::EmailSaveArgs args;
    args.provider = norbrel::EmailProvider::imap;
    args.enabled = true;
    args.imapHost = m.host;
    args.imapPort = m.port;
    args.imapUsername = m.user;
    args.imapPassword = m.password;
    args.imapUseSsl = m.ssl;
    await(settings.saveEmail(args));
}

// Builds a new server for each call, so nothing kept in a server object can carry over to the next
// one. What does last between calls is the saved settings, the static test switches on Connection
// and the mailbox itself.
Json call(const QString& tool, Json arguments = Json::object()) {
    ImapMcpServer server;
    return await(server.executeTool(tool, std::move(arguments)));
}

// Only the first content item is read. A result without one throws from at() and does not yield an
// empty text.
QString textOf(const Json& result) {
    return QString::fromStdString(result.at("content").at(0).at("text").get<std::string>());
}

// A missing isError key counts as success, so successful results need not carry the flag.
bool isError(const Json& result) { return result.value("isError", false); }

// The result map of a successful call.
Json mapOf(const Json& result) {
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    // After a failure the parse still runs and usually throws on the plain error text, but by then
    // that text is already in the test output.
    EXPECT_FALSE(isError(result)) << textOf(result).toStdString();
    return Json::parse(textOf(result).toStdString());
}

// Sorted by bytes, so an expected list must be written in that order too: "Grusse" stands before
// "Grüße" because u is 0x75 and ü starts with 0xC3, and Cyrillic subjects come last.
std::vector<std::string> subjects(const Json& map) {
    std::vector<std::string> out;
    for (const Json& m : map.at("messages")) out.push_back(m.at("subject").get<std::string>());
    std::sort(out.begin(), out.end());
    return out;
}

// Keeps the object's own order and does not sort, so comparing with a list checks the order of the
// fields as well as their presence.
std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
}

// Noon keeps the arrival time well away from midnight, so the day that SINCE and BEFORE compare
// does not tip over by a time zone difference of a few hours.
QDateTime localNoon(int month, int day) { return QDateTime(QDate(2025, month, day), QTime(12, 0)); }

// The body stands as given, without a line break after it.
QByteArray plainMessage(const QByteArray& subject, const QByteArray& body, const QByteArray& from = "a@example.org") {
    // The subject goes in raw, so a caller with letters outside ASCII has to pass an encoded word.
    // The Date header is the same for every such message; a date search can tell them apart only
    // by the arrival time given to addMessage.
    return "From: " + from + "\r\nTo: bob@example.org\r\nSubject: " + subject +
           "\r\nDate: Wed, 05 Mar 2025 10:00:00 +0100\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n\r\n" +
           body;
}

// ---- against dovecot ------------------------------------------------------------------------

class Files_Imap : public norbrel_test::CleanKeyringTest {
protected:
    // The order matters: the mailbox is filled before dovecot starts, and the certificate and
    // ports are taken from it once it runs. The ASSERT makes a failed start end the test here,
    // since a fatal failure in SetUp keeps the test body from running.
    void SetUp() override {
        CleanKeyringTest::SetUp();
        fillMailbox();
        ASSERT_TRUE(dovecot.start()) << dovecot.error().toStdString();
        norbrel::imap::Connection::setExtraCasForTesting(dovecot.extraCas());
        configure({dovecot.host(), dovecot.tlsPort(), true, dovecot.user(), dovecot.password()});
    }

    // The order of the addMessage calls fixes the UIDs, which count from 1 in each folder. INBOX
    // gets nine messages, with "Quarterly report" as UID 1; a test reads that UID directly, so new
    // INBOX messages belong at the end, and a tenth would break the test that expects UID 10 to be
    // missing there.
    void fillMailbox() {
        // The same sentence in two encodings: =F6 and =DF are ö and ß in Latin-1, while the HTML
        // part holds them as UTF-8 bytes. The HTML literal is split after \x9f because a hex
        // escape swallows all hex digits that follow, and the e of "er" is one.
        const QByteArray alternative =
            "From: =?UTF-8?Q?Anna_M=C3=BCller?= <anna@example.org>\r\nTo: bob@example.org\r\n"
            "Cc: Carl <carl@example.org>, dora@example.org\r\nSubject: Quarterly report\r\n"
            "Date: Wed, 05 Mar 2025 10:00:00 +0100\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
            "--alt\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n"
            "\r\nUmsatz gr=F6=DFer\r\n--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
            "<p>Umsatz gr\xc3\xb6\xc3\x9f"
            "er</p>\r\n--alt--\r\n";
        // Has no text part, so the plain body must be derived from the HTML. The line break
        // between the tags and the three blanks in "World   wide" are there to be collapsed.
        const QByteArray htmlOnly =
            "From: news@example.org\r\nTo: bob@example.org\r\nSubject: Newsletter\r\n"
            "Date: Thu, 06 Mar 2025 10:00:00 +0100\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/html; charset=utf-8\r\n\r\n"
            "<html><body><h1>Hello</h1>\r\n<p>World   wide</p></body></html>\r\n";
        // Three ways to name an attachment: a plain filename, none at all, and the extended
        // filename* form with percent-encoded UTF-8, where %C3%9C is Ü.
        const QByteArray attachments =
            "From: c@example.org\r\nTo: bob@example.org\r\nSubject: Files attached\r\n"
            "Date: Fri, 07 Mar 2025 10:00:00 +0100\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n"
            "--mix\r\nContent-Type: text/plain\r\n\r\nSee the files.\r\n"
            "--mix\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n"
            "Content-Disposition: attachment; filename=\"report.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            "JVBERi0xLjQK\r\n"
            "--mix\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\nAAEC\r\n"
            "--mix\r\nContent-Type: text/plain; name*=UTF-8''%C3%9Cbersicht.txt\r\n"
            "Content-Disposition: attachment; filename*=UTF-8''%C3%9Cbersicht.txt\r\n\r\nrows\r\n--mix--\r\n";
        // The empty folder name puts the message into INBOX, and the third argument is its seen
        // flag. Only "Newsletter" and "Grusse vom Team" are added unseen, which is the result the
        // UNSEEN search expects.
        dovecot.addMessage("", alternative, true, localNoon(3, 5));
        dovecot.addMessage("", htmlOnly, false, localNoon(3, 6));
        dovecot.addMessage("", attachments, true, localNoon(3, 7));
        // This subject decodes to "Grüße aus München" and forms a pair with the ASCII spelling in
        // the next message: a search for "Grüße" shows by which of the two it finds whether the
        // term was folded.
        dovecot.addMessage("", plainMessage("=?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_M=C3=BCnchen?=", "Servus"), true,
                           localNoon(3, 8));
        dovecot.addMessage("", plainMessage("Grusse vom Team", "Hallo", "team@example.org"), false, localNoon(3, 9));
        dovecot.addMessage("", plainMessage("=?UTF-8?B?0J/RgNC40LLQtdGCINC40Lcg0JzQvtGB0LrQstGL?=", "Zdravstvuyte"),
                           true, localNoon(3, 10));
        dovecot.addMessage("", plainMessage("He said \"hi\"", "quoted"), true, localNoon(3, 11));
        // One character over the body limit, while the next message meets it exactly, so the pair
        // pins down on which side of 6000 the cut begins.
        dovecot.addMessage("", plainMessage("Long letter", QByteArray(6001, 'x')), true, localNoon(3, 12));
        dovecot.addMessage("", plainMessage("Exact letter", QByteArray(6000, 'y')), true, localNoon(3, 13));
        // 120 messages exceed both the default of 20 results and the upper bound of 50. They
        // arrive a minute apart, so the highest UID is also the newest message.
        for (int i = 1; i <= 120; ++i)
            dovecot.addMessage(".Archive", plainMessage(QByteArray("Archived ") + QByteArray::number(i), "old"), true,
                               localNoon(1, 1).addSecs(i * 60));
        // Folder names are given as dovecot stores them: a leading dot, dots between levels, and
        // letters outside ASCII in modified UTF-7, where &APw- is ü.
        dovecot.addMessage(".Entw&APw-rfe", plainMessage("Draft one", "draft"), false, localNoon(3, 1));
        // One more message than INBOX holds: its UID 10 exists here only.
        for (int i = 1; i <= 10; ++i)
            dovecot.addMessage(".[Gmail].All Mail", plainMessage(QByteArray("All mail ") + QByteArray::number(i), "a"),
                               true, localNoon(2, 1).addSecs(i * 60));
    }

    // The UID of the one INBOX message with this subject.
    std::int64_t uidOf(const char* subject) {
        // The server matches SUBJECT as a substring, so the term must fit exactly one message:
        // "letter" would fit three, "Long letter" fits one. With no match at all, at(0) throws
        // after the failed expectation.
        const Json map = mapOf(call("search_emails", Json{{"subject", subject}}));
        EXPECT_EQ(map.at("total"), 1) << subject;
        return map.at("messages").at(0).at("uid").get<std::int64_t>();
    }

    // A member of the fixture, and GoogleTest builds a new fixture object for each test, so a
    // message marked seen by one test is unseen again in the next.
    test_support::DovecotFixture dovecot;
};

// Only the top level is expected: "[Gmail]" is in the list, its child "All Mail" is not. The names
// are sorted first, so the order in which the server lists them does not matter.
TEST_F(Files_Imap, FoldersAreListedDecodedAndCanBeSearchedByThatName) {
    const Json folders = mapOf(call("list_folders")).at("folders");
    std::vector<std::string> names = folders.get<std::vector<std::string>>();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Archive", "Entwürfe", "INBOX", "[Gmail]"}));

    // The decoded name has to be encoded again on its way to the server and must come back decoded
    // in the result.
    const Json drafts = mapOf(call("search_emails", Json{{"folder", "Entwürfe"}}));
    EXPECT_EQ(drafts.at("total"), 1);
    EXPECT_EQ(drafts.at("folder"), "Entwürfe");
    EXPECT_EQ(drafts.at("messages").at(0).at("subject"), "Draft one");
}

TEST_F(Files_Imap, SearchCriteriaAreSentAsBuiltAndFindWhatTheySay) {
    // One row gives the tool arguments, the criteria string expected in the log, and the sorted
    // subjects of the hits. Checking both separates a wrongly built search from a server that
    // answers differently than assumed.
    struct Case {
        Json arguments;
        const char* criteria; // as logged
        std::vector<std::string> found;
    };
    // Rules the rows rely on: BEFORE excludes its own day, so the message of 11 March is not
    // found; a date that cannot be parsed is dropped and the remaining criteria still apply;
    // "letter" also hits "Newsletter"; quotes inside a term are escaped with a backslash; and from
    // may be a list of objects with an email field.
    const std::vector<Case> cases = {
        {Json::object(),
         "ALL",
         {"Exact letter", "Files attached", "Grusse vom Team", "Grüße aus München", "He said \"hi\"", "Long letter",
          "Newsletter", "Quarterly report", "Привет из Москвы"}},
        // German letters are folded to their base letters; dovecot then finds the ASCII spelling.
        {Json{{"subject", "Grüße"}}, "SUBJECT \"Grusse\"", {"Grusse vom Team"}},
        {Json{{"subject", "said \"hi"}}, "SUBJECT \"said \\\"hi\"", {"He said \"hi\""}},
        {Json{{"since", "2025-03-09"}, {"before", "2025-03-11"}},
         "SINCE 09-Mar-2025 BEFORE 11-Mar-2025",
         {"Grusse vom Team", "Привет из Москвы"}},
        {Json{{"since", "next week"}, {"subject", "letter"}},
         "SUBJECT \"letter\"",
         {"Exact letter", "Long letter", "Newsletter"}},
        {Json{{"unseen", true}}, "UNSEEN", {"Grusse vom Team", "Newsletter"}},
        {Json{{"from", "team@"}, {"unseen", true}}, "FROM \"team@\" UNSEEN", {"Grusse vom Team"}},
        // Another script would fold to "", which matches everything: it goes out whole.
        {Json{{"subject", "Привет"}}, "SUBJECT \"Привет\"", {"Привет из Москвы"}},
        {Json{{"from", Json::array({Json{{"email", "nobody@"}}})}}, "FROM \"nobody@\"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.dump());
        test_support::LogCapture logs;
        const Json map = mapOf(call("search_emails", c.arguments));
        // The quotes around the criteria are part of the text looked for, so extra criteria before
        // or after the expected ones would fail the check.
        EXPECT_TRUE(logs.contains(QStringLiteral("criteria=\"%1\"").arg(QString::fromUtf8(c.criteria))))
            << logs.lines().join('\n').toStdString();
        EXPECT_EQ(subjects(map), c.found);
        EXPECT_EQ(map.at("total"), c.found.size());
        // With no hits the map lacks "returned", the key a non-empty result has between "total"
        // and "folder".
        if (c.found.empty()) {
            EXPECT_EQ(keys(map), (std::vector<std::string>{"messages", "total", "folder"}));
        }
    }
}

TEST_F(Files_Imap, ALongFolderGivesItsNewestMessagesFirstWithinTheLimit) {
    // Without maxResults the limit is 20, so of 120 messages the UIDs 120 down to 101 come back.
    // "total" still counts all matches, "returned" only those left after the cut.
    const Json map = mapOf(call("search_emails", Json{{"folder", "Archive"}}));
    EXPECT_EQ(keys(map), (std::vector<std::string>{"messages", "total", "returned", "folder"}));
    EXPECT_EQ(map.at("total"), 120);
    EXPECT_EQ(map.at("returned"), 20);
    const Json& messages = map.at("messages");
    ASSERT_EQ(messages.size(), 20u);
    EXPECT_EQ(messages.front().at("uid"), 120);
    EXPECT_EQ(messages.front().at("subject"), "Archived 120");
    EXPECT_EQ(messages.back().at("uid"), 101);
    EXPECT_EQ(keys(messages.front()),
              (std::vector<std::string>{"uid", "id", "folder", "seq", "from", "to", "subject", "date", "seen"}));
    // The id is the UID as a string, next to the numeric uid. seq equals the UID here only because
    // nothing was ever deleted from the folder.
    EXPECT_EQ(messages.front().at("id"), "120");
    EXPECT_EQ(messages.front().at("seq"), 120);

    // maxResults is clamped at both ends: 0 becomes 1 and 500 becomes 50. The newest message leads
    // in both cases, so the cut removes the oldest.
    for (const auto& [asked, returned] : {std::pair{0, 1}, std::pair{500, 50}}) {
        const Json cut = mapOf(call("search_emails", Json{{"folder", "Archive"}, {"maxResults", asked}}));
        EXPECT_EQ(cut.at("returned"), returned) << asked;
        EXPECT_EQ(cut.at("messages").at(0).at("uid"), 120);
    }
}

TEST_F(Files_Imap, AMessageIsReadWithItsAddressesDecodedTextAndSeenFlag) {
    const std::int64_t uid = uidOf("Quarterly");
    const Json summary = mapOf(call("search_emails", Json{{"subject", "Quarterly"}})).at("messages").at(0);
    EXPECT_EQ(summary.at("from"), "Anna Müller <anna@example.org>");
    // The header says 10:00 at +0100, so the date is given in UTC as 09:00.
    EXPECT_EQ(summary.at("date"), "2025-03-05T09:00:00.000Z");
    EXPECT_EQ(summary.at("seen"), true);

    const Json mail = mapOf(call("read_email", Json{{"uid", uid}}));
    // This message has Cc recipients, and "cc" stands between "to" and "subject"; the list checks
    // that order too.
    EXPECT_EQ(keys(mail), (std::vector<std::string>{"uid", "folder", "from", "to", "cc", "subject", "date", "seen",
                                                    "body", "htmlBody", "attachments"}));
    EXPECT_EQ(mail.at("uid"), uid);
    EXPECT_EQ(mail.at("folder"), "INBOX");
    EXPECT_EQ(mail.at("to"), "bob@example.org");
    EXPECT_EQ(mail.at("cc"), "Carl <carl@example.org>, dora@example.org");
    EXPECT_EQ(mail.at("subject"), "Quarterly report");
    // The quoted-printable Latin-1 text and the UTF-8 HTML both arrive as text.
    EXPECT_EQ(QString::fromStdString(mail.at("body")).trimmed(), "Umsatz größer");
    EXPECT_EQ(QString::fromStdString(mail.at("htmlBody")).trimmed(), "<p>Umsatz größer</p>");
    EXPECT_EQ(mail.at("attachments"), Json::array());
}

TEST_F(Files_Imap, BodiesAreCutAtTheirLimitsAndHtmlOnlyMailGetsAPlainText) {
    const Json longMail = mapOf(call("read_email", Json{{"uid", uidOf("Long letter")}}));
    // The 6001 characters are cut to 6000 and the marker is added after them, so a truncated body
    // is longer than the limit itself. The message of exactly 6000 gets no marker.
    EXPECT_EQ(QString::fromStdString(longMail.at("body")),
              QString(6000, 'x') + QStringLiteral("\n[truncated — body too long]"));
    const Json exact = mapOf(call("read_email", Json{{"uid", uidOf("Exact letter")}}));
    EXPECT_EQ(QString::fromStdString(exact.at("body")), QString(6000, 'y'));

    const std::int64_t newsletter = uidOf("Newsletter");
    const Json html = mapOf(call("read_email", Json{{"uid", newsletter}}));
    // Tags are removed and each run of white space becomes a single blank, while htmlBody keeps
    // the markup.
    EXPECT_EQ(html.at("body"), "Hello World wide");
    EXPECT_TRUE(QString::fromStdString(html.at("htmlBody")).startsWith("<html><body><h1>Hello</h1>"));
    // Reading fetched the whole message, which marks it seen.
    EXPECT_EQ(mapOf(call("search_emails", Json{{"subject", "Newsletter"}})).at("messages").at(0).at("seen"), true);
}

TEST_F(Files_Imap, AttachmentsAreNamedOrListedByTheirType) {
    const Json mail = mapOf(call("read_email", Json{{"uid", uidOf("Files attached")}}));
    // The part without a name is listed by its content type, so the list still has one entry per
    // attachment, in message order.
    EXPECT_EQ(mail.at("attachments"), (Json::array({"report.pdf", "application/octet-stream", "Übersicht.txt"})));
    EXPECT_EQ(QString::fromStdString(mail.at("body")).trimmed(), "See the files.");
}

TEST_F(Files_Imap, AUidIsLookedUpInTheRequestedFolderOnly) {
    // INBOX ends at UID 9, while "All Mail" does have a UID 10. A lookup in the wrong folder would
    // therefore return a message where an error is expected.
    const Json missing = call("read_email", Json{{"uid", 10}});
    EXPECT_TRUE(isError(missing));
    EXPECT_EQ(textOf(missing), "Email uid=10 not found in folder \"INBOX\".");

    // Callers write the levels of a folder with a slash, although the fixture created it with
    // dots.
    const Json other = mapOf(call("read_email", Json{{"uid", 10}, {"folder", "[Gmail]/All Mail"}}));
    EXPECT_EQ(other.at("subject"), "All mail 10");
    EXPECT_EQ(other.at("folder"), "[Gmail]/All Mail");
    // INBOX's UID 1 is INBOX's message, whatever other folders hold at that UID.
    EXPECT_EQ(mapOf(call("read_email", Json{{"uid", 1}})).at("subject"), "Quarterly report");

    const Json noFolder = call("read_email", Json{{"uid", 1}, {"folder", "Nowhere"}});
    EXPECT_TRUE(isError(noFolder));
    // Only the beginning is compared, because the rest of the text is the server's own wording.
    EXPECT_TRUE(textOf(noFolder).startsWith("IMAP read error: SELECT failed: ")) << textOf(noFolder).toStdString();
}

TEST_F(Files_Imap, ThePlainPortIsUsedThroughStartTls) {
    // Without the loopback exemption a login in the clear would be refused, so
    // a listing proves the connection was encrypted first.
    norbrel::imap::Connection::setLoopbackExemptionForTesting(false);
    // ssl false means the connection starts in the clear on the plain port, not that it may stay
    // that way.
    configure({dovecot.host(), dovecot.plainPort(), false, dovecot.user(), dovecot.password()});
    EXPECT_EQ(mapOf(call("list_folders")).at("folders").size(), 4u);
    // Dovecot writes its log independently of the client, so the line may arrive after the call
    // has returned and has to be waited for. Its TLS mark is the server's own confirmation of the
    // upgrade.
    const QString login = dovecot.waitForLogLine(QStringLiteral("Login: user=<reader>"));
    EXPECT_TRUE(login.contains(QStringLiteral(", TLS, "))) << login.toStdString();
}

TEST_F(Files_Imap, AnUntrustedCertificateOrAWrongPasswordEndsTheCall) {
    norbrel::imap::Connection::setExtraCasForTesting(std::nullopt); // the system's roots only
    // Covers both ways into TLS, since each could check the certificate differently: direct TLS on
    // one port and STARTTLS on the other.
    for (const auto& [port, ssl] : {std::pair{dovecot.tlsPort(), true}, std::pair{dovecot.plainPort(), false}}) {
        configure({dovecot.host(), port, ssl, dovecot.user(), dovecot.password()});
        const Json result = call("list_folders");
        EXPECT_TRUE(isError(result));
        EXPECT_TRUE(textOf(result).startsWith("IMAP error listing folders: HandshakeException"))
            << textOf(result).toStdString();
    }
    // Neither attempt may have led to a login in dovecot's log: a failed certificate check has to
    // end the session first.
    EXPECT_FALSE(dovecot.log().contains(QStringLiteral("Login: user=<reader>")));

    // The test certificate must be accepted again here, otherwise the call would already fail in
    // the handshake and never get as far as the wrong password.
    norbrel::imap::Connection::setExtraCasForTesting(dovecot.extraCas());
    configure({dovecot.host(), dovecot.tlsPort(), true, dovecot.user(), QStringLiteral("wrong")});
    const Json refused = call("search_emails");
    EXPECT_TRUE(isError(refused));
    EXPECT_TRUE(textOf(refused).startsWith("IMAP search error: LOGIN failed: ")) << textOf(refused).toStdString();
    // The error text is shown to the caller, so it must not repeat the password that was tried.
    EXPECT_FALSE(textOf(refused).contains("wrong"));
}

// ---- against a scripted peer ------------------------------------------------------------------

class ImapPeer {
public:
    // Starts the script and waits for its first output line, which is the port it listens on. If
    // Python does not start or prints nothing, the line is empty and port stays 0, so each test
    // asserts a port other than 0 before using the peer.
    explicit ImapPeer(const char* mode) {
        _process.setProgram(QStringLiteral("/usr/bin/python3"));
        _process.setArguments({QStringLiteral(NORBREL_SOURCE_DIR "/tests/support/imap_peer.py"),
                               QString::fromLatin1(mode), _dir.filePath(QStringLiteral("record"))});
        _process.start();
        // Starting Python is not what the tests measure.
        if (_process.waitForStarted(60000))
            while (!_process.canReadLine() && _process.waitForReadyRead(60000)) {}
        port = _process.readLine().trimmed().toUShort();
    }
    // Closes the script's input and gives it 20 seconds to end before killing it. The last wait
    // collects a killed process; for one that has already ended it returns at once.
    ~ImapPeer() {
        _process.closeWriteChannel();
        if (!_process.waitForFinished(20000)) _process.kill();
        _process.waitForFinished(10000);
    }
    // Reads the record file afresh on each call, so it shows what the peer has noted so far.
    // Without a file the list is empty.
    QStringList commands() const {
        QFile file(_dir.filePath(QStringLiteral("record")));
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    // Compares the second word of a line, the one after the command tag. A "UID SEARCH" therefore
    // counts as UID, and a test interested in the search has to look at the whole lines.
    bool sawCommand(const QString& word) const {
        for (const QString& line : commands())
            if (line.section(' ', 1, 1).compare(word, Qt::CaseInsensitive) == 0) return true;
        return false;
    }
    quint16 port = 0;

private:
    // Declared before the process, so it is destroyed after it: the directory with the record file
    // outlives the script that writes there.
    QTemporaryDir _dir;
    QProcess _process;
};

class Files_ImapPeer : public norbrel_test::CleanKeyringTest {};

TEST_F(Files_ImapPeer, ThePasswordIsSentInTheClearToLoopbackOnlyAndNeverAgainstTheServersWord) {
    // The rows separate the two conditions. Without the exemption the password is held back even
    // from a loopback server that offers no TLS; with it the password goes out, unless the server
    // announces LOGINDISABLED, which outranks the exemption.
    struct Case {
        const char* mode;
        bool exemption;
        bool loginSent;
    };
    for (const Case& c :
         {Case{"no-tls", false, false}, Case{"logindisabled", true, false}, Case{"no-tls", true, true}}) {
        SCOPED_TRACE(std::string(c.mode) + (c.exemption ? " with" : " without") + " the loopback exemption");
        norbrel::imap::Connection::setLoopbackExemptionForTesting(c.exemption);
        ImapPeer peer(c.mode);
        ASSERT_NE(peer.port, 0);
        configure({QStringLiteral("127.0.0.1"), peer.port, false, QStringLiteral("reader"), QStringLiteral("pw")});
        const Json result = call("list_folders");
        // Shows that the session really reached the peer, so a missing LOGIN means it was withheld
        // and not that the connection failed.
        EXPECT_TRUE(peer.sawCommand(QStringLiteral("CAPABILITY")));
        EXPECT_EQ(peer.sawCommand(QStringLiteral("LOGIN")), c.loginSent) << peer.commands().join('\n').toStdString();
        if (c.loginSent) {
            EXPECT_EQ(mapOf(result).at("folders"), Json::array({"INBOX"}));
        } else {
            EXPECT_TRUE(isError(result));
            EXPECT_EQ(textOf(result), QStringLiteral("IMAP error listing folders: ") + norbrel::imap::kNoTlsText);
        }
    }
}

TEST_F(Files_ImapPeer, AServerWithoutUtf8SearchGivesAnErrorNotEveryMessage) {
    ImapPeer peer("no-tls");
    ASSERT_NE(peer.port, 0);
    configure({QStringLiteral("127.0.0.1"), peer.port, false, QStringLiteral("reader"), QStringLiteral("pw")});
    const Json result = call("search_emails", Json{{"subject", "Привет"}});
    EXPECT_TRUE(isError(result));
    // The server's refusal is passed on. Retrying with the folded term would send an empty string,
    // which matches every message.
    EXPECT_EQ(textOf(result), "IMAP search error: SEARCH failed: [BADCHARSET (US-ASCII)] Unsupported charset");
    const QStringList commands = peer.commands();
    // Only the end of the line is compared, because a command tag precedes it. The literal length
    // counts bytes: six Cyrillic letters of two bytes each give {12}.
    EXPECT_TRUE(std::any_of(commands.begin(), commands.end(), [](const QString& line) {
        return line.endsWith(QStringLiteral("UID SEARCH CHARSET UTF-8 SUBJECT {12}<literal Привет>"));
    })) << commands.join('\n').toStdString();
}

TEST_F(Files_ImapPeer, AnOversizedLiteralOrABrokenFetchAnswerFailsAtOnce) {
    struct Case {
        const char* mode;
        const char* error;
    };
    // The errors are compared as prefixes, since the second one goes on quoting the server's
    // answer.
    for (const Case& c : {Case{"big-literal", "IMAP read error: the message is larger than 32 MB"},
                          Case{"malformed", "IMAP read error: malformed answer from the server: * 1 FETCH (UID 1"}}) {
        SCOPED_TRACE(c.mode);
        ImapPeer peer(c.mode);
        ASSERT_NE(peer.port, 0);
        configure({QStringLiteral("127.0.0.1"), peer.port, false, QStringLiteral("reader"), QStringLiteral("pw")});
        const Json result = call("read_email", Json{{"uid", 1}});
        EXPECT_TRUE(isError(result));
        EXPECT_TRUE(textOf(result).startsWith(QString::fromUtf8(c.error))) << textOf(result).toStdString();
        // A broken session is closed, not logged out of.
        EXPECT_FALSE(peer.sawCommand(QStringLiteral("LOGOUT")));
    }
}

// ---- without a server ---------------------------------------------------------------------------

class Files_ImapTools : public norbrel_test::CleanKeyringTest {};

TEST_F(Files_ImapTools, CredentialsAreCheckedBeforeTheToolName) {
    // Nothing is configured yet and the tool does not exist, so the error that comes back shows
    // which check runs first.
    const Json unconfigured = call("no_such_tool");
    EXPECT_EQ(unconfigured,
              (Json{{"isError", true},
                    {"content", Json::array({Json{{"type", "text"},
                                                  {"text",
                                                   "IMAP credentials not configured. Please set IMAP host, "
                                                   "username and password in Settings → Data Sources."}}})}}));
    // No IMAP server is expected on port 1. The calls below have to be answered from their
    // arguments alone, before a connection is tried.
    configure({QStringLiteral("127.0.0.1"), 1, true, QStringLiteral(" reader "), QStringLiteral("pw")});
    EXPECT_EQ(textOf(call("no_such_tool")), "Unknown IMAP tool: no_such_tool");
    EXPECT_EQ(textOf(call("read_email")), "Parameter \"uid\" is required.");
    // Arguments of the wrong kind are not converted.
    EXPECT_THROW(call("read_email", Json{{"uid", "5"}}), mcp_core::JsonReadError);
    EXPECT_THROW(call("search_emails", Json{{"maxResults", 2.5}}), mcp_core::JsonReadError);
    EXPECT_THROW(call("search_emails", Json{{"unseen", "yes"}}), mcp_core::JsonReadError);
}

TEST(Files_ImapText, SearchFoldingDatesAndMailboxNames) {
    // Accented letters lose their marks and ß becomes ss, but Œ and × have no base letter and are
    // dropped. That is why "Œuvre × ÿ" ends up as "uvre  y" with two blanks.
    EXPECT_EQ(ImapMcpServer::_toAsciiSearch(QStringLiteral("Ärger über Straße, Œuvre × ÿ")),
              QStringLiteral("Arger uber Strasse, uvre  y"));
    // An offset counts: 23:30 at -02:00 is 01:30 UTC on the next day, so the date moves into 2026.
    // A time without an offset keeps the day it was written with, even at half past midnight.
    for (const auto& [text, date] :
         {std::pair{"2025-03-07", "07-Mar-2025"}, std::pair{"2025-12-31T23:30:00-02:00", "01-Jan-2026"},
          std::pair{"2025-01-02T00:30:00", "02-Jan-2025"}}) {
        const auto parsed = ImapMcpServer::_parseYmd(QString::fromLatin1(text));
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(ImapMcpServer::_imapDate(*parsed), QString::fromLatin1(date)) << text;
    }
    EXPECT_FALSE(ImapMcpServer::_parseYmd(QStringLiteral("last tuesday")));

    // Each pair is checked in both directions. The ampersand opens an encoded section in modified
    // UTF-7, so a literal one has to be written as &-.
    for (const auto& [decoded, encoded] : {std::pair{"Entwürfe", "Entw&APw-rfe"}, std::pair{"R&D", "R&-D"},
                                           std::pair{"日本語", "&ZeVnLIqe-"}, std::pair{"INBOX", "INBOX"}}) {
        EXPECT_EQ(norbrel::imap::encodeMailboxName(QString::fromUtf8(decoded)), QByteArray(encoded));
        EXPECT_EQ(norbrel::imap::decodeMailboxName(encoded), QString::fromUtf8(decoded));
    }
    // Quotes and backslashes are escaped, while CR and LF are removed: a line break ends an IMAP
    // command, so the rest of the term would be read as a command of its own.
    EXPECT_EQ(norbrel::imap::quoted("a\"b\\c\r\nd"), QByteArray("\"a\\\"b\\\\cd\""));
}

} // namespace
