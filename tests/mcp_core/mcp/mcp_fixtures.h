#pragma once
// Shared pieces of the MCP client tests: fast timings, a log recorder and
// helpers that run a task and return the message it failed with.

#include "mcp_core/mcp/mcp_client.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/http_error.h"
#include "tests/support/coro.h"

#include <QString>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <memory>
#include <utility>
#include <vector>

// Readable QString values in assertion messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace mcp_test {

using namespace std::chrono_literals;

// No waits between attempts and no health ticks; the limits of each exchange
// stay generous, since only the tests of a time-out are about them (and set a
// short one for the step they test).
inline mcp_core::MCPClientTimings fastTimings() {
    mcp_core::MCPClientTimings t;
    t.probe = 60s;
    t.healthGet = 60s;
    t.initialize = 60s;
    t.notification = 60s;
    t.request = 60s;
    t.healthCheckInterval = 1h; // tests that want ticks set their own
    t.reconnectDelayUnit = 50ms;
    return t;
}

struct LogRecorder {
    std::shared_ptr<std::vector<std::pair<QString, bool>>> lines =
        std::make_shared<std::vector<std::pair<QString, bool>>>();

    mcp_core::McpLogCallback callback() const {
        auto l = lines;
        return [l](const QString& m, bool isError) { l->emplace_back(m, isError); };
    }
    bool has(const QString& prefix, std::optional<bool> isError = std::nullopt) const {
        for (const auto& [m, e] : *lines)
            if (m.startsWith(prefix) && (!isError || *isError == e)) return true;
        return false;
    }
    int countOf(const QString& prefix) const {
        int n = 0;
        for (const auto& [m, e] : *lines) n += m.startsWith(prefix) ? 1 : 0;
        return n;
    }
    QString dump() const {
        QString out;
        for (const auto& [m, e] : *lines) out += (e ? "E " : "  ") + m + "\n";
        return out;
    }
};

inline std::shared_ptr<mcp_core::MCPClient> makeClient(const QString& url, mcp_core::MCPClientOptions options = {}) {
    if (options.timings.request == mcp_core::MCPClientTimings{}.request) options.timings = fastTimings();
    return std::make_shared<mcp_core::MCPClient>(url, std::move(options));
}

// Runs the task and returns the message of the exception it ended with; an
// empty text (and a test failure) when it completed.
template <class T>
QString failureOf(QCoro::Task<T>&& task) {
    try {
        test_support::await(std::move(task));
    } catch (const std::exception& e) {
        return mcp_core::messageOf(e);
    }
    ADD_FAILURE() << "the task completed";
    return {};
}

// A task that runs on by itself while the test looks at it.
struct Tracked {
    bool done = false;
    std::exception_ptr error;
    // Ended by its own cancel token.
    bool cancelled() const {
        if (!error) return false;
        try {
            std::rethrow_exception(error);
        } catch (const mcp_core::HttpError& e) {
            return e.kind() == mcp_core::HttpErrorKind::Cancelled;
        } catch (...) {
            return false;
        }
    }
    QString failure() const { return error ? mcp_core::errorText(error) : QString(); }
};

inline std::shared_ptr<Tracked> track(QCoro::Task<void> task) {
    auto tracked = std::make_shared<Tracked>();
    [](QCoro::Task<void> running, std::shared_ptr<Tracked> into) -> QCoro::Task<void> {
        try {
            co_await std::move(running);
        } catch (...) {
            into->error = std::current_exception();
        }
        into->done = true;
    }(std::move(task), tracked);
    return tracked;
}

template <class Pred>
bool waitUntil(Pred pred, int ms = 30000) {
    return QTest::qWaitFor(pred, ms);
}

} // namespace mcp_test
