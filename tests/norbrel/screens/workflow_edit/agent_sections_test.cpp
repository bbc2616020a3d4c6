// The Routing, Schedule, Sub-Agents and LLM sections offscreen, in English
// and German, each on the editor's state of a small task: presets and the
// task schedule, read-only routed agents, the checks that block a save, the
// no-loop rule, Undo of a branch and of a sub-agent, the narrow presets, the
// sub-agent dialog's rules and the model defaults.
#include "norbrel/screens/workflow_edit/agent_sections.h"
#include "norbrel/screens/workflow_edit/sub_agents_section.h"

#include "norbrel/l10n/l.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/widgets/llm_settings_form_widget.h"
#include "norbrel/widgets/snack_bar.h"
#include "tests/norbrel/widgets/ui_fixtures.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QStandardItemModel>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace norbrel;
using norbrel_api::Agent;
using norbrel_api::Edge;
using norbrel_api::ExecutionPlan;
using norbrel_api::SubAgentConfig;
using norbrel_api::WorkflowTask;

namespace {

TaskEditEnvironment environment() {
    TaskEditEnvironment env;
    env.modelForProvider = [](const QString&) { return QString(); };
    env.toolNamesOf = [](const QString&) { return QStringList(); };
    return env;
}

// Agents "a1".."aN" named "Agent 1".., the task at "0 7 * * *" with 4 retries.
WorkflowTask task(int agents, std::vector<Edge> edges = {}, std::optional<ExecutionPlan> secondPlan = std::nullopt) {
    WorkflowTask::Options o;
    for (int i = 0; i < agents; ++i) {
        Agent::Options a;
        // Only the second agent can bring its own plan. The first is left without one, so that its
        // tab falls back to the task's schedule.
        if (i == 1) a.executionPlan = secondPlan;
        o.agents.emplace_back(QStringLiteral("a%1").arg(i + 1), QStringLiteral("Agent %1").arg(i + 1), QString(), a);
    }
    o.edges = std::move(edges);
    // Four retries and a named time zone are there to be noticed: an edit that built the agent's
    // plan from scratch would lose them.
    ExecutionPlan::Options plan;
    plan.maxRetries = 4;
    plan.timezone = QStringLiteral("Europe/Berlin");
    return WorkflowTask("t1", "Digest", "", ExecutionPlan("0 7 * * *", plan), o);
}

Edge edge(const char* id, const char* from, const char* op, const char* to) {
    return Edge(QString::fromLatin1(id), QString::fromLatin1(from), "task_result", QString::fromLatin1(op), "",
                QString::fromLatin1(to));
}

// Runs each test once per language. The expected texts are mostly read from L for the placed
// widget, so a check holds in both languages and fails when a widget shows the wrong one.
class SectionFixture : public ui_test::UiFixture, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        setLanguage(QString::fromLatin1(GetParam()));
    }
    void TearDown() override {
        // Open dialogs are ended first and pending events delivered before the base class takes
        // down its part, so no dialog is left over for the next test.
        for (auto* d : dialogs()) d->done();
        QCoreApplication::processEvents();
        UiFixture::TearDown();
    }
    void open(const WorkflowTask& t, QSize size = QSize(1280, 800)) {
        // Each call replaces the state, and a section works on the state it was built with. After
        // another open() a new section has to be placed.
        state = std::make_unique<TaskEditState>(t, environment());
        window(size);
    }
    // Without a layout, so the window keeps the width the test gives it.
    template <class T>
    T* place(T* widget) {
        // The window becomes the owner through the parent. Showing the widget matters as well:
        // isVisible() is true only when a widget and its parents are shown, so the checks that a
        // warning or note is visible would fail in an unshown section.
        widget->setParent(_window.get());
        widget->setGeometry(QRect(QPoint(0, 0), _window->size()));
        widget->show();
        QCoreApplication::processEvents();
        return widget;
    }
    const Agent& agentAt(int i) const { return state->agents()[static_cast<std::size_t>(i)]; }

    std::unique_ptr<TaskEditState> state;
};

class Ui_AgentSchedule : public SectionFixture {};
class Ui_Routing : public SectionFixture {};
class Ui_SubAgents : public SectionFixture {};
class Ui_AgentLlm : public SectionFixture {};

} // namespace

