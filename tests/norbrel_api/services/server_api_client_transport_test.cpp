// The task server client's transport: request URLs, headers, the status check
// and its error texts, decoding, time-outs, connection failures and the probes.

#include "mcp_core/utils/http_error.h"
#include "norbrel_api/services/server_api_client.h"
#include "tests/norbrel_api/services/server_fixtures.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/spin.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <functional>
#include <optional>

using namespace server_test;
using mcp_core::HttpError;
using mcp_core::HttpErrorKind;
using test_support::FakeResponse;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;

namespace {

using test_support::spinFor;

} // namespace

// Both calls run against each base, so the trimming is checked on a short path and a deeper one.
// Trailing slashes and whitespace are dropped from the base before the path is joined, while a
// path prefix stays: "/srv/prefix//  " becomes "/srv/prefix", and the ping then asks for
// "/srv/prefix/health".
TEST(Server_ClientTransport, RequestUrlHasExactlyOneSlashBetweenBaseAndPath) {
    LoopbackHttpServer http;
    // An empty JSON object satisfies both calls: the ping looks only at the status, and the
    // settings call needs an object to decode.
    http.setFallback([](const RecordedRequest&) { return FakeResponse::json(Json::object()); });
    struct Case {
        const char* suffix; // appended to "http://127.0.0.1:<port>"
        const char* expectedHealth;
        const char* expectedSettings;
    };
    const Case cases[] = {
        {"", "/health", "/api/v1/settings/llm"},
        {"/", "/health", "/api/v1/settings/llm"},
        {"///", "/health", "/api/v1/settings/llm"},
        {"/  \t", "/health", "/api/v1/settings/llm"},
        {"/srv/prefix", "/srv/prefix/health", "/srv/prefix/api/v1/settings/llm"},
        {"/srv/prefix//  ", "/srv/prefix/health", "/srv/prefix/api/v1/settings/llm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suffix);
        ServerApiClient client(http.baseUrl() + QString::fromLatin1(c.suffix));
        // Without this the second case would still see the first one's requests at indexes 0 and
        // 1.
        http.clearRequests();
        EXPECT_TRUE(test_support::await(client.ping()));
        test_support::await(client.getLlmSettings());
        const auto reqs = http.requests();
        ASSERT_EQ(reqs.size(), 2u);
        EXPECT_EQ(reqs[0].target, QByteArray(c.expectedHealth));
        EXPECT_EQ(reqs[1].target, QByteArray(c.expectedSettings));
    }
}

// A key that is present but empty must count as no key. The three keys cover none, an empty string
// and a real one, and only the last may produce an Authorization header.
TEST(Server_ClientTransport, EveryRequestCarriesJsonHeadersAndTheBearerKeyOnlyWhenSet) {
    LoopbackHttpServer http;
    http.setFallback([](const RecordedRequest&) { return FakeResponse::json(Json{{"success", true}}); });
    struct Case {
        std::optional<QString> key;
        QByteArray expectedAuthorization; // empty: no header
    };
    const Case cases[] = {{std::nullopt, ""}, {QString(), ""}, {QStringLiteral("k-123"), "Bearer k-123"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.value_or("<none>").toStdString());
        ServerApiClient client(http.baseUrl(), c.key);
        // QString() goes in as an optional that holds a value, yet the client must report no key
        // for it, just as for nullopt.
        EXPECT_EQ(client.apiKey().has_value(), !c.expectedAuthorization.isEmpty());
        http.clearRequests();
        test_support::await(client.ping());                                       // GET, the health check
        test_support::await(client.putLlmSettings(Json{{"provider", "openai"}})); // PUT with a body
        test_support::await(client.stopWebsiteIndex());                           // POST without a body
        test_support::await(client.deleteSkill("h1"));                            // DELETE
        for (const RecordedRequest& r : http.requests()) {
            SCOPED_TRACE(r.method.toStdString() + " " + r.target.toStdString());
            EXPECT_EQ(r.header("Content-Type"), "application/json");
            EXPECT_EQ(r.header("Accept"), "application/json");
            EXPECT_EQ(r.header("Authorization"), c.expectedAuthorization);
            // The lookup above compares equal to "" for a missing header, so it cannot tell a
            // missing header from one sent with an empty value. Walking the raw list, with names
            // compared in any letter case, proves the header itself is absent.
            bool hasAuthorization = false;
            for (const auto& h : r.headers)
                if (h.first.compare("Authorization", Qt::CaseInsensitive) == 0) hasAuthorization = true;
            EXPECT_EQ(hasAuthorization, !c.expectedAuthorization.isEmpty());
        }
        // The requests arrive in the order of the four awaited calls, so index 1 is the PUT, 2 the
        // POST and 3 the DELETE. The size is asserted first because the lines after it index into
        // the list.
        const auto reqs = http.requests();
        ASSERT_EQ(reqs.size(), 4u);
        // The comparison is byte for byte, so the body has to be compact JSON without spaces.
        EXPECT_EQ(reqs[1].body, R"({"provider":"openai"})");
        EXPECT_TRUE(reqs[2].body.isEmpty());
        EXPECT_TRUE(reqs[3].body.isEmpty());
    }
}

// The message comes from the "error" member when the body is a JSON object and that member is not
// null; otherwise it is "HTTP " and the status. Every case uses the same DELETE, so only the
// answer varies.
TEST(Server_ClientTransport, NonSuccessStatusRaisesApiExceptionWithTheServersErrorText) {
    LoopbackHttpServer http;
    struct Case {
        const char* name;
        FakeResponse answer;
        int status;
        QString message;
    };
    // A text is taken as it stands, while other values are written as compact JSON: 42 gives "42"
    // and {"code": 5} gives {"code":5}. The 304 row shows that a redirect status is an error too,
    // since it lies outside 200 to 299.
    const Case cases[] = {
        {"error text", FakeResponse::json(Json{{"error", "Task not found: t1"}}, 404), 404, "Task not found: t1"},
        {"html body", FakeResponse::text("<html><body>Oops</body></html>", 500, "text/html"), 500, "HTTP 500"},
        {"error null", FakeResponse::json(Json{{"error", nullptr}}, 500), 500, "HTTP 500"},
        {"error absent", FakeResponse::json(Json{{"detail", "x"}}, 500), 500, "HTTP 500"},
        {"list body", FakeResponse::json(Json::array({"error"}), 500), 500, "HTTP 500"},
        {"empty body", FakeResponse::text("", 503), 503, "HTTP 503"},
        {"error number", FakeResponse::json(Json{{"error", 42}}, 422), 422, "42"},
        {"error object", FakeResponse::json(Json{{"error", {{"code", 5}}}}, 409), 409, R"({"code":5})"},
        {"redirect", FakeResponse::text("", 304), 304, "HTTP 304"},
    };
    ServerApiClient client(http.baseUrl());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        http.enqueue("DELETE", "/api/v1/skill-defs/s1", c.answer);
        auto e = apiErrorOf([&] { test_support::await(client.deleteSkillDef("s1")); });
        // apiErrorOf() has already recorded why there is no exception; this stops the test before
        // the empty optional is dereferenced below.
        ASSERT_TRUE(e);
        EXPECT_EQ(e->statusCode(), c.status);
        EXPECT_EQ(e->message(), c.message);
        // The message is appended after arg() has run, so a percent sign in a server text could
        // not be taken for a placeholder. The first case gives "ApiException(404): Task not found:
        // t1".
        EXPECT_EQ(e->toString(), QStringLiteral("ApiException(%1): ").arg(c.status) + c.message);
        EXPECT_EQ(QString::fromUtf8(e->what()), e->toString());
    }
}

