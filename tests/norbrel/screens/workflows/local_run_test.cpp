// The run dialog's local run: agents on the interactive task context against
// the scripted model provider, routing, failure rules, recording.
#include "norbrel/screens/workflows/local_run.h"

#include "norbrel/database/task_database_service.h"
#include "norbrel/l10n/l.h"
#include "norbrel/providers/active_task_provider.h"
#include "tests/norbrel/services/runner/run_fixtures.h"
#include "tests/support/loopback_http_server.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

namespace {

using norbrel::LocalRun;
using norbrel_api::Agent;
using norbrel_api::ChatMessage;
using norbrel_api::ChatRole;
using run_test::agent;
using run_test::edge;
using run_test::reply;
using test_support::await;

// One line as the run handed it to the sink. Entries are kept in arrival order, so a test can
// check what was said last as well as what was said at all.
struct Entry {
    QString kind, text;
    std::optional<QString> details;
};

class Ui_RunLoop : public ::testing::Test {
protected:
    // The log's texts in English, whatever an earlier test left active.
    Ui_RunLoop() { norbrel::L::setActiveLocale(QStringLiteral("en")); }
    // Runs a task to its end and returns its success together with what it logged. The entries sit
    // behind a shared pointer that the sink's lambda holds by value, so a copy of the sink that
    // outlives this call still writes to a live vector.
    std::pair<bool, std::vector<Entry>> run(const norbrel_api::WorkflowTask& task) {
        auto entries = std::make_shared<std::vector<Entry>>();
        norbrel::RunLogSink sink;
        sink.add = [entries](const QString& k, const QString& t, const std::optional<QString>& d) {
            entries->push_back({k, t, d});
        };
        auto local = std::make_shared<LocalRun>(task, sink);
        const bool ok = await(local->run());
        // Read after the await, when the run has ended and the count is final. It goes to the
        // fixture because the returned pair has no place for it, and each call overwrites the
        // previous count.
        steps = local->steps().size();
        return {ok, *entries};
    }
    // An empty kind means no filter. The order of the log is kept, so callers may rely on front(),
    // last() and indexes counted from the end.
    static QStringList texts(const std::vector<Entry>& entries, const QString& kind = QString()) {
        QStringList out;
        for (const auto& e : entries)
            if (kind.isEmpty() || e.kind == kind) out << e.text;
        return out;
    }

