// What the task editor does for a keystroke in an agent's prompt and for a
// switch between two agent tabs, with a task of 30 agents on screen, next to
// the same keystroke in a bare QPlainTextEdit and the same switch on a bare
// QTabBar that refills one text field: the least any editor must do. The
// switch from the Prompts page to the Tools page (its cards of every built-in
// server) is measured with the stall meter: the longest the window goes
// without drawing (longest_stall_ms, to stay at or under 100 ms) beside an
// idle loop's gap (idle_stall_ms).
#include "widget_bench_main.h"
#include "norbrel/screens/workflows/workflow_edit_screen.h"
#include "tests/support/ui_stall_meter.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QTimer>
#include <QTabBar>
#include <QKeyEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace {

constexpr int kAgents = 30;

// One typed "a", as the window system delivers it.
void typeA(QWidget* widget) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QApplication::sendEvent(widget, &press);
    QApplication::sendEvent(widget, &release);
}

norbrel_api::WorkflowTask thirtyAgents() {
    norbrel_api::WorkflowTask::Options o;
    for (int i = 0; i < kAgents; ++i) {
        norbrel_api::Agent::Options a;
        a.systemPrompt = QStringLiteral("You are agent %1. Answer briefly.").arg(i + 1);
        a.llmConfig = norbrel_api::TaskLlmConfig(QStringLiteral("openai"), QStringLiteral("gpt-x"));
        o.agents.emplace_back(QStringLiteral("a%1").arg(i), QStringLiteral("Agent %1").arg(i + 1),
                              QStringLiteral("Summarise the reports of department %1 in three lines.").arg(i), a);
    }
    return norbrel_api::WorkflowTask(QStringLiteral("t"), QStringLiteral("Thirty"), QString(),
                                     norbrel_api::ExecutionPlan(QStringLiteral("0 8 * * *")), o);
}

struct Editor {
    Editor() : screen(thirtyAgents(), nullptr, norbrel::TaskEditEnvironment{}) {
        screen.resize(1000, 800);
        screen.show();
        screen.showSubSection(norbrel::WorkflowEditScreen::prompts);
        QApplication::processEvents();
    }
    norbrel::WorkflowEditScreen screen;
};

void BM_EditorKeystroke30Agents(benchmark::State& state) {
    Editor e;
    QPlainTextEdit* prompt = e.screen.promptField();
    for (auto _ : state) {
        typeA(prompt);
        QApplication::processEvents();
    }
}
BENCHMARK(BM_EditorKeystroke30Agents)->Unit(benchmark::kMicrosecond);

void BM_EditorTabSwitch30Agents(benchmark::State& state) {
    Editor e;
    QTabBar* tabs = e.screen.agentTabs();
    int next = 1;
    for (auto _ : state) {
        tabs->setCurrentIndex(next);
        next = next == 1 ? 2 : 1;
        QApplication::processEvents();
    }
}
BENCHMARK(BM_EditorTabSwitch30Agents)->Unit(benchmark::kMicrosecond);

// Turns the event loop for `ms`, as a window waits for its next event.
void idleFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Prompts, then Tools, each shown and drawn; only the switch to Tools is timed.
void BM_EditorToolsPageSwitch(benchmark::State& state) {
    Editor e;
    double longest = 0;
    double idle = 0;
    for (auto _ : state) {
        state.PauseTiming();
        e.screen.showSubSection(norbrel::WorkflowEditScreen::prompts);
        idleFor(50);
        test_support::UiStallMeter quiet;
        quiet.start();
        idleFor(100);
        quiet.stop();
        idle = std::max(idle, quiet.longestStallMs());
        test_support::UiStallMeter meter;
        meter.start();
        state.ResumeTiming();
        e.screen.showSubSection(norbrel::WorkflowEditScreen::tools);
        // The layout and the paint the switch asked for, as the window's loop runs them.
        idleFor(50);
        state.PauseTiming();
        meter.stop();
        longest = std::max(longest, meter.longestStallMs());
        state.ResumeTiming();
    }
    state.counters["longest_stall_ms"] = longest;
    state.counters["idle_stall_ms"] = idle;
}
BENCHMARK(BM_EditorToolsPageSwitch)->Unit(benchmark::kMillisecond)->Iterations(10);

// Baseline: the keystroke in a bare text field.
void BM_BareKeystroke(benchmark::State& state) {
    QPlainTextEdit field(QStringLiteral("Summarise the reports of department 1 in three lines."));
    field.resize(800, 200);
    field.show();
    QApplication::processEvents();
    for (auto _ : state) {
        typeA(&field);
        QApplication::processEvents();
    }
}
BENCHMARK(BM_BareKeystroke)->Unit(benchmark::kMicrosecond);

// Baseline: a bare tab bar of 30 tabs whose switch refills one text field.
void BM_BareTabSwitch(benchmark::State& state) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* tabs = new QTabBar(&window);
    auto* field = new QPlainTextEdit(&window);
    column->addWidget(tabs);
    column->addWidget(field);
    std::vector<QString> prompts;
    for (int i = 0; i < kAgents; ++i) {
        tabs->addTab(QStringLiteral("Agent %1").arg(i + 1));
        prompts.push_back(QStringLiteral("Summarise the reports of department %1 in three lines.").arg(i));
    }
    QObject::connect(tabs, &QTabBar::currentChanged, field,
                     [&](int i) { field->setPlainText(prompts[static_cast<std::size_t>(i)]); });
    window.resize(1000, 800);
    window.show();
    QApplication::processEvents();
    int next = 1;
    for (auto _ : state) {
        tabs->setCurrentIndex(next);
        next = next == 1 ? 2 : 1;
        QApplication::processEvents();
    }
}
BENCHMARK(BM_BareTabSwitch)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) { return bench_support::runWidgetBenchmarks(argc, argv); }
