#pragma once
// A fatal signal (SIGSEGV, SIGABRT, SIGBUS, SIGFPE) leaves a trace: the
// handler writes the signal and a backtrace to stderr and to crash.txt in the
// folder given at start, then raises the signal again with its default
// action, so the exit status and a core dump stay what they would have been.
// The handler only calls async-signal-safe functions (open, write,
// backtrace_symbols_fd) on a stack of its own, so a stack overflow is traced
// too. The next start moves the file aside as last_crash.txt and logs where it is.

#include <QString>

#include <optional>

namespace norbrel::crash_trace {

// Installs the handler for the four signals; the crash file will be
// `folder`/crash.txt (none for an empty folder: stderr alone). A second call
// only changes the folder.
void install(const QString& folder);

// The trace an earlier run left in `folder`: moved to `folder`/last_crash.txt
// (replacing an older one) and reported with a log line that names the signal
// and the file. None when the last run did not crash.
std::optional<QString> reportPreviousCrash(const QString& folder);

// The calling thread's stack as a log line can carry it: one frame a line,
// "#<n> " and the frame as the backtrace above writes it, with C++ names
// demangled. The frames of this function and the `skip` below it are left
// out, so a caller names its own frame first. A frame of the program itself,
// whose symbols are not exported, shows its address only: `addr2line -f -C
// -e <program>` reads it against the binary.
QString stackTrace(int skip = 0);

} // namespace norbrel::crash_trace
