// A card's "Build hints" and "Discover tools" in server mode: the tools come
// from the loopback task server's registry test, the hints are written by the
// scripted model under "gh_mcp_<id>" and sent to the task server, the build
// runs under the hint progress dialog, which follows the generator and whose
// Cancel stops the batch, and every way a build ends early reads as it should.
#include "norbrel/screens/tool_registry/registry_actions.h"
#include "norbrel/screens/tool_registry/server_cards.h"

#include "norbrel/l10n/l.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/services/runner/function_hint_generation_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/services/storage/function_hint_database_service.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "norbrel/widgets/function_hint_build_progress_dialog.h"
#include "norbrel/widgets/snack_bar.h"
#include "tests/norbrel/database/storage_fixtures.h"
#include "tests/support/fake_llm_provider.h"
#include "tests/support/fake_task_server.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <nlohmann/json.hpp>

using norbrel::DialogLayer;
using norbrel::FunctionHintBuildProgressDialog;
using norbrel::FunctionHintGenerationService;
using norbrel::L;
using norbrel::tool_registry::Definition;
using norbrel::tool_registry::RegistryMode;
using norbrel::tool_registry::ServerCard;
using test_support::await;
using Json = test_support::FakeTaskServer::Json;

namespace {

// One record of a tool listing: the description is derived from the name, so tool("search") reads
// "search things", and the schema takes a single text field "query".
Json tool(const std::string& name) {
    return Json{{"name", name},
                {"description", name + " things"},
                {"inputSchema", {{"type", "object"}, {"properties", {{"query", {{"type", "string"}}}}}}}};
}

class Ui_ToolServerLibraryHints : public storage_test::StorageFixture {
protected:
    void SetUp() override {
        StorageFixture::SetUp();
        await(db().init());
        // The preference the hint store reads: in server mode it keeps nothing here.
        await(norbrel::PreferencesStore::instance()->setString("server_mode", "remote"));
        window = std::make_unique<QWidget>();
        window->resize(900, 700);
        window->show();
        remote.remote = true;
        // The fake server is a member and is listening before SetUp runs, so its address can be
        // taken here.
        remote.client = norbrel_api::ServerApiClient(server.baseUrl(), "");
    }
    void TearDown() override {
        // The window owns the cards, whose mode callback reads `remote` through this fixture, so
        // they go first, while the storage below them is still there.
        window.reset();
        StorageFixture::TearDown();
    }
    // Points the model settings at the loopback provider. Without this call a build ends with
    // regLlmNotConfigured, which is what the "no model" case relies on.
    void useModel() {
        norbrel::LlmSettingsService::instance().applyRemoteState(Json{{"provider", "openai_compatible"},
                                                                      {"model", "qwen2.5"},
                                                                      {"api_key", "lk"},
                                                                      {"base_url", provider.url("/v1").toStdString()}});
    }
    // Both answers of one tool's hint, `delayMs` before each.
    void scriptHint(const std::string& name, int delayMs = 0) {
        // The provider hands out its replies in queue order, so the Full text has to come before
        // the Short one, and tools have to be scripted in the order they are built. Two tools take
        // four replies.
        for (const char* kind : {"Full", "Short"}) {
            test_support::openai::Reply reply;
            reply.content = std::string(kind) + " hint of " + name;
            auto response = test_support::openai::completionResponse(reply);
            // The delay keeps a build running long enough for a test to look at the dialog or
            // press Cancel; with 0 the whole batch may be over before the first check.
            response.delayMs = delayMs;
            provider.enqueue(response);
        }
    }
    // An installed entry on the task server with these tools; its definition as the card holds it.
    Definition onServer(const std::string& id, const Json& tools) {
        // The entry's "id" is what ties it to the returned definition: the server is asked for the
        // tools under that id, and the hints come back under "gh_mcp_" plus the id.
        server.editState([&](Json& s) {
            s["registry"].push_back(Json{{"id", id},
                                         {"name", id},
                                         {"displayName", "Fixture"},
                                         {"packageName", "fixture-pkg"},
                                         {"installType", "npm"},
                                         {"is_active", true},
                                         {"env_vars", Json::object()},
                                         {"tools", tools}});
        });
        // The options carry no tools, so a card made from this definition can learn them only by
        // asking the task server.
        norbrel_api::GithubMcpServerDefinitionOptions o;
        o.installType = "npm";
        o.isInstalled = true;
        o.isActive = true;
        return Definition(QString::fromStdString(id), QString::fromStdString(id), "Fixture", "fixture-pkg",
                          mcp_core::DateTime::now(), o);
    }
    // The window owns the card. The mode is given as a function and not as a value, and the second
    // callback ignores what it is told, as these tests read the results from the server instead.
    ServerCard* card(const Definition& definition) {
        auto* c = new ServerCard(
            definition, [this] { return remote; }, [](const Definition&) {}, window.get());
        c->setExpanded(true);
        c->show();
        return c;
    }
    // Null while no dialog is open; the waits below use that to see a dialog come and go.
    norbrel::AdaptiveDialogFrame* topDialog() { return DialogLayer::of(window.get()).topDialog(); }
    // Null both when nothing is open and when the dialog on top is of another kind, so one check
    // covers the two.
    FunctionHintBuildProgressDialog* progressDialog() {
        return qobject_cast<FunctionHintBuildProgressDialog*>(topDialog());
    }
    QString snack() { return norbrel::SnackBar::of(window.get()).currentText(); }
    // The tool names whose hints the server holds under `key`, sorted so that a comparison does
    // not depend on the order in which they were sent: "search" is built before "fetch" but listed
    // after it.
    std::vector<std::string> serverHintTools(const std::string& key) {
        std::vector<std::string> names;
        // Kept in a local, as the loop below holds references into it.
        const Json state = server.state();
        for (const Json& hint : state["skills"])
            if (hint.value("mcp_type", "") == key) names.push_back(hint.value("tool_name", ""));
        std::sort(names.begin(), names.end());
        return names;
    }

