// Launching registry servers and discovering their tools: stand-in uvx, npx
// and npm (shell scripts first on PATH) record the command line they were
// started with; the scripted stdio server (python3) and the real reference
// server (server-everything, the installed copy, no download) are discovered.
#include "norbrel/services/scripts/github_mcp_runtime_service.h"

#include "norbrel/platform/secure_storage.h"
#include "norbrel/services/scripts/stdio_mcp_client.h"
#include "norbrel/services/settings/external_tools_settings_service.h"
#include "tests/norbrel/services/scripts/registry_server_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/log_capture.h"
#include "tests/support/process_gone.h"
#include "tests/support/server_everything.h"

#include <QCoroProcess>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>
#include <QUuid>

#include <signal.h>

using namespace std::chrono_literals;
using norbrel::GhMcpRuntimeError;
using norbrel::GithubMcpRuntimeService;
using norbrel_api::GithubMcpServerDefinition;
using registry_test::definition;
using registry_test::Progress;
using registry_test::readAll;
using registry_test::RuntimeFixture;
using LocalIndex = registry_test::PipRuntimeFixture::LocalIndex;
using test_support::await;
using test_support::LogCapture;
using test_support::ScopedEnv;

namespace {

// An absolute path fixed when the test is built, so the fixture is found whatever directory the
// test runs from. It goes into PYTHONPATH below, which is what lets python resolve the module name
// given with -m.
const QString kFixtureDir = QStringLiteral(NORBREL_SOURCE_DIR "/tests/fixtures/mcp");

// Leaving out entry keeps entryPoint unset, so the launch falls back to the package name: package
// "pkg" with {"--a"} is started as "pkg --a", while entry "srv-entry" takes the place of "pkg".
GithubMcpServerDefinition::Options withArgs(QStringList launchArgs, std::optional<QString> entry = std::nullopt,
                                            norbrel_api::EnvVarList env = {}) {
    GithubMcpServerDefinition::Options o;
    o.launchArgs = std::move(launchArgs);
    o.entryPoint = std::move(entry);
    o.envVars = std::move(env);
    return o;
}

// Catches GhMcpRuntimeError only; another exception type leaves the helper and fails the test. The
// closing text matches no expected message, so a run that does not throw shows up as a mismatch in
// the comparison.
QString errorOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const GhMcpRuntimeError& e) {
        return mcp_core::errorText(e);
    }
    return "(no GhMcpRuntimeError)";
}

class Scripts_GithubMcpLaunch : public RuntimeFixture {
protected:
    void SetUp() override {
        RuntimeFixture::SetUp();
        // Node.js and uv stand-ins; each writes its arguments one per line.
        tool("node", "echo v20.11.1");
        // Adds one line per call, so a test can count look-ups as well as see them. Every
        // subcommand is answered with 2.0.0, which is where the pinned versions expected in this
        // suite come from.
        tool("npm", "echo \"$@\" >> " + home->file("npm.calls") + "; echo 2.0.0");
        tool("npx", recorder("npx"));
        // The version query returns before the recorder part, so it neither creates uvx.args nor
        // overwrites the arguments of a real launch.
        tool("uvx", "if [ \"$1\" = --version ]; then echo 'uvx 0.5.0'; exit 0; fi\n" + recorder("uvx"));
        pathFirst({toolDir()});
        // Nothing is ever fetched from the raw-file host here.
        QTcpServer probe;
        // Listening without a port number lets the system pick a free one. The number has to be
        // read before close(), after which serverPort() would give 0; a request to the closed port
        // is then refused instead of reaching a server.
        probe.listen(QHostAddress::LocalHost);
        rawHost = QString("http://127.0.0.1:%1").arg(probe.serverPort());
        probe.close();
        raw.emplace("NORBREL_GITHUB_RAW_URL", rawHost);
    }
    void TearDown() override {
        raw.reset();
        RuntimeFixture::TearDown();
    }

