#pragma once
// Small helpers shared by the task server client tests.

#include "norbrel_api/services/server_api_client.h"
#include "tests/support/coro.h"

#include <gtest/gtest.h>

#include <QTcpServer>

#include <functional>
#include <optional>

namespace server_test {

using norbrel_api::ApiException;
using norbrel_api::ServerApiClient;
using Json = mcp_core::Json;

// Runs `call` and gives the ApiException it raised (a failure when it raised none or another error).
inline std::optional<ApiException> apiErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const ApiException& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "expected ApiException, got: " << e.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "expected ApiException, nothing was raised";
    return std::nullopt;
}

// Time-outs shrink while it lives, so a test can tell 8 s from 30 s in a fraction of the time.
class ScaledTimeouts {
public:
    explicit ScaledTimeouts(double factor) { ServerApiClient::setTimeoutScaleForTests(factor); }
    ~ScaledTimeouts() { ServerApiClient::setTimeoutScaleForTests(1.0); }
};

// A loopback port that nothing listens on.
inline quint16 closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace server_test
