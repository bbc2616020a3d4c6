// The prompt editor and the benchmark dialog in a real window under Xvfb,
// driven only by keys: a two-step prompt, the tool checklist opened by
// keyboard, and a benchmark run against a scripted model on loopback.

#include "tests/support/desktop_flow.h"
#include "tests/support/fake_llm_provider.h"

#include <gtest/gtest.h>

#include <QUrl>

using test_support::DesktopFlow;
namespace openai = test_support::openai;

namespace {

TEST(Ui_PlaygroundDialogsDesktop, TwoStepPromptChecklistAndBenchmarkByKeyboard) {
    test_support::FakeLlmProvider fake;
    fake.enqueue(openai::completionResponse({"56088"}));
    fake.enqueue(openai::completionResponse({"{\"status\":\"ok\"}"}));
    fake.enqueue(openai::completionResponse({"MCP_AGENT_PASS"}));
    DesktopFlow flow(QStringLiteral(NORBREL_PLAYGROUND_WINDOW_BINARY), QSize(1000, 700));
    if (!flow.available()) GTEST_SKIP() << flow.error().toStdString();
    flow.environment().insert(QStringLiteral("NORBREL_TEST_LLM_URL"), fake.url("/v1"));
    ASSERT_TRUE(flow.start());
    ASSERT_FALSE(flow.waitForWindow(QStringLiteral("^Playground Dialogs$")).isEmpty());

    ASSERT_TRUE(flow.focusOn(QStringLiteral("stepField"))) << flow.focused().toStdString();
    flow.type(QStringLiteral("first step"));
    ASSERT_TRUE(flow.focusOn(QStringLiteral("addStepButton"))) << flow.focused().toStdString();
    flow.keys({QStringLiteral("space")});
    ASSERT_TRUE(flow.focusOn(QStringLiteral("stepField"))) << flow.focused().toStdString();
    flow.type(QStringLiteral("second step"));
    const QByteArray twoSteps =
        "[UI] Prompt: " + QUrl::toPercentEncoding(QStringLiteral("first step\n++#++\nsecond step"));
    EXPECT_TRUE(flow.waitForLog(twoSteps)) << flow.log().right(2000).toStdString();
    flow.shot(QStringLiteral("two_steps"));

    // The checklist of step 2, by keyboard; Escape leaves the step as it was.
    ASSERT_TRUE(flow.focusOn(QStringLiteral("toolsChecklistButton"))) << flow.focused().toStdString();
    flow.keys({QStringLiteral("space")});
    EXPECT_TRUE(flow.waitForLog("[UI] Focus: toolBox_", 1, 20000) || flow.focusOn(QStringLiteral("toolBox_read")))
        << flow.focused().toStdString();
    flow.shot(QStringLiteral("checklist"));
    flow.keys({QStringLiteral("Escape")});

    // The benchmark: three default tasks against the fake, two of them right.
    ASSERT_TRUE(flow.focusOn(QStringLiteral("benchmarkButton"))) << flow.focused().toStdString();
    flow.keys({QStringLiteral("space")});
    ASSERT_TRUE(flow.focusOn(QStringLiteral("evalRun"))) << flow.focused().toStdString();
    flow.keys({QStringLiteral("space")});
    EXPECT_TRUE(flow.waitForLog("[UI] Eval: 2/3")) << flow.log().right(2000).toStdString();
    flow.shot(QStringLiteral("benchmark_report"));
    EXPECT_EQ(fake.requestCount(), 3);
    flow.stop();
}

} // namespace