    // Both files are opened with ">", so they hold the last launch only. Each argument gets its
    // own line, which keeps "b c" apart from two arguments. "${SMITHERY_API_KEY-unset}" has no
    // colon, so "unset" means the variable is absent; a variable that is set but empty gives an
    // empty line.
    QString recorder(const QString& name) const {
        return "printf '%s\\n' \"$@\" > " + home->file(name + ".args") + "; echo \"${SMITHERY_API_KEY-unset}\" > " +
               home->file(name + ".key");
    }

    // Launches, waits for the stand-in to finish and returns its arguments.
    QStringList launched(const GithubMcpServerDefinition& d, const QString& recorderName) {
        // Without this, a launch that recorded nothing would be judged by the arguments of the
        // launch before it.
        QFile::remove(home->file(recorderName + ".args"));
        std::unique_ptr<QProcess> process = await(runtime().launch(d));
        if (process->state() != QProcess::NotRunning) {
            EXPECT_TRUE(await(qCoro(*process).waitForFinished(20s)));
        }
        QString text = QString::fromUtf8(readAll(home->file(recorderName + ".args")));
        // Drops the last newline, so split() adds no empty element at the end: "pkg\n--a\n"
        // becomes {"pkg", "--a"}.
        text.chop(1);
        return text.split('\n');
    }
    // The key file is not removed between launches, so call this right after the launch it is
    // meant for, with the same recorder name.
    QString keySeen(const QString& recorderName) const {
        return QString::fromUtf8(readAll(home->file(recorderName + ".key"))).trimmed();
    }
    // A "virtual environment" whose interpreter is a stand-in that records its arguments.
    QString fakeVenv(const QString& id) {
        // Only the interpreter is put in place, which is enough for a pip server to count as
        // installed. All such environments write to the same python.args, whatever their id.
        const QString dir = GithubMcpRuntimeService::serverDir(id);
        registry_test::writeExecutable(GithubMcpRuntimeService::venvPython(dir), recorder("python"));
        return dir;
    }

    QString rawHost;
    // Optional so that TearDown can end the override before the base class tears down its own
    // state.
    std::optional<ScopedEnv> raw;
};

} // namespace

