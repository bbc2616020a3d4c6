#include "norbrel/platform/secure_storage.h"

#include "mcp_core/utils/clock.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QMutex>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <gio/gio.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace norbrel {

SecureStorageError::SecureStorageError(const QString& message) : std::runtime_error(message.toStdString()) {}

namespace {

// One thread for all keyring work: libsecret's blocking calls then never run
// side by side, and operations finish in the order they were started.
QThreadPool* keyringPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool; // lives until exit; its thread is never joined at shutdown
        p->setMaxThreadCount(1);
        return p;
    }();
    return pool;
}

// The program's time for an operation, read where it is started: the worker
// may still run while the process exits and the clock is gone, so it never
// asks the clock itself.
std::int64_t operationMicros() { return mcp_core::Clock::instance().now().microsSinceEpoch(); }

QString errorText(const QString& what, GError* err) {
    QString text = QStringLiteral("Libsecret error while ") + what;
    if (err && err->message) text += QStringLiteral(": ") + QString::fromUtf8(err->message);
    return text;
}

QString envText(const char* name) {
    const char* v = std::getenv(name);
    return v ? QString::fromLocal8Bit(v) : QString();
}

template <class T>
struct Outcome {
    T value{};
    QString error;
};

struct Unit {};

} // namespace

// Everything the worker touches. Held by shared pointer so that an operation
// still running when the storage is replaced keeps what it uses.
//
// It speaks the Secret Service protocol itself over a D-Bus connection of its
// own: libsecret's service object always binds to GLib's shared session-bus
// connection, which GLib never replaces once it has closed, and which ends the
// process when the bus goes away. Entries carry the same attributes libsecret
// gives them ("xdg:schema" and "key"), so libsecret-based tools see them too.
struct SecureStorage::Backend {
    explicit Backend(Options o) : options(std::move(o)) { context = g_main_context_new(); }
    ~Backend() {
        disconnect();
        g_main_context_unref(context);
    }

    static constexpr const char* kServicePath = "/org/freedesktop/secrets";
    static constexpr const char* kServiceIface = "org.freedesktop.Secret.Service";
    static constexpr const char* kItemIface = "org.freedesktop.Secret.Item";
    static constexpr const char* kCollectionIface = "org.freedesktop.Secret.Collection";
    static constexpr const char* kPromptIface = "org.freedesktop.Secret.Prompt";
    static constexpr const char* kDefaultCollection = "/org/freedesktop/secrets/aliases/default";
    // A prompt waits for a person to unlock the keyring.
    static constexpr guint kPromptTimeoutMs = 120000;

    // How long a bus address that could not be connected to is not tried
    // again. Every operation in that time fails at once with the error of the
    // attempt; a workflow run makes several, each of which would otherwise
    // wait for the same refusal. Another address is tried at once.
    static constexpr std::int64_t kAbsentBusRetryMicros = 30LL * 1000 * 1000;

    Options options;
    // Signals (prompt completions) are delivered to this context, which only
    // the worker iterates, never to the UI thread's default context.
    GMainContext* context = nullptr;
    GDBusConnection* connection = nullptr;
    QByteArray busName;
    QByteArray sessionPath;
    // The address of the last failed connection, its error and until when it
    // is taken as given (on the program's clock, so tests move time).
    QString absentAddress;
    QString absentError;
    std::int64_t absentUntilMicros = 0;

