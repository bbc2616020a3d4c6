// The library's installs end to end over a real database file: the manual
// dialog with stand-in Node.js tools first on PATH (what they were handed is
// recorded), Cancel of a slow install, "Save Info", editing a known package,
// and a curated card installing the fixture package from the loopback npm
// registry, then listing its tools, writing hints, switching off and removing.
#include "norbrel/l10n/l.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/screens/tool_registry/manual_install_dialog.h"
#include "norbrel/screens/tool_registry/registry_actions.h"
#include "norbrel/screens/tool_registry/server_cards.h"

#include "mcp_core/utils/json_read.h"
#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "norbrel/services/scripts/github_mcp_library_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/services/storage/function_hint_database_service.h"
#include "norbrel/platform/launcher.h"
#include "norbrel/widgets/snack_bar.h"
#include "norbrel/widgets/log_view.h"
#include "tests/norbrel/database/storage_fixtures.h"
#include "tests/norbrel/services/scripts/registry_server_fixtures.h"
#include "tests/support/fake_llm_provider.h"
#include "tests/support/fake_npm_registry.h"
#include "tests/support/process_gone.h"
#include "tests/support/ui_stall_meter.h"

#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QLineEdit>
#include <QTest>
#include <QUuid>

#include <nlohmann/json.hpp>

using namespace std::chrono_literals;
using norbrel::GithubMcpLibraryService;
using norbrel::GithubMcpRuntimeService;
using norbrel::InternalMcpRegistry;
using norbrel::LogView;
using norbrel::tool_registry::Definition;
using norbrel::tool_registry::ManualInstallDialog;
using norbrel::tool_registry::MyServerCard;
using norbrel::tool_registry::RegistryMode;
using norbrel::tool_registry::ServerCard;
using test_support::await;
using test_support::ScopedEnv;

namespace {

// Drives the library from the widgets down and checks each result in three places: what the fake
// npm was handed, what the library holds, and whether the server is registered under "gh_mcp_"
// plus its id. The fixture prepares the database, the library and a host window. The manual tests
// then call fakeNode() before they run the dialog, fill its fields by object name, start it and
// wait with waitIdle(). The curated test leaves PATH alone and points npm at a loopback registry
// through environment variables. The last test exchanges the desktop's opener for a script that
// records its argument.
RegistryMode localMode() { return {}; }

// Collects the log's texts in order, so that a test can look for one exact line and a failed
// assertion can print the whole run.
QStringList lines(LogView* view) {
    QStringList out;
    for (const auto& e : view->model().entries()) out << e.text;
    return out;
}

class Ui_ToolServerLibraryInstall : public storage_test::StorageFixture {
protected:
    void SetUp() override {
        StorageFixture::SetUp();
        // The curated test reads the stored column itself and expects the "enc_v1:" prefix, so
        // values have to be encrypted for real here.
        useRealCipher();
        // The library's entries live in this database, so the initialisation has to finish before
        // the load that follows.
        await(db().init());
        await(GithubMcpLibraryService::instance().load());
        // This names a path under the test's home that nothing here creates, so the service cannot
        // bring in the login shell of the user running the tests.
        GithubMcpRuntimeService::instance().options().loginShell = home->file("no-such-shell/zsh");
        host = std::make_unique<QWidget>();
        host->resize(800, 700);
        host->show();
    }
    void TearDown() override {
        // The window goes first, since the dialogs and cards were given it as parent and must not
        // outlive the storage they work on. PATH comes back next, and the base fixture closes
        // last.
        host.reset();
        path.reset();
        StorageFixture::TearDown();
    }
    // Stand-ins for node and npm, first on PATH; npm writes each argument on a line of its own.
    void fakeNode(const QString& npmBody = "exit 0") {
        const QString dir = home->file("fake-bin");
        registry_test::writeExecutable(dir + "/node", "echo v20.11.1");
        // The brackets keep the borders of an argument visible: a package "x; touch /m" handed
        // over whole is recorded as "[x; touch /m]", while a split one would give "[x;]",
        // "[touch]" and "[/m]". The calls of one test add up in the file, and they are written
        // before npmBody runs, so even a call that then blocks has been recorded.
        registry_test::writeExecutable(dir + "/npm",
                                       "for a in \"$@\"; do echo \"[$a]\"; done >> " + calls() + "\n" + npmBody);
        // The old PATH stays behind the fake folder, because the script bodies still need ordinary
        // programs such as sleep.
        path.emplace("PATH", dir + ":" + qEnvironmentVariable("PATH"));
    }
    QString calls() const { return home->file("npm.calls"); }
    // The tests that expect no npm run at all rely on this being empty when the file was never
    // written.
    QString recorded() const { return QString::fromUtf8(registry_test::readAll(calls())); }