TEST_F(Scripts_GithubMcpLaunch, ProgramAndArgumentsByInstallKind) {
    // The script name follows from the repository in the requirements URL:
    // ".../mcp-server-pup/..." leads to pup.py in the server's folder. The file is there already,
    // so the launch succeeds although the raw-file host refuses connections.
    const QString scriptDir = fakeVenv("req");
    const QString requirements = rawHost + "/acme/mcp-server-pup/main/requirements.txt";
    registry_test::writeExecutable(scriptDir + "/pup.py", "");
    fakeVenv("py");

    struct Case {
        const char* name;
        GithubMcpServerDefinition definition;
        QString recorder;
        QStringList arguments;
    };
    const std::vector<Case> cases{
        {"uvx with an entry point",
         definition("u1", "uvx", "pkg", withArgs({"--a", "b c"}, "srv-entry")),
         "uvx",
         {"srv-entry", "--a", "b c"}},
        {"uvx without one", definition("u2", "uvx", "pkg", withArgs({"--a"})), "uvx", {"pkg", "--a"}},
        {"npm runs the entry point of the installed version",
         definition("n1", "npm", "@acme/pkg", withArgs({"--a"}, "acme-bin")),
         "npx",
         {"-y", "--package=@acme/pkg@2.0.0", "acme-bin", "--a"}},
        {"npm without one", definition("n2", "npm", "@acme/pkg", withArgs({})), "npx", {"-y", "@acme/pkg@2.0.0"}},
        {"npx ignores the entry point",
         definition("x1", "npx", "@acme/pkg@1.2.3", withArgs({"--a"}, "ignored")),
         "npx",
         {"-y", "@acme/pkg@1.2.3", "--a"}},
        {"smithery runs the pinned tool",
         definition("s1", "smithery", "@acme/hosted", withArgs({"--a"})),
         "npx",
         {"-y", "@smithery/cli@4.11.1", "run", "@acme/hosted", "--a"}},
        {"pip with an entry point",
         definition("py", "pip", "acme-pkg", withArgs({"--a"}, " acme.main ")),
         "python",
         {"-m", "acme.main", "--a"}},
        {"pip without one", definition("py", "pip", "acme-pkg", withArgs({})), "python", {"-m", "acme-pkg"}},
        {"an unknown kind runs like pip",
         definition("py", "cargo", "acme-pkg", withArgs({})),
         "python",
         {"-m", "acme-pkg"}},
        {"a requirements-only repository runs its script",
         definition("req", "pip", requirements, withArgs({"--a"})),
         "python",
         {scriptDir + "/pup.py", "--a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(launched(c.definition, c.recorder), c.arguments);
    }
}

TEST_F(Scripts_GithubMcpLaunch, PlaceholdersAreFilledOrTheirArgumentLeftOutAndValuesMaskedInTheLog) {
    // The envVars fill the placeholders by name. "{{}}" names nothing, so it is passed on as plain
    // text and not treated as a placeholder without a value.
    const auto withToken = definition("t1", "uvx", "pkg",
                                      withArgs({"--token={{API_TOKEN}}", "--keep", "{{API_TOKEN}}:{{USER}}", "{{}}"},
                                               std::nullopt, {{"API_TOKEN", "s3cr3t"}, {"USER", "ann"}}));
    LogCapture logs;
    EXPECT_EQ(launched(withToken, "uvx"), QStringList({"pkg", "--token=s3cr3t", "--keep", "s3cr3t:ann", "{{}}"}));
    // Masking replaces the filled-in values, not whole arguments, so "s3cr3t:ann" is logged as
    // "***:***" with the colon kept. The ordinary value "ann" is hidden too, since no distinction
    // is made between kinds of variable.
    EXPECT_TRUE(logs.contains("[GhMcpRuntime] Launching: uvx pkg --token=*** --keep ***:*** {{}}"))
        << logs.lines().join('\n').toStdString();
    // Looks at every captured line, because the value could also leak through a message other than
    // the launch line.
    for (const QString& line : logs.lines()) EXPECT_FALSE(line.contains("s3cr3t")) << line.toStdString();

    // Names are matched by case: only api_token is set, so {{API_TOKEN}} has no value and
    // "--token=" is left out whole instead of being passed half empty, while {{api_token}} becomes
    // "lower". "--keep" has no placeholder and stays.
    const auto without = definition(
        "t2", "uvx", "pkg",
        withArgs({"--token={{API_TOKEN}}", "--keep", "{{api_token}}"}, std::nullopt, {{"api_token", "lower"}}));
    EXPECT_EQ(launched(without, "uvx"), QStringList({"pkg", "--keep", "lower"}));
}

TEST_F(Scripts_GithubMcpLaunch, SmitheryGetsTheStoredKeyUnlessTheServerSetsItsOwn) {
    // No keyring here: the key is kept in memory, as after a failed store.
    norbrel::SecureStorage::setInstance(norbrel::SecureStorage::forBusAddress("unix:path=" + home->file("no-bus")));
    const auto hosted = definition("s1", "smithery", "@acme/hosted");
    launched(hosted, "npx");
    EXPECT_EQ(keySeen("npx"), "unset");

    // Awaited so that the key is in place before the next launch builds its environment.
    await(norbrel::ExternalToolsSettingsService::instance().saveSmitheryApiKey("stored-key"));
    launched(hosted, "npx");
    EXPECT_EQ(keySeen("npx"), "stored-key");

    // The server's own variable wins over the stored key, which is still set at this point.
    launched(definition("s2", "smithery", "@acme/hosted", withArgs({}, std::nullopt, {{"SMITHERY_API_KEY", "own"}})),
             "npx");
    EXPECT_EQ(keySeen("npx"), "own");
    // Other kinds never get it.
    launched(definition("n1", "npm", "@acme/pkg"), "npx");
    EXPECT_EQ(keySeen("npx"), "unset");
}

TEST_F(Scripts_GithubMcpLaunch, NpxRunsTheRecordedVersionAndResolvesAnOlderInstallOnce) {
    const auto prepared = definition("x1", "npx", "@acme/pkg");
    Progress progress;
    // The install asks npm for the version and records 2.0.0, so the launch after it pins the
    // package although the definition names no version.
    ASSERT_EQ(await(runtime().install(prepared, progress.callback())), std::nullopt);
    EXPECT_EQ(launched(prepared, "npx"), QStringList({"-y", "@acme/pkg@2.0.0"}));

    // Installed before versions were recorded: resolved at the first launch only.
    const auto older = definition("x2", "nodejs", "older-pkg");
    // Forgets the look-ups of the install above, so the file counts only those made for older-pkg.
    QFile::remove(home->file("npm.calls"));
    EXPECT_EQ(launched(older, "npx"), QStringList({"-y", "older-pkg@2.0.0"}));
    EXPECT_EQ(launched(older, "npx"), QStringList({"-y", "older-pkg@2.0.0"}));
    // Two launches but one line: the second launch used the version the first one recorded. A
    // second look-up would add another line and break the equality.
    EXPECT_EQ(readAll(home->file("npm.calls")), "view older-pkg version\n");
    EXPECT_EQ(GithubMcpRuntimeService::pinnedNpxPackage(older), "older-pkg@2.0.0");
}

// Offline, an npm install from before versions were recorded can be pinned by
// neither npm's listing nor the registry: it runs as installed, and later
// launches (each discovery is one) do not ask both again.
TEST_F(Scripts_GithubMcpLaunch, AnNpmInstallThatCannotBePinnedRunsAsInstalledAndIsNotAskedAgain) {
    tool("npm", "echo \"$@\" >> " + home->file("npm.calls") + "; exit 1");
    const auto unpinnable = definition("n9", "npm", "@acme/offline", withArgs({"--a"}));
    EXPECT_EQ(launched(unpinnable, "npx"), QStringList({"-y", "@acme/offline", "--a"}));
    EXPECT_EQ(launched(unpinnable, "npx"), QStringList({"-y", "@acme/offline", "--a"}));
    // Both are asked side by side, so their lines come in either order.
    QStringList calls = QString::fromUtf8(readAll(home->file("npm.calls"))).split('\n', Qt::SkipEmptyParts);
    calls.sort();
    // Each query appears once although there were two launches, so the failed attempt is
    // remembered and not repeated.
    EXPECT_EQ(calls, QStringList({"ls -g --depth=0 --json @acme/offline", "view @acme/offline version"}));
    // Remembering the failure must not leave a pin behind, or a made-up version would be passed to
    // npx.
    EXPECT_EQ(GithubMcpRuntimeService::pinnedNpxPackage(unpinnable), std::nullopt);
}

// A version that npm's listing names is taken as soon as the listing ends: the
// registry's look-up beside it, silent here, is ended instead of waited for.
TEST_F(Scripts_GithubMcpLaunch, AnOlderNpmInstallTakesTheListedVersionWithoutWaitingForTheRegistry) {
    // A fresh value for each run, so the search for leftover processes at the end cannot match
    // those of another test or an earlier run. Child processes inherit the variable.
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
    ScopedEnv tagged("NORBREL_TEST_TAG", tag);
    // The listing answers at once with 1.2.3, while the registry look-up hangs. "exec" makes sleep
    // take over the shell's process, so ending that one process leaves no separate sleep behind.
    tool("npm", "echo \"$@\" >> " + home->file("npm.calls") +
                    "\nif [ \"$1\" = ls ]; then echo '{\"dependencies\":{\"@acme/listed\":{\"version\":\"1.2.3\"}}}'; "
                    "else exec sleep 300; fi");
    runtime().options().registryLookupTimeout = 300s;
    const auto listed = definition("n8", "npm", "@acme/listed");
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(launched(listed, "npx"), QStringList({"-y", "@acme/listed@1.2.3"}));
    // Far below the registry's limit, which a launch waiting for it would reach.
    EXPECT_LT(clock.elapsed(), 150000);
    EXPECT_EQ(GithubMcpRuntimeService::pinnedNpxPackage(listed), "@acme/listed@1.2.3");
    EXPECT_TRUE(test_support::processesWithEnv("NORBREL_TEST_TAG", tag).isEmpty()) << "the registry's npm is left";
}

TEST_F(Scripts_GithubMcpLaunch, RefusalsAndFailuresStartNoServer) {
    // The checks after the loop take a missing file as proof that nothing was started, so none may
    // be left from before.
    QFile::remove(home->file("uvx.args"));
    struct Case {
        const char* name;
        GithubMcpServerDefinition definition;
        QString error;
    };
    // " -x" is trimmed before it is checked, so the leading space does not get it past the rule
    // and the message shows "-x".
    const std::vector<Case> cases{
        {"option-like package", definition("r1", "uvx", " -x"),
         "GhMcpRuntimeError: Invalid package name \"-x\": it must not begin with \"-\"."},
        {"option-like entry point", definition("r2", "npm", "pkg", withArgs({}, "--inspect")),
         "GhMcpRuntimeError: Invalid package name \"--inspect\": it must not begin with \"-\"."},
        {"unsafe id of a pip server", definition("../r3", "pip", "pkg"),
         "GhMcpRuntimeError: Invalid server id \"../r3\": it must be one plain folder name"},
        {"a requirements-only repository without its script",
         definition("req", "pip", rawHost + "/acme/mcp-server-pup/main/requirements.txt"),
         "GhMcpRuntimeError: This pip server is a requirements-only repo and its runnable source script could not "
         "be fetched. The server must provide a Python file in the repository root (for example puppeteer.py)."},
    };
    // With an interpreter in place, the script is all that the "req" case lacks. No pup.py is
    // written here and the raw-file host refuses connections, so the fetch fails and gives the
    // expected message.
    fakeVenv("req");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf([&] { await(runtime().launch(c.definition)); }), c.error);
    }
    EXPECT_FALSE(QFileInfo::exists(home->file("uvx.args")));
    EXPECT_FALSE(QFileInfo::exists(home->file("npx.args")));
    EXPECT_FALSE(QFileInfo::exists(home->file("python.args")));

    // uvx missing: only the machine's PATH, which has none.
    path.reset();
    EXPECT_EQ(errorOf([&] { await(runtime().launch(definition("u", "uvx", "pkg"))); }),
              "GhMcpRuntimeError: uvx not found. Install uv and restart the app.");

    // An interpreter that cannot be run.
    const QString dir = GithubMcpRuntimeService::serverDir("bad");
    // The interpreter is created as an empty file without execute permission. It exists, so it
    // does not count as a missing environment to be reinstalled, but starting it fails.
    QDir().mkpath(dir + "/.venv/bin");
    QFile python(GithubMcpRuntimeService::venvPython(dir));
    ASSERT_TRUE(python.open(QIODevice::WriteOnly));
    python.close();
    // Only the beginning is compared, since the reason after the colon depends on the system.
    EXPECT_TRUE(errorOf([&] {
                    await(runtime().launch(definition("bad", "pip", "pkg")));
                }).startsWith("GhMcpRuntimeError: Failed to launch Server bad: "));
}

