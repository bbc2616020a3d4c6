// The application's tool manager: merging with duplicates dropped, the one
// cached list, name resolution and routing, the two meta tools, sources
// without the optional members, and the life cycle (clear, disconnectAll,
// dispose).
#include "norbrel/mcp/multi_mcp_manager.h"

#include "norbrel/mcp/local_tool_list_client.h"
#include "tests/norbrel/mcp/hub_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

using hub_test::BareSource;
using hub_test::EchoLocalTool;
using hub_test::FakeSource;
using hub_test::Json;
using hub_test::MCPTool;
using hub_test::textOf;
using hub_test::toolsNamed;
using norbrel::LocalToolListClient;
using norbrel::MCPClientDef;
using norbrel::MultiMCPManager;
using test_support::await;
using test_support::LogCapture;

namespace {

// Counts the manager's notifications.
struct Notifications {
    explicit Notifications(MultiMCPManager& m) : manager(m) {
        id = m.addListener([this] { ++count; });
    }
    ~Notifications() { manager.removeListener(id); }
    MultiMCPManager& manager;
    int id = 0;
    int count = 0;
};

void runPendingEvents() {
    // The queued notification runs on the next turn of the loop.
    QEventLoop loop;
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
    loop.exec();
}

MCPTool describedTool(const QString& name, const QString& description, Json properties = Json::object()) {
    Json schema = {{"type", "object"}, {"properties", properties}};
    return MCPTool(name, description, schema);
}

} // namespace

TEST(Hub_Manager, ResolvesInexactNamesAndRoutesToTheOwningSource) {
    struct Case {
        const char* request;
        const char* routedTo; // nullptr: not found
    };
    const Case cases[] = {
        {"get_current_weather", "get_current_weather"},     // exact
        {"weather", nullptr},                               // two names contain it, none shares two parts
        {"current_weather", "get_current_weather"},         // the one name containing it
        {"search_web_pages", "web_search"},                 // two shared parts
        {"get_hourly", "get_hourly_forecast"},              // the one name it starts
        {"get_hourly_forecast_now", "get_hourly_forecast"}, // the one name that starts it
        {"", nullptr},                                      // an empty name names nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        MultiMCPManager manager;
        auto weather = std::make_shared<FakeSource>(
            "w", toolsNamed({"get_current_weather", "get_hourly_forecast", "geocode_weather_city"}));
        auto search = std::make_shared<FakeSource>("s", toolsNamed({"web_search", "search_indexed_websites"}));
        manager.registerClient({"internal_weather", weather, "Weather"});
        manager.registerClient({"internal_search", search, std::nullopt});

        LogCapture logs;
        if (!c.routedTo) {
            try {
                await(manager.callTool(c.request, Json::object()));
                ADD_FAILURE() << "the call went through";
            } catch (const std::exception& e) {
                EXPECT_EQ(std::string(e.what()), std::string("Tool not found: ") + c.request);
            }
            continue;
        }
        const auto result = await(manager.callTool(c.request, Json{{"q", 1}}));
        const QString routed = QString::fromUtf8(c.routedTo);
        const bool toWeather = routed.contains("weather") || routed.contains("forecast");
        EXPECT_EQ(textOf(result), (toWeather ? "w:" : "s:") + routed);
        auto& calls = toWeather ? weather->calls : search->calls;
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].arguments, Json({{"q", 1}}));
        const bool fuzzy = routed != QString::fromUtf8(c.request);
        EXPECT_EQ(logs.contains("MultiMCPManager: Fuzzy-resolved tool \"" + QString::fromUtf8(c.request) + "\" → \"" +
                                routed + "\""),
                  fuzzy);
        EXPECT_TRUE(logs.contains("Routing to " + QString(toWeather ? "Weather" : "internal_search") + ": " + routed));
    }
}

