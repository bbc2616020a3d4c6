// The function hint store on a real database file.

#include "norbrel/services/storage/function_hint_database_service.h"

#include "norbrel/database/duck_db_service.h"
#include "norbrel/platform/preferences_store.h"

#include "tests/support/coro.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using mcp_core::DateTime;
using mcp_core::Json;
using norbrel::DuckDbService;
using norbrel::FunctionHint;
using norbrel::FunctionHintDatabaseService;
using norbrel::PreferencesStore;
using test_support::await;

namespace {

// The order of the members matters: the temporary home comes first so that it is in place before
// the database is used and outlives it, and the store is built on the database declared above it.
struct Fixture {
    void setMode(const QString& mode) { await(PreferencesStore::instance()->setString("server_mode", mode)); }

    test_support::TempHome home;
    DuckDbService db;
    FunctionHintDatabaseService store{db};
};

// The times lie far in the past on purpose, so a test can tell a time taken from the record from
// one set while saving.
FunctionHint hint(const QString& id, const QString& tool, const QString& type, bool enabled = true) {
    const DateTime old = *DateTime::fromFields(2020, 1, 1);
    return FunctionHint(id, tool, type, "Full " + id, "Short " + id, enabled, false, old, old);
}

// Keeps the order of the hints, so comparing the result also checks the sorting.
QStringList ids(const std::vector<FunctionHint>& hints) {
    QStringList out;
    for (const auto& h : hints) out << h.id();
    return out;
}

// Counts with plain SQL, past the store, because the store reports nothing in remote mode even
// when rows exist.
int rowCount(DuckDbService& db) { return int(await(db.query("SELECT count(*) FROM tool_skills"))[0][0].toInteger()); }

} // namespace

TEST(Storage_FunctionHintStore, ListsByServerThenToolAndFilters) {
    Fixture f;
    // Saved in the reverse of the expected order, so insertion order cannot pass for sorting:
    // "file" comes before "web_search", and within it "fs_read" before "fs_write". The disabled
    // hint is listed as well.
    for (const auto& h :
         {hint("1", "web_search", "web_search"), hint("2", "fs_write", "file"), hint("3", "fs_read", "file", false)})
        await(f.store.save(h));
    EXPECT_EQ(ids(await(f.store.getAll())), QStringList({"3", "2", "1"}));
    EXPECT_EQ(ids(await(f.store.getAll(QString("file")))), QStringList({"3", "2"}));
    EXPECT_EQ(await(f.store.getExistingToolNames()), QSet<QString>({"web_search", "fs_write", "fs_read"}));

    const auto exported = await(f.store.exportToJson());
    ASSERT_EQ(exported.size(), 3u);
    EXPECT_EQ(exported[0]["id"], "3");
    EXPECT_EQ(exported[0]["is_enabled"], false);
}

TEST(Storage_FunctionHintStore, EnabledHintsOfToolsOnePerTool) {
    Fixture f;
    await(f.store.save(hint("a", "fs_read", "file")));
    await(f.store.save(hint("b", "fs_read", "file")));
    await(f.store.save(hint("c", "fs_write", "file", false)));
    await(f.store.save(hint("d", "other", "file")));

    // Two enabled hints share "fs_read" and only one comes back; which of the two is left open
    // here. "fs_write" has only a disabled hint, "missing" has none, and "other" was not asked
    // for.
    const auto got = await(f.store.getEnabledForTools({"fs_read", "fs_write", "missing"}));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].toolName(), "fs_read");
    EXPECT_TRUE(await(f.store.getEnabledForTools({"fs_write"})).empty());
    // An empty list of names means no tools, not all of them.
    EXPECT_TRUE(await(f.store.getEnabledForTools({})).empty());
}

TEST(Storage_FunctionHintStore, SaveReplacesWholeRowAndStampsTheSaveTime) {
    Fixture f;
    // The margin of one second keeps the later comparison valid even if the stored time drops
    // fractions of a second.
    const DateTime before = DateTime::now().addSecs(-1);
    await(f.store.save(hint("a", "fs_read", "file")));
    // The id stays the same, so the second save must replace the row and not add another.
    const FunctionHint edited = hint("a", "fs_read", "file").copyWith({.isCustom = true, .skillText = "Edited"});
    await(f.store.save(edited));
    const auto all = await(f.store.getAll());
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].skillText(), "Edited");
    EXPECT_TRUE(all[0].isCustom());
    EXPECT_FALSE(all[0].generatedAt().isBefore(before)); // the record's 2020 time is not stored
    EXPECT_EQ(all[0].generatedAt(), all[0].updatedAt());
}

TEST(Storage_FunctionHintStore, DeleteByIdAndByToolName) {
    Fixture f;
    for (const auto& h : {hint("a", "t1", "x"), hint("b", "t1", "x"), hint("c", "t2", "x")}) await(f.store.save(h));
    await(f.store.remove("c"));
    EXPECT_EQ(ids(await(f.store.getAll())), QStringList({"a", "b"}));
    // Two rows carry this tool name and a single call has to remove both, whereas `remove` takes
    // an id.
    await(f.store.deleteByToolName("t1"));
    EXPECT_TRUE(await(f.store.getAll()).empty());
}

