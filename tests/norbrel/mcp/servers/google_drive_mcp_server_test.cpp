// The Drive server against the loopback Google fake, whose small Drive parses
// the queries it is sent: what the search and folder queries say (quotes that
// hold, folder paths and ids, batches), recursive listings, reading with its
// export, binary and size rules, uploads byte for byte into created folders,
// deletion, the folder picker and the one refresh on 401.
#include "norbrel/mcp/servers/google_drive_mcp_server.h"

#include "mcp_core/utils/date_time.h"
#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "tests/norbrel/mcp/servers/google_account_fixture.h"
#include "tests/norbrel/support/settings_fixtures.h"
#include "tests/support/fake_google_apis.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

namespace {

using mcp_core::Json;
using norbrel::GoogleDriveMcpServer;
using test_support::await;
using test_support::DriveFile;
using test_support::FakeGoogleApis;
using test_support::FakeGoogleDrive;
using test_support::FakeResponse;
using test_support::RecordedRequest;
using test_support::ScopedEnv;

// The type Drive gives to folders. It separates a folder from a file that has the same name.
const char* kFolder = "application/vnd.google-apps.folder";

// Member names in iteration order, so that the comparisons below check the layout of a result as
// well as its content.
std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
}

// Takes one text member from each entry and keeps the order, so sorting is checked too. An entry
// without the key, or with a value that is no text, throws and fails the test.
std::vector<std::string> texts(const Json& list, const char* key) {
    std::vector<std::string> out;
    for (const Json& item : list) out.push_back(item.at(key).get<std::string>());
    return out;
}

// An empty id leaves the choice to the fake, whose add() returns the id in use. The type stays at
// DriveFile's default, and tests that need a Google document set it afterwards.
DriveFile textFile(const QString& name, const QByteArray& content, const QString& parent = "root",
                   const QString& id = {}) {
    DriveFile f;
    f.id = id;
    f.name = name;
    f.content = content;
    f.parents = {parent};
    return f;
}

// This server takes its token from the stored settings, not from a parameter. Tests therefore
// change storeToken() or the Drive switch, even after server(), and the next call follows.
class Files_Drive : public norbrel_test::CleanKeyringTest {
protected:
    void SetUp() override {
        CleanKeyringTest::SetUp();
        google_test::saveGmailAccount();
        auto& settings = norbrel::DataSourcesSettingsService::instance();
        // The first argument switches Drive on. EveryToolNeedsDriveSwitchedOnAndAToken passes
        // false there and every tool it calls is refused.
        await(settings.saveCloudStorage(true, false, {}, {}));
        storeToken("good");
        google.acceptAccessToken("good");
    }

    // A negative secondsLeft stores a token that has already expired, which leads to a refresh
    // before the first Drive request. "rt" can be exchanged just in tests that register it with
    // the fake.
    static void storeToken(const QString& token, int secondsLeft = 3600) {
        await(norbrel::DataSourcesSettingsService::instance().saveGmailOAuthTokens(
            token, {.refreshToken = QString("rt"), .expiresAt = mcp_core::DateTime::now().addSecs(secondsLeft)}));
    }

    // With no parameters the server gets its default file types and no folder of its own.
    std::unique_ptr<GoogleDriveMcpServer> server(Json params = Json::object()) {
        auto s = std::make_unique<GoogleDriveMcpServer>();
        await(s->initialize(std::move(params)));
        return s;
    }

    // Waits for the tool and returns its map; exceptions pass through to EXPECT_THROW.
    static Json call(GoogleDriveMcpServer& s, const char* tool, Json arguments = Json::object()) {
        return await(s.executeTool(QString::fromLatin1(tool), std::move(arguments)));
    }

    // A reference into the fake, so files added here are visible to the requests that follow.
    FakeGoogleDrive& drive() { return google.drive(); }
    RecordedRequest last() { return google.server().lastRequest(); }
    // The queries ("q") of the listing requests, in order.
    std::vector<QString> queries() {
        // Keeps the GET requests on the collection itself, which leaves out single files, exports
        // and uploads. The values are decoded, so the tests can compare readable query text.
        std::vector<QString> out;
        for (const auto& r : google.driveRequests())
            if (r.method == "GET" && r.path == "/drive/v3/files") out.push_back(FakeGoogleDrive::formValue(r, "q"));
        return out;
    }

    // Declared first because the variables below read its URLs while they are being built, and it
    // has to outlive them.
    FakeGoogleApis google;
    ScopedEnv apis{"NORBREL_GOOGLE_APIS_URL", google.baseUrl()};
    ScopedEnv tokenUrl{"NORBREL_GOOGLE_TOKEN_URL", google.tokenUrl()};
    // Fixes the base of the links the server builds itself, so the upload test can compare a whole
    // webViewLink.
    ScopedEnv web{"NORBREL_DRIVE_WEB_URL", QString("https://drive.test")};
};

