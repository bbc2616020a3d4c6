// The tools viewer's exchange with a remote server and its test call: the
// candidates, one redirect by the credential rules, a 401 answered without
// the key, the session id carried to every later request, answers as event
// streams, a JSON-RPC error and a body that is no JSON; the call form's
// typed arguments; and the viewer's page against a loopback MCP server.
#include "norbrel/screens/external_tools/mcp_tools_viewer.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/l10n/l.h"
#include "norbrel/services/runner/function_hint_generation_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/services/storage/function_hint_database_service.h"
#include "norbrel/widgets/function_hint_build_progress_dialog.h"
#include "norbrel/widgets/snack_bar.h"
#include "tests/norbrel/support/fake_model.h"
#include "tests/support/fake_llm_provider.h"
#include "tests/norbrel/screens/external_tools/external_tools_fixtures.h"
#include "tests/support/fake_mcp_http_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_http_server.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

using mcp_core::Json;
using norbrel::L;
using norbrel::McpRpcExchange;
using norbrel::McpRpcSession;
using norbrel::McpToolEntry;
using norbrel::McpToolsViewerScreen;
using norbrel::ToolCallDialog;
using norbrel_api::McpToolConfig;
using test_support::await;
using test_support::FakeMcpHttpServer;
using test_support::FakeResponse;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;

