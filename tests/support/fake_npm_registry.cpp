#include "tests/support/fake_npm_registry.h"

#include "mcp_core/utils/error_text.h"

#include <nlohmann/json.hpp>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QVersionNumber>

#include <utility>

namespace test_support {

struct FakeNpmRegistry::State {
    mutable QMutex mutex;
    // name -> version -> what is served
    std::map<QString, std::map<QString, Version>> packages;
    QString base;
};

namespace {

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    return file.write(bytes) == bytes.size();
}

QString tarballName(const QString& name, const QString& version) {
    return name + QStringLiteral("-") + version + QStringLiteral(".tgz");
}

} // namespace

FakeNpmRegistry::FakeNpmRegistry() : _state(std::make_shared<State>()) {
    _state->base = _server.baseUrl();
    std::shared_ptr<State> state = _state;
    _server.setFallback([state](const RecordedRequest& r) {
        QMutexLocker lock(&state->mutex);
        const QString path = QString::fromUtf8(QByteArray::fromPercentEncoding(r.path)).mid(1);
        // "<name>/-/<name>-<version>.tgz": a tarball.
        const qsizetype dash = path.indexOf(QStringLiteral("/-/"));
        if (dash > 0) {
            const QString name = path.left(dash);
            const auto package = state->packages.find(name);
            if (package != state->packages.end())
                for (const auto& [version, served] : package->second)
                    if (path.mid(dash + 3) == tarballName(name, version))
                        return FakeResponse::text(served.tarball, 200, "application/octet-stream");
            return FakeResponse::json({{"error", "Not found"}}, 404);
        }
        const auto package = state->packages.find(path);
        if (package == state->packages.end()) return FakeResponse::json({{"error", "Not found"}}, 404);
        nlohmann::ordered_json versions = nlohmann::ordered_json::object();
        QVersionNumber newest;
        QString latest;
        for (const auto& [version, served] : package->second) {
            nlohmann::ordered_json manifest = nlohmann::ordered_json::parse(served.manifest.toStdString());
            manifest["dist"] = {
                {"tarball", (state->base + "/" + path + "/-/" + tarballName(path, version)).toStdString()},
                {"shasum", QCryptographicHash::hash(served.tarball, QCryptographicHash::Sha1).toHex().toStdString()},
                {"integrity",
                 "sha512-" +
                     QCryptographicHash::hash(served.tarball, QCryptographicHash::Sha512).toBase64().toStdString()}};
            versions[version.toStdString()] = manifest;
            const QVersionNumber number = QVersionNumber::fromString(version);
            if (latest.isEmpty() || number > newest) {
                newest = number;
                latest = version;
            }
        }
        return FakeResponse::json(
            {{"name", path.toStdString()}, {"dist-tags", {{"latest", latest.toStdString()}}}, {"versions", versions}});
    });
}

FakeNpmRegistry::~FakeNpmRegistry() = default;

QString FakeNpmRegistry::url() const { return _server.baseUrl() + QStringLiteral("/"); }

bool FakeNpmRegistry::publish(const QString& packageDir, QString* error) {
    const auto fail = [error](const QString& why) {
        if (error) *error = why;
        return false;
    };
    const QByteArray manifest = readFile(packageDir + QStringLiteral("/package.json"));
    nlohmann::ordered_json parsed;
    try {
        parsed = nlohmann::ordered_json::parse(manifest.toStdString());
    } catch (const std::exception& e) {
        return fail(QStringLiteral("package.json: ") + mcp_core::messageOf(e));
    }
    const QString name = QString::fromStdString(parsed.value("name", ""));
    const QString version = QString::fromStdString(parsed.value("version", ""));
    const QString out = _dir.filePath(QStringLiteral("packed"));
    QDir().mkpath(out);
    QProcess pack;
    pack.setWorkingDirectory(packageDir);
    // Packing needs no network: no update check, no funding or audit messages.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("npm_config_update_notifier"), QStringLiteral("false"));
    environment.insert(QStringLiteral("npm_config_fund"), QStringLiteral("false"));
    environment.insert(QStringLiteral("npm_config_audit"), QStringLiteral("false"));
    pack.setProcessEnvironment(environment);
    pack.start(QStringLiteral("npm"),
               {QStringLiteral("pack"), QStringLiteral("--silent"), QStringLiteral("--pack-destination"), out});
    // Setting up the fixture is not under test: npm may start slowly on a busy machine.
    if (!pack.waitForFinished(300000) || pack.exitStatus() != QProcess::NormalExit || pack.exitCode() != 0)
        return fail(QStringLiteral("npm pack failed: ") + QString::fromUtf8(pack.readAllStandardError()));
    const QByteArray tarball = readFile(out + QLatin1Char('/') + tarballName(name, version));
    if (tarball.isEmpty()) return fail(QStringLiteral("npm pack made no ") + tarballName(name, version));
    QMutexLocker lock(&_state->mutex);
    _state->packages[name][version] = Version{tarball, manifest};
    return true;
}

bool FakeNpmRegistry::publishFixtureServer(const QString& version, QString* error) {
    const QString dir = _dir.filePath(QStringLiteral("fixture-") + version);
    const QString server = QStringLiteral(NORBREL_SOURCE_DIR "/tests/fixtures/mcp/stdio_mcp_server.py");
    const nlohmann::ordered_json manifest = {{"name", kFixturePackage},
                                             {"version", version.toStdString()},
                                             {"description", "The stdio test server as an npm package"},
                                             {"license", "MIT"},
                                             {"bin", {{kFixturePackage, "bin.js"}}}};
    const QByteArray bin =
        "#!/usr/bin/env node\n"
        "const { spawn } = require('child_process');\n"
        "const child = spawn('python3', [" +
        QByteArray::fromStdString(nlohmann::json(server.toStdString()).dump()) +
        ", ...process.argv.slice(2)], {\n"
        "  stdio: 'inherit',\n"
        "  env: { ...process.env, NORBREL_FIXTURE_PACKAGE_VERSION: " +
        QByteArray::fromStdString(nlohmann::json(version.toStdString()).dump()) +
        " },\n"
        "});\n"
        "for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, () => child.kill(signal));\n"
        "child.on('exit', (code) => process.exit(code === null ? 1 : code));\n";
    if (!writeFile(dir + QStringLiteral("/package.json"), QByteArray::fromStdString(manifest.dump(2))) ||
        !writeFile(dir + QStringLiteral("/bin.js"), bin)) {
        if (error) *error = QStringLiteral("cannot write the fixture package in ") + dir;
        return false;
    }
    QFile::setPermissions(dir + QStringLiteral("/bin.js"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ReadOther);
    return publish(dir, error);
}

int FakeNpmRegistry::tarballDownloads(const QString& name, const QString& version) const {
    const QByteArray path = ("/" + name + "/-/" + tarballName(name, version)).toUtf8();
    int count = 0;
    for (const RecordedRequest& r : _server.requests())
        if (r.path == path) ++count;
    return count;
}

} // namespace test_support