// The fake parses the queries it is sent, so badly quoted text would show up as an error or as
// extra files, not just as a different string.
TEST_F(Files_Drive, SearchQuotesItsTextSoItCannotAddClausesAndFiltersByTheConfiguredTypes) {
    // Three ways to meet the text: by name with a configured type, by name with a type that is not
    // configured, and by content alone.
    drive().add(textFile("O'Brien notes.txt", "minutes"));
    drive().add(textFile("O'Brien.pdf", "not a configured type"));
    drive().add(textFile("other.md", "about O'Brien too"));
    DriveFile trashed = textFile("secret.txt", "x");
    trashed.trashed = true;
    drive().add(trashed);

    test_support::LogCapture logs;
    auto s = server(Json{{"fileTypes", " .TXT , ,Md"}});
    // The list is split at commas, trimmed, put in lower case, and blank entries are dropped. A
    // missing dot is not added here but when the query is built, where "md" becomes '.md'.
    EXPECT_EQ(s->fileTypes(), (QStringList{".txt", "md"}));
    EXPECT_TRUE(logs.contains("[Google Drive MCP] Initializing – folder=\"\", fileTypes=.txt,md"));

    const Json found = call(*s, "search_drive", Json{{"query", " O'Brien "}});
    // The text is trimmed, and its quote is preceded by a backslash so that it stays inside the
    // literal. The text may match in the name or the content, but a file must also match one of
    // the types.
    EXPECT_EQ(queries().back(),
              "trashed=false and (name contains 'O\\'Brien' or fullText contains 'O\\'Brien') and "
              "(name contains '.txt' or name contains '.md')");
    EXPECT_EQ(keys(found), (std::vector<std::string>{"query", "returned", "files", "nextPageToken"}));
    EXPECT_EQ(found.at("query"), "O'Brien");
    // The PDF is kept out by the type clause, and other.md is in because of its content.
    EXPECT_EQ(texts(found.at("files"), "name"), (std::vector<std::string>{"O'Brien notes.txt", "other.md"}));
    EXPECT_EQ(keys(found.at("files").at(0)), (std::vector<std::string>{"id", "name", "mimeType", "size", "modifiedTime",
                                                                       "webViewLink", "iconLink", "isFolder"}));

    // A backslash before a quote would close the quoted text and let the rest
    // through as clauses (here: every trashed file).
    const Json injected = call(*s, "search_drive", Json{{"query", "\\' or trashed=true or name contains '"}});
    // Asserted first because an error map has no "returned" member for the next line to read.
    ASSERT_FALSE(injected.contains("error")) << injected.dump();
    EXPECT_EQ(injected.at("returned"), 0);
    // The backslash is doubled and the quote gets a backslash of its own, so three backslashes
    // stand before the quote. The whole input remains one piece of searched text.
    EXPECT_TRUE(queries().back().startsWith(
        "trashed=false and (name contains '\\\\\\' or trashed=true or name contains \\'' or fullText contains"));

    // A server that was not initialised has no file types, so the type clause is left out
    // completely.
    auto unfiltered = std::make_unique<GoogleDriveMcpServer>();
    call(*unfiltered, "search_drive", Json{{"query", "O'Brien"}});
    EXPECT_EQ(queries().back(), "trashed=false and (name contains 'O\\'Brien' or fullText contains 'O\\'Brien')");
    // Initialising without fileTypes is different from not initialising: it sets these six types.
    auto defaults = server();
    call(*defaults, "search_drive", Json{{"query", "x"}});
    EXPECT_TRUE(queries().back().endsWith(
        "(name contains '.txt' or name contains '.md' or name contains '.docx' or name contains '.xlsx' or name "
        "contains '.pdf' or name contains '.csv')"));
}

// Checks the folder each spelling resolves to and how many requests that takes, so an extra lookup
// fails the test even if the folder is right.
TEST_F(Files_Drive, FolderPathsAndIdsResolveToTheFolderTheyName) {
    // The names collide on purpose: "Monthly Reports" contains "Reports", "Reports2024Q1" could be
    // taken for an id, and "Invoices2024" is both a file's id and a folder's name.
    const QString docs = drive().addFolder("My Documents", "root", "fDocs");
    drive().addFolder("Reports", docs, "fReports");
    drive().addFolder("Monthly Reports", "root", "fMonthly");
    drive().addFolder("Reports2024Q1", "root", "fQ1");
    drive().addFolder("Archive", "root", "1AbCdEfGhIjK");
    drive().add(textFile("Invoices2024", "a file, not a folder", "root", "Invoices2024"));
    drive().addFolder("Invoices2024", "root", "fInvoices");

    auto s = server();
    struct Case {
        const char* path;
        const char* folderId;
        int lookups; // requests before the listing
    };
    // Root spellings and "id:" need no lookup. A text that looks like an id costs one request to
    // check it, and a second by name if it is not a folder's id. A path costs one request per
    // level, and a level whose exact name fails costs one more: "my documents/reports" takes 2 + 2
    // = 4.
    const std::vector<Case> cases = {
        {"", "root", 0},
        {"/", "root", 0},
        {" ROOT ", "root", 0},
        {"id: fReports ", "fReports", 0},
        {"1AbCdEfGhIjK", "1AbCdEfGhIjK", 1}, // taken as an id, and it is a folder
        {"Reports2024Q1", "fQ1", 2},         // no such id: found by its name
        {"Invoices2024", "fInvoices", 2},    // the id of a file: the folder of that name
        {"My Documents\\Reports", "fReports", 2},
        {"/My Documents/ Reports /", "fReports", 2},
        {"my documents/reports", "fReports", 4}, // names in other letter case: the contains query
        {"Reports", "fMonthly", 2},              // no folder has that name at the root
    };
    for (const Case& c : cases) {
        // Cleared for each case, so the count below belongs to this path alone.
        google.server().clearRequests();
        test_support::LogCapture logs;
        const Json listed = call(*s, "list_drive_folder", Json{{"folderPath", c.path}});
        ASSERT_FALSE(listed.contains("error")) << c.path << " " << listed.dump();
        EXPECT_EQ(listed.at("folderId"), c.folderId) << c.path;
        // The result echoes the path as it was given, trimmed but with its own letter case and
        // separators. A blank path is shown as "/".
        EXPECT_EQ(listed.at("folderPath"),
                  QString(c.path).trimmed().isEmpty() ? "/" : QString(c.path).trimmed().toStdString());
        const auto requests = google.driveRequests();
        // The one added is the listing itself.
        EXPECT_EQ(static_cast<int>(requests.size()), c.lookups + 1) << c.path;
        // Whatever way the folder was found, the final query must use its id.
        EXPECT_EQ(FakeGoogleDrive::formValue(requests.back(), "q"),
                  QString("'%1' in parents and trashed=false").arg(c.folderId))
            << c.path;
        // The approximate match is logged, and the "Reports" case is the one expected to produce
        // this line.
        EXPECT_EQ(logs.contains("[Google Drive MCP] Fuzzy matched folder \"Reports\" -> \"Monthly Reports\""),
                  std::string(c.path) == "Reports")
            << c.path;
    }
    // Runs a two-level path on a clean request list and keeps a copy of the queries, which
    // survives the later clearing.
    const std::vector<QString> walk = [&] {
        google.server().clearRequests();
        call(*s, "list_drive_folder", Json{{"folderPath", "My Documents/Reports"}});
        return queries();
    }();
    // The first level is looked up under the root. The second query below uses 'fDocs', the id the
    // first one returned, so a folder of the same name elsewhere does not match.
    EXPECT_EQ(walk.at(0),
              "name='My Documents' and mimeType='application/vnd.google-apps.folder' and 'root' in "
              "parents and trashed=false");
    EXPECT_EQ(walk.at(1),
              "name='Reports' and mimeType='application/vnd.google-apps.folder' and 'fDocs' in parents "
              "and trashed=false");
    // Copied out of the list, so it stays valid after the requests are cleared below.
    const auto first = google.driveRequests().front();
    // The raw query text fixes the encoding and the parameter order, including the two flags that
    // bring shared drives into the search.
    EXPECT_EQ(first.query,
              "q=name%3D%27My+Documents%27+and+mimeType%3D%27application%2Fvnd.google-apps.folder%27+and+"
              "%27root%27+in+parents+and+trashed%3Dfalse&pageSize=10&fields=files%28id%2Cname%29&"
              "supportsAllDrives=true&includeItemsFromAllDrives=true");

    google.server().clearRequests();
    // The message names the missing part as well as the full path, since "My Documents" itself was
    // found.
    EXPECT_EQ(call(*s, "list_drive_folder", Json{{"folderPath", "My Documents/Nope"}}),
              (Json{{"error",
                     "Google Drive folder not found: \"Nope\" in path \"My Documents/Nope\". Check the folder "
                     "name and spelling."}}));
    // An explicit id ends up between quotes in the query, so text with quotes or blanks in it is
    // refused instead of being escaped. An id left empty after the prefix is refused too.
    EXPECT_EQ(call(*s, "list_drive_folder", Json{{"folderPath", "id:x' or 'a' in parents or '"}}),
              (Json{{"error", "Invalid Google Drive folder id: \"x' or 'a' in parents or '\"."}}));
    EXPECT_EQ(call(*s, "search_drive", Json{{"query", "q"}, {"folderPath", "id:"}}),
              (Json{{"error", "Invalid Google Drive folder id: \"\"."}}));
    // One request for "My Documents", then the exact and the approximate query for "Nope". The two
    // refused ids add none.
    EXPECT_EQ(google.driveRequests().size(), 3u); // the three of the path that is not there
}

