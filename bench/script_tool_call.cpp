// One Python tool call through the runtime (folder check, its own process
// group, the request line, reading up to the reply line, ending the group,
// decoding) beside a bare QProcess that runs the same `python3 main.py` with
// the same line and reads its reply; and one local shell run through the
// runner (private temporary folder, the script file, chmod, bash in its own
// group, capped output, clean-up) beside a bare `/bin/bash script.sh`.

#include "bench_support.h"
#include "mcp_core/utils/paths.h"
#include "norbrel/models/py_tool_default_scripts.h"
#include "norbrel/services/scripts/py_tool_runtime_service.h"
#include "norbrel/services/storage/local_script_libraries.h"
#include "norbrel/services/storage/py_tool_library_service.h"

#include <QCoroTask>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using mcp_core::Json;

QTemporaryDir& root() {
    static QTemporaryDir dir;
    return dir;
}

const norbrel::PyToolDefinition& trivialTool() {
    static const norbrel::PyToolDefinition tool = [] {
        mcp_core::paths::setApplicationSupportOverride(root().path());
        auto t = norbrel::PyToolDefinition::create(
            {.code = "import json\nimport sys\n\n\ndef execute(args):\n    return {\"echo\": args}\n" +
                     norbrel::default_py_scripts::stdioProtocolSection(),
             .name = "echo"});
        QFile main(norbrel::PyToolLibraryService::toolDir(t.id()) + QStringLiteral("/main.py"));
        main.open(QIODevice::WriteOnly);
        main.write(t.code().toUtf8());
        return t;
    }();
    return tool;
}

const Json kArgs = Json{{"a", 1}};

void BM_RuntimeExecute(benchmark::State& state) {
    const auto& tool = trivialTool();
    for (auto _ : state) {
        Json r =
            QCoro::waitFor(norbrel::PyToolRuntimeService::instance().execute(tool, kArgs, std::chrono::seconds(30)));
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_RuntimeExecute)->Unit(benchmark::kMillisecond);

void BM_BareProcessPython(benchmark::State& state) {
    const auto& tool = trivialTool();
    const QString dir = norbrel::PyToolLibraryService::toolDir(tool.id());
    const QByteArray line = norbrel::PyToolRuntimeService::requestLine(tool.name(), kArgs) + '\n';
    for (auto _ : state) {
        QProcess p;
        p.setWorkingDirectory(dir);
        p.start(QStringLiteral("python3"), {dir + QStringLiteral("/main.py")});
        p.waitForStarted();
        p.write(line);
        p.closeWriteChannel();
        while (!p.canReadLine() && p.waitForReadyRead(30000)) {}
        QByteArray reply = p.readLine();
        benchmark::DoNotOptimize(reply);
        p.waitForFinished();
    }
}
BENCHMARK(BM_BareProcessPython)->Unit(benchmark::kMillisecond);

void BM_RunContentEcho(benchmark::State& state) {
    for (auto _ : state) {
        Json r = QCoro::waitFor(norbrel::LocalShellScriptService::runContent(QStringLiteral("echo ok"), {}, 30));
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_RunContentEcho)->Unit(benchmark::kMillisecond);

void BM_BareBashScript(benchmark::State& state) {
    const QString script = root().path() + QStringLiteral("/script.sh");
    QFile file(script);
    file.open(QIODevice::WriteOnly);
    file.write("echo ok\n");
    file.close();
    for (auto _ : state) {
        QProcess p;
        p.start(QStringLiteral("/bin/bash"), {script});
        p.waitForFinished();
        QByteArray out = p.readAllStandardOutput();
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_BareBashScript)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return bench_support::runBenchmarks(argc, argv); }
