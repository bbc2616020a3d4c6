// Typing a six-letter query into the model picker over 5,000 names with
// price badges (filter, list update and drawing, per key), next to a bare
// QSortFilterProxyModel with a QListView over the same names, typed the
// same way. The counter slowest_key_ms is the slowest single key of the
// run; a frame is 16 ms.
#include "widget_bench_main.h"
#include "mcp_ui_core/widgets/model_search_picker.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QSortFilterProxyModel>
#include <QStringListModel>

#include <algorithm>

namespace {

constexpr int kNames = 5000;
const QString kQuery = QStringLiteral("llama3");

QStringList names() {
    static const char* const families[] = {"gpt-4o", "llama3", "mistral", "qwen2.5", "gemma2", "phi3", "claude-3"};
    QStringList out;
    for (int i = 0; i < kNames; ++i)
        out << QStringLiteral("%1-%2b-instruct-v%3").arg(QLatin1String(families[i % 7])).arg(i % 70).arg(i);
    return out;
}

void typeKey(QWidget* field, QChar c) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(field, &press);
    QApplication::sendEvent(field, &release);
}

// Types the query key by key, drawing after each; returns the slowest key.
double typeQuery(QLineEdit* field) {
    double slowest = 0;
    field->clear();
    QApplication::processEvents();
    for (QChar c : kQuery) {
        QElapsedTimer t;
        t.start();
        typeKey(field, c);
        QApplication::processEvents();
        slowest = std::max(slowest, static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    return slowest;
}

void BM_PickerSixLetterQuery5000(benchmark::State& state) {
    mcp_ui_core::ModelSearchPickerOptions o;
    o.models = names();
    o.currentModel = o.models.at(42);
    o.supportsImages = [](const QString& n) { return n.contains(QLatin1String("4o")); };
    o.priceOf = [](const QString&) {
        return std::optional<mcp_ui_core::ModelPriceInfo>(
            mcp_ui_core::ModelPriceInfo(3, 15, 131072, true, false, true));
    };
    o.badgeOf = [](const std::optional<mcp_ui_core::ModelPriceInfo>&) {
        return std::optional<QString>(QStringLiteral("131k · $3.00 / $15.00"));
    };
    mcp_ui_core::_ModelSearchPickerContent picker(o, [] {});
    picker.resize(800, 700);
    picker.show();
    QApplication::processEvents();
    auto* field = picker.findChild<QLineEdit*>(QStringLiteral("pickerSearch"));
    double slowest = 0;
    for (auto _ : state) slowest = std::max(slowest, typeQuery(field));
    state.counters["slowest_key_ms"] = slowest;
}
BENCHMARK(BM_PickerSixLetterQuery5000)->Unit(benchmark::kMillisecond);

// Baseline: a fixed-string proxy over the same names in a bare list view.
void BM_BareProxySixLetterQuery5000(benchmark::State& state) {
    QWidget window;
    QStringListModel source(names());
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&source);
    proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
    auto* field = new QLineEdit(&window);
    auto* list = new QListView(&window);
    list->setModel(&proxy);
    list->setGeometry(0, 40, 800, 660);
    QObject::connect(field, &QLineEdit::textChanged, &proxy, &QSortFilterProxyModel::setFilterFixedString);
    window.resize(800, 700);
    window.show();
    QApplication::processEvents();
    double slowest = 0;
    for (auto _ : state) slowest = std::max(slowest, typeQuery(field));
    state.counters["slowest_key_ms"] = slowest;
}
BENCHMARK(BM_BareProxySixLetterQuery5000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return bench_support::runWidgetBenchmarks(argc, argv); }
