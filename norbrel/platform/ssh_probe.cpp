/*
 * Logs in to a host, runs one proving step and closes again, and also vets private key texts and
 * files. Both connection tests go through probe(), which runs the login and the proving step each
 * under untilCancelled(). There a promise is finished either by the ending work or by the cancel,
 * whichever comes first. The shared Probe tells which side must close the connection: probe()
 * normally, the step's watcher once the caller has left.
 */
#include "norbrel/platform/ssh_probe.h"

#include "norbrel/platform/ssh_api.h"

#include "mcp_core/utils/run_on_worker.h"

#include <QCoroFuture>
#include <QFile>
#include <QStringDecoder>
#include <QFuture>
#include <QPromise>
#include <QtConcurrent>

#include <exception>
#include <memory>
#include <utility>

namespace norbrel {

namespace {

// Shared by probe(), its steps and the cancel callback, so it outlives a caller that has already
// returned.
struct Probe {
    std::shared_ptr<SshConnection> connection;
    bool abandoned = false; // the caller left by a cancel
};

struct Step {
    std::shared_ptr<Probe> probe;
    std::exception_ptr error;
    bool settled = false;
    QPromise<void> promise;
};

// The cancel and the ending work both come here; the flag lets only the first finish the promise.
void settle(Step& step) {
    if (step.settled) return;
    step.settled = true;
    step.promise.finish();
}

QCoro::Task<void> closeQuietly(std::shared_ptr<SshConnection> connection) {
    if (!connection) co_return;
    try {
        auto closing = connection->close();
        co_await std::move(closing);
    } catch (...) {
        // Closing is best effort: the server may have gone already.
    }
}

// Awaits a step for a caller that a cancel may have released meanwhile; then
// a connection nobody waits for any more is closed here.
QCoro::Task<void> watch(QCoro::Task<void> work, std::shared_ptr<Step> step) {
    try {
        co_await std::move(work);
    } catch (...) {
        // Nobody awaits the watcher, so an exception leaving it would reach no one; it is kept for
        // untilCancelled() to rethrow.
        step->error = std::current_exception();
    }
    if (step->probe->abandoned) {
        // Emptying the shared pointer first leaves the connection with one closer.
        std::shared_ptr<SshConnection> left = std::exchange(step->probe->connection, nullptr);
        auto closing = closeQuietly(std::move(left));
        co_await std::move(closing);
    }
    settle(*step);
}

QCoro::Task<void> untilCancelled(QCoro::Task<void> work, std::shared_ptr<Probe> probe, mcp_core::CancelToken cancel) {
    auto step = std::make_shared<Step>();
    step->probe = probe;
    step->promise.start();
    QFuture<void> done = step->promise.future();
    const auto registration = cancel.onCancel([step] {
        // Set before the step is settled, because the resumed caller reads it to choose its
        // exception. During login there is no connection here to abort yet; the token passed to
        // open() ends that attempt.
        step->probe->abandoned = true;
        // The step blocked on the network fails at once; its watcher closes the rest.
        if (step->probe->connection) step->probe->connection->abort();
        settle(*step);
    });
    // Runs on by itself; it settles the step when the work ends.
    watch(std::move(work), step);
    co_await done;
    // Checked before the error, since aborting makes the step fail with an SshError of its own,
    // which would hide the cancel.
    if (probe->abandoned) throw SshCommandCancelled();
    if (step->error) std::rethrow_exception(step->error);
}

QCoro::Task<void> openStep(std::shared_ptr<Probe> probe, SshEndpoint endpoint, mcp_core::CancelToken cancel) {
    auto opening = SshConnection::open(std::move(endpoint), sshProbeLimits(), std::move(cancel));
    std::shared_ptr<SshConnection> connection = co_await std::move(opening);
    // Stored in the probe instead of returned, so that a login completing just after a cancel is
    // still found and closed by the watcher.
    probe->connection = std::move(connection);
}

QCoro::Task<void> listStep(std::shared_ptr<SshConnection> connection, QString path) {
    auto listing = connection->listDirectory(std::move(path));
    // The entries are dropped: an empty folder passes, and only a raised error fails the test.
    co_await std::move(listing);
}

QCoro::Task<void> commandStep(std::shared_ptr<SshConnection> connection, mcp_core::CancelToken cancel) {
    SshCommandWatch watching;
    watching.cancel = cancel;
    auto running = connection->execute(QString::fromLatin1(kSshProbeCommand), kSshProbeStepLimit, watching);
    // The exit status is not looked at either; the step passes once the command has run to its
    // end.
    co_await std::move(running);
}

// Opens, runs `second` on the connection, closes; the first failure is raised.
template <class Second>
QCoro::Task<void> probe(SshEndpoint endpoint, mcp_core::CancelToken cancel, Second second) {
    auto state = std::make_shared<Probe>();
    std::exception_ptr failure;
    try {
        auto opening = untilCancelled(openStep(state, std::move(endpoint), cancel), state, cancel);
        co_await std::move(opening);
        auto proving = untilCancelled(second(state->connection), state, cancel);
        co_await std::move(proving);
    } catch (...) {
        // A handler cannot co_await, so the failure is carried past the catch and rethrown after
        // the connection is closed.
        failure = std::current_exception();
    }
    // After a cancel the step's watcher closes what it brings.
    if (!state->abandoned) {
        std::shared_ptr<SshConnection> connection = std::exchange(state->connection, nullptr);
        auto closing = closeQuietly(std::move(connection));
        co_await std::move(closing);
    }
    if (failure) std::rethrow_exception(failure);
}

} // namespace

// Connect, authentication and each later wait get 12 s apiece, so a login slow in both phases can
// take nearly 24 s.
SshLimits sshProbeLimits() { return SshLimits{kSshProbeStepLimit, kSshProbeStepLimit, kSshProbeStepLimit}; }

QCoro::Task<void> probeSftp(SshEndpoint endpoint, QString remotePath, mcp_core::CancelToken cancel) {
    auto running = probe(std::move(endpoint), cancel, [path = std::move(remotePath)](std::shared_ptr<SshConnection> c) {
        return listStep(std::move(c), path);
    });
    co_await std::move(running);
}

QCoro::Task<void> probeSsh(SshEndpoint endpoint, mcp_core::CancelToken cancel) {
    auto running = probe(std::move(endpoint), cancel,
                         [cancel](std::shared_ptr<SshConnection> c) { return commandStep(std::move(c), cancel); });
    co_await std::move(running);
}

QCoro::Task<bool> isImportablePrivateKey(QString text) {
    struct Check {
        bool importable = false;
        std::exception_ptr error;
    };
    // The first check may load libssh, which is not for the caller's thread.
    auto checking = QtConcurrent::run([text] {
        Check check;
        try {
            const QByteArray pem = text.trimmed().toUtf8();
            // Blank text is answered without loading the library.
            if (pem.isEmpty()) return check;
            const SshApi& ssh = SshApi::get();
            ssh_key key = nullptr;
            check.importable =
                ssh.ssh_pki_import_privkey_base64(pem.constData(), nullptr, nullptr, nullptr, &key) == SSH_OK && key;
            if (key) ssh.ssh_key_free(key);
        } catch (...) {
            // Carried back as a value, so the awaiting side rethrows it with its own type, such as
            // SshLibraryUnavailable.
            check.error = std::current_exception();
        }
        return check;
    });
    const Check check = co_await checking;
    if (check.error) std::rethrow_exception(check.error);
    co_return check.importable;
}

QCoro::Task<PrivateKeyFile> readPrivateKeyFile(QString path) {
    auto reading = mcp_core::runOnWorker([path] {
        PrivateKeyFile out;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            out.problem = PrivateKeyFile::Problem::unreadable;
            out.errorString = file.errorString();
            return out;
        }
        // Exactly 65536 bytes still pass; 65537 are refused.
        if (file.size() > kPrivateKeyFileLimit) {
            out.problem = PrivateKeyFile::Problem::tooLarge;
            return out;
        }
        // One byte past the limit tells a file that grew since its size was read.
        const QByteArray bytes = file.read(kPrivateKeyFileLimit + 1);
        // A failed read can look like a short or empty file; only the error state tells them
        // apart. A truly empty file gives empty text and no problem.
        if (file.error() != QFile::NoError) {
            out.problem = PrivateKeyFile::Problem::unreadable;
            out.errorString = file.errorString();
            return out;
        }
        if (bytes.size() > kPrivateKeyFileLimit) {
            out.problem = PrivateKeyFile::Problem::tooLarge;
            return out;
        }
        // Stateless makes a multi-byte character cut off at the end an error instead of being held
        // back for a next call.
        QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        out.text = decode(bytes);
        if (decode.hasError()) {
            out.problem = PrivateKeyFile::Problem::notUtf8;
            out.text.clear();
        }
        return out;
    });
    co_return co_await reading;
}

} // namespace norbrel