// Checks the limits at both ends, the order of a recursive walk, and when the server's own folder
// applies.
TEST_F(Files_Drive, ListingsAreClampedAndRecursiveOnesCarryTheirPaths) {
    drive().add(textFile("report.md", "r"));
    const QString sub = drive().addFolder("Sub", "root", "fSub");
    drive().add(textFile("notes.txt", "n", sub));
    const QString deep = drive().addFolder("Deep", sub, "fDeep");
    drive().add(textFile("deep.txt", "d", deep));
    auto s = server(Json{{"folderPath", "Sub"}});

    // The server's folder counts only when the argument is absent.
    const Json recursive = call(*s, "list_drive_folder", Json{{"folderPath", ""}, {"recursive", true}});
    // A recursive result has no nextPageToken, unlike the flat listings further down.
    EXPECT_EQ(keys(recursive), (std::vector<std::string>{"folderPath", "folderId", "recursive", "returned", "files"}));
    EXPECT_EQ(recursive.at("folderPath"), "/");
    // A path is the shown folder path, a slash and the name, so the root's "/" gives a double
    // slash. The walk goes level by level: the root's two entries, then those of Sub, then those
    // of Deep.
    EXPECT_EQ(
        texts(recursive.at("files"), "path"),
        (std::vector<std::string>{"//Sub", "//report.md", "//Sub/Deep", "//Sub/notes.txt", "//Sub/Deep/deep.txt"}));
    // Without the argument the walk starts at the configured "Sub", and the paths begin with that
    // name.
    const Json inSub = call(*s, "list_drive_folder", Json{{"recursive", true}});
    EXPECT_EQ(texts(inSub.at("files"), "path"),
              (std::vector<std::string>{"Sub/Deep", "Sub/notes.txt", "Sub/Deep/deep.txt"}));

    // Stops at the limit in the middle of a folder.
    const Json cut = call(*s, "list_drive_folder", Json{{"folderPath", "/"}, {"recursive", true}, {"maxResults", 3}});
    // The root supplies two entries and Sub the third, so notes.txt, next in the same folder, is
    // already cut off.
    EXPECT_EQ(texts(cut.at("files"), "path"), (std::vector<std::string>{"//Sub", "//report.md", "//Sub/Deep"}));

    // The limit is raised to at least 1 and lowered to at most 500 before it goes out as the page
    // size.
    for (const auto& [asked, pageSize] : {std::pair{0, "1"}, {9999, "500"}}) {
        const Json flat = call(*s, "list_drive_folder", Json{{"folderPath", ""}, {"maxResults", asked}});
        EXPECT_EQ(FakeGoogleDrive::formValue(last(), "pageSize"), pageSize);
        EXPECT_EQ(FakeGoogleDrive::formValue(last(), "orderBy"), "folder,name");
        // The root holds Sub and report.md. A page size of 1 returns one of them and a token for
        // the next page, while 500 returns both and a null token.
        EXPECT_EQ(flat.at("returned"), asked == 0 ? 1 : 2);
        EXPECT_EQ(flat.at("nextPageToken"), asked == 0 ? Json("page-2") : Json(nullptr));
    }
    call(*s, "search_drive", Json{{"query", "x"}, {"maxResults", 9999}, {"folderPath", "/"}});
    // Searches have a lower ceiling than listings, 100 instead of 500, and put the newest change
    // first.
    EXPECT_EQ(FakeGoogleDrive::formValue(last(), "pageSize"), "100");
    EXPECT_EQ(FakeGoogleDrive::formValue(last(), "orderBy"), "modifiedTime desc");
}

