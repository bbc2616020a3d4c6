// Installing and removing registry servers: real npm and pip on packages made
// at test time and installed from local files only, stand-in programs where
// only the command line matters (uv, npx, Smithery), and the time limit.
#include "norbrel/services/scripts/github_mcp_runtime_service.h"

#include "norbrel/services/scripts/github_mcp_library_service.h"
#include "tests/norbrel/services/scripts/registry_server_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/fake_npm_registry.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/process_gone.h"

#include <QDir>
#include <QTcpServer>
#include <QUuid>

using namespace std::chrono_literals;
using norbrel::FileSystemError;
using norbrel::GithubMcpLibraryService;
using norbrel::GithubMcpRuntimeService;
using registry_test::definition;
using registry_test::Progress;
using registry_test::readAll;
using registry_test::RuntimeFixture;
using registry_test::runToEnd;
using LocalIndex = registry_test::PipRuntimeFixture::LocalIndex;
using test_support::await;
using test_support::LogCapture;
using test_support::ScopedEnv;

namespace {

// Tests that call neither fakeNode() nor tool() run whatever npm the PATH offers, as the two tests
// with real packages do.
class Scripts_GithubMcpInstall : public RuntimeFixture {
protected:
    // Stand-ins for Node.js and its tools, first on PATH. Each records its
    // command line (and the Smithery key it saw) in <name>.calls.
    void fakeNode(const QString& npmBody = "exit 0") {
        // Whatever its arguments, node reports v20.11.1, which satisfies the "Node.js 18+" check
        // that comes first in the installs.
        tool("node", "echo \"$@\" >> " + calls("node") + "; echo v20.11.1");
        tool("npm", "echo \"$@\" >> " + calls("npm") + "\n" + npmBody);
        // The expansion has no colon, so "unset" stands for a missing variable alone; one that is
        // set but empty would be recorded as "key=". The Smithery test relies on that difference.
        tool("npx", "echo \"$@\" >> " + calls("npx") + "; echo \"key=${SMITHERY_API_KEY-unset}\" >> " + calls("npx"));
        pathFirst({toolDir()});
    }
    // The path goes into the shell scripts unquoted, so it must contain no spaces or shell
    // characters.
    QString calls(const QString& tool) const { return home->file(tool + ".calls"); }
    // Tests delete a record and later compare it with "", so a file that does not exist has to
    // read as empty text, meaning that the tool was not run.
    QString recorded(const QString& tool) const { return QString::fromUtf8(readAll(calls(tool))); }
};

} // namespace

