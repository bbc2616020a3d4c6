// The prompts of an agent inside the task editor, offscreen over a real
// database file: the missing-hints warning follows the editor, not the
// section that shows the hints; a model name typed on the LLM tab refreshes
// the hints with the small model's texts; the skill picker's skill becomes
// the agent's tools; "Save as Skill" stores the task as a new skill.
#include "norbrel/screens/workflows/workflow_edit_screen.h"

#include "mcp_core/utils/clock.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/l10n/l.h"
#include "norbrel/screens/skills/skill_wizard_dialog.h"
#include "norbrel/screens/skills/skills_list_screen.h"
#include "norbrel/screens/workflow_edit/agent_sections.h"
#include "norbrel/screens/workflow_edit/editor_skills.h"
#include "norbrel/screens/workflow_edit/system_prompt_section.h"
#include "norbrel/services/storage/function_hint_database_service.h"
#include "norbrel/services/storage/skill_def_database_service.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/llm_settings_form_widget.h"
#include "norbrel/widgets/screen_registry.h"
#include "norbrel/widgets/snack_bar.h"
#include "tests/norbrel/widgets/ui_fixtures.h"
#include "tests/support/coro.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

#include <nlohmann/json.hpp>

using namespace norbrel;
using norbrel_api::Agent;
using norbrel_api::InternalMcpEntry;
using norbrel_api::WorkflowTask;
using test_support::await;
using Json = nlohmann::ordered_json;

namespace {

// Only the type "toolbox" has tools here; any other type gets an empty list. The lambda holds its
// own copy of the names, so the environment can outlive this call.
TaskEditEnvironment toolboxOf(QStringList names) {
    TaskEditEnvironment env;
    env.modelForProvider = [](const QString&) { return QString(); };
    env.toolNamesOf = [names](const QString& type) { return type == QLatin1String("toolbox") ? names : QStringList(); };
    return env;
}

Agent agent(const QString& id, const QString& prompt, Agent::Options o = {}) {
    return Agent(id, QStringLiteral("Agent ") + id, prompt, std::move(o));
}

// The fixed name "Digest" matters: the tests that save a task as a skill expect it in the wizard's
// name field and in the stored skill.
WorkflowTask task(std::vector<Agent> agents, std::vector<norbrel_api::Edge> edges = {}) {
    WorkflowTask::Options t;
    t.agents = std::move(agents);
    t.edges = std::move(edges);
    return WorkflowTask(QStringLiteral("t1"), QStringLiteral("Digest"), QStringLiteral("Go."),
                        norbrel_api::ExecutionPlan(QStringLiteral("0 8 * * *")), t);
}

// Waits for the store to finish, so a test that saves a hint before open() can count on the editor
// finding it. An empty small text means that the hint has just its full wording.
void saveHint(const QString& tool, const QString& full, const QString& small = {}) {
    await(FunctionHintDatabaseService::instance().save(
        FunctionHint::create({tool, QStringLiteral("toolbox"), full, small})));
}

// Keeps one editor at a time inside the fixture's window. Tests reach it through screen, which
// open() replaces.
class EditorFixture : public ui_test::UiFixture {
protected:
    // The order matters: open dialogs are ended first, the events this posts are handled while the
    // editor still exists, then the editor is deleted, and the base fixture goes last. The window
    // is checked because a test may never have asked for one.
    void TearDown() override {
        if (_window)
            for (auto* d : dialogs()) d->done();
        QCoreApplication::processEvents();
        delete screen.data();
        UiFixture::TearDown();
    }
    WorkflowEditScreen* open(WorkflowTask t, TaskEditEnvironment env, bool show = true) {
        // A test may open a second editor; the first is deleted here so that its dialogs and
        // refreshes do not mix with the new one's. On the first call the pointer is null and the
        // delete does nothing.
        delete screen.data();
        screen = new WorkflowEditScreen(std::move(t), nullptr, std::move(env), &window(QSize(1000, 800)));
        screen->resize(1000, 800);
        if (show) screen->show();
        return screen;
    }
    // Null when no dialog is open and also when the top one is of another kind, so tests can poll
    // it both for the warning's arrival and for its going.
    ConfirmDialog* warning() { return qobject_cast<ConfirmDialog*>(topDialog()); }

