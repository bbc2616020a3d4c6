/*
 * Runs a private D-Bus session bus and a gnome-keyring-daemon for the test process, and reports
 * whether the keyring really answers. ensure() does its work once: it points the environment at a
 * temporary folder, starts the bus, publishes its address, then starts keyrings until one serves a
 * session and a search. The order matters, because the daemon and the GLib calls find the bus and
 * the folder through those variables. The state is file-wide and unlocked, and stop() ends both
 * processes by pid.
 */
#include "tests/support/keyring_session.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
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
// Set by the first ensure() and not cleared by stop(), so the outcome is settled once per process:
// after stop(), ensure() returns false instead of starting again.
bool g_tried = false;
qint64 g_busPid = 0;
qint64 g_keyringPid = 0;

// Covers a process that ends without TearDown(). A second stop() does nothing, since the first one
// zeroes the pids.
struct StopAtExit {
    ~StopAtExit() { KeyringSession::stop(); }
} g_stopAtExit;
std::unique_ptr<QTemporaryDir> g_dir;

// Asks the bus itself whether the name has an owner. A failed connection or call counts as no
// owner, so callers can simply poll.
bool busHasName(const char* name) {
    GError* err = nullptr;
    GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!c) {
        if (err && std::getenv("NORBREL_KEYRING_DEBUG")) fprintf(stderr, "keyring bus: %s\n", err->message);
        if (err) g_error_free(err);
        return false;
    }
    // GLib's shared bus connection ends the process by default when the bus goes away, which would
    // kill the test program once stop() ends the bus.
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

constexpr int kKeyringAttempts = 3;
// Generous: a loaded machine can take seconds to start a daemon.
constexpr int kStartLimitMs = 30000;
// Applies to each call, so the two in keyringServes() can take about 20 seconds together.
constexpr int kCallLimitMs = 10000;

QByteArray readText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(no output)");
}

// Returns true once the daemon owns its bus name, which does not yet prove that it answers
// requests.
bool startKeyring(const QString& logPath) {
    QProcess* keyring = new QProcess; // detached from Qt ownership, ended by pid
    keyring->setProgram("gnome-keyring-daemon");
    keyring->setArguments({"--foreground", "--unlock", "--components=secrets"});
    // With the debug variable set, output goes to the terminal and no log is written, so
    // readText() then yields its "(no output)" text.
    if (std::getenv("NORBREL_KEYRING_DEBUG")) keyring->setProcessChannelMode(QProcess::ForwardedChannels);
    else {
        keyring->setStandardOutputFile(logPath);
        keyring->setStandardErrorFile(logPath, QIODevice::Append);
    }
    keyring->start();
    if (!keyring->waitForStarted(kStartLimitMs)) return false;
    keyring->write("norbrel-test-password");
    keyring->waitForBytesWritten(kStartLimitMs); // QProcess writes only from the event loop otherwise
    // The daemon reads the unlock password up to end of input, so the channel must close before it
    // can go on.
    keyring->closeWriteChannel();
    g_keyringPid = keyring->processId();
    QElapsedTimer waited;
    waited.start();
    while (!busHasName("org.freedesktop.secrets")) {
        // The 50 ms wait paces the polling and also notices a daemon that has exited, which ends
        // the attempt without using up the full limit.
        if (waited.elapsed() > kStartLimitMs || keyring->waitForFinished(50)) return false;
    }
    return true;
}

// One plain transfer session and one search, as the application's first
// requests are.
bool keyringServes() {
    GError* err = nullptr;
    GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!c) {
        if (err) g_error_free(err);
        return false;
    }
    g_dbus_connection_set_exit_on_close(c, FALSE);
    GVariant* session = g_dbus_connection_call_sync(
        c, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
        g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"), G_DBUS_CALL_FLAGS_NONE,
        kCallLimitMs, nullptr, &err);
    GVariant* found = nullptr;
    // The search runs only after a successful first call, so err is still null when it is passed
    // again.
    if (session) {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a{ss}"));
        g_variant_builder_add(&b, "{ss}", "xdg:schema", "norbrel.test.probe");
        found = g_dbus_connection_call_sync(
            c, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "SearchItems",
            g_variant_new("(@a{ss})", g_variant_builder_end(&b)), G_VARIANT_TYPE("(aoao)"), G_DBUS_CALL_FLAGS_NONE,
            kCallLimitMs, nullptr, &err);
    }
    if (err) {
        fprintf(stderr, "test keyring probe: %s\n", err->message);
        g_error_free(err);
    }
    // Any reply to the search counts, even one that lists no items.
    const bool served = session && found;
    if (session) g_variant_unref(session);
    if (found) g_variant_unref(found);
    g_object_unref(c);
    return served;
}

// Waits for the name to be free, so that a successor owns it.
void endKeyring() {
    // The check matters because kill() with pid 0 would signal the whole process group, the test
    // included.
    if (g_keyringPid > 0) ::kill(static_cast<pid_t>(g_keyringPid), SIGTERM);
    g_keyringPid = 0;
    QElapsedTimer waited;
    waited.start();
    while (busHasName("org.freedesktop.secrets") && waited.elapsed() < kStartLimitMs) QThread::msleep(50);
}
} // namespace

void KeyringSession::SetUp() { ensure(); }
void KeyringSession::TearDown() { stop(); }

bool KeyringSession::ensure() {
    if (g_tried) return g_up;
    // Set before anything can fail, so a machine without the daemons is not probed again by later
    // calls.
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
    // The bus prints its address once it is listening, so the first output also tells that it is
    // ready.
    if (!busProc->waitForStarted(kStartLimitMs) || !busProc->waitForReadyRead(kStartLimitMs)) return false;
    g_address = QString::fromUtf8(busProc->readLine()).trimmed();
    g_busPid = busProc->processId();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", g_address.toUtf8().constData(), 1);

    // Under a loaded machine the daemon has been seen to own its name and then
    // drop the first session request unanswered; a keyring counts as up only
    // once it has served a real session and a search, else it is replaced.
    for (int attempt = 1; attempt <= kKeyringAttempts && !g_up; ++attempt) {
        const QString log = g_dir->path() + QStringLiteral("/keyring-%1.log").arg(attempt);
        // The probe is skipped when the start fails. g_up turns true only here, after both have
        // passed.
        g_up = startKeyring(log) && keyringServes();
        if (!g_up) {
            endKeyring();
            fprintf(stderr, "test keyring: attempt %d of %d did not serve; its output:\n%s\n", attempt,
                    kKeyringAttempts, readText(log).constData());
        }
    }
    return g_up;
}

// Only sends the signals and does not wait for the processes to end, unlike endKeyring(), which
// has a successor to make room for.
void KeyringSession::stop() {
    g_up = false;
    if (g_keyringPid > 0) ::kill(static_cast<pid_t>(g_keyringPid), SIGTERM);
    if (g_busPid > 0) ::kill(static_cast<pid_t>(g_busPid), SIGTERM);
    g_keyringPid = g_busPid = 0;
}

bool KeyringSession::available() { return g_up; }
QString KeyringSession::busAddress() { return g_address; }

::testing::Environment* registerKeyringSession() {
    // The static makes repeated calls register one environment, which googletest then owns and
    // deletes.
    static ::testing::Environment* env = ::testing::AddGlobalTestEnvironment(new KeyringSession);
    return env;
}

} // namespace test_support
