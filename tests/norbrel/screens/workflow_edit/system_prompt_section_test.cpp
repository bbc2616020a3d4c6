// The system-prompt section offscreen: hints from the real store (and from
// a task server) for the agent's tools, the missing-hints warning, one refresh for fast typing, a
// stale refresh dropped, the automatic prompt from the chosen tools, the
// prompt wizard on a scripted provider and the preview dialog.
#include "norbrel/screens/workflow_edit/system_prompt_section.h"

#include "mcp_ui_core/widgets/text_controller.h"
#include "norbrel/l10n/l.h"
#include "norbrel/providers/active_task_provider.h"
#include "norbrel/screens/workflow_edit/prompt_generation.h"
#include "norbrel/screens/workflow_edit/prompt_wizard_dialog.h"
#include "norbrel/screens/workflow_edit/system_prompt_rules.h"
#include "norbrel/services/storage/function_hint_database_service.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "tests/norbrel/widgets/ui_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/fake_llm_provider.h"
#include "tests/support/fake_task_server.h"
#include "tests/support/screenshot.h"
#include "tests/support/ui_stall_meter.h"

#include <QCoroTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace norbrel;
using test_support::await;
using Json = nlohmann::ordered_json;

namespace {

// Names count from 1, so the last one carries n: tools(7) ends with tool_7, and tools(0) is empty.
QStringList tools(int n) {
    QStringList names;
    for (int i = 1; i <= n; ++i) names << QStringLiteral("tool_%1").arg(i);
    return names;
}

// Answers tool lookups from memory by server type; an unknown type has no tools. The list is
// captured by value because the lookup is called after this function has returned.
TaskEditEnvironment environment(QStringList toolboxTools) {
    TaskEditEnvironment env;
    env.modelForProvider = [](const QString&) { return QString(); };
    env.toolNamesOf = [toolboxTools](const QString& type) {
        if (type == QLatin1String("toolbox")) return toolboxTools;
        if (type == QLatin1String("weather")) return QStringList{QStringLiteral("get_forecast")};
        return QStringList();
    };
    return env;
}

// Wraps the text in a chat completion as an OpenAI-compatible server sends it, ready to be queued
// on the scripted provider.
test_support::FakeResponse answer(const std::string& text) {
    test_support::openai::Reply reply;
    reply.content = text;
    return test_support::openai::completionResponse(reply);
}

// Holds what the section works on: `state` has the edited fields, `prompt` is the task prompt
// whose step markers filter the tools. The section writes the joined prompt back into `state`, so
// tests compare both the parts on screen and the stored text.
class SectionFixture : public ui_test::UiFixture {
protected:
    // Replaces `state` and `prompt`, which an open section still refers to. A test that opens
    // twice deletes the first section before the second call.
    void open(QStringList toolboxTools, SystemPromptEnvironment env = SystemPromptEnvironment::fromServices(),
              QString stored = {}) {
        std::optional<norbrel_api::WorkflowTask> none;
        state = std::make_unique<TaskEditState>(none, environment(std::move(toolboxTools)));
        // Set before the section is built, because the section splits the stored text into its two
        // parts on construction.
        state->fields().systemPrompt = stored;
        prompt = std::make_unique<mcp_ui_core::TextController>(QString());
        auto* host = &window(QSize(900, 700));
        auto* layout = host->layout() ? host->layout() : new QVBoxLayout(host);
        section = new SystemPromptSection(*state, prompt.get(), std::move(env), host);
        layout->addWidget(section);
        section->show();
    }
    // Null when no dialog is open and also when the top one is of another type, so it serves for
    // waiting in both directions.
    ConfirmDialog* warning() { return qobject_cast<ConfirmDialog*>(topDialog()); }
    // Waits until the row is written, so a refresh that follows can find it.
    void saveHint(const QString& tool, const QString& full, const QString& small = {}) {
        await(FunctionHintDatabaseService::instance().save(
            FunctionHint::create({tool, QStringLiteral("toolbox"), full, small})));
    }
    // A gateway on the scripted provider, as an agent's own model settings make it.
    std::shared_ptr<LLMService> fakeModel(const QString& model = QStringLiteral("gpt-test")) {
        // The requests go to the scripted provider's own address. The model name matters too: one
        // such as phi3 counts as small and changes the messages that are sent.
        AgentLlmFields llm;
        llm.provider = QStringLiteral("openai_compatible");
        llm.baseUrl = provider.url("/v1");
        llm.model = model;
        return await(prompt_generation::agentModel(llm, environment({})));
    }