TEST_P(Ui_AgentSchedule, APresetOnTheFirstAgentIsTheTasksAndOnTheSecondOnlyThatAgents) {
    open(task(2));
    auto* s = place(new AgentScheduleSection(*state));
    const L& l = L::of(s);
    // The first agent without its own plan shows the task's.
    EXPECT_EQ(s->cronField()->text(), "0 7 * * *");
    EXPECT_EQ(s->retriesField()->text(), "4");
    // Chip 5 is the weekly Monday preset. On the first agent the edit goes two ways, into the
    // task's own fields and into a plan for the agent. That plan starts from the task's, which is
    // where the 4 retries and Europe/Berlin come from.
    ui_test::UiFixture::click(s->presetChips()[5]);
    EXPECT_EQ(s->cronField()->text(), "0 8 * * 1");
    EXPECT_EQ(s->hintField()->text(), l.agPresetWeeklyMon());
    EXPECT_EQ(state->cron, "0 8 * * 1");
    EXPECT_EQ(state->scheduleHint, l.agPresetWeeklyMon());
    ASSERT_TRUE(agentAt(0).executionPlan());
    EXPECT_EQ(agentAt(0).executionPlan()->cronExpression(), "0 8 * * 1");
    EXPECT_EQ(agentAt(0).executionPlan()->maxRetries(), 4);
    EXPECT_EQ(agentAt(0).executionPlan()->timezone(), "Europe/Berlin") << "the stored time zone stays";

    // Selecting changes the state; the section shows the new agent after reload().
    state->selectAgent(1);
    s->reload();
    EXPECT_EQ(s->cronField()->text(), "") << "no schedule of its own";
    EXPECT_EQ(s->runsWithTask()->text(), l.agRunsWithTask().arg("0 8 * * 1"));
    // Chip 4 is weekdays at nine. On a later agent the pick creates a plan on that agent alone; a
    // write to state->cron would move the whole task to another time.
    ui_test::UiFixture::click(s->presetChips()[4]);
    EXPECT_FALSE(s->runsWithTask()->isVisible());
    ASSERT_TRUE(agentAt(1).executionPlan());
    EXPECT_EQ(agentAt(1).executionPlan()->cronExpression(), "0 9 * * 1-5");
    EXPECT_EQ(agentAt(1).executionPlan()->scheduleHint(), l.agPresetWeekdays9());
    EXPECT_EQ(state->cron, "0 8 * * 1") << "the task schedule stays";
    EXPECT_EQ(state->scheduleHint, l.agPresetWeeklyMon());
}

// Each chip is as wide as its label, and the next one follows at the same
// distance, whatever the label beside or above it.
TEST_P(Ui_AgentSchedule, ThePresetChipsFollowEachOtherWithoutGaps) {
    open(task(1));
    auto* s = place(new AgentScheduleSection(*state));
    const QList<QToolButton*> chips = s->presetChips();
    ASSERT_EQ(chips.size(), 7);
    // The first gap within a row sets the measure for the rest. Seven chips at four to a row give
    // five pairs to compare; the pair of chips 3 and 4 spans the row break and is skipped.
    std::optional<int> spacing;
    for (int i = 0; i + 1 < chips.size(); ++i) {
        QToolButton* a = chips[i];
        QToolButton* b = chips[i + 1];
        EXPECT_EQ(a->width(), a->sizeHint().width()) << a->text().toStdString();
        if (a->y() != b->y()) continue; // the next row
        const int gap = b->x() - (a->x() + a->width());
        if (!spacing) spacing = gap;
        EXPECT_EQ(gap, *spacing) << "after " << a->text().toStdString();
    }
    // Still empty if no two neighbours share a row, in which case the loop compared no gap at all.
    // It must be checked before the value is read.
    ASSERT_TRUE(spacing);
    EXPECT_LE(*spacing, 12);
    EXPECT_EQ(chips[0]->y(), chips[3]->y());
    EXPECT_LT(chips[0]->y(), chips[4]->y()) << "four to a row";
    EXPECT_EQ(chips[0]->x(), chips[4]->x());
}

TEST_P(Ui_AgentSchedule, ARoutedAgentIsReadOnlyUnderItsWarning) {
    ExecutionPlan own("0 6 * * *");
    // The second agent has its own plan stored and is also the target of a1's edge. The route
    // wins: the stored 0 6 * * * is not shown, and the fields are locked.
    open(task(3, {edge("e1", "a1", "llm_eval", "a2")}, own));
    auto* s = place(new AgentScheduleSection(*state));
    state->selectAgent(1);
    s->reload();
    EXPECT_TRUE(s->warning()->isVisible());
    EXPECT_EQ(s->warning()->text(), L::of(s).agSchedulingDisabled());
    EXPECT_EQ(s->cronField()->text(), "") << "it runs when it is called";
    EXPECT_TRUE(s->runsWithTask()->isVisible());
    EXPECT_FALSE(s->cronField()->isEnabled());
    EXPECT_FALSE(s->presetChips()[0]->isEnabled());
    EXPECT_FALSE(s->calendarButton()->isEnabled());
    // Reached only as the next agent of the list: editable.
    state->selectAgent(2);
    s->reload();
    EXPECT_FALSE(s->warning()->isVisible());
    EXPECT_TRUE(s->cronField()->isEnabled());
}