TEST_F(Scripts_GithubMcpInstall, NpmInstallsAPackedPackageGloballyAndRemovesIt) {
    const QString source = home->file("fixture-src");
    QDir().mkpath(source);
    registry_test::writeExecutable(source + "/index.js", "");
    QFile manifest(source + "/package.json");
    ASSERT_TRUE(manifest.open(QIODevice::WriteOnly));
    // Name and version decide the file name npm pack produces, norbrel-fixture-server-1.0.0.tgz.
    // The "bin" entry makes npm link a command into the prefix, which the conflict further down
    // needs.
    manifest.write(
        R"({"name": "norbrel-fixture-server", "version": "1.0.0", "bin": {"norbrel-fixture-server": "index.js"}})");
    // Closing flushes the manifest to disk before npm pack reads it.
    manifest.close();
    const QString prefix = home->file("npm");
    // npm takes npm_config_* variables as settings, so "global" here means a folder under the
    // test's home and the machine's own global packages stay untouched.
    ScopedEnv npmPrefix("npm_config_prefix", prefix);
    ScopedEnv npmCache("npm_config_cache", home->file("npm-cache"));
    // Offline, npm may not ask a registry, so the install has to succeed from the tarball alone.
    ScopedEnv offline("npm_config_offline", QString("true"));
    ScopedEnv audit("npm_config_audit", QString("false"));
    ScopedEnv fund("npm_config_fund", QString("false"));
    ScopedEnv notifier("npm_config_update_notifier", QString("false"));
    const auto pack = runToEnd("npm", {"pack", "--silent", "--pack-destination", home->path()}, source);
    ASSERT_TRUE(pack.succeeded()) << pack.standardError.constData();
    const QString tarball = home->file("norbrel-fixture-server-1.0.0.tgz");
    ASSERT_TRUE(QFileInfo::exists(tarball));

    Progress progress;
    const auto error = await(runtime().install(definition("srv", "npm", tarball), progress.callback()));
    ASSERT_EQ(error, std::nullopt) << error->toStdString();
    EXPECT_EQ(progress.messages,
              QStringList({"Checking for Node.js 18+...", "Installing " + tarball + " globally via npm...",
                           "Server srv installed successfully."}));
    EXPECT_TRUE(QFileInfo::exists(prefix + "/lib/node_modules/norbrel-fixture-server/package.json"));

    // A registry definition names the same package for installing and removing.
    const auto installed = definition("srv", "npm", "norbrel-fixture-server");
    // Saved first so that findById() below has an entry whose disappearance it can prove.
    await(GithubMcpLibraryService::instance().save(installed));
    LogCapture logs;
    await(runtime().uninstall(installed));
    EXPECT_FALSE(QFileInfo::exists(prefix + "/lib/node_modules/norbrel-fixture-server"));
    EXPECT_TRUE(logs.contains("[GhMcpRuntime] npm uninstall done: norbrel-fixture-server"));
    EXPECT_TRUE(logs.contains("[GhMcpRuntime] Uninstalled: norbrel-fixture-server"));
    EXPECT_FALSE(GithubMcpLibraryService::instance().findById("srv"));

    // A file left at the bin's place: npm refuses with EEXIST, and the one retry overwrites it.
    const QString bin = prefix + "/bin/norbrel-fixture-server";
    // The uninstall above must have taken the link away; otherwise the next line would write
    // through npm's own link instead of leaving a foreign file in its place.
    ASSERT_FALSE(QFileInfo::exists(bin));
    registry_test::writeExecutable(bin, "echo left behind");
    Progress conflicting;
    const auto retried = await(runtime().install(definition("srv", "npm", tarball), conflicting.callback()));
    ASSERT_EQ(retried, std::nullopt) << retried->toStdString();
    // The retry reports itself between the install line and the success line, and the Node.js
    // check is not repeated.
    EXPECT_EQ(conflicting.messages,
              QStringList({"Checking for Node.js 18+...", "Installing " + tarball + " globally via npm...",
                           "\u26A0 File conflict (EEXIST). Retrying with --force\u2026",
                           "Server srv installed successfully."}));
    // npm puts a symbolic link here, so finding one proves that the plain file was replaced and
    // not just tolerated.
    EXPECT_TRUE(QFileInfo(bin).isSymLink());

    // npm's own failure, cleaned.
    Progress failing;
    const auto missing =
        await(runtime().install(definition("x", "npm", home->file("missing.tgz")), failing.callback()));
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->startsWith("npm install failed:\n")) << missing->toStdString();
    // The heading alone is not enough: some of npm's own output has to follow it.
    EXPECT_GT(missing->size(), QString("npm install failed:\n").size());
    EXPECT_EQ(failing.messages.last(), *missing);
}

