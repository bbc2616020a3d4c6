/*
 * Exercises LocalMcpRuntime: it splits and builds launch arguments, picks server folders, looks
 * for node and uv, and installs or removes servers by npm, pip, npx and uvx. Tests that need tools
 * or packages write them into a temporary folder, point environment variables at them, and then
 * await the coroutine under test. The runtime's options are shared by the whole process, so a test
 * that changes them has to reset them before it ends. Progress reports are gathered through a
 * callback and mostly compared as one list, which fixes both their texts and their order. The pip,
 * npm and login-shell tests run the real tools of the machine.
 */
#include "mcp_core/mcp/local_mcp_exception.h"
#include "mcp_core/mcp/local_mcp_runtime.h"
#include "mcp_core/utils/json_read.h"

#include "tests/support/coro.h"
#include "tests/support/fake_npm_registry.h"
#include "tests/support/process_gone.h"
#include "tests/support/temp_home.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

using mcp_core::EnvVarList;
using mcp_core::LocalInstallProgress;
using mcp_core::LocalInstallStep;
using mcp_core::LocalMcpRuntime;
using mcp_core::McpServerConfig;
using test_support::await;
using test_support::ScopedEnv;
using test_support::TempHome;

namespace {

// An id set by the test is kept and only an empty one becomes server-1, so a test that looks for a
// folder by name sets its own id, and one that needs an empty id cannot use this helper.
McpServerConfig localServer(McpServerConfig::Fields f) {
    f.isLocal = true;
    if (f.id.isEmpty()) f.id = QStringLiteral("server-1");
    return McpServerConfig(std::move(f));
}

// Makes a fake tool: a shell script its owner may execute, with parent folders created as needed.
// The file is closed before anything runs it, because Linux refuses to execute a file still open
// for writing. A failed ASSERT_TRUE returns from this helper alone; the calling test goes on.
void writeScript(const QString& path, const QString& body) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(("#!/bin/sh\n" + body + "\n").toUtf8());
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Writes the bytes as given, without the execute right. WriteOnly truncates, so a second call
// replaces the old content, which the login-shell test uses to swap its profile. The file is
// closed when the QFile goes out of scope.
void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Detection asks the login shells first; the tests that place fake tools on
// PATH switch them off so that the machine's own tools cannot answer first.
struct NoLoginShells {
    NoLoginShells() { LocalMcpRuntime::options().loginShells.clear(); }
    // Runs on every way out of a test, a failed ASSERT or a skip included. The step-limit test
    // also relies on it to undo its installTimeout.
    ~NoLoginShells() { LocalMcpRuntime::resetOptions(); }
};

// The callback keeps a pointer to this object, so a Progress must stay alive and in place until
// the install it was handed to has ended.
struct Progress {
    std::vector<LocalInstallProgress> reports;
    mcp_core::LocalInstallProgressCallback callback() {
        return [this](const LocalInstallProgress& p) { reports.push_back(p); };
    }
    QStringList messages() const {
        QStringList out;
        for (const auto& r : reports) out << r.message;
        return out;
    }
};

} // namespace

// A quoted run joins whatever touches it: --dir="/a b/c" loses its quotes and stays one argument,
// and x""y becomes xy. An unclosed run reaches to the end of the text. Empty pieces are dropped,
// so no input here yields an empty argument.
TEST(Mcp_LocalMcpRuntime, SplitsArgumentTexts) {
    struct Case {
        const char* text;
        QStringList expected;
    } cases[] = {
        {"--root \"My Files\" -v", {"--root", "My Files", "-v"}},
        {"a  b   c", {"a", "b", "c"}},
        {"'say \"hi\"'", {"say hi"}}, // the other quote inside a run is dropped
        {"\"it's\"", {"its"}},
        {"a\\\"b", {"a\\\"b"}}, // backslash and quote both stay
        {"x\"\"y", {"xy"}},
        {"\"\"", {}}, // an empty quoted run gives nothing
        {"", {}},
        {"   ", {}},
        {"tab\there", {"tab\there"}}, // only the space separates
        {"--dir=\"/a b/c\" next", {"--dir=/a b/c", "next"}},
        {"'unclosed run", {"unclosed run"}},
    };
    for (const auto& c : cases) EXPECT_EQ(LocalMcpRuntime::_splitArgs(QString::fromUtf8(c.text)), c.expected) << c.text;
}