// A later agent of a task started by hand runs with that task: its tab shows
// no time of its own, and taking its cron text away again gives it back to
// the task's run (a plan without a time would keep the run from reaching it).
TEST_P(Ui_AgentSchedule, ALaterAgentWithoutItsOwnPlanShowsThatItRunsWithTheTask) {
    WorkflowTask manual = task(2);
    // task() fixes the plan at 0 7 * * *, so the task is rebuilt with @manual around the same
    // agents and options.
    manual = WorkflowTask(manual.id(), manual.name(), manual.prompt(), ExecutionPlan("@manual"), manual.options());
    open(manual);
    auto* s = place(new AgentScheduleSection(*state));
    const L& l = L::of(s);
    EXPECT_EQ(s->cronField()->text(), "@manual");
    EXPECT_FALSE(s->runsWithTask()->isVisible()) << "the first agent's schedule is the task's";
    state->selectAgent(1);
    s->reload();
    EXPECT_EQ(s->cronField()->text(), "");
    EXPECT_TRUE(s->cronField()->isEnabled());
    EXPECT_TRUE(s->runsWithTask()->isVisible());
    EXPECT_EQ(s->runsWithTask()->text(), l.agRunsWithManualTask());
    EXPECT_TRUE(s->cronError()->isHidden());

    // Retries first, then a time: the agent's own plan takes both.
    s->retriesField()->setText("5");
    EXPECT_FALSE(agentAt(1).executionPlan()) << "no plan without a time";
    s->cronField()->setText("0 6 * * *");
    ASSERT_TRUE(agentAt(1).executionPlan());
    EXPECT_EQ(agentAt(1).executionPlan()->cronExpression(), "0 6 * * *");
    EXPECT_EQ(agentAt(1).executionPlan()->maxRetries(), 5);
    EXPECT_FALSE(s->runsWithTask()->isVisible());
    EXPECT_EQ(s->ownSchedule()->text(), l.agOwnSchedule().arg("0 6 * * *"));
    s->cronField()->setText("");
    EXPECT_FALSE(agentAt(1).executionPlan()) << "an empty text gives it back to the task's run";
    EXPECT_TRUE(s->runsWithTask()->isVisible());
    EXPECT_FALSE(s->ownSchedule()->isVisible());
    EXPECT_EQ(state->cron, "@manual") << "the task's schedule stays";
    // In the other language while shown, the note follows.
    const QString before = s->runsWithTask()->text();
    setLanguage(QString::fromLatin1(GetParam()) == QLatin1String("de") ? "en" : "de");
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(s->window(), &change);
    EXPECT_EQ(s->runsWithTask()->text(), L::of(s).agRunsWithManualTask());
    EXPECT_NE(s->runsWithTask()->text(), before);
}