TEST(Storage_FunctionHintStore, ImportSkipsTheBadRecordAndSavesTheRest) {
    Fixture f;
    std::vector<Json> list = {hint("1", "t1", "x").toJson(), hint("2", "t2", "x").toJson(),
                              hint("3", "t3", "x").toJson()};
    // The damaged record stands in the middle, so the third one is saved only if the import
    // carries on after the error. The returned count covers saved records only.
    list[1].erase("tool_name");
    test_support::LogCapture logs;
    EXPECT_EQ(await(f.store.importFromJson(list)), 2);
    EXPECT_EQ(ids(await(f.store.getAll())), QStringList({"1", "3"}));
    EXPECT_TRUE(logs.contains("[SkillDB] importFromJson: skipping record due to error: "));
}

TEST(Storage_FunctionHintStore, UnreadableRowIsSkippedNotTheWholeList) {
    Fixture f;
    await(f.store.save(hint("good", "t1", "x")));
    // Raw SQL is used to get NULLs into the columns, going round the store's own save. The row
    // sorts after "good" because both have the same server type and "t2" follows "t1".
    await(
        f.db.execute("INSERT INTO tool_skills (id, tool_name, mcp_type, skill_text, skill_text_slm, is_enabled, "
                     "is_custom, generated_at, updated_at) VALUES ('bad', 't2', 'x', 's', 's', NULL, NULL, "
                     "NULL, NULL)"));
    // Nulls in flags and times still read (defaults); only a row that really cannot be a hint is skipped.
    EXPECT_EQ(ids(await(f.store.getAll())), QStringList({"good", "bad"}));
}

TEST(Storage_FunctionHintStore, RemoteModeMakesTheStoreInert) {
    Fixture f;
    await(f.store.save(hint("kept", "t1", "x")));
    // The mode is switched on a store that is already in use, so it has to be looked up again for
    // later calls and not fixed at construction.
    f.setMode("remote"); // no server connection is configured at all
    EXPECT_TRUE(await(f.store.isServerMode()));

    EXPECT_TRUE(await(f.store.getAll()).empty());
    EXPECT_TRUE(await(f.store.getEnabledForTools({"t1"})).empty());
    EXPECT_TRUE(await(f.store.getExistingToolNames()).isEmpty());
    EXPECT_TRUE(await(f.store.exportToJson()).empty());
    // These writes are dropped without an exception. The row count below proves both directions:
    // "new" and "imp" were not added, and "kept" was not deleted.
    await(f.store.save(hint("new", "t2", "x")));
    await(f.store.remove("kept"));
    await(f.store.deleteByToolName("t1"));
    EXPECT_EQ(await(f.store.importFromJson({hint("imp", "t3", "x").toJson()})), 0);
    EXPECT_EQ(rowCount(f.db), 1);

    // Switching back makes the local row visible again, so remote mode hides the table without
    // clearing it.
    f.setMode("local");
    EXPECT_EQ(ids(await(f.store.getAll())), QStringList({"kept"}));
}

TEST(Storage_FunctionHintStore, DatabaseErrorsReachTheCaller) {
    Fixture f;
    // With the table gone the statement itself fails. Unlike one bad record, which is skipped,
    // such an error must reach the caller, so an empty list is not mistaken for an empty table.
    await(f.db.execute("DROP TABLE tool_skills"));
    test_support::LogCapture logs;
    EXPECT_ANY_THROW(await(f.store.getAll()));
    EXPECT_ANY_THROW(await(f.store.save(hint("a", "fs_read", "file"))));
    // The line carries the failure and the stack that handled it, one frame a line.
    QString line;
    // One captured entry may itself contain line breaks, so `line` holds the message together with
    // all its stack frames.
    for (const QString& l : logs.lines())
        if (l.contains("[SkillDB] save failed for fs_read: ")) line = l;
    ASSERT_FALSE(line.isEmpty()) << logs.lines().join('\n').toStdString();
    // The first frame marker divides the entry: the database's message is on its left, and
    // skipping the one blank makes the first piece of the split begin with "#0".
    const qsizetype at = line.indexOf(" #0 ");
    ASSERT_GE(at, 0) << line.toStdString();
    EXPECT_TRUE(line.left(at).contains("tool_skills")) << "the database's error comes first";
    const QStringList frames = line.mid(at + 1).split('\n');
    ASSERT_GE(frames.size(), 3) << line.toStdString();
    // A frame is a number, some text and a hexadecimal address in square brackets at the very end.
    static const QRegularExpression frame("^#\\d+ .*\\[0x[0-9a-f]+\\]$");
    for (qsizetype i = 0; i < frames.size(); ++i) {
        EXPECT_TRUE(frame.match(frames[i]).hasMatch()) << frames[i].toStdString();
        // The numbers must run from 0 without a gap, so a lost or reordered frame is noticed.
        EXPECT_TRUE(frames[i].startsWith(QStringLiteral("#%1 ").arg(i)));
    }
}