    test_support::FakeLlmProvider provider;
    std::unique_ptr<TaskEditState> state;
    std::unique_ptr<mcp_ui_core::TextController> prompt;
    // The window is the section's parent, so this pointer does not own it and turns null when the
    // section is deleted.
    QPointer<SystemPromptSection> section;
};

class Ui_SystemPrompt : public SectionFixture {};

} // namespace

TEST_F(Ui_SystemPrompt, HintsComeFromTheStoreAndSevenToolsWithoutHintsAreListedOnce) {
    setLanguage(QStringLiteral("en"));
    saveHint(QStringLiteral("read_file"), QStringLiteral(" Reads one file. "), QStringLiteral("Reads."));
    open(QStringList{QStringLiteral("read_file")} + tools(7));
    await(section->refreshHints());
    EXPECT_EQ(section->hintsText(), QStringLiteral("Tool Hints:\n• read_file: Reads one file."));
    // With an empty user part the stored prompt is the hints block alone, without leading line
    // breaks.
    EXPECT_EQ(state->fields().systemPrompt, QStringLiteral("Tool Hints:\n• read_file: Reads one file."));
    ASSERT_TRUE(waitUntil([&] { return warning() != nullptr; }));
    // The desktop flows wait for it by this name.
    EXPECT_EQ(warning()->objectName(), QStringLiteral("missingToolHints"));
    const QString text = warning()->findChild<QLabel*>(QStringLiteral("dialogText"))->text();
    const L& l = L::of(section);
    // The heading counts all seven missing tools, but the list stops after six names and ends with
    // an ellipsis, so tool_7 must not appear.
    EXPECT_TRUE(text.startsWith(l.spMissingMany().arg(7))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("tool_6\n…"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("tool_7")));
    click(warning()->cancelButton());
    ASSERT_TRUE(waitUntil([&] { return warning() == nullptr; }));

    // A second refresh in the same editor does not warn again; a small model takes the short text.
    state->fields().llm.model = QStringLiteral("llama3.2:3b");
    await(section->refreshHints());
    EXPECT_EQ(section->hintsText(), QStringLiteral("Tool Hints:\n• read_file: Reads."));
    // A warning opens some time after the refresh has ended. The pause gives an unwanted one the
    // chance to show before its absence is checked.
    QTest::qWait(50);
    EXPECT_EQ(warning(), nullptr);
}

TEST_F(Ui_SystemPrompt, OneToolWithoutAHintAndAStepFilter) {
    setLanguage(QStringLiteral("de"));
    saveHint(QStringLiteral("read_file"), QStringLiteral("Reads."));
    open({QStringLiteral("read_file"), QStringLiteral("write_file"), QStringLiteral("list_dir")});
    // Only the tools a step names are hinted, and only those can be missing.
    prompt->setText(QStringLiteral("++#++[NT:write_file]\nWrite it.\n++#++\nDone."));
    await(section->refreshHints());
    EXPECT_EQ(section->hintsText(), QString());
    ASSERT_TRUE(waitUntil([&] { return warning() != nullptr; }));
    // One missing tool has a text of its own without a count; the name follows after a blank line.
    EXPECT_TRUE(warning()
                    ->findChild<QLabel*>(QStringLiteral("dialogText"))
                    ->text()
                    .startsWith(L::of(section).spMissingOne() + QStringLiteral("\n\nwrite_file\n")));
    click(warning()->cancelButton());
}

