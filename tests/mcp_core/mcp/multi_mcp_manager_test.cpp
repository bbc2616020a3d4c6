/*
 * Checks the listener list and the registry that puts several MCP clients behind one list of
 * tools. The registry gathers tools in the order of registration, from connected clients or from
 * the lists cached in their definitions, resolves a requested name against them and passes the
 * call to the server that has it. Tests that only resolve names use cached tools and a client that
 * is never connected. Tests that make calls use fake servers that answer with a label, so the text
 * of the answer tells which server was reached.
 */
#include "mcp_core/mcp/multi_mcp_manager.h"
#include "tests/mcp_core/mcp/mcp_fixtures.h"
#include "tests/support/fake_mcp_http_server.h"

#include <gtest/gtest.h>

using mcp_core::McpChangeNotifier;
using mcp_core::MCPClientDef;
using mcp_core::MCPTool;
using mcp_core::MultiMCPManager;
using test_support::FakeMcpHttpServer;
using Json = nlohmann::ordered_json;
using namespace mcp_test;

namespace {

std::vector<MCPTool> toolsNamed(std::initializer_list<const char*> names) {
    std::vector<MCPTool> out;
    for (const char* n : names) out.emplace_back(n, QString("does ") + n);
    return out;
}

// Keeps order and duplicates, so comparing the result also checks the order of the list and that a
// shared name appears once.
std::vector<QString> namesOf(const std::vector<MCPTool>& tools) {
    std::vector<QString> out;
    for (const auto& t : tools) out.push_back(t.name());
    return out;
}

// A server whose every tool answers with the server's label.
struct LabelledServer {
    FakeMcpHttpServer server;
    // The handler copies the label, since it runs long after the constructor's arguments are gone.
    explicit LabelledServer(const std::string& label, std::initializer_list<const char*> tools) {
        for (const char* t : tools)
            server.addTool({{"name", t}}, [label](const Json&) { return FakeMcpHttpServer::textResult(label); });
    }
};

} // namespace

TEST(Mcp_ChangeNotifier, PassesRunOverASnapshotOfTheListeners) {
    McpChangeNotifier notifier;
    std::vector<QString> calls;
    // Declared ahead of first, whose body captures it by reference; it is filled in before the
    // first pass runs.
    McpChangeNotifier::Listener second;
    auto first = notifier.addListener([&] {
        calls.push_back("first");
        notifier.removeListener(second);
        notifier.addListener([&] { calls.push_back("added"); });
    });
    second = notifier.addListener([&] { calls.push_back("second"); });
    notifier.addListener(first); // the same listener twice runs twice

    // The list is first, second, first. The first call removes second and appends a listener, yet
    // the pass still runs the three entries it started with.
    notifier.notifyListeners();
    EXPECT_EQ(calls, (std::vector<QString>{"first", "second", "first"}));

    // The pass left first, first, added, added, because each run of first appended one. Removing
    // one first leaves the three calls expected below.
    calls.clear();
    notifier.removeListener(first); // the first occurrence only
    notifier.notifyListeners();
    // Left: the second occurrence of first (which adds one more for the next pass) and the two added.
    EXPECT_EQ(calls, (std::vector<QString>{"first", "added", "added"}));

    // Listeners are matched by their handle and not by what they do, so a newly made one matches
    // no entry.
    notifier.removeListener(McpChangeNotifier::makeListener([] {})); // absent: nothing happens
    notifier.dispose();
    calls.clear();
    notifier.notifyListeners();
    EXPECT_TRUE(calls.empty());
}

TEST(Mcp_Registry, ToolNamesResolveByExactPrefixThenContainment) {
    MultiMCPManager manager;
    manager.registerClient(MCPClientDef{"a", makeClient("http://127.0.0.1:9/mcp"), "A",
                                        toolsNamed({"read_file", "read_dir", "get_weather", "search"})});
    struct Row {
        const char* requested;
        const char* resolved;
    };
    // A prefix or containment step decides only when it finds a single tool. "read" starts both
    // read_file and read_dir, so neither is chosen and the request comes back unchanged, as it
    // does when nothing matches.
    const Row rows[] = {
        {"read_file", "read_file"},         {"read", "read"}, // two prefix and two containment matches
        {"files_read_file", "read_file"},                     // one containment match
        {"get_weath", "get_weather"},                         // one prefix match
        {"get_weather_now", "get_weather"},                   // the name is a prefix of the request
        {"Read_File", "Read_File"},                           // case matters
        {"unrelated", "unrelated"},
    };
    for (const auto& row : rows) EXPECT_EQ(manager._resolveToolName(row.requested), row.resolved) << row.requested;
}

