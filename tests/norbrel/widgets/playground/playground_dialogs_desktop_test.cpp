// The prompt editor, the benchmark dialog and the skill and preset dialogs in
// a real window under Xvfb, driven only by keys: a two-step prompt, the tool
// checklist opened by keyboard, a benchmark run and a generated skill against
// a scripted model on loopback, the skills manager and the preset preview.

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

TEST(Ui_PlaygroundSkillsDesktop, ManagerWizardAndPresetPreviewByKeyboard) {
    test_support::FakeLlmProvider fake;
    fake.enqueue(openai::completionResponse({"```markdown\n---\nname: disk-report\n---\n# Disk Report\n```"}));
    DesktopFlow flow(QStringLiteral(NORBREL_PLAYGROUND_WINDOW_BINARY), QSize(1000, 800));
    if (!flow.available()) GTEST_SKIP() << flow.error().toStdString();
    flow.environment().insert(QStringLiteral("NORBREL_TEST_LLM_URL"), fake.url("/v1"));
    ASSERT_TRUE(flow.start());
    ASSERT_FALSE(flow.waitForWindow(QStringLiteral("^Playground Dialogs$")).isEmpty());

    // The manager with its two skills; Esc closes it.
    ASSERT_TRUE(flow.focusOn(QStringLiteral("skillsManagerButton"))) << flow.focused().toStdString();
    flow.keys({QStringLiteral("space")});
    ASSERT_TRUE(flow.focusOn(QStringLiteral("skillsReload"))) << flow.focused().toStdString();
    flow.shot(QStringLiteral("skills_manager"));
    flow.keys({QStringLiteral("Escape")});

    // The wizard: a name, a goal, and the skill written by the model.
    ASSERT_TRUE(flow.focusOn(QStringLiteral("skillWizardButton"))) << flow.focused().toStdString();
    flow.keys({QStringLiteral("space")});
    // The wizard puts the focus in its name field once it is shown; a Tab
    // pressed before that would move it on to the goal.
    ASSERT_TRUE(flow.waitForLog("[UI] Dialog shown: skillWizardDialog")) << flow.log().right(2000).toStdString();
    ASSERT_TRUE(flow.waitUntil([&] { return flow.focused() == QStringLiteral("skillName"); }, 20000))
        << flow.focused().toStdString();
    flow.type(QStringLiteral("Disk Report"));
    ASSERT_TRUE(flow.focusOn(QStringLiteral("skillGoal"))) << flow.focused().toStdString();
    flow.type(QStringLiteral("Report disk usage"));
    ASSERT_TRUE(flow.focusOn(QStringLiteral("skillGenerate"))) << flow.focused().toStdString();
    flow.keys({QStringLiteral("space")});
    const QByteArray generated =
        "[UI] Skill text: " + QUrl::toPercentEncoding(QStringLiteral("---\nname: disk-report\n---\n# Disk Report"));
    EXPECT_TRUE(flow.waitForLog(generated)) << flow.log().right(2000).toStdString();
    flow.shot(QStringLiteral("wizard_generated"));
    EXPECT_EQ(fake.requestCount(), 1);
    EXPECT_TRUE(fake.lastBody().contains("Name:\\n\\\"Disk Report\\\""))
        << "the name went into the name field: " << fake.lastBody().left(800).toStdString();
    // Esc with edits asks; Discard closes.
    flow.keys({QStringLiteral("Escape")});
    ASSERT_TRUE(flow.focusOn(QStringLiteral("discardButton"))) << flow.focused().toStdString();
    flow.keys({QStringLiteral("space")});

    // The save dialog's preview of the prompt in the editor.
    ASSERT_TRUE(flow.focusOn(QStringLiteral("stepField"))) << flow.focused().toStdString();
    flow.type(QStringLiteral("Check the disks"));
    ASSERT_TRUE(flow.focusOn(QStringLiteral("saveWorkflowButton"))) << flow.focused().toStdString();
    flow.keys({QStringLiteral("space")});
    ASSERT_TRUE(flow.focusOn(QStringLiteral("workflowName"))) << flow.focused().toStdString();
    flow.type(QStringLiteral("Disk sweep"));
    flow.shot(QStringLiteral("save_preview"));
    flow.stop();
}

} // namespace