TEST_F(Scripts_GithubMcpInstall, AnNpmServerKeepsRunningTheVersionItWasInstalledAt) {
    test_support::FakeNpmRegistry registry;
    QString published;
    ASSERT_TRUE(registry.publishFixtureServer("1.0.0", &published)) << published.toStdString();
    const QString prefix = home->file("npm");
    // Unlike the test above, npm is not set offline, because it has to fetch versions and tarballs
    // from this registry.
    ScopedEnv npmRegistry("npm_config_registry", registry.url());
    ScopedEnv npmPrefix("npm_config_prefix", prefix);
    ScopedEnv npmCache("npm_config_cache", home->file("npm-cache"));
    ScopedEnv audit("npm_config_audit", QString("false"));
    ScopedEnv fund("npm_config_fund", QString("false"));
    ScopedEnv notifier("npm_config_update_notifier", QString("false"));
    // The definition names no version, so any version seen below comes from what the install
    // recorded.
    const auto server = definition("pinned", "npm", test_support::FakeNpmRegistry::kFixturePackage);

    Progress progress;
    const auto error = await(runtime().install(server, progress.callback()));
    ASSERT_EQ(error, std::nullopt) << error->toStdString();
    // 1.0.0 was the sole release at install time, so the pin is the package name followed by
    // @1.0.0.
    EXPECT_EQ(GithubMcpRuntimeService::pinnedNpxPackage(server), "stdio-fixture-server@1.0.0");
    EXPECT_TRUE(QFileInfo::exists(prefix + "/lib/node_modules/stdio-fixture-server/package.json"));

    // A newer release appears; the server goes on running the one installed.
    ASSERT_TRUE(registry.publishFixtureServer("1.1.0", &published)) << published.toStdString();
    // The limit is not under test; npx and node start slowly on a busy machine.
    runtime().options().discoveryTimeout = 120s;
    // Discovering tools starts the server: the "echo" tool shows that it ran, and the logged npx
    // arguments show at which version. Each call captures its own log and returns the lines, so a
    // caller can also look for messages about pinning.
    const auto launchesOnePointZero = [&] {
        LogCapture logs;
        const QStringList tools = await(runtime().discoverLocalMcpTools(server));
        EXPECT_TRUE(tools.contains("echo")) << tools.join(',').toStdString();
        EXPECT_TRUE(logs.contains(" -y stdio-fixture-server@1.0.0")) << logs.lines().join('\n').toStdString();
        return logs.lines();
    };
    launchesOnePointZero();
    // Checked at the registry as well as in the log: npx did not even download the newer tarball.
    EXPECT_EQ(registry.tarballDownloads("stdio-fixture-server", "1.1.0"), 0);

    // Installed before versions were recorded: pinned at the next launch to what npm installed, with one line.
    ASSERT_TRUE(QFile::remove(GithubMcpRuntimeService::serverDir("pinned") + "/.installed-package.json"));
    const QStringList lines = launchesOnePointZero();
    EXPECT_EQ(lines.filter("[GhMcpRuntime] npm package pinned: stdio-fixture-server@1.0.0").size(), 1);
    // Asked after the launch has ended, this shows that the pin was stored again and not just used
    // for that one start.
    EXPECT_EQ(GithubMcpRuntimeService::pinnedNpxPackage(server), "stdio-fixture-server@1.0.0");
    EXPECT_EQ(registry.tarballDownloads("stdio-fixture-server", "1.1.0"), 0);
}

namespace {

class Scripts_GithubMcpPip : public registry_test::PipRuntimeFixture {};

} // namespace