TEST_F(Ui_SystemPrompt, InServerModeTheTaskServersHintsAreReadAndAFailureLeavesThePartEmpty) {
    setLanguage(QStringLiteral("en"));
    test_support::FakeTaskServer server;
    // Builds a row in the JSON form in which the task server keeps its hints.
    const auto row = [](const QString& tool, const QString& text, bool enabled = true) {
        return FunctionHint::create({tool, QStringLiteral("toolbox"), text, {}})
            .copyWith({.isEnabled = enabled})
            .toJson();
    };
    server.editState([&](Json& st) {
        // The rows cover a tool nobody asked for, a disabled hint and a repeated tool. Of these,
        // "First." for tool_a is the one to be used.
        st["skills"] = Json::array({row(QStringLiteral("other"), QStringLiteral("Not ours.")),
                                    row(QStringLiteral("tool_b"), QStringLiteral("Switched off."), false),
                                    row(QStringLiteral("tool_a"), QStringLiteral("First.")),
                                    row(QStringLiteral("tool_a"), QStringLiteral("Second."))});
    });
    const auto via = [](QString url) {
        SystemPromptEnvironment env;
        // The address is captured by value, since the reader runs long after via() has returned.
        // It hands the work to the same function for both servers in this test.
        env.readHints = [url](QStringList names) {
            return SystemPromptEnvironment::readHintsFrom(norbrel_api::ServerApiClient(url), std::move(names));
        };
        return env;
    };
    // The local store holds another text: the server's list is the one read.
    saveHint(QStringLiteral("tool_a"), QStringLiteral("Local."));
    open({QStringLiteral("tool_a"), QStringLiteral("tool_b"), QStringLiteral("tool_c")}, via(server.baseUrl()));
    await(section->refreshHints());
    EXPECT_EQ(section->hintsText(), QStringLiteral("Tool Hints:\n• tool_a: First."));
    ASSERT_TRUE(waitUntil([&] { return warning() != nullptr; }));
    const QString text = warning()->findChild<QLabel*>(QStringLiteral("dialogText"))->text();
    // tool_b has a row but it is disabled, and tool_c has none. Both count as missing, hence the
    // 2.
    EXPECT_TRUE(text.startsWith(L::of(section).spMissingMany().arg(2) + QStringLiteral("\n\ntool_b\ntool_c\n")))
        << text.toStdString();
    click(warning()->cancelButton());
    ASSERT_TRUE(waitUntil([&] { return warning() == nullptr; }));

    // A server that cannot be reached gives an empty part and no warning.
    delete section;
    // Nothing is expected to listen on port 1, so the read fails. The stale hint given here is on
    // screen at first and must be gone after the refresh.
    open({QStringLiteral("tool_a"), QStringLiteral("tool_z")}, via(QStringLiteral("http://127.0.0.1:1")),
         QStringLiteral("Tool Hints:\n• tool_a: Stale."));
    await(section->refreshHints());
    EXPECT_EQ(section->hintsText(), QString());
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // After a failed read it is unknown which tools lack a hint; reporting both of them would be
    // wrong.
    EXPECT_EQ(warning(), nullptr);
}

TEST_F(Ui_SystemPrompt, FastTypingRefreshesOnceAndAStaleAnswerIsDropped) {
    setLanguage(QStringLiteral("en"));
    int calls = 0;
    SystemPromptEnvironment env;
    // The first read answers late, after a second one was asked for.
    env.readHints = [&calls](QStringList names) -> QCoro::Task<std::vector<FunctionHint>> {
        // The number is taken on entry, before any waiting, so a late answer still carries the
        // number of its own call.
        const int call = ++calls;
        if (call == 1) {
            QTimer wait;
            wait.setSingleShot(true);
            wait.start(300);
            // The coroutine continues when the timer fires. The timer and `names` live in the
            // coroutine's frame and stay valid across the wait; `names` must hold at least one
            // tool for the answer below.
            co_await wait;
        }
        co_return std::vector<FunctionHint>{FunctionHint::create(
            {names.first(), QStringLiteral("toolbox"), QStringLiteral("answer %1").arg(call), {}})};
    };
    open({QStringLiteral("ls")}, env);
    // Fifteen key presses, each of them a change of the user part, must end in a single refresh.
    QTest::keyClicks(section->userField(), QStringLiteral("You list files."));
    ASSERT_TRUE(waitUntil([&] { return section->refreshCount() == 1; }));
    // Twice the quiet time leaves room for a second refresh, should one have been scheduled.
    QTest::qWait(SystemPromptSection::kQuietMs * 2);
    EXPECT_EQ(section->refreshCount(), 1);
    EXPECT_EQ(state->fields().systemPrompt, QStringLiteral("You list files.\n\nTool Hints:\n• ls: answer 1"));

    // Starting the count again makes the first of the next two reads the slow one.
    calls = 0;
    // Not awaited on purpose: this read is still waiting when the next line starts the second one,
    // which answers at once.
    section->refreshHints();
    await(section->refreshHints());
    ASSERT_TRUE(waitUntil([&] { return calls == 2; }));
    // Longer than the 300 ms of the first read, so its answer has come in and been dropped before
    // the text is compared.
    QTest::qWait(400);
    EXPECT_EQ(section->hintsText(), QStringLiteral("Tool Hints:\n• ls: answer 2"));
}

