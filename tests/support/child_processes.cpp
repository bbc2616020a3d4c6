#include "tests/support/child_processes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

namespace test_support {

bool processGone(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && close + 2 < line.size() && (line.at(close + 2) == 'Z' || line.at(close + 2) == 'X');
}

QList<qint64> processesWithEnv(const QString& name, const QString& value) {
    const QByteArray wanted = (name + QLatin1Char('=') + value).toUtf8();
    QList<qint64> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number) continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!environ.open(QIODevice::ReadOnly)) continue;
        if (environ.readAll().split('\0').contains(wanted) && !processGone(pid)) found << pid;
    }
    return found;
}

bool noProcessWithEnvWithin(const QString& name, const QString& value, std::chrono::milliseconds limit) {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (processesWithEnv(name, value).isEmpty()) return true;
        if (timer.elapsed() > limit.count()) return false;
        QThread::msleep(20);
    }
}

} // namespace test_support