    // The window is the editor's parent and may delete it. The QPointer then turns null, which
    // keeps the delete in TearDown from freeing it twice.
    QPointer<WorkflowEditScreen> screen;
};

class Ui_SystemPromptEditor : public EditorFixture {};
class Ui_EditorSkillsPicker : public EditorFixture {};

} // namespace

TEST_F(Ui_SystemPromptEditor, TheMissingHintsWarningOpensWhileTheEditorIsShownWhicheverSectionIsOpen) {
    // The editor opens on another section than the Prompts: the hints arrive
    // while their section is hidden, and the warning still comes.
    open(task({agent(QStringLiteral("a1"), QStringLiteral("Go."))}),
         toolboxOf({QStringLiteral("tool_a"), QStringLiteral("tool_b")}));
    // Called straight after open(), before events are processed again, so the Prompts section is
    // already hidden when the hints arrive. The check after the wait confirms that the warning did
    // not bring it back.
    screen->showSubSection(WorkflowEditScreen::tools);
    ASSERT_TRUE(screen->isWideLayout());
    ASSERT_FALSE(screen->systemPromptSection()->isVisible());
    ASSERT_TRUE(waitUntil([&] { return warning() != nullptr; }));
    EXPECT_FALSE(screen->systemPromptSection()->isVisible());
    const QString text = warning()->findChild<QLabel*>(QStringLiteral("dialogText"))->text();
    // Neither tool has a stored hint, so the text begins with the count 2, then an empty line and
    // one tool name per line.
    EXPECT_TRUE(text.startsWith(L::of(screen).spMissingMany().arg(2) + QStringLiteral("\n\ntool_a\ntool_b\n")))
        << text.toStdString();
    click(warning()->cancelButton());
    // The first warning must be gone before the second editor opens, or the final check for no
    // warning would find this one.
    ASSERT_TRUE(waitUntil([&] { return warning() == nullptr; }));

    // An editor that is not shown when its hints arrive warns of nothing.
    open(task({agent(QStringLiteral("a1"), QStringLiteral("Go."))}), toolboxOf({QStringLiteral("tool_c")}), false);
    // Waits for the refresh to finish, so that the missing warning below means it was held back
    // and not that the hints were still on their way.
    ASSERT_TRUE(waitUntil([&] { return screen->systemPromptSection()->finishedRefreshCount() == 1; }));
    // Two rounds of events give a warning posted by the finished refresh, or by an event which
    // that one posts, the chance to appear.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(warning(), nullptr);
}

TEST_F(Ui_SystemPromptEditor, AModelNameTypedOnTheLlmTabRefreshesTheHintsOnceWithTheSmallModelsText) {
    // The hint is stored with two wordings, so the text on screen tells which one was chosen:
    // "gpt-4o" shows the long one, and the small model typed later shows "Reads.".
    saveHint(QStringLiteral("tool_a"), QStringLiteral("Reads every file it is given."), QStringLiteral("Reads."));
    Agent::Options o;
    o.llmConfig = norbrel_api::TaskLlmConfig(QStringLiteral("openai"), QStringLiteral("gpt-4o"));
    open(task({agent(QStringLiteral("a1"), QStringLiteral("Go."), o)}), toolboxOf({QStringLiteral("tool_a")}));
    SystemPromptSection* section = screen->systemPromptSection();
    ASSERT_TRUE(waitUntil([&] {
        return section->hintsText() == QStringLiteral("Tool Hints:\n• tool_a: Reads every file it is given.");
    }));

    screen->showSubSection(WorkflowEditScreen::llm);
    ASSERT_TRUE(screen->llmSection()->form());
    QLineEdit* model = screen->llmSection()->form()->modelField();
    ASSERT_TRUE(model && model->isVisible());
    // Taken after the first hints have arrived and just before typing, so the difference at the
    // end counts the refreshes that the typing caused.
    const int before = section->refreshCount();
    // Selecting everything makes the first key replace "gpt-4o"; otherwise the new name would be
    // added to the old one.
    model->selectAll();
    QTest::keyClicks(model, QStringLiteral("llama3.2:3b"));
    // The state follows the field at once, although the hints wait for a pause in the typing.
    EXPECT_EQ(screen->state().fields().llm.model, QStringLiteral("llama3.2:3b"));
    ASSERT_TRUE(waitUntil([&] { return section->hintsText() == QStringLiteral("Tool Hints:\n• tool_a: Reads."); }));
    // Eleven keystrokes, one refresh after the quiet time.
    EXPECT_EQ(section->refreshCount(), before + 1);
}