TEST(Mcp_Registry, FirstRegisteredServerWinsAListedNameAndItsCalls) {
    LabelledServer first("first", {"search", "alpha"});
    LabelledServer second("second", {"search", "beta"});
    MultiMCPManager manager;
    auto a = makeClient(first.server.endpointUrl());
    auto b = makeClient(second.server.endpointUrl());
    test_support::await(a->connect());
    test_support::await(b->connect());
    manager.registerClient(MCPClientDef{"one", a, "One", {}});
    manager.registerClient(MCPClientDef{"two", b, "Two", {}});

    // The second server's "search" is dropped as a duplicate, while its "beta" follows the names
    // of the first server.
    EXPECT_EQ(namesOf(manager.availableTools()), (std::vector<QString>{"search", "alpha", "beta"}));
    EXPECT_EQ(test_support::await(manager.callTool("search", Json::object())).text(), "first");
    EXPECT_EQ(test_support::await(manager.callTool("bet", Json::object())).text(), "second");
    // The call for "bet" went straight to the second server, so the first has seen only "search".
    EXPECT_EQ(first.server.count("tools/call"), 1);
    // The server receives the resolved name, not the "bet" that was asked for.
    EXPECT_EQ(second.server.messagesFor("tools/call")[0]["params"]["name"], "beta");
    manager.dispose();
}

TEST(Mcp_Registry, UnknownOrAmbiguousNamesFailNamingTheRequest) {
    MultiMCPManager empty;
    EXPECT_TRUE(empty.availableTools().empty());
    EXPECT_EQ(failureOf(empty.callTool("anything", Json::object())),
              "Tool \"anything\" not found on any connected MCP server");

    MultiMCPManager manager;
    manager.registerClient(
        MCPClientDef{"a", makeClient("http://127.0.0.1:9/mcp"), "A", toolsNamed({"read_file", "read_dir"})});
    // An ambiguous name fails like an unknown one, and the message quotes the request rather than
    // one of the candidates.
    EXPECT_EQ(failureOf(manager.callTool("read", Json::object())),
              "Tool \"read\" not found on any connected MCP server");
}

TEST(Mcp_Registry, CachedToolsOfADisconnectedClientAreListedAndTheCallConnectsIt) {
    LabelledServer server("served", {"echo"});
    auto client = makeClient(server.server.endpointUrl());
    // The definition is held by shared pointer, so the manager and its holder see the same object
    // and a later change of the cache needs no new registration.
    auto def = std::make_shared<MCPClientDef>(MCPClientDef{"s", client, "Server", toolsNamed({"echo"})});
    auto bare = std::make_shared<MCPClientDef>(MCPClientDef{"t", makeClient("http://127.0.0.1:9/mcp"), "Bare", {}});
    MultiMCPManager manager;
    // Registered first on purpose: with no tools of its own it adds nothing to the list, and the
    // call must pass it by to reach the second entry.
    manager.registerClient(bare);
    manager.registerClient(def);

    EXPECT_EQ(namesOf(manager.availableTools()), std::vector<QString>{"echo"});
    EXPECT_EQ(test_support::await(manager.callTool("echo", Json::object())).text(), "served");
    EXPECT_TRUE(client->isConnected());
    EXPECT_EQ(server.server.count("initialize"), 1); // the connection test's is the handshake

    // The holder replaces the cache through the shared definition.
    manager.clients()[1]->cachedTools = toolsNamed({"echo", "extra"});
    EXPECT_EQ(namesOf(manager.availableTools()), (std::vector<QString>{"echo", "extra"}));
    manager.dispose();
}

TEST(Mcp_Registry, LifecycleNotifiesOnRegistrationAndClearingOnly) {
    LabelledServer server("s", {"echo"});
    MultiMCPManager manager;
    int notified = 0;
    manager.addListener([&] { ++notified; });
    auto a = makeClient(server.server.endpointUrl());
    auto b = makeClient(server.server.endpointUrl());
    test_support::await(a->connect());
    test_support::await(b->connect());
    manager.registerClient(MCPClientDef{"same", a, "A", {}});
    // The id is not a key, so both entries stay and both clients are disconnected and disposed
    // later on.
    manager.registerClient(MCPClientDef{"same", b, "B", {}}); // a repeated id is kept
    EXPECT_EQ(notified, 2);
    EXPECT_EQ(manager.clients().size(), 2u);

    test_support::await(manager.disconnectAll());
    EXPECT_FALSE(a->isConnected());
    EXPECT_FALSE(b->isConnected());
    EXPECT_EQ(notified, 2);
    // Disconnected HTTP clients keep their tools, so they are still listed.
    EXPECT_EQ(namesOf(manager.availableTools()), std::vector<QString>{"echo"});

    // Clearing disposes the clients as well as removing them, and notifies once for the whole
    // list, not once per client.
    manager.clear();
    EXPECT_EQ(notified, 3);
    EXPECT_TRUE(manager.clients().empty());
    EXPECT_TRUE(a->isDisposed());
    EXPECT_TRUE(b->isDisposed());

    // The manager can be used again after clearing, and its listener is still attached, but it
    // needs a new client because a and b are disposed.
    auto c = makeClient(server.server.endpointUrl());
    manager.registerClient(MCPClientDef{"c", c, "C", {}});
    EXPECT_EQ(notified, 4);
    // Unlike clearing, disposing keeps the definition in the list and drops the listeners, so the
    // count stays at 4: two registrations, one clearing and one more registration.
    manager.dispose();
    EXPECT_TRUE(c->isDisposed());
    EXPECT_EQ(manager.clients().size(), 1u);
    EXPECT_EQ(manager.listenerCount(), 0);
    EXPECT_EQ(notified, 4);
}
