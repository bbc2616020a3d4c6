#include "norbrel/services/scripts/js_tool_runtime_service.h"

#include "norbrel/config/app_preferences_service.h"
#include "tests/support/coro.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/temp_home.h"
#include "tests/support/ui_stall_meter.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace {

using mcp_core::Json;
using norbrel::JsToolExecutionResult;
using norbrel::JsToolRuntimeService;
using test_support::await;

QString toolReturning(const QString& body) {
    return QStringLiteral(
               "const generatedTool = { name: 't', description: 'd', inputSchema: {type: 'object'},\n"
               "  execute: (args) => { ") +
           body + QStringLiteral(" } };");
}

JsToolExecutionResult run(const QString& code, const Json& args = Json::object(), int timeoutMs = 8000) {
    return await(JsToolRuntimeService::instance().testExecute(args, code, timeoutMs));
}

class Scripts_JsSandbox : public ::testing::Test {
protected:
    void SetUp() override { JsToolRuntimeService::resetInstance(); }
    void TearDown() override { JsToolRuntimeService::resetInstance(); }
};

TEST_F(Scripts_JsSandbox, ResultsAndFailuresOfOneRun) {
    struct Case {
        const char* what;
        QString code;
        bool success;
        std::optional<Json> result;
        std::optional<QString> error;
        QStringList logs;
    };
    const std::vector<Case> cases = {
        {"a number is decoded", toolReturning("return 42;"), true, Json(42), std::nullopt, {}},
        {"a plain text stays a string", toolReturning("return 'hello';"), true, Json("hello"), std::nullopt, {}},
        {"an object", toolReturning("return {a: [1, 'x']};"), true, Json::parse(R"({"a":[1,"x"]})"), std::nullopt, {}},
        {"args reach execute", toolReturning("return args.city + args.days;"), true, Json("Berlin3"), std::nullopt, {}},
        {"too large a result",
         toolReturning("return 'x'.repeat(300000);"),
         false,
         std::nullopt,
         QStringLiteral("Result too large (300000 bytes)."),
         {}},
        {"no return value", toolReturning("console.log('ran');"), true, std::nullopt, std::nullopt, {"ran"}},
        {"console has only log",
         toolReturning("console.error('x'); return 1;"),
         false,
         std::nullopt,
         QStringLiteral("not a function"),
         {}},
        {"a throw keeps the earlier logs",
         toolReturning("console.log('a', 1, {}); throw new Error('boom');"),
         false,
         std::nullopt,
         QStringLiteral("boom"),
         {"a 1 [object Object]"}},
        {"only globalThis.generatedTool",
         "globalThis.generatedTool = { execute: () => 7 };",
         true,
         Json(7),
         std::nullopt,
         {}},
        {"no tool object", "const x = 1;", false, std::nullopt, QStringLiteral("generatedTool object not found."), {}},
        {"execute not a function",
         "const generatedTool = { execute: 3 };",
         false,
         std::nullopt,
         QStringLiteral("generatedTool.execute must be a function."),
         {}},
        {"a resolved promise",
         toolReturning("return Promise.resolve().then(() => ({ok: true}));"),
         true,
         Json::parse(R"({"ok":true})"),
         std::nullopt,
         {}},
        {"a rejected promise",
         toolReturning("return Promise.reject(new Error('later'));"),
         false,
         std::nullopt,
         QStringLiteral("later"),
         {}},
        {"an async execute",
         "const generatedTool = { execute: async (a) => { await null; return [a.n]; } };",
         true,
         Json::parse("[5]"),
         std::nullopt,
         {}},
        {"require is not there",
         toolReturning("return require('fs');"),
         false,
         std::nullopt,
         QStringLiteral("require"),
         {}},
    };
    for (const Case& c : cases) {
        const auto r = run(c.code, Json{{"city", "Berlin"}, {"days", 3}, {"n", 5}});
        EXPECT_EQ(r.success, c.success) << c.what << ": " << r.error.value_or("").toStdString();
        if (c.success) {
            EXPECT_EQ(r.result, c.result) << c.what;
        } else {
            ASSERT_TRUE(r.error) << c.what;
            EXPECT_TRUE(r.error->contains(*c.error)) << c.what << ": " << r.error->toStdString();
            EXPECT_FALSE(r.result) << c.what;
        }
        EXPECT_EQ(r.logs, c.logs) << c.what;
    }
}