namespace {

// The id is whatever the caller passes. The canned answers below use 0 for initialize and 1 for
// the tool list, so they do not follow the numbers in the incoming requests.
Json rpcResult(const Json& id, const Json& result) { return {{"jsonrpc", "2.0"}, {"id", id}, {"result", result}}; }

const Json kTools = {{"tools", Json::array({{{"name", "ping"}, {"description", "Pings"}}})}};

// A peer whose POST /mcp answers initialize and tools/list; `list` gives the
// tools/list answer.
void serveRpc(LoopbackHttpServer& peer, const QByteArray& path,
              std::function<FakeResponse(const RecordedRequest&)> list) {
    // The handler keeps its own copy of `list`, because it runs long after this function has
    // returned. Whatever has an id and is not initialize goes to `list`, so a redirect or a 401
    // given there strikes only after the handshake has succeeded.
    peer.route("POST", path, [list](const RecordedRequest& r) {
        const Json m = r.json();
        if (m.value("method", "") == "initialize")
            return FakeResponse::json(rpcResult(0, {{"protocolVersion", "2024-11-05"}}));
        // A message without an id is a notification. It expects no JSON-RPC answer, so it gets a
        // bare 202 and never reaches `list`.
        if (!m.contains("id")) return FakeResponse::text("", 202);
        return list(r);
    });
}

QStringList names(const std::vector<McpToolEntry>& tools) {
    QStringList out;
    for (const auto& t : tools) out << t.name;
    return out;
}

class Ui_ExternalToolsExchange : public external_tools_test::ExternalToolsFixture {
protected:
    // Each call uses a new exchange, so whatever has to last from one request to the next must sit
    // in `session`. It is passed by pointer, and the tests look at its headers afterwards to see
    // what the exchange changed.
    std::vector<McpToolEntry> list(const QString& url, McpRpcSession& session) {
        McpRpcExchange exchange;
        return await(exchange.listTools(url, &session));
    }
    // The key ends up as the header "Authorization: Bearer sk-1", the value the redirect and 401
    // tests look for on the server side.
    McpRpcSession withKey(const QString& url) { return {url, McpRpcExchange::baseHeaders(QString("sk-1"))}; }
};

TEST_F(Ui_ExternalToolsExchange, CandidatesFollowTheEndpointRules) {
    // The trailing slash goes first, and a base that already ends in the path does not get it
    // twice: there is no /api/mcp/mcp, and two candidates remain instead of three.
    EXPECT_EQ(McpRpcExchange::candidates("https://h.example/api/mcp/", "/mcp"),
              (QStringList{"https://h.example/api/mcp", "https://h.example/api/mcp/sse"}));
    // The order matters, as it is the order of the attempts: base plus path, the base itself, then
    // base plus /sse. A path without a leading slash gets one when joined.
    EXPECT_EQ(McpRpcExchange::candidates("https://h.example/api", "rpc"),
              (QStringList{"https://h.example/api/rpc", "https://h.example/api", "https://h.example/api/sse"}));
    // All trailing slashes are cut before joining, so two of them still give a single separator.
    EXPECT_EQ(McpRpcExchange::resolveRpcUri("https://h.example//", "x"), "https://h.example/x");
}

TEST_F(Ui_ExternalToolsExchange, OneRedirectKeepsCredentialsOnlyOnItsOrigin) {
    // The capture starts before the first request, so the check that no line holds the key covers
    // both the same-origin and the cross-origin redirect.
    test_support::LogCapture logs;
    // 307 to the same origin: the key goes along.
    LoopbackHttpServer a;
    // The Location is relative, so it has to be resolved against the address that was asked. A 307
    // keeps method and body, and /moved is routed for POST only.
    serveRpc(a, "/mcp",
             [](const RecordedRequest&) { return FakeResponse::text("", 307).withHeader("Location", "/moved"); });
    a.route("POST", "/moved", [](const RecordedRequest&) { return FakeResponse::json(rpcResult(1, kTools)); });
    McpRpcSession same = withKey(a.baseUrl() + "/mcp");
    EXPECT_EQ(names(list(same.url, same)), QStringList{"ping"});
    EXPECT_EQ(a.lastRequest().path, "/moved");
    EXPECT_EQ(a.lastRequest().header("Authorization"), "Bearer sk-1");

    // 301 to another port: Authorization and the api_key query are dropped.
    LoopbackHttpServer b;
    // This peer answers any POST with the tool list, even an initialize, so a repeated handshake
    // would show up only in its request count.
    b.route("POST", "/mcp", [](const RecordedRequest&) { return FakeResponse::json(rpcResult(1, kTools)); });
    LoopbackHttpServer c;
    // Both peers are on the loopback host and differ in the port alone, which is enough to make
    // another origin. The harmless x=1 stands beside the key to show that the rest of the query
    // survives.
    const QByteArray target = (b.baseUrl() + "/mcp?api_key=sk-1&x=1").toUtf8();
    serveRpc(c, "/mcp",
             [target](const RecordedRequest&) { return FakeResponse::text("", 301).withHeader("Location", target); });
    McpRpcSession other = withKey(c.baseUrl() + "/mcp");
    EXPECT_EQ(names(list(other.url, other)), QStringList{"ping"});
    // Exactly one request means that only the redirected tools/list arrived, with no second
    // handshake at the target. It is an ASSERT because the next lines read the last request.
    ASSERT_EQ(b.requestCount(), 1);
    EXPECT_EQ(b.lastRequest().header("Authorization"), "");
    EXPECT_EQ(b.lastRequest().queryValue("api_key"), "");
    EXPECT_EQ(b.lastRequest().queryValue("x"), "1");
    // The log names what was dropped, while the next check makes sure that the value itself is not
    // written.
    EXPECT_TRUE(logs.contains("dropped Authorization, api_key")) << logs.lines().join("\n").toStdString();
    EXPECT_FALSE(logs.lines().join("\n").contains("sk-1"));

    // https to http is refused before anything is sent.
    mcp_core::HttpHeaders headers = McpRpcExchange::baseHeaders(QString("sk-1"));
    try {
        // The target is worked out by a static function, so the refusal can be tested without a
        // server: the exception comes from the address check and not from a failed connection.
        McpRpcExchange::redirectTarget(QUrl("https://h.example/mcp"), "http://h.example/mcp", headers);
        ADD_FAILURE() << "no refusal";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(mcp_core::messageOf(e), norbrel::L::of().etInsecureRedirect());
    }
    // One redirect at most: a second one is the answer.
    LoopbackHttpServer loop;
    // Here /mcp redirects tools/list to itself. The first 302 is followed, the second is taken as
    // the final answer and surfaces as the error "HTTP 302".
    serveRpc(loop, "/mcp",
             [](const RecordedRequest&) { return FakeResponse::text("", 302).withHeader("Location", "/mcp"); });
    McpRpcSession looping = withKey(loop.baseUrl() + "/mcp");
    McpRpcExchange exchange;
    try {
        await(exchange.listTools(looping.url, &looping));
        ADD_FAILURE() << "a redirect loop listed tools";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "HTTP 302");
    }
}

