// The Python tool runtime with the real python3, venv and pip: set-up, the
// stdio protocol from the runtime's side, and the end of every call's
// process group.

#include "norbrel/services/scripts/py_tool_runtime_service.h"
#include "norbrel/services/storage/py_tool_library_service.h"
#include "tests/support/coro.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/process_gone.h"
#include "tests/support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

using mcp_core::Json;
using norbrel::PyInitProgress;
using norbrel::PyInitStep;
using norbrel::PyToolDefinition;
using norbrel::PyToolError;
using norbrel::PyToolLibraryService;
using norbrel::PyToolRuntimeService;
using test_support::await;
using namespace std::chrono_literals;

QString readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The message of the error a call raised, or "" when it returned.
QString failureOf(const PyToolDefinition& tool, const Json& args = Json::object(), std::chrono::milliseconds t = 30s) {
    try {
        await(PyToolRuntimeService::instance().execute(tool, args, t));
        return {};
    } catch (const PyToolError& e) {
        return e.message();
    }
}

// Writes a wheel of a one-module package "nbtestpkg" (ANSWER = 42) into `dir`.
void writeTestWheel(const QString& dir) {
    const char* script = R"PY(
import base64, hashlib, sys, zipfile
files = {
    "nbtestpkg/__init__.py": "ANSWER = 42\n",
    "nbtestpkg-0.1.dist-info/METADATA": "Metadata-Version: 2.1\nName: nbtestpkg\nVersion: 0.1\n",
    "nbtestpkg-0.1.dist-info/WHEEL": "Wheel-Version: 1.0\nGenerator: test\nRoot-Is-Purelib: true\nTag: py3-none-any\n",
}
record = []
for path, text in files.items():
    digest = base64.urlsafe_b64encode(hashlib.sha256(text.encode()).digest()).rstrip(b"=").decode()
    record.append("%s,sha256=%s,%d" % (path, digest, len(text.encode())))
record.append("nbtestpkg-0.1.dist-info/RECORD,,")
files["nbtestpkg-0.1.dist-info/RECORD"] = "\n".join(record) + "\n"
with zipfile.ZipFile(sys.argv[1] + "/nbtestpkg-0.1-py3-none-any.whl", "w") as z:
    for path, text in files.items():
        z.writestr(path, text)
)PY";
    QProcess p;
    p.start("python3", {"-c", script, dir});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

class Scripts_PyToolRuntime : public ::testing::Test {
protected:
    // A tool saved through the library, so its folder holds main.py.
    PyToolDefinition tool(const QString& code, const QString& requirements = {}, const QString& name = "t") {
        auto made = PyToolDefinition::create({.code = code, .name = name, .requirements = requirements});
        return await(PyToolLibraryService::instance().save(made));
    }
    QString dirOf(const PyToolDefinition& t) { return PyToolLibraryService::toolDir(t.id()); }

    struct Setup {
        std::optional<QString> error;
        std::vector<PyInitStep> steps;
        QStringList messages;
    };
    Setup init(const PyToolDefinition& t) {
        Setup s;
        s.error = await(PyToolRuntimeService::instance().initTool(t, [&](const PyInitProgress& p) {
            s.steps.push_back(p.step);
            s.messages << p.message;
        }));
        return s;
    }

    test_support::TempHome home;
};

TEST_F(Scripts_PyToolRuntime, CommentOnlyRequirementsSkipPipAndMarkTheToolReady) {
    const auto t = tool("print('{}')", "# nothing\n\n   # still nothing\n");
    test_support::LogCapture logs;
    const Setup s = init(t);
    ASSERT_FALSE(s.error) << s.error->toStdString();
    EXPECT_EQ(s.steps, (std::vector<PyInitStep>{PyInitStep::creatingVenv, PyInitStep::done}));
    EXPECT_EQ(s.messages, QStringList({"Creating virtual environment…", "Python tool ready."}));
    EXPECT_EQ(readFile(dirOf(t) + "/.ready"), "1");
    EXPECT_TRUE(PyToolLibraryService::instance().getById(t.id())->venvReady());
    EXPECT_EQ(PyToolRuntimeService::_pythonExe(dirOf(t)), dirOf(t) + "/.venv/bin/python");
    EXPECT_TRUE(logs.contains("[PyRuntime] Detected system Python: python3 → Python 3."));
    EXPECT_TRUE(logs.contains("[PyRuntime] initTool done: " + t.id()));
    EXPECT_EQ(norbrel::toString(PyInitStep::installingDeps), "PyInitStep.installingDeps");
}