    void disconnect() {
        if (connection) {
            if (!sessionPath.isEmpty() && !g_dbus_connection_is_closed(connection)) {
                GVariant* r = g_dbus_connection_call_sync(connection, busName.constData(), sessionPath.constData(),
                                                          "org.freedesktop.Secret.Session", "Close", nullptr, nullptr,
                                                          G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
                if (r) g_variant_unref(r);
            }
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        connection = nullptr;
        sessionPath.clear();
    }

    QString busAddress() const {
        if (!options.busAddress.isEmpty()) return options.busAddress;
        const QString env = envText("DBUS_SESSION_BUS_ADDRESS");
        if (!env.isEmpty()) return env;
        const QString runtime = envText("XDG_RUNTIME_DIR");
        if (!runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus")))
            return QStringLiteral("unix:path=") + runtime + QStringLiteral("/bus");
        return {};
    }

    QString serviceName() const {
        if (!options.serviceName.isEmpty()) return options.serviceName;
        const QString env = envText("SECRET_SERVICE_BUS_NAME");
        return env.isEmpty() ? QStringLiteral("org.freedesktop.secrets") : env;
    }

    GVariant* call(const char* path, const char* iface, const char* method, GVariant* params, const char* replyType,
                   GError** err) {
        return g_dbus_connection_call_sync(connection, busName.constData(), path, iface, method, params,
                                           replyType ? G_VARIANT_TYPE(replyType) : nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                                           nullptr, err);
    }

    // Connects and opens a transfer session when there is none; false with `err` set otherwise.
    bool ensureConnected(GError** err, QString* problem, std::int64_t now) {
        if (connection && !g_dbus_connection_is_closed(connection) && !sessionPath.isEmpty()) return true;
        disconnect();
        const QString address = busAddress();
        if (address.isEmpty()) {
            *problem = QStringLiteral("connecting: no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
            return false;
        }
        if (address == absentAddress && now < absentUntilMicros) {
            *problem = QStringLiteral("connecting to the D-Bus session bus");
            g_set_error_literal(err, G_IO_ERROR, G_IO_ERROR_NOT_CONNECTED, absentError.toUtf8().constData());
            return false;
        }
        connection =
            g_dbus_connection_new_for_address_sync(address.toUtf8().constData(),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, err);
        if (!connection) {
            *problem = QStringLiteral("connecting to the D-Bus session bus");
            absentAddress = address;
            absentError = *err && (*err)->message ? QString::fromUtf8((*err)->message) : QString();
            absentUntilMicros = now + kAbsentBusRetryMicros;
            return false;
        }
        absentAddress.clear();
        g_dbus_connection_set_exit_on_close(connection, FALSE);
        busName = serviceName().toUtf8();
        // The "plain" transfer: the value crosses the user's own session bus as it is.
        GVariant* r = call(kServicePath, kServiceIface, "OpenSession",
                           g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)", err);
        if (!r) {
            *problem = QStringLiteral("opening a Secret Service session");
            disconnect();
            return false;
        }
        GVariant* output = nullptr;
        const gchar* path = nullptr;
        g_variant_get(r, "(v&o)", &output, &path);
        sessionPath = QByteArray(path);
        g_variant_unref(output);
        g_variant_unref(r);
        return true;
    }

    GVariant* attributes(const QString* key) const {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a{ss}"));
        g_variant_builder_add(&b, "{ss}", "xdg:schema", options.schemaName.toUtf8().constData());
        if (key) g_variant_builder_add(&b, "{ss}", "key", key->toUtf8().constData());
        return g_variant_builder_end(&b);
    }

    static QList<QByteArray> paths(GVariant* ao) {
        QList<QByteArray> out;
        GVariantIter it;
        const gchar* p = nullptr;
        g_variant_iter_init(&it, ao);
        while (g_variant_iter_next(&it, "&o", &p)) out.push_back(QByteArray(p));
        return out;
    }

    static GVariant* pathArray(const QList<QByteArray>& list) {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("ao"));
        for (const auto& p : list) g_variant_builder_add(&b, "o", p.constData());
        return g_variant_builder_end(&b);
    }

    // Runs a prompt of the keyring (unlocking, for instance) and waits for its
    // end. Returns its result, or nullptr with `err` set when it was dismissed
    // or did not finish.
    GVariant* runPrompt(const QByteArray& prompt, GError** err) {
        struct State {
            bool done = false;
            bool dismissed = false;
            GVariant* result = nullptr;
        } state;
        const guint sub = g_dbus_connection_signal_subscribe(
            connection, busName.constData(), kPromptIface, "Completed", prompt.constData(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
               gpointer data) {
                auto* s = static_cast<State*>(data);
                gboolean dismissed = FALSE;
                GVariant* result = nullptr;
                g_variant_get(params, "(bv)", &dismissed, &result);
                s->dismissed = dismissed;
                s->result = result;
                s->done = true;
            },
            &state, nullptr);
        GVariant* r = call(prompt.constData(), kPromptIface, "Prompt", g_variant_new("(s)", ""), nullptr, err);
        if (r) {
            g_variant_unref(r);
            bool timedOut = false;
            GSource* timer = g_timeout_source_new(kPromptTimeoutMs);
            g_source_set_callback(
                timer,
                [](gpointer flag) -> gboolean {
                    *static_cast<bool*>(flag) = true;
                    return G_SOURCE_REMOVE;
                },
                &timedOut, nullptr);
            g_source_attach(timer, context);
            while (!state.done && !timedOut) g_main_context_iteration(context, TRUE);
            g_source_destroy(timer);
            g_source_unref(timer);
            if (!state.done)
                g_set_error_literal(err, G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "the keyring prompt did not finish");
        }
        g_dbus_connection_signal_unsubscribe(connection, sub);
        if (state.done && state.dismissed) {
            if (state.result) g_variant_unref(state.result);
            g_set_error_literal(err, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED,
                                "the keyring stayed locked (prompt dismissed)");
            return nullptr;
        }
        if (*err) {
            if (state.result) g_variant_unref(state.result);
            return nullptr;
        }
        return state.result;
    }

    // Unlocks the given objects, prompting when the keyring asks for it.
    bool unlock(const QList<QByteArray>& objects, GError** err) {
        if (objects.isEmpty()) return true;
        GVariant* r =
            call(kServicePath, kServiceIface, "Unlock", g_variant_new("(@ao)", pathArray(objects)), "(aoo)", err);
        if (!r) return false;
        const gchar* prompt = nullptr;
        GVariant* unlocked = nullptr;
        g_variant_get(r, "(@ao&o)", &unlocked, &prompt);
        const QByteArray promptPath(prompt);
        g_variant_unref(unlocked);
        g_variant_unref(r);
        if (promptPath == "/") return true;
        GVariant* result = runPrompt(promptPath, err);
        if (!result) return false;
        g_variant_unref(result);
        return true;
    }

    // Our items matching the attributes, unlocked.
    std::optional<QList<QByteArray>> search(const QString* key, GError** err) {
        GVariant* r =
            call(kServicePath, kServiceIface, "SearchItems", g_variant_new("(@a{ss})", attributes(key)), "(aoao)", err);
        if (!r) return std::nullopt;
        GVariant* unlockedV = nullptr;
        GVariant* lockedV = nullptr;
        g_variant_get(r, "(@ao@ao)", &unlockedV, &lockedV);
        QList<QByteArray> items = paths(unlockedV);
        const QList<QByteArray> locked = paths(lockedV);
        g_variant_unref(unlockedV);
        g_variant_unref(lockedV);
        g_variant_unref(r);
        if (!unlock(locked, err)) return std::nullopt;
        items += locked;
        return items;
    }

    // The value of one item, or nullopt with `err` set.
    std::optional<QString> secretOf(const QByteArray& item, GError** err) {
        GVariant* r = call(item.constData(), kItemIface, "GetSecret", g_variant_new("(o)", sessionPath.constData()),
                           "((oayays))", err);
        if (!r) return std::nullopt;
        GVariant* secret = g_variant_get_child_value(r, 0);
        GVariant* bytes = g_variant_get_child_value(secret, 2);
        gsize n = 0;
        const auto* data = static_cast<const char*>(g_variant_get_fixed_array(bytes, &n, 1));
        QString text = QString::fromUtf8(data, static_cast<qsizetype>(n));
        g_variant_unref(bytes);
        g_variant_unref(secret);
        g_variant_unref(r);
        return text;
    }

    std::optional<QString> keyOf(const QByteArray& item, GError** err) {
        GVariant* r = call(item.constData(), "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kItemIface, "Attributes"), "(v)", err);
        if (!r) return std::nullopt;
        GVariant* v = nullptr;
        g_variant_get(r, "(v)", &v);
        std::optional<QString> key;
        const gchar* value = nullptr;
        if (g_variant_is_of_type(v, G_VARIANT_TYPE("a{ss}")) && g_variant_lookup(v, "key", "&s", &value))
            key = QString::fromUtf8(value);
        g_variant_unref(v);
        g_variant_unref(r);
        return key;
    }

    // Runs one operation on the worker with our main context as the thread's default.
    template <class T, class F>
    Outcome<T> run(const QString& what, std::int64_t now, F&& body) {
        g_main_context_push_thread_default(context);
        while (g_main_context_iteration(context, FALSE)) {}
        Outcome<T> out;
        GError* err = nullptr;
        QString problem;
        if (ensureConnected(&err, &problem, now)) {
            out.value = body(&err);
            if (err) {
                out.error = errorText(what, err);
                // Whatever broke, the next operation starts from a fresh connection.
                disconnect();
            }
        } else {
            out.error = errorText(what + QStringLiteral(" (") + problem + QLatin1Char(')'), err);
        }
        g_clear_error(&err);
        while (g_main_context_iteration(context, FALSE)) {}
        g_main_context_pop_thread_default(context);
        return out;
    }

    Outcome<std::optional<QString>> read(const QString& key, std::int64_t now) {
        return run<std::optional<QString>>(quoted("reading", key), now, [&](GError** err) -> std::optional<QString> {
            const auto items = search(&key, err);
            if (!items || items->isEmpty()) return std::nullopt;
            return secretOf(items->front(), err);
        });
    }

    GVariant* createItem(const QString& key, const QString& value, GError** err) {
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
        const QByteArray label = (QStringLiteral("norbrel: ") + key).toUtf8();
        g_variant_builder_add(&props, "{sv}", "org.freedesktop.Secret.Item.Label",
                              g_variant_new_string(label.constData()));
        g_variant_builder_add(&props, "{sv}", "org.freedesktop.Secret.Item.Attributes", attributes(&key));
        const QByteArray bytes = value.toUtf8();
        GVariant* secret = g_variant_new(
            "(o@ay@ays)", sessionPath.constData(), g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.constData(), bytes.size(), 1),
            "text/plain; charset=utf8");
        return call(kDefaultCollection, kCollectionIface, "CreateItem",
                    g_variant_new("(@a{sv}@(oayays)b)", g_variant_builder_end(&props), secret, TRUE), "(oo)", err);
    }

    Outcome<Unit> write(const QString& key, const QString& value, std::int64_t now) {
        return run<Unit>(quoted("writing", key), now, [&](GError** err) {
            GVariant* r = createItem(key, value, err);
            if (!r && g_dbus_error_is_remote_error(*err)) {
                // A locked keyring refuses new items; unlock it once and retry.
                gchar* remote = g_dbus_error_get_remote_error(*err);
                const bool locked = remote && QByteArray(remote) == "org.freedesktop.Secret.Error.IsLocked";
                g_free(remote);
                if (locked) {
                    g_clear_error(err);
                    if (unlock({QByteArray(kDefaultCollection)}, err)) r = createItem(key, value, err);
                }
            }
            if (!r) return Unit{};
            const gchar* prompt = nullptr;
            const gchar* item = nullptr;
            g_variant_get(r, "(&o&o)", &item, &prompt);
            const QByteArray promptPath(prompt);
            g_variant_unref(r);
            if (promptPath != "/") {
                if (GVariant* result = runPrompt(promptPath, err)) g_variant_unref(result);
            }
            return Unit{};
        });
    }

    Outcome<Unit> remove(const QString& key, std::int64_t now) {
        return run<Unit>(quoted("deleting", key), now, [&](GError** err) {
            const auto items = search(&key, err);
            if (!items) return Unit{};
            for (const auto& item : *items) {
                GVariant* r = call(item.constData(), kItemIface, "Delete", nullptr, "(o)", err);
                if (!r) return Unit{};
                const gchar* prompt = nullptr;
                g_variant_get(r, "(&o)", &prompt);
                const QByteArray promptPath(prompt);
                g_variant_unref(r);
                if (promptPath != "/") {
                    GVariant* result = runPrompt(promptPath, err);
                    if (!result) return Unit{};
                    g_variant_unref(result);
                }
            }
            return Unit{};
        });
    }

    Outcome<QMap<QString, QString>> readAll(std::int64_t now) {
        return run<QMap<QString, QString>>(QStringLiteral("reading all entries"), now, [&](GError** err) {
            QMap<QString, QString> all;
            const auto items = search(nullptr, err);
            if (!items) return all;
            for (const auto& item : *items) {
                const auto key = keyOf(item, err);
                if (*err) return all;
                if (!key) continue;
                const auto value = secretOf(item, err);
                if (!value) return all;
                all.insert(*key, *value);
            }
            return all;
        });
    }

    static QString quoted(const char* verb, const QString& key) {
        return QString::fromLatin1(verb) + QStringLiteral(" \"") + key + QLatin1Char('"');
    }
};

namespace {
QMutex g_instanceMutex;
std::shared_ptr<SecureStorage> g_instance;
} // namespace

SecureStorage::SecureStorage() : SecureStorage(Options{}) {}
SecureStorage::SecureStorage(Options options) : _backend(std::make_shared<Backend>(std::move(options))) {}
// A running operation holds its own share of the backend, so the GLib objects
// go away with whichever of the two ends last.
SecureStorage::~SecureStorage() = default;

std::shared_ptr<SecureStorage> SecureStorage::instance() {
    QMutexLocker lock(&g_instanceMutex);
    if (!g_instance) g_instance = std::make_shared<SecureStorage>();
    return g_instance;
}

void SecureStorage::setInstance(std::shared_ptr<SecureStorage> storage) {
    QMutexLocker lock(&g_instanceMutex);
    g_instance = std::move(storage);
}

std::shared_ptr<SecureStorage> SecureStorage::forBusAddress(const QString& address) {
    Options o;
    o.busAddress = address;
    return std::make_shared<SecureStorage>(std::move(o));
}

// The future is made outside the co_await expression: g++ 12 destroys
// temporaries of a full-expression that contains co_await twice.
QCoro::Task<SecureStorage::ReadOutcome> SecureStorage::tryRead(QString key) {
    auto future = QtConcurrent::run(
        keyringPool(), [backend = _backend, key, now = operationMicros()] { return backend->read(key, now); });
    auto out = co_await future;
    co_return ReadOutcome{std::move(out.value), std::move(out.error)};
}

QCoro::Task<std::optional<QString>> SecureStorage::read(QString key) {
    auto reading = tryRead(std::move(key));
    ReadOutcome out = co_await reading;
    if (out.failed()) throw SecureStorageError(out.error);
    co_return std::move(out.value);
}

QCoro::Task<void> SecureStorage::write(QString key, QString value) {
    auto future = QtConcurrent::run(keyringPool(), [backend = _backend, key, value, now = operationMicros()] {
        return backend->write(key, value, now);
    });
    auto out = co_await future;
    if (!out.error.isEmpty()) throw SecureStorageError(out.error);
}

QCoro::Task<void> SecureStorage::remove(QString key) {
    auto future = QtConcurrent::run(
        keyringPool(), [backend = _backend, key, now = operationMicros()] { return backend->remove(key, now); });
    auto out = co_await future;
    if (!out.error.isEmpty()) throw SecureStorageError(out.error);
}

QCoro::Task<QMap<QString, QString>> SecureStorage::readAll() {
    auto future = QtConcurrent::run(keyringPool(),
                                    [backend = _backend, now = operationMicros()] { return backend->readAll(now); });
    auto out = co_await future;
    if (!out.error.isEmpty()) throw SecureStorageError(out.error);
    co_return out.value;
}

} // namespace norbrel