TEST_F(Ui_SystemPrompt, AStoredPromptIsSplitAndTheHintsCanBeCleared) {
    setLanguage(QStringLiteral("en"));
    // The header begins a line of its own, so the text is split there, and the three line breaks
    // end up in neither part.
    open({}, {}, QStringLiteral("Be exact.\n\n\nTool Hints:\n• ls: Lists."));
    EXPECT_EQ(section->userText(), QStringLiteral("Be exact."));
    EXPECT_EQ(section->hintsText(), QStringLiteral("Tool Hints:\n• ls: Lists."));
    ASSERT_TRUE(section->clearButton()->isVisible());
    click(section->clearButton());
    // Clearing stores the user part without the separator that stood before the hints, and the
    // button hides because nothing is left to clear.
    EXPECT_EQ(state->fields().systemPrompt, QStringLiteral("Be exact."));
    EXPECT_FALSE(section->clearButton()->isVisible());
}

TEST_F(Ui_SystemPrompt, AutomaticPromptFollowsTheOptionTheUserPartAndTheSources) {
    setLanguage(QStringLiteral("en"));
    SystemPromptEnvironment env;
    std::shared_ptr<LLMService> model;
    // `model` is captured by reference, so the test can go from no model to a real one without
    // opening the section again.
    env.promptModel = [&model](AgentLlmFields) -> QCoro::Task<std::shared_ptr<LLMService>> { co_return model; };
    open({}, env);
    // The type also serves as the entry's id. The label is what the generated topic shows.
    const auto entry = [](const char* type, const char* label) {
        norbrel_api::InternalMcpEntry::Options o;
        o.label = QString::fromLatin1(label);
        return norbrel_api::InternalMcpEntry(QString::fromLatin1(type), QString::fromLatin1(type), o);
    };
    // Only the Toolbox: nothing to write about.
    await(section->autoGenerateFromTools(true));
    EXPECT_EQ(section->userText(), QString());
    state->fields().internalMcps = {entry("weather", "Weather"), entry("filesystem", "Files")};
    // Now there are sources to write about, but the option is off, so the user part stays empty.
    await(section->autoGenerateFromTools(false));
    EXPECT_EQ(section->userText(), QString());
    // Without a model the fixed text names the servers.
    await(section->autoGenerateFromTools(true));
    // The topic joins the labels in the order of the entries: "Weather" and "Files" give "Weather,
    // Files expert".
    EXPECT_EQ(section->userText(), system_prompt::fallbackSystemPrompt(QStringLiteral("Weather, Files expert")));
    // A user part with text is never replaced.
    await(section->autoGenerateFromTools(true));
    EXPECT_EQ(section->userText(), system_prompt::fallbackSystemPrompt(QStringLiteral("Weather, Files expert")));

    // The agent's own small model writes it; the answer is cleaned, tool names keep their underscores.
    section->userField()->clear();
    state->fields().llm.provider = QStringLiteral("openai_compatible");
    state->fields().llm.model = QStringLiteral("phi3");
    model = fakeModel(QStringLiteral("phi3"));
    ASSERT_TRUE(model);
    // Queued before the call that uses it. The quotes and asterisks must be cleaned away, while
    // get_forecast keeps its underscore.
    provider.enqueue(answer("\"You are a **weather** expert. Call get_forecast at once.\""));
    await(section->autoGenerateFromTools(true));
    EXPECT_EQ(section->userText(), QStringLiteral("You are a weather expert. Call get_forecast at once."));
    const Json sent = provider.lastJson();
    EXPECT_EQ(sent["max_tokens"], 200);
    EXPECT_TRUE(QString::fromStdString(sent["messages"][0]["content"].get<std::string>())
                    .startsWith(system_prompt::autoSystemMessage()));
    // The user message carries the provider as it is stored, then the model name. The last
    // argument is true because phi3 counts as small.
    EXPECT_EQ(QString::fromStdString(sent["messages"][1]["content"].get<std::string>()),
              system_prompt::autoUserMessage(QStringLiteral("Weather, Files expert"),
                                             QStringLiteral("openai_compatible / phi3"), true));
}