TEST_F(Scripts_JsSandbox, SyntaxErrorsAndModulesFailWithTheInterpretersText) {
    const auto syntax = run("const generatedTool = { execute: () => ( };");
    EXPECT_FALSE(syntax.success);
    EXPECT_TRUE(syntax.error->startsWith("SyntaxError")) << syntax.error->toStdString();

    const auto staticImport = run("import x from 'fs';\nconst generatedTool = { execute: () => 1 };");
    EXPECT_FALSE(staticImport.success);
    const auto dynamicImport = run(toolReturning("return import('os');"));
    EXPECT_FALSE(dynamicImport.success) << dynamicImport.result.value_or(Json()).dump();
}

TEST_F(Scripts_JsSandbox, ANeverSettlingPromiseEndsAfterTheClampedTimeOutAndASecond) {
    QElapsedTimer clock;
    clock.start();
    const auto r = run(toolReturning("return new Promise(() => {});"), Json::object(), 100);
    const auto elapsed = clock.elapsed();
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, QString("Sandbox execution timed out."));
    EXPECT_GE(elapsed, 1200); // 250 ms (the clamp) + 1000 ms
    EXPECT_LT(elapsed, 12000) << "far below the 15 s ceiling and its extra second";
}

TEST_F(Scripts_JsSandbox, AnEndlessLoopIsStoppedWhileTheWindowsThreadKeepsRunning) {
    test_support::UiStallMeter meter;
    meter.start();
    const auto r = run(toolReturning("while (true) {}"), Json::object(), 250);
    meter.stop();
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, QString("Sandbox execution timed out."));
    // Held by the loop, the thread would stall for the whole 1.25 s.
    EXPECT_LT(meter.longestStall(), std::chrono::milliseconds(100)) << "the UI thread was held";

    // The engine is free again for the next run.
    EXPECT_EQ(run(toolReturning("return 1;")).result, Json(1));
}

TEST_F(Scripts_JsSandbox, NothingARunLeavesBehindReachesTheNext) {
    EXPECT_TRUE(run("globalThis.generatedTool = { execute: () => 'first' }; globalThis.leftover = 1;").success);
    const auto second = run("const x = 1;");
    EXPECT_EQ(second.error, QString("generatedTool object not found."));
    EXPECT_EQ(run(toolReturning("return typeof globalThis.leftover;")).result, Json("undefined"));
}

TEST_F(Scripts_JsSandbox, OverlappingRunsKeepTheirOwnLogs) {
    auto& service = JsToolRuntimeService::instance();
    const QString slow =
        "const generatedTool = { execute: async () => { console.log('slow'); "
        "await new Promise((r) => { let n = 0; const step = () => (++n > 20 ? r() : "
        "Promise.resolve().then(step)); step(); }); console.log('slow done'); return 's'; } };";
    const QString fast = "const generatedTool = { execute: () => { console.log('fast'); return 'f'; } };";
    auto a = service.testExecute(Json::object(), slow, 2000);
    auto b = service.testExecute(Json::object(), fast, 2000);
    const auto ra = await(std::move(a));
    const auto rb = await(std::move(b));
    EXPECT_EQ(ra.logs, QStringList({"slow", "slow done"}));
    EXPECT_EQ(rb.logs, QStringList({"fast"}));
    EXPECT_EQ(ra.result, Json("s"));
    EXPECT_EQ(rb.result, Json("f"));
}

