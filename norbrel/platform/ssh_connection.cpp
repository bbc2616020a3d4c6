#include "norbrel/platform/ssh_connection.h"

#include "norbrel/platform/ssh_api.h"

#include "mcp_core/mcp/child_output.h"
#include "mcp_core/utils/paths.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>
#include <atomic>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace norbrel {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunk = 64 * 1024;
// How often a command's wait looks at its deadline and at a closing connection.
constexpr int kPollMs = 50;

std::string utf8(const QString& s) { return s.toStdString(); }

// Host keys are checked and recorded by one thread at a time, so two first
// connections to one host never write two lines.
std::mutex& knownHostsMutex() {
    static std::mutex m;
    return m;
}

// The library is looked up on the first call, from the worker that makes it.
const SshApi& libssh() { return SshApi::get(); }

QString sessionError(ssh_session session) { return QString::fromUtf8(libssh().ssh_get_error(session)); }

[[noreturn]] void fail(const QString& text) { throw SshError(text.toStdString()); }

// Every command first tells the pid of the shell that sshd starts for it, on
// a line of its own that the reader takes out of the output. sshd makes that
// shell the leader of a session of its own, so its pid names the process
// group of everything the command starts. Closing the channel ends none of
// them, and not every server takes the signal request, so a command cut off
// (its limit, its caller's cancel, the connection's close) is ended by that
// group on a second channel.
constexpr char kPidMarker[] = "\x1enorbrel-pid ";
constexpr qsizetype kPidMarkerSize = sizeof(kPidMarker) - 1;
// Output ahead of the pid line (a login script that prints) is held at most this long.
constexpr qsizetype kPidHeadCap = 8 * 1024;
// TERM to the group, KILL after a grace of a second.
constexpr std::chrono::milliseconds kEndGroupLimit{5000};

// sshd hands the line it is given to the user's login shell, which need not
// be POSIX (fish, tcsh). The line is therefore one form that sh, bash, fish
// and the csh family all read alike: `exec sh -c <word> sh <word>`, each word
// in single quotes and without a newline (csh refuses one inside quotes) or a
// `!` (csh's history mark). Single quotes keep everything but themselves in
// POSIX shells and csh; fish also reads `\\` and `\'` inside them, so quotes
// and backslashes stand outside, escaped.
std::string loginShellWord(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') quoted += "'\\''";
        else if (c == '\\') quoted += "'\\\\'";
        else quoted += c;
    }
    return quoted + "'";
}

// The command as the argument `%b` of sh's printf turns back into it: every
// byte that a shell could read as more than itself (a quote, a backslash, a
// `!`, a newline or any other control byte, a byte beyond ASCII, which a
// shell may read by its locale) as `\0ooo`, the rest as it is.
std::string printfEscaped(const std::string& command) {
    std::string escaped;
    escaped.reserve(command.size());
    for (const char c : command) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && c != '\'' && c != '\\' && c != '!') {
            escaped += c;
            continue;
        }
        const char octal[] = {'\\', '0', char('0' + (byte >> 6)), char('0' + ((byte >> 3) & 7)),
                              char('0' + (byte & 7))};
        escaped.append(octal, sizeof(octal));
    }
    return escaped;
}

// A POSIX script run whatever the login shell is: the login shell only
// replaces itself with sh, so the pid stays the one sshd started. Only what
// every sh takes is written in it (`kill -s SIG -- -group`: dash refuses
// `kill -SIG -- -group`).
std::string underPosixShell(const std::string& script) { return "exec sh -c " + loginShellWord(script); }

// The pid line is POSIX; the command travels as an argument in printf's
// escapes, so no shell reads it inside quotes, and sh hands it on whole: a
// command the user wrote to the login shell ("$SHELL", which sshd sets), so
// it keeps working in the user's own shell, a line of the program's own to
// sh. Each `exec` keeps the pid the line told. The `x` keeps a trailing
// newline of the command from the command substitution.
std::string announced(const std::string& command, SshShell shell) {
    const std::string runner = shell == SshShell::posix ? "sh" : "\"${SHELL:-sh}\"";
    return underPosixShell("printf '\\036norbrel-pid %s\\n' \"$$\"; c=$(printf '%bx' \"$1\"); exec " + runner +
                           " -c \"${c%x}\"") +
           " sh " + loginShellWord(printfEscaped(command));
}

