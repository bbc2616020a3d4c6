#include "tests/support/keyring_session.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gio/gio.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace test_support {

namespace {
QString g_address;
bool g_up = false;
bool g_tried = false;
qint64 g_busPid = 0;
qint64 g_keyringPid = 0;

struct StopAtExit {
    ~StopAtExit() { KeyringSession::stop(); }
} g_stopAtExit;
std::unique_ptr<QTemporaryDir> g_dir;

bool busHasName(const char* name) {
    GError* err = nullptr;
    GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!c) {
        if (err && std::getenv("NORBREL_KEYRING_DEBUG")) fprintf(stderr, "keyring bus: %s\n", err->message);
        if (err) g_error_free(err);
        return false;
    }
    g_dbus_connection_set_exit_on_close(c, FALSE);
    GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                              G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &err);
    bool has = false;
    if (r) {
        g_variant_get(r, "(b)", &has);
        g_variant_unref(r);
    }
    if (err) {
        if (std::getenv("NORBREL_KEYRING_DEBUG")) fprintf(stderr, "keyring probe: %s\n", err->message);
        g_error_free(err);
    }
    g_object_unref(c);
    return has;
}
} // namespace

void KeyringSession::SetUp() { ensure(); }
void KeyringSession::TearDown() { stop(); }

bool KeyringSession::ensure() {
    if (g_tried) return g_up;
    g_tried = true;
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty() ||
        QStandardPaths::findExecutable("gnome-keyring-daemon").isEmpty()) {
        return false;
    }
    g_dir = std::make_unique<QTemporaryDir>();
    // The keyring files go below a private data folder.
    const QString data = g_dir->path() + "/data";
    QDir().mkpath(data);
    ::setenv("XDG_DATA_HOME", data.toUtf8().constData(), 1);
    ::setenv("XDG_RUNTIME_DIR", g_dir->path().toUtf8().constData(), 1);

    QProcess* busProc = new QProcess; // detached from Qt ownership, ended by pid
    busProc->setProgram("dbus-daemon");
    busProc->setArguments({"--session", "--nofork", "--nopidfile", "--print-address=1"});
    busProc->start();
    if (!busProc->waitForStarted(5000) || !busProc->waitForReadyRead(5000)) return false;
    g_address = QString::fromUtf8(busProc->readLine()).trimmed();
    g_busPid = busProc->processId();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", g_address.toUtf8().constData(), 1);

    QProcess* keyring = new QProcess;
    keyring->setProgram("gnome-keyring-daemon");
    keyring->setArguments({"--foreground", "--unlock", "--components=secrets"});
    if (std::getenv("NORBREL_KEYRING_DEBUG")) keyring->setProcessChannelMode(QProcess::ForwardedChannels);
    keyring->start();
    if (!keyring->waitForStarted(5000)) return false;
    keyring->write("norbrel-test-password");
    keyring->waitForBytesWritten(5000); // QProcess writes only from the event loop otherwise
    keyring->closeWriteChannel();
    g_keyringPid = keyring->processId();

    for (int i = 0; i < 100 && !busHasName("org.freedesktop.secrets"); ++i) QThread::msleep(50);
    g_up = busHasName("org.freedesktop.secrets");
    return g_up;
}

void KeyringSession::stop() {
    g_up = false;
    if (g_keyringPid > 0) ::kill(static_cast<pid_t>(g_keyringPid), SIGTERM);
    if (g_busPid > 0) ::kill(static_cast<pid_t>(g_busPid), SIGTERM);
    g_keyringPid = g_busPid = 0;
}

bool KeyringSession::available() { return g_up; }
QString KeyringSession::busAddress() { return g_address; }

::testing::Environment* registerKeyringSession() {
    static ::testing::Environment* env = ::testing::AddGlobalTestEnvironment(new KeyringSession);
    return env;
}

} // namespace test_support