    // Without a definition the dialog starts a new entry; with one it edits that entry.
    ManualInstallDialog* dialog(std::optional<Definition> existing = std::nullopt) {
        return new ManualInstallDialog(std::move(existing), localMode, host.get());
    }
    // Keeps the event loop turning until the run ends, and returns false when the time is up. True
    // says only that the run is over, not that it succeeded: a refused package also ends idle, so
    // the tests check isDone() separately.
    static bool waitIdle(ManualInstallDialog* d, int ms = 60000) {
        return QTest::qWaitFor([d] { return !d->isRunning(); }, ms);
    }

    std::unique_ptr<QWidget> host;
    // Stays empty until fakeNode() fills it, so a test that does not call it sees the PATH of the
    // test run.
    std::optional<ScopedEnv> path;
};

// Builds an entry as a finished manual install would leave it: installed, active and with one
// environment value. "Old name" is what the edits replace, and "kept-value" is what they must not
// lose.
Definition installedManual(const QString& id, const QString& package) {
    norbrel_api::GithubMcpServerDefinitionOptions o;
    o.installType = "npm";
    o.language = "nodejs";
    o.isInstalled = true;
    o.isActive = true;
    o.isManual = true;
    o.envVars = {{"API_KEY", "kept-value"}};
    o.installedAt = mcp_core::DateTime::now();
    return Definition(id, package, "Old name", package, mcp_core::DateTime::now(), o);
}

} // namespace

TEST_F(Ui_ToolServerLibraryInstall, AShellLikePackageIsOneArgumentAndStartsNoShell) {
    fakeNode();
    const QString marker = home->file("pwned");
    auto* d = dialog();
    d->findChild<QLineEdit*>("packageField")->setText("x; touch " + marker);
    // The preview is text in shell notation, so a name with a blank and a semicolon appears
    // quoted. The run hands over the bare name, as the recorded argument below shows.
    EXPECT_EQ(d->findChild<QPlainTextEdit*>("commandField")->toPlainText(), "npm install -g 'x; touch " + marker + "'");
    d->execute();
    ASSERT_TRUE(waitIdle(d)) << lines(d->output()).join('\n').toStdString();
    // The marker could exist only if a shell had taken the part after the semicolon as a command.
    EXPECT_FALSE(QFileInfo::exists(marker));
    EXPECT_TRUE(recorded().contains("[x; touch " + marker + "]\n")) << recorded().toStdString();
    ASSERT_TRUE(d->isDone()) << lines(d->output()).join('\n').toStdString();
    // The entry is kept under the literal package text, so the lookup needs the whole string with
    // its semicolon.
    const auto stored = GithubMcpLibraryService::instance().findByPackage("x; touch " + marker);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->isManual());
    EXPECT_TRUE(stored->isInstalled());
    EXPECT_TRUE(InternalMcpRegistry::instance().isRegistered("gh_mcp_" + stored->id()));
}

TEST_F(Ui_ToolServerLibraryInstall, AnOptionLikePackageIsRefusedBeforeAnythingRuns) {
    fakeNode();
    auto* d = dialog();
    // npm would read a leading "-" as an option and not as a package name.
    d->findChild<QLineEdit*>("packageField")->setText("-x");
    d->execute();
    ASSERT_TRUE(waitIdle(d));
    EXPECT_FALSE(d->isDone());
    // Not even a version query reached npm, so the check comes before the first process of the
    // run.
    EXPECT_EQ(recorded(), "");
    EXPECT_TRUE(lines(d->output()).join('\n').contains("must not begin with \"-\""))
        << lines(d->output()).join('\n').toStdString();
    EXPECT_TRUE(GithubMcpLibraryService::instance().servers().empty());
}

