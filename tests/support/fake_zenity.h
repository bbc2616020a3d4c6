#pragma once
// A zenity of the test's own, for the native file dialogs: a script in a
// folder of its own that writes down its arguments and then answers as told
// (prints a chosen path, cancels, or runs any shell text). Put folder() on
// PATH for the code under test (a ScopedEnv in the test, or the environment
// of a DesktopFlow's program).

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace test_support {

class FakeZenity {
public:
    FakeZenity();

    QString folder() const { return _dir.path(); }
    // The next calls print `path` and succeed, as when the user chose it.
    void choose(const QString& path);
    // The next calls end with status 1, as when the user cancelled.
    void cancel();
    // The next calls run this shell text after writing down their arguments.
    void answer(const QByteArray& shellText);
    // The arguments of the last call, one per element (empty before any call).
    QStringList arguments() const;

private:
    QTemporaryDir _dir;
};

} // namespace test_support