// Takes the pid line out of a command's standard output as it arrives.
class PidLine {
public:
    // What of `bytes` goes on as output now.
    QByteArray take(const QByteArray& bytes) {
        if (!_pending) return bytes;
        _head += bytes;
        const qsizetype at = _head.indexOf(kPidMarker);
        const qsizetype end = at < 0 ? -1 : _head.indexOf('\n', at);
        if (end >= 0) {
            bool ok = false;
            const qint64 pid = _head.mid(at + kPidMarkerSize, end - at - kPidMarkerSize).trimmed().toLongLong(&ok);
            if (ok && pid > 1) _pid = pid;
            _pending = false;
            const QByteArray rest = _head.left(at) + _head.mid(end + 1);
            _head.clear();
            return rest;
        }
        if (_head.size() < kPidHeadCap) return {};
        return flush();
    }
    // At the stream's end: whatever is still held.
    QByteArray flush() {
        _pending = false;
        return std::exchange(_head, {});
    }
    std::optional<qint64> pid() const { return _pid; }

private:
    bool _pending = true;
    QByteArray _head;
    std::optional<qint64> _pid;
};

void setTimeout(ssh_session session, std::chrono::milliseconds limit) {
    long seconds = static_cast<long>(limit.count() / 1000);
    long micros = static_cast<long>((limit.count() % 1000) * 1000);
    libssh().ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &seconds);
    libssh().ssh_options_set(session, SSH_OPTIONS_TIMEOUT_USEC, &micros);
}

} // namespace

SshLibraryUnavailable::SshLibraryUnavailable(const QString& library, const QString& reason)
    : SshError(QStringLiteral("The SSH library %1 could not be loaded: %2").arg(library, reason).toStdString()),
      _library(library) {}

SshCommandTimeout::SshCommandTimeout(std::int64_t seconds)
    : SshError("timed out after " + std::to_string(seconds) + "s"), _seconds(seconds) {}

QString sshKnownHostsFile() {
    return QDir(mcp_core::paths::applicationSupportDir()).filePath(QStringLiteral("ssh_known_hosts"));
}

// What lives on the worker thread. Only jobs touch the libssh handles.
struct SshConnection::Core {
    ssh_session session = nullptr;
    sftp_session sftp = nullptr;
    std::atomic<bool> closing{false};
    // The limit of any single blocking wait once connected.
    std::chrono::milliseconds stall{60000};

    // An abort from another thread ends a libssh call blocked on the network
    // by shutting the socket down under it. It works on a duplicate of the
    // session's socket, taken on this worker as soon as the socket exists and
    // closed only after the session is freed, so a shutdown never meets a
    // descriptor number the system has given to something else meanwhile.
    std::mutex abortMutex;
    int abortFd = -1;
    bool aborted = false;
    ssh_callbacks_struct callbacks{};

    ~Core() { closeHandles(); }

    void closeHandles() {
        if (sftp) {
            libssh().sftp_free(sftp);
            sftp = nullptr;
        }
        if (session) {
            if (libssh().ssh_is_connected(session)) libssh().ssh_disconnect(session);
            libssh().ssh_free(session);
            session = nullptr;
        }
        std::lock_guard lock(abortMutex);
        if (abortFd >= 0) ::close(abortFd);
        abortFd = -1;
    }

    // Any thread: the running job fails at once, later ones raise.
    void abort() {
        closing = true;
        std::lock_guard lock(abortMutex);
        aborted = true;
        if (abortFd >= 0) ::shutdown(abortFd, SHUT_RDWR);
    }

    // Worker: called by libssh as the connect makes progress.
    void takeSocket() {
        std::lock_guard lock(abortMutex);
        if (abortFd >= 0 || !session) return;
        const socket_t fd = libssh().ssh_get_fd(session);
        if (fd == SSH_INVALID_SOCKET) return;
        abortFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (aborted && abortFd >= 0) ::shutdown(abortFd, SHUT_RDWR);
    }

    ssh_session live() {
        if (!session || closing) fail(QStringLiteral("SSH connection is closed"));
        return session;
    }

