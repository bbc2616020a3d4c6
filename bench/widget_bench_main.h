#pragma once
// main() for benchmarks of widgets: an offscreen QApplication around the
// benchmark run, so no display is needed.

#include <benchmark/benchmark.h>

#include <QApplication>

namespace bench_support {

inline int runWidgetBenchmarks(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace bench_support