// The cases fix who supplies the arguments. A custom command that is not blank wins and gives an
// empty list. After it a known install method uses the argument text, whatever the local command
// says. With no method, a local command containing a blank gives an empty list and one without a
// blank takes the text.
TEST(Mcp_LocalMcpRuntime, BuildsLaunchArguments) {
    const QString cwd = QDir::currentPath();
    struct Case {
        const char* label;
        McpServerConfig::Fields fields;
        QStringList expected;
    };
    // The default package name does not contain "filesystem", so cases made here do not get the
    // current folder added unless they change the package or the name.
    auto fields = [](QString url, std::optional<QString> method, std::optional<EnvVarList> env = std::nullopt) {
        McpServerConfig::Fields f;
        f.url = std::move(url);
        f.localInstallMethod = std::move(method);
        f.localEnvVars = std::move(env);
        f.localPackage = QStringLiteral("some-server");
        return f;
    };
    std::vector<Case> cases;
    cases.push_back({"plain split", fields(" --root \"My Files\" -v ", "npx"), {"--root", "My Files", "-v"}});
    // The variables are replaced one after another over the whole text. A is handled before B, so
    // {{A}}{{B}} first becomes {{B}}{{B}} and then bb; the other order would leave a placeholder
    // behind.
    cases.push_back(
        {"env placeholders in map order",
         fields("--token={{TOKEN}} {{A}}{{B}}", "uvx", EnvVarList{{"TOKEN", "abc"}, {"A", "{{B}}"}, {"B", "b"}}),
         {"--token=abc", "bb"}});
    // Only the argument holding the unresolved placeholder goes. The --key in front of it stays,
    // and keep moves up beside it.
    cases.push_back({"missing key drops the argument", fields("--key {{MISSING}} keep", "npx"), {"--key", "keep"}});
    cases.push_back(
        {"empty value drops the argument", fields("{{EMPTY}} keep", "npx", EnvVarList{{"EMPTY", ""}}), {"keep"}});
    cases.push_back({"allowed dirs", fields("{{allowed_dirs}}", "npx"), {cwd}});
    {
        auto f = fields("--a b", "npx");
        f.customLaunchCommand = QStringLiteral("node server.js");
        cases.push_back({"custom command carries its own", f, {}});
    }
    {
        auto f = fields("--a b", std::nullopt);
        f.customLaunchCommand = QStringLiteral("   ");
        f.localCommand = QStringLiteral("python3 server.py");
        cases.push_back({"blank custom command ignored, command with blank carries its own", f, {}});
    }
    {
        auto f = fields("--a b", std::nullopt);
        f.localCommand = QStringLiteral("my-server");
        cases.push_back({"command without blank takes the arguments", f, {"--a", "b"}});
    }
    {
        auto f = fields("--a", "npm");
        f.localCommand = QStringLiteral("node x.js");
        cases.push_back({"known method ignores the command", f, {"--a"}});
    }
    {
        auto f = fields("", "npx");
        f.localPackage = QStringLiteral("@modelcontextprotocol/server-filesystem");
        cases.push_back({"filesystem without arguments gets the current folder", f, {cwd}});
    }
    {
        // The missing key leaves no argument, so the default is decided on the resolved list and
        // not on the raw text. With the package reset only the name is left to match, and its
        // capitals show that case does not count.
        auto f = fields("{{MISSING}}", "npx");
        f.localPackage.reset();
        f.name = QStringLiteral("My FileSystem");
        cases.push_back({"filesystem by name", f, {cwd}});
    }
    for (const auto& c : cases)
        EXPECT_EQ(LocalMcpRuntime::buildLaunchArgs(localServer(c.fields)), c.expected) << c.label;
}