    // GoogleTest builds a fresh fixture for each test, so the provider's request count starts at
    // zero there. Within one test it keeps growing, which is why the tests that loop over cases
    // take the count before each run.
    run_test::RunRig rig;
    std::size_t steps = 0;
};

// With no agents the task's own prompt is the one step, and the log and the result name it "Task
// solo" where an agent's name would stand.
TEST_F(Ui_RunLoop, ATaskWithoutAgentsRunsOneStepAndRecordsKeepingTheNextRun) {
    auto t = run_test::task("solo", {});
    {
        norbrel_api::TaskExecution::Options e;
        e.nextRun = run_test::local(2026, 3, 3, 9, 0);
        // The copied options carry the remaining settings over. The task is then built again with
        // the same id, name and plan, so the prompt and the execution are what differ.
        auto o = t.options();
        o.execution = norbrel_api::TaskExecution(e);
        t = norbrel_api::WorkflowTask(t.id(), t.name(), QStringLiteral("Hello ${task_output}!"), t.executionPlan(), o);
    }
    // The task must be stored before it runs: the record of the run is read back from the store by
    // the same id further down.
    rig.store(t);
    rig.provider.enqueue(reply("Hi there", {}, {10, 5, 15}));
    const auto [ok, entries] = run(t);
    EXPECT_TRUE(ok);
    EXPECT_EQ(steps, 1u);
    // No step came before this one, so ${task_output} is filled with nothing and "Hello
    // ${task_output}!" goes out as "Hello !".
    EXPECT_EQ(run_test::userPrompts(rig.provider), QStringList{"Hello !"});
    const QStringList all = texts(entries);
    EXPECT_EQ(all.front(), "Initializing task…");
    EXPECT_TRUE(all.contains("[Task solo] Sending prompt to AI…"));
    EXPECT_TRUE(all.contains("[Task solo] Hi there"));
    // On a string list, count compares whole entries, so this finds exactly one success line with
    // this text and not lines that merely contain it.
    EXPECT_EQ(texts(entries, "success").count("Execution completed."), 1);
    EXPECT_EQ(texts(entries, "success").last(), "Execution completed.") << "the last word, once";
    // The set-up went through the interactive context.
    EXPECT_TRUE(texts(entries, "system").value(0).startsWith("[Task solo] System prompt: "));

    const auto stored = rig.stored("solo");
    ASSERT_TRUE(stored);
    const auto& e = stored->execution();
    EXPECT_EQ(e.runCount(), 1);
    // The size is asserted before history()[0] is read, since an index into an empty history would
    // be invalid.
    ASSERT_EQ(e.history().size(), 1u);
    EXPECT_TRUE(e.history()[0].success());
    ASSERT_TRUE(e.history()[0].tokensUsed());
    EXPECT_GT(*e.history()[0].tokensUsed(), 0);
    // What the run sent and how long it took, as the task's statistics show them.
    ASSERT_TRUE(e.history()[0].sentChars());
    // Only a lower bound: the seven characters of "Hello !" must be counted, while other text sent
    // along with the prompt may raise the number.
    EXPECT_GE(*e.history()[0].sentChars(), QString("Hello !").size()) << "the prompt went out";
    ASSERT_TRUE(e.history()[0].durationMs());
    EXPECT_GE(*e.history()[0].durationMs(), 0);
    EXPECT_TRUE(e.history()[0].result().value_or("").contains("### Agent: Task solo"));
    ASSERT_TRUE(e.nextRun());
    // Compared as microseconds since the epoch, so the check is about the instant and not about
    // how the stored value expresses it. A manual run must leave the scheduled next run where it
    // was.
    EXPECT_EQ(e.nextRun()->microsSinceEpoch(), run_test::local(2026, 3, 3, 9, 0).microsSinceEpoch());
}

// Each way a model turn can fail has to end the run at agent A: the step count stays at 1 and B's
// prompt is not sent. It also checks that the log puts the prefix "AI error: " before the reason
// and that the stored record is a failed one.
TEST_F(Ui_RunLoop, AFailedTurnOrAnAiErrorAnswerFailsTheStep) {
    struct Case {
        const char* what;
        std::vector<test_support::FakeResponse> answers;
        QString errorStart;
    };
    // The turn after the tool batch loses its stream before any answer.
    auto dropped =
        test_support::openai::streamResponse({test_support::openai::chunk({{"role", "assistant"}, {"content", ""}})},
                                             test_support::Chunking::perEvent(), false);
    dropped.dropConnection = true;
    // The second case needs two answers: the first asks for the tool get_current_time, and the
    // request that carries the tool's result back meets the dropped stream. The last two cases are
    // answers that arrive with success at the HTTP level and count as failures because of their
    // text. For the JSON object only the opening brace is checked.
    const std::vector<Case> cases{
        {"turn error, whatever its text",
         {test_support::openai::errorResponse(400, "the request was refused")},
         "AI error: The OpenAI-compatible provider gave no answer: The server answered HTTP 400"},
        {"the turn after a tool batch fails",
         {reply("", {{"c1", "get_current_time", "{}"}}), dropped},
         "AI error: The OpenAI-compatible provider gave no answer: "},
        {"an AI Error answer", {reply("AI Error: no quota")}, "AI error: no quota"},
        {"a JSON error object", {reply(R"({"error": "bad"})")}, "AI error: {"},
    };
    for (const auto& c : cases) {
        const auto t = run_test::task("f", {agent("A", "go"), agent("B", "never")});
        rig.store(t);
        for (const auto& a : c.answers) rig.provider.enqueue(a);
        // The provider is shared by all cases, so requests are counted as a difference from this
        // value.
        const int before = rig.provider.requestCount();
        const auto [ok, entries] = run(t);
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(steps, 1u) << c.what;
        const QStringList errors = texts(entries, "error");
        // Guards the index below. With exactly two error lines, size() - 2 is 0, the step's error,
        // and the last one is "Execution failed.".
        ASSERT_GE(errors.size(), 2) << c.what;
        // The step's error, its prefix once, then the run's last word.
        const QString stepError = errors[errors.size() - 2];
        EXPECT_TRUE(stepError.startsWith(c.errorStart)) << c.what << ": " << stepError.toStdString();
        // The comparison is case-sensitive: the log's own "AI error" passes, while the model's "AI
        // Error" left in the text would show a doubled prefix.
        EXPECT_FALSE(stepError.contains("AI Error")) << c.what << ": " << stepError.toStdString();
        EXPECT_EQ(entries.back().kind, "error") << c.what;
        EXPECT_EQ(entries.back().text, "Execution failed.") << c.what;
        // Unlike count, filter matches parts of an entry, so a success line with this text inside
        // it would be caught too.
        EXPECT_EQ(texts(entries, "success").filter("Execution completed.").size(), 0) << c.what;
        // A dropped connection can reset before the client has read the head it
        // was sent; the request then failed before any answer, and the client
        // rightly tries again. Every other failure is asked once.
        if (c.answers.back().dropConnection) {
            EXPECT_GE(rig.provider.requestCount(), before + static_cast<int>(c.answers.size())) << c.what;
        } else {
            EXPECT_EQ(rig.provider.requestCount(), before + static_cast<int>(c.answers.size())) << c.what;
        }
        const auto stored = rig.stored("f");
        ASSERT_TRUE(stored);
        EXPECT_FALSE(stored->execution().history().front().success()) << c.what;
    }
}

TEST_F(Ui_RunLoop, AProviderThatAnswers500ReadsAsOneGermanSentenceAndTheRunEndsFailed) {
    // The active locale is global to the process. It is set before the run, because the log lines
    // are worded while it runs, and put back right after, ahead of the assertions, so that an
    // early return from one of them cannot leave later tests in German.
    norbrel::L::setActiveLocale(QStringLiteral("de"));
    const auto t = run_test::task("g", {agent("A", "go")});
    rig.store(t);
    // Queued five times so that a client that asks again after a 500 meets the same answer. The
    // number of requests is not checked here.
    rig.provider.enqueueRepeated(test_support::openai::errorResponse(500, "upstream exploded", "server_error"), 5);
    const auto [ok, entries] = run(t);
    norbrel::L::setActiveLocale(QStringLiteral("en"));
    EXPECT_FALSE(ok);
    const QStringList errors = texts(entries, "error");
    ASSERT_GE(errors.size(), 2);
    const QString line = errors[errors.size() - 2];
    EXPECT_EQ(line,
              "KI-Fehler: Der OpenAI-kompatible Anbieter lieferte keine Antwort: Der Server antwortete mit HTTP 500 "
              "(InternalServerError): „upstream exploded“")
        << line.toStdString();
    // Fragments that would appear if an inner layer's wording leaked into the sentence or the
    // prefix were put on twice.
    for (const char* twice : {"AI Error", "Http HTTP", "Exception", "KI-Fehler: KI-Fehler"})
        EXPECT_FALSE(line.contains(twice)) << twice;
    EXPECT_EQ(entries.back().kind, "error");
    EXPECT_EQ(entries.back().text, "Ausführung fehlgeschlagen.");
}

// Every case ends with success, also where routing finds nowhere to go: a missing target or an
// unmet condition ends the run early but does not fail it.
TEST_F(Ui_RunLoop, RoutingEndsOnAnyStopEdgeAndFollowsTheFirstEdgeThatHolds) {
    struct Case {
        const char* what;
        std::vector<norbrel_api::Edge> edges;
        // Serves both as the number of replies queued and as the number of steps expected, so a
        // run that goes one agent too far is noticed.
        int answers;
        QStringList prompts;
        QString lastInfo;
    };
    // In the last case A answers "answer-1". The zebra edge does not hold, but "ANSWER" does,
    // since the match ignores case, so B runs next and gets "second got answer-1". B has no edge
    // of its own and the run goes on to the next agent in the list, C, which makes three steps.
    const std::vector<Case> cases{
        {"a lone stop edge", {edge("A", "stop", "", "B")}, 1, {"first"}, "[Agent A] Stop edge reached. Terminating."},
        {"stop before always",
         {edge("A", "stop", "", "B"), edge("A", "always", "", "B")},
         1,
         {"first"},
         "[Agent A] Stop edge reached. Terminating."},
        {"a condition that does not hold",
         {edge("A", "contains", "zebra", "B")},
         1,
         {"first"},
         "[Agent A] No routing conditions met for conditional step. Terminating."},
        {"an unknown target",
         {edge("A", "always", "", "Z")},
         1,
         {"first"},
         "[Agent A] Routed target executor Z not found in agents list. Terminating."},
        {"the second edge holds",
         {edge("A", "contains", "zebra", "C"), edge("A", "contains", "ANSWER", "B")},
         3,
         {"first", "second got answer-1", "third"},
         ""},
    };
    for (const auto& c : cases) {
        const auto t = run_test::task(
            "r", {agent("A", "first"), agent("B", "second got ${task_output}"), agent("C", "third")}, c.edges);
        rig.store(t);
        const int before = rig.provider.requestCount();
        for (int i = 1; i <= c.answers; ++i) rig.provider.enqueue(reply("answer-" + std::to_string(i)));
        const auto [ok, entries] = run(t);
        EXPECT_TRUE(ok) << c.what;
        // userPrompts covers all requests since the rig was built. Each step here makes one
        // request with one user prompt, so skipping the first "before" prompts leaves those of
        // this case.
        EXPECT_EQ(run_test::userPrompts(rig.provider).mid(before), c.prompts) << c.what;
        EXPECT_EQ(steps, static_cast<std::size_t>(c.answers)) << c.what;
        // An empty lastInfo means the case ends by running out of agents, and no closing line is
        // looked for.
        if (!c.lastInfo.isEmpty()) {
            EXPECT_TRUE(texts(entries, "info").contains(c.lastInfo)) << c.what;
        }
    }
}

// The two edges form a cycle without an exit, so the limit on runs is what ends it. Reaching the
// limit counts as success, and the result keeps a section for each of the 50 runs, 25 per agent.
TEST_F(Ui_RunLoop, TwoAgentsRoutingToEachOtherStopAfterFiftyRunsWithSuccess) {
    const auto t = run_test::task("loop", {agent("A", "ping"), agent("B", "pong")},
                                  {edge("A", "always", "", "B"), edge("B", "always", "", "A")});
    rig.store(t);
    // Exactly as many replies as the limit allows; the request count below shows that no 51st turn
    // was asked for.
    for (int i = 0; i < 50; ++i) rig.provider.enqueue(reply("ok " + std::to_string(i)));
    const auto [ok, entries] = run(t);
    EXPECT_TRUE(ok);
    EXPECT_EQ(steps, 50u);
    EXPECT_EQ(rig.provider.requestCount(), 50);
    const auto stored = rig.stored("loop");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->execution().history().front().result().value_or("").count("### Agent: "), 50);
}