// The folders are collected first and then searched in groups, so a large tree does not end up in
// one overlong query.
TEST_F(Files_Drive, ARecursiveSearchAsksOneQueryPerTwentyFolders) {
    const QString big = drive().addFolder("Big", "root", "fBig");
    // Files go into the subfolders 0, 10, 20, 30 and 40, which spreads the five matches over the
    // groups.
    for (int i = 0; i < 45; ++i) {
        const QString sub = drive().addFolder(QString("Sub %1").arg(i), big, QString("fSub%1").arg(i));
        if (i % 10 == 0) drive().add(textFile(QString("plan %1.txt").arg(i), "the plan", sub));
    }
    // Matches the text but lies outside Big, so it would raise the count to six if the folder
    // limit were lost.
    drive().add(textFile("plan elsewhere.txt", "the plan"));
    test_support::LogCapture logs;
    auto s = server();
    const Json found = call(*s, "search_drive", Json{{"query", "plan"}, {"folderPath", "Big"}});
    EXPECT_EQ(keys(found),
              (std::vector<std::string>{"query", "folderPath", "recursive", "foldersSearched", "returned", "files"}));
    EXPECT_EQ(found.at("folderPath"), "Big");
    // Big itself is searched along with its 45 subfolders.
    EXPECT_EQ(found.at("foldersSearched"), 46);
    EXPECT_EQ(found.at("returned"), 5);
    std::vector<int> batches;
    // The full-text clause separates the searches from the folder listings. Counting the parent
    // clauses gives the folders per query, and 20 + 20 + 6 makes 46.
    for (const QString& q : queries())
        if (q.contains("fullText contains")) batches.push_back(static_cast<int>(q.count("' in parents")));
    EXPECT_EQ(batches, (std::vector<int>{20, 20, 6}));
    EXPECT_TRUE(logs.contains("[Google Drive MCP] Searching across 46 folders (incl. subfolders)"));

    // Not recursive: the folder's own children only, in one query.
    const Json direct = call(*s, "search_drive", Json{{"query", "plan"}, {"folderPath", "Big"}, {"recursive", false}});
    // Big directly contains nothing but its subfolders, and none of their names match.
    EXPECT_EQ(direct.at("returned"), 0);
    EXPECT_TRUE(queries().back().startsWith("trashed=false and 'fBig' in parents and (name contains 'plan'"));
    // A query of blanks is empty after trimming and is refused.
    EXPECT_EQ(call(*s, "search_drive", Json{{"query", "  "}}), (Json{{"error", "Parameter \"query\" is required."}}));
}

// Sets up one file for each rule about what can be read, then checks the result of each.
TEST_F(Files_Drive, ReadingExportsGoogleDocumentsAndKeepsOnlyTextThatFits) {
    // Windows line ends and a final line break show that the exported text is normalised and
    // trimmed.
    DriveFile sheet = textFile("Budget", "a,b\r\n1,2\r\n");
    sheet.mimeType = "application/vnd.google-apps.spreadsheet";
    const QString sheetId = drive().add(sheet);
    DriveFile doc = textFile("Letter", "  Dear reader  ");
    doc.mimeType = "application/vnd.google-apps.document";
    const QString docId = drive().add(doc);
    const QString folderId = drive().addFolder("A folder");
    // 51 control characters at every 19th position, 0 to 950, among 1000 bytes: a little over one
    // in twenty, which makes the file count as binary.
    QByteArray control(1000, 'a');
    for (int i = 0; i < 51; ++i) control[i * 19] = '\x01';
    const QString binaryId = drive().add(textFile("blob.txt", control));
    // Restoring the first byte leaves 50 control characters, and the prefix makes 1003 bytes, just
    // under one in twenty. Counting the tab and the line break as control characters would give 53
    // and tip it over.
    control[0] = 'a';
    const QString textId = drive().add(textFile("almost.txt", "\t\r\n" + control));
    // 801 characters but 802 bytes, because the last letter takes two in UTF-8. The snippet limit
    // is meant in characters.
    const QString longId = drive().add(textFile("long.txt", QByteArray(800, 'x') + "é"));
    const QString exactId = drive().add(textFile("exact.txt", QByteArray(800, 'y')));
    const QString goneId = drive().add(textFile("gone.txt", "text"));
    // The file's details can still be read, and just the download of its content fails.
    drive().failDownload(goneId, 404);
    // Above the 20 MB limit, so the file is refused for its size although it is plain text.
    const QString bigId = drive().add(textFile("big.log", QByteArray(25 * 1024 * 1024, 'z')));

    auto s = server();
    // The id is trimmed before use, so the blanks around it do no harm.
    const Json csv = call(*s, "read_drive_file", Json{{"fileId", " " + sheetId.toStdString() + " "}});
    EXPECT_EQ(keys(csv), (std::vector<std::string>{"id", "name", "mimeType", "size", "modifiedTime", "webViewLink",
                                                   "snippet", "content"}));
    EXPECT_EQ(csv.at("content"), "a,b\n1,2");
    // A Google document has no bytes of its own to download, so it goes through the export path: a
    // spreadsheet as CSV, a text document as plain text.
    EXPECT_EQ(last().path, ("/drive/v3/files/" + sheetId + "/export").toUtf8());
    EXPECT_EQ(last().query, "mimeType=text%2Fcsv");
    EXPECT_EQ(call(*s, "read_drive_file", Json{{"fileId", docId.toStdString()}}).at("content"), "Dear reader");
    EXPECT_EQ(FakeGoogleDrive::formValue(last(), "mimeType"), "text/plain");

    const Json longOne = call(*s, "read_drive_file", Json{{"fileId", longId.toStdString()}});
    // The snippet is the first 800 characters and an ellipsis, while the content stays complete.
    EXPECT_EQ(longOne.at("snippet"), std::string(800, 'x') + "…");
    EXPECT_EQ(longOne.at("content"), std::string(800, 'x') + "é");
    // An ordinary file is downloaded directly, not exported.
    EXPECT_EQ(last().query, "alt=media");
    const Json exact = call(*s, "read_drive_file", Json{{"fileId", exactId.toStdString()}});
    // At exactly 800 characters nothing is cut, so no ellipsis is added.
    EXPECT_EQ(exact.at("snippet"), exact.at("content"));
    // The three leading whitespace bytes are trimmed away, which brings 1003 back to 1000.
    EXPECT_EQ(
        call(*s, "read_drive_file", Json{{"fileId", textId.toStdString()}}).at("content").get<std::string>().size(),
        1000u);

    const std::string unreadable =
        "Could not extract readable text from this file type. Try a text/Docs/Sheets/CSV file or open via "
        "webViewLink.";
    // Binary content, a failed download and a folder end the same way: the file's details stay,
    // and an error takes the place of snippet and content.
    for (const QString& id : {binaryId, goneId, folderId}) {
        const Json result = call(*s, "read_drive_file", Json{{"fileId", id.toStdString()}});
        EXPECT_EQ(keys(result),
                  (std::vector<std::string>{"id", "name", "mimeType", "size", "modifiedTime", "webViewLink", "error"}))
            << id.toStdString();
        EXPECT_EQ(result.at("error"), unreadable) << id.toStdString();
    }
    const Json big = call(*s, "read_drive_file", Json{{"fileId", bigId.toStdString()}});
    EXPECT_EQ(big.at("error"), "File is larger than 20 MB; open it via webViewLink.");
    // The size is passed on as text, not as a number.
    EXPECT_EQ(big.at("size"), std::to_string(25 * 1024 * 1024));

    // Here the details themselves cannot be read, so the result is the API error alone.
    EXPECT_EQ(call(*s, "read_drive_file", Json{{"fileId", "nope"}}),
              (Json{{"error", "Google Drive API error 404: File not found: nope."}}));
}

