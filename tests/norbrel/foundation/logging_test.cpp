/*
 * Sends lines through the service log helpers and the shared logger while a capture is attached,
 * and compares the exact text that arrives. The logger counts as enabled only while a capture
 * lives.
 */
#include "norbrel/utils/app_logger.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

namespace {

TEST(Foundation_Logging, ServiceLogLines) {
    test_support::LogCapture capture;
    // At 120 characters it passes the limit for responses, which are cut to 100 plus "...", while
    // a request is logged whole.
    const QString longText = QString(120, QLatin1Char('x'));
    norbrel::ServiceLogging::logWorkflowStep("plan", "go");
    norbrel::ServiceLogging::logLLMRequest(longText);
    // A count of 0 is still printed; leaving the count out drops the "(tools: …)" part.
    norbrel::ServiceLogging::logLLMResponse("answer", 0);
    norbrel::ServiceLogging::logLLMResponse(longText);
    norbrel::ServiceLogging::logToolResult("fetch", "ok");
    norbrel::ServiceLogging::logToolResult("fetch", "bad", true);
    const QStringList expected = {
        "[Workflow: plan] go",
        "[LLM Request] " + longText,
        "[LLM Response] answer (tools: 0)",
        "[LLM Response] " + QString(100, QLatin1Char('x')) + "...",
        QStringLiteral("✅ [Tool Result: fetch] ok"),
        QStringLiteral("❌ [Tool Result: fetch] bad"),
    };
    EXPECT_EQ(capture.lines(), expected);
}

TEST(Foundation_Logging, NothingPassesWithoutOutput) {
    EXPECT_FALSE(norbrel::log.enabled());
    {
        test_support::LogCapture capture;
        EXPECT_TRUE(norbrel::log.enabled());
        norbrel::_appLog.info("[Test] seen");
        EXPECT_TRUE(capture.contains("[Test] seen"));
    }
    EXPECT_FALSE(norbrel::log.enabled());
}

} // namespace
