#pragma once
// An npm registry on loopback for the tests of npm, npx and the servers they
// install: it serves the packument of each package published to it and the
// tarballs `npm pack` made, with their shasum and integrity, so the real npm
// and npx fetch from it when `npm_config_registry` points at url().
//
// The fixture package "stdio-fixture-server" has no dependencies; its bin
// starts tests/fixtures/mcp/stdio_mcp_server.py with the bin's own arguments
// and the package's version in NORBREL_FIXTURE_PACKAGE_VERSION.

#include "tests/support/loopback_http_server.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <map>
#include <memory>

namespace test_support {

class FakeNpmRegistry {
public:
    static constexpr const char* kFixturePackage = "stdio-fixture-server";

    FakeNpmRegistry();
    ~FakeNpmRegistry();
    FakeNpmRegistry(const FakeNpmRegistry&) = delete;
    FakeNpmRegistry& operator=(const FakeNpmRegistry&) = delete;

    // "http://127.0.0.1:<port>/", for npm_config_registry.
    QString url() const;

    // Packs the folder `packageDir` (its package.json names the package and the
    // version) with `npm pack` and serves the tarball as that version, the
    // newest one published becoming "latest". False, with the reason in
    // `error`, when npm could not pack it.
    bool publish(const QString& packageDir, QString* error = nullptr);
    // Publishes the fixture package at `version`.
    bool publishFixtureServer(const QString& version, QString* error = nullptr);

    // How often the tarball of `name`@`version` was fetched.
    int tarballDownloads(const QString& name, const QString& version) const;
    LoopbackHttpServer& server() { return _server; }

private:
    struct Version {
        QByteArray tarball;
        QByteArray manifest; // package.json as published
    };
    struct State;
    std::shared_ptr<State> _state;
    QTemporaryDir _dir;
    LoopbackHttpServer _server;
};

} // namespace test_support