TEST_F(Ui_ToolServerLibraryInstall, CancelEndsTheSlowInstallAndItsGroupWithoutFreezingTheWindow) {
    // Child processes inherit the environment, so a value unique to this run finds its processes
    // later, even those whose parent has already ended.
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
    ScopedEnv tagged("NORBREL_TEST_RUN", tag);
    // "view" answers at once so that the run gets as far as the install. The install puts sleep in
    // the background and waits for it, which leaves a grandchild that ending npm alone would not
    // stop.
    fakeNode("case \"$1\" in view) echo 1.0.0;; install) sleep 1000 & wait;; esac");
    auto* d = dialog();
    d->findChild<QLineEdit*>("packageField")->setText("slow-package");
    d->execute();
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorded().contains("[install]"); }, 60000));
    // While the install runs (the children's start, a fork of this large
    // sanitized program, is not under test) the window keeps turning.
    test_support::UiStallMeter meter;
    meter.start();
    // Five seconds give the meter a real stretch of the running install to measure. It is stopped
    // only after the run is idle, so the cancel itself counts too.
    QTest::qWait(5000);
    EXPECT_TRUE(d->isRunning());
    d->cancelRun();
    ASSERT_TRUE(waitIdle(d, 30000));
    meter.stop();
    EXPECT_LT(meter.longestStall(), 100ms);
    // The service's cancel as the log shows it, in the interface language.
    EXPECT_TRUE(lines(d->output())
                    .contains(norbrel::shownError(norbrel::L::of(),
                                                  QString::fromLatin1(GithubMcpRuntimeService::kInstallCancelled))))
        << lines(d->output()).join('\n').toStdString();
    EXPECT_FALSE(d->isDone());
    EXPECT_TRUE(test_support::waitForTaggedProcessesGone("NORBREL_TEST_RUN", tag, 30s));
    EXPECT_FALSE(GithubMcpLibraryService::instance().findByPackage("slow-package"));
}

TEST_F(Ui_ToolServerLibraryInstall, SaveInfoStoresTheEntryNotInstalledAndRegistersNothing) {
    fakeNode();
    const Definition existing = installedManual("m1", "pkg-one");
    await(GithubMcpLibraryService::instance().save(existing));
    // The entry is stored as installed and active at this point, so a registration left over after
    // saveInfo() would show in the check below.
    InternalMcpRegistry::instance().registerGithubMcpServers();
    auto* d = dialog(existing);
    d->findChild<QLineEdit*>("nameField")->setText("New name");
    d->saveInfo();
    ASSERT_TRUE(waitIdle(d));
    ASSERT_TRUE(d->isDone()) << d->errorText().toStdString();
    const auto stored = GithubMcpLibraryService::instance().findById("m1");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->displayName(), "New name");
    // The entry began as installed and active. Saving only its information clears both flags,
    // although no npm command ran.
    EXPECT_FALSE(stored->isInstalled());
    EXPECT_FALSE(stored->isActive());
    EXPECT_TRUE(stored->isManual());
    EXPECT_FALSE(InternalMcpRegistry::instance().isRegistered("gh_mcp_m1"));
    EXPECT_EQ(recorded(), "") << "no install ran";
}

TEST_F(Ui_ToolServerLibraryInstall, EditingAKnownPackageKeepsItsIdAndEnvironment) {
    // Only "view" prints something. Any other command matches no branch of the case and ends with
    // status 0, which makes the install succeed.
    fakeNode("case \"$1\" in view) echo 1.0.0;; esac");
    const Definition existing = installedManual("m2", "pkg-two");
    await(GithubMcpLibraryService::instance().save(existing));
    auto* d = dialog(existing);
    d->findChild<QLineEdit*>("nameField")->setText("Edited");
    d->execute();
    ASSERT_TRUE(waitIdle(d));
    ASSERT_TRUE(d->isDone()) << lines(d->output()).join('\n').toStdString();
    const auto servers = GithubMcpLibraryService::instance().servers();
    // Exactly one entry means that the edit replaced m2; an install treated as new would have left
    // two.
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].id(), "m2");
    EXPECT_EQ(servers[0].displayName(), "Edited");
    // The test never touches the environment in the dialog, so the value has to be carried over
    // from the existing entry.
    EXPECT_EQ(norbrel::tool_registry::envValue(servers[0], "API_KEY"), "kept-value");
    EXPECT_TRUE(servers[0].isInstalled());
}