    QString sftpError() const {
        const int code = sftp ? libssh().sftp_get_error(sftp) : SSH_FX_FAILURE;
        QString reason;
        switch (code) {
        case SSH_FX_NO_SUCH_FILE:
        case SSH_FX_NO_SUCH_PATH: reason = QStringLiteral("No such file"); break;
        case SSH_FX_PERMISSION_DENIED: reason = QStringLiteral("Permission denied"); break;
        case SSH_FX_FILE_ALREADY_EXISTS: reason = QStringLiteral("File already exists"); break;
        case SSH_FX_EOF: reason = QStringLiteral("End of file"); break;
        default:
            reason = sessionError(session);
            if (reason.isEmpty()) reason = QStringLiteral("SFTP error ") + QString::number(code);
        }
        return reason;
    }

    [[noreturn]] void failSftp(const QString& what, const QString& path) const {
        fail(what + QStringLiteral(" ") + path + QStringLiteral(": ") + sftpError());
    }

    sftp_session sftpSession() {
        ssh_session s = live();
        if (sftp) return sftp;
        sftp_session opened = libssh().sftp_new(s);
        if (!opened) fail(QStringLiteral("SFTP session could not be opened: ") + sessionError(s));
        if (libssh().sftp_init(opened) != SSH_OK) {
            const QString why = sessionError(s);
            libssh().sftp_free(opened);
            fail(QStringLiteral("SFTP session could not be started: ") + why);
        }
        sftp = opened;
        return sftp;
    }