namespace {

// Registry servers run by the scripted stdio server: a pip server whose
// interpreter is the machine's python3, running the fixture as a module.
class Scripts_GithubMcpDiscovery : public RuntimeFixture {
protected:
    // switches is a copy, so the pid-file option is added without touching the caller's list. The
    // entry point is set, so "-m stdio_mcp_server" is run and the package name "stdio-fixture" is
    // never resolved.
    GithubMcpServerDefinition scripted(const QString& id, QStringList switches) {
        const QString dir = GithubMcpRuntimeService::serverDir(id);
        QDir().mkpath(dir + "/.venv/bin");
        QFile::link(QStandardPaths::findExecutable("python3"), GithubMcpRuntimeService::venvPython(dir));
        switches << "--pid-file" << pidFile(id);
        return definition(
            id, "pip", "stdio-fixture",
            withArgs(switches, "stdio_mcp_server", {{"PYTHONPATH", kFixtureDir}, {"NORBREL_TEST_TAG", tag}}));
    }
    // Inherited by everything a server starts, so a process is found before it could write a pid file.
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString pidFile(const QString& id) const { return home->file(id + ".pid"); }
    // Gives 0 for text that is not a number, such as an empty file. Callers test for more than 1
    // before trusting it, because kill() with 0 or -1 addresses the caller's own group or every
    // process instead of the server's group.
    qint64 pidOf(const QString& id) const { return readAll(pidFile(id)).toLongLong(); }
};

} // namespace