TEST_F(Scripts_PyToolRuntime, ALocalWheelInstallsAndTheToolUsesIt) {
    QTemporaryDir wheels;
    writeTestWheel(wheels.path());
    test_support::ScopedEnv noIndex("PIP_NO_INDEX", QStringLiteral("1"));
    test_support::ScopedEnv links("PIP_FIND_LINKS", wheels.path());
    const auto t = tool(
        "import json, sys, nbtestpkg\n"
        "sys.stdin.readline()\n"
        "print(json.dumps({'success': True, 'result': {'answer': nbtestpkg.ANSWER}}))\n",
        "nbtestpkg==0.1\n");
    const Setup s = init(t);
    ASSERT_FALSE(s.error) << s.error->toStdString();
    EXPECT_EQ(s.steps,
              (std::vector<PyInitStep>{PyInitStep::creatingVenv, PyInitStep::installingDeps, PyInitStep::done}));
    EXPECT_EQ(s.messages[1], "Installing dependencies from requirements.txt…");
    const Json r = await(PyToolRuntimeService::instance().execute(t, Json::object(), 60s));
    EXPECT_EQ(r, (Json{{"answer", 42}}));
    // Set-up runs again over the same environment.
    EXPECT_FALSE(init(t).error);
}

TEST_F(Scripts_PyToolRuntime, AnUnreachableIndexFailsThePipStep) {
    QTemporaryDir noLinks;
    test_support::ScopedEnv noIndex("PIP_NO_INDEX", std::nullopt);
    test_support::ScopedEnv links("PIP_FIND_LINKS", noLinks.path());
    test_support::ScopedEnv index("PIP_INDEX_URL", QStringLiteral("http://127.0.0.1:9/simple"));
    test_support::ScopedEnv retries("PIP_RETRIES", QStringLiteral("0"));
    test_support::ScopedEnv timeout("PIP_DEFAULT_TIMEOUT", QStringLiteral("5"));
    const auto t = tool("print(1)", "nbmissingpkg\n");
    const Setup s = init(t);
    ASSERT_TRUE(s.error);
    EXPECT_TRUE(s.error->startsWith("pip install failed:\n")) << s.error->toStdString();
    EXPECT_EQ(s.steps.back(), PyInitStep::failed);
    EXPECT_EQ(s.messages.back(), *s.error);
    EXPECT_FALSE(QFile::exists(dirOf(t) + "/.ready"));
}

TEST_F(Scripts_PyToolRuntime, ACancelDuringSetUpEndsThePipInstallItself) {
    // An index that takes the request and never answers: pip would wait for its own time-out.
    test_support::LoopbackHttpServer index;
    index.setFallback([](const test_support::RecordedRequest&) {
        test_support::FakeResponse hung;
        hung.noResponse = true;
        return hung;
    });
    QTemporaryDir noLinks;
    test_support::ScopedEnv noIndex("PIP_NO_INDEX", std::nullopt);
    test_support::ScopedEnv links("PIP_FIND_LINKS", noLinks.path());
    test_support::ScopedEnv url("PIP_INDEX_URL", index.baseUrl() + "/simple");
    test_support::ScopedEnv retries("PIP_RETRIES", QStringLiteral("0"));
    test_support::ScopedEnv timeout("PIP_DEFAULT_TIMEOUT", QStringLiteral("600"));
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
    test_support::ScopedEnv marked("NORBREL_TEST_TAG", tag);
    const auto t = tool("print(1)", "nbslowpkg\n");

    mcp_core::CancelToken cancel;
    std::vector<PyInitStep> steps;
    auto setUp = PyToolRuntimeService::instance().initTool(
        t, [&](const PyInitProgress& p) { steps.push_back(p.step); }, cancel);
    ASSERT_TRUE(QTest::qWaitFor([&] { return index.requestCount() > 0; }, 120000)) << "pip never asked the index";
    ASSERT_FALSE(test_support::processesWithEnv("NORBREL_TEST_TAG", tag).isEmpty());
    cancel.cancel();
    const std::optional<QString> error = await(std::move(setUp));
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, PyToolRuntimeService::kCancelledSetUp);
    EXPECT_EQ(steps.back(), PyInitStep::failed);
    // Within the kill grace, far from pip's own limit.
    EXPECT_TRUE(test_support::waitForTaggedProcessesGone("NORBREL_TEST_TAG", tag, 10s));
    EXPECT_FALSE(QFile::exists(dirOf(t) + "/.ready"));
    EXPECT_FALSE(PyToolLibraryService::instance().getById(t.id())->venvReady());
}

