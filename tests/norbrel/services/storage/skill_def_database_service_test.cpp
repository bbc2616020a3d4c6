// The skill store: local table on a real database file, server mode against
// the fake task server, and the file import.

#include "mcp_core/utils/error_text.h"
#include "norbrel/services/storage/skill_def_database_service.h"

#include "norbrel/database/duck_db_service.h"
#include "norbrel/services/storage/workflow_export_service.h"

#include "tests/support/coro.h"
#include "tests/support/fake_task_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <zip.h>

#include <gtest/gtest.h>

using mcp_core::DateTime;
using mcp_core::Json;
using norbrel::DuckDbService;
using norbrel::SkillDef;
using norbrel::SkillDefDatabaseService;
using norbrel::SkillImportError;
using norbrel::WorkflowExportError;
using norbrel_api::ServerApiClient;
using test_support::await;

namespace {

// Gives each test its own home, database and store. Members are built in this order and destroyed
// in reverse, so the store goes before the database it was built on, and the home outlasts both. A
// fresh fixture has no server lookup, which leaves the store on the local table until useServer is
// called.
struct Fixture {
    test_support::TempHome home;
    DuckDbService db;
    SkillDefDatabaseService store{db};

    // The lambda keeps its own copy of the address, because the store holds the lookup after this
    // call has returned. Each lookup builds a new client.
    void useServer(const QString& url) {
        store.setServerClientLookup([url] { return std::optional<ServerApiClient>(ServerApiClient(url)); });
    }
    // Counts through the database and not through the store, so the number describes the local
    // table even while the store is in server mode.
    int localRows() { return int(await(db.query("SELECT count(*) FROM skill_defs"))[0][0].toInteger()); }
};

// The record's times lie far in the past on purpose: a time read back as 2020 came from the
// record, a recent one was set by the save. The text depends on the name alone, so two calls with
// the same name can be compared.
SkillDef skill(const QString& id, const QString& name) {
    const DateTime old = *DateTime::fromFields(2020, 1, 1);
    return SkillDef(id, name, "goal", "desc", "---\nname: " + name + "\n---\nDo it.", {"ssh", "https://x.example/mcp"},
                    old, old);
}

QStringList names(const std::vector<SkillDef>& skills) {
    QStringList out;
    for (const auto& s : skills) out << s.name();
    return out;
}

// A package with the given entries, as the bytes of a ZIP file.
QByteArray zipOf(const std::vector<std::pair<std::string, std::string>>& entries) {
    QTemporaryDir dir;
    const QString path = dir.filePath("p.zip");
    int err = 0;
    // Truncation makes libzip start from an empty archive even if the path already holds a file.
    zip_t* z = zip_open(path.toUtf8().constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    EXPECT_NE(z, nullptr);
    for (const auto& [name, text] : entries) {
        // The final 0 leaves the buffer with the caller: libzip neither copies nor frees it. The
        // data is read when the archive is closed, so the strings in entries must live until then.
        zip_source_t* src = zip_source_buffer(z, text.data(), text.size(), 0);
        EXPECT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8), 0);
    }
    // Closing is the step that writes the file, so it has to come before the bytes are read back.
    EXPECT_EQ(zip_close(z), 0);
    // Declared after dir, so the file is closed before the temporary directory is removed.
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

} // namespace