TEST_F(Ui_RunLoop, ACancelDuringTheSetUpEndsTheRunAndTheConnectItWaitsFor) {
    // Declared before the run, so it is destroyed after it and the run's connection has a live
    // peer for as long as the run exists.
    test_support::LoopbackHttpServer hung; // a tool server that never answers
    hung.setFallback([](const test_support::RecordedRequest&) {
        test_support::FakeResponse r;
        r.noResponse = true;
        return r;
    });
    norbrel_api::Agent::Options o;
    o.mcpTools = {norbrel_api::McpToolConfig(hung.baseUrl())};
    const auto t = run_test::task("setup", {agent("A", "go", o)});
    rig.store(t);
    // The fixture's run() cannot be used here because it waits for the end, while this test has to
    // act in the middle of the run.
    auto entries = std::make_shared<std::vector<Entry>>();
    norbrel::RunLogSink sink;
    sink.add = [entries](const QString& k, const QString& x, const std::optional<QString>& d) {
        entries->push_back({k, x, d});
    };
    auto local = std::make_shared<LocalRun>(t, sink);
    auto running = local->run();
    // The recorded request proves that the set-up is now waiting on the tool server. A cancel sent
    // without this wait could arrive before the connect and would test something else.
    ASSERT_TRUE(hung.waitForRequests(1, 30000)) << "the set-up never reached the tool server";
    QElapsedTimer timer;
    // Started just before the cancel, so the limit below measures the cancel and not the time it
    // took to reach the tool server.
    timer.start();
    local->cancel();
    EXPECT_FALSE(await(std::move(running)));
    EXPECT_LT(timer.elapsed(), 5000) << "the cancel waited for the set-up";
    // Ending the run is not enough: the client must also close its connection, or the abandoned
    // connect would live on in the background.
    EXPECT_TRUE(hung.waitForClosedConnections(1, 10000)) << "the connect went on after the cancel";
    EXPECT_EQ(rig.provider.requestCount(), 0);
    EXPECT_TRUE(texts(*entries, "error").contains("Run cancelled.")) << texts(*entries).join('|').toStdString();
    const auto stored = rig.stored("setup");
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->execution().history().front().success());
    // No model was asked, so the token count is absent, which is different from a count of 0.
    EXPECT_FALSE(stored->execution().history().front().tokensUsed()) << "nothing was counted";
}

