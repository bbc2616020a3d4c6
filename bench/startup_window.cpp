// Time from a process start to its first window on the X server, for norbrel
// with an empty store and with 1,000 stored tasks, beside a bare Qt window
// program (this program started with --bare-window); and the proportional
// memory (Pss) of each after 5 s of idling. The first window must not wait for
// the keyring or the database, so both norbrel figures should sit close to
// each other.
//
// Runs its own Xvfb (no window manager); the map is seen as the root window's
// MapNotify event, not by polling. norbrel writes its start-up trace
// (NORBREL_STARTUP_TRACE): the first start of each case prints it, every mark
// in milliseconds since the process was started (main, the first paint, the
// window's map, each start-up step, the home view), and the counters give the
// time to main and to the first paint. The bare window writes the same marks
// up to its window. Each measured start of norbrel follows one of the bare
// window, so the two share the machine's pace; to_paired is the ratio of
// their medians, the figure the first window is held to.

#include "norbrel/app/startup_trace.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/database/task_database_service.h"
#include "norbrel_api/models/workflow_task.h"

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace {

// --- a private X server ------------------------------------------------------

struct Xvfb {
    pid_t pid = -1;
    QString display;

    Xvfb() {
        const std::string path = QStandardPaths::findExecutable(QStringLiteral("Xvfb")).toStdString();
        if (path.empty()) return;
        int fds[2];
        if (::pipe(fds) != 0) return;
        std::vector<std::string> args = {path,          "-displayfd", "3",   "-screen", "0",
                                         "1400x900x24", "-nolisten",  "tcp", "-noreset"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (pid > 0 && number.find('\n') == std::string::npos && ::poll(&p, 1, 60000) > 0) {
            char buffer[16];
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            number.append(buffer, static_cast<size_t>(n));
        }
        ::close(fds[0]);
        if (!number.empty()) display = QLatin1Char(':') + QString::fromStdString(number).trimmed();
    }
    ~Xvfb() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
};

Xvfb& xserver() {
    static Xvfb x;
    return x;
}

// --- homes: an empty one and one with 1,000 tasks ---------------------------

// Makes `path` a home as the program finds it: its runtime folder and, with
// `tasks`, a store of that many tasks. The store is filled by this process,
// pointed at the home for the while.
void fillHome(const QString& path, int tasks) {
    QDir().mkpath(path + QStringLiteral("/run"));
    QFile::setPermissions(path + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (tasks == 0) return;
    const QByteArray oldHome = qgetenv("HOME"), oldData = qgetenv("XDG_DATA_HOME");
    qputenv("HOME", path.toUtf8());
    qputenv("XDG_DATA_HOME", (path + QStringLiteral("/.local/share")).toUtf8());
    auto fill = [](int count) -> QCoro::Task<void> {
        for (int i = 0; i < count; ++i) {
            const QString id = QStringLiteral("task-%1").arg(i);
            // Named locals: GCC 12 destroys the temporaries of an awaited expression twice.
            norbrel_api::WorkflowTask task(id, QStringLiteral("Task %1").arg(i),
                                           QStringLiteral("Summarise the news of the day"),
                                           norbrel_api::ExecutionPlan(QStringLiteral("0 7 * * *")));
            auto saved = norbrel::TaskDatabaseService::instance().saveTask(std::move(task));
            co_await saved;
        }
        // Tasks saved with a prompt and no agents are brought into the
        // current form by the next opening of the store, which then
        // records that none is left: opened once here, so every start
        // measured reads a store in its lasting state, not one that is
        // still being migrated.
        auto closed = norbrel::DuckDbService::instance().close();
        co_await closed;
        auto opened = norbrel::DuckDbService::instance().init();
        co_await opened;
        auto closedAgain = norbrel::DuckDbService::instance().close();
        co_await closedAgain;
    };
    QCoro::waitFor(fill(tasks));
    qputenv("HOME", oldHome);
    qputenv("XDG_DATA_HOME", oldData);
}

struct Home {
    QTemporaryDir dir;
    QProcessEnvironment env(const QString& display) const {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("HOME"), dir.path());
        e.insert(QStringLiteral("XDG_DATA_HOME"), dir.path() + QStringLiteral("/.local/share"));
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path() + QStringLiteral("/.config"));
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path() + QStringLiteral("/run"));
        e.insert(QStringLiteral("DISPLAY"), display);
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        e.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        return e;
    }
    explicit Home(int tasks) {
        // To look into one start by hand (heaptrack, perf) in the same home.
        if (qEnvironmentVariableIsSet("NORBREL_BENCH_KEEP_HOMES")) {
            dir.setAutoRemove(false);
            std::fprintf(stderr, "  home with %d tasks kept: %s\n", tasks, qPrintable(dir.path()));
        }
        fillHome(dir.path(), tasks);
    }
};

// --- one start, seen from the X server ---------------------------------------

