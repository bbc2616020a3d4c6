#include "tests/support/process_gone.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace test_support {

bool waitForProcessGone(qint64 pid, std::chrono::milliseconds limit) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd < 0) return errno == ESRCH;
    pollfd watch{fd, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&watch, 1, static_cast<int>(limit.count()));
    } while (ready < 0 && errno == EINTR);
    ::close(fd);
    return ready > 0;
}

namespace {
// Gone, or a zombie that nothing runs any more.
bool ended(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && close + 2 < line.size() && (line.at(close + 2) == 'Z' || line.at(close + 2) == 'X');
}
} // namespace

QList<qint64> processesWithEnv(const QString& name, const QString& value) {
    const QByteArray wanted = (name + QLatin1Char('=') + value).toUtf8();
    QList<qint64> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number) continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!environ.open(QIODevice::ReadOnly)) continue;
        if (environ.readAll().split('\0').contains(wanted) && !ended(pid)) found << pid;
    }
    return found;
}

bool waitForTaggedProcessesGone(const QString& name, const QString& value, std::chrono::milliseconds limit) {
    for (const qint64 pid : processesWithEnv(name, value))
        if (!waitForProcessGone(pid, limit)) return false;
    return true;
}

} // namespace test_support
