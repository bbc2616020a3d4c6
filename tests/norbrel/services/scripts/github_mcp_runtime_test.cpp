// Finding Node.js, uv and Python 3 through stand-in programs placed first on
// PATH, the environment the runtime's children get, its folders, and the
// pure text rules of installation.
#include "norbrel/services/scripts/github_mcp_runtime_service.h"

#include "tests/norbrel/services/scripts/registry_server_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/process_gone.h"

#include "mcp_core/utils/paths.h"

#include <QDir>
#include <QUuid>

using namespace std::chrono_literals;
using norbrel::FileSystemError;
using norbrel::GithubMcpRuntimeService;
using registry_test::RuntimeFixture;
using test_support::await;
using test_support::LogCapture;
using test_support::ScopedEnv;

namespace {

class Scripts_GithubMcpRuntime : public RuntimeFixture {};

QString logText(const LogCapture& logs) { return logs.lines().join('\n'); }

} // namespace

TEST_F(Scripts_GithubMcpRuntime, NodeNeedsVersion18AndTheNextCandidateIsTried) {
    struct Case {
        const char* name;
        const char* first; // the body of the node found first
        const char* logged;
    } cases[] = {
        {"current", "echo v20.11.1", "[GhMcpRuntime] Detected Node.js: node → v20.11.1"},
        {"too old", "echo v16.20.0", "[GhMcpRuntime] detectNode: node is version v16.20.0 (< 18)"},
        {"no number", "echo nightly", "[GhMcpRuntime] detectNode: node is version nightly (< 18)"},
        {"failing", "echo broken >&2; exit 3", "[GhMcpRuntime] detectNode: node exited with 3: broken"},
    };
    const QString second = toolDir("second");
    tool("node", "echo v22.1.0", second);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tool("node", c.first);
        pathFirst({toolDir(), second});
        LogCapture logs;
        const auto found = await(runtime().detectNode());
        ASSERT_TRUE(found);
        EXPECT_EQ(*found, QString(c.name) == "current" ? "node" : second + "/node");
        EXPECT_TRUE(logs.contains(c.logged)) << logText(logs).toStdString();
        EXPECT_TRUE(logs.contains("[GhMcpRuntime] detectNode: trying candidates = [node, " + toolDir() + "/node, " +
                                  second + "/node, "))
            << logText(logs).toStdString();
    }
}

TEST_F(Scripts_GithubMcpRuntime, UvAndUvxPassOnExitCodeAlone) {
    tool("uv", "echo 'uv 0.5.1'");
    tool("uvx", "echo 'uvx whatever'");
    pathFirst({toolDir()});
    LogCapture logs;
    EXPECT_EQ(await(runtime().detectUvTool()), "uv");
    EXPECT_EQ(await(runtime().detectUv()), "uvx");
    EXPECT_TRUE(logs.contains("[GhMcpRuntime] Detected uv: uv → uv 0.5.1"));
    EXPECT_TRUE(logs.contains("[GhMcpRuntime] Detected uvx: uvx → uvx whatever"));

    tool("uv", "exit 1");
    tool("uv", "echo 'uv 0.6.0'", toolDir("later"));
    pathFirst({toolDir(), toolDir("later")});
    EXPECT_EQ(await(runtime().detectUvTool()), toolDir("later") + "/uv");
    EXPECT_TRUE(logs.contains("[GhMcpRuntime] detectUvTool: uv exited with 1: "));
}

TEST_F(Scripts_GithubMcpRuntime, PythonVersionMayComeOnStandardErrorButMustBeThree) {
    tool("python3", "echo 'Python 2.7.18' >&2");
    tool("python", "echo 'Python 3.12.1' >&2");
    pathFirst({toolDir()});
    LogCapture logs;
    EXPECT_EQ(await(runtime().detectPython()), "python");
    EXPECT_TRUE(logs.contains("[GhMcpRuntime] detectPython: python3 failed check (exit=0, version=Python 2.7.18)"))
        << logText(logs).toStdString();
    EXPECT_TRUE(logs.contains("[GhMcpRuntime] Detected Python: python → Python 3.12.1"));
    EXPECT_TRUE(
        logs.contains("[GhMcpRuntime] detectPython: trying candidates = [python3, python, "
                      "/usr/local/bin/python3, /usr/local/bin/python, /opt/homebrew/bin/python3, "
                      "/opt/homebrew/bin/python, /usr/bin/python3, "
                      "/usr/local/opt/python@3.14/libexec/bin/python, "
                      "/Library/Frameworks/Python.framework/Versions/Current/bin/python3]"));
}

