// The py_tools table on a real database file.

#include "norbrel/database/duck_db_service.h"
#include "norbrel/models/py_tool_definition.h"

#include "tests/support/coro.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

#include <QThread>

#include <gtest/gtest.h>

using mcp_core::DateTime;
using mcp_core::Json;
using norbrel::DuckDbService;
using norbrel::PyToolDefinition;
using test_support::await;

namespace {

// Member order matters: the home is created before the service and destroyed after it, so the
// service never outlives the directory it works in. This is a separate DuckDbService object, not
// the shared instance.
struct Fixture {
    test_support::TempHome home;
    DuckDbService db;
};

PyToolDefinition sample(const QString& id) {
    return PyToolDefinition(id, "fetch_prices", "Fetches prices",
                            Json::parse(R"({"type":"object","properties":{"q":{"type":"string"}},"required":["q"]})"),
                            "print(1)\n", "requests\n", true, false, "make a price tool", R"({"q":"x"})",
                            *DateTime::fromFields(2024, 5, 1), *DateTime::fromFields(2024, 5, 2));
}

// Keeps the order in which the service returns the rows, since one of the tests checks that order.
std::vector<PyToolDefinition> readAll(DuckDbService& db) {
    std::vector<PyToolDefinition> out;
    for (const Json& row : await(db.getAllPyTools())) out.push_back(PyToolDefinition::fromJson(row));
    return out;
}

} // namespace

TEST(Storage_PyToolTable, SavedToolReadsBackWithoutTestArguments) {
    Fixture f;
    const DateTime before = DateTime::now();
    // Capturing starts before the save, so that the line logged during it is seen.
    test_support::LogCapture logs;
    await(f.db.savePyTool(sample("t1")));
    EXPECT_TRUE(logs.contains("[DuckDB] savePyTool: t1 \"fetch_prices\""));

    const auto tools = readAll(f.db);
    ASSERT_EQ(tools.size(), 1u);
    const auto& t = tools[0];
    const auto s = sample("t1");
    // sample() does carry test arguments, {"q":"x"}, so the empty text shows that they are not
    // brought back from the table.
    EXPECT_EQ(t.testArgs(), "");
    EXPECT_EQ(t.inputSchema(), s.inputSchema());
    EXPECT_EQ(t.name(), s.name());
    EXPECT_EQ(t.description(), s.description());
    EXPECT_EQ(t.code(), s.code());
    EXPECT_EQ(t.requirements(), s.requirements());
    EXPECT_EQ(t.venvReady(), s.venvReady());
    EXPECT_EQ(t.isActive(), s.isActive());
    EXPECT_EQ(t.generationPrompt(), s.generationPrompt());
    // Both times are the time of the save, not the record's own.
    EXPECT_FALSE(t.createdAt().isBefore(before.addSecs(-1)));
    // Exact equality requires a single clock reading for both columns; two separate readings could
    // differ. The sample's own times are a day apart, so they would fail here as well.
    EXPECT_EQ(t.createdAt(), t.updatedAt());
}

TEST(Storage_PyToolTable, SavingAgainReplacesTheRowAndPutsItFirst) {
    Fixture f;
    await(f.db.savePyTool(sample("a")));
    // The pauses give the three saves distinct times. Without them two saves could share a
    // timestamp, and both the newest-first order and the isBefore check at the end would be left
    // to chance.
    QThread::msleep(2);
    await(f.db.savePyTool(sample("b")));
    QThread::msleep(2);
    // Same id with new code: after the saves a, b, a there are two rows, and "a" leads because its
    // update is the latest.
    await(f.db.savePyTool(sample("a").copyWith({.code = "print(2)\n"})));
    const auto tools = readAll(f.db);
    ASSERT_EQ(tools.size(), 2u);
    EXPECT_EQ(tools[0].id(), "a");
    EXPECT_EQ(tools[0].code(), "print(2)\n");
    EXPECT_EQ(tools[1].id(), "b");
    EXPECT_TRUE(tools[1].updatedAt().isBefore(tools[0].updatedAt()));
}

TEST(Storage_PyToolTable, OddColumnValuesReadAsDefaults) {
    Fixture f;
    // Rows written by other hands: a schema that is no object, nulls in the optional columns.
    await(
        f.db.execute("INSERT INTO py_tools (id, name, description, input_schema, code, requirements, venv_ready, "
                     "is_active, generation_prompt, created_at, updated_at) VALUES "
                     "('x', 'listy', NULL, '[1,2]', 'c', NULL, NULL, NULL, NULL, NULL, NULL), "
                     "('y', 'texty', 'd', '\"just text\"', 'c', '', false, true, '', '2024-01-01', '2024-01-01')"));
    // Taken after the insert but before the read: the missing creation time is filled in when the
    // row is read, not when it was written.
    const DateTime before = DateTime::now();
    const auto tools = readAll(f.db);
    ASSERT_EQ(tools.size(), 2u);
    for (const auto& t : tools) {
        SCOPED_TRACE(t.id().toStdString());
        // Both stored schemas are valid JSON, a list and a string, yet neither is an object, so
        // each reads as an empty object.
        EXPECT_EQ(t.inputSchema(), Json::object());
    }
    // The rows are told apart by id, so the test does not depend on where a row with null times is
    // sorted.
    const auto& x = tools[0].id() == "x" ? tools[0] : tools[1];
    EXPECT_EQ(x.description(), "");
    EXPECT_FALSE(x.venvReady());
    // The two flags have opposite defaults: a null is_active reads as true, a null venv_ready as
    // false.
    EXPECT_TRUE(x.isActive());
    EXPECT_FALSE(x.createdAt().isBefore(before)); // no stored time reads as now
}

TEST(Storage_PyToolTable, DeleteRemovesOnlyThatId) {
    Fixture f;
    await(f.db.savePyTool(sample("a")));
    await(f.db.savePyTool(sample("b")));
    test_support::LogCapture logs;
    await(f.db.deletePyTool("a"));
    // An unknown id must pass without an exception and leave "b" in place.
    await(f.db.deletePyTool("not-there"));
    EXPECT_TRUE(logs.contains("[DuckDB] deletePyTool: a"));
    const auto tools = readAll(f.db);
    ASSERT_EQ(tools.size(), 1u);
    EXPECT_EQ(tools[0].id(), "b");
}

TEST(Storage_PyToolTable, ValuesAreBoundNotSpliced) {
    Fixture f;
    const QString hostile = "x'); DROP TABLE py_tools; --";
    await(f.db.savePyTool(sample(hostile)));
    // Pasted into the statement's text, this id would turn the condition into one that is true for
    // every row. Bound as a value it is merely an id that matches nothing, so the saved row
    // remains.
    await(f.db.deletePyTool("' OR '1'='1"));
    const auto tools = readAll(f.db);
    ASSERT_EQ(tools.size(), 1u);
    EXPECT_EQ(tools[0].id(), hostile);
}
