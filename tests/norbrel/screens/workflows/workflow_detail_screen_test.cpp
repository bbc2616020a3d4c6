// The task detail view: its formats, the model settings of the second global
// model, the status banner's order, which sections a task gets, and task
// names of chain links.
#include "norbrel/screens/workflows/workflow_detail_screen.h"

#include "mcp_core/utils/paths.h"
#include "norbrel/l10n/l.h"
#include "norbrel/services/runner/scheduler_log_service.h"
#include "norbrel/widgets/snack_bar.h"
#include "tests/support/coro.h"

#include <QDir>
#include <map>
#include <QFile>
#include <QToolButton>
#include "tests/norbrel/screens/workflows/workflow_fixtures.h"
#include "tests/norbrel/widgets/ui_fixtures.h"

using namespace norbrel;
using namespace workflow_test;
using norbrel_api::Agent;
using norbrel_api::TaskLlmConfig;

namespace {

class Ui_TaskDetail : public ui_test::UiFixture {};

// Push is the only delivery set. The sections test gives it to both an agent and the task, to tell
// their output sections apart.
norbrel_api::TaskNotification pushOnly() {
    norbrel_api::TaskNotification::Options n;
    n.push = norbrel_api::PushNotification();
    return norbrel_api::TaskNotification(n);
}

} // namespace

TEST_F(Ui_TaskDetail, DurationsCountsAndPrices) {
    // The unit is chosen from the raw value, before rounding: 59999 is still below a minute, and
    // 59.999 then rounds to "60.0 s". The change to seconds is at exactly 1000, and 12345 gives
    // "12.3 s".
    const struct {
        std::optional<std::int64_t> ms;
        QString text;
    } durations[] = {{59999, "60.0 s"}, {60000, "1.0 min"}, {90000, "1.5 min"}, {999, "999 ms"},
                     {1000, "1.0 s"},   {12345, "12.3 s"},  {std::nullopt, "—"}};
    for (const auto& d : durations) EXPECT_EQ(WorkflowDetailScreen::formatDuration(d.ms), d.text);
    // The same rule as for durations: 999999 is below a million, so it is divided by 1000 and
    // rounds to "1000.0K".
    const struct {
        std::optional<std::int64_t> n;
        QString text;
    } counts[] = {{999999, "1000.0K"}, {1000000, "1.0M"}, {2500000, "2.5M"},
                  {999, "999"},        {1500, "1.5K"},    {std::nullopt, "—"}};
    for (const auto& c : counts) EXPECT_EQ(WorkflowDetailScreen::formatCount(c.n), c.text);
    // A small price keeps four decimals, where two would show it as zero.
    EXPECT_EQ(WorkflowDetailScreen::formatPrice(0.0042), "$0.0042");
    EXPECT_EQ(WorkflowDetailScreen::formatPrice(1.5), "$1.50");
}

// The statistics show what the run recorded; a value it did not record says
// so, never a dash or a zero that was not measured.
TEST_F(Ui_TaskDetail, TheStatisticsShowWhatTheRunRecordedOrSayItWasNot) {
    // Must come before the first L::of(), since both the section title and the field labels below
    // are looked up in the active language.
    setLanguage("de");
    struct Case {
        const char* what;
        norbrel_api::RecordRunOptions run;
        QString duration, sent, tokens;
    };
    norbrel_api::RecordRunOptions measured;
    measured.durationMs = 1234;
    measured.sentChars = 321;
    measured.tokensUsed = 42;
    // Duration and sent characters stay unset, which is different from 0: each must read "nicht
    // erfasst", while the token count is still shown.
    norbrel_api::RecordRunOptions partly;
    partly.tokensUsed = 12;
    const Case cases[] = {
        {"measured", measured, WorkflowDetailScreen::formatDuration(1234), "321", "42"},
        {"an older run without duration and characters", partly, "nicht erfasst", "nicht erfasst", "12"},
    };
    for (const Case& c : cases) {
        const auto task = makeTask({.id = "t", .name = "Stats"});
        WorkflowTask::Changes changes;
        // recordRun gives back a new execution and leaves the task as it was; copyWith then puts
        // it into a copy, which the view shows.
        changes.execution = task.execution().recordRun(true, std::nullopt, c.run);
        // The view has a parent but lives on the stack. It is destroyed at the end of each round,
        // before the window, and thereby leaves its parent's child list, so it is not deleted
        // twice.
        WorkflowDetailScreen view(task.copyWith(changes), true, nullptr, &window());
        std::map<QString, QString> shown;
        for (const auto& [label, value] : view.sectionFields(L::of().wfDetailLastRunStats())) shown[label] = value;
        // A label missing from the section yields an empty text here, so an absent field fails as
        // a mismatch.
        EXPECT_EQ(shown[L::of().wfDetailDuration()], c.duration) << c.what;
        EXPECT_EQ(shown[L::of().wfDetailCharsSent()], c.sent) << c.what;
        EXPECT_EQ(shown[L::of().tokensUsed()], c.tokens) << c.what;
    }
}