// A run cancelled in its second step keeps what the first one counted, so its
// details do not claim that no statistics were kept.
TEST_F(Ui_RunLoop, ARunCancelledAfterAStepKeepsThatStepsUsage) {
    test_support::LoopbackHttpServer hung;
    hung.setFallback([](const test_support::RecordedRequest&) {
        test_support::FakeResponse r;
        r.noResponse = true;
        return r;
    });
    norbrel_api::Agent::Options o;
    // Given to B alone. A has no tool server to wait for, so a request at this server means that
    // A's step is over.
    o.mcpTools = {norbrel_api::McpToolConfig(hung.baseUrl())};
    const auto t =
        run_test::task("later", {agent("A", "first"), agent("B", "second", o)}, {edge("A", "always", "", "B")});
    rig.store(t);
    rig.provider.enqueue(reply("one", {}, {10, 5, 15}));
    norbrel::RunLogSink sink;
    // The log does not matter to this test, but the sink still gets a callable to invoke.
    sink.add = [](const QString&, const QString&, const std::optional<QString>&) {};
    auto local = std::make_shared<LocalRun>(t, sink);
    auto running = local->run();
    ASSERT_TRUE(hung.waitForRequests(1, 30000)) << "the second step never reached its tool server";
    local->cancel();
    EXPECT_FALSE(await(std::move(running)));
    const auto stored = rig.stored("later");
    ASSERT_TRUE(stored);
    const auto& record = stored->execution().history().front();
    EXPECT_FALSE(record.success());
    ASSERT_TRUE(record.tokensUsed());
    EXPECT_GT(*record.tokensUsed(), 0);
    // At least A's prompt and A's answer; a missing count is read as 0 and fails the check.
    EXPECT_GE(record.messageCount().value_or(0), 2);
}

