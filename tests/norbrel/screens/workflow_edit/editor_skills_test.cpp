// The skill of the agent on screen: applying a skill's tools keeps a
// same-type entry's parameters, a deleted skill gives no card, a name in
// another letter case finds the server's skill by its real id, and the old
// copy of a skill's text leaves the user part.
#include "norbrel/screens/workflow_edit/editor_skills.h"

#include "mcp_core/utils/clock.h"
#include "norbrel/screens/workflow_edit/system_prompt_section.h"
#include "norbrel/screens/workflows/workflow_edit_screen.h"
#include "norbrel/services/storage/skill_def_database_service.h"
#include "tests/norbrel/widgets/ui_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/fake_task_server.h"

#include <QToolButton>

#include <nlohmann/json.hpp>

using namespace norbrel;
using norbrel_api::Agent;
using norbrel_api::InternalMcpEntry;
using norbrel_api::McpToolConfig;
using norbrel_api::ServerApiClient;
using test_support::await;
using Json = nlohmann::ordered_json;

namespace {

SkillDef skill(const QString& id, const QString& name, QStringList tools = {}) {
    const auto now = mcp_core::Clock::instance().now();
    return SkillDef(id, name, QStringLiteral("goal"), QStringLiteral("desc"),
                    QStringLiteral("---\nname: x\n---\nDo it."), std::move(tools), now, now);
}

class Ui_EditorSkills : public ui_test::UiFixture {
protected:
    std::unique_ptr<TaskEditState> editor(std::vector<McpToolConfig> globals = {}) {
        TaskEditEnvironment env;
        env.modelForProvider = [](const QString&) { return QString(); };
        env.toolNamesOf = [](const QString&) { return QStringList(); };
        env.globalServers = std::move(globals);
        return std::make_unique<TaskEditState>(std::nullopt, std::move(env));
    }
};

} // namespace

TEST_F(Ui_EditorSkills, ApplyingKeepsASameTypeEntryAndDropsTheOthers) {
    const QString global = QStringLiteral("https://global.example/mcp");
    auto state = editor({McpToolConfig(global)});
    InternalMcpEntry::Options kept;
    kept.enabled = false;
    kept.initParams = Json{{"root", "/data"}};
    kept.systemPrompt = QStringLiteral("Files only.");
    state->fields().internalMcps = {InternalMcpEntry(QStringLiteral("e1"), QStringLiteral("filesystem"), kept),
                                    InternalMcpEntry(QStringLiteral("e2"), QStringLiteral("weather"))};
    state->fields().prompt = QStringLiteral("Keep me.");
    state->fields().systemPrompt = QStringLiteral("And me.");
    state->fields().skillDefId = QStringLiteral("old");

    editor_skills::applySkillTools(*state, {QStringLiteral("filesystem"), QStringLiteral("chart")},
                                   {QStringLiteral("https://own.example/mcp"), global}, true, QStringLiteral("s1"));
    const AgentFields& f = state->fields();
    ASSERT_EQ(f.internalMcps.size(), 2u);
    EXPECT_EQ(f.internalMcps[0].id(), QStringLiteral("e1"));
    EXPECT_TRUE(f.internalMcps[0].enabled());
    EXPECT_EQ(f.internalMcps[0].initParams(), (Json{{"root", "/data"}}));
    EXPECT_EQ(f.internalMcps[0].systemPrompt(), std::optional<QString>(QStringLiteral("Files only.")));
    EXPECT_EQ(f.internalMcps[1].mcpType(), QStringLiteral("chart"));
    EXPECT_TRUE(f.toolboxEnabled);
    ASSERT_EQ(f.mcpServers.size(), 1u);
    EXPECT_EQ(f.mcpServers[0].serverUrl(), QStringLiteral("https://own.example/mcp"));
    EXPECT_EQ(f.mcpServers[0].mcpEndpoint(), QStringLiteral("/mcp"));
    EXPECT_EQ(f.selectedGlobalServerUrls, QSet<QString>{global});
    EXPECT_EQ(f.skillDefId, std::optional<QString>(QStringLiteral("s1")));
    EXPECT_EQ(f.prompt, QStringLiteral("Keep me."));
    EXPECT_EQ(f.systemPrompt, QStringLiteral("And me."));
    // The record carries the tools once written back.
    EXPECT_EQ(state->agents()[0].internalMcps().size(), 2u);

    // Without an identifier the link stays; the Toolbox can go.
    editor_skills::applySkillTools(*state, {}, {}, false, std::nullopt);
    EXPECT_EQ(state->fields().skillDefId, std::optional<QString>(QStringLiteral("s1")));
    EXPECT_FALSE(state->fields().toolboxEnabled);
    EXPECT_TRUE(state->fields().internalMcps.empty());
}