    test_support::FakeTaskServer server;
    test_support::FakeLlmProvider provider;
    RegistryMode remote;
    std::unique_ptr<QWidget> window;
};

} // namespace

TEST_F(Ui_ToolServerLibraryHints, ACardBuildsHintsFromTheTaskServersToolsAndSendsThemThere) {
    useModel();
    const Definition definition = onServer("fx", Json::array({tool("search"), tool("fetch")}));
    // The count "1 of 2" can be seen only while the second tool is in work, so its two replies are
    // held 300 ms each to leave time for the check.
    scriptHint("search", 300);
    scriptHint("fetch", 300);
    ServerCard* c = card(definition);
    QPushButton* hints = c->tools()->hintsButton();
    QPushButton* discover = c->tools()->discoverButton();
    hints->click();
    // The tools have to be fetched from the server before the build starts, so the dialog does not
    // stand there right after the click.
    ASSERT_TRUE(QTest::qWaitFor([&] { return progressDialog() != nullptr; }, 30000));
    FunctionHintBuildProgressDialog* dialog = progressDialog();
    EXPECT_FALSE(hints->isEnabled());
    EXPECT_FALSE(discover->isEnabled()) << "one action at a time per card";
    // The dialog follows the generator's own count.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return dialog->countLabel()->text() == L::of().fhsToolCount().arg(1).arg(2); }, 30000))
        << dialog->countLabel()->text().toStdString();
    // The dialog's closing alone is not the end of the action; the button is enabled again when
    // the card is done, and only then are the message and the server's state read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return topDialog() == nullptr && hints->isEnabled(); }, 60000));
    EXPECT_TRUE(discover->isEnabled());
    EXPECT_EQ(snack(), L::of().regGeneratedHints().arg(2).arg("Fixture"));
    EXPECT_EQ(serverHintTools("gh_mcp_fx"), (std::vector<std::string>{"fetch", "search"}));
    // Two answers were written for a tool, and it is the Full one that must arrive as the skill
    // text.
    const Json state = server.state();
    for (const Json& hint : state["skills"])
        EXPECT_EQ(hint.value("skill_text", ""), "Full hint of " + hint.value("tool_name", "")) << hint.dump();
    // Searched among all requests, since the sent hints reach the same server and the position of
    // this call is of no interest.
    bool tested = false;
    for (const auto& r : server.http().requests())
        tested = tested || (r.method == "POST" && r.path == "/api/v1/mcp/registry/fx/test");
    EXPECT_TRUE(tested) << "the tools were asked of the task server, not started here";
    // The hint store follows this preference, so it is set to local for the read to speak of this
    // machine's own hints. The card is not affected: its mode comes from `remote`, and the
    // discovery below still asks the server.
    await(norbrel::PreferencesStore::instance()->setString("server_mode", "local"));
    EXPECT_TRUE(await(norbrel::FunctionHintDatabaseService::instance().getAll(QString("gh_mcp_fx"))).empty())
        << "server mode keeps no hints on this machine";

    // Discovery over the same answer opens the sheet; Esc closes it.
    discover->click();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return qobject_cast<norbrel::tool_registry::DiscoverSheet*>(topDialog()); }, 30000));
    QTest::keyClick(topDialog(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return topDialog() == nullptr; }, 5000));
}