TEST_F(Ui_RunLoop, ASetUpWithoutAModelEndsWithTheRuntimeErrorAndAFailedRecord) {
    // Must come before the run, which then finds neither a provider nor a model in the settings
    // and stops before its first request.
    norbrel::LlmSettingsService::instance().applyRemoteState(mcp_core::Json{{"provider", ""}, {"model", ""}});
    const auto t = run_test::task("nollm", {agent("A", "go")});
    rig.store(t);
    const auto [ok, entries] = run(t);
    EXPECT_FALSE(ok);
    // The whole list is compared, so a further error line would fail the test. The log words the
    // reason with "Error: ", while the stored last error below has "Exception: " before the same
    // text.
    EXPECT_EQ(texts(entries, "error"),
              (QStringList{"Error: Task runtime not ready. LLM configured?", "Execution failed."}));
    EXPECT_EQ(rig.provider.requestCount(), 0);
    const auto stored = rig.stored("nollm");
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->execution().history().size(), 1u);
    EXPECT_FALSE(stored->execution().history()[0].success());
    EXPECT_EQ(stored->execution().lastError(), "Exception: Task runtime not ready. LLM configured?");
}

TEST(Ui_RunLoopPieces, PlaceholdersWithAndWithoutSteps) {
    struct Case {
        QString prompt, expected;
    };
    // The first case shows the four spellings that are filled. In the second, "++#++" separates
    // steps: the text before it is filled, and the placeholders after it stay as written, since
    // the result given here is not theirs.
    const std::vector<Case> cases{
        {"a ${task_output} [task_result] $(task_output) ${tool_result}", "a X X X X"},
        {"first ${task_output} ++#++ then ${tool_result} [tool_output]",
         "first X ++#++ then ${tool_result} [tool_output]"},
        {"nothing here", "nothing here"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LocalRun::fillPlaceholders(c.prompt, "X"), c.expected) << c.prompt.toStdString();
    // A null result fills the placeholder with nothing and leaves no gap in the text around it.
    EXPECT_EQ(LocalRun::fillPlaceholders("x${task_output}y", QString()), "xy");
}

TEST(Ui_RunLoopPieces, TheLiveMirrorOfEachRole) {
    const auto at = *mcp_core::DateTime::fromFields(2026, 1, 1, 9, 0);
    const QString longResult(200, 'r');
    // The call is stored as two lines of text and its result as a separate tool result. The mirror
    // joins them: name and arguments become get_weather({...}), and the result follows after the
    // arrow.
    const ChatMessage tool("t", "Called tool: get_weather\nArguments: {\"city\":\"Bonn\"}", ChatRole::tool, at,
                           norbrel_api::MessageType::text, std::nullopt,
                           norbrel_api::MCPToolResult({norbrel_api::MCPContent::textBlock(longResult)}), std::nullopt,
                           QStringLiteral("get_weather"));
    const auto t = LocalRun::mirrorOf(tool);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->kind, "tool");
    // The 200 characters of the result are cut to 150 with an ellipsis for the line; the details
    // keep all 200.
    EXPECT_EQ(t->text, "get_weather({\"city\":\"Bonn\"})\n→ " + QString(150, 'r') + "…");
    EXPECT_EQ(t->details, longResult);

    const auto user = LocalRun::mirrorOf(ChatMessage("u", "  line one\nline two  ", ChatRole::user, at));
    ASSERT_TRUE(user);
    // Outer spaces are trimmed and the line break becomes a space, so a prompt takes one line in
    // the log. The prefix is taken from the active texts, which keeps the check free of any one
    // language.
    EXPECT_EQ(user->text, norbrel::L::of().runSendingPromptPrefix() + "line one line two");
    // System messages are held back as internal, except for a status such as the tool selection in
    // the next check.
    EXPECT_FALSE(LocalRun::mirrorOf(ChatMessage("s", "internal", ChatRole::system, at)));
    EXPECT_TRUE(LocalRun::mirrorOf(ChatMessage("s", "🧠 Selected 3 tools", ChatRole::system, at)));
    EXPECT_FALSE(LocalRun::mirrorOf(ChatMessage("a", "  ", ChatRole::assistant, at)));
    // A failed turn's note is said by the step's error line, not mirrored in English.
    EXPECT_FALSE(LocalRun::mirrorOf(ChatMessage("e", "AI Error: HTTP 500", ChatRole::assistant, at)));
    // The error note is recognised at the start of the text, so an answer that mentions the words
    // later on is still shown.
    EXPECT_TRUE(LocalRun::mirrorOf(ChatMessage("a2", "No AI Error here", ChatRole::assistant, at)));
    // With no tool name and no content there is still a line, with a general word in place of the
    // name and no details.
    const auto bare = LocalRun::mirrorOf(ChatMessage("t2", "", ChatRole::tool, at));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->text, "Tool");
    EXPECT_FALSE(bare->details);
}