// The editor switches to another agent while a slow hints read or a slow
// automatic prompt is under way: the answer belongs to the first agent and
// is written into neither the agent on screen nor its stored record.
TEST_F(Ui_SystemPrompt, AnAgentSwitchDuringASlowAnswerWritesNothingIntoTheOtherAgent) {
    setLanguage(QStringLiteral("en"));
    // Gives a running 300 ms timer. Each coroutine keeps the shared pointer in its own frame, so
    // the timer lives until the wait is over.
    const auto slow = [] {
        auto wait = std::make_shared<QTimer>();
        wait->setSingleShot(true);
        wait->start(300);
        return wait;
    };
    SystemPromptEnvironment env;
    env.readHints = [slow](QStringList names) -> QCoro::Task<std::vector<FunctionHint>> {
        auto wait = slow();
        co_await *wait;
        co_return std::vector<FunctionHint>{
            FunctionHint::create({names.first(), QStringLiteral("toolbox"), QStringLiteral("hint of A"), {}})};
    };
    // No model comes back, so the fixed text would be written. A late automatic prompt would thus
    // be visible in the wrong agent.
    env.promptModel = [slow](AgentLlmFields) -> QCoro::Task<std::shared_ptr<LLMService>> {
        auto wait = slow();
        co_await *wait;
        co_return std::shared_ptr<LLMService>();
    };
    open({QStringLiteral("ls")}, env);
    // Two agents; the second is the one that must stay untouched.
    norbrel_api::WorkflowTask::Options o;
    o.agents = {norbrel_api::Agent("A", "Agent A", "first"), norbrel_api::Agent("B", "Agent B", "second")};
    state = std::make_unique<TaskEditState>(
        norbrel_api::WorkflowTask("t", "Task", "", norbrel_api::ExecutionPlan("@manual"), o), environment({"ls"}));
    delete section;
    // A section stays bound to the state it was built with, so the state with two agents needs a
    // new section.
    section = new SystemPromptSection(*state, prompt.get(), env, &window(QSize(900, 700)));
    section->show();
    // The order matters: writeBack() saves the fields into the current agent before loadAgent()
    // replaces them, and load() then brings the section up to date with the new fields.
    const auto switchTo = [&](int index) {
        state->writeBack();
        state->loadAgent(index);
        section->load();
    };
    norbrel_api::InternalMcpEntry::Options weather;
    weather.label = QStringLiteral("Weather");

    for (const bool generation : {false, true}) {
        SCOPED_TRACE(generation ? "automatic prompt" : "hints read");
        switchTo(0);
        // A source with a label gives the automatic prompt a topic; without one it would end early
        // and the second round would prove nothing.
        state->fields().internalMcps = {norbrel_api::InternalMcpEntry("w", "weather", weather)};
        // Started but not awaited, so the switch on the next line falls into the 300 ms wait.
        auto running = generation ? section->autoGenerateFromTools(true) : section->refreshHints();
        switchTo(1);
        // Runs the first agent's work to its end, so its answer has really arrived before the
        // checks look at the second agent.
        await(std::move(running));
        QTest::qWait(50);
        EXPECT_EQ(section->userText(), QString());
        EXPECT_EQ(section->hintsText(), QString());
        EXPECT_EQ(state->fields().systemPrompt, QString());
        // Saving the fields shows that nothing reached the record either. An empty prompt is
        // stored as no value, and the text behind << is evaluated only on failure, when there is a
        // value to read.
        state->writeBack();
        EXPECT_FALSE(state->agents()[1].systemPrompt()) << state->agents()[1].systemPrompt()->toStdString();
    }
}