TEST_F(Ui_ExternalToolsExchange, AnswersOfEachKind) {
    // 401 with the key, 2xx without: the tools load and the session drops the key.
    LoopbackHttpServer denied;
    // Initialize is answered whether or not a key is sent, so the first 401 comes at the tool
    // list. The same request without Authorization then gets the tools.
    serveRpc(denied, "/mcp", [](const RecordedRequest& r) {
        if (!r.header("Authorization").isEmpty()) return FakeResponse::text("", 401);
        return FakeResponse::json(rpcResult(1, kTools));
    });
    McpRpcSession noAuth = withKey(denied.baseUrl() + "/mcp");
    EXPECT_EQ(names(list(noAuth.url, noAuth)), QStringList{"ping"});
    // The header is gone from the session itself, not just from the one retry, so later requests
    // made with this session start without the key.
    EXPECT_FALSE(mcp_core::hasHeader(noAuth.headers, "Authorization"));

    // A session handed out, carried on every later request; answers as event streams.
    for (const bool sse : {false, true}) {
        // A new server for each round starts its message counts at zero, which the exact count of
        // notifications/initialized relies on.
        FakeMcpHttpServer server;
        server.setSessions(true);
        server.setSseAnswers(sse);
        server.addTool({{"name", "echo"},
                        {"description", "Echoes"},
                        {"inputSchema", {{"type", "object"}, {"properties", {{"text", {{"type", "string"}}}}}}}},
                       [](const Json& args) { return FakeMcpHttpServer::textResult(args["text"]); });
        McpRpcSession session{server.endpointUrl(), McpRpcExchange::baseHeaders(std::nullopt)};
        test_support::LogCapture logs;
        EXPECT_EQ(names(list(session.url, session)), QStringList{"echo"}) << sse;
        EXPECT_EQ(server.count("notifications/initialized"), 1) << sse;
        McpRpcExchange exchange;
        // This exchange is not the one that listed the tools, so it can know the session id only
        // through `session.headers`.
        EXPECT_EQ(await(exchange.callTool(session, "echo", {{"text", "hi"}})), "hi") << sse;
        const QByteArray id = mcp_core::headerValue(session.headers, "Mcp-Session-Id");
        EXPECT_TRUE(id.startsWith("fake-session-")) << sse;
        // The id authorises the session's requests: no log line holds it.
        EXPECT_TRUE(logs.contains("Session established")) << sse;
        EXPECT_FALSE(logs.contains(QString::fromUtf8(id))) << logs.lines().join("\n").toStdString();
        // Initialize is left out because the id is first handed out in its answer. The
        // notification, the tool list and the tool call must all carry it.
        for (const auto& r : server.http().requests())
            if (r.json().value("method", "") != "initialize") {
                EXPECT_EQ(r.header("Mcp-Session-Id"), id) << sse;
            }
    }

    // A JSON-RPC error and a body that is no JSON.
    struct Case {
        const char* name;
        FakeResponse answer;
        QString error;
    };
    const std::vector<Case> cases = {
        {"error object",
         FakeResponse::json({{"jsonrpc", "2.0"}, {"id", 1}, {"error", {{"code", -32602}, {"message", "bad args"}}}}),
         norbrel::L::of().etServerError() + "bad args"},
        {"not json", FakeResponse::text("oops"), norbrel::L::of().etJsonParseError()},
        {"status", FakeResponse::text("gone", 410), "HTTP 410: gone"},
    };
    for (const Case& c : cases) {
        LoopbackHttpServer peer;
        // Capturing `c` by reference is sound here: the peer is destroyed at the end of each
        // round, before the vector of cases.
        peer.route("POST", "/mcp", [&c](const RecordedRequest&) { return c.answer; });
        McpRpcExchange exchange;
        try {
            // The session is a temporary. It lives until the end of the full expression, and so
            // through the whole `await`.
            await(exchange.callTool({peer.baseUrl() + "/mcp", McpRpcExchange::baseHeaders(std::nullopt)}, "t",
                                    Json::object()));
            ADD_FAILURE() << c.name;
        } catch (const std::runtime_error& e) {
            // Only the start is compared, which leaves room for details after the fixed part of a
            // message.
            EXPECT_TRUE(mcp_core::messageOf(e).startsWith(c.error)) << c.name << ": " << e.what();
        }
    }
}