TEST_F(Scripts_PyToolRuntime, RepliesBecomeResultsOrErrors) {
    // Each script reads its request and then writes the given standard output.
    struct Case {
        const char* out;
        const char* err;
        std::optional<Json> result;
        QString failure; // the whole message, or its start when it ends with "…"
    } cases[] = {
        {R"(\n{"success": true, "result": {"n": 1}}\n)", "", Json{{"n", 1}}, {}},
        {R"(42\n)", "", Json{{"output", 42}}, {}},
        {R"({"success":true,"result":"ok"}\n)", "", Json{{"output", "ok"}}, {}},
        {R"({"success":true})", "", Json{{"output", nullptr}}, {}},
        {R"([1, 2]\n)", "", Json{{"output", Json::array({1, 2})}}, {}},
        {R"(  \n\n{"success": true, "result": {}}\nignored\n)", "", Json::object(), {}},
        {R"({"success":false}\n)", "", std::nullopt, R"(Tool "t" returned error: Unknown error)"},
        {R"({"success":false,"error":"bad input"}\n)", "", std::nullopt, R"(Tool "t" returned error: bad input)"},
        {R"({"error":{"code":7}}\n)", "", std::nullopt, R"(Tool "t" returned error: {"code":7})"},
        {R"({"success":"yes","result":1}\n)", "", std::nullopt,
         R"(Invalid JSON response from "t": {"success":"yes","result":1})"},
        {R"(not json\n)", "", std::nullopt, R"(Invalid JSON response from "t": not json)"},
        {"", "boom\\n", std::nullopt, "Error reading output from \"t\": …"},
        {"", "", std::nullopt, "Error reading output from \"t\": …"},
    };
    for (const auto& c : cases) {
        const QString code = QStringLiteral(
                                 "import sys\nsys.stdin.readline()\nsys.stdout.write(\"%1\")\n"
                                 "sys.stderr.write(\"%2\")\n")
                                 .arg(QString::fromUtf8(c.out).replace("\"", "\\\""), QString::fromUtf8(c.err));
        const auto t = tool(code);
        SCOPED_TRACE(c.out);
        if (c.result) {
            EXPECT_EQ(await(PyToolRuntimeService::instance().execute(t, Json::object(), 30s)), *c.result);
            continue;
        }
        const QString message = failureOf(t);
        if (c.failure.endsWith(QStringLiteral("…")))
            EXPECT_TRUE(message.startsWith(c.failure.chopped(1))) << message.toStdString();
        else EXPECT_EQ(message, c.failure);
    }
}

TEST_F(Scripts_PyToolRuntime, ASilentExitNamesTheToolsErrorOutput) {
    test_support::LogCapture logs;
    const QString withErr = failureOf(tool("import sys\nsys.stderr.write('  it broke  ')\nsys.exit(1)\n"));
    EXPECT_TRUE(withErr.startsWith("Error reading output from \"t\": ")) << withErr.toStdString();
    EXPECT_TRUE(withErr.endsWith("\nstderr: it broke")) << withErr.toStdString();
    EXPECT_TRUE(logs.contains("[PyRuntime][t] stderr on error:\nit broke"));
    EXPECT_TRUE(logs.contains("[PyRuntime][t] stdout read error: "));

    const QString without = failureOf(tool("pass\n"));
    EXPECT_TRUE(without.endsWith("\n")) << without.toStdString();
    EXPECT_FALSE(without.contains("stderr: "));

    const QString notUtf8 = failureOf(tool("import sys\nsys.stdout.buffer.write(b'\\xff\\xfe{}\\n')\n"));
    EXPECT_TRUE(notUtf8.startsWith("Error reading output from \"t\": ")) << notUtf8.toStdString();
}