TEST(Mcp_LocalMcpRuntime, ServerFoldersLiveUnderTheHomeFolder) {
    TempHome home;
    const QString root = home.path() + "/.mcp_playground/mcp-local-servers";
    EXPECT_EQ(LocalMcpRuntime::serverRootDir(), root);
    EXPECT_EQ(LocalMcpRuntime::serverDir("abc"), root + "/abc");
    // Asking for the path also creates the folder, as nothing else in this test made it.
    EXPECT_TRUE(QFileInfo(root + "/abc").isDir());
    EXPECT_EQ(LocalMcpRuntime::pythonVenvExe("/srv/x"), QString("/srv/x/.venv/bin/python"));
    EXPECT_EQ(LocalMcpRuntime::_pipExe("/srv/x"), QString("/srv/x/.venv/bin/pip"));
    EXPECT_EQ(LocalMcpRuntime::siblingTool("/opt/node/bin/node", "npm"), QString("/opt/node/bin/npm"));
    // A bare tool name has no folder to share, so its sibling stays a bare name too.
    EXPECT_EQ(LocalMcpRuntime::siblingTool("node", "npm"), QString("npm"));

    // With neither variable set the root is relative to the current folder. Only serverRootDir is
    // asked here, since serverDir would create folders wherever the tests happen to run.
    ScopedEnv noHome("HOME", std::nullopt);
    ScopedEnv noProfile("USERPROFILE", std::nullopt);
    EXPECT_EQ(LocalMcpRuntime::serverRootDir(), QString("./.mcp_playground/mcp-local-servers"));
}

// An id becomes exactly one folder name below the root. Anything that is empty, is a dot name, or
// has more than one path step is refused in three places: the check says no, serverDir throws, and
// uninstall answers false without deleting.
TEST(Mcp_LocalMcpRuntime, RefusesServerIdsThatLeaveTheirFolder) {
    TempHome home;
    const QString root = home.path() + "/.mcp_playground/mcp-local-servers";
    // Something beside the root that "../x" would point at.
    writeFile(home.path() + "/.mcp_playground/x/keep.txt", "precious");
    // The ids "" and "." would lead to the root itself, so a deletion that followed them would
    // take this file along.
    writeFile(root + "/keep.txt", "root file");

    for (const QString& id : {QString("../x"), QString(".."), QString("."), QString(""), QString("a/b"),
                              QString("/tmp"), QString("x/../..")}) {
        EXPECT_FALSE(LocalMcpRuntime::isSafeServerId(id)) << id.toStdString();
        EXPECT_THROW(LocalMcpRuntime::serverDir(id), mcp_core::LocalMcpException) << id.toStdString();
        // Read from JSON, so that an empty id stays empty.
        const McpServerConfig config = McpServerConfig::fromJson(mcp_core::Json{{"id", id.toStdString()}});
        // If the config had replaced the id, for instance the empty one, the uninstall below would
        // be tried on another folder and prove nothing.
        ASSERT_EQ(config.id(), id);
        EXPECT_FALSE(await(LocalMcpRuntime::uninstall(config))) << id.toStdString();
    }
    EXPECT_TRUE(QFile::exists(home.path() + "/.mcp_playground/x/keep.txt"));
    EXPECT_TRUE(QFile::exists(root + "/keep.txt"));
    // Dots matter only when they make up a whole path step: a..b and .hidden are ordinary folder
    // names, and a blank is allowed.
    for (const QString& id : {QString("abc"), QString("my server"), QString("a..b"), QString(".hidden")})
        EXPECT_TRUE(LocalMcpRuntime::isSafeServerId(id)) << id.toStdString();
}