TEST_F(Scripts_GithubMcpPip, APackageFromLocalWheelsAndAnUnreachableIndex) {
    {
        // Confined to this block so that the local index does not serve the second half, which
        // needs an index that cannot be reached.
        LocalIndex index(wheels);
        Progress progress;
        const auto error = await(runtime().install(definition("py1", "pip", "norbrel-fixture"), progress.callback()));
        ASSERT_EQ(error, std::nullopt) << error->toStdString();
        EXPECT_EQ(progress.messages,
                  QStringList({"Checking for Python 3...", "Creating virtual environment...",
                               "Installing norbrel-fixture via pip...", "Server py1 installed successfully."}));
        const QString dir = GithubMcpRuntimeService::serverDir("py1");
        // Importing with the environment's own Python proves that the package went into this
        // server's folder and not into the system's Python.
        const auto imported = runToEnd(GithubMcpRuntimeService::venvPython(dir),
                                       {"-c", "import norbrel_fixture; print(norbrel_fixture.VALUE)"}, dir);
        EXPECT_EQ(imported.standardOutput.trimmed(), "42");
    }

    // Listening lets the system pick a free port, and closing it leaves an address where
    // connections are refused at once, so pip fails without waiting for a time-out.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    // The port has to be read before close(), since a server that is not listening reports port 0.
    const quint16 closedPort = probe.serverPort();
    probe.close();
    ScopedEnv indexUrl("PIP_INDEX_URL", QString("http://127.0.0.1:%1/simple").arg(closedPort));
    // pip otherwise repeats failed connections with growing pauses, which would only slow the test
    // down.
    ScopedEnv retries("PIP_RETRIES", QString("0"));
    Progress progress;
    // This calls the pip step directly instead of going through install(); the error must still
    // arrive as the last progress message.
    const auto error = await(runtime()._installPip(definition("py2", "pip", "norbrel-absent"), progress.callback()));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->startsWith("pip install failed:\n")) << error->toStdString();
    EXPECT_TRUE(error->contains("norbrel-absent")) << error->toStdString();
    // The text shown to the user may hold printable ASCII (0x20 to 0x7e), newline, tab and
    // carriage return. An escape character (0x1b) from coloured pip output, for example, would
    // fail here.
    for (const QChar c : *error)
        EXPECT_TRUE(c == '\n' || c == '\t' || c == '\r' || (c.unicode() >= 0x20 && c.unicode() <= 0x7e))
            << error->toStdString();
    EXPECT_EQ(progress.messages.last(), *error);
    EXPECT_TRUE(QFileInfo::exists(GithubMcpRuntimeService::venvPython(GithubMcpRuntimeService::serverDir("py2"))))
        << "a failed install keeps the environment it made";

    // Removal deletes the folder and then the library entry.
    const auto installed = definition("py2", "pip", "norbrel-absent");
    await(GithubMcpLibraryService::instance().save(installed));
    await(runtime().uninstall(installed));
    // The path is spelled out instead of taken from serverDir(), which also fixes where the
    // servers live on disk. The failed install above left an environment there, so there was
    // something to delete.
    EXPECT_FALSE(QFileInfo::exists(home->file(".local/share/norbrel/mcp-ghservers/py2")));
    EXPECT_FALSE(GithubMcpLibraryService::instance().findById("py2"));

    // An id with ".." would lead out of the servers folder, so it must be refused before anything
    // is deleted.
    const auto unsafe = definition("../py1", "pip", "x");
    await(GithubMcpLibraryService::instance().save(unsafe));
    // The exception comes at the folder step, ahead of removing the library entry, which is why
    // the entry can still be found afterwards.
    EXPECT_THROW(await(runtime().uninstall(unsafe)), FileSystemError);
    EXPECT_TRUE(GithubMcpLibraryService::instance().findById("../py1")) << "the entry stays when the folder does";
    EXPECT_TRUE(QFileInfo::exists(GithubMcpRuntimeService::serverDir("py1")));
    Progress refused;
    // Where uninstall() throws, install() hands the same kind of refusal back as its error text.
    const auto unsafeInstall = await(runtime().install(unsafe, refused.callback()));
    ASSERT_TRUE(unsafeInstall);
    EXPECT_TRUE(unsafeInstall->startsWith("FileSystemException: ")) << unsafeInstall->toStdString();
}