// The bodies are empty, so the test also holds the delete call to accepting an answer without
// JSON. Both ends of the range, 200 and 299, are among the values.
TEST(Server_ClientTransport, AnyStatusFrom200To299Passes) {
    LoopbackHttpServer http;
    ServerApiClient client(http.baseUrl());
    for (int status : {200, 201, 202, 204, 299}) {
        SCOPED_TRACE(status);
        http.enqueue("DELETE", "/api/v1/subagents/k", FakeResponse::text("", status));
        EXPECT_NO_THROW(test_support::await(client.deleteSubagent("k")));
    }
}

// The status is a success in each case, so the failure has to come from reading the body. Text
// that does not parse and JSON of the wrong shape raise different types, and both are accepted
// here.
TEST(Server_ClientTransport, UndecodableOrMisshapedSuccessBodyIsADecodingErrorNotAnApiException) {
    LoopbackHttpServer http;
    ServerApiClient client(http.baseUrl());
    struct Case {
        const char* name;
        QByteArray path;
        FakeResponse answer;
        // The lambdas hold the client by reference, so it is declared before the table and
        // outlives it.
        std::function<void()> call;
    };
    const Case cases[] = {
        {"not JSON for an object", "/api/v1/settings/llm", FakeResponse::text("<html>ok</html>"),
         [&] { test_support::await(client.getLlmSettings()); }},
        {"a list for an object", "/api/v1/settings/llm", FakeResponse::json(Json::array()),
         [&] { test_support::await(client.getLlmSettings()); }},
        {"a list where the object with the list is expected", "/api/v1/skills", FakeResponse::json(Json::array()),
         [&] { test_support::await(client.getAllSkills()); }},
        {"member not a list", "/api/v1/skills", FakeResponse::json(Json{{"skills", {{"a", 1}}}}),
         [&] { test_support::await(client.getAllSkills()); }},
        {"truncated JSON", "/api/v1/models/gpu", FakeResponse::text(R"({"supported": tr)"),
         [&] { test_support::await(client.getServerGpuCapabilities()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A case stores only a path, so its answer is queued under "*" instead of a named method.
        http.enqueue("*", c.path, c.answer);
        try {
            c.call();
            // ADD_FAILURE records the failure and goes on to the next case; FAIL would return from
            // the whole test.
            ADD_FAILURE() << "nothing raised";
        } catch (const HttpError& e) {
            EXPECT_EQ(e.kind(), HttpErrorKind::Format) << e.what(); // not JSON
        } catch (const mcp_core::JsonReadError&) {
            // JSON of the wrong shape
        } catch (const std::exception& e) {
            ADD_FAILURE() << "unexpected error: " << e.what();
        }
    }
}

TEST(Server_ClientTransport, TimeOutRaisesTheTimeoutErrorNamingTheOperationsLimit) {
    LoopbackHttpServer http;
    FakeResponse late = FakeResponse::json(Json{{"provider", "late"}});
    late.delayMs = 2000;
    // Two answers wait for the same path and are used in order: the first call takes the late one
    // and the call after the pause takes "second". If the abandoned answer leaked into the later
    // call, "late" would show up there.
    http.enqueue("GET", "/api/v1/settings/llm", late);
    http.enqueue("GET", "/api/v1/settings/llm", FakeResponse::json(Json{{"provider", "second"}}));

    // The key is set only so that the time-out text can be searched for it further down.
    ServerApiClient client(http.baseUrl(), QStringLiteral("secret-key-7"));
    {
        ScaledTimeouts scale(0.01); // 30 s -> 300 ms
        QElapsedTimer t;
        t.start();
        try {
            test_support::await(client.getLlmSettings());
            FAIL() << "no time-out";
        } catch (const HttpError& e) {
            EXPECT_EQ(e.kind(), HttpErrorKind::Timeout);
            // The text names the operation's nominal limit, not the scaled wait: it says 30s
            // although the call gave up after about 300 ms.
            EXPECT_TRUE(e.text().startsWith("TimeoutException after 30s: ")) << e.what();
            EXPECT_EQ(mcp_core::errorText(e), e.text());
            EXPECT_FALSE(e.text().contains("secret-key-7"));
        }
        // The bound lies between the scaled limit of 300 ms and the answer's delay of 2000 ms,
        // which leaves a slow machine 1500 ms of slack and still shows that the answer was not
        // awaited.
        EXPECT_LT(t.elapsed(), 1800) << "the limit ended the wait, not the late answer";
    }

    // The late answer never reaches anyone; the next call, under the operation's
    // real limit, gets its own.
    spinFor(2200);
    EXPECT_EQ(test_support::await(client.getLlmSettings())["provider"], "second");

    // A caller's own time-out holds as well.
    FakeResponse hung;
    hung.noResponse = true;
    http.enqueue("GET", "/api/v1/settings/data-sources", hung);
    try {
        // The scale is back at 1.0 since the inner block ended, so this really waits two seconds,
        // and the text turns 2000 ms into "2s".
        test_support::await(client.getDataSourcesSettings(std::chrono::milliseconds(2000)));
        FAIL() << "no time-out";
    } catch (const HttpError& e) {
        EXPECT_TRUE(e.text().startsWith("TimeoutException after 2s: ")) << e.what();
    }
}

TEST(Server_ClientTransport, EachOperationWaitsForItsOwnTimeOut) {
    // A server that never answers: each operation ends on its own limit, which its
    // error names. Only the lower bound of the wait is timed, so a busy machine
    // cannot make the case fail.
    ScaledTimeouts scale(0.01);
    LoopbackHttpServer http;
    http.setFallback([](const RecordedRequest&) {
        FakeResponse r;
        r.noResponse = true;
        return r;
    });
    ServerApiClient client(http.baseUrl());
    using Start = std::function<QCoro::Task<void>()>;
    // The operations return tasks of different result types. Wrapping each in a Task<void> that
    // awaits it and drops the result lets one function type serve the whole table. The task is
    // taken by value and so lives in the coroutine's own frame, and the lambda captures nothing
    // that could go out of scope.
    auto drain = [](auto task) -> QCoro::Task<void> { co_await std::move(task); };
    const struct {
        const char* name;
        // The nominal limit, which the error text must show. At the scale of 0.01 one second
        // becomes 10 ms, so 8 means a wait of 80 ms and a lower bound of 8 * 10 * 95 / 100 - 2 =
        // 74 ms.
        int seconds;
        Start start;
    } cases[] = {
        {"skills build status", 8, [&] { return drain(client.getServerSkillsBuildStatus()); }},
        {"run status", 10, [&] { return drain(client.getTaskRunStatus("t")); }},
        {"task output", 15, [&] { return drain(client.getTaskOutput("t")); }},
        {"all tasks", 30, [&] { return drain(client.getAllTaskObjects()); }},
        {"all skills", 30, [&] { return drain(client.getAllSkills()); }},
        {"sync js tools", 60, [&] { return drain(client.syncJsTools({})); }},
        {"run python tool", 70, [&] { return drain(client.runPyTool("p", Json::object())); }},
        {"call tool", 90, [&] { return drain(client.callMcpServerTool("s", "t", Json::object())); }},
        {"website index status", 300, [&] { return drain(client.getWebsiteIndexStatus()); }},
        {"init python tool", 360, [&] { return drain(client.initPyTool("p")); }},
        {"install registry server", 360, [&] { return drain(client.installRegistryServer(Json::object())); }},
    };
    // The waits run one after another. The limits add up to 1333 s, so the loop takes a little
    // over 13 s at this scale; a new row with a long limit lengthens the test accordingly.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QElapsedTimer t;
        t.start();
        try {
            test_support::await(c.start());
            ADD_FAILURE() << "no time-out";
        } catch (const HttpError& e) {
            EXPECT_EQ(e.kind(), HttpErrorKind::Timeout) << e.what();
            EXPECT_TRUE(e.text().startsWith(QStringLiteral("TimeoutException after %1s: ").arg(c.seconds))) << e.what();
        }
        // Qt's coarse timers may fire up to 5 % early, and the two clocks
        // round to whole milliseconds apart.
        EXPECT_GE(t.elapsed(), c.seconds * 10 * 95 / 100 - 2);
    }

    // The ping never fails: it gives false once its 5 s have passed.
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(test_support::await(client.ping()));
    // Integer arithmetic gives 47 ms here, just under the scaled limit of 50 ms.
    EXPECT_GE(t.elapsed(), 5 * 10 * 95 / 100);
}

TEST(Server_ClientTransport, ConnectionFailuresReachTheCallerAsTransportErrors) {
    {
        // closedPort() lets the system pick a port and closes the listener again, so the
        // connection finds nobody there.
        ServerApiClient client(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
        try {
            test_support::await(client.getAllSkills());
            FAIL() << "no error";
        } catch (const HttpError& e) {
            EXPECT_EQ(e.kind(), HttpErrorKind::ConnectionRefused);
            EXPECT_TRUE(e.text().contains("SocketException")) << e.what();
            EXPECT_TRUE(e.text().contains("Connection refused")) << e.what();
        }
    }
    {
        // The server promises 100 bytes and hangs up after a few: no complete answer.
        QTcpServer raw;
        ASSERT_TRUE(raw.listen(QHostAddress::LocalHost, 0));
        // The reply is written by hand at the first bytes received, without reading the request's
        // content. The status line and headers are complete and say 200, so the status check
        // cannot be what fails; only 12 of the promised 100 body bytes follow.
        QObject::connect(&raw, &QTcpServer::newConnection, &raw, [&raw] {
            QTcpSocket* s = raw.nextPendingConnection();
            QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
                s->readAll();
                s->write(
                    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"skills\": [");
                s->flush();
                // disconnectFromHost() first sends what is still waiting to be written, so the
                // client gets the partial body and then the close. An abort() could discard those
                // bytes.
                s->disconnectFromHost();
            });
        });
        ServerApiClient client(QStringLiteral("http://127.0.0.1:%1").arg(raw.serverPort()));
        try {
            test_support::await(client.getAllSkills());
            FAIL() << "no error";
        } catch (const HttpError& e) {
            EXPECT_EQ(e.kind(), HttpErrorKind::ConnectionClosed) << e.what();
            EXPECT_TRUE(e.text().contains("Connection")) << e.what();
        }
    }
    // The three bases are text without a scheme, a scheme other than HTTP, and a URL without a
    // host. Constructing the client must not throw; the error appears only when a call is awaited,
    // and the ping turns it into false.
    for (const char* bad : {"not a url", "ftp://127.0.0.1/x", "http://"}) {
        SCOPED_TRACE(bad);
        ServerApiClient client(QString::fromLatin1(bad));
        EXPECT_THROW(test_support::await(client.getAllSkills()), HttpError);
        EXPECT_FALSE(test_support::await(client.ping()));
    }
}

TEST(Server_ClientProbes, PingIsTrueOnlyForStatus200AndNeverFails) {
    LoopbackHttpServer http;
    ServerApiClient client(http.baseUrl(), QStringLiteral("ping-key-1"));
    FakeResponse hung;
    hung.noResponse = true;
    struct Case {
        const char* name;
        std::optional<FakeResponse> answer; // none: a refused connection
        bool expected;
        // Whether the ping logs its failure line. An answer with the wrong status, such as 204 or
        // 500, gives false silently; only a call that got no answer is logged.
        bool logged;
    };
    const Case cases[] = {
        {"200", FakeResponse::json(Json{{"status", "ok"}}), true, false},
        {"200 with a body that is not JSON", FakeResponse::text("fine"), true, false},
        {"204", FakeResponse::text("", 204), false, false},
        {"500", FakeResponse::json(Json{{"error", "down"}}, 500), false, false},
        {"no answer", hung, false, true},
        {"refused", std::nullopt, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only a server that never answers waits out the limit, shortened to
        // 100 ms; the others keep the real one, so a busy machine cannot turn
        // an answer into a time-out.
        std::optional<ScaledTimeouts> scale;
        // The presence check comes first because the refused case holds no answer. The scale
        // object is destroyed at the end of each round, which puts the real limits back for the
        // next case.
        if (c.answer && c.answer->noResponse) scale.emplace(0.02);
        test_support::LogCapture log;
        bool result = true;
        if (c.answer) {
            http.enqueue("GET", "/health", *c.answer);
            result = test_support::await(client.ping());
        } else {
            // The temporary client lives until the end of the full expression, so it is still
            // there while its ping is awaited.
            result = test_support::await(
                ServerApiClient(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()), QStringLiteral("ping-key-1"))
                    .ping());
        }
        EXPECT_EQ(result, c.expected);
        // The same line is expected for a refused connection, so "timeout after 5s" in it does not
        // prove that the limit ran out. The comparison works both ways: the line must also be
        // absent when the case expects none.
        EXPECT_EQ(log.contains("[ServerApiClient] ping timeout after 5s: "), c.logged)
            << log.lines().join("\n").toStdString();
        EXPECT_FALSE(log.contains("ping-key-1"));
    }
}

TEST(Server_ClientProbes, ValidateAuthorizationReadsTheLlmSettingsAndNeverFails) {
    LoopbackHttpServer http;
    const QString key = QStringLiteral("auth-key-42");
    ServerApiClient client(http.baseUrl(), key);
    FakeResponse hung;
    hung.noResponse = true;
    struct Case {
        const char* name;
        FakeResponse answer;
        bool expected;
        // A part of the expected log line. An empty text skips the check, so the accepted case
        // does not assert that nothing was logged.
        QString logged;
    };
    // The log line depends on the kind of failure: 401 and 403 count as denied, another error
    // status as an API error, and everything else, even a prompt 200 whose body is a list, as a
    // timeout or network error. A key repeated by the server is replaced by *** before logging.
    const Case cases[] = {
        {"accepted", FakeResponse::json(Json{{"provider", "openai"}}), true, ""},
        {"401", FakeResponse::json(Json{{"error", "Invalid API key"}}, 401), false,
         "[ServerApiClient] authorization denied: 401 Invalid API key"},
        {"403", FakeResponse::text("", 403), false, "[ServerApiClient] authorization denied: 403 HTTP 403"},
        {"500", FakeResponse::text("<html/>", 500), false,
         "[ServerApiClient] authorization check API error: 500 HTTP 500"},
        {"server echoes the key", FakeResponse::json(Json{{"error", "bad key auth-key-42"}}, 401), false,
         "[ServerApiClient] authorization denied: 401 bad key ***"},
        {"no answer", hung, false,
         "[ServerApiClient] authorization check timeout/network error after 15s: TimeoutException"},
        {"not an object", FakeResponse::json(Json::array()), false,
         "[ServerApiClient] authorization check timeout/network error after 15s: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The silent server alone waits out the limit, shortened to 300 ms.
        std::optional<ScaledTimeouts> scale;
        if (c.answer.noResponse) scale.emplace(0.02);
        test_support::LogCapture log;
        http.clearRequests();
        http.enqueue("GET", "/api/v1/settings/llm", c.answer);
        EXPECT_EQ(test_support::await(client.validateAuthorization()), c.expected);
        // One request per check also rules out a silent retry after a failure. The key is sent
        // even though it must not appear in the log.
        ASSERT_EQ(http.requestCount(), 1);
        EXPECT_EQ(http.lastRequest().header("Authorization"), "Bearer " + key.toUtf8());
        if (!c.logged.isEmpty()) {
            EXPECT_TRUE(log.contains(c.logged)) << log.lines().join("\n").toStdString();
        }
        EXPECT_FALSE(log.contains(key));
    }
}