TEST_F(Ui_TaskDetail, TheSecondModelFillsItsDefaultsAndTheKeyIsNeverShown) {
    LlmSet second;
    second.provider = LlmProvider::openai;
    second.model = "gpt-second";
    second.baseUrl = "http://127.0.0.1:1/v1";
    second.temperature = 0.3;
    second.maxTokens = 2048;
    // Builds a config for "llm2" with an empty model and turns each field into "label=value", so
    // one list comparison covers labels, values and order.
    const auto fields = [&](double temperature, std::int64_t maxTokens, std::optional<QString> key) {
        TaskLlmConfig::Options o;
        o.temperature = temperature;
        o.maxTokens = maxTokens;
        o.apiKey = key;
        QStringList out;
        for (const auto& [label, value] :
             WorkflowDetailScreen::llmFields(TaskLlmConfig("llm2", "", o), second, L::of()))
            out << label + "=" + value;
        return out;
    };
    // Temperature 0.7 and 4096 tokens count as not chosen and give way to the 0.3 and 2048 of the
    // second model, just as the empty model name does. The mask is eight dots for a key of nine
    // characters, so it does not tell the key's length.
    EXPECT_EQ(fields(0.7, 4096, "sk-secret"),
              (QStringList{"Provider=OpenAI", "Model=gpt-second", "Base URL=http://127.0.0.1:1/v1", "Temperature=0.3",
                           "Max Tokens=2048", "API Key=••••••••"}));
    // Any other value is the task's own and is kept, and a missing key is named as such instead of
    // being masked.
    const QStringList kept = fields(0.8, 1000, std::nullopt);
    EXPECT_TRUE(kept.contains("Temperature=0.8"));
    EXPECT_TRUE(kept.contains("Max Tokens=1000"));
    EXPECT_TRUE(kept.contains("API Key=Not set"));
    // Another provider is shown as stored.
    TaskLlmConfig::Options o;
    o.temperature = 1.0;
    // The second model's settings must not leak in: the empty model shows a dash, not
    // "gpt-second". There is no base URL row either, so the temperature is already the third
    // field.
    const auto own = WorkflowDetailScreen::llmFields(TaskLlmConfig("claude", "", o), second, L::of());
    EXPECT_EQ(own[0].second, "claude");
    EXPECT_EQ(own[1].second, "—");
    EXPECT_EQ(own[2].second, "1.0");
}