TEST_F(Ui_ToolServerLibraryInstall, ACuratedCardInstallsDiscoversBuildsHintsSwitchesAndRemoves) {
    test_support::FakeNpmRegistry registry;
    QString published;
    ASSERT_TRUE(registry.publishFixtureServer("1.0.0", &published)) << published.toStdString();
    const QString prefix = home->file("npm");
    // npm reads its settings from npm_config_ variables. The registry, the global prefix and the
    // cache are thus all local to this test, and the machine's own global packages stay untouched.
    ScopedEnv npmRegistry("npm_config_registry", registry.url());
    ScopedEnv npmPrefix("npm_config_prefix", prefix);
    ScopedEnv npmCache("npm_config_cache", home->file("npm-cache"));
    // Audit, funding notes and the update check are extras of npm that are no part of the install,
    // and the audit would send a further request to the registry.
    ScopedEnv audit("npm_config_audit", QString("false"));
    ScopedEnv fund("npm_config_fund", QString("false"));
    ScopedEnv notifier("npm_config_update_notifier", QString("false"));
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
    ScopedEnv tagged("NORBREL_TEST_RUN", tag);
    // The fixture server's start on a busy machine is not the step under test.
    norbrel::tool_registry::handshakeTimeout() = 120s;

    norbrel_api::GithubMcpServerDefinitionOptions o;
    o.installType = "npm";
    o.language = "nodejs";
    o.requiredEnvVars = {"API_KEY"};
    const Definition entry("fixture", "fixture", "Fixture Server", test_support::FakeNpmRegistry::kFixturePackage,
                           mcp_core::DateTime::now(), o);
    // The card reports its new definition through the callback. Every later step works on this
    // copy, since entry itself remains the uninstalled one.
    std::optional<Definition> changed;
    auto* card = new ServerCard(
        entry, localMode, [&](const Definition& d) { changed = d; }, host.get());
    card->setExpanded(true);
    ASSERT_TRUE(card->isSecretField("API_KEY"));
    // The typed blanks are there to be trimmed: "  sk-secret  " has to arrive as "sk-secret".
    QTest::keyClicks(card->environmentEditor("API_KEY"), "  sk-secret  ");
    card->install();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !card->isInstalling(); }, 240000));
    ASSERT_TRUE(changed) << card->errorText().toStdString();
    EXPECT_TRUE(changed->isInstalled());
    EXPECT_TRUE(changed->isActive());
    EXPECT_EQ(norbrel::tool_registry::envValue(*changed, "API_KEY"), "sk-secret");
    // The definition hands out the plain value, so only the raw column can show that it was stored
    // encrypted.
    const auto rows =
        await(db().query("SELECT json_extract_string(env_vars, '$.API_KEY') FROM github_mcp_servers "
                         "WHERE id = ?",
                         {changed->id()}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0][0].text().startsWith("enc_v1:")) << rows[0][0].text().toStdString();
    EXPECT_TRUE(InternalMcpRegistry::instance().isRegistered("gh_mcp_" + changed->id()));

    const auto discovery =
        await(norbrel::tool_registry::discoverTools(*changed, localMode(), norbrel::tool_registry::CardKind::curated));
    ASSERT_FALSE(discovery.error) << discovery.error->toStdString();
    ASSERT_FALSE(discovery.tools.empty());

    test_support::FakeLlmProvider provider;
    norbrel::LlmSettingsService::instance().applyRemoteState(
        mcp_core::Json{{"provider", "openai_compatible"},
                       {"model", "qwen2.5"},
                       {"api_key", "lk"},
                       {"base_url", provider.url("/v1").toStdString()}});
    // Two replies are queued for each tool, so with three tools six requests can be answered
    // before the provider runs out.
    for (std::size_t i = 0; i < discovery.tools.size() * 2; ++i) {
        test_support::openai::Reply reply;
        reply.content = "Hint " + std::to_string(i);
        provider.enqueue(test_support::openai::completionResponse(reply));
    }
    const auto report = await(norbrel::tool_registry::buildHints(*changed, localMode(), {}));
    EXPECT_FALSE(report.error) << report.text.toStdString();
    const auto hints = await(norbrel::FunctionHintDatabaseService::instance().getAll("gh_mcp_" + changed->id()));
    EXPECT_EQ(hints.size(), discovery.tools.size()) << report.text.toStdString();

    // The card is given the stored definition before it is switched. Its callback then overwrites
    // changed, which is what the wait below watches.
    card->setDefinition(*changed);
    card->setActive(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return changed && !changed->isActive(); }, 30000));
    EXPECT_FALSE(InternalMcpRegistry::instance().isRegistered("gh_mcp_" + changed->id()));

    const auto removed = await(norbrel::tool_registry::uninstallServer(*changed, localMode()));
    EXPECT_FALSE(removed.isInstalled());
    EXPECT_FALSE(GithubMcpLibraryService::instance().findById(changed->id()));
    // A global npm install puts packages under lib/node_modules of its prefix, so this folder
    // shows whether npm really removed the package.
    EXPECT_FALSE(QFileInfo::exists(prefix + "/lib/node_modules/stdio-fixture-server"));
    EXPECT_FALSE(QFileInfo::exists(norbrel::tool_registry::serverFolderOf(*changed)));
    EXPECT_TRUE(test_support::waitForTaggedProcessesGone("NORBREL_TEST_RUN", tag, 30s));
}