TEST_F(Scripts_GithubMcpRuntime, TheLoginShellIsAskedFirst) {
    const QString elsewhere = toolDir("shell-only");
    tool("node", "echo v21.0.0", elsewhere);
    tool("node", "echo v20.0.0");
    pathFirst({toolDir()});
    struct Case {
        const char* name;
        QString shellBody; // empty: no shell at that path
        QString expected;
    } cases[] = {
        {"answers", "[ \"$1\" = -lc ] && [ \"$2\" = 'command -v node' ] && echo " + elsewhere + "/node",
         elsewhere + "/node"},
        {"knows nothing", "exit 1", "node"},
        {"missing", "", "node"},
        {"hangs", "exec sleep 1000", "node"},
    };
    // Whatever the shells start carries this tag.
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
    ScopedEnv tagged("NORBREL_TEST_RUN", tag);
    runtime().options().loginShellTimeout = 1s;
    runtime().options().killGrace = 200ms;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString shell = home->file(QString("shells/") + c.name + "/zsh");
        if (!c.shellBody.isEmpty()) registry_test::writeExecutable(shell, c.shellBody);
        runtime().options().loginShell = shell;
        EXPECT_EQ(await(runtime().detectNode()), c.expected);
    }
    // The hung shell's group was ended at its limit.
    EXPECT_TRUE(test_support::waitForTaggedProcessesGone("NORBREL_TEST_RUN", tag, 30s));
}

TEST_F(Scripts_GithubMcpRuntime, UsualLocationsFollowPathAndHome) {
    ScopedEnv path("PATH", QString("/opt/a:/usr/bin::/opt/a/"));
    EXPECT_EQ(GithubMcpRuntimeService::_usualLocations("uv"),
              QStringList({"uv", "/opt/a/uv", "/usr/bin/uv", "/usr/local/bin/uv", "/opt/homebrew/bin/uv", "/bin/uv",
                           home->path() + "/.local/bin/uv", home->path() + "/.cargo/bin/uv"}));
    ScopedEnv noHome("HOME", std::nullopt);
    ScopedEnv windowsHome("USERPROFILE", QString("/win/u"));
    EXPECT_EQ(GithubMcpRuntimeService::_usualLocations("uv"),
              QStringList({"uv", "/opt/a/uv", "/usr/bin/uv", "/usr/local/bin/uv", "/opt/homebrew/bin/uv", "/bin/uv"}));
}