    void connect(const SshEndpoint& endpoint, const SshLimits& limits) {
        session = libssh().ssh_new();
        if (!session) fail(QStringLiteral("SSH client could not be created"));
        ssh_callbacks_init(&callbacks);
        callbacks.userdata = this;
        callbacks.connect_status_function = [](void* self, float) { static_cast<Core*>(self)->takeSocket(); };
        libssh().ssh_set_callbacks(session, &callbacks);
        const std::string host = utf8(endpoint.host);
        const std::string user = utf8(endpoint.username);
        const std::string knownHosts = utf8(sshKnownHostsFile());
        unsigned int port = static_cast<unsigned int>(endpoint.port);
        int no = 0;
        libssh().ssh_options_set(session, SSH_OPTIONS_HOST, host.c_str());
        libssh().ssh_options_set(session, SSH_OPTIONS_PORT, &port);
        if (!user.empty()) libssh().ssh_options_set(session, SSH_OPTIONS_USER, user.c_str());
        // Only what the application was given: no ~/.ssh/config, no system files.
        libssh().ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no);
        libssh().ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, knownHosts.c_str());
        libssh().ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
        // Each SFTP write waits for its answer; with Nagle's delay every small
        // request would wait out the peer's delayed acknowledgement.
        int yes = 1;
        libssh().ssh_options_set(session, SSH_OPTIONS_NODELAY, &yes);
        const QString where = endpoint.host + QLatin1Char(':') + QString::number(endpoint.port);

        setTimeout(session, limits.connect);
        if (libssh().ssh_connect(session) != SSH_OK)
            fail(QStringLiteral("Could not connect to ") + where + QStringLiteral(": ") + sessionError(session));

        checkHostKey(where);

        setTimeout(session, limits.authenticate);
        authenticate(endpoint, where);
        setTimeout(session, limits.stall);
        stall = limits.stall;
    }

    void checkHostKey(const QString& where) {
        std::lock_guard lock(knownHostsMutex());
        const QString file = sshKnownHostsFile();
        switch (libssh().ssh_session_is_known_server(session)) {
        case SSH_KNOWN_HOSTS_OK: return;
        case SSH_KNOWN_HOSTS_CHANGED:
        case SSH_KNOWN_HOSTS_OTHER:
            fail(QStringLiteral("Host key of ") + where + QStringLiteral(" has changed; remove its line from ") + file +
                 QStringLiteral(" if the change is expected."));
        case SSH_KNOWN_HOSTS_NOT_FOUND:
        case SSH_KNOWN_HOSTS_UNKNOWN:
            QDir().mkpath(QFileInfo(file).absolutePath());
            if (libssh().ssh_session_update_known_hosts(session) != SSH_OK)
                fail(QStringLiteral("Could not record the host key of ") + where + QStringLiteral(" in ") + file +
                     QStringLiteral(": ") + sessionError(session));
            ::chmod(QFile::encodeName(file).constData(), 0600);
            return;
        case SSH_KNOWN_HOSTS_ERROR: break;
        }
        fail(QStringLiteral("Host key of ") + where + QStringLiteral(" could not be checked: ") +
             sessionError(session));
    }

    void authenticate(const SshEndpoint& endpoint, const QString& where) {
        QString why;
        if (!endpoint.privateKey.isEmpty()) {
            ssh_key key = nullptr;
            const std::string pem = utf8(endpoint.privateKey);
            if (libssh().ssh_pki_import_privkey_base64(pem.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK || !key)
                fail(QStringLiteral("The private key could not be read (PEM or OpenSSH text without passphrase)"));
            const int rc = libssh().ssh_userauth_publickey(session, nullptr, key);
            libssh().ssh_key_free(key);
            if (rc == SSH_AUTH_SUCCESS) return;
            if (rc == SSH_AUTH_ERROR) fail(QStringLiteral("Authentication failed: ") + sessionError(session));
            why = QStringLiteral("key refused");
        }
        if (!endpoint.password.isEmpty()) {
            const std::string password = utf8(endpoint.password);
            const int rc = libssh().ssh_userauth_password(session, nullptr, password.c_str());
            if (rc == SSH_AUTH_SUCCESS) return;
            if (rc == SSH_AUTH_ERROR) fail(QStringLiteral("Authentication failed: ") + sessionError(session));
            why = why.isEmpty() ? QStringLiteral("password refused") : why + QStringLiteral(", password refused");
        }
        if (why.isEmpty()) why = QStringLiteral("no password or key given");
        fail(QStringLiteral("Authentication failed for ") + endpoint.username + QLatin1Char('@') + where +
             QStringLiteral(" (") + why + QLatin1Char(')'));
    }

    // `stop` (may be null) is the caller's cancel; `sink` (may be empty) gets
    // every read as it comes, from this worker thread.
    SshCommandResult execute(const std::string& command, std::chrono::milliseconds limit,
                             const std::atomic<bool>* stop = nullptr,
                             const std::function<void(bool, const QByteArray&)>& sink = {},
                             SshShell shell = SshShell::login) {
        ssh_session s = live();
        ssh_channel channel = libssh().ssh_channel_new(s);
        if (!channel) fail(QStringLiteral("SSH channel could not be created: ") + sessionError(s));
        const auto release = [&] {
            libssh().ssh_channel_close(channel);
            libssh().ssh_channel_free(channel);
        };
        const std::string line = announced(command, shell);
        if (libssh().ssh_channel_open_session(channel) != SSH_OK ||
            libssh().ssh_channel_request_exec(channel, line.c_str()) != SSH_OK) {
            const QString why = sessionError(s);
            libssh().ssh_channel_free(channel);
            fail(QStringLiteral("SSH command could not be started: ") + why);
        }

        mcp_core::CappedOutput out(outputCapBytes);
        mcp_core::CappedOutput err(outputCapBytes);
        PidLine pidLine;
        const auto deliver = [&](bool isStderr, const QByteArray& raw) {
            const QByteArray bytes = isStderr ? raw : pidLine.take(raw);
            if (bytes.isEmpty()) return;
            (isStderr ? err : out).append(bytes);
            if (sink) sink(isStderr, bytes);
        };
        std::vector<char> buffer(kChunk);
        const auto drain = [&](int isStderr) {
            for (;;) {
                const int n = libssh().ssh_channel_read_nonblocking(
                    channel, buffer.data(), static_cast<std::uint32_t>(buffer.size()), isStderr);
                if (n == SSH_ERROR) return false;
                if (n <= 0) return true;
                deliver(isStderr != 0, QByteArray(buffer.data(), n));
            }
        };
        // The command is cut off: the server may take the signal request, the
        // group's end does it in any case, then our side of the channel goes.
        const auto cutOff = [&] {
            libssh().ssh_channel_request_send_signal(channel, "TERM");
            drain(0);
            if (pidLine.pid() && !wasAborted()) endRemoteGroup(s, *pidLine.pid());
            release();
        };
        const auto deadline = Clock::now() + limit;
        for (;;) {
            if (closing) {
                cutOff();
                fail(QStringLiteral("SSH connection is closed"));
            }
            if (stop && stop->load()) {
                cutOff();
                throw SshCommandCancelled();
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                cutOff();
                throw SshCommandTimeout((limit.count() + 999) / 1000);
            }
            const int wait = static_cast<int>(std::min<std::int64_t>(left.count(), kPollMs));
            const int n = libssh().ssh_channel_read_timeout(channel, buffer.data(),
                                                            static_cast<std::uint32_t>(buffer.size()), 0, wait);
            if (n == SSH_ERROR) {
                const QString why = sessionError(s);
                release();
                fail(QStringLiteral("SSH command failed: ") + why);
            }
            if (n > 0) deliver(false, QByteArray(buffer.data(), n));
            if (!drain(1)) {
                const QString why = sessionError(s);
                release();
                fail(QStringLiteral("SSH command failed: ") + why);
            }
            if (libssh().ssh_channel_is_eof(channel) || !libssh().ssh_channel_is_open(channel)) {
                drain(0);
                drain(1);
                break;
            }
        }
        if (const QByteArray held = pidLine.flush(); !held.isEmpty()) {
            out.append(held);
            if (sink) sink(false, held);
        }
        SshCommandResult result;
        const int status = libssh().ssh_channel_get_exit_status(channel);
        if (status >= 0) result.exitStatus = status;
        release();
        result.standardOutput = out.text();
        result.standardError = err.text();
        return result;
    }

    bool wasAborted() {
        std::lock_guard lock(abortMutex);
        return aborted;
    }

    // TERM to the process group `pid` leads on the host, KILL to what is left
    // after a second; on a channel of its own, within kEndGroupLimit. Failures
    // are not reported: the command's own outcome is what the caller gets.
    void endRemoteGroup(ssh_session s, qint64 pid) {
        const std::string g = std::to_string(pid);
        const std::string line = underPosixShell("kill -s TERM -- -" + g + " 2>/dev/null || kill -s TERM " + g +
                                                 " 2>/dev/null; n=0; while [ $n -lt 10 ] && kill -s 0 -- -" + g +
                                                 " 2>/dev/null; do sleep 0.1; n=$((n+1)); done; kill -s KILL -- -" + g +
                                                 " 2>/dev/null || kill -s KILL " + g + " 2>/dev/null; true");
        ssh_channel channel = libssh().ssh_channel_new(s);
        if (!channel) return;
        // A peer that went quiet holds the close no longer than this.
        setTimeout(s, kEndGroupLimit);
        if (libssh().ssh_channel_open_session(channel) == SSH_OK &&
            libssh().ssh_channel_request_exec(channel, line.c_str()) == SSH_OK) {
            std::vector<char> buffer(4096);
            const auto deadline = Clock::now() + kEndGroupLimit;
            while (Clock::now() < deadline && libssh().ssh_channel_is_open(channel) &&
                   !libssh().ssh_channel_is_eof(channel)) {
                if (libssh().ssh_channel_read_timeout(channel, buffer.data(), static_cast<std::uint32_t>(buffer.size()),
                                                      0, kPollMs) == SSH_ERROR)
                    break;
            }
            libssh().ssh_channel_close(channel);
        }
        libssh().ssh_channel_free(channel);
        setTimeout(s, stall);
    }

    std::vector<SftpEntry> listDirectory(const QString& path) {
        sftp_session sf = sftpSession();
        const std::string p = utf8(path);
        sftp_dir dir = libssh().sftp_opendir(sf, p.c_str());
        if (!dir) failSftp(QStringLiteral("Cannot open directory"), path);
        std::vector<SftpEntry> entries;
        while (sftp_attributes attributes = libssh().sftp_readdir(sf, dir)) {
            SftpEntry entry;
            entry.name = QString::fromUtf8(attributes->name ? attributes->name : "");
            if (attributes->flags & SSH_FILEXFER_ATTR_PERMISSIONS) entry.mode = attributes->permissions;
            if (attributes->flags & SSH_FILEXFER_ATTR_SIZE) entry.size = attributes->size;
            if (attributes->flags & SSH_FILEXFER_ATTR_ACMODTIME) entry.modified = attributes->mtime;
            libssh().sftp_attributes_free(attributes);
            entries.push_back(std::move(entry));
        }
        const bool complete = libssh().sftp_dir_eof(dir);
        libssh().sftp_closedir(dir);
        if (!complete) failSftp(QStringLiteral("Cannot read directory"), path);
        return entries;
    }

    SftpReadResult readFile(const QString& path, qint64 maxBytes) {
        sftp_session sf = sftpSession();
        const std::string p = utf8(path);
        sftp_file file = libssh().sftp_open(sf, p.c_str(), O_RDONLY, 0);
        if (!file) failSftp(QStringLiteral("Cannot open file"), path);
        SftpReadResult result;
        if (sftp_attributes attributes = libssh().sftp_fstat(file)) {
            if (attributes->flags & SSH_FILEXFER_ATTR_SIZE)
                result.bytes.reserve(static_cast<qsizetype>(std::min<std::uint64_t>(attributes->size, maxBytes)));
            libssh().sftp_attributes_free(attributes);
        }
        std::vector<char> buffer(kChunk);
        bool ended = false;
        while (result.bytes.size() < maxBytes) {
            if (closing) break;
            const auto want = static_cast<std::size_t>(std::min<qint64>(maxBytes - result.bytes.size(), kChunk));
            const ssize_t n = libssh().sftp_read(file, buffer.data(), want);
            if (n < 0) {
                libssh().sftp_close(file);
                failSftp(QStringLiteral("Cannot read file"), path);
            }
            if (n == 0) {
                ended = true;
                break;
            }
            result.bytes.append(buffer.data(), n);
        }
        if (!ended && !closing) {
            char probe = 0;
            result.more = libssh().sftp_read(file, &probe, 1) > 0;
        }
        libssh().sftp_close(file);
        if (closing) fail(QStringLiteral("SSH connection is closed"));
        return result;
    }

    std::optional<std::uint64_t> fileSize(const QString& path) {
        sftp_session sf = sftpSession();
        const std::string p = utf8(path);
        sftp_attributes attributes = libssh().sftp_stat(sf, p.c_str());
        if (!attributes) failSftp(QStringLiteral("Cannot stat file"), path);
        std::optional<std::uint64_t> size;
        if (attributes->flags & SSH_FILEXFER_ATTR_SIZE) size = attributes->size;
        libssh().sftp_attributes_free(attributes);
        return size;
    }

    void writeFile(const QString& path, const QByteArray& bytes, WriteMode mode, int permissions) {
        sftp_session sf = sftpSession();
        const std::string p = utf8(path);
        const int flags = O_WRONLY | O_CREAT | (mode == WriteMode::exclusive ? O_EXCL : O_TRUNC);
        sftp_file file = libssh().sftp_open(sf, p.c_str(), flags, static_cast<mode_t>(permissions));
        if (!file) failSftp(QStringLiteral("Cannot open file for writing"), path);
        qint64 done = 0;
        while (done < bytes.size()) {
            if (closing) {
                libssh().sftp_close(file);
                fail(QStringLiteral("SSH connection is closed"));
            }
            const auto want = static_cast<std::size_t>(std::min<qint64>(bytes.size() - done, kChunk));
            const ssize_t n = libssh().sftp_write(file, bytes.constData() + done, want);
            if (n <= 0) {
                libssh().sftp_close(file);
                failSftp(QStringLiteral("Cannot write file"), path);
            }
            done += n;
        }
        if (libssh().sftp_close(file) != SSH_OK) failSftp(QStringLiteral("Cannot close file"), path);
    }

    // The local file is read a chunk at a time, so a large upload is never held whole.
    qint64 writeFileFrom(const QString& path, const QString& localPath, WriteMode mode, int permissions) {
        QFile local(localPath);
        if (!local.open(QIODevice::ReadOnly)) throw std::runtime_error(local.errorString().toStdString());
        sftp_session sf = sftpSession();
        const std::string p = utf8(path);
        const int flags = O_WRONLY | O_CREAT | (mode == WriteMode::exclusive ? O_EXCL : O_TRUNC);
        sftp_file file = libssh().sftp_open(sf, p.c_str(), flags, static_cast<mode_t>(permissions));
        if (!file) failSftp(QStringLiteral("Cannot open file for writing"), path);
        std::vector<char> buffer(kChunk);
        qint64 done = 0;
        for (;;) {
            if (closing) {
                libssh().sftp_close(file);
                fail(QStringLiteral("SSH connection is closed"));
            }
            const qint64 got = local.read(buffer.data(), static_cast<qint64>(buffer.size()));
            if (got < 0) {
                libssh().sftp_close(file);
                throw std::runtime_error(local.errorString().toStdString());
            }
            if (got == 0) break;
            for (qint64 sent = 0; sent < got;) {
                const ssize_t n = libssh().sftp_write(file, buffer.data() + sent, static_cast<std::size_t>(got - sent));
                if (n <= 0) {
                    libssh().sftp_close(file);
                    failSftp(QStringLiteral("Cannot write file"), path);
                }
                sent += n;
            }
            done += got;
        }
        if (libssh().sftp_close(file) != SSH_OK) failSftp(QStringLiteral("Cannot close file"), path);
        return done;
    }

    void makeDirectory(const QString& path) {
        sftp_session sf = sftpSession();
        const std::string p = utf8(path);
        if (libssh().sftp_mkdir(sf, p.c_str(), 0755) != 0) failSftp(QStringLiteral("Cannot create directory"), path);
    }
};