TEST(Hub_Manager, TheFirstSourceOfANameWinsAndTheDuplicateIsLogged) {
    MultiMCPManager manager;
    LogCapture logs;
    manager.registerClient({"first",
                            std::make_shared<LocalToolListClient>(
                                mcp_core::McpLocalToolList{std::make_shared<EchoLocalTool>("fetch", "first fetch")}),
                            std::nullopt});
    manager.registerClient(
        {"second",
         std::make_shared<LocalToolListClient>(mcp_core::McpLocalToolList{
             std::make_shared<EchoLocalTool>("fetch", "second fetch"), std::make_shared<EchoLocalTool>("other")}),
         std::nullopt});

    const auto tools = manager.allAvailableTools();
    ASSERT_EQ(tools->size(), 2u);
    EXPECT_EQ((*tools)[0].name(), "fetch");
    EXPECT_EQ((*tools)[0].description(), QString("first fetch"));
    EXPECT_EQ((*tools)[1].name(), "other");
    EXPECT_TRUE(logs.contains("Duplicate tool name \"fetch\" from \"second\" — skipped to avoid LLM API errors"));

    // The local tool list is always connected: no reconnection on the way.
    logs.clear();
    const auto result = await(manager.callTool("fetch", Json{{"url", "x"}}));
    EXPECT_EQ(textOf(result), "fetch {\"url\":\"x\"}");
    EXPECT_FALSE(logs.contains("attempting to reconnect"));
    EXPECT_TRUE(logs.contains("Routing to first: fetch"));
}

TEST(Hub_Manager, HandsOutTheSameListUntilAChangeDropsIt) {
    MultiMCPManager manager;
    Notifications notified(manager);
    auto source = std::make_shared<FakeSource>("a", toolsNamed({"one"}));
    manager.registerClient({"a", source, std::nullopt});
    EXPECT_EQ(notified.count, 1);

    const auto first = manager.allAvailableTools();
    EXPECT_EQ(manager.allAvailableTools().get(), first.get());
    EXPECT_EQ(manager.availableTools().get(), first.get());

    // A source's change drops the cache and is passed on.
    source->tools = toolsNamed({"one", "two"});
    source->notifyListeners();
    EXPECT_EQ(notified.count, 2);
    const auto second = manager.allAvailableTools();
    EXPECT_NE(second.get(), first.get());
    EXPECT_EQ(second->size(), 2u);
    EXPECT_EQ(first->size(), 1u); // a list handed out earlier stays as it was

    manager.registerClient({"b", std::make_shared<BareSource>(toolsNamed({"three"})), std::nullopt});
    EXPECT_EQ(manager.allAvailableTools()->size(), 3u);

    await(manager.clear());
    EXPECT_TRUE(manager.allAvailableTools()->empty());
    EXPECT_TRUE(manager.clients().empty());
    EXPECT_EQ(source->disconnects, 1);
    // Cleared sources are no longer listened to.
    const int before = notified.count;
    source->notifyListeners();
    EXPECT_EQ(notified.count, before);
}