TEST_F(Scripts_JsSandbox, RunningOutOfMemoryFailsThatRunOnly) {
    // A small limit, so that reaching it is quick in a sanitizer build.
    norbrel::JsEngineOptions small;
    small.memoryLimit = 32u * 1024u * 1024u;
    JsToolRuntimeService::resetInstance(small);
    const auto greedy = run(toolReturning("const a = []; while (true) a.push(new Array(100000).fill(1));"));
    EXPECT_FALSE(greedy.success);
    EXPECT_TRUE(greedy.error->contains("out of memory")) << greedy.error->toStdString();
    EXPECT_EQ(run(toolReturning("return 'fine';")).result, Json("fine"));
}

TEST_F(Scripts_JsSandbox, FetchReadsHttpAndRefusesOtherSchemes) {
    // The peer is on this machine, which tools reach only when the user allows it.
    test_support::TempHome home;
    await(norbrel::AppPreferencesService::instance().setAllowPrivateNetworkFetch(true));
    test_support::LoopbackHttpServer server;
    server.route("GET", "/weather", [](const test_support::RecordedRequest&) {
        return test_support::FakeResponse::json(Json{{"temp", 21}});
    });
    const QString code =
        "const generatedTool = { execute: async (a) => { const r = await fetch(a.url); "
        "const j = await r.json(); return {status: r.status, ok: r.ok, temp: j.temp}; } };";
    const auto ok = run(code, Json{{"url", (server.baseUrl() + "/weather").toStdString()}});
    EXPECT_TRUE(ok.success) << ok.error.value_or("").toStdString();
    EXPECT_EQ(ok.result, Json::parse(R"({"status":200,"ok":true,"temp":21})"));
    EXPECT_EQ(server.lastRequest().header("Cookie"), QByteArray());

    const auto file = run(code, Json{{"url", "file:///etc/passwd"}});
    EXPECT_FALSE(file.success);
    EXPECT_TRUE(file.error->contains("only http and https")) << file.error->toStdString();
}

