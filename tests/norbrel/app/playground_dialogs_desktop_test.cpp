// The Assistant page's prompt editor and the dialogs of its ⋮ menu in the
// built program on a real X server, driven only by keys: a two-step prompt,
// the tool checklist opened by keyboard, a benchmark run and a generated
// skill against a scripted model on loopback, the skills manager over skills
// stored before the start, and the preset save dialog's preview.

#include "mcp_core/utils/date_time.h"
#include "mcp_ui_core/models/skill_def.h"
#include "tests/norbrel/app/assistant_page_flow.h"
#include "tests/support/desktop_flow.h"
#include "tests/support/fake_llm_provider.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <deque>
#include <mutex>
#include <vector>

using test_support::DesktopFlow;
namespace openai = test_support::openai;

namespace {

// The model's side: the requests whose body holds `marker` (the benchmark's
// or the wizard's own system prompt) get the scripted answers in order, as a
// stream when they ask for one. The program's other requests to the model
// (the skills it prepares for its own tools) fail, as a provider's error does.
class ModelScript {
public:
    ModelScript(test_support::FakeLlmProvider& provider, QByteArray marker) : _marker(std::move(marker)) {
        provider.server().route("POST", "/v1/chat/completions", [this](const test_support::RecordedRequest& r) {
            if (!r.body.contains(_marker)) return openai::errorResponse(500, "not scripted");
            const std::lock_guard lock(_mutex);
            _bodies.push_back(r.body);
            if (_answers.empty()) return openai::errorResponse(500, "no scripted answer");
            openai::Reply reply;
            reply.content = _answers.front();
            _answers.pop_front();
            if (r.json().value("stream", false)) return openai::streamResponse(openai::streamChunks(reply));
            return openai::completionResponse(reply);
        });
    }
    void enqueue(std::string answer) {
        const std::lock_guard lock(_mutex);
        _answers.push_back(std::move(answer));
    }
    int count() const {
        const std::lock_guard lock(_mutex);
        return static_cast<int>(_bodies.size());
    }
    QByteArray lastBody() const {
        const std::lock_guard lock(_mutex);
        return _bodies.empty() ? QByteArray() : _bodies.back();
    }

private:
    QByteArray _marker;
    mutable std::mutex _mutex;
    std::deque<std::string> _answers;
    std::vector<QByteArray> _bodies;
};

// The program in English on the Assistant page, its model at `provider`.
::testing::AssertionResult startOnThePage(DesktopFlow& flow, const test_support::FakeLlmProvider& provider) {
    app_test::saveDefaultProfile(provider.url("/v1"));
    app_test::saveLanguage(QStringLiteral("en"));
    if (!flow.start()) return ::testing::AssertionFailure() << "the program did not start";
    if (flow.waitForWindow().isEmpty() || !flow.answerHintOfferLater() ||
        !flow.waitForLog(QByteArray("[UI] Page shown: ") + DesktopFlow::kAssistantPage))
        return ::testing::AssertionFailure() << flow.log().right(4000).toStdString();
    return ::testing::AssertionSuccess();
}

TEST(Ui_PlaygroundDialogsDesktop, TwoStepPromptChecklistAndBenchmarkByKeyboard) {
    test_support::FakeLlmProvider fake;
    ModelScript model(fake, "evaluation test subject");
    model.enqueue("56088");
    model.enqueue("{\"status\":\"ok\"}");
    model.enqueue("MCP_AGENT_PASS");
    DesktopFlow flow(QStringLiteral(NORBREL_APP_BINARY), QSize(1280, 800));
    if (!flow.available()) GTEST_FAIL() << flow.error().toStdString();
    // A tool switched on before, so that a step has a checklist of tools.
    app_test::savePlaygroundEnabledTools({QStringLiteral("get_current_weather")});
    ASSERT_TRUE(startOnThePage(flow, fake));

    ASSERT_TRUE(flow.focusOn(QStringLiteral("stepField"))) << flow.focused().toStdString();
    flow.type(QStringLiteral("first step"));
    ASSERT_TRUE(flow.focusOn(QStringLiteral("addStepButton"))) << flow.focused().toStdString();
    flow.keys({QStringLiteral("space")});
    ASSERT_TRUE(flow.focusOn(QStringLiteral("stepField"))) << flow.focused().toStdString();
    flow.type(QStringLiteral("second step"));
    // The page tells the length of each step it holds, never their text.
    EXPECT_TRUE(app_test::pageShows(flow, QStringLiteral("prompt=10,11")));
    flow.shot(QStringLiteral("two_steps"));

    // The checklist of step 2, by keyboard; Escape leaves the step as it was.
    // The step's buttons come before its field.
    ASSERT_TRUE(flow.focusOn(QStringLiteral("toolsChecklistButton"), QStringLiteral("shift+Tab")))
        << flow.focused().toStdString();
    flow.keys({QStringLiteral("space")});
    EXPECT_TRUE(flow.waitForLog("[UI] Focus: toolBox_", 1, 20000) ||
                flow.focusOn(QStringLiteral("toolBox_get_current_weather")))
        << flow.focused().toStdString();
    flow.shot(QStringLiteral("checklist"));
    flow.keys({QStringLiteral("Escape")});
    EXPECT_TRUE(app_test::pageShows(flow, QStringLiteral("prompt=10,11")));

    // The benchmark from the ⋮ menu: three default tasks against the fake, two of them right.
    ASSERT_TRUE(
        app_test::openPlaygroundMenuEntry(flow, app_test::PlaygroundMenuEntry::evalBenchmark, "evalBenchmarkDialog"))
        << flow.log().right(3000).toStdString();
    ASSERT_TRUE(flow.focusOn(QStringLiteral("evalRun"))) << flow.focused().toStdString();
    flow.keys({QStringLiteral("space")});
    EXPECT_TRUE(flow.waitForLog("[EvalController] Run ended: 2/3 passed")) << flow.log().right(3000).toStdString();
    flow.shot(QStringLiteral("benchmark_report"));
    EXPECT_EQ(model.count(), 3);
    flow.stop();
}

TEST(Ui_PlaygroundSkillsDesktop, ManagerWizardAndPresetPreviewByKeyboard) {
    test_support::FakeLlmProvider fake;
    ModelScript model(fake, "skill.md definitions");
    model.enqueue("```markdown\n---\nname: disk-report\n---\n# Disk Report\n```");
    DesktopFlow flow(QStringLiteral(NORBREL_APP_BINARY), QSize(1280, 800));
    if (!flow.available()) GTEST_FAIL() << flow.error().toStdString();
    // Two skills the user made before.
    const auto when = mcp_core::DateTime::fromMillisSinceEpoch(1772700000000);
    app_test::savePlaygroundSkills(
        {mcp_ui_core::SkillDef(QStringLiteral("s1"), QStringLiteral("Log Analyzer"), QStringLiteral("Read logs"),
                               QStringLiteral("Reads the logs of a folder and reports errors."),
                               QStringLiteral("---\nname: log-analyzer\n---\nRead."), {QStringLiteral("read_file")},
                               when, when),
         mcp_ui_core::SkillDef(QStringLiteral("s2"), QStringLiteral("Disk Report"), QString(), QString(),
                               QStringLiteral("---\nname: disk-report\ndescription: Disk usage per folder\n---\n"), {},
                               when, when)});
    ASSERT_TRUE(startOnThePage(flow, fake));

    // The manager with its two skills; Esc closes it.
    ASSERT_TRUE(
        app_test::openPlaygroundMenuEntry(flow, app_test::PlaygroundMenuEntry::skillsManager, "skillsManagerDialog"))
        << flow.log().right(3000).toStdString();
    ASSERT_TRUE(flow.focusOn(QStringLiteral("skillsReload"))) << flow.focused().toStdString();
    EXPECT_TRUE(app_test::pageShows(flow, QStringLiteral("skills=2")));
    flow.shot(QStringLiteral("skills_manager"));
    flow.keys({QStringLiteral("Escape")});
    ASSERT_TRUE(flow.waitForLog("[UI] Dialog closed: skillsManagerDialog")) << flow.log().right(2000).toStdString();

    // The wizard: a name, a goal, and the skill written by the model.
    ASSERT_TRUE(
        app_test::openPlaygroundMenuEntry(flow, app_test::PlaygroundMenuEntry::skillWizard, "skillWizardDialog"))
        << flow.log().right(3000).toStdString();
    // The wizard puts the focus in its name field once it is shown; a Tab
    // pressed before that would move it on to the goal.
    ASSERT_TRUE(flow.waitUntil([&] { return flow.focused() == QStringLiteral("skillName"); }, 20000))
        << flow.focused().toStdString();
    flow.type(QStringLiteral("Disk Report"));
    ASSERT_TRUE(flow.focusOn(QStringLiteral("skillGoal"))) << flow.focused().toStdString();
    flow.type(QStringLiteral("Report disk usage"));
    ASSERT_TRUE(flow.focusOn(QStringLiteral("skillGenerate"))) << flow.focused().toStdString();
    flow.keys({QStringLiteral("space")});
    // The model's fenced answer, unwrapped: four lines, "---\nname: disk-report\n---\n# Disk Report".
    EXPECT_TRUE(flow.waitForLog("[Skills] Wizard draft written: name disk-report, 4 lines, 39 characters"))
        << flow.log().right(2000).toStdString();
    flow.shot(QStringLiteral("wizard_generated"));
    EXPECT_EQ(model.count(), 1);
    EXPECT_TRUE(model.lastBody().contains("Name:\\n\\\"Disk Report\\\""))
        << "the name went into the name field: " << model.lastBody().left(800).toStdString();
    // Esc with edits asks; Discard closes.
    flow.keys({QStringLiteral("Escape")});
    ASSERT_TRUE(flow.focusOn(QStringLiteral("discardButton"))) << flow.focused().toStdString();
    flow.keys({QStringLiteral("space")});
    ASSERT_TRUE(flow.waitForLog("[UI] Dialog closed: skillWizardDialog")) << flow.log().right(2000).toStdString();

    // The save dialog's preview of the prompt in the editor.
    ASSERT_TRUE(flow.focusOn(QStringLiteral("stepField"))) << flow.focused().toStdString();
    flow.type(QStringLiteral("Check the disks"));
    EXPECT_TRUE(app_test::pageShows(flow, QStringLiteral("prompt=15")));
    ASSERT_TRUE(
        app_test::openPlaygroundMenuEntry(flow, app_test::PlaygroundMenuEntry::saveWorkflow, "workflowSaveDialog"))
        << flow.log().right(3000).toStdString();
    ASSERT_TRUE(flow.focusOn(QStringLiteral("workflowName"))) << flow.focused().toStdString();
    flow.type(QStringLiteral("Disk sweep"));
    flow.shot(QStringLiteral("save_preview"));
    flow.stop();
}

} // namespace
