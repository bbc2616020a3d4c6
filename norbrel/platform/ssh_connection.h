#pragma once
// One authenticated SSH connection (libssh) with its SFTP session, for the
// SSH tool server, its script runner and the SFTP output upload.
//
// libssh blocks and a session may be used by one thread at a time, so each
// connection owns one worker thread of its own; every operation runs there as
// one job and is awaited on the caller's thread. The caller holds the
// connection through the shared pointer; a running operation keeps it alive.
//
// Host keys: trust on first use. The first key a host:port shows is recorded
// in the application's own known-hosts file (sshKnownHostsFile()); a later,
// different key fails the connect with the "has changed" text. Neither the
// user's ~/.ssh files nor the system's SSH configuration are read.
//
// Limits: the TCP connect 10 s, the key exchange and authentication 15 s, and
// afterwards any single wait of an SFTP or channel operation 60 s without
// progress. A command runs under the caller's limit; when it runs out, or the
// caller cancels, or the connection is closed meanwhile, the remote command
// and everything it started in its process group are ended on the host
// (TERM, KILL after a second) before the channel is closed, and
// SshCommandTimeout (SshCommandCancelled, SshError) is raised; after a limit
// or a cancel the connection stays usable.

#include "mcp_core/utils/cancel_token.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

class QThreadPool;

namespace norbrel {

// Where the SSH client remembers host keys: "ssh_known_hosts" in the
// application-support folder.
QString sshKnownHostsFile();

struct SshEndpoint {
    QString host;
    int port = 22;
    QString username;
    QString password;   // offered when not empty
    QString privateKey; // PEM or OpenSSH text without passphrase; offered first when not empty
};

struct SshLimits {
    std::chrono::milliseconds connect{10000};
    std::chrono::milliseconds authenticate{15000};
    std::chrono::milliseconds stall{60000};
};

// A failure of the SSH client: connect, host key, authentication, channel or SFTP.
class SshError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The SSH library could not be loaded, or lacks a function the client calls:
// no connection can be made. The text names the library and the reason.
class SshLibraryUnavailable : public SshError {
public:
    SshLibraryUnavailable(const QString& library, const QString& reason);
    // The library's file name.
    const QString& library() const { return _library; }

private:
    QString _library;
};

// A command ran out of its time; `seconds` is the limit it had.
class SshCommandTimeout : public SshError {
public:
    explicit SshCommandTimeout(std::int64_t seconds);
    std::int64_t seconds() const { return _seconds; }

private:
    std::int64_t _seconds;
};

// A command was stopped by its caller's cancel.
class SshCommandCancelled : public SshError {
public:
    SshCommandCancelled() : SshError("cancelled") {}
};

// What a command's caller watches besides the limit: the raw bytes of each
// stream as they are read (on the thread that awaits execute, in order, all
// of them delivered before execute completes) and a cancel that ends the
// command as its limit does, raising SshCommandCancelled instead.
struct SshCommandWatch {
    std::function<void(bool isStderr, const QByteArray& bytes)> onOutput;
    mcp_core::CancelToken cancel;
};

// Which shell reads a command on the host. A command the user wrote goes to
// the user's login shell, whatever it is (sh, bash, fish, tcsh); the
// program's own lines are POSIX and go to sh.
enum class SshShell { login, posix };

struct SshCommandResult {
    std::optional<int> exitStatus; // none when the server reported none
    QString standardOutput;        // UTF-8, malformed sequences replaced
    QString standardError;
};

// One entry of a remote folder listing; each attribute may be missing.
struct SftpEntry {
    QString name;
    std::optional<std::uint32_t> mode; // with the file-type bits
    std::optional<std::uint64_t> size;
    std::optional<std::int64_t> modified; // seconds since the epoch
};

struct SftpReadResult {
    QByteArray bytes;
    bool more = false; // the file holds bytes beyond those read
};

class SshConnection : public std::enable_shared_from_this<SshConnection> {
public:
    // Each output stream of a command is kept up to this many bytes.
    static constexpr qint64 outputCapBytes = 10 * 1024 * 1024;

    // Connects, checks the host key and authenticates (the key first, then
    // the password). Raises SshError; nothing is left open on failure.
    static QCoro::Task<std::shared_ptr<SshConnection>> open(SshEndpoint endpoint, SshLimits limits = {});
    // As open; a cancel ends the attempt at once (its socket is shut down)
    // and raises the SshError of the interrupted step.
    static QCoro::Task<std::shared_ptr<SshConnection>> open(SshEndpoint endpoint, SshLimits limits,
                                                            mcp_core::CancelToken cancel);

    // Closes what is still open; waits for a running job to notice.
    ~SshConnection();
    SshConnection(const SshConnection&) = delete;
    SshConnection& operator=(const SshConnection&) = delete;

    const SshEndpoint& endpoint() const { return _endpoint; }

    // Runs `command` in a session channel until both output streams end, at
    // most `limit`. Raises SshCommandTimeout at the limit, SshError otherwise.
    QCoro::Task<SshCommandResult> execute(QString command, std::chrono::milliseconds limit,
                                          SshShell shell = SshShell::login);
    QCoro::Task<SshCommandResult> execute(QString command, std::chrono::milliseconds limit, SshCommandWatch watch,
                                          SshShell shell = SshShell::login);

    // SFTP, on the connection's one SFTP session (opened on first use).
    QCoro::Task<std::vector<SftpEntry>> listDirectory(QString path);
    // At most `maxBytes` from the start of the file.
    QCoro::Task<SftpReadResult> readFile(QString path, qint64 maxBytes);
    // The file's size when the server tells it.
    QCoro::Task<std::optional<std::uint64_t>> fileSize(QString path);
    enum class WriteMode { truncate, exclusive };
    // Opens with create, write and truncate (or create and exclusive: an
    // existing file fails), writes all bytes, closes.
    QCoro::Task<void> writeFile(QString path, QByteArray bytes, WriteMode mode = WriteMode::truncate,
                                int permissions = 0644);
    // As writeFile, with the bytes of a local file streamed in 64 KiB chunks;
    // gives the number written. A local file that cannot be read raises
    // std::runtime_error with its reason.
    QCoro::Task<qint64> writeFileFrom(QString path, QString localPath, WriteMode mode = WriteMode::truncate,
                                      int permissions = 0644);
    // Creates one folder; raises SshError when the server refuses.
    QCoro::Task<void> makeDirectory(QString path);

    // Closes the SFTP session and the connection; later operations raise.
    QCoro::Task<void> close();
    // From any thread: shuts the connection's socket down, so the operation
    // running now fails at once; later operations raise. close() still frees it.
    void abort();

    struct Core;

private:
    SshConnection(SshEndpoint endpoint, SshLimits limits);

    template <class R, class F>
    QCoro::Task<R> onWorker(F job);

    SshEndpoint _endpoint;
    SshLimits _limits;
    std::unique_ptr<QThreadPool> _pool;
    std::shared_ptr<Core> _core;
};

} // namespace norbrel
