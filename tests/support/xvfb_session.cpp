#include "tests/support/xvfb_session.h"

#include <QStandardPaths>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace test_support {

namespace {
// The server's own start, not the step under test: generous.
constexpr int kStartMs = 60000;
} // namespace

bool XvfbSession::available() { return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty(); }

XvfbSession::XvfbSession(QSize screen) {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        _error = QStringLiteral("Xvfb is not installed");
        return;
    }
    int fds[2];
    if (::pipe(fds) != 0) {
        _error = QStringLiteral("pipe failed");
        return;
    }
    // The server writes its display number to the pipe's end as its fd 3.
    const std::string size = QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()).toStdString();
    std::vector<std::string> args = {xvfb.toStdString(), "-displayfd", "3",       "-screen", "0", size,
                                     "-nolisten",        "tcp",        "-noreset"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        _pid = -1;
        ::close(fds[0]);
        _error = QStringLiteral("could not start Xvfb");
        return;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos) {
        if (::poll(&p, 1, kStartMs) <= 0) break;
        char buffer[32];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        number.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    const QString trimmed = QString::fromStdString(number).trimmed();
    if (trimmed.isEmpty()) {
        _error = QStringLiteral("Xvfb reported no display");
        return;
    }
    _display = QLatin1Char(':') + trimmed;
}

XvfbSession::~XvfbSession() {
    if (_pid <= 0) return;
    ::kill(_pid, SIGTERM);
    int status = 0;
    while (::waitpid(_pid, &status, 0) < 0 && errno == EINTR) {}
}

} // namespace test_support