// The second agent's box shows its tools' hints when the agent was stored
// without a block; a stored block stays as it was stored.
TEST_F(Ui_SystemPromptEditor, ALaterAgentStoredWithoutHintsShowsItsToolsHints) {
    saveHint(QStringLiteral("tool_a"), QStringLiteral("Reads every file it is given."));
    const QString ownBlock = QStringLiteral("Tool Hints:\n• tool_a: my own words");
    Agent::Options withBlock;
    withBlock.systemPrompt = QStringLiteral("Be brief.\n\n") + ownBlock;
    // Three agents cover the cases: the first is on screen from the start, the second was stored
    // without hints, and the third carries its own block after the text "Be brief.".
    open(task({agent(QStringLiteral("a1"), QStringLiteral("Go.")), agent(QStringLiteral("a2"), QStringLiteral("Then.")),
               agent(QStringLiteral("a3"), QStringLiteral("Last."), withBlock)}),
         toolboxOf({QStringLiteral("tool_a")}));
    SystemPromptSection* section = screen->systemPromptSection();
    const QString read = QStringLiteral("Tool Hints:\n• tool_a: Reads every file it is given.");
    ASSERT_TRUE(waitUntil([&] { return section->hintsText() == read; }));
    // A warning may have opened by now, and it is dismissed so that it does not stand over the
    // editor while the tabs are switched.
    if (warning()) click(warning()->cancelButton());

    const int before = section->refreshCount();
    screen->agentTabs()->setCurrentIndex(1);
    EXPECT_TRUE(waitUntil([&] { return section->hintsText() == read; }))
        << section->hintsText().toStdString() << " | refreshes " << before << " -> " << section->refreshCount()
        << " finished " << section->finishedRefreshCount() << " agent " << screen->state().currentIndex();
    screen->agentTabs()->setCurrentIndex(2);
    QCoreApplication::processEvents();
    // Counted after the switch to the third agent, so a refresh caused by the switch itself is
    // included and only a later one would raise the number.
    const int refreshes = section->refreshCount();
    // The stored prompt is split at its hints: "Be brief." goes to the user's text and the block
    // from "Tool Hints:" on goes to the hints box. The tool's database hint reads differently, so
    // a replaced block would be noticed.
    EXPECT_EQ(section->hintsText(), ownBlock);
    EXPECT_EQ(section->userText(), QStringLiteral("Be brief."));
    // A short real wait gives a delayed refresh time to start before the count and the text are
    // compared again.
    QTest::qWait(50);
    EXPECT_EQ(section->refreshCount(), refreshes) << "a stored block is not read again";
    EXPECT_EQ(section->hintsText(), ownBlock);
}

