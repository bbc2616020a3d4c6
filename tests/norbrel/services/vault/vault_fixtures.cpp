/*
 * Builds the fresh installation each vault test starts from and runs the python tool that reads
 * and writes vault files independently. SetUp calls newInstallation, which replaces the home,
 * clears the keyring, then makes a new cipher key and installs its hooks, in that order.
 * pythonDecrypt and pythonEncrypt both go through runPython, with path and password as arguments
 * and the plain text on standard output or input.
 */
#include "tests/norbrel/services/vault/vault_fixtures.h"

#include "norbrel/config/credential_cipher.h"
#include "norbrel/platform/secure_storage.h"
#include "tests/support/keyring_session.h"

#include <QFile>
#include <QProcess>

namespace vault_test {

using test_support::await;

void VaultFixture::SetUpTestSuite() { ASSERT_TRUE(test_support::KeyringSession::ensure()); }

void VaultFixture::newInstallation() {
    // Each home resets every process-wide service, the database too.
    home.reset();
    home = std::make_unique<test_support::TempHome>();
    auto keyring = norbrel::SecureStorage::instance();
    for (const QString& key : await(keyring->readAll()).keys()) await(keyring->remove(key));
    // Comes after the entries are removed: init would otherwise find the previous key in the
    // keyring and keep it.
    await(norbrel::CredentialCipher::instance().init());
    ASSERT_TRUE(norbrel::CredentialCipher::instance().hasKey());
    norbrel::installCredentialCipherHooks();
}

void VaultFixture::SetUp() { newInstallation(); }

void VaultFixture::TearDown() { home.reset(); }

QString VaultFixture::pythonTool() { return QStringLiteral(NORBREL_SOURCE_DIR "/tests/fixtures/vault/nbv_tool.py"); }

QByteArray VaultFixture::runPython(const QStringList& args, const QByteArray& input, int* exitCode) {
    QProcess p;
    p.start(QStringLiteral("python3"), QStringList{pythonTool()} + args);
    EXPECT_TRUE(p.waitForStarted(10000));
    p.write(input);
    // Ends the tool's standard input, so that a tool reading to the end of its input does not wait
    // until the 60-second limit.
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(60000));
    const QByteArray err = p.readAllStandardError();
    // A caller that passes exitCode judges the exit itself; without it a failure shows the tool's
    // stderr.
    if (exitCode) *exitCode = p.exitCode();
    else EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
    return p.readAllStandardOutput();
}

Json VaultFixture::pythonDecrypt(const QString& path, const QString& password) {
    const QByteArray out = runPython({QStringLiteral("decrypt"), path, password});
    return Json::parse(out.toStdString());
}

void VaultFixture::pythonEncrypt(const QString& path, const QString& password, const QByteArray& plain,
                                 bool rawBlocks) {
    runPython({rawBlocks ? QStringLiteral("raw") : QStringLiteral("encrypt"), path, password}, plain);
}

Json taskFixture(const QString& id, const QString& name) {
    Json task = Json::parse(
        readFile(QStringLiteral(NORBREL_SOURCE_DIR "/tests/fixtures/tasks/current_task.json")).toStdString());
    task["id"] = id.toStdString();
    task["name"] = name.toStdString();
    return task;
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

} // namespace vault_test