TEST_F(Scripts_GithubMcpPip, ARequirementsOnlyRepositoryGetsItsScriptOnce) {
    test_support::LoopbackHttpServer github;
    github.route("GET", "/o/mcp-server-puppeteer-py/main/requirements.txt",
                 [](const auto&) { return test_support::FakeResponse::text("norbrel-fixture\n"); });
    // The script asked for is puppeteer.py in the repository mcp-server-puppeteer-py, next to the
    // requirements file.
    github.route("GET", "/o/mcp-server-puppeteer-py/main/puppeteer.py",
                 [](const auto&) { return test_support::FakeResponse::text("print('serving')\n"); });
    // Sends raw GitHub downloads to the loopback server, so its list of requests can be counted
    // below.
    ScopedEnv raw("NORBREL_GITHUB_RAW_URL", github.baseUrl());
    LocalIndex index(wheels);
    const QString blob = "https://github.com/o/mcp-server-puppeteer-py/blob/main/requirements.txt";
    // The conversion swaps the host and drops the "/blob" part:
    // /o/<repository>/blob/main/requirements.txt becomes /o/<repository>/main/requirements.txt.
    EXPECT_EQ(GithubMcpRuntimeService::_normalizeGithubBlobToRaw(blob),
              github.baseUrl() + "/o/mcp-server-puppeteer-py/main/requirements.txt");

    // Counts over all requests since the server started, not per round, so a second download in
    // round 1 would make it 2.
    auto scriptRequests = [&] {
        int n = 0;
        for (const auto& r : github.requests()) n += r.path.endsWith("/puppeteer.py") ? 1 : 0;
        return n;
    };
    // The second round installs the same id into the folder the first one filled. It reports the
    // same steps, yet must reuse the script already there.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Progress progress;
        const auto error = await(runtime().install(definition("req", "pip", blob), progress.callback()));
        ASSERT_EQ(error, std::nullopt) << error->toStdString();
        EXPECT_EQ(progress.messages,
                  QStringList({"Checking for Python 3...", "Creating virtual environment...",
                               "Installing dependencies from requirements file via pip...",
                               "Installing Playwright Chromium browsers...", "Server req installed successfully."}));
        EXPECT_EQ(readAll(GithubMcpRuntimeService::serverDir("req") + "/puppeteer.py"), "print('serving')\n");
        EXPECT_EQ(scriptRequests(), 1) << "fetched once, then kept";
    }
    for (const auto& r : github.requests())
        if (r.path.endsWith("/puppeteer.py")) {
            EXPECT_EQ(r.header("accept"), "text/plain,*/*");
        }

    // A repository without a script of that name: no browsers either.
    github.route("GET", "/o/other/main/requirements.txt",
                 [](const auto&) { return test_support::FakeResponse::text("norbrel-fixture\n"); });
    Progress progress;
    const auto error = await(runtime().install(
        definition("other", "pip", "https://github.com/o/other/blob/main/requirements.txt"), progress.callback()));
    EXPECT_EQ(error, "Installed requirements, but could not fetch a runnable Python script from the repository.");
    EXPECT_FALSE(progress.messages.contains("Installing Playwright Chromium browsers..."));
}