struct Start {
    double ms = 0;
    double pssKb = 0;
    // The idle Pss by what it maps: anonymous memory (heap, stacks) and each
    // file, largest first, so a figure can be told apart by its cause.
    std::vector<std::pair<QString, double>> pssByMapping;
    // The program's marks, milliseconds after its start.
    std::vector<std::pair<QString, double>> trace;
};

std::int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::vector<std::pair<QString, double>> readTrace(const QString& path, std::int64_t startedNs) {
    std::vector<std::pair<QString, double>> marks;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return marks;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const qsizetype space = line.indexOf(' ');
        if (space <= 0) continue;
        marks.emplace_back(QString::fromUtf8(line.mid(space + 1)), (line.left(space).toLongLong() - startedNs) / 1e6);
    }
    return marks;
}

double markAt(const Start& start, const QString& name) {
    for (const auto& [mark, ms] : start.trace)
        if (mark == name) return ms;
    return 0;
}

double pssKb(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("Pss:")) return line.mid(4).trimmed().split(' ').value(0).toDouble();
    return 0;
}

std::vector<std::pair<QString, double>> pssByMapping(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return {};
    QHash<QString, double> kb;
    QString current;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.isEmpty()) continue;
        if (line.startsWith("Pss:")) {
            kb[current] += line.mid(4).trimmed().split(' ').value(0).toDouble();
            continue;
        }
        // A mapping's header: address, permissions, offset, device, inode, then its path, if any.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 5 || !fields[0].contains('-')) continue;
        const QString path = fields.size() > 5 ? QString::fromUtf8(fields[5]) : QString();
        current = path.isEmpty() || path.startsWith(u'[') ? QStringLiteral("anonymous") : path.section(u'/', -1);
    }
    std::vector<std::pair<QString, double>> sorted;
    for (auto it = kb.cbegin(); it != kb.cend(); ++it) sorted.emplace_back(it.key(), it.value());
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return sorted;
}

// Starts the program and waits for the first MapNotify of a top-level window.
std::optional<Start> startOnce(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                               bool measureMemory) {
    const std::string display = xserver().display.toStdString();
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (!c || xcb_connection_has_error(c)) return std::nullopt;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);

    QTemporaryDir traceDir;
    const QString tracePath = traceDir.filePath(QStringLiteral("trace"));
    QProcessEnvironment withTrace = env;
    withTrace.insert(QStringLiteral("NORBREL_STARTUP_TRACE"), tracePath);
    QProcess process;
    process.setProcessEnvironment(withTrace);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    const std::int64_t startedNs = steadyNs();
    process.start(program, args);
    std::optional<Start> result;
    pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
    while (!result && clock.elapsed() < 120000) {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY) result = Start{clock.nsecsElapsed() / 1e6, 0};
            free(e);
        }
        if (!result) ::poll(&p, 1, 100);
    }
    xcb_disconnect(c);
    if (result && measureMemory) {
        QThread::sleep(5);
        result->pssKb = pssKb(process.processId());
        result->pssByMapping = pssByMapping(process.processId());
    }
    process.terminate();
    if (!process.waitForFinished(30000)) process.kill();
    process.waitForFinished(5000);
    if (result) {
        result->trace = readTrace(tracePath, startedNs);
        result->trace.emplace_back(QStringLiteral("window mapped"), result->ms);
        std::stable_sort(result->trace.begin(), result->trace.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    }
    return result;
}