// The conversation keeps its English status lines for the model; the log
// shows each in the interface language, with what it names kept as it is.
TEST(Ui_RunLoopPieces, ToolStatusLinesAreShownInTheInterfaceLanguage) {
    const auto at = *mcp_core::DateTime::fromFields(2026, 1, 1, 9, 0);
    norbrel::L::setActiveLocale(QStringLiteral("de"));
    // Only the closing dots of a status line become "…": in the search line the dots inside the
    // quotes belong to the query and stay. Names with spaces or dots, such as "a b.pdf", are kept
    // whole. The last two rows resemble a status line but do not fit its form, so they pass
    // unchanged.
    const struct {
        const char* content;
        const char* shown;
    } cases[] = {
        {"Calling tool: get_weather...", "Werkzeug wird aufgerufen: get_weather…"},
        {"Calling tools to retrieve the requested information...",
         "Werkzeuge werden aufgerufen, um die angefragten Informationen zu holen…"},
        {"Reading document: a b.pdf...", "Dokument wird gelesen: a b.pdf…"},
        {"Reading document content...", "Dokumentinhalt wird gelesen…"},
        {"Search for \"rain...\" in indexed websites...", "Suche nach „rain...“ in indizierten Websites…"},
        {"Search in indexed documents...", "Suche in indizierten Dokumenten…"},
        {"Calling tool: ...", "Calling tool: ..."}, // no name: not the status line, shown as written
        {"Calling tool: x... and more", "Calling tool: x... and more"},
    };
    for (const auto& c : cases) {
        const auto e = LocalRun::mirrorOf(ChatMessage("a", QString::fromUtf8(c.content), ChatRole::assistant, at));
        ASSERT_TRUE(e) << c.content;
        EXPECT_EQ(e->text, QString::fromUtf8(c.shown)) << c.content;
    }
    // These tests have no fixture that sets the locale, so the test puts English back itself.
    norbrel::L::setActiveLocale(QStringLiteral("en"));
}