TEST_F(Ui_TaskDetail, BannerOrderAndTaskNamesOfChainLinks) {
    const WorkflowTask failedTwice = withExecution(makeTask({.id = "1", .name = "T"}),
                                                   {.lastError = "boom", .runCount = 5, .consecutiveFailures = 3});
    // The number is the current series of failures, 3, and not the 5 runs in total.
    EXPECT_EQ(WorkflowDetailScreen::_statusBanner(failedTwice, L::of()).text, "Failed (3 in a row)");
    const WorkflowTask disabled = withExecution(makeTask({.id = "1", .name = "T", .enabled = false}),
                                                {.lastError = "boom", .consecutiveFailures = 3});
    // Being disabled is checked before the failures, which this task has as well.
    EXPECT_EQ(WorkflowDetailScreen::_statusBanner(disabled, L::of()).text, "Disabled");
    EXPECT_EQ(WorkflowDetailScreen::_statusBanner(makeTask({.id = "1", .name = "T"}), L::of()).text,
              "Pending — never run");
    EXPECT_EQ(
        WorkflowDetailScreen::_statusBanner(withExecution(makeTask({.id = "1", .name = "T"}), {.runCount = 4}), L::of())
            .text,
        "OK — 4 runs");
    setLanguage("de");
    EXPECT_EQ(WorkflowDetailScreen::_statusBanner(failedTwice, L::of()).text, "Fehlgeschlagen (3 in Folge)");

    // Two tasks share the id "a" to show that the first one in the list wins.
    const std::vector<norbrel_api::TaskSummary> tasks = {makeTask({.id = "a", .name = "Alpha"}),
                                                         makeTask({.id = "a", .name = "Dup"})};
    EXPECT_EQ(WorkflowDetailScreen::resolveTaskName(QString("a"), tasks), "Alpha");
    // An unknown id is shown as it is, so a broken link can still be recognised; a blank or absent
    // id gives a dash.
    EXPECT_EQ(WorkflowDetailScreen::resolveTaskName(QString("missing-id"), tasks), "missing-id");
    EXPECT_EQ(WorkflowDetailScreen::resolveTaskName(QString("  "), tasks), "—");
    EXPECT_EQ(WorkflowDetailScreen::resolveTaskName(std::nullopt, tasks), "—");
}

TEST_F(Ui_TaskDetail, SectionsFollowTheSelectedAgent) {
    WorkflowTask::Options o;
    // The agent gets push delivery and a blank system prompt, but no list of built-in servers. The
    // task has its own prompt and servers, so each section shows which of the two it was filled
    // from.
    Agent::Options first;
    first.notification = pushOnly();
    first.systemPrompt = "   ";
    o.agents = {Agent("a1", "Solo", "Agent prompt", first)};
    o.notification = pushOnly();
    o.systemPrompt = "Task system prompt";
    norbrel_api::InternalMcpEntry::Options off;
    off.enabled = false;
    // One of the three servers is enabled.
    o.internalMcps = {norbrel_api::InternalMcpEntry("e1", "web_search"),
                      norbrel_api::InternalMcpEntry("e2", "weather", off),
                      norbrel_api::InternalMcpEntry("e3", "email_sender", off)};
    const WorkflowTask one("t", "One agent", "Task prompt", norbrel_api::ExecutionPlan("@manual"), o);
    // The first agent is selected from the start, without a call to selectAgent.
    WorkflowDetailScreen view(one, true, nullptr, &window());
    QStringList titles = view.sectionTitles();
    EXPECT_TRUE(titles.contains("Solo Output & Notifications"));
    EXPECT_FALSE(titles.contains("Global Output & Notifications")) << "one agent shows no global section";
    EXPECT_FALSE(titles.join("|").contains("Built-in Tools")) << "the agent's own empty list hides the task's servers";
    EXPECT_EQ(view.sectionFields("Prompts"), (std::vector<WorkflowDetailScreen::Field>{{"Prompt", "Agent prompt"}}))
        << "a blank agent system prompt is left out";

    // No agent selected (an index past the list): the task's own prompts and servers.
    view.selectAgent(5);
    titles = view.sectionTitles();
    // The title counts the enabled servers, 1, while the section below lists all 3.
    EXPECT_TRUE(titles.contains("Built-in Tools (1)")) << titles.join("|").toStdString();
    EXPECT_EQ(view.sectionFields("Built-in Tools (1)").size(), 3u);
    EXPECT_EQ(view.sectionFields("Prompts").front(),
              (WorkflowDetailScreen::Field{"System Prompt", "Task system prompt"}));
    // No run was recorded, so the statistics are left out, whereas the raw output section is there
    // with an empty text.
    EXPECT_FALSE(titles.contains("Last Run Statistics"));
    EXPECT_EQ(view.sectionFields("Raw Output").front().second, "");

    // Two agents: the global section comes with the task's own delivery.
    o.agents.push_back(Agent("a2", "Second", "p"));
    const WorkflowTask two("t2", "Two agents", "p", norbrel_api::ExecutionPlan("@manual"), o);
    WorkflowDetailScreen both(two, false, nullptr, &window());
    EXPECT_TRUE(both.sectionTitles().contains("Global Output & Notifications"));
    // A reload leaves the record's sections alone.
    const auto before = both.sectionTitles();
    both.reload();
    EXPECT_EQ(both.sectionTitles(), before);
    // Only the explicit reload counts, not the loading done when the view is built.
    EXPECT_EQ(both.reloadCount(), 1);
}