// A card's project address comes from the remote catalogue or a server's own
// record: a local file or a script address is refused with a message and the
// desktop's opener is never started; a web page still opens.
TEST_F(Ui_ToolServerLibraryInstall, ACardsAddressThatIsNoWebPageIsRefusedAndNothingLaunched) {
    const QString launched = home->file("launched");
    // The fake opener appends its first argument to a file, which turns a launch into something
    // the test can read.
    registry_test::writeExecutable(home->file("fake-open"), "echo \"$1\" >> " + launched);
    norbrel::Launcher::setProgram(home->file("fake-open"));
    const auto cardFor = [](const QString& address) {
        norbrel_api::GithubMcpServerDefinitionOptions o;
        o.installType = "npm";
        o.githubUrl = address;
        return Definition("linked", "linked", "Linked", "linked-server", mcp_core::DateTime::now(), o);
    };
    // A local file, a script, a scheme in capitals that a comparison by case would miss, and an
    // address with a web scheme but no host.
    for (const QString& address : {QString("file:///etc/hosts"), QString("javascript:alert(1)"),
                                   QString("FILE:/etc/passwd"), QString("https:relative")}) {
        SCOPED_TRACE(address.toStdString());
        auto* card = new ServerCard(cardFor(address), localMode, {}, host.get());
        card->setExpanded(true);
        auto* link = card->findChild<QPushButton*>("projectLink");
        ASSERT_TRUE(link);
        // An earlier message has the same text, so it is cleared before each click; otherwise it
        // could pass for the answer to this one.
        norbrel::SnackBar::of(host.get()).dismiss();
        link->click();
        EXPECT_EQ(norbrel::SnackBar::of(host.get()).currentText(), norbrel::L::of().cannotOpenAddress());
        auto* mine = new MyServerCard(cardFor(address), localMode, {}, host.get());
        auto* open = mine->findChild<QToolButton*>("openLink");
        ASSERT_TRUE(open);
        norbrel::SnackBar::of(host.get()).dismiss();
        open->click();
        EXPECT_EQ(norbrel::SnackBar::of(host.get()).currentText(), norbrel::L::of().cannotOpenAddress());
        delete card;
        delete mine;
    }
    // The refusals came before anything started: the first launch recorded is the web page's.
    auto* web = new MyServerCard(cardFor("https://github.com/o/r"), localMode, {}, host.get());
    web->findChild<QToolButton*>("openLink")->click();
    // The opener is a process of its own and the shell creates the file before echo writes to it,
    // so the wait is for content and not for existence.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(launched).size() > 0; }, 60000));
    // Launches append, so one from the loop above would add a line and break this exact
    // comparison.
    EXPECT_EQ(QString::fromUtf8(registry_test::readAll(launched)).trimmed(), "https://github.com/o/r");
}