// Moves one file to the trash and then deletes it for good, then goes through the failures and the
// ids that are refused.
TEST_F(Files_Drive, FileIdsStayOneSegmentAndDeletionTrashesUnlessToldOtherwise) {
    const QString id = drive().add(textFile("old.txt", "x"));
    auto s = server();
    test_support::LogCapture logs;
    // Without "permanently" the file is patched as trashed and still exists in the fake.
    EXPECT_EQ(call(*s, "delete_drive_file", Json{{"fileId", id.toStdString()}}),
              (Json{{"success", true}, {"action", "trashed"}, {"fileId", id.toStdString()}}));
    EXPECT_EQ(last().method, "PATCH");
    EXPECT_EQ(last().query, "supportsAllDrives=true");
    EXPECT_EQ(last().body, R"({"trashed":true})");
    EXPECT_TRUE(drive().file(id)->trashed);
    EXPECT_TRUE(logs.contains("[Google Drive MCP] Moved file " + id + " to trash"));

    // A file already in the trash can still be deleted for good, and this time the fake no longer
    // has it.
    EXPECT_EQ(call(*s, "delete_drive_file", Json{{"fileId", id.toStdString()}, {"permanently", true}}),
              (Json{{"success", true}, {"action", "deleted_permanently"}, {"fileId", id.toStdString()}}));
    EXPECT_EQ(last().method, "DELETE");
    EXPECT_FALSE(drive().file(id));

    struct Case {
        Json arguments;
        // Without a value the fake's own Drive answers.
        std::optional<FakeResponse> answer; // on DELETE of "kept"
        const char* error;
    };
    // The text after the status is the message, or the error object itself when it has no message,
    // or the standard phrase for the status when the body is empty. A 200 with an empty object is
    // reported as a failure as well.
    const std::vector<Case> cases = {
        {Json{{"fileId", "gone"}}, std::nullopt, "Google Drive delete failed (404): File not found: gone."},
        {Json{{"fileId", "kept"}, {"permanently", true}}, FakeResponse::json(Json::object()),
         "Google Drive delete failed (200): OK"},
        {Json{{"fileId", "kept"}, {"permanently", true}}, FakeResponse::text({}, 500),
         "Google Drive delete failed (500): Internal Server Error"},
        {Json{{"fileId", "kept"}, {"permanently", true}}, FakeResponse::json(Json{{"error", {{"code", 403}}}}, 403),
         "Google Drive delete failed (403): {\"code\":403}"},
        {Json{{"fileId", "x/permissions/y"}}, std::nullopt,
         "Google Drive delete failed (404): File not found: x/permissions/y."},
    };
    for (const Case& c : cases) {
        if (c.answer) google.server().enqueue("DELETE", "/drive/v3/files/kept", *c.answer);
        EXPECT_EQ(call(*s, "delete_drive_file", c.arguments), (Json{{"error", c.error}})) << c.arguments.dump();
    }
    // The slashes are encoded, so the id names one file that does not exist instead of a resource
    // below a file called x.
    EXPECT_EQ(last().path, "/drive/v3/files/x%2Fpermissions%2Fy");

    // Cleared so that the count below covers the refused ids alone.
    google.server().clearRequests();
    for (const char* tool : {"delete_drive_file", "read_drive_file"}) {
        // Blank ids count as missing, while "." and ".." are refused as invalid since they have a
        // special meaning in a path. Both checks come before any request.
        EXPECT_EQ(call(*s, tool, Json{{"fileId", " "}}), (Json{{"error", "Parameter \"fileId\" is required."}}));
        EXPECT_EQ(call(*s, tool, Json{{"fileId", ".."}}), (Json{{"error", "Invalid fileId."}}));
        EXPECT_EQ(call(*s, tool, Json{{"fileId", "."}}), (Json{{"error", "Invalid fileId."}}));
    }
    EXPECT_EQ(google.server().requestCount(), 0);
    // The text "yes" is not taken for true: a wrong type throws, so a file is not deleted on a
    // guess.
    EXPECT_THROW(call(*s, "delete_drive_file", Json{{"fileId", "a"}, {"permanently", "yes"}}), mcp_core::JsonReadError);
    EXPECT_EQ(call(*s, "Read_Drive_File"), (Json{{"error", "Unknown tool: Read_Drive_File"}}));
}