TEST(Storage_SkillStore, SaveReadAndReplaceLocally) {
    Fixture f;
    const DateTime before = DateTime::nowUtc().addSecs(-1);
    await(f.store.saveSkill(skill("a", "Alpha")));
    // The list is ordered by time of change. The pause keeps two saves from sharing a millisecond,
    // which would leave their order open.
    QThread::msleep(5);
    await(f.store.saveSkill(skill("b", "Beta")));
    QThread::msleep(5);
    // Taken after the pause, so the first save of "a" lies at least 5 ms earlier. The check below
    // allows 1 ms of rounding and can still tell the two saves apart.
    const DateTime beforeSecond = DateTime::now();
    await(f.store.saveSkill(skill("a", "Alpha 2")));

    const auto all = await(f.store.getAllSkills());
    EXPECT_EQ(names(all), QStringList({"Alpha 2", "Beta"})); // newest change first, one row per id
    EXPECT_EQ(f.localRows(), 2);
    const auto a = await(f.store.getSkill("a"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->toolNames(), QStringList({"ssh", "https://x.example/mcp"}));
    EXPECT_EQ(a->skillDef(), skill("a", "Alpha 2").skillDef());
    // Both stored times are the time of the last save, read back as the same instant.
    EXPECT_FALSE(a->createdAt().isBefore(beforeSecond.addMillis(-1)));
    EXPECT_TRUE(a->createdAt().isAtSameMomentAs(a->updatedAt()));
    EXPECT_TRUE(a->createdAt().isBefore(DateTime::now().addSecs(1)));
    // Entry 1 is Beta. Had the save kept the record's own time, this would read 2020 and fail.
    EXPECT_FALSE(all[1].createdAt().isBefore(before));

    // Capturing starts after the saves, so the empty log speaks for the lookup alone: an id that
    // is not stored is a normal answer and leaves no line.
    test_support::LogCapture logs;
    EXPECT_FALSE(await(f.store.getSkill("missing")));
    EXPECT_TRUE(logs.lines().isEmpty());

    await(f.store.deleteSkill("a"));
    EXPECT_EQ(names(await(f.store.getAllSkills())), QStringList({"Beta"}));
}

TEST(Storage_SkillStore, UnreadableRowIsSkippedButAFailedReadIsAnError) {
    Fixture f;
    await(f.store.saveSkill(skill("good", "Good")));
    // The column normally refuses NULL. Lifting that rule lets the next statement store a row that
    // cannot be turned into a skill.
    await(f.db.execute("ALTER TABLE skill_defs ALTER COLUMN skill_def DROP NOT NULL"));
    await(f.db.execute("INSERT INTO skill_defs (id, name, skill_def) VALUES ('bad', 'Bad', NULL)"));
    {
        test_support::LogCapture logs;
        EXPECT_EQ(names(await(f.store.getAllSkills())), QStringList({"Good"}));
        EXPECT_TRUE(logs.contains("[SkillDef] Skipped unreadable skill bad"));
    }

    // Without the table every query on it fails, unlike the single bad row above. The error has to
    // reach the caller, who could otherwise not tell a broken store from an empty one.
    await(f.db.execute("DROP TABLE skill_defs"));
    test_support::LogCapture logs;
    EXPECT_ANY_THROW(await(f.store.getAllSkills()));
    EXPECT_TRUE(logs.contains("[SkillDef] getAllSkills failed: "));
    EXPECT_ANY_THROW(await(f.store.getSkill("good")));
    EXPECT_ANY_THROW(await(f.store.saveSkill(skill("x", "X"))));
    EXPECT_TRUE(logs.contains("[SkillDef] saveSkill failed: "));
    // The duplicate check must not take an unreadable store for an empty one.
    EXPECT_ANY_THROW(await(f.store.importFromFile("---\nname: New\n---\nBody", "new.md")));
}

TEST(Storage_SkillStore, ImportReadsAMarkdownFile) {
    Fixture f;
    const QByteArray file =
        "---\nname: Data Cleaner\ndescription: Cleans tables\nmetadata:\n  hermes:\n"
        "    requires_toolsets:\n      - web-search\n      - shell\n      - not_a_type\n"
        "  required_capabilities: [gmail]\n---\n# Steps\nClean it.\n";
    // The upper-case extension shows that the file type is matched without regard to case.
    const SkillDef s = await(f.store.importFromFile(file, "cleaner.MD"));
    EXPECT_EQ(s.name(), "Data Cleaner");
    EXPECT_EQ(s.description(), "Cleans tables");
    EXPECT_EQ(s.goal(), "");
    EXPECT_EQ(s.skillDef(), QString::fromUtf8(file));
    // Traced from the front matter: web-search becomes web_search, shell becomes local_shell,
    // not_a_type is dropped as unknown, and gmail from required_capabilities follows the toolsets.
    EXPECT_EQ(s.toolNames(), QStringList({"web_search", "local_shell", "gmail"}));
    // The file carries no id, so the import has to make one.
    EXPECT_EQ(s.id().size(), 36);
    EXPECT_EQ(s.createdAt(), s.updatedAt());
    EXPECT_EQ(names(await(f.store.getAllSkills())), QStringList({"Data Cleaner"}));
}

TEST(Storage_SkillStore, ImportRefusesWithTheUsersMessage) {
    Fixture f;
    // This row is what the first case collides with; its id appears in the expected message.
    await(f.store.saveSkill(skill("stored-id", "Data Cleaner")));
    struct Case {
        const char* name;
        QByteArray bytes;
        QString fileName;
        QString message;
    };
    // The cases fail at different stages: duplicate check, front matter, file type and package
    // content. "My Notes.md" shows that a missing name field is refused and not replaced by the
    // file name, while a field that is present but empty does fall back to it.
    const std::vector<Case> cases = {
        {"same name in other case", "---\nname: data CLEANER\n---\nBody", "x.md",
         "A skill named \"data CLEANER\" already exists (id: stored-id). Delete the existing skill first to "
         "re-import."},
        {"no name field", "---\ndescription: d\n---\nBody", "My Notes.md",
         "Skill YAML front matter must contain a \"name\" field."},
        {"no front matter", "# Just a heading\n", "a.md",
         "Failed to parse skill markdown file. Missing or invalid YAML frontmatter."},
        {"other file type", "---\nname: x\n---\n", "a.txt", "Unsupported file type. Please select a .zip or .md file."},
        {"package without markdown", zipOf({{"tool/readme.txt", "hi"}}), "p.zip",
         "Zip file does not contain skills.md or SKILL.md"},
        {"package whose markdown is no skill", zipOf({{"s/SKILL.md", "no front matter"}}), "p.ZIP",
         "Failed to parse skills.md inside the zip. Invalid format."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            await(f.store.importFromFile(c.bytes, c.fileName));
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(mcp_core::messageOf(e), c.message);
        }
    }
    // The bytes ff fe are not valid UTF-8. This is reported with another exception type than a
    // refused skill.
    EXPECT_THROW(await(f.store.importFromFile("---\nname: \xff\xfe\n---\n", "bad.md")), WorkflowExportError);
    // Still just the row saved at the start, so none of the refused imports left anything behind.
    EXPECT_EQ(f.localRows(), 1);
}

TEST(Storage_SkillStore, ImportNamesFromTheFileWhenTheSkillGivesAnEmptyName) {
    Fixture f;
    const SkillDef s = await(f.store.importFromFile("---\nname: \"\"\n---\nBody", "My Notes (v2).md"));
    // The extension goes, letters become lower case, and each other character turns into its own
    // hyphen. The space and the bracket before v2 therefore give two in a row, and the closing
    // bracket leaves one at the end.
    EXPECT_EQ(s.name(), "my-notes--v2-");
    // Only the last extension is removed; the dot that remains becomes a hyphen.
    EXPECT_EQ(SkillDefDatabaseService::nameFromFileName("archive.tar.gz"), "archive-tar");
}

TEST(Storage_SkillStore, ImportReadsTheSkillDocumentOfAPackage) {
    Fixture f;
    const std::string doc = "---\nname: packaged\nmetadata:\n  hermes:\n    requires_toolsets: [weather]\n---\nReport.";
    // The two skill entries differ only in letter case, so they are separate entries in the
    // archive. The README stands for markdown that must not be taken for the skill.
    const QByteArray zip = zipOf(
        {{"README.md", "# readme"}, {"packaged/SKILL.md", "---\nname: older\n---\n"}, {"packaged/skill.md", doc}});
    const SkillDef s = await(f.store.importFromFile(zip, "packaged.zip"));
    EXPECT_EQ(s.name(), "packaged"); // the last skill file inside a folder wins
    EXPECT_EQ(s.skillDef().toStdString(), doc);
    EXPECT_EQ(s.toolNames(), QStringList({"weather"}));
}

TEST(Storage_SkillStore, ServerModeUsesTheTaskServerOnly) {
    Fixture f;
    await(f.store.saveSkill(skill("local", "Local only")));
    test_support::FakeTaskServer server;
    // The second entry has an id and nothing else, which makes it unreadable as a skill while
    // still giving the log a name for it.
    server.editState([](Json& s) {
        s["skill_defs"] = Json::array({skill("r1", "Remote one").toJson(), Json{{"id", "broken"}}});
    });
    f.useServer(server.baseUrl());

    test_support::LogCapture logs;
    EXPECT_EQ(names(await(f.store.getAllSkills())), QStringList({"Remote one"}));
    EXPECT_TRUE(logs.contains("[SkillDef] Skipped unreadable skill broken"));
    ASSERT_TRUE(await(f.store.getSkill("r1")));
    EXPECT_FALSE(await(f.store.getSkill("nope"))); // the server's 404 means "not stored"

    await(f.store.saveSkill(skill("r2", "Remote two")));
    EXPECT_TRUE(logs.contains("[SkillDef] Remote saved skill: Remote two"));
    await(f.store.deleteSkill("r1"));
    EXPECT_TRUE(logs.contains("[SkillDef] Remote deleted skill: r1"));
    const Json stored = server.state()["skill_defs"];
    // The server began with r1 and broken. Saving r2 appended it and deleting r1 removed the
    // first, leaving broken at 0 and r2 at 1. The size is asserted because the next lines index
    // into the list.
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1]["id"], "r2");
    // Midnight on 1 January 2020 in a zone one hour ahead of UTC. The expected text depends on
    // that zone, and it shows that server mode does not stamp the time of saving as the local
    // table does.
    EXPECT_EQ(stored[1]["created_at"], "2019-12-31T23:00:00.000Z"); // sent as the record holds it

    // An import checks the server's names and saves there.
    EXPECT_THROW(await(f.store.importFromFile("---\nname: REMOTE TWO\n---\n", "a.md")), SkillImportError);
    await(f.store.importFromFile("---\nname: Imported\n---\n", "a.md"));
    EXPECT_EQ(server.state()["skill_defs"].size(), 3u);

    EXPECT_EQ(f.localRows(), 1); // the local table was never touched
}

