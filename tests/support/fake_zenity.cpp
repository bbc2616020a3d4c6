/*
 * Writes a shell script named zenity into a private folder, which records its arguments one per
 * line and then runs the answer the test chose. choose() and cancel() both go through answer(),
 * which replaces the whole script.
 */
#include "tests/support/fake_zenity.h"

#include <QFile>

namespace test_support {

FakeZenity::FakeZenity() { cancel(); }

void FakeZenity::answer(const QByteArray& shellText) {
    // Forgets the earlier call, so arguments() is empty until the new script runs.
    QFile::remove(_dir.filePath(QStringLiteral("args")));
    QFile script(_dir.filePath(QStringLiteral("zenity")));
    if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    script.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                 _dir.filePath(QStringLiteral("args")).toUtf8() + "'\n" + shellText + "\n");
    script.close();
    QFile::setPermissions(script.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void FakeZenity::choose(const QString& path) {
    QString quoted = path;
    // Ends the quoting, adds an escaped quote and reopens it: it's becomes it'\''s.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    answer("printf '%s\\n' '" + quoted.toUtf8() + "'");
}

void FakeZenity::cancel() { answer("exit 1"); }

QStringList FakeZenity::arguments() const {
    QFile file(_dir.filePath(QStringLiteral("args")));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace test_support