TEST_F(Ui_ExternalToolsExchange, CallArgumentsAreTypedByTheSchema) {
    // Property "s" has no type on purpose, to show the fallback to string. "mode" is last: the
    // check at index 6 holds only if the parameters keep the order of the schema, as sorting by
    // name would put "x" there.
    const Json schema = {{"type", "object"},
                         {"properties",
                          {{"n", {{"type", "integer"}}},
                           {"x", {{"type", "number"}}},
                           {"b", {{"type", "boolean"}}},
                           {"list", {{"type", "array"}}},
                           {"obj", {{"type", "object"}}},
                           {"s", {{"description", "free text"}}},
                           {"mode", {{"type", "string"}, {"enum", {"fast", "slow"}}}}}},
                         {"required", {"n", "b"}}};
    const auto parameters = norbrel::toolParameters(schema);
    ASSERT_EQ(parameters.size(), 7u);
    EXPECT_EQ(parameters[5].type, "string");
    EXPECT_EQ(parameters[6].choices, (QStringList{"fast", "slow"}));
    struct Case {
        const char* name;
        // A parameter missing from this map stands for a field with no text at all, as "mode" does
        // in every case.
        QMap<QString, QString> texts;
        Json arguments; // when no errors
        std::map<QString, QString> errors;
    };
    const norbrel::L& t = norbrel::L::of();
    // Text is trimmed for numbers but not for strings: " 42 " becomes 42, while " keep " keeps its
    // spaces. "True" counts as a boolean despite the capital. A blank optional field is left out
    // of the arguments instead of being sent as null, and a required one is an error whether its
    // text is empty ("n") or absent ("b"). An object field refuses valid JSON of another kind,
    // such as "[1]".
    const std::vector<Case> cases = {
        {"typed",
         {{"n", " 42 "}, {"x", "2.5"}, {"b", "True"}, {"list", "[1]"}, {"obj", "{\"a\":1}"}, {"s", " keep "}},
         {{"n", 42}, {"x", 2.5}, {"b", true}, {"list", {1}}, {"obj", {{"a", 1}}}, {"s", " keep "}},
         {}},
        {"blank optional left out", {{"n", "1"}, {"b", "false"}, {"x", "  "}}, {{"n", 1}, {"b", false}}, {}},
        {"required missing", {{"n", ""}}, {}, {{"n", t.etRequired()}, {"b", t.etRequired()}}},
        {"not a whole number", {{"n", "4.5"}, {"b", "true"}}, {}, {{"n", t.etNotWholeNumber()}}},
        {"not a number", {{"n", "1"}, {"b", "true"}, {"x", "abc"}}, {}, {{"x", t.etNotNumber()}}},
        {"array not an object", {{"n", "1"}, {"b", "true"}, {"obj", "[1]"}}, {}, {{"obj", t.etNotObject()}}},
    };
    for (const Case& c : cases) {
        const auto built = norbrel::buildToolArguments(parameters, c.texts);
        EXPECT_EQ(built.errors, c.errors) << c.name;
        if (c.errors.empty()) {
            // Comparing the dumped text is stricter than comparing values: 42 and 42.0 are equal
            // as JSON numbers but print differently, and the order of the keys counts too.
            EXPECT_EQ(built.arguments.dump(), c.arguments.dump()) << c.name;
        }
    }
    // Broken JSON stays out of the table because the table compares whole messages, and this one
    // is checked by its beginning only.
    const auto bad = norbrel::buildToolArguments(parameters, {{"n", "1"}, {"b", "true"}, {"list", "[1,"}});
    ASSERT_EQ(bad.errors.count("list"), 1u);
    EXPECT_TRUE(bad.errors.at("list").startsWith(t.etJsonParseError()));
}