namespace {

template <class R>
struct Outcome {
    std::optional<R> value;
    std::exception_ptr error;
};
template <>
struct Outcome<void> {
    std::exception_ptr error;
};

} // namespace

template <class R, class F>
QCoro::Task<R> SshConnection::onWorker(F job) {
    auto keep = shared_from_this();
    auto future = QtConcurrent::run(_pool.get(), [core = _core, job = std::move(job)]() mutable {
        auto out = std::make_shared<Outcome<R>>();
        try {
            if constexpr (std::is_void_v<R>) job(*core);
            else out->value.emplace(job(*core));
        } catch (...) {
            out->error = std::current_exception();
        }
        return out;
    });
    std::shared_ptr<Outcome<R>> out = co_await future;
    if (out->error) std::rethrow_exception(out->error);
    if constexpr (!std::is_void_v<R>) co_return std::move(*out->value);
}

SshConnection::SshConnection(SshEndpoint endpoint, SshLimits limits)
    : _endpoint(std::move(endpoint)),
      _limits(limits),
      _pool(std::make_unique<QThreadPool>()),
      _core(std::make_shared<Core>()) {
    // One thread that stays: a libssh session is used by one thread at a time.
    _pool->setMaxThreadCount(1);
    _pool->setExpiryTimeout(-1);
}