// "@manual" on a later agent is a plan of its own: the agent is an entry
// point run only by hand, and a run of the task stops before it. An edit
// changes only its own value: a number half typed in another field, or one
// that does not pass its check, is never written.
TEST_P(Ui_AgentSchedule, ALaterManualAgentKeepsItsPlanAndAHalfTypedNumberIsNeverStored) {
    ExecutionPlan::Options own;
    own.maxRetries = 2;
    own.retryDelayMinutes = 7;
    own.scheduleHint = QStringLiteral("by hand");
    open(task(2, {}, ExecutionPlan("@manual", own)));
    auto* s = place(new AgentScheduleSection(*state));
    const L& l = L::of(s);
    state->selectAgent(1);
    s->reload();
    EXPECT_EQ(s->cronField()->text(), "@manual");
    EXPECT_FALSE(s->runsWithTask()->isVisible());
    EXPECT_TRUE(s->ownSchedule()->isVisible());
    EXPECT_EQ(s->ownSchedule()->text(), l.agOwnManualSchedule());
    const auto plan = [&] { return agentAt(1).executionPlan(); };

    s->retriesField()->setText("6");
    ASSERT_TRUE(plan()) << "editing its retries keeps its plan";
    // Compares the whole plan: the retries went from 2 to 6, while the hint and the delay of 7
    // stayed.
    EXPECT_EQ(
        *plan(),
        ExecutionPlan("@manual", {.scheduleHint = QStringLiteral("by hand"), .maxRetries = 6, .retryDelayMinutes = 7}));
    // The retries being retyped: the delay's edit keeps the 6.
    s->retriesField()->setText("");
    EXPECT_TRUE(s->retriesError()->isVisible());
    // The retries field is empty now, but the stored plan still says 6. This edit has to start
    // from the stored plan and change one value; reading all the fields again would lose the 6.
    s->delayField()->setText("9");
    s->hintField()->setText("later");
    ASSERT_TRUE(plan());
    EXPECT_EQ(plan()->maxRetries(), 6);
    EXPECT_EQ(plan()->retryDelayMinutes(), 9);
    EXPECT_EQ(plan()->scheduleHint(), "later");
    EXPECT_EQ(plan()->cronExpression(), "@manual");
    s->delayField()->setText("-3");
    EXPECT_EQ(plan()->retryDelayMinutes(), 9) << "a refused value writes nothing";

    s->cronField()->setText("");
    EXPECT_FALSE(plan()) << "an empty text gives it back to the task's run";
    EXPECT_TRUE(s->runsWithTask()->isVisible());
    EXPECT_FALSE(s->ownSchedule()->isVisible());
    // The capital M is accepted as the same keyword, yet the text is stored as typed.
    s->cronField()->setText("@Manual");
    ASSERT_TRUE(plan()) << "typed again, it is its own plan again";
    EXPECT_EQ(plan()->cronExpression(), "@Manual");
    EXPECT_EQ(s->ownSchedule()->text(), l.agOwnManualSchedule());
    EXPECT_EQ(state->cron, "0 7 * * *") << "the task's schedule stays";

    // On the first agent the same: its plan takes only the edited value.
    open(task(2));
    s = place(new AgentScheduleSection(*state));
    // The empty text goes into state->maxRetries, where the save check can find it. The agent gets
    // its plan with the next edit, and that plan takes its 4 retries from the task, not from the
    // empty field.
    s->retriesField()->setText("");
    s->delayField()->setText("9");
    ASSERT_TRUE(agentAt(0).executionPlan());
    EXPECT_EQ(agentAt(0).executionPlan()->maxRetries(), 4);
    EXPECT_EQ(agentAt(0).executionPlan()->retryDelayMinutes(), 9);
    EXPECT_EQ(state->maxRetries, "") << "the task's field keeps the text, so the save says why";
    EXPECT_FALSE(s->ownSchedule()->isVisible());
    delete s;
}

TEST_P(Ui_AgentSchedule, TextsTheSchedulerCannotReadShowUnderTheirFieldAndBlockTheSave) {
    const L& l = L::of();
    struct Case {
        int agent;
        QLineEdit* (AgentScheduleSection::*field)() const;
        QString text;
        QLabel* (AgentScheduleSection::*error)() const;
        bool refused;
    };
    // An empty cron text and @manual pass, and so does a delay of 0, as the limit is zero or more.
    // The text 0 25 * * has four parts where a cron expression needs five.
    const Case cases[] = {
        {0, &AgentScheduleSection::cronField, "every morning", &AgentScheduleSection::cronError, true},
        {0, &AgentScheduleSection::cronField, "@manual", &AgentScheduleSection::cronError, false},
        {0, &AgentScheduleSection::cronField, "", &AgentScheduleSection::cronError, false},
        {1, &AgentScheduleSection::cronField, "0 25 * *", &AgentScheduleSection::cronError, true},
        {1, &AgentScheduleSection::retriesField, "-1", &AgentScheduleSection::retriesError, true},
        {1, &AgentScheduleSection::delayField, "soon", &AgentScheduleSection::delayError, true},
        {1, &AgentScheduleSection::delayField, "0", &AgentScheduleSection::delayError, false},
    };
    for (const Case& c : cases) {
        open(task(2));
        auto* s = place(new AgentScheduleSection(*state));
        if (c.agent) {
            state->selectAgent(c.agent);
            s->reload();
        }
        (s->*c.field)()->setText(c.text);
        QLabel* error = (s->*c.error)();
        EXPECT_EQ(error->isVisible(), c.refused) << c.text.toStdString();
        if (c.refused) {
            EXPECT_TRUE(error->text() == l.agInvalidCron() || error->text() == l.agMustBeZeroOrMore());
        }
        state->name = QStringLiteral("Digest");
        const auto refusal = state->checkSave();
        // The label and the save must agree: a value shown as refused blocks the save, an accepted
        // one does not. The refusal also carries the agent's index, so a bad value on the second
        // agent is not blamed on the first.
        EXPECT_EQ(refusal.has_value(), c.refused) << c.text.toStdString();
        if (refusal) {
            EXPECT_EQ(refusal->cause, SaveRefusal::Cause::schedule);
            EXPECT_EQ(refusal->agentIndex, c.agent);
        }
        // Must go before the next round's open() replaces the state it works on.
        delete s;
    }
}