TEST(Storage_SkillStore, UnreachableServerFailsInsteadOfLookingEmpty) {
    Fixture f;
    await(f.store.saveSkill(skill("local", "Local only")));
    QString url;
    {
        test_support::FakeTaskServer gone;
        // The address outlives the server, which is gone at the end of this block, so later
        // requests find nothing listening there.
        url = gone.baseUrl();
    }
    f.useServer(url);
    test_support::LogCapture logs;
    EXPECT_ANY_THROW(await(f.store.getAllSkills()));
    EXPECT_TRUE(logs.contains("[SkillDef] Remote getAllSkills failed: "));
    // This id does exist in the local table, so a silent fallback would return a skill here
    // instead of throwing.
    EXPECT_ANY_THROW(await(f.store.getSkill("local")));
    EXPECT_ANY_THROW(await(f.store.saveSkill(skill("x", "X"))));
    EXPECT_TRUE(logs.contains("[SkillDef] Remote saveSkill failed: "));
    EXPECT_ANY_THROW(await(f.store.deleteSkill("local")));
    // The failed delete named this very row, and it is still there; the failed save added none.
    EXPECT_EQ(f.localRows(), 1);
}

TEST(Storage_SkillStore, WithoutARecordedLookupOrClientTheStoreIsLocal) {
    Fixture f;
    test_support::FakeTaskServer server;
    await(f.store.saveSkill(skill("a", "Alpha"))); // nothing recorded yet
    // A lookup that is set but yields no client counts as local mode, just like no lookup at all.
    f.store.setServerClientLookup([] { return std::optional<ServerApiClient>(); });
    await(f.store.saveSkill(skill("b", "Beta")));
    // The return type is spelled out because a body that only throws would be deduced as void. An
    // exception from the lookup must not escape from the store; it too means local mode.
    f.store.setServerClientLookup([]() -> std::optional<ServerApiClient> { throw std::runtime_error("no state"); });
    // Both rows show up although they were saved under different lookup states, so all three
    // states lead to the same table.
    EXPECT_EQ(names(await(f.store.getAllSkills())).size(), 2);
    EXPECT_EQ(server.http().requests().size(), 0u);
}