TEST_F(Scripts_GithubMcpInstall, UvCommandLinesAndTheNativeBinaryText) {
    tool("uv", "echo \"$@\" >> " + calls("uv") +
                   "\ncase \"$*\" in *native*) echo 'error: Package `native-tool` does not provide any executables.' "
                   ">&2; exit 2;; *broken*) printf 'boom\\033[0m\\n\\n\\n\\nend' >&2; exit 1;; esac");
    pathFirst({toolDir()});
    // mcp-server-fetch gets the extra "--with mcp<1.3.0" even when written with a scope and
    // version; mcp-server-time does not. For "broken", cleaning drops the escape character but
    // leaves "[0m", and shrinks four newlines to two.
    struct Case {
        const char* package;
        std::optional<QString> error;
        QString commandLine; // what uv was given; empty: not run
    } cases[] = {
        {"mcp-server-fetch", std::nullopt, "tool install --force mcp-server-fetch --with mcp<1.3.0"},
        {"@x/mcp-server-fetch==2.1", std::nullopt, "tool install --force @x/mcp-server-fetch==2.1 --with mcp<1.3.0"},
        {"mcp-server-time", std::nullopt, "tool install --force mcp-server-time"},
        {"native-tool",
         QString("Cannot install \"native-tool\" via uvx: this package does not provide a Python executable. It is "
                 "likely a native binary (e.g. Rust) that must be installed manually from its GitHub releases page."),
         "tool install --force native-tool"},
        {"broken", QString("uvx install failed:\nboom[0m\n\nend"), "tool install --force broken"},
        {"  -x", QString("Invalid package name \"-x\": it must not begin with \"-\"."), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package);
        QFile::remove(calls("uv"));
        Progress progress;
        const auto error = await(runtime().install(definition("u", "uvx", c.package), progress.callback()));
        EXPECT_EQ(error, c.error);
        // Exactly two calls are allowed: the version check, then one install. For "  -x" not even
        // the check may run, because the name is trimmed and refused first.
        EXPECT_EQ(recorded("uv").trimmed(), c.commandLine.isEmpty() ? QString() : "--version\n" + c.commandLine);
        const QStringList succeeded{"Checking for uv/uvx...", QString("Installing ") + c.package + " via uv tool...",
                                    "Server u installed successfully."};
        // On failure just the last message is compared, and it has to equal the returned error;
        // the full sequence is checked for successes.
        EXPECT_EQ(progress.messages.last(), c.error ? *c.error : succeeded.last());
        if (!c.error) {
            EXPECT_EQ(progress.messages, succeeded);
        }
    }

    LogCapture logs;
    await(runtime().uninstall(definition("u", "uvx", "mcp-server-time")));
    EXPECT_TRUE(recorded("uv").contains("tool uninstall mcp-server-time"));
    EXPECT_TRUE(logs.contains("[GhMcpRuntime] uv tool uninstall done: mcp-server-time"));
}

TEST_F(Scripts_GithubMcpInstall, WithoutUvTheHintNamesItsSetting) {
    Progress progress;
    EXPECT_EQ(await(runtime().install(definition("u", "uvx", "mcp-server-time"), progress.callback())),
              "uv not found on PATH.\nInstall uv from https://docs.astral.sh/uv/getting-started/installation and "
              "restart the app.");
    // The setting ends in a slash and the hint does not: it is trimmed before the sentence
    // continues.
    ScopedEnv hint("NORBREL_UV_INSTALL_URL", QString("https://mirror.example/uv/"));
    EXPECT_EQ(GithubMcpRuntimeService::uvMissingForInstall(),
              "uv not found on PATH.\nInstall uv from https://mirror.example/uv and restart the app.");
    // Smithery servers go through installSmithery(); install() treats that type like any unknown
    // one.
    EXPECT_EQ(await(runtime().install(definition("s", "smithery", "x"), progress.callback())),
              "Unknown installType: smithery");
    EXPECT_EQ(progress.messages.last(), "Unknown installType: smithery");
}

