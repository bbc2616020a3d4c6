// The document index server against a real DuckDB file in a temporary home
// and folders of real files: initialisation, the tools, the indexing run,
// the search and server mode (the fake task server).
#include "norbrel/mcp/servers/document_mcp_server.h"

#include "norbrel/database/task_database_service.h"
#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel/utils/semantic_embedding.h"
#include "norbrel_api/models/agent.h"
#include "norbrel_api/models/execution_plan.h"
#include "norbrel_api/models/internal_mcp_entry.h"
#include "norbrel_api/models/workflow_task.h"
#include "tests/norbrel/mcp/servers/document_fixtures.h"
#include "tests/support/fake_task_server.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <utility>

namespace {

using document_test::DocumentIndexTest;
using document_test::putRow;
using document_test::storedPaths;
using document_test::storedRows;
using document_test::Tree;
using mcp_core::Json;
using norbrel::DocumentMcpServer;
using test_support::await;

// Keys come in the map's own order, so comparing with a list checks the order as well as the
// names.
QStringList keysOf(const Json& map) {
    QStringList keys;
    for (const auto& [k, v] : map.items()) keys << QString::fromStdString(k);
    return keys;
}

// An answer without documents, such as an error map, gives an empty list; tests that expect no
// rows should look at the answer itself.
QStringList documentPaths(const Json& listed) {
    QStringList paths;
    for (const Json& d : listed.value("documents", Json::array()))
        paths << QString::fromStdString(d["filePath"].get<std::string>());
    return paths;
}

QStringList resultNames(const Json& found) {
    QStringList names;
    // A search without hits still carries an empty results array. Failing on a missing key stops
    // an error map from passing as a search that found nothing.
    if (!found.contains("results")) {
        ADD_FAILURE() << "no results in " << found.dump();
        return names;
    }
    for (const Json& r : found["results"]) names << QString::fromStdString(r["fileName"].get<std::string>());
    return names;
}

// Counts lines, not occurrences; the tests use it to tell how many indexing runs were started.
int linesContaining(const test_support::LogCapture& logs, const QString& fragment) {
    int n = 0;
    for (const QString& line : logs.lines())
        if (line.contains(fragment)) ++n;
    return n;
}

// ---- the shell ----------------------------------------------------------------------

class Web_DocumentServer : public DocumentIndexTest {};

TEST_F(Web_DocumentServer, InitialisationReadsRootsTypesStrategyAndLimit) {
    QStringList twelve;
    // Two more than the ten roots that initialize keeps, so /r11 and /r12 must be dropped.
    for (int i = 1; i <= 12; ++i) twelve << "/r" + QString::number(i);
    const struct {
        Json params;
        // Roots are split at semicolons and types at commas, then trimmed, with blank pieces
        // dropped: "  /a/docs ; ;/b/notes ;" gives two roots. Types are also put in lower case,
        // yet the dot of ".txt" stays. A list with nothing but blanks falls back to pdf, md and
        // docx, as a missing one does.
        QStringList roots, types;
        // Kept exactly as given, spaces and capitals included; a missing strategy becomes
        // before_first_run.
        QString strategy;
        // Whole numbers are clamped to 1 to 10000, so 0 gives 1 and 20000 gives 10000. The string
        // "250" is parsed, while "many", 12.5 and null fall back to 10000.
        int maxDocuments;
    } cases[] = {
        {Json{{"rootPath", "  /a/docs ; ;/b/notes ;"}, {"fileTypes", " PDF, Md ,, .txt "}},
         {"/a/docs", "/b/notes"},
         {"pdf", "md", ".txt"},
         "before_first_run",
         10000},
        {Json{{"rootPath", twelve.join(";").toStdString()}, {"fileTypes", " , "}, {"indexingStrategy", " Now "}},
         twelve.mid(0, 10),
         {"pdf", "md", "docx"},
         " Now ",
         10000},
        {Json{{"maxDocuments", 0}}, {}, {"pdf", "md", "docx"}, "before_first_run", 1},
        {Json{{"maxDocuments", 20000}}, {}, {"pdf", "md", "docx"}, "before_first_run", 10000},
        {Json{{"maxDocuments", "250"}}, {}, {"pdf", "md", "docx"}, "before_first_run", 250},
        {Json{{"maxDocuments", "many"}}, {}, {"pdf", "md", "docx"}, "before_first_run", 10000},
        {Json{{"maxDocuments", 12.5}}, {}, {"pdf", "md", "docx"}, "before_first_run", 10000},
        {Json{{"maxDocuments", nullptr}}, {}, {"pdf", "md", "docx"}, "before_first_run", 10000},
    };
    for (const auto& c : cases) {
        DocumentMcpServer s;
        await(s.initialize(c.params));
        SCOPED_TRACE(c.params.dump());
        EXPECT_EQ(s.rootPaths(), c.roots);
        EXPECT_EQ(s.fileTypes(), c.types);
        EXPECT_EQ(s.indexingStrategy(), c.strategy);
        EXPECT_EQ(s.maxDocuments(), c.maxDocuments);
    }
    // The suggested parameters say 1000 documents, whereas initialize without the key takes 10000.
    // The two values are separate, and changing one does not change the other.
    EXPECT_EQ(DocumentMcpServer().defaultInitParams(), (Json{{"rootPath", ""},
                                                             {"fileTypes", "pdf,md,docx"},
                                                             {"indexingStrategy", "before_first_run"},
                                                             {"maxDocuments", 1000}}));
    // A wrong type in one of these three settings makes initialize throw, unlike maxDocuments,
    // which falls back to its default.
    for (const char* key : {"rootPath", "fileTypes", "indexingStrategy"}) {
        DocumentMcpServer s;
        EXPECT_ANY_THROW(await(s.initialize(Json{{key, 7}}))) << key;
    }
}

TEST_F(Web_DocumentServer, DescribesItselfWithItsFiveToolsAndThreeDistinctDefaults) {
    const auto made = norbrel::InternalMcpRegistry::instance().create("document");
    ASSERT_TRUE(dynamic_cast<DocumentMcpServer*>(made.get()));
    DocumentMcpServer s;
    EXPECT_EQ(s.displayName(), "Document Search");
    EXPECT_EQ(s.iconName(), "description");
    QStringList names;
    for (const auto& tool : s.tools()) names << tool.name;
    EXPECT_EQ(names, (QStringList{"list_documents", "search_documents", "get_document_content", "reindex",
                                  "purge_stale_index"}));
    const Json schema = s.initParamSchema();
    EXPECT_EQ(keysOf(schema["properties"]), (QStringList{"rootPath", "fileTypes", "indexingStrategy", "maxDocuments"}));
    // The schema offers six types, while defaultInitParams and the fallback in initialize name
    // three. A form filled from the schema therefore differs from a server set up without the key.
    EXPECT_EQ(schema["properties"]["fileTypes"]["default"], "txt,md,docx,xlsx,pdf,csv");
    EXPECT_EQ(schema["properties"]["maxDocuments"]["description"],
              "Maximum number of documents to index (1\u201310000).");
    EXPECT_EQ(schema["required"], Json::array({"rootPath"}));
    // Tools are picked by position: index 1 is search_documents and index 3 is reindex, as in the
    // list of names above. Reordering the tools breaks these checks.
    const Json search = s.tools()[1].inputSchema;
    EXPECT_EQ(keysOf(search["properties"]), (QStringList{"query", "fileType", "limit", "searchMode"}));
    EXPECT_EQ(search["required"], Json::array({"query"}));
    EXPECT_EQ(s.tools()[3].inputSchema,
              (Json{{"type", "object"}, {"properties", Json::object()}, {"required", Json::array()}}));
}

TEST_F(Web_DocumentServer, WithoutARootEveryToolSaysSoAndTheScopeMatchesNoRow) {
    // Planted under a root that the server does not have, with the very word searched for below,
    // so a query without a scope would give itself away.
    putRow("/elsewhere", "/elsewhere/a.txt", "apples");
    auto s = server("");
    const std::pair<const char*, const char*> cases[] = {
        {"list_documents", "No root path configured. Initialize with a rootPath first."},
        {"search_documents", "No root path configured."},
        {"get_document_content", "No root path configured."},
        {"reindex", "No root path configured."},
        {"purge_stale_index", "No root path configured."},
    };
    // One map serves all five tools. It holds both a query and a path, so the argument checks pass
    // and the missing root is what remains to be reported.
    for (const auto& [tool, error] : cases)
        EXPECT_EQ(call(*s, tool, Json{{"query", "apples"}, {"filePath", "a.txt"}}), (Json{{"error", error}})) << tool;
    // This server has no root either, yet the error is about the argument: a blank query or path
    // is rejected before the root is looked at.
    EXPECT_EQ(call(*s, "search_documents", Json{{"query", "  "}}), (Json{{"error", "Search query is required"}}));
    EXPECT_EQ(call(*s, "get_document_content", Json{{"filePath", " "}}), (Json{{"error", "File path is required"}}));
    EXPECT_EQ(call(*s, "summarise"), (Json{{"error", "Unknown tool: summarise"}}));
    // The run has its own check for a missing root, with no full stop in the text, separate from
    // the one that answers the reindex tool.
    EXPECT_EQ(await(s->_indexDocuments()), (Json{{"error", "No root path configured"}}));
    // With no roots there is nothing to put in an IN list, so the clause is a constant that
    // matches no row.
    EXPECT_EQ(s->_rootPathInClause().sql, "FALSE");
    // The reindex and purge calls above must not have touched rows of a root that is not theirs.
    EXPECT_EQ(storedPaths(), QStringList{"/elsewhere/a.txt"});
}

TEST_F(Web_DocumentServer, ATrailingSeparatorStillFindsTheRowsOfItsFolder) {
    // A root with a trailing separator gives four spellings: as given, with the slashes turned,
    // without the trailing separator, and that one with the slashes turned. Rows stored under one
    // of these spellings are then found by a server set up with another.
    EXPECT_EQ(DocumentMcpServer::_rootVariants({"C:\\docs\\", "/docs/"}),
              (QStringList{"C:\\docs\\", "C:/docs/", "C:\\docs", "C:/docs", "/docs/", "\\docs\\", "/docs", "\\docs"}));
    // The row is stored under /docs while the server is set up with /docs/. No such folder is
    // needed on disk, since this test must not start a run.
    putRow("/docs", "/docs/kept.txt", "kept text");
    test_support::LogCapture logs;
    auto s = server("/docs/", Json{{"indexingStrategy", "before_first_run"}});
    // Already ready after initialize, because a row was found for one spelling of the root.
    EXPECT_TRUE(s->indexReady());
    const Json listed = call(*s, "list_documents");
    EXPECT_EQ(documentPaths(listed), QStringList{"/docs/kept.txt"});
    EXPECT_EQ(listed["totalDocuments"], 1);
    EXPECT_EQ(linesContaining(logs, "[Document MCP] Starting indexing"), 0) << "no lazy run for an existing index";
}

TEST_F(Web_DocumentServer, LazyIndexingRunsOnceBeforeTheFirstToolAndReindexDoesNotRunTwice) {
    Tree tree;
    tree.write("b.txt", "beta");
    tree.write("a.md", "alpha");
    test_support::LogCapture logs;
    auto s = server(tree.root(), Json{{"indexingStrategy", "before_first_run"}});
    // The strategy before_first_run leaves the work to the first tool call, and the table holds no
    // row for this root yet.
    EXPECT_FALSE(s->indexReady());
    // The call indexes both files first. The total counts all matching rows and is not cut by the
    // limit, which shows in returned.
    const Json listed = call(*s, "list_documents", Json{{"limit", 1}});
    EXPECT_EQ(listed["totalDocuments"], 2);
    EXPECT_EQ(listed["returned"], 1);
    EXPECT_EQ(listed["documents"][0]["fileName"], "a.md") << "ordered by name";
    EXPECT_EQ(listed["documents"][0]["contentLength"], 5);
    EXPECT_EQ(keysOf(listed["documents"][0]),
              (QStringList{"filePath", "fileName", "fileType", "fileSize", "lastModified", "contentLength"}));
    // The type filter ignores case.
    EXPECT_EQ(call(*s, "list_documents", Json{{"fileType", "MD"}})["totalDocuments"], 1);
    (void)call(*s, "get_document_content", Json{{"filePath", "a.md"}});
    // Three tool calls have been made by now, and just the first may have started a run.
    EXPECT_EQ(linesContaining(logs, "[Document MCP] Starting indexing"), 1);

    // A second server on the same database and folder finds the stored rows in initialize, so it
    // has no reason to index again.
    auto fresh = server(tree.root(), Json{{"indexingStrategy", "before_first_run"}});
    EXPECT_TRUE(fresh->indexReady()) << "the rows of the first run count as an index";
    await(fresh->dispose());
    // Disposing clears the ready state of the server although its rows stay in the table.
    EXPECT_FALSE(fresh->indexReady());
    // Cleared so that the two counts below start from zero.
    logs.clear();
    EXPECT_TRUE(call(*fresh, "reindex").contains("error")) << "disposed, it indexes nothing";
    EXPECT_EQ(linesContaining(logs, "[Document MCP] Starting indexing"), 0);
    // A disposed server works again after a new initialize. With the strategy manual, the one run
    // counted below can come from nothing but the reindex call.
    await(fresh->initialize(
        Json{{"rootPath", tree.root().toStdString()}, {"fileTypes", "txt,md"}, {"indexingStrategy", "manual"}}));
    const Json reindexed = call(*fresh, "reindex");
    EXPECT_EQ(reindexed["indexed"], 2);
    EXPECT_EQ(linesContaining(logs, "[Document MCP] Starting indexing"), 1);
    // A negative limit or one given as a string throws out of the tool; it does not come back as
    // an error map.
    EXPECT_ANY_THROW(call(*fresh, "list_documents", Json{{"limit", -1}}));
    EXPECT_ANY_THROW(call(*fresh, "list_documents", Json{{"limit", "5"}}));
}

TEST_F(Web_DocumentServer, ReindexReportsTheFinishedIndexThenTheRunsCounters) {
    Tree tree;
    tree.write("one.txt", "first text");
    tree.write("sub/two.md", "Grüße");
    auto s = server(tree.root());
    const Json result = call(*s, "reindex");
    // The description of the finished index comes first and the counters of the run follow, so the
    // order of the keys is part of the check.
    EXPECT_EQ(keysOf(result), (QStringList{"status", "rootPaths", "documentsIndexed", "maxDocuments", "durationMs",
                                           "fileTypes", "totalFileSizeBytes", "indexSizeBytes", "indexed", "skipped",
                                           "errors", "cancelled", "sizeLimitReached", "maxIndexBytes", "totalFileBytes",
                                           "totalFileSizeFormatted", "totalContentChars"}));
    EXPECT_EQ(result["status"], "complete");
    EXPECT_EQ(result["rootPaths"], Json::array({tree.root().toStdString()}));
    EXPECT_EQ(result["documentsIndexed"], 2);
    // The helper sets no limit, so this is the fallback of initialize and not the 1000 of the
    // suggested parameters.
    EXPECT_EQ(result["maxDocuments"], 10000);
    EXPECT_EQ(result["fileTypes"], Json::array({"txt", "md"}));
    // "first text" has 10 bytes. "Grüße" has 5 characters but 7 bytes in UTF-8, as ü and ß take
    // two each, which makes 17 in all.
    const std::int64_t bytes = 10 + QByteArray("Grüße").size();
    EXPECT_EQ(result["totalFileSizeBytes"], bytes);
    EXPECT_EQ(result["totalFileBytes"], bytes);
    // Index size counts characters of text, not bytes: 10 + 5 = 15, against 17 bytes of files.
    EXPECT_EQ(result["indexSizeBytes"], 15);
    EXPECT_EQ(result["totalContentChars"], 15);
    EXPECT_EQ(result["totalFileSizeFormatted"], "17 B");
    // One gibibyte, 1024 × 1024 × 1024, which applies while no other size has been saved.
    EXPECT_EQ(result["maxIndexBytes"], 1073741824);
    EXPECT_EQ(result["cancelled"], false);

    const auto rows = storedRows();
    ASSERT_EQ(rows.size(), 2u);
    const auto& row = rows[0];
    EXPECT_EQ(row.path, tree.path("one.txt"));
    // The id is the SHA-256 of root, underscore and path, in hex. It does not depend on the
    // content, so indexing a file again gives the same id, and the same file under another root
    // gets a different one.
    EXPECT_EQ(
        row.id,
        QString::fromLatin1(
            QCryptographicHash::hash((tree.root() + "_" + row.path).toUtf8(), QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(row.root, tree.root());
    EXPECT_EQ(row.name, "one.txt");
    EXPECT_EQ(row.type, "txt");
    EXPECT_EQ(row.size, 10);
    EXPECT_EQ(row.lastModified, mcp_core::DateTime::fromQDateTime(QFileInfo(row.path).lastModified()).toIso8601());
    // The stored JSON must read back to exactly the vector computed from the text, with no digits
    // lost on the way.
    EXPECT_EQ(norbrel::SemanticEmbedding::fromJson(row.embedding),
              norbrel::SemanticEmbedding::buildEmbedding("first text"));
    EXPECT_EQ(rows[1].text, "Grüße");
}

TEST_F(Web_DocumentServer, GetFindsByPathThenNameThenPartWithWildcardsTakenLiterally) {
    Tree tree;
    tree.write("Notes/Plan.txt", "the plan");
    tree.write("Notes/100% done.txt", "finished");
    tree.write("other.txt", "other");
    auto s = server(tree.root());
    ASSERT_EQ(call(*s, "reindex")["indexed"], 3);
    // In order: the full path, the file name in another case, a part of the path without its
    // extension, and a part that holds a percent sign. Earlier rules win over later ones.
    const std::pair<QString, QString> cases[] = {
        {tree.path("Notes/Plan.txt"), "the plan"},
        {"PLAN.TXT", "the plan"},
        {"notes/plan", "the plan"},
        {"100%", "finished"},
    };
    for (const auto& [value, content] : cases)
        EXPECT_EQ(call(*s, "get_document_content", Json{{"filePath", value.toStdString()}})["content"],
                  content.toStdString())
            << value.toStdString();
    const Json got = call(*s, "get_document_content", Json{{"filePath", "plan.txt"}});
    EXPECT_EQ(keysOf(got), (QStringList{"filePath", "fileName", "fileType", "content", "fileSize", "lastModified"}));
    // Taken as LIKE patterns, "%%" and "_" would match any of the paths and "o_her" would match
    // other.txt. Each must be escaped before the query and be reported as not found.
    for (const char* wildcard : {"%%", "_", "o_her", "\\"})
        EXPECT_EQ(call(*s, "get_document_content", Json{{"filePath", wildcard}}),
                  (Json{{"error", std::string("Document not found: ") + wildcard}}))
            << wildcard;
}

// ---- the indexing run ------------------------------------------------------------------

class Web_DocumentIndexing : public DocumentIndexTest {};

TEST_F(Web_DocumentIndexing, FilesBeyondTheSizeLimitAreSkippedAndASmallerOneStillFits) {
    // Saved before the run, which takes its limit from this setting: 0.1 × 1073741824, cut to
    // 107374182 bytes, or about 102.4 MiB.
    await(norbrel::DataSourcesSettingsService::instance().saveDuckDbSettings(0.1));
    Tree tree;
    // Files are taken in order of path. After a.dat with 60 MiB, b.dat would make 110 and is
    // skipped; c.dat makes 90 and fits, so the run must go on after a file that is too large.
    tree.sparse("a.dat", 60 * 1024 * 1024);
    tree.sparse("b.dat", 50 * 1024 * 1024);
    tree.sparse("c.dat", 30 * 1024 * 1024);
    auto s = server(tree.root(), Json{{"fileTypes", "dat"}});
    const Json run = await(s->_indexDocuments());
    EXPECT_EQ(run["indexed"], 2);
    EXPECT_EQ(run["skipped"], 1);
    EXPECT_EQ(run["sizeLimitReached"], true);
    EXPECT_EQ(run["maxIndexBytes"], 107374182);
    EXPECT_EQ(run["totalFileBytes"], 90 * 1024 * 1024);
    EXPECT_EQ(storedPaths(), (QStringList{tree.path("a.dat"), tree.path("c.dat")}));
    for (const auto& row : storedRows()) EXPECT_EQ(row.text, "") << "a type without an extractor is stored empty";
}

TEST_F(Web_DocumentIndexing, TheLimitCutsTheListingAndProgressReportsIt) {
    Tree tree;
    // Written in reverse, so that keeping a, b and c can only come from sorting before the cut and
    // not from the order in which the files were made.
    for (const char* name : {"e.txt", "d.txt", "c.txt", "b.txt", "a.txt"}) tree.write(name, name);
    auto s = server(tree.root(), Json{{"maxDocuments", 3}});
    std::vector<std::tuple<int, int, QString>> progress;
    s->onProgress = [&](int indexed, int found, const QString& name) { progress.emplace_back(indexed, found, name); };
    test_support::LogCapture logs;
    const Json run = await(s->_indexDocuments());
    EXPECT_EQ(run["indexed"], 3);
    EXPECT_TRUE(logs.contains("[Document MCP] Found 3 eligible files (types: txt,md)"));
    // The callback first comes with 0 and no name, then once after each stored document. The total
    // is 3, the number left after the cut, not the 5 files in the folder.
    EXPECT_EQ(progress, (std::vector<std::tuple<int, int, QString>>{
                            {0, 3, ""}, {1, 3, "a.txt"}, {2, 3, "b.txt"}, {3, 3, "c.txt"}}));
    EXPECT_EQ(storedPaths(), (QStringList{tree.path("a.txt"), tree.path("b.txt"), tree.path("c.txt")}));
}

TEST_F(Web_DocumentIndexing, ACancelAfterTwoDocumentsStopsAndTheNextLazyCallIndexesAgain) {
    Tree tree;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) tree.write(name, name);
    auto s = server(tree.root(), Json{{"indexingStrategy", "before_first_run"}});
    // Called from inside the run, so the cancel comes after the second row is stored and must take
    // effect before the third file.
    s->onProgress = [&](int indexed, int, const QString&) {
        if (indexed == 2) s->cancelIndexing();
    };
    const Json run = call(*s, "reindex");
    // The status describes the answer as a whole and stays complete for a run that was cut short;
    // callers must look at the cancelled flag.
    EXPECT_EQ(run["status"], "complete");
    EXPECT_EQ(run["cancelled"], true);
    EXPECT_EQ(run["indexed"], 2);
    // A cancelled run does not count as an index, even though two rows were stored.
    EXPECT_FALSE(s->indexReady());
    // Without this the lazy run started by the next call would be cancelled at two documents
    // again.
    s->onProgress = nullptr;
    EXPECT_EQ(call(*s, "list_documents")["totalDocuments"], 5);
    EXPECT_TRUE(s->indexReady());
}

TEST_F(Web_DocumentIndexing, DisposeMidRunStopsItLeavingWholeRows) {
    Tree tree;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"})
        tree.write(name, QByteArray(name) + " holds its whole text");
    auto s = server(tree.root(), Json{{"indexingStrategy", "before_first_run"}});
    s->onProgress = [&](int indexed, int, const QString&) {
        if (indexed == 2) {
            // Started but not awaited, since the callback is a plain function called by the very
            // run that is being stopped. The checks below rely on dispose taking effect from the
            // call itself.
            auto disposing = s->dispose();
        }
    };
    const Json run = call(*s, "reindex");
    EXPECT_EQ(run["cancelled"], true);
    EXPECT_EQ(run["indexed"], 2);
    EXPECT_FALSE(s->indexReady());
    const auto rows = storedRows(tree.root());
    ASSERT_EQ(rows.size(), 2u);
    // Stopping falls between documents, so the rows that exist are complete and none holds part of
    // a text.
    for (const auto& row : rows) EXPECT_EQ(row.text, row.name + " holds its whole text");

    // Disposed, it indexes nothing; set up again, it indexes the whole folder.
    s->onProgress = nullptr;
    EXPECT_TRUE(call(*s, "reindex").contains("error"));
    // The refused reindex must not clear the old rows either.
    EXPECT_EQ(storedRows(tree.root()).size(), 2u);
    await(s->initialize(
        Json{{"rootPath", tree.root().toStdString()}, {"fileTypes", "txt,md"}, {"indexingStrategy", "now"}}));
    EXPECT_EQ(call(*s, "list_documents")["totalDocuments"], 5);
}

TEST_F(Web_DocumentIndexing, AServerDisposedBeforeItsNowIndexStartsIndexesNothing) {
    Tree tree;
    for (const char* name : {"a.txt", "b.txt"}) tree.write(name, name);
    // Built by hand, because the fixture's helper waits for initialize and would leave no moment
    // for the dispose to come in between.
    auto s = std::make_unique<DocumentMcpServer>();
    // The set-up waits for its table first; the dispose comes meanwhile.
    auto initializing =
        s->initialize(Json{{"rootPath", tree.root().toStdString()}, {"fileTypes", "txt"}, {"indexingStrategy", "now"}});
    auto disposing = s->dispose();
    // The interrupted initialize is still awaited and has to end without an exception.
    await(std::move(initializing));
    // With the strategy now, both files would be in the table if the set-up had gone on after the
    // dispose.
    EXPECT_TRUE(storedRows(tree.root()).empty());
    EXPECT_FALSE(s->indexReady());
}

TEST_F(Web_DocumentIndexing, LinksAreNeitherFollowedNorListedAndNamesMatchInAnyCase) {
    Tree outside;
    outside.write("secret.txt", "secret");
    Tree tree;
    tree.write("REPORT.TXT", "upper");
    tree.write("README", "no extension");
    tree.write("deck.pptx", "slides");
    tree.write("inner/real.md", "real");
    // One link points to a file with a listed extension and one to a folder that holds such a
    // file. Both must exist, or the test would pass without testing anything.
    ASSERT_TRUE(QFile::link(outside.path("secret.txt"), tree.path("link.txt")));
    ASSERT_TRUE(QFile::link(outside.root(), tree.path("linked")));
    auto s = server(tree.root(), Json{{"fileTypes", "txt,md,pptx"}});
    const Json run = await(s->_indexDocuments());
    // REPORT.TXT, deck.pptx and inner/real.md count; README has no extension and the two links are
    // passed over without being counted as errors.
    EXPECT_EQ(run["indexed"], 3);
    EXPECT_EQ(run["errors"], 0);
    EXPECT_EQ(storedPaths(),
              (QStringList{tree.path("REPORT.TXT"), tree.path("deck.pptx"), tree.path("inner/real.md")}));
    const auto rows = storedRows();
    EXPECT_EQ(rows[0].type, "txt");
    EXPECT_EQ(rows[0].text, "upper");
    // The row for deck.pptx is stored without text, so the file can be listed although its content
    // cannot be searched.
    EXPECT_EQ(rows[1].text, "");

    // A file swapped for a link after listing is refused, not read.
    EXPECT_ANY_THROW(DocumentMcpServer::_readRegularFile(tree.path("link.txt")));
    // The reader throws on a link, and the extraction around it turns that into no text, so the
    // exception does not reach its caller.
    EXPECT_EQ(await(s->_extractText(tree.path("link.txt"), "txt")), std::nullopt);
}

TEST_F(Web_DocumentIndexing, RerunsAndServersOfOtherRootsKeepWhatIsNotTheirs) {
    Tree first, second;
    first.write("a.txt", "alpha");
    first.write("b.txt", "beta");
    second.write("c.txt", "gamma");
    auto one = server(first.root());
    // Both servers write to the same table; the root stored with each row is what keeps them
    // apart.
    auto two = server(second.root());
    // Joins id and path, so a row that was replaced under a new id would show up as a difference.
    const auto ids = [] {
        QStringList out;
        for (const auto& row : storedRows()) out << row.id + " " + row.path;
        return out;
    };
    EXPECT_EQ(await(one->_indexDocuments())["indexed"], 2);
    const QStringList once = ids();
    // The second run reports both files as indexed again, yet the table does not grow: ids made
    // from root and path let the new rows take the place of the old.
    EXPECT_EQ(await(one->_indexDocuments())["indexed"], 2);
    EXPECT_EQ(ids(), once) << "the same rows again";
    EXPECT_EQ(await(two->_indexDocuments())["indexed"], 1);
    EXPECT_EQ(storedPaths(first.root()).size(), 2);
    EXPECT_EQ(storedPaths(second.root()).size(), 1);
    // The row for c.txt is in the shared table, but a search looks at the roots of its own server
    // alone.
    EXPECT_EQ(resultNames(call(*one, "search_documents", Json{{"query", "gamma"}})), QStringList{});
    EXPECT_EQ(resultNames(call(*two, "search_documents", Json{{"query", "gamma"}})), QStringList{"c.txt"});

    // A missing second root ends the run before anything is deleted.
    const QString missing = first.path("gone");
    auto broken = server(first.root() + ";" + missing);
    EXPECT_EQ(await(broken->_indexDocuments()),
              (Json{{"error", ("Root path does not exist: " + missing).toStdString()}}));
    // Two rows of the first root and one of the second; the good root listed before the missing
    // one kept its rows as well.
    EXPECT_EQ(ids().size(), 3);
    EXPECT_EQ(storedPaths(first.root()).size(), 2);

    Tree empty;
    auto none = server(empty.root(), Json{{"indexingStrategy", "before_first_run"}});
    const Json run = await(none->_indexDocuments());
    EXPECT_EQ(run["indexed"], 0);
    EXPECT_EQ(run["cancelled"], false);
    // A run that ends without being cancelled makes the index ready even with no files, so an
    // empty folder is not walked again before each call.
    EXPECT_TRUE(none->indexReady());
}

TEST_F(Web_DocumentIndexing, PurgeKeepsEveryRootConfiguredInATaskAnAgentOrTheSettings) {
    // None of these folders is needed on disk: the purge decides by what is configured, not by
    // whether a folder exists.
    for (const char* root : {"/mine", "/task", "/agent", "/settings", "/gone"})
        putRow(root, QString(root) + "/f.txt", "text");
    await(norbrel::DataSourcesSettingsService::instance().saveDocumentIndex(" /settings ; "));
    using norbrel_api::InternalMcpEntry;
    const auto entry = [](const QString& root) {
        InternalMcpEntry::Options o;
        o.initParams = Json{{"rootPath", root.toStdString()}};
        // A disabled entry still counts as configured, so switching a server off in a task does
        // not cost it its index.
        o.enabled = false;
        return InternalMcpEntry("e" + root, "document", o);
    };
    norbrel_api::Agent::Options agentOptions;
    agentOptions.internalMcps = {entry("/agent")};
    norbrel_api::WorkflowTask::Options taskOptions;
    taskOptions.internalMcps = {entry("/task")};
    // The root /task sits in the task itself and /agent in an agent inside it, so the purge has to
    // look at both levels.
    taskOptions.agents = {norbrel_api::Agent("ag1", "Reader", "read", agentOptions)};
    await(norbrel::TaskDatabaseService::instance().saveTask(
        norbrel_api::WorkflowTask("t1", "Papers", "p", norbrel_api::ExecutionPlan("@manual"), taskOptions)));

    auto s = server("/mine");
    // The four kept roots are the server's own /mine, then /task, /agent and /settings. Five rows
    // go in and the one of /gone is removed.
    EXPECT_EQ(call(*s, "purge_stale_index"), (Json{{"ok", true},
                                                   {"scope", "document"},
                                                   {"configuredRoots", 4},
                                                   {"beforeRows", 5},
                                                   {"afterRows", 4},
                                                   {"purgedRows", 1}}));
    // Saving the task again under the id t1 with an agent that has no servers replaces the old
    // one, so nothing names /agent any more and its row goes next.
    taskOptions.agents = {norbrel_api::Agent("ag1", "Reader", "read")};
    await(norbrel::TaskDatabaseService::instance().saveTask(
        norbrel_api::WorkflowTask("t1", "Papers", "p", norbrel_api::ExecutionPlan("@manual"), taskOptions)));
    EXPECT_EQ(call(*s, "purge_stale_index")["purgedRows"], 1);
    EXPECT_EQ(storedPaths(), (QStringList{"/mine/f.txt", "/settings/f.txt", "/task/f.txt"}));
}

// ---- search ------------------------------------------------------------------------------

class Web_DocumentSearch : public DocumentIndexTest {};

TEST_F(Web_DocumentSearch, ScoringKeepsWhatTheModeAllows) {
    // A query vector along the first axis; a stored vector (7, 18, 5, 1, 1) of
    // length 20 gives a similarity of exactly 0.35.
    std::vector<double> axis(256, 0.0);
    // The query has length 1 along one axis, so a similarity is simply the first stored component
    // divided by the length of the stored vector.
    axis[0] = 1;
    const auto vector = [](std::initializer_list<double> head) {
        Json list = Json::array();
        for (double v : head) list.push_back(v);
        return QString::fromStdString(list.dump());
    };
    const QString exact = vector({7, 18, 5, 1, 1});
    // Squares of 9, 81, 9 and 1 add up to 100, so the length is 10 and the similarity 3 / 10, just
    // under the 0.35 that a semantic match needs.
    const QString below = vector({3, 9, 3, 1}); // 0.3
    using Row = DocumentMcpServer::_CandidateRow;
    // The rows stand for a vector at the threshold, one below it, text hits without a vector, a
    // query word in the file name alone, and an empty text. The last is dropped in all four modes,
    // even with a vector that would do.
    const std::vector<Row> rows = {
        Row{"/r/exact.txt", "exact.txt", "txt", 1, "zebra crossing", exact, ""},
        Row{"/r/below.txt", "below.txt", "txt", 1, "zebra crossing", below, ""},
        Row{"/r/hits.txt", "hits.txt", "txt", 1, "tax tax tax tax tax tax tax", std::nullopt, ""},
        Row{"/r/name-only.txt", "tax-name-only.txt", "txt", 1, "nothing here", exact, ""},
        Row{"/r/empty.txt", "empty.txt", "txt", 1, "", exact, ""},
    };
    const QStringList terms{"tax"};
    const struct {
        const char* mode;
        QStringList kept;
        // Keyword gives 0.14 + 1.0 = 1.14. Hybrid and fuzzy give 0.3 + 0.35 = 0.65. Semantic gives
        // 0 for want of a vector, yet the row is kept because of its text hits.
        double hitsScore; // seven hits, every query word in the text, no vector
    } cases[] = {
        {"keyword", {"hits.txt"}, 0.02 * 7 + 1.0},
        {"semantic", {"exact.txt", "hits.txt", "tax-name-only.txt"}, 0.0},
        {"hybrid", {"hits.txt"}, 0.3 * 1.0 + 0.05 * 7},
        {"fuzzy", {"hits.txt"}, 0.3 * 1.0 + 0.05 * 7},
    };
    for (const auto& c : cases) {
        // Rows come back in the order they went in: in semantic mode hits.txt with score 0 stands
        // between two rows of 0.35. Ranking is not done here.
        const auto scored = DocumentMcpServer::_scoreRows(rows, terms, "tax", axis, c.mode);
        QStringList kept;
        for (const auto& r : scored) kept << r.fileName;
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(kept, c.kept);
        for (const auto& r : scored) {
            if (r.fileName == "hits.txt") {
                EXPECT_EQ(r.matches, 7);
                EXPECT_DOUBLE_EQ(r.keywordScore, 1.0);
                EXPECT_DOUBLE_EQ(r.relevanceScore, c.hitsScore);
            } else if (r.fileName == "exact.txt") {
                // Compared exactly on purpose. The threshold includes 0.35 itself, so a rounding
                // error in the similarity could drop this row.
                EXPECT_EQ(r.semanticScore, 0.35);
            }
        }
    }
    // Hybrid keeps a row without a hit once its vector alone reaches 0.35.
    const Row strong{"/r/s.txt", "s.txt", "txt", 1, "zebra", vector({1}), ""};
    // In hybrid mode the vector weighs 0.65: a similarity of 1 gives 0.65 and is kept, while the
    // 0.35 of exact.txt gives 0.2275 and was dropped above.
    EXPECT_EQ(DocumentMcpServer::_scoreRows({strong}, terms, "tax", axis, "hybrid").size(), 1u) << "0.65 × 1";

    // Hits of one term do not overlap, so "aa" is found twice in "aaaa" and not three times. Terms
    // are counted separately and added up: "abab" has two of "ab" and two of "b", and a term
    // listed twice counts twice.
    const struct {
        const char* text;
        QStringList terms;
        int count;
    } counts[] = {
        {"aaaa", {"aa"}, 2},      {"aaaa", {"aa", "aa"}, 4},
        {"abab", {"ab", "b"}, 4}, {"one two three four five", {"one", "two", "three", "four", "five"}, 5},
        {"nothing", {}, 0},
    };
    for (const auto& c : counts) EXPECT_EQ(DocumentMcpServer::_countMatches(c.text, c.terms), c.count) << c.text;
}

TEST_F(Web_DocumentSearch, FindsRanksFiltersAndSummarisesOverIndexedFiles) {
    Tree tree;
    tree.write("invoices.txt", "invoice payment invoice payment overdue invoice");
    tree.write("payment.md", "payment reminder");
    tree.write("garden.txt", "tomatoes and basil");
    tree.write("recipes.md", "basil pesto recipe");
    // A file without text is indexed and counted all the same, which makes the five documents
    // below.
    tree.write("empty.txt", "");
    auto s = server(tree.root());
    ASSERT_EQ(call(*s, "reindex")["indexed"], 5);

    const Json found = call(*s, "search_documents", Json{{"query", "Invoice payment"}, {"limit", 2}});
    EXPECT_EQ(keysOf(found), (QStringList{"summary", "totalResults", "results"}));
    // The first file holds both query words several times over and the second just one of them, so
    // the order shows the ranking.
    EXPECT_EQ(resultNames(found), (QStringList{"invoices.txt", "payment.md"}));
    // The summary repeats the query as typed, capital included, and gives the full path that
    // get_document_content takes.
    EXPECT_EQ(found["summary"], ("Found 2 file(s) matching \"Invoice payment\":\n1. invoices.txt  \u2192  " +
                                 tree.path("invoices.txt") + "\n2. payment.md  \u2192  " + tree.path("payment.md") +
                                 "\n\nUse get_document_content with the filePath to read the full content.")
                                    .toStdString());
    EXPECT_EQ(keysOf(found["results"][0]), (QStringList{"fileName", "filePath", "fileType"}));
    // The word also occurs in invoices.txt, which the type filter has to remove.
    EXPECT_EQ(resultNames(call(*s, "search_documents", Json{{"query", "payment"}, {"fileType", "MD"}})),
              QStringList{"payment.md"});
    // Only the first three words filter the candidates.
    EXPECT_EQ(
        resultNames(call(*s, "search_documents", Json{{"query", "zzz yyy xxx basil"}, {"searchMode", "keyword"}})),
        QStringList{});
    // The file with both words comes before the one with basil alone. The mode is accepted in any
    // case.
    EXPECT_EQ(resultNames(call(*s, "search_documents", Json{{"query", "basil pesto"}, {"searchMode", "KEYWORD"}})),
              (QStringList{"recipes.md", "garden.txt"}));

    // "%" is a literal: no document holds one, so there is no candidate at all.
    const Json none = call(*s, "search_documents", Json{{"query", "%"}, {"searchMode", "Fuzzy"}});
    // An empty result carries more than a full one: the query, the mode in lower case and the
    // number of indexed documents.
    EXPECT_EQ(none, (Json{{"summary",
                           "No documents found matching \"%\" across the 5 indexed document(s). Try "
                           "broadening your search terms, searching for individual keywords, or using "
                           "list_documents."},
                          {"query", "%"},
                          {"searchMode", "fuzzy"},
                          {"totalResults", 0},
                          {"totalIndexedDocuments", 5},
                          {"results", Json::array()}}));
    // Now one document holds a real percent sign, which shows that the escaped character is still
    // searched for and not just thrown away.
    tree.write("100% done.txt", "progress 100% done");
    ASSERT_EQ(call(*s, "reindex")["indexed"], 6);
    EXPECT_EQ(resultNames(call(*s, "search_documents", Json{{"query", "100%"}})), QStringList{"100% done.txt"});
    EXPECT_ANY_THROW(call(*s, "search_documents", Json{{"query", "basil"}, {"limit", -2}}));

    Tree empty;
    // The table still holds the six rows of the first folder. The summary must nevertheless call
    // the index empty, as the count is limited to the server's own roots.
    auto blank = server(empty.root());
    ASSERT_EQ(call(*blank, "reindex")["indexed"], 0);
    EXPECT_EQ(call(*blank, "search_documents", Json{{"query", "basil"}})["summary"],
              "No documents found matching \"basil\". The index is empty or the configured document folders have not "
              "been indexed yet. Try clicking \"Reindex Documents Now\" in Assistant Settings.");
}

// ---- server mode -------------------------------------------------------------------------

class Web_DocumentServerMode : public DocumentIndexTest {
protected:
    void SetUp() override {
        // The base goes first: it opens the database and sets the keyring before the preference
        // for server mode is stored.
        DocumentIndexTest::SetUp();
        await(norbrel::PreferencesStore::instance()->setString("server_mode", "remote"));
    }
};

TEST_F(Web_DocumentServerMode, ReadsGoToTheTaskServerAndIndexingStaysLocal) {
    test_support::FakeTaskServer taskServer;
    // The fake server asks for a key, so the reads below succeed only if the one stored in the
    // keyring is sent along.
    taskServer.requireApiKey("k-docs");
    await(keyring->write("server_api_key", "k-docs"));
    // The spaces must be trimmed before requests are built from the address.
    await(norbrel::PreferencesStore::instance()->setString("server_url", " " + taskServer.baseUrl() + " "));
    taskServer.editState([](auto& st) {
        st["document_index"]["entries"] = Json::array(
            {Json{{"file_path", "/srv/a.pdf"}, {"file_type", "pdf"}, {"file_name", "a.pdf"}, {"text", "tax"}}});
    });
    // A local row with the same word: if a read were answered from the local table, it would show
    // this path and not /srv/a.pdf.
    putRow("/local", "/local/a.txt", "tax");

    Tree tree;
    tree.write("x.txt", "local text");
    DocumentMcpServer s;
    await(
        s.initialize(Json{{"rootPath", tree.root().toStdString()}, {"fileTypes", "txt"}, {"indexingStrategy", "now"}}));
    // Ready without any local index, because in this mode the searches are not made here; the
    // strategy now is passed over.
    EXPECT_TRUE(s.indexReady());
    EXPECT_EQ(storedPaths(), QStringList{"/local/a.txt"}) << "no indexing in initialize";

    // The answer has the server's own form, with entries and file_path, and not the documents and
    // filePath of a local listing. The filter is trimmed on the way, and a missing limit is sent
    // as 100.
    EXPECT_EQ(call(s, "list_documents", Json{{"fileType", " pdf "}})["entries"][0]["file_path"], "/srv/a.pdf");
    EXPECT_EQ(taskServer.http().lastRequest().queryValue("limit"), "100");
    EXPECT_EQ(taskServer.http().lastRequest().queryValue("file_type"), "pdf");
    EXPECT_EQ(taskServer.http().lastRequest().header("Authorization"), "Bearer k-docs");
    EXPECT_EQ(call(s, "get_document_content", Json{{"filePath", " /srv/a.pdf "}})["entry"]["file_name"], "a.pdf");
    (void)call(s, "search_documents", Json{{"query", " tax "}, {"searchMode", "KEYWORD"}});
    // The query is sent with its spaces, while the mode is put in lower case and a missing limit
    // becomes 20.
    EXPECT_EQ(taskServer.state()["document_index"]["requests"].back()["search"],
              (Json{{"query", " tax "}, {"limit", 20}, {"search_mode", "keyword"}}));
    EXPECT_EQ(call(s, "purge_stale_index"), (Json{{"removed", 0}}));
    EXPECT_EQ(call(s, "reindex")["indexed"], 1) << "reindex always writes the local index";
    // The planted row and the one for x.txt; reindexing one root leaves rows of others alone.
    EXPECT_EQ(storedPaths().size(), 2);

    // An address of nothing but spaces counts as not set.
    await(norbrel::PreferencesStore::instance()->setString("server_url", "  "));
    // The reindex tool is left out because it works on the local index and needs no server. The
    // shared map holds a query and a path, so the argument checks do not answer first.
    for (const char* tool : {"list_documents", "search_documents", "get_document_content", "purge_stale_index"})
        EXPECT_EQ(call(s, tool, Json{{"query", "x"}, {"filePath", "a.pdf"}}),
                  (Json{{"error", "Server not configured."}}))
            << tool;
}

} // namespace