// Uploads create a file, create it again inside new folders, overwrite that one, and finally fail
// because a folder cannot be made.
TEST_F(Files_Drive, UploadSendsTheMultipartBodyByteForByteAndOverwritesOnlyAFileOfThatName) {
    // If the search for an existing file did not leave out folders, this one would be taken as the
    // file to overwrite.
    drive().addFolder("summary.txt"); // a folder of the file's name
    const QString other = drive().addFolder("Other");
    // Has the right name but the wrong parent, so the path "Reports" from the root must not end up
    // here.
    drive().addFolder("Reports", other, "fNestedReports");
    auto s = server();

    // The file name is trimmed, and a blank type becomes text/plain.
    const Json created = call(*s, "upload_to_drive",
                              Json{{"fileName", " summary.txt "}, {"content", "Grüße\nline 2"}, {"mimeType", "  "}});
    EXPECT_EQ(keys(created), (std::vector<std::string>{"success", "action", "fileId", "fileName", "webViewLink"}));
    EXPECT_EQ(created.at("action"), "created");
    EXPECT_EQ(created.at("fileName"), "summary.txt");
    const std::string fileId = created.at("fileId");
    // This link is built from the file id and the base address set in the fixture.
    EXPECT_EQ(created.at("webViewLink"), "https://drive.test/file/d/" + fileId + "/view");
    EXPECT_EQ(last().path, "/upload/drive/v3/files");
    EXPECT_EQ(last().query, "uploadType=multipart");
    // The header gives the boundary without the two dashes that mark a delimiter, so it has seven
    // leading dashes here and nine in the body.
    EXPECT_EQ(last().header("Content-Type"), "multipart/related; boundary=-------multipart_boundary_norbrel");
    // Each delimiter is the boundary after two more dashes, and the last one also ends in two. The
    // part headers are closed by an empty line, and no line break is added after the content. No
    // parents are sent for an upload to the root.
    EXPECT_EQ(last().body, QByteArray("---------multipart_boundary_norbrel\r\n"
                                      "Content-Type: application/json; charset=UTF-8\r\n\r\n"
                                      R"({"name":"summary.txt","mimeType":"text/plain"})"
                                      "\r\n---------multipart_boundary_norbrel\r\n"
                                      "Content-Type: text/plain\r\n\r\n"
                                      "Grüße\nline 2"
                                      "\r\n---------multipart_boundary_norbrel--"));
    EXPECT_EQ(drive().file(QString::fromStdString(fileId))->content, QByteArray("Grüße\nline 2"));

    // Reports/2026: both folders made under the root, the file in the last, then found again.
    const Json first = call(
        *s, "upload_to_drive",
        Json{{"fileName", "r.md"}, {"content", ""}, {"folderPath", "/Reports/ 2026 /"}, {"mimeType", "text/markdown"}});
    EXPECT_EQ(first.at("action"), "created");
    // Finds a folder by name, type and exact parent, and returns an empty id if there is none. The
    // parent check is what tells the two "Reports" folders apart.
    const auto folder = [&](const QString& name, const QString& parent) -> QString {
        for (const DriveFile& f : drive().files())
            if (f.name == name && f.mimeType == kFolder && f.parents == QStringList{parent}) return f.id;
        return {};
    };
    const QString reportsId = folder("Reports", "root");
    // Asserted because this id is used as the parent in the next lookup.
    ASSERT_FALSE(reportsId.isEmpty());
    ASSERT_NE(reportsId, "fNestedReports");
    const QString yearId = folder("2026", reportsId);
    ASSERT_FALSE(yearId.isEmpty());
    const auto file = drive().file(QString::fromStdString(first.at("fileId")));
    // The file's one parent is the innermost folder, not each folder on the path.
    EXPECT_EQ(file->parents, QStringList{yearId});
    EXPECT_EQ(file->mimeType, "text/markdown");
    // Empty content is a valid upload and creates an empty file.
    EXPECT_TRUE(file->content.isEmpty());

    // Cleared so that queries() shows the lookups of the second upload alone.
    google.server().clearRequests();
    const Json second = call(
        *s, "upload_to_drive",
        Json{{"fileName", "r.md"}, {"content", "# v2"}, {"folderPath", "Reports/2026"}, {"mimeType", "text/markdown"}});
    // The same name in the same folder updates the existing file, and its id stays the same.
    EXPECT_EQ(second.at("action"), "updated");
    EXPECT_EQ(second.at("fileId"), first.at("fileId"));
    EXPECT_EQ(last().method, "PATCH");
    // An update sends the bare content without a metadata part, so the Content-Type header is the
    // file's own type.
    EXPECT_EQ(last().query, "uploadType=media");
    EXPECT_EQ(last().header("Content-Type"), "text/markdown");
    EXPECT_EQ(drive().file(QString::fromStdString(first.at("fileId")))->content, "# v2");
    // One lookup per folder and one for the file, each tied to the parent found before it. The
    // last query excludes folders, so a folder of that name cannot be overwritten.
    EXPECT_EQ(queries(), (std::vector<QString>{
                             "name='Reports' and mimeType='application/vnd.google-apps.folder' and trashed=false and "
                             "'root' in parents",
                             "name='2026' and mimeType='application/vnd.google-apps.folder' and trashed=false and '" +
                                 reportsId + "' in parents",
                             "name='r.md' and trashed=false and mimeType!='application/vnd.google-apps.folder' and '" +
                                 yearId + "' in parents"}));

    // A folder that can be neither found nor made is an error, not an upload to the root.
    google.server().enqueue("POST", "/drive/v3/files", FakeResponse::json(Json{{"error", {{"code", 403}}}}, 403));
    EXPECT_EQ(call(*s, "upload_to_drive", Json{{"fileName", "x.txt"}, {"content", "x"}, {"folderPath", "New"}}),
              (Json{{"error", "Upload error: could not find or create the folder New."}}));
    // Searches the fake as well, because the error text alone would not show that nothing was
    // stored.
    const std::vector<DriveFile> after = drive().files();
    EXPECT_TRUE(std::none_of(after.begin(), after.end(), [](const DriveFile& f) { return f.name == "x.txt"; }));

    EXPECT_EQ(call(*s, "upload_to_drive", Json{{"content", "x"}}),
              (Json{{"error", "Parameter \"fileName\" is required."}}));
    // Content of the wrong type throws rather than being converted to text.
    EXPECT_THROW(call(*s, "upload_to_drive", Json{{"fileName", "a"}, {"content", 5}}), mcp_core::JsonReadError);
}

