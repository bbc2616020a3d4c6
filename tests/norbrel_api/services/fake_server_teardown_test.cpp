// Every loopback fake may be destroyed while a client is in the middle of a
// request: the fake stops its server first, so the handler in flight finishes
// (or the held answer is dropped) before what it reads is freed, and the client
// sees an answer or a closed connection, never a hang.

#include "tests/support/fake_google_apis.h"
#include "tests/support/fake_llm_provider.h"
#include "tests/support/fake_mcp_http_server.h"
#include "tests/support/fake_task_server.h"
#include "tests/support/loopback_http_server.h"

#include <QHostAddress>
#include <QSemaphore>
#include <QTcpSocket>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace {

using test_support::FakeResponse;
using test_support::RecordedRequest;

enum class Seen { answered, closed, hung };

// One GET from a thread of its own, with blocking socket calls, so the test's
// thread is free to destroy the fake meanwhile.
class Client {
public:
    Client(quint16 port, QByteArray path) : _thread([this, port, path] { _seen = run(port, path); }) {}
    ~Client() { join(); }
    Seen seen() {
        join();
        return _seen;
    }

private:
    static Seen run(quint16 port, const QByteArray& path) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(10000)) return Seen::closed;
        socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        socket.waitForBytesWritten(10000);
        QByteArray got;
        while (!got.contains("\r\n\r\n")) {
            if (!socket.waitForReadyRead(30000))
                return socket.state() == QAbstractSocket::ConnectedState ? Seen::hung : Seen::closed;
            got += socket.readAll();
        }
        return got.startsWith("HTTP/1.1 ") ? Seen::answered : Seen::closed;
    }
    void join() {
        if (_thread.joinable()) _thread.join();
    }

    Seen _seen = Seen::hung;
    std::thread _thread;
};

// A handler that holds the request: it says it has started, then keeps the
// server's thread for a while, as a slow route does.
struct SlowHandler {
    QSemaphore started;
    std::atomic<bool> finished{false};
    void operator()() {
        started.release();
        QThread::msleep(300);
        finished = true;
    }
};

struct Fake {
    std::shared_ptr<void> owner; // the fake; resetting it destroys the fake
    test_support::LoopbackHttpServer* http;
    QByteArray path;
    bool holdsTheThread; // the slow part runs in a handler, not in a delayed answer
};

struct Case {
    const char* name;
    std::function<Fake(SlowHandler&)> make;
};

// An answer whose status line comes only after a minute: held by the server
// until it is dropped.
FakeResponse heldAnswer() {
    FakeResponse r = FakeResponse::text("late");
    r.delayMs = 60000;
    return r;
}

const Case kCases[] = {
    {"the task server, in a route that reads its state",
     [](SlowHandler& slow) {
         auto fake = std::make_shared<test_support::FakeTaskServer>();
         auto* f = fake.get();
         fake->http().route("GET", "/slow", [f, &slow](const RecordedRequest&) {
             slow();
             return FakeResponse::json(f->state());
         });
         return Fake{fake, &fake->http(), "/slow", true};
     }},
    {"the plain loopback server, in a route",
     [](SlowHandler& slow) {
         auto fake = std::make_shared<test_support::LoopbackHttpServer>();
         fake->route("GET", "/slow", [&slow](const RecordedRequest&) {
             slow();
             return FakeResponse::text("late");
         });
         return Fake{fake, fake.get(), "/slow", true};
     }},
    {"the Google fake, in a route that reads its calendars",
     [](SlowHandler& slow) {
         auto fake = std::make_shared<test_support::FakeGoogleApis>();
         auto* f = fake.get();
         fake->server().route("GET", "/slow", [f, &slow](const RecordedRequest&) {
             slow();
             return FakeResponse::json(f->calendarEvent("primary", "none"));
         });
         return Fake{fake, &fake->server(), "/slow", true};
     }},
    {"the MCP server, in a route that reads its endpoint",
     [](SlowHandler& slow) {
         auto fake = std::make_shared<test_support::FakeMcpHttpServer>();
         auto* f = fake.get();
         fake->http().route("GET", "/slow", [f, &slow](const RecordedRequest&) {
             slow();
             return FakeResponse::text(f->endpointUrl().toUtf8());
         });
         return Fake{fake, &fake->http(), "/slow", true};
     }},
    {"the model provider, with an answer held back",
     [](SlowHandler&) {
         auto fake = std::make_shared<test_support::FakeLlmProvider>();
         fake->enqueue(heldAnswer());
         return Fake{fake, &fake->server(), fake->defaultPath(), false};
     }},
};

TEST(Server_FakeServerTeardown, AFakeDestroyedMidRequestFinishesOrDropsItAndTheClientIsNeverLeftHanging) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SlowHandler slow;
        Fake fake = c.make(slow);
        Client client(fake.http->port(), fake.path);
        ASSERT_TRUE(fake.http->waitForRequests(1, 10000));
        if (fake.holdsTheThread) {
            ASSERT_TRUE(slow.started.tryAcquire(1, 10000));
        }
        fake.owner.reset();
        // The handler in flight ran to its end before the fake was gone.
        if (fake.holdsTheThread) {
            EXPECT_TRUE(slow.finished);
        }
        EXPECT_NE(client.seen(), Seen::hung);
    }
}

} // namespace
