#pragma once
// The desktop's native file and folder choosers, run as the outside programs
// zenity or kdialog (looked up on PATH at each call; kdialog first on a KDE
// desktop, zenity first elsewhere). Each dialog runs without a shell and is
// awaited without a time-out, since it waits for the user.

#include "mcp_core/utils/cancel_token.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace norbrel {

// A dialog that could not be shown: no dialog executable found, or the
// program failed.
class FileDialogError : public std::runtime_error {
public:
    explicit FileDialogError(const QString& message);
};

class NativeFileDialogs {
public:
    // The chosen folder; nothing when the user cancelled. The dialog opens in
    // `initialDirectory` when one is given, else in the home folder.
    static QCoro::Task<std::optional<QString>> pickDirectory(QString title,
                                                             std::optional<QString> initialDirectory = std::nullopt);

    // One chosen file, restricted to the given extensions (without dots);
    // nothing when the user cancelled.
    static QCoro::Task<std::optional<QString>> pickFile(QString title, QStringList extensions);
    // The chosen files (several at once), restricted to the given extensions
    // (without dots), in the dialog's order without repeats; empty when the
    // user cancelled.
    static QCoro::Task<QStringList> pickFiles(QString title, QStringList extensions);
    // The path to save a file at, proposing `proposedName` in the home folder
    // (the dialog asks before an existing file is replaced); nothing when the
    // user cancelled, or when `cancel` was cancelled, which closes the dialog
    // (the work that asked has ended, so no dialog is left behind).
    static QCoro::Task<std::optional<QString>> pickSaveFile(QString title, QString proposedName,
                                                            mcp_core::CancelToken cancel = {});
};

} // namespace norbrel