TEST(Mcp_LocalMcpRuntime, UninstallDeletesOnlyTheServerFolder) {
    TempHome home;
    McpServerConfig::Fields f;
    f.id = "srv";
    const McpServerConfig config = localServer(f);
    const QString dir = LocalMcpRuntime::serverDir("srv");
    writeFile(dir + "/.venv/bin/python", "x");
    // A link inside the folder must not lead the deletion outside.
    writeFile(home.path() + "/outside/data.txt", "keep");
    // Deleting recursively through this link would reach data.txt, so the link has to be removed
    // as an entry and not entered.
    ASSERT_TRUE(QFile::link(home.path() + "/outside", dir + "/linked"));

    EXPECT_TRUE(await(LocalMcpRuntime::uninstall(config)));
    EXPECT_FALSE(QFileInfo::exists(dir));
    EXPECT_TRUE(QFile::exists(home.path() + "/outside/data.txt"));
    EXPECT_TRUE(await(LocalMcpRuntime::uninstall(config))); // nothing left: still fine

    // A server folder that is itself a link: the link goes, its target stays.
    const QString root = LocalMcpRuntime::serverRootDir();
    // QFile::link does not replace an existing entry, so this works only because the uninstall
    // above removed the folder. A call of serverDir("srv") before this line would create it again.
    ASSERT_TRUE(QFile::link(home.path() + "/outside", root + "/srv"));
    EXPECT_TRUE(await(LocalMcpRuntime::uninstall(config)));
    // isSymLink looks at the entry itself and not at what it leads to, so it answers for the link
    // alone.
    EXPECT_FALSE(QFileInfo(root + "/srv").isSymLink());
    EXPECT_TRUE(QFile::exists(home.path() + "/outside/data.txt"));
}

// The four standard folders are appended in a fixed order, and one that is already there is
// neither repeated nor moved. For ":/a::/bin:" the empty entries go, /a and /bin keep their
// places, and the three folders still absent follow.
TEST(Mcp_LocalMcpRuntime, AugmentedEnvCompletesPath) {
    struct Case {
        const char* label;
        QString path;
        std::optional<EnvVarList> base;
        std::optional<QString> extra;
        QString expected;
    } cases[] = {
        {"/usr/bin keeps its place", "/custom:/usr/bin", std::nullopt, std::nullopt,
         "/custom:/usr/bin:/opt/homebrew/bin:/usr/local/bin:/bin"},
        {"empty entries dropped", ":/a::/bin:", std::nullopt, std::nullopt,
         "/a:/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin"},
        {"extra folder in front", "/a", std::nullopt, QString("/x/bin"),
         "/x/bin:/a:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin"},
        {"extra folder already present stays", "/a:/x/bin", std::nullopt, QString("/x/bin"),
         "/a:/x/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin"},
        {"empty extra folder ignored", "/a", std::nullopt, QString(""),
         "/a:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin"},
        {"base PATH overrides", "/a", EnvVarList{{"PATH", "/b"}}, std::nullopt,
         "/b:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin"},
    };
    for (const auto& c : cases) {
        ScopedEnv path("PATH", c.path);
        EXPECT_EQ(LocalMcpRuntime::augmentedEnv(c.base, c.extra).value("PATH"), c.expected) << c.label;
    }
    // Without a PATH the result is just the four standard folders, with no empty entry in front;
    // an empty entry would mean the current folder to a Unix shell.
    ScopedEnv unset("PATH", std::nullopt);
    EXPECT_EQ(LocalMcpRuntime::augmentedEnv().value("PATH"), QString("/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin"));
    ScopedEnv app("NORBREL_TEST_VAR", QString("app"));
    // A variable of the server replaces the application's variable of the same name, while those
    // it does not mention, such as HOME, pass through.
    const auto env = LocalMcpRuntime::augmentedEnv(EnvVarList{{"EXTRA", "1"}, {"NORBREL_TEST_VAR", "server"}});
    EXPECT_EQ(env.value("EXTRA"), QString("1"));
    EXPECT_EQ(env.value("NORBREL_TEST_VAR"), QString("server"));
    EXPECT_EQ(env.value("HOME"), qEnvironmentVariable("HOME"));
}

TEST(Mcp_LocalMcpRuntime, CandidatePathsInOrderWithoutRepeats) {
    TempHome home;
    // The bare name comes first, then the PATH folders, then the fixed ones. The empty entry and
    // the second /opt/a add nothing, and /usr/bin is not listed again among the fixed folders.
    // Here /usr/local/bin comes before /opt/homebrew/bin, unlike in augmentedEnv.
    ScopedEnv path("PATH", QString("/opt/a::/usr/bin:/opt/a"));
    EXPECT_EQ(LocalMcpRuntime::_unixCandidates("node"),
              QStringList({"node", "/opt/a/node", "/usr/bin/node", "/usr/local/bin/node", "/opt/homebrew/bin/node",
                           "/bin/node", home.path() + "/.local/bin/node"}));
}