TEST_F(Scripts_JsSandbox, FetchSendsTheToolsRequestAndFollowsOnlyItsOwnOriginsRedirects) {
    test_support::TempHome home;
    await(norbrel::AppPreferencesService::instance().setAllowPrivateNetworkFetch(true));
    test_support::LoopbackHttpServer server;
    test_support::LoopbackHttpServer elsewhere;
    const auto echo = [](const test_support::RecordedRequest& r) {
        return test_support::FakeResponse::text(r.method + " " + r.body);
    };
    const auto redirect = [](int status, const QByteArray& location) {
        return [=](const test_support::RecordedRequest&) {
            return test_support::FakeResponse::text("", status).withHeader("Location", location);
        };
    };
    server.route("*", "/echo", echo);
    server.route("*", "/landing", echo);
    server.route("POST", "/see-other", redirect(303, "/landing"));
    server.route("PUT", "/moved", redirect(307, "/landing"));
    server.route("GET", "/away", redirect(302, elsewhere.baseUrl().toUtf8() + "/echo"));
    server.route("GET", "/loop", redirect(302, "/loop"));
    const QString code =
        "const generatedTool = { execute: async (a) => { const r = await fetch(a.url, a.init); "
        "return r.status + ' ' + (await r.text()); } };";

    struct Case {
        const char* what;
        const char* path;
        Json init;
        const char* result; // empty: the run fails with `error`
        const char* error;
        std::vector<QByteArray> sent; // "METHOD path Content-Length Content-Type: body" as the server saw them
    };
    const Json post = {{"method", "post"}, {"headers", {{"Content-Type", "application/json"}}}, {"body", R"({"q":1})"}};
    const std::vector<Case> cases = {
        {"a GET carries no body", "/echo", Json::object(), "200 GET ", "", {"GET /echo  : "}},
        {"the method, the tool's headers and the body go out",
         "/echo",
         post,
         R"(200 POST {"q":1})",
         "",
         {R"(POST /echo 7 application/json: {"q":1})"}},
        {"an empty body is still a body",
         "/echo",
         Json{{"method", "PUT"}, {"body", ""}},
         "200 PUT ",
         "",
         {"PUT /echo 0 : "}},
        {"a 303 asks for the new address with GET, without the body",
         "/see-other",
         post,
         "200 GET ",
         "",
         {R"(POST /see-other 7 application/json: {"q":1})", "GET /landing  : "}},
        {"a 307 keeps the method and the body",
         "/moved",
         Json{{"method", "PUT"}, {"body", "x"}},
         "200 PUT x",
         "",
         {"PUT /moved 1 : x", "PUT /landing 1 : x"}},
        {"a redirect to another origin is refused",
         "/away",
         Json::object(),
         "",
         "fetch: a redirect to another origin was refused",
         {"GET /away  : "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.clearRequests();
        const auto outcome = run(code, Json{{"url", (server.baseUrl() + c.path).toStdString()}, {"init", c.init}});
        if (*c.result) {
            EXPECT_TRUE(outcome.success) << outcome.error.value_or("").toStdString();
            EXPECT_EQ(outcome.result, Json(c.result));
        } else {
            EXPECT_FALSE(outcome.success);
            EXPECT_TRUE(outcome.error.value_or("").contains(c.error)) << outcome.error.value_or("").toStdString();
        }
        std::vector<QByteArray> sent;
        for (const auto& r : server.requests())
            sent.push_back(r.method + " " + r.path + " " + r.header("Content-Length") + " " + r.header("Content-Type") +
                           ": " + r.body);
        EXPECT_EQ(sent, c.sent);
    }
    EXPECT_EQ(elsewhere.requestCount(), 0);

    server.clearRequests();
    const auto loop = run(code, Json{{"url", (server.baseUrl() + "/loop").toStdString()}});
    EXPECT_FALSE(loop.success);
    EXPECT_TRUE(loop.error.value_or("").contains("fetch: too many redirects")) << loop.error.value_or("").toStdString();
    EXPECT_EQ(server.requestCount(), 21); // the first request and 20 hops
}

TEST_F(Scripts_JsSandbox, TimeOutsAreClamped) {
    // The floor (a requested 100 ms waits 250 ms and the extra second) is shown
    // by the never-settling promise above; a request past the ceiling still runs,
    // and a run that never ends is ended at the ceiling and its extra second.
    EXPECT_EQ(run(toolReturning("return 1;"), Json::object(), 60000).result, Json(1));
    QElapsedTimer clock;
    clock.start();
    const auto r = run(toolReturning("return new Promise(() => {});"), Json::object(), 60000);
    const auto elapsed = clock.elapsed();
    EXPECT_EQ(r.error, QString("Sandbox execution timed out."));
    EXPECT_GE(elapsed, 16000); // 15 s (the ceiling) + 1000 ms
    EXPECT_LT(elapsed, 45000) << "the requested minute was not cut to the ceiling";
}

class Scripts_JsValidation : public Scripts_JsSandbox {};

TEST_F(Scripts_JsValidation, FindingsOfTheStaticChecksAndTheSandboxRun) {
    const QString good =
        "const generatedTool = { name: ' weather ', description: 'Weather.', "
        "inputSchema: {type: 'object', properties: {}}, execute: () => 1 };";
    struct Case {
        const char* what;
        QString code;
        bool valid;
        bool deep;
        QStringList errors;
        QStringList warnings;
    };
    const std::vector<Case> cases = {
        {"empty", "  \n ", false, false, {"JavaScript code is empty."}, {}},
        {"clean", good, true, true, {}, {}},
        {"process in a comment",
         good + "\n// uses process here",
         false,
         true,
         {"Forbidden JavaScript token detected: \\bprocess\\b"},
         {}},
        {".net in a string",
         good + "\nconst host = 'example.net';",
         false,
         true,
         {"Forbidden JavaScript token detected: \\bnet\\b"},
         {}},
        {"importX( passes", good + "\nconst importX = (x) => x; importX(1);", true, true, {}, {}},
        {"import followed by a blank",
         good + "\n// import x",
         false,
         true,
         {"Forbidden JavaScript token detected: \\bimport\\s+"},
         {}},
        {"no generatedTool text",
         "const tool = 1;",
         false,
         true,
         {"Code must define a generatedTool object.", "generatedTool object not found."},
         {}},
        {"missing name and description, schema without type",
         "const generatedTool = { inputSchema: {properties: {}}, execute: () => 1 };",
         false,
         true,
         {"generatedTool.name is missing or empty."},
         {"generatedTool.description is empty.", "inputSchema has no explicit type; expected an object schema."}},
    };
    for (const Case& c : cases) {
        const auto v = await(JsToolRuntimeService::instance().validateToolCode(c.code));
        EXPECT_EQ(v.valid, c.valid) << c.what;
        EXPECT_EQ(v.deepValidated, c.deep) << c.what;
        EXPECT_EQ(v.errors, c.errors) << c.what;
        EXPECT_EQ(v.warnings, c.warnings) << c.what;
    }
    const auto v = await(JsToolRuntimeService::instance().validateToolCode(good));
    EXPECT_EQ(v.name, QString("weather"));
    EXPECT_EQ(v.description, QString("Weather."));
    EXPECT_EQ(v.inputSchema, Json::parse(R"({"type":"object","properties":{}})"));
}

TEST_F(Scripts_JsValidation, TooLargeCodeIsReportedAndStillRun) {
    QString big =
        "const generatedTool = { name: 'n', description: 'd', inputSchema: {type: 'object'}, "
        "execute: () => 1 };\n// ";
    big += QString(70000 - big.size(), QLatin1Char('a'));
    const auto v = await(JsToolRuntimeService::instance().validateToolCode(big));
    EXPECT_FALSE(v.valid);
    EXPECT_TRUE(v.deepValidated);
    EXPECT_EQ(v.errors, QStringList({"Script too large (70000 bytes). Max allowed is 65536 bytes."}));
    EXPECT_EQ(v.name, QString("n"));
}

TEST_F(Scripts_JsValidation, ASyntaxErrorIsInvalidAfterTheDeepRun) {
    const auto v = await(JsToolRuntimeService::instance().validateToolCode("const generatedTool = {;"));
    EXPECT_FALSE(v.valid);
    EXPECT_TRUE(v.deepValidated);
    ASSERT_EQ(v.errors.size(), 1);
    EXPECT_TRUE(v.errors[0].startsWith("SyntaxError")) << v.errors[0].toStdString();
}

TEST_F(Scripts_JsValidation, AFailedRuntimeCreationIsPermanent) {
    int attempts = 0;
    norbrel::JsEngineOptions broken;
    broken.creationFault = [&attempts](int attempt) {
        ++attempts;
        return attempt == 1 ? QStringLiteral("no memory") : QStringLiteral("no engine");
    };
    JsToolRuntimeService::resetInstance(broken);
    const QString good =
        "const generatedTool = { name: 'n', description: 'd', inputSchema: {type: 'object'}, "
        "execute: () => 1 };";
    const auto v = await(JsToolRuntimeService::instance().validateToolCode(good));
    EXPECT_TRUE(v.valid);
    EXPECT_FALSE(v.deepValidated);
    EXPECT_EQ(v.warnings,
              QStringList({"Embedded JavaScript runtime not available. Deep sandbox validation is skipped."}));
    for (int i = 0; i < 2; ++i) {
        const auto r = run(good);
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.error, QString("Embedded JavaScript runtime is not available. QuickJS init failed: no memory | "
                                   "JavaScriptCore init failed: no engine"));
    }
    EXPECT_EQ(attempts, 2); // both attempts once, never again
}

} // namespace