class Ui_ExternalToolsViewer : public external_tools_test::ExternalToolsFixture {};

TEST_F(Ui_ExternalToolsViewer, ListsToolsThenAFieldErrorBlocksTheCallAndEscCloses) {
    FakeMcpHttpServer server;
    // The tool has no description, which the check on the stored schema needs, and "b" is
    // optional, so the later call can leave it blank.
    server.addTool({{"name", "add"},
                    {"inputSchema",
                     {{"type", "object"},
                      {"properties", {{"a", {{"type", "integer"}}}, {"b", {{"type", "integer"}}}}},
                      {"required", {"a"}}}}});
    // The server is saved before the viewer opens, because the checks below read the discovered
    // tools back from the stored selection.
    await(service().upsertSelectedServer(McpToolConfig(server.baseUrl())));
    auto* root = new QWidget;
    norbrel::Navigator& n = nav(root);
    auto* viewer = new McpToolsViewerScreen(McpToolConfig(server.baseUrl()), false, std::nullopt, nullptr);
    // The result of the push is kept and awaited at the very end, once Escape has closed the
    // viewer.
    auto pushing = n.push(viewer);
    ASSERT_TRUE(waitUntil([&] { return !viewer->isLoading(); }));
    ASSERT_EQ(viewer->errorText(), "");
    EXPECT_EQ(names(viewer->tools()), QStringList{"add"});
    EXPECT_EQ(viewer->findChild<QLabel*>("toolCount")->text(), norbrel::L::of().etAvailableTools().arg(1));
    // Listing has a side effect: the tool names and schemas found are written to the stored server
    // entry, not just shown.
    const McpToolConfig stored = service().selectedServers()[0];
    EXPECT_EQ(stored.discoveredTools(), QStringList{"add"});
    ASSERT_EQ(stored.discoveredToolSchemas().size(), 1u);
    EXPECT_FALSE(stored.discoveredToolSchemas()[0].contains("description")) << "no empty description stored";

    auto calling = viewer->openCall(viewer->tools()[0]);
    ToolCallDialog* dialog = nullptr;
    // The dialog appears some time after `openCall` returns. The cast gives null while no dialog
    // or a different one is on top, so the loop goes on until the right one is there.
    ASSERT_TRUE(waitUntil([&] { return (dialog = qobject_cast<ToolCallDialog*>(topDialog())) != nullptr; }));
    qobject_cast<QLineEdit*>(dialog->field("a"))->setText("two");
    // The count before the invalid attempt is the baseline for both checks: unchanged after "two",
    // and exactly one higher after "2".
    const int calls = server.count("tools/call");
    EXPECT_FALSE(dialog->call());
    EXPECT_EQ(dialog->fieldError("a"), norbrel::L::of().etNotWholeNumber());
    EXPECT_EQ(server.count("tools/call"), calls) << "nothing is sent";
    qobject_cast<QLineEdit*>(dialog->field("a"))->setText("2");
    click(dialog->findChild<QPushButton*>("callButton"));
    // Both conditions are needed: the server counts the request on arrival, while the dialog is
    // still waiting for the answer that fills `resultText`.
    ASSERT_TRUE(waitUntil([&] { return server.count("tools/call") == calls + 1 && !dialog->isCalling(); }));
    EXPECT_EQ(dialog->fieldError("a"), "");
    // The text "2" was sent as a number, and the blank "b" is not in the arguments.
    EXPECT_EQ(server.messagesFor("tools/call").back()["params"]["arguments"].dump(), Json({{"a", 2}}).dump());
    EXPECT_EQ(dialog->resultText(), "{\"a\":2}");
    key(dialog, Qt::Key_Escape);
    // The dialog's own operation has to finish before the viewer gets focus and the next Escape,
    // or that key could go to the wrong window.
    await(std::move(calling));

    viewer->setFocus();
    key(viewer, Qt::Key_Escape);
    await(std::move(pushing));
    EXPECT_EQ(n.topPage(), root);
}