TEST(Ui_RunLoopPieces, ASetUpStatusIsLoggedOnceAndOnlyForTheSetUpPhases) {
    using norbrel::ActiveTaskPhase;
    // Builds a state around a minimal task; phase and message are what the function under test is
    // given to tell apart.
    const auto state = [](ActiveTaskPhase p, const QString& m) {
        norbrel::ActiveTaskState s{norbrel_api::WorkflowTask("t", "T", "p", norbrel_api::ExecutionPlan("@manual"))};
        s.phase = p;
        s.statusMessage = m;
        return std::optional<norbrel::ActiveTaskState>(s);
    };
    const auto llm = state(ActiveTaskPhase::configuringLlm, "Configuring LLM…");
    const QString before = "Configuring LLM…";
    EXPECT_EQ(norbrel::setUpStatusToLog(QString(), llm), "Configuring LLM…");
    // The message equals the one logged last, so it is not logged again. The first argument is
    // that last text, and it is empty before anything has been logged.
    EXPECT_EQ(norbrel::setUpStatusToLog(before, llm), std::nullopt);
    EXPECT_EQ(norbrel::setUpStatusToLog(before,
                                        state(ActiveTaskPhase::connectingInternalMcp, "Initializing built-in tools…")),
              "Initializing built-in tools…");
    // Ready and error bring new messages, yet nothing is logged: the phase decides here, not
    // whether the text has changed.
    EXPECT_EQ(norbrel::setUpStatusToLog(before, state(ActiveTaskPhase::ready, "Ready — 3 tools available")),
              std::nullopt);
    EXPECT_EQ(norbrel::setUpStatusToLog(before, state(ActiveTaskPhase::error, "boom")), std::nullopt);
    EXPECT_EQ(norbrel::setUpStatusToLog(before, std::nullopt), std::nullopt);
}

} // namespace
