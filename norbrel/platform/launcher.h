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

#include <functional>
#include <optional>

class QWidget;

namespace norbrel::Launcher {

// Opens `url`; none on success, else why it did not open (xdg-open's own
// message, or that it could not be started).
QCoro::Task<std::optional<QString>> open(QUrl url);
// The same, and a failure reported on `context`'s window (when it still
// exists) as "Could not open <url>: <message>", through the report below.
QCoro::Task<void> openOrReport(QWidget* context, QUrl url);

// An address that came from outside the program (a catalogue, a server's
// record, a model, a remote page) may name a local file or a script; only
// web pages are opened for it.
bool isWebAddress(const QUrl& url);
// Opens an outside address as openOrReport does when it is a web page; any
// other address is refused before anything starts, with "Cannot open this
// address" reported on `context`. True when the address was handed on.
bool openLink(QWidget* context, const QUrl& url);

// How openOrReport shows a failure. The window kit sits above this layer and
// installs its red snack bar here; without a report a failure is only logged.
using FailureReport = std::function<void(QWidget* context, const QString& text)>;
void setFailureReport(FailureReport report);

// "xdg-open" unless replaced; an empty text brings it back.
void setProgram(const QString& program);
QString program();

} // namespace norbrel::Launcher
