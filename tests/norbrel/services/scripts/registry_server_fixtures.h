#pragma once
// Shared pieces of the registry-server runtime tests: a temporary home with
// the runtime's limits shortened, a folder of stand-in programs (small shell
// scripts) to put first on PATH, definitions to install, and the progress
// texts an installation reports.

#include "norbrel/services/scripts/github_mcp_runtime_service.h"
#include "norbrel_api/models/github_mcp_server_definition.h"
#include "tests/support/coro.h"
#include "tests/support/fixture_wheel.h"
#include "tests/support/server_everything.h"
#include "tests/support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace registry_test {

using norbrel::GithubMcpRuntimeService;
using norbrel_api::GithubMcpServerDefinition;

inline void writeExecutable(const QString& path, const QString& body) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(("#!/bin/sh\n" + body + "\n").toUtf8());
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Runs a helper command of the test itself to its end (no limit: it is not under test).
inline mcp_core::ProcessRunResult runToEnd(const QString& program, const QStringList& arguments, const QString& cwd) {
    mcp_core::ProcessRunOptions options;
    options.workingDirectory = cwd;
    return test_support::await(mcp_core::runProcess(program, arguments, options));
}

inline QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline GithubMcpServerDefinition definition(const QString& id, const QString& installType, const QString& packageName,
                                            GithubMcpServerDefinition::Options o = {}) {
    o.installType = installType;
    return GithubMcpServerDefinition(id, "name-" + id, "Server " + id, packageName, mcp_core::DateTime::now(),
                                     std::move(o));
}

// The reference MCP server installed as a global npm package in a prefix of
// its own under `home`: npx finds it there and fetches nothing. Every process
// it starts carries `tag` in NORBREL_TEST_TAG. Until it ends, the runtime has
// no login shell to ask and a discovery limit that a loaded machine meets.
class InstalledEverything {
public:
    explicit InstalledEverything(const QString& home)
        : _prefix("npm_config_prefix", home + "/npm-global"),
          _offline("npm_config_offline", QString("true")),
          _notifier("npm_config_update_notifier", QString("false")),
          _before(GithubMcpRuntimeService::instance().options()) {
        const QString entryScript = test_support::ServerEverything::entryScript();
        QDir().mkpath(home + "/npm-global/bin");
        linked =
            QFileInfo::exists(entryScript) && QFile::link(entryScript, home + "/npm-global/bin/mcp-server-everything");
        auto& options = GithubMcpRuntimeService::instance().options();
        options.loginShell = home + "/no-such-shell/zsh";
        options.discoveryTimeout = std::chrono::seconds(120);
        tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
        GithubMcpServerDefinition::Options o;
        o.isInstalled = true;
        o.isActive = true;
        o.launchArgs = {"stdio"};
        o.entryPoint = "mcp-server-everything";
        o.envVars = {{"NORBREL_TEST_TAG", tag}};
        server = registry_test::definition("everything", "npm", "@modelcontextprotocol/server-everything", o);
    }
    ~InstalledEverything() { GithubMcpRuntimeService::instance().options() = _before; }
    InstalledEverything(const InstalledEverything&) = delete;
    InstalledEverything& operator=(const InstalledEverything&) = delete;

    bool linked = false; // false: scripts/deps did not install server-everything
    QString tag;
    std::optional<GithubMcpServerDefinition> server;

private:
    test_support::ScopedEnv _prefix, _offline, _notifier;
    norbrel::GithubMcpRuntimeOptions _before;
};

struct Progress {
    QStringList messages;
    norbrel::GhMcpInstallProgressCallback callback() {
        return [this](const norbrel::GhMcpInstallProgress& p) { messages << p.message; };
    }
};

// A temporary home; the login shell is one that does not exist, so only the
// PATH a test sets up can answer a lookup.
class RuntimeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        home = std::make_unique<test_support::TempHome>();
        runtime().options().loginShell = home->file("no-such-shell/zsh");
    }
    void TearDown() override {
        path.reset();
        home.reset();
    }

    static GithubMcpRuntimeService& runtime() { return GithubMcpRuntimeService::instance(); }

    // A folder of stand-ins; `fakes(..)` puts it in front of the machine's PATH.
    QString toolDir(const QString& name = "fake-bin") const { return home->file(name); }
    void tool(const QString& name, const QString& body, const QString& dir = {}) {
        writeExecutable(QDir(dir.isEmpty() ? toolDir() : dir).filePath(name), body);
    }
    // PATH = the given folders, then the machine's own (for sh, sleep, ...).
    void pathFirst(const QStringList& folders) {
        const QString original = qEnvironmentVariable("PATH");
        path.emplace("PATH", folders.join(':') + ':' + original);
    }

    std::unique_ptr<test_support::TempHome> home;
    std::optional<test_support::ScopedEnv> path;
};

// The fixture wheel (tests/support/fixture_wheel.h).
using test_support::kWheelMaker;

// A runtime fixture with the wheel above made in <home>/wheels.
class PipRuntimeFixture : public RuntimeFixture {
protected:
    void SetUp() override {
        RuntimeFixture::SetUp();
        wheels = home->file("wheels");
        QDir().mkpath(wheels);
        const auto made = runToEnd("python3", {"-c", kWheelMaker, wheels}, wheels);
        ASSERT_TRUE(made.succeeded()) << made.standardError.constData();
        versionCheck.emplace("PIP_DISABLE_PIP_VERSION_CHECK", QString("1"));
    }
    void TearDown() override {
        versionCheck.reset();
        RuntimeFixture::TearDown();
    }

public:
    // pip finds packages in the wheel folder only.
    struct LocalIndex {
        explicit LocalIndex(const QString& wheels)
            : noIndex("PIP_NO_INDEX", QString("1")), links("PIP_FIND_LINKS", wheels) {}
        test_support::ScopedEnv noIndex, links;
    };

protected:
    QString wheels;
    std::optional<test_support::ScopedEnv> versionCheck;
};

} // namespace registry_test