TEST_P(Ui_Routing, ALoneAgentOffersNoRouteAndWritesNoEdge) {
    open(task(1));
    auto* r = place(new RoutingSection(*state));
    const L& l = L::of(r);
    EXPECT_EQ(r->modeList()->currentText(), l.agModeDefault());
    EXPECT_TRUE(r->note()->text().contains(l.agRunEndsHere()));
    EXPECT_TRUE(r->note()->text().contains(l.agNoTarget()));
    // QComboBox has no call that tells whether a single entry is enabled; the items of its model
    // do.
    auto* model = qobject_cast<QStandardItemModel*>(r->modeList()->model());
    for (int i = 0; i < r->modeList()->count(); ++i) {
        const auto mode = static_cast<agent_rules::RoutingMode>(r->modeList()->itemData(i).toInt());
        // Sequential and conditional are the two modes that need a target, so a lone agent has
        // exactly these switched off.
        const bool routes =
            mode == agent_rules::RoutingMode::sequential || mode == agent_rules::RoutingMode::conditional;
        EXPECT_EQ(model->item(i)->isEnabled(), !routes) << r->modeList()->itemText(i).toStdString();
    }
    // Goes past the disabled entry: even when the mode is asked for directly, no target means no
    // edge.
    r->pickMode(agent_rules::RoutingMode::sequential);
    EXPECT_TRUE(state->edges().empty());
}

TEST_P(Ui_Routing, ADefaultAgentNamesTheNextAndADeletedBranchComesBackWithUndo) {
    open(task(3));
    auto* r = place(new RoutingSection(*state));
    const L& l = L::of(r);
    EXPECT_EQ(r->note()->text(), l.agNextAgent().arg("Agent 2"));
    // Conditional mode writes the first branch itself and the button adds the second, hence the
    // two conditions below.
    r->pickMode(agent_rules::RoutingMode::conditional);
    ASSERT_NE(r->addBranchButton(), nullptr);
    ui_test::UiFixture::click(r->addBranchButton());
    ASSERT_EQ(r->branchConditions().size(), 2);
    r->branchConditions()[0]->setText("  it rains  ");
    ASSERT_EQ(state->edges().size(), 2u);
    EXPECT_EQ(state->edges()[0].value(), "it rains");
    // A copy taken before the deletion. Comparing whole edges in order also catches an Undo that
    // appends the branch at the end or gives it a new id.
    const std::vector<Edge> before = state->edges();
    ui_test::UiFixture::click(r->branchDeleteButtons()[0]);
    EXPECT_EQ(state->edges().size(), 1u);
    EXPECT_EQ(SnackBar::of(r).currentActionLabel(), l.undo());
    EXPECT_TRUE(r->undo());
    EXPECT_EQ(state->edges(), before) << "the branch is back at its old position";
    ASSERT_EQ(r->branchConditions().size(), 2);
    EXPECT_EQ(r->branchConditions()[0]->text(), "it rains");
}

TEST_P(Ui_SubAgents, ClonesCountOnAndARemovedOneComesBackWithUndo) {
    open(task(1));
    auto* s = place(new SubAgentsSection(*state, nullptr, [] { return QStringList(); }));
    const L& l = L::of(s);
    EXPECT_TRUE(s->emptyBox()->isVisible());
    // The same chip three times gives clone, clone_1 and clone_2, and delegation is on afterwards
    // without a separate step.
    for (int i = 0; i < 3; ++i) ui_test::UiFixture::click(s->presetChips()[0]);
    const auto& subs = agentAt(0).subAgents();
    ASSERT_EQ(subs.size(), 3u);
    EXPECT_EQ(subs[1].key(), "clone_1");
    EXPECT_EQ(subs[1].name(), "Clone 2");
    EXPECT_EQ(subs[2].key(), "clone_2");
    EXPECT_TRUE(agentAt(0).enableDelegation());
    EXPECT_EQ(s->cardFacts()[0]->text(), l.saInherit() + " · " + l.saTurns().arg(5) + " · " + l.saAllTools());
    EXPECT_EQ(s->countLabel()->text(), l.saConfigured().arg(3));

    const std::vector<SubAgentConfig> before = agentAt(0).subAgents();
    // Takes the middle one, so that Undo has to put it back between the others. Two sub-agents
    // remain, and delegation stays on.
    ui_test::UiFixture::click(s->removeButtons()[1]);
    EXPECT_EQ(agentAt(0).subAgents().size(), 2u);
    EXPECT_TRUE(agentAt(0).enableDelegation());
    EXPECT_TRUE(s->undo());
    EXPECT_EQ(agentAt(0).subAgents(), before);
}

