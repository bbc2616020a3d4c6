#pragma once
// The connection tests of the delivery and SSH settings: log in once, prove
// the connection works (list a remote folder, or run one harmless command)
// and close again. Every step has its own 12-second limit and runs on the
// connection's worker, never on the caller's thread.
//
// A cancel releases the caller at once and shuts the connection's socket
// down, so the step running on the worker fails at once too and what it
// opened is closed; nothing stays open.

#include "mcp_core/utils/cancel_token.h"
#include "norbrel/platform/ssh_connection.h"

#include <QCoroTask>
#include <QString>

#include <chrono>

namespace norbrel {

// The limit of each step of a test.
inline constexpr std::chrono::milliseconds kSshProbeStepLimit{12000};

// The limits a test hands to SshConnection::open.
SshLimits sshProbeLimits();

// The command the SSH test runs; its output is not compared with anything.
inline constexpr auto kSshProbeCommand = "echo norbrel_ssh_test_ok";

// Logs in, opens SFTP and lists `remotePath`. Raises SshError (or
// SshCommandCancelled after a cancel).
QCoro::Task<void> probeSftp(SshEndpoint endpoint, QString remotePath, mcp_core::CancelToken cancel = {});
// Logs in and runs kSshProbeCommand to its end. Raises as probeSftp.
QCoro::Task<void> probeSsh(SshEndpoint endpoint, mcp_core::CancelToken cancel = {});

// Whether the text is a private key the SSH client can import (PEM or
// OpenSSH form, without passphrase); checked on a worker. Raises
// SshLibraryUnavailable when the SSH library cannot be loaded.
QCoro::Task<bool> isImportablePrivateKey(QString text);

// The most a picked private key file may hold: a key is a few kilobytes, and a
// larger file is no key; it is refused before any of it is read.
inline constexpr qint64 kPrivateKeyFileLimit = 64 * 1024;
// A picked private key file, measured first, then read and decoded on a worker.
struct PrivateKeyFile {
    enum class Problem { none, unreadable, tooLarge, notUtf8 };
    Problem problem = Problem::none;
    QString text;        // the key text when there is no problem
    QString errorString; // the file's own error when it is unreadable
};
QCoro::Task<PrivateKeyFile> readPrivateKeyFile(QString path);

} // namespace norbrel