// ---- prompt wizard -------------------------------------------------------------------------

namespace {

class Ui_PromptWizard : public SectionFixture {
protected:
    // A null `llm` stands for an agent without a usable model. Each text the dialog hands back is
    // appended to `applied`, so a test sees both the content and how often it was applied.
    PromptWizardDialog* openWizard(bool system, QString current, std::shared_ptr<LLMService> llm) {
        PromptWizardOptions o;
        o.currentText = std::move(current);
        o.systemPrompt = system;
        o.apply = [this](const QString& text) { applied << text; };
        o.model = [llm]() -> QCoro::Task<std::shared_ptr<LLMService>> { co_return llm; };
        auto* dialog = new PromptWizardDialog(std::move(o));
        AdaptiveDialogFrame::present(&window(QSize(900, 700)), dialog);
        return dialog;
    }
    void generate(PromptWizardDialog* dialog, const QString& topic) {
        dialog->topicField()->setText(topic);
        // generate() returns whether a run has started; the result comes later, so the helper
        // waits until the dialog is idle. A failed assertion in here ends the helper, not the test
        // that called it.
        ASSERT_TRUE(dialog->generate());
        ASSERT_TRUE(waitUntil([&] { return !dialog->isBusy(); }));
    }
    QStringList applied;
};

} // namespace

TEST_F(Ui_PromptWizard, BothMessagesReachTheModelAndTheAnswerIsUnquoted) {
    setLanguage(QStringLiteral("de"));
    auto llm = fakeModel();
    ASSERT_TRUE(llm);
    // The single quotes must go, but the bold marks stay, unlike in the automatic prompt, which is
    // cleaned of markdown.
    provider.enqueue(answer("'Du suchst **Dokumente**.'"));
    auto* dialog = openWizard(true, QString(), llm);
    // The blanks around the topic are trimmed before it is sent, as the expected user message
    // below shows.
    generate(dialog, QStringLiteral("  Dokumentensuche "));
    EXPECT_EQ(dialog->resultField()->toPlainText(), QStringLiteral("Du suchst **Dokumente**."));
    const Json sent = provider.lastJson();
    EXPECT_EQ(sent["max_tokens"], PromptWizardDialog::kMaxTokens);
    EXPECT_TRUE(QString::fromStdString(sent["messages"][0]["content"].get<std::string>())
                    .startsWith(system_prompt::wizardSystemMessage()));
    // The provider is spelled openaiCompatible here, while the automatic prompt sends the stored
    // form openai_compatible. A change to one label does not carry over to the other.
    EXPECT_EQ(QString::fromStdString(sent["messages"][1]["content"].get<std::string>()),
              system_prompt::wizardUserMessage(QStringLiteral("Dokumentensuche"), true,
                                               QStringLiteral("openaiCompatible / gpt-test"), false));
    click(dialog->applyButton());
    EXPECT_EQ(applied, QStringList{QStringLiteral("Du suchst **Dokumente**.")});
}

TEST_F(Ui_PromptWizard, WithoutAModelTheFixedTextsAndABlankTopicDoesNothing) {
    setLanguage(QStringLiteral("en"));
    for (const bool system : {true, false}) {
        auto* dialog = openWizard(system, QString(), nullptr);
        dialog->topicField()->setText(QStringLiteral("   "));
        // A blank topic is refused before a run starts: the dialog is not busy and has no result
        // to apply.
        EXPECT_FALSE(dialog->generate());
        EXPECT_FALSE(dialog->isBusy());
        EXPECT_FALSE(dialog->applyButton()->isEnabled());
        generate(dialog, QStringLiteral("invoices"));
        EXPECT_EQ(dialog->resultField()->toPlainText(),
                  system ? system_prompt::fallbackSystemPrompt(QStringLiteral("invoices"))
                         : system_prompt::fallbackTaskPrompt(QStringLiteral("invoices")));
        // A result of blanks alone counts as empty, so there is nothing to apply.
        dialog->resultField()->setPlainText(QStringLiteral("  \n "));
        EXPECT_FALSE(dialog->applyButton()->isEnabled());
        dialog->done();
    }
    // Both fixed texts came about without any request to the provider.
    EXPECT_EQ(provider.requestCount(), 0);
    // Applying at once hands the opener's text back unchanged.
    auto* dialog = openWizard(false, QStringLiteral("++#++\nStep one\n"), nullptr);
    click(dialog->applyButton());
    EXPECT_EQ(applied, QStringList{QStringLiteral("++#++\nStep one\n")});
}