TEST_F(Ui_ToolServerLibraryHints, CancelInTheProgressDialogStopsTheBatchAfterTheToolInWork) {
    useModel();
    const Definition definition = onServer("slow", Json::array({tool("one"), tool("two"), tool("three")}));
    // Held 1.5 s a reply, so that the checks, the Esc key and the Cancel click all fall within the
    // work on "one".
    for (const char* name : {"one", "two", "three"}) scriptHint(name, 1500);
    FunctionHintGenerationService& generator = FunctionHintGenerationService::instance();
    // The generator is a singleton that other tests in the process use as well, so the difference
    // counts, not the number itself.
    const int before = generator.completionCount();
    ServerCard* c = card(definition);
    c->tools()->hintsButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return progressDialog() != nullptr; }, 30000));
    FunctionHintBuildProgressDialog* dialog = progressDialog();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->toolLabel()->text().contains("one"); }, 30000))
        << dialog->toolLabel()->text().toStdString();
    // The count is of finished tools: while "one" is in work it stands at 0 of 3.
    EXPECT_EQ(dialog->countLabel()->text(), L::of().fhsToolCount().arg(0).arg(3));
    // Neither Esc nor the wait ends a running build.
    QTest::keyClick(dialog, Qt::Key_Escape);
    // The same pointer, so the dialog stayed open and was not closed and opened anew.
    EXPECT_EQ(progressDialog(), dialog);
    // Cancel must come after the work on "one" has reached the model. Pressed earlier, it could
    // end the batch with nothing built and the counts below would be different.
    ASSERT_TRUE(provider.waitForRequests(1, 30000));
    dialog->cancelButton()->click();
    // Waits for the generator as well as the dialog, since the tool in work still finishes and its
    // hint is still sent after Cancel.
    ASSERT_TRUE(QTest::qWaitFor([&] { return topDialog() == nullptr && !generator.isGenerating(); }, 60000));
    EXPECT_EQ(generator.completionCount(), before + 1);
    // The Full and the Short answer of "one" make the two requests; the four replies scripted for
    // "two" and "three" stay in the queue.
    EXPECT_EQ(provider.requestCount(), 2) << "only the tool in work was asked for";
    EXPECT_EQ(serverHintTools("gh_mcp_slow"), std::vector<std::string>{"one"});
    // One hint has its own singular message, other than the one used for two hints in the test
    // above.
    EXPECT_EQ(snack(), L::of().regGeneratedHint().arg(1).arg("Fixture"));
    EXPECT_TRUE(c->tools()->hintsButton()->isEnabled());
}