TEST_F(Scripts_GithubMcpRuntime, AugmentedPath) {
    ScopedEnv path("PATH", QString("/usr/bin::/opt/x"));
    {
        ScopedEnv h("HOME", QString("/home/u"));
        const auto env = GithubMcpRuntimeService::augmentedEnvironment(std::nullopt, QString("/opt/node/bin"));
        EXPECT_EQ(env.value("PATH"),
                  "/opt/node/bin:/usr/bin:/opt/x:/home/u/.local/bin:/opt/homebrew/bin:"
                  "/usr/local/bin:/bin:/usr/sbin:/sbin");
    }
    struct Case {
        const char* name;
        std::optional<QString> home, userProfile;
        std::optional<norbrel_api::EnvVarList> base;
        std::optional<QString> extra;
        QString expected;
    } cases[] = {
        {"no home at all", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         "/usr/bin:/opt/x:/opt/homebrew/bin:/usr/local/bin:/bin:/usr/sbin:/sbin"},
        {"the other home", std::nullopt, QString("/win/u"), std::nullopt, QString(""),
         "/usr/bin:/opt/x:/win/u/.local/bin:/opt/homebrew/bin:/usr/local/bin:/bin:/usr/sbin:/sbin"},
        {"extra already there", QString("/h"), std::nullopt, std::nullopt, QString("/opt/x"),
         "/usr/bin:/opt/x:/h/.local/bin:/opt/homebrew/bin:/usr/local/bin:/bin:/usr/sbin:/sbin"},
        {"the server's own values", QString("/h"), std::nullopt,
         norbrel_api::EnvVarList{{"PATH", "/srv/bin"}, {"TOKEN", "t"}}, std::nullopt,
         "/srv/bin:/h/.local/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv h("HOME", c.home);
        ScopedEnv u("USERPROFILE", c.userProfile);
        const auto env = GithubMcpRuntimeService::augmentedEnvironment(c.base, c.extra);
        EXPECT_EQ(env.value("PATH"), c.expected);
        if (c.base) {
            EXPECT_EQ(env.value("TOKEN"), "t");
        }
    }
}

TEST_F(Scripts_GithubMcpRuntime, ServerFoldersTakeOnlyOnePlainName) {
    const QString first = GithubMcpRuntimeService::serverDir("3f2a-id");
    EXPECT_EQ(first, mcp_core::paths::applicationSupportDir() + "/mcp-ghservers/3f2a-id");
    EXPECT_TRUE(QFileInfo(first).isDir());
    registry_test::writeExecutable(first + "/kept", "true");
    EXPECT_EQ(GithubMcpRuntimeService::serverDir("3f2a-id"), first);
    EXPECT_TRUE(QFileInfo::exists(first + "/kept"));

    for (const QString& id :
         {QString(""), QString("."), QString(".."), QString("../escape"), QString("a/b"), QString("a\\b")}) {
        EXPECT_THROW(GithubMcpRuntimeService::serverDir(id), FileSystemError) << id.toStdString();
    }
    EXPECT_EQ(QDir(GithubMcpRuntimeService::serverRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList({"3f2a-id"}));
    EXPECT_FALSE(QFileInfo::exists(mcp_core::paths::applicationSupportDir() + "/escape"));

    EXPECT_EQ(GithubMcpRuntimeService::siblingTool("/opt/node/bin/node", "npx"), "/opt/node/bin/npx");
    EXPECT_EQ(GithubMcpRuntimeService::siblingTool("node", "npx"), "npx");
    EXPECT_EQ(GithubMcpRuntimeService::venvPip("/d"), "/d/.venv/bin/pip");
    EXPECT_EQ(GithubMcpRuntimeService::venvPython("/d"), "/d/.venv/bin/python");
}

TEST(Scripts_GithubMcpRuntimeText, OutputCleaning) {
    struct Case {
        QString in, out;
    } cases[] = {
        {"a\n\n\n\nb", "a\n\nb"},
        {"a\n\nb", "a\n\nb"},
        {"tab\there\r\nnext", "tab\there\r\nnext"},
        {"\x1b[31mred\x1b[0m", "[31mred[0m"},
        {"2 × 3 → 6 ← — – • …", "2 x 3 -> 6 <- -- - * ..."},
        {"  Grüße 😀 done \n", "Gre  done"},
        {"\n\n  ", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(GithubMcpRuntimeService::_sanitizeOutput(c.in), c.out) << c.in.toStdString();
}

TEST(Scripts_GithubMcpRuntimeText, RequirementsAddressesAndScriptNames) {
    const QString raw = "https://raw.githubusercontent.com";
    struct Blob {
        QString in, out;
    } blobs[] = {
        {" https://github.com/o/r/blob/main/requirements.txt ", raw + "/o/r/main/requirements.txt"},
        {"https://www.github.com/o/r/blob/dev/sub/dir/req.txt?x=1", raw + "/o/r/dev/sub/dir/req.txt"},
        {"https://github.com/o/r/tree/main/requirements.txt", "https://github.com/o/r/tree/main/requirements.txt"},
        {"https://github.com/o/r/blob/main", "https://github.com/o/r/blob/main"},
        {"mcp-server-time", "mcp-server-time"},
    };
    for (const Blob& b : blobs) EXPECT_EQ(GithubMcpRuntimeService::_normalizeGithubBlobToRaw(b.in), b.out);

    struct Req {
        QString in;
        bool isReq;
    } reqs[] = {{"https://x/o/r/main/REQUIREMENTS.TXT", true},
                {"deps.txt", true},
                {"a/requirements-dev.in", true},
                {"mcp-server-time", false},
                {"  ", false},
                {"requirements", false}};
    for (const Req& r : reqs)
        EXPECT_EQ(GithubMcpRuntimeService::_looksLikeRequirementsSpec(r.in), r.isReq) << r.in.toStdString();

    struct Root {
        QString in;
        std::optional<QString> root, script;
    } roots[] = {
        {raw + "/o/mcp-server-puppeteer-py/main/requirements.txt", raw + "/o/mcp-server-puppeteer-py/main",
         QString("puppeteer.py")},
        {"https://github.com/o/My.Tool--x/blob/main/requirements.txt", raw + "/o/My.Tool--x/main",
         QString("My_Tool_x.py")},
        {"http://raw.githubusercontent.com/o/r/main/requirements.txt", std::nullopt, QString("r.py")},
        {"https://example.com/o/r/main/requirements.txt", std::nullopt, QString("r.py")},
        {raw + "/o/r", std::nullopt, QString("r.py")},
        {raw + "/o/mcp-server-", std::nullopt, std::nullopt},
        {raw + "/requirements.txt", std::nullopt, std::nullopt},
    };
    for (const Root& r : roots) {
        EXPECT_EQ(GithubMcpRuntimeService::_requirementsToRepoRoot(r.in), r.root) << r.in.toStdString();
        EXPECT_EQ(GithubMcpRuntimeService::_inferPipScriptName(r.in), r.script) << r.in.toStdString();
    }
}

TEST_F(Scripts_GithubMcpRuntime, SourceScriptDownloadIsBounded) {
    test_support::LoopbackHttpServer github;
    using test_support::FakeResponse;
    github.route("GET", "/o/good/main/good.py", [](const auto&) { return FakeResponse::text("print(1)\n"); });
    github.route("GET", "/o/big/main/big.py", [](const auto&) { return FakeResponse::text(QByteArray(4096, '#')); });
    github.route("GET", "/o/blank/main/blank.py", [](const auto&) { return FakeResponse::text(" \n\t"); });
    github.route("GET", "/o/latin/main/latin.py", [](const auto&) { return FakeResponse::text("caf\xe9"); });
    github.route("GET", "/o/hung/main/hung.py", [](const auto&) {
        FakeResponse r;
        r.noResponse = true;
        return r;
    });
    ScopedEnv raw("NORBREL_GITHUB_RAW_URL", github.baseUrl());
    runtime().options().scriptMaxBytes = 1000;
    runtime().options().scriptFetchTimeout = 500ms;
    struct Case {
        const char* repo;
        bool kept;
    } cases[] = {{"good", true},   {"big", false},  {"blank", false},
                 {"latin", false}, {"hung", false}, {"absent", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.repo);
        const QString dir = GithubMcpRuntimeService::serverDir(c.repo);
        const QString address = github.baseUrl() + "/o/" + c.repo + "/main/requirements.txt";
        const auto script = await(runtime()._ensureRequirementsSourceScript(dir, address));
        const QString target = dir + "/" + c.repo + ".py";
        EXPECT_EQ(script, c.kept ? std::optional<QString>(target) : std::nullopt);
        EXPECT_EQ(QFileInfo::exists(target), c.kept);
    }
    // Only the raw-file host is asked, and only over its own scheme.
    const int before = github.requestCount();
    const QString dir = GithubMcpRuntimeService::serverDir("elsewhere");
    EXPECT_EQ(await(runtime()._ensureRequirementsSourceScript(dir, "http://127.0.0.2:1/o/r/main/requirements.txt")),
              std::nullopt);
    EXPECT_EQ(github.requestCount(), before);
}