// Candidates are run in turn, and one that is too old, prints no version or exits with an error is
// passed over. The broken one prints v22.0.0 but exits with 1, so its output alone does not count.
// The good one sits exactly on the lower bound, 18.
TEST(Mcp_LocalMcpRuntime, DetectsNodeEighteenOrLater) {
    TempHome home;
    NoLoginShells noShells;
    const QString old = home.path() + "/old", junk = home.path() + "/junk", broken = home.path() + "/broken",
                  good = home.path() + "/good";
    writeScript(old + "/node", "echo v16.20.0");
    writeScript(junk + "/node", "echo 'not a version'");
    writeScript(broken + "/node", "echo v22.0.0; exit 1");
    writeScript(good + "/node", "echo v18.0.0");
    ScopedEnv path("PATH", QStringList{old, junk, broken, good, "/usr/bin", "/bin"}.join(':'));
    EXPECT_EQ(await(LocalMcpRuntime::detectNode()), std::optional<QString>(good + "/node"));

    EXPECT_EQ(LocalMcpRuntime::_majorVersion("v16.20.0"), 16);
    EXPECT_EQ(LocalMcpRuntime::_majorVersion(" v18.0.0\n"), 18);
    // Text without a version gives 0, which lies below the bound of 18 and so counts as too old.
    EXPECT_EQ(LocalMcpRuntime::_majorVersion("junk"), 0);
    EXPECT_EQ(LocalMcpRuntime::_majorVersion(""), 0);
}

// The search looks in node_modules beside node first and then in ../lib, and within one folder
// npx-cli.js wins over npx.js. A bare "node" has no folder to start from and finds nothing.
TEST(Mcp_LocalMcpRuntime, FindsNpxScriptBesideNode) {
    QTemporaryDir dir;
    const QString d = dir.path();
    writeFile(d + "/a/bin/node_modules/npm/bin/npx-cli.js", "");
    writeFile(d + "/a/bin/node_modules/npm/bin/npx.js", "");
    writeFile(d + "/b/lib/node_modules/npm/bin/npx.js", "");
    // The folder must exist although it stays empty: the system resolves b/bin/../lib step by step
    // and fails when b/bin is not there.
    QDir().mkpath(d + "/b/bin");
    QDir().mkpath(d + "/c/bin");
    EXPECT_EQ(LocalMcpRuntime::findNpxCli(d + "/a/bin/node"),
              std::optional<QString>(d + "/a/bin/node_modules/npm/bin/npx-cli.js"));
    // The expected path keeps its "..", so normalising the result would break this comparison.
    EXPECT_EQ(LocalMcpRuntime::findNpxCli(d + "/b/bin/node"),
              std::optional<QString>(d + "/b/bin/../lib/node_modules/npm/bin/npx.js"));
    EXPECT_EQ(LocalMcpRuntime::findNpxCli(d + "/c/bin/node"), std::nullopt);
    EXPECT_EQ(LocalMcpRuntime::findNpxCli("node"), std::nullopt);
}

TEST(Mcp_LocalMcpRuntime, LoginShellLookupUsesTheProfileAndCannotHang) {
    TempHome home;
    const QString tools = home.path() + "/tools";
    writeScript(tools + "/uvx", "echo 'uv 0.4.0'");
    // A login bash reads this profile from the temporary home. The test leaves its own PATH alone,
    // so only a lookup through the shell can come upon tools/uvx.
    writeFile(home.path() + "/.bash_profile", ("export PATH=" + tools + ":$PATH\n").toUtf8());
    // The first shell does not exist, so the lookup has to move on to the next one instead of
    // giving up.
    LocalMcpRuntime::options().loginShells = {"/nonexistent/zsh", "/bin/bash"};
    EXPECT_EQ(await(LocalMcpRuntime::_resolveViaShell("uvx")), std::optional<QString>(tools + "/uvx"));
    EXPECT_EQ(await(LocalMcpRuntime::detectUv()), std::optional<QString>(tools + "/uvx"));
    EXPECT_EQ(await(LocalMcpRuntime::_resolveViaShell("no-such-tool-here")), std::nullopt);

    Progress progress;
    McpServerConfig::Fields f;
    f.localInstallMethod = "uvx";
    f.localPackage = "mcp-server-time";
    EXPECT_EQ(await(LocalMcpRuntime::install(localServer(f), progress.callback())), std::nullopt);
    EXPECT_EQ(progress.messages(), QStringList({"Checking for uvx...", "uvx server marked ready."}));

    // A profile that never finishes is cut off by the time limit.
    writeFile(home.path() + "/.bash_profile", "sleep 30\n");
    LocalMcpRuntime::options().shellTimeout = std::chrono::milliseconds(500);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(await(LocalMcpRuntime::_resolveViaShell("uvx")), std::nullopt);
    // The shell gets 500 ms and the profile sleeps for 30 s. The bound of 5 s leaves room for a
    // busy machine and still lies far below the sleep.
    EXPECT_LT(clock.elapsed(), 5000);
    LocalMcpRuntime::resetOptions();
}

