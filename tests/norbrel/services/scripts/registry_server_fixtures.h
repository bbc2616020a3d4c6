#pragma once
// Shared pieces of the registry-server runtime tests: a temporary home with
// the runtime's limits shortened, a folder of stand-in programs (small shell
// scripts) to put first on PATH, definitions to install, and the progress
// texts an installation reports.

#include "norbrel/services/scripts/github_mcp_runtime_service.h"
#include "norbrel_api/models/github_mcp_server_definition.h"
#include "tests/support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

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

} // namespace registry_test
