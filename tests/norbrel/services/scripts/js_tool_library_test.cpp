#include "norbrel/services/storage/local_script_libraries.h"

#include "norbrel/platform/preferences_store.h"
#include "tests/support/coro.h"
#include "tests/support/fake_task_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

namespace {

using mcp_core::Json;
using norbrel::JsToolDefinition;
using norbrel::JsToolLibraryService;
using norbrel::PreferencesStore;
using test_support::await;

QStringList names(const std::vector<JsToolDefinition>& tools) {
    QStringList out;
    for (const auto& t : tools) out << t.name();
    return out;
}

Json tool(const char* id, const char* name, bool active = true) {
    return Json{{"id", id}, {"name", name}, {"jsCode", "const generatedTool = {};"}, {"isActive", active}};
}

class Scripts_JsToolLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        PreferencesStore::resetInstance();
        JsToolLibraryService::resetInstance();
    }
    void TearDown() override {
        JsToolLibraryService::resetInstance();
        PreferencesStore::resetInstance();
    }
    void store(const Json& list) {
        await(PreferencesStore::instance()->setString("js_tool_library_tools", QString::fromStdString(list.dump())));
    }
    Json stored() {
        const auto text = PreferencesStore::instance()->getString("js_tool_library_tools");
        return text ? Json::parse(text->toStdString()) : Json();
    }
    JsToolLibraryService& lib() { return JsToolLibraryService::instance(); }
    test_support::TempHome home;
};

TEST_F(Scripts_JsToolLibrary, LoadReadsDefaultsAndAWrongKindKeepsTheList) {
    store(Json::array({Json{{"description", "no id, no name"}, {"inputSchema", Json::array()}}, tool("b", "Beta"),
                       tool("a", "alpha"), tool("g", "gamma", false), 42}));
    await(lib().load());
    EXPECT_EQ(names(lib().tools()), QStringList({"alpha", "Beta", "gamma", "unnamed_tool"}));
    EXPECT_EQ(names(lib().activeTools()), QStringList({"alpha", "Beta", "unnamed_tool"}));
    const auto unnamed = lib().findByName("unnamed_tool");
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->id().size(), 36);
    EXPECT_EQ(unnamed->fields().inputSchema, JsToolDefinition::defaultInputSchema());
    // Export keeps the stored order.
    EXPECT_EQ(lib().exportToJson()[1]["name"], "Beta");

    test_support::LogCapture logs;
    Json bad = Json::array({tool("x", "x")});
    bad[0]["isActive"] = "yes";
    store(bad);
    await(lib().load());
    EXPECT_EQ(lib().tools().size(), 4u);
    EXPECT_TRUE(logs.contains("[JsToolLibrary] Failed to load: "));
}

TEST_F(Scripts_JsToolLibrary, NameLookUpTrimsThenPrefersTheExactName) {
    store(Json::array({tool("1", "weather"), tool("2", "Weather "), tool("3", "Weather")}));
    await(lib().load());
    struct Case {
        QString asked;
        std::optional<QString> id;
    } cases[] = {{" Weather ", "3"}, {"WEATHER", "1"}, {"weather", "1"}, {"   ", std::nullopt}, {"rain", std::nullopt}};
    for (const auto& c : cases) {
        const auto found = lib().findByName(c.asked);
        EXPECT_EQ(found ? std::optional<QString>(found->id()) : std::nullopt, c.id) << c.asked.toStdString();
    }
    EXPECT_EQ(lib().findById("2")->name(), "Weather ");
    EXPECT_FALSE(lib().findById("4"));
}