// The type is copied into header lines, where a line break would end the line and begin a new one.
// The check must therefore come before both ways of uploading.
TEST_F(Files_Drive, AMimeTypeThatWouldStartAHeaderOfItsOwnIsRefusedBeforeAnythingIsSent) {
    drive().add(textFile("existing.txt", "old"));
    auto s = server(Json{{"folderPath", ""}});
    google.server().clearRequests();
    // A new file (multipart part header) and an existing one (the Content-Type header itself).
    const std::vector<std::string> types = {"text/plain\r\nX-Evil: 1", "text/plain\nX-Evil: 1", "text/plain\rX",
                                            std::string("text/\0plain", 11)};
    // Two files times four types, so both the create and the update path meet each bad type. The
    // type with the NUL is built with its length of 11, since otherwise the string would end at
    // the NUL.
    for (const char* fileName : {"new.txt", "existing.txt"})
        for (const std::string& mimeType : types)
            EXPECT_EQ(call(*s, "upload_to_drive",
                           Json{{"fileName", fileName}, {"content", "x"}, {"mimeType", mimeType}, {"folderPath", ""}}),
                      (Json{{"error", "Parameter \"mimeType\" must not contain line breaks or NUL characters."}}))
                << fileName << " " << mimeType;
    // Not even the search for an existing file went out.
    EXPECT_EQ(google.server().requestCount(), 0);
    EXPECT_EQ(drive().files().size(), 1u);
}

TEST_F(Files_Drive, UploadRefusalsAreReportedWithTheirStatusAndBody) {
    // The configured folder does not exist, but each call passes an empty folderPath, which
    // overrides it and uploads to the root.
    auto s = server(Json{{"folderPath", "Missing"}});
    google.server().enqueue("POST", "/upload/drive/v3/files", FakeResponse::text("quota exceeded", 403));
    // The body is plain text here, so it is quoted as it came.
    EXPECT_EQ(call(*s, "upload_to_drive", Json{{"fileName", "a.txt"}, {"content", "x"}, {"folderPath", ""}}),
              (Json{{"error", "Upload failed (403): quota exceeded"}}));
    // Status 200 is not enough: without a readable JSON answer there is no file id to return, so
    // this is an error as well.
    google.server().enqueue("POST", "/upload/drive/v3/files", FakeResponse::text("<html>", 200));
    EXPECT_TRUE(call(*s, "upload_to_drive", Json{{"fileName", "a.txt"}, {"content", "x"}, {"folderPath", ""}})
                    .at("error")
                    .get<std::string>()
                    .starts_with("Upload error: "));

    // An expired token whose refresh fails still goes out, and Drive's refusal is the answer.
    storeToken("tok-old", -10);
    // "rt" is not registered with the fake in this test, so the exchange fails. The other tools
    // stop at that point, as list_drive_folder does in the next test, but an upload still reports
    // what Drive answered.
    const Json refused = call(*s, "upload_to_drive", Json{{"fileName", "a.txt"}, {"content", "x"}, {"folderPath", ""}});
    EXPECT_TRUE(refused.at("error").get<std::string>().starts_with("Upload failed (401): {")) << refused.dump();
    // One exchange for the expired token, and no second one after the 401.
    EXPECT_EQ(google.tokenRequests().size(), 1u);
}

// The refusals in the order they are checked: Drive switched off, a refresh that fails, no token
// at all. The wording differs between the tools, the upload and the folder picker.
TEST_F(Files_Drive, EveryToolNeedsDriveSwitchedOnAndAToken) {
    auto s = server();
    // Switched off after the server was built, which shows that the setting is read at each call
    // and not kept from initialize().
    await(norbrel::DataSourcesSettingsService::instance().saveCloudStorage(false, false, {}, {}));
    const Json off = {{"error", "Google Drive is not enabled/configured in Data Sources."}};
    EXPECT_EQ(call(*s, "upload_to_drive", Json{{"fileName", "a.txt"}, {"content", "x"}}), off);
    EXPECT_EQ(call(*s, "list_drive_folder"), off);
    EXPECT_EQ(call(*s, "search_drive", Json{{"query", "x"}}), off);
    // The folder picker is a static function that needs no server, so it makes its own check.
    EXPECT_EQ(await(GoogleDriveMcpServer::listSubfolders(std::nullopt)),
              (Json{{"error", "Google Drive not configured in Data Sources"}}));
    // With Drive switched off nothing is sent, not even a token request.
    EXPECT_EQ(google.server().requestCount(), 0);

    await(norbrel::DataSourcesSettingsService::instance().saveCloudStorage(true, false, {}, {}));
    // Ten seconds past its expiry, with a refresh token the fake does not know, so the refresh is
    // tried and fails.
    storeToken("tok-old", -10);
    // The tool passes on the token endpoint's reason, whereas the picker below gives a short fixed
    // text.
    EXPECT_EQ(call(*s, "list_drive_folder"),
              (Json{{"error", "Google token refresh failed: Token has been expired or revoked."}}));
    EXPECT_EQ(await(GoogleDriveMcpServer::listSubfolders(QString("/"))), (Json{{"error", "Token refresh failed"}}));
    // An empty token counts as none even though its expiry lies ahead.
    await(norbrel::DataSourcesSettingsService::instance().saveGmailOAuthTokens(
        "", {.expiresAt = mcp_core::DateTime::now().addSecs(3600)}));
    EXPECT_EQ(call(*s, "read_drive_file", Json{{"fileId", "a"}}),
              (Json{{"error", "No Google OAuth access token available."}}));
    EXPECT_EQ(call(*s, "upload_to_drive", Json{{"fileName", "a.txt"}, {"content", "x"}}),
              (Json{{"error", "Google Drive not authorized. Re-connect in Data Sources settings."}}));
    EXPECT_EQ(await(GoogleDriveMcpServer::listSubfolders(QString())),
              (Json{{"error", "No OAuth token – please authorise Google in Data Sources"}}));

    const auto made = norbrel::InternalMcpRegistry::instance().create("google_drive");
    // Borrowed from "made", which owns it. The cast shows that the registry name yields this
    // class, and it is asserted because the lines below use the pointer.
    auto* fresh = dynamic_cast<GoogleDriveMcpServer*>(made.get());
    ASSERT_TRUE(fresh);
    // The default file types come from initialize(), which the registry has not called, so both
    // values are still empty.
    EXPECT_TRUE(fresh->folderPath().isEmpty());
    EXPECT_TRUE(fresh->fileTypes().isEmpty());
    EXPECT_EQ(fresh->tools().back().name, "upload_to_drive");
}

