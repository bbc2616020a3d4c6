// What the system-prompt section costs while the user types: 200 characters
// typed into the user part of an agent with 40 tools over a store of 500
// hints, until the one refresh after the quiet time has written the hints,
// next to one bare read of the same hints from the store — the least any
// refresh must do.
//
// The section waits 250 ms of quiet after the last keystroke before it
// refreshes. That wait is idle time, not work: BM_TypeIntoUserPart reports
// as its time the work alone (the keystrokes plus the refresh from the
// timer's firing to the written hints) and shows the wall time with the wait
// and the wait itself as counters. BM_OneRefresh is the refresh alone, the
// figure to set beside the bare read.
#include "norbrel/database/duck_db_service.h"
#include "norbrel/screens/workflow_edit/system_prompt_section.h"
#include "norbrel/services/storage/function_hint_database_service.h"

#include "mcp_ui_core/widgets/text_controller.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTimer>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <memory>

namespace {

constexpr int kTools = 40;
constexpr int kHints = 500;
constexpr int kTyped = 200;

QTemporaryDir& root() {
    static QTemporaryDir dir;
    return dir;
}

QStringList toolNames() {
    QStringList names;
    for (int i = 0; i < kTools; ++i) names << QStringLiteral("tool_%1").arg(i);
    return names;
}

void fillHints() {
    auto& store = norbrel::FunctionHintDatabaseService::instance();
    for (int i = 0; i < kHints; ++i)
        QCoro::waitFor(store.save(norbrel::FunctionHint::create(
            {QStringLiteral("tool_%1").arg(i), QStringLiteral("toolbox"),
             QStringLiteral("Use tool %1 for the reports of department %1; pass the path.").arg(i),
             QStringLiteral("Reports %1.").arg(i)})));
}

void typeChar(QWidget* widget) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QApplication::sendEvent(widget, &press);
    QApplication::sendEvent(widget, &release);
}

norbrel::TaskEditEnvironment editorEnvironment() {
    norbrel::TaskEditEnvironment env;
    env.modelForProvider = [](const QString&) { return QString(); };
    env.toolNamesOf = [](const QString& type) {
        return type == QLatin1String("toolbox") ? toolNames() : QStringList();
    };
    return env;
}

// Notes when the section's quiet timer fires, before the section's own slot runs.
class FireClock : public QObject {
public:
    explicit FireClock(const QElapsedTimer& clock) : _clock(clock) {}
    qint64 firedAtNs = -1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Timer) firedAtNs = _clock.nsecsElapsed();
        return QObject::eventFilter(watched, event);
    }

private:
    const QElapsedTimer& _clock;
};

// An editor's state with the section shown over it, as the Prompts show it.
struct ShownSection {
    norbrel::TaskEditState editor{std::nullopt, editorEnvironment()};
    mcp_ui_core::TextController prompt;
    norbrel::SystemPromptSection section{editor, &prompt, norbrel::SystemPromptEnvironment::fromServices()};
    ShownSection() {
        section.resize(800, 400);
        section.show();
        QApplication::processEvents();
    }
};

void BM_TypeIntoUserPart(benchmark::State& state) {
    ShownSection shown;
    norbrel::SystemPromptSection& section = shown.section;
    auto* quiet = section.findChild<QTimer*>(QStringLiteral("hintsQuietTimer"));
    if (!quiet) {
        state.SkipWithError("the section has no quiet timer");
        return;
    }
    QElapsedTimer clock;
    FireClock fire(clock);
    quiet->installEventFilter(&fire);
    int refreshes = 0;
    double typingNs = 0, refreshNs = 0, waitNs = 0, wallNs = 0;
    for (auto _ : state) {
        section.userField()->clear();
        QApplication::processEvents();
        const int before = section.refreshCount();
        fire.firedAtNs = -1;
        clock.start();
        for (int i = 0; i < kTyped; ++i) {
            typeChar(section.userField());
            QApplication::processEvents();
        }
        const qint64 typed = clock.nsecsElapsed();
        while (section.refreshCount() == before || section.hintsText().isEmpty())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        const qint64 written = clock.nsecsElapsed();
        const qint64 fired = fire.firedAtNs >= 0 ? fire.firedAtNs : typed;
        typingNs += double(typed);
        waitNs += double(fired - typed);
        refreshNs += double(written - fired);
        wallNs += double(written);
        state.SetIterationTime(double(typed + (written - fired)) / 1e9);
        refreshes += section.refreshCount() - before;
    }
    const double runs = double(state.iterations());
    state.counters["refreshes_per_run"] = double(refreshes) / runs;
    state.counters["typing_ms"] = typingNs / runs / 1e6;
    state.counters["per_key_us"] = typingNs / runs / kTyped / 1e3;
    state.counters["refresh_ms"] = refreshNs / runs / 1e6;
    state.counters["quiet_wait_ms"] = waitNs / runs / 1e6;
    state.counters["wall_with_wait_ms"] = wallNs / runs / 1e6;
    state.counters["hint_chars"] = double(section.hintsText().size());
}
BENCHMARK(BM_TypeIntoUserPart)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// The refresh alone: tool names, filter, the store's read and the block written.
void BM_OneRefresh(benchmark::State& state) {
    ShownSection shown;
    norbrel::SystemPromptSection& section = shown.section;
    for (auto _ : state) {
        QCoro::waitFor(section.refreshHints());
        benchmark::DoNotOptimize(section.hintsText());
    }
    state.counters["hint_chars"] = double(section.hintsText().size());
}
BENCHMARK(BM_OneRefresh)->UseRealTime()->Unit(benchmark::kMillisecond);

// Baseline: one read of the 40 tools' hints.
void BM_BareGetEnabledForTools(benchmark::State& state) {
    auto& store = norbrel::FunctionHintDatabaseService::instance();
    const QStringList names = toolNames();
    std::size_t hints = 0;
    for (auto _ : state) {
        const auto read = QCoro::waitFor(store.getEnabledForTools(names));
        hints = read.size();
        benchmark::DoNotOptimize(read);
    }
    state.counters["hints"] = double(hints);
}
BENCHMARK(BM_BareGetEnabledForTools)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ::setenv("HOME", root().path().toUtf8().constData(), 1);
    ::setenv("XDG_DATA_HOME", (root().path() + "/data").toUtf8().constData(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/norbrel-bench-bus", 1);
    QCoro::waitFor(norbrel::DuckDbService::instance().init());
    fillHints();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QCoro::waitFor(norbrel::DuckDbService::instance().close());
    return 0;
}
