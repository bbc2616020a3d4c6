#pragma once
// Opens an address in the user's own application for it (the browser for web
// pages) through xdg-open, started directly, never through a shell, so the
// address is one argument whatever it holds. Only http, https, mailto and
// file addresses are handed on.
//
// The program can be replaced (tests put a script of their own there).

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <optional>

class QWidget;

namespace norbrel::Launcher {

// Opens `url`; none on success, else why it did not open (xdg-open's own
// message, or that it could not be started).
QCoro::Task<std::optional<QString>> open(QUrl url);
// The same, and a failure as the red snack bar "Could not open <url>: <message>"
// on `context`'s window (when it still exists).
QCoro::Task<void> openOrReport(QWidget* context, QUrl url);

// "xdg-open" unless replaced; an empty text brings it back.
void setProgram(const QString& program);
QString program();

} // namespace norbrel::Launcher