TEST_F(Scripts_PyToolRuntime, TheRequestLineIsCompactAndInputThenEnds) {
    const auto t = tool(
        "import json, os, sys\n"
        "line = sys.stdin.readline()\n"
        "rest = sys.stdin.read()\n"
        "sys.stderr.write('note to the log')\n"
        "print(json.dumps({'success': True, 'result': {'line': line, 'rest': rest, "
        "'cwd': os.getcwd(), 'marker': os.environ.get('NORBREL_PY_TEST_MARKER')}}))\n",
        {}, "echo tool");
    test_support::ScopedEnv marker("NORBREL_PY_TEST_MARKER", QStringLiteral("inherited"));
    test_support::LogCapture logs;
    const Json r = await(PyToolRuntimeService::instance().execute(t, Json{{"b", 1}, {"a", "ü"}}, 30s));
    EXPECT_EQ(r["line"], "{\"tool\":\"echo tool\",\"args\":{\"b\":1,\"a\":\"ü\"}}\n");
    EXPECT_EQ(r["rest"], "");
    EXPECT_EQ(r["cwd"], QDir(dirOf(t)).canonicalPath().toStdString());
    EXPECT_EQ(r["marker"], "inherited") << "the application's environment as it is";
    EXPECT_TRUE(logs.contains("[PyRuntime] Launching: python3 " + dirOf(t) + "/main.py  args={\"b\":1,\"a\":\"ü\"}"));
    EXPECT_TRUE(logs.contains("[PyRuntime][echo tool] stderr: note to the log"));
}

TEST_F(Scripts_PyToolRuntime, EveryCallEndsItsWholeProcessGroup) {
    const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
    test_support::ScopedEnv tag("NORBREL_TEST_RUN", marker);
    const QString forks =
        "import subprocess, sys, time\n"
        "subprocess.Popen(['sleep', '60'])\n";

    // Past the limit: the tool and what it started are ended.
    test_support::LogCapture logs;
    const QString late = failureOf(tool(forks + "sys.stderr.write('waiting')\nsys.stderr.flush()\ntime.sleep(60)\n"),
                                   Json::object(), 1s);
    EXPECT_EQ(late, R"(Tool "t" timed out after 1s)");
    EXPECT_TRUE(test_support::waitForTaggedProcessesGone("NORBREL_TEST_RUN", marker, 3s));

    // After the reply: a tool that would go on gets no chance to.
    const auto replies = tool(forks + "print('{\"success\": true, \"result\": 5}', flush=True)\ntime.sleep(60)\n");
    EXPECT_EQ(await(PyToolRuntimeService::instance().execute(replies, Json::object(), 30s)), (Json{{"output", 5}}));
    EXPECT_TRUE(test_support::waitForTaggedProcessesGone("NORBREL_TEST_RUN", marker, 3s));
}

TEST_F(Scripts_PyToolRuntime, AReplyLineWithoutEndIsCapped) {
    const QString message =
        failureOf(tool("import sys, time\nsys.stdout.write('x' * (17 * 1024 * 1024))\nsys.stdout.flush()\n"
                       "time.sleep(60)\n"));
    EXPECT_EQ(message, "Error reading output from \"t\": reply line exceeds 16 MB\n");
}

TEST_F(Scripts_PyToolRuntime, TheDefaultCsvAnalyzerRunsOnTheBarePython) {
    await(PyToolLibraryService::instance().load());
    const auto csv = PyToolLibraryService::instance().getByName("csv_analyzer");
    ASSERT_TRUE(csv);
    EXPECT_EQ(PyToolRuntimeService::_pythonExe(dirOf(*csv)), "python3") << "no .venv: the bare python3";
    const Json r = await(PyToolRuntimeService::instance().execute(*csv, Json{{"csv_data", "a,b\n1,2\n3,4\n"}}, 60s));
    EXPECT_EQ(r["rows_analyzed"], 2);
    EXPECT_EQ(r["columns_found"], 2);
}

TEST_F(Scripts_PyToolRuntime, ToolsThatCannotRunFailClearly) {
    const auto foreign = PyToolDefinition::fromJson(Json{{"id", "../x"}, {"name", "evil"}});
    EXPECT_EQ(failureOf(foreign), R"(Tool id "../x" cannot name a folder)");
    const Setup s = init(foreign);
    EXPECT_EQ(s.error, QString(R"(Tool id "../x" cannot name a folder)"));
    EXPECT_EQ(s.steps, std::vector<PyInitStep>{PyInitStep::failed});

    const auto t = tool("print(1)", {}, "gone");
    QFile::remove(dirOf(t) + "/main.py");
    EXPECT_EQ(failureOf(t), R"(main.py not found for tool "gone")");

    try {
        throw PyToolError("x");
    } catch (const std::exception& e) {
        EXPECT_EQ(mcp_core::errorText(e), "PyToolError: x");
    }
}

} // namespace
