/*
 * Makes the reference MCP server startable by a run as if it were an installed pip server, without
 * a Python environment. A shell script is put where the runtime expects the environment's
 * interpreter, and the registry entry is then replaced by one carrying the caller's tag in its
 * environment, by which the server's processes can be found.
 */
#include "tests/norbrel/services/runner/run_fixtures.h"

#include "norbrel/services/scripts/github_mcp_runtime_service.h"
#include "norbrel_api/models/github_mcp_server_definition.h"
#include "tests/support/server_everything.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace run_test {

void registerEverything(const QString& tag) {
    const QString python =
        norbrel::GithubMcpRuntimeService::venvPython(norbrel::GithubMcpRuntimeService::serverDir("everything"));
    // QFile::open does not create missing directories.
    QDir().mkpath(QFileInfo(python).path());
    QFile launcher(python);
    if (!launcher.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write " + python.toStdString());
    // exec replaces the shell, so the started process becomes node itself and no shell remains in
    // between.
    launcher.write("#!/bin/sh\nexec node '" + test_support::ServerEverything::entryScript().toUtf8() + "' stdio\n");
    launcher.close();
    launcher.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    norbrel_api::GithubMcpServerDefinition::Options o;
    o.installType = QStringLiteral("pip");
    o.entryPoint = QStringLiteral("server");
    o.envVars = {{QStringLiteral("NORBREL_TEST_TAG"), tag}};
    o.isInstalled = true;
    o.isActive = true;
    // A test's own tag: an earlier registration of the type goes first.
    norbrel::InternalMcpRegistry::instance().unregisterGithubMcpServer(QStringLiteral("everything"));
    norbrel::InternalMcpRegistry::instance().registerGithubMcpServers({norbrel_api::GithubMcpServerDefinition(
        QStringLiteral("everything"), QStringLiteral("everything"), QStringLiteral("Everything (stdio)"),
        QStringLiteral("server-everything"), mcp_core::DateTime::now(), o)});
}

} // namespace run_test