TEST_F(Ui_PromptWizard, AFailureShowsUnderTheResultWhichKeepsItsText) {
    setLanguage(QStringLiteral("de"));
    auto llm = fakeModel();
    test_support::FakeResponse broken;
    // The provider refuses the request. The message inside the JSON body is what the user should
    // find in the error line.
    broken.status = 400;
    broken.body = R"({"error": {"message": "model overloaded"}})";
    provider.enqueue(broken);
    auto* dialog = openWizard(true, QStringLiteral("Old role."), llm);
    generate(dialog, QStringLiteral("x"));
    EXPECT_EQ(dialog->resultField()->toPlainText(), QStringLiteral("Old role."));
    ASSERT_TRUE(dialog->errorLabel()->isVisible());
    // Filling the placeholder with an empty text leaves the fixed words in front of it, so the
    // check holds in whatever language is set as long as the placeholder stands last.
    const QString prefix = L::of(dialog).spGenerationFailed().arg(QString());
    EXPECT_TRUE(dialog->errorLabel()->text().startsWith(prefix)) << dialog->errorLabel()->text().toStdString();
    EXPECT_TRUE(dialog->errorLabel()->text().contains(QStringLiteral("model overloaded")));
}

TEST_F(Ui_PromptWizard, WhileBusyEnterStartsNothingAndCancelEndsTheRequest) {
    setLanguage(QStringLiteral("en"));
    auto llm = fakeModel();
    // The request gets no answer, so the dialog stays busy until the test cancels it.
    provider.enqueueHang();
    auto* dialog = openWizard(true, QStringLiteral("Old."), llm);
    dialog->topicField()->setText(QStringLiteral("files"));
    test_support::UiStallMeter meter;
    meter.start();
    ASSERT_TRUE(dialog->generate());
    // Cancelling is to close a real connection, so the request must have reached the server first.
    ASSERT_TRUE(provider.waitForRequests(1));
    // Enter in the topic field and a direct call are two ways to start a run. Both must do nothing
    // now; the request count at the end confirms it.
    key(dialog->topicField(), Qt::Key_Return);
    EXPECT_FALSE(dialog->generate());
    EXPECT_FALSE(dialog->generateButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return dialog->stopButton()->isVisible(); }));
    // Taken before the click, so that connections closed earlier do not count.
    const int closedBefore = provider.server().closedConnections();
    click(dialog->stopButton());
    ASSERT_TRUE(waitUntil([&] { return !dialog->isBusy(); }));
    // An idle dialog does not prove that the request has ended. The server must also see its
    // connection close, which can happen a little later.
    ASSERT_TRUE(waitUntil([&] { return provider.server().closedConnections() > closedBefore; }));
    meter.stop();
    // Neither starting nor cancelling may block the event loop for 100 ms or more.
    EXPECT_LT(meter.longestStall(), std::chrono::milliseconds(100));
    EXPECT_EQ(provider.requestCount(), 1);
    EXPECT_EQ(dialog->resultField()->toPlainText(), QStringLiteral("Old."));
    // Cancelling is the user's choice and not a failure, so no error is shown and the old text
    // stays.
    EXPECT_FALSE(dialog->errorLabel()->isVisible());
    EXPECT_TRUE(dialog->generateButton()->isEnabled());
}