TEST(Hub_Manager, ListToolsGivesTheListingText) {
    MultiMCPManager manager;
    const QString longDescription = QString(200, QLatin1Char('x'));
    auto docs = std::make_shared<FakeSource>(
        "d", std::vector<MCPTool>{describedTool("read_pdf", "Reads a PDF file. Returns its text.",
                                                Json{{"path", {{"type", "string"}}}, {"pages", {{"type", "integer"}}}}),
                                  describedTool("long_one", longDescription), MCPTool("plain")});
    auto web = std::make_shared<FakeSource>(
        "w", std::vector<MCPTool>{describedTool("web_search", "Searches the web for pdf manuals")});
    manager.registerClient({"internal_document", docs, "Document Search"});
    manager.registerClient({"internal_web_search", web, "Web Search"});

    const QString all =
        "Available tools (4):\n\n"
        "• read_pdf: Reads a PDF file\n"
        "  Parameters: path, pages\n"
        "• long_one: " +
        QString(140, QLatin1Char('x')) +
        "...\n"
        "• plain: No description\n"
        "• web_search: Searches the web for pdf manuals";

    struct Case {
        const char* label;
        Json arguments;
        QString text;
    };
    const std::vector<Case> cases = {
        {"no filter", Json::object(), all},
        {"server filter matching nothing keeps all", Json{{"server_name", "nowhere"}}, all},
        {"server filter by label", Json{{"server_name", " web SEARCH "}},
         "Available tools (1):\n\n• web_search: Searches the web for pdf manuals"},
        {"query pdf", Json{{"query", "pdf"}},
         "Available tools (2):\n\n• read_pdf: Reads a PDF file\n  Parameters: path, pages\n"
         "• web_search: Searches the web for pdf manuals"},
        {"query words", Json{{"query", "zz_plain, ab"}}, "Available tools (1):\n\n• plain: No description"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto result = await(manager.callTool("mcp_list_tools", c.arguments));
        EXPECT_FALSE(result.isError());
        EXPECT_EQ(textOf(result), c.text);
    }

    // A listing argument of another kind fails the call.
    EXPECT_THROW(await(manager.callTool("mcp_list_tools", Json{{"query", 5}})), std::exception);

    MultiMCPManager empty;
    const auto none = await(empty.callTool("mcp_list_tools", Json{{"query", "PDF "}}));
    EXPECT_EQ(textOf(none),
              "No tools matched query \"pdf\". Total available tools: 0 (call without query to list all).");
}

TEST(Hub_Manager, CallToolDelegatesWithAnEmptyMapForArgumentsThatAreNoMap) {
    MultiMCPManager manager;
    auto source = std::make_shared<FakeSource>("a", toolsNamed({"get_time"}));
    manager.registerClient({"a", source, std::nullopt});
    LogCapture logs;

    await(manager.callTool("mcp_call_tool", Json{{"tool_name", "get_time"}, {"arguments", Json::array({1, 2})}}));
    await(manager.callTool("mcp_call_tool", Json{{"tool_name", "get_time"}, {"arguments", {{"zone", "UTC"}}}}));
    ASSERT_EQ(source->calls.size(), 2u);
    EXPECT_EQ(source->calls[0].arguments, Json::object());
    EXPECT_EQ(source->calls[1].arguments, Json({{"zone", "UTC"}}));
    EXPECT_TRUE(logs.contains("⚡ [mcp_call_tool] Delegating dynamic execution to tool: \"get_time\""));

    EXPECT_THROW(await(manager.callTool("mcp_call_tool", Json{{"tool_name", 3}})), std::exception);
}

TEST(Hub_Manager, ASourceThatIsNeverConnectedPassesThroughReconnectionOnEachCall) {
    MultiMCPManager manager;
    auto bare = std::make_shared<BareSource>(toolsNamed({"ping"}));
    manager.registerClient({"bare", bare, "Bare"});
    Notifications notified(manager);
    LogCapture logs;

    for (int i = 0; i < 2; ++i) await(manager.callTool("ping", Json::object()));
    EXPECT_EQ(bare->calls.size(), 2u);
    EXPECT_EQ(logs.lines().filter("Bare not connected, attempting to reconnect...").size(), 2);
    EXPECT_EQ(logs.lines().filter("Reconnected to Bare").size(), 2);
    EXPECT_EQ(notified.count, 2);
    EXPECT_FALSE(manager.hasAnyConnection());

    // A source that can connect is connected on the way.
    auto sleepy = std::make_shared<FakeSource>("z", toolsNamed({"nap"}), false);
    manager.registerClient({"sleepy", sleepy, std::nullopt});
    await(manager.callTool("nap", Json::object()));
    EXPECT_EQ(sleepy->connects, 1);
    EXPECT_TRUE(manager.hasAnyConnection());

    EXPECT_THROW(await(manager.reconnectServer("nobody")), std::invalid_argument);
}

TEST(Hub_Manager, ASourceErrorIsLoggedAndReachesTheCaller) {
    class Failing : public BareSource {
    public:
        using BareSource::BareSource;
        QCoro::Task<hub_test::MCPToolResult> callTool(QString, Json) override {
            throw std::runtime_error("remote went away");
            co_return {};
        }
    };
    MultiMCPManager manager;
    manager.registerClient({"flaky", std::make_shared<Failing>(toolsNamed({"go"})), std::nullopt});
    LogCapture logs;
    try {
        await(manager.callTool("go", Json::object()));
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "remote went away");
    }
    EXPECT_TRUE(logs.contains("MCPClientDef(flaky): callTool failed: Exception: remote went away"));
}