SshConnection::~SshConnection() {
    _core->closing = true;
    _pool->start([core = _core] { core->closeHandles(); });
    _pool->waitForDone();
}

QCoro::Task<std::shared_ptr<SshConnection>> SshConnection::open(SshEndpoint endpoint, SshLimits limits) {
    auto opening = open(std::move(endpoint), limits, mcp_core::CancelToken());
    co_return co_await std::move(opening);
}

QCoro::Task<std::shared_ptr<SshConnection>> SshConnection::open(SshEndpoint endpoint, SshLimits limits,
                                                                mcp_core::CancelToken cancel) {
    std::shared_ptr<SshConnection> connection(new SshConnection(endpoint, limits));
    const auto registration = cancel.onCancel([core = connection->_core] { core->abort(); });
    auto job = [endpoint, limits](Core& core) {
        try {
            core.connect(endpoint, limits);
        } catch (...) {
            core.closeHandles();
            throw;
        }
    };
    co_await connection->onWorker<void>(std::move(job));
    co_return connection;
}

QCoro::Task<SshCommandResult> SshConnection::execute(QString command, std::chrono::milliseconds limit, SshShell shell) {
    auto job = [command = utf8(command), limit, shell](Core& core) {
        return core.execute(command, limit, nullptr, {}, shell);
    };
    co_return co_await onWorker<SshCommandResult>(std::move(job));
}

