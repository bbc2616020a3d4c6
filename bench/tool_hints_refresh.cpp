// What the system-prompt section costs while the user types: 200 characters
// typed into the user part of an agent with 40 tools over a store of 500
// hints, until the one refresh after the quiet time has written the hints,
// next to one bare read of the same hints from the store — the least any
// refresh must do.
#include "norbrel/database/duck_db_service.h"
#include "norbrel/screens/workflow_edit/system_prompt_section.h"
#include "norbrel/services/storage/function_hint_database_service.h"

#include "mcp_ui_core/widgets/text_controller.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QKeyEvent>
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

void BM_TypeIntoUserPart(benchmark::State& state) {
    norbrel::TaskEditEnvironment env;
    env.modelForProvider = [](const QString&) { return QString(); };
    env.toolNamesOf = [](const QString& type) {
        return type == QLatin1String("toolbox") ? toolNames() : QStringList();
    };
    norbrel::TaskEditState editor(std::nullopt, env);
    mcp_ui_core::TextController prompt;
    norbrel::SystemPromptSection section(editor, &prompt, norbrel::SystemPromptEnvironment::fromServices());
    section.resize(800, 400);
    section.show();
    QApplication::processEvents();
    int refreshes = 0;
    for (auto _ : state) {
        section.userField()->clear();
        const int before = section.refreshCount();
        for (int i = 0; i < kTyped; ++i) {
            typeChar(section.userField());
            QApplication::processEvents();
        }
        while (section.refreshCount() == before || section.hintsText().isEmpty())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        refreshes += section.refreshCount() - before;
    }
    state.counters["refreshes_per_run"] = double(refreshes) / double(state.iterations());
    state.counters["hint_chars"] = double(section.hintsText().size());
}
BENCHMARK(BM_TypeIntoUserPart)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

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