TEST(Hub_Manager, DisconnectAllNotifiesAfterTheCurrentEventUnlessDisposed) {
    auto source = std::make_shared<FakeSource>("a", toolsNamed({"one"}));
    {
        MultiMCPManager manager;
        manager.registerClient({"a", source, std::nullopt});
        Notifications notified(manager);
        // The source disconnects at once, so the call has ended here without
        // the event loop having turned.
        auto disconnecting = manager.disconnectAll();
        EXPECT_TRUE(disconnecting.isReady());
        EXPECT_EQ(source->disconnects, 1);
        EXPECT_EQ(notified.count, 0);
        runPendingEvents();
        EXPECT_EQ(notified.count, 1);
        // A disconnected source still offers its tools.
        EXPECT_EQ(manager.allAvailableTools()->size(), 1u);
    }
    {
        auto manager = std::make_unique<MultiMCPManager>();
        manager->registerClient({"a", source, std::nullopt});
        Notifications notified(*manager);
        manager->dispose();
        EXPECT_EQ(source->disconnects, 2);
        source->notifyListeners(); // no longer listened to
        runPendingEvents();
        EXPECT_EQ(notified.count, 0);
    }
    {
        // A manager dropped right after dispose leaves its queued work harmless.
        auto manager = std::make_unique<MultiMCPManager>();
        manager->registerClient({"a", source, std::nullopt});
        manager->dispose();
        manager.reset();
        runPendingEvents();
        source->notifyListeners();
        EXPECT_EQ(source->disconnects, 3);
    }
}

TEST(Hub_Manager, EmbeddingsComeOnlyFromAConnectedSourceCalledEmbedding) {
    class Embedder : public FakeSource {
    public:
        using FakeSource::FakeSource;
        QCoro::Task<std::optional<std::vector<MCPTool>>> embedTools(std::vector<MCPTool> tools) override {
            ++asked;
            if (fail) throw std::runtime_error("model not loaded");
            std::vector<MCPTool> embedded;
            for (const auto& tool : tools) embedded.push_back(tool.withEmbedding(std::vector<double>{1.0, 0.5}));
            co_return embedded;
        }
        int asked = 0;
        bool fail = false;
    };
    MultiMCPManager manager;
    manager.registerClient({"tools", std::make_shared<FakeSource>("t", toolsNamed({"a", "b"})), std::nullopt});
    auto embedder = std::make_shared<Embedder>("e", std::vector<MCPTool>{}, false);
    manager.registerClient({"embedding", embedder, std::nullopt});
    LogCapture logs;

    // Not connected: the merged list as it is.
    EXPECT_EQ(await(manager.availableToolsWithEmbeddings()).get(), manager.allAvailableTools().get());
    EXPECT_EQ(embedder->asked, 0);

    embedder->connected = true;
    const auto embedded = await(manager.availableToolsWithEmbeddings());
    ASSERT_EQ(embedded->size(), 2u);
    EXPECT_EQ((*embedded)[1].embedding(), (std::vector<double>{1.0, 0.5}));
    EXPECT_TRUE(logs.contains("Received 2 tools with pre-computed embeddings"));
    EXPECT_FALSE(manager.allAvailableTools()->front().embedding()); // the merged list is untouched

    embedder->fail = true;
    EXPECT_EQ(await(manager.availableToolsWithEmbeddings()).get(), manager.allAvailableTools().get());
    EXPECT_TRUE(logs.contains("Failed to get embeddings from server: Exception: model not loaded"));
}