TEST_P(Ui_SubAgents, ANarrowWindowOffersThreePresetsAndAStrangeScopeIsKept) {
    WorkflowTask t = task(1);
    open(t, QSize(599, 800));
    // Written into the state before the section is built, so its list meets a scope outside the
    // usual choices and has to show it as it is.
    state->editAgents()[0] = agentAt(0).copyWith({.memoryScope = QStringLiteral("team_shared")});
    auto* s = place(new SubAgentsSection(*state, nullptr, [] { return QStringList(); }));
    int shown = 0;
    for (QToolButton* chip : s->presetChips()) shown += chip->isVisible() ? 1 : 0;
    EXPECT_EQ(shown, 3);
    EXPECT_EQ(s->scopeList()->currentData().toString(), "team_shared");
    s->scopeList()->setCurrentIndex(2);
    // QComboBox emits activated only for a choice by the user, so after setCurrentIndex() the test
    // sends the signal itself. Entry 2 stands for none.
    Q_EMIT s->scopeList()->activated(2);
    EXPECT_EQ(agentAt(0).memoryScope(), "none");
}

TEST_P(Ui_SubAgents, TheWideDialogTakesMostOfTheWindowAndNeverLessThan650) {
    // window width -> dialog width; the frame keeps 24 px from each edge.
    for (const auto& [windowWidth, expected] : std::vector<std::pair<int, int>>{{1280, 1088}, {760, 650}, {660, 612}}) {
        SCOPED_TRACE(windowWidth);
        QWidget& w = window(QSize(windowWidth, 800));
        auto* d = new SubAgentConfigDialog(SubAgentForm::adding(), {}, {}, {}, &w);
        AdaptiveDialogFrame::present(&w, d);
        QCoreApplication::processEvents();
        // The widths fit 85% of the window, raised to 650 and then cut to what the frame allows:
        // 1280 gives 1088; 760 gives 646, raised to 650; 660 gives 561, raised to 650, but only
        // 660 - 48 = 612 is free. The cut has to come last, or the dialog would break into the 24
        // px at the edges.
        EXPECT_EQ(d->width(), expected);
        EXPECT_EQ(d->height(), 800 * 88 / 100);
        d->done();
        QCoreApplication::processEvents();
    }
}