TEST_F(Ui_EditorSkillsPicker, ThePickedSkillsToolsBecomeTheAgentsAndTheHintsFollow) {
    SkillsListScreen::registerScreen(ScreenRegistry::instance());
    const auto now = mcp_core::Clock::instance().now();
    // The skill's tools mix three kinds of name: a built-in server, the toolbox and the address of
    // an outside server. Each ends up in a different field of the agent.
    const SkillDef reader(
        QStringLiteral("s1"), QStringLiteral("Reader"), QStringLiteral("goal"), QStringLiteral("d"),
        QStringLiteral("---\nname: reader\n---\nRead."),
        {QStringLiteral("filesystem"), QStringLiteral("toolbox"), QStringLiteral("https://own.example/mcp")}, now, now);
    await(SkillDefDatabaseService::instance().saveSkill(reader));
    InternalMcpEntry::Options files;
    // The entry is stored switched off and with its own parameters. Applying the skill should
    // switch on this very entry, so its id "e1" and the root "/data" must survive.
    files.enabled = false;
    files.initParams = Json{{"root", "/data"}};
    Agent::Options o;
    o.systemPrompt = QStringLiteral("Be brief.");
    o.internalMcps = {InternalMcpEntry(QStringLiteral("e1"), QStringLiteral("filesystem"), files),
                      InternalMcpEntry(QStringLiteral("e2"), QStringLiteral("weather"))};
    // No type has tool names here, so no missing-hints warning is expected to cover the skill
    // picker, which the test finds as the top dialog.
    open(task({agent(QStringLiteral("a1"), QStringLiteral("Keep me."), o)}), toolboxOf({}));
    screen->showSubSection(WorkflowEditScreen::prompts);
    QToolButton* chip = screen->skillChip();
    ASSERT_TRUE(chip->isVisible());
    EXPECT_EQ(chip->toolTip(), QStringLiteral("Apply skill"));
    const int refreshes = screen->systemPromptSection()->refreshCount();

    click(chip);
    // Waits for a button inside the dialog as well as for the dialog, since the list of skills may
    // be filled only after it opens.
    ASSERT_TRUE(waitUntil([&] { return topDialog() && topDialog()->findChild<QToolButton*>("applyButton"); }));
    click(topDialog()->findChild<QToolButton*>("applyButton"));
    ASSERT_TRUE(waitUntil([&] { return screen->skillCard()->skill().has_value(); }));
    EXPECT_EQ(screen->skillCard()->skill()->name(), QStringLiteral("Reader"));
    EXPECT_FALSE(screen->skillCard()->isHidden());
    const AgentFields& f = screen->state().fields();
    // The weather entry goes; the stored "toolbox" name is the Toolbox switch, not a server.
    ASSERT_EQ(f.internalMcps.size(), 1u);
    EXPECT_TRUE(f.toolboxEnabled);
    EXPECT_EQ(f.internalMcps[0].id(), QStringLiteral("e1"));
    EXPECT_TRUE(f.internalMcps[0].enabled());
    EXPECT_EQ(f.internalMcps[0].initParams(), (Json{{"root", "/data"}}));
    ASSERT_EQ(f.mcpServers.size(), 1u);
    EXPECT_EQ(f.mcpServers[0].serverUrl(), QStringLiteral("https://own.example/mcp"));
    EXPECT_EQ(f.skillDefId, std::optional<QString>(QStringLiteral("s1")));
    // Picking a skill changes the tools and the link to the skill; the agent's own prompt and
    // system prompt stay as they were.
    EXPECT_EQ(f.prompt, QStringLiteral("Keep me."));
    EXPECT_EQ(screen->systemPromptSection()->userText(), QStringLiteral("Be brief."));
    // The changed tools call for new hints. Only growth is checked, because the number of
    // refreshes on the way is not fixed.
    EXPECT_GT(screen->systemPromptSection()->refreshCount(), refreshes);
    // The link must also reach the task that the editor hands back, not just the fields on screen.
    EXPECT_EQ(screen->editedTask().agents()[0].skillDefId(), std::optional<QString>(QStringLiteral("s1")));
}

TEST_F(Ui_EditorSkillsPicker, SaveAsSkillStoresTheTaskAsANewUnlinkedSkill) {
    // The edge leads from a1 to a2 when "result" contains "done". The goal text below turns it
    // into the line "If result contains done → Agent a2".
    const norbrel_api::Edge edge(QStringLiteral("e1"), QStringLiteral("a1"), QStringLiteral("result"),
                                 QStringLiteral("contains"), QStringLiteral("done"), QStringLiteral("a2"));
    Agent::Options first;
    first.systemPrompt = QStringLiteral("Be brief.");
    open(task({agent(QStringLiteral("a1"), QStringLiteral("Collect."), first),
               agent(QStringLiteral("a2"), QStringLiteral("Summarise."))},
              {edge}),
         toolboxOf({}));
    ASSERT_FALSE(screen->saveAsSkillButton()->isHidden());
    click(screen->saveAsSkillButton());
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<SkillWizardDialog*>(topDialog()) != nullptr; }));
    auto* wizard = qobject_cast<SkillWizardDialog*>(topDialog());
    EXPECT_TRUE(wizard->isSaveMode());
    EXPECT_EQ(wizard->nameField()->text(), QStringLiteral("Digest"));
    const QString goal = wizard->goalField()->toPlainText();
    // Each agent opens its own part with "Agent: ", so two agents give a count of 2. The edge's
    // line names its target without that prefix and does not add to it.
    EXPECT_EQ(goal.count(QStringLiteral("Agent: ")), 2) << goal.toStdString();
    EXPECT_TRUE(goal.startsWith(QStringLiteral("Agent: Agent a1\nSystem: Be brief.\nPrompt: Collect.\n")))
        << goal.toStdString();
    EXPECT_TRUE(goal.contains(QStringLiteral("\nIf result contains done → Agent a2\n"))) << goal.toStdString();
    wizard->skillField()->setPlainText(QStringLiteral("---\nname: digest\n---\nCollect, then summarise."));
    click(wizard->saveButton());

    // The click only starts the store, so the database is polled until a skill turns up. The list
    // is then read once more to check that there is exactly one.
    ASSERT_TRUE(waitUntil([&] { return !await(SkillDefDatabaseService::instance().getAllSkills()).empty(); }));
    const std::vector<SkillDef> stored = await(SkillDefDatabaseService::instance().getAllSkills());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name(), QStringLiteral("Digest"));
    // The goal was read from the wizard before saving, so this shows that the generated text is
    // stored unchanged.
    EXPECT_EQ(stored[0].goal(), goal);
    EXPECT_EQ(stored[0].skillDef(), QStringLiteral("---\nname: digest\n---\nCollect, then summarise."));
    EXPECT_EQ(stored[0].id().size(), 36);
    ASSERT_TRUE(
        waitUntil([&] { return SnackBar::of(screen).currentText() == QStringLiteral("Skill \"Digest\" saved."); }));
    // The new skill is linked to no agent.
    EXPECT_EQ(screen->editedTask().agents()[0].skillDefId(), std::nullopt);
    EXPECT_TRUE(screen->skillCard()->isHidden());
}