namespace {

// Carries a worker's reads over to the thread that awaits the command. The
// worker only queues and posts; the reads are handed on in order by drain(),
// which the awaiting thread also runs once the job has ended, so nothing read
// is lost to a post still in flight.
class OutputRelay : public QObject {
public:
    explicit OutputRelay(std::function<void(bool, const QByteArray&)> onOutput) : _onOutput(std::move(onOutput)) {}

    void push(bool isStderr, const QByteArray& bytes) {
        {
            std::lock_guard lock(_mutex);
            _pending.emplace_back(isStderr, bytes);
        }
        QMetaObject::invokeMethod(
            this, [this] { drain(); }, Qt::QueuedConnection);
    }

    void drain() {
        std::vector<std::pair<bool, QByteArray>> pieces;
        {
            std::lock_guard lock(_mutex);
            pieces.swap(_pending);
        }
        for (const auto& [isStderr, bytes] : pieces) _onOutput(isStderr, bytes);
    }

private:
    std::function<void(bool, const QByteArray&)> _onOutput;
    std::mutex _mutex;
    std::vector<std::pair<bool, QByteArray>> _pending;
};

} // namespace

QCoro::Task<SshCommandResult> SshConnection::execute(QString command, std::chrono::milliseconds limit,
                                                     SshCommandWatch watch, SshShell shell) {
    auto stop = std::make_shared<std::atomic<bool>>(watch.cancel.isCancelled());
    const auto registration = watch.cancel.onCancel([stop] { stop->store(true); });
    std::unique_ptr<OutputRelay> relay;
    std::function<void(bool, const QByteArray&)> sink;
    if (watch.onOutput) {
        relay = std::make_unique<OutputRelay>(watch.onOutput);
        sink = [r = relay.get()](bool isStderr, const QByteArray& bytes) { r->push(isStderr, bytes); };
    }
    auto job = [command = utf8(command), limit, stop, sink, shell](Core& core) {
        return core.execute(command, limit, stop.get(), sink, shell);
    };
    std::exception_ptr failure;
    SshCommandResult result;
    try {
        result = co_await onWorker<SshCommandResult>(std::move(job));
    } catch (...) {
        failure = std::current_exception();
    }
    // The job has ended, so no further read is pushed; what is still queued goes out now.
    if (relay) relay->drain();
    if (failure) std::rethrow_exception(failure);
    co_return result;
}

