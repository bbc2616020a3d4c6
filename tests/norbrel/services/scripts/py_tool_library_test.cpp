// The Python tool library over a real DuckDB file, and in server mode over
// the fake task server.

#include "norbrel/platform/preferences_store.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/models/py_tool_default_scripts.h"
#include "norbrel/services/storage/py_tool_library_service.h"
#include "tests/support/coro.h"
#include "tests/support/fake_task_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

#include "mcp_core/utils/paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

namespace {

using mcp_core::Json;
using norbrel::PyToolDefinition;
using norbrel::PyToolLibraryService;
using test_support::await;

const QString kMarker = QStringLiteral("# ===== NORBREL STDIO PROTOCOL (DO NOT EDIT BELOW) =====");

QString readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QStringList ids(const std::vector<PyToolDefinition>& tools) {
    QStringList out;
    for (const auto& t : tools) out << t.id();
    out.sort();
    return out;
}

// Every file below `dir`, relative to it.
QStringList filesBelow(const QString& dir) {
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(dir).relativeFilePath(it.next());
    out.sort();
    return out;
}

class Scripts_PyToolLibrary : public ::testing::Test {
protected:
    PyToolLibraryService& lib() { return PyToolLibraryService::instance(); }
    QString root() const { return QDir(mcp_core::paths::applicationSupportDir()).filePath("py-tools"); }
    QString toolFile(const QString& id, const QString& name) const { return root() + "/" + id + "/" + name; }
    test_support::TempHome home;
};

const QStringList kDefaultIds = {"_default_csv_analyzer", "_default_json_query", "_default_run_python",
                                 "_default_text_classify"};

TEST_F(Scripts_PyToolLibrary, AnEmptyTableSeedsTheDefaultToolsWithTheirFolders) {
    test_support::LogCapture logs;
    await(lib().load());
    EXPECT_EQ(ids(lib().tools()), kDefaultIds);
    EXPECT_TRUE(logs.contains("[PyToolLibrary] Loaded 4 tools"));
    EXPECT_TRUE(logs.contains("[PyToolLibrary] Seeded default tool: _default_csv_analyzer \"csv_analyzer\""));
    EXPECT_FALSE(logs.contains("Missing default tool"));
    for (const PyToolDefinition& t : lib().tools()) {
        EXPECT_EQ(readFile(toolFile(t.id(), "main.py")), t.code()) << "the record and main.py hold one text";
        EXPECT_EQ(t.code().count(kMarker), 1) << t.id().toStdString();
        EXPECT_EQ(t.code().count("\ndef _main():\n"), 1);
        EXPECT_TRUE(QFile::exists(toolFile(t.id(), "requirements.txt")));
        EXPECT_TRUE(readFile(toolFile(t.id(), "requirements.txt")).isEmpty());
        EXPECT_TRUE(t.isActive());
        EXPECT_FALSE(t.venvReady());
    }
    EXPECT_EQ(lib().activeTools().size(), 4u);
}

TEST(Scripts_PyToolSeedCode, TheProtocolIsAddedOnlyToScriptsWithoutIt) {
    const QString section = norbrel::default_py_scripts::stdioProtocolSection();
    EXPECT_TRUE(section.contains(kMarker));
    EXPECT_EQ(PyToolLibraryService::_seedCode("def execute(args):\n    return 1\n"),
              "def execute(args):\n    return 1\n" + section);
    const QString has = "def execute(args):\n    return 1\n\ndef _main():\n    pass\n";
    EXPECT_EQ(PyToolLibraryService::_seedCode(has), has);
    // Only the line itself counts, not the words inside another line.
    EXPECT_NE(PyToolLibraryService::_seedCode("# def _main(): comes later\n"), "# def _main(): comes later\n");
}

TEST_F(Scripts_PyToolLibrary, ADeletedDefaultToolStaysDeletedAndAMissingOneIsSeeded) {
    await(lib().load());
    const QString defaultCode = lib().getById("_default_run_python")->code();
    await(lib().deleteTool("_default_run_python"));
    EXPECT_FALSE(lib().getById("_default_run_python"));
    EXPECT_FALSE(QDir(root() + "/_default_run_python").exists());
    await(lib().load());
    EXPECT_FALSE(lib().getById("_default_run_python"));
    EXPECT_EQ(lib().tools().size(), 3u);

    // A default missing without the user's deletion is seeded again.
    {
        auto forgetting = norbrel::PreferencesStore::instance()->remove(
            QString::fromLatin1(PyToolLibraryService::kDeletedDefaultsKey));
        await(std::move(forgetting));
    }
    test_support::LogCapture logs;
    await(lib().load());
    EXPECT_TRUE(logs.contains("[PyToolLibrary] Missing default tool — seeding: _default_run_python \"run_python\""));
    ASSERT_TRUE(lib().getById("_default_run_python"));
    EXPECT_EQ(lib().getById("_default_run_python")->code(), defaultCode);
    EXPECT_EQ(readFile(toolFile("_default_run_python", "main.py")), defaultCode);
    EXPECT_EQ(lib().tools().size(), 4u);
}

TEST_F(Scripts_PyToolLibrary, NamesAreFoundTrimmedAndIgnoringCase) {
    await(lib().load());
    await(lib().save(PyToolDefinition::create({.code = "x", .name = "trail "})));
    struct Case {
        QString asked;
        std::optional<QString> name;
    } cases[] = {
        {" CSV_Analyzer ", "csv_analyzer"}, {"JSON_QUERY", "json_query"}, {"trail", std::nullopt}, {"", std::nullopt}};
    for (const auto& c : cases) {
        const auto found = lib().getByName(c.asked);
        EXPECT_EQ(found ? std::optional<QString>(found->name()) : std::nullopt, c.name) << c.asked.toStdString();
    }
}

TEST_F(Scripts_PyToolLibrary, SaveWritesRecordAndFilesAndReplacesInPlace) {
    await(lib().load());
    test_support::LogCapture logs;
    PyToolDefinition tool = PyToolDefinition::create({.code = "print(1)", .name = "mine", .requirements = ""});
    await(lib().save(tool));
    EXPECT_TRUE(logs.contains("[PyToolLibrary] Saved tool: " + tool.id() + " \"mine\""));
    EXPECT_EQ(lib().tools().back().id(), tool.id()) << "a new tool is appended";
    EXPECT_EQ(readFile(toolFile(tool.id(), "main.py")), "print(1)");
    EXPECT_TRUE(QFile::exists(toolFile(tool.id(), "requirements.txt")));
    EXPECT_TRUE(readFile(toolFile(tool.id(), "requirements.txt")).isEmpty());

    const auto position = lib().tools().size() - 1;
    await(lib().save(tool.copyWith({.code = "print(2)", .requirements = "six\n"})));
    EXPECT_EQ(lib().tools().size(), position + 1);
    EXPECT_EQ(lib().tools()[position].code(), "print(2)");
    EXPECT_EQ(readFile(toolFile(tool.id(), "requirements.txt")), "six\n");

    // The database holds the change: a fresh instance reads it.
    PyToolLibraryService::resetInstance();
    await(lib().load());
    EXPECT_EQ(lib().getById(tool.id())->code(), "print(2)");
}

TEST_F(Scripts_PyToolLibrary, MarkingReadyWritesTheFlagEverywhere) {
    await(lib().load());
    await(lib().setVenvReady("no-such-tool"));
    EXPECT_FALSE(QDir(root() + "/no-such-tool").exists());

    test_support::LogCapture logs;
    await(lib().setVenvReady("_default_json_query"));
    EXPECT_TRUE(lib().getById("_default_json_query")->venvReady());
    EXPECT_EQ(readFile(toolFile("_default_json_query", ".ready")), "1");
    EXPECT_TRUE(logs.contains("[PyToolLibrary] setVenvReady _default_json_query → true"));
    PyToolLibraryService::resetInstance();
    await(lib().load());
    EXPECT_TRUE(lib().getById("_default_json_query")->venvReady());
}

TEST_F(Scripts_PyToolLibrary, InServerModeTheServerHasTheListAndForeignIdsGetNoFolder) {
    test_support::FakeTaskServer server;
    server.editState([](Json& s) {
        s["sync"]["py_tools"] = Json::array(
            {Json{{"id", "../x"}, {"name", "evil"}, {"code", "print(1)"}}, Json{{"id", "r1"}, {"name", "remote"}}});
    });
    const norbrel_api::ServerApiClient client(server.baseUrl());
    test_support::LogCapture logs;
    await(lib().load(client));
    EXPECT_EQ(ids(lib().tools()), QStringList({"../x", "r1"}));
    EXPECT_TRUE(logs.contains("[PyToolLibrary] Loaded 2 remote tools"));
    EXPECT_FALSE(QDir(root()).exists()) << "a remote load touches no folder";

    // The server cannot be reached: the tool is still returned and kept.
    const norbrel_api::ServerApiClient down("http://127.0.0.1:1");
    const PyToolDefinition evil = *lib().getById("../x");
    const PyToolDefinition saved = await(lib().save(evil.copyWith({.code = "print(2)"}), down));
    EXPECT_EQ(saved.code(), "print(2)");
    EXPECT_EQ(lib().getById("../x")->code(), "print(2)");
    EXPECT_TRUE(logs.contains("[PyToolLibrary] Failed local save: Exception: Tool id \"../x\" cannot name a folder"));
    EXPECT_TRUE(logs.contains("[PyToolLibrary] Failed to sync remote py_tool save: "));
    EXPECT_TRUE(filesBelow(root()).isEmpty());
    const QString support = mcp_core::paths::applicationSupportDir();
    EXPECT_FALSE(QFile::exists(support + "/x")) << filesBelow(support).join(", ").toStdString();

    // A reachable server gets the whole list.
    await(lib().save(PyToolDefinition::create({.code = "c", .name = "new"}), client));
    EXPECT_EQ(server.state()["sync"]["py_tools"].size(), 3u);
    EXPECT_TRUE(logs.contains("[PyToolLibrary] Remotely saved/synced tool: new"));
    await(lib().deleteTool("r1", client));
    EXPECT_EQ(server.state()["sync"]["py_tools"].size(), 2u);
    EXPECT_TRUE(logs.contains("[PyToolLibrary] Remotely deleted/synced tool: r1"));
    await(lib().deleteTool("../x", down));
    EXPECT_TRUE(logs.contains("[PyToolLibrary] Failed to sync remote py_tool delete: "));
    EXPECT_FALSE(lib().getById("../x"));

    // A failed remote load keeps the list.
    await(lib().load(down));
    EXPECT_TRUE(logs.contains("[PyToolLibrary] Failed to load remote tools: "));
    EXPECT_EQ(lib().tools().size(), 1u);
}

TEST_F(Scripts_PyToolLibrary, AnUnreadableDatabaseKeepsTheListAndIsLogged) {
    await(lib().load());
    await(norbrel::DuckDbService::instance().close());
    // The database's folder becomes a file: the next open fails.
    const QString folder = QDir(mcp_core::paths::applicationSupportDir()).filePath("wistrel");
    ASSERT_TRUE(QDir(folder).removeRecursively());
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    test_support::LogCapture logs;
    await(lib().load());
    EXPECT_TRUE(logs.contains("[PyToolLibrary] Failed to load: "));
    EXPECT_EQ(lib().tools().size(), 4u);
    const auto saved = await(lib().save(PyToolDefinition::create({.code = "c", .name = "kept"})));
    EXPECT_TRUE(logs.contains("[PyToolLibrary] Failed local save: "));
    EXPECT_TRUE(lib().getById(saved.id()));
    EXPECT_FALSE(QFile::exists(toolFile(saved.id(), "main.py"))) << "the later writes of the step are skipped";
}

} // namespace