TEST_P(Ui_SubAgents, TheDialogValidatesFillsFromTemplatesAndKeepsWhatItCannotShow) {
    open(task(1));
    const L& l = L::of(&window());
    NamedLlmProfile::Fields pf;
    pf.id = QStringLiteral("p1");
    pf.name = QStringLiteral("Fast");
    pf.provider = LlmProvider::openai;
    pf.model = QStringLiteral("gpt-5");
    std::vector<NamedLlmProfile> profiles{NamedLlmProfile(pf)};
    SubAgentConfig::Options other;
    other.key = "reviewer";
    other.name = "Reviewer";
    const std::vector<SubAgentConfig> others{SubAgentConfig(other)};

    // act fills the form, then onSave() runs, and check sees the dialog and whether it was
    // accepted. The dialog lives until after check, so its error labels and the form it would
    // build can both be read.
    struct Case {
        const char* name;
        std::function<void(SubAgentConfigDialog&)> act;
        std::function<void(SubAgentConfigDialog&, bool saved)> check;
    };
    const auto adding = [&] { return SubAgentForm::adding(); };
    const Case cases[] = {
        {"emptyFieldsRefuse", [](SubAgentConfigDialog&) {},
         [&](SubAgentConfigDialog& d, bool saved) {
             EXPECT_FALSE(saved);
             EXPECT_EQ(d.keyError()->text(), l.sdKeyRequired());
             EXPECT_FALSE(d.nameError()->isHidden());
         }},
        {"takenKeyRefused",
         [](SubAgentConfigDialog& d) {
             // Outer spaces go before the comparison, so this collides with the existing reviewer.
             // The next case uses a capital R and is accepted.
             d.keyField()->setText(" reviewer ");
             d.nameField()->setText("R2");
         },
         [&](SubAgentConfigDialog& d, bool saved) {
             EXPECT_FALSE(saved);
             EXPECT_EQ(d.keyError()->text(), l.sdKeyUnique());
         }},
        {"caseMattersAndSpacesGo",
         [](SubAgentConfigDialog& d) {
             d.keyField()->setText(" Reviewer ");
             d.nameField()->setText(" R2 ");
         },
         [&](SubAgentConfigDialog& d, bool saved) {
             EXPECT_TRUE(saved);
             const SubAgentConfig s = d.form().build({}, "x");
             EXPECT_EQ(s.key(), "Reviewer");
             EXPECT_EQ(s.name(), "R2");
             EXPECT_FALSE(s.systemPrompt());
             EXPECT_FALSE(s.toolGuide());
         }},
        {"webSearchTemplate",
         [](SubAgentConfigDialog& d) {
             // Found by its data, which does not depend on the language the entries are shown in.
             const int at = d.templateList()->findData(QStringLiteral("web_search"));
             d.templateList()->setCurrentIndex(at);
             Q_EMIT d.templateList()->activated(at);
         },
         [&](SubAgentConfigDialog& d, bool saved) {
             EXPECT_TRUE(saved);
             const SubAgentConfig s = d.form().build({}, "x");
             EXPECT_EQ(s.key(), "web_search");
             EXPECT_EQ(s.name(), "Web Search Specialist");
             EXPECT_EQ(s.maxTurns(), 8);
             EXPECT_EQ(s.toolWhitelist(), QStringList{"web_search"});
             // The template's tools are kept although this parent offers none.
             EXPECT_EQ(d.toolsNote()->text(), l.sdNoParentTools());
         }},
        {"restrictWithNoChip",
         [](SubAgentConfigDialog& d) {
             d.keyField()->setText("k");
             d.nameField()->setText("N");
             // Restricting without picking a tool is allowed and gives an empty list.
             ui_test::UiFixture::click(d.restrictButton());
         },
         [&](SubAgentConfigDialog& d, bool saved) {
             EXPECT_TRUE(saved);
             EXPECT_EQ(d.form().build({}, "x").toolWhitelist(), QStringList());
         }},
        {"specificWithoutProfiles",
         [](SubAgentConfigDialog& d) {
             d.keyField()->setText("k");
             d.nameField()->setText("N");
             // With no profile to choose, the form saves without a model or a profile id instead
             // of blocking.
             d.specificButton()->setChecked(true);
         },
         [&](SubAgentConfigDialog& d, bool saved) {
             EXPECT_TRUE(saved);
             const SubAgentConfig s = d.form().build({}, "x");
             EXPECT_FALSE(s.modelProfileId());
             EXPECT_FALSE(s.model());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The empty third argument means a parent without tools, which is why the template's
        // web_search has no chip. Only specificWithoutProfiles runs without a profile.
        auto* d = new SubAgentConfigDialog(
            adding(), others, {},
            std::string(c.name) == "specificWithoutProfiles" ? std::vector<NamedLlmProfile>{} : profiles, &window());
        c.act(*d);
        bool saved = false;
        // Connected before onSave(), so a signal sent during the call is not missed. A valid value
        // means saved; when the save is refused, the flag stays false.
        QObject::connect(d, &AdaptiveDialogFrame::finished, d, [&saved](const QVariant& v) { saved = v.isValid(); });
        d->onSave();
        c.check(*d, saved);
        d->deleteLater();
        QCoreApplication::processEvents();
    }

    // Opening stored sub-agents: a model matched to a profile, one matched to
    // none kept, out-of-range limits shown as stored, tools no chip offers kept.
    SubAgentConfig::Options matched;
    // Stored with a model name but no profile id. configuring() finds the profile with that model,
    // and build() then writes the profile's id and its provider, neither of which was stored.
    matched.key = "m";
    matched.model = "gpt-5";
    SubAgentForm m = SubAgentForm::configuring(SubAgentConfig(matched), profiles);
    EXPECT_EQ(m.profileId, "p1");
    const SubAgentConfig ms = m.build(profiles, "x");
    EXPECT_EQ(ms.modelProfileId(), "p1");
    EXPECT_EQ(ms.provider(), "openai");

    // llama-local belongs to no profile, 42 turns lie outside the dialog's range, and secret_tool
    // is not among the parent's tools. Each must come back from build() unchanged, or opening and
    // saving a sub-agent would quietly alter it.
    SubAgentConfig::Options odd;
    odd.key = "o";
    odd.name = "Odd";
    odd.model = "llama-local";
    odd.maxTurns = 42;
    odd.toolWhitelist = QStringList{"fs_read_file", "secret_tool"};
    auto* d = new SubAgentConfigDialog(SubAgentForm::configuring(SubAgentConfig(odd), profiles), {},
                                       {"fs_read_file", "web_search"}, profiles, &window());
    EXPECT_EQ(d->modelNote()->text(), l.saModelNoProfile().arg("llama-local"));
    EXPECT_EQ(d->turnsLabel()->text(), l.sdMaxTurns().arg(42));
    EXPECT_TRUE(d->findChild<QLabel*>("subAgentKeptTools")->text().contains("secret_tool"));
    ASSERT_EQ(d->toolChips().size(), 2);
    EXPECT_TRUE(d->toolChips()[0]->isChecked());
    // Ticking a chip adds to the stored list; secret_tool, for which there is no chip, stays in
    // it.
    d->toolChips()[1]->setChecked(true);
    const SubAgentConfig os = d->form().build(profiles, "x");
    EXPECT_EQ(os.model(), "llama-local");
    EXPECT_EQ(os.maxTurns(), 42);
    EXPECT_EQ(os.toolWhitelist(), (QStringList{"fs_read_file", "secret_tool", "web_search"}));
    d->deleteLater();
}

TEST_P(Ui_SubAgents, EnterSavesAndEscCancelsTheDialog) {
    open(task(1));
    auto* s = place(new SubAgentsSection(*state, nullptr, [] { return QStringList(); }));
    s->openDialog(std::nullopt);
    // Opening is waited for rather than assumed, so topDialog() is not read too early.
    ASSERT_TRUE(waitUntil([&] { return topDialog() != nullptr; }));
    auto* d = qobject_cast<SubAgentConfigDialog*>(topDialog());
    ASSERT_NE(d, nullptr);
    // Esc goes to the text field, so the dialog has to react to keys pressed inside its inputs.
    // The same holds for Return below.
    QTest::keyClick(d->keyField(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return topDialog() == nullptr; }));
    EXPECT_TRUE(agentAt(0).subAgents().empty());

    s->openDialog(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return topDialog() != nullptr; }));
    d = qobject_cast<SubAgentConfigDialog*>(topDialog());
    QTest::keyClicks(d->keyField(), "writer");
    QTest::keyClicks(d->nameField(), "Writer");
    QTest::keyClick(d->nameField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !agentAt(0).subAgents().empty(); }));
    EXPECT_EQ(agentAt(0).subAgents()[0].key(), "writer");
    EXPECT_TRUE(agentAt(0).enableDelegation());
}