TEST_F(Scripts_GithubMcpDiscovery, ToolNamesOrAnEmptyListAndNoProcessLeft) {
    // Compared in order, and its length is the 7 in the expected log lines, so a tool added to the
    // scripted server has to be added here and there.
    const QStringList all{"echo", "add", "env", "args", "fail", "plain", "spawn"};
    struct Case {
        const char* name;
        QStringList switches;
        QStringList tools;
        QString logged;
        // Set for cases that may run into the limit. The limit is then 1500 ms, which the messages
        // show in whole seconds as "after 1s".
        bool shortLimit = false;
    };
    // The ids in the expected lines come from the position in this list: the fourth case is d3,
    // the fifth d4. Inserting or reordering cases means changing those names. The log text also
    // tells a valid empty answer from a failure, since both give an empty list.
    const std::vector<Case> cases{
        {"plain", {}, all, "[GhMcpRuntime] Discovered 7 tools for local server name-d0"},
        {"log text between replies", {"--chatter", "--notify"}, all, "[StdioMCP] Unparseable line: server log:"},
        {"a newer revision answered", {"--protocol-version", "2025-06-18"}, all, "Discovered 7 tools"},
        {"an empty result", {"--empty-tools"}, {}, "[GhMcpRuntime] Discovered 0 tools for local server name-d3"},
        {"an unknown revision answered",
         {"--protocol-version", "1999-01-01"},
         {},
         "[GhMcpRuntime] Failed to discover local tools for name-d4: GhMcpRuntimeError: the server answered protocol "
         "version \"1999-01-01\", which this client does not speak"},
        {"silence",
         {"--silent"},
         {},
         "[GhMcpRuntime] Failed to discover local tools for name-d5: TimeoutException: MCP request \"initialize\" "
         "timed "
         "out after 1s",
         true},
        {"the id answered as text", {"--string-ids"}, {}, "timed out after 1s", true},
        {"exit during initialize", {"--exit-on-init", "1"}, {}, "Failed to discover local tools for name-d7", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = "d" + QString::number(n++);
        // A limit that must pass is short; one that must not also covers the interpreter's start on a busy machine.
        runtime().options().discoveryTimeout = c.shortLimit ? 1500ms : 120000ms;
        // Created anew for each case, so a line logged by an earlier case cannot satisfy the
        // checks of this one.
        LogCapture logs;
        EXPECT_EQ(await(runtime().discoverLocalMcpTools(scripted(id, c.switches))), c.tools);
        EXPECT_TRUE(logs.contains("[GhMcpRuntime] Launching process for temporary discovery: name-" + id));
        EXPECT_TRUE(logs.contains(c.logged)) << logs.lines().join('\n').toStdString();
        EXPECT_TRUE(test_support::processesWithEnv("NORBREL_TEST_TAG", tag).isEmpty()) << "a server process is left";
        // A server that got as far as writing its pid: its whole group is gone.
        if (const qint64 pid = pidOf(id); pid > 1 || !c.shortLimit) {
            // With a short limit the server may be ended before it writes its pid, and then this
            // block is skipped. With the long limit the pid has to be there, so a missing one
            // fails here.
            EXPECT_GT(pid, 1);
            // A negative pid addresses the whole process group and signal 0 only asks whether it
            // exists, so a non-zero result means that no member is left. This relies on the server
            // leading its own group, its pid being the group's id.
            EXPECT_NE(::kill(-static_cast<pid_t>(pid), 0), 0) << "a process of the server's group is left";
        }
    }
}

TEST_F(Scripts_GithubMcpDiscovery, ACancelEndsASilentServerAtOnceAndLeavesNoProcess) {
    // The limit is far off: only the cancel can end this wait.
    runtime().options().discoveryTimeout = 120000ms;
    mcp_core::CancelToken cancel;
    // The task starts running when it is called, not when it is awaited, so the server can come up
    // while the next line waits and the cancel arrives in the middle of the handshake.
    auto discovering = runtime().discoverLocalMcpTools(scripted("c1", {"--silent"}), cancel);
    // Keeps the event loop turning while it waits, without which the discovery could not go on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pidOf("c1") > 1; }, 60000)) << "the server never started";
    QElapsedTimer clock;
    clock.start();
    cancel.cancel();
    // A cancel ends in an empty list, like a failed discovery, and not in an exception.
    EXPECT_EQ(await(std::move(discovering)), QStringList());
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_TRUE(test_support::waitForTaggedProcessesGone("NORBREL_TEST_TAG", tag, 10s));
    EXPECT_NE(::kill(-static_cast<pid_t>(pidOf("c1")), 0), 0) << "a process of the server's group is left";

    // Cancelled before it starts: nothing is launched.
    LogCapture logs;
    // Uses the same token, which stays cancelled once cancel() has been called.
    EXPECT_EQ(await(runtime().discoverLocalMcpTools(scripted("c2", {}), cancel)), QStringList());
    EXPECT_FALSE(logs.contains("Launching process for temporary discovery: name-c2"));
}

TEST_F(Scripts_GithubMcpDiscovery, ALaunchFailureGivesAnEmptyList) {
    LogCapture logs;
    // The package name is refused before a process exists. launch() throws for this, whereas
    // discovery turns the error into a log line and an empty list.
    EXPECT_EQ(await(runtime().discoverLocalMcpTools(definition("f1", "uvx", "-x"))), QStringList());
    EXPECT_TRUE(
        logs.contains("[GhMcpRuntime] Failed to discover local tools for name-f1: GhMcpRuntimeError: Invalid "
                      "package name \"-x\": it must not begin with \"-\"."));
}

TEST_F(Scripts_GithubMcpDiscovery, TheReferenceServerOverStdio) {
    const QString entry = test_support::ServerEverything::entryScript();
    ASSERT_TRUE(QFileInfo::exists(entry)) << "scripts/deps installs server-everything";
    // Installed globally in a prefix of its own: npx finds it there and fetches nothing.
    const QString prefix = home->file("npm-global");
    QDir().mkpath(prefix + "/bin");
    ASSERT_TRUE(QFile::link(entry, prefix + "/bin/mcp-server-everything"));
    ScopedEnv npmPrefix("npm_config_prefix", prefix);
    // Makes npm fail instead of downloading if the linked copy is not found, so the test cannot
    // pass by using the network.
    ScopedEnv offline("npm_config_offline", QString("true"));
    ScopedEnv notifier("npm_config_update_notifier", QString("false"));
    const auto everything = definition("everything", "npm", "@modelcontextprotocol/server-everything",
                                       withArgs({"stdio"}, "mcp-server-everything", {{"NORBREL_TEST_TAG", tag}}));

    // The limit is not under test here; npx and node start slowly on a busy machine.
    runtime().options().discoveryTimeout = 120s;
    const QStringList tools = await(runtime().discoverLocalMcpTools(everything));
    EXPECT_TRUE(tools.contains("echo")) << tools.join(',').toStdString();
    EXPECT_TRUE(tools.contains("add")) << tools.join(',').toStdString();
    EXPECT_TRUE(test_support::waitForTaggedProcessesGone("NORBREL_TEST_TAG", tag, 10s));

    // Two requests at once on one client, both answered.
    auto client = norbrel::StdioMcpClient::create(await(runtime().launch(everything)));
    // Read while the client still runs its process, because the group is checked after dispose().
    const qint64 pgid = client->processId();
    // MCP requires this order: the initialize reply first, then the notification, and only then
    // requests such as tools/call.
    await(client->request("initialize", norbrel::StdioMcpClient::initializeParams(), 60s));
    await(client->notify());
    // message is taken by value, so it lives in the coroutine's own frame. client is captured by
    // reference through the lambda object, so both must outlive the task; they do, as the tasks
    // are awaited further down in this same scope.
    auto ask = [&client](QString message) -> QCoro::Task<QString> {
        mcp_core::Json params = mcp_core::Json::object();
        params["name"] = "echo";
        params["arguments"] = mcp_core::Json::object({{"message", message.toStdString()}});
        const mcp_core::Json reply = co_await client->request("tools/call", params, 60s);
        co_return QString::fromStdString(reply.at("result").at("content").at(0).at("text").get<std::string>());
    };
    auto both = [&]() -> QCoro::Task<QStringList> {
        // Both tasks are started before either is awaited, so two requests are open on the client
        // at once. Awaiting the first before creating the second would send them one after the
        // other and test nothing new.
        auto first = ask("one");
        auto second = ask("two");
        // The replies must be matched to their requests: if they were swapped, a would hold "Echo:
        // two" and the comparison would fail.
        const QString a = co_await std::move(first);
        const QString b = co_await std::move(second);
        co_return QStringList{a, b};
    };
    EXPECT_EQ(await(both()), QStringList({"Echo: one", "Echo: two"}));
    await(client->dispose());
    EXPECT_TRUE(test_support::waitForTaggedProcessesGone("NORBREL_TEST_TAG", tag, 10s));
    // Polls for up to 10 s, since the last members of the group may take a moment to disappear.
    EXPECT_TRUE(QTest::qWaitFor([pgid] { return ::kill(-static_cast<pid_t>(pgid), 0) != 0; }, 10000));
}

namespace {

class Scripts_GithubMcpPipLaunch : public registry_test::PipRuntimeFixture {};

} // namespace

TEST_F(Scripts_GithubMcpPipLaunch, AMissingInterpreterIsReinstalledSilentlyOrTheLaunchFails) {
    const auto server = definition("pyl", "pip", "norbrel-fixture", withArgs({}, "norbrel_fixture"));
    const QString dir = GithubMcpRuntimeService::serverDir("pyl");
    const QString python = GithubMcpRuntimeService::venvPython(dir);
    {
        // Has to outlive both the install and the reinstall that discovery triggers, as each gets
        // the package from it. It ends with this block, before the part that needs an unreachable
        // index.
        LocalIndex index(wheels);
        ASSERT_EQ(await(runtime().install(server, {})), std::nullopt);
        // Removes just the interpreter and leaves the rest of the environment, so what triggers
        // the reinstall is the missing interpreter and not a missing folder.
        ASSERT_TRUE(QFile::remove(python));
        // The limit is not under test; a reinstall comes before the handshake.
        runtime().options().discoveryTimeout = 120s;
        // The tool name comes from the installed package itself, so this shows that the
        // reinstalled environment can run the module and not only that the file is back.
        EXPECT_EQ(await(runtime().discoverLocalMcpTools(server)), QStringList({"fixture_tool"}));
        EXPECT_TRUE(QFileInfo::exists(python));
    }

    // The environment gone and the package index out of reach.
    ASSERT_TRUE(QDir(dir + "/.venv").removeRecursively());
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    // Built before probe.close(), while the port number can still be read. Once the port is
    // closed, pip's connection to it is refused.
    ScopedEnv indexUrl("PIP_INDEX_URL", QString("http://127.0.0.1:%1/simple").arg(probe.serverPort()));
    probe.close();
    // Without retries pip gives up at the first refused connection instead of pausing and trying
    // again.
    ScopedEnv retries("PIP_RETRIES", QString("0"));
    // Calls launch() directly, because discovery would hide the error behind an empty list. Only
    // its start is compared below, as pip's own output follows the line break.
    const QString error = errorOf([&] { await(runtime().launch(server)); });
    EXPECT_TRUE(
        error.startsWith("GhMcpRuntimeError: Pip environment is missing and reinstall failed: pip install failed:\n"))
        << error.toStdString();
}
