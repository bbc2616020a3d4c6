#include "norbrel/platform/native_file_dialogs.h"

#include "mcp_core/mcp/child_process.h"
#include "mcp_core/utils/paths.h"

#include <QCoroProcess>
#include <QCoroSignal>
#include <QProcess>
#include <QStandardPaths>

#include <csignal>

namespace norbrel {

FileDialogError::FileDialogError(const QString& message) : std::runtime_error(message.toStdString()) {}

namespace {

struct DialogProgram {
    QString path;
    bool isKdialog = false;
};

std::optional<DialogProgram> findDialogProgram() {
    const bool kde = qEnvironmentVariable("XDG_CURRENT_DESKTOP").contains(QLatin1String("KDE"), Qt::CaseInsensitive);
    const QStringList order = kde ? QStringList{QStringLiteral("kdialog"), QStringLiteral("zenity")}
                                  : QStringList{QStringLiteral("zenity"), QStringLiteral("kdialog")};
    for (const QString& name : order) {
        const QString path = QStandardPaths::findExecutable(name);
        if (!path.isEmpty()) return DialogProgram{path, name == QLatin1String("kdialog")};
    }
    return std::nullopt;
}

// Runs the dialog; its output, one choice a line. Exit code 1 is the user's
// cancel in both programs. A cancel of `cancel` closes the dialog (its whole
// group: nothing in it is worth keeping) and reads as the user's cancel.
QCoro::Task<std::optional<QString>> runDialogOutput(DialogProgram program, QStringList args,
                                                    mcp_core::CancelToken cancel = {}) {
    if (cancel.isCancelled()) co_return std::nullopt;
    QProcess process;
    process.setProgram(program.path);
    process.setArguments(args);
    mcp_core::useOwnProcessGroup(process);
    co_await mcp_core::startProcess(process, QIODevice::ReadWrite, cancel);
    if (process.state() == QProcess::NotRunning && process.error() == QProcess::FailedToStart)
        throw FileDialogError(QStringLiteral("The file dialog executable could not be started: ") +
                              process.errorString());
    if (process.state() != QProcess::NotRunning) {
        const qint64 pid = process.processId();
        const auto closing = cancel.onCancel([pid] { mcp_core::signalProcessGroup(pid, SIGKILL); });
        co_await qCoro(&process, &QProcess::finished);
    }
    if (cancel.isCancelled()) co_return std::nullopt;
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    if (process.exitStatus() == QProcess::CrashExit)
        throw FileDialogError(QStringLiteral("The file dialog ended abnormally"));
    if (process.exitCode() == 1) co_return std::nullopt;
    if (process.exitCode() != 0)
        throw FileDialogError(QStringLiteral("The file dialog failed (exit ") + QString::number(process.exitCode()) +
                              QStringLiteral("): ") + QString::fromUtf8(process.readAllStandardError()).trimmed());
    co_return out;
}

// The first output line is the choice.
QCoro::Task<std::optional<QString>> runDialog(DialogProgram program, QStringList args,
                                              mcp_core::CancelToken cancel = {}) {
    auto running = runDialogOutput(std::move(program), std::move(args), std::move(cancel));
    const std::optional<QString> out = co_await running;
    if (!out) co_return std::nullopt;
    const QString first = out->section(QLatin1Char('\n'), 0, 0).trimmed();
    if (first.isEmpty()) co_return std::nullopt;
    co_return first;
}

DialogProgram requireProgram() {
    auto program = findDialogProgram();
    if (!program) throw FileDialogError(QStringLiteral("No file dialog executable found (zenity or kdialog)"));
    return *program;
}

QStringList directoryArguments(bool kdialog, const QString& title, const std::optional<QString>& initialDirectory) {
    const QString start =
        initialDirectory && !initialDirectory->trimmed().isEmpty() ? *initialDirectory : mcp_core::paths::homeDir();
    QStringList args;
    if (kdialog) {
        args << QStringLiteral("--title") << title << QStringLiteral("--getexistingdirectory") << start;
    } else {
        args << QStringLiteral("--file-selection") << QStringLiteral("--directory")
             << (QStringLiteral("--title=") + title);
        // zenity opens the folder of a path; the closing slash makes the folder itself that place.
        if (initialDirectory && !initialDirectory->trimmed().isEmpty())
            args << (QStringLiteral("--filename=") + (start.endsWith(QLatin1Char('/')) ? start : start + u'/'));
    }
    return args;
}

} // namespace

QCoro::Task<std::optional<QString>> NativeFileDialogs::pickDirectory(QString title,
                                                                     std::optional<QString> initialDirectory) {
    const DialogProgram program = requireProgram();
    const QStringList args = directoryArguments(program.isKdialog, title, initialDirectory);
    auto running = runDialog(program, args);
    auto chosen = co_await running;
    co_return chosen;
}

QCoro::Task<std::optional<QString>> NativeFileDialogs::pickFile(QString title, QStringList extensions) {
    const DialogProgram program = requireProgram();
    QStringList patterns;
    for (const QString& ext : extensions) patterns << QStringLiteral("*.") + ext;
    QStringList args;
    if (program.isKdialog) {
        args << QStringLiteral("--title") << title << QStringLiteral("--getopenfilename") << mcp_core::paths::homeDir();
        if (!patterns.isEmpty()) args << patterns.join(QLatin1Char(' '));
    } else {
        args << QStringLiteral("--file-selection") << (QStringLiteral("--title=") + title);
        if (!patterns.isEmpty()) args << (QStringLiteral("--file-filter=") + patterns.join(QLatin1Char(' ')));
    }
    auto chosen = co_await runDialog(program, args);
    co_return chosen;
}

QCoro::Task<QStringList> NativeFileDialogs::pickFiles(QString title, QStringList extensions) {
    const DialogProgram program = requireProgram();
    QStringList patterns;
    for (const QString& ext : extensions) patterns << QStringLiteral("*.") + ext;
    QStringList args;
    // One path a line: a file name may hold zenity's default separator "|".
    if (program.isKdialog) {
        args << QStringLiteral("--title") << title << QStringLiteral("--getopenfilename") << mcp_core::paths::homeDir();
        if (!patterns.isEmpty()) args << patterns.join(QLatin1Char(' '));
        args << QStringLiteral("--multiple") << QStringLiteral("--separate-output");
    } else {
        args << QStringLiteral("--file-selection") << QStringLiteral("--multiple") << QStringLiteral("--separator=\n")
             << (QStringLiteral("--title=") + title);
        if (!patterns.isEmpty()) args << (QStringLiteral("--file-filter=") + patterns.join(QLatin1Char(' ')));
    }
    auto running = runDialogOutput(program, args);
    const std::optional<QString> out = co_await running;
    QStringList paths;
    if (!out) co_return paths;
    for (const QString& line : out->split(QLatin1Char('\n'))) {
        // Only the line break ends a path; blanks inside or around a name are its own.
        QString path = line;
        if (path.endsWith(QLatin1Char('\r'))) path.chop(1);
        if (!path.trimmed().isEmpty() && !paths.contains(path)) paths << path;
    }
    co_return paths;
}

QCoro::Task<std::optional<QString>> NativeFileDialogs::pickSaveFile(QString title, QString proposedName,
                                                                    mcp_core::CancelToken cancel) {
    const DialogProgram program = requireProgram();
    const QString proposed = mcp_core::paths::homeDir() + QLatin1Char('/') + proposedName;
    QStringList args;
    if (program.isKdialog)
        args << QStringLiteral("--title") << title << QStringLiteral("--getsavefilename") << proposed;
    else
        args << QStringLiteral("--file-selection") << QStringLiteral("--save") << QStringLiteral("--confirm-overwrite")
             << (QStringLiteral("--title=") + title) << (QStringLiteral("--filename=") + proposed);
    auto chosen = co_await runDialog(program, args, std::move(cancel));
    co_return chosen;
}

} // namespace norbrel