// The goal carries the prompt as it stands on screen; a store that fails is
// shown and the wizard comes back on the draft, whose next Save stores it.
TEST_F(Ui_EditorSkillsPicker, SaveAsSkillTakesTheUnsavedPromptAndKeepsTheDraftAfterAFailedStore) {
    open(task({agent(QStringLiteral("a1"), QStringLiteral("Collect."))}), toolboxOf({}));
    // Typed into the editor and not saved, so the goal can contain it only if it is built from the
    // fields on screen.
    screen->promptField()->setPlainText(QStringLiteral("Collect twice."));
    auto& db = norbrel::DuckDbService::instance();
    // Renaming the table away makes the store fail with a real database error, while the
    // connection and the stored rows stay intact for the second attempt.
    await(db.execute(QStringLiteral("ALTER TABLE skill_defs RENAME TO skill_defs_away")));
    click(screen->saveAsSkillButton());
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<SkillWizardDialog*>(topDialog()) != nullptr; }));
    QPointer<SkillWizardDialog> first = qobject_cast<SkillWizardDialog*>(topDialog());
    const QString goal = first->goalField()->toPlainText();
    EXPECT_TRUE(goal.contains(QStringLiteral("Prompt: Collect twice."))) << goal.toStdString();
    first->skillField()->setPlainText(QStringLiteral("---\nname: digest\n---\nTyped."));
    click(first->saveButton());
    // Three things must hold together: the first wizard is deleted, another one is on top, and the
    // error is shown. Without the first, the old wizard could be taken for the new one.
    ASSERT_TRUE(waitUntil([&] {
        // An empty argument fills the message's placeholder, which leaves its fixed beginning to
        // compare; the database's own words follow it and are not checked.
        return !first && qobject_cast<SkillWizardDialog*>(topDialog()) &&
               SnackBar::of(screen).currentText().startsWith(L::of().userStoreFailed().arg(QString()));
    }));
    auto* again = qobject_cast<SkillWizardDialog*>(topDialog());
    EXPECT_EQ(again->goalField()->toPlainText(), goal);
    EXPECT_EQ(again->skillField()->toPlainText(), QStringLiteral("---\nname: digest\n---\nTyped."));
    // The table gets its name back before the second Save, so the same draft can now be stored.
    await(db.execute(QStringLiteral("ALTER TABLE skill_defs_away RENAME TO skill_defs")));
    click(again->saveButton());
    ASSERT_TRUE(waitUntil([&] { return !await(SkillDefDatabaseService::instance().getAllSkills()).empty(); }));
    const std::vector<SkillDef> stored = await(SkillDefDatabaseService::instance().getAllSkills());
    // Exactly one skill shows that the failed attempt left no row behind and that the retry stored
    // the draft once.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].skillDef(), QStringLiteral("---\nname: digest\n---\nTyped."));
    // The editor still holds the unsaved prompt after both attempts; storing a skill does not
    // reset the task being edited.
    EXPECT_EQ(screen->editedTask().agents()[0].prompt(), QStringLiteral("Collect twice."));
}