TEST_P(Ui_AgentLlm, DefaultsWithoutSettingsChangeNothingAndAProviderPickClearsTheProfile) {
    open(task(1));
    auto settings = LlmSettingsService::instance().shared_from_this();
    auto* s = place(new AgentLlmSection(*state, settings));
    // Filled with another provider's values, so a stray write by applyDefaults() shows up in the
    // comparison and the later pick has something to clear.
    state->fields().llm.profileId = QStringLiteral("gone");
    state->fields().llm.baseUrl = QStringLiteral("http://127.0.0.1:11434");
    state->fields().llm.provider = QStringLiteral("ollama");
    const AgentLlmFields before = state->fields().llm;
    // No defaults are stored here, so the fields must stay equal to the copy and the snack bar
    // tells the user why.
    s->applyDefaults();
    EXPECT_EQ(state->fields().llm, before);
    EXPECT_EQ(SnackBar::of(s).currentText(), L::of(s).agNoDefaults());
    s->pickProvider(QStringLiteral("openai"));
    EXPECT_FALSE(state->fields().llm.profileId);
    EXPECT_EQ(state->fields().llm.model, "gpt-5");
    EXPECT_EQ(state->fields().llm.baseUrl, "");
    EXPECT_TRUE(state->fields().llmEdited);
    // The form is read only after pending events have run, while the fields are already set when
    // pickProvider() returns.
    QCoreApplication::processEvents();
    // The form shows what the fields hold.
    ASSERT_NE(s->form(), nullptr);
    EXPECT_EQ(s->form()->modelField()->text(), "gpt-5");
}

// Index 0 in a test's name is the English run and index 1 the German one.
INSTANTIATE_TEST_SUITE_P(AgScheduleLang, Ui_AgentSchedule, ::testing::Values("en", "de"));
INSTANTIATE_TEST_SUITE_P(AgRoutingLang, Ui_Routing, ::testing::Values("en", "de"));
INSTANTIATE_TEST_SUITE_P(AgSubAgentsLang, Ui_SubAgents, ::testing::Values("en", "de"));
INSTANTIATE_TEST_SUITE_P(AgLlmLang, Ui_AgentLlm, ::testing::Values("en", "de"));