TEST(Mcp_LocalMcpRuntime, UvxInstallWithoutUvFails) {
    TempHome home;
    NoLoginShells noShells;
    ScopedEnv path("PATH", QString("/nonexistent"));
    // The search goes on to fixed folders after PATH, so a uvx installed there would be found and
    // the failure could not be staged.
    if (QFileInfo::exists("/usr/local/bin/uvx") || QFileInfo::exists("/usr/bin/uvx")) GTEST_SKIP() << "uv installed";
    Progress progress;
    McpServerConfig::Fields f;
    f.localInstallMethod = "uvx";
    EXPECT_EQ(await(LocalMcpRuntime::install(localServer(f), progress.callback())),
              std::optional<QString>("uvx executable not found. Please install uv and try again."));
    // ASSERT, because the next line reads the first element. The failure comes back as the result
    // and adds no report of its own.
    ASSERT_EQ(progress.reports.size(), 1u);
    EXPECT_EQ(progress.reports[0].step, LocalInstallStep::detecting);
}

// An install step that never ends (a registry that does not answer) is
// given up at its limit with the processes of its group, and says so.
TEST(Mcp_LocalMcpRuntime, AnInstallStepPastItsLimitEndsWithItsGroup) {
    struct Case {
        const char* method;
        const char* tool;
        const char* script;
        const char* error;
    };
    // Each script puts sleep in the background and waits, so the step has a child that would live
    // on if only the tool were ended. The python3 fakes answer --version at once to get past
    // detection. In the third case python3 then writes a .venv/bin/pip that hangs in its turn,
    // which moves the timeout on to the pip step.
    const std::vector<Case> cases = {
        {"npm", "npm", "sleep 300 & wait", "npm install failed: timed out after 1 s"},
        {"pip", "python3", "case \"$1\" in --version) echo 'Python 3.11.4';; *) sleep 300 & wait;; esac",
         "Python venv creation failed: timed out after 1 s"},
        {"pip", "python3",
         "case \"$1\" in --version) echo 'Python 3.11.4';; *) mkdir -p .venv/bin; printf '#!/bin/sh\\nsleep 300 & "
         "wait\\n' > .venv/bin/pip; chmod +x .venv/bin/pip;; esac",
         "pip install failed: timed out after 1 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        TempHome home;
        NoLoginShells noShells;
        LocalMcpRuntime::options().installTimeout = std::chrono::seconds(1);
        const QString bin = home.path() + "/bin";
        writeScript(bin + "/node", "echo v20.1.0");
        writeScript(bin + "/" + c.tool, c.script);
        // The system folders stay on PATH because the fake scripts call sleep, mkdir and chmod.
        ScopedEnv path("PATH", bin + ":/usr/bin:/bin");
        const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // Child processes inherit the environment, so a fresh value for each case marks exactly
        // the processes this install started.
        ScopedEnv tagged("NORBREL_TEST_RUN", tag);
        McpServerConfig::Fields f;
        f.localInstallMethod = QString(c.method);
        f.localPackage = QStringLiteral("pkg@1.0.0");
        if (QString(c.method) == "pip") f.localPackage = QStringLiteral("mcp_pkg");
        EXPECT_EQ(await(LocalMcpRuntime::install(localServer(f))), std::optional<QString>(c.error));
        // The processes may take a moment to go after the answer, hence a wait and not a single
        // look. The sleep lasts 300 s, so it cannot end by itself within these 10 s.
        EXPECT_TRUE(test_support::waitForTaggedProcessesGone("NORBREL_TEST_RUN", tag, std::chrono::seconds(10)));
    }
}

TEST(Mcp_LocalMcpRuntime, PipInstallCreatesTheVenvAndFailsFastOffline) {
    TempHome home;
    // No package index can be reached: pip must fail at once, not retry.
    ScopedEnv index("PIP_INDEX_URL", QString("http://127.0.0.1:9/simple"));
    // pip takes PIP_ variables as defaults for its options, and the pip process inherits them from
    // the test.
    ScopedEnv retries("PIP_RETRIES", QString("0"));
    ScopedEnv timeout("PIP_TIMEOUT", QString("2"));
    ScopedEnv noCheck("PIP_DISABLE_PIP_VERSION_CHECK", QString("1"));

    McpServerConfig::Fields f;
    f.id = "pyserver";
    f.localInstallMethod = "pip";
    f.localPackage = "mcp-server-that-is-not-here";
    Progress progress;
    QElapsedTimer clock;
    clock.start();
    const auto failure = await(LocalMcpRuntime::install(localServer(f), progress.callback()));
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->startsWith("pip install failed: ")) << failure->toStdString();
    // The bound is wide because the time includes a real Python creating the virtual environment.
    EXPECT_LT(clock.elapsed(), 120000);
    EXPECT_EQ(progress.messages(), QStringList({"Checking for Python 3...", "Creating virtual environment...",
                                                "pip install mcp-server-that-is-not-here..."}));
    const QString dir = LocalMcpRuntime::serverRootDir() + "/pyserver";
    // The virtual environment outlives the failed package install, and the next install works in
    // the same server folder.
    EXPECT_TRUE(QFileInfo(LocalMcpRuntime::pythonVenvExe(dir)).isExecutable());

    // A requirements file is installed with "-r" (an empty one needs no index).
    writeFile(dir + "/requirements.txt", "");
    // The name carries no folder, so the file has to be looked for in the server folder, where it
    // was just written.
    f.localPackage = "requirements.txt";
    Progress second;
    EXPECT_EQ(await(LocalMcpRuntime::install(localServer(f), second.callback())), std::nullopt);
    ASSERT_FALSE(second.reports.empty());
    EXPECT_EQ(second.reports.back().step, LocalInstallStep::done);
    EXPECT_EQ(second.reports.back().message, QString("Virtual environment ready."));

    // pip would read a name that starts with a dash as an option and not as a package, so the
    // install is refused with the name quoted in the message.
    f.localPackage = "--index-url=http://evil";
    EXPECT_EQ(await(LocalMcpRuntime::install(localServer(f))),
              std::optional<QString>("Invalid package name \"--index-url=http://evil\"."));
}