// A program to start: what, with which arguments, in which home.
struct Program {
    std::string label;
    QString path;
    QStringList args;
    QProcessEnvironment env;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// "12.3, 14.0, …"
std::string joined(const std::vector<double>& ms) {
    QString text;
    for (double m : ms) text += (text.isEmpty() ? QString() : QStringLiteral(", ")) + QString::number(m, 'f', 1);
    return text.toStdString();
}

// Measures `measured`; with a `paired` program, that one is started before
// each measured start as well, and the counters give the ratio of the two
// medians: a machine's pace drifts by more over a run than the gap between
// the programs, and starts taken in turn share the drift.
void runStarts(benchmark::State& state, const Program& measured, const Program* paired = nullptr) {
    const std::string& label = measured.label;
    const QString& program = measured.path;
    const QStringList& args = measured.args;
    const QProcessEnvironment& env = measured.env;
    if (xserver().display.isEmpty()) {
        state.SkipWithError("Xvfb is not available");
        return;
    }
    // The first start in a new home writes what every later start finds
    // (fontconfig's cache, the store's files): each program gets one such
    // start before the measured ones, so neither figure carries it.
    if (!startOnce(program, args, env, false) ||
        (paired && !startOnce(paired->path, paired->args, paired->env, false))) {
        state.SkipWithError("no window was mapped");
        return;
    }
    std::vector<double> measuredMs;
    std::vector<double> pairedMs;
    double pss = 0;
    bool first = true;
    // A start is ended once its window is mapped, which can come before its
    // first paint is written: a mark's figure is over the starts that have it.
    std::vector<double> toMain;
    std::vector<double> toPaint;
    for (auto _ : state) {
        if (paired) {
            const auto other = startOnce(paired->path, paired->args, paired->env, false);
            if (!other) {
                state.SkipWithError("no window was mapped");
                return;
            }
            pairedMs.push_back(other->ms);
        }
        const auto start = startOnce(program, args, env, first);
        if (!start) {
            state.SkipWithError("no window was mapped");
            return;
        }
        measuredMs.push_back(start->ms);
        if (first) {
            pss = start->pssKb;
            if (start->trace.size() > 1) {
                // A QString: GCC 12 at -O3 warns wrongly of an overlap in "text" + std::string.
                QString line = QStringLiteral("  start-up trace of ") + QString::fromStdString(label) +
                               QStringLiteral(" (ms after the start):");
                for (const auto& [mark, ms] : start->trace)
                    line += u' ' + mark + u' ' + QString::number(ms, 'f', 1) + u',';
                line.chop(1);
                std::cout << line.toStdString() << std::endl;
            }
            if (!start->pssByMapping.empty()) {
                QString line =
                    QStringLiteral("  idle Pss of ") + QString::fromStdString(label) + QStringLiteral(" (MiB):");
                const std::size_t shown = std::min<std::size_t>(start->pssByMapping.size(), 8);
                double rest = 0;
                for (std::size_t i = shown; i < start->pssByMapping.size(); ++i) rest += start->pssByMapping[i].second;
                for (std::size_t i = 0; i < shown; ++i)
                    line += u' ' + start->pssByMapping[i].first + u' ' +
                            QString::number(start->pssByMapping[i].second / 1024.0, 'f', 1) + u',';
                line += QStringLiteral(" the rest ") + QString::number(rest / 1024.0, 'f', 1);
                std::cout << line.toStdString() << std::endl;
            }
        }
        first = false;
        if (const double ms = markAt(*start, QStringLiteral("main")); ms > 0) toMain.push_back(ms);
        if (const double ms = markAt(*start, QStringLiteral("first paint")); ms > 0) toPaint.push_back(ms);
        state.SetIterationTime(start->ms / 1000.0);
    }
    std::cout << "  each start of " << label << " (ms): " << joined(measuredMs) << std::endl;
    if (paired && !pairedMs.empty()) {
        std::cout << "  " << paired->label << ", started before each (ms): " << joined(pairedMs) << std::endl;
        const double bare = median(pairedMs);
        const double own = median(measuredMs);
        state.counters["paired_median_ms"] = bare;
        state.counters["median_ms"] = own;
        if (bare > 0) state.counters["to_paired"] = own / bare;
    }
    state.counters["idle_pss_MiB"] = pss / 1024.0;
    if (!toMain.empty()) state.counters["to_main_ms"] = median(toMain);
    if (!toPaint.empty()) state.counters["first_paint_ms"] = median(toPaint);
}

QString norbrelBinary() { return QCoreApplication::applicationDirPath() + QStringLiteral("/norbrel"); }

Program bareWindow() {
    static Home home(0);
    return {"the bare Qt window",
            QCoreApplication::applicationFilePath(),
            {QStringLiteral("--bare-window")},
            home.env(xserver().display)};
}

void BM_FirstWindow_BareQt(benchmark::State& state) { runStarts(state, bareWindow()); }

void BM_FirstWindow_Norbrel(benchmark::State& state) {
    static Home empty(0);
    static Home full(1000);
    Home& home = state.range(0) == 0 ? empty : full;
    if (!QFile::exists(norbrelBinary())) {
        state.SkipWithError("build the norbrel target into the same folder first");
        return;
    }
    // Each start beside one of the bare window: to_paired is the figure's ratio.
    const Program bare = bareWindow();
    runStarts(
        state,
        {"norbrel with " + std::to_string(state.range(0)) + " tasks", norbrelBinary(), {}, home.env(xserver().display)},
        &bare);
}

BENCHMARK(BM_FirstWindow_BareQt)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FirstWindow_Norbrel)->Arg(0)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--bare-window") {
        // The baseline: a Qt window and nothing else, with the marks norbrel
        // writes up to its window, so the two traces compare step by step.
        norbrel::startup_trace::mark("main");
        QApplication app(argc, argv);
        norbrel::startup_trace::mark("application");
        QWidget window;
        window.setWindowTitle(QStringLiteral("Bare Qt window"));
        window.resize(1200, 780);
        norbrel::startup_trace::markFirstPaint(&window);
        window.show();
        return app.exec();
    }
    QCoreApplication app(argc, argv);
    if (argc == 4 && std::string(argv[1]) == "--fill-home") {
        // A home with stored tasks for a start traced by hand (scripts/startup-order).
        fillHome(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