TEST_F(Scripts_GithubMcpInstall, NpxIsPinnedAtPreparationAndSmitheryRunsOneFixedVersion) {
    // npm view lists two versions, one per line, and the last, 1.2.3, becomes the pin. For any
    // other subcommand the bracket test fails and npm exits with 1, so an unexpected call would
    // not pass as a success.
    fakeNode("[ \"$1\" = view ] && printf '1.0.0\\n1.2.3\\n'");
    Progress progress;
    const auto bare = definition("n1", "npx", "@acme/tool");
    EXPECT_EQ(await(runtime().install(bare, progress.callback())), std::nullopt);
    EXPECT_EQ(progress.messages, QStringList({"Checking for Node.js 18+...",
                                              "Server n1 ready — package is fetched on first launch via npx."}));
    // A single lookup and no npm install: preparing an npx server settles the version but leaves
    // the download to the first launch.
    EXPECT_EQ(recorded("npm").trimmed(), "view @acme/tool version");
    EXPECT_EQ(GithubMcpRuntimeService::pinnedNpxPackage(bare), "@acme/tool@1.2.3");

    QFile::remove(calls("npm"));
    // The type "nodejs" takes the same route as "npx".
    const auto versioned = definition("n2", "nodejs", "@acme/tool@2.0.0");
    EXPECT_EQ(await(runtime().install(versioned, progress.callback())), std::nullopt);
    EXPECT_EQ(recorded("npm"), "") << "a package that names its version is not looked up";
    EXPECT_EQ(GithubMcpRuntimeService::pinnedNpxPackage(versioned), "@acme/tool@2.0.0");
    // The pin belongs to the server id, not to the package: n1 pinned this very package, yet n3,
    // which was not installed, has none.
    EXPECT_EQ(GithubMcpRuntimeService::pinnedNpxPackage(definition("n3", "npx", "@acme/tool")), std::nullopt);

    // Clears a key the machine itself may have set, which would otherwise reach npx in the cases
    // that expect "unset".
    ScopedEnv noKey("SMITHERY_API_KEY", std::nullopt);
    struct Case {
        std::optional<QString> key;
        QString seen;
    } cases[] = {{QString("sk-123"), "key=sk-123"}, {QString(""), "key=unset"}, {std::nullopt, "key=unset"}};
    // An empty key counts as no key: the variable is left out altogether, so the record reads
    // "key=unset" and not "key=".
    for (const Case& c : cases) {
        QFile::remove(calls("npx"));
        Progress smithery;
        EXPECT_EQ(await(runtime().installSmithery("@owner/server", c.key, smithery.callback())), std::nullopt);
        // The CLI version is fixed on the command line, although the progress message below leaves
        // it out.
        EXPECT_EQ(recorded("npx"), "-y @smithery/cli@4.11.1 mcp add @owner/server\n" + c.seen + "\n");
        EXPECT_EQ(smithery.messages,
                  QStringList({"Checking for Node.js 18+...", "Running npx @smithery/cli mcp add @owner/server...",
                               "\"@owner/server\" installed successfully via Smithery CLI."}));
    }
}

TEST_F(Scripts_GithubMcpInstall, AnOptionLikePackageStartsNoChild) {
    fakeNode();
    const QString refused = "Invalid package name \"-x\": it must not begin with \"-\".";
    for (const char* type : {"npm", "npx", "pip", "uvx"}) {
        SCOPED_TRACE(type);
        Progress progress;
        EXPECT_EQ(await(runtime().install(definition("d", type, " -x "), progress.callback())), refused);
        // The refusal is the sole message, so the name is checked even before the "Checking for
        // ..." step of each type.
        EXPECT_EQ(progress.messages, QStringList({refused}));
    }
    Progress progress;
    EXPECT_EQ(await(runtime().installSmithery("-x", std::nullopt, progress.callback())), refused);
    EXPECT_EQ(progress.messages, QStringList({refused}));
    EXPECT_EQ(recorded("node") + recorded("npm") + recorded("npx"), "") << "nothing was started";
}

TEST_F(Scripts_GithubMcpInstall, AnInstallPastItsLimitLeavesNoProcessOfItsGroup) {
    // A fresh tag for each run keeps leftovers of another run from being taken for this one's
    // processes.
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
    ScopedEnv tagged("NORBREL_TEST_RUN", tag); // inherited by npm and what it starts
    // The install starts a background sleep and waits for it, so npm has a child of its own.
    // Ending just the npm shell would leave that sleep running.
    fakeNode("case \"$1\" in view) echo 1.0.0;; install) sleep 1000 & wait;; esac");
    // This limit also appears in the error text, as "timed out after 2 s".
    runtime().options().installTimeout = 2s;
    runtime().options().killGrace = 300ms;
    Progress progress;
    const auto error = await(runtime().install(definition("t", "npm", "slow-package"), progress.callback()));
    EXPECT_EQ(error, "npm install failed: timed out after 2 s");
    EXPECT_EQ(progress.messages.last(), "npm install failed: timed out after 2 s");
    // The wait of 30 s is far shorter than the 1000 s sleep, so the child cannot have ended by
    // itself: if it is gone, the time limit ended it.
    EXPECT_TRUE(test_support::waitForTaggedProcessesGone("NORBREL_TEST_RUN", tag, 30s));
}