TEST(Mcp_LocalMcpRuntime, NpmInstallsFromALocalFolder) {
    TempHome home;
    const QString prefix = home.path() + "/npm-prefix";
    // npm takes npm_config_ variables as settings. With this prefix "install -g" writes below the
    // temporary home and not into the machine's own folders.
    ScopedEnv npmPrefix("npm_config_prefix", prefix);
    ScopedEnv offline("npm_config_offline", QString("true"));
    ScopedEnv audit("npm_config_audit", QString("false"));
    ScopedEnv fund("npm_config_fund", QString("false"));
    ScopedEnv cache("npm_config_cache", home.path() + "/npm-cache");

    const QString package = home.path() + "/pkg";
    // The bin entry makes npm create prefix/bin/local-stdio-server, the file the test looks for
    // after the install.
    writeFile(package + "/package.json",
              R"({"name": "local-stdio-server", "version": "1.2.3", "bin": {"local-stdio-server": "index.js"}})");
    writeFile(package + "/index.js", "#!/usr/bin/env node\nconsole.log('hi');\n");

    McpServerConfig::Fields f;
    f.id = "npmserver";
    f.localInstallMethod = "npm";
    f.localPackage = package;
    Progress progress;
    EXPECT_EQ(await(LocalMcpRuntime::install(localServer(f), progress.callback())), std::nullopt);
    EXPECT_EQ(progress.messages(), QStringList({"Checking for Node.js...", "npm install -g " + package + "...",
                                                "Package installed successfully."}));
    EXPECT_TRUE(QFileInfo::exists(prefix + "/bin/local-stdio-server"));

    f.localPackage = home.path() + "/no-such-package";
    const auto failure = await(LocalMcpRuntime::install(localServer(f)));
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->startsWith("npm install failed with exit code ")) << failure->toStdString();
}