// The header's hint button writes each listed tool's hint under the server's
// own key, with the active model, and the progress dialog goes with the build.
TEST_F(Ui_ExternalToolsViewer, TheHintButtonStoresAHintPerToolUnderTheServersKey) {
    test_support::FakeLlmProvider provider;
    await(norbrel::DuckDbService::instance().init());
    norbrel_test::useFakeModel(provider);
    // One tool takes two model answers, the full hint first and the short one second. The replies
    // are queued in that order, and the stored `skillText` must be the first.
    for (const char* text : {"Full hint of add", "Short hint of add"}) {
        test_support::openai::Reply reply;
        reply.content = text;
        provider.enqueue(test_support::openai::completionResponse(reply));
    }
    FakeMcpHttpServer server;
    server.addTool({{"name", "add"}, {"description", "Adds two numbers"}});
    auto* root = new QWidget;
    norbrel::Navigator& n = nav(root);
    auto* viewer = new McpToolsViewerScreen(McpToolConfig(server.baseUrl()), false, std::nullopt, nullptr);
    n.pushPage(viewer);
    ASSERT_TRUE(waitUntil([&] { return !viewer->isLoading(); }));
    ASSERT_EQ(viewer->errorText(), "");
    auto* button = viewer->findChild<QToolButton*>("generateHintsButton");
    ASSERT_NE(button, nullptr);
    // Visibility is asked relative to the viewer, so the answer does not depend on whether the
    // window around it is shown.
    ASSERT_TRUE(button->isVisibleTo(viewer));

    button->click();
    // The snack bar text is the sign that the build is over. Its number is the count of hints
    // made, 1 for the single tool, and the long limit leaves time for the whole build.
    ASSERT_TRUE(waitUntil(
        [&] { return norbrel::SnackBar::of(&window()).currentText() == L::of().etGeneratedHint().arg(1); }, 60000))
        << norbrel::SnackBar::of(&window()).currentText().toStdString();
    // The key is derived from the same address that the viewer's config was given, so the lookup
    // finds only what was stored for this server.
    const QString key = norbrel::FunctionHintGenerationService::externalServerKey(server.baseUrl());
    const auto hints = await(norbrel::FunctionHintDatabaseService::instance().getAll(key));
    ASSERT_EQ(hints.size(), 1u);
    EXPECT_EQ(hints[0].toolName(), "add");
    EXPECT_EQ(hints[0].skillText(), "Full hint of add");
    // The progress dialog may still be closing when the snack bar appears, so its absence is
    // waited for instead of being checked once.
    EXPECT_TRUE(waitUntil([&] {
        for (auto* d : dialogs())
            if (qobject_cast<norbrel::FunctionHintBuildProgressDialog*>(d)) return false;
        return true;
    }));
}

TEST_F(Ui_ExternalToolsViewer, NothingAnsweringNamesTheLastError) {
    LoopbackHttpServer peer; // 404 for everything
    auto* root = new QWidget;
    norbrel::Navigator& n = nav(root);
    auto* viewer = new McpToolsViewerScreen(McpToolConfig(peer.baseUrl() + "/api"), false, std::nullopt, nullptr);
    n.pushPage(viewer);
    ASSERT_TRUE(waitUntil([&] { return !viewer->isLoading(); }));
    // Every attempt fails here, and the message is the general text followed by the last attempt's
    // error.
    EXPECT_EQ(viewer->errorText(), norbrel::L::of().etLoadToolsFailed() + "HTTP 404");
    QStringList paths;
    // Other messages, such as a handshake, are filtered out, so each address tried shows once. The
    // base /api gives /api/mcp, /api and /api/sse, in the order of the candidates.
    for (const auto& r : peer.requests())
        if (r.json().value("method", "") == "tools/list") paths << QString::fromUtf8(r.path);
    EXPECT_EQ(paths, (QStringList{"/api/mcp", "/api", "/api/sse"}));
    EXPECT_FALSE(viewer->hasWorkingAddress());
}

} // namespace