TEST_F(Ui_TaskDetail, TheLastRunItsFilesAndItsEventsAreShown) {
    // Must be set before the view is built, since the view looks for the run folders under the
    // documents folder.
    mcp_core::paths::setDocumentsOverride(home->file("Documents"));
    // The folder name ties the run to the task: "Daily Report!" becomes "daily_report", followed
    // by date and time. The label "05.03.2025 09:07" expected below comes from that stamp, as the
    // folder itself has only just been made.
    const QString folder = home->file("Documents/task_outputs/daily_report_20250305_090712");
    ASSERT_TRUE(QDir().mkpath(folder));
    {
        QFile f(folder + "/output_log.md");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("# Output Log\n");
    }
    // Awaited so that the entry is in the log before the view loads its events.
    test_support::await(
        SchedulerLogService::instance().addEntry(SchedulerEventType::completed, "t", "Daily Report!", "12ms"));
    norbrel_api::TaskExecution::Options e;
    norbrel_api::RecordRunOptions r;
    // A log with a timestamp, a fenced prompt and a final response. It is read as three steps, and
    // the second is the prompt alone, "Hi", without heading or fence.
    r.rawOutput = "**Timestamp:** 2025-03-05T09:07:12\n### Prompt\n```\nHi\n```\n**Final Response:**\nHello";
    e.runCount = 1;
    const auto task = withExecution(makeTask({.id = "t", .name = "Daily Report!"}), e);
    WorkflowTask::Changes c;
    c.execution = task.execution().recordRun(true, std::nullopt, r);
    const WorkflowTask ran = task.copyWith(c);

    WorkflowDetailScreen view(ran, true, nullptr, &window());
    bool loaded = false;
    // Connected only after the view is built, which works because the loads finish in a later turn
    // of the event loop.
    QObject::connect(&view, &WorkflowDetailScreen::loadsFinished, [&] { loaded = true; });
    ASSERT_TRUE(waitUntil([&] { return loaded; }, 30000));
    ASSERT_EQ(view.conversationSteps().size(), 3u);
    EXPECT_EQ(view.conversationSteps()[1].text, "Hi");
    // Checked before it is dereferenced on the next line; the scheduler entries are treated the
    // same way.
    ASSERT_TRUE(view.outputRunDirs());
    ASSERT_EQ(view.outputRunDirs()->size(), 1u);
    EXPECT_EQ((*view.outputRunDirs())[0].label, "05.03.2025 09:07");
    ASSERT_TRUE(view.schedulerEntries());
    ASSERT_EQ(view.schedulerEntries()->size(), 1u);
    EXPECT_EQ(view.schedulerEntries()->front().event, SchedulerEventType::completed);
    // The chip stands for output_log.md, the one file in the run folder.
    EXPECT_FALSE(view.findChildren<QToolButton*>("outputFileChip").isEmpty());

    // A file that went away meanwhile: a red "Path not found".
    test_support::await(view._openPath(folder + "/gone.md"));
    EXPECT_EQ(SnackBar::of(&view).currentText(), "Path not found");
    EXPECT_EQ(SnackBar::of(&view).currentKind(), SnackKind::error);
    mcp_core::paths::setDocumentsOverride(QString());
}
