/*
 * Gives each storage test its own home and lets it run this same test program as a child process
 * on the database file. The constructor of HelperProcess passes the mode and arguments through
 * environment variables, and the child answers in lines on its standard output. Those bytes gather
 * in _out, from which lines() and waitForLine() read. A test usually waits for a progress line
 * before it acts on the file or kills the child.
 */
#include "tests/norbrel/database/storage_fixtures.h"

#include "mcp_core/utils/paths.h"
#include "norbrel/config/credential_cipher.h"
#include "norbrel/platform/secure_storage.h"
#include "tests/support/keyring_session.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <csignal>

namespace storage_test {

// The home resets every process-wide service (the database too) as it starts
// and ends.
void StorageFixture::SetUp() { home = std::make_unique<test_support::TempHome>(); }

void StorageFixture::TearDown() { home.reset(); }

QString StorageFixture::dbFile() const {
    return QDir(mcp_core::paths::applicationSupportDir()).filePath("wistrel/wistrel.duckdb");
}

QString StorageFixture::legacyFile() const {
    return QDir(mcp_core::paths::documentsDir()).filePath("wistrel/wistrel.duckdb");
}

std::unique_ptr<norbrel::DbConnection> StorageFixture::rawOpen(const QString& path) const {
    const QString p = path.isEmpty() ? dbFile() : path;
    QDir().mkpath(QFileInfo(p).path());
    return norbrel::DbConnection::open(p);
}

// The order matters: the keyring must be running before the storage and the cipher are reset, and
// init() then works on the fresh instances. A failed ASSERT only leaves this function, not the
// calling test.
void StorageFixture::useRealCipher() {
    ASSERT_TRUE(test_support::KeyringSession::ensure()) << "test keyring did not start";
    norbrel::SecureStorage::resetInstance();
    norbrel::CredentialCipher::resetInstance();
    test_support::await(norbrel::CredentialCipher::instance().init());
    ASSERT_TRUE(norbrel::CredentialCipher::instance().hasKey());
}

HelperProcess::HelperProcess(const QString& mode, const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NORBREL_STORAGE_HELPER", mode);
    // The helper splits on the same control character and drops empty parts, so an empty argument
    // would shift those after it.
    env.insert("NORBREL_STORAGE_HELPER_ARGS", args.join(QChar('\x1f')));
    _p.setProcessEnvironment(env);
    _p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // One cheap test is selected: the helper takes over before it runs.
    _p.start(QCoreApplication::applicationFilePath(),
             {"--gtest_filter=Storage_DuckDbOpenErrors.ClassifiesOpenErrorsByText"});
    _p.waitForStarted();
}

HelperProcess::~HelperProcess() {
    if (_p.state() != QProcess::NotRunning) kill();
}

// Returns every complete line since the start, not just new ones. With "ready\nsav" received, the
// result is "ready"; the rest waits for its line break.
QStringList HelperProcess::lines() {
    _out += _p.readAllStandardOutput();
    QStringList out;
    const int end = _out.lastIndexOf('\n');
    if (end < 0) return out;
    for (const QByteArray& l : _out.left(end).split('\n')) out << QString::fromUtf8(l);
    return out;
}

bool HelperProcess::waitForLine(const QString& prefix, int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        // Output is read before the state is checked, so a line printed just before the child
        // ended is still found.
        for (const QString& l : lines())
            if (l.startsWith(prefix)) return true;
        if (_p.state() == QProcess::NotRunning) return false;
        _p.waitForReadyRead(50);
    }
    return false;
}

void HelperProcess::kill() {
    if (_p.state() == QProcess::NotRunning) return;
    ::kill(static_cast<pid_t>(_p.processId()), SIGKILL);
    // Also lets QProcess notice the end, so that state() becomes NotRunning.
    _p.waitForFinished(30000);
}

bool HelperProcess::waitForExit(int ms) { return _p.waitForFinished(ms); }

Json legacyTask(const QString& id, const QString& name, const QString& prompt, const Json& chain) {
    Json j = Json::object();
    j["id"] = id.toStdString();
    j["name"] = name.toStdString();
    j["prompt"] = prompt.toStdString();
    j["execution_plan"] = {{"cron_expression", "@manual"}};
    j["created_at"] = "2024-03-01T10:00:00.000";
    j["updated_at"] = "2024-03-01T10:00:00.000";
    // With the default null chain the key is left out altogether, not stored as null.
    if (!chain.is_null()) j["chain_config"] = chain;
    return j;
}

} // namespace storage_test
