#include "norbrel/platform/crash_trace.h"

#include "norbrel/utils/app_logger.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

namespace norbrel::crash_trace {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE};
constexpr int kMaxFrames = 128;
constexpr const char* kCrashFile = "crash.txt";
constexpr const char* kReportedFile = "last_crash.txt";

// Filled before any handler can run; the handler only reads them.
char g_path[4096] = {};
alignas(16) char g_stack[64 * 1024];

const char* nameOf(int sig) {
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    default: return "signal";
    }
}

void writeText(int fd, const char* text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(fd, text, left);
        if (n <= 0) return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

// The signal's number in decimal, without printf (not async-signal-safe).
void writeNumber(int fd, int value) {
    char digits[16];
    int i = static_cast<int>(sizeof digits);
    digits[--i] = '\0';
    do {
        digits[--i] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && i > 0);
    writeText(fd, digits + i);
}

void writeHeader(int fd, int sig) {
    writeText(fd, "norbrel ended with a fatal signal: ");
    writeText(fd, nameOf(sig));
    writeText(fd, " (");
    writeNumber(fd, sig);
    writeText(fd, ")\nbacktrace:\n");
}

extern "C" void onFatalSignal(int sig) {
    // The signal is written before the stack is walked: should the walk
    // itself fault (a thread caught in a state the unwinder cannot read),
    // the signal is still on record.
    const int fd = g_path[0] != '\0' ? ::open(g_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : -1;
    writeHeader(STDERR_FILENO, sig);
    if (fd >= 0) {
        writeHeader(fd, sig);
        ::fsync(fd);
    }
    void* frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
    if (fd >= 0) {
        backtrace_symbols_fd(frames, count, fd);
        ::fsync(fd);
        ::close(fd);
    }
    // Default action from here: raised while the handler still blocks the
    // signal, it is delivered as the handler returns; a fault of the code
    // itself would come back on its own at the same instruction.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

} // namespace

void install(const QString& folder) {
    const QByteArray path =
        folder.isEmpty() ? QByteArray() : QFile::encodeName(QDir(folder).filePath(QString::fromLatin1(kCrashFile)));
    if (static_cast<size_t>(path.size()) >= sizeof g_path) return;
    static bool installed = false;
    if (installed) {
        // Handlers read the path: it changes only while they are blocked.
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &previous);
        std::memcpy(g_path, path.constData(), static_cast<size_t>(path.size()) + 1);
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return;
    }
    std::memcpy(g_path, path.constData(), static_cast<size_t>(path.size()) + 1);
    installed = true;

    // The first backtrace() loads the unwinder, which allocates: not in a handler.
    void* warmUp[1];
    backtrace(warmUp, 1);

    stack_t stack{};
    stack.ss_sp = g_stack;
    stack.ss_size = sizeof g_stack;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    for (int sig : kSignals) ::sigaction(sig, &action, nullptr);
}

namespace {

// "module(mangled+0x1f) [0x…]" with the mangled name made readable; a frame
// without a name (a static function of the program) stays as it is.
QString readableFrame(const char* frame) {
    QString text = QString::fromLocal8Bit(frame);
    const qsizetype open = text.indexOf(QLatin1Char('('));
    const qsizetype plus = open < 0 ? -1 : text.indexOf(QLatin1Char('+'), open);
    if (open < 0 || plus <= open + 1) return text;
    const QByteArray mangled = text.mid(open + 1, plus - open - 1).toLocal8Bit();
    int status = 0;
    char* name = abi::__cxa_demangle(mangled.constData(), nullptr, nullptr, &status);
    if (status == 0 && name) text.replace(open + 1, plus - open - 1, QString::fromLocal8Bit(name));
    std::free(name);
    return text;
}

} // namespace

QString stackTrace(int skip) {
    void* frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    char** symbols = backtrace_symbols(frames, count);
    if (!symbols) return {};
    QStringList lines;
    for (int i = 1 + std::max(skip, 0); i < count; ++i)
        lines << QStringLiteral("#%1 ").arg(lines.size()) + readableFrame(symbols[i]);
    std::free(symbols);
    return lines.join(QLatin1Char('\n'));
}

std::optional<QString> reportPreviousCrash(const QString& folder) {
    const QDir dir(folder);
    const QString crash = dir.filePath(QString::fromLatin1(kCrashFile));
    if (!QFile::exists(crash)) return std::nullopt;
    const QString reported = dir.filePath(QString::fromLatin1(kReportedFile));
    QFile::remove(reported);
    const QString kept = QFile::rename(crash, reported) ? reported : crash;
    QString what;
    QFile file(kept);
    if (file.open(QIODevice::ReadOnly)) what = QString::fromUtf8(file.readLine()).trimmed();
    log.warning(QStringLiteral("[Crash] The last run crashed (") + what + QStringLiteral("); its trace is in ") + kept);
    return kept;
}

} // namespace norbrel::crash_trace