// Builds that end before the generator: each has its own report and opens no dialog.
TEST_F(Ui_ToolServerLibraryHints, BuildsThatEndEarlySayWhy) {
    // Names the one thing that stands in the way of each build; the loop sets up just that and
    // leaves the rest in order.
    enum class Setup { noModel, noTools, unknownServer, busyGenerator };
    struct Case {
        const char* name;
        Setup setup;
        QString text;   // the whole report, or its beginning when `detail` is set
        QString detail; // the task server's own words within it
        bool error;
    };
    // For the unknown server the message is filled with an empty text, which leaves its fixed
    // opening words to compare with. An entry without tools is reported, but not as an error.
    const std::vector<Case> cases{
        {"no model", Setup::noModel, L::of().regLlmNotConfigured(), {}, true},
        {"no tools", Setup::noTools, L::of().regNoToolsForServer(), {}, false},
        {"unknown on the server", Setup::unknownServer, L::of().regFailedLoadTools().arg(QString()),
         "Server not found: gone", true},
        {"generator busy", Setup::busyGenerator, L::of().regGeneratorBusy(), {}, true},
    };
    // Has a tool and is known to the server, so in the "no model" and "generator busy" cases
    // nothing but the set-up can stop the build.
    const Definition listed = onServer("listed", Json::array({tool("search")}));
    const Definition empty = onServer("empty", Json::array());
    // Never added to the server's registry, yet it borrows the options of `listed` and so looks
    // installed and active on this side; the refusal has to come from the server.
    const Definition gone("gone", "gone", "Gone", "gone-pkg", mcp_core::DateTime::now(), listed.options());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the model that the case before may have set, so that the order of the cases does
        // not matter.
        norbrel::LlmSettingsService::resetInstance();
        if (c.setup != Setup::noModel) useModel();
        // Declared outside the block below, so the other batch is still alive while buildHints is
        // refused and can be awaited at the end of the case.
        std::optional<QCoro::Task<std::vector<norbrel::FunctionHint>>> other;
        if (c.setup == Setup::busyGenerator) {
            scriptHint("elsewhere", 2000);
            norbrel::McpToolDescriptor elsewhere;
            elsewhere.name = "elsewhere";
            // A QCoro task starts when it is called and not when it is awaited, so the generator
            // is busy by the next line; the 2 s replies keep it so during the build.
            other = FunctionHintGenerationService::instance().generateSkillsForTools({elsewhere}, "toolbox");
            ASSERT_TRUE(FunctionHintGenerationService::instance().isGenerating());
        }
        bool started = false;
        const Definition& target = c.setup == Setup::noTools ? empty : c.setup == Setup::unknownServer ? gone : listed;
        // Called without a card. The callback is the signal that a build really starts, the moment
        // at which a card would open its progress dialog.
        const auto report = await(norbrel::tool_registry::buildHints(target, remote, [&started] { started = true; }));
        if (c.detail.isEmpty()) {
            EXPECT_EQ(report.text, c.text);
        } else {
            EXPECT_TRUE(report.text.startsWith(c.text) && report.text.contains(c.detail)) << report.text.toStdString();
        }
        EXPECT_EQ(report.error, c.error);
        EXPECT_FALSE(started) << "no progress dialog for a build that does not run";
        // Awaiting the batch proves that the refused build did not disturb it, and leaves the
        // generator idle for whatever runs next.
        if (other) {
            EXPECT_EQ(await(std::move(*other)).size(), 1u) << "the other batch ran on undisturbed";
        }
        // The batch of the busy case is filed under "toolbox", so it cannot show up under the
        // target's key.
        EXPECT_EQ(serverHintTools("gh_mcp_" + target.id().toStdString()), std::vector<std::string>{});
    }
}