TEST_F(Ui_EditorSkills, ADeletedSkillIsNotFoundAndAStoredOneIs) {
    await(SkillDefDatabaseService::instance().saveSkill(skill(QStringLiteral("s1"), QStringLiteral("Reader"))));
    const auto found = await(editor_skills::lookUpSkill(QStringLiteral("s1"), std::nullopt));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name(), QStringLiteral("Reader"));
    await(SkillDefDatabaseService::instance().deleteSkill(QStringLiteral("s1")));
    EXPECT_FALSE(await(editor_skills::lookUpSkill(QStringLiteral("s1"), std::nullopt)));
    EXPECT_FALSE(await(editor_skills::lookUpSkill(QString(), std::nullopt)));

    SkillCard card;
    card.setSkill(found);
    EXPECT_FALSE(card.isHidden());
    EXPECT_TRUE(card.openButton()->text().contains(QStringLiteral("Reader")));
    card.setSkill(std::nullopt);
    EXPECT_TRUE(card.isHidden());
}

TEST_F(Ui_EditorSkills, InServerModeANameInAnotherCaseFindsTheRealId) {
    test_support::FakeTaskServer server;
    server.editState([](Json& s) {
        s["skill_defs"] = Json::array({skill(QStringLiteral("real-id"), QStringLiteral("Invoice Reader")).toJson()});
    });
    const auto found =
        await(editor_skills::lookUpSkill(QStringLiteral("invoice reader"), ServerApiClient(server.baseUrl())));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id(), QStringLiteral("real-id"));
    // A server that cannot answer gives no skill, not an error.
    EXPECT_FALSE(
        await(editor_skills::lookUpSkill(QStringLiteral("x"), ServerApiClient(QStringLiteral("http://127.0.0.1:1")))));
}

TEST_F(Ui_EditorSkills, AnOldCopyOfTheSkillTextLeavesTheUserPart) {
    const QString text = QStringLiteral("---\nname: x\n---\nDo it.");
    EXPECT_EQ(editor_skills::withoutSkillText(QStringLiteral("Role.\n\n") + text + QStringLiteral("\n"), text),
              QStringLiteral("Role."));
    EXPECT_EQ(editor_skills::withoutSkillText(QStringLiteral("Role."), text), QStringLiteral("Role."));
    EXPECT_EQ(editor_skills::withoutSkillText(QStringLiteral(" Role. "), QStringLiteral("  ")),
              QStringLiteral(" Role. "));
}

namespace {

norbrel_api::WorkflowTask taskLinkedTo(const QString& skillId, const QString& systemPrompt) {
    Agent::Options o;
    o.skillDefId = skillId;
    o.systemPrompt = systemPrompt;
    norbrel_api::WorkflowTask::Options t;
    t.agents = {Agent(QStringLiteral("a1"), QStringLiteral("Agent 1"), QStringLiteral("Go."), o)};
    return norbrel_api::WorkflowTask(QStringLiteral("t1"), QStringLiteral("Task"), QStringLiteral("Go."),
                                     norbrel_api::ExecutionPlan(QStringLiteral("0 8 * * *")), t);
}

TaskEditEnvironment plainEnvironment() {
    TaskEditEnvironment env;
    env.modelForProvider = [](const QString&) { return QString(); };
    env.toolNamesOf = [](const QString&) { return QStringList(); };
    return env;
}

} // namespace

TEST_F(Ui_EditorSkills, TheEditorShowsTheLinkedSkillAndDropsALinkToADeletedOne) {
    setLanguage(QStringLiteral("en"));
    const SkillDef stored = skill(QStringLiteral("s1"), QStringLiteral("Reader"));
    await(SkillDefDatabaseService::instance().saveSkill(stored));
    {
        WorkflowEditScreen screen(taskLinkedTo(QStringLiteral("s1"), QStringLiteral("Role.\n\n") + stored.skillDef()),
                                  nullptr, plainEnvironment(), &window());
        screen.show();
        ASSERT_TRUE(waitUntil([&] { return screen.skillCard()->skill().has_value(); }));
        EXPECT_EQ(screen.skillCard()->skill()->name(), QStringLiteral("Reader"));
        // An older task kept the skill's text in its system prompt: it goes.
        EXPECT_EQ(screen.systemPromptSection()->userText(), QStringLiteral("Role."));
        EXPECT_FALSE(screen.saveAsSkillButton()->isHidden());
        click(screen.skillCard()->removeButton());
        EXPECT_TRUE(screen.skillCard()->isHidden());
        EXPECT_EQ(screen.editedTask().agents()[0].skillDefId(), std::nullopt);
    }
    {
        WorkflowEditScreen screen(taskLinkedTo(QStringLiteral("gone"), QString()), nullptr, plainEnvironment(),
                                  &window());
        screen.show();
        const int before = screen.state().isDirty();
        ASSERT_TRUE(waitUntil([&] { return !screen.state().fields().skillDefId.has_value(); }));
        EXPECT_TRUE(screen.skillCard()->isHidden());
        EXPECT_EQ(screen.editedTask().agents()[0].skillDefId(), std::nullopt);
        EXPECT_EQ(int(screen.state().isDirty()), before);
    }
    WorkflowEditScreen fresh(std::nullopt, nullptr, plainEnvironment(), &window());
    EXPECT_TRUE(fresh.saveAsSkillButton()->isHidden());
}