TEST(Mcp_LocalMcpRuntime, NpxPackagesArePinnedAtInstall) {
    TempHome home;
    test_support::FakeNpmRegistry registry;
    QString published;
    ASSERT_TRUE(registry.publishFixtureServer("1.4.2", &published)) << published.toStdString();
    ScopedEnv npmRegistry("npm_config_registry", registry.url());
    ScopedEnv cache("npm_config_cache", home.path() + "/npm-cache");
    ScopedEnv noUpdate("npm_config_update_notifier", QString("false"));

    McpServerConfig::Fields f;
    f.id = "npxserver";
    f.localInstallMethod = "npx";
    f.localPackage = "stdio-fixture-server";
    const McpServerConfig config = localServer(f);
    // A name without a version has no pinned form until an install has looked one up.
    EXPECT_EQ(LocalMcpRuntime::pinnedPackage(config), std::nullopt);
    Progress progress;
    EXPECT_EQ(await(LocalMcpRuntime::install(config, progress.callback())), std::nullopt);
    EXPECT_EQ(progress.reports.front().message, QString("Checking for Node.js..."));
    EXPECT_EQ(progress.reports.back().message, QString("npx server marked ready."));
    // The config is const and names no version, so the pin was stored outside it by the install.
    EXPECT_EQ(LocalMcpRuntime::pinnedPackage(config), std::optional<QString>("stdio-fixture-server@1.4.2"));

    // A version named in the configuration is used as it is, without a lookup.
    const int lookups = registry.server().requestCount();
    f.localPackage = "stdio-fixture-server@1.0.0";
    // The id is the same, and 1.4.2 was pinned for it above, yet the version in the configuration
    // wins.
    EXPECT_EQ(LocalMcpRuntime::pinnedPackage(localServer(f)), std::optional<QString>("stdio-fixture-server@1.0.0"));
    EXPECT_EQ(await(LocalMcpRuntime::install(localServer(f))), std::nullopt);
    // Version 1.0.0 was not published to this registry. The install succeeds all the same, because
    // an exact version asks the registry nothing.
    EXPECT_EQ(registry.server().requestCount(), lookups);

    // A package the registry does not know cannot be pinned.
    f.localPackage = "unknown-package";
    const auto failure = await(LocalMcpRuntime::install(localServer(f)));
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->startsWith("Could not resolve the version of unknown-package")) << failure->toStdString();
    // The id still belongs to a server with an older pin for another package, so a pin counts only
    // for the package it was made for.
    EXPECT_EQ(LocalMcpRuntime::pinnedPackage(localServer(f)), std::nullopt);

    // A bare name has no version, path or address, which leaves its version open. An npm scope
    // still counts as bare for npm, and an extras part in brackets still counts as bare for
    // Python.
    struct Name {
        const char* text;
        bool bareNpm;
        bool barePython;
    } names[] = {
        {"pkg", true, true},
        {"@scope/pkg", true, false},
        {"pkg@1.0.0", false, false},
        {"@scope/pkg@^2", false, false},
        {"./local", false, false},
        {"mcp-server-fetch==1.0", false, false},
        {"mcp_fetch[cli]", false, true},
        {"https://x/y.tgz", false, false},
    };
    for (const auto& n : names) {
        EXPECT_EQ(LocalMcpRuntime::_isBareNpmName(n.text), n.bareNpm) << n.text;
        EXPECT_EQ(LocalMcpRuntime::_isBarePythonName(n.text), n.barePython) << n.text;
    }
}