QCoro::Task<std::vector<SftpEntry>> SshConnection::listDirectory(QString path) {
    auto job = [path](Core& core) { return core.listDirectory(path); };
    co_return co_await onWorker<std::vector<SftpEntry>>(std::move(job));
}

QCoro::Task<SftpReadResult> SshConnection::readFile(QString path, qint64 maxBytes) {
    auto job = [path, maxBytes](Core& core) { return core.readFile(path, maxBytes); };
    co_return co_await onWorker<SftpReadResult>(std::move(job));
}

QCoro::Task<std::optional<std::uint64_t>> SshConnection::fileSize(QString path) {
    auto job = [path](Core& core) { return core.fileSize(path); };
    co_return co_await onWorker<std::optional<std::uint64_t>>(std::move(job));
}

QCoro::Task<void> SshConnection::writeFile(QString path, QByteArray bytes, WriteMode mode, int permissions) {
    auto job = [path, bytes, mode, permissions](Core& core) { core.writeFile(path, bytes, mode, permissions); };
    co_await onWorker<void>(std::move(job));
}

QCoro::Task<qint64> SshConnection::writeFileFrom(QString path, QString localPath, WriteMode mode, int permissions) {
    auto job = [path, localPath, mode, permissions](Core& core) {
        return core.writeFileFrom(path, localPath, mode, permissions);
    };
    auto writing = onWorker<qint64>(std::move(job));
    co_return co_await writing;
}

QCoro::Task<void> SshConnection::makeDirectory(QString path) {
    auto job = [path](Core& core) { core.makeDirectory(path); };
    co_await onWorker<void>(std::move(job));
}

void SshConnection::abort() { _core->abort(); }

QCoro::Task<void> SshConnection::close() {
    _core->closing = true;
    auto job = [](Core& core) { core.closeHandles(); };
    co_await onWorker<void>(std::move(job));
}

} // namespace norbrel