TEST_F(Ui_PromptWizard, TheSectionAppliesTheWizardToTheUserPartAndRefreshesTheHints) {
    setLanguage(QStringLiteral("en"));
    SystemPromptEnvironment env;
    env.readHints = [](QStringList names) -> QCoro::Task<std::vector<FunctionHint>> {
        co_return std::vector<FunctionHint>{
            FunctionHint::create({names.first(), QStringLiteral("toolbox"), QStringLiteral("Lists."), {}})};
    };
    open({QStringLiteral("ls")}, env, QStringLiteral("Old role."));
    click(section->wizardChip());
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<PromptWizardDialog*>(topDialog()) != nullptr; }));
    auto* dialog = qobject_cast<PromptWizardDialog*>(topDialog());
    // The wizard starts with the current user part, so applying without generating would change
    // nothing.
    EXPECT_EQ(dialog->resultField()->toPlainText(), QStringLiteral("Old role."));
    generate(dialog, QStringLiteral("files"));
    click(dialog->applyButton());
    EXPECT_EQ(section->userText(), system_prompt::fallbackSystemPrompt(QStringLiteral("files")));
    // Applying starts a hints read that ends later. Once it has, the stored prompt holds the new
    // user part and the hints.
    ASSERT_TRUE(waitUntil([&] { return !section->hintsText().isEmpty(); }));
    EXPECT_EQ(state->fields().systemPrompt, system_prompt::fallbackSystemPrompt(QStringLiteral("files")) +
                                                QStringLiteral("\n\nTool Hints:\n• ls: Lists."));
}

TEST_F(Ui_PromptWizard, PreviewAppliesBothPartsAndFillsANarrowWindow) {
    setLanguage(QStringLiteral("en"));
    open({}, {}, QStringLiteral("Role.\n\nTool Hints:\n• ls: Lists."));
    click(section->previewChip());
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<SystemPromptPreviewDialog*>(topDialog()) != nullptr; }));
    auto* preview = qobject_cast<SystemPromptPreviewDialog*>(topDialog());
    EXPECT_EQ(preview->width(), 720);
    EXPECT_TRUE(preview->maximizeButton()->isVisible());
    click(preview->maximizeButton());
    EXPECT_TRUE(preview->isFilling());
    EXPECT_EQ(preview->maximizeButton()->toolTip(), L::of(preview).spRestore());
    preview->userField()->setPlainText(QStringLiteral("Changed."));
    // Closing, unlike applying, throws the edits away: "Changed." must not reach the section.
    click(preview->closeButton());
    ASSERT_TRUE(waitUntil([&] { return topDialog() == nullptr; }));
    EXPECT_EQ(section->userText(), QStringLiteral("Role."));

    click(section->previewChip());
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<SystemPromptPreviewDialog*>(topDialog()) != nullptr; }));
    preview = qobject_cast<SystemPromptPreviewDialog*>(topDialog());
    // This line looks like a hint but stands in the user field without a header, so clearing the
    // hints must leave it alone.
    preview->userField()->setPlainText(QStringLiteral("Role.\n• ls: Lists."));
    ASSERT_TRUE(preview->clearButton()->isVisible());
    preview->clearButton()->click();
    EXPECT_TRUE(preview->hintsField()->toPlainText().isEmpty());
    EXPECT_FALSE(preview->clearButton()->isVisible());
    preview->applyButton()->click();
    ASSERT_TRUE(waitUntil([&] { return topDialog() == nullptr; }));
    // The answer reaches the section once the dialog's wait has resumed.
    ASSERT_TRUE(waitUntil([&] { return section->hintsText().isEmpty(); }));
    EXPECT_EQ(section->hintsText(), QString());
    EXPECT_EQ(state->fields().systemPrompt, QStringLiteral("Role.\n• ls: Lists."));

    // Below 600 the preview fills the window and has no toggle.
    for (const int width : {599, 600}) {
        window().resize(width, 700);
        click(section->previewChip());
        ASSERT_TRUE(waitUntil([&] { return qobject_cast<SystemPromptPreviewDialog*>(topDialog()) != nullptr; }));
        preview = qobject_cast<SystemPromptPreviewDialog*>(topDialog());
        // Gives the new size time to pass through the layout before the dialog is checked.
        QTest::qWait(20);
        EXPECT_EQ(preview->isFilling(), width < 600) << width;
        EXPECT_EQ(preview->maximizeButton()->isVisible(), width >= 600) << width;
        // save() gives an empty result when no picture was written.
        EXPECT_FALSE(
            test_support::Screenshot::save(&window(), QStringLiteral("preview_%1").arg(width), QSize(width, 700))
                .isEmpty());
        // Each round must close its dialog, or the next click would meet the old one still on top.
        preview->done();
        ASSERT_TRUE(waitUntil([&] { return topDialog() == nullptr; }));
    }
}