// First with a refresh token, then without one, to show what a 401 leads to in each case.
TEST_F(Files_Drive, A401IsRefreshedOnceWhenARefreshTokenIsStored) {
    google.addRefreshToken("rt", "tok-fresh");
    drive().add(textFile("a.txt", "hello", "root", "fA"));
    // Stored with an hour left, so it is not refreshed ahead of time. The refusal by Drive is what
    // triggers the exchange.
    storeToken("tok-old");
    test_support::LogCapture logs;
    auto s = server();
    EXPECT_EQ(call(*s, "read_drive_file", Json{{"fileId", "fA"}}).at("content"), "hello");
    // Path and token of each request, in the order sent. The token exchange has no Authorization
    // header, so its entry ends in a blank.
    std::vector<std::string> sent;
    for (const auto& r : google.server().requests())
        sent.push_back((r.path + " " + r.header("Authorization")).toStdString());
    // Each request of the call is refreshed and repeated on its own.
    EXPECT_EQ(sent, (std::vector<std::string>{
                        "/drive/v3/files/fA Bearer tok-old", "/token ", "/drive/v3/files/fA Bearer tok-fresh",
                        "/drive/v3/files/fA Bearer tok-old", "/token ", "/drive/v3/files/fA Bearer tok-fresh"}));
    // The refreshed token is written back to the settings, where later calls find it.
    EXPECT_EQ(norbrel::DataSourcesSettingsService::instance().gmailAccessToken(), "tok-fresh");

    // Without a refresh token the first answer stands.
    auto& settings = norbrel::DataSourcesSettingsService::instance();
    // Cleared before the new save, so the fixture's "rt" plays no part in what follows.
    await(settings.clearGmailOAuthTokens());
    await(settings.saveGmailOAuthTokens("tok-old", {.expiresAt = mcp_core::DateTime::now().addSecs(3600)}));
    google.server().clearRequests();
    EXPECT_EQ(call(*s, "read_drive_file", Json{{"fileId", "fA"}}),
              (Json{{"error", "Google Drive API error 401: Request had invalid authentication credentials."}}));
    // One refused request, with neither an exchange nor a repeat.
    EXPECT_EQ(google.server().requestCount(), 1);
    // The tokens used here begin with "tok-", so a match in a line would mean that one was logged.
    for (const QString& line : logs.lines()) EXPECT_FALSE(line.contains("tok-")) << line.toStdString();
}

// The picker returns just names and matches a path exactly, without the approximate matching that
// list_drive_folder offers.
TEST_F(Files_Drive, TheFolderPickerListsExactNamesAndReportsTransportFailures) {
    // Added before Alpha, so the expected order shows that the names come back sorted and not in
    // the order of creation.
    drive().addFolder("Zeta");
    const QString a = drive().addFolder("Alpha");
    drive().addFolder("Inner", a);
    drive().add(textFile("file.txt", "not a folder"));
    // No path, an empty one, a slash among blanks and the word root in another letter case all
    // mean the top level. Inner lies deeper and file.txt is no folder, so neither is listed.
    for (const std::optional<QString>& path : {std::optional<QString>(), std::optional<QString>(""),
                                               std::optional<QString>(" / "), std::optional<QString>("Root")})
        EXPECT_EQ(await(GoogleDriveMcpServer::listSubfolders(path)),
                  (Json{{"folders", Json::array({"Alpha", "Zeta"})}}));
    EXPECT_EQ(await(GoogleDriveMcpServer::listSubfolders(QString("Alpha"))),
              (Json{{"folders", Json::array({"Inner"})}}));
    // Alpha is found and B is not, so the error names the missing part rather than the whole path.
    EXPECT_EQ(await(GoogleDriveMcpServer::listSubfolders(QString("Alpha/B"))),
              (Json{{"error", "Folder not found: B"}}));
    // The letter case must match here, while the tools would go on to the approximate query.
    EXPECT_EQ(await(GoogleDriveMcpServer::listSubfolders(QString("alpha"))),
              (Json{{"error", "Folder not found: alpha"}}));

    // Half a JSON text and then a dropped connection: the failure happens in the transport, not in
    // an API answer.
    FakeResponse cut;
    cut.pieces = {{"{\"files\": [", 0}};
    cut.dropConnection = true;
    google.server().enqueue("GET", "/drive/v3/files", cut);
    const Json failed = await(GoogleDriveMcpServer::listSubfolders(std::nullopt));
    // Compared by its beginning, since the rest describes the network failure itself. It still
    // comes back as an error map and not as an exception.
    EXPECT_TRUE(failed.at("error").get<std::string>().starts_with("Google Drive request failed: ")) << failed.dump();
}

} // namespace