TEST_F(Scripts_JsToolLibrary, ChangesAreWrittenAndImportsMergeByIdThenName) {
    test_support::LogCapture logs;
    const auto added = await(lib().addTool("sum", "Adds.", Json::object(), "code"));
    EXPECT_TRUE(logs.contains("[JsToolLibrary] Added tool: sum (" + added.id() + ")"));
    EXPECT_EQ(stored().size(), 1u);

    await(lib().updateTool(added.copyWith("sum2", "Adds.", Json::object(), "code2", "", "", true, "", "")));
    EXPECT_EQ(stored()[0]["name"], "sum2");
    EXPECT_EQ(stored()[0]["id"], added.id().toStdString());

    // An unknown id changes nothing and writes nothing.
    await(PreferencesStore::instance()->remove("js_tool_library_tools"));
    await(lib().updateTool(JsToolDefinition::create("ghost", "", Json::object(), "")));
    EXPECT_TRUE(stored().is_null());

    const int taken = await(
        lib().importFromJson({Json{{"id", "new-id"}, {"name", "sum2"}}, tool("x", "x"),
                              Json{{"id", "x"}, {"name", "x again"}}, Json("skip"), Json{{"id", "bad"}, {"name", 3}}}));
    EXPECT_EQ(taken, 3);
    EXPECT_EQ(names(lib().tools()), QStringList({"sum2", "x again"}));
    EXPECT_EQ(lib().findByName("sum2")->id(), "new-id") << "the record takes the imported id";
    EXPECT_TRUE(logs.contains("[JsToolLibrary] Skipped tool during import: "));
    EXPECT_TRUE(logs.contains("[JsToolLibrary] Imported 3 tools"));
    EXPECT_EQ(stored().size(), 2u);

    await(lib().deleteTool("x"));
    EXPECT_EQ(names(lib().tools()), QStringList({"sum2"}));
    EXPECT_EQ(stored().size(), 1u);
    EXPECT_TRUE(logs.contains("[JsToolLibrary] Deleted tool: x"));

    EXPECT_EQ(await(lib().importFromJson({Json("not an object")})), 0);
}

TEST_F(Scripts_JsToolLibrary, InServerModeChangesGoToTheServerAndAFailedPushKeepsTheChange) {
    test_support::FakeTaskServer server;
    server.editState([](Json& s) { s["sync"]["js_tools"] = Json::array({tool("r1", "remote")}); });
    const norbrel_api::ServerApiClient client(server.baseUrl());
    test_support::LogCapture logs;
    await(lib().load(client));
    EXPECT_EQ(names(lib().tools()), QStringList({"remote"}));
    EXPECT_TRUE(logs.contains("[JsToolLibrary] Loaded 1 remote tools"));

    const auto added = await(lib().addTool("local", "", Json::object(), "c", "", "", "", true, client));
    EXPECT_EQ(server.state()["sync"]["js_tools"].size(), 2u);
    EXPECT_TRUE(logs.contains("[JsToolLibrary] Remotely added/synced tool: local"));
    EXPECT_TRUE(stored().is_null()) << "nothing is written locally in server mode";

    server.http().enqueue("POST", "/api/v1/sync/js_tools", {.status = 500, .body = R"({"detail": "down"})"});
    await(lib().deleteTool("r1", client));
    EXPECT_TRUE(logs.contains("[JsToolLibrary] Failed to sync remote js_tool delete: "));
    EXPECT_EQ(names(lib().tools()), QStringList({"local"})) << "the change stays in memory";
    EXPECT_EQ(server.state()["sync"]["js_tools"].size(), 2u);

    // A server that cannot be reached leaves the list as it was.
    const norbrel_api::ServerApiClient unreachable("http://127.0.0.1:1");
    await(lib().load(unreachable));
    EXPECT_EQ(names(lib().tools()), QStringList({"local"}));
    EXPECT_TRUE(logs.contains("[JsToolLibrary] Failed to load remote tools: "));

    // The import writes the local store even in server mode.
    EXPECT_EQ(await(lib().importFromJson({tool("i", "imported")})), 1);
    EXPECT_EQ(stored().size(), 2u);
    Q_UNUSED(added);
}

} // namespace
