#pragma once
// Secure storage: one text per key in the system keyring (the Secret Service
// of the desktop session, over D-Bus), stored the way libsecret stores items of
// a schema, so libsecret and its tools read and write the same entries.
//
// Every operation is asynchronous; the blocking D-Bus calls run one after
// the other on a private worker thread, so operations complete in the order
// they were started. A missing entry reads as absent; everything that goes
// wrong with the keyring itself (no session bus, no Secret Service, a locked
// or refusing keyring) fails the operation with a SecureStorageError (its
// text begins with "Libsecret"); the settings services tell a keyring failure
// from other errors by that type.
//
// The storage opens its own D-Bus connection instead of GLib's shared
// session-bus connection, to the address in DBUS_SESSION_BUS_ADDRESS as it is
// at the time of connecting (or to a fixed address given at construction).
// A connection that broke is dropped and opened again by the next operation,
// so a keyring that comes back is found again without a restart. A bus address
// that refused a connection is not tried again for 30 s (on mcp_core::Clock):
// operations in that time fail at once with the same error; a different
// address is tried at once.

#include "mcp_core/utils/error_text.h"

#include <QCoroTask>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

namespace norbrel {

class SecureStorageError : public std::runtime_error {
public:
    explicit SecureStorageError(const QString& message);
    QString message() const { return mcp_core::messageOf(*this); }
};

class SecureStorage {
public:
    struct Options {
        // The D-Bus address to talk to; empty: DBUS_SESSION_BUS_ADDRESS at
        // connect time, else the user's runtime bus socket.
        QString busAddress;
        // The Secret Service's bus name; empty: SECRET_SERVICE_BUS_NAME, else
        // "org.freedesktop.secrets".
        QString serviceName;
        // Name of the item schema, which keeps our entries apart from every
        // other program's.
        QString schemaName = QStringLiteral("org.norbrel.SecureStorage");
    };

    SecureStorage();
    explicit SecureStorage(Options options);
    virtual ~SecureStorage();
    SecureStorage(const SecureStorage&) = delete;
    SecureStorage& operator=(const SecureStorage&) = delete;

    // The process-wide storage, made on first use with default options.
    static std::shared_ptr<SecureStorage> instance();
    // Replaces the process-wide storage (tests); nullptr makes the next
    // instance() build a fresh default one, which reads the environment anew.
    static void setInstance(std::shared_ptr<SecureStorage> storage);
    static void resetInstance() { setInstance(nullptr); }
    // A storage bound to a fixed bus address; an address where no bus listens
    // gives a storage whose every operation fails like an unreachable keyring.
    static std::shared_ptr<SecureStorage> forBusAddress(const QString& address);

    // What a read found: the value (nullopt when there is none), or the
    // keyring's failure.
    struct ReadOutcome {
        std::optional<QString> value;
        // The text a SecureStorageError of the failure carries; empty when the read worked.
        QString error;
        bool failed() const { return !error.isEmpty(); }
    };

    // The value under `key`, or nullopt when there is none; a keyring failure
    // throws SecureStorageError.
    QCoro::Task<std::optional<QString>> read(QString key);
    // As read(), the failure given as a value. For the reads that a session
    // without a keyring fails at every start (each settings service's first
    // read): each throw maps pages of the program's unwind tables (most of a
    // megabyte in all) that stay mapped while the program idles. Storages in
    // tests override this one.
    virtual QCoro::Task<ReadOutcome> tryRead(QString key);
    // Stores `value` under `key`, replacing an earlier value.
    virtual QCoro::Task<void> write(QString key, QString value);
    // Deletes the entry under `key`; deleting a missing entry is no error.
    virtual QCoro::Task<void> remove(QString key);
    // Every entry of this storage, by key.
    virtual QCoro::Task<QMap<QString, QString>> readAll();

    struct Backend;

private:
    std::shared_ptr<Backend> _backend;
};

} // namespace norbrel
